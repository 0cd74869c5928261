// Test traffic over the 100-gigabit rings: packet preload and bulk posting, single posts with a caller's
// descriptor, transmit confirmation by write-back or through the transmit completion queue, receive with the
// slot refilled, the queue-enabled test, and the completion queue itself.
#include "lorvo_traffic.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_toolsq.h"
#include "shared/lorvo_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kQueueMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
constexpr HWA_DEBUG_MASK kErrorMask = HWA_DEBUG_ERRORS | kQueueMask;
constexpr HWA_DEBUG_MASK kPacketMask = HWA_DEBUG_PACKET_DUMP;
// Fewer free descriptors than this and nothing is posted.
constexpr u32 kMinimumFreeDescriptors = 4;
// The confirmation starts from a type no completion has.
constexpr u32 kNoCompletionType = 7;
constexpr u32 kPfLimit = 8;
constexpr u32 kConfirmRoundUs = 1;
// Receive status word: end of packet seen, and where each write-back error bit e0-e5 goes.
constexpr u32 kRxStatusEop = 0x1;
constexpr u32 kRxErrorBits[] = {20, 21, 22, 6, 5, 24};
constexpr u32 kRxStatusTagShift = 16;
constexpr u32 kRxStatusTagMask = 0xFFFF0000u;

u64 Get64(const u8* bytes, u32 at) {
    u64 value = 0;
    std::memcpy(&value, bytes + at, sizeof(value));
    return value;
}
void Put64(u8* bytes, u32 at, u64 value) {
    std::memcpy(bytes + at, &value, sizeof(value));
}
u32 Get32(const u8* bytes, u32 at) {
    u32 value = 0;
    std::memcpy(&value, bytes + at, sizeof(value));
    return value;
}
u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}
u32 Low(u64 value) {
    return static_cast<u32>(value);
}

u32 QueueRegister(u32 base, u32 index) {
    return base + LORVO_QUEUE_REG_STEP * index;
}

// Completion-queue registers go through the family's own register access.
HWA_STATUS ReadCq(HWA_ADAPTER_HANDLE handle, u32 base, u32 id, u32* value) {
    return _HwaLorvoReadMacRegister32(handle, QueueRegister(base, id), value);
}
HWA_STATUS WriteCq(HWA_ADAPTER_HANDLE handle, u32 base, u32 id, u32 value) {
    return _HwaLorvoWriteMacRegister32(handle, QueueRegister(base, id), value);
}

u32 RxStride(const HWA_LORVO_RX_CONTROL* record) {
    return record->DescriptorType == HWA_LORVO_RX_DESCRIPTOR_32 ? 2u : 1u;
}

bool CompletionQueueMethod(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->TxResourceMethod == HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE;
}

// A slot's buffer goes back before the slot takes another, so that no pool buffer is lost.
void DropSlotBuffer(HWA_ADAPTER_STRUCTURE* adapter, HWA_LORVO_TX_CONTROL* record, u32 slot, u32 queue) {
    if (record->BufferIndex[slot] != HWA_TX_BUFFER_NONE) {
        (void)_HwaReleaseTransmitBuffer(adapter, &record->BufferIndex[slot], queue);
        record->BufferIndex[slot] = HWA_TX_BUFFER_NONE;
    }
}

// Undoes the completion queue's claim: the id reads free again and the ring goes.
void UndoCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 id, void* ring) {
    (void)_HwaLorvoWritePhysicalAddressOfCompletionQueue(handle, id, 0, 0);
    if (ring != NULL) {
        (void)_HwaLorvoFreeResourcesForCompletionQueue(handle, ring);
    }
}

} // namespace

// ---- completion-queue primitives
// ---------------------------------------------------------------------------

HWA_STATUS _HwaLorvoReadPhysicalAddressOfCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 id, u64* address) {
    if (address == NULL || id >= HWA_LORVO_CQ_IDS) {
        return HWA_PARAMETER_INVALID;
    }
    u32 low = 0;
    u32 high = 0;
    HWA_STATUS status = ReadCq(handle, LORVO_TXCQ_ADDR_LOW, id, &low);
    if (status == HWA_SUCCESS) {
        status = ReadCq(handle, LORVO_TXCQ_ADDR_HIGH, id, &high);
    }
    *address = static_cast<u64>(high) << 32 | low;
    return status;
}

HWA_STATUS _HwaLorvoWritePhysicalAddressOfCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 id, u64 address,
                                                          u32 length) {
    if (id >= HWA_LORVO_CQ_IDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = WriteCq(handle, LORVO_TXCQ_ADDR_LOW, id, Low(address));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot write low part of PA for %d queue\n", id);
        return status;
    }
    status = WriteCq(handle, LORVO_TXCQ_ADDR_HIGH, id, High(address));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot write high part of PA for %d queue\n", id);
        return status;
    }
    status = WriteCq(handle, LORVO_TXCQ_LENGTH, id, length);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot write ring length\n");
    }
    return status;
}

HWA_STATUS _HwaLorvoFindFreeCompletionQueueId(HWA_ADAPTER_HANDLE handle, u32* id) {
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 candidate = 0; candidate < HWA_LORVO_CQ_IDS; candidate++) {
        u64 address = 0;
        const HWA_STATUS status = _HwaLorvoReadPhysicalAddressOfCompletionQueue(handle, candidate, &address);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "Cannot read physical address of completion queue: %s\n",
                                HwaGetStatusText(status));
            return status;
        }
        if (address == 0) {
            *id = candidate;
            return HWA_SUCCESS;
        }
    }
    return HWA_RESOURCE_UNAVAILABLE;
}

HWA_STATUS _HwaLorvoAssociateCompletionQueueIdWithPort(HWA_ADAPTER_HANDLE handle, u32 id, u32 pf) {
    if (_HwaAdapterOf(handle) == NULL || pf >= kPfLimit || id >= HWA_LORVO_CQ_IDS) {
        HwaMaskedDebugPrint(kErrorMask, "Parameter is incorrect: %p, %d, %d\n", handle, id, pf);
        return HWA_PARAMETER_INVALID;
    }
    return WriteCq(handle, LORVO_TXCQ_ASSOCIATION, id,
                   (pf & LORVO_TXCQ_ASSOCIATION_PF_MASK) | LORVO_TXCQ_ASSOCIATION_VALID);
}

HWA_STATUS _HwaLorvoAllocateResourcesForCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 entries,
                                                        void** virtualAddress, u64* physicalAddress) {
    if (virtualAddress == NULL || physicalAddress == NULL || entries == 0 || entries > HWA_LORVO_CQ_ENTRIES) {
        return HWA_PARAMETER_INVALID;
    }
    *virtualAddress = HwaAllocateDeviceDmaMemory(handle, entries * HWA_LORVO_CQ_ENTRY_BYTES, 0,
                                                 physicalAddress, __FILE__, __LINE__);
    if (*virtualAddress == NULL) {
        *physicalAddress = 0;
        HwaMaskedDebugPrint(kErrorMask, "Cannot allocate memory for a completion queue ring\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoFreeResourcesForCompletionQueue(HWA_ADAPTER_HANDLE handle, void* virtualAddress) {
    if (_HwaAdapterOf(handle) == NULL || virtualAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaFreeDeviceDmaMemory(handle, virtualAddress, __FILE__, __LINE__);
    return HWA_SUCCESS;
}

u8 _HwaLorvoReadCompletionQueueGeneration(HWA_ADAPTER_HANDLE handle, u32 id) {
    u32 value = 0;
    if (id < HWA_LORVO_CQ_IDS) {
        (void)ReadCq(handle, LORVO_TXCQ_GENERATION, id, &value);
    }
    return static_cast<u8>(value & LORVO_TXCQ_GENERATION_BIT);
}

HWA_STATUS _HwaLorvoReadCompletionQueueDescriptorFromCache(HWA_ADAPTER_HANDLE handle, u32 id, u32 bank,
                                                           u32* word) {
    if (word == NULL || id >= HWA_LORVO_CQ_IDS || bank >= HWA_LORVO_CQ_CACHE_WORDS) {
        return HWA_PARAMETER_INVALID;
    }
    return ReadCq(handle, LORVO_TXCQ_CACHE + LORVO_TXCQ_CACHE_STEP * bank, id, word);
}

HWA_STATUS _HwaLorvoReadCompletionTypeFromCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 id, u32 txQueue,
                                                          u32 generation, u32* descriptorIndex, u32* type) {
    if (type == NULL || _HwaAdapterOf(handle) == NULL || generation > 1) {
        HwaMaskedDebugPrint(kErrorMask, "Parameter is invalid: %p, %d, %d\n", handle, txQueue, generation);
        return HWA_PARAMETER_INVALID;
    }
    for (u32 bank = 0; bank < HWA_LORVO_CQ_CACHE_WORDS; bank++) {
        u32 word = 0;
        const HWA_STATUS status = _HwaLorvoReadCompletionQueueDescriptorFromCache(handle, id, bank, &word);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "Cannot read completion queue descriptor from cache: %s\n",
                                HwaGetStatusText(status));
            return status;
        }
        if ((word & LORVO_TXCQ_WORD_QUEUE_MASK) != txQueue) {
            continue;
        }
        const u32 wordGeneration = (word >> LORVO_TXCQ_WORD_GENERATION_SHIFT) & 1u;
        if (wordGeneration != generation) {
            HwaMaskedDebugPrint(
                kErrorMask, "Found TxQueueID (%d) in the cache, but it has different generation: %d != %d\n",
                txQueue, wordGeneration, generation);
            return HWA_RESOURCE_UNAVAILABLE;
        }
        if (descriptorIndex != NULL) {
            *descriptorIndex = (word >> LORVO_TXCQ_WORD_INDEX_SHIFT) & LORVO_TXCQ_WORD_INDEX_MASK;
        }
        *type = (word >> LORVO_TXCQ_WORD_TYPE_SHIFT) & LORVO_TXCQ_WORD_TYPE_MASK;
        return HWA_SUCCESS;
    }
    return HWA_SUCCESS;
}

// ---- completion queue
// ----------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoInitializeCompletionQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (adapter == NULL || iface == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "Handle is not valid\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!CompletionQueueMethod(adapter)) {
        HwaMaskedDebugPrint(kErrorMask, "Resource method is not set to completion queue\n");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (iface->CompletionQueue.Initialized) {
        HwaMaskedDebugPrint(kQueueMask, "Completion queue already initialized, skipping...\n");
        return HWA_SUCCESS;
    }
    u32 id = 0;
    if (_HwaLorvoFindFreeCompletionQueueId(handle, &id) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot find free completion Queue ID...\n");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HWA_STATUS status = _HwaLorvoAssociateCompletionQueueIdWithPort(handle, id, iface->Hw.pf_id);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot reserve completion Queue ID...\n");
        return status;
    }
    void* ring = NULL;
    u64 physical = 0;
    status = _HwaLorvoAllocateResourcesForCompletionQueue(handle, HWA_LORVO_CQ_ENTRIES, &ring, &physical);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot allocate resources for completion queue: %s - %p/0x%llx\n",
                            HwaGetStatusText(status), ring, static_cast<unsigned long long>(physical));
        UndoCompletionQueue(handle, id, NULL);
        return status;
    }
    status = _HwaLorvoWritePhysicalAddressOfCompletionQueue(handle, id, physical, HWA_LORVO_CQ_ENTRIES);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot write resource address in registers\n");
        UndoCompletionQueue(handle, id, ring);
        return status;
    }
    iface->CompletionQueue.Initialized = 1;
    iface->CompletionQueue.Ring = ring;
    iface->CompletionQueue.RingPhysical = physical;
    iface->CompletionQueue.Length = HWA_LORVO_CQ_ENTRIES;
    iface->CompletionQueue.Id = id;
    iface->CompletionQueue.LastGeneration = _HwaLorvoReadCompletionQueueGeneration(handle, id);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReleaseCompletionQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (adapter == NULL || iface == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "Handle is invalid\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!iface->CompletionQueue.Initialized) {
        return HWA_SUCCESS;
    }
    iface->CompletionQueue.Initialized = 0;
    HWA_STATUS status =
        _HwaLorvoWritePhysicalAddressOfCompletionQueue(handle, iface->CompletionQueue.Id, 0, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot clear physical address of CQ\n");
        return status;
    }
    status = _HwaLorvoFreeResourcesForCompletionQueue(handle, iface->CompletionQueue.Ring);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Cannot release memory\n");
        return status;
    }
    iface->CompletionQueue.Ring = NULL;
    iface->CompletionQueue.RingPhysical = 0;
    iface->CompletionQueue.Length = 0;
    return HWA_SUCCESS;
}

// ---- queue state
// ---------------------------------------------------------------------------------------------

BOOLEAN _HwaLorvoIsTransmitEnabled(HWA_ADAPTER_HANDLE handle) {
    u32 value = 0;
    (void)_HwaLorvoReadMacRegister32(handle, LORVO_TX_ENABLED, &value);
    return (value & LORVO_TX_ENABLED_BIT) != 0 ? TRUE : FALSE;
}

BOOLEAN _HwaLorvoIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    if (transmit) {
        return _HwaLorvoIsTransmitEnabled(handle);
    }
    u32 value = 0;
    (void)HwaReadMacRegister32(handle, QueueRegister(LORVO_QRX_CTRL, queue), &value);
    return (value & LORVO_QRX_CTRL_ENABLED) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaLorvoSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)handle;
    (void)enable;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)handle;
    (void)enable;
    return HWA_SUCCESS;
}

// ---- transmit
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoConfirmTransmit(HWA_ADAPTER_HANDLE handle, HWA_LORVO_TX_CONTROL* record, u32 timeout,
                                    u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (adapter == NULL || iface == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "NULL pointer passed as Adapter Handle in %s\n", __func__);
        return HWA_PARAMETER_INVALID;
    }
    if (record == NULL || record->Ring == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 watched = record->NextToUse == 0 ? record->DescriptorCount - 1 : record->NextToUse - 1;
    HWA_STATUS result = HWA_TRANSMIT_TIMEOUT;
    u32 type = kNoCompletionType;
    // Counted in 64 bits: a time-out of 0xFFFFFFFF is that many rounds and one more, not a wait without end.
    for (u64 round = 0; round <= timeout; round++) {
        if (CompletionQueueMethod(adapter)) {
            const u8 generation = _HwaLorvoReadCompletionQueueGeneration(handle, iface->CompletionQueue.Id);
            if (generation != iface->CompletionQueue.LastGeneration) {
                const HWA_STATUS status = _HwaLorvoReadCompletionTypeFromCompletionQueue(
                    handle, iface->CompletionQueue.Id, queue, generation, NULL, &type);
                if (status != HWA_SUCCESS) {
                    HwaMaskedDebugPrint(kErrorMask, "Cannot read completion type: %s\n",
                                        HwaGetStatusText(status));
                    return status;
                }
                if (type >= 1 && type <= 3) {
                    return HWA_SUCCESS;
                }
                HwaMaskedDebugPrint(kQueueMask, "Transmission completion type: %d\n", type);
                result = HWA_TRANSMIT_TIMEOUT;
            }
        } else {
            u8 descriptor[HWA_LORVO_TX_DESC_BYTES];
            (void)HwaKtoUMemcpy(
                descriptor, static_cast<u8*>(record->Ring) + static_cast<u64>(watched) * sizeof(descriptor),
                sizeof(descriptor));
            if ((Get64(descriptor, 8) & HWA_LORVO_TX_DESC_TYPE_MASK) == HWA_LORVO_TX_DESC_TYPE_DONE) {
                // The buffer this very descriptor carried is done with.
                DropSlotBuffer(adapter, record, watched, queue);
                return HWA_SUCCESS;
            }
        }
        HwaDelayMicroseconds(kConfirmRoundUs);
    }
    return result;
}

HWA_STATUS _HwaLorvoTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                     u32 size, void* reserved, void* descriptor) {
    (void)reserved;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (adapter == NULL || iface == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "NULL pointer passed as Adapter Handle in %s\n", __func__);
        return HWA_PARAMETER_INVALID;
    }
    HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    if (record == NULL || record->Ring == NULL || descriptor == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 d[HWA_LORVO_TX_DESC_BYTES];
    std::memcpy(d, descriptor, sizeof(d));
    u64 qw1 = Get64(d, 8);
    const bool context = (qw1 & HWA_LORVO_TX_DESC_TYPE_MASK) == HWA_LORVO_TX_DESC_TYPE_CONTEXT;
    const bool carriesData = !context && data != NULL;
    // A frame must fit the pool buffer it is copied into.
    if (carriesData && size > adapter->TxBufferPool.BufferSize) {
        return HWA_PARAMETER_INVALID;
    }
    u32 free = 0;
    const HWA_STATUS status = data != NULL ? _HwaGenericGetTransmitResourceCountOnQueue(handle, queue, &free)
                                           : HwaGetTransmitDescriptorCountOnQueue(handle, queue, &free);
    if (status != HWA_SUCCESS) {
        return status;
    }
    record->FreeCount = free;
    if (free < kMinimumFreeDescriptors) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 slot = record->NextToUse;
    if (carriesData) {
        const u32 index = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (index == HWA_TX_BUFFER_NONE) {
            return HWA_RESOURCE_UNAVAILABLE;
        }
        DropSlotBuffer(adapter, record, slot, queue);
        record->BufferIndex[slot] = index;
        const HWA_TX_BUFFER* buffer = &adapter->TxBufferPool.Entries[index];
        (void)HwaUtoKMemcpy(buffer->VirtualAddress, data, size);
        qw1 &= ~(HWA_LORVO_TX_DESC_SIZE_MASK << HWA_LORVO_TX_DESC_SIZE_SHIFT);
        qw1 |= (static_cast<u64>(size) & HWA_LORVO_TX_DESC_SIZE_MASK) << HWA_LORVO_TX_DESC_SIZE_SHIFT;
        Put64(d, 0, buffer->PhysicalAddress);
    }
    qw1 &= ~HWA_LORVO_TX_DESC_CLEARED_COMMANDS;
    Put64(d, 8, qw1);
    (void)HwaUtoKMemcpy(static_cast<u8*>(record->Ring) + static_cast<u64>(slot) * sizeof(d), d, sizeof(d));
    record->NextToUse = (slot + 1) % record->DescriptorCount;
    if (!context) {
        (void)HwaWriteMacRegister32(handle, QueueRegister(LORVO_QTX_DOORBELL, queue), record->NextToUse);
    }
    if (CompletionQueueMethod(adapter)) {
        iface->CompletionQueue.LastGeneration =
            _HwaLorvoReadCompletionQueueGeneration(handle, iface->CompletionQueue.Id);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                        void* flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        HwaMaskedDebugPrint(kErrorMask, "NULL pointer passed as Adapter Handle in %s\n", __func__);
        return HWA_PARAMETER_INVALID;
    }
    u64 qw1 = HWA_LORVO_TX_DESC_TYPE_DATA;
    if (adapter->TxResourceMethod == HWA_LORVO_RESOURCE_METHOD_DEFAULT ||
        adapter->TxResourceMethod == HWA_LORVO_RESOURCE_METHOD_WRITEBACK) {
        qw1 |= HWA_LORVO_TX_DESC_RS;
    }
    if (flags == NULL) {
        qw1 |= HWA_LORVO_TX_DESC_EOP;
    } else {
        u32 value = 0;
        std::memcpy(&value, flags, sizeof(value));
        if ((value & 1u) != 0) {
            qw1 |= HWA_LORVO_TX_DESC_EOP | HWA_LORVO_TX_DESC_RS;
        }
    }
    u8 d[HWA_LORVO_TX_DESC_BYTES] = {};
    Put64(d, 8, qw1);
    return HwaTransmitDataAndDescriptorOnQueue(handle, queue, data, size, NULL, d);
}

HWA_STATUS _HwaLorvoTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                                  u32 timeout, void* flags) {
    const HWA_STATUS status = _HwaLorvoTransmitDataOnQueue(handle, queue, data, size, flags);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaLorvoConfirmTransmit(handle, _HwaLorvoTxControl(handle, queue), timeout, queue);
}

HWA_STATUS _HwaLorvoTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor) {
    return HwaTransmitDataAndDescriptorOnQueue(handle, queue, NULL, 0, NULL, descriptor);
}

HWA_STATUS _HwaLorvoTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue,
                                                               void* data, u32 size, u32 timeout,
                                                               void* descriptor, void* reserved) {
    const HWA_STATUS status =
        HwaTransmitDataAndDescriptorOnQueue(handle, queue, data, size, reserved, descriptor);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaLorvoConfirmTransmit(handle, _HwaLorvoTxControl(handle, queue), timeout, queue);
}

HWA_STATUS _HwaLorvoLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* data, u32 totalSize, u32 packetSize,
                                u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    if (record == NULL || record->Ring == NULL || data == NULL || count == NULL || packetSize == 0 ||
        packetSize > adapter->TxBufferPool.BufferSize) {
        return HWA_PARAMETER_INVALID;
    }
    u32 packets = totalSize / packetSize;
    u32 free = 0;
    const HWA_STATUS status = HwaGetTransmitResourceCountOnQueue(handle, queue, &free);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (packets == 0) {
        return HWA_PARAMETER_INVALID;
    }
    if (free == 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 descriptors = *count == 0xFFFFFFFFu ? record->DescriptorCount : (*count < free ? *count : free);
    // Only packets some descriptor will carry take a buffer.
    if (packets > descriptors) {
        packets = descriptors;
    }
    if (descriptors == 0) {
        *count = 0;
        return HWA_SUCCESS;
    }
    u32* buffers = static_cast<u32*>(HwaAllocateMemory(packets * sizeof(u32), __FILE__, __LINE__));
    if (buffers == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    const u32 wanted = packets;
    for (u32 k = 0; k < wanted; k++) {
        const u32 index = _HwaGetNextAvailableTransmitBuffer(adapter, queue);
        if (index == HWA_TX_BUFFER_NONE) {
            if (k == 0) {
                HwaMaskedDebugPrint(kErrorMask,
                                    "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                                    k, wanted);
                HwaFreeMemory(buffers, __FILE__, __LINE__);
                return HWA_RESOURCE_UNAVAILABLE;
            }
            HwaMaskedDebugPrint(
                kErrorMask,
                "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned "
                "buf will be transmitted\n",
                k, wanted);
            packets = k;
            break;
        }
        buffers[k] = index;
        (void)HwaUtoKMemcpy(adapter->TxBufferPool.Entries[index].VirtualAddress,
                            data + static_cast<u64>(k) * packetSize, packetSize);
    }
    u8* cache = static_cast<u8*>(record->DescriptorCache);
    for (u32 i = 0; i < descriptors; i++) {
        const u32 slot = (record->NextToUse + i) % record->DescriptorCount;
        const u32 packet = i % packets;
        const u32 index = buffers[packet];
        HwaMaskedDebugPrint(kPacketMask, "Copying buf offset %d to descriptor index %d for packetsize %d\n",
                            packet * packetSize, slot, packetSize);
        u8* d = cache + static_cast<u64>(slot) * HWA_LORVO_TX_DESC_BYTES;
        Put64(d, 0, adapter->TxBufferPool.Entries[index].PhysicalAddress);
        Put64(d, 8,
              (static_cast<u64>(packetSize) & HWA_LORVO_TX_DESC_SIZE_MASK) << HWA_LORVO_TX_DESC_SIZE_SHIFT |
                  HWA_LORVO_TX_DESC_EOP | HWA_LORVO_TX_DESC_RS | HWA_LORVO_TX_DESC_TYPE_DATA);
        DropSlotBuffer(adapter, record, slot, queue);
        if (i >= packets) {
            (void)_HwaHoldTransmitBuffer(adapter, index, queue);
        }
        record->BufferIndex[slot] = index;
    }
    HwaFreeMemory(buffers, __FILE__, __LINE__);
    *count = descriptors;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 data, u32 totalSize,
                                    s32 packetSize, u32* count) {
    HWA_LORVO_TX_CONTROL* record = _HwaLorvoTxControl(handle, queue);
    if (record == NULL || record->Ring == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (data != 0) {
        status = HwaLoadPackets(handle, queue, reinterpret_cast<u8*>(data), totalSize,
                                static_cast<u32>(packetSize), count);
        HwaMaskedDebugPrint(kQueueMask, "Packet Count from HwaLoadPackets = %d\n", *count);
        // A full ring would leave the doorbell where the head is: nothing would go.
        if (status == HWA_SUCCESS && *count == record->DescriptorCount) {
            *count -= 2;
        }
    } else {
        u32 free = 0;
        status = HwaGetTransmitDescriptorCountOnQueue(handle, queue, &free);
        if (status == HWA_SUCCESS && free < *count) {
            *count = free;
        }
        HwaMaskedDebugPrint(kQueueMask, "Packet Count = %d\n", *count);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 descriptors = record->DescriptorCount;
    const u32 posted = *count < descriptors ? *count : descriptors;
    const u32 first = record->NextToUse;
    const u32 run = posted < descriptors - first ? posted : descriptors - first;
    const u8* cache = static_cast<const u8*>(record->DescriptorCache);
    u8* ring = static_cast<u8*>(record->Ring);
    if (run != 0) {
        (void)HwaUtoKMemcpy(ring + static_cast<u64>(first) * HWA_LORVO_TX_DESC_BYTES,
                            cache + static_cast<u64>(first) * HWA_LORVO_TX_DESC_BYTES,
                            static_cast<u64>(run) * HWA_LORVO_TX_DESC_BYTES);
    }
    if (posted > run) {
        (void)HwaUtoKMemcpy(ring, cache, static_cast<u64>(posted - run) * HWA_LORVO_TX_DESC_BYTES);
    }
    if (posted > 0) {
        u32 head = 0;
        (void)HwaReadMacRegister32(handle, QueueRegister(LORVO_QTX_HEAD, queue), &head);
        u32 next = (first + posted) % descriptors;
        if ((next + 1) % descriptors == head) {
            next = next == 0 ? descriptors - 1 : next - 1;
        }
        HwaMaskedDebugPrint(kQueueMask, "Head = %d, Tail = %d\n", head, next);
        (void)HwaWriteMacRegister32(handle, QueueRegister(LORVO_QTX_DOORBELL, queue), next);
        record->NextToUse = next;
    }
    return HWA_SUCCESS;
}

// ---- receive
// -------------------------------------------------------------------------------------------------

namespace {

// Hands the descriptor back to the hardware in its read form (its buffer in both address words) and moves
// the tail onto it. The caller has checked the queue's record and the index. The run of write-backs read
// ahead keeps what the ring now holds: an armed descriptor is read again when it is next taken.
void Rearm(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface, HWA_LORVO_RX_CONTROL* record,
           u32 queue, u32 descriptor, u32 stride) {
    u8 d[HWA_LORVO_RX_DESC32_BYTES] = {};
    const u64 address = record->BufferPhysical[descriptor * stride];
    Put64(d, 0, address);
    Put64(d, 8, address);
    const u32 bytes = stride * HWA_LORVO_RX_SLOT_BYTES;
    (void)HwaUtoKMemcpy(static_cast<u8*>(record->Ring) + static_cast<u64>(descriptor) * bytes, d, bytes);
    lor_rx_ahead_rearmed(iface != NULL ? &iface->RxAhead : NULL, record->Ring, queue, bytes, descriptor, d);
    (void)HwaWriteMacRegister32(handle, QueueRegister(LORVO_QRX_TAIL, queue), descriptor);
    record->Tail = descriptor;
}

} // namespace

HWA_STATUS _HwaLorvoRefillReceiveDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 descriptor) {
    HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, queue);
    if (record == NULL || record->Ring == NULL || record->Buffers == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 stride = RxStride(record);
    if (descriptor >= record->SlotCount / stride) {
        return HWA_PARAMETER_INVALID;
    }
    Rearm(handle, _HwaLorvoInterfaceOf(handle), record, queue, descriptor, stride);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                    u32* length, void* descriptor, u32* status) {
    HwaMaskedDebugPrint(kQueueMask, "%s (RX Queue = %d)\n", __func__, queue);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_RX_CONTROL* record = _HwaLorvoRxControl(handle, queue);
    if (record == NULL || record->Ring == NULL || record->Buffers == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 stride = RxStride(record);
    const u32 bytes = stride * HWA_LORVO_RX_SLOT_BYTES;
    const u32 descriptors = record->SlotCount / stride;
    const u32 index = record->NextToClean;
    const u64 offset = static_cast<u64>(index) * bytes;
    // Copied out of the run read ahead: the re-arm below writes over the run's copy.
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    u8 wb[HWA_LORVO_RX_DESC32_BYTES] = {};
    u64 single[HWA_LORVO_RX_DESC32_BYTES / 8];
    std::memcpy(wb,
                lor_rx_ahead_read(iface != NULL ? &iface->RxAhead : NULL, record->Ring, queue, bytes,
                                  descriptors, index, HWA_LORVO_RX_WB_DONE, single),
                bytes);
    const u64 qw0 = Get64(wb, 0);
    const u64 qw1 = Get64(wb, 8);
    if ((qw1 & HWA_LORVO_RX_WB_DONE) == 0) {
        HwaMaskedDebugPrint(kQueueMask,
                            "_HwaLorvoReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = %X\n",
                            queue);
        const u64 physical = record->RingPhysical + offset;
        HwaMaskedDebugPrint(kQueueMask, "Descriptor Physical:  %08X'%08X\n", High(physical), Low(physical));
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (status != NULL) {
        u32 word = 0;
        if ((qw1 & HWA_LORVO_RX_WB_EOP) != 0) {
            word = kRxStatusEop;
            for (u32 e = 0; e < sizeof(kRxErrorBits) / sizeof(kRxErrorBits[0]); e++) {
                if (((qw1 >> (HWA_LORVO_RX_WB_ERROR_SHIFT + e)) & 1u) != 0) {
                    word |= 1u << kRxErrorBits[e];
                }
            }
            if ((qw1 & HWA_LORVO_RX_WB_TAG1_PRESENT) != 0) {
                const u32 tag = static_cast<u32>(qw0 >> HWA_LORVO_RX_WB_TAG1_SHIFT) & 0xFFFFu;
                HwaMaskedDebugPrint(kQueueMask, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", tag);
                word |= tag << kRxStatusTagShift;
            }
            if (stride == 2 && (Get32(wb, 16) & HWA_LORVO_RX_WB_TAG2_PRESENT) != 0) {
                const u32 tag = Get32(wb, 20) >> HWA_LORVO_RX_WB_TAG2_SHIFT;
                HwaMaskedDebugPrint(kQueueMask, "Vlan packet is identified.  VLAN Tag 2 = 0x%04X\n", tag);
                word = (word & ~kRxStatusTagMask) | tag << kRxStatusTagShift;
            }
        }
        *status = word;
    }
    if (buffer != NULL && length != NULL && *length != 0) {
        // The length is the hardware's: it never reaches past the buffer it describes.
        const u32 packetLength = static_cast<u32>(qw1 >> HWA_LORVO_RX_WB_LENGTH_SHIFT);
        u32 copy = *length < packetLength ? *length : packetLength;
        const u32 limit = adapter->MaxPacketSize != 0 ? adapter->MaxPacketSize : _HwaLorvoQueueBufferSize();
        copy = copy < limit ? copy : limit;
        copy = copy < _HwaLorvoQueueBufferSize() ? copy : _HwaLorvoQueueBufferSize();
        (void)HwaKtoUMemcpy(buffer, record->Buffers[index * stride], copy);
        *length = copy;
        const u64 address = record->BufferPhysical[index * stride];
        HwaMaskedDebugPrint(kPacketMask, "%d) Length of packet = %d\n", index, copy);
        HwaMaskedDebugPrint(kPacketMask, "%d) Buffer Address: %08X'%08X\n", index, High(address),
                            Low(address));
        HwaMaskedDebugPrint(kPacketMask, "%d) Raw Fields: %08X'%08X\n", index, High(qw1), Low(qw1));
    }
    if (descriptor != NULL) {
        std::memcpy(descriptor, wb, bytes);
    }
    std::memcpy(static_cast<u8*>(record->DescriptorCache) + offset, wb, bytes);
    // The record was found and checked above and cannot have changed since: the slot goes back to the
    // hardware without looking the queue up again.
    if (index < descriptors) {
        Rearm(handle, iface, record, queue, index, stride);
    }
    record->NextToClean = (index + 1) % descriptors;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                       u32* status) {
    return HwaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, NULL, status);
}

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoTrafficOperations = {
    .SetTransmitUnit = _HwaLorvoSetTransmitUnit,
    .SetReceiveUnit = _HwaLorvoSetReceiveUnit,
    .TransmitDataOnQueue = _HwaLorvoTransmitDataOnQueue,
    .TransmitDataOnQueueAndConfirm = _HwaLorvoTransmitDataOnQueueAndConfirm,
    .TransmitDataAndDescriptorOnQueueAndConfirm = _HwaLorvoTransmitDataAndDescriptorOnQueueAndConfirm,
    .TransmitDescriptorOnQueue = _HwaLorvoTransmitDescriptorOnQueue,
    .ReceiveDataOnQueue = _HwaLorvoReceiveDataOnQueue,
    .ReceiveDataAndDescriptorOnQueue = _HwaLorvoReceiveDataAndDescriptorOnQueue,
    .TransmitDataAndDescriptorOnQueue = _HwaLorvoTransmitDataAndDescriptorOnQueue,
    .IsQueueEnabled = _HwaLorvoIsQueueEnabled,
    .LoadPackets = _HwaLorvoLoadPackets,
    .TransmitPackets = _HwaLorvoTransmitPackets,
};
HWA_PARTIAL_TABLE_END
