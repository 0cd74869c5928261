// The 10-gigabit loopback tests: the loopback engine's restarts and their limits, the loop that does not
// come up, the preconfigured and segmentation runs, and the external loopback by speed.
#include <algorithm>
#include <cstring>

#include "device_api2.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_d_lb.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

constexpr char kTnPhy[] = "phy_id = 0x00A19410\n";

class TundroDiagLoopbackTest : public TundroDiagFixture {
  protected:
    // Diagnostic frames of 128 bytes, each confirmed and compared.
    static TEVO_TXRX_PARAMETERS Params(u64 packets) {
        TEVO_TXRX_PARAMETERS p{};
        p.PacketsToSend = packets;
        p.PacketsToReceive = packets;
        p.PacketSize = 128;
        p.PacketFormat = 0xFFFFFFFFFF020000ull;
        p.VerifyReceiveData = TRUE;
        p.ConfirmEveryTransmit = TRUE;
        p.ClearStatsCounts = TRUE;
        return p;
    }
    static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    u64 Sent(TEVO_ADAPTER_NODE* node) { return _TevoCounterRead(&node->TestStatistics.PacketsSent); }
    u64 NowMs() { return Machine().clock().nowNs() / 1000000u; }
};

TEST_F(TundroDiagLoopbackTest, RetryLimitIsOnePerFiveThousandPacketsAtLeastThree) {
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
    ASSERT_NE(node->FunctionTable.TestMacLoopback, nullptr);
    TEVO_TXRX_PARAMETERS params = Params(40);
    EXPECT_EQ(node->FunctionTable.TestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), HWA_SUCCESS);
    EXPECT_EQ(Sent(node), 40u);
    EXPECT_EQ(_TevoCounterRead(&node->TestStatistics.CompareSuccesses), 40u);
    EXPECT_EQ(Model().dma().framesReceived(), 40u);
    EXPECT_EQ(Reg(TUNDRO_HLREG0) & TUNDRO_HLREG0_LPBK, 0u) << "the loop is undone";
    // The family block holds the adapter's statistics after the run.
    const auto* block = static_cast<const u64*>(node->FamilyContext);
    EXPECT_EQ(block[TEVO_TUNDRO_COUNTER_TX_PACKETS], Interface()->statistics[TEVO_TUNDRO_COUNTER_TX_PACKETS]);
    EXPECT_GE(block[TEVO_TUNDRO_COUNTER_GOOD_TRANSMITTED], 40u);
}

// Every fifth frame leaves with a bad check sequence: each pass loses a frame after four good ones, and
// the adapter is restarted until the limit of the packet count is passed.
TEST_F(TundroDiagLoopbackTest, MissingFramesRestartUntilTheLimit) {
    const struct {
        u64 packets;
        size_t restarts;
    } cases[] = {{10000, 4}, {40000, 9}};
    for (const auto& c : cases) {
        TEVO_ADAPTER_NODE* node = Node("t102", "tx_bad_fcs_every = 5\n");
        ASSERT_NE(node, nullptr);
        TEVO_TXRX_PARAMETERS params = Params(c.packets);
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(_TevoTundroTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), 0xC86B7014u);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(Count(lines, "_TevoTundroLoopback resetting and continuing. Packets Sent: "), c.restarts)
            << c.packets;
        EXPECT_EQ(Count(lines, "_TevoTundroLoopback - too many times a packet was expected and not received."), 1u);
        EXPECT_LT(Sent(node), 5u * (c.restarts + 1));
    }
}

TEST_F(TundroDiagLoopbackTest, PassThatSentNothingNewEndsTheRunAtOnce) {
    // Every frame is lost: the first pass sends one frame and the run ends, whatever the limit allows.
    TEVO_ADAPTER_NODE* node = Node("t102", "tx_bad_fcs_every = 1\n");
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS params = Params(40000);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), 0xC86B7014u);
    EXPECT_EQ(Count(capture.Lines(), "resetting and continuing"), 0u);
    EXPECT_EQ(Model().dma().framesSent(), 1u);
}

TEST_F(TundroDiagLoopbackTest, HardwareErrorsAboveTheThresholdEndTheRun) {
    TEVO_ADAPTER_NODE* node = Node("t102", "tx_bad_fcs_every = 5\n");
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS params = Params(40000);
    params.StopOnHwStatError = TRUE;
    params.HwStatErrorThreshold = 1;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), 0xC86B7014u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "Errors: 1"));
    EXPECT_TRUE(Contains(lines, "Errors: 2"));
    EXPECT_EQ(Count(lines, "resetting and continuing"), 1u);
    EXPECT_TRUE(Contains(lines, "_TevoTundroLoopback returning error due to HW errors (CRC or Alignment errors)"));
}

TEST_F(TundroDiagLoopbackTest, LoopThatIsNotEstablishedSendsNothing) {
    // A copper port has no transceiver loop: the link state keeps showing no loopback.
    TEVO_ADAPTER_NODE* node = Node("t102", kTnPhy);
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS params = Params(10);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestTcvrLoopback(node, &params, nullptr, 0, nullptr, nullptr), 0xC86B701Bu);
    EXPECT_TRUE(Contains(capture.Lines(), "Failing loopbackmode because loopback state could not be established"));
    EXPECT_EQ(Model().dma().framesSent(), 0u);
    EXPECT_EQ(_TevoTundroLoopback(node, nullptr, nullptr, 0, nullptr, nullptr), HWA_PARAMETER_INVALID);
}

// A family counter that never counts: the frames come back, but the node's PacketsSent stays 0 until the
// operator stops the run after its first frame, so the engine passes without a packet counted as sent.
s32 gStopAfterFirstFrame = 0;
HWA_STATUS CountNothingAndStop(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*) {
    _TevoWriteStopFlag(&gStopAfterFirstFrame, 1);
    return HWA_SUCCESS;
}

TEST_F(TundroDiagLoopbackTest, PassWithoutAPacketSentIsNoTransfer) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    node->FunctionTable.CountTransmittedPacket = CountNothingAndStop;
    gStopAfterFirstFrame = 0;
    TEVO_TXRX_PARAMETERS params = Params(10);
    params.UseTevoHardwareStats = TRUE; // the family's counter is the one that counts
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestMacLoopback(node, &params, nullptr, 0, nullptr, &gStopAfterFirstFrame), 0xC86B701Cu);
    EXPECT_TRUE(Contains(capture.Lines(), "_TevoTundroLoopback: Zero packets sent"));
    EXPECT_EQ(Model().dma().framesReceived(), 1u);
}

TEST_F(TundroDiagLoopbackTest, PhyLoopbackWakesThePmaOfTheCopperPhy) {
    TEVO_ADAPTER_NODE* node = Node("t102", std::string(kTnPhy) + "phy_pma_low_power = true\n");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->FunctionTable.TestPhyLoopback, nullptr);
    ASSERT_NE(Model().phy().read(1, 0) & TUNDRO_MDIO_PMA_PMD_LOW_POWER, 0u);
    TEVO_TXRX_PARAMETERS params = Params(20);
    EXPECT_EQ(node->FunctionTable.TestPhyLoopback(node, &params, nullptr, 0, nullptr, nullptr), HWA_SUCCESS);
    EXPECT_EQ(Sent(node), 20u);
    EXPECT_EQ(Model().phy().read(1, 0) & TUNDRO_MDIO_PMA_PMD_LOW_POWER, 0u);
}

} // namespace
} // namespace tundrotest
