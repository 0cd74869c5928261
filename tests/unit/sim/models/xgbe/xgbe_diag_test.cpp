// The 10-gigabit model's registers of the diagnostics register test driven through BAR 0: the bits each
// generation keeps, the stuck-bit setting, and the link reset that puts them back; and the hardware behind
// the hardware checks: the packet buffers' access windows (only the dwords written since the last strobe
// are stored, ECC control), DMACR's bits by generation and the firmware's reset count.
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
        {"t105", 0x0D000 + 64 * 63, 0xFFFFFF80u},
        // The t102 has 128 queues each way: the second receive bank and the upper transmit queues too.
        {"t102", 0x0D000 + 64 * 63, 0xFFFFFF80u}, {"t102", 0x06000 + 64 * 127, 0xFFFFFF80u},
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

// ---- hardware checks ----------------------------------------------------------------------------------

constexpr std::uint32_t kRxAccess = 0x3600;
constexpr std::uint32_t kRxData = 0x3610;
constexpr std::uint32_t kStore = 0x80000000u;
constexpr std::uint32_t kLoad = 0x40000000u;

hwasim::xgbe::XgbeModel& Model(DiagRig& rig) {
    return dynamic_cast<hwasim::xgbe::XgbeModel&>(*rig.board.machine().model(Bdf{0, 3, 0, 0}));
}

TEST(XgbeDiagHw, AStoreWritesOnlyTheWindowDwordsWrittenSinceTheLastStrobe) {
    DiagRig rig("t104");
    // Line 0x10 sits in the upper half of the 32-byte receive window.
    rig.wr(kRxAccess, 0x10);
    for (std::uint32_t k = 0; k < 4; k++)
        rig.wr(kRxData + 16 + 4 * k, 0xA0 + k);
    rig.wr(kRxAccess, 0x10 | kStore);
    EXPECT_EQ(rig.rd(kRxAccess) & (kStore | kLoad), 0u) << "the strobes clear themselves";
    for (std::uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(Model(rig).fifoWord(0, 4 + k), 0xA0 + k);
    // One dword written: its neighbours in the line keep what they hold.
    rig.wr(kRxData + 16 + 4, 0x55);
    rig.wr(kRxAccess, 0x10 | kStore);
    EXPECT_EQ(Model(rig).fifoWord(0, 4), 0xA0u);
    EXPECT_EQ(Model(rig).fifoWord(0, 5), 0x55u);
    EXPECT_EQ(Model(rig).fifoWord(0, 6), 0xA2u);
    // A load fills the window's half for the line; with ECC control on it gives 0s.
    rig.wr(kRxData + 16 + 8, 0);
    rig.wr(kRxAccess, 0x10 | kLoad);
    EXPECT_EQ(rig.rd(kRxData + 16 + 8), 0xA2u);
    rig.wr(0x3F70, 1);
    rig.wr(kRxAccess, 0x10 | kLoad);
    EXPECT_EQ(rig.rd(kRxData + 16 + 8), 0u);
    EXPECT_EQ(Model(rig).fifoWord(0, 6), 0xA2u) << "the data stays";
}

TEST(XgbeDiagHw, DmacrAndTheFirmwareResetCountByGeneration) {
    const struct {
        const char* chip;
        const char* keys;
        std::uint32_t dmacr; // what DMACR keeps of all ones
        std::uint32_t resets;
    } cases[] = {
        {"t104", "", 0u, 0u},
        {"t105", "", 0x90FFFFFFu, 1u},
        {"t106_x", "fw_resets = 3\n", 0x90FFFFFFu, 3u},
    };
    for (const auto& c : cases) {
        DiagRig rig(c.chip, c.keys);
        rig.wr(0x2400, 0xFFFFFFFFu);
        EXPECT_EQ(rig.rd(0x2400), c.dmacr) << c.chip;
        rig.wr(0x15F40, 7);
        EXPECT_EQ(rig.rd(0x15F40), c.resets) << c.chip;
    }
}

} // namespace
