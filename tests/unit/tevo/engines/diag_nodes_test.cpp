// The shared diagnostics-node set-up: a looped node gets its own frames back, two cabled nodes reach
// each other, VF nodes open on a PF with SR-IOV, and the callbacks the set-up fills answer from the
// gigabit controller.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "diag_nodes.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "tevoapi.h"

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

// The loopback callbacks take the link out of loopback and back through the adapter's own link reset;
// without an engine in the lock-step slot the loopback test itself is not there.
TEST(DiagNodesLooped, LoopbackCallbacksResetTheLink) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_EQ(node->FunctionTable.SetupExternalLoopback(node, HWA_LOOPBACK_NONE, nullptr), 0u);
    const std::vector<u8> frame = DiagNodes::Frame(node, node->MacAddress, 128, 1);
    (void)DiagNodes::Send(node, frame);
    EXPECT_FALSE(DiagNodes::Receive(node).has_value()) << "out of loopback, the frame goes to the wire";

    s32 stop = 0;
    EXPECT_EQ(node->FunctionTable.Loopback(node, nullptr, nullptr, 0, nullptr, &stop), HWA_NOT_IMPLEMENTED);
    ASSERT_EQ(DiagNodes::Send(node, frame), 0u);
    EXPECT_TRUE(DiagNodes::Receive(node).has_value()) << "the loopback callback looped the MAC again";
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
}

} // namespace
