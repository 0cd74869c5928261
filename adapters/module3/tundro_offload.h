// The 10-gigabit family's transmit offloads: the offload switch (SetOffloadMode) and the offload fields a
// packet's data descriptor and context descriptor get from the adapter's transmit offload context.
//
// Descriptors are four dwords (dword 0 first). The context fields used: HeaderFlags, MacHeaderLength,
// IpHeaderLength, IpVersion (1: IPv4), L4HeaderLength, L4Protocol (1 TCP, 0 UDP, others SCTP), Mss,
// PayloadLength, IpSecTrailerLength (the extra context-command bits of IPsec and Vaxt3 tags),
// FcoeFrameLength, OuterIpLength and TunnelLength (the tunnel lengths of context dword 1).
#pragma once
#include "device_i.h"
#include "tundro_i.h"

// Offload bits of the enabled set that this module acts on.
#define HWA_TUNDRO_OFFLOAD_IP_CHECKSUM 0x1u
#define HWA_TUNDRO_OFFLOAD_TCP_CHECKSUM 0x4u
#define HWA_TUNDRO_OFFLOAD_UDP_CHECKSUM 0x8u
#define HWA_TUNDRO_OFFLOAD_RX_CHECKSUMS 0xF0u
#define HWA_TUNDRO_OFFLOAD_LANSEAL 0x4000u
#define HWA_TUNDRO_OFFLOAD_IPSEC 0x8000u
#define HWA_TUNDRO_OFFLOAD_TIMESYNC 0x10000u
#define HWA_TUNDRO_OFFLOAD_COALESCING 0x20000u
#define HWA_TUNDRO_OFFLOAD_TUPLE_FILTERS 0x4040000u
#define HWA_TUNDRO_OFFLOAD_BCN 0x80000u
#define HWA_TUNDRO_OFFLOAD_DCE 0x100000u
#define HWA_TUNDRO_OFFLOAD_SCTP_CRC 0x200000u
#define HWA_TUNDRO_OFFLOAD_RSS_HASHING 0x1000000u
#define HWA_TUNDRO_OFFLOAD_STREAMSORT 0x2000000u
#define HWA_TUNDRO_OFFLOAD_VAXT2 0x10000000u
#define HWA_TUNDRO_OFFLOAD_VAXT3 0x20000000u
#define HWA_TUNDRO_OFFLOAD_PLOE 0x40000000u
#define HWA_TUNDRO_OFFLOAD_TAG_HEADERS 0x70000000u
// Header flags of the transmit offload context.
#define HWA_TUNDRO_HEADER_IPV4 0x3u
#define HWA_TUNDRO_HEADER_TCP 0x10u
#define HWA_TUNDRO_HEADER_UDP 0x20u
#define HWA_TUNDRO_HEADER_SCTP 0x30u
#define HWA_TUNDRO_HEADER_VAXT3 0x200u
#define HWA_TUNDRO_HEADER_NVGRE 0x800u
#define HWA_TUNDRO_HEADER_VXLAN 0x1000u
// Waits after the MAC control changes.
#define HWA_TUNDRO_OFFLOAD_ENABLE_WAIT_MS 10u

// Switches offloads on and off from the adapter's enabled set to `offloads`: 0xC86A2026 when nothing
// handled changed, 0xC86A8001 for IPsec together with Lanseal, else the first failed step's status (every
// step still runs), or 0 when every step succeeded.
HWA_STATUS _HwaTundroSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 offloads);

// Fills the offload fields of one packet's descriptors (either may be NULL where a step can do without
// it); `sendContext` (may be NULL) says whether the context descriptor must be sent first. 0xC86A0003
// for a legacy queue or headers that no enabled offload acts on.
HWA_STATUS _HwaTundroSetupOffloadsInDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32* data, u32* context,
                                               BOOLEAN* sendContext);

// The per-packet steps (0xC86A0003 on the t101; the IPsec, time-sync, BCN and Lanseal steps answer 1
// without the descriptor they need, the SCTP and FCoE steps skip a missing one).
HWA_STATUS SetupSctpCrcOffload(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context);
HWA_STATUS SetupFcoeCrcOffload(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context);
HWA_STATUS SetupMacSecInDesc(HWA_ADAPTER_STRUCTURE* adapter, u32* data);
HWA_STATUS _HwaTundroSetupIpSecInDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context);
HWA_STATUS _HwaTundroSetupTimesyncInDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32* data);
HWA_STATUS _HwaTundroSetupBcnInDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context);

// The enabling steps of the offloads this module switches itself.
HWA_STATUS _HwaTundroEnableSegmentationOffload(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroEnableChecksumOffload(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroEnableReceiveCoalescing(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaTundroEnableFcoeCrcOffload(HWA_ADAPTER_HANDLE handle);

// Installs the per-packet offload step into the family record's path operations.
void _HwaTundroInstallOffloadOperations(HWA_TUNDRO_PATH_OPERATIONS* ops);
