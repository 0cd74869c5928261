// The hub model's link and link-power side, driven through its registers as the hardware description has
// them: STATUS following the PHY's link at the partner's speed and duplex, the latency tolerance message
// and OBFF registers, the platform's latency words in configuration space, the EEE registers in the EMI
// window of the g139 and g132, and the qep_3's Duvlink lock loss.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gbe_fixture.h"

namespace {

using gbetest::GbeMachine;

constexpr std::uint32_t kStatusReg = 0x0008;
constexpr std::uint32_t kMdicReg = 0x0020;
constexpr std::uint32_t kLtrvReg = 0x00F8;
constexpr std::uint32_t kObffHwmReg = 0x00F4;
constexpr std::uint32_t kPbaReg = 0x1000;
constexpr std::uint32_t kOpRead = 2u << 26;
constexpr std::uint32_t kOpWrite = 1u << 26;
constexpr std::uint32_t kReadyBit = 1u << 28;

struct HubLinkBoard : GbeMachine {
    explicit HubLinkBoard(const std::string& keys)
        : GbeMachine("gbe-hub", "mdic_us = 0\nautoneg_ms = 0\n" + keys) {}
    // One MDI command to PHY address `addr`; the completed command word.
    std::uint32_t mdio(unsigned addr, unsigned reg, bool write, std::uint16_t data = 0) {
        wr(kMdicReg, (write ? kOpWrite : kOpRead) | addr << 21 | reg << 16 | data);
        const std::uint32_t v = rd(kMdicReg);
        EXPECT_NE(v & kReadyBit, 0u);
        return v;
    }
    std::uint16_t emiRead(std::uint16_t address) {
        mdio(2, 16, true, address);
        return std::uint16_t(mdio(2, 17, false) & 0xFFFF);
    }
    // A qep-paged register (page select in register 31 at address 1).
    // A PHY reset: CTRL bit 31 holds the PHY in reset, its release resets it (the other CTRL bits kept).
    void phyReset() {
        const std::uint32_t ctrl = rd(0x0000) & ~(1u << 31);
        wr(0x0000, ctrl | 1u << 31);
        wr(0x0000, ctrl);
    }
    std::uint16_t qepRead(unsigned page, unsigned reg) {
        mdio(1, 31, true, std::uint16_t(page << 5));
        return std::uint16_t(mdio(1, reg, false) & 0xFFFF);
    }
};

TEST(GbeHubLink, StatusFollowsTheLinkAtThePartnersSpeedAndDuplex) {
    struct Case {
        std::uint32_t partner;
        std::uint32_t bits; // STATUS bits 0, 1, 7:6
    };
    HubLinkBoard b("phy = \"g132\"\nlink_partner = 0x20");
    for (const Case c :
         {Case{0x20, 0x83}, Case{0x08, 0x43}, Case{0x04, 0x42}, Case{0x02, 0x03}, Case{0x01, 0x02}}) {
        SCOPED_TRACE(c.partner);
        b.hub().phyKnobs().partner = c.partner;
        b.hub().phy().renegotiate();
        EXPECT_EQ(b.rd(kStatusReg) & 0xC3u, c.bits);
    }
    // Without a partner: no link, and no speed or duplex either.
    b.hub().phyKnobs().partner = 0;
    b.hub().phy().renegotiate();
    EXPECT_EQ(b.rd(kStatusReg) & 0xC3u, 0u);
}

TEST(GbeHubLink, LatencyToleranceMessagesObffAndThePlatformsLatencyWords) {
    HubLinkBoard b("ltr_max_snoop = 0x0C21\nltr_max_nosnoop = 0x1003\npba = 0x00100012");
    EXPECT_EQ(b.m->configRead(gbetest::kBdf, 0xA8, 2), 0x0C21u);
    EXPECT_EQ(b.m->configRead(gbetest::kBdf, 0xAA, 2), 0x1003u);
    b.m->configWrite(gbetest::kBdf, 0xA8, 2, 0);
    EXPECT_EQ(b.m->configRead(gbetest::kBdf, 0xA8, 2), 0x0C21u) << "read only";
    EXPECT_EQ(b.rd(kPbaReg), 0x00100012u);

    b.wr(kLtrvReg, 0x80008420u); // no send bit: stored, nothing sent
    EXPECT_TRUE(b.hub().link().ltrMessages().empty());
    b.wr(kLtrvReg, 0xC4208420u);
    ASSERT_EQ(b.hub().link().ltrMessages().size(), 1u);
    EXPECT_EQ(b.hub().link().ltrMessages()[0].snoop, 0x8420);
    EXPECT_EQ(b.hub().link().ltrMessages()[0].noSnoop, 0x8420);
    EXPECT_EQ(b.rd(kLtrvReg), 0x84208420u) << "bit 30 reads 0 once sent";

    b.wr(kObffHwmReg, 0xFFFFFFFF);
    EXPECT_EQ(b.rd(kObffHwmReg), 0x1Fu);
}

TEST(GbeHubLink, EeeRegistersInTheEmiWindow) {
    HubLinkBoard b("phy = \"g139\"\neee_partner = 0x4");
    EXPECT_EQ(b.emiRead(0x040E), 0x0006) << "advertisement at power-on";
    EXPECT_EQ(b.emiRead(0x040F), 0x0004) << "the partner's abilities with link";
    b.mdio(2, 16, true, 0x040F);
    b.mdio(2, 17, true, 0x0006);
    EXPECT_EQ(b.emiRead(0x040F), 0x0004) << "read only";
    b.mdio(2, 16, true, 0x182E);
    b.mdio(2, 17, true, 0x0C00);
    EXPECT_EQ(b.emiRead(0x182E), 0x0C00);
    EXPECT_EQ(b.emiRead(0x182E), 0x0000) << "the PCS status clears on read";
    b.hub().phyKnobs().partner = 0;
    b.hub().phy().renegotiate();
    EXPECT_EQ(b.emiRead(0x040F), 0x0000) << "no link, no partner";

    HubLinkBoard g132("phy = \"g132\"");
    EXPECT_EQ(g132.emiRead(0x8001), 0x0006);
    EXPECT_EQ(g132.emiRead(0x8002), 0x0006);
}

TEST(GbeHubLink, TheQep3LosesLockUntilEnoughPhyResets) {
    HubLinkBoard b("phy = \"qep3\"\nlock_loss_resets = 2");
    EXPECT_EQ(b.qepRead(770, 19) & 0x2, 0x2);
    b.phyReset();
    EXPECT_EQ(b.qepRead(770, 19) & 0x2, 0x2);
    b.phyReset();
    EXPECT_EQ(b.qepRead(770, 19) & 0x2, 0x0);

    HubLinkBoard never("phy = \"qep3\"\nlock_loss_resets = -1");
    never.phyReset();
    never.phyReset();
    never.phyReset();
    EXPECT_EQ(never.qepRead(770, 19) & 0x2, 0x2);
    HubLinkBoard fine("phy = \"qep3\"");
    EXPECT_EQ(fine.qepRead(770, 19) & 0x2, 0x0);
}

} // namespace
