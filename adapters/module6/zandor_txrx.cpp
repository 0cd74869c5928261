// Module 6 glue: the packet path. Ring memory is DMA memory and is reached only through the platform's
// copy functions; the done bit and the receive write-back are the device's, the driver only reads them.
#include "zandor_txrx.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/zandor_api.h"
#include "shared/zandor_regs.h"
#include "zandor_queue.h"

namespace {

// These sizes match HWA_ZANDOR_TX_DESCRIPTOR_BYTES and HWA_ZANDOR_RX_DESCRIPTOR_BYTES. They set
// both the slot arithmetic and the local copies below, so a different value would move every slot
// after the first to a wrong offset.
constexpr u32 kTxBytes = 16;
constexpr u32 kRxBytes = 32;
// Despite its name this mask also gates the messages of the transmit path and of the transmit
// counts.
constexpr u32 kRxMask = HWA_DEBUG_PACKET_DUMP;
constexpr u32 kMethodMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;

// Bounds check and lookup in one: with four queues, queue 4 gives NULL, as does an interface
// without queue records. The callers take a record as proof that the adapter can be used too and
// dereference both without a further test, so a change here must keep that true.
HWA_ZANDOR_TX_CONTROL* TxRecord(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL || iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return NULL;
    }
    return &iface->TxQueues[queue];
}

// The receive twin of TxRecord. A record can exist before its ring does, which is why the callers
// test Ring as well.
HWA_ZANDOR_RX_CONTROL* RxRecord(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL || iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return NULL;
    }
    return &iface->RxQueues[queue];
}

// Descriptor fields are little-endian. Building them byte by byte makes the result independent of
// the host's byte order and of alignment: the bytes 34 12 give 0x1234.
u16 Get16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}
u32 Get32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}
// Bits above the low 16 are dropped silently, so a caller has to bound a length before storing it:
// 0x105EA would be written as 0x05EA.
void Put16(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
void Put64(u8* p, u64 v) {
    for (u32 i = 0; i < 8; i++) {
        p[i] = static_cast<u8>(v >> (8 * i));
    }
}

// Yields the address of a slot without touching it. The product is formed in 64 bits so that a
// large index cannot wrap. Ring addresses go to the platform's copy functions and are not
// dereferenced directly.
u8* Slot(void* ring, u32 size, u32 index) {
    return static_cast<u8*>(ring) + static_cast<u64>(size) * index;
}

// Takes a snapshot of one transmit descriptor. The device may set the done bit at any moment, so a
// loop that waits for it has to call this again on each pass.
void ReadSlot(const HWA_ZANDOR_TX_CONTROL* record, u32 index, u8* out) {
    (void)HwaKtoUMemcpy(out, Slot(record->Ring, kTxBytes, index), kTxBytes);
}
// Writes the whole 16-byte descriptor, so a caller that wants to change one flag reads the slot
// first, edits the copy and stores it back.
void StoreSlot(HWA_ZANDOR_TX_CONTROL* record, u32 index, const u8* descriptor) {
    (void)HwaUtoKMemcpy(Slot(record->Ring, kTxBytes, index), descriptor, kTxBytes);
}

// The transmit counts use this to tell a slot that holds no descriptor from one still in flight.
// Both lack the done bit, but the empty one is all zero and counts as free.
bool AllZero(const u8* bytes, u32 length) {
    for (u32 i = 0; i < length; i++) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Step around the ring: with 32 descriptors, slot 30 leads to 31 and slot 31 to 0. The comparison
// also sends a slot already beyond the ring back to 0.
u32 Next(u32 slot, u32 count) {
    return slot + 1 >= count ? 0u : slot + 1;
}

// The tag is wanted just for the value 1; other nonzero values leave it off.
bool FabricTag(const HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->TxOffloadContext.FabricTag == 1;
}

// The bit is only ever added: a flag already present in the descriptor stays when the adapter's
// context does not ask for the tag.
void SetFabricTag(const HWA_ADAPTER_STRUCTURE* adapter, u8* descriptor) {
    if (FabricTag(adapter)) {
        HwaMaskedDebugPrint(kRxMask, "Setting FTAG bit in TX descriptor\n");
        descriptor[HWA_ZANDOR_TXD_FLAGS] |= HWA_ZANDOR_TXD_FTAG;
    }
}

// Anything other than pull counts as push, HWA_ZANDOR_TX_MODE_UNKNOWN included. The answer comes
// from the adapter-wide default, not from the queue's control register, so the default and the
// queue's real mode have to agree.
bool PushMode(const HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->DefaultTransmitMode != HWA_ZANDOR_TX_MODE_PULL;
}

// A slot may carry no pool buffer, as after a descriptor sent without data, and is then skipped.
// The check keeps HWA_TX_BUFFER_NONE from being handed to the pool as an index.
void ReleaseSlotBuffer(HWA_ADAPTER_STRUCTURE* adapter, HWA_ZANDOR_TX_CONTROL* record, u32 slot, u32 queue) {
    if (record->BufferMap[slot] != HWA_TX_BUFFER_NONE) {
        (void)_HwaReleaseTransmitBuffer(adapter, &record->BufferMap[slot], queue);
    }
}

} // namespace

// ---- transmit
// ----------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorWritePushDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 index,
                                         const u8* descriptor) {
    // Past the last queue's slots the window's arithmetic names other registers.
    if (queue >= HWA_ZANDOR_QUEUE_COUNT || descriptor == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The window is smaller than a ring may be, so the index is checked by itself. The value of a
    // slot beyond it would land on registers that belong to something else.
    if (index >= ZANDOR_PUSH_SLOTS) {
        HwaMaskedDebugPrint(kMethodMask, "Error: Descriptor index too large in push mode (%d).\n", index);
        return HWA_PARAMETER_INVALID;
    }
    // The 16 bytes go out as four 32-bit registers in ascending order: descriptor bytes 0 to 3 to
    // the first, 12 to 15 to the last. A failed write ends the loop at once, with the earlier
    // words already in the window.
    for (u32 i = 0; i < 4; i++) {
        const HWA_STATUS status = _HwaZandorWriteMacRegister32(handle, ZANDOR_PUSH_WINDOW(queue, index) + i,
                                                               Get32(descriptor + 4 * i));
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

// Central transmit step that the other single-frame senders end in. It checks everything that can
// be refused, takes a pool buffer, copies the frame, completes the descriptor, stores it in the
// ring and last tells the device. With data NULL the caller's descriptor is sent as it stands: no
// buffer is taken and address, length and flags are not touched.
HWA_STATUS _HwaZandorTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                      u32 length, void* flags, void* descriptor) {
    (void)flags;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    if (descriptor == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL || record->Ring == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // A frame longer than a pool buffer is refused before anything is copied.
    if (data != NULL && adapter->TxBufferPool.BufferSize != 0 && length > adapter->TxBufferPool.BufferSize) {
        return HWA_PACKET_TOO_LARGE;
    }
    u8 d[kTxBytes];
    // All edits are made on this copy, so the caller's descriptor stays unchanged and can be used
    // again for the next frame.
    std::memcpy(d, descriptor, kTxBytes);
    u32 free = 0;
    // The count is taken afresh for each frame and kept in the record, since the device frees
    // slots without telling the driver.
    const HWA_STATUS counted = _HwaGenericGetTransmitResourceCountOnQueue(handle, queue, &free);
    if (counted != HWA_SUCCESS) {
        return counted;
    }
    record->FreeCount = free;
    // A normal descriptor needs at least four free slots, one with HWA_ZANDOR_TXD_LOW_RESOURCES at
    // least three. With free = 3 the flagged one passes and the plain one is refused; with free =
    // 2 both are refused.
    if (free <= 3 && !((d[HWA_ZANDOR_TXD_FLAGS] & HWA_ZANDOR_TXD_LOW_RESOURCES) != 0 && free > 2)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 slot = record->NextToUse;
    const bool push = PushMode(adapter);
    // The push window has 256 slots: a descriptor the device cannot take does not go on the ring either,
    // so that the ring and the device stay together.
    if (push && slot >= ZANDOR_PUSH_SLOTS) {
        HwaMaskedDebugPrint(kMethodMask, "Error: Descriptor index too large in push mode (%d).\n", slot);
        return HWA_PARAMETER_INVALID;
    }
    if (data != NULL) {
        // The buffer is taken after the ring and push checks, so that those refusals leave nothing
        // to give back.
        const u32 index = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (index == HWA_TX_BUFFER_NONE) {
            return HWA_RESOURCE_UNAVAILABLE;
        }
        const HWA_TX_BUFFER& buffer = adapter->TxBufferPool.Entries[index];
        // From here the slot owns the buffer. The map entry is what the confirm and count
        // functions later use to return it to the pool.
        record->BufferMap[slot] = index;
        (void)HwaUtoKMemcpy(buffer.VirtualAddress, data, length);
        // The device reads the frame from the pool buffer's physical address, so whatever address
        // and length the caller put in the descriptor are replaced.
        Put64(d, buffer.PhysicalAddress);
        Put16(d + HWA_ZANDOR_TXD_LENGTH, length);
        SetFabricTag(adapter, d);
        // The done bit belongs to the device. Left over from a reused descriptor, it would make
        // the frame look finished before it was sent.
        d[HWA_ZANDOR_TXD_FLAGS] &= static_cast<u8>(~HWA_ZANDOR_TXD_DONE);
    }
    // The descriptor has to be in the ring before the tail or the push window is written, because
    // that write lets the device start on it.
    StoreSlot(record, slot, d);
    record->NextToUse = Next(slot, record->DescriptorCount);
    // In pull mode the tail names the slot after the last valid descriptor: after filling slot 31
    // of 32 the value written is 0. In push mode the descriptor itself goes through the window and
    // no tail is written here.
    if (!push) {
        return _HwaZandorWriteMacRegister32(handle, record->TailRegister, record->NextToUse);
    }
    return _HwaZandorWritePushDescriptor(handle, queue, slot, d);
}

// Builds a default descriptor from the option flags, lets the offload step amend it and passes it
// on with the data. Address and length stay zero here, as the data path fills them in. Without
// data they would remain zero.
HWA_STATUS _HwaZandorTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                         void* flags) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u8 d[kTxBytes] = {};
    d[HWA_ZANDOR_TXD_FLAGS] = HWA_ZANDOR_TXD_DEFAULT_FLAGS;
    if (flags != NULL) {
        u32 f = 0;
        // The options arrive through an untyped pointer. Copying them out avoids any demand on its
        // alignment, but the caller must supply at least four readable bytes.
        std::memcpy(&f, flags, sizeof(f));
        if ((f & HWA_TX_OPTION_INSERT_VLAN) != 0) {
            // The VLAN tag travels in the upper part of the option word. Put16 keeps 16 bits of
            // the shifted value.
            Put16(d + HWA_ZANDOR_TXD_TAG, f >> HWA_TX_OPTION_VLAN_SHIFT);
        }
        if ((f & HWA_TX_OPTION_NO_CHECKSUM) != 0) {
            d[HWA_ZANDOR_TXD_FLAGS] &= static_cast<u8>(~HWA_ZANDOR_TXD_CHECKSUM);
        }
        if ((f & HWA_TX_OPTION_LAST_BUFFER) != 0) {
            // Marks the last buffer with the flag that lets the data path accept it with three
            // free slots instead of four.
            d[HWA_ZANDOR_TXD_FLAGS] |= HWA_ZANDOR_TXD_LOW_RESOURCES;
        }
    }
    // Offload needs both an enabled mode and prepared header flags. If the preparation fails,
    // nothing has been queued and no pool buffer is held.
    if ((adapter->OffloadMode & HWA_ZANDOR_TX_OFFLOAD_MODES) != 0 &&
        adapter->TxOffloadContext.HeaderFlags != 0) {
        const HWA_STATUS status = _HwaZandorPrepareTransmitOffload(handle, d);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HwaTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, d);
}

HWA_STATUS _HwaZandorTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor) {
    return _HwaZandorTransmitDataAndDescriptorOnQueue(handle, queue, NULL, 0, NULL, descriptor);
}

// Waits for the descriptor queued last on this queue, so it has to follow the send before another
// one is queued. The test is either the head the device writes to memory or, for the other
// methods, the done bit in the ring.
HWA_STATUS _HwaZandorConfirmTransmit(HWA_ADAPTER_HANDLE handle, u32 timeout, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL || record->Ring == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 method = adapter->TxResourceMethod;
    // Selecting head write-back does not by itself provide the memory for it, so a queue without
    // that area is refused before the polling starts.
    if (method == HWA_ZANDOR_METHOD_HEAD_WRITEBACK && record->HeadWriteBack == NULL) {
        return HWA_HEAD_WRITEBACK_FAILED;
    }
    // NextToUse is one past the newest descriptor, so step back around the ring: with 32
    // descriptors, 0 gives 31 and 5 gives 4.
    const u32 last = record->NextToUse == 0 ? record->DescriptorCount - 1 : record->NextToUse - 1;
    // One read is enough, since nothing in this loop moves the tail. The device has consumed
    // everything when its written-back head reaches this value.
    const u32 tail = _HwaReadMacReg(handle, record->TailRegister);
    // The timeout is a number of looks with a pause of one microsecond after each, so the real
    // wait is somewhat longer. A timeout of 0 reports HWA_TRANSMIT_TIMEOUT without looking once.
    for (u32 look = 0; look < timeout; look++) {
        bool complete = false;
        if (method == HWA_ZANDOR_METHOD_HEAD_WRITEBACK) {
            u32 head = 0;
            (void)HwaKtoUMemcpy(&head, record->HeadWriteBack, sizeof(head));
            complete = head == tail;
        } else {
            u8 d[kTxBytes];
            ReadSlot(record, last, d);
            complete = (d[HWA_ZANDOR_TXD_FLAGS] & HWA_ZANDOR_TXD_DONE) != 0;
        }
        if (complete) {
            // Just the newest slot's buffer is returned here. Older finished slots keep theirs
            // until _HwaZandorGetTransmitDescriptorCountOnQueue collects them, and after a timeout
            // the buffer stays mapped, since the device may still be reading it.
            ReleaseSlotBuffer(adapter, record, last, queue);
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(1);
    }
    return HWA_TRANSMIT_TIMEOUT;
}

HWA_STATUS _HwaZandorTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                   u32 length, u32 timeout, void* flags) {
    // A frame that was not queued must not be confirmed: the confirm step would look at the
    // previous descriptor and could report that one's success.
    const HWA_STATUS status = _HwaZandorTransmitDataOnQueue(handle, queue, data, length, flags);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaZandorConfirmTransmit(handle, timeout, queue);
}

HWA_STATUS _HwaZandorTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue,
                                                                void* data, u32 length, u32 timeout,
                                                                void* descriptor, void* flags) {
    const HWA_STATUS status =
        _HwaZandorTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, descriptor);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaZandorConfirmTransmit(handle, timeout, queue);
}

// ---- receive
// -----------------------------------------------------------------------------------------------------

void _HwaZandorGetRxHashInfo(HWA_ADAPTER_HANDLE handle, const u8* descriptor, u32* flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // Type 0 means that the device computed no hash. The function then returns early and
    // LastRssHash keeps the value of an earlier packet, so it is meaningful only when the type
    // bits in the flags are nonzero.
    const u32 type = Get32(descriptor) & HWA_ZANDOR_RXD_HASH_TYPE_MASK;
    if (type == 0 || flags == NULL) {
        return;
    }
    *flags |= type << HWA_RX_STATUS_RSS_TYPE_SHIFT;
    if (adapter != NULL) {
        adapter->LastRssHash = Get32(descriptor + HWA_ZANDOR_RXD_HASH);
    }
}

// Gives a received slot back to the device: save its write-back, put a fresh descriptor in its
// place, move the tail onto the slot, then advance NextToClean. The tail therefore trails
// NextToClean by one, which the head/tail count relies on.
HWA_STATUS _HwaZandorRecycleRxDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 slot) {
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(_HwaAdapterOf(handle), queue);
    if (record == NULL || record->Ring == NULL || slot >= record->DescriptorCount) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // The write-back is kept in RingCopy because the next copy into the ring destroys it.
    u8* keep = Slot(record->RingCopy, kRxBytes, slot);
    (void)HwaKtoUMemcpy(keep, Slot(record->Ring, kRxBytes, slot), kRxBytes);
    u8 fresh[kRxBytes] = {};
    // A slot without a buffer of its own gets address 0 rather than a read past the end of the
    // BufferPhysical array.
    const u64 bus = slot < record->BufferCount ? record->BufferPhysical[slot] : 0;
    // Both leading 64-bit words get the same buffer address and the rest is zero. This replaces
    // the old write-back, which would otherwise look like a new packet when the ring comes round
    // again. It must be stored before the tail write releases the slot.
    Put64(fresh, bus);
    Put64(fresh + 8, bus);
    (void)HwaUtoKMemcpy(Slot(record->Ring, kRxBytes, slot), fresh, kRxBytes);
    (void)_HwaZandorWriteMacRegister32(handle, record->TailRegister, slot);
    // For slot 127 of 128 the tail becomes 127 and the next slot to clean 0.
    record->NextToClean = Next(slot, record->DescriptorCount);
    return HWA_SUCCESS;
}

// Takes one descriptor from the ring if the device has finished it, translates its status, copies
// the data out and recycles the slot. Buffer, length, descriptor and flags are each optional: a
// finished slot is recycled even when the caller wants no data, and its packet is then gone.
HWA_STATUS _HwaZandorReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                     u32* length, void* descriptor, u32* flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(adapter, queue);
    if (record == NULL || record->Ring == NULL || record->Buffer == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 slot = record->NextToClean;
    // The rest of the function works from this one snapshot, so status, lengths and hash belong
    // together even though the ring itself is shared with the device.
    u8 d[kRxBytes];
    (void)HwaKtoUMemcpy(d, Slot(record->Ring, kRxBytes, slot), kRxBytes);
    const u32 status = Get16(d + HWA_ZANDOR_RXD_STATUS);
    const u32 packetLength = Get16(d + HWA_ZANDOR_RXD_LENGTH);
    const u32 header = Get16(d + HWA_ZANDOR_RXD_HEADER);
    // One header word holds both the flag for a small packet and, in its upper bits, the header
    // length. The flag decides below which of the two lengths limits the copy.
    const u32 small = (header & HWA_ZANDOR_RXD_SMALL) != 0 ? 1u : 0u;
    const u32 headerLength = header >> HWA_ZANDOR_RXD_HEADER_SHIFT;
    // Nothing has changed at this point, so a caller can poll: the next call looks at the same
    // slot again. The other fields mean nothing until the done bit is set.
    if ((status & HWA_ZANDOR_RXS_DONE) == 0) {
        HwaMaskedDebugPrint(
            kRxMask, "%s: Resource not available (Queue = %d). Descriptor Physical:  %08X'%08X\n", __func__,
            queue, static_cast<u32>(record->RingPhysical >> 32), static_cast<u32>(record->RingPhysical));
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HwaMaskedDebugPrint(
        kRxMask, "Descriptor index: %02d: at [0x%08x]: %08x'%08x|%08x'%08x|%08x'%08x|%08x'%08x\n", slot,
        static_cast<u32>(record->RingPhysical + static_cast<u64>(kRxBytes) * slot), Get32(d + 4), Get32(d),
        Get32(d + 12), Get32(d + 8), Get32(d + 20), Get32(d + 16), Get32(d + 28), Get32(d + 24));
    HwaMaskedDebugPrint(kRxMask,
                        "RX descriptor: status = 0x%04x, packet length = %d, hdr length = %d, small = %d\n",
                        status, packetLength, headerLength, small);
    if (flags != NULL) {
        u32 f = 0;
        // The checksum errors and the hash are reported just for the descriptor that ends a frame.
        // Earlier parts of a frame spread over several buffers show none of these bits.
        if ((status & HWA_ZANDOR_RXS_END_OF_FRAME) != 0) {
            f = HWA_RX_STATUS_END_OF_FRAME;
            if ((status & HWA_ZANDOR_RXS_BIT13) != 0) {
                f |= HWA_ZANDOR_RX_FLAG_BIT13;
            }
            if ((status & HWA_ZANDOR_RXS_BIT10) != 0) {
                f |= HWA_ZANDOR_RX_FLAG_BIT10;
            }
            if ((status & HWA_ZANDOR_RXS_IP_ERROR) != 0) {
                f |= HWA_RX_STATUS_IPV4_CHECKSUM_ERROR;
            }
            if ((status & HWA_ZANDOR_RXS_L4_ERROR) != 0) {
                f |= HWA_RX_STATUS_L4_CHECKSUM_ERROR;
            }
            _HwaZandorGetRxHashInfo(handle, d, &f);
        }
        // The VLAN tag is reported for each descriptor, whether or not it ends the frame. A tag of
        // 0 cannot be told from no tag.
        const u32 tag = Get16(d + HWA_ZANDOR_RXD_VLAN);
        if (tag != 0) {
            HwaMaskedDebugPrint(kRxMask, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", tag);
            f |= tag << HWA_RX_STATUS_VLAN_SHIFT;
        }
        *flags = f;
    }
    if (buffer != NULL && length != NULL && *length != 0) {
        // The copy is the smallest of the caller's space, the packet and MaxPacketSize. With 2048
        // bytes of space, a limit of 2048 and a packet of 60, 60 bytes are copied and reported. If
        // the caller's space is the smallest, the packet is cut and the remainder is lost when the
        // slot is recycled.
        u32 n = *length;
        n = n < packetLength ? n : packetLength;
        n = n < adapter->MaxPacketSize ? n : adapter->MaxPacketSize;
        if (!small) {
            *length = n;
            (void)HwaKtoUMemcpy(buffer, record->Buffer[slot], n);
            HwaMaskedDebugPrint(kRxMask, "%d) Length of the packet = %d\n", slot, n);
            if (packetLength > HWA_ZANDOR_MAX_PACKET_SIZE) {
                HwaMaskedDebugPrint(kRxMask, "Error: too large packet received (length = %d)\n",
                                    packetLength);
            }
            if (packetLength < HWA_ZANDOR_RX_SMALLEST_FRAME) {
                HwaMaskedDebugPrint(kRxMask, "Error: too small packet received (length = %d)\n",
                                    packetLength);
            }
        } else {
            // For a small packet the header length replaces the packet length as the limit, while
            // the caller's space and MaxPacketSize apply as before.
            n = headerLength < *length ? headerLength : *length;
            n = n < adapter->MaxPacketSize ? n : adapter->MaxPacketSize;
            *length = n;
            (void)HwaKtoUMemcpy(buffer, record->Buffer[slot], n);
            HwaMaskedDebugPrint(kRxMask, "%d) Length of the small packet = %d\n", slot, n);
        }
        HwaMaskedDebugPrint(kRxMask, "%d) Buffer Address: %08X\n", slot,
                            static_cast<u32>(record->BufferPhysical[slot]));
    }
    if (descriptor != NULL) {
        std::memcpy(descriptor, d, kRxBytes);
    }
    // Recycling comes last because the tail write hands the buffer back, and the device could then
    // overwrite data still being copied.
    return _HwaZandorRecycleRxDescriptor(handle, queue, slot);
}

HWA_STATUS _HwaZandorReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                        u32* flags) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    return _HwaZandorReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, NULL, flags);
}

// ---- resource counts
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(adapter, queue);
    if (record == NULL || record->Ring == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 method = adapter->RxResourceMethod;
    u32 n = 0;
    // For receive, the default method is the register arithmetic; the descriptor scan has to be
    // selected explicitly.
    if (method == HWA_ZANDOR_METHOD_DEFAULT || method == HWA_ZANDOR_METHOD_HEAD_TAIL) {
        // The tail is the slot given back last and trails the next slot to clean by one: the descriptors
        // ready are those after the tail up to the head. With the head on the tail the device has filled
        // every slot it owns, one fewer than the ring; a register beyond the ring names no descriptor.
        const u32 head = _HwaReadMacReg(handle, record->HeadRegister);
        const u32 tail = _HwaReadMacReg(handle, record->TailRegister);
        const u32 descriptors = record->DescriptorCount;
        if (head < descriptors && tail < descriptors) {
            // With 128 descriptors, tail 3 and head 10 leave slots 4 to 9, so 6. Tail 127 and head
            // 5 give 128 - 122 - 1 = 5, slots 0 to 4.
            n = head > tail ? head - tail - 1 : descriptors - (tail - head) - 1;
        }
    } else {
        u8 d[kRxBytes];
        // Counts the unbroken run of finished slots from the next one to clean. The bound on n
        // ends the loop when the whole ring is done, as the slot number alone would go round
        // forever.
        for (u32 slot = record->NextToClean; n < record->DescriptorCount;
             slot = Next(slot, record->DescriptorCount)) {
            (void)HwaKtoUMemcpy(d, Slot(record->Ring, kRxBytes, slot), kRxBytes);
            if ((Get16(d + HWA_ZANDOR_RXD_STATUS) & HWA_ZANDOR_RXS_DONE) == 0) {
                break;
            }
            n++;
        }
    }
    record->ResourceCount = n;
    *count = n;
    return HWA_SUCCESS;
}

// Counts free transmit slots without side effects: no buffer is released and no slot is held back,
// so an idle ring of 32 reports 32. _HwaZandorGetTransmitDescriptorCountOnQueue reports one fewer
// and also collects buffers.
HWA_STATUS _HwaZandorGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL || record->Ring == NULL) {
        HwaMaskedDebugPrint(kRxMask, "%s: ERROR: no descriptors allocated for Queue %d\n",
                            "_HwaZandorGetTransmitResourceCountOnQueue", queue);
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u32 n = 0;
    // Just the descriptor write-back method scans the ring here. The default and head write-back
    // settings both fall to the registers, unlike in the descriptor count below.
    if (adapter->TxResourceMethod == HWA_ZANDOR_METHOD_DESCRIPTOR_WRITEBACK) {
        u8 d[kTxBytes];
        u32 slot = record->NextToUse;
        // The scan starts and ends at NextToUse, so the test has to follow the body; a plain while
        // loop would stop before the first slot. It breaks at the first slot that is neither empty
        // nor done.
        do {
            ReadSlot(record, slot, d);
            if (!AllZero(d, kTxBytes) && (d[HWA_ZANDOR_TXD_FLAGS] & HWA_ZANDOR_TXD_DONE) == 0) {
                HwaMaskedDebugPrint(kRxMask, "Desc index %d not clean, TX resources available: %d\n", slot,
                                    n);
                break;
            }
            n++;
            slot = Next(slot, record->DescriptorCount);
        } while (slot != record->NextToUse);
    } else {
        // A head or tail beyond the ring names no descriptor: nothing is known to be free.
        const u32 head = _HwaReadMacReg(handle, record->HeadRegister);
        const u32 tail = _HwaReadMacReg(handle, record->TailRegister);
        if (head < record->DescriptorCount && tail < record->DescriptorCount) {
            // With 32 descriptors, head 5 and tail 10 mean 5 in flight and 32 - 5 = 27 free. Head
            // equal to tail means an idle ring, hence all 32.
            n = head > tail ? head - tail : record->DescriptorCount - (tail - head);
        }
    }
    *count = n;
    return HWA_SUCCESS;
}

// Counts the slots that can be filled and, on the way, returns the buffers of finished ones to the
// pool. One slot is held back, because a completely filled ring would have its tail on its head
// and look empty. The default method uses the descriptor scan here.
HWA_STATUS _HwaZandorGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HwaMaskedDebugPrint(kRxMask, "Entering %s: (TX Queue = %X)\n", __func__, queue);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL || record->Ring == NULL) {
        HwaMaskedDebugPrint(kRxMask, "%s: ERROR: no descriptors allocated for Queue %d\n", __func__, queue);
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 method = adapter->TxResourceMethod;
    const u32 descriptors = record->DescriptorCount;
    HWA_STATUS status = HWA_SUCCESS;
    u32 n = 0;
    if (method == HWA_ZANDOR_METHOD_HEAD_TAIL || method == HWA_ZANDOR_METHOD_HEAD_WRITEBACK) {
        u32 head = 0;
        bool valid = true;
        if (method == HWA_ZANDOR_METHOD_HEAD_TAIL) {
            HwaMaskedDebugPrint(kRxMask, "Using Head/Tail position for TX resource count\n");
            head = _HwaReadMacReg(handle, record->HeadRegister);
        } else {
            HwaMaskedDebugPrint(kRxMask, "Using Head-Writeback to calculate TX resource count\n");
            if (record->HeadWriteBack != NULL) {
                (void)HwaKtoUMemcpy(&head, record->HeadWriteBack, sizeof(head));
            }
            // A queue without its write-back area has no value to read.
            if (record->HeadWriteBack == NULL || head >= descriptors) {
                HwaMaskedDebugPrint(
                    kRxMask, "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n",
                    head, descriptors);
                // The failure is returned together with a count of 0, so a caller that looks only
                // at the count does not fill any slot.
                status = HWA_HEAD_WRITEBACK_FAILED;
                valid = false;
            }
        }
        // A head register or a tail beyond the ring names no descriptor: none is counted free and no
        // buffer goes back on its word.
        const u32 tail = valid ? _HwaReadMacReg(handle, record->TailRegister) : 0u;
        if (valid && (head >= descriptors || tail >= descriptors)) {
            valid = false;
        }
        if (valid) {
            // With 32 descriptors, head 20 and tail 10 give 9; head 5 and tail 10 give 32 - 5 - 1
            // = 26. The 1 is the slot held back.
            if (head > tail) {
                n = head - tail - 1;
                HwaMaskedDebugPrint(kRxMask,
                                    "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                                    tail, head, n, n);
            } else {
                n = descriptors - (tail - head) - 1;
                HwaMaskedDebugPrint(
                    kRxMask, "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n", tail,
                    head, n, n);
            }
            // The slots behind the head are finished: their buffers go back to the pool.
            u32 slot = head;
            for (u32 i = 0; i < n; i++) {
                // Walks backwards from the head, newest finished slot first. With head 5, tail 10
                // and n = 26 it would visit 4 down to 0 and then 31 down to 11, which stays clear
                // of the slots 5 to 9 still in flight. The first slot without a buffer ends it.
                slot = slot == 0 ? descriptors - 1 : slot - 1;
                if (record->BufferMap[slot] == HWA_TX_BUFFER_NONE) {
                    break;
                }
                ReleaseSlotBuffer(adapter, record, slot, queue);
            }
        }
    } else {
        HwaMaskedDebugPrint(kRxMask, "Using Writeback for TX resource count\n");
        u8 d[kTxBytes];
        u32 slot = record->NextToUse;
        do {
            ReadSlot(record, slot, d);
            // A done slot is free and gives up its buffer; an all-zero slot is free with nothing
            // to give up; anything else is still in flight and ends the scan.
            if ((d[HWA_ZANDOR_TXD_FLAGS] & HWA_ZANDOR_TXD_DONE) != 0) {
                ReleaseSlotBuffer(adapter, record, slot, queue);
            } else if (!AllZero(d, kTxBytes)) {
                HwaMaskedDebugPrint(
                    kRxMask,
                    "Desc index %d not clean, TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
                    slot, n, Get32(d + 12), Get32(d + 8), Get32(d + 4), Get32(d));
                break;
            }
            n++;
            slot = Next(slot, descriptors);
        } while (slot != record->NextToUse);
        // Holds one slot back as the register arithmetic does: 32 free slots are reported as 31,
        // and 0 stays 0.
        if (n != 0) {
            n--;
        }
    }
    // The pointer is tested after the work, so a call with NULL still collects finished buffers
    // before it is refused.
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kRxMask, "%d TX resources available\n", n);
    *count = n;
    return status;
}

// Transmit and receive keep separate methods. The choice is stored after it has been validated, so
// a refused value leaves the previous method in force.
HWA_STATUS _HwaZandorSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const char* kind = transmit ? "transmit" : "receive";
    switch (method) {
    case HWA_ZANDOR_METHOD_DEFAULT:
        HwaMaskedDebugPrint(kMethodMask, "Setting %s resource calculation method to default\n", kind);
        break;
    case HWA_ZANDOR_METHOD_DESCRIPTOR_WRITEBACK:
        HwaMaskedDebugPrint(kMethodMask, "Setting %s resource calculation method to descriptor writeback\n",
                            kind);
        break;
    case HWA_ZANDOR_METHOD_HEAD_TAIL:
        HwaMaskedDebugPrint(kMethodMask, "Setting %s resource calculation method to head/tail math\n", kind);
        break;
    case HWA_ZANDOR_METHOD_HEAD_WRITEBACK:
        // Head write-back exists for transmit queues alone, since receive records are counted from
        // registers or descriptors.
        if (!transmit) {
            return HWA_PARAMETER_INVALID;
        }
        HwaMaskedDebugPrint(kMethodMask, "Setting %s resource calculation method to head writeback\n", kind);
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

u32 _HwaZandorGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    (void)handle;
    return transmit ? HWA_ZANDOR_TX_METHODS : HWA_ZANDOR_RX_METHODS;
}

// ---- preloaded packets
// -------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                 u32* count) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL || record->Ring == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (packets == NULL || count == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // The input is a run of equal packets laid end to end, and a remainder is ignored: 1000 bytes
    // with size 300 give 3 packets, and the last 100 bytes are not sent.
    u32 n = total / size;
    if (n == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // A packet longer than a pool buffer is refused before anything is copied.
    if (size > adapter->TxBufferPool.BufferSize) {
        return HWA_PACKET_TOO_LARGE;
    }
    u32 resources = 0;
    const HWA_STATUS counted = HwaGetTransmitResourceCountOnQueue(handle, queue, &resources);
    if (counted != HWA_SUCCESS) {
        return counted;
    }
    // This also keeps the division by n further down sound: from here on a zero count leaves
    // through the early return.
    if (resources == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // The device's tail is where the prepared descriptors start; one beyond the ring names no slot.
    u32 position = _HwaReadMacReg(handle, record->TailRegister);
    if (position >= record->DescriptorCount) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *count = *count == 0xFFFFFFFFu ? record->DescriptorCount : (*count < resources ? *count : resources);
    // A packet beyond the descriptors filled would hold a pool buffer that no descriptor carries and
    // nothing gives back: only as many packets are loaded as descriptors are filled.
    if (n > *count) {
        n = *count;
    }
    if (n == 0) {
        return HWA_SUCCESS;
    }
    // Remembers which pool buffer holds which packet, so that the fill loop can use a packet more
    // than once. It is needed during this call only and is freed on each way out.
    u32* taken = static_cast<u32*>(HwaAllocateMemory(n * static_cast<u32>(sizeof(u32)), __FILE__, __LINE__));
    if (taken == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 i = 0; i < n; i++) {
        const u32 index = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (index == HWA_TX_BUFFER_NONE) {
            // Without a single buffer there is nothing to send and no buffer to return. If at
            // least one was obtained, the load goes on with those, and the requested descriptors
            // are shared among fewer packets.
            if (i == 0) {
                HwaMaskedDebugPrint(
                    kRxMask, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n", i, n);
                HwaFreeMemory(taken, __FILE__, __LINE__);
                return HWA_RESOURCE_UNAVAILABLE;
            }
            HwaMaskedDebugPrint(
                kRxMask,
                "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned "
                "buffer will be transmitted\n",
                i, n);
            n = i;
            break;
        }
        taken[i] = index;
        (void)HwaUtoKMemcpy(adapter->TxBufferPool.Entries[index].VirtualAddress,
                            packets + static_cast<u64>(i) * size, size);
    }
    // One descriptor serves as the template for all slots, since the packets have the same size
    // and flags; just the address changes in the loop.
    u8 d[kTxBytes] = {};
    Put16(d + HWA_ZANDOR_TXD_LENGTH, size);
    d[HWA_ZANDOR_TXD_FLAGS] = HWA_ZANDOR_TXD_DEFAULT_FLAGS;
    SetFabricTag(adapter, d);
    // Parked: the device's done bit until TransmitPackets hands them over.
    d[HWA_ZANDOR_TXD_FLAGS] |= HWA_ZANDOR_TXD_DONE;
    // Packets are dealt out in turn: 3 packets over 8 descriptors go as 0, 1, 2, 0, 1, 2, 0, 1.
    // Neither the tail nor NextToUse moves, so the device does not start on them yet.
    for (u32 k = 0; k < *count; k++) {
        HwaMaskedDebugPrint(kRxMask, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                            k % n, position, size);
        const u32 index = taken[k % n];
        // The first n slots use the claim made when the buffer was taken. A slot that repeats a
        // buffer adds a hold of its own, because buffers are released slot by slot and one release
        // must not free memory that other slots still point to.
        if (k >= n) {
            (void)_HwaHoldTransmitBuffer(adapter, index, queue);
        }
        record->BufferMap[position] = index;
        Put64(d, adapter->TxBufferPool.Entries[index].PhysicalAddress);
        StoreSlot(record, position, d);
        position = Next(position, record->DescriptorCount);
    }
    HwaFreeMemory(taken, __FILE__, __LINE__);
    return HWA_SUCCESS;
}

// Hands prepared descriptors to the device. With packets nonzero it loads them first; with 0 it
// starts what an earlier load left in the ring, limited to the free slots. Loading begins at the
// device's tail and this loop at NextToUse, so both must name the same slot for the loaded
// descriptors to be the ones sent.
HWA_STATUS _HwaZandorTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                     u32* count) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(adapter, queue);
    if (record == NULL || record->Ring == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (packets != 0) {
        status = HwaLoadPackets(handle, queue, reinterpret_cast<u8*>(static_cast<uintptr_t>(packets)), total,
                                static_cast<u32>(size), count);
        HwaMaskedDebugPrint(kRxMask, "Packet Count from HwaLoadPackets = %d\n", *count);
    } else {
        u32 free = 0;
        status = HwaGetTransmitDescriptorCountOnQueue(handle, queue, &free);
        *count = *count < free ? *count : free;
        HwaMaskedDebugPrint(kRxMask, "TX Packet Count = %d\n", *count);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Filling the whole ring would bring the tail back to where it started, and the device would
    // see no new work. A count of 32 on a ring of 32 therefore becomes 31.
    if (*count == record->DescriptorCount) {
        *count = record->DescriptorCount - 1;
    }
    const bool push = PushMode(adapter);
    u32 slot = record->NextToUse;
    for (u32 j = 0; j < *count && j < record->DescriptorCount; j++) {
        u8 d[kTxBytes];
        ReadSlot(record, slot, d);
        // Clearing the done bit turns a parked descriptor into one the device is to process, and
        // makes the counts see the slot as busy until the device sets the bit again.
        d[HWA_ZANDOR_TXD_FLAGS] &= static_cast<u8>(~HWA_ZANDOR_TXD_DONE);
        SetFabricTag(adapter, d);
        HwaMaskedDebugPrint(kRxMask, "Setting TX descriptor to: 0x%08x'%08x (Queue=%4d, Packet=%4d)\n",
                            Get32(d + 12), Get32(d + 8), queue, j + 1);
        StoreSlot(record, slot, d);
        if (push) {
            (void)_HwaZandorWritePushDescriptor(handle, queue, slot, d);
        }
        slot = Next(slot, record->DescriptorCount);
    }
    // One tail write after the loop releases the whole batch, with all of its descriptors already
    // in the ring. In push mode they went to the device one at a time.
    if (!push) {
        (void)_HwaZandorWriteMacRegister32(handle, record->TailRegister, slot);
    }
    record->NextToUse = slot;
    return HWA_SUCCESS;
}

// ---- statistics and small operations
// -----------------------------------------------------------------------------

HWA_STATUS _HwaZandorUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    (void)transmit;
    (void)receive;
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(_HwaAdapterOf(handle));
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both directions are refreshed together, whichever the caller asked for.
    zandor_update_hw_stats(&iface->Hw, &iface->HwStats);
    return HWA_SUCCESS;
}

u32 _HwaZandorGetHwStatFailures(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    // The 0 returned below means that no failures are tracked here, not that the counters were
    // examined.
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | kMethodMask, "Entering ***EMPTY*** %s\n",
                        "_HwaZandorGetHwStatFailures");
    return 0;
}

HWA_STATUS _HwaZandorUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    const u32 size = _HwaZandorBufferSize();
    if (adapter != NULL) {
        // This value caps each copy in the receive path. Tying it to the size of the receive
        // buffers keeps a copy from running past the end of one.
        adapter->MaxPacketSize = size;
    }
    return size;
}

HWA_STATUS _HwaZandorSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store) {
    (void)handle;
    (void)store;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | kMethodMask, "Entering ***EMPTY*** %s\n",
                        "_HwaZandorSetStoreBadPacket");
    // Tells the caller that the setting had no effect; the requested value is not kept anywhere.
    return HWA_NOT_IMPLEMENTED;
}
