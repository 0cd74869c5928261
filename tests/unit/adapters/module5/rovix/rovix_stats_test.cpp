// The PE statistics over the model's counters: where each function's counters lie, the totals across a
// counter's wrap, and the whole set read in counter order.
#include <string>

#include "module5/shared/rovix/rovix_device.h"
#include "module5/shared/rovix/rovix_stats.h"
#include "quillo/quillo_pe_stats.h"
#include "rovix_fixture.h"

namespace rovixtest {
namespace {

namespace stats = pe::stats;

class RovixStats : public RovixTest {
  protected:
    pe::StatsPart& Counters() { return Engine().stats(); }
};

TEST_F(RovixStats, EachFunctionReadsItsOwnRegisters) {
    StartDevice();
    ASSERT_EQ(initResult_, ROVIX_SUCCESS);
    // The device's own record (a PF of HMC function 3) is placed by the initialisation.
    EXPECT_EQ(dev_->pestat.offsets[0], 0x1060Cu);
    EXPECT_EQ(dev_->pestat.offsets[9], 0x10218u);
    EXPECT_EQ(dev_->pestat.hw, &rhw_);

    struct Case {
        u8 fn;
        u8 isPf;
        u32 counter;
        u32 offset;
    } const cases[] = {
        {3, 1, 0, 0x1060C},  {3, 1, 8, 0x1330C},  {3, 1, 9, 0x10218},  {3, 1, 34, 0x14A18},
        {0, 1, 24, 0x12A00}, {20, 0, 0, 0x18650}, {20, 0, 9, 0x182A0}, {20, 0, 24, 0x1AAA0},
    };
    for (const Case& c : cases) {
        rovix_vsi_pestat pestat{};
        ASSERT_EQ(rovix_device_init_pestat(&pestat), ROVIX_SUCCESS);
        pestat.ops.pestat_init(&pestat, c.fn, &rhw_, c.isPf);
        EXPECT_EQ(pestat.offsets[c.counter], c.offset) << int(c.fn) << "/" << c.counter;
        // Each counter of the function reads the model's counter behind it.
        const stats::Block block = c.isPf ? stats::Block::Pf : stats::Block::Vf;
        Counters().count(block, c.fn, c.counter, 0x1234 + c.counter);
        u64 total = 0;
        if (c.counter < ROVIX_PESTAT_32BIT_COUNTERS) {
            pestat.ops.pestat_read_32(&pestat, c.counter, &total);
        } else {
            pestat.ops.pestat_read_64(&pestat, c.counter - ROVIX_PESTAT_32BIT_COUNTERS, &total);
        }
        EXPECT_EQ(total, 0x1234u + c.counter) << int(c.fn) << "/" << c.counter;
    }
    for (u32 i = 0; i < ROVIX_PESTAT_COUNTERS; ++i) {
        EXPECT_NE(dev_->pestat.offsets[i], 0u) << i;
    }
}

// A counter below its last reading has wrapped: what it counted up to the wrap joins the total too.
TEST_F(RovixStats, TotalsKeepCountingAcrossAWrap) {
    StartDevice(kPeBoard + "pe_stats_wrap_counter = 1\n");
    ASSERT_EQ(initResult_, ROVIX_SUCCESS);
    rovix_vsi_pestat& pestat = dev_->pestat;
    ASSERT_EQ(Counters().value(stats::Block::Pf, 3, 1), 0xFFFFFF00u);
    EXPECT_EQ(pestat.last[1], 0xFFFFFF00u) << "the initialisation takes the first reading";
    EXPECT_EQ(pestat.totals[1], 0u);

    Counters().count(stats::Block::Pf, 3, 1, 0x110);
    ASSERT_EQ(Counters().value(stats::Block::Pf, 3, 1), 0x10u);
    u64 total = 0;
    pestat.ops.pestat_read_32(&pestat, 1, &total);
    EXPECT_EQ(total, 0x110u) << "0x100 up to the wrap and 0x10 after it";
    pestat.ops.pestat_read_32(&pestat, 1, &total);
    EXPECT_EQ(total, 0x110u) << "an unchanged counter adds nothing";

    // A 64-bit counter wraps at 2^64.
    pestat.last[9] = ~0ull - 0x1F;
    Counters().count(stats::Block::Pf, 3, 9, 0x5);
    pestat.ops.pestat_read_64(&pestat, 0, &total);
    EXPECT_EQ(total, 0x25u);

    // Out of range: nothing read, the caller's value left alone.
    total = 77;
    pestat.ops.pestat_read_32(&pestat, ROVIX_PESTAT_32BIT_COUNTERS, &total);
    pestat.ops.pestat_read_64(&pestat, ROVIX_PESTAT_64BIT_COUNTERS, &total);
    EXPECT_EQ(total, 77u);
}

TEST_F(RovixStats, GetAndUpdateReadEveryCounterInOrder) {
    StartDevice();
    ASSERT_EQ(initResult_, ROVIX_SUCCESS);
    rovix_vsi_pestat& pestat = dev_->pestat;
    for (u32 i = 0; i < ROVIX_PESTAT_COUNTERS; ++i) {
        Counters().count(stats::Block::Pf, 3, i, 100 + i);
        Counters().count(stats::Block::Pf, 4, i, 1); // a neighbour's counters stay apart
    }
    pestat.ops.pestat_update_stats(&pestat);
    for (u32 i = 0; i < ROVIX_PESTAT_COUNTERS; ++i) {
        Counters().count(stats::Block::Pf, 3, i, 1000);
    }
    u64 totals[ROVIX_PESTAT_COUNTERS] = {};
    pestat.ops.pestat_get_stats(&pestat, totals);
    for (u32 i = 0; i < ROVIX_PESTAT_COUNTERS; ++i) {
        EXPECT_EQ(totals[i], 1100u + i) << i;
    }
}

} // namespace
} // namespace rovixtest
