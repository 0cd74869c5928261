// Flash ownership (quillo_nvm_own.h).
#include "quillo_nvm_own.h"

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "shared/quillo_aq_cmd.h"
#include "shared/quillo_nvm.h"
#include "shared/quillo_regs.h"

namespace {

// A blank NVM has no firmware image that could hold the flash: nothing is asked for or given back.
bool BlankNvm(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloGetNvmProgrammingMode(handle) == 1;
}

constexpr u32 kFlashErrors = HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS;

// What a refused release left this adapter, taken over by an acquire while the grant still runs (TRUE), or
// dropped when the firmware has taken the resource back since.
bool TakeOverOwedRelease(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_HEAD* head) {
    if (!head->access.NvmReleaseOwed) {
        return false;
    }
    head->access.NvmReleaseOwed = 0;
    if (head->access.NvmGrantHeld && _HwaQuilloNvmGrantLeftUs(handle) > 0) {
        return true;
    }
    head->access.NvmGrantHeld = 0;
    (void)_HwaQuilloReleaseToolsAq(handle);
    return false;
}

HWA_STATUS Finish(HWA_STATUS status, HWA_STATUS released) {
    if (released != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashErrors, "ERROR: Failed to release flash ownership 0x%X\n", released);
        if (status == HWA_SUCCESS) {
            return released;
        }
    }
    return status;
}

} // namespace

s64 _HwaQuilloNvmGrantLeftUs(HWA_ADAPTER_HANDLE handle) {
    constexpr s64 kTimerTurn = (s64)1 << 32;
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return 0;
    }
    const u32 now = _HwaReadMacReg(handle, QUILLO_FREE_RUNNING_TIMER);
    s64 left = (s64)head->hw.nvm.hw_semaphore_timeout - (s64)now;
    if (left >= kTimerTurn) {
        left -= kTimerTurn;
    }
    return left;
}

HWA_STATUS _HwaQuilloAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (BlankNvm(handle)) {
        return HWA_SUCCESS;
    }
    if (TakeOverOwedRelease(handle, head)) {
        return HWA_SUCCESS;
    }
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    const bool toolsTaken = status == HWA_SUCCESS;
    head->access.NvmGrantHeld = 0;
    if (toolsTaken) {
        if (quillo_acquire_nvm(&head->hw, write ? QUILLO_RESOURCE_WRITE : QUILLO_RESOURCE_READ) ==
            QUILLO_STATUS_OK) {
            head->access.NvmGrantHeld = 1;
        } else {
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
    }
    // A debug firmware lets the host work without the resource; another agent's Tools queue still stops
    // it, as every command would go to that agent's ring.
    if (status != HWA_SUCCESS && status != HWA_RESOURCE_UNAVAILABLE && head->access.DebugFirmware) {
        status = HWA_SUCCESS;
    }
    if (status != HWA_SUCCESS && toolsTaken) {
        (void)_HwaQuilloReleaseToolsAq(handle);
    }
    return status;
}

HWA_STATUS _HwaQuilloReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (BlankNvm(handle)) {
        return HWA_SUCCESS;
    }
    // The firmware answers "not permitted" alike for a refused release, a grant that ran out and a debug
    // firmware's forgiven acquire: only the first leaves the resource this adapter's.
    const bool live = head->access.NvmGrantHeld && _HwaQuilloNvmGrantLeftUs(handle) > 0;
    if (quillo_release_nvm(&head->hw) != QUILLO_STATUS_OK && live) {
        head->access.NvmReleaseOwed = 1;
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    head->access.NvmGrantHeld = 0;
    head->access.NvmReleaseOwed = 0;
    (void)_HwaQuilloReleaseToolsAq(handle);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGiveBackAfterWrite(HWA_ADAPTER_HANDLE handle, HWA_STATUS status) {
    return Finish(status, HwaReleaseFlashOwnership(handle));
}

HWA_STATUS _HwaQuilloReleaseAfterWrite(HWA_ADAPTER_HANDLE handle, HWA_STATUS status) {
    return Finish(status, _HwaQuilloReleaseFlashOwnership(handle));
}

BOOLEAN _HwaQuilloCallerHoldsWriteOwnership(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return adapter != NULL && adapter->FlashInfo.WriteOwnershipHeld && (head == NULL || !head->access.NvmReleaseOwed);
}
