// The Yonn PHY's control and monitoring (quillo_yonn_ctl.h).
#include "quillo_yonn_ctl.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_ext_phy.h"
#include "quillo_i.h"
#include "quillo_link_cfg.h"
#include "quillo_link_state.h"
#include "quillo_yonn_fw.h"
#include "shared/quillo_regs.h"

namespace {

// Read and Write below share this mask, so a failure message from either carries both the read and
// the write category bits.
constexpr HWA_DEBUG_MASK kPhyMessages = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;

// The PMA loopback closes the MAC-PHY link within 40 s or not at all.
constexpr u32 kLinkPolls = 200;
constexpr u32 kLinkPollMs = 200;
// A counter bank reset is read back this many times before it counts as stuck.
constexpr u32 kBankResetPolls = 20;
// The counter banks the clear resets beyond the two fixed ones: four of each, 0x200 apart.
constexpr u32 kExtraBanks = 4;

void Entering(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", name);
}

// Passes the access status through unchanged; `failed` is just the message for a failed access,
// and NULL keeps the helper quiet. The text goes through "%s", so a percent sign in it would not
// be taken as a format.
HWA_STATUS Read(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value, const char* failed) {
    const HWA_STATUS status = HwaReadPhyRegister16Ex(handle, device, reg, value);
    if (status != HWA_SUCCESS && failed != NULL) {
        HwaMaskedDebugPrint(kPhyMessages, "%s", failed);
    }
    return status;
}

// The write counterpart of Read, with the same NULL rule. The temperature code uses NULL when it
// restores the sensor's mode after an earlier failure, so that failure's message is not followed
// by a second one.
HWA_STATUS Write(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value, const char* failed) {
    const HWA_STATUS status = HwaWritePhyRegister16Ex(handle, device, reg, value);
    if (status != HWA_SUCCESS && failed != NULL) {
        HwaMaskedDebugPrint(kPhyMessages, "%s", failed);
    }
    return status;
}

// Read, clear `clear`, set `set`, write back.
HWA_STATUS Modify(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 clear, u16 set) {
    // Nothing is written when the read fails, so the register is not rebuilt from the zero that
    // `value` starts with.
    u16 value = 0;
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, device, reg, &value);
    if (status == HWA_SUCCESS) {
        // Clearing happens before setting, so a bit in both masks ends up set. With value 0x0C00,
        // clear 0x0800 and set 0x0001 the register gets 0x0401; bits in neither mask keep what was
        // read.
        status = HwaWritePhyRegister16Ex(handle, device, reg, (u16)((value & ~clear) | set));
    }
    return status;
}

// The sensor's bytes hold the value plus 75.
s8 FromSensor(u8 raw) {
    // The subtraction is cut to a byte before it becomes signed, which gives temperatures below
    // zero: raw 100 yields 25, and raw 60 yields 0xF1, which is -15.
    return (s8)(u8)(raw - QUILLO_YONN_TEMP_OFFSET);
}

// One PHY register address: the device (MMD) and the register within it. The tables below are
// walked from first to last, so the order of entries is the order of the accesses.
struct PhyRegister {
    u32 Device;
    u32 Register;
};

// The registers that carry the PCS loopback bit. SetPcsLoopback hands the whole set to
// SwitchLoopbackBits, which sets or clears the same bit in each, so an entry added here is covered
// by switching on, switching off and the rollback alike.
constexpr PhyRegister kPcsLoopbackRegisters[] = {
    {QUILLO_YONN_PCS_DEVICE, 0x0000}, {QUILLO_YONN_PCS_DEVICE, 0x1000}, {QUILLO_YONN_PCS_DEVICE, 0x2000},
    {QUILLO_YONN_PCS_DEVICE, 0x2200}, {QUILLO_YONN_PCS_DEVICE, 0x2400}, {QUILLO_YONN_PCS_DEVICE, 0x2600},
    {QUILLO_YONN_PCS_DEVICE, 0x3000}, {QUILLO_YONN_PCS_DEVICE, 0x3200}, {QUILLO_YONN_PCS_DEVICE, 0x3400},
    {QUILLO_YONN_PCS_DEVICE, 0x3600},
};
constexpr PhyRegister kPmaLoopbackRegisters[] = {
    {QUILLO_YONN_PMA_DEVICE, 0x0000},
    {QUILLO_YONN_PMA_DEVICE, 0x2000},
    {QUILLO_YONN_PMA_DEVICE, 0x4000},
    {QUILLO_YONN_PMA_DEVICE, 0x6000},
};
// The lane control registers whose bit 11 the preparation clears.
constexpr PhyRegister kLaneControlRegisters[] = {
    {QUILLO_YONN_PCS_DEVICE, 0x2000},    {QUILLO_YONN_PHY_XS_DEVICE, 0x2000},
    {QUILLO_YONN_PHY_XS_DEVICE, 0x2200}, {QUILLO_YONN_PHY_XS_DEVICE, 0x2400},
    {QUILLO_YONN_PHY_XS_DEVICE, 0x2600},
};
// The fixed writes that follow: autonegotiation restarted and its extended control set, the PCS and AN
// vendor controls.
struct PhyWrite {
    u32 Device;
    u32 Register;
    u16 Value;
};
// These are whole-register writes, sent in this order. The autonegotiation control register
// appears twice: the restart value goes first, the extended control follows, and the later 0x0000
// is what the register is left with. Sorting or merging the entries would change that final value.
constexpr PhyWrite kPrepareWrites[] = {
    {QUILLO_YONN_AN_DEVICE, QUILLO_YONN_AN_CONTROL, QUILLO_YONN_AN_CONTROL_RESTART},
    {QUILLO_YONN_AN_DEVICE, QUILLO_YONN_AN_EXTENDED_CONTROL, 0x0100},
    {QUILLO_YONN_AN_DEVICE, QUILLO_YONN_AN_CONTROL, 0x0000},
    {QUILLO_YONN_PCS_DEVICE, QUILLO_YONN_PCS_VENDOR_CONTROL, 0x8024},
    {QUILLO_YONN_AN_DEVICE, QUILLO_YONN_AN_VENDOR_CONTROL, 0x1200},
};
// The 19 lane status registers, bit pair k of the result from register k.
constexpr PhyRegister kLaneStatusRegisters[] = {
    {QUILLO_YONN_PMA_DEVICE, QUILLO_YONN_PMA_STATUS},
    {QUILLO_YONN_PCS_DEVICE, 0x8001},
    {QUILLO_YONN_PCS_DEVICE, 0x8003},
    {QUILLO_YONN_PCS_DEVICE, 0x8005},
    {QUILLO_YONN_PCS_DEVICE, 0x9001},
    {QUILLO_YONN_PCS_DEVICE, 0x9002},
    {QUILLO_YONN_PCS_DEVICE, 0x9003},
    {QUILLO_YONN_PCS_DEVICE, 0xA000},
    {QUILLO_YONN_PCS_DEVICE, 0xA001},
    {QUILLO_YONN_PCS_DEVICE, 0xA002},
    {QUILLO_YONN_PCS_DEVICE, 0xA200},
    {QUILLO_YONN_PCS_DEVICE, 0xA201},
    {QUILLO_YONN_PCS_DEVICE, 0xA202},
    {QUILLO_YONN_PCS_DEVICE, 0xA400},
    {QUILLO_YONN_PCS_DEVICE, 0xA401},
    {QUILLO_YONN_PCS_DEVICE, 0xA402},
    {QUILLO_YONN_PCS_DEVICE, 0xA600},
    {QUILLO_YONN_PCS_DEVICE, 0xA601},
    {QUILLO_YONN_PCS_DEVICE, 0xA602},
};

// Sets or clears `bit` in each register of a loopback set; the first failing access ends it unless
// `everyRegister` asks for all of them to be tried.
bool SwitchLoopbackBits(HWA_ADAPTER_HANDLE handle, const PhyRegister* registers, size_t count, u16 bit,
                        u8 enable, bool everyRegister = false) {
    // Stays true when no access fails. With `everyRegister` a failure is remembered while the loop
    // goes on, so the result can be false although other registers were switched.
    bool all = true;
    for (size_t i = 0; i < count; i++) {
        // Enabling passes clear 0 and set `bit`; disabling passes clear `bit` and set 0. The other
        // bits of each register survive both ways. An early stop while enabling leaves the bit set
        // in the registers already done, which is why SetPhyLoopback rolls back over the whole
        // set.
        if (Modify(handle, registers[i].Device, registers[i].Register, enable ? 0 : bit, enable ? bit : 0) !=
            HWA_SUCCESS) {
            all = false;
            if (!everyRegister) {
                break;
            }
        }
    }
    return all;
}

bool LinkUp(HWA_ADAPTER_HANDLE handle) {
    // The structure is zeroed and given its size before the call, and its contents count only when
    // the call succeeds. A failed query therefore reads as link down, and the poll in
    // SetPhyLoopback simply tries again.
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    return _HwaQuilloGetLinkStateFromRegisters(handle, &state) == HWA_SUCCESS &&
           (state.LinkEstablished & 0xFF) == 1;
}

// Gives the link back to the firmware and restarts it with autonegotiation; FALSE when the firmware would
// not take it.
BOOLEAN GiveLinkBack(HWA_ADAPTER_HANDLE handle) {
    // Leaving the PHY debug mode has to come first: the settings are read and the link is reset
    // only once the firmware has taken the link back.
    if (_HwaQuilloSetPhyDebugMode(handle, 0, 0) != HWA_SUCCESS) {
        return FALSE;
    }
    HWA_LINK_SETTINGS settings{};
    settings.Size = sizeof(settings);
    // Settings that could not be read are not applied: the firmware already has the link back.
    if (HwaGetLinkSettings(handle, &settings) == HWA_SUCCESS) {
        // Everything else in the settings stays as read; autonegotiation is forced on and the
        // loopback mode is set to none, so the restart does not ask for a loopback again.
        settings.AutoNegEnabled = 1;
        settings.LoopbackMode = HWA_LOOPBACK_NONE;
        HWA_LINK_STATE state{};
        state.Size = sizeof(state);
        (void)HwaResetLink(handle, &settings, &state);
    }
    // TRUE means the firmware took the link back. It does not say that the link came up, because
    // the outcomes of reading the settings and of the reset are not reported.
    return TRUE;
}

// Both loopbacks: on takes the link from the firmware and prepares the PHY; off gives it back and
// restarts it with autonegotiation.
BOOLEAN SetPhyLoopback(HWA_ADAPTER_HANDLE handle, const PhyRegister* registers, size_t count, u16 bit,
                       u8 enable, bool waitForLink) {
    // The loopback bits are cleared before the firmware gets the link, so it is not handed a PHY
    // that still loops. If one register cannot be cleared the result is FALSE, and the link stays
    // in debug mode.
    if (!enable) {
        return SwitchLoopbackBits(handle, registers, count, bit, 0) ? GiveLinkBack(handle) : FALSE;
    }
    // The link is taken from the firmware before the first PHY register is touched. A refusal
    // returns at once, with nothing to undo.
    if (_HwaQuilloSetPhyDebugMode(handle, 1, 0) != HWA_SUCCESS) {
        return FALSE;
    }
    // The preparation must succeed before a loopback bit is set; the && skips the switching
    // otherwise. Either failure leads to the rollback below.
    bool on = _HwaQuilloYonnPrepareLoopback(handle) == HWA_SUCCESS &&
              SwitchLoopbackBits(handle, registers, count, bit, 1);
    // The PMA loopback asks for this wait and the PCS loopback does not. The wait blocks the
    // caller for up to 200 polls of 200 ms, 40 s of delays plus the time of the register reads.
    if (on && waitForLink) {
        bool up = false;
        // The link is checked before each delay, so one that is already up costs no waiting. The
        // assignment inside the condition keeps the last answer for the test after the loop.
        for (u32 i = 0; i < kLinkPolls && !(up = LinkUp(handle)); i++) {
            HwaDelayMilliseconds(kLinkPollMs);
        }
        if (!up) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Link between MAC and PHY not estabilished.\n");
            on = false;
        }
    }
    // Reached with `on` false for a failed preparation, a failed switch or a link that did not
    // come up. The rollback tries every register of the set, since one bad access must not leave
    // the bit in the others, and it ignores its own failures because the result is FALSE anyway.
    if (!on) {
        // A loopback that did not come up is switched off again: no mode is recorded for it, so nothing
        // else would undo it, and the firmware would not manage the link until the next reset.
        (void)SwitchLoopbackBits(handle, registers, count, bit, 0, true);
        (void)GiveLinkBack(handle);
        return FALSE;
    }
    return TRUE;
}

// FEC register addresses of a lane and set.
u32 FecA(u32 lane, u32 set) {
    // The address is base plus lane times stride plus set offset: lane 2 in the second set is
    // QUILLO_YONN_FEC_A + 2 * QUILLO_YONN_FEC_ABC_LANE_STRIDE + QUILLO_YONN_FEC_SECOND_SET. The
    // callers keep the lane below QUILLO_YONN_FEC_LANES; nothing is checked here.
    return QUILLO_YONN_FEC_A + lane * QUILLO_YONN_FEC_ABC_LANE_STRIDE + set;
}
u32 FecB(u32 lane, u32 set) {
    return QUILLO_YONN_FEC_B + lane * QUILLO_YONN_FEC_ABC_LANE_STRIDE + set;
}
u32 FecC(u32 lane, u32 set) {
    return QUILLO_YONN_FEC_C + lane * QUILLO_YONN_FEC_ABC_LANE_STRIDE + set;
}
u32 FecD(u32 lane, u32 set) {
    // The D registers have a lane stride of their own, so the stride used for A, B and C would
    // land on the wrong address for lanes above 0.
    return QUILLO_YONN_FEC_D + lane * QUILLO_YONN_FEC_D_LANE_STRIDE + set;
}

// Counter banks by link speed: the PHY XS side's and the PCS side's.
void CounterBanks(u32 speed, u32* xs, u32* pcs) {
    // The three named speeds use the same bank number on both sides. Any other speed, including
    // the zero of an unfilled link state, falls to the default, where the two sides differ.
    switch (speed) {
    case HWA_LINK_1000_FULL:
        *xs = *pcs = QUILLO_YONN_COUNTER_BANK_1G;
        break;
    case HWA_LINK_10G_FULL:
        *xs = *pcs = QUILLO_YONN_COUNTER_BANK_10G;
        break;
    case HWA_LINK_100G_FULL:
        *xs = *pcs = QUILLO_YONN_COUNTER_BANK_100G;
        break;
    default:
        *xs = QUILLO_YONN_COUNTER_BANK_XS_OTHER;
        *pcs = QUILLO_YONN_COUNTER_BANK_10G;
        break;
    }
}

// A bank counts when bit 0 is set and bit 1 clear; make it so.
HWA_STATUS StartCounting(HWA_ADAPTER_HANDLE handle, u32 device, u32 bank) {
    // The bank is written only when it is not counting already. A register with enable set and
    // hold clear is left alone, so a repeated statistics call causes no extra write to a running
    // bank.
    u16 value = 0;
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, device, bank, &value);
    if (status == HWA_SUCCESS &&
        ((value & QUILLO_YONN_COUNTER_HOLD) != 0 || (value & QUILLO_YONN_COUNTER_ENABLE) == 0)) {
        status = HwaWritePhyRegister16Ex(
            handle, device, bank, (u16)((value & ~QUILLO_YONN_COUNTER_HOLD) | QUILLO_YONN_COUNTER_ENABLE));
    }
    return status;
}

HWA_STATUS AddCounter(HWA_ADAPTER_HANDLE handle, u32 reg, u8 mmd4, u64* total) {
    // The count goes to a local first, so a read that fails part-way leaves the running total as
    // it was.
    u64 value = 0;
    const HWA_STATUS status = _HwaQuilloYonnReadCounter48(handle, reg, mmd4, &value);
    if (status == HWA_SUCCESS) {
        *total += value;
    }
    return status;
}

// Each register's value times 16 (kept in 16 bits) into `out`.
HWA_STATUS ReadScaled(HWA_ADAPTER_HANDLE handle, const u32* regs, size_t count, u16* out) {
    // Stops at the first failing read. The entries of `out` before it already hold new values, and
    // the later ones keep their old contents.
    for (size_t i = 0; i < count; i++) {
        u16 value = 0;
        const HWA_STATUS status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, regs[i], &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // The product is cut to 16 bits, so the top four bits of the register are lost: 0x0123
        // becomes 0x1230, and 0x1234 becomes 0x2340.
        out[i] = (u16)(value * 16u);
    }
    return HWA_SUCCESS;
}

// The two registers are added as plain numbers, not joined into one 32-bit value: 5 and 2 give 7.
// Widening before the addition keeps the carry, so 0xFFFF and 1 give 0x10000. `sum` is written
// only when both reads succeed.
HWA_STATUS ReadSum(HWA_ADAPTER_HANDLE handle, u32 low, u32 high, u32* sum) {
    u16 a = 0;
    u16 b = 0;
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, low, &a);
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, high, &b);
    }
    if (status == HWA_SUCCESS) {
        *sum = (u32)a + b;
    }
    return status;
}

// The KR training record's words and the selectors the lane's SerDes answers them for. Words 13-24 and
// 27-38 are four groups of three, the selector's bits 9:8 counting within a group.
constexpr u16 kKrFirstGroups[] = {0xD00A, 0xD00B, 0xD00F, 0xD00E};
// The order is that of the record's words, not of the numbers: 0xD00D comes before 0xD00C. Sorting
// the list would put the answers into the wrong words.
constexpr u16 kKrSecondGroups[] = {0xD008, 0xD009, 0xD00D, 0xD00C};
constexpr u32 kKrGroupWords = 3;
constexpr u32 kKrCoefficientWords = 8;

} // namespace

// ---- temperature ----

HWA_STATUS _HwaQuilloYonnGetPhyTemperature(HWA_ADAPTER_HANDLE handle, s8* temperature) {
    // One measurement: enable the sensor, save its mode and switch it to measuring, raise the
    // trigger bit, wait, lower it, read the value, restore the mode. Each step runs only if the
    // ones before it succeeded. The enable bit in the configuration register is left set
    // afterwards.
    Entering("_HwaQuilloYonnGetPhyTemperature");
    if (temperature == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const char* readConfig = "Can't read temperature configuration register.\n";
    const char* writeConfig = "Can't write temperature configuration register.\n";
    const char* trigger = "Can't write temperature configuration register, trigering failed.\n";
    u16 value = 0;
    HWA_STATUS status = Read(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_CONFIG, &value, readConfig);
    if (status == HWA_SUCCESS) {
        status = Write(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_CONFIG,
                       (u16)(value | QUILLO_YONN_TEMP_CONFIG_ENABLE), writeConfig);
    }
    u16 mode = 0;
    if (status == HWA_SUCCESS) {
        status = Read(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_MODE, &mode, readConfig);
    }
    // Becomes true once the measuring mode has been written. It tells the failure path at the end
    // whether there is a mode to restore; before that point the sensor still has its own.
    bool measuring = false;
    if (status == HWA_SUCCESS) {
        status =
            Write(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_MODE,
                  (u16)((mode & QUILLO_YONN_TEMP_MODE_KEPT) | QUILLO_YONN_TEMP_MODE_MEASURE), writeConfig);
        measuring = status == HWA_SUCCESS;
    }
    if (status == HWA_SUCCESS) {
        status = Read(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_TRIGGER, &value, readConfig);
    }
    if (status == HWA_SUCCESS) {
        status = Write(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_TRIGGER,
                       (u16)(value | QUILLO_YONN_TEMP_TRIGGER_BIT), trigger);
    }
    if (status == HWA_SUCCESS) {
        // The trigger bit stays raised for this delay before it is lowered again. `value` still
        // holds the trigger register as read, so the second write puts back its other bits.
        HwaDelayMilliseconds(QUILLO_YONN_TEMP_TRIGGER_MS);
        status = Write(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_TRIGGER,
                       (u16)(value & ~QUILLO_YONN_TEMP_TRIGGER_BIT), trigger);
    }
    if (status == HWA_SUCCESS) {
        status = Read(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_VALUE, &value,
                      "Can't read temperature.\n");
    }
    if (status == HWA_SUCCESS) {
        *temperature = FromSensor((u8)(value & 0xFF));
        // The temperature has already been stored here. If restoring the mode fails, the caller
        // gets that error although *temperature holds the new reading.
        status =
            Write(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_MODE, mode, "Can't reconfigure PHY.\n");
    } else if (measuring) {
        // A measurement that failed part-way still gives the sensor its mode back; the failure stays the
        // result.
        (void)Write(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_MODE, mode, NULL);
    }
    return status;
}

HWA_STATUS _HwaQuilloYonnSetPhyTemperatureThreshold(HWA_ADAPTER_HANDLE handle, s8 threshold) {
    u16 value = 0;
    // The register holds the temperature in its low byte and the threshold in its high byte, so it
    // is read first to carry the low byte over into the write.
    HWA_STATUS status = Read(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_VALUE, &value,
                             "Can't read temperature configuration register.\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The high byte becomes threshold + 75 (modulo 256); the temperature byte stays.
    const u16 stored =
        (u16)((((u32)(u8)threshold << 8) | (value & 0xFFu)) + ((u32)QUILLO_YONN_TEMP_OFFSET << 8));
    return Write(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_VALUE, stored, "Can't set threshold.\n");
}

HWA_STATUS _HwaQuilloYonnGetPhyTemperatureThreshold(HWA_ADAPTER_HANDLE handle, s8* threshold) {
    if (threshold == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 value = 0;
    const HWA_STATUS status =
        Read(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_VALUE, &value, "Can't read threshold.\n");
    if (status == HWA_SUCCESS) {
        *threshold = FromSensor((u8)(value >> 8));
    }
    return status;
}

HWA_STATUS _HwaQuilloYonnReadThermalData(HWA_ADAPTER_HANDLE handle, void* data) {
    if (data == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The entry is filled by byte position: temperature in byte 1, threshold in byte 2. Byte 0 is
    // not written, and the caller must supply at least three bytes. If the threshold cannot be
    // read, byte 1 already holds the new temperature.
    u8* entry = (u8*)data;
    s8 value = 0;
    HWA_STATUS status = _HwaQuilloYonnGetPhyTemperature(handle, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "Can't read temperature for thermal data.\n");
        return status;
    }
    entry[1] = (u8)value;
    status = _HwaQuilloYonnGetPhyTemperatureThreshold(handle, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "Can't read threshold for thermal data.\n");
        return status;
    }
    entry[2] = (u8)value;
    return HWA_SUCCESS;
}

// ---- loopbacks ----

HWA_STATUS _HwaQuilloYonnSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    Entering("_HwaQuilloYonnSetLineLoopback");
    // Just the value 1 switches the line loopback on; any other value clears the bits. The PCS and
    // PMA loopbacks differ here, since they take any nonzero value as on. This one is a single
    // register change and does not take the link from the firmware.
    return enable == 1 ? Modify(handle, QUILLO_YONN_PCS_DEVICE, QUILLO_YONN_LINE_LOOPBACK, 0,
                                QUILLO_YONN_LINE_LOOPBACK_BITS)
                       : Modify(handle, QUILLO_YONN_PCS_DEVICE, QUILLO_YONN_LINE_LOOPBACK,
                                QUILLO_YONN_LINE_LOOPBACK_BITS, 0);
}

// Called by SetPhyLoopback after the link has been taken from the firmware. The PHY steps stop at
// the first failure and return it, so the MAC setup below is reached only with the PHY fully
// prepared.
HWA_STATUS _HwaQuilloYonnPrepareLoopback(HWA_ADAPTER_HANDLE handle) {
    if (_HwaQuilloInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // 4 x port unless the NVM is blank or the registers are the port's own anyway.
    const u32 offset = _HwaQuilloPortRegisterOffset(handle);
    HWA_STATUS status = Modify(handle, QUILLO_YONN_PHY_XS_DEVICE, QUILLO_YONN_XS_VENDOR_CONTROL,
                               QUILLO_YONN_XS_VENDOR_CONTROL_CLEAR, 0);
    if (status == HWA_SUCCESS) {
        status = Modify(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_VENDOR_CONTROL,
                        QUILLO_YONN_VENDOR_CONTROL_CLEAR, 0);
    }
    for (const PhyRegister& r : kLaneControlRegisters) {
        // The check at the top of the loop catches a failure of the step before it, whether that
        // came from the code above or from the previous entry. The last entry's status is caught
        // by the next loop's check.
        if (status != HWA_SUCCESS) {
            return status;
        }
        status = Modify(handle, r.Device, r.Register, QUILLO_YONN_LANE_CONTROL_CLEAR, 0);
    }
    for (const PhyWrite& w : kPrepareWrites) {
        if (status != HWA_SUCCESS) {
            return status;
        }
        status = HwaWritePhyRegister16Ex(handle, w.Device, w.Register, w.Value);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The MAC side; it takes the PHY's lanes whatever these two accesses answer.
    u32 mac = 0;
    (void)_HwaQuilloReadMacRegister32Aq(handle, QUILLO_PRTMAC_YONN_LOOPBACK_SETUP + offset, &mac);
    // The mode field is cleared as a whole before the new mode goes in, otherwise old mode bits
    // would mix with it. Bits outside the masks keep the value that was read.
    mac = (mac & ~(QUILLO_YONN_MAC_SETUP_MODE_MASK | QUILLO_YONN_MAC_SETUP_CLEAR)) |
          QUILLO_YONN_MAC_SETUP_MODE | QUILLO_YONN_MAC_SETUP_SET;
    (void)_HwaQuilloWriteMacRegister32Aq(handle, QUILLO_PRTMAC_YONN_LOOPBACK_SETUP + offset, mac);
    return HWA_SUCCESS;
}

BOOLEAN _HwaQuilloYonnSetPcsLoopback(HWA_ADAPTER_HANDLE handle, u8 enable) {
    Entering("_HwaQuilloYonnSetPcsLoopback");
    // Does not wait for the link: TRUE on enabling means that the preparation and all the register
    // changes were accepted.
    return SetPhyLoopback(handle, kPcsLoopbackRegisters,
                          sizeof(kPcsLoopbackRegisters) / sizeof(kPcsLoopbackRegisters[0]),
                          QUILLO_YONN_PCS_LOOPBACK_BIT, enable, false);
}

BOOLEAN _HwaQuilloYonnSetPmaLoopback(HWA_ADAPTER_HANDLE handle, u8 enable) {
    Entering("_HwaQuilloYonnSetPmaLoopback");
    // The final `true` makes success depend on the link between MAC and PHY coming up, so enabling
    // can block for the whole poll time and is undone if the link stays down.
    return SetPhyLoopback(handle, kPmaLoopbackRegisters,
                          sizeof(kPmaLoopbackRegisters) / sizeof(kPmaLoopbackRegisters[0]),
                          QUILLO_YONN_PMA_LOOPBACK_BIT, enable, true);
}

// ---- FEC ----

HWA_STATUS _HwaQuilloYonnGetFecMode(HWA_ADAPTER_HANDLE handle, u8 lane, u8 secondSet, u32* mode) {
    Entering("_HwaQuilloYonnGetFecMode");
    if (lane >= QUILLO_YONN_FEC_LANES || mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 set = secondSet ? QUILLO_YONN_FEC_SECOND_SET : 0;
    u16 a = 0;
    u16 b = 0;
    u16 c = 0;
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, FecB(lane, set), &b);
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, FecC(lane, set), &c);
    }
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, FecA(lane, set), &a);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The mode is put together from two independent parts: the C register gives the ON group, and
    // B masked by A gives the B0 group. *mode is written only after all three registers have been
    // read.
    u32 value = 0;
    if ((c & QUILLO_YONN_FEC_C_ON) != 0) {
        value |= QUILLO_YONN_FEC_MODE_ON;
        // This flag is inverted: it is reported when bit 1 of C is clear. SetFecMode applies the
        // same inversion, so a mode read here and written back gives C the same three bits.
        if ((c & QUILLO_YONN_FEC_C_BIT1) == 0) {
            value |= QUILLO_YONN_FEC_MODE_NOT_C1;
        }
        if ((c & QUILLO_YONN_FEC_C_BIT0) != 0) {
            value |= QUILLO_YONN_FEC_MODE_C0;
        }
    }
    // A bit of B counts only if A has it too, and B1 is looked at only when B0 is present. With b
    // = 0x3 and a = 0x1 just B0 is reported; with b = 0x2 neither is.
    if ((b & a & 0x1) != 0) {
        value |= QUILLO_YONN_FEC_MODE_B0;
        if ((b & a & 0x2) != 0) {
            value |= QUILLO_YONN_FEC_MODE_B1;
        }
    }
    *mode = value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnSetFecMode(HWA_ADAPTER_HANDLE handle, u8 lane, u8 secondSet, u32 mode) {
    Entering("_HwaQuilloYonnSetFecMode");
    if (lane >= QUILLO_YONN_FEC_LANES) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 set = secondSet ? QUILLO_YONN_FEC_SECOND_SET : 0;
    u16 a = 0;
    u16 d = 0;
    // A and D are both read before anything changes, so a failed read leaves the lane as it was.
    // The enable bit in D is then cleared before B and C get their new values.
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, FecA(lane, set), &a);
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, FecD(lane, set), &d);
    }
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, FecD(lane, set),
                                         (u16)(d & ~QUILLO_YONN_FEC_D_ENABLE));
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 b = 0;
    // A limits what can be asked for, as it limits what GetFecMode reports. Asking for B0 and B1
    // with a = 0x1 writes b = 0x1, and asking for B1 without B0 writes 0. The dropped request is
    // not reported as an error.
    if ((mode & QUILLO_YONN_FEC_MODE_B0) != 0 && (a & 0x1) != 0) {
        b |= 0x1;
        if ((mode & QUILLO_YONN_FEC_MODE_B1) != 0 && (a & 0x2) != 0) {
            b |= 0x2;
        }
    }
    u16 c = 0;
    // Without the ON flag C is written as 0 and the NOT_C1 and C0 flags are ignored. B and C are
    // written whole, so bits not built here are cleared.
    if ((mode & QUILLO_YONN_FEC_MODE_ON) != 0) {
        c = QUILLO_YONN_FEC_C_ON;
        if ((mode & QUILLO_YONN_FEC_MODE_NOT_C1) == 0) {
            c |= QUILLO_YONN_FEC_C_BIT1;
        }
        if ((mode & QUILLO_YONN_FEC_MODE_C0) != 0) {
            c |= QUILLO_YONN_FEC_C_BIT0;
        }
    }
    status = HwaWritePhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, FecB(lane, set), b);
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, FecC(lane, set), c);
    }
    return status;
}

// ---- counters, lane status, training logs ----

HWA_STATUS _HwaQuilloYonnReadCounter48(HWA_ADAPTER_HANDLE handle, u32 reg, u8 mmd4, u64* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 device = mmd4 ? QUILLO_YONN_PHY_XS_DEVICE : QUILLO_YONN_PCS_DEVICE;
    // The counter lies in three consecutive registers, lowest word first. Words 0x0001, 0x0002 and
    // 0x0003 give 0x000300020001. The words are gathered here so that *value stays untouched when
    // one of the reads fails.
    u16 words[3] = {};
    for (u32 i = 0; i < 3; i++) {
        const HWA_STATUS status = HwaReadPhyRegister16Ex(handle, device, reg + i, &words[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    *value = (u64)words[2] << 32 | (u64)words[1] << 16 | words[0];
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnGetTxRxStatistics(HWA_ADAPTER_HANDLE handle, u8 first, u8 second) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_QUILLO_YONN_STATISTICS& stats = iface->YonnStatistics;
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    (void)_HwaQuilloGetLinkStateFromRegisters(handle, &state);
    u32 xs = 0;
    u32 pcs = 0;
    // The link speed picks the banks, and the result of the link query is not checked: whatever
    // speed the zeroed structure holds afterwards is used, with the default pair for an unnamed
    // one.
    CounterBanks(state.LinkSpeedDuplex, &xs, &pcs);
    HWA_STATUS status = StartCounting(handle, QUILLO_YONN_PCS_DEVICE, pcs);
    if (status == HWA_SUCCESS) {
        status = StartCounting(handle, QUILLO_YONN_PHY_XS_DEVICE, xs);
    }
    // The 48-bit counts are added to the stored totals, while the scaled values, the single value
    // and the sum replace the previous ones. A failure ends the collection, but totals already
    // raised in this call stay raised.
    if (status == HWA_SUCCESS && first) {
        static constexpr u32 kValues[] = {QUILLO_YONN_XS_ERRORS_A, QUILLO_YONN_XS_ERRORS_B,
                                          QUILLO_YONN_XS_ERRORS_C, QUILLO_YONN_XS_ERRORS_D};
        status = AddCounter(handle, xs + QUILLO_YONN_COUNTER_FIRST, 1, &stats.FirstCount1);
        if (status == HWA_SUCCESS) {
            status = AddCounter(handle, xs + QUILLO_YONN_COUNTER_SECOND, 1, &stats.FirstCount2);
        }
        if (status == HWA_SUCCESS) {
            status = ReadScaled(handle, kValues, 4, stats.FirstValues);
        }
        if (status == HWA_SUCCESS) {
            status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_XS_ERROR_VALUE,
                                            &stats.FirstValue);
        }
        if (status == HWA_SUCCESS) {
            status = ReadSum(handle, QUILLO_YONN_XS_SUM_LOW, QUILLO_YONN_XS_SUM_HIGH, &stats.FirstSum);
        }
    }
    if (status == HWA_SUCCESS && second) {
        static constexpr u32 kValues[] = {QUILLO_YONN_PCS_ERRORS_A, QUILLO_YONN_PCS_ERRORS_B};
        status = AddCounter(handle, pcs + QUILLO_YONN_COUNTER_FIRST, 0, &stats.SecondCount1);
        if (status == HWA_SUCCESS) {
            status = AddCounter(handle, pcs + QUILLO_YONN_COUNTER_SECOND, 0, &stats.SecondCount2);
        }
        if (status == HWA_SUCCESS) {
            status = AddCounter(handle, pcs + QUILLO_YONN_COUNTER_THIRD, 0, &stats.SecondCount3);
        }
        if (status == HWA_SUCCESS) {
            status = ReadScaled(handle, kValues, 2, stats.SecondValues);
        }
        if (status == HWA_SUCCESS) {
            status = ReadSum(handle, QUILLO_YONN_PCS_SUM_LOW, QUILLO_YONN_PCS_SUM_HIGH, &stats.SecondSum);
        }
    }
    return status;
}

HWA_STATUS _HwaQuilloYonnResetStatiscs(HWA_ADAPTER_HANDLE handle, u32 bank) {
    Entering("_HwaQuilloYonnResetStatiscs");
    HWA_STATUS status = Modify(handle, QUILLO_YONN_PCS_DEVICE, bank, 0, QUILLO_YONN_COUNTER_RESET);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The reads follow one another without a delay, so the time allowed is that of 20 register
    // accesses. A failed read returns its own status; HWA_TIMEOUT_ERROR means that the busy bit
    // was still set in the last one.
    for (u32 i = 0; i < kBankResetPolls; i++) {
        u16 value = 0;
        status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PCS_DEVICE, bank, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((value & QUILLO_YONN_COUNTER_RESET_BUSY) == 0) {
            return HWA_SUCCESS;
        }
    }
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaQuilloYonnClearStatiscs(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // These two banks must reset. If either fails, the function returns before the vendor
    // registers and the stored totals are cleared.
    HWA_STATUS status = _HwaQuilloYonnResetStatiscs(handle, QUILLO_YONN_COUNTER_BANK_100G);
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloYonnResetStatiscs(handle, QUILLO_YONN_COUNTER_BANK_XS_OTHER);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The per-lane banks are best effort: a stuck one ends only their loop.
    for (u32 i = 0; i < kExtraBanks; i++) {
        // The || skips the 1G bank of a round whose 10G bank failed, and the break ends both
        // series. With the stride of 0x200 the last round, i = 3, addresses the base plus 0x600.
        if (_HwaQuilloYonnResetStatiscs(handle, QUILLO_YONN_COUNTER_BANK_10G +
                                                    i * QUILLO_YONN_COUNTER_BANK_STRIDE) != HWA_SUCCESS ||
            _HwaQuilloYonnResetStatiscs(handle, QUILLO_YONN_COUNTER_BANK_1G +
                                                    i * QUILLO_YONN_COUNTER_BANK_STRIDE) != HWA_SUCCESS) {
            break;
        }
    }
    static constexpr u32 kSums[] = {QUILLO_YONN_XS_SUM_LOW, QUILLO_YONN_XS_SUM_HIGH,
                                    QUILLO_YONN_XS_ERROR_VALUE, QUILLO_YONN_PCS_SUM_HIGH,
                                    QUILLO_YONN_PCS_SUM_LOW};
    for (u32 reg : kSums) {
        status = HwaWritePhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, reg, 0);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    HWA_QUILLO_YONN_STATISTICS& stats = iface->YonnStatistics;
    // Zeroes the five totals that AddCounter builds up. The values and sums of the same structure
    // need no clearing for the next collection, because it overwrites them.
    stats.FirstCount1 = 0;
    stats.SecondCount1 = 0;
    stats.FirstCount2 = 0;
    stats.SecondCount2 = 0;
    stats.SecondCount3 = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnGetLaneStatus(HWA_ADAPTER_HANDLE handle, u64* bits) {
    if (bits == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *bits = 0;
    // Bits are collected here and stored at the end, so a failed read leaves *bits at 0 and not at
    // a partial result.
    u64 result = 0;
    u32 k = 0;
    for (const PhyRegister& r : kLaneStatusRegisters) {
        u16 value = 0;
        const HWA_STATUS status = HwaReadPhyRegister16Ex(handle, r.Device, r.Register, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // Register k fills bits 2k and 2k + 1. For k = 3, PCS register 0x8005, the first flag
        // lands in bit 6 and the second in bit 7; the 19 registers together use bits 0 to 37. The
        // table's order is therefore part of the result's layout.
        if ((value & QUILLO_YONN_LANE_STATUS_BIT11) != 0) {
            result |= 1ull << (2 * k);
        }
        if ((value & QUILLO_YONN_LANE_STATUS_BIT10) != 0) {
            result |= 1ull << (2 * k + 1);
        }
        k++;
    }
    *bits = result;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnGetKrTrainingLogs(HWA_ADAPTER_HANDLE handle, u8 lane,
                                           QUILLO_YONN_KR_TRAINING_LOG* log) {
    if (log == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The SerDes receivers are addressed by number, counting up from the first lane's, so the lane
    // is simply added to that base.
    const u8 receiver = (u8)(QUILLO_YONN_SBUS_SERDES_FIRST_LANE + lane);
    const QUILLO_YONN_SBUS_INTERRUPT* entry = &_HwaQuilloYonnSbusInterrupts[QUILLO_YONN_INT_KR_TRAINING_LOG];
    // A value the SerDes did not give is what the exchange answered; the record is read whole regardless.
    const auto read = [&](u32 word, u16 selector) {
        u16 value = 0;
        (void)_HwaQuilloYonnSbusInterrupt(handle, receiver, entry, selector, &value);
        log->Words[word] = value;
    };
    read(1, 0xD003);
    // Words 2 to 9 take selectors 0xD300 to 0xD307, one for each coefficient word. Word 0 of the
    // record is not written by this function.
    for (u16 i = 0; i < kKrCoefficientWords; i++) {
        read(2 + i, (u16)(0xD300 + i));
    }
    read(10, 0xD002);
    read(11, 0xD006);
    for (u32 g = 0; g < 4; g++) {
        for (u32 k = 0; k < kKrGroupWords; k++) {
            // The shift binds tighter than the OR, so k lands in bits 9:8 of the selector. For g =
            // 1 and k = 2 the word is 13 + 3 + 2 = 18 and the selector 0xD00B | 0x0200 = 0xD20B.
            read(13 + g * kKrGroupWords + k, (u16)(kKrFirstGroups[g] | k << 8));
        }
    }
    read(25, 0xD005);
    read(26, 0xD004);
    for (u32 g = 0; g < 4; g++) {
        for (u32 k = 0; k < kKrGroupWords; k++) {
            // The same scheme from word 27 on: g = 3 and k = 1 read selector 0xD10C into word 37,
            // and the last pass fills word 38.
            read(27 + g * kKrGroupWords + k, (u16)(kKrSecondGroups[g] | k << 8));
        }
    }
    // Success says that the record was filled, not that every exchange worked, since the status of
    // the single reads is dropped.
    return HWA_SUCCESS;
}
