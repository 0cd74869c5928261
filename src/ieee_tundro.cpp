// IEEE test modes of the 10-gigabit family: the serial test patterns of the MAC's SerDes, the
// 10GBASE-T, 1000BASE-T and 100BASE-TX modes of the family's copper PHYs, the per-lane SerDes flags,
// and the signal-quality figure of a serial link that the cable-quality grading uses.
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "ieee.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace {

// PHY families by identifier high word.
constexpr u16 kPhyTn = 0x00A1;

// Clause-45 registers as (device, register).
struct Mmd {
    u32 device;
    u32 reg;
};
constexpr Mmd kPmaControl = {1, 0x0000};
constexpr Mmd kTestModeControl = {1, 0x0084};
constexpr Mmd kPmaVendorTx = {1, 0xC412};
constexpr Mmd kAnVendor = {7, 0xC400};
constexpr Mmd kGigabitControl = {29, 0xC501};
constexpr Mmd kTnGigabitControl = {30, 0x013B};

constexpr u16 kPmaReset = 0x8000;

constexpr u32 kSerdesForceMask = 0x1FFFFFFFu; // register B without its top three bits
// Bit 31, the topmost of the three bits that kSerdesForceMask clears. Mode 53 ends with all three
// set and mode 54 with the upper two.
constexpr u32 kSerdesForce = 0x80000000u;
constexpr u32 kSerdesEnable = 0x1u; // register A bit 0
constexpr u32 kSerdesEBit19 = 0x80000u;

// Thin wrapper that lets register code read as expressions. Each access overwrites status, so a
// caller sees only the outcome of the latest one and must test it straight after a read whose
// value matters.
struct Access {
    HWA_ADAPTER_HANDLE h;
    HWA_STATUS status = HWA_SUCCESS; // the last access's

    u32 Mac(u32 offset) {
        // Starts at zero so that a read that stores nothing yields 0 instead of an indeterminate
        // value; the other readers here do the same.
        u32 value = 0;
        status = HwaReadMacRegister32(h, offset, &value);
        return value;
    }
    void SetMac(u32 offset, u32 value) { status = HwaWriteMacRegister32(h, offset, value); }
    u16 Phy(Mmd r) {
        u16 value = 0;
        status = HwaReadPhyRegister16Ex(h, r.device, r.reg, &value);
        return value;
    }
    void SetPhy(Mmd r, u16 value) { status = HwaWritePhyRegister16Ex(h, r.device, r.reg, value); }
    // The read is evaluated before the write, so the status left behind is the write's. The mask
    // names the bits to drop, the opposite of ChangeAnalog, whose mask names the bits to keep.
    void ChangePhy(Mmd r, u16 clear, u16 set) { SetPhy(r, static_cast<u16>((Phy(r) & ~clear) | set)); }
    u8 Analog(u32 channel, u32 reg) {
        u8 value = 0;
        status = HwaReadAnalogRegister8(h, channel, reg, &value);
        return value;
    }
    void SetAnalog(u32 channel, u32 reg, u8 value) {
        status = HwaWriteAnalogRegister8(h, channel, reg, value);
    }
    // Read-modify-write of an analog register; the transceiver needs 1 ms between the two.
    void ChangeAnalog(u32 channel, u32 reg, u8 keep, u8 set) {
        const u8 value = Analog(channel, reg);
        HwaDelayMilliseconds(1);
        // A keep mask of 0xFF makes this a pure bit set, while ~0x20 with a set value of 0 only
        // clears bit 5.
        SetAnalog(channel, reg, static_cast<u8>((value & keep) | set));
    }
};

bool IsAqOrOwn(u16 high) {
    return high == IEEE_PHY_AQ || high == IEEE_PHY_OWN;
}

// The serial set-up's transmitter pattern programs (modes 53 to 68).
void SerdesPattern(Access& a, u32 mode, const IEEE_TEST_RECORD* record) {
    // The cases below mostly edit these four copies, which are written back together at the end. A
    // register that a mode does not change is rewritten with the value read here.
    u32 A = a.Mac(IEEE_TUNDRO_SERDES_A);
    u32 B = a.Mac(IEEE_TUNDRO_SERDES_B);
    u32 C = a.Mac(IEEE_TUNDRO_SERDES_C);
    u32 D = a.Mac(IEEE_TUNDRO_SERDES_D);
    const u32 linkMode = HwaGetLinkMode(a.h);
    // Replaces the top three bits with 100 and keeps the rest: 0xE0000001 becomes 0x80000001.
    auto force = [&]() { B = (B & kSerdesForceMask) | kSerdesForce; };
    // Loads a fixed bit pattern: C takes the low word and D the high part, with the enable bit and
    // the force setting put in place for the same write-back.
    auto pattern = [&](u32 low, u32 high) {
        A |= kSerdesEnable;
        force();
        C = low;
        D = high;
    };
    // The PRBS checker programs of modes 55 to 57: the transmitter's analog test enable and the
    // pattern select of the receiver's lane.
    auto analogPrbs = [&](u8 select) {
        // Only bit 31 is added; bits 30 and 29 stay as read, and A is not touched, unlike in the
        // digital pattern programs.
        B |= kSerdesForce;
        a.ChangeAnalog(3, 0x00, 0xFF, 0x20);
        // Keeps bit 7 and replaces the lower seven bits: 0x85 with select 0x08 becomes 0x88.
        a.ChangeAnalog(1, 0x03, 0x80, select);
    };
    switch (mode) {
    case 53:
        A |= kSerdesEnable;
        force();
        // This mode needs two writes of B. The first puts 100 in the top three bits, and 1 ms
        // later the common write-back raises them to 111, so merging the two would lose the
        // intermediate state.
        a.SetMac(IEEE_TUNDRO_SERDES_B, B);
        HwaDelayMilliseconds(1);
        B |= 0x60000000u;
        break;
    case 54:
        A |= kSerdesEnable;
        B = (B & kSerdesForceMask) | 0xC0000000u;
        break;
    case 55:
        // Only a KR link uses the analog program here; other link modes send the fixed pattern
        // through C and D. Mode 56 makes the same choice but counts SFI as analog too.
        if (linkMode == IEEE_LINK_MODE_KR) {
            analogPrbs(0x08);
        } else {
            pattern(0x307C1F07u, 0x307u);
        }
        break;
    case 56:
        if (linkMode == IEEE_LINK_MODE_KR || linkMode == IEEE_LINK_MODE_SFI) {
            analogPrbs(0x01);
        } else {
            pattern(0x15555555u, 0x155u);
        }
        break;
    case 57:
        analogPrbs(0x08);
        break;
    case 59:
        B |= kSerdesForce;
        // Sets bits 6, 4 and 3, where mode 60 sets only bits 4 and 3 of the same register. Both
        // modes then clear bit 5 of 3/0x00 and bits 5 and 4 of 1/0x1E.
        a.ChangeAnalog(2, 0x13, 0xFF, 0x58);
        a.ChangeAnalog(3, 0x00, static_cast<u8>(~0x20u), 0);
        a.ChangeAnalog(1, 0x1E, static_cast<u8>(~0x30u), 0);
        break;
    case 60:
        B |= kSerdesForce;
        a.ChangeAnalog(2, 0x13, 0xFF, 0x18);
        a.ChangeAnalog(3, 0x00, static_cast<u8>(~0x20u), 0);
        HwaDelayMilliseconds(1);
        a.ChangeAnalog(1, 0x1E, static_cast<u8>(~0x30u), 0);
        HwaDelayMilliseconds(1);
        break;
    case 62: {
        B |= kSerdesForce;
        a.ChangeAnalog(2, 0x13, static_cast<u8>(~0x18u), 0);
        HwaDelayMilliseconds(1);
        a.ChangeAnalog(3, 0x00, static_cast<u8>(~0x20u), 0);
        HwaDelayMilliseconds(1);
        // Swaps the two select bits rather than clearing both: bit 4 goes off and bit 5 on, so
        // 0x10 and 0x30 both end as 0x20.
        a.ChangeAnalog(1, 0x1E, static_cast<u8>(~0x10u), 0x20);
        HwaDelayMilliseconds(1);
        // E is not among the four registers of the common write-back, so it is read, changed and
        // written here.
        const u32 E = a.Mac(IEEE_TUNDRO_SERDES_E);
        HwaDelayMilliseconds(1);
        a.SetMac(IEEE_TUNDRO_SERDES_E, E | kSerdesEBit19);
        HwaDelayMilliseconds(1);
        break;
    }
    case 64:
        pattern(0x00FFFFFFu, 0xFFFu);
        break;
    case 65:
        pattern(0, 0);
        break;
    case 66:
        pattern(0x0FAAAB05u, 0x155u);
        break;
    case 67:
        pattern(0x0FAC14FAu, 0x305u);
        break;
    case IEEE_MODE_SERIAL_CUSTOM:
        // A zero custom word means "keep what the register holds", judged separately for each
        // word. An all-zero pattern therefore cannot be requested this way; mode 65 is the one
        // that writes zeros.
        pattern(record->CustomWords[0] != 0 ? record->CustomWords[0] : C,
                record->CustomWords[1] != 0 ? record->CustomWords[1] : D);
        break;
    default: // 58, 61, 63: the write-back alone
        break;
    }
    // Common exit of the modes above: A, B, C and D go out in this order with 1 ms after each. The
    // status the caller finds is that of the write to D.
    a.SetMac(IEEE_TUNDRO_SERDES_A, A);
    HwaDelayMilliseconds(1);
    a.SetMac(IEEE_TUNDRO_SERDES_B, B);
    HwaDelayMilliseconds(1);
    a.SetMac(IEEE_TUNDRO_SERDES_C, C);
    HwaDelayMilliseconds(1);
    a.SetMac(IEEE_TUNDRO_SERDES_D, D);
    HwaDelayMilliseconds(1);
}

void TenGigabitMode(Access& a, u32 mode) {
    // The quotient picks the row of the two bit tables and the remainder picks the test mode. An
    // offset of one full group plus 2 gives group 1 and test entry 2. The tables have three rows,
    // so the mode range must not span more than three groups.
    const u32 group = (mode - IEEE_MODE_10GBASE_T_FIRST) / IEEE_MODE_10GBASE_T_GROUP;
    // Per group: 7.C400 bits 11 and 10, 1.C412 bits 15 and 14.
    static constexpr u16 kAnBits[3] = {0, 0x0400, 0x0800};
    static constexpr u16 kPmaBits[3] = {0, 0x8000, 0x4000};
    // Both selector bits are cleared before the group's bit is set, so group 0 leaves them clear
    // and no bit of an earlier group survives.
    a.ChangePhy(kAnVendor, 0x0C00, kAnBits[group]);
    a.ChangePhy(kPmaVendorTx, 0xC000, kPmaBits[group]);
    const u16 value = a.Phy(kTestModeControl);
    const u16 set = kIeeeTenGigTestModes[(mode - IEEE_MODE_10GBASE_T_FIRST) % IEEE_MODE_10GBASE_T_GROUP];
    HwaDelayMilliseconds(250);
    // The test bits are only ORed in, so bits of an earlier test would mix with the new ones.
    // _IeeeTundroStopTest, which the set-up calls first, clears bits 15 to 10 of this register on
    // the PHYs that IsAqOrOwn accepts.
    a.SetPhy(kTestModeControl, static_cast<u16>(value | set));
}

} // namespace

// Stops any running test, then dispatches on the mode's range. The stop uses its own Access and
// its result is dropped, so the returned status is that of the last register access made here, or
// success if there was none. Both node and record are dereferenced unchecked and must be valid.
// The stop's delays make each call take at least 300 ms.
HWA_STATUS _IeeeTundroSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record) {
    (void)HwaRegisterLinkMode(IEEE_LINK_MODE_UNKNOWN, "Unknown");
    Access a{node->AdapterHandle};
    const u32 macType = static_cast<u32>(HwaGetMacType(a.h));
    u32 phyId = 0;
    (void)HwaGetPhyId(a.h, &phyId);
    const u16 high = static_cast<u16>(phyId >> 16);
    record->TrafficKind = 0;
    record->TestMode = mode;
    (void)_IeeeTundroStopTest(node);

    if (mode >= IEEE_MODE_SERIAL_FIRST && mode <= IEEE_MODE_SERIAL_CUSTOM) {
        SerdesPattern(a, mode, record);
    } else if (mode >= IEEE_MODE_1000BASE_T_FIRST && mode <= IEEE_MODE_1000BASE_T_LAST) {
        Mmd reg = kGigabitControl;
        if (!IsAqOrOwn(high)) {
            // The other PHYs keep these bits in a different register, which is first written with
            // 0x8000 and then read back for the change below.
            reg = kTnGigabitControl;
            a.SetPhy(reg, 0x8000);
        }
        u16 value = static_cast<u16>(a.Phy(reg) & ~IEEE_GIGABIT_TEST_BITS);
        if (mode > IEEE_MODE_1000BASE_T_FIRST) {
            // The offset within the range is itself the test number and goes into bits 15 to 13:
            // the second mode gives 0x2000, the fifth 0x8000. The first mode leaves the cleared
            // field at zero.
            value = static_cast<u16>(value | ((mode - IEEE_MODE_1000BASE_T_FIRST) << 13));
        }
        a.SetPhy(reg, value);
    } else if (mode >= IEEE_MODE_10GBASE_T_FIRST && mode <= IEEE_MODE_10GBASE_T_LAST) {
        TenGigabitMode(a, mode);
    } else if (mode >= IEEE_MODE_100BASE_TX_FIRST && mode <= IEEE_MODE_100BASE_TX_LAST && IsAqOrOwn(high)) {
        // 10 both bits, 11 and 13 the first, 12 the second, 14 neither.
        a.ChangePhy(kGigabitControl, IEEE_FAST_TEST_BITS,
                    kIeeeFastTestModes[mode - IEEE_MODE_100BASE_TX_FIRST]);
    }

    // Runs after the dispatch, so a refused mode has already ended a running test. The 10BASE-T
    // modes are always refused; the 100BASE-TX modes pass only with a PHY that IsAqOrOwn accepts
    // on a MAC other than the T105.
    if (mode >= IEEE_MODE_10BASE_T_FIRST && mode < IEEE_MODE_1000BASE_T_FIRST) {
        const bool fastSupported = IsAqOrOwn(high) && macType != HWA_TUNDRO_MAC_T105;
        if (mode <= IEEE_MODE_10BASE_T_LAST || !fastSupported) {
            return TEVO_STATUS_TEST_MODE_NOT_SUPPORTED;
        }
    }
    return a.status;
}

// Undoes what the set-up programs, choosing the registers by PHY family and MAC type. It does not
// need to know which test was running, so it can be called when none is.
HWA_STATUS _IeeeTundroStopTest(TEVO_ADAPTER_NODE* node) {
    Access a{node->AdapterHandle};
    const u32 macType = static_cast<u32>(HwaGetMacType(a.h));
    u32 phyId = 0;
    (void)HwaGetPhyId(a.h, &phyId);
    const u16 high = static_cast<u16>(phyId >> 16);

    if (high != kPhyTn && high != IEEE_PHY_AQ && macType != HWA_TUNDRO_MAC_T105) {
        // The enable bit in A goes off before the top three bits of B are released.
        a.SetMac(IEEE_TUNDRO_SERDES_A, a.Mac(IEEE_TUNDRO_SERDES_A) & ~kSerdesEnable);
        a.SetMac(IEEE_TUNDRO_SERDES_B, a.Mac(IEEE_TUNDRO_SERDES_B) & kSerdesForceMask);
    }
    if (IsAqOrOwn(high)) {
        // Keeps bits 12 to 2: the 1000BASE-T test number in bits 15 to 13 and the two lowest bits
        // are cleared, so 0xE003 becomes 0.
        a.SetPhy(kGigabitControl, static_cast<u16>(a.Phy(kGigabitControl) & 0x1FFC));
        const u16 value = a.Phy(kTestModeControl);
        // After a failed read the value could be a plain 0, and writing it would wipe the
        // register's other bits.
        if (a.status == HWA_SUCCESS) {
            a.SetPhy(kTestModeControl, static_cast<u16>(value & 0x03FF));
        }
    }
    if (high == kPhyTn && a.status == HWA_SUCCESS) {
        // Clears bits 15 to 13, where the set-up places the test number for this PHY.
        a.SetPhy(kTnGigabitControl, static_cast<u16>(a.Phy(kTnGigabitControl) & 0x1FFF));
    }
    if (IsAqOrOwn(high) && macType != HWA_TUNDRO_MAC_T105) {
        // Bit 15 of the PMA control register is the standard reset bit. It is set after the test
        // bits are cleared, and with the wait at the end the stop then takes at least 800 ms.
        a.SetPhy(kPmaControl, static_cast<u16>(a.Phy(kPmaControl) | kPmaReset));
        HwaDelayMilliseconds(500);
    }
    HwaDelayMilliseconds(300);
    return a.status;
}

// Unpacks four neighbouring bits of register B into four bytes of 0 or 1, so flags must have room
// for four entries.
HWA_STATUS IeeeGetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u8* flags) {
    if (node == NULL || flags == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    if (HwaGetModuleNumber(h) != HWA_TUNDRO_MODULE) {
        return HWA_NOT_IMPLEMENTED;
    }
    Access a{h};
    // One read serves all four lanes, so the flags belong to the same moment.
    const u32 B = a.Mac(IEEE_TUNDRO_SERDES_B);
    for (u32 lane = 0; lane < 4; lane++) {
        flags[lane] = static_cast<u8>((B >> (IEEE_TUNDRO_LANE_FLAG_SHIFT + lane)) & 1u);
    }
    return HWA_SUCCESS;
}

// Takes the lanes packed one per byte, lane 0 lowest, and treats any non-zero byte as on.
// 0x01000100 turns lanes 3 and 1 on and lanes 2 and 0 off.
HWA_STATUS IeeeSetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u32 flags) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    if (HwaGetModuleNumber(h) != HWA_TUNDRO_MODULE) {
        return HWA_NOT_IMPLEMENTED;
    }
    Access a{h};
    // Starting from the current value keeps the force bits and the rest of B unchanged.
    u32 B = a.Mac(IEEE_TUNDRO_SERDES_B);
    for (u32 lane = 0; lane < 4; lane++) {
        const u32 bit = 1u << (IEEE_TUNDRO_LANE_FLAG_SHIFT + lane);
        // The top lane takes any value from 0x1000000 up, the others their own byte.
        const bool on = lane == 3 ? flags >= 0x1000000u : ((flags >> (8 * lane)) & 0xFFu) != 0;
        B = on ? (B | bit) : (B & ~bit);
    }
    a.SetMac(IEEE_TUNDRO_SERDES_B, B);
    return HWA_SUCCESS;
}

HWA_STATUS _IeeeReadSerialLinkEyeValue(TEVO_ADAPTER_NODE* node, u32* value) {
    if (node == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    Access a{node->AdapterHandle};
    // The order matters: 1/0x42 is written twice, first as 0x89 and last as 0xA9, so its bit 5
    // rises only after the other registers are set.
    static constexpr struct {
        u8 channel;
        u8 reg;
        u8 value;
    } kStart[] = {{4, 0x80, 0xF0}, {4, 0x82, 0x18}, {1, 0x42, 0x89}, {1, 0x75, 0x10},
                  {1, 0x53, 0x11}, {1, 0x74, 0x05}, {1, 0x42, 0xA9}};
    for (const auto& w : kStart) {
        a.SetAnalog(w.channel, w.reg, w.value);
    }
    // Blocks the caller for four seconds before the result registers are read.
    HwaDelayMilliseconds(4000);
    // The result has 14 bits: the low byte plus the lower six bits of the high one. A high byte of
    // 0xC1 and a low byte of 0x10 give 1 * 256 + 16 = 272; the maximum is 16383.
    const u8 low = a.Analog(1, 0x5E);
    const u8 high = a.Analog(1, 0x5F);
    *value = (static_cast<u32>(high) & 0x3Fu) * 256u + low;
    // The result is already stored; these writes take bit 0 of 0x53 and the whole of 0x42 back
    // down. The returned status is that of the last one.
    a.SetAnalog(1, 0x53, 0x10);
    a.SetAnalog(1, 0x42, 0x00);
    return a.status;
}

// Gives ten times the decimal logarithm of a ratio of squared amplitude to eye value. The link
// check comes first, so a call without a serial link returns before the four-second measurement.
HWA_STATUS IeeeGetSerialLinkSignalQuality(TEVO_ADAPTER_NODE* node, double* quality) {
    if (node == NULL || quality == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    Access a{node->AdapterHandle};
    const u32 linkMode = HwaGetLinkMode(a.h);
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    (void)HwaGetLinkState(a.h, &state);
    const u32 status = a.Mac(IEEE_TUNDRO_LINK_STATUS);
    const bool serial = linkMode == IEEE_LINK_MODE_SFI || linkMode == IEEE_LINK_MODE_XFI ||
                        (status & IEEE_TUNDRO_LINK_STATUS_SERIAL) != 0;
    // Only the low byte of the link field counts, and it must be exactly 1.
    if (!serial || (state.LinkEstablished & 0xFFu) != 1) {
        return HWA_ADAPTER_NO_LINK;
    }
    u32 eye = 0;
    (void)_IeeeReadSerialLinkEyeValue(node, &eye);
    const u32 b = a.Analog(1, 0x86) & 0x7Fu;
    // A zero eye value would divide by zero, and a zero amplitude would have no logarithm.
    if (eye == 0 || b == 0) {
        return HWA_INVALID_MAC_REGISTER;
    }
    // With b = 50 and an eye value of 100, the amplitude is 250, the ratio 62500 / 100 / 6.25 =
    // 100, and the result 20.
    const double amplitude = 5.0 * b;
    *quality = 10.0 * _IeeeLog10(amplitude * amplitude / eye / 6.25);
    return HWA_SUCCESS;
}

// ---- logarithms -------------------------------------------------------------------------------------

namespace {
constexpr double kE = 2.718281828459045;
constexpr double kInverseE = 0.36787944117144233;
constexpr double kLogOfNothing = -1e308;
// Enough for any finite positive double, whose natural logarithm lies between about -745 and 710;
// each step moves it by one.
constexpr u32 kRangeSteps = 800;
constexpr u32 kIntegralSteps = 100000;
} // namespace

double _IeeeLog10(double x) {
    if (x <= 0) {
        return kLogOfNothing;
    }
    return _IeeeNaturalLog(x) / _IeeeNaturalLog(10.0);
}

// Scales x by e until it lies between 1/e and e, counts the steps, and integrates only the
// remainder. For 100, four divisions leave about 1.83, whose logarithm 0.605 plus 4 gives 4.605.
double _IeeeNaturalLog(double x) {
    if (x <= 0) {
        return kLogOfNothing;
    }
    double offset = 0;
    for (u32 i = 0; i < kRangeSteps; i++) {
        if (x < kInverseE) {
            x *= kE;
            offset -= 1;
        } else if (x > kE) {
            x /= kE;
            offset += 1;
        } else {
            break;
        }
    }
    return _IeeeNaturalLogInRange(x) + offset;
}

// Integrates 1/t from 1 to x with the midpoint rule. The step count is fixed, so accuracy falls as
// x moves away from 1, which is why the caller narrows the range first.
double _IeeeNaturalLogInRange(double x) {
    if (x <= 0) {
        return -1e37;
    }
    // Negative for x below 1, which gives the sum its negative sign without a separate case. For x
    // = 2 the width is 0.00001 and the first midpoint 1.000005.
    const double width = (x - 1.0) / kIntegralSteps;
    double sum = 0;
    double t = 1.0 + width / 2.0;
    for (u32 i = 0; i < kIntegralSteps; i++) {
        sum += width / t;
        t += width;
    }
    return sum;
}
