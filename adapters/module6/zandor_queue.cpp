// Module 6 glue: the MAC address (with its fixed fallback) and the transmit and receive queues: rings and
// buffers, the per-queue register set-up, enabling and disabling queues and the DMA units, the current
// queue and the push/pull transmit mode.
#include "zandor_queue.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/zandor_api.h"
#include "shared/zandor_regs.h"

namespace {

// Looks up the transmit record of one queue. A missing interface, a missing queue array and a
// number past the last queue all come back as NULL, so callers can pass the result of
// _HwaZandorInterfaceOf straight in and test once. The pointer leads into the interface's own
// array: writes through it change the live queue state, and nobody frees it.
HWA_ZANDOR_TX_CONTROL* TxRecord(HWA_ZANDOR_ADAPTER_INTERFACE* iface, u32 queue) {
    if (iface == NULL || iface->TxQueues == NULL || queue >= iface->TxQueueCount) {
        return NULL;
    }
    return &iface->TxQueues[queue];
}

// The receive counterpart of TxRecord, with the same NULL answers. It checks against RxQueueCount,
// which is kept apart from the transmit count, so a number valid for one direction may be out of
// range for the other.
HWA_ZANDOR_RX_CONTROL* RxRecord(HWA_ZANDOR_ADAPTER_INTERFACE* iface, u32 queue) {
    if (iface == NULL || iface->RxQueues == NULL || queue >= iface->RxQueueCount) {
        return NULL;
    }
    return &iface->RxQueues[queue];
}

// High and Low split a 64-bit bus address for the device's pairs of 32-bit ring registers. The
// address 0x123456000 gives High 0x1 and Low 0x23456000.
u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}
u32 Low(u64 value) {
    return static_cast<u32>(value);
}

// The count raised to a multiple of 8; 0 when it does not fit (a wrap is no count).
u32 RoundUpToEight(u32 count) {
    // The sum is made in 64 bits so that it cannot wrap before the check. 13 becomes 16 and 16
    // stays 16, while 0xFFFFFFF9 would become 0x100000000 and is answered with 0. A count of 0
    // also stays 0, so callers treat 0 as the one failure value.
    const u64 rounded = (static_cast<u64>(count) + 7u) & ~static_cast<u64>(7u);
    return rounded > 0xFFFFFFFFull ? 0u : static_cast<u32>(rounded);
}

// Bytes of `count` descriptors of `size` bytes; 0 when that is no 32-bit size.
u32 RingBytes(u32 count, u32 size) {
    // The product is made in 64 bits for the same reason: 0x10000000 descriptors of 16 bytes are
    // 0x100000000 bytes, which a 32-bit product would turn into 0 by luck and other counts into a
    // small, wrong size.
    const u64 bytes = static_cast<u64>(count) * size;
    return bytes > 0xFFFFFFFFull ? 0u : static_cast<u32>(bytes);
}

// For log text alone. Every value other than the pull mode reads as "Push", the unknown mode
// included, so a log line saying "Push" is no proof that the register was read.
const char* ModeName(u32 mode) {
    return mode != HWA_ZANDOR_TX_MODE_PULL ? "Push" : "Pull";
}

// Tells whether an address cannot serve as a station's own. The lowest bit of the first byte marks
// group addresses, so 01:00:5e:00:00:01 and ff:ff:ff:ff:ff:ff are refused there; the loop then
// refuses the address of six zero bytes. 02:00:00:00:00:01 passes both tests.
bool UnusableAddress(const u8* address) {
    if ((address[0] & 0x1u) != 0) {
        return true; // multicast, broadcast among them
    }
    for (u32 i = 0; i < 6; i++) {
        if (address[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// The size of one packet buffer: the largest packet, or less where the platform cannot supply that
// much contiguous memory. The transmit pool, the receive buffers and the buffer size written to
// SRRCTL all take it from here. They have to agree, because a device told of a larger size than
// was allocated would write past the end of a buffer.
u32 _HwaZandorBufferSize(void) {
    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    return contiguous < HWA_ZANDOR_MAX_PACKET_SIZE ? contiguous : HWA_ZANDOR_MAX_PACKET_SIZE;
}

// ---- MAC address
// -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    static const u8 kFallback[6] = HWA_ZANDOR_FALLBACK_MAC;
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    u8 local[6] = {};
    // The update tool reads every adapter's address right after opening it: this never fails and always
    // delivers a usable unicast address.
    u8* current = iface != NULL ? iface->Hw.mac.addr : local;
    // The address is cleared first because the result of the read below is ignored and only the
    // bytes are judged. Without this, an address left from an earlier call would pass for a fresh
    // one when the read fails.
    std::memset(current, 0, 6);
    if (iface != NULL) {
        (void)zandor_read_mac_addr(&iface->Hw);
    }
    if (UnusableAddress(current)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT | HWA_DEBUG_SHARED_CODE,
                            "%s: Failed to read MAC address from Shared Code.\n",
                            "_HwaZandorReadAdapterMacAddress");
        // Where there is an interface, current points at its Hw.mac.addr, so the fallback is
        // stored there as well as returned, and later users of that field see the same address as
        // this caller.
        std::memcpy(current, kFallback, 6);
        HwaMaskedDebugPrint(HWA_DEBUG_INIT | HWA_DEBUG_SHARED_CODE,
                            "Setting arbitrary MAC address: %02x:%02x:%02x:%02x:%02x:%02x\n", current[0],
                            current[1], current[2], current[3], current[4], current[5]);
    }
    // A NULL macAddress is allowed: the call then just refreshes the address kept in the
    // interface.
    if (macAddress != NULL) {
        std::memcpy(macAddress, current, 6);
    }
    return HWA_SUCCESS;
}

// The index has no effect. Which record is read depends on the PepNumber of the interface, so
// every index yields the same address.
HWA_STATUS _HwaZandorReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    (void)index;
    return _HwaZandorReadPepMacAddressFromNvm(handle, address);
}

// Reads the address straight from the flash in three steps: the pointer to the MAC module, then
// the two words of this PEP's record. The output is written only after both words have been read,
// so on any failure the caller's buffer is unchanged. The bytes are handed over as stored, without
// the unusable-address test and the fallback of _HwaZandorReadAdapterMacAddress.
HWA_STATUS _HwaZandorReadPepMacAddressFromNvm(HWA_ADAPTER_HANDLE handle, u8* address) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The PEP number selects the record, so without it there is no offset to compute. The caller
    // gets a read failure rather than the address of some other endpoint.
    if (iface->PepNumber == HWA_ZANDOR_PEP_UNKNOWN) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "PEP number unknown. MAC address can't be read directly from NVM");
        return HWA_FLASH_READ_FAILED;
    }
    u32 pointer = 0;
    if (HwaReadFlash32(handle, HWA_ZANDOR_NVM_MAC_POINTER, &pointer) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash read failed");
        return HWA_FLASH_READ_FAILED;
    }
    // Flash bytes 13, 14 and 15 are a 24-bit big-endian byte offset.
    const u32 module = (pointer & 0xFFu) << 16 | (pointer & 0xFF00u) | ((pointer >> 16) & 0xFFu);
    // A word read as 0xAA563412 gives the offset 0x123456: the lowest byte becomes the highest,
    // and the top byte 0xAA belongs to something else and is dropped. Erased flash reads as all
    // ones, so 0xFFFFFF means a pointer that was never written, and 0 is taken as empty too.
    if (module == 0 || module == 0xFFFFFFu) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Pointer for module %d is empty\n", HWA_ZANDOR_NVM_MAC_MODULE);
        return HWA_FLASH_REGION_EMPTY;
    }
    // The records start 8 bytes into the module and take 8 bytes each. For a module at 0x1000 and
    // PEP 2 the record is at 0x1000 + 8 + 16 = 0x1018 and its second word at 0x101C.
    const u32 record = module + 8u + 8u * iface->PepNumber;
    u32 first = 0;
    if (HwaReadFlash32(handle, record, &first) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error while read high part of PEP MAC address");
        return HWA_FLASH_READ_FAILED;
    }
    u32 second = 0;
    if (HwaReadFlash32(handle, record + 4u, &second) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error while read low part of PEP MAC address");
        return HWA_FLASH_READ_FAILED;
    }
    // The first word holds the last three bytes of the address and the second word the first
    // three. With first = 0xCCBBAA00 and second = 0x00221102 the address is 02:11:22:aa:bb:cc. The
    // lowest byte of the first word and the highest byte of the second are not part of it.
    address[3] = static_cast<u8>(first >> 8);
    address[4] = static_cast<u8>(first >> 16);
    address[5] = static_cast<u8>(first >> 24);
    address[0] = static_cast<u8>(second);
    address[1] = static_cast<u8>(second >> 8);
    address[2] = static_cast<u8>(second >> 16);
    return HWA_SUCCESS;
}

// Setting the address is not offered for this family: nothing is written to the device, the flash
// or the interface, and the caller is told so by the status.
HWA_STATUS _HwaZandorSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    (void)handle;
    (void)index;
    (void)address;
    return HWA_NOT_IMPLEMENTED;
}

// ---- allocation and release
// --------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    (void)option;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // One pool of packet buffers serves all transmit queues, while each queue gets a descriptor
    // ring of its own. A count of 100 therefore asks for 100 buffers in total and for 100
    // descriptors in every queue, which the per-queue function rounds up to 104.
    const u32 queues = HwaGetTransmitQueueCount(handle);
    u32 poolSize = count;
    u32 perQueue = count;
    // Both 0 and all ones mean that the caller has no wish. The default pool is then raised to the
    // number of queues if need be, so that it holds at least one buffer for each of them.
    if (count == 0 || count == 0xFFFFFFFFu) {
        poolSize = queues > HWA_ZANDOR_TX_DEFAULT_DESCRIPTORS ? queues : HWA_ZANDOR_TX_DEFAULT_DESCRIPTORS;
        perQueue = HWA_ZANDOR_TX_DEFAULT_DESCRIPTORS;
    }
    // An existing pool is kept, whatever its size, so a repeated call does not allocate a second
    // one over it. A pool that came out smaller than asked for is still usable and does not stop
    // the allocation.
    if (adapter->TxBufferPool.Entries == NULL || adapter->TxBufferPool.Count == 0) {
        const HWA_STATUS status = _HwaAllocateTransmitBuffers(adapter, poolSize, _HwaZandorBufferSize(), 0);
        if (status != HWA_SUCCESS && status != HWA_ALLOCATED_LESS_THAN_REQUESTED) {
            return status;
        }
    }
    if (iface->TxQueues != NULL) {
        for (u32 q = 0; q < queues && q < iface->TxQueueCount; q++) {
            // A queue that already has its ring answers success at once, so calling again after a
            // failure carries on with the queues still missing. On failure the pool and the queues
            // before this one stay allocated until _HwaZandorFreeTransmitResources releases them.
            const HWA_STATUS status = _HwaZandorAllocateTransmitResourcesPerQueue(handle, perQueue, q);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorAllocateTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 count, u32 queue) {
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(_HwaZandorInterfaceOf(handle), queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The ring pointer is the mark of an allocated queue. An existing ring is kept with its old
    // size, and count is then ignored; to resize a queue its resources have to be freed first.
    if (record->Ring != NULL) {
        return HWA_SUCCESS;
    }
    if (count == 0 || count == 0xFFFFFFFFu) {
        count = HWA_ZANDOR_TX_DEFAULT_DESCRIPTORS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                        "_HwaZandorAllocateTransmitResourcesPerQueue: AllocationAmount is %d\n", count);
    record->DescriptorCount = RoundUpToEight(count);
    const u32 bytes = RingBytes(record->DescriptorCount, HWA_ZANDOR_TX_DESCRIPTOR_BYTES);
    // After the defaults above, a 0 here means that the rounded count or the ring's byte size does
    // not fit in 32 bits. The free call also puts DescriptorCount back to 0, so the record does
    // not report a size without a ring.
    if (record->DescriptorCount == 0 || bytes == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX descriptor count is zero - skipping allocation.\n");
        (void)_HwaZandorFreeTransmitResourcesPerQueue(handle, queue);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The ring is DMA memory, known to the driver by the returned pointer and to the device by
    // RingPhysical. RingCopy is ordinary memory of the same size that the device is not told
    // about, and BufferMap holds one 32-bit entry for each descriptor.
    record->Ring = HwaAllocateDeviceDmaMemory(handle, bytes, HWA_ZANDOR_RING_ALIGNMENT, &record->RingPhysical,
                                              __FILE__, __LINE__);
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                        High(record->RingPhysical), Low(record->RingPhysical));
    record->RingCopy = HwaAllocateMemory(bytes, __FILE__, __LINE__);
    record->BufferMap =
        static_cast<u32*>(HwaAllocateMemory(RingBytes(record->DescriptorCount, 4), __FILE__, __LINE__));
    // A queue is either whole or empty: what could be had goes back.
    if (record->Ring == NULL || record->RingCopy == NULL || record->BufferMap == NULL) {
        (void)_HwaZandorFreeTransmitResourcesPerQueue(handle, queue);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Marks every descriptor as having no pool buffer attached.
    // _HwaZandorSetupTransmitStructuresPerQueue does this again each time the ring is started
    // over.
    for (u32 i = 0; i < record->DescriptorCount; i++) {
        record->BufferMap[i] = HWA_TX_BUFFER_NONE;
    }
    if (record->HeadWriteBack == NULL) {
        // Without this area only the head write-back resource method is unavailable on the queue.
        record->HeadWriteBack =
            HwaAllocateDeviceDmaMemory(handle, 4, 0, &record->HeadWriteBackPhysical, __FILE__, __LINE__);
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "TX head writeback at physical addr: 0x%08X'%08X\n",
                            High(record->HeadWriteBackPhysical), Low(record->HeadWriteBackPhysical));
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    (void)option;
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // An interface without receive queues is not an error here: there is nothing to allocate, and
    // the caller's start-up goes on.
    if (iface->RxQueues == NULL) {
        return HWA_SUCCESS;
    }
    // The other receive queues get theirs when they are first selected.
    return _HwaZandorAllocateReceiveResourcesPerQueue(handle, count, 0);
}

// Gives a queue its ring and then one DMA buffer for each descriptor. The two parts are checked
// separately, so a queue that has a ring but no buffers gets just the buffers, and a complete
// queue is left as it is. An error in either part leads to the common release at the end.
HWA_STATUS _HwaZandorAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 count, u32 queue) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering %s (Queue=%4d)\n", __func__,
                        queue);
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(_HwaZandorInterfaceOf(handle), queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (count == 0 || count == 0xFFFFFFFFu) {
        count = HWA_ZANDOR_RX_DEFAULT_DESCRIPTORS;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (record->Ring == NULL) {
        record->DescriptorCount = RoundUpToEight(count);
        const u32 bytes = RingBytes(record->DescriptorCount, HWA_ZANDOR_RX_DESCRIPTOR_BYTES);
        if (record->DescriptorCount == 0 || bytes == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX descriptor count is zero - skipping allocation.\n");
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Allocating RX descriptors ring\n");
            record->Ring = HwaAllocateDeviceDmaMemory(handle, bytes, HWA_ZANDOR_RING_ALIGNMENT,
                                                      &record->RingPhysical, __FILE__, __LINE__);
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                                "RX descriptor ring at physical addr: 0x%08X'%08X (virtual: 0x%08X)\n",
                                High(record->RingPhysical), Low(record->RingPhysical),
                                Low(reinterpret_cast<uintptr_t>(record->Ring)));
            record->RingCopy = HwaAllocateMemory(bytes, __FILE__, __LINE__);
            if (record->Ring == NULL || record->RingCopy == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            }
        }
    }
    if (status == HWA_SUCCESS && record->Buffer == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Allocating RX Buffers\n");
        // The number of buffers follows the ring and not the count argument, which may differ when
        // the ring was there before. The set-up relies on this pairing when it writes buffer i
        // into descriptor i.
        const u32 entries = record->DescriptorCount;
        record->BufferPhysical =
            static_cast<u64*>(HwaAllocateMemory(RingBytes(entries, 8), __FILE__, __LINE__));
        record->Buffer =
            static_cast<void**>(HwaAllocateMemory(RingBytes(entries, sizeof(void*)), __FILE__, __LINE__));
        if (record->BufferPhysical == NULL || record->Buffer == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            // The arrays have to be zero before BufferCount is set. If a buffer allocation fails
            // midway, the release walks all BufferCount entries and frees those that are not NULL;
            // without the clearing it would take leftover memory contents for pointers.
            std::memset(record->BufferPhysical, 0, sizeof(u64) * entries);
            std::memset(static_cast<void*>(record->Buffer), 0, sizeof(void*) * entries);
            record->BufferCount = entries;
            if (record->BufferCount == 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "RX buffers count is zero - skipping allocation.\n");
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            }
            const u32 size = _HwaZandorBufferSize();
            // The loop ends at the first buffer that cannot be had. With 512 entries and a failure
            // at entry 100, entries 0 to 99 are released below and the rest are still NULL.
            for (u32 i = 0; status == HWA_SUCCESS && i < record->BufferCount; i++) {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "$$$ RX Buffer [%02d]:\n", i);
                record->Buffer[i] = HwaAllocateDeviceDmaMemory(
                    handle, size, HWA_ZANDOR_RING_ALIGNMENT, &record->BufferPhysical[i], __FILE__, __LINE__);
                if (record->Buffer[i] == NULL) {
                    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                                        "HwaZandorAllocateReceiveResources: Rx Buffer Alloc Failed\n");
                    status = HWA_RESOURCE_ALLOCATION_FAILED;
                } else {
                    (void)HwaKMemset(record->Buffer[i], 0, size);
                }
            }
        }
    }
    // A failed call leaves the queue empty. This releases all the queue owns, including a ring
    // that existed before the call, so a later call starts from the beginning.
    if (status == HWA_RESOURCE_ALLOCATION_FAILED) {
        (void)_HwaZandorFreeReceiveResourcesPerQueue(handle, queue);
    }
    return status;
}

// Releases whatever a transmit queue holds and resets the record. Each pointer is tested by
// itself, because the allocation also calls this to undo a half-finished queue, and a second call
// finds nothing left to free. No register is touched: a queue that has been running must be
// disabled first, or the device would go on using memory that is no longer its own.
HWA_STATUS _HwaZandorFreeTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(_HwaZandorInterfaceOf(handle), queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (record->Ring != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing TX descriptors.\n");
        HwaFreeDeviceDmaMemory(handle, record->Ring, __FILE__, __LINE__);
    }
    record->Ring = NULL;
    record->RingPhysical = 0;
    if (record->RingCopy != NULL) {
        HwaFreeMemory(record->RingCopy, __FILE__, __LINE__);
        record->RingCopy = NULL;
    }
    if (record->HeadWriteBack != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing TX Head write-back memory.\n");
        HwaFreeDeviceDmaMemory(handle, record->HeadWriteBack, __FILE__, __LINE__);
    }
    record->HeadWriteBack = NULL;
    record->HeadWriteBackPhysical = 0;
    if (record->BufferMap != NULL) {
        HwaFreeMemory(record->BufferMap, __FILE__, __LINE__);
        record->BufferMap = NULL;
    }
    // An empty queue has no descriptors: its size is not reported on after the ring is gone.
    record->DescriptorCount = 0;
    return HWA_SUCCESS;
}

// Releases the ring, its copy and all buffers of a receive queue, complete or not. Like the
// transmit version it leaves the registers alone, so the queue has to be off before: a running
// queue writes received packets into these very buffers.
HWA_STATUS _HwaZandorFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(_HwaZandorInterfaceOf(handle), queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (record->Ring != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing RX descriptors.\n");
        HwaFreeDeviceDmaMemory(handle, record->Ring, __FILE__, __LINE__);
    }
    record->Ring = NULL;
    record->RingPhysical = 0;
    if (record->RingCopy != NULL) {
        HwaFreeMemory(record->RingCopy, __FILE__, __LINE__);
        record->RingCopy = NULL;
    }
    if (record->Buffer != NULL || record->BufferPhysical != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Freeing RX buffers.\n");
        // The two arrays are allocated one after the other and either can be missing after a
        // failure, which is why Buffer is tested in the loop condition and BufferPhysical inside
        // it. The buffers go back before the array that holds their pointers.
        for (u32 i = 0; record->Buffer != NULL && i < record->BufferCount; i++) {
            if (record->Buffer[i] != NULL) {
                HwaFreeDeviceDmaMemory(handle, record->Buffer[i], __FILE__, __LINE__);
                record->Buffer[i] = NULL;
                if (record->BufferPhysical != NULL) {
                    record->BufferPhysical[i] = 0;
                }
            }
        }
        if (record->Buffer != NULL) {
            HwaFreeMemory(static_cast<void*>(record->Buffer), __FILE__, __LINE__);
        }
        if (record->BufferPhysical != NULL) {
            HwaFreeMemory(record->BufferPhysical, __FILE__, __LINE__);
        }
        record->Buffer = NULL;
        record->BufferPhysical = NULL;
    }
    // Both counts go to 0 together with the pointers. _HwaZandorSetReceiveUnit looks at
    // DescriptorCount to decide whether there is a ring whose tail it may write.
    record->BufferCount = 0;
    record->DescriptorCount = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorFreeTransmitResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaFreeTransmitBuffers(adapter) != HWA_SUCCESS || iface->TxQueues == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "%s: ERROR No resourcess allocated\n",
                            "_HwaZandorFreeTransmitResources");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    // Every queue is told to stop and every queue's resources go back, also after a queue that did not
    // stop; the answer is the first failure, so that one queue still running is not hidden by the queues
    // after it. A function gone from the bus is not waited on queue after queue: nothing reaches it.
    HWA_STATUS first = HWA_SUCCESS;
    bool gone = false;
    for (u32 q = 0; q < iface->TxQueueCount; q++) {
        if (!gone) {
            const HWA_STATUS status = _HwaZandorDisableQueue(handle, q, TRUE);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "%s: ERROR disable queue %d failed\n",
                                    "_HwaZandorFreeTransmitResources", q);
                // Tells a queue that is merely stuck from a device that is gone. If queue 1 of 4
                // fails and the device still answers, queues 2 and 3 are disabled and freed as
                // usual; if it does not answer, they are freed without being disabled. In both
                // cases the status of queue 1 is returned.
                const HWA_STATUS answer = _HwaDeviceAnswers(handle);
                gone = answer != HWA_SUCCESS;
                if (first == HWA_SUCCESS) {
                    first = status;
                }
            }
        }
        (void)_HwaZandorFreeTransmitResourcesPerQueue(handle, q);
    }
    return first;
}

HWA_STATUS _HwaZandorFreeReceiveResources(HWA_ADAPTER_HANDLE handle) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->RxQueues == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "%s: ERROR No resourcess allocated\n",
                            "_HwaZandorFreeReceiveResources");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    for (u32 q = 0; q < iface->RxQueueCount; q++) {
        (void)_HwaZandorFreeReceiveResourcesPerQueue(handle, q);
    }
    return HWA_SUCCESS;
}

// ---- register set-up of the queues
// -------------------------------------------------------------------------------

HWA_STATUS _HwaZandorSetupTransmitStructuresPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(_HwaZandorGetInterface(adapter), queue);
    // The ring has to be allocated before its registers can be programmed.
    // _HwaZandorSetupTransmitStructures relies on this refusal to pass over queues that have no
    // memory yet.
    if (record == NULL || record->Ring == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 q = queue;
    (void)HwaKMemset(record->Ring, 0, RingBytes(record->DescriptorCount, HWA_ZANDOR_TX_DESCRIPTOR_BYTES));
    // The bookkeeping is put back to match the cleared ring: filling and cleaning both start at
    // descriptor 0, every descriptor is free and none has a buffer. It has to agree with the head
    // and tail registers, which are set to 0 further down.
    record->NextToUse = 0;
    record->FreeCount = record->DescriptorCount;
    for (u32 i = 0; i < record->DescriptorCount; i++) {
        record->BufferMap[i] = HWA_TX_BUFFER_NONE;
    }
    record->NextToClean = 0;
    _HwaWriteMacReg(handle, ZANDOR_TXQ(q, ZANDOR_Q_RING_LOW), Low(record->RingPhysical));
    _HwaWriteMacReg(handle, ZANDOR_TXQ(q, ZANDOR_Q_RING_HIGH), High(record->RingPhysical));
    // The device takes the ring length in bytes, not in descriptors.
    _HwaWriteMacReg(handle, ZANDOR_TXQ(q, ZANDOR_Q_RING_LEN),
                    RingBytes(record->DescriptorCount, HWA_ZANDOR_TX_DESCRIPTOR_BYTES));
    // The register offsets are kept in the record so that code holding the record can reach head
    // and tail without working out the queue's register block again. Head and tail both at 0 mean
    // a ring with nothing to send.
    record->HeadRegister = ZANDOR_TXQ(q, ZANDOR_Q_HEAD);
    record->TailRegister = ZANDOR_TXQ(q, ZANDOR_Q_TAIL);
    _HwaWriteMacReg(handle, record->HeadRegister, 0);
    _HwaWriteMacReg(handle, record->TailRegister, 0);
    _HwaWriteMacReg(handle, ZANDOR_TXQ(q, ZANDOR_TX_TUNE), 0);
    _HwaWriteMacReg(handle, ZANDOR_TXQ(q, ZANDOR_TX_REG14), ZANDOR_TX_REG14_SETUP);
    _HwaWriteMacReg(handle, ZANDOR_TXQ(q, ZANDOR_TXQCTL), ZANDOR_TXQCTL_SETUP);
    // The queue number goes into the bits from 3 upwards, next to the initial flags: queue 5
    // contributes 5 << 3 = 40.
    _HwaWriteMacReg(handle, ZANDOR_TXQ(q, ZANDOR_TX_INT), q << 3 | ZANDOR_TX_INT_INIT);
    // The mode write replaces the whole control register, so it comes before the enable bit.
    (void)_HwaZandorSetTxModeOnQueue(handle, q, adapter->DefaultTransmitMode);
    // The register is read back so that the mode bit just written survives when the enable bit is
    // added. If the mode was refused, for instance push with too long a ring, the queue is enabled
    // in the mode it had before.
    const u32 control = _HwaReadMacReg(handle, ZANDOR_TXQ(q, ZANDOR_TXDCTL));
    _HwaWriteMacReg(handle, ZANDOR_TXQ(q, ZANDOR_TXDCTL), control | ZANDOR_TXDCTL_ENABLE);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorSetupTransmitStructures(HWA_ADAPTER_HANDLE handle) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s: initializing transmit structures for all TX queues\n", __func__);
    // Queues without a ring refuse the set-up, and that is ignored on purpose:
    // _HwaZandorSetCurrentTxQueue allocates and sets up such a queue when it is first selected.
    for (u32 q = 0; q < iface->TxQueueCount; q++) {
        (void)_HwaZandorSetupTransmitStructuresPerQueue(handle, q);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorSetupReceiveStructuresPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s (Queue=%4d)\n", __func__, queue);
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(_HwaZandorInterfaceOf(handle), queue);
    // Both the ring and the buffer array are needed, since each descriptor is filled with the bus
    // address of its buffer.
    if (record == NULL || record->Ring == NULL || record->Buffer == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 q = queue;
    record->ResourceCount = 0;
    record->DescriptorType = HWA_ZANDOR_RX_DESCRIPTOR_TYPE;
    // This register is shared by all queues and both directions, so the bits are added to what is
    // there. Doing it once for every queue changes nothing after the first time.
    _HwaWriteMacReg(handle, ZANDOR_DMA_CTRL_PF,
                    _HwaReadMacReg(handle, ZANDOR_DMA_CTRL_PF) | ZANDOR_DMA_CTRL_RX_SETUP);
    // The whole ring is built here and handed over in one copy.
    const u32 bytes = RingBytes(record->DescriptorCount, HWA_ZANDOR_RX_DESCRIPTOR_BYTES);
    u8* ring = static_cast<u8*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
    if (ring == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(ring, 0, bytes);
    for (u32 i = 0; i < record->DescriptorCount; i++) {
        // Both 8-byte words at the start of a descriptor get the bus address of the same buffer. A
        // descriptor without a buffer gets 0; after a complete allocation there is none, because
        // both counts are equal.
        const u64 bus = i < record->BufferCount ? record->BufferPhysical[i] : 0;
        std::memcpy(ring + HWA_ZANDOR_RX_DESCRIPTOR_BYTES * i, &bus, 8);
        std::memcpy(ring + HWA_ZANDOR_RX_DESCRIPTOR_BYTES * i + 8, &bus, 8);
    }
    (void)HwaUtoKMemcpy(record->Ring, ring, bytes);
    // The copy is cleared as well, so that no descriptor contents from before the restart are
    // taken for newly received ones.
    std::memset(record->RingCopy, 0, bytes);
    HwaFreeMemory(ring, __FILE__, __LINE__);
    _HwaWriteMacReg(handle, ZANDOR_RXQ(q, ZANDOR_Q_RING_LOW), Low(record->RingPhysical));
    _HwaWriteMacReg(handle, ZANDOR_RXQ(q, ZANDOR_Q_RING_HIGH), High(record->RingPhysical));
    _HwaWriteMacReg(handle, ZANDOR_RXQ(q, ZANDOR_Q_RING_LEN), bytes);
    // The size field counts in units of 256 bytes: a buffer of 2048 bytes gives 8. The shift
    // rounds down, so 2047 bytes give 7, or 1792 bytes, and the device is not told of more room
    // than there is.
    const u32 srrctl = (_HwaZandorBufferSize() >> 8) | ZANDOR_SRRCTL_FLAGS;
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Setting PCIE_SRRCTL to 0x%08x (sizeof(HWA_DESCRIPTOR)=%d)\n",
                        srrctl, HWA_ZANDOR_RX_DESCRIPTOR_BYTES);
    _HwaWriteMacReg(handle, ZANDOR_RXQ(q, ZANDOR_SRRCTL), srrctl);
    _HwaWriteMacReg(handle, ZANDOR_RXQ(q, ZANDOR_RX_REG7), ZANDOR_RX_REG7_SETUP);
    record->HeadRegister = ZANDOR_RXQ(q, ZANDOR_Q_HEAD);
    record->TailRegister = ZANDOR_RXQ(q, ZANDOR_Q_TAIL);
    _HwaWriteMacReg(handle, record->HeadRegister, 0);
    // With the head at 0, a tail at the last descriptor hands the device all descriptors but one:
    // for 512 it is 511. The one left out keeps a full ring apart from an empty one, where head
    // and tail are equal. The subtraction cannot wrap, because a ring is not allocated with 0
    // descriptors.
    _HwaWriteMacReg(handle, record->TailRegister, record->DescriptorCount - 1);
    record->NextToClean = 0;
    _HwaWriteMacReg(handle, ZANDOR_RXQ(q, ZANDOR_RX_TUNE), 0);
    _HwaWriteMacReg(handle, ZANDOR_RXQ(q, ZANDOR_RXQCTL),
                    _HwaReadMacReg(handle, ZANDOR_RXQ(q, ZANDOR_RXQCTL)) | ZANDOR_RXQCTL_SETUP);
    _HwaWriteMacReg(handle, record->TailRegister, record->DescriptorCount - 1);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorSetupReceiveStructures(HWA_ADAPTER_HANDLE handle) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s: initializing receive structures for all RX queues\n", __func__);
    // After _HwaZandorAllocateReceiveResources just queue 0 has memory. The refusals of the other
    // queues are expected and ignored; _HwaZandorSetCurrentRxQueue sets them up on first use.
    for (u32 q = 0; q < iface->RxQueueCount; q++) {
        (void)_HwaZandorSetupReceiveStructuresPerQueue(handle, q);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorSetupTxRxResources(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    (void)_HwaZandorSetupReceiveStructures(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Setting DGLORTMAP registers\n");
    // Every map entry gets the same value, so none keeps what it held before this set-up.
    for (u32 i = 0; i < ZANDOR_DGLORT_ENTRIES; i++) {
        _HwaWriteMacReg(handle, ZANDOR_DGLORTMAP(i), ZANDOR_DGLORTMAP_SETUP);
    }
    // This line only reports the mode. It is applied by the transmit set-up below, which takes
    // DefaultTransmitMode for each queue, so a mode chosen with _HwaZandorSetTxMode has to be
    // stored before this function runs.
    HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                        "_HwaZandorSetupTxRxResources: Set TX mode on all queues to %s\n",
                        HwaGetTxMode(handle) != HWA_ZANDOR_TX_MODE_PULL ? "Push" : "Pull");
    (void)_HwaZandorSetupTransmitStructures(handle);
    return HWA_SUCCESS;
}

// ---- enabling and disabling queues and the DMA units
// --------------------------------------------------------------

HWA_STATUS _HwaZandorDisableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    // Switches one queue off and waits until the device confirms it. Success means that the enable
    // bit was read back as 0, which is what makes it possible to free the queue's memory
    // afterwards.
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s. Disabling %5d %s queue.\n", __func__, queue,
                        transmit ? "Transmit" : "Receive ");
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (queue >= (transmit ? iface->TxQueueCount : iface->RxQueueCount)) {
        return HWA_PARAMETER_INVALID;
    }
    // The enable bit lives in a different register for each direction: TXDCTL for transmit, RXQCTL
    // for receive. From here on the code is the same for both.
    const u32 reg = transmit ? ZANDOR_TXQ(queue, ZANDOR_TXDCTL) : ZANDOR_RXQ(queue, ZANDOR_RXQCTL);
    const u32 bit = transmit ? ZANDOR_TXDCTL_ENABLE : ZANDOR_RXQCTL_ENABLE;
    const u32 control = _HwaReadMacReg(handle, reg);
    // A queue that is already off costs one register read and no waiting, which matters when all
    // queues are disabled in a row.
    if ((control & bit) == 0) {
        return HWA_SUCCESS;
    }
    if (transmit) {
        const u32 head = _HwaReadMacReg(handle, ZANDOR_TXQ(queue, ZANDOR_Q_HEAD));
        const u32 tail = _HwaReadMacReg(handle, ZANDOR_TXQ(queue, ZANDOR_Q_TAIL));
        // Head and tail apart mean that descriptors are still waiting to be sent. This is only
        // logged; the queue is switched off all the same.
        if (head != tail) {
            HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                                "_HwaZandorDisableQueue: Warning: TDH = %d, TDT = %d.\n", head, tail);
        }
    }
    _HwaWriteMacReg(handle, reg, control & ~bit);
    bool stillOn = true;
    // Each round waits first and then reads, so the total wait is at most HWA_ZANDOR_DISABLE_POLLS
    // times HWA_ZANDOR_DISABLE_POLL_MS and ends early once the bit clears. A PCI function gone
    // from the bus reads as all ones, so the bit seems to stay set and the full time passes;
    // callers working through many queues therefore ask _HwaDeviceAnswers after a failure.
    for (u32 poll = 0; poll < HWA_ZANDOR_DISABLE_POLLS && stillOn; poll++) {
        HwaDelayMilliseconds(HWA_ZANDOR_DISABLE_POLL_MS);
        stillOn = (_HwaReadMacReg(handle, reg) & bit) != 0;
    }
    if (stillOn) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                            "%s: Error could not disable the %s queue no %d\n", __func__,
                            transmit ? "Tx" : "Rx", queue);
        return HWA_QUEUE_DISABLE_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    return _HwaZandorDisableQueue(handle, queue, FALSE);
}

BOOLEAN _HwaZandorIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    // The limit is the number of register blocks in the device, not the number of queues in the
    // interface, so the question can also be asked about a queue that has no record.
    if (queue >= HWA_ZANDOR_QUEUE_COUNT) {
        return FALSE; // beyond the queue blocks lie other registers
    }
    if (transmit) {
        return (_HwaReadMacReg(handle, ZANDOR_TXQ(queue, ZANDOR_TXDCTL)) & ZANDOR_TXDCTL_ENABLE) != 0 ? TRUE
                                                                                                      : FALSE;
    }
    return (_HwaReadMacReg(handle, ZANDOR_RXQ(queue, ZANDOR_RXQCTL)) & ZANDOR_RXQCTL_ENABLE) != 0 ? TRUE
                                                                                                  : FALSE;
}

namespace {

// Tells every queue of one direction to stop, each one even after one before it did not, and answers the
// first failure: a unit with a queue still running, or on a function that no longer answers, is not off.
// A function gone from the bus is not waited on queue after queue: nothing more reaches it.
HWA_STATUS DisableAllQueues(HWA_ADAPTER_HANDLE handle, u32 count, BOOLEAN transmit) {
    HWA_STATUS first = HWA_SUCCESS;
    for (u32 q = 0; q < count; q++) {
        const HWA_STATUS status = _HwaZandorDisableQueue(handle, q, transmit);
        if (status == HWA_SUCCESS) {
            continue;
        }
        const HWA_STATUS answer = _HwaDeviceAnswers(handle);
        if (answer != HWA_SUCCESS) {
            // An earlier queue's failure takes precedence over the lost device. If queue 0 timed
            // out while the device still answered and queue 2 then finds it gone, the status of
            // queue 0 is returned; without an earlier failure it is the answer of
            // _HwaDeviceAnswers.
            return first != HWA_SUCCESS ? first : answer;
        }
        if (first == HWA_SUCCESS) {
            first = status;
        }
    }
    return first;
}

} // namespace

HWA_STATUS _HwaZandorSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s (to %s)\n", __func__,
                        enable ? "Enable" : "DISABLE");
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // The register also holds the receive side's bits, so it is read, changed in the transmit bits
    // and written back.
    u32 control = _HwaReadMacReg(handle, ZANDOR_DMA_CTRL_PF);
    if (enable) {
        (void)HwaSetCurrentTxQueue(handle, iface->CurrentTxQueue);
        control |= ZANDOR_DMA_CTRL_TX_ON;
    } else {
        // The queues are stopped before the unit that serves them. The unit is switched off even
        // when a queue did not stop, and the returned status tells the caller about that queue.
        status = DisableAllQueues(handle, iface->TxQueueCount, TRUE);
        control &= ~ZANDOR_DMA_CTRL_TX_ON;
    }
    _HwaWriteMacReg(handle, ZANDOR_DMA_CTRL_PF, control);
    return status;
}

HWA_STATUS _HwaZandorSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    u32 control = _HwaReadMacReg(handle, ZANDOR_DMA_CTRL_PF);
    if (enable) {
        (void)HwaSetCurrentRxQueue(handle, iface->CurrentRxQueue);
        control |= ZANDOR_DMA_CTRL_RX_ON;
    } else {
        // As on the transmit side, the queues go first, the unit is switched off in any case, and
        // the first failure is returned.
        status = DisableAllQueues(handle, iface->RxQueueCount, FALSE);
        control &= ~ZANDOR_DMA_CTRL_RX_ON;
    }
    _HwaWriteMacReg(handle, ZANDOR_DMA_CTRL_PF, control);
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(iface, iface->CurrentRxQueue);
    // With the unit on, the tail of the current queue is written again to offer its descriptors to
    // the device. Selecting the queue may have failed without notice here, so the count is
    // checked: with 0 descriptors the subtraction would give 0xFFFFFFFF.
    if (enable && record != NULL && record->DescriptorCount != 0) {
        _HwaWriteMacReg(handle, ZANDOR_RXQ(iface->CurrentRxQueue, ZANDOR_Q_TAIL),
                        record->DescriptorCount - 1);
    }
    return status;
}

// ---- queue selection and queries
// ---------------------------------------------------------------------------------

HWA_STATUS _HwaZandorSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    // Makes a queue the current one, giving it a ring and programming it on first use. The queue
    // selected before is not stopped; it keeps its memory and its enable bit.
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(iface, queue);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 previous = iface->CurrentTxQueue;
    iface->CurrentTxQueue = queue;
    HWA_STATUS status = HWA_SUCCESS;
    if (record->Ring == NULL) {
        status =
            _HwaZandorAllocateTransmitResourcesPerQueue(handle, HWA_ZANDOR_TX_DEFAULT_DESCRIPTORS, queue);
        if (status == HWA_SUCCESS) {
            status = _HwaZandorSetupTransmitStructuresPerQueue(handle, queue);
        }
    }
    // A queue that could not be had is not selected: the one in use stays current.
    if (status != HWA_SUCCESS) {
        iface->CurrentTxQueue = previous;
    }
    // A queue without a programmed ring stays off: enabled, the device would fetch from address 0.
    if (status == HWA_SUCCESS && !_HwaZandorIsQueueEnabled(handle, queue, TRUE)) {
        const u32 reg = ZANDOR_TXQ(queue, ZANDOR_TXDCTL);
        _HwaWriteMacReg(handle, reg, _HwaReadMacReg(handle, reg) | ZANDOR_TXDCTL_ENABLE);
    }
    return status;
}

HWA_STATUS _HwaZandorSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    // Works like _HwaZandorSetCurrentTxQueue for the receive side. Since the start-up allocates
    // queue 0 alone, this is where the other receive queues get their ring and buffers.
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(iface, queue);
    if (record == NULL) {
        // A bad queue number is a bad parameter, not a bad handle.
        return HWA_PARAMETER_INVALID;
    }
    const u32 previous = iface->CurrentRxQueue;
    iface->CurrentRxQueue = queue;
    HWA_STATUS status = HWA_SUCCESS;
    if (record->Ring == NULL) {
        status = _HwaZandorAllocateReceiveResourcesPerQueue(handle, HWA_ZANDOR_RX_DEFAULT_DESCRIPTORS, queue);
        if (status == HWA_SUCCESS) {
            status = _HwaZandorSetupReceiveStructuresPerQueue(handle, queue);
        }
    }
    // The queue number was stored before the allocation, so a failure has to put the former one
    // back. Otherwise later calls that work on the current queue would find one without a ring.
    if (status != HWA_SUCCESS) {
        iface->CurrentRxQueue = previous;
    }
    if (status == HWA_SUCCESS && !_HwaZandorIsQueueEnabled(handle, queue, FALSE)) {
        const u32 reg = ZANDOR_RXQ(queue, ZANDOR_RXQCTL);
        _HwaWriteMacReg(handle, reg, _HwaReadMacReg(handle, reg) | ZANDOR_RXQCTL_ENABLE);
    }
    return status;
}

u32 _HwaZandorGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle) {
    // Without an interface the answer is 0, which is also a valid queue number; a caller that
    // needs to tell the two apart has to check the handle itself.
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    return iface != NULL ? iface->CurrentTxQueue : 0u;
}

u32 _HwaZandorGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    return iface != NULL ? iface->CurrentRxQueue : 0u;
}

u32 _HwaZandorGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle) {
    // Without an interface the count is 0, so loops over the queues simply do nothing.
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    return iface != NULL ? iface->TxQueueCount : 0u;
}

u32 _HwaZandorGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    return iface != NULL ? iface->RxQueueCount : 0u;
}

HWA_STATUS _HwaZandorGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaZandorGetTxQueueResourcesOnQueue(handle, iface->CurrentTxQueue, resources);
}

HWA_STATUS _HwaZandorGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaZandorGetRxQueueResourcesOnQueue(handle, iface->CurrentRxQueue, resources);
}

// Copies the queue's whole record into the caller's memory, which must have room for a
// HWA_ZANDOR_TX_CONTROL; the void pointer gives no way to check that. The copy is a snapshot: its
// indexes do not follow the queue, and its pointers still belong to the queue and become invalid
// when its resources are freed.
HWA_STATUS _HwaZandorGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources) {
    if (queue >= HwaGetTransmitQueueCount(handle) || resources == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ZANDOR_TX_CONTROL* record = TxRecord(_HwaZandorInterfaceOf(handle), queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    std::memcpy(resources, record, sizeof(*record));
    return HWA_SUCCESS;
}

// The same as for transmit, but the caller's memory must hold a HWA_ZANDOR_RX_CONTROL. The buffer
// arrays are shared with the queue and not copied.
HWA_STATUS _HwaZandorGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources) {
    if (queue >= HwaGetReceiveQueueCount(handle) || resources == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ZANDOR_RX_CONTROL* record = RxRecord(_HwaZandorInterfaceOf(handle), queue);
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    std::memcpy(resources, record, sizeof(*record));
    return HWA_SUCCESS;
}

// The answer is the number of descriptors in the current queue, not a size in bytes. A queue
// without a ring answers 0 with success, and the output is also 0 when the queue itself is
// unavailable.
HWA_STATUS _HwaZandorGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = 0;
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    HWA_ZANDOR_TX_CONTROL* record = iface != NULL ? TxRecord(iface, iface->CurrentTxQueue) : NULL;
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = record->DescriptorCount;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = 0;
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    HWA_ZANDOR_RX_CONTROL* record = iface != NULL ? RxRecord(iface, iface->CurrentRxQueue) : NULL;
    if (record == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    *size = record->DescriptorCount;
    return HWA_SUCCESS;
}

// ---- transmit mode and receive descriptor type
// -------------------------------------------------------------------

u32 _HwaZandorGetTxMode(HWA_ADAPTER_HANDLE handle) {
    // This is the default that the next queue set-up will use, not what a queue is running in;
    // _HwaZandorGetTxModeOnQueue reads that from the device.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? adapter->DefaultTransmitMode : HWA_ZANDOR_TX_MODE_UNKNOWN;
}

HWA_STATUS _HwaZandorSetTxMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Only the default is stored, and no register is written. Queues already running keep their
    // mode until they are set up again or _HwaZandorSetTxModeInAllQueues is called.
    adapter->DefaultTransmitMode = mode;
    HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD, "Set the default TX mode to %s\n",
                        ModeName(mode));
    return HWA_SUCCESS;
}

u32 _HwaZandorGetTxModeOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    u32 control = 0;
    // The read that reports a status is used here, so a failed read becomes the unknown mode
    // instead of a random bit being taken for push or pull.
    if (_HwaZandorReadMacRegister32(handle, ZANDOR_TXQ(queue, ZANDOR_TXDCTL), &control) != HWA_SUCCESS) {
        return HWA_ZANDOR_TX_MODE_UNKNOWN;
    }
    return (control & ZANDOR_TXDCTL_PUSH) != 0 ? HWA_ZANDOR_TX_MODE_PUSH : HWA_ZANDOR_TX_MODE_PULL;
}

HWA_STATUS _HwaZandorSetTxModeOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 mode) {
    const u32 current = _HwaZandorGetTxModeOnQueue(handle, queue);
    // An unreadable queue is answered with success too, so success does not prove that the queue
    // is in the wanted mode; _HwaZandorSetTxModeInAllQueues reads queue 0 back for that reason. A
    // queue already in the mode is not written, which leaves its enable bit alone.
    if (current == HWA_ZANDOR_TX_MODE_UNKNOWN || current == mode) {
        return HWA_SUCCESS;
    }
    HWA_STATUS status = HWA_SUCCESS;
    const HWA_ZANDOR_TX_CONTROL* record = TxRecord(_HwaZandorInterfaceOf(handle), queue);
    if (mode == HWA_ZANDOR_TX_MODE_PUSH && record != NULL && record->DescriptorCount > ZANDOR_PUSH_SLOTS) {
        // The push window has 256 slots per queue: a longer ring would leave the device and the ring apart.
        status = HWA_PARAMETER_INVALID;
    } else {
        // The value replaces the whole register, the enable bit included, so a queue whose mode
        // changes is off afterwards. The set-up enables it again right after this call, and
        // selecting the queue does so as well. A ring of 256 descriptors may go to push, one of
        // 264 is refused above.
        status = HwaWriteMacRegister32(handle, ZANDOR_TXQ(queue, ZANDOR_TXDCTL),
                                       mode == HWA_ZANDOR_TX_MODE_PUSH ? ZANDOR_TXDCTL_PUSH : 0u);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                            "Error: Setting TX mode = %s on queue %d failed.\n",
                            mode == HWA_ZANDOR_TX_MODE_PULL ? "Pull" : "Push", queue);
    }
    return status;
}

HWA_STATUS _HwaZandorSetTxModeInAllQueues(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                        "_HwaZandorSetTxModeInAllQueues: Set TX mode on all queues to %s\n", ModeName(mode));
    HWA_STATUS status = HWA_SUCCESS;
    const u32 queues = HwaGetTransmitQueueCount(handle);
    // Stops at the first queue that fails. The queues before it keep the new mode and those after
    // it the old one, and the stored default is not changed.
    for (u32 q = 0; q < queues && status == HWA_SUCCESS; q++) {
        status = _HwaZandorSetTxModeOnQueue(handle, q, mode);
    }
    const u32 first = _HwaZandorGetTxModeOnQueue(handle, 0);
    HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD, "Queue 0 is in %s mode.\n",
                        ModeName(first));
    // A mismatch on queue 0 is only logged. The returned status comes from the loop alone.
    if (first != mode) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                            "Error: queue 0 TX mode=%s is different than TxMode to set = %s\n",
                            ModeName(first), ModeName(mode));
    }
    return status;
}

HWA_STATUS _HwaZandorSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    // One descriptor type is supported, so the call can do no more than bring records that hold
    // another value, such as queues not set up yet, to that type.
    if (type != HWA_ZANDOR_RX_DESCRIPTOR_TYPE) {
        return HWA_PARAMETER_INVALID;
    }
    if (iface == NULL || iface->RxQueues == NULL || iface->RxQueueCount == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    for (u32 q = 0; q < iface->RxQueueCount; q++) {
        HWA_ZANDOR_RX_CONTROL* record = &iface->RxQueues[q];
        if (record->DescriptorType != type) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setting descriptor type %d in queue %d\n", type,
                                q);
            record->DescriptorType = type;
            // A queue with a ring is started over, which rebuilds its descriptors and resets head
            // and tail; packets still waiting in it are lost. A queue without a ring just has the
            // type noted and is programmed when it is first selected.
            if (record->Ring != NULL) {
                (void)_HwaZandorSetupReceiveStructuresPerQueue(handle, q);
            }
        }
    }
    return HWA_SUCCESS;
}

u32 _HwaZandorGetRxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    HWA_ZANDOR_RX_CONTROL* record = iface != NULL ? RxRecord(iface, iface->CurrentRxQueue) : NULL;
    // 0 stands for no current queue to ask, which happens without an interface or without receive
    // queues.
    if (record == NULL) {
        return 0;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Getting RX descriptor type %d for queue %d\n",
                        record->DescriptorType, iface->CurrentRxQueue);
    return record->DescriptorType;
}
