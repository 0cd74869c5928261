// The QAV transmit-shaping tests (51 to 54) on the g129 and g131 profiles, through the real binding and
// the model's transmit scheduler: the binding, the register programming and its range checks, the
// benchmarks passing on the model and failing with the shaper broken, the priority test, and the saved
// registers put back after a failure or an unknown test id.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "diag_nodes.h"
#include "gbe_profiles.h"
#include "hwastatus.h"
#include "hwatypes.h"
#include "module0/diag/kelto_d_qav.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace kd_qav {

using kestrup_test::DiagNodes;
using kestrup_test::FindGbeProfile;
using kestrup_test::GbeProfilePort;
using kestrup_test::kGbeProfileFlags;

constexpr HWA_STATUS kOneQueueFailed = 0xC86B8025u;
constexpr HWA_STATUS kTwoQueuesFailed = 0xC86B8026u;
constexpr HWA_STATUS kPriorityFailed = 0xC86B8027u;

// The engine reads the adapter's clock as seconds and nanoseconds, and a run lasts longer than the 4.3 s
// after which a plain 64-bit count's low word would wrap.
constexpr const char* kSecondsClock = "tsync_seconds_format = true";

// One port of a profile with extra model keys, its node open with the binding's own slots.
struct QavPort {
    DiagNodes nodes;
    TEVO_ADAPTER_NODE* node = nullptr;

    explicit QavPort(const char* profile, const std::string& keys = "") : nodes(Ports(profile, keys)) {
        EXPECT_TRUE(nodes.ok()) << nodes.error();
        nodes.UseBindingAlone();
        node = nodes.Open(0, kGbeProfileFlags);
        EXPECT_NE(node, nullptr) << nodes.error();
    }
    static std::vector<kestrup_test::DiagPort> Ports(const char* profile, const std::string& keys) {
        kestrup_test::DiagPort port = GbeProfilePort(*FindGbeProfile(profile));
        port.keys += "\n" + std::string(kSecondsClock) + "\n" + keys + "\n";
        return {port};
    }
    u32 Read(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(node->AdapterHandle, offset, &value), HWA_SUCCESS);
        return value;
    }
    void Write(u32 offset, u32 value) { EXPECT_EQ(HwaWriteMacRegister32(node->AdapterHandle, offset, value), HWA_SUCCESS); }
    HWA_STATUS Run(u32 test, s32* stop = nullptr) {
        s32 flag = 0;
        return node->FunctionTable.QavTestsEngine(node, test, 0, stop != nullptr ? stop : &flag);
    }
};

// Registers the engine saves that a run changes, given marker values before it.
constexpr u32 kMarkers[][2] = {{0x355C, 0x22}, {0x3574, 0xAA}, {0x300C, 0x1234}, {0x304C, 0x5678}};

void SetMarkers(QavPort& p) {
    for (const auto& m : kMarkers) {
        p.Write(m[0], m[1]);
    }
}

void ExpectMarkers(QavPort& p, const char* what) {
    for (const auto& m : kMarkers) {
        EXPECT_EQ(p.Read(m[0]), m[1]) << what << ": register 0x" << std::hex << m[0] << " restored";
    }
}

TEST(KeltoQav, TheEngineIsBoundOnTheG129AndG131Only) {
    for (const char* profile : {"g129", "g131", "g130", "g126"}) {
        QavPort p(profile);
        const bool expected = std::string(profile) == "g129" || std::string(profile) == "g131";
        EXPECT_EQ(p.node->FunctionTable.QavTestsEngine != nullptr, expected) << profile;
    }
}

// The set-up of tests 51 and 52: slopes (g131: for 2.5 Gbit/s), buffer sizes, credit maxima, policies.
TEST(KeltoQav, TheSetUpProgramsTheQueuesAndTheSavedRegistersComeBack) {
    struct Case {
        const char* profile;
        u32 test;
        u32 slope0, slope1;
        u32 buffers; // 0x3404 bits 11:0
        u32 high1;
    };
    for (const Case c : {Case{"g129", 51, 15258, 0, 20, 0}, Case{"g131", 51, 6103, 0, 20, 0},
                         Case{"g129", 52, 15258, 7324, 10 | 10 << 6, 0x81C9C000u},
                         Case{"g131", 52, 6103, 2929, 10 | 10 << 6, 0x81C9C000u}}) {
        QavPort p(c.profile);
        SetMarkers(p);
        TEVO_QAV_QUEUE_CONFIGURATION queues[8] = {};
        TEVO_QAV_CONFIGURATION config{};
        config.Queues = queues;
        HWA_LINK_SETTINGS link{};
        ASSERT_EQ(_TevoConfigureQavTest(p.node, c.test, &link, &config), 0u) << c.profile << " " << c.test;
        EXPECT_EQ(link.ForcedSpeedDuplex, 0x20u);
        EXPECT_EQ(link.LoopbackMode, 1u);
        EXPECT_EQ(p.Read(0x3004), 0x80000000u | c.slope0) << c.profile << " " << c.test;
        EXPECT_EQ(p.Read(0x3044) & 0x8000FFFFu, c.slope1 != 0 ? 0x80000000u | c.slope1 : 0xEE6Au);
        EXPECT_EQ(p.Read(0x300C), 0x81DCD000u);
        if (c.high1 != 0) {
            EXPECT_EQ(p.Read(0x304C), c.high1);
        }
        EXPECT_EQ(p.Read(0x3404) & 0xFFFu, c.buffers);
        EXPECT_EQ(p.Read(0x355C), 4096u / 64);
        EXPECT_EQ(p.Read(0x3570) & 0x331u, 0x111u) << "QAV mode, most empty first, SR launch, no timers";
        EXPECT_EQ(p.Read(0x3828) & (1u << 25), 1u << 25) << "queue 0 enabled";
        _TevoSaveQavRegisters(p.node, TEVO_QAV_RESTORE);
        ExpectMarkers(p, c.profile);
    }
}

TEST(KeltoQav, GlobalAndQueueParametersAreRangeChecked) {
    QavPort p("g129");
    TEVO_QAV_QUEUE_CONFIGURATION queues[4] = {};
    TEVO_QAV_CONFIGURATION config{};
    config.Queues = queues;
    config.NumberOfQueues = 4;
    config.QavModeActive = 1;

    config.TxPacketMaxSize = 9727;
    EXPECT_EQ(_TevoSetQavConfigurationGlobalParameters(p.node, &config), 0u);
    EXPECT_EQ(p.Read(0x355C), 151u);
    EXPECT_EQ(p.Read(0x3570) & 1u, 1u);
    config.TxPacketMaxSize = 9728;
    EXPECT_EQ(_TevoSetQavConfigurationGlobalParameters(p.node, &config), 1u);
    EXPECT_EQ(p.Read(0x355C), 151u) << "nothing written";
    config.TxPacketMaxSize = 1024;
    config.FetchingPolicy = 2;
    p.Write(0x3570, 0);
    EXPECT_EQ(_TevoSetQavConfigurationGlobalParameters(p.node, &config), 1u);
    EXPECT_EQ(p.Read(0x3570), 0u) << "an unknown policy writes no control";
    config.FetchingPolicy = 0;
    config.LaunchTimerEnabled = 1;
    p.Write(0x3570, 0xFFFF0000u);
    EXPECT_EQ(_TevoSetQavConfigurationGlobalParameters(p.node, &config), 0u);
    EXPECT_EQ(p.Read(0x3570), 0x00100201u) << "launch timer: bits 31:16 cleared, bit 20 set";

    p.Write(0x3404, 0);
    p.Write(0x3828, 0);
    queues[0] = TEVO_QAV_QUEUE_CONFIGURATION{1, 61, 0, 0, 0, 1, 100, 0};
    EXPECT_EQ(_TevoSetQavConfigurationQueueParameters(p.node, 0, &config), 1u);
    EXPECT_EQ(p.Read(0x3404), 0u) << "buffer size 61: nothing written";
    EXPECT_EQ(p.Read(0x3828), 0u);
    queues[0] = TEVO_QAV_QUEUE_CONFIGURATION{1, 20, 4, 1, 0, 1, 61035, 0};
    p.Write(0x3004, 0);
    EXPECT_EQ(_TevoSetQavConfigurationQueueParameters(p.node, 0, &config), 1u);
    EXPECT_EQ(p.Read(0x3404) & 0x3Fu, 20u) << "idle slope 61035: found after the buffer size ...";
    EXPECT_EQ(p.Read(0x3828) & 0x0A00001Fu, 0x0A000004u) << "... and the descriptor control were written";
    EXPECT_EQ(p.Read(0x3004), 0u) << "the credit control is not";
    EXPECT_EQ(_TevoSetQavConfigurationQueueParameters(p.node, 4, &config), 1u) << "queue beyond the count";
}

// Tests 51, 52 and 54 measure the bandwidths on the model's scheduler: within ±5 % they pass. Each run
// hands the queues some 10^5 packets (half a second of traffic per step), so each case is a test of its
// own and the g131 runs only test 54 (its slopes are checked by the set-up test and the model's tests).
HWA_STATUS KqavRun(const char* profile, u32 test, const std::string& keys = "") {
    QavPort p(profile, keys);
    SetMarkers(p);
    const HWA_STATUS status = p.Run(test);
    ExpectMarkers(p, profile);
    return status;
}

TEST(KeltoQav, OneShapedQueuePassesItsBenchmarks) {
    EXPECT_EQ(KqavRun("g129", 51), 0u);
}

TEST(KeltoQav, TwoShapedQueuesPassTheirBenchmarks) {
    EXPECT_EQ(KqavRun("g129", 52), 0u);
}

TEST(KeltoQav, ConstantFetchIntervalsPassTheirBenchmark) {
    EXPECT_EQ(KqavRun("g129", 54), 0u);
    EXPECT_EQ(KqavRun("g131", 54), 0u) << "launch times in nanoseconds";
}

// With the shaper broken queue 0 takes the whole line: the first measuring step fails the test, and the
// saved registers still come back.
TEST(KeltoQav, BenchmarksFailWithTheShaperBroken) {
    EXPECT_EQ(KqavRun("g129", 51, "qav_shaper_off = true"), kOneQueueFailed);
    EXPECT_EQ(KqavRun("g129", 52, "qav_shaper_off = true"), kTwoQueuesFailed);
}

TEST(KeltoQav, ThePriorityTestPassesUnderStrictPriorityOnly) {
    for (bool roundRobin : {false, true}) {
        QavPort p("g129", roundRobin ? "qav_round_robin = true" : "");
        SetMarkers(p);
        EXPECT_EQ(p.Run(53), roundRobin ? kPriorityFailed : 0u);
        ExpectMarkers(p, roundRobin ? "round robin" : "strict priority");
    }
}

// Queue 0's tail register reads out of the ring, so the queue takes no packet: the shaped tests end (their
// ring would never fill) and the priority test counts nothing as sent. Both fail, registers restored.
TEST(KeltoQav, AQueueThatTakesNoPacketFailsTheTest) {
    const std::string brokenTail = "stuck_register = 0x3818\nstuck_ones = 0x80000000";
    for (const auto& [test, failed] : {std::pair{51u, kOneQueueFailed}, std::pair{53u, kPriorityFailed}}) {
        SCOPED_TRACE(test);
        QavPort p("g129", brokenTail);
        SetMarkers(p);
        EXPECT_EQ(p.Run(test), failed);
        ExpectMarkers(p, "broken tail");
    }
}

// The clock's nanoseconds read only their low four bits, so the first thousand packets seem to take a few
// nanoseconds. The packets per step stay within what the line carries in half a second: the run ends
// (its benchmarks fail on such a clock) instead of stretching each step over hours.
TEST(KeltoQav, AClockThatBarelyMovesCannotStretchTheSteps) {
    QavPort p("g129", "stuck_register = 0xB600\nstuck_zeros = 0xFFFFFFF0");
    SetMarkers(p);
    EXPECT_EQ(p.Run(51), kOneQueueFailed);
    ExpectMarkers(p, "coarse clock");
}

TEST(KeltoQav, AStopRequestEndsThePriorityTrafficAtOnce) {
    QavPort p("g129");
    s32 stop = 1;
    EXPECT_EQ(p.Run(53, &stop), kPriorityFailed) << "no queue sent: the pass cannot pass";
}

TEST(KeltoQav, AnUnknownTestIdAnswers1WithTheRegistersRestored) {
    QavPort p("g129");
    SetMarkers(p);
    EXPECT_EQ(p.Run(55), 1u);
    ExpectMarkers(p, "test 55");
}

} // namespace kd_qav
