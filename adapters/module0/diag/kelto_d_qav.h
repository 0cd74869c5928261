// The transmit-shaping (QAV) tests of the g129 and g131: test 51 (stream reservation on one queue, queue 0
// at 25 % of the line), 52 (two queues, 25 % and 12 %), 53 (strict priority between every queue) and 54
// (one frame per millisecond through the fetch timer).
//
// The engine configures the transmit queues, the QAV registers and a MAC (test 53: PHY) loopback link,
// preloads each enabled queue's ring with one 1024-byte frame, then hands the queues one descriptor at a
// time and measures the bandwidth each reaches over ten steps (test 53 drains the queues in strict-
// priority passes instead). The 14 MAC registers the tests change are saved before and put back at the
// end, also after a failure.
//
// The saved registers and the benchmark state are kept once for the whole program, not per node: QAV
// tests run one at a time, on the caller's thread, and take no lock.
//
// Diagnostics-layer code: compiled into the diagnostics library. The gigabit binding stores the engine
// in the QavTestsEngine slot of g129 and g131 nodes (_TevoKeltoQavFill).
#pragma once
#include "hwatypes.h"
#include "kelto_d_port.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The idle slope of the full line rate, and the largest transmit packet plus one.
#define TEVO_QAV_FULL_IDLE_SLOPE 61034u
#define TEVO_QAV_TX_PACKET_LIMIT 9728u
// What _TevoSelectQavTransmitQueue answers when no queue has room.
#define TEVO_QAV_NO_QUEUE 255u

// One transmit queue's set-up.
struct TEVO_QAV_QUEUE_CONFIGURATION {
    u8 Enabled;              // 1 enabled
    u32 TxBufferSize;        // at most 60
    u8 TxPrefetchThreshold;  // at most 16
    u8 MainQueuePriority;    // 0 or 1
    u8 QavQueuePriority;     // 0 to 3
    u8 SrModeEnabled;        // 1: stream reservation (credit shaping)
    u32 IdleSlope;           // at most 61034
    u32 CreditMax;
};

// A test's set-up.
struct TEVO_QAV_CONFIGURATION {
    u32 TxPacketMaxSize;  // below 9728; also the size of the engine's packet buffer
    u8 QavModeActive;     // 1 yes
    u32 FetchingPolicy;   // 0 round robin, 1 most empty first
    u32 LaunchPolicy;     // 0 strict priority, 1 stream reservation
    u8 FetchTimerEnabled; // 1 yes
    u8 LaunchTimerEnabled;
    TEVO_QAV_QUEUE_CONFIGURATION* Queues; // one entry per transmit queue, supplied by the caller
    u8 NumberOfQueues;
};

// Slot QavTestsEngine: runs test 51, 52, 53 or 54 (`reserved` is 0). The stop flag ends only the traffic
// phase of the priority test; the other tests run to their end. 0 when the test passed; 0xC86B8025,
// 0xC86B8026, 0xC86B8027 or 0xC86B8028 when test 51, 52, 53 or 54 failed (set-up failures included); 1
// for any other test id. The saved registers are restored before it returns.
HWA_STATUS _TevoG129QavTestsEngine(TEVO_NODE node, u32 testId, u64 reserved, TEVO_STOP_FLAG stop);

// Saves the registers, switches to legacy descriptors, fills `link` and `config` (whose Queues the caller
// supplies, NumberOfQueues entries) for the test, allocates the rings, resets the adapter onto the link
// and programs the queues. 0, or 1 on a bad test id, missing link settings or configuration, missing
// transmit-queue records, an allocation failure or a parameter out of range.
HWA_STATUS _TevoConfigureQavTest(TEVO_NODE node, u32 testId, HWA_LINK_SETTINGS* link,
                                 TEVO_QAV_CONFIGURATION* config);

// Writes the maximum packet size and the QAV control register. 0; 1 for a packet size of 9728 or more
// or an unknown fetching or launch policy (nothing written to 0x3570 then).
HWA_STATUS _TevoSetQavConfigurationGlobalParameters(TEVO_NODE node, const TEVO_QAV_CONFIGURATION* config);

// Programs queue n: its buffer size, descriptor control, credit registers (queues 0 and 1) and QAV
// priority. 0; 1 for a queue or parameter out of range (a bad QAV priority or idle slope of queue 0 or 1
// is found after its buffer size and descriptor control were written).
HWA_STATUS _TevoSetQavConfigurationQueueParameters(TEVO_NODE node, u8 queue, const TEVO_QAV_CONFIGURATION* config);

// The queue the next packet of test 51, 52 or 54 goes to at `step`, or TEVO_QAV_NO_QUEUE when it has no
// room; counts a nearly empty ring after step 0 as an underrun (step 0 sets the count to 0).
u8 _TevoSelectQavTransmitQueue(TEVO_NODE node, u32 testId, u32 step, u32* underruns);

// Step 0 sets the expected bandwidths and bounds (TRUE); later steps measure each queue's bandwidth since
// the previous call and answer FALSE when a queue left its bounds (±5 %) or varied by more than 5 %.
BOOLEAN _TevoCheckQavBenchmarks(TEVO_NODE node, u32 testId, u32 step);

// The priority passes of test 53: for each first queue, every queue from it on is fed while more than
// 10000 packets are handed over; only the first may send. The traffic phase also ends when no queue
// took a packet for a second (virtual) or the stop flag is set; a set stop flag runs no further pass.
// Frees the rings and resets the adapter. 0, or 0xC86B8027 when a pass failed.
HWA_STATUS _TevoG129QavPriorityTest(TEVO_NODE node, TEVO_STOP_FLAG stop);

// Mode 0 saves the 14 registers the tests change; mode 1 puts them back once (nothing when none are saved).
#define TEVO_QAV_SAVE 0u
#define TEVO_QAV_RESTORE 1u
void _TevoSaveQavRegisters(TEVO_NODE node, u32 mode);

// The fill row of the engine: the QavTestsEngine slot of g129 and g131 nodes.
extern const TEVO_FILL _TevoKeltoQavFill;
