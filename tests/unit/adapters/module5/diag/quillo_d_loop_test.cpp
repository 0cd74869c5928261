// The 40-gigabit loopback tests: each loopback mode with its frame check through the model, the caller's
// parameters left alone, the engine's restarts, the preconfigured loopback and the TSO run, and the
// external loopback over the speeds each board allows.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/diag/quillo_d_loop.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_aq_switch.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_d_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_familyloop.h"

namespace quillodiagtest {
namespace {

// The test board's PHY with one speed (40 Gbit/s): its link can be reset more than once with the
// capabilities as the speeds.
const std::string kOneSpeed = "link_speeds = 0x10";

const kestrup_test::QuilloBoardRow& BoardRow(u16 device) {
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
        if (row.deviceId == device) {
            return row;
        }
    }
    ADD_FAILURE() << "no board row for " << device;
    return kestrup_test::kQuilloPhyBoards[0];
}

class QuilloDiagLoopTest : public QuilloDiagTest {
  protected:
    // A caller's loopback run: diagnostic frames of random sizes, every one confirmed and compared, going
    // on after a missing packet.
    static TEVO_TXRX_PARAMETERS Params(u64 packets) {
        TEVO_TXRX_PARAMETERS p;
        _TevoPresetLoopback(&p);
        p.PacketsToSend = packets;
        p.MaxRandomPacketSize = 256;
        return p;
    }
    HWA_LINK_STATE LinkState() {
        HWA_LINK_STATE state;
        std::memset(&state, 0, sizeof(state));
        state.Size = sizeof(state);
        EXPECT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
        return state;
    }
    static bool SaidNot(const std::vector<std::string>& lines, const std::string& text) {
        return !Said(lines, text);
    }
};

TEST_F(QuilloDiagLoopTest, SpeedNames) {
    struct Speed {
        u32 flag;
        u32 mbps;
    };
    for (const Speed& row :
         {Speed{0x200, 40000}, Speed{0x4000, 100000}, Speed{0x2000, 50000}, Speed{0x1000, 25000},
          Speed{0x80, 10000}, Speed{0x800, 5000}, Speed{0x400, 2500}, Speed{0x20, 1000}, Speed{0x8, 100},
          Speed{0x4, 100}, Speed{0x10, 0}, Speed{0, 0}, Speed{0x280, 40000}}) {
        EXPECT_EQ(_TevoQuilloSpeedMbps(row.flag), row.mbps) << std::hex << row.flag;
    }
}

TEST_F(QuilloDiagLoopTest, BindingStoresTheLoopbackSlotsAndThePcsLoopbackOnlyOnTheYonnPhyBoards) {
    TEVO_ADAPTER_NODE* node = Node(kOneSpeed);
    ASSERT_NE(node, nullptr);
    const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
    EXPECT_EQ(t.TestLoopback, _TevoQuilloTestLoopback);
    EXPECT_EQ(t.TestMacLoopback, _TevoQuilloTestMacLoopback);
    EXPECT_EQ(t.TestPhyLoopback, _TevoQuilloTestPhyLoopback);
    EXPECT_EQ(t.TestSwitchLoopback, _TevoQuilloTestSwitchLoopback);
    EXPECT_EQ(t.TestTcvrLoopback, _TevoQuilloTestTcvrLoopback);
    EXPECT_EQ(t.PreconfiguredLoopbackTest, _TevoQuilloPreconfiguredLoopbackTest);
    EXPECT_EQ(t.ExtendedLoopback, _TevoQuilloExtendedLoopbackTest);
    EXPECT_EQ(t.TestExternalLoopback, _TevoQuilloExternalLoopbackTest);
    EXPECT_NE(t.Loopback, nullptr);
    EXPECT_EQ(t.TestPcsPhyLoopback, nullptr);
    for (const u16 device : {QUILLO_DEV_ID_YONN_PHY_A, QUILLO_DEV_ID_YONN_PHY_B}) {
        node = Node(BoardRow(device).keys, device);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->FunctionTable.TestPcsPhyLoopback, _TevoQuilloTestPcsPhyLoopback)
            << std::hex << device;
    }
}

// Every mode turns the frames round where it says, each compared, with the caller's records as they were
// and the port out of loopback afterwards. The switch loopback needs no link.
TEST_F(QuilloDiagLoopTest, EachModeLoopsItsFramesAndLeavesTheCallersRecordsAlone) {
    const kestrup_test::QuilloBoardRow& yonn = BoardRow(QUILLO_DEV_ID_YONN_PHY_A);
    const kestrup_test::QuilloBoardRow& bcm = BoardRow(QUILLO_DEV_ID_BCM_PHY);
    const kestrup_test::QuilloBoardRow& birrelB = BoardRow(QUILLO_DEV_ID_BIRREL_PHY_B);
    struct Row {
        const char* name;
        std::string keys;
        u16 device;
        TEVO_LOOPBACK_TEST test;
        bool undone; // the port is out of loopback afterwards
    };
    const Row rows[] = {
        {"MAC", kOneSpeed, QUILLO_DEV_ID_NVM_CONFIG_A, _TevoQuilloTestMacLoopback, true},
        {"switch, no link partner", kOneSpeed + "\nlink_partner = false\nlink_up_at_power_on = false",
         QUILLO_DEV_ID_NVM_CONFIG_A, _TevoQuilloTestSwitchLoopback, true},
        {"PHY (PMA)", yonn.keys, yonn.deviceId, _TevoQuilloTestPhyLoopback, true},
        {"transceiver (PMA)", yonn.keys, yonn.deviceId, _TevoQuilloTestTcvrLoopback, true},
        {"PCS", yonn.keys, yonn.deviceId, _TevoQuilloTestPcsPhyLoopback, true},
        {"PCS, Broadcom PHY", bcm.keys, bcm.deviceId, _TevoQuilloTestPcsPhyLoopback, true},
        {"PCS, Birrel-B PHY", birrelB.keys, birrelB.deviceId, _TevoQuilloTestPcsPhyLoopback, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEVO_ADAPTER_NODE* node = Node(row.keys, row.device);
        ASSERT_NE(node, nullptr);
        TEVO_TXRX_PARAMETERS params = Params(20);
        const TEVO_TXRX_PARAMETERS before = params;
        HWA_LINK_SETTINGS settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.Size = HWA_LINK_SETTINGS_SIZE;
        ASSERT_EQ(HwaGetLinkSettings(handle_, &settings), HWA_SUCCESS);
        const HWA_LINK_SETTINGS settingsBefore = settings;
        s32 stop = 0;
        std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));

        EXPECT_EQ(row.test(node, &params, &settings, 0, nullptr, &stop), HWA_SUCCESS);
        const TEVO_TEST_STATISTICS& s = node->TestStatistics;
        EXPECT_EQ(s.PacketsSent, TEVO_LOOPBACK_RUN_PACKETS);
        EXPECT_EQ(s.PacketsReceived, TEVO_LOOPBACK_RUN_PACKETS);
        EXPECT_EQ(s.CompareErrors, 0u);
        EXPECT_GT(s.CompareSuccesses, 0u);
        EXPECT_EQ(std::memcmp(&params, &before, sizeof(params)), 0) << "the caller's parameters changed";
        EXPECT_EQ(std::memcmp(&settings, &settingsBefore, sizeof(settings)), 0)
            << "the caller's link settings changed";
        if (row.undone) {
            EXPECT_EQ(LinkState().LoopbackMode, HWA_LOOPBACK_NONE);
        }
    }
}

// Without the loopback the frames go nowhere: the first run loses its first frame and nothing is retried.
TEST_F(QuilloDiagLoopTest, ATestInAModeTheBoardCannotSetEndsWithTheMissingPacket) {
    TEVO_ADAPTER_NODE* node = Node(kOneSpeed + "\nlink_partner = false\nlink_up_at_power_on = false");
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS params = Params(20);
    params.IgnoreLinkStatus = TRUE;
    s32 stop = 0;
    EXPECT_EQ(_TevoQuilloTestPhyLoopback(node, &params, nullptr, 0, nullptr, &stop),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 1u);
    EXPECT_TRUE(SaidNot(Messages(), "Resetting and continuing"));
}

// Every 1000th frame the port sends leaves with a bad check sequence and never comes back. The engine
// restarts after each, up to the limit of the caller's count, and resumes from the frames received; the
// run's own target stays 5000. With the hardware errors watched it gives up at the second bad frame.
TEST_F(QuilloDiagLoopTest, TheEngineRestartsAfterAMissingPacketUpToTheCallersLimit) {
    struct Row {
        const char* name;
        u64 packets;
        BOOLEAN stopOnHwErrors;
        long restarts;
        bool tooMany;
        bool hwErrors;
    };
    const Row rows[] = {
        {"limit 3", 20, FALSE, 3, true, false},
        // Twenty restarts would be allowed; the run ends when the frames received pass the run's 5000.
        {"limit 20", 100000, FALSE, 6, false, false},
        {"hardware errors watched", 100000, TRUE, 1, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEVO_ADAPTER_NODE* node = Node(kOneSpeed + "\ntx_bad_fcs_every = 1000");
        ASSERT_NE(node, nullptr);
        TEVO_TXRX_PARAMETERS params = Params(row.packets);
        params.StopOnHwStatError = row.stopOnHwErrors;
        s32 stop = 0;
        EXPECT_EQ(_TevoQuilloTestMacLoopback(node, &params, nullptr, 0, nullptr, &stop),
                  TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
        const auto lines = Messages();
        const auto restarts = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("Resetting and continuing. Packets Sent:") != std::string::npos;
        });
        EXPECT_EQ(restarts, row.restarts);
        EXPECT_EQ(Said(lines, "Too many times a packet was expected and not received."), row.tooMany);
        EXPECT_EQ(Said(lines, "Returning error due to HW errors (CRC or Alignment errors)"), row.hwErrors);
        EXPECT_EQ(params.PacketsToSend, row.packets);
    }
}

TEST_F(QuilloDiagLoopTest, PreconfiguredLoopbackRunsTheMacOrPhyLoopbackAndExtendedRunsTheTsoTest) {
    TEVO_ADAPTER_NODE* node = Node(kOneSpeed);
    ASSERT_NE(node, nullptr);
    s32 stop = 0;
    EXPECT_EQ(node->FunctionTable.PreconfiguredLoopbackTest(node, 0, &stop), HWA_SUCCESS);
    auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Running MAC loopback"));
    EXPECT_TRUE(Said(lines, "Loopback function returned 00000000"));
    EXPECT_EQ(LinkState().LoopbackMode, HWA_LOOPBACK_NONE);

    EXPECT_EQ(node->FunctionTable.ExtendedLoopback(node, 0, &stop), HWA_SUCCESS);
    lines = Messages();
    EXPECT_TRUE(Said(lines, "TSO test function returned 00000000"));
    EXPECT_TRUE(SaidNot(lines, "Running MAC loopback"));
    EXPECT_TRUE(SaidNot(lines, "Running PHY loopback"));
    EXPECT_EQ(LinkState().LoopbackMode, HWA_LOOPBACK_NONE);

    const kestrup_test::QuilloBoardRow& yonn = BoardRow(QUILLO_DEV_ID_YONN_PHY_A);
    node = Node(yonn.keys, yonn.deviceId);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->FunctionTable.PreconfiguredLoopbackTest(node, 1, &stop), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "Running PHY loopback"));
    EXPECT_EQ(LinkState().LoopbackMode, HWA_LOOPBACK_NONE);
}

// Opened through the Tools queue with the promiscuous start, the adapter finds its main VSI at the first
// start: the VSI loops its frames back and takes broadcasts, and the stop before that start changes
// nothing.
TEST_F(QuilloDiagLoopTest, ThePromiscuousStartFindsTheMainVsiFirst) {
    TEVO_ADAPTER_NODE* node =
        Node(kOneSpeed, QUILLO_DEV_ID_NVM_CONFIG_A, kDiagFlags | HWA_INIT_FLAG_RESET_LINK);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_NE(Interface()->head.access.MainVsiSeid, 0u);
    const hwasim::quillo::VsiState* vsi = Model().vsi(static_cast<u16>(Interface()->head.access.MainVsiSeid));
    ASSERT_NE(vsi, nullptr);
    EXPECT_EQ(vsi->promiscuous & 0x0007, 0x0007) << "unicast, multicast and broadcast";
    EXPECT_EQ(vsi->properties[QUILLO_VSI_PROP_LOOPBACK_BYTE] & QUILLO_VSI_PROP_LOOPBACK_BIT,
              QUILLO_VSI_PROP_LOOPBACK_BIT);
    EXPECT_TRUE(SaidNot(Messages(), "Error - "));
}

// ---- external loopback --------------------------------------------------------------------------------

TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS Counts(u32 at10000, u32 at40000) {
    TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS c;
    std::memset(&c, 0, sizeof(c));
    c.PacketsAt10000 = at10000;
    c.PacketsAt40000 = at40000;
    return c;
}

// Requests that run no speed end with 1: no counts, all counts 0, or only speeds the board is held from.
TEST_F(QuilloDiagLoopTest, ExternalLoopbackWithNoSpeedToRunReturnsOne) {
    const kestrup_test::QuilloBoardRow& aquantia = BoardRow(QUILLO_DEV_ID_AQUANTIA_PHY);
    TEVO_ADAPTER_NODE* node = Node(aquantia.keys, aquantia.deviceId);
    ASSERT_NE(node, nullptr);
    TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS only40 = Counts(0, 100);
    char text[TEVO_QUILLO_EXTERNAL_TEXT_SIZE] = "old";
    EXPECT_EQ(_TevoQuilloExternalLoopbackTest(node, &only40, text, nullptr), HWA_PARAMETER_INVALID);
    auto lines = Messages();
    EXPECT_TRUE(SaidNot(lines, "Performing Ext. Loopback"));
    EXPECT_TRUE(Said(lines, "ExternalLoopback test error:"));
    EXPECT_STREQ(text, "");

    TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS none = Counts(0, 0);
    EXPECT_EQ(_TevoQuilloExternalLoopbackTest(node, &none, text, nullptr), HWA_PARAMETER_INVALID);
    lines = Messages();
    EXPECT_TRUE(Said(lines, "Incorrect number of packets set for all supported speeds"));
    EXPECT_EQ(_TevoQuilloExternalLoopbackTest(node, nullptr, nullptr, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoQuilloExternalLoopbackTest(nullptr, &none, nullptr, nullptr), HWA_PARAMETER_INVALID);
}

// A speed whose link never comes is tried five times like a missing packet, then fails with its speed in
// the caller's text; a stop reads as the operator's.
TEST_F(QuilloDiagLoopTest, ExternalLoopbackFailureAndStopTexts) {
    TEVO_ADAPTER_NODE* node = Node(kOneSpeed + "\nlink_partner = false");
    ASSERT_NE(node, nullptr);
    TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS counts = Counts(10, 10);
    char text[TEVO_QUILLO_EXTERNAL_TEXT_SIZE] = "old";
    EXPECT_EQ(node->FunctionTable.TestExternalLoopback(node, &counts, text, nullptr), HWA_ADAPTER_NO_LINK);
    const auto lines = Messages();
    EXPECT_STREQ(text, "External Loopback Test failed loopback at 40000Mbps.\n");
    EXPECT_TRUE(Said(lines, "Performing Ext. Loopback @ 40000Mbps ..."));
    EXPECT_TRUE(SaidNot(lines, "Performing Ext. Loopback @ 10000Mbps")) << "not a speed of the board";
    EXPECT_TRUE(Said(lines, "_TevoGenericTestTransmitAndReceiveLockStep returns 0xc86a2008, attempt 5 of 5"));
    EXPECT_TRUE(Said(lines, "ExternalLoopback - 40000Mbps loopback failed. C86A2008"));
    EXPECT_TRUE(Said(lines, "ExternalLoopback test error: Adapter has no link"));
    EXPECT_EQ(LinkState().LoopbackMode, HWA_LOOPBACK_NONE);

    s32 stop = 1;
    EXPECT_EQ(_TevoQuilloExternalLoopbackTest(node, &counts, text, &stop), TEVO_STATUS_OPERATOR_TERMINATION);
    EXPECT_STREQ(text, "External Loopback Test cancelled by user during 40000Mbps test.\n");
}

// Through a loopback plug the frames come back at the board's speed; the promiscuous opening takes the
// broadcasts the test sends.
TEST_F(QuilloDiagLoopTest, ExternalLoopbackThroughAPlugPasses) {
    TEVO_ADAPTER_NODE* node = Node(kOneSpeed + "\nwire = \"loopback\"", QUILLO_DEV_ID_NVM_CONFIG_A,
                                   kDiagFlags | HWA_INIT_FLAG_RESET_LINK);
    ASSERT_NE(node, nullptr);
    TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS counts = Counts(0, 50);
    char text[TEVO_QUILLO_EXTERNAL_TEXT_SIZE] = "";
    EXPECT_EQ(node->FunctionTable.TestExternalLoopback(node, &counts, text, nullptr), HWA_SUCCESS);
    EXPECT_STREQ(text, "");
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Performing Ext. Loopback @ 40000Mbps ..."));
    EXPECT_TRUE(SaidNot(lines, "attempt 1 of 5"));
    EXPECT_EQ(LinkState().LoopbackMode, HWA_LOOPBACK_NONE);
}

// A failure's line goes after what the caller's buffer holds and never past its 80 characters.
TEST_F(QuilloDiagLoopTest, ExternalLoopbackAtOneSpeedAppendsWithinTheBuffer) {
    TEVO_ADAPTER_NODE* node = Node(kOneSpeed + "\nlink_partner = false");
    ASSERT_NE(node, nullptr);
    s32 stop = 1;
    char text[TEVO_QUILLO_EXTERNAL_TEXT_SIZE + 8];
    std::memset(text, '#', sizeof(text));
    std::memcpy(text, "first. ", 8);
    EXPECT_EQ(_TevoQuilloExternalLoopbackAtSpeed(node, HWA_LINK_40G_FULL, 10, text, &stop),
              TEVO_STATUS_OPERATOR_TERMINATION);
    const std::string expected =
        std::string("first. External Loopback Test cancelled by user during 40000Mbps test.\n")
            .substr(0, TEVO_QUILLO_EXTERNAL_TEXT_SIZE - 1);
    EXPECT_EQ(std::string(text), expected);
    EXPECT_EQ(text[TEVO_QUILLO_EXTERNAL_TEXT_SIZE], '#') << "written past the caller's 80 characters";
}

} // namespace
} // namespace quillodiagtest
