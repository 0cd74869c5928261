// The g124-class model driven through its registers as the hardware description has them: a four-port
// board (functions 0-3) loading each port's address from its NVM section, the default image's section
// checksums, SW_FW_SYNC's firmware half, the port and global resets with STATUS bit 20, EEC's size and
// latched error bits with their clear rules, EERD, the 8-bit control registers and the configuration-done
// bit of each port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gbe/gbe_g124_model.h"
#include "gbe_fixture.h"
#include "hwasim/machine.h"

namespace {

namespace fs = std::filesystem;
using hwasim::Machine;
using hwasim::gbe::GbeG124Model;

struct Board : gbetest::GbePorts {
    explicit Board(const std::string& keys, unsigned functions = 1) : GbePorts("gbe-g124", keys, functions) {}
    GbeG124Model& model(unsigned f = 0) { return GbePorts::model<GbeG124Model>(f); }
};

TEST(GbeG124Model, FourPortsLoadTheirSectionsAddresses) {
    Board b("chip = \"g127\"\nmac = \"00:AA:00:12:34:50\"", 4);
    ASSERT_TRUE(b.m);
    for (unsigned f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(b.m->configRead(hwasim::Bdf{0, 3, 0, std::uint8_t(f)}, 2, 2), 0xB168u);
        EXPECT_EQ(b.rd(0x5400, f), 0x1200AA00u);
        EXPECT_EQ(b.rd(0x5404, f), 0x80000000u | (0x50u + f) << 8 | 0x34u);
        // Every section of the new image sums to 0xBABA; the compatibility bit is set.
        const std::uint32_t s = GbeG124Model::SectionStart(f);
        std::uint16_t sum = 0;
        for (std::uint32_t i = 0; i < 0x40; ++i)
            sum = std::uint16_t(sum + b.model(f).word(s + i));
        EXPECT_EQ(sum, 0xBABA);
        EXPECT_EQ(b.model(f).word(3), 0x8000);
        EXPECT_EQ(b.model(f).word(0x40), 0xFFFF);
        // Each port sees its own configuration-done bit.
        EXPECT_EQ(b.rd(0x1010, f), 1u << (18 + f));
        EXPECT_EQ((b.rd(0x0008, f) >> 2) & 3u, f);
    }
}

TEST(GbeG124Model, SwFwSyncFirmwareHalfIsReadOnly) {
    Board b("fw_sync = 0x0102");
    b.wr(0x5B5C, 0xFFFF0041);
    EXPECT_EQ(b.rd(0x5B5C), 0x01020041u);
    b.model().g124Knobs().fwSync = 0;
    EXPECT_EQ(b.rd(0x5B5C), 0x00000041u);
}

TEST(GbeG124Model, GlobalResetClearsStatusBit20) {
    Board b("chip = \"g127\"");
    EXPECT_EQ(b.rd(0x0008) & (1u << 20), 0u);
    b.wr(0x0008, 1u << 20);
    EXPECT_NE(b.rd(0x0008) & (1u << 20), 0u);
    b.wr(0x0000, 1u << 26); // port reset keeps it
    EXPECT_NE(b.rd(0x0008) & (1u << 20), 0u);
    EXPECT_EQ(b.model().portResets(), 1u);
    b.wr(0x0000, 1u << 29); // global reset clears it
    EXPECT_EQ(b.rd(0x0008) & (1u << 20), 0u);
    EXPECT_EQ(b.model().globalResets(), 1u);
    EXPECT_EQ(b.rd(0x0000) & (1u << 29), 0u);
}

TEST(GbeG124Model, EecSizeAndErrorBits) {
    struct Case {
        const char* chip;
        std::uint32_t write;
        std::uint32_t errorsAfter;
    };
    const Case cases[] = {
        {"g127", 1u << 18, 0},  {"g128", 1u << 18, 0}, {"g127", 7u << 15, 7},
        {"g126", 1u << 15, 6},  {"g126", 1u << 18, 7}, {"g125", 1u << 18, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.write));
        Board b(std::string("chip = \"") + c.chip + "\"\neec_errors = 7\neeprom_words = 4096");
        const std::uint32_t eec = b.rd(0x0010);
        EXPECT_EQ((eec >> 11) & 0xFu, 6u); // log2(4096) - 6
        EXPECT_NE(eec & (1u << 10), 0u);
        EXPECT_NE(eec & (1u << 8), 0u);
        EXPECT_EQ((eec >> 15) & 7u, 7u);
        b.wr(0x0010, (eec & ~(7u << 15)) | c.write);
        EXPECT_EQ((b.rd(0x0010) >> 15) & 7u, c.errorsAfter);
    }
}

TEST(GbeG124Model, EerdAndControlRegisters) {
    Board b("eerd_us = 10\nmac = \"00:AA:00:12:34:50\"");
    b.wr(0x0014, 1u << 2 | 1u);
    EXPECT_EQ(b.rd(0x0014) & 2u, 0u);
    b.m->clock().advance(10000);
    EXPECT_EQ(b.rd(0x0014), 0x12000000u | 1u << 2 | 2u);
    b.wr(0x5B48, 0x1400);
    EXPECT_EQ(b.rd(0x5B48), 0x80001400u);
    ASSERT_EQ(b.model().ctrl8Log().size(), 1u);
    EXPECT_EQ(b.model().ctrl8Log()[0], (std::pair<std::uint32_t, std::uint32_t>{0x5B48, 0x1400}));
}

TEST(GbeG124Model, LinkModeAndReadOnlyStatusRegisters) {
    Board b("link_mode = \"sgmii\"\npcs_link_status = 0xD\ntemperature = 52\ngcr = 0x40000\ncfg_done = false");
    EXPECT_EQ((b.rd(0x0018) >> 22) & 3u, 2u);
    b.wr(0x420C, 0);
    EXPECT_EQ(b.rd(0x420C), 0xDu);
    EXPECT_EQ(b.rd(0x8100), 52u);
    EXPECT_EQ(b.rd(0x5B00), 0x40000u);
    EXPECT_EQ(b.rd(0x1010), 0u);
    // The link mode comes back after a port reset.
    b.wr(0x0018, 0);
    b.wr(0x0000, 1u << 26);
    EXPECT_EQ((b.rd(0x0018) >> 22) & 3u, 2u);
}

} // namespace
