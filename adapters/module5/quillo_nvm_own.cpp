// Flash ownership (quillo_nvm_own.h).
#include "quillo_nvm_own.h"

#include "hwastatus.h"
#include "quillo_i.h"
#include "shared/quillo_aq_cmd.h"
#include "shared/quillo_nvm.h"

namespace {

// A blank NVM has no firmware image that could hold the flash: nothing is asked for or given back.
bool BlankNvm(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloGetNvmProgrammingMode(handle) == 1;
}

} // namespace

HWA_STATUS _HwaQuilloAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (BlankNvm(handle)) {
        return HWA_SUCCESS;
    }
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    const bool toolsTaken = status == HWA_SUCCESS;
    if (toolsTaken && quillo_acquire_nvm(&head->hw, write ? QUILLO_RESOURCE_WRITE : QUILLO_RESOURCE_READ) !=
                          QUILLO_STATUS_OK) {
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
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
    if (!BlankNvm(handle)) {
        quillo_release_nvm(&head->hw);
        (void)_HwaQuilloReleaseToolsAq(handle);
    }
    return HWA_SUCCESS;
}
