// The plain transmit and receive loops, their sender and receiver threads and the per-queue threaded
// framework on a node of the fake family whose queue operations the test scripts. A spy in the
// adapter's transmit, receive and multi-frame transmit operations counts calls, fails where the test
// asks and sets the caller's stop flag at a chosen point, so that runs that end only on the stop flag
// end in a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "device_i.h"
#include "devicegen_i.h"
#include "diag_nodes.h"
#include "host_thread.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "prim_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_loops.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

using namespace primtest;
using kestrup_test::DiagNodes;

constexpr HWA_STATUS kLoopsFailedValidation = 0x486B701Au;
constexpr HWA_STATUS kLoopsTxFailure = 0xC86A2004u;

struct LoopsSpy {
    HWA_STATUS (*realTx)(HWA_ADAPTER_HANDLE, u32, void*, u32, void*) = nullptr;
    HWA_STATUS (*realRx)(HWA_ADAPTER_HANDLE, u32, void*, u32*, u32*) = nullptr;
    std::atomic<u32> sends{0};
    std::atomic<u32> idleReceives{0};
    HWA_STATUS txFailure = 0;     // every transmit fails with it
    bool loopBack = false;        // frames sent come back on their queue
    s32* stop = nullptr;          // set to 1 ...
    u32 stopAfterSends = 0;       // ... once this many transmits were made (0: never) and
    u32 stopAfterIdle = 1;        // ... this many receives found nothing after that
    std::vector<u32> batches;     // numbers asked of TransmitPackets
    HWA_STATUS batchFailure = 0;  // TransmitPackets fails with it
};
LoopsSpy* g_loopsSpy = nullptr;

HWA_STATUS LoopsSpyTx(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, void* options) {
    LoopsSpy& spy = *g_loopsSpy;
    spy.sends++;
    if (spy.txFailure != 0) {
        // A failing transmit still takes the device a moment (a stall on the virtual clock), as any
        // device access would; a sender that failed without it would never let the receiver have a turn.
        HwaDelayMicroseconds(1);
        return spy.txFailure;
    }
    if (spy.loopBack) {
        std::vector<u8> frame(static_cast<u8*>(data), static_cast<u8*>(data) + size);
        g_primFake.pending[queue].push_back(PrimPending{frame, 0, 0});
        return 0;
    }
    return spy.realTx(handle, queue, data, size, options);
}

HWA_STATUS LoopsSpyRx(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length, u32* status) {
    LoopsSpy& spy = *g_loopsSpy;
    const HWA_STATUS result = spy.realRx(handle, queue, buffer, length, status);
    if (result == HWA_NO_RECEIVE_PENDING) {
        HwaDelayMicroseconds(1); // looking at an empty ring takes a moment too (see LoopsSpyTx)
        if (spy.stop != nullptr && spy.sends.load() >= spy.stopAfterSends &&
            ++spy.idleReceives >= spy.stopAfterIdle) {
            _TevoWriteStopFlag(spy.stop, 1);
        }
    }
    return result;
}

// The re-arm count goes in and comes back through the last argument; the ones before it are 0 for a
// re-arm. A run that asks for nothing is stopped after 100 re-arms rather than left going.
HWA_STATUS LoopsSpyBatch(HWA_ADAPTER_HANDLE, u32, u64, u32, s32, u32* count) {
    LoopsSpy& spy = *g_loopsSpy;
    spy.batches.push_back(*count);
    if (spy.stop != nullptr && spy.batches.size() >= 100) {
        _TevoWriteStopFlag(spy.stop, 1);
    }
    if (spy.batchFailure != 0) {
        *count = 0;
        if (spy.stop != nullptr && spy.batches.size() >= 3) {
            _TevoWriteStopFlag(spy.stop, 1);
        }
        return spy.batchFailure;
    }
    return 0;
}

class LoopsTest : public PrimNodeTest {
  protected:
    void SetUp() override {
        PrimNodeTest::SetUp();
        g_loopsSpy = &spy;
        Open();
        HWA_ADAPTER_FUNCTIONS& f = _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
        spy.realTx = f.TransmitDataOnQueue;
        spy.realRx = f.ReceiveDataOnQueue;
        f.TransmitDataOnQueue = LoopsSpyTx;
        f.ReceiveDataOnQueue = LoopsSpyRx;
        f.TransmitPackets = LoopsSpyBatch;
        params.IgnoreLinkStatus = TRUE;
        params.PacketSize = 200;
        params.TxPacketPacingDisabled = TRUE;
        params.TxQueueNumber = 0;
        params.RxQueueNumber = 0;
        spy.stop = &stop;
    }
    void TearDown() override {
        g_loopsSpy = nullptr;
        PrimNodeTest::TearDown();
    }

    // A copy of the frame the loops build for these parameters.
    std::vector<u8> Expected(const u8* destination) {
        std::vector<u8> frame(TEVO_LOOP_BUFFER_SIZE);
        const u16 length = _TevoBuildPacket(node, &params, destination, 0, nullptr, frame.data());
        frame.resize(length);
        return frame;
    }

    LoopsSpy spy;
    s32 stop = 0;
};

// ---- the transmit loop --------------------------------------------------------------------------------

TEST_F(LoopsTest, TransmitSendsItsTargetAndZeroMeansOneFrame) {
    const struct {
        u64 toSend;
        u32 frames;
    } cases[] = {{0, 1}, {1, 1}, {10, 10}};
    for (const auto& c : cases) {
        g_primFake.sent.clear();
        params.PacketsToSend = c.toSend;
        params.ClearStatsCounts = TRUE;
        EXPECT_EQ(_TevoTransmit(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop), 0u);
        EXPECT_EQ(g_primFake.sent.size(), c.frames) << c.toSend;
        EXPECT_EQ(node->TestStatistics.PacketsSent, c.frames);
        ASSERT_FALSE(g_primFake.sent.empty());
        EXPECT_EQ(g_primFake.sent[0].options, HWA_TX_OPTION_LAST_BUFFER);
        EXPECT_EQ(std::memcmp(g_primFake.sent[0].frame.data(), kPrimPeerMac, 6), 0);
    }
}

TEST_F(LoopsTest, TransmitGoesOnAfterAFailedSendAndReportsIt) {
    spy.txFailure = kLoopsTxFailure;
    params.PacketsToSend = 5;
    // Every send fails, so the target is never reached: the periodic hook is not set, the stop flag ends it.
    spy.stopAfterSends = 4;
    // The spy's stop sits in the receive path; the transmit loop has none, so stop it from the transmit.
    struct Stopper {
        static HWA_STATUS Tx(HWA_ADAPTER_HANDLE h, u32 q, void* d, u32 s, void* o) {
            const HWA_STATUS status = LoopsSpyTx(h, q, d, s, o);
            if (g_loopsSpy->sends.load() >= g_loopsSpy->stopAfterSends) {
                *g_loopsSpy->stop = 1;
            }
            return status;
        }
    };
    _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions.TransmitDataOnQueue = Stopper::Tx;
    EXPECT_EQ(_TevoTransmit(node, &params, nullptr, 0, nullptr, &stop), kLoopsTxFailure);
    EXPECT_EQ(spy.sends.load(), 4u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
}

TEST_F(LoopsTest, LoopsWithoutNodeOrLinkEndAtOnce) {
    EXPECT_EQ(_TevoTransmit(nullptr, &params, nullptr, 0, nullptr, &stop), 1u);
    EXPECT_EQ(_TevoReceive(nullptr, &params, 0, nullptr, &stop), 1u);
    EXPECT_EQ(_TevoTransmitAndReceive(nullptr, &params, nullptr, 0, nullptr, &stop), 1u);
}

// ---- the combined loop -----------------------------------------------------------------------------------

TEST_F(LoopsTest, CombinedLoopRotatesTheDestinationOverDerivedAddresses) {
    spy.stop = nullptr;
    params.PacketsToSend = 5;
    params.NumberOfDestinationAddresses = 3;
    EXPECT_EQ(_TevoTransmitAndReceive(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop), 0u);
    ASSERT_EQ(g_primFake.sent.size(), 5u);
    const u32 indexes[] = {0, 1, 2, 0, 1};
    for (u32 i = 0; i < 5; i++) {
        u8 derived[6];
        ASSERT_EQ(HwaDeriveMacAddress(kPrimPeerMac, indexes[i], derived), 0u);
        EXPECT_EQ(std::memcmp(g_primFake.sent[i].frame.data(), derived, 6), 0) << "frame " << i;
    }
    // No options word: one whole buffer.
    EXPECT_EQ(g_primFake.sent[0].options, HWA_TX_OPTION_LAST_BUFFER);
}

TEST_F(LoopsTest, CombinedLoopPatternOneLeavesRandomPayloadSet) {
    spy.stop = nullptr;
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, 1);
    params.PacketsToSend = 2;
    EXPECT_EQ(_TevoTransmitAndReceive(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop), 0u);
    EXPECT_EQ(params.GenerateRandomPayloadData, TRUE);
    EXPECT_EQ(g_primFake.sent.size(), 2u);
}

TEST_F(LoopsTest, CombinedLoopEndsAtARejectedFrameUnlessToldToGoOn) {
    params.VerifyReceiveData = TRUE;
    params.PacketsToSend = 4;
    spy.loopBack = true;
    spy.stop = nullptr;
    std::vector<u8> bad = Expected(node->MacAddress);
    bad[100] ^= 0xFF;
    Pend(0, bad); // taken after the first send, ahead of the looped frame
    EXPECT_EQ(_TevoTransmitAndReceive(node, &params, node->MacAddress, 0, nullptr, &stop), kLoopsFailedValidation);
    EXPECT_EQ(spy.sends.load(), 1u);

    spy.sends = 0;
    g_primFake.pending[0].clear();
    Pend(0, bad);
    params.ContinueAfterVerifyError = TRUE;
    params.ClearStatsCounts = TRUE;
    EXPECT_EQ(_TevoTransmitAndReceive(node, &params, node->MacAddress, 0, nullptr, &stop), 0u);
    EXPECT_EQ(spy.sends.load(), 4u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 1u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, 3u);
}

// Frames that change with every transmission are each compared with the frame just sent: random
// content and random sizes loop back good, and a frame that is not the one sent is still caught.
TEST_F(LoopsTest, CombinedLoopVerifiesChangingFramesAgainstTheFrameSent) {
    params.VerifyReceiveData = TRUE;
    params.PacketsToSend = 6;
    params.ClearStatsCounts = TRUE;
    spy.loopBack = true;
    spy.stop = nullptr;
    const struct {
        const char* name;
        u16 pattern;
        BOOLEAN randomSize;
    } cases[] = {{"random payload", 1, FALSE}, {"random size", 0, TRUE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, c.pattern);
        params.GenerateRandomPacketSize = c.randomSize;
        params.MinRandomPacketSize = 100;
        params.MaxRandomPacketSize = 1000;
        params.ContinueAfterVerifyError = FALSE;
        EXPECT_EQ(_TevoTransmitAndReceive(node, &params, node->MacAddress, 0, nullptr, &stop), 0u);
        EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, 6u);
        EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 0u);

        // A frame of the right kind that was not sent, ahead of the looped one.
        g_primFake.pending[0].clear();
        std::vector<u8> other = Expected(node->MacAddress);
        other[100] ^= 0xFF;
        Pend(0, other);
        EXPECT_EQ(_TevoTransmitAndReceive(node, &params, node->MacAddress, 0, nullptr, &stop),
                  kLoopsFailedValidation);
        g_primFake.pending[0].clear();
    }
}

// A device that takes no frame: the loops go on after a failed send, but TEVO_LOOP_FAILED_SENDS_LIMIT of
// them in a row end the run with the failure, a transmit resource that stays busy included. (The spy
// stops a run that goes on past twice the limit.)
TEST_F(LoopsTest, LoopsEndAfterTooManyFailedSendsInARow) {
    struct Guard {
        static HWA_STATUS Tx(HWA_ADAPTER_HANDLE h, u32 q, void* d, u32 s, void* o) {
            const HWA_STATUS status = LoopsSpyTx(h, q, d, s, o);
            if (g_loopsSpy->sends.load() >= 2 * TEVO_LOOP_FAILED_SENDS_LIMIT) {
                _TevoWriteStopFlag(g_loopsSpy->stop, 1);
            }
            return status;
        }
    };
    _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions.TransmitDataOnQueue = Guard::Tx;
    spy.stopAfterSends = 0xFFFFFFFFu; // the receive path does not stop these runs
    params.PacketsToSend = 5;
    const struct {
        const char* name;
        HWA_STATUS failure;
        u32 threads;
        bool combined;
    } cases[] = {
        {"transmit loop", kLoopsTxFailure, 1, false},
        {"combined loop", kLoopsTxFailure, 1, true},
        {"combined loop, busy", HWA_RESOURCE_UNAVAILABLE, 1, true},
        {"threaded run, busy", HWA_RESOURCE_UNAVAILABLE, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spy.sends = 0;
        stop = 0;
        spy.txFailure = c.failure;
        params.Threads = c.threads;
        u8* peer = const_cast<u8*>(kPrimPeerMac);
        const HWA_STATUS result = c.combined ? _TevoTransmitAndReceive(node, &params, peer, 0, nullptr, &stop)
                                             : _TevoTransmit(node, &params, peer, 0, nullptr, &stop);
        EXPECT_EQ(result, c.failure);
        EXPECT_EQ(spy.sends.load(), TEVO_LOOP_FAILED_SENDS_LIMIT);
    }
}

// Threads 2 with 100 frames: the sender stops at 100, the run goes on until the caller's stop flag, and
// the flag is 1 afterwards.
TEST_F(LoopsTest, ThreadedRunEndsOnlyOnTheStopFlag) {
    params.Threads = 2;
    params.PacketsToSend = 100;
    spy.stopAfterSends = 100;
    spy.stopAfterIdle = 2000; // the receiver keeps polling long after the sender is done
    EXPECT_EQ(_TevoTransmitAndReceive(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop), 0u);
    EXPECT_EQ(spy.sends.load(), 100u);
    EXPECT_GE(spy.idleReceives.load(), 2000u);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 100u);
}

// A threaded run whose receiver thread cannot start fails with that, its sender stopped, rather than
// passing on what the sender alone did; its sender's handle is closed.
TEST_F(LoopsTest, AThreadedRunWhoseReceiverCannotStartFails) {
    params.Threads = 2;
    params.PacketsToSend = 10;
    const std::size_t handles = hwahost::sim::OpenThreadHandles();
    hwahost::sim::FailThreadCreates(1, 1);
    EXPECT_EQ(_TevoTransmitAndReceive(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop),
              HWA_THREAD_CREATE_FAILED);
    hwahost::sim::FailThreadCreates(0, 0);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(hwahost::sim::OpenThreadHandles(), handles);
}

TEST_F(LoopsTest, ThreadedRunReportsAFailingSender) {
    params.Threads = 2;
    params.PacketsToSend = 10;
    spy.txFailure = kLoopsTxFailure;
    spy.stopAfterSends = 5;
    EXPECT_EQ(_TevoTransmitAndReceive(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop),
              kLoopsTxFailure);
    EXPECT_EQ(stop, 1);
}

// ---- the receive loop --------------------------------------------------------------------------------------

TEST_F(LoopsTest, ReceiveVerifiesAgainstTheExpectedFrame) {
    params.VerifyReceiveData = TRUE;
    const u8 all0xAA[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const std::vector<u8> good = Expected(all0xAA);
    std::vector<u8> bad = good;
    bad[100] ^= 0xFF;
    // Going on after errors: every frame is counted and only the stop flag ends the loop.
    params.ContinueAfterVerifyError = TRUE;
    Pend(0, good);
    Pend(0, bad);
    Pend(0, good);
    EXPECT_EQ(_TevoReceive(node, &params, 0, nullptr, &stop), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, 2u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 1u);

    // Without it the first bad frame ends the loop.
    stop = 0;
    spy.idleReceives = 0;
    params.ContinueAfterVerifyError = FALSE;
    Pend(0, good);
    Pend(0, bad);
    Pend(0, good);
    EXPECT_EQ(_TevoReceive(node, &params, 0, nullptr, &stop), kLoopsFailedValidation);
    EXPECT_EQ(g_primFake.pending[0].size(), 1u);
}

TEST_F(LoopsTest, ReceiveRefusesToVerifyWithoutAnExpectedFrame) {
    // An LLC frame has no default headers: with nothing built every frame would pass a comparison over
    // no bytes.
    params.VerifyReceiveData = TRUE;
    Pend(0, Expected(node->MacAddress));
    params.PacketFormat = TevoMakePacketFormat(TEVO_HEADER_LLC, TEVO_PAYLOAD_INCREMENTING);
    EXPECT_EQ(_TevoReceive(node, &params, 0, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, 0u);
    EXPECT_EQ(g_primFake.pending[0].size(), 1u);
}

TEST_F(LoopsTest, ReceiveChecksOnlyWhatItsBufferHolds) {
    // A frame longer than the buffer, reported with its whole length, and a length field that claims even
    // more: the data CRC is computed over the buffer, not past it.
    params.VerifyPacketDataCrc = TRUE;
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, 0);
    Pend(0, std::vector<u8>(TEVO_LOOP_BUFFER_SIZE + 4000, 0x40));
    EXPECT_EQ(_TevoReceive(node, &params, 0, nullptr, &stop), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 1u);
    EXPECT_EQ(node->TestStatistics.DataCrcErrors, 1u);
}

// ---- the ring sender thread --------------------------------------------------------------------------------

TEST_F(LoopsTest, RingSenderSendsInCallsOfThePerCallCount) {
    params.PacketsToSend = 10;
    TEVO_SENDER_THREAD_RECORD record{};
    record.Node = node;
    record.Parameters = &params;
    record.PacketCount = 10;
    record.PerCallCount = 4;
    record.Stop = &stop;
    EXPECT_EQ(_TevoRingTransmitThread(&record), 0u);
    EXPECT_EQ(spy.batches, (std::vector<u32>{4, 4, 2}));
    EXPECT_EQ(node->TestStatistics.PacketsSent, 10u);
    EXPECT_EQ(record.PacketCount, 0u);
    EXPECT_EQ(record.Result, 0u);
}

TEST_F(LoopsTest, RingSenderReportsItsFailure) {
    params.PacketsToSend = 10;
    spy.batchFailure = kLoopsTxFailure;
    TEVO_SENDER_THREAD_RECORD record{};
    record.Node = node;
    record.Parameters = &params;
    record.PacketCount = 10;
    record.PerCallCount = 4;
    record.Stop = &stop;
    EXPECT_EQ(_TevoRingTransmitThread(&record), 0u);
    EXPECT_EQ(spy.batches.size(), 3u);
    EXPECT_EQ(record.Result, kLoopsTxFailure);
}

// ---- the threaded framework ---------------------------------------------------------------------------------

TEST_F(LoopsTest, FrameworkRecordsAreAllocatedSummedAndFreed) {
    HWA_SPIN_LOCK lock{};
    TEVO_THREAD_CONTEXT* contexts = _TevoAllocateThreadContexts(node, &lock, 3);
    ASSERT_NE(contexts, nullptr);
    TEVO_QUEUE_RECORD* records = _TevoGetQueueRecords(node);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(lock.Initialized, 1u);
    for (u32 i = 0; i < 3; i++) {
        ASSERT_NE(records[i].TxBuffer, nullptr);
        ASSERT_NE(records[i].RxBuffer, nullptr);
        ASSERT_NE(records[i].HeaderStack, nullptr);
        EXPECT_NE(records[i].HeaderStack, node->HeaderStack);
        EXPECT_EQ(std::memcmp(records[i].HeaderStack, node->HeaderStack, sizeof(TEVO_HEADER_STACK)), 0);
        records[i].TxPackets = i + 1;
        records[i].RxPackets = 10 * (i + 1);
    }
    node->TestStatistics.CompareErrors = 7;
    EXPECT_EQ(_TevoSumThreadCounters(node, 3), 3u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 6u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 60u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 7u); // the workers' verification errors stay
    EXPECT_EQ(_TevoSumThreadCounters(node, 2), 2u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 3u);
    _TevoFreeThreadContexts(node, contexts, 3);
    EXPECT_EQ(_TevoGetQueueRecords(node), nullptr);
}

TEST_F(LoopsTest, AWorkerWhoseQueueHasNoRecordEndsWithoutAVerdictOfSuccess) {
    HWA_SPIN_LOCK lock{};
    TEVO_THREAD_CONTEXT* contexts = _TevoAllocateThreadContexts(node, &lock, 2);
    ASSERT_NE(contexts, nullptr);
    contexts[0].Node = node;
    contexts[0].Parameters = &params;
    contexts[0].Destination = node->MacAddress;
    contexts[0].QueueIndex = 2; // past the two records
    contexts[0].Stop = &stop;
    EXPECT_EQ(_TevoGenericTransmitReceiveThread(&contexts[0]), 0u);
    EXPECT_EQ(contexts[0].Result, TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(spy.sends.load(), 0u);
    _TevoFreeThreadContexts(node, contexts, 2);
}

// Workers on two queues exchange frames in lock-step through a loop on each queue; the first record
// counts every transmission and the totals are summed when the workers have ended.
TEST_F(LoopsTest, FrameworkWorkersRunLockStepOnTheirQueues) {
    spy.loopBack = true;
    spy.stop = nullptr;
    params.PacketsToSend = 6;
    HWA_SPIN_LOCK lock{};
    TEVO_THREAD_CONTEXT* contexts = _TevoAllocateThreadContexts(node, &lock, 2);
    ASSERT_NE(contexts, nullptr);
    u8 destination[6];
    std::memcpy(destination, node->MacAddress, 6);
    for (u32 i = 0; i < 2; i++) {
        contexts[i].Node = node;
        contexts[i].Parameters = &params;
        contexts[i].Destination = destination;
        contexts[i].QueueIndex = i;
        contexts[i].Stop = &stop;
    }
    // One worker at a time keeps the scripted queues single-threaded.
    for (u32 i = 0; i < 2; i++) {
        EXPECT_EQ(_TevoGenericTransmitReceiveThread(&contexts[i]), 0u);
    }
    EXPECT_EQ(contexts[0].Result, 0u);
    EXPECT_EQ(contexts[1].Result, 0u); // the first record's count was already at the target: one pass
    TEVO_QUEUE_RECORD* records = _TevoGetQueueRecords(node);
    EXPECT_EQ(records[0].TxPackets, 7u);
    EXPECT_EQ(records[0].RxPackets, 6u);
    EXPECT_EQ(records[1].RxPackets, 1u);
    // Off a wire each queue sends from its own derived address.
    u8 derived[6];
    ASSERT_EQ(HwaDeriveMacAddress(node->MacAddress, 1, derived), 0u);
    EXPECT_EQ(std::memcmp(records[1].MacAddress, derived, 6), 0);
    EXPECT_EQ(_TevoSumThreadCounters(node, 2), 2u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 7u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 7u);
    _TevoFreeThreadContexts(node, contexts, 2);
}

TEST_F(LoopsTest, FrameworkRunsWorkersOnThreads) {
    HWA_SPIN_LOCK lock{};
    TEVO_THREAD_CONTEXT* contexts = _TevoAllocateThreadContexts(node, &lock, 3);
    ASSERT_NE(contexts, nullptr);
    for (u32 i = 0; i < 3; i++) {
        contexts[i].Node = node;
        contexts[i].QueueIndex = i;
    }
    struct Worker {
        static u32 Run(void* p) {
            TEVO_THREAD_CONTEXT* c = static_cast<TEVO_THREAD_CONTEXT*>(p);
            TEVO_QUEUE_RECORD* r = _TevoGetQueueRecords(c->Node);
            _TevoCounterWrite(&r[c->QueueIndex].RxPackets, c->QueueIndex + 1);
            _TevoCounterWrite(&r[c->QueueIndex].TxPackets, 2);
            c->Result = 0x55;
            return 0;
        }
    };
    EXPECT_EQ(_TevoRunTestThreads(Worker::Run, contexts, 3), 0u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(contexts[i].Result, 0x55u);
    }
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 6u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 6u);
    _TevoFreeThreadContexts(node, contexts, 3);
}

// ---- frame sizes ------------------------------------------------------------------------------------------

// Frames larger than the loops' buffers are refused on every path before anything is built or sent:
// a packet size, random sizes and caller data past the largest frame.
TEST_F(LoopsTest, FramesTheBuffersCannotHoldAreRefusedOnEveryPath) {
    static std::vector<u8> data(20000, 0x5A);
    const struct {
        const char* name;
        u32 packetSize;
        BOOLEAN randomSize;
        u16 dataLength;
        u32 packetType;
    } sizes[] = {
        {"packet size", 20000, FALSE, 0, TEVO_PACKET_DIAGNOSTIC},
        {"random sizes", 200, TRUE, 0, TEVO_PACKET_DIAGNOSTIC},
        {"caller data after the headers", 200, FALSE, 20000, TEVO_HEADER_UDP},
    };
    enum Path { kTransmit, kReceive, kCombined, kThreaded, kSenderThread, kWorker };
    const Path paths[] = {kTransmit, kReceive, kCombined, kThreaded, kSenderThread, kWorker};
    for (const auto& size : sizes) {
        for (Path path : paths) {
            SCOPED_TRACE(testing::Message() << size.name << ", path " << path);
            params.PacketSize = size.packetSize;
            params.GenerateRandomPacketSize = size.randomSize;
            params.MinRandomPacketSize = 100;
            params.MaxRandomPacketSize = 20000;
            params.PacketFormat = TevoMakePacketFormat(size.packetType, TEVO_PAYLOAD_CALLER_DATA);
            params.PacketsToSend = 3;
            params.Threads = path == kThreaded ? 2 : 1;
            params.VerifyReceiveData = path == kReceive ? TRUE : FALSE;
            spy.sends = 0;
            stop = 0;
            u8* peer = const_cast<u8*>(kPrimPeerMac);
            HWA_STATUS result = 0;
            switch (path) {
            case kTransmit:
                result = _TevoTransmit(node, &params, peer, size.dataLength, data.data(), &stop);
                break;
            case kReceive:
                result = _TevoReceive(node, &params, size.dataLength, data.data(), &stop);
                break;
            case kCombined:
            case kThreaded:
                result = _TevoTransmitAndReceive(node, &params, peer, size.dataLength, data.data(), &stop);
                break;
            case kSenderThread: {
                std::vector<u8> buffer(TEVO_LOOP_TX_BUFFER_SIZE);
                TEVO_SENDER_THREAD_RECORD record{};
                record.Node = node;
                record.Parameters = &params;
                record.Buffer = buffer.data();
                record.Stop = &stop;
                record.Destination = peer;
                record.DataLength = size.dataLength;
                record.Data = data.data();
                EXPECT_EQ(_TevoTransmitThread(&record), 0u);
                result = record.Result;
                break;
            }
            case kWorker: {
                HWA_SPIN_LOCK lock{};
                TEVO_THREAD_CONTEXT* contexts = _TevoAllocateThreadContexts(node, &lock, 1);
                ASSERT_NE(contexts, nullptr);
                contexts[0].Node = node;
                contexts[0].Parameters = &params;
                contexts[0].Destination = peer;
                contexts[0].DataLength = size.dataLength;
                contexts[0].Data = data.data();
                contexts[0].Stop = &stop;
                EXPECT_EQ(_TevoGenericTransmitReceiveThread(&contexts[0]), 0u);
                result = contexts[0].Result;
                _TevoFreeThreadContexts(node, contexts, 1);
                break;
            }
            }
            EXPECT_EQ(result, HWA_PARAMETER_INVALID);
            EXPECT_EQ(spy.sends.load(), 0u);
        }
    }
}

// The largest frame with a fabric tag in front fits the buffers frames are built into.
TEST_F(LoopsTest, TheLargestFrameIsSentWholeWithAFabricTag) {
    params.PacketSize = TEVO_LOOP_BUFFER_SIZE;
    params.AddFabricTag = TRUE;
    params.PacketsToSend = 1;
    EXPECT_EQ(_TevoTransmit(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop), 0u);
    ASSERT_EQ(g_primFake.sent.size(), 1u);
    EXPECT_EQ(g_primFake.sent[0].frame.size(), TEVO_LOOP_TX_BUFFER_SIZE);
}

// ---- runs nobody can stop, and runs that fail on the receive side ------------------------------------------

// Without a stop flag the receive loop ends once nothing has come for a while, with what it took counted.
TEST_F(LoopsTest, AReceiveLoopWithoutAStopFlagEndsWhenNothingMoreComes) {
    spy.stop = nullptr;
    params.VerifyReceiveData = TRUE;
    const u8 all0xAA[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    Pend(0, Expected(all0xAA));
    Pend(0, Expected(all0xAA));
    EXPECT_EQ(_TevoReceive(node, &params, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, 2u);
    EXPECT_TRUE(g_primFake.pending[0].empty());
}

// A receive path that fails every time is the receive loop's failure, not a pass.
TEST_F(LoopsTest, AReceivePathThatAlwaysFailsFailsTheReceiveLoop) {
    constexpr HWA_STATUS kRxFailure = 0xC86A2019u;
    struct Failing {
        static HWA_STATUS Rx(HWA_ADAPTER_HANDLE, u32, void*, u32*, u32*) {
            HwaDelayMicroseconds(1);
            if (++g_loopsSpy->idleReceives >= 5) {
                _TevoWriteStopFlag(g_loopsSpy->stop, 1);
            }
            return kRxFailure;
        }
    };
    _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions.ReceiveDataOnQueue = Failing::Rx;
    EXPECT_EQ(_TevoReceive(node, &params, 0, nullptr, &stop), kRxFailure);
    EXPECT_EQ(spy.idleReceives.load(), 5u);
}

// A frame that fails verification on the receiver thread ends a run without a frame target at once,
// rather than leaving the sender going until the caller's stop.
TEST_F(LoopsTest, AVerificationFailureOnTheReceiverEndsAThreadedRun) {
    struct Guard {
        static HWA_STATUS Tx(HWA_ADAPTER_HANDLE h, u32 q, void* d, u32 s, void* o) {
            HwaDelayMicroseconds(1); // a send takes the device a moment, so the receiver gets its turns
            const HWA_STATUS status = LoopsSpyTx(h, q, d, s, o);
            if (g_loopsSpy->sends.load() >= 5000) {
                _TevoWriteStopFlag(g_loopsSpy->stop, 1);
            }
            return status;
        }
    };
    _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions.TransmitDataOnQueue = Guard::Tx;
    spy.stopAfterSends = 0xFFFFFFFFu;
    params.Threads = 2;
    params.PacketsToSend = TEVO_LOOP_NO_TARGET;
    params.VerifyReceiveData = TRUE;
    std::vector<u8> bad = Expected(const_cast<u8*>(kPrimPeerMac));
    bad[100] ^= 0xFF;
    Pend(0, bad);
    EXPECT_EQ(_TevoTransmitAndReceive(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop),
              kLoopsFailedValidation);
    EXPECT_LT(spy.sends.load(), 100u);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 1u);
}

// The transmit loop's own lines print with the parameter-dump mask.
TEST_F(LoopsTest, TheTransmitLoopDescribesItselfUnderTheParameterMask) {
    hwahost::sim::CaptureDebugOutput(true);
    params.PacketsToSend = 1;
    const char* const lines[] = {"Entering _TevoTransmit. Polling for link\n", "Adapter has link\n",
                                 "Starting tx loop\n"};
    const struct {
        HWA_DEBUG_MASK mask;
        bool printed;
    } cases[] = {{TEVO_DEBUG_PARAMETERS, true}, {HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_FUNCTION_ENTRY, false}};
    for (const auto& c : cases) {
        _HwaSetDebugMask(c.mask);
        (void)hwahost::sim::TakeDebugOutput();
        EXPECT_EQ(_TevoTransmit(node, &params, const_cast<u8*>(kPrimPeerMac), 0, nullptr, &stop), 0u);
        const std::vector<std::string> bodies = DebugBodies();
        for (const char* line : lines) {
            EXPECT_EQ(std::count(bodies.begin(), bodies.end(), line), c.printed ? 1 : 0) << line << c.mask;
        }
    }
    _HwaSetDebugMask(0);
    hwahost::sim::CaptureDebugOutput(false);
}

// A worker whose frames come back with their VLAN tag stripped reports the tag under the packet-dump mask.
TEST_F(LoopsTest, AWorkerReportsTheStrippedVlanTagUnderThePacketDumpMask) {
    struct Stripping {
        static HWA_STATUS Tx(HWA_ADAPTER_HANDLE, u32 queue, void* data, u32 size, void* options) {
            g_loopsSpy->sends++;
            const u32 tag = *static_cast<HWA_TRANSMIT_OPTIONS*>(options) & 0xFFFF0000u;
            std::vector<u8> frame(static_cast<u8*>(data), static_cast<u8*>(data) + size);
            g_primFake.pending[queue].push_back(PrimPending{frame, tag, 0});
            return 0;
        }
    };
    _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions.TransmitDataOnQueue = Stripping::Tx;
    g_primFake.vlanFilter = {5};
    params.VlanFilteringEnabled = TRUE;
    params.VlanStrippingEnabled = TRUE;
    params.PacketsToSend = 1;
    hwahost::sim::CaptureDebugOutput(true);
    const struct {
        HWA_DEBUG_MASK mask;
        bool printed;
    } cases[] = {{HWA_DEBUG_PACKET_DUMP, true}, {HWA_DEBUG_DIAGNOSTICS, false}};
    for (const auto& c : cases) {
        _HwaSetDebugMask(c.mask);
        (void)hwahost::sim::TakeDebugOutput();
        HWA_SPIN_LOCK lock{};
        TEVO_THREAD_CONTEXT* contexts = _TevoAllocateThreadContexts(node, &lock, 1);
        ASSERT_NE(contexts, nullptr);
        contexts[0].Node = node;
        contexts[0].Parameters = &params;
        contexts[0].Destination = node->MacAddress;
        contexts[0].Stop = &stop;
        EXPECT_EQ(_TevoGenericTransmitReceiveThread(&contexts[0]), 0u);
        EXPECT_EQ(contexts[0].Result, 0u);
        _TevoFreeThreadContexts(node, contexts, 1);
        const std::vector<std::string> bodies = DebugBodies();
        EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "Received packet and stripped VLAN tag: 0x0005\n"),
                  c.printed ? 1 : 0)
            << c.mask;
    }
    _HwaSetDebugMask(0);
    hwahost::sim::CaptureDebugOutput(false);
}

// ---- real threads on a looped gigabit port -----------------------------------------------------------------

// The sender and the receiver are host threads that take their turns in virtual time; the frames go
// through the gigabit model's MAC loopback and are verified. The caller's side here is a watcher, a third
// thread, that sets the stop flag once every frame came back (or after 10 virtual seconds, so that a
// broken run fails instead of hanging).
TEST(LoopsGigabit, ThreadedRunLoopsAndVerifiesEveryFrame) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    params->PacketSize = 300;
    params->TxQueueNumber = 0;
    params->RxQueueNumber = 0;
    params->VerifyReceiveData = TRUE;
    params->Threads = 2;
    params->PacketsToSend = 40;

    s32 stop = 0;
    kestrup_test::HostThread watcher([&] {
        (void)kestrup_test::HostThread::WaitFor(
            [&] { return _TevoCounterRead(&node->TestStatistics.PacketsReceivedGood) >= 40; }, 10'000);
        _TevoWriteStopFlag(&stop, 1);
    });
    const HWA_STATUS result = _TevoTransmitAndReceive(node, params, node->MacAddress, 0, nullptr, &stop);
    watcher.Join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 40u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, 40u);
    EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 0u);
    HwaFreeMemory(params, __FILE__, __LINE__);
}

// Threaded runs on the looped gigabit port with no stop flag of the caller's: the run ends by itself once
// the sender is done and every frame came back, fixed frames and frames that change with every
// transmission alike (each checked against the frame sent), and the threads' handles are closed.
TEST(LoopsGigabit, ThreadedRunsWithoutAStopFlagVerifyEveryFrameAndEnd) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    const struct {
        const char* name;
        u16 pattern;
        BOOLEAN randomSize;
    } cases[] = {{"fixed frame", TEVO_PAYLOAD_INCREMENTING, FALSE},
                 {"random payload", TEVO_PAYLOAD_RANDOM, FALSE},
                 {"random sizes", TEVO_PAYLOAD_INCREMENTING, TRUE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params, nullptr);
        params->PacketSize = 300;
        params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, c.pattern);
        params->GenerateRandomPacketSize = c.randomSize;
        params->MinRandomPacketSize = 64;
        params->MaxRandomPacketSize = 1500;
        params->TxQueueNumber = 0;
        params->RxQueueNumber = 0;
        params->VerifyReceiveData = TRUE;
        params->ClearStatsCounts = TRUE;
        params->Threads = 2;
        params->PacketsToSend = 40;
        const std::size_t handles = hwahost::sim::OpenThreadHandles();
        EXPECT_EQ(_TevoTransmitAndReceive(node, params, node->MacAddress, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(hwahost::sim::OpenThreadHandles(), handles);
        EXPECT_EQ(node->TestStatistics.PacketsSent, 40u);
        EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, 40u);
        EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 0u);
        HwaFreeMemory(params, __FILE__, __LINE__);
    }
}

// Two per-queue workers on real threads share the node, the adapter and the first queue record; every
// frame each sent comes back through the port's loopback. (Under ThreadSanitizer this is the case that
// shows what the workers share is shared under the framework's lock.)
TEST(LoopsGigabit, TwoFrameworkWorkersOnTheirOwnThreads) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    params->PacketSize = 300;
    params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_RANDOM);
    params->GenerateRandomPayloadData = TRUE;
    params->VerifyReceiveData = TRUE;
    params->PacketVerifyPercentage = 100;
    params->PacketsToSend = 30;
    HWA_SPIN_LOCK lock{};
    TEVO_THREAD_CONTEXT* contexts = _TevoAllocateThreadContexts(node, &lock, 2);
    ASSERT_NE(contexts, nullptr);
    s32 stop = 0;
    for (u32 i = 0; i < 2; i++) {
        contexts[i].Node = node;
        contexts[i].Parameters = params;
        contexts[i].Destination = node->MacAddress;
        contexts[i].QueueIndex = i;
        contexts[i].Stop = &stop;
    }
    const std::size_t handles = hwahost::sim::OpenThreadHandles();
    EXPECT_EQ(_TevoRunTestThreads(_TevoGenericTransmitReceiveThread, contexts, 2), 0u);
    EXPECT_EQ(hwahost::sim::OpenThreadHandles(), handles);
    // The looped frames of both queues come back on queue 0: its worker passes, taking the other
    // queue's frames as not its own; the other worker ends at the frame it then misses.
    EXPECT_EQ(contexts[0].Result, 0u);
    EXPECT_EQ(contexts[1].Result, TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    TEVO_QUEUE_RECORD* records = _TevoGetQueueRecords(node);
    ASSERT_NE(records, nullptr);
    EXPECT_GE(records[0].TxPackets, 30u);
    EXPECT_EQ(records[0].RxPackets, 30u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, records[0].TxPackets);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, records[0].RxPackets + records[1].RxPackets);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
    _TevoFreeThreadContexts(node, contexts, 2);
    HwaFreeMemory(params, __FILE__, __LINE__);
}

} // namespace
