// The switch-host loopback tests on the "zandor-pf" model: the retry limit, a switch loopback that passes,
// one whose mode cannot be set, one whose frames go missing now and then (restarts, and too many of
// them), the preconfigured and the push-mode runs (stopped early by the node's callback) with the
// transmit mode restored, and the expected-packet receive's verdicts from the receive write-back.
#include <cstring>

#include "zandor_d_fixture.h"

namespace zandortest {
namespace {

// Ends a run from inside the engines once the node has sent `after` frames.
struct StopAfter {
    TEVO_ADAPTER_NODE* node;
    s32* stop;
    u64 after;
};
void StopWhenSent(void* context) {
    auto* s = static_cast<StopAfter*>(context);
    if (_TevoCounterRead(&s->node->TestStatistics.PacketsSent) >= s->after) {
        _TevoWriteStopFlag(s->stop, 1);
    }
}

TEVO_TXRX_PARAMETERS Params(u64 packets) {
    TEVO_TXRX_PARAMETERS p{};
    p.PacketsToSend = packets;
    p.PacketSize = 256;
    p.ClearStatsCounts = TRUE;
    p.VerifyReceiveData = TRUE;
    p.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
    return p;
}

u16 Checksum(const u8* data, std::size_t length) {
    u32 sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<u32>(data[i] << 8 | data[i + 1]);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<u16>(~sum);
}

// A UDP-over-IPv4 frame to `destination` with a correct IPv4 header checksum and the given UDP checksum
// (0: none); `ipv4` false makes it a frame of another EtherType.
std::vector<u8> UdpFrame(const u8* destination, u16 udpChecksum, bool ipv4 = true) {
    std::vector<u8> f(14 + 20 + 8 + 32, 0x3C);
    std::memcpy(f.data(), destination, 6);
    const u8 source[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x44};
    std::memcpy(&f[6], source, 6);
    f[12] = ipv4 ? 0x08 : 0x88;
    f[13] = ipv4 ? 0x00 : 0xB5;
    const u8 ip[20] = {0x45, 0, 0, 60, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(&f[14], ip, sizeof(ip));
    const u16 ipSum = Checksum(&f[14], 20);
    f[24] = static_cast<u8>(ipSum >> 8);
    f[25] = static_cast<u8>(ipSum);
    const u8 udp[8] = {
        0x30, 0x39, 0x30, 0x3A, 0, 40, static_cast<u8>(udpChecksum >> 8), static_cast<u8>(udpChecksum)};
    std::memcpy(&f[34], udp, sizeof(udp));
    return f;
}

class ZandorDiagLoopTest : public ZandorDiagFixture {
  protected:
    // The adapter started with its units on, in switch loopback, the statistics bound.
    void StartLooping() {
        ASSERT_EQ(HwaStopAdapter(pf_), HWA_SUCCESS);
        ASSERT_EQ(HwaStartAdapter(pf_), HWA_SUCCESS);
        ASSERT_EQ(HwaSetTransmitUnit(pf_, TRUE), HWA_SUCCESS);
        ASSERT_EQ(HwaSetReceiveUnit(pf_, TRUE), HWA_SUCCESS);
        ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_CTRL_EXT, ZANDOR_CTRL_EXT_SWITCH_LOOPBACK), HWA_SUCCESS);
    }
    // Sent as it is: the checksums the frame carries are not replaced on the way.
    void Send(std::vector<u8> frame) {
        u32 flags = HWA_TX_OPTION_NO_CHECKSUM;
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(pf_, 0, frame.data(), static_cast<u32>(frame.size()), 100,
                                                   &flags),
                  HWA_SUCCESS);
    }
};

TEST_F(ZandorDiagLoopTest, RetryLimitIsOnePer5000FramesAndAtLeastThree) {
    const struct {
        u64 packets;
        u32 limit;
    } cases[] = {{50000, 10}, {19999, 3}, {20000, 4}, {15000, 3}, {0, 3}, {0x100000000ull + 50000, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoZandorLoopbackRetryLimit(c.packets), c.limit) << c.packets;
    }
}

TEST_F(ZandorDiagLoopTest, SwitchLoopbackSendsEveryFrameAndLeavesTheLinkWithoutLoopback) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS p = Params(40);
    s32 stop = 0;
    EXPECT_EQ(TevoTestSwitchLoopback(node, &p, nullptr, 0, nullptr, &stop), HWA_SUCCESS);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 40u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 40u);
    EXPECT_EQ(Reg(ZANDOR_CTRL_EXT) & ZANDOR_CTRL_EXT_SWITCH_LOOPBACK, 0u);
    EXPECT_NE(Model().dma().txBytes(0), 0u);

    // A kind the switch host cannot loop in: refused before a frame goes out.
    const u64 before = Model().dma().txBytes(0);
    p = Params(40);
    EXPECT_EQ(_TevoZandorTestLoopback(node, &p, nullptr, 0, nullptr, &stop, 1), 0xC86B701Bu);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
    EXPECT_EQ(Model().dma().txBytes(0), before);
    EXPECT_TRUE(Contains(Messages(), "Failing loopbackmode because loopback state could not be established"));
    EXPECT_EQ(_TevoZandorLoopback(node, nullptr, nullptr, 0, nullptr, &stop), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorDiagLoopTest, MissingFramesRestartTheAdapterUntilTheRetriesRunOut) {
    struct Case {
        const char* keys;
        HWA_STATUS status;
        u64 sent;
        u32 restarts;
    } cases[] = {
        // Frames 10 and 20 are lost: two restarts, the third pass sends its 30 frames.
        {"switch_drop_every = 10\nswitch_drops = 2", 0, 18 + 30, 2},
        // Every tenth, for ever: a fourth restart is one more than the three allowed.
        {"switch_drop_every = 10", 0xC86B7014u, 36, 4},
        // Every frame: a pass that moved one frame or none is not worth a restart.
        {"switch_drop_every = 1", 0xC86B7014u, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TEVO_ADAPTER_NODE* node = Node(c.keys);
        ASSERT_NE(node, nullptr);
        TEVO_TXRX_PARAMETERS p = Params(30);
        s32 stop = 0;
        EXPECT_EQ(TevoTestSwitchLoopback(node, &p, nullptr, 0, nullptr, &stop), c.status);
        const std::vector<std::string> lines = Messages();
        u32 restarts = 0;
        for (const std::string& line : lines) {
            restarts +=
                line.find("_TevoZandorLoopback resetting and continuing.") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(restarts, c.restarts);
        EXPECT_EQ(node->TestStatistics.PacketsSent, c.sent);
        EXPECT_EQ(
            Contains(lines, "_TevoZandorLoopback - too many times a packet was expected and not received."),
            c.restarts > 3);
    }
}

// The dispatcher's switch loopback test goes on after a missing frame: on a port whose switch keeps losing
// frames it ends after its restarts with the missing frame, each pass ending at its first loss, instead of
// waiting out every lost frame of pass after pass. A tool's periodic callback stops a run that would go on
// past the bound, which the test must never need.
struct VirtualDeadline {
    s32 stop;
    u64 start;
    u64 ticks;
};
VirtualDeadline g_deadline;
void StopAtDeadline(void* /*node*/) {
    if (HwaGetTimeStamp() - g_deadline.start >= g_deadline.ticks) {
        _TevoWriteStopFlag(&g_deadline.stop, 1);
    }
}

TEST_F(ZandorDiagLoopTest, TheSwitchLoopbackTestEndsAfterItsRestartsOnAPortThatLosesFrames) {
    constexpr u64 kBoundMs = 60000;
    struct Case {
        const char* keys;
        u32 restarts;
    } const cases[] = {
        // Each frame: the first pass moves one frame, which is not worth a restart.
        {"switch_drop_every = 1", 0},
        // Every thousandth: the test's 50000 frames allow 10 restarts; the eleventh is one too many.
        {"switch_drop_every = 1000", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TEVO_ADAPTER_NODE* node = Node(c.keys);
        ASSERT_NE(node, nullptr);
        g_deadline = {0, HwaGetTimeStamp(), kBoundMs * HwaGetTimeStampsPerMillisecond()};
        char text[256] = {};
        (void)Messages();
        const HWA_STATUS status = TevoPerformDiagnosticTest(
            node, StopAtDeadline, 100, TEVO_TEST_SWITCH_LOOPBACK, &g_deadline.stop, nullptr, text);
        EXPECT_EQ(g_deadline.stop, 0) << "stopped at the bound";
        EXPECT_LT(HwaGetTimeStamp() - g_deadline.start, g_deadline.ticks);
        EXPECT_EQ(status, 0xC86B7014u);
        const std::vector<std::string> lines = Messages();
        u32 restarts = 0;
        for (const std::string& line : lines) {
            restarts +=
                line.find("_TevoZandorLoopback resetting and continuing.") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(restarts, c.restarts);
        EXPECT_EQ(
            Contains(lines, "_TevoZandorLoopback - too many times a packet was expected and not received."),
            c.restarts > 10);
    }
}

TEST_F(ZandorDiagLoopTest, PushModeRunsThroughThePushWindowAndRestoresTheTransmitMode) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(HwaSetTxMode(pf_, 0), HWA_SUCCESS);
    s32 stop = 0;
    StopAfter after{node, &stop, 25};
    ASSERT_EQ(TevoRegisterCallback(node, StopWhenSent, 1, &after), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_TevoZandorTestPushMode(node, &stop), HWA_SUCCESS);
    EXPECT_GE(node->TestStatistics.PacketsSent, 25u);
    EXPECT_LT(node->TestStatistics.PacketsSent, 50000u);
    EXPECT_EQ(HwaGetTxMode(pf_), 0u) << "pull mode again";
    EXPECT_EQ(node->TestState, 0);
    EXPECT_FALSE(kestrup_test::RegisterWritesTo(4 * (ZANDOR_PUSH_WINDOW(0, 0) + 3)).empty());
    EXPECT_EQ(Reg(ZANDOR_CTRL_EXT) & ZANDOR_CTRL_EXT_SWITCH_LOOPBACK, 0u);
    EXPECT_TRUE(Contains(Messages(), "Push Mode Switch Loopback Test ending returning 00000000"));
    ASSERT_EQ(TevoUnregisterCallback(node), HWA_SUCCESS);

    // A stop flag already at 1: nothing runs, only the closing line.
    stop = 1;
    (void)Messages();
    EXPECT_EQ(_TevoZandorTestPushMode(node, &stop), HWA_PARAMETER_INVALID);
    const std::vector<std::string> lines = Messages();
    EXPECT_FALSE(Contains(lines, "Push Mode Switch Loopback Test Beginning"));
    EXPECT_FALSE(Contains(lines, "Using generic preconfigured Switch loopback"));
    EXPECT_TRUE(Contains(lines, "Push Mode Switch Loopback Test ending returning 00000001"));
    EXPECT_EQ(_TevoZandorTestPushMode(node, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorDiagLoopTest, PreconfiguredRunLoopsThroughTheSwitchAndLeavesTheAdapterStopped) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    s32 stop = 0;
    StopAfter after{node, &stop, 25};
    ASSERT_EQ(TevoRegisterCallback(node, StopWhenSent, 1, &after), HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorPreconfiguredLoopbackTest(node, 0, &stop), HWA_SUCCESS);
    EXPECT_GE(node->TestStatistics.PacketsSent, 25u);
    EXPECT_LT(node->TestStatistics.PacketsSent, 50000u);
    EXPECT_EQ(Reg(ZANDOR_CTRL_EXT) & ZANDOR_CTRL_EXT_SWITCH_LOOPBACK, 0u);
    EXPECT_TRUE(Contains(Messages(), "Loopback function returned 00000000"));
    ASSERT_EQ(TevoUnregisterCallback(node), HWA_SUCCESS);
}

TEST_F(ZandorDiagLoopTest, ExpectedPacketVerdictFromTheReceiveWriteBack) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    StartLooping();
    const u8 other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    struct Case {
        const char* what;
        std::vector<u8> frame;
        HWA_STATUS status;
        BOOLEAN good;
    } cases[] = {
        {"good checksums", UdpFrame(node->MacAddress, 0), 0, TRUE},
        {"bad UDP checksum", UdpFrame(node->MacAddress, 0x1234), 0, FALSE},
        {"nothing checked", UdpFrame(node->MacAddress, 0, false), 0x486B701Au, 0x77},
        {"for somebody else", UdpFrame(other, 0), 0xC86B7014u, 0x77},
    };
    TEVO_TXRX_PARAMETERS p = Params(1);
    s32 stop = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(c.frame);
        BOOLEAN good = 0x77;
        EXPECT_EQ(_TevoZandorReceiveExpectedPacket(node, &p, &stop, &good), c.status);
        EXPECT_EQ(good, c.good);
    }
    // Nothing more came: no verdict.
    BOOLEAN good = 0x77;
    EXPECT_NE(_TevoZandorReceiveExpectedPacket(node, &p, &stop, &good), HWA_SUCCESS);
    EXPECT_EQ(good, 0x77);
    EXPECT_TRUE(Contains(Messages(), "IPv4 checksum test failed to set IPCS in RX descriptor."));
}

} // namespace
} // namespace zandortest
