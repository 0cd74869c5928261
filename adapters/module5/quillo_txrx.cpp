// The 40-gigabit adapter's queues: rings, receive buffers and the transmit-buffer pool, the enable and
// disable handshakes, queue programming through the LAN queue contexts, queue selection, the receive
// descriptor type, the getters and the host-memory-cache page read.
#include "quillo_txrx.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwapcicfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "quillo_led.h"
#include "shared/quillo_lan_ctx.h"
#include "shared/quillo_lan_hmc.h"
#include "shared/quillo_regs.h"

namespace {

// One ring slot. Ring sizes are counted in these 16-byte slots whatever the descriptor type, and a
// 32-byte receive descriptor takes two of them: a ring of 256 slots is 4096 bytes and holds 256
// short or 128 long descriptors.
constexpr u32 kDescriptorBytes = 16;
// Must stay a multiple of kContextUnitBytes: the queue context stores the ring's bus address
// divided by 128, and 4096 / 128 = 32 leaves no remainder, so the division loses no address bits.
constexpr u32 kRingAlignment = 4096;
constexpr u32 kBufferAlignment = 4096;
// Room for the single u32 that ConfigureTransmitQueue clears before the queue starts.
constexpr u32 kHeadWritebackBytes = 4;
constexpr u32 kHeadWritebackAlignment = 16;
// Used as a mask, (n + 31) & ~31, so it has to stay a power of two. The same holds for the receive
// rounding.
constexpr u32 kTxCountRounding = 32;
// Receive rings are rounded to this multiple only when asked for more than it.
constexpr u32 kRxCountRounding = 32;
// The handshake: reads of the enable register, a wait before each.
constexpr u32 kHandshakeReads = 21;
// Together with kHandshakeReads this bounds a handshake at 21 * 5 = 105 ms. The wait comes before
// the read, so even a queue that reacts at once costs 5 ms.
constexpr u32 kHandshakeIntervalMs = 5;
constexpr u32 kPreDisableSettleMs = 20;
// Waited after a disable request whether or not the handshake succeeded; a queue that was already
// stopped skips it.
constexpr u32 kAfterDisableMs = 50;
// Context units: ring bases and buffer sizes are counted in 128-byte units.
constexpr u32 kContextUnitBytes = 128;
// The largest frame a receive queue takes, in buffers.
constexpr u32 kRxMaxFrameBuffers = 5;
// Largest piece of a ring built on the stack before it is copied to DMA memory.
constexpr u32 kRingChunkBytes = 2048;

constexpr u32 kMemoryMask = HWA_DEBUG_MEMORY;
constexpr u32 kQueueMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD; // 0x18: the handshake's errors
constexpr u32 kStartMask = HWA_DEBUG_START_STOP_RESET;

u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}
u32 Low(u64 value) {
    return static_cast<u32>(value);
}

// Zero and all ones both ask for the default. The allocators replace them first, so a descriptor
// count of zero can come only from a rounding that wrapped, not from a caller's zero.
bool IsDefaultAmount(u32 amount) {
    return amount == 0xFFFFFFFFu || amount == 0;
}

HWA_QUILLO_ADAPTER_INTERFACE* Iface(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloInterfaceOf(handle);
}

// The enable registers are 4 bytes apart, so queue 3 lies 12 bytes past the base. The number is
// the caller's own, not the absolute one MarkTxPreDisable needs. A direction other than
// HWA_QUILLO_QUEUE_RX selects transmit, and QueueExists decides the same way, so the bound checked
// belongs to the register used.
u32 EnableRegister(u32 queue, u32 direction) {
    return (direction == HWA_QUILLO_QUEUE_RX ? QUILLO_RX_QUEUE_ENABLE : QUILLO_TX_QUEUE_ENABLE) + 4 * queue;
}

// Queue numbers come from callers and index per-queue registers: one beyond the PF's queues would reach
// another PF's queue or another register array.
bool QueueExists(const HWA_QUILLO_ADAPTER_INTERFACE* iface, u32 queue, u32 direction) {
    return queue < (direction == HWA_QUILLO_QUEUE_RX ? iface->RxQueueCount : iface->TxQueueCount);
}

// A device that left the bus reads all ones, the enable status among them: that is no running queue (it
// would keep its ring and buffers from every free, the release's included, with nobody left to free them).
bool Running(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction) {
    const u32 value = _HwaReadMacReg(handle, EnableRegister(queue, direction));
    // The second question is asked only when the register reads all ones, so the usual path costs
    // a single register read.
    if (value == HWA_PCI_NO_ANSWER_DWORD && _HwaDeviceAnswers(handle) != HWA_SUCCESS) {
        return false;
    }
    return (value & QUILLO_QUEUE_ENABLE_STATUS) != 0;
}

const char* DirectionName(u32 direction) {
    return direction == HWA_QUILLO_QUEUE_RX ? "Rx" : "Tx";
}

// Announces (or withdraws the announcement of) a transmit queue's disable: the register of the queue's block
// of 128 takes the queue's place in the block and the mark.
void MarkTxPreDisable(HWA_ADAPTER_HANDLE handle, u32 absoluteQueue, u32 mark) {
    // With blocks of 128, absolute queue 130 uses register 130 / 128 = 1, 4 bytes past the base,
    // and index 130 % 128 = 2 inside it. The index field is cleared first, or the bits of the
    // queue announced before would mix with the new ones.
    const u32 reg = QUILLO_TX_QUEUE_PREDISABLE + 4 * (absoluteQueue / QUILLO_TXPRE_QDIS_BLOCK);
    (void)_HwaModifyMacReg(handle, reg, QUILLO_TXPRE_QDIS_QINDX_MASK,
                           (absoluteQueue % QUILLO_TXPRE_QDIS_BLOCK) | mark);
}

// Heap and DMA memory of this file, each pointer cleared after its free.
template <class T> void FreeHeap(T*& block) {
    if (block != NULL) {
        HwaFreeMemory(block, __FILE__, __LINE__);
        block = NULL;
    }
}
// Takes the owner's pointer by reference, so the record itself is cleared and a second free does
// nothing. The matching bus address is a separate field that the caller has to zero.
void FreeDma(HWA_ADAPTER_HANDLE handle, void*& block) {
    if (block != NULL) {
        HwaFreeDeviceDmaMemory(handle, block, __FILE__, __LINE__);
        block = NULL;
    }
}

// Byte counts of rings and arrays: the amounts are the caller's, so a product that does not fit the
// allocator's 32-bit size is refused (0) instead of wrapping to a small block.
u32 Bytes(u64 count, u64 each) {
    // The arithmetic is 64-bit and the division catches a product that wraps even there. For
    // 16-byte slots, 0x0FFFFFFF of them give 0xFFFFFFF0 bytes and pass, while 0x10000000 give 2^32
    // and return 0. A count of zero returns 0 as well, so callers can treat 0 simply as "do not
    // allocate". The element size must not be zero.
    const u64 bytes = count * each;
    return count != 0 && bytes / each == count && bytes <= 0xFFFFFFFFull ? static_cast<u32>(bytes) : 0;
}

// Writes `descriptors` descriptors of `size` bytes to the ring (all zero except the first 8 bytes: the
// buffer's bus address), a piece at a time.
void WriteRxDescriptors(void* ring, const HWA_QUILLO_RX_CONTROL* record, u32 descriptors, u32 size) {
    u8 chunk[kRingChunkBytes];
    // 2048 bytes hold 128 short or 64 long descriptors. The ring is written through the copy
    // routine rather than directly, and the fixed piece keeps stack use the same for a ring of any
    // length.
    const u32 perChunk = kRingChunkBytes / size;
    const u32 bufferStep = size / kDescriptorBytes;
    for (u32 first = 0; first < descriptors; first += perChunk) {
        // The last piece may be shorter: 100 long descriptors go out as 64 and then 36.
        const u32 n = descriptors - first < perChunk ? descriptors - first : perChunk;
        std::memset(chunk, 0, sizeof(chunk));
        for (u32 i = 0; i < n; i++) {
            // Buffers are allocated one per 16-byte slot, so long descriptors use every second
            // one: descriptor 5 gets buffer 10 at 32 bytes and buffer 5 at 16. Code that goes from
            // a finished descriptor back to its buffer has to use the same step.
            const u32 buffer = (first + i) * bufferStep;
            // The bound is checked against the buffers really held; a descriptor without one gets
            // address 0 instead of whatever lies behind the array.
            const u64 address = record->BufferPhysical != NULL && buffer < record->BufferCount
                                    ? record->BufferPhysical[buffer]
                                    : 0;
            std::memcpy(chunk + i * size, &address, sizeof(address));
        }
        (void)HwaUtoKMemcpy(static_cast<u8*>(ring) + static_cast<u64>(first) * size, chunk,
                            static_cast<u64>(n) * size);
    }
}

// A queue that runs is stopped before its ring and context are rewritten: the hardware reads a queue's
// context when the queue is enabled, so a context written under a running queue would not take effect.
HWA_STATUS StopBeforeProgramming(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction) {
    return Running(handle, queue, direction) ? _HwaQuilloDisableQueue(handle, queue, direction) : HWA_SUCCESS;
}

} // namespace

// The one source of the buffer size. Allocation, clearing, the transmit pool and the receive
// context all ask here, so the value must not change while buffers exist: a larger answer later
// would let the clearing and the hardware write past the end of buffers allocated smaller.
u32 _HwaQuilloQueueBufferSize(void) {
    return _HwaQueueBufferSize(HWA_QUILLO_MAX_BUFFER_BYTES);
}

// ---- the handshakes -------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloEnableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!QueueExists(iface, queue, direction)) {
        return HWA_PARAMETER_INVALID;
    }
    // Two numberings are in use: the caller's number addresses the enable, head and tail
    // registers, while the absolute one is needed for the pre-disable register and the error text.
    const u32 absolute = _HwaQuilloGetAbsoluteQueueIndex(handle, queue, 0);
    const u32 reg = EnableRegister(queue, direction);
    // A queue already running is left alone, so calling this twice is harmless. On an emulation
    // platform the status bit does not end the call early, and the request is written and waited
    // for anyway.
    if ((_HwaReadMacReg(handle, reg) & QUILLO_QUEUE_ENABLE_STATUS) != 0 &&
        !iface->head.hw.emulation_platform) {
        return HWA_SUCCESS;
    }
    // Withdraws the announcement an earlier disable of this queue made. It has to be gone before
    // the enable is requested; receive queues have no such register.
    if (direction != HWA_QUILLO_QUEUE_RX) {
        MarkTxPreDisable(handle, absolute, QUILLO_TXPRE_QDIS_CLEAR_QDIS);
    }
    (void)_HwaModifyMacReg(handle, reg, 0, QUILLO_QUEUE_ENABLE_REQUEST);
    // Success is the status bit, which the hardware sets on its own time, not the request bit just
    // written. The loop ends at the first read that shows it.
    for (u32 read = 0; read < kHandshakeReads; read++) {
        HwaDelayMilliseconds(kHandshakeIntervalMs);
        if ((_HwaReadMacReg(handle, reg) & QUILLO_QUEUE_ENABLE_STATUS) != 0) {
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(
        kQueueMask,
        "Error in the _HwaQuilloEnableQueue: Could not enable the %s queue no %d, (global queue "
        "index %d), although tried for 100 milliseconds\n",
        DirectionName(direction), queue, absolute);
    return HWA_QUEUE_ENABLE_FAILED;
}

// Stops one queue and waits until the hardware confirms it. A queue that is not running succeeds
// at once with no register written and no delay. Otherwise a transmit queue takes between 20 + 5 +
// 50 = 75 ms and 20 + 105 + 50 = 175 ms, a receive queue 20 ms less. On HWA_QUEUE_DISABLE_FAILED
// the queue may still access its ring, so its memory must be kept.
HWA_STATUS _HwaQuilloDisableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!QueueExists(iface, queue, direction)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 absolute = _HwaQuilloGetAbsoluteQueueIndex(handle, queue, 0);
    const u32 reg = EnableRegister(queue, direction);
    if (!Running(handle, queue, direction)) {
        return HWA_SUCCESS;
    }
    if (direction != HWA_QUILLO_QUEUE_RX) {
        // The announcement must come before the enable request is taken back, with time for the
        // hardware to act on it; the next enable clears it again.
        MarkTxPreDisable(handle, absolute, QUILLO_TXPRE_QDIS_SET_QDIS);
        HwaDelayMilliseconds(kPreDisableSettleMs);
    }
    (void)_HwaModifyMacReg(handle, reg, QUILLO_QUEUE_ENABLE_REQUEST, 0);
    bool running = true;
    // The request bit is already cleared here, but only the status bit tells that the hardware has
    // let go of the ring.
    for (u32 read = 0; read < kHandshakeReads && running; read++) {
        HwaDelayMilliseconds(kHandshakeIntervalMs);
        running = (_HwaReadMacReg(handle, reg) & QUILLO_QUEUE_ENABLE_STATUS) != 0;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (running) {
        HwaMaskedDebugPrint(
            kQueueMask,
            "Error in the _HwaQuilloDisableQueue: Could not disable the %s queue no %d, (global "
            "queue index %d), although tried for 100 milliseconds\n",
            DirectionName(direction), queue, absolute);
        status = HWA_QUEUE_DISABLE_FAILED;
    }
    // Also waited after a failed handshake. Callers free or rewrite the ring right after this
    // returns, so shortening the wait affects them and not only this function.
    HwaDelayMilliseconds(kAfterDisableMs);
    return status;
}

// ---- allocation ------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloAllocateTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 amount, u64 option,
                                                       u32 queue) {
    (void)option;
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The record array must exist already; this function fills a record but does not create the
    // array. A bad queue number is answered here as a failed allocation, where the matching free
    // answers HWA_PARAMETER_INVALID.
    if (iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_QUILLO_TX_CONTROL* record = &iface->TxQueues[queue];
    if (IsDefaultAmount(amount)) {
        amount = HWA_QUILLO_DEFAULT_DESCRIPTORS;
    }
    bool failed = false;
    // Ring and head write-back word are tested separately, so a repeated call adds only what is
    // absent. For a queue that already has its ring the amount is ignored and the old length
    // stays; to resize, free the queue first.
    if (record->Ring == NULL) {
        HwaMaskedDebugPrint(kMemoryMask,
                            "_HwaQuilloAllocateTransmitResourcesPerQueue: AllocationAmount is %d\n", amount);
        // Rounds up to a multiple of 32: 100 becomes 131 & ~31 = 128, and 128 stays 128. From
        // 0xFFFFFFE1 on the addition wraps and the result is 0, which the next test refuses.
        const u32 count = (amount + (kTxCountRounding - 1)) & ~(kTxCountRounding - 1);
        record->DescriptorCount = count;
        const u32 ringBytes = Bytes(count, kDescriptorBytes);
        if (count == 0) {
            HwaMaskedDebugPrint(kMemoryMask, "TX descriptor count is zero - skipping allocation.\n");
            failed = true;
        } else if (count > QUILLO_LAN_QUEUE_MAX_DESCRIPTORS || ringBytes == 0 ||
                   Bytes(count, sizeof(u32)) == 0) {
            // A ring longer than the context's length field would be handed to the hardware truncated.
            failed = true;
        } else {
            record->Ring = HwaAllocateDeviceDmaMemory(handle, ringBytes, kRingAlignment,
                                                      &record->RingPhysical, __FILE__, __LINE__);
            // A ring that could not be had fails the allocation: reporting success would leave a queue
            // that every later step silently skips.
            if (record->Ring == NULL) {
                record->RingPhysical = 0;
                failed = true;
            } else {
                HwaMaskedDebugPrint(kMemoryMask, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                                    High(record->RingPhysical), Low(record->RingPhysical));
                // The host copy is as large as the ring itself, and BufferIndex has one entry per
                // descriptor. BufferIndex is filled only in ConfigureTransmitQueue, so its
                // contents mean nothing before that.
                record->HostDescriptors = HwaAllocateMemory(ringBytes, __FILE__, __LINE__);
                record->BufferIndex =
                    static_cast<u32*>(HwaAllocateMemory(Bytes(count, sizeof(u32)), __FILE__, __LINE__));
                failed = record->HostDescriptors == NULL || record->BufferIndex == NULL;
            }
        }
    }
    // Allocated for each queue whatever the completion method in use, so ConfigureTransmitQueue
    // can turn head write-back on without having to allocate.
    if (!failed && record->HeadWriteback == NULL) {
        record->HeadWriteback =
            HwaAllocateDeviceDmaMemory(handle, kHeadWritebackBytes, kHeadWritebackAlignment,
                                       &record->HeadWritebackPhysical, __FILE__, __LINE__);
        if (record->HeadWriteback == NULL) {
            record->HeadWritebackPhysical = 0;
            failed = true;
        } else {
            HwaMaskedDebugPrint(kMemoryMask, "TX head writeback at physical addr: 0x%08X'%08X\n",
                                High(record->HeadWritebackPhysical), Low(record->HeadWritebackPhysical));
        }
    }
    // One exit undoes everything: the per-queue free skips fields that are NULL, so it copes with
    // a half-built record. It also gives back a ring that existed before this call if only the
    // write-back word could not be had.
    if (failed) {
        (void)_HwaQuilloFreeTransmitResourcesPerQueue(handle, queue);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    return HWA_SUCCESS;
}

// Gives one receive queue its ring, host copy and one DMA buffer per 16-byte slot, or nothing at
// all. The hardware is not told: the queue starts only through ConfigureReceiveQueue. A queue that
// already has ring and buffers succeeds without a change, whatever amount is asked for.
HWA_STATUS _HwaQuilloAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 amount, u64 option,
                                                      u32 queue) {
    (void)option;
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_QUILLO_RX_CONTROL* record = &iface->RxQueues[queue];
    if (IsDefaultAmount(amount)) {
        amount = HWA_QUILLO_DEFAULT_DESCRIPTORS;
    }
    bool failed = false;
    if (record->Ring == NULL) {
        // Small requests are taken literally, larger ones rounded up: 20 stays 20, 32 stays 32,
        // and 33 becomes (33 + 31) & ~31 = 64.
        const u32 count =
            amount > kRxCountRounding ? (amount + (kRxCountRounding - 1)) & ~(kRxCountRounding - 1) : amount;
        record->DescriptorCount = count;
        const u32 ringBytes = Bytes(count, kDescriptorBytes);
        if (count == 0) {
            // Only an amount so large that its rounding wraps gets here.
            HwaMaskedDebugPrint(kMemoryMask, "RX buffers count is zero - skipping allocation.\n");
            failed = true;
        } else if (count > QUILLO_LAN_QUEUE_MAX_DESCRIPTORS) {
            // Longer than the context's length field can tell the hardware.
            failed = true;
        } else if (ringBytes != 0) {
            record->Ring = HwaAllocateDeviceDmaMemory(handle, ringBytes, kRingAlignment,
                                                      &record->RingPhysical, __FILE__, __LINE__);
        }
        if (!failed && record->Ring == NULL) {
            // Refused, not skipped: a queue without its ring cannot be programmed.
            record->RingPhysical = 0;
            failed = true;
        } else if (!failed) {
            HwaMaskedDebugPrint(kMemoryMask, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                                High(record->RingPhysical), Low(record->RingPhysical));
            record->HostDescriptors = HwaAllocateMemory(ringBytes, __FILE__, __LINE__);
            failed = record->HostDescriptors == NULL;
        }
    }
    // Tested apart from the ring, so a queue that has a ring but no buffers is completed with the
    // ring's existing length.
    if (!failed && record->Buffers == NULL) {
        const u32 count = record->DescriptorCount;
        // For a new ring the count is never below the amount. It can be when the ring was there
        // before: with 64 slots and 100 asked for, the arrays get 100 entries but only 64 buffers
        // are allocated.
        const u32 entries = amount > count ? amount : count;
        const u32 physicalBytes = Bytes(entries, sizeof(u64));
        const u32 pointerBytes = Bytes(entries, sizeof(void*));
        if (physicalBytes != 0 && pointerBytes != 0) {
            record->BufferPhysical = static_cast<u64*>(HwaAllocateMemory(physicalBytes, __FILE__, __LINE__));
            record->Buffers = static_cast<void**>(HwaAllocateMemory(pointerBytes, __FILE__, __LINE__));
        }
        if (record->BufferPhysical == NULL || record->Buffers == NULL) {
            failed = true;
        } else {
            // Counts buffers, not array entries. The free, the descriptor writer and the hand-over
            // all take their bound from this field.
            record->BufferCount = count;
            if (count == 0) {
                HwaMaskedDebugPrint(kMemoryMask, "RX buffers count is zero - skipping allocation.\n");
                failed = true;
            }
            // Asked once before the loop so that each buffer gets the same size, which is also the
            // size the context will announce to the hardware.
            const u32 size = _HwaQuilloQueueBufferSize();
            for (u32 i = 0; i < count && !failed; i++) {
                record->Buffers[i] = HwaAllocateDeviceDmaMemory(
                    handle, size, kBufferAlignment, &record->BufferPhysical[i], __FILE__, __LINE__);
                if (record->Buffers[i] == NULL) {
                    record->BufferPhysical[i] = 0;
                    HwaMaskedDebugPrint(
                        kMemoryMask, "_HwaQuilloAllocateReceiveResourcesPerQueue: Rx Buffer Alloc Failed\n");
                    failed = true;
                } else {
                    (void)HwaKMemset(record->Buffers[i], 0, size);
                }
            }
        }
    }
    // One buffer that cannot be had fails the whole queue, and the free returns the ring together
    // with the buffers allocated so far.
    if (failed) {
        (void)_HwaQuilloFreeReceiveResourcesPerQueue(handle, queue);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    return HWA_SUCCESS;
}

// Fills the transmit-buffer pool shared by the adapter's queues, then gives queue 0 its ring. The
// other queues get theirs when SetCurrentTxQueue first selects them.
HWA_STATUS _HwaQuilloAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 amount, u32 option) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 pool = amount;
    if (IsDefaultAmount(amount)) {
        const u32 queues = HwaGetTransmitQueueCount(handle);
        // By default the pool holds no fewer buffers than there are transmit queues, so their
        // number can raise it above the default descriptor count. An explicit amount is taken as
        // it is.
        pool = queues > HWA_QUILLO_DEFAULT_DESCRIPTORS ? queues : HWA_QUILLO_DEFAULT_DESCRIPTORS;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // A pool that already holds buffers is kept at its size; only an empty one is filled.
    if (adapter->TxBufferPool.Count == 0) {
        status = _HwaAllocateTransmitBuffers(adapter, pool, _HwaQuilloQueueBufferSize(), 0);
    }
    // A pool smaller than asked for is still usable, so the ring is allocated all the same. From
    // here on the answer is that of the ring allocation.
    if ((status == HWA_SUCCESS || status == HWA_ALLOCATED_LESS_THAN_REQUESTED) && iface->TxQueues != NULL) {
        return _HwaQuilloAllocateTransmitResourcesPerQueue(handle, amount, option, 0);
    }
    return status;
}

// Prepares queue 0 only, like the transmit side. Further queues are allocated when
// SetCurrentRxQueue selects them or filled from another queue by TransferReceiveResources.
HWA_STATUS _HwaQuilloAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 amount, u32 option) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxQueues == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaQuilloAllocateReceiveResourcesPerQueue(handle, amount, option, 0);
}

// ---- freeing ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloFreeTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    // Refuses rather than stops: a running queue still reads its ring and writes its head word,
    // and freeing them would let the hardware write into memory that has a new owner. The caller
    // disables the queue first.
    if (Running(handle, queue, HWA_QUILLO_QUEUE_TX)) {
        HwaMaskedDebugPrint(
            kMemoryMask,
            "Error in _HwaQuilloFreeTransmitResourcesPerQueue: Tx queue no %d is still enabled. "
            "Disable queue prior to freeing its resources. \n",
            queue);
        return HWA_QUEUE_DISABLE_FAILED;
    }
    HWA_QUILLO_TX_CONTROL* record = &iface->TxQueues[queue];
    (void)quillo_clear_lan_tx_queue_context(&iface->head.hw, static_cast<u16>(queue));
    // By now the context that held this ring's address has been cleared, so the hardware is not
    // left with a pointer to freed memory. Keep that order. The bus address is zeroed along with
    // the pointer.
    if (record->Ring != NULL) {
        HwaMaskedDebugPrint(kMemoryMask, "Freeing TX descriptors.\n");
        FreeDma(handle, record->Ring);
        record->RingPhysical = 0;
    }
    FreeHeap(record->HostDescriptors);
    if (record->HeadWriteback != NULL) {
        HwaMaskedDebugPrint(kMemoryMask, "Freeing TX Head write-back memory.\n");
        FreeDma(handle, record->HeadWriteback);
        record->HeadWritebackPhysical = 0;
    }
    FreeHeap(record->BufferIndex);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    // The same rule as for transmit, and more important here, because a running receive queue
    // writes incoming frames into the buffers about to be freed.
    if (Running(handle, queue, HWA_QUILLO_QUEUE_RX)) {
        HwaMaskedDebugPrint(
            kMemoryMask,
            "Error in _HwaQuilloFreeReceiveResourcesPerQueue: Rx queue no %d is still enabled. "
            "Disable queue prior to freeing its resources. \n",
            queue);
        return HWA_QUEUE_DISABLE_FAILED;
    }
    HWA_QUILLO_RX_CONTROL* record = &iface->RxQueues[queue];
    // A ring freed here may come back at the same address: nothing read from it before may serve it then.
    lor_rx_ahead_discard(&iface->RxAhead);
    (void)quillo_clear_lan_rx_queue_context(&iface->head.hw, static_cast<u16>(queue));
    if (record->Ring != NULL) {
        HwaMaskedDebugPrint(kMemoryMask, "Freeing RX descriptors.\n");
        FreeDma(handle, record->Ring);
        record->RingPhysical = 0;
    }
    // The buffers must go before the array, which holds the only pointers to them.
    if (record->Buffers != NULL) {
        HwaMaskedDebugPrint(kMemoryMask, "Freeing RX buffers.\n");
        for (u32 i = 0; i < record->BufferCount; i++) {
            FreeDma(handle, record->Buffers[i]);
            if (record->BufferPhysical != NULL) {
                record->BufferPhysical[i] = 0;
            }
        }
        FreeHeap(record->Buffers);
    }
    FreeHeap(record->BufferPhysical);
    FreeHeap(record->HostDescriptors);
    // Reset so that no later walk takes the old count for buffers that are gone. DescriptorCount
    // keeps its old value, so a queue without resources is recognised by its NULL Ring, not by its
    // length.
    record->BufferCount = 0;
    return HWA_SUCCESS;
}

// Stops and frees each transmit queue, then the shared buffer pool. One queue that will not stop
// does not end the loop: the rest are still freed, and the failure is returned at the end.
HWA_STATUS _HwaQuilloFreeTransmitResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    bool stillRunning = false;
    if (iface->TxQueues != NULL) {
        for (u32 i = 0; i < iface->TxQueueCount; i++) {
            if (_HwaQuilloDisableQueue(handle, i, HWA_QUILLO_QUEUE_TX) != HWA_SUCCESS) {
                HwaMaskedDebugPrint(
                    kMemoryMask,
                    "Error in _HwaQuilloFreeTransmitResources: Could not disable Tx queue no %d\n", i);
                // Only remembered here. The per-queue free that follows looks at the hardware
                // itself and leaves the memory of a queue that still runs.
                stillRunning = true;
            }
            (void)_HwaQuilloFreeTransmitResourcesPerQueue(handle, i);
        }
    }
    const HWA_STATUS status = _HwaFreeTransmitBuffers(adapter);
    // A queue that would not stop keeps its ring: the caller learns it instead of a success.
    return stillRunning ? HWA_QUEUE_DISABLE_FAILED : status;
}

// Frees each receive queue that can be stopped. A queue that cannot keeps its ring and buffers and
// turns the result into HWA_QUEUE_DISABLE_FAILED, so the call can be repeated later; queues
// already freed pass through without effect.
HWA_STATUS _HwaQuilloFreeReceiveResources(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxQueues == NULL) {
        return HWA_SUCCESS;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < iface->RxQueueCount; i++) {
        if (_HwaQuilloDisableQueue(handle, i, HWA_QUILLO_QUEUE_RX) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMemoryMask,
                                "Error in _HwaQuilloFreeReceiveResources: Could not disable Rx queue no %d\n",
                                i);
            status = HWA_QUEUE_DISABLE_FAILED;
        } else {
            (void)_HwaQuilloFreeReceiveResourcesPerQueue(handle, i);
        }
    }
    return status;
}

// ---- programming -----------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloConfigureTransmitQueue(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_TX_CONTROL* record,
                                            u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!QueueExists(iface, queue, HWA_QUILLO_QUEUE_TX)) {
        return HWA_PARAMETER_INVALID;
    }
    // The record comes from the caller, but registers and context follow the queue number, so the
    // two have to belong together. Both callers here pass the address of TxQueues[queue].
    if (record == NULL || record->Ring == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    (void)StopBeforeProgramming(handle, queue, HWA_QUILLO_QUEUE_TX);
    (void)HwaKMemset(record->Ring, 0, static_cast<u64>(record->DescriptorCount) * kDescriptorBytes);
    _HwaWriteMacReg(handle, QUILLO_TX_QUEUE_CONTROL + 4 * queue,
                    static_cast<u32>(_HwaQuilloGetPfId(handle)) << QUILLO_TX_QUEUE_CONTROL_PF_SHIFT |
                        QUILLO_TX_QUEUE_CONTROL_PF_QUEUE);
    // Software state is reset together with the zeroed ring: the next descriptor is 0 and the
    // whole ring is free. Anything queued before this call is forgotten.
    record->NextToUse = 0;
    record->FreeCount = record->DescriptorCount;
    if (record->BufferIndex != NULL) {
        // No descriptor holds a pool buffer yet. Without this, entries left from earlier use or
        // fresh from the allocator would look like buffers waiting to be given back.
        for (u32 i = 0; i < record->DescriptorCount; i++) {
            record->BufferIndex[i] = HWA_TX_BUFFER_NONE;
        }
    }
    record->FirstSpare = 0;
    record->ThirdSpare = 0;
    _HwaWriteMacReg(handle, QUILLO_TX_QUEUE_TAIL + 4 * queue, 0);
    _HwaWriteMacReg(handle, QUILLO_TX_QUEUE_HEAD + 4 * queue, 0);
    // The write-back word starts where the head does: DMA memory comes uninitialised, and the hardware
    // writes the word only once it has sent something, so a count before that would read garbage.
    if (record->HeadWriteback != NULL) {
        (void)HwaKMemset(record->HeadWriteback, 0, sizeof(u32));
    }

    u8 headWritebackEnable = 0;
    u64 headWritebackAddress = 0;
    // The method is read here, at programming time. A change of method therefore reaches the
    // hardware only when the queue is configured again; until then the context keeps the old
    // setting.
    if (HwaGetResourceCalculationMethod(handle, TRUE) == HWA_QUILLO_TX_METHOD_HEAD_WRITEBACK) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Turning on head write-back feature.\n");
        headWritebackEnable = 1;
        headWritebackAddress = record->HeadWritebackPhysical;
    }
    quillo_hw* hw = &iface->head.hw;
    HWA_STATUS status = HWA_SUCCESS;
    // The old context is cleared before the new one is written, so no field of an earlier setup
    // survives. A failure is noted in the status, and the remaining steps still run.
    if (quillo_clear_lan_tx_queue_context(hw, static_cast<u16>(queue)) != QUILLO_STATUS_OK) {
        status = HWA_CONFIGURATION_FAILED;
    }
    quillo_lan_tx_queue_context context;
    std::memset(&context, 0, sizeof(context));
    context.txq_b30 = 1;
    // The context counts in 128-byte units: a ring at bus address 0x10000 is stored as 0x200.
    context.base = record->RingPhysical / kContextUnitBytes;
    context.txq_b90 = (adapter->OffloadMode & HWA_OFFLOAD_TIMESYNC) != 0 ? 1 : 0;
    context.head_wb_ena = headWritebackEnable;
    // The field is narrower than DescriptorCount. The allocator's limit of
    // QUILLO_LAN_QUEUE_MAX_DESCRIPTORS keeps the cast from cutting anything off.
    context.qlen = static_cast<u16>(record->DescriptorCount);
    context.head_wb_addr = headWritebackAddress;
    const u8* vsi = iface->head.access.MainVsiContext.info + QUILLO_VSI_PROP_TX_QUEUE_WORD_BYTE;
    // The VSI properties are kept as raw little-endian bytes, so the word is put together by hand:
    // 0x34 followed by 0x12 gives 0x1234.
    context.txq_b980 = static_cast<u16>(vsi[0] | vsi[1] << 8);
    context.txq_b28 = 1;
    context.txq_b29 = 1;
    if (quillo_set_lan_tx_queue_context(hw, static_cast<u16>(queue), &context) != QUILLO_STATUS_OK) {
        status = HWA_CONFIGURATION_FAILED;
    }
    (void)_HwaQuilloEnableQueue(handle, queue, HWA_QUILLO_QUEUE_TX);
    return status;
}

// Arms a receive queue from its record: stops it, writes the descriptors, clears the software
// state, writes the context, moves the tail and enables it. The order matters, because once
// enabled the hardware fetches descriptors and fills the buffers they name. There is no return
// value; a caller that needs to know whether the queue runs has to ask afterwards, as
// SetCurrentRxQueue does.
void _HwaQuilloConfigureReceiveQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return;
    }
    HWA_QUILLO_RX_CONTROL* record = &iface->RxQueues[queue];
    const bool wide = record->DescriptorType == HWA_QUILLO_RX_DESCRIPTOR_32;
    const u32 size = wide ? 2 * kDescriptorBytes : kDescriptorBytes;
    // The ring's memory does not change with the type, only how it is divided: 256 slots serve as
    // 256 short or 128 long descriptors, 4096 bytes either way. An odd slot at the end stays
    // unused with long descriptors.
    const u32 descriptors = wide ? record->DescriptorCount / 2 : record->DescriptorCount;
    if (record->Ring == NULL) {
        return;
    }
    (void)StopBeforeProgramming(handle, queue, HWA_QUILLO_QUEUE_RX);
    // A one-slot ring holds no 32-byte descriptor: a queue of none stays stopped and unprogrammed (its tail
    // would be written one below zero).
    if (descriptors == 0) {
        return;
    }
    record->ReadyCount = 0;
    WriteRxDescriptors(record->Ring, record, descriptors, size);
    lor_rx_ahead_discard(&iface->RxAhead); // the ring is armed afresh: what was read ahead from it is gone
    // The host copy is cleared to match, or descriptors that an earlier run marked as done could
    // be taken for new frames.
    if (record->HostDescriptors != NULL) {
        std::memset(record->HostDescriptors, 0, static_cast<size_t>(descriptors) * size);
    }

    quillo_hw* hw = &iface->head.hw;
    const u32 bufferBytes = _HwaQuilloQueueBufferSize();
    (void)quillo_clear_lan_rx_queue_context(hw, static_cast<u16>(queue));
    quillo_lan_rx_queue_context context;
    std::memset(&context, 0, sizeof(context));
    context.base = record->RingPhysical / kContextUnitBytes;
    // Counted in descriptors of the chosen type, not in slots, so 256 slots with long descriptors
    // are announced as 128.
    context.qlen = static_cast<u16>(descriptors);
    // A buffer of 2048 bytes, for example, is stored as 2048 / 128 = 16. A size that is not a
    // multiple of 128 is rounded down, which keeps the hardware inside the buffer.
    context.dbuf_size = static_cast<u16>(bufferBytes / kContextUnitBytes);
    context.dsize_32 = wide ? 1 : 0;
    context.rxq_b117 = 1;
    // A frame may spread over up to five buffers, so buffers of 2048 bytes would allow 10240
    // bytes.
    context.rx_max_size = kRxMaxFrameBuffers * bufferBytes; // the packing keeps the field's 14 bits
    (void)quillo_set_lan_rx_queue_context(hw, static_cast<u16>(queue), &context);

    // The index of the last descriptor: 127 for a ring of 128. The record keeps the value written
    // to the tail register, so later code can move on from it without reading the register.
    record->TailValue = descriptors - 1;
    _HwaWriteMacReg(handle, QUILLO_RX_QUEUE_TAIL + 4 * queue, 0);
    _HwaWriteMacReg(handle, QUILLO_RX_QUEUE_TAIL + 4 * queue, record->TailValue);
    (void)_HwaQuilloEnableQueue(handle, queue, HWA_QUILLO_QUEUE_RX);
    record->NextToClean = 0;
}

// Programs the queues that have memory, typically after allocation or a reset of the hardware. The
// status speaks only for the handle; whether a single queue came up is seen with IsQueueEnabled.
HWA_STATUS _HwaQuilloConfigureQueues(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->TxQueues != NULL) {
        for (u32 i = 0; i < iface->TxQueueCount; i++) {
            if (iface->TxQueues[i].Ring != NULL) {
                (void)_HwaQuilloConfigureTransmitQueue(handle, &iface->TxQueues[i], i);
            }
        }
    }
    // Only receive queue 0 is started here. It returns at once if the queue has no ring, so no
    // test is needed as in the transmit loop.
    _HwaQuilloConfigureReceiveQueue(handle, 0);
    return HWA_SUCCESS;
}

// ---- hand-over of receive buffers -------------------------------------------------------------------------

HWA_STATUS _HwaQuilloTransferReceiveResources(HWA_ADAPTER_HANDLE handle, u32 target, u32 source) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxQueues == NULL || target >= iface->RxQueueCount || source >= iface->RxQueueCount) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_QUILLO_RX_CONTROL* t = &iface->RxQueues[target];
    HWA_QUILLO_RX_CONTROL* s = &iface->RxQueues[source];
    // Everything is checked before anything moves, so a refused hand-over leaves both queues as they were
    // (the source never loses buffers to a target that is then freed).
    const bool takesRecord = t->Ring == NULL;
    // A target without a ring takes over the whole record, so all of the source's buffers count. A
    // target with its own ring needs just as many as it has descriptors armed for: if it has 4 and
    // the source 6, four move and two are freed; if the source has only 3, the hand-over is
    // refused.
    const u32 needed = takesRecord ? s->BufferCount : t->BufferCount;
    if (s->Buffers == NULL || s->BufferPhysical == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    if (needed == 0) {
        HwaMaskedDebugPrint(kMemoryMask, "RX buffers count is zero - skipping allocation.\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 i = 0; i < needed; i++) {
        if (i >= s->BufferCount || s->Buffers[i] == NULL) {
            HwaMaskedDebugPrint(kMemoryMask, "HwaQuilloAllocateReceiveResources: Rx Buffer Alloc Failed\n");
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
    }
    if (!takesRecord && (t->Buffers == NULL || t->BufferPhysical == NULL)) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // A running target is stopped before its own buffers are given back.
    if (!takesRecord && target != source &&
        _HwaQuilloDisableQueue(handle, target, HWA_QUILLO_QUEUE_RX) != HWA_SUCCESS) {
        return HWA_QUEUE_DISABLE_FAILED;
    }
    if (target == source) {
        // Nothing to hand over: the queue is programmed again and made current.
        for (u32 i = 0; i < needed; i++) {
            (void)HwaKMemset(t->Buffers[i], 0, _HwaQuilloQueueBufferSize());
        }
        _HwaQuilloConfigureReceiveQueue(handle, target);
        // Made current even though nothing moved, so the caller finds the target selected after
        // either kind of success.
        iface->CurrentRxQueue = target;
        return HWA_SUCCESS;
    }
    // The source's ring must not keep feeding buffers that now belong to the target.
    if (_HwaQuilloDisableQueue(handle, source, HWA_QUILLO_QUEUE_RX) != HWA_SUCCESS) {
        return HWA_QUEUE_DISABLE_FAILED;
    }
    (void)quillo_clear_lan_rx_queue_context(&iface->head.hw, static_cast<u16>(source));
    if (takesRecord) {
        *t = *s;
    } else {
        for (u32 i = 0; i < needed; i++) {
            // The target's own buffers give way to the source's.
            if (t->Buffers[i] != s->Buffers[i]) {
                // Skipped when both records name the same buffer: freeing it would leave the
                // target holding a dead pointer.
                FreeDma(handle, t->Buffers[i]);
            }
            t->Buffers[i] = s->Buffers[i];
            t->BufferPhysical[i] = s->BufferPhysical[i];
            // Ownership has moved. The source's entry is cleared at once so that a buffer never
            // has two owners that could free it.
            s->Buffers[i] = NULL;
        }
        // What the source keeps beyond the buffers taken: its ring, host copy, arrays and any spare buffers.
        for (u32 i = needed; i < s->BufferCount; i++) {
            FreeDma(handle, s->Buffers[i]);
        }
        // The ring goes only now, after the source was stopped and its context cleared above.
        FreeDma(handle, s->Ring);
        FreeHeap(s->HostDescriptors);
        FreeHeap(s->Buffers);
        FreeHeap(s->BufferPhysical);
    }
    // Clears what the source received into these buffers, so its old frames cannot be read as the
    // target's.
    for (u32 i = 0; i < needed; i++) {
        (void)HwaKMemset(t->Buffers[i], 0, _HwaQuilloQueueBufferSize());
    }
    // Empties the source completely. In the whole-record case this is what prevents a double free,
    // since both records name the same memory until here. With Ring NULL, the source gets fresh
    // memory the next time it is selected.
    std::memset(s, 0, sizeof(*s));
    // The target's descriptors still name its old buffers, or the context its old ring, so it has
    // to be programmed again before it can receive.
    _HwaQuilloConfigureReceiveQueue(handle, target);
    iface->CurrentRxQueue = target;
    return HWA_SUCCESS;
}

// ---- selection, descriptor type and getters ---------------------------------------------------------------

HWA_STATUS _HwaQuilloSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    // The selection is stored before the allocation and stays in place when that fails.
    iface->CurrentTxQueue = queue;
    HWA_STATUS status = HWA_SUCCESS;
    if (iface->TxQueues[queue].Ring == NULL) {
        status =
            _HwaQuilloAllocateTransmitResourcesPerQueue(handle, HWA_QUILLO_DEFAULT_DESCRIPTORS, 0, queue);
        if (status != HWA_SUCCESS) {
            // A queue without a ring and context is never enabled.
            return status;
        }
        (void)_HwaQuilloConfigureTransmitQueue(handle, &iface->TxQueues[queue], queue);
    }
    // Covers both a queue that had its ring but was stopped and one just configured whose enable
    // did not succeed. The second attempt's status is the one the caller gets.
    if (!HwaIsQueueEnabled(handle, queue, TRUE)) {
        return _HwaQuilloEnableQueue(handle, queue, HWA_QUILLO_QUEUE_TX);
    }
    return status;
}

// Makes a receive queue current and brings it up on first use: allocation with the default length,
// then programming, then a check that it runs. The queue selected before is neither stopped nor
// freed.
HWA_STATUS _HwaQuilloSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    iface->CurrentRxQueue = queue;
    HWA_STATUS status = HWA_SUCCESS;
    if (iface->RxQueues[queue].Ring == NULL) {
        status = _HwaQuilloAllocateReceiveResourcesPerQueue(handle, HWA_QUILLO_DEFAULT_DESCRIPTORS, 0, queue);
        if (status != HWA_SUCCESS) {
            return status;
        }
        _HwaQuilloConfigureReceiveQueue(handle, queue);
    }
    // ConfigureReceiveQueue reports nothing, so this check is where a queue that failed to start
    // is noticed and its error returned.
    if (!HwaIsQueueEnabled(handle, queue, FALSE)) {
        return _HwaQuilloEnableQueue(handle, queue, HWA_QUILLO_QUEUE_RX);
    }
    return status;
}

// Answers 0 for a bad handle, which is also a valid queue number; callers cannot tell the two
// apart from the value alone.
u32 _HwaQuilloGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    return iface != NULL ? iface->CurrentTxQueue : 0;
}
u32 _HwaQuilloGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    return iface != NULL ? iface->CurrentRxQueue : 0;
}
// Zero for a bad handle, so a loop over the queues simply does nothing.
u32 _HwaQuilloGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    return iface != NULL ? iface->TxQueueCount : 0;
}
u32 _HwaQuilloGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    return iface != NULL ? iface->RxQueueCount : 0;
}

HWA_STATUS _HwaQuilloGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (resources == NULL || queue >= HwaGetTransmitQueueCount(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // A second bound, against the records that exist here and not the count the general call
    // reports. The status differs on purpose of use: a queue that is known but has no record is
    // unavailable, not an invalid parameter.
    if (iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Copies the record as it stands, so the caller's block must have room for a whole
    // HWA_QUILLO_TX_CONTROL. The pointers in the copy still belong to the queue: they must not be
    // freed through it and are stale once the queue is freed.
    std::memcpy(resources, &iface->TxQueues[queue], sizeof(HWA_QUILLO_TX_CONTROL));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (resources == NULL || queue >= HwaGetReceiveQueueCount(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    if (iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // As for transmit, a snapshot with borrowed pointers. Indexes such as NextToClean do not
    // follow the queue afterwards, and changing the copy does not change the queue.
    std::memcpy(resources, &iface->RxQueues[queue], sizeof(HWA_QUILLO_RX_CONTROL));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaQuilloGetTxQueueResourcesOnQueue(handle, iface->CurrentTxQueue, resources);
}

HWA_STATUS _HwaQuilloGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaQuilloGetRxQueueResourcesOnQueue(handle, iface->CurrentRxQueue, resources);
}

// Despite the name, the size is the current queue's number of descriptors, not bytes. Once the
// handle and pointer are accepted, the output is set to 0, so a caller that ignores
// HWA_RESOURCE_UNAVAILABLE still reads no stale number.
HWA_STATUS _HwaQuilloGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = 0;
    if (iface->TxQueues == NULL || iface->CurrentTxQueue >= iface->TxQueueCount) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = iface->TxQueues[iface->CurrentTxQueue].DescriptorCount;
    return HWA_SUCCESS;
}

// Returns the current receive queue's length in 16-byte slots. With 32-byte descriptors the ring
// holds half as many: a result of 256 then means 128 descriptors.
HWA_STATUS _HwaQuilloGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = 0;
    if (iface->RxQueues == NULL || iface->CurrentRxQueue >= iface->RxQueueCount) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = iface->RxQueues[iface->CurrentRxQueue].DescriptorCount;
    return HWA_SUCCESS;
}

// Sets one descriptor type for all receive queues. The memory is kept, as the ring is sized in
// slots that suit both types; a queue with a ring is stopped, rewritten and started again, which
// drops the frames waiting in it.
HWA_STATUS _HwaQuilloSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (type > HWA_QUILLO_RX_DESCRIPTOR_32 || iface->RxQueues == NULL || iface->RxQueueCount == 0) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 i = 0; i < iface->RxQueueCount; i++) {
        HWA_QUILLO_RX_CONTROL* record = &iface->RxQueues[i];
        // A queue that already has the type is not touched, so repeating the call does not disturb
        // traffic.
        if (record->DescriptorType == type) {
            continue;
        }
        HwaMaskedDebugPrint(kStartMask, "Setting descriptor type %d in queue %d\n", type, i);
        record->DescriptorType = type;
        // Without a ring it is enough to store the type: ConfigureReceiveQueue reads it when the
        // queue is first programmed.
        if (record->Ring != NULL) {
            _HwaQuilloConfigureReceiveQueue(handle, i);
        }
    }
    return HWA_SUCCESS;
}

// Reports the current queue's type, and the 16-byte type when there is no such queue, so the
// caller always gets a usable value.
u32 _HwaQuilloGetRxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL || iface->RxQueues == NULL || iface->CurrentRxQueue >= iface->RxQueueCount) {
        return HWA_QUILLO_RX_DESCRIPTOR_16;
    }
    const u32 type = iface->RxQueues[iface->CurrentRxQueue].DescriptorType;
    HwaMaskedDebugPrint(kStartMask, "Getting RX descriptor type %d for queue %d\n", type,
                        iface->CurrentRxQueue);
    return type;
}

// Accepts the request without touching the hardware; in this file transmission starts and stops
// queue by queue, through the enable and disable handshakes.
HWA_STATUS _HwaQuilloSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)handle;
    (void)enable;
    return HWA_SUCCESS;
}

// The same for receive: success here says nothing about whether a receive queue is running.
HWA_STATUS _HwaQuilloSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)handle;
    (void)enable;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    return _HwaQuilloDisableQueue(handle, queue, HWA_QUILLO_QUEUE_RX);
}

// Reads the hardware's status bit, not a stored flag. Bad handles, unknown queues and a device
// that left the bus all answer FALSE.
BOOLEAN _HwaQuilloIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    const u32 direction = transmit ? HWA_QUILLO_QUEUE_TX : HWA_QUILLO_QUEUE_RX;
    if (iface == NULL || !QueueExists(iface, queue, direction)) {
        return FALSE;
    }
    return Running(handle, queue, direction) ? TRUE : FALSE;
}

// ---- host-memory-cache page read
// ----------------------------------------------------------------------------

HWA_STATUS _HwaQuilloReadHmcPage(HWA_ADAPTER_HANDLE handle, u32 sdIndex, u32 pdIndex,
                                 HWA_QUILLO_HMC_PAGE_REQUEST* request) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = Iface(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (request == NULL || request->Buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const quillo_hmc_sd_table& table = iface->head.hw.hmc.sd_table;
    if (table.sd_entry == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RDMA_HMC, "HMC is not allocated");
        return HWA_HMC_NOT_INITIALIZED;
    }
    // Filled in before the index is checked, so a caller refused for its sdIndex still learns how
    // many segment descriptors there are.
    request->SdCount = table.sd_cnt;
    if (sdIndex >= table.sd_cnt) {
        HwaMaskedDebugPrint(HWA_DEBUG_RDMA_HMC, "Asked SdIndex %d is greater than limit %d", sdIndex,
                            table.sd_cnt);
        return HWA_HMC_PAGE_NOT_VALID;
    }
    // Checked for direct segments too, although those do not use the page index; pass 0 for them.
    if (pdIndex >= HWA_QUILLO_HMC_PD_LIMIT) {
        HwaMaskedDebugPrint(HWA_DEBUG_RDMA_HMC, "Asked PdIndex %d is greater than limit %d", pdIndex,
                            HWA_QUILLO_HMC_PD_LIMIT);
        return HWA_HMC_PAGE_NOT_VALID;
    }
    // From here on the request holds no remains of an earlier call, so each exit below leaves a
    // consistent "no page" answer unless a page is found. SdIndex and PdIndex are the exception:
    // they are written only where the entry type uses them.
    std::memset(request->Buffer, 0, request->BufferSize);
    request->PageKind = HWA_QUILLO_HMC_PAGE_NONE;
    request->BytesCopied = 0;
    request->ReferenceCount = 0;
    request->Valid = 0;

    const quillo_hmc_sd_entry& sd = table.sd_entry[sdIndex];
    const quillo_hmc_bp* page = NULL;
    // The entry type says which member of the union is valid: a paged segment leads to a table of
    // pages, a direct one holds its single backing page itself. Reading the other member would
    // take unrelated bytes for pointers.
    switch (sd.entry_type) {
    case QUILLO_SD_TYPE_INVALID:
        break;
    case QUILLO_SD_TYPE_PAGED:
        if (sd.u.pd_table.pd_entry == NULL) {
            return HWA_HMC_PAGE_NOT_ALLOCATED;
        }
        request->SdIndex = sdIndex;
        request->PdIndex = pdIndex;
        // A page not marked valid is not an error: the loop for a caller walking the table goes on
        // with success, Valid 0 and kind HWA_QUILLO_HMC_PAGE_NONE.
        if (sd.u.pd_table.pd_entry[pdIndex].valid) {
            page = &sd.u.pd_table.pd_entry[pdIndex].bp;
            request->PageKind = HWA_QUILLO_HMC_PAGE_PAGED;
        }
        break;
    case QUILLO_SD_TYPE_DIRECT:
        if (sd.valid) {
            request->SdIndex = sdIndex;
            page = &sd.u.bp;
            request->PageKind = HWA_QUILLO_HMC_PAGE_DIRECT;
        }
        break;
    default:
        return HWA_NOT_IMPLEMENTED;
    }
    if (page == NULL) {
        request->PageKind = HWA_QUILLO_HMC_PAGE_NONE;
        return HWA_SUCCESS;
    }
    request->Valid = 1;
    request->ReferenceCount = page->ref_cnt;
    // Set before the size check, so with HWA_NOT_ENOUGH_SPACE it tells the page's size and not
    // bytes delivered; the caller can allocate by it and ask again.
    request->BytesCopied = page->addr.size;
    // The buffer has to be larger than the page: for a page of 4096 bytes, 4097 is the smallest
    // size accepted. On refusal the buffer stays zeroed.
    if (page->addr.size >= request->BufferSize) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (page->addr.va != NULL) {
        (void)HwaKtoUMemcpy(request->Buffer, page->addr.va, page->addr.size);
    }
    return HWA_SUCCESS;
}
