// The revision-0 data path of the first-generation MAC.
#include "tundro_rev0.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tundro_queues.h"
#include "tundro_resources.h"
#include "tundro_rx.h"
#include "tundro_tx.h"

namespace {

// Moves packets through descriptor rings whose entries lie in memory with their bits inverted.
// Reads go through Fetch, which returns the raw words, and then through Invert if the first
// quadword looks inverted; FetchOrdinary joins the two steps and is the callback given to the
// shared counting and confirming routines. Receive takes the descriptor at next_to_clean, copies
// the packet out, then rewrites that descriptor in inverted form for reuse. Transmit claims a slot
// from the shared code, inverts its words and commits them. The installer at the end hooks ring
// set-up and confirmation into the path operations.
struct Descriptor {
    u32 w[4];

    // Dword 1 is the high half, so words 0x12345000 and 0x00000000 give 0x0000000012345000.
    u64 Quadword0() const { return (u64(w[1]) << 32) | w[0]; }
    // An ordinary quadword with a zero top byte has 0xFF there once inverted: 0x0000000012345000
    // is stored as 0xFFFFFFFFEDCBAFFF, which is above the limit. The test therefore relies on
    // ordinary first quadwords not starting with 0xFF themselves.
    bool ReadsInverted() const { return Quadword0() > HWA_TUNDRO_REV0_INVERTED_ABOVE; }
    // Quadword 0, dword 2 and dword 3: every field the descriptor's owner gives a meaning.
    void Invert() { _HwaTundroInvertDescriptor(w); }
};

// Gives the words exactly as they lie in the ring. A caller that wants to interpret fields has to
// test ReadsInverted and invert first.
Descriptor Fetch(void* ring, u32 index) {
    Descriptor d{};
    _HwaTundroFetchDescriptor(ring, index, d.w);
    return d;
}

// A descriptor in its ordinary form, whichever form the hardware left it in: the fetch of the routines
// this data path shares with the ordinary one.
void FetchOrdinary(void* ring, u32 index, u32 words[4]) {
    Descriptor d = Fetch(ring, index);
    // Inverting twice gives back the start, so an unconditional Invert here would spoil a
    // descriptor that is already in ordinary form.
    if (d.ReadsInverted()) {
        d.Invert();
    }
    std::memcpy(words, d.w, sizeof(d.w));
}

// What the shared free-descriptor count says for this data path.
constexpr HWA_TUNDRO_TX_COUNT_TEXTS kCountTexts = {
    .Entry = "In _HwaTundroT101Rev0TransmitDescriptorCountOnQueue function\n",
    .ByHeadAndTail = NULL,
    .ByHeadWriteback = NULL,
    .ByWriteback = NULL,
    .TailBelowHead = NULL,
    .TailNotBelowHead = NULL,
    .NotClean = "Desc index %d not clean,\n TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
    .Result = NULL,
};

// Writes the words as given, so the caller must have inverted them already. The local copy
// supplies a writable array, which the const reference cannot.
void Store(void* ring, u32 index, const Descriptor& d) {
    Descriptor copy = d;
    (void)_HwaStoreDescriptor(_HwaTundroDescriptorAt(ring, index), copy.w, 0, FALSE);
}

// The bit number must be 0 to 31, since shifting a 32-bit value by 32 or more is undefined.
bool Bit(u32 value, u32 bit) {
    return ((value >> bit) & 1u) != 0;
}

// Ring successor with wrap: in a ring of 128, index 126 gives 127 and 127 gives 0. A count of zero
// also gives 0, where a remainder would divide by zero.
u32 Next(u32 index, u32 count) {
    return index + 1 >= count ? 0 : index + 1;
}

// Shows the words in the form they have at the time of the call. The high dword is printed first,
// so each pair reads as one 64-bit number.
void PrintTransmitDescriptor(u32 queue, const Descriptor& d) {
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Transmit Descriptor (Queue = %X):\n", queue);
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "  Lower: %08X'%08X\n", d.w[1], d.w[0]);
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "  Upper: %08X'%08X\n", d.w[3], d.w[2]);
}

void PrintReceiveDescriptor(u32 queue, const Descriptor& d) {
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Receive Descriptor (Queue %X):\n", queue);
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "  Lower (Buffer Address): %08X'%08X\n", d.w[1], d.w[0]);
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "  Upper: %08X'%08X\n", d.w[3], d.w[2]);
}

} // namespace

// ---- receive ----------------------------------------------------------------------------------------------------

void _HwaTundroT101Rev0ProgramReceiveRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    // Reached through the SetupReceiveRingRev0 hook, whose lambda first turns the handle into the
    // adapter structure.
    _HwaTundroWriteReceiveRing(adapter, queue, TRUE);
}

void _HwaTundroT101Rev0ReturnReceiveDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32 index) {
    HWA_TUNDRO_RX_QUEUE* record = _HwaTundroRxQueueWithRing(adapter, queue);
    // The index is checked against the ring size before it is used, as it addresses the ring, the
    // descriptor copies and the buffer address array.
    if (record == NULL || index >= record->descriptor_count) {
        return;
    }
    Descriptor d = Fetch(record->descriptor_ring, index);
    // Keeps the raw words before the ring entry is overwritten. They may still be inverted, so a
    // reader of the copy has to allow for both forms.
    if (record->descriptor_copy != NULL) {
        std::memcpy(static_cast<u8*>(record->descriptor_copy) + index * HWA_TUNDRO_DESCRIPTOR_BYTES, d.w,
                    sizeof(d.w));
    }
    // A legacy descriptor keeps its buffer address. Taken as read, an address written back inverted would
    // go back to the hardware in ordinary form and so as a wrong one; it is taken in ordinary form first.
    u64 q[2] = {d.ReadsInverted() ? ~d.Quadword0() : d.Quadword0(), 0};
    // Write-back replaces the address fields of an advanced descriptor, so the address comes from
    // the software's own array. Both quadwords receive the same buffer address.
    if (record->descriptor_type == HWA_TUNDRO_DESCRIPTOR_ADVANCED && record->buffer_physical != NULL) {
        q[0] = record->buffer_physical[index];
        q[1] = record->buffer_physical[index];
    }
    // Both quadwords are in ordinary form up to here and are inverted once. In the legacy case the
    // second one goes from zero to all ones, which reads back as a clear done bit after inversion.
    q[0] = ~q[0];
    q[1] = ~q[1];
    std::memcpy(d.w, q, sizeof(q));
    Store(record->descriptor_ring, index, d);
    // The tail write hands the descriptor to the hardware, so it must follow the store. The tail
    // gets the returned index itself, while next_to_clean moves one past it.
    _HwaWriteMacReg(adapter, record->tail_register, index);
    record->next_to_clean = Next(index, record->descriptor_count);
}

HWA_STATUS _HwaTundroT101Rev0ReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                             u32* length, void* descriptor, u32* status) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_RX_QUEUE* record = _HwaTundroRxQueueWithRing(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // One descriptor is examined per call. next_to_clean moves on only when that descriptor is
    // done and returned, so a call that finds nothing can simply be repeated.
    const u32 i = record->next_to_clean;
    Descriptor d = Fetch(record->descriptor_ring, i);
    // A descriptor still waiting for a packet is inverted too, because it was returned that way.
    // Without this step its all-ones second quadword would look like a finished packet.
    if (d.ReadsInverted()) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                            "Inverting RX descriptor because buffer address starting in FF detected.");
        d.Invert();
    }
    bool done = false;
    u32 packetLength = 0;
    if (record->descriptor_type != HWA_TUNDRO_DESCRIPTOR_ADVANCED) {
        // Legacy layout: with dword 3 at 0x00050009 and dword 2 at 0x0000003C, the low byte 0x09
        // has bits 0 and 3 set, so the packet is done, carries VLAN tag 5 and is 60 bytes long.
        // The status word is filled even when the descriptor is not done.
        const u32 s = d.w[3] & 0xFFu;
        done = Bit(s, 0);
        packetLength = d.w[2] & 0xFFFFu;
        if (status != NULL) {
            *status = _HwaTundroRxErrorStatus(Bit(s, 1), (d.w[3] >> 8) & 0xFFu, TRUE);
            if (Bit(s, 3)) {
                *status |= d.w[3] & 0xFFFF0000u;
                HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Vlan packet is identified.  VLAN Tag = 0x%04X\n",
                                    d.w[3] >> 16);
            }
        }
    } else {
        // The advanced layout swaps the places: the done bit and the error bits are in dword 2,
        // the length in the low half of dword 3.
        done = Bit(d.w[2], 0);
        packetLength = d.w[3] & 0xFFFFu;
        if (status != NULL) {
            *status = _HwaTundroRxErrorStatus(Bit(d.w[2], 1), d.w[2], FALSE);
        }
    }
    HWA_STATUS result = HWA_SUCCESS;
    if (done) {
        // On entry *length is the room in the caller's buffer, afterwards the number of bytes
        // taken. If this test fails, *length stays unchanged, yet the finished packet still leaves
        // the ring below.
        if (buffer != NULL && length != NULL && *length != 0 && packetLength != 0) {
            // With room for 64 bytes and a packet of 1500, 64 are copied; the rest cannot be
            // fetched later because the descriptor goes back to the hardware.
            u32 copied = *length < packetLength ? *length : packetLength;
            // Never more than the receive buffer holds.
            const u32 bufferSize = _HwaTundroQueueBufferSize();
            copied = copied < bufferSize ? copied : bufferSize;
            if (record->buffer != NULL && record->buffer[i] != NULL) {
                (void)HwaKtoUMemcpy(buffer, record->buffer[i], copied);
            }
            *length = copied;
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "%d) Length of packet = %d\n", static_cast<int>(i),
                                static_cast<int>(packetLength));
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "%d) Buffer Address: %08X'%08X\n", static_cast<int>(i), d.w[1],
                                d.w[0]);
        }
        // The caller gets the ordinary form, whatever form the ring held.
        if (descriptor != NULL) {
            std::memcpy(descriptor, d.w, sizeof(d.w));
        }
        // Must come after the packet copy: once the tail moves, the hardware may write a new
        // packet into the same buffer.
        _HwaTundroT101Rev0ReturnReceiveDescriptor(adapter, queue, i);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                            "HwaTundroReceiveDataAndDescriptor: Resource not available.  Queue = %X\n", queue);
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Descriptor V-Address: %08X\n",
                            static_cast<u32>(reinterpret_cast<uintptr_t>(record->descriptor_ring)));
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Descriptor Physical:  %08X\n",
                            static_cast<u32>(record->descriptor_ring_physical));
        result = HWA_RESOURCE_UNAVAILABLE;
    }
    // d is a local copy, so this still shows the received descriptor although its ring entry may
    // have been rewritten.
    PrintReceiveDescriptor(queue, d);
    return result;
}

HWA_STATUS _HwaTundroT101Rev0GetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    // The shared counter looks at descriptors through FetchOrdinary, so it needs no knowledge of
    // the inversion.
    return _HwaTundroCountReceivedDescriptors(handle, queue, count, FetchOrdinary);
}

// ---- transmit -----------------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroT101Rev0TransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    return _HwaTundroCountTransmitDescriptors(handle, queue, count, FetchOrdinary, &kCountTexts);
}

HWA_STATUS _HwaTundroT101Rev0TransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                              u32 length, void* ignored, void* descriptor) {
    (void)ignored;
    HWA_TUNDRO_TX_SLOT slot{};
    // The count function passed in is this data path's own, so free slots are judged on
    // descriptors in ordinary form.
    const HWA_STATUS status = _HwaTundroClaimTransmitSlot(
        handle, queue, data, length, descriptor, _HwaTundroT101Rev0TransmitDescriptorCountOnQueue, &slot);
    if (status != HWA_SUCCESS) {
        return status;
    }
    Descriptor d{};
    std::memcpy(d.w, slot.Words, sizeof(d.w));
    // Dumps the ordinary form before the inversion, and only when the slot carries data. The dump
    // further down shows the inverted words that go to the ring.
    if (slot.WithData) {
        PrintTransmitDescriptor(queue, d);
    }
    d.Invert();
    // The caller's descriptor is left as it was stored.
    std::memcpy(descriptor, d.w, sizeof(d.w));
    PrintTransmitDescriptor(queue, d);
    // Last step, after the words have been inverted: the commit receives them in the form the ring
    // must hold.
    _HwaTundroCommitTransmitSlot(&slot, d.w);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroT101Rev0ConfirmTransmit(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record,
                                             u32 timeout, u32 queue) {
    // The shared wait would misread an inverted descriptor's done bit, hence FetchOrdinary.
    return _HwaTundroConfirmTransmitWith(adapter, record, timeout, queue, FetchOrdinary);
}

HWA_STATUS _HwaTundroT101Rev0TransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                           u32 length, u32 timeout, void* flags) {
    // The packet goes through this adapter's descriptor operation, and the ordinary confirmation hands over
    // to the one above on this adapter.
    return _HwaTundroTransmitDataOnQueueAndConfirm(handle, queue, data, length, timeout, flags);
}

HWA_STATUS _HwaTundroT101Rev0LoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                         u32* count) {
    return _HwaTundroLoadPacketsAs(handle, queue, packets, total, size, count,
                                   "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have "
                                   "assigned buffer will be transmitted\n",
                                   TRUE);
}

HWA_STATUS _HwaTundroT101Rev0TransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                             u32* count) {
    return _HwaTundroTransmitPacketsAs(handle, queue, packets, total, size, count, TRUE);
}

// ---- pool steering ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroT101Rev0EnableRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Read, clear, then set: a bit named in both masks ends up set. With 0xF in the register,
    // clear 0x6 and set 0x2 give 0xB.
    auto modify = [adapter](u32 offset, u32 clear, u32 set) {
        _HwaWriteMacReg(adapter, offset, (_HwaReadMacReg(adapter, offset) & ~clear) | set);
    };
    if (enable) {
        // The MPE and UPE bits are dropped here, and disabling does not bring them back.
        modify(TUNDRO_FCTRL, TUNDRO_FCTRL_MPE | TUNDRO_FCTRL_UPE, 0);
        modify(TUNDRO_VMD_CTL_T101, TUNDRO_VMD_CTL_T101_RSS_OFF, TUNDRO_VMD_CTL_T101_RSS_ON);
        modify(TUNDRO_RXMODE_T101, 0, TUNDRO_RXMODE_T101_RSS);
    } else {
        // Undoes the two hashing settings in the same order as they were made, leaving
        // TUNDRO_FCTRL as it is.
        modify(TUNDRO_VMD_CTL_T101, TUNDRO_VMD_CTL_T101_RSS_ON, 0);
        modify(TUNDRO_RXMODE_T101, TUNDRO_RXMODE_T101_RSS, 0);
    }
    return HWA_SUCCESS;
}

void _HwaTundroInstallRev0Operations(HWA_TUNDRO_PATH_OPERATIONS* ops) {
    // A null table is ignored. Just two entries are written, so the others keep what the caller
    // put there.
    if (ops != NULL) {
        ops->SetupReceiveRingRev0 = [](HWA_ADAPTER_HANDLE handle, u32 queue) {
            _HwaTundroT101Rev0ProgramReceiveRing(_HwaHandleToAdapterStructure(handle), queue);
        };
        ops->ConfirmTransmitRev0 = _HwaTundroT101Rev0ConfirmTransmit;
    }
}
