// The 100-gigabit adapter's transmit and receive rings for test traffic: one transmit ring and one receive
// ring per queue of the PF, their host-side records, the queues' LAN contexts (transmit queues added to the
// firmware, receive contexts written to the registers), the receive-queue enable handshake, the receive
// descriptor type, queue selection and the resource-calculation method by which the transmit path learns
// how many descriptors are free.
//
// A queue goes: no ring -> allocated (ring, cache, buffers) -> set up (context in firmware or hardware, a
// receive queue enabled) -> freed. The control tables (one record per queue) are created zeroed with the
// transmit/receive initialisation and freed at release; the rings live from start to stop.
#pragma once
#include "device_i.h"
#include "lorvo_i.h"

// Handed whole to callers by GetTxQueueResources: field order and widths are part of the interface.
struct HWA_LORVO_TX_CONTROL {
    u64 RingPhysical;      // 0 when not allocated
    void* Ring;            // DescriptorCount x 16 bytes of DMA memory, 4096-aligned
    void* DescriptorCache; // one prepared descriptor per ring slot (the packet preload writes them)
    u32 DescriptorCount;   // a multiple of 8
    u32 NextToClean;       // 0 after set-up; nothing moves it
    u32 NextToUse;         // the slot the next descriptor goes to; the doorbell is written with it
    u32 FreeCount;         // the count after set-up, then the last free-descriptor count measured
    u32* BufferIndex;      // per slot: the pool buffer its descriptor carries, HWA_TX_BUFFER_NONE for none
    u64 HeadWritebackPhysical;
    void* HeadWriteback; // 4 bytes of DMA memory, 16-byte aligned; nothing reads it
    u16 FirmwareQueueId; // as the firmware's add-queue answer gave them; the removal names both
    u32 SchedulerNodeId;
};

// Handed whole to callers by GetRxQueueResources.
struct HWA_LORVO_RX_CONTROL {
    u64 RingPhysical;
    void* Ring;            // SlotCount x 16 bytes of DMA memory, 4096-aligned
    void* DescriptorCache; // each completed descriptor is copied here before its slot is refilled
    u32 SlotCount;         // 16-byte slots, a multiple of 8
    u32 NextToClean;       // in descriptors
    u32 ReadyCount;        // the last receive resource count
    u64* BufferPhysical;   // one entry per slot
    void** Buffers;
    u32 BufferCount;    // SlotCount while the buffers exist, 0 after freeing
    u32 Tail;           // the descriptor index last handed to the hardware
    u32 DescriptorType; // HWA_LORVO_RX_DESCRIPTOR_16 or _32
};

// Transmit descriptor, quadword 1: type (bits 0-3: 0 data, 1 context, 0xF written back when done), end of
// packet, report status, the command bits every post clears, and the buffer size (bits 34-47).
#define HWA_LORVO_TX_DESC_BYTES 16u
#define HWA_LORVO_TX_DESC_TYPE_MASK 0xFull
#define HWA_LORVO_TX_DESC_TYPE_DATA 0x0ull
#define HWA_LORVO_TX_DESC_TYPE_CONTEXT 0x1ull
#define HWA_LORVO_TX_DESC_TYPE_DONE 0xFull
#define HWA_LORVO_TX_DESC_EOP (1ull << 4)
#define HWA_LORVO_TX_DESC_RS (1ull << 5)
#define HWA_LORVO_TX_DESC_CLEARED_COMMANDS ((1ull << 6) | (1ull << 11) | (1ull << 15))
#define HWA_LORVO_TX_DESC_SIZE_SHIFT 34u
#define HWA_LORVO_TX_DESC_SIZE_MASK 0x3FFFull

// Receive descriptor write-back: quadword 0 bits 16-31 the first VLAN tag; quadword 1 done, end of packet,
// first tag present, errors e0-e7 (bits 19-26), length (bits 38 up); in the 32-byte form the dword at byte
// 16 bit 0 second tag present, the dword at byte 20 bits 16-31 the second tag.
#define HWA_LORVO_RX_SLOT_BYTES 16u
#define HWA_LORVO_RX_DESC32_BYTES 32u
#define HWA_LORVO_RX_WB_TAG1_SHIFT 16u
#define HWA_LORVO_RX_WB_DONE (1ull << 0)
#define HWA_LORVO_RX_WB_EOP (1ull << 1)
#define HWA_LORVO_RX_WB_TAG1_PRESENT (1ull << 2)
#define HWA_LORVO_RX_WB_ERROR_SHIFT 19u
#define HWA_LORVO_RX_WB_LENGTH_SHIFT 38u
#define HWA_LORVO_RX_WB_TAG2_PRESENT 0x1u
#define HWA_LORVO_RX_WB_TAG2_SHIFT 16u

// Receive descriptor types. With 32-byte descriptors a ring of S slots holds S / 2 descriptors; descriptor d
// takes slots 2d and 2d + 1 and uses buffer 2d (the odd buffers stay idle).
#define HWA_LORVO_RX_DESCRIPTOR_16 0u
#define HWA_LORVO_RX_DESCRIPTOR_32 1u

// Resource-calculation methods (the adapter's method words) and the masks of those offered.
#define HWA_LORVO_RESOURCE_METHOD_DEFAULT 0u
#define HWA_LORVO_RESOURCE_METHOD_WRITEBACK 1u
#define HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE 8u
#define HWA_LORVO_SUPPORTED_TX_METHODS 9u
#define HWA_LORVO_SUPPORTED_RX_METHODS 1u

// Counts an allocation of 0 or 0xFFFFFFFF stands for: the transmit pool (at least the queue count) and
// rings, and receive rings in slots.
#define HWA_LORVO_TX_DEFAULT_COUNT 128u
#define HWA_LORVO_RX_DEFAULT_SLOTS 64u
// Bytes of every receive buffer and pooled transmit buffer: the smaller of this and the largest
// contiguous block the platform offers.
#define HWA_LORVO_MAX_BUFFER_BYTES 9728u
// Free descriptors the default method keeps back.
#define HWA_LORVO_TX_RESERVED_DESCRIPTORS 10u

// Bytes of a receive buffer or pooled transmit buffer on this platform.
u32 _HwaLorvoQueueBufferSize(void);

// The record of a queue; NULL without the table or for a queue beyond the count.
HWA_LORVO_TX_CONTROL* _HwaLorvoTxControl(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_LORVO_RX_CONTROL* _HwaLorvoRxControl(HWA_ADAPTER_HANDLE handle, u32 queue);

// ---- control tables (the transmit/receive initialisation and the release) ------------------------------
// Creates both tables zeroed for the counts given, stores the counts and makes queue 0 current in both.
// 0xC86A2013 with nothing kept when memory cannot be had; 1 for a count of 0 or a missing interface.
HWA_STATUS _HwaLorvoCreateQueueControls(HWA_ADAPTER_HANDLE handle, u32 txQueues, u32 rxQueues);
// Frees the rings that are left (as stop does) and then both tables; the counts become 0.
void _HwaLorvoDestroyQueueControls(HWA_ADAPTER_HANDLE handle);

// ---- operation-table slots -------------------------------------------------------------------------------
HWA_STATUS _HwaLorvoAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved);
// Receive queue 0 only; the others get their rings when first selected or at set-up.
HWA_STATUS _HwaLorvoAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved);
HWA_STATUS _HwaLorvoFreeTransmitResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoFreeReceiveResources(HWA_ADAPTER_HANDLE handle);
// 0xC86A1004 (nothing freed) while the queue is enabled.
HWA_STATUS _HwaLorvoFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaLorvoDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
// Sets every receive queue of another type up again; a queue whose set-up fails is taken back to no ring
// (and set up afresh when next selected), and the first failure is the result.
HWA_STATUS _HwaLorvoSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
u32 _HwaLorvoGetRxDescriptorType(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit);
u32 _HwaLorvoGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit);
HWA_STATUS _HwaLorvoGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources);
HWA_STATUS _HwaLorvoGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources);
HWA_STATUS _HwaLorvoGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources);
HWA_STATUS _HwaLorvoGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources);
// A queue without a ring is allocated and set up first; when that fails the queue keeps no ring and the
// current queue stays as it was.
HWA_STATUS _HwaLorvoSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaLorvoSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
u32 _HwaLorvoGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaLorvoGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaLorvoGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle);
u32 _HwaLorvoGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaLorvoGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
// Free descriptors of a queue, 10 kept back; the buffers of completed descriptors go back to the pool.
HWA_STATUS _HwaLorvoGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// In place of the above while the completion-queue method is set.
HWA_STATUS _HwaLorvoGetTransmitDescriptorCountOnQueueCq(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// Done descriptors from next-to-clean on.
HWA_STATUS _HwaLorvoGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);

// ---- start
// ------------------------------------------------------------------------------------------------- Sets up
// every transmit queue, then every receive queue (a receive queue without a ring gets one of the default size
// first); stops at the first failure. 1 without the tables.
HWA_STATUS _HwaLorvoSetupTxRxResources(HWA_ADAPTER_HANDLE handle);

// ---- per queue (start, stop and queue selection) ----------------------------------------------------------
HWA_STATUS _HwaLorvoAllocateTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved,
                                                      u32 queue);
HWA_STATUS _HwaLorvoAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved,
                                                     u32 queue);
HWA_STATUS _HwaLorvoFreeTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaLorvoSetupTransmitStructures(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoSetupReceiveStructures(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoSetupTransmitStructuresPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaLorvoSetupReceiveStructuresPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaLorvoEnableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);

// The slots above, for the operation-table fill of an adapter opened for transmit/receive.
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoRingOperations;
