// The 10-gigabit data path's memory: queue records, rings, receive buffers, head write-back words, the
// transmit-buffer pool and the transmit blast's resources.
#include "tundro_resources.h"

#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tundro_queues.h"

namespace {

// Builds, hands over, reports and releases the memory behind each queue record in the adapter's
// interface record. A requested count is checked, rounded and turned into a ring, and the ring's
// stored count then sizes the arrays and buffers beside it. The all-queue operations resolve a
// handle and call the one-queue ones, which keep the parts a record already has and release the
// whole queue on failure. A part's NULL pointer means it is absent, so the free routines cope with
// half-built records and repeated calls. Resizing a queue therefore means freeing it first, which
// is how the transmit blast begins. Queries without a queue number answer for the interface's
// current transmit or receive queue.
constexpr s32 kDefaultRequest = -1;
// A floor rather than a fixed size: with more than 64 transmit queues, the default pool grows to
// one buffer per queue.
constexpr u32 kTxPoolDefault = 64;
constexpr u32 kTxQueue0Default = 32;
constexpr u32 kTxOtherDefault = 8;
// Applies when the one-queue routine itself is asked for the default. The all-queue routine has
// already replaced a default request with 32 or 8, so its queues do not get 64.
constexpr u32 kTxSingleDefault = 64;
constexpr u32 kRxQueue0Default = 64;
constexpr u32 kRxOtherDefault = 8;
// One less than the multiple of 8, so adding it and clearing the same bits rounds up. The slot
// rounding below does this for multiples of 64.
constexpr u32 kCountRounding = 7u;
constexpr u32 kSlotRounding = 63u;

// A descriptor count rounded up to a multiple of 8, in 64 bits: a count near the top of the range wraps
// neither to 0 nor to a small ring.
u64 RoundCount(u64 count) {
    // 9 becomes 16, while 8 stays 8 and 0 stays 0. 0xFFFFFFFF becomes 0x100000000, which 32 bits
    // would have cut to 0.
    return (count + kCountRounding) & ~static_cast<u64>(kCountRounding);
}

// Whether a ring of `descriptors` descriptors is one DMA allocation the platform can give. The size is
// computed in 64 bits: cut to 32, a count too large for any ring would get a small one, and arrays too
// short for its descriptors.
bool RingFits(u64 descriptors) {
    // At 16 bytes each, 64 descriptors need 1024 bytes and 65536 need 1 MiB in one contiguous
    // block.
    return descriptors * HWA_TUNDRO_DESCRIPTOR_BYTES <= HwaGetMaxContiguousMemorySize();
}

// The descriptors of a queue asked for `count` (not the default), 0 when no ring can have that many; the
// refusal is said at the memory mask.
u32 RingDescriptors(s32 count, const char* direction) {
    // The count is read as unsigned, so a negative request other than -1 becomes a huge one: -2
    // turns into 4294967294, rounds up to 4294967296 and is then judged by RingFits like any other
    // size.
    const u64 descriptors = RoundCount(static_cast<u32>(count));
    // Rounding in 64 bits gives 0 for a count of 0 and for nothing else. The callers here have
    // already replaced or set aside a 0 request as the default.
    if (descriptors == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "%s descriptor count is zero - skipping allocation.\n",
                            direction);
        return 0;
    }
    if (!RingFits(descriptors)) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                            "%s descriptor count %u does not fit in one ring - skipping allocation.\n",
                            direction, static_cast<unsigned>(count));
        return 0;
    }
    return static_cast<u32>(descriptors);
}

// High and Low split a 64-bit physical address for the 0x%08X'%08X messages: 0x123456789 prints as
// 0x00000001'23456789.
u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}
u32 Low(u64 value) {
    return static_cast<u32>(value);
}

// Both -1 and 0 ask for the default, so a caller cannot request an empty ring by passing 0.
bool IsDefault(s32 count) {
    return count == kDefaultRequest || count == 0;
}

} // namespace

// ---- helpers ------------------------------------------------------------------------------------------------

HWA_ADAPTER_STRUCTURE* _HwaTundroDataPathAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // A non-NULL result also promises that the adapter has an interface record. Routines that
    // start here rely on that and use _HwaTundroGetInterface without testing it again.
    return _HwaTundroGetInterface(adapter) != NULL ? adapter : NULL;
}

u32 _HwaTundroQueueBufferSize(void) {
    // Allocation and later clearing of receive buffers both take their length from here, so the
    // two must keep agreeing.
    return _HwaQueueBufferSize(HWA_TUNDRO_MAX_BUFFER_SIZE);
}

void* _HwaTundroDescriptorAt(void* ring, u32 index) {
    // Descriptor 3 lies 48 bytes into the ring. The index is widened first because in 32 bits
    // index 0x10000000 times 16 would wrap to 0. There is no range check: the caller keeps the
    // index below the ring's descriptor count.
    return static_cast<u8*>(ring) + static_cast<u64>(index) * HWA_TUNDRO_DESCRIPTOR_BYTES;
}

// Has the signature of HWA_TUNDRO_DESCRIPTOR_FETCH, so it can be passed as the reader for
// descriptors kept in ordinary form. The status of the copy is dropped, and the caller gets
// nothing but the four words.
void _HwaTundroFetchDescriptor(void* ring, u32 index, u32 words[4]) {
    (void)_HwaFetchDescriptor(_HwaTundroDescriptorAt(ring, index), words, 0, FALSE);
}

BOOLEAN _HwaTundroDescriptorsInverted(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaTundroGetLibraryMacType(adapter) == HWA_TUNDRO_MAC_T101 && adapter->RevisionId == 0;
}

void _HwaTundroInvertDescriptor(u32 words[4]) {
    // Works in place and is its own inverse: 0x0000FFFF becomes 0xFFFF0000, and a second call
    // gives 0x0000FFFF back.
    for (u32 i = 0; i < 4; i++) {
        words[i] = ~words[i];
    }
}

HWA_TUNDRO_TX_QUEUE* _HwaTundroTxQueueWithRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The order matters: the array pointer and the queue number are tested before the record is
    // indexed. The ring pointer is tested as well as the count because freeing a queue clears the
    // pointer but leaves the count.
    if (iface == NULL || iface->tx_queues == NULL || queue >= iface->tx_queue_count ||
        iface->tx_queues[queue].descriptor_ring == NULL || iface->tx_queues[queue].descriptor_count == 0) {
        return NULL;
    }
    // Points into the live record array, not at a copy, so changes made through it are seen by the
    // other routines.
    return &iface->tx_queues[queue];
}

HWA_TUNDRO_RX_QUEUE* _HwaTundroRxQueueWithRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The receive counterpart of the transmit lookup, with the same order of tests.
    if (iface == NULL || iface->rx_queues == NULL || queue >= iface->rx_queue_count ||
        iface->rx_queues[queue].descriptor_ring == NULL || iface->rx_queues[queue].descriptor_count == 0) {
        return NULL;
    }
    return &iface->rx_queues[queue];
}

// ---- one queue ------------------------------------------------------------------------------------------------

HWA_STATUS HwaTundroAllocateTransmitResources(HWA_ADAPTER_STRUCTURE* adapter, s32 count, u64 ignored,
                                              HWA_TUNDRO_TX_QUEUE* record) {
    (void)ignored;
    // The record is used without a NULL check, so the caller must pass a real one. The default is
    // settled before the count reaches RingDescriptors, which would refuse a 0.
    if (IsDefault(count)) {
        count = static_cast<s32>(kTxSingleDefault);
    }
    HWA_STATUS status = HWA_SUCCESS;
    // An existing ring is kept with its old size and the requested count is ignored. To change the
    // size, free the queue first.
    if (record->descriptor_ring == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "HwaTundroAllocateTransmitResources: AllocationAmount is %d",
                            count);
        // A refused count leaves the record empty, its count included.
        record->descriptor_count = RingDescriptors(count, "TX");
        if (record->descriptor_count == 0) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            // A ring or index array that cannot be had fails the queue like a zero count would.
            record->descriptor_ring = HwaAllocateDeviceDmaMemory(
                adapter, record->descriptor_count * HWA_TUNDRO_DESCRIPTOR_BYTES, HWA_TUNDRO_RING_ALIGNMENT,
                &record->descriptor_ring_physical, __FILE__, __LINE__);
            if (record->descriptor_ring == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                                    High(record->descriptor_ring_physical), Low(record->descriptor_ring_physical));
                // One u32 for each descriptor, sized from the rounded count: a request for 9 gives
                // 16 descriptors and a 64-byte array.
                const u32 bytes = record->descriptor_count * static_cast<u32>(sizeof(u32));
                record->buffer_index = static_cast<u32*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
                if (record->buffer_index == NULL) {
                    status = HWA_RESOURCE_ALLOCATION_FAILED;
                } else {
                    // Filling with 0xFF bytes makes each entry 0xFFFFFFFF. Zeroed entries would
                    // look like references to buffer 0 before anything had been placed in the
                    // ring.
                    std::memset(record->buffer_index, 0xFF, bytes);
                }
            }
        }
    }
    // Tested apart from the ring, so a record that has a ring but no write-back word gets just the
    // missing word. After a ring failure this step is skipped.
    if (status == HWA_SUCCESS && record->head_writeback == NULL) {
        record->head_writeback =
            HwaAllocateDeviceDmaMemory(adapter, HWA_TUNDRO_HEAD_WRITEBACK_BYTES, HWA_TUNDRO_HEAD_WRITEBACK_ALIGNMENT,
                                       &record->head_writeback_physical, __FILE__, __LINE__);
        if (record->head_writeback == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            // A new ring's head is 0 until the hardware writes the word back: it says so from the start.
            (void)HwaKMemset(record->head_writeback, 0, HWA_TUNDRO_HEAD_WRITEBACK_BYTES);
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX head writeback at physical addr: 0x%08X'%08X\n",
                                High(record->head_writeback_physical), Low(record->head_writeback_physical));
        }
    }
    // The cleanup releases the whole queue, including a ring that was there before this call. If
    // the write-back word cannot be had for an existing ring, that ring is gone too.
    if (status != HWA_SUCCESS) {
        (void)_HwaTundroFreeTransmitQueueResources(adapter, record);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS HwaTundroAllocateReceiveResources(HWA_ADAPTER_STRUCTURE* adapter, s32 count, u64 ignored, u32 queue) {
    (void)ignored;
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // This routine takes an adapter and a queue number rather than a record, so it checks both
    // itself before indexing the array.
    if (iface == NULL || iface->rx_queues == NULL || queue >= iface->rx_queue_count) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_RX_QUEUE* record = &iface->rx_queues[queue];
    if (IsDefault(count)) {
        // Queue 0 gets 64 descriptors and any other queue 8. The count matters more here than for
        // transmit, because each receive descriptor also gets a full-size buffer.
        count = static_cast<s32>(queue == 0 ? kRxQueue0Default : kRxOtherDefault);
    }
    HWA_STATUS status = HWA_SUCCESS;
    // As for transmit, an existing ring keeps its size whatever count is asked for.
    if (record->descriptor_ring == NULL) {
        record->descriptor_count = RingDescriptors(count, "RX");
        if (record->descriptor_count == 0) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            const u32 bytes = record->descriptor_count * HWA_TUNDRO_DESCRIPTOR_BYTES;
            record->descriptor_ring = HwaAllocateDeviceDmaMemory(adapter, bytes, HWA_TUNDRO_RING_ALIGNMENT,
                                                                 &record->descriptor_ring_physical, __FILE__,
                                                                 __LINE__);
            if (record->descriptor_ring == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                                    High(record->descriptor_ring_physical), Low(record->descriptor_ring_physical));
                // An ordinary-memory array of the same byte size as the ring, 1024 bytes for 64
                // descriptors. It starts zeroed, so no stale contents can be taken for
                // descriptors.
                record->descriptor_copy = HwaAllocateMemory(bytes, __FILE__, __LINE__);
                if (record->descriptor_copy == NULL) {
                    status = HWA_RESOURCE_ALLOCATION_FAILED;
                } else {
                    std::memset(record->descriptor_copy, 0, bytes);
                }
            }
        }
    }
    // Buffers are tested separately from the ring and sized by the record's count, not the
    // request. A ring of 64 that lacks buffers gets 64 of them even if this call asked for 128.
    if (status == HWA_SUCCESS && record->buffer == NULL) {
        const u32 n = record->descriptor_count;
        record->buffer_physical = static_cast<u64*>(HwaAllocateMemory(n * sizeof(u64), __FILE__, __LINE__));
        record->buffer = static_cast<void**>(HwaAllocateMemory(n * sizeof(void*), __FILE__, __LINE__));
        record->buffer_count = n;
        // Either array may have failed alone, and the cleanup below releases the one that was
        // obtained. The count can be 0 here when the ring already existed with a count of 0 in its
        // record.
        if (record->buffer_physical == NULL || record->buffer == NULL || record->buffer_count == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX buffers count is zero - skipping allocation.\n");
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            // Both arrays must be zeroed before the first buffer is requested. The free routine
            // walks all buffer_count entries and releases each non-NULL pointer, so uninitialized
            // entries would be freed as if they were buffers.
            std::memset(record->buffer_physical, 0, n * sizeof(u64));
            std::memset(static_cast<void*>(record->buffer), 0, n * sizeof(void*));
            const u32 size = _HwaTundroQueueBufferSize();
            for (u32 i = 0; i < n; i++) {
                record->buffer[i] = HwaAllocateDeviceDmaMemory(adapter, size, HWA_TUNDRO_RX_BUFFER_ALIGNMENT,
                                                               &record->buffer_physical[i], __FILE__, __LINE__);
                if (record->buffer[i] == NULL) {
                    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                                        "HwaTundroAllocateReceiveResources: Rx Buffer Alloc Failed\n");
                    status = HWA_RESOURCE_ALLOCATION_FAILED;
                    // Stopping early leaves the remaining pointers NULL. If entry 10 of 64 fails,
                    // the cleanup frees entries 0 to 9 and passes over 10 to 63.
                    break;
                }
                (void)HwaKMemset(record->buffer[i], 0, size);
            }
        }
    }
    // A partly filled queue is not kept: the ring, its copy, the arrays and the buffers obtained
    // so far are released together. The adapter pointer is passed as the handle and goes through
    // the usual lookup again.
    if (status != HWA_SUCCESS) {
        (void)_HwaTundroFreeReceiveQueueResources(adapter, queue);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    return HWA_SUCCESS;
}

// Each part is released and cleared on its own, so a half-built record or a second call does no
// harm. The descriptor count and descriptor type stay in the record, so the count alone does not
// show that a ring exists.
HWA_STATUS _HwaTundroFreeTransmitQueueResources(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record) {
    if (record->descriptor_ring != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing TX descriptors.\n");
        HwaFreeDeviceDmaMemory(adapter, record->descriptor_ring, __FILE__, __LINE__);
        record->descriptor_ring = NULL;
        // Clearing the physical address matters beyond tidiness: _HwaTundroGetTransmitBufferSize
        // uses it to decide whether the current queue has a ring.
        record->descriptor_ring_physical = 0;
    }
    if (record->head_writeback != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing TX Head write-back memory.\n");
        HwaFreeDeviceDmaMemory(adapter, record->head_writeback, __FILE__, __LINE__);
        record->head_writeback = NULL;
        record->head_writeback_physical = 0;
    }
    if (record->buffer_index != NULL) {
        HwaFreeMemory(record->buffer_index, __FILE__, __LINE__);
        record->buffer_index = NULL;
    }
    return HWA_SUCCESS;
}

// ---- all queues -------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 ignored) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The unsigned count carries the signed default: 0xFFFFFFFF becomes -1 here.
    const s32 request = static_cast<s32>(count);
    // Refused before the pool is sized by it, whatever the queues hold now.
    if (!IsDefault(request) && RingDescriptors(request, "TX") == 0) {
        // RingDescriptors is called above just for its verdict. Each queue works out its own
        // rounded count again later.
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // An explicit count sets the pool size and every queue's ring size alike.
    u32 pool = count;
    u32 first = count;
    u32 other = count;
    if (IsDefault(request)) {
        // The pool need not match the descriptors. With 16 queues the default rings hold 32 + 15 *
        // 8 = 152 descriptors, while the pool has 64 buffers. With 128 queues the pool rises to
        // 128.
        pool = iface->tx_queue_count > kTxPoolDefault ? iface->tx_queue_count : kTxPoolDefault;
        first = kTxQueue0Default;
        other = kTxOtherDefault;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // A pool that already has buffers is kept at its present size, whatever count was asked for.
    if (adapter->TxBufferPool.Count == 0) {
        status = _HwaAllocateTransmitBuffers(adapter, pool, _HwaTundroQueueBufferSize(), 0);
        // A short pool is accepted and the queues are still built. That status reaches the caller
        // only when there are no queue records, because the queue loop overwrites it and success
        // is returned at the end.
        if (status != HWA_SUCCESS && status != HWA_ALLOCATED_LESS_THAN_REQUESTED) {
            return status;
        }
    }
    if (iface->tx_queues == NULL) {
        return status;
    }
    for (u32 q = 0; q < iface->tx_queue_count; q++) {
        // The count was either checked above or replaced by 32 or 8, so a failure here can also
        // come from memory running out partway through the queues.
        status = HwaTundroAllocateTransmitResources(adapter, static_cast<s32>(q == 0 ? first : other), ignored,
                                                    &iface->tx_queues[q]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                                "%s: ERROR: Cannot allocate resources for all queues (%d), stopped at Q %d\n",
                                "_HwaTundroAllocateTransmitResources", static_cast<int>(iface->tx_queue_count),
                                static_cast<int>(q));
            // The queue that failed has released its own parts, but the queues before it and the
            // pool stay allocated. _HwaTundroFreeTransmitResources releases them.
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 ignored) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaTundroGetInterface(adapter)->rx_queues == NULL) {
        // Having no receive records counts as success here, whereas the one-queue routine returns
        // HWA_ADAPTER_HANDLE_INVALID for the same state.
        return HWA_SUCCESS;
    }
    // Refused as the transmit count is, also when queue 0 has its ring already.
    if (!IsDefault(static_cast<s32>(count)) && RingDescriptors(static_cast<s32>(count), "RX") == 0) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Just queue 0 is filled. Another queue gets its memory from the one-queue routine or from a
    // donor through _HwaTundroAllocateReceiveResourcesPerQueue.
    return HwaTundroAllocateReceiveResources(adapter, static_cast<s32>(count), ignored, 0);
}

HWA_STATUS _HwaTundroFreeTransmitResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // Without queue records the loop is skipped, but the pool is still released.
    if (iface->tx_queues != NULL) {
        for (u32 q = 0; q < iface->tx_queue_count; q++) {
            (void)_HwaTundroFreeTransmitQueueResources(adapter, &iface->tx_queues[q]);
        }
    }
    // The caller sees the status of the pool release; the queues' own results are dropped.
    return _HwaFreeTransmitBuffers(adapter);
}

HWA_STATUS _HwaTundroFreeReceiveQueueResources(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // A missing record array is reported as HWA_RESOURCE_UNAVAILABLE, distinct from the bad-handle
    // status used for a queue number out of range.
    if (iface->rx_queues == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // The record array has exactly rx_queue_count entries.
    if (queue >= iface->rx_queue_count) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_RX_QUEUE* record = &iface->rx_queues[queue];
    if (record->descriptor_ring != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing RX descriptors.\n");
        HwaFreeDeviceDmaMemory(adapter, record->descriptor_ring, __FILE__, __LINE__);
        record->descriptor_ring = NULL;
        // _HwaTundroGetReceiveBufferSize takes a zero address to mean no ring, so it must be
        // cleared together with the pointer.
        record->descriptor_ring_physical = 0;
    }
    if (record->buffer != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing RX buffers.\n");
        // Walks the number of entries the arrays were created with. NULL entries are those an
        // interrupted allocation never reached.
        for (u32 i = 0; i < record->buffer_count; i++) {
            if (record->buffer[i] != NULL) {
                HwaFreeDeviceDmaMemory(adapter, record->buffer[i], __FILE__, __LINE__);
                record->buffer[i] = NULL;
                // The address array may be missing when its own allocation failed, so it is tested
                // before being written.
                if (record->buffer_physical != NULL) {
                    record->buffer_physical[i] = 0;
                }
            }
        }
        // Released after the loop, because this array holds the only pointers the loop has to the
        // buffers.
        HwaFreeMemory(static_cast<void*>(record->buffer), __FILE__, __LINE__);
        record->buffer = NULL;
    }
    // Freed outside the buffer block, since this array can exist when the pointer array could not
    // be allocated.
    if (record->buffer_physical != NULL) {
        HwaFreeMemory(record->buffer_physical, __FILE__, __LINE__);
        record->buffer_physical = NULL;
    }
    if (record->descriptor_copy != NULL) {
        HwaFreeMemory(record->descriptor_copy, __FILE__, __LINE__);
        record->descriptor_copy = NULL;
    }
    // Reset last, as the loop above needs the count. The descriptor count is left as it was.
    record->buffer_count = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroFreeReceiveResources(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->rx_queues != NULL) {
        // Goes through all queues, not just queue 0, because a hand-over can have moved the memory
        // to another one. Queues with nothing to release pass through unchanged.
        for (u32 q = 0; q < iface->rx_queue_count; q++) {
            (void)_HwaTundroFreeReceiveQueueResources(handle, q);
        }
    }
    return HWA_SUCCESS;
}

// ---- a receive queue from a donor ---------------------------------------------------------------------------

HWA_STATUS _HwaTundroMoveReceiveQueueResources(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32 donor) {
    // Neither the interface nor the two queue numbers are checked here.
    // _HwaTundroAllocateReceiveResourcesPerQueue does that first, and any other caller must do the
    // same.
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    HWA_TUNDRO_RX_QUEUE* target = &iface->rx_queues[queue];
    HWA_TUNDRO_RX_QUEUE* source = &iface->rx_queues[donor];
    // The target has no ring, but its record still holds what it was set to (descriptor type, registers):
    // a failed hand-over gives that back rather than a zeroed record.
    const HWA_TUNDRO_RX_QUEUE before = *target;
    *target = *source;
    // After the copy above both records point at the same ring and buffers. Each way out must end
    // that sharing, by restoring the target or clearing the source, or the memory would be freed
    // twice.
    HWA_STATUS status = HWA_SUCCESS;
    if (target->buffer == NULL || target->buffer_physical == NULL) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else if (target->buffer_count == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX buffers count is zero - skipping allocation.\n");
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else {
        // Must equal the size the buffers were allocated with, because the loop clears that many
        // bytes in each.
        const u32 size = _HwaTundroQueueBufferSize();
        for (u32 i = 0; i < target->buffer_count; i++) {
            // A gap fails the hand-over. The records are then restored, but buffers before the gap
            // have already been zeroed: with entry 5 missing, entries 0 to 4 have lost their
            // contents.
            if (target->buffer[i] == NULL) {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "HwaTundroAllocateReceiveResources: Rx Buffer Alloc Failed\n");
                status = HWA_RESOURCE_ALLOCATION_FAILED;
                break;
            }
            (void)HwaKMemset(target->buffer[i], 0, size);
        }
    }
    if (status != HWA_SUCCESS) {
        *target = before;
        return status;
    }
    // The donor's record is cleared without freeing anything, since the memory now belongs to the
    // target. Its other fields, descriptor type included, become 0 too.
    std::memset(static_cast<void*>(source), 0, sizeof(*source));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 donor) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // Both queues index the record array, which has exactly rx_queue_count entries; a queue handing
    // its resources to itself would lose them.
    if (iface->rx_queues == NULL || queue >= iface->rx_queue_count || donor >= iface->rx_queue_count ||
        queue == donor || iface->rx_queues[queue].descriptor_ring != NULL) {
        // One status covers all the refusals above. A target that already has a ring is refused
        // because overwriting its record would lose the pointer to that ring.
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = _HwaTundroMoveReceiveQueueResources(adapter, queue, donor);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Comes after the hand-over because the queue's record has to hold the ring first. A failed
    // move returns before this and leaves the current queue unchanged.
    _HwaTundroSetupReceiveRing(adapter, queue);
    // From here on, the receive queries that take no queue number answer for this queue.
    iface->current_rx_queue = queue;
    return HWA_SUCCESS;
}

// ---- the transmit blast -------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroAllocateTxBlastResources(HWA_ADAPTER_HANDLE handle, u32 packetSize, void* parameters) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Read as the wanted number of descriptors and later overwritten with the number after
    // rounding. A NULL pointer is refused before any existing memory is given up.
    u32* total = static_cast<u32*>(parameters);
    if (total == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The old rings are released next because the one-queue routine would keep them at their old
    // size and ignore the blast's count.
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    (void)_HwaTundroFreeTransmitResources(handle);

    const u32 bufferSize = _HwaTundroQueueBufferSize();
    // A 1514-byte packet takes a 1536-byte slot, so a 16384-byte buffer holds 10. Size 0 gives
    // slot size 0, as do sizes above 0xFFFFFFC0, where the sum wraps; the test below catches them.
    const u32 slotSize = (packetSize + kSlotRounding) & ~kSlotRounding;
    // A packet larger than a buffer has no slot in one; such a blast is refused rather than dividing by 0.
    const u32 slotsPerBuffer = slotSize != 0 ? bufferSize / slotSize : 0;
    // The total is divided among the queues rounding up, then rounded to a multiple of 8: 1000
    // descriptors over 3 queues give 334 each, which becomes 336. With no queues the division is
    // skipped.
    const u32 queues = iface->tx_queue_count;
    // In 64 bits: a total near the top of the range would wrap to a small blast. A count beyond the limit
    // below is reported as it is, cut to 32 bits only once it fits.
    const u64 wanted = queues != 0 ? RoundCount((static_cast<u64>(*total) + queues - 1) / queues) : 0;
    const u32 perQueue = wanted <= 0xFFFFFFFFull ? static_cast<u32>(wanted) : 0xFFFFFFFFu;
    // The caller's total becomes the rounded sum, 3 * 336 = 1008 for a request of 1000. It is
    // written before the limit check, so it changes even when the blast is refused.
    const u64 all = static_cast<u64>(queues) * wanted;
    *total = all <= 0xFFFFFFFFull ? static_cast<u32>(all) : 0xFFFFFFFFu;
    // Buffers are rounded up for each queue separately: 336 packets at 10 to a buffer need 34, so
    // 3 queues need 102.
    const u32 buffers =
        slotsPerBuffer != 0 ? static_cast<u32>(queues * ((wanted + slotsPerBuffer - 1) / slotsPerBuffer)) : 0;
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                        "In _HwaTundroAllocateTxBlastResources: Going to allocate (%d) Buffers for (%d) "
                        "Descriptor Per (%d)for custom Blasting Q\n",
                        static_cast<int>(buffers), static_cast<int>(perQueue), static_cast<int>(queues));

    HWA_STATUS status = HWA_SUCCESS;
    const u32 limit = _HwaTundroGetLibraryMacType(adapter) == HWA_TUNDRO_MAC_T101
                          ? HWA_TUNDRO_BLAST_LIMIT_T101
                          : HWA_TUNDRO_BLAST_LIMIT;
    // The limit applies to one queue, not the total. It is compared with the 64-bit value, since
    // perQueue may already have been capped.
    if (wanted > limit || !RingFits(wanted)) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                            "Error in _HwaTundroAllocateTxBlastResources: Cannot allocate so many desriptors "
                            "(%d) in a Q\n",
                            static_cast<int>(perQueue));
        status = HWA_NOT_ENOUGH_SPACE;
    } else if (slotsPerBuffer == 0) {
        // Reached for a packet that needs a slot larger than a buffer, and for a slot size of 0.
        // Neither leaves room for even one packet.
        status = HWA_NOT_ENOUGH_SPACE;
    }
    // The status in the loop condition skips the loop after a refusal and ends it at the first
    // queue that fails. The per-queue count is already a multiple of 8, so each ring gets exactly
    // that many.
    for (u32 q = 0; status == HWA_SUCCESS && iface->tx_queues != NULL && q < queues; q++) {
        status = HwaTundroAllocateTransmitResources(adapter, static_cast<s32>(perQueue), 0, &iface->tx_queues[q]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                                "Error in _HwaTundroAllocateTxBlastResources: Cannot allocate so many queus "
                                "stopped at Q %i\n",
                                static_cast<int>(q));
        }
    }
    // Unlike the ordinary allocation, a pool with fewer buffers than requested is a failure here,
    // because the count was worked out to give each descriptor a slot.
    if (status == HWA_SUCCESS) {
        status = _HwaAllocateTransmitBuffers(adapter, buffers, bufferSize, 0);
    }
    if (status == HWA_SUCCESS) {
        // Records where the next packet goes: slot 0 first, then the slots per buffer and the slot
        // size, 10 and 1536 in the example above.
        auto* blast = static_cast<HWA_TX_BLAST_STATE*>(HwaAllocateMemory(sizeof(HWA_TX_BLAST_STATE), __FILE__, __LINE__));
        if (blast == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            *blast = HWA_TX_BLAST_STATE{0, slotsPerBuffer, slotSize};
            // An earlier record still attached to the pool is freed before its pointer is
            // replaced; otherwise it would leak.
            if (adapter->TxBufferPool.Auxiliary != NULL) {
                HwaFreeMemory(adapter->TxBufferPool.Auxiliary, __FILE__, __LINE__);
            }
            adapter->TxBufferPool.Auxiliary = blast;
            // The transmit queries without a queue number now answer for queue 0.
            iface->current_tx_queue = 0;
            return HWA_SUCCESS;
        }
    }
    (void)_HwaTundroFreeTransmitResources(handle);
    (void)_HwaTundroAllocateTransmitResources(handle, static_cast<u32>(kDefaultRequest), 0);
    // The caller gets the status of the first failure, not that of the fallback. By now the
    // blast's memory has been released and default rings and a default pool requested, so a failed
    // blast does not bring back the sizes that were there before.
    return status;
}

// ---- queries --------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroGetCurrentTxQueueRecord(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_TX_QUEUE** record) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // With no transmit records the call still succeeds and stores NULL, so the caller must test
    // the pointer as well as the status. Otherwise it gets the live record, which changes with the
    // queue.
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *record = iface->tx_queues != NULL ? &iface->tx_queues[iface->current_tx_queue] : NULL;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* record) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record == NULL || iface->rx_queues == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The caller's memory must hold a whole HWA_TUNDRO_RX_QUEUE. The copy shares the ring and
    // buffer pointers without owning them, and they go stale once the queue is freed or handed
    // over.
    std::memcpy(record, &iface->rx_queues[iface->current_rx_queue], sizeof(HWA_TUNDRO_RX_QUEUE));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* record) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A queue number out of range is HWA_PARAMETER_INVALID here, while the free and hand-over
    // routines return HWA_ADAPTER_HANDLE_INVALID for it.
    if (record == NULL || iface->rx_queues == NULL || queue >= iface->rx_queue_count) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(record, &iface->rx_queues[queue], sizeof(HWA_TUNDRO_RX_QUEUE));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* record) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record == NULL || iface->tx_queues == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A snapshot, unlike the live pointer from _HwaTundroGetCurrentTxQueueRecord: later changes to
    // the queue do not show in it.
    std::memcpy(record, &iface->tx_queues[iface->current_tx_queue], sizeof(HWA_TUNDRO_TX_QUEUE));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* record) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The number is checked against the transmit count, which is kept separately from the receive
    // count.
    if (record == NULL || iface->tx_queues == NULL || queue >= iface->tx_queue_count) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(record, &iface->tx_queues[queue], sizeof(HWA_TUNDRO_TX_QUEUE));
    return HWA_SUCCESS;
}

u32 _HwaTundroGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    // A bad handle also gives 0, which is a valid queue number, so the result cannot reveal a
    // failure.
    return iface != NULL ? iface->current_tx_queue : 0;
}

u32 _HwaTundroGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    // Changes when a receive hand-over succeeds. As for transmit, 0 may mean queue 0 or a bad
    // handle.
    return iface != NULL ? iface->current_rx_queue : 0;
}

u32 _HwaTundroGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    // The number of records in the interface, whether or not they have rings. A bad handle gives
    // 0.
    return iface != NULL ? iface->tx_queue_count : 0;
}

u32 _HwaTundroGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    return iface != NULL ? iface->rx_queue_count : 0;
}

HWA_STATUS _HwaTundroGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_TUNDRO_TX_QUEUE* record = iface->tx_queues != NULL ? &iface->tx_queues[iface->current_tx_queue] : NULL;
    // The address decides, not the count: after a free the record still holds its old descriptor
    // count, which would otherwise be reported for a ring that no longer exists.
    if (record == NULL || record->descriptor_ring_physical == 0) {
        *size = 0;
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = record->descriptor_count;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_TUNDRO_RX_QUEUE* record = iface->rx_queues != NULL ? &iface->rx_queues[iface->current_rx_queue] : NULL;
    // The same test as for transmit. The result is a number of descriptors, so a default queue 0
    // gives 64, not a size in bytes.
    if (record == NULL || record->descriptor_ring_physical == 0) {
        *size = 0;
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = record->descriptor_count;
    return HWA_SUCCESS;
}

u32 _HwaTundroGetRxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || iface->rx_queues == NULL) {
        // 0 is also the value of HWA_TUNDRO_DESCRIPTOR_LEGACY, so a bad handle or missing records
        // cannot be told from a legacy queue.
        return 0;
    }
    const u32 type = iface->rx_queues[iface->current_rx_queue].descriptor_type;
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Getting RX descriptor type %d for queue %d\n",
                        static_cast<int>(type), static_cast<int>(iface->current_rx_queue));
    return type;
}

u32 _HwaTundroGetTxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || iface->tx_queues == NULL) {
        return 0;
    }
    // Read from the record alone, so a type is returned even for a queue without a ring. Freeing a
    // queue leaves this field in place.
    const u32 type = iface->tx_queues[iface->current_tx_queue].descriptor_type;
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Getting TX descriptor type %d for queue %d\n",
                        static_cast<int>(type), static_cast<int>(iface->current_tx_queue));
    return type;
}
