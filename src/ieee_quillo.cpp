// IEEE test modes of the 40-gigabit family: the pattern generator of the MAC's SerDes for the serial
// modes, the copper PHYs' 10GBASE-T, 1000BASE-T and 100BASE-TX modes, the switch of the SerDes to one of
// the family's link modes, and the indirect SerDes register window those use.
//
// The family's registers and its firmware's PHY debug mode are reached through the device API: the
// indirect register entries are the family's firmware route to the MAC registers, and the PHY interface
// ownership is its PHY debug mode.
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadevice.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "ieee.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace {

constexpr u32 kAllOnes = 0xFFFFFFFFu;

// PHY registers as (device, register).
struct PhyReg {
    u32 device;
    u32 reg;
};
constexpr PhyReg kAqGigabitControl = {29, 0xC501};
constexpr PhyReg kTestModeControl = {1, 0x0084};
constexpr PhyReg kMarvellControl = {0, 0x0000};
constexpr PhyReg kMarvellGigabitControl = {0, 0x0009};
constexpr PhyReg kMarvellSpecificControl = {0, 0x0010};

constexpr u16 kMarvellForceMaster = 0x0400; // PHY-specific control bit 10
constexpr u16 kMarvellRestart = 0x9140;     // reset, auto-negotiation on, 1000 full
constexpr u32 kSettleMilliseconds = 250;

constexpr u32 kNoPrbs = 16;
constexpr u32 kGeneratorPrbs = 2;
constexpr u32 kMaxPatternWords = 6;

// One serial mode's program: either port test control bits, a PRBS selector, or fixed pattern words.
struct SerialMode {
    u32 mode;
    u32 portTest; // bits 30-29 of the port test control (0: not a port test mode)
    u32 prbs;     // kNoPrbs: none
    u32 count;
    u32 words[kMaxPatternWords];
};
constexpr SerialMode kSerialModes[] = {
    {53, 3, kNoPrbs, 0, {}},
    {54, 2, kNoPrbs, 0, {}},
    {55,
     0,
     kNoPrbs,
     5,
     {kIeeeMode55Pattern[0], kIeeeMode55Pattern[1], kIeeeMode55Pattern[2], kIeeeMode55Pattern[3],
      kIeeeMode55Pattern[4]}},
    {56, 0, kNoPrbs, 2, {0xAAAAAAAA, 0xAAAAAAAA}},
    {57, 0, kNoPrbs, 2, {0xFF00FF00, 0xFF00FF00}},
    {58, 0, 7, 0, {}},
    {59, 0, 0, 0, {}},
    {60, 0, 1, 0, {}},
    {61, 0, 2, 0, {}},
    {62, 0, 3, 0, {}},
    {63, 0, 4, 0, {}},
    {64, 0, kNoPrbs, 2, {kAllOnes, kAllOnes}},
    {65, 0, kNoPrbs, 2, {0, 0}},
    {66, 0, kNoPrbs, 5, {0x3F333815, 0x553F3338, 0x15553F33, 0x3815553F, 0x33381555}},
    {67, 0, kNoPrbs, 5, {0xFAC14FAC, 0x14FAC14F, 0xAC14FAC1, 0x4FAC14FA, 0xC14FAC14}},
    {72, 0, kNoPrbs, 4, {kAllOnes, kAllOnes, 0, 0}},
    {73, 0, kNoPrbs, 8, {kAllOnes, kAllOnes, kAllOnes, kAllOnes, 0, 0}},
};

// The family's link modes as the SerDes takes them; BX has a name but no program.
struct LinkModeRow {
    u32 code;
    const char* name;
    bool programmed;
    u32 clear;
    u32 set;
    u32 laneWord;
    bool laneReset;
};
constexpr LinkModeRow kLinkModes[] = {
    {IEEE_LINK_MODE_KR, "KR 10gb Serial No Backplane AN", true, 0x23BB230C, 0xC4040400, 0x00000484, true},
    {IEEE_LINK_MODE_SFI, "SFI 10gb Serial No Backplane AN", true, 0x27BF2304, 0xC0000408, 0x00002484, true},
    {IEEE_LINK_MODE_XFI, "XFI 10gb Serial No Backplane AN", true, 0x27BF2308, 0xC0000404, 0x00001484, false},
    {IEEE_LINK_MODE_XAUI, "XAUI 10gb No AN", true, 0x27BF2430, 0xC0000300, 0x00000248, false},
    {IEEE_LINK_MODE_KX4, "KX4 10gb No AN", true, 0x25BD2420, 0xC2020310, 0x00004248, false},
    {IEEE_LINK_MODE_CX4, "CX4 10gb No AN", true, 0x27BF2410, 0xC0000320, 0x00008248, false},
    {IEEE_LINK_MODE_KX, "KX 1gb", true, 0x26BE3500, 0xC1010240, 0x00040020, false},
    {IEEE_LINK_MODE_SFI_1G, "SFI 1gb", true, 0x27BF2540, 0xC0001200, 0x00000020, false},
    {IEEE_LINK_MODE_BX, "BX 1gb", false, 0, 0, 0, false},
    {IEEE_LINK_MODE_XLPPI, "XLPPI", true, 0x27BF2202, 0xC0000501, 0x00010D90, true},
    {IEEE_LINK_MODE_XLAUI, "XLAUI", true, 0x27BF2203, 0xC0000500, 0x00000D90, true},
    {IEEE_LINK_MODE_CR4, "CR4 40gb", true, 0x27AF2200, 0xC0100503, 0x00020B50, false},
    {IEEE_LINK_MODE_KR4, "KR4 40gb Serial No Backplane AN", true, 0x27B72201, 0xC0080502, 0x00020910, false},
};

u32 FieldMask(u32 high, u32 low) {
    const u32 width = high - low + 1;
    return width >= 32 ? kAllOnes : (1u << width) - 1u;
}

bool ValidField(u32 high, u32 low) {
    return low <= high && high < 32;
}

u32 PortOf(TEVO_ADAPTER_NODE* node) {
    HWA_DEVICE_LOCATION location{};
    (void)HwaGetAdapterLocation(node->AdapterHandle, &location);
    return HWA_LOCATION_FUNCTION(location.Location);
}

bool UnderFirmware(u16 high) {
    return high == IEEE_PHY_AQ || high == IEEE_PHY_OWN;
}

// PHY accesses of one set-up or stop; the last one's status is the routine's.
struct Phy {
    HWA_ADAPTER_HANDLE h;
    HWA_STATUS status = HWA_SUCCESS;

    u16 Read(PhyReg r) {
        u16 value = 0;
        status = HwaReadPhyRegister16Ex(h, r.device, r.reg, &value);
        return value;
    }
    void Write(PhyReg r, u16 value) { status = HwaWritePhyRegister16Ex(h, r.device, r.reg, value); }
    void And(PhyReg r, u16 keep) {
        const u16 value = Read(r);
        if (status == HWA_SUCCESS) {
            Write(r, static_cast<u16>(value & keep));
        }
    }
};

// A SerDes field write whose status the serial programs do not report.
void Serdes(HWA_ADAPTER_HANDLE h, u32 address, u32 high, u32 low, u32 value) {
    (void)_IeeeWriteSerdesRegisterField(h, address, high, low, value);
}

void SelectLanes(HWA_ADAPTER_HANDLE h, u32 linkMode) {
    if (linkMode == IEEE_LINK_MODE_XAUI) {
        Serdes(h, IEEE_QUILLO_GEN_LANES, 15, 8, 0xFF);
    } else {
        Serdes(h, IEEE_QUILLO_GEN_LANES, 7, 0, 0xFF);
    }
    Serdes(h, IEEE_QUILLO_GEN_UPDATE, 0, 0, 1);
}

void ProgramSerialMode(HWA_ADAPTER_HANDLE h, u32 mode, const IEEE_TEST_RECORD* record, u32 port,
                       u32 linkMode) {
    const u32 portTest = IEEE_QUILLO_PORT_TEST + IEEE_QUILLO_PORT_TEST_STEP * port;
    for (u32 i = 0; i < IEEE_QUILLO_GEN_WORD_COUNT; i++) {
        Serdes(h, IEEE_QUILLO_GEN_WORDS + 4 * i, 31, 0, 0);
    }
    Serdes(h, portTest, 31, 29, 0);

    u32 prbs = kNoPrbs;
    u32 count = 0;
    u32 words[kMaxPatternWords] = {};
    if (mode == IEEE_MODE_SERIAL_CUSTOM) {
        count = record->CustomWordCount < kMaxPatternWords ? record->CustomWordCount : kMaxPatternWords;
        for (u32 i = 0; i < kMaxPatternWords; i++) {
            words[i] = record->CustomWords[i];
        }
    }
    for (const SerialMode& row : kSerialModes) {
        if (row.mode != mode) {
            continue;
        }
        if (row.portTest != 0) {
            // The port test control takes its bits one at a time: the lane test bit, the kind, then on.
            Serdes(h, portTest, 24, 24, 0);
            Serdes(h, portTest, 30, 29, row.portTest);
            Serdes(h, portTest, 31, 31, 1);
        }
        prbs = row.prbs;
        count = row.count;
        for (u32 i = 0; i < kMaxPatternWords; i++) {
            words[i] = row.words[i];
        }
    }

    if (count > 0) {
        Serdes(h, IEEE_QUILLO_GEN_LENGTH, 15, 12, count);
        for (u32 i = 0; i < kMaxPatternWords; i++) {
            Serdes(h, IEEE_QUILLO_GEN_WORDS + 4 * i, 31, 0, words[i]);
        }
        Serdes(h, IEEE_QUILLO_GEN_CONTROL, 6, 6, 1);
        Serdes(h, IEEE_QUILLO_GEN_UPDATE, 2, 1, 0);
        SelectLanes(h, linkMode);
        Serdes(h, IEEE_QUILLO_GEN_CONTROL, 0, 0, 0);
        Serdes(h, IEEE_QUILLO_GEN_UPDATE, 0, 0, 1);
    } else if (prbs != kNoPrbs) {
        Serdes(h, IEEE_QUILLO_GEN_CONTROL, 7, 5, kGeneratorPrbs);
        Serdes(h, IEEE_QUILLO_GEN_CONTROL, 4, 2, prbs);
        Serdes(h, IEEE_QUILLO_GEN_CONTROL, 0, 0, 1);
        Serdes(h, IEEE_QUILLO_GEN_UPDATE, 0, 0, 1);
        SelectLanes(h, linkMode);
    }
}

// 1000BASE-T: 15 forced operation, 16 to 19 the test modes 1 to 4.
u16 GigabitTestBits(u32 mode) {
    return static_cast<u16>((mode - IEEE_MODE_1000BASE_T_FIRST) << IEEE_GIGABIT_TEST_SHIFT);
}

// Only the first group of 10GBASE-T modes has a program on this family.
constexpr u32 kTenGigabitLast = IEEE_MODE_10GBASE_T_FIRST + IEEE_MODE_10GBASE_T_GROUP - 1;

} // namespace

HWA_STATUS _IeeeReadSerdesRegisterField(HWA_ADAPTER_HANDLE handle, u32 address, u32 high, u32 low,
                                        u32* value) {
    if (value == NULL || !ValidField(high, low)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mask = FieldMask(high, low);
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 attempt = 0; attempt < IEEE_QUILLO_SERDES_TRIES; attempt++) {
        (void)HwaWriteIndirectRegister32(handle, IEEE_QUILLO_SERDES_ADDRESS, address);
        HwaDelayMilliseconds(1);
        u32 data = 0;
        (void)HwaReadIndirectRegister32(handle, IEEE_QUILLO_SERDES_DATA, &data);
        *value = (data >> low) & mask;
        u32 latched = 0;
        status = HwaReadIndirectRegister32(handle, IEEE_QUILLO_SERDES_ADDRESS, &latched);
        if (status == HWA_SUCCESS && latched == address) {
            return HWA_SUCCESS;
        }
    }
    // The window never held the address: what was read may be another register's.
    return status != HWA_SUCCESS ? status : HWA_IO_FAILURE;
}

HWA_STATUS _IeeeWriteSerdesRegisterField(HWA_ADAPTER_HANDLE handle, u32 address, u32 high, u32 low,
                                         u32 value) {
    if (!ValidField(high, low)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mask = FieldMask(high, low);
    u32 word = 0;
    if (mask != kAllOnes) {
        // Without a good read of the rest of the register a write would replace it with garbage.
        const HWA_STATUS status = _IeeeReadSerdesRegisterField(handle, address, 31, 0, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        word &= ~(mask << low);
    }
    // A value wider than its field must not spill into the neighbouring bits.
    word |= (value & mask) << low;
    // Without the address in the window the word would land in whichever register it named before.
    const HWA_STATUS addressed = HwaWriteIndirectRegister32(handle, IEEE_QUILLO_SERDES_ADDRESS, address);
    if (addressed != HWA_SUCCESS) {
        return addressed;
    }
    return HwaWriteIndirectRegister32(handle, IEEE_QUILLO_SERDES_DATA, word);
}

HWA_STATUS _IeeeSetFirmwarePhyControl(HWA_ADAPTER_HANDLE handle, u8 flag) {
    // The PHY debug mode is the 40-gigabit firmware's; the family switches it with the PHY interface
    // ownership, in the form its board needs, and the device layer keeps the held flag that lets nested
    // users (the I2C transfers of a test) share it.
    HWA_DEVICE_LOCATION location{};
    (void)HwaGetAdapterLocation(handle, &location);
    if (HwaGetModuleNumberFromLocation(&location) != HWA_QUILLO_MODULE) {
        return HWA_NOT_IMPLEMENTED;
    }
    return flag == 0 ? HwaAcquirePhyInterfaceOwnership(handle) : HwaReleasePhyInterfaceOwnership(handle);
}

HWA_STATUS _IeeeSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 code, u32 port) {
    (void)HwaRegisterLinkMode(IEEE_LINK_MODE_UNKNOWN, "Unknown");
    if (code == IEEE_LINK_MODE_UNKNOWN) {
        return HWA_SUCCESS;
    }
    // The port picks the link register: one beyond the functions would rewrite some other register.
    if (port >= IEEE_QUILLO_PORTS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _IeeeSetFirmwarePhyControl(handle, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 linkRegister = IEEE_QUILLO_LINK_REGISTER + 4 * port;
    u32 value = 0;
    status = HwaReadIndirectRegister32(handle, linkRegister, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const LinkModeRow* found = NULL;
    for (const LinkModeRow& row : kLinkModes) {
        (void)HwaRegisterLinkMode(row.code, row.name);
        if (row.code == code) {
            found = &row;
            break;
        }
    }
    if (found == NULL || !found->programmed) {
        return HWA_NOT_IMPLEMENTED;
    }
    status = HwaWriteIndirectRegister32(handle, linkRegister, (value & ~found->clear) | found->set);
    for (u32 lane = 0; lane < IEEE_QUILLO_LANES; lane++) {
        Serdes(handle, IEEE_QUILLO_LANE_ENABLE + IEEE_QUILLO_LANE_STEP * lane, 0, 0, 1);
        if (found->laneReset) {
            const u32 reset = lane < 4 ? IEEE_QUILLO_LANE_RESET_LOW : IEEE_QUILLO_LANE_RESET_HIGH;
            const u32 bit = lane % 4;
            Serdes(handle, reset, bit, bit, 0);
        }
        Serdes(handle, IEEE_QUILLO_LANE_MODE + IEEE_QUILLO_LANE_STEP * lane, 31, 0, found->laneWord);
    }
    return status;
}

HWA_STATUS _IeeeQuilloSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)HwaRegisterLinkMode(IEEE_LINK_MODE_UNKNOWN, "Unknown");
    u16 high = 0;
    (void)HwaGetPhyIdHighWord(h, &high);
    const u32 linkMode = HwaGetLinkMode(h);
    const u32 port = PortOf(node);
    record->TrafficKind = 0;
    record->TestMode = mode;

    (void)_IeeeQuilloStopTest(node);

    const bool firmwarePhy = UnderFirmware(high);
    if (record->LinkMode != linkMode && !firmwarePhy) {
        // A run in another link mode than asked would measure the wrong signal.
        const HWA_STATUS status = _IeeeSetLinkMode(h, record->LinkMode, port);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (firmwarePhy) {
        const HWA_STATUS status = _IeeeSetFirmwarePhyControl(h, 1);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }

    Phy phy{h};
    if (mode >= IEEE_MODE_SERIAL_FIRST && mode <= IEEE_MODE_SERIAL_LAST) {
        ProgramSerialMode(h, mode, record, port, linkMode);
    } else if (mode >= IEEE_MODE_1000BASE_T_FIRST && mode <= IEEE_MODE_1000BASE_T_LAST) {
        const bool marvell = high == IEEE_PHY_MARVELL;
        if (firmwarePhy || marvell) {
            const PhyReg control = marvell ? kMarvellGigabitControl : kAqGigabitControl;
            const u16 value =
                static_cast<u16>((phy.Read(control) & ~IEEE_GIGABIT_TEST_BITS) | GigabitTestBits(mode));
            if (marvell) {
                const HWA_STATUS taken = _IeeeSetFirmwarePhyControl(h, 0);
                if (taken != HWA_SUCCESS) {
                    return taken;
                }
                phy.Write(kMarvellSpecificControl,
                          static_cast<u16>(phy.Read(kMarvellSpecificControl) | kMarvellForceMaster));
                phy.Write(kMarvellControl, kMarvellRestart);
            }
            HwaDelayMilliseconds(kSettleMilliseconds);
            phy.Write(control, value);
        }
    } else if (mode >= IEEE_MODE_10GBASE_T_FIRST && mode <= kTenGigabitLast) {
        const u16 value = phy.Read(kTestModeControl);
        HwaDelayMilliseconds(kSettleMilliseconds);
        phy.Write(kTestModeControl,
                  static_cast<u16>(value | kIeeeTenGigTestModes[mode - IEEE_MODE_10GBASE_T_FIRST]));
    } else if (mode >= IEEE_MODE_100BASE_TX_FIRST && mode <= IEEE_MODE_100BASE_TX_LAST) {
        if (firmwarePhy) {
            const u16 value = static_cast<u16>((phy.Read(kAqGigabitControl) & ~IEEE_FAST_TEST_BITS) |
                                               kIeeeFastTestModes[mode - IEEE_MODE_100BASE_TX_FIRST]);
            HwaDelayMilliseconds(kSettleMilliseconds);
            phy.Write(kAqGigabitControl, value);
        }
    } else if (mode >= IEEE_MODE_10BASE_T_FIRST && mode <= IEEE_MODE_10BASE_T_LAST) {
        return TEVO_STATUS_TEST_MODE_NOT_SUPPORTED;
    }

    if (firmwarePhy) {
        // The PHY stays outside the firmware's link management while the test runs; the stop gives it back.
        const HWA_STATUS taken = _IeeeSetFirmwarePhyControl(h, 0);
        if (taken != HWA_SUCCESS) {
            return taken;
        }
    }
    return phy.status;
}

HWA_STATUS _IeeeQuilloStopTest(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    u16 high = 0;
    Phy phy{h};
    phy.status = HwaGetPhyIdHighWord(h, &high);
    const u32 port = PortOf(node);

    // A firmware that refuses the switch either way is the stop's result: the PHY is then not where the
    // test should leave it.
    HWA_STATUS refused = HWA_SUCCESS;
    if (UnderFirmware(high)) {
        refused = _IeeeSetFirmwarePhyControl(h, 0);
        phy.And(kAqGigabitControl, 0x1FFC);
        phy.And(kTestModeControl, 0x03FF);
    }
    if (high == IEEE_PHY_MARVELL) {
        refused = _IeeeSetFirmwarePhyControl(h, 1);
        phy.And(kMarvellGigabitControl, 0x1FFF);
        phy.And(kMarvellSpecificControl, static_cast<u16>(~kMarvellForceMaster));
        phy.Write(kMarvellControl, kMarvellRestart);
    } else {
        Serdes(h, IEEE_QUILLO_GEN_LENGTH, 15, 12, 0);
        Serdes(h, IEEE_QUILLO_GEN_CONTROL, 7, 5, 0);
        Serdes(h, IEEE_QUILLO_GEN_LANES, 23, 0, 0);
        Serdes(h, IEEE_QUILLO_GEN_CONTROL, 0, 0, 0);
        Serdes(h, IEEE_QUILLO_GEN_UPDATE, 0, 0, 0);
        Serdes(h, IEEE_QUILLO_PORT_TEST + IEEE_QUILLO_PORT_TEST_STEP * port, 31, 29, 0);
        for (u32 lane = 0; lane < IEEE_QUILLO_LANES; lane++) {
            Serdes(h, IEEE_QUILLO_LANE_ENABLE + IEEE_QUILLO_LANE_STEP * lane, 0, 0, 0);
            Serdes(h, IEEE_QUILLO_LANE_MODE + IEEE_QUILLO_LANE_STEP * lane, 18, 0, 0);
        }
    }
    // The PHY goes back to the firmware last.
    const HWA_STATUS given = _IeeeSetFirmwarePhyControl(h, 1);
    if (IeeeFirmwareRefused(given)) {
        return given;
    }
    return IeeeFirmwareRefused(refused) ? refused : phy.status;
}
