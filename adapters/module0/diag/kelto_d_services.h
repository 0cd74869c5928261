// Services a gigabit diagnostics node offers the diagnostics engines while a test runs: the family
// statistics block and the counters read from it, the default link settings for tests, the expected-
// packet and SCTP CRC verdicts of the checksum offload tests, the five-tuple filter set-up and the
// virtual-function mailbox check.
//
// Diagnostics-layer code: compiled into the diagnostics library (it calls the diagnostics API and the
// engines' helpers), not into the adapter modules. The gigabit binding (kelto_d.h) stores these in the
// node's function table; nothing here runs when an adapter is merely opened, except the family block
// allocation.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// ---- the family statistics block
// ---------------------------------------------------------------------------
//
// A gigabit node's family block is a copy of the gigabit adapter's 84 accumulated 64-bit statistics
// counters (672 bytes, HwaGetAdapterStatistics), refreshed by the handlers that report from it.

#define TEVO_KELTO_FAMILY_BLOCK_SIZE 672u

// The seven counters GetStatisticsSummary reports, in this order (56 bytes).
struct TEVO_STATISTICS_SUMMARY {
    u64 Counter40F0;             // statistics register 0x40F0, as it is
    u64 CrcErrors;               // 0x4000
    u64 Counter4008;             // 0x4008, as it is
    u64 GoodPacketsReceived;     // 0x4074
    u64 GoodPacketsTransmitted;  // 0x4080
    u64 TotalPacketsReceived;    // 0x40D0
    u64 TotalPacketsTransmitted; // 0x40D4
};
static_assert(sizeof(TEVO_STATISTICS_SUMMARY) == 56, "the statistics summary is seven 64-bit counters");

// Slot InitializeFamilyContext: allocates the zero-filled family block and hangs it on the node. 1 for
// a NULL node; 0xC86A2013 when the block cannot be allocated (the node's block pointer stays NULL).
HWA_STATUS _TevoKeltoInitializeFamilyContext(TEVO_ADAPTER_NODE* node);

// ---- counters
// ------------------------------------------------------------------------------------------------

// Slots GetTransmittedByteCount / GetReceivedByteCount: the octets-transmitted (0x40C8/0x40CC) and
// octets-received (0x40C0/0x40C4) totals of the gigabit interface record, as they stand (they advance
// whenever the statistics are read). 0; 1 for a NULL node or count or when the adapter has no family
// record.
HWA_STATUS _TevoKeltoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount);
HWA_STATUS _TevoKeltoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount);

// Slot CountTransmittedPacket (the engines call it instead of counting a sent packet themselves when
// UseTevoHardwareStats is set): accumulates the packets-transmitted register (0x40D4) into the interface
// record and copies that total into the node's PacketsSent. 0; 1 for a NULL node.
HWA_STATUS _TevoKeltoCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);

// Slot GetDefaultLinkSettings: auto-negotiation on, advertised speed/duplex 0x2F (0xAF for the g131),
// flow control 1, no forced speed, no loopback; the size field stays as the caller set it. 0; 1 for a
// NULL node or record.
HWA_STATUS _TevoKeltoGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings);

// Slot GetIeeeStatistics: refreshes the family block and copies good packets received, CRC errors and
// missed packets into the record (also after a failed refresh); the other fields stay untouched. The
// refresh result; 0xC86A2013 without a family block; 1 for a NULL node or record.
HWA_STATUS _TevoKeltoGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics);

// Slot GetStatisticsSummary (summary: a TEVO_STATISTICS_SUMMARY): zeroes the record, refreshes the family
// block and copies the seven counters. 0; 1 for a NULL node or record; a failed refresh (or a missing
// family block, 0xC86A2013) returns its own status with the record left zeroed.
HWA_STATUS _TevoKeltoGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary);

// ---- verdicts of the checksum offload tests
// ------------------------------------------------------------------

// Slot ReceiveExpectedPacket: waits up to 200 ms for a frame on the current receive queue and takes
// frames until one is for this node and queue; then reads the receive write-back's status byte (byte 12)
// and error byte (byte 13). 0 with *checksumGood = 1 when the IPv4 checksum was checked and found good,
// 0 when found bad; 0xC86B7014 when no frame for the node came (*checksumGood untouched); 0x486B701A when
// the write-back does not report the IPv4 checksum as checked; 0xC86A0002 when the receive buffer
// cannot be allocated; 1 for a NULL node or out byte.
HWA_STATUS _TevoKeltoReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                           TEVO_STOP_FLAG stop, BOOLEAN* checksumGood);

// Slot VerifySctpCrcOffload: the SCTP CRC report of a received frame's write-back (four u32 words). With
// the offload mode exactly the transmit SCTP CRC offload (0x200000) the frame must carry the expected CRC
// (big-endian at byte 42) and no CRC error may be reported; otherwise the CRC must be reported as checked
// and in error exactly when `crcCorrupted` is 1. 0 or 0x486B701A (also at once below the g126, and for a
// write-back that does not recognise SCTP); 1 for a NULL node, descriptor or frame.
HWA_STATUS _TevoKeltoVerifySctpCrcOffload(TEVO_ADAPTER_NODE* node, u32* receiveDescriptor, u32 expectedCrc,
                                          u8* frame, BOOLEAN crcCorrupted);

// ---- five-tuple filters
// ----------------------------------------------------------------------------------------

// Slot SetupFiveTupleFilter (filterRequest: an HWA_FIVE_TUPLE_FILTER_CONFIG whose table holds one entry
// per five-tuple filter of the adapter): fills every entry with a test filter (entry i on queue i mod the
// receive-queue count, its protocol's queue-by-protocol entry set to the same queue), allows every
// protocol and hands the request to the adapter (HwaSetFiveTupleFilters, applied). Its result; 1 for a
// NULL node, request or table.
HWA_STATUS _TevoKeltoSetupFiveTupleFilter(TEVO_ADAPTER_NODE* node, void* filterRequest);

// ---- virtual-function mailbox
// ------------------------------------------------------------------------------------

// Slot TestIovMailbox: sends the one-word message 0xDEADBEEF from the PF to VF 0's mailbox and reads
// mailbox 0 back through the gigabit shared code. 0 when the word came back; 0xC86B7014 otherwise; 1 for
// a NULL node or an adapter without a gigabit family record.
HWA_STATUS _TevoKeltoTestIovMailbox(TEVO_ADAPTER_NODE* node);
