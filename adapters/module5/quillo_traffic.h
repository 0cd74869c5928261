// The 40-gigabit adapter's data path: packets put on a transmit ring (one at a time or a whole ring prepared
// from a few packets), the wait for a sent packet, the free transmit descriptors and the ready receive
// descriptors, packets taken off a receive ring and the descriptors given back, and the settings this path
// reads (resource calculation method, store-bad-packet).
//
// Descriptors are 16 bytes (receive: 16 or 32) in little-endian order; "q1" is bytes 8-15 as a 64-bit word.
// Transmit data lives in the device layer's transmit-buffer pool, one pool buffer per descriptor, recorded
// in the transmit record's buffer-index array until the descriptor is reclaimed (by a count or a wait).
#pragma once
#include "device_i.h"
#include "quillo_txrx.h"

// ---- transmit descriptor (q1) -----------------------------------------------------------------------------
#define HWA_QUILLO_TXD_TYPE_MASK 0xFull
#define HWA_QUILLO_TXD_TYPE_DATA 0x0ull
#define HWA_QUILLO_TXD_TYPE_CONTEXT 0x1ull
#define HWA_QUILLO_TXD_TYPE_DONE 0xFull // written by the hardware when it is done with a descriptor
#define HWA_QUILLO_TXD_LAST 0x10ull     // end of packet; lets a descriptor take the third-last free slot
#define HWA_QUILLO_TXD_REPORT 0x20ull   // ask for the done write-back (descriptor write-back methods)
#define HWA_QUILLO_TXD_CRC 0x40ull      // the hardware appends the frame check sequence
#define HWA_QUILLO_TXD_INSERT_TAG 0x80ull
#define HWA_QUILLO_TXD_IP_CHECKSUM_IPV6 0x200ull
#define HWA_QUILLO_TXD_IP_CHECKSUM_OTHER 0x400ull
#define HWA_QUILLO_TXD_IP_CHECKSUM_IPV4 0x600ull
#define HWA_QUILLO_TXD_L4_TCP 0x1000ull
#define HWA_QUILLO_TXD_L4_SCTP 0x2000ull
#define HWA_QUILLO_TXD_L4_UDP 0x3000ull
#define HWA_QUILLO_TXD_L2_LENGTH_SHIFT 16u         // in 2-byte units
#define HWA_QUILLO_TXD_IP_LENGTH_SHIFT 23u         // in 4-byte units
#define HWA_QUILLO_TXD_L4_LENGTH_SHIFT 30u         // in 4-byte units
#define HWA_QUILLO_TXD_LENGTHS_MASK 0x3FFFF0000ull // bits 33:16 hold the three header lengths
#define HWA_QUILLO_TXD_SIZE_SHIFT 34u
#define HWA_QUILLO_TXD_SIZE_MASK 0x3FFFu
#define HWA_QUILLO_TXD_TAG_SHIFT 48u
// Context descriptor: the segmentation form (q1) and the tunnel form (bytes 0-3).
#define HWA_QUILLO_TXC_SEGMENT 0x10ull
#define HWA_QUILLO_TXC_PAYLOAD_SHIFT 30u
#define HWA_QUILLO_TXC_PAYLOAD_MASK 0x3FFFFull
#define HWA_QUILLO_TXC_MSS_SHIFT 50u
#define HWA_QUILLO_TXC_MSS_MASK 0x3FFFull
#define HWA_QUILLO_TXC_TUNNEL_IPV4 0x3u
#define HWA_QUILLO_TXC_OUTER_IP_SHIFT 2u // in 4-byte units
#define HWA_QUILLO_TXC_TUNNEL_UDP 0x200u
#define HWA_QUILLO_TXC_TUNNEL_NVGRE 0x400u
#define HWA_QUILLO_TXC_TUNNEL_LENGTH_SHIFT 12u // in 2-byte units

// Header flags of the transmit offload context this path acts on.
#define HWA_QUILLO_CONTEXT_IPV4 0x3u
#define HWA_QUILLO_CONTEXT_TCP 0x10u
#define HWA_QUILLO_CONTEXT_UDP 0x20u
#define HWA_QUILLO_CONTEXT_SCTP 0x30u
#define HWA_QUILLO_CONTEXT_NVGRE 0x800u
#define HWA_QUILLO_CONTEXT_VXLAN 0x1000u
// IP versions and L4 types of the offload context.
#define HWA_QUILLO_CONTEXT_IP_V6 0u
#define HWA_QUILLO_CONTEXT_IP_V4 1u
#define HWA_QUILLO_CONTEXT_L4_UDP 0u
#define HWA_QUILLO_CONTEXT_L4_TCP 1u
#define HWA_QUILLO_CONTEXT_L4_SCTP 2u

// ---- receive descriptor as written back -------------------------------------------------------------------
#define HWA_QUILLO_RXD_DONE 0x1ull
#define HWA_QUILLO_RXD_EOP 0x2ull
#define HWA_QUILLO_RXD_TAG 0x4ull // first tag in bytes 2-3
#define HWA_QUILLO_RXD_PTYPE_VALID 0x3000ull
#define HWA_QUILLO_RXD_ERROR_SHIFT 19u // eight error bits
#define HWA_QUILLO_RXD_PTYPE_SHIFT 30u
#define HWA_QUILLO_RXD_PTYPE_MASK 0xFFu
#define HWA_QUILLO_RXD_LENGTH_SHIFT 38u
#define HWA_QUILLO_RXD_TAG2 0x1u // bytes 16-19 of a 32-byte descriptor: second tag in bytes 22-23
// The LLDP frames the firmware's agent exchanges; a receive passes over them.
#define HWA_QUILLO_ETHERTYPE_LLDP 0x88CCu
#define HWA_QUILLO_LLDP_SKIPS 4u

// Resource calculation methods (per direction; head write-back, transmit only, is quillo_txrx.h's); the
// supported sets.
#define HWA_QUILLO_METHOD_DEFAULT 0u
#define HWA_QUILLO_METHOD_DESCRIPTOR_WRITEBACK 1u
#define HWA_QUILLO_TX_METHODS 0x5u
#define HWA_QUILLO_RX_METHODS 0x1u

// ---- the operation table's data-path operations
// ------------------------------------------------------------

// Prepares `*count` host descriptors from the tail on, cycling through the total / size packets copied once
// each into pool buffers (a buffer used by several descriptors is held once per extra use). `*count` of
// 0xFFFFFFFF means the whole ring; any other is lowered to the free resources. 1 when no whole packet is
// given; 0xC86A2014 without free resources or pool buffers; 0xC86A2013 when the bookkeeping cannot be had.
HWA_STATUS _HwaQuilloLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                 u32* count);
// `packets` is the caller's packet area as an address: with it the packets are loaded first; without it
// the descriptors prepared before go out again, at most as many as are free. A count equal to the ring is
// lowered by 2. 0xC86A202F when the tail register names no descriptor twice.
HWA_STATUS _HwaQuilloTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                     u32* count);
// `flags` (a u32, may be NULL): bit 0 end of packet, bit 2 insert the tag of bits 31:16.
HWA_STATUS _HwaQuilloTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                         void* flags);
HWA_STATUS _HwaQuilloTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                                   u32 timeout, void* flags);
// `descriptor` is a 16-byte descriptor (type 1: a context descriptor, which does not move the tail; else a
// data descriptor that gets the pool buffer's address and `size`). `flags` is not used. 1 without a
// descriptor or for data larger than a pool buffer (refused before anything is copied); 0xC86A2014 with
// fewer than 4 free descriptors (3 do for a descriptor with HWA_QUILLO_TXD_LAST) or no pool buffer.
HWA_STATUS _HwaQuilloTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                      u32 size, void* flags, void* descriptor);
HWA_STATUS _HwaQuilloTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue,
                                                                void* data, u32 size, u32 timeout,
                                                                void* descriptor, void* flags);
HWA_STATUS _HwaQuilloTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor);

// `status` gets the receive status word (HWA_RX_STATUS_* bits, tags in 31:16); `descriptor` (16 or 32
// bytes) the descriptor as written back; `*length` in: the buffer's size, out: the bytes copied. LLDP
// frames are passed over (up to 4 of them). 0xC86A2014 when nothing was received.
HWA_STATUS _HwaQuilloReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                        u32* status);
HWA_STATUS _HwaQuilloReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                     u32* length, void* descriptor, u32* status);

// Free transmit descriptors, lowered by 2 (0, 1 and 2 count as none); reclaims the pool buffers of the
// descriptors the hardware is done with. 0xC86A2027 (count 0) for a head write-back beyond the ring.
HWA_STATUS _HwaQuilloGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// Written-back receive descriptors waiting from the next one to clean on.
HWA_STATUS _HwaQuilloGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// 0 default, 1 descriptor write-back, 4 head write-back (transmit only); anything else 1.
HWA_STATUS _HwaQuilloSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit);
u32 _HwaQuilloGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit);
HWA_STATUS _HwaQuilloSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store);

// ---- inner steps
// -------------------------------------------------------------------------------------------

// Polls the last posted descriptor (or the head write-back) 10 × timeout + 1 times, 1 µs apart; releases
// its pool buffer when done. 0xC86A2024 when it never is.
HWA_STATUS _HwaQuilloWaitForTransmitDone(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_TX_CONTROL* record,
                                         u32 timeout, u32 queue);
// From the adapter's offload mode and transmit offload context: the offload bits of the data descriptor
// `data` (q1 = data[1]) and, when `*contextNeeded` comes back TRUE, the context descriptor `context` to send
// before it. Segmentation adds the checksum offloads it needs to the adapter's offload mode.
void _HwaQuilloBuildTransmitOffloadDescriptors(HWA_ADAPTER_HANDLE handle, u64* data, u64* context,
                                               BOOLEAN* contextNeeded);
// The checksum commands and header lengths of a data descriptor (q1 = data[1]).
void _HwaQuilloSetDataDescriptorOffloads(HWA_ADAPTER_HANDLE handle, u64* data);
// ORs the packet type's bits into `*status` and keeps the hash as the adapter's last receive hash, when the
// written-back descriptor says its packet type is valid.
void _HwaQuilloDecodeReceivePacketType(HWA_ADAPTER_HANDLE handle, u32 queue, const u64* descriptor,
                                       u32* status);
// Keeps the written-back descriptor in the host copy, arms the ring descriptor with its buffer again, gives
// it to the hardware (tail) and moves the next descriptor to clean past it.
void _HwaQuilloRearmReceiveDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 index);
