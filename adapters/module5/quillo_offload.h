// The 40-gigabit adapter's offloads and IEEE 1588 time synchronisation: the offload mode switch (MAC
// configuration, the offload enable bit, time sync, RSS), the system time, its adjustment and clock
// increment, the transmit and receive time stamps, and the transmit descriptors' offload fields that the
// data path builds from the adapter's transmit offload context.
//
// The capability word, the offload defaults, the default time-sync configuration and the default link
// settings the open runs are in quillo_i_open.cpp (quillo_i.h).
#pragma once
#include "device_i.h"

// A transmit descriptor as the hardware reads it: the buffer's physical address, then "q1".
struct HWA_QUILLO_TX_DESCRIPTOR {
    u64 Address;
    u64 Q1;
};
static_assert(sizeof(HWA_QUILLO_TX_DESCRIPTOR) == 16, "a transmit descriptor is 16 bytes");

// q1 of every transmit descriptor: its type in bits 3:0.
#define HWA_QUILLO_TXD_TYPE_MASK 0xFull
#define HWA_QUILLO_TXD_TYPE_DATA 0x0ull
#define HWA_QUILLO_TXD_TYPE_CONTEXT 0x1ull
#define HWA_QUILLO_TXD_TYPE_DONE 0xFull // written back by the hardware when it is done with a descriptor
// q1 of a data descriptor: the command bits.
#define HWA_QUILLO_TXD_CMD_EOP 0x10ull      // end of the frame
#define HWA_QUILLO_TXD_CMD_RS 0x20ull       // report status: the hardware writes the descriptor back
#define HWA_QUILLO_TXD_CMD_ICRC 0x40ull     // insert the CRC
#define HWA_QUILLO_TXD_CMD_IL2TAG1 0x80ull  // insert the tag of bits 63:48
#define HWA_QUILLO_TXD_CMD_IIPT_IPV6 0x200ull      // IP header checksum command by IP version
#define HWA_QUILLO_TXD_CMD_IIPT_IPV4 0x400ull
#define HWA_QUILLO_TXD_CMD_IIPT_IPV4_CSUM 0x600ull
#define HWA_QUILLO_TXD_CMD_L4T_TCP 0x1000ull       // L4 checksum command by L4 type
#define HWA_QUILLO_TXD_CMD_L4T_SCTP 0x2000ull
#define HWA_QUILLO_TXD_CMD_L4T_UDP 0x3000ull
// q1 of a data descriptor: header lengths (each masked to HWA_QUILLO_TXD_HEADER_LENGTHS_MASK once shifted),
// the data length and the tag.
#define HWA_QUILLO_TXD_MACLEN_SHIFT 16u // L2 header length / 2
#define HWA_QUILLO_TXD_IPLEN_SHIFT 23u  // IP header length / 4
#define HWA_QUILLO_TXD_L4LEN_SHIFT 30u  // L4 header length / 4
#define HWA_QUILLO_TXD_HEADER_LENGTHS_MASK 0x3FFFF0000ull // bits 33:16
#define HWA_QUILLO_TXD_BUFFER_SIZE_SHIFT 34u
#define HWA_QUILLO_TXD_BUFFER_SIZE_MASK 0x3FFFull
#define HWA_QUILLO_TXD_L2TAG1_SHIFT 48u
// A context descriptor. Segmentation form: q1 bit 4, the payload length in bits 47:30 and the segment size
// in bits 63:50. Tunnel form: the first 32-bit word carries the outer IP type, its length / 4 from bit 2,
// the tunnel kind and the tunnel header length / 2 from bit 12.
#define HWA_QUILLO_TXCTX_CMD_TSO 0x10ull
#define HWA_QUILLO_TXCTX_TSO_LENGTH_SHIFT 30u
#define HWA_QUILLO_TXCTX_TSO_LENGTH_MASK 0x3FFFFull
#define HWA_QUILLO_TXCTX_MSS_SHIFT 50u
#define HWA_QUILLO_TXCTX_MSS_MASK 0x3FFFull
#define HWA_QUILLO_TXCTX_EIPT_IPV4 0x3u
#define HWA_QUILLO_TXCTX_EIPLEN_SHIFT 2u
#define HWA_QUILLO_TXCTX_TUNNEL_UDP 0x200u
#define HWA_QUILLO_TXCTX_TUNNEL_GRE 0x400u
#define HWA_QUILLO_TXCTX_NATLEN_SHIFT 12u

// The offload context's header flags the family reads (HWA_TX_OFFLOAD_CONTEXT.HeaderFlags).
#define HWA_QUILLO_TXOFF_IPV4 0x0003u
#define HWA_QUILLO_TXOFF_TCP 0x0010u
#define HWA_QUILLO_TXOFF_UDP 0x0020u
#define HWA_QUILLO_TXOFF_NVGRE 0x0800u
#define HWA_QUILLO_TXOFF_VXLAN 0x1000u
// Its IP versions and L4 types.
#define HWA_QUILLO_TXOFF_IP_VERSION_6 0u
#define HWA_QUILLO_TXOFF_IP_VERSION_4 1u
#define HWA_QUILLO_TXOFF_L4_UDP 0u
#define HWA_QUILLO_TXOFF_L4_TCP 1u
#define HWA_QUILLO_TXOFF_L4_SCTP 2u

// ---- the operation table --------------------------------------------------------------------------------
// Switches the offloads that change between the adapter's mode and `mode` (the device layer stores `mode`
// only on 0). 0xC86A2026 when nothing this family acts on was switched on or off.
HWA_STATUS _HwaQuilloSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// The unnamed capability query after GetIpSecSaCount: FALSE, `value` untouched.
HWA_STATUS _HwaQuilloCapabilityQuery(HWA_ADAPTER_HANDLE handle, u32* value);
HWA_STATUS _HwaQuilloGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time);
// 0xC86A2030 (and 0 in *timestamp) when no stamp is latched. Reading a stamp releases its latch.
HWA_STATUS _HwaQuilloGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp);
HWA_STATUS _HwaQuilloGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp);
HWA_STATUS _HwaQuilloClearTxTimestamp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloClearRxTimestamp(HWA_ADAPTER_HANDLE handle);
// Steps of up to 0x7FFFFFFF through the adjust register; larger ones rewrite the system time. 0.
HWA_STATUS _HwaQuilloAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta);
// Adds offset / interval to the clock increment, kept within the increments the configured clock period
// allows. 0 (an interval of 0 changes nothing).
HWA_STATUS _HwaQuilloAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 interval, s64 meanOffset);
// The increment for a clock period within half of the configured one (same unit or coarser); 1 otherwise.
HWA_STATUS _HwaQuilloSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod);
// 0 filters of every type.
u32 _HwaQuilloGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType);
// 0xC86A0003.
HWA_STATUS _HwaQuilloSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filterIndex, u16 etherType,
                                             s32 enable);

// Time sync on or off (bit 31 of the control and receive control registers); off also empties both
// time-stamp latches. With `loadDefaults` the default configuration is stored first. 0.
HWA_STATUS _HwaQuilloEnableTimesync(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, BOOLEAN on);

// ---- the transmit offload descriptors (used by the data path) ------------------------------------------
// From the adapter's transmit offload context and offload mode: the data descriptor's offload fields and,
// where the frame needs one, a context descriptor (segmentation or tunnel form) in *context with
// *contextNeeded TRUE. Segmentation adds the checksum offloads it relies on to the adapter's mode. 1 for a
// NULL pointer or a handle that is not open, else 0.
HWA_STATUS _HwaQuilloBuildTransmitOffloadDescriptors(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_TX_DESCRIPTOR* data,
                                                     HWA_QUILLO_TX_DESCRIPTOR* context, BOOLEAN* contextNeeded);
// The data descriptor's CRC bit, header lengths and checksum commands from the context and the mode.
void _HwaQuilloSetDataDescriptorOffloads(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_TX_DESCRIPTOR* data);
