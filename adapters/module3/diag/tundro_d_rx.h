// The 10-gigabit family's receive-path packet tests and services: the NFS packet-type test, the expected
// packet with its IPv4 checksum verdict, the multiple receive-queue tests (the t101's pools and traffic
// classes, and pools with receive hashing from the t102 on), the DCE arbiter test and the SCTP CRC
// verdict of the SCTP offload tests.
//
// The tests send on the adapter's own loop and take each frame back off the queue it must arrive on; the
// write-back words they judge are those HwaReceiveDataAndDescriptorOnQueue hands over (TUNDRO_RXD_* in
// shared/tundro_regs.h). Every receive buffer is TEVO_FEATURE_BUFFER_SIZE (16384) bytes.
//
// Diagnostics-layer code (tundro_d.h binds them: TestNfs, ReceiveExpectedPacket, TestRxQueues, TestDce,
// VerifySctpCrcOffload).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Frames per phase of the NFS test (phase 0 NFS frames, phase 1 other frames).
#define TEVO_TUNDRO_NFS_FRAMES_PER_PHASE 20000u
// The NFS frames: RPC replies over UDP from port 2049; the others: Ethernet II, random data.
#define TEVO_TUNDRO_NFS_PACKET_FORMAT                                                                        \
    static_cast<u32>(TevoMakePacketFormat(TEVO_HEADER_RPC_REPLY, TEVO_PAYLOAD_RANDOM))
#define TEVO_TUNDRO_PLAIN_PACKET_FORMAT static_cast<u32>(TEVO_FORMAT_ETHERNET_RANDOM)
// How long a test waits for a frame to come back.
#define TEVO_TUNDRO_RX_WAIT_MS 200u
// The t101 receive-queue test: pools, frames per pool and class, and the queue stride of a class.
#define TEVO_TUNDRO_T101_POOLS 8u
#define TEVO_TUNDRO_T101_FRAMES_PER_CLASS 100u
#define TEVO_TUNDRO_T101_CLASS_STRIDE 8u
// The DCE test's receive queue stride of a traffic class (its frames and rounds are the engines' DCE
// test's, tevodiag_vqpool.h).
#define TEVO_TUNDRO_DCE_RX_STRIDE 16u
// The Vqpool and RSS test (hashing on with TEVO_OFFLOAD_MODE_RSS_PACKETS): the pool configuration (pools
// of two queues), the destinations sent to and the built-in flows (rows of TevoRssFlowTable) per
// destination.
#define TEVO_TUNDRO_RSS_POOL_QUEUES 2u
#define TEVO_TUNDRO_RSS_DESTINATIONS 256u
#define TEVO_TUNDRO_RSS_FLOWS 2u
// The SCTP checksum's place behind the layer-2 header (a 20-byte IPv4 header, then 8 bytes of SCTP).
#define TEVO_TUNDRO_SCTP_CHECKSUM_OFFSET 28u

// The transmit queue the DCE test sends traffic class k on: 32k for classes 0 and 1, 16k + 32 for 2 and
// 3, 8k + 64 for 4 to 7 (two classes of 32 queues, two of 16, four of 8).
u32 _TevoTundroDceTxQueue(u32 trafficClass);

// NFS frames must come back with the NFS packet-type bit, other frames without it; 20000 frames a phase,
// each to the node's address on the current queue, advanced receive descriptors. 0 passed; 0x486B701A
// at the first frame missing or judged wrong; 0xC86A0002 without buffers; 1 for a NULL node or record.
HWA_STATUS _TevoTundroTestNfs(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Slot ReceiveExpectedPacket: waits up to 200 ms on the current receive queue and takes frames until one
// is for the node; its legacy write-back must report the IPv4 checksum as checked, and *checksumGood says
// whether it was found good. 0; 0xC86B7014 when no frame for the node came (*checksumGood untouched);
// 0x486B701A when the checksum was not checked; 0xC86A0002 without a buffer; 1 for a NULL node or flag.
HWA_STATUS _TevoTundroReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            TEVO_STOP_FLAG stop, BOOLEAN* checksumGood);

// The t101's multiple receive-queue test: 8 pools and the arbiter's traffic classes, 100 tagged frames
// per pool and class, each to the pool's address with the class as priority, received on queue
// pool + 8 x class. Writes PacketFormat and TxQueueNumber of the caller's record; leaves the arbiter and
// the pools off. 0 passed; 0x486B701A at the first frame missing; 0xC86A0002 without buffers; 1 for a
// NULL node or record.
HWA_STATUS _TevoTundroTestRxQueues(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Pools of two queues with receive hashing inside each pool (t102 on): for 256 destinations (the
// addresses of the pools in turn) the two built-in flows, each expected on its pool's first queue plus the
// redirection entry of its hash. Writes EnableOffloads, PacketFormat and RxQueueNumber of the caller's
// record; leaves the pools, the hashing and the offloads off and the adapter stopped. 0 passed;
// 0x486B701A at the first frame missing; 0xC86B7010 without receive addresses; 0xC86A0002 without
// buffers; 1 for a NULL node or record.
HWA_STATUS _TevoTundroTestVqpoolRssQueues(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                          HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// The DCE arbiter test (t102 on): 500 rounds of one tagged frame per traffic class k, priority k, to the
// node, sent on _TevoTundroDceTxQueue(k) and received on queue 16k. Writes PacketFormat,
// VlanStrippingEnabled, TxQueueNumber and RxQueueNumber of the caller's record; leaves the arbiter off
// and the adapter stopped. 0 passed; 0x486B701A at the first frame missing; the arbiter's status when it
// refuses; 0xC86A0002 without buffers; 1 for a NULL node or record.
HWA_STATUS _TevoTundroTestDce(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Slot VerifySctpCrcOffload: the SCTP verdict on a received frame's advanced write-back (four words).
// Without the SCTP transmit-CRC offload bit in the offload mode the CRC error bit must be set exactly
// when badCrcSent is 1; with it, the frame's SCTP checksum (big-endian, 28 bytes behind the layer-2
// header or the offload tag) must equal expectedCrc with no error reported. 0 passed; 0x486B701A for a
// wrong verdict, a frame the write-back does not show as a checked SCTP frame, the t101 or a virtual
// function; 1 for a NULL node, write-back or frame.
HWA_STATUS _TevoTundroVerifySctpCrcOffload(TEVO_ADAPTER_NODE* node, u32* receiveDescriptor, u32 expectedCrc,
                                           u8* frame, BOOLEAN badCrcSent);
