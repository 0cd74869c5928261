// The verdicts of every family's listed tests on a healthy board, and what a test leaves behind for the
// next: each family board, each kind of function it has (its PF, a VF, a partition) and each set of init
// flags a diagnostics tool or the update tool opens a node with, the board's whole list run to its end in
// the dispatcher's order. These runs check verdicts, not memory safety (the programs beside this one run
// every listed test under the sanitizers), and a board's list run to its end takes minutes there, so this
// program is built where the library is optimised (the release preset) and left out of the sanitizer
// builds.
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
using kestrup_test::FamilyFlagSet;
using kestrup_test::NeedsAPeer;

struct MatrixCell {
    FamilyBoardRow board;
    FamilyFlagSet flags;
};

// Wrong verdicts this matrix found on healthy boards that are not mended yet, by cell: the tests whose
// verdict alone is not held to pass or answer "not supported", and those whose verdict in turn is not held
// to equal the one alone. Each entry is a fault to mend, and goes when it is.
struct KnownWrong {
    const char* cell;
    std::vector<u32> verdict;
    std::vector<u32> order;
};
const std::vector<KnownWrong>& KnownWrongVerdicts() {
    // Every cell gives a right verdict now.
    static const std::vector<KnownWrong> known = {};
    return known;
}
const KnownWrong* KnownWrongOf(const std::string& cell) {
    for (const KnownWrong& k : KnownWrongVerdicts()) {
        if (cell == k.cell) {
            return &k;
        }
    }
    return nullptr;
}
bool Has(const KnownWrong* known, const std::vector<u32> KnownWrong::*list, u32 id) {
    return known != nullptr &&
           std::find((known->*list).begin(), (known->*list).end(), id) != (known->*list).end();
}

std::string NameOf(const MatrixCell& cell) {
    std::string name = cell.board.name + "_" + cell.flags.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::vector<MatrixCell> Cells() {
    std::vector<MatrixCell> cells;
    for (const FamilyBoardRow& board : kestrup_test::FamilyFunctions()) {
        for (const FamilyFlagSet& flags : kestrup_test::FamilyFlagSets()) {
            cells.push_back({board, flags});
        }
    }
    return cells;
}

std::string CellName(const testing::TestParamInfo<MatrixCell>& info) {
    return NameOf(info.param);
}

// On a healthy board every listed test passes, or answers that it does not run on the node (a test a VF,
// a partition or a node opened without transmit/receive use cannot run). A test also leaves nothing behind
// (a filter, a queue, a mode, a loopback, an interrupt mask) that changes the verdict of the next: the
// board's whole list run in the dispatcher's order on one open node gives each test the verdict it gives
// alone on a fresh board. The tests run to their end, as a tool runs them, since a test stopped early
// fails whatever state it met. A test that passes in turn met nothing that broke it; only one that fails
// is run again alone, which keeps a board's cost near one pass over its list.
class ListedTestOrder : public testing::TestWithParam<MatrixCell> {};

TEST_P(ListedTestOrder, EachTestPassesOrIsNotSupportedAndGivesInTurnTheVerdictItGivesAlone) {
    const bool trace = std::getenv("LISTED_TRACE") != nullptr;
    const MatrixCell& cell = GetParam();
    const std::string name = NameOf(cell);
    const KnownWrong* known = KnownWrongOf(name);
    FamilyBoard board;
    ASSERT_NO_FATAL_FAILURE(board.Open(cell.board, cell.flags.flags));
    std::vector<u32> ids = board.Listed();
    ASSERT_FALSE(ids.empty());
    ids.erase(std::remove_if(ids.begin(), ids.end(), NeedsAPeer), ids.end());

    std::vector<HWA_STATUS> inTurn;
    for (u32 id : ids) {
        const u64 before = HwaGetTimeStamp();
        inTurn.push_back(board.Run(id));
        if (trace) {
            std::fprintf(stderr, "%s test %u in turn -> %s (%llu ms virtual)\n", name.c_str(), id,
                         kestrup_test::StatusCode(inTurn.back()).c_str(),
                         static_cast<unsigned long long>((HwaGetTimeStamp() - before) /
                                                         HwaGetTimeStampsPerMillisecond()));
        }
    }
    // An entry of the table names a test that still gives a wrong verdict here: one whose test is not
    // listed, passes in turn or passes alone is a mended fault, and its entry goes.
    std::vector<u32> mended;
    if (known != nullptr) {
        for (u32 id : known->verdict) {
            const auto at = std::find(ids.begin(), ids.end(), id);
            if (at == ids.end() || inTurn[static_cast<size_t>(at - ids.begin())] == HWA_SUCCESS ||
                kestrup_test::AnswersNotSupported(inTurn[static_cast<size_t>(at - ids.begin())])) {
                mended.push_back(id);
            }
        }
    }
    for (size_t i = 0; i < ids.size(); i++) {
        if (inTurn[i] == HWA_SUCCESS) {
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(board.Open(cell.board, cell.flags.flags));
        const HWA_STATUS alone = board.Run(ids[i]);
        if (trace) {
            std::fprintf(stderr, "%s test %u alone -> %s (in turn %s)\n", name.c_str(), ids[i],
                         kestrup_test::StatusCode(alone).c_str(),
                         kestrup_test::StatusCode(inTurn[i]).c_str());
        }
        if (Has(known, &KnownWrong::verdict, ids[i]) &&
            (alone == HWA_SUCCESS || kestrup_test::AnswersNotSupported(alone)) &&
            !Has(known, &KnownWrong::order, ids[i])) {
            mended.push_back(ids[i]);
        }
        EXPECT_TRUE(alone == HWA_SUCCESS || kestrup_test::AnswersNotSupported(alone) ||
                    Has(known, &KnownWrong::verdict, ids[i]))
            << "test " << ids[i] << " (" << TevoGetTestName(ids[i])
            << ") alone on a healthy board: " << kestrup_test::StatusCode(alone);
        if (Has(known, &KnownWrong::order, ids[i])) {
            continue;
        }
        EXPECT_EQ(kestrup_test::StatusCode(inTurn[i]), kestrup_test::StatusCode(alone))
            << "test " << ids[i] << " (" << TevoGetTestName(ids[i]) << ") after tests "
            << testing::PrintToString(std::vector<u32>(ids.begin(), ids.begin() + static_cast<long>(i)));
    }
    std::sort(mended.begin(), mended.end());
    mended.erase(std::unique(mended.begin(), mended.end()), mended.end());
    std::string list;
    for (u32 id : mended) {
        list += " " + std::to_string(id);
    }
    EXPECT_TRUE(mended.empty()) << name << ": tests of the known-wrong table that give a right verdict now "
                                << "(remove them from the entry):" << list;
}

INSTANTIATE_TEST_SUITE_P(Families, ListedTestOrder, testing::ValuesIn(Cells()), CellName);

} // namespace
