// The switch-host family's diagnostics: the binding of a diagnostics adapter node (the fill of its
// function table, the family statistics block, the default loopback kind, counters, link defaults, the
// supported-test list and the statistics summary) and the family's tests: the queue-block register
// script, the MSI-X vectors of the register-set vector table, the flash pointers, and the switch
// loopback tests with their retry policy (pull and push transmit mode).
//
// Diagnostics-layer code: compiled into the diagnostics library, not into the adapter modules. The
// module-6 stub calls _TevoZandorInitializeFunctionTable (tevofamily.cpp); the API then runs the node's
// InitializeFamilyContext and ConfigureForFlags slots. On the update tool's road (init flags 0x60000000)
// that is all that runs of this file.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

struct HWA_ZANDOR_ADAPTER_INTERFACE;

// The family block: a copy of the adapter's statistics area (eight global counters, then 128 queue
// records of five counters, each counter a 64-bit count and 64 bits of bookkeeping).
#define TEVO_ZANDOR_FAMILY_BLOCK_BYTES 10368u
#define TEVO_ZANDOR_STATISTICS_QUEUES 128u
// The global counter the summary reports (the fifth).
#define TEVO_ZANDOR_SUMMARY_GLOBAL_COUNTER 4u

// The statistics summary GetStatisticsSummary fills: seven 64-bit counters; 2, 3 and 4 stay 0.
#define TEVO_ZANDOR_SUMMARY_RECEIVE_DROPS 0u
#define TEVO_ZANDOR_SUMMARY_GLOBAL 1u
#define TEVO_ZANDOR_SUMMARY_RECEIVED_PACKETS 5u
#define TEVO_ZANDOR_SUMMARY_TRANSMITTED_PACKETS 6u
#define TEVO_ZANDOR_SUMMARY_COUNTERS 7u
struct TEVO_ZANDOR_STATISTICS_SUMMARY {
    u64 Counter[TEVO_ZANDOR_SUMMARY_COUNTERS];
};
static_assert(sizeof(TEVO_ZANDOR_STATISTICS_SUMMARY) == 56,
              "the statistics summary is seven 64-bit counters");

// The register test: eight registers in each of 256 queue blocks, four script lines each.
#define TEVO_ZANDOR_REGISTER_BLOCKS 256u
#define TEVO_ZANDOR_BLOCK_WORDS 64u
#define TEVO_ZANDOR_REGISTER_ROWS 8u
#define TEVO_ZANDOR_LINES_PER_REGISTER 4u
#define TEVO_ZANDOR_SCRIPT_LINES                                                                             \
    (TEVO_ZANDOR_REGISTER_BLOCKS * TEVO_ZANDOR_REGISTER_ROWS * TEVO_ZANDOR_LINES_PER_REGISTER)
// One register of block 0 and the bits of it that the test writes and compares.
struct TEVO_ZANDOR_REGISTER_ROW {
    u32 Register;
    u32 Mask;
};
extern const TEVO_ZANDOR_REGISTER_ROW _TevoZandorRegisterRows[TEVO_ZANDOR_REGISTER_ROWS];

// The MSI-X test: the vectors tested, the message the adapter writes into the doorbell, and the doorbell
// polling.
#define TEVO_ZANDOR_MSIX_TEST_VECTORS 256u
#define TEVO_ZANDOR_MSIX_MESSAGE 0xDEADBEAFu
#define TEVO_ZANDOR_DOORBELL_BYTES 4u
#define TEVO_ZANDOR_DOORBELL_READS 11u
#define TEVO_ZANDOR_DOORBELL_WAIT_US 10u
// Bit 31 of the MSI-X capability's first dword: MSI-X enable.
#define TEVO_ZANDOR_MSIX_ENABLE 0x80000000u

// The flash test: the byte whose bit 0 selects the image copy, and the pointers compared (low 24 bits).
#define TEVO_ZANDOR_FLASH_BANK_BYTE 11u
#define TEVO_ZANDOR_FLASH_BANK_B 0x1u
#define TEVO_ZANDOR_FLASH_ACTIVE_POINTER 1u
#define TEVO_ZANDOR_FLASH_BANK_A_POINTER 21u
#define TEVO_ZANDOR_FLASH_BANK_B_POINTER 25u
#define TEVO_ZANDOR_FLASH_POINTER_MASK 0x00FFFFFFu

// The loopback engine's retries: one per this many frames to send, at least the minimum.
#define TEVO_ZANDOR_FRAMES_PER_RETRY 5000u
#define TEVO_ZANDOR_MIN_RETRIES 3u
// The expected-packet receive: its buffer and how long it waits for a frame.
#define TEVO_ZANDOR_RECEIVE_BUFFER_BYTES 16384u
#define TEVO_ZANDOR_RECEIVE_WAIT_MS 200u
// The receive write-back the adapter hands out with a frame, and its status word's checksum bits.
#define TEVO_ZANDOR_RX_DESCRIPTOR_BYTES 32u
#define TEVO_ZANDOR_RX_STATUS_OFFSET 8u
#define TEVO_ZANDOR_RX_CHECKSUMS_CHECKED 0x18u
#define TEVO_ZANDOR_RX_CHECKSUM_ERRORS 0xC000u

// The family record of the node's adapter; NULL for a NULL node, a handle that is not open or an adapter
// of another family.
HWA_ZANDOR_ADAPTER_INTERFACE* _TevoZandorInterfaceOf(TEVO_ADAPTER_NODE* node);

// ---- binding -------------------------------------------------------------------------------------------

// Stores the family's 37 handlers, whatever the media or init flags; a virtual function gets no register
// or interrupt test and frame tests that answer "test mode not supported" (it cannot loop the port). 0.
HWA_STATUS _TevoZandorInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
// The zero-filled family block. 1 for a NULL node; 0xC86A2013 (block NULL) when it cannot be allocated.
HWA_STATUS _TevoZandorInitializeFamilyContext(TEVO_ADAPTER_NODE* node);
// The default loopback kind is switch loopback (6) whatever the flags. 0; 1 for a NULL node.
HWA_STATUS _TevoZandorConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags);
// The supported tests in their fixed order (the flash test only when the flash window is there). Ids are
// written while they fit; *count comes back as the full number, and a list longer than the capacity
// passed in gives 0xC86A0002.
HWA_STATUS _TevoZandorGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count);
// The transmitted bytes of the current transmit queue and the received bytes of the current receive
// queue, from the adapter's live statistics after a refresh. 0; 1 for a NULL argument or a node whose
// adapter is not of this family.
HWA_STATUS _TevoZandorGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
HWA_STATUS _TevoZandorGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes);
// The CountTransmittedPacket slot: the node's PacketsSent from the current transmit queue's packets.
HWA_STATUS _TevoZandorCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);
// The GetDefaultLinkSettings slot: the adapter's current link settings. 0 (1 for a NULL argument).
HWA_STATUS _TevoZandorGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings);
// summary: a TEVO_ZANDOR_STATISTICS_SUMMARY. Zeroes it, refreshes the family block and sums the queues'
// receive drops, received and transmitted packets; the fifth global counter. 1 for a NULL argument;
// 0x486B6004 without a family block; the refresh's own failure (the record zeroed) when it fails.
HWA_STATUS _TevoZandorGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary);

// ---- register, interrupt and flash tests ----------------------------------------------------------------

// Stops the adapter, runs the 8192-line script, resets the adapter. 0 with *lastRegisterTested 0, or
// 0xC86B8001 with the failing line's register there. The stop flag is not looked at.
HWA_STATUS _TevoZandorTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* lastRegisterTested,
                                           TEVO_STOP_FLAG stop);
// Every one of the 256 vectors must deliver while unmasked and must not while masked. 0; 0xC86B8002 at
// the first vector that fails or when MSI-X cannot be set up; 1 without an adapter.
HWA_STATUS _TevoZandorTestMsiXInterrupts(TEVO_ADAPTER_NODE* node);
// One vector, unmasked (enabled TRUE) or masked: 0 when its message reached the doorbell, 0xC86B8002
// when it did not. The entry is left masked with its address cleared.
HWA_STATUS _TevoZandorTestAdapterMsiXSingleInterrupt(TEVO_ADAPTER_NODE* node, u32 vector, BOOLEAN enabled);
// The NVM checksums, then the active copy's pointer (bank A at 21 or bank B at 25, by byte 11 bit 0)
// against the pointer at 1. 0 or 0xC86B8015.
HWA_STATUS _TevoZandorTestFlash(TEVO_ADAPTER_NODE* node);

// ---- loopback tests ---------------------------------------------------------------------------------------

// The retry limit of the loopback engine for a frame count.
u32 _TevoZandorLoopbackRetryLimit(u64 packetsToSend);
// The loopback engine: the link reset into the settings' loopback mode, lock-step traffic to the
// node's own address with restarts after missing frames. 0xC86B701B when the link does not report the
// mode asked for, 0xC86B701C when it passed without sending anything, else the engine's last result; 1
// without parameters.
HWA_STATUS _TevoZandorLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop);
// The loopback engine in the given loopback kind with the caller's link settings (or the adapter's);
// the link is reset out of loopback and the adapter stopped afterwards.
HWA_STATUS _TevoZandorTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                   TEVO_STOP_FLAG stop, u32 loopbackMode);
HWA_STATUS _TevoZandorTestSwitchLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop);
// The preconfigured switch loopback through the API's loopback test (the PreconfiguredLoopbackTest slot;
// the side argument is not used).
HWA_STATUS _TevoZandorPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 side, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoZandorPerformPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// The switch loopback in push transmit mode; the transmit mode found is restored. 1 without node or stop
// flag, or with the stop flag already 1.
HWA_STATUS _TevoZandorTestPushMode(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// Takes one frame for the adapter from the current receive queue and reports whether the hardware
// found its checksums good. 0; 0xC86B7014 when none came; 0x486B701A when the hardware did not check.
HWA_STATUS _TevoZandorReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            TEVO_STOP_FLAG stop, BOOLEAN* checksumGood);
