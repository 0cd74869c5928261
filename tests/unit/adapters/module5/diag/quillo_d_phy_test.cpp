// The 40-gigabit PHY tests on the family's boards: which boards get them, the cable grading from the
// copper PHY's TDR, the temperature alarm of the Yonn PHY latched and cleared on read, and the PHY FIFO
// backpressure seen by the MAC against the lowered thresholds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/yonn_phy.h"
#include "device_api.h"
#include "device_i.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/diag/quillo_d_phy.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_d_fixture.h"
#include "../quillo_mac_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_cable.h"

namespace quillodiagtest {
namespace {

constexpr u16 kYonnBoard = QUILLO_DEV_ID_YONN_PHY_A;
// The shadow-RAM word that points at the MAC section, where the PF-to-port table lives.
constexpr u32 kMacSectionPointerWord = 0x07;

std::string BoardKeys(u16 device) {
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
        if (row.deviceId == device) {
            return std::string(row.keys) + "\n";
        }
    }
    return "";
}

class QuilloPhyTests : public QuilloDiagTest {
  protected:
    TEVO_ADAPTER_NODE* Board(u16 device, const std::string& keys = "") {
        return Node(BoardKeys(device) + keys, device);
    }
    // A board whose NVM names each PF's port (the FIFO test picks its backpressure bit by it).
    TEVO_ADAPTER_NODE* BoardWithPorts(u16 device, const std::string& keys = "") {
        return Node(BoardKeys(device) + keys, device, kDiagFlags,
                    kestrup_test::QuilloFlashWith(quillotest::MacLayout{}.Words()));
    }
    hwasim::common::YonnPhy& Yonn() { return *Model().yonnPhy(); }
    // The first attempt whose "Not successful" line is missing is the one that saw the backpressure.
    static int FirstSeen(const std::vector<std::string>& lines) {
        for (int attempt = 0; attempt < int(TEVO_QUILLO_FIFO_ATTEMPTS); attempt++) {
            if (!Said(lines, "Not successful FIFO test loop " + std::to_string(attempt) + ".")) {
                return attempt;
            }
        }
        return -1;
    }
    u16 Vendor(u16 reg) { return Model().phyMonitor()->read(reg); }
};

// ---- binding --------------------------------------------------------------------------------------------

// The cable quality only on the copper boards, the alarm and FIFO tests only on the Yonn-PHY boards
// (0xC955, 0xC956).
TEST_F(QuilloPhyTests, SlotsFollowTheBoard) {
    struct Row {
        u16 device;
        bool cable, phyTests;
    } const rows[] = {
        {QUILLO_DEV_ID_COPPER_PHY, true, false},    {QUILLO_DEV_ID_AQUANTIA_PHY, true, false},
        {QUILLO_DEV_ID_YONN_PHY_A, false, true},    {QUILLO_DEV_ID_YONN_PHY_B, false, true},
        {QUILLO_DEV_ID_BCM_PHY, false, false},      {QUILLO_DEV_ID_BIRREL_PHY_B, false, false},
        {QUILLO_DEV_ID_NVM_CONFIG_A, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        TEVO_ADAPTER_NODE* node = Board(row.device);
        ASSERT_NE(node, nullptr);
        const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
        EXPECT_EQ(t.GetCableQuality != nullptr, row.cable);
        EXPECT_EQ(t.TestFifo != nullptr, row.phyTests);
        EXPECT_EQ(t.TestOverheatingAlarms != nullptr, row.phyTests);
        if (row.cable) {
            EXPECT_EQ(t.GetCableQuality, &_TevoQuilloGetCableQualityAq);
        }
        if (row.phyTests) {
            EXPECT_EQ(t.TestFifo, &_TevoQuilloTestFifo);
            EXPECT_EQ(t.TestOverheatingAlarms, &_TevoQuilloTestOverheatingAlarms);
        }
    }
}

TEST(QuilloPhyRules, BackpressureBitAndThresholds) {
    // The backpressure pin's control names a port (bits 1:0) unless bit 3 is set.
    EXPECT_EQ(_TevoQuilloBackpressureBit(0x0, 0), 0x0004u);
    EXPECT_EQ(_TevoQuilloBackpressureBit(0x2, 2), 0x0004u);
    EXPECT_EQ(_TevoQuilloBackpressureBit(0x1, 0), 0x1000u);
    EXPECT_EQ(_TevoQuilloBackpressureBit(0x8, 0), 0x1000u);
    EXPECT_EQ(_TevoQuilloBackpressureBit(0x9, 1), 0x1000u);
    const u32 expected[TEVO_QUILLO_FIFO_ATTEMPTS] = {600, 600, 600, 600, 600, 550, 500, 450,
                                                     400, 350, 300, 250, 200, 150, 100};
    for (u32 attempt = 0; attempt < TEVO_QUILLO_FIFO_ATTEMPTS; attempt++) {
        EXPECT_EQ(_TevoQuilloFifoThresholdHigh(attempt), expected[attempt]) << attempt;
    }
}

// ---- cable quality --------------------------------------------------------------------------------------

// The copper PHY's TDR graded per pair: the engine reads pair A's reflection from 0xC801, so each pair
// keeps its own distance.
TEST_F(QuilloPhyTests, CableGrading) {
    const std::string pairs = "tdr_ms = 50\ntdr_pair_a = 0x1E00\ntdr_pair_b = 0x2800\ntdr_pair_c = 0x9600\n"
                              "tdr_pair_d = 0x0A00\n";
    struct Row {
        const char* name;
        u16 status;
        HWA_STATUS result;
        u32 value, kind, distance, count;
        u32 states[4];
        u32 distances[4];
    } const rows[] = {
        {"good channel", 0x0000, 0, 9, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // Codes 5 and 6 are good pairs, their distance not reported.
        {"good codes", 0x0560, 0, 9, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"open A then test error B", 0x0017, 0, 0, 2, 30, 1, {2, 3, 0, 0}, {30, 40, 0, 0}},
        {"short D", 0x4000, 0, 0, 1, 10, 1, {0, 0, 0, 1}, {0, 0, 0, 10}},
        {"test error first",
         0x0701,
         TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE,
         0,
         3,
         30,
         1,
         {3, 0, 0, 0},
         {30, 0, 0, 0}},
        // A short beyond the record's starting 100 m is still a hard fault.
        {"short C at 150 m", 0x0400, 0, 0, 0, 100, 1, {0, 0, 1, 0}, {0, 0, 150, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char status[16];
        std::snprintf(status, sizeof status, "0x%04X", row.status);
        TEVO_ADAPTER_NODE* node = Board(QUILLO_DEV_ID_AQUANTIA_PHY, pairs + "tdr_status = " + status + "\n");
        ASSERT_NE(node, nullptr);
        u32 value = 77;
        TEVO_CABLE_QUALITY_RESULT record{};
        EXPECT_EQ(_TevoQuilloGetCableQualityAq(node, &value, &record), row.result);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(record.FaultKind, row.kind);
        EXPECT_EQ(record.Distance, row.distance);
        EXPECT_EQ(record.FaultyPairs, row.count);
        for (u32 pair = 0; pair < 4; pair++) {
            EXPECT_EQ(record.Pairs[pair].State, row.states[pair]) << pair;
            EXPECT_EQ(record.Pairs[pair].Distance, row.distances[pair]) << pair;
        }
    }
}

// A TDR that never completes is a diagnostic failure, and the PHY goes back to the firmware all the same.
TEST_F(QuilloPhyTests, CableTdrThatNeverEnds) {
    TEVO_ADAPTER_NODE* node = Board(QUILLO_DEV_ID_COPPER_PHY, "tdr_stuck = true\n");
    ASSERT_NE(node, nullptr);
    u32 value = 77;
    TEVO_CABLE_QUALITY_RESULT record{};
    EXPECT_EQ(_TevoQuilloGetCableQualityAq(node, &value, &record), TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    EXPECT_TRUE(Said(Messages(), "TDR function did not complete in 20 sec."));
    EXPECT_FALSE(Model().phyOwnedByHost()) << "the PHY interface was given back";
}

// ---- temperature alarm ----------------------------------------------------------------------------------

TEST_F(QuilloPhyTests, AlarmLatchesAndClearsOnRead) {
    TEVO_ADAPTER_NODE* node = Board(kYonnBoard, "yonn_temperature = 60\nyonn_threshold = 95\n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoQuilloTestOverheatingAlarms(node), HWA_SUCCESS);
    EXPECT_EQ(Yonn().threshold(), 95) << "the threshold is back";
    EXPECT_FALSE(Yonn().monitor().alarmPending());
    EXPECT_FALSE(Model().phyOwnedByHost());
}

// An alarm that survives its read fails the test; the threshold is put back all the same.
TEST_F(QuilloPhyTests, AlarmThatDoesNotClearFails) {
    TEVO_ADAPTER_NODE* node = Board(kYonnBoard, "yonn_temperature = 60\nyonn_threshold = 95\n");
    ASSERT_NE(node, nullptr);
    Yonn().monitor().alarmStuck = true;
    EXPECT_EQ(_TevoQuilloTestOverheatingAlarms(node), TEVO_STATUS_INCORRECT_FAILURE_REPORTING);
    EXPECT_TRUE(Said(Messages(), "Alarm bit is not cleared in control register"));
    EXPECT_EQ(Yonn().threshold(), 95);
}

// Without the PHY nothing was tested: not a pass.
TEST_F(QuilloPhyTests, AlarmWithoutThePhyIsNoPass) {
    TEVO_ADAPTER_NODE* node = Board(kYonnBoard, "yonn_threshold = 95\n");
    ASSERT_NE(node, nullptr);
    Model().knobs().firmwareAbsent = true;
    EXPECT_EQ(_TevoQuilloTestOverheatingAlarms(node), TEVO_STATUS_TEST_NOT_SUPPORTED);
    Model().knobs().firmwareAbsent = false;
    EXPECT_EQ(Yonn().threshold(), 95) << "nothing was written";
}

// The tests the binding stores on the Yonn-PHY boards pass there, on the NVM's PF-to-port table.
TEST_F(QuilloPhyTests, BoundTestsPassOnTheYonnPhyBoards) {
    for (u16 device : {QUILLO_DEV_ID_YONN_PHY_A, QUILLO_DEV_ID_YONN_PHY_B}) {
        SCOPED_TRACE(device);
        TEVO_ADAPTER_NODE* node = BoardWithPorts(device, "yonn_fifo_unit_bytes = 530\n");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->FunctionTable.TestOverheatingAlarms(node), HWA_SUCCESS);
        EXPECT_EQ(node->FunctionTable.TestFifo(node, nullptr), HWA_SUCCESS);
        EXPECT_EQ(FirstSeen(Messages()), 7);
        EXPECT_FALSE(Model().phyMonitor()->alarmPending());
    }
}

// ---- FIFO backpressure ----------------------------------------------------------------------------------

// A burst of the test is about 254 000 bytes; the FIFO unit sets the fill it reaches. A fill above 600 is
// seen at once; 560, 520 and 479 only once the high threshold came down to 550, 500 and 450. The bit the
// MAC shows follows the backpressure pin's port (bit 12 when it names another port).
TEST_F(QuilloPhyTests, FifoBackpressureAgainstLoweredThresholds) {
    struct Row {
        const char* keys;
        int seenAt;
    } const rows[] = {
        {"yonn_fifo_unit_bytes = 390\n", 0},
        {"yonn_fifo_unit_bytes = 453\n", 5},
        {"yonn_fifo_unit_bytes = 488\n", 6},
        {"yonn_fifo_unit_bytes = 530\n", 7},
        {"yonn_fifo_unit_bytes = 390\ngpio_pins = [[2, 1]]\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        TEVO_ADAPTER_NODE* node = BoardWithPorts(kYonnBoard, row.keys);
        ASSERT_NE(node, nullptr);
        const std::uint8_t loopback = Model().link().loopback[0];
        EXPECT_EQ(_TevoQuilloTestFifo(node, nullptr), HWA_SUCCESS);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Said(lines, "Backpressure signal detected."));
        EXPECT_EQ(FirstSeen(lines), row.seenAt);
        // The PHY's FIFO and the link are as the test found them.
        EXPECT_EQ(Vendor(QUILLO_YONN_FIFO_THRESHOLD_HIGH), 0x200);
        EXPECT_EQ(Vendor(QUILLO_YONN_FIFO_THRESHOLD_LOW), 0x40);
        EXPECT_EQ(Vendor(QUILLO_YONN_FIFO_SATURATION), 0x300);
        EXPECT_EQ(Model().link().loopback[0], loopback);
    }
}

TEST_F(QuilloPhyTests, FifoFailures) {
    struct Row {
        const char* name;
        const char* keys;
        bool withPorts;
        const char* line;
    } const rows[] = {
        // The FIFO never fills past even the lowest threshold: all 15 attempts fail.
        {"no backpressure", "yonn_fifo_unit_bytes = 65536\n", true, "Not successful FIFO test loop 14."},
        // The line drains so slowly that the PHY still pushes back 200 ms later.
        {"stays active", "yonn_fifo_unit_ns = 1000000\n", true,
         "Backpressure signal didn't switch to inactive."},
        // Without the PF-to-port table the test cannot tell which bit is the PF's.
        {"no port table", "", false, "Can't start adapter for the tests."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An NVM without its MAC section (word 7 erased) has no PF-to-port table.
        TEVO_ADAPTER_NODE* node =
            row.withPorts ? BoardWithPorts(kYonnBoard, row.keys)
                          : Node(BoardKeys(kYonnBoard) + row.keys, kYonnBoard, kDiagFlags,
                                 kestrup_test::QuilloFlashWith({{kMacSectionPointerWord, 0xFFFF}}));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(_TevoQuilloTestFifo(node, nullptr), TEVO_STATUS_FIFO_TEST_FAILED);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Said(lines, row.line));
        EXPECT_TRUE(Said(lines, "FIFO test failed."));
        EXPECT_EQ(Vendor(QUILLO_YONN_FIFO_THRESHOLD_HIGH), 0x200) << "restored or never written";
        EXPECT_EQ(Vendor(QUILLO_YONN_FIFO_SATURATION), 0x300);
    }
}

} // namespace
} // namespace quillodiagtest
