// Test traffic over the 100-gigabit adapter's rings: packets preloaded into pooled transmit buffers and
// posted in bulk, single buffers sent with a caller's descriptor, transmit confirmation (by the descriptor's
// write-back or through a transmit completion queue), received packets taken off a receive ring with the
// slot handed back to the hardware, and the queue-enabled test.
//
// The transmit completion queue is a ring of 32 entries the hardware fills; the library reads only the 16
// cache words per queue that mirror the latest completions. It exists while the completion-queue method is
// chosen for transmit and goes with the adapter's release.
#pragma once
#include "device_i.h"
#include "lorvo_i.h"
#include "lorvo_rings.h"

// Entries of the completion-queue ring, 64 bytes each.
#define HWA_LORVO_CQ_ENTRIES 32u
#define HWA_LORVO_CQ_ENTRY_BYTES 64u
// Completion-queue ids the hardware offers, and the cache words per queue.
#define HWA_LORVO_CQ_IDS 512u
#define HWA_LORVO_CQ_CACHE_WORDS 16u
// The confirmation's wait when a public wrapper is given none (microsecond rounds).
#define HWA_LORVO_CONFIRM_DEFAULT_TIMEOUT 500u

// ---- operation-table slots -------------------------------------------------------------------------------
HWA_STATUS _HwaLorvoLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* data, u32 totalSize, u32 packetSize,
                                u32* count);
// `data` is the caller's packet area as an address (0: post what the preload prepared).
HWA_STATUS _HwaLorvoTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 data, u32 totalSize,
                                    s32 packetSize, u32* count);
// `flags` (u32, may be NULL): bit 0 end of packet and report status.
HWA_STATUS _HwaLorvoTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                        void* flags);
HWA_STATUS _HwaLorvoTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                                  u32 timeout, void* flags);
// `descriptor`: the caller's 16-byte descriptor.
HWA_STATUS _HwaLorvoTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor);
// `reserved` is not used; `descriptor` is the caller's 16-byte template (type 1: a context descriptor, which
// carries no data and rings no doorbell).
HWA_STATUS _HwaLorvoTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                     u32 size, void* reserved, void* descriptor);
HWA_STATUS _HwaLorvoTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue,
                                                               void* data, u32 size, u32 timeout,
                                                               void* descriptor, void* reserved);
HWA_STATUS _HwaLorvoReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                       u32* status);
// `descriptor` receives the 16 or 32 write-back bytes.
HWA_STATUS _HwaLorvoReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                    u32* length, void* descriptor, u32* status);
BOOLEAN _HwaLorvoIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);
// Nothing to switch: the rings are enabled by their set-up. 0.
HWA_STATUS _HwaLorvoSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaLorvoSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);

// The slots above, for the operation-table fill of an adapter opened for transmit/receive.
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoTrafficOperations;

// ---- completion queue (the method selection and the adapter's release) ---------------------------------
HWA_STATUS _HwaLorvoInitializeCompletionQueue(HWA_ADAPTER_HANDLE handle);
// 0 when none is initialised.
HWA_STATUS _HwaLorvoReleaseCompletionQueue(HWA_ADAPTER_HANDLE handle);

// ---- completion-queue primitives
// ---------------------------------------------------------------------------
HWA_STATUS _HwaLorvoFindFreeCompletionQueueId(HWA_ADAPTER_HANDLE handle, u32* id);
HWA_STATUS _HwaLorvoAssociateCompletionQueueIdWithPort(HWA_ADAPTER_HANDLE handle, u32 id, u32 pf);
HWA_STATUS _HwaLorvoAllocateResourcesForCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 entries,
                                                        void** virtualAddress, u64* physicalAddress);
HWA_STATUS _HwaLorvoFreeResourcesForCompletionQueue(HWA_ADAPTER_HANDLE handle, void* virtualAddress);
HWA_STATUS _HwaLorvoReadPhysicalAddressOfCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 id, u64* address);
HWA_STATUS _HwaLorvoWritePhysicalAddressOfCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 id, u64 address,
                                                          u32 length);
u8 _HwaLorvoReadCompletionQueueGeneration(HWA_ADAPTER_HANDLE handle, u32 id);
HWA_STATUS _HwaLorvoReadCompletionQueueDescriptorFromCache(HWA_ADAPTER_HANDLE handle, u32 id, u32 bank,
                                                           u32* word);
// The first cache word naming `txQueue` decides: its generation must be `generation` (else 0xC86A2014);
// no word naming it leaves `type` as it was and answers 0.
HWA_STATUS _HwaLorvoReadCompletionTypeFromCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 id, u32 txQueue,
                                                          u32 generation, u32* descriptorIndex, u32* type);

// ---- internal
// ----------------------------------------------------------------------------------------------
BOOLEAN _HwaLorvoIsTransmitEnabled(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoConfirmTransmit(HWA_ADAPTER_HANDLE handle, HWA_LORVO_TX_CONTROL* record, u32 timeout,
                                    u32 queue);
HWA_STATUS _HwaLorvoRefillReceiveDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 descriptor);
