// The gigabit MAC's IEEE 1588 clock, driven through its registers: the time running on the virtual
// clock at the increment's rate or with a rate correction, steps of the time, the target time and the
// clock-output pin, and the transmit and receive stamps latched and released in order.
#include <gtest/gtest.h>

#include <vector>

#include "gbe_fixture.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_steer.h"
#include "gbe/gbe_tsync.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace tsynctest {

constexpr std::uint32_t kEop = 1u << 24, kIfcs = 1u << 25, kRs = 1u << 27;
constexpr std::uint32_t kExtendedData = 0x20100000, kAdvancedData = 0x20300000;

std::uint64_t Time(GbeMachine& g) {
    const std::uint64_t low = g.rd(reg::kSystimeLow);
    return std::uint64_t(g.rd(reg::kSystimeHigh)) << 32 | low;
}

// MAC loopback through one transmit and one receive ring (extended receive write-back).
struct Loop {
    GbeMachine& g;
    static constexpr std::uint64_t kMem = 0x40000000;
    static constexpr std::uint32_t kCount = 8;
    std::uint32_t next = 0;

    explicit Loop(GbeMachine& machine) : g(machine) {
        Machine& m = *g.m;
        m.physFill(kMem, 0, 0x2000);
        g.wr(0x3800, std::uint32_t(kMem));
        g.wr(0x3804, 0);
        g.wr(0x3808, kCount * 16);
        for (std::uint32_t i = 0; i < kCount; ++i)
            m.physWrite(kMem + 0x1000 + 16 * i, 8, kMem + 0x10000 + 0x1000 * i);
        g.wr(0x2800, std::uint32_t(kMem + 0x1000));
        g.wr(0x2804, 0);
        g.wr(0x2808, kCount * 16);
        g.wr(0x2818, kCount - 1);
        g.wr(0x280C, 1u << 25); // SRRCTL (g124 class): advanced descriptors
        g.wr(0x2828, 1u << 25); // queue enables (the g124 class needs them)
        g.wr(0x3828, 1u << 25);
        g.wr(0x5008, 1u << 15);                                // extended write-back
        g.wr(0x0100, 1u << 1 | 1u << 6 | 1u << 15 | 1u << 26); // on, MAC loopback, broadcast, strip CRC
        g.wr(0x0400, 1u << 1);
    }
    // Sends one frame from one descriptor of the given kind with `w2`/`w3` bits added.
    void send(const std::vector<std::uint8_t>& frame, std::uint32_t kind, std::uint32_t w2 = 0,
              std::uint32_t w3 = 0) {
        const std::uint64_t buffer = kMem + 0x80000 + 0x1000 * next;
        g.m->physWriteBlock(buffer, frame.data(), frame.size());
        const std::uint64_t at = kMem + 16 * next;
        g.m->physWrite(at, 8, buffer);
        g.m->physWrite(at + 8, 4, std::uint32_t(frame.size()) | kEop | kIfcs | kRs | kind | w2);
        g.m->physWrite(at + 12, 4, w3);
        next = (next + 1) % kCount;
        g.wr(0x3818, next);
    }
    // Receive write-back word 2 (status) of descriptor i.
    std::uint32_t rxStatus(std::uint32_t i) {
        return std::uint32_t(g.m->physRead(kMem + 0x1000 + 16 * i + 8, 4));
    }
};

// A broadcast frame: PTP (EtherType 0x88F7, sequence id at PTP header bytes 30-31) or IPv4.
std::vector<std::uint8_t> Frame(bool ptp, std::uint16_t sequence = 0) {
    std::vector<std::uint8_t> f(90, 0);
    for (int i = 0; i < 6; ++i)
        f[i] = 0xFF;
    f[6] = 0x00, f[7] = 0xAA, f[11] = 0x02;
    f[12] = ptp ? 0x88 : 0x08;
    f[13] = ptp ? 0xF7 : 0x00;
    f[14 + 30] = std::uint8_t(sequence); // as the diagnostics send it: low byte first
    f[14 + 31] = std::uint8_t(sequence >> 8);
    return f;
}

TEST(GbeTsync, IncrementClockRunsOnTheVirtualClock) {
    GbeMachine g("gbe-hub");
    const auto advanceNs = [&g](std::uint64_t ns) { g.m->clock().advance(ns); };
    EXPECT_EQ(Time(g), 0u);
    g.advanceUs(5);
    EXPECT_EQ(Time(g), 0u) << "no increment: the time stands";
    g.wr(reg::kTimeIncrement, 0x01000010); // 16 at every 16 ns tick
    std::uint64_t before = Time(g);
    advanceNs(1600);
    EXPECT_EQ(Time(g) - before, 1600u);
    g.wr(reg::kTimeIncrement, 0x02000010); // 16 at every second tick: half the rate
    before = Time(g);
    advanceNs(64000);
    EXPECT_EQ(Time(g) - before, 32000u);

    // Writing low then high sets the time; a low-word read holds its high word for the next read.
    g.wr(reg::kSystimeLow, 0xFFFFFFF0);
    g.wr(reg::kSystimeHigh, 0x7);
    EXPECT_EQ(g.rd(reg::kSystimeLow), 0xFFFFFFF0u);
    g.advanceUs(1); // the low word wraps meanwhile
    EXPECT_EQ(g.rd(reg::kSystimeHigh), 0x7u) << "the high word of the time the low word showed";
    const std::uint64_t now = Time(g);
    EXPECT_GT(now, 0x800000000ull);
    EXPECT_LT(now, 0x800000000ull + 0x200);
}

TEST(GbeTsync, RateCorrectionAndTimeSteps) {
    // g126: nanoseconds, corrected by the increment register's signed 2^-35 units.
    GbeMachine g("gbe-g124", "chip = \"g126\"");
    struct Case {
        std::uint32_t increment;
        std::uint64_t gained; // in 1 ms
    };
    for (const Case& c : {Case{0, 1000000}, Case{1u << 30, 1031250}, Case{0x80000000u | 1u << 30, 968750}}) {
        g.wr(reg::kTimeIncrement, c.increment);
        const std::uint64_t before = Time(g);
        g.advanceUs(1000);
        EXPECT_EQ(Time(g) - before, c.gained) << std::hex << c.increment;
    }
    g.wr(reg::kTimeIncrement, 0);
    // A step: the magnitude from both words, the sign from the high word's bit 31, when the high word is
    // written.
    std::uint64_t t = Time(g);
    g.wr(reg::kTimeAdjustLow, 500);
    EXPECT_EQ(Time(g), t);
    g.wr(reg::kTimeAdjustHigh, 0x80000001);
    EXPECT_EQ(Time(g), t - 0x1000001F4ull);

    // g129: the low word alone is the step, bits 29:0 and the sign in bit 31. With `tsync_seconds_format`
    // its registers hold seconds (high word) and nanoseconds within the second (low word).
    GbeMachine s("gbe-g129", "tsync_seconds_format = true");
    const auto ns = [](std::uint64_t r) { return (r >> 32) * 1000000000ull + (r & 0xFFFFFFFFu); };
    s.wr(reg::kSystimeLow, 0);
    s.wr(reg::kSystimeHigh, 1);
    t = ns(Time(s));
    s.wr(reg::kTimeAdjustLow, 0x80000000u | 999999900u);
    EXPECT_EQ(ns(Time(s)), t - 999999900u);
    s.wr(reg::kTimeAdjustLow, 0x40000005u); // bit 30 is not part of the step
    EXPECT_EQ(ns(Time(s)), t - 999999900u + 5);
    s.wr(reg::kSystimeLow, 999999000u);
    s.wr(reg::kSystimeHigh, 7);
    s.advanceUs(2);
    const std::uint64_t carried = Time(s);
    EXPECT_EQ(carried >> 32, 8u) << "the nanoseconds carry into the seconds at 10^9";
    EXPECT_LT(carried & 0xFFFFFFFFu, 2000u);
}

TEST(GbeTsync, TargetTimeTogglesTheClockOutputOnce) {
    GbeMachine g("gbe-g124", "chip = \"g126\"");
    const std::uint32_t pin = reg::kCtrlClockPin;
    g.wr(reg::kClockOutput, reg::kClockOutputOn);
    const std::uint32_t level = g.rd(0) & pin;
    const std::uint64_t target = Time(g) + 5000;
    g.wr(reg::kTargetLow, std::uint32_t(target));
    g.wr(reg::kTargetHigh, std::uint32_t(target >> 32));
    g.wr(reg::kTargetControl, reg::kTargetArmed);
    g.advanceUs(4);
    EXPECT_EQ(g.rd(reg::kTargetControl), reg::kTargetArmed) << "not there yet";
    EXPECT_EQ(g.rd(0) & pin, level);
    g.advanceUs(1);
    EXPECT_EQ(g.rd(reg::kTargetControl), 0u) << "reached: no longer armed";
    EXPECT_EQ(g.rd(0) & pin, level ^ pin) << "the pin toggled";
    g.advanceUs(100);
    EXPECT_EQ(g.rd(0) & pin, level ^ pin) << "once";

    // Held off while the time is written: a target the new time passes fires when the hold ends.
    g.wr(reg::kTargetControl, reg::kTargetArmed | reg::kTargetHold);
    g.wr(reg::kSystimeLow, std::uint32_t(target + 1000000));
    g.wr(reg::kSystimeHigh, std::uint32_t((target + 1000000) >> 32));
    EXPECT_EQ(g.rd(0) & pin, level ^ pin);
    g.wr(reg::kTargetControl, reg::kTargetArmed);
    EXPECT_EQ(g.rd(reg::kTargetControl), 0u);
    EXPECT_EQ(g.rd(0) & pin, level);
}

TEST(GbeTsync, StampsLatchedAndReleasedInOrder) {
    struct Case {
        const char* model;
        const char* keys;
        std::uint32_t kind, w2, w3; // the descriptor's request
    };
    const Case cases[] = {
        {"gbe-hub", "", kExtendedData, 0, 1u << 4},
        {"gbe-g124", "chip = \"g126\"", kAdvancedData, 1u << 19, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        GbeMachine g(c.model, c.keys);
        g.wr(reg::kTimeIncrement, c.kind == kExtendedData ? 0x01000010u : 0u);
        if (c.kind == kExtendedData)
            g.wr(reg::kPtpFrameType, 0x010088F7);
        else
            g.wr(reg::kEtqf, 0xC40088F7);
        g.wr(reg::kTsyncTxCtl, reg::kStampEnable);
        g.wr(reg::kTsyncRxCtl, reg::kStampEnable);
        Loop loop(g);
        g.advanceUs(10);

        loop.send(Frame(false), c.kind); // no request, no PTP frame: neither stamp
        EXPECT_EQ(g.rd(reg::kTsyncTxCtl), reg::kStampEnable);
        EXPECT_EQ(g.rd(reg::kTsyncRxCtl), reg::kStampEnable);
        EXPECT_EQ(loop.rxStatus(0) & reg::kRxTimeStamped, 0u);

        const std::uint64_t first = Time(g);
        loop.send(Frame(true, 0x1234), c.kind, c.w2, c.w3);
        EXPECT_EQ(g.rd(reg::kTsyncTxCtl) & reg::kStampLatched, 1u);
        EXPECT_EQ(g.rd(reg::kTsyncRxCtl) & reg::kStampLatched, 1u);
        EXPECT_NE(loop.rxStatus(1) & reg::kRxTimeStamped, 0u) << "the write-back tells the stamped frame";

        g.advanceUs(10);
        loop.send(Frame(true, 0x5678), c.kind, c.w2, c.w3); // both stamps still held: not stamped
        EXPECT_EQ(loop.rxStatus(2) & reg::kRxTimeStamped, 0u);
        EXPECT_EQ(g.rd(reg::kRxAttributes) >> 16, 0x1234u);
        for (std::uint32_t low : {reg::kTxStampLow, reg::kRxStampLow}) {
            const std::uint64_t stamp = g.rd(low) | std::uint64_t(g.rd(low + 4)) << 32; // high word releases
            EXPECT_GE(stamp, first);
            EXPECT_LT(stamp, first + 5000) << "the first frame's time";
        }
        EXPECT_EQ(g.rd(reg::kTsyncTxCtl), reg::kStampEnable) << "released";
        EXPECT_EQ(g.rd(reg::kTsyncRxCtl), reg::kStampEnable);

        const std::uint64_t third = Time(g);
        loop.send(Frame(true, 0x9ABC), c.kind, c.w2, c.w3);
        EXPECT_EQ(g.rd(reg::kRxAttributes) >> 16, 0x9ABCu) << "the next frame after the release";
        const std::uint64_t tx = g.rd(reg::kTxStampLow) | std::uint64_t(g.rd(reg::kTxStampHigh)) << 32;
        EXPECT_GE(tx, third);
        EXPECT_EQ(g.rd(reg::kTsyncTxCtl), reg::kStampEnable);
    }
}

// Only event messages are stamped: a Follow_Up (8) or Delay_Resp (9) leaves the latch free for the
// Delay_Req (1) behind it.
TEST(GbeTsync, OnlyEventMessagesAreStamped) {
    GbeMachine g("gbe-g124", "chip = \"g126\"");
    g.wr(reg::kEtqf, 0xC40088F7);
    g.wr(reg::kTsyncRxCtl, reg::kStampEnable);
    Loop loop(g);
    for (std::uint8_t type : {std::uint8_t(8), std::uint8_t(9)}) {
        std::vector<std::uint8_t> f = Frame(true, 0x0707);
        f[14] = type;
        loop.send(f, kAdvancedData);
        EXPECT_EQ(g.rd(reg::kTsyncRxCtl) & reg::kStampLatched, 0u) << int(type);
    }
    std::vector<std::uint8_t> request = Frame(true, 0x0102);
    request[14] = 1;
    loop.send(request, kAdvancedData);
    EXPECT_EQ(g.rd(reg::kTsyncRxCtl) & reg::kStampLatched, 1u);
    EXPECT_EQ(g.rd(reg::kRxAttributes) >> 16, 0x0102u);
}

// The faulty forms: a stamp request that latches nothing, and a receive stamp with the wrong sequence id.
TEST(GbeTsync, FaultKnobsLoseTheTransmitStampAndShiftTheSequenceId) {
    struct Case {
        const char* keys;
        bool txStamp;          // a transmit stamp latches
        std::uint16_t latched; // RX_ATTRIBUTES bits 31:16 for a frame with id 0x1234
    };
    const Case cases[] = {
        {"chip = \"g126\"", true, 0x1234},
        {"chip = \"g126\"\ntsync_tx_stamp_lost = true", false, 0x1234},
        {"chip = \"g126\"\ntsync_rx_sequence_fault = true", true, 0x1235},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        GbeMachine g("gbe-g124", c.keys);
        g.wr(reg::kEtqf, 0xC40088F7);
        g.wr(reg::kTsyncTxCtl, reg::kStampEnable);
        g.wr(reg::kTsyncRxCtl, reg::kStampEnable);
        Loop loop(g);
        loop.send(Frame(true, 0x1234), kAdvancedData, 1u << 19);
        EXPECT_EQ((g.rd(reg::kTsyncTxCtl) & reg::kStampLatched) != 0, c.txStamp);
        EXPECT_EQ(g.rd(reg::kTsyncRxCtl) & reg::kStampLatched, 1u) << "the receive stamp latches either way";
        EXPECT_EQ(g.rd(reg::kRxAttributes) >> 16, c.latched);
    }
}

} // namespace tsynctest
