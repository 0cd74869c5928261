// Register widths of the older gigabit MACs and the reset values of the g124 class on, driven from the
// bus: what a register keeps of a write, and what a device reset (CTRL bit 26) leaves.
#include <cstdint>
#include <span>
#include <string>

#include "gbe/gbe_mac.h"
#include "gbe_fixture.h"

namespace gbe_regmask_test {
namespace {

using gbetest::GbeMachine;
using hwasim::gbe::GbeMacModel;
using hwasim::gbe::RegisterWidth;

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kDeviceReset = 1u << 26;

const GbeMacModel& Mac(GbeMachine& g) {
    return dynamic_cast<const GbeMacModel&>(*g.m->model(gbetest::kBdf));
}

// Every register of the chip's widths keeps exactly its read/write bits: all ones read back as the mask,
// zeros as zeros.
void CheckWidths(GbeMachine& g, std::uint32_t (*busOffset)(std::uint32_t)) {
    const std::span<const RegisterWidth> widths = Mac(g).overlay().widths;
    ASSERT_FALSE(widths.empty());
    for (const RegisterWidth& w : widths) {
        for (std::uint32_t i = 0; i < w.count; ++i) {
            const std::uint32_t at = busOffset(w.offset + i * w.stride);
            SCOPED_TRACE(std::string(w.name) + " at " + std::to_string(at));
            g.wr(at, 0xFFFFFFFF);
            EXPECT_EQ(g.rd(at), w.readWrite | w.fixedOnes);
            g.wr(at, 0);
            EXPECT_EQ(g.rd(at), w.fixedOnes);
        }
    }
}

std::uint32_t Same(std::uint32_t offset) {
    return offset;
}

// The g101 answers its rings and multicast table at its own offsets.
std::uint32_t G101Own(std::uint32_t offset) {
    struct Moved {
        std::uint32_t common, own, bytes;
    };
    static constexpr Moved kMoved[] = {
        {0x2160, 0x0168, 4}, {0x2168, 0x0160, 4}, {0x2800, 0x0110, 4}, {0x2804, 0x0114, 4}, {0x2808, 0x0118, 4},
        {0x2810, 0x0120, 4}, {0x2818, 0x0128, 4}, {0x2820, 0x0108, 4}, {0x2900, 0x0138, 4}, {0x2904, 0x013C, 4},
        {0x2908, 0x0140, 4}, {0x2910, 0x0148, 4}, {0x2918, 0x0150, 4}, {0x3800, 0x0420, 4}, {0x3804, 0x0424, 4},
        {0x3808, 0x0428, 4}, {0x3810, 0x0430, 4}, {0x3818, 0x0438, 4}, {0x3820, 0x0440, 4}, {0x5200, 0x0200, 0x200},
    };
    for (const Moved& m : kMoved)
        if (offset >= m.common && offset < m.common + m.bytes)
            return m.own + (offset - m.common);
    return offset;
}

TEST(GbeRegMask, TheOlderMacsKeepOnlyTheirRegistersBits) {
    struct Case {
        const char* model;
        const char* keys;
        std::span<const RegisterWidth> widths;
        std::uint32_t (*busOffset)(std::uint32_t);
    };
    const Case cases[] = {
        {"gbe-g109", "", hwasim::gbe::ClassicWidths(), Same},
        {"gbe-g114", "", hwasim::gbe::ClassicWidths(), Same},
        {"gbe-hub", "", hwasim::gbe::ClassicWidths(), Same},
        {"gbe-legacy", "chip = \"g104\"", hwasim::gbe::ClassicWidths(), Same},
        {"gbe-legacy", "chip = \"g101\"", hwasim::gbe::G101Widths(), G101Own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.keys);
        GbeMachine g(c.model, c.keys);
        ASSERT_TRUE(g.m);
        EXPECT_EQ(Mac(g).overlay().widths.data(), c.widths.data());
        CheckWidths(g, c.busOffset);
    }
}

TEST(GbeRegMask, NarrowWritesAreMaskedInTheirLaneAndOtherRegistersKeepEverything) {
    GbeMachine g("gbe-g109");
    ASSERT_TRUE(g.m);
    g.wr(0x2800, 0x12345678);
    g.wr(0x2800, 0xFF, 1); // bits 3:0 of the ring base read 0
    EXPECT_EQ(g.rd(0x2800), 0x123456F0u);
    g.wr(0x2808, 0xFFFF, 2);
    EXPECT_EQ(g.rd(0x2808), 0x0000FF80u);
    g.wr(0x2400, 0xFFFFFFFF); // not one of them
    EXPECT_EQ(g.rd(0x2400), 0xFFFFFFFFu);

    // From the g124 class on the registers keep what their rows say.
    GbeMachine g124("gbe-g124");
    ASSERT_TRUE(g124.m);
    EXPECT_TRUE(Mac(g124).overlay().widths.empty());
    g124.wr(0x0038, 0xFFFFFFFF);
    EXPECT_EQ(g124.rd(0x0038), 0xFFFFFFFFu);
}

TEST(GbeRegMask, ADeviceResetLeavesEachChipsValues) {
    struct Case {
        const char* model;
        const char* chip;
        std::uint32_t ctrl, ctrlMask, eec, eecMask, rctl, tctl;
    };
    const Case cases[] = {
        {"gbe-g124", "g124", 0x00000200, 0xE403F706, 0x00000010, 0xFFFF80F0, 0, 0},
        {"gbe-g124", "g126", 0x00000200, 0xE403F706, 0x00000010, 0xFFFF80F0, 0, 0},
        {"gbe-g124", "g127", 0x00000200, 0xE403F706, 0x00080010, 0xFFFF80F0, 0, 0},
        {"gbe-g124", "g128", 0x00000200, 0xE403F706, 0x00080010, 0xFFFF80F0, 0, 0},
        {"gbe-g129", "g129", 0x00000200, 0xE403F706, 0, 0, 0, 0},
        {"gbe-g129", "g131", 0x081C0641, 0xFFFFFF7F, 0, 0, 0x00400000, 0xA40400F8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        GbeMachine g(c.model, std::string("chip = \"") + c.chip + "\"");
        ASSERT_TRUE(g.m);
        // Whatever software left there, the reset brings the values back.
        for (std::uint32_t offset : {0x0028u, 0x002Cu, 0x0030u, 0x0038u, 0x0100u, 0x0400u})
            g.wr(offset, 0x5A5A5A5A);
        g.wr(kCtrl, g.rd(kCtrl) | kDeviceReset);
        g.advanceUs(1000);
        EXPECT_EQ(g.rd(kCtrl) & c.ctrlMask, c.ctrl);
        EXPECT_EQ(g.rd(0x0010) & c.eecMask, c.eec);
        EXPECT_EQ(g.rd(0x0028), 0x00C28001u);
        EXPECT_EQ(g.rd(0x002C), 0x00000100u);
        EXPECT_EQ(g.rd(0x0030), 0x00008808u);
        EXPECT_EQ(g.rd(0x0038), 0x81008100u);
        if (c.rctl != 0) {
            EXPECT_EQ(g.rd(0x0100), c.rctl);
            EXPECT_EQ(g.rd(0x0400), c.tctl);
        }
    }
}

TEST(GbeRegMask, TheG129ClassWordReadRegisterIdlesWithStartAndDone) {
    GbeMachine g("gbe-g129", "chip = \"g129\"");
    ASSERT_TRUE(g.m);
    EXPECT_EQ(g.rd(0x0014) & 3u, 3u);
    g.wr(0x0014, 1); // a read of word 0 starts: done clears until it ends
    EXPECT_EQ(g.rd(0x0014) & 3u, 0u);
    g.advanceUs(1000);
    EXPECT_EQ(g.rd(0x0014) & 2u, 2u);
}

} // namespace
} // namespace gbe_regmask_test
