// The iWARP family's diagnostics: the binding of a diagnostics adapter node (the fill of its function
// table, the family block, the default loopback kind, counters and the supported-test list) and the
// family's tests (same-packet blast, loopback with retries, preconfigured loopback, external loopback,
// EEPROM).
//
// Diagnostics-layer code: compiled into the diagnostics library, not into the adapter modules. The
// module-4 stub calls _TevoBexelInitializeFunctionTable (tevofamily.cpp); the API then runs the node's
// InitializeFamilyContext and ConfigureForFlags slots. On the update tool's road (init flags 0x60000000)
// that is all that runs of this file.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Retries of the loopback engine: one per this many frames to send, at least the minimum.
#define TEVO_BEXEL_FRAMES_PER_RETRY 5000u
#define TEVO_BEXEL_MIN_RETRIES 3u
// Attempts of the loopback with retries and of the external loopback.
#define TEVO_BEXEL_LOOPBACK_ATTEMPTS 5u
#define TEVO_BEXEL_EXTERNAL_ATTEMPTS 5u
// Buffers of the same-packet blast.
#define TEVO_BEXEL_BLAST_BUFFER_BYTES 0x4000u
// The caller's result text.
#define TEVO_BEXEL_RESULT_TEXT_BYTES 80u
// The external loopback's speed in Mb/s.
#define TEVO_BEXEL_EXTERNAL_SPEED 10000u

// The external-loopback packet counts the test dispatcher passes: a leading word, then one count per
// speed.
struct TEVO_BEXEL_EXTERNAL_COUNTS {
    u32 Leading;
    u32 PacketsAt100;
    u32 PacketsAt1000;
    u32 PacketsAt2500;
    u32 PacketsAt5000;
    u32 PacketsAt10000;
    u32 PacketsAt40000;
};

// ---- binding -------------------------------------------------------------------------------------------

// Stores the family's 23 handlers, and TestPhyLoopback when the node's init flags ask for transmit and
// receive use. 0.
HWA_STATUS _TevoBexelInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
// The family block: room for one module statistics record. 1 for a NULL node, else 0.
HWA_STATUS _TevoBexelInitializeFamilyContext(TEVO_ADAPTER_NODE* node);
// With bit 31 of the flags: the default loopback kind 2 (PHY) when test 6 is supported, else 4
// (external). 0.
HWA_STATUS _TevoBexelConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags);
HWA_STATUS _TevoBexelCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);
HWA_STATUS _TevoBexelGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
HWA_STATUS _TevoBexelGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
// The supported tests; ids written while they fit, *count the full number; 0.
HWA_STATUS _TevoBexelGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count);
// TRUE when the port's link lanes and link status bits are all up.
BOOLEAN _TevoBexelIsLinkAndRxReady(TEVO_ADAPTER_NODE* node);

// ---- tests ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoBexelTransmitAndReceiveSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                  u8* destination, u16 payloadLength, void* payload,
                                                  TEVO_STOP_FLAG stop);
// The loopback engine with its retry limit; compares the loopback mode the link state reports with the
// one asked for.
HWA_STATUS _TevoBexelLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop);
HWA_STATUS _TevoBexelTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop);
HWA_STATUS _TevoBexelLoopbackWithRetries(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop, u32 loopbackMode);
// The retry limit of the loopback engine for a frame count.
u32 _TevoBexelLoopbackRetryLimit(u64 packetsToSend);
HWA_STATUS _TevoBexelRunPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phy, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoBexelPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u8 phy, u8 unused,
                                               TEVO_STOP_FLAG stop);
// counts is a TEVO_BEXEL_EXTERNAL_COUNTS; the 10000 Mb/s count is run at 10000 Mb/s.
HWA_STATUS _TevoBexelTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* counts, char* buffer,
                                          TEVO_STOP_FLAG stop);
HWA_STATUS _TevoBexelExternalLoopbackAtSpeed(TEVO_ADAPTER_NODE* node, u32 speed, u32 count, char* buffer,
                                             TEVO_STOP_FLAG stop);
HWA_STATUS _TevoBexelTestEeprom(TEVO_ADAPTER_NODE* node);
