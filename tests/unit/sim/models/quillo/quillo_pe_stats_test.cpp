// The "quillo" protocol engine's traffic counters through the register BAR: where each function's
// counter lies in the PF and VF blocks, the 64-bit halves, the wrap at each width and the wrap knob.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quillo/quillo_pe.h"
#include "quillo/quillo_pe_stats.h"
#include "quillo_rig.h"

namespace quillo_test {
namespace {

namespace pe = hwasim::quillo::pe;
namespace stats = pe::stats;

struct StatsRig : QuilloRig {
    explicit StatsRig(const std::string& keys = "") : QuilloRig(keys) {}
    pe::StatsPart& counters() { return model().pe().stats(); }
};

TEST(QuilloPeStats, RegistersReadEachFunctionsCounters) {
    StatsRig rig;
    struct Case {
        stats::Block block;
        unsigned fn, counter;
        std::uint64_t value;
        std::uint32_t low; // offset of the (low half of the) register
    } const cases[] = {
        {stats::Block::Pf, 3, 0, 0x11111111, 0x1060C},
        {stats::Block::Pf, 47, 8, 0x22222222, 0x13300 + 4 * 47},
        {stats::Block::Pf, 3, 9, 0x0123456789ABCDEFull, 0x10218},
        {stats::Block::Pf, 0, 24, 0xAAAA0000BBBBull, 0x12A00},
        {stats::Block::Vf, 16, 0, 0x33333333, 0x18640},
        {stats::Block::Vf, 46, 34, 0xFEDCBA9876543210ull, 0x1CA00 + 8 * 46},
    };
    for (const Case& c : cases) {
        rig.counters().count(c.block, c.fn, c.counter, c.value);
        EXPECT_EQ(rig.rd(c.low), std::uint32_t(c.value)) << std::hex << c.low;
        if (c.counter >= stats::kNarrowCounters) {
            EXPECT_EQ(rig.rd(c.low + 4), std::uint32_t(c.value >> 32)) << std::hex << c.low;
        } else {
            EXPECT_EQ(rig.rd(c.low + 4), 0u) << "the next function's counter";
        }
        rig.wr(c.low, 0);
        EXPECT_EQ(rig.counters().value(c.block, c.fn, c.counter), c.value) << "read only";
    }
    // The other block's counter of the same function is its own.
    EXPECT_EQ(rig.rd(0x18600 + 4 * 3), 0u);
    // Out of range: nothing counted.
    rig.counters().count(stats::Block::Pf, stats::kFunctions, 0, 1);
    rig.counters().count(stats::Block::Pf, 0, stats::kCounters, 1);
    EXPECT_EQ(rig.counters().value(stats::Block::Pf, stats::kFunctions, 0), 0u);
}

TEST(QuilloPeStats, CountersWrapAtTheirWidth) {
    StatsRig rig("pe_stats_wrap_counter = 2\npe_stats_wrap_margin = 0x10");
    EXPECT_EQ(rig.rd(0x12E00 + 4 * 5), 0xFFFFFFF0u) << "every function starts near the wrap";
    EXPECT_EQ(rig.rd(0x1AE00 + 4 * 20), 0xFFFFFFF0u);
    EXPECT_EQ(rig.rd(0x10600), 0u) << "the others start at 0";
    rig.counters().count(stats::Block::Pf, 5, 2, 0x18);
    EXPECT_EQ(rig.rd(0x12E00 + 4 * 5), 0x8u);

    StatsRig wide("pe_stats_wrap_counter = 9\npe_stats_wrap_margin = 0x2");
    EXPECT_EQ(wide.rd(0x10200), 0xFFFFFFFEu);
    EXPECT_EQ(wide.rd(0x10204), 0xFFFFFFFFu);
    wide.counters().count(stats::Block::Pf, 0, 9, 3);
    EXPECT_EQ(wide.rd(0x10200), 1u);
    EXPECT_EQ(wide.rd(0x10204), 0u);
}

} // namespace
} // namespace quillo_test
