// The throughput pair, the two-adapter sender/responder test and the peer test on two cabled gigabit
// ports: the count asked for and the stop command that ends it, commands from anybody but the partner,
// the echo round and its failures, the speeds the peer test walks and the link attempts it makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "diag_nodes.h"
#include "host_thread.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_responder.h"
#include "tevodiag_throughput.h"
#include "tevopacket.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::HostThread;

// The status the engines return when a port has no link; the traces further down print the same
// code as "Adapter has no link".
constexpr HWA_STATUS kThruNoLink = 0xC86A2008u;
constexpr HWA_STATUS kThruNotForMe = 0x486B701Au; // only frames for somebody else were pending
// Has the same value as kThruNotForMe, so the status alone cannot tell a misaddressed echo from a
// damaged one. The tests that expect either therefore check the traced error text as well.
constexpr HWA_STATUS kThruFailedValidation = 0x486B701Au;
// A source address used by neither port. The 0x02 in the first byte marks it as locally
// administered and unicast, so it is a valid station address.
const u8 kThruForeign[6] = {0x02, 0x00, 0x00, 0xEE, 0xEE, 0x01};

// Compares whole lines, not parts of them. A check that a line is absent therefore proves
// something only while its text is spelled exactly as the engine traces it.
bool ThruHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

// The parameters the API gives the throughput pair, on ports the fixture already started (no reset,
// so that frames queued before the test stay queued).
TEVO_TXRX_PARAMETERS ThruPairParams(u64 count) {
    // Value initialisation leaves every field not set below at zero. RestrictToExpectedSource is
    // therefore off and the frame size fixed until a test changes them.
    TEVO_TXRX_PARAMETERS params{};
    params.PacketFormat = 0xFFFFFFFFFF010001ull;
    params.PacketSize = 1024;
    params.GenerateRandomPacketData = TRUE;
    params.AcceptBroadcastPackets = TRUE;
    // Both directions get the same count, but only the receiver's matters in a pair run: the
    // sender is given 0 here and takes its number from the receiver's command.
    params.PacketsToSend = count;
    params.PacketsToReceive = count;
    params.DontResetAdapter = TRUE;
    params.DontStartAdapter = TRUE;
    return params;
}

// A command frame from `source` to broadcast, with an optional u64 of data.
std::vector<u8> ThruCommandFrame(const u8* source, u32 command, u64 data = 0) {
    // Bytes not written below stay zero, and the data bytes written last need a size of at least
    // 38.
    std::vector<u8> frame(TEVO_COMMAND_PACKET_SIZE, 0);
    std::memset(frame.data(), 0xFF, 6);
    std::memcpy(frame.data() + 6, source, 6);
    frame[12] = 100;
    // Copies the 12 letters without the terminating zero. They fill bytes 14 to 25, directly
    // before the command byte at 26.
    std::memcpy(frame.data() + 14, "TEVO COMMAND", 12);
    // Only the low byte of the command is stored, so a command above 255 would be cut.
    frame[26] = static_cast<u8>(command);
    for (u32 i = 0; i < 8; ++i) {
        // Little-endian, lowest byte first: a count of 50 puts 0x32 in byte 30 and zeros in bytes
        // 31 to 37.
        frame[30 + i] = static_cast<u8>(data >> (8 * i));
    }
    return frame;
}

// The frames the port put on the wire since the capture was cleared, without their check sequence.
std::vector<std::vector<u8>> ThruSentOnWire(const DiagNodes& nodes, std::size_t port) {
    std::vector<std::vector<u8>> frames;
    for (const hwasim::EthernetWire::Captured& c : DiagNodes::Wire().captured(nodes.Port(port))) {
        // Dropping the last 4 bytes makes the sizes comparable with PacketSize and
        // TEVO_COMMAND_PACKET_SIZE. The range is valid only for captured frames of at least 4
        // bytes.
        frames.emplace_back(c.bytes.begin(), c.bytes.end() - 4);
    }
    return frames;
}

// Lets the frames on the cable arrive.
void ThruSettle() {
    // Time here is virtual, so nothing sent reaches the other port until the clock moves. Tests
    // that queue frames for an engine call this before they start it.
    DiagNodes::AdvanceMs(5);
}

// ---- the throughput pair on two threads --------------------------------------------------------------------

// The receive ring holds 64 frames, and the sender may send faster than the receiver takes them. The
// sender's transmissions wait (in virtual time, a microsecond at a time, at most a second) until the
// receiver has taken all but 32 of the frames sent, so that no frame is lost to a full ring.
std::atomic<u64> g_thruSent{0};
// Raised by the receiver's hook and read by the sender's, which run on different threads; hence
// the atomics.
std::atomic<u64> g_thruTaken{0};
// Copies of the original function tables. The hooks call through these and not through the
// adapter's live table, which would lead straight back into the hook.
HWA_ADAPTER_FUNCTIONS g_thruSenderFunctions{};
HWA_ADAPTER_FUNCTIONS g_thruReceiverFunctions{};

void ThruWaitForReceiver() {
    // fetch_add returns the number of frames counted before this one. With nothing taken yet,
    // calls 0 to 31 pass at once and the 33rd, which reads 32, waits until one frame has been
    // taken.
    const u64 sent = g_thruSent.fetch_add(1);
    // The limit of a million turns keeps a stalled receiver from blocking the sender for good:
    // after it the frame is sent regardless.
    for (u32 waited = 0; sent >= g_thruTaken.load() + 32 && waited < 1'000'000; waited++) {
        HwaDelayMicroseconds(1);
    }
}
// The frame is counted before it is sent, so a transmission that fails still uses up a place in
// the window of 32.
HWA_STATUS ThruPacedTransmit(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, void* options) {
    ThruWaitForReceiver();
    return g_thruSenderFunctions.TransmitDataOnQueue(handle, queue, data, size, options);
}
// The confirmed transmit gets the same wait, so the pacing holds whichever of the two entries the
// engine calls.
HWA_STATUS ThruPacedTransmitAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, u32 timeoutMs,
                                       void* options) {
    ThruWaitForReceiver();
    return g_thruSenderFunctions.TransmitDataOnQueueAndConfirm(handle, queue, data, size, timeoutMs, options);
}
// Counts a frame only after the original function has delivered it with status 0. Polls that find
// nothing must not move the count, or the sender would run ahead of the ring.
HWA_STATUS ThruCountedReceive(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length, u32* status) {
    const HWA_STATUS result = g_thruReceiverFunctions.ReceiveDataOnQueue(handle, queue, buffer, length, status);
    if (result == 0) {
        g_thruTaken.fetch_add(1);
    }
    return result;
}

// The sender on a thread of the simulated host, taking turns with the test's.
class ThruSenderThread {
  public:
    // The thread is started in the constructor's body, when all members have their initial values,
    // because the engine uses params_ and flag_ from its first moment.
    ThruSenderThread(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS params) : params_(params) {
        thread_.emplace([this, node] {
            result_ = _TevoGenericTestThroughputSender(node, nullptr, &params_, &flag_);
            // Set after result_, so whoever sees done_ true also reads the engine's final result
            // and not the initial 1.
            done_ = true;
        });
    }
    // If a test leaves early the engine may still be running. The flag is set to 1 as a stop
    // request before the thread is reset; in the other order the reset could wait for a sender
    // that was never told to stop.
    ~ThruSenderThread() {
        if (!done_) {
            // flag_ is a plain s32 because the engine takes a pointer to one. Access from this
            // side goes through atomic_ref, since the two threads share it.
            std::atomic_ref<s32>(flag_).store(1);
        }
        thread_.reset();
    }
    // The thread's lambda holds this, and the engine holds the addresses of params_ and flag_, so
    // the object must stay where it was built.
    ThruSenderThread(const ThruSenderThread&) = delete;
    ThruSenderThread& operator=(const ThruSenderThread&) = delete;

    // Waits (in virtual time, at most 30 s) until the sender listens for the count (its progress is 4).
    bool WaitListening() const {
        // Tests for exactly the listening state. A sender that ends before it listens never
        // satisfies this, and the wait then runs its full time and returns false.
        return HostThread::WaitFor([this] { return Flag() == TEVO_THROUGHPUT_RUNNING; }, 30'000);
    }
    // Returns false when the sender has not ended within 60 s of virtual time; Result() then still
    // gives the initial 1.
    bool WaitDone() const {
        return HostThread::WaitFor([this] { return done_.load(); }, 60'000);
    }
    s32 Flag() const { return std::atomic_ref<const s32>(flag_).load(); }
    // Meaningful only after WaitDone() has returned true.
    HWA_STATUS Result() const { return result_; }

  private:
    TEVO_TXRX_PARAMETERS params_;
    // The engine writes its progress here and reads stop requests from it. It starts at 0, which
    // is neither the running nor the finished state.
    s32 flag_ = 0;
    std::atomic<bool> done_{false};
    // Starts as a failure, so a sender that never finished cannot pass for a successful one.
    std::atomic<HWA_STATUS> result_{1};
    // Declared last so that it is destroyed first, while the members the engine points to still
    // exist. The optional lets the constructor's body decide when the thread starts.
    std::optional<HostThread> thread_;
};

// Runs the pair: the sender on A (a thread of its own, listening first), the receiver on B asking for
// `count`. The receiver's result.
struct ThruPairRun {
    // Both results start at 1, so a run that returns early reads as failed.
    HWA_STATUS receiver = 1;
    HWA_STATUS sender = 1;
    s32 receiverFlag = 0;
    s32 senderFlag = 0;
    TEVO_IEEE_STATISTICS statistics{};
    std::vector<std::string> lines;
};

// Paces A's transmissions by B's receptions, runs both engines to their end, then puts the
// function tables back. Trace lines and both flags are returned for the test to check.
ThruPairRun ThruRunPair(DiagNodes& nodes, u64 count) {
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    // The counters are globals that outlive a test. They must be cleared together and before the
    // sender starts, or the difference between them, which is the window, would begin wrong.
    g_thruSent = 0;
    g_thruTaken = 0;
    // References into the live adapter structures: assigning to their entries changes what the
    // engines call.
    HWA_ADAPTER_FUNCTIONS& sender = _HwaHandleToAdapterStructure(a->AdapterHandle)->Functions;
    HWA_ADAPTER_FUNCTIONS& receiver = _HwaHandleToAdapterStructure(b->AdapterHandle)->Functions;
    // The originals have to be saved before the hooks go in; saved afterwards, each hook would
    // call itself.
    g_thruSenderFunctions = sender;
    g_thruReceiverFunctions = receiver;
    sender.TransmitDataOnQueue = ThruPacedTransmit;
    sender.TransmitDataOnQueueAndConfirm = ThruPacedTransmitAndConfirm;
    // Only B's receptions are counted and only A's transmissions paced. The count command travels
    // from B to A and touches neither number.
    receiver.ReceiveDataOnQueue = ThruCountedReceive;

    ThruPairRun run;
    // Opened before the sender's thread starts, because it is the sender that traces the count it
    // was asked for.
    DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
    TEVO_TXRX_PARAMETERS receiverParams = ThruPairParams(count);
    {
        // The sender gets a count of 0 of its own, so the number it sends can only come from the
        // receiver's command.
        ThruSenderThread thread(a, ThruPairParams(0));
        if (!thread.WaitListening()) {
            ADD_FAILURE() << "the sender never listened";
            return run;
        }
        // Runs on the test's own thread and returns when the receiver has finished. It sends its
        // count command once, so it is started only after the sender has reported that it listens.
        run.receiver = _TevoGenericTestThroughputReceiver(b, nullptr, &receiverParams, &run.receiverFlag,
                                                          &run.statistics);
        // The receiver can return on the stop command before the sender's engine has returned, so
        // the sender's result is read only after this wait.
        EXPECT_TRUE(thread.WaitDone());
        run.sender = thread.Result();
        run.senderFlag = thread.Flag();
    }
    // Read after the block above has destroyed the sender's thread, so no trace line of the sender
    // can be missing.
    run.lines = capture.Lines();
    // The tables go back only now that the thread is gone, because the sender was calling through
    // them.
    sender = g_thruSenderFunctions;
    receiver = g_thruReceiverFunctions;
    return run;
}

// A count of 1000 includes the stop command: the sender puts 999 data frames and one stop on the
// wire. The receiver counts all 1000, while the sender's statistics count only its 999 data
// frames.
TEST(ThruPair, ReceiverCountsNineHundredNinetyNineFramesAndTheStop) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    // Clearing both captures lets the checks below use exact frame numbers and positions counted
    // from the engines' first frame.
    DiagNodes::Wire().clearCaptured(nodes.Port(0));
    DiagNodes::Wire().clearCaptured(nodes.Port(1));

    const ThruPairRun run = ThruRunPair(nodes, 1000);
    EXPECT_EQ(run.receiver, 0u);
    EXPECT_EQ(run.sender, 0u);
    EXPECT_EQ(run.receiverFlag, TEVO_THROUGHPUT_FINISHED);
    EXPECT_EQ(run.senderFlag, TEVO_THROUGHPUT_FINISHED);
    EXPECT_TRUE(ThruHas(run.lines, "Packets To Send = (UINT32)1000"));
    EXPECT_EQ(nodes.Node(1)->TestStatistics.PacketsReceived, 1000u) << "999 frames and the stop command";
    EXPECT_EQ(nodes.Node(0)->TestStatistics.PacketsSent, 999u);
    EXPECT_EQ(run.statistics.ExpectedPackets, 1000u);
    // Only a lower bound is asked of this counter, while the engine's own PacketsReceived above
    // must match exactly.
    EXPECT_GE(run.statistics.GoodPacketsReceived, 1000u);

    // The receiver's single command: 5 to broadcast with the count as 8 bytes of data.
    const std::vector<std::vector<u8>> asked = ThruSentOnWire(nodes, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].size(), TEVO_COMMAND_PACKET_SIZE);
    EXPECT_EQ(_TevoGetPacketCommand(asked[0].data()), TEVO_RESPONDER_COMMAND_PACKET_COUNT);
    // 1000 is 3 * 256 + 232, so the low byte is 0xE8 and the next 0x03.
    const u8 count[8] = {0xE8, 0x03, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(asked[0].data() + 30, count, 8), 0);

    // The sender's 999 broadcast frames of 1024 bytes and then the stop command.
    const std::vector<std::vector<u8>> sent = ThruSentOnWire(nodes, 0);
    ASSERT_EQ(sent.size(), 1000u);
    // Written as i + 1 < size to leave out the last frame, which is the stop command.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        ASSERT_EQ(sent[i][0], 0xFF) << i;
        // A frame without a command reads as command 0, which tells data frames from the stop.
        ASSERT_EQ(_TevoGetPacketCommand(sent[i].data()), 0u) << i;
    }
    EXPECT_EQ(sent[0].size(), 1024u);
    EXPECT_EQ(_TevoGetPacketCommand(sent.back().data()), TEVO_RESPONDER_COMMAND_STOP);
}

// A count of 0 would make "count less one" the largest number: the sender sends nothing but the stop.
TEST(ThruPair, CountZeroSendsOnlyTheStopCommand) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    DiagNodes::Wire().clearCaptured(nodes.Port(0));

    const ThruPairRun run = ThruRunPair(nodes, 0);
    EXPECT_EQ(run.receiver, 0u);
    EXPECT_EQ(run.sender, 0u);
    // The stop counts as a received frame here too, so a count of 0 still gives 1.
    EXPECT_EQ(nodes.Node(1)->TestStatistics.PacketsReceived, 1u) << "the stop command alone";
    const std::vector<std::vector<u8>> sent = ThruSentOnWire(nodes, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(_TevoGetPacketCommand(sent[0].data()), TEVO_RESPONDER_COMMAND_STOP);
}

// ---- the partner's commands only ------------------------------------------------------------------------

// Frames queued on B before its receiver runs: a stop command from a station that is not the partner,
// three frames and the partner's stop. The forged stop is ignored.
TEST(ThruPartner, ReceiverIgnoresAStopFromAnotherSource) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    // Both rounds use the same two ports and queue the same five frames; only the receiver's
    // parameters differ. What one round leaves behind must be cleared before the next.
    for (bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "partner configured" : "no partner configured");
        // The frame leaves through A's port and only its source address is foreign, so the
        // receiver must judge by the address in the frame and not by where it came from.
        ASSERT_EQ(DiagNodes::Send(a, ThruCommandFrame(kThruForeign, TEVO_RESPONDER_COMMAND_STOP)), 0u);
        for (u8 seed = 0; seed < 3; ++seed) {
            ASSERT_EQ(DiagNodes::Send(a, DiagNodes::Frame(a, b->MacAddress, 200, seed)), 0u);
        }
        ASSERT_EQ(DiagNodes::Send(a, ThruCommandFrame(a->MacAddress, TEVO_RESPONDER_COMMAND_STOP)), 0u);
        ThruSettle();

        // Ten is more than the five frames queued, so the receiver cannot end by reaching its
        // count: only a stop command can finish it.
        TEVO_TXRX_PARAMETERS params = ThruPairParams(10);
        if (configured) {
            params.RestrictToExpectedSource = TRUE;
            std::memcpy(params.ExpectedSourceAddress, a->MacAddress, 6);
        }
        s32 flag = 0;
        TEVO_IEEE_STATISTICS statistics{};
        EXPECT_EQ(_TevoGenericTestThroughputReceiver(b, nullptr, &params, &flag, &statistics), 0u);
        EXPECT_EQ(flag, TEVO_THROUGHPUT_FINISHED);
        // Without a configured partner the first stop command is the partner's: it ends the count.
        EXPECT_EQ(b->TestStatistics.PacketsReceived, configured ? 4u : 1u);
        // The round without a configured partner ends at the first of five frames. The rest must
        // be taken out, or they would be counted later.
        while (DiagNodes::Receive(b)) {
        }
        // The adapter is started again and its link awaited, so that the frames of the next round
        // can reach it.
        ASSERT_EQ(DiagNodes::Start(b), 0u);
        ASSERT_TRUE(DiagNodes::WaitLink(b));
    }
}

// A count asked by a station that is not the configured partner is not obeyed.
TEST(ThruPartner, SenderTakesTheCountFromItsPartnerOnly) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    // The foreign request is queued first and asks for more. A sender that took the first count it
    // saw would trace 50 and send far more than the three frames checked below.
    ASSERT_EQ(DiagNodes::Send(b, ThruCommandFrame(kThruForeign, TEVO_RESPONDER_COMMAND_PACKET_COUNT, 50)), 0u);
    ASSERT_EQ(DiagNodes::Send(b, ThruCommandFrame(b->MacAddress, TEVO_RESPONDER_COMMAND_PACKET_COUNT, 3)), 0u);
    ThruSettle();
    // Cleared after the requests have arrived, so the capture holds only what A sends in answer.
    DiagNodes::Wire().clearCaptured(nodes.Port(0));

    TEVO_TXRX_PARAMETERS params = ThruPairParams(0);
    params.RestrictToExpectedSource = TRUE;
    std::memcpy(params.ExpectedSourceAddress, b->MacAddress, 6);
    s32 flag = 0;
    DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
    EXPECT_EQ(_TevoGenericTestThroughputSender(a, nullptr, &params, &flag), 0u);
    EXPECT_TRUE(ThruHas(capture.Lines(), "Packets To Send = (UINT32)3"));
    EXPECT_EQ(flag, TEVO_THROUGHPUT_FINISHED);
    // A count of 3 gives two data frames and the stop: 2 in the statistics, 3 on the wire.
    EXPECT_EQ(a->TestStatistics.PacketsSent, 2u);
    const std::vector<std::vector<u8>> sent = ThruSentOnWire(nodes, 0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(_TevoGetPacketCommand(sent[2].data()), TEVO_RESPONDER_COMMAND_STOP);
}

// ---- without link, and missing arguments ---------------------------------------------------------------------

TEST(ThruPair, WithoutLinkBothSidesEndAtOnce) {
    DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", "wire = \"unplugged\"\n"}});
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Open(0);
    ASSERT_NE(node, nullptr) << nodes.error();
    TEVO_TXRX_PARAMETERS params = ThruPairParams(100);
    // This port was only opened, not started by the fixture, so the engine is left to do the reset
    // and start itself.
    params.DontResetAdapter = FALSE;
    params.DontStartAdapter = FALSE;

    s32 flag = 0;
    EXPECT_EQ(_TevoGenericTestThroughputSender(node, nullptr, &params, &flag), kThruNoLink);
    EXPECT_EQ(flag, TEVO_THROUGHPUT_FINISHED);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);

    // The sender left the flag at the finished value. It is cleared so that the next check shows
    // what the receiver wrote.
    flag = 0;
    TEVO_IEEE_STATISTICS statistics{};
    EXPECT_EQ(_TevoGenericTestThroughputReceiver(node, nullptr, &params, &flag, &statistics), kThruNoLink);
    EXPECT_EQ(flag, TEVO_THROUGHPUT_FINISHED);
    // The expected count is filled in even though the receiver ends before asking for any frame.
    EXPECT_EQ(statistics.ExpectedPackets, 100u);
    EXPECT_TRUE(DiagNodes::Wire().captured(nodes.Port(0)).empty()) << "no command without link";
}

// Each call leaves out one required argument and gives valid ones for the rest. The second
// argument of the throughput engines is null in the successful runs too, so it is not what is
// refused here.
TEST(ThruArguments, MissingArgumentsAnswerOne) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params{};
    TEVO_IEEE_STATISTICS statistics{};
    s32 flag = 0;
    HWA_LINK_SETTINGS settings{};
    EXPECT_EQ(_TevoGenericTestThroughputSender(nullptr, nullptr, &params, &flag), 1u);
    EXPECT_EQ(_TevoGenericTestThroughputSender(a, nullptr, nullptr, &flag), 1u);
    EXPECT_EQ(_TevoGenericTestThroughputSender(a, nullptr, &params, nullptr), 1u);
    EXPECT_EQ(_TevoGenericTestThroughputReceiver(a, nullptr, &params, &flag, nullptr), 1u);
    EXPECT_EQ(_TevoGenericTestThroughputReceiver(nullptr, nullptr, &params, &flag, &statistics), 1u);
    EXPECT_EQ(_TevoGenericTestDualAdapterSenderResponder(a, nullptr, &params, nullptr, 0, nullptr, &flag), 1u);
    EXPECT_EQ(_TevoGenericTestDualAdapterSenderResponder(a, b, nullptr, nullptr, 0, nullptr, &flag), 1u);
    EXPECT_EQ(_TevoGenericTestPeerSenderResponder(nullptr, b, &params, &flag), 1u);
    EXPECT_EQ(_TevoGenericTestPeerSenderResponder(a, b, &params, nullptr), 1u);
    EXPECT_FALSE(_TevoLinkBothAdaptersAtSpeed(a, b, nullptr, &flag));
    EXPECT_FALSE(_TevoLinkBothAdaptersAtSpeed(a, nullptr, &settings, &flag));
    // One flag serves all the calls: an engine that had begun to run would have left its progress
    // in it.
    EXPECT_EQ(flag, 0) << "nothing ran";
}

// Frames larger than the engines' 16384-byte buffers (a fabric tag counted) are refused before the adapter
// is touched; the largest frame that fits runs.
struct ThruSizeCase {
    // Shown in the failure trace so that the failing case can be recognised.
    const char* name;
    u32 packetSize;
    u32 randomMax; // 0: fixed size
    bool fabricTag;
    // Whether the engine should accept the case: it then goes on to its link check; otherwise it
    // answers 1.
    bool fits;
};
// The random case keeps PacketSize at 1024, so it is refused for its maximum of 20000 alone. The
// tagged case uses the same 16384 as the first, and only the added tag takes it over the limit.
constexpr ThruSizeCase kThruSizeCases[] = {
    {"largest fixed frame", 16384, 0, false, true},
    {"fixed frame one byte too long", 16385, 0, false, false},
    {"random sizes up to 20000", 1024, 20000, false, false},
    {"largest frame with a fabric tag", 16384, 0, true, false},
};

TEST(ThruArguments, FramesBeyondTheBuffersAreRefusedBeforeAnythingRuns) {
    for (const ThruSizeCase& c : kThruSizeCases) {
        SCOPED_TRACE(c.name);
        TEVO_TXRX_PARAMETERS params = ThruPairParams(10);
        params.PacketSize = c.packetSize;
        // A maximum of 0 in the table means a fixed size, so random sizes are switched on only for
        // the others.
        params.GenerateRandomPacketSize = c.randomMax != 0 ? TRUE : FALSE;
        params.MinRandomPacketSize = 64;
        params.MaxRandomPacketSize = c.randomMax;
        params.AddFabricTag = c.fabricTag ? TRUE : FALSE;
        {
            // An unplugged port makes the two outcomes distinct without any traffic: an accepted
            // size ends with the no-link status, a refused one with 1.
            DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", "wire = \"unplugged\"\n"}});
            ASSERT_TRUE(nodes.ok()) << nodes.error();
            TEVO_ADAPTER_NODE* node = nodes.Open(0);
            ASSERT_NE(node, nullptr) << nodes.error();
            s32 flag = 0;
            EXPECT_EQ(_TevoGenericTestThroughputSender(node, nullptr, &params, &flag), c.fits ? kThruNoLink : 1u);
            // A refusal leaves the flag at 0, which shows that the size is checked before the
            // engine reports any progress.
            EXPECT_EQ(flag, c.fits ? TEVO_THROUGHPUT_FINISHED : 0);
        }
        {
            DiagNodes nodes = DiagNodes::Cabled();
            ASSERT_TRUE(nodes.ok()) << nodes.error();
            s32 flag = 1; // stopped at once: only the refusal can answer 1
            const HWA_STATUS result =
                _TevoGenericTestDualAdapterSenderResponder(nodes.Node(0), nodes.Node(1), &params, nullptr, 0, nullptr, &flag);
            // Compares only whether the size was refused. An accepted case may return another
            // status, because the test is stopped from the outset.
            EXPECT_EQ(result == 1u, !c.fits) << result;
        }
    }
}

// ---- the two-adapter sender/responder test -----------------------------------------------------------------

TEVO_TXRX_PARAMETERS ThruDualParams(u64 frames) {
    // Unlike ThruPairParams, this leaves DontResetAdapter and DontStartAdapter off, so the engine
    // resets and starts the ports itself.
    TEVO_TXRX_PARAMETERS params{};
    params.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
    params.PacketSize = 300;
    params.PacketsToSend = frames;
    params.PacketsToReceive = frames;
    params.VerifyReceiveData = TRUE;
    // With every frame verified, CompareSuccesses can be checked against the exact frame count.
    params.PacketVerifyPercentage = 100;
    // The expected address itself stays zero here: the engine fills it in during the run, as the
    // first test below checks.
    params.RestrictToExpectedSource = TRUE;
    params.ClearStatsCounts = TRUE;
    return params;
}

// Follows 20 frames from A to B and back. Each must be sent, echoed, received and compared once,
// so the counters of both ports all reach 20.
TEST(ThruDual, EveryFrameGoesRoundUntilBothTargetsAreMet) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params = ThruDualParams(20);
    params.GenerateRandomPacketData = TRUE;
    s32 stop = 0;
    DiagNodes::Wire().clearCaptured(nodes.Port(1));
    // The entry flag is needed for the "Entering" and "returning" lines checked below.
    DebugCapture capture(HWA_DEBUG_FUNCTION_ENTRY | TEVO_DEBUG_TEST_TRACE);
    EXPECT_EQ(_TevoGenericTestDualAdapterSenderResponder(a, b, &params, nullptr, 0, nullptr, &stop), 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(ThruHas(lines, "Entering _TevoGenericTestDualAdapterSenderResponder"));
    EXPECT_TRUE(ThruHas(lines, "_TevoGenericTestDualAdapterSenderResponder returning 0x00000000!"));
    EXPECT_EQ(a->TestStatistics.PacketsSent, 20u);
    EXPECT_EQ(a->TestStatistics.PacketsReceived, 20u);
    EXPECT_EQ(a->TestStatistics.CompareSuccesses, 20u);
    EXPECT_EQ(a->TestStatistics.CompareErrors, 0u);
    EXPECT_EQ(b->TestStatistics.PacketsSent, 20u);
    // The engine writes into the caller's parameters: after the run they hold B's address, the
    // source of the echoes A accepts.
    EXPECT_EQ(std::memcmp(params.ExpectedSourceAddress, b->MacAddress, 6), 0) << "the echo's source last";

    // B's echoes go back to A with B's own address as source.
    const std::vector<std::vector<u8>> echoes = ThruSentOnWire(nodes, 1);
    ASSERT_EQ(echoes.size(), 20u);
    for (const std::vector<u8>& echo : echoes) {
        EXPECT_EQ(std::memcmp(echo.data(), a->MacAddress, 6), 0);
        EXPECT_EQ(std::memcmp(echo.data() + 6, b->MacAddress, 6), 0);
    }
    // The echoes share their addresses, so the difference must come from the rest of the frame.
    EXPECT_NE(echoes[0], echoes[1]) << "random data: every frame built anew";
}

// With SmartEchoDisabled B sends each frame back as it came (to B's own address): A finds only a frame
// for somebody else.
TEST(ThruDual, WithoutSmartEchoTheFrameGoesBackAsReceived) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_TXRX_PARAMETERS params = ThruDualParams(5);
    params.SmartEchoDisabled = TRUE;
    s32 stop = 0;
    DiagNodes::Wire().clearCaptured(nodes.Port(1));
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    // The frame still carries B's address as destination, so A has frames pending but none for
    // itself.
    EXPECT_EQ(_TevoGenericTestDualAdapterSenderResponder(a, b, &params, nullptr, 0, nullptr, &stop), kThruNotForMe);
    EXPECT_TRUE(ThruHas(capture.Lines(), "Packet was not received from the responder"));
    const std::vector<std::vector<u8>> echoes = ThruSentOnWire(nodes, 1);
    // Five frames were asked for, but the first failed round ends the test, so B echoed only one.
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(std::memcmp(echoes[0].data(), b->MacAddress, 6), 0);
    EXPECT_EQ(std::memcmp(echoes[0].data() + 6, a->MacAddress, 6), 0);
}

// B alters a payload byte of every echo.
HWA_ADAPTER_FUNCTIONS g_thruResponderFunctions{};
// XOR with a nonzero value is certain to change the byte. Offset 60 lies behind the 14-byte
// Ethernet header, so the addresses stay right and only the comparison can fail. The frame must be
// longer than 60 bytes; these have 300.
HWA_STATUS ThruCorruptingEcho(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, void* options) {
    static_cast<u8*>(data)[60] ^= 0x5A;
    return g_thruResponderFunctions.TransmitDataOnQueue(handle, queue, data, size, options);
}

TEST(ThruDual, CorruptedEchoEndsTheTestUnlessAskedToContinue) {
    for (bool continueAfterError : {false, true}) {
        SCOPED_TRACE(continueAfterError ? "continue" : "stop at the first");
        // Each pass opens its own ports, so counters and queued frames from the pass that stopped
        // early cannot reach the other.
        DiagNodes nodes = DiagNodes::Cabled();
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* a = nodes.Node(0);
        TEVO_ADAPTER_NODE* b = nodes.Node(1);
        HWA_ADAPTER_FUNCTIONS& functions = _HwaHandleToAdapterStructure(b->AdapterHandle)->Functions;
        // Saved before the hook goes in, because the hook forwards through this copy. Only B's
        // table is changed; A's frames go out intact.
        g_thruResponderFunctions = functions;
        functions.TransmitDataOnQueue = ThruCorruptingEcho;
        TEVO_TXRX_PARAMETERS params = ThruDualParams(6);
        params.ContinueAfterVerifyError = continueAfterError ? TRUE : FALSE;
        s32 stop = 0;
        DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
        EXPECT_EQ(_TevoGenericTestDualAdapterSenderResponder(a, b, &params, nullptr, 0, nullptr, &stop),
                  continueAfterError ? 0u : kThruFailedValidation);
        EXPECT_TRUE(ThruHas(capture.Lines(), "Packet was received but failed verification (corrupted)"));
        // Every one of the 6 echoes is damaged, so continuing counts 6 errors, while stopping ends
        // at 1. When continuing, the result is still 0 and the errors show only in the statistics
        // and the trace.
        EXPECT_EQ(a->TestStatistics.CompareErrors, continueAfterError ? 6u : 1u);
        // The offset is counted from the start of the frame, header included, and so equals the
        // index the hook changed.
        EXPECT_EQ(a->FailedPacket.FirstDifferenceOffset, 60u);
        functions.TransmitDataOnQueue = g_thruResponderFunctions.TransmitDataOnQueue;
    }
}

// Fails without sending anything, so the error the engine reports can only come from this status.
HWA_STATUS ThruTransmitFails(HWA_ADAPTER_HANDLE, u32, void*, u32, void*) {
    return 0xC86A2024u; // "Transmit packet timed out"
}

// Each case has a block of its own, so the ports and the trace capture of one are gone before the
// next begins.
TEST(ThruDual, FailuresEndTheTestAndStopBothAdapters) {
    {
        SCOPED_TRACE("B has no link");
        // A sits on a loopback wire and can get link, so the missing link that ends the test is
        // B's.
        DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", "wire = \"loopback\"\nautoneg_ms = 10\n"},
                         {"0000:04:00.0", "00:AA:00:D1:B0:00", "g126", "wire = \"unplugged\"\n"}});
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* a = nodes.Open(0);
        TEVO_ADAPTER_NODE* b = nodes.Open(1);
        ASSERT_TRUE(a != nullptr && b != nullptr) << nodes.error();
        TEVO_TXRX_PARAMETERS params = ThruDualParams(5);
        s32 stop = 0;
        DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
        EXPECT_EQ(_TevoGenericTestDualAdapterSenderResponder(a, b, &params, nullptr, 0, nullptr, &stop), kThruNoLink);
        EXPECT_TRUE(ThruHas(capture.Lines(),
                            "Test did not start because one of the adapters did not have link - returning 0xc86a2008"));
        EXPECT_EQ(a->TestStatistics.PacketsSent, 0u);
    }
    {
        SCOPED_TRACE("A cannot send");
        DiagNodes nodes = DiagNodes::Cabled();
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* a = nodes.Node(0);
        // The engine reports this failure from HwaTransmitDataAndConfirm, so the status set on
        // this entry reaches the result through the confirmed transmit.
        _HwaHandleToAdapterStructure(a->AdapterHandle)->Functions.TransmitDataOnQueue = ThruTransmitFails;
        TEVO_TXRX_PARAMETERS params = ThruDualParams(5);
        s32 stop = 0;
        DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
        EXPECT_EQ(_TevoGenericTestDualAdapterSenderResponder(a, nodes.Node(1), &params, nullptr, 0, nullptr, &stop),
                  0xC86A2024u);
        EXPECT_TRUE(ThruHas(capture.Lines(), "HwaTransmitDataAndConfirm failed code c86a2024, Transmit packet timed out"));
    }
}

// ---- the peer test ------------------------------------------------------------------------------------------

// Link capabilities the test gives each adapter, and the link resets it sees.
u32 g_thruCapabilitiesA = 0;
// The hooks are plain functions without a context argument, so each adapter has its own variable
// and its own function to read it.
u32 g_thruCapabilitiesB = 0;
// Holds the resets of both adapters in call order, without noting which adapter each belongs to.
std::vector<HWA_LINK_SETTINGS> g_thruLinkResets;
// One saved table serves both adapters: it is A's, so B's link resets also go through A's
// ResetLink. The two ports must therefore be of a kind that share that function.
HWA_ADAPTER_FUNCTIONS g_thruPeerFunctions{};

HWA_STATUS ThruCapabilitiesA(HWA_ADAPTER_HANDLE, u32* capabilities) {
    *capabilities = g_thruCapabilitiesA;
    return 0;
}
HWA_STATUS ThruCapabilitiesB(HWA_ADAPTER_HANDLE, u32* capabilities) {
    *capabilities = g_thruCapabilitiesB;
    return 0;
}
HWA_STATUS ThruCapabilitiesFail(HWA_ADAPTER_HANDLE, u32*) {
    return 0xC86A0003u;
}
HWA_STATUS ThruRecordLinkReset(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    // Stored by value before the original runs, so the record shows the settings exactly as the
    // engine passed them.
    g_thruLinkResets.push_back(*settings);
    return g_thruPeerFunctions.ResetLink(handle, settings, state);
}

// Gives each adapter chosen capabilities and records its link resets. Must be called before the
// engine runs; a test that wants another ResetLink has to install it afterwards, since this one
// overwrites the entry.
void ThruInstallPeerHooks(TEVO_ADAPTER_NODE* a, TEVO_ADAPTER_NODE* b, u32 capabilitiesA, u32 capabilitiesB) {
    g_thruCapabilitiesA = capabilitiesA;
    g_thruCapabilitiesB = capabilitiesB;
    g_thruLinkResets.clear();
    HWA_ADAPTER_FUNCTIONS& fa = _HwaHandleToAdapterStructure(a->AdapterHandle)->Functions;
    HWA_ADAPTER_FUNCTIONS& fb = _HwaHandleToAdapterStructure(b->AdapterHandle)->Functions;
    // Taken before the entries are replaced, or ThruRecordLinkReset would call itself.
    g_thruPeerFunctions = fa;
    fa.GetLinkCapabilities = ThruCapabilitiesA;
    fb.GetLinkCapabilities = ThruCapabilitiesB;
    fa.ResetLink = ThruRecordLinkReset;
    fb.ResetLink = ThruRecordLinkReset;
}

TEST(ThruPeer, NoCommonSpeedEndsWithoutALinkAttempt) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    // 0x2F and 0x0400 have no bit in common, so the set of shared speeds is empty.
    ThruInstallPeerHooks(a, b, 0x2F, 0x0400);
    TEVO_TXRX_PARAMETERS params{};
    s32 stop = 0;
    DebugCapture capture(HWA_DEBUG_FUNCTION_ENTRY | TEVO_DEBUG_TEST_TRACE);
    EXPECT_EQ(_TevoGenericTestPeerSenderResponder(a, b, &params, &stop), 0xC86B701Fu);
    EXPECT_STREQ(TevoGetStatusText(0xC86B701Fu, nullptr), "No compatible link partner or link speed was found.");
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(ThruHas(lines, "Entering _TevoGenericTestPeerSenderResponder"));
    EXPECT_TRUE(ThruHas(lines, "Link Capabilities: 0x0000002f, 0x00000400"));
    EXPECT_TRUE(ThruHas(lines, "The test was unable to run. No link speeds were in common on the two adapters."));
    EXPECT_FALSE(ThruHas(lines, "Resetting both adapters"));
    EXPECT_TRUE(g_thruLinkResets.empty());
    // The parameters went in zeroed, so it is the engine that switches these on in the caller's
    // structure, even when no speed is tried.
    EXPECT_EQ(params.DontResetAdapter, TRUE);
    EXPECT_EQ(params.DontStartAdapter, TRUE);
}

TEST(ThruPeer, UnreadableCapabilitiesAreAConfigurationFailure) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    // Only B's entry fails; A's capabilities can still be read, so one unreadable adapter is
    // enough to end the test.
    _HwaHandleToAdapterStructure(nodes.Node(1)->AdapterHandle)->Functions.GetLinkCapabilities = ThruCapabilitiesFail;
    TEVO_TXRX_PARAMETERS params{};
    s32 stop = 0;
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    // The result is the engine's own code and not the 0xC86A0003 the hook returned.
    EXPECT_EQ(_TevoGenericTestPeerSenderResponder(nodes.Node(0), nodes.Node(1), &params, &stop), 0xC86B7024u);
    EXPECT_TRUE(ThruHas(capture.Lines(), "Get Link Capabilities failed - Not Implemented."));
}

// Both adapters can do 10 and 1000 Mb/s full duplex: the test links at each in turn and sends the
// table's frame count there (500 at 10 Mb/s; 15000 at 1 Gb/s).
TEST(ThruPeer, RunsTheTwoAdapterTestAtEveryCommonSpeed) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    // 0x22 & 0x2F is 0x22: bit 0x02 for 10 Mb/s and bit 0x20 for 1 Gb/s. The 100 Mb/s bits are
    // missing on A, so that speed is skipped.
    ThruInstallPeerHooks(a, b, 0x22, 0x2F);
    // The count of 0 is replaced for each speed; after the run the parameters hold the count of
    // the last one.
    TEVO_TXRX_PARAMETERS params = ThruDualParams(0);
    s32 stop = 0;
    DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
    EXPECT_EQ(_TevoGenericTestPeerSenderResponder(a, b, &params, &stop), 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(ThruHas(lines, "Link 10mbit entered for testing"));
    EXPECT_FALSE(ThruHas(lines, "Link 100mbit entered for testing"));
    EXPECT_TRUE(ThruHas(lines, "Link 1 gbit entered for testing"));
    EXPECT_TRUE(ThruHas(lines, "Linking at speed 0 (0=10, 1=100, 2=1gb, 3=10gb)"));
    EXPECT_TRUE(ThruHas(lines, "Linking at speed 2 (0=10, 1=100, 2=1gb, 3=10gb)"));
    EXPECT_TRUE(ThruHas(lines, "Pass 0 of TevoTestDualAdapterSenderResponder returned code 0x00000000 Success"));
    EXPECT_TRUE(ThruHas(lines, "Pass 2 of TevoTestDualAdapterSenderResponder returned code 0x00000000 Success"));
    EXPECT_EQ(params.PacketsToSend, 15000u);
    // Without clearing, the two speeds would add up to 500 + 15000 = 15500.
    EXPECT_EQ(a->TestStatistics.PacketsSent, 15000u) << "statistics cleared at each speed";
    EXPECT_EQ(a->TestStatistics.PacketsReceived, 15000u);
    EXPECT_TRUE(DiagNodes::LinkUp(a));

    // Each speed: both adapters reset into auto-negotiation of that one speed, no loopback.
    ASSERT_EQ(g_thruLinkResets.size(), 4u);
    // Both adapters are reset for one speed before the next begins, so the values come in pairs,
    // slowest first.
    const u32 advertised[4] = {0x02, 0x02, 0x20, 0x20};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_thruLinkResets[i].Size, 36u);
        EXPECT_EQ(g_thruLinkResets[i].AutoNegEnabled, 1u);
        EXPECT_EQ(g_thruLinkResets[i].AutoNegAdvertisedSpeedDuplex, advertised[i]);
        EXPECT_EQ(g_thruLinkResets[i].ForcedSpeedDuplex, 0u);
        EXPECT_EQ(g_thruLinkResets[i].LoopbackMode, HWA_LOOPBACK_NONE);
    }
}

// Two ports of one dual-port device of the looped family are linked through external loopback; they
// never get link here (their cable is pulled out, and the family's link state says so), so each speed
// ends after three attempts.
HWA_STATUS ThruNoLinkReset(HWA_ADAPTER_HANDLE, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE*) {
    // Records the request but does not pass it on. Returning success lets the engine go on to look
    // for the link, which is where this test wants it to fail.
    g_thruLinkResets.push_back(*settings);
    return 0;
}
// Reports success without touching the port, so the port's own reset does not run while MacType
// holds another family's value.
HWA_STATUS ThruResetAdapterDone(HWA_ADAPTER_HANDLE) {
    return 0;
}

TEST(ThruPeer, PortsOfOneLoopedDeviceUseExternalLoopbackAndGiveUpWithoutLink) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    HWA_ADAPTER_STRUCTURE* adapterA = _HwaHandleToAdapterStructure(a->AdapterHandle);
    // Both tables are copied before any hook is installed, so they can be put back whole.
    const HWA_ADAPTER_FUNCTIONS saved[2] = {adapterA->Functions,
                                            _HwaHandleToAdapterStructure(b->AdapterHandle)->Functions};
    const u64 macType = adapterA->MacType;
    const u32 locationB = b->DeviceLocation.Location;
    // One shared capability bit leaves a single speed to try, so the attempts counted below all
    // belong to it.
    ThruInstallPeerHooks(a, b, 0x08, 0x08);
    for (TEVO_ADAPTER_NODE* node : {a, b}) {
        HWA_ADAPTER_FUNCTIONS& f = _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
        // Replaces the recording reset just installed, which would have passed the request on to
        // the port.
        f.ResetLink = ThruNoLinkReset;
        f.ResetAdapter = ThruResetAdapterDone;
    }
    DiagNodes::Wire().connect(nodes.Port(0), hwasim::WireMode::Unplugged);
    adapterA->MacType = HWA_TUNDRO_MAC_T102;
    // Gives B the same bus and device as A and a last number of 1, so the two ports look like two
    // functions of one device.
    b->DeviceLocation.Location = HWA_MAKE_LOCATION(0, HWA_LOCATION_BUS(a->DeviceLocation.Location),
                                                   HWA_LOCATION_DEVICE(a->DeviceLocation.Location), 1);

    TEVO_TXRX_PARAMETERS params{};
    s32 stop = 0;
    DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
    const HWA_STATUS result = _TevoGenericTestPeerSenderResponder(a, b, &params, &stop);
    // Everything is put back before the first check, because a failing ASSERT leaves the test at
    // once and the ports must be closed with their own values.
    adapterA->MacType = macType;
    b->DeviceLocation.Location = locationB;
    adapterA->Functions = saved[0];
    _HwaHandleToAdapterStructure(b->AdapterHandle)->Functions = saved[1];

    EXPECT_EQ(result, kThruNoLink);
    const std::vector<std::string> lines = capture.Lines();
    // The 8 in the text is the capability bit 0x08, while the pass number below is the position in
    // the speed table. Two earlier attempts make this the third and last.
    EXPECT_TRUE(ThruHas(lines, "Could not link at speed 8... resetting and retrying - previous link attempts 2"));
    EXPECT_TRUE(ThruHas(lines, "Breaking out due to no link"));
    EXPECT_TRUE(ThruHas(lines, "Pass 1 of TevoTestDualAdapterSenderResponder returned code 0xc86a2008 Adapter has no link"));
    // The frame count for the speed is set although no link came up and none of those frames was
    // sent.
    EXPECT_EQ(params.PacketsToSend, 5000u);
    ASSERT_EQ(g_thruLinkResets.size(), 6u) << "three attempts on both adapters";
    for (const HWA_LINK_SETTINGS& s : g_thruLinkResets) {
        EXPECT_EQ(s.LoopbackMode, HWA_LOOPBACK_EXTERNAL);
        EXPECT_EQ(s.AutoNegAdvertisedSpeedDuplex, 0x08u);
    }
    EXPECT_EQ(a->TestState, TEVO_TEST_PHASE_LINKING_PEERS_FIRST + 1) << "100 Mb/s is position 1";
}

// A stop request before the first common speed: nothing was tried.
TEST(ThruPeer, StopBeforeTheFirstSpeedRunsNothing) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    ThruInstallPeerHooks(a, b, 0x2F, 0x2F);
    TEVO_TXRX_PARAMETERS params{};
    // The stop request is set before the call, so the engine meets it on its first pass.
    s32 stop = 1;
    DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
    // The same status as for no common speed, though here all of 0x2F is shared. The traced line
    // and the empty reset list show that the stop request ended the run.
    EXPECT_EQ(_TevoGenericTestPeerSenderResponder(a, b, &params, &stop), 0xC86B701Fu);
    EXPECT_TRUE(ThruHas(capture.Lines(), "Breaking due to user hitting escape - pass 0"));
    EXPECT_TRUE(g_thruLinkResets.empty());
}

} // namespace
