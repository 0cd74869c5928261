// The 10-gigabit cable-quality handlers: the family PHY's TDR on the test board, the walk of an external
// PHY's pair word, the serial-link grading and the binding that stores the handlers.
#include <gtest/gtest.h>

#include <string>

#include "device_api.h"
#include "hwastatus.h"
#include "module3/diag/tundro_d.h"
#include "module3/diag/tundro_d_cable.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_cable.h"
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
        if (c.status != 0) {
            // The adapter reset at the start, then the PHY reset after a bad cable.
            EXPECT_EQ(Model().phy().resets(), resets + 2);
        }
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
