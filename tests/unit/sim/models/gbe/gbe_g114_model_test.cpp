// The g114 model driven through its registers: the device ids of copper and SerDes ports, SW_FW_SYNC with
// the firmware half mirroring the resource bits, the per-port configuration-done bits, the Duvlink
// registers after a reset (far-end loopback on, register 31 from the setting), the qnv PHY paged through
// registers 22 and 29, and EERD with the EEPROM size in EEC.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gbe/gbe_g114_model.h"
#include "hwasim/machine.h"
#include "gbe_fixture.h"

// Named: the test programs are unity builds, and another model test has a Board of its own.
namespace g114model {

namespace fs = std::filesystem;
using hwasim::Machine;
using hwasim::gbe::GbeG114Model;

constexpr std::uint32_t kMdic = 0x0020;
constexpr std::uint32_t kMdicRead = 2u << 26;
constexpr std::uint32_t kMdicWrite = 1u << 26;
constexpr std::uint32_t kDvlk = 0x0034;
constexpr std::uint32_t kDvlkRead = 1u << 21;
constexpr std::uint32_t kSwFwSync = 0x5B5C;

struct Board : gbetest::GbePorts {
    explicit Board(const std::string& keys, unsigned functions = 1) : GbePorts("gbe-g114", keys, functions) {}
    GbeG114Model& model(unsigned f = 0) { return GbePorts::model<GbeG114Model>(f); }
    std::uint16_t mdioRead(unsigned reg) {
        wr(kMdic, kMdicRead | 1u << 21 | reg << 16);
        advanceUs(50);
        return std::uint16_t(rd(kMdic));
    }
    void mdioWrite(unsigned reg, std::uint16_t v) {
        wr(kMdic, kMdicWrite | 1u << 21 | reg << 16 | v);
        advanceUs(50);
    }
    std::uint16_t dvlkRead(unsigned reg) {
        wr(kDvlk, reg << 16 | kDvlkRead);
        return std::uint16_t(rd(kDvlk));
    }
};

TEST(GbeG114Model, DeviceIdsAndConfigurationDoneByPort) {
    Board b("", 2);
    for (unsigned f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(b.m->configRead(hwasim::Bdf{0, 3, 0, std::uint8_t(f)}, 0, 2), 0x6E2Bu);
        EXPECT_EQ(b.m->configRead(hwasim::Bdf{0, 3, 0, std::uint8_t(f)}, 2, 2), 0xC914u);
        EXPECT_EQ(b.rd(0x1010, f), 1u << (18 + f));
    }
    Board serdes("media = \"serdes\"\ncfg_done = false");
    EXPECT_EQ(serdes.m->configRead(hwasim::Bdf{0, 3, 0, 0}, 2, 2), 0x1098u);
    EXPECT_EQ(serdes.rd(0x1010), 0u);
}

TEST(GbeG114Model, SwFwSyncMirrorsTheFirmwaresResourceBits) {
    Board b("fw_sync = 0x0A");
    EXPECT_EQ(b.rd(kSwFwSync), 0x000A0000u);
    // The software half is storage; the firmware half cannot be written.
    b.wr(kSwFwSync, 0xFFFF0005);
    EXPECT_EQ(b.rd(kSwFwSync), 0x000A0005u);
    b.model().g114Knobs().fwSync = 0x1;
    EXPECT_EQ(b.rd(kSwFwSync), 0x00010005u);
}

TEST(GbeG114Model, DuvlinkRegistersAfterAReset) {
    Board b("dvlk_31 = 0x0004");
    EXPECT_TRUE(b.model().farEndLoopback());
    EXPECT_EQ(b.dvlkRead(31), 0x0004);
    b.wr(kDvlk, 9u << 16 | GbeG114Model::kDvlkFarEndLoopbackOff);
    b.wr(kDvlk, 16u << 16 | 4);
    EXPECT_FALSE(b.model().farEndLoopback());
    EXPECT_EQ(b.dvlkRead(16), 4);
    // A device reset clears them again: far-end loopback is back on, register 31 at its setting.
    b.wr(kSwFwSync, 0x2);
    b.wr(0x0000, 1u << 26);
    EXPECT_TRUE(b.model().farEndLoopback());
    EXPECT_EQ(b.dvlkRead(16), 0);
    EXPECT_EQ(b.dvlkRead(31), 0x0004);
    ASSERT_EQ(b.model().resetClaims().size(), 1u);
    EXPECT_EQ(b.model().resetClaims()[0], 0x2u);
}

TEST(GbeG114Model, QnvPagesThroughRegisters22And29) {
    Board b("");
    EXPECT_EQ(b.mdioRead(2), 0x0141);
    EXPECT_EQ(b.mdioRead(3) & 0xFFF0, 0x0CA0);
    struct Case {
        unsigned page;
        unsigned reg;
        std::uint16_t value;
    };
    // Registers 85, 6192, 6196, 6226 of the software's numbering, and register 30 of page 3.
    const Case cases[] = {{2, 21, 0x0017}, {193, 16, 0x0800}, {193, 20, 0x0001}, {194, 18, 0x0010}};
    for (const Case& c : cases) {
        b.mdioWrite(22, std::uint16_t(c.page));
        b.mdioWrite(c.reg, c.value);
        EXPECT_EQ(b.model().phy().peek(c.page, c.reg), c.value) << c.page << "/" << c.reg;
    }
    b.mdioWrite(22, 0);
    b.mdioWrite(29, 3);
    b.mdioWrite(30, 0x1234);
    EXPECT_EQ(b.model().phy().peek(3, 30), 0x1234);
    EXPECT_EQ(b.mdioRead(22), 0);
    EXPECT_EQ(b.mdioRead(29), 3);
    // Register 29 does not page registers 16-28, and register 22 not 30 and 31.
    b.mdioWrite(16, 0x0060);
    EXPECT_EQ(b.model().phy().peek(0, 16), 0x0060);
    // A lost page-select write leaves the page as it was.
    b.model().phyKnobs().pageWritesLost = 1;
    b.mdioWrite(22, 5);
    EXPECT_EQ(b.mdioRead(22), 0);
}

TEST(GbeG114Model, EerdReadsTheImageAndEecTellsItsSize) {
    Board b("eeprom_words = 1024\nmac = \"00:AA:00:12:34:56\"");
    const std::uint32_t eec = b.rd(0x0010);
    EXPECT_EQ((eec >> 11) & 0xF, 4u);
    EXPECT_NE(eec & (1u << 10), 0u);
    b.wr(0x0014, 1u << 2 | 1u);
    b.advanceUs(5);
    const std::uint32_t eerd = b.rd(0x0014);
    EXPECT_NE(eerd & 2u, 0u);
    EXPECT_EQ(eerd >> 16, 0x1200u); // bytes 2 and 3 of the address
    EXPECT_EQ(b.model().word(0x12), 0x4000u); // the NVM signature, bits 15:14 = 01b
    EXPECT_EQ(b.model().word(0x3F), std::uint16_t(0xBABA - 0xAA00 - 0x1200 - 0x5634 - 0x4000));
}

} // namespace g114model
