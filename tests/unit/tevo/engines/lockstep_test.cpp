// The lock-step engine and its variants on gigabit nodes: targets, batches, TCP segments,
// corrupted, foreign, missing and reordered frames, and the errors before a run starts.
//
// Frames travel through the gigabit model. Where a test needs the wire to misbehave, a spy sits in the
// adapter's transmit and receive operations: it records each transmit's options word, loses frames,
// corrupts one byte of a frame on its way in, hands out foreign frames ahead of the adapter's own or
// changes the order in which frames come in. The last group runs on the wire against the scripted link
// partner, which echoes, leaves frames unanswered, alters echoes and sends foreign frames itself.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/wire.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

using kestrup_test::DiagNodes;

constexpr HWA_STATUS kLockstepMissing = 0xC86B7014u;
constexpr HWA_STATUS kLockstepFailedValidation = 0x486B701Au;
constexpr u32 kLockstepFlippedByte = 100; // inside the compared part of a 300-byte frame

// ---- the spy in the adapter's transmit and receive operations
// ----------------------------------------------

struct LockstepSpy {
    HWA_ADAPTER_FUNCTIONS* ops = nullptr;
    HWA_STATUS (*realTx)(HWA_ADAPTER_HANDLE, u32, void*, u32, void*) = nullptr;
    HWA_STATUS (*realTxConfirm)(HWA_ADAPTER_HANDLE, u32, void*, u32, u32, void*) = nullptr;
    HWA_STATUS (*realRx)(HWA_ADAPTER_HANDLE, u32, void*, u32*, u32*) = nullptr;
    HWA_STATUS (*realCount)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;

    // What the engine did.
    std::vector<u32> options; // options word of every frame sent
    u32 sends = 0;
    u32 takes = 0; // frames taken by a receive (not counting the queue flushes)

    // What the wire does.
    std::set<u32> lose; // indexes of frames sent (from 0) that never come back
    bool loseAll = false;
    HWA_STATUS txFailure = 0;             // nonzero: every transmit fails with it
    std::set<u32> corrupt;                // indexes of frames taken (from 0) that arrive with a byte flipped
    std::vector<std::vector<u8>> foreign; // handed out ahead of the adapter's frame after every send
    bool reorderSecondAndThird = false;   // the second and third frame pending after a send change places
    bool endlessCorrupt = false;          // every take finds a corrupted copy of the last frame sent
    u32 statusBits = 0;                   // ORed into the receive status word of the first frame taken

    std::deque<std::vector<u8>> pending; // spy frames to hand out before the adapter's own
    std::vector<u8> lastSent;
};

LockstepSpy g_LockstepSpy;

std::vector<u8> LockstepDrainReal(HWA_ADAPTER_HANDLE handle, u32 queue) {
    u32 count = 0;
    std::vector<u8> frame;
    if (g_LockstepSpy.realCount(handle, queue, &count) != 0 || count == 0) {
        return frame;
    }
    frame.resize(TEVO_MAX_FRAME_SIZE);
    u32 length = TEVO_MAX_FRAME_SIZE;
    u32 status = 0;
    if (g_LockstepSpy.realRx(handle, queue, frame.data(), &length, &status) != 0) {
        frame.clear();
        return frame;
    }
    frame.resize(length);
    return frame;
}

HWA_STATUS LockstepAfterSend(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, void* options,
                             bool confirm, u32 timeoutMs) {
    LockstepSpy& spy = g_LockstepSpy;
    spy.options.push_back(options != nullptr ? *static_cast<u32*>(options) : 1u);
    const u32 index = spy.sends++;
    if (spy.txFailure != 0) {
        return spy.txFailure;
    }
    spy.lastSent.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
    for (const std::vector<u8>& frame : spy.foreign) {
        spy.pending.push_back(frame);
    }
    if (spy.loseAll || spy.endlessCorrupt || spy.lose.count(index) != 0) {
        return 0; // lost on the wire
    }
    const HWA_STATUS status = confirm ? spy.realTxConfirm(handle, queue, data, size, timeoutMs, options)
                                      : spy.realTx(handle, queue, data, size, options);
    if (status == 0 && spy.reorderSecondAndThird) {
        // Take every frame the adapter has so far and hand them out in the new order.
        std::vector<std::vector<u8>> frames;
        for (std::vector<u8> frame = LockstepDrainReal(handle, queue); !frame.empty();
             frame = LockstepDrainReal(handle, queue)) {
            frames.push_back(frame);
        }
        if (frames.size() >= 3) {
            std::swap(frames[1], frames[2]);
        }
        for (const std::vector<u8>& frame : frames) {
            spy.pending.push_back(frame);
        }
    }
    return status;
}

HWA_STATUS LockstepSpyTx(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, void* options) {
    return LockstepAfterSend(handle, queue, data, size, options, false, 0);
}

HWA_STATUS LockstepSpyTxConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, u32 timeoutMs,
                                void* options) {
    return LockstepAfterSend(handle, queue, data, size, options, true, timeoutMs);
}

HWA_STATUS LockstepSpyCount(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    LockstepSpy& spy = g_LockstepSpy;
    const HWA_STATUS status = spy.realCount(handle, queue, count);
    if (count != nullptr) {
        if (spy.endlessCorrupt) {
            *count = 1;
            return 0;
        }
        *count += static_cast<u32>(spy.pending.size());
    }
    return status;
}

HWA_STATUS LockstepSpyRx(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length, u32* status) {
    LockstepSpy& spy = g_LockstepSpy;
    const bool flush = buffer == nullptr && length == nullptr && status == nullptr;
    if (spy.endlessCorrupt && !flush) {
        std::vector<u8> frame = spy.lastSent;
        frame[kLockstepFlippedByte] ^= 0xFF;
        std::memcpy(buffer, frame.data(), frame.size());
        *length = static_cast<u32>(frame.size());
        *status = 0;
        spy.takes++;
        return 0;
    }
    if (!spy.pending.empty()) {
        std::vector<u8> frame = spy.pending.front();
        spy.pending.pop_front();
        if (flush) {
            return 0;
        }
        if (spy.corrupt.count(spy.takes) != 0) {
            frame[kLockstepFlippedByte] ^= 0xFF;
        }
        spy.takes++;
        std::memcpy(buffer, frame.data(), frame.size());
        *length = static_cast<u32>(frame.size());
        if (status != nullptr) {
            *status = 0;
        }
        return 0;
    }
    const HWA_STATUS result = spy.realRx(handle, queue, buffer, length, status);
    if (result == 0 && !flush) {
        if (spy.takes == 0 && status != nullptr) {
            *status |= spy.statusBits;
        }
        if (spy.corrupt.count(spy.takes) != 0) {
            static_cast<u8*>(buffer)[kLockstepFlippedByte] ^= 0xFF;
        }
        spy.takes++;
    }
    return result;
}

void LockstepInstallSpy(TEVO_ADAPTER_NODE* node) {
    g_LockstepSpy = LockstepSpy{};
    HWA_ADAPTER_FUNCTIONS* ops = &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
    g_LockstepSpy.ops = ops;
    g_LockstepSpy.realTx = ops->TransmitDataOnQueue;
    g_LockstepSpy.realTxConfirm = ops->TransmitDataOnQueueAndConfirm;
    g_LockstepSpy.realRx = ops->ReceiveDataOnQueue;
    g_LockstepSpy.realCount = ops->GetReceiveResourceCountOnQueue;
    ops->TransmitDataOnQueue = LockstepSpyTx;
    ops->TransmitDataOnQueueAndConfirm = LockstepSpyTxConfirm;
    ops->ReceiveDataOnQueue = LockstepSpyRx;
    ops->GetReceiveResourceCountOnQueue = LockstepSpyCount;
}

void LockstepRemoveSpy() {
    if (HWA_ADAPTER_FUNCTIONS* ops = g_LockstepSpy.ops) {
        ops->TransmitDataOnQueue = g_LockstepSpy.realTx;
        ops->TransmitDataOnQueueAndConfirm = g_LockstepSpy.realTxConfirm;
        ops->ReceiveDataOnQueue = g_LockstepSpy.realRx;
        ops->GetReceiveResourceCountOnQueue = g_LockstepSpy.realCount;
    }
    g_LockstepSpy = LockstepSpy{};
}

// ---- the fixture
// --------------------------------------------------------------------------------------------

class LockstepTest : public testing::Test {
  protected:
    void SetUp() override {
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY);
        nodes_.emplace(DiagNodes::Looped());
        ASSERT_TRUE(nodes_->ok()) << nodes_->error();
        node = nodes_->Node(0);
        ASSERT_NE(node, nullptr);
        params = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params, nullptr);
        params->PacketSize = 300;
        params->TxQueueNumber = 0;
        params->RxQueueNumber = 0;
        params->VerifyReceiveData = TRUE;
        params->PacketVerifyPercentage = 100;
        params->TxPacketPacingDisabled = TRUE;
        LockstepInstallSpy(node);
        (void)hwahost::sim::TakeDebugOutput();
    }

    void TearDown() override {
        LockstepRemoveSpy();
        if (params != nullptr) {
            HwaFreeMemory(params, __FILE__, __LINE__);
        }
        nodes_.reset();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
    }

    HWA_STATUS Run() {
        return _TevoGenericTestTransmitAndReceiveLockStep(node, params, node->MacAddress, 0, nullptr, &stop);
    }

    // How often the debug output since the last call holds the text.
    static int Count(const std::string& output, const std::string& text) {
        int n = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
            n++;
        }
        return n;
    }

    std::optional<DiagNodes> nodes_;
    TEVO_ADAPTER_NODE* node = nullptr;
    TEVO_TXRX_PARAMETERS* params = nullptr;
    s32 stop = 0;
};

// ---- targets and the clean run
// ------------------------------------------------------------------------------

TEST_F(LockstepTest, PacketsToSendTenEndsAfterTenFramesSentSinceTheStart) {
    node->TestStatistics.PacketsSent = 5; // counted before this run
    params->PacketsToSend = 10;
    params->PacketsToReceive = 0;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 15u);
    EXPECT_EQ(g_LockstepSpy.sends, 10u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 10u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 10u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "_TevoGenericTransmitAndReceiveLockStep Finish stats:"), 1);
    EXPECT_EQ(Count(out, "   PacketsSent: 15"), 1);
    EXPECT_EQ(Count(out, "   Returning code 0x00000000"), 1);
}

TEST_F(LockstepTest, BothTargetsMustBeReached) {
    // The receive target is reached after 3 frames; the transmit target holds the run to 6.
    params->PacketsToSend = 6;
    params->PacketsToReceive = 3;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(g_LockstepSpy.sends, 6u);
    EXPECT_EQ(Count(hwahost::sim::TakeDebugOutput(), "RxDone - PacketsSent = 3/3"), 1);
}

// ---- a frame that does not match
// ----------------------------------------------------------------------------

TEST_F(LockstepTest, ACorruptedOwnFrameThenATimeOutIsAVerificationError) {
    params->PacketsToSend = 5;
    g_LockstepSpy.corrupt = {1}; // the second frame taken
    EXPECT_EQ(Run(), kLockstepFailedValidation);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    EXPECT_EQ(g_LockstepSpy.sends, 2u) << "the run ends at the corrupted frame";
    // The pair is kept for the caller to show.
    TEVO_FAILED_PACKET* failed = TevoGetFailedPacketRecord(node);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->FirstDifferenceOffset, kLockstepFlippedByte);
    EXPECT_EQ(failed->ReceivedPacket[kLockstepFlippedByte] ^ 0xFF, failed->SentPacket[kLockstepFlippedByte]);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "Corrupted packet #2 or it wasnt ours we sent, MyPacket = 1"), 1);
    EXPECT_EQ(Count(out, "RxResources = 0, timed out retry 1 of 500"), 1);
    EXPECT_EQ(Count(out, "Incrementing packet validation error count"), 1);
    EXPECT_EQ(Count(out, "Breaking due to corrupted packet"), 1);
}

TEST_F(LockstepTest, ContinueAfterVerifyErrorKeepsGoingAndTheCountStays) {
    params->PacketsToSend = 5;
    params->ContinueAfterVerifyError = TRUE;
    g_LockstepSpy.corrupt = {1};
    // The last pass succeeded: the engine answers 0 and leaves the error count to the caller.
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(g_LockstepSpy.sends, 5u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
}

TEST_F(LockstepTest, AForeignFrameAheadOfTheOwnOneIsSkipped) {
    params->PacketsToSend = 3;
    static const u8 kOther[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    g_LockstepSpy.foreign = {DiagNodes::Frame(node, kOther, 300, 1)};
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 3u);
    EXPECT_EQ(g_LockstepSpy.takes, 6u) << "each pass took the foreign frame and its own";
}

TEST_F(LockstepTest, OwnAddressedFramesThatNeverMatchEndInAVerificationError) {
    // Every receive finds a corrupted copy of the frame sent: 500 in a row exhaust the retries.
    params->PacketsToSend = 3;
    g_LockstepSpy.endlessCorrupt = true;
    EXPECT_EQ(Run(), kLockstepFailedValidation);
    EXPECT_EQ(g_LockstepSpy.takes, TEVO_LOCKSTEP_RECEIVE_RETRIES);
    EXPECT_EQ(g_LockstepSpy.sends, 1u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 0u);
}

TEST_F(LockstepTest, ACrcErrorInTheWriteBackMakesTheFrameBadWhenAsked) {
    params->PacketsToSend = 3;
    g_LockstepSpy.statusBits = HWA_RX_STATUS_CRC_ERROR;
    EXPECT_EQ(Run(), 0u) << "without StopOnDescWbError the status bit is not looked at";

    node->TestStatistics = {};
    g_LockstepSpy.sends = 0;
    g_LockstepSpy.takes = 0;
    params->StopOnDescWbError = TRUE;
    (void)hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Run(), kLockstepFailedValidation);
    EXPECT_EQ(g_LockstepSpy.sends, 1u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    EXPECT_EQ(
        Count(hwahost::sim::TakeDebugOutput(), "Descriptor write-back shows a CRC error! Stopping the loop"),
        1);
}

TEST_F(LockstepTest, TaggedFramesMustComeBackWithTheirTagStripped) {
    // The controller strips tags while its VLAN filter is on: consecutive ids go out and come back.
    params->PacketsToSend = 3;
    params->VlanStrippingEnabled = TRUE;
    ASSERT_EQ(HwaEnableVlanFiltering(node->AdapterHandle, TRUE), 0u);
    EXPECT_EQ(Run(), 0u);
    ASSERT_EQ(g_LockstepSpy.options.size(), 3u);
    EXPECT_EQ(g_LockstepSpy.options[2], 3u << 16 | HWA_TX_OPTION_INSERT_VLAN | HWA_TX_OPTION_LAST_BUFFER);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 3u);

    // Without the filter the tag stays in the frame: the receive status carries none.
    ASSERT_EQ(HwaEnableVlanFiltering(node->AdapterHandle, FALSE), 0u);
    g_LockstepSpy.sends = 0;
    (void)hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Run(), TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION);
    EXPECT_EQ(g_LockstepSpy.sends, 1u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(
        Count(out, "Error in expected VLAN tag in received packet.  Expected = 0x0001, Received = 0x0000"),
        1);
    EXPECT_EQ(Count(out, "Breaking due to corrupted packet"), 1);
}

TEST_F(LockstepTest, TheMismatchStoreKeepsAtMostOneFrameBuffer) {
    // Frames longer than the store: the copies stop at its size, whatever length was compared.
    std::vector<u8> sent(TEVO_MAX_FRAME_SIZE + 4000, 0x5A);
    std::vector<u8> received = sent;
    received[TEVO_MAX_FRAME_SIZE + 100] ^= 0xFF;
    received[1] = 0x11; // the addresses are not compared
    EXPECT_EQ(_TevoComparePackets(node, received.data(), static_cast<u32>(received.size()), sent.data(),
                                  static_cast<u32>(sent.size()), 100),
              FALSE);
    const TEVO_FAILED_PACKET* failed = TevoGetFailedPacketRecord(node);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->FirstDifferenceOffset, TEVO_MAX_FRAME_SIZE + 100);
    EXPECT_EQ(failed->ComparedLength, TEVO_FAILED_PACKET_SIZE);
    EXPECT_EQ(failed->ReceivedPacket[1], 0x11);
    EXPECT_EQ(failed->SentPacket[TEVO_FAILED_PACKET_SIZE - 1], 0x5A);
}

// ---- missing frames and failures
// ---------------------------------------------------------------------------

TEST_F(LockstepTest, AMissingFrameEndsTheRunUnlessToldToContinue) {
    params->PacketsToSend = 4;
    g_LockstepSpy.lose = {1};
    EXPECT_EQ(Run(), kLockstepMissing);
    EXPECT_EQ(g_LockstepSpy.sends, 2u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u) << "nothing arrived, nothing was corrupted";
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(
        Count(out, "Expected packet is not received. No data corruption occurred, but packet is missing"), 1);
    EXPECT_EQ(Count(out, "Expected packet not received, total rx packets so far: 1"), 1);

    node->TestStatistics = {};
    g_LockstepSpy.sends = 0;
    g_LockstepSpy.takes = 0;
    params->ContinueOnMissingPacket = TRUE;
    EXPECT_EQ(Run(), 0u) << "the last pass succeeded";
    EXPECT_EQ(g_LockstepSpy.sends, 4u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 3u) << "the second frame of this run was lost too";
}

TEST_F(LockstepTest, ATransmitFailureEndsTheRunWithTheDeviceStatus) {
    params->PacketsToSend = 4;
    g_LockstepSpy.txFailure = HWA_ADAPTER_NO_LINK;
    EXPECT_EQ(Run(), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(g_LockstepSpy.sends, 1u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
    EXPECT_EQ(
        Count(hwahost::sim::TakeDebugOutput(), "HwaTransmitDataAndConfirm on queue 0 failed code c86a2008"),
        1);
}

TEST_F(LockstepTest, NothingRunsWithoutANodeAStopOrTheBuffersForTheFrame) {
    EXPECT_EQ(_TevoGenericTestTransmitAndReceiveLockStep(nullptr, params, nullptr, 0, nullptr, &stop), 1u);
    EXPECT_EQ(
        _TevoGenericTestTransmitAndReceiveLockStepWithTxOffload(nullptr, params, nullptr, 0, nullptr, &stop),
        1u);
    EXPECT_EQ(_TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(nullptr, params, nullptr, 0, nullptr,
                                                                         &stop),
              1u);
    EXPECT_EQ(_TevoGenericTestTransmitAndReceiveLockStepEx(nullptr, params, nullptr, 0, nullptr, &stop), 1u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "Invalid adapter node so test cannot be run"), 4);
    EXPECT_EQ(Count(out, "Finish stats"), 0);

    // A frame larger than the engine's buffers is refused before anything is sent.
    params->PacketSize = TEVO_MAX_FRAME_SIZE + 1;
    EXPECT_EQ(Run(), 1u);
    params->PacketSize = 300;
    params->GenerateRandomPacketSize = TRUE;
    params->MaxRandomPacketSize = TEVO_MAX_FRAME_SIZE + 1;
    EXPECT_EQ(Run(), 1u);
    // The caller's data goes after the headers: with them it would not fit either.
    params->GenerateRandomPacketSize = FALSE;
    std::vector<u8> data(TEVO_MAX_FRAME_SIZE, 0xA5);
    EXPECT_EQ(_TevoGenericTestTransmitAndReceiveLockStep(node, params, node->MacAddress, TEVO_MAX_FRAME_SIZE,
                                                         data.data(), &stop),
              1u);
    EXPECT_EQ(g_LockstepSpy.sends, 0u);

    // Stopped before the first pass (by the periodic callback the engine runs as it starts): the
    // initial result.
    params->GenerateRandomPacketSize = FALSE;
    ASSERT_EQ(TevoRegisterCallback(
                  node, [](void* flag) { *static_cast<s32*>(flag) = 1; }, 1, &stop),
              0u);
    EXPECT_EQ(Run(), kLockstepMissing);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(g_LockstepSpy.sends, 0u);
    (void)TevoUnregisterCallback(node);
}

TEST_F(LockstepTest, AFrameThatCannotBeBuiltEndsTheRunBeforeAnythingIsSent) {
    // An LLC frame has no default headers: the builder makes nothing. The batch variant would
    // otherwise send empty frames without end.
    params->PacketFormat = TevoMakePacketFormat(TEVO_HEADER_LLC, TEVO_PAYLOAD_INCREMENTING);
    params->PacketsToSend = 4;
    EXPECT_EQ(Run(), 1u);
    params->BytesPerTransmit = 1000;
    EXPECT_EQ(Run(), 1u);
    EXPECT_EQ(g_LockstepSpy.sends, 0u);
}

TEST_F(LockstepTest, TheLargestFrameFitsWithItsFabricTag) {
    // 16384 bytes and the 8-byte tag in front of them: the engine's transmit buffer holds both.
    params->PacketSize = TEVO_MAX_FRAME_SIZE;
    params->AddFabricTag = TRUE;
    params->PacketsToSend = 1;
    g_LockstepSpy.loseAll = true;
    EXPECT_EQ(Run(), kLockstepMissing);
    EXPECT_EQ(g_LockstepSpy.lastSent.size(), TEVO_MAX_FRAME_SIZE + 8);
}

TEST_F(LockstepTest, WithoutLinkOrLoopbackTheRunDoesNotStart) {
    DiagNodes::Wire().connect(nodes_->Port(0), hwasim::WireMode::Unplugged);
    (void)DiagNodes::SetLoopback(node, HWA_LOOPBACK_NONE);
    ASSERT_FALSE(DiagNodes::LinkUp(node));
    params->PacketsToSend = 2;
    EXPECT_EQ(Run(), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(g_LockstepSpy.sends, 0u);
    EXPECT_EQ(Count(hwahost::sim::TakeDebugOutput(), "Quitting because no valid link or loopback state."), 1);
}

// ---- the batch variant
// -------------------------------------------------------------------------------------

TEST_F(LockstepTest, ABatchOfAThousandBytesIsFourFramesOfThreeHundred) {
    params->BytesPerTransmit = 1000;
    params->PacketsToSend = 8;
    EXPECT_EQ(Run(), 0u) << "the engine hands the run to the batch variant";
    const std::vector<u32> expected = {3, 3, 3, 1, 3, 3, 3, 1};
    EXPECT_EQ(g_LockstepSpy.options, expected) << "bit 1 on all but the last frame of each batch";
    EXPECT_EQ(node->TestStatistics.PacketsSent, 8u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 8u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 8u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "Entering _TevoGenericTestTransmitAndReceiveLockStepEx"),
              2); // entry and description
    EXPECT_EQ(Count(out, "_TevoGenericTransmitAndReceiveLockStepEx Finish stats:"), 1);
}

TEST_F(LockstepTest, ABatchWithAMissingFrameIsAVerificationError) {
    params->BytesPerTransmit = 1000;
    params->PacketsToSend = 8;
    g_LockstepSpy.lose = {2};
    EXPECT_EQ(_TevoGenericTestTransmitAndReceiveLockStepEx(node, params, node->MacAddress, 0, nullptr, &stop),
              kLockstepFailedValidation);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    EXPECT_EQ(g_LockstepSpy.sends, 4u);
}

// ---- the management-tolerance variant -------------------------------------------------------------------

TEST_F(LockstepTest, ManagementToleranceIgnoresAForeignFrameAndSendsTheNext) {
    params->PacketsToSend = 3;
    static const u8 kOther[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
    g_LockstepSpy.foreign = {DiagNodes::Frame(node, kOther, 300, 2)};
    g_LockstepSpy.loseAll = true; // only the foreign frames arrive
    EXPECT_EQ(_TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, params, node->MacAddress, 0,
                                                                         nullptr, &stop),
              0u);
    EXPECT_EQ(g_LockstepSpy.sends, 3u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
    EXPECT_EQ(
        Count(hwahost::sim::TakeDebugOutput(), "Unexpected packet detected, possibly MNG packet. Ignoring"),
        3);
}

TEST_F(LockstepTest, ManagementToleranceEndsAtACorruptedFrame) {
    params->PacketsToSend = 3;
    g_LockstepSpy.corrupt = {0};
    EXPECT_EQ(_TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, params, node->MacAddress, 0,
                                                                         nullptr, &stop),
              kLockstepFailedValidation);
    EXPECT_EQ(g_LockstepSpy.sends, 1u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u) << "the comparison's count stays";
    EXPECT_EQ(Count(hwahost::sim::TakeDebugOutput(), "Corrupted packet #1 detected"), 1);
}

// ---- the offload variant
// -----------------------------------------------------------------------------------

TEST_F(LockstepTest, TheOffloadVariantRunsWhenVerifiedFramesAreEditedOnTheirWayOut) {
    struct Row {
        u32 mode;
        BOOLEAN verify;
        BOOLEAN expected;
    };
    const Row rows[] = {
        {0, TRUE, FALSE},
        {TEVO_OFFLOAD_MODE_IPV4_CHECKSUM, TRUE, TRUE},
        {TEVO_OFFLOAD_MODE_TCP_CHECKSUM, TRUE, TRUE},
        {TEVO_OFFLOAD_MODE_TSO, TRUE, TRUE},
        {TEVO_OFFLOAD_MODE_UDP_CHECKSUM, TRUE, FALSE},
        {TEVO_OFFLOAD_MODE_TSO, FALSE, FALSE},
    };
    for (const Row& row : rows) {
        // The mode word as the adapter holds it (not every bit is one this controller can switch on).
        _HwaHandleToAdapterStructure(node->AdapterHandle)->OffloadMode = row.mode;
        params->VerifyReceiveData = row.verify;
        EXPECT_EQ(_TevoUseTxOffloadLockStep(node, params), row.expected) << "mode " << row.mode;
    }
    EXPECT_EQ(_TevoUseTxOffloadLockStep(nullptr, params), FALSE);
    EXPECT_EQ(_TevoUseTxOffloadLockStep(node, nullptr), FALSE);
    _HwaHandleToAdapterStructure(node->AdapterHandle)->OffloadMode = 0;
}

class LockstepTsoTest : public LockstepTest {
  protected:
    void SetUp() override {
        LockstepTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // TCP over IPv4 whose 1446 bytes of data the hardware cuts at 600: three segments.
        params->PacketFormat = TevoMakePacketFormat(6, TEVO_PAYLOAD_INCREMENTING);
        params->PacketSize = 1500;
        params->EnableOffloads = TEVO_OFFLOAD_MODE_TSO;
        const u32 mss = 600;
        ASSERT_EQ(HwaSetTsoMss(node->AdapterHandle, &mss), 0u);
        // Offloads ride on the advanced transmit descriptors.
        ASSERT_EQ(HwaSetTxDescriptorType(node->AdapterHandle, 1), 0u);
        ASSERT_EQ(HwaSetOffloadMode(node->AdapterHandle, params->EnableOffloads), 0u);
    }
};

TEST_F(LockstepTsoTest, ThreeSegmentsAreComparedInOrder) {
    params->PacketsToSend = 2;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(g_LockstepSpy.sends, 2u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 6u) << "three segments per frame sent";
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 6u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
}

TEST_F(LockstepTsoTest, ChecksumsTheHardwareInsertsAreExpected) {
    // Checksum insertion alone: one frame back per frame sent, its checksums the controller's.
    params->EnableOffloads = TEVO_OFFLOAD_MODE_IPV4_CHECKSUM | TEVO_OFFLOAD_MODE_TCP_CHECKSUM;
    ASSERT_EQ(HwaSetOffloadMode(node->AdapterHandle, params->EnableOffloads), 0u);
    params->PacketsToSend = 2;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 2u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 2u);
}

TEST_F(LockstepTsoTest, SegmentsOutOfOrderFailVerification) {
    params->PacketsToSend = 2;
    g_LockstepSpy.reorderSecondAndThird = true;
    EXPECT_EQ(Run(), kLockstepFailedValidation);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    EXPECT_EQ(g_LockstepSpy.sends, 1u);
}

TEST_F(LockstepTsoTest, MoreSegmentsThanTheSegmentTableHoldsAreRefused) {
    const u32 mss = 40; // 1446 bytes of data: 37 segments
    ASSERT_EQ(HwaSetTsoMss(node->AdapterHandle, &mss), 0u);
    params->PacketsToSend = 1;
    EXPECT_EQ(Run(), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(g_LockstepSpy.sends, 0u);
}

TEST_F(LockstepTsoTest, TheOffloadVariantGivesUpAfterTheEleventhMissingFrame) {
    params->PacketsToSend = 0; // no target: only the missing frames end the run
    params->ContinueOnMissingPacket = TRUE;
    g_LockstepSpy.loseAll = true;
    EXPECT_EQ(Run(), kLockstepMissing);
    EXPECT_EQ(g_LockstepSpy.sends, TEVO_LOCKSTEP_MAX_MISSING_FRAMES + 1);
}

// ---- against a responder
// -----------------------------------------------------------------------------------

TEST_F(LockstepTest, TheResponderRunStartsTheAdapterAndLooksForAResponder) {
    EXPECT_EQ(_TevoTestTransmitAndReceiveWithResponder(nullptr, 10, nullptr, 0, nullptr, 0xFF020001u, &stop),
              1u);
    // Nothing answers on a looped port: the search's failure is the run's result, and no lock-step
    // traffic follows.
    node->TestState = TEVO_TEST_PHASE_IDLE;
    EXPECT_NE(_TevoTestTransmitAndReceiveWithResponder(node, 10, nullptr, 0, nullptr, 0xFF020001u, &stop),
              0u);
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_LOOKING_FOR_RESPONDER);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 0u);
}

// ---- on the wire, against the scripted link partner ------------------------------------------------------

// A port whose partner echoes every frame with the addresses swapped, scripted by the partner_ keys.
class LockstepPeerTest : public testing::Test {
  protected:
    void Open(const std::string& partnerKeys) {
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        nodes_.emplace(DiagNodes::WithPeer("partner_echo = true\n" + partnerKeys));
        ASSERT_TRUE(nodes_->ok()) << nodes_->error();
        node = nodes_->Node(0);
        params = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params, nullptr);
        params->PacketSize = 300;
        params->TxQueueNumber = 0;
        params->RxQueueNumber = 0;
        params->VerifyReceiveData = TRUE;
        params->TxPacketPacingDisabled = TRUE;
        (void)hwahost::sim::TakeDebugOutput();
    }

    void TearDown() override {
        if (params != nullptr) {
            HwaFreeMemory(params, __FILE__, __LINE__);
        }
        nodes_.reset();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
    }

    // Frames go to a station beyond the partner; its echo comes back addressed to the node.
    HWA_STATUS Run() {
        static u8 far[6] = {0x00, 0xAA, 0x00, 0x00, 0x0F, 0xAA};
        return _TevoGenericTestTransmitAndReceiveLockStep(node, params, far, 0, nullptr, &stop);
    }

    std::optional<DiagNodes> nodes_;
    TEVO_ADAPTER_NODE* node = nullptr;
    TEVO_TXRX_PARAMETERS* params = nullptr;
    s32 stop = 0;
};

TEST_F(LockstepPeerTest, EchoesMatchUntilTheTargetIsReached) {
    Open("");
    params->PacketsToSend = 10;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 10u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 10u);
}

TEST_F(LockstepPeerTest, AnAlteredEchoThenSilenceIsAVerificationError) {
    Open("partner_corrupt_every = 2\n");
    params->PacketsToSend = 5;
    EXPECT_EQ(Run(), 0x486B701Au);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 2u);
    const TEVO_FAILED_PACKET* failed = TevoGetFailedPacketRecord(node);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->FirstDifferenceOffset, 44u);
}

TEST_F(LockstepPeerTest, AForeignFrameBeforeEachEchoIsPassedOver) {
    Open("partner_foreign_every = 1\n");
    ASSERT_EQ(HwaSetPromiscuousMode(node->AdapterHandle, 0x5u), 0u); // the foreign frames come in
    params->PacketsToSend = 4;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 4u);
    EXPECT_EQ(DiagNodes::Wire().counts().foreign, 4u);
}

TEST_F(LockstepPeerTest, UnansweredFramesEndTheRunOrAreSkippedWhenAsked) {
    Open("partner_drop_k = 1\npartner_drop_n = 3\n");
    params->PacketsToSend = 6;
    EXPECT_EQ(Run(), 0xC86B7014u) << "the first frame goes unanswered";
    EXPECT_EQ(node->TestStatistics.PacketsSent, 1u);

    // The partner goes on counting: this run's five frames are its 2nd to 6th, and the 4th is lost.
    node->TestStatistics = {};
    params->ContinueOnMissingPacket = TRUE;
    params->PacketsToSend = 5;
    EXPECT_EQ(Run(), 0u) << "the last pass succeeded";
    EXPECT_EQ(node->TestStatistics.PacketsSent, 5u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 4u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
}

} // namespace
