// The API's tests against a partner on the wire: the responder search, the network test with its
// searches, restarts and pause, the multi-speed walk, and the forwarders to the engines. The partner is
// the wire's scripted one, or the library's own responder on a second cabled port and its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "host_thread.h"
#include "hwadebug.h"
#include "hwasim/machine.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_responder.h"
#include "tevodiag_throughput.h"
#include "tevofamily.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::HostThread;

constexpr u32 kNetResponderNotFound = 0x486B7001u;
constexpr u32 kNetExpectedPacketNotReceived = 0xC86B7014u;
constexpr u32 kNetLinkTestFailed = 0xC86B8007u;

u32 NetCount(const std::vector<std::string>& lines, const std::string& text) {
    u32 n = 0;
    for (const std::string& line : lines) {
        n += line == text ? 1 : 0;
    }
    return n;
}

bool NetContains(const std::vector<std::string>& lines, const std::string& text) {
    return NetCount(lines, text) != 0;
}

// The lock-step engine's opening line: one per transfer toward the responder.
const char* const kNetTransferLine = "This routine performs tx/rx in lock-step. This means";

// ---- hooks on the adapter under test ----------------------------------------------------------------------------
//
// The adapter's reset and stop operations are wrapped so that each call leaves a line in the debug
// output (in order with the library's own lines) and its virtual time; the capability query can be
// replaced by a fixed word.

struct NetHooks {
    HWA_STATUS (*reset)(HWA_ADAPTER_HANDLE) = nullptr;
    HWA_STATUS (*stop)(HWA_ADAPTER_HANDLE) = nullptr;
    u32 capabilities = 0;
    std::vector<u64> resetsMs;
    std::vector<std::size_t> callbacksBeforeReset;
    u64 stopMs = 0;
    std::vector<u64> callbacksMs; // the node's periodic callback: the engines' loops
};
NetHooks g_netHooks;

u64 NetNowMs() {
    return DiagNodes::Machine().clock().nowNs() / 1000000u;
}

HWA_STATUS NetResetHook(HWA_ADAPTER_HANDLE handle) {
    g_netHooks.resetsMs.push_back(NetNowMs());
    g_netHooks.callbacksBeforeReset.push_back(g_netHooks.callbacksMs.size());
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "<reset>\n");
    return g_netHooks.reset(handle);
}

HWA_STATUS NetStopHook(HWA_ADAPTER_HANDLE handle) {
    g_netHooks.stopMs = NetNowMs();
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "<stop>\n");
    return g_netHooks.stop(handle);
}

HWA_STATUS NetCapabilitiesHook(HWA_ADAPTER_HANDLE, u32* capabilities) {
    *capabilities = g_netHooks.capabilities;
    return 0;
}

void NetCallback(void*) {
    g_netHooks.callbacksMs.push_back(NetNowMs());
}

void NetHookResetAndStop(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_FUNCTIONS& f = _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
    g_netHooks = NetHooks{};
    g_netHooks.reset = f.ResetAdapter;
    g_netHooks.stop = f.StopAdapter;
    f.ResetAdapter = NetResetHook;
    f.StopAdapter = NetStopHook;
}

// ---- the library's responder on a thread of its own ----------------------------------------------------------

void NetResponderRunning(void* context) {
    static_cast<std::atomic<bool>*>(context)->store(true);
}

class NetResponderThread {
  public:
    NetResponderThread(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
        EXPECT_EQ(TevoRegisterCallback(node, NetResponderRunning, 1, &running_), 0u);
        thread_.emplace(
            [this, node, params] { result_ = _TevoGenericTestResponder(node, params, 0, &stop_); });
    }
    ~NetResponderThread() {
        std::atomic_ref<s32>(stop_).store(1);
        thread_.reset();
    }
    NetResponderThread(const NetResponderThread&) = delete;
    NetResponderThread& operator=(const NetResponderThread&) = delete;

    bool WaitRunning() const {
        return HostThread::WaitFor([this] { return running_.load(); });
    }

  private:
    std::atomic<bool> running_{false};
    s32 stop_ = 0;
    std::atomic<HWA_STATUS> result_{1};
    std::optional<HostThread> thread_; // a thread of the simulated host, taking turns with the test's
};

// ---- the responder search -------------------------------------------------------------------------------------

TEST(NetFindResponder, FoundAtOnceOrNeverFound) {
    {
        // The scripted partner echoes the first search frame; no stop flag is needed.
        DiagNodes nodes = DiagNodes::WithPeer("partner_echo = true\n");
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        u8 found[6] = {};
        EXPECT_EQ(TevoFindResponder(nodes.Node(0), found, nullptr, nullptr), 0u);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(NetContains(lines, "_TevoStartAdapterForTest: Resetting adapter")) << "started for the test";
        EXPECT_TRUE(NetContains(lines, "1 attempts to find responder"));
    }
    {
        // Nobody answers on the other end of the cable.
        DiagNodes nodes = DiagNodes::Cabled();
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        s32 stop = 0;
        u8 found[6] = {};
        EXPECT_EQ(TevoFindResponder(nodes.Node(0), found, nullptr, &stop), kNetResponderNotFound);
        EXPECT_TRUE(NetContains(capture.Lines(), "10 attempts to find responder"));
    }
    u8 address[6] = {};
    EXPECT_EQ(TevoFindResponder(nullptr, address, nullptr, nullptr), HWA_PARAMETER_INVALID);
}

// Real code on both ends: the library's responder on the second port, on its own thread.
TEST(NetFindResponder, FindsTheLibrarysResponderAndTalksToIt) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params{};
    params.RestrictToExpectedSource = TRUE;
    std::memcpy(params.ExpectedSourceAddress, a->MacAddress, 6);
    NetResponderThread responder(b, &params);
    ASSERT_TRUE(responder.WaitRunning());

    u8 found[6] = {};
    s32 stop = 0;
    ASSERT_EQ(TevoFindResponder(a, found, nullptr, &stop), 0u);
    EXPECT_EQ(std::memcmp(found, b->MacAddress, 6), 0);

    // A network run of 100 verified frames toward it.
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(TevoTestNetworkWithResponder(a, nullptr, 100, FALSE, &stop), 0u);
    EXPECT_EQ(a->TestStatistics.PacketsSent, 100u);
    EXPECT_EQ(a->TestStatistics.CompareSuccesses, 100u);
    EXPECT_EQ(NetCount(capture.Lines(), kNetTransferLine), 1u);
}

// ---- the network test ------------------------------------------------------------------------------------------

TEST(NetNetworkTest, PassesAgainstAnEchoingPartner) {
    DiagNodes nodes = DiagNodes::WithPeer("partner_echo = true\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    NetHookResetAndStop(a);
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;
    EXPECT_EQ(TevoTestNetwork(a, nullptr, &stop), 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(NetCount(lines, kNetTransferLine), 1u);
    EXPECT_FALSE(NetContains(lines, "Iteration 0 result = 486b7001"));
    EXPECT_EQ(a->TestStatistics.PacketsSent, TEVO_NETWORK_TEST_PACKETS);
    EXPECT_EQ(a->TestStatistics.CompareSuccesses, TEVO_NETWORK_TEST_PACKETS);
    EXPECT_EQ(lines.back(), "<stop>") << "the adapter is stopped at the end";
}

// Without a responder: three searches, each followed by the iteration line and a reset of the test's own.
TEST(NetNetworkTest, ThreeSearchesWithoutAResponder) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    NetHookResetAndStop(a);
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;
    EXPECT_EQ(TevoTestNetwork(a, nullptr, &stop), kNetResponderNotFound);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(NetCount(lines, "10 attempts to find responder"), 3u);
    EXPECT_EQ(NetCount(lines, kNetTransferLine), 0u);
    std::vector<std::string> afterSearch; // what follows each failed search's stop of the adapter
    for (std::size_t i = 0; i + 2 < lines.size(); i++) {
        if (lines[i] == "10 attempts to find responder") {
            afterSearch.push_back(lines[i + 1] + " | " + lines[i + 2] + " | " + lines[i + 3]);
        }
    }
    EXPECT_EQ(afterSearch, (std::vector<std::string>{"<stop> | Iteration 0 result = 486b7001 | <reset>",
                                                     "<stop> | Iteration 1 result = 486b7001 | <reset>",
                                                     "<stop> | Iteration 2 result = 486b7001 | <reset>"}));
}

// Lost echoes with retries: six transfers, the adapter restarted after each of the first five, and a
// 3000 ms pause after the fifth restart. The partner drops every other frame: the search finds it, every
// transfer misses an echo within two frames.
TEST(NetNetworkTest, LostEchoesMakeSixTransfersWithAPauseBeforeTheLast) {
    DiagNodes nodes = DiagNodes::WithPeer("partner_echo = true\npartner_drop_k = 1\npartner_drop_n = 2\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    NetHookResetAndStop(a);
    ASSERT_EQ(TevoRegisterCallback(a, NetCallback, 1, nullptr), 0u);
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;
    EXPECT_EQ(TevoTestNetworkWithResponder(a, nullptr, 0, TRUE, &stop), kNetExpectedPacketNotReceived);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(NetCount(lines, kNetTransferLine), 6u);
    EXPECT_FALSE(NetContains(lines, "Responder not found first try, resetting and trying again"));
    // The first start and five restarts. The engines run the node's periodic callback from their loops,
    // the restarts and the pause do not: the first run after a restart is the transfer beginning.
    ASSERT_EQ(g_netHooks.resetsMs.size(), 6u);
    const auto transferBegins = [](std::size_t restart) {
        const std::size_t next = g_netHooks.callbacksBeforeReset[restart];
        return next < g_netHooks.callbacksMs.size() ? g_netHooks.callbacksMs[next] - g_netHooks.resetsMs[restart]
                                                    : ~u64{0};
    };
    const u64 fourth = transferBegins(4);
    const u64 fifth = transferBegins(5);
    EXPECT_LT(fourth, 3000u);
    EXPECT_NEAR(static_cast<double>(fifth), static_cast<double>(fourth + 3000u), 2.0)
        << "3000 ms pause after the fifth restart";
    EXPECT_LT(g_netHooks.resetsMs[5] - g_netHooks.resetsMs[4], 3000u);

    // Without retries the first lost echo ends the test.
    (void)capture.Lines();
    EXPECT_EQ(TevoTestNetworkWithResponder(a, nullptr, 0, FALSE, &stop), kNetExpectedPacketNotReceived);
    EXPECT_EQ(NetCount(capture.Lines(), kNetTransferLine), 1u);
}

TEST(NetNetworkTest, MissingNodeOrStopFlag) {
    s32 stop = 0;
    EXPECT_EQ(TevoTestNetworkWithResponder(nullptr, nullptr, 1, TRUE, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoTestNetwork(nullptr, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoTestMultiSpeedNetwork(nullptr, 1, TRUE, &stop), HWA_PARAMETER_INVALID);
    DiagNodes nodes = DiagNodes::WithPeer("partner_echo = true\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    EXPECT_EQ(TevoTestNetworkWithResponder(nodes.Node(0), nullptr, 1, TRUE, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoTestNetwork(nodes.Node(0), nullptr, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoTestMultiSpeedNetwork(nodes.Node(0), 1, TRUE, nullptr), HWA_PARAMETER_INVALID);
}

// ---- the multi-speed network test --------------------------------------------------------------------------------

// The port's node with the capability query replaced, its defaults without loopback, and the link
// settings the test must restore made recognisable (10 and 100 Mb/s full duplex advertised). The link
// state is the family's own: the port negotiates each speed the walk advertises with the partner (which
// has every speed up to 1000 Mb/s) and reports what it negotiated.
struct NetMultiSpeed {
    DiagNodes nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
    HWA_LINK_SETTINGS before{};

    NetMultiSpeed(u32 capabilities, const std::string& partnerKeys) : nodes(DiagNodes::WithPeer(partnerKeys)) {
        if (!nodes.ok()) {
            return;
        }
        node = nodes.Node(0);
        node->DefaultLoopbackMode = HWA_LOOPBACK_NONE;
        NetHookResetAndStop(node);
        g_netHooks.capabilities = capabilities;
        HWA_ADAPTER_FUNCTIONS& f = _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
        f.GetLinkCapabilities = NetCapabilitiesHook;
        HWA_LINK_SETTINGS mine{};
        mine.Size = HWA_LINK_SETTINGS_SIZE;
        mine.AutoNegEnabled = TRUE;
        mine.AutoNegAdvertisedSpeedDuplex = HWA_LINK_10_FULL | HWA_LINK_100_FULL;
        (void)HwaResetLink(node->AdapterHandle, &mine, nullptr);
        before.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(node->AdapterHandle, &before);
    }

    HWA_LINK_SETTINGS Now() const {
        HWA_LINK_SETTINGS now{};
        now.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(node->AdapterHandle, &now);
        return now;
    }
};

TEST(NetMultiSpeedNetwork, WalksTheCommonSpeedsSlowestFirst) {
    NetMultiSpeed m(0x2F, "partner_echo = true\n");
    ASSERT_NE(m.node, nullptr) << m.nodes.error();
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;
    EXPECT_EQ(TevoTestMultiSpeedNetwork(m.node, 0, TRUE, &stop), 0u);
    std::vector<std::string> steps;
    for (const std::string& line : capture.Lines()) {
        if (line.rfind("Network test linking at ", 0) == 0) {
            steps.push_back(line);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"Network test linking at 10 mbit half sending 2000 packets",
                                               "Network test linking at 10 mbit full sending 2000 packets",
                                               "Network test linking at 100 mbit half sending 5000 packets",
                                               "Network test linking at 100 mbit full sending 5000 packets",
                                               "Network test linking at 1gb full sending 15000 packets"}));
    EXPECT_EQ(m.node->TestStatistics.PacketsSent, 15000u) << "the last step's count went to the traffic";
    EXPECT_EQ(m.Now().AutoNegAdvertisedSpeedDuplex, m.before.AutoNegAdvertisedSpeedDuplex)
        << "the link settings of the start are applied again";
}

// 0xFFFF counts as no capability: no step, the default-settings query's status, the settings restored.
TEST(NetMultiSpeedNetwork, UnknownCapabilitiesRunNoStep) {
    NetMultiSpeed m(0xFFFF, "partner_echo = true\n");
    ASSERT_NE(m.node, nullptr) << m.nodes.error();
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;
    EXPECT_EQ(TevoTestMultiSpeedNetwork(m.node, 0, TRUE, &stop), 0u);
    for (const std::string& line : capture.Lines()) {
        EXPECT_EQ(line.find("Network test"), std::string::npos) << line;
    }
    EXPECT_EQ(m.Now().AutoNegAdvertisedSpeedDuplex, m.before.AutoNegAdvertisedSpeedDuplex);

    // Without the family's default settings: their status, still no step.
    m.node->FunctionTable.GetDefaultLinkSettings = nullptr;
    EXPECT_EQ(TevoTestMultiSpeedNetwork(m.node, 0, TRUE, &stop), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(NetContains(capture.Lines(), "Multispeed Test failed 0xc86a0003 (Not Implemented)"));
}

// A link reported at 100 Mb/s when 10 Mb/s was asked for ends the walk with "Link test failed", although
// the traffic passed; the caller's count replaces the table's. The port's MAC misreports its link (the
// model's `status` fault: link up, 100 Mb/s full duplex, whatever the PHY negotiated).
TEST(NetMultiSpeedNetwork, AnotherSpeedThanAskedEndsTheWalk) {
    NetMultiSpeed m(HWA_LINK_10_FULL | HWA_LINK_100_FULL, "partner_echo = true\nstatus = 0x43\n");
    ASSERT_NE(m.node, nullptr) << m.nodes.error();
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    s32 stop = 0;
    EXPECT_EQ(TevoTestMultiSpeedNetwork(m.node, 40, FALSE, &stop), kNetLinkTestFailed);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(NetContains(lines, "Network test linking at 10 mbit full sending 40 packets"));
    EXPECT_TRUE(NetContains(lines, "Network test result 0x0 (Success), checking link speed"));
    EXPECT_TRUE(NetContains(lines, "Adapter linked at 0x8 but expected 0x2"));
    EXPECT_FALSE(NetContains(lines, "Network test linking at 100 mbit full sending 40 packets"));
    EXPECT_TRUE(NetContains(lines, "Multispeed Test failed 0xc86b8007 (Link test failed)"));
    EXPECT_EQ(m.Now().AutoNegAdvertisedSpeedDuplex, m.before.AutoNegAdvertisedSpeedDuplex);
}

// ---- forwarders -----------------------------------------------------------------------------------------------

TEST(NetSendResponderCommand, ForwardsToTheEngine) {
    DiagNodes nodes = DiagNodes::WithPeer("");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    const u8 destination[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};
    const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DiagNodes::Wire().clearCaptured(nodes.Port(0));
    ASSERT_EQ(TevoSendResponderCommand(a, destination, TEVO_RESPONDER_COMMAND_PACKET_COUNT, data, 8), 0u);
    const auto& sent = DiagNodes::Wire().captured(nodes.Port(0));
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<u8>& f = sent.front().bytes;
    ASSERT_EQ(f.size(), 104u) << "100 bytes and the check sequence";
    EXPECT_EQ(std::memcmp(f.data(), destination, 6), 0);
    EXPECT_EQ(std::string(f.begin() + 14, f.begin() + 26), "TEVO COMMAND");
    EXPECT_EQ(f[26], TEVO_RESPONDER_COMMAND_PACKET_COUNT);
    EXPECT_EQ(std::memcmp(f.data() + 30, data, 8), 0);
    EXPECT_EQ(TevoSendResponderCommand(nullptr, destination, 1, nullptr, 0), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoSendResponderCommand(a, nullptr, 1, nullptr, 0), HWA_PARAMETER_INVALID);
}

// ---- the throughput test --------------------------------------------------------------------------------------

// The link settings the adapter holds now.
HWA_LINK_SETTINGS NetLinkSettings(TEVO_ADAPTER_NODE* node) {
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(node->AdapterHandle, &settings);
    return settings;
}

// The shortest gap between two frames the port sent one after the other, in microseconds (the stop
// command at the end left out).
u64 NetShortestGapUs(const DiagNodes& nodes, std::size_t port) {
    const auto& sent = DiagNodes::Wire().captured(nodes.Port(port));
    u64 shortest = ~u64{0};
    for (std::size_t i = 1; i + 1 < sent.size(); i++) {
        const u64 gap = (sent[i].atNs - sent[i - 1].atNs) / 1000u;
        shortest = gap < shortest ? gap : shortest;
    }
    return shortest;
}

// The sender on A (its own thread, listening before the receiver asks), the receiver on B.
struct NetThroughputRun {
    HWA_STATUS sender = 1;
    HWA_STATUS receiver = 1;
    TEVO_IEEE_STATISTICS statistics{};
};

NetThroughputRun NetRunThroughput(DiagNodes& nodes, s32 senderSpeed, s32 receiverSpeed, u64 count) {
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    NetThroughputRun run;
    s32 senderFlag = 0;
    std::atomic<bool> done{false};
    HostThread sender([&] {
        run.sender = TevoTestThroughputSender(a, senderSpeed, &senderFlag);
        done = true;
    });
    (void)HostThread::WaitFor(
        [&] { return std::atomic_ref<s32>(senderFlag).load() == TEVO_THROUGHPUT_RUNNING || done; }, 30'000);
    if (done) {
        ADD_FAILURE() << "the sender ended before it listened: 0x" << std::hex << run.sender;
        return run;
    }
    s32 receiverFlag = 0;
    run.receiver = TevoTestThroughputReceiver(b, receiverSpeed, count, &receiverFlag, &run.statistics);
    if (!HostThread::WaitFor([&] { return done.load(); }, 60'000)) {
        std::atomic_ref<s32>(senderFlag).store(1);
    }
    sender.Join();
    return run;
}

// Asked for 100 Mb/s half duplex, the sender offers 100 Mb/s full duplex and leaves 300 us between
// frames; the receiver offers the speed it is given and reports the count it asked for.
TEST(NetThroughput, SenderAtOneHundredMegabitsPacesItsFrames) {
    u64 paced = 0;
    {
        DiagNodes nodes = DiagNodes::Cabled();
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        DiagNodes::Wire().clearCaptured(nodes.Port(0));
        const NetThroughputRun run = NetRunThroughput(nodes, HWA_LINK_100_HALF, HWA_LINK_100_FULL, 20);
        EXPECT_EQ(run.sender, 0u);
        EXPECT_EQ(run.receiver, 0u);
        EXPECT_EQ(run.statistics.ExpectedPackets, 20u);
        EXPECT_EQ(nodes.Node(1)->TestStatistics.PacketsReceived, 20u) << "19 frames and the stop command";
        EXPECT_EQ(nodes.Node(0)->TestState, 0);
        for (std::size_t port = 0; port < 2; port++) {
            const HWA_LINK_SETTINGS settings = NetLinkSettings(nodes.Node(port));
            EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, HWA_LINK_100_FULL) << port;
            EXPECT_EQ(settings.AutoNegEnabled, 1u) << port;
            EXPECT_EQ(settings.LoopbackMode, HWA_LOOPBACK_NONE) << port;
        }
        paced = NetShortestGapUs(nodes, 0);
        EXPECT_GE(paced, 300u);
        EXPECT_LT(paced, 400u);
    }
    // At 1 Gb/s the pause between frames is 2 us: far shorter.
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    DiagNodes::Wire().clearCaptured(nodes.Port(0));
    const NetThroughputRun fast = NetRunThroughput(nodes, HWA_LINK_1000_FULL, HWA_LINK_1000_FULL, 20);
    EXPECT_EQ(fast.sender, 0u);
    EXPECT_EQ(fast.receiver, 0u);
    EXPECT_EQ(NetLinkSettings(nodes.Node(0)).AutoNegAdvertisedSpeedDuplex, HWA_LINK_1000_FULL);
    EXPECT_LT(NetShortestGapUs(nodes, 0), paced - 250u);
}

TEST(NetThroughput, MissingNodeOrStatistics) {
    s32 flag = 0;
    TEVO_IEEE_STATISTICS statistics{};
    EXPECT_EQ(TevoTestThroughputSender(nullptr, HWA_LINK_1000_FULL, &flag), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoTestThroughputReceiver(nullptr, HWA_LINK_1000_FULL, 1, &flag, &statistics), HWA_PARAMETER_INVALID);
    DiagNodes nodes = DiagNodes::WithPeer("");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    EXPECT_EQ(TevoTestThroughputReceiver(nodes.Node(0), HWA_LINK_1000_FULL, 1, &flag, nullptr),
              HWA_PARAMETER_INVALID);
}

// ---- the two-adapter and peer tests ---------------------------------------------------------------------------

TEST(NetDualAdapter, ForwardsToTheEngine) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_TXRX_PARAMETERS params{};
    params.PacketFormat = TEVO_SENDER_PACKET_FORMAT;
    params.PacketSize = 200;
    params.PacketsToSend = 25;
    params.PacketsToReceive = 25;
    params.VerifyReceiveData = TRUE;
    params.PacketVerifyPercentage = 100;
    s32 stop = 0;
    EXPECT_EQ(TevoTestDualAdapterSenderResponder(a, nodes.Node(1), &params, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_EQ(a->TestStatistics.PacketsSent, 25u);
    EXPECT_EQ(a->TestStatistics.PacketsReceived, 25u);
    EXPECT_EQ(TevoTestDualAdapterSenderResponder(a, nullptr, &params, nullptr, 0, nullptr, &stop),
              HWA_PARAMETER_INVALID);
}

u32 NetOpenAdapters() {
    u32 open = 0;
    for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
        open += _HwaGetAdapterHandleTableEntry(i) != nullptr ? 1 : 0;
    }
    return open;
}

// Two cabled ports; only A's node is open: the peer test opens B itself.
DiagNodes NetPeerPorts() {
    DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", "wire = \"04:00.0\"\nautoneg_ms = 10\n"},
                     {"0000:04:00.0", "00:AA:00:D1:B0:00", "g126", "autoneg_ms = 10\n"}});
    if (nodes.ok() && nodes.Open(0) != nullptr) {
        (void)DiagNodes::Start(nodes.Node(0));
    }
    return nodes;
}

// A sends, the adapter at B's location echoes, at the one speed both offer (A says it can do 10 Mb/s
// full duplex only); B is given back afterwards.
TEST(NetPeer, OpensThePeerRunsEverySpeedAndReleasesIt) {
    DiagNodes nodes = NetPeerPorts();
    ASSERT_EQ(nodes.NodeCount(), 1u) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    g_netHooks = NetHooks{};
    g_netHooks.capabilities = HWA_LINK_10_FULL;
    _HwaHandleToAdapterStructure(a->AdapterHandle)->Functions.GetLinkCapabilities = NetCapabilitiesHook;
    const u32 open = NetOpenAdapters();
    HWA_DEVICE_LOCATION peer = nodes.Location(1);
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY);
    s32 stop = 0;
    EXPECT_EQ(TevoTestPeerSenderResponder(a, &peer, &stop), 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(NetContains(lines, "Entering TevoTestPeerSenderResponder"));
    EXPECT_TRUE(NetContains(lines, "Test peer sender responder"));
    EXPECT_TRUE(NetContains(lines, "Link 10mbit entered for testing"));
    EXPECT_TRUE(NetContains(lines, "Pass 0 of TevoTestDualAdapterSenderResponder returned code 0x00000000 Success"));
    EXPECT_EQ(a->TestStatistics.PacketsSent, TEVO_PEER_PACKETS_LOW_SPEED);
    EXPECT_EQ(a->TestStatistics.CompareErrors, 0u);
    EXPECT_EQ(NetOpenAdapters(), open) << "the peer's adapter is released";
    EXPECT_NE(nodes.Open(1), nullptr) << "and can be opened again";
}

// A peer whose family refuses the flags is open when its opening fails.
HWA_STATUS NetConfigureRefuses(TEVO_ADAPTER_NODE*, u32) {
    return 0xC86B600Cu;
}
HWA_STATUS NetRefusingFill(TEVO_ADAPTER_NODE* node) {
    const HWA_STATUS status = kestrup_test::DiagNodesFillFunctionTable(node);
    node->FunctionTable.ConfigureForFlags = NetConfigureRefuses;
    return status;
}

// A peer that does not open: its status, and nothing left behind (no adapter open, the node and the
// record freed, which the leak checker of the test build would report).
TEST(NetPeer, APeerThatDoesNotOpenLeavesNothingBehind) {
    DiagNodes nodes = NetPeerPorts();
    ASSERT_EQ(nodes.NodeCount(), 1u) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    const u32 open = NetOpenAdapters();
    s32 stop = 0;
    {
        // Nothing at the location.
        HWA_DEVICE_LOCATION nowhere{};
        nowhere.Location = HWA_MAKE_LOCATION(0, 0x3E, 0, 0);
        DebugCapture capture(HWA_DEBUG_FUNCTION_ENTRY);
        const HWA_STATUS status = TevoTestPeerSenderResponder(a, &nowhere, &stop);
        EXPECT_NE(status, 0u);
        EXPECT_NE(status, HWA_PARAMETER_INVALID);
        EXPECT_TRUE(NetContains(capture.Lines(), "Error: adapter initialization failed"));
        EXPECT_EQ(NetOpenAdapters(), open);
    }
    {
        // The adapter opens, its family's preparation fails: the adapter is given back.
        const TEVO_FAMILY_FILL fill = _TevoFamilyFills[0];
        _TevoFamilyFills[0] = NetRefusingFill;
        HWA_DEVICE_LOCATION peer = nodes.Location(1);
        EXPECT_EQ(TevoTestPeerSenderResponder(a, &peer, &stop), 0xC86B600Cu);
        _TevoFamilyFills[0] = fill;
        EXPECT_EQ(NetOpenAdapters(), open);
        EXPECT_NE(nodes.Open(1), nullptr);
    }
    HWA_DEVICE_LOCATION peer = nodes.Location(1);
    EXPECT_EQ(TevoTestPeerSenderResponder(nullptr, &peer, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoTestPeerSenderResponder(a, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoTestPeerSenderResponder(a, &peer, nullptr), HWA_PARAMETER_INVALID);
}

} // namespace
