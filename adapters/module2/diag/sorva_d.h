// The first 10-gigabit family's diagnostics: the binding of a diagnostics adapter node (the fill of its
// function table, the family block, the default loopback kind, counters, link defaults, the
// supported-test list) and the family's loopback, register and interrupt tests.
//
// Diagnostics-layer code: compiled into the diagnostics library, not into the adapter modules. The
// module-2 stub calls _TevoSorvaInitializeFunctionTable (tevofamily.cpp); the API then runs the node's
// InitializeFamilyContext and ConfigureForFlags slots. On the update tool's road (init flags 0x60000000)
// that is all that runs of this file.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Size of the family block. Nothing of this family writes it; it is kept for the node's owner.
#define TEVO_SORVA_FAMILY_CONTEXT_BYTES 336u
// The EEPROM test's checksum word: the last of the 64-word image.
#define TEVO_SORVA_EEPROM_CHECKSUM_WORD 0x3Fu
// The register test's table, and the interrupt test's cause list (one flag per ICR bit).
#define TEVO_SORVA_REGISTER_ROWS 17u
#define TEVO_SORVA_CAUSE_FLAGS 32u

// One row of the register test: a run of consecutive 32-bit registers under one pair of masks.
struct TEVO_SORVA_REGISTER_ROW {
    u32 Offset;
    u32 ReadMask;
    u32 WriteMask;
    u32 Count;
};
extern const TEVO_SORVA_REGISTER_ROW _TevoSorvaRegisterRows[TEVO_SORVA_REGISTER_ROWS];

// ---- binding -------------------------------------------------------------------------------------------

// Stores the 24 handlers every node of the family gets; reads nothing from the adapter. Never fails: 0.
HWA_STATUS _TevoSorvaInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
// A 336-byte zero-filled family block; 1 for a NULL node, 0xC86A2013 when it cannot be allocated, else 0.
HWA_STATUS _TevoSorvaInitializeFamilyContext(TEVO_ADAPTER_NODE* node);
// The default loopback kind is MAC loopback (1) whatever the flags. 0.
HWA_STATUS _TevoSorvaConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags);
// The supported tests in their fixed order (the flash test only with a flash base address). Ids are
// written while they fit; *count comes back as the full number, and a list longer than the capacity
// passed in gives 0xC86A0002.
HWA_STATUS _TevoSorvaGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count);
// The octets transmitted and received since the adapter's statistics were last cleared, from the
// module's statistics record. 0; 1 for a NULL argument; 0xC86A2013 when the record cannot be allocated;
// the statistics call's failure (with a total of 0) when it could not be read.
HWA_STATUS _TevoSorvaGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
HWA_STATUS _TevoSorvaGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
// The family's default link settings for tests: auto-negotiation, 10 Gb/s full duplex, flow control.
HWA_STATUS _TevoSorvaGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings);
// Counts one transmitted packet: the adapter's transmit total into the node's PacketsSent.
HWA_STATUS _TevoSorvaCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);
// Good packets received, CRC errors and missed packets from the statistics record; the statistics
// call's status, or 0xC86A2013 when the record cannot be allocated.
HWA_STATUS _TevoSorvaGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics);
HWA_STATUS _TevoSorvaTestEeprom(TEVO_ADAPTER_NODE* node);

// ---- loopback, register and interrupt tests ----------------------------------------------------------

// The loopback engine: link settings applied, the lock-step engine run toward the node's own address.
// 0xC86B7015 when the adapter does not report the requested loopback mode, 0xC86B701C when the engine
// passed without sending anything, else the engine's result.
HWA_STATUS _TevoSorvaLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop);
// MAC loopback with the caller's settings (or the adapter's current ones); the link is reset out of
// loopback afterwards.
HWA_STATUS _TevoSorvaTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop);
// The pattern test of every row of the register table. 0 with *failingRegister 0xFFFFFFFF; 0xC86B8001
// with the first failing row's register; 0x486B6004 (failing register 0xFFFFFFFF) when the operator
// stopped it.
HWA_STATUS _TevoSorvaTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* failingRegister, TEVO_STOP_FLAG stop);
// Resets the adapter and walks the interrupt causes: 0 or 0xC86B8002.
HWA_STATUS _TevoSorvaTestAdapterInterrupt(TEVO_ADAPTER_NODE* node);
// Sets each listed cause through ICS and looks for it in ICR; TRUE when every one showed.
BOOLEAN _TevoSorvaTestInterruptCauses(TEVO_ADAPTER_NODE* node);
// The causes worth testing on a controller of `macType`: flags 0 to 4, 6 and 7, and 9 on 0x20001.
void _TevoSorvaGetInterruptCauseList(u32 macType, BOOLEAN flags[TEVO_SORVA_CAUSE_FLAGS]);
// Masks every cause and clears the pending ones; the status of the ICR read.
HWA_STATUS _TevoSorvaMaskAllInterrupts(HWA_ADAPTER_HANDLE handle);
// Bound to no slot: one unmasked cause reaching the operating system's interrupt handling.
BOOLEAN _TevoSorvaTestInterruptPropagation(TEVO_ADAPTER_NODE* node);
