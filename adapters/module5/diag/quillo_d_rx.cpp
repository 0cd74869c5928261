// The 40-gigabit family's receive-side checks (quillo_d_rx.h).
#include "quillo_d_rx.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"
#include "../quillo_traffic.h"
#include "../shared/quillo_ptype_table.h"
#include "quillo_d.h"

namespace {

// Goes with messages about normal progress; kFailure carries the same diagnostics bit and adds the
// errors bit.
constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// The write-back's status field (bits 0-18 of its second quadword) and error field (eight bits).
constexpr u64 kStatusMask = 0x7FFFFu;
// Applied after the quadword is shifted down by HWA_QUILLO_RXD_ERROR_SHIFT, so it selects eight
// bits counted from that position and not the low eight of the quadword.
constexpr u64 kErrorMask = 0xFFu;
// The checks below need both bits together, so a descriptor with just one of them set counts as
// incomplete.
constexpr u64 kDoneAndEnd = HWA_QUILLO_RXD_DONE | HWA_QUILLO_RXD_EOP;
// The second quadword's words of the descriptor.
constexpr u32 kQuadwordLow = 2;
// These index 32-bit words: quadword 0 takes words 0 and 1, so the second quadword has its low
// half in word 2 and its high half in word 3.
constexpr u32 kQuadwordHigh = 3;

// Assembles the value byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p: bytes 12 34 56 78 (hex) give 0x12345678. Each byte is widened before its
// shift, because p[0] << 24 in a signed int could run into the sign bit.
u32 ReadBigEndian32(const u8* p) {
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// Compares with the full mask and does not just test for nonzero, which would let through a
// descriptor with one of the two bits set.
bool DoneAndEnd(const TEVO_QUILLO_RX_WRITEBACK& wb) {
    return (wb.Status & kDoneAndEnd) == kDoneAndEnd;
}

// True as soon as one of the bits in TEVO_QUILLO_RX_CHECKSUM_ERRORS is set. Callers look at
// DoneAndEnd first and rely on this result only for a completed descriptor.
bool ChecksumError(const TEVO_QUILLO_RX_WRITEBACK& wb) {
    return (wb.Errors & TEVO_QUILLO_RX_CHECKSUM_ERRORS) != 0;
}

// The counts the engine aims at: 0 and all ones name none.
constexpr u64 kNoTarget = 0xFFFFFFFFu;
// Decides whether a count can end the run: 16 is a target, 0 and 0xFFFFFFFF are not.
bool HasTarget(u64 count) {
    return count != 0 && count != kNoTarget;
}

// Narrows a 64-bit counter for the %d formats of the messages. The engine compares the counters
// with its targets at full width, so a large count can distort the printed number but not the
// decision.
int Count(u64 value) {
    return static_cast<int>(value);
}

// Never returns NULL, because the result goes straight to a %s format; a status without a text
// prints as an empty string.
const char* StatusText(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    return text != NULL ? text : "";
}

// The eight transmit and receive buffers of a batch.
struct Batch {
    // The pointers start as NULL, so the destructor never reads an indeterminate one. The object
    // owns its buffers and must not be copied: the copy's destructor would free the same pointers
    // a second time.
    u8* Tx[TEVO_QUILLO_LOCKSTEP_BATCH] = {};
    u8* Rx[TEVO_QUILLO_LOCKSTEP_BATCH] = {};
    // Every buffer of the batch is built into or received into: all sixteen or no run.
    bool Allocate() {
        // A failed allocation does not end the loop. The rest are still tried, the result turns
        // false, and the destructor releases whatever was obtained.
        bool all = true;
        for (u32 i = 0; i < TEVO_QUILLO_LOCKSTEP_BATCH; i++) {
            Tx[i] = _TevoAllocateBuffer(TEVO_FEATURE_BUFFER_SIZE);
            Rx[i] = _TevoAllocateBuffer(TEVO_FEATURE_BUFFER_SIZE);
            all = all && Tx[i] != NULL && Rx[i] != NULL;
        }
        return all;
    }
    // Runs on each way out of the engine once the batch exists, so the breaks in its loop need no
    // cleanup of their own.
    ~Batch() {
        for (u32 i = 0; i < TEVO_QUILLO_LOCKSTEP_BATCH; i++) {
            _TevoFreeBuffer(Tx[i]);
            _TevoFreeBuffer(Rx[i]);
        }
    }
};

// With fixed contents, size and payload and no offloads, the frames built for the first batch are
// sent again unchanged. Any of these settings makes the engine build new ones for each batch.
bool RebuildEveryBatch(const TEVO_TXRX_PARAMETERS* params) {
    return params->GenerateRandomPacketData || params->GenerateRandomPacketSize ||
           params->GenerateRandomPayloadData || params->EnableOffloads != 0;
}

} // namespace

// Reads words 2 and 3, so the caller must pass at least four words; the pointer is not checked
// here.
TEVO_QUILLO_RX_WRITEBACK _TevoQuilloDecodeRxWriteback(const u32* descriptor) {
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // For example, word 3 = 0x1 and word 2 = 0x80000003 give 0x180000003, whose low 19 bits yield
    // a Status of 0x3.
    const u64 qword = static_cast<u64>(descriptor[kQuadwordHigh]) << 32 | descriptor[kQuadwordLow];
    TEVO_QUILLO_RX_WRITEBACK wb;
    wb.Status = static_cast<u32>(qword & kStatusMask);
    wb.Errors = static_cast<u32>((qword >> HWA_QUILLO_RXD_ERROR_SHIFT) & kErrorMask);
    wb.PacketType = static_cast<u32>((qword >> HWA_QUILLO_RXD_PTYPE_SHIFT) & HWA_QUILLO_RXD_PTYPE_MASK);
    return wb;
}

BOOLEAN _TevoQuilloIsRecognisedPacketType(u32 packetType) {
    // The packet type comes from the descriptor and indexes the table below, so the bound has to
    // be checked first; a value past the end counts as not recognised.
    if (packetType >= QUILLO_PTYPE_COUNT) {
        return FALSE;
    }
    // An entry counts as recognised when at least one of its checksum bits is set; an entry with
    // none gives FALSE even though the index is in range.
    return (quillo_packet_type_table[packetType] & QUILLO_PTYPE_CHECKSUM_MASK) != 0 ? TRUE : FALSE;
}

// Judges one received frame from its descriptor and, in one mode, its bytes. With the SCTP CRC
// offload on, the checksum in the frame must equal expectedCrc and no checksum error may be
// flagged; crcCorrupted is then not looked at. With it off, the hardware's error flag must agree
// with crcCorrupted, and expectedCrc is not used.
HWA_STATUS _TevoQuilloVerifySctpCrcOffload(TEVO_ADAPTER_NODE* node, u32* receiveDescriptor, u32 expectedCrc,
                                           u8* frame, BOOLEAN crcCorrupted) {
    if (node == NULL || receiveDescriptor == NULL || frame == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    const TEVO_QUILLO_RX_WRITEBACK wb = _TevoQuilloDecodeRxWriteback(receiveDescriptor);
    // Comes before any look at the error bits: without a known packet type and a completed
    // descriptor, a clear error field would prove nothing about the checksum.
    if (!_TevoQuilloIsRecognisedPacketType(wb.PacketType) || !DoneAndEnd(wb)) {
        HwaMaskedDebugPrint(kFailure, "SCTP packet is not recognized.\n");
        return failed;
    }
    if ((HwaGetOffloadMode(node->AdapterHandle) & TEVO_OFFLOAD_MODE_SCTP_CRC) != 0) {
        const u32 checksum = ReadBigEndian32(frame + TEVO_QUILLO_SCTP_CHECKSUM_OFFSET);
        HwaMaskedDebugPrint(kProgress, "\nPacketChecksum in Rx'd buffer = %08X\n", checksum);
        // Both conditions are needed: the value in the frame must match and the receive side must
        // not have flagged it.
        if (!ChecksumError(wb) && checksum == expectedCrc) {
            HwaMaskedDebugPrint(kProgress, "SCTP Tx CRC offload passed.\n");
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(kFailure, "SCTP CRC offload failed.\n");
        HwaMaskedDebugPrint(kFailure, "Checksum = %08X.  Expected checksum = %08X.\n", checksum, expectedCrc);
        return failed;
    }
    // A frame sent with a bad CRC passes when the hardware reports the error, so here a missing
    // error bit is the failure.
    if (crcCorrupted) {
        if (ChecksumError(wb)) {
            HwaMaskedDebugPrint(kProgress, "TestPass1: SCTP CRC error bit set passed.\n");
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(kFailure, "TestPass1: SCTP CRC error bit set failed.\n");
        return failed;
    }
    if (!ChecksumError(wb)) {
        HwaMaskedDebugPrint(kProgress, "TestPass 0: SCTP CRC error bit not set passed.\n");
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kFailure, "TestPass 0: SCTP CRC error bit not set failed.\n");
    return failed;
}

// Makes one attempt to receive a frame on the current receive queue and reports whether the
// hardware found its checksums good. *checksumGood is written only when HWA_SUCCESS is returned,
// so a caller must check the status before reading it.
HWA_STATUS _TevoQuilloReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            TEVO_STOP_FLAG stop, BOOLEAN* checksumGood) {
    if (node == NULL || node->AdapterHandle == NULL || params == NULL || checksumGood == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 queue = HwaGetCurrentRxQueue(handle);
    u8* buffer = _TevoFeatureAllocateBuffer();
    if (buffer == NULL) {
        return _TevoMakeStatus(HWA_RESOURCE_ALLOCATION_FAILED);
    }
    // Stands for two outcomes: nothing arrived within the wait, or a frame arrived that
    // _TevoIsPacketForAdapterOnQueue did not accept. Neither is retried here.
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    if (_TevoWaitForReceivedPackets(node, queue, TEVO_LOCKSTEP_RECEIVE_WAIT_MS, stop) != 0) {
        // Passed by address to the receive call, so it starts as the full size of the buffer.
        u32 length = TEVO_FEATURE_BUFFER_SIZE;
        u32 descriptor[8] = {};
        u32 status = 0;
        const HWA_STATUS received =
            HwaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, &length, descriptor, &status);
        if (received != HWA_SUCCESS) {
            result = received;
        } else if (_TevoIsPacketForAdapterOnQueue(node, buffer, params, queue)) {
            const TEVO_QUILLO_RX_WRITEBACK wb = _TevoQuilloDecodeRxWriteback(descriptor);
            if (!DoneAndEnd(wb)) {
                HwaMaskedDebugPrint(kFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
                result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            } else {
                *checksumGood = ChecksumError(wb) ? FALSE : TRUE;
                result = HWA_SUCCESS;
            }
        }
    }
    // The paths after the allocation all meet here, so a new early return above would leak the
    // buffer.
    _TevoFeatureFreeBuffer(&buffer);
    return result;
}

// Runs the lock-step engine in batches: build the frames if needed, send them all on one queue,
// receive as many on the same queue, check them, then test the targets. A transmit offload run is
// handed to the generic engine instead. The first failure that the parameters do not tolerate ends
// the loop and becomes the result.
HWA_STATUS _TevoQuilloTestTransmitAndReceiveLockStep(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                     u8* destination, u16 payloadLength, void* payload,
                                                     TEVO_STOP_FLAG stop) {
    if (params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The node is tested here because this call comes ahead of the general NULL check further
    // down.
    if (node != NULL && _TevoUseTxOffloadLockStep(node, params)) {
        return _TevoGenericTestTransmitAndReceiveLockStepWithTxOffload(node, params, destination,
                                                                       payloadLength, payload, stop);
    }
    _TevoPrintTxrxParameters(params);
    HwaMaskedDebugPrint(kProgress, "Entering _TevoQuilloTestTransmitAndReceiveLockStep\n");
    HwaMaskedDebugPrint(kProgress, "This routine performs tx/rx in lock-step. This means\n");
    HwaMaskedDebugPrint(kProgress, "we TX one packet, poll for write-back to show packet is transmitted,\n");
    HwaMaskedDebugPrint(kProgress, "we poll hardware for a packet to receive, and we receive the packet\n");
    if (params->VerifyReceiveData) {
        HwaMaskedDebugPrint(kProgress, "Then we byte compare the sent to the received packet.\n");
    }
    if (node == NULL) {
        HwaMaskedDebugPrint(kFailure, "Invalid adapter node so test cannot be run\n");
        return HWA_PARAMETER_INVALID;
    }
    // Done before the test state changes and buffers are allocated, so a run without a link
    // returns with nothing to undo.
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(kFailure, "Quitting because no valid link or loopback state.\n");
        return _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The counters live in the node and are not cleared in this function, so the targets below are
    // compared with totals that include whatever the counters held on entry.
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    _TevoDetermineAndRunTxRxCallback(node);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
    // Without a receive target this side counts as finished from the start. txDone starts false
    // and is set only through a send target, so a run without one goes on until a stop request or
    // a failure.
    bool rxDone = !HasTarget(params->PacketsToReceive);
    bool txDone = false;
    Batch batch;
    const bool allocated = batch.Allocate();
    _TevoDetermineAndRunTxRxCallback(node);

    HWA_STATUS result = HWA_SUCCESS;
    bool first = true;
    u16 length = 0;
    u32 securityCounter = 0;
    u32 tupleCounter = 0;
    u32 vlanId = 0;
    u32 missing = 0;
    // The stop flag is read between batches and is also handed to each receive wait. Leaving the
    // loop here does not set an error in result.
    while (allocated && !_TevoStopRequested(stop)) {
        _TevoDetermineAndRunTxRxCallback(node);
        if (first || RebuildEveryBatch(params)) {
            for (u32 i = 0; i < TEVO_QUILLO_LOCKSTEP_BATCH; i++) {
                (void)_TevoLsetIpSec(node, params, securityCounter++);
                (void)_TevoBuildFiveTupleHeaders(node, params, tupleCounter++);
                length = _TevoBuildPacket(node, params, destination, payloadLength,
                                          static_cast<const u8*>(payload), batch.Tx[i]);
            }
            first = false;
        }
        // Set afresh for each batch, because the VLAN step below receives its address and may
        // change it.
        HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
        (void)_TevoGetNextVlanTag(node, params, &options, &vlanId);
        // Has to come before the queue is read on the next line, so that the sends and receives of
        // this batch use the queue in force after this call.
        _TevolsetTestQueue(node, params, TRUE);
        const u32 queue = HwaGetCurrentTxQueue(handle);
        HWA_STATUS sent = HWA_SUCCESS;
        for (u32 i = 0; i < TEVO_QUILLO_LOCKSTEP_BATCH; i++) {
            // Each send gets its own copy, since the options are passed by address and a change
            // made for one frame must not carry over to the next.
            HWA_TRANSMIT_OPTIONS each = options;
            sent = _TevoSendOnePacket(node, params, queue, batch.Tx[i], length, &each);
        }
        if (sent != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "HwaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                static_cast<int>(queue), sent, StatusText(sent));
            // A send failure ends the run whatever the continue settings say, and nothing is
            // received for this batch.
            result = sent;
            break;
        }

        // The frames come back on the queue they went out on.
        HWA_STATUS pass = HWA_SUCCESS;
        bool good = false;
        // Another attempt receives a further full batch without sending again. That helps when
        // foreign frames were queued ahead of the engine's own.
        for (u32 attempt = 0; attempt < TEVO_LOCKSTEP_RECEIVE_RETRIES && pass == HWA_SUCCESS; attempt++) {
            for (u32 i = 0; i < TEVO_QUILLO_LOCKSTEP_BATCH; i++) {
                // Cleared before each attempt, so that bytes left from an earlier one cannot pass
                // the comparison in place of a frame that did not arrive.
                std::memset(batch.Rx[i], 0, TEVO_FEATURE_BUFFER_SIZE);
            }
            bool timedOut = false;
            u32 statusWord = 0;
            for (u32 i = 0; i < TEVO_QUILLO_LOCKSTEP_BATCH; i++) {
                // The wait applies to each frame, not to the batch. One frame that fails to show
                // up abandons the attempt, even if the others were received.
                if (_TevoWaitForReceivedPackets(node, queue, TEVO_LOCKSTEP_RECEIVE_WAIT_MS, stop) == 0) {
                    timedOut = true;
                    break;
                }
                u32 received = length;
                u32 status = 0;
                if (HwaReceiveDataOnQueue(handle, queue, batch.Rx[i], &received, &status) == HWA_SUCCESS) {
                    _TevoCounterAdd(&stats.PacketsReceived, 1);
                }
                // Collects the status bits of the whole batch, so a CRC error on one frame is
                // still visible after the loop.
                statusWord |= status;
            }
            if (timedOut) {
                HwaMaskedDebugPrint(kFailure, "RxResources = 0, timed out retry %d of %d\n",
                                    static_cast<int>(attempt),
                                    static_cast<int>(TEVO_LOCKSTEP_RECEIVE_RETRIES));
                // A timeout on the first attempt means frames are missing. On a later attempt a
                // full batch was already received and rejected, so the timeout is reported as a
                // validation failure and counted as a compare error.
                if (attempt == 0) {
                    HwaMaskedDebugPrint(kFailure, "Expected packet is not received. No data corruption "
                                                  "occurred, but packet is missing\n");
                    pass = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
                    break;
                }
                HwaMaskedDebugPrint(kFailure, "Incrementing packet validation error count\n");
                _TevoCounterAdd(&stats.CompareErrors, 1);
                pass = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                break;
            }
            // A complete batch is good unless a check enabled by the parameters says otherwise;
            // with both checks off, arrival alone is enough.
            good = true;
            if (params->StopOnDescWbError && (statusWord & HWA_RX_STATUS_CRC_ERROR) != 0) {
                HwaMaskedDebugPrint(kFailure, "Descriptor write-back shows a CRC error! Stopping the loop\n");
                good = false;
            } else if (params->VerifyReceiveData) {
                for (u32 i = 0; i < TEVO_QUILLO_LOCKSTEP_BATCH; i++) {
                    // Frame i received is compared with frame i sent, so the frames must come back
                    // in order: a single foreign frame ahead of them shifts the rest and fails the
                    // attempt.
                    if (!_TevoComparePackets(node, batch.Rx[i], TEVO_FEATURE_BUFFER_SIZE, batch.Tx[i], length,
                                             params->PacketVerifyPercentage)) {
                        good = false;
                    }
                }
            }
            if (good) {
                break;
            }
            HwaMaskedDebugPrint(kFailure, "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                                Count(_TevoCounterRead(&stats.PacketsReceived)), 1);
            HwaMaskedDebugPrint(kProgress, "The packet may have arrived from an external source.\n");
            HwaMaskedDebugPrint(kProgress,
                                "We'll attempt to receive again to see if other packets are pending.\n");
            HwaMaskedDebugPrint(kProgress, "Status = %x.\n", pass);
        }
        // Every attempt took a batch and none passed its check: a run that sees only other frames or
        // corrupted ones has not passed.
        if (pass == HWA_SUCCESS && !good) {
            HwaMaskedDebugPrint(kFailure, "No good packet in %u attempts\n", TEVO_LOCKSTEP_RECEIVE_RETRIES);
            HwaMaskedDebugPrint(kFailure, "Incrementing packet validation error count\n");
            // Adds one for the whole batch, however many of its frames failed to compare.
            _TevoCounterAdd(&stats.CompareErrors, 1);
            pass = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
        }

        if (pass == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
            HwaMaskedDebugPrint(kFailure, "Expected packet not received, total rx packets so far: %d\n",
                                Count(_TevoCounterRead(&stats.PacketsReceived)));
            // Going on after missing frames is bounded: frames that stop coming back would otherwise
            // keep the engine sending for ever, its receive count never reaching PacketsToReceive.
            if (!params->ContinueOnMissingPacket || ++missing > TEVO_LOCKSTEP_MAX_MISSING_FRAMES) {
                result = pass;
                break;
            }
        } else if (pass == TEVO_STATUS_PACKET_FAILED_VALIDATION ||
                   pass == TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION) {
            HwaMaskedDebugPrint(kFailure, "Breaking due to corrupted packet\n");
            // When the run goes on, the failure is not stored in result, so a later normal end
            // still returns HWA_SUCCESS. The compare error counter is where such failures remain
            // visible.
            if (!params->ContinueAfterVerifyError) {
                result = pass;
                break;
            }
        }
        // Checked after a whole batch, so the count can pass the target: starting from zero with a
        // target of 10 and eight frames per batch, the run has 8 after the first batch and stops
        // receiving at 16.
        if (HasTarget(params->PacketsToReceive) && !rxDone &&
            _TevoCounterRead(&stats.PacketsReceived) >= params->PacketsToReceive) {
            HwaMaskedDebugPrint(kProgress, "RxDone - PacketsSent = %d/%d\n",
                                Count(_TevoCounterRead(&stats.PacketsReceived)),
                                Count(params->PacketsToReceive));
            rxDone = true;
        }
        if (HasTarget(params->PacketsToSend) &&
            _TevoCounterRead(&stats.PacketsSent) >= params->PacketsToSend) {
            txDone = true;
        }
        // Both sides must be finished; reaching one target early keeps the batches going until the
        // other is met too.
        if (txDone && rxDone) {
            break;
        }
    }

    // Reached from each way out of the loop, so the totals are printed for failed and stopped runs
    // as well.
    HwaMaskedDebugPrint(kProgress, "_TevoQuilloTransmitAndReceiveLockStep Finish stats:\n");
    HwaMaskedDebugPrint(kProgress, "   PacketsSent: %d\n", Count(_TevoCounterRead(&stats.PacketsSent)));
    HwaMaskedDebugPrint(kProgress, "   PacketsReceived: %d\n",
                        Count(_TevoCounterRead(&stats.PacketsReceived)));
    HwaMaskedDebugPrint(kProgress, "   PacketsToSend: %d\n", Count(params->PacketsToSend));
    HwaMaskedDebugPrint(kProgress, "   Verification Success: %d\n",
                        Count(_TevoCounterRead(&stats.CompareSuccesses)));
    HwaMaskedDebugPrint(kProgress, "   Verification Errors: %d\n",
                        Count(_TevoCounterRead(&stats.CompareErrors)));
    HwaMaskedDebugPrint(kProgress, "   Returning code 0x%08x - %s\n", result, StatusText(result));
    return result;
}
