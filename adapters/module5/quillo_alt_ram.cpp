// The alternate RAM, the adaptive-NVM query and the extended NVM configuration (quillo_alt_ram.h).
#include "quillo_alt_ram.h"

#include <initializer_list>

#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_flash_layout.h"
#include "shared/quillo_aq_nvm.h"
#include "shared/quillo_devids.h"

namespace {

// Passes alternate-RAM reads and writes to the controller's firmware, closes an alternate-RAM
// configuration, and tells whether an adapter supports adaptive NVM. The four transfers share one
// path: the handle is turned into the shared code's record, one firmware command runs on it, and a
// refusal becomes the failure code for that direction. The close is a separate call that the
// writes do not make, and it can end in a global reset. The extended NVM configuration operations
// only forward to the admin-queue versions with the extended flag set.
constexpr u32 kNoSecondAddress = 0xFFFFFFFFu;
constexpr u32 kGlobalReset = 5; // HwaResetAdapterEx's reset type

// NULL when the handle has no family block. The record stays part of that block, so callers borrow
// the pointer and must not free it.
quillo_hw* HwOf(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return head != NULL ? &head->hw : NULL;
}

// One firmware command on the adapter's current admin queue: `failure` when it is refused.
template <class Command> HWA_STATUS AltRam(HWA_ADAPTER_HANDLE handle, HWA_STATUS failure, Command command) {
    quillo_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The shared code's own status is dropped here. The callers compare the result with their
    // `failure` code before logging, so an invalid handle, which returns a different code, prints
    // no error line.
    return command(hw) == QUILLO_STATUS_OK ? HWA_SUCCESS : failure;
}

} // namespace

HWA_STATUS _HwaQuilloReadAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = AltRam(handle, HWA_ALTRAM_READ_FAILED, [&](quillo_hw* hw) {
        // The command has room for two address and value pairs; one entry is wanted, so the second
        // pair is filled with 0xFFFFFFFF and NULL.
        return quillo_aq_alternate_read(hw, address, value, kNoSecondAddress, NULL);
    });
    if (status == HWA_ALTRAM_READ_FAILED) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "_HwaQuilloReadAltRam32: read failed at address: %x", address);
    }
    return status;
}

HWA_STATUS _HwaQuilloWriteAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value) {
    const HWA_STATUS status = AltRam(handle, HWA_ALTRAM_WRITE_FAILED, [&](quillo_hw* hw) {
        return quillo_aq_alternate_write(hw, address, value, kNoSecondAddress, 0);
    });
    if (status == HWA_ALTRAM_WRITE_FAILED) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "_HwaQuilloWriteAltRam32: write failed at address: %x\n",
                            address);
    }
    return status;
}

HWA_STATUS _HwaQuilloReadAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 count, u8* buffer) {
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = AltRam(handle, HWA_ALTRAM_READ_FAILED, [&](quillo_hw* hw) {
        // Address and count go on as given, without a check against the 2048 entries, so the
        // caller keeps the range inside the RAM and supplies a buffer large enough for the count.
        return quillo_aq_alternate_read_indirect(hw, address, count, buffer);
    });
    if (status == HWA_ALTRAM_READ_FAILED) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "_HwaQuilloReadAltRam: read failed at address: %x", address);
    }
    return status;
}

HWA_STATUS _HwaQuilloWriteAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 count, u8* buffer) {
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = AltRam(handle, HWA_ALTRAM_WRITE_FAILED, [&](quillo_hw* hw) {
        return quillo_aq_alternate_write_indirect(hw, address, count, buffer);
    });
    if (status == HWA_ALTRAM_WRITE_FAILED) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "_HwaQuilloWriteAltRam: write failed at address: %x\n",
                            address);
    }
    return status;
}

// The size is a constant, so no firmware is asked and the handle plays no part. A NULL `size`
// still gives success.
HWA_STATUS _HwaQuilloGetAltRamSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    (void)handle;
    if (size != NULL) {
        *size = HWA_QUILLO_ALT_RAM_ENTRIES;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloCloseAltRamConfiguration(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", "_HwaQuilloCloseAltRamConfiguration");
    quillo_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    BOOLEAN resetNeeded = FALSE;
    if (quillo_aq_alternate_write_done(hw, 0, &resetNeeded) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Can't finish AltRAM configuration.\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    // The reset's own result is discarded: success from this operation means that the firmware
    // accepted the done command, not that a requested reset worked.
    if (resetNeeded) {
        (void)HwaResetAdapterEx(handle, kGlobalReset);
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaQuilloIsAdaptiveNvmSupported(HWA_ADAPTER_HANDLE handle) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    // The second generation is accepted on its MAC type alone, without an EEPROM read.
    if ((u32)adapter->MacType == HWA_QUILLO_MAC_G2) {
        return TRUE;
    }
    if ((u32)adapter->MacType != HWA_QUILLO_MAC_G1) {
        return FALSE;
    }
    const u16 device = adapter->DeviceId;
    // The board check comes before the pointer words, so other first-generation boards answer
    // FALSE without touching the EEPROM.
    if (device != QUILLO_DEV_ID_NVM_CONFIG_A && device != QUILLO_DEV_ID_NVM_CONFIG_B &&
        device != QUILLO_DEV_ID_NVM_CONFIG_C) {
        return FALSE;
    }
    // All three words must pass, and the first that does not ends the loop. A failed read counts
    // as an absent module, so an EEPROM error also gives FALSE.
    for (u32 word : {QUILLO_SR_ANVM_PTR_B, QUILLO_SR_ANVM_PTR_A, QUILLO_SR_ANVM_PTR_C}) {
        u16 value = 0;
        if (HwaReadEeprom16(handle, word, &value) != HWA_SUCCESS || value == QUILLO_MODULE_POINTER_NONE ||
            value == QUILLO_MODULE_POINTER_NONE_4K) {
            return FALSE;
        }
    }
    return TRUE;
}

HWA_STATUS _HwaQuilloWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* data, u16 size, u16 count) {
    return _HwaQuilloWriteNvmConfigAq(handle, data, size, count, TRUE);
}

HWA_STATUS _HwaQuilloReadNvmConfigEx(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count) {
    return _HwaQuilloReadNvmConfigAq(handle, id, buffer, size, count, TRUE);
}

// Takes the base-driver route instead of the adapter's own admin-queue operation; the arguments
// pass through unchanged.
HWA_STATUS _HwaQuilloBaseDriverWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* data, u16 size, u16 count) {
    return _HwaQuilloBaseDriverWriteNvmConfigAq(handle, data, size, count, TRUE);
}

HWA_STATUS _HwaQuilloBaseDriverReadNvmConfigEx(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size,
                                               u16* count) {
    return _HwaQuilloBaseDriverReadNvmConfigAq(handle, id, buffer, size, count, TRUE);
}
