// The 10/100 family's diagnostics: the binding of a diagnostics adapter node (the fill of its function
// table, the family block, the default loopback kind, counters, link defaults, the supported-test list),
// the loopback, register and interrupt tests. The IP-security engine's self-test is in mirdo_d_ipsec.h.
//
// Diagnostics-layer code: compiled into the diagnostics library, not into the adapter modules. The
// module-1 stub calls _TevoMirdoInitializeFunctionTable (tevofamily.cpp); the API then runs the node's
// InitializeFamilyContext and ConfigureForFlags slots. On the update tool's road (init flags 0x60000000)
// that is all that runs of this file.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Size of the family block and of the statistics record read for the IEEE statistics.
#define TEVO_MIRDO_FAMILY_CONTEXT_BYTES 184u

// Known PHYs that cannot loop in the PHY: these boards take MAC loopback.
#define TEVO_MIRDO_PHY_ID_MAC_LOOP_A 0x00B3D061u
#define TEVO_MIRDO_PHY_ID_MAC_LOOP_B 0x0E52D061u

// Register self-test block and attempts.
#define TEVO_MIRDO_SELF_TEST_ATTEMPTS 100u
#define TEVO_MIRDO_SELF_TEST_MIN_REVISION 8u
// External loopback: attempts per speed, and the size of the caller's result text.
#define TEVO_MIRDO_EXTERNAL_ATTEMPTS 3u
#define TEVO_MIRDO_RESULT_TEXT_BYTES 80u

// The external-loopback packet counts this family reads: the 10 Mb/s count in the leading word, the
// 100 Mb/s count after it.
struct TEVO_MIRDO_EXTERNAL_COUNTS {
    u32 PacketsAt10;
    u32 PacketsAt100;
};

// ---- binding -------------------------------------------------------------------------------------------

// Stores the 32 handlers every 10/100 node gets, and the cable-quality and TDR handlers on the two
// controllers with the qef PHY (MAC types 0x10010 and 0x1000F). Never fails: 0.
HWA_STATUS _TevoMirdoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
// A 184-byte zero-filled family block (no handler uses it); 1 for a NULL node, else 0 (also when the
// allocation failed).
HWA_STATUS _TevoMirdoInitializeFamilyContext(TEVO_ADAPTER_NODE* node);
// With bit 31 of the flags: the default loopback kind (3 fibre, 1 for the PHYs that cannot loop, else 2).
// Without it the node is untouched. 0.
HWA_STATUS _TevoMirdoConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags);
// The supported tests in their fixed order; ids are written while they fit, *count comes back as the
// full number and the result is 0 even when the list was cut.
HWA_STATUS _TevoMirdoGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count);
HWA_STATUS _TevoMirdoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
HWA_STATUS _TevoMirdoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
HWA_STATUS _TevoMirdoGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings);
HWA_STATUS _TevoMirdoCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);
HWA_STATUS _TevoMirdoGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics);
HWA_STATUS _TevoMirdoTestEeprom(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoMirdoTestModem(TEVO_ADAPTER_NODE* node);
BOOLEAN _TevoMirdoIsIpSecurityLevelSupported(TEVO_ADAPTER_NODE* node, u32 level);

// ---- loopback, register and interrupt tests ----------------------------------------------------------

// The loopback engine: link settings applied, the lock-step engine run toward the node's own address.
HWA_STATUS _TevoMirdoLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop);
HWA_STATUS _TevoMirdoTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop);
HWA_STATUS _TevoMirdoTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop);
// Slots PreconfiguredLoopbackTest and ExtendedLoopback (usePhy 1: PHY loopback where the PHY can loop).
HWA_STATUS _TevoMirdoPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop);
// Slot TestExternalLoopback; counts is a TEVO_MIRDO_EXTERNAL_COUNTS, buffer the caller's 80-character text.
HWA_STATUS _TevoMirdoTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* counts, char* buffer,
                                          TEVO_STOP_FLAG stop);
HWA_STATUS _TevoMirdoPerformExternalLoopback(TEVO_ADAPTER_NODE* node, u32 speed, u32 count, char* buffer,
                                             TEVO_STOP_FLAG stop);
HWA_STATUS _TevoMirdoRunExternalLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop);
// The controller's port self-test (failingValue is not written).
HWA_STATUS _TevoMirdoTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* failingValue, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoMirdoTestAdapterInterrupt(TEVO_ADAPTER_NODE* node);
BOOLEAN _TevoMirdoIsInterruptRegistered(TEVO_ADAPTER_NODE* node);
// Bound to no slot: the unmasked software interrupt reaching the operating system's handling.
BOOLEAN _TevoMirdoTestInterruptPropagation(TEVO_ADAPTER_NODE* node);
