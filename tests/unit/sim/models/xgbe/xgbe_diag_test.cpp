// The 10-gigabit model's registers of the diagnostics register test driven through BAR 0: the bits each
// generation keeps, the stuck-bit setting, and the link reset that puts them back.
#include <gtest/gtest.h>

#include <string>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;

struct DiagRig {
    explicit DiagRig(const std::string& chip, const std::string& keys = "")
        : board(kestrup_test::Board{
              "xgbe",
              "",
              {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\n" + keys)}}) {}
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(board.machine().physRead(board.barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        board.machine().physWrite(board.barBase(0, 0) + offset, 4, value);
    }
    std::uint32_t roundTrip(std::uint32_t offset) {
        wr(offset, 0xFFFFFFFFu);
        return rd(offset);
    }
    kestrup_test::BoardMachine board;
};

TEST(XgbeDiagRegisters, EachGenerationKeepsItsBits) {
    const struct {
        const char* chip;
        std::uint32_t offset;
        std::uint32_t kept;
    } cases[] = {
        {"t101", 0x00200, 0xCFCFCFEFu},   {"t102", 0x00200, 0xFFFFFFFFu}, // LED control: t101 only
        {"t101", 0x05008, 0x00034FFFu},   {"t104", 0x05008, 0xFFFFFFFFu},
        {"t101", 0x11010, 0xF800000Fu},   {"t102", 0x11010, 0xF80000FFu},
        {"t104", 0x11010, 0xF80000FFu},   {"t101", 0x06000, 0xFFFFFF80u},
        {"t101", 0x06000 + 64 * 32, 0xFFFFFFFFu}, // a queue the t101 does not have
        {"t104", 0x06000 + 64 * 72, 0xFFFFFF80u}, // queue 72: the t101's transmit queue control
        {"t104", 0x06000 + 64 * 127, 0xFFFFFF80u}, {"t102", 0x01000 + 64 * 63, 0xFFFFFF80u},
        {"t105", 0x0D000 + 64 * 63, 0xFFFFFF80u},  {"t102", 0x0D000, 0xFFFFFFFFu},
        {"t106_a", 0x03C00 + 4 * 7, 0x000FFC00u},  {"t101", 0x0CC00, 0x000FFC00u},
    };
    for (const auto& c : cases) {
        DiagRig rig(c.chip);
        EXPECT_EQ(rig.roundTrip(c.offset), c.kept) << c.chip << " " << std::hex << c.offset;
    }
}

TEST(XgbeDiagRegisters, StuckBitsReadZeroAndALinkResetRestoresTheDefaults) {
    DiagRig rig("t104", "stuck_register = 0x6040\nstuck_bits = 0x00000100\n");
    EXPECT_EQ(rig.roundTrip(0x6040), 0xFFFFFE80u);
    EXPECT_EQ(rig.roundTrip(0x6000), 0xFFFFFF80u);
    rig.wr(0x03C00, 0x00080000u);
    rig.wr(0x00000, 0x8u); // link reset
    EXPECT_EQ(rig.rd(0x6000), 0u);
    EXPECT_EQ(rig.rd(0x03C00), 0u);
    // On the t101 queue 72's place keeps its transmit queue control after a link reset.
    DiagRig t101("t101");
    const std::uint32_t queueControl = t101.rd(0x7200);
    t101.wr(0x00000, 0x8u);
    EXPECT_EQ(t101.rd(0x7200), queueControl);
}

} // namespace
