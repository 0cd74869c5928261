// The public device API, first half: the transmit and receive entries that work on the adapter's
// current transmit or receive queue.
#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"

namespace {

// Stands in when the caller passes a timeout of 0, so 0 cannot be used to ask for no waiting.
constexpr u32 kDefaultConfirmTimeoutMs = 500;
const char kFile[] = "device_api_queue.cpp";

// Does not check the handle itself, so an entry may call it only after _HwaIsAdapterHandleValid
// has accepted the handle. The result points into the adapter structure and is not a copy.
HWA_ADAPTER_FUNCTIONS* Ops(HWA_ADAPTER_HANDLE handle) {
    return &_HwaHandleToAdapterStructure(handle)->Functions;
}

} // namespace

// Shows the pattern the entries here share: check the handle, find the function table, test the
// table entry, then forward. The order matters, because the table is reached through the handle.
// The status of the called function goes back to the caller unchanged.
HWA_STATUS HwaTransmitData(HWA_ADAPTER_HANDLE handle, void* data, u32 size, void* options) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // A table entry may be empty, and testing it first turns a call through a null pointer into an
    // ordinary status.
    if (ops->TransmitDataOnQueue == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    // The current transmit queue is looked up at the time of each call, so the same call can reach
    // another queue once the current queue has changed.
    return ops->TransmitDataOnQueue(handle, HwaGetCurrentTxQueue(handle), data, size, options);
}

HWA_STATUS HwaTransmitDataAndConfirm(HWA_ADAPTER_HANDLE handle, void* data, u32 size, u32 timeoutMs,
                                     void* options) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    if (ops->TransmitDataOnQueueAndConfirm == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    // A timeout of 0 becomes 500 before the call, while any other value, even 1, is passed on as
    // given.
    if (timeoutMs == 0) {
        timeoutMs = kDefaultConfirmTimeoutMs;
    }
    return ops->TransmitDataOnQueueAndConfirm(handle, HwaGetCurrentTxQueue(handle), data, size, timeoutMs,
                                              options);
}

// Takes the queue from the caller instead of using the current one, which is why it needs a range
// check that its neighbours do without.
HWA_STATUS HwaTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                         u32 size, u32 timeoutMs, void* descriptor,
                                                         void* options) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A queue the adapter does not have is answered like a bad handle.
    if (queue >= HwaGetTransmitQueueCount(handle)) {
        // Queues count from 0, so with 4 transmit queues the values 0 to 3 pass and 4 ends here.
        // With a count of 0 no queue passes.
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    if (ops->TransmitDataAndDescriptorOnQueueAndConfirm == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (timeoutMs == 0) {
        timeoutMs = kDefaultConfirmTimeoutMs;
    }
    return ops->TransmitDataAndDescriptorOnQueueAndConfirm(handle, queue, data, size, timeoutMs, descriptor,
                                                           options);
}

// The two trailing pointers are handed on in the order given and are not examined here.
HWA_STATUS HwaTransmitDataAndDescriptor(HWA_ADAPTER_HANDLE handle, void* data, u32 size, void* first,
                                        void* second) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    if (ops->TransmitDataAndDescriptorOnQueue == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return ops->TransmitDataAndDescriptorOnQueue(handle, HwaGetCurrentTxQueue(handle), data, size, first,
                                                 second);
}

HWA_STATUS HwaTransmitDescriptor(HWA_ADAPTER_HANDLE handle, void* descriptor) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    if (ops->TransmitDescriptorOnQueue == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return ops->TransmitDescriptorOnQueue(handle, HwaGetCurrentTxQueue(handle), descriptor);
}

// Asks about the current transmit queue only, so the answer is not a total over the adapter's
// queues.
HWA_STATUS HwaGetTransmitResourceCount(HWA_ADAPTER_HANDLE handle, u32* count) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    if (ops->GetTransmitResourceCountOnQueue == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return ops->GetTransmitResourceCountOnQueue(handle, HwaGetCurrentTxQueue(handle), count);
}

// Uses the current receive queue, which is looked up separately from the transmit one. The buffer,
// length and status pointers go through untouched, so what they hold afterwards is decided by the
// called function.
HWA_STATUS HwaReceiveData(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length, u32* status) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    if (ops->ReceiveDataOnQueue == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return ops->ReceiveDataOnQueue(handle, HwaGetCurrentRxQueue(handle), buffer, length, status);
}

HWA_STATUS HwaReceiveDataAndDescriptor(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length, void* descriptor,
                                       u32* status) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    if (ops->ReceiveDataAndDescriptorOnQueue == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return ops->ReceiveDataAndDescriptorOnQueue(handle, HwaGetCurrentRxQueue(handle), buffer, length,
                                                descriptor, status);
}

HWA_STATUS HwaGetReceiveResourceCount(HWA_ADAPTER_HANDLE handle, u32* count) {
    // A bad handle and a missing count share one status here, so a caller that looks for
    // HWA_ADAPTER_HANDLE_INVALID, as with the other entries, will not see it from this one.
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__) || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    if (ops->GetReceiveResourceCountOnQueue == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return ops->GetReceiveResourceCountOnQueue(handle, HwaGetCurrentRxQueue(handle), count);
}
