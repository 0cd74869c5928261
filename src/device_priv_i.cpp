// Dispatchers of the private operation table. Each checks its arguments, picks its entry from the
// right adapter's private table and passes the call on.
#include "device_priv_i.h"

#include "hwaprim.h"
#include "hwastatus.h"

namespace {

const char kFile[] = "device_priv_i.cpp";

// The private table of an open adapter, NULL for a handle that is not open.
HWA_PRIVATE_FUNCTIONS* TableOf(HWA_ADAPTER_HANDLE handle, u32 line) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, line)) {
        return NULL;
    }
    return _HwaHandleToAdapterStructure(handle)->PrivateFunctions;
}

// A holder reaches its parent's table. The parent must still be open: a released parent's table is gone.
HWA_PRIVATE_FUNCTIONS* TableOf(HWA_VIRTUAL_ADAPTER* holder, u32 line) {
    return holder != NULL ? TableOf(holder->Parent, line) : NULL;
}

// The entry of an open adapter's (or holder's parent's) table, passed the call; the standard refusals
// otherwise. A handle or holder that reaches no open adapter answers "invalid handle"; a missing buffer
// or out pointer answers "invalid parameter" (1), as every other entry point of the library does for a
// NULL argument. Folding both into "invalid handle" would tell a caller that passed a good handle and a
// NULL buffer to look for the fault in the wrong place; callers only ever test for success.
#define HWA_PRIV_DISPATCH(owner, entry, required, ...)                                                    \
    do {                                                                                                 \
        HWA_PRIVATE_FUNCTIONS* table_ = TableOf((owner), __LINE__);                                      \
        if (table_ == NULL) {                                                                            \
            return HWA_ADAPTER_HANDLE_INVALID;                                                                \
        }                                                                                                \
        if (!(required)) {                                                                               \
            return HWA_PARAMETER_INVALID;                                                                \
        }                                                                                                \
        if (table_->entry == NULL) {                                                                     \
            return HWA_NOT_IMPLEMENTED;                                                                      \
        }                                                                                                \
        return table_->entry(__VA_ARGS__);                                                               \
    } while (0)

} // namespace

// ---- physical-function side ---------------------------------------------------------------------------

HWA_STATUS _HwaPrivEnableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction) {
    HWA_PRIV_DISPATCH(handle, EnableQueue, true, handle, queue, direction);
}

HWA_STATUS _HwaPrivDisableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction) {
    HWA_PRIV_DISPATCH(handle, DisableQueue, true, handle, queue, direction);
}

HWA_STATUS _HwaPrivInitializeVirtualAdapter(HWA_ADAPTER_HANDLE handle, u32 vfIndex, HWA_VIRTUAL_ADAPTER** holder,
                                            u32 flags) {
    // Without an out pointer a holder could be made but never handed back: refused before anything is
    // allocated.
    if (holder == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_VIRTUAL_ADAPTER* made =
        static_cast<HWA_VIRTUAL_ADAPTER*>(HwaAllocateMemory(sizeof(HWA_VIRTUAL_ADAPTER), __FILE__, __LINE__));
    *holder = made;
    if (made == NULL) {
        // Out of memory is said as such: the handle may be perfectly good, and a caller that retries
        // later should not be told to look at it.
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    made->Parent = handle;
    made->FamilyRecord = NULL;

    // A holder that names no virtual function is not handed out: the caller would have nothing to
    // release it with.
    auto dropHolder = [&]() {
        HwaFreeMemory(made, __FILE__, __LINE__);
        *holder = NULL;
    };
    HWA_PRIVATE_FUNCTIONS* table = TableOf(handle, __LINE__);
    if (table == NULL) {
        dropHolder();
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (table->InitializeVirtualAdapter == NULL) {
        dropHolder();
        return HWA_NOT_IMPLEMENTED;
    }
    const HWA_STATUS status = table->InitializeVirtualAdapter(handle, vfIndex, holder, flags);
    if (*holder != made) {
        // The family put a holder of its own in place of the library's.
        HwaFreeMemory(made, __FILE__, __LINE__);
    } else if (status != HWA_SUCCESS) {
        dropHolder();
    }
    return status;
}

HWA_STATUS _HwaPrivReceiveMessageFromVf(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length) {
    HWA_PRIV_DISPATCH(handle, ReceiveMessageFromVf, buffer != NULL, handle, buffer, length);
}

HWA_STATUS _HwaPrivSendMessageToVf(HWA_ADAPTER_HANDLE handle, u32 vfIndex, void* buffer, u16 length) {
    HWA_PRIV_DISPATCH(handle, SendMessageToVf, buffer != NULL, handle, vfIndex, buffer, length);
}

// ---- holder based -----------------------------------------------------------------------------------------

HWA_STATUS _HwaPrivReleaseVirtualAdapter(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_PRIV_DISPATCH(holder, ReleaseVirtualAdapter, true, holder);
}

HWA_STATUS _HwaPrivVfInitializeAdminQ(HWA_VIRTUAL_ADAPTER* holder, u32 entries) {
    HWA_PRIV_DISPATCH(holder, VfInitializeAdminQ, true, holder, entries);
}

HWA_STATUS _HwaPrivVfShutdownAdminQ(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_PRIV_DISPATCH(holder, VfShutdownAdminQ, true, holder);
}

HWA_STATUS _HwaPrivReservedA(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, s32 e) {
    HWA_PRIV_DISPATCH(holder, Slot6, true, holder, a, b, c, d, e);
}

HWA_STATUS _HwaPrivReservedB(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_PRIV_DISPATCH(holder, Slot7, true, holder);
}

HWA_STATUS _HwaPrivSendMessageToPf(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u16 length) {
    HWA_PRIV_DISPATCH(holder, SendMessageToPf, buffer != NULL, holder, buffer, length);
}

HWA_STATUS _HwaPrivReceiveMessageFromPf(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u32* length) {
    HWA_PRIV_DISPATCH(holder, ReceiveMessageFromPf, buffer != NULL, holder, buffer, length);
}

HWA_STATUS _HwaPrivGetCurrentTxQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue) {
    HWA_PRIV_DISPATCH(holder, GetCurrentTxQueue, queue != NULL, holder, queue);
}

HWA_STATUS _HwaPrivGetCurrentRxQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue) {
    HWA_PRIV_DISPATCH(holder, GetCurrentRxQueue, queue != NULL, holder, queue);
}

HWA_STATUS _HwaPrivReservedC(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, void* e) {
    HWA_PRIV_DISPATCH(holder, Slot14, true, holder, a, b, c, d, e);
}

HWA_STATUS _HwaPrivReservedD(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_PRIV_DISPATCH(holder, Slot15, true, holder);
}

HWA_STATUS _HwaPrivVfEnableQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction) {
    HWA_PRIV_DISPATCH(holder, VfEnableQueue, true, holder, queue, direction);
}

HWA_STATUS _HwaPrivVfDisableQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction) {
    HWA_PRIV_DISPATCH(holder, VfDisableQueue, true, holder, queue, direction);
}

HWA_STATUS _HwaPrivVfAllocateTransmitResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value) {
    HWA_PRIV_DISPATCH(holder, VfAllocateTransmitResources, true, holder, count, value);
}

HWA_STATUS _HwaPrivVfAllocateTransmitResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                       u32 queue) {
    HWA_PRIV_DISPATCH(holder, VfAllocateTransmitResourcesPerQueue, true, holder, count, value, queue);
}

HWA_STATUS _HwaPrivVfAllocateReceiveResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value) {
    HWA_PRIV_DISPATCH(holder, VfAllocateReceiveResources, true, holder, count, value);
}

HWA_STATUS _HwaPrivVfAllocateReceiveResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                      u32 queue) {
    HWA_PRIV_DISPATCH(holder, VfAllocateReceiveResourcesPerQueue, true, holder, count, value, queue);
}

HWA_STATUS _HwaPrivVfFreeTransmitResources(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_PRIV_DISPATCH(holder, VfFreeTransmitResources, true, holder);
}

HWA_STATUS _HwaPrivVfFreeTransmitResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue) {
    HWA_PRIV_DISPATCH(holder, VfFreeTransmitResourcesPerQueue, true, holder, queue);
}

HWA_STATUS _HwaPrivVfFreeReceiveResources(HWA_VIRTUAL_ADAPTER* holder) {
    HWA_PRIV_DISPATCH(holder, VfFreeReceiveResources, true, holder);
}

HWA_STATUS _HwaPrivVfFreeReceiveResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue) {
    HWA_PRIV_DISPATCH(holder, VfFreeReceiveResourcesPerQueue, true, holder, queue);
}

// ---- the adapter's own handle --------------------------------------------------------------------------------

HWA_STATUS _HwaPrivGetValue(HWA_ADAPTER_HANDLE handle, u32* value) {
    HWA_PRIV_DISPATCH(handle, GetValue, value != NULL, value);
}

HWA_STATUS _HwaPrivPreserveFeatureConfiguration(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    HWA_PRIV_DISPATCH(handle, PreserveFeatureConfiguration, image != NULL, handle, image, words);
}

HWA_STATUS _HwaPrivWriteAquantiaPhyFlashPage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 pageOffset) {
    HWA_PRIVATE_FUNCTIONS* table = TableOf(handle, __LINE__);
    if (table == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (table->WriteAquantiaPhyFlashPage != NULL) {
        const HWA_STATUS status = table->WriteAquantiaPhyFlashPage(handle, image, length, pageOffset);
        if (status != HWA_NOT_IMPLEMENTED) {
            return status;
        }
    }
    // The driver's own writer, which the family registered when it installed the driver.
    const HWA_PHY_FLASH_PAGE_WRITER generic = _HwaHandleToAdapterStructure(handle)->PhyFlashPageWriter;
    return generic != NULL ? generic(handle, image, length, pageOffset) : HWA_NOT_IMPLEMENTED;
}

// ---- the same dispatchers under their entry numbers ----------------------------------------------------

HWA_STATUS _HwaPrivSlot6(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, s32 e) {
    return _HwaPrivReservedA(holder, a, b, c, d, e);
}

HWA_STATUS _HwaPrivSlot7(HWA_VIRTUAL_ADAPTER* holder) {
    return _HwaPrivReservedB(holder);
}

HWA_STATUS _HwaPrivSlot14(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, void* e) {
    return _HwaPrivReservedC(holder, a, b, c, d, e);
}

HWA_STATUS _HwaPrivSlot15(HWA_VIRTUAL_ADAPTER* holder) {
    return _HwaPrivReservedD(holder);
}

HWA_STATUS _HwaPrivSlot27(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    return _HwaPrivPreserveFeatureConfiguration(handle, image, words);
}
