// The 40-gigabit filter tests against the simulated controller: the wake-up status bit of a magic
// packet, the port VLAN run with its refused frame every 50 ids, the cloud filter steering tunnelled
// frames, and the Vqpool pools set up and taken down.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/diag/quillo_d_filter.h"
#include "module5/quillo_i.h"
#include "module5/quillo_loopback.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"
#include "quillo_d_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_prim.h"
#include "tevodiag_wake.h"

namespace quillodiagtest {
namespace {

namespace dreg = hwasim::quillo::data::reg;

constexpr u16 kRemoveMacVlan = 0x0251;

class QuilloDiagFilterTest : public QuilloDiagTest {
  protected:
    TEVO_ADAPTER_NODE* TxRxNode(const std::string& keys = "") {
        return Node(keys, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_TXRX);
    }
    static hwasim::quillo::VsiState* MainVsi() { return Model().vsi(Model().data().mainVsi()); }
    // The wake-up frame goes to the broadcast address: the main VSI takes broadcast, as a port a host
    // driver brought up does.
    static void TakeBroadcast() {
        ASSERT_NE(MainVsi(), nullptr);
        MainVsi()->promiscuous |= 0x0004;
    }
    static std::array<u8, 6> PortAddress(TEVO_ADAPTER_NODE* node) {
        std::array<u8, 6> mac{};
        std::memcpy(mac.data(), node->MacAddress, mac.size());
        return mac;
    }
    static size_t Sent(u16 opcode) {
        const auto& log = Model().commands();
        return static_cast<size_t>(
            std::count_if(log.begin(), log.end(), [&](const auto& c) { return c.opcode == opcode; }));
    }
};

// The wake-up test as the API presets it (1008-byte frames, broadcast accepted), on a port already up
// and without a reset, so that the main VSI keeps
// taking the broadcast frame. One row passes; the others fail at the status bit and at the receive.
TEST_F(QuilloDiagFilterTest, WakeUpTest) {
    struct Row {
        const char* name;
        bool otherAddress;   // the frame repeats an address that is not the port's
        bool callerSettings; // the caller asks for no loopback: the frame leaves on the wire
        HWA_STATUS result;
        const char* line;
        bool magicBit;
    };
    const Row rows[] = {
        {"the port's magic packet", false, false, HWA_SUCCESS,
         "TevoTestWakeUpFilters: Filter check for MAG / MC / BC passed!", true},
        {"not the port's magic packet", true, false, TEVO_STATUS_WAKE_UP_PACKET_NOT_DETECTED,
         "TevoTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.", false},
        {"the frame never comes back", false, true, TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED,
         "TevoTestWakeUpFilters: Packet was not received.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEVO_ADAPTER_NODE* node = TxRxNode();
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(HwaStartAdapter(node->AdapterHandle), HWA_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(TakeBroadcast());
        if (row.otherAddress) {
            node->MacAddress[3] ^= 0x40;
        }
        TEVO_TXRX_PARAMETERS params{};
        params.DontResetAdapter = TRUE;
        params.AcceptBroadcastPackets = TRUE;
        params.PacketSize = 1008;
        HWA_LINK_SETTINGS settings{};
        ASSERT_EQ(_TevoQuilloGetLinkState(node, &settings), HWA_SUCCESS);
        s32 stop = 0;
        EXPECT_EQ(
            _TevoQuilloTestWakeUpFilters(node, &params, row.callerSettings ? &settings : nullptr, &stop),
            row.result);
        EXPECT_TRUE(Said(Messages(), row.line));
        EXPECT_EQ((Reg(dreg::kWakeStatus + 4 * Model().pfId()) & TEVO_WAKE_UP_STATUS_MAGIC) != 0,
                  row.magicBit);
        EXPECT_EQ(Model().data().portLoop(), hwasim::quillo::data::PortLoop::None);
    }
}

TEST_F(QuilloDiagFilterTest, PortVlanIdsWrapToOne) {
    const std::pair<u32, u16> cases[] = {{0, 1}, {49, 50}, {4094, 4095}, {4095, 1}};
    for (const auto& [frame, id] : cases) {
        EXPECT_EQ(_TevoQuilloPortVlanId(frame), id) << "frame " << frame;
    }
}

TEST_F(QuilloDiagFilterTest, EveryVlanIdComesBackTaggedAndEveryFiftiethIsRefusedAfterTheTagMoves) {
    TEVO_ADAPTER_NODE* node = TxRxNode();
    ASSERT_NE(node, nullptr);
    s32 stop = 0;
    // Only the test's own lines: the run is long, and every register access told would slow it.
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(TevoTestPortVlan(node, 0, &stop), HWA_SUCCESS);
    // 4096 frames came back; the 81 ids that are multiples of 50 (50 .. 4050) were sent once more and
    // refused.
    EXPECT_EQ(Model().data().counts().rxFrames, TEVO_QUILLO_PORT_VLAN_FRAMES);
    EXPECT_EQ(Model().data().counts().txFrames, TEVO_QUILLO_PORT_VLAN_FRAMES + 81u);
    EXPECT_EQ(node->TestState, 0);
    EXPECT_EQ(Model().data().portLoop(), hwasim::quillo::data::PortLoop::None);
    ASSERT_NE(MainVsi(), nullptr);
    EXPECT_EQ(MainVsi()->promiscuous & 0x7, 0x7);
}

TEST_F(QuilloDiagFilterTest, APortTagThatDoesNotMoveFailsThePortVlanTestAtIdFifty) {
    // The tag change names no VLAN section: a firmware that keeps the VLAN fields then still tags id 50,
    // its filter in place, and the frame comes back where it must not.
    TEVO_ADAPTER_NODE* node = TxRxNode("vlan_section_enforced = true\n");
    ASSERT_NE(node, nullptr);
    s32 stop = 0;
    EXPECT_EQ(TevoTestPortVlan(node, 0, &stop), TEVO_STATUS_UNEXPECTED_PACKET_RECEIVED);
    EXPECT_TRUE(Said(Messages(), "Error in VLAN Filtering. Received packet that shouldn't be received."));
    // Ids 1 to 50 once, then id 50 again: the run ended there.
    EXPECT_EQ(Model().data().counts().txFrames, 51u);
    EXPECT_EQ(Model().data().counts().rxFrames, 51u);
    ASSERT_NE(MainVsi(), nullptr);
    const auto& table = MainVsi()->macVlan;
    EXPECT_TRUE(std::none_of(table.begin(), table.end(), [](const auto& e) { return e.vlan == 50; }))
        << "the filter of the last id stayed";
    EXPECT_EQ(node->TestState, 0);
    EXPECT_EQ(Model().data().portLoop(), hwasim::quillo::data::PortLoop::None);
}

// The VLAN test on a healthy board of each generation and on the Yonn-PHY board passes whether or not the
// adapter was opened with init flag bit 24, whose start makes the port promiscuous: its disabled-id phase
// runs with promiscuous mode off, and the port's promiscuous mode is what it was before the test.
TEST_F(QuilloDiagFilterTest, TheVlanTestPassesOnAPromiscuousPortAndLeavesItsModeAsItWas) {
    std::vector<kestrup_test::QuilloBoardRow> boards = kestrup_test::QuilloGenerationBoards();
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
        if (kestrup_test::QuilloBoardHasYonnPhy(row)) {
            boards.push_back(row);
            break;
        }
    }
    for (const kestrup_test::QuilloBoardRow& row : boards) {
        for (const bool promiscuousStart : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (promiscuousStart ? " with init flag bit 24" : ""));
            TEVO_ADAPTER_NODE* node =
                Node(row.keys, row.deviceId, kDiagFlags | (promiscuousStart ? HWA_INIT_FLAG_RESET_LINK : 0));
            ASSERT_NE(node, nullptr);
            ASSERT_NE(MainVsi(), nullptr);
            const u16 before = MainVsi()->promiscuous;
            _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
            char text[256] = {};
            EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, TEVO_TEST_VLAN, nullptr, nullptr, text),
                      HWA_SUCCESS)
                << text;
            const auto lines = Messages();
            EXPECT_FALSE(Said(lines, "Packet received with a disabled VLAD ID."));
            EXPECT_EQ(MainVsi()->promiscuous, before);
        }
    }
}

// The receive-filter test's exact addresses and promiscuous modes reach the firmware of a board opened
// for diagnostics (its commands go out on the Tools queue): six programmed addresses and the promiscuous
// re-send arrive, the seventh address is dropped.
TEST_F(QuilloDiagFilterTest, TheReceiveFilterTestProgramsItsAddressesAndModes) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    char text[256] = {};
    EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, TEVO_TEST_RX_FILTERS, nullptr, nullptr, text),
              HWA_SUCCESS)
        << text;
    EXPECT_GE(Sent(0x0250), 2u * 6u) << "six addresses a phase (and the start's own)";
    EXPECT_TRUE(Said(Messages(), "_TevoGenericTestRxFilters: All expected packets received"));
}

TEST_F(QuilloDiagFilterTest, TheCloudFilterSteersTunnelledFramesToQueueOne) {
    TEVO_ADAPTER_NODE* node = TxRxNode();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(TevoConfigureFiltersForTunneledPackets(node, 0, nullptr), HWA_SUCCESS);
    ASSERT_NE(MainVsi(), nullptr);
    ASSERT_EQ(MainVsi()->cloud.size(), 1u);
    std::vector<u8> element(64, 0);
    std::fill(element.begin() + 6, element.begin() + 12, 0xFF);
    element[30] = 0x8A;
    element[40] = 1;
    EXPECT_EQ(MainVsi()->cloud[0], element);
    ASSERT_EQ(TevoRemoveFiltersForTunneledPackets(node, 0, nullptr), HWA_SUCCESS);
    EXPECT_TRUE(MainVsi()->cloud.empty());

    // In place, it takes an NVGRE frame to queue 1; a plain frame to the port stays on queue 0.
    ASSERT_EQ(TevoConfigureFiltersForTunneledPackets(node, 0, nullptr), HWA_SUCCESS);
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    ASSERT_EQ(HwaStartAdapter(handle), HWA_SUCCESS);
    ASSERT_EQ(HwaSetCurrentRxQueue(handle, 1), HWA_SUCCESS);
    ASSERT_EQ(HwaSetCurrentRxQueue(handle, 0), HWA_SUCCESS);
    ASSERT_TRUE(_HwaQuilloSetLoopbackMode(handle, HWA_LOOPBACK_MAC));
    s32 stop = 0;
    const std::array<u8, 6> port = PortAddress(node);
    std::vector<u8> plain(64, 0x5A);
    std::copy(port.begin(), port.end(), plain.begin());
    plain[12] = 0x08; // IPv4, but no tunnel in it
    plain[13] = 0x00;
    plain[14] = 0x45;
    plain[23] = 6;
    std::vector<u8> tunnelled = plain;
    tunnelled[23] = 47;   // GRE
    tunnelled[34] = 0x20; // the key present
    tunnelled[36] = 0x65; // transparent Ethernet bridging
    tunnelled[37] = 0x58;
    for (const auto& [frame, queue] : {std::pair{&tunnelled, 1u}, std::pair{&plain, 0u}}) {
        HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
        ASSERT_EQ(HwaTransmitDataOnQueue(handle, 0, frame->data(), static_cast<u32>(frame->size()), &options),
                  HWA_SUCCESS);
        EXPECT_EQ(_TevoWaitForReceivedPackets(node, queue, 200, &stop), 1u) << "queue " << queue;
        EXPECT_EQ(_TevoWaitForReceivedPackets(node, 1 - queue, 10, &stop), 0u) << "queue " << 1 - queue;
        u32 length = 2048, status = 0;
        std::vector<u8> received(length);
        (void)HwaReceiveDataOnQueue(handle, queue, received.data(), &length, &status);
    }
}

TEST_F(QuilloDiagFilterTest, CloudFilterRefusals) {
    TEVO_ADAPTER_NODE* node = TxRxNode("cloud_filters = 0\n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(TevoConfigureFiltersForTunneledPackets(node, 0, nullptr), TEVO_STATUS_HW_CONFIGURATION_FAILURE);
    EXPECT_TRUE(
        Said(Messages(), "_TevoQuilloConfigureFiltersForTunneledPackets: Cloud filter enablement failed"));
    // Nothing to remove: the firmware refuses, and the removal says so with the same line.
    EXPECT_EQ(TevoRemoveFiltersForTunneledPackets(node, 0, nullptr), TEVO_STATUS_HW_CONFIGURATION_FAILURE);
    EXPECT_TRUE(
        Said(Messages(), "_TevoQuilloConfigureFiltersForTunneledPackets: Cloud filter enablement failed"));
}

TEST_F(QuilloDiagFilterTest, VqpoolPoolsAreSetUpOnTheirQueuesAndTakenDown) {
    TEVO_ADAPTER_NODE* node = TxRxNode();
    ASSERT_NE(node, nullptr);
    u32 count = 0, pools = 0, queuesPerPool = 0;
    u8 flag = 0;
    ASSERT_EQ(TevoSetupVqpoolForTest(node, &count, &pools, &queuesPerPool, &flag, 1), HWA_SUCCESS);
    EXPECT_EQ(count, TEVO_QUILLO_VQPOOL_POOLS);
    EXPECT_EQ(pools, TEVO_QUILLO_VQPOOL_POOLS);
    EXPECT_EQ(queuesPerPool, 1u);
    EXPECT_EQ(flag, 1);
    ASSERT_NE(MainVsi(), nullptr);
    const std::array<u8, 6> mac = PortAddress(node);
    for (u32 pool = 0; pool < TEVO_QUILLO_VQPOOL_POOLS; pool++) {
        std::array<u8, 6> address = mac;
        address[2] = static_cast<u8>(address[2] + pool);
        const auto& table = MainVsi()->macVlan;
        EXPECT_TRUE(
            std::any_of(table.begin(), table.end(),
                        [&](const auto& e) { return e.mac == address && e.vlan == 1 && e.queue == pool; }))
            << "pool " << pool;
    }
    EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), TEVO_QUILLO_VQPOOL_POOLS - 1);

    ASSERT_EQ(TevoSetupVqpoolForTest(node, &count, nullptr, nullptr, nullptr, 0), HWA_SUCCESS);
    EXPECT_TRUE(MainVsi()->macVlan.size() < TEVO_QUILLO_VQPOOL_POOLS);
    for (const auto& e : MainVsi()->macVlan) {
        EXPECT_NE(e.vlan, 1) << "a pool filter stayed";
    }
    EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), 0u);
    EXPECT_EQ(HwaGetCurrentTxQueue(node->AdapterHandle), 0u);

    // No addresses: nothing for the firmware to remove, the resources freed all the same.
    Model().clearCommands();
    count = 0;
    EXPECT_EQ(TevoSetupVqpoolForTest(node, &count, nullptr, nullptr, nullptr, 0), HWA_SUCCESS);
    EXPECT_EQ(Sent(kRemoveMacVlan), 0u);
}

} // namespace
} // namespace quillodiagtest
