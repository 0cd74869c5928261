// The Yonn and Broadcom boards' PHYs on the model's MDIO bus: reached at the port's PHY address by the
// MDIO masters and the firmware's PHY register commands alike, the Yonn PHY's PMA loopback closing the
// MAC link, its EEPROM kept in the machine's files; other boards keep plain storage there.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillo_board.h"
#include "quillo_rig.h"
#include "test_machine.h"

namespace {

using namespace quillo_test;

constexpr std::uint32_t kFrameAddress = 0xC0000000, kFrameWrite = 0xC4000000, kFrameRead = 0xCC000000;

const kestrup_test::QuilloBoardRow& BoardRow(std::string_view name) {
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards)
        if (name == row.name)
            return row;
    throw std::invalid_argument("no such board");
}

kestrup_test::Board PhyBoard(std::string_view name, const std::string& keys = "") {
    return kestrup_test::Board{"quillo", "", {kestrup_test::QuilloBoardPort(BoardRow(name), keys)}};
}

// Clause-45 frames on MDIO port `port`.
struct ExtPhyMdio {
    QuilloRig& rig;
    unsigned port;
    void frame(std::uint32_t command) { rig.wr(reg::kMdioCommand + 4 * port, command | reg::kMdioBusy); }
    void select(std::uint32_t phy, std::uint32_t mmd, std::uint16_t r) {
        frame(kFrameAddress | mmd << 16 | phy << 21 | r);
    }
    std::uint16_t read(std::uint32_t phy, std::uint32_t mmd, std::uint16_t r) {
        select(phy, mmd, r);
        frame(kFrameRead | mmd << 16 | phy << 21);
        return std::uint16_t(rig.rd(reg::kMdioData + 4 * port) >> 16);
    }
    void write(std::uint32_t phy, std::uint32_t mmd, std::uint16_t r, std::uint16_t value) {
        select(phy, mmd, r);
        rig.wr(reg::kMdioData + 4 * port, value);
        frame(kFrameWrite | mmd << 16 | phy << 21);
    }
};

TEST(QuilloExternalPhy, YonnBoardsCarryTheYonnPhyAtThePortsAddress) {
    QuilloRig rig(PhyBoard("yonn-a", "yonn_kesh_version = 0x0777\nyonn_pma_link_ms = 10"));
    ASSERT_NE(rig.model().yonnPhy(), nullptr);
    EXPECT_EQ(rig.model().bcmPhy(), nullptr);
    ExtPhyMdio mdio{rig, 0};
    EXPECT_EQ(mdio.read(16, 31, 0x0000), 0x0777) << "the Kesh version register";
    EXPECT_EQ(mdio.read(16, 1, 2), 0x002B) << "the board's PHY identity";
    EXPECT_EQ(mdio.read(16, 1, 3), 0x5030);
    mdio.write(17, 31, 0x0000, 0x1234);
    EXPECT_EQ(mdio.read(17, 31, 0x0000), 0x1234) << "another address is plain storage";

    // The firmware's PHY register command reaches the same PHY: an SBus read of the master's version.
    rig.program(AqSet::Tools);
    const auto phyCommand = [&rig](std::uint16_t opcode, std::uint16_t r, std::uint16_t value) {
        Descriptor d = Command(opcode);
        d[16] = 1;
        d[17] = 31;
        Put32(d, 20, r);
        Put32(d, 24, value);
        const Descriptor back = rig.send(AqSet::Tools, d);
        EXPECT_EQ(Get16(back, 6), aq::kRcOk);
        return std::uint16_t(Get32(back, 24));
    };
    phyCommand(aq::kSetPhyRegister, 0xF441, 0x22);
    phyCommand(aq::kSetPhyRegister, 0xF442, 0xFD08);
    phyCommand(aq::kSetPhyRegister, 0xF443, 1);
    EXPECT_EQ(phyCommand(aq::kGetPhyRegister, 0xF443, 0) & 3, 0);
    ASSERT_EQ(rig.model().yonnPhy()->sbusLog.size(), 1u);
    EXPECT_EQ(rig.model().yonnPhy()->sbusLog[0].address, 0xFD08);

    // PMA loopback on all four lanes brings the MAC link up after its delay (the firmware's link is down).
    rig.model().setPartner(false);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus) & reg::kLinkUp, 0u);
    for (std::uint16_t r : {0x0000, 0x2000, 0x4000, 0x6000})
        mdio.write(16, 1, r, 0x0001);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus) & reg::kLinkUp, 0u);
    rig.advanceUs(10000);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus) & reg::kLinkUp, reg::kLinkUp);
    mdio.write(16, 1, 0x4000, 0);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus) & reg::kLinkUp, 0u);

    // The storage view tests poke is the PHY's own.
    rig.model().phyRegister45(16, 7, 0x11) = 0x00A0;
    EXPECT_EQ(mdio.read(16, 7, 0x11), 0x00A0);
}

TEST(QuilloExternalPhy, YonnEepromIsKeptInTheMachinesFiles) {
    QuilloRig rig(PhyBoard("yonn-b"));
    ExtPhyMdio mdio{rig, 0};
    mdio.write(16, 31, 0xF418, 1);
    mdio.write(16, 31, 0xF849, 0x0102);
    mdio.write(16, 31, 0xF84B, 0x00C3);
    mdio.write(16, 31, 0xF848, 0);
    rig.advanceUs(1000);
    EXPECT_EQ(mdio.read(16, 31, 0xF84A), 0x00C3);
    rig.unload();
    std::vector<std::uint8_t> image;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(rig.dir()))
        if (entry.path().filename().string().find("phy_eeprom") != std::string::npos)
            image = kestrup_test::ReadBytes(entry.path());
    ASSERT_EQ(image.size(), 0x10000u);
    EXPECT_EQ(image[0x0102], 0xC3);
    EXPECT_EQ(image[0x0103], 0xFF);
}

TEST(QuilloExternalPhy, BroadcomBoardCarriesTheBroadcomPhyAndOtherBoardsNone) {
    QuilloRig rig(PhyBoard("broadcom", "bcm_reset_ms = 3"));
    ASSERT_NE(rig.model().bcmPhy(), nullptr);
    ExtPhyMdio mdio{rig, 1};
    EXPECT_EQ(mdio.read(4, 1, 0x0000), 0x2040);
    mdio.write(4, 1, 0x0000, 0x8000);
    EXPECT_EQ(mdio.read(4, 1, 0x0000), 0x8000);
    rig.advanceUs(3000);
    EXPECT_EQ(mdio.read(4, 1, 0x0000), 0x2040);
    EXPECT_EQ(mdio.read(4, 1, 3), 0x5040);

    QuilloRig cortina(PhyBoard("cortina"));
    EXPECT_EQ(cortina.model().yonnPhy(), nullptr);
    EXPECT_EQ(cortina.model().bcmPhy(), nullptr);
}

} // namespace
