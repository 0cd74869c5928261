// The 10-gigabit data path's receive half.
#include "tundro_rx.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tundro_queues.h"
#include "tundro_resources.h"
#include "tundro_tx.h"

namespace {

// Takes completed packets off a receive ring and turns the device's written-back descriptor into
// the library's status word. A receive call finds the queue's record, copies the descriptor at
// next_to_clean, decodes it in the legacy or the advanced layout, copies the packet out and only
// then gives the descriptor back, which on a physical adapter also moves next_to_clean on. The
// IPsec, LANSEAL and hash decoders OR their bits into a word that the error decoding has set
// first. Counting starts from the same next_to_clean or compares the head and tail registers, and
// gives nothing back.
struct Descriptor {
    u32 w[4];
};

// All decoding of a packet works on this one copy, not on repeated reads of a ring the device
// writes to.
Descriptor Fetch(const HWA_TUNDRO_RX_QUEUE* record, u32 index) {
    Descriptor d{};
    _HwaTundroFetchDescriptor(record->descriptor_ring, index, d.w);
    return d;
}

// `bit` has to be below 32; a wider shift is undefined.
bool Bit(u32 value, u32 bit) {
    return ((value >> bit) & 1u) != 0;
}

// NULL when the queue has no usable record; the callers here test for that before they touch the
// ring.
HWA_TUNDRO_RX_QUEUE* QueueRecord(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    return _HwaTundroRxQueueWithRing(adapter, queue);
}

// The t102 to the t106_a: the descriptor fields beyond the first generation's.
bool HasExtendedStatus(const HWA_ADAPTER_STRUCTURE* adapter) {
    // A virtual function is ruled out whatever its class, so the decoders that ask here leave
    // *status alone for it.
    return _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T102_CLASS) &&
           !_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_VIRTUAL_FUNCTION);
}

// One source bit of an error byte or status word, and the status-word bit it sets.
struct ErrorRow {
    u32 legacyBit;   // bit of the legacy error byte E
    u32 advancedBit; // bit of the advanced status/error word SE
    u32 status;
};
// The advanced bit is the legacy bit plus 24 in each row: the error byte sits in bits 31:24 of the
// advanced word. Source bit 2 (advanced 26) has no row and is not reported.
constexpr ErrorRow kErrorRows[] = {
    {0, 24, HWA_TUNDRO_RX_STATUS_CRC_ERROR},
    {1, 25, 0x100u},
    {3, 27, 0x200u},
    {4, 28, 0x400u},
    {5, 29, 0x800u},
    {6, 30, 0x20u},
    {7, 31, 0x40u},
};

// The status word of an end-of-packet source bit and its error bits; 0 without end of packet.
u32 DecodeErrors(bool endOfPacket, u32 errors, bool legacy) {
    // Error bits are ignored on a descriptor that does not end a packet, so a middle part of a
    // packet reports 0 even with error bits set.
    if (!endOfPacket) {
        return 0;
    }
    u32 status = HWA_TUNDRO_RX_STATUS_EOP;
    for (const ErrorRow& row : kErrorRows) {
        // A legacy error byte of 0x09 has bits 0 and 3, which gives 0x1 | 0x2 | 0x200 = 0x203 with
        // end of packet.
        if (Bit(errors, legacy ? row.legacyBit : row.advancedBit)) {
            status |= row.status;
        }
    }
    return status;
}

// `statusMask` governs only the last line; the raw dwords print under the fixed mask.
void PrintDescriptor(const Descriptor& d, u32 statusMask) {
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP, "RxDescriptor: \n");
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP, "LowPart: %08X, %08X\n", d.w[1], d.w[0]);
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP, "HighPart: %08X, %08X\n", d.w[3], d.w[2]);
    HwaMaskedDebugPrint(statusMask, "StatusError = %08X\n", d.w[2]);
}

} // namespace

// ---- the status decoders -----------------------------------------------------------------------------------

HWA_STATUS _HwaTundroGetRxIpSecStatus(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, const u32* descriptor, u32* status) {
    (void)queue;
    const u32 se = descriptor[2];
    // Bit 17 is shared with the LANSEAL decoder. Bit 12 or 13 of dword 0 makes it IPsec; without
    // either, the receive call tries LANSEAL next. Bit 27 wins over bit 28 when both are set.
    if (!HasExtendedStatus(adapter) || !Bit(se, 17) || !(Bit(descriptor[0], 12) || Bit(descriptor[0], 13))) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    *status |= Bit(se, 27)   ? HWA_TUNDRO_RX_STATUS_IPSEC_FAIL
               : Bit(se, 28) ? HWA_TUNDRO_RX_STATUS_IPSEC_OTHER
                             : HWA_TUNDRO_RX_STATUS_IPSEC_OK;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetRxLansealStatus(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, const u32* descriptor,
                                        u32* status) {
    (void)queue;
    const u32 se = descriptor[2];
    // Does not look at the IPsec bits of dword 0, so it must run only after the IPsec decoder has
    // declined, or an IPsec packet would be reported as LANSEAL too.
    if (!HasExtendedStatus(adapter) || !Bit(se, 17)) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    Descriptor d{};
    std::memcpy(d.w, descriptor, sizeof(d.w));
    PrintDescriptor(d, HWA_DEBUG_DIAGNOSTICS);
    *status |= Bit(se, 27)   ? HWA_TUNDRO_RX_STATUS_LANSEAL_FAIL
               : Bit(se, 28) ? HWA_TUNDRO_RX_STATUS_LANSEAL_OTHER
                             : HWA_TUNDRO_RX_STATUS_LANSEAL_OK;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetRxHashInfo(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, const u32* descriptor, u32* status) {
    (void)queue;
    // Type 0 means the descriptor carries no hash. Another type lands in status bits 26:23, so
    // type 5 adds 0x2800000.
    const u32 type = descriptor[0] & 0xFu;
    if (!HasExtendedStatus(adapter) || type == 0) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    *status |= type << HWA_TUNDRO_RX_STATUS_HASH_TYPE_SHIFT;
    // One field for the whole adapter, not one per queue: a later hashed packet on another queue
    // replaces it.
    adapter->LastRssHash = descriptor[1];
    return HWA_SUCCESS;
}

// ---- receiving ---------------------------------------------------------------------------------------------

void _HwaTundroReturnReceiveDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32 index) {
    HWA_TUNDRO_RX_QUEUE* record = QueueRecord(adapter, queue);
    // The index addresses the ring, the descriptor copy and the buffer addresses alike, so it is
    // checked once before all three.
    if (record == NULL || index >= record->descriptor_count) {
        return;
    }
    // The slot is read before it is refilled, because storing the fresh descriptor destroys the
    // status the device wrote.
    u64 d[2] = {};
    (void)_HwaFetchDescriptor(_HwaTundroDescriptorAt(record->descriptor_ring, index), d, 0, FALSE);
    if (record->descriptor_copy != NULL) {
        std::memcpy(static_cast<u8*>(record->descriptor_copy) + index * HWA_TUNDRO_DESCRIPTOR_BYTES, d, sizeof(d));
    }
    // Clears the written-back status. In the legacy layout the done bit lies in this quadword, and
    // left set it would make the slot look completed again.
    d[1] = 0;
    // The buffer address handed back is always the one the descriptor owns, never what the device left in
    // the slot: a legacy write-back leaves quadword 0 alone, but a device that wrote it would otherwise
    // steer the next packet's DMA wherever that value points.
    if (record->buffer_physical != NULL) {
        d[0] = record->buffer_physical[index];
        // The advanced layout takes an address in the second quadword too. Its lowest bit lands
        // where the done bit is read (dword 2, bit 0), so the slot reads as not completed only
        // with an even buffer address.
        if (record->descriptor_type == HWA_TUNDRO_DESCRIPTOR_ADVANCED) {
            d[1] = record->buffer_physical[index];
        }
    }
    (void)_HwaStoreDescriptor(_HwaTundroDescriptorAt(record->descriptor_ring, index), d, 0, FALSE);
    // Must follow the store: once the tail names the slot, the device may use it, and it would
    // find the old contents.
    _HwaWriteMacReg(adapter, record->tail_register, index);
    // Set from `index`, not from its former value, so descriptors have to be returned in ring
    // order. In a ring of 128, index 127 leads to 0.
    record->next_to_clean = index + 1 >= record->descriptor_count ? 0 : index + 1;
}

HWA_STATUS _HwaTundroReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                                     void* descriptor, u32* status) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "In HwaReceiveDataAndDescriptorOnQueue function (RX Queue = %X)\n",
                        queue);
    HWA_TUNDRO_RX_QUEUE* record = QueueRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // The same index selects the descriptor and its receive buffer.
    const u32 i = record->next_to_clean;
    const Descriptor d = Fetch(record, i);
    bool done = false;
    u32 packetLength = 0;
    // Legacy layout: length in the low half of dword 2; in dword 3 the status byte, the error byte
    // and, in the high half, the VLAN tag.
    if (record->descriptor_type != HWA_TUNDRO_DESCRIPTOR_ADVANCED) {
        const u32 s = d.w[3] & 0xFFu;
        const u32 e = (d.w[3] >> 8) & 0xFFu;
        done = Bit(s, 0);
        packetLength = d.w[2] & 0xFFFFu;
        if (status != NULL) {
            *status = DecodeErrors(Bit(s, 1), e, true);
            // The tag already sits in bits 31:16, where the status word wants it, so it needs no
            // shift. Dword 3 = 0x0064000B means done, end of packet and tag 0x64, and gives
            // 0x00640001.
            if (Bit(s, 3)) {
                *status |= d.w[3] & 0xFFFF0000u;
                HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Vlan packet is identified.  VLAN Tag = 0x%04X\n",
                                    d.w[3] >> 16);
            }
        }
    } else {
        // Advanced layout: status and errors share dword 2, and the length is the low half of
        // dword 3.
        const u32 se = d.w[2];
        done = Bit(se, 0);
        packetLength = d.w[3] & 0xFFFFu;
        if (status != NULL) {
            *status = DecodeErrors(Bit(se, 1), se, false);
            if ((*status & HWA_TUNDRO_RX_STATUS_EOP) != 0) {
                // The order decides the result: LANSEAL is tried only when IPsec does not apply.
                // Done, end of packet, bit 17 and bit 27 give 0x20201 as IPsec and 0x2201 as
                // LANSEAL, since bit 27 also counts as the plain error 0x200.
                if (_HwaTundroGetRxIpSecStatus(adapter, queue, d.w, status) != HWA_SUCCESS) {
                    (void)_HwaTundroGetRxLansealStatus(adapter, queue, d.w, status);
                }
            }
            (void)_HwaTundroGetRxHashInfo(adapter, queue, d.w, status);
            if ((adapter->OffloadMode & HWA_TUNDRO_OFFLOAD_RX_DUMP) != 0 && !Bit(se, 2)) {
                PrintDescriptor(d, HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP);
            }
            // Bits 6:4 of dword 0 go to status bits 22:20, and count only with bit 15 set. Dword 0
            // = 0x8035 adds packet type 3 and hash type 5, together 0x2B00000.
            if (HasExtendedStatus(adapter) && Bit(d.w[0], 15)) {
                *status |= ((d.w[0] >> 4) & 0x7u) << HWA_TUNDRO_RX_STATUS_PACKET_TYPE_SHIFT;
            }
        }
    }
    // Nothing is consumed: next_to_clean stays, and the buffer, *length and descriptor are
    // untouched, so the caller can poll again. *status may already be written and means something
    // only when the call succeeds.
    if (!done) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                            "HwaTundroReceiveDataAndDescriptor: Resource not available.  Queue = %X\n", queue);
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Descriptor Physical:  %08X'%08X\n",
                            static_cast<u32>(record->descriptor_ring_physical >> 32),
                            static_cast<u32>(record->descriptor_ring_physical));
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // *length is the caller's room on entry and the copied size on return. It keeps its value when
    // it is 0 or the packet is empty.
    if (buffer != NULL && length != NULL && *length != 0 && packetLength != 0) {
        // The length comes from the descriptor and can be up to 0xFFFF, so the smallest of four
        // limits is taken. What does not fit is lost, because the descriptor is given back all the
        // same.
        u32 copied = *length < packetLength ? *length : packetLength;
        copied = copied < adapter->MaxPacketSize ? copied : adapter->MaxPacketSize;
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
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "%d) Raw Fields: %08X'%08X\n", static_cast<int>(i), d.w[3], d.w[2]);
    }
    // Hands out the copy taken before the slot is refilled; the caller needs room for 16 bytes.
    if (descriptor != NULL) {
        std::memcpy(descriptor, d.w, sizeof(d.w));
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The return comes after the copying, because the device may overwrite the buffer once it has
    // the descriptor again. Software statistics are kept for virtual adapters only, and count the
    // packet's full length even when the copy was cut short.
    if (adapter->IsVirtual) {
        if (iface->path_ops.VirtReturnRxDescriptor != NULL) {
            iface->path_ops.VirtReturnRxDescriptor(adapter, queue, i);
        }
        iface->statistics[HWA_TUNDRO_STAT_GOOD_RX_BYTES] += packetLength;
        iface->statistics[HWA_TUNDRO_STAT_TOTAL_RX_BYTES] = iface->statistics[HWA_TUNDRO_STAT_GOOD_RX_BYTES];
        iface->statistics[HWA_TUNDRO_STAT_GOOD_RX_PACKETS] += 1;
    } else {
        _HwaTundroReturnReceiveDescriptor(adapter, queue, i);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                        u32* status) {
    // Goes through the library's general call; the NULL means that no descriptor is copied out.
    return HwaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, NULL, status);
}

HWA_STATUS _HwaTundroGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    return _HwaTundroCountReceivedDescriptors(handle, queue, count, _HwaTundroFetchDescriptor);
}

HWA_STATUS _HwaTundroCountReceivedDescriptors(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count,
                                              HWA_TUNDRO_DESCRIPTOR_FETCH fetch) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TUNDRO_RX_QUEUE* record = QueueRecord(adapter, queue);
    if (record == NULL) {
        *count = 0;
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 n = record->descriptor_count;
    u32 ready = 0;
    // The register method never looks at the descriptors; the other reads done bits in memory.
    if (adapter->RxResourceMethod == HWA_TUNDRO_RESOURCE_HEAD_TAIL) {
        const u32 head = _HwaReadMacReg(adapter, record->head_register);
        const u32 tail = _HwaReadMacReg(adapter, record->tail_register);
        // Both are the hardware's: a position beyond the ring (an all-ones read of a device that is gone
        // among them) would make the difference a count of descriptors the ring does not have.
        if (head >= n || tail >= n) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                                "Invalid value read from head/tail: Head = 0x%X, Tail = 0x%X, Descriptor count = 0x%X\n",
                                head, tail, n);
            record->ready_count = 0;
            *count = 0;
            return HWA_HARDWARE_FAILURE;
        }
        ready = tail < head ? head - tail : n + head - tail;
    } else {
        // Walks from the next descriptor to receive and stops at the first one not done. The bound
        // of n ends the walk on a completely filled ring. With n = 128, next_to_clean = 126 and
        // 126, 127 and 0 done, the count is 3.
        u32 index = record->next_to_clean;
        const bool advanced = record->descriptor_type == HWA_TUNDRO_DESCRIPTOR_ADVANCED;
        while (ready < n) {
            Descriptor d{};
            fetch(record->descriptor_ring, index, d.w);
            // The done bit is bit 0 in both layouts, but of dword 2 in the advanced and dword 3 in
            // the legacy one.
            if (!Bit(advanced ? d.w[2] : d.w[3], 0)) {
                break;
            }
            ready++;
            index = index + 1 >= n ? 0 : index + 1;
        }
    }
    record->ready_count = ready;
    *count = ready;
    return HWA_SUCCESS;
}

u32 _HwaTundroRxErrorStatus(BOOLEAN endOfPacket, u32 errors, BOOLEAN legacy) {
    // Comparing with FALSE lets any non-zero BOOLEAN count as true.
    return DecodeErrors(endOfPacket != FALSE, errors, legacy != FALSE);
}
