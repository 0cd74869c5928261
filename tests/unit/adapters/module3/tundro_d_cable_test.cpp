// The 10-gigabit cable-quality handlers: the family PHY's TDR on the test board, the walk of an external
// PHY's pair word, the serial-link grading and the binding that stores the handlers.
#include <gtest/gtest.h>

#include <string>

#include "device_api.h"
#include "device_i.h"
#include "hwastatus.h"
#include "module3/diag/tundro_d.h"
#include "module3/diag/tundro_d_cable.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_cable.h"
#include "tevodiag_wake.h"
#include "tundro_d_fixture.h"
#include "xgbe/xgbe.h"

namespace tundrotest {
namespace {

const std::string kCableTnPhy = "phy_id = 0x00A19410\n";

class TundroCableTest : public TundroDiagFixture {
  protected:
    // The cable in front of the PHY: what its TDR finds (kept over PHY resets, as the cable is).
    void Cable(u16 status, const u16 (&lengths)[4]) {
        Model().phy().setResetValue(30, TEVO_TUNDRO_TDR_STATUS, status);
        for (u32 pair = 0; pair < 4; pair++) {
            Model().phy().setResetValue(30, TEVO_TUNDRO_TDR_LENGTH_A + pair, lengths[pair]);
        }
    }
};

TEST_F(TundroCableTest, FamilyPhyFaultsAreGradedByPairWithLengthsInTenths) {
    struct Pair {
        u32 state, distance;
    };
    struct Case {
        u16 status;
        u16 lengths[4];
        u32 value, kind, distance, count;
        Pair pairs[4];
    } const cases[] = {
        {0x0003, {1234, 0, 0, 0}, 0, TEVO_CABLE_FAULT_SHORT, 123, 1, {{1, 123}, {0, 0}, {0, 0}, {0, 0}}},
        {0x0032, {0, 500, 0, 0}, 0, TEVO_CABLE_FAULT_OPEN, 0, 2, {{2, 0}, {1, 50}, {0, 0}, {0, 0}}},
        // A short beyond the starting distance still makes the cable bad.
        {0x3000, {0, 0, 0, 4000}, 0, TEVO_CABLE_FAULT_NONE, 300, 1, {{0, 0}, {0, 0}, {0, 0}, {1, 400}}},
        {0x0000, {55, 66, 77, 88}, 9, TEVO_CABLE_FAULT_NONE, 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TEVO_ADAPTER_NODE* node = Node("t102", kCableTnPhy);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->FunctionTable.GetCableQuality, &_TevoTundroGetCableQuality);
        Cable(c.status, c.lengths);
        const unsigned resets = Model().phy().resets();
        u32 value = 77;
        TEVO_CABLE_QUALITY_RESULT record{};
        EXPECT_EQ(TevoGetCableQuality(node, &value, &record), HWA_SUCCESS);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(record.FaultKind, c.kind);
        EXPECT_EQ(record.Distance, c.distance);
        EXPECT_EQ(record.FaultyPairs, c.count);
        for (u32 pair = 0; pair < 4; pair++) {
            EXPECT_EQ(record.Pairs[pair].State, c.pairs[pair].state) << pair;
            EXPECT_EQ(record.Pairs[pair].Distance, c.pairs[pair].distance) << pair;
        }
        // A good cable ends at the first run; a bad one is measured five times.
        EXPECT_EQ(Model().cableTdrRuns(), c.status == 0 ? 1u : 5u);
        // The adapter reset at the start, then the PHY reset after the TDR, good cable or bad.
        EXPECT_EQ(Model().phy().resets(), resets + 2);
    }
}

// Stand-ins for the PHY register operations: the pair status word reads fail from the given read on, and
// (for the external PHY's TDR) the engine's registers answer as a TDR that found pair A shorted.
struct PhyStandIn {
    HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u32, u16*) = nullptr;
    HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32, u32, u16) = nullptr;
    u32 statusRegister = 0;
    unsigned statusReads = 0;
    unsigned failFrom = 0; // the first status read that fails (counting from 1)
    bool externalTdr = false;
};
PhyStandIn g_phy;

HWA_STATUS StandInRead(HWA_ADAPTER_HANDLE h, u32 device, u32 reg, u16* value) {
    if (device == TEVO_TUNDRO_TDR_DEVICE && reg == g_phy.statusRegister &&
        ++g_phy.statusReads >= g_phy.failFrom) {
        return HWA_HARDWARE_FAILURE;
    }
    if (g_phy.externalTdr && device == TEVO_TDR_MMD_DEVICE) {
        *value = reg == TEVO_TDR_STATUS ? 0x0004 : reg == TEVO_TDR_CONTROL ? 0 : 0x0500;
        return HWA_SUCCESS;
    }
    return g_phy.read(h, device, reg, value);
}
HWA_STATUS StandInWrite(HWA_ADAPTER_HANDLE h, u32 device, u32 reg, u16 value) {
    if (g_phy.externalTdr && device == TEVO_TDR_MMD_DEVICE && reg == TEVO_TDR_CONTROL) {
        return HWA_SUCCESS;
    }
    return g_phy.write(h, device, reg, value);
}

// The TDR found a fault but the pair status cannot be read afterwards: a test error with a hard-fault
// value, never four good pairs; the PHY is still reset.
TEST_F(TundroCableTest, UnreadablePairStatusIsATestErrorNotAGoodCable) {
    struct Case {
        const char* name;
        HWA_STATUS (*handler)(TEVO_ADAPTER_NODE*, void*, void*);
        u32 statusRegister;
        unsigned failFrom;
        bool externalTdr;
    } const cases[] = {
        // Five runs read the word; the walk's read after them fails.
        {"family PHY", &_TevoTundroGetCableQuality, TEVO_TUNDRO_TDR_STATUS, TEVO_TUNDRO_TDR_RUNS + 1, false},
        // The engine reads the word once; the handler's read after it fails.
        {"external PHY", &_TevoTundroGetCableQualityAq, TEVO_TDR_STATUS, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEVO_ADAPTER_NODE* node = Node("t102", kCableTnPhy);
        ASSERT_NE(node, nullptr);
        Cable(0x0003, {1234, 0, 0, 0});
        HWA_ADAPTER_FUNCTIONS& ops = _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
        g_phy = PhyStandIn{ops.ReadPhyRegister16Ex,
                           ops.WritePhyRegister16Ex,
                           c.statusRegister,
                           0,
                           c.failFrom,
                           c.externalTdr};
        ops.ReadPhyRegister16Ex = &StandInRead;
        ops.WritePhyRegister16Ex = &StandInWrite;
        const unsigned resets = Model().phy().resets();
        u32 value = 77;
        TEVO_CABLE_QUALITY_RESULT record{};
        EXPECT_EQ(c.handler(node, &value, &record), TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
        EXPECT_EQ(value, TEVO_CABLE_QUALITY_HARD_FAULT);
        EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_TEST_ERROR);
        EXPECT_EQ(g_phy.statusReads, c.failFrom);
        EXPECT_GT(Model().phy().resets(), resets + 1) << "the PHY reset after the TDR";
        ops.ReadPhyRegister16Ex = g_phy.read;
        ops.WritePhyRegister16Ex = g_phy.write;
    }
}

TEST_F(TundroCableTest, TdrThatNeverEndsFailsWithoutAPhyReset) {
    TEVO_ADAPTER_NODE* node = Node("t102", kCableTnPhy);
    ASSERT_NE(node, nullptr);
    Model().setCableTdrStuck(true);
    u32 value = 77;
    TEVO_CABLE_QUALITY_RESULT record{};
    u32 lengths[4] = {1, 2, 3, 4};
    u8 good = 1;
    EXPECT_EQ(_TevoTundroPerformTdr(node, lengths, &good), 0u);
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(lengths[0], 0u);
    const unsigned resetsAfterOneRun = Model().phy().resets();
    EXPECT_EQ(_TevoTundroGetCableQuality(node, &value, &record), TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    EXPECT_EQ(Model().cableTdrRuns(), 6u);
    EXPECT_EQ(value, 77u);
    // The adapter reset at the start resets the PHY; the handler adds no reset of its own.
    EXPECT_EQ(Model().phy().resets(), resetsAfterOneRun + 1) << "no PHY reset after a TDR that never ended";
}

TEST(TundroCableGrading, ExternalPairWordNibbles) {
    struct Case {
        u16 status;
        u32 lengths[4]; // as the TDR engine gives them: pair D first
        HWA_STATUS result;
        u32 value, kind, distance, count;
        u32 states[4];
        u32 distances[4];
    } const cases[] = {
        // 0, 5 and 6 are good, their distance 0.
        {0x0650, {40, 30, 20, 10}, HWA_SUCCESS, 9, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {0x0074, {40, 30, 20, 10}, HWA_SUCCESS, 0, 1, 10, 2, {1, 2, 0, 0}, {10, 20, 0, 0}},
        // A test error before any short or open ends the walk.
        {0x0702,
         {40, 30, 20, 10},
         TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE,
         0,
         3,
         10,
         1,
         {3, 0, 0, 0},
         {10, 0, 0, 0}},
        // After an open, a test error is only the pair's.
        {0x0027, {40, 30, 20, 10}, HWA_SUCCESS, 0, 2, 10, 1, {2, 3, 0, 0}, {10, 20, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TEVO_CABLE_QUALITY_RESULT record{};
        _TevoCableStartRecord(&record, TEVO_CABLE_START_DISTANCE_EXTERNAL);
        u32 value = 77;
        EXPECT_EQ(_TevoCableGradeExternalPairs(c.status, c.lengths, &record, &value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(record.FaultKind, c.kind);
        EXPECT_EQ(record.Distance, c.distance);
        EXPECT_EQ(record.FaultyPairs, c.count);
        for (u32 pair = 0; pair < 4; pair++) {
            EXPECT_EQ(record.Pairs[pair].State, c.states[pair]) << pair;
            EXPECT_EQ(record.Pairs[pair].Distance, c.distances[pair]) << pair;
        }
    }
}

TEST(TundroCableGrading, SerialLinkThresholdsAreStrictPerGroup) {
    struct Case {
        u64 layer;
        double quality;
        u32 value;
    } const cases[] = {
        {TEVO_TUNDRO_LAYER_10GBASE_KR, 19.0, 4},
        {TEVO_TUNDRO_LAYER_10GBASE_KR, 19.01, 5},
        {TEVO_TUNDRO_LAYER_SFP_PLUS_CU, 14.0, 0},
        {TEVO_TUNDRO_LAYER_SFP_PLUS_ACTIVE_DA, 15.5, 2},
        {TEVO_TUNDRO_LAYER_10GBASE_SR, 19.0, 3},
        {TEVO_TUNDRO_LAYER_10GBASE_LR, 21.5, 5},
        {TEVO_TUNDRO_LAYER_10GBASE_LRM, 16.0, 0},
        {TEVO_TUNDRO_LAYER_10GBASE_LRM, 16.5, 1},
        {0x1, 30.0, 9}, // neither group: the caller's value stays
        {0x1, 10.0, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_TevoTundroGradeSignalQuality(c.layer, c.quality, 9), c.value)
            << c.layer << " " << c.quality;
    }
}

TEST_F(TundroCableTest, SerialLinkWithoutLinkReturnsTheMeasurementsStatus) {
    TEVO_ADAPTER_NODE* node = Node("t102", kCableTnPhy);
    ASSERT_NE(node, nullptr);
    u32 value = 9;
    TEVO_CABLE_QUALITY_RESULT record{};
    EXPECT_EQ(_TevoTundroGetCableQualitySerialLink(node, &value, &record), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(record.FaultKind, 0u);
}

} // namespace
} // namespace tundrotest
