// The 10-gigabit model's hashing tables, interrupt throttles, wake-up status, the receive split control
// of queues 0-15 in their queue blocks, and the pool a received frame is steered to, through BAR 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;
using kestrup_test::Board;
using kestrup_test::BoardMachine;

// One board holding a single xgbe function. Tests reach registers through BAR 0 with rd and wr, as
// a driver would, and ask the model directly for what it derives from them. The default key picks
// the t102 chip.
struct RssRig {
    explicit RssRig(const std::string& keys = "chip = \"t102\"")
        : board(Board{"xgbe", "", {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", keys)}}),
          bdf(*Bdf::parse("0000:03:00.0")) {}
    // The cast is to a reference, so a model of another type throws std::bad_cast instead of
    // giving a null pointer.
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*board.machine().model(bdf)); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(board.machine().physRead(board.barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        board.machine().physWrite(board.barBase(0, 0) + offset, 4, value);
    }
    BoardMachine board;
    Bdf bdf;
};

TEST(XgbeRss, KeyTableAndThrottlesKeepTheirFields) {
    RssRig rig;
    // The key is stored least significant byte first: byte 0 is 0x6D and byte 3 is 0xDA.
    rig.wr(0x5C80, 0xDA565A6D);
    EXPECT_EQ(rig.model().rssKeyByte(0), 0x6D);
    EXPECT_EQ(rig.model().rssKeyByte(3), 0xDA);
    // Four entries share a word, lowest entry in the lowest byte, so entry 127 (4 * 31 + 3) is the
    // top byte, 0x0F.
    rig.wr(0x5C00 + 4 * 31, 0x0F0E0D0C);
    // This bank is also indexed by entry / 4 counted from entry 0: word 127 holds entries 508 to
    // 511.
    rig.wr(0xEE00 + 4 * 127, 0x00000305);
    EXPECT_EQ(rig.model().rssQueue(127), 0xFu);
    EXPECT_EQ(rig.model().rssQueue(508), 5u);
    EXPECT_EQ(rig.model().rssQueue(509), 3u);

    // The interval sits in bits 11:3, so all ones read back as 0xFF8, which is an interval of
    // 0x1FF.
    rig.wr(0x820 + 4 * 5, 0xFFFFFFFF);
    EXPECT_EQ(rig.rd(0x820 + 4 * 5), 0xFF8u) << "the interval field only";
    EXPECT_EQ(rig.model().throttleInterval(5), 0x1FFu);
    // Throttle 24 is set through a second bank that is still indexed by the full number; throttle
    // 23 must not be disturbed.
    rig.wr(0x122A0 + 4 * 24, 100u << 3);
    EXPECT_EQ(rig.model().throttleInterval(24), 100u);
    EXPECT_EQ(rig.model().throttleInterval(23), 0u);
}

TEST(XgbeRss, WakeUpStatusClearsByWrittenOnes) {
    RssRig rig;
    // The status is planted with poke because a register write would clear bits: 0x15 with 0x05
    // written leaves 0x10.
    rig.model().registers().poke(0x5810, 0x15);
    rig.wr(0x5810, 0x05);
    EXPECT_EQ(rig.rd(0x5810), 0x10u);
    rig.wr(0x507C, 0xABCD12B5);
    EXPECT_EQ(rig.rd(0x507C), 0x12B5u);
}

// A frame on the line latches the status bits of the enabled wake-up filters it matches: magic packet
// (1), exact to the station address (2), multicast (3), broadcast (4).
TEST(XgbeRss, WakeUpFiltersLatchWhatTheFrameMatches) {
    constexpr std::array<std::uint8_t, 6> kStation = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00}; // entry 0
    constexpr std::array<std::uint8_t, 6> kOther = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x07};
    constexpr std::array<std::uint8_t, 6> kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Builds a frame to `to`; with `magic` set, it also carries six 0xFF bytes and sixteen copies
    // of that address, the magic packet pattern.
    const auto frame = [](const std::array<std::uint8_t, 6>& to, const std::array<std::uint8_t, 6>* magic) {
        std::vector<std::uint8_t> f(to.begin(), to.end());
        f.insert(f.end(), {0x02, 0x00, 0x5E, 0x00, 0x00, 0x01, 0x08, 0x42, 0x11, 0x22});
        if (magic != nullptr) {
            f.insert(f.end(), 6, 0xFF);
            for (int i = 0; i < 16; ++i)
                f.insert(f.end(), magic->begin(), magic->end());
        }
        // Adds four zero bytes and pads to at least 60: a plain frame grows from 16 bytes to 60, a
        // magic one from 118 to 122.
        f.resize(std::max<std::size_t>(f.size() + 4, 60), 0);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Enabled filters, then the status expected. Bit numbers match in both, so magic (bit 1)
        // with broadcast (bit 4) gives 0x12.
        std::uint32_t wufc, wus;
    };
    const Case cases[] = {
        {"magic to broadcast", frame(kBroadcast, &kStation), 0xFF, 0x12},
        {"magic to the station", frame(kStation, &kStation), 0xFF, 0x06},
        {"plain broadcast", frame(kBroadcast, nullptr), 0xFF, 0x10},
        {"magic for another station", frame(kBroadcast, &kOther), 0xFF, 0x10},
        {"to another station", frame(kOther, &kOther), 0xFF, 0x00},
        {"only the magic filter on", frame(kStation, nullptr), 0x02, 0x00},
    };
    for (const Case& c : cases) {
        // A new rig for each case, since latched status bits would carry over into the next one.
        RssRig rig;
        rig.wr(0x5808, c.wufc);
        rig.model().latchWakeUp(c.bytes);
        EXPECT_EQ(rig.rd(0x5810), c.wus) << c.name;
    }
}

TEST(XgbeRss, SplitControlOfTheFirstQueuesShowsInTheirBlocks) {
    RssRig rig;
    // Queue 8's register is reachable at two addresses, in its queue block and in the bank at
    // 0x2100; the test writes through one and reads through the other, in both directions.
    rig.wr(0x1014 + 0x40 * 8, 0x02000002);
    EXPECT_EQ(rig.rd(0x2100 + 4 * 8), 0x02000002u);
    rig.wr(0x2100 + 4 * 3, 0x4);
    EXPECT_EQ(rig.rd(0x1014 + 0x40 * 3), 0x4u);
    rig.wr(0x1014 + 0x40 * 16, 0x7);
    EXPECT_EQ(rig.rd(0x2100 + 4 * 16), 0u) << "queue 16 has no bank entry";
}

TEST(XgbeRss, PoolsSteerFramesToTheirFirstQueue) {
    RssRig rig;
    const std::array<std::uint8_t, 14> frame = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0,
                                                0,    0,    0,    0,    0,    0x88, 0xB5};
    // Address entry 5 holds 02:11:22:33:44:55, least significant byte first, with bit 31 of the
    // high word marking it valid. Bit 6 in the entry's pool word assigns it to pool 6.
    rig.wr(0x5400 + 8 * 5, 0x33221102);
    rig.wr(0x5404 + 8 * 5, 0x80005544);
    rig.wr(0xA600 + 8 * 5, 1u << 6);
    EXPECT_FALSE(rig.model().poolQueue(frame).has_value()) << "pools off";
    rig.wr(0x51B0, 1);
    // The mode sets the queues per pool, and the frame goes to the pool's first: 6 * 4 = 24 here,
    // 6 * 2 = 12 for mode 0xB.
    rig.wr(0x5818, 0xA);
    EXPECT_EQ(rig.model().poolQueue(frame), 24u) << "pool 6 of four queues";
    rig.wr(0x5818, 0xB);
    EXPECT_EQ(rig.model().poolQueue(frame), 12u) << "pool 6 of two queues";
    // Pools are still enabled in 0x51B0, yet a mode without pools yields no pool queue.
    rig.wr(0x5818, 0x1);
    EXPECT_FALSE(rig.model().poolQueue(frame).has_value()) << "hashing alone";
}

} // namespace
