// The switch-host family's MAC-address operations and its transmit and receive queues short of moving
// packets: allocation and release of rings and buffers, the register set-up of each queue, enabling
// and disabling queues and the DMA units, the current queue, the push/pull transmit mode and the
// queue queries.
#pragma once
#include "zandor_i.h"

// The fixed address an adapter gets when its own is unusable (zero, multicast or broadcast).
#define HWA_ZANDOR_FALLBACK_MAC                                                                              \
    { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 }
#define HWA_ZANDOR_TX_DEFAULT_DESCRIPTORS 32u
#define HWA_ZANDOR_RX_DEFAULT_DESCRIPTORS 128u
#define HWA_ZANDOR_TX_DESCRIPTOR_BYTES 16u
#define HWA_ZANDOR_RX_DESCRIPTOR_BYTES 32u
#define HWA_ZANDOR_RING_ALIGNMENT 4096u
#define HWA_ZANDOR_TX_MODE_PULL 0u
#define HWA_ZANDOR_TX_MODE_PUSH 1u
#define HWA_ZANDOR_TX_MODE_UNKNOWN 2u
#define HWA_ZANDOR_RX_DESCRIPTOR_TYPE 1u
#define HWA_ZANDOR_DISABLE_POLLS 21u
#define HWA_ZANDOR_DISABLE_POLL_MS 5u
// Module 23 of the NVM holds one 8-byte MAC record per PCIe endpoint.
#define HWA_ZANDOR_NVM_MAC_MODULE 23u
#define HWA_ZANDOR_NVM_MAC_POINTER 13u

// Every receive buffer, pooled transmit buffer and the receive buffer size.
u32 _HwaZandorBufferSize(void);

HWA_STATUS _HwaZandorReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
HWA_STATUS _HwaZandorReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
HWA_STATUS _HwaZandorReadPepMacAddressFromNvm(HWA_ADAPTER_HANDLE handle, u8* address);
HWA_STATUS _HwaZandorSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);

HWA_STATUS _HwaZandorAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS _HwaZandorAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS _HwaZandorAllocateTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 count, u32 queue);
HWA_STATUS _HwaZandorAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 count, u32 queue);
HWA_STATUS _HwaZandorFreeTransmitResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorFreeReceiveResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorFreeTransmitResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaZandorFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);

HWA_STATUS _HwaZandorSetupTransmitStructures(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorSetupReceiveStructures(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorSetupTransmitStructuresPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaZandorSetupReceiveStructuresPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaZandorSetupTxRxResources(HWA_ADAPTER_HANDLE handle);

HWA_STATUS _HwaZandorDisableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);
HWA_STATUS _HwaZandorDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
BOOLEAN _HwaZandorIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);
HWA_STATUS _HwaZandorSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaZandorSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);

HWA_STATUS _HwaZandorSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaZandorSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
u32 _HwaZandorGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaZandorGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle);
u32 _HwaZandorGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle);
u32 _HwaZandorGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources);
HWA_STATUS _HwaZandorGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources);
HWA_STATUS _HwaZandorGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources);
HWA_STATUS _HwaZandorGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources);
HWA_STATUS _HwaZandorGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaZandorGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);

u32 _HwaZandorGetTxMode(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorSetTxMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// 1 push, 0 pull, 2 when the control register cannot be read.
u32 _HwaZandorGetTxModeOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaZandorSetTxModeOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 mode);
HWA_STATUS _HwaZandorSetTxModeInAllQueues(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS _HwaZandorSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
u32 _HwaZandorGetRxDescriptorType(HWA_ADAPTER_HANDLE handle);
