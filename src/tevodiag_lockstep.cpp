// The lock-step transmit/receive engine and its offload, management-tolerance and batch variants, and the
// lock-step run against a responder found on the wire.
//
// One frame (or one batch) is in flight at a time: it is built, sent, received and compared before the
// next one goes out. A received frame that does not match is not an error by itself: it may be somebody
// else's frame, so the engine receives again, up to 500 times. Only a frame that goes missing after such
// a mismatch, or 500 mismatches in a row, count as a verification error.
#include "tevodiag_lockstep.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_later.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// The receive capacity the engines hand the device layer: their frame buffers' size.
constexpr u32 kLockstepFrameBytes = TEVO_MAX_FRAME_SIZE;
// The transmit-side buffers also take the fabric tag the builder may put in front of a frame of the
// largest size.
constexpr u32 kLockstepTxBufferBytes = TEVO_MAX_FRAME_SIZE + TEVO_FABRIC_TAG_BYTES;
// Time limit for one confirmed transmit of the batch variant; it has no effect unless
// ConfirmEveryTransmit is set.
constexpr u32 kLockstepConfirmTimeoutMs = 500;
// Gap the batch variant leaves between its last transmit and its first receive when pacing is on
// and the parameters give no value of their own.
constexpr u32 kLockstepDefaultPacingUs = 2;
// A second way, besides 0, to say that there is no target. The counts are 64 bits wide and the
// match is exact, so 4294967295 means no target while 4294967296 is a real one.
constexpr u64 kLockstepNoTarget = 0xFFFFFFFFull;

// Offload-mode bits under which frames change on their way out, so that the offload variant must run.
constexpr u32 kLockstepTxOffloadModes =
    TEVO_OFFLOAD_MODE_IPV4_CHECKSUM | TEVO_OFFLOAD_MODE_TCP_CHECKSUM | TEVO_OFFLOAD_MODE_TSO;

// Matches TRUE exactly, so a flag holding some other nonzero value counts as not set. Parameters
// filled in from a bit mask must be normalized to TRUE first.
bool LockstepIsSet(BOOLEAN flag) {
    return flag == TRUE;
}

// The two directions treat a missing target differently: the engines start with the receive side
// already done, while the send side can then never become done. A run without a transmit target
// therefore ends through the stop flag or a failure and not through LockstepTargetsReached.
bool LockstepHasTarget(u64 count) {
    return count != 0 && count != kLockstepNoTarget;
}

// The counts are printed through "%d", as the reports always showed them.
int LockstepCount(u64 value) {
    // Narrows to 32 bits for printing; comparisons must use the 64-bit value. The no-target mark
    // 0xFFFFFFFF shows up as -1 in a report.
    return static_cast<int>(value);
}

// Falls back to an empty string because the result goes straight into "%s", which must not be
// given a null pointer.
const char* LockstepStatusText(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    return text != NULL ? text : "";
}

// The codes the engines return, made through the status registry so that their texts are known.
HWA_STATUS LockstepMissing() {
    // Also the starting result of the engines, so a run that is stopped before its first pass
    // reports a missing frame and not success.
    return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
}
HWA_STATUS LockstepFailedValidation() {
    return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

// Decides whether ContinueAfterVerifyError applies to a pass. The values tested here have often
// gone through _TevoMakeStatus, so the test depends on that call handing back the code it was
// given.
bool LockstepIsVerifyFailure(HWA_STATUS pass) {
    return pass == TEVO_STATUS_PACKET_FAILED_VALIDATION || pass == TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION;
}

// A new frame per pass: the first one, or whenever the parameters ask for random content or size.
bool LockstepNeedsNewFrame(bool built, const TEVO_TXRX_PARAMETERS* params) {
    // When this is false the transmit buffer is sent again as it stands, so nothing may write to
    // that buffer between passes. Callers set 'built' only after a successful build.
    return !built || LockstepIsSet(params->GenerateRandomPacketData) ||
           LockstepIsSet(params->GenerateRandomPacketSize) ||
           LockstepIsSet(params->GenerateRandomPayloadData);
}

// The checks every variant makes before anything else. FALSE (with *result set) when the run cannot
// start.
bool LockstepArgumentsUsable(const char* name, TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                             u16 dataLength, HWA_STATUS* result) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", name);
    // The order of the checks matters: the size check below takes both pointers, so node and
    // params have to be ruled out as NULL first. *result is written only on failure.
    if (node == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Invalid adapter node so test cannot be run\n");
        *result = HWA_PARAMETER_INVALID;
        return false;
    }
    if (params == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s: no test parameters\n", name);
        *result = HWA_PARAMETER_INVALID;
        return false;
    }
    // Every frame the parameters and the caller's data may make must fit the frame buffers.
    if (!_TevoFrameFitsBuffer(node, params, dataLength, kLockstepTxBufferBytes, name)) {
        *result = HWA_PARAMETER_INVALID;
        return false;
    }
    return true;
}

void LockstepPrintDescription(const char* enteringLine, const TEVO_TXRX_PARAMETERS* params) {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s", enteringLine);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "This routine performs tx/rx in lock-step. This means\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "we TX one packet, poll for write-back to show packet is transmitted,\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "we poll hardware for a packet to receive, and we receive the packet\n");
    if (LockstepIsSet(params->VerifyReceiveData)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Then we byte compare the sent to the received packet.\n");
    }
}

// Waits for link (the engines' default time-out, forced with IgnoreLinkStatus). FALSE, with the reason
// printed and *result set, when there is neither link nor a loopback that returns frames.
bool LockstepWaitForLink(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop,
                         HWA_STATUS* result) {
    // With link present *result is left alone, so the caller keeps the missing-frame status it put
    // there beforehand. Only the failure path replaces it.
    if (_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        return true;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Quitting because no valid link or loopback state.\n");
    *result = _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
    return false;
}

// The callback runs before TestState changes, so on the first call of a run it still finds the
// previous phase in the node.
void LockstepEnterTxRxPhase(TEVO_ADAPTER_NODE* node) {
    _TevoDetermineAndRunTxRxCallback(node);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
}

// Builds the next frame into 'frame'; FALSE (printed) when the builder made nothing to send.
bool LockstepBuildFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                        u16 dataLength, void* data, u8* frame, u16* length) {
    *length = _TevoBuildPacket(node, params, destination, dataLength, static_cast<const u8*>(data), frame);
    // A length of 0 is the builder's sign that there is no frame. The callers then end the run
    // with HWA_PARAMETER_INVALID and do not send the buffer, whose contents mean nothing at that
    // point.
    if (*length == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No test packet could be built for format 0x%llx\n",
                            static_cast<unsigned long long>(params->PacketFormat));
        return false;
    }
    return true;
}

// A receive attempt found nothing (the wait timed out). The first attempt of a pass means the frame is
// missing; a later one means every frame taken before failed its check, which is a verification error.
// Returns the pass status.
HWA_STATUS LockstepTimedOut(TEVO_ADAPTER_NODE* node, u32 attempt, HWA_STATUS* result) {
    // 'attempt' counts from 0, so 0 means that nothing at all was seen since the transmit. This
    // branch leaves CompareErrors alone, since a lost frame is not a damaged one, and its status
    // lets ContinueOnMissingPacket decide whether the run goes on.
    if (attempt == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Expected packet is not received. No data corruption "
                                                    "occurred, but packet is missing\n");
        *result = LockstepMissing();
        return *result;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Incrementing packet validation error count\n");
    // Adds one error for the whole pass. The errors of the single comparisons were taken back as
    // they happened, so three refused frames followed by silence raise CompareErrors by 1 and not
    // by 4.
    _TevoCounterAdd(&node->TestStatistics.CompareErrors, 1);
    *result = LockstepFailedValidation();
    return *result;
}

// Every attempt of a pass took a frame and none of them passed its check: a run that sees only
// corrupted frames must not pass, so this counts as a verification error too.
HWA_STATUS LockstepRetriesExhausted(TEVO_ADAPTER_NODE* node, HWA_STATUS* result) {
    // Callers must make sure that the pass has not already gone through LockstepTimedOut, or the
    // same pass would be counted as two errors. They do so by checking that the attempt counter
    // reached its limit, which a break out of the loop prevents.
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No good packet in %u attempts\n",
                        TEVO_LOCKSTEP_RECEIVE_RETRIES);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Incrementing packet validation error count\n");
    _TevoCounterAdd(&node->TestStatistics.CompareErrors, 1);
    *result = LockstepFailedValidation();
    return *result;
}

// Prints only. Whether another frame is taken is decided by the caller's loop through its pass
// status and attempt count.
void LockstepPrintBadFrame(TEVO_ADAPTER_NODE* node, HWA_STATUS pass) {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                        "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                        LockstepCount(_TevoCounterRead(&node->TestStatistics.PacketsReceived)), 1);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "The packet may have arrived from an external source.\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "We'll attempt to receive again to see if other packets are pending.\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Status = %x.\n", pass);
}

// A frame whose descriptor write-back reports a CRC error is bad when the parameters say so.
bool LockstepDescriptorErrorStops(const TEVO_TXRX_PARAMETERS* params, u32 receiveStatusWord) {
    // Both conditions are needed: without StopOnDescWbError the CRC bit is ignored and the
    // contents alone decide. TRUE makes the callers refuse the frame in the same way as a
    // mismatch, which uses up one receive attempt.
    if (LockstepIsSet(params->StopOnDescWbError) && (receiveStatusWord & HWA_RX_STATUS_CRC_ERROR) != 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Descriptor write-back shows a CRC error! Stopping the loop\n");
        return true;
    }
    return false;
}

// A mismatch may be somebody else's frame: the comparison's error count is taken back, and only what
// follows decides whether it was a verification error.
void LockstepTakeBackCompareError(TEVO_ADAPTER_NODE* node) {
    // The test for zero keeps the unsigned counter from wrapping. With CompareErrors at 3 before
    // the comparison, the mismatch makes it 4 and this brings it back to 3.
    if (_TevoCounterRead(&node->TestStatistics.CompareErrors) != 0) {
        _TevoCounterSubtract(&node->TestStatistics.CompareErrors, 1);
    }
}

// The transmit and receive targets; TRUE when both are reached. Relative transmit counts from
// 'sentAtStart' (0 for the variants that count absolutely).
bool LockstepTargetsReached(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 sentAtStart,
                            bool* txDone, bool* rxDone) {
    // Both flags belong to the caller and stay set once they are set, so a side that has reached
    // its target is not looked at again. The receive count is compared as an absolute number, so
    // whatever PacketsReceived held before the run counts towards its target.
    const TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    if (LockstepHasTarget(params->PacketsToReceive) && !*rxDone &&
        _TevoCounterRead(&stats.PacketsReceived) >= params->PacketsToReceive) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "RxDone - PacketsSent = %d/%d\n",
                            LockstepCount(_TevoCounterRead(&stats.PacketsReceived)),
                            LockstepCount(params->PacketsToReceive));
        *rxDone = true;
    }
    // With 1000 frames sent before the run and a target of 50, a start value of 1000 ends the send
    // side at 1050, while a start value of 0 ends it at the first check. The difference is
    // unsigned, so PacketsSent must not be reset below the start value during a run.
    if (LockstepHasTarget(params->PacketsToSend) && !*txDone &&
        _TevoCounterRead(&stats.PacketsSent) - sentAtStart >= params->PacketsToSend) {
        *txDone = true;
    }
    return *txDone && *rxDone;
}

// The numbers are the node's running statistics, which the engines here add to without clearing
// them, so they may include frames of earlier runs.
void LockstepPrintFinish(const char* finishLine, TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                         HWA_STATUS result) {
    const TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s", finishLine);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   PacketsSent: %d\n",
                        LockstepCount(_TevoCounterRead(&stats.PacketsSent)));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   PacketsReceived: %d\n",
                        LockstepCount(_TevoCounterRead(&stats.PacketsReceived)));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   PacketsToSend: %d\n",
                        LockstepCount(params->PacketsToSend));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   Verification Success: %d\n",
                        LockstepCount(_TevoCounterRead(&stats.CompareSuccesses)));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   Verification Errors: %d\n",
                        LockstepCount(_TevoCounterRead(&stats.CompareErrors)));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   Returning code 0x%08x - %s\n", result,
                        LockstepStatusText(result));
}

// The shorter report of the offload and batch variants.
void LockstepPrintShortFinish(const char* finishLine, TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_STATUS result) {
    const TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s", finishLine);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   PacketsSent = %d\n",
                        LockstepCount(_TevoCounterRead(&stats.PacketsSent)));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   PacketsToSend: %d\n",
                        LockstepCount(params->PacketsToSend));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   PacketsReceived: %d\n",
                        LockstepCount(_TevoCounterRead(&stats.PacketsReceived)));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   Verification Errors: %d\n",
                        LockstepCount(_TevoCounterRead(&stats.CompareErrors)));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "   Returning code 0x%08x - %s\n", result,
                        LockstepStatusText(result));
}

// ---- TCP segmentation ------------------------------------------------------------------------------------

// Whether the segments TCP segmentation cuts from a frame of 'length' bytes fit the offload variant's
// segment buffer and size table: the segment builder lays out one copy of the headers per segment and
// takes the segment size from the TCP record under IPv4 (or under AH or ESP and IPv4 with the IPsec
// segmentation mode), as it does below.
bool LockstepSegmentsFit(TEVO_ADAPTER_NODE* node, u32 offloadMode, u32 length) {
    // Works out the room needed without building anything. The records run from the innermost
    // header outwards: the header that carries record i is record i + 1. Frames that the segment
    // builder will refuse are reported as fitting, since they write no segments and are compared
    // whole.
    const TEVO_HEADER_STACK* stack = node->HeaderStack;
    if (stack == NULL) {
        return true; // the builder refuses the frame itself
    }
    // The cast only satisfies the parameter type of _TevoGetHeaderCount; the stack is not modified
    // here.
    const u32 records = _TevoGetHeaderCount(const_cast<TEVO_PACKET_HEADER*>(stack->Headers));
    const bool throughIpsec = (offloadMode & TEVO_OFFLOAD_MODE_IPSEC_TSO) != 0;
    // The last record is left out because nothing carries it. Writing the bound as i + 1 <
    // records, and not as records - 1, also keeps an empty stack from wrapping the unsigned count.
    for (u32 i = 0; i + 1 < records; i++) {
        if (stack->Headers[i].Type != TEVO_HEADER_TCP) {
            continue;
        }
        const u32 outer = stack->Headers[i + 1].Type;
        // With IPsec segmentation the order TCP, AH or ESP, IPv4 at i, i + 1 and i + 2 is accepted
        // too. The bound on i + 2 comes before the read, so a stack that ends at the security
        // header is not read past its end.
        const bool underIpv4 = outer == TEVO_HEADER_IPV4 ||
                               (throughIpsec && (outer == TEVO_HEADER_AH || outer == TEVO_HEADER_ESP) &&
                                i + 2 < records && stack->Headers[i + 2].Type == TEVO_HEADER_IPV4);
        if (!underIpv4) {
            continue;
        }
        u64 headers = 0;
        // Sums TCP and everything outside it, which is what gets repeated in front of each
        // segment. Records further in than TCP stay part of the data to be cut.
        for (u32 r = i; r < records; r++) {
            headers += stack->Headers[r].Length;
        }
        // Must come before the subtraction below, which is unsigned and would otherwise turn a
        // frame that is too short into an enormous data length.
        if (length < headers) {
            return true; // refused by the builder
        }
        const u64 data = length - headers;
        const u64 mss = stack->Headers[i].Options.Tcp.TcpMss;
        // Rounds up, and takes one segment when there is no data or no segment size, which also
        // avoids dividing by zero. A 4054-byte frame with 54 header bytes and an MSS of 1460 has
        // 4000 data bytes: (4000 + 1459) / 1460 = 3 segments, needing 4000 + 3 * 54 = 4162 bytes.
        const u64 segments = (mss != 0 && data != 0) ? (data + mss - 1) / mss : 1;
        return segments <= TEVO_LOCKSTEP_MAX_SEGMENTS &&
               data + segments * headers <= TEVO_LOCKSTEP_SEGMENT_BUFFER_SIZE;
    }
    return true; // no TCP header under IPv4: the builder refuses the frame itself
}

// The expected frame of the offload variant: the frame as sent with the checksums the hardware must
// insert. TCP records ask for the full checksum.
void LockstepBuildExpectedFrame(TEVO_ADAPTER_NODE* node, const u8* frame, u16 length, u8* expected) {
    // Copies the full buffer and not just 'length' bytes, so both pointers must refer to buffers
    // of kLockstepTxBufferBytes.
    std::memcpy(expected, frame, kLockstepTxBufferBytes);
    // Without a header stack nothing tells where checksums belong, so the expected frame stays a
    // plain copy of the sent one.
    if (node->HeaderStack == NULL) {
        return;
    }
    const u32 records = _TevoGetHeaderCount(node->HeaderStack->Headers);
    for (u32 i = 0; i < records; i++) {
        if (node->HeaderStack->Headers[i].Type == TEVO_HEADER_TCP) {
            // This changes the node's own header stack and is not undone here, so later users of
            // the stack see the new mode as well.
            node->HeaderStack->Headers[i].Options.Tcp.ChecksumMode = 0;
        }
    }
    // A local copy, because the checksum call takes the length by pointer; the caller goes on
    // comparing with the length it sent. The checksums go in between the two byte-order
    // conversions, so the three calls below must keep their order.
    u16 expectedLength = length;
    (void)_TevoSwapHeaderByteOrder(node, records, expected);
    (void)_TevoInsertChecksums(node, records, 0, expected, &expectedLength);
    (void)_TevoSwapPacketByteOrder(node, records, expected);
}

} // namespace

// =====================================================================================================
// The engine
// =====================================================================================================

BOOLEAN _TevoUseTxOffloadLockStep(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    // Without verification there is no comparison that needs an expected frame, so the plain
    // engine is enough even with offloads on. A missing node or missing parameters also answer
    // FALSE, and the engine's own checks deal with those.
    if (node == NULL || params == NULL || !LockstepIsSet(params->VerifyReceiveData)) {
        return FALSE;
    }
    return (HwaGetOffloadMode(node->AdapterHandle) & kLockstepTxOffloadModes) != 0 ? TRUE : FALSE;
}

// Checks the arguments, then hands the run to a variant if one applies. Transmit offloads are
// tested before BytesPerTransmit, so with both in use the offload variant runs and sends single
// frames. Otherwise each pass here builds or reuses a frame, clears the receive queue, sends, and
// receives until a frame is accepted, the wait times out or the attempts run out.
HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStep(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                      u8* destination, u16 dataLength, void* data,
                                                      TEVO_STOP_FLAG stop) {
    HWA_STATUS result = 0;
    if (!LockstepArgumentsUsable("_TevoGenericTestTransmitAndReceiveLockStep", node, params, dataLength,
                                 &result)) {
        return result;
    }
    if (_TevoUseTxOffloadLockStep(node, params)) {
        return _TevoGenericTestTransmitAndReceiveLockStepWithTxOffload(node, params, destination, dataLength,
                                                                       data, stop);
    }
    if (params->BytesPerTransmit != 0) {
        return _TevoGenericTestTransmitAndReceiveLockStepEx(node, params, destination, dataLength, data,
                                                            stop);
    }

    _TevoPrintTxrxParameters(params);
    LockstepPrintDescription("Entering _TevoGenericTestTransmitAndReceiveLockStep\n", params);

    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    result = LockstepMissing();
    // Two statuses run side by side: 'pass' is the verdict on the current frame and steers the
    // loops, 'result' is what the caller gets. They are brought together after the loop, so an
    // exit that must report an error has to leave 'pass' nonzero.
    HWA_STATUS pass = TEVO_STATUS_NO_PASS_YET;
    u8* txBuffer = NULL;
    u8* rxBuffer = NULL;

    if (LockstepWaitForLink(node, params, stop, &result)) {
        LockstepEnterTxRxPhase(node);
        // Having no receive target counts as done from the start; otherwise LockstepTargetsReached
        // could never return true for a run that only limits what it sends.
        bool rxDone = !LockstepHasTarget(params->PacketsToReceive);
        bool txDone = false;
        txBuffer = _TevoAllocateBuffer(kLockstepTxBufferBytes);
        rxBuffer = _TevoAllocateBuffer(kLockstepFrameBytes);
        LockstepEnterTxRxPhase(node);
        // Makes the transmit target relative to this run. The other variants pass 0 instead and
        // count from whatever the statistics already hold.
        const u64 sentAtStart = _TevoCounterRead(&stats.PacketsSent);

        // These live outside the loop on purpose: a pass that reuses the frame needs its length
        // again, and the VLAN call is handed the options and tag the previous pass ended with.
        bool built = false;
        u16 length = 0;
        u32 securityCounter = 0;
        u32 fiveTupleCounter = 0;
        HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
        u32 vlanId = 0;
        u32 receiveStatusWord = 0;

        while (!_TevoStopRequested(stop) && txBuffer != NULL && rxBuffer != NULL) {
            _TevoDetermineAndRunTxRxCallback(node);
            // With EnableOffloads each pass gets a new frame, because the security association and
            // the five-tuple are set up anew from counters that go up by one per frame built. Both
            // are set on the node before the builder runs, since the builder is not given the
            // counters.
            if (LockstepNeedsNewFrame(built, params) || params->EnableOffloads != 0) {
                (void)_TevoLsetIpSec(node, params, securityCounter++);
                (void)_TevoBuildFiveTupleHeaders(node, params, fiveTupleCounter++);
                if (!LockstepBuildFrame(node, params, destination, dataLength, data, txBuffer, &length)) {
                    // Sets both statuses, so that the final check on 'pass' does not turn the
                    // failure into success.
                    pass = result = HWA_PARAMETER_INVALID;
                    break;
                }
                built = true;
            }
            (void)_TevoGetNextVlanTag(node, params, &options, &vlanId);
            // The queue is selected first, because the flush, the transmit and the receive below
            // each ask the device for its current queue. The flush has to come before the
            // transmit: it removes frames left over from earlier passes, and after the transmit it
            // could throw away the very frame being waited for.
            _TevolsetTestQueue(node, params, TRUE);
            (void)HwaFlushReceiveQueue(handle, HwaGetCurrentRxQueue(handle));

            const u32 txQueue = HwaGetCurrentTxQueue(handle);
            result = _TevoSendOnePacket(node, params, txQueue, txBuffer, length, &options);
            if (result != 0) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "HwaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                    static_cast<int>(txQueue), result, LockstepStatusText(result));
                // A failed transmit ends the run whatever the two Continue parameters say, since
                // there is no frame to wait for.
                pass = result;
                break;
            }

            pass = 0;
            // The same frame is often sent pass after pass, so old contents would match the new
            // frame. Clearing the buffer keeps a receive that wrote too little from passing on the
            // bytes of the pass before.
            std::memset(rxBuffer, 0, kLockstepFrameBytes);
            bool good = false;
            u32 attempt = 0;
            // An accepted frame leaves through a break, which does not advance 'attempt'. Reaching
            // the limit after the loop thus means that each attempt was used up without success.
            for (; attempt < TEVO_LOCKSTEP_RECEIVE_RETRIES && pass == 0; attempt++) {
                u32 received = kLockstepFrameBytes;
                pass = _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(handle), rxBuffer,
                                                    &received, stop, &receiveStatusWord);
                if (pass == 0) {
                    // The tag is checked only when the receive itself succeeded. A wrong tag
                    // leaves 'pass' nonzero, so no further frame is tried in this pass even if the
                    // contents turn out to match.
                    pass = _TevoCheckReceivedVlanTag(node, params, options, receiveStatusWord, vlanId, 0);
                    result = pass;
                }
                if (pass == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "RxResources = 0, timed out retry %d of %d\n",
                                        static_cast<int>(attempt),
                                        static_cast<int>(TEVO_LOCKSTEP_RECEIVE_RETRIES));
                    pass = LockstepTimedOut(node, attempt, &result);
                    break;
                }
                // A frame was taken, for the adapter or not.
                good = !LockstepDescriptorErrorStops(params, receiveStatusWord);
                // A frame already refused for its CRC is not compared, so it leaves the comparison
                // counters untouched.
                if (good && LockstepIsSet(params->VerifyReceiveData) &&
                    !_TevoComparePackets(node, rxBuffer, received, txBuffer, length,
                                         params->PacketVerifyPercentage)) {
                    LockstepTakeBackCompareError(node);
                    good = false;
                    // The receive call had already refused this frame, and the loop runs only
                    // while 'pass' is 0, so the status is cleared to allow another try. On the
                    // last attempt it is kept, which is why the check after the loop accepts
                    // either value.
                    if (pass == TEVO_STATUS_PACKET_FAILED_VALIDATION &&
                        attempt < TEVO_LOCKSTEP_RECEIVE_RETRIES - 1) {
                        pass = 0; // try the next pending frame
                    }
                }
                if (good) {
                    break;
                }
                LockstepPrintBadFrame(node, pass);
            }
            // The timeout path breaks out before the limit and a VLAN failure has its own status,
            // so neither of them is counted here as exhausted retries.
            if (!good && attempt == TEVO_LOCKSTEP_RECEIVE_RETRIES &&
                (pass == 0 || pass == TEVO_STATUS_PACKET_FAILED_VALIDATION)) {
                pass = LockstepRetriesExhausted(node, &result);
            }

            if (pass == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "Expected packet not received, total rx packets so far: %d\n",
                                    LockstepCount(_TevoCounterRead(&stats.PacketsReceived)));
                // When the run goes on, 'result' keeps the missing status until a later pass ends
                // well.
                if (!LockstepIsSet(params->ContinueOnMissingPacket)) {
                    break;
                }
            } else if (LockstepIsVerifyFailure(pass)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Breaking due to corrupted packet\n");
                if (!LockstepIsSet(params->ContinueAfterVerifyError)) {
                    // Taken from 'pass' and not set to a fixed code, so that a VLAN failure is
                    // reported as such.
                    result = _TevoMakeStatus(pass);
                    break;
                }
            }
            // Tolerated failures get here too, so a run allowed to continue past them still ends
            // once its counts are reached.
            if (LockstepTargetsReached(node, params, sentAtStart, &txDone, &rxDone)) {
                break;
            }
        }
    }
    // The verdict of the last pass decides the returned code. If frame 3 is lost with
    // ContinueOnMissingPacket set and frame 4 comes back intact as the last one, the run returns
    // 0; failures counted as verification errors still show in CompareErrors.
    if (pass == 0) {
        result = 0;
    }
    _TevoFreeBuffer(txBuffer);
    _TevoFreeBuffer(rxBuffer);
    LockstepPrintFinish("_TevoGenericTransmitAndReceiveLockStep Finish stats:\n", node, params, result);
    return result;
}

// =====================================================================================================
// Transmit offloads
// =====================================================================================================

HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStepWithTxOffload(TEVO_ADAPTER_NODE* node,
                                                                   TEVO_TXRX_PARAMETERS* params,
                                                                   u8* destination, u16 dataLength,
                                                                   void* data, TEVO_STOP_FLAG stop) {
    // Differs from the plain engine in what it compares with: the hardware changes the frame on
    // its way out, so the received frame is held against a second buffer with the checksums filled
    // in, or against the list of segments the frame should be cut into. It receives directly from
    // the queue and therefore does the address check and the receive count itself.
    HWA_STATUS result = 0;
    if (!LockstepArgumentsUsable("_TevoGenericTestTransmitAndReceiveLockStepWithTxOffload", node, params,
                                 dataLength, &result)) {
        return result;
    }
    LockstepPrintDescription("Entering _TevoGenericTestTransmitAndReceiveLockStepWithTxOffload\n", params);
    _TevoPrintTxrxParameters(params);

    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    result = LockstepMissing();
    HWA_STATUS pass = TEVO_STATUS_NO_PASS_YET;

    // Read once for the whole run. The buffers below are sized from this answer, so the mode must
    // not change while the loop is running.
    const u32 offloadMode = HwaGetOffloadMode(handle);
    const bool segmentation = (offloadMode & TEVO_OFFLOAD_MODE_TSO) != 0;
    u8* txBuffer = _TevoAllocateBuffer(kLockstepTxBufferBytes);
    u8* expected = _TevoAllocateBuffer(kLockstepTxBufferBytes);
    u8* rxBuffer = _TevoAllocateBuffer(kLockstepFrameBytes);
    // Stay NULL without segmentation; the loop touches them only when 'segmentation' is set.
    u8* segments = NULL;
    u32* segmentSizes = NULL;
    if (segmentation) {
        segments = _TevoAllocateBuffer(TEVO_LOCKSTEP_SEGMENT_BUFFER_SIZE);
        segmentSizes = reinterpret_cast<u32*>(_TevoAllocateBuffer(TEVO_LOCKSTEP_MAX_SEGMENTS * sizeof(u32)));
    }
    // The segment buffers count only when segmentation asked for them, so their being NULL in a
    // checksum-only run is not a failure.
    const bool allocated = txBuffer != NULL && expected != NULL && rxBuffer != NULL &&
                           (!segmentation || (segments != NULL && segmentSizes != NULL));

    if (!allocated) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Unable to allocate the test buffers\n");
        result = _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
    } else if (LockstepWaitForLink(node, params, stop, &result)) {
        LockstepEnterTxRxPhase(node);
        bool rxDone = !LockstepHasTarget(params->PacketsToReceive);
        bool txDone = false;
        bool built = false;
        u16 length = 0;
        u32 segmentCount = 0;
        u32 securityCounter = 0;
        u32 missing = 0;

        while (!_TevoStopRequested(stop)) {
            _TevoDetermineAndRunTxRxCallback(node);
            if (LockstepNeedsNewFrame(built, params)) {
                (void)_TevoLsetIpSec(node, params, securityCounter++);
                length = _TevoBuildOffloadPacket(node, params, destination, dataLength,
                                                 static_cast<const u8*>(data), txBuffer);
                if (length == 0) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                        "No test packet could be built for format 0x%llx\n",
                                        static_cast<unsigned long long>(params->PacketFormat));
                    pass = result = HWA_PARAMETER_INVALID;
                    break;
                }
                built = true;
                // Must follow the build directly, because it reads the node's header stack, which
                // has to describe this very frame. A pass that reuses the frame also reuses the
                // expected one.
                LockstepBuildExpectedFrame(node, txBuffer, length, expected);
                segmentCount = 0;
                if (segmentation) {
                    // _TevoBuildTsoSegments is given no sizes for its two output buffers, so the
                    // room has to be checked before the call; without this a large frame with a
                    // small MSS would be written past their ends.
                    if (!LockstepSegmentsFit(node, offloadMode, length)) {
                        HwaMaskedDebugPrint(
                            TEVO_DEBUG_TEST_ERRORS,
                            "The %u-byte frame would be cut into more than %u segments or %u bytes\n",
                            static_cast<u32>(length), TEVO_LOCKSTEP_MAX_SEGMENTS,
                            TEVO_LOCKSTEP_SEGMENT_BUFFER_SIZE);
                        pass = result = _TevoMakeStatus(HWA_NOT_ENOUGH_SPACE);
                        break;
                    }
                    if (_TevoBuildTsoSegments(node, txBuffer, length, segments, segmentSizes,
                                              &segmentCount) != 0) {
                        segmentCount = 0; // not a segmentable frame: compared whole
                    }
                }
            }

            (void)HwaFlushReceiveQueue(handle, HwaGetCurrentRxQueue(handle));
            HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
            result =
                _TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), txBuffer, length, &options);
            if (result != 0) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "HwaTransmitDataAndConfirm failed code %08x, %s\n", result,
                                    LockstepStatusText(result));
                pass = result;
                break;
            }
            // Segments still to arrive; 0 when the frame is compared whole. It starts afresh with
            // each transmit, since a reused frame is cut into the same segments again.
            u32 remaining = segmentCount;

            pass = 0;
            bool passDone = false;
            u32 attempt = 0;
            // The attempts are shared by all segments of the frame, and an accepted segment uses
            // one as well: of 500 attempts, a frame of 10 segments leaves 490 for frames that
            // belong to somebody else.
            for (; attempt < TEVO_LOCKSTEP_RECEIVE_RETRIES && pass == 0 && !passDone; attempt++) {
                const u32 rxQueue = HwaGetCurrentRxQueue(handle);
                if (_TevoWaitForReceivedPackets(node, rxQueue, TEVO_LOCKSTEP_RECEIVE_WAIT_MS, stop) == 0) {
                    HwaMaskedDebugPrint(
                        TEVO_DEBUG_TEST_ERRORS,
                        "_TevoGenericTestTransmitAndReceiveLockStepWithTxOffload - RxResources = 0, "
                        "timed out retry %d or %d\n",
                        static_cast<int>(attempt), static_cast<int>(TEVO_LOCKSTEP_RECEIVE_RETRIES));
                    pass = LockstepTimedOut(node, attempt, &result);
                    break;
                }
                u32 received = kLockstepFrameBytes;
                u32 receiveStatusWord = 0;
                // Cleared for each attempt, so that a short frame is not completed by the bytes of
                // the segment or stray frame taken before it.
                std::memset(rxBuffer, 0, kLockstepFrameBytes);
                const HWA_STATUS status =
                    HwaReceiveDataOnQueue(handle, rxQueue, rxBuffer, &received, &receiveStatusWord);
                received = _TevoReceivedBytes(received, kLockstepFrameBytes);
                if (status != 0) {
                    // Resources were reported but nothing could be taken: no frame, no verdict on the
                    // frame sent; wait again.
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "HwaReceiveData failed with %x - %s\n",
                                        status, LockstepStatusText(status));
                    // Goes through the loop's increment, so repeated failures cannot keep the pass
                    // alive forever; if they use up the attempts, the pass ends as a verification
                    // error.
                    continue;
                }
                // The checks run in this order, each only if the one before passed: address,
                // descriptor, contents. Frames meant for other nodes thus never reach the
                // comparison and its counters.
                bool good = _TevoIsPacketForAdapter(node, rxBuffer, params) != FALSE;
                if (!good) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                        "Packet is not destined for me or header is corrupted\n");
                } else if (LockstepDescriptorErrorStops(params, receiveStatusWord)) {
                    good = false;
                }
                if (good && LockstepIsSet(params->VerifyReceiveData)) {
                    bool match;
                    if (segmentation && segmentCount != 0) {
                        // Segments are expected in the order they were cut, stored back to back.
                        // With sizes 1514, 1514 and 1134, 'remaining' goes 3, 2, 1, which gives
                        // index 0, 1, 2 and offsets 0, 1514 and 3028. A segment that arrives out
                        // of turn is treated as a mismatch.
                        const u32 index = segmentCount - remaining;
                        u32 offset = 0;
                        for (u32 s = 0; s < index; s++) {
                            offset += segmentSizes[s];
                        }
                        match = _TevoCompareWholePackets(node, rxBuffer, received, segments + offset,
                                                         segmentSizes[index],
                                                         params->PacketVerifyPercentage) != FALSE;
                    } else {
                        match = _TevoComparePackets(node, rxBuffer, received, expected, length,
                                                    params->PacketVerifyPercentage) != FALSE;
                    }
                    if (!match) {
                        LockstepTakeBackCompareError(node);
                        good = false;
                    }
                }
                if (good) {
                    // Counts each accepted segment, so a receive target is measured in segments
                    // here: one frame cut into three raises the count by 3.
                    _TevoCounterAdd(&stats.PacketsReceived, 1);
                    // Covers both the last segment (1) and a frame compared whole (0).
                    // Decrementing in the second case would wrap the unsigned count.
                    if (remaining < 2) {
                        passDone = true;
                    } else {
                        remaining--;
                    }
                } else {
                    LockstepPrintBadFrame(node, pass);
                }
            }
            if (!passDone && pass == 0 && attempt == TEVO_LOCKSTEP_RECEIVE_RETRIES) {
                pass = LockstepRetriesExhausted(node, &result);
            }

            if (pass == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "Expected packet not received, total rx packets so far: %d\n",
                                    LockstepCount(_TevoCounterRead(&stats.PacketsReceived)));
                // Adds up over the whole run and is not reset by a good frame, so even with
                // ContinueOnMissingPacket the run ends once more than
                // TEVO_LOCKSTEP_MAX_MISSING_FRAMES are lost in total.
                missing++;
                if (!LockstepIsSet(params->ContinueOnMissingPacket) ||
                    missing > TEVO_LOCKSTEP_MAX_MISSING_FRAMES) {
                    break;
                }
            } else if (LockstepIsVerifyFailure(pass)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "   Returning code 0x%08x - %s\n", result,
                                    LockstepStatusText(result));
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Breaking due to corrupted packet\n");
                if (!LockstepIsSet(params->ContinueAfterVerifyError)) {
                    result = _TevoMakeStatus(pass);
                    break;
                }
            }
            if (LockstepTargetsReached(node, params, 0, &txDone, &rxDone)) {
                break;
            }
        }
    }
    if (pass == 0) {
        result = 0;
    }
    _TevoFreeBuffer(txBuffer);
    _TevoFreeBuffer(expected);
    _TevoFreeBuffer(rxBuffer);
    _TevoFreeBuffer(segments);
    _TevoFreeBuffer(segmentSizes);
    LockstepPrintShortFinish("_TevoGenericTestTransmitAndReceiveLockStepWithTxOffload Finish stats:\n", node,
                             params, result);
    return result;
}

// =====================================================================================================
// Management tolerance
// =====================================================================================================

HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(TEVO_ADAPTER_NODE* node,
                                                                      TEVO_TXRX_PARAMETERS* params,
                                                                      u8* destination, u16 dataLength,
                                                                      void* data, TEVO_STOP_FLAG stop) {
    // This variant takes one frame per transmit and never retries. A frame that is not for the
    // adapter is let through, but a frame for the adapter with wrong contents fails at once.
    HWA_STATUS result = 0;
    if (!LockstepArgumentsUsable("_TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance", node, params,
                                 dataLength, &result)) {
        return result;
    }
    _TevoPrintTxrxParameters(params);
    LockstepPrintDescription("Entering _TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance\n", params);

    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    result = LockstepMissing();
    HWA_STATUS pass = TEVO_STATUS_NO_PASS_YET;
    u8* txBuffer = NULL;
    u8* rxBuffer = NULL;

    if (LockstepWaitForLink(node, params, stop, &result)) {
        LockstepEnterTxRxPhase(node);
        bool rxDone = !LockstepHasTarget(params->PacketsToReceive);
        bool txDone = false;
        txBuffer = _TevoAllocateBuffer(kLockstepTxBufferBytes);
        rxBuffer = _TevoAllocateBuffer(kLockstepFrameBytes);
        LockstepEnterTxRxPhase(node);
        bool built = false;
        u16 length = 0;

        while (!_TevoStopRequested(stop) && txBuffer != NULL && rxBuffer != NULL) {
            _TevoDetermineAndRunTxRxCallback(node);
            if (LockstepNeedsNewFrame(built, params) || params->EnableOffloads != 0) {
                if (!LockstepBuildFrame(node, params, destination, dataLength, data, txBuffer, &length)) {
                    pass = result = HWA_PARAMETER_INVALID;
                    break;
                }
                built = true;
            }
            _TevolsetTestQueue(node, params, TRUE);
            HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
            const u32 txQueue = HwaGetCurrentTxQueue(handle);
            result = _TevoSendOnePacket(node, params, txQueue, txBuffer, length, &options);
            if (result != 0) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "HwaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                    static_cast<int>(txQueue), result, LockstepStatusText(result));
                pass = result;
                break;
            }

            std::memset(rxBuffer, 0, kLockstepFrameBytes);
            u32 received = kLockstepFrameBytes;
            // No status word is asked for, so neither the CRC bit nor a VLAN tag plays a part in
            // this variant's verdict.
            pass = _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(handle), rxBuffer,
                                                &received, stop, NULL);
            if (pass == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "Expected packet is not received. No data corruption "
                                    "occurred, but packet is missing\n");
                result = LockstepMissing();
                if (!LockstepIsSet(params->ContinueOnMissingPacket)) {
                    break;
                }
            } else if (pass == TEVO_STATUS_PACKET_FAILED_VALIDATION) {
                // Nothing for the adapter: a management controller's frame, most likely.
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                    "Unexpected packet detected, possibly MNG packet. Ignoring\n");
                // Ends the pass as a good one without comparing anything, so the loop goes
                // straight to the target check and then to the next transmit.
                pass = 0;
            } else if (LockstepIsSet(params->VerifyReceiveData) &&
                       !_TevoComparePackets(node, rxBuffer, received, txBuffer, length,
                                            params->PacketVerifyPercentage)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Corrupted packet #%d detected\n",
                                    LockstepCount(_TevoCounterRead(&stats.PacketsReceived)));
                // The comparison's error count is not taken back here, unlike in the retrying
                // variants: no later frame can overturn this verdict.
                pass = result = LockstepFailedValidation();
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Breaking due to corrupted packet\n");
                if (!LockstepIsSet(params->ContinueAfterVerifyError)) {
                    break;
                }
            }
            if (LockstepTargetsReached(node, params, 0, &txDone, &rxDone)) {
                break;
            }
        }
    }
    if (pass == 0) {
        result = 0;
    }
    _TevoFreeBuffer(txBuffer);
    _TevoFreeBuffer(rxBuffer);
    LockstepPrintFinish("_TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance Finish stats:\n", node,
                        params, result);
    return result;
}

// =====================================================================================================
// Batches
// =====================================================================================================

HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStepEx(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                        u8* destination, u16 dataLength, void* data,
                                                        TEVO_STOP_FLAG stop) {
    // Sends the same frame over and over until BytesPerTransmit bytes are out, then expects the
    // whole batch back. Send and receive both count down by the length of the sent frame, so they
    // take the same number of turns.
    HWA_STATUS result = 0;
    if (!LockstepArgumentsUsable("_TevoGenericTestTransmitAndReceiveLockStepEx", node, params, dataLength,
                                 &result)) {
        return result;
    }
    _TevoPrintTxrxParameters(params);
    LockstepPrintDescription("Entering _TevoGenericTestTransmitAndReceiveLockStepEx\n", params);

    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    result = LockstepMissing();
    HWA_STATUS pass = TEVO_STATUS_NO_PASS_YET;
    u8* txBuffer = NULL;
    u8* rxBuffer = NULL;

    if (LockstepWaitForLink(node, params, stop, &result)) {
        LockstepEnterTxRxPhase(node);
        bool rxDone = !LockstepHasTarget(params->PacketsToReceive);
        bool txDone = false;
        txBuffer = _TevoAllocateBuffer(kLockstepTxBufferBytes);
        rxBuffer = _TevoAllocateBuffer(kLockstepFrameBytes);
        LockstepEnterTxRxPhase(node);
        bool built = false;
        u16 length = 0;
        HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
        // Signed, because the countdowns normally end below zero: the batch is rounded up to whole
        // frames. With 0 bytes the do loops still handle one frame.
        const s64 batchBytes = static_cast<s64>(params->BytesPerTransmit);

        while (!_TevoStopRequested(stop) && txBuffer != NULL && rxBuffer != NULL) {
            _TevoDetermineAndRunTxRxCallback(node);
            if (LockstepNeedsNewFrame(built, params)) {
                if (!LockstepBuildFrame(node, params, destination, dataLength, data, txBuffer, &length)) {
                    pass = result = HWA_PARAMETER_INVALID;
                    break;
                }
                built = true;
            }
            _TevolsetTestQueue(node, params, TRUE);

            // The same frame until the batch's bytes are sent; all but the last say that more follow.
            s64 remaining = batchBytes;
            // Has to be set again for each batch, since the last frame of the previous one cleared
            // it and 'options' outlives the pass.
            options |= HWA_TX_OPTION_MORE_FRAMES;
            bool sent = true;
            do {
                // True for the frame that completes the batch. With 4000 bytes and 1514-byte
                // frames, 'remaining' goes 4000, 2486, 972; the third frame covers the rest, so it
                // goes out without the flag and the loop stops at -542.
                if (static_cast<s64>(length) >= remaining) {
                    options &= ~HWA_TX_OPTION_MORE_FRAMES;
                }
                result = LockstepIsSet(params->ConfirmEveryTransmit)
                             ? HwaTransmitDataAndConfirm(handle, txBuffer, length, kLockstepConfirmTimeoutMs,
                                                         &options)
                             : HwaTransmitData(handle, txBuffer, length, &options);
                if (result != 0) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                        "HwaTransmitDataAndConfirm failed code %08x, %s\n", result,
                                        LockstepStatusText(result));
                    // Tells the code after the loop that the break came from a failure. The run
                    // ends there without receiving, even if earlier frames of the batch did go
                    // out.
                    sent = false;
                    break;
                }
                (void)_TevoCountTransmittedPacket(node, params);
                remaining -= length;
            } while (remaining > 0);
            if (!sent) {
                pass = result;
                break;
            }

            std::memset(rxBuffer, 0, kLockstepFrameBytes);
            // Gives the frames time to come back before the first look at the receive side. A
            // configured value of 0 selects the default gap; switching the gap off takes
            // TxPacketPacingDisabled.
            if (!LockstepIsSet(params->TxPacketPacingDisabled)) {
                HwaDelayMicroseconds(params->PacketPacingMicrosecondValue != 0
                                         ? params->PacketPacingMicrosecondValue
                                         : kLockstepDefaultPacingUs);
            }

            pass = 0;
            bool passDone = false;
            u32 attempt = 0;
            // One attempt covers a complete batch here, not a single frame.
            for (; attempt < TEVO_LOCKSTEP_RECEIVE_RETRIES && pass == 0 && !passDone; attempt++) {
                if (_TevoWaitForReceivedPackets(node, 0, TEVO_LOCKSTEP_RECEIVE_WAIT_MS, stop) == 0) {
                    HwaMaskedDebugPrint(
                        TEVO_DEBUG_TEST_ERRORS,
                        "_TevoGenericTestTransmitAndReceiveLockStepEx - RxResources = 0, timed out "
                        "retry %d of %d\n",
                        static_cast<int>(attempt), static_cast<int>(TEVO_LOCKSTEP_RECEIVE_RETRIES));
                    pass = LockstepTimedOut(node, attempt, &result);
                    break;
                }
                // Starts from the full batch on each attempt, so a refused frame in the middle
                // means that a complete run of good frames is needed again. Frames accepted before
                // it stay in PacketsReceived.
                s64 expectedBytes = batchBytes;
                bool good = true;
                do {
                    u32 received = kLockstepFrameBytes;
                    u32 receiveStatusWord = 0;
                    const HWA_STATUS status = HwaReceiveData(handle, rxBuffer, &received, &receiveStatusWord);
                    received = _TevoReceivedBytes(received, kLockstepFrameBytes);
                    if (status != 0) {
                        // Resources were reported but nothing could be taken: that receive accepted
                        // nothing; the batch is received again after the next wait.
                        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "HwaReceiveData failed with %x - %s\n",
                                            status, LockstepStatusText(status));
                        // Leaves the inner loop but keeps 'pass' at 0, so the outer loop waits
                        // again as long as attempts are left. No bad-frame report is printed,
                        // since there was no frame.
                        good = false;
                    } else {
                        good = _TevoIsPacketForAdapter(node, rxBuffer, params) != FALSE;
                        if (!good) {
                            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                                "Packet is not destined for me or header is corrupted\n");
                        } else if (LockstepIsSet(params->VerifyReceiveData) &&
                                   !_TevoComparePackets(node, rxBuffer, received, txBuffer, length,
                                                        params->PacketVerifyPercentage)) {
                            LockstepTakeBackCompareError(node);
                            good = false;
                        }
                        if (good) {
                            _TevoCounterAdd(&stats.PacketsReceived, 1);
                        } else {
                            LockstepPrintBadFrame(node, pass);
                        }
                    }
                    // Subtracts the sent length and not the received one, so a frame of unexpected
                    // size cannot change how many frames the batch is taken to have: 4000 bytes at
                    // 1514 each is three turns, as on the send side.
                    expectedBytes -= length;
                } while (good && expectedBytes > 0);
                if (good) {
                    passDone = true;
                }
            }
            if (!passDone && pass == 0 && attempt == TEVO_LOCKSTEP_RECEIVE_RETRIES) {
                pass = LockstepRetriesExhausted(node, &result);
            }

            if (pass == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "Expected packet not received, total rx packets so far: %d\n",
                                    LockstepCount(_TevoCounterRead(&stats.PacketsReceived)));
                if (!LockstepIsSet(params->ContinueOnMissingPacket)) {
                    break;
                }
            } else if (LockstepIsVerifyFailure(pass)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Breaking due to corrupted packet\n");
                if (!LockstepIsSet(params->ContinueAfterVerifyError)) {
                    result = _TevoMakeStatus(pass);
                    break;
                }
            }
            if (LockstepTargetsReached(node, params, 0, &txDone, &rxDone)) {
                break;
            }
        }
    }
    if (pass == 0) {
        result = 0;
    }
    _TevoFreeBuffer(txBuffer);
    _TevoFreeBuffer(rxBuffer);
    LockstepPrintShortFinish("_TevoGenericTransmitAndReceiveLockStepEx Finish stats:\n", node, params,
                             result);
    return result;
}

// =====================================================================================================
// Against a responder
// =====================================================================================================

HWA_STATUS _TevoTestTransmitAndReceiveWithResponder(TEVO_ADAPTER_NODE* node, u32 frameCount,
                                                    HWA_LINK_SETTINGS* linkSettings, u16 dataLength,
                                                    void* data, u32 packetFormat, TEVO_STOP_FLAG stop) {
    // Only the node is checked here; the other arguments are passed on as they came to the search
    // and the exchange.
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The adapter is started and both directions are switched on before the search, which needs to
    // send and receive on the wire. This function does not switch them off again on any of its
    // paths.
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaStartAdapter(handle);
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);
    node->TestState = TEVO_TEST_PHASE_LOOKING_FOR_RESPONDER;
    // Filled in by the search and meaningful only when that returns 0; it then becomes the
    // destination of the exchange.
    u8 responder[6] = {0, 0, 0, 0, 0, 0};
    const HWA_STATUS found = _TevoFindResponder(node, responder, linkSettings, stop);
    if (found != 0) {
        // The search's own status goes back unchanged, and TestState stays at the looking phase,
        // which shows how far the run got.
        return found;
    }
    node->TestState = TEVO_TEST_PHASE_RESPONDER_FOUND;
    return _TevoTransmitAndReceiveToResponder(node, frameCount, linkSettings, dataLength, data, packetFormat,
                                              responder, stop);
}
