// The 10-gigabit loopback tests: the loopback engine's restarts and their limits, the loop that does not
// come up, the preconfigured and segmentation runs, and the external loopback by speed.
#include <algorithm>
#include <cstring>

#include "device_api2.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/diag/tundro_d_lb.h"
#include "tevodiag_basic.h"
#include "tevodiag_vlanfilter.h"
#include "tevofamily.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

// Each key text ends in a newline so that a test can append further keys to it, as the low-power
// test below does. Dropping it would run two keys together on one line.
constexpr char kTnPhy[] = "phy_id = 0x00A19410\n";

// Runs the loopback handlers against the model and judges each run from three sides: the status
// returned, the diagnostic lines captured, and the counters of the node and of the model. The
// node's own count and the model's frame count are kept apart on purpose, since some tests make
// them differ.
class TundroDiagLoopbackTest : public TundroDiagFixture {
  protected:
    // Diagnostic frames of 128 bytes, each confirmed and compared.
    static TEVO_TXRX_PARAMETERS Params(u64 packets) {
        // Value-initialised, so the fields not set below start at zero or FALSE. Tests rely on
        // that: hardware-error stopping and family statistics stay off until a test turns them on.
        TEVO_TXRX_PARAMETERS p{};
        // Both counts are equal because in a loop each frame sent is expected back.
        p.PacketsToSend = packets;
        p.PacketsToReceive = packets;
        p.PacketSize = 128;
        p.PacketFormat = 0xFFFFFFFFFF020000ull;
        p.VerifyReceiveData = TRUE;
        p.ConfirmEveryTransmit = TRUE;
        p.ClearStatsCounts = TRUE;
        return p;
    }
    // Counts the lines that contain the text, not its occurrences, so a line with two matches adds
    // one. Tests use it where the exact number of restarts or attempts matters and mere presence
    // would not be enough.
    static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    // Reads the node's software count, which only moves when the engine counts a packet.
    // Model().dma().framesSent() is the model's side and can differ from it.
    u64 Sent(TEVO_ADAPTER_NODE* node) { return _TevoCounterRead(&node->TestStatistics.PacketsSent); }
    // Uses the model's clock, so a wait is measured in simulated time. Nanoseconds are cut down to
    // whole milliseconds.
    u64 NowMs() { return Machine().clock().nowNs() / 1000000u; }
};

TEST_F(TundroDiagLoopbackTest, RetryLimitIsOnePerFiveThousandPacketsAtLeastThree) {
    // The limit is packets / 5000 in whole numbers, raised to 3 when smaller: 10000 gives 2 and so
    // 3, 19999 gives 3, 20000 gives 4. The last count is 2^32 + 40000 and still gives 8, the limit
    // of 40000, so only the low 32 bits take part.
    const struct {
        u64 packets;
        u32 limit;
    } cases[] = {{0, 3}, {10000, 3}, {19999, 3}, {20000, 4}, {40000, 8}, {0x100009C40ull, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoTundroLoopbackRetryLimit(c.packets), c.limit) << c.packets;
    }
}

TEST_F(TundroDiagLoopbackTest, MacLoopbackSendsEveryFrameAndLeavesTheLoop) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    // The handler is called through the table below, so a missing one has to stop the test here
    // instead of being called as a null pointer.
    ASSERT_NE(node->FunctionTable.TestMacLoopback, nullptr);
    TEVO_TXRX_PARAMETERS params = Params(40);
    // The last argument is the operator's stop flag; null means that the run cannot be stopped
    // from outside.
    EXPECT_EQ(node->FunctionTable.TestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), HWA_SUCCESS);
    EXPECT_EQ(Sent(node), 40u);
    // The comparisons come from VerifyReceiveData in Params, one for each frame received, which is
    // why all three counts agree at 40.
    EXPECT_EQ(_TevoCounterRead(&node->TestStatistics.CompareSuccesses), 40u);
    EXPECT_EQ(Model().dma().framesReceived(), 40u);
    EXPECT_EQ(Reg(TUNDRO_HLREG0) & TUNDRO_HLREG0_LPBK, 0u) << "the loop is undone";
    // The family block holds the adapter's statistics after the run.
    const auto* block = static_cast<const u64*>(node->FamilyContext);
    // Both arrays are indexed by the same counter constants. Comparing the two entries shows that
    // the block was filled from the adapter's statistics, while the check for at least 40 below
    // shows that the values belong to a run that really sent frames.
    EXPECT_EQ(block[TEVO_TUNDRO_COUNTER_TX_PACKETS], Interface()->statistics[TEVO_TUNDRO_COUNTER_TX_PACKETS]);
    EXPECT_GE(block[TEVO_TUNDRO_COUNTER_GOOD_TRANSMITTED], 40u);
}

// Every fifth frame leaves with a bad check sequence: each pass loses a frame after four good ones, and
// the adapter is restarted until the limit of the packet count is passed.
TEST_F(TundroDiagLoopbackTest, MissingFramesRestartUntilTheLimit) {
    // The restarts expected are one more than the retry limit, because the run ends only once the
    // limit is passed: 10000 packets have limit 3 and restart 4 times, 40000 have limit 8 and
    // restart 9 times.
    const struct {
        u64 packets;
        size_t restarts;
    } cases[] = {{10000, 4}, {40000, 9}};
    for (const auto& c : cases) {
        TEVO_ADAPTER_NODE* node = Node("t102", "tx_bad_fcs_every = 5\n");
        ASSERT_NE(node, nullptr);
        // The packet count is here to set the limit; the run gives up long before it has sent that
        // many.
        TEVO_TXRX_PARAMETERS params = Params(c.packets);
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(_TevoTundroTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), 0xC86B7014u);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(Count(lines, "_TevoTundroLoopback resetting and continuing. Packets Sent: "), c.restarts)
            << c.packets;
        // The final message appears once, at the end of the run, and not at each restart.
        EXPECT_EQ(
            Count(lines, "_TevoTundroLoopback - too many times a packet was expected and not received."), 1u);
        // There is one pass more than there are restarts, and a pass counts fewer than five frames
        // on average. With 4 restarts that is 5 passes and a total below 25.
        EXPECT_LT(Sent(node), 5u * (c.restarts + 1));
    }
}

TEST_F(TundroDiagLoopbackTest, PassThatSentNothingNewEndsTheRunAtOnce) {
    // Every frame is lost: the first pass sends one frame and the run ends, whatever the limit allows.
    TEVO_ADAPTER_NODE* node = Node("t102", "tx_bad_fcs_every = 1\n");
    ASSERT_NE(node, nullptr);
    // 40000 packets would allow 8 retries, so the absence of a restart below cannot come from a
    // limit that was reached.
    TEVO_TXRX_PARAMETERS params = Params(40000);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), 0xC86B7014u);
    EXPECT_EQ(Count(capture.Lines(), "resetting and continuing"), 0u);
    // One frame at the model proves that the engine did transmit before it gave up, and that it
    // did not try again.
    EXPECT_EQ(Model().dma().framesSent(), 1u);
}

TEST_F(TundroDiagLoopbackTest, HardwareErrorsAboveTheThresholdEndTheRun) {
    TEVO_ADAPTER_NODE* node = Node("t102", "tx_bad_fcs_every = 5\n");
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS params = Params(40000);
    // The threshold is set together with the switch that makes the engine look at it; Params
    // leaves both at zero.
    params.StopOnHwStatError = TRUE;
    // The run ends when the errors exceed this value, not when they reach it. The first bad frame
    // gives 1 error, which is not above 1, so the adapter is restarted; the second gives 2 and
    // ends the run.
    params.HwStatErrorThreshold = 1;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), 0xC86B7014u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "Errors: 1"));
    EXPECT_TRUE(Contains(lines, "Errors: 2"));
    // One restart is far below the limit of 8 for 40000 packets, so it is the error threshold that
    // stopped the run.
    EXPECT_EQ(Count(lines, "resetting and continuing"), 1u);
    EXPECT_TRUE(
        Contains(lines, "_TevoTundroLoopback returning error due to HW errors (CRC or Alignment errors)"));
}

TEST_F(TundroDiagLoopbackTest, LoopThatIsNotEstablishedSendsNothing) {
    // A copper port has no transceiver loop: the link state keeps showing no loopback.
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS params = Params(10);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    // The status differs from the 0xC86B7014 of a lost frame, so a caller can tell a loop that
    // never came up from one that dropped traffic.
    EXPECT_EQ(_TevoTundroTestTcvrLoopback(node, &params, nullptr, 0, nullptr, nullptr), 0xC86B701Bu);
    EXPECT_TRUE(
        Contains(capture.Lines(), "Failing loopbackmode because loopback state could not be established"));
    // The loop state has to be checked before the first transmit; otherwise frames would leave on
    // a port that is not looped.
    EXPECT_EQ(Model().dma().framesSent(), 0u);
    // Missing parameters are refused by the engine itself, with a valid node.
    EXPECT_EQ(_TevoTundroLoopback(node, nullptr, nullptr, 0, nullptr, nullptr), HWA_PARAMETER_INVALID);
}

// A family counter that never counts: the frames come back, but the node's PacketsSent stays 0 until the
// operator stops the run after its first frame, so the engine passes without a packet counted as sent.
s32 gStopAfterFirstFrame = 0;
// Stands in for the family's counting handler. It reports success but leaves PacketsSent alone.
// The handler receives only the node and the parameters, so the stop flag it raises has to live
// outside the test body.
HWA_STATUS CountNothingAndStop(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*) {
    _TevoWriteStopFlag(&gStopAfterFirstFrame, 1);
    return HWA_SUCCESS;
}

TEST_F(TundroDiagLoopbackTest, PassWithoutAPacketSentIsNoTransfer) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    // Replaced after Node has bound the table and before the run, since binding would otherwise
    // put the family's own handler there.
    node->FunctionTable.CountTransmittedPacket = CountNothingAndStop;
    // The flag outlives a single run of this test, and a value left at 1 would stop the next run
    // before its first frame.
    gStopAfterFirstFrame = 0;
    TEVO_TXRX_PARAMETERS params = Params(10);
    params.UseTevoHardwareStats = TRUE; // the family's counter is the one that counts
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    // This must be the same flag that CountNothingAndStop raises. Without it the run would not end
    // after the first frame.
    EXPECT_EQ(_TevoTundroTestMacLoopback(node, &params, nullptr, 0, nullptr, &gStopAfterFirstFrame),
              0xC86B701Cu);
    EXPECT_TRUE(Contains(capture.Lines(), "_TevoTundroLoopback: Zero packets sent"));
    // The frame did come back, so the status reports a count of zero and not a failed transfer.
    EXPECT_EQ(Model().dma().framesReceived(), 1u);
}

TEST_F(TundroDiagLoopbackTest, PhyLoopbackWakesThePmaOfTheCopperPhy) {
    TEVO_ADAPTER_NODE* node = Node("t102", std::string(kTnPhy) + "phy_pma_low_power = true\n");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->FunctionTable.TestPhyLoopback, nullptr);
    // Checks the starting state: without the low-power bit set here, the last check would pass
    // even if the test never woke the PHY.
    ASSERT_NE(Model().phy().read(1, 0) & TUNDRO_MDIO_PMA_PMD_LOW_POWER, 0u);
    TEVO_TXRX_PARAMETERS params = Params(20);
    EXPECT_EQ(node->FunctionTable.TestPhyLoopback(node, &params, nullptr, 0, nullptr, nullptr), HWA_SUCCESS);
    EXPECT_EQ(Sent(node), 20u);
    // The PMA is still awake after the run; the test does not return it to low power.
    EXPECT_EQ(Model().phy().read(1, 0) & TUNDRO_MDIO_PMA_PMD_LOW_POWER, 0u);
}

// The t106_a waits for the link of its PHY loop and, with a firmware-managed or clause-22 PHY (types 28
// and 8), 5 s more before the first frame; the clause-22 PHY on a t106_x does not.
TEST_F(TundroDiagLoopbackTest, T106aPhyLoopWaitsFiveSecondsBeforeTheFirstFrame) {
    const struct {
        const char* chip;
        u16 device;
        u32 phyType;
        bool waits;
    } cases[] = {
        {"t106_a", TUNDRO_DEV_ID_T106_A_12, tundro_phy_t106_fw, true},
        {"t106_a", TUNDRO_DEV_ID_T106_A_12, tundro_phy_m88, true},
        {"t106_x", TUNDRO_DEV_ID_T106_X_6, tundro_phy_m88, false},
    };
    for (const auto& c : cases) {
        // The device id is given explicitly because the case needs a particular port of the chip,
        // not only its generation.
        TEVO_ADAPTER_NODE* node = Node(c.chip, "phy_id = 0x01410DD0\n", kDiagFlags, c.device);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->FunctionTable.TestPhyLoopback, nullptr) << c.chip;
        // Overrides the type found when the node was opened, so the handlers stay as bound and
        // only the wait decided during the run changes. It has to come after Node and before the
        // test call.
        Hw()->phy.type = c.phyType;
        TEVO_TXRX_PARAMETERS params = Params(5);
        const u64 start = NowMs();
        EXPECT_EQ(node->FunctionTable.TestPhyLoopback(node, &params, nullptr, 0, nullptr, nullptr),
                  HWA_SUCCESS)
            << c.chip;
        // The time covers the whole call, including the link wait and the five frames. In the
        // t106_x case all of that together must stay under the settle time.
        const u64 spent = NowMs() - start;
        EXPECT_EQ(spent >= TEVO_TUNDRO_PHY_LOOP_SETTLE_MS, c.waits)
            << c.chip << " " << c.phyType << ": " << spent;
        // The frames are counted in each case, so a run that waited but sent nothing does not
        // pass.
        EXPECT_EQ(Sent(node), 5u) << c.chip;
    }
}

// ---- preconfigured and extended loopback ----

TEST_F(TundroDiagLoopbackTest, PreconfiguredLoopbackPicksTheLoopBySideAndMedia) {
    // Every frame is lost, so each run ends after its first frame.
    const struct {
        const char* keys;
        u32 usePhy;
        const char* line;
    } cases[] = {
        {"", 0, "Running MAC loopback"},
        {"", 0x100, "Running MAC loopback"}, // only the low byte is the flag
        {"", 1, "Running Transceiver loopback"},
        {kTnPhy, 1, "Running PHY loopback"},
    };
    for (const auto& c : cases) {
        // The case's keys come first and may be empty; each key text brings its own newline, so
        // the two can simply be joined.
        TEVO_ADAPTER_NODE* node = Node("t102", std::string(c.keys) + "tx_bad_fcs_every = 1\n");
        ASSERT_NE(node, nullptr);
        // Starts from a delay other than 0, so that the check for 0 after the run shows a value
        // the run itself left behind.
        ASSERT_EQ(HwaSetResetDelay(handle_, 20), HWA_SUCCESS);
        s32 stop = 0;
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        // The status is the engine's lost-frame error passed through unchanged, which shows that
        // the chosen loop was established and sent its frame.
        EXPECT_EQ(node->FunctionTable.PreconfiguredLoopbackTest(node, c.usePhy, &stop), 0xC86B7014u)
            << c.line;
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(Contains(lines, c.line)) << c.usePhy;
        // The shared prefix is counted as well, so a run that tried a second kind of loop after
        // the first would fail here.
        EXPECT_EQ(Count(lines, "Running "), 1u) << c.line;
        EXPECT_TRUE(Contains(lines, "Loopback function returned c86b7014")) << c.line;
        // The run leaves no loopback mode in the link settings, even though it ended with an
        // error.
        EXPECT_EQ(Adapter()->LinkSettings.LoopbackMode, HWA_LOOPBACK_NONE) << c.line;
        EXPECT_EQ(Adapter()->ResetDelay, 0u) << c.line;
        EXPECT_EQ(Model().dma().framesSent(), 1u) << c.line;
    }
}

TEST_F(TundroDiagLoopbackTest, ExtendedLoopbackRunsTheSegmentationTestInstead) {
    TEVO_ADAPTER_NODE* node = Node("t102", "tx_bad_fcs_every = 1\n");
    ASSERT_NE(node, nullptr);
    s32 stop = 0;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    // The exact failure is not fixed here. The test only needs a status other than success and
    // then looks for that same value in the log.
    const HWA_STATUS status = node->FunctionTable.ExtendedLoopback(node, 0, &stop);
    EXPECT_NE(status, HWA_SUCCESS);
    const std::vector<std::string> lines = capture.Lines();
    char expected[64];
    // Eight lower-case hex digits, as the engine prints them. The text needs 27 characters, 8
    // digits and the terminator, 36 bytes in all, so it fits in the buffer.
    std::snprintf(expected, sizeof(expected), "TSO test function returned %08x", status);
    EXPECT_TRUE(Contains(lines, expected));
    EXPECT_FALSE(Contains(lines, "Running MAC loopback")) << "the built parameters are not used";
    EXPECT_FALSE(Contains(lines, "Loopback function returned"));
    // At least one frame reached the model, so the segmentation test got as far as transmitting.
    EXPECT_GE(Model().dma().framesSent(), 1u);
    EXPECT_EQ(Adapter()->LinkSettings.LoopbackMode, HWA_LOOPBACK_NONE);
}

// ---- external loopback ----

constexpr char kPlugged[] = "link_partner = \"kx4_kx_kr\"\nwire = \"loopback\"\n";

TEST_F(TundroDiagLoopbackTest, ExternalLoopbackRunsEachSpeedTheAdapterCanDo) {
    TEVO_ADAPTER_NODE* node = Node("t102", kPlugged);
    ASSERT_NE(node, nullptr);
    u32 capabilities = 0;
    ASSERT_EQ(HwaGetLinkCapabilities(handle_, &capabilities), HWA_SUCCESS);
    // The expected speeds below rest on this exact set. If the model's port gained another speed,
    // the counts for it would start to run and the totals would change.
    ASSERT_EQ(capabilities, HWA_LINK_1000_FULL | HWA_LINK_10G_FULL);
    TEVO_TUNDRO_EXTERNAL_LOOPBACK_COUNTS counts{};
    // The counts for 10 and 100 Mb/s are set although the port cannot do them, to show that they
    // are skipped without failing the test.
    counts.PacketsAt10 = 3;
    counts.PacketsAt100 = 3;
    counts.PacketsAt1000 = 4;
    counts.PacketsAt2500 = 7; // not this family's
    counts.PacketsAt10000 = 6;
    // Filled beforehand so that the empty string at the end proves that a successful run clears
    // the caller's text.
    char text[TEVO_TUNDRO_EXTERNAL_TEXT_SIZE] = "stale";
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(node->FunctionTable.TestExternalLoopback(node, &counts, text, nullptr), HWA_SUCCESS);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, "Performing Ext. Loopback @ "), 2u);
    EXPECT_TRUE(Contains(lines, "Performing Ext. Loopback @ 1000Mbps ..."));
    EXPECT_TRUE(Contains(lines, "Performing Ext. Loopback @ 10000Mbps ..."));
    // The successes are those of one speed, not a sum: 6 belongs to the 10000 Mb/s pass, after 4
    // at 1000 Mb/s.
    EXPECT_TRUE(Contains(lines, "External Loopback success - 0 data verify failure, 6 data successes"));
    EXPECT_TRUE(Contains(lines, "ExternalLoopback test - successful."));
    EXPECT_STREQ(text, "");
    // 4 frames at 1000 Mb/s and 6 at 10000 Mb/s. The counts given for 10, 100 and 2500 Mb/s would
    // have raised the total.
    EXPECT_EQ(Model().dma().framesReceived(), 10u);
    EXPECT_EQ(Adapter()->LinkSettings.LoopbackMode, HWA_LOOPBACK_NONE);
}

TEST_F(TundroDiagLoopbackTest, ExternalLoopbackWithoutLinkTriesFiveTimes) {
    // Opened without the kPlugged keys, so nothing brings the link up.
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    TEVO_TUNDRO_EXTERNAL_LOOPBACK_COUNTS counts{};
    counts.PacketsAt10000 = 5;
    char text[TEVO_TUNDRO_EXTERNAL_TEXT_SIZE] = {};
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestExternalLoopback(node, &counts, text, nullptr), HWA_ADAPTER_NO_LINK);
    const std::vector<std::string> lines = capture.Lines();
    // Each numbered line must appear exactly once, which fixes the numbering; the total of 5 after
    // the loop rules out a further attempt.
    for (int attempt = 1; attempt <= 5; attempt++) {
        const std::string line = "_TevoGenericTestTransmitAndReceiveLockStep returns 0xc86a2008, attempt " +
                                 std::to_string(attempt) + " of 5";
        EXPECT_EQ(Count(lines, line), 1u) << attempt;
    }
    EXPECT_EQ(Count(lines, "attempt "), 5u);
    // The caller's text names the speed that failed and ends in a newline, while the status code
    // goes only to the log.
    EXPECT_STREQ(text, "External Loopback Test failed loopback at 10000Mbps.\n");
    // This message prints the status in upper-case hex and the attempt lines print the same value
    // in lower case, so the expected texts are not interchangeable.
    EXPECT_TRUE(Contains(lines, "ExternalLoopback - 10000Mbps loopback failed. C86A2008"));
    EXPECT_TRUE(Contains(lines, "Extlb returns: Adapter has no link"));
}

TEST_F(TundroDiagLoopbackTest, ExternalLoopbackWithNothingToRunAnswersOne) {
    // Built from the library's own status text, so the check follows its wording.
    const std::string noPass = std::string("Extlb returns: ") + HwaGetStatusText(HWA_PARAMETER_INVALID);
    // A 1 Gb/s port ignores the 10 Gb/s count.
    TEVO_ADAPTER_NODE* node = Node("t106_a", "phy_id = 0x01410DD0\n", kDiagFlags, TUNDRO_DEV_ID_T106_A_8);
    ASSERT_NE(node, nullptr);
    TEVO_TUNDRO_EXTERNAL_LOOPBACK_COUNTS counts{};
    // The only count set is for a speed this port lacks, so no pass runs and the status stays at
    // its answer for nothing done.
    counts.PacketsAt10000 = 5;
    {
        // The block ends this capture before the next one starts with a different set of debug
        // flags.
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(_TevoTundroTestExternalLoopback(node, &counts, nullptr, nullptr), HWA_PARAMETER_INVALID);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(Contains(lines, noPass));
        EXPECT_FALSE(Contains(lines, "Performing Ext. Loopback"));
    }
    // Counts that are all 0 for the family's speeds, and no counts at all.
    counts = {};
    // These two are not 0, but they belong to speeds outside the family. The request is therefore
    // turned down just as one with no packets at all would be.
    counts.PacketsAt2500 = 5;
    counts.PacketsAt5000 = 5;
    {
        kestrup_test::DebugCapture capture(HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY |
                                           HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(_TevoTundroTestExternalLoopback(node, &counts, nullptr, nullptr), HWA_PARAMETER_INVALID);
        EXPECT_TRUE(Contains(capture.Lines(), "Incorrect number of packets set for all supported speeds"));
        // A null set of counts gives the same status as counts that select nothing, and so does a
        // null node in the next call.
        EXPECT_EQ(_TevoTundroTestExternalLoopback(node, nullptr, nullptr, nullptr), HWA_PARAMETER_INVALID);
        EXPECT_EQ(_TevoTundroTestExternalLoopback(nullptr, &counts, nullptr, nullptr), HWA_PARAMETER_INVALID);
    }
}

TEST_F(TundroDiagLoopbackTest, ExternalLoopbackStoppedByTheOperator) {
    TEVO_ADAPTER_NODE* node = Node("t102", kPlugged);
    ASSERT_NE(node, nullptr);
    TEVO_TUNDRO_EXTERNAL_LOOPBACK_COUNTS counts{};
    counts.PacketsAt1000 = 5;
    counts.PacketsAt10000 = 5;
    char text[TEVO_TUNDRO_EXTERNAL_TEXT_SIZE] = {};
    // Raised before the call, so the first speed to run is the one cancelled. The texts below name
    // 1000 Mb/s, which shows that it is taken before 10000 Mb/s.
    s32 stop = 1;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    // A stop by the operator has a status of its own, distinct from the 0xC86B7014 of lost frames
    // and from the missing link.
    EXPECT_EQ(_TevoTundroTestExternalLoopback(node, &counts, text, &stop), 0x486B6004u);
    EXPECT_STREQ(text, "External Loopback Test cancelled by user during 1000Mbps test.\n");
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "ExternalLoopback @ 1000Mbps cancelled by user."));
    EXPECT_FALSE(Contains(lines, "@ 10000Mbps")) << "the first failing speed ends the test";
    EXPECT_TRUE(Contains(lines, "Extlb returns: Operator termination"));
}

// ---- binding ----

TEST_F(TundroDiagLoopbackTest, BindingStoresTheLoopbackHandlers) {
    // The three cases vary one thing at a time: the first has both the copper PHY and the flags,
    // the second changes only the flags, the third only the PHY. A wrong PHY slot therefore points
    // at the rule that broke.
    const struct {
        const char* chip;
        const char* keys;
        u32 flags;
        bool phyLoopback;
    } cases[] = {
        {"t102", kTnPhy, kDiagFlags, true},
        {"t102", kTnPhy, kUpdateToolFlags, false}, // the PHY rule needs transmit/receive use
        {"t102", "", kDiagFlags, false},           // no copper PHY
    };
    for (const auto& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.chip, c.keys, c.flags);
        ASSERT_NE(node, nullptr);
        const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
        // These slots are expected to be the same in all three cases, so neither the open flags
        // nor the PHY may decide them.
        EXPECT_EQ(t.TestLoopback, &_TevoTundroTestLoopback) << c.chip;
        EXPECT_EQ(t.TestMacLoopback, &_TevoTundroTestMacLoopback) << c.chip;
        EXPECT_EQ(t.TestTcvrLoopback, &_TevoTundroTestTcvrLoopback) << c.chip;
        EXPECT_EQ(t.PreconfiguredLoopbackTest, &_TevoTundroStartPreconfiguredLoopback) << c.chip;
        EXPECT_EQ(t.ExtendedLoopback, &_TevoTundroExtendedLoopbackTest) << c.chip;
        EXPECT_EQ(t.TestExternalLoopback, &_TevoTundroTestExternalLoopback) << c.chip;
        // This slot holds a wrapper instantiated for the family's engine, not the engine itself,
        // so the two addresses must not be swapped.
        EXPECT_EQ(t.Loopback, &_TevoLoopbackSlot<_TevoTundroLoopback>) << c.chip;
        // Only the presence of a handler is checked here; its behaviour is covered by the PHY
        // loopback tests above.
        EXPECT_EQ(t.TestPhyLoopback != nullptr, c.phyLoopback) << c.chip << " " << c.keys << " " << c.flags;
    }
}

// A virtual function cannot loop the port, and the port's switch does not send its frames back to it: the
// loopback tests and the packet tests that send to the function's own queues answer that the test mode is
// not supported, where the physical function of the same chip runs them.
TEST_F(TundroDiagLoopbackTest, VirtualFunctionAnswersTheTestsThatNeedALoopNotSupported) {
    // Built with the library's helper from the bare status code, because the tests answer with the
    // complete status value.
    const HWA_STATUS modeNotSupported = _TevoMakeStatus(TEVO_STATUS_TEST_MODE_NOT_SUPPORTED);
    TEVO_ADAPTER_NODE* vf = Node("t104_vf", kTnPhy, kDiagFlags);
    ASSERT_NE(vf, nullptr);
    // The ids of the tests that need a loop or send to the function's own queues. A new test of
    // that kind is checked on a virtual function only if its id is added here.
    for (u64 id : {5u, 17u, 18u, 19u, 20u, 21u, 22u, 26u, 31u, 57u, 58u, 59u, 60u}) {
        char text[256] = {};
        // No parameters are passed, so the mode is refused before missing parameters could matter.
        EXPECT_EQ(TevoPerformDiagnosticTest(vf, nullptr, 0, id, nullptr, nullptr, text), modeNotSupported)
            << "test " << id;
    }
    // The loop slots the engines and the feature tests call directly answer the same, and nothing was sent.
    TEVO_TXRX_PARAMETERS params = Params(8);
    EXPECT_EQ(vf->FunctionTable.TestMacLoopback(vf, &params, nullptr, 0, nullptr, nullptr), modeNotSupported);
    // This slot takes the kind of loop as an extra argument; MAC loopback is refused through it
    // just as through its own slot.
    EXPECT_EQ(vf->FunctionTable.TestLoopback(vf, &params, nullptr, 0, nullptr, nullptr, HWA_LOOPBACK_MAC),
              modeNotSupported);
    // Read after all the calls above, so it covers the tests started by id as well as the direct
    // slots.
    EXPECT_EQ(Sent(vf), 0u);
    // What a function can do without a loop it still does, and the physical function keeps its loops.
    EXPECT_EQ(vf->FunctionTable.TestLink, &_TevoGenericTestLink);
    // Opened with the same PHY keys and flags as the virtual function, so the chip name is the
    // only difference that can account for the other handlers.
    TEVO_ADAPTER_NODE* pf = Node("t104", kTnPhy, kDiagFlags);
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(pf->FunctionTable.TestMacLoopback, &_TevoTundroTestMacLoopback);
    EXPECT_EQ(pf->FunctionTable.TestVlan, &_TevoGenericTestVlan);
}

// The engines' Loopback slot runs the node's default kind: MAC loopback on a t102 backplane port opened
// for traffic.
TEST_F(TundroDiagLoopbackTest, LoopbackSlotRunsTheDefaultKind) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    // The run below names no kind of loop, so its result depends on this default. Stopping here
    // makes a changed default show up as such.
    ASSERT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_MAC);
    // The slot is used on an adapter that is already running, which the tests of the other
    // handlers do not set up.
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    TEVO_TXRX_PARAMETERS params = Params(8);
    EXPECT_EQ(node->FunctionTable.Loopback(node, &params, nullptr, 0, nullptr, nullptr), HWA_SUCCESS);
    EXPECT_EQ(Sent(node), 8u);
    // Unlike TestMacLoopback, which undoes its loop, the slot leaves the mode in the link settings
    // and the loop bit set in the register. A caller that wants normal traffic afterwards has to
    // take the loop down itself.
    EXPECT_EQ(Adapter()->LinkSettings.LoopbackMode, HWA_LOOPBACK_MAC);
    EXPECT_EQ(Reg(TUNDRO_HLREG0) & TUNDRO_HLREG0_LPBK, TUNDRO_HLREG0_LPBK);
}

} // namespace
} // namespace tundrotest
