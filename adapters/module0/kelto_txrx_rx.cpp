// Packet reception of the gigabit adapter: ready descriptors counted, one packet copied out of its
// receive buffer, its status and error bits reported as flags (with VLAN, security and receive-side
// scaling details where the MAC gives them), and the descriptor re-armed for the hardware.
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

// Polls receive rings and hands packets to callers by copying. A receive fetches the descriptor at
// the queue's NextToClean into a local copy, decodes length and flags from it, tests the done bit,
// copies the data out, then re-arms the entry and moves NextToClean on. The counting,
// buffer-address and release calls work from that same position, so a caller can either have a
// packet copied or read it in place and release it. State is kept per queue in the
// HWA_KELTO_RX_CONTROL record, apart from the last RSS hash, which is kept on the adapter.
constexpr HWA_DEBUG_MASK kRxMask = HWA_DEBUG_PACKET_DUMP;

// Legacy write-back, word 3.
constexpr u32 kLegacyDone = 0x01u;
constexpr u32 kLegacyEop = 0x02u;
constexpr u32 kLegacyVlan = 0x08u;
constexpr u32 kVlanTagMask = 0xFFFF0000u;
// Extended/advanced write-back, word 2 and word 0.
constexpr u32 kWbDone = 0x00000001u;
constexpr u32 kWbEop = 0x00000002u;
constexpr u32 kWbSecurity = 0x00020000u;      // word 2 bit 17
constexpr u32 kWbIpSecPacket = 0x00003000u;   // word 0 bits 12 and 13
constexpr u32 kWbLansealPacket = 0x01000000u; // word 0 bit 24
constexpr u32 kWbClassValid = 0x00008000u;    // word 0 bit 15
constexpr u32 kWbRssTypeMask = 0x0000000Fu;
constexpr u32 kLengthMask = 0x0000FFFFu;
// Flags.
constexpr u32 kFlagEop = 0x1u;
// A two-bit code picks one bit of four, so LANSEAL fills flags bits 12 to 15 and IPsec bits 16 to
// 19. The class value follows in bits 20 to 22 and the RSS type in bits 23 to 26. A legacy VLAN
// tag takes bits 16 to 31 instead, which works because the legacy path sets none of these fields.
constexpr u32 kFlagLansealBase = 0x1000u;
constexpr u32 kFlagIpSecBase = 0x10000u;
constexpr u32 kFlagClassShift = 20;
constexpr u32 kFlagRssShift = 23;
// Error bits in flags order (flags bits 1 to 7).
constexpr u32 kLegacyErrorBits[] = {0, 1, 2, 4, 5, 6, 7};
constexpr u32 kExtendedErrorBits[] = {24, 25, 26, 28, 29, 30, 31};

struct RxDescriptor {
    u32 w[4];
};

// The receive record of a queue that has a ring and a position inside it, or NULL.
HWA_KELTO_RX_CONTROL* RxRecord(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    // The order matters: the array and the queue number are checked before the record is indexed.
    // Callers rely on NextToClean being inside the ring and do not test it again.
    if (iface == NULL || iface->RxQueues == NULL || queue >= iface->RxQueueCount ||
        iface->RxQueues[queue].Ring == NULL || iface->RxQueues[queue].DescriptorCount == 0 ||
        iface->RxQueues[queue].NextToClean >= iface->RxQueues[queue].DescriptorCount) {
        return NULL;
    }
    return &iface->RxQueues[queue];
}

// The index is not checked here; callers pass one below DescriptorCount.
void* RxEntry(const HWA_KELTO_RX_CONTROL* record, u32 index) {
    return static_cast<u8*>(record->Ring) + index * HWA_KELTO_DESCRIPTOR_BYTES;
}

RxDescriptor RxFetch(const HWA_KELTO_RX_CONTROL* record, u32 index) {
    RxDescriptor d{};
    (void)_HwaFetchDescriptor(RxEntry(record, index), &d, 0, FALSE);
    return d;
}

// The position in the table, not the source bit number, decides the flag. Legacy error 0x04 is
// entry 2 and becomes flags bit 3 (0x08), while 0x10 is entry 3 and stays 0x10. Source bit 3, or
// 27 in the extended layout, is in neither table and is dropped.
u32 MapErrors(u32 source, const u32 (&bits)[7]) {
    u32 flags = 0;
    for (u32 k = 0; k < 7; k++) {
        if ((source >> bits[k]) & 1u) {
            flags |= 1u << (k + 1);
        }
    }
    return flags;
}

// The done bit moves with the descriptor layout: word 3 for type 0, word 2 for the others.
bool IsDone(const HWA_KELTO_RX_CONTROL* record, const RxDescriptor& d) {
    return record->DescriptorType == 0 ? (d.w[3] & kLegacyDone) != 0 : (d.w[2] & kWbDone) != 0;
}

// A queue of 0xFFFFFFFF selects the interface's current receive queue. The result is not
// range-checked here; RxRecord does that.
u32 QueueOrCurrent(HWA_KELTO_ADAPTER_INTERFACE* iface, u32 queue) {
    return static_cast<s32>(queue) == -1 ? _HwaKeltoLoadQueue(&iface->CurrentRxQueue) : queue;
}

} // namespace

// ---- status decoders
// -----------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoDecodeIpSecStatus(HWA_ADAPTER_STRUCTURE* adapter, const u32* descriptor, u32* flags) {
    // On refusal flags stay untouched, and the receive path takes the refusal as its cue to try
    // LANSEAL. Code 0 still sets a bit (0x10000), so a protected packet is visible whatever its
    // code; code 2 gives 0x40000.
    if (_HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G125 || (descriptor[2] & kWbSecurity) == 0 ||
        (descriptor[0] & kWbIpSecPacket) == 0) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    *flags |= kFlagIpSecBase << ((descriptor[2] >> 27) & 3u);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoDecodeLansealStatus(HWA_ADAPTER_STRUCTURE* adapter, const u32* descriptor, u32* flags) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    u32 code = 0;
    // The g125 uses the same security bit and code field for IPsec and LANSEAL, so this branch
    // would also accept an IPsec packet. The caller therefore tries the IPsec decoder first.
    if (mac == HWA_KELTO_MAC_G125 && (descriptor[2] & kWbSecurity) != 0) {
        code = (descriptor[2] >> 27) & 3u;
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_LANSEAL_DESCRIPTORS) &&
               (descriptor[0] & kWbLansealPacket) != 0) {
        code = (descriptor[2] >> 29) & 3u;
    } else {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    *flags |= kFlagLansealBase << code;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoDecodeRssStatus(HWA_ADAPTER_STRUCTURE* adapter, const u32* descriptor, u32* flags) {
    // Type 0 means no hash was reported, and LastRssHash then keeps the value of an earlier
    // packet. Type 5 gives flags 0x02800000.
    const u32 type = descriptor[0] & kWbRssTypeMask;
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G126_CLASS) || type == 0) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    *flags |= type << kFlagRssShift;
    adapter->LastRssHash = descriptor[1];
    return HWA_SUCCESS;
}

// ---- re-arm
// ----------------------------------------------------------------------------------------------------

void _HwaKeltoReturnReceiveDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32 index) {
    HWA_KELTO_RX_CONTROL* record = RxRecord(adapter, queue);
    if (record == NULL || index >= record->DescriptorCount) {
        return;
    }
    // Fetched before anything is overwritten: DescriptorCopy keeps the write-back as it was, and a
    // type 0 descriptor goes back with words 0 and 1 unchanged.
    RxDescriptor d = RxFetch(record, index);
    if (record->DescriptorCopy != NULL) {
        std::memcpy(static_cast<u8*>(record->DescriptorCopy) + index * HWA_KELTO_DESCRIPTOR_BYTES, d.w,
                    sizeof(d.w));
    }
    // The address comes from the record because the write-back can replace words 0 and 1, for
    // example with the RSS type and hash.
    const u64 buffer = record->BufferPhysical != NULL ? record->BufferPhysical[index] : 0;
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS) || record->DescriptorType == 0) {
        // Zeroing both words clears the done bit in either layout, so the entry is not taken for a
        // new packet.
        d.w[2] = d.w[3] = 0;
        if (record->DescriptorType == 1) {
            d.w[0] = static_cast<u32>(buffer);
            d.w[1] = static_cast<u32>(buffer >> 32);
        }
    } else {
        // Word 2 now holds the low address half, and its bit 0 is also the done bit. The buffer
        // address must be even, or the entry would look done as soon as it is re-armed.
        d.w[0] = d.w[2] = static_cast<u32>(buffer);
        d.w[1] = d.w[3] = static_cast<u32>(buffer >> 32);
        HwaMaskedDebugPrint(kRxMask, "Setting desc %d buffer address to 0x%08x'%08x\n", index, d.w[1],
                            d.w[0]);
    }
    (void)_HwaStoreDescriptor(RxEntry(record, index), &d, 0, FALSE);
    (void)HwaWriteMacRegister32(adapter, record->TailRegister, index);
    // The position follows the index passed in, not its old value, so returning any entry other
    // than the current one moves the queue there. In a ring of 8, index 7 wraps to 0.
    record->NextToClean = index + 1 < record->DescriptorCount ? index + 1 : 0;
}

// ---- receiving
// -------------------------------------------------------------------------------------------------

HWA_STATUS HwaKeltoReceiveDataAndDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                            void* descriptor, u32* flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_KELTO_RX_CONTROL* record = RxRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // Kept in a local because the re-arm at the end advances NextToClean.
    const u32 i = record->NextToClean;
    const RxDescriptor d = RxFetch(record, i);
    u32 packetLength = 0;
    u32 status = 0;
    u32 errors = 0;
    // Example: word 3 = 0x0064010B has status 0x0B (done, end of packet, VLAN) and error byte
    // 0x01, giving flags 0x00640003.
    if (record->DescriptorType == 0) {
        status = d.w[3] & 0xFFu;
        errors = (d.w[3] >> 8) & 0xFFu;
        packetLength = d.w[2] & kLengthMask;
        if (flags != NULL) {
            if ((status & kLegacyEop) != 0) {
                *flags = kFlagEop;
                HwaMaskedDebugPrint(kRxMask, "Legacy Descriptor Rx Error byte = 0x%08x\n", errors);
                *flags |= MapErrors(errors, kLegacyErrorBits);
            }
            if ((status & kLegacyVlan) != 0) {
                *flags |= d.w[3] & kVlanTagMask;
                HwaMaskedDebugPrint(kRxMask, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", d.w[3] >> 16);
            }
        }
    } else {
        // Status and error bits share this word, so the separate status and errors variables stay
        // 0 and the dump below prints them as 0.
        const u32 s = d.w[2];
        packetLength = d.w[3] & kLengthMask;
        if (flags != NULL) {
            if ((s & kWbEop) != 0) {
                *flags = kFlagEop | MapErrors(s, kExtendedErrorBits);
            } else if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
                *flags = 0;
            }
            if ((*flags & kFlagEop) != 0 && _HwaKeltoDecodeIpSecStatus(adapter, d.w, flags) != HWA_SUCCESS) {
                (void)_HwaKeltoDecodeLansealStatus(adapter, d.w, flags);
            }
            // Word 0 = 0x8050 has the valid bit and class 5, which adds 0x500000.
            if (mac == HWA_KELTO_MAC_G125 && (d.w[0] & kWbClassValid) != 0) {
                *flags |= ((d.w[0] >> 4) & 7u) << kFlagClassShift;
            }
            if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
                (void)_HwaKeltoDecodeRssStatus(adapter, d.w, flags);
            }
        }
    }

    // Returns before the copy and the re-arm, so NextToClean stays put and the next call polls the
    // same entry. Flags are meaningful only on success.
    if (!IsDone(record, d)) {
        HwaMaskedDebugPrint(kRxMask, "HwaKeltoReceiveDataAndDescriptor: Resource not available\n");
        HwaMaskedDebugPrint(kRxMask, "Descriptor:\n");
        HwaMaskedDebugPrint(kRxMask, "  Buffer Address: %08X'%08X\n", d.w[1], d.w[0]);
        HwaMaskedDebugPrint(kRxMask, "  Length: 0x%X\n", packetLength);
        HwaMaskedDebugPrint(kRxMask, "  Status: 0x%X\n", status);
        HwaMaskedDebugPrint(kRxMask, "  Errors: 0x%X\n", errors);
        HwaMaskedDebugPrint(kRxMask, "Descriptor V-Address: %08X\n",
                            static_cast<u32>(reinterpret_cast<std::uintptr_t>(record->Ring)));
        HwaMaskedDebugPrint(kRxMask, "Descriptor Physical:  %08X\n", static_cast<u32>(record->RingPhysical));
        return HWA_RESOURCE_UNAVAILABLE;
    }

    // Without a buffer or a length the copy is skipped, but the descriptor is still consumed and
    // the packet is gone.
    if (buffer != NULL && length != NULL && *length != 0) {
        // The copy never goes past the receive buffer, whatever length the descriptor claims.
        const u32 held = _HwaKeltoQueueBufferSize();
        // With room for 64 bytes and a packet of 1500, 64 are copied and reported; the rest cannot
        // be fetched by a second call.
        u32 copy = *length < packetLength ? *length : packetLength;
        copy = copy < held ? copy : held;
        *length = copy;
        if (record->Buffer != NULL && record->Buffer[i] != NULL) {
            (void)HwaKtoUMemcpy(buffer, record->Buffer[i], copy);
        }
        const u64 physical = record->BufferPhysical != NULL ? record->BufferPhysical[i] : 0;
        HwaMaskedDebugPrint(kRxMask, "%d) Length of packet = %d\n", i, packetLength);
        HwaMaskedDebugPrint(kRxMask, "%d) Buffer Address: %08X'%08X\n", i, d.w[1], d.w[0]);
        HwaMaskedDebugPrint(kRxMask, "%d) RX Ctrls Buffer Address: %08X'%08X\n", i,
                            static_cast<u32>(physical >> 32), static_cast<u32>(physical));
    }
    // The caller's memory must hold all four words, 16 bytes.
    if (descriptor != NULL) {
        std::memcpy(descriptor, d.w, sizeof(d.w));
    }
    // Comes last, since the hardware may refill the buffer once the entry is re-armed.
    _HwaKeltoReturnReceiveDescriptor(adapter, queue, i);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                       u32* flags) {
    return HwaKeltoReceiveDataAndDescriptor(handle, queue, buffer, length, NULL, flags);
}

HWA_STATUS _HwaKeltoGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_KELTO_RX_CONTROL* record = RxRecord(adapter, queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u32 ready = 0;
    if (adapter->RxResourceMethod == HWA_KELTO_RESOURCE_HEAD_TAIL) {
        u32 head = 0;
        u32 tail = 0;
        // A register that cannot be read is no full ring: the count fails with 0.
        HWA_STATUS read = HwaReadMacRegister32(adapter, record->HeadRegister, &head);
        if (read == HWA_SUCCESS) {
            read = HwaReadMacRegister32(adapter, record->TailRegister, &tail);
        }
        if (read != HWA_SUCCESS) {
            record->ReadyCount = 0;
            if (count != NULL) {
                *count = 0;
            }
            return read;
        }
        // Registers outside the ring (all ones from a device that has gone) would give a count of
        // billions for a caller that receives that many times.
        if (head >= record->DescriptorCount || tail >= record->DescriptorCount) {
            HwaMaskedDebugPrint(kRxMask,
                                "Invalid head or tail register value: Head = 0x%x, Tail = 0x%x, Descriptors 0x%x\n",
                                head, tail, record->DescriptorCount);
            record->ReadyCount = 0;
            if (count != NULL) {
                *count = 0;
            }
            return HWA_HARDWARE_FAILURE;
        }
        // With 8 descriptors, head 5 and tail 2 give 3, and head 1 and tail 6 give 8 - 5 = 3.
        // Equal registers count as the whole ring.
        ready = head > tail ? head - tail : record->DescriptorCount - (tail - head);
    } else {
        u32 index = record->NextToClean;
        // Stops at the first entry not done; the bound on ready ends the walk when every entry is
        // done. NextToClean itself is not moved.
        while (ready < record->DescriptorCount && IsDone(record, RxFetch(record, index))) {
            ready++;
            index = index + 1 < record->DescriptorCount ? index + 1 : 0;
        }
    }
    record->ReadyCount = ready;
    // Tested only after ReadyCount is stored, so a call with NULL still refreshes the record.
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = ready;
    return HWA_SUCCESS;
}

u64 _HwaKeltoGetReceiveBufferAddress(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return 0;
    }
    HWA_KELTO_RX_CONTROL* record = RxRecord(adapter, QueueOrCurrent(iface, queue));
    // BufferCount is checked separately, as RxRecord only compares the position with
    // DescriptorCount.
    if (record == NULL || record->Buffer == NULL || record->NextToClean >= record->BufferCount) {
        return 0;
    }
    // This is the pointer the CPU reads through, not the physical address given to the hardware.
    // Read the packet before releasing the entry, which moves the position on.
    return static_cast<u64>(reinterpret_cast<std::uintptr_t>(record->Buffer[record->NextToClean]));
}

HWA_STATUS _HwaKeltoReleaseReceiveBuffer(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Resolved once, so the record looked up and the descriptor returned belong to the same queue
    // even if the current queue changes meanwhile.
    queue = QueueOrCurrent(iface, queue);
    HWA_KELTO_RX_CONTROL* record = RxRecord(adapter, queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The done bit is not tested, so the entry is re-armed whether or not it holds a packet.
    _HwaKeltoReturnReceiveDescriptor(adapter, queue, record->NextToClean);
    return HWA_SUCCESS;
}
