// The sender/responder protocol on two cabled gigabit ports: the command frame on the wire, the
// responder's echoes and commands (and what it refuses), the search for a responder, the sender's two
// passes and its pass rule, and a whole sender/responder run with the responder on a thread of its own.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "diag_nodes.h"
#include "host_thread.h"
#include "hwadebug.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_prim.h"
#include "tevodiag_responder.h"
#include "tevopacket.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::HostThread;

const u8 kRespBroadcastAddress[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool RespContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

// A diagnostic frame of `size` bytes from the node toward the destination, as the sender builds it.
std::vector<u8> RespDiagnosticFrame(TEVO_ADAPTER_NODE* node, const u8* destination, u32 size = 128) {
    TEVO_TXRX_PARAMETERS params{};
    params.PacketFormat = TEVO_SENDER_PACKET_FORMAT;
    params.PacketSize = size;
    std::vector<u8> frame(TEVO_MAX_FRAME_SIZE + 8);
    const u16 length = _TevoBuildPacket(node, &params, destination, 0, nullptr, frame.data());
    frame.resize(length);
    return frame;
}

// A command frame built by hand, so that its source and tag can be what the sender never sends.
std::vector<u8> RespCommandFrame(const u8* destination, const u8* source, u32 command) {
    std::vector<u8> frame(TEVO_COMMAND_PACKET_SIZE, 0);
    std::memcpy(frame.data(), destination, 6);
    std::memcpy(frame.data() + 6, source, 6);
    frame[12] = 100;
    std::memcpy(frame.data() + 14, "TEVO COMMAND", 12);
    frame[26] = static_cast<u8>(command);
    return frame;
}

// Every frame waiting on the node.
std::vector<std::vector<u8>> RespDrain(TEVO_ADAPTER_NODE* node) {
    std::vector<std::vector<u8>> frames;
    while (std::optional<std::vector<u8>> frame = DiagNodes::Receive(node)) {
        frames.push_back(*frame);
    }
    return frames;
}

// The frames the port put on the wire since the capture was cleared, without their check sequence.
std::vector<std::vector<u8>> RespSentOnWire(const DiagNodes& nodes, std::size_t port) {
    std::vector<std::vector<u8>> frames;
    for (const hwasim::EthernetWire::Captured& c : DiagNodes::Wire().captured(nodes.Port(port))) {
        frames.emplace_back(c.bytes.begin(), c.bytes.end() - 4);
    }
    return frames;
}

// ---- the responder loop, driven from its own periodic callback -------------------------------------------
//
// The loop runs on the test's thread; on the callback's first run the controller (node A) puts the
// script's frames on the cable, so that they arrive while the responder runs, in a known order. A stop
// command ends the loop; should it be ignored, the callback stops the loop after a while.

struct RespScript {
    TEVO_ADAPTER_NODE* sender = nullptr;
    std::vector<std::vector<u8>> frames; // sent on the callback's first run
    std::vector<std::vector<u8>> later;  // on its second run, after the responder took the first ones
    s32* stop = nullptr;
    u32 runs = 0;
};

void RespScriptCallback(void* context) {
    RespScript* script = static_cast<RespScript*>(context);
    const u32 run = script->runs++;
    if (run < 2) {
        for (const std::vector<u8>& frame : run == 0 ? script->frames : script->later) {
            EXPECT_EQ(DiagNodes::Send(script->sender, frame), 0u);
        }
    } else if (script->runs > 50 && script->stop != nullptr) {
        *script->stop = 1;
    }
}

struct RespLoopRun {
    HWA_STATUS result = 0;
    bool stoppedByCommand = false;
    std::vector<std::vector<u8>> atSender; // what came back to the controller
};

// 'withFlag' false runs the responder without a stop flag: only a stop command can end it then.
RespLoopRun RespRunLoop(DiagNodes& nodes, TEVO_TXRX_PARAMETERS& params, std::vector<std::vector<u8>> frames,
                        std::vector<std::vector<u8>> later = {}, bool withFlag = true) {
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    s32 stop = 0;
    s32* flag = withFlag ? &stop : nullptr;
    RespScript script{a, std::move(frames), std::move(later), flag, 0};
    EXPECT_EQ(TevoRegisterCallback(b, RespScriptCallback, 1, &script), 0u);
    RespLoopRun run;
    run.result = _TevoResponderLoop(b, &params, nullptr, flag);
    run.stoppedByCommand = script.runs <= 50;
    (void)TevoUnregisterCallback(b);
    DiagNodes::AdvanceMs(1);
    run.atSender = RespDrain(a);
    return run;
}

TEVO_TXRX_PARAMETERS RespControlledBy(TEVO_ADAPTER_NODE* controller) {
    TEVO_TXRX_PARAMETERS params{};
    params.RestrictToExpectedSource = TRUE;
    std::memcpy(params.ExpectedSourceAddress, controller->MacAddress, 6);
    return params;
}

// ---- the command frame ---------------------------------------------------------------------------------

TEST(RespCommandFrame, HundredBytesWithTagCommandAndData) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);

    u8 data[70];
    for (u32 i = 0; i < sizeof(data); i++) {
        data[i] = static_cast<u8>(0xA0 + i);
    }
    const struct {
        u32 command;
        const u8* data;
        u32 length;
    } cases[] = {{TEVO_RESPONDER_COMMAND_STOP, nullptr, 0},
                 {TEVO_RESPONDER_COMMAND_GET_IEEE_STATS, data, 48},
                 {0x01020304u, data, 70}};
    for (const auto& c : cases) {
        ASSERT_EQ(_TevoSendResponderCommand(a, b->MacAddress, c.command, c.data, c.length), 0u) << c.command;
        DiagNodes::AdvanceMs(1);
        const std::optional<std::vector<u8>> got = DiagNodes::Receive(b);
        ASSERT_TRUE(got.has_value()) << c.command;
        const std::vector<u8>& f = *got;
        ASSERT_EQ(f.size(), 100u);
        EXPECT_EQ(std::memcmp(f.data(), b->MacAddress, 6), 0);
        EXPECT_EQ(std::memcmp(f.data() + 6, a->MacAddress, 6), 0);
        EXPECT_EQ(f[12], 0x64);
        EXPECT_EQ(f[13], 0x00);
        EXPECT_EQ(std::string(f.begin() + 14, f.begin() + 26), "TEVO COMMAND");
        const u32 command = u32{f[26]} | u32{f[27]} << 8 | u32{f[28]} << 16 | u32{f[29]} << 24;
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(_TevoGetPacketCommand(f.data()), c.command);
        for (u32 i = 30; i < 100; i++) {
            const u8 expected = i - 30 < c.length ? data[i - 30] : 0;
            ASSERT_EQ(f[i], expected) << "byte " << i << " of command " << c.command;
        }
    }

    // 71 bytes do not fit: nothing is sent.
    u8 tooLong[71] = {};
    EXPECT_EQ(_TevoSendResponderCommand(a, b->MacAddress, TEVO_RESPONDER_COMMAND_RESET_ADAPTER, tooLong, 71),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoSendResponderCommand(nullptr, b->MacAddress, 1, nullptr, 0), HWA_PARAMETER_INVALID);
    DiagNodes::AdvanceMs(1);
    EXPECT_FALSE(DiagNodes::Receive(b).has_value());
}

// ---- the pass rule ---------------------------------------------------------------------------------------

TEST(RespPassRule, MoreThanAQuarterOfTheFramesMustComeBack) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    const struct {
        u64 received, sent;
        HWA_STATUS expected;
    } cases[] = {{25, 100, 0x886B700Bu}, {26, 100, 0}, {0, 0, 0x886B700Bu}, {1, 3, 0},
                 {1, 4, 0x886B700Bu},    {3, 11, 0},   {2, 11, 0x886B700Bu}};
    for (const auto& c : cases) {
        node->TestStatistics.PacketsReceived = c.received;
        node->TestStatistics.PacketsSent = c.sent;
        EXPECT_EQ(_TevoDetermineSenderResults(node), c.expected) << c.received << " of " << c.sent;
    }
    EXPECT_STREQ(TevoGetStatusText(0x886B700Bu, nullptr), "Too many missing packets");
    EXPECT_EQ(_TevoDetermineSenderResults(nullptr), HWA_PARAMETER_INVALID);
}

// ---- the responder ----------------------------------------------------------------------------------------

// Echoes go back with the addresses swapped; a get-statistics request is answered to its sender with
// one good frame fewer than the controller counted; the stop command ends the loop.
TEST(RespResponderLoop, EchoesAnswersStatisticsAndStopsOnCommand) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params = RespControlledBy(a);

    std::vector<std::vector<u8>> frames;
    for (u32 i = 0; i < 5; i++) {
        frames.push_back(RespDiagnosticFrame(a, b->MacAddress, 100 + 10 * i));
    }
    frames.push_back(RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_GET_IEEE_STATS));
    DebugCapture capture(HWA_DEBUG_PACKET_DUMP);
    const RespLoopRun run = RespRunLoop(
        nodes, params, frames, {RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_STOP)});

    EXPECT_TRUE(run.stoppedByCommand);
    EXPECT_EQ(run.result, 0u) << "5 echoes of 5 frames pass";
    EXPECT_EQ(b->TestStatistics.PacketsReceived, 5u);
    EXPECT_EQ(b->TestStatistics.PacketsSent, 5u);
    ASSERT_EQ(run.atSender.size(), 6u) << "five echoes and the statistics answer";
    for (u32 i = 0; i < 5; i++) {
        const std::vector<u8>& echo = run.atSender[i];
        ASSERT_EQ(echo.size(), frames[i].size());
        EXPECT_EQ(std::memcmp(echo.data(), a->MacAddress, 6), 0);
        EXPECT_EQ(std::memcmp(echo.data() + 6, b->MacAddress, 6), 0);
        EXPECT_TRUE(std::equal(echo.begin() + 12, echo.end(), frames[i].begin() + 12)) << i;
    }
    const std::vector<u8>& answer = run.atSender[5];
    ASSERT_EQ(answer.size(), 100u);
    EXPECT_EQ(std::memcmp(answer.data(), a->MacAddress, 6), 0) << "to the request's source, not broadcast";
    EXPECT_EQ(_TevoGetPacketCommand(answer.data()), TEVO_RESPONDER_COMMAND_GET_IEEE_STATS);
    u64 good = 0;
    std::memcpy(&good, answer.data() + 30, 8);
    EXPECT_EQ(good, 5u) << "six good frames arrived before the answer; the request is not counted";

    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(RespContains(lines, "Responder received get IEEE stats command"));
    EXPECT_TRUE(RespContains(lines, "Responder received stop command"));
    EXPECT_TRUE(RespContains(lines, "Data not null. Copying 48 bytes"));
}

// A responder started without a stop flag has one of its own, which a stop command sets.
TEST(RespResponderLoop, AResponderWithoutAStopFlagEndsOnAStopCommand) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params = RespControlledBy(a);
    const RespLoopRun run =
        RespRunLoop(nodes, params, {RespDiagnosticFrame(a, b->MacAddress, 200)},
                    {RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_STOP)}, false);
    EXPECT_TRUE(run.stoppedByCommand);
    EXPECT_EQ(run.result, 0u) << "one echo of one frame passes";
    EXPECT_EQ(run.atSender.size(), 1u);
}

// A node whose statistics cannot be read answers with zeros: one frame fewer than none is still none,
// never the largest count there is.
TEST(RespResponderLoop, StatisticsAnswerWithoutStatisticsReportsNoFrames) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params = RespControlledBy(a);
    const auto slot = b->FunctionTable.GetIeeeStatistics;
    b->FunctionTable.GetIeeeStatistics = nullptr;
    const RespLoopRun run =
        RespRunLoop(nodes, params,
                    {RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_GET_IEEE_STATS)},
                    {RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_STOP)});
    b->FunctionTable.GetIeeeStatistics = slot;

    EXPECT_TRUE(run.stoppedByCommand);
    ASSERT_EQ(run.atSender.size(), 1u) << "the statistics answer";
    const std::vector<u8>& answer = run.atSender[0];
    ASSERT_EQ(answer.size(), 100u);
    EXPECT_EQ(_TevoGetPacketCommand(answer.data()), TEVO_RESPONDER_COMMAND_GET_IEEE_STATS);
    u64 good = 1;
    std::memcpy(&good, answer.data() + 30, 8);
    EXPECT_EQ(good, 0u);
}

// What the responder refuses: commands from anyone but its controller, a frame whose tag differs in one
// byte, an unhandled command, frames that are not diagnostic frames and echoes toward a group address.
// Without a controller configured no command is obeyed. A broadcast search frame is echoed.
TEST(RespResponderLoop, ObeysOnlyItsControllerAndEchoesOnlyDiagnosticFrames) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    const u8 stranger[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};
    const u8 group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

    for (bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "controller configured" : "no controller");
        TEVO_TXRX_PARAMETERS params = configured ? RespControlledBy(a) : TEVO_TXRX_PARAMETERS{};
        std::vector<std::vector<u8>> frames;
        frames.push_back(RespCommandFrame(b->MacAddress, stranger, TEVO_RESPONDER_COMMAND_STOP));
        std::vector<u8> badTag = RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_STOP);
        badTag[20] ^= 0x01;
        frames.push_back(badTag);
        frames.push_back(RespCommandFrame(b->MacAddress, a->MacAddress, 7)); // unhandled
        std::vector<u8> plain = RespDiagnosticFrame(a, b->MacAddress);
        plain[20] ^= 0xFF; // no diagnostic template any more
        frames.push_back(plain);
        std::vector<u8> fromGroup = RespDiagnosticFrame(a, b->MacAddress);
        std::memcpy(fromGroup.data() + 6, group, 6);
        frames.push_back(fromGroup);
        frames.push_back(RespDiagnosticFrame(a, kRespBroadcastAddress)); // a search: echoed
        frames.push_back(RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_STOP));
        DebugCapture capture(HWA_DEBUG_PACKET_DUMP);
        const RespLoopRun run = RespRunLoop(nodes, params, frames);
        EXPECT_EQ(run.stoppedByCommand, configured);
        ASSERT_EQ(run.atSender.size(), 1u) << "only the search frame comes back";
        EXPECT_EQ(std::memcmp(run.atSender[0].data(), a->MacAddress, 6), 0);
        EXPECT_EQ(std::memcmp(run.atSender[0].data() + 6, b->MacAddress, 6), 0);
        EXPECT_EQ(b->TestStatistics.PacketsReceived, 1u);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(RespContains(lines, "Responder received unhandled command 0x7"), configured);
        EXPECT_TRUE(RespContains(lines, "Responder ignored command 0x3 from an unexpected source"));
        DiagNodes::AdvanceMs(1);
        RespDrain(b);
    }
}

// With SmartEchoDisabled the echo keeps both addresses as they arrived.
TEST(RespResponderLoop, SmartEchoDisabledLeavesTheAddresses) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params = RespControlledBy(a);
    params.SmartEchoDisabled = TRUE;
    const std::vector<u8> frame = RespDiagnosticFrame(a, b->MacAddress, 200);
    DiagNodes::Wire().clearCaptured(nodes.Port(1));
    const RespLoopRun run = RespRunLoop(
        nodes, params, {frame, RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_STOP)});
    EXPECT_TRUE(run.stoppedByCommand);
    const std::vector<std::vector<u8>> sent = RespSentOnWire(nodes, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], frame) << "the echo is the frame as received";
}

// With AddFabricTag the echo goes out with the 8-byte fabric tag in front of it, the adapter told so;
// afterwards the adapter's flag is clear again.
TEST(RespResponderLoop, FabricTagLeadsTheEcho) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params = RespControlledBy(a);
    params.AddFabricTag = TRUE;
    const std::vector<u8> frame = RespDiagnosticFrame(a, b->MacAddress, 300);
    DiagNodes::Wire().clearCaptured(nodes.Port(1));
    const RespLoopRun run = RespRunLoop(
        nodes, params, {frame, RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_STOP)});
    EXPECT_TRUE(run.stoppedByCommand);
    const std::vector<std::vector<u8>> sent = RespSentOnWire(nodes, 1);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), frame.size() + 8);
    // Untagged frames give a tag of zeros: the descriptor words it copies hold no VLAN tag.
    EXPECT_EQ(std::vector<u8>(sent[0].begin(), sent[0].begin() + 8), std::vector<u8>(8, 0));
    EXPECT_EQ(std::memcmp(sent[0].data() + 8, a->MacAddress, 6), 0);
    EXPECT_EQ(std::memcmp(sent[0].data() + 14, b->MacAddress, 6), 0);
    EXPECT_TRUE(std::equal(sent[0].begin() + 20, sent[0].end(), frame.begin() + 12));
    EXPECT_EQ(_HwaHandleToAdapterStructure(b->AdapterHandle)->TxOffloadContext.FabricTag, 0);
}

// ---- the search for a responder ---------------------------------------------------------------------------

// A test-side partner that answers each search frame right away, from node B.
void RespEchoAtOnce(void* context) {
    TEVO_ADAPTER_NODE* b = static_cast<TEVO_ADAPTER_NODE*>(context);
    while (std::optional<std::vector<u8>> frame = DiagNodes::Receive(b)) {
        std::vector<u8> echo = *frame;
        std::memcpy(echo.data(), frame->data() + 6, 6);
        std::memcpy(echo.data() + 6, b->MacAddress, 6);
        EXPECT_EQ(DiagNodes::Send(b, echo), 0u);
    }
}

TEST(RespFindResponder, FoundOnTheFirstProbeReportsOneAttempt) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    ASSERT_EQ(TevoRegisterCallback(a, RespEchoAtOnce, 1, b), 0u);
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    s32 stop = 0;
    u8 found[6] = {};
    EXPECT_EQ(_TevoFindResponder(a, found, nullptr, &stop), 0u);
    (void)TevoUnregisterCallback(a);
    EXPECT_EQ(std::memcmp(found, b->MacAddress, 6), 0);
    EXPECT_EQ(a->TestState, TEVO_TEST_PHASE_RESPONDER_FOUND);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(RespContains(lines, "Responder Found!"));
    EXPECT_TRUE(RespContains(lines, "1 attempts to find responder"));
}

TEST(RespFindResponder, NeverFoundAfterNineProbesReportsTenAttempts) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    DiagNodes::Wire().clearCaptured(nodes.Port(0));
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    s32 stop = 0;
    u8 found[6] = {};
    EXPECT_EQ(_TevoFindResponder(a, found, nullptr, &stop), 0x486B7001u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(RespContains(lines, "10 attempts to find responder"));
    EXPECT_TRUE(RespContains(lines, "Responder not found first try, resetting and trying again"));
    u32 probes = 0;
    for (const std::vector<u8>& f : RespSentOnWire(nodes, 0)) {
        probes += std::memcmp(f.data(), kRespBroadcastAddress, 6) == 0 && _TevoIsDiagnosticPacket(f.data());
    }
    EXPECT_EQ(probes, 8u * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9)) << "nine probes of 8, 16, ... 72 frames";

    // The sender test ends there with the search's verdict.
    EXPECT_EQ(_TevoGenericTestSender(a, 10, nullptr, 0, 0, &stop), 0x486B7001u);
    EXPECT_TRUE(RespContains(capture.Lines(), "_TevoGenericTestSender: Responder Not Found"));
    EXPECT_EQ(a->TestState, TEVO_TEST_PHASE_LOOKING_FOR_RESPONDER);
}

TEST(RespFindResponder, MissingNodeOrBuffers) {
    s32 stop = 0;
    u8 address[6] = {};
    TEVO_TXRX_PARAMETERS params{};
    EXPECT_EQ(_TevoFindResponder(nullptr, address, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoProbeForResponder(nullptr, &params, kRespBroadcastAddress, address, &stop),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoGenericTestSender(nullptr, 1, nullptr, 0, 0, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoGenericTestResponder(nullptr, &params, 0, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoTransmitToResponder(nullptr, &params, address, 0, 0, nullptr, &stop),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(
        _TevoTransmitAndReceiveToResponder(nullptr, 1, nullptr, 0, nullptr, 0xFF020001u, address, &stop),
        HWA_PARAMETER_INVALID);
}

TEST(RespFindResponder, NoLinkEndsWithAdapterHasNoLink) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    DiagNodes::Wire().connect(nodes.Port(0), hwasim::WireMode::Unplugged);
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    s32 stop = 0;
    u8 found[6] = {};
    EXPECT_EQ(_TevoFindResponder(a, found, nullptr, &stop), HWA_ADAPTER_NO_LINK);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(RespContains(lines, "_TevoFindResponder - Adapter didnt link. Resetting and retrying.."));
    EXPECT_TRUE(RespContains(lines, "_TevoFindResponder - *Invalid* link state!"));
}

// ---- the sender's transmit phase -----------------------------------------------------------------------

// Without echoes the first pass fails and a second, paced pass runs; when every frame comes back (a
// node in loopback sending to its own address) one pass suffices.
TEST(RespTransmitToResponder, SecondPacedPassOnlyAfterAFailingOne) {
    for (bool echoing : {false, true}) {
        SCOPED_TRACE(echoing ? "looped back" : "silent partner");
        DiagNodes nodes = echoing ? DiagNodes::Looped() : DiagNodes::Cabled();
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* a = nodes.Node(0);
        const u8* responder = echoing ? a->MacAddress : nodes.Node(1)->MacAddress;
        DiagNodes::Wire().clearCaptured(nodes.Port(0));
        TEVO_TXRX_PARAMETERS params{};
        params.PacketsToSend = 20;
        params.PacketSize = 200;
        s32 stop = 0;
        DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
        const HWA_STATUS result = _TevoTransmitToResponder(a, &params, responder, 0, 0, nullptr, &stop);
        EXPECT_EQ(result, echoing ? 0u : 0x886B700Bu);
        EXPECT_EQ(params.TxPacketPacingDisabled, echoing ? TRUE : FALSE)
            << "pacing goes on for the second pass";
        EXPECT_EQ(a->TestStatistics.PacketsSent, 20u);
        if (echoing) {
            EXPECT_GE(a->TestStatistics.PacketsReceived, 19u) << "the last echo may still be on its way";
        } else {
            EXPECT_EQ(RespSentOnWire(nodes, 0).size(), 40u) << "two passes of 20";
        }
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(RespContains(lines, "_TevoDetermineSenderResults:"));
        EXPECT_TRUE(RespContains(lines, " PacketsSent = 20"));
    }
}

// A stop request during the pass ends the phase with "Transmit failure"; no second pass follows.
void RespStopAtOnce(void* context) {
    *static_cast<s32*>(context) = 1;
}

// Frames larger than the 16384-byte transmit buffer (a fabric tag in front of it counted) are refused
// before anything is built or sent.
TEST(RespTransmitToResponder, FramesBeyondTheBufferAreRefused) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    for (u32 size : {16384u, 16385u}) {
        SCOPED_TRACE(size);
        const bool fits = size <= TEVO_MAX_FRAME_SIZE;
        TEVO_TXRX_PARAMETERS params{};
        params.PacketFormat = TEVO_SENDER_PACKET_FORMAT;
        params.PacketSize = size;
        params.AddFabricTag = TRUE;
        s32 stop = 1; // stopped at once: only the refusal answers 1
        EXPECT_EQ(_TevoTransmitToResponder(a, &params, b->MacAddress, 0, 0, nullptr, &stop) == 1u, !fits);
        EXPECT_EQ(_TevoProbeForResponder(a, &params, b->MacAddress, nullptr, &stop) == 1u, !fits);
        EXPECT_EQ(params.TxPacketPacingDisabled, fits ? TRUE : FALSE) << "a refused call changes nothing";
    }
}

TEST(RespTransmitToResponder, StoppedRunReportsTransmitFailure) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    s32 stop = 0;
    ASSERT_EQ(TevoRegisterCallback(a, RespStopAtOnce, 1, &stop), 0u);
    TEVO_TXRX_PARAMETERS params{};
    params.PacketsToSend = 0xFFFFFFFF; // until stopped
    EXPECT_EQ(_TevoTransmitToResponder(a, &params, nodes.Node(1)->MacAddress, 0, 0, nullptr, &stop),
              0xC86B7004u);
    (void)TevoUnregisterCallback(a);
    EXPECT_EQ(params.TxPacketPacingDisabled, TRUE);
}

// An adapter that can no longer send: each failed frame is reported and counts toward the pass, so the
// phase still ends (after its two passes) instead of trying for ever. The responder reports a failed
// echo and leaves the rest of its batch for the next round.
HWA_STATUS RespTransmitFails(HWA_ADAPTER_HANDLE, u32, void*, u32, void*) {
    return 0xC86A2024u; // "Transmit packet timed out"
}

TEST(RespTransmitToResponder, FailingTransmitsEndThePass) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    _HwaHandleToAdapterStructure(a->AdapterHandle)->Functions.TransmitDataOnQueue = RespTransmitFails;
    TEVO_TXRX_PARAMETERS params{};
    params.PacketsToSend = 10;
    s32 stop = 0;
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    EXPECT_EQ(_TevoTransmitToResponder(a, &params, b->MacAddress, 0, 0, nullptr, &stop), 0x886B700Bu);
    EXPECT_EQ(a->TestStatistics.PacketsSent, 0u);
    EXPECT_EQ(a->TestStatistics.TransmitErrors, 10u) << "the second pass's failures";
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(RespContains(
        lines, "HwaTransmitDataAndConfirm on queue 0 failed code c86a2024, Transmit packet timed out"));

    _HwaHandleToAdapterStructure(b->AdapterHandle)->Functions.TransmitDataOnQueue = RespTransmitFails;
    TEVO_TXRX_PARAMETERS responderParams = RespControlledBy(a);
    const RespLoopRun run =
        RespRunLoop(nodes, responderParams,
                    {RespDiagnosticFrame(a, b->MacAddress), RespDiagnosticFrame(a, b->MacAddress)},
                    {RespCommandFrame(b->MacAddress, a->MacAddress, TEVO_RESPONDER_COMMAND_STOP)});
    EXPECT_TRUE(run.stoppedByCommand);
    EXPECT_TRUE(run.atSender.empty());
    EXPECT_EQ(b->TestStatistics.TransmitErrors, 2u) << "one failed echo per round";
    EXPECT_EQ(b->TestStatistics.PacketsSent, 0u);
}

// Lock-step traffic toward a responder: every frame's echo is verified; a node in loopback sending to
// its own address is its own responder.
TEST(RespTransmitAndReceiveToResponder, EveryEchoVerified) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    s32 stop = 0;
    EXPECT_EQ(_TevoTransmitAndReceiveToResponder(node, 30, nullptr, 0, nullptr, 0xFF020001u, node->MacAddress,
                                                 &stop),
              0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 30u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 30u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
}

// ---- a whole run: the responder on its own thread
// ------------------------------------------------------------

// The responder's thread, a thread of the simulated host: the responder's periodic callback tells the
// test that its loop runs; the thread is stopped and joined whatever the test's outcome. The flags the
// two threads share are atomic.
void RespResponderRunning(void* context) {
    static_cast<std::atomic<bool>*>(context)->store(true);
}

class RespResponderThread {
  public:
    RespResponderThread(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
        EXPECT_EQ(TevoRegisterCallback(node, RespResponderRunning, 1, &running_), 0u);
        thread_.emplace([this, node, params] {
            result_ = node->FunctionTable.TestResponder(node, params, 0, &stop_);
            done_ = true;
        });
    }
    ~RespResponderThread() {
        std::atomic_ref<s32>(stop_).store(1);
        thread_.reset();
    }
    RespResponderThread(const RespResponderThread&) = delete;
    RespResponderThread& operator=(const RespResponderThread&) = delete;

    bool WaitRunning() const {
        return HostThread::WaitFor([this] { return running_.load(); });
    }
    bool WaitDone() const {
        return HostThread::WaitFor([this] { return done_.load(); });
    }
    s32 Stop() const { return std::atomic_ref<const s32>(stop_).load(); }
    HWA_STATUS Result() const { return result_; }

  private:
    std::atomic<bool> running_{false};
    std::atomic<bool> done_{false};
    s32 stop_ = 0;
    std::atomic<HWA_STATUS> result_{1};
    std::optional<HostThread> thread_;
};

TEST(RespSenderAndResponder, ResponderOnItsOwnThread) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    b->FunctionTable.TestResponder = _TevoGenericTestResponder;
    a->FunctionTable.TestSender = _TevoGenericTestSender;
    a->FunctionTable.TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep;

    TEVO_TXRX_PARAMETERS params = RespControlledBy(a);
    RespResponderThread responder(b, &params);
    ASSERT_TRUE(responder.WaitRunning()) << "the responder's loop runs";

    // The sender finds the responder and sends it 200 frames. How many echoes are back when the sender
    // counts depends on how the two threads take turns, so only a clear pass or the pass rule's verdict
    // are accepted; the lock-step run below waits for every echo.
    s32 stopA = 0;
    const u8 payload[4] = {1, 2, 3, 4};
    const HWA_STATUS sent =
        a->FunctionTable.TestSender(a, 200, nullptr, sizeof(payload),
                                    static_cast<u64>(reinterpret_cast<std::uintptr_t>(payload)), &stopA);
    EXPECT_TRUE(sent == 0 || sent == 0x886B700Bu) << std::hex << sent;
    EXPECT_EQ(a->TestState, TEVO_TEST_PHASE_TRANSMITTING) << "the responder was found";
    EXPECT_EQ(a->TestStatistics.PacketsSent, 200u);

    // Echoes of the sender's frames may still be on their way; they would meet the lock-step run as
    // frames that fail its compare. Wait (in virtual time) until the responder has echoed the 200 frames
    // or stopped echoing (a frame lost to a full ring never comes), then until the port has been quiet
    // for 50 virtual ms.
    u64 echoed = 0;
    for (u32 quiet = 0; quiet < 50 && echoed < 200;) {
        DiagNodes::AdvanceMs(1);
        RespDrain(a);
        const u64 now = std::atomic_ref<const u64>(b->TestStatistics.PacketsReceived).load();
        quiet = now == echoed ? quiet + 1 : 0;
        echoed = now;
    }
    for (u32 quiet = 0; quiet < 50;) {
        DiagNodes::AdvanceMs(1);
        quiet = RespDrain(a).empty() ? quiet + 1 : 0;
    }

    // Lock-step traffic toward the responder, every echo verified.
    EXPECT_EQ(_TevoTestTransmitAndReceiveWithResponder(a, 50, nullptr, 0, nullptr, 0xFF020001u, &stopA), 0u);

    // The statistics request is answered to the controller.
    RespDrain(a);
    ASSERT_EQ(_TevoSendResponderCommand(a, b->MacAddress, TEVO_RESPONDER_COMMAND_GET_IEEE_STATS, nullptr, 0),
              0u);
    std::optional<std::vector<u8>> answer;
    for (u32 ms = 0; !answer && ms < 1000; ++ms) {
        DiagNodes::AdvanceMs(1);
        answer = DiagNodes::Receive(a);
        while (answer && _TevoGetPacketCommand(answer->data()) != TEVO_RESPONDER_COMMAND_GET_IEEE_STATS) {
            answer = DiagNodes::Receive(a); // a late echo
        }
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(std::memcmp(answer->data(), a->MacAddress, 6), 0);
    EXPECT_EQ(std::memcmp(answer->data() + 6, b->MacAddress, 6), 0);

    // The controller stops the responder.
    ASSERT_EQ(_TevoSendResponderCommand(a, b->MacAddress, TEVO_RESPONDER_COMMAND_STOP, nullptr, 0), 0u);
    EXPECT_TRUE(responder.WaitDone()) << "the stop command ended the responder";
    EXPECT_EQ(responder.Stop(), 1);
    EXPECT_EQ(responder.Result(), 0u) << "the responder echoed what it received";
    EXPECT_GT(b->TestStatistics.PacketsReceived, 0u);
}

} // namespace

namespace {

// ---- the line-loopback partner ----------------------------------------------------------------------------

// The partner switches line loopback on when its link changes; an adapter without line loopback ends the
// run with "Not Implemented" there. The link changes for real: the partner's periodic callback, which runs
// once after the adapter started and before the partner's loop, has the other end of the cable start a
// link cycle, so the adapter's link drops and comes back and its model raises the link-change cause that
// the adapter's own check reads. The line-loopback operation is the adapter's own, then a stand-in that
// counts the calls.
hwasim::Bdf g_respOtherEnd{};
std::atomic<u32> g_respLineLoopbackCalls{0};
void RespChangeLink(void*) {
    DiagNodes::Wire().restarted(g_respOtherEnd);
}
HWA_STATUS RespLineLoopbackCounted(HWA_ADAPTER_HANDLE, BOOLEAN enable) {
    g_respLineLoopbackCalls++;
    return enable ? 0 : 0x1234u;
}

TEST(RespLineLoopbackResponder, SwitchesLineLoopbackOnALinkChange) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    HWA_ADAPTER_FUNCTIONS& functions = _HwaHandleToAdapterStructure(b->AdapterHandle)->Functions;
    g_respOtherEnd = nodes.Port(0);
    ASSERT_EQ(TevoRegisterCallback(b, RespChangeLink, 1, nullptr), 0u);
    s32 stop = 0;
    // Should the partner not end, the test stops it (after 20 virtual seconds).
    std::atomic<bool> ended{false};
    std::optional<HostThread> watchdog(std::in_place, [&] {
        (void)HostThread::WaitFor([&] { return ended.load(); }, 20'000);
        std::atomic_ref<s32>(stop).store(1);
    });
    {
        DebugCapture capture(HWA_DEBUG_MEDIA);
        EXPECT_EQ(_TevoLineLoopbackResponder(b, nullptr, &stop), HWA_NOT_IMPLEMENTED)
            << "the g126 has no line loopback";
        EXPECT_TRUE(RespContains(capture.Lines(), "Link changed interrupt - querying"));
    }
    ended = true;
    watchdog.reset();
    std::atomic_ref<s32>(stop).store(0);
    {
        // An adapter with line loopback keeps it until stopped; at the end it is switched off and the
        // last status of switching it on stands.
        g_respLineLoopbackCalls = 0;
        functions.YonnSetLineLoopback = RespLineLoopbackCounted;
        // Another thread stops the partner once the loopback is on (or after 20 virtual seconds).
        HostThread stopper([&] {
            (void)HostThread::WaitFor([] { return g_respLineLoopbackCalls != 0; }, 20'000);
            std::atomic_ref<s32>(stop).store(1);
        });
        EXPECT_EQ(_TevoLineLoopbackResponder(b, nullptr, &stop), 0u);
        stopper.Join();
        EXPECT_EQ(g_respLineLoopbackCalls, 2u) << "on at the change, off at the end";
    }
    (void)TevoUnregisterCallback(b);

    // Stopped before it starts: the start's status, and no line-loopback call.
    stop = 1;
    g_respLineLoopbackCalls = 0;
    EXPECT_EQ(_TevoLineLoopbackResponder(b, nullptr, &stop), 0u);
    EXPECT_EQ(g_respLineLoopbackCalls, 1u) << "only the final switch-off";
    EXPECT_EQ(_TevoLineLoopbackResponder(nullptr, nullptr, &stop), HWA_PARAMETER_INVALID);
}

} // namespace

namespace {

// ---- against the wire's scripted partner acting as a responder ------------------------------------------

// The partner echoes at once: the first probe finds it; it answers a statistics request with the good
// frames it counted, the request not included.
TEST(RespScriptedPartner, FoundAtOnceAndAnswersStatistics) {
    DiagNodes nodes = DiagNodes::WithPeer("partner_echo = true\npartner_commands = true\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    s32 stop = 0;
    u8 found[6] = {};
    ASSERT_EQ(_TevoFindResponder(a, found, nullptr, &stop), 0u);
    EXPECT_TRUE(RespContains(capture.Lines(), "1 attempts to find responder"));
    EXPECT_EQ(a->TestStatistics.PacketsSent, 1u) << "the first frame of the first probe was answered";
    // The partner answers the search's broadcast from its own station address: that is the responder.
    const u8 partner[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(std::memcmp(found, partner, 6), 0);

    ASSERT_EQ(_TevoSendResponderCommand(a, partner, TEVO_RESPONDER_COMMAND_CLEAR_STATISTICS, nullptr, 0), 0u);
    for (u32 i = 0; i < 4; i++) {
        ASSERT_EQ(DiagNodes::Send(a, RespDiagnosticFrame(a, partner)), 0u);
    }
    DiagNodes::AdvanceMs(1);
    RespDrain(a);
    ASSERT_EQ(_TevoSendResponderCommand(a, partner, TEVO_RESPONDER_COMMAND_GET_IEEE_STATS, nullptr, 0), 0u);
    DiagNodes::AdvanceMs(1);
    const std::vector<std::vector<u8>> back = RespDrain(a);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(_TevoGetPacketCommand(back[0].data()), TEVO_RESPONDER_COMMAND_GET_IEEE_STATS);
    u64 good = 0;
    std::memcpy(&good, back[0].data() + 30, 8);
    EXPECT_EQ(good, 4u);
}

// An answer whose source is a group address names no station: the search does not take it for the
// responder. A partner forced to answer from the broadcast or a multicast address is never found; from
// its own station address it is found at once.
TEST(RespScriptedPartner, AnAnswerFromAGroupAddressIsNoResponder) {
    DiagNodes nodes = DiagNodes::WithPeer("partner_echo = true\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    hwasim::WirePortSettings* settings = DiagNodes::Wire().settings(nodes.Port(0));
    ASSERT_NE(settings, nullptr);
    const std::array<u8, 6> groups[] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                        {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}};
    for (const std::array<u8, 6>& group : groups) {
        settings->partnerAddress = group;
        s32 stop = 0;
        u8 found[6] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
        EXPECT_EQ(_TevoFindResponder(a, found, nullptr, &stop), 0x486B7001u);
        EXPECT_NE(std::memcmp(found, group.data(), 6), 0);
    }
    const std::array<u8, 6> station = {0x02, 0x00, 0x00, 0x0A, 0x0B, 0x0C};
    settings->partnerAddress = station;
    s32 stop = 0;
    u8 found[6] = {};
    ASSERT_EQ(_TevoFindResponder(a, found, nullptr, &stop), 0u);
    EXPECT_EQ(std::memcmp(found, station.data(), 6), 0);
}

// The sender test against partners that answer one frame in four (the first pass fails, and the paced
// second one too: 25 of 100 is not more than a quarter) and two in three (passes at once).
TEST(RespScriptedPartner, SenderJudgesLostEchoes) {
    const struct {
        const char* keys;
        HWA_STATUS expected;
        u32 passes;
    } cases[] = {{"partner_drop_k = 3\npartner_drop_n = 4\n", 0x886B700Bu, 2},
                 {"partner_drop_k = 1\npartner_drop_n = 3\n", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        DiagNodes nodes = DiagNodes::WithPeer(std::string("partner_echo = true\n") + c.keys);
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* a = nodes.Node(0);
        // The search's frames are answered by whatever the script lets through; then the numbering
        // starts again for the traffic.
        s32 stop = 0;
        u8 found[6] = {};
        ASSERT_EQ(_TevoFindResponder(a, found, nullptr, &stop), 0u);
        DiagNodes::Wire().restartPartner(nodes.Port(0));
        DiagNodes::Wire().clearCaptured(nodes.Port(0));
        TEVO_TXRX_PARAMETERS params{};
        params.PacketsToSend = 100;
        EXPECT_EQ(_TevoTransmitToResponder(a, &params, found, 0, 0, nullptr, &stop), c.expected);
        EXPECT_EQ(RespSentOnWire(nodes, 0).size(), 100u * c.passes);
    }
}

} // namespace
