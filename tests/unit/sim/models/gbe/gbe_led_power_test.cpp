// The gigabit models' LEDs and PHY power states, driven through registers and MDIO as the hardware is
// (independently of the library): the LED modes of LEDCTL and of the hub PHY's LED configuration with their
// changes on the virtual clock, and the hub PHY's OEM bits, power-down, the qep regulator and LANPHYPC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbe_fixture.h"
#include "gbe/gbe_led.h"
#include "gbe/gbe_phy.h"

namespace ledpower {
namespace {

using gbetest::GbeMachine;
using hwasim::gbe::HubPhyLedState;
using hwasim::gbe::LedLink;
using hwasim::gbe::LedState;
using hwasim::gbe::MacLedState;
using hwasim::gbe::PhyPowerState;

constexpr std::uint32_t kLedCtl = 0x0E00;
constexpr std::uint32_t kMdicReg = 0x0020;

// One clause-22 write or read through MDIC, waited for.
void PhyWrite(GbeMachine& g, unsigned address, unsigned reg, std::uint16_t value) {
    g.wr(kMdicReg, 1u << 26 | address << 21 | reg << 16 | value);
    g.advanceUs(100);
}
std::uint16_t PhyRead(GbeMachine& g, unsigned address, unsigned reg) {
    g.wr(kMdicReg, 2u << 26 | address << 21 | reg << 16);
    g.advanceUs(100);
    return std::uint16_t(g.rd(kMdicReg));
}
// A register of the hub PHY's upper pages: page select at address 1 register 31 (page << 5).
void HubPhyWrite(GbeMachine& g, unsigned page, unsigned reg, std::uint16_t value) {
    PhyWrite(g, 1, 31, std::uint16_t(page << 5));
    PhyWrite(g, 1, reg, value);
}

TEST(GbeLeds, ModesAgainstTheLink) {
    const LedLink none{};
    const LedLink at100{true, 100, false};
    const LedLink at1000{true, 1000, true};
    struct Case {
        std::uint32_t field;
        LedLink link;
        LedState mac;
        LedState hub;
    };
    for (const Case c : {
             Case{0x02, none, LedState::Off, LedState::Off},         // link up, no link
             Case{0x02, at100, LedState::On, LedState::On},          // link up
             Case{0x07, at1000, LedState::On, LedState::Off},        // MAC 1000; hub off
             Case{0x07, at100, LedState::Off, LedState::Off},        //
             Case{0x01, at100, LedState::On, LedState::On},          // MAC 100/1000; hub 100
             Case{0x00, at1000, LedState::On, LedState::On},         // MAC 10/1000; hub 1000
             Case{0x06, none, LedState::Off, LedState::On},          // MAC link 100; hub always
             Case{0x09, at100, LedState::Off, LedState::Off},        // MAC full duplex; hub 100 inverted
         }) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(MacLedState(c.field, 0, c.link), c.mac);
        EXPECT_EQ(HubPhyLedState(c.field, 0, c.link), c.hub);
    }
    // Invert and blink, in each layout, and the field positions.
    EXPECT_EQ(MacLedState(0x0E | 0x40, 0, none), LedState::Off);
    EXPECT_EQ(MacLedState(0x0F | 0x40, 0, none), LedState::On);
    EXPECT_EQ(MacLedState(0x8E000000, 3, none), LedState::Blinking);
    EXPECT_EQ(MacLedState(0x8E000000, 2, none), LedState::Off);
    EXPECT_EQ(HubPhyLedState(0x02 | 0x08, 0, none), LedState::On) << "link-up inverted, without link";
    EXPECT_EQ(HubPhyLedState(0x06u << 5 | 0x10u << 5, 1, none), LedState::Blinking);
    EXPECT_EQ(HubPhyLedState(0x06u << 10, 2, none), LedState::On);
}

// LEDCTL writes and link changes show in the MAC's LEDs at the time they happen.
TEST(GbeLeds, MacLedsFollowLedctlAndTheLinkOnTheClock) {
    GbeMachine g("gbe-eeprom", "ledctl = 0x0F0E0702\nautoneg_ms = 100");
    auto& mac = g.eeprom();
    EXPECT_EQ(mac.macLeds().state(2), LedState::On) << "LED 2 always on";
    EXPECT_EQ(mac.macLeds().state(3), LedState::Off);
    g.advanceUs(200000);
    EXPECT_EQ(mac.macLeds().state(0), LedState::On) << "link up";
    EXPECT_EQ(mac.macLeds().state(1), LedState::On) << "link at 1000";
    mac.macLeds().clearChanges();
    const std::uint64_t t0 = g.m->clock().nowNs();
    g.wr(kLedCtl, 0x0F0E070F);
    ASSERT_EQ(mac.macLeds().changes().size(), 1u);
    EXPECT_EQ(mac.macLeds().changes()[0].led, 0u);
    EXPECT_EQ(mac.macLeds().changes()[0].state, LedState::Off);
    EXPECT_GE(mac.macLeds().changes()[0].ns, t0);
    mac.phyKnobs().partner = 0;
    mac.phy().renegotiate();
    EXPECT_EQ(mac.macLeds().state(1), LedState::Off) << "no link";
}

// The hub PHY's LEDs start from the LED configuration's power-on value and follow its writes.
TEST(GbeLeds, HubPhyLedsFollowTheirConfiguration) {
    GbeMachine g("gbe-hub", "autoneg_ms = 0");
    auto& phy = g.hub().phy();
    EXPECT_EQ(g.rd(kLedCtl), 0x82u) << "the hub's LED control in the PHY's layout";
    EXPECT_EQ(phy.peek(768, 30), 0x0082);
    EXPECT_EQ(phy.leds().state(0), LedState::On) << "link up";
    EXPECT_EQ(phy.leds().state(1), LedState::On) << "link/activity";
    EXPECT_EQ(phy.leds().state(2), LedState::On) << "link at 1000";
    HubPhyWrite(g, 768, 30, 0x0007 | 0x0006 << 5 | 0x0012 << 10);
    EXPECT_EQ(phy.leds().state(0), LedState::Off);
    EXPECT_EQ(phy.leds().state(1), LedState::On);
    EXPECT_EQ(phy.leds().state(2), LedState::Blinking);
    // A powered-off PHY lights nothing.
    phy.setPowered(false);
    EXPECT_EQ(phy.leds().state(1), LedState::Off);
    EXPECT_EQ(phy.powerState(), PhyPowerState::Off);
    phy.setPowered(true);
    EXPECT_EQ(phy.peek(768, 30), 0x0082) << "a power cycle brings the power-on value back";
}

// OEM bits: low-power link-up takes the slowest common speed, bit 6 drops gigabit; a write with bit 10
// starts the link cycle that uses them.
TEST(GbePhyPower, OemBitsShapeTheNextLink) {
    GbeMachine g("gbe-hub", "autoneg_ms = 0\nlink_partner = 0x2F");
    auto& phy = g.hub().phy();
    ASSERT_EQ(phy.speed(), 1000u);
    struct Case {
        std::uint16_t oem;
        unsigned speed;
        bool full;
        PhyPowerState state;
    };
    for (const Case c : {Case{0x0004 | 0x0400, 10, false, PhyPowerState::LowPower},
                         Case{0x0040 | 0x0400, 100, true, PhyPowerState::LowPower},
                         Case{0x0400, 1000, true, PhyPowerState::Active}}) {
        SCOPED_TRACE(c.oem);
        HubPhyWrite(g, 768, 25, c.oem);
        EXPECT_TRUE(phy.linkUp());
        EXPECT_EQ(phy.speed(), c.speed);
        EXPECT_EQ(phy.fullDuplex(), c.full);
        EXPECT_EQ(phy.powerState(), c.state);
    }
    // Without the restart bit the link stays as it is until the next cycle.
    HubPhyWrite(g, 768, 25, 0x0004);
    EXPECT_EQ(phy.speed(), 1000u);
    EXPECT_EQ(phy.peek(768, 25), 0x0004) << "the bits are storage";
    // Power down (register 0 bit 11) keeps the link down.
    PhyWrite(g, 2, 0, std::uint16_t(PhyRead(g, 2, 0) | 0x0800));
    EXPECT_FALSE(phy.linkUp());
    EXPECT_EQ(phy.powerState(), PhyPowerState::PowerDown);
}

TEST(GbePhyPower, QepRegulatorShutDownHoldsTheLinkDownUntilReset) {
    GbeMachine g("gbe-eeprom", "phy = \"qep3\"\nautoneg_ms = 0");
    auto& mac = g.eeprom();
    ASSERT_TRUE(mac.phy().linkUp());
    PhyWrite(g, 1, 31, std::uint16_t(776 << 5));
    PhyWrite(g, 1, 18, 0x0100); // 01b: not a shut-down
    EXPECT_TRUE(mac.phy().linkUp());
    PhyWrite(g, 1, 18, 0x0200);
    EXPECT_EQ(PhyRead(g, 1, 18), 0x0200) << "read back as written";
    EXPECT_FALSE(mac.phy().linkUp());
    EXPECT_EQ(mac.phy().powerState(), PhyPowerState::RegulatorOff);
    PhyWrite(g, 1, 0, 0x1340); // a restart does not bring it back
    EXPECT_FALSE(mac.phy().linkUp());
    // CTRL bit 31 held and released resets the PHY.
    g.wr(0x0000, g.rd(0x0000) | 0x80000000u);
    g.wr(0x0000, g.rd(0x0000) & ~0x80000000u);
    EXPECT_EQ(mac.phy().powerState(), PhyPowerState::Active);
    EXPECT_TRUE(mac.phy().linkUp());
}

} // namespace
} // namespace ledpower
