// The plain transmit and receive loops, their worker threads and the per-queue threaded framework.
#include "tevodiag_loops.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// The expected frame of the receive loop is built to this destination.
constexpr u8 kLoopsReceiveDestination[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
// HwaDeriveMacAddress takes indexes up to this one.
constexpr u32 kLoopsLastDerivableIndex = 254;

bool LoopsIsSet(BOOLEAN flag) {
    return flag == TRUE;
}

const char* LoopsStatusText(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    return text != NULL ? text : "";
}

// The transmit target: reached when PacketsSent is at PacketsToSend, unless that means "no target".
// PacketsToSend 0 therefore ends after the first frame.
bool LoopsTransmitTargetReached(const TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params) {
    return params->PacketsToSend != TEVO_LOOP_NO_TARGET &&
           _TevoCounterRead(&node->TestStatistics.PacketsSent) >= params->PacketsToSend;
}

// Random content or size: every transmission gets a frame of its own.
bool LoopsFramesChange(const TEVO_TXRX_PARAMETERS* params) {
    return LoopsIsSet(params->GenerateRandomPacketData) || LoopsIsSet(params->GenerateRandomPayloadData) ||
           LoopsIsSet(params->GenerateRandomPacketSize) || LoopsIsSet(params->GenerateRandomPayloadSize);
}

bool LoopsNeedsNewFrame(bool built, const TEVO_TXRX_PARAMETERS* params) {
    return !built || LoopsFramesChange(params);
}

// Failed sends in a row (TEVO_FAILED_SENDS), noted by status.
struct LoopsFailedSends {
    TEVO_FAILED_SENDS Sends = {0};

    // Notes one send; true when the loop is to end.
    bool GiveUp(HWA_STATUS sent) { return _TevoSendsGiveUp(&Sends, sent == HWA_SUCCESS ? TRUE : FALSE) == TRUE; }
};

// Builds the next frame (security association first). The length, 0 when nothing could be built.
u16 LoopsBuild(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32* counter, u8* destination,
               u16 dataLength, void* data, u8* frame) {
    (void)_TevoLsetIpSec(node, params, (*counter)++);
    const u16 length =
        _TevoBuildPacket(node, params, destination, dataLength, static_cast<const u8*>(data), frame);
    if (length == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No test packet could be built for format 0x%llx\n",
                            static_cast<unsigned long long>(params->PacketFormat));
    }
    return length;
}

// Destination rotation over NumberOfDestinationAddresses addresses derived from 'destination'. Indexes
// the derivation refuses leave the address derived last in the frame.
struct LoopsRotation {
    u32 Index = 0;

    void Apply(const TEVO_TXRX_PARAMETERS* params, const u8* destination, u8* frame) {
        const u32 count = params->NumberOfDestinationAddresses;
        if (count <= 1 || destination == NULL) {
            return;
        }
        u8 derived[6];
        if (Index <= kLoopsLastDerivableIndex && HwaDeriveMacAddress(destination, Index, derived) == HWA_SUCCESS) {
            (void)_TevolsetPacketDestination(derived, frame);
        }
        Index = Index + 1 >= count ? 0 : Index + 1;
    }
};

// A received frame's status that still counts as a normal end of a loop.
bool LoopsReceiveStatusIsNormal(HWA_STATUS status) {
    return status == HWA_SUCCESS || status == HWA_NO_RECEIVE_PENDING || status == HWA_RESOURCE_UNAVAILABLE;
}

bool LoopsSendStatusIsNormal(HWA_STATUS status) {
    return status == HWA_SUCCESS || status == HWA_RESOURCE_UNAVAILABLE;
}

// The stop flag of a run: the caller's, or the run's own when the caller gave none, so that a stop
// command, a failing receiver or the engine's end can still end every part of the run.
class LoopsStop {
  public:
    explicit LoopsStop(TEVO_STOP_FLAG caller) : flag_(caller != NULL ? caller : &own_), callerCanStop_(caller != NULL) {}
    LoopsStop(const LoopsStop&) = delete;
    LoopsStop& operator=(const LoopsStop&) = delete;

    TEVO_STOP_FLAG Flag() const { return flag_; }
    // FALSE when nobody outside the run can end it.
    bool CallerCanStop() const { return callerCanStop_; }

  private:
    s32 own_ = 0;
    TEVO_STOP_FLAG flag_;
    bool callerCanStop_;
};

// The end of a receive side that nobody can stop: once it may end, it waits a millisecond after each
// receive that found nothing and ends after TEVO_LOOP_IDLE_END_MS of them in a row.
struct LoopsIdle {
    u32 EmptyMs = 0;

    // Notes one receive; true when the receive side is to end.
    bool Ends(bool mayEnd, HWA_STATUS received) {
        if (!mayEnd || received == HWA_SUCCESS) {
            EmptyMs = 0;
            return false;
        }
        HwaDelayMilliseconds(1);
        return ++EmptyMs >= TEVO_LOOP_IDLE_END_MS;
    }
};

// What a receive side checks the frames that come back against. A run whose frame is built once has
// one expected frame. Frames that change with every transmission are logged as they go out, up to
// TEVO_LOOP_SENT_FRAMES of them: a frame received is checked against the oldest logged frame it is
// (those before it did not come back), or, being none of them, against the oldest one, so that a frame
// that was never sent fails. The single-threaded loop and the threaded run share this one rule; the
// sender and receiver threads share the log under its lock.
class LoopsSentFrames {
  public:
    LoopsSentFrames(const u8* expected, u16 expectedLength, bool changing)
        : expected_(expected), expectedLength_(expectedLength), changing_(changing) {
        std::memset(&lock_, 0, sizeof(lock_));
        HwaInitializeSpinLock(&lock_);
        if (changing_) {
            frames_ = _TevoAllocateBuffer(TEVO_LOOP_SENT_FRAMES * TEVO_LOOP_TX_BUFFER_SIZE);
        }
    }
    ~LoopsSentFrames() {
        _TevoFreeBuffer(frames_);
        HwaUninitializeSpinLock(&lock_);
    }
    LoopsSentFrames(const LoopsSentFrames&) = delete;
    LoopsSentFrames& operator=(const LoopsSentFrames&) = delete;

    // FALSE when the log could not be allocated.
    bool Ready() const { return !changing_ || frames_ != NULL; }

    // Notes a frame about to be sent. With every slot waiting, a sender that has a receiver beside it
    // ('wait') gives the receiver TEVO_LOOP_SENT_FRAME_WAIT_MS to take the oldest before it counts that
    // frame lost; the single-threaded loop, which receives between sends, drops it at once.
    void Sending(const u8* frame, u16 length, bool wait, TEVO_STOP_FLAG stop) {
        if (!changing_ || frames_ == NULL) {
            return;
        }
        for (u32 waited = 0; wait && waited < TEVO_LOOP_SENT_FRAME_WAIT_MS * 1000u && !_TevoStopRequested(stop);
             waited++) {
            HwaAcquireSpinLock(&lock_);
            const bool full = count_ == TEVO_LOOP_SENT_FRAMES;
            HwaReleaseSpinLock(&lock_);
            if (!full) {
                break;
            }
            HwaDelayMicroseconds(1);
        }
        HwaAcquireSpinLock(&lock_);
        if (count_ == TEVO_LOOP_SENT_FRAMES) {
            Drop(1);
        }
        const u32 slot = (oldest_ + count_) % TEVO_LOOP_SENT_FRAMES;
        std::memcpy(Slot(slot), frame, length);
        lengths_[slot] = length;
        count_++;
        HwaReleaseSpinLock(&lock_);
    }

    // Checks and counts a frame received (_TevoValidateReceivedPacket); TRUE when it passed.
    bool Check(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* received, u32 length) {
        if (!changing_) {
            return _TevoValidateReceivedPacket(node, params, received, length, expected_, expectedLength_) == TRUE;
        }
        if (frames_ == NULL) {
            return false;
        }
        HwaAcquireSpinLock(&lock_);
        u32 match = 0;
        while (match < count_ && !SameFrame(received, length, (oldest_ + match) % TEVO_LOOP_SENT_FRAMES)) {
            match++;
        }
        // A frame that is none of those waiting is judged against the oldest (against an empty frame
        // of its own length when nothing waits).
        const u32 slot = match < count_ ? (oldest_ + match) % TEVO_LOOP_SENT_FRAMES : oldest_;
        const u32 expectedLength = count_ != 0 ? lengths_[slot] : length;
        if (count_ == 0) {
            std::memset(Slot(slot), 0, TEVO_LOOP_TX_BUFFER_SIZE);
        }
        const bool good =
            _TevoValidateReceivedPacket(node, params, received, length, Slot(slot), expectedLength) == TRUE;
        if (match < count_) {
            Drop(match + 1);
        }
        HwaReleaseSpinLock(&lock_);
        return good;
    }

  private:
    u8* Slot(u32 slot) { return frames_ + static_cast<u64>(slot) * TEVO_LOOP_TX_BUFFER_SIZE; }

    void Drop(u32 frames) {
        oldest_ = (oldest_ + frames) % TEVO_LOOP_SENT_FRAMES;
        count_ -= frames;
    }

    // The frame received is the logged one: the same bytes after the addresses (the destination may be
    // rotated, the source rewritten by a queue), over the shorter length (a frame may come back padded
    // or with its check sequence), and at least as long as the frame sent.
    bool SameFrame(const u8* received, u32 length, u32 slot) {
        constexpr u32 kAfterAddresses = 12;
        const u32 sent = lengths_[slot];
        if (length < sent) {
            return false;
        }
        return sent <= kAfterAddresses ||
               std::memcmp(received + kAfterAddresses, Slot(slot) + kAfterAddresses, sent - kAfterAddresses) == 0;
    }

    HWA_SPIN_LOCK lock_;
    const u8* expected_;
    u16 expectedLength_;
    bool changing_;
    u8* frames_ = NULL;
    u16 lengths_[TEVO_LOOP_SENT_FRAMES] = {};
    u32 oldest_ = 0;
    u32 count_ = 0;
};

// Waits for a started thread to end, looking every 'pollMs' milliseconds on the virtual clock, and
// closes its handle.
void LoopsWaitForThread(HWA_THREAD* thread, u32 pollMs) {
    while (HwaIsThreadRunning(thread)) {
        HwaDelayMilliseconds(pollMs);
    }
    HwaCloseThread(thread);
}

// The threaded half of the combined loop; the result of the run.
HWA_STATUS LoopsRunThreaded(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                            u16 dataLength, void* data, const LoopsStop& stop, u8* txBuffer, u8* rxBuffer,
                            u8* expected, u16 expectedLength, LoopsSentFrames* sent, bool* sendsFailed) {
    TEVO_SENDER_THREAD_RECORD sender;
    TEVO_RECEIVER_THREAD_RECORD receiver;
    std::memset(&sender, 0, sizeof(sender));
    std::memset(&receiver, 0, sizeof(receiver));
    sender.Node = node;
    sender.Parameters = params;
    sender.PacketCount = params->PacketsToSend;
    sender.Buffer = txBuffer;
    sender.Spare = sent;
    sender.Stop = stop.Flag();
    sender.Destination = destination;
    sender.DataLength = dataLength;
    sender.Data = data;
    receiver.Node = node;
    receiver.Parameters = params;
    receiver.Spare = sent;
    receiver.ExpectedPacket = expected;
    receiver.ExpectedLength = expectedLength;
    receiver.ReceiveBuffer = rxBuffer;
    receiver.Stop = stop.Flag();
    const HWA_STATUS result =
        _TevoRunSenderAndReceiver(_TevoTransmitThread, &sender, &receiver, stop.CallerCanStop() ? TRUE : FALSE);
    *sendsFailed = LoopsIsSet(sender.SendsFailed);
    return result;
}

// One per-queue worker's receive judgement of a VLAN-tagged exchange (filtering and stripping both
// set). Returns TRUE when the VLAN rule decided the pass, with *pass set.
bool LoopsJudgeVlan(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_TRANSMIT_OPTIONS options,
                    u32 vlanId, HWA_STATUS received, u32 statusWord, HWA_STATUS* pass) {
    if (!LoopsIsSet(params->VlanFilteringEnabled) || !LoopsIsSet(params->VlanStrippingEnabled)) {
        return false;
    }
    if (!HwaIsVlanFilterEnabled(node->AdapterHandle, vlanId)) {
        if (received == HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Received VLAN packet with disabled VLAN ID\n");
            *pass = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION);
        } else {
            *pass = HWA_SUCCESS; // a filtered id must not arrive
        }
        return true;
    }
    if (received != HWA_SUCCESS) {
        return false;
    }
    const u32 sent = (options >> 16) & 0xFFFFu;
    const u32 stripped = (statusWord >> 16) & 0xFFFFu;
    if (sent != stripped) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Error in expected VLAN tag in received packet.  Expected = 0x%04X, Received = 0x%04X\n",
                            sent, stripped);
        *pass = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION);
        return true;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Received packet and stripped VLAN tag: 0x%04X\n", stripped);
    return false;
}

void LoopsFreeQueueRecords(TEVO_ADAPTER_NODE* node, u32 count) {
    TEVO_QUEUE_RECORD* records = _TevoGetQueueRecords(node);
    if (records == NULL) {
        return;
    }
    for (u32 i = 0; i < count && i < node->PoolRecordCount; i++) {
        _TevoFreeBuffer(records[i].TxBuffer);
        _TevoFreeBuffer(records[i].RxBuffer);
        _TevoFreeBuffer(records[i].HeaderStack);
    }
    _TevoFreeBuffer(records);
    node->PoolRecords = NULL;
    node->PoolRecordCount = 0;
}

} // namespace

// =====================================================================================================
// The loops
// =====================================================================================================

HWA_STATUS _TevoTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination, u16 dataLength,
                         void* data, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    static const char kName[] = "_TevoTransmit";
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "Entering _TevoTransmit. Polling for link\n");
    if (!_TevoFrameFitsBuffer(node, params, dataLength, TEVO_LOOP_TX_BUFFER_SIZE, kName)) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoTransmit: Quitting because no link.\n");
        return _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "Adapter has link\n");
    if (LoopsIsSet(params->ClearStatsCounts)) {
        (void)TevoClearAdapterStatistics(node);
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u8* frame = _TevoAllocateBuffer(TEVO_LOOP_TX_BUFFER_SIZE);
    if (frame == NULL) {
        return _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
    }
    _TevoDetermineAndRunTxRxCallback(node);
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "Starting tx loop\n");

    HWA_STATUS lastFailure = HWA_SUCCESS;
    bool built = false;
    u16 length = 0;
    u32 counter = 0;
    LoopsFailedSends failures;
    while (!_TevoStopRequested(stop)) {
        if (LoopsNeedsNewFrame(built, params)) {
            length = LoopsBuild(node, params, &counter, destination, dataLength, data, frame);
            if (length == 0) {
                lastFailure = HWA_PARAMETER_INVALID;
                break;
            }
            built = true;
        }
        _TevolsetTestQueue(node, params, TRUE);
        const u32 queue = HwaGetCurrentTxQueue(handle);
        HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
        const HWA_STATUS sent = _TevoSendOnePacket(node, params, queue, frame, length, &options);
        if (sent != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "HwaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                static_cast<int>(queue), sent, LoopsStatusText(sent));
            if (!LoopsSendStatusIsNormal(sent)) {
                lastFailure = sent;
            }
        }
        if (failures.GiveUp(sent)) {
            lastFailure = sent;
            break;
        }
        if (LoopsTransmitTargetReached(node, params)) {
            break;
        }
        _TevoDetermineAndRunTxRxCallback(node);
    }
    _TevoFreeBuffer(frame);
    // A failing send does not end the loop, but it is not swallowed either: the run reports the last one.
    return lastFailure;
}

HWA_STATUS _TevoReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u16 dataLength, void* data,
                        TEVO_STOP_FLAG callerStop) {
    static const char kName[] = "_TevoReceive";
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoFrameFitsBuffer(node, params, dataLength, TEVO_LOOP_TX_BUFFER_SIZE, kName)) {
        return HWA_PARAMETER_INVALID;
    }
    const LoopsStop stop(callerStop);
    if (!_TevoPollForLink(node, stop.Flag(), 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoReceive: Quitting because no link.\n");
        return _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
    }
    HWA_STATUS result = HWA_SUCCESS;
    u8* buffer = _TevoAllocateBuffer(TEVO_LOOP_BUFFER_SIZE);
    u8* expected = NULL;
    u16 expectedLength = 0;
    const bool verify = LoopsIsSet(params->VerifyReceiveData);
    if (buffer != NULL && verify) {
        expected = _TevoAllocateBuffer(TEVO_LOOP_TX_BUFFER_SIZE);
        if (expected != NULL) {
            expectedLength = _TevoBuildPacket(node, params, kLoopsReceiveDestination, dataLength,
                                              static_cast<const u8*>(data), expected);
        }
    }
    if (buffer == NULL || (verify && expected == NULL)) {
        _TevoFreeBuffer(buffer);
        _TevoFreeBuffer(expected);
        return _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
    }
    if (verify && expectedLength == 0) {
        // Nothing to compare with: every frame would pass a comparison over no bytes.
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No test packet could be built for format 0x%llx\n",
                            static_cast<unsigned long long>(params->PacketFormat));
        _TevoFreeBuffer(buffer);
        _TevoFreeBuffer(expected);
        return HWA_PARAMETER_INVALID;
    }

    HWA_STATUS received = HWA_SUCCESS;
    LoopsIdle idle;
    for (;;) {
        _TevoDetermineAndRunTxRxCallback(node);
        if (_TevoStopRequested(stop.Flag())) {
            break;
        }
        _TevolsetTestQueue(node, params, FALSE);
        u32 length = TEVO_LOOP_BUFFER_SIZE;
        u32 statusWord = 0;
        received = HwaReceiveData(node->AdapterHandle, buffer, &length, &statusWord);
        if (idle.Ends(!stop.CallerCanStop(), received)) {
            break;
        }
        if (received != HWA_SUCCESS) {
            continue;
        }
        length = _TevoReceivedBytes(length, TEVO_LOOP_BUFFER_SIZE);
        if (!_TevoValidateReceivedPacket(node, params, buffer, length, expected, expectedLength) && verify &&
            !LoopsIsSet(params->ContinueAfterVerifyError)) {
            result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            break;
        }
    }
    // An empty queue (0xC86A2023) or a descriptor not yet written back (0xC86A2014) at the end is a
    // normal end; a receive path that failed otherwise is the run's failure.
    if (result == HWA_SUCCESS && !LoopsReceiveStatusIsNormal(received)) {
        result = received;
    }
    _TevoFreeBuffer(buffer);
    _TevoFreeBuffer(expected);
    return result;
}

HWA_STATUS _TevoTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                                   u16 dataLength, void* data, TEVO_STOP_FLAG callerStop) {
    static const char kName[] = "_TevoTransmitAndReceive";
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoFrameFitsBuffer(node, params, dataLength, TEVO_LOOP_TX_BUFFER_SIZE, kName)) {
        return HWA_PARAMETER_INVALID;
    }
    if (TevoPayloadPattern(params->PacketFormat) == 1) {
        params->GenerateRandomPayloadData = TRUE;
    }
    const LoopsStop stop(callerStop);
    if (!_TevoPollForLink(node, stop.Flag(), 0, params->IgnoreLinkStatus)) {
        return _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
    }
    HWA_STATUS result = HWA_SUCCESS;
    if (LoopsIsSet(params->ClearStatsCounts)) {
        (void)TevoClearAdapterStatistics(node);
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u8* rxBuffer = _TevoAllocateBuffer(TEVO_LOOP_BUFFER_SIZE);
    u8* txBuffer = _TevoAllocateBuffer(TEVO_LOOP_TX_BUFFER_SIZE);
    u8* expected = NULL;
    u16 expectedLength = 0;
    const bool verify = LoopsIsSet(params->VerifyReceiveData);
    if (verify) {
        expected = _TevoAllocateBuffer(TEVO_LOOP_TX_BUFFER_SIZE);
        if (expected == NULL) {
            _TevoFreeBuffer(rxBuffer);
            _TevoFreeBuffer(txBuffer);
            return _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
        }
        (void)_TevoLsetIpSec(node, params, 0);
        expectedLength = _TevoBuildPacket(node, params, destination, dataLength, static_cast<const u8*>(data),
                                          expected);
    }
    // A frame built once is checked against the expected frame built above; frames that change with
    // every transmission against the frames sent.
    LoopsSentFrames sent(expected, expectedLength, verify && LoopsFramesChange(params));
    _TevoDetermineAndRunTxRxCallback(node);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;

    HWA_STATUS received = HWA_SUCCESS;
    bool sendsFailed = false;
    if (rxBuffer == NULL || txBuffer == NULL || !sent.Ready()) {
        result = _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
    } else if (params->Threads > 1) {
        result = LoopsRunThreaded(node, params, destination, dataLength, data, stop, txBuffer, rxBuffer, expected,
                                  expectedLength, &sent, &sendsFailed);
    } else {
        bool built = false;
        u16 length = 0;
        u32 counter = 0;
        LoopsRotation rotation;
        LoopsFailedSends failures;
        while (!_TevoStopRequested(stop.Flag())) {
            if (LoopsNeedsNewFrame(built, params)) {
                length = LoopsBuild(node, params, &counter, destination, dataLength, data, txBuffer);
                if (length == 0) {
                    result = HWA_PARAMETER_INVALID;
                    break;
                }
                built = true;
            }
            _TevolsetTestQueue(node, params, TRUE);
            rotation.Apply(params, destination, txBuffer);
            sent.Sending(txBuffer, length, false, stop.Flag());
            const HWA_STATUS status =
                _TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), txBuffer, length, NULL);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoSendOnePacket failed code %08x, %s\n", status,
                                    LoopsStatusText(status));
            }
            if (failures.GiveUp(status)) {
                result = status;
                sendsFailed = true;
                break;
            }
            _TevolsetTestQueue(node, params, FALSE);
            // The status word is not looked at; it is passed so that no family has to accept a missing one.
            u32 receivedLength = TEVO_LOOP_BUFFER_SIZE;
            u32 statusWord = 0;
            received = HwaReceiveData(handle, rxBuffer, &receivedLength, &statusWord);
            receivedLength = _TevoReceivedBytes(receivedLength, TEVO_LOOP_BUFFER_SIZE);
            if (received == HWA_SUCCESS && !sent.Check(node, params, rxBuffer, receivedLength) && verify &&
                !LoopsIsSet(params->ContinueAfterVerifyError)) {
                result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                break;
            }
            if (LoopsTransmitTargetReached(node, params)) {
                break;
            }
            _TevoDetermineAndRunTxRxCallback(node);
        }
    }
    _TevoFreeBuffer(rxBuffer);
    _TevoFreeBuffer(txBuffer);
    // A busy transmit resource and an empty receive queue are normal ends; anything else keeps the result
    // (0, a verification failure, a failed allocation or the threads' result). A transmit resource that
    // stayed busy for every send of the limit is no normal end.
    if (result == HWA_RESOURCE_UNAVAILABLE && !sendsFailed && LoopsReceiveStatusIsNormal(received)) {
        result = HWA_SUCCESS;
    }
    _TevoFreeBuffer(expected);
    return result;
}

// =====================================================================================================
// Worker threads
// =====================================================================================================

u32 _TevoRingTransmitThread(void* senderRecord) {
    TEVO_SENDER_THREAD_RECORD* record = static_cast<TEVO_SENDER_THREAD_RECORD*>(senderRecord);
    if (record == NULL || record->Node == NULL || record->Parameters == NULL) {
        return 0;
    }
    TEVO_ADAPTER_NODE* node = record->Node;
    TEVO_TXRX_PARAMETERS* params = record->Parameters;
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u32 queue = HwaGetCurrentTxQueue(handle);
    HWA_STATUS status = HWA_SUCCESS;
    HWA_STATUS lastFailure = HWA_SUCCESS;
    TEVO_FAILED_SENDS stalled = {0};
    while (!_TevoStopRequested(record->Stop)) {
        if (params->TxQueueNumber == TEVO_QUEUE_ROTATE) {
            _TevolsetTestQueue(node, params, TRUE);
            queue = HwaGetCurrentTxQueue(handle);
        }
        // The count goes in and comes back through the last argument: the frames to re-arm, then the
        // frames the device layer sent.
        const u64 wanted = record->PerCallCount < record->PacketCount ? record->PerCallCount : record->PacketCount;
        u32 reported = static_cast<u32>(wanted);
        status = HwaTransmitPackets(handle, queue, 0, 0, 0, &reported);
        if (status != HWA_SUCCESS) {
            reported = 0;
        }
        if (!LoopsSendStatusIsNormal(status)) {
            lastFailure = status;
        }
        if (_TevoSendsGiveUp(&stalled, reported != 0 ? TRUE : FALSE)) {
            // Nothing goes out: the run is over, for the receiver as well.
            lastFailure = lastFailure != HWA_SUCCESS ? lastFailure : _TevoMakeStatus(TEVO_STATUS_TRANSMIT_FAILURE);
            _TevoWriteStopFlag(record->Stop, 1);
            break;
        }
        if (record->PacketCount != TEVO_LOOP_NO_TARGET) {
            record->PacketCount -= reported < record->PacketCount ? reported : record->PacketCount;
        }
        if (LoopsIsSet(params->UseTevoHardwareStats)) {
            (void)_TevoCountTransmittedPacket(node, params);
        } else {
            _TevoCounterAdd(&node->TestStatistics.PacketsSent, reported);
        }
        if (params->PacketPacingMicrosecondValue != 0) {
            HwaDelayMicroseconds(params->PacketPacingMicrosecondValue);
        }
        if (LoopsTransmitTargetReached(node, params)) {
            break;
        }
    }
    // A sender that failed reports its last failure; the engine zeroed the record before the start.
    record->Result = lastFailure;
    return 0;
}

u32 _TevoTransmitThread(void* senderRecord) {
    static const char kName[] = "_TevoTransmitThread";
    TEVO_SENDER_THREAD_RECORD* record = static_cast<TEVO_SENDER_THREAD_RECORD*>(senderRecord);
    if (record == NULL || record->Node == NULL || record->Parameters == NULL) {
        return 0;
    }
    TEVO_ADAPTER_NODE* node = record->Node;
    TEVO_TXRX_PARAMETERS* params = record->Parameters;
    if (!_TevoFrameFitsBuffer(node, params, record->DataLength, TEVO_LOOP_TX_BUFFER_SIZE, kName)) {
        record->Result = HWA_PARAMETER_INVALID;
        return 0;
    }
    LoopsSentFrames* sent = static_cast<LoopsSentFrames*>(record->Spare);
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    bool built = false;
    u16 length = 0;
    u32 counter = 0;
    LoopsRotation rotation;
    LoopsFailedSends failures;
    HWA_STATUS status = HWA_SUCCESS;
    while (!_TevoStopRequested(record->Stop) && record->Buffer != NULL) {
        _TevolsetTestQueue(node, params, FALSE);
        if (LoopsNeedsNewFrame(built, params)) {
            length = LoopsBuild(node, params, &counter, record->Destination, record->DataLength, record->Data,
                                record->Buffer);
            if (length == 0) {
                status = HWA_PARAMETER_INVALID;
                break;
            }
            built = true;
        }
        _TevolsetTestQueue(node, params, TRUE);
        rotation.Apply(params, record->Destination, record->Buffer);
        if (sent != NULL) {
            sent->Sending(record->Buffer, length, true, record->Stop);
        }
        status = _TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), record->Buffer, length, NULL);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "HwaTransmitDataAndConfirm failed code %08x, %s\n", status,
                                LoopsStatusText(status));
        }
        if (failures.GiveUp(status)) {
            // Nothing goes out: the run is over, for the receiver as well.
            record->SendsFailed = TRUE;
            if (record->Stop != NULL) {
                _TevoWriteStopFlag(record->Stop, 1);
            }
            break;
        }
        if (LoopsTransmitTargetReached(node, params)) {
            break;
        }
    }
    record->Result = status;
    return 0;
}

u32 _TevoReceiveThread(void* receiverRecord) {
    TEVO_RECEIVER_THREAD_RECORD* record = static_cast<TEVO_RECEIVER_THREAD_RECORD*>(receiverRecord);
    if (record == NULL || record->Node == NULL || record->Parameters == NULL) {
        return 0;
    }
    TEVO_ADAPTER_NODE* node = record->Node;
    TEVO_TXRX_PARAMETERS* params = record->Parameters;
    LoopsSentFrames* sent = static_cast<LoopsSentFrames*>(record->Spare);
    const bool verify = LoopsIsSet(params->VerifyReceiveData);
    LoopsIdle idle;
    while (!_TevoStopRequested(record->Stop)) {
        // Without verification the frame is only taken off the queue; the buffer is used when there is one
        // so that no family has to accept a missing buffer.
        u32 length = TEVO_LOOP_BUFFER_SIZE;
        u32 statusWord = 0;
        const HWA_STATUS status = HwaReceiveData(node->AdapterHandle, record->ReceiveBuffer, &length, &statusWord);
        if (idle.Ends(_TevoStopRequested(&record->EndWhenIdle), status)) {
            break;
        }
        if (status != HWA_SUCCESS) {
            continue;
        }
        if (!verify) {
            _TevoCounterAdd(&node->TestStatistics.PacketsReceivedGood, 1);
            continue;
        }
        length = _TevoReceivedBytes(length, TEVO_LOOP_BUFFER_SIZE);
        record->ReceiveLength = length;
        const bool good =
            sent != NULL ? sent->Check(node, params, record->ReceiveBuffer, length)
                         : _TevoValidateReceivedPacket(node, params, record->ReceiveBuffer, length,
                                                       record->ExpectedPacket, record->ExpectedLength) == TRUE;
        if (!good && !LoopsIsSet(params->ContinueAfterVerifyError)) {
            record->Result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            // The run is over: the sender must not go on to its target or the caller's stop.
            if (record->Stop != NULL) {
                _TevoWriteStopFlag(record->Stop, 1);
            }
            break;
        }
    }
    return 0;
}

HWA_STATUS _TevoRunSenderAndReceiver(HWA_THREAD_START_ROUTINE senderRoutine, TEVO_SENDER_THREAD_RECORD* sender,
                                     TEVO_RECEIVER_THREAD_RECORD* receiver, BOOLEAN callerCanStop) {
    if (senderRoutine == NULL || sender == NULL || receiver == NULL || sender->Stop == NULL ||
        receiver->Stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_THREAD senderThread;
    HWA_THREAD receiverThread;
    std::memset(&senderThread, 0, sizeof(senderThread));
    std::memset(&receiverThread, 0, sizeof(receiverThread));
    const HWA_STATUS senderStart = HwaCreateThread(senderRoutine, sender, &senderThread);
    HWA_STATUS receiverStart = senderStart;
    if (senderStart != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Sender thread could not be started: %08x\n", senderStart);
    } else {
        receiverStart = HwaCreateThread(_TevoReceiveThread, receiver, &receiverThread);
        if (receiverStart != HWA_SUCCESS) {
            // Nothing would take the frames back: the sender is stopped and the run fails.
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receiver thread could not be started: %08x\n",
                                receiverStart);
            _TevoWriteStopFlag(sender->Stop, 1);
        }
        LoopsWaitForThread(&senderThread, TEVO_LOOP_ENGINE_WAIT_POLL_MS);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Thread %d ended\n", 0);
    }
    if (receiverStart == HWA_SUCCESS) {
        if (!LoopsIsSet(callerCanStop)) {
            // Nobody else can end the receiver: it ends once nothing more comes.
            _TevoWriteStopFlag(&receiver->EndWhenIdle, 1);
        }
        LoopsWaitForThread(&receiverThread, TEVO_LOOP_ENGINE_WAIT_POLL_MS);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Thread %d ended\n", 1);
    }
    _TevoWriteStopFlag(sender->Stop, 1);
    _TevoWriteStopFlag(receiver->Stop, 1);
    if (senderStart != HWA_SUCCESS || receiverStart != HWA_SUCCESS) {
        // The run did not take place rather than passing.
        return senderStart != HWA_SUCCESS ? senderStart : receiverStart;
    }
    return receiver->Result != HWA_SUCCESS ? receiver->Result : sender->Result;
}

BOOLEAN _TevoSendsGiveUp(TEVO_FAILED_SENDS* sends, BOOLEAN sent) {
    if (sends == NULL) {
        return FALSE;
    }
    sends->InARow = sent == TRUE ? 0 : sends->InARow + 1;
    if (sends->InARow < TEVO_LOOP_FAILED_SENDS_LIMIT) {
        return FALSE;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%u sends failed in a row; the loop ends\n", sends->InARow);
    return TRUE;
}

// =====================================================================================================
// The threaded framework
// =====================================================================================================

TEVO_THREAD_CONTEXT* _TevoAllocateThreadContexts(TEVO_ADAPTER_NODE* node, HWA_SPIN_LOCK* lock, u32 count) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Allocating %d thread contexts\n", static_cast<int>(count));
    if (node == NULL || count == 0 || node->HeaderStack == NULL) {
        return NULL;
    }
    const u64 contextBytes = static_cast<u64>(count) * sizeof(TEVO_THREAD_CONTEXT);
    const u64 recordBytes = static_cast<u64>(count) * sizeof(TEVO_QUEUE_RECORD);
    if (contextBytes > 0xFFFFFFFFull || recordBytes > 0xFFFFFFFFull) {
        return NULL;
    }
    TEVO_THREAD_CONTEXT* contexts = reinterpret_cast<TEVO_THREAD_CONTEXT*>(_TevoAllocateBuffer(static_cast<u32>(contextBytes)));
    if (contexts == NULL) {
        return NULL;
    }
    TEVO_QUEUE_RECORD* records = reinterpret_cast<TEVO_QUEUE_RECORD*>(_TevoAllocateBuffer(static_cast<u32>(recordBytes)));
    node->PoolRecords = records;
    node->PoolRecordCount = records != NULL ? count : 0;
    bool complete = records != NULL;
    for (u32 i = 0; complete && i < count; i++) {
        TEVO_QUEUE_RECORD& record = records[i];
        record.HeaderStack = reinterpret_cast<TEVO_HEADER_STACK*>(_TevoAllocateBuffer(sizeof(TEVO_HEADER_STACK)));
        if (record.HeaderStack == NULL) {
            complete = false;
            break;
        }
        std::memcpy(record.HeaderStack, node->HeaderStack, sizeof(TEVO_HEADER_STACK));
        record.TxBuffer = _TevoAllocateBuffer(TEVO_LOOP_TX_BUFFER_SIZE);
        record.RxBuffer = _TevoAllocateBuffer(TEVO_LOOP_BUFFER_SIZE);
        record.SharedLock = lock;
        complete = record.TxBuffer != NULL && record.RxBuffer != NULL;
    }
    if (!complete) {
        _TevoFreeThreadContexts(node, contexts, count);
        return NULL;
    }
    HwaInitializeSpinLock(lock);
    return contexts;
}

void _TevoFreeThreadContexts(TEVO_ADAPTER_NODE* node, TEVO_THREAD_CONTEXT* contexts, u32 count) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Freeing thread contexts\n");
    if (node != NULL) {
        LoopsFreeQueueRecords(node, count);
    }
    _TevoFreeBuffer(contexts);
}

HWA_STATUS _TevoRunTestThreads(HWA_THREAD_START_ROUTINE routine, TEVO_THREAD_CONTEXT* contexts, u32 count) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Creating %d threads\n", static_cast<int>(count));
    if (routine == NULL || contexts == NULL || count == 0) {
        return HWA_SUCCESS;
    }
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS started = HwaCreateThread(routine, &contexts[i], &contexts[i].Thread);
        if (started != HWA_SUCCESS) {
            // The worker never ran: its context says so rather than keeping a result it never made.
            contexts[i].Result = started;
        }
    }
    TEVO_ADAPTER_NODE* node = contexts[0].Node;
    for (u32 i = 0; i < count; i++) {
        if (contexts[i].Thread.Handle == 0) {
            continue;
        }
        while (HwaIsThreadRunning(&contexts[i].Thread)) {
            HwaDelayMilliseconds(TEVO_LOOP_FRAMEWORK_WAIT_POLL_MS);
            if (i >= 2) {
                (void)_TevoSumThreadCounters(node, count);
            }
        }
        HwaCloseThread(&contexts[i].Thread);
    }
    (void)_TevoSumThreadCounters(node, count);
    return HWA_SUCCESS;
}

u32 _TevoSumThreadCounters(TEVO_ADAPTER_NODE* node, u32 count) {
    TEVO_QUEUE_RECORD* records = _TevoGetQueueRecords(node);
    if (records == NULL) {
        return count;
    }
    u64 sent = 0;
    u64 received = 0;
    for (u32 i = 0; i < count && i < node->PoolRecordCount; i++) {
        sent += _TevoCounterRead(&records[i].TxPackets);
        received += _TevoCounterRead(&records[i].RxPackets);
    }
    // The verification errors the workers counted stay: the records do not count them, so a reset here
    // would lose them.
    _TevoCounterWrite(&node->TestStatistics.PacketsSent, sent);
    _TevoCounterWrite(&node->TestStatistics.PacketsReceived, received);
    return count;
}

u32 _TevoGenericTransmitReceiveThread(void* parameter) {
    TEVO_THREAD_CONTEXT* context = static_cast<TEVO_THREAD_CONTEXT*>(parameter);
    if (context == NULL) {
        return 0;
    }
    // Until its first pass the worker reports the frame it has not received.
    context->Result = TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED;
    TEVO_ADAPTER_NODE* node = context->Node;
    TEVO_TXRX_PARAMETERS* params = context->Parameters;
    TEVO_QUEUE_RECORD* records = _TevoGetQueueRecords(node);
    const u32 queue = context->QueueIndex;
    TEVO_QUEUE_RECORD* own = _TevoGetQueueRecord(node, queue);
    if (node == NULL || params == NULL || records == NULL || own == NULL) {
        return 0;
    }
    TEVO_QUEUE_RECORD& record = *own;
    TEVO_QUEUE_RECORD& first = records[0];
    // The workers build from the node's header stack, store the adapter's offload context, send through
    // the adapter's transmit path and keep the node's compare store: one at a time.
    HWA_SPIN_LOCK* shared = record.SharedLock;
    HwaAcquireSpinLock(shared);
    const bool fits = _TevoFrameFitsBuffer(node, params, context->DataLength, TEVO_LOOP_TX_BUFFER_SIZE,
                                           "_TevoGenericTransmitReceiveThread") == TRUE;
    HwaReleaseSpinLock(shared);
    if (!fits) {
        context->Result = HWA_PARAMETER_INVALID;
        return 0;
    }
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    HWA_STATUS pass = TEVO_STATUS_NO_PASS_YET;
    HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
    u32 vlanId = 0;
    u8* txBuffer = record.TxBuffer;
    u8* rxBuffer = record.RxBuffer;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Starting Thread.  Context ptr => %p\n", parameter);
    const bool receiveTarget = params->PacketsToReceive != 0 && params->PacketsToReceive != TEVO_LOOP_NO_TARGET;
    bool rxDone = !receiveTarget;
    bool txDone = false;

    // The queue's own address: frames looped back come to it; on a wire it is the frames' source.
    const u32 loopback = node->LinkState.LoopbackMode;
    const bool looped = loopback >= 1 && loopback <= 4;
    u8* frameDestination = context->Destination;
    if (looped && context->Destination != NULL) {
        (void)HwaDeriveMacAddress(context->Destination, queue, record.MacAddress);
        frameDestination = record.MacAddress;
    } else {
        (void)HwaDeriveMacAddress(node->MacAddress, queue, record.MacAddress);
    }

    bool built = false;
    u16 length = 0;
    u32 counter = 0;
    while (!_TevoStopRequested(context->Stop) && txBuffer != NULL && rxBuffer != NULL) {
        if (queue == 0) {
            _TevoDetermineAndRunTxRxCallback(node);
        }
        if (!built || LoopsIsSet(params->GenerateRandomPacketData) || LoopsIsSet(params->GenerateRandomPacketSize) ||
            LoopsIsSet(params->GenerateRandomPayloadData)) {
            HwaAcquireSpinLock(shared);
            length = LoopsBuild(node, params, &counter, frameDestination, context->DataLength, context->Data,
                                txBuffer);
            HwaReleaseSpinLock(shared);
            if (length == 0) {
                pass = HWA_PARAMETER_INVALID;
                break;
            }
            if (!looped) {
                std::memcpy(txBuffer + 6, record.MacAddress, 6);
            }
            built = true;
        }
        (void)_TevoGetNextVlanTag(node, params, &options, &vlanId);
        HwaAcquireSpinLock(shared);
        const HWA_STATUS sent = _TevoSendOnePacket(node, params, queue, txBuffer, length, &options);
        HwaReleaseSpinLock(shared);
        if (sent != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "HwaTransmitDataAndConfirm failed code %08x, %s\n", sent,
                                LoopsStatusText(sent));
            pass = sent;
            break;
        }
        pass = HWA_SUCCESS;
        std::memset(rxBuffer, 0, TEVO_LOOP_BUFFER_SIZE);

        bool good = false;
        u32 attempt = 0;
        for (; attempt < TEVO_LOOP_THREAD_RECEIVE_RETRIES && pass == HWA_SUCCESS; attempt++) {
            u32 received = TEVO_LOOP_BUFFER_SIZE;
            u32 statusWord = 0;
            const HWA_STATUS got =
                _TevoPollForAndReceivePacket(node, params, queue, rxBuffer, &received, context->Stop, &statusWord);
            if (LoopsJudgeVlan(node, params, options, vlanId, got, statusWord, &pass)) {
                good = pass == HWA_SUCCESS;
                break;
            }
            pass = got;
            if (pass == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "_TevoGenericTransmitReceiveThread - RxResources = 0, timed out retry %d of %d\n",
                                    static_cast<int>(attempt), static_cast<int>(TEVO_LOOP_THREAD_RECEIVE_RETRIES));
                if (attempt != 0) {
                    // Every frame taken before failed its check.
                    _TevoCounterAdd(&stats.CompareErrors, 1);
                    pass = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                } else {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Expected packet is not received. No data "
                                                                "corruption occurred, but packet is missing\n");
                }
                break;
            }
            if (pass != HWA_SUCCESS) {
                // A frame for somebody else ends the retries of this pass.
                break;
            }
            if (LoopsIsSet(params->VerifyReceiveData)) {
                HwaAcquireSpinLock(shared);
                good = _TevoComparePackets(node, rxBuffer, received, txBuffer, length, params->PacketVerifyPercentage);
                HwaReleaseSpinLock(shared);
            } else {
                good = true;
            }
            if (good) {
                break;
            }
            // A frame of ours that does not match: the pass status stays 0 and the next frame is taken.
            if (_TevoCounterRead(&stats.CompareErrors) != 0) {
                _TevoCounterSubtract(&stats.CompareErrors, 1);
            }
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                                static_cast<int>(_TevoCounterRead(&first.RxPackets)), 1);
        }
        if (!good && pass == HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Incrementing packet validation error count\n");
            _TevoCounterAdd(&stats.CompareErrors, 1);
            pass = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
        }

        if (pass == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "Expected packet not received, total rx packets so far: %d\n",
                                static_cast<int>(_TevoCounterRead(&first.RxPackets)));
            if (!LoopsIsSet(params->ContinueOnMissingPacket)) {
                break;
            }
        } else if (pass == TEVO_STATUS_PACKET_FAILED_VALIDATION || pass == TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Breaking due to corrupted packet\n");
            if (!LoopsIsSet(params->ContinueAfterVerifyError)) {
                break;
            }
        }
        if (receiveTarget && _TevoCounterRead(&first.RxPackets) >= params->PacketsToReceive) {
            rxDone = true;
        }
        if (params->PacketsToSend != 0 && params->PacketsToSend != TEVO_LOOP_NO_TARGET &&
            _TevoCounterRead(&first.TxPackets) >= params->PacketsToSend) {
            txDone = true;
        }
        if (txDone && rxDone) {
            break;
        }
    }
    context->Result = pass;
    return 0;
}
