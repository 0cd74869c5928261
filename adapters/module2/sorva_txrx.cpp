// The first 10-gigabit family's transmit and receive: one descriptor ring per direction in DMA memory,
// one DMA buffer per descriptor, the ring registers and the transmit/receive control set-up.
#include <cstdint>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/plenk_regs.h"
#include "sorva_i.h"

namespace {

// Moves frames between callers and the device through two descriptor rings in the adapter's family
// record, one per direction. Allocation gives a ring its descriptor memory and one buffer per
// slot; the set-up functions then program addresses and indices, so they come after it. A transmit
// copies the frame into a slot's buffer, stores the descriptor and moves the tail register. A
// receive polls the done bit, copies the frame out and hands the slot back. Nothing here takes a
// lock, so calls that share a ring rely on the caller to keep them apart.
constexpr HWA_DEBUG_MASK kMemoryMask = HWA_DEBUG_MEMORY;
constexpr u32 kDescriptorLengthCode = 0; // 16-byte descriptors
// Eight 16-byte descriptors make 128 bytes, so the value written to a ring length register is a
// multiple of 128.
constexpr u32 kRingMultiple = 8;
constexpr u32 kConfirmPollUs = 1;
// A full ring keeps this many descriptors back: a transmit needs more than that free.
constexpr u32 kReservedDescriptors = 2;

HWA_SORVA_RING* TxRing(HWA_ADAPTER_STRUCTURE* adapter) {
    return &_HwaSorvaGetInterface(adapter)->tx_ring;
}

HWA_SORVA_RING* RxRing(HWA_ADAPTER_STRUCTURE* adapter) {
    return &_HwaSorvaGetInterface(adapter)->rx_ring;
}

// The index is widened before the multiplication so the byte offset is computed in 64 bits; slot 3
// starts at byte 48. The index is not checked here, so callers keep it below count.
void* Slot(const HWA_SORVA_RING* ring, u32 index) {
    return static_cast<u8*>(ring->ring) + (u64)index * HWA_SORVA_DESCRIPTOR_BYTES;
}

// Returns a snapshot, so a caller that polls must fetch again to see a status the device writes
// later. The local copy starts zeroed, which reads as "not done" if the fetch leaves it untouched.
HWA_SORVA_DESCRIPTOR Fetch(const HWA_SORVA_RING* ring, u32 index) {
    HWA_SORVA_DESCRIPTOR local{};
    (void)_HwaFetchDescriptor(Slot(ring, index), &local, kDescriptorLengthCode, FALSE);
    return local;
}

void Store(const HWA_SORVA_RING* ring, u32 index, HWA_SORVA_DESCRIPTOR descriptor) {
    (void)_HwaStoreDescriptor(Slot(ring, index), &descriptor, kDescriptorLengthCode, FALSE);
}

// Both the buffer allocation and the length checks of transmit and receive use this value. It is
// read afresh each time, so MaxPacketSize must not grow while buffers allocated under a smaller
// value are still in use.
u32 BufferBytes(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->MaxPacketSize;
}

// Releases whatever part of a ring exists, so it serves both a normal release and the clean-up of
// a half-finished AllocateRing. Pointers and counts are cleared on the way, which makes a second
// call harmless and lets the next allocation start afresh. No register is touched: the device must
// have stopped using the ring before this runs.
void FreeRing(HWA_ADAPTER_STRUCTURE* adapter, HWA_SORVA_RING* ring) {
    if (ring->ring != NULL) {
        HwaFreeDeviceDmaMemory(adapter, ring->ring, __FILE__, __LINE__);
    }
    ring->ring = NULL;
    ring->ring_phys = 0;
    // AllocateRing fills the slots from index 0 upwards, so an empty first slot means that no
    // buffer was obtained and the loop can be skipped.
    if (ring->buffer_virt != NULL && ring->buffer_virt[0] != NULL) {
        for (u32 i = 0; i < ring->buffer_count; i++) {
            if (ring->buffer_virt[i] != NULL) {
                HwaFreeDeviceDmaMemory(adapter, ring->buffer_virt[i], __FILE__, __LINE__);
            }
            ring->buffer_virt[i] = NULL;
            if (ring->buffer_phys != NULL) {
                ring->buffer_phys[i] = 0;
            }
        }
    }
    if (ring->buffer_virt != NULL) {
        HwaFreeMemory(ring->buffer_virt, __FILE__, __LINE__);
        ring->buffer_virt = NULL;
    }
    if (ring->buffer_phys != NULL) {
        HwaFreeMemory(ring->buffer_phys, __FILE__, __LINE__);
        ring->buffer_phys = NULL;
    }
    // Cleared last because the loop above needs buffer_count to find the buffers.
    ring->buffer_count = 0;
    ring->count = 0;
}

// Builds a ring in two stages, descriptor memory first and then the buffers, and skips a stage
// whose memory is already there. Calling it again on a complete ring therefore succeeds without
// changing its size, whatever count is requested; a new size needs FreeRing first. It programs no
// registers, which is left to the set-up functions.
HWA_STATUS AllocateRing(HWA_ADAPTER_STRUCTURE* adapter, HWA_SORVA_RING* ring, u32 requested, bool transmit) {
    // Both 0 and 0xFFFFFFFF select the default of 64 descriptors.
    if (requested == 0 || requested == 0xFFFFFFFFu) {
        requested = HWA_SORVA_DEFAULT_DESCRIPTORS;
    }
    if (transmit) {
        HwaMaskedDebugPrint(kMemoryMask, "Allocating %d TX resources\n", (int)requested);
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (ring->ring == NULL) {
        // Raised to the next multiple of 8, computed without overflow.
        const u32 remainder = requested % kRingMultiple;
        // A request for 100 leaves a remainder of 4 and becomes 104; a request for 64 stays as it
        // is.
        ring->count = remainder == 0 ? requested : requested - remainder + kRingMultiple;
        if (transmit) {
            HwaMaskedDebugPrint(kMemoryMask, "Adjusted TxDescCount %d\n", (int)ring->count);
        } else {
            HwaMaskedDebugPrint(kMemoryMask, "Allocating rx descriptor ring\n");
        }
        // Calculated in 64 bits because the allocator takes a 32-bit size: 0x10000000 descriptors
        // need exactly 4 GiB, which would be cut to 0, and are refused instead.
        const u64 bytes = (u64)ring->count * HWA_SORVA_DESCRIPTOR_BYTES;
        ring->ring = bytes <= 0xFFFFFFFFu
                         ? HwaAllocateDeviceDmaMemory(adapter, (u32)bytes, HWA_SORVA_RING_ALIGNMENT,
                                                      &ring->ring_phys, __FILE__, __LINE__)
                         : NULL;
        if (ring->ring == NULL) {
            ring->ring_phys = 0;
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        }
    }
    // An existing buffer array means the second stage has been done before; a failed first stage
    // leaves nothing to attach buffers to.
    if (ring->buffer_virt != NULL || status != HWA_SUCCESS) {
        return status;
    }
    // One size serves both arrays, the 8-byte physical addresses and the virtual pointers.
    const u64 arrayBytes = (u64)ring->count * sizeof(u64);
    if (arrayBytes <= 0xFFFFFFFFu) {
        if (ring->buffer_phys == NULL) {
            ring->buffer_phys = static_cast<u64*>(HwaAllocateMemory((u32)arrayBytes, __FILE__, __LINE__));
        }
        ring->buffer_virt = static_cast<void**>(HwaAllocateMemory((u32)arrayBytes, __FILE__, __LINE__));
    }
    if (ring->buffer_phys == NULL || ring->buffer_virt == NULL) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else {
        // Zeroed before any buffer is requested, so that FreeRing can tell filled slots from empty
        // ones if the loop below stops half way.
        std::memset(ring->buffer_phys, 0, arrayBytes);
        std::memset(ring->buffer_virt, 0, arrayBytes);
    }
    ring->buffer_count = ring->count;
    if (transmit) {
        HwaMaskedDebugPrint(kMemoryMask, "Allocating TX Buffers\n");
    } else {
        HwaMaskedDebugPrint(kMemoryMask, "Allocating %d receive resources\n", (int)ring->buffer_count);
    }
    if (ring->buffer_count == 0 || status != HWA_SUCCESS) {
        if (ring->buffer_virt == NULL || ring->buffer_phys == NULL) {
            // Nothing can be indexed without both arrays: the ring keeps its count, no buffers.
            ring->buffer_count = 0;
        }
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Each buffer holds one packet of the adapter's maximum size, since a frame occupies a single
    // descriptor here.
    const u32 size = BufferBytes(adapter);
    for (u32 i = 0; i < ring->buffer_count; i++) {
        u64 phys = 0;
        void* buffer = HwaAllocateDeviceDmaMemory(adapter, size, 0, &phys, __FILE__, __LINE__);
        if (buffer == NULL) {
            // A ring with only some of its buffers is not kept: the descriptor memory, the buffers
            // obtained so far and both arrays all go, and the count returns to 0.
            FreeRing(adapter, ring);
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        ring->buffer_virt[i] = buffer;
        ring->buffer_phys[i] = phys;
        (void)HwaKMemset(buffer, 0, size);
    }
    return HWA_SUCCESS;
}

// A head or tail outside the ring (a device that reads all ones among them) leaves nothing free rather
// than a count beyond the ring.
u32 FreeTransmitDescriptors(HWA_ADAPTER_STRUCTURE* adapter) {
    // The slots from head up to tail are still with the device, and the rest are free. In a ring
    // of 64, head 4 and tail 10 leave 64 - 6 = 58 free, while head 20 and tail 10 (wrapped) leave
    // 10. Equal indices mean an empty ring, so all 64 are free; the tail must therefore never be
    // advanced by a whole ring.
    const HWA_SORVA_RING* ring = TxRing(adapter);
    const u32 tail = _HwaReadMacReg(adapter, PLENK_TX_RING_TAIL);
    const u32 head = _HwaReadMacReg(adapter, PLENK_TX_RING_HEAD);
    if (head >= ring->count || tail >= ring->count) {
        return 0;
    }
    return head > tail ? head - tail : ring->count - (tail - head);
}

} // namespace

// ---- allocation and release -----------------------------------------------------------------------------

HWA_STATUS _HwaSorvaAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    (void)option;
    // An adapter has one transmit ring, so a repeated call works on the same record and does not
    // add a queue.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return AllocateRing(adapter, TxRing(adapter), count, true);
}

HWA_STATUS _HwaSorvaAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    (void)option;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return AllocateRing(adapter, RxRing(adapter), count, false);
}

// An invalid handle is ignored and still reports success, so a release path can call this without
// checking first.
HWA_STATUS _HwaSorvaFreeTransmitResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter != NULL) {
        HwaMaskedDebugPrint(kMemoryMask, "Freeing TX Resources\n");
        FreeRing(adapter, TxRing(adapter));
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaFreeReceiveResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter != NULL) {
        FreeRing(adapter, RxRing(adapter));
        HwaMaskedDebugPrint(kMemoryMask, "Freeing RX Resources\n");
    }
    return HWA_SUCCESS;
}

// ---- programming ------------------------------------------------------------------------------------------

void _HwaSorvaSetupReceiveRing(HWA_ADAPTER_STRUCTURE* adapter) {
    // Rewrites all descriptors with their buffer addresses and a clear status, so no done bit from
    // an earlier run can pass for a new frame. Software and hardware indices restart together at
    // slot 0; resetting only one side would make the driver wait on a slot the device is not
    // filling.
    HWA_SORVA_RING* ring = RxRing(adapter);
    ring->next_to_check = 0;
    ring->next_to_use = 0;
    for (u32 i = 0; i < ring->count && i < ring->buffer_count; i++) {
        Store(ring, i, HWA_SORVA_DESCRIPTOR{ring->buffer_phys[i], 0, 0});
    }
    _HwaWriteMacReg(adapter, PLENK_RX_RING_BASE_LOW, (u32)ring->ring_phys);
    _HwaWriteMacReg(adapter, PLENK_RX_RING_BASE_HIGH, (u32)(ring->ring_phys >> 32));
    // The register takes bytes, not descriptors: 64 descriptors give 1024.
    _HwaWriteMacReg(adapter, PLENK_RX_RING_LENGTH, ring->count * HWA_SORVA_DESCRIPTOR_BYTES);
    _HwaWriteMacReg(adapter, PLENK_RX_RING_HEAD, 0);
    // The tail starts on the last slot, so the first slot handed back by
    // _HwaSorvaReturnReceiveDescriptor, slot 0, is the one that follows it in ring order.
    _HwaWriteMacReg(adapter, PLENK_RX_RING_TAIL, ring->count - 1);
}

void _HwaSorvaSetupTransmitRing(HWA_ADAPTER_STRUCTURE* adapter) {
    // Wipes the descriptors and puts head, tail and next_to_use at 0. Equal head and tail read as
    // an empty ring, which matches free_count being set to the full count. Descriptors loaded but
    // not yet sent are lost, and the ring memory must have been allocated beforehand.
    HWA_SORVA_RING* ring = TxRing(adapter);
    (void)HwaKMemset(ring->ring, 0, (u64)ring->count * HWA_SORVA_DESCRIPTOR_BYTES);
    ring->next_to_use = 0;
    ring->free_count = ring->count;
    ring->next_to_check = 0;
    _HwaWriteMacReg(adapter, PLENK_TX_RING_BASE_LOW, (u32)ring->ring_phys);
    _HwaWriteMacReg(adapter, PLENK_TX_RING_BASE_HIGH, (u32)(ring->ring_phys >> 32));
    _HwaWriteMacReg(adapter, PLENK_TX_RING_LENGTH, ring->count * HWA_SORVA_DESCRIPTOR_BYTES);
    _HwaWriteMacReg(adapter, PLENK_TX_RING_HEAD, 0);
    _HwaWriteMacReg(adapter, PLENK_TX_RING_TAIL, 0);
}

void _HwaSorvaSetupRings(HWA_ADAPTER_STRUCTURE* adapter) {
    _HwaSorvaSetupReceiveRing(adapter);
    _HwaSorvaSetupTransmitRing(adapter);
}

void _HwaSorvaSetupTxRxControl(HWA_ADAPTER_STRUCTURE* adapter) {
    // This register and the last one are written whole, so bits set in them earlier, the transmit
    // enable among them, give way to the constant. The two between only gain bits and keep the
    // rest.
    _HwaWriteMacReg(adapter, PLENK_TCTL, PLENK_TCTL_SETUP_VALUE);
    (void)_HwaModifyMacReg(adapter, PLENK_RCTL, 0, PLENK_RCTL_SETUP_BITS);
    (void)_HwaModifyMacReg(adapter, PLENK_DEVICE_CONTROL, 0, PLENK_CTRL_TXRX_SETUP);
    _HwaWriteMacReg(adapter, PLENK_TXRX_SETUP, PLENK_TXRX_SETUP_VALUE);
}

HWA_STATUS _HwaSorvaSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // Changes only the enable bit: it goes in the clear mask or the set mask, with the other mask
    // 0, so the set-up made by _HwaSorvaSetupTxRxControl survives turning the unit off and on.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaModifyMacReg(adapter, PLENK_TCTL, enable ? 0 : PLENK_TCTL_ENABLE,
                           enable ? PLENK_TCTL_ENABLE : 0);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaModifyMacReg(adapter, PLENK_RCTL, enable ? 0 : PLENK_RCTL_ENABLE,
                           enable ? PLENK_RCTL_ENABLE : 0);
    return HWA_SUCCESS;
}

// ---- transmit ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaSorvaTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                     u32 length, void* flags, void* descriptor) {
    (void)queue;
    (void)flags;
    // The common path of the single-frame transmits. The caller's descriptor is used as given; a
    // frame is copied only if its type bits are not zero and data is present, and otherwise the
    // descriptor goes out with its own buffer address. All checks come before the ring is changed,
    // so a refused call queues nothing.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (descriptor == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_SORVA_RING* ring = TxRing(adapter);
    HWA_SORVA_DESCRIPTOR local{};
    // Copied bytewise because the caller's pointer is untyped and may not be aligned for the
    // structure.
    std::memcpy(&local, descriptor, sizeof(local));
    const bool copy = (local.command & HWA_SORVA_TXD_TYPE_MASK) != 0 && data != NULL;
    // A frame must fit its buffer, and its length the command word's 16 length bits.
    if (copy && length > BufferBytes(adapter)) {
        return HWA_PACKET_TOO_LARGE;
    }
    ring->free_count = FreeTransmitDescriptors(adapter);
    // At least three descriptors must be free. Holding some back keeps the tail from catching up
    // with the head, which would make a full ring look empty.
    if (ring->free_count <= kReservedDescriptors) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 i = ring->next_to_use;
    // The slot needs a buffer even when nothing is copied, so a ring without its buffers sends
    // nothing.
    if (ring->buffer_virt == NULL || i >= ring->buffer_count || ring->buffer_virt[i] == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (copy) {
        (void)HwaUtoKMemcpy(ring->buffer_virt[i], data, length);
        local.buffer = ring->buffer_phys[i];
        // The length is merged with OR, so the caller's descriptor should arrive with its low 16
        // bits clear. The finished descriptor is then written back, which shows the caller the
        // buffer address and length actually used.
        local.command |= length & HWA_SORVA_TXD_LENGTH_MASK;
        std::memcpy(descriptor, &local, sizeof(local));
    }
    // The descriptor must be in memory before the tail moves, since the tail write is what hands
    // the slot to the device.
    Store(ring, i, local);
    ring->next_to_use = i + 1 == ring->count ? 0 : i + 1;
    _HwaWriteMacReg(adapter, PLENK_TX_RING_TAIL, ring->next_to_use);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                        void* flags) {
    // The base command has a non-zero type field, which is what makes the common path copy the
    // data.
    HWA_SORVA_DESCRIPTOR descriptor{0, HWA_SORVA_TXD_DATA, 0};
    u32 flagWord = 0;
    if (flags != NULL) {
        std::memcpy(&flagWord, flags, sizeof(flagWord));
    }
    // No flags at all counts as a request, as does bit 0 of the first flag word; the command is
    // then 0x09100000, otherwise it stays 0x08100000.
    if (flags == NULL || (flagWord & 1) != 0) {
        descriptor.command |= HWA_SORVA_TXD_REQUEST;
    }
    return _HwaSorvaTransmitDataAndDescriptorOnQueue(handle, queue, data, length, flags, &descriptor);
}

HWA_STATUS _HwaSorvaTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                  u32 length, u32 polls, void* flags) {
    // Queues the frame and then polls its descriptor for the done bit, about one microsecond
    // apart. A timeout does not withdraw the frame, which may still go out later. With polls at 0
    // the descriptor is never examined and the result is a timeout.
    const HWA_STATUS status = _HwaSorvaTransmitDataOnQueue(handle, queue, data, length, flags);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    const HWA_SORVA_RING* ring = TxRing(adapter);
    // The transmit has already advanced next_to_use, so the frame sits one slot behind it; after a
    // wrap to 0 that is the last slot, 63 in a ring of 64.
    const u32 last = ring->next_to_use == 0 ? ring->count - 1 : ring->next_to_use - 1;
    for (u32 poll = 0; poll < polls; poll++) {
        if ((Fetch(ring, last).status & HWA_SORVA_DESC_DONE) != 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kConfirmPollUs);
    }
    return HWA_TRANSMIT_TIMEOUT;
}

HWA_STATUS _HwaSorvaTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor) {
    // Without data the common path copies nothing, so the descriptor must already be complete.
    return _HwaSorvaTransmitDataAndDescriptorOnQueue(handle, queue, NULL, 0, NULL, descriptor);
}

HWA_STATUS _HwaSorvaGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    (void)queue;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = FreeTransmitDescriptors(adapter);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* source, u32 sourceLength,
                                u32 packetSize, u32* count) {
    (void)queue;
    // Fills buffers and descriptors from the current tail onwards but does not move the tail, so
    // nothing is sent until _HwaSorvaTransmitPackets does so. On return count holds the number
    // loaded, which may be less than asked for.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A packet must fit its buffer and the source: anything else could only be copied past an end.
    if (count == NULL || source == NULL || packetSize == 0 || packetSize > BufferBytes(adapter) ||
        packetSize > sourceLength) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_SORVA_RING* ring = TxRing(adapter);
    const u32 free = FreeTransmitDescriptors(adapter);
    if (*count > free) {
        *count = free;
    }
    if (ring->buffer_virt == NULL || ring->buffer_count < ring->count) {
        *count = 0;
        return HWA_SUCCESS;
    }
    // The remainder keeps the index inside the ring whatever the register returns, and the
    // substitute divisor of 1 avoids dividing by zero for a ring without descriptors.
    u32 index = _HwaReadMacReg(adapter, PLENK_TX_RING_TAIL) % (ring->count != 0 ? ring->count : 1);
    u32 offset = 0;
    for (u32 k = 0; k < *count && k < ring->count; k++) {
        // The source is reused from its start once less than a whole packet remains: 250 bytes in
        // packets of 100 give offsets 0, 100, 0, 100, and the last 50 bytes are never sent.
        if (offset >= sourceLength || sourceLength - offset < packetSize) {
            offset = 0;
        }
        (void)HwaUtoKMemcpy(ring->buffer_virt[index], source + offset, packetSize);
        Store(ring, index,
              HWA_SORVA_DESCRIPTOR{ring->buffer_phys[index],
                                   HWA_SORVA_TXD_LOADED | (packetSize & HWA_SORVA_TXD_LENGTH_MASK), 0});
        index = index + 1 == ring->count ? 0 : index + 1;
        offset += packetSize;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 source, u32 sourceLength,
                                    s32 packetSize, u32* count) {
    // Sends a batch with a single tail write. A non-zero source is loaded into the ring first; a
    // zero source sends the descriptors already lying beyond the tail, limited to the free count.
    // On return count holds how many slots the tail was moved.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (source != 0) {
        const HWA_STATUS status =
            HwaLoadPackets(handle, queue, reinterpret_cast<u8*>(static_cast<std::uintptr_t>(source)),
                           sourceLength, static_cast<u32>(packetSize), count);
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Packet Count from HwaLoadPackets = %d\n", (int)*count);
        if (status != HWA_SUCCESS) {
            return status;
        }
    } else {
        u32 free = 0;
        (void)HwaGetTransmitResourceCount(handle, &free);
        if (*count > free) {
            *count = free;
        }
    }
    HWA_SORVA_RING* ring = TxRing(adapter);
    if (ring->count == 0) {
        *count = 0;
        return HWA_SUCCESS;
    }
    // Advancing by a full ring would bring the tail back to where it began, which reads as nothing
    // to send; a ring of 64 therefore sends at most 63 at once.
    if (*count == ring->count) {
        *count = ring->count - 1;
    }
    u32 tail = _HwaReadMacReg(adapter, PLENK_TX_RING_TAIL) % ring->count;
    for (u32 k = 0; k < *count && k < ring->count; k++) {
        tail = tail + 1 == ring->count ? 0 : tail + 1;
    }
    _HwaWriteMacReg(adapter, PLENK_TX_RING_TAIL, tail);
    // Single-frame transmits take their slot from next_to_use, so it has to follow the tail moved
    // here or they would write to the wrong slot.
    ring->next_to_use = tail;
    return HWA_SUCCESS;
}

// ---- receive ----------------------------------------------------------------------------------------------

void _HwaSorvaReturnReceiveDescriptor(HWA_ADAPTER_STRUCTURE* adapter) {
    // The fetch keeps the buffer address while command and status are cleared. If the done bit
    // stayed set, the slot would look like a new frame on the next lap. The tail is written only
    // after the store, because from then on the device may fill the slot again.
    HWA_SORVA_RING* ring = RxRing(adapter);
    HWA_SORVA_DESCRIPTOR descriptor = Fetch(ring, ring->next_to_check);
    descriptor.command = 0;
    descriptor.status = 0;
    Store(ring, ring->next_to_check, descriptor);
    _HwaWriteMacReg(adapter, PLENK_RX_RING_TAIL, ring->next_to_check);
    ring->next_to_check = ring->next_to_check + 1 == ring->count ? 0 : ring->next_to_check + 1;
}

HWA_STATUS _HwaSorvaReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                    u32* length, void* descriptor, u32* flag) {
    (void)queue;
    // Takes at most one frame, from next_to_check. The descriptor and flag outputs are filled even
    // when no frame is ready, so they mean a received frame only if the call succeeds. Without a
    // buffer, or with a length of 0, a finished frame is dropped and its slot still returned.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_SORVA_RING* ring = RxRing(adapter);
    if (ring->ring == NULL || ring->count == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const HWA_SORVA_DESCRIPTOR fetched = Fetch(ring, ring->next_to_check);
    if (descriptor != NULL) {
        std::memcpy(descriptor, &fetched, sizeof(fetched));
    }
    if (flag != NULL) {
        *flag = (fetched.status & HWA_SORVA_RXD_FLAG) != 0 ? 1 : 0;
    }
    if ((fetched.status & HWA_SORVA_DESC_DONE) == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (buffer != NULL && length != NULL && *length != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Packet length: %d\n", (int)*length);
        // The length the device wrote is bounded by the buffer it stored the frame in.
        u32 received = fetched.command & 0xFFFF;
        if (received > BufferBytes(adapter)) {
            received = BufferBytes(adapter);
        }
        // On entry length is the room in the caller's buffer, on return the bytes copied. A
        // 1514-byte frame gives 1514 with room for 2048, but only 64 with room for 64, and the
        // remainder is lost.
        if (received < *length) {
            *length = received;
        }
        if (ring->buffer_virt != NULL && ring->next_to_check < ring->buffer_count) {
            (void)HwaKtoUMemcpy(buffer, ring->buffer_virt[ring->next_to_check], *length);
        }
    }
    // Comes after the copy, since the device may overwrite the buffer once the slot is returned.
    _HwaSorvaReturnReceiveDescriptor(adapter);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                       u32* flag) {
    return _HwaSorvaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, NULL, flag);
}

HWA_STATUS _HwaSorvaGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    (void)queue;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Counts finished frames without consuming them, walking from next_to_check to the first slot
    // that is not done. The limit of count steps ends the walk when every slot is done.
    HWA_SORVA_RING* ring = RxRing(adapter);
    u32 done = 0;
    u32 index = ring->next_to_check;
    while (ring->ring != NULL && done < ring->count &&
           (Fetch(ring, index).status & HWA_SORVA_DESC_DONE) != 0) {
        done++;
        index = index + 1 == ring->count ? 0 : index + 1;
    }
    ring->next_to_use = done;
    *count = done;
    return HWA_SUCCESS;
}

// ---- ring records -----------------------------------------------------------------------------------------

HWA_STATUS _HwaSorvaGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* buffer) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Copies the 56-byte record as it stands now; later index changes do not show in it, but its
    // pointers still lead to the live ring and must not be used after a release.
    std::memcpy(buffer, TxRing(adapter), sizeof(HWA_SORVA_RING));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* buffer) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(buffer, RxRing(adapter), sizeof(HWA_SORVA_RING));
    return HWA_SUCCESS;
}

// The size reported is the number of descriptors, not bytes: 64 for a default ring, and 0 after a
// release.
HWA_STATUS _HwaSorvaGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = TxRing(adapter)->count;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = RxRing(adapter)->count;
    return HWA_SUCCESS;
}

// ---- queue-less forms and ring records
// ----------------------------------------------------------------------

HWA_STATUS _HwaSorvaTransmitData(HWA_ADAPTER_HANDLE handle, void* data, u32 length, void* flags) {
    return _HwaSorvaTransmitDataOnQueue(handle, 0, data, length, flags);
}

HWA_STATUS _HwaSorvaTransmitDataAndConfirm(HWA_ADAPTER_HANDLE handle, void* data, u32 length, u32 polls,
                                           void* flags) {
    return _HwaSorvaTransmitDataOnQueueAndConfirm(handle, 0, data, length, polls, flags);
}

HWA_STATUS _HwaSorvaReceiveData(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length, u32* flag) {
    return _HwaSorvaReceiveDataOnQueue(handle, 0, buffer, length, flag);
}

HWA_STATUS _HwaSorvaTransmitDataAndDescriptor(HWA_ADAPTER_HANDLE handle, void* data, u32 length, void* flags,
                                              void* descriptor) {
    return _HwaSorvaTransmitDataAndDescriptorOnQueue(handle, 0, data, length, flags, descriptor);
}

HWA_STATUS _HwaSorvaTransmitDescriptor(HWA_ADAPTER_HANDLE handle, void* descriptor) {
    return _HwaSorvaTransmitDescriptorOnQueue(handle, 0, descriptor);
}

HWA_STATUS _HwaSorvaReceiveDataAndDescriptor(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                             void* descriptor, u32* flag) {
    return _HwaSorvaReceiveDataAndDescriptorOnQueue(handle, 0, buffer, length, descriptor, flag);
}

HWA_STATUS _HwaSorvaGetTransmitResourceCount(HWA_ADAPTER_HANDLE handle, u32* count) {
    return _HwaSorvaGetTransmitResourceCountOnQueue(handle, 0, count);
}

HWA_STATUS _HwaSorvaGetReceiveResourceCount(HWA_ADAPTER_HANDLE handle, u32* count) {
    return _HwaSorvaGetReceiveResourceCountOnQueue(handle, 0, count);
}

// Hands out the live record itself, not a copy as _HwaSorvaGetTxQueueResources does, so the caller
// sees later changes and anything it writes affects the ring.
HWA_STATUS _HwaSorvaGetTransmitRing(HWA_ADAPTER_HANDLE handle, HWA_SORVA_RING** ring) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (ring == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *ring = TxRing(adapter);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaGetReceiveRing(HWA_ADAPTER_HANDLE handle, HWA_SORVA_RING** ring) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (ring == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *ring = RxRing(adapter);
    return HWA_SUCCESS;
}

// The queue number is not examined: with one ring per direction, a valid handle is enough.
HWA_STATUS _HwaSorvaValidateTransmitQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    (void)queue;
    return _HwaSorvaAdapterOf(handle) != NULL ? HWA_SUCCESS : HWA_ADAPTER_HANDLE_INVALID;
}

HWA_STATUS _HwaSorvaValidateReceiveQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    (void)queue;
    return _HwaSorvaAdapterOf(handle) != NULL ? HWA_SUCCESS : HWA_ADAPTER_HANDLE_INVALID;
}
