// Every family's diagnostics driven as a library user drives them: one board per family and generation,
// its node opened through the diagnostics API, its supported-test list asked for and every listed test
// run through the dispatcher on a healthy model. A listed test runs to a verdict: none answers "Not
// Implemented" or "not supported".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gbe_board.h"
#include "gbe_profiles.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "test_machine.h"

namespace {

struct BoardRow {
    std::string name;
    kestrup_test::BoardFunction function; // at 0000:03:00.0
};

kestrup_test::BoardFunction At030(kestrup_test::BoardFunction f) {
    f.address = "0000:03:00.0";
    return f;
}

kestrup_test::BoardFunction Vendor(kestrup_test::BoardFunction f, u16 vendor, u16 device, u8 revision = 0) {
    f.vendorId = vendor;
    f.deviceId = device;
    if (revision != 0) {
        f.revision = revision;
    }
    return f;
}

// A board of each gigabit class the binding tells apart (the legacy MACs, the g109 class, the g114, the
// platform hub, the g124 class, the g129 class with and without its flash), the 10/100 and first
// 10-gigabit families, every 10-gigabit generation, the iWARP family and the switch host.
std::vector<BoardRow> Boards() {
    std::vector<BoardRow> rows;
    for (const char* profile : {"g102", "g109", "g114", "g123", "g126", "g129", "g129-no-flash"}) {
        const kestrup_test::GbeProfile* p = kestrup_test::FindGbeProfile(profile);
        rows.push_back({std::string("kelto_") + profile,
                        At030(kestrup_test::DiagPortFunction(kestrup_test::GbeProfilePort(*p)))});
    }
    rows.push_back({"mirdo", At030(Vendor(kestrup_test::ModelFunction("mirdo", ""), 0x6E2B, 0x7A1C, 0x10))});
    rows.push_back({"sorva", At030(Vendor(kestrup_test::ModelFunction("sorva", ""), 0x6E2B, 0x7B12))});
    for (const char* chip : {"t101", "t102", "t104", "t105", "t106_x", "t106_a"}) {
        rows.push_back(
            {std::string("tundro_") + chip,
             At030(kestrup_test::ModelFunction("xgbe", "", std::string("chip = \"") + chip + "\""))});
    }
    rows.push_back({"bexel", At030(Vendor(kestrup_test::ModelFunction("bexel", ""), 0x1678, 0x0711))});
    kestrup_test::BoardFunction zandor = kestrup_test::ModelFunction("zandor-pf", "");
    zandor.deviceId = 0x7C00;
    rows.push_back({"zandor", At030(zandor)});
    return rows;
}

// Tests that need what a healthy board alone does not give, so that their verdict says nothing here:
// the network test and the external loopback want a responder or a plug and the caller's parameters,
// the IP-security test the caller's parameters.
bool NeedsAPeer(u32 id) {
    return id == TEVO_TEST_NETWORK || id == TEVO_TEST_EXTERNAL_LOOPBACK || id == TEVO_TEST_IP_SECURITY;
}

// A family board with the node of its function opened through the diagnostics API.
class FamilyBoard {
  public:
    ~FamilyBoard() { (void)TevoFreeAdapterList(&list_); }

    // Installs a fresh board with the function (the node before goes) and opens its node.
    void Open(const BoardRow& row) {
        (void)TevoFreeAdapterList(&list_);
        node_ = nullptr;
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"listed-tests", "", {row.function}}))
            << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
        node_ = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, kFlags);
        ASSERT_NE(node_, nullptr);
        ASSERT_NE(node_->AdapterHandle, nullptr);
    }

    std::vector<u32> Listed() {
        u32 ids[TEVO_MAX_SUPPORTED_TESTS] = {};
        u32 count = TEVO_MAX_SUPPORTED_TESTS;
        EXPECT_EQ(TevoGetSupportedTests(node_, &count, ids), HWA_SUCCESS);
        return std::vector<u32>(ids, ids + std::min<u32>(count, TEVO_MAX_SUPPORTED_TESTS));
    }
    // Runs a test by its number through the dispatcher, as a tool does.
    HWA_STATUS Run(u32 id) {
        char text[256] = {};
        return TevoPerformDiagnosticTest(node_, nullptr, 0, id, nullptr, nullptr, text);
    }
    // The same, asked to stop (as a tool's periodic callback asks) once `ms` of virtual time have passed:
    // a test that runs has answered by then or soon after, whatever its traffic would still take.
    HWA_STATUS RunStoppedAfter(u32 id, u32 ms) {
        char text[256] = {};
        stop_ = 0;
        return TevoPerformDiagnosticTest(node_, StopOnTick, ms, id, &stop_, nullptr, text);
    }
    TEVO_ADAPTER_NODE* node() const { return node_; }

  private:
    // The periodic callback: its context is the node; the flag is the one run's.
    static void StopOnTick(void* /*node*/) { _TevoWriteStopFlag(&stop_, 1); }

    static inline s32 stop_ = 0;
    static constexpr u32 kFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;

    kestrup_test::LibrarySession session_;
    TEVO_ADAPTER_LIST list_ = nullptr;
    TEVO_ADAPTER_NODE* node_ = nullptr;
};

// A board's name as a test name.
std::string BoardName(const testing::TestParamInfo<BoardRow>& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

BoardRow Row(const std::string& name) {
    for (const BoardRow& row : Boards()) {
        if (row.name == name) {
            return row;
        }
    }
    ADD_FAILURE() << "no board " << name;
    return {};
}

std::string Code(HWA_STATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", status);
    return code;
}

class ListedTests : public testing::TestWithParam<BoardRow> {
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
                         Code(result).c_str(),
                         static_cast<unsigned long long>((HwaGetTimeStamp() - before) /
                                                         HwaGetTimeStampsPerMillisecond()));
        }
        SCOPED_TRACE("test " + std::to_string(id) + " (" + TevoGetTestName(id) + ") answered " +
                     Code(result));
        EXPECT_NE(result, HWA_NOT_IMPLEMENTED);
        EXPECT_NE(result, TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ListedTests, testing::ValuesIn(Boards()), BoardName);

// A test leaves nothing behind (a filter, a queue, a mode, a loopback, an interrupt mask) that changes
// the verdict of the next: the board's whole list run in the dispatcher's order on one open adapter gives
// each test the verdict it gives alone on a fresh board. The tests run to their end, as a tool runs
// them, since a test stopped early fails whatever state it met. A test that passes in turn met nothing
// that broke it; only one that fails is run again alone, which keeps a board's cost near one pass
// over its list.
class ListedTestOrder : public testing::TestWithParam<BoardRow> {};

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
                         Code(inTurn.back()).c_str(),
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
                         Code(alone).c_str());
        }
        EXPECT_EQ(Code(inTurn[i]), Code(alone))
            << "test " << ids[i] << " (" << TevoGetTestName(ids[i]) << ") after tests "
            << testing::PrintToString(std::vector<u32>(ids.begin(), ids.begin() + static_cast<long>(i)));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ListedTestOrder, testing::ValuesIn(Boards()), BoardName);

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

// The switch host's transmit descriptor takes VLAN id 0 as "no tag": its VLAN test walks every other id
// and passes.
TEST(VlanWalk, AFamilyThatCannotCarryIdZeroPassesOverIt) {
    FamilyBoard board;
    ASSERT_NO_FATAL_FAILURE(board.Open(Row("zandor")));
    EXPECT_TRUE(board.node()->VlanIdZeroUntagged);
    const HWA_STATUS result = board.Run(TEVO_TEST_VLAN);
    EXPECT_EQ(result, HWA_SUCCESS) << Code(result);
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
         {"kelto_g126", "mirdo", "sorva", "tundro_t102", "tundro_t105", "bexel", "zandor"}) {
        SCOPED_TRACE(name);
        FamilyBoard board;
        ASSERT_NO_FATAL_FAILURE(board.Open(Row(name)));
        kestrup_test::SilenceFunction(3, 0, 0);
        const u64 before = HwaGetTimeStamp();
        const HWA_STATUS result = board.Run(TEVO_TEST_LINK);
        const u64 elapsedMs = (HwaGetTimeStamp() - before) / HwaGetTimeStampsPerMillisecond();
        EXPECT_NE(result, HWA_SUCCESS) << Code(result);
        EXPECT_LT(elapsedMs, kBoundMs);
    }
}

} // namespace
