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

// The queue held for a scope: for a sequence of commands whose steps take and let go of the queue
// themselves (a step's release parks the queue, and the next command would go to a queue nobody serves).
class HwaQuilloToolsAqHold {
  public:
    explicit HwaQuilloToolsAqHold(HWA_ADAPTER_HANDLE handle)
        : handle_(handle), held_(_HwaQuilloAcquireToolsAq(handle, TRUE) == HWA_SUCCESS) {}
    ~HwaQuilloToolsAqHold() {
        if (held_) {
            (void)_HwaQuilloReleaseToolsAq(handle_);
        }
    }
    HwaQuilloToolsAqHold(const HwaQuilloToolsAqHold&) = delete;
    HwaQuilloToolsAqHold& operator=(const HwaQuilloToolsAqHold&) = delete;

  private:
    HWA_ADAPTER_HANDLE handle_;
    bool held_;
};
