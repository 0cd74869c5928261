// The common frame every transmit/receive engine and feature test stands on: preparing the adapter for a
// test, the link-validity check, the family's default link settings and loopback set-up, the choice of
// transmit and receive queue for each frame, the random generator and the node's random table, the
// periodic callback hook of the engine loops, the generic throughput update, the per-queue receive
// counters, the parameter dump and the node's test-phase word.
#pragma once
#include "device_i.h"
#include "hwadebug.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// ---- debug masks of the engines -----------------------------------------------------------------------

// Progress of a running test.
#define TEVO_DEBUG_TEST_TRACE HWA_DEBUG_DIAGNOSTICS
// Failures of a running test.
#define TEVO_DEBUG_TEST_ERRORS (HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS)
// The parameter dump and the engines' descriptions of themselves.
#define TEVO_DEBUG_PARAMETERS (HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD)

// ---- the node's test phase ----------------------------------------------------------------------------

// The value in the node's TestState while a test runs; callers may read it to show progress.
enum TEVO_TEST_PHASE : s32 {
    TEVO_TEST_PHASE_IDLE = 0,                       // no test (the API sets it at the end of a test)
    TEVO_TEST_PHASE_RUNNING = 1,                    // the API set it at the start of a test
    TEVO_TEST_PHASE_WAITING_FOR_LINK = 2,           // responder search, link test
    TEVO_TEST_PHASE_LOOKING_FOR_RESPONDER = 3,      // responder search
    TEVO_TEST_PHASE_RESPONDER_FOUND = 4,            // responder search
    TEVO_TEST_PHASE_TRANSMITTING = 5,               // transmit tests, custom blast
    TEVO_TEST_PHASE_RECEIVING = 6,                  // receive tests
    TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING = 7, // every transmit/receive engine at loop start
    // 8 to 18: the peer test links two adapters at position (phase - 8) of its speed table, from
    // 10 Mb/s up to 100 Gb/s.
    TEVO_TEST_PHASE_LINKING_PEERS_FIRST = 8,
    TEVO_TEST_PHASE_LINKING_PEERS_LAST = 18,
};

// Queue number of the parameters that asks the engines to pick the queue (rotation).
#define TEVO_QUEUE_ROTATE 0xFFFFFFFFu

// ---- operations ---------------------------------------------------------------------------------------

// Prepares the node's adapter for a test: reshuffles the random table when params ask for random data;
// resets the adapter (no params, or DontResetAdapter clear), or starts it (DontResetAdapter alone), or
// neither (DontResetAdapter and DontStartAdapter); applies linkSettings when given; sets the offload mode
// from params; refreshes the node's LinkState; with enableUnits 1 turns the transmit and receive units
// on; switches K1 off on the one adapter type that needs it when params say DisableK1. 1 when setting the
// offload mode failed, else 0: reset, start and link failures are only printed.
HWA_STATUS _TevoStartAdapterForTest(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    HWA_LINK_SETTINGS* linkSettings, BOOLEAN enableUnits);

// Refreshes the node's LinkState; TRUE when the link is up or a loopback mode (1, 2, 3, 5, 6 or 7) is
// active.
BOOLEAN _TevoCheckForValidLinkState(TEVO_ADAPTER_NODE* node);

// Zeroes the record and lets the family's GetDefaultLinkSettings fill its test defaults. 1 for a NULL
// node or record; 0xC86A0003 when the family has none.
HWA_STATUS _TevoGetDefaultLinkSettings(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings);

// Applies linkSettings, or without them the node's DefaultLoopbackMode (0xC86A0003, link untouched, when
// that is 0). "Adapter has no link" counts as success.
HWA_STATUS _TevoSetupLoopbackMode(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings);

// Selects the queue for the next frame, transmit side when 'transmit' is 1, else receive side. A queue
// number of TEVO_QUEUE_ROTATE rotates over the adapter's queues with a process-wide counter per side
// (receive: only over enabled queues, and a call may select none); any other number is selected as is.
void _TevolsetTestQueue(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, BOOLEAN transmit);

// Seeds the C library's random generator from _TevoGetTime, once per process.
void _TevoSeedRandom(void);

// The 8 bytes of fabric tag the builder puts in front of a frame when AddFabricTag is set.
#define TEVO_FABRIC_TAG_BYTES 8u

// TRUE when every frame the parameters may have the builder make is at most TEVO_MAX_FRAME_SIZE bytes
// and, with the fabric tag in front, fits 'capacity' bytes. The largest frame: PacketSize (or, with
// random sizes, up to MaxRandomPacketSize), at least the headers of the packet type (twice them for a
// random size below the headers), and the caller's 'dataLength' bytes after the headers. Otherwise the reason is printed under 'caller' and the answer is FALSE: the
// engines refuse such parameters before they build anything.
BOOLEAN _TevoFrameFitsBuffer(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params, u16 dataLength,
                             u32 capacity, const char* caller);

// A zero-filled buffer of the engines (frames, receive areas), or NULL when the heap has none.
u8* _TevoAllocateBuffer(u32 bytes);
// Frees a buffer of _TevoAllocateBuffer; NULL is ignored.
void _TevoFreeBuffer(void* buffer);
// With reset, fills the node's random table with 0..255; then makes 1024 random swaps of its entries.
void _TevoShuffleRandomTable(TEVO_ADAPTER_NODE* node, BOOLEAN reset);

// The engines' loop hook: runs the node's periodic callback when one is registered and its interval has
// passed since the last run.
void _TevoDetermineAndRunTxRxCallback(TEVO_ADAPTER_NODE* node);

// The UpdateThroughput callback every family installs: takes the time and the byte counts and turns the
// change since the previous update into bits and 2^20-bit units per second. Always 0.
HWA_STATUS _TevoGenericUpdateThroughput(TEVO_ADAPTER_NODE* node);

// Zeroes the received-packet count of every receive queue of the node (nothing without the array); 0.
HWA_STATUS _TevoClearQueueStatistics(TEVO_ADAPTER_NODE* node);

// Dumps the parameter record, one line per field.
void _TevoPrintTxrxParameters(TEVO_TXRX_PARAMETERS* params);

// Runs the node's Loopback operation with the further arguments. 1 for a NULL node; 0xC86A0003 when the
// family has none.
HWA_STATUS _TevoCallLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                             u16 dataLength, void* data, TEVO_STOP_FLAG stop);
