// The tunnelled-traffic tests of the diagnostics engines: steering of NVGRE and VXLAN frames to a filter
// queue, and checksum offload on frames inside NVGRE and VXLAN tunnels.
//
// The filtering tests ask the family to steer tunnelled frames to receive queue 1
// (TevoConfigureFiltersForTunneledPackets, once before the adapter start and once after the link came
// up), then send 500 frames in lock-step: frame i is TCP in the tunnel when i mod 7 is 0, else UDP in the
// tunnel when i mod 5 is 0, else a plain TCP frame (queue 0) when i mod 3 is not 0, else SCTP in the
// tunnel. The offload tests send 100 tunnelled frames twice: first with the offloads switched off before
// the send (both checksum-error bits of the receive status word must be set), then with them on (neither
// may be). The VXLAN tests add UDP port 1023 as a tunnel and as the VXLAN port; "Not Implemented" from the
// device layer counts as success there.
//
// The 10-gigabit and 40-gigabit families store them in TestNvgreFiltering, TestVxlanFiltering,
// TestNvgreOffload and TestVxlanOffload of the node's function table.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// Packet types of the tunnelled frames (outer 802.1Q Ethernet and IPv4, the tunnel, inner 802.1Q Ethernet
// and IPv4, then TCP, UDP or SCTP) and of the plain frame (Ethernet II, IPv4, TCP).
#define TEVO_TUNNEL_PACKET_NVGRE_TCP 13u
#define TEVO_TUNNEL_PACKET_NVGRE_UDP 14u
#define TEVO_TUNNEL_PACKET_NVGRE_SCTP 15u
#define TEVO_TUNNEL_PACKET_VXLAN_TCP 16u
#define TEVO_TUNNEL_PACKET_VXLAN_UDP 17u
#define TEVO_TUNNEL_PACKET_VXLAN_SCTP 18u
#define TEVO_TUNNEL_PACKET_PLAIN 6u

// The queue the filtering tests steer tunnelled frames to, and the frame counts.
#define TEVO_TUNNEL_FILTER_QUEUE 1u
#define TEVO_TUNNEL_FILTER_FRAMES 500u
#define TEVO_TUNNEL_OFFLOAD_FRAMES 100u
// The UDP port the VXLAN tests use, and the tunnel type it is added with.
#define TEVO_TUNNEL_VXLAN_PORT 1023u
#define TEVO_TUNNEL_VXLAN_TUNNEL_TYPE 0u

// Which frame the filtering tests send as frame i: 0 TCP, 1 UDP, 2 SCTP in the tunnel, 3 the plain frame.
#define TEVO_TUNNEL_FRAME_TCP 0u
#define TEVO_TUNNEL_FRAME_UDP 1u
#define TEVO_TUNNEL_FRAME_SCTP 2u
#define TEVO_TUNNEL_FRAME_PLAIN 3u
u32 _TevoTunnelFilterFrame(u32 i);
// Which tunnelled frame the offload tests send as frame i (TCP, UDP or SCTP, as above).
u32 _TevoTunnelOffloadFrame(u32 i);

// The filtering tests: 0 when every frame arrived on its queue. 0xC86A0002 when the buffers cannot be
// had; the filter set-up's, start's or loopback set-up's status when it failed; 0xC86A2008 without link;
// 0xC86B7024 when the VXLAN port cannot be set up or the tunnel deleted; 0xC86B700C when a send failed;
// the default-queue probe's result when a frame missed its queue; another receive failure's status.
// After a completed run the filters are removed, queues 0 and 1 freed and disabled, the offloads off
// and the adapter stopped; after an early failure the adapter stays as the failure left it.
HWA_STATUS _TevoGenericTestNvgreFiltering(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                          HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoGenericTestVxlanFiltering(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                          HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// The offload tests: 0 when both phases passed. 0x486B701A when the receive status word shows checksum
// errors where none may be, or none where both must be; 0xC86B7014 when a frame never arrived;
// 0xC86B700C when a send failed; 0xC86A2008 without link; 0xC86B7024 when the VXLAN port cannot be set up
// or the tunnel deleted; 0xC86A0002 when the buffers cannot be had; the loopback set-up's status. The
// adapter is stopped at the end.
HWA_STATUS _TevoGenericTestNvgreOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoGenericTestVxlanOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
