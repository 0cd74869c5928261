// The 10-gigabit model's IEEE 1588 clock driven through BAR 0: counting on the virtual clock by the
// increment and its period, the hold bit, the upper half taken with the lower, the steps of each
// generation, the stamp latches and what a device reset leaves.
#include <gtest/gtest.h>

#include <string>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace xgbe_timesync_test {

using kestrup_test::Board;
using kestrup_test::BoardMachine;

struct ClockRig {
    explicit ClockRig(const std::string& chip)
        : board(Board{
              "xgbe", "", {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"")}}) {
    }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(board.machine().physRead(board.barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        board.machine().physWrite(board.barBase(0, 0) + offset, 4, value);
    }
    // Moves the virtual clock by whole nanoseconds, so the counts below can be compared exactly.
    void waitNs(std::uint64_t ns) { board.machine().clock().advance(ns); }
    // The low word must be read first, because that read also fixes the upper half. It has its own
    // statement since C++ leaves the order of two reads within one `|` open.
    std::uint64_t time() {
        const std::uint32_t low = rd(0x8C0C);
        return std::uint64_t(rd(0x8C10)) << 32 | low;
    }
    hwasim::xgbe::XgbeModel& model() {
        return dynamic_cast<hwasim::xgbe::XgbeModel&>(
            *board.machine().model(*hwasim::Bdf::parse("0000:03:00.0")));
    }
    BoardMachine board;
};

constexpr std::uint32_t kTxControl = 0x8C00;
constexpr std::uint32_t kTxStampHigh = 0x8C08;
constexpr std::uint32_t kTimeLow = 0x8C0C;
constexpr std::uint32_t kTimeHigh = 0x8C10;
constexpr std::uint32_t kIncrement = 0x8C14;
constexpr std::uint32_t kAdjustLow = 0x8C18;
constexpr std::uint32_t kAdjustHigh = 0x8C1C;
constexpr std::uint32_t kAux = 0x8C20;
constexpr std::uint32_t kHold = 0x80000000;

TEST(XgbeTimesync, TheTimeCountsByTheIncrementOnTheVirtualClock) {
    ClockRig rig("t105");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    rig.waitNs(5000);
    EXPECT_EQ(rig.time(), 0u) << "no increment, no count";
    rig.wr(kIncrement, 0x01000010); // 16 every 16 ns tick
    // 1615 ns is 100 whole ticks of 16 ns and 15 ns over: 100 * 16 = 1600.
    rig.waitNs(1600 + 15);
    EXPECT_EQ(rig.time(), 1600u) << "whole ticks only";
    rig.wr(kIncrement, 0x02000010); // 16 every second tick, from here on
    // An increment every second tick is one every 32 ns, so ten fall due here: 10 * 16 = 160.
    rig.waitNs(321);
    EXPECT_EQ(rig.time(), 1600u + 160u) << "the part tick before the change is not lost";
    rig.wr(kAux, kHold);
    rig.waitNs(1000);
    EXPECT_EQ(rig.time(), 1760u) << "held";
    rig.wr(kAux, 0);
    // Time spent on hold is not made up. 64 ns bring two more increments of 16: 1760 + 32 = 1792.
    rig.waitNs(64);
    EXPECT_EQ(rig.time(), 1792u);

    // The upper half is the one taken with the lower half.
    rig.wr(kIncrement, 0x01000010);
    rig.wr(kTimeLow, 0xFFFFFFF0);
    rig.wr(kTimeHigh, 0);
    EXPECT_EQ(rig.rd(kTimeLow), 0xFFFFFFF0u);
    // Two ticks add 0x20, and 0xFFFFFFF0 + 0x20 = 0x100000010, which carries into the upper half.
    // The high word still gives the older value until the low word is read again.
    rig.waitNs(32);
    EXPECT_EQ(rig.rd(kTimeHigh), 0u) << "taken before the carry";
    EXPECT_EQ(rig.rd(kTimeLow), 0x10u);
    EXPECT_EQ(rig.rd(kTimeHigh), 1u);
}

TEST(XgbeTimesync, StepsByGeneration) {
    ClockRig early("t104");
    // No increment is set in this test, so the clock stands still and each change comes from a
    // step alone.
    early.wr(kTimeLow, 100);
    early.wr(kAdjustLow, 5);
    EXPECT_EQ(early.time(), 100u) << "the low word alone does not step";
    // On the t104 the high word applies the step and its bit 31 means subtract: 100 - 5 = 95.
    early.wr(kAdjustHigh, 0x80000000);
    EXPECT_EQ(early.time(), 95u);
    early.wr(kAdjustLow, 0);
    // With a low word of 0, a 1 in the high word steps forward by 2^32.
    early.wr(kAdjustHigh, 1);
    EXPECT_EQ(early.time(), 0x100000000ull + 95u);

    ClockRig later("t106_a");
    later.wr(kTimeLow, 100);
    // On the t106_a bit 31 of the low word is the sign, and the write to the high word further
    // down changes nothing.
    later.wr(kAdjustLow, 0x80000005);
    EXPECT_EQ(later.time(), 95u) << "one word, applied at once";
    later.wr(kAdjustLow, 0x40000003);
    EXPECT_EQ(later.time(), 98u) << "bit 30 is not part of the step";
    later.wr(kAdjustHigh, 0x80000001);
    EXPECT_EQ(later.time(), 98u);
}

TEST(XgbeTimesync, StampLatchesAndDeviceReset) {
    ClockRig rig("t102");
    // With no increment set the time stays 7, so the stamp taken later is known exactly.
    rig.wr(kTimeLow, 7);
    EXPECT_FALSE(rig.model().latchTxTimestamp()) << "stamping off";
    rig.wr(kTxControl, 0x11);
    EXPECT_EQ(rig.rd(kTxControl), 0x10u) << "the latched bit is the hardware's";
    ASSERT_TRUE(rig.model().latchTxTimestamp());
    EXPECT_EQ(rig.rd(kTxControl), 0x11u);
    // An unread stamp blocks the next one, so its two halves cannot come from different frames.
    // Software has to read low, then high, to make room.
    EXPECT_FALSE(rig.model().latchTxTimestamp()) << "held";
    EXPECT_EQ(rig.rd(0x8C04), 7u);
    EXPECT_EQ(rig.rd(kTxControl), 0x11u) << "the low word keeps the latch";
    EXPECT_EQ(rig.rd(kTxStampHigh), 0u);
    EXPECT_EQ(rig.rd(kTxControl), 0x10u) << "the high word releases it";

    rig.wr(kIncrement, 0x01000010);
    rig.waitNs(1600);
    // The clock is running at this point, so the checks show that the reset clears both the
    // increment and the time; 1600 ns later it is still 0.
    rig.wr(0x0, 0x04000000); // device reset
    EXPECT_EQ(rig.rd(kIncrement), 0u);
    rig.waitNs(1600);
    EXPECT_EQ(rig.time(), 0u);
}

} // namespace xgbe_timesync_test
