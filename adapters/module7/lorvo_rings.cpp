// The 100-gigabit adapter's transmit and receive rings: allocation and freeing, queue set-up through the
// LAN queue contexts, the receive enable handshake, queue selection, the receive descriptor type, the
// resource-calculation method and the free and ready descriptor counts.
#include "lorvo_rings.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_traffic.h"
#include "shared/lorvo_lan_txq.h"
#include "shared/lorvo_regs.h"

namespace {

// Each queue has a control record with its DMA ring, its buffers and its software indices, and the
// methods take it through allocation, set-up, use and freeing. Set-up writes the ring, programs
// the queue context and then hands the queue to the firmware (transmit) or the enable handshake
// (receive); freeing takes it back from the hardware before the memory goes. The interface record
// holds the record tables, the queue counts and the current queues, and the adapter's transmit
// method decides how free descriptors are counted. A ring pointer other than NULL marks a queue as
// allocated, so a set-up that fails during selection frees the ring again.
constexpr u32 kRingAlignment = 4096;
constexpr u32 kBufferAlignment = 4096;
constexpr u32 kHeadWritebackBytes = 4;
constexpr u32 kHeadWritebackAlignment = 16;
constexpr u32 kCountRounding = 8;
// The contexts count descriptors in 13 bits.
constexpr u32 kMaxDescriptors = 8184;
// Context units: ring bases and buffer sizes are counted in 128-byte units.
constexpr u32 kContextUnitBytes = 128;
// The receive enable and disable handshakes: polls of the status bit, a wait before each.
constexpr u32 kHandshakePolls = 20;
// Twenty polls of 5 ms make the 100 milliseconds named in the handshake's error texts; change
// those texts along with these values.
constexpr u32 kHandshakeIntervalMs = 5;
// Largest piece of a ring built on the stack before it is copied to DMA memory.
constexpr u32 kRingChunkBytes = 2048;

constexpr HWA_DEBUG_MASK kQueueMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
constexpr HWA_DEBUG_MASK kErrorMask = HWA_DEBUG_ERRORS | kQueueMask;
constexpr HWA_DEBUG_MASK kMemoryMask = HWA_DEBUG_MEMORY;
constexpr HWA_DEBUG_MASK kStartMask = HWA_DEBUG_START_STOP_RESET;

// Both 0 and all ones ask for the default size. The methods here pass all ones when they allocate
// a ring on demand.
bool IsDefaultCount(u32 count) {
    return count == 0 || count == 0xFFFFFFFFu;
}

// The count rounded up to a multiple of 8, 0 when that leaves what the hardware can count.
u32 RoundedCount(u32 count) {
    // 100 becomes 104, 8184 stays, and 8185 becomes 8192, which is over the limit and gives 0. The
    // sum is taken in 64 bits because a count close to 0xFFFFFFFF would otherwise wrap to a small,
    // valid-looking number.
    const u64 rounded =
        (static_cast<u64>(count) + (kCountRounding - 1)) & ~static_cast<u64>(kCountRounding - 1);
    return rounded <= kMaxDescriptors ? static_cast<u32>(rounded) : 0;
}

HWA_LORVO_ADAPTER_INTERFACE* Iface(HWA_ADAPTER_HANDLE handle) {
    return _HwaLorvoInterfaceOf(handle);
}

// Registers of one kind lie a fixed step apart, one for each queue. The queue number is not
// checked here, so callers look up the queue's record first.
u32 QueueRegister(u32 base, u32 queue) {
    return base + LORVO_QUEUE_REG_STEP * queue;
}

// Reads the status bit that the hardware reports, not the request bit that RxHandshake writes; the
// two differ while a change is under way.
bool RxQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue) {
    return (_HwaReadMacReg(handle, QueueRegister(LORVO_QRX_CTRL, queue)) & LORVO_QRX_CTRL_ENABLED) != 0;
}

// Takes the pointer by reference and sets it to NULL, so a second free does nothing and the NULL
// tests that steer allocation and clean-up stay true.
template <class T> void FreeHeap(T*& block) {
    if (block != NULL) {
        HwaFreeMemory(block, __FILE__, __LINE__);
        block = NULL;
    }
}
// Keeps the same contract as FreeHeap for memory from the DMA allocator. The matching physical
// address is a separate field, which the caller has to clear.
void FreeDma(HWA_ADAPTER_HANDLE handle, void*& block) {
    if (block != NULL) {
        HwaFreeDeviceDmaMemory(handle, block, __FILE__, __LINE__);
        block = NULL;
    }
}

// A 32-byte descriptor covers two slots of 16 bytes, so descriptor 3 starts at slot 6; with
// 16-byte descriptors it starts at slot 3.
u32 RxStride(const HWA_LORVO_RX_CONTROL* record) {
    return record->DescriptorType == HWA_LORVO_RX_DESCRIPTOR_32 ? 2u : 1u;
}

const char* Direction(BOOLEAN transmit) {
    return transmit ? "transmit" : "receive";
}

// The receive enable and disable handshakes: nothing when the status already shows the wanted state.
HWA_STATUS RxHandshake(HWA_ADAPTER_HANDLE handle, u32 queue, bool enable) {
    const u32 reg = QueueRegister(LORVO_QRX_CTRL, queue);
    if (RxQueueEnabled(handle, queue) == enable) {
        return HWA_SUCCESS;
    }
    (void)_HwaModifyMacReg(handle, reg, enable ? 0u : LORVO_QRX_CTRL_ENABLE_REQUEST,
                           enable ? LORVO_QRX_CTRL_ENABLE_REQUEST : 0u);
    // A timeout leaves the request as written. After a failed enable the request bit is therefore
    // still set, and a later disable would return early because the status already reads off;
    // UndoRxQueue clears the bit itself for this reason.
    for (u32 poll = 0; poll < kHandshakePolls; poll++) {
        HwaDelayMilliseconds(kHandshakeIntervalMs);
        if (RxQueueEnabled(handle, queue) == enable) {
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(
        kErrorMask,
        enable ? "ERROR: Could not enable Rx queue no %d, although tried for 100 milliseconds\n"
               : "ERROR: Could not disable Rx queue no %d, although tried for 100 milliseconds\n",
        queue);
    return HWA_QUEUE_ENABLE_FAILED;
}

// Writes the read form of every descriptor of a receive ring (buffer address in quadword 0, the rest 0), a
// piece at a time.
void WriteRxRing(const HWA_LORVO_RX_CONTROL* record, u32 descriptors, u32 stride) {
    u8 chunk[kRingChunkBytes];
    const u32 bytes = stride * HWA_LORVO_RX_SLOT_BYTES;
    // The 2048-byte piece holds 128 descriptors of 16 bytes or 64 of 32 bytes. Both sizes divide
    // it evenly, so no descriptor is split between two copies.
    const u32 perChunk = kRingChunkBytes / bytes;
    for (u32 first = 0; first < descriptors; first += perChunk) {
        // The last piece may be shorter: 300 descriptors of 16 bytes go out as 128, 128 and 44.
        const u32 n = descriptors - first < perChunk ? descriptors - first : perChunk;
        // Quadword 1 has to be 0 in a fresh descriptor, because the done bit is later looked for
        // there.
        std::memset(chunk, 0, sizeof(chunk));
        for (u32 i = 0; i < n; i++) {
            // With a stride of 2 only every other buffer is handed out: descriptor 5 gets buffer
            // 10, and buffer 11 stays allocated but idle.
            const u64 address = record->BufferPhysical[(first + i) * stride];
            std::memcpy(chunk + i * bytes, &address, sizeof(address));
        }
        (void)HwaUtoKMemcpy(static_cast<u8*>(record->Ring) + static_cast<u64>(first) * bytes, chunk,
                            static_cast<u64>(n) * bytes);
    }
}

// Gives every pool buffer the ring still names back (the pool keeps its use counts right when a ring is
// set up again or goes).
void ReleaseRingBuffers(HWA_ADAPTER_HANDLE handle, HWA_LORVO_TX_CONTROL* record, u32 queue) {
    // The table is missing before the first allocation and after one that failed half way; the
    // ring then names no buffers.
    if (record->BufferIndex == NULL) {
        return;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    for (u32 slot = 0; slot < record->DescriptorCount; slot++) {
        if (record->BufferIndex[slot] != HWA_TX_BUFFER_NONE) {
            // With no pool there is nothing to give the buffer back to, so the entry is only
            // cleared.
            if (adapter->TxBufferPool.Count != 0) {
                (void)_HwaReleaseTransmitBuffer(adapter, &record->BufferIndex[slot], queue);
            }
            record->BufferIndex[slot] = HWA_TX_BUFFER_NONE;
        }
    }
}

void FreeRxQueueMemory(HWA_ADAPTER_HANDLE handle, HWA_LORVO_RX_CONTROL* record, u32 queue) {
    // A ring freed here may come back at the same address: nothing read from it before may serve it then.
    if (HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle)) {
        lor_rx_ahead_discard(&iface->RxAhead);
    }
    if (record->Ring != NULL) {
        HwaMaskedDebugPrint(kMemoryMask, "Freeing RX descriptors for Q%d.\n", queue);
        FreeDma(handle, record->Ring);
        record->RingPhysical = 0;
    }
    // The allocation makes both tables before the first DMA buffer, so when either is missing
    // there are no buffers to free.
    if (record->Buffers != NULL && record->BufferPhysical != NULL) {
        HwaMaskedDebugPrint(kMemoryMask, "Freeing RX buffers for Q%d.\n", queue);
        // BufferCount is the full size even when the allocation stopped half way. Entries that
        // never got a buffer must be NULL, which FreeDma skips.
        for (u32 i = 0; i < record->BufferCount; i++) {
            FreeDma(handle, record->Buffers[i]);
            record->BufferPhysical[i] = 0;
        }
    }
    FreeHeap(record->Buffers);
    FreeHeap(record->BufferPhysical);
    FreeHeap(record->DescriptorCache);
    record->BufferCount = 0;
}

// Takes back a receive queue whose set-up failed: its enable request withdrawn, then its context cleared
// and its memory freed, so that the next selection or start sets it up afresh rather than taking the ring
// for a working queue. A queue the hardware still shows enabled keeps its memory.
void UndoRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    (void)_HwaModifyMacReg(handle, QueueRegister(LORVO_QRX_CTRL, queue), LORVO_QRX_CTRL_ENABLE_REQUEST, 0u);
    (void)_HwaLorvoFreeReceiveResourcesPerQueue(handle, queue);
}

// Reads `count` 16-byte slots of a ring from `first` on (no wrap) into `out`.
void ReadRing(void* ring, u32 first, u32 count, u8* out) {
    (void)HwaKtoUMemcpy(out, static_cast<u8*>(ring) + static_cast<u64>(first) * HWA_LORVO_TX_DESC_BYTES,
                        static_cast<u64>(count) * HWA_LORVO_TX_DESC_BYTES);
}

// The copy reads the value without asking for any alignment of the byte pointer.
u64 Quadword(const u8* descriptor, u32 index) {
    u64 value = 0;
    std::memcpy(&value, descriptor + 8 * index, sizeof(value));
    return value;
}

// Free descriptors under the write-back method: from next-to-use on, every slot the hardware wrote back
// (type 0xF) or that holds nothing since the set-up, up to the first one still pending.
HWA_STATUS CountWrittenBack(HWA_LORVO_TX_CONTROL* record, u32* free, u32* firstPending) {
    // Example: with 8 descriptors, next-to-use at 6, slots 6, 7, 0 and 1 done and slot 2 pending,
    // the result is 4 free and 2 as the first pending slot.
    const u32 count = record->DescriptorCount;
    u8* ring = static_cast<u8*>(HwaAllocateMemory(count * HWA_LORVO_TX_DESC_BYTES, __FILE__, __LINE__));
    if (ring == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The scan works on one copied picture of the ring, so the DMA memory is read in a single pass
    // and later write-backs cannot change the count half way.
    ReadRing(record->Ring, 0, count, ring);
    u32 n = 0;
    while (n < count) {
        const u8* d = ring + static_cast<u64>((record->NextToUse + n) % count) * HWA_LORVO_TX_DESC_BYTES;
        const u64 qw0 = Quadword(d, 0);
        const u64 qw1 = Quadword(d, 1);
        const bool done = (qw1 & HWA_LORVO_TX_DESC_TYPE_MASK) == HWA_LORVO_TX_DESC_TYPE_DONE;
        // Set-up zeroes the ring, so a queue that has sent nothing yet counts as wholly free.
        const bool empty = qw0 == 0 && qw1 == 0;
        if (!done && !empty) {
            break;
        }
        n++;
    }
    // When every slot is free, n equals count and the first pending slot comes out as next-to-use
    // itself. The caller can then still walk backwards from it over the whole ring.
    HwaFreeMemory(ring, __FILE__, __LINE__);
    *free = n;
    *firstPending = (record->NextToUse + n) % count;
    return HWA_SUCCESS;
}

// What a transmit queue holds in memory: its ring, its buffers' places and its write-back area.
void FreeTxQueueMemory(HWA_ADAPTER_HANDLE handle, HWA_LORVO_TX_CONTROL* record, u32 queue) {
    // The buffers go back while the index table still exists; the table itself is freed last.
    ReleaseRingBuffers(handle, record, queue);
    if (record->Ring != NULL) {
        FreeDma(handle, record->Ring);
        record->RingPhysical = 0;
    }
    FreeHeap(record->DescriptorCache);
    if (record->HeadWriteback != NULL) {
        FreeDma(handle, record->HeadWriteback);
        record->HeadWritebackPhysical = 0;
    }
    FreeHeap(record->BufferIndex);
}

} // namespace

// The pool's buffers, the receive buffers and the dbuf field of the receive context all take their
// size from here. They have to agree, or the hardware could be told of more room than a buffer
// has.
u32 _HwaLorvoQueueBufferSize(void) {
    return _HwaQueueBufferSize(HWA_LORVO_MAX_BUFFER_BYTES);
}

// This lookup is the bounds check for transmit queue numbers: NULL means no table or a number
// outside it, and callers turn that into an invalid parameter. The pointer holds until the tables
// are destroyed.
HWA_LORVO_TX_CONTROL* _HwaLorvoTxControl(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->TxControl == NULL || queue >= iface->TxQueueCount) {
        return NULL;
    }
    return static_cast<HWA_LORVO_TX_CONTROL*>(iface->TxControl) + queue;
}

// The receive side is bounded by its own count, since the two directions may have different
// numbers of queues.
HWA_LORVO_RX_CONTROL* _HwaLorvoRxControl(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->RxControl == NULL || queue >= iface->RxQueueCount) {
        return NULL;
    }
    return static_cast<HWA_LORVO_RX_CONTROL*>(iface->RxControl) + queue;
}

// ---- control tables ------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoCreateQueueControls(HWA_ADAPTER_HANDLE handle, u32 txQueues, u32 rxQueues) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || txQueues == 0 || rxQueues == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // The sizes are worked out in 64 bits because the allocator takes 32. A product that does not
    // fit is refused before the old tables are touched.
    const u64 txBytes = static_cast<u64>(txQueues) * sizeof(HWA_LORVO_TX_CONTROL);
    const u64 rxBytes = static_cast<u64>(rxQueues) * sizeof(HWA_LORVO_RX_CONTROL);
    if (txBytes > 0xFFFFFFFFull || rxBytes > 0xFFFFFFFFull) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The old tables go before the new ones are allocated. If that allocation fails the adapter
    // has no tables at all, and the record lookups return NULL until a later call succeeds.
    _HwaLorvoDestroyQueueControls(handle);
    void* tx = HwaAllocateMemory(static_cast<u32>(txBytes), __FILE__, __LINE__);
    void* rx = HwaAllocateMemory(static_cast<u32>(rxBytes), __FILE__, __LINE__);
    if (tx == NULL || rx == NULL) {
        FreeHeap(tx);
        FreeHeap(rx);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The new records are used without being filled in: the NULL tests on Ring and Buffers and the
    // test for scheduler id 0 rely on zeroed memory from the allocator.
    iface->TxControl = tx;
    iface->RxControl = rx;
    iface->TxQueueCount = txQueues;
    iface->RxQueueCount = rxQueues;
    iface->CurrentTxQueue = 0;
    iface->CurrentRxQueue = 0;
    return HWA_SUCCESS;
}

// Takes everything down whatever the hardware answers: the ordinary frees run first, then a second
// pass over the records collects what they had to leave. The queue counts are reset last because
// the loops and lookups are bounded by them. Without tables the call only resets the counts and
// the current queues.
void _HwaLorvoDestroyQueueControls(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return;
    }
    if (iface->TxControl != NULL) {
        // Freed also when the firmware would not let a queue go: the records go with the adapter.
        (void)_HwaLorvoFreeTransmitResources(handle);
        // A queue that was freed in the ordinary way has only NULL pointers by now, so this pass
        // does nothing for it.
        for (u32 q = 0; q < iface->TxQueueCount; q++) {
            FreeTxQueueMemory(handle, _HwaLorvoTxControl(handle, q), q);
        }
    }
    if (iface->RxControl != NULL) {
        // Freed also when the hardware would not let a queue go: the records go with the adapter.
        (void)_HwaLorvoFreeReceiveResources(handle);
        for (u32 q = 0; q < iface->RxQueueCount; q++) {
            HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, q);
            // Only a queue that would not stop still holds memory here. Its context is cleared
            // first, so that the hardware is no longer pointed at a ring that is about to go.
            if (record->Ring != NULL || record->Buffers != NULL) {
                (void)lorvo_rxq_ctx_zero(&iface->Hw, q);
                FreeRxQueueMemory(handle, record, q);
            }
        }
    }
    FreeHeap(iface->TxControl);
    FreeHeap(iface->RxControl);
    iface->TxQueueCount = 0;
    iface->RxQueueCount = 0;
    iface->CurrentTxQueue = 0;
    iface->CurrentRxQueue = 0;
}

// ---- allocation ------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoAllocateTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved,
                                                      u32 queue) {
    (void)reserved;
    HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const char* failure = NULL;
    // An existing ring is kept and count is ignored, so a repeated call adds only what is missing.
    // To change the size of a ring, free the queue first.
    if (record->Ring == NULL) {
        // A count beyond the hardware's limit is rounded to 0. No DMA memory is then asked for,
        // and the missing ring takes the call down the failure path as an allocation error.
        const u32 descriptors = IsDefaultCount(count) ? HWA_LORVO_TX_DEFAULT_COUNT : RoundedCount(count);
        HwaMaskedDebugPrint(kMemoryMask, "TX Resources allocated %d\n", descriptors);
        record->DescriptorCount = descriptors;
        const u32 ringBytes = descriptors * HWA_LORVO_TX_DESC_BYTES;
        if (descriptors != 0) {
            record->Ring = HwaAllocateDeviceDmaMemory(handle, ringBytes, kRingAlignment,
                                                      &record->RingPhysical, __FILE__, __LINE__);
        }
        // The allocations form a chain: the first one that fails sets the message, and those after
        // it are not tried.
        if (record->Ring == NULL) {
            record->RingPhysical = 0;
            failure = "ERROR: Tx Desc (DMA) alloc failed\n";
        } else if ((record->DescriptorCache = HwaAllocateMemory(ringBytes, __FILE__, __LINE__)) == NULL) {
            failure = "ERROR: Tx Desc (cache) alloc failed\n";
        } else if ((record->BufferIndex = static_cast<u32*>(
                        HwaAllocateMemory(descriptors * sizeof(u32), __FILE__, __LINE__))) == NULL) {
            failure = "ERROR: Tx Buffer Index table alloc failed\n";
        } else {
            // The entries must read as none before the table can reach any clean-up, because
            // ReleaseRingBuffers takes every other value for a pool buffer that has to be given
            // back.
            for (u32 slot = 0; slot < descriptors; slot++) {
                record->BufferIndex[slot] = HWA_TX_BUFFER_NONE;
            }
        }
    }
    if (failure == NULL && record->HeadWriteback == NULL) {
        record->HeadWriteback =
            HwaAllocateDeviceDmaMemory(handle, kHeadWritebackBytes, kHeadWritebackAlignment,
                                       &record->HeadWritebackPhysical, __FILE__, __LINE__);
        if (record->HeadWriteback == NULL) {
            record->HeadWritebackPhysical = 0;
            failure = "ERROR: Tx Head WB alloc failed\n";
        }
    }
    // The per-queue free copes with a half-built record, since each pointer is tested before it is
    // freed. A queue that was never handed to the firmware has scheduler id 0, so no disable
    // command is sent.
    if (failure != NULL) {
        HwaMaskedDebugPrint(kErrorMask, "%s", failure);
        HwaMaskedDebugPrint(kErrorMask, "ERROR: TX Recource allocation failed.\n");
        (void)_HwaLorvoFreeTransmitResourcesPerQueue(handle, queue);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    return HWA_SUCCESS;
}

// One buffer pool serves all transmit queues and is made only when there is none yet; after that
// each queue gets its ring and tables. Both must be in place before the queues are set up.
HWA_STATUS _HwaLorvoAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 pool = count;
    if (IsDefaultCount(count)) {
        // By default the pool has at least one buffer for each queue: the queue count is used when
        // it is larger than the default descriptor count.
        pool = iface->TxQueueCount > HWA_LORVO_TX_DEFAULT_COUNT ? iface->TxQueueCount
                                                                : HWA_LORVO_TX_DEFAULT_COUNT;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (adapter->TxBufferPool.Count == 0) {
        status = _HwaAllocateTransmitBuffers(adapter, pool, _HwaLorvoQueueBufferSize(), 0);
        // A short pool still carries traffic.
        if (status != HWA_SUCCESS && status != HWA_ALLOCATED_LESS_THAN_REQUESTED) {
            return status;
        }
    }
    // Without a queue table the pool is all there is to provide, and its status is the answer.
    if (iface->TxControl == NULL) {
        return status;
    }
    for (u32 q = 0; q < iface->TxQueueCount; q++) {
        status = _HwaLorvoAllocateTransmitResourcesPerQueue(handle, count, reserved, q);
        if (status != HWA_SUCCESS) {
            // The queues before q keep their memory. A second call passes over them, and
            // _HwaLorvoFreeTransmitResources takes them back.
            HwaMaskedDebugPrint(kErrorMask,
                                "ERROR: Cannot allocate resources for all queues (%d), stopped at Q %d\n",
                                iface->TxQueueCount, q);
            return status;
        }
    }
    return status;
}

HWA_STATUS _HwaLorvoAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved,
                                                     u32 queue) {
    (void)reserved;
    HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const char* failure = NULL;
    // As for transmit, an existing ring keeps its size and count is ignored.
    if (record->Ring == NULL) {
        const u32 slots = IsDefaultCount(count) ? HWA_LORVO_RX_DEFAULT_SLOTS : RoundedCount(count);
        HwaMaskedDebugPrint(kMemoryMask, "RX Resources allocated %d\n", slots);
        // The size is kept in 16-byte slots whatever the descriptor type is, so a change of type
        // can use the same ring and buffers again without a new allocation.
        record->SlotCount = slots;
        const u32 ringBytes = slots * HWA_LORVO_RX_SLOT_BYTES;
        if (slots != 0) {
            record->Ring = HwaAllocateDeviceDmaMemory(handle, ringBytes, kRingAlignment,
                                                      &record->RingPhysical, __FILE__, __LINE__);
        }
        if (record->Ring == NULL) {
            record->RingPhysical = 0;
            failure = "ERROR: Rx Desc (DMA) alloc failed\n";
        } else if ((record->DescriptorCache = HwaAllocateMemory(ringBytes, __FILE__, __LINE__)) == NULL) {
            failure = "ERROR: Rx Desc (cache) alloc failed\n";
        }
    }
    if (failure == NULL && record->Buffers == NULL) {
        const u32 slots = record->SlotCount;
        // Set before the tables exist, so that the clean-up after a partial failure knows how many
        // entries to walk.
        record->BufferCount = slots;
        if ((record->BufferPhysical =
                 static_cast<u64*>(HwaAllocateMemory(slots * sizeof(u64), __FILE__, __LINE__))) == NULL) {
            failure = "ERROR: Rx Buffer (physical ptr table) alloc failed\n";
        } else if ((record->Buffers = static_cast<void**>(
                        HwaAllocateMemory(slots * sizeof(void*), __FILE__, __LINE__))) == NULL) {
            failure = "ERROR: Rx Buffer (virtual ptr table) alloc failed\n";
        }
        const u32 size = _HwaLorvoQueueBufferSize();
        // Each slot gets a buffer of its own, enough for the type with the most descriptors. The
        // test of failure in the condition also keeps the loop from running when one of the tables
        // is missing.
        for (u32 i = 0; i < slots && failure == NULL; i++) {
            record->Buffers[i] = HwaAllocateDeviceDmaMemory(handle, size, kBufferAlignment,
                                                            &record->BufferPhysical[i], __FILE__, __LINE__);
            if (record->Buffers[i] == NULL) {
                record->BufferPhysical[i] = 0;
                failure = "ERROR: Rx Buffer (DMA) alloc failed\n";
            } else {
                (void)HwaKMemset(record->Buffers[i], 0, size);
            }
        }
    }
    if (failure != NULL) {
        HwaMaskedDebugPrint(kErrorMask, "%s", failure);
        HwaMaskedDebugPrint(kErrorMask, "ERROR: RX Recource allocation failed.\n");
        (void)_HwaLorvoFreeReceiveResourcesPerQueue(handle, queue);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    return HWA_SUCCESS;
}

// Only queue 0 gets its ring here, with the caller's count. The other queues get one of the
// default size in _HwaLorvoSetupReceiveStructures or when they are first selected.
HWA_STATUS _HwaLorvoAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxControl == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaLorvoAllocateReceiveResourcesPerQueue(handle, count, reserved, 0);
}

// ---- freeing ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoFreeTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A scheduler id other than 0 means that the firmware has the queue. It must let go before the
    // ring is freed, or the device could go on fetching descriptors from memory that has been
    // given to someone else.
    if (record->SchedulerNodeId != 0) {
        const u16 id = record->FirmwareQueueId;
        const u32 teid = record->SchedulerNodeId;
        const lorvo_status shared =
            lorvo_disable_lan_txqs(iface->Hw.port_info, 1, &id, &teid, LORVO_NO_RESET, 0, NULL);
        if (shared != LORVO_SUCCESS) {
            // The firmware still runs the queue on this ring: both stay, for the next free to take back.
            HwaMaskedDebugPrint(kErrorMask, "Failed to disable Queue # %d in FW.\n", queue);
            return HWA_QUEUE_DISABLE_FAILED;
        }
        // Both ids are cleared at once, so a second free of this queue sends no second disable
        // command.
        record->FirmwareQueueId = 0;
        record->SchedulerNodeId = 0;
    }
    FreeTxQueueMemory(handle, record, queue);
    return HWA_SUCCESS;
}


// All queues are tried even after one has failed, and the last failure is what the caller gets.
// The pool goes after the queues because their clean-up gives buffers back to it.
HWA_STATUS _HwaLorvoFreeTransmitResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS result = HWA_SUCCESS;
    for (u32 q = 0; iface->TxControl != NULL && q < iface->TxQueueCount; q++) {
        const HWA_STATUS status = _HwaLorvoFreeTransmitResourcesPerQueue(handle, q);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not free resources of Tx queue no %d\n", q);
            result = status;
        }
    }
    const HWA_STATUS status = _HwaFreeTransmitBuffers(adapter);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not free Tx buffers.\n");
        result = status;
    }
    return result;
}

HWA_STATUS _HwaLorvoFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // An enabled queue may still write frames into its buffers, so its memory is kept and the
    // caller has to disable it first.
    if (RxQueueEnabled(handle, queue)) {
        HwaMaskedDebugPrint(
            kErrorMask,
            "ERROR: Rx queue no %d is still enabled. Disable queue prior to freeing its resources. \n",
            queue);
        return HWA_QUEUE_DISABLE_FAILED;
    }
    // The hardware forgets the ring before it goes.
    (void)lorvo_rxq_ctx_zero(&iface->Hw, queue);
    FreeRxQueueMemory(handle, record, queue);
    return HWA_SUCCESS;
}

// Each queue is disabled and then freed. One that does not stop keeps its memory while the loop
// goes on with the next, and the last failure is returned. Without a control table there is
// nothing to do and the result is success.
HWA_STATUS _HwaLorvoFreeReceiveResources(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS result = HWA_SUCCESS;
    for (u32 q = 0; iface->RxControl != NULL && q < iface->RxQueueCount; q++) {
        HWA_STATUS status = _HwaLorvoDisableRxQueue(handle, q);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not disable Rx queue no %d\n", q);
            result = status;
            continue;
        }
        status = _HwaLorvoFreeReceiveResourcesPerQueue(handle, q);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not free resources of Rx queue no %d\n", q);
            result = status;
        }
    }
    return result;
}

// ---- set-up ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoSetupTransmitStructuresPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->TxControl == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Tx Control not allocated.\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    if (record == NULL || record->Ring == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Queue %d Tx Ring not allocated.\n", queue);
        return HWA_PARAMETER_INVALID;
    }
    // The method is read here and goes into the queue context as cq_mode. A method chosen later
    // reaches that context only when the queue is set up again.
    const bool completionQueue = adapter->TxResourceMethod == HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE;
    if (completionQueue && !iface->CompletionQueue.Initialized) {
        HwaMaskedDebugPrint(kErrorMask, "Completion queue is not initialized\n");
        return HWA_INITIALIZATION_FAILED;
    }
    lorvo_hw* hw = &iface->Hw;
    // On a second set-up the ring may still name pool buffers. They go back before the indices
    // restart; otherwise their use counts would stay raised although nothing is going to send
    // them.
    ReleaseRingBuffers(handle, record, queue);
    (void)HwaKMemset(record->Ring, 0, static_cast<u64>(record->DescriptorCount) * HWA_LORVO_TX_DESC_BYTES);
    // The software indices and the head and doorbell registers all restart at 0 with the whole
    // ring free. They have to restart together, because the free count is worked out from head and
    // next-to-use, and equal values mean an empty ring.
    record->NextToUse = 0;
    record->NextToClean = 0;
    record->FreeCount = record->DescriptorCount;
    (void)HwaWriteMacRegister32(handle, QueueRegister(LORVO_QTX_HEAD, queue), 0);
    (void)HwaWriteMacRegister32(handle, QueueRegister(LORVO_QTX_DOORBELL, queue), 0);

    lorvo_tlan_ctx context = {};
    // The ring is aligned to 4096 bytes, so the division loses nothing: the address 0x12345000
    // becomes 0x2468A0.
    context.base = record->RingPhysical / kContextUnitBytes;
    context.port_num = hw->port_info != NULL ? hw->port_info[0].virt_port : 0;
    context.pf_num = hw->pf_id;
    context.vmvf_type = LORVO_TLAN_CTX_VMVF_TYPE_PF;
    // The queue belongs to the PF's VSI, which needs its LAN queue path for traffic class 0 before
    // the firmware can be asked to add a queue to it.
    context.src_vsi = hw->pf_vsi_num;
    context.cq_mode = completionQueue ? 1 : 0;
    context.cq_num = completionQueue ? static_cast<u16>(iface->CompletionQueue.Id) : 0;
    context.qnum = static_cast<u16>(queue);
    context.qlen = record->DescriptorCount;
    context.bits152 = 1;
    context.bits164 = 1;
    // The request carries one group with one queue, and the id asked for is the adapter's own
    // queue number. The ids that the firmware gives are read back from this same structure further
    // down.
    lorvo_aqc_add_tx_qgrp request = {};
    request.num_txqs = 1;
    request.txqs[0].txq_id = static_cast<u16>(queue);
    request.txqs[0].info.valid_sections = 1;
    // Turns the plain structure into the packed bit layout that the request carries, guided by the
    // field table lorvo_tlan_ctx_info.
    lorvo_status shared = lorvo_pack_ctx(&context, request.txqs[0].txq_ctx, lorvo_tlan_ctx_info);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot set CTX: %s (%s)\n", _HwaLorvoGetStatusString(shared),
                            _HwaLorvoGetLastAqErrorString(handle));
        return HWA_CONFIGURATION_FAILED;
    }
    shared = lorvo_enable_lan_txq(hw->port_info, hw->pf_vsi_num, 0, 1, &request, sizeof(request), NULL);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot add LAN txq: %s (%s)\n", _HwaLorvoGetStatusString(shared),
                            _HwaLorvoGetLastAqErrorString(handle));
        // A queue the firmware already has is the queue we want.
        if (shared != LORVO_ERR_AQ_ERROR || hw->cq[0].sq_last_status != LORVO_AQ_RC_EEXIST) {
            return HWA_CONFIGURATION_FAILED;
        }
        // This return comes before the ids are stored, so the record keeps those it had.
        return HWA_SUCCESS;
    }
    // Both ids are taken from the reply. The per-queue free needs them for its disable command and
    // reads a scheduler id other than 0 as the sign that there is a queue to disable.
    record->FirmwareQueueId = request.txqs[0].txq_id;
    record->SchedulerNodeId = request.txqs[0].q_teid;
    HwaMaskedDebugPrint(kStartMask, " AqData.txqs[0].tx_q_id: %d\n", record->FirmwareQueueId);
    HwaMaskedDebugPrint(kStartMask, " AqData.txqs[0].queue_teid: %d\n", record->SchedulerNodeId);
    return HWA_SUCCESS;
}

// The order is ring contents, context, tail, then enable: the hardware may fetch descriptors as
// soon as the queue is on, so all they depend on must be in place by then. A failure leaves the
// memory allocated; the selection and the change of descriptor type clean up with UndoRxQueue.
HWA_STATUS _HwaLorvoSetupReceiveStructuresPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->RxControl == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Rx Control not allocated.\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, queue);
    if (record == NULL || record->Ring == NULL || record->Buffers == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Queue %d Rx Ring not allocated.\n", queue);
        return HWA_PARAMETER_INVALID;
    }
    // The stored count belongs to the old contents of the ring, which are about to be overwritten.
    record->ReadyCount = 0;
    const u32 stride = RxStride(record);
    // 512 slots make 512 descriptors of 16 bytes or 256 of 32 bytes.
    const u32 descriptors = record->SlotCount / stride;
    WriteRxRing(record, descriptors, stride);
    lor_rx_ahead_discard(&iface->RxAhead); // the ring is armed afresh: what was read ahead from it is gone
    std::memset(record->DescriptorCache, 0, static_cast<u64>(record->SlotCount) * HWA_LORVO_RX_SLOT_BYTES);

    lorvo_hw* hw = &iface->Hw;
    // A failed clear is only reported. The store below writes the new context, and it is the
    // failure of that step that ends the set-up.
    lorvo_status shared = lorvo_rxq_ctx_zero(hw, queue);
    if (shared != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Failed to clear RxQ context: %s\n",
                            _HwaLorvoGetStatusString(shared));
    }
    lorvo_rlan_ctx context = {};
    context.head = 0;
    context.base = record->RingPhysical / kContextUnitBytes;
    // The length is given in descriptors and not in slots, so it changes with the descriptor type
    // although the memory stays the same.
    context.qlen = static_cast<u16>(descriptors);
    // Counted in units of 128 bytes: a buffer of 2048 bytes would be given as 16.
    context.dbuf = static_cast<u16>(_HwaLorvoQueueBufferSize() / kContextUnitBytes);
    context.dsize = record->DescriptorType == HWA_LORVO_RX_DESCRIPTOR_32 ? 1 : 0;
    context.bits117 = 1;
    // This limit is in bytes, unlike base and dbuf.
    context.rxmax = HWA_LORVO_MAX_BUFFER_BYTES;
    context.bits198 = 1;
    shared = lorvo_rxq_ctx_store(hw, &context, queue);
    if (shared != LORVO_SUCCESS) {
        return HWA_CONFIGURATION_FAILED;
    }
    // The last index and not the count: 256 descriptors give a tail of 255. A tail of 256 would
    // name no descriptor, and wrapped round to 0 it would equal the head.
    record->Tail = descriptors - 1;
    (void)HwaWriteMacRegister32(handle, QueueRegister(LORVO_QRX_TAIL, queue), 0);
    (void)HwaWriteMacRegister32(handle, QueueRegister(LORVO_QRX_TAIL, queue), record->Tail);
    (void)HwaWriteMacRegister32(handle, QueueRegister(LORVO_QRX_SETUP, queue), LORVO_QRX_SETUP_VALUE);
    const HWA_STATUS status = _HwaLorvoEnableRxQueue(handle, queue);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR - Cannot enable RX Queue: %s\n", HwaGetStatusText(status));
        return status;
    }
    // Matches the head of 0 in the context, so reading starts at the first descriptor that the
    // hardware fills.
    record->NextToClean = 0;
    return HWA_SUCCESS;
}

// Each queue must already have its ring, unlike on the receive side, where a missing one is
// allocated. The first failure ends the loop and leaves the queues before it set up.
HWA_STATUS _HwaLorvoSetupTransmitStructures(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->TxControl == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 q = 0; q < iface->TxQueueCount; q++) {
        const HWA_STATUS status = _HwaLorvoSetupTransmitStructuresPerQueue(handle, q);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

// A ring that exists keeps the size it was allocated with, so a caller who wants another size for
// a queue has to allocate it before this call. The first failure ends the loop, and the queues
// before it stay enabled.
HWA_STATUS _HwaLorvoSetupReceiveStructures(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->RxControl == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 q = 0; q < iface->RxQueueCount; q++) {
        // Every receive queue runs from start on: one that has no ring yet gets one of the default size.
        HWA_STATUS status = HWA_SUCCESS;
        if (_HwaLorvoRxControl(handle, q)->Ring == NULL) {
            status = _HwaLorvoAllocateReceiveResourcesPerQueue(handle, 0xFFFFFFFFu, 0, q);
        }
        if (status == HWA_SUCCESS) {
            status = _HwaLorvoSetupReceiveStructuresPerQueue(handle, q);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

// Needs both control tables. Transmit comes first; when the receive side then fails, the transmit
// queues stay set up and it is left to the caller to free them.
HWA_STATUS _HwaLorvoSetupTxRxResources(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->TxControl == NULL || iface->RxControl == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaLorvoSetupTransmitStructures(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not setup Tx Resources (queue context).\n");
        return status;
    }
    status = _HwaLorvoSetupReceiveStructures(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "ERROR: Could not setup Rx Resources (queue context).\n");
    }
    return status;
}

// ---- receive queue enable and disable ---------------------------------------------------------------------

HWA_STATUS _HwaLorvoEnableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    // The record lookup bounds the queue number before a register address is worked out from it.
    if (_HwaLorvoRxControl(handle, queue) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return RxHandshake(handle, queue, true);
}

// Stops only the hardware's side. Ring, buffers and context stay, so the queue can afterwards be
// enabled again or freed.
HWA_STATUS _HwaLorvoDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    if (_HwaLorvoRxControl(handle, queue) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return RxHandshake(handle, queue, false);
}

// ---- queue selection, descriptor type, getters ------------------------------------------------------------

HWA_STATUS _HwaLorvoSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The first selection of a queue builds it at the default size. A queue that has a ring is
    // taken as working and merely becomes the current one, so selecting it again does not set it
    // up afresh.
    if (record->Ring == NULL) {
        HWA_STATUS status = _HwaLorvoAllocateTransmitResourcesPerQueue(handle, 0xFFFFFFFFu, 0, queue);
        if (status == HWA_SUCCESS) {
            status = _HwaLorvoSetupTransmitStructuresPerQueue(handle, queue);
        }
        if (status != HWA_SUCCESS) {
            // A queue that is not set up keeps no ring, so that the next selection sets it up afresh
            // rather than taking the ring for a working queue; the current queue stays as it was.
            (void)_HwaLorvoFreeTransmitResourcesPerQueue(handle, queue);
            return status;
        }
    }
    // Stored only once the queue is usable, so the methods that work on the current queue are not
    // pointed at one that failed.
    Iface(handle)->CurrentTxQueue = queue;
    return HWA_SUCCESS;
}

// Builds a missing queue on demand as for transmit, but cleans up through UndoRxQueue. An enable
// that timed out leaves its request bit set, and freeing the memory alone would not withdraw it.
HWA_STATUS _HwaLorvoSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (record->Ring == NULL) {
        HWA_STATUS status = _HwaLorvoAllocateReceiveResourcesPerQueue(handle, 0xFFFFFFFFu, 0, queue);
        if (status == HWA_SUCCESS) {
            status = _HwaLorvoSetupReceiveStructuresPerQueue(handle, queue);
        }
        if (status != HWA_SUCCESS) {
            UndoRxQueue(handle, queue);
            return status;
        }
    }
    Iface(handle)->CurrentRxQueue = queue;
    return HWA_SUCCESS;
}

// A result of 0 means either the first queue or a handle without an interface. Callers here look
// up the record next, and for such a handle that lookup gives NULL.
u32 _HwaLorvoGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    return iface != NULL ? iface->CurrentTxQueue : 0;
}

u32 _HwaLorvoGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    return iface != NULL ? iface->CurrentRxQueue : 0;
}

// The count is also 0 when the control tables were never created or have been destroyed.
u32 _HwaLorvoGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    return iface != NULL ? iface->TxQueueCount : 0;
}

u32 _HwaLorvoGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    return iface != NULL ? iface->RxQueueCount : 0;
}

HWA_STATUS _HwaLorvoSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    // The type is checked as a range, which relies on the 32-byte type having the highest value.
    if (iface == NULL || type > HWA_LORVO_RX_DESCRIPTOR_32 || iface->RxControl == NULL ||
        iface->RxQueueCount == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // Every queue is tried; a failed set-up is what the caller hears even when a later queue succeeds.
    HWA_STATUS result = HWA_SUCCESS;
    for (u32 q = 0; q < iface->RxQueueCount; q++) {
        HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, q);
        // A queue that already has the type is left alone, so it is not rewritten and keeps the
        // frames waiting in it.
        if (record->DescriptorType == type) {
            continue;
        }
        HwaMaskedDebugPrint(kQueueMask, "Setting descriptor type %d in queue %d\n", type, q);
        // Stored also when there is no ring yet; the later set-up picks the type up from the
        // record through RxStride.
        record->DescriptorType = type;
        if (record->Ring != NULL) {
            // Slots and buffers stay and are only divided up anew: 512 slots go from 512
            // descriptors to 256, or back. Every descriptor is rewritten, so frames still waiting
            // in the ring are lost.
            const HWA_STATUS status = _HwaLorvoSetupReceiveStructuresPerQueue(handle, q);
            if (status != HWA_SUCCESS) {
                // The ring is freed, but the new type stays in the record and is used when the
                // queue is next built.
                UndoRxQueue(handle, q);
                result = status;
            }
        }
    }
    return result;
}

// Answers for the current receive queue only, although the setter changes all of them. Without a
// record it gives the 16-byte type, so the caller cannot tell a bad handle from that type.
u32 _HwaLorvoGetRxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    const HWA_LORVO_RX_CONTROL* record =
        iface != NULL ? _HwaLorvoRxControl(handle, iface->CurrentRxQueue) : NULL;
    const u32 type = record != NULL ? record->DescriptorType : HWA_LORVO_RX_DESCRIPTOR_16;
    HwaMaskedDebugPrint(kQueueMask, "Getting RX descriptor type %d for queue %d\n", type,
                        iface != NULL ? iface->CurrentRxQueue : 0);
    return type;
}

// The caller gets a raw copy and must provide room for a whole record. The pointers in the copy
// still lead to the queue's own memory: the caller must not free them, and they are no longer
// valid once the queue is freed.
HWA_STATUS _HwaLorvoGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources) {
    const HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    if (record == NULL || resources == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(resources, record, sizeof(*record));
    return HWA_SUCCESS;
}

// Works as for transmit. The ready count in the copy is only as fresh as the last count or set-up
// of the queue.
HWA_STATUS _HwaLorvoGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources) {
    const HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, queue);
    if (record == NULL || resources == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(resources, record, sizeof(*record));
    return HWA_SUCCESS;
}

// A bad handle gives queue 0 here; the record lookup then fails, so the caller sees an invalid
// parameter.
HWA_STATUS _HwaLorvoGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources) {
    return _HwaLorvoGetTxQueueResourcesOnQueue(handle, _HwaLorvoGetCurrentTxQueue(handle), resources);
}

HWA_STATUS _HwaLorvoGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources) {
    return _HwaLorvoGetRxQueueResourcesOnQueue(handle, _HwaLorvoGetCurrentRxQueue(handle), resources);
}

HWA_STATUS _HwaLorvoGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The size is the number of descriptors in the current queue's ring, not a number of bytes.
    const HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, _HwaLorvoGetCurrentTxQueue(handle));
    *size = record != NULL ? record->DescriptorCount : 0;
    return record != NULL ? HWA_SUCCESS : HWA_RESOURCE_UNAVAILABLE;
}

HWA_STATUS _HwaLorvoGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The size is counted in 16-byte slots: a ring of 512 slots reports 512 even when 32-byte
    // descriptors leave it with only 256 of them.
    const HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, _HwaLorvoGetCurrentRxQueue(handle));
    *size = record != NULL ? record->SlotCount : 0;
    return record != NULL ? HWA_SUCCESS : HWA_RESOURCE_UNAVAILABLE;
}

// ---- resource-calculation method ------------------------------------------------------------------------

HWA_STATUS _HwaLorvoSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (adapter == NULL || iface == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "NULL pointer passed as Adapter Handle in %s\n", __func__);
        return HWA_PARAMETER_INVALID;
    }
    // Each direction has its own method word, but only the transmit choice also exchanges a
    // function in the adapter's table.
    u32* word = transmit ? &adapter->TxResourceMethod : &adapter->RxResourceMethod;
    switch (method) {
    case HWA_LORVO_RESOURCE_METHOD_DEFAULT:
    case HWA_LORVO_RESOURCE_METHOD_WRITEBACK:
        HwaMaskedDebugPrint(kQueueMask,
                            method == HWA_LORVO_RESOURCE_METHOD_DEFAULT
                                ? "Setting %s resource calculation method to default\n"
                                : "Setting %s resource calculation method to descriptor writeback\n",
                            Direction(transmit));
        *word = method;
        // The slot may still hold the completion-queue variant from an earlier choice, so it has
        // to be put back. The standard function tells the default and the write-back method apart
        // by itself.
        if (transmit) {
            adapter->Functions.GetTransmitDescriptorCountOnQueue = _HwaLorvoGetTransmitDescriptorCountOnQueue;
        }
        return HWA_SUCCESS;
    case HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE:
        if (!transmit) {
            return HWA_PARAMETER_INVALID;
        }
        if (!iface->CompletionQueue.Initialized) {
            // The method is in force while the completion queue is initialised and is put back on
            // failure. The count function is exchanged only after success, so word and function
            // always change together.
            const u32 previous = *word;
            *word = method;
            const HWA_STATUS status = _HwaLorvoInitializeCompletionQueue(handle);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kErrorMask, "Completion Queue initialization failure\n");
                *word = previous;
                return status;
            }
        }
        HwaMaskedDebugPrint(kQueueMask, "Setting %s resource calculation method to completion queue\n",
                            Direction(transmit));
        *word = method;
        adapter->Functions.GetTransmitDescriptorCountOnQueue = _HwaLorvoGetTransmitDescriptorCountOnQueueCq;
        return HWA_SUCCESS;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

// Methods are taken out of the answer with a mask, which relies on each method value being a bit
// of its own.
u32 _HwaLorvoGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    (void)handle;
    // The completion-queue method counts no free descriptors, so nothing could be sent under it: it is not
    // offered, although it can still be chosen.
    return transmit ? HWA_LORVO_SUPPORTED_TX_METHODS & ~HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE
                    : HWA_LORVO_SUPPORTED_RX_METHODS;
}

// ---- free and ready descriptors ---------------------------------------------------------------------------

HWA_STATUS _HwaLorvoGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    // The completion-queue method is refused here, because this function would otherwise read the
    // head register for a queue that does not use it for its counting.
    if (count == NULL || adapter == NULL || record == NULL || record->Ring == NULL ||
        adapter->TxResourceMethod == HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 descriptors = record->DescriptorCount;
    const u32 tail = record->NextToUse;
    u32 free = 0;
    u32 head = 0;
    if (adapter->TxResourceMethod == HWA_LORVO_RESOURCE_METHOD_WRITEBACK) {
        // The hardware marks each descriptor it is done with; no register is read.
        const HWA_STATUS status = CountWrittenBack(record, &free, &head);
        if (status != HWA_SUCCESS) {
            *count = 0;
            return status;
        }
    } else {
        head = _HwaReadMacReg(handle, QueueRegister(LORVO_QTX_HEAD, queue));
        // A head outside the ring cannot be used as a slot number. A device that no longer answers
        // on the bus typically reads as all ones, which also ends here with a count of 0 and no
        // buffer released.
        if (head >= descriptors) {
            HwaMaskedDebugPrint(
                kErrorMask, "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n",
                head, descriptors);
            *count = 0;
            return HWA_HEAD_WRITEBACK_FAILED;
        }
        if (head > tail) {
            // With tail 10 and head 50 the slots 10 to 49 are free, which makes 40.
            free = head - tail;
            HwaMaskedDebugPrint(kQueueMask,
                                "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                tail, head, descriptors, free);
        } else {
            // In a ring of 512, tail 500 and head 10 give 512 + 10 - 500 = 22 free slots: 500 to
            // 511 and 0 to 9. Equal values give 512, an empty ring.
            free = descriptors + head - tail;
            HwaMaskedDebugPrint(kQueueMask,
                                "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                tail, head, descriptors, free);
        }
    }
    // The buffers of completed descriptors go back to the pool, newest first, up to one already given back.
    u32 slot = head;
    // The walk starts one slot before head: with tail 500 and head 3 in a ring of 512 it visits 2,
    // 1, 0, 511 and so on, down to 500 at the furthest. The bound of free steps keeps it away from
    // descriptors that the hardware has still to send.
    for (u32 n = 0; n < free; n++) {
        slot = slot == 0 ? descriptors - 1 : slot - 1;
        if (record->BufferIndex[slot] == HWA_TX_BUFFER_NONE) {
            break;
        }
        (void)_HwaReleaseTransmitBuffer(adapter, &record->BufferIndex[slot], queue);
        record->BufferIndex[slot] = HWA_TX_BUFFER_NONE;
    }
    *count = free > HWA_LORVO_TX_RESERVED_DESCRIPTORS ? free - HWA_LORVO_TX_RESERVED_DESCRIPTORS : 0;
    // Some descriptors are held back from the answer, which is 0 once only those are left. A ring
    // filled to the last slot would have tail equal to head and would then count as empty.
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetTransmitDescriptorCountOnQueueCq(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    (void)queue;
    // Takes the place of the ordinary count while the completion-queue method is chosen and keeps
    // its signature. The count pointer is checked, but no path writes through it, so the caller
    // must go by the status.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "Adapter handle is not valid\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "ResourceCount cannot be NULL\n");
        return HWA_PARAMETER_INVALID;
    }
    if (adapter->TxResourceMethod == HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE) {
        return HWA_STATUS_NOT_SET;
    }
    HwaMaskedDebugPrint(kErrorMask, "ResourceMethod is not set to Completion Queue!\n");
    return HWA_RESOURCE_UNAVAILABLE;
}

// Counts the descriptors that the hardware has filled, from next-to-clean up to the first without
// the done bit. Nothing is consumed: next-to-clean stays where it is, so calling again without
// reading frames counts the same ones again.
HWA_STATUS _HwaLorvoGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, queue);
    if (record == NULL || record->Ring == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 stride = RxStride(record);
    const u32 descriptors = record->SlotCount / stride;
    // Worked out from slots and not from descriptors, so the copy covers the whole ring for both
    // descriptor types.
    const u32 bytes = record->SlotCount * HWA_LORVO_RX_SLOT_BYTES;
    u8* ring = static_cast<u8*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
    if (ring == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    ReadRing(record->Ring, 0, record->SlotCount, ring);
    u32 ready = 0;
    while (ready < descriptors) {
        // The index wraps at the end of the ring: with 256 descriptors, next-to-clean at 254 and
        // descriptors 254, 255 and 0 done, the count is 3.
        const u32 d = (record->NextToClean + ready) % descriptors;
        if ((Quadword(ring + static_cast<u64>(d) * stride * HWA_LORVO_RX_SLOT_BYTES, 1) &
             HWA_LORVO_RX_WB_DONE) == 0) {
            break;
        }
        ready++;
    }
    HwaFreeMemory(ring, __FILE__, __LINE__);
    // Stored before count is tested, so a call with a NULL pointer still refreshes the record
    // although it returns an invalid parameter.
    record->ReadyCount = ready;
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = ready;
    return HWA_SUCCESS;
}

// Slots that are not named here are NULL. The transmit count starts out as the standard function;
// _HwaLorvoSetResourceCalculationMethod later exchanges it in the adapter's own table and leaves
// this constant one as it is.
HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoRingOperations = {
    .AllocateTransmitResources = _HwaLorvoAllocateTransmitResources,
    .AllocateReceiveResources = _HwaLorvoAllocateReceiveResources,
    .FreeTransmitResources = _HwaLorvoFreeTransmitResources,
    .FreeReceiveResources = _HwaLorvoFreeReceiveResources,
    .FreeReceiveResourcesPerQueue = _HwaLorvoFreeReceiveResourcesPerQueue,
    .DisableRxQueue = _HwaLorvoDisableRxQueue,
    .GetReceiveResourceCountOnQueue = _HwaLorvoGetReceiveResourceCountOnQueue,
    .SetRxDescriptorType = _HwaLorvoSetRxDescriptorType,
    .GetRxDescriptorType = _HwaLorvoGetRxDescriptorType,
    .SetResourceCalculationMethod = _HwaLorvoSetResourceCalculationMethod,
    .GetSupportedResourceCalculationMethods = _HwaLorvoGetSupportedResourceCalculationMethods,
    .GetRxQueueResources = _HwaLorvoGetRxQueueResources,
    .GetRxQueueResourcesOnQueue = _HwaLorvoGetRxQueueResourcesOnQueue,
    .GetTxQueueResources = _HwaLorvoGetTxQueueResources,
    .GetTxQueueResourcesOnQueue = _HwaLorvoGetTxQueueResourcesOnQueue,
    .SetCurrentTxQueue = _HwaLorvoSetCurrentTxQueue,
    .SetCurrentRxQueue = _HwaLorvoSetCurrentRxQueue,
    .GetCurrentTxQueue = _HwaLorvoGetCurrentTxQueue,
    .GetCurrentRxQueue = _HwaLorvoGetCurrentRxQueue,
    .GetTransmitQueueCount = _HwaLorvoGetTransmitQueueCount,
    .GetReceiveQueueCount = _HwaLorvoGetReceiveQueueCount,
    .GetTransmitBufferSize = _HwaLorvoGetTransmitBufferSize,
    .GetReceiveBufferSize = _HwaLorvoGetReceiveBufferSize,
    .GetTransmitDescriptorCountOnQueue = _HwaLorvoGetTransmitDescriptorCountOnQueue,
};
HWA_PARTIAL_TABLE_END
