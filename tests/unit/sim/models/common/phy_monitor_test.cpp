// The external PHY's line FIFO: its power-on thresholds, the fill the MAC's frames make and the line
// drains, and the backpressure between the thresholds.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/phy_monitor.h"

namespace {

using hwasim::common::PhyMonitor;

// The FIFO fills with what the MAC sends (up to the saturation) and drains a unit per `fifoUnitNs`; the
// PHY pushes back from a fill above the high threshold until it is down to the low one.
TEST(PhyMonitor, FifoPushesBackBetweenItsThresholds) {
    std::uint64_t nowNs = 0;
    PhyMonitor fifo([&nowNs] { return nowNs; });
    fifo.powerOn({.fifoUnitBytes = 100, .fifoUnitNs = 1000});
    EXPECT_EQ(fifo.read(0xF603), 0x200);
    EXPECT_EQ(fifo.read(0xF604), 0x40);
    EXPECT_EQ(fifo.read(0xF607), 0x300);
    fifo.write(0xF607, 700);
    fifo.write(0xF603, 500);
    fifo.write(0xF604, 10);
    fifo.transmitted(50000); // 500 units: not above 500
    EXPECT_FALSE(fifo.backpressure());
    fifo.transmitted(100);
    EXPECT_TRUE(fifo.backpressure());
    EXPECT_EQ(fifo.fifoFill(), 501u);
    nowNs += 490 * 1000; // 11 units left: still above the low threshold
    EXPECT_TRUE(fifo.backpressure());
    nowNs += 1000;
    EXPECT_FALSE(fifo.backpressure());
    fifo.transmitted(1000000); // far more than the saturation takes
    EXPECT_EQ(fifo.fifoFill(), 700u);
    nowNs += 700 * 1000;
    EXPECT_EQ(fifo.fifoFill(), 0u);
    EXPECT_FALSE(fifo.backpressure());
}

} // namespace
