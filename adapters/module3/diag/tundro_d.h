// The 10-gigabit family's diagnostics: the binding of a diagnostics adapter node (the fill of its
// function table by controller generation, offload capabilities, init flags, PHY and physical layer),
// the family block, the default loopback kind, the supported-test list, the counters, the default link
// settings, the IEEE statistics and the statistics summary.
//
// Diagnostics-layer code: compiled into the diagnostics library, not into the adapter modules. The
// module-3 stub calls _TevoTundroInitializeFunctionTable (tevofamily.cpp); the API then runs the node's
// InitializeFamilyContext and ConfigureForFlags slots. On the update tool's road (init flags 0x60000000)
// that is all that runs of this file.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

struct HWA_TUNDRO_ADAPTER_INTERFACE;

// The family block: the adapter's statistics record (200 64-bit counters) as HwaGetAdapterStatistics
// copies it.
#define TEVO_TUNDRO_FAMILY_BLOCK_BYTES 1600u

// Counters of the statistics record the services read.
#define TEVO_TUNDRO_COUNTER_CRC_ERRORS 0u
#define TEVO_TUNDRO_COUNTER_RX_ERRORS_1 1u
#define TEVO_TUNDRO_COUNTER_RX_ERRORS_2 2u
#define TEVO_TUNDRO_COUNTER_SUMMARY_FIRST 4u
#define TEVO_TUNDRO_COUNTER_MISSED_FIRST 5u
#define TEVO_TUNDRO_COUNTER_MISSED_LAST 12u
#define TEVO_TUNDRO_COUNTER_GOOD_RECEIVED 58u
#define TEVO_TUNDRO_COUNTER_GOOD_TRANSMITTED 61u
#define TEVO_TUNDRO_COUNTER_TX_BYTES 63u
#define TEVO_TUNDRO_COUNTER_RX_ERRORS_3 73u
#define TEVO_TUNDRO_COUNTER_RX_BYTES 79u
#define TEVO_TUNDRO_COUNTER_TOTAL_RECEIVED 80u
#define TEVO_TUNDRO_COUNTER_TX_PACKETS 81u

// The statistics summary GetStatisticsSummary fills: seven 64-bit counters.
#define TEVO_TUNDRO_SUMMARY_COUNTERS 7u
struct TEVO_TUNDRO_STATISTICS_SUMMARY {
    u64 Counter[TEVO_TUNDRO_SUMMARY_COUNTERS];
};
static_assert(sizeof(TEVO_TUNDRO_STATISTICS_SUMMARY) == 56, "the statistics summary is seven 64-bit counters");

// Init-flag bit 31: the node is opened for transmit and receive.
#define TEVO_TUNDRO_INIT_TXRX 0x80000000u

// The PHY- and physical-layer-dependent slots the fill may store (a set of these bits).
#define TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY 0x1u        // the family's copper PHY's own TDR
#define TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY_EXT 0x2u    // an external copper PHY's TDR
#define TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY_SERIAL 0x4u // the serial link's signal quality
#define TEVO_TUNDRO_PHY_SLOT_PHY_LOOPBACK 0x8u
#define TEVO_TUNDRO_PHY_SLOT_THERMAL_SENSOR 0x10u

// The family record of the node's adapter; NULL for a NULL node, a handle that is not open or an adapter
// of another family.
HWA_TUNDRO_ADAPTER_INTERFACE* _TevoTundroInterfaceOf(TEVO_ADAPTER_NODE* node);
// The node's library MAC type (0x30001 ...); 0 without a family record.
u32 _TevoTundroMacTypeOf(TEVO_ADAPTER_NODE* node);

// Stores the family's handlers by generation, offload capabilities, init flags, PHY and physical layer.
// 0; 1 for a NULL node.
HWA_STATUS _TevoTundroInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
// Which PHY-dependent slots the node gets (TEVO_TUNDRO_PHY_SLOT_* bits): none without init-flag bit 31
// or on a virtual function. Identifies the PHY on the way when that has not happened yet.
u32 _TevoTundroPhySlots(TEVO_ADAPTER_NODE* node);
// The zero-filled family block. 1 for a NULL node; 0xC86A2013 (block NULL) when it cannot be allocated.
HWA_STATUS _TevoTundroInitializeFamilyContext(TEVO_ADAPTER_NODE* node);
// Default loopback kind: 3 (transceiver) without bit 31; with it 2 (PHY) when the PHY loopback test is
// listed, else 1 (MAC), and 1 from the t104 on. 0; 1 for a NULL node.
HWA_STATUS _TevoTundroConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags);
// The supported tests in their fixed order. Ids are written while they fit; *count comes back as the
// full number. 0 (also when the list was cut at the capacity); 1 for a NULL node or count.
HWA_STATUS _TevoTundroGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count);
// The transmitted- and received-byte totals of the adapter's live statistics. 0; 1 for a NULL argument
// or a node whose adapter is not of this family.
HWA_STATUS _TevoTundroGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
HWA_STATUS _TevoTundroGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
// The CountTransmittedPacket slot: counts one transmitted frame, then the node's PacketsSent from the
// live statistics.
HWA_STATUS _TevoTundroCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);
// The GetDefaultLinkSettings slot: the link capabilities, advertised with auto-negotiation or forced
// without it. 0 (1 for a NULL argument).
HWA_STATUS _TevoTundroGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings);
// The link statistics from a fresh statistics record; the expected-packets field is left alone. The
// statistics call's status; 0xC86A2013 when the record cannot be allocated.
HWA_STATUS _TevoTundroGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics);
// summary: a TEVO_TUNDRO_STATISTICS_SUMMARY, zeroed, then filled from the refreshed family block. 1 for a
// NULL argument; 0x486B6004 without a family block; the refresh's own failure (the record zeroed).
HWA_STATUS _TevoTundroGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary);
