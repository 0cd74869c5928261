// The 10-gigabit model's module bus and pins driven through BAR 0: the bit-bang register's lines on
// both layouts, the SDP pins (cage presence, the shared bus's request and grant) and the paged analog
// port.
#include <gtest/gtest.h>

#include <string>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;
using kestrup_test::Board;
using kestrup_test::BoardMachine;

struct PinRig {
    explicit PinRig(const std::string& keys)
        : board(Board{"xgbe", "", {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", keys)}}),
          bdf(*Bdf::parse("0000:03:00.0")) {}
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

constexpr std::uint32_t kEsdp = 0x20;
constexpr std::uint32_t kI2c = 0x28;
constexpr std::uint32_t kI2cT105 = 0x15F5C;

TEST(XgbeI2c, LinesAreOpenDrainOnBothLayouts) {
    PinRig first("chip = \"t102\"");
    ASSERT_TRUE(first.board.ok()) << first.board.error();
    EXPECT_EQ(first.rd(kI2c), 0xFu) << "both lines released and reading high after a reset";
    first.wr(kI2c, 0x2); // data driven low, clock released
    EXPECT_EQ(first.rd(kI2c), 0x3u);
    first.wr(kI2c, 0x0);
    EXPECT_EQ(first.rd(kI2c), 0x0u);
    EXPECT_EQ(first.rd(kI2cT105), 0u) << "the other layout's place is storage";

    PinRig fourth("chip = \"t105\"\ni2c_clock_held = true");
    ASSERT_TRUE(fourth.board.ok()) << fourth.board.error();
    EXPECT_EQ(fourth.rd(kI2cT105) & 0x5000, 0x1000u) << "data high, the clock held low by a device";
    fourth.wr(kI2cT105, 0x0); // without the bit-bang enable the pins are not software's
    EXPECT_EQ(fourth.rd(kI2cT105) & 0x1000, 0x1000u);
    fourth.wr(kI2cT105, 0x100 | 0x2000); // software's, data driver on and driving 0
    EXPECT_EQ(fourth.rd(kI2cT105) & 0x1000, 0u);
    fourth.wr(kI2cT105, 0x100 | 0x2000 | 0x800); // data driver off again
    EXPECT_EQ(fourth.rd(kI2cT105) & 0x1000, 0x1000u);
}

TEST(XgbeI2c, SdpPinsShowTheCageAndGrantTheSharedBus) {
    struct Case {
        const char* keys;
        std::uint32_t idle;      // the pins with nothing written
        std::uint32_t requested; // after SDP0 is written
    };
    const Case cases[] = {
        {"chip = \"t102\"\nmodule = \"sfp_sr\"\ncage = true\nmodule_bus_shared = true", 0x4, 0x7},
        {"chip = \"t102\"\ncage = true\nmodule_bus_shared = true", 0x0, 0x3},
        {"chip = \"t104\"\nmodule = \"qsfp_sr\"\ncage = true\nmodule_bus_shared = true\ni2c_grant_withheld = "
         "true",
         0x4, 0x5},
        {"chip = \"t106_x\"\nmodule = \"sfp_lr\"\ncage = true\nmodule_bus_shared = true", 0x1, 0x3},
        {"chip = \"t106_a\"\ncage = true", 0x0, 0x2},
        // Without a cage or a shared bus the pins are storage (the bypass controller's, on some boards).
        {"chip = \"t102\"\nmodule = \"sfp_lr\"", 0x0, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        PinRig rig(c.keys);
        ASSERT_TRUE(rig.board.ok()) << rig.board.error();
        EXPECT_EQ(rig.rd(kEsdp), c.idle);
        rig.wr(kEsdp, 0x1 | 0x2);
        EXPECT_EQ(rig.rd(kEsdp), c.requested);
    }
}

TEST(XgbeI2c, ModuleSeesTheLaserAndRateSelectPins) {
    PinRig rig("chip = \"t102\"\nmodule = \"sfp_dual_sr\"");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    EXPECT_FALSE(rig.model().laserDisabled());
    rig.wr(kEsdp, 0x8);
    EXPECT_TRUE(rig.model().laserDisabled());
    rig.wr(kEsdp, 0x20);
    EXPECT_FALSE(rig.model().rateSelectHigh()) << "SDP5 is an input";
    rig.wr(kEsdp, 0x2020);
    EXPECT_TRUE(rig.model().rateSelectHigh());
    rig.wr(kEsdp, 0x2000);
    EXPECT_FALSE(rig.model().rateSelectHigh());
}

TEST(XgbeI2c, AnalogPortPagesAndReadStrobe) {
    PinRig rig("chip = \"t102\"");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    rig.wr(0x14F00, 0x0100 | 4);    // page 4
    rig.wr(0x14F00, 0x8600 | 0x5A); // register 0x86 of page 4
    EXPECT_EQ(rig.model().analog(4, 0x86), 0x5A);
    rig.wr(0x14F00, 0x10000 | 0x8600);
    EXPECT_EQ(rig.rd(0x14F00), 0x865Au);
    rig.wr(0x14F00, 0x10000 | 0x0100);
    EXPECT_EQ(rig.rd(0x14F00) & 0xFF, 4u) << "the page register reads back";
    rig.wr(0x0, 1u << 26); // a device reset goes back to page 0
    rig.wr(0x14F00, 0x10000 | 0x8600);
    EXPECT_EQ(rig.rd(0x14F00), 0x8600u);
    rig.wr(0x4800, 0x2411);
    EXPECT_EQ(rig.model().analog(0, 0x24), 0) << "0x4800 is the t101's port";

    PinRig t101("chip = \"t101\"");
    ASSERT_TRUE(t101.board.ok()) << t101.board.error();
    t101.wr(0x4800, 0x0100 | 7); // no pages: register 1 is a register
    t101.wr(0x4800, 0x2411);
    EXPECT_EQ(t101.model().analog(0, 0x24), 0x11);
    EXPECT_EQ(t101.model().analog(0, 1), 7);
}

} // namespace
