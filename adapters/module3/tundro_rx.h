// The 10-gigabit data path's receive half: the next completed packet of a queue with its descriptor, the
// descriptor's status decoded into the library's receive status word, the descriptor handed back to the
// hardware and the completed descriptors counted. Each descriptor owns the receive buffer of its index.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tundro_i.h"
#include "tundro_resources.h"

// Receive status word bits this module reports (besides the VLAN tag in bits 31:16).
#define HWA_TUNDRO_RX_STATUS_EOP 0x1u
#define HWA_TUNDRO_RX_STATUS_CRC_ERROR 0x2u
#define HWA_TUNDRO_RX_STATUS_LANSEAL_OK 0x1000u
#define HWA_TUNDRO_RX_STATUS_LANSEAL_FAIL 0x2000u
#define HWA_TUNDRO_RX_STATUS_LANSEAL_OTHER 0x4000u
#define HWA_TUNDRO_RX_STATUS_IPSEC_OK 0x10000u
#define HWA_TUNDRO_RX_STATUS_IPSEC_FAIL 0x20000u
#define HWA_TUNDRO_RX_STATUS_IPSEC_OTHER 0x40000u
#define HWA_TUNDRO_RX_STATUS_PACKET_TYPE_SHIFT 20u
#define HWA_TUNDRO_RX_STATUS_HASH_TYPE_SHIFT 23u
// The enabled offload that has every advanced descriptor without its checksum-done bit printed.
#define HWA_TUNDRO_OFFLOAD_RX_DUMP 0x2000000u

// `buffer`, `length`, `descriptor` and `status` may each be NULL.
HWA_STATUS _HwaTundroReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                                     void* descriptor, u32* status);
HWA_STATUS _HwaTundroReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                        u32* status);
// Completed descriptors, by head and tail or by the done bits; a head or tail read beyond the ring gives
// 0xC86A2019 with a count of 0.
HWA_STATUS _HwaTundroGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// The same, reading the ring's descriptors with `fetch`.
HWA_STATUS _HwaTundroCountReceivedDescriptors(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count,
                                              HWA_TUNDRO_DESCRIPTOR_FETCH fetch);

// Hands descriptor `index` back (its written-back form kept in descriptor_copy) and names it in the tail.
void _HwaTundroReturnReceiveDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32 index);
// Each adds its bits to *status and answers 0, or 0xC86A0005 when it does not apply (t101 and virtual
// functions never; `descriptor` is the four written-back dwords).
HWA_STATUS _HwaTundroGetRxIpSecStatus(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, const u32* descriptor, u32* status);
HWA_STATUS _HwaTundroGetRxLansealStatus(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, const u32* descriptor,
                                        u32* status);
HWA_STATUS _HwaTundroGetRxHashInfo(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, const u32* descriptor, u32* status);
// The status word of a descriptor's end-of-packet source bit and its error bits (the legacy error byte,
// or the advanced status/error word); 0 without end of packet.
u32 _HwaTundroRxErrorStatus(BOOLEAN endOfPacket, u32 errors, BOOLEAN legacy);
