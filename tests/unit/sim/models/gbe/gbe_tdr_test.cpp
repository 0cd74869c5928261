// The cable of a gigabit port and the PHYs' own TDR engines: the machine-file keys, the register
// encodings each family's software decodes, the run timing and the fault knobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "gbe/gbe_cable.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_phy.h"
#include "gbe/gbe_tdr.h"
#include "gbe_fixture.h"

namespace gtdr {

using hwasim::gbe::CablePair;
using hwasim::gbe::CablePairState;
using hwasim::gbe::GbeCable;
using hwasim::gbe::GbeTdr;
using hwasim::gbe::TdrFault;
using hwasim::gbe::TdrStyle;

// How the software turns a count into metres: max(0, 0.8018 x count - offset), truncated.
std::uint32_t Metres(std::uint32_t count, double offset) {
    // The guard comes before the cast because converting a negative double to an unsigned type is
    // undefined. With offset 28.751, count 64 gives 51.3152 - 28.751 = 22.56, so 22 m, and counts
    // up to 37 come out as 0 m.
    const double m = 0.8018 * count - offset;
    return m <= 0 ? 0 : static_cast<std::uint32_t>(m);
}

// An engine on a cable with a clock and PHY registers of its own.
struct Bench {
    GbeCable cable;
    std::uint64_t nowNs = 0;
    // Indexing creates a missing entry as 0, so a register nobody wrote reads as 0, both for the
    // test and for the engine's lookup.
    std::map<std::pair<unsigned, unsigned>, std::uint16_t> regs;
    GbeTdr tdr;

    // Both lambdas hold `this`, so a Bench must stay where it was built: a copy's engine would
    // still use the first one's clock and registers.
    explicit Bench(TdrStyle style)
        : tdr(cable, style, [this] { return nowNs; },
              [this](unsigned page, unsigned reg) { return regs[{page, reg}]; }) {}

    void write(unsigned page, unsigned reg, std::uint16_t value) {
        // The value is stored before the engine is told, so a lookup made from within written()
        // finds the new value.
        regs[{page, reg}] = value;
        tdr.written(page, reg, value);
    }
    std::uint16_t read(unsigned page, unsigned reg) {
        std::uint16_t value = regs[{page, reg}];
        // The engine may replace the local copy. The stored register keeps its value, which shows
        // again once the engine no longer answers for it.
        tdr.read(page, reg, value);
        return value;
    }
    void advanceMs(std::uint64_t ms) { nowNs += ms * 1'000'000; }
};

TEST(GbeCableKeys, PairWordsParseAndRefuseBadForms) {
    CablePair p;
    EXPECT_EQ(hwasim::gbe::ParseCablePair("short:12", &p), "");
    EXPECT_EQ(p.state, CablePairState::Short);
    EXPECT_EQ(p.metres, 12u);
    EXPECT_EQ(hwasim::gbe::FormatCablePair(p), "short:12");
    EXPECT_EQ(hwasim::gbe::ParseCablePair("untestable", &p), "");
    EXPECT_EQ(p.state, CablePairState::Untestable);
    // In turn: no distance, an empty one, one that is not a number, one too large, a distance on a
    // state that takes none, and an unknown state.
    for (const char* bad : {"short", "open:", "open:x", "open:1001", "good:3", "broken:4"}) {
        SCOPED_TRACE(bad);
        // Starts as Mismatch, which none of the bad words names, so a parser that stored a state
        // before refusing would show.
        CablePair untouched{CablePairState::Mismatch, 7};
        EXPECT_NE(hwasim::gbe::ParseCablePair(bad, &untouched), "");
        EXPECT_EQ(untouched.state, CablePairState::Mismatch);
    }
}

TEST(GbeCableKeys, MachineFileSetsTheCableAndUnpluggedGivesNoLink) {
    // With autoneg_ms = 0 the link can be checked without moving the clock.
    gbetest::GbeMachine machine("gbe-eeprom", "cable_pair_c = \"open:40\"\ncable_tdr_fault = \"stuck\"\n"
                                              "cable_tdr_fault_runs = 2\nautoneg_ms = 0\n");
    ASSERT_TRUE(machine.m);
    auto& model = dynamic_cast<hwasim::gbe::GbeMacModel&>(*machine.m->model(gbetest::kBdf));
    GbeCable& cable = model.phyKnobs().cable;
    EXPECT_TRUE(cable.plugged);
    EXPECT_EQ(cable.pairs[2].state, CablePairState::Open);
    EXPECT_EQ(cable.pairs[2].metres, 40u);
    EXPECT_EQ(cable.tdrFault, TdrFault::Stuck);
    EXPECT_EQ(cable.tdrFaultRuns, 2u);

    // Pair C is open at 40 m, yet the link is up; in this test only the plug changes it.
    EXPECT_TRUE(model.phy().linkUp());
    model.phy().setCablePlugged(false);
    EXPECT_FALSE(model.phy().linkUp());
    // Pair B has no key of its own. Unplugged, seen() reports it open at 0 m, at the near end.
    EXPECT_EQ(cable.seen(1).state, CablePairState::Open);
    EXPECT_EQ(cable.seen(1).metres, 0u);
    model.phy().setCablePlugged(true);
    EXPECT_TRUE(model.phy().linkUp());
}

// The m88 plain engine through the PHY's own MDIO port: the eeprom model's m88 answers at address 1.
TEST(GbeTdrM88, PlainRunThroughThePhyEncodesEachPair) {
    // Pair C is left out on purpose, to give the word of a good pair. The 500 ms run time matches
    // the 500'000'000 ns advance below.
    gbetest::GbeMachine machine("gbe-eeprom",
                                "cable_pair_a = \"short:22\"\ncable_pair_b = \"open:0\"\ncable_pair_d = "
                                "\"untestable\"\ncable_tdr_ms = 500\n");
    ASSERT_TRUE(machine.m);
    auto& model = dynamic_cast<hwasim::gbe::GbeMacModel&>(*machine.m->model(gbetest::kBdf));
    hwasim::gbe::GbePhy& phy = model.phy();
    ASSERT_NE(phy.tdr(), nullptr);
    EXPECT_EQ(phy.tdr()->style(), TdrStyle::M88);
    // Register 22 selects the page, so it must be written before register 28, whose bit 15 starts
    // the run and then reads as busy.
    phy.mdioWrite(1, 22, 0);
    phy.mdioWrite(1, 28, 0x8000);
    EXPECT_EQ(phy.mdioRead(1, 28) & 0x8000, 0x8000) << "busy while the run lasts";
    machine.m->clock().advance(500'000'000);
    EXPECT_EQ(phy.mdioRead(1, 28) & 0x8000, 0);
    std::uint16_t words[4];
    for (unsigned i = 0; i < 4; ++i) {
        // After the run, page i shows pair i's word in register 28.
        phy.mdioWrite(1, 22, std::uint16_t(i));
        words[i] = phy.mdioRead(1, 28);
    }
    // Bits 14:13 hold the state (1 short, 2 open, 3 untestable, 0 for the good pair) and the low
    // byte the count. For 22 m only count 64 decodes back exactly.
    EXPECT_EQ(words[0] & 0x6000, 0x2000);
    EXPECT_EQ(Metres(words[0] & 0xFF, 28.751), 22u);
    EXPECT_EQ(words[1] & 0x6000, 0x4000);
    EXPECT_EQ(Metres(words[1] & 0xFF, 28.751), 0u);
    EXPECT_EQ(words[2], 0);
    EXPECT_EQ(words[3] & 0x6000, 0x6000);
    // The PHY reset ends the run: register 28 is storage again.
    phy.mdioWrite(1, 22, 0);
    phy.mdioWrite(1, 0, std::uint16_t(phy.mdioRead(1, 0) | 0x8000));
    EXPECT_EQ(phy.mdioRead(1, 28), 0x8000) << "what was written, no longer the engine's";
}

TEST(GbeTdrEncodings, DistancesDecodeBackToTheCablesMetres) {
    // 175 m is the longest distance a one-byte M88 count can carry: count 255 decodes to 175.7,
    // truncated to 175.
    for (std::uint32_t m : {0u, 1u, 12u, 22u, 30u, 100u, 175u}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(Metres(hwasim::gbe::TdrM88Count(m), 28.751), m);
        const std::uint16_t qox = hwasim::gbe::TdrQoxWord({CablePairState::Short, m});
        // The low nibble is also part of the count. Count 48 (29 m) would leave it zero and hide
        // the fault, while its neighbour 49 reads 30 m, hence the one metre allowed below.
        EXPECT_NE(qox & 0xF, 0) << "a fault shows in the low nibble";
        // The subtraction is unsigned: a result below m wraps to a huge number and fails, so only
        // m and m + 1 pass.
        EXPECT_LE(Metres(qox & 0xFF, 8.751) - m, 1u);
        const std::uint16_t qef = hwasim::gbe::TdrQefWord({CablePairState::Open, m});
        // The low nine bits count steps of 0.8 m: 16 m is 20, as 20 x 80 / 100 = 16.
        EXPECT_EQ((qef & 0x1FF) * 80u / 100u, m);
        EXPECT_EQ(qef & 0x600, 0x200);
    }
    EXPECT_EQ(hwasim::gbe::TdrQoxWord({CablePairState::Open, 5}) & 0x8000, 0x8000);
    EXPECT_EQ(hwasim::gbe::TdrQoxWord({CablePairState::Good, 0}), 0);
    // The pair number sits in bits 1:0, the metres start at bit 2 and the state is in the top two
    // bits: pair 1 open at 25 m gives 0x8065.
    EXPECT_EQ(hwasim::gbe::TdrLsiAnalysisWord(1, {CablePairState::Open, 25}, false), 0x8000 | (25 << 2) | 1);
    EXPECT_EQ(hwasim::gbe::TdrLsiAnalysisWord(2, {CablePairState::Mismatch, 9}, false), 0x4000 | (9 << 2) | 2);
    // Here the metres stand unscaled below the state in bits 9:8. The last argument forces state
    // 3, even on a good pair.
    EXPECT_EQ(hwasim::gbe::TdrAthWord({CablePairState::Short, 14}, false), 0x0100 | 14);
    EXPECT_EQ(hwasim::gbe::TdrAthWord({CablePairState::Good, 0}, true), 0x0300);
}

TEST(GbeTdrM88, PagedRunStatusNibblesAndCounts) {
    Bench b(TdrStyle::M88);
    b.cable.pairs[1] = {CablePairState::Open, 30};
    b.cable.pairs[2] = {CablePairState::Short, 12};
    b.cable.pairs[3] = {CablePairState::Untestable, 0};
    // Stored directly, without telling the engine, so that only the next write, with bit 15 added,
    // starts the run.
    b.regs[{7, 21}] = 0x0400;
    b.write(7, 21, 0x8400);
    EXPECT_EQ(b.read(7, 21) & 0x0800, 0x0800);
    b.advanceMs(200);
    EXPECT_EQ(b.read(7, 21) & 0x0800, 0);
    // One nibble per pair, pair A lowest: good 1, open 2, short 3, untestable 0.
    EXPECT_EQ(b.read(7, 20), 0x0321);
    EXPECT_EQ(b.read(7, 16), 0);
    // Registers 16 to 19 follow the pair index. The whole register is the count, so no mask is
    // needed: 74 decodes to 30 m.
    EXPECT_EQ(Metres(b.read(7, 17), 28.751), 30u);
    EXPECT_EQ(Metres(b.read(7, 18), 28.751), 12u);
}

TEST(GbeTdrFaults, StuckRunsStayBusyForTheirCountThenRunsComplete) {
    Bench b(TdrStyle::Qox);
    b.cable.tdrFault = TdrFault::Stuck;
    b.cable.tdrFaultRuns = 1;
    b.write(5, 23, 0x8000);
    b.advanceMs(60'000);
    EXPECT_EQ(b.read(5, 23) & 0x8000, 0x8000) << "a stuck run never completes";
    // The stuck run would hold the engine busy, so a reset ends it. The reset keeps the run count,
    // which is why runs() gives 2 below.
    b.tdr.reset();
    b.write(5, 23, 0x8000);
    b.advanceMs(200);
    EXPECT_EQ(b.read(5, 23), 0x4000) << "the next run completes with valid data";
    EXPECT_EQ(b.tdr.runs(), 2u);

    // tdrFaultRuns is still 1 and two runs have gone by, yet this fault acts on the third run.
    b.cable.tdrFault = TdrFault::Invalid;
    b.cable.pairs[0] = {CablePairState::Open, 3};
    b.write(5, 23, 0x8000);
    b.advanceMs(200);
    EXPECT_EQ(b.read(5, 23), 0) << "valid bit clear";
}

TEST(GbeTdrQnv, Register176StartsAndPage5HoldsM88Words) {
    Bench b(TdrStyle::Qnv);
    b.cable.pairs[3] = {CablePairState::Open, 50};
    b.write(5, 16, 0x8000);
    EXPECT_EQ(b.read(5, 16), 0x8000);
    b.advanceMs(200);
    EXPECT_EQ(b.read(5, 16), 0);
    // Pair D's word has the plain M88 layout: open in bits 14:13 and count 99 in the low byte for
    // 50 m.
    EXPECT_EQ(b.read(5, 19) & 0x6000, 0x4000);
    EXPECT_EQ(Metres(b.read(5, 19) & 0xFF, 28.751), 50u);
}

TEST(GbeTdrQrd, LsiNeedsStandbyAndReportsFourPasses) {
    Bench b(TdrStyle::QrdLsi);
    b.cable.pairs[1] = {CablePairState::Open, 25};
    b.cable.pairs[3] = {CablePairState::Mismatch, 7};
    // Without standby the run completes with invalid data.
    b.write(0, 30, 0xC000);
    b.advanceMs(200);
    EXPECT_EQ(b.read(0, 30), 0);
    b.write(0, 18, 0x0404);
    // Bit 15 of register 26 acknowledges the standby asked for through register 18; the run must
    // start after that.
    EXPECT_EQ(b.read(0, 26) & 0x8000, 0x8000);
    b.write(0, 30, 0xC000);
    EXPECT_EQ(b.read(0, 30) & 0x8000, 0x8000);
    b.advanceMs(200);
    EXPECT_EQ(b.read(0, 30), 0x4000);
    // Each read of register 31 moves on to the next pair, so these four reads must stay in order
    // and none may be repeated. A good pair shows only its number.
    EXPECT_EQ(b.read(0, 31), 0x0000);
    EXPECT_EQ(b.read(0, 31), 0x8000 | (25 << 2) | 1);
    EXPECT_EQ(b.read(0, 31), 0x0002);
    EXPECT_EQ(b.read(0, 31), 0x4000 | (7 << 2) | 3);
    b.regs[{0, 31}] = 0x03FC;
    EXPECT_EQ(b.read(0, 31), 0x03FC) << "after four passes the register is the PHY's own again";

    b.cable.tdrFault = TdrFault::NoStandby;
    b.write(0, 18, 0x0404);
    EXPECT_EQ(b.read(0, 26) & 0x8000, 0);
}

TEST(GbeTdrQrd, IndirectWindowAndAthPairs) {
    Bench lsi(TdrStyle::QrdLsiIndirect);
    lsi.cable.pairs[0] = {CablePairState::Short, 4};
    lsi.cable.pairs[2] = {CablePairState::Untestable, 0};
    lsi.write(0, 18, 0x0004);
    lsi.tdr.emiWritten(0xBA1B, 0x8400);
    std::uint16_t v = 0x8400;
    lsi.tdr.emiRead(0xBA1B, v);
    EXPECT_EQ(v & 0x0800, 0x0800);
    lsi.advanceMs(200);
    // emiRead changes its argument in place, so the stored value is put back before each poll of
    // the control register.
    v = 0x8400;
    lsi.tdr.emiRead(0xBA1B, v);
    EXPECT_EQ(v & 0x0800, 0);
    lsi.tdr.emiRead(0xBA1C, v);
    // Pair A is the lowest nibble: short 3, good 1, untestable 0, good 1.
    EXPECT_EQ(v, 0x1013);
    lsi.tdr.emiRead(0xBA1D, v);
    EXPECT_EQ(v, 4);

    Bench ath(TdrStyle::QrdAth);
    ath.cable.pairs[2] = {CablePairState::Short, 33};
    // One run measures one pair, named from bit 8 up, and bit 0 starts it. Register 28 then holds
    // that pair's result alone.
    ath.write(0, 22, (2 << 8) | 1);
    EXPECT_EQ(ath.read(0, 22) & 1, 1);
    ath.advanceMs(200);
    EXPECT_EQ(ath.read(0, 22) & 1, 0);
    EXPECT_EQ(ath.read(0, 28), 0x0100 | 33);
    ath.cable.tdrFault = TdrFault::Invalid;
    ath.write(0, 22, (0 << 8) | 1);
    ath.advanceMs(200);
    EXPECT_EQ(ath.read(0, 28) & 0x0300, 0x0300);
}

TEST(GbeTdrQef, ReadingFollowsTheMdiPairAndUnsteadyNeverRepeats) {
    Bench b(TdrStyle::Qef);
    b.cable.pairs[1] = {CablePairState::Short, 16};
    // This style answers at once: the clock is not moved between the start and the read.
    b.write(0, 29, 0xA000);
    EXPECT_EQ(b.read(0, 29), 0) << "pair A is good";
    // Bit 6 of register 28 moves the measurement to pair B. It is stored directly, and the engine
    // picks it up at the next start.
    b.regs[{0, 28}] = 0x40;
    b.write(0, 29, 0xA000);
    EXPECT_EQ(b.read(0, 29), (1 << 10) | 20);
    b.write(0, 29, 0);
    EXPECT_EQ(b.read(0, 29), 0);

    b.cable.tdrFault = TdrFault::Unsteady;
    std::uint16_t last[3] = {};
    bool threeAlike = false;
    for (int i = 0; i < 10; ++i) {
        b.write(0, 29, 0xA000);
        last[0] = last[1];
        last[1] = last[2];
        last[2] = b.read(0, 29);
        // The last three readings are compared from the third on; before that the window still
        // holds its initial zeros, which could look like a repeat.
        threeAlike = threeAlike || (i >= 2 && last[0] == last[1] && last[1] == last[2]);
    }
    EXPECT_FALSE(threeAlike);
}

} // namespace gtdr
