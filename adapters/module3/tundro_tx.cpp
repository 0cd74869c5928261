// The 10-gigabit data path's transmit half.
#include "tundro_tx.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tundro_offload.h"
#include "tundro_queues.h"
#include "tundro_resources.h"

namespace {

// One ring entry as four words. Words 0 and 1 hold the buffer's physical address, low half first;
// word 2 holds the length with the class, type and end-of-packet bits; word 3 holds the done bit
// and, by descriptor type, the payload length or the VLAN tag.
struct Descriptor {
    u32 w[4];
};

// Gives the words as the ring holds them. On a ring in the inverted form the caller has to reckon
// with the complement itself, as _HwaTundroTransmitPacketsAs does.
Descriptor Fetch(const HWA_TUNDRO_TX_QUEUE* record, u32 index) {
    Descriptor d{};
    _HwaTundroFetchDescriptor(record->descriptor_ring, index, d.w);
    return d;
}

// The helper works on a private copy, so the caller's descriptor stays as it was.
void Store(const HWA_TUNDRO_TX_QUEUE* record, u32 index, const Descriptor& d) {
    Descriptor copy = d;
    (void)_HwaStoreDescriptor(_HwaTundroDescriptorAt(record->descriptor_ring, index), copy.w, 0, FALSE);
}

// Steps round the ring: with 8 descriptors, 6 is followed by 7 and 7 by 0.
u32 Next(const HWA_TUNDRO_TX_QUEUE* record, u32 index) {
    return index + 1 >= record->descriptor_count ? 0 : index + 1;
}

bool IsContext(u32 word2) {
    return (word2 & HWA_TUNDRO_TXD_CLASS_MASK) == HWA_TUNDRO_TXD_CLASS_CONTEXT;
}

HWA_TUNDRO_TX_QUEUE* QueueRecord(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    return _HwaTundroTxQueueWithRing(adapter, queue);
}

// The tail goes through the parent's window on a virtual function.
void WriteTail(HWA_ADAPTER_STRUCTURE* adapter, const HWA_TUNDRO_TX_QUEUE* record, u32 value) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // Without a VirtWriteMacRegister32 operation a virtual function falls through to the direct
    // write. Whoever calls this must have stored the descriptors first, because the new tail is
    // what hands them to the hardware.
    if (adapter->IsVirtual && iface->path_ops.VirtWriteMacRegister32 != NULL) {
        (void)iface->path_ops.VirtWriteMacRegister32(adapter, record->tail_register, value);
        return;
    }
    _HwaWriteMacReg(adapter, record->tail_register, value);
}

// Keeps the byte and packet totals in software for virtual functions; a physical function leaves
// here with nothing counted.
void CountVirtualTransmit(HWA_ADAPTER_STRUCTURE* adapter, u32 length) {
    if (adapter->IsVirtual) {
        HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
        iface->statistics[HWA_TUNDRO_STAT_GOOD_TX_BYTES] += length;
        iface->statistics[HWA_TUNDRO_STAT_GOOD_TX_PACKETS] += 1;
    }
}

// The result is 0 without write-back memory as well as when the hardware's head is at slot 0, and
// the caller cannot tell the two apart.
u32 HeadWriteback(const HWA_TUNDRO_TX_QUEUE* record) {
    u32 head = 0;
    if (record->head_writeback != NULL) {
        (void)HwaKtoUMemcpy(&head, record->head_writeback, sizeof(head));
    }
    return head;
}

// The adapter and the queue's record of a call that reports a count: 0xC86A2001 for a bad handle, 1
// without an out pointer, 0xC86A2014 for a queue without a ring.
HWA_STATUS CheckQueueCall(HWA_ADAPTER_HANDLE handle, u32 queue, const u32* count, HWA_ADAPTER_STRUCTURE** adapter,
                          HWA_TUNDRO_TX_QUEUE** record) {
    *adapter = _HwaTundroDataPathAdapter(handle);
    // *adapter is stored before the checks and *record only after them, so a caller may use the
    // pair only when HWA_SUCCESS comes back.
    if (*adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *record = QueueRecord(*adapter, queue);
    return *record != NULL ? HWA_SUCCESS : HWA_RESOURCE_UNAVAILABLE;
}

// Gives up one slot's claim on its pooled buffer. Marking the slot empty makes a second call for
// it do nothing, which matters because confirming, counting and reusing a slot can each arrive
// here for the same packet.
void ReleaseBuffer(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record, u32 index, u32 queue) {
    if (record->buffer_index != NULL && record->buffer_index[index] != HWA_TX_BUFFER_NONE) {
        (void)_HwaReleaseTransmitBuffer(adapter, &record->buffer_index[index], queue);
        record->buffer_index[index] = HWA_TX_BUFFER_NONE;
    }
}

} // namespace

// ---- one packet -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroClaimTransmitSlot(HWA_ADAPTER_HANDLE handle, u32 queue, const void* data, u32 length,
                                       const void* descriptor, HWA_TUNDRO_TX_FREE_COUNT descriptorCount,
                                       HWA_TUNDRO_TX_SLOT* slot) {
    // Prepares a descriptor without writing the ring or the tail and without moving next_to_use.
    // The caller finishes the words and passes them to _HwaTundroCommitTransmitSlot; two claims
    // with no commit between them would name the same index. The pooled buffer is attached to the
    // slot already, so if a claim is dropped, the next claim with data on that slot releases it.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (descriptor == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TUNDRO_TX_QUEUE* record = QueueRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    Descriptor d{};
    std::memcpy(d.w, descriptor, sizeof(d.w));
    // The descriptor's own class bits decide its form here, not the descriptor type recorded for
    // the queue.
    const bool advanced = (d.w[2] & HWA_TUNDRO_TXD_CLASS_MASK) == HWA_TUNDRO_TXD_CLASS_ADVANCED;
    // A context descriptor carries offload settings and no buffer address, so data passed along
    // with one is not attached.
    const bool withData = data != NULL && !IsContext(d.w[2]);

    // A packet with data asks for the queue's transmit resources, a bare descriptor only for
    // descriptors. That second count comes in as a function, so a path that stores descriptors in
    // another form can supply a count that reads that form.
    u32 free = 0;
    if (data != NULL) {
        (void)_HwaGenericGetTransmitResourceCountOnQueue(handle, queue, &free);
    } else {
        (void)descriptorCount(handle, queue, &free);
    }
    record->free_count = free;
    // With exactly HWA_TUNDRO_TX_MIN_FREE left, only a descriptor that ends its packet is
    // accepted. One that announces more to come is turned away, since its successors would find no
    // room.
    if (free < HWA_TUNDRO_TX_MIN_FREE || (free == HWA_TUNDRO_TX_MIN_FREE && (d.w[2] & HWA_TUNDRO_TXD_EOP) == 0)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }

    const u32 index = record->next_to_use;
    if (withData) {
        // A packet larger than a pooled buffer would be copied past its end.
        if (length > adapter->TxBufferPool.BufferSize) {
            return HWA_PARAMETER_INVALID;
        }
        // The new buffer is taken before the slot's old one is released, so when the pool is empty
        // the call fails with the slot's record unchanged.
        const u32 pooled = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (pooled == HWA_TX_BUFFER_NONE) {
            return HWA_RESOURCE_UNAVAILABLE;
        }
        // An earlier packet in this slot may never have been confirmed and still hold its buffer.
        // Overwriting the index without releasing it would lose that buffer to the pool.
        ReleaseBuffer(adapter, record, index, queue);
        record->buffer_index[index] = pooled;
        const HWA_TX_BUFFER& buffer = adapter->TxBufferPool.Entries[pooled];
        (void)HwaUtoKMemcpy(buffer.VirtualAddress, data, length);
        // The 64-bit address is split over two words: 0x123456000 becomes 0x23456000 here and 0x1
        // in the next word.
        d.w[0] = static_cast<u32>(buffer.PhysicalAddress);
        d.w[1] = static_cast<u32>(buffer.PhysicalAddress >> 32);
        if (!advanced) {
            // The length field takes the data's length: ORed over a length the caller's descriptor held
            // (one reused from an earlier packet) it would send neither.
            d.w[2] = (d.w[2] & ~0xFFFFu) | (length & 0xFFFFu);
            // Clears the low byte, so status left over from an earlier use does not go out again.
            // The upper half stays, and with it the VLAN tag that _HwaTundroTransmitDataOnQueue
            // puts there.
            d.w[3] &= ~0xFFu;
        } else {
            // With 0x5DC left in the field and a new length of 0x40, an OR would keep 0x5DC;
            // clearing the field first gives 0x40.
            d.w[2] = (d.w[2] & ~0xFFFFu) | (length & 0xFFFFu);
            d.w[3] &= ~0xFu;
        }
    }
    // The slot is filled in after the last failure return, so a failed claim leaves the caller's
    // structure as it was.
    slot->Adapter = adapter;
    slot->Record = record;
    slot->Index = index;
    std::memcpy(slot->Words, d.w, sizeof(d.w));
    slot->Advanced = advanced;
    slot->WithData = withData;
    return HWA_SUCCESS;
}

// Claims a slot, completes word 3 where the descriptor needs it, then commits. With `data` NULL
// the descriptor goes out in the caller's words, which is how context descriptors travel.
HWA_STATUS _HwaTundroTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                      u32 length, void* ignored, void* descriptor) {
    (void)ignored;
    HWA_TUNDRO_TX_SLOT slot{};
    const HWA_STATUS status = _HwaTundroClaimTransmitSlot(handle, queue, data, length, descriptor,
                                                          _HwaTundroGetTransmitDescriptorCountOnQueue, &slot);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_ADAPTER_STRUCTURE* adapter = slot.Adapter;
    Descriptor d{};
    std::memcpy(d.w, slot.Words, sizeof(d.w));
    // An ordinary advanced packet gets its length as the payload length in the upper part of word
    // 3, the low 14 bits being kept. Under segmentation or FCoE the value already in the
    // descriptor stands, because there the payload length need not equal the length of this
    // buffer.
    if (slot.WithData && slot.Advanced) {
        const bool segmentation =
            (adapter->OffloadMode & HWA_TUNDRO_OFFLOAD_SEGMENTATION) != 0 &&
            (adapter->TxOffloadContext.HeaderFlags & HWA_TUNDRO_CONTEXT_FLAG_SEGMENTATION) != 0;
        // FCoE counts only while the context's frame length is 0; with a frame length set the
        // packet is treated like an ordinary one.
        const bool fcoe = (adapter->OffloadMode & HWA_TUNDRO_OFFLOAD_FCOE) != 0 &&
                          adapter->TxOffloadContext.FcoeFrameLength == 0;
        if (!segmentation && !fcoe) {
            d.w[3] = (d.w[3] & 0x3FFFu) | (length << HWA_TUNDRO_TXD_PAYLOAD_SHIFT);
        }
    }
    _HwaTundroCommitTransmitSlot(&slot, d.w);
    CountVirtualTransmit(adapter, length);
    return HWA_SUCCESS;
}

// The words come from the caller and not from slot->Words, so a path with its own descriptor form
// can convert them before the commit. The order is fixed: store the descriptor, advance
// next_to_use, then write the tail, since the hardware may fetch the entry as soon as the tail
// passes it.
void _HwaTundroCommitTransmitSlot(const HWA_TUNDRO_TX_SLOT* slot, const u32 words[4]) {
    HWA_TUNDRO_TX_QUEUE* record = slot->Record;
    Descriptor d{};
    std::memcpy(d.w, words, sizeof(d.w));
    Store(record, slot->Index, d);
    record->next_to_use = Next(record, slot->Index);
    WriteTail(slot->Adapter, record, record->next_to_use);
}

// Goes through the adapter's operation so that the descriptor is stored in the form this adapter
// reads. NULL data means that no pooled buffer is taken.
HWA_STATUS _HwaTundroTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor) {
    return HwaTransmitDataAndDescriptorOnQueue(handle, queue, NULL, 0, NULL, descriptor);
}

// Builds a descriptor of the queue's type and sends it with the data. When offloads call for a
// context descriptor, that one is sent first and takes a ring entry of its own.
HWA_STATUS _HwaTundroTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                         void* flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // Checked here because tx_queues is indexed directly below, ahead of the checks the claim
    // makes.
    if (iface->tx_queues == NULL || queue >= iface->tx_queue_count) {
        return HWA_PARAMETER_INVALID;
    }
    const u32* flagWord = static_cast<const u32*>(flags);
    // Without a flag word the data is taken as a whole packet; with one, the caller must set the
    // end-of-packet flag itself.
    const bool endOfPacket = flagWord == NULL || (*flagWord & HWA_TUNDRO_TX_FLAG_EOP) != 0;
    Descriptor d{};
    if (iface->tx_queues[queue].descriptor_type == HWA_TUNDRO_DESCRIPTOR_ADVANCED) {
        d.w[2] = HWA_TUNDRO_TXD_ADVANCED | (endOfPacket ? HWA_TUNDRO_TXD_EOP : 0u);
        // BCN marks every packet, whatever headers it has: its set-up runs without header flags too (a
        // packet sent without them would otherwise leave without its CM tag).
        const bool bcn = (adapter->OffloadMode & HWA_TUNDRO_OFFLOAD_BCN) != 0;
        if (adapter->OffloadMode != 0 && (adapter->TxOffloadContext.HeaderFlags != 0 || bcn)) {
            // The set-up is given the packet's own words as well as the context's. The context
            // must enter the ring ahead of the packet it applies to. If the set-up fails or asks
            // for no context, the packet is still sent, without one.
            Descriptor context{};
            BOOLEAN sendContext = FALSE;
            adapter->TxOffloadContext.ContextChanged = 0;
            if (iface->path_ops.SetupOffloadsInDescriptor != NULL &&
                iface->path_ops.SetupOffloadsInDescriptor(adapter, queue, d.w, context.w, &sendContext) ==
                    HWA_SUCCESS &&
                sendContext) {
                (void)_HwaTundroTransmitDescriptorOnQueue(handle, queue, context.w);
            }
        }
    } else {
        d.w[2] = HWA_TUNDRO_TXD_LEGACY | (endOfPacket ? HWA_TUNDRO_TXD_EOP : 0u);
        // The upper 16 bits of the flag word are the tag and keep their position: a flag word
        // whose upper half is 0x0064 puts 0x00640000 in word 3.
        if (flagWord != NULL && (*flagWord & HWA_TUNDRO_TX_FLAG_VLAN) != 0) {
            d.w[2] |= HWA_TUNDRO_TXD_VLAN;
            d.w[3] = *flagWord & 0xFFFF0000u;
        }
    }
    return HwaTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, d.w);
}

HWA_STATUS _HwaTundroConfirmTransmitOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 timeout) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    HWA_TUNDRO_TX_QUEUE* record = QueueRecord(adapter, queue);
    // In the inverted form a set bit stands for a clear done bit, so the ordinary poll would take
    // a waiting descriptor for a finished one.
    if (_HwaTundroDescriptorsInverted(adapter) && iface->path_ops.ConfirmTransmitRev0 != NULL) {
        return iface->path_ops.ConfirmTransmitRev0(adapter, record, timeout, queue);
    }
    return _HwaTundroConfirmTransmit(adapter, record, timeout, queue);
}

HWA_STATUS _HwaTundroConfirmTransmit(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record, u32 timeout,
                                     u32 queue) {
    return _HwaTundroConfirmTransmitWith(adapter, record, timeout, queue, _HwaTundroFetchDescriptor);
}

// Waits for the descriptor just before next_to_use and releases that slot's buffer alone. Buffers
// of earlier slots return when the free descriptors are counted or when their slot is used again.
// `timeout` is a number of polls with a microsecond's delay after each; 0 reports a timeout
// without looking once.
HWA_STATUS _HwaTundroConfirmTransmitWith(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record,
                                         u32 timeout, u32 queue, HWA_TUNDRO_DESCRIPTOR_FETCH fetch) {
    if (adapter == NULL || record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // The entry before slot 0 is the ring's last: with 8 descriptors and next_to_use 0 this is 7.
    const u32 last = record->next_to_use == 0 ? record->descriptor_count - 1 : record->next_to_use - 1;
    // Read once, ahead of the loop: the head method is done when the written-back head has caught
    // up with the tail as it stood at the call.
    const u32 tail = _HwaReadMacReg(adapter, record->tail_register);
    const bool headWriteback = adapter->TxResourceMethod == HWA_TUNDRO_RESOURCE_HEAD_WRITEBACK;
    for (u32 poll = 0; poll < timeout; poll++) {
        bool done = false;
        if (headWriteback) {
            done = HeadWriteback(record) == tail;
        } else {
            Descriptor d{};
            fetch(record->descriptor_ring, last, d.w);
            done = (d.w[3] & HWA_TUNDRO_TXD_DONE) != 0;
        }
        if (done) {
            ReleaseBuffer(adapter, record, last, queue);
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(1);
    }
    // The slot keeps its buffer on a timeout, since the hardware may still read from it.
    return HWA_TRANSMIT_TIMEOUT;
}

HWA_STATUS _HwaTundroTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                                   u32 timeout, void* flags) {
    const HWA_STATUS status = _HwaTundroTransmitDataOnQueue(handle, queue, data, length, flags);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaTundroConfirmTransmitOnQueue(handle, queue, timeout);
}

HWA_STATUS _HwaTundroTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                                u32 length, u32 timeout, void* descriptor,
                                                                void* ignored) {
    // Through the adapter's operation, as a packet without a descriptor goes: the revision-0 t101 stores
    // the descriptor in its own form, and its confirmation reads it back in that form.
    const HWA_STATUS status =
        HwaTransmitDataAndDescriptorOnQueue(handle, queue, data, length, ignored, descriptor);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaTundroConfirmTransmitOnQueue(handle, queue, timeout);
}

// ---- free descriptors -----------------------------------------------------------------------------------------

namespace {

// Takes NULL for a text that is to stay silent, and prints through %s so that a percent sign in
// the text is not read as a format.
void Say(const char* text) {
    if (text != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "%s", text);
    }
}

// Most of these are format strings, so another set must take the same arguments in the same order:
// the queue for Entry; tail, head, ring size and free count for the two tail texts; index, free
// count and words 3 down to 0 for NotClean. Entry and NotClean are printed without a null check,
// so they have to be present.
constexpr HWA_TUNDRO_TX_COUNT_TEXTS kCountTexts = {
    .Entry = "In _HwaTundroGetTransmitDescriptorCountOnQueue function (TX Queue = %X)\n",
    .ByHeadAndTail = "Using Head/Tail position for TX resource count\n",
    .ByHeadWriteback = "Using Head-Writeback to calculate TX resource count\n",
    .ByWriteback = "Using Writeback for TX resource count\n",
    .TailBelowHead = "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
    .TailNotBelowHead = "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
    .NotClean = "Desc index %d not clean,                                             TX "
                "resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
    .Result = "%d TX resources available\n",
};

} // namespace

HWA_STATUS _HwaTundroGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    return _HwaTundroCountTransmitDescriptors(handle, queue, count, _HwaTundroFetchDescriptor, &kCountTexts);
}

// Counts the free descriptors by the adapter's resource method and, on the way, returns the
// buffers of finished packets to the pool. Each method holds one slot back, because a ring filled
// to the last slot would have its tail equal to its head, just like an empty one.
HWA_STATUS _HwaTundroCountTransmitDescriptors(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count,
                                              HWA_TUNDRO_DESCRIPTOR_FETCH fetch,
                                              const HWA_TUNDRO_TX_COUNT_TEXTS* texts) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, texts->Entry, queue);
    // The queue is not checked by the public call: one the adapter does not have is a bad argument, and
    // one without a ring has nothing free.
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface->tx_queues == NULL || queue >= iface->tx_queue_count) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TUNDRO_TX_QUEUE* record = QueueRecord(adapter, queue);
    if (record == NULL) {
        if (count != NULL) {
            *count = 0;
        }
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 n = record->descriptor_count;
    HWA_STATUS status = HWA_SUCCESS;
    u32 free = 0;
    const u32 method = adapter->TxResourceMethod;
    if (method == HWA_TUNDRO_RESOURCE_HEAD_TAIL || method == HWA_TUNDRO_RESOURCE_HEAD_WRITEBACK) {
        u32 head = 0;
        if (method == HWA_TUNDRO_RESOURCE_HEAD_TAIL) {
            Say(texts->ByHeadAndTail);
            head = _HwaReadMacReg(adapter, record->head_register);
        } else {
            Say(texts->ByHeadWriteback);
            head = HeadWriteback(record);
        }
        // Valid positions run from 0 to n - 1, so a head equal to n is refused too. `free` stays
        // 0, and that is the count reported along with the error.
        if (head >= n) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                                "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n", head,
                                n);
            status = HWA_HEAD_WRITEBACK_FAILED;
        } else {
            const u32 tail = _HwaReadMacReg(adapter, record->tail_register);
            // A tail read beyond the ring counts as the ring's last descriptor.
            free = tail < head ? head - tail - 1 : n + head - (tail < n ? tail : n - 1) - 1;
            // With 8 descriptors, tail 2 and head 5 leave 5 - 2 - 1 = 2 free; tail 5 and head 2
            // leave 8 + 2 - 5 - 1 = 4; an idle ring with both equal leaves 7.
            const char* said = tail < head ? texts->TailBelowHead : texts->TailNotBelowHead;
            if (said != NULL) {
                HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, said, static_cast<int>(tail),
                                    static_cast<int>(head), static_cast<int>(n), static_cast<int>(free));
            }
            // The descriptors behind the head are done: their buffers go back to the pool.
            u32 index = head;
            // Walks backwards from the head, so with head 2 of 8 it visits 1, 0, 7 and so on. An
            // empty slot ends the walk, as those behind it are taken to have been released before.
            // The bound of `free` steps keeps it off the descriptors the hardware still owns.
            for (u32 i = 0; i < free && record->buffer_index != NULL; i++) {
                index = index == 0 ? n - 1 : index - 1;
                if (record->buffer_index[index] == HWA_TX_BUFFER_NONE) {
                    break;
                }
                ReleaseBuffer(adapter, record, index, queue);
            }
        }
    } else {
        Say(texts->ByWriteback);
        // next_to_use is the next slot to be filled and so the oldest in the ring; going forward
        // from it meets descriptors in the order they were queued.
        u32 index = record->next_to_use;
        for (u32 i = 0; i < n; i++) {
            Descriptor d{};
            fetch(record->descriptor_ring, index, d.w);
            // All zeros is a slot that nothing has been stored in; it is free although its done
            // bit is clear.
            const bool empty = d.w[0] == 0 && d.w[1] == 0 && d.w[2] == 0 && d.w[3] == 0;
            const bool context = ((d.w[2] >> HWA_TUNDRO_TXD_TYPE_SHIFT) & 0xFu) == HWA_TUNDRO_TXD_TYPE_CONTEXT;
            if (empty || context) {
                free++;
            } else if ((d.w[3] & HWA_TUNDRO_TXD_DONE) != 0) {
                free++;
                ReleaseBuffer(adapter, record, index, queue);
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, texts->NotClean, static_cast<int>(index),
                                    static_cast<int>(free), d.w[3], d.w[2], d.w[1], d.w[0]);
                // The first pending descriptor ends the count: those after it were queued later,
                // and a run of free slots has to be unbroken to be usable.
                break;
            }
            index = Next(record, index);
        }
        // Holds back the one slot: an untouched ring of 8 counts 8 and reports 7. The test keeps a
        // count of 0 from wrapping to the largest u32.
        if (free != 0) {
            free--;
        }
    }
    // Tested only at the end, so a call with a null `count` has still returned the finished
    // buffers to the pool.
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (texts->Result != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, texts->Result, static_cast<int>(free));
    }
    *count = free;
    return status;
}

// ---- pre-loaded rings -------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                 u32* count) {
    return _HwaTundroLoadPacketsAs(handle, queue, packets, total, size, count,
                                   "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have "
                                   "assigned buffer will be transmited\n",
                                   FALSE);
}

// Fills ring slots with packets but leaves the tail and next_to_use alone;
// _HwaTundroTransmitPacketsAs hands the slots to the hardware. `packets` holds equal packets of
// `size` bytes back to back. When *count exceeds the number of packets, they are repeated in turn
// until that many descriptors are filled.
HWA_STATUS _HwaTundroLoadPacketsAs(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                   u32* count, const char* partialMessage, BOOLEAN inverted) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (packets == NULL || count == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TUNDRO_TX_QUEUE* record = QueueRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Only whole packets count: 1000 bytes at a size of 300 make 3, and the last 100 bytes are not
    // used.
    u32 n = total / size;
    if (n == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // A packet larger than a pooled buffer would be copied past its end.
    if (size > adapter->TxBufferPool.BufferSize) {
        return HWA_PARAMETER_INVALID;
    }
    // A full ring is refused whatever the caller asked for. Otherwise a *count of 0xFFFFFFFF
    // stands for the whole ring, and any other value is cut down to what is free, so *count tells
    // the caller how many descriptors the loader sets out to fill.
    u32 free = 0;
    (void)HwaGetTransmitResourceCountOnQueue(handle, queue, &free);
    if (free == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *count = *count == 0xFFFFFFFFu ? record->descriptor_count : (*count < free ? *count : free);
    if (*count == 0) {
        return HWA_SUCCESS;
    }
    // Only the packets a descriptor will carry take a pooled buffer: the others would hold theirs for
    // good, since no descriptor gives it back. This also bounds the index list by the ring.
    if (n > *count) {
        n = *count;
    }

    // The buffers are all claimed before a descriptor is written, because the repetition below
    // needs to know how many packets really got one. The list serves this call only and is freed
    // on each way out from here.
    u32* buffers = static_cast<u32*>(HwaAllocateMemory(n * static_cast<u32>(sizeof(u32)), __FILE__, __LINE__));
    if (buffers == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u32 placed = 0;
    for (; placed < n; placed++) {
        const u32 index = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (index == HWA_TX_BUFFER_NONE) {
            break;
        }
        buffers[placed] = index;
        (void)HwaUtoKMemcpy(adapter->TxBufferPool.Entries[index].VirtualAddress,
                            packets + static_cast<u64>(placed) * size, size);
    }
    if (placed == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                            "Not enough buffers (%d) to transmit any of the requested packets (%d)\n", 0,
                            static_cast<int>(n));
        HwaFreeMemory(buffers, __FILE__, __LINE__);
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (placed < n) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, partialMessage, static_cast<int>(placed), static_cast<int>(n));
        // The ring is then filled by repeating just the packets that have a buffer; running short
        // is an error only when none could be placed.
        n = placed;
    }

    const bool advanced = record->descriptor_type == HWA_TUNDRO_DESCRIPTOR_ADVANCED;
    // Starts at the hardware's tail and not at next_to_use, because _HwaTundroTransmitPacketsAs
    // starts from the same register and folds a value beyond the ring to 0 in the same way.
    u32 slot = _HwaReadMacReg(adapter, record->tail_register);
    if (slot >= record->descriptor_count) {
        slot = 0;
    }
    for (u32 i = 0; i < *count; i++) {
        // With 3 packets and 8 descriptors the order is 0, 1, 2, 0, 1, 2, 0, 1.
        const u32 packet = i % n;
        const u32 index = buffers[packet];
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                            static_cast<int>(packet * size), static_cast<int>(slot), static_cast<int>(size));
        // The first n descriptors use the claim made when the buffer was taken; each repeat adds a
        // hold, so the buffer stays out of the pool until the last slot that names it is released.
        if (i >= n) {
            (void)_HwaHoldTransmitBuffer(adapter, index, queue);
        }
        ReleaseBuffer(adapter, record, slot, queue);
        record->buffer_index[slot] = index;
        const u64 physical = adapter->TxBufferPool.Entries[index].PhysicalAddress;
        Descriptor d{};
        d.w[0] = static_cast<u32>(physical);
        d.w[1] = static_cast<u32>(physical >> 32);
        d.w[2] = (advanced ? HWA_TUNDRO_TXD_ADVANCED : HWA_TUNDRO_TXD_LEGACY) | HWA_TUNDRO_TXD_EOP | size;
        // Marked done while it merely waits in the ring; _HwaTundroTransmitPacketsAs clears the
        // bit when it hands the descriptor over.
        d.w[3] = HWA_TUNDRO_TXD_DONE;
        // Has to follow the last change to the words, since the complement covers the whole
        // descriptor.
        if (inverted) {
            _HwaTundroInvertDescriptor(d.w);
        }
        Store(record, slot, d);
        slot = Next(record, slot);
    }
    HwaFreeMemory(buffers, __FILE__, __LINE__);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                     u32* count) {
    return _HwaTundroTransmitPacketsAs(handle, queue, packets, total, size, count, FALSE);
}

// With `packets` non-zero, loads them and sends; with 0, sends what an earlier load left in the
// ring. *count goes in as the number wanted and comes back as the number sent.
HWA_STATUS _HwaTundroTransmitPacketsAs(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                       u32* count, BOOLEAN inverted) {
    HWA_ADAPTER_STRUCTURE* adapter = NULL;
    HWA_TUNDRO_TX_QUEUE* record = NULL;
    if (const HWA_STATUS checked = CheckQueueCall(handle, queue, count, &adapter, &record); checked != HWA_SUCCESS) {
        return checked;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (packets != 0) {
        // Called through the adapter's operation, so the descriptors are loaded in the form this
        // adapter uses.
        status = HwaLoadPackets(handle, queue, reinterpret_cast<u8*>(static_cast<uintptr_t>(packets)), total,
                                static_cast<u32>(size), count);
        if (!inverted) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Packet Count from HwaLoadPackets = %d\n",
                                static_cast<int>(*count));
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    } else {
        u32 free = 0;
        if (inverted) {
            // The revision-0 path counts the pooled buffers too.
            (void)HwaGetTransmitResourceCountOnQueue(handle, queue, &free);
        } else {
            (void)HwaGetTransmitDescriptorCountOnQueue(handle, queue, &free);
        }
        *count = *count < free ? *count : free;
        if (!inverted) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Packet Count = %d\n", static_cast<int>(*count));
        }
    }
    const u32 n = record->descriptor_count;
    // Handing over all n would bring the tail back to where it began, which looks like nothing to
    // send; a ring of 8 therefore sends 7.
    if (*count == n) {
        *count = n - 1;
    }
    u32 tail = _HwaReadMacReg(adapter, record->tail_register);
    // A tail above the ring size is read again, at most HWA_TUNDRO_TAIL_REREADS times; the
    // inverted path makes do with the first value.
    for (u32 i = 0; !inverted && i < HWA_TUNDRO_TAIL_REREADS && tail > n; i++) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Index was invalid at %d re-reading Tail Offset\n", static_cast<int>(tail));
        tail = _HwaReadMacReg(adapter, record->tail_register);
    }
    // A tail that stays beyond the ring would index past it.
    if (tail >= n) {
        tail = 0;
    }
    const u32 sends = *count < n ? *count : n;
    for (u32 i = 0; i < sends; i++) {
        Descriptor d = Fetch(record, tail);
        if (!inverted) {
            // Without this a confirmation would see the loader's done bit and report the packet
            // sent before the hardware had touched it.
            d.w[3] &= ~HWA_TUNDRO_TXD_DONE;
        } else {
            // Brought to the inverted form when it is not (loaded by the ordinary path); the bit set there
            // reads as a clear done bit.
            if (d.w[1] < HWA_TUNDRO_REV0_ORDINARY_HIGH_BELOW) {
                _HwaTundroInvertDescriptor(d.w);
            }
            d.w[3] |= HWA_TUNDRO_TXD_DONE;
        }
        Store(record, tail, d);
        CountVirtualTransmit(adapter, d.w[2] & 0xFFFFu);
        tail = Next(record, tail);
    }
    // One write after the loop hands over the whole batch, when each of its descriptors is ready.
    WriteTail(adapter, record, tail);
    // Keeps next_to_use level with the tail, so that a following confirmation waits for the last
    // descriptor of this batch.
    record->next_to_use = tail;
    return status;
}

// ---- the transmit blast ------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroLoadTxBlastPackets(HWA_ADAPTER_HANDLE handle, void* packet, u32 length) {
    // Copies one packet into the next free piece of a pooled buffer and points the current queue's
    // next descriptor at it. The tail is not written: _HwaTundroTransmitTxBlast starts the
    // sending. The position lives in pool.NextIndex, blast->slot_index, next_to_use and
    // current_tx_queue, which move on only when a load succeeds.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    HWA_TX_BUFFER_POOL& pool = adapter->TxBufferPool;
    // The cast checks nothing: Auxiliary must be NULL or point to a HWA_TX_BLAST_STATE.
    auto* blast = static_cast<HWA_TX_BLAST_STATE*>(pool.Auxiliary);
    const u32 q = iface->current_tx_queue;
    HWA_TUNDRO_TX_QUEUE* record = QueueRecord(adapter, q);
    if (packet == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Without blast resources, or with every slot loaded already, there is nowhere to put the packet; a
    // packet longer than its slot would run into the next one.
    if (blast == NULL || record == NULL || pool.NextIndex >= pool.Count) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (length > blast->slot_size) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 s = record->next_to_use;
    const u32 b = pool.NextIndex;
    // Several packets share a buffer. With 2 slots of 2048 bytes, the first two packets go to
    // offsets 0 and 2048 of buffer 0 and the third to offset 0 of buffer 1.
    const u32 o = blast->slot_index * blast->slot_size;
    const HWA_TX_BUFFER& buffer = pool.Entries[b];
    (void)HwaUtoKMemcpy(static_cast<u8*>(buffer.VirtualAddress) + o, packet, length);
    Descriptor d{};
    const u64 address = buffer.PhysicalAddress + o;
    d.w[0] = static_cast<u32>(address);
    d.w[1] = static_cast<u32>(address >> 32);
    d.w[2] = record->descriptor_type == HWA_TUNDRO_DESCRIPTOR_ADVANCED
                 ? HWA_TUNDRO_TXD_ADVANCED | HWA_TUNDRO_TXD_EOP | (length & 0xFFFFu)
                 : HWA_TUNDRO_TXD_LEGACY | HWA_TUNDRO_TXD_EOP | length;
    // Stays set when the blast is sent: _HwaTundroTransmitTxBlast goes by the written-back head
    // and does not look at the done bit.
    d.w[3] = HWA_TUNDRO_TXD_DONE;
    // The revision-0 t101 reads its descriptors as their complement.
    if (_HwaTundroDescriptorsInverted(adapter)) {
        _HwaTundroInvertDescriptor(d.w);
    }
    Store(record, s, d);
    const u64 descriptorPhysical = record->descriptor_ring_physical + static_cast<u64>(s) * HWA_TUNDRO_DESCRIPTOR_BYTES;
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Reading Packet #%d to Buffer #%d offset #%d packets in the Buffer\n",
                        static_cast<int>(s), static_cast<int>(b), static_cast<int>(blast->slot_index));
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                        "Updating desc #%d Phyaddr  0x%016llX to Buffer #%d in offset #%d Phyadd 0x%016llX\n",
                        static_cast<int>(s), static_cast<unsigned long long>(descriptorPhysical), static_cast<int>(b),
                        static_cast<int>(blast->slot_index), static_cast<unsigned long long>(address));
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Assigen descriptor #%d from Q #%d Phy addr: 0x%016llX Virt addr: 0x%016llX\n",
                        static_cast<int>(record->next_to_use), static_cast<int>(q),
                        static_cast<unsigned long long>(descriptorPhysical),
                        static_cast<unsigned long long>(
                            reinterpret_cast<uintptr_t>(_HwaTundroDescriptorAt(record->descriptor_ring, s))));
    // The next buffer is begun only after the last slot of this one. Once NextIndex reaches
    // pool.Count, further loads are refused at the top.
    if (blast->slot_index + 1 >= blast->slots_per_buffer) {
        blast->slot_index = 0;
        pool.NextIndex++;
    } else {
        blast->slot_index++;
    }
    record->next_to_use = Next(record, s);
    // Wrapping to 0 is the sign that the ring has been filled, so queues are loaded one after
    // another: starting from slot 0 with rings of 8, packets 0 to 7 go to the first queue and 8 to
    // 15 to the next.
    if (record->next_to_use == 0) {
        // The last queue's ring full: the next load starts over at queue 0 rather than past the queues.
        iface->current_tx_queue = q + 1 < iface->tx_queue_count ? q + 1 : 0;
    }
    return HWA_SUCCESS;
}

// Hands over the loaded ring by moving the tail to just behind the head the hardware last wrote
// back. Calling it again re-arms the descriptors finished since then without loading them anew.
HWA_STATUS _HwaTundroTransmitTxBlast(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = NULL;
    HWA_TUNDRO_TX_QUEUE* record = NULL;
    if (const HWA_STATUS checked = CheckQueueCall(handle, queue, count, &adapter, &record); checked != HWA_SUCCESS) {
        return checked;
    }
    const u32 n = record->descriptor_count;
    // The head is the hardware's word: one beyond the ring names no descriptor, and re-arming from a
    // folded value would hand the hardware a count other than the one reported. Nothing is written.
    const u32 head = HeadWriteback(record);
    if (head >= n) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                            "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n", head, n);
        *count = 0;
        return HWA_HEAD_WRITEBACK_FAILED;
    }
    // The whole ring is handed over, loaded or not. A slot never loaded holds zeros, which the revision-0
    // t101 reads as their complement, a descriptor of all ones that it would send: such slots get the
    // complement of an empty descriptor first, so that both revisions send exactly what was loaded.
    if (_HwaTundroDescriptorsInverted(adapter)) {
        for (u32 s = 0; s < n; s++) {
            const Descriptor d = Fetch(record, s);
            if ((d.w[0] | d.w[1] | d.w[2] | d.w[3]) == 0) {
                Descriptor empty{};
                _HwaTundroInvertDescriptor(empty.w);
                Store(record, s, empty);
            }
        }
    }
    // Adding n first keeps head 0 from going below zero: with n = 8, head 0 gives tail 7 and head
    // 3 gives tail 2, and the count comes to 7 each time. The modulus cannot be 0 here, because a
    // ring of no descriptors has already failed the head test.
    const u32 tail = (head + n - 1) % n;
    WriteTail(adapter, record, tail);
    record->next_to_use = tail;
    *count = (tail + n - head) % n;
    return HWA_SUCCESS;
}

// ---- counters ----------------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // Compared with TRUE itself, so another non-zero value does not select the counter; the same
    // goes for `receive`. What the register holds is added to the running total and does not
    // replace it.
    if (transmit == TRUE) {
        iface->statistics[HWA_TUNDRO_STAT_TOTAL_TX_PACKETS] += _HwaReadMacReg(adapter, TUNDRO_STAT_TPT);
    }
    if (receive == TRUE) {
        iface->statistics[HWA_TUNDRO_STAT_TOTAL_RX_PACKETS] += _HwaReadMacReg(adapter, TUNDRO_STAT_TPR);
    }
    return HWA_SUCCESS;
}

// Adds the CRC error register to a running total and returns that total, not just the new errors,
// cut to 32 bits. A bad handle also yields 0, so the caller cannot tell it from an adapter without
// failures.
u32 _HwaTundroGetHwStatFailures(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return 0;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    iface->statistics[HWA_TUNDRO_STAT_HW_FAILURES] += _HwaReadMacReg(adapter, TUNDRO_STAT_CRCERRS);
    return static_cast<u32>(iface->statistics[HWA_TUNDRO_STAT_HW_FAILURES]);
}
