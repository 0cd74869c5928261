// The iWARP family's transmit and receive on the NIC queue pair: send WQEs pointing at pool buffers, posted
// receive WQEs pointing at per-queue receive buffers, confirmation through NIC completion entries.
#include <cstring>
#include <vector>

#include "bexel_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

// Shared by the transmit pool and the receive buffers, so changing it moves the alignment of both.
constexpr u32 kDmaAlignment = 4096;
constexpr u32 kTransmitConfirmTimeout = 500;

HWA_BEXEL_ADAPTER_INTERFACE* Iface(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaBexelInterfaceOf(adapter);
}

// Both 0 and 0xFFFFFFFF mean that the caller leaves the number to the family. Each allocator then
// puts in its own default, so the same argument can give different sizes for the pool, the index
// table and the receive buffers.
bool DefaultCount(u32 count) {
    return count == 0xFFFFFFFFu || count == 0;
}

// memcpy lets a field sit at any byte offset of the WQE without alignment or aliasing trouble; the
// value goes in with the host's byte order.
void Put32(u8* wqe, u32 offset, u32 value) {
    std::memcpy(wqe + offset, &value, sizeof(value));
}
void Put64(u8* wqe, u32 offset, u64 value) {
    std::memcpy(wqe + offset, &value, sizeof(value));
}

// A send WQE for `length` bytes of the pool buffer at `physical`.
void BuildSendWqe(u8* wqe, bool confirm, u32 length, u64 physical) {
    // The callers pass an uninitialised array, so whatever is not set below must be cleared here
    // or stack bytes would reach the send ring.
    std::memset(wqe, 0, HWA_BEXEL_WQE_BYTES);
    Put32(wqe, 0, confirm ? HWA_BEXEL_SEND_COMPLETION : 0);
    Put32(wqe, 4, length);
    // The length is given a second time in the upper half of this word: 1500 (0x5DC) becomes
    // 0x05DC0000. Only the low 16 bits of the length survive the shift.
    Put32(wqe, 12, length << 16);
    Put64(wqe, 24, physical);
}

// Fills the slot at SendTail but leaves SendTail alone. The caller advances it afterwards, once
// RecordBuffer has used the same value.
void WriteSendWqe(HWA_BEXEL_QUEUE_PAIR* qp, const u8* wqe) {
    (void)HwaUtoKMemcpy(static_cast<u8*>(qp->SendRing) + qp->SendTail * HWA_BEXEL_WQE_BYTES, wqe,
                        HWA_BEXEL_WQE_BYTES);
}

// Remembers which pool buffer the slot at SendTail sends, so it has to run before SendTail moves
// on. The table may be shorter than the ring, in which case slots share entries: with 4 entries,
// slot 6 is recorded in entry 2. Without a table nothing is recorded and the send still goes
// ahead.
void RecordBuffer(HWA_BEXEL_QUEUE_PAIR* qp, u32 index) {
    if (qp->BufferIndexes != NULL && qp->BufferIndexCount != 0) {
        qp->BufferIndexes[qp->SendTail % qp->BufferIndexCount] = index;
    }
}

} // namespace

u32 _HwaBexelGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(static_cast<HWA_ADAPTER_STRUCTURE*>(handle));
    return iface != NULL ? iface->TxQueueCount : 0;
}

u32 _HwaBexelGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(static_cast<HWA_ADAPTER_STRUCTURE*>(handle));
    return iface != NULL ? iface->RxQueueCount : 0;
}

// ---- resources
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    (void)option;
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    const u32 buffers = DefaultCount(count) ? HWA_BEXEL_TX_BUFFERS : count;
    HWA_STATUS status = HWA_SUCCESS;
    // The pool belongs to the adapter, not to a queue. Once it holds buffers, later calls leave it
    // as it is, even when they ask for another count.
    if (adapter->TxBufferPool.Count == 0) {
        status = _HwaAllocateTransmitBuffers(adapter, buffers, HWA_BEXEL_BUFFER_BYTES, kDmaAlignment);
    }
    // The index table is per queue and goes to the current transmit queue, which is why
    // _HwaBexelSetCurrentTxQueue changes the queue before it calls here. With no queue pairs yet,
    // only the pool is set up.
    if (iface->QueuePairs != NULL) {
        HWA_BEXEL_QUEUE_PAIR* qp = &iface->QueuePairs[iface->CurrentTxQueue];
        if (qp->BufferIndexes == NULL) {
            const u32 entries = DefaultCount(count) ? HWA_BEXEL_TX_INDEX_ENTRIES : count;
            qp->BufferIndexes =
                static_cast<u32*>(HwaAllocateMemory(entries * sizeof(u32), __FILE__, __LINE__));
            // The count stays 0 when the allocation fails, which together with the NULL pointer
            // makes RecordBuffer skip the table.
            qp->BufferIndexCount = qp->BufferIndexes != NULL ? entries : 0;
            // An earlier failure of the pool is kept; the table's failure is reported only when
            // the pool succeeded.
            if (qp->BufferIndexes == NULL && status == HWA_SUCCESS) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            }
        }
    }
    return status;
}

HWA_STATUS _HwaBexelAllocateRxResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    (void)option;
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    // Without queue pairs there is nowhere to keep the buffers, so the call succeeds and allocates
    // nothing. A later call, once the pairs exist, does the work for queue 0.
    if (Iface(adapter)->QueuePairs == NULL) {
        return HWA_SUCCESS;
    }
    return HwaBexelAllocateReceiveResources(adapter, count, 0);
}

// Gives one queue its receive buffers: two parallel arrays, where entry i holds the physical
// address the receive WQEs carry and the virtual address the driver copies from. A queue that
// already has its arrays is left untouched, whatever count is asked for, so repeated calls are
// harmless; to change the count, free the receive resources first.
HWA_STATUS HwaBexelAllocateReceiveResources(HWA_ADAPTER_STRUCTURE* adapter, u32 count, u32 queue) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->QueuePairs == NULL) {
        return HWA_SUCCESS;
    }
    if (queue >= HWA_BEXEL_QUEUE_PAIRS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_BEXEL_QUEUE_PAIR* qp = &iface->QueuePairs[queue];
    if (qp->ReceiveBufferPhysical != NULL) {
        return HWA_SUCCESS;
    }
    const u32 buffers = DefaultCount(count) ? HWA_BEXEL_QUEUE_ENTRIES : count;
    qp->ReceiveBufferPhysical =
        static_cast<u64*>(HwaAllocateMemory(buffers * sizeof(u64), __FILE__, __LINE__));
    qp->ReceiveBufferVirtual =
        static_cast<void**>(HwaAllocateMemory(buffers * sizeof(void*), __FILE__, __LINE__));
    if (qp->ReceiveBufferPhysical == NULL || qp->ReceiveBufferVirtual == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX buffers count is zero - skipping allocation.\n");
        (void)_HwaBexelFreeReceiveResources(adapter);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Both arrays are cleared and the count is set before the first buffer is allocated, because
    // the cleanup on failure walks all of the count. If buffer 5 fails, entries 0 to 4 are freed
    // and the rest are skipped as NULL; without the clearing, the cleanup would free garbage
    // pointers.
    std::memset(qp->ReceiveBufferPhysical, 0, buffers * sizeof(u64));
    std::memset(qp->ReceiveBufferVirtual, 0, buffers * sizeof(void*));
    qp->ReceiveBufferCount = buffers;
    for (u32 i = 0; i < buffers; i++) {
        qp->ReceiveBufferVirtual[i] =
            HwaAllocateDeviceDmaMemory(adapter, HWA_BEXEL_BUFFER_BYTES, kDmaAlignment,
                                       &qp->ReceiveBufferPhysical[i], __FILE__, __LINE__);
        // A partly filled queue is not kept: one failed buffer undoes the allocation.
        if (qp->ReceiveBufferVirtual[i] == NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                                "HwaBexelAllocateReceiveResources: Rx Buffer Alloc Failed\n");
            (void)_HwaBexelFreeReceiveResources(adapter);
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        (void)HwaKMemset(qp->ReceiveBufferVirtual[i], 0, HWA_BEXEL_BUFFER_BYTES);
    }
    return HWA_SUCCESS;
}

// Releases the buffers of every queue below RxQueueCount, not just the current one. The controller
// must no longer be receiving into them, since the posted WQEs still carry their addresses and are
// not changed here.
HWA_STATUS _HwaBexelFreeReceiveResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->QueuePairs == NULL) {
        return HWA_SUCCESS;
    }
    for (u32 q = 0; q < iface->RxQueueCount; q++) {
        HWA_BEXEL_QUEUE_PAIR* qp = &iface->QueuePairs[q];
        if (qp->ReceiveBufferVirtual != NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing RX buffers.\n");
            for (u32 i = 0; i < qp->ReceiveBufferCount; i++) {
                // Entries may be NULL when this runs as the cleanup of an allocation that stopped
                // half way.
                if (qp->ReceiveBufferVirtual[i] != NULL) {
                    HwaFreeDeviceDmaMemory(adapter, qp->ReceiveBufferVirtual[i], __FILE__, __LINE__);
                }
                qp->ReceiveBufferVirtual[i] = NULL;
            }
        }
        HwaFreeMemory(qp->ReceiveBufferVirtual, __FILE__, __LINE__);
        HwaFreeMemory(qp->ReceiveBufferPhysical, __FILE__, __LINE__);
        // Clearing the pointers matters for more than a second free:
        // HwaBexelAllocateReceiveResources takes a non-NULL ReceiveBufferPhysical to mean that the
        // queue already has its buffers.
        qp->ReceiveBufferVirtual = NULL;
        qp->ReceiveBufferPhysical = NULL;
        qp->ReceiveBufferCount = 0;
    }
    return HWA_SUCCESS;
}

// Drops the index tables of the transmit queues first, then the adapter's buffer pool, whose
// status is the one returned. The pool is released even when there are no queue pairs.
HWA_STATUS _HwaBexelFreeTransmitResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->QueuePairs != NULL) {
        for (u32 q = 0; q < iface->TxQueueCount; q++) {
            HwaFreeMemory(iface->QueuePairs[q].BufferIndexes, __FILE__, __LINE__);
            iface->QueuePairs[q].BufferIndexes = NULL;
            // Pointer and count are reset together, so RecordBuffer sees no table and the next
            // allocation makes a new one.
            iface->QueuePairs[q].BufferIndexCount = 0;
        }
    }
    return _HwaFreeTransmitBuffers(adapter);
}

HWA_STATUS _HwaBexelSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (queue >= iface->TxQueueCount || iface->QueuePairs == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Must come before the allocation, which works on CurrentTxQueue and takes no queue argument.
    iface->CurrentTxQueue = queue;
    const HWA_STATUS status = _HwaBexelAllocateTransmitResources(adapter, 0xFFFFFFFFu, 0);
    return iface->QueuePairs[queue].QpContext != NULL ? HWA_SUCCESS : status;
}

HWA_STATUS _HwaBexelSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (queue >= iface->RxQueueCount || iface->QueuePairs == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    iface->CurrentRxQueue = queue;
    // Does nothing for a queue that already has its buffers, so switching back and forth between
    // queues allocates once per queue.
    return HwaBexelAllocateReceiveResources(adapter, HWA_BEXEL_QUEUE_ENTRIES, queue);
}

HWA_STATUS _HwaBexelSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    // The register number is port 0's plus the port's block offset: 0x2000 for port 0, 0x2200 for
    // port 1.
    _HwaBexelWriteIndirect(adapter, BEXEL_TX_ENABLE + BEXEL_PORT_BLOCK(Iface(adapter)->Port), enable ? 1 : 0);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_ENABLE + BEXEL_PORT_BLOCK(Iface(adapter)->Port), enable ? 1 : 0);
    return HWA_SUCCESS;
}

// Fills the receive ring of queue pair 0 and starts it. The queue pairs must already exist, as
// they are used without a check; a missing ring or missing buffers are reported as unavailable.
// All WQEs are written before the doorbell, since the controller may use them as soon as it rings.
HWA_STATUS _HwaBexelSetupTransmitReceive(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_QUEUE_PAIR* qp = &Iface(adapter)->QueuePairs[0];
    if (qp->ReceiveRing == NULL || qp->ReceiveBufferPhysical == NULL || qp->ReceiveBufferCount == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Every slot of the ring points at a buffer, slot i at buffer i, or at buffer i modulo the count when
    // the queue was given fewer buffers than slots: the controller walks the whole ring.
    for (u32 i = 0; i < qp->ReceiveRingSize; i++) {
        u8 wqe[HWA_BEXEL_WQE_BYTES] = {};
        // A receive WQE gives the full buffer size at offset 0 and the physical address at offset
        // 8, unlike a send WQE, which has its length at offset 4 and its address at 24.
        Put32(wqe, 0, HWA_BEXEL_BUFFER_BYTES);
        Put64(wqe, 8, qp->ReceiveBufferPhysical[i % qp->ReceiveBufferCount]);
        (void)HwaUtoKMemcpy(static_cast<u8*>(qp->ReceiveRing) + i * HWA_BEXEL_WQE_BYTES, wqe, sizeof(wqe));
    }
    // Receiving starts over at slot 0. ReceiveHead must match the slot the controller fills next,
    // or HwaBexelReceiveDataAndDescriptor would copy from the wrong buffer.
    qp->ReceiveHead = 0;
    // Only this first batch is posted here; after that each received frame hands back one entry,
    // which keeps the number of posted entries steady.
    _HwaBexelPostReceiveDoorbell(adapter, _HwaBexelNicQpId(adapter), HWA_BEXEL_RX_POSTED_AT_START);
    return HWA_SUCCESS;
}

// ---- transmit
// -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelTransmitOnePacket(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, const void* data, u32 length,
                                      const u32* flags) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    // Frames go out on queue pair 0 whatever queue is given; the queue number is only passed on
    // when a pool buffer is taken.
    if (iface->QueuePairs == NULL || iface->QueuePairs[0].SendRing == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Checked before a buffer is taken, so a refused frame costs the pool nothing. A length of 0
    // passes.
    if (data == NULL || length > adapter->TxBufferPool.BufferSize) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_BEXEL_QUEUE_PAIR* qp = &iface->QueuePairs[0];
    const u32 index = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
    if (index == HWA_TX_BUFFER_NONE) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const HWA_TX_BUFFER& buffer = adapter->TxBufferPool.Entries[index];
    u8 wqe[HWA_BEXEL_WQE_BYTES];
    BuildSendWqe(wqe, flags != NULL && (*flags & HWA_BEXEL_TX_FLAG_CONFIRM) != 0, length,
                 buffer.PhysicalAddress);
    (void)HwaUtoKMemcpy(buffer.VirtualAddress, data, length);
    // The frame is in its buffer by now. The slot is recorded and written next, and only then does
    // the doorbell tell the controller of it; ringing earlier could send an old WQE or old data.
    RecordBuffer(qp, index);
    WriteSendWqe(qp, wqe);
    _HwaBexelPostSendDoorbell(adapter, _HwaBexelNicQpId(adapter), 1);
    // Wraps at the end of the ring: with 64 slots, slot 63 is followed by slot 0.
    qp->SendTail = (qp->SendTail + 1) % qp->SendRingSize;
    qp->PostedSends++;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                                  u32 timeoutMs, void* options) {
    (void)timeoutMs;
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    // The confirm flag makes the WQE ask for a completion entry, which the wait at the end depends
    // on. The caller's options are ORed in, so they can add flags but cannot take this one away.
    u32 flags = HWA_BEXEL_TX_FLAG_CONFIRM;
    if (options != NULL) {
        flags |= *static_cast<u32*>(options);
    }
    const HWA_STATUS status = _HwaBexelTransmitOnePacket(adapter, queue, data, size, &flags);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaBexelWaitForNicCompletion(adapter, _HwaBexelNicQpId(adapter), TRUE, 0, 0);
}

HWA_STATUS _HwaBexelTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                        void* options) {
    // Goes through the general entry point instead of calling the family's function directly, with
    // the caller's options unchanged.
    return HwaTransmitDataOnQueueAndConfirm(handle, queue, data, size, kTransmitConfirmTimeout, options);
}

HWA_STATUS _HwaBexelLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 totalSize,
                                u32 packetSize, u32* count) {
    // Copies packets into pool buffers and writes their WQEs, but rings no doorbell:
    // _HwaBexelTransmitPackets posts them afterwards. SendTail moves past the loaded slots here,
    // so the posting step must not move it again.
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (count == NULL || packets == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (iface->QueuePairs == NULL || iface->QueuePairs[0].SendRing == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Every packet must fit a buffer and lie within the caller's data.
    if (packetSize == 0 || packetSize > adapter->TxBufferPool.BufferSize || packetSize > totalSize) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_BEXEL_QUEUE_PAIR* qp = &iface->QueuePairs[0];
    // Starts at 0 because the status of the query is ignored; a query that fails without setting
    // it then counts as nothing free.
    u32 available = 0;
    (void)HwaGetTransmitResourceCountOnQueue(adapter, queue, &available);
    if (available == 0) {
        // Every descriptor is there: no buffer of the pool is free.
        *count = 0;
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *count = *count == 0xFFFFFFFFu ? qp->SendRingSize : (*count < available ? *count : available);
    // One buffer per packet of the caller's data, so that each WQE sends the packet copied for it; WQEs
    // beyond the packets reuse those buffers in turn (one more use each). A single packet thus takes one
    // buffer however many WQEs carry it, and the pool keeps buffers for the sends that follow.
    const u32 packetCount = totalSize / packetSize;
    // Holds the pool indexes taken so far in packet order, for the reuse below. The check on taken
    // keeps writes within the array when the data holds more packets than it has entries.
    u32 buffers[HWA_BEXEL_QUEUE_ENTRIES];
    u32 taken = 0;
    u32 offset = 0;
    // With a count of 5 and data for 2 packets, the first two passes take buffers A and B and copy
    // into them; passes 2, 3 and 4 send A, B and A again, by i modulo taken. Bytes left over after
    // the last whole packet are not sent: 3500 bytes at 1000 each make 3 packets.
    for (u32 i = 0; i < *count && i < qp->SendRingSize; i++) {
        u32 index = HWA_TX_BUFFER_NONE;
        if (taken < packetCount && taken < HWA_BEXEL_QUEUE_ENTRIES) {
            index = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
            if (index == HWA_TX_BUFFER_NONE) {
                // Only the very first buffer is essential. If the pool runs dry later, the WQE
                // falls back to a packet already copied, so the requested count is still loaded.
                // Returning here also guarantees that taken is at least 1 when it is used as a
                // divisor below.
                if (taken == 0) {
                    *count = 0;
                    return HWA_RESOURCE_UNAVAILABLE;
                }
            } else {
                if (offset + packetSize > totalSize) {
                    offset = 0;
                }
                HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                                    "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                                    (int)offset, (int)qp->SendTail, (int)packetSize);
                (void)HwaUtoKMemcpy(adapter->TxBufferPool.Entries[index].VirtualAddress, packets + offset,
                                    packetSize);
                offset += packetSize;
                buffers[taken++] = index;
            }
        }
        if (index == HWA_TX_BUFFER_NONE) {
            // No further packet or buffer: this WQE sends a packet already copied.
            index = buffers[i % taken];
            (void)_HwaHoldTransmitBuffer(adapter, index, queue);
        }
        const HWA_TX_BUFFER& buffer = adapter->TxBufferPool.Entries[index];
        u8 wqe[HWA_BEXEL_WQE_BYTES];
        // Each loaded WQE asks for a completion, with no flag for the caller to choose.
        BuildSendWqe(wqe, true, packetSize, buffer.PhysicalAddress);
        RecordBuffer(qp, index);
        WriteSendWqe(qp, wqe);
        qp->SendTail = (qp->SendTail + 1) % qp->SendRingSize;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 data, u32 dataLength,
                                    s32 packetSize, u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (iface->QueuePairs == NULL || iface->QueuePairs[0].SendRing == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HWA_BEXEL_QUEUE_PAIR* qp = &iface->QueuePairs[0];
    // Nonzero data is loaded and then posted; with data at 0, the call only posts WQEs loaded
    // earlier. The limit below also catches a count of 0xFFFFFFFF, so HwaLoadPackets gets a real
    // number from here: with 128 slots, a request for 200 becomes 127.
    if (data != 0) {
        // A full ring would look empty to the hardware, so one slot stays free: only the WQEs that will be
        // posted are loaded. A loaded WQE left unposted would be the next one the controller sends, in
        // place of the frame the next transmit writes.
        if (*count >= qp->SendRingSize) {
            *count = qp->SendRingSize - 1;
        }
        const HWA_STATUS status = HwaLoadPackets(adapter, queue, reinterpret_cast<u8*>(data), dataLength,
                                                 static_cast<u32>(packetSize), count);
        // Nothing has been posted at this point, so a failed load returns without ringing the
        // doorbell.
        if (status != HWA_SUCCESS) {
            return status;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Packet Count from HwaLoadPackets = %d\n", (int)*count);
    } else {
        // No buffers are taken on this path; the count is only held to what the queue reports as
        // available, or to 0 if the query leaves the value alone.
        u32 available = 0;
        (void)HwaGetTransmitResourceCountOnQueue(adapter, queue, &available);
        *count = *count < available ? *count : available;
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Packet Count = %d\n", (int)*count);
    }
    // A full ring would look empty to the hardware: one slot always stays free.
    if (*count == qp->SendRingSize) {
        *count = qp->SendRingSize - 1;
    }
    const u32 n = *count < qp->SendRingSize ? *count : qp->SendRingSize;
    // One doorbell per WQE, each posting a count of 1, with PostedSends kept in step.
    for (u32 i = 0; i < n; i++) {
        _HwaBexelPostSendDoorbell(adapter, _HwaBexelNicQpId(adapter), 1);
        qp->PostedSends++;
    }
    return HWA_SUCCESS;
}

// ---- receive
// -------------------------------------------------------------------------------------------------

HWA_STATUS HwaBexelReceiveDataAndDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                            u32* status) {
    (void)queue;
    (void)status;
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "In HwaReceiveDataAndDescriptorOnQueue function\n");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->QueuePairs == NULL || iface->QueuePairs[0].ReceiveRing == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HWA_BEXEL_QUEUE_PAIR* qp = &iface->QueuePairs[0];
    u32 received = 0;
    const HWA_STATUS result =
        _HwaBexelWaitForReceiveCompletion(adapter, _HwaBexelNicQpId(adapter), &received);
    // When no frame arrives, ReceiveHead stays put and no entry is handed back, so the next call
    // waits for the same slot.
    if (result != HWA_SUCCESS) {
        return result;
    }
    // The slot is remembered before the head moves, because the copy below still needs it.
    const u32 i = qp->ReceiveHead;
    qp->ReceiveHead = (qp->ReceiveHead + 1) % qp->ReceiveRingSize;
    // A caller without a buffer, or with a length of 0, discards the frame: the copy is skipped,
    // but the slot is still consumed and handed back.
    if (buffer != NULL && length != NULL && *length != 0 && qp->ReceiveBufferCount != 0) {
        // The same slot-to-buffer rule as in _HwaBexelSetupTransmitReceive: with 4 buffers, slot 5
        // uses buffer 1. The two must change together.
        void* slotBuffer = qp->ReceiveBufferVirtual[i % qp->ReceiveBufferCount];
        // The copy is the smallest of the caller's room, the received length and MaxPacketSize.
        // Room for 2048, 1514 received and a maximum of 1518 copy 1514 bytes; room for 100 gives a
        // truncated frame, and *length then says 100.
        u32 n = *length < received ? *length : received;
        n = n < adapter->MaxPacketSize ? n : adapter->MaxPacketSize;
        (void)HwaKtoUMemcpy(buffer, slotBuffer, n);
        (void)HwaKMemset(slotBuffer, 0, HWA_BEXEL_BUFFER_BYTES);
        *length = n;
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "%d) Length of packet = %d\n", (int)i, (int)received);
    }
    // Comes after the copy and the clearing, because once the entry is handed back the controller
    // may write a new frame into the buffer.
    _HwaBexelPostReceiveDoorbell(adapter, _HwaBexelNicQpId(adapter), 1);
    return HWA_SUCCESS;
}

// Counts the receive completions now in a queue's completion ring without consuming them, so
// repeated calls see the same entries until something else takes them. A queue without a ring, or
// a queue number out of range, gives 0 with success.
HWA_STATUS _HwaBexelGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The count is the number found now, not added to what the caller passed in.
    *count = 0;
    if (iface->CompletionQueues == NULL || queue >= HWA_BEXEL_QUEUE_PAIRS) {
        return HWA_SUCCESS;
    }
    // The completion queue of queue n is entry n + 1, so queue 0 uses entry 1. The range check
    // above has to hold for this index.
    const HWA_BEXEL_COMPLETION_QUEUE* cq = &iface->CompletionQueues[queue + 1];
    if (cq->Ring == NULL) {
        return HWA_SUCCESS;
    }
    // The whole ring in one copy: the receive waits call this every few microseconds, and a copy per
    // entry made each poll cost as many device requests as the ring has entries.
    std::vector<u8> ring(static_cast<std::size_t>(cq->Size) * HWA_BEXEL_NIC_CQE_BYTES);
    (void)HwaKtoUMemcpy(ring.data(), cq->Ring, static_cast<u32>(ring.size()));
    for (u32 i = 0; i < cq->Size; i++) {
        u32 flags = 0;
        // The flags word is at byte 12 of each entry and is copied out, since the byte array
        // promises no alignment for a u32.
        std::memcpy(&flags, ring.data() + i * HWA_BEXEL_NIC_CQE_BYTES + 12, sizeof(flags));
        // Entries marked with an error are skipped like invalid ones, so a failed receive is never
        // counted.
        if ((flags & HWA_BEXEL_NIC_CQE_VALID) == 0 || (flags & HWA_BEXEL_NIC_CQE_ERROR_MASK) != 0) {
            continue;
        }
        // Send and receive completions share this ring; the send bit tells them apart, and sends
        // are left out of the count.
        if ((flags & HWA_BEXEL_NIC_CQE_SEND) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Transmit CQE found\n");
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Receive CQE found\n");
            (*count)++;
        }
    }
    return HWA_SUCCESS;
}

// Reports the fixed queue size and not the number of descriptors free at the moment; neither the
// adapter nor the queue is looked at.
HWA_STATUS _HwaBexelGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    (void)handle;
    (void)queue;
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = HWA_BEXEL_QUEUE_ENTRIES;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(static_cast<HWA_ADAPTER_STRUCTURE*>(handle));
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = 0;
    if (iface->QueuePairs == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = iface->QueuePairs[iface->CurrentRxQueue].SendRingSize;
    return HWA_SUCCESS;
}
