// The VLAN tests and the receive-filter test of the diagnostics engines.
//
// The VLAN test runs the lock-step loopback with every frame tagged by the next id the adapter's VLAN
// filter passes, then sends one frame with each id the filter refuses and expects none of them back.
// The VLAN loopback test is its first half for adapters whose filter table the engines cannot read:
// ten frames with the ids 1, 2, 3 ... and the tag the hardware strips checked on each.
//
// The receive-filter test programs six exact receive addresses (unicast, then multicast), sends a frame
// to each and one to an address no filter holds, then turns promiscuous mode on and sends that one
// again: exactly seven frames must have arrived.
//
// The families store these in TestVlan and TestRxFilters of the node's function table.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// Ids a disabled-id phase walks (every id of the 12-bit field).
#define TEVO_VLAN_ID_COUNT 4096u
// Frames of the VLAN test's enabled-id loopback and of the VLAN loopback test.
#define TEVO_VLAN_TEST_PACKETS 4096u
#define TEVO_VLAN_LOOPBACK_PACKETS 10u

// Exact receive addresses the receive-filter test programs, and the frames it sends per phase (one
// more, to an address no filter holds).
#define TEVO_RX_FILTER_ADDRESSES 6u
#define TEVO_RX_FILTER_FRAMES 7u
// Size of each receive-filter frame.
#define TEVO_RX_FILTER_FRAME_BYTES 1008u

// The enabled-id loopback, then, when it passed, the disabled-id phase. Resets the adapter first unless
// DontResetAdapter, and leaves DontResetAdapter, PacketFormat, PacketsToSend and both VLAN flags of the
// caller's record changed. VLAN filtering ends disabled and the link restored to the default settings
// without loopback. 0 when both phases passed; the loopback's status when it failed; 0x486B701A when a
// frame with a refused id came back; 0xC86B7012 when the frame buffers cannot be had.
HWA_STATUS _TevoGenericTestVlan(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Ten tagged frames through the lock-step loopback with the ids counting from 1 and the stripped tag
// checked; the link settings are not used. Changes the same fields of the caller's record as
// _TevoGenericTestVlan. The loopback's status.
HWA_STATUS _TevoGenericTestVlanLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// The unicast, then the multicast phase of the exact address filters and promiscuous mode, in the
// node's default loopback; the stop flag is not used. 0 when both passed; 0xC86A2008 without link; the
// device status of a failed transmit; 0xC86B7022 when more than seven frames arrived, 0xC86B7014 when
// fewer; 0xC86A0002 when the frame buffer cannot be had. Returns the adapter stopped, entry 0 holding the
// node's own address again and promiscuous mode off; the addresses programmed in the other entries stay.
HWA_STATUS _TevoGenericTestRxFilters(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
