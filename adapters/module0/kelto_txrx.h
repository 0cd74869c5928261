// The gigabit adapter's transmit and receive queues: ring allocation, programming and selection, the
// transmit and receive units, statistics and the packet buffer (its split and word access).
//
// Rings, head write-back dwords and receive buffers are DMA memory the library never dereferences:
// descriptors move as 16-byte copies (_HwaFetchDescriptor / _HwaStoreDescriptor), packet data with
// HwaUtoKMemcpy / HwaKtoUMemcpy. Transmit data buffers come from the adapter's transmit-buffer pool.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "kelto_i.h"

#define HWA_KELTO_DESCRIPTOR_BYTES 16u
#define HWA_KELTO_RING_ALIGNMENT 4096u
#define HWA_KELTO_RX_BUFFER_ALIGNMENT 256u
#define HWA_KELTO_HEAD_WRITEBACK_ALIGNMENT 16u
#define HWA_KELTO_MAX_BUFFER_SIZE 16384u

// Resource-calculation methods (the adapter's TxResourceMethod / RxResourceMethod).
#define HWA_KELTO_RESOURCE_DEFAULT 0u
#define HWA_KELTO_RESOURCE_WRITEBACK 1u
#define HWA_KELTO_RESOURCE_HEAD_TAIL 2u
#define HWA_KELTO_RESOURCE_HEAD_WRITEBACK 4u

// The size of every receive buffer and transmit-pool buffer: min(largest contiguous block, 16 KB).
u32 _HwaKeltoQueueBufferSize(void);
// Register block of a queue (base low at +0).
u32 _HwaKeltoRxQueueBlock(u32 queue);
u32 _HwaKeltoTxQueueBlock(u32 queue);

// ---- rings
// -------------------------------------------------------------------------------------------------
HWA_STATUS _HwaKeltoAllocateTxResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved);
HWA_STATUS _HwaKeltoAllocateRxResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 reserved);
HWA_STATUS _HwaKeltoFreeTxResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoFreeRxResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaKeltoDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaKeltoSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaKeltoSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
u32 _HwaKeltoGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* record);
HWA_STATUS _HwaKeltoGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* record);
HWA_STATUS _HwaKeltoGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* record);
HWA_STATUS _HwaKeltoGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* record);
HWA_STATUS _HwaKeltoGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaKeltoGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
BOOLEAN _HwaKeltoIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);

HWA_STATUS HwaKeltoAllocateTransmitResources(HWA_ADAPTER_STRUCTURE* adapter, s32 count, u64 reserved,
                                             HWA_KELTO_TX_CONTROL* record);
HWA_STATUS _HwaKeltoFreeTransmitQueue(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_TX_CONTROL* record);
HWA_STATUS _HwaKeltoAllocateReceiveResources(HWA_ADAPTER_STRUCTURE* adapter, s32 count, u64 reserved,
                                             u32 queue);
u32 _HwaKeltoSetupReceiveStructures(HWA_ADAPTER_STRUCTURE* adapter);
u32 _HwaKeltoSetupTransmitStructures(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoSetupReceiveStructuresPerQueue(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_RX_CONTROL* record,
                                             u32 queue);
void _HwaKeltoSetupTransmitStructuresPerQueue(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_TX_CONTROL* record,
                                              u32 queue);
// (_HwaKeltoSetupTransmitAndReceiveStructures and _HwaKeltoResetTransmitBufferIndexes: kelto_adapter.h)
HWA_STATUS _HwaKeltoGetCurrentRxResourceCount(HWA_ADAPTER_HANDLE handle, s32* count);
HWA_STATUS _HwaKeltoGetCurrentTxResourceCount(HWA_ADAPTER_HANDLE handle, u32* count);
HWA_STATUS _HwaKeltoGetCurrentTxQueueRecord(HWA_ADAPTER_HANDLE handle, HWA_KELTO_TX_CONTROL** record);

// ---- units
// -------------------------------------------------------------------------------------------------
HWA_STATUS _HwaKeltoSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaKeltoSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaKeltoSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS _HwaKeltoSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
u32 _HwaKeltoGetRxDescriptorType(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetTxDescriptorType(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit);
u32 _HwaKeltoGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit);
HWA_STATUS _HwaKeltoSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaKeltoSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 flags);
HWA_STATUS _HwaKeltoUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
u32 _HwaKeltoGetHwStatFailures(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoConfigureReceiveQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
// The virtual function's own receive-queue configuration (kelto_virt.cpp).
HWA_STATUS _HwaKeltoVirtConfigureReceiveQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);

// ---- statistics, packet buffer and FIFO
// ---------------------------------------------------------------------
HWA_STATUS _HwaKeltoGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaKeltoClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
HWA_STATUS
_HwaKeltoUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle); // answers the platform bound, not a status
u32 _HwaKeltoGetFifoSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoReadFifo32(HWA_ADAPTER_HANDLE handle, u32 index, u32* value);
HWA_STATUS _HwaKeltoWriteFifo32(HWA_ADAPTER_HANDLE handle, u32 index, u32 value);
HWA_STATUS _HwaKeltoGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 region, u32* first, u32* end);
u32 _HwaKeltoGetFifoSizeG125(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoReadFifo32G125(HWA_ADAPTER_HANDLE handle, u32 index, u32* value);
HWA_STATUS _HwaKeltoWriteFifo32G125(HWA_ADAPTER_HANDLE handle, u32 index, u32 value);
HWA_STATUS _HwaKeltoGetFifoBoundariesG125(HWA_ADAPTER_HANDLE handle, u32 region, u32* first, u32* end);

// ---- packet transmission
// ----------------------------------------------------------------------------------------
HWA_STATUS _HwaKeltoTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                        void* flags);
HWA_STATUS _HwaKeltoTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                  u32 length, u32 timeout, void* flags);
HWA_STATUS _HwaKeltoTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                     u32 length, void* flags, void* descriptor);
HWA_STATUS _HwaKeltoTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue,
                                                               void* data, u32 length, u32 timeout,
                                                               void* descriptor, void* flags);
HWA_STATUS _HwaKeltoTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor);
HWA_STATUS _HwaKeltoGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaKeltoLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                u32* count);
// `packets` is the caller's packet area as an address (0: only release what LoadPackets prepared).
HWA_STATUS _HwaKeltoTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                    u32* count);
// The kernel address of the pool buffer at the queue's next descriptor (queue 0xFFFFFFFF: the current one).
u64 _HwaKeltoGetTransmitBufferAddress(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaKeltoConfirmTransmit(HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_TX_CONTROL* record, u32 timeout,
                                    u32 queue);

// ---- transmit offloads (kelto_txrx_offload.cpp)
// ---------------------------------------------------------------------------
// Switches the register side of each offload the new mode adds or removes (the device layer stores the mode
// after success).
HWA_STATUS _HwaKeltoSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// The per-packet builder for extended/advanced queues: edits the data descriptor, fills the context
// descriptor from the adapter's offload context and says whether the context must be sent first. A legacy
// queue is left alone (0).
HWA_STATUS _HwaKeltoSetupTransmitOffloads(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32* data, u32* context,
                                          BOOLEAN* contextNeeded);
// Its steps. Each edits the data descriptor D and/or the context descriptor C (four words each) and returns
// 0, or 0xC86A0003 when the MAC type lacks the hardware.
HWA_STATUS _HwaKeltoSetupChecksumContext(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context,
                                         BOOLEAN* contextNeeded);
HWA_STATUS _HwaKeltoSetupAdvancedChecksumContext(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context,
                                                 BOOLEAN* contextNeeded);
HWA_STATUS _HwaKeltoSetupExtendedChecksumContext(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context);
HWA_STATUS _HwaKeltoSetupLansealTransmit(HWA_ADAPTER_STRUCTURE* adapter, u32* data);
// 1 when a descriptor is missing (library MAC type 62).
HWA_STATUS _HwaKeltoSetupIpSecContext(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context);
HWA_STATUS _HwaKeltoSetupTimesyncTransmit(HWA_ADAPTER_STRUCTURE* adapter, u32* data);
HWA_STATUS _HwaKeltoSetupBcnTransmit(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context);
// The register switches: TSO sets transmit-control bit 3 (never cleared here); the receive checksum bits of
// RXCSUM (0x5000) are set and cleared one by one. Each returns the register write's status.
HWA_STATUS _HwaKeltoEnableTso(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaKeltoSetRxChecksumBit(HWA_ADAPTER_STRUCTURE* adapter, u32 bit);
HWA_STATUS _HwaKeltoClearRxChecksumBit(HWA_ADAPTER_STRUCTURE* adapter, u32 bit);

// ---- packet reception
// ------------------------------------------------------------------------------------------ `flags` gets the
// status and error bits (only written when given); a packet longer than *length is cut.
HWA_STATUS HwaKeltoReceiveDataAndDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                            void* descriptor, u32* flags);
HWA_STATUS _HwaKeltoReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                       u32* flags);
HWA_STATUS _HwaKeltoGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// Queue 0xFFFFFFFF: the current receive queue.
u64 _HwaKeltoGetReceiveBufferAddress(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaKeltoReleaseReceiveBuffer(HWA_ADAPTER_HANDLE handle, u32 queue);
void _HwaKeltoReturnReceiveDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32 index);
// 0 when the decoder applied (flags updated), 0xC86A0005 when the MAC or the descriptor does not call for it.
HWA_STATUS _HwaKeltoDecodeIpSecStatus(HWA_ADAPTER_STRUCTURE* adapter, const u32* descriptor, u32* flags);
HWA_STATUS _HwaKeltoDecodeLansealStatus(HWA_ADAPTER_STRUCTURE* adapter, const u32* descriptor, u32* flags);
HWA_STATUS _HwaKeltoDecodeRssStatus(HWA_ADAPTER_STRUCTURE* adapter, const u32* descriptor, u32* flags);

// ---- receive filters and queue pools
// --------------------------------------------------------------------------- In this family EnableRss
// switches the Vqpool receive pools.
HWA_STATUS _HwaKeltoEnableRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaKeltoGetVqpoolQueueLayout(HWA_ADAPTER_HANDLE handle, u32* pools, u32* queuesPerPool,
                                         u8* rssInPool);
HWA_STATUS _HwaKeltoSetReceiveAddress(HWA_ADAPTER_HANDLE handle, u8* address, u32 index);
HWA_STATUS _HwaKeltoGetReceiveAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address, u32* pool,
                                      u8* valid);
HWA_STATUS _HwaKeltoEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _HwaKeltoIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId);
HWA_STATUS _HwaKeltoSetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, u32* trafficClasses);

// The fill's transmit and receive rows on their own (queues, units, statistics and FIFO).
void _HwaKeltoInstallTxRxOperations(HWA_ADAPTER_FUNCTIONS* functions, u32 mac);
// The queue machinery a virtual function shares with its physical function.
extern const HWA_ADAPTER_FUNCTIONS _HwaKeltoQueueOperations;
