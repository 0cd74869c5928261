// A test leaves nothing behind that changes the verdict of the next, on every family board: each board's
// whole list of tests run to their end in the dispatcher's order. These runs check verdicts, not memory
// safety (the programs beside this one run every listed test under the sanitizers), and a board's list
// run to its end takes minutes there, so this program is built where the library is optimised (the
// release preset) and left out of the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "family_boards.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"

namespace {

using kestrup_test::FamilyBoard;
using kestrup_test::FamilyBoardRow;
using kestrup_test::NeedsAPeer;

// A test leaves nothing behind (a filter, a queue, a mode, a loopback, an interrupt mask) that changes
// the verdict of the next: the board's whole list run in the dispatcher's order on one open adapter gives
// each test the verdict it gives alone on a fresh board. The tests run to their end, as a tool runs
// them, since a test stopped early fails whatever state it met. A test that passes in turn met nothing
// that broke it; only one that fails is run again alone, which keeps a board's cost near one pass
// over its list.
class ListedTestOrder : public testing::TestWithParam<FamilyBoardRow> {};

TEST_P(ListedTestOrder, EachTestGivesInTurnTheVerdictItGivesAlone) {
    const bool trace = std::getenv("LISTED_TRACE") != nullptr;
    FamilyBoard board;
    ASSERT_NO_FATAL_FAILURE(board.Open(GetParam()));
    std::vector<u32> ids = board.Listed();
    ASSERT_FALSE(ids.empty());
    ids.erase(std::remove_if(ids.begin(), ids.end(), NeedsAPeer), ids.end());

    std::vector<HWA_STATUS> inTurn;
    for (u32 id : ids) {
        const u64 before = HwaGetTimeStamp();
        inTurn.push_back(board.Run(id));
        if (trace) {
            std::fprintf(stderr, "%s test %u in turn -> %s (%llu ms virtual)\n", GetParam().name.c_str(), id,
                         kestrup_test::StatusCode(inTurn.back()).c_str(),
                         static_cast<unsigned long long>((HwaGetTimeStamp() - before) /
                                                         HwaGetTimeStampsPerMillisecond()));
        }
    }
    for (size_t i = 0; i < ids.size(); i++) {
        if (inTurn[i] == HWA_SUCCESS) {
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(board.Open(GetParam()));
        const HWA_STATUS alone = board.Run(ids[i]);
        if (trace) {
            std::fprintf(stderr, "%s test %u alone -> %s\n", GetParam().name.c_str(), ids[i],
                         kestrup_test::StatusCode(alone).c_str());
        }
        EXPECT_EQ(kestrup_test::StatusCode(inTurn[i]), kestrup_test::StatusCode(alone))
            << "test " << ids[i] << " (" << TevoGetTestName(ids[i]) << ") after tests "
            << testing::PrintToString(std::vector<u32>(ids.begin(), ids.begin() + static_cast<long>(i)));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ListedTestOrder, testing::ValuesIn(kestrup_test::FamilyBoards()),
                         kestrup_test::FamilyBoardTestName);

} // namespace
