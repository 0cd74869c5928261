// Transmit and receive rings of the gigabit adapter: allocation and release of rings, receive buffers and
// the transmit-buffer pool, the per-queue register blocks, ring programming at start, queue selection
// (which allocates and programs a further queue on first use) and the queue-state queries.
#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "kelto_txrx.h"
#include "shared/vesk_regs.h"

namespace {

// A descriptor count of -1 asks for the default, and the allocators treat 0 the same way. Counts
// arrive as u32 at the outer entry points, so 0xFFFFFFFF becomes this value once cast to s32.
constexpr s32 kRingDefaultRequest = -1;
constexpr u32 kTxPoolDefault = 64;
// Defaults depend on the queue: with no explicit count, transmit queue 0 gets 32 descriptors and
// each further one 8, while the receive side uses 64 and 16. An explicit count replaces these.
constexpr u32 kTxQueue0Default = 32;
constexpr u32 kTxOtherDefault = 8;
// Applies when HwaKeltoAllocateTransmitResources itself is handed 0 or -1. The callers in this
// file put in their own defaults first, so they don't reach it.
constexpr u32 kTxSingleDefault = 64;
constexpr u32 kRxQueue0Default = 64;
constexpr u32 kRxOtherDefault = 16;
constexpr u32 kHeadWritebackBytes = 4;
// Serves both as the amount added and as the mask of low bits cleared, which works because it is
// one less than a power of two.
constexpr u32 kCountRounding = 7u;

// Yields NULL both for a handle that resolves to no adapter and for an adapter without this
// interface, so callers need one test. Routines that also need the adapter structure do the two
// steps themselves.
HWA_KELTO_ADAPTER_INTERFACE* RingInterface(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
}

// Rounds up to a multiple of 8: 1 gives 8, 30 gives 32, 64 stays 64. Negative counts are not
// rejected here but by the callers' checks: -5 wraps round to 0 and meets the zero test, while -8
// becomes 0xFFFFFFF8 and exceeds kMaxDescriptors.
u32 RoundCount(s32 count) {
    return (static_cast<u32>(count) + kCountRounding) & ~kCountRounding;
}

// The most descriptors whose ring bytes fit the 32-bit ring-length register (and every size computed
// from the count). A larger request (a negative count other than -1 among them) would wrap the ring's
// size: a small ring that set-up then clears and programs as a huge one.
constexpr u32 kMaxDescriptors = (0xFFFFFFFFu / HWA_KELTO_DESCRIPTOR_BYTES) & ~kCountRounding;

// Splits a 64-bit physical address for a pair of 32-bit registers: 0x123456789 gives 1 here and
// 0x23456789 from Low.
u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}
u32 Low(u64 value) {
    return static_cast<u32>(value);
}

// Base low, base high and ring length of a queue block.
void ProgramBaseAndLength(HWA_ADAPTER_STRUCTURE* adapter, u32 block, u64 physical, u32 descriptors) {
    _HwaWriteMacReg(adapter, block + VESK_QUEUE_BASE_LOW, Low(physical));
    _HwaWriteMacReg(adapter, block + VESK_QUEUE_BASE_HIGH, High(physical));
    // The length register takes bytes, not descriptors. The product can't overflow for a count
    // that passed the kMaxDescriptors check at allocation.
    _HwaWriteMacReg(adapter, block + VESK_QUEUE_LENGTH, descriptors * HWA_KELTO_DESCRIPTOR_BYTES);
}

// Switches the receiver on when it is off; an RCTL that cannot be read is left as it is.
void EnableReceiver(HWA_ADAPTER_STRUCTURE* adapter) {
    u32 rctl = 0;
    if (HwaReadMacRegister32(adapter, VESK_RCTL, &rctl) == HWA_SUCCESS && (rctl & VESK_RCTL_ENABLE) == 0) {
        // Writes back the value just read with the enable bit added, so the other receive settings
        // survive. Set-up calls this once per queue, and after the first successful switch-on the
        // later calls write nothing.
        _HwaWriteMacReg(adapter, VESK_RCTL, rctl | VESK_RCTL_ENABLE);
    }
}

// The transmit-buffer pool, when the adapter has none yet (an existing one is kept as it is).
HWA_STATUS AllocateTransmitPool(HWA_ADAPTER_STRUCTURE* adapter, u32 buffers) {
    // A nonzero count is the sign that a pool exists. A later request for a different size
    // therefore doesn't resize it; the pool has to be freed first.
    if (adapter->TxBufferPool.Count != 0) {
        return HWA_SUCCESS;
    }
    return _HwaAllocateTransmitBuffers(adapter, buffers, _HwaKeltoQueueBufferSize(), 0);
}

// Address of descriptor number index. There is no range check, so the caller must keep index below
// the ring's DescriptorCount.
void* RingEntry(void* ring, u32 index) {
    return static_cast<u8*>(ring) + index * HWA_KELTO_DESCRIPTOR_BYTES;
}

} // namespace

// One size for both directions: the transmit pool and every receive buffer are allocated with it,
// and receive buffers are also cleared over this length.
u32 _HwaKeltoQueueBufferSize(void) {
    return _HwaQueueBufferSize(HWA_KELTO_MAX_BUFFER_SIZE);
}

// Start of a receive queue's register block, to which the VESK_QUEUE_ offsets are added. In the
// second bank the stride is multiplied by the full queue number, not by the number less
// VESK_QUEUE_BANK0_COUNT, so the bank 1 constant has to be the address that queue 0 would have in
// that layout.
u32 _HwaKeltoRxQueueBlock(u32 queue) {
    return queue < VESK_QUEUE_BANK0_COUNT ? VESK_RX_QUEUE_BANK0 + VESK_QUEUE_BANK0_STRIDE * queue
                                          : VESK_RX_QUEUE_BANK1 + VESK_QUEUE_BANK1_STRIDE * queue;
}

// Transmit counterpart of _HwaKeltoRxQueueBlock, with the same two-bank rule and the same use of
// the full queue number.
u32 _HwaKeltoTxQueueBlock(u32 queue) {
    return queue < VESK_QUEUE_BANK0_COUNT ? VESK_TX_QUEUE_BANK0 + VESK_QUEUE_BANK0_STRIDE * queue
                                          : VESK_TX_QUEUE_BANK1 + VESK_QUEUE_BANK1_STRIDE * queue;
}

// ---- allocation and release
// --------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoAllocateTxResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The signed view is what lets 0xFFFFFFFF be recognised as -1.
    const s32 request = static_cast<s32>(count);
    u32 poolSize = kTxPoolDefault;
    u32 firstCount = kTxQueue0Default;
    u32 otherCount = kTxOtherDefault;
    if (request != kRingDefaultRequest && request != 0) {
        // An explicit count sizes the pool and every ring alike: 256 asks for 256 pool buffers and
        // 256 descriptors on each queue. With 0 or -1 the pool gets 64 buffers, queue 0 gets 32
        // descriptors and the others 8.
        poolSize = firstCount = otherCount = count;
    }
    HWA_STATUS status = AllocateTransmitPool(adapter, poolSize);
    // A pool smaller than asked for is still usable, so the rings are allocated all the same. Any
    // other failure stops here, before a ring exists.
    if (status != HWA_SUCCESS && status != HWA_ALLOCATED_LESS_THAN_REQUESTED) {
        return status;
    }
    // Without queue records there is nothing to attach a ring to. The pool's status is returned as
    // it is, so the caller may see HWA_ALLOCATED_LESS_THAN_REQUESTED.
    if (iface->TxQueues == NULL) {
        return status;
    }
    // The first queue that cannot have its ring ends the allocation with its status: taking the last
    // queue's status would report success over an earlier queue left without a ring.
    for (u32 q = 0; q < iface->TxQueueCount; q++) {
        status = HwaKeltoAllocateTransmitResources(
            adapter, static_cast<s32>(q == 0 ? firstCount : otherCount), reserved, &iface->TxQueues[q]);
        if (status != HWA_SUCCESS) {
            // Rings given to earlier queues, and the pool, stay allocated on this exit;
            // _HwaKeltoFreeTxResources releases them.
            return status;
        }
    }
    return status;
}

// Gives one transmit record its ring, its buffer-index array and, on G124-class adapters, its head
// write-back word. Parts that exist are kept, and a failure in any step releases the whole record.
// Memory is all this provides: the device learns of the ring in
// _HwaKeltoSetupTransmitStructuresPerQueue.
HWA_STATUS HwaKeltoAllocateTransmitResources(HWA_ADAPTER_STRUCTURE* adapter, s32 count, u64 reserved,
                                             HWA_KELTO_TX_CONTROL* record) {
    (void)reserved;
    if (count == kRingDefaultRequest || count == 0) {
        count = static_cast<s32>(kTxSingleDefault);
    }
    HWA_STATUS status = HWA_SUCCESS;
    // With a ring already present the count is ignored and DescriptorCount keeps describing that
    // ring. Changing the size means freeing the queue first.
    if (record->Ring == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "HwaKeltoAllocateTransmitResources: AllocationAmount is %d",
                            count);
        record->DescriptorCount = RoundCount(count);
        // Reached by counts from -7 to -2, which wrap to zero in RoundCount; 0 and -1 were
        // replaced by the default above.
        if (record->DescriptorCount == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX descriptor count is zero - skipping allocation.\n");
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else if (record->DescriptorCount > kMaxDescriptors) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX descriptor count too large - skipping allocation.\n");
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            // A new ring starts at its first descriptor: a position left from an earlier, larger ring
            // would index past this one.
            record->NextToUse = 0;
            record->Ring = HwaAllocateDeviceDmaMemory(
                adapter, record->DescriptorCount * HWA_KELTO_DESCRIPTOR_BYTES, HWA_KELTO_RING_ALIGNMENT,
                &record->RingPhysical, __FILE__, __LINE__);
            if (record->Ring == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                                    High(record->RingPhysical), Low(record->RingPhysical));
                // One slot per descriptor, holding the index of the pool buffer that descriptor
                // uses. The zeros written below are a starting fill only: ring set-up replaces
                // them with HWA_TX_BUFFER_NONE.
                record->BufferIndex = static_cast<u32*>(
                    HwaAllocateMemory(record->DescriptorCount * sizeof(u32), __FILE__, __LINE__));
                if (record->BufferIndex == NULL) {
                    status = HWA_RESOURCE_ALLOCATION_FAILED;
                } else {
                    std::memset(record->BufferIndex, 0, record->DescriptorCount * sizeof(u32));
                }
            }
        }
    }
    // Tested apart from the ring, so a record that already had its ring but no write-back word
    // gets one here. The capability check keeps other adapters from spending DMA memory on it.
    if (status == HWA_SUCCESS && record->HeadWriteback == NULL &&
        _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
        record->HeadWriteback =
            HwaAllocateDeviceDmaMemory(adapter, kHeadWritebackBytes, HWA_KELTO_HEAD_WRITEBACK_ALIGNMENT,
                                       &record->HeadWritebackPhysical, __FILE__, __LINE__);
        if (record->HeadWriteback == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX head writeback at physical addr: 0x%08X'%08X\n",
                                High(record->HeadWritebackPhysical), Low(record->HeadWritebackPhysical));
        }
    }
    // Every failure above uses this one status, so a single exit undoes them all. The release
    // copes with a half-filled record because it tests each pointer. It also takes away a ring
    // that existed before the call if the write-back word can't be had.
    if (status == HWA_RESOURCE_ALLOCATION_FAILED) {
        (void)_HwaKeltoFreeTransmitQueue(adapter, record);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoAllocateRxResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // An adapter without receive records has nothing to allocate, and this counts as success.
    if (iface->RxQueues == NULL) {
        return HWA_SUCCESS;
    }
    // Only queue 0 is provided for here. Further receive queues get their memory when
    // _HwaKeltoSetCurrentRxQueue first selects them, unlike the transmit side, where the matching
    // routine walks all queues.
    return _HwaKeltoAllocateReceiveResources(adapter, static_cast<s32>(count), reserved, 0);
}

// Gives one receive queue its descriptor ring, a same-sized copy area in ordinary memory, and one
// DMA buffer per descriptor with its physical address. Ring and buffers are checked separately, so
// whichever exists is kept. On failure everything the queue holds is released and the caller sees
// one status.
HWA_STATUS _HwaKeltoAllocateReceiveResources(HWA_ADAPTER_STRUCTURE* adapter, s32 count, u64 reserved,
                                             u32 queue) {
    (void)reserved;
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    // The queue number indexes the record array directly below, so it has to be checked before the
    // record's address is formed.
    if (iface == NULL || iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_KELTO_RX_CONTROL* record = &iface->RxQueues[queue];
    if (count == kRingDefaultRequest || count == 0) {
        count = static_cast<s32>(queue == 0 ? kRxQueue0Default : kRxOtherDefault);
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (record->Ring == NULL) {
        // Rounding comes before the size checks, so they judge the count that is really allocated.
        // For a request of 20 the ring, the copy and both buffer arrays are all sized for 24.
        record->DescriptorCount = RoundCount(count);
        if (record->DescriptorCount == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX descriptor count is zero - skipping allocation.\n");
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else if (record->DescriptorCount > kMaxDescriptors) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX descriptor count too large - skipping allocation.\n");
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            const u32 bytes = record->DescriptorCount * HWA_KELTO_DESCRIPTOR_BYTES;
            // A new ring starts at its first descriptor (see the transmit side).
            record->NextToClean = 0;
            record->ReadyCount = 0;
            record->Ring = HwaAllocateDeviceDmaMemory(adapter, bytes, HWA_KELTO_RING_ALIGNMENT,
                                                      &record->RingPhysical, __FILE__, __LINE__);
            if (record->Ring == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                                    High(record->RingPhysical), Low(record->RingPhysical));
                record->DescriptorCopy = HwaAllocateMemory(bytes, __FILE__, __LINE__);
                if (record->DescriptorCopy == NULL) {
                    status = HWA_RESOURCE_ALLOCATION_FAILED;
                } else {
                    std::memset(record->DescriptorCopy, 0, bytes);
                }
            }
        }
    }
    if (status == HWA_SUCCESS && record->Buffer == NULL) {
        // Taken from the record rather than from the argument, because a ring that was kept may
        // have a different size from this request.
        const u32 n = record->DescriptorCount;
        record->BufferPhysical = static_cast<u64*>(HwaAllocateMemory(n * sizeof(u64), __FILE__, __LINE__));
        record->Buffer = static_cast<void**>(HwaAllocateMemory(n * sizeof(void*), __FILE__, __LINE__));
        // Both arrays are requested before either is tested. If just one was obtained, the release
        // routine frees it, as it checks each pointer by itself.
        if (record->BufferPhysical == NULL || record->Buffer == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            std::memset(record->BufferPhysical, 0, n * sizeof(u64));
            // The pointers must be zero before BufferCount is set. The release routine walks
            // BufferCount entries and frees each non-NULL one, so uncleared memory would be taken
            // for buffers.
            std::memset(static_cast<void*>(record->Buffer), 0, n * sizeof(void*));
            record->BufferCount = n;
            if (record->BufferCount == 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX buffers count is zero - skipping allocation.\n");
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            }
            const u32 size = _HwaKeltoQueueBufferSize();
            // Stops at the first buffer that can't be had. If number 10 of 64 fails, entries 0 to
            // 9 are filled and the rest are still NULL, which is what the release routine needs to
            // free exactly those ten.
            for (u32 i = 0; status == HWA_SUCCESS && i < record->BufferCount; i++) {
                record->Buffer[i] =
                    HwaAllocateDeviceDmaMemory(adapter, size, HWA_KELTO_RX_BUFFER_ALIGNMENT,
                                               &record->BufferPhysical[i], __FILE__, __LINE__);
                if (record->Buffer[i] == NULL) {
                    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                                        "_HwaKeltoAllocateReceiveResources: Rx Buffer Alloc Failed\n");
                    status = HWA_RESOURCE_ALLOCATION_FAILED;
                } else {
                    (void)HwaKMemset(record->Buffer[i], 0, size);
                }
            }
        }
    }
    if (status == HWA_RESOURCE_ALLOCATION_FAILED) {
        (void)_HwaKeltoFreeReceiveResourcesPerQueue(adapter, queue);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    return HWA_SUCCESS;
}

// Releases whatever the record holds and sets each pointer to NULL, so it may run on a partly
// built record or twice in a row. The NULL ring also makes set-up skip the queue and a later
// allocation start afresh. No register is written here, so the device must have stopped using the
// ring beforehand.
HWA_STATUS _HwaKeltoFreeTransmitQueue(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_TX_CONTROL* record) {
    if (record->Ring != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing TX descriptors.\n");
        HwaFreeDeviceDmaMemory(adapter, record->Ring, __FILE__, __LINE__);
        record->Ring = NULL;
        record->RingPhysical = 0;
    }
    if (record->HeadWriteback != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing TX Head write-back memory.\n");
        HwaFreeDeviceDmaMemory(adapter, record->HeadWriteback, __FILE__, __LINE__);
        record->HeadWriteback = NULL;
        record->HeadWritebackPhysical = 0;
    }
    if (record->BufferIndex != NULL) {
        HwaFreeMemory(record->BufferIndex, __FILE__, __LINE__);
        record->BufferIndex = NULL;
    }
    return HWA_SUCCESS;
}

// Frees the memory of every transmit queue and then the pool shared by them. The returned status
// is that of the pool's release, since the per-queue release reports nothing but success.
HWA_STATUS _HwaKeltoFreeTxResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->TxQueues != NULL) {
        for (u32 q = 0; q < iface->TxQueueCount; q++) {
            (void)_HwaKeltoFreeTransmitQueue(adapter, &iface->TxQueues[q]);
        }
    }
    return _HwaFreeTransmitBuffers(adapter);
}

// Receive counterpart of _HwaKeltoFreeTransmitQueue, addressed by queue number. It is also the
// clean-up path of a failed allocation, so each part is tested before it is freed and cleared
// afterwards. The device must no longer be filling these buffers, as no register is touched.
HWA_STATUS _HwaKeltoFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxQueues == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (queue >= iface->RxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_KELTO_RX_CONTROL* record = &iface->RxQueues[queue];
    if (record->Ring != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing RX descriptors.\n");
        HwaFreeDeviceDmaMemory(adapter, record->Ring, __FILE__, __LINE__);
        record->Ring = NULL;
        record->RingPhysical = 0;
    }
    if (record->Buffer != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing RX buffers.\n");
        // The buffers have to go before the array that holds their addresses. NULL entries are
        // those a failed allocation didn't reach.
        for (u32 i = 0; i < record->BufferCount; i++) {
            if (record->Buffer[i] != NULL) {
                HwaFreeDeviceDmaMemory(adapter, record->Buffer[i], __FILE__, __LINE__);
                record->Buffer[i] = NULL;
                if (record->BufferPhysical != NULL) {
                    record->BufferPhysical[i] = 0;
                }
            }
        }
        HwaFreeMemory(static_cast<void*>(record->Buffer), __FILE__, __LINE__);
        record->Buffer = NULL;
    }
    if (record->BufferPhysical != NULL) {
        HwaFreeMemory(record->BufferPhysical, __FILE__, __LINE__);
        record->BufferPhysical = NULL;
    }
    if (record->DescriptorCopy != NULL) {
        HwaFreeMemory(record->DescriptorCopy, __FILE__, __LINE__);
        record->DescriptorCopy = NULL;
    }
    // The count must not outlive the arrays. A later allocation may obtain Buffer but not
    // BufferPhysical and then come here before the array has been cleared; a stale count would
    // make the loop above free uninitialised pointers.
    record->BufferCount = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoFreeRxResources(HWA_ADAPTER_HANDLE handle) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    if (iface == NULL || iface->RxQueues == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // This starting value is what the caller gets when the queue count is zero. Otherwise the
    // result is the status of the last queue released.
    HWA_STATUS status = HWA_ADAPTER_HANDLE_INVALID;
    for (u32 q = 0; q < iface->RxQueueCount; q++) {
        status = _HwaKeltoFreeReceiveResourcesPerQueue(handle, q);
    }
    return status;
}

// ---- ring programming
// --------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetupTransmitAndReceiveStructures(HWA_ADAPTER_STRUCTURE* adapter) {
    (void)_HwaKeltoSetupReceiveStructures(adapter);
    (void)_HwaKeltoSetupTransmitStructures(adapter);
    return HWA_SUCCESS;
}

// Programs each receive queue in turn and returns how many were visited. Queues without a ring are
// included in that number although the per-queue routine leaves them alone.
u32 _HwaKeltoSetupReceiveStructures(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || iface->RxQueues == NULL) {
        return 0;
    }
    for (u32 q = 0; q < iface->RxQueueCount; q++) {
        _HwaKeltoSetupReceiveStructuresPerQueue(adapter, &iface->RxQueues[q], q);
    }
    return iface->RxQueueCount;
}

// Does for transmit what _HwaKeltoSetupReceiveStructures does for receive, with the same meaning
// of the returned number.
u32 _HwaKeltoSetupTransmitStructures(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || iface->TxQueues == NULL) {
        return 0;
    }
    for (u32 q = 0; q < iface->TxQueueCount; q++) {
        _HwaKeltoSetupTransmitStructuresPerQueue(adapter, &iface->TxQueues[q], q);
    }
    return iface->TxQueueCount;
}

// Puts one transmit ring into its empty starting state: the descriptors and the driver's own
// bookkeeping are cleared first, then the registers are pointed at the ring. Both sides have to
// restart together, or the driver's next position would no longer match the device's. Enabling the
// queue is left to _HwaKeltoSetCurrentTxQueue.
void _HwaKeltoSetupTransmitStructuresPerQueue(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_TX_CONTROL* record,
                                              u32 queue) {
    // A queue without a ring is normal: it is programmed when it is first selected and given one.
    if (record->Ring == NULL) {
        return;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    (void)HwaKMemset(record->Ring, 0, static_cast<u64>(record->DescriptorCount) * HWA_KELTO_DESCRIPTOR_BYTES);
    record->NextToUse = 0;
    // Nothing is queued yet, so the whole ring is free, for example 32 of 32.
    record->FreeCount = record->DescriptorCount;
    for (u32 i = 0; record->BufferIndex != NULL && i < record->DescriptorCount; i++) {
        record->BufferIndex[i] = HWA_TX_BUFFER_NONE;
    }
    record->Reserved = 0;

    const u32 block = _HwaKeltoTxQueueBlock(queue);
    ProgramBaseAndLength(adapter, block, record->RingPhysical, record->DescriptorCount);
    // G101 takes base and length from the common block but has its head and tail registers
    // elsewhere. The chosen offsets are stored in the record, so code that later moves the tail
    // need not repeat this test.
    if (mac == HWA_KELTO_MAC_G101) {
        record->HeadRegister = VESK_TX_HEAD_G101;
        record->TailRegister = VESK_TX_TAIL_G101;
    } else {
        record->HeadRegister = block + VESK_QUEUE_HEAD;
        record->TailRegister = block + VESK_QUEUE_TAIL;
    }
    // Equal head and tail mean an empty transmit ring, in step with NextToUse at 0.
    _HwaWriteMacReg(adapter, record->HeadRegister, 0);
    _HwaWriteMacReg(adapter, record->TailRegister, 0);

    // Needs all three: a device class that has the feature, an adapter set to track completion
    // this way, and the memory. The memory is allocated on capability alone, so it can exist while
    // the feature stays off.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS) &&
        adapter->TxResourceMethod == HWA_KELTO_RESOURCE_HEAD_WRITEBACK && record->HeadWriteback != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Turning on head write-back feature.\n");
        // The enable bit shares the register with the low address bits. This relies on the
        // alignment requested at allocation leaving that bit clear in the address.
        const u32 low = Low(record->HeadWritebackPhysical) | VESK_QUEUE_TDWBAL_ENABLE;
        const u32 high = High(record->HeadWritebackPhysical);
        _HwaWriteMacReg(adapter, block + VESK_QUEUE_TDWBAL, low);
        _HwaWriteMacReg(adapter, block + VESK_QUEUE_TDWBAH, high);
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Wrote 0x%X to TDWBAL\n", low);
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Wrote 0x%X to TDWBAH\n", high);
        (void)HwaKMemset(record->HeadWriteback, 0, kHeadWritebackBytes);
    }
}

// Fills one receive ring with its buffer addresses, then programs the queue in the order its
// device class calls for. The branches differ in when the queue is enabled relative to the base
// and length writes, so they can't simply be merged. Used both at start and when a further queue
// is first selected.
void _HwaKeltoSetupReceiveStructuresPerQueue(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_RX_CONTROL* record,
                                             u32 queue) {
    // At start this skips the receive queues that have not been selected yet, as just queue 0 is
    // allocated up front.
    if (record->Ring == NULL) {
        return;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const bool isVirtual = adapter->IsVirtual != FALSE;
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "_HwaKeltoSetupReceiveStructuresPerQueue: Queue Number is %d\n", queue);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "_HwaKeltoSetupReceiveStructuresPerQueue: RxControl is %p\n",
                        static_cast<void*>(record));
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "_HwaKeltoSetupReceiveStructuresPerQueue: Desc Type is %d\n", record->DescriptorType);

    const u32 block = _HwaKeltoRxQueueBlock(queue);
    record->TailRegister = block + VESK_QUEUE_TAIL;
    record->HeadRegister = block + VESK_QUEUE_HEAD;
    record->ReadyCount = 0;

    // Advanced descriptors need both a capable device and descriptor type 1 in this queue's
    // record. The second 64-bit word then carries the buffer address too; in the other format it
    // is zero.
    const bool advanced = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS) && record->DescriptorType == 1;
    u8* copies = static_cast<u8*>(record->DescriptorCopy);
    // Each descriptor is rewritten, pairing entry i with buffer i again, so a repeated set-up
    // carries over nothing from earlier reception. The copy area is cleared alongside to match.
    for (u32 i = 0; i < record->DescriptorCount; i++) {
        const u64 buffer = record->BufferPhysical != NULL ? record->BufferPhysical[i] : 0;
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Setup: setting desc %d buffer address to 0x%08x'%08x\n",
                            i, High(buffer), Low(buffer));
        u64 local[2] = {buffer, advanced ? buffer : 0};
        (void)_HwaStoreDescriptor(RingEntry(record->Ring, i), local, 0, FALSE);
        if (copies != NULL) {
            std::memset(copies + i * HWA_KELTO_DESCRIPTOR_BYTES, 0, HWA_KELTO_DESCRIPTOR_BYTES);
        }
    }

    // Index of the last descriptor, 63 for a ring of 64, written to the tail below. The
    // subtraction can't wrap because allocation refuses a count of zero.
    const u32 last = record->DescriptorCount - 1;
    // The first matching class decides, so a device that belongs to several classes takes the
    // earliest branch. Keep the tests in this order when adding one.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        // Here the ring's address and length go in before the queue is enabled, and head and tail
        // are written last, once queue and receiver are on. This branch makes no exception for
        // virtual adapters.
        ProgramBaseAndLength(adapter, block, record->RingPhysical, record->DescriptorCount);
        if (!HwaIsQueueEnabled(adapter, queue, FALSE)) {
            (void)_HwaModifyMacReg(adapter, block + VESK_QUEUE_DESC_CTRL, 0, VESK_QUEUE_DESC_CTRL_ENABLE);
        }
        (void)_HwaKeltoConfigureReceiveQueue(adapter, queue);
        EnableReceiver(adapter);
        _HwaWriteMacReg(adapter, record->HeadRegister, 0);
        _HwaWriteMacReg(adapter, record->TailRegister, last);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        // A virtual adapter leaves the receiver, the queue's enable bit and the tail alone, while
        // base, length and head are still programmed. With the tail not moved here, no descriptors
        // are handed to the device by this routine.
        if (!isVirtual) {
            EnableReceiver(adapter);
            if (!HwaIsQueueEnabled(adapter, queue, FALSE)) {
                (void)_HwaModifyMacReg(adapter, block + VESK_QUEUE_DESC_CTRL, 0, VESK_QUEUE_DESC_CTRL_ENABLE);
            }
        }
        (void)_HwaKeltoConfigureReceiveQueue(adapter, queue);
        ProgramBaseAndLength(adapter, block, record->RingPhysical, record->DescriptorCount);
        _HwaWriteMacReg(adapter, record->HeadRegister, 0);
        if (!isVirtual) {
            _HwaWriteMacReg(adapter, record->TailRegister, last);
        }
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS)) {
        // Sets or clears the extended-descriptor bit to match the type in use: the third argument
        // of the modify call holds the bits to clear, the fourth those to set. The type comes from
        // the current queue and not from the record passed in, which is why queue selection stores
        // the new queue before calling here.
        const bool extended = HwaGetRxDescriptorType(adapter) == 1;
        (void)_HwaModifyMacReg(adapter, VESK_RFCTL, extended ? 0 : VESK_RFCTL_EXTENDED_DESC,
                               extended ? VESK_RFCTL_EXTENDED_DESC : 0);
        (void)_HwaModifyMacReg(adapter, VESK_RCTL, VESK_RCTL_DTYP_MASK, 0);
        (void)_HwaKeltoConfigureReceiveQueue(adapter, queue);
        ProgramBaseAndLength(adapter, block, record->RingPhysical, record->DescriptorCount);
        _HwaWriteMacReg(adapter, record->HeadRegister, 0);
        if (!isVirtual) {
            _HwaWriteMacReg(adapter, record->TailRegister, last);
        }
    } else {
        // Remaining devices need no queue enable or descriptor-type setting here: address, length
        // and head, then the tail unless the adapter is virtual.
        ProgramBaseAndLength(adapter, block, record->RingPhysical, record->DescriptorCount);
        _HwaWriteMacReg(adapter, record->HeadRegister, 0);
        if (!isVirtual) {
            _HwaWriteMacReg(adapter, record->TailRegister, last);
        }
        // G101 has a second receive ring that this code doesn't use. Zeroing its base, length,
        // head and tail leaves no old address behind in those registers.
        if (mac == HWA_KELTO_MAC_G101) {
            for (const u32 offset : {VESK_QUEUE_BASE_LOW, VESK_QUEUE_BASE_HIGH, VESK_QUEUE_LENGTH,
                                     VESK_QUEUE_HEAD, VESK_QUEUE_TAIL}) {
                _HwaWriteMacReg(adapter, VESK_RX_RING1_G101 + offset, 0);
            }
        }
    }
    record->NextToClean = 0;
}

// Returns the pool to its initial state and then detaches every descriptor from its buffer. The
// two belong together: an index left behind would name a buffer that the pool may hand out again.
// Ring contents, NextToUse and FreeCount are not changed.
HWA_STATUS _HwaKeltoResetTransmitBufferIndexes(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || iface->TxQueues == NULL) {
        return HWA_SUCCESS;
    }
    (void)_HwaResetTransmitBuffers(adapter);
    const u32 queues = HwaGetTransmitQueueCount(adapter);
    // Bounded by both counts, because the reported number of queues comes from another routine
    // while the record array has TxQueueCount entries.
    for (u32 q = 0; q < queues && q < iface->TxQueueCount; q++) {
        HWA_KELTO_TX_CONTROL& record = iface->TxQueues[q];
        for (u32 i = 0; record.BufferIndex != NULL && i < record.DescriptorCount; i++) {
            record.BufferIndex[i] = HWA_TX_BUFFER_NONE;
        }
    }
    return HWA_SUCCESS;
}

// ---- queue selection and queries
// ---------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (queue >= iface->TxQueueCount || iface->TxQueues == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Kept so that a failed allocation can put the selection back.
    const u32 previous = _HwaKeltoLoadQueue(&iface->CurrentTxQueue);
    _HwaKeltoStoreQueue(&iface->CurrentTxQueue, queue);
    HWA_STATUS status = HWA_SUCCESS;
    // An adapter with a single transmit queue gets no ring from this path. On the others the first
    // selection allocates and programs the queue, and later ones go straight to the enable step.
    if (iface->TxQueueCount > 1 && iface->TxQueues[queue].Ring == NULL) {
        // The pool when missing and this queue with its default count. Only the selected queue is given
        // a ring: one allocated here but programmed nowhere would be taken as ready when it is selected
        // later, with the device's registers pointing elsewhere.
        status = AllocateTransmitPool(adapter, kTxPoolDefault);
        if (status == HWA_SUCCESS || status == HWA_ALLOCATED_LESS_THAN_REQUESTED) {
            status = HwaKeltoAllocateTransmitResources(
                adapter, static_cast<s32>(queue == 0 ? kTxQueue0Default : kTxOtherDefault), 0,
                &iface->TxQueues[queue]);
        }
        if (status != HWA_SUCCESS) {
            // The selection fails as a whole: the current queue stays what it was, and a queue without a
            // ring is not enabled.
            _HwaKeltoStoreQueue(&iface->CurrentTxQueue, previous);
            return status;
        }
        // Must follow the allocation and precede the enable below, so that the queue is switched
        // on with its base and length already set.
        _HwaKeltoSetupTransmitStructuresPerQueue(adapter, &iface->TxQueues[queue], queue);
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // Runs on every selection, also for a queue that had its ring already. G124-class devices have
    // an enable bit in each queue's own block, G109-class ones in a per-queue TARC register, and
    // for other devices nothing is written.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        (void)_HwaModifyMacReg(adapter, _HwaKeltoTxQueueBlock(queue) + VESK_QUEUE_DESC_CTRL, 0,
                               VESK_QUEUE_DESC_CTRL_ENABLE);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS)) {
        const u32 reg = VESK_TARC0 + VESK_QUEUE_BANK0_STRIDE * queue;
        // G117 needs a mode field set along with the enable bit. The old field value is cleared in
        // the same call, so the new one isn't merged with leftover bits.
        if (mac == HWA_KELTO_MAC_G117) {
            (void)_HwaModifyMacReg(adapter, reg, VESK_TARC_G117_MODE_MASK,
                                   VESK_TARC_QUEUE_ENABLE | VESK_TARC_G117_MODE);
        } else {
            (void)_HwaModifyMacReg(adapter, reg, 0, VESK_TARC_QUEUE_ENABLE);
        }
    }
    return status;
}

// Makes a receive queue current and, on its first selection, allocates and programs it with the
// default count: 16 descriptors, or 64 for queue 0. Selecting a queue that already has a ring
// writes no register, so one switched off by _HwaKeltoDisableRxQueue stays off.
HWA_STATUS _HwaKeltoSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (queue >= iface->RxQueueCount || iface->RxQueues == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Current before the set-up: the ring's programming reads the current queue's descriptor type.
    const u32 previous = _HwaKeltoLoadQueue(&iface->CurrentRxQueue);
    _HwaKeltoStoreQueue(&iface->CurrentRxQueue, queue);
    if (iface->RxQueueCount > 1 && iface->RxQueues[queue].Ring == NULL) {
        const HWA_STATUS status = _HwaKeltoAllocateReceiveResources(adapter, kRingDefaultRequest, 0, queue);
        if (status != HWA_SUCCESS) {
            // The selection fails as a whole: the current queue stays what it was.
            _HwaKeltoStoreQueue(&iface->CurrentRxQueue, previous);
            return status;
        }
        _HwaKeltoSetupReceiveStructuresPerQueue(adapter, &iface->RxQueues[queue], queue);
    }
    return HWA_SUCCESS;
}

// An invalid handle also gives 0, which can't be told apart from queue 0 being current. Callers
// that need to know must check the handle by other means.
u32 _HwaKeltoGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    return iface != NULL ? _HwaKeltoLoadQueue(&iface->CurrentTxQueue) : 0;
}

u32 _HwaKeltoGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    return iface != NULL ? _HwaKeltoLoadQueue(&iface->CurrentRxQueue) : 0;
}

// Returns 0 for an invalid handle, so a loop over the queues then simply does nothing.
u32 _HwaKeltoGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    return iface != NULL ? iface->TxQueueCount : 0;
}

u32 _HwaKeltoGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    return iface != NULL ? iface->RxQueueCount : 0;
}

// Copies the current transmit queue's record into the caller's memory, which must have room for a
// whole HWA_KELTO_TX_CONTROL; the untyped pointer allows no check. The copy is a snapshot: its
// counters don't follow the queue, while its ring pointers still refer to the adapter's live
// memory.
HWA_STATUS _HwaKeltoGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* record) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 current = _HwaKeltoLoadQueue(&iface->CurrentTxQueue);
    // The stored queue number is checked again before it is used as an index.
    if (record == NULL || iface->TxQueues == NULL || current >= iface->TxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(record, &iface->TxQueues[current], sizeof(HWA_KELTO_TX_CONTROL));
    return HWA_SUCCESS;
}

// Receive version of the snapshot: the caller's memory must hold a HWA_KELTO_RX_CONTROL, and the
// pointers copied remain the adapter's to free.
HWA_STATUS _HwaKeltoGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* record) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 current = _HwaKeltoLoadQueue(&iface->CurrentRxQueue);
    if (record == NULL || iface->RxQueues == NULL || current >= iface->RxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(record, &iface->RxQueues[current], sizeof(HWA_KELTO_RX_CONTROL));
    return HWA_SUCCESS;
}

// Takes the same kind of snapshot for a queue given by number, leaving the current selection as it
// is.
HWA_STATUS _HwaKeltoGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* record) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record == NULL || iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(record, &iface->TxQueues[queue], sizeof(HWA_KELTO_TX_CONTROL));
    return HWA_SUCCESS;
}

// As the transmit version above, for a receive queue given by number. A queue not yet selected can
// be read too; its Ring is then NULL.
HWA_STATUS _HwaKeltoGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* record) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record == NULL || iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(record, &iface->RxQueues[queue], sizeof(HWA_KELTO_RX_CONTROL));
    return HWA_SUCCESS;
}

// The size reported is the current queue's number of descriptors, not bytes: 32 for queue 0 after
// a default allocation by _HwaKeltoAllocateTxResources. Once handle and pointer have passed, the
// output is set to 0, so it is defined even when the queue turns out to be unavailable.
HWA_STATUS _HwaKeltoGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = 0;
    const u32 current = _HwaKeltoLoadQueue(&iface->CurrentTxQueue);
    if (iface->TxQueues == NULL || current >= iface->TxQueueCount) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = iface->TxQueues[current].DescriptorCount;
    return HWA_SUCCESS;
}

// Likewise a descriptor count, for the current receive queue: 64 for queue 0 by default. The
// output is zeroed before the queue check here too.
HWA_STATUS _HwaKeltoGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = 0;
    const u32 current = _HwaKeltoLoadQueue(&iface->CurrentRxQueue);
    if (iface->RxQueues == NULL || current >= iface->RxQueueCount) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = iface->RxQueues[current].DescriptorCount;
    return HWA_SUCCESS;
}

// Asks the device rather than the records whether a queue is on, so it also reflects changes made
// outside queue selection. Where a device has no enable bit for the queue, queue 0 counts as on
// and all others as off. An invalid handle reads as off.
BOOLEAN _HwaKeltoIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (transmit) {
        // The same bit that _HwaKeltoSetCurrentTxQueue sets for this class.
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
            return (_HwaReadMacReg(adapter, _HwaKeltoTxQueueBlock(queue) + VESK_QUEUE_DESC_CTRL) &
                    VESK_QUEUE_DESC_CTRL_ENABLE) != 0;
        }
        if (_HwaKeltoIsHubMacType(mac)) {
            return (_HwaReadMacReg(adapter, VESK_TARC0 + VESK_QUEUE_BANK0_STRIDE * queue) &
                    VESK_TARC_QUEUE_ENABLE) != 0;
        }
        return queue == 0 ? TRUE : FALSE;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        return (_HwaReadMacReg(adapter, _HwaKeltoRxQueueBlock(queue) + VESK_QUEUE_DESC_CTRL) &
                VESK_QUEUE_DESC_CTRL_ENABLE) != 0;
    }
    // G118 has no per-queue answer here: every queue other than 0 gets the same result, taken from
    // the shared pool-control register. Queue 0 falls through and counts as on.
    if (mac == HWA_KELTO_MAC_G118 && queue != 0) {
        return (_HwaReadMacReg(adapter, VESK_POOL_CTRL) & VESK_POOL_CTRL_MASK_G118) != 0;
    }
    return queue == 0 ? TRUE : FALSE;
}

// Switches one receive queue off in the device and nothing more: its ring, buffers and record
// stay, and so does the current selection.
HWA_STATUS _HwaKeltoDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Devices below the G124 class have no such bit in a queue block, so the request is refused as
    // an invalid parameter instead of writing the register.
    if (queue >= iface->RxQueueCount || !_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 reg = _HwaKeltoRxQueueBlock(queue) + VESK_QUEUE_DESC_CTRL;
    // Reads first so that the other control bits in the register are kept.
    _HwaWriteMacReg(adapter, reg, _HwaReadMacReg(adapter, reg) & ~VESK_QUEUE_DESC_CTRL_ENABLE);
    return HWA_SUCCESS;
}

// ---- convenience routines
// ----------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetCurrentRxResourceCount(HWA_ADAPTER_HANDLE handle, s32* count) {
    u32 value = 0;
    // The count goes through a local because the query works with u32 and this interface with s32.
    // It starts at 0, so a caller who passed a pointer gets a defined value even if the query
    // fails without writing one.
    const HWA_STATUS status = HwaGetReceiveResourceCountOnQueue(handle, HwaGetCurrentRxQueue(handle), &value);
    if (count != NULL) {
        *count = static_cast<s32>(value);
    }
    return status;
}

HWA_STATUS _HwaKeltoGetCurrentTxResourceCount(HWA_ADAPTER_HANDLE handle, u32* count) {
    return _HwaGenericGetTransmitResourceCountOnQueue(handle, HwaGetCurrentTxQueue(handle), count);
}

// Unlike the snapshot queries, this hands out the adapter's own record, so changes made through
// the pointer act on the live queue. The adapter keeps ownership. The pointer stays with the queue
// that was current at the call and doesn't follow a later selection.
HWA_STATUS _HwaKeltoGetCurrentTxQueueRecord(HWA_ADAPTER_HANDLE handle, HWA_KELTO_TX_CONTROL** record) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = RingInterface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 current = _HwaKeltoLoadQueue(&iface->CurrentTxQueue);
    if (record == NULL || iface->TxQueues == NULL || current >= iface->TxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    *record = &iface->TxQueues[current];
    return HWA_SUCCESS;
}
