// The IEEE compliance frame and the 10-gigabit test modes on the family's test board: SerDes pattern
// programs, 10GBASE-T and copper modes, lane flags, the logarithms and the serial-link signal quality.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../adapters/module3/tundro_d_fixture.h"
#include "device_api.h"
#include "device_api2.h"
#include "diag_nodes.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "ieee.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "trace_query.h"
#include "xgbe/xgbe.h"

namespace {

using tundrotest::TundroDiagFixture;

// The 10GBASE-T PHY of the family (high word 0x00A1): its stop leaves the SerDes registers alone, so a
// set-up's writes stay to be read.
const std::string kTnPhy = "phy_id = 0x00A19410\n";

// The PHY helpers go straight to the board model rather than through the driver's PHY calls, so a
// test can plant a former mode and read the result on its own terms. Writes lists the values
// written to one register in order, for the cases where a final value would hide a step in
// between.
class IeeeTundroTest : public TundroDiagFixture {
  protected:
    u16 Phy(u32 device, u32 reg) { return Model().phy().read(device, static_cast<u16>(reg)); }
    void SetPhy(u32 device, u32 reg, u16 value) { Model().phy().write(device, static_cast<u16>(reg), value); }
    std::vector<u32> Writes(u32 offset) { return kestrup_test::RegisterWritesTo(offset); }
};

// Each row starts from the same four register values, so a result shows both what a mode writes
// and what it must leave. Mode 54, for example, sets bit 0 of A and bits 31-30 of B but leaves C
// and D, while mode 65 clears C and D to 0.
TEST_F(IeeeTundroTest, SerdesPatternModesProgramTheFourRegisters) {
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    // The start values leave room for the modes' bits: bit 0 of A and bits 31-29 of B are clear. C
    // and D are not zero, so a register that was kept differs from one that was cleared.
    constexpr u32 kA = 0x00001230, kB = 0x0000ABCD, kC = 0x11112222, kD = 0x333;
    struct Case {
        u32 mode;
        u32 first, second; // custom words
        u32 a, b, c, d;
    } const cases[] = {
        {54, 0, 0, kA | 1, kB | 0xC0000000u, kC, kD},
        {64, 0, 0, kA | 1, kB | 0x80000000u, 0x00FFFFFFu, 0xFFFu},
        {65, 0, 0, kA | 1, kB | 0x80000000u, 0, 0},
        {66, 0, 0, kA | 1, kB | 0x80000000u, 0x0FAAAB05u, 0x155u},
        {67, 0, 0, kA | 1, kB | 0x80000000u, 0x0FAC14FAu, 0x305u},
        // A custom word of 0 keeps what the register held.
        {68, 0, 0, kA | 1, kB | 0x80000000u, kC, kD},
        {68, 0x0F0F0F0Fu, 0, kA | 1, kB | 0x80000000u, 0x0F0F0F0Fu, kD},
        {68, 0x0F0F0F0Fu, 0x2AAu, kA | 1, kB | 0x80000000u, 0x0F0F0F0Fu, 0x2AAu},
        {58, 0, 0, kA, kB, kC, kD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetReg(IEEE_TUNDRO_SERDES_A, kA);
        SetReg(IEEE_TUNDRO_SERDES_B, kB | 0x60000000u); // a former mode's top bits are replaced
        SetReg(IEEE_TUNDRO_SERDES_C, kC);
        SetReg(IEEE_TUNDRO_SERDES_D, kD);
        IEEE_TEST_RECORD record{};
        record.CustomWords[0] = c.first;
        record.CustomWords[1] = c.second;
        // Planted so that the zero expected below has to come from the set-up and not from the
        // fresh record.
        record.TrafficKind = IEEE_TRAFFIC_FRAMES;
        // Mode 58 succeeds without touching the four registers, so the planted bits 30-29 stay and
        // B reads 0x6000ABCD. Its table row holds the plain kB, hence the separate expectation;
        // mode 54 ends at 0xC000ABCD instead.
        const u32 b = c.mode == 58 ? kB | 0x60000000u : c.b;
        EXPECT_EQ(_IeeeTundroSetupTest(node, c.mode, &record), HWA_SUCCESS);
        EXPECT_EQ(Reg(IEEE_TUNDRO_SERDES_A), c.a);
        EXPECT_EQ(Reg(IEEE_TUNDRO_SERDES_B), b);
        EXPECT_EQ(Reg(IEEE_TUNDRO_SERDES_C), c.c);
        EXPECT_EQ(Reg(IEEE_TUNDRO_SERDES_D), c.d);
        EXPECT_EQ(record.TrafficKind, 0u) << "the serial modes send no frames";
        EXPECT_EQ(record.TestMode, c.mode);
    }
}

// The set-up has to write B twice, first with bit 31 alone and then with bits 31-29. Both writes
// keep the low bits, here 5.
TEST_F(IeeeTundroTest, Mode53ForcesTheSerdesBeforeItSetsTheFinalBits) {
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    SetReg(IEEE_TUNDRO_SERDES_B, 0x00000005u);
    hwahost::sim::ClearTrace();
    IEEE_TEST_RECORD record{};
    EXPECT_EQ(_IeeeTundroSetupTest(node, 53, &record), HWA_SUCCESS);
    // Comparing the whole sequence checks the order as well; a read of the register would show
    // only 0xE0000005.
    EXPECT_EQ(Writes(IEEE_TUNDRO_SERDES_B), (std::vector<u32>{0x80000005u, 0xE0000005u}));
}

// The same test-mode value occurs with different group bits: modes 23 and 34 both set 0x8400 in
// 1.0084, and only 7.C400 and 1.C412 tell them apart.
TEST_F(IeeeTundroTest, TenGigabitModesSetTheTestModeRegisterAndTheGroupBits) {
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    struct Case {
        u32 mode;
        u16 an, pma, testMode;
    } const cases[] = {
        {20, 0x0000, 0x0000, 0x2000}, {23, 0x0000, 0x0000, 0x8400}, {30, 0x0000, 0x0000, 0xE000},
        {34, 0x0400, 0x8000, 0x8400}, {42, 0x0800, 0x4000, 0x2000}, {52, 0x0800, 0x4000, 0xE000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both group registers start with their two group bits set and one unrelated low bit. The
        // set-up must clear the former group and keep the low bit: mode 34 turns 0x0C01 into
        // 0x0401 and 0xC002 into 0x8002, while mode 20 leaves just 0x0001 and 0x0002.
        SetPhy(7, 0xC400, 0x0C01);
        SetPhy(1, 0xC412, 0xC002);
        SetPhy(1, 0x0084, 0x0003); // bits already set stay set
        IEEE_TEST_RECORD record{};
        EXPECT_EQ(_IeeeTundroSetupTest(node, c.mode, &record), HWA_SUCCESS);
        EXPECT_EQ(Phy(7, 0xC400), 0x0001 | c.an);
        EXPECT_EQ(Phy(1, 0xC412), 0x0002 | c.pma);
        EXPECT_EQ(Phy(1, 0x0084), 0x0003 | c.testMode);
    }
}

TEST_F(IeeeTundroTest, CopperModesOfTheTnPhyAndTheUnsupportedOnes) {
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    struct Case {
        u32 mode;
        u16 gigabit; // 30.013B after the set-up
        HWA_STATUS status;
    } const cases[] = {
        {15, 0x0000, HWA_SUCCESS},
        {16, 0x2000, HWA_SUCCESS},
        {19, 0x8000, HWA_SUCCESS},
        {1, 0x0000, TEVO_STATUS_TEST_MODE_NOT_SUPPORTED},
        {9, 0x0000, TEVO_STATUS_TEST_MODE_NOT_SUPPORTED},
        // 100BASE-TX modes are only the 0x03A1 and 0x0B3D PHYs'.
        {12, 0x0000, TEVO_STATUS_TEST_MODE_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetPhy(30, 0x013B, 0x6000); // a former mode the stop clears
        IEEE_TEST_RECORD record{};
        EXPECT_EQ(_IeeeTundroSetupTest(node, c.mode, &record), c.status);
        // Checked for refused modes too: the former 0x6000 is gone even though no new mode is
        // programmed. Mode 16 must end at exactly 0x2000, so bit 14 of the former mode may not
        // survive.
        EXPECT_EQ(Phy(30, 0x013B), c.gigabit);
    }
}

TEST_F(IeeeTundroTest, RunsSetUpWaitForTheFlagAndStop) {
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    // The flag is set before the run starts, because nothing else in this single-threaded test
    // could end the wait.
    s32 stop = 1;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(TevoIeeeRunTestWithoutTraffic(node, 68, 0x12345678u, 0x1ABu, &stop), HWA_SUCCESS);
    // Exactly one write each: the custom words arrive unchanged, and the stop after the run writes
    // neither register.
    EXPECT_EQ(Writes(IEEE_TUNDRO_SERDES_C), std::vector<u32>{0x12345678u});
    EXPECT_EQ(Writes(IEEE_TUNDRO_SERDES_D), std::vector<u32>{0x1ABu});

    // Mode 0 only stops: no pattern is written.
    hwahost::sim::ClearTrace();
    // Bits 15-13 hold the mode and the rest is unrelated, so 0xE123 has to become 0x0123 and not
    // 0.
    SetPhy(30, 0x013B, 0xE123);
    EXPECT_EQ(TevoIeeeRunTest(node, 0, &stop, 0), HWA_SUCCESS);
    EXPECT_TRUE(Writes(IEEE_TUNDRO_SERDES_C).empty());
    EXPECT_EQ(Phy(30, 0x013B), 0x0123) << "the stop takes the PHY out of its mode";

    // A set-up that fails still stops, and the stop's status is the run's.
    SetPhy(30, 0x013B, 0xE123);
    EXPECT_EQ(TevoIeeeRunTest(node, 3, &stop, 0), HWA_SUCCESS);
    EXPECT_EQ(Phy(30, 0x013B), 0x0123);
}

// Each byte of the flags word stands for one lane, the lowest byte for lane 0 at bit 25, and a
// byte of any nonzero value sets its lane. 0x01000001 names lanes 0 and 3, which gives 0x02000000
// | 0x10000000 = 0x12000000.
TEST_F(IeeeTundroTest, LaneFlagsAreBits25To28OfRegisterB) {
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    struct Case {
        u32 flags;
        u32 bits; // bits 25 to 28
    } const cases[] = {
        {0x01000001u, 0x12000000u}, {0x00000100u, 0x04000000u}, {0x00FF0000u, 0x08000000u},
        {0xFF000000u, 0x10000000u}, {0x00000000u, 0x00000000u}, {0x01010101u, 0x1E000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SetReg(IEEE_TUNDRO_SERDES_B, 0x0C000123u); // lanes 1 and 2 set, other bits kept
        EXPECT_EQ(TevoIeeeSetSerdesLaneFlags(node, c.flags), HWA_SUCCESS);
        EXPECT_EQ(Reg(IEEE_TUNDRO_SERDES_B), 0x00000123u | c.bits);
        // Nines are neither of the two answers, so a lane that the call leaves unwritten fails the
        // check.
        u8 lanes[4] = {9, 9, 9, 9};
        EXPECT_EQ(TevoIeeeGetSerdesLaneFlags(node, lanes), HWA_SUCCESS);
        for (u32 lane = 0; lane < 4; lane++) {
            // The read gives 0 or 1 per lane, not the byte that was set: 0xFF for lane 3 comes
            // back as 1.
            EXPECT_EQ(lanes[lane], (c.bits >> (25 + lane)) & 1u) << lane;
        }
    }
}

// Results go to the caller's memory: without it the calls are refused before any access.
TEST_F(IeeeTundroTest, MissingOutputsAreRefusedBeforeAnyAccess) {
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    // The count is taken after the node is opened, so that the accesses of the opening do not
    // matter.
    const std::size_t before = kestrup_test::TraceAccesses().size();
    EXPECT_EQ(TevoIeeeGetSerdesLaneFlags(node, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeGetSerdesLaneFlags(nullptr, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeSetSerdesLaneFlags(nullptr, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeGetSerialLinkSignalQuality(node, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_IeeeReadSerialLinkEyeValue(node, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(kestrup_test::TraceAccesses().size(), before);
}

TEST(IeeeLaneFlagsElsewhere, OtherFamiliesAnswerNotImplementedWithoutAnAccess) {
    kestrup_test::DiagNodes nodes = kestrup_test::DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // A refused read must leave the caller's array alone, which the sevens make visible.
    u8 lanes[4] = {7, 7, 7, 7};
    const std::size_t before = kestrup_test::TraceAccesses().size();
    EXPECT_EQ(IeeeSetSerdesLaneFlags(node, 0x01000001u), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(IeeeGetSerdesLaneFlags(node, lanes), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(kestrup_test::TraceAccesses().size(), before);
    EXPECT_EQ(lanes[0], 7u);
}

TEST(IeeeLogarithms, AgreeWithTheLibraryWithinTheIntegralsAccuracy) {
    struct Case {
        double x;
    } const cases[] = {{100.0}, {1.0}, {0.001}, {2.5}, {1e6}, {0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The tolerance is absolute, which also works at x = 1, where the logarithm is 0 and a
        // relative one would allow no error.
        EXPECT_NEAR(_IeeeNaturalLog(c.x), std::log(c.x), 1e-6);
        EXPECT_NEAR(_IeeeLog10(c.x), std::log10(c.x), 1e-6);
    }
    EXPECT_NEAR(_IeeeLog10(100.0), 2.0, 1e-6);
    // Arguments without a logarithm give fixed large negative numbers, where std::log would give
    // minus infinity for 0 and NaN for -3. The in-range helper has its own value, -1e37, so the
    // two are not interchangeable.
    EXPECT_EQ(_IeeeLog10(0.0), -1e308);
    EXPECT_EQ(_IeeeNaturalLog(-3.0), -1e308);
    EXPECT_EQ(_IeeeNaturalLogInRange(0.0), -1e37);
}

TEST_F(IeeeTundroTest, SignalQualityNeedsASerialLinkThatIsUp) {
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    const std::size_t writes = Model().analogWrites().size();
    // A value the call must leave as it is when it reports no link, so the caller never takes a
    // stale or partial result for a measurement.
    double quality = -7;
    EXPECT_EQ(IeeeGetSerialLinkSignalQuality(node, &quality), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(quality, -7);
    EXPECT_EQ(Model().analogWrites().size(), writes) << "no measurement without a link";
}

} // namespace
