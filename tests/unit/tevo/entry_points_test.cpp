// The test entry points: the frame each one puts around its family test (lines, stop flag, reset,
// queues, adapter start, TestState, statistics, verification verdict) and the entries with a sequence
// of their own. The adapter is a test family whose reset, queue and link operations record their calls;
// the node's function table is filled with recording family tests. At the end, the entries on a gigabit
// port with the lock-step engine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "diag_nodes.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevo_fixture.h"
#include "tevodiag_cable.h"
#include "tevodiag_lockstep.h"
#include "tevopacket.h"

namespace {

using namespace tevotest;
using kestrup_test::Contains;

// What the adapter and the family's test saw during one entry-point call.
struct EntryLog {
    // The adapter.
    HWA_STATUS resetStatus = 0;
    // Counts the ResetAdapter calls since SetUp or the last Rearm. EntrySlotRuns copies the count
    // when the family test starts, so a test can tell a reset made before it from one made later.
    int resets = 0;
    std::vector<u32> txQueues;
    std::vector<u32> rxQueues;
    std::vector<HWA_LINK_SETTINGS> linkResets;
    HWA_LINK_SETTINGS reportedLink{};
    HWA_FLASH_INFO flash{};
    HWA_STATUS flashStatus = 0;
    // The family's test.
    HWA_STATUS slotResult = 0;
    // Makes the family test count one compare error while it still answers slotResult. That is how
    // a frame that turns counted errors into a failed validation is told from one that passes the
    // answer on.
    bool countCompareError = false;
    TEVO_STOP_FLAG stop = nullptr; // the caller's flag, read when the test runs
    int slotCalls = 0;
    // This field, stateInSlot and stopInSlot use -1 for a family test that did not run. The frame
    // writes 0 or 1 in the cases checked, so a skipped test cannot look like a passed step.
    int resetsBeforeSlot = -1;
    s32 stateInSlot = -1;
    s32 stopInSlot = -1;
    // All bits set can't be mistaken for the cleared counter. Observe reports the statistics step
    // only on an exact 0, which needs the family test to have run and to have seen a cleared
    // count.
    u64 successesInSlot = ~0ull;
    // Arguments some tests look at.
    u32 loopbackMode = 0;
    u32 qavTestId = 0;
    u32 side = 0;
    u8* destination = nullptr;
    HWA_LINK_SETTINGS fixedLink{};
    TEVO_TXRX_PARAMETERS fixedParams{};
    std::function<HWA_STATUS()> answer; // when set, the family test's answer
};
// The log is global because the adapter's operations and the family slots are plain function
// pointers without room for a context. SetUp replaces it for each test. Rearm clears only part of
// it between two calls of one test.
EntryLog g_entry;

// Takes a snapshot of what the entry point has prepared by the time it calls the family test.
// Nearly all frame checks rest on it, since TestState and the counters may have changed again once
// the entry has returned.
void EntrySlotRuns(TEVO_ADAPTER_NODE* node) {
    g_entry.slotCalls++;
    g_entry.resetsBeforeSlot = g_entry.resets;
    g_entry.stateInSlot = node->TestState;
    // Without a registered flag the value stays -1, which no check reads as cleared. SetUp
    // registers the fixture's stop_, so a test that hands an entry another flag must register that
    // one too.
    g_entry.stopInSlot = g_entry.stop != nullptr ? *g_entry.stop : -1;
    g_entry.successesInSlot = node->TestStatistics.CompareSuccesses;
    // The error is added after the snapshot and after any clearing by the frame. An entry that
    // clears first and then judges the packets therefore sees exactly one error, which came from
    // this run.
    if (g_entry.countCompareError) {
        node->TestStatistics.CompareErrors++;
    }
}

// A set answer function wins over slotResult. A test that goes back from a function to a fixed
// result must set answer to null first, or slotResult is ignored.
HWA_STATUS EntrySlotAnswer() {
    return g_entry.answer ? g_entry.answer() : g_entry.slotResult;
}

// A recording family test for any slot shape.
template <typename R, typename... A> R EntryFakeTest(TEVO_NODE node, A...) {
    // The cast lets the same fake fill slots whose return type is not HWA_STATUS. The arguments
    // are dropped, so a test that needs one of them uses the fakes with a fixed signature further
    // down.
    EntrySlotRuns(node);
    return static_cast<R>(EntrySlotAnswer());
}
// Taking the slot by reference lets the compiler deduce its return and argument types and pick the
// matching EntryFakeTest. A slot whose first argument is not a TEVO_NODE does not match and fails
// to compile.
template <typename R, typename... A> void EntryFake(R (*&slot)(TEVO_NODE, A...)) {
    slot = &EntryFakeTest<R, A...>;
}

// Family tests that also keep an argument.
HWA_STATUS EntryFakeLoopback(TEVO_NODE node, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*, u16, void*,
                             TEVO_STOP_FLAG, u32 mode) {
    EntrySlotRuns(node);
    g_entry.loopbackMode = mode;
    return EntrySlotAnswer();
}
HWA_STATUS EntryFakeQav(TEVO_NODE node, u32 testId, u64, TEVO_STOP_FLAG) {
    EntrySlotRuns(node);
    g_entry.qavTestId = testId;
    return EntrySlotAnswer();
}
HWA_STATUS EntryFakeExtended(TEVO_NODE node, u32 side, TEVO_STOP_FLAG) {
    EntrySlotRuns(node);
    g_entry.side = side;
    return EntrySlotAnswer();
}
HWA_STATUS EntryFakeLockStep(TEVO_NODE node, TEVO_TXRX_PARAMETERS*, u8* destination, u16, void*,
                             TEVO_STOP_FLAG) {
    EntrySlotRuns(node);
    // The pointer itself is kept and not the address bytes, so a test can check that the caller's
    // own buffer was handed through. It must not be read after that buffer is gone.
    g_entry.destination = destination;
    return EntrySlotAnswer();
}
HWA_STATUS EntryFakeFixedCount(TEVO_NODE node, HWA_LINK_SETTINGS* link, TEVO_TXRX_PARAMETERS* params, u64) {
    EntrySlotRuns(node);
    // Both structures are copied while the call runs, so a test can compare them after the entry
    // has returned. Both pointers are followed unchecked: the entry has to supply link settings
    // and parameters.
    g_entry.fixedLink = *link;
    g_entry.fixedParams = *params;
    return EntrySlotAnswer();
}

// The two queue numbers differ, so a frame that gave the transmit queue to the receive side, or
// the other way round, would not match the recorded calls.
constexpr u32 kEntryTxQueue = 2;
constexpr u32 kEntryRxQueue = 3;

class EntryPointsTest : public TevoTest {
  protected:
    // Builds the chain from the bottom up: the simulated function, the family that claims it, the
    // adapter list and the opened node. The log is emptied first, because the adapter's operations
    // may write to it from then on.
    void SetUp() override {
        TevoTest::SetUp();
        g_entry = EntryLog{};
        machine_ = std::make_unique<SimMachine>(std::vector<SimFunction>{{"0000:03:00.0", 0x6E2B, 0xC93E}});
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<FakeFamily>();
        // The vendor and device numbers must match the function given to SimMachine above. The
        // claim comes before the list is generated, so that the supported-adapter filter finds a
        // family for the device and node 0 exists.
        family_->Claim(0x6E2B, 0xC93E);
        // These lambdas capture nothing, which lets them convert to the function pointers in the
        // adapter's table. They record into g_entry, and resetStatus and flashStatus are read at
        // each call, so a test can change them at any time.
        family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* adapter) {
            HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
            f.ResetAdapter = [](HWA_ADAPTER_HANDLE) {
                g_entry.resets++;
                return g_entry.resetStatus;
            };
            f.SetCurrentTxQueue = [](HWA_ADAPTER_HANDLE, u32 queue) -> HWA_STATUS {
                g_entry.txQueues.push_back(queue);
                return 0;
            };
            f.SetCurrentRxQueue = [](HWA_ADAPTER_HANDLE, u32 queue) -> HWA_STATUS {
                g_entry.rxQueues.push_back(queue);
                return 0;
            };
            f.ResetLink = [](HWA_ADAPTER_HANDLE, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE*) -> HWA_STATUS {
                // The settings are copied on each call, so one entry in the list stands for one
                // link reset. The pointer is followed unchecked; an entry that reaches this
                // operation has to pass settings.
                g_entry.linkResets.push_back(*settings);
                return 0;
            };
            f.GetLinkSettings = [](HWA_ADAPTER_HANDLE, HWA_LINK_SETTINGS* settings) -> HWA_STATUS {
                *settings = g_entry.reportedLink;
                return 0;
            };
            f.GetFlashInfoStructure = [](HWA_ADAPTER_HANDLE, HWA_FLASH_INFO* info) -> HWA_STATUS {
                *info = g_entry.flash;
                return g_entry.flashStatus;
            };
        };
        ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
        node_ = TevoGetNthAdapter(list, 0);
        ASSERT_NE(node_, nullptr);
        ASSERT_EQ(TevoInitializeAdapter(0x60000000u, node_), 0u);

        params_ = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params_, nullptr);
        params_->TxQueueNumber = kEntryTxQueue;
        params_->RxQueueNumber = kEntryRxQueue;
        // With verification on, an entry that has a verdict step turns counted compare errors into
        // a failed validation. Tests of the unchanged answer switch it off again.
        params_->VerifyReceiveData = TRUE;
        g_entry.stop = &stop_;
        // The beginning and ending lines are looked for under the diagnostics mask. The output is
        // then drained, so that what opening the adapter printed cannot satisfy or break a check
        // on an entry's lines.
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
        (void)hwahost::sim::TakeDebugOutput();
    }
    void TearDown() override {
        // Releases in the reverse order of SetUp. The list goes before the family whose operations
        // its open node uses, and the simulated machine goes last.
        HwaFreeMemory(params_, __FILE__, __LINE__);
        (void)TevoFreeAdapterList(&list);
        family_.reset();
        TevoTest::TearDown();
        machine_.reset();
    }

    // Puts the test's state back between two calls of one test case.
    void Rearm() {
        // Clears what was recorded but keeps what was configured: resetStatus, slotResult,
        // countCompareError, answer and the flash data stay. Tests rely on this when they set a
        // fault once and loop over all rows, and a test that wants them changed must do it itself.
        g_entry.resets = 0;
        g_entry.slotCalls = 0;
        g_entry.resetsBeforeSlot = g_entry.stateInSlot = g_entry.stopInSlot = -1;
        g_entry.successesInSlot = ~0ull;
        g_entry.txQueues.clear();
        g_entry.rxQueues.clear();
        g_entry.linkResets.clear();
        // Empties every slot, so a family test filled for one row cannot answer for the next.
        // After each Rearm the slot under test has to be filled again, or the entry answers that
        // it is not implemented.
        std::memset(&node_->FunctionTable, 0, sizeof(node_->FunctionTable));
        node_->TestStatistics = TEVO_TEST_STATISTICS{};
        node_->TestState = 0;
        // The flag starts nonzero, so a 0 seen inside the family test can only mean that the entry
        // cleared it. An entry that leaves the flag alone shows the 5.
        stop_ = 5;
        (void)hwahost::sim::TakeDebugOutput();
    }

    // The format must take the status as %08x and then a text as %s, in that order. A status of 1
    // with the register test's format gives "Register Test ending returning 00000001 - " and the
    // status text, or nothing after the dash when the status has no text.
    static std::string EndLine(const char* format, HWA_STATUS result) {
        char line[256];
        const char* text = HwaGetStatusText(result);
        std::snprintf(line, sizeof line, format, result, text != nullptr ? text : "");
        return line;
    }

  public:
    // Public because the lambdas in EntryRows are not members of the fixture and cannot reach the
    // protected field. The register test needs a place to write its output.
    u32& failing() { return failing_; }

  protected:
    std::unique_ptr<SimMachine> machine_;
    std::unique_ptr<FakeFamily> family_;
    TEVO_ADAPTER_NODE* node_ = nullptr;
    TEVO_TXRX_PARAMETERS* params_ = nullptr;
    s32 stop_ = 5;
    u32 failing_ = 0;
    HWA_LINK_SETTINGS link_{};
};

// One entry point: how to fill its family test, how to call it, its lines and the frame steps it has.
struct EntryRow {
    const char* name;
    // The letters stand in the order in which Observe appends them, because the strings are
    // compared whole. B and E are the two lines, Z a cleared stop flag, R a reset, T a TestState
    // of 1, C cleared statistics and V the failed validation.
    const char* steps; // B Z R Q q(receive queue only) S(adapter started for the test) T C V E
    // A null means more than "not checked": Observe then fails the row if the output holds a
    // beginning line at all. The same goes for a null end and the word "returning".
    const char* begin; // beginning line, without its leading newline
    const char* end;   // ending line format
    std::function<void(TEVO_FUNCTION_TABLE&)> fill;
    std::function<HWA_STATUS(EntryPointsTest*, TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*, s32*)> run;
};

class EntryFrameTest : public EntryPointsTest {
  public:
    // The steps one call showed.
    std::string Observe(const EntryRow& row, HWA_STATUS* result) {
        // Rearm empties the function table, so it has to come before fill. In the other order the
        // row's own family test would be wiped and the entry would find an empty slot.
        Rearm();
        row.fill(node_->FunctionTable);
        // Gives the statistics step something to clear. A frame with that step shows 0 inside the
        // family test, one without it still shows 99 and gets no C.
        node_->TestStatistics.CompareSuccesses = 99;
        *result = row.run(this, node_, params_, &stop_);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_EQ(g_entry.slotCalls, 1) << row.name;
        std::string steps;
        const bool started = Contains(out, "_TevoStartAdapterForTest: ");
        if (row.begin != nullptr && Contains(out, row.begin)) {
            steps += 'B';
        } else {
            // The leading letter is left out so that "Beginning" and "beginning" are both caught;
            // the entries' texts use either form.
            EXPECT_FALSE(Contains(out, "eginning")) << row.name << " prints a beginning line";
        }
        if (g_entry.stopInSlot == 0) {
            steps += 'Z';
        }
        // The adapter start resets the adapter once when the params do not forbid it.
        if (g_entry.resetsBeforeSlot - (started ? 1 : 0) > 0) {
            steps += 'R';
        }
        // Compares the whole list, so the queue must have been selected exactly once and with the
        // caller's number. A second selection, even of the same queue, makes this false and ends
        // in the failure branch below.
        const bool tx = g_entry.txQueues == std::vector<u32>{kEntryTxQueue};
        const bool rx = g_entry.rxQueues == std::vector<u32>{kEntryRxQueue};
        if (tx && rx) {
            // The receive test selects only its own side. An untouched transmit queue is part of
            // that step: a wrong transmit selection must not pass as a mere receive selection.
            steps += 'Q';
        } else if (rx && g_entry.txQueues.empty()) {
            steps += 'q';
        } else {
            EXPECT_TRUE(g_entry.txQueues.empty() && g_entry.rxQueues.empty()) << row.name;
        }
        if (started) {
            steps += 'S';
        }
        if (g_entry.stateInSlot == 1) {
            steps += 'T';
        }
        // Checked for every row, with or without a T, as no entry may leave the node marked as
        // under test after it returns.
        EXPECT_EQ(node_->TestState, 0) << row.name;
        if (g_entry.successesInSlot == 0) {
            steps += 'C';
        }
        // The family test answers 0 here, so the failed validation can only come from the entry's
        // own verdict. Any other nonzero result is a failure of the row.
        if (*result == TEVO_STATUS_PACKET_FAILED_VALIDATION) {
            steps += 'V';
        } else {
            EXPECT_EQ(*result, 0u) << row.name;
        }
        // The line is built from the result the caller got, not from the family's answer. For a
        // row with a V the ending line must therefore already show the failed validation, which
        // fixes the order of verdict and line.
        if (row.end != nullptr && Contains(out, EndLine(row.end, *result))) {
            steps += 'E';
        } else {
            EXPECT_FALSE(Contains(out, "returning")) << row.name << " prints an ending line";
        }
        return steps;
    }
};

// The slot name is pasted into a lambda, since a row must refill its slot after each Rearm. It
// serves slots of any shape; rows that need to see an argument write their lambda out with one of
// the fixed fakes.
#define ENTRY_ROW_FILL(slot) [](TEVO_FUNCTION_TABLE& t) { EntryFake(t.slot); }
using EntryFixture = EntryPointsTest;
using EntryParams = TEVO_TXRX_PARAMETERS;

const std::vector<EntryRow>& EntryRows() {
    // One row for each framed entry, used by all the EntryFrameTest cases. The texts are matched
    // as they are printed, down to "straem" and the two blanks in the mixed queues' ending line,
    // so a change to an entry's text has to be made here as well.
    static const std::vector<EntryRow> rows = {
        {"PhyLoopback", "BZRQTCVE", "PHY Loopback Test Beginning\n",
         "PHY Loopback Test ending returning %08x - %s\n", ENTRY_ROW_FILL(TestPhyLoopback),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestPhyLoopback(n, p, nullptr, 0, nullptr, s);
         }},
        {"MacLoopback", "BZRQTCVE", "MAC Loopback Test Beginning\n",
         "MAC Loopback Test ending returning %08x - %s\n", ENTRY_ROW_FILL(TestMacLoopback),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestMacLoopback(n, p, nullptr, 0, nullptr, s);
         }},
        {"PcsPhyLoopback", "BZRQTCVE", "PCS PHY Loopback Test Beginning\n",
         "PCS PHY Loopback Test ending returning %08x - %s\n", ENTRY_ROW_FILL(TestPcsPhyLoopback),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestPcsPhyLoopback(n, p, nullptr, 0, nullptr, s);
         }},
        {"SwitchLoopback", "BZRQTCVE", "Switch Loopback Test Beginning\n",
         "Switch Loopback Test ending returning %08x - %s\n", ENTRY_ROW_FILL(TestSwitchLoopback),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestSwitchLoopback(n, p, nullptr, 0, nullptr, s);
         }},
        {"TcvrLoopback", "ZRQTCV", nullptr, nullptr, ENTRY_ROW_FILL(TestTcvrLoopback),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestTcvrLoopback(n, p, nullptr, 0, nullptr, s);
         }},
        {"Loopback", "ZRQTCVE", nullptr, "Loopback Test ending returning %08x - %s\n",
         [](TEVO_FUNCTION_TABLE& t) { t.TestLoopback = EntryFakeLoopback; },
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             // The slot behind this entry takes one argument more than the other loopbacks, the
             // loopback mode. With no link settings here, the mode comes from the node, which a
             // separate test checks.
             return TevoTestLoopback(n, p, nullptr, 0, nullptr, s);
         }},
        {"AdapterRegisters", "BZRTE", "Register Test Beginning\n",
         "Register Test ending returning %08x - %s\n", ENTRY_ROW_FILL(TestAdapterRegisters),
         [](EntryFixture* t, TEVO_NODE n, EntryParams*, s32* s) {
             return TevoTestAdapterRegisters(n, &t->failing(), s);
         }},
        {"AdapterInterrupt", "BTE", "Interrupt Test Beginning\n",
         "Interrupt Test ending returning %08x - %s\n", ENTRY_ROW_FILL(TestAdapterInterrupt),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32*) { return TevoTestAdapterInterrupt(n); }},
        {"Fifo", "BZRTE", "FIFO Test Beginning\n", "FIFO Test ending returning %08x - %s\n",
         ENTRY_ROW_FILL(TestFifo),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) { return TevoTestFifo(n, s); }},
        {"Eeprom", "BRTE", "EEPROM Test Beginning\n", "EEPROM Test ending returning %08x - %s\n",
         ENTRY_ROW_FILL(TestEeprom),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32*) { return TevoTestEeprom(n); }},
        {"Link", "BZSTE", "Link Test Beginning\n", "Link Test ending returning %08x - %s\n",
         ENTRY_ROW_FILL(TestLink),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) { return TevoTestLink(n, s); }},
        {"MsixInterrupts", "BTE", "MSIx Interrupt Test Beginning\n",
         "MSIx Interrupt Test ending returning %08x - %s\n", ENTRY_ROW_FILL(TestMsixInterrupts),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32*) { return TevoTestMsixInterrupts(n); }},
        {"FirmwareInterface", "BE", "Firmware Interface Test Beginning\n",
         "Firmware Interface Test ending returning %08x - %s\n", ENTRY_ROW_FILL(TestFirmwareInterface),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32*) { return TevoTestFirmwareInterface(n); }},
        {"Rmgt", "BE", "RMGT Test Beginning\n", "RMGT Test ending returning %08x - %s\n",
         ENTRY_ROW_FILL(TestRmgt),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32*) { return TevoTestRmgt(n); }},
        {"ShadowRam", "BRTE", "Shadow RAM Test beginning\n", "Shadow RAM test ending returning %08x - %s\n",
         ENTRY_ROW_FILL(TestShadowRam),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32*) { return TevoTestShadowRam(n); }},
        {"Dmac", "BRTE", "DMAC Test beginning\n", "DMAC test returning %08x - %s\n", ENTRY_ROW_FILL(TestDmac),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32*) { return TevoTestDmac(n); }},
        {"FlashSecurity", "BTE", "FLASH Security test beginning\n",
         "FLASH Security test returning %08x - %s\n", ENTRY_ROW_FILL(TestFlashSecurity),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32*) { return TevoTestFlashSecurity(n); }},
        {"QavOneQueue", "BRTE", "QAV transmission with stream reservation for 1 queue test beginning\n",
         "QAV transmission with stream reservation for 1 queue returning %08x - %s\n",
         ENTRY_ROW_FILL(QavTestsEngine),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) { return TevoTestQavOneQueue(n, 0, s); }},
        {"QavTwoQueues", "BRTE", "QAV transmission with straem reservation for 2 queues test beginning\n",
         "QAV transmission with straem reservation for 2 queues returning %08x - %s\n",
         ENTRY_ROW_FILL(QavTestsEngine),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) { return TevoTestQavTwoQueues(n, 0, s); }},
        {"QavMixedQueues", "BRTE", "Transmission with mixed queues modes - Legacy and QAV - test beginning\n",
         "Transmission with mixed queues modes - Legacy and QAV -  returning %08x - %s\n",
         ENTRY_ROW_FILL(QavTestsEngine),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) { return TevoTestQavMixedQueues(n, 0, s); }},
        {"QavConstantIntervals", "BRTE", "QAV transmission with packets fetched in constant intervals\n",
         "QAV transmission with packets fetched in constant intervals returning %08x - %s\n",
         ENTRY_ROW_FILL(QavTestsEngine),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) {
             return TevoTestQavConstantIntervals(n, 0, s);
         }},
        {"ExternalLoopback", "BZTCE", "External Loopback Test Beginning\n",
         "External Loopback ending returning %08x - %s\n", ENTRY_ROW_FILL(TestExternalLoopback),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) {
             // No parameters are passed, and the steps show neither a queue selection nor a
             // verdict. The counted compare error is left standing and the result is still 0.
             return TevoTestExternalLoopback(n, nullptr, nullptr, s);
         }},
        {"Transmit", "ZQST", nullptr, nullptr, ENTRY_ROW_FILL(TestTransmit),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestTransmit(n, p, nullptr, nullptr, 0, nullptr, s);
         }},
        {"TransmitAndReceive", "ZQST", nullptr, nullptr, ENTRY_ROW_FILL(TestTransmitAndReceive),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestTransmitAndReceive(n, p, nullptr, nullptr, 0, nullptr, s);
         }},
        {"CustomBlastTransmit", "ZT", nullptr, nullptr, ENTRY_ROW_FILL(TestCustomBlastTransmit),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestCustomBlastTransmit(n, p, 1, 2, 3, s);
         }},
        {"Receive", "ZRqT", nullptr, nullptr, ENTRY_ROW_FILL(TestReceive),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestReceive(n, p, nullptr, 0, 0, s);
         }},
        {"Sender", "ZT", nullptr, nullptr, ENTRY_ROW_FILL(TestSender),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) {
             return TevoTestSender(n, 0, nullptr, 0, 0, s);
         }},
        {"Responder", "ZQT", nullptr, nullptr, ENTRY_ROW_FILL(TestResponder),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) { return TevoTestResponder(n, p, 0, s); }},
        {"VariableSizeTransmitAndReceive", "ZQT", nullptr, nullptr,
         ENTRY_ROW_FILL(TestVariableSizeTransmitAndReceive),
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             return TevoTestVariableSizeTransmitAndReceive(n, p, 0, s);
         }},
        {"TransmitAndReceiveLockStep", "QST", nullptr, nullptr,
         [](TEVO_FUNCTION_TABLE& t) { t.TestTransmitAndReceiveLockStep = EntryFakeLockStep; },
         [](EntryFixture*, TEVO_NODE n, EntryParams* p, s32* s) {
             // The only row that takes a stop flag and has neither Z nor a reset: the flag reaches
             // the family test as the caller left it, and the reset seen is the one of the adapter
             // start.
             return TevoTestTransmitAndReceiveLockStep(n, p, nullptr, 0, nullptr, s);
         }},
        {"Tdr", "ZRT", nullptr, nullptr, ENTRY_ROW_FILL(TestTdr),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) { return TevoTestTdr(n, nullptr, s); }},
        {"IpSecurity", "ZRT", nullptr, nullptr, ENTRY_ROW_FILL(TestIpSecurity),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) { return TevoTestIpSecurity(n, nullptr, s); }},
        {"Modem", "ZRT", nullptr, nullptr, ENTRY_ROW_FILL(TestModem),
         [](EntryFixture*, TEVO_NODE n, EntryParams*, s32* s) { return TevoTestModem(n, s); }},
    };
    return rows;
}

TEST_F(EntryFrameTest, EachEntryHasItsFrameSteps) {
    // The family test counts one compare error and passes: V shows as "Packet failed validation".
    g_entry.countCompareError = true;
    // Rearm leaves countCompareError alone, so setting it once above covers all rows. Rows without
    // a V thereby also prove that they return the family's 0 although an error was counted.
    for (const EntryRow& row : EntryRows()) {
        HWA_STATUS result = 0;
        EXPECT_EQ(Observe(row, &result), row.steps) << row.name;
    }
}

TEST_F(EntryFrameTest, WithoutNodeOrWithAnEmptySlot) {
    for (const EntryRow& row : EntryRows()) {
        // No row fills its slot in this test, so the table stays empty for both calls below: the
        // one without a node and the one that must answer "not implemented".
        Rearm();
        // A missing node: 1, with the lines the frame has.
        EXPECT_EQ(row.run(this, nullptr, params_, &stop_), HWA_PARAMETER_INVALID) << row.name;
        const std::string out = hwahost::sim::TakeDebugOutput();
        if (row.begin != nullptr) {
            EXPECT_TRUE(Contains(out, row.begin)) << row.name;
        }
        if (row.end != nullptr) {
            EXPECT_TRUE(Contains(out, EndLine(row.end, HWA_PARAMETER_INVALID))) << row.name;
        }
        // The family left the slot empty: no verdict on packets either, even with an earlier test's
        // compare errors still counted.
        params_->ClearStatsCounts = FALSE;
        node_->TestStatistics.CompareErrors = 1;
        EXPECT_EQ(row.run(this, node_, params_, &stop_), HWA_NOT_IMPLEMENTED) << row.name;
        // The parameters are shared by all rows and Rearm does not touch them, so the flag is put
        // back for the next row.
        params_->ClearStatsCounts = TRUE;
        EXPECT_EQ(node_->TestState, 0) << row.name;
    }
}

TEST_F(EntryFrameTest, RequiredResetFailureIsAdapterNotReadyWithBothLines) {
    // Set once before the loop, as Rearm keeps it. From here on every reset of the adapter fails.
    g_entry.resetStatus = 0xC86A0001u;
    // The entries that end when their reset fails. The list is narrower than the rows with an R:
    // the loopbacks, Receive and Tdr have that step too but are not checked here. Names must match
    // EntryRows exactly, because an unknown name would simply never be tested.
    const char* strict[] = {"AdapterRegisters",
                            "Fifo",
                            "Eeprom",
                            "ShadowRam",
                            "QavOneQueue",
                            "QavTwoQueues",
                            "QavMixedQueues",
                            "QavConstantIntervals",
                            "IpSecurity",
                            "Modem",
                            "Dmac"};
    for (const EntryRow& row : EntryRows()) {
        if (std::find_if(std::begin(strict), std::end(strict),
                         [&](const char* n) { return std::strcmp(n, row.name) == 0; }) == std::end(strict)) {
            continue;
        }
        Rearm();
        row.fill(node_->FunctionTable);
        const HWA_STATUS result = row.run(this, node_, params_, &stop_);
        // The DMAC test answers a failed reset with 1.
        const HWA_STATUS expected =
            std::strcmp(row.name, "Dmac") == 0 ? HWA_PARAMETER_INVALID : TEVO_STATUS_ADAPTER_NOT_READY;
        EXPECT_EQ(result, expected) << row.name;
        // The result alone would not do: the family test must not touch an adapter that could not
        // be reset.
        EXPECT_EQ(g_entry.slotCalls, 0) << row.name;
        EXPECT_EQ(node_->TestState, 0) << row.name;
        const std::string out = hwahost::sim::TakeDebugOutput();
        if (row.begin != nullptr) {
            EXPECT_TRUE(Contains(out, row.begin)) << row.name;
            EXPECT_TRUE(Contains(out, EndLine(row.end, expected))) << row.name;
        }
    }
    const char* text = HwaGetStatusText(TEVO_STATUS_ADAPTER_NOT_READY);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Adapter not ready");
}

// A node whose adapter was released (or a copy of it made before) has no device left: every entry point
// answers "Adapter not ready" with its lines and calls no family test, whatever the family would say;
// the dispatcher answers so for any test number.
TEST_F(EntryFrameTest, ANodeWithoutAnOpenAdapterIsNotReady) {
    // Taken before the release, so the copy still holds the values of the open node, its adapter
    // handle included, while the adapter behind them is gone. The released node and the copy are
    // the two ways to reach a closed adapter.
    const TEVO_ADAPTER_NODE copy = *node_;
    ASSERT_EQ(TevoReleaseAdapter(node_), 0u);
    TEVO_ADAPTER_NODE stale = copy;
    for (TEVO_ADAPTER_NODE* node : {node_, &stale}) {
        for (const EntryRow& row : EntryRows()) {
            Rearm();
            // Rearm clears only the table of node_. The copy has a table of its own and would
            // otherwise keep the slots of earlier rows.
            std::memset(&node->FunctionTable, 0, sizeof(node->FunctionTable));
            // The slot is filled so that "not ready" cannot be confused with an empty slot. The
            // family test is there to be called and must not be.
            row.fill(node->FunctionTable);
            const HWA_STATUS result = row.run(this, node, params_, &stop_);
            EXPECT_EQ(result, TEVO_STATUS_ADAPTER_NOT_READY) << row.name;
            EXPECT_EQ(g_entry.slotCalls, 0) << row.name;
            EXPECT_EQ(node->TestState, 0) << row.name;
            const std::string out = hwahost::sim::TakeDebugOutput();
            if (row.begin != nullptr) {
                EXPECT_TRUE(Contains(out, row.begin)) << row.name;
            }
            if (row.end != nullptr) {
                EXPECT_TRUE(Contains(out, EndLine(row.end, result))) << row.name;
            }
        }
    }

    // The entries with a sequence of their own, and the plain forwarders of tests.
    const auto fillAll = [](TEVO_FUNCTION_TABLE& t) {
        EntryFake(t.TestTimesyncMasterMode);
        EntryFake(t.TestTransmitAndReceiveLockStep);
        t.TestFixedCountTransmit = EntryFakeFixedCount;
        t.TestFixedCountReceive = EntryFakeFixedCount;
        EntryFake(t.TestFlash);
        EntryFake(t.GetCableQuality);
        EntryFake(t.TestCircuitBreaker);
        t.ExtendedLoopback = EntryFakeExtended;
        EntryFake(t.TestPhyPowerDown);
        EntryFake(t.TestPhyLinkDisconnect);
        EntryFake(t.TestIov);
        EntryFake(t.TestRxFilters);
        EntryFake(t.TestFanFailure);
        EntryFake(t.TestThermalSensor);
        EntryFake(t.TestOverheatingAlarms);
        EntryFake(t.TestEee);
        EntryFake(t.TestPushMode);
        EntryFake(t.PreconfiguredPeBasicTest);
        EntryFake(t.PreconfiguredIwarpLoopbackTest);
        EntryFake(t.TestNvmAutoload);
        EntryFake(t.TestFifoEcc);
        EntryFake(t.TestFifoMemoryShorts);
        EntryFake(t.TestTdr);
    };
    // Also sets the call and reset counters to 0, so the two checks at the end cover just the
    // calls in the list below.
    Rearm();
    fillAll(node_->FunctionTable);
    TEVO_TIMESYNC_PARAMETERS timesync{};
    u32 value = 0;
    TEVO_CABLE_QUALITY_RESULT cable{};
    // Some of these entries refuse a flag that is already set as an invalid parameter. Rearm
    // leaves 5 in it, which would give that answer and hide the one under test.
    stop_ = 0;
    // All calls run while the list is built, in the order written, and only then are the results
    // checked. The shared counters below thus speak for all of them together, not for a single
    // entry.
    const std::vector<std::pair<const char*, HWA_STATUS>> results = {
        {"Timesync", TevoTestTimesync(node_, &timesync, &stop_)},
        {"ReceiveExpected", TevoTestReceiveExpected(node_, params_, nullptr, nullptr, 0, nullptr, &stop_)},
        {"FixedCountTransmit", TevoTestFixedCountTransmit(node_, 0x20, 10, 0)},
        {"FixedCountReceive", TevoTestFixedCountReceive(node_, 0x20, 10, 0)},
        {"Flash", TevoTestFlash(node_)},
        {"GetCableQuality", TevoGetCableQuality(node_, &value, &cable)},
        {"CircuitBreaker", TevoTestCircuitBreaker(node_)},
        {"ExtendedMacLoopback", TevoTestExtendedMacLoopback(node_, &stop_)},
        {"ExtendedPhyLoopback", TevoTestExtendedPhyLoopback(node_, &stop_)},
        {"PhyPowerDown", TevoTestPhyPowerDown(node_)},
        {"PhyLinkDisconnect", TevoTestPhyLinkDisconnect(node_, TRUE)},
        {"Iov", TevoTestIov(node_, &stop_)},
        {"RxFilters", TevoTestRxFilters(node_, &stop_)},
        {"FanFailure", TevoTestFanFailure(node_)},
        {"ThermalSensor", TevoTestThermalSensor(node_)},
        {"OverheatingAlarms", TevoTestOverheatingAlarms(node_)},
        {"Eee", TevoTestEee(node_, nullptr, &stop_)},
        {"PushMode", TevoTestPushMode(node_, &stop_)},
        {"PreconfiguredPeBasic", TevoTestPreconfiguredPeBasic(node_)},
        {"PreconfiguredIwarpLoopback", TevoTestPreconfiguredIwarpLoopback(node_)},
        {"NvmAutoload", TevoTestNvmAutoload(node_, &stop_)},
        {"FifoEcc", TevoTestFifoEcc(node_, nullptr)},
        {"FifoMemoryShorts", TevoTestFifoMemoryShorts(node_, nullptr)},
        {"dispatched TDR", TevoPerformDiagnosticTest(node_, nullptr, 0, 13, &stop_, nullptr, nullptr)},
        {"dispatched MSI-X", TevoPerformDiagnosticTest(node_, nullptr, 0, 44, &stop_, nullptr, nullptr)},
    };
    for (const auto& [name, result] : results) {
        EXPECT_EQ(result, TEVO_STATUS_ADAPTER_NOT_READY) << name;
    }
    EXPECT_EQ(g_entry.slotCalls, 0);
    EXPECT_EQ(g_entry.resets, 0) << "nothing reached the adapter either";
}

TEST_F(EntryPointsTest, DontResetAdapterStillSelectsQueuesAndVerificationTurnsSuccess) {
    EntryFake(node_->FunctionTable.TestPhyLoopback);
    // Skips the reset only. The queue checks below show that the selection is a step of its own
    // and does not depend on the reset.
    params_->DontResetAdapter = TRUE;
    g_entry.countCompareError = true;
    EXPECT_EQ(TevoTestPhyLoopback(node_, params_, nullptr, 0, nullptr, &stop_),
              TEVO_STATUS_PACKET_FAILED_VALIDATION);
    EXPECT_EQ(g_entry.resets, 0);
    EXPECT_EQ(g_entry.txQueues, std::vector<u32>{kEntryTxQueue});
    EXPECT_EQ(g_entry.rxQueues, std::vector<u32>{kEntryRxQueue});
    EXPECT_STREQ(HwaGetStatusText(TEVO_STATUS_PACKET_FAILED_VALIDATION), "Packet failed validation");

    // Without VerifyReceiveData the family's answer stands; a failing answer is kept as well.
    Rearm();
    EntryFake(node_->FunctionTable.TestPhyLoopback);
    // The family test still counts its compare error, as Rearm keeps countCompareError. The 0
    // below is therefore due to the switched-off verification and not to clean packets.
    params_->VerifyReceiveData = FALSE;
    EXPECT_EQ(TevoTestPhyLoopback(node_, params_, nullptr, 0, nullptr, &stop_), 0u);
    Rearm();
    EntryFake(node_->FunctionTable.TestPhyLoopback);
    params_->VerifyReceiveData = TRUE;
    params_->ClearStatsCounts = TRUE;
    g_entry.countCompareError = false;
    node_->TestStatistics.CompareErrors = 3; // from an earlier test: cleared before this one
    // Verification is on again, but a failing answer from the family must reach the caller as it
    // is. Only a success may be replaced by the failed validation.
    g_entry.slotResult = TEVO_STATUS_LOOPBACK_FAILED;
    EXPECT_EQ(TevoTestPhyLoopback(node_, params_, nullptr, 0, nullptr, &stop_), TEVO_STATUS_LOOPBACK_FAILED);
}

TEST_F(EntryPointsTest, LoopbackModeComesFromTheLinkSettingsOrTheNode) {
    node_->FunctionTable.TestLoopback = EntryFakeLoopback;
    // The default and the mode in the link settings further down differ, 6 and 2, so the recorded
    // mode tells which source was used. With settings present they win, even though the node's
    // default is still 6.
    node_->DefaultLoopbackMode = 6;
    EXPECT_EQ(TevoTestLoopback(node_, params_, nullptr, 0, nullptr, &stop_), 0u);
    EXPECT_EQ(g_entry.loopbackMode, 6u);
    link_.LoopbackMode = 2;
    EXPECT_EQ(TevoTestLoopback(node_, params_, &link_, 0, nullptr, &stop_), 0u);
    EXPECT_EQ(g_entry.loopbackMode, 2u);
}

TEST_F(EntryPointsTest, CallerDataPatternWithoutDataIsRefusedBeforeAnythingIsTouched) {
    EntryFake(node_->FunctionTable.TestTransmit);
    EntryFake(node_->FunctionTable.TestCustomBlastTransmit);
    params_->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_CALLER_DATA);
    u8 data[4] = {1, 2, 3, 4};
    EXPECT_EQ(TevoTestTransmit(node_, params_, nullptr, nullptr, 4, nullptr, &stop_), HWA_PARAMETER_INVALID);
    // The reverse of the call above: there a length without data, here data with a length of 0.
    // Either one alone is refused.
    EXPECT_EQ(TevoTestTransmit(node_, params_, nullptr, nullptr, 0, data, &stop_), HWA_PARAMETER_INVALID);
    // The 5 from the fixture proves that the check comes before the step that clears the flag. The
    // call with valid data at the end does clear it.
    EXPECT_EQ(stop_, 5) << "the stop flag is not touched";
    EXPECT_EQ(g_entry.resets, 0);
    EXPECT_TRUE(g_entry.txQueues.empty());
    EXPECT_EQ(g_entry.slotCalls, 0);
    // This entry has no data argument, so the packet format alone is enough for the refusal.
    EXPECT_EQ(TevoTestCustomBlastTransmit(node_, params_, 0, 0, 0, &stop_), HWA_PARAMETER_INVALID);
    EXPECT_EQ(g_entry.slotCalls, 0);

    // With the data the test runs.
    EXPECT_EQ(TevoTestTransmit(node_, params_, nullptr, nullptr, 4, data, &stop_), 0u);
    EXPECT_EQ(g_entry.slotCalls, 1);
    EXPECT_EQ(stop_, 0);
}

TEST_F(EntryPointsTest, ReceiveAndSenderResetTheLinkWithTheCallersSettings) {
    EntryFake(node_->FunctionTable.TestReceive);
    EntryFake(node_->FunctionTable.TestSender);
    link_.ForcedSpeedDuplex = HWA_LINK_100_FULL;
    EXPECT_EQ(TevoTestReceive(node_, params_, &link_, 0, 0, &stop_), 0u);
    ASSERT_EQ(g_entry.linkResets.size(), 1u);
    EXPECT_EQ(g_entry.linkResets[0].ForcedSpeedDuplex, HWA_LINK_100_FULL);
    EXPECT_EQ(g_entry.resets, 1);
    // DontResetAdapter skips the reset and the link reset.
    params_->DontResetAdapter = TRUE;
    EXPECT_EQ(TevoTestReceive(node_, params_, &link_, 0, 0, &stop_), 0u);
    EXPECT_EQ(g_entry.linkResets.size(), 1u);
    EXPECT_EQ(g_entry.resets, 1);
    // The sender takes no transmit and receive parameters, so DontResetAdapter cannot reach it. It
    // resets the link with the caller's settings, which makes two link resets in all, and leaves
    // the adapter reset count at 1.
    EXPECT_EQ(TevoTestSender(node_, 0, &link_, 0, 0, &stop_), 0u);
    EXPECT_EQ(g_entry.linkResets.size(), 2u);
    EXPECT_EQ(g_entry.resets, 1);
}

TEST_F(EntryPointsTest, TdrWithoutFamilyTestSaysSo) {
    // SetUp turns on diagnostics output only. The line looked for below is an error message, so
    // the mask is changed and the output drained before the call.
    _HwaSetDebugMask(HWA_DEBUG_ERRORS);
    (void)hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(TevoTestTdr(node_, nullptr, &stop_), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(Contains(hwahost::sim::TakeDebugOutput(), "TDR not supported by this adapter\n"));
}

TEST_F(EntryPointsTest, QavEnginesGetTheirTestIds) {
    node_->FunctionTable.QavTestsEngine = EntryFakeQav;
    // All four entries go through the one QavTestsEngine slot, and the test number is all that
    // tells the engine which of them was called. The numbers are fixed here because a swap would
    // run the wrong test without any error.
    const std::pair<HWA_STATUS (*)(TEVO_ADAPTER_NODE*, u64, TEVO_STOP_FLAG), u32> cases[] = {
        {TevoTestQavOneQueue, 51},
        {TevoTestQavTwoQueues, 52},
        {TevoTestQavMixedQueues, 53},
        {TevoTestQavConstantIntervals, 54}};
    for (const auto& [entry, id] : cases) {
        EXPECT_EQ(entry(node_, 0, &stop_), 0u);
        EXPECT_EQ(g_entry.qavTestId, id);
    }
}

// ---- entries with a sequence of their own ----

TEST_F(EntryPointsTest, ReceiveExpectedRetriesMissingPacketsAndKeepsTheResultWhenStopped) {
    node_->FunctionTable.TestTransmitAndReceiveLockStep = EntryFakeLockStep;
    // ReceiveExpected asks for a link before it runs the family test. This fake reports one at
    // once, and the last part of the test swaps it for one that reports none.
    node_->FunctionTable.WaitForLink = [](TEVO_NODE, TEVO_STOP_FLAG, u32, BOOLEAN, u32) -> BOOLEAN {
        return TRUE;
    };
    u8 destination[6] = {0, 1, 2, 3, 4, 5};

    // Two missing packets, then one that arrives.
    params_->ContinueOnMissingPacket = TRUE;
    int answers = 0;
    g_entry.answer = [&]() -> HWA_STATUS {
        // Calls 1 and 2 answer "not received" and call 3 answers 0, so the entry has to call the
        // family test exactly three times. The counter lives in this test body, so the function
        // must not be used after it.
        return ++answers < 3 ? TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED : 0;
    };
    EXPECT_EQ(TevoTestReceiveExpected(node_, params_, nullptr, destination, 0, nullptr, &stop_), 0u);
    EXPECT_EQ(g_entry.slotCalls, 3);
    EXPECT_EQ(g_entry.stateInSlot, 1);
    EXPECT_EQ(node_->TestState, 0);
    EXPECT_EQ(g_entry.destination, destination);

    // A stop ends the retries, and the family's answer is what the caller gets.
    g_entry.slotCalls = 0;
    g_entry.answer = [&]() -> HWA_STATUS {
        // Sets the flag from inside the family test, as a stop that arrives during a run.
        // ContinueOnMissingPacket is still on, so only the flag can end the retries, and without
        // that check this loop would not end.
        stop_ = 1;
        return TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED;
    };
    EXPECT_EQ(TevoTestReceiveExpected(node_, params_, nullptr, destination, 0, nullptr, &stop_),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(g_entry.slotCalls, 1);

    // Without ContinueOnMissingPacket one answer is final.
    g_entry.slotCalls = 0;
    params_->ContinueOnMissingPacket = FALSE;
    // The function has to go first, because EntrySlotAnswer would prefer it to the slotResult set
    // on the next line.
    g_entry.answer = nullptr;
    g_entry.slotResult = TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED;
    EXPECT_EQ(TevoTestReceiveExpected(node_, params_, nullptr, destination, 0, nullptr, &stop_),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(g_entry.slotCalls, 1);

    // No link: the family test does not run.
    g_entry.slotCalls = 0;
    node_->FunctionTable.WaitForLink = [](TEVO_NODE, TEVO_STOP_FLAG, u32, BOOLEAN, u32) -> BOOLEAN {
        return FALSE;
    };
    EXPECT_EQ(TevoTestReceiveExpected(node_, params_, nullptr, destination, 0, nullptr, &stop_),
              HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(g_entry.slotCalls, 0);
    // The link is still reported as down, yet the answer is the invalid parameter. The missing
    // stop flag is thus found before the link is asked for.
    EXPECT_EQ(TevoTestReceiveExpected(node_, params_, nullptr, destination, 0, nullptr, nullptr),
              HWA_PARAMETER_INVALID);
}

TEST_F(EntryPointsTest, FixedCountTestsSetTheSpeedTheyAreAskedFor) {
    node_->FunctionTable.TestFixedCountTransmit = EntryFakeFixedCount;
    node_->FunctionTable.TestFixedCountReceive = EntryFakeFixedCount;
    // What the adapter reports: auto-negotiation on, everything up to gigabit advertised, nothing forced.
    g_entry.reportedLink.Size = HWA_LINK_SETTINGS_SIZE;
    // These values show which fields an entry sets and which it leaves as reported. For speed 4
    // the transmit row expects a forced value of 2, the reported one carried through, while the
    // receive row expects 4, written by the entry.
    g_entry.reportedLink.AutoNegEnabled = TRUE;
    g_entry.reportedLink.AutoNegAdvertisedSpeedDuplex = 0x2F;
    g_entry.reportedLink.ForcedSpeedDuplex = 0x2;

    struct Side {
        u32 autoNeg, advertised, forced, pacing;
    };
    struct Case {
        s32 speed;
        Side transmit, receive;
    };
    // Speeds 1 and 2 turn auto-negotiation off; the others leave it on. Speed 16 is where the
    // sides part: transmit keeps the advertised 0x2F and forces 0, receive advertises and forces
    // 0x20. Speed 0x40 has no setting of its own, so both sides keep 0x2F and force 0.
    const Case cases[] = {
        {1, {0, 1, 1, 500}, {0, 1, 1, 0}},
        {2, {0, 2, 2, 500}, {0, 2, 2, 0}},
        {4, {1, 4, 2, 300}, {1, 4, 4, 0}},
        {8, {1, 8, 2, 300}, {1, 8, 8, 0}},
        {16, {1, 0x2F, 0, 0}, {1, 0x20, 0x20, 0}},
        {0x20, {1, 0x20, 2, 2}, {1, 0x20, 0x20, 0}},
        {0x400, {1, 0x400, 2, 2}, {1, 0x400, 0x400, 0}},
        {0x40, {1, 0x2F, 0, 0}, {1, 0x2F, 0, 0}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the 2 checked at the end is one reset from the transmit call
        // and one from the receive call.
        g_entry.resets = 0;
        EXPECT_EQ(TevoTestFixedCountTransmit(node_, c.speed, 77, 0), 0u);
        // Read out before the receive call, which overwrites the recorded link and parameters.
        const Side tx{g_entry.fixedLink.AutoNegEnabled, g_entry.fixedLink.AutoNegAdvertisedSpeedDuplex,
                      g_entry.fixedLink.ForcedSpeedDuplex, g_entry.fixedParams.PacketPacingMicrosecondValue};
        EXPECT_EQ(tx.autoNeg, c.transmit.autoNeg) << c.speed;
        EXPECT_EQ(tx.advertised, c.transmit.advertised) << c.speed;
        EXPECT_EQ(tx.forced, c.transmit.forced) << c.speed;
        EXPECT_EQ(tx.pacing, c.transmit.pacing) << c.speed;
        // The entry takes no parameters from the caller beyond speed, count and the last argument,
        // so the size, the random data and the packet format checked here are what it fills in
        // itself.
        EXPECT_EQ(g_entry.fixedParams.PacketsToSend, 77u);
        EXPECT_EQ(g_entry.fixedParams.PacketSize, 1024u);
        EXPECT_EQ(g_entry.fixedParams.GenerateRandomPacketData, TRUE);
        EXPECT_EQ(g_entry.fixedParams.PacketFormat, 0xFFFFFFFFFF010001ull);

        EXPECT_EQ(TevoTestFixedCountReceive(node_, c.speed, 66, 0), 0u);
        EXPECT_EQ(g_entry.fixedLink.AutoNegEnabled, c.receive.autoNeg) << c.speed;
        EXPECT_EQ(g_entry.fixedLink.AutoNegAdvertisedSpeedDuplex, c.receive.advertised) << c.speed;
        EXPECT_EQ(g_entry.fixedLink.ForcedSpeedDuplex, c.receive.forced) << c.speed;
        EXPECT_EQ(g_entry.fixedParams.PacketsToReceive, 66u);
        EXPECT_EQ(g_entry.fixedParams.PacketPacingMicrosecondValue, 0u);
        EXPECT_EQ(g_entry.resets, 2) << "each side resets the adapter once";
        EXPECT_EQ(g_entry.stateInSlot, 1);
        EXPECT_EQ(node_->TestState, 0);
    }
}

TEST_F(EntryPointsTest, FlashTestChecksTheFlashBeforeTheFamilyTest) {
    // Only its address matters: any pointer that is not null makes the flash look mapped.
    static u8 window[16];
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    // No mapped window and no family test: said so, and nothing failed.
    (void)hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(TevoTestFlash(node_), 0u);
    EXPECT_TRUE(Contains(hwahost::sim::TakeDebugOutput(),
                         "FLASH test was not run because the FLASH memory BAR is not present\n"));
    // ... with a family test, the family's result.
    EntryFake(node_->FunctionTable.TestFlash);
    // The missing window does not stop a family test from running, and its result becomes the
    // entry's, failure included. Only without a family test does the unmapped flash end in
    // success.
    g_entry.slotResult = 0xC86B8001u;
    EXPECT_EQ(TevoTestFlash(node_), 0xC86B8001u);
    EXPECT_EQ(g_entry.stateInSlot, 1);

    // A window but an unknown flash: the flash test failed, the family test is not run.
    g_entry.slotCalls = 0;
    g_entry.flash.MappedWindow = window;
    // The size is still 0, and that is what makes this part unknown. Further down the same id
    // 0x1234 with a size of 0x10000 counts as known and the family test runs.
    g_entry.flash.FlashId = 0x1234;
    EXPECT_EQ(TevoTestFlash(node_), TEVO_STATUS_FLASH_TEST_FAILED);
    EXPECT_EQ(g_entry.slotCalls, 0);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Contains(out, "FLASH test failed because FLASH was unknown\n"));
    EXPECT_TRUE(Contains(out, " FLASH ID: 0x1234\n"));
    EXPECT_TRUE(Contains(out, " FLASH Size: 0x00000000\n"));

    // A known flash: the family's result, and success without a family test.
    g_entry.flash.FlashSize = 0x10000;
    g_entry.slotResult = 0;
    EXPECT_EQ(TevoTestFlash(node_), 0u);
    EXPECT_EQ(g_entry.slotCalls, 1);
    // A known flash without a family test is a success too. TestState must be back at 0 on this
    // path as well, which the last check covers.
    node_->FunctionTable.TestFlash = nullptr;
    EXPECT_EQ(TevoTestFlash(node_), 0u);
    EXPECT_EQ(node_->TestState, 0);
}

// A part that answered but was not identified has no size and so no window: that is the verdict, before
// the missing window could turn the test into "not run" and the family's success. A description whose id
// says no part is fitted stays not run.
TEST_F(EntryPointsTest, FlashTestFailsAnUnidentifiedPartBeforeLookingForItsWindow) {
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EntryFake(node_->FunctionTable.TestFlash);
    g_entry.slotResult = 0;
    // Both fields are 0 in a fresh log already; they are spelled out because the case depends on
    // them. The two halves of the test then differ only in the flash id.
    g_entry.flash.MappedWindow = nullptr;
    g_entry.flash.FlashSize = 0;

    g_entry.flash.FlashId = HWA_FLASH_ID_GENERIC;
    (void)hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(TevoTestFlash(node_), TEVO_STATUS_FLASH_TEST_FAILED);
    EXPECT_EQ(g_entry.slotCalls, 0) << "the family test is not run on an unknown part";
    std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Contains(out, "FLASH test failed because FLASH was unknown\n")) << out;
    EXPECT_FALSE(Contains(out, "FLASH memory BAR is not present")) << out;
    EXPECT_EQ(node_->TestState, 0);

    // Same missing window and size, but the id now says that no part is there. The entry goes back
    // to "not run" and takes the family's result, so the call count goes from 0 to 1.
    g_entry.flash.FlashId = HWA_FLASH_ID_NONE;
    EXPECT_EQ(TevoTestFlash(node_), 0u);
    EXPECT_EQ(g_entry.slotCalls, 1);
    out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Contains(out, "FLASH test was not run because the FLASH memory BAR is not present\n")) << out;
}

HWA_STATUS EntryFakeTimesync(TEVO_NODE node, TEVO_TIMESYNC_PARAMETERS*, TEVO_STOP_FLAG) {
    EntrySlotRuns(node);
    // The two modes answer different values, 0x10 here and 0x20 in the slave test, so the result
    // alone shows which slot the entry chose.
    return 0x10u;
}
HWA_STATUS EntryFakeTimesyncSlave(TEVO_NODE node, TEVO_TIMESYNC_PARAMETERS*, TEVO_STOP_FLAG) {
    EntrySlotRuns(node);
    return 0x20u;
}

TEST_F(EntryPointsTest, TimesyncNeedsBothOffloadBitsAndRunsTheModesTest) {
    node_->FunctionTable.TestTimesyncMasterMode = EntryFakeTimesync;
    node_->FunctionTable.TestTimesyncSlaveMode = EntryFakeTimesyncSlave;
    TEVO_TIMESYNC_PARAMETERS ts{};
    ts.TxrxParameters.TxQueueNumber = kEntryTxQueue;
    ts.TxrxParameters.RxQueueNumber = kEntryRxQueue;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(node_->AdapterHandle);
    // One of the two bits is not enough. The capabilities are written straight into the adapter
    // structure, since the fake family does not report them for this test.
    adapter->OffloadCapabilities = HWA_OFFLOAD_TIMESYNC;
    EXPECT_EQ(TevoTestTimesync(node_, &ts, &stop_), TEVO_STATUS_TEST_NOT_SUPPORTED);
    EXPECT_EQ(g_entry.slotCalls, 0);

    adapter->OffloadCapabilities = HWA_OFFLOAD_TIMESYNC | HWA_OFFLOAD_BIT27;
    const HWA_TIME_VALUE period{8, 0};
    ts.ClockPeriod = period;
    EXPECT_EQ(TevoTestTimesync(node_, &ts, &stop_), 0x10u);
    EXPECT_EQ(g_entry.stateInSlot, 1);
    // There was no Rearm since the refused call above, so a list with exactly one entry also
    // proves that the refused call selected no queue.
    EXPECT_EQ(g_entry.txQueues, std::vector<u32>{kEntryTxQueue});
    EXPECT_EQ(adapter->TimesyncConfig.ClockPeriod.Value, 8u);

    // Slave mode; a clock output the clock cannot make clears the caller's request.
    ts.Mode = 1;
    ts.UseClockOutput = TRUE;
    const HWA_TIME_VALUE tooFast{1, -2}; // its period is shorter than the clock period
    ts.ClockOutput = tooFast;
    EXPECT_EQ(TevoTestTimesync(node_, &ts, &stop_), 0x20u);
    EXPECT_EQ(adapter->TimesyncConfig.Mode, 1u);
    // The entry writes to the caller's structure here: the test runs and answers, but without the
    // clock output. A caller that reuses the structure has to set the request again.
    EXPECT_EQ(ts.UseClockOutput, FALSE);
    EXPECT_EQ(node_->TestState, 0);
}

// ---- plain forwarders ----

TEST_F(EntryPointsTest, ForwardersCheckTheirArgumentsAndPassTheAnswer) {
    // The statistics summary has its own answer for a missing argument, not the invalid parameter
    // that the other forwarders give. Only with both arguments present does the empty slot show.
    EXPECT_EQ(TevoGetStatisticsSummary(node_, nullptr), HWA_STATUS_NOT_SET);
    EXPECT_EQ(TevoGetStatisticsSummary(nullptr, &failing_), HWA_STATUS_NOT_SET);
    EXPECT_EQ(TevoGetStatisticsSummary(node_, &failing_), HWA_NOT_IMPLEMENTED);

    // Starts at 7 so that the values below must have been written by the entry. It fills in 0, 1
    // and 0 even though the family has no such operation and the call fails.
    u32 a = 7, b = 7, c = 7;
    EXPECT_EQ(TevoGetRmgtStatus(node_, &a, &b, &c), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(TevoGetRmgtStatus(node_, &a, nullptr, &c), HWA_PARAMETER_INVALID);

    EXPECT_EQ(TevoIsAdapterFeaturePresent(node_, 1), FALSE);
    node_->FunctionTable.IsAdapterFeaturePresent = [](TEVO_NODE, u32 kind) -> BOOLEAN { return kind == 3; };
    EXPECT_EQ(TevoIsAdapterFeaturePresent(node_, 3), TRUE);
    EXPECT_EQ(TevoIsAdapterFeaturePresent(nullptr, 3), FALSE);

    // The extended loopbacks: MAC is side 0, PHY side 1; a flag that already asks for the end is refused.
    node_->FunctionTable.ExtendedLoopback = EntryFakeExtended;
    // The fixture's 5 already counts as a request to end and would be refused, so the flag has to
    // be cleared before the two extended loopbacks can run.
    stop_ = 0;
    EXPECT_EQ(TevoTestExtendedPhyLoopback(node_, &stop_), 0u);
    EXPECT_EQ(g_entry.side, 1u);
    EXPECT_EQ(TevoTestExtendedMacLoopback(node_, &stop_), 0u);
    EXPECT_EQ(g_entry.side, 0u);
    stop_ = 1;
    EXPECT_EQ(TevoTestExtendedMacLoopback(node_, &stop_), HWA_PARAMETER_INVALID);
    // The slot is empty, yet the answer is the invalid parameter and not "not implemented": the
    // set flag is found first.
    EXPECT_EQ(TevoTestRxFilters(node_, &stop_), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoTestIov(node_, nullptr), HWA_PARAMETER_INVALID);
    // Unlike the two entries above, this one accepts a flag that is already set and refuses only a
    // missing one. With stop_ still at 1 it gets as far as the empty slot.
    EXPECT_EQ(TevoTestIov(node_, &stop_), HWA_NOT_IMPLEMENTED);

    // The FIFO tests reset the adapter first and take a missing output.
    EntryFake(node_->FunctionTable.TestFifoEcc);
    g_entry.slotResult = 0x33;
    EXPECT_EQ(TevoTestFifoEcc(node_, nullptr), 0x33u);
    // The counter was never rearmed in this test, so a 1 also shows that none of the forwarders
    // called before had reset the adapter.
    EXPECT_EQ(g_entry.resetsBeforeSlot, 1);
    EXPECT_EQ(TevoTestFifoMemoryShorts(node_, nullptr), HWA_NOT_IMPLEMENTED);

    u64 bytes = 0;
    node_->FunctionTable.GetTransmittedByteCount = [](TEVO_NODE, u64* count) -> HWA_STATUS {
        *count = 1234;
        return 0;
    };
    EXPECT_EQ(TevoGetTransmittedByteCount(node_, &bytes), 0u);
    EXPECT_EQ(bytes, 1234u);
    EXPECT_EQ(TevoGetTransmittedByteCount(node_, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoGetReceivedByteCount(node_, &bytes), HWA_NOT_IMPLEMENTED);

    // The forwarders' own lines.
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    (void)hwahost::sim::TakeDebugOutput();
    // The three slots are empty, but each entry must print its line all the same, so the lines
    // come before the slot is looked at. The flag is still 1 here, which the push mode entry does
    // not refuse.
    EXPECT_EQ(TevoSetupVqpoolForTest(node_, nullptr, nullptr, nullptr, nullptr, 0), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(TevoConfigureFiltersForTunneledPackets(node_, 0, params_), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(TevoTestPushMode(node_, &stop_), HWA_NOT_IMPLEMENTED);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Contains(out, "Setting Vqpool for test\n"));
    EXPECT_TRUE(Contains(out, "Setting device filters for cloud traffic\n"));
    EXPECT_TRUE(Contains(out, "TevoTestPushMode\n"));
}

} // namespace

// ---- on a gigabit port ----

namespace {

using kestrup_test::DiagNodes;

// The caller owns the result and frees it with HwaFreeMemory; it is null when the allocation
// failed. Verifying 100 percent makes the number of compare successes equal to the number of
// packets sent, which the checks below count on.
TEVO_TXRX_PARAMETERS* EntryGigabitParams() {
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    if (params != nullptr) {
        params->PacketsToSend = 10;
        params->PacketSize = 300;
        params->VerifyReceiveData = TRUE;
        params->PacketVerifyPercentage = 100;
    }
    return params;
}

// The loopback test's frame around the gigabit loopback and the lock-step engine: the family's test
// loops the started port and the engine gets every frame back.
TEST(EntryGigabit, LoopbackAndLockStepEntriesRunTheEngineOnALoopedPort) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // Puts the real lock-step engine in place of a recording fake. The family's loopback test
    // reaches it through this slot, and so does the lock-step entry later on.
    node->FunctionTable.TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep;
    TEVO_TXRX_PARAMETERS* params = EntryGigabitParams();
    ASSERT_NE(params, nullptr);
    // The family's loopback starts the adapter itself; no reset is needed before it.
    params->DontResetAdapter = TRUE;
    node->TestStatistics.CompareErrors = 4; // an earlier test's, cleared by the frame
    // Starts out set, as after an earlier stop. The frame has to clear it, which the check after
    // the call confirms.
    s32 stop = 1;

    EXPECT_EQ(TevoTestLoopback(node, params, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(node->TestState, 0);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 10u);
    // Ten packets went out and each was compared. The 4 errors from before must be gone as well,
    // since with verification on they would have turned the 0 above into a failed validation.
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 10u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);

    // The family's loopback test ends with the port out of loopback and stopped: loop it again.
    ASSERT_EQ(DiagNodes::Start(node), 0u);
    ASSERT_EQ(DiagNodes::SetLoopback(node, HWA_LOOPBACK_MAC), 0u);
    // The lock-step entry sends to the broadcast address: the engine takes such frames as its own
    // only when asked. Its frame has no statistics step.
    params->AcceptBroadcastPackets = TRUE;
    // Another count than before, so that old numbers cannot pass. The statistics are cleared by
    // hand before the call: this entry does not do it, and the 10 packets of the first run would
    // be added to the 5.
    params->PacketsToSend = 5;
    (void)TevoClearAdapterStatistics(node);
    EXPECT_EQ(TevoTestTransmitAndReceiveLockStep(node, params, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 5u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 5u);
    EXPECT_EQ(node->TestState, 0);
    HwaFreeMemory(params, __FILE__, __LINE__);
}

// Global for the same reason as g_entry: the slot is a plain function pointer. It holds the
// settings of the latest call only, so each check has to follow its own call.
HWA_LINK_SETTINGS g_entryGigabitLink{};
HWA_STATUS EntryGigabitFixedCount(TEVO_NODE, HWA_LINK_SETTINGS* link, TEVO_TXRX_PARAMETERS*, u64) {
    g_entryGigabitLink = *link;
    return 0;
}

// The fixed-count receive test asks the gigabit adapter for its link settings: a speed it does not
// name forces nothing and keeps what the adapter advertises.
TEST(EntryGigabit, FixedCountReceiveStartsFromTheAdaptersLinkSettings) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    node->FunctionTable.TestFixedCountReceive = EntryGigabitFixedCount;
    HWA_LINK_SETTINGS reported{};
    reported.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkSettings(node->AdapterHandle, &reported), 0u);
    // Guards the comparison below: were nothing advertised, an entry that just zeroed the field
    // would pass as one that kept it.
    ASSERT_NE(reported.AutoNegAdvertisedSpeedDuplex, 0u);

    EXPECT_EQ(TevoTestFixedCountReceive(node, 0x40, 1, 0), 0u);
    EXPECT_EQ(g_entryGigabitLink.ForcedSpeedDuplex, 0u);
    EXPECT_EQ(g_entryGigabitLink.AutoNegAdvertisedSpeedDuplex, reported.AutoNegAdvertisedSpeedDuplex);
    // The counterpart with a speed the entry does know: it both advertises and forces exactly that
    // one, in place of the adapter's own list.
    EXPECT_EQ(TevoTestFixedCountReceive(node, HWA_LINK_100_FULL, 1, 0), 0u);
    EXPECT_EQ(g_entryGigabitLink.AutoNegAdvertisedSpeedDuplex, HWA_LINK_100_FULL);
    EXPECT_EQ(g_entryGigabitLink.ForcedSpeedDuplex, HWA_LINK_100_FULL);
}

} // namespace
