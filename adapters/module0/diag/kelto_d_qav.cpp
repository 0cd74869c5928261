// The QAV transmit-shaping tests of the g129 and g131 (kelto_d_qav.h).
#include "kelto_d_qav.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../kelto_i.h"
#include "../kelto_mactypes.h"
#include "tevodiag_frame.h"
#include "../shared/vesk_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
constexpr HWA_DEBUG_MASK kSummary = HWA_DEBUG_TEST_DETAILS;

constexpr u32 kMaxQueues = 8;
constexpr u32 kFrameBytes = 1024;
constexpr u32 kAllDescriptors = 0xFFFFFFFFu;
constexpr u32 kDescriptorsPerQueue = 32;
constexpr u32 kPriorityDescriptorsPerQueue = 384;
constexpr u32 kMaxBufferSize = 0x4000;
// Units of transmit packet buffer the tests divide between queues. A single shaped queue gets all
// 20, the two-queue test gives 10 to each, and the mixed test gives every queue 20 / n, which is 5
// for four queues and 2 for eight.
constexpr u32 kTotalBufferUnits = 20;
constexpr u32 kMaxQueueBufferSize = 60;
constexpr u32 kMaxPrefetchThreshold = 16;
constexpr u32 kMaxQavPriority = 3;
constexpr u32 kCreditMaxFullRate = 0x81DCD000u;
constexpr u32 kCreditMaxQueue1 = 0x81C9C000u;
constexpr u32 kDiagnosticFrame = 2;
constexpr u32 kIncrementingPayload = 0;
constexpr u32 kSpeed1000Full = HWA_LINK_1000_FULL;
constexpr u32 kSpeed100Full = HWA_LINK_100_FULL;
constexpr u32 kLoopbackMac = 1;
constexpr u32 kLoopbackPhy = 2;

// A free descriptor count at or below this leaves no room; an avail count this high means the ring ran
// nearly empty (an underrun).
constexpr u32 kReservedDescriptors = 3;
constexpr u32 kUnderrunAvail = 30;

// Times, in ns unless named otherwise.
constexpr u64 kNsPerSecond = 1000000000ull;
constexpr u64 kFirstLaunchDelay = 50000000ull;
constexpr u64 kLaunchStep = 1000000ull;          // one millisecond
constexpr u32 kLaunchStep32 = 31250;             // one millisecond in units of 32 ns
constexpr u32 kLaunchWrap32 = 31250000;          // one second in units of 32 ns
// Neither mask cuts a valid field: a nanosecond value below 1000000000 fits in 30 bits, and a 32
// ns count below 31250000 fits in 25 bits.
constexpr u32 kLaunchMaskNs = 0x3FFFFFFFu;       // bits 29:0
constexpr u32 kLaunchMask32 = 0x1FFFFFFu;        // bits 24:0
constexpr u32 kLaunchContextWord2 = 0x20200000u; // bit 29, bits 23:20 = 2
constexpr u64 kHalfSecondTimesTen = 5000000000ull;
constexpr u32 kFirstStepPackets = 1000;
constexpr u32 kLastStep = 10;
// Each packet taken sets the wait counter back to 1, so this bounds one stall and not the whole
// run. At 20 us a wait the limit is about 20 ms, and at the 7000 us of the constant-interval test
// about 7 s.
constexpr u32 kMaxConsecutiveWaits = 1000;
constexpr u32 kWaitUs = 20;
constexpr u32 kConstantFetchWaitUs = 7000;

// The priority test.
constexpr u32 kPriorityPacketsPerPass = 10000;
constexpr u32 kPriorityIdleWaitUs = 20;
constexpr u32 kPriorityIdleLimitUs = 1000000; // no queue took a packet for a second: the phase ends
constexpr u32 kDrainUs = 100000;

// Line rates the benchmarks assume, bit/s.
constexpr u64 kRate1000 = 1000000000ull;
constexpr u64 kRate100 = 100000000ull;

// The registers the tests change, saved and restored in this order.
constexpr u32 kSavedRegisters[] = {
    VESK_TX_CTRL,
    VESK_QAV_TX_PACKET_MAX,
    VESK_QAV_CTRL,
    VESK_TXPBS_G125,
    VESK_QAV_ARB,
    VESK_TARGET_CONTROL,
    VESK_TX_DESC_CTRL,
    VESK_TX_DESC_CTRL + VESK_QUEUE_BANK0_STRIDE,
    VESK_TX_DESC_CTRL + 2 * VESK_QUEUE_BANK0_STRIDE,
    VESK_TX_DESC_CTRL + 3 * VESK_QUEUE_BANK0_STRIDE,
    VESK_QAV_CREDIT_CTRL0,
    VESK_QAV_CREDIT_CTRL0 + VESK_QAV_QUEUE_STRIDE,
    VESK_QAV_HIGH_CREDIT0,
    VESK_QAV_HIGH_CREDIT0 + VESK_QAV_QUEUE_STRIDE,
};
constexpr u32 kSavedCount = sizeof(kSavedRegisters) / sizeof(kSavedRegisters[0]);
static_assert(kSavedCount == 14, "the QAV tests change 14 registers");

// One saved set and one benchmark state for the whole program: QAV tests run one at a time.
struct SavedRegisters {
    // Set by a save and cleared by a restore. A restore with nothing saved, or a second one in a
    // row, therefore writes no register.
    bool Valid;
    u32 Values[kSavedCount];
};
SavedRegisters gSaved = {};

// Bandwidths in bit/s. Lowest and Highest are the extremes over all measured steps since step 0,
// so one bad interval stays visible to every later check.
struct QueueBenchmark {
    u64 Expected;
    u64 Lower;
    u64 Upper;
    u64 Measured;
    u64 Lowest;
    u64 Highest;
};
struct BenchmarkState {
    // Time of the previous check. Each check measures from here to its own start and then moves
    // the value on, so step 0 has to run before a measuring step.
    u64 PreviousNs;
    // Filled by the first benchmark check. Until some check has run it is 0, which
    // HalfSecondOfFrames treats as gigabit.
    u64 LineRate;
    u32 Queues; // the adapter's transmit queues, at most kMaxQueues
    QueueBenchmark Queue[kMaxQueues];
};
BenchmarkState gBenchmark = {};

HWA_ADAPTER_HANDLE Handle(TEVO_NODE node) {
    return node->AdapterHandle;
}

u32 TxDescriptorControl(u32 queue) {
    // The full queue number multiplies the stride in both banks, so the second bank's base
    // constant has to be the address queue 0 would have there, not that of the bank's first real
    // queue.
    return queue < VESK_QUEUE_BANK0_COUNT
               ? VESK_TX_DESC_CTRL + VESK_QUEUE_BANK0_STRIDE * queue
               : VESK_TX_QUEUE_BANK1 + (VESK_TX_DESC_CTRL - VESK_TX_QUEUE_BANK0) + VESK_QUEUE_BANK1_STRIDE * queue;
}

u32 PacketsSentRegister(u32 queue) {
    return VESK_QAV_TX_PACKETS0 + VESK_QUEUE_BANK0_STRIDE * queue;
}

// The adapter's clock as nanoseconds: seconds in the upper word, nanoseconds in the lower.
u64 NowNs(TEVO_NODE node) {
    u64 time = 0;
    (void)HwaGetTimesyncSystemTime(Handle(node), &time);
    // The raw words cannot be subtracted directly, since the lower one starts again each second.
    // Seconds 2 and nanoseconds 500 become 2000000500, which makes differences across a second
    // boundary correct.
    return (time >> 32) * kNsPerSecond + (time & 0xFFFFFFFFull);
}

bool IsG131(TEVO_NODE node) {
    return HwaGetMacType(Handle(node)) == HWA_KELTO_MAC_G131;
}

const char* YesNo(bool value) {
    return value ? "Yes" : "No";
}

// The g131 counts its idle slopes for 2.5 Gbit/s.
u32 IdleSlopeFor(TEVO_NODE node, u32 slope) {
    // The multiplication comes first because 2 / 5 alone is 0 in integer arithmetic. A slope of
    // 1000 becomes 400.
    return IsG131(node) ? slope * 2 / 5 : slope;
}

u32 Avail(TEVO_NODE node, u32 queue) {
    u32 free = 0;
    (void)HwaGetTransmitResourceCountOnQueue(Handle(node), queue, &free);
    // The subtraction is guarded because the values are unsigned: 3 free descriptors give 0
    // instead of wrapping round, and 10 give 7.
    return free > kReservedDescriptors ? free - kReservedDescriptors : 0;
}

// The 1024-byte frames a line of `rate` bit/s carries in half a second (at 1000 Mbit/s when the rate is
// not known yet).
u64 HalfSecondOfFrames(u64 rate) {
    // Half the line rate divided by the 8192 bits of a frame: 61035 frames at 1000 Mbit/s and 6103
    // at 100 Mbit/s. Preamble, gap and checksum are not counted, so this is an upper bound.
    return (rate != 0 ? rate : kRate1000) / 2 / (8 * kFrameBytes);
}

HWA_STATUS FailureOf(u32 testId) {
    switch (testId) {
    case TEVO_TEST_QAV_ONE_QUEUE:
        return _TevoMakeStatus(TEVO_STATUS_QAV_SR_ONE_QUEUE_FAILED);
    case TEVO_TEST_QAV_TWO_QUEUES:
        return _TevoMakeStatus(TEVO_STATUS_QAV_SR_TWO_QUEUES_FAILED);
    case TEVO_TEST_QAV_MIXED_QUEUES:
        return _TevoMakeStatus(TEVO_STATUS_QAV_PRIORITY_FAILED);
    case TEVO_TEST_QAV_CONSTANT_INTERVALS:
        return _TevoMakeStatus(TEVO_STATUS_QAV_CONSTANT_FETCH_FAILED);
    default:
        return 1;
    }
}

// The launch field of a context descriptor and its one-millisecond step.
struct LaunchClock {
    // Selects the unit of Field, nanoseconds when true and steps of 32 ns when false. It has to be
    // set before Start, because Start and Advance both read it.
    bool Nanoseconds;
    u32 Field;

    // Places the first launch 50 ms after t0 and keeps only the part within the second. With t0 at
    // 2.98 s the launch is at 3.03 s, so Field becomes 30000000 in nanoseconds or 937500 in units
    // of 32 ns.
    void Start(u64 t0) {
        const u64 first = (t0 + kFirstLaunchDelay) % kNsPerSecond;
        Field = Nanoseconds ? static_cast<u32>(first) & kLaunchMaskNs : static_cast<u32>(first / 32) & kLaunchMask32;
    }
    // Moves the launch on by one millisecond and wraps at the full second. 999500000 ns goes to
    // 500000, and the same instant in 32 ns units, 31234375, goes to 15625.
    void Advance() {
        Field = Nanoseconds ? static_cast<u32>((Field + kLaunchStep) % kNsPerSecond) & kLaunchMaskNs
                            : ((Field + kLaunchStep32) % kLaunchWrap32) & kLaunchMask32;
    }
};

// Hands queue q one more preloaded packet, behind a context descriptor with its launch time when a timer
// is on. False when the queue did not take it.
bool SendOne(TEVO_NODE node, const TEVO_QAV_CONFIGURATION& config, LaunchClock& launch, u32 queue) {
    if (config.FetchTimerEnabled == 1 || config.LaunchTimerEnabled == 1) {
        // The context carries the current launch time and the clock advances afterwards, so the
        // first packet gets exactly the time Start computed and each later one a time one
        // millisecond on.
        u32 context[4] = {0, launch.Field, kLaunchContextWord2, 0};
        (void)HwaTransmitDataAndDescriptorOnQueue(Handle(node), queue, NULL, 0, NULL, context);
        launch.Advance();
    }
    // The count goes in as the number wanted and comes back as the number taken. Both the status
    // and the count are checked, so a call that succeeds without taking the packet is still a
    // refusal.
    u32 count = 1;
    return HwaTransmitPackets(Handle(node), queue, 0, 0, 0, &count) == HWA_SUCCESS && count == 1;
}

// Sets queue entry `e` for a shaped queue.
void ShapedQueue(TEVO_QAV_QUEUE_CONFIGURATION& e, u32 bufferSize, u32 idleSlope, u32 creditMax) {
    // Priorities and the prefetch threshold are left as the caller has them. _TevoConfigureQavTest
    // clears each entry beforehand, so they are 0 for the shaped queues.
    e.Enabled = 1;
    e.TxBufferSize = bufferSize;
    e.SrModeEnabled = 1;
    e.IdleSlope = idleSlope;
    e.CreditMax = creditMax;
}

} // namespace

// ---- saved registers -----------------------------------------------------------------------------------------

void _TevoSaveQavRegisters(TEVO_NODE node, u32 mode) {
    if (node == NULL) {
        return;
    }
    // There is one saved set, and a save overwrites it without looking at Valid. A second save
    // before the restore would record the test's own settings as the ones to return to.
    if (mode == TEVO_QAV_SAVE) {
        for (u32 i = 0; i < kSavedCount; i++) {
            gSaved.Values[i] = _HwaReadMacReg(Handle(node), kSavedRegisters[i]);
        }
        gSaved.Valid = true;
        HwaMaskedDebugPrint(kFailure, "MAC registers being changed in QAV test SAVED !\n");
        return;
    }
    // The engine calls the restore even when it failed before anything was saved. Without the
    // Valid check that call would write zeros or old values into the registers.
    if (mode == TEVO_QAV_RESTORE && gSaved.Valid) {
        for (u32 i = 0; i < kSavedCount; i++) {
            _HwaWriteMacReg(Handle(node), kSavedRegisters[i], gSaved.Values[i]);
        }
        gSaved.Valid = false;
        HwaMaskedDebugPrint(kFailure, "MAC registers changed during QAV test RESTORED !\n");
    }
}

// ---- set-up ---------------------------------------------------------------------------------------------------

HWA_STATUS _TevoSetQavConfigurationGlobalParameters(TEVO_NODE node, const TEVO_QAV_CONFIGURATION* config) {
    HwaMaskedDebugPrint(kProgress, "Entering _TevoSetQavConfigurationGlobalParameters function.....\n");
    if (node == NULL || config == NULL) {
        return 1;
    }
    if (config->TxPacketMaxSize >= TEVO_QAV_TX_PACKET_LIMIT) {
        HwaMaskedDebugPrint(kFailure, "TxPacketMaxSize out of range\n");
        return 1;
    }
    // Written before the policies are checked, so a rejected policy leaves this register changed
    // while VESK_QAV_CTRL keeps its old value. The caller's restore covers both. The division
    // rounds a size that is not a multiple of the unit down.
    _HwaWriteMacReg(Handle(node), VESK_QAV_TX_PACKET_MAX, config->TxPacketMaxSize / VESK_QAV_TX_PACKET_UNIT);
    HwaMaskedDebugPrint(
        kProgress,
        "Settings applied to hardware:\nNumber of queues:\t%d\nQAV mode active:\t%s\nFetching "
        "policy:\t%s\nLaunch policy:\t%s\nFetch timer enabled:\t%s\nLaunch timer enabled:\t%s\nMAX "
        "packet size:\t%d\n",
        config->NumberOfQueues, YesNo(config->QavModeActive == 1),
        config->FetchingPolicy != 0 ? "Most Empty First" : "Round Robin",
        config->LaunchPolicy != 0 ? "SR" : "SP", YesNo(config->FetchTimerEnabled == 1),
        YesNo(config->LaunchTimerEnabled == 1), static_cast<int>(config->TxPacketMaxSize));
    u32 control = _HwaReadMacReg(Handle(node), VESK_QAV_CTRL);
    // All mode, policy and timer bits are cleared first and then set only where the configuration
    // asks for them, so a feature left on by earlier settings goes off. The other bits of the
    // register are kept.
    control &= ~(VESK_QAV_CTRL_MODE | VESK_QAV_CTRL_MOST_EMPTY | VESK_QAV_CTRL_FETCH_TIMER |
                 VESK_QAV_CTRL_SR_LAUNCH | VESK_QAV_CTRL_LAUNCH_TIMER);
    if (config->FetchingPolicy == 1) {
        control |= VESK_QAV_CTRL_MOST_EMPTY;
    } else if (config->FetchingPolicy != 0) {
        HwaMaskedDebugPrint(kFailure, "Unknown fetching policy type !\n");
        return 1;
    }
    if (config->FetchTimerEnabled == 1) {
        control |= VESK_QAV_CTRL_FETCH_TIMER;
    }
    if (config->LaunchPolicy == 1) {
        control |= VESK_QAV_CTRL_SR_LAUNCH;
    } else if (config->LaunchPolicy != 0) {
        HwaMaskedDebugPrint(kFailure, "Unknown transmission policy type !\n");
        return 1;
    }
    if (config->LaunchTimerEnabled == 1) {
        control |= VESK_QAV_CTRL_LAUNCH_TIMER;
        // The launch timer also needs the upper field replaced as a whole, so its old content is
        // cleared before bit 20 goes in.
        control = (control & ~VESK_QAV_CTRL_UPPER_MASK) | VESK_QAV_CTRL_BIT20;
    }
    if (config->QavModeActive == 1) {
        control |= VESK_QAV_CTRL_MODE;
    }
    _HwaWriteMacReg(Handle(node), VESK_QAV_CTRL, control);
    return 0;
}

// Programs one queue by read-modify-write: its share of the packet buffer, its descriptor control,
// its credits if it is one of the shaped queues, and its arbitration priority. The buffer and
// arbitration registers are shared by the queues, so only this queue's field may change in them.
HWA_STATUS _TevoSetQavConfigurationQueueParameters(TEVO_NODE node, u8 queue, const TEVO_QAV_CONFIGURATION* config) {
    HwaMaskedDebugPrint(kProgress, "Entering _TevoSetQavConfigurationQueueParameters function .....\n");
    if (node == NULL || config == NULL || config->Queues == NULL) {
        return 1;
    }
    if (queue >= config->NumberOfQueues) {
        HwaMaskedDebugPrint(kFailure, "QAV queue config parameter out of range!\n");
        return 1;
    }
    const TEVO_QAV_QUEUE_CONFIGURATION& e = config->Queues[queue];
    HwaMaskedDebugPrint(kProgress,
                        "Settings applied for queue #%d:\nQueue is :\t%s\nMain queue priority:\t%d\nSR mode "
                        "enabled:\t%s\nQAV queue priority:\t%d\nIdle slope:\t0x%04X\nCredit Max:\t0x%08X\nQueue Tx "
                        "buffer size:\t%d\nTx prefetch threshold:\t%d\n\n",
                        queue, e.Enabled == 1 ? "Enabled" : "Disabled", e.MainQueuePriority,
                        YesNo(e.SrModeEnabled == 1), e.QavQueuePriority, e.IdleSlope, e.CreditMax,
                        static_cast<int>(e.TxBufferSize), e.TxPrefetchThreshold);
    // These limits are checked before the first write, so a value rejected here leaves the queue's
    // registers untouched.
    if (e.MainQueuePriority > 1 || e.TxBufferSize > kMaxQueueBufferSize ||
        e.TxPrefetchThreshold > kMaxPrefetchThreshold) {
        HwaMaskedDebugPrint(kFailure, "QAV queue config parameter out of range!\n");
        return 1;
    }
    const u32 shift = VESK_QAV_TXPBS_FIELD_BITS * queue;
    u32 sizes = _HwaReadMacReg(Handle(node), VESK_TXPBS_G125);
    sizes = (sizes & ~(VESK_QAV_TXPBS_FIELD_MASK << shift)) |
            ((e.TxBufferSize & VESK_QAV_TXPBS_FIELD_MASK) << shift);
    _HwaWriteMacReg(Handle(node), VESK_TXPBS_G125, sizes);

    const u32 controlRegister = TxDescriptorControl(queue);
    u32 control = _HwaReadMacReg(Handle(node), controlRegister);
    control &= ~(VESK_QAV_TXDCTL_PTHRESH_MASK | VESK_QAV_TXDCTL_PRIORITY);
    control |= (e.TxPrefetchThreshold & VESK_QAV_TXDCTL_PTHRESH_MASK) |
               (e.MainQueuePriority == 1 ? VESK_QAV_TXDCTL_PRIORITY : 0);
    // The enable bit is cleared explicitly for a queue the test does not use, because the register
    // value just read may still have it set.
    control =
        e.Enabled == 1 ? control | VESK_QAV_TXDCTL_QUEUE_ENABLE : control & ~VESK_QAV_TXDCTL_QUEUE_ENABLE;
    _HwaWriteMacReg(Handle(node), controlRegister, control);

    if (queue < VESK_QAV_SHAPED_QUEUES) {
        // The shaper's limits are checked only after the buffer size and descriptor control were
        // written. A failure here leaves those two changed until the saved registers are restored.
        if (e.QavQueuePriority > kMaxQavPriority || e.IdleSlope > TEVO_QAV_FULL_IDLE_SLOPE) {
            HwaMaskedDebugPrint(kFailure, "QAV queue config parameter out of range!\n");
            return 1;
        }
        const u32 creditRegister = VESK_QAV_CREDIT_CTRL0 + VESK_QAV_QUEUE_STRIDE * queue;
        u32 credit = _HwaReadMacReg(Handle(node), creditRegister) & VESK_QAV_CREDIT_KEPT;
        credit |=
            (e.SrModeEnabled == 1 ? VESK_QAV_CREDIT_SR_MODE : 0) | (e.IdleSlope & VESK_QAV_CREDIT_IDLE_SLOPE);
        _HwaWriteMacReg(Handle(node), creditRegister, credit);
        const u32 highRegister = VESK_QAV_HIGH_CREDIT0 + VESK_QAV_QUEUE_STRIDE * queue;
        _HwaWriteMacReg(Handle(node), highRegister,
                        (_HwaReadMacReg(Handle(node), highRegister) & VESK_QAV_HIGH_CREDIT_KEPT) |
                            e.CreditMax);
    }
    // Each queue has two bits in the arbitration register, for example bits 7:6 for queue 3, which
    // is why the highest priority is 3. For the queues without a shaper the mask alone keeps the
    // value inside its field.
    const u32 arbShift = 2 * queue;
    u32 arbitration = _HwaReadMacReg(Handle(node), VESK_QAV_ARB);
    arbitration = (arbitration & ~(VESK_QAV_ARB_FIELD_MASK << arbShift)) |
                  ((e.QavQueuePriority & VESK_QAV_ARB_FIELD_MASK) << arbShift);
    _HwaWriteMacReg(Handle(node), VESK_QAV_ARB, arbitration);
    return 0;
}

// Prepares the adapter in a fixed order: save the registers, fill in the link settings and queue
// entries, rebuild the transmit resources, start the adapter, then write the QAV registers. They
// come last so that nothing the start does can overwrite them.
HWA_STATUS _TevoConfigureQavTest(TEVO_NODE node, u32 testId, HWA_LINK_SETTINGS* link,
                                 TEVO_QAV_CONFIGURATION* config) {
    HwaMaskedDebugPrint(kProgress, "Entering _TevoConfigureQavTest function .....\n");
    if (node == NULL) {
        return 1;
    }
    // Saved before the remaining arguments are checked, so after any failure with a valid node the
    // caller can and should restore.
    _TevoSaveQavRegisters(node, TEVO_QAV_SAVE);
    const HWA_ADAPTER_HANDLE handle = Handle(node);
    (void)HwaSetTxDescriptorType(handle, 0);
    (void)HwaSetRxDescriptorType(handle, 0);
    if (link == NULL) {
        HwaMaskedDebugPrint(kFailure, "Link settings pointer doesn't point to valid object !\n");
        return 1;
    }
    if (config == NULL || config->Queues == NULL) {
        return 1;
    }
    *link = HWA_LINK_SETTINGS{};
    link->Size = HWA_LINK_SETTINGS_SIZE;
    link->ForcedSpeedDuplex = kSpeed1000Full;
    link->LoopbackMode = kLoopbackMac;

    config->TxPacketMaxSize = 4096;
    config->QavModeActive = 1;
    config->FetchingPolicy = 1;
    config->LaunchPolicy = 1;
    config->FetchTimerEnabled = 0;
    config->LaunchTimerEnabled = 0;
    const u32 queueCount = HwaGetTransmitQueueCount(handle);
    config->NumberOfQueues = static_cast<u8>(queueCount > kMaxQueues ? kMaxQueues : queueCount);
    for (u32 q = 0; q < config->NumberOfQueues; q++) {
        TEVO_QAV_QUEUE_CONFIGURATION& e = config->Queues[q];
        // The reset keeps only CreditMax. Everything else goes to 0 apart from the full idle
        // slope, so a queue the test does not pick stays disabled, unshaped and without buffer.
        const u32 creditMax = e.CreditMax;
        e = TEVO_QAV_QUEUE_CONFIGURATION{};
        e.IdleSlope = TEVO_QAV_FULL_IDLE_SLOPE;
        e.CreditMax = creditMax;
    }
    TEVO_QAV_QUEUE_CONFIGURATION* queues = config->Queues;
    const u32 n = config->NumberOfQueues;
    u32 descriptors = kDescriptorsPerQueue;
    switch (testId) {
    case TEVO_TEST_QAV_ONE_QUEUE:
        // Queue 1 was just reset to size 0, so queue 0 receives all 20 units. The 25 percent slope
        // has to agree with the 25 percent of the line rate that _TevoCheckQavBenchmarks expects.
        ShapedQueue(queues[0], kTotalBufferUnits - (n > 1 ? queues[1].TxBufferSize : 0),
                    IdleSlopeFor(node, TEVO_QAV_FULL_IDLE_SLOPE * 25 / 100), kCreditMaxFullRate);
        break;
    case TEVO_TEST_QAV_TWO_QUEUES:
        // Queue 1 is set first because queue 0's buffer is whatever queue 1 leaves: 20 - 10 = 10
        // units. The 12 and 25 percent slopes match the benchmark's expected rates for queues 1
        // and 0.
        if (n > 1) {
            ShapedQueue(queues[1], 10, IdleSlopeFor(node, TEVO_QAV_FULL_IDLE_SLOPE * 12 / 100), kCreditMaxQueue1);
        }
        ShapedQueue(queues[0], kTotalBufferUnits - (n > 1 ? queues[1].TxBufferSize : 0),
                    IdleSlopeFor(node, TEVO_QAV_FULL_IDLE_SLOPE * 25 / 100), kCreditMaxFullRate);
        break;
    case TEVO_TEST_QAV_MIXED_QUEUES:
        descriptors = kPriorityDescriptorsPerQueue;
        link->AutoNegEnabled = 1;
        link->Flag = 1;
        link->AutoNegAdvertisedSpeedDuplex = kSpeed100Full;
        link->ForcedSpeedDuplex = kSpeed100Full;
        link->LoopbackMode = kLoopbackPhy;
        config->LaunchPolicy = 0;
        for (u32 q = 0; q < n; q++) {
            queues[q].Enabled = 1;
            // The integer division can leave units unassigned: eight queues get 2 each and 4
            // remain. The test for zero guards the division on an adapter that reports no queues.
            queues[q].TxBufferSize = n != 0 ? kTotalBufferUnits / n : 0;
            if (q < VESK_QAV_SHAPED_QUEUES) {
                queues[q].SrModeEnabled = 1;
                queues[q].CreditMax = kCreditMaxFullRate;
                queues[q].IdleSlope = 0;
            }
        }
        break;
    case TEVO_TEST_QAV_CONSTANT_INTERVALS:
        ShapedQueue(queues[0], kTotalBufferUnits, IdleSlopeFor(node, TEVO_QAV_FULL_IDLE_SLOPE),
                    kCreditMaxFullRate);
        // Turning the fetch timer on is what makes SendOne put a launch time in front of every
        // packet, and so gives this test its one-millisecond spacing.
        config->FetchTimerEnabled = 1;
        break;
    default:
        HwaMaskedDebugPrint(kFailure, "Unknown QAV test !\n");
        return 1;
    }

    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    const HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL || iface->TxQueues == NULL) {
        HwaMaskedDebugPrint(kFailure, "TxControl points to NULL !\n");
        return 1;
    }
    (void)HwaFreeTransmitResources(handle);
    // The largest contiguous block limits the size of a transmit buffer, and 16 KiB is used when
    // more would be possible.
    u32 bufferSize = HwaGetMaxContiguousMemorySize();
    if (bufferSize > kMaxBufferSize) {
        bufferSize = kMaxBufferSize;
    }
    const HWA_STATUS buffers = _HwaAllocateTransmitBuffers(adapter, descriptors * n, bufferSize, 0);
    // Getting fewer buffers than asked for is accepted, because the tests send the same preloaded
    // frames again and again. Any other status ends the set-up.
    if (buffers != HWA_SUCCESS && buffers != HWA_ALLOCATED_LESS_THAN_REQUESTED) {
        return 1;
    }
    if (HwaAllocateTransmitResources(handle, descriptors, 0) != HWA_SUCCESS) {
        return 1;
    }
    (void)_TevoStartAdapterForTest(node, NULL, link, TRUE);
    HWA_STATUS result = _TevoSetQavConfigurationGlobalParameters(node, config);
    // Stops at the first queue that is rejected. The queues before it keep their new settings
    // until the restore.
    for (u32 q = 0; result == 0 && q < n; q++) {
        result = _TevoSetQavConfigurationQueueParameters(node, static_cast<u8>(q), config);
    }
    _HwaWriteMacReg(Handle(node), VESK_TARGET_CONTROL, 0);
    return result;
}

// ---- traffic and benchmarks ------------------------------------------------------------------------------------

u8 _TevoSelectQavTransmitQueue(TEVO_NODE node, u32 testId, u32 step, u32* underruns) {
    // Picks the queue the next packet goes to, or TEVO_QAV_NO_QUEUE when there is no room. Only
    // the two-queue test chooses between queues; the others send on queue 0.
    if (node == NULL || underruns == NULL) {
        return TEVO_QAV_NO_QUEUE;
    }
    // Step 0 is the loading phase, where empty rings are normal, so the count is held at zero
    // until traffic runs.
    if (step == 0) {
        *underruns = 0;
    }
    u32 candidate = 0;
    u32 avail = 0;
    if (testId == TEVO_TEST_QAV_TWO_QUEUES) {
        const u32 avail0 = Avail(node, 0);
        const u32 avail1 = Avail(node, 1);
        // The queue with more room wins and a tie goes to queue 1, which keeps the two rings
        // evenly filled. If the winner has no room, neither queue has any.
        candidate = avail0 > avail1 ? 0 : 1;
        avail = candidate == 0 ? avail0 : avail1;
        if (step != 0 && (avail0 >= kUnderrunAvail || avail1 >= kUnderrunAvail)) {
            (*underruns)++;
        }
    } else {
        avail = Avail(node, 0);
        if (step != 0 && avail >= kUnderrunAvail) {
            (*underruns)++;
        }
    }
    return avail == 0 ? static_cast<u8>(TEVO_QAV_NO_QUEUE) : static_cast<u8>(candidate);
}

// Step 0 computes the limits, clears the counters and returns TRUE. Each later step turns the
// packets sent since the previous call into a bandwidth and compares the extremes so far with the
// limits. The steps must therefore come in order, starting with 0.
BOOLEAN _TevoCheckQavBenchmarks(TEVO_NODE node, u32 testId, u32 step) {
    if (node == NULL) {
        return FALSE;
    }
    HwaMaskedDebugPrint(kSummary, "\n << QAV benchmarks [%d] >>\n", static_cast<int>(step));
    const u64 now = NowNs(node);
    HWA_LINK_SETTINGS link{};
    link.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(Handle(node), &link);
    const u64 rate = link.ForcedSpeedDuplex == kSpeed1000Full ? kRate1000 : kRate100;
    gBenchmark.LineRate = rate;
    u32 queues = HwaGetTransmitQueueCount(Handle(node));
    queues = queues > kMaxQueues ? kMaxQueues : queues;
    gBenchmark.Queues = queues;
    BOOLEAN answer = TRUE;
    if (step == 0) {
        // All eight entries are cleared, not only those of the adapter's queues, so no figure from
        // an earlier test survives.
        for (u32 q = 0; q < kMaxQueues; q++) {
            gBenchmark.Queue[q] = QueueBenchmark{};
        }
        if (testId == TEVO_TEST_QAV_ONE_QUEUE) {
            gBenchmark.Queue[0].Expected = rate * 25 / 100;
        } else if (testId == TEVO_TEST_QAV_TWO_QUEUES) {
            gBenchmark.Queue[1].Expected = rate * 12 / 100;
            gBenchmark.Queue[0].Expected = rate * 25 / 100;
        } else if (testId == TEVO_TEST_QAV_CONSTANT_INTERVALS) {
            // At gigabit this is 8192000 bit/s, which is 1000 frames of 8192 bits a second, or one
            // frame for each millisecond step of the launch clock.
            gBenchmark.Queue[0].Expected = rate * 8192 / 1000000;
        }
        for (u32 q = 0; q < queues; q++) {
            QueueBenchmark& b = gBenchmark.Queue[q];
            // The limits lie 5 percent either side. For 250000000 bit/s expected they are
            // 237500000 and 262500000.
            b.Lower = b.Expected * 95 / 100;
            b.Upper = b.Expected * 105 / 100;
            // The extremes start at opposite ends, so the first measurement replaces both.
            b.Lowest = rate;
            b.Highest = 0;
            _HwaWriteMacReg(Handle(node), PacketsSentRegister(q), 0);
        }
        for (u32 q = 0; q < queues; q++) {
            const QueueBenchmark& b = gBenchmark.Queue[q];
            HwaMaskedDebugPrint(kSummary, "Queue [%d]\n\tBWexp_min\t:%d\tBWexp\t:%d\tBWexp_max\t:%d\n",
                                static_cast<int>(q), static_cast<int>(static_cast<u32>(b.Lower)),
                                static_cast<int>(static_cast<u32>(b.Expected)),
                                static_cast<int>(static_cast<u32>(b.Upper)));
        }
    } else {
        const u64 elapsed = now - gBenchmark.PreviousNs;
        u64 counts[kMaxQueues] = {};
        const u32 measured = testId == TEVO_TEST_QAV_TWO_QUEUES ? 2 : 1;
        for (u32 k = 0; k < measured; k++) {
            const u32 q = measured - 1 - k; // test 52 reads queue 1 first, then queue 0
            counts[q] = _HwaReadMacReg(Handle(node), PacketsSentRegister(q));
            // Cleared straight after reading, so each count covers one interval and can be divided
            // by the time since the previous check.
            _HwaWriteMacReg(Handle(node), PacketsSentRegister(q), 0);
        }
        for (u32 q = 0; q < queues; q++) {
            QueueBenchmark& b = gBenchmark.Queue[q];
            // At gigabit the rate equals the nanoseconds in a second, so this is bits per second:
            // 15258 frames in 500000000 ns give 249987072. An interval of zero length yields 0,
            // which fails any queue that is expected to send.
            b.Measured = elapsed != 0 ? counts[q] * 8 * kFrameBytes * rate / elapsed : 0;
            b.Lowest = b.Measured < b.Lowest ? b.Measured : b.Lowest;
            b.Highest = b.Measured > b.Highest ? b.Measured : b.Highest;
        }
        for (u32 q = 0; q < queues; q++) {
            const QueueBenchmark& b = gBenchmark.Queue[q];
            HwaMaskedDebugPrint(kSummary, "Queue [%d]\n\tBWmin\t:%d\tBW\t:%d\tBWmax\t:%d\n", static_cast<int>(q),
                                static_cast<int>(static_cast<u32>(b.Lowest)),
                                static_cast<int>(static_cast<u32>(b.Measured)),
                                static_cast<int>(static_cast<u32>(b.Highest)));
        }
        for (u32 q = 0; q < queues && answer == TRUE; q++) {
            const QueueBenchmark& b = gBenchmark.Queue[q];
            // Besides the two limits, the spread between the extremes may not exceed 5 percent of
            // the expected rate. With 250000000 expected, 240000000 and 260000000 are both within
            // the limits but differ by more than 12500000, so they fail. Queues not measured have
            // 0 throughout and pass.
            if (b.Lowest < b.Lower || b.Highest > b.Upper || b.Highest - b.Lowest > b.Expected * 5 / 100) {
                answer = FALSE;
            }
        }
    }
    gBenchmark.PreviousNs = now;
    return answer;
}

// Checks that the lowest-numbered queue with traffic starves the others. Each phase fills the
// rings from `first` upward, turns the transmitter on and refills whatever drains. The caller must
// have loaded the packets and switched the transmitter off, and on return the transmit resources
// are freed and the adapter restarted.
HWA_STATUS _TevoG129QavPriorityTest(TEVO_NODE node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return 1;
    }
    const HWA_ADAPTER_HANDLE handle = Handle(node);
    HWA_STATUS status = 0;
    u32 queues = HwaGetTransmitQueueCount(handle);
    if (queues > kMaxQueues) {
        queues = kMaxQueues;
    }
    u32 txControl = _HwaReadMacReg(Handle(node), VESK_TX_CTRL);
    HwaMaskedDebugPrint(kProgress, "Entering _TevoG129QavPriorityTest function .....\n");
    bool failed = false;
    bool stopped = false;
    for (u32 first = 0; first < queues && !failed && !stopped; first++) {
        u32 sent[kMaxQueues] = {};
        for (u32 q = 0; q < queues; q++) {
            _HwaWriteMacReg(Handle(node), PacketsSentRegister(q), 0);
            // Queues below `first` stay empty, which makes `first` the highest-priority queue with
            // traffic. The rings are filled before the transmitter starts, so a queue can take
            // more packets later only if it has drained.
            if (q >= first) {
                u32 count = kAllDescriptors;
                (void)HwaTransmitPackets(handle, q, 0, 0, 0, &count);
            }
        }
        _HwaWriteMacReg(Handle(node), VESK_TX_CTRL, txControl | VESK_TX_CTRL_ENABLE);
        // Fed until more than 10000 packets were handed over; a second without any queue taking one, or a
        // stop request, ends the phase early (a queue that never drains would hold the test for ever).
        u32 total = 0;
        u32 idleUs = 0;
        while (total <= kPriorityPacketsPerPass && idleUs < kPriorityIdleLimitUs) {
            if (stop != NULL && _TevoReadStopFlag(stop) == 1) {
                stopped = true;
                break;
            }
            u32 handed = 0;
            for (u32 q = first; q < queues; q++) {
                u32 free = 0;
                (void)HwaGetTransmitResourceCountOnQueue(handle, q, &free);
                if (free != 0) {
                    // Only what the queue took counts as sent: a refused hand-over must not pass the test.
                    u32 count = free;
                    if (HwaTransmitPackets(handle, q, 0, 0, 0, &count) == HWA_SUCCESS) {
                        sent[q] += count;
                        handed += count;
                    }
                }
            }
            total += handed;
            if (handed == 0) {
                HwaDelayMicroseconds(kPriorityIdleWaitUs);
                idleUs += kPriorityIdleWaitUs;
            } else {
                idleUs = 0;
            }
        }
        txControl = _HwaReadMacReg(Handle(node), VESK_TX_CTRL);
        // The transmitter is stopped before the counters are read, so they do not go on rising
        // while the results are printed.
        _HwaWriteMacReg(Handle(node), VESK_TX_CTRL, txControl & ~VESK_TX_CTRL_ENABLE);
        HwaMaskedDebugPrint(kSummary, "Test Queues [%d-%d] [packet sent, HW counters]\n",
                            static_cast<int>(first), static_cast<int>(queues));
        for (u32 q = 0; q < queues; q++) {
            const u32 counted = _HwaReadMacReg(Handle(node), PacketsSentRegister(q));
            HwaMaskedDebugPrint(kSummary, "\tQueue %d:\t%d\t%d\n", static_cast<int>(q),
                                static_cast<int>(sent[q]), static_cast<int>(counted));
            // In the phase with `first` = 1, queue 1 must have taken at least one packet and every
            // other queue at most one. The verdict rests on the packets handed over; the hardware
            // counters are only printed.
            if ((q == first && sent[q] == 0) || (q != first && sent[q] > 1)) {
                failed = true;
            }
        }
        // The starved queues still hold the packets loaded for this phase. The transmitter runs
        // for another 100 ms to send them and is then switched off, so the next phase can fill its
        // rings before anything is sent.
        _HwaWriteMacReg(Handle(node), VESK_TX_CTRL, txControl | VESK_TX_CTRL_ENABLE);
        HwaDelayMicroseconds(kDrainUs);
        txControl = _HwaReadMacReg(Handle(node), VESK_TX_CTRL);
        _HwaWriteMacReg(Handle(node), VESK_TX_CTRL, txControl & ~VESK_TX_CTRL_ENABLE);
    }
    if (failed) {
        HwaMaskedDebugPrint(kSummary, "QAV Priority Test FAILED");
        status = _TevoMakeStatus(TEVO_STATUS_QAV_PRIORITY_FAILED);
    }
    (void)HwaFreeTransmitResources(handle);
    (void)_TevoStartAdapterForTest(node, NULL, NULL, TRUE);
    return status;
}

// ---- the engine ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoG129QavTestsEngine(TEVO_NODE node, u32 testId, u64 reserved, TEVO_STOP_FLAG stop) {
    (void)reserved;
    // Runs one test from set-up to restore. For the shaped tests a step counter drives the loop:
    // step 0 fills the rings, steps 1 to 9 carry traffic with a benchmark check at the end of
    // each, and step 10 ends the run with success. The mixed test goes to _TevoG129QavPriorityTest
    // instead.
    if (node == NULL) {
        return 1;
    }
    const HWA_ADAPTER_HANDLE handle = Handle(node);
    HWA_STATUS status = 1;
    u32 step = 0;
    u32 underruns = 0;
    bool benchmarkFailed = false;
    u8* packet = NULL;
    HwaMaskedDebugPrint(kProgress, "Entering _TevoG129QavTestsEngine function .....\n");
    u32 queueCount = HwaGetTransmitQueueCount(handle);
    if (queueCount > kMaxQueues) {
        queueCount = kMaxQueues;
    }
    HWA_LINK_SETTINGS link{};
    TEVO_QAV_CONFIGURATION config{};
    // At least one entry is allocated because the set-up of the shaped tests writes entry 0
    // without looking at the queue count.
    const u32 entriesBytes = static_cast<u32>(sizeof(TEVO_QAV_QUEUE_CONFIGURATION)) * (queueCount != 0 ? queueCount : 1);
    config.Queues = static_cast<TEVO_QAV_QUEUE_CONFIGURATION*>(HwaAllocateMemory(entriesBytes, __FILE__, __LINE__));
    if (config.Queues == NULL) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else {
        // The zeroing matters to _TevoConfigureQavTest, which carries the CreditMax it finds in
        // each entry over into its configuration.
        std::memset(static_cast<void*>(config.Queues), 0, entriesBytes);
        const HWA_STATUS configured = _TevoConfigureQavTest(node, testId, &link, &config);
        if (configured != 0) {
            status = configured;
        } else {
            packet = static_cast<u8*>(HwaAllocateMemory(config.TxPacketMaxSize, __FILE__, __LINE__));
            if (packet == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
            }
        }
    }
    // The packet is allocated only after a successful configuration, so a non-NULL pointer also
    // means that the adapter is set up and the entries are valid.
    if (packet != NULL) {
        // The transmitter stays off while the rings are loaded.
        const u32 txControl = _HwaReadMacReg(Handle(node), VESK_TX_CTRL);
        _HwaWriteMacReg(Handle(node), VESK_TX_CTRL, txControl & ~VESK_TX_CTRL_ENABLE);
        (void)TevoBuildFormattedPacket(node, NULL, kDiagnosticFrame, kIncrementingPayload, kFrameBytes, NULL,
                                       0, packet);
        for (u32 q = 0; q < config.NumberOfQueues; q++) {
            if (config.Queues[q].Enabled == 1) {
                u32 count = kAllDescriptors;
                (void)HwaLoadPackets(handle, q, packet, kFrameBytes, kFrameBytes, &count);
            }
        }
        if (testId == TEVO_TEST_QAV_MIXED_QUEUES) {
            // The priority test has no steps of its own. Going straight to the last one keeps the
            // check for an early end below from replacing the status it returns.
            step = kLastStep;
            status = _TevoG129QavPriorityTest(node, stop);
        } else {
            const u64 t0 = NowNs(node);
            LaunchClock launch{IsG131(node), 0};
            launch.Start(t0);
            u32 packetsPerStep = kFirstStepPackets;
            u32 sentPackets = 0;
            u32 waits = 0;
            bool done = false;
            while (!done) {
                const u8 queue = _TevoSelectQavTransmitQueue(node, testId, step, &underruns);
                const u32 stepBefore = step;
                if (step == 0) {
                    if (queue == TEVO_QAV_NO_QUEUE) {
                        _HwaWriteMacReg(Handle(node), VESK_TX_CTRL,
                                        txControl | VESK_TX_CTRL_ENABLE); // the transmitter starts
                        // Leaving step 0 makes the check further down run with step 0, so the
                        // counters are cleared and the clock is read just as transmission begins.
                        step = 1;
                    } else if (!SendOne(node, config, launch, queue)) {
                        // A ring that does not take its packet never fills: the loading would not end.
                        HwaMaskedDebugPrint(kFailure, "QAV test: queue %d did not take a packet\n",
                                            static_cast<int>(queue));
                        done = true;
                    }
                } else if (step == kLastStep) {
                    // Reached only after step 9 passed its check, since a failed check ends the
                    // loop before this branch.
                    status = 0;
                    done = true;
                } else if (queue == TEVO_QAV_NO_QUEUE) {
                    HwaDelayMicroseconds(testId == TEVO_TEST_QAV_CONSTANT_INTERVALS ? kConstantFetchWaitUs
                                                                                    : kWaitUs);
                    waits++;
                    if (waits >= kMaxConsecutiveWaits) {
                        done = true;
                    }
                    // Skips the check and the packet count, because nothing was sent and the step
                    // cannot have changed.
                    continue;
                } else {
                    if (!SendOne(node, config, launch, queue)) {
                        HwaMaskedDebugPrint(kFailure, "QAV test: queue %d did not take a packet\n",
                                            static_cast<int>(queue));
                        done = true;
                        continue;
                    }
                    waits = 1;
                    // Resizes the steps to last about half a second at the pace seen since t0. If
                    // the first 1000 packets took 32768000 ns, the new size is 15258. When the
                    // total reaches a new, larger size, the calculation is repeated with the
                    // longer time.
                    if (sentPackets == packetsPerStep) {
                        const u64 elapsed = NowNs(node) - t0;
                        if (elapsed != 0) {
                            u64 next = static_cast<u64>(packetsPerStep) * kHalfSecondTimesTen / (elapsed * 10);
                            // No more than the line carries in half a second: a clock that barely moves
                            // would otherwise stretch each step over hours.
                            const u64 lineMost = HalfSecondOfFrames(gBenchmark.LineRate);
                            next = next > lineMost ? lineMost : next;
                            // A size of 0 would divide by zero in the remainder below, so a very
                            // slow run gets steps of one packet.
                            packetsPerStep = next == 0 ? 1 : static_cast<u32>(next);
                        }
                        HwaMaskedDebugPrint(kSummary, "\nTraffic parameters checked each %d packets.\n",
                                            static_cast<int>(packetsPerStep));
                    }
                    // The total is never reset, so a step ends at each multiple of the step size,
                    // for example at 30516 after 15258.
                    if (sentPackets % packetsPerStep == 0) {
                        step++;
                    }
                }
                if (step != stepBefore && !done && _TevoCheckQavBenchmarks(node, testId, stepBefore) == FALSE) {
                    done = true;
                    benchmarkFailed = true; // also the last step's check: the test failed
                }
                if (queue != TEVO_QAV_NO_QUEUE) {
                    // Packets loaded in step 0 count as well, so the first resize comes after
                    // fewer than 1000 packets of running traffic.
                    sentPackets++;
                }
            }
        }
    }
    // For a known test, any early end, a failed allocation included, is reported as that test's
    // own failure status. The separate flag is needed because a failed check at the end of step 9
    // leaves the step at 10, which otherwise means success.
    if ((step < kLastStep || benchmarkFailed) && testId >= TEVO_TEST_QAV_ONE_QUEUE &&
        testId <= TEVO_TEST_QAV_CONSTANT_INTERVALS) {
        status = FailureOf(testId);
    }
    HwaMaskedDebugPrint(kSummary, "\nUnderruns detected:\t%d\n", static_cast<int>(underruns));
    if (config.Queues != NULL) {
        HwaFreeMemory(config.Queues, __FILE__, __LINE__);
    }
    if (packet != NULL) {
        HwaFreeMemory(packet, __FILE__, __LINE__);
    }
    // Every path past the NULL check ends here, so the registers are put back after failures too.
    _TevoSaveQavRegisters(node, TEVO_QAV_RESTORE);
    return status;
}

// ---- binding --------------------------------------------------------------------------------------------------

namespace {

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kQavEngine = {.QavTestsEngine = _TevoG129QavTestsEngine};

// The engine is tied to a capability and not to a MAC type, so another adapter gets these tests by
// reporting the capability.
constexpr TEVO_FILL_ROW kQavRows[] = {
    {.Applies = _TevoKeltoHas<HWA_KELTO_CAP_G129_FEATURE_TESTS>, .Store = &kQavEngine}};
HWA_PARTIAL_TABLE_END

} // namespace

// A const object at namespace scope has internal linkage unless an earlier extern declaration is
// in view, so this definition needs one from a header to be reachable from other sources.
const TEVO_FILL _TevoKeltoQavFill = TEVO_FILL_OF(kQavRows);
