// The shared diagnostics-node set-up: a looped node gets its own frames back, two cabled nodes reach
// each other, VF nodes open on a PF with SR-IOV, and the callbacks the set-up fills answer from the
// gigabit controller.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "diag_nodes.h"
#include "hwahost/host.h"
#include "hwaprim.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevoengine.h"

namespace {

using kestrup_test::DiagNodes;

const u8 kDiagNodesBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(DiagNodesLooped, AFrameSentComesBackAndTheCallbacksCountIt) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node->AdapterHandle, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_MAC) << "set when the node opened";
    const u8 expectedMac[6] = {0x00, 0xAA, 0x00, 0xD1, 0xA0, 0x00};
    EXPECT_EQ(std::memcmp(node->MacAddress, expectedMac, 6), 0);

    HWA_LINK_STATE state{};
    state.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkState(node->AdapterHandle, &state), 0u);
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_MAC);

    const std::vector<u8> frame = DiagNodes::Frame(node, node->MacAddress, 300, 7);
    ASSERT_EQ(DiagNodes::Send(node, frame), 0u);
    const std::optional<std::vector<u8>> back = DiagNodes::Receive(node);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, frame);
    EXPECT_FALSE(DiagNodes::Receive(node).has_value()) << "one frame, once";

    // The counters behind the callbacks saw it.
    ASSERT_NE(node->FunctionTable.CountTransmittedPacket, nullptr);
    EXPECT_EQ(node->FunctionTable.CountTransmittedPacket(node, nullptr), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 1u);
    u64 sent = 0, received = 0;
    EXPECT_EQ(node->FunctionTable.GetTransmittedByteCount(node, &sent), 0u);
    EXPECT_EQ(node->FunctionTable.GetReceivedByteCount(node, &received), 0u);
    EXPECT_GE(sent, 300u);
    EXPECT_GE(received, 300u);
    TEVO_IEEE_STATISTICS ieee{};
    EXPECT_EQ(node->FunctionTable.GetIeeeStatistics(node, &ieee), 0u);
    EXPECT_EQ(ieee.GoodPacketsReceived, 1u);
    EXPECT_EQ(ieee.CrcErrors, 0u);

    HWA_LINK_SETTINGS defaults{};
    ASSERT_EQ(node->FunctionTable.GetDefaultLinkSettings(node, &defaults), 0u);
    EXPECT_EQ(defaults.Size, HWA_LINK_SETTINGS_SIZE);
    EXPECT_EQ(defaults.LoopbackMode, HWA_LOOPBACK_MAC);
}

// The calendar a test sets fixes the node's random table, whichever test seeded first in the process.
TEST(DiagNodesLooped, TheRandomTableFollowsTheCalendarTheTestSets) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    auto table = [node](u64 seconds) {
        kestrup_test::DiagNodesSeedRandom(seconds);
        EXPECT_EQ(_TevoGetTime(nullptr), seconds);
        _TevoShuffleRandomTable(node, TRUE);
        return std::vector<u8>(node->RandomTable, node->RandomTable + sizeof(node->RandomTable));
    };
    const std::vector<u8> first = table(1600000000);
    EXPECT_EQ(table(1600000000), first);
    EXPECT_NE(table(1600000001), first);
}

// The loopback slots keep the gigabit family's handlers: its loopback runs the node's default kind
// (MAC, as DiagNodes sets it) and its external-loopback set-up takes a speed, not a loopback mode.
TEST(DiagNodesLooped, LoopbackSlotsAreTheFamilys) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    EXPECT_EQ(node->FunctionTable.SetupExternalLoopback(node, HWA_LOOPBACK_NONE, nullptr),
              HWA_NOT_IMPLEMENTED);

    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    params->PacketsToSend = 5;
    params->PacketSize = 128;
    params->VerifyReceiveData = TRUE;
    params->PacketVerifyPercentage = 100;
    s32 stop = 0;
    EXPECT_EQ(node->FunctionTable.Loopback(node, params, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 5u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 5u);
    HwaFreeMemory(params, __FILE__, __LINE__);
}

TEST(DiagNodesCabled, TwoNodesExchangeAFrame) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    EXPECT_EQ(DiagNodes::Wire().mode(nodes.Port(0)), hwasim::WireMode::Cable);

    const std::vector<u8> there = DiagNodes::Frame(a, b->MacAddress, 200, 3);
    ASSERT_EQ(DiagNodes::Send(a, there), 0u);
    DiagNodes::AdvanceMs(1);
    const std::optional<std::vector<u8>> atB = DiagNodes::Receive(b);
    ASSERT_TRUE(atB.has_value());
    EXPECT_EQ(*atB, there);
    EXPECT_FALSE(DiagNodes::Receive(a).has_value()) << "a cable is no loopback";

    const std::vector<u8> back = DiagNodes::Frame(b, kDiagNodesBroadcast, 90, 9);
    ASSERT_EQ(DiagNodes::Send(b, back), 0u);
    DiagNodes::AdvanceMs(1);
    const std::optional<std::vector<u8>> atA = DiagNodes::Receive(a);
    ASSERT_TRUE(atA.has_value());
    EXPECT_EQ(*atA, back);
}

// The port's profile: a VLAN tag inserted on transmit comes back stripped and reported, and TCP
// segmentation is offered.
TEST(DiagNodesLooped, VlanInsertAndStripAndSegmentationAreThere) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_EQ(HwaEnableVlanFiltering(node->AdapterHandle, TRUE), 0u);
    const std::vector<u8> frame = DiagNodes::Frame(node, node->MacAddress, 200, 5);
    ASSERT_EQ(DiagNodes::Send(node, frame, 0, 0x0123u << 16 | 0x4u | 0x1u), 0u);
    u32 status = 0;
    const std::optional<std::vector<u8>> back = DiagNodes::Receive(node, 0, &status);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, frame) << "the tag went out and was taken off again";
    EXPECT_EQ(status >> 16, 0x0123u);

    EXPECT_TRUE(HwaIsOffloadSupported(node->AdapterHandle, HWA_OFFLOAD_TSO));
    EXPECT_EQ(HwaSetOffloadMode(node->AdapterHandle, HWA_OFFLOAD_TSO), 0u);
    EXPECT_TRUE(HwaIsOffloadEnabled(node->AdapterHandle, HWA_OFFLOAD_TSO));
}

// A node whose socket holds the scripted partner: it answers with the addresses swapped, leaves one of
// every two frames unanswered, and puts a frame for somebody else ahead of an answer.
TEST(DiagNodesPeer, ThePartnerAnswersAsScripted) {
    // The partner is the far station the frames go to.
    DiagNodes nodes =
        DiagNodes::WithPeer("partner_echo = true\npartner_drop_k = 1\npartner_drop_n = 2\n"
                            "partner_foreign_every = 4\npartner_address = \"00:AA:00:00:0F:AA\"\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_EQ(HwaSetPromiscuousMode(node->AdapterHandle, 0x5u), 0u); // unicast promiscuous, broadcast
    const u8 far[6] = {0x00, 0xAA, 0x00, 0x00, 0x0F, 0xAA};
    std::vector<std::vector<u8>> arrived;
    for (u8 n = 1; n <= 4; n++) {
        ASSERT_EQ(DiagNodes::Send(node, DiagNodes::Frame(node, far, 100, n)), 0u);
        DiagNodes::AdvanceMs(1);
        while (std::optional<std::vector<u8>> f = DiagNodes::Receive(node)) {
            arrived.push_back(*f);
        }
    }
    ASSERT_EQ(arrived.size(), 3u) << "frames 2 and 4 answered, a foreign frame before the answer to 4";
    for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        EXPECT_EQ(std::memcmp(arrived[i].data(), node->MacAddress, 6), 0) << i;
        EXPECT_EQ(std::memcmp(arrived[i].data() + 6, far, 6), 0) << i;
    }
    EXPECT_EQ(arrived[0][14], DiagNodes::Frame(node, far, 100, 2)[14]);
    EXPECT_EQ(arrived[2][14], DiagNodes::Frame(node, far, 100, 4)[14]);
    const u8 foreign[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(arrived[1].data(), foreign, 6), 0);
    EXPECT_EQ(DiagNodes::Wire().counts().foreign, 1u);
}

TEST(DiagNodesVf, VfNodesOpenOnTheirPf) {
    DiagNodes nodes = DiagNodes::WithVfs(2);
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_EQ(nodes.NodeCount(), 3u);
    const TEVO_ADAPTER_NODE* pf = nodes.Node(0);
    for (std::size_t v = 1; v <= 2; v++) {
        TEVO_ADAPTER_NODE* vf = nodes.Node(v);
        ASSERT_NE(vf->AdapterHandle, nullptr) << v;
        EXPECT_NE(vf->DeviceLocation.Location, pf->DeviceLocation.Location) << v;
        const HWA_ADAPTER_HANDLE parent = _HwaHandleToAdapterStructure(vf->AdapterHandle)->ParentAdapter;
        ASSERT_NE(parent, nullptr) << v;
        EXPECT_EQ(_HwaHandleToAdapterStructure(parent)->Location.Location, pf->DeviceLocation.Location) << v;
        EXPECT_NE(vf->FunctionTable.GetDefaultLinkSettings, nullptr) << "the gigabit fill bound " << v;
    }
    // With the PF in MAC loopback (its node not started: a PF's start resets the device under its VFs)
    // a VF gets its own frame back through the PF's queue bank.
    TEVO_ADAPTER_NODE* pfNode = nodes.Node(0);
    ASSERT_EQ(DiagNodes::SetLoopback(pfNode, HWA_LOOPBACK_MAC), 0u);
    TEVO_ADAPTER_NODE* vf = nodes.Node(2);
    ASSERT_EQ(DiagNodes::Start(vf), 0u);
    const std::vector<u8> frame = DiagNodes::Frame(vf, vf->MacAddress, 128, 4);
    ASSERT_EQ(DiagNodes::Send(vf, frame), 0u);
    const std::optional<std::vector<u8>> back = DiagNodes::Receive(vf);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), frame.size() + 4) << "a VF's queue keeps the check sequence";
    EXPECT_EQ(std::vector<u8>(back->begin(), back->begin() + static_cast<std::ptrdiff_t>(frame.size())),
              frame);
    EXPECT_FALSE(DiagNodes::Receive(nodes.Node(1)).has_value()) << "not the other VF's";
}

// A host thread naps on the virtual clock while this thread sends frames through the looped node and
// takes them back; the worker-thread engines rely on the two sharing the clock.
struct DiagNodesSleeper {
    int naps = 0;
    std::vector<std::int64_t> slept; // counter ticks each nap took
};

std::uint32_t DiagNodesNap(void* context) {
    auto* sleeper = static_cast<DiagNodesSleeper*>(context);
    for (int i = 0; i < sleeper->naps; i++) {
        std::int64_t before = 0, after = 0;
        hwahost::clock::QueryPerformanceCounter(&before);
        hwahost::thread::Sleep(1);
        hwahost::clock::QueryPerformanceCounter(&after);
        sleeper->slept.push_back(after - before);
    }
    return 7;
}

TEST(DiagNodesThreads, ASleeperAndASenderShareTheClock) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    DiagNodesSleeper sleeper;
    sleeper.naps = 20;
    const hwahost::Handle thread = hwahost::thread::Create(DiagNodesNap, &sleeper, nullptr);
    ASSERT_NE(thread, hwahost::kNull);

    for (u32 i = 0; i < 150; i++) {
        const std::vector<u8> frame = DiagNodes::Frame(node, node->MacAddress, 64 + i, static_cast<u8>(i));
        ASSERT_EQ(DiagNodes::Send(node, frame), 0u) << i;
        const std::optional<std::vector<u8>> back = DiagNodes::Receive(node);
        ASSERT_TRUE(back.has_value()) << i;
        EXPECT_EQ(*back, frame) << i;
    }
    EXPECT_EQ(hwahost::thread::WaitForThread(thread, 0xFFFFFFFFu), 0u);
    std::uint32_t code = 0;
    EXPECT_TRUE(hwahost::thread::GetExitCode(thread, &code));
    EXPECT_EQ(code, 7u);
    hwahost::CloseHandle(thread);
    std::int64_t hz = 0;
    ASSERT_TRUE(hwahost::clock::QueryPerformanceFrequency(&hz));
    ASSERT_EQ(sleeper.slept.size(), 20u);
    for (const std::int64_t ticks : sleeper.slept) {
        EXPECT_GE(ticks, hz / 1000) << "a nap of 1 ms in virtual time";
    }
}

} // namespace
