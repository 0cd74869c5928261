// Power and management features of the newer gigabit controllers that the diagnostics test: the
// wake-up filter and status registers, the Energy-Efficient Ethernet fields and switch, K1 and the
// jumbo-frame workaround of the platform-hub parts, the manageability PHY-reset block, the thermal
// sensor of the g127 class, and the firmware version, status and load of the newer parts.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_g129_flash.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_api.h"
#include "shared/vesk_g124.h"
#include "shared/vesk_g129.h"
#include "shared/vesk_hub.h"
#include "shared/vesk_mac.h"
#include "shared/vesk_mng.h"
#include "shared/vesk_phy.h"
#include "shared/vesk_regs.h"
#include "winlibraryos_i.h"

namespace {

// The text buffer of the firmware-version operations.
constexpr u64 kFirmwareVersionTextSize = 30;
// The clause-45 EEE advertisement register (device 7, register 60): 100BASE-TX (bit 1) and 1000BASE-T
// (bit 2) EEE.
constexpr u8 kEeeAdvertisementDevice = 7;
constexpr u16 kEeeAdvertisementRegister = 60;
// Either bit is enough for _HwaKeltoIsEeeAdvertised: a register value of 0x0002 or 0x0004 alone
// already counts as advertised.
constexpr u16 kEeeAdvertised100Or1000 = 0x0006;
// NVM programming mode of a part without flash (GetNvmProgrammingMode).
constexpr u32 kNvmModeNoFlash = 2;
// Thermal sensor states.
constexpr u32 kThermalNormal = 0;
// States 1 and 2 run opposite to the status bits: bit 1 gives state 1 and bit 0 gives state 2.
// Callers receive these plain numbers, so renumbering changes what they see.
constexpr u32 kThermalStatusBit1 = 1;
constexpr u32 kThermalStatusBit0 = 2;
constexpr u32 kThermalThresholdReached = 3;
// Given for media other than copper, where the sensor is not read at all.
constexpr u32 kThermalNotApplicable = 4;
constexpr u32 kMediaCopper = 0;

// One EEE setting: its register (0x0E30 or 0x0E34), its field and whether it can be written.
struct EeeSetting {
    u32 reg;
    // Position of the field's lowest bit; the field ends at bit shift + width - 1.
    u32 shift;
    // Must stay below 32, because FieldMask shifts 1u by it; the widest field in the table has 8
    // bits.
    u32 width;
    // False makes _HwaKeltoSetEeeSetting refuse the setting, while _HwaKeltoGetEeeSetting still
    // reads it.
    bool writable;
};
// Also the upper bound in FindEeeSetting. If it were raised without adding rows, the extra rows
// would be zero-filled and still be found as settings.
constexpr u32 kEeeSettingCount = 15;
// Row n - 1 holds setting n, so the order is part of the interface: a row inserted in the middle
// would renumber every setting after it, including those named in kEeeDefaults.
constexpr EeeSetting kEeeSettings[kEeeSettingCount] = {
    {VESK_EEE_LPI_CTRL, 16, 1, true},  // 1
    {VESK_EEE_LPI_CTRL, 17, 1, true},  // 2
    {VESK_EEE_LPI_CTRL, 18, 1, true},  // 3
    {VESK_EEE_LPI_CTRL, 19, 1, true},  // 4
    {VESK_EEE_LPI_CTRL, 28, 1, true},  // 5: forces EEE auto-negotiation in PHY loopback
    {VESK_EEE_LPI_CTRL, 29, 1, false}, // 6
    {VESK_EEE_LPI_CTRL, 31, 1, false}, // 7: low-power idle
    {VESK_EEE_LPI_CTRL, 30, 1, false}, // 8
    {VESK_EEE_STATUS, 8, 8, true},     // 9
    {VESK_EEE_STATUS, 0, 8, true},     // 10
    {VESK_EEE_STATUS, 16, 6, true},    // 11
    {VESK_EEE_STATUS, 22, 1, true},    // 12
    {VESK_EEE_STATUS, 23, 1, true},    // 13
    {VESK_EEE_STATUS, 24, 2, true},    // 14
    {VESK_EEE_STATUS, 26, 6, true},    // 15
};

// The defaults SetDefaultEeeSettings writes, in this order.
struct EeeDefault {
    // Counts from 1, as in the row comments of kEeeSettings.
    u32 setting;
    // The field's own value, before it is shifted into place: {15, 2} puts 2 into bits 31:26,
    // which is 0x08000000 in the register.
    u32 value;
};
constexpr EeeDefault kEeeDefaults[] = {{10, 60}, {11, 0}, {12, 1}, {13, 1}, {14, 3}, {15, 2}};

// Returns NULL for 0 and for anything above 15. The test for at least 1 comes first because
// setting - 1 would wrap around for 0.
const EeeSetting* FindEeeSetting(u32 setting) {
    return setting >= 1 && setting <= kEeeSettingCount ? &kEeeSettings[setting - 1] : NULL;
}
// Setting 14 has shift 24 and width 2, so its mask is (4 - 1) << 24 = 0x03000000.
u32 FieldMask(const EeeSetting& s) { return ((1u << s.width) - 1u) << s.shift; }

// Hands out a pointer into the adapter's interface, not a copy, so a change such as the eee_off
// flag lasts beyond the call. It is NULL when the adapter has no interface, and callers must test
// for that.
vesk_hw* WakeHw(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return iface != NULL ? &iface->Hw : NULL;
}

// Entries sit 8 bytes apart in two separate blocks, with the high half 4 bytes after the low half
// in the second one. Entry 15 is at VESK_RX_ADDR_HIGH0 + 120, while entry 16 starts the second
// block at VESK_RX_ADDR_EXT_BASE + 4.
u32 RxAddrHigh(u32 entry) {
    return entry <= 15 ? VESK_RX_ADDR_HIGH0 + 8 * entry : VESK_RX_ADDR_EXT_BASE + 4 + 8 * (entry - 16);
}
// Must split at the same entry as RxAddrHigh, or the two halves of an address would go to
// different entries. Entry 17 gives VESK_RX_ADDR_EXT_BASE + 8 here and + 12 there.
u32 RxAddrLow(u32 entry) {
    return entry <= 15 ? VESK_RX_ADDR_LOW0 + 8 * entry : VESK_RX_ADDR_EXT_BASE + 8 * (entry - 16);
}

const char* OnOff(BOOLEAN enable) { return enable ? "enabled" : "disabled"; }

} // namespace

// ---- wake-up -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetWakeUpFilters(HWA_ADAPTER_HANDLE handle, u32 filters) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The register is written whole, so the given mask replaces the earlier filters instead of
    // adding to them.
    return HwaWriteMacRegister32(adapter, VESK_WUFC, filters);
}

HWA_STATUS _HwaKeltoClearWakeUpStatus(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // This is the register _HwaKeltoGetWakeUpStatus reads, so a caller that needs the wake-up
    // cause has to fetch it before clearing.
    return HwaWriteMacRegister32(adapter, VESK_WUS, VESK_WUS_CLEAR_ALL);
}

HWA_STATUS _HwaKeltoGetWakeUpStatus(HWA_ADAPTER_HANDLE handle, u32* status) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (status == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The result of the register read is passed on, so the caller should check it before using
    // *status.
    return HwaReadMacRegister32(adapter, VESK_WUS, status);
}

// ---- EEE ---------------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const EeeSetting* s = FindEeeSetting(setting);
    // Unknown settings and the read-only ones, 6 to 8, are refused before any register is touched.
    if (s == NULL || !s->writable) {
        return HWA_PARAMETER_INVALID;
    }
    // Index 0 is the control register and index 1 the setup register; the selection and the two
    // writes below rely on that order.
    u32 regs[2] = {_HwaReadMacReg(adapter, VESK_EEE_LPI_CTRL), _HwaReadMacReg(adapter, VESK_EEE_STATUS)};
    // A reference, so the edit lands in the array. The other register is later written back with
    // the value just read.
    u32& target = regs[s->reg == VESK_EEE_LPI_CTRL ? 0 : 1];
    // A value too large for its field is cut to the field's width and cannot spill into its
    // neighbours: 5 for the two-bit setting 14 is stored as 1.
    target = (target & ~FieldMask(*s)) | ((value << s->shift) & FieldMask(*s));
    // The setup register first, then the control register, both whole.
    (void)HwaWriteMacRegister32(adapter, VESK_EEE_STATUS, regs[1]);
    (void)HwaWriteMacRegister32(adapter, VESK_EEE_LPI_CTRL, regs[0]);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both registers are read before the arguments are checked, so even a refused call reads the
    // hardware; *value is then left alone.
    const u32 control = _HwaReadMacReg(adapter, VESK_EEE_LPI_CTRL);
    const u32 setup = _HwaReadMacReg(adapter, VESK_EEE_STATUS);
    const EeeSetting* s = FindEeeSetting(setting);
    if (s == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The mask and shift undo what _HwaKeltoSetEeeSetting does: with 0x0BC0003C in the setup
    // register, setting 15 gives 0x08000000 >> 26 = 2.
    const u32 reg = s->reg == VESK_EEE_LPI_CTRL ? control : setup;
    *value = (reg & FieldMask(*s)) >> s->shift;
    return HWA_SUCCESS;
}

// Setting 9 (bits 15:8 of the setup register) keeps whatever it holds: the defaults name no value for it.
HWA_STATUS _HwaKeltoSetDefaultEeeSettings(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Each default is its own read, change and write of both registers, so the fields build up.
    // All six lie in the setup register, which ends as 0x0BC0003C apart from the kept bits 15:8.
    for (const EeeDefault& d : kEeeDefaults) {
        (void)_HwaKeltoSetEeeSetting(handle, d.setting, d.value);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoIsEeeAdvertised(HWA_ADAPTER_HANDLE handle, u32* advertised) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    vesk_hw* hw = WakeHw(adapter);
    u16 data = 0;
    // The order of the tests matters: the PHY is read only once both pointers are known to be set.
    // A failed read also gives HWA_PARAMETER_INVALID, and *advertised is not written.
    if (hw == NULL || advertised == NULL ||
        vesk_read_xmdio_reg(hw, kEeeAdvertisementRegister, kEeeAdvertisementDevice, &data) != VESK_OK) {
        return HWA_PARAMETER_INVALID;
    }
    *advertised = (data & kEeeAdvertised100Or1000) != 0 ? TRUE : FALSE;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoEnableEee(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    vesk_hw* hw = WakeHw(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The later link set-ups read the flag again, so it stays as left here.
    hw->chip_data.g124.eee_off = !enable;
    // The flag has to be set before this choice, because the calls below get the same true
    // arguments whether EEE is switched on or off; only eee_off carries the caller's wish. Any MAC
    // type other than G128 and G131 takes the g127 routine.
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (mac == HWA_KELTO_MAC_G128) {
        (void)vesk_set_eee_g128(hw, true, true);
    } else if (mac == HWA_KELTO_MAC_G131) {
        (void)vesk_set_eee_g131(hw, true, true, true);
    } else {
        (void)vesk_set_eee_g127(hw, true, true);
    }
    return HWA_SUCCESS;
}

// ---- K1 and the jumbo-frame workaround of the platform-hub parts -------------------------------------------

// A failure of the shared code is a hardware failure, not a bad handle: the caller's handle was fine.
HWA_STATUS _HwaKeltoEnableK1(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "K1 %s\n", OnOff(enable));
    vesk_hw* hw = WakeHw(adapter);
    // An adapter without an interface is reported the same way as a failure of the shared code.
    // The comparison with FALSE turns any non-zero BOOLEAN into true.
    if (hw == NULL || vesk_configure_k1_g116(hw, enable != FALSE) != VESK_OK) {
        return HWA_HARDWARE_FAILURE;
    }
    return HWA_SUCCESS;
}

// Enabling prepares the receive-address entries, runs the shared code and only then sets the
// workaround bit in VESK_CTRL_EXT. Disabling runs the shared code and then clears that bit. If the
// shared code refuses, the bit keeps its state in both directions.
HWA_STATUS _HwaKeltoSetJumboFramesWorkaround(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Jumbo Frames workaround %s\n", OnOff(enable));
    vesk_hw* hw = WakeHw(adapter);
    if (hw == NULL) {
        return HWA_CONFIGURATION_FAILED;
    }
    if (enable) {
        // The entry after the last one in use takes the all-ones address; it and every entry below it
        // are marked valid.
        // That entry must lie inside the array, or the writes would land on the registers after it.
        const u32 count = HwaGetReceiveAddressCount(handle);
        // The highest count let through is VESK_RX_ADDR_ENTRIES_MAX - 1, which is also the last
        // index of savedHigh, so the loops that run up to and including count stay within it.
        if (count >= VESK_RX_ADDR_ENTRIES_MAX) {
            return HWA_CONFIGURATION_FAILED;
        }
        // What the entries held, so that a refused switch-over leaves them as they were.
        u32 savedHigh[VESK_RX_ADDR_ENTRIES_MAX];
        for (u32 i = 0; i <= count; i++) {
            savedHigh[i] = _HwaReadMacReg(adapter, RxAddrHigh(i));
        }
        // One low half is enough to save, because only the entry at index count gets a new
        // address; the entries below it only gain the valid bit.
        const u32 savedLow = _HwaReadMacReg(adapter, RxAddrLow(count));
        (void)HwaWriteMacRegister32(adapter, RxAddrLow(count), 0xFFFFFFFFu);
        (void)HwaWriteMacRegister32(adapter, RxAddrHigh(count), VESK_RX_ADDR_HIGH_ALL_BYTES);
        // Runs after the all-ones address is written, so that the new entry gets its valid bit
        // too. ORing into the value read back keeps the other bits of the lower entries. With a
        // count of 7, entries 0 to 7 are marked.
        for (u32 i = 0; i <= count; i++) {
            (void)HwaWriteMacRegister32(adapter, RxAddrHigh(i),
                                        _HwaReadMacReg(adapter, RxAddrHigh(i)) | VESK_RX_ADDR_VALID);
        }
        if (vesk_qtu_jumbo_workaround_g116(hw, true) != VESK_OK) {
            (void)HwaWriteMacRegister32(adapter, RxAddrLow(count), savedLow);
            // Writing the whole saved value also takes the valid bit away again from entries that
            // did not have it before.
            for (u32 i = 0; i <= count; i++) {
                (void)HwaWriteMacRegister32(adapter, RxAddrHigh(i), savedHigh[i]);
            }
            return HWA_CONFIGURATION_FAILED;
        }
        (void)HwaWriteMacRegister32(adapter, VESK_CTRL_EXT,
                                    _HwaReadMacReg(adapter, VESK_CTRL_EXT) | VESK_CTRL_EXT_JUMBO_WORKAROUND);
    } else {
        // On failure the workaround bit stays as it was, because it is cleared only after the
        // shared code has succeeded.
        if (vesk_qtu_jumbo_workaround_g116(hw, false) != VESK_OK) {
            return HWA_CONFIGURATION_FAILED;
        }
        (void)HwaWriteMacRegister32(adapter, VESK_CTRL_EXT,
                                    _HwaReadMacReg(adapter, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_JUMBO_WORKAROUND);
    }
    return HWA_SUCCESS;
}

// ---- manageability and thermal sensor ----------------------------------------------------------------------

BOOLEAN _HwaKeltoIsPhyResetBlocked(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // An adapter initialised without this flag answers FALSE without a register read. An invalid
    // handle gives FALSE as well, so the caller cannot tell it from a block that is not set.
    if (adapter == NULL || (adapter->InitFlags & HWA_INIT_FLAG_FAMILY_OPTION_10) == 0) {
        return FALSE;
    }
    return (_HwaReadMacReg(adapter, VESK_MNG_CTRL) & VESK_MNG_CTRL_BLOCK_PHY_RESET) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaKeltoCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (overheated == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    vesk_hw* hw = WakeHw(adapter);
    // The semaphore is held while the sensor status is read. If it cannot be taken, *overheated is
    // not written.
    if (hw == NULL || vesk_get_hw_semaphore_generic(hw) != VESK_OK) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Any of the three thresholds, enabled or not.
    *overheated =
        (_HwaReadMacReg(adapter, VESK_THERMAL_STATUS) & VESK_THERMAL_STATUS_REACHED_ANY) != 0 ? TRUE : FALSE;
    vesk_put_hw_semaphore_generic(hw);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetThermalSensorState(HWA_ADAPTER_HANDLE handle, u32* state) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Tested before the semaphore is requested, so other media get their answer even while the
    // semaphore is unavailable.
    if (HwaGetMediaType(handle) != kMediaCopper) {
        *state = kThermalNotApplicable;
        return HWA_SUCCESS;
    }
    vesk_hw* hw = WakeHw(adapter);
    if (hw == NULL || vesk_get_hw_semaphore_generic(hw) != VESK_OK) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *state = kThermalNormal;
    const u32 status = _HwaReadMacReg(adapter, VESK_THERMAL_STATUS);
    // The first match wins: with both status bits set the state is kThermalStatusBit0, and the
    // thresholds are looked at only when neither bit is set.
    if ((status & VESK_THERMAL_STATUS_BIT0) != 0) {
        *state = kThermalStatusBit0;
    } else if ((status & VESK_THERMAL_STATUS_BIT1) != 0) {
        *state = kThermalStatusBit1;
    } else {
        const u32 first = _HwaReadMacReg(adapter, VESK_THERMAL_MAX_OP);
        const u32 second = _HwaReadMacReg(adapter, VESK_THERMAL_THRESHOLD_2);
        const u32 third = _HwaReadMacReg(adapter, VESK_THERMAL_CAUTION);
        // A threshold counts only when its own enable bit and its status bit are both set.
        // _HwaKeltoCheckOverheating ignores the enable bits, so a disabled threshold that has been
        // reached makes it report TRUE while the state here stays kThermalNormal.
        const auto reached = [status](u32 threshold, u32 bit) {
            return (threshold & VESK_THERMAL_THRESHOLD_ENABLE) != 0 && (status & bit) != 0;
        };
        if (reached(third, VESK_THERMAL_STATUS_REACHED_3) || reached(second, VESK_THERMAL_STATUS_REACHED_2) ||
            reached(first, VESK_THERMAL_STATUS_REACHED_1)) {
            *state = kThermalThresholdReached;
        }
    }
    // All branches above meet here for a single release; a return added between taking the
    // semaphore and this line would leave it held.
    vesk_put_hw_semaphore_generic(hw);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaG127ReadThermalData(HWA_ADAPTER_HANDLE handle, void* data) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaG127ReadThermalData");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    vesk_hw* hw = WakeHw(adapter);
    // The sensor call comes first, ahead of the test of data, because the copy below takes its
    // result from hw->mac.thermal_readings. All three failures share one status, so a NULL buffer
    // also gives HWA_NOT_IMPLEMENTED.
    if (hw == NULL || vesk_get_thermal_sensor_data(hw) != VESK_OK || data == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    // The caller passes an untyped buffer without a length and must provide 12 bytes. The
    // assertion stops the build if the structure changes size, before the copy could overrun such
    // buffers.
    static_assert(sizeof hw->mac.thermal_readings == 12, "three sensor entries of four bytes");
    std::memcpy(data, hw->mac.thermal_readings, sizeof hw->mac.thermal_readings);
    return HWA_SUCCESS;
}

// ---- firmware ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 pointer = 0;
    u16 block = 0;
    u16 date = 0;
    u16 year = 0;
    u16 revision = 0;
    // Follows a chain through the EEPROM: the first word gives a pointer, the word after the
    // pointed-to one gives the block, and date, year and revision lie at fixed offsets in that
    // block. If the pointer is 0x0100 and word 0x0101 holds 0x0200, the offsets count from 0x0200.
    // Each read runs only if the one before it succeeded.
    HWA_STATUS status = HwaReadEeprom16(handle, VESK_NVM_FW_VERSION_PTR, &pointer);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, static_cast<u32>(pointer) + 1, &block);
    }
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, static_cast<u32>(block) + VESK_NVM_FW_VERSION_DATE, &date);
    }
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, static_cast<u32>(block) + VESK_NVM_FW_VERSION_YEAR, &year);
    }
    // Up to this point a failure leaves the caller's buffer untouched.
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_EEPROM, "Failed to read EEPROM.");
        return status;
    }
    // A failed revision read is reported, but the date read so far is still written.
    status = HwaReadEeprom16(handle, static_cast<u32>(block) + VESK_NVM_FW_VERSION_REVISION, &revision);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_EEPROM, "Failed to read EEPROM.");
    }
    (void)HwaPrintStringFormattedSafe(static_cast<char*>(version), kFirmwareVersionTextSize,
                                      "DATE:%d-%d-%d REV:%d.%d", date >> 8, date & 0xFF, year & 0xFF,
                                      revision >> 8, revision & 0xFF);
    // Words 0x0C1F, 0x0018 and 0x0105 print as "DATE:12-31-24 REV:1.5". The caller's buffer must
    // hold 30 bytes; the longest text, with every number at 255, takes 29 including the
    // terminator.
    return status;
}

HWA_STATUS _HwaKeltoGetFirmwareVersionG129(HWA_ADAPTER_HANDLE handle, void* version) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Asked first because the revision is read from flash, unlike in _HwaKeltoGetFirmwareVersion,
    // which needs only the EEPROM.
    if (HwaGetNvmProgrammingMode(handle) == kNvmModeNoFlash) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_EEPROM, "Flash not present");
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    u16 pointer = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, HWA_KELTO_NVM_FW_POINTER, &pointer);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_EEPROM, "Error reading EEPROM");
        return status;
    }
    u16 revision = 0;
    // The lower 15 bits of the pointer are a sector number and the top bit is dropped, so 0x8003
    // means sector 3. Widening to u32 before the multiplication keeps the byte address from being
    // cut to 16 bits.
    const u32 address =
        (static_cast<u32>(pointer) & 0x7FFFu) * HWA_KELTO_FLASH_SECTOR_BYTES + HWA_KELTO_FW_REVISION_OFFSET;
    status = HwaReadFlash16(handle, address, &revision);
    // A failed revision read ends the call with version untouched, since there is no date to
    // report as in _HwaKeltoGetFirmwareVersion.
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Error reading FLASH");
        return status;
    }
    (void)HwaPrintStringFormattedSafe(static_cast<char*>(version), kFirmwareVersionTextSize, "REV:%d.%d",
                                      revision >> 8, revision & 0xFF);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoLoadFirmware(HWA_ADAPTER_HANDLE handle, u8* image, u32 length) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    vesk_hw* hw = WakeHw(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The image and its length are passed on unchecked, so judging them is left to the shared
    // code, whose argument error comes back as HWA_PARAMETER_INVALID.
    switch (vesk_load_firmware(hw, image, length)) {
    case VESK_OK:
        return HWA_SUCCESS;
    case VESK_E_ARGUMENT:
        return HWA_PARAMETER_INVALID;
    case VESK_E_CONFIG:
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    // Every other error of the shared code ends here, so a new error code needs its own case if
    // callers are to tell it apart.
    default:
        return HWA_HOST_INTERFACE_COMMAND_FAILURE;
    }
}

HWA_STATUS _HwaG129GetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* firmwareStatus) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Stays in place when firmwareStatus is NULL, so that case also reaches the common log and
    // return at the end.
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    if (firmwareStatus != NULL) {
        u32 fwsm = 0;
        result = HwaReadMacRegister32(adapter, VESK_FWSM, &fwsm);
        u32* out = static_cast<u32*>(firmwareStatus);
        // The output is 0 for valid firmware and 1 otherwise, the reverse of a truth value. It is
        // written whatever the register read returned, so it means something only together with
        // HWA_SUCCESS.
        if ((fwsm & VESK_FWSM_FW_VALID) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Firmware is valid.\n");
            *out = 0;
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Firmware is corrupted!.\n");
            *out = 1;
        }
    }
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: _HwaG129GetFirmwareStatus returned %x\n", result);
    }
    return result;
}
