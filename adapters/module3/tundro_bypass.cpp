// The bypass adapters' operations.
#include "tundro_bypass.h"

#include "hwadebug.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"

namespace {

// Status of the setters for a missing hardware record, a failed transfer or an argument out of
// range. The getters return it only for a bad event type, a failed read being
// HWA_CONFIGURATION_FAILED.
constexpr u32 kSetFailed = 1;
// Mask of a two-bit action field before shifting, not a bit count.
constexpr u32 kFieldBits = 3;
// Where the action field of each event type sits in the control register.
constexpr u32 kActionShift[HWA_TUNDRO_BYPASS_EVENT_TYPES] = {0, 4, 6, 8, 10, 12};
constexpr u32 kLogInfoByte = 1;
constexpr u32 kLogStartMask = 0xFFu;
constexpr u32 kLogNewestShift = 20;
constexpr u32 kLogNewestMask = 0xFFu;
constexpr u32 kEntryFlagsByte = 3;
constexpr u32 kEntryFlagsShift = 8 * kEntryFlagsByte;

// Replaces the bits of `mask` in the control register by `value`: 0 or 1.
HWA_STATUS SetControlField(HWA_ADAPTER_HANDLE handle, u32 mask, u32 value) {
    // The null test comes first in the condition below, so the shared code is not called without a
    // hardware record.
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || tundro_bypass_set(hw, TUNDRO_BYPASS_CTL0_CMD, mask, value) != TUNDRO_SUCCESS) {
        return kSetFailed;
    }
    return HWA_SUCCESS;
}

// The control register (command 0).
HWA_STATUS ReadControl(HWA_ADAPTER_HANDLE handle, u32* control) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || tundro_bypass_rw(hw, TUNDRO_BYPASS_CTL0_CMD, control) != TUNDRO_SUCCESS) {
        return HWA_CONFIGURATION_FAILED;
    }
    return HWA_SUCCESS;
}

void SetPin(HWA_BYPASS_PIN* pin, u32 level, u32 direction) {
    pin->Register = TUNDRO_ESDP;
    pin->LevelMask = level;
    pin->DirectionMask = direction;
}

// Prints the failure itself, so a caller only has to return. `*byte` counts only when the result
// is true.
bool ReadLogByte(tundro_hw* hw, u32 address, u8* byte) {
    if (tundro_bypass_rd_eep(hw, address, byte) == TUNDRO_SUCCESS) {
        return true;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                        "Error in _HwaTundroClearBypassLog: tundro_bypass_rd_eep() failed ");
    return false;
}

} // namespace

// Acts only on two device IDs and only for PCI function 1; otherwise the adapter is left
// unchanged. The marker is set before the MAC type is looked at, so with a MAC other than the two
// below it is 1 while the pins keep their earlier contents.
void _HwaTundroSetBypassSdpPins(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter == NULL ||
        (adapter->DeviceId != TUNDRO_DEV_ID_T102_18 && adapter->DeviceId != TUNDRO_DEV_ID_T104_3) ||
        HWA_LOCATION_FUNCTION(adapter->Location.Location) != 1) {
        return;
    }
    adapter->BypassMarker = 1;
    const u32 mac = _HwaTundroGetLibraryMacType(adapter);
    if (mac == HWA_TUNDRO_MAC_T102) {
        SetPin(&adapter->BypassPins[0], TUNDRO_ESDP_SDP6, TUNDRO_ESDP_SDP6_DIR);
        SetPin(&adapter->BypassPins[1], TUNDRO_ESDP_SDP7, TUNDRO_ESDP_SDP7_DIR);
        SetPin(&adapter->BypassPins[2], TUNDRO_ESDP_SDP0, TUNDRO_ESDP_SDP0_DIR);
    } else if (mac == HWA_TUNDRO_MAC_T104) {
        SetPin(&adapter->BypassPins[0], TUNDRO_ESDP_SDP0, TUNDRO_ESDP_SDP0_DIR);
        SetPin(&adapter->BypassPins[1], TUNDRO_ESDP_SDP1, TUNDRO_ESDP_SDP1_DIR);
        SetPin(&adapter->BypassPins[2], TUNDRO_ESDP_SDP3, TUNDRO_ESDP_SDP3_DIR);
    }
}

// Both arguments are checked before the hardware is touched, which also keeps `eventType` inside
// kActionShift. For event type 2 and action 3 the shift is 6, so mask and value are both 0xC0;
// action 4 clears the same two bits, as action 0 does.
HWA_STATUS _HwaTundroSetBypassEventAction(HWA_ADAPTER_HANDLE handle, u32 eventType, u32 action) {
    if (eventType >= HWA_TUNDRO_BYPASS_EVENT_TYPES || action > HWA_TUNDRO_BYPASS_ACTION_MAX) {
        return kSetFailed;
    }
    const u32 shift = kActionShift[eventType];
    // Action 4 is written as field value 0.
    const u32 field = action == HWA_TUNDRO_BYPASS_ACTION_MAX ? 0 : action;
    return SetControlField(handle, kFieldBits << shift, field << shift);
}

HWA_STATUS _HwaTundroSetBypassWatchdogTimeout(HWA_ADAPTER_HANDLE handle, u32 timeoutCode) {
    if (timeoutCode > HWA_TUNDRO_BYPASS_TIMEOUT_MAX) {
        return kSetFailed;
    }
    return SetControlField(handle, TUNDRO_BYPASS_WDT_TIMEOUT_MASK,
                           timeoutCode << TUNDRO_BYPASS_WDT_TIMEOUT_SHIFT);
}

HWA_STATUS _HwaTundroSetBypassWatchdogEnable(HWA_ADAPTER_HANDLE handle, u8 enable) {
    // Only the value 1 enables the watchdog; 2 or any other nonzero value clears the bit.
    return SetControlField(handle, TUNDRO_BYPASS_WDT_ENABLE, enable == 1 ? TUNDRO_BYPASS_WDT_ENABLE : 0);
}

// The register is read before `eventType` is checked, so a failed read is reported even for a bad
// type. `action` may be null and is written only on success.
HWA_STATUS _HwaTundroGetBypassEventAction(HWA_ADAPTER_HANDLE handle, u32 eventType, u32* action) {
    u32 control = 0;
    const HWA_STATUS status = ReadControl(handle, &control);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (eventType >= HWA_TUNDRO_BYPASS_EVENT_TYPES) {
        return kSetFailed;
    }
    u32 field = (control >> kActionShift[eventType]) & kFieldBits;
    // Reverses the setter's mapping of action 4 to field value 0. Event type 0 is the exception:
    // its zero field is returned as 0.
    if (field == 0 && eventType != 0) {
        field = HWA_TUNDRO_BYPASS_ACTION_MAX;
    }
    if (action != NULL) {
        *action = field;
    }
    return HWA_SUCCESS;
}

// Either output may be null. When the read fails, neither is written.
HWA_STATUS _HwaTundroGetBypassWatchdogStatus(HWA_ADAPTER_HANDLE handle, u8* enabled, u32* timeoutCode) {
    u32 control = 0;
    const HWA_STATUS status = ReadControl(handle, &control);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (enabled != NULL) {
        *enabled = (control & TUNDRO_BYPASS_WDT_ENABLE) != 0 ? 1 : 0;
    }
    if (timeoutCode != NULL) {
        *timeoutCode = (control & TUNDRO_BYPASS_WDT_TIMEOUT_MASK) >> TUNDRO_BYPASS_WDT_TIMEOUT_SHIFT;
    }
    return HWA_SUCCESS;
}

// Works in two passes: the first only reads and collects the entries, the second marks them. A
// read error or a bad index therefore returns before any log entry has been changed.
HWA_STATUS _HwaTundroClearBypassLog(HWA_ADAPTER_HANDLE handle) {
    static const char kTransferFailed[] = "Error in _HwaTundroClearBypassLog: tundro_bypass_rw() failed ";
    tundro_hw* hw = _HwaTundroHwOf(handle);
    // The query takes two transfers, first with TUNDRO_BYPASS_WE and then without it. Both store
    // into `info`, and the second one's answer is what gets decoded.
    const u32 readInfo =
        TUNDRO_BYPASS_EEPROM_CMD | TUNDRO_BYPASS_WE | kLogInfoByte << TUNDRO_BYPASS_EEPROM_ADDR_SHIFT;
    u32 info = 0;
    if (hw == NULL || tundro_bypass_rw(hw, readInfo, &info) != TUNDRO_SUCCESS ||
        tundro_bypass_rw(hw, readInfo & ~TUNDRO_BYPASS_WE, &info) != TUNDRO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, kTransferFailed);
        return HWA_CONFIGURATION_FAILED;
    }
    // Bits 7:0 give the log's start address and bits 27:20 the newest index: 0x00500010 means
    // start 0x10, index 5.
    const u32 start = info & kLogStartMask;
    u32 index = (info >> kLogNewestShift) & kLogNewestMask;
    // The controller's index field holds 8 bits, its log 44 entries: a newest index outside the log
    // would send the walk, and the writes that follow it, to bytes that are no entry's.
    if (index >= HWA_TUNDRO_BYPASS_LOG_ENTRIES) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "Error in _HwaTundroClearBypassLog: log index %u out of range ", (unsigned)index);
        return HWA_EEPROM_READ_FAILED;
    }

    // Walk back from the newest entry to the end of the log or the first invalid entry.
    u32 addresses[HWA_TUNDRO_BYPASS_LOG_WALK];
    u32 words[HWA_TUNDRO_BYPASS_LOG_WALK];
    u32 count = 0;
    // The limit keeps `count` inside both arrays and ends the walk even when no entry stops it.
    while (count < HWA_TUNDRO_BYPASS_LOG_WALK) {
        const u32 address = start + HWA_TUNDRO_BYPASS_LOG_ENTRY_BYTES * index;
        u32 word = 0;
        for (u32 b = 0; b < 4; b++) {
            u8 byte = 0;
            if (!ReadLogByte(hw, address + b, &byte)) {
                return HWA_EEPROM_READ_FAILED;
            }
            // Byte 0 is the lowest: 0x11, 0x22, 0x33, 0x44 become 0x44332211, so the entry's byte
            // 3 lands in bits 31:24.
            word |= static_cast<u32>(byte) << (8 * b);
        }
        u8 unused = 0;
        // The value is not used, but a failure to read this byte still ends the call before
        // anything is written.
        if (!ReadLogByte(hw, address + 4, &unused)) {
            return HWA_EEPROM_READ_FAILED;
        }
        if ((word & HWA_TUNDRO_BYPASS_LOG_END) != 0 || (word & HWA_TUNDRO_BYPASS_LOG_VALID) == 0) {
            // The entry that stops the walk is not collected, so it is not written back.
            break;
        }
        addresses[count] = address;
        words[count] = word;
        count++;
        // The log is a ring: from index 0 the walk continues at the last entry, 43 for a log of
        // 44.
        index = index == 0 ? HWA_TUNDRO_BYPASS_LOG_ENTRIES - 1 : index - 1;
    }

    // Oldest first: each entry's byte 3 written back with the end bit set, so that the walk of the log
    // stops before it. The entries the walk collected all have the bit clear; a clearing cut short
    // leaves the newer entries in the log and the older ones out of it.
    while (count > 0) {
        // Entries were collected newest first, so taking them from the end of the arrays gives the
        // oldest first. With nothing collected the loop is skipped and the call succeeds without a
        // write.
        count--;
        // One command carries both address and data: the address of the entry's byte 3, cut to 8
        // bits, and in the low 8 bits its new value. That value comes from the word read earlier,
        // so the byte's other bits are kept.
        const u32 command =
            TUNDRO_BYPASS_EEPROM_CMD | TUNDRO_BYPASS_WE | TUNDRO_BYPASS_EEPROM_WRITE |
            (((addresses[count] + kEntryFlagsByte) & 0xFFu) << TUNDRO_BYPASS_EEPROM_ADDR_SHIFT) |
            (((words[count] | HWA_TUNDRO_BYPASS_LOG_END) >> kEntryFlagsShift) & 0xFFu);
        u32 ignored = 0;
        if (tundro_bypass_rw(hw, command, &ignored) != TUNDRO_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, kTransferFailed);
            return HWA_CONFIGURATION_FAILED;
        }
    }
    return HWA_SUCCESS;
}
