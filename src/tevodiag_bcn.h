// The two BCN (backward congestion notification) tests of the diagnostics engines.
//
// The receive test programs one EtherType filter for BCN frames (EtherType 0x8886) per receive queue in
// turn, sends one BCN frame to the adapter and expects it back on that queue, reported as matched by
// that filter and unchanged. The transmit test sends 802.1Q frames with the congestion-management tag
// insertion offload on (EnableOffloads HWA_OFFLOAD_BCN) and expects each back with the 4-byte CM tag
// after the VLAN tag: 0x88 0x86 0x00 and the ones' complement of the transmit queue's low byte.
//
// The families store these in TestBcnRxFilters and TestBcnTx of the node's function table.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// The BCN EtherType the receive filter is programmed with.
#define TEVO_BCN_ETHERTYPE 0x8886u
// Where the CM tag sits in a received frame (right after the 802.1Q tag) and how long it is.
#define TEVO_BCN_TAG_OFFSET 16u
#define TEVO_BCN_TAG_BYTES 4u
// The transmit test sends this many frames per transmit queue on at most this many queues.
#define TEVO_BCN_TX_FRAMES_PER_QUEUE 10u
#define TEVO_BCN_TX_MAX_QUEUES 2u
// The transmit test's frames: 802.1Q, payload pattern 1.
#define TEVO_BCN_TX_PACKET_FORMAT 0xFF190001u

// The CM tag expected for a frame sent on transmit queue 'txQueue'.
void _TevoBcnExpectedTag(u32 txQueue, u8* tag);

// The receive test with EtherType filter 'filterIndex': one BCN frame per receive queue, steered by the
// filter. Leaves the adapter running with queue 0 selected and its receive resources freed. 0 when every
// frame came back on its queue through the filter and unchanged; 0xC86A2008 without link; 0xC86A0002
// when the buffers cannot be had; the device's status when it refuses the filter; 0x486B701A when a
// frame is missing, went through another filter or came back changed.
HWA_STATUS _TevoGenericTestBcnRx(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 filterIndex,
                                 TEVO_STOP_FLAG stop);

// The transmit test: ten tagged frames on each of the first two transmit queues, received on queue 0.
// Writes TxQueueNumber, RxQueueNumber and PacketFormat of the caller's record. Stops the adapter and
// switches the offloads off. 0 when every frame came back with its CM tag and 4 bytes longer;
// 0xC86A0002 when the buffers cannot be had; the loopback set-up's status when it fails; 0x486B701A
// when a frame is missing, its tag is wrong or its length is.
HWA_STATUS _TevoGenericTestBcnTx(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                 HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
