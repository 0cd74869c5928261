// Every family's diagnostics driven as a library user drives them: one board per family and generation,
// its node opened through the diagnostics API, its supported-test list asked for and every listed test
// run through the dispatcher on a healthy model. A listed test runs to a verdict: none answers "Not
// Implemented" or "not supported". (Each board's whole list run to its end in the dispatcher's order is
// the program beside this one, built where the library is optimised.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "family_boards.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "quillo_board.h"
#include "tevoapi.h"
#include "test_machine.h"

namespace {

using kestrup_test::FamilyBoard;
using kestrup_test::FamilyBoardRow;
using kestrup_test::NeedsAPeer;

FamilyBoardRow Row(const std::string& name) { return kestrup_test::FamilyBoardNamed(name); }

class ListedTests : public testing::TestWithParam<FamilyBoardRow> {
  protected:
    // A test that has nothing to run answers before it looks at the stop flag; one that runs is stopped
    // soon after it started, whatever its traffic would still take.
    static constexpr u32 kTrafficMs = 50;

    FamilyBoard board_;
};

TEST_P(ListedTests, EveryListedTestRunsToAVerdict) {
    ASSERT_NO_FATAL_FAILURE(board_.Open(GetParam()));
    const std::vector<u32> ids = board_.Listed();
    ASSERT_FALSE(ids.empty());
    for (u32 id : ids) {
        if (NeedsAPeer(id)) {
            continue;
        }
        const u64 before = HwaGetTimeStamp();
        const HWA_STATUS result = board_.RunStoppedAfter(id, kTrafficMs);
        if (std::getenv("LISTED_TRACE") != nullptr) {
            std::fprintf(stderr, "%s test %u -> %s (%llu ms virtual)\n", GetParam().name.c_str(), id,
                         kestrup_test::StatusCode(result).c_str(),
                         static_cast<unsigned long long>((HwaGetTimeStamp() - before) /
                                                         HwaGetTimeStampsPerMillisecond()));
        }
        SCOPED_TRACE("test " + std::to_string(id) + " (" + TevoGetTestName(id) + ") answered " +
                     kestrup_test::StatusCode(result));
        EXPECT_NE(result, HWA_NOT_IMPLEMENTED);
        EXPECT_NE(result, TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ListedTests, testing::ValuesIn(kestrup_test::FamilyBoards()), kestrup_test::FamilyBoardTestName);

// A test leaves no filter, queue or mode behind that changes the verdict of the next, on any of its
// paths: each pair's second test passes alone and after the first.
TEST(TestOrder, ATestPassesAfterAnotherAsItDoesAlone) {
    struct Pair {
        const char* board;
        u32 first;
        u32 second;
    } const pairs[] = {
        // The BCN receive filter steered its EtherType filter's frames to a queue; the time-sync test
        // takes the same filter for its frames.
        {"tundro_t102", TEVO_TEST_BCN_RX_FILTERS, TEVO_TEST_TIME_SYNC},
        // The receive-filter test wrote its own addresses over the station address in entry 0, against
        // which the wake-up logic matches the frames to the node, and left promiscuous mode on.
        {"kelto_g129", TEVO_TEST_RX_FILTERS, TEVO_TEST_WAKE_UP_FILTERS},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(std::string(pair.board) + ": test " + std::to_string(pair.second) + " after test " +
                     std::to_string(pair.first));
        FamilyBoard board;
        ASSERT_NO_FATAL_FAILURE(board.Open(Row(pair.board)));
        ASSERT_EQ(board.Run(pair.second), HWA_SUCCESS) << "alone";
        ASSERT_NO_FATAL_FAILURE(board.Open(Row(pair.board)));
        (void)board.Run(pair.first); // whatever its verdict
        EXPECT_EQ(board.Run(pair.second), HWA_SUCCESS) << "after the first";
    }
}

// On healthy 40-gigabit boards of either generation the VLAN, Vqpool and tunnel tests pass: run in the
// order the boards list them, which opens with the NVGRE filter set up before any start, and the VLAN test
// alone, whose switch loopback on the second generation finds the port's main VSI by itself.
TEST(FortyGigabitTests, VlanVqpoolAndTunnelTestsPassOnHealthyBoards) {
    const u32 inListOrder[] = {TEVO_TEST_NVGRE_FILTERING, TEVO_TEST_NVGRE_OFFLOAD, TEVO_TEST_VXLAN_FILTERING,
                               TEVO_TEST_VXLAN_OFFLOAD,   TEVO_TEST_VQPOOL,        TEVO_TEST_VLAN};
    for (const char* name : {"quillo_g1", "quillo_g2"}) {
        SCOPED_TRACE(name);
        FamilyBoard board;
        ASSERT_NO_FATAL_FAILURE(board.Open(Row(name)));
        const std::vector<u32> listed = board.Listed();
        for (u32 id : inListOrder) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end())
                << "test " << id << " listed";
            const HWA_STATUS result = board.Run(id);
            EXPECT_EQ(result, HWA_SUCCESS)
                << "test " << id << " in turn: " << kestrup_test::StatusCode(result);
        }
        ASSERT_NO_FATAL_FAILURE(board.Open(Row(name)));
        const HWA_STATUS alone = board.Run(TEVO_TEST_VLAN);
        EXPECT_EQ(alone, HWA_SUCCESS) << "test 22 alone: " << kestrup_test::StatusCode(alone);
    }
}

// The FIFO and hardware-alarm tests belong to the 40-gigabit boards whose Yonn PHY the family reaches
// (0xC955, 0xC956): there they are listed and pass on a healthy board, with the PHY register test beside
// them; the Broadcom-PHY board does not list them.
TEST(FortyGigabitTests, FifoAndAlarmTestsPassOnTheYonnPhyBoards) {
    const u32 phyTests[] = {TEVO_TEST_REGISTER, TEVO_TEST_HW_ALARMS, TEVO_TEST_FIFO};
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
        const bool yonn = kestrup_test::QuilloBoardHasYonnPhy(row);
        if (!yonn && !kestrup_test::QuilloBoardHasBroadcomPhy(row)) {
            continue;
        }
        SCOPED_TRACE(row.name);
        FamilyBoard board;
        ASSERT_NO_FATAL_FAILURE(board.Open({row.name, kestrup_test::QuilloBoardPort(row)}));
        const std::vector<u32> listed = board.Listed();
        for (u32 id : {TEVO_TEST_HW_ALARMS, TEVO_TEST_FIFO}) {
            EXPECT_EQ(std::find(listed.begin(), listed.end(), id) != listed.end(), yonn) << "test " << id;
        }
        if (!yonn) {
            continue;
        }
        for (u32 id : phyTests) {
            const HWA_STATUS result = board.Run(id);
            EXPECT_EQ(result, HWA_SUCCESS) << "test " << id << ": " << kestrup_test::StatusCode(result);
        }
    }
}

// The switch host's transmit descriptor takes VLAN id 0 as "no tag": its VLAN test walks every other id
// and passes.
TEST(VlanWalk, AFamilyThatCannotCarryIdZeroPassesOverIt) {
    FamilyBoard board;
    ASSERT_NO_FATAL_FAILURE(board.Open(Row("zandor")));
    EXPECT_TRUE(board.node()->VlanIdZeroUntagged);
    const HWA_STATUS result = board.Run(TEVO_TEST_VLAN);
    EXPECT_EQ(result, HWA_SUCCESS) << kestrup_test::StatusCode(result);
    ASSERT_NO_FATAL_FAILURE(board.Open(Row("tundro_t102")));
    EXPECT_FALSE(board.node()->VlanIdZeroUntagged) << "a family that carries id 0 walks it";
}

// A device that stopped answering after the open (its BARs gone, every register read all ones) fails each
// of these tests with an error, in bounded virtual time, instead of reading the ones as a link, a
// raised interrupt or a good flash.
TEST(SilentDevice, TestsFailOnADeviceThatReadsAllOnes) {
    struct Case {
        const char* board;
        u32 test;
    } const cases[] = {
        {"kelto_g126", TEVO_TEST_LINK},  {"mirdo", TEVO_TEST_LINK},  {"sorva", TEVO_TEST_LINK},
        {"tundro_t102", TEVO_TEST_LINK}, {"zandor", TEVO_TEST_LINK}, {"mirdo", TEVO_TEST_INTERRUPT},
        {"sorva", TEVO_TEST_INTERRUPT},  {"mirdo", TEVO_TEST_MODEM}, {"sorva", TEVO_TEST_MODEM},
        {"mirdo", TEVO_TEST_FLASH},      {"sorva", TEVO_TEST_FLASH},
        {"lorvo", TEVO_TEST_LINK},       {"lorvo", TEVO_TEST_REGISTER}, {"lorvo", TEVO_TEST_EEPROM},
    };
    // Far beyond any of these tests' own time-outs on a healthy device.
    constexpr u64 kBoundMs = 120000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + ", test " + std::to_string(c.test));
        FamilyBoard board;
        ASSERT_NO_FATAL_FAILURE(board.Open(Row(c.board)));
        hwahost::sim::CurrentMachine().setFunctionPresent(hwasim::Bdf{0, 3, 0, 0}, false);
        const u64 before = HwaGetTimeStamp();
        const HWA_STATUS result = board.Run(c.test);
        const u64 elapsedMs = (HwaGetTimeStamp() - before) / HwaGetTimeStampsPerMillisecond();
        EXPECT_NE(result, HWA_SUCCESS);
        EXPECT_LT(elapsedMs, kBoundMs);
    }
}

// A device whose memory decode went away (its BARs read all ones) while its configuration space still
// answers: the dispatcher's presence check passes, so the link test itself must not take the ones for a
// link.
TEST(SilentDevice, LinkTestFailsWhenOnlyTheBarsAreGone) {
    constexpr u64 kBoundMs = 120000;
    for (const char* name :
         {"kelto_g126", "mirdo", "sorva", "tundro_t102", "tundro_t105", "bexel", "zandor", "lorvo"}) {
        SCOPED_TRACE(name);
        FamilyBoard board;
        ASSERT_NO_FATAL_FAILURE(board.Open(Row(name)));
        kestrup_test::SilenceFunction(3, 0, 0);
        const u64 before = HwaGetTimeStamp();
        const HWA_STATUS result = board.Run(TEVO_TEST_LINK);
        const u64 elapsedMs = (HwaGetTimeStamp() - before) / HwaGetTimeStampsPerMillisecond();
        EXPECT_NE(result, HWA_SUCCESS) << kestrup_test::StatusCode(result);
        EXPECT_LT(elapsedMs, kBoundMs);
    }
}

} // namespace
