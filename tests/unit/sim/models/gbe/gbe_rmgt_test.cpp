// The g111's remote-management firmware (strap bit, self test, clock, reset loop) and the qox PHY's
// power-down by CTRL bit 24 and link-disconnect indication.
#include <gtest/gtest.h>

#include <string>

#include "gbe/gbe_g109_model.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_phy_ids.h"
#include "gbe_fixture.h"
#include "hwasim/wire.h"

namespace gbe_rmgt {

using gbetest::GbeMachine;
namespace reg = hwasim::gbe::reg;

// Steps the g111 and g112 variants of the g109 model through register accesses and simulated time,
// and checks what the firmware and the PHY show in return. Command posts one firmware command and
// requires an answer, while Model reaches behind the registers so that a test can turn fault knobs
// or question the PHY directly. Each test builds its own machines, but the steps inside a test
// build on each other, so their order and waits matter.
constexpr std::uint32_t kCtrlPhyPowerDown = 1u << 24;
constexpr std::uint32_t kCtrlDeviceReset = 1u << 26;

// Casting to a reference makes a wrong model type throw std::bad_cast instead of handing back a
// null pointer.
hwasim::gbe::GbeMacModel& Model(GbeMachine& g) {
    return dynamic_cast<hwasim::gbe::GbeMacModel&>(*g.m->model(gbetest::kBdf));
}

// Hands a header-only command to the firmware (id, checksum) and lets it answer.
void Command(GbeMachine& g, std::uint8_t id) {
    // The second byte is the two's complement of the id, so the header sums to zero in eight bits:
    // id 0x42 gives 0xBE and the word 0x0000BE42.
    g.wr(reg::kHostIfRam, std::uint32_t(id) | std::uint32_t(std::uint8_t(0 - id)) << 8);
    g.wr(reg::kHostIfRam + 4, 0);
    g.wr(reg::kHicr, reg::kHicrCommand);
    g.advanceUs(1000);
    // Both bits are masked in, so the command bit must have cleared as well as the status bit
    // risen. A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(g.rd(reg::kHicr) & (reg::kHicrCommand | reg::kHicrStatusValid), reg::kHicrStatusValid);
}

TEST(GbeRmgt, StrapBitFollowsTheKnobThroughResets) {
    GbeMachine plain("gbe-g109", "chip = \"g111\"");
    EXPECT_EQ(plain.rd(reg::kRmgtStrap) & reg::kRmgtPart, 0u);
    GbeMachine rmgt("gbe-g109", "chip = \"g111\"\nrmgt_part = true");
    EXPECT_EQ(rmgt.rd(reg::kRmgtStrap) & reg::kRmgtPart, reg::kRmgtPart);
    rmgt.wr(reg::kCtrl, kCtrlDeviceReset);
    EXPECT_EQ(rmgt.rd(reg::kRmgtStrap) & reg::kRmgtPart, reg::kRmgtPart);
}

TEST(GbeRmgt, SelfTestResultArrivesAfterCommand42) {
    GbeMachine g("gbe-g109", "chip = \"g111\"\nrmgt_part = true\nhicr = 1\nfwsm = 6");
    // The upper half is a marker: the result 0xABCD0119 below proves that only the low 16 bits are
    // replaced.
    g.wr(reg::kRmgtSelfTest, 0xABCD0000);
    Command(g, 0x00);
    g.advanceUs(400000);
    EXPECT_EQ(g.rd(reg::kRmgtSelfTest), 0xABCD0000u) << "the null command runs no self test";
    Command(g, 0x42);
    // Command has already let 1 ms pass, so the two reads fall about 251 ms and 351 ms after the
    // command, either side of the 300 ms mark.
    g.advanceUs(250000);
    EXPECT_EQ(g.rd(reg::kRmgtSelfTest), 0xABCD0000u) << "not before 300 ms";
    g.advanceUs(100000);
    EXPECT_EQ(g.rd(reg::kRmgtSelfTest), 0xABCD0119u);
    EXPECT_EQ(Model(g).mng().selfTests(), 1u);

    Model(g).mng().knobs().selfTest = 0;
    // Cleared first, or the 0x0119 of the earlier run would still stand in the register.
    g.wr(reg::kRmgtSelfTest, 0);
    Command(g, 0x42);
    g.advanceUs(1000000);
    EXPECT_EQ(g.rd(reg::kRmgtSelfTest), 0u) << "a silent self test";
}

TEST(GbeRmgt, ClockAndResetCounter) {
    GbeMachine g("gbe-g109", "chip = \"g111\"\nfwsm = 0x6");
    const std::uint32_t clock = g.rd(reg::kFwClock);
    g.advanceUs(1000000);
    EXPECT_GE(g.rd(reg::kFwClock) - clock, 1000u);
    const std::uint32_t fwsm = g.rd(reg::kFwsm);
    g.advanceUs(2000000);
    EXPECT_EQ(g.rd(reg::kFwsm), fwsm) << "a settled firmware";

    // A reference, so the knob changes below act on the running model.
    auto& knobs = Model(g).mng().knobs();
    knobs.fwClockRunning = false;
    const std::uint32_t stopped = g.rd(reg::kFwClock);
    g.advanceUs(1000000);
    EXPECT_EQ(g.rd(reg::kFwClock), stopped);
    knobs.fwResetLoop = true;
    const std::uint32_t before = g.rd(reg::kFwsm);
    g.advanceUs(400000);
    const std::uint32_t after = g.rd(reg::kFwsm);
    EXPECT_NE(reg::kFwsmResetCount.get(after), reg::kFwsmResetCount.get(before));
    EXPECT_EQ(after & ~reg::kFwsmResetCount.mask(), before & ~reg::kFwsmResetCount.mask()) << "the other fields stay";
}

TEST(GbePhyPowerDown, CtrlBit24SilencesTheQoxPhyUntilCleared) {
    GbeMachine g("gbe-g109", "chip = \"g112\"");
    auto& phy = Model(g).phy();
    const unsigned address = Model(g).phyKnobs().address;
    EXPECT_EQ(phy.mdioRead(address, 2), hwasim::gbe::phyid::kQox >> 16);
    g.advanceUs(5000000);
    EXPECT_TRUE(phy.linkUp());
    g.wr(reg::kCtrl, g.rd(reg::kCtrl) | kCtrlPhyPowerDown);
    EXPECT_EQ(phy.mdioRead(address, 2), 0u);
    EXPECT_FALSE(phy.linkUp());
    EXPECT_EQ(phy.powerState(), hwasim::gbe::PhyPowerState::PowerDown);
    // One write both clears the power-down bit and resets the device; the PHY answers again at
    // once, but the link needs time to return.
    g.wr(reg::kCtrl, (g.rd(reg::kCtrl) & ~kCtrlPhyPowerDown) | kCtrlDeviceReset);
    EXPECT_EQ(phy.mdioRead(address, 2), hwasim::gbe::phyid::kQox >> 16);
    g.advanceUs(5000000);
    EXPECT_TRUE(phy.linkUp());

    // The g111 (an m88 PHY) has no such bit.
    GbeMachine other("gbe-g109", "chip = \"g111\"");
    other.wr(reg::kCtrl, other.rd(reg::kCtrl) | kCtrlPhyPowerDown);
    EXPECT_NE(Model(other).phy().mdioRead(Model(other).phyKnobs().address, 2), 0u);
}

TEST(GbePhyPowerDown, LinkDisconnectNeedsEdpdAndNoEnergyOnTheLine) {
    GbeMachine g("gbe-g109", "chip = \"g112\"");
    auto& phy = Model(g).phy();
    const unsigned address = Model(g).phyKnobs().address;
    // Reads register 17 afresh on each call, so every check sees the effect of the step just
    // before it.
    const auto seen = [&] { return (phy.mdioRead(address, 17) & 0x0010) != 0; };
    EXPECT_FALSE(seen());
    phy.setCablePlugged(false);
    EXPECT_FALSE(seen()) << "energy-detect power-down off at power-on";
    phy.mdioWrite(address, 16, std::uint16_t(phy.mdioRead(address, 16) | 0x0300));
    EXPECT_TRUE(seen());
    // Clears bit 8 and leaves bit 9 set, so a single bit is shown not to be enough.
    phy.mdioWrite(address, 16, std::uint16_t(phy.mdioRead(address, 16) & ~0x0100));
    EXPECT_FALSE(seen()) << "both EDPD bits are needed";
    phy.mdioWrite(address, 16, std::uint16_t(phy.mdioRead(address, 16) | 0x0300));
    phy.setCablePlugged(true);
    EXPECT_FALSE(seen()) << "plugged again";
    g.m->wire().connect(gbetest::kBdf, hwasim::WireMode::Unplugged);
    EXPECT_TRUE(seen()) << "the wire unplugged at the far side";
}

} // namespace gbe_rmgt
