// Firmware work of the glue's device operations with the Tools admin queue held: in Tools mode the queue's
// registers are programmed only while someone holds it, so every command (and every register access that
// may go through the firmware) is bracketed; outside Tools mode the bracket does nothing.
#pragma once
#include "hwastatus.h"
#include "quillo_access.h"

// `work(quillo_hw*)` -> HWA_STATUS, run with the queue held; the acquire's failure when it cannot be held.
template <class Work> HWA_STATUS _HwaQuilloWithToolsAq(HWA_ADAPTER_HANDLE handle, Work work) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS acquired = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    const HWA_STATUS status = work(&head->hw);
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}
