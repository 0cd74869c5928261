// Stand-in for the transition-firmware probe, which belongs with the layout transitions
// (quillo_transition.cpp): this branch links without them. The file goes when both are merged.
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_mac_addr.h"
#include "shared/quillo_aq_nvm.h"

BOOLEAN _HwaQuilloIsTransitionFwAvailable(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL || _HwaQuilloAcquireToolsAq(handle, TRUE) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not acquire Tools AQ.\n");
        return FALSE;
    }
    u8 progress = 0;
    const bool available = quillo_aq_nvm_progress(&head->hw, &progress, NULL) == QUILLO_STATUS_OK;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                        available ? "Transition FW is availavle.\n" : "Transition FW is not availavle.\n");
    (void)_HwaQuilloReleaseToolsAq(handle);
    return available ? TRUE : FALSE;
}
