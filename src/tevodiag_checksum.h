// The checksum and CRC offload tests: transmit checksum insertion (IPv4 header, TCP, UDP), receive IPv4
// header checksum checking, and SCTP CRC-32C insertion on transmit and checking on receive.
//
// The family diagnostics store them in the node's function table: TestTxChecksumOffload,
// TestRxChecksumOffload, TestSctpTxCrcOffload and TestSctpRxCrcOffload. What a receive descriptor says
// about a checksum depends on the family's descriptor format, so the receive-side verdicts come from two
// family callbacks of the same table: ReceiveExpectedPacket (the receive checksum test) and
// VerifySctpCrcOffload (both SCTP tests).
//
// The offload tag formats follow EnableOffloads: bit 0x10000000 asks for Vaxt2 frames, 0x20000000 for
// Vaxt3 and 0x40000000 for Ploe (see each test). The transmit checksum and SCTP tests overwrite the
// caller's PacketFormat with the formats they send. Every test leaves the offload mode at 0 and the
// adapter stopped; the two IPv4 tests also put the link back to the default settings without loopback.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// Three phases in order, IPv4 header, TCP and UDP checksum insertion, each PacketsToSend frames to the
// node's own address on advanced transmit descriptors; the offload mode grows by phase (0x1, then 0x4,
// then 0x8, with the phase's tag bit). In the IPv4 phase the header checksum goes out as zero, so only the
// hardware can fill it; each received frame must carry the checksum computed in software and report no
// checksum error. 0 passed; 0x486B701A for a missing or wrong checksum; 0xC86B7012 when the buffers
// cannot be had; 1 for a NULL node or record.
HWA_STATUS _TevoGenericTestTxChecksumOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                             HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// With the offload mode EnableOffloads, PacketsToSend frames of the caller's PacketFormat with a good
// IPv4 header checksum and then as many with a corrupted one (sent without checksum insertion); the
// family's ReceiveExpectedPacket must report each as verified, good and bad respectively. 0 passed;
// 0xC86B7014 when a frame did not come back; 0x486B701A for a wrong or missing verdict; 0xC86A0002 when
// the buffer cannot be had; 1 for a NULL node or record.
HWA_STATUS _TevoGenericTestRxChecksumOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                             HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// 100 broadcast SCTP frames (AcceptBroadcastPackets lets them count as received) sent with a zero CRC on
// advanced descriptors and received on queue 0; the family's VerifySctpCrcOffload judges each against
// the CRC computed in software. 0 passed; 0x486B701A when a frame was not built, not received or judged
// wrong; 0xC86A0003 without the family callback; 0xC86A0002 when the buffers cannot be had; 1 for a NULL
// node or record.
HWA_STATUS _TevoGenericTestSctpTxCrcOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Two passes of 100 SCTP frames, the first with their CRC intact, the second with it corrupted, received
// on queue 0; the family's VerifySctpCrcOffload judges each descriptor's CRC report with the pass number.
// Results as for the transmit test.
HWA_STATUS _TevoGenericTestSctpRxCrcOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
