// The 100-gigabit MAC loopback test and its loopback engine: frames looped inside the MAC, the link put
// back, the caller's parameters left as given, the restarts after missing frames, and the link resets'
// failures.
#include <cstring>
#include <string>

#include "device_api.h"
#include "lorvo_d_fixture.h"
#include "module7/diag/lorvo_d.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_familyloop.h"

namespace lorvotest {
namespace {

class LorvoDiagLoopbackTest : public LorvoDiagTest {};

constexpr u16 kOpMacLoopback = 0x0620;

TEST_F(LorvoDiagLoopbackTest, MacLoopbackLoopsInsideTheMacAndPutsTheLinkBack) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    Model().captureWire(true);
    char text[256] = {};
    const HWA_STATUS status =
        TevoPerformDiagnosticTest(node, nullptr, 0, TEVO_TEST_MAC_LOOPBACK, nullptr, nullptr, text);
    EXPECT_EQ(status, HWA_SUCCESS) << text;
    EXPECT_EQ(node->TestStatistics.PacketsSent, TEVO_LOOPBACK_RUN_PACKETS);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, TEVO_LOOPBACK_RUN_PACKETS);
    EXPECT_TRUE(Model().wireFrames().empty()) << "no frame left the port";
    EXPECT_FALSE(Model().macLoopback());
    HWA_LINK_SETTINGS after{};
    after.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkSettings(handle_, &after), HWA_SUCCESS);
    EXPECT_EQ(after.LoopbackMode, HWA_LOOPBACK_NONE);
    EXPECT_TRUE(Said(Messages(), "Performing MAC Loopback test"));
}

TEST_F(LorvoDiagLoopbackTest, TheEngineWorksOnACopyOfTheCallersParameters) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetLoopback(&params);
    params.PacketsToSend = 20000;
    params.AcceptBroadcastPackets = FALSE;
    params.ContinueOnMissingPacket = TRUE;
    TEVO_TXRX_PARAMETERS given;
    std::memcpy(&given, &params, sizeof(given));
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkSettings(handle_, &settings), HWA_SUCCESS);
    EXPECT_EQ(_TevoLorvoTestMacLoopback(node, &params, &settings, 0, nullptr, nullptr), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(&given, &params, sizeof(given)), 0);
    // One pass of the engine's own size, whatever the caller asked for.
    EXPECT_EQ(node->TestStatistics.PacketsSent, TEVO_LOOPBACK_RUN_PACKETS);
    // The caller's settings come back out of loopback.
    EXPECT_EQ(settings.LoopbackMode, HWA_LOOPBACK_NONE);
    EXPECT_EQ(_TevoLorvoLoopback(node, nullptr, nullptr, 0, nullptr, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(LorvoDiagLoopbackTest, MissingFramesRestartTheAdapterAtMostTheRetryLimitTimes) {
    struct Case {
        u32 loseEvery, loseLimit; // the MAC loopback loses every this many frames, at most this many
        HWA_STATUS status;
        u32 restarts;
        bool tooMany;
    };
    // One pass of 5000 frames, a restart after each pass that missed a frame, at most 3 restarts.
    const Case cases[] = {
        // One frame lost: the pass after the restart makes up for it.
        {2000, 1, HWA_SUCCESS, 1, false},
        // A miss in each pass: the fourth restart is one too many.
        {1000, 0, TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED, 3, true},
        // The pass after the restart missed one too: the run has its frames, and its verdict is the miss.
        {3000, 0, TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED, 2, false},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node();
        ASSERT_NE(node, nullptr);
        Knobs().macLoopbackLoseEvery = c.loseEvery;
        Knobs().macLoopbackLoseLimit = c.loseLimit;
        TEVO_TXRX_PARAMETERS params;
        _TevoPresetLoopback(&params);
        params.PacketsToSend = TEVO_LOOPBACK_RUN_PACKETS; // the limit of 3 restarts
        (void)Messages();
        EXPECT_EQ(_TevoLorvoTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), c.status)
            << c.loseEvery;
        const auto lines = Messages();
        u32 restarts = 0;
        for (const std::string& line : lines) {
            restarts += line.find("Resetting and continuing. Packets Sent:") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(restarts, c.restarts) << c.loseEvery;
        EXPECT_EQ(Said(lines, "Too many times a packet was expected and not received."), c.tooMany)
            << c.loseEvery;
        EXPECT_EQ(Said(lines, "Loopback test failes: Expected packet was not received"),
                  c.status != HWA_SUCCESS)
            << c.loseEvery;
        EXPECT_FALSE(Model().macLoopback()) << c.loseEvery;
    }
}

TEST_F(LorvoDiagLoopbackTest, NoLinkAfterTheFinalResetIsNoFailure) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    // No link partner: only the MAC loopback brings the link up.
    Model().setLinkSpeed(-1);
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetLoopback(&params);
    EXPECT_EQ(_TevoLorvoTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr), HWA_SUCCESS);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, TEVO_LOOPBACK_RUN_PACKETS);
    EXPECT_FALSE(Model().macLoopback());
    EXPECT_EQ(HwaResetLink(handle_, nullptr, nullptr), HWA_ADAPTER_NO_LINK);
}

TEST_F(LorvoDiagLoopbackTest, AMacLoopbackTheFirmwareRefusesFailsWithoutTraffic) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    Knobs().fwReturnOpcode = kOpMacLoopback;
    Knobs().fwReturnCode = 1;
    Model().captureWire(true);
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetLoopback(&params);
    EXPECT_EQ(_TevoLorvoTestMacLoopback(node, &params, nullptr, 0, nullptr, nullptr),
              TEVO_STATUS_MAC_LOOPBACK_TEST_FAILED);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
    EXPECT_EQ(Model().dataPathCounts().wireFrames, 0u);
    EXPECT_FALSE(Model().macLoopback());
    EXPECT_TRUE(Said(Messages(), "Failed to enable MAC Loopback:"));
}

} // namespace
} // namespace lorvotest
