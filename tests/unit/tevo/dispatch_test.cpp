// The test dispatcher and the test catalogue: which family test each id reaches, the failure line under
// the catalogue's name, the periodic callback (its own thread or the node's, in virtual time), the list
// of supported tests with its appended loopback test, and the name lookup.
#include <algorithm>
#include <atomic>
#include <thread>

#include "diag_nodes.h"
#include "dispatch_fixture.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_vlanfilter.h"
#include "hwahost/host.h"
#include "winthread_i.h"

namespace {

using namespace tevotest;

class DispatchTest : public DispatchNodeTest {
  protected:
    HWA_STATUS Run(TEVO_TEST_ID id, void* testParameters = nullptr, char* buffer = nullptr) {
        return TevoPerformDiagnosticTest(node_, nullptr, 0, id, &stop_, testParameters, buffer);
    }
};

// Fills every slot the dispatch table reaches with its recorder.
void DispatchFillAll(TEVO_FUNCTION_TABLE& t) {
    DISPATCH_FILL(t, TestEeprom);
    DISPATCH_FILL(t, TestFifo);
    DISPATCH_FILL(t, TestAdapterRegisters);
    DISPATCH_FILL(t, TestAdapterInterrupt);
    DISPATCH_FILL(t, PreconfiguredLoopbackTest);
    DISPATCH_FILL(t, TestExternalLoopback);
    DISPATCH_FILL(t, TestLink);
    DISPATCH_FILL(t, TestTdr);
    DISPATCH_FILL(t, TestIpSecurity);
    DISPATCH_FILL(t, TestModem);
    DISPATCH_FILL(t, TestRmgt);
    DISPATCH_FILL(t, TestSwitchLoopback);
    DISPATCH_FILL(t, ExtendedLoopback);
    DISPATCH_FILL(t, TestLoopback);
    DISPATCH_FILL(t, TestTxChecksumOffload);
    DISPATCH_FILL(t, TestRxChecksumOffload);
    DISPATCH_FILL(t, TestVlan);
    DISPATCH_FILL(t, TestVqpool);
    DISPATCH_FILL(t, TestNfs);
    DISPATCH_FILL(t, TestDce);
    DISPATCH_FILL(t, TestRxQueues);
    DISPATCH_FILL(t, TestLanseal);
    DISPATCH_FILL(t, TestIpSec);
    DISPATCH_FILL(t, TestIpSecWithTso);
    DISPATCH_FILL(t, TestTimeSync);
    DISPATCH_FILL(t, TestRxFilters);
    DISPATCH_FILL(t, TestFiveTupleFilters);
    DISPATCH_FILL(t, TestSctpTxCrcOffload);
    DISPATCH_FILL(t, TestBcnTx);
    DISPATCH_FILL(t, TestBcnRxFilters);
    DISPATCH_FILL(t, TestRscOffload);
    DISPATCH_FILL(t, TestIov);
    DISPATCH_FILL(t, TestFcoeTxRxFeatures);
    DISPATCH_FILL(t, TestSctpRxCrcOffload);
    DISPATCH_FILL(t, TestRssOffload);
    DISPATCH_FILL(t, TestPhyPowerDown);
    DISPATCH_FILL(t, TestPhyLinkDisconnect);
    DISPATCH_FILL(t, TestMsixInterrupts);
    DISPATCH_FILL(t, TestStreamsortFilters);
    DISPATCH_FILL(t, TestWakeUpFilters);
    DISPATCH_FILL(t, TestFanFailure);
    DISPATCH_FILL(t, TestOverheatingAlarms);
    DISPATCH_FILL(t, TestEee);
    DISPATCH_FILL(t, TestShadowRam);
    DISPATCH_FILL(t, TestDmac);
    DISPATCH_FILL(t, QavTestsEngine);
    DISPATCH_FILL(t, TestFlashSecurity);
    DISPATCH_FILL(t, TestNvgreFiltering);
    DISPATCH_FILL(t, TestNvgreOffload);
    DISPATCH_FILL(t, TestVxlanFiltering);
    DISPATCH_FILL(t, TestVxlanOffload);
    DISPATCH_FILL(t, TestPushMode);
    DISPATCH_FILL(t, PreconfiguredPeBasicTest);
    DISPATCH_FILL(t, TestFlash);
    DISPATCH_FILL(t, TestNvmAutoload);
    DISPATCH_FILL(t, TestPortVlan);
    t.GetSupportedTests = DispatchSupportedTests;
}

// The family calls of one dispatched id: slot names and the number arguments that tell the calls apart.
struct DispatchRow {
    TEVO_TEST_ID id;
    std::vector<std::string> slots; // family slots called, in order (adapter operations left out)
    std::vector<u64> firstValues;   // number arguments of the first family call
};

// Every dispatched id and the family calls it makes.
const std::vector<DispatchRow>& DispatchRows() {
    static const std::vector<DispatchRow> rows = {
        {1, {"TestEeprom"}, {}},
        {2, {"TestFifo"}, {}},
        {3, {"TestAdapterRegisters"}, {}},
        {4, {"TestAdapterInterrupt"}, {}},
        {5, {"PreconfiguredLoopbackTest"}, {0}},
        {6, {"PreconfiguredLoopbackTest"}, {1}},
        {11, {"TestLink"}, {}},
        {13, {"TestTdr"}, {}},
        {15, {"TestModem"}, {}},
        {16, {"TestRmgt"}, {}},
        {17, {"PreconfiguredLoopbackTest"}, {0}}, // kind 0 with test 5 listed: the MAC side
        {18, {"ExtendedLoopback"}, {0}},
        {19, {"TestLoopback"}, {}},
        {20, {"TestTxChecksumOffload"}, {}},
        {21, {"TestRxChecksumOffload"}, {}},
        {22, {"TestVlan"}, {}},
        {23, {"TestVqpool"}, {}},
        {24, {"TestNfs"}, {}},
        {25, {"TestDce"}, {}},
        {26, {"TestRxQueues"}, {}},
        {27, {"TestLanseal"}, {}},
        {28, {"TestIpSec"}, {}},
        {29, {"TestIpSecWithTso"}, {}},
        {30, {"TestTimeSync"}, {}},
        {31, {"TestRxFilters"}, {}},
        {32, {"TestFiveTupleFilters"}, {}},
        {33, {"TestSctpTxCrcOffload"}, {}},
        {34, {"TestBcnTx"}, {}},
        {35, {"TestBcnRxFilters"}, {4}},
        {37, {"TestRscOffload"}, {}},
        {38, {"TestIov"}, {}},
        {39, {"TestFcoeTxRxFeatures"}, {}},
        {40, {"TestSctpRxCrcOffload"}, {}},
        {41, {"TestRssOffload"}, {}},
        {42, {"TestPhyPowerDown"}, {}},
        {43, {"TestPhyLinkDisconnect"}, {1}},
        {44, {"TestMsixInterrupts"}, {}},
        {45, {"TestStreamsortFilters"}, {}},
        {46, {"TestWakeUpFilters"}, {}},
        {47, {"TestFanFailure", "TestOverheatingAlarms"}, {}},
        {48, {"TestEee"}, {}},
        {49, {"TestShadowRam"}, {}},
        {50, {"TestDmac"}, {}},
        {51, {"QavTestsEngine"}, {51, 0}},
        {52, {"QavTestsEngine"}, {52, 0}},
        {53, {"QavTestsEngine"}, {53, 0}},
        {54, {"QavTestsEngine"}, {54, 0}},
        {55, {"TestFlashSecurity"}, {}},
        {56, {"TestSwitchLoopback"}, {}},
        {57, {"TestNvgreFiltering"}, {}},
        {58, {"TestNvgreOffload"}, {}},
        {59, {"TestVxlanFiltering"}, {}},
        {60, {"TestVxlanOffload"}, {}},
        {61, {"TestPushMode"}, {}},
        {62, {"PreconfiguredPeBasicTest"}, {}},
        {63, {"TestFlash"}, {}},
        {64, {"TestNvmAutoload"}, {}},
        {66, {"TestPortVlan"}, {0}},
        // No test behind these.
        {7, {}, {}},
        {9, {}, {}},
        {10, {}, {}},
        {67, {}, {}},
        {0x100000001ull, {}, {}},
    };
    return rows;
}

// The family test slots among the calls logged, in order (adapter operations left out).
std::vector<std::string> FamilySlotsCalled() {
    std::vector<std::string> slots;
    for (const DispatchCall& call : g_dispatch.calls) {
        if (call.name.compare(0, 4, "Test") == 0 || call.name.find("Preconfigured") == 0 ||
            call.name == "ExtendedLoopback" || call.name == "QavTestsEngine") {
            slots.push_back(call.name);
        }
    }
    return slots;
}

TEST_F(DispatchTest, EachIdReachesItsFamilyTest) {
    const std::vector<DispatchRow>& rows = DispatchRows();
    // Every offload the tests ask for, and none of the tag kinds (one cycle each).
    adapter_->OffloadCapabilities = 0x0FFFFFFFu;
    g_dispatch.supported = {1, 3, 5};
    for (const DispatchRow& row : rows) {
        Clear();
        DispatchFillAll(node_->FunctionTable);
        const HWA_STATUS result = Run(row.id);
        const std::vector<std::string> slots = FamilySlotsCalled();
        EXPECT_EQ(slots, row.slots) << "test " << row.id;
        if (row.slots.empty()) {
            EXPECT_EQ(result, HWA_NOT_IMPLEMENTED) << "test " << row.id;
        } else {
            EXPECT_EQ(result, 0u) << "test " << row.id;
        }
        if (!row.firstValues.empty() && !slots.empty()) {
            const DispatchCall first = CallsOf(row.slots[0])[0];
            EXPECT_EQ(first.values, row.firstValues) << "test " << row.id;
        }
    }
}

// A node opened without transmit/receive use (the update tool's flags) has no rings and no link brought
// up: the tests that move frames or need that link answer "not supported" without touching the adapter or
// the family, and the others still run.
TEST_F(DispatchTest, TrafficTestsOnANodeOpenedWithoutTransmitReceiveAreNotSupported) {
    const std::vector<TEVO_TEST_ID> runWithoutTraffic = {1,  2,  3,  4,  13, 15, 16, 38, 42,
                                                         43, 44, 47, 48, 49, 55, 62, 63, 64};
    ASSERT_EQ(TevoReleaseAdapter(node_), 0u);
    ASSERT_EQ(TevoInitializeAdapter(HWA_INIT_FLAGS_UPDATE_TOOL, node_), 0u);
    adapter_ = _HwaHandleToAdapterStructure(node_->AdapterHandle);
    adapter_->OffloadCapabilities = 0x0FFFFFFFu;
    g_dispatch.supported = {1, 3, 5};
    u32 parameters[4] = {7, 0, 0, 0};
    char buffer[64] = {};
    for (const DispatchRow& row : DispatchRows()) {
        if (row.slots.empty()) {
            continue;
        }
        Clear();
        DispatchFillAll(node_->FunctionTable);
        const HWA_STATUS result = Run(row.id, parameters, buffer);
        const bool runs = std::find(runWithoutTraffic.begin(), runWithoutTraffic.end(), row.id) !=
                          runWithoutTraffic.end();
        if (runs) {
            EXPECT_EQ(FamilySlotsCalled(), row.slots) << "test " << row.id;
            EXPECT_EQ(result, 0u) << "test " << row.id;
        } else {
            EXPECT_TRUE(g_dispatch.calls.empty()) << "test " << row.id << " called " << g_dispatch.calls[0].name;
            EXPECT_EQ(result, TEVO_STATUS_TEST_NOT_SUPPORTED) << "test " << row.id;
        }
    }
    // The ones that take the caller's parameters go the same way.
    for (const TEVO_TEST_ID id : {TEVO_TEST_EXTERNAL_LOOPBACK, TEVO_TEST_IP_SECURITY, TEVO_TEST_NETWORK}) {
        Clear();
        DispatchFillAll(node_->FunctionTable);
        EXPECT_EQ(Run(id, parameters, buffer), TEVO_STATUS_TEST_NOT_SUPPORTED) << "test " << id;
        EXPECT_TRUE(g_dispatch.calls.empty()) << "test " << id;
    }
}

TEST_F(DispatchTest, ExternalLoopbackAndIpSecurityNeedParameters) {
    DispatchFillAll(node_->FunctionTable);
    u32 parameters[4] = {7, 0, 0, 0};
    char buffer[64] = {};
    EXPECT_EQ(Run(8), 0xC86B7015u);
    EXPECT_EQ(Run(14), 1u);
    EXPECT_TRUE(g_dispatch.calls.empty());
    EXPECT_EQ(Run(8, parameters, buffer), 0u);
    EXPECT_EQ(Run(14, parameters), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"TestExternalLoopback", "reset", "TestIpSecurity"}));
    // Test 8 goes to the family directly: nothing is reset before it.
    Clear();
    EXPECT_EQ(Run(8, parameters, buffer), HWA_NOT_IMPLEMENTED);
}

TEST_F(DispatchTest, FailureIsLoggedUnderTheCatalogueName) {
    _HwaSetDebugMask(HWA_DEBUG_ERRORS);
    struct Case {
        TEVO_TEST_ID id;
        const char* name; // NULL: no line
    };
    // 7 has a name but no test; 49 and 62 have a test but no name; 9 has neither.
    const Case cases[] = {{7, "Tranceiver Loopback"}, {49, nullptr},   {62, nullptr}, {9, nullptr},
                          {31, "RX Filters"},         {4, "Interrupt"}};
    for (const Case& c : cases) {
        Clear();
        const HWA_STATUS result = Run(c.id);
        EXPECT_EQ(result, HWA_NOT_IMPLEMENTED) << c.id;
        const std::vector<std::string> lines = DebugBodies();
        if (c.name == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.id << ": " << (lines.empty() ? "" : lines[0]);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{FailureLine(c.name, HWA_NOT_IMPLEMENTED)}) << c.id;
        }
    }
    // A test that passes prints nothing.
    Clear();
    DISPATCH_FILL(node_->FunctionTable, TestAdapterInterrupt);
    EXPECT_EQ(Run(4), 0u);
    EXPECT_TRUE(DebugBodies().empty());
}

TEST_F(DispatchTest, StopFlagIsClearedAndMayBeMissing) {
    DISPATCH_FILL(node_->FunctionTable, TestIov);
    DISPATCH_FILL(node_->FunctionTable, TestEeprom);
    stop_ = 1;
    EXPECT_EQ(Run(38), 0u); // the IOV test takes the caller's flag, cleared
    EXPECT_EQ(stop_, 0);
    EXPECT_EQ(TevoPerformDiagnosticTest(node_, nullptr, 0, 38, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(CallsOf("TestIov").size(), 2u);
}

TEST_F(DispatchTest, NetworkTestWithParametersAdvertisesTheirSpeeds) {
    // Without a responder the test fails, but not before the link was set up with the caller's speeds.
    u32 parameters[2] = {HWA_LINK_100_FULL, 0};
    (void)Run(12, parameters);
    bool seen = false;
    for (const DispatchCall& call : g_dispatch.calls) {
        if (call.name == "link" && call.hasLink) {
            seen = true;
            EXPECT_EQ(call.link.AutoNegEnabled, TRUE);
            EXPECT_EQ(call.link.AutoNegAdvertisedSpeedDuplex, HWA_LINK_100_FULL);
        }
    }
    EXPECT_TRUE(seen);
}

// ---- the periodic callback ----

struct DispatchTick {
    u64 ms;
    void* context;
    std::thread::id thread;
};
std::vector<DispatchTick> g_dispatchTicks;
std::atomic<int> g_dispatchTickCount{0};

void DispatchOnTick(void* context) {
    g_dispatchTicks.push_back({DispatchNowMs(), context, std::this_thread::get_id()});
    g_dispatchTickCount++;
}

class DispatchCallbackTest : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        g_dispatchTicks.clear();
        g_dispatchTickCount = 0;
        _HwaClearTimerCallbackSlots();
    }
};

TEST_F(DispatchCallbackTest, IntervalZeroRunsEvery500MsOnItsOwnThreadThenWaitsOneInterval) {
    // The EEPROM test takes 1250 virtual ms: the callback runs at 500 and 1000. Its thread ends at the
    // end of its current interval (1500), then the dispatcher waits 500 ms more.
    DISPATCH_FILL(node_->FunctionTable, TestEeprom);
    g_dispatch.during = [](TEVO_ADAPTER_NODE*) { hwahost::thread::Sleep(1250); };
    const u64 start = DispatchNowMs();
    EXPECT_EQ(TevoPerformDiagnosticTest(node_, DispatchOnTick, 0, 1, &stop_, nullptr, nullptr), 0u);
    const u64 elapsed = DispatchNowMs() - start;
    ASSERT_EQ(g_dispatchTicks.size(), 2u);
    for (std::size_t i = 0; i < g_dispatchTicks.size(); i++) {
        EXPECT_NEAR(static_cast<double>(g_dispatchTicks[i].ms - start), 500.0 * static_cast<double>(i + 1),
                    2.0);
        EXPECT_EQ(g_dispatchTicks[i].context, node_);
        EXPECT_NE(g_dispatchTicks[i].thread, std::this_thread::get_id());
    }
    EXPECT_NEAR(static_cast<double>(elapsed), 2000.0, 2.0);
    // Removed: no more ticks.
    hwahost::thread::Sleep(2000);
    EXPECT_EQ(g_dispatchTickCount.load(), 2);
    // The node's own callback was not used.
    EXPECT_EQ(node_->CallbackInterval, 0u);
}

TEST_F(DispatchCallbackTest, LoopbackTestsCarryTheCallbackOnTheNode) {
    // Tests 5, 6, 12 and 65 leave the callback to the engines' loops: it sits on the node while the test
    // runs, no thread calls it, and it is gone afterwards; the trailing wait is one interval.
    DISPATCH_FILL(node_->FunctionTable, PreconfiguredLoopbackTest);
    struct Seen {
        TEVO_CALLBACK callback;
        u32 interval;
        void* context;
    };
    static Seen seen;
    seen = Seen{};
    g_dispatch.during = [](TEVO_ADAPTER_NODE* node) {
        seen = Seen{node->Callback, node->CallbackInterval, node->CallbackContext};
        hwahost::thread::Sleep(1200);
    };
    const u64 start = DispatchNowMs();
    EXPECT_EQ(TevoPerformDiagnosticTest(node_, DispatchOnTick, 300, 5, &stop_, nullptr, nullptr), 0u);
    EXPECT_NEAR(static_cast<double>(DispatchNowMs() - start), 1500.0, 2.0);
    EXPECT_EQ(seen.callback, &DispatchOnTick);
    EXPECT_EQ(seen.interval, 300u);
    EXPECT_EQ(seen.context, node_);
    EXPECT_EQ(g_dispatchTickCount.load(), 0);
    EXPECT_EQ(node_->CallbackInterval, 0u);
    EXPECT_EQ(node_->Callback, nullptr);
}

TEST_F(DispatchCallbackTest, CallbackTheCallerPutOnTheNodeStays) {
    DISPATCH_FILL(node_->FunctionTable, PreconfiguredLoopbackTest);
    ASSERT_EQ(TevoRegisterCallback(node_, DispatchOnTick, 50, this), 0u);
    EXPECT_EQ(TevoPerformDiagnosticTest(node_, DispatchOnTick, 0, 6, &stop_, nullptr, nullptr), 0u);
    EXPECT_EQ(node_->CallbackInterval, 50u);
    EXPECT_EQ(node_->CallbackContext, this);
    EXPECT_EQ(TevoUnregisterCallback(node_), 0u);
}

// The callbacks of other registrations; their threads may run at the same time.
void DispatchFillerTick(void*) {}

TEST_F(DispatchCallbackTest, RefusedRegistrationRemovesNobodyElses) {
    // Every callback slot is taken: the test runs without its callback, and the slots stay as they were.
    const u32 interval = 100000;
    for (u32 i = 0; i < HWA_TIMER_CALLBACK_SLOTS; i++) {
        u32 index = 0;
        ASSERT_EQ(HwaRegisterTimerCallback(DispatchFillerTick, &interval, nullptr, &index), 0u);
    }
    DISPATCH_FILL(node_->FunctionTable, TestEeprom);
    EXPECT_EQ(TevoPerformDiagnosticTest(node_, DispatchOnTick, 0, 1, &stop_, nullptr, nullptr), 0u);
    for (u32 i = 0; i < HWA_TIMER_CALLBACK_SLOTS; i++) {
        EXPECT_EQ(HwaUnregisterTimerCallback(i), 0u) << "slot " << i;
    }
    EXPECT_EQ(g_dispatchTickCount.load(), 0);
}

TEST_F(DispatchCallbackTest, WithoutCallbackNothingWaits) {
    DISPATCH_FILL(node_->FunctionTable, TestEeprom);
    const u64 start = DispatchNowMs();
    EXPECT_EQ(Run(1), 0u);
    EXPECT_LT(DispatchNowMs() - start, 5u);
}

// ---- supported tests ----

TEST_F(DispatchTest, SupportedListGetsTheLoopbackTestAppended) {
    node_->FunctionTable.GetSupportedTests = DispatchSupportedTests;
    struct Case {
        std::vector<u32> family;
        std::vector<u32> expected;
    };
    const Case cases[] = {
        {{1, 3, 5}, {1, 3, 5, 17}},
        {{6, 2}, {6, 2, 17}},
        {{56}, {56, 17}},
        {{1, 3}, {1, 3}},
        {{}, {}},
        // A family that lists 17 itself keeps it once.
        {{5, 17}, {5, 17}},
        {{17, 6, 2}, {17, 6, 2}},
    };
    for (const Case& c : cases) {
        g_dispatch.supported = c.family;
        u32 ids[TEVO_MAX_SUPPORTED_TESTS] = {};
        u32 count = TEVO_MAX_SUPPORTED_TESTS;
        EXPECT_EQ(TevoGetSupportedTests(node_, &count, ids), 0u);
        EXPECT_EQ(std::vector<u32>(ids, ids + count), c.expected);
    }
    // A full list has no room for it; nor has a caller's array that the family filled.
    g_dispatch.supported.assign(TEVO_MAX_SUPPORTED_TESTS, 5);
    u32 ids[TEVO_MAX_SUPPORTED_TESTS + 1] = {};
    u32 count = TEVO_MAX_SUPPORTED_TESTS;
    EXPECT_EQ(TevoGetSupportedTests(node_, &count, ids), 0u);
    EXPECT_EQ(count, TEVO_MAX_SUPPORTED_TESTS);
    EXPECT_EQ(ids[TEVO_MAX_SUPPORTED_TESTS], 0u);
    g_dispatch.supported = {1, 5};
    u32 small[3] = {0, 0, 0xEEEEEEEEu};
    count = 2;
    EXPECT_EQ(TevoGetSupportedTests(node_, &count, small), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(small[2], 0xEEEEEEEEu);
}

TEST_F(DispatchTest, SupportedListArgumentsAndEmptySlot) {
    u32 ids[TEVO_MAX_SUPPORTED_TESTS] = {};
    u32 count = 3;
    EXPECT_EQ(TevoGetSupportedTests(nullptr, &count, ids), 1u);
    EXPECT_EQ(TevoGetSupportedTests(node_, nullptr, ids), 1u);
    EXPECT_EQ(TevoGetSupportedTests(node_, &count, nullptr), 0xC86A0002u);
    EXPECT_EQ(count, TEVO_MAX_SUPPORTED_TESTS);
    EXPECT_EQ(TevoGetSupportedTests(node_, &count, ids), HWA_NOT_IMPLEMENTED);
    EXPECT_FALSE(TevoIsTestSupported(node_, 5));
}

TEST_F(DispatchTest, IsTestSupportedLooksInTheList) {
    node_->FunctionTable.GetSupportedTests = DispatchSupportedTests;
    g_dispatch.supported = {1, 3, 5};
    EXPECT_TRUE(TevoIsTestSupported(node_, 5));
    EXPECT_TRUE(TevoIsTestSupported(node_, 17)); // appended
    EXPECT_FALSE(TevoIsTestSupported(node_, 2));
    EXPECT_FALSE(TevoIsTestSupported(node_, 0x100000005ull));
    EXPECT_FALSE(TevoIsTestSupported(nullptr, 5));
}

// ---- the catalogue ----

TEST(DispatchCatalogue, NamesByIdWithTheirQuirks) {
    struct Case {
        TEVO_TEST_ID id;
        const char* name;
    };
    const Case cases[] = {
        {31, "RX Filters"}, // two rows; the first wins
        {9, "Unknown"},
        {10, "Unknown"},
        {49, "Unknown"}, // dispatched, but no row
        {62, "Unknown"},
        {66, "Unknown"},
        {1, "EEPROM"},
        {7, "Tranceiver Loopback"},
        {16, "Orvane(R) RMGT"},
        {28, "IPSec"},
        {29, "IPSec w/ TSO"},
        {65, "PCS PHY Loopback"},
        {0, "Unknown"},
        {0xFFFFFFFFull, "Unknown"},
        {0x100000001ull, "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(TevoGetTestName(c.id), c.name) << c.id;
    }
}

} // namespace

// ---- on a gigabit port ----

namespace {

using kestrup_test::DiagNodes;

// The gigabit test node's loopback sets the link up and runs the lock-step engine but starts nothing; a
// family's loopback first starts the adapter for the test.
decltype(TEVO_FUNCTION_TABLE::TestLoopback) g_dispatchNodeLoopback = nullptr;
HWA_STATUS DispatchStartedLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u16 length, void* data,
                                   TEVO_STOP_FLAG stop, u32 loopbackMode) {
    (void)_TevoStartAdapterForTest(node, params, NULL, TRUE);
    return g_dispatchNodeLoopback(node, params, linkSettings, length, data, stop, loopbackMode);
}

TEST(DispatchOnGigabit, VlanTestRunsFromItsNumberWithItsPreset) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    node->FunctionTable.TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep;
    g_dispatchNodeLoopback = node->FunctionTable.TestLoopback;
    node->FunctionTable.TestLoopback = DispatchStartedLoopback;
    node->FunctionTable.TestVlan = _TevoGenericTestVlan;
    EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, 22, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, u64{TEVO_VLAN_TEST_PACKETS});
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
    // Without the engine the number answers "Not Implemented".
    node->FunctionTable.TestVlan = nullptr;
    EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, 22, nullptr, nullptr, nullptr),
              HWA_NOT_IMPLEMENTED);
}

} // namespace
