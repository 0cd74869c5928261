// The 10-gigabit data path's memory: the transmit and receive queue records, their descriptor rings,
// receive buffers and head write-back words in DMA memory, the adapter's transmit-buffer pool and the
// resources of a transmit blast, with the small queries about them.
//
// Rings, receive buffers and write-back words are DMA memory the library never dereferences: descriptors
// move as 16-byte copies (_HwaFetchDescriptor / _HwaStoreDescriptor), packet data through HwaUtoKMemcpy /
// HwaKtoUMemcpy.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tundro_i.h"

#define HWA_TUNDRO_DESCRIPTOR_BYTES 16u
#define HWA_TUNDRO_RING_ALIGNMENT 4096u
#define HWA_TUNDRO_RX_BUFFER_ALIGNMENT 4096u
#define HWA_TUNDRO_HEAD_WRITEBACK_BYTES 4u
#define HWA_TUNDRO_HEAD_WRITEBACK_ALIGNMENT 16u
#define HWA_TUNDRO_MAX_BUFFER_SIZE 16384u
// The descriptor formats of a queue record.
#define HWA_TUNDRO_DESCRIPTOR_LEGACY 0u
#define HWA_TUNDRO_DESCRIPTOR_ADVANCED 1u
// Descriptors a blast may put on one queue: the t101 and the other MAC types.
#define HWA_TUNDRO_BLAST_LIMIT_T101 65536u
#define HWA_TUNDRO_BLAST_LIMIT 8192u

// The position of the pool's next buffer inside a transmit blast (the pool's auxiliary record).
struct HWA_TX_BLAST_STATE {
    u32 slot_index;       // the packet slot inside the current pool buffer
    u32 slots_per_buffer;
    u32 slot_size;        // bytes, a multiple of 64
};

// ---- helpers the data path shares ------------------------------------------------------------------------

// The adapter and its family record behind a handle; NULL for a bad handle or an adapter without one.
HWA_ADAPTER_STRUCTURE* _HwaTundroDataPathAdapter(HWA_ADAPTER_HANDLE handle);
// The size of every receive buffer and pooled transmit buffer: min(largest contiguous block, 16 KB).
u32 _HwaTundroQueueBufferSize(void);
// The kernel address of descriptor `index` of a ring.
void* _HwaTundroDescriptorAt(void* ring, u32 index);
// How a routine of the data path reads descriptor `index` of a ring into four dwords: as memory holds it
// (_HwaTundroFetchDescriptor), or, on the revision-0 t101, turned back into its ordinary form when the
// hardware keeps it inverted (tundro_rev0.h). The transmit and receive routines that only read their
// ring's descriptors are shared by both data paths and take the fetch.
typedef void (*HWA_TUNDRO_DESCRIPTOR_FETCH)(void* ring, u32 index, u32 words[4]);
void _HwaTundroFetchDescriptor(void* ring, u32 index, u32 words[4]);
// Whether the adapter keeps its descriptors bitwise inverted in memory: the t101 at PCI revision 0, whose
// data path is tundro_rev0.h.
BOOLEAN _HwaTundroDescriptorsInverted(const HWA_ADAPTER_STRUCTURE* adapter);
// A descriptor turned into its complement, dword by dword: the inverted form from the ordinary one and back.
void _HwaTundroInvertDescriptor(u32 words[4]);
// A queue's record when the adapter has the queue and the queue has a ring; NULL otherwise.
HWA_TUNDRO_TX_QUEUE* _HwaTundroTxQueueWithRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
HWA_TUNDRO_RX_QUEUE* _HwaTundroRxQueueWithRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);

// ---- operations of the adapter table ---------------------------------------------------------------------

// Every transmit queue (and the pool when it is empty). A count (not the default) whose ring would pass
// the largest contiguous allocation is refused with 0xC86A2013 before anything changes.
HWA_STATUS _HwaTundroAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 ignored);
// `parameters` is the in/out descriptor total (u32) over all queues.
HWA_STATUS _HwaTundroAllocateTxBlastResources(HWA_ADAPTER_HANDLE handle, u32 packetSize, void* parameters);
// Receive queue 0; a count no ring can hold is refused as the transmit one is.
HWA_STATUS _HwaTundroAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 ignored);
HWA_STATUS _HwaTundroFreeTransmitResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroFreeReceiveResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroFreeReceiveQueueResources(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaTundroAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 donor);
HWA_STATUS _HwaTundroGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* record);
HWA_STATUS _HwaTundroGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* record);
HWA_STATUS _HwaTundroGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* record);
HWA_STATUS _HwaTundroGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* record);
u32 _HwaTundroGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle);
// The ring size in descriptors of the current queue; 0xC86A2014 (size 0) when it has no ring.
HWA_STATUS _HwaTundroGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaTundroGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
u32 _HwaTundroGetRxDescriptorType(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetTxDescriptorType(HWA_ADAPTER_HANDLE handle);

// ---- internal operations -----------------------------------------------------------------------------------

// One queue; count -1 or 0 is the default (transmit 64; receive 64 for queue 0, 8 for the others). Parts
// that exist are kept. 0xC86A2013 with the queue's resources freed when something cannot be had; a count
// whose ring would pass the largest contiguous allocation also leaves the record's count at 0.
HWA_STATUS HwaTundroAllocateTransmitResources(HWA_ADAPTER_STRUCTURE* adapter, s32 count, u64 ignored,
                                              HWA_TUNDRO_TX_QUEUE* record);
HWA_STATUS HwaTundroAllocateReceiveResources(HWA_ADAPTER_STRUCTURE* adapter, s32 count, u64 ignored, u32 queue);
HWA_STATUS _HwaTundroFreeTransmitQueueResources(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record);
// Hands the donor's receive resources to the queue (the donor's record is cleared on success; on failure both
// records stay as they were).
HWA_STATUS _HwaTundroMoveReceiveQueueResources(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32 donor);
// 0xC86A2001 for a bad handle, 1 for a NULL out pointer.
HWA_STATUS _HwaTundroGetCurrentTxQueueRecord(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_TX_QUEUE** record);
