// The g124 class's junction-temperature sensor: its signed-magnitude reading, the override, and the
// three alarm thresholds with their hysteresis; and the g129's DMA coalescing counter.
#include <gtest/gtest.h>

#include <string>

#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_g129_model.h"
#include "gbe/gbe_thermal.h"
#include "gbe_fixture.h"

namespace gbe_thermal {

using gbetest::GbeMachine;
namespace reg = hwasim::gbe::reg;

constexpr std::uint32_t kOverrideOn = 1u << 31;
// Indexed by threshold, the first threshold at 0; the bit positions follow no regular step, so
// they are looked up.
constexpr std::uint32_t kAlarmBits[3] = {1u << 30, 1u << 1, 1u << 0};
constexpr std::uint32_t kReachedBits[3] = {1u << 29, 1u << 21, 1u << 13};

struct Sensor {
    GbeMachine g;
    // The extra keys follow the chip line, so they need no leading newline, but several must be
    // separated by one.
    explicit Sensor(const std::string& keys = "") : g("gbe-g124", "chip = \"g127\"\n" + keys) {}
    hwasim::gbe::GbeG124Model& model() { return dynamic_cast<hwasim::gbe::GbeG124Model&>(*g.m->model(gbetest::kBdf)); }
    void force(int degrees) {
        // Bit 8 is the sign and bits 7:0 the magnitude: -20 becomes 0x114. Keep degrees within
        // -255 to 255, since a larger magnitude would run into the sign bit.
        const std::uint32_t magnitude = std::uint32_t(degrees < 0 ? -degrees : degrees);
        g.wr(reg::kThermalOverride, kOverrideOn | (degrees < 0 ? 0x100u : 0u) | magnitude);
    }
    // The alarm bits of the status, one bit per threshold (bit 0 the first).
    unsigned alarms() {
        // The status is read once, so all three alarm bits come from the same moment.
        const std::uint32_t status = g.rd(reg::kThermalStatus);
        unsigned a = 0;
        for (unsigned i = 0; i < 3; ++i)
            a |= (status & kAlarmBits[i]) ? 1u << i : 0u;
        return a;
    }
};

TEST(GbeThermal, ReadingIsNineBitSignedMagnitudeFromTheSensorOrTheOverride) {
    Sensor s("temperature = -7");
    EXPECT_EQ(s.g.rd(reg::kThermalTemp), 0x107u);
    s.force(93);
    EXPECT_EQ(s.g.rd(reg::kThermalTemp), 93u);
    s.force(-20);
    EXPECT_EQ(s.g.rd(reg::kThermalTemp), 0x114u);
    s.g.wr(reg::kThermalOverride, 93); // bit 31 clear: the sensor again
    EXPECT_EQ(s.g.rd(reg::kThermalTemp), 0x107u);
    // The power-on limits the shared code reads in bits 7:0.
    EXPECT_EQ(s.g.rd(reg::kThermalThreshold1), 110u);
    EXPECT_EQ(s.g.rd(reg::kThermalThreshold3), 100u);
}

TEST(GbeThermal, AlarmsSetAboveTheThresholdAndClearElevenBelow) {
    Sensor s;
    // The limit is in bits 7:0 (0x6E = 110) and the hysteresis in bits 23:16 (0x0A = 10). The top
    // byte selects the action, with different bits for each threshold.
    s.g.wr(reg::kThermalThreshold1, 0x030A006E); // 110, hysteresis 10
    s.g.wr(reg::kThermalThreshold2, 0x100A0073); // 115
    s.g.wr(reg::kThermalThreshold3, 0x800A0078); // 120
    // The order matters, because an alarm depends on the path: 110 gives no alarm on the way up
    // and all three on the way down. Each sets at its limit + 1 and clears at limit - 10 - 1, so
    // the first sets at 111 and clears at 99. The last step leaves the first alarm on for the
    // checks after the loop.
    const struct {
        int degrees;
        unsigned alarms;
    } walk[] = {
        {45, 0}, {110, 0}, {111, 1}, {115, 1}, {116, 3}, {120, 3}, {121, 7}, {125, 7},
        {110, 7}, {109, 3}, {105, 3}, {104, 1}, {100, 1}, {99, 0}, {-50, 0}, {111, 1},
    };
    for (const auto& step : walk) {
        SCOPED_TRACE(step.degrees);
        s.force(step.degrees);
        EXPECT_EQ(s.alarms(), step.alarms);
    }
    // Threshold 1 has its enable bit (24): its reached bit 29 follows the same alarm.
    EXPECT_EQ(s.g.rd(reg::kThermalStatus) & (kReachedBits[0] | kReachedBits[1] | kReachedBits[2]), kReachedBits[0]);
    EXPECT_TRUE(s.model().thermal().alarm(0));
}

TEST(GbeThermal, ThresholdsWithoutActionRaiseNothingAndSoftwareBitsStay) {
    // 200 degrees lies above the power-on limits of 110 and 100, so a missing alarm cannot be put
    // down to a low temperature.
    Sensor s("temperature = 200");
    EXPECT_EQ(s.g.rd(reg::kThermalStatus), 0u) << "power-on limits carry no action";
    s.g.wr(reg::kThermalStatus, 0x00200000);
    EXPECT_EQ(s.g.rd(reg::kThermalStatus), 0x00200000u);
    s.g.wr(reg::kThermalThreshold2, 1u << 24); // enabled only: the reached bit, no alarm bit
    EXPECT_EQ(s.g.rd(reg::kThermalStatus), 0x00200000u | kReachedBits[1]);
    s.g.wr(reg::kThermalThreshold2, 0);
    EXPECT_EQ(s.g.rd(reg::kThermalStatus), 0x00200000u);
}

TEST(GbeThermal, FaultKnobsMoveTheDegreeAndResetClearsTheAlarms) {
    // The offsets replace the usual one degree on either side. The alarm sets at 110 + 0 = 110
    // instead of 111 and clears at 110 - 10 - 3 = 97 instead of 99, so 98 still holds it.
    Sensor s("thermal_set_offset = 0\nthermal_clear_offset = 3");
    s.g.wr(reg::kThermalThreshold1, 0x030A006E);
    s.force(110);
    EXPECT_EQ(s.alarms(), 1u) << "one degree early";
    s.force(98);
    EXPECT_EQ(s.alarms(), 1u);
    s.force(97);
    EXPECT_EQ(s.alarms(), 0u) << "two degrees late";
    // Raises the alarm again, so that the reset has one to clear.
    s.force(115);
    EXPECT_EQ(s.alarms(), 1u);
    s.g.wr(reg::kCtrl, 1u << 26); // device reset: the thresholds and the override back to power-on
    EXPECT_FALSE(s.model().thermal().alarm(0));
    EXPECT_EQ(s.g.rd(reg::kThermalOverride), 0u);
    EXPECT_EQ(s.alarms(), 0u);
}

TEST(GbeDmac, CounterCountsOnlyWhileCoalescingIsOn) {
    GbeMachine g("gbe-g129", "chip = \"g131\"");
    auto& model = dynamic_cast<hwasim::gbe::GbeG129Model&>(*g.m->model(gbetest::kBdf));
    // This frame comes before coalescing is on and must not turn up later: the count below is 2,
    // not 3.
    model.dmac().frameMoved();
    EXPECT_EQ(g.rd(reg::kDmacCounter), 0u) << "coalescing off";
    g.wr(reg::kDmacCtrl, reg::kDmacEnable | 0x10);
    EXPECT_EQ(g.rd(reg::kDmacCtrl), reg::kDmacEnable | 0x10);
    model.dmac().frameMoved();
    model.dmac().frameMoved();
    EXPECT_EQ(g.rd(reg::kDmacCounter), 2u);
    EXPECT_EQ(g.rd(reg::kDmacCounter), 0u) << "cleared by the read";
    // Coalescing is still on here, so the zero read after the next frame comes from the knob
    // alone.
    model.dmac().knobs().counterStuck = true;
    model.dmac().frameMoved();
    EXPECT_EQ(g.rd(reg::kDmacCounter), 0u);
}

} // namespace gbe_thermal
