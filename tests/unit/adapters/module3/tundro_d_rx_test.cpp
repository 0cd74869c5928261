// The 10-gigabit receive-path packet tests on the looped model: the NFS packet type, the expected packet's
// IPv4 checksum verdict, the DCE arbiter's queues, pools with hashing inside the pool, the t101's pools and
// classes, and the SCTP CRC verdict.
#include <cstring>

#include "device_api2.h"
#include "module3/shared/tundro_regs.h"
#include "hwaprim.h"
#include "module3/diag/tundro_d_rx.h"
#include "module3/tundro_offload.h"
#include "tevopacket.h"
#include "tevodiag_checksum.h"
#include "tevodiag_feature.h"
#include "tevodiag_prim.h"
#include "tevodiag_vqpool.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

// The tests run as a whole report this status for a wrong frame and also for one that never
// arrived. kNotReceived is expected only from ReceiveExpectedPacket called on its own with nothing
// waiting.
constexpr HWA_STATUS kFailedValidation = 0x486B701Au;
constexpr HWA_STATUS kNotReceived = 0xC86B7014u;

// A parameter record, freed with the object.
struct RxParams {
    TEVO_TXRX_PARAMETERS* p = TevoAllocateTxrxParameters(TRUE);
    // Handed by address to the test functions beside the record; it starts at 0 and the tests here
    // never set it.
    s32 stop = 0;
    RxParams() = default;
    ~RxParams() { HwaFreeMemory(p, __FILE__, __LINE__); }
    // A copy would hold the same pointer, and the two destructors would free the record twice.
    RxParams(const RxParams&) = delete;
    RxParams& operator=(const RxParams&) = delete;
};

// Counts the lines that contain the text, not its occurrences, so a line holding it twice adds
// one. A prefix of a message is enough to match, which the NFS checks below use.
size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// The tests take one of two routes. Some call a complete diagnostic through the function table and
// judge its status and debug lines. Others bring the loop up with StartLooped, put single frames
// on it and examine one step, such as a verdict or the queue a frame lands on.
class TundroDiagRxTest : public TundroDiagFixture {
  protected:
    // The node's adapter started on its MAC loop with both units on and advanced receive descriptors.
    void StartLooped(TEVO_ADAPTER_NODE* node, u32 rxDescriptorType = TEVO_DESCRIPTOR_ADVANCED) {
        // The descriptor type is chosen between the reset and the start, and both units go on
        // last, once the loop and the MAC address are in place. An ASSERT that fails in here
        // returns from this helper alone and the calling test goes on, so the first failure logged
        // is the one to look at.
        ASSERT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
        ASSERT_EQ(HwaSetRxDescriptorType(handle_, rxDescriptorType), HWA_SUCCESS);
        ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
        HWA_LINK_SETTINGS loop{};
        ASSERT_EQ(_TevoGetDefaultLinkSettings(node, &loop), HWA_SUCCESS);
        loop.LoopbackMode = HWA_LOOPBACK_MAC;
        ASSERT_EQ(_TevoSetupLoopbackMode(node, &loop), HWA_SUCCESS);
        ASSERT_EQ(_TevoFeatureRefreshMacAddress(node), HWA_SUCCESS);
        ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), HWA_SUCCESS);
        ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), HWA_SUCCESS);
    }

    // Sends a frame of the format to the node on transmit queue `txQueue`.
    void Send(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* p, u32 txQueue = 0) {
        // The buffer has the full feature size because the builder decides the frame's length from
        // the format in the record. A length of 0 means no frame was built, and the helper stops
        // before sending.
        std::vector<u8> frame(TEVO_FEATURE_BUFFER_SIZE);
        const u16 length = _TevoBuildPacket(node, p, node->MacAddress, 0, nullptr, frame.data());
        ASSERT_NE(length, 0u);
        ASSERT_EQ(_TevoSendOnePacket(node, p, txQueue, frame.data(), length, nullptr), HWA_SUCCESS);
    }

    u32 Ready(u32 queue) {
        // The status is dropped, so the count starts at 0: a call that fails without writing it
        // reads as an empty queue.
        u32 ready = 0;
        (void)HwaGetReceiveResourceCountOnQueue(handle_, queue, &ready);
        return ready;
    }
};

// ---- NFS ----------------------------------------------------------------------------------------------------

TEST_F(TundroDiagRxTest, NfsFramesAndOnlyThemCarryTheNfsBit) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->FunctionTable.TestNfs, nullptr);
    RxParams params;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    // With null link settings the frames still come back to the node. The later tests pass
    // settings with HWA_LOOPBACK_NONE to take that loop away.
    EXPECT_EQ(node->FunctionTable.TestNfs(node, params.p, nullptr, &params.stop), HWA_SUCCESS);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "Starting NFS packet type identification test."));
    // Both phases log this same line for a good frame, the NFS phase because the bit is set and
    // the other because it is clear, hence twice the frames of one phase.
    EXPECT_EQ(Count(lines, "NFS Bit was set correctly, or NFS Bit was not on during negative test case."),
              2 * TEVO_TUNDRO_NFS_FRAMES_PER_PHASE);
    // NFS version 4 for the recognition.
    EXPECT_EQ(Reg(TUNDRO_RW_05008) & TUNDRO_RW_05008_NFS_VERSION_MASK, TUNDRO_RW_05008_NFS_VERSION_4);
}

TEST_F(TundroDiagRxTest, NfsTestStopsAtTheFirstWrongFrame) {
    // Every frame reported as NFS: the NFS phase passes, the first other frame fails.
    TEVO_ADAPTER_NODE* node = Node("t102", "rx_error_frames = 100000\nrx_info_bits = 0x800\n");
    ASSERT_NE(node, nullptr);
    RxParams params;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    // The order of the phases shows in the counts: the NFS phase logs its full number of good
    // frames, then a single bad line shows that the run ended at the first frame of the other
    // phase instead of trying the rest.
    EXPECT_EQ(_TevoTundroTestNfs(node, params.p, nullptr, &params.stop), kFailedValidation);
    std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, "Non-NFS packet set NFS packet type bit incorrectly."), 1u);
    EXPECT_EQ(Count(lines, "NFS Bit was set correctly"), TEVO_TUNDRO_NFS_FRAMES_PER_PHASE);

    // Nothing comes back off the wire without a loop.
    node = Node("t102");
    // The second node is made without the model keys, so the forced NFS bit is gone and the
    // missing loop alone can fail this run.
    ASSERT_NE(node, nullptr);
    HWA_LINK_SETTINGS none{};
    ASSERT_EQ(_TevoGetDefaultLinkSettings(node, &none), HWA_SUCCESS);
    none.LoopbackMode = HWA_LOOPBACK_NONE;
    kestrup_test::DebugCapture unlooped(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    // A frame that never arrives comes out of the complete test as a failed validation, not as
    // kNotReceived.
    EXPECT_EQ(_TevoTundroTestNfs(node, params.p, &none, &params.stop), kFailedValidation);
    lines = unlooped.Lines();
    EXPECT_EQ(Count(lines, "No packet received in NFS test."), 1u);
    EXPECT_EQ(Count(lines, "NFS Bit was set correctly"), 0u);
}

// ---- the expected packet ------------------------------------------------------------------------------------

TEST_F(TundroDiagRxTest, ReceiveChecksumTestRunsOnTheExpectedPacketVerdict) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    RxParams params;
    // The count and the format are the caller's to set here. This format is the one the next test
    // sends as its IPv4 frame, so there is a header checksum to judge.
    params.p->PacketsToSend = 3;
    params.p->PacketFormat = 0xFFFFFFFFFF060001ull;
    // Good and corrupted IPv4 header checksums, each reported as checked and judged.
    EXPECT_EQ(node->FunctionTable.TestRxChecksumOffload(node, params.p, nullptr, &params.stop), HWA_SUCCESS);
}

TEST_F(TundroDiagRxTest, ExpectedPacketVerdicts) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    // Legacy descriptors replace the helper's advanced default for this test.
    StartLooped(node, TEVO_DESCRIPTOR_LEGACY);
    RxParams params;
    // 7 is neither TRUE nor FALSE, so finding it afterwards proves that the call did not write a
    // verdict.
    BOOLEAN good = 7;
    // Nothing there.
    EXPECT_EQ(node->FunctionTable.ReceiveExpectedPacket(node, params.p, &params.stop, &good), kNotReceived);
    EXPECT_EQ(good, 7);
    // An IPv4 frame: checked and good.
    params.p->PacketFormat = 0xFFFFFFFFFF060001ull;
    // The frame must be on the loop before the receive call, and that call has to take it off the
    // queue: left there, it would be judged again in place of the frame without IPv4.
    Send(node, params.p);
    EXPECT_EQ(node->FunctionTable.ReceiveExpectedPacket(node, params.p, &params.stop, &good), HWA_SUCCESS);
    EXPECT_EQ(good, TRUE);
    // A frame without IPv4: the checksum was never checked.
    params.p->PacketFormat = 0xFFFFFFFFFF030001ull;
    Send(node, params.p);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    // The good frame left TRUE behind, so the mark is set again before the failing call.
    good = 7;
    EXPECT_EQ(node->FunctionTable.ReceiveExpectedPacket(node, params.p, &params.stop, &good), kFailedValidation);
    EXPECT_EQ(good, 7);
    EXPECT_TRUE(Contains(capture.Lines(), "IPv4 checksum test failed to set IPCS in RX descriptor."));
    // The verdict pointer is required; the call is refused even though the node and the record are
    // valid.
    EXPECT_EQ(_TevoTundroReceiveExpectedPacket(node, params.p, &params.stop, nullptr), HWA_PARAMETER_INVALID);
}

// ---- DCE ----------------------------------------------------------------------------------------------------

TEST_F(TundroDiagRxTest, DceClassesTravelFromTheirTransmitQueuesToQueue16k) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    StartLooped(node);
    u32 classes = 0;
    // The arbiter is switched on after the adapter has started, and the call hands back the number
    // of classes it set up.
    ASSERT_EQ(HwaSetDceArbiterMode(handle_, TRUE, &classes), HWA_SUCCESS);
    ASSERT_EQ(classes, 8u);
    RxParams params;
    // Receive queues lie 16 apart, so priority 3 arrives on 3 * 16 = 48 and priority 7 on 112.
    // Transmit queues are not evenly spaced: priorities 1, 2 and 3 start at 32, 64 and 80, so they
    // are listed instead of computed.
    const struct {
        u32 priority, txQueue, rxQueue;
    } cases[] = {{0, 0, 0}, {1, 32, 16}, {2, 64, 32}, {3, 80, 48}, {7, 120, 112}};
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoTundroDceTxQueue(c.priority), c.txQueue);
        std::vector<u8> frame(TEVO_FEATURE_BUFFER_SIZE);
        const u16 length = _TevoBuildPriorityTaggedPacket(node, params.p, c.priority, node->MacAddress, frame.data());
        ASSERT_NE(length, 0u);
        // The current transmit queue is moved to the class's own before the send, which names the
        // same queue again.
        ASSERT_EQ(HwaSetCurrentTxQueue(handle_, c.txQueue), HWA_SUCCESS);
        ASSERT_EQ(_TevoSendOnePacket(node, params.p, c.txQueue, frame.data(), length, nullptr), HWA_SUCCESS);
        // Counting does not take the frame: the poll below must still be able to read it from the
        // same queue.
        EXPECT_EQ(Ready(c.rxQueue), 1u) << c.priority;
        std::vector<u8> rx(TEVO_FEATURE_BUFFER_SIZE);
        // The size is passed by address, so it is set to the full buffer again for each case.
        u32 size = TEVO_FEATURE_BUFFER_SIZE;
        EXPECT_EQ(_TevoPollForAndReceivePacket(node, params.p, c.rxQueue, rx.data(), &size, &params.stop, nullptr),
                  HWA_SUCCESS);
    }
}

TEST_F(TundroDiagRxTest, DceTestPassesOnTheLoopAndFailsWithout) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    RxParams params;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(node->FunctionTable.TestDce(node, params.p, nullptr, &params.stop), HWA_SUCCESS);
    std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "Running DCE Arbiter test"));
    // One line for each of the 8 classes in each round.
    EXPECT_EQ(Count(lines, "Packet WAS received on expected queue in DCE arbiter test."), 8 * TEVO_DCE_ROUNDS);
    // The test chooses the format itself and leaves it in the caller's record, so a record used
    // again does not keep its earlier format.
    EXPECT_EQ(params.p->PacketFormat, 0xFFFFFFFFFF190001ull);
    // The arbiter is off again: the receive user-priority map is cleared.
    EXPECT_EQ(Reg(TUNDRO_RTRUP2TC), 0u);

    HWA_LINK_SETTINGS none{};
    ASSERT_EQ(_TevoGetDefaultLinkSettings(node, &none), HWA_SUCCESS);
    none.LoopbackMode = HWA_LOOPBACK_NONE;
    EXPECT_EQ(node->FunctionTable.TestDce(node, params.p, &none, &params.stop), kFailedValidation);
    // Lines() has to return only what was logged since its last call; with the first run's lines
    // still in it, the zero count for received packets below could not hold.
    lines = capture.Lines();
    EXPECT_EQ(Count(lines, "Packet was not received on expected queue in DCE arbiter test."), 1u);
    EXPECT_EQ(Count(lines, "Packet WAS received"), 0u);
}

// ---- receive queues -----------------------------------------------------------------------------------------

TEST_F(TundroDiagRxTest, VqpoolRssFramesLandOnTheirPoolsHashQueue) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    RxParams params;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(node->FunctionTable.TestRxQueues(node, params.p, nullptr, &params.stop), HWA_SUCCESS);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "Running Multiple RX queue support test using Vqpool and RSS"));
    EXPECT_TRUE(Contains(lines, "Mutiple receive queue test passed. - All queues tested using Vqpool and RSS"));
    // The run turns this mode on in the caller's record and does not put it back, unlike the
    // adapter's own offload mode and pool settings checked next.
    EXPECT_EQ(params.p->EnableOffloads, TEVO_OFFLOAD_MODE_RSS_PACKETS);
    // Nothing is left behind for the next test.
    EXPECT_EQ(HwaGetOffloadMode(handle_), 0u);
    EXPECT_EQ(Adapter()->VqpoolConfig.Enable, 0u);

    // Off the loop nothing comes back, on the expected queue or the one before it.
    HWA_LINK_SETTINGS none{};
    ASSERT_EQ(_TevoGetDefaultLinkSettings(node, &none), HWA_SUCCESS);
    none.LoopbackMode = HWA_LOOPBACK_NONE;
    kestrup_test::DebugCapture unlooped(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(node->FunctionTable.TestRxQueues(node, params.p, &none, &params.stop), kFailedValidation);
    const std::vector<std::string> failed = unlooped.Lines();
    // A count of one shows that the run stops at the first missing frame. The absent "erroneously
    // received" line separates a lost frame from one that landed on the wrong queue.
    EXPECT_EQ(Count(failed, "Packet was not received or bad packet on expected queue in Vqpool test."), 1u);
    EXPECT_FALSE(Contains(failed, "erroneously received"));
    EXPECT_FALSE(Contains(failed, "Mutiple receive queue test passed."));
}

TEST_F(TundroDiagRxTest, T101PoolsAndClassesMeetOnQueuePoolPlus8k) {
    TEVO_ADAPTER_NODE* node = Node("t101");
    ASSERT_NE(node, nullptr);
    RxParams params;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    // The same table entry runs a different test on the t101: the opening line names neither
    // Vqpool nor RSS, as the t102's does.
    EXPECT_EQ(node->FunctionTable.TestRxQueues(node, params.p, nullptr, &params.stop), HWA_SUCCESS);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "Running Multiple RX queue test"));
    EXPECT_FALSE(Contains(lines, "Packet was not received on expected queue"));
    // The run leaves this value in the caller's record, so a later use that needs a particular
    // transmit queue must set the number again.
    EXPECT_EQ(params.p->TxQueueNumber, 0xFFFFFFFFu);

    HWA_LINK_SETTINGS none{};
    ASSERT_EQ(_TevoGetDefaultLinkSettings(node, &none), HWA_SUCCESS);
    none.LoopbackMode = HWA_LOOPBACK_NONE;
    EXPECT_EQ(node->FunctionTable.TestRxQueues(node, params.p, &none, &params.stop), kFailedValidation);
    // The text is the one the DCE test logs for a lost frame, so changing that message affects
    // both tests.
    EXPECT_EQ(Count(capture.Lines(), "Packet was not received on expected queue in DCE arbiter test."), 1u);
}

// ---- SCTP ---------------------------------------------------------------------------------------------------

TEST_F(TundroDiagRxTest, SctpVerdictsByWriteBackAndOffloadMode) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    constexpr u32 kSctp = TUNDRO_RXD_PKTTYPE_SCTP;
    constexpr u32 kChecked = TUNDRO_RXD_STAT_L4CS;
    constexpr u32 kError = TUNDRO_RXD_ADV_ERR_L4E;
    constexpr u32 kCrc = 0x1A2B3C4Du;
    // One row is one call of the verdict function. transmitCheck selects the offload mode,
    // badCrcSent tells the function which receive pass the frame belongs to, and line is a piece
    // of the message expected with the status.
    struct Case {
        u32 type, status;
        bool transmitCheck;
        BOOLEAN badCrcSent;
        u32 carried; // the CRC in the frame
        HWA_STATUS expected;
        const char* line;
    };
    // The first two rows lack either the SCTP type or the checked bit, and each alone is enough to
    // fail. The receive rows carry a CRC of 0 and can still pass, so there the error bit decides
    // against badCrcSent. The transmit rows compare the carried CRC with kCrc: flipping its lowest
    // bit turns 1A2B3C4D into 1A2B3C4C and fails, and a set error bit fails even when the CRC
    // matches.
    const Case cases[] = {
        {0, kChecked, false, 0, kCrc, kFailedValidation, "SCTP packet is not recognized."},
        {kSctp, 0, false, 0, kCrc, kFailedValidation, "SCTP packet is not recognized."},
        {kSctp, kChecked, false, 0, 0, HWA_SUCCESS, "TestPass 0: SCTP CRC error bit not set passed."},
        {kSctp, kChecked | kError, false, 0, 0, kFailedValidation, "TestPass 0: SCTP CRC error bit not set failed."},
        {kSctp, kChecked | kError, false, 1, 0, HWA_SUCCESS, "TestPass1: SCTP CRC error bit set passed."},
        {kSctp, kChecked, false, 1, 0, kFailedValidation, "TestPass1: SCTP CRC error bit set failed."},
        {kSctp, kChecked, true, 0, kCrc, HWA_SUCCESS, "SCTP Tx CRC offload passed."},
        {kSctp, kChecked, true, 0, kCrc ^ 1, kFailedValidation, "Checksum = 1A2B3C4C.  Expected checksum = 1A2B3C4D."},
        {kSctp, kChecked | kError, true, 0, kCrc, kFailedValidation, "SCTP CRC offload failed."},
    };
    for (const Case& c : cases) {
        // The verdict function reads the adapter's offload mode to choose between its transmit and
        // receive checks, so the mode is set for each row before the call.
        ASSERT_EQ(HwaSetOffloadMode(handle_, c.transmitCheck ? HWA_TUNDRO_OFFLOAD_SCTP_CRC : 0), HWA_SUCCESS);
        // The write-back is made by hand: the packet type goes in word 0, the status and error
        // bits together in word 2.
        u32 descriptor[4] = {c.type, 0, c.status, 0};
        std::vector<u8> frame(TEVO_FEATURE_BUFFER_SIZE);
        for (u32 b = 0; b < 4; b++) {
            // The CRC is stored high byte first, after the 14 bytes of Ethernet header: shifts of
            // 24, 16, 8 and 0 put kCrc down as 1A 2B 3C 4D.
            frame[14 + TEVO_TUNDRO_SCTP_CHECKSUM_OFFSET + b] = static_cast<u8>(c.carried >> (24 - 8 * b));
        }
        // A new capture for each row keeps a message from an earlier row from satisfying this one,
        // since several rows expect the same text.
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        EXPECT_EQ(node->FunctionTable.VerifySctpCrcOffload(node, descriptor, kCrc, frame.data(), c.badCrcSent),
                  c.expected)
            << c.line;
        EXPECT_TRUE(Contains(capture.Lines(), c.line)) << c.line;
    }
    (void)HwaSetOffloadMode(handle_, 0);

    // The t101 and a virtual function have no verdict to give.
    for (const char* chip : {"t101", "t104_vf"}) {
        node = Node(chip);
        ASSERT_NE(node, nullptr);
        // These are the inputs of the third row above, which pass on a t102, so the failure comes
        // from the chip and not from the descriptor.
        u32 descriptor[4] = {kSctp, 0, kChecked, 0};
        std::vector<u8> frame(64);
        EXPECT_EQ(node->FunctionTable.VerifySctpCrcOffload(node, descriptor, kCrc, frame.data(), 0), kFailedValidation)
            << chip;
    }
}

TEST_F(TundroDiagRxTest, SctpReceiveTestFindsTheCorruptedCrcs) {
    // Both passes of the receive test: intact CRCs checked and good, corrupted ones flagged.
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    RxParams params;
    params.p->AcceptBroadcastPackets = TRUE;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    EXPECT_EQ(node->FunctionTable.TestSctpRxCrcOffload(node, params.p, nullptr, &params.stop), HWA_SUCCESS);
    const std::vector<std::string> lines = capture.Lines();
    // The number of frames in a pass is not fixed here; it is enough that each pass logged a good
    // verdict and that the run as a whole succeeded.
    EXPECT_GT(Count(lines, "TestPass 0: SCTP CRC error bit not set passed."), 0u);
    EXPECT_GT(Count(lines, "TestPass1: SCTP CRC error bit set passed."), 0u);
    EXPECT_FALSE(Contains(lines, "SCTP packet is not recognized."));
}

} // namespace
} // namespace tundrotest
