// The qep PHYs' pulse and capture engine, driven through the PHY's MDIO registers as the hardware
// description has them: the pulse fires only armed and with a pair named, its frame reaches the MAC's
// receiver, the ready bits, a hardware reset, and the trace each cable state gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gbe/gbe_cable.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_pulse.h"
#include "gbe_fixture.h"

namespace gbe_pulse {

using gbetest::GbeMachine;
using hwasim::gbe::CablePairState;
using hwasim::gbe::GbeMacModel;
using hwasim::gbe::GbePulse;

constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kRctlReceive = 0x8006; // enable, store bad packets, broadcast
constexpr std::uint32_t kTotalReceived = 0x40D0;

GbeMacModel& Model(GbeMachine& g) {
    return dynamic_cast<GbeMacModel&>(*g.m->model(gbetest::kBdf));
}

// A qep register by its whole offset (page << 5 | register): the page select takes the offset.
void PhyWrite(GbeMachine& g, std::uint32_t offset, std::uint16_t value) {
    GbeMacModel& model = Model(g);
    const unsigned address = model.phyKnobs().address;
    model.phy().mdioWrite(address, 31, std::uint16_t(offset));
    model.phy().mdioWrite(address, offset & 0x1F, value);
}

std::uint16_t PhyRead(GbeMachine& g, std::uint32_t offset) {
    GbeMacModel& model = Model(g);
    const unsigned address = model.phyKnobs().address;
    model.phy().mdioWrite(address, 31, std::uint16_t(offset));
    return model.phy().mdioRead(address, offset & 0x1F);
}

// The library's pulse sequence for one pair.
void Pulse(GbeMachine& g, unsigned pair, bool arm = true, bool select = true) {
    PhyWrite(g, 0xF5, 1);
    PhyWrite(g, 0x4012, select ? std::uint16_t(0xA000 + 0x400 * pair) : 0);
    PhyWrite(g, 0x4010, arm ? 0x0780 : 0x0700);
    PhyWrite(g, 0xB9, std::uint16_t(10 + 32 * pair));
    PhyWrite(g, 0xB9, std::uint16_t(PhyRead(g, 0xB9) | 1));
    PhyWrite(g, 0x4010, 0x0700);
}

std::int8_t At(const std::vector<std::uint8_t>& frame, unsigned sample) {
    return std::int8_t(frame[GbePulse::kMarkerAt + 19 + sample]);
}

TEST(GbePulse, FiresArmedOnANamedPairAndTheFrameReachesTheReceiver) {
    GbeMachine g("gbe-g109");
    ASSERT_TRUE(g.m);
    GbePulse& pulse = Model(g).pulse();
    g.wr(kRctl, kRctlReceive);
    (void)g.rd(kTotalReceived);

    Pulse(g, 2);
    EXPECT_EQ(pulse.pulses(), 1u);
    EXPECT_EQ(pulse.lastPair(), 2);
    EXPECT_EQ(PhyRead(g, 0xB9), 74u) << "the fire bit clears itself";
    EXPECT_EQ(g.rd(kTotalReceived), 1u);

    Pulse(g, 1, false);
    Pulse(g, 1, true, false);
    EXPECT_EQ(pulse.pulses(), 1u) << "not armed, or no pair named: no pulse";

    // Without the capture enable the pulse goes out, but nothing comes back to the MAC.
    PhyWrite(g, 0xF5, 0);
    PhyWrite(g, 0x4012, 0xAC00);
    PhyWrite(g, 0x4010, 0x0780);
    PhyWrite(g, 0xB9, 107);
    EXPECT_EQ(pulse.pulses(), 2u);
    EXPECT_EQ(pulse.lastPair(), 3);
    EXPECT_EQ(pulse.framesSent(), 1u);
    EXPECT_EQ(g.rd(kTotalReceived), 0u);

    // With the receiver off the frame is dropped by the MAC.
    g.wr(kRctl, 0);
    Pulse(g, 0);
    EXPECT_EQ(pulse.framesSent(), 2u);
    EXPECT_EQ(g.rd(kTotalReceived), 0u);
}

TEST(GbePulse, ReadyBitsAndAHardwareReset) {
    GbeMachine g("gbe-g109");
    ASSERT_TRUE(g.m);
    GbeMacModel& model = Model(g);
    EXPECT_EQ(PhyRead(g, 0x1FB6) & 0x7000, 0x7000);
    model.pulse().knobs().notReady = true;
    EXPECT_EQ(PhyRead(g, 0x1FB6) & 0x7000, 0);
    model.pulse().knobs().notReady = false;

    PhyWrite(g, 0x4012, 0xA800);
    PhyWrite(g, 0x1F91, 1); // plain PHY storage beside the engine's rows
    EXPECT_EQ(PhyRead(g, 0x4012), 0xA800);
    EXPECT_EQ(model.pulse().registerValue(0x4012), 0xA800);
    model.phy().setResetAsserted(true);
    model.phy().setResetAsserted(false);
    EXPECT_EQ(PhyRead(g, 0x4012), 0u);
    EXPECT_EQ(PhyRead(g, 0x1F91), 0u);
}

TEST(GbePulse, OtherChipsHaveNoEngine) {
    GbeMachine g("gbe-g109", "chip = \"g111\"");
    ASSERT_TRUE(g.m);
    PhyWrite(g, 0x1FB6, 0);
    EXPECT_EQ(PhyRead(g, 0x1FB6), 0u) << "plain storage";
    Pulse(g, 0);
    EXPECT_EQ(Model(g).pulse().pulses(), 0u);
}

TEST(GbePulse, TraceShapedByTheCable) {
    GbeMachine g("gbe-g109", "pulse_noise = 0\npulse_dc_level = -20\ncable_pair_b = \"short:30\"");
    ASSERT_TRUE(g.m);
    GbeMacModel& model = Model(g);
    GbePulse& pulse = model.pulse();

    // Pair B, from the machine file: the marker, the DC level and a dip at the fault's sample.
    std::vector<std::uint8_t> frame = pulse.captureFrame(1, 1);
    ASSERT_EQ(frame.size(), GbePulse::kMarkerAt + 19 + GbePulse::kTraceSamples);
    for (unsigned i = 0; i < GbePulse::kMarkerAt; i++) {
        EXPECT_NE(frame[i], GbePulse::kMarker) << i;
    }
    EXPECT_EQ(frame[GbePulse::kMarkerAt], GbePulse::kMarker);
    for (unsigned i = 5; i < 19; i++) {
        EXPECT_EQ(std::int8_t(frame[GbePulse::kMarkerAt + i]), -20) << i;
    }
    const unsigned at30 = GbePulse::SampleOf(30);
    EXPECT_EQ(at30, 39u);
    EXPECT_LE(At(frame, at30), -100);
    EXPECT_LT(At(frame, at30), At(frame, at30 - 1));
    EXPECT_LT(At(frame, at30), At(frame, at30 + 1));

    model.pulse().knobs().dcLevel = 0;
    const struct {
        const char* what;
        CablePairState state;
        std::uint32_t metres;
        int atFault; // the sample at the fault: sign and least magnitude
    } rows[] = {
        {"open at 40 m", CablePairState::Open, 40, 90},
        {"open at 180 m", CablePairState::Open, 180, 25},
        {"short at 120 m", CablePairState::Short, 120, -60},
        {"mismatch at 60 m", CablePairState::Mismatch, 60, 30},
    };
    for (const auto& row : rows) {
        model.phyKnobs().cable.pairs[0] = {row.state, row.metres};
        frame = pulse.captureFrame(0, 7);
        const int v = At(frame, GbePulse::SampleOf(row.metres));
        if (row.atFault > 0) {
            EXPECT_GE(v, row.atFault) << row.what;
        } else {
            EXPECT_LE(v, row.atFault) << row.what;
        }
        EXPECT_LT(std::abs(At(frame, 150 + (row.metres < 100 ? 0 : 80))), 3) << row.what << ": quiet elsewhere";
    }
    // A mismatch stays well under an open at the same place.
    model.phyKnobs().cable.pairs[0] = {CablePairState::Open, 60};
    const int open60 = At(pulse.captureFrame(0, 7), GbePulse::SampleOf(60));
    model.phyKnobs().cable.pairs[0] = {CablePairState::Mismatch, 60};
    EXPECT_LT(At(pulse.captureFrame(0, 7), GbePulse::SampleOf(60)) * 2, open60);

    // A good pair: only the pulse leaving and a small echo at the cable's end.
    model.phyKnobs().cable.pairs[0] = {};
    frame = pulse.captureFrame(0, 7);
    int nearSum = 0;
    for (unsigned i = 0; i < 5; i++) {
        nearSum += At(frame, i);
    }
    EXPECT_GT(nearSum, 40);
    EXPECT_LT(nearSum, 200);
    for (unsigned i = 5; i < GbePulse::kTraceSamples; i++) {
        EXPECT_LT(std::abs(At(frame, i)), 10) << i;
    }

    // Unplugged: the whole pulse comes back at the connector.
    model.phyKnobs().cable.plugged = false;
    frame = pulse.captureFrame(0, 7);
    nearSum = 0;
    for (unsigned i = 0; i < 5; i++) {
        nearSum += At(frame, i);
    }
    EXPECT_GT(nearSum, 200);
    model.phyKnobs().cable.plugged = true;

    // Untestable: the receiver saturates, its DC level far off.
    model.phyKnobs().cable.pairs[0] = {CablePairState::Untestable, 0};
    frame = pulse.captureFrame(0, 7);
    EXPECT_GT(std::int8_t(frame[GbePulse::kMarkerAt + 5]), 100);
}

TEST(GbePulse, NoiseFollowsAFixedSequence) {
    GbeMachine g("gbe-g109", "pulse_noise = 3");
    ASSERT_TRUE(g.m);
    GbePulse& pulse = Model(g).pulse();
    const std::vector<std::uint8_t> a = pulse.captureFrame(0, 5);
    EXPECT_EQ(a, pulse.captureFrame(0, 5));
    const std::vector<std::uint8_t> b = pulse.captureFrame(0, 6);
    EXPECT_NE(a, b);
    for (unsigned i = 100; i < 200; i++) {
        EXPECT_LE(std::abs(At(b, i)), 3) << i;
    }
}

TEST(GbePulse, MarkerLostForTheNextCaptures) {
    GbeMachine g("gbe-g109");
    ASSERT_TRUE(g.m);
    GbePulse& pulse = Model(g).pulse();
    pulse.knobs().markerLostNext = 2;
    Pulse(g, 0);
    Pulse(g, 0);
    EXPECT_EQ(pulse.knobs().markerLostNext, 0u);
    Pulse(g, 0);
    EXPECT_EQ(pulse.framesSent(), 3u);
}

} // namespace gbe_pulse
