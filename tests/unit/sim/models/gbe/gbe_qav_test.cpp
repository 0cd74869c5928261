// The g129 class's QAV transmit scheduler, driven through its registers and rings in machine memory: the
// credit shaper's share of the line (g129 and g131 slopes), the high credit bounding a waiting queue's
// burst, strict priority by queue index, launch times carried by context descriptors, the per-queue
// frame counters, the registers the QAV tests save reading back, and the fault knobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gbe/gbe_dma.h"
#include "gbe/gbe_g129_model.h"
#include "gbe/gbe_qav.h"
#include "gbe_fixture.h"

namespace gbe_qav {

using gbetest::GbeMachine;
using hwasim::gbe::GbeG129Model;
namespace reg = hwasim::gbe::reg;

constexpr std::uint64_t kMem = 0x40000000;
constexpr std::uint32_t kRingSize = 256;
constexpr std::uint32_t kFrameBytes = 1024;
// A 1024-byte frame on the wire: check sequence, preamble and gap, at 1000 Mbit/s.
constexpr double kFrameNs = (kFrameBytes + 4 + 20) * 8.0;
constexpr std::uint32_t kLegacyFrame = kFrameBytes | 1u << 24 | 1u << 25 | 1u << 27; // EOP, IFCS, RS
constexpr std::uint32_t kLaunchContext = 0x20200000;

struct QavMachine : GbeMachine {
    std::uint32_t next[4] = {};

    explicit QavMachine(const std::string& keys = "") : GbeMachine("gbe-g129", keys) {
        wr(0x0400, 1u << 1); // transmitter on
        for (unsigned n = 0; n < 4; ++n) {
            const std::uint32_t block = reg::TxQueueBlock(n);
            wr(block + 0x00, std::uint32_t(ring(n)));
            wr(block + 0x04, 0);
            wr(block + 0x08, kRingSize * 16);
            wr(block + 0x10, 0);
            wr(block + 0x18, 0);
            wr(block + 0x28, 1u << 25); // queue enable
        }
        std::vector<std::uint8_t> frame(kFrameBytes, 0x5A);
        m->physWriteBlock(buffer(), frame.data(), frame.size());
    }
    GbeG129Model& g129() { return dynamic_cast<GbeG129Model&>(*m->model(gbetest::kBdf)); }
    static std::uint64_t ring(unsigned n) { return kMem + 0x10000 * std::uint64_t(n); }
    static std::uint64_t buffer() { return kMem + 0x100000; }

    void put(unsigned n, std::uint32_t w1, std::uint32_t w2) {
        const std::uint64_t at = ring(n) + 16 * std::uint64_t(next[n]);
        m->physWrite(at, 8, w2 == kLaunchContext ? std::uint64_t(w1) << 32 : buffer() | std::uint64_t(w1) << 32);
        m->physWrite(at + 8, 4, w2);
        m->physWrite(at + 12, 4, 0);
        next[n] = (next[n] + 1) % kRingSize;
    }
    // `count` frames on queue n, then one tail write.
    void queueFrames(unsigned n, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            put(n, 0, kLegacyFrame);
        wr(reg::TxQueueBlock(n) + 0x18, next[n]);
    }
    // Queue n < 2 shaped with `slope` (SR bit set) and a high credit.
    void shape(unsigned n, std::uint32_t slope, std::uint32_t highCredit = 0x81DCD000) {
        wr(reg::QavCreditControl(n), 1u << 31 | slope);
        wr(reg::QavHighCredit(n), highCredit);
    }
    void qavOn(std::uint32_t bits) { wr(reg::kQavControl, reg::kQavModeOn | bits); }
    std::uint32_t sent(unsigned n) { return rd(reg::kQavPacketsSent + 0x100 * n); }
    void advanceNs(std::uint64_t ns) { m->clock().advance(ns); }
};

TEST(GbeQav, WithQavModeOffFramesGoAtOnce) {
    QavMachine g;
    g.queueFrames(0, 20);
    EXPECT_EQ(g.rd(0x3810), 20u) << "the head followed the tail at once";
    EXPECT_EQ(g.rd(0x40D4), 20u);
}

// Queue 0 shaped to 25 % of the line: per millisecond, a quarter of the frames the line carries.
TEST(GbeQav, TheShaperGivesAQueueItsIdleSlopeShareOfTheLine) {
    struct Case {
        const char* chip;
        std::uint32_t slope;
        bool shaperOff;
        double share;
    };
    for (const Case c : {Case{"g129", 15258, false, 0.25}, Case{"g131", 6103, false, 0.25},
                         Case{"g129", 7324, false, 0.12}, Case{"g129", 15258, true, 1.0}}) {
        QavMachine g(std::string("chip = \"") + c.chip + "\"" + (c.shaperOff ? "\nqav_shaper_off = true" : ""));
        g.shape(0, c.slope);
        g.qavOn(reg::kQavSrLaunch);
        g.queueFrames(0, kRingSize - 1);
        g.advanceNs(1'000'000);
        const double expected = 1'000'000 / kFrameNs * c.share;
        EXPECT_NEAR(double(g.sent(0)), expected, 1.5) << c.chip << " slope " << c.slope;
        EXPECT_EQ(g.g129().qav().framesSent(0), g.sent(0));
        g.wr(reg::kQavPacketsSent, 0);
        EXPECT_EQ(g.sent(0), 0u) << "written 0";
    }
}

TEST(GbeQav, WithoutTheSrLaunchPolicyOrTheSrBitTheQueueSendsAtLineRate) {
    for (bool srLaunch : {false, true}) {
        QavMachine g;
        g.wr(reg::QavCreditControl(0), srLaunch ? 15258 : 1u << 31 | 15258); // slope without SR bit, or no SR launch
        g.qavOn(srLaunch ? reg::kQavSrLaunch : 0);
        g.queueFrames(0, 200);
        g.advanceNs(100'000);
        EXPECT_NEAR(double(g.sent(0)), 100'000 / kFrameNs, 1.5);
    }
}

// Queue 1 (shaped, 25 %) waits behind an unshaped queue 0; when queue 0 has gone, the credit it gathered
// (at most its high credit) lets it send back to back for a while.
TEST(GbeQav, TheHighCreditBoundsTheBurstOfAQueueThatWaited) {
    for (std::uint32_t high : {0u, 8u * 1048u}) {
        QavMachine g;
        g.shape(1, 15258, high);
        g.qavOn(reg::kQavSrLaunch);
        g.queueFrames(1, 100);
        g.queueFrames(0, 100);
        g.advanceNs(std::uint64_t(100 * kFrameNs) + 100);
        EXPECT_EQ(g.sent(0), 100u) << "queue 0 first: it has the priority";
        const std::uint32_t before = g.sent(1);
        EXPECT_LE(before, 1u);
        g.advanceNs(std::uint64_t(10 * kFrameNs));
        const std::uint32_t burst = g.sent(1) - before;
        if (high == 0)
            EXPECT_LE(burst, 4u) << "no credit gathered: a quarter of the line";
        else
            EXPECT_GE(burst, 9u) << "the gathered credit goes back to back";
    }
}

TEST(GbeQav, QueuesGoByStrictPriorityUnlessTheRoundRobinFaultIsOn) {
    for (bool roundRobin : {false, true}) {
        QavMachine g(roundRobin ? "qav_round_robin = true" : "");
        g.qavOn(0);
        for (unsigned n : {3u, 2u, 1u, 0u}) {
            g.wr(0x0400, 0);
            g.queueFrames(n, 10);
        }
        g.wr(0x0400, 1u << 1);
        g.advanceNs(std::uint64_t(12 * kFrameNs) - 100); // twelve frames have started
        if (!roundRobin) {
            EXPECT_EQ(g.sent(0), 10u);
            EXPECT_EQ(g.sent(1), 2u);
            EXPECT_EQ(g.sent(2) + g.sent(3), 0u);
        } else {
            EXPECT_EQ(g.sent(0), 3u);
            EXPECT_EQ(g.sent(3), 3u);
        }
        g.advanceNs(std::uint64_t(40 * kFrameNs));
        EXPECT_EQ(g.sent(0) + g.sent(1) + g.sent(2) + g.sent(3), 40u) << "every frame went";
    }
}

// A context descriptor before the frame holds it until its launch time within the second of the
// system time: units of 32 ns on the g129, nanoseconds on the g131.
TEST(GbeQav, ALaunchTimeHoldsItsFrameWhileATimerIsOn) {
    for (const char* chip : {"g129", "g131"}) {
        const bool ns = std::string(chip) == "g131";
        QavMachine g(std::string("chip = \"") + chip + "\"");
        g.shape(0, 61034);
        g.qavOn(reg::kQavSrLaunch | reg::kQavFetchTimer);
        const std::uint64_t start = g.g129().dma().tsync().systemTime();
        for (unsigned k = 0; k < 3; ++k) {
            const std::uint64_t launch = (start + 2'000'000 + k * 1'000'000) % 1'000'000'000;
            g.put(0, ns ? std::uint32_t(launch) : std::uint32_t(launch / 32), kLaunchContext);
            g.put(0, 0, kLegacyFrame);
        }
        g.wr(reg::TxQueueBlock(0) + 0x18, g.next[0]);
        g.advanceNs(1'900'000);
        EXPECT_EQ(g.sent(0), 0u) << chip;
        g.advanceNs(200'000);
        EXPECT_EQ(g.sent(0), 1u) << chip;
        g.advanceNs(2'000'000);
        EXPECT_EQ(g.sent(0), 3u) << chip << ": one frame per millisecond";
        // Without a timer the same descriptors go at once.
        g.wr(reg::kQavControl, reg::kQavModeOn | reg::kQavSrLaunch);
        g.put(0, ns ? 999'000'000u : 999'000'000u / 32, kLaunchContext);
        g.put(0, 0, kLegacyFrame);
        g.wr(reg::TxQueueBlock(0) + 0x18, g.next[0]);
        g.advanceNs(20'000);
        EXPECT_EQ(g.sent(0), 4u) << chip;
    }
}

TEST(GbeQav, TheRegistersTheQavTestsSaveReadBack) {
    QavMachine g;
    const std::uint32_t writes[][2] = {
        {0x355C, 151},        {0x3570, 0x00100230}, {0x3574, 0x000000E4}, {0x3404, 0x0000028A},
        {0x3828, 0x0A000010}, {0x3928, 0x02000004}, {0x3A28, 0x0A000000}, {0x3B28, 0x02000001},
        {0x3004, 0x80003B9A}, {0x3044, 0x80001C9C}, {0x300C, 0x81DCD000}, {0x304C, 0x81C9C000},
        {0xB640, 0},
    };
    for (const auto& w : writes) {
        g.wr(w[0], w[1]);
        EXPECT_EQ(g.rd(w[0]), w[1]) << std::hex << w[0];
    }
}

TEST(GbeQav, ADeviceResetStopsTheScheduleAndClearsQavMode) {
    QavMachine g;
    g.shape(0, 15258);
    g.qavOn(reg::kQavSrLaunch);
    g.queueFrames(0, 100);
    g.advanceNs(100'000);
    const std::uint32_t sent = g.sent(0);
    EXPECT_GT(sent, 0u);
    g.wr(0x0000, 1u << 26); // device reset
    g.advanceNs(1'000'000);
    EXPECT_EQ(g.rd(reg::kQavControl), 0u);
    EXPECT_EQ(g.g129().qav().framesSent(0), 0u) << "nothing scheduled after the reset";
}

} // namespace gbe_qav
