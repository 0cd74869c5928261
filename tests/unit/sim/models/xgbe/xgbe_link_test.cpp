// The 10-gigabit model's link pipeline driven through BAR 0: the negotiation state a few milliseconds
// after a restart, the link each link mode resolves with each partner, the laser gating optical
// partners, and the pause bits the partner-ability registers and the 1G PCS report.
#include <gtest/gtest.h>

#include <string>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace xgbe_link_test {

using hwasim::Bdf;
using kestrup_test::Board;
using kestrup_test::BoardMachine;

struct LinkRig {
    explicit LinkRig(const std::string& keys)
        : board(Board{"xgbe", "", {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", keys)}}),
          bdf(*Bdf::parse("0000:03:00.0")) {}
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(board.machine().physRead(board.barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        board.machine().physWrite(board.barBase(0, 0) + offset, 4, value);
    }
    void waitMs(std::uint64_t ms) { board.machine().clock().advance(ms * 1000000); }
    BoardMachine board;
    Bdf bdf;
};

constexpr std::uint32_t kAutoc = 0x42A0;
constexpr std::uint32_t kLinks = 0x42A4;
constexpr std::uint32_t kAutoc2 = 0x42A8;
constexpr std::uint32_t kAnlp = 0x42B0;
constexpr std::uint32_t kLinks2 = 0x4324;
constexpr std::uint32_t kPcsStatus = 0x420C;
constexpr std::uint32_t kPcsPartner = 0x421C;
constexpr std::uint32_t kEsdp = 0x20;
constexpr std::uint32_t kRestart = 0x1000;
constexpr std::uint32_t kUp10G = 0x70000000;
constexpr std::uint32_t kUp1G = 0x60000000;
constexpr std::uint32_t kAnComplete = 0x80000000;

TEST(XgbeLink, NegotiationStartsAFewMillisecondsAfterARestart) {
    LinkRig rig("chip = \"t102\"\nlink_partner = \"kx4_kx_kr\"\nan_start_ms = 3\nlink_partner_pause = 1");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    rig.wr(kAutoc, 0xC001C000 | kRestart);
    EXPECT_EQ(rig.rd(kAnlp) & 0xF0000, 0u) << "not yet";
    EXPECT_EQ(rig.rd(kLinks), 0u);
    rig.waitMs(3);
    EXPECT_EQ(rig.rd(kAnlp), 0x10400u) << "running, the partner's symmetric pause";
    EXPECT_EQ(rig.rd(kLinks2) & 0x40, 0x40u) << "the partner negotiates";
    EXPECT_EQ(rig.rd(kLinks), kAnComplete | kUp10G);

    LinkRig never("chip = \"t102\"\nlink_partner = \"kx4_kx_kr\"\nan_never_starts = true");
    never.wr(kAutoc, 0xC001C000 | kRestart);
    never.waitMs(100);
    EXPECT_EQ(never.rd(kAnlp), 0u);
    EXPECT_EQ(never.rd(kLinks), 0u);
    EXPECT_EQ(never.rd(kLinks2), 0u);

    LinkRig later("chip = \"t104\"\nlink_partner = \"kx4_kx_kr\"");
    later.wr(kAutoc, 0xC001C000 | kRestart);
    later.waitMs(100);
    EXPECT_EQ(later.rd(kLinks), 0u) << "only the t101 and t102 have this pipeline";
}

TEST(XgbeLink, LinkByModeAndPartner) {
    struct Case {
        const char* partner;
        std::uint32_t autoc, autoc2;
        std::uint32_t links;
    };
    const Case cases[] = {
        {"none", 0xC001C000, 0, 0},
        {"kx4_kx_kr", 0xC001C000, 0, kAnComplete | kUp10G},
        {"kx", 0xC001C000, 0, kAnComplete | kUp1G},
        {"kx", 0x8001C000, 0, 0},             // KX4 and KR offered: nothing in common
        {"kr", 0x00016000, 0, kUp10G},        // 10G serial KR
        {"sfi", 0x00006000, 0x20000, kUp10G}, // 10G serial SFI
        {"sfi_1g", 0x00006000, 0x20000, 0},
        {"sfi", 0x00000000, 0, kUp1G},     // 1G through the module
        {"sfi", 0x00000200, 0, 0},         // 1G KX/BX wants a backplane partner
        {"kx4_kx", 0x00002080, 0, kUp10G}, // 10G parallel KX4
        {"kx4_kx", 0x0000A000, 0, 0},      // SGMII
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.partner) + " " + std::to_string(c.autoc));
        LinkRig rig(std::string("chip = \"t102\"\nlink_partner = \"") + c.partner + "\"");
        ASSERT_TRUE(rig.board.ok()) << rig.board.error();
        rig.wr(kAutoc2, c.autoc2);
        rig.wr(kAutoc, c.autoc | kRestart);
        rig.waitMs(5);
        EXPECT_EQ(rig.rd(kLinks), c.links);
    }
    // A broken KR lane: the negotiation completes on KR without a link.
    LinkRig kr("chip = \"t102\"\nlink_partner = \"kx4_kx_kr\"\nlink_kr_fails = true");
    kr.wr(kAutoc, 0xC001C000 | kRestart);
    kr.waitMs(5);
    EXPECT_EQ(kr.rd(kLinks), kAnComplete);
    kr.wr(kAutoc, 0xC000C000 | kRestart);
    kr.waitMs(5);
    EXPECT_EQ(kr.rd(kLinks), kAnComplete | kUp10G) << "KX4 without KR";
}

TEST(XgbeLink, OpticalPartnersNeedTheLaserAndReportPauseThroughThePcs) {
    LinkRig rig("chip = \"t102\"\nlink_partner = \"sfi\"\nlink_partner_pause = 2");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    rig.wr(kAutoc, 0x4000); // 1G negotiated through the PCS
    EXPECT_EQ(rig.rd(kLinks), kUp1G);
    EXPECT_EQ(rig.rd(kPcsStatus) & 0x10000, 0x10000u);
    EXPECT_EQ(rig.rd(kPcsPartner), 0x100u) << "asymmetric pause only";
    rig.wr(kEsdp, 0x8); // laser off
    EXPECT_EQ(rig.rd(kLinks), 0u);
    EXPECT_EQ(rig.rd(kPcsStatus), 0u);
    EXPECT_EQ(rig.rd(kPcsPartner), 0u);
    rig.wr(kEsdp, 0);
    rig.wr(kAutoc, 0x0000); // 1G without negotiation: link, no PCS negotiation
    EXPECT_EQ(rig.rd(kLinks), kUp1G);
    EXPECT_EQ(rig.rd(kPcsStatus), 0u);
    // What software writes to LINKS stays beside the pipeline's state.
    rig.wr(kLinks, 0x08000000);
    EXPECT_EQ(rig.rd(kLinks), 0x08000000u | kUp1G);
}

} // namespace xgbe_link_test
