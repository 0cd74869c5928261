// The NVGRE and VXLAN filtering and offload tests, run on a 10-gigabit port (the family binds them from the
// t105 on): the frame schedules, the steering to queue 1 and the default-queue probe, the two checksum
// phases, and the failures of the family's filter and tunnel set-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api2.h"
#include "feature_fixture.h"
#include "hwastatus.h"
#include "tevodiag_tunnel.h"

namespace {

constexpr u32 kVxlanPortRegister = 0x507C;

using TunnelTest = HWA_STATUS (*)(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*, TEVO_STOP_FLAG);

TEST(TunnelSchedule, FramesFollowTheirRemainders) {
    const struct {
        u32 i;
        u32 filter;
        u32 offload;
    } cases[] = {
        {0, TEVO_TUNNEL_FRAME_TCP, TEVO_TUNNEL_FRAME_TCP},    {1, TEVO_TUNNEL_FRAME_PLAIN, TEVO_TUNNEL_FRAME_SCTP},
        {3, TEVO_TUNNEL_FRAME_SCTP, TEVO_TUNNEL_FRAME_UDP},   {5, TEVO_TUNNEL_FRAME_UDP, TEVO_TUNNEL_FRAME_TCP},
        {6, TEVO_TUNNEL_FRAME_SCTP, TEVO_TUNNEL_FRAME_UDP},   {15, TEVO_TUNNEL_FRAME_UDP, TEVO_TUNNEL_FRAME_TCP},
        {21, TEVO_TUNNEL_FRAME_TCP, TEVO_TUNNEL_FRAME_UDP},   {35, TEVO_TUNNEL_FRAME_TCP, TEVO_TUNNEL_FRAME_TCP},
        {22, TEVO_TUNNEL_FRAME_PLAIN, TEVO_TUNNEL_FRAME_SCTP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoTunnelFilterFrame(c.i), c.filter) << c.i;
        EXPECT_EQ(_TevoTunnelOffloadFrame(c.i), c.offload) << c.i;
    }
}

// Device operations a test replaces to fail, and the offload switch of the port.
HWA_STATUS FailingAddUdpTunnel(HWA_ADAPTER_HANDLE, u16, u8, u8*) {
    return HWA_INITIALIZATION_FAILED;
}
HWA_STATUS FailingDelUdpTunnel(HWA_ADAPTER_HANDLE, u8) {
    return HWA_INITIALIZATION_FAILED;
}
HWA_STATUS FailingVxlanPort(HWA_ADAPTER_HANDLE, u16) {
    return HWA_INITIALIZATION_FAILED;
}
HWA_STATUS (*portReceive)(HWA_ADAPTER_HANDLE, u32, void*, u32*, void*, u32*) = nullptr;
// An adapter that reports no checksum errors on receive.
HWA_STATUS ReceiveWithoutChecksumErrors(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                        void* descriptor, u32* status) {
    const HWA_STATUS result = portReceive(handle, queue, buffer, length, descriptor, status);
    if (status != nullptr) {
        *status &= ~(HWA_RX_STATUS_L4_CHECKSUM_ERROR | HWA_RX_STATUS_IPV4_CHECKSUM_ERROR);
    }
    return result;
}
// An adapter whose received frames show wrong checksums: the inner ones it left unfilled on transmit.
HWA_STATUS ReceiveWithChecksumErrors(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                     void* descriptor, u32* status) {
    const HWA_STATUS result = portReceive(handle, queue, buffer, length, descriptor, status);
    if (status != nullptr) {
        *status |= HWA_RX_STATUS_L4_CHECKSUM_ERROR | HWA_RX_STATUS_IPV4_CHECKSUM_ERROR;
    }
    return result;
}

class TunnelTestOnPort : public featuretest::FeatureNodeTest {
  protected:
    // A 10-gigabit port of `chip` (further model keys), its node open and in MAC loopback, with a record
    // whose tunnelled frames can be built (802.1Q tags need an id) and whose broadcast frames count.
    void Open(const std::string& chip = "t106_a", const std::string& keys = "") {
        OpenPort({"0000:03:00.0", "", chip, keys, "xgbe"}, true);
        if (HasFatalFailure()) {
            return;
        }
        params->PacketSize = 256;
        params->KeepDefaultProtocolFields = 1;
        params->CustomVlanTag = 5;
        params->AcceptBroadcastPackets = TRUE;
        (void)hwahost::sim::TakeDebugOutput();
    }
    HWA_ADAPTER_FUNCTIONS* Ops() { return &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions; }
    u32 Reg(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(node->AdapterHandle, offset, &value), HWA_SUCCESS);
        return value;
    }
};

// Frame 0 TCP, 3 SCTP, 5 UDP in the tunnel on queue 1, frame 1 plain on queue 0, and so on for 500 frames;
// then the filters come off and the adapter is left stopped with its offloads off. Only the NVGRE test
// says goodbye; the VXLAN test leaves its port at 1023.
TEST_F(TunnelTestOnPort, FilteringSteersTunnelledFramesToQueueOne) {
    const struct {
        TunnelTest test;
        const char* start;
        bool exitLine;
    } cases[] = {
        {_TevoGenericTestNvgreFiltering, "Starting NVGRE filtering test\n", true},
        {_TevoGenericTestVxlanFiltering, "Starting VXLAN filtering test\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Open();
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->FunctionTable.ConfigureFiltersForTunneledPackets, nullptr);
        EXPECT_EQ(c.test(node, params, nullptr, &stop), 0u);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_EQ(Count(out, c.start), 1u);
        const std::vector<u32> queues = ReceivedQueues(out);
        ASSERT_EQ(queues.size(), TEVO_TUNNEL_FILTER_FRAMES) << out.substr(0, 3000);
        const std::vector<u32> first(queues.begin(), queues.begin() + 8);
        EXPECT_EQ(first, (std::vector<u32>{1, 0, 0, 1, 0, 1, 1, 1}));
        EXPECT_EQ(Count(out, "Packet received in queue 1\n"), 271u);
        EXPECT_EQ(Has(out, "Exiting NVGRE filtering test with status 0.\n"), c.exitLine);
        EXPECT_EQ(Count(out, "Setting device filters for cloud traffic\n"), 3u) << "twice set, once removed";
        EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
        EXPECT_EQ(node->TestState, 0u);
        EXPECT_EQ(Reg(kVxlanPortRegister) == TEVO_TUNNEL_VXLAN_PORT, !c.exitLine);
    }
}

// Tables whose initialisation never completes steer nothing: the first tunnelled frame turns up on queue
// 0, and the probe ends the test.
TEST_F(TunnelTestOnPort, FrameOffQueueOneEndsWithTheProbe) {
    Open("t106_a", "stsr_init_stuck = true\n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoGenericTestNvgreFiltering(node, params, nullptr, &stop), 0xC86B7014u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "No packet received in NVGRE filtering test.\n")) << out;
    EXPECT_TRUE(Has(out, "Received in default queue instead.\n")) << out;
    EXPECT_TRUE(Has(out, "Exiting NVGRE filtering test with status -932483052.\n")) << out;
    EXPECT_TRUE(ReceivedQueues(out).empty());
}

// A family without the filter set-up: the slot's "Not Implemented" ends the test before the adapter
// starts.
TEST_F(TunnelTestOnPort, NoFilterSetUpEndsBeforeTheStart) {
    for (TunnelTest test : {_TevoGenericTestNvgreFiltering, _TevoGenericTestVxlanFiltering}) {
        Open();
        ASSERT_NE(node, nullptr);
        node->FunctionTable.ConfigureFiltersForTunneledPackets = nullptr;
        EXPECT_EQ(test(node, params, nullptr, &stop), HWA_NOT_IMPLEMENTED);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "Failed to configure filters.\n")) << out;
        EXPECT_FALSE(Has(out, "filtering test\n")) << out;
    }
}

// The UDP tunnel and the VXLAN port: a failure other than "Not Implemented" is a configuration failure.
// A failed deletion after the frames leaves the offloads and the adapter as the frames left them.
TEST_F(TunnelTestOnPort, VxlanTunnelFailuresAreConfigurationFailures) {
    const struct {
        const char* name;
        void (*fault)(HWA_ADAPTER_FUNCTIONS*);
        const char* text;
        bool framesSent;
    } cases[] = {
        {"add", [](HWA_ADAPTER_FUNCTIONS* ops) { ops->AddUdpTunnel = FailingAddUdpTunnel; },
         " HwaAddUdpTunnel: Failed to configure UDP tunnel", false},
        {"port", [](HWA_ADAPTER_FUNCTIONS* ops) { ops->ConfigureVxlanUdpPortHandle = FailingVxlanPort; },
         " _HwaConfigureVxlanUdpPortHandle: Failed to configure UDP port for VXLAN", false},
        {"delete", [](HWA_ADAPTER_FUNCTIONS* ops) { ops->DelUdpTunnel = FailingDelUdpTunnel; },
         " HwaAddUdpTunnel: Failed to configure UDP tunnel", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        ASSERT_NE(node, nullptr);
        c.fault(Ops());
        EXPECT_EQ(_TevoGenericTestVxlanFiltering(node, params, nullptr, &stop), 0xC86B7024u);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, c.text)) << out;
        EXPECT_EQ(ReceivedQueues(out).size(), c.framesSent ? TEVO_TUNNEL_FILTER_FRAMES : 0u);
        EXPECT_NE(HwaGetOffloadMode(node->AdapterHandle), 0u) << "left as it was";
    }
    Open();
    ASSERT_NE(node, nullptr);
    Ops()->DelUdpTunnel = FailingDelUdpTunnel;
    EXPECT_EQ(_TevoGenericTestVxlanOffload(node, params, nullptr, &stop), 0xC86B7024u);
    EXPECT_FALSE(Has(hwahost::sim::TakeDebugOutput(), "offload failed"));
}

// Phase 0 sends the tunnelled frames with their checksums unfilled, phase 1 has the t106_a fill the inner
// ones; both pass.
TEST_F(TunnelTestOnPort, OffloadPassesBothPhases) {
    for (TunnelTest test : {_TevoGenericTestNvgreOffload, _TevoGenericTestVxlanOffload}) {
        Open();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(test(node, params, nullptr, &stop), 0u);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_FALSE(Has(out, "offload failed")) << out;
        EXPECT_EQ(Has(out, "Exiting NVGRE offload test with status 0.\n"), test == _TevoGenericTestNvgreOffload);
        EXPECT_EQ(node->TestState, 0u);
    }
}

// Frames the port loses (each leaves with a bad check sequence and the loop drops it): every test ends with
// "Expected packet was not received" and its own line, the filtering tests through the default-queue probe.
TEST_F(TunnelTestOnPort, LostFramesEndEveryTestWithTheMissingPacket) {
    const struct {
        TunnelTest test;
        const char* text;
    } cases[] = {
        {_TevoGenericTestNvgreFiltering, "No packet received in NVGRE filtering test.\n"},
        {_TevoGenericTestVxlanFiltering, "No packet received in VXLAN filtering test.\n"},
        {_TevoGenericTestNvgreOffload, "No packet received in NVGRE offload test.\n"},
        {_TevoGenericTestVxlanOffload, "No packet received in VXLAN offload test.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Open("t106_a", "tx_bad_fcs_every = 1\n");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(c.test(node, params, nullptr, &stop), 0xC86B7014u);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, c.text)) << out;
        EXPECT_EQ(node->TestState, 0u);
    }
}

// Each phase catches its fault: an adapter that reports no checksum errors (phase 0), inner checksums the
// adapter leaves unfilled (phase 1).
TEST_F(TunnelTestOnPort, OffloadPhasesCatchTheirFaults) {
    Open();
    ASSERT_NE(node, nullptr);
    portReceive = Ops()->ReceiveDataAndDescriptorOnQueue;
    Ops()->ReceiveDataAndDescriptorOnQueue = ReceiveWithoutChecksumErrors;
    EXPECT_EQ(_TevoGenericTestNvgreOffload(node, params, nullptr, &stop), 0x486B701Au);
    std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Rx offload failed - no checksum corruption detected.\n")) << out;

    Open("t105");
    ASSERT_NE(node, nullptr);
    portReceive = Ops()->ReceiveDataAndDescriptorOnQueue;
    Ops()->ReceiveDataAndDescriptorOnQueue = ReceiveWithChecksumErrors;
    EXPECT_EQ(_TevoGenericTestVxlanOffload(node, params, nullptr, &stop), 0x486B701Au);
    out = hwahost::sim::TakeDebugOutput();
    EXPECT_FALSE(Has(out, "Rx offload failed")) << out;
    EXPECT_TRUE(Has(out, "Tx offload failed - checksum corruption detected.\n")) << out;
}

} // namespace
