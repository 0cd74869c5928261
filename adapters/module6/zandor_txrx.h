// The switch-host family's packet path: frames onto a transmit ring (pull mode through the tail register,
// push mode through the push window), the completion wait, frames off a receive ring, and the resource
// counts the diagnostics engines pace themselves with.
#pragma once
#include "zandor_i.h"

// Transmit descriptor (16 bytes, little-endian): bus address, length, tag, segment size, header length,
// flags.
#define HWA_ZANDOR_TXD_LENGTH 8u
#define HWA_ZANDOR_TXD_TAG 10u
#define HWA_ZANDOR_TXD_FLAGS 15u
#define HWA_ZANDOR_TXD_DONE 0x80u
#define HWA_ZANDOR_TXD_DEFAULT_FLAGS 0x64u
#define HWA_ZANDOR_TXD_LOW_RESOURCES 0x40u // may take the third-last free resource
#define HWA_ZANDOR_TXD_FTAG 0x10u
#define HWA_ZANDOR_TXD_CHECKSUM 0x04u
// Receive write-back (32 bytes): hash type and header length, hash, status, length, VLAN tag.
#define HWA_ZANDOR_RXD_HEADER 2u
#define HWA_ZANDOR_RXD_HASH 4u
#define HWA_ZANDOR_RXD_STATUS 8u
#define HWA_ZANDOR_RXD_LENGTH 12u
#define HWA_ZANDOR_RXD_VLAN 14u
#define HWA_ZANDOR_RXD_HASH_TYPE_MASK 0xFu
#define HWA_ZANDOR_RXD_SMALL 0x8000u
#define HWA_ZANDOR_RXD_HEADER_SHIFT 5u
#define HWA_ZANDOR_RXS_DONE 0x0001u
#define HWA_ZANDOR_RXS_END_OF_FRAME 0x0002u
#define HWA_ZANDOR_RXS_BIT10 0x0400u
#define HWA_ZANDOR_RXS_L4_ERROR 0x4800u // bits 14 and 11
#define HWA_ZANDOR_RXS_IP_ERROR 0x9000u // bits 15 and 12
#define HWA_ZANDOR_RXS_BIT13 0x2000u
#define HWA_ZANDOR_RX_FLAG_BIT13 0x100000u
#define HWA_ZANDOR_RX_FLAG_BIT10 0x400000u
#define HWA_ZANDOR_RX_SMALLEST_FRAME 15u
// Transmit offload modes the offload preparation acts on.
#define HWA_ZANDOR_TX_OFFLOAD_MODES 0x2200Du
// Resource calculation methods.
#define HWA_ZANDOR_METHOD_DEFAULT 0u
#define HWA_ZANDOR_METHOD_DESCRIPTOR_WRITEBACK 1u
#define HWA_ZANDOR_METHOD_HEAD_TAIL 2u
#define HWA_ZANDOR_METHOD_HEAD_WRITEBACK 4u
#define HWA_ZANDOR_TX_METHODS 7u
#define HWA_ZANDOR_RX_METHODS 3u

HWA_STATUS _HwaZandorTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                         void* flags);
HWA_STATUS _HwaZandorTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                   u32 length, u32 timeout, void* flags);
HWA_STATUS _HwaZandorTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                      u32 length, void* flags, void* descriptor);
HWA_STATUS _HwaZandorTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue,
                                                                void* data, u32 length, u32 timeout,
                                                                void* descriptor, void* flags);
HWA_STATUS _HwaZandorTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor);
HWA_STATUS _HwaZandorWritePushDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 index,
                                         const u8* descriptor);
HWA_STATUS _HwaZandorConfirmTransmit(HWA_ADAPTER_HANDLE handle, u32 timeout, u32 queue);

HWA_STATUS _HwaZandorReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                        u32* flags);
HWA_STATUS _HwaZandorReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                     u32* length, void* descriptor, u32* flags);
HWA_STATUS _HwaZandorRecycleRxDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 slot);
void _HwaZandorGetRxHashInfo(HWA_ADAPTER_HANDLE handle, const u8* descriptor, u32* flags);

HWA_STATUS _HwaZandorGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaZandorGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaZandorGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaZandorSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit);
u32 _HwaZandorGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit);

HWA_STATUS _HwaZandorLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                 u32* count);
// `packets` is the caller's packet area as an address (0: send what LoadPackets prepared).
HWA_STATUS _HwaZandorTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                     u32* count);

HWA_STATUS _HwaZandorUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
u32 _HwaZandorGetHwStatFailures(HWA_ADAPTER_HANDLE handle);
// Answers the receive buffer size it stores, not a status.
HWA_STATUS _HwaZandorUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store);
