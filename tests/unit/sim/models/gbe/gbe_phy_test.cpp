// The PHY side of the gigabit models, driven through the MAC's registers as the hardware description
// has them (independently of the library's shared code): MDI control timing and its fault knobs, the
// paging of each PHY chip, the wake-up window and debug registers, autonegotiation with the link
// partner and the latched-low link bit, the PHY reset held by CTRL bit 31, the I2C paths to an SFP
// EEPROM and an I2C PHY, QZR access and Duvlink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "gbe/gbe_mac.h"
#include "gbe/gbe_phy_ids.h"
#include "gbe_board.h"
#include "hwasim/machine.h"
#include "test_machine.h"

namespace {

namespace fs = std::filesystem;
using hwasim::Machine;

constexpr hwasim::Bdf kPhyBdf{0, 0, 0x1F, 6};
constexpr std::uint64_t kPhyBar0 = 0xF7C00000;

constexpr std::uint32_t kMdic = 0x0020;
constexpr std::uint32_t kMdicRead = 2u << 26;
constexpr std::uint32_t kMdicWrite = 1u << 26;
constexpr std::uint32_t kMdicReady = 1u << 28;
constexpr std::uint32_t kMdicError = 1u << 30;

struct Board : kestrup_test::BoardMachine {
    Machine* m = nullptr;

    explicit Board(const std::string& keys, const std::string& model = "gbe-eeprom")
        : BoardMachine(Phy(keys, model), "gbe-phy") {
        EXPECT_TRUE(ok()) << error();
        m = ok() ? &machine() : nullptr;
    }
    static kestrup_test::Board Phy(const std::string& keys, const std::string& model) {
        kestrup_test::BoardFunction port = kestrup_test::GbePort(model, keys);
        port.nvmFile = "nvm.bin";
        port.bars = kestrup_test::GbeBars(kPhyBar0, 0);
        return kestrup_test::Board{"phy", "", {port}};
    }
    std::uint32_t rd(std::uint32_t off) { return std::uint32_t(m->physRead(kPhyBar0 + off, 4)); }
    void wr(std::uint32_t off, std::uint32_t v) { m->physWrite(kPhyBar0 + off, 4, v); }
    hwasim::gbe::GbeMacModel& mac() { return dynamic_cast<hwasim::gbe::GbeMacModel&>(*m->model(kPhyBdf)); }

    // One MDI control command, waited for as the hardware needs; the register's value afterwards.
    std::uint32_t mdic(std::uint32_t command) {
        wr(kMdic, command);
        advanceUs(50);
        return rd(kMdic);
    }
    std::uint16_t mdioRead(unsigned addr, unsigned reg) {
        return std::uint16_t(mdic(kMdicRead | addr << 21 | reg << 16));
    }
    void mdioWrite(unsigned addr, unsigned reg, std::uint16_t v) {
        mdic(kMdicWrite | addr << 21 | reg << 16 | v);
    }
};

TEST(GbePhy, ChipTableIsTheKeysChoices) {
    std::string choices;
    std::set<std::uint32_t> ids;
    for (const hwasim::gbe::PhyChip& chip : hwasim::gbe::PhyChips()) {
        if (!choices.empty()) {
            choices += '|';
        }
        choices += chip.name;
        if (chip.name != "none") {
            EXPECT_TRUE(ids.insert(chip.id).second) << chip.name;
            EXPECT_EQ(chip.id & 0xF, 0u) << chip.name;
        }
        EXPECT_EQ(chip.debugPort != 0, chip.paging == hwasim::gbe::PhyPaging::Qrd) << chip.name;
    }
    EXPECT_EQ(choices, hwasim::gbe::PhyChipChoices());
}

TEST(GbePhy, MdicCompletesAfterItsTimeAndAnswersFromThePhy) {
    Board b("phy = \"m88\"\nmdic_us = 40");
    b.wr(kMdic, kMdicRead | 1u << 21 | 2u << 16);
    b.advanceUs(39);
    EXPECT_EQ(b.rd(kMdic) & kMdicReady, 0u) << "not ready before its time";
    b.advanceUs(1);
    const std::uint32_t v = b.rd(kMdic);
    EXPECT_EQ(v & (kMdicReady | kMdicError), kMdicReady);
    EXPECT_EQ(v & 0xFFFF, hwasim::gbe::phyid::kM88 >> 16);
    EXPECT_EQ((v >> 16) & 0x1F, 2u) << "the register echoes";
    EXPECT_EQ((v >> 21) & 0x1F, 1u) << "the address echoes";
    EXPECT_EQ(b.mdioRead(1, 3), (hwasim::gbe::phyid::kM88 & 0xFFF0)) << "revision 0";
    EXPECT_EQ(b.mdioRead(4, 2), 0xFFFFu) << "nothing at address 4";

    // Fault knobs: the error bit (no PHY access), a wrong register echo, and no completion at all.
    auto& k = b.mac().phyKnobs();
    k.mdicErrorNext = 1;
    b.mdioWrite(1, 4, 0x0001);
    EXPECT_NE(b.rd(kMdic) & kMdicError, 0u);
    EXPECT_EQ(b.mdioRead(1, 4), 0x0DE1u) << "the failed write reached nothing; the next command works";
    k.mdicWrongRegister = true;
    EXPECT_EQ((b.mdic(kMdicRead | 1u << 21 | 4u << 16) >> 16) & 0x1F, 5u);
    k.mdicWrongRegister = false;
    k.mdicNeverReady = true;
    b.wr(kMdic, kMdicRead | 1u << 21 | 2u << 16);
    b.advanceUs(100000);
    EXPECT_EQ(b.rd(kMdic) & kMdicReady, 0u);
    const auto& log = b.mac().phyPorts().mdioLog();
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(log.back().completed);
}

TEST(GbePhy, PagingPerChip) {
    {
        // QEP: register 31 takes the whole offset; registers 0-15 ignore the page.
        Board b("phy = \"qep2\"\nmdic_us = 0");
        b.mdioWrite(1, 31, 0x11B1);
        b.mdioWrite(1, 20, 0x1234);
        EXPECT_EQ(b.mac().phy().peek(0x11B1 >> 5, 20), 0x1234u);
        EXPECT_EQ(b.mdioRead(1, 31), 0x11B1u);
        EXPECT_EQ(b.mdioRead(1, 2), hwasim::gbe::phyid::kQep2 >> 16) << "id registers are never paged";
    }
    {
        // M88: register 22 takes the page; page 7 holds the cable length (centimetres).
        Board b("phy = \"m88\"\nmdic_us = 0\ncable_cm = 1234");
        b.mdioWrite(1, 22, 7);
        EXPECT_EQ(b.mdioRead(1, 17), 1234u);
        EXPECT_EQ(b.mdioRead(1, 21) & 0x0400, 0u) << "unit: centimetres";
        b.mdioWrite(1, 22, 0);
        EXPECT_NE(b.mdioRead(1, 17), 1234u) << "page 0 register 17 is the status register";
    }
    {
        // The Marvell parts with the page-register scheme (by the chip's id or `phy_id`): register 22 pages
        // registers 0-28 as well; 29 and 30 are the debug port (six address bits). The older m88 keeps
        // registers 0-15 and 29-30 out of the page.
        for (const char* keys : {"phy = \"m88-gen2\"", "phy = \"m88\"\nphy_id = 0x01410C90"}) {
            SCOPED_TRACE(keys);
            Board b(std::string(keys) + "\nmdic_us = 0\nlink_partner = 0");
            const std::uint16_t control = b.mdioRead(1, 0);
            b.mdioWrite(1, 22, 6);
            b.mdioWrite(1, 0, 0x0008);
            b.mdioWrite(1, 28, 0x2828);
            EXPECT_EQ(b.mac().phy().peek(6, 0), 0x0008u);
            EXPECT_EQ(b.mac().phy().peek(6, 28), 0x2828u);
            EXPECT_EQ(b.mdioRead(1, 0), 0x0008u);
            b.mdioWrite(1, 29, 0x5A);
            b.mdioWrite(1, 30, 0xBEEF);
            EXPECT_EQ(b.mdioRead(1, 29), 0x1Au);
            EXPECT_EQ(b.mac().phy().debugRegister(0x1A), 0xBEEFu);
            EXPECT_EQ(b.mdioRead(1, 30), 0xBEEFu);
            b.mdioWrite(1, 22, 0);
            EXPECT_EQ(b.mdioRead(1, 0), control) << "page 0's control register untouched";
            EXPECT_EQ(b.mdioRead(1, 30), 0xBEEFu) << "the debug port is not paged";
        }
        Board old("phy = \"m88\"\nmdic_us = 0\nlink_partner = 0");
        old.mdioWrite(1, 22, 6);
        old.mdioWrite(1, 9, 0x0300);
        old.mdioWrite(1, 30, 0x1234);
        EXPECT_EQ(old.mac().phy().peek(0, 9), 0x0300u);
        EXPECT_EQ(old.mac().phy().peek(6, 30), 0x1234u);
    }
    {
        // QRD: one page register at address 1 (page << 5), used by both addresses; address 1 reads pages
        // below 768 as 768 up; the g138's debug pair is 29/30 at address 2.
        Board b("phy = \"g138\"\nmdic_us = 0", "gbe-hub");
        EXPECT_EQ(b.mdioRead(2, 2), hwasim::gbe::phyid::kG138[0] >> 16);
        b.mdioWrite(1, 31, 3 << 5);
        b.mdioWrite(2, 20, 0xAAAA);
        b.mdioWrite(1, 20, 0xBBBB);
        EXPECT_EQ(b.mac().phy().peek(3, 20), 0xAAAAu);
        EXPECT_EQ(b.mac().phy().peek(768 + 3, 20), 0xBBBBu);
        b.mdioWrite(2, 29, 67);
        b.mdioWrite(2, 30, 0x7EFF);
        EXPECT_EQ(b.mac().phy().debugRegister(3), 0x7EFFu) << "64 debug registers";
        EXPECT_EQ(b.mdioRead(2, 30), 0x7EFFu);

        // The wake-up window answers only while port control (page 769 register 17) bit 2 is set.
        b.mdioWrite(1, 31, 800 << 5);
        b.mdioWrite(1, 17, 0x0123);
        b.mdioWrite(1, 18, 0x5555);
        EXPECT_EQ(b.mac().phy().wakeupRegister(0x0123), 0u) << "window closed";
        b.mdioWrite(1, 31, 769 << 5);
        b.mdioWrite(1, 17, 0x0004);
        b.mdioWrite(1, 31, 800 << 5);
        b.mdioWrite(1, 17, 0x0123);
        b.mdioWrite(1, 18, 0x5555);
        EXPECT_EQ(b.mac().phy().wakeupRegister(0x0123), 0x5555u);
        EXPECT_EQ(b.mdioRead(1, 18), 0x5555u);
    }
    {
        // QOX: address 2 pages with register 22, address 1 with register 31 (page << 5).
        Board b("phy = \"qox\"\nmdic_us = 0");
        b.mdioWrite(2, 22, 3);
        b.mdioWrite(2, 20, 0x1111);
        b.mdioWrite(1, 31, 770 << 5);
        b.mdioWrite(1, 20, 0x2222);
        EXPECT_EQ(b.mac().phy().peek(3, 20), 0x1111u);
        EXPECT_EQ(b.mac().phy().peek(770, 20), 0x2222u);
    }
    {
        // MMD registers through 13 and 14.
        Board b("phy = \"qmo\"\nmdic_us = 0");
        b.mdioWrite(1, 13, 7);
        b.mdioWrite(1, 14, 0x20);
        b.mdioWrite(1, 13, 0x4007);
        b.mdioWrite(1, 14, 0x0080);
        EXPECT_EQ(b.mac().phy().mmdRegister(7, 0x20), 0x0080u);
        EXPECT_EQ(b.mdioRead(1, 14), 0x0080u);
    }
}

TEST(GbePhy, AutonegotiationResolvesWithThePartnerAndTheLinkBitLatchesLow) {
    Board b("phy = \"m88\"\nmdic_us = 0\nautoneg_ms = 100\nlink_partner = 0x0F");
    auto& phy = b.mac().phy();
    EXPECT_FALSE(phy.linkUp());
    b.advanceUs(100000);
    ASSERT_TRUE(phy.linkUp());
    EXPECT_EQ(phy.speed(), 100u) << "the best both sides have";
    EXPECT_TRUE(phy.fullDuplex());
    EXPECT_EQ(b.mdioRead(1, 1) & 0x0024, 0x0024u) << "link and autonegotiation complete";
    EXPECT_EQ(b.mdioRead(1, 5) & 0x01E0, 0x01E0u) << "the partner's page";
    EXPECT_EQ(b.mdioRead(1, 17) >> 14, 1u) << "M88 status: 100 Mb/s";

    phy.glitchLink();
    EXPECT_EQ(b.mdioRead(1, 1) & 0x0004, 0u) << "the first read shows the failure";
    EXPECT_EQ(b.mdioRead(1, 1) & 0x0004, 0x0004u) << "the second the present state";

    // Restarting autonegotiation drops the link until it resolves again; a partner with 1000 full and
    // a cable that cannot carry it downshifts.
    b.mac().phyKnobs().partner = 0x2F;
    b.mac().phyKnobs().downshift = true;
    b.mdioWrite(1, 0, 0x1340);
    EXPECT_FALSE(phy.linkUp());
    EXPECT_EQ(b.mdioRead(1, 0) & 0x0200, 0u) << "restart clears itself";
    b.advanceUs(100000);
    EXPECT_EQ(phy.speed(), 100u);
    EXPECT_NE(b.mdioRead(1, 17) & 0x0020, 0u) << "downshift reported";

    // Forced 10 full: up when the partner has 10 Mb/s.
    b.mdioWrite(1, 0, 0x0100);
    b.advanceUs(100000);
    EXPECT_EQ(phy.speed(), 10u);
    // Power down: no link.
    b.mdioWrite(1, 0, 0x0900);
    b.advanceUs(200000);
    EXPECT_FALSE(phy.linkUp());
}

TEST(GbePhy, CtrlBit31HoldsThePhyInResetAndItsReleaseRestoresPowerOnValues) {
    {
        Board b("phy = \"m88\"\nmdic_us = 0");
        b.mdioWrite(1, 4, 0x0061);
        b.mdioWrite(1, 0, 0x9140);
        EXPECT_EQ(b.mdioRead(1, 0) & 0x8000, 0u) << "soft reset clears itself";
        EXPECT_EQ(b.mac().phy().softResets(), 1u);

        const std::uint32_t ctrl = b.rd(0x0000);
        b.wr(0x0000, ctrl | 1u << 31);
        EXPECT_EQ(b.mdioRead(1, 2), 0xFFFFu) << "a PHY held in reset does not answer";
        b.advanceUs(100);
        b.wr(0x0000, ctrl);
        EXPECT_EQ(b.mac().phy().hardwareResets(), 1u);
        EXPECT_GE(b.mac().phy().lastResetHoldNs(), 100000u);
        EXPECT_EQ(b.mdioRead(1, 4), 0x0DE1u) << "power-on value again";
    }
    // MANC keeps its power-on value.
    Board blocked("manc = 0x40000");
    EXPECT_EQ(blocked.rd(0x5820), 0x40000u);
}

TEST(GbePhy, I2cPathsAndSideRegisters) {
    {
        // The SFP EEPROM moves the addressed byte in bits 7:0 and the next one in bits 15:8.
        Board b("i2c = \"sfp\"\ni2c_us = 0");
        auto& ports = b.mac().phyPorts();
        ports.setSfpByte(0x1FF, 0x5A);
        b.wr(0x1028, 0x1FFu << 16 | 1u << 27);
        EXPECT_EQ(b.rd(0x1028) & (1u << 29 | 1u << 31 | 0xFFFF), 1u << 29 | 0xFF5Au)
            << "beyond the end: 0xFF";
        b.wr(0x1028, 0x010u << 16 | 0x2211);
        EXPECT_EQ(ports.sfpByte(0x10), 0x11u);
        EXPECT_EQ(ports.sfpByte(0x11), 0x22u);
        b.mac().phyKnobs().i2cErrorNext = 1;
        b.wr(0x1028, 0x010u << 16 | 0x4433);
        EXPECT_NE(b.rd(0x1028) & (1u << 31), 0u);
        EXPECT_EQ(ports.sfpByte(0x10), 0x11u) << "a failed command changes nothing";
    }
    {
        // An I2C PHY: register bytes travel swapped; a command to another address is not acknowledged.
        Board b("phy = \"m88\"\ni2c = \"phy\"\ni2c_us = 0");
        b.wr(0x1028, 4u << 16 | 1u << 24 | 0x3412);
        EXPECT_EQ(b.mac().phy().peek(0, 4), 0x1234u);
        b.wr(0x1028, 4u << 16 | 1u << 24 | 1u << 27);
        EXPECT_EQ(b.rd(0x1028) & 0xFFFF, 0x3412u);
        b.wr(0x1028, 4u << 16 | 2u << 24 | 1u << 27);
        EXPECT_NE(b.rd(0x1028) & (1u << 31), 0u);
    }
    {
        // QZR: closed at power-on; bit 30 opens, bit 31 alone closes; data reaches the named register only
        // while open.
        Board b("qzr_busy_us = 20");
        auto& ports = b.mac().phyPorts();
        EXPECT_EQ(b.rd(0x0024), 0x80000000u);
        b.wr(0x0E10, 0x1);
        EXPECT_TRUE(ports.qzrLog().empty()) << "closed: dropped";
        b.wr(0x0024, 0xC0000000u);
        b.wr(0x0024, 0x20000042u);
        b.wr(0x0E10, 0xCAFEF00Du);
        EXPECT_NE(b.rd(0x0024) & (1u << 16), 0u) << "busy after a data access";
        b.advanceUs(20);
        EXPECT_EQ(b.rd(0x0024), 0x20000042u);
        b.wr(0x0024, 0x80000000u);
        EXPECT_EQ(ports.qzrRegister(0x42), 0xCAFEF00Du);
        ASSERT_EQ(ports.qzrLog().size(), 1u);
        EXPECT_TRUE(ports.qzrLog()[0].lineOverride);
        EXPECT_FALSE(ports.qzrOpen());
    }
    {
        // Duvlink: a write without bit 21 stores, with bit 21 the register's data comes back at once.
        Board b("");
        b.wr(0x0034, 5u << 16 | 0xBEEF);
        b.wr(0x0034, 5u << 16 | 1u << 21);
        EXPECT_EQ(b.rd(0x0034) & 0xFFFF, 0xBEEFu);
        EXPECT_EQ(b.mac().phyPorts().duvlinkRegister(5), 0xBEEFu);
    }
}

} // namespace
