// The 40-gigabit adapter's queues: one descriptor ring per queue in DMA memory with a host copy, one DMA
// buffer per receive descriptor (transmit data uses the device layer's transmit-buffer pool), the hardware
// handshake that enables and disables a queue, the programming of a queue (its context in the LAN host
// memory cache and its tail registers), the current-queue selection, the receive descriptor type, the queue
// getters and a read-back of host-memory-cache pages.
//
// Queue numbers are the PF's own (0 .. count - 1). A record goes empty (all zero) -> allocated (ring, host
// copy, arrays) -> programmed (context written, tail set, queue enabled); freeing needs the queue disabled
// first and returns the record to empty (a transmit record keeps its counts).
#pragma once
#include "device_i.h"

// Handed whole to callers by GetTxQueueResources: field order and widths are part of the interface.
struct HWA_QUILLO_TX_CONTROL {
    u64 RingPhysical;      // 0 when not allocated
    void* Ring;            // DescriptorCount × 16 bytes of DMA memory, 4096-aligned; NULL when not allocated
    void* HostDescriptors; // heap copy of the ring in which descriptors are prepared
    u32 DescriptorCount;   // the amount asked for, rounded up to a multiple of 32
    u32 FirstSpare;        // 0 once programmed
    u32 NextToUse;         // software tail
    u32 FreeCount;         // free descriptors as last computed
    u32 SecondSpare;
    u32 ThirdSpare;            // 0 once programmed
    u32* BufferIndex;          // per descriptor: the pool buffer attached, HWA_TX_BUFFER_NONE for none
    u64 HeadWritebackPhysical; // the 4-byte head write-back word (DMA, 16-byte aligned)
    void* HeadWriteback;
};

// Handed whole to callers by GetRxQueueResources.
struct HWA_QUILLO_RX_CONTROL {
    u64 RingPhysical;
    void* Ring; // DescriptorCount × 16 bytes of DMA memory, 4096-aligned
    void* HostDescriptors;
    u32 DescriptorCount; // the amount asked for; rounded up to a multiple of 32 only above 32
    u32 NextToClean;
    u32 ReadyCount;
    u64* BufferPhysical; // max(amount, DescriptorCount) entries
    void** Buffers;      // as many entries; the first BufferCount hold a buffer
    u32 BufferCount;     // equals the descriptor count
    u32 Spare;
    u32 TailValue;      // ring descriptors - 1, as written at programming
    u32 DescriptorType; // HWA_QUILLO_RX_DESCRIPTOR_16 or _32
};

// Receive descriptor types. With 32-byte descriptors the ring of DescriptorCount × 16 bytes holds
// DescriptorCount / 2 descriptors; descriptor i uses buffer 2 × i.
#define HWA_QUILLO_RX_DESCRIPTOR_16 0u
#define HWA_QUILLO_RX_DESCRIPTOR_32 1u

// Queue directions of the enable and disable handshakes (the private operation table's meaning).
#define HWA_QUILLO_QUEUE_RX 0u
#define HWA_QUILLO_QUEUE_TX 1u

// The default amount of descriptors (an amount of -1 or 0).
#define HWA_QUILLO_DEFAULT_DESCRIPTORS 64u
// The largest frame the MAC is set to take.
#define HWA_QUILLO_MAX_FRAME_BYTES 9728u
// Bytes of every receive buffer and pool transmit buffer: min(largest contiguous block, this), one frame.
#define HWA_QUILLO_MAX_BUFFER_BYTES HWA_QUILLO_MAX_FRAME_BYTES
// The transmit resource method under which the hardware writes the head back to host memory.
#define HWA_QUILLO_TX_METHOD_HEAD_WRITEBACK 4u

// Page kinds of a host-memory-cache page read.
#define HWA_QUILLO_HMC_PAGE_NONE 0u
#define HWA_QUILLO_HMC_PAGE_DIRECT 1u
#define HWA_QUILLO_HMC_PAGE_PAGED 2u
// PDs per SD: the highest PD index a page read takes is one below.
#define HWA_QUILLO_HMC_PD_LIMIT 512u

// The caller's record of _HwaQuilloReadHmcPage (in: Buffer, BufferSize; the rest out).
struct HWA_QUILLO_HMC_PAGE_REQUEST {
    void* Buffer;
    u32 SdIndex;
    u32 PdIndex;
    u32 SdCount;
    u32 PageKind; // HWA_QUILLO_HMC_PAGE_*
    u32 BufferSize;
    u64 BytesCopied;
    u32 ReferenceCount;
    u8 Valid;
};

// Bytes of a receive buffer or pool transmit buffer on this platform.
u32 _HwaQuilloQueueBufferSize(void);

// ---- the operation table's queue operations ------------------------------------------------------------
// Amounts are descriptor counts; -1 and 0 mean the default. The 64-bit option is not used by the family.
HWA_STATUS _HwaQuilloAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 amount, u32 option);
HWA_STATUS _HwaQuilloAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 amount, u32 option);
// Hands queue `source`'s receive buffers (and, when `target` has no ring, its whole record) to `target`,
// programs `target` and makes it the current receive queue.
HWA_STATUS _HwaQuilloTransferReceiveResources(HWA_ADAPTER_HANDLE handle, u32 target, u32 source);
HWA_STATUS _HwaQuilloFreeTransmitResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloFreeReceiveResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaQuilloDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
BOOLEAN _HwaQuilloIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);
HWA_STATUS _HwaQuilloSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaQuilloSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
u32 _HwaQuilloGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaQuilloGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaQuilloGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle);
u32 _HwaQuilloGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle);
// Copy the current (or the named) queue's whole record into `resources`.
HWA_STATUS _HwaQuilloGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources);
HWA_STATUS _HwaQuilloGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources);
HWA_STATUS _HwaQuilloGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources);
HWA_STATUS _HwaQuilloGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources);
// The current queue's descriptor count.
HWA_STATUS _HwaQuilloGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaQuilloGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaQuilloSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
u32 _HwaQuilloGetRxDescriptorType(HWA_ADAPTER_HANDLE handle);
// Nothing to switch on this family: 0.
HWA_STATUS _HwaQuilloSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaQuilloSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);

// ---- the private table's handshakes (direction HWA_QUILLO_QUEUE_RX / _TX) --------------------------------
// Enable: 0 at once when the queue runs (except on an emulation platform); 0xC86A1005 when the hardware
// never reports it running (21 polls of 5 ms). Disable: 0 at once when it does not run; else the transmit
// pre-disable announcement, the request cleared, 21 polls of 5 ms, 0xC86A1004 when it still runs, and a
// 50 ms pause either way. A queue beyond the PF's: 1, no register touched.
HWA_STATUS _HwaQuilloEnableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction);
HWA_STATUS _HwaQuilloDisableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction);

// ---- used by adapter start, release and the data path --------------------------------------------------
HWA_STATUS _HwaQuilloAllocateTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 amount, u64 option,
                                                       u32 queue);
HWA_STATUS _HwaQuilloAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 amount, u64 option,
                                                      u32 queue);
// 0xC86A1004 (nothing freed) while the queue runs.
HWA_STATUS _HwaQuilloFreeTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
// Rewrites the ring and the queue's context, then enables the queue. 0xC86A2014 without a ring; 0xC86A0006
// when the context could not be written (the queue is enabled anyway); 1 for a queue beyond the PF's.
HWA_STATUS _HwaQuilloConfigureTransmitQueue(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_TX_CONTROL* record,
                                            u32 queue);
void _HwaQuilloConfigureReceiveQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
// Every transmit queue with a ring, then receive queue 0. 0.
HWA_STATUS _HwaQuilloConfigureQueues(HWA_ADAPTER_HANDLE handle);

// Copies the backing page of SD `sdIndex` (its PD `pdIndex` when the SD is paged) into the request's buffer,
// which must be larger than the page. 0 also when nothing backs the place (PageKind 0, Valid 0).
HWA_STATUS _HwaQuilloReadHmcPage(HWA_ADAPTER_HANDLE handle, u32 sdIndex, u32 pdIndex,
                                 HWA_QUILLO_HMC_PAGE_REQUEST* request);
