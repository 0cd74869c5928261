// Wake-up detection, EEE low-power idle and the external PHY's cable diagnostic of the gigabit models,
// driven through their registers and the PHY's MMD window, with the faulty forms of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cable_tdr.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_wake.h"
#include "gbe_fixture.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace waketest {

constexpr unsigned kTdrDevice = hwasim::common::CableTdr::kDevice;
constexpr std::uint16_t kTdrControl = hwasim::common::CableTdr::kControl;
constexpr std::uint16_t kTdrStart = hwasim::common::CableTdr::kStart;
constexpr std::uint16_t kTdrStatus = hwasim::common::CableTdr::kStatus;
constexpr std::uint16_t kTdrPairA = hwasim::common::CableTdr::kPairA;

// These bytes stand in wire order; SetStation writes the same address in register form, so the two
// have to change together.
constexpr std::uint8_t kStation[6] = {0x00, 0xAA, 0x00, 0x11, 0x22, 0x33};
constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t kMulticast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
constexpr std::uint8_t kOther[6] = {0x00, 0xAA, 0x00, 0x99, 0x88, 0x77};
constexpr std::uint32_t kAllFilters = 0x000F00FF;

// Casting to a reference makes a model of another type at kBdf throw std::bad_cast, where a
// pointer cast would yield null.
GbeMacModel& Mac(GbeMachine& g) {
    return dynamic_cast<GbeMacModel&>(*g.m->model(kBdf));
}

// Receive address 0 holds the station address.
void SetStation(GbeMachine& g) {
    // The low register takes the first four address bytes, lowest byte first: 00 AA 00 11 becomes
    // 0x1100AA00. The last two, 22 33, become 0x3322 in the high register beside the valid bit.
    g.wr(reg::kRal0, 0x1100AA00);
    g.wr(reg::kRah0, 0x3322 | reg::kRahAddressValid);
}

// A 200-byte frame to `destination`; with `copies` > 0 its payload carries six 0xFF bytes and that many
// copies of the station address.
std::vector<std::uint8_t> Frame(const std::uint8_t* destination, unsigned copies) {
    // The 0x5A filler matches neither the 0xFF run nor the station address, so a frame without
    // copies cannot pass for a magic packet by accident.
    std::vector<std::uint8_t> f(200, 0x5A);
    std::copy(destination, destination + 6, f.begin());
    std::copy(kOther, kOther + 6, f.begin() + 6);
    f[12] = 0x08;
    f[13] = 0x00;
    if (copies > 0) {
        // The 0xFF run fills bytes 30 to 35 and the copies follow at 36. Sixteen copies end at
        // byte 132; 27 is the most that fits, since a 28th would be written past the 200-byte
        // vector.
        std::fill(f.begin() + 30, f.begin() + 36, 0xFF);
        for (unsigned c = 0; c < copies; ++c)
            std::copy(kStation, kStation + 6, f.begin() + 36 + 6 * c);
    }
    return f;
}

// ---- wake-up ----------------------------------------------------------------------------------------------

// Every case arrives with the receiver off: wake-up detection does not need it.
TEST(GbeWake, FramesLatchTheirEvents) {
    GbeMachine g("gbe-g124", "chip = \"g126\"\n");
    SetStation(g);
    // `status` is the exact value expected in the wake status register, so an extra event fails a
    // case as much as a missing one. The frame to kOther carries all sixteen station copies and
    // still latches nothing, because its destination is neither the station nor a group address.
    const struct {
        const char* what;
        const std::uint8_t* destination;
        unsigned copies;
        std::uint32_t filters;
        std::uint32_t status;
    } cases[] = {
        {"broadcast magic packet", kBroadcast, 16, kAllFilters, kWakeMagic | kWakeBroadcast},
        {"magic packet to the station", kStation, 16, kAllFilters, kWakeMagic | kWakeExact},
        {"plain broadcast", kBroadcast, 0, kAllFilters, kWakeBroadcast},
        {"plain multicast", kMulticast, 0, kAllFilters, kWakeMulticast},
        {"multicast magic packet", kMulticast, 16, kAllFilters, kWakeMagic | kWakeMulticast},
        {"magic packet to another station", kOther, 16, kAllFilters, 0},
        {"fifteen copies are no magic packet", kBroadcast, 15, kAllFilters, kWakeBroadcast},
        {"only the broadcast filter", kBroadcast, 16, kWakeBroadcast, kWakeBroadcast},
        {"only the magic-packet filter", kStation, 16, kWakeMagic, kWakeMagic},
        {"no filter", kBroadcast, 16, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g.wr(reg::kWufc, c.filters);
        // One machine serves all the cases and events stay latched, so the last case's bits are
        // cleared by writing ones. The assertion stops the test if some remain, as they would mix
        // with this case's result.
        g.wr(reg::kWus, ~0u);
        ASSERT_EQ(g.rd(reg::kWus), 0u);
        Mac(g).dma().frameArrived(Frame(c.destination, c.copies));
        EXPECT_EQ(g.rd(reg::kWus), c.status);
    }
}

// Two frames add up in the status: the broadcast magic packet gives two bits and the plain frame
// to the station adds the exact-match bit. Writing a single bit back then clears that one and
// leaves the other two.
TEST(GbeWake, StatusKeepsEventsUntilWrittenOne) {
    GbeMachine g("gbe-g124", "chip = \"g126\"\n");
    SetStation(g);
    g.wr(reg::kWufc, kAllFilters);
    Mac(g).dma().frameArrived(Frame(kBroadcast, 16));
    Mac(g).dma().frameArrived(Frame(kStation, 0));
    EXPECT_EQ(g.rd(reg::kWus), kWakeMagic | kWakeBroadcast | kWakeExact);
    g.wr(reg::kWus, kWakeBroadcast);
    EXPECT_EQ(g.rd(reg::kWus), kWakeMagic | kWakeExact);
}

TEST(GbeWake, FaultyDetection) {
    {
        // The same frame and filters latch the magic and broadcast bits on a healthy model; the
        // silent fault leaves the status empty.
        GbeMachine g("gbe-g124", "chip = \"g126\"\nwake_fault = \"silent\"\n");
        SetStation(g);
        g.wr(reg::kWufc, kAllFilters);
        Mac(g).dma().frameArrived(Frame(kBroadcast, 16));
        EXPECT_EQ(g.rd(reg::kWus), 0u);
    }
    {
        // A plain broadcast should latch the broadcast bit alone; this fault adds the exact-match
        // bit to it.
        GbeMachine g("gbe-g124", "chip = \"g126\"\nwake_fault = \"stray\"\n");
        SetStation(g);
        g.wr(reg::kWufc, kAllFilters);
        Mac(g).dma().frameArrived(Frame(kBroadcast, 0));
        EXPECT_EQ(g.rd(reg::kWus), kWakeBroadcast | kWakeExact);
        g.wr(reg::kWus, ~0u);
        // With the filters off the frame causes no event, which shows that the fault only adds to
        // a real event and does not make one up.
        g.wr(reg::kWufc, 0);
        Mac(g).dma().frameArrived(Frame(kBroadcast, 0));
        EXPECT_EQ(g.rd(reg::kWus), 0u) << "no event, nothing stray";
    }
}

// ---- EEE
// ----------------------------------------------------------------------------------------------------

// A g127 whose link is up (`keys` add to it).
struct EeePort {
    GbeMachine g;
    // `keys` goes after the fixed settings, so each key in it has to stand on a line of its own.
    // Negotiation takes 10 ms and the constructor waits 20 ms. The check is an EXPECT because
    // gtest's ASSERT macros return from the function, which a constructor does not allow.
    explicit EeePort(const std::string& keys = "")
        : g("gbe-g124", "chip = \"g127\"\nautoneg_ms = 10\n" + keys) {
        g.advanceUs(20000);
        EXPECT_TRUE(Mac(g).dma().linkUp());
    }
    std::uint32_t eeer() { return g.rd(reg::kEeer); }
    // The frame is addressed to another station, and it ends the idle state all the same.
    void traffic() { Mac(g).dma().frameArrived(Frame(kOther, 0)); }
};

TEST(GbeWakeEee, IdleComesAfterQuietAndTrafficEndsIt) {
    EeePort p("eee_partner = 0\n");
    p.g.wr(reg::kEeer, kEeerTxLpi | kEeerRxLpi);
    p.g.advanceUs(1000);
    EXPECT_EQ(p.eeer(), kEeerTxLpi | kEeerRxLpi) << "no partner to negotiate with: no idle";

    // Forcing negotiation stands in for the absent partner. The port has already been quiet for
    // over 1 ms, so both idle bits show at once.
    p.g.wr(reg::kEeer, kEeerTxLpi | kEeerRxLpi | kEeerForceNegotiation);
    EXPECT_EQ(p.eeer() & kEeerStatusBits, kEeerNegotiated | kEeerRxIdle | kEeerTxIdle);
    p.traffic();
    EXPECT_EQ(p.eeer() & kEeerStatusBits, kEeerNegotiated);
    // The quiet time is bracketed from both sides: 199 us after the frame the port is still awake,
    // and at 201 us it is idle again.
    p.g.advanceUs(199);
    EXPECT_EQ(p.eeer() & kEeerStatusBits, kEeerNegotiated);
    p.g.advanceUs(2);
    EXPECT_EQ(p.eeer() & kEeerStatusBits, kEeerNegotiated | kEeerRxIdle | kEeerTxIdle);

    p.g.wr(reg::kEeer, kEeerForceNegotiation | kEeerTxLpi);
    EXPECT_EQ(p.eeer() & kEeerStatusBits, 0u) << "receive idle not enabled: nothing negotiated";
}

TEST(GbeWakeEee, PartnerNegotiatesAndSoftwareResetKeepsTheSettings) {
    EeePort p;
    // The status bits are written along with the settings to show that they are dropped: peek
    // returns the stored value, while a register read adds the current status to it.
    const std::uint32_t enables = 0x00070000 | kEeerForceNegotiation;
    p.g.wr(reg::kEeer, enables | kEeerStatusBits);
    EXPECT_EQ(Mac(p.g).peek(reg::kEeer), enables) << "the status bits are not stored";
    p.g.wr(reg::kEeer, 0x00070000);
    EXPECT_NE(p.eeer() & kEeerNegotiated, 0u) << "the default partner offers EEE";
    // Bit 26 of the control register starts the software reset. The 20 ms wait outlasts the 10 ms
    // negotiation, so the settings are checked once the link has had time to return.
    p.g.wr(reg::kCtrl, 1u << 26);
    p.g.advanceUs(20000);
    EXPECT_EQ(Mac(p.g).peek(reg::kEeer), 0x00070000u);
}

TEST(GbeWakeEee, FaultyIdle) {
    {
        EeePort p("eee_fault = \"no-idle\"\n");
        p.g.wr(reg::kEeer, kEeerTxLpi | kEeerRxLpi | kEeerForceNegotiation);
        // 5 ms is far beyond the roughly 200 us of quiet after which a healthy port goes idle, so
        // only the negotiated bit may show.
        p.g.advanceUs(5000);
        EXPECT_EQ(p.eeer() & kEeerStatusBits, kEeerNegotiated);
    }
    {
        EeePort p("eee_fault = \"stuck-idle\"\n");
        p.g.wr(reg::kEeer, kEeerTxLpi | kEeerRxLpi | kEeerForceNegotiation);
        // The status is read with no time passing after the frame. A healthy port would have
        // dropped both idle bits here; this one keeps them.
        p.traffic();
        EXPECT_EQ(p.eeer() & kEeerStatusBits, kEeerNegotiated | kEeerRxIdle | kEeerTxIdle);
    }
}

// ---- the cable diagnostic
// ------------------------------------------------------------------------------------

// MMD registers through the clause-22 window (register 13: function and device, 14: address or data).
struct Mmd {
    GbeMachine& g;
    unsigned address() { return Mac(g).phyKnobs().address; }
    // The order matters: register 13 first selects the device with the address function, register
    // 14 then takes the register number, and 0x4000 in register 13 turns register 14 into the data
    // port. Each read and write selects anew, so no access depends on the one before.
    void select(unsigned device, std::uint16_t reg) {
        GbePhy& phy = Mac(g).phy();
        phy.mdioWrite(address(), 13, std::uint16_t(device));
        phy.mdioWrite(address(), 14, reg);
        phy.mdioWrite(address(), 13, std::uint16_t(0x4000 | device));
    }
    std::uint16_t read(unsigned device, std::uint16_t reg) {
        select(device, reg);
        return Mac(g).phy().mdioRead(address(), 14);
    }
    void write(unsigned device, std::uint16_t reg, std::uint16_t value) {
        select(device, reg);
        Mac(g).phy().mdioWrite(address(), 14, value);
    }
};

TEST(GbeWakeTdr, RunsThenReportsTheCable) {
    GbeMachine g("gbe-g124", "chip = \"g126\"\ntdr_ms = 50\ntdr_status = 0x0300\ntdr_pair_a = 0x0500\n"
                             "tdr_pair_b = 0x0600\ntdr_pair_c = 0x0700\ntdr_pair_d = 0x0800\n");
    Mmd mmd{g};
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrControl), 0u);
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrStatus), 0u) << "no diagnostic has run";
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrPairA), 0u);

    mmd.write(kTdrDevice, kTdrControl, kTdrStart);
    // The diagnostic lasts 50 ms. At 49 ms the start bit still reads back and the results are
    // withheld; at 51 ms the bit has cleared itself and the configured status appears.
    g.advanceUs(49000);
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrControl), kTdrStart);
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrStatus), 0u) << "no results while it runs";
    g.advanceUs(2000);
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrControl), 0u);
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrStatus), 0x0300u);
    const std::uint16_t pairs[4] = {0x0500, 0x0600, 0x0700, 0x0800};
    // The pairs' results lie two registers apart, so pair B is read at kTdrPairA + 2 and pair D at
    // kTdrPairA + 6.
    for (unsigned pair = 0; pair < 4; ++pair)
        EXPECT_EQ(mmd.read(kTdrDevice, std::uint16_t(kTdrPairA + 2 * pair)), pairs[pair]) << pair;

    // Other registers of the device, and the same numbers on another device, are storage.
    mmd.write(kTdrDevice, 0xC802, 0x1234);
    EXPECT_EQ(mmd.read(kTdrDevice, 0xC802), 0x1234u);
    mmd.write(7, kTdrControl, 0x00AB);
    EXPECT_EQ(mmd.read(7, kTdrControl), 0x00ABu);
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrControl), 0u);
}

TEST(GbeWakeTdr, StuckDiagnosticNeverEnds) {
    GbeMachine g("gbe-g124", "chip = \"g126\"\ntdr_ms = 50\ntdr_stuck = true\ntdr_pair_a = 0x0500\n");
    Mmd mmd{g};
    mmd.write(kTdrDevice, kTdrControl, kTdrStart);
    // One minute is 1200 times the configured 50 ms, yet the start bit stays set and the
    // configured pair A result never shows.
    g.advanceUs(60000000);
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrControl), kTdrStart);
    EXPECT_EQ(mmd.read(kTdrDevice, kTdrPairA), 0u);
}

} // namespace waketest
