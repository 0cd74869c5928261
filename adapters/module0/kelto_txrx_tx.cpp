// Packet transmission of the gigabit adapter: data descriptors in the legacy, extended and advanced
// formats, packet data copied into transmit-pool buffers, the tail advanced, completion confirmed, free
// descriptors counted by the chosen method, and the two-phase burst (LoadPackets prepares descriptors
// behind the tail, TransmitPackets hands them to the hardware with one tail write).
#include <cstdint>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "kelto_txrx.h"
#include "shared/vesk_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kTxMask = HWA_DEBUG_PACKET_DUMP;

// Word 2 of a transmit descriptor.
constexpr u32 kTxLengthMask = 0x0000FFFFu;
// This bit also sets how much room a send demands: a descriptor that carries it is accepted with
// fewer free descriptors than one that does not.
constexpr u32 kTxEop = 0x01000000u;             // bit 24
constexpr u32 kTxLegacyCommand = 0x0A000000u;   // bits 25 and 27
constexpr u32 kTxExtendedCommand = 0x2A000000u; // bits 25, 27 and 29
constexpr u32 kTxVlanInsert = 0x40000000u;      // bit 30
// Covers bit 29 and bits 20 to 23. A legacy descriptor has bit 29 clear, so it matches none of the
// four kinds below.
constexpr u32 kTxKindMask = 0x20F00000u;
constexpr u32 kTxKindExtendedContext = 0x20000000u;
constexpr u32 kTxKindExtendedData = 0x20100000u;
constexpr u32 kTxKindAdvancedContext = 0x20200000u;
constexpr u32 kTxKindAdvancedData = 0x20300000u;
// ORed onto kTxExtendedCommand, these two give the data kinds above: 0x2A000000 | 0x00300000 under
// kTxKindMask is 0x20300000, advanced data.
constexpr u32 kTxDataExtended = 0x00100000u;
constexpr u32 kTxDataAdvanced = 0x00300000u;
// The burst commands are complete in themselves: 0x2B300000 is kTxExtendedCommand, kTxEop and
// kTxDataAdvanced together, and 0x0B000000 is kTxLegacyCommand with kTxEop. Each burst descriptor
// is thus a whole packet.
constexpr u32 kTxLoadAdvanced = 0x2B300000u;
constexpr u32 kTxLoadLegacy = 0x0B000000u;
// Word 3.
constexpr u32 kTxDone = 0x00000001u;
constexpr u32 kTxVlanTagMask = 0xFFFF0000u;
// The low 14 bits of word 3 stay as status and options; the payload length starts right above
// them, at bit 14.
constexpr u32 kTxStatusMask = 0x00003FFFu;
constexpr u32 kTxPayloadShift = 14;
// The context header bit that means TCP segmentation.
constexpr u16 kHeaderTcp = 0x0010u;

// The smallest free counts at which a send is accepted. A buffer that does not end its packet asks
// for one more, as further descriptors have to follow it.
constexpr u32 kFreeWithEop = 3;
constexpr u32 kFreeWithoutEop = 4;
// As a burst count this asks for the whole ring in place of a number.
constexpr u32 kAllDescriptors = 0xFFFFFFFFu;

// One ring entry as four 32-bit words. In a data descriptor words 0 and 1 are the buffer's
// physical address, word 2 the length and command, and word 3 the status, VLAN tag or payload
// length.
struct TxDescriptor {
    u32 w[4];
};

// The transmit record of a queue that has a ring and a position inside it, or NULL.
HWA_KELTO_TX_CONTROL* TxRecord(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    // The test on NextToUse lets callers form a ring entry from it without a range check of their
    // own, and the non-zero count keeps the modulo in Next defined.
    if (iface == NULL || iface->TxQueues == NULL || queue >= iface->TxQueueCount ||
        iface->TxQueues[queue].Ring == NULL || iface->TxQueues[queue].DescriptorCount == 0 ||
        iface->TxQueues[queue].NextToUse >= iface->TxQueues[queue].DescriptorCount) {
        return NULL;
    }
    return &iface->TxQueues[queue];
}

// No range check here: index must be below the record's DescriptorCount.
void* TxEntry(const HWA_KELTO_TX_CONTROL* record, u32 index) {
    return static_cast<u8*>(record->Ring) + index * HWA_KELTO_DESCRIPTOR_BYTES;
}

// Returns a copy, so a change to it reaches the ring only when it is passed to Store.
TxDescriptor Fetch(const HWA_KELTO_TX_CONTROL* record, u32 index) {
    TxDescriptor d{};
    (void)_HwaFetchDescriptor(TxEntry(record, index), &d, 0, FALSE);
    return d;
}

void Store(const HWA_KELTO_TX_CONTROL* record, u32 index, TxDescriptor& d) {
    (void)_HwaStoreDescriptor(TxEntry(record, index), &d, 0, FALSE);
}

// Without a write-back location the result stays all ones, which is no ring index, so the range
// check in the free count turns it into a failure.
u32 ReadHeadWriteback(const HWA_KELTO_TX_CONTROL* record) {
    u32 head = 0xFFFFFFFFu;
    if (record->HeadWriteback != NULL) {
        (void)HwaKtoUMemcpy(&head, record->HeadWriteback, sizeof(head));
    }
    return head;
}

// A context descriptor sets up offloads for the data that follows and carries no packet bytes, so
// the send path gives it no pool buffer.
bool IsContext(u32 word2) {
    const u32 kind = word2 & kTxKindMask;
    return kind == kTxKindExtendedContext || kind == kTxKindAdvancedContext;
}
// These are the two kinds whose word 3 takes a payload length; legacy data has kind 0 and does not
// match.
bool IsExtendedOrAdvancedData(u32 word2) {
    const u32 kind = word2 & kTxKindMask;
    return kind == kTxKindExtendedData || kind == kTxKindAdvancedData;
}

// Gives the pool buffer a descriptor carries back (its index entry becomes "none").
void ReleaseBufferOf(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_TX_CONTROL* record, u32 index, u32 queue) {
    // Skipping "none" makes a second call for the same slot do nothing. That matters because both
    // the confirm path and the free count can reach one finished descriptor.
    if (record->BufferIndex != NULL && record->BufferIndex[index] != HWA_TX_BUFFER_NONE) {
        (void)_HwaReleaseTransmitBuffer(adapter, &record->BufferIndex[index], queue);
    }
}

// Wraps at the end of the ring: with 256 descriptors, 255 is followed by 0.
u32 Next(const HWA_KELTO_TX_CONTROL* record, u32 index) {
    return (index + 1) % record->DescriptorCount;
}

// The descriptors free for a send: with data it also needs a pool buffer, so the pool's count limits it;
// a descriptor alone needs only the ring's room. A count that cannot be had is none.
u32 FreeForSend(HWA_ADAPTER_HANDLE handle, u32 queue, const void* data) {
    // Has to start at 0, because the descriptor count can return early without writing its result.
    u32 free = 0;
    if (data != NULL) {
        (void)_HwaGenericGetTransmitResourceCountOnQueue(handle, queue, &free);
    } else {
        (void)_HwaKeltoGetTransmitDescriptorCountOnQueue(handle, queue, &free);
    }
    return free;
}

} // namespace

// ---- sending
// -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                        void* options) {
    // Builds the command words for the queue's descriptor format, sends a context descriptor first
    // if the offload setup asks for one, and leaves the data copy, address, length and tail write
    // to _HwaKeltoTransmitDataAndDescriptorOnQueue.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return HWA_PARAMETER_INVALID;
    }
    // options points to one 32-bit word. NULL means a plain single-buffer packet: EOP set and no
    // VLAN tag.
    const u32* flags = static_cast<const u32*>(options);
    const bool eop = flags == NULL || (*flags & HWA_TX_OPTION_LAST_BUFFER) != 0;
    TxDescriptor d{};
    TxDescriptor context{};
    if (iface->TxQueues[queue].DescriptorType == 0) {
        d.w[2] = kTxLegacyCommand | (eop ? kTxEop : 0);
        // The option word carries the tag in its own upper 16 bits, which go unshifted into word
        // 3: an upper half of 0x0064 inserts tag 0x0064, VLAN 100.
        if (flags != NULL && (*flags & HWA_TX_OPTION_INSERT_VLAN) != 0) {
            d.w[2] |= kTxVlanInsert;
            d.w[3] |= *flags & kTxVlanTagMask;
        }
    } else {
        d.w[2] = kTxExtendedCommand | (eop ? kTxEop : 0);
        d.w[2] |= _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS) ? kTxDataAdvanced : kTxDataExtended;
        BOOLEAN needed = FALSE;
        // Fills in both descriptors: the offload bits of the data descriptor and, if needed comes
        // back true, the context that has to precede it in the ring.
        const HWA_STATUS status = _HwaKeltoSetupTransmitOffloads(adapter, queue, d.w, context.w, &needed);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (needed) {
            // The context goes first and cannot be taken back: make sure the data descriptor can follow
            // it (one descriptor more than the data alone needs, a pool buffer, a length the buffer
            // holds), so that a refused send leaves the ring as it was.
            HWA_KELTO_TX_CONTROL* record = TxRecord(adapter, queue);
            if (record == NULL) {
                return HWA_RESOURCE_UNAVAILABLE;
            }
            if (data != NULL && length > adapter->TxBufferPool.BufferSize) {
                return HWA_PARAMETER_INVALID;
            }
            const u32 free = FreeForSend(handle, queue, data);
            // Asks for 4 free descriptors with EOP and 5 without. The context takes one, and the
            // data send then still finds the 3 or 4 it checks for itself.
            if (free < (eop ? kFreeWithEop : kFreeWithoutEop) + 1) {
                record->FreeCount = free;
                return HWA_RESOURCE_UNAVAILABLE;
            }
            const HWA_STATUS sent = _HwaKeltoTransmitDescriptorOnQueue(handle, queue, context.w);
            if (sent != HWA_SUCCESS) {
                return sent;
            }
        }
    }
    return _HwaKeltoTransmitDataAndDescriptorOnQueue(handle, queue, data, length, options, d.w);
}

// Puts one prepared descriptor at NextToUse and moves the tail past it. If there is data and the
// descriptor is no context, the data is copied into a pool buffer and its address and length are
// filled in; otherwise the descriptor goes out as given. Every refusal returns before the
// descriptor is stored or the tail moves.
HWA_STATUS _HwaKeltoTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                     u32 length, void* flags, void* descriptor) {
    (void)flags;
    HwaMaskedDebugPrint(kTxMask, "In HwaTransmitDataAndDescriptorOnQueue function\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || descriptor == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_KELTO_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    TxDescriptor d{};
    // Works on a copy, so the caller's descriptor keeps its words and can be used again for the
    // next send.
    std::memcpy(d.w, descriptor, sizeof(d.w));
    const bool context = IsContext(d.w[2]);
    const bool carriesData = !context && data != NULL;
    // A packet larger than one pool buffer would run past it.
    if (carriesData && length > adapter->TxBufferPool.BufferSize) {
        return HWA_PARAMETER_INVALID;
    }

    const u32 free = FreeForSend(handle, queue, data);
    // Recorded before the check, so FreeCount is up to date after a refused send too.
    record->FreeCount = free;
    if (free < ((d.w[2] & kTxEop) != 0 ? kFreeWithEop : kFreeWithoutEop)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }

    const u32 i = record->NextToUse;
    if (carriesData) {
        // Taken after the length and room checks, so no later return has a buffer to give back.
        const u32 buffer = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (buffer == HWA_TX_BUFFER_NONE) {
            return HWA_RESOURCE_UNAVAILABLE;
        }
        // Ties the buffer to this slot. ReleaseBufferOf finds it here once the descriptor is done.
        record->BufferIndex[i] = buffer;
        HwaMaskedDebugPrint(kTxMask, "Copying buffer - transmit flags = NULL\n");
        const HWA_TX_BUFFER& entry = adapter->TxBufferPool.Entries[buffer];
        (void)HwaUtoKMemcpy(entry.VirtualAddress, data, length);
        // The 64-bit address is split over two words: 0x123456000 gives 0x23456000 in word 0 and
        // 0x1 in word 1.
        d.w[0] = static_cast<u32>(entry.PhysicalAddress);
        d.w[1] = static_cast<u32>(entry.PhysicalAddress >> 32);
        // The length is ORed in, so the low 16 bits of the descriptor passed in must be 0.
        d.w[2] |= length & kTxLengthMask;
        const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
        // With segmentation both switched on and marked in the offload context, word 3 keeps the
        // payload length it came with, because the value written below is the whole copied length.
        const bool tso = (adapter->OffloadMode & HWA_OFFLOAD_TSO) != 0 &&
                         (adapter->TxOffloadContext.HeaderFlags & kHeaderTcp) != 0;
        if (IsExtendedOrAdvancedData(d.w[2]) && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS) && !tso) {
            // Keeps the low 14 bits and replaces the rest with the length: 1500 bytes become 1500
            // << 14, or 0x01770000.
            d.w[3] = (d.w[3] & kTxStatusMask) | (length << kTxPayloadShift);
        }
        // Clears the status bits, the done bit among them, so that a done bit seen later comes
        // from the hardware. MACs with the narrow status lose bits 0 to 3, the others bits 0 to 7,
        // so a VLAN tag in the upper half survives.
        d.w[3] &= _HwaKeltoMacHas(mac, HWA_KELTO_CAP_TX_NARROW_STATUS) ? ~0xFu : ~0xFFu;
    }
    HwaMaskedDebugPrint(kTxMask, "Transmitting with: Tx Desc: Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n",
                        d.w[1], d.w[0], d.w[3], d.w[2]);
    // The store has to come before the tail write: once the tail has passed the slot, the hardware
    // may read it.
    Store(record, i, d);
    record->NextToUse = Next(record, i);
    HwaMaskedDebugPrint(kTxMask, "Tailoffset = 0x%08X and NextAvailDesc = %08X\n", record->TailRegister,
                        record->NextToUse);
    (void)HwaWriteMacRegister32(adapter, record->TailRegister, record->NextToUse);
    return HWA_SUCCESS;
}

// With NULL data the free count looks at ring room alone, and no pool buffer is taken or recorded.
HWA_STATUS _HwaKeltoTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor) {
    return _HwaKeltoTransmitDataAndDescriptorOnQueue(handle, queue, NULL, 0, NULL, descriptor);
}

// Waits for the newest descriptor by polling up to timeout times with a microsecond between polls;
// a timeout of 0 fails without looking. It gives back that one descriptor's buffer and leaves
// those of earlier descriptors to the free count. record must not be NULL.
HWA_STATUS _HwaKeltoConfirmTransmit(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_TX_CONTROL* record, u32 timeout,
                                    u32 queue) {
    // NextToUse is one past the newest descriptor. When it has wrapped to 0, the newest is the
    // last slot, 255 in a ring of 256.
    const u32 last = record->NextToUse != 0 ? record->NextToUse - 1 : record->DescriptorCount - 1;
    // Read once, before the polling: in head write-back mode the send is complete when the
    // written-back head has caught up with this tail.
    const u32 tail = _HwaReadMacReg(adapter, record->TailRegister);
    const bool headWriteback = adapter->TxResourceMethod == HWA_KELTO_RESOURCE_HEAD_WRITEBACK;
    for (u32 poll = 0; poll < timeout; poll++) {
        const bool complete =
            headWriteback ? ReadHeadWriteback(record) == tail : (Fetch(record, last).w[3] & kTxDone) != 0;
        if (complete) {
            ReleaseBufferOf(adapter, record, last, queue);
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(1);
    }
    return HWA_TRANSMIT_TIMEOUT;
}

// A HWA_TRANSMIT_TIMEOUT from here means queued but not confirmed. The descriptor stays in the
// ring with its buffer, and a later free count gives the buffer back once it is done.
HWA_STATUS _HwaKeltoTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                  u32 length, u32 timeout, void* options) {
    const HWA_STATUS status = _HwaKeltoTransmitDataOnQueue(handle, queue, data, length, options);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The send succeeded, so the handle and the queue's record exist and neither lookup is checked
    // again.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return _HwaKeltoConfirmTransmit(adapter, TxRecord(adapter, queue), timeout, queue);
}

HWA_STATUS _HwaKeltoTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue,
                                                               void* data, u32 length, u32 timeout,
                                                               void* descriptor, void* options) {
    const HWA_STATUS status =
        _HwaKeltoTransmitDataAndDescriptorOnQueue(handle, queue, data, length, options, descriptor);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return _HwaKeltoConfirmTransmit(adapter, TxRecord(adapter, queue), timeout, queue);
}

// ---- free descriptors
// ----------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    // Counts either by walking the done bits or by arithmetic on head and tail, and gives back the
    // buffers of finished descriptors along the way. Both ways keep one descriptor unused, so that
    // a full ring differs from an empty one: 256 idle descriptors count as 255.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // The default is resolved once and stored in the adapter, so later calls see the write-back
    // method. Other MACs keep the default and take the head and tail registers below.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G111_GENERATION) &&
        adapter->TxResourceMethod == HWA_KELTO_RESOURCE_DEFAULT) {
        adapter->TxResourceMethod = HWA_KELTO_RESOURCE_WRITEBACK;
    }
    HWA_KELTO_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 ring = record->DescriptorCount;
    u32 free = 0;
    if (adapter->TxResourceMethod == HWA_KELTO_RESOURCE_WRITEBACK) {
        u32 index = record->NextToUse;
        // Starts at NextToUse, where the oldest descriptor still in flight would be, and goes
        // round in ring order. The test sits at the end because the walk starts on the index it
        // stops at.
        do {
            const TxDescriptor d = Fetch(record, index);
            // A slot that is all zeros and a context descriptor count as free without a done bit;
            // neither has one to wait for.
            const bool empty = (d.w[0] | d.w[1] | d.w[2] | d.w[3]) == 0;
            const u32 kind = d.w[2] & kTxKindMask;
            const bool context =
                (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EXTENDED_CONTEXT) && kind == kTxKindExtendedContext) ||
                (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS) && kind == kTxKindAdvancedContext);
            if (!empty && !context) {
                // The first pending descriptor ends the walk, as everything from there up to
                // NextToUse was queued after it.
                if ((d.w[3] & kTxDone) == 0) {
                    HwaMaskedDebugPrint(kTxMask, "Desc index %d not clean, TX resources available: %d\n",
                                        index, free);
                    break;
                }
                ReleaseBufferOf(adapter, record, index, queue);
            }
            free++;
            index = Next(record, index);
        } while (index != record->NextToUse);
        // Takes off the descriptor kept unused; the guard keeps 0 from wrapping to 0xFFFFFFFF.
        if (free != 0) {
            free--;
        }
    } else {
        u32 head = 0;
        // A register that cannot be read is no empty ring: the count fails with 0.
        HWA_STATUS read = HWA_SUCCESS;
        if (adapter->TxResourceMethod == HWA_KELTO_RESOURCE_HEAD_WRITEBACK) {
            HwaMaskedDebugPrint(kTxMask, "Using Head-Writeback to calculate TX resource count\n");
            head = ReadHeadWriteback(record);
            if (head >= ring) {
                HwaMaskedDebugPrint(kTxMask,
                                    "Invalid value read from head writeback: Head = 0x%x, Descriptors 0x%x\n",
                                    head, ring);
                if (count != NULL) {
                    *count = 0;
                }
                return HWA_HEAD_WRITEBACK_FAILED;
            }
        } else {
            HwaMaskedDebugPrint(kTxMask, "Using Head/Tail position for TX resource count\n");
            read = HwaReadMacRegister32(adapter, record->HeadRegister, &head);
        }
        u32 tail = 0;
        if (read == HWA_SUCCESS) {
            read = HwaReadMacRegister32(adapter, record->TailRegister, &tail);
        }
        if (read != HWA_SUCCESS) {
            if (count != NULL) {
                *count = 0;
            }
            return read;
        }
        // Registers outside the ring (all ones from a device that has gone, say) would make the count
        // wrap to billions of free descriptors, and sends would overwrite ones still in flight.
        if (head >= ring || tail >= ring) {
            HwaMaskedDebugPrint(kTxMask,
                                "Invalid head or tail register value: Head = 0x%x, Tail = 0x%x, Descriptors 0x%x\n",
                                head, tail, ring);
            if (count != NULL) {
                *count = 0;
            }
            return HWA_HARDWARE_FAILURE;
        }
        // In a ring of 256, head 20 and tail 10 leave 20 - 10 - 1 = 9 free; head 10 and tail 20
        // leave 256 - 10 - 1 = 245.
        if (head > tail) {
            free = head - tail - 1;
            HwaMaskedDebugPrint(kTxMask,
                                "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                tail, head, ring, free);
        } else {
            free = ring - (tail - head) - 1;
            HwaMaskedDebugPrint(kTxMask,
                                "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                tail, head, ring, free);
        }
        // Walks back from the slot just before the head, the one finished last, to the first slot
        // that holds no buffer. The limit of free slots ends the walk before the tail, so
        // descriptors between head and tail keep their buffers.
        u32 index = head == 0 ? ring - 1 : (head - 1) % ring;
        for (u32 k = 0; k < free && k < ring; k++) {
            if (record->BufferIndex == NULL || record->BufferIndex[index] == HWA_TX_BUFFER_NONE) {
                break;
            }
            ReleaseBufferOf(adapter, record, index, queue);
            index = index == 0 ? ring - 1 : index - 1;
        }
    }
    // NULL is refused only here, after the counting, so finished buffers have been given back even
    // then.
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = free;
    return HWA_SUCCESS;
}

// ---- bursts
// ------------------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                u32* count) {
    // Copies the packets into pool buffers and fills *count descriptors from the tail on, using
    // the buffers in turn. Neither the tail register nor NextToUse moves, so the hardware gets
    // nothing until _HwaKeltoTransmitPackets runs.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_KELTO_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (packets == NULL || count == NULL || size == 0 || size > adapter->TxBufferPool.BufferSize) {
        return HWA_PARAMETER_INVALID;
    }
    // Only whole packets count: 1000 bytes at size 300 give 3 packets, and the last 100 bytes are
    // not sent.
    u32 n = total / size;
    if (n == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // The descriptors are written from the tail on: a tail outside the ring would index past it (and
    // would fail the count below for another reason).
    u32 index = _HwaReadMacReg(adapter, record->TailRegister);
    if (index >= record->DescriptorCount) {
        HwaMaskedDebugPrint(
            kTxMask, "Tail value is incorrect (out of the Tx descriptor count range), Index = %d\n", index);
        return HWA_HARDWARE_FAILURE;
    }
    u32 free = 0;
    (void)HwaGetTransmitResourceCountOnQueue(handle, queue, &free);
    if (free == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Remembers which pool buffer holds which packet, for the descriptor loop below. Each return
    // from here on has to free it.
    u32* buffers = static_cast<u32*>(HwaAllocateMemory(n * sizeof(u32), __FILE__, __LINE__));
    if (buffers == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    if (*count == kAllDescriptors) {
        *count = record->DescriptorCount;
    } else if (*count > free) {
        *count = free;
    }
    for (u32 k = 0; k < n; k++) {
        const u32 buffer = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (buffer == HWA_TX_BUFFER_NONE) {
            if (k == 0) {
                HwaMaskedDebugPrint(
                    kTxMask, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n", k, n);
                HwaFreeMemory(buffers, __FILE__, __LINE__);
                return HWA_RESOURCE_UNAVAILABLE;
            }
            HwaMaskedDebugPrint(
                kTxMask,
                "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned "
                "buffer will be transmitted\n",
                k, n);
            // From here on n is the number of packets that have a buffer, so the loop below
            // repeats just those.
            n = k;
            break;
        }
        buffers[k] = buffer;
        (void)HwaUtoKMemcpy(adapter->TxBufferPool.Entries[buffer].VirtualAddress, packets + k * size, size);
    }

    TxDescriptor templ{};
    templ.w[2] = (size & kTxLengthMask) | (record->DescriptorType == 1 ? kTxLoadAdvanced : kTxLoadLegacy);
    templ.w[3] = kTxDone; // held back until TransmitPackets
    // Descriptors may outnumber packets, and the packets then repeat: 5 descriptors over 2 packets
    // use slots 0, 1, 0, 1, 0.
    for (u32 j = 0; j < *count; j++) {
        const u32 slot = j % n;
        HwaMaskedDebugPrint(kTxMask, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                            slot * size, index, size);
        const u32 buffer = buffers[slot];
        // The first descriptor of each buffer uses the claim made when the buffer was taken. Every
        // repeat adds a hold, because ReleaseBufferOf gives the buffer back once for each slot
        // that names it.
        if (j >= n) {
            (void)_HwaHoldTransmitBuffer(adapter, buffer, queue);
        }
        record->BufferIndex[index] = buffer;
        const u64 physical = adapter->TxBufferPool.Entries[buffer].PhysicalAddress;
        TxDescriptor d = templ;
        d.w[0] = static_cast<u32>(physical);
        d.w[1] = static_cast<u32>(physical >> 32);
        Store(record, index, d);
        index = Next(record, index);
    }
    HwaFreeMemory(buffers, __FILE__, __LINE__);
    return HWA_SUCCESS;
}

// With a non-zero packets, an address carried as an integer, it loads the packets first; with 0 it
// sends descriptors loaded by an earlier call. *count goes in as the number wanted and comes back
// as the number handed over.
HWA_STATUS _HwaKeltoTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                    u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_KELTO_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (packets != 0) {
        status = HwaLoadPackets(handle, queue, reinterpret_cast<u8*>(static_cast<std::uintptr_t>(packets)),
                                total, static_cast<u32>(size), count);
        HwaMaskedDebugPrint(kTxMask, "Packet Count from HwaLoadPackets = %d\n", *count);
    } else {
        u32 free = 0;
        status = HwaGetTransmitResourceCountOnQueue(handle, queue, &free);
        if (*count > free) {
            *count = free;
        }
        HwaMaskedDebugPrint(kTxMask, "Packet Count = %d\n", *count);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 ring = record->DescriptorCount;
    // Advancing by the whole ring would bring the tail back to where it started, which looks like
    // nothing to send. A count of 256 in a ring of 256 becomes 255.
    if (*count == ring) {
        *count = ring - 1;
    }
    // Loading leaves the tail alone, so this is the slot where the loaded descriptors begin.
    u32 index = _HwaReadMacReg(adapter, record->TailRegister);
    if (index >= ring) {
        HwaMaskedDebugPrint(
            kTxMask, "Tail value is incorrect (out of the Tx descriptor count range), Index = %d\n", index);
        return HWA_HARDWARE_FAILURE;
    }
    // Clears every held-back done bit before the single tail write below, so a done bit found
    // afterwards was set by the hardware.
    for (u32 k = 0; k < *count && k < ring; k++) {
        TxDescriptor d = Fetch(record, index);
        d.w[3] &= ~kTxDone;
        Store(record, index, d);
        index = Next(record, index);
    }
    (void)HwaWriteMacRegister32(adapter, record->TailRegister, index);
    // Single sends and the done-bit walk start from NextToUse, so it has to follow the tail that
    // the burst moved.
    record->NextToUse = index;
    return status;
}

// Returns the virtual address of the pool buffer recorded for the slot at NextToUse, or 0 if the
// handle, queue, slot or buffer index gives none.
u64 _HwaKeltoGetTransmitBufferAddress(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return 0;
    }
    // A queue of -1 (0xFFFFFFFF) stands for the current transmit queue.
    if (static_cast<s32>(queue) == -1) {
        queue = _HwaKeltoLoadQueue(&iface->CurrentTxQueue);
    }
    HWA_KELTO_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL || record->BufferIndex == NULL) {
        return 0;
    }
    const u32 buffer = record->BufferIndex[record->NextToUse];
    if (buffer == HWA_TX_BUFFER_NONE || buffer >= adapter->TxBufferPool.Count) {
        return 0;
    }
    return static_cast<u64>(
        reinterpret_cast<std::uintptr_t>(adapter->TxBufferPool.Entries[buffer].VirtualAddress));
}
