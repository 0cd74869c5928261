// The ring transmit engines and the custom blast on a looped gigabit node.
//
// A spy sits in the adapter's ring operations: it records what the engines load and how many frames
// each re-arm asks for, can report a ring size of its own, make a transmit fail or set the stop flag
// after some calls, and stands in for the blast operations (the gigabit family has none).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/wire.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "scratch.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_loops.h"
#include "tevodiag_ring.h"
#include "tevopacket.h"

namespace {

using kestrup_test::DiagNodes;

constexpr HWA_STATUS kRingNoLink = 0xC86A2008u;
constexpr HWA_STATUS kRingSenderTestFailed = 0xC86B8008u;
constexpr HWA_STATUS kRingTransmitFailure = 0xC86B7004u;
constexpr HWA_STATUS kRingNothingReceived = 0xC86B7014u;
constexpr HWA_STATUS kRingNotImplemented = 0xC86A0003u;

// ---- the spy in the ring operations --------------------------------------------------------------------

struct RingSpy {
    HWA_ADAPTER_FUNCTIONS* ops = nullptr;
    HWA_STATUS (*realSize)(HWA_ADAPTER_HANDLE, u32*) = nullptr;
    HWA_STATUS (*realLoad)(HWA_ADAPTER_HANDLE, u32, u8*, u32, u32, u32*) = nullptr;
    HWA_STATUS (*realTransmit)(HWA_ADAPTER_HANDLE, u32, u64, u32, s32, u32*) = nullptr;
    HWA_STATUS (*realBlastLoad)(HWA_ADAPTER_HANDLE, void*, u32) = nullptr;
    HWA_STATUS (*realBlast)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;

    u32 ringSize = 0; // nonzero: reported instead of the real ring size
    std::vector<u32> loadCounts;     // the count asked for by every load
    std::vector<u32> loadQueues;
    std::vector<u32> transmitCounts; // the count asked for by every re-arm
    HWA_STATUS transmitFailure = 0;  // nonzero: every re-arm fails with it
    bool sendsNothing = false;       // every re-arm succeeds and reports no frame sent
    HWA_STATUS loadFailure = 0;      // nonzero: every load is refused with it
    u32 stopAfterTransmits = 0;      // nonzero: the stop flag is set at that re-arm
    s32* stop = nullptr;

    std::vector<std::vector<u8>> blastFrames; // frames added to the blast set
    std::vector<u32> blastQueues;             // queues of the blast sends, in order
    std::vector<u32> failBlastAt;             // indexes of blast sends (from 0) that fail
    u32 blastCount = 7;                       // frames each blast send reports
    u32 stopAfterBlasts = 0;
};

RingSpy g_RingSpy;

HWA_STATUS RingSpySize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (g_RingSpy.ringSize != 0) {
        *size = g_RingSpy.ringSize;
        return 0;
    }
    return g_RingSpy.realSize(handle, size);
}

HWA_STATUS RingSpyLoad(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size, u32* count) {
    g_RingSpy.loadCounts.push_back(*count);
    g_RingSpy.loadQueues.push_back(queue);
    if (g_RingSpy.loadFailure != 0) {
        return g_RingSpy.loadFailure;
    }
    return g_RingSpy.realLoad(handle, queue, packets, total, size, count);
}

HWA_STATUS RingSpyTransmit(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size, u32* count) {
    g_RingSpy.transmitCounts.push_back(*count);
    if (g_RingSpy.stopAfterTransmits != 0 && g_RingSpy.transmitCounts.size() == g_RingSpy.stopAfterTransmits) {
        _TevoWriteStopFlag(g_RingSpy.stop, 1);
    }
    if (g_RingSpy.transmitFailure != 0) {
        return g_RingSpy.transmitFailure;
    }
    if (g_RingSpy.sendsNothing) {
        *count = 0;
        return 0;
    }
    return g_RingSpy.realTransmit(handle, queue, packets, total, size, count);
}

HWA_STATUS RingSpyBlastLoad(HWA_ADAPTER_HANDLE, void* packet, u32 length) {
    const u8* bytes = static_cast<const u8*>(packet);
    g_RingSpy.blastFrames.emplace_back(bytes, bytes + length);
    return 0;
}

HWA_STATUS RingSpyBlast(HWA_ADAPTER_HANDLE, u32 queue, u32* count) {
    const u32 index = static_cast<u32>(g_RingSpy.blastQueues.size());
    g_RingSpy.blastQueues.push_back(queue);
    if (g_RingSpy.stopAfterBlasts != 0 && index + 1 == g_RingSpy.stopAfterBlasts) {
        _TevoWriteStopFlag(g_RingSpy.stop, 1);
    }
    for (u32 failing : g_RingSpy.failBlastAt) {
        if (failing == index) {
            return 1;
        }
    }
    *count = g_RingSpy.blastCount;
    return 0;
}

void RingInstallSpy(TEVO_ADAPTER_NODE* node, s32* stop) {
    g_RingSpy = RingSpy{};
    HWA_ADAPTER_FUNCTIONS* ops = &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
    g_RingSpy.ops = ops;
    g_RingSpy.stop = stop;
    g_RingSpy.realSize = ops->GetTransmitBufferSize;
    g_RingSpy.realLoad = ops->LoadPackets;
    g_RingSpy.realTransmit = ops->TransmitPackets;
    g_RingSpy.realBlastLoad = ops->LoadTxBlastPackets;
    g_RingSpy.realBlast = ops->TransmitTxBlast;
    ops->GetTransmitBufferSize = RingSpySize;
    ops->LoadPackets = RingSpyLoad;
    ops->TransmitPackets = RingSpyTransmit;
    ops->LoadTxBlastPackets = RingSpyBlastLoad;
    ops->TransmitTxBlast = RingSpyBlast;
}

void RingRemoveSpy() {
    if (HWA_ADAPTER_FUNCTIONS* ops = g_RingSpy.ops) {
        ops->GetTransmitBufferSize = g_RingSpy.realSize;
        ops->LoadPackets = g_RingSpy.realLoad;
        ops->TransmitPackets = g_RingSpy.realTransmit;
        ops->LoadTxBlastPackets = g_RingSpy.realBlastLoad;
        ops->TransmitTxBlast = g_RingSpy.realBlast;
    }
    g_RingSpy = RingSpy{};
}

// The node's CustomBlastTransmit while a test runs the blast test: what it was given.
struct RingBlastCall {
    int calls = 0;
    u8 destination[6] = {};
    s32 testState = 0;
};
RingBlastCall g_RingBlastCall;

HWA_STATUS RingRecordBlast(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS*, u8* destination, TEVO_STOP_FLAG) {
    g_RingBlastCall.calls++;
    std::memcpy(g_RingBlastCall.destination, destination, 6);
    g_RingBlastCall.testState = node->TestState;
    return 0x1234;
}

// ---- the fixture ---------------------------------------------------------------------------------------

class RingTest : public testing::Test {
  protected:
    void SetUp() override {
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_QUEUES |
                         HWA_DEBUG_SECURITY_OFFLOAD);
        nodes_.emplace(DiagNodes::Looped());
        ASSERT_TRUE(nodes_->ok()) << nodes_->error();
        node = nodes_->Node(0);
        ASSERT_NE(node, nullptr);
        params = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params, nullptr);
        params->PacketSize = 300;
        params->TxQueueNumber = 0;
        params->RxQueueNumber = 0;
        params->PacketVerifyPercentage = 100;
        RingInstallSpy(node, &stop);
        g_RingBlastCall = RingBlastCall{};
        (void)hwahost::sim::TakeDebugOutput();
    }

    void TearDown() override {
        RingRemoveSpy();
        if (params != nullptr) {
            HwaFreeMemory(params, __FILE__, __LINE__);
        }
        nodes_.reset();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
    }

    HWA_STATUS RunTxRx() {
        return _TevoGenericTransmitAndReceiveSamePacket(node, params, node->MacAddress, 0, nullptr, &stop);
    }
    HWA_STATUS RunTx() { return _TevoGenericTransmitSamePacket(node, params, node->MacAddress, 0, nullptr, &stop); }

    static bool Has(const std::string& output, const std::string& text) {
        return output.find(text) != std::string::npos;
    }

    std::optional<DiagNodes> nodes_;
    TEVO_ADAPTER_NODE* node = nullptr;
    TEVO_TXRX_PARAMETERS* params = nullptr;
    s32 stop = 0;
};

// ---- transmit and receive the same frame ------------------------------------------------------------------

TEST_F(RingTest, TenFramesOnARingOf256AreLoadedAndSentInOneCall) {
    g_RingSpy.ringSize = 256;
    params->PacketsToSend = 10;
    params->VerifyReceiveData = TRUE;
    node->TestStatistics.PacketsSent = 4; // counted before this run
    EXPECT_EQ(RunTxRx(), 0u);
    EXPECT_EQ(g_RingSpy.loadCounts, std::vector<u32>{10});
    EXPECT_EQ(g_RingSpy.transmitCounts, std::vector<u32>{10});
    EXPECT_EQ(node->TestStatistics.PacketsSent, 14u);
    // The looped frames came back and matched the one loaded.
    EXPECT_GT(node->TestStatistics.CompareSuccesses, 0u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Entering _TevoGenericTransmitAndReceiveSamePacket\n"));
    EXPECT_TRUE(Has(out, "keep transmitting as fast as possible (move tail to head - 1).\n"));
    EXPECT_TRUE(Has(out, "HwaLoadPackets added 10 packets\n"));
}

TEST_F(RingTest, NoTargetFillsTheRingAndReArmsItUntilTheStopFlag) {
    params->PacketsToSend = 0xFFFFFFFFull;
    g_RingSpy.stopAfterTransmits = 5;
    EXPECT_EQ(RunTxRx(), 0u);
    EXPECT_EQ(g_RingSpy.loadCounts, std::vector<u32>{0xFFFFFFFFu});
    ASSERT_EQ(g_RingSpy.transmitCounts.size(), 5u);
    for (u32 count : g_RingSpy.transmitCounts) {
        EXPECT_EQ(count, 0xFFFFFFFFu);
    }
    EXPECT_GT(node->TestStatistics.PacketsSent, 5u);
}

TEST_F(RingTest, FramesThatChangeGoToThePlainLoop) {
    struct Case {
        const char* name;
        void (*set)(TEVO_TXRX_PARAMETERS*);
    };
    const Case cases[] = {
        {"random size", [](TEVO_TXRX_PARAMETERS* p) { p->GenerateRandomPacketSize = TRUE; }},
        {"payload pattern 1",
         [](TEVO_TXRX_PARAMETERS* p) { p->PacketFormat = (p->PacketFormat & ~0xFFFFull) | TEVO_PAYLOAD_RANDOM; }},
        {"transmit descriptors", [](TEVO_TXRX_PARAMETERS* p) { p->UseTxDescriptor = 1; }},
        {"offloads", [](TEVO_TXRX_PARAMETERS* p) { p->EnableOffloads = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEVO_TXRX_PARAMETERS* p = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(p, nullptr);
        p->PacketSize = 300;
        p->PacketsToSend = 3;
        p->TxQueueNumber = 0;
        c.set(p);
        s32 runStop = 1; // the plain loop must not run long whatever it is
        (void)hwahost::sim::TakeDebugOutput();
        (void)_TevoGenericTransmitAndReceiveSamePacket(node, p, node->MacAddress, 0, nullptr, &runStop);
        HwaFreeMemory(p, __FILE__, __LINE__);
        EXPECT_TRUE(g_RingSpy.loadCounts.empty());
        EXPECT_TRUE(g_RingSpy.transmitCounts.empty());
        EXPECT_FALSE(Has(hwahost::sim::TakeDebugOutput(), "This routine is used when one packet can be generated"));
    }
}

TEST_F(RingTest, TwoThreadsRunTheTrafficAndLeaveTheFlagStopped) {
    // The ring sender re-arms on its own thread; the stop flag set at its third re-arm ends both
    // threads, and the engine reports each end and leaves the flag stopped.
    params->Threads = 2;
    params->PacketsToSend = 100;
    g_RingSpy.stopAfterTransmits = 3;
    EXPECT_EQ(RunTxRx(), 0u);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(g_RingSpy.loadCounts.size(), 1u);
    EXPECT_EQ(g_RingSpy.transmitCounts.size(), 3u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Thread 0 ended\n"));
    EXPECT_TRUE(Has(out, "Thread 1 ended\n"));

    // A transmit that fails on the sender thread is the run's result when the receiver found nothing
    // wrong.
    stop = 0;
    g_RingSpy.transmitCounts.clear();
    g_RingSpy.transmitFailure = 0xC86A2005u;
    EXPECT_EQ(RunTxRx(), 0xC86A2005u);
    EXPECT_EQ(stop, 1);
}

TEST_F(RingTest, ATransmitFailureFailsTheSenderTest) {
    params->PacketsToSend = 10;
    g_RingSpy.transmitFailure = 0xC86A2005u;
    EXPECT_EQ(RunTxRx(), kRingSenderTestFailed);
    EXPECT_EQ(g_RingSpy.transmitCounts.size(), 1u);
    // "Resource is unavailable" from the re-arm is an ordinary end.
    g_RingSpy.transmitCounts.clear();
    g_RingSpy.transmitFailure = HWA_RESOURCE_UNAVAILABLE;
    EXPECT_EQ(RunTxRx(), 0u);
}

TEST_F(RingTest, VerifyWithNothingReceivedIsAMissingFrame) {
    // Nothing to send: no frame comes back.
    params->PacketsToSend = 0;
    params->VerifyReceiveData = TRUE;
    EXPECT_EQ(RunTxRx(), kRingNothingReceived);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "No packet was received\n"));
    params->VerifyReceiveData = FALSE;
    EXPECT_EQ(RunTxRx(), 0u);
}

TEST_F(RingTest, AFrameThatFailsVerificationEndsTheRun) {
    params->PacketsToSend = 10;
    params->VerifyReceiveData = TRUE;
    params->PacketVerifyPercentage = 100;
    node->TestStatistics.CompareErrors = 0;
    // The ring is loaded with a frame whose payload differs from the one the engine built and expects.
    struct Local {
        static HWA_STATUS Load(HWA_ADAPTER_HANDLE h, u32 q, u8* packets, u32 total, u32 size, u32* count) {
            std::vector<u8> changed(packets, packets + total);
            changed[100] ^= 0xFF;
            return g_RingSpy.realLoad(h, q, changed.data(), total, size, count);
        }
    };
    g_RingSpy.ops->LoadPackets = Local::Load;
    EXPECT_EQ(RunTxRx(), kRingSenderTestFailed);
    EXPECT_GT(node->TestStatistics.CompareErrors, 0u);
    g_RingSpy.ops->LoadPackets = RingSpyLoad;
}

TEST_F(RingTest, NoLinkIsReportedUnlessAlreadyStopped) {
    DiagNodes::Wire().connect(nodes_->Port(0), hwasim::WireMode::Unplugged);
    ASSERT_EQ(DiagNodes::SetLoopback(node, 0), 0u);
    params->PacketsToSend = 10;
    EXPECT_EQ(RunTxRx(), kRingNoLink);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "_TevoTransmitAndReceive: Quitting because no link.\n"));
    EXPECT_EQ(RunTx(), kRingNoLink);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "_TevoTransmitSamePacket: Quitting because no link.\n"));
    EXPECT_EQ(_TevoCustomBlastTransmit(node, params, nullptr, &stop), kRingNoLink);
    stop = 1;
    EXPECT_EQ(RunTxRx(), 0u);
    EXPECT_TRUE(g_RingSpy.loadCounts.empty());
}

// Frames the buffers cannot hold are refused before anything is built, sent or handed to the plain loop:
// a packet size past the largest frame, and random sizes up to past it (which the plain loop would build,
// or the ring with payload pattern 2).
TEST_F(RingTest, AnOversizedPacketIsRefusedBeforeAnythingIsBuilt) {
    const struct {
        const char* name;
        u32 packetSize;
        BOOLEAN randomSize;
        u16 pattern;
    } cases[] = {{"packet size", 16385, FALSE, TEVO_PAYLOAD_INCREMENTING},
                 {"random sizes, plain loop", 300, TRUE, TEVO_PAYLOAD_INCREMENTING},
                 {"random sizes, ring of distinct frames", 300, TRUE, TEVO_PAYLOAD_RANDOM_2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        params->PacketSize = c.packetSize;
        params->GenerateRandomPacketSize = c.randomSize;
        params->MinRandomPacketSize = 100;
        params->MaxRandomPacketSize = 20000;
        params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, c.pattern);
        params->PacketsToSend = 1;
        const u64 sent = node->TestStatistics.PacketsSent;
        EXPECT_EQ(RunTxRx(), HWA_PARAMETER_INVALID);
        EXPECT_EQ(RunTx(), HWA_PARAMETER_INVALID);
        EXPECT_TRUE(g_RingSpy.loadCounts.empty());
        EXPECT_EQ(node->TestStatistics.PacketsSent, sent);
    }
}

// The largest frame with a fabric tag in front is built into buffers that hold it, for a ring of one frame
// and for the ring of distinct frames alike (the address sanitizer watches the builds); the gigabit
// adapter then refuses to load a frame that long.
TEST_F(RingTest, TheLargestFrameWithAFabricTagIsBuiltWithinItsBuffer) {
    params->PacketSize = TEVO_RING_FRAME_BUFFER_SIZE;
    params->AddFabricTag = TRUE;
    params->PacketsToSend = 1;
    for (u16 pattern : {TEVO_PAYLOAD_INCREMENTING, TEVO_PAYLOAD_RANDOM_2}) {
        SCOPED_TRACE(pattern);
        params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, pattern);
        EXPECT_EQ(RunTx(), pattern == TEVO_PAYLOAD_INCREMENTING ? kRingTransmitFailure : 0u);
    }
}

// A device that sends nothing however often the ring is re-armed ends every ring run, with no stop flag
// to do it, after TEVO_LOOP_FAILED_SENDS_LIMIT re-arms: a failure, never a run that goes on for ever.
TEST_F(RingTest, ReArmsThatSendNothingEndTheRun) {
    g_RingSpy.sendsNothing = true;
    params->PacketsToSend = 10;
    const struct {
        const char* name;
        u32 threads;
        bool receive;
        HWA_STATUS expected;
    } cases[] = {{"transmit and receive", 1, true, kRingSenderTestFailed},
                 {"transmit and receive, threaded", 2, true, kRingTransmitFailure},
                 {"transmit", 1, false, kRingTransmitFailure}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_RingSpy.transmitCounts.clear();
        params->Threads = c.threads;
        const HWA_STATUS result =
            c.receive ? _TevoGenericTransmitAndReceiveSamePacket(node, params, node->MacAddress, 0, nullptr, nullptr)
                      : _TevoGenericTransmitSamePacket(node, params, node->MacAddress, 0, nullptr, nullptr);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(g_RingSpy.transmitCounts.size(), TEVO_LOOP_FAILED_SENDS_LIMIT);
    }
}

// A threaded run re-arms the ring with its count on the sender thread; without a stop flag of the
// caller's it ends once the sender reached its target and the frames are back.
TEST_F(RingTest, AThreadedRunSendsItsTargetAndEndsWithoutAStopFlag) {
    g_RingSpy.ringSize = 256;
    params->Threads = 2;
    params->PacketsToSend = 10;
    params->VerifyReceiveData = TRUE;
    EXPECT_EQ(_TevoGenericTransmitAndReceiveSamePacket(node, params, node->MacAddress, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(g_RingSpy.transmitCounts, std::vector<u32>{10});
    EXPECT_EQ(node->TestStatistics.PacketsSent, 10u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, 10u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 0u);
}

TEST_F(RingTest, NoNodeOrNoBlastSlotAnswersAtOnce) {
    EXPECT_EQ(_TevoGenericTransmitAndReceiveSamePacket(nullptr, params, nullptr, 0, nullptr, &stop), 1u);
    EXPECT_EQ(_TevoGenericTransmitSamePacket(nullptr, params, nullptr, 0, nullptr, &stop), 1u);
    EXPECT_EQ(_TevoCustomBlastTransmit(nullptr, params, nullptr, &stop), 1u);
    EXPECT_EQ(_TevoGenericTestCustomBlastTransmit(nullptr, params, 0, 0, 0, &stop), 1u);
    node->FunctionTable.CustomBlastTransmit = nullptr;
    params->PacketsToSend = 1;
    EXPECT_EQ(_TevoGenericTestCustomBlastTransmit(node, params, 0, 0, 0, &stop), kRingNotImplemented);
}

// ---- transmit the same frame --------------------------------------------------------------------------------

TEST_F(RingTest, TransmitSamePacketSendsItsTargetInRingSizedCalls) {
    u32 ring = 0;
    ASSERT_EQ(HwaGetTransmitBufferSize(node->AdapterHandle, &ring), 0u);
    ASSERT_GT(ring, 8u);
    params->PacketsToSend = ring + 5;
    EXPECT_EQ(RunTx(), 0u);
    // Above the ring size the whole ring is loaded and re-armed; once what is left fits the ring, the
    // call asks for just that.
    EXPECT_EQ(g_RingSpy.loadCounts, std::vector<u32>{0xFFFFFFFFu});
    ASSERT_GE(g_RingSpy.transmitCounts.size(), 2u);
    EXPECT_EQ(g_RingSpy.transmitCounts.front(), 0xFFFFFFFFu);
    EXPECT_LE(g_RingSpy.transmitCounts.back(), ring);
    EXPECT_EQ(node->TestStatistics.PacketsSent, ring + 5u);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "Entering _TevoGenericTransmitSamePacket\n"));
}

TEST_F(RingTest, TransmitSamePacketReportsATransmitFailure) {
    params->PacketsToSend = 10;
    g_RingSpy.transmitFailure = 0xC86A2005u;
    EXPECT_EQ(RunTx(), kRingTransmitFailure);
    EXPECT_TRUE(
        Has(hwahost::sim::TakeDebugOutput(), "_TevoTransmitSamePacket: Quitting because of transmit failure.\n"));
}

TEST_F(RingTest, ARefusedLoadOrAFrameThatCannotBeBuiltEndsTheRunBeforeAnyReArm) {
    // Re-arming a ring that holds nothing of this run would count frames that were never the test's.
    params->PacketsToSend = 10;
    g_RingSpy.loadFailure = 0xC86A2005u;
    EXPECT_EQ(RunTxRx(), kRingSenderTestFailed);
    EXPECT_EQ(RunTx(), kRingTransmitFailure);
    EXPECT_EQ(g_RingSpy.loadCounts.size(), 2u);
    g_RingSpy.loadFailure = 0;
    // An LLC frame has no default headers: the builder makes nothing, so nothing is loaded.
    params->PacketFormat = TevoMakePacketFormat(TEVO_HEADER_LLC, TEVO_PAYLOAD_INCREMENTING);
    EXPECT_EQ(RunTxRx(), 1u);
    EXPECT_EQ(RunTx(), 1u);
    EXPECT_EQ(g_RingSpy.loadCounts.size(), 2u);
    EXPECT_TRUE(g_RingSpy.transmitCounts.empty());
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
}

// ---- custom blast -------------------------------------------------------------------------------------------

TEST_F(RingTest, TheBlastSweepsEveryQueueAndRestartsAfterAFailure) {
    const u32 queues = HwaGetTransmitQueueCount(node->AdapterHandle);
    ASSERT_GE(queues, 2u);
    g_RingSpy.failBlastAt = {1};                // the second send of the first sweep fails
    g_RingSpy.stopAfterBlasts = 1 + queues + 1; // one broken sweep, one whole one, then stop
    node->TestStatistics.PacketsSent = 0;
    EXPECT_EQ(_TevoCustomBlastTransmit(node, params, nullptr, &stop), 0u);
    std::vector<u32> expected = {0, 1};
    for (u32 q = 0; q < queues; q++) {
        expected.push_back(q);
    }
    EXPECT_EQ(g_RingSpy.blastQueues, expected);
    EXPECT_EQ(node->TestStatistics.PacketsSent, static_cast<u64>(g_RingSpy.blastCount) * (1 + queues));
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "transmitted over again accross multiple Q. \n"));
}

class RingFileTest : public RingTest {
  protected:
    void SetUp() override {
        RingTest::SetUp();
        node->FunctionTable.CustomBlastTransmit = RingRecordBlast;
        params->PacketFormat = (params->PacketFormat & ~0xFFFFull) | TEVO_PAYLOAD_CALLER_DATA;
        header = _TevoGetPacketHeaderLength(node, TevoPacketType(params->PacketFormat));
    }

    std::string Write(const std::string& text) {
        const std::string path = (dir / "frames.txt").string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    HWA_STATUS RunBlastTest(const std::string& path, const u8* destination = nullptr) {
        return _TevoGenericTestCustomBlastTransmit(node, params, 0, reinterpret_cast<std::uintptr_t>(destination),
                                                   reinterpret_cast<std::uintptr_t>(path.c_str()), &stop);
    }

    // The payload of a blast frame: what follows the header, over the given length.
    std::vector<u8> Payload(std::size_t frame, std::size_t length) const {
        const std::vector<u8>& f = g_RingSpy.blastFrames.at(frame);
        if (f.size() < header + length) {
            return {};
        }
        return std::vector<u8>(f.begin() + header, f.begin() + header + length);
    }

    kestrup_test::ScratchFolder dir{"ring-frames"};
    u32 header = 0;
};

TEST_F(RingFileTest, TheFrameFileIsReadCyclicallyOneFramePerSemicolon) {
    params->PacketsToSend = 3;
    EXPECT_EQ(RunBlastTest(Write("0011 2233;44 55;")), 0x1234u);
    ASSERT_EQ(g_RingSpy.blastFrames.size(), 3u);
    EXPECT_EQ(Payload(0, 4), (std::vector<u8>{0x00, 0x11, 0x22, 0x33}));
    EXPECT_EQ(Payload(1, 2), (std::vector<u8>{0x44, 0x55}));
    EXPECT_EQ(Payload(2, 4), (std::vector<u8>{0x00, 0x11, 0x22, 0x33}));
    EXPECT_EQ(g_RingSpy.blastFrames[0].size(), std::max<std::size_t>(header + 4, 14));
    // The packet size the caller gave is back.
    EXPECT_EQ(params->PacketSize, 300u);
    // A NULL destination reaches the blast routine as broadcast, in the transmit phase.
    EXPECT_EQ(g_RingBlastCall.calls, 1);
    EXPECT_EQ(std::vector<u8>(g_RingBlastCall.destination, g_RingBlastCall.destination + 6),
              std::vector<u8>(6, 0xFF));
    EXPECT_EQ(g_RingBlastCall.testState, TEVO_TEST_PHASE_TRANSMITTING);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Setting All queues for RX and TX in Custom Blast mode\n"));
    EXPECT_TRUE(Has(out, "Custom Packets Blasting Using _TevoCustomBlastTransmit\n"));
}

TEST_F(RingFileTest, BadTextIsSkippedAndAnOverlongFrameIsCutAtThePacketSize) {
    // Everything but hexadecimal digits is skipped; a frame stops at PacketSize minus the header.
    params->PacketSize = header + 3;
    params->PacketsToSend = 2;
    EXPECT_EQ(RunBlastTest(Write("zz0g1-2 3x4 5Q6 7;")), 0x1234u);
    ASSERT_EQ(g_RingSpy.blastFrames.size(), 2u);
    EXPECT_EQ(Payload(0, 3), (std::vector<u8>{0x01, 0x23, 0x45}));
    EXPECT_LE(g_RingSpy.blastFrames[0].size(), static_cast<std::size_t>(header + 3) + 8);
}

TEST_F(RingFileTest, AMissingFileLoadsNothingButTheBlastStillRuns) {
    params->PacketsToSend = 3;
    const u8 destination[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(RunBlastTest((dir / "absent.txt").string(), destination), 0x1234u);
    EXPECT_TRUE(g_RingSpy.blastFrames.empty());
    EXPECT_EQ(std::vector<u8>(g_RingBlastCall.destination, g_RingBlastCall.destination + 6),
              std::vector<u8>(destination, destination + 6));
}

TEST_F(RingFileTest, WithoutCallerDataBuiltFramesAreAdded) {
    params->PacketFormat = (params->PacketFormat & ~0xFFFFull) | TEVO_PAYLOAD_INCREMENTING;
    params->PacketsToSend = 4;
    EXPECT_EQ(RunBlastTest(""), 0x1234u);
    ASSERT_EQ(g_RingSpy.blastFrames.size(), 4u);
    // Built for a NULL destination: broadcast.
    EXPECT_EQ(std::vector<u8>(g_RingSpy.blastFrames[0].begin(), g_RingSpy.blastFrames[0].begin() + 6),
              std::vector<u8>(6, 0xFF));
}

} // namespace
