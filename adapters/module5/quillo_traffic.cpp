// The 40-gigabit adapter's data path. Rings and buffers are DMA memory, reached only through the platform's
// copies; the done type of a transmit descriptor, the head write-back word and the receive write-back are
// the hardware's, which this code only reads (and bounds before it uses them).
#include "quillo_traffic.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "shared/quillo_regs.h"

namespace {

// A transmit descriptor is two 64-bit words: word 0 the buffer address, word 1 the type, flags and
// length. Code that indexes host copies as 2 * slot relies on this size.
constexpr u32 kTxBytes = 16;
// This is also the size of a ring slot. DescriptorCount and the buffer arrays of a receive queue
// are counted in these slots, so a 32-byte descriptor takes up two of them.
constexpr u32 kRxShortBytes = 16;
constexpr u32 kRxLongBytes = 32;
constexpr u32 kHeadWritebackBytes = 4;
// Descriptors the hardware always keeps between its head and the tail; a caller is told of that many fewer.
constexpr u32 kTxReserve = 2;
// Fewer free descriptors than this refuse a descriptor; one fewer do for the end of a packet.
constexpr u32 kTxMinimumFree = 4;
// A confirm polls 10 × its timeout + 1 times, 1 µs apart.
constexpr u32 kConfirmChecksPerUnit = 10;
constexpr u32 kConfirmPollUs = 1;
// The EtherType follows the two 6-byte MAC addresses, so a frame needs at least the 14 bytes of
// the Ethernet header before it can be read.
constexpr u32 kEtherTypeOffset = 12;
constexpr u32 kEthernetHeaderBytes = 14;

constexpr u32 kPacketMask = HWA_DEBUG_PACKET_DUMP;
constexpr u32 kQueueMask = HWA_DEBUG_QUEUES;
constexpr u32 kMethodMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
constexpr u32 kErrorMask = HWA_DEBUG_ERRORS;

// The receive status word's bits by error bit of the write-back (0 .. 5); bits 6 and 7 are not reported.
constexpr u32 kRxErrorStatus[] = {
    0x100000u, 0x200000u, 0x400000u, HWA_RX_STATUS_IPV4_CHECKSUM_ERROR, HWA_RX_STATUS_L4_CHECKSUM_ERROR,
    0x1000000u};
// The receive status word's hash type by packet type, for the valid types named here; any other valid
// type gives the whole field.
struct PacketTypeStatus {
    u32 type;
    u32 status;
};
constexpr PacketTypeStatus kRxPacketTypes[] = {
    {23, 2u << HWA_RX_STATUS_RSS_TYPE_SHIFT},
    {26, 1u << HWA_RX_STATUS_RSS_TYPE_SHIFT},
    {89, 5u << HWA_RX_STATUS_RSS_TYPE_SHIFT},
    {92, 3u << HWA_RX_STATUS_RSS_TYPE_SHIFT},
};
constexpr u32 kRxOtherPacketType = HWA_RX_STATUS_RSS_TYPE_MASK;

// Gives NULL when there is no interface, no queue array or no such queue. Callers pass the result
// straight to TxReady, which takes NULL, so one test there covers all of these cases.
HWA_QUILLO_TX_CONTROL* TxRecord(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL || iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return NULL;
    }
    return &iface->TxQueues[queue];
}

// This form takes the interface from a caller that has already looked it up. The form below does
// the lookup itself and shares the same range checks.
HWA_QUILLO_RX_CONTROL* RxRecord(HWA_QUILLO_ADAPTER_INTERFACE* iface, u32 queue) {
    if (iface == NULL || iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return NULL;
    }
    return &iface->RxQueues[queue];
}
HWA_QUILLO_RX_CONTROL* RxRecord(HWA_ADAPTER_HANDLE handle, u32 queue) {
    return RxRecord(_HwaQuilloInterfaceOf(handle), queue);
}

// A transmit record whose ring, host copy and buffer-index array are all there.
bool TxReady(const HWA_QUILLO_TX_CONTROL* record) {
    // A count of zero is refused here because the callers take ring indexes modulo
    // DescriptorCount, which would otherwise divide by zero.
    return record != NULL && record->Ring != NULL && record->HostDescriptors != NULL &&
           record->BufferIndex != NULL && record->DescriptorCount != 0;
}

bool RxWide(const HWA_QUILLO_RX_CONTROL* record) {
    return record->DescriptorType == HWA_QUILLO_RX_DESCRIPTOR_32;
}
u32 RxDescriptorBytes(const HWA_QUILLO_RX_CONTROL* record) {
    return RxWide(record) ? kRxLongBytes : kRxShortBytes;
}
// Descriptors on a receive ring: the ring's 16-byte slots, two to a 32-byte descriptor.
u32 RxDescriptors(const HWA_QUILLO_RX_CONTROL* record) {
    // A ring of 512 slots holds 512 short descriptors or 256 long ones. An odd slot at the end is
    // dropped by the division.
    return RxWide(record) ? record->DescriptorCount / 2 : record->DescriptorCount;
}
// The test is on whole descriptors, not slots: a single slot on a ring of 32-byte descriptors
// gives 1 / 2 = 0 and counts as not ready, which keeps the later modulo by this count valid.
bool RxReady(const HWA_QUILLO_RX_CONTROL* record) {
    return record != NULL && record->Ring != NULL && RxDescriptors(record) != 0;
}

// Steps to the following slot and wraps at the ring's end: with 8 slots, 6 gives 7 and 7 gives 0.
// An index already past the end also comes back as 0.
u32 Next(u32 index, u32 count) {
    return index + 1 >= count ? 0u : index + 1;
}

u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}
u32 Low(u64 value) {
    return static_cast<u32>(value);
}

// The offset is formed in 64 bits so that size times index can't wrap. There is no range check
// here, so the index must already lie within the ring or host array.
void* At(void* base, u32 bytes, u32 index) {
    return static_cast<u8*>(base) + static_cast<u64>(bytes) * index;
}

// Ring descriptors are copied whole in and out of DMA memory; host copies are this process's memory.
void ReadTx(const HWA_QUILLO_TX_CONTROL* record, u32 index, u64* d) {
    (void)HwaKtoUMemcpy(d, At(record->Ring, kTxBytes, index), kTxBytes);
}
void WriteTx(HWA_QUILLO_TX_CONTROL* record, u32 index, const u64* d) {
    (void)HwaUtoKMemcpy(At(record->Ring, kTxBytes, index), d, kTxBytes);
}

// Descriptors of a ring read a run at a time: one copy out of DMA memory serves the next descriptors up to
// the ring's end, instead of one copy each (the walks over a ring are the data path's most frequent reads).
class RingReader {
  public:
    RingReader(void* ring, u32 bytes, u32 count) : ring_(ring), bytes_(bytes), count_(count) {}
    // Gives a pointer to the words of one descriptor inside the local run. The pointer holds only
    // until a call that loads another run, and the contents are as old as that load. `index` must
    // be below the ring's count, or the subtraction below wraps.
    const u64* at(u32 index) {
        // Anything outside the loaded run starts a new one at `index` itself. With 100 descriptors
        // of 16 bytes, index 0 loads 64 and index 64 loads the remaining 36. After a wrap to 0 a
        // fresh run is read.
        if (index < first_ || index >= first_ + loaded_) {
            const u32 run = kRunBytes / bytes_;
            loaded_ = count_ - index < run ? count_ - index : run;
            first_ = index;
            (void)HwaKtoUMemcpy(words_, At(ring_, bytes_, index), static_cast<u64>(loaded_) * bytes_);
        }
        // The division turns bytes into 64-bit words: 2 per short descriptor and 4 per long one.
        return words_ + (index - first_) * (bytes_ / 8);
    }

  private:
    // Both descriptor sizes divide this evenly, giving 64 short or 32 long descriptors a run, so a
    // run doesn't end in the middle of a descriptor.
    static constexpr u32 kRunBytes = 1024;
    void* ring_;
    u32 bytes_;
    u32 count_;
    u32 first_ = 0;
    // Nothing loaded makes the range test in at() fail for whichever index comes first, so the
    // first call reads the ring.
    u32 loaded_ = 0;
    u64 words_[kRunBytes / 8];
};

u64 TxType(const u64* d) {
    return d[1] & HWA_QUILLO_TXD_TYPE_MASK;
}

// Gives the register's value as read. It isn't checked against the ring here, so callers compare
// it with the descriptor count before using it as an index.
u32 TxTail(HWA_ADAPTER_HANDLE handle, u32 queue) {
    return _HwaReadMacReg(handle, QUILLO_TX_QUEUE_TAIL + 4 * queue);
}

// The pool buffer attached to a descriptor, given back once; the entry becomes HWA_TX_BUFFER_NONE.
void ReleaseAttached(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_TX_CONTROL* record, u32 index, u32 queue) {
    // Slots without a buffer are passed over, so this may be called for context descriptors and
    // for slots that were already cleaned.
    if (record->BufferIndex[index] != HWA_TX_BUFFER_NONE) {
        (void)_HwaReleaseTransmitBuffer(_HwaAdapterOf(handle), &record->BufferIndex[index], queue);
    }
}

// The head the hardware wrote back; false when the queue has no write-back word.
bool ReadHeadWriteback(const HWA_QUILLO_TX_CONTROL* record, u32* head) {
    *head = 0;
    // The zero stored above leaves the caller with a defined head to print when there is no
    // write-back word.
    if (record->HeadWriteback == NULL) {
        return false;
    }
    (void)HwaKtoUMemcpy(head, record->HeadWriteback, kHeadWritebackBytes);
    return true;
}

// Receive descriptor `index` as the hardware last wrote it: a done one from the run read ahead when the run
// holds it, else a run from `index` on read in one copy (lorcore/lor_rx_ahead.h).
const u64* ReadRxDescriptor(HWA_QUILLO_ADAPTER_INTERFACE* iface, const HWA_QUILLO_RX_CONTROL* record,
                            u32 queue, u32 index, u64* single) {
    // The result may point into the run read ahead or to the caller's `single`. The receive
    // compares the two pointers to decide whether it still has to copy the descriptor.
    return lor_rx_ahead_read(iface != NULL ? &iface->RxAhead : NULL, record->Ring, queue,
                             RxDescriptorBytes(record), RxDescriptors(record), index, HWA_QUILLO_RXD_DONE,
                             single);
}

// Keeps the written-back descriptor (as read) in the host copy, arms the ring descriptor with its buffer in
// both halves, gives it to the hardware and moves the next descriptor to clean past it.
void Rearm(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_INTERFACE* iface, u32 queue,
           HWA_QUILLO_RX_CONTROL* record, u32 index, const u64* writtenBack) {
    const u32 bytes = RxDescriptorBytes(record);
    // The host copy is taken from `writtenBack`, not from the ring, and is skipped when the queue
    // keeps no host descriptors.
    if (record->HostDescriptors != NULL) {
        std::memcpy(At(record->HostDescriptors, bytes, index), writtenBack, bytes);
    }
    // Buffers are numbered by 16-byte slot, so descriptor 3 uses buffer 3 on a short ring and
    // buffer 6 on a long one. The receive computes the same index when it copies the frame out.
    const u32 buffer = index * (bytes / kRxShortBytes);
    const u64 address =
        record->BufferPhysical != NULL && buffer < record->BufferCount ? record->BufferPhysical[buffer] : 0;
    // A short descriptor takes only the first two words. A long one takes the two zeros as well,
    // which clear what the hardware wrote there.
    const u64 armed[kRxLongBytes / 8] = {address, address, 0, 0};
    (void)HwaUtoKMemcpy(At(record->Ring, bytes, index), armed, bytes);
    // The run read ahead keeps what the ring now holds: an armed descriptor is read again when it is next
    // taken.
    lor_rx_ahead_rearmed(iface != NULL ? &iface->RxAhead : NULL, record->Ring, queue, bytes, index, armed);
    // The tail names the descriptor just armed, not the one after it. It is written after the ring
    // copy, because from here on the hardware may use the descriptor.
    _HwaWriteMacReg(handle, QUILLO_RX_QUEUE_TAIL + 4 * queue, index);
    // The next descriptor to clean follows from `index`, not from its former value, so descriptors
    // have to be re-armed in ring order for the receive to see each one.
    record->NextToClean = Next(index, RxDescriptors(record));
}

// The hardware counts the MAC header in 2-byte units and the IP and L4 headers in 4-byte units:
// 14, 20 and 20 bytes become 7, 5 and 5. The mask cuts off what doesn't fit the length fields.
u64 HeaderLengths(const HWA_TX_OFFLOAD_CONTEXT& c) {
    const u64 l2 = static_cast<u64>(c.MacHeaderLength / 2) << HWA_QUILLO_TXD_L2_LENGTH_SHIFT;
    const u64 ip = static_cast<u64>(c.IpHeaderLength / 4) << HWA_QUILLO_TXD_IP_LENGTH_SHIFT;
    const u64 l4 = static_cast<u64>(c.L4HeaderLength / 4) << HWA_QUILLO_TXD_L4_LENGTH_SHIFT;
    return (l2 & HWA_QUILLO_TXD_LENGTHS_MASK) | (ip & HWA_QUILLO_TXD_LENGTHS_MASK) |
           (l4 & HWA_QUILLO_TXD_LENGTHS_MASK);
}

} // namespace

// ---- settings
// -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit) {
    // The method is kept per adapter and direction, not per queue, so a change applies to every
    // queue that is counted or confirmed afterwards. A refused method leaves the stored one as it
    // was.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const char* direction = transmit ? "transmit" : "receive";
    switch (method) {
    case HWA_QUILLO_METHOD_DESCRIPTOR_WRITEBACK:
        HwaMaskedDebugPrint(kMethodMask, "Setting %s resource calculation method to descriptor writeback\n",
                            direction);
        break;
    case HWA_QUILLO_METHOD_DEFAULT:
        HwaMaskedDebugPrint(kMethodMask, "Setting %s resource calculation method to default\n", direction);
        break;
    case HWA_QUILLO_TX_METHOD_HEAD_WRITEBACK:
        // Head write-back is a transmit method only; asking for it on the receive side is a
        // parameter error.
        if (!transmit) {
            return HWA_PARAMETER_INVALID;
        }
        HwaMaskedDebugPrint(kMethodMask, "Setting %s resource calculation method to head writeback\n",
                            direction);
        break;
    default:
        return HWA_PARAMETER_INVALID;
    }
    if (transmit) {
        adapter->TxResourceMethod = method;
    } else {
        adapter->RxResourceMethod = method;
    }
    return HWA_SUCCESS;
}

u32 _HwaQuilloGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    (void)handle;
    return transmit ? HWA_QUILLO_TX_METHODS : HWA_QUILLO_RX_METHODS;
}

HWA_STATUS _HwaQuilloSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 value = _HwaReadMacReg(handle, QUILLO_STORE_BAD_PACKET);
    // Enabling clears the select field and sets the enable bit in the same write. Disabling clears
    // only the enable bit and leaves the select field as read.
    if (store) {
        value = (value & ~QUILLO_STORE_BAD_PACKET_SELECT_MASK) | QUILLO_STORE_BAD_PACKET_ENABLE;
    } else {
        value &= ~QUILLO_STORE_BAD_PACKET_ENABLE;
    }
    _HwaWriteMacReg(handle, QUILLO_STORE_BAD_PACKET, value);
    return HWA_SUCCESS;
}

// ---- transmit resources -----------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    // Counts the free slots of a queue and, on the way, gives the pool buffers of sent descriptors
    // back, so the call changes state as well as reporting it. On a queue that isn't ready the
    // count is set to 0 along with the failure.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_QUILLO_TX_CONTROL* record = TxRecord(handle, queue);
    if (!TxReady(record)) {
        *count = 0;
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 descriptors = record->DescriptorCount;
    HWA_STATUS status = HWA_SUCCESS;
    u32 free = 0;
    // Only head write-back takes this branch. Any other stored method is counted from the
    // descriptors themselves.
    if (adapter->TxResourceMethod == HWA_QUILLO_TX_METHOD_HEAD_WRITEBACK) {
        HwaMaskedDebugPrint(kPacketMask, "Using Head-Writeback to calculate TX resource count\n");
        u32 head = 0;
        // A head outside the ring is refused before it is used as an index. The function still
        // runs to its end, so the caller gets a count of 0 together with the failure status.
        if (!ReadHeadWriteback(record, &head) || head >= descriptors) {
            HwaMaskedDebugPrint(
                kPacketMask, "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n",
                head, descriptors);
            status = HWA_HEAD_WRITEBACK_FAILED;
        } else {
            // A tail beyond the ring is not the software's and names no descriptor: nothing is free.
            const u32 tail = TxTail(handle, queue);
            if (tail >= descriptors) {
                free = 0;
            } else if (head > tail) {
                // The hardware owns the slots from head up to the tail, wrapping at the end, and
                // the rest are free. On a ring of 512, head 100 and tail 40 leave 60 free slots,
                // reported as 58.
                free = head - tail;
                HwaMaskedDebugPrint(kPacketMask,
                                    "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                    tail, head, descriptors, free);
            } else {
                // With tail 40 and head 30, ten descriptors are pending and 502 of 512 are free.
                // Equal values mean nothing is pending, so the whole ring counts as free.
                free = descriptors - (tail - head);
                HwaMaskedDebugPrint(
                    kPacketMask, "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                    tail, head, descriptors, free);
            }
            // The descriptors behind the head are sent: their buffers go back to the pool.
            u32 j = head;
            // The walk goes backwards from the slot before the head, newest sent first, and takes
            // at most `free` steps. That bound keeps it out of the slots between head and tail,
            // whose buffers the hardware may still be reading.
            for (u32 i = 0; i < free; i++) {
                j = j == 0 ? descriptors - 1 : j - 1;
                if (record->BufferIndex[j] == HWA_TX_BUFFER_NONE) {
                    break;
                }
                ReleaseAttached(handle, record, j, queue);
            }
        }
    } else {
        HwaMaskedDebugPrint(kPacketMask, "Using Writeback for TX resource count\n");
        RingReader ring(record->Ring, kTxBytes, descriptors);
        // NextToUse is the oldest slot in the ring's order of use, so the walk meets the
        // descriptors in the order they were sent.
        u32 j = record->NextToUse % descriptors;
        // The test comes at the end because a fully free ring finishes where it started; testing
        // first would count nothing.
        do {
            const u64* d = ring.at(j);
            // An all-zero descriptor counts as free at once. A done one is free after its buffer
            // goes back, and a context descriptor is passed over as free. The first other type is
            // still pending and ends the count, as those after it were queued later.
            if (d[0] != 0 || d[1] != 0) {
                const u64 type = TxType(d);
                if (type == HWA_QUILLO_TXD_TYPE_DONE) {
                    ReleaseAttached(handle, record, j, queue);
                } else if (type != HWA_QUILLO_TXD_TYPE_CONTEXT) {
                    const u32* w = reinterpret_cast<const u32*>(d);
                    HwaMaskedDebugPrint(
                        kPacketMask,
                        "Desc index %d not clean, TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
                        j, free, w[3], w[2], w[1], w[0]);
                    break;
                }
            }
            free++;
            j = Next(j, descriptors);
        } while (j != record->NextToUse % descriptors);
    }
    // The reserve is taken off without going below zero: 512 becomes 510, while 2, 1 and 0 all
    // become 0.
    free = free > kTxReserve ? free - kTxReserve : 0;
    HwaMaskedDebugPrint(kPacketMask, "%d TX resources available (lowered by 2 from total available)\n", free);
    *count = free;
    return status;
}

// ---- transmit
// -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                 u32* count) {
    // Prepares descriptors in the host copy only: it fills pool buffers with the packets and
    // points descriptors at them, starting from the tail. Nothing reaches the ring or the hardware
    // until the transmit copies them over. `count` goes in as the number wanted and comes out as
    // the number prepared.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_QUILLO_TX_CONTROL* record = TxRecord(handle, queue);
    if (packets == NULL || count == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    if (!TxReady(record)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // A trailing part smaller than one packet is ignored: 1000 bytes at a size of 300 give 3
    // packets, and the last 100 bytes aren't sent.
    u32 n = total / size;
    u32 free = 0;
    (void)HwaGetTransmitResourceCountOnQueue(handle, queue, &free);
    if (n == 0) {
        return HWA_PARAMETER_INVALID;
    }
    if (free == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // A packet larger than a pool buffer would run past it: refused before anything is copied.
    if (size > adapter->TxBufferPool.BufferSize) {
        return HWA_PARAMETER_INVALID;
    }
    // No more packets get a buffer than the pool has: the list of buffers taken is sized by that (a packet
    // count from a tiny packet size would otherwise wrap the list's size).
    const u32 pool = adapter->TxBufferPool.Count;
    const u32 room = n < pool ? n : pool;
    u32* taken =
        room != 0
            ? static_cast<u32*>(HwaAllocateMemory(room * static_cast<u32>(sizeof(u32)), __FILE__, __LINE__))
            : NULL;
    // An empty pool makes `room` zero, so no list is allocated and the call ends here with the
    // same failure as a failed allocation.
    if (taken == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    const u32 descriptors = record->DescriptorCount;
    // 0xFFFFFFFF asks for the whole ring regardless of how many slots are free. Any other request
    // is cut to the free count: 600 wanted with 510 free gives 510.
    const u32 wanted = *count == 0xFFFFFFFFu ? descriptors : (*count < free ? *count : free);
    *count = wanted;
    for (u32 i = 0; i < n; i++) {
        // Once `room` is reached this acts as if the pool had run dry, which also keeps the index
        // into `taken` within its allocation.
        const u32 index = i < room ? _HwaGetNextAvailableTransmitBuffer(adapter, queue) : HWA_TX_BUFFER_NONE;
        if (index == HWA_TX_BUFFER_NONE) {
            // With the very first packet refused, no buffer has been taken yet, so only the list
            // itself has to be freed.
            if (i == 0) {
                HwaMaskedDebugPrint(kPacketMask,
                                    "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                                    i, n);
                HwaFreeMemory(taken, __FILE__, __LINE__);
                return HWA_RESOURCE_UNAVAILABLE;
            }
            HwaMaskedDebugPrint(kPacketMask,
                                "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have "
                                "assigned buffer will be transmitted\n",
                                i, n);
            // From here `n` is the number of packets that have a buffer. The descriptors below
            // cycle through just these.
            n = i;
            break;
        }
        taken[i] = index;
        (void)HwaUtoKMemcpy(adapter->TxBufferPool.Entries[index].VirtualAddress,
                            packets + static_cast<u64>(i) * size, size);
    }
    // Each packet fits one descriptor, so each carries the last-descriptor flag, and the report
    // flag asks the hardware to write back its completion. The word is the same for all packets
    // because they share one size.
    const u64 q1 = HWA_QUILLO_TXD_LAST | HWA_QUILLO_TXD_REPORT | HWA_QUILLO_TXD_CRC |
                   static_cast<u64>(size & HWA_QUILLO_TXD_SIZE_MASK) << HWA_QUILLO_TXD_SIZE_SHIFT;
    // A tail beyond the ring names no descriptor; the preparation starts at the ring's beginning then and
    // the transmit refuses the tail all the same.
    u32 t = TxTail(handle, queue);
    if (t >= descriptors) {
        t = 0;
    }
    u64* host = static_cast<u64*>(record->HostDescriptors);
    u32 k = 0;
    // With more descriptors than packets the buffers are used again in turn: 3 packets and 8
    // descriptors give buffers 0, 1, 2, 0, 1, 2, 0, 1.
    for (u32 i = 0; i < wanted; i++) {
        HwaMaskedDebugPrint(kPacketMask,
                            "Copying buffer offset %d to descriptor index %d for packetsize %d\n", size * k,
                            t, size);
        const u32 index = taken[k];
        // The first use of a buffer is covered by having taken it. Each further use adds a hold,
        // because every descriptor later releases its buffer once and the buffer must stay out of
        // the pool until the last of them is done.
        if (i >= n) {
            (void)_HwaHoldTransmitBuffer(adapter, index, queue);
        }
        // A slot prepared before and never sent still holds its buffer: that use ends here.
        ReleaseAttached(handle, record, t, queue);
        record->BufferIndex[t] = index;
        host[2 * t] = adapter->TxBufferPool.Entries[index].PhysicalAddress;
        host[2 * t + 1] = q1;
        k = k + 1 >= n ? 0 : k + 1;
        t = Next(t, descriptors);
    }
    // Packets beyond the descriptors asked for went into buffers no descriptor took: those go back.
    for (u32 i = wanted; i < n; i++) {
        // Release is given the address of a local copy, the same form it has for a slot's entry.
        // With 10 packets and 4 descriptors the last 6 buffers go back here.
        u32 unused = taken[i];
        (void)_HwaReleaseTransmitBuffer(adapter, &unused, queue);
    }
    HwaFreeMemory(taken, __FILE__, __LINE__);
    return HWA_SUCCESS;
}

// Moves descriptors from the host copy to the ring and hands them over with one tail write.
// `packets` is an address held in 64 bits: nonzero loads those packets first, zero sends what an
// earlier load left in the host copy.
HWA_STATUS _HwaQuilloTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                     u32* count) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_QUILLO_TX_CONTROL* record = TxRecord(handle, queue);
    if (!TxReady(record)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 descriptors = record->DescriptorCount;
    HWA_STATUS status = HWA_SUCCESS;
    if (packets != 0) {
        status = HwaLoadPackets(handle, queue, reinterpret_cast<u8*>(static_cast<uintptr_t>(packets)), total,
                                static_cast<u32>(size), count);
        HwaMaskedDebugPrint(kPacketMask, "Packet Count from HwaLoadPackets = %d\n", *count);
        // A fully prepared ring is not sent whole: on 512 descriptors 510 go out. Sending all of
        // them would bring the tail back to where it started, which reads as an empty ring.
        if (*count == descriptors) {
            *count = descriptors - kTxReserve;
        }
    } else {
        u32 free = 0;
        (void)HwaGetTransmitDescriptorCountOnQueue(handle, queue, &free);
        *count = *count < free ? *count : free;
        HwaMaskedDebugPrint(kPacketMask, "Packet Count = %d\n", *count);
    }
    // A failed load returns here, before the ring, the tail or NextToUse is touched.
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 t = TxTail(handle, queue);
    // An out-of-range tail gets one more read before the call gives up, because the value is used
    // as the ring index for the copies below.
    if (t >= descriptors) {
        HwaMaskedDebugPrint(kErrorMask, "Index was invalid at %d re-reading Tail Offset\n", t);
        t = TxTail(handle, queue);
        if (t >= descriptors) {
            return HWA_REGISTER_TEST_FAILED;
        }
    }
    // The host descriptors go to the ring in runs, one copy up to the ring's end and one after it.
    u32 left = *count < descriptors ? *count : descriptors;
    const u64* host = static_cast<const u64*>(record->HostDescriptors);
    while (left != 0) {
        // From tail 500 on a ring of 512, 20 descriptors go as 12 up to the end and then 8 from
        // slot 0, which leaves `t` at 8.
        const u32 run = descriptors - t < left ? descriptors - t : left;
        (void)HwaUtoKMemcpy(At(record->Ring, kTxBytes, t), host + 2 * t, static_cast<u64>(run) * kTxBytes);
        left -= run;
        t = t + run >= descriptors ? 0 : t + run;
    }
    // The tail is written only after all copies are in, since it lets the hardware read the
    // descriptors. With nothing to send the register is left alone.
    if (*count != 0) {
        _HwaWriteMacReg(handle, QUILLO_TX_QUEUE_TAIL + 4 * queue, t);
    }
    // Keeps the software's position equal to the tail, so that the counting, the confirm and the
    // single-descriptor transmits carry on from here.
    record->NextToUse = t;
    return HWA_SUCCESS;
}

// Adds header lengths and checksum requests to word 1 of a data descriptor. Bits are only set, not
// cleared, so the caller's flags survive, and word 0 is left untouched.
void _HwaQuilloSetDataDescriptorOffloads(HWA_ADAPTER_HANDLE handle, u64* data) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || data == NULL) {
        return;
    }
    const HWA_TX_OFFLOAD_CONTEXT& c = adapter->TxOffloadContext;
    const u32 mode = adapter->OffloadMode;
    const u32 flags = c.HeaderFlags;
    u64 q1 = data[1] | HWA_QUILLO_TXD_CRC | HeaderLengths(c);
    // A checksum is requested only when the adapter's mode enables it and the context's header
    // flags say the packet has that header.
    if ((mode & HWA_OFFLOAD_IPV4_CHECKSUM) != 0 && (flags & HWA_QUILLO_CONTEXT_IPV4) != 0) {
        q1 |= c.IpVersion == HWA_QUILLO_CONTEXT_IP_V6   ? HWA_QUILLO_TXD_IP_CHECKSUM_IPV6
              : c.IpVersion == HWA_QUILLO_CONTEXT_IP_V4 ? HWA_QUILLO_TXD_IP_CHECKSUM_IPV4
                                                        : HWA_QUILLO_TXD_IP_CHECKSUM_OTHER;
    }
    // This decides only whether an L4 checksum is wanted at all; the protocol field below picks
    // which. A protocol it doesn't know leaves the L4 bits clear.
    const bool l4 = ((mode & HWA_OFFLOAD_TCP_CHECKSUM) != 0 && (flags & HWA_QUILLO_CONTEXT_TCP) != 0) ||
                    ((mode & HWA_OFFLOAD_UDP_CHECKSUM) != 0 && (flags & HWA_QUILLO_CONTEXT_UDP) != 0) ||
                    ((mode & HWA_OFFLOAD_L4_HEADER_CHECKSUM) != 0 && (flags & HWA_QUILLO_CONTEXT_SCTP) != 0);
    if (l4) {
        switch (c.L4Protocol) {
        case HWA_QUILLO_CONTEXT_L4_TCP:
            q1 |= HWA_QUILLO_TXD_L4_TCP;
            break;
        case HWA_QUILLO_CONTEXT_L4_UDP:
            q1 |= HWA_QUILLO_TXD_L4_UDP;
            break;
        case HWA_QUILLO_CONTEXT_L4_SCTP:
            q1 |= HWA_QUILLO_TXD_L4_SCTP;
            break;
        default:
            break;
        }
    }
    data[1] = q1;
}

// Completes the data descriptor for the current offload context and, for segmentation or a tunnel,
// also builds the context descriptor that must precede it. `contextNeeded` tells the caller
// whether to send `context`; it is set to FALSE before the other arguments are checked.
void _HwaQuilloBuildTransmitOffloadDescriptors(HWA_ADAPTER_HANDLE handle, u64* data, u64* context,
                                               BOOLEAN* contextNeeded) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (contextNeeded != NULL) {
        *contextNeeded = FALSE;
    }
    if (adapter == NULL || data == NULL || context == NULL || contextNeeded == NULL) {
        return;
    }
    const HWA_TX_OFFLOAD_CONTEXT& c = adapter->TxOffloadContext;
    const u32 flags = c.HeaderFlags;
    // Segmentation is handled first and returns on its own, so the checksum and tunnel steps
    // further down apply only to packets that aren't segmented.
    if ((adapter->OffloadMode & HWA_OFFLOAD_TSO) != 0 && (flags & HWA_QUILLO_CONTEXT_TCP) != 0) {
        // Segmentation needs the checksums of every segment: the adapter's mode keeps them from now on.
        u32 add = c.IpVersion == HWA_QUILLO_CONTEXT_IP_V4 ? HWA_OFFLOAD_IPV4_CHECKSUM : 0;
        switch (c.L4Protocol) {
        case HWA_QUILLO_CONTEXT_L4_TCP:
            add |= HWA_OFFLOAD_TCP_CHECKSUM;
            break;
        case HWA_QUILLO_CONTEXT_L4_UDP:
            add |= HWA_OFFLOAD_UDP_CHECKSUM;
            break;
        case HWA_QUILLO_CONTEXT_L4_SCTP:
            add |= HWA_OFFLOAD_L4_HEADER_CHECKSUM;
            break;
        default:
            break;
        }
        // The mode has to be updated before the data descriptor is completed, because that step
        // reads it to decide which checksums to request.
        adapter->OffloadMode |= add;
        _HwaQuilloSetDataDescriptorOffloads(handle, data);
        context[0] = 0;
        // The payload length and segment size are cut to their fields before being shifted, so an
        // oversized value can't spill into the neighbouring bits.
        context[1] = HWA_QUILLO_TXD_TYPE_CONTEXT | HWA_QUILLO_TXC_SEGMENT |
                     (static_cast<u64>(c.PayloadLength) & HWA_QUILLO_TXC_PAYLOAD_MASK)
                         << HWA_QUILLO_TXC_PAYLOAD_SHIFT |
                     (static_cast<u64>(c.Mss) & HWA_QUILLO_TXC_MSS_MASK) << HWA_QUILLO_TXC_MSS_SHIFT;
        *contextNeeded = TRUE;
        return;
    }
    const u32 checksums = HWA_OFFLOAD_TCP_CHECKSUM | HWA_OFFLOAD_UDP_CHECKSUM |
                          HWA_OFFLOAD_L4_HEADER_CHECKSUM | HWA_OFFLOAD_IPV4_CHECKSUM;
    // With no checksum enabled the data descriptor stays exactly as given and no context
    // descriptor is sent.
    if ((adapter->OffloadMode & checksums) == 0) {
        return;
    }
    if ((flags & (HWA_QUILLO_CONTEXT_NVGRE | HWA_QUILLO_CONTEXT_VXLAN)) != 0) {
        // The outer IP length is given in 4-byte units and the tunnel header in 2-byte units: 20
        // and 8 bytes become 5 and 4. If both tunnel flags are set, NVGRE wins.
        const u32 tunnel = HWA_QUILLO_TXC_TUNNEL_IPV4 |
                           static_cast<u32>(c.OuterIpLength / 4) << HWA_QUILLO_TXC_OUTER_IP_SHIFT |
                           ((flags & HWA_QUILLO_CONTEXT_NVGRE) != 0 ? HWA_QUILLO_TXC_TUNNEL_NVGRE
                                                                    : HWA_QUILLO_TXC_TUNNEL_UDP) |
                           static_cast<u32>(c.TunnelLength / 2) << HWA_QUILLO_TXC_TUNNEL_LENGTH_SHIFT;
        context[0] = tunnel;
        context[1] = HWA_QUILLO_TXD_TYPE_CONTEXT;
        *contextNeeded = TRUE;
    }
    _HwaQuilloSetDataDescriptorOffloads(handle, data);
}

// Puts one descriptor, with or without data, on the ring at NextToUse. The checks and the taking
// of a buffer come before any change to the slot, so a refused call leaves the ring and NextToUse
// alone. `flags` isn't read here; the descriptor must already carry what it asks for.
HWA_STATUS _HwaQuilloTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                      u32 size, void* flags, void* descriptor) {
    (void)flags;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (descriptor == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_QUILLO_TX_CONTROL* record = TxRecord(handle, queue);
    if (!TxReady(record)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // The caller's descriptor stays as given: the address and length go into a copy.
    u64 d[2];
    std::memcpy(d, descriptor, kTxBytes);
    // A context descriptor has no buffer of its own. Data passed along with one is neither copied
    // nor attached.
    const bool isContext = TxType(d) == HWA_QUILLO_TXD_TYPE_CONTEXT;
    const bool withData = !isContext && data != NULL;
    // More than a pool buffer holds would be copied past its end.
    if (withData && size > adapter->TxBufferPool.BufferSize) {
        return HWA_PARAMETER_INVALID;
    }
    u32 free = 0;
    if (data == NULL) {
        (void)HwaGetTransmitDescriptorCountOnQueue(handle, queue, &free);
    } else {
        (void)HwaGetTransmitResourceCountOnQueue(handle, queue, &free);
    }
    record->FreeCount = free;
    // Four or more free pass, three pass only for a descriptor that ends a packet, and fewer are
    // refused. The exception lets a packet already begun be completed on a nearly full ring.
    if (free < kTxMinimumFree && !(free == kTxMinimumFree - 1 && (d[1] & HWA_QUILLO_TXD_LAST) != 0)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 descriptors = record->DescriptorCount;
    const u32 t = record->NextToUse % descriptors;
    u32 index = HWA_TX_BUFFER_NONE;
    if (withData) {
        // The buffer is taken after the last check that could refuse the call. Every path from
        // here attaches it to the slot, so no failure has to hand it back.
        index = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (index == HWA_TX_BUFFER_NONE) {
            return HWA_RESOURCE_UNAVAILABLE;
        }
    }
    // A buffer still attached to the slot was never reclaimed; it goes back before the slot is reused, by a
    // descriptor with data or without (one without must not give back, once done, a buffer it never had).
    ReleaseAttached(handle, record, t, queue);
    if (withData) {
        record->BufferIndex[t] = index;
        const HWA_TX_BUFFER& buffer = adapter->TxBufferPool.Entries[index];
        (void)HwaUtoKMemcpy(buffer.VirtualAddress, data, size);
        d[0] = buffer.PhysicalAddress;
        // The size is merged in with OR, so the caller's descriptor must come with its length
        // field at zero.
        d[1] |= static_cast<u64>(size & HWA_QUILLO_TXD_SIZE_MASK) << HWA_QUILLO_TXD_SIZE_SHIFT;
    }
    WriteTx(record, t, d);
    record->NextToUse = Next(t, descriptors);
    // A context descriptor goes out with the data descriptor that follows it.
    if (!isContext) {
        // The tail names the slot after the last filled one. A context descriptor in slot 5 writes
        // no tail; the data descriptor in slot 6 then writes 7 and hands over both.
        _HwaWriteMacReg(handle, QUILLO_TX_QUEUE_TAIL + 4 * queue, record->NextToUse);
    }
    return HWA_SUCCESS;
}

// With no data the common path attaches no buffer and leaves the address and length of the
// descriptor as the caller set them. Context descriptors are sent this way.
HWA_STATUS _HwaQuilloTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor) {
    return HwaTransmitDataAndDescriptorOnQueue(handle, queue, NULL, 0, NULL, descriptor);
}

// Builds the data descriptor from the options and offload settings, sends a context descriptor
// first when one is needed, then sends the data. The order matters, since the context applies to
// the data descriptor that follows it.
HWA_STATUS _HwaQuilloTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                         void* flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u64 d[2] = {0, HWA_QUILLO_TXD_CRC};
    // Both of these methods learn of completion from the descriptor's done type, so the write-back
    // has to be requested. Head write-back watches the head word instead.
    if (adapter->TxResourceMethod == HWA_QUILLO_METHOD_DEFAULT ||
        adapter->TxResourceMethod == HWA_QUILLO_METHOD_DESCRIPTOR_WRITEBACK) {
        d[1] |= HWA_QUILLO_TXD_REPORT;
    }
    // NULL flags mean the buffer is a whole packet. With flags given, the packet ends only if the
    // last-buffer option is set, so a packet can be spread over several calls.
    if (flags == NULL) {
        d[1] |= HWA_QUILLO_TXD_LAST;
    } else {
        u32 f = 0;
        // The options are copied out as a 32-bit word, so the caller's pointer needs no particular
        // alignment.
        std::memcpy(&f, flags, sizeof(f));
        if ((f & HWA_TX_OPTION_LAST_BUFFER) != 0) {
            d[1] |= HWA_QUILLO_TXD_LAST;
        }
        if ((f & HWA_TX_OPTION_INSERT_VLAN) != 0) {
            d[1] |= HWA_QUILLO_TXD_INSERT_TAG | static_cast<u64>(f >> HWA_TX_OPTION_VLAN_SHIFT)
                                                    << HWA_QUILLO_TXD_TAG_SHIFT;
        }
    }
    // Offload work needs both an enabled mode and a described header. Otherwise the descriptor
    // goes out as built above.
    if (adapter->OffloadMode != 0 && adapter->TxOffloadContext.HeaderFlags != 0) {
        adapter->TxOffloadContext.ContextChanged = 0;
        u64 context[2] = {0, 0};
        BOOLEAN needed = FALSE;
        _HwaQuilloBuildTransmitOffloadDescriptors(handle, d, context, &needed);
        if (needed) {
            const HWA_STATUS status = HwaTransmitDescriptorOnQueue(handle, queue, context);
            // Without its context descriptor the data would be sent with the wrong offload
            // settings, so the data isn't sent after this failure.
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kQueueMask, "ERROR: Failed to trensmit context descriptor.\n");
                return status;
            }
        }
    }
    return HwaTransmitDataAndDescriptorOnQueue(handle, queue, data, size, flags, d);
}

// Polls until the last descriptor queued is done. It relies on NextToUse standing just past that
// descriptor, so it has to be called before anything else is queued on the same ring.
HWA_STATUS _HwaQuilloWaitForTransmitDone(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_TX_CONTROL* record,
                                         u32 timeout, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!TxReady(record)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 descriptors = record->DescriptorCount;
    // The descriptor to watch is the one before NextToUse, with the wrap undone: on 512 slots, 8
    // gives 7 and 0 gives 511.
    const u32 last =
        record->NextToUse % descriptors == 0 ? descriptors - 1 : record->NextToUse % descriptors - 1;
    const u32 tail = TxTail(handle, queue);
    const bool headWriteback = adapter->TxResourceMethod == HWA_QUILLO_TX_METHOD_HEAD_WRITEBACK;
    // The product is formed in 64 bits because ten times a large 32-bit timeout would wrap and cut
    // the wait short.
    const u64 checks = static_cast<u64>(kConfirmChecksPerUnit) * timeout;
    // The comparison includes the limit, so a timeout of 0 still checks once and a timeout of 5
    // checks 51 times.
    for (u64 i = 0; i <= checks; i++) {
        bool done = false;
        if (headWriteback) {
            u32 head = 0;
            // The tail was read once before the loop, so a head that has caught up with it means
            // everything queued by then has been sent.
            done = ReadHeadWriteback(record, &head) && head == tail;
        } else {
            u64 d[2];
            ReadTx(record, last, d);
            done = TxType(d) == HWA_QUILLO_TXD_TYPE_DONE;
        }
        if (done) {
            // Only the watched descriptor's buffer goes back here. Buffers of earlier descriptors
            // wait for the next resource count or for their slot to be reused.
            ReleaseAttached(handle, record, last, queue);
            return HWA_SUCCESS;
        }
        // This only logs that the basic time is over; the polling goes on at the same pace.
        if (i == timeout) {
            HwaMaskedDebugPrint(kQueueMask,
                                "Basic time for waiting for packet has ended, switch to extended timeout.\n");
        }
        HwaDelayMicroseconds(kConfirmPollUs);
    }
    // After a timeout the buffer stays attached to its slot, since the hardware may still read it.
    return HWA_TRANSMIT_TIMEOUT;
}

HWA_STATUS _HwaQuilloTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                                   u32 timeout, void* flags) {
    const HWA_STATUS status = _HwaQuilloTransmitDataOnQueue(handle, queue, data, size, flags);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The record is looked up again by queue; a NULL result is caught inside the wait.
    return _HwaQuilloWaitForTransmitDone(handle, TxRecord(handle, queue), timeout, queue);
}

// The same send-and-wait pair for a descriptor built by the caller. A failed send returns without
// waiting, as there would be no new descriptor to watch.
HWA_STATUS _HwaQuilloTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue,
                                                                void* data, u32 size, u32 timeout,
                                                                void* descriptor, void* flags) {
    const HWA_STATUS status =
        HwaTransmitDataAndDescriptorOnQueue(handle, queue, data, size, flags, descriptor);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaQuilloWaitForTransmitDone(handle, TxRecord(handle, queue), timeout, queue);
}

// ---- receive
// --------------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    // Counts the descriptors waiting to be received without taking any: NextToClean stays where it
    // is, and the ring is only read.
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_QUILLO_RX_CONTROL* record = RxRecord(handle, queue);
    if (!RxReady(record)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Rearms the vector, so that the hardware writes its descriptors back without waiting for interrupts.
    if (iface->InterruptVectorBase != 0) {
        _HwaWriteMacReg(handle, QUILLO_INTERRUPT_CONTROL + 4 * iface->InterruptVectorBase,
                        QUILLO_DYN_CTLN_RX_POLL);
    }
    const u32 descriptors = RxDescriptors(record);
    const u32 bytes = RxDescriptorBytes(record);
    RingReader ring(record->Ring, bytes, descriptors);
    u32 ready = 0;
    u32 j = record->NextToClean % descriptors;
    // The bound matters when every descriptor is done: the walk would otherwise go round the ring
    // without end.
    while (ready < descriptors) {
        const u64* d = ring.at(j);
        // The hardware fills descriptors in ring order, so the first one not done ends the count.
        if ((d[1] & HWA_QUILLO_RXD_DONE) == 0) {
            break;
        }
        ready++;
        j = Next(j, descriptors);
    }
    record->ReadyCount = ready;
    // The count has already been stored in the record by now, so a call with NULL still refreshes
    // ReadyCount although it returns a failure.
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = ready;
    return HWA_SUCCESS;
}

// Adds the hash type to a status word that the caller has already started, and keeps the packet's
// hash in the adapter. An invalid packet type changes neither, so LastRssHash then still belongs
// to an earlier packet.
void _HwaQuilloDecodeReceivePacketType(HWA_ADAPTER_HANDLE handle, u32 queue, const u64* descriptor,
                                       u32* status) {
    (void)queue;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || descriptor == NULL || status == NULL) {
        return;
    }
    const u64 q1 = descriptor[1];
    // The comparison is with the whole field, not with zero, so each of its bits has to be set for
    // the hash and type to be used.
    if ((q1 & HWA_QUILLO_RXD_PTYPE_VALID) != HWA_QUILLO_RXD_PTYPE_VALID) {
        return;
    }
    adapter->LastRssHash = High(descriptor[0]);
    const u32 type = static_cast<u32>(q1 >> HWA_QUILLO_RXD_PTYPE_SHIFT) & HWA_QUILLO_RXD_PTYPE_MASK;
    u32 bits = kRxOtherPacketType;
    for (const PacketTypeStatus& row : kRxPacketTypes) {
        if (row.type == type) {
            bits = row.status;
        }
    }
    *status |= bits;
}

// Hands one descriptor back to the hardware from outside the receive path. It reads the write-back
// directly from the ring for the host copy, and re-arming descriptor 9 makes 10 the next to be
// received, wherever the queue stood before.
void _HwaQuilloRearmReceiveDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 index) {
    HWA_QUILLO_RX_CONTROL* record = RxRecord(handle, queue);
    if (!RxReady(record) || index >= RxDescriptors(record)) {
        return;
    }
    u64 writtenBack[kRxLongBytes / 8] = {};
    (void)HwaKtoUMemcpy(writtenBack, At(record->Ring, RxDescriptorBytes(record), index),
                        RxDescriptorBytes(record));
    Rearm(handle, _HwaQuilloInterfaceOf(handle), queue, record, index, writtenBack);
}

// Takes one frame's descriptor from the ring: status, data and descriptor are copied to the
// caller, then the slot is re-armed. LLDP frames are passed over up to a limit. `length` goes in
// as the buffer's size and comes out as the bytes reported.
HWA_STATUS _HwaQuilloReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                     u32* length, void* descriptor, u32* status) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(kPacketMask, "%s (RX Queue = %d)\n", "_HwaQuilloReceiveDataAndDescriptorOnQueue",
                        queue);
    // The family block is looked up once per call: the record and the run read ahead are both in it.
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    HWA_QUILLO_RX_CONTROL* record = RxRecord(iface, queue);
    if (!RxReady(record)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 bytes = RxDescriptorBytes(record);
    const u32 descriptors = RxDescriptors(record);
    // Every pass may fill the caller's whole buffer: a frame passed over does not shorten the next one.
    const u32 room = length != NULL ? *length : 0;
    // With the limit included, at most HWA_QUILLO_LLDP_SKIPS + 1 frames are taken. If the last of
    // them is still LLDP, it is handed to the caller like any other frame.
    for (u32 pass = 0; pass <= HWA_QUILLO_LLDP_SKIPS; pass++) {
        const u32 j = record->NextToClean % descriptors;
        // Copied out of the run read ahead: the re-arm below writes over the run's copy.
        u64 d[kRxLongBytes / 8] = {};
        if (const u64* read = ReadRxDescriptor(iface, record, queue, j, d); read != d) {
            std::memcpy(d, read, bytes);
        }
        const u64 q1 = d[1];
        // Nothing has been taken from the ring in this pass. After a passed-over frame the length
        // is already back at the caller's size, though the buffer may hold that frame's bytes.
        if ((q1 & HWA_QUILLO_RXD_DONE) == 0) {
            HwaMaskedDebugPrint(
                kPacketMask,
                "_HwaQuilloReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = %X\n", queue);
            HwaMaskedDebugPrint(kPacketMask, "Descriptor Physical:  %08X'%08X\n", High(record->RingPhysical),
                                Low(record->RingPhysical));
            return HWA_RESOURCE_UNAVAILABLE;
        }
        if (status != NULL) {
            u32 word = 0;
            // Errors are reported only with the descriptor that ends a frame. For an earlier part
            // of a longer frame neither the end-of-frame bit nor an error bit is set here.
            if ((q1 & HWA_QUILLO_RXD_EOP) != 0) {
                word = HWA_RX_STATUS_END_OF_FRAME;
                const u32 errors = static_cast<u32>(q1 >> HWA_QUILLO_RXD_ERROR_SHIFT) & 0xFFu;
                for (u32 bit = 0; bit < sizeof(kRxErrorStatus) / sizeof(kRxErrorStatus[0]); bit++) {
                    // Each error bit maps to its own table entry: an error field of 0x09 has bits
                    // 0 and 3 and picks up 0x100000 and the IPv4 checksum error.
                    if ((errors & 1u << bit) != 0) {
                        word |= kRxErrorStatus[bit];
                    }
                }
            }
            if ((q1 & HWA_QUILLO_RXD_TAG) != 0) {
                const u32 tag = static_cast<u32>(d[0] >> 16) & 0xFFFFu;
                HwaMaskedDebugPrint(kPacketMask, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", tag);
                word |= tag << HWA_RX_STATUS_VLAN_SHIFT;
            }
            // Only a 32-byte descriptor has this third word; on a short ring d[2] is just the zero
            // it was initialised with.
            if (bytes == kRxLongBytes && (d[2] & HWA_QUILLO_RXD_TAG2) != 0) {
                const u32 tag = static_cast<u32>(d[2] >> 48) & 0xFFFFu;
                HwaMaskedDebugPrint(kPacketMask, "Vlan packet is identified.  VLAN Tag 2 = 0x%04X\n", tag);
                word = (word & 0xFFFFu) | tag << HWA_RX_STATUS_VLAN_SHIFT;
            }
            _HwaQuilloDecodeReceivePacketType(handle, queue, d, &word);
            *status = word;
        }
        // Zero means the type is unknown. Without a buffer or a length the frame isn't inspected,
        // so it counts as an ordinary one and ends the loop.
        u32 etherType = 0;
        if (buffer != NULL && length != NULL && room != 0) {
            const u64 packetLength = q1 >> HWA_QUILLO_RXD_LENGTH_SHIFT;
            // The copy is limited to the smallest of the caller's room, the packet's length, the
            // adapter's maximum packet size and the receive buffer. A 1500-byte packet with room
            // for 256 is cut to 256, and the rest is lost when the slot is re-armed.
            u32 n = room;
            // The comparison is made in 64 bits, and the length is narrowed only once it is known
            // to be below `n`.
            if (packetLength < n) {
                n = static_cast<u32>(packetLength);
            }
            if (adapter->MaxPacketSize < n) {
                n = adapter->MaxPacketSize;
            }
            // The receive buffer bounds the copy whatever the write-back claims.
            if (_HwaQuilloQueueBufferSize() < n) {
                n = _HwaQuilloQueueBufferSize();
            }
            *length = n;
            const u32 index = j * (bytes / kRxShortBytes);
            if (record->Buffers != NULL && index < record->BufferCount && record->Buffers[index] != NULL) {
                (void)HwaKtoUMemcpy(buffer, record->Buffers[index], n);
            }
            HwaMaskedDebugPrint(kPacketMask, "%d) Length of packet = %d\n", j,
                                static_cast<u32>(packetLength));
            HwaMaskedDebugPrint(kPacketMask, "%d) Buffer Address: %08X'%08X\n", j, High(d[0]), Low(d[0]));
            HwaMaskedDebugPrint(kPacketMask, "%d) Raw Fields: %08X'%08X\n", j, High(d[1]), Low(d[1]));
            if (n >= kEthernetHeaderBytes) {
                const u8* frame = static_cast<const u8*>(buffer);
                // The EtherType is sent high byte first, so bytes 0x88 and 0xCC give 0x88CC, the
                // type of LLDP.
                etherType = static_cast<u32>(frame[kEtherTypeOffset]) << 8 | frame[kEtherTypeOffset + 1];
            }
        }
        if (descriptor != NULL) {
            // The whole descriptor is copied, so on a ring of long descriptors the caller must
            // provide 32 bytes. It shows the write-back, not the re-armed contents.
            std::memcpy(descriptor, d, bytes);
        }
        // Re-arming has to wait until the frame is copied out, because the tail write lets the
        // hardware fill the same buffer again.
        Rearm(handle, iface, queue, record, j, d);
        if (etherType != HWA_QUILLO_ETHERTYPE_LLDP) {
            break;
        }
        // A passed-over frame has set the length to its own size; this restores the caller's. On
        // the final pass the length stays, as that frame is the one returned.
        if (length != NULL && pass < HWA_QUILLO_LLDP_SKIPS) {
            *length = room;
        }
    }
    return HWA_SUCCESS;
}

// The receive for callers that don't want the descriptor. The NULL only drops that copy; passing
// over LLDP frames and re-arming work the same.
HWA_STATUS _HwaQuilloReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                        u32* status) {
    return HwaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, NULL, status);
}
