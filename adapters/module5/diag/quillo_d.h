// The 40-gigabit family's diagnostics: the binding of a diagnostics adapter node (the fill of its
// function table, the family statistics block, the default loopback kind, the link wait, the
// supported-test list, the counters, the default link settings and the statistics summary).
//
// Diagnostics-layer code: compiled into the diagnostics library, not into the adapter modules. The
// module-5 stub calls _TevoQuilloInitializeFunctionTable (tevofamily.cpp); the API then runs the node's
// InitializeFamilyContext and ConfigureForFlags slots. On the update tool's road (init flags 0x60000000)
// that is all that runs of this file.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

struct HWA_QUILLO_ADAPTER_INTERFACE;

// The family block: the adapter's statistics record as HwaGetAdapterStatistics copies it.
#define TEVO_QUILLO_FAMILY_BLOCK_BYTES 816u

// Entries of the statistics record the summary and the counters read (port counters are the port's,
// VSI counters the main VSI's).
#define TEVO_QUILLO_COUNTER_PORT_RX_PACKETS 1u   // three: unicast, multicast, broadcast
#define TEVO_QUILLO_COUNTER_PORT_TX_BROADCAST 7u // the third of the port's transmitted-packet counters
#define TEVO_QUILLO_COUNTER_PORT_CRC_ERRORS 13u
#define TEVO_QUILLO_COUNTER_PORT_LENGTH_ERRORS 15u
#define TEVO_QUILLO_COUNTER_PORT_TX_UNICAST 37u // then the multicast counter
#define TEVO_QUILLO_COUNTER_VSI_RX_BYTES 90u
#define TEVO_QUILLO_COUNTER_VSI_RX_PACKETS 91u // three
#define TEVO_QUILLO_COUNTER_VSI_RX_DISCARDS 94u
#define TEVO_QUILLO_COUNTER_VSI_TX_BYTES 96u
#define TEVO_QUILLO_COUNTER_VSI_TX_PACKETS 97u // three

// The statistics summary GetStatisticsSummary fills: seven 64-bit counters.
#define TEVO_QUILLO_SUMMARY_COUNTERS 7u
struct TEVO_QUILLO_STATISTICS_SUMMARY {
    u64 Counter[TEVO_QUILLO_SUMMARY_COUNTERS];
};
static_assert(sizeof(TEVO_QUILLO_STATISTICS_SUMMARY) == 56,
              "the statistics summary is seven 64-bit counters");

// The link wait's time-out when the caller gives none: the first Yonn-PHY board trains its link slowly.
#define TEVO_QUILLO_SLOW_LINK_TIMEOUT_MS 120000u
// The default advertisement when the link capabilities cannot be read: 10 Gbit/s.
#define TEVO_QUILLO_FALLBACK_SPEED 0x80u
// Boards of this subsystem vendor do not offer the wake-up filter test.
#define TEVO_QUILLO_SUBVENDOR_NO_WAKE_TEST 0x108Eu
// Init-flag bit 28: a driverless opening that still lists the tests.
#define TEVO_QUILLO_INIT_LIST_DRIVERLESS 0x10000000u

// The family record of the node's adapter; NULL for a NULL node, a handle that is not open or an adapter
// of another family.
HWA_QUILLO_ADAPTER_INTERFACE* _TevoQuilloInterfaceOf(TEVO_ADAPTER_NODE* node);

// ---- binding ---------------------------------------------------------------------------------------------

// Stores the family's handlers: the responder unless the port is partitioned (NPAR), the cable quality
// on the copper boards and the PCS loopback, FIFO and alarm tests on the Yonn-PHY boards. 0; 1 for a
// NULL node.
HWA_STATUS _TevoQuilloInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
// The zero-filled family block. 1 for a NULL node; 0xC86A2013 (block NULL) when it cannot be allocated.
HWA_STATUS _TevoQuilloInitializeFamilyContext(TEVO_ADAPTER_NODE* node);
// Default loopback kind: switch (6) on the second generation, a partitioned port or a Flex10 port; MAC
// (1) otherwise. The flags are not looked at. 0; 1 for a NULL node.
HWA_STATUS _TevoQuilloConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags);
// The supported tests in their fixed order. Ids are written while they fit; *count comes back as the
// full number, and 0xC86A0002 when that is more than the capacity passed in. 1 for a NULL node or count.
HWA_STATUS _TevoQuilloGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count);
// The main VSI's transmitted and received octets of the live statistics. 0; 1 for a NULL argument or a
// node whose adapter is not of this family.
HWA_STATUS _TevoQuilloGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
HWA_STATUS _TevoQuilloGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
// The CountReceivedPacket slot: the transmit totals refreshed, then the node's PacketsSent as the VSI's
// three transmitted-packet totals.
HWA_STATUS _TevoQuilloCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);
// Default link settings for tests: auto-negotiation of the link capabilities (10 Gbit/s when they cannot
// be read), no flow control, nothing forced, no loopback. 0; 1 for a NULL argument.
HWA_STATUS _TevoQuilloGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings);
// summary: a TEVO_QUILLO_STATISTICS_SUMMARY, zeroed, then filled from the refreshed family block. 1 for a
// NULL argument; 0x486B6004 without a family block; the refresh's own failure (the record zeroed).
HWA_STATUS _TevoQuilloGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary);
// Force: 5000 ms and TRUE. Otherwise polls the link every 100 ms up to the time-out (0: 120000 ms on the
// 0xC955 board, 20000 ms elsewhere) or the stop flag; a link found is followed by 1000 ms more.
BOOLEAN _TevoQuilloWaitForLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs, BOOLEAN force,
                               u32 reserved);
// The receive-queue test is not offered: 0xC86A0003.
HWA_STATUS _TevoQuilloTestRxQueues(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
// 0xC86A0003; no slot holds it.
HWA_STATUS _TevoQuilloNotImplemented(TEVO_ADAPTER_NODE* node, void* argument);
