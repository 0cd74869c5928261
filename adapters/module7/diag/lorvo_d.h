// The 100-gigabit family's diagnostics: the binding of a diagnostics adapter node (the fill of its
// function table, the family statistics block, the default loopback kind, the supported-test list, the
// counters, the default link settings and the statistics summary) and the family's three tests: the EEPROM
// test (the firmware verifies the NVM checksum through the tools queue), the register test over five named
// registers and the MAC loopback test with its loopback engine.
//
// Diagnostics-layer code: compiled into the diagnostics library, not into the adapter modules. The
// module-7 stub calls _TevoLorvoInitializeFunctionTable (tevofamily.cpp); the API then runs the node's
// InitializeFamilyContext and ConfigureForFlags slots. On the update tool's road (init flags 0x60000000)
// that is all that runs of this file.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

struct HWA_LORVO_ADAPTER_INTERFACE;

// The family block: a copy of the adapter's statistics record (97 64-bit counters).
#define TEVO_LORVO_FAMILY_BLOCK_BYTES 776u

// Counters of the statistics record the summary reads beside those the record names itself: two of the
// port's error counters.
#define TEVO_LORVO_COUNTER_PORT_ERRORS_A 13u
#define TEVO_LORVO_COUNTER_PORT_ERRORS_B 15u

// The statistics summary GetStatisticsSummary fills: seven 64-bit counters.
#define TEVO_LORVO_SUMMARY_COUNTERS 7u
struct TEVO_LORVO_STATISTICS_SUMMARY {
    u64 Counter[TEVO_LORVO_SUMMARY_COUNTERS];
};
static_assert(sizeof(TEVO_LORVO_STATISTICS_SUMMARY) == 56, "the statistics summary is seven 64-bit counters");

// A row of the register test: a read-only row passes when (value & Mask) == Expected; a read-write row
// writes WriteValue, reads it back and passes when (value & Mask) == WriteValue (Expected is only
// reported), and the value found on entry is written back before the compare.
struct TEVO_LORVO_REGISTER_TEST_ENTRY {
    const char* Name;
    u32 Address;
    u8 ReadOnly;
    u32 Mask;
    u32 Expected;
    u32 WriteValue;
};
#define TEVO_LORVO_REGISTER_TEST_ROWS 5u
extern const TEVO_LORVO_REGISTER_TEST_ENTRY _TevoLorvoRegisterTestTable[TEVO_LORVO_REGISTER_TEST_ROWS];
// LastRegisterTested when every row passed.
#define TEVO_LORVO_ALL_REGISTERS_PASSED 0xFFFFFFFFu

// The family record of the node's adapter; NULL for a NULL node, a handle that is not open or an adapter
// of another family.
HWA_LORVO_ADAPTER_INTERFACE* _TevoLorvoInterfaceOf(TEVO_ADAPTER_NODE* node);
// The tests' handle check: the family record of a node whose adapter handle passes the library's signature
// check; otherwise "Adapter handle is not valid: %p, %p\n" (node, handle) is printed with the test's name
// `test` as the location, and NULL.
HWA_LORVO_ADAPTER_INTERFACE* _TevoLorvoCheckedInterface(TEVO_ADAPTER_NODE* node, const char* test);

// ---- binding ---------------------------------------------------------------------------------------------

// Stores the family's 20 handlers, whatever the MAC type or the init flags; the Loopback slot stays empty
// (the loopback engine is reached through the MAC loopback test only). 0; 1 for a NULL node.
HWA_STATUS _TevoLorvoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
// The zero-filled family block. 1 for a NULL node; 0xC86A2013 (block NULL) when it cannot be allocated.
HWA_STATUS _TevoLorvoInitializeFamilyContext(TEVO_ADAPTER_NODE* node);
// The default loopback kind is MAC loopback (1) whatever the flags. 0; 1 for a NULL node.
HWA_STATUS _TevoLorvoConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags);
// Register, EEPROM, MAC loopback (not without the kernel driver), network and link tests. Ids are written
// while they fit; *count comes back as the full number, and a list longer than the capacity passed in
// gives 0xC86A0002. 1 for a NULL node or count.
HWA_STATUS _TevoLorvoGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count);
// The VSI's transmitted and received bytes of the adapter's live statistics, as they stand (no refresh).
// 0; 1 for a NULL argument or a node whose adapter is not of this family.
HWA_STATUS _TevoLorvoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
HWA_STATUS _TevoLorvoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
// The CountTransmittedPacket slot: the transmit counters refreshed, then the node's PacketsSent as the
// VSI's transmitted unicast, multicast and broadcast frames.
HWA_STATUS _TevoLorvoCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);
// The GetDefaultLinkSettings slot: auto-negotiation of the link's capabilities (0 when they cannot be
// read), no flow control, nothing forced (0xFFFF), no loopback. 0; 1 for a NULL argument.
HWA_STATUS _TevoLorvoGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings);
// summary: a TEVO_LORVO_STATISTICS_SUMMARY, zeroed, then filled from the refreshed family block. 1 for a
// NULL argument; 0x486B6004 without a family block; the refresh's own failure (the record zeroed).
HWA_STATUS _TevoLorvoGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary);

// ---- tests -----------------------------------------------------------------------------------------------
// Each answers 1 for a node without a valid adapter handle.

// The firmware verifies the NVM checksum, the tools queue held for the request. 0 or 0xC86B8006 (also when
// the tools queue cannot be had: nothing is sent then and nothing released).
HWA_STATUS _TevoLorvoTestEeprom(TEVO_ADAPTER_NODE* node);
// Walks all five rows of the table. 0 with *lastRegisterTested 0xFFFFFFFF, or 0xC86B8001 with the last
// row's address there; 1 for a NULL lastRegisterTested. The stop flag is not looked at.
HWA_STATUS _TevoLorvoTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* lastRegisterTested,
                                          TEVO_STOP_FLAG stop);
// MAC loopback set by a link reset, the loopback engine run, the link reset with the settings found on
// entry. The engine's result, or 0xC86B8003 when a link reset failed (a final one that finds no link
// excepted).
HWA_STATUS _TevoLorvoTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop);
// Slot Loopback: the families' loopback engine (_TevoRunFamilyLoopback, tevodiag_familyloop.h) with
// broadcast frames (to the adapter's own address in switch loopback).
HWA_STATUS _TevoLorvoLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop);
