// The ring transmit engines and the custom blast.
//
// The frame is built once and loaded into the transmit ring once per queue; each pass then only re-arms
// what is loaded (HwaTransmitPackets, HwaTransmitTxBlast), so the per-frame work is counting. The
// device layer reports how many frames each call really handled, and the engines count only that.
#include "tevodiag_ring.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_loops.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"
#include "winlibraryos_i.h"
#include "winthread_i.h"

namespace {

// A PacketsToSend of this value gives the ring engines no frame target: they run until the stop
// flag or a failure ends them, and the checks that compare sent frames with the target are
// skipped.
constexpr u64 kRingNoTarget = 0xFFFFFFFFull;
// A load or per-call count that asks the device layer to fill the whole ring.
constexpr u32 kRingFillAll = 0xFFFFFFFFu;
// The transmit side also takes the 8-byte fabric tag the builder may put in front of a frame.
constexpr u32 kRingTxBufferBytes = TEVO_RING_FRAME_BUFFER_SIZE + TEVO_FABRIC_TAG_BYTES;
// Pause between the end of the blast and the release of its buffers.
constexpr u32 kRingBlastSettleMs = 2;
// The smallest frame the custom blast test builds: an Ethernet header.
constexpr u32 kRingMinBlastFrame = 14;

// Printed one element at a time by RingPrintDescription, so each string has to carry its own line
// end.
const char* const kRingDescription[] = {
    "This routine is used when one packet can be generated and\n",
    "transmitted over again - data pattern and size are fixed\n",
    "not random. The packet is built and the adapter's resources\n",
    "are filled with this packet. Then the adapter is told to\n",
    "keep transmitting as fast as possible (move tail to head - 1).\n",
};

// Only the exact value TRUE switches an option on. A BOOLEAN holding some other nonzero value
// counts as off, which differs from a plain truth test.
bool RingIsSet(BOOLEAN flag) {
    return flag == TRUE;
}

// Every line goes through "%s", so a percent sign added to the text is printed and never taken as
// a format specifier.
void RingPrintDescription(const char* enteringLine) {
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "%s", enteringLine);
    for (const char* line : kRingDescription) {
        HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "%s", line);
    }
}

// The engines call this once per re-arm or blast call, not once per frame. With a value of 100 and
// 256 frames re-armed by one call, the delay is 100 microseconds after the whole batch. A value of
// 0 skips the delay call.
void RingPace(const TEVO_TXRX_PARAMETERS* params) {
    if (params->PacketPacingMicrosecondValue != 0) {
        HwaDelayMicroseconds(params->PacketPacingMicrosecondValue);
    }
}

// Counts what one re-arm sent: through the family's hardware counters or by the reported count.
void RingCountSent(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 sent) {
    // With hardware statistics the count passed in is not used. Both engines decide from
    // PacketsSent whether the target is reached, so whichever branch runs determines when a run
    // with a target ends.
    if (RingIsSet(params->UseTevoHardwareStats)) {
        (void)_TevoCountTransmittedPacket(node, params);
    } else {
        _TevoCounterAdd(&node->TestStatistics.PacketsSent, sent);
    }
}

// Loads the current transmit queue with the frame (or with the distinct frames of payload pattern 2)
// and prints how many the device layer took. FALSE when the device layer refused the load: re-arming a
// ring that holds nothing of this run would count frames that were never the test's.
bool RingLoadQueue(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination, u32 queue, u8* frame,
                   u16 length, u32 loadCount) {
    // HwaLoadPackets takes the wanted number in count and returns the loaded number in it, so the
    // request is copied first and the printed value is the result.
    u32 count = loadCount;
    if (TevoPayloadPattern(params->PacketFormat) == TEVO_PAYLOAD_RANDOM_2) {
        // The helper fills the ring with as many distinct frames as it holds.
        (void)_TevoLoadPacketRing(node, params, destination);
        // The distinct frames were loaded by the helper, so frame, length and loadCount play no
        // part here. The ring's size is fetched only for the message below, and the preset 0 is
        // what gets printed if that query leaves count untouched.
        count = 0;
        (void)HwaGetTransmitBufferSize(node->AdapterHandle, &count);
    } else {
        const HWA_STATUS status = HwaLoadPackets(node->AdapterHandle, queue, frame, length, length, &count);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "HwaLoadPackets failed code %08x, %s\n", status,
                                TevoGetStatusText(status, NULL));
            return false;
        }
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "HwaLoadPackets added %d packets\n", static_cast<int>(count));
    return true;
}

// The frame both ring engines build once; FALSE (printed) when the builder made nothing to send.
bool RingFrameBuilt(const TEVO_TXRX_PARAMETERS* params, u16 length) {
    // _TevoBuildPacket returns the frame's length, and 0 means that it built nothing. Both engines
    // must check this before loading, and they free the frame buffer themselves when the answer is
    // false.
    if (length != 0) {
        return true;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No test packet could be built for format 0x%llx\n",
                        static_cast<unsigned long long>(params->PacketFormat));
    return false;
}

// Frames that change from one transmission to the next cannot be sent from a loaded ring.
bool RingNeedsPlainLoop(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params) {
    // This test has to come first. Payload pattern 2 varies its frames too, but they are all put
    // on the ring in advance by RingLoadQueue, so the ring engine can send them even when one of
    // the conditions below is also true.
    if (TevoPayloadPattern(params->PacketFormat) == TEVO_PAYLOAD_RANDOM_2) {
        return false;
    }
    // One match is enough to leave the ring engine: a random size, a random payload, a transmit
    // descriptor type other than 0, UseTxDescriptor equal to 1, or any offload bit set.
    return RingIsSet(params->GenerateRandomPacketSize) ||
           TevoPayloadPattern(params->PacketFormat) == TEVO_PAYLOAD_RANDOM ||
           HwaGetTxDescriptorType(node->AdapterHandle) != 0 || params->UseTxDescriptor == 1 ||
           params->EnableOffloads != 0;
}

// The threaded run: a ring sender and a receiver share the node and the stop flag (the run's own when
// the caller gave none). The receiver's result counts first; it ends only at a verification failure or
// through the stop flag.
HWA_STATUS RingRunThreads(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 remaining, u32 perCall,
                          u8* frame, u8* expected, u16 expectedLength, u8* receiveBuffer, TEVO_STOP_FLAG stop) {
    // The fallback flag and both thread records live in this stack frame and are handed out by
    // address, so neither thread may use them after _TevoRunSenderAndReceiver has returned.
    s32 ownStop = 0;
    TEVO_STOP_FLAG runStop = stop != NULL ? stop : &ownStop;
    TEVO_SENDER_THREAD_RECORD sender;
    TEVO_RECEIVER_THREAD_RECORD receiver;
    // Clearing the records first means that a field not assigned below reads as zero or NULL in
    // the thread.
    std::memset(&sender, 0, sizeof sender);
    std::memset(&receiver, 0, sizeof receiver);
    sender.Node = node;
    sender.Parameters = params;
    sender.PacketCount = remaining;
    sender.PerCallCount = perCall;
    sender.Buffer = frame;
    sender.Stop = runStop;
    receiver.Node = node;
    receiver.Parameters = params;
    receiver.ExpectedPacket = expected;
    receiver.ExpectedLength = expectedLength;
    receiver.ReceiveBuffer = receiveBuffer;
    receiver.Stop = runStop;
    // The last argument tells the runner whether the stop flag belongs to the caller or is the
    // local one, since the records look the same in both cases.
    return _TevoRunSenderAndReceiver(_TevoRingTransmitThread, &sender, &receiver, stop != NULL ? TRUE : FALSE);
}

// Takes every frame that is ready on the current receive queue. FALSE when a frame failed verification
// and the run must end.
bool RingDrainReceived(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* receiveBuffer,
                       const u8* expected, u16 expectedLength, bool* received) {
    // The number of ready frames is read once, so a call handles a bounded batch. Frames arriving
    // meanwhile wait for the next call, and a busy receiver cannot keep the engine from
    // transmitting.
    u32 ready = 0;
    if (HwaGetReceiveResourceCount(node->AdapterHandle, &ready) != HWA_SUCCESS) {
        // A failed query is treated like an empty queue: the result FALSE is reserved for a
        // verification failure, so the run goes on.
        return true;
    }
    const bool verify = RingIsSet(params->VerifyReceiveData);
    for (u32 i = 0; i < ready; i++) {
        *received = true;
        // Without verification the engine allocates neither buffer, and the frame is taken through
        // the other branch, which passes no buffer and only counts it.
        if (verify && receiveBuffer != NULL && expected != NULL) {
            // The length goes in as the room in receiveBuffer and comes back as the frame's
            // length, so it must be set anew for each frame. Otherwise a short frame would shrink
            // the room offered to the next one.
            u32 length = TEVO_RING_FRAME_BUFFER_SIZE;
            if (HwaReceiveData(node->AdapterHandle, receiveBuffer, &length, NULL) != HWA_SUCCESS) {
                continue;
            }
            length = _TevoReceivedBytes(length, TEVO_RING_FRAME_BUFFER_SIZE);
            // A frame that fails verification ends the run only while ContinueAfterVerifyError is
            // off; with it on, the loop moves to the next ready frame.
            if (!_TevoValidateReceivedPacket(node, params, receiveBuffer, length, expected, expectedLength) &&
                !RingIsSet(params->ContinueAfterVerifyError)) {
                return false;
            }
        } else if (HwaReceiveData(node->AdapterHandle, NULL, NULL, NULL) == HWA_SUCCESS) {
            _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
        }
    }
    return true;
}

} // namespace

// Sends one prebuilt frame over and over and takes in what arrives between the re-arms. The order
// is fixed: check the size, choose between ring and plain loop, wait for link, build, load the
// ring, then run either the two threads or the loop below. All three buffers belong to this
// function, so each exit after an allocation has to free what exists by then.
HWA_STATUS _TevoGenericTransmitAndReceiveSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                    u8* destination, u16 dataLength, void* data,
                                                    TEVO_STOP_FLAG stop) {
    static const char kName[] = "_TevoGenericTransmitAndReceiveSamePacket";
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", kName);
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Refused before anything is set up, also for the frames the plain loop would build.
    if (!_TevoFrameFitsBuffer(node, params, dataLength, kRingTxBufferBytes, kName)) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaSetOffloadMode(node->AdapterHandle, params->EnableOffloads);
    // Nothing is allocated yet, so handing over needs no clean-up. The offload mode has already
    // been set above and therefore applies to the plain loop as well.
    if (RingNeedsPlainLoop(node, params)) {
        return _TevoTransmitAndReceive(node, params, destination, dataLength, data, stop);
    }
    RingPrintDescription("Entering _TevoGenericTransmitAndReceiveSamePacket\n");
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    _TevolsetTestQueue(node, params, TRUE);
    u32 queue = HwaGetCurrentTxQueue(handle);
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoTransmitAndReceive: Quitting because no link.\n");
        // A stop request during the wait for link is a normal end and returns success; only a wait
        // that ends without link and without a stop is an error.
        return _TevoStopRequested(stop) ? HWA_SUCCESS : _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
    }

    const bool verify = RingIsSet(params->VerifyReceiveData);
    u8* frame = _TevoAllocateBuffer(kRingTxBufferBytes);
    if (frame == NULL) {
        return _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
    }
    const u16 length = _TevoBuildPacket(node, params, destination, dataLength, static_cast<const u8*>(data), frame);
    if (!RingFrameBuilt(params, length)) {
        _TevoFreeBuffer(frame);
        return HWA_PARAMETER_INVALID;
    }
    u8* receiveBuffer = NULL;
    u8* expected = NULL;
    u16 expectedLength = 0;
    if (verify) {
        receiveBuffer = _TevoAllocateBuffer(TEVO_RING_FRAME_BUFFER_SIZE);
        expected = _TevoAllocateBuffer(kRingTxBufferBytes);
        if (receiveBuffer == NULL || expected == NULL) {
            _TevoFreeBuffer(receiveBuffer);
            _TevoFreeBuffer(expected);
            _TevoFreeBuffer(frame);
            return _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
        }
        // The reference is a separate copy of the whole buffer, so verification does not depend on
        // the buffer that was handed to the device layer for loading.
        std::memcpy(expected, frame, kRingTxBufferBytes);
        expectedLength = length;
    }

    u32 ringSize = 0;
    (void)HwaGetTransmitBufferSize(handle, &ringSize);
    // The cast cannot lose bits because it happens only below the ring size, which is a u32. With
    // a ring of 256, a target of 100 loads 100 frames, while a target of 1000 asks for a full
    // ring. If the size query leaves ringSize at 0, the full ring is requested too.
    u32 loadCount = params->PacketsToSend < ringSize ? static_cast<u32>(params->PacketsToSend) : kRingFillAll;
    // This must be taken before the queue loop below, which overwrites loadCount with
    // kRingFillAll. A small target thus still limits each re-arm although every queue was filled.
    const u32 perCall = loadCount;
    u64 remaining = params->PacketsToSend;

    bool loaded = true;
    // With rotation, a later re-arm can fall on any queue, so each one needs the frame before
    // sending starts. The loop relies on _TevolsetTestQueue to select the queue for each turn and
    // stops at the first refused load.
    if (params->TxQueueNumber == TEVO_QUEUE_ROTATE) {
        const u32 queues = HwaGetTransmitQueueCount(handle);
        for (u32 q = 0; q < queues && loaded; q++) {
            loadCount = kRingFillAll;
            _TevolsetTestQueue(node, params, TRUE);
            loaded = RingLoadQueue(node, params, destination, HwaGetCurrentTxQueue(handle), frame, length,
                                   loadCount);
        }
    } else {
        loaded = RingLoadQueue(node, params, destination, queue, frame, length, loadCount);
    }
    if (!loaded) {
        // Nothing of this run is on the ring: the sender failed before it sent anything.
        _TevoFreeBuffer(receiveBuffer);
        _TevoFreeBuffer(expected);
        _TevoFreeBuffer(frame);
        return _TevoMakeStatus(TEVO_STATUS_SENDER_TEST_FAILED);
    }
    _TevoDetermineAndRunTxRxCallback(node);
    // The loading loop may have changed the current queue, so the number read before it is no
    // longer reliable.
    queue = HwaGetCurrentTxQueue(handle);

    HWA_STATUS result = TEVO_STATUS_NO_PASS_YET;
    if (params->Threads > 1) {
        // The threads reach the three buffers through their records, so the buffers are released
        // only after the threaded run has returned.
        result = RingRunThreads(node, params, remaining, perCall, frame, expected, expectedLength, receiveBuffer,
                                stop);
        _TevoFreeBuffer(receiveBuffer);
        _TevoFreeBuffer(expected);
        _TevoFreeBuffer(frame);
        return result;
    }

    result = HWA_SUCCESS;
    HWA_STATUS pass = TEVO_STATUS_NO_PASS_YET;
    bool received = false;
    // PacketsSent may already hold frames from earlier traffic on this node. The target is
    // therefore compared with the growth since this point and not with the counter itself.
    const u64 sentAtStart = _TevoCounterRead(&node->TestStatistics.PacketsSent);
    TEVO_FAILED_SENDS stalled = {0};
    while (!_TevoStopRequested(stop)) {
        if (params->TxQueueNumber == TEVO_QUEUE_ROTATE) {
            _TevolsetTestQueue(node, params, TRUE);
            queue = HwaGetCurrentTxQueue(handle);
        }
        // The request is the smaller of what is left and the per-call limit, which also keeps the
        // cast within 32 bits. For 1000 frames on a ring of 256 the limit is kRingFillAll, so the
        // first call asks for 1000; if the device layer reports 256, the next one asks for 744.
        u32 count = remaining < perCall ? static_cast<u32>(remaining) : perCall;
        pass = HwaTransmitPackets(handle, queue, 0, 0, 0, &count);
        if (pass != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "HwaTransmitPackets failed code %08x, %s\n", pass,
                                TevoGetStatusText(pass, NULL));
            // A status of HWA_RESOURCE_UNAVAILABLE leaves the loop here as well, but the judgement
            // after the loop accepts it as a pass.
            break;
        }
        // A call can succeed and still report 0 frames. The helper keeps track of such calls in
        // stalled and decides when to give up, which keeps a blocked transmitter from holding the
        // loop until someone sets the stop flag.
        if (_TevoSendsGiveUp(&stalled, count != 0 ? TRUE : FALSE)) {
            pass = _TevoMakeStatus(TEVO_STATUS_TRANSMIT_FAILURE);
            break;
        }
        if (remaining != kRingNoTarget) {
            // The values are unsigned, so a report above the remainder is cut to 0; subtracting it
            // would wrap to a huge number. The no-target value is left alone so that it keeps its
            // meaning.
            remaining = count < remaining ? remaining - count : 0;
        }
        RingCountSent(node, params, count);
        RingPace(params);
        if (!RingDrainReceived(node, params, receiveBuffer, expected, expectedLength, &received)) {
            result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            // The loop's outcome is judged from pass, which still holds the success of the last
            // re-arm at this point, so it must be overwritten for the failure to count.
            pass = result;
            break;
        }
        if (params->PacketsToSend != kRingNoTarget &&
            _TevoCounterRead(&node->TestStatistics.PacketsSent) - sentAtStart >= params->PacketsToSend) {
            break;
        }
        _TevoDetermineAndRunTxRxCallback(node);
    }

    // A run stopped before its first re-arm keeps the initial pass status and does not count as passed.
    if (pass == HWA_SUCCESS || pass == HWA_RESOURCE_UNAVAILABLE) {
        result = HWA_SUCCESS;
        // With verification on, successful sending is not enough: at least one frame must have
        // been ready on the receive side. Without it, the sends alone decide the result.
        if (verify && !received) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet was received\n");
            result = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
        }
    } else {
        result = _TevoMakeStatus(TEVO_STATUS_SENDER_TEST_FAILED);
    }
    _TevoFreeBuffer(receiveBuffer);
    _TevoFreeBuffer(expected);
    _TevoFreeBuffer(frame);
    return result;
}

// The transmit-only engine: it loads one queue, stays on it for the whole run and never reads the
// receive side. A stop request counts as success even before the first re-arm, because status
// starts as HWA_SUCCESS; every failed or stalled re-arm becomes TEVO_STATUS_TRANSMIT_FAILURE.
HWA_STATUS _TevoGenericTransmitSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                          u8* destination, u16 dataLength, void* data, TEVO_STOP_FLAG stop) {
    static const char kName[] = "_TevoGenericTransmitSamePacket";
    RingPrintDescription("Entering _TevoGenericTransmitSamePacket\n");
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoFrameFitsBuffer(node, params, dataLength, kRingTxBufferBytes, kName)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaSetCurrentTxQueue(handle, params->TxQueueNumber);
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoTransmitSamePacket: Quitting because no link.\n");
        return _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
    }
    u8* frame = _TevoAllocateBuffer(kRingTxBufferBytes);
    if (frame == NULL) {
        return _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
    }
    const u16 length = _TevoBuildPacket(node, params, destination, dataLength, static_cast<const u8*>(data), frame);
    if (!RingFrameBuilt(params, length)) {
        _TevoFreeBuffer(frame);
        return HWA_PARAMETER_INVALID;
    }
    u32 ringSize = 0;
    (void)HwaGetTransmitBufferSize(handle, &ringSize);
    // A target equal to the ring size is still loaded as an exact number here; only a larger one,
    // or the no-target value, asks for a full ring.
    const u32 loadCount =
        params->PacketsToSend <= ringSize ? static_cast<u32>(params->PacketsToSend) : kRingFillAll;
    const u32 queue = HwaGetCurrentTxQueue(handle);
    if (!RingLoadQueue(node, params, destination, queue, frame, length, loadCount)) {
        _TevoFreeBuffer(frame);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoTransmitSamePacket: Quitting because of transmit failure.\n");
        return _TevoMakeStatus(TEVO_STATUS_TRANSMIT_FAILURE);
    }

    _TevoDetermineAndRunTxRxCallback(node);
    const u64 sentAtStart = _TevoCounterRead(&node->TestStatistics.PacketsSent);
    u64 remaining = params->PacketsToSend;
    HWA_STATUS status = HWA_SUCCESS;
    TEVO_FAILED_SENDS stalled = {0};
    while (!_TevoStopRequested(stop)) {
        u32 count = loadCount;
        // Only the tail of a run needs an exact request. With 600 frames and a ring of 256, two
        // calls ask for a full ring; if each reports 256, 88 frames are left, and the third call
        // asks for exactly 88. Without a target the request stays at loadCount throughout.
        if (params->PacketsToSend != kRingNoTarget && remaining <= ringSize) {
            count = static_cast<u32>(remaining);
        }
        status = HwaTransmitPackets(handle, queue, 0, 0, 0, &count);
        if (status != HWA_SUCCESS) {
            break;
        }
        if (_TevoSendsGiveUp(&stalled, count != 0 ? TRUE : FALSE)) {
            status = _TevoMakeStatus(TEVO_STATUS_TRANSMIT_FAILURE);
            break;
        }
        RingCountSent(node, params, count);
        const u64 sent = _TevoCounterRead(&node->TestStatistics.PacketsSent) - sentAtStart;
        // The remainder comes from the counter and not from count, so it follows whichever way of
        // counting RingCountSent used. It is held at 0 once the target is passed, because the
        // unsigned subtraction would wrap.
        remaining = sent < params->PacketsToSend ? params->PacketsToSend - sent : 0;
        RingPace(params);
        _TevoDetermineAndRunTxRxCallback(node);
        if (params->PacketsToSend != kRingNoTarget && sent >= params->PacketsToSend) {
            break;
        }
    }
    _TevoFreeBuffer(frame);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoTransmitSamePacket: Quitting because of transmit failure.\n");
        return _TevoMakeStatus(TEVO_STATUS_TRANSMIT_FAILURE);
    }
    return HWA_SUCCESS;
}

// Sends what was loaded beforehand with HwaLoadTxBlastPackets, sweeping all transmit queues. The
// frames already carry their addresses, so the destination is ignored. Once the loop is entered it
// has no frame target: only the stop flag ends it, and a failed blast call merely cuts the current
// sweep short.
HWA_STATUS _TevoCustomBlastTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                                    TEVO_STOP_FLAG stop) {
    (void)destination;
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "Entering _TevoCustomBlastTransmit\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS,
                        "This routine is used when all the packets are preload from a file and \n");
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "transmitted over again accross multiple Q. \n");
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoCustomBlastTransmit: Quitting because no link.\n");
        return _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
    }
    _TevoDetermineAndRunTxRxCallback(node);
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 queues = HwaGetTransmitQueueCount(handle);
    while (!_TevoStopRequested(stop)) {
        // The stop flag is tested before every queue too, so a request takes effect within a sweep
        // and does not wait for the remaining queues and their pacing delays.
        for (u32 q = 0; q < queues && !_TevoStopRequested(stop); q++) {
            u32 count = 0;
            if (HwaTransmitTxBlast(handle, q, &count) != HWA_SUCCESS) {
                break; // the next sweep starts again at queue 0
            }
            _TevoCounterAdd(&node->TestStatistics.PacketsSent, count);
            RingPace(params);
        }
        if (queues == 0) {
            // Nothing to sweep: wait for the stop flag without spinning.
            HwaDelayMilliseconds(1);
        }
    }
    return HWA_SUCCESS;
}

// Prepares and runs the custom blast: it starts the adapter, builds the frames from a file or from
// the packet format, loads them, enables the transmitter and then calls the node's
// CustomBlastTransmit. PacketsToSend is the number of frames to preload here, not a target for the
// blast.
HWA_STATUS _TevoGenericTestCustomBlastTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                               u64 linkSettings, u64 destination, u64 path,
                                               TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The operation's slots pass pointers as u64 values. Going through uintptr_t gives an integer
    // of pointer width before the cast, and a slot value of 0 becomes NULL, which is handled
    // separately for the target and the file name below.
    HWA_LINK_SETTINGS* settings = reinterpret_cast<HWA_LINK_SETTINGS*>(static_cast<std::uintptr_t>(linkSettings));
    u8* target = reinterpret_cast<u8*>(static_cast<std::uintptr_t>(destination));
    const char* fileName = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(path));
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;

    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "_TevoGenericTestTransmit: starting the adapter\n");
    (void)_TevoStartAdapterForTest(node, params, settings, FALSE);

    const u32 packetSize = params->PacketSize;
    // The size is checked before it is used for the payload allocation and for the room
    // calculation, both of which depend on it lying in this range.
    if (packetSize == 0 || packetSize > TEVO_RING_FRAME_BUFFER_SIZE) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestCustomBlastTransmit: packet size %u is not "
                                                    "between 1 and %u\n",
                            packetSize, TEVO_RING_FRAME_BUFFER_SIZE);
        return HWA_PARAMETER_INVALID;
    }
    // The frame buffer takes the largest frame the builder may make, also when PacketSize is below the
    // header length of the packet type; the payload buffer holds what the file may give.
    u8* frame = _TevoAllocateBuffer(kRingTxBufferBytes);
    u8* payload = _TevoAllocateBuffer(packetSize);
    if (frame == NULL || payload == NULL) {
        _TevoFreeBuffer(frame);
        _TevoFreeBuffer(payload);
        return HWA_PARAMETER_INVALID;
    }

    if (TevoPayloadPattern(params->PacketFormat) == TEVO_PAYLOAD_CALLER_DATA) {
        const u32 header = _TevoGetPacketHeaderLength(node, TevoPacketType(params->PacketFormat));
        // The loop below changes PacketSize for each frame, so the configured value is kept here
        // and put back afterwards, whether or not the file could be opened.
        const u32 keptSize = params->PacketSize;
        // A packet size below the header leaves no room for file data; the frames are headers only.
        const u32 room = packetSize > header ? packetSize - header : 0;
        std::FILE* file = fileName != NULL ? HwaOpenFile(fileName, "r") : NULL;
        if (file == NULL) {
            // An unreadable file is reported but does not end the operation: this branch then
            // loads no frames, and the steps below still run.
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Packet file \"%s\" could not be opened\n",
                                fileName != NULL ? fileName : "");
        } else {
            for (u64 i = 0; i < params->PacketsToSend; i++) {
                // When nothing is read, the frame is still built and loaded, with its size coming
                // from the header alone and raised to 14 bytes if that is smaller.
                const u16 got = room != 0 ? _TevoReadPacketFromFile(file, payload, room) : 0;
                u32 size = got + header;
                if (size < kRingMinBlastFrame) {
                    size = kRingMinBlastFrame;
                }
                // The builder gets the payload length as an argument but the frame size through
                // the parameters, so PacketSize has to follow each piece read. With a 14-byte
                // header, a piece of 50 bytes gives a frame of 64.
                params->PacketSize = size;
                const u16 length = _TevoBuildPacket(node, params, target, got, payload, frame);
                (void)HwaLoadTxBlastPackets(handle, frame, length);
            }
            HwaCloseFile(file);
        }
        params->PacketSize = keptSize;
    } else {
        for (u64 i = 0; i < params->PacketsToSend; i++) {
            const u16 length = _TevoBuildPacket(node, params, target, 0, NULL, frame);
            (void)HwaLoadTxBlastPackets(handle, frame, length);
        }
    }

    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "Setting All queues for RX and TX in Custom Blast mode\n");
    const u32 queues = HwaGetTransmitQueueCount(handle);
    // Each queue is selected in turn and the last one stays current. The blast loop does not
    // depend on that, since it names the queue in every HwaTransmitTxBlast call.
    for (u32 q = 0; q < queues; q++) {
        (void)HwaSetCurrentTxQueue(handle, q);
    }
    (void)HwaSetCurrentRxQueue(handle, params->RxQueueNumber);
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "_TevoGenericTestTransmit: enabling the transmitter\n");
    (void)HwaSetTransmitUnit(handle, TRUE);

    static u8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    u8 blastDestination[6];
    // The callee receives a local copy of the address, so it cannot change the caller's bytes or
    // the shared broadcast array. The broadcast address stands in only at this step; the frames
    // above were built with target as it was given.
    std::memcpy(blastDestination, target != NULL ? target : broadcast, sizeof blastDestination);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING;
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "Custom Packets Blasting Using _TevoCustomBlastTransmit\n");
    // This is what the caller gets when the node's function table has no CustomBlastTransmit
    // entry; the frames are then loaded but not sent from here.
    HWA_STATUS result = HWA_NOT_IMPLEMENTED;
    if (node->FunctionTable.CustomBlastTransmit != NULL) {
        result = node->FunctionTable.CustomBlastTransmit(node, params, blastDestination, stop);
    }
    HwaDelayMilliseconds(kRingBlastSettleMs);
    _TevoFreeBuffer(frame);
    _TevoFreeBuffer(payload);
    return result;
}
