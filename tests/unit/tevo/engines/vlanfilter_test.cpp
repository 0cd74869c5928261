// The VLAN tests and the receive-filter test on a gigabit node in MAC loopback: the enabled-id loopback
// and the disabled-id phase, the VLAN loopback test, and both receive-filter phases with the exact
// address filters and promiscuous mode of the model.
//
// Faults come from the model's receive-filter knobs (a VLAN table that passes every id, dead address
// entries, an address filter that passes everything) or, where the library's own answer must differ
// from the hardware, from a spy in one adapter operation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_vlanfilter.h"

namespace {

using kestrup_test::DiagNodes;

// Ids the gigabit family's VLAN filter refuses: 32-63 and the even ids of 4064-4095.
constexpr u64 kVlanFltRefusedIds = 32 + 16;

// The spies: one adapter operation answers otherwise than the hardware would.
struct VlanFltSpy {
    HWA_ADAPTER_FUNCTIONS* ops = nullptr;
    BOOLEAN (*realIsVlanFilterEnabled)(HWA_ADAPTER_HANDLE, u32) = nullptr;
    HWA_STATUS (*realTxConfirm)(HWA_ADAPTER_HANDLE, u32, void*, u32, u32, void*) = nullptr;
    u32 claimedRefused = 0xFFFFFFFFu;  // this id reads refused although the table passes it
    bool passAllAfterLoopback = false; // once the enabled-id loopback has run, every id reads passed
    bool loopbackRan = false;
    u32 confirms = 0;
    u32 failConfirm = 0xFFFFFFFFu; // this confirmed transmit (from 0) fails
};
VlanFltSpy g_VlanFltSpy;

BOOLEAN VlanFltSpyIsEnabled(HWA_ADAPTER_HANDLE handle, u32 id) {
    if (id == g_VlanFltSpy.claimedRefused) {
        return FALSE;
    }
    if (g_VlanFltSpy.passAllAfterLoopback && g_VlanFltSpy.loopbackRan) {
        return TRUE;
    }
    return g_VlanFltSpy.realIsVlanFilterEnabled(handle, id);
}

HWA_STATUS VlanFltSpyTxConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, u32 timeoutMs,
                               void* options) {
    if (g_VlanFltSpy.confirms++ == g_VlanFltSpy.failConfirm) {
        return HWA_TRANSMIT_TIMEOUT;
    }
    return g_VlanFltSpy.realTxConfirm(handle, queue, data, size, timeoutMs, options);
}

// The loopback the VLAN tests run through the node's TestLoopback slot. The test node's slot sets the
// loopback up and runs the lock-step engine, but starts nothing; a family's loopback first starts the
// adapter for the test (the VLAN tests reset it and leave DontResetAdapter set for that start).
decltype(TEVO_FUNCTION_TABLE::TestLoopback) g_VlanFltNodeLoopback = nullptr;

HWA_STATUS VlanFltTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 length, void* data, TEVO_STOP_FLAG stop,
                               u32 loopbackMode) {
    (void)_TevoStartAdapterForTest(node, params, NULL, TRUE);
    const HWA_STATUS status =
        g_VlanFltNodeLoopback(node, params, linkSettings, length, data, stop, loopbackMode);
    g_VlanFltSpy.loopbackRan = true;
    return status;
}

class VlanFltTest : public testing::Test {
  protected:
    void SetUp() override {
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY);
        params = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params, nullptr);
        params->PacketSize = 200;
        params->TxQueueNumber = 0;
        params->RxQueueNumber = 0;
        params->TxPacketPacingDisabled = TRUE;
    }
    void Open(const std::string& keys = "") {
        nodes.emplace(DiagNodes::Looped(keys));
        ASSERT_TRUE(nodes->ok()) << nodes->error();
        node = nodes->Node(0);
        ASSERT_NE(node, nullptr);
        node->FunctionTable.TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep;
        g_VlanFltNodeLoopback = node->FunctionTable.TestLoopback;
        node->FunctionTable.TestLoopback = VlanFltTestLoopback;
        g_VlanFltSpy = VlanFltSpy{};
        g_VlanFltSpy.ops = &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
        g_VlanFltSpy.realIsVlanFilterEnabled = g_VlanFltSpy.ops->IsVlanFilterEnabled;
        g_VlanFltSpy.realTxConfirm = g_VlanFltSpy.ops->TransmitDataOnQueueAndConfirm;
        g_VlanFltSpy.ops->IsVlanFilterEnabled = VlanFltSpyIsEnabled;
        g_VlanFltSpy.ops->TransmitDataOnQueueAndConfirm = VlanFltSpyTxConfirm;
        std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
        (void)hwahost::sim::TakeDebugOutput();
    }
    void TearDown() override {
        if (g_VlanFltSpy.ops != nullptr) {
            g_VlanFltSpy.ops->IsVlanFilterEnabled = g_VlanFltSpy.realIsVlanFilterEnabled;
            g_VlanFltSpy.ops->TransmitDataOnQueueAndConfirm = g_VlanFltSpy.realTxConfirm;
        }
        g_VlanFltSpy = VlanFltSpy{};
        if (params != nullptr) {
            HwaFreeMemory(params, __FILE__, __LINE__);
        }
        nodes.reset();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
    }

    static bool Has(const std::string& output, const std::string& text) {
        return output.find(text) != std::string::npos;
    }
    HWA_LINK_STATE Link() {
        HWA_LINK_STATE state{};
        state.Size = sizeof(state);
        EXPECT_EQ(HwaGetLinkState(node->AdapterHandle, &state), 0u);
        return state;
    }
    // What the VLAN tests leave: filtering off (the table cleared) and the link out of loopback.
    void ExpectVlanRestored() {
        EXPECT_FALSE(g_VlanFltSpy.realIsVlanFilterEnabled(node->AdapterHandle, 100))
            << "VLAN filtering left on";
        EXPECT_EQ(Link().LoopbackMode, HWA_LOOPBACK_NONE) << "the link restore takes the loopback away";
    }

    std::optional<DiagNodes> nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
    TEVO_TXRX_PARAMETERS* params = nullptr;
    s32 stop = 0;
};

// ---- the VLAN test ---------------------------------------------------------------------------------

TEST_F(VlanFltTest, EnabledIdsLoopBackAndEveryRefusedIdIsFiltered) {
    Open();
    EXPECT_EQ(_TevoGenericTestVlan(node, params, nullptr, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Entering: _TevoGenericTestVlan\n"));
    EXPECT_TRUE(Has(out, "Running VLAN test with enabled VIDs\n"));
    EXPECT_TRUE(Has(out, "VLAN Loopback function testing enabled VIDs returned 00000000\n"));
    EXPECT_TRUE(Has(out, "Running VLAN test with disabled VIDs\n"));
    EXPECT_FALSE(Has(out, "Packet received with a disabled VLAD ID"));
    // Every enabled-id frame came back; the disabled-id phase sent one frame per refused id.
    EXPECT_EQ(node->TestStatistics.PacketsSent, TEVO_VLAN_TEST_PACKETS + kVlanFltRefusedIds);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, u64{TEVO_VLAN_TEST_PACKETS});
    // The caller's record keeps what the test wrote into it.
    EXPECT_EQ(params->PacketFormat, 0xFFFFFFFFFF190001ull);
    EXPECT_EQ(params->PacketsToSend, u64{TEVO_VLAN_TEST_PACKETS});
    EXPECT_EQ(params->DontResetAdapter, TRUE);
    EXPECT_EQ(params->VlanFilteringEnabled, TRUE);
    EXPECT_EQ(params->VlanStrippingEnabled, TRUE);
    ExpectVlanRestored();
}

// A filter that refuses no id cannot be shown to filter: the test fails. A table whose clears never stick
// passes every id from the start, and the test fails before any frame goes out.
TEST_F(VlanFltTest, AFilterThatRefusesNoIdFailsBeforeAnyFrame) {
    Open("vlan_table_stuck = true");
    EXPECT_EQ(_TevoGenericTestVlan(node, params, nullptr, &stop), 0x486B701Au);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Error in VLAN Filtering.  The filter refuses no VLAN ID.\n"));
    EXPECT_FALSE(Has(out, "Running VLAN test with enabled VIDs"));
    EXPECT_FALSE(Has(out, "Running VLAN test with disabled VIDs"));
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
    EXPECT_EQ(Link().LoopbackMode, HWA_LOOPBACK_NONE);
}

// A table that passes every id only after the disabled-id phase's reset leaves that phase nothing to send:
// it fails instead of passing on no frame.
TEST_F(VlanFltTest, ADisabledIdPhaseWithNoRefusedIdFails) {
    Open();
    g_VlanFltSpy.passAllAfterLoopback = true;
    EXPECT_EQ(_TevoGenericTestVlan(node, params, nullptr, &stop), 0x486B701Au);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Running VLAN test with disabled VIDs\n"));
    EXPECT_TRUE(Has(out, "Error in VLAN Filtering.  The filter refuses no VLAN ID.\n"));
    EXPECT_EQ(node->TestStatistics.PacketsSent, u64{TEVO_VLAN_TEST_PACKETS}) << "no disabled-id frame";
    g_VlanFltSpy.passAllAfterLoopback = false;
    ExpectVlanRestored();
}

TEST_F(VlanFltTest, AFrameWithARefusedIdThatComesBackFailsTheDisabledIdPhase) {
    Open();
    g_VlanFltSpy.claimedRefused = 100; // the family says refused, the table passes it
    EXPECT_EQ(_TevoGenericTestVlan(node, params, nullptr, &stop), 0x486B701Au);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Error in VLAN Filtering.  Packet received with a disabled VLAD ID.\n"));
    ExpectVlanRestored();
}

TEST_F(VlanFltTest, AFailedEnabledIdLoopbackSkipsTheDisabledIdPhase) {
    Open("mac_loopback_fault = \"refused\""); // the MAC turns no frame back
    params->DontResetAdapter = TRUE;
    EXPECT_EQ(_TevoGenericTestVlan(node, params, nullptr, &stop), 0xC86B7014u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "VLAN Loopback function testing enabled VIDs returned c86b7014\n"));
    EXPECT_FALSE(Has(out, "Running VLAN test with disabled VIDs"));
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 0u);
    ExpectVlanRestored();
}

// ---- the VLAN loopback test ----------------------------------------------------------------------------

TEST_F(VlanFltTest, VlanLoopbackSendsTenFramesWithCountingIdsAndChecksTheStrippedTags) {
    Open();
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
    EXPECT_EQ(_TevoGenericTestVlanLoopback(node, params, nullptr, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Running VLAN test with enabled VIDs\n"));
    EXPECT_TRUE(Has(out, "VLAN Loopback function testing enabled VIDs returned 00000000\n"));
    for (u32 id = 1; id <= TEVO_VLAN_LOOPBACK_PACKETS; id++) {
        char line[64];
        std::snprintf(line, sizeof line, "Received packet and stripped VLAN tag: 0x%04X\n", id);
        EXPECT_TRUE(Has(out, line)) << id;
    }
    EXPECT_EQ(node->TestStatistics.PacketsReceived, u64{TEVO_VLAN_LOOPBACK_PACKETS});
    EXPECT_EQ(params->PacketFormat, 0xFFFFFFFFFF030001ull);
    EXPECT_EQ(params->PacketsToSend, u64{TEVO_VLAN_LOOPBACK_PACKETS});
    EXPECT_EQ(params->VlanFilteringEnabled, FALSE);
    EXPECT_EQ(params->VlanStrippingEnabled, TRUE);
    EXPECT_FALSE(g_VlanFltSpy.realIsVlanFilterEnabled(node->AdapterHandle, 1)) << "VLAN filtering left on";
}

// ---- the receive-filter test ----------------------------------------------------------------------------

TEST_F(VlanFltTest, RxFiltersPassUnicastThenMulticastAndLeaveTheAdapterStopped) {
    Open();
    EXPECT_EQ(_TevoGenericTestRxFilters(node, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    const char* expected[] = {
        "_TevoGenericTestRxFilters: Starting RX Filter Test\n",
        "_TevoGenericTestRxFilters: Starting Unicast RX Filter Test\n",
        "_TevoGenericTestRxFilters: Sent packet 0 to 00-aa-00-d1-a0-00\n",
        "_TevoGenericTestRxFilters: Sent packet 6 to 00-aa-00-d1-a0-06\n",
        "_TevoGenericTestRxFilters: Checking that Promiscuous mode enabled receives all packets\n",
        "_TevoGenericTestRxFilters: Debug: Sent 7 packets received 7 packets\n",
        "_TevoGenericTestRxFilters: All expected packets received\n",
        "_TevoGenericTestRxFilters: All expected dropped packets dropped.\n",
        "_TevoGenericTestRxFilters: Getting packets from Rx buffers\n",
        "_TevoGenericTestRxFilters: Starting Multicast RX Filter Test\n",
        "_TevoGenericTestRxFilters: Sent packet 5 to 01-aa-00-d1-a0-05\n",
    };
    std::size_t at = 0;
    for (const char* text : expected) {
        const std::size_t found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << out;
        at = found;
    }
    EXPECT_NE(out.find("Debug: Sent 7 packets received 7 packets\n", at), std::string::npos)
        << "the multicast phase counts its own seven";
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_TRANSMITTING);
    // The programmed addresses stay: entry 5 holds the multicast phase's address.
    u8 address[6] = {};
    u8 valid = 0;
    EXPECT_EQ(HwaGetReceiveAddress(node->AdapterHandle, 5, address, nullptr, &valid), 0u);
    const u8 multicast[6] = {0x01, 0xAA, 0x00, 0xD1, 0xA0, 0x05};
    EXPECT_EQ(std::memcmp(address, multicast, 6), 0);
    // Stopped: a frame sent now does not go out.
    EXPECT_NE(DiagNodes::Send(node, DiagNodes::Frame(node, node->MacAddress, 64, 1)), 0u);
}

TEST_F(VlanFltTest, RxFiltersCountCheckEndsTheTestInTheFailingPhase) {
    struct Case {
        const char* keys;
        HWA_STATUS status;
        const char* count;
        const char* message;
    };
    const Case cases[] = {
        // The unprogrammed address gets through as well: 8 frames.
        {"rx_filter_open = true", 0xC86B7022u, "Sent 7 packets received 8 packets",
         "_TevoGenericTestRxFilters: Error: Received unexpected packets. Negative test failure\n"},
        // Entry 2 never matches: 6 frames.
        {"rar_dead_entries = 0x4", 0xC86B7014u, "Sent 7 packets received 6 packets",
         "_TevoGenericTestRxFilters: Error: Sent 7 packets but only received 6 packets\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Open(c.keys);
        EXPECT_EQ(_TevoGenericTestRxFilters(node, &stop), c.status);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, c.count)) << out;
        EXPECT_TRUE(Has(out, c.message));
        EXPECT_TRUE(Has(out, "Getting packets from Rx buffers")) << "the frames are drained";
        EXPECT_FALSE(Has(out, "Starting Multicast RX Filter Test")) << "the failing phase ends the test";
        u32 left = 0;
        EXPECT_EQ(HwaGetReceiveResourceCount(node->AdapterHandle, &left), 0u);
        EXPECT_EQ(left, 0u);
        TearDown();
        SetUp();
    }
}

TEST_F(VlanFltTest, RxFiltersStopAtAFailedTransmitWithTheDeviceStatus) {
    Open();
    g_VlanFltSpy.failConfirm = 2;
    EXPECT_EQ(_TevoGenericTestRxFilters(node, &stop), HWA_TRANSMIT_TIMEOUT);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Sent packet 1 to"));
    EXPECT_FALSE(Has(out, "Sent packet 2 to"));
    EXPECT_TRUE(Has(out, "_TevoGenericTestRxFilters: Unable to transmit packets - "));
    EXPECT_FALSE(Has(out, "Checking that Promiscuous mode")) << "no count without all seven sent";
    EXPECT_EQ(g_VlanFltSpy.confirms, 3u);
}

TEST_F(VlanFltTest, RxFiltersWithoutLinkStopTheAdapter) {
    Open("wire = \"unplugged\"");
    node->DefaultLoopbackMode = HWA_LOOPBACK_NONE; // nothing brings the link up
    EXPECT_EQ(_TevoGenericTestRxFilters(node, &stop), HWA_ADAPTER_NO_LINK);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "_TevoGenericTestRxFilters: Error, no link!\n"));
    EXPECT_FALSE(Has(out, "Starting Unicast RX Filter Test"));
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_WAITING_FOR_LINK);
}

} // namespace
