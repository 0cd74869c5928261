// The 10-gigabit model's ports on the machine's wire: two ports on one cable link at the speed both offer
// and carry each other's frames; whatever takes one port's link down (its PHY powered down or looping,
// another advertisement, a PHY reset) reaches the other end as a link change with its cause; the wire
// hears of every change (link flops, a bridge partner's BPDUs); the t106 takes its link from the wire.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "xgbe_dma_rig.h"

namespace xgbe_wire_test {

using hwasim::Bdf;
using hwasim::WireMode;
using xgbetest::DmaPort;

constexpr std::uint32_t kEicr = 0x800;
constexpr std::uint32_t kLinkChange = 1u << 20;
constexpr std::uint32_t kLinks = 0x42A4;
constexpr std::uint32_t kUp10g = 0x70000000; // LINKS: up, speed 3
constexpr std::uint32_t kUp1g = 0x60000000;  // speed 2
constexpr std::uint32_t kUp5g = 0x58000000;  // speed 1 with the t105's bit 27

// The MDIO master: a clause-45 address cycle, then a write or read cycle of the PHY at address 0.
constexpr std::uint32_t kMsca = 0x425C;
constexpr std::uint32_t kMsrwd = 0x4260;
constexpr std::uint32_t kMdioGo = 1u << 30;

void MdioAddress(DmaPort& p, std::uint32_t mmd, std::uint16_t reg) {
    p.wr(kMsca, reg | mmd << 16 | kMdioGo);
}

void PhyWrite(DmaPort& p, std::uint32_t mmd, std::uint16_t reg, std::uint16_t value) {
    MdioAddress(p, mmd, reg);
    p.wr(kMsrwd, value);
    p.wr(kMsca, mmd << 16 | 1u << 26 | kMdioGo);
}

std::uint16_t PhyRead(DmaPort& p, std::uint32_t mmd, std::uint16_t reg) {
    MdioAddress(p, mmd, reg);
    p.wr(kMsca, mmd << 16 | 3u << 26 | kMdioGo);
    return std::uint16_t(p.rd(kMsrwd) >> 16);
}

// The t106's internal PHY on the side band: a control write names the register (and reads it into the
// data word), a data write that follows writes it.
constexpr std::uint32_t kSideControl = 0x11144;
constexpr std::uint32_t kSideData = 0x11148;

void SideWrite(DmaPort& p, std::uint32_t reg, std::uint32_t value) {
    p.wr(kSideControl, reg);
    p.wr(kSideData, value);
}

std::uint32_t SideRead(DmaPort& p, std::uint32_t reg) {
    p.wr(kSideControl, reg);
    return p.rd(kSideData);
}

constexpr std::uint32_t kIphyLinkCtrl = 0x420C;
constexpr std::uint32_t kIphyLinkStatus = 0x4200;
constexpr std::uint32_t kIphyRestartWithAn = (1u << 31) | (1u << 29);
constexpr std::uint32_t kIphyAnComplete = 1u << 28;
constexpr std::uint32_t kIphyPcsControl = 0x4010;
constexpr std::uint32_t kIphyPcsLoop = 1u << 10;

const char* const kPhy = "phy_id = 0x01540200\n";

std::string Keys(const std::string& chip, const std::string& keys) {
    return "chip = \"" + chip + "\"\n" + keys;
}

// Two ports on one cable: A at 03:00.0, B at 04:00.0 naming A.
struct Cable {
    Cable(const std::string& chipA, const std::string& keysA, const std::string& chipB,
          const std::string& keysB)
        : board(kestrup_test::Board{
              "xgbe-cable",
              "",
              {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", Keys(chipA, keysA)),
               kestrup_test::ModelFunction("xgbe", "0000:04:00.0",
                                           Keys(chipB, keysB + "wire = \"0000:03:00.0\"\n"))}}),
          a(board, 0, *Bdf::parse("0000:03:00.0"), xgbetest::kRam),
          b(board, 1, *Bdf::parse("0000:04:00.0"), xgbetest::kRam + 0x1000000) {}
    hwasim::Machine& m() { return board.machine(); }
    kestrup_test::BoardMachine board;
    DmaPort a;
    DmaPort b;
};

TEST(XgbeWire, CabledPortsLinkAtTheSpeedBothOfferAndCarryEachOthersFrames) {
    struct Case {
        const char *chipA, *keysA, *chipB, *keysB;
        std::uint32_t links;
    };
    const Case cases[] = {
        {"t104", kPhy, "t104", kPhy, kUp10g},
        {"t104", "", "t105", kPhy, kUp10g},
        {"t105", kPhy, "t105", kPhy, kUp10g},
        {"t106_x", "", "t106_a", "", kUp10g},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chipA) + " with " + c.chipB);
        Cable cable(c.chipA, c.keysA, c.chipB, c.keysB);
        ASSERT_TRUE(cable.board.ok()) << cable.board.error();
        EXPECT_EQ(cable.a.rd(kLinks), c.links);
        EXPECT_EQ(cable.b.rd(kLinks), c.links);
        EXPECT_EQ(cable.m().wire().mode(cable.a.bdf), WireMode::Cable) << "B's cable names A";

        cable.a.setUp(0);
        cable.b.setUp(0);
        const std::vector<std::uint8_t> toB = DmaPort::Frame(200), toA = DmaPort::Frame(90);
        cable.a.send(0, toB);
        cable.b.send(0, toA);
        ASSERT_EQ(cable.b.rd(0x1010), 1u) << "B received one frame";
        ASSERT_EQ(cable.a.rd(0x1010), 1u);
        std::vector<std::uint8_t> got(200);
        cable.m().physReadBlock(cable.b.rxBuffer(0), got.data(), got.size());
        EXPECT_EQ(got, toB);
        got.resize(90);
        cable.m().physReadBlock(cable.a.rxBuffer(0), got.data(), got.size());
        EXPECT_EQ(got, toA);
    }
}

// Whatever takes B's side of the line away shows on A: its link goes down and the link-change cause is
// set; undone, A's link comes back with the cause set again.
TEST(XgbeWire, APortThatGoesDownTakesThePeersLinkAndRaisesItsCause) {
    struct Case {
        const char* name;
        const char* chip;
        const char* keys;
        std::function<void(DmaPort&, bool)> down; // true: go down, false: come back
    };
    const Case cases[] = {
        {"PMA powered down", "t104", kPhy,
         [](DmaPort& p, bool down) { PhyWrite(p, 1, 0, down ? 0x0800 : 0); }},
        {"PHY PCS loopback", "t104", kPhy,
         [](DmaPort& p, bool down) { PhyWrite(p, 3, 0, down ? 0x4000 : 0); }},
        {"t105 system loopback", "t105", kPhy,
         [](DmaPort& p, bool down) { PhyWrite(p, 30, 0xC47A, down ? 1 : 0); }},
        {"t106 internal PCS loop", "t106_x", "",
         [](DmaPort& p, bool down) { SideWrite(p, kIphyPcsControl, down ? kIphyPcsLoop : 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cable cable(c.chip, c.keys, c.chip, c.keys);
        ASSERT_TRUE(cable.board.ok()) << cable.board.error();
        ASSERT_EQ(cable.a.rd(kLinks), kUp10g);
        (void)cable.a.rd(kEicr); // what the machine's start left
        c.down(cable.b, true);
        EXPECT_EQ(cable.a.rd(kLinks), 0u);
        EXPECT_EQ(cable.a.rd(kEicr) & kLinkChange, kLinkChange);
        EXPECT_EQ(cable.a.rd(kEicr), 0u) << "read, the cause is gone";
        c.down(cable.b, false);
        EXPECT_EQ(cable.a.rd(kLinks), kUp10g);
        EXPECT_EQ(cable.a.rd(kEicr) & kLinkChange, kLinkChange);
        EXPECT_EQ(cable.b.rd(kLinks), kUp10g);
    }
}

// A new advertisement on one end is a new link at another speed on both; a PHY reset brings the
// advertisement of power-on back.
TEST(XgbeWire, AnotherAdvertisementOrAPhyResetRenegotiatesBothEnds) {
    Cable cable("t105", kPhy, "t105", kPhy);
    ASSERT_TRUE(cable.board.ok()) << cable.board.error();
    (void)cable.a.rd(kEicr);
    (void)cable.b.rd(kEicr);
    PhyWrite(cable.b, 7, 0x20, 0); // B stops advertising 10 Gb/s
    EXPECT_EQ(cable.a.rd(kLinks), kUp5g);
    EXPECT_EQ(cable.b.rd(kLinks), kUp5g);
    EXPECT_EQ(cable.a.rd(kEicr) & kLinkChange, kLinkChange);
    EXPECT_EQ(cable.b.rd(kEicr) & kLinkChange, kLinkChange);
    PhyWrite(cable.b, 4, 0, 0x8000); // PHY XS reset
    EXPECT_EQ(cable.a.rd(kLinks), kUp10g);
    EXPECT_EQ(cable.a.rd(kEicr) & kLinkChange, kLinkChange);
    EXPECT_EQ(cable.b.rd(kEicr) & kLinkChange, kLinkChange);
    // A write that changes nothing is no link change.
    PhyWrite(cable.b, 7, 0x20, 0x1000);
    EXPECT_EQ(cable.a.rd(kEicr), 0u);
    EXPECT_EQ(cable.b.rd(kEicr), 0u);
}

// The wire learns of the port's link: a link that is to flop drops and comes back, and a bridge partner
// sends its BPDUs only while the link is up.
TEST(XgbeWire, TheWireHearsOfThePortsLinkChanges) {
    const char* chips[] = {"t104", "t105"};
    for (const char* chip : chips) {
        SCOPED_TRACE(chip);
        xgbetest::DmaRig flop(chip, std::string(kPhy) +
                                        "copper_partner = \"10g\"\nwire_link_flops = 1\n"
                                        "wire_link_flop_after_ms = 1\nwire_link_flop_down_ms = 2\n");
        ASSERT_TRUE(flop.board.ok()) << flop.board.error();
        ASSERT_EQ(flop.rd(kLinks), kUp10g);
        flop.m().clock().advance(1'500'000);
        EXPECT_EQ(flop.m().wire().linkFlopsDone(flop.bdf), 1u);
        EXPECT_EQ(flop.rd(kLinks), 0u) << "the line is dead";
        EXPECT_EQ(flop.rd(kEicr) & kLinkChange, kLinkChange);
        flop.m().clock().advance(2'000'000);
        EXPECT_EQ(flop.rd(kLinks), kUp10g);
        EXPECT_EQ(flop.rd(kEicr) & kLinkChange, kLinkChange);

        xgbetest::DmaRig bridge(chip, std::string(kPhy) + "copper_partner = \"1g\"\npartner_bpdu_ms = 1\n");
        ASSERT_TRUE(bridge.board.ok()) << bridge.board.error();
        ASSERT_EQ(bridge.rd(kLinks), kUp1g);
        bridge.m().clock().advance(3'500'000);
        EXPECT_EQ(bridge.m().wire().bpdusSent(bridge.bdf), 3u);
        PhyWrite(bridge, 1, 0, 0x0800); // the PMA powered down: no link, no bridge
        bridge.m().clock().advance(5'000'000);
        EXPECT_EQ(bridge.m().wire().bpdusSent(bridge.bdf), 3u);
        PhyWrite(bridge, 1, 0, 0);
        bridge.m().clock().advance(2'500'000);
        EXPECT_EQ(bridge.m().wire().bpdusSent(bridge.bdf), 5u) << "the bridge starts again with the link";
    }

    // The t102's negotiated link comes up `an_start_ms` after its restart, with nothing written meanwhile.
    xgbetest::DmaRig t102("t102", "link_partner = \"kx4_kx_kr\"\nan_start_ms = 2\npartner_bpdu_ms = 1\n");
    ASSERT_TRUE(t102.board.ok()) << t102.board.error();
    t102.m().clock().advance(2'500'000);
    EXPECT_EQ(t102.rd(kEicr) & kLinkChange, kLinkChange);
    t102.m().clock().advance(2'000'000);
    EXPECT_EQ(t102.m().wire().bpdusSent(t102.bdf), 2u);
    t102.wr(0x42A0, 0xC001C000 | 0x1000); // a restart: down until the negotiation starts again
    EXPECT_EQ(t102.rd(kEicr) & kLinkChange, kLinkChange);
    EXPECT_EQ(t102.rd(kLinks), 0u);
    t102.m().clock().advance(2'500'000);
    EXPECT_EQ(t102.rd(kLinks), 0xF0000000u) << "negotiated, up at 10 Gb/s";
    EXPECT_EQ(t102.rd(kEicr) & kLinkChange, kLinkChange);
}

// A t106 without a copper PHY: LINKS reports the link with the partner `phy_link` describes or the wire
// names, a change sets the link-change cause, and the internal PHY's negotiation needs a partner on the
// wire.
TEST(XgbeWire, T106LinkComesFromTheWire) {
    struct Case {
        const char* chip;
        const char* keys;
        std::uint32_t links;
    };
    const Case cases[] = {
        {"t106_x", "", 0},
        {"t106_x", "phy_link = \"10g\"\n", kUp10g},
        {"t106_a", "phy_link = \"1g\"\n", kUp1g},
        {"t106_a", "phy_link = \"10g\"\nwire = \"unplugged\"\n", 0},
        {"t106_x", "wire = \"loopback\"\n", kUp10g},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        xgbetest::DmaRig rig(c.chip, c.keys);
        ASSERT_TRUE(rig.board.ok()) << rig.board.error();
        EXPECT_EQ(rig.rd(kLinks), c.links);
    }

    xgbetest::DmaRig rig("t106_a", "phy_link = \"10g\"\n");
    ASSERT_EQ(rig.rd(kEicr), 0u) << "the link the port starts with raises nothing";
    rig.m().wire().connect(rig.bdf, WireMode::Unplugged);
    EXPECT_EQ(rig.rd(kLinks), 0u);
    EXPECT_EQ(rig.rd(kEicr) & kLinkChange, kLinkChange);
    SideWrite(rig, kIphyLinkCtrl, kIphyRestartWithAn);
    EXPECT_EQ(SideRead(rig, kIphyLinkStatus) & kIphyAnComplete, 0u) << "nobody on the line negotiates";
    rig.m().wire().connect(rig.bdf, WireMode::Loopback);
    EXPECT_EQ(rig.rd(kLinks), kUp10g);
    EXPECT_EQ(rig.rd(kEicr) & kLinkChange, kLinkChange);
    SideWrite(rig, kIphyLinkCtrl, kIphyRestartWithAn);
    EXPECT_EQ(SideRead(rig, kIphyLinkStatus) & kIphyAnComplete, kIphyAnComplete);
    rig.m().wire().connect(rig.bdf, WireMode::Unplugged);
    EXPECT_EQ(SideRead(rig, kIphyLinkStatus) & kIphyAnComplete, 0u) << "the partner went away";
}

// A t106 with a copper PHY: the PHY's link registers report the wire's link and a change raises the
// PHY's link alarm (read once); a powered-down PHY has no link and raises no alarm; LINKS stays as written.
TEST(XgbeWire, T106CopperPhyReportsTheWire) {
    xgbetest::DmaRig rig("t106_x", "phy_id = 0x01540241\nphy_link = \"1g\"\n");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    EXPECT_EQ(PhyRead(rig, 7, 1) & 0x4, 0x4u);
    EXPECT_EQ(PhyRead(rig, 7, 0xC800) & 0x7, 5u) << "1 Gb/s";
    EXPECT_EQ(PhyRead(rig, 7, 0xE820), 0u) << "phy_lplu_partner_1g";
    EXPECT_EQ(PhyRead(rig, 7, 0xCC01), 0u) << "no alarm at power-on";

    rig.m().wire().connect(rig.bdf, WireMode::Unplugged);
    EXPECT_EQ(PhyRead(rig, 7, 1) & 0x4, 0u);
    EXPECT_EQ(PhyRead(rig, 7, 0xC800) & 0x7, 0u);
    EXPECT_EQ(PhyRead(rig, 7, 0xCC01), 1u) << "the link alarm";
    EXPECT_EQ(PhyRead(rig, 7, 0xCC01), 0u) << "cleared by its read";
    EXPECT_EQ(rig.rd(kLinks), 0u);
    EXPECT_EQ(rig.rd(kEicr), 0u);

    rig.m().wire().connect(rig.bdf, WireMode::Loopback);
    EXPECT_EQ(PhyRead(rig, 7, 0xC800) & 0x7, 7u) << "its own 10 Gb/s through the plug";
    EXPECT_EQ(PhyRead(rig, 7, 0xCC01), 1u);
    PhyWrite(rig, 30, 0, 0x0800); // powered down
    EXPECT_EQ(PhyRead(rig, 7, 1) & 0x4, 0u);
    EXPECT_EQ(PhyRead(rig, 7, 0xCC01), 0u) << "a powered-down PHY raises nothing";
}

} // namespace xgbe_wire_test
