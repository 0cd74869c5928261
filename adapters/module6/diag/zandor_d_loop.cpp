// The switch-host family's loopback tests and the expected-packet receive (zandor_d.h).
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_prim.h"
#include "zandor_d.h"
#include "../zandor_i.h"
#include "../zandor_queue.h"

namespace {

constexpr HWA_DEBUG_MASK kEntry = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_DIAGNOSTICS;
constexpr u32 kSettleMs = 5;

// Wraps each status this file raises itself, while statuses that come back from calls are passed
// on as received.
HWA_STATUS Status(HWA_STATUS code) {
    return _TevoMakeStatus(code);
}

// The preconfigured loopback: 50000 frames of random sizes from 64 to 4096 bytes, at most 10 missing.
constexpr TEVO_LOOPBACK_PRESET kPreconfiguredLoopbackRow = {50000, 64, 4096, 10, FALSE, FALSE};

// The struct starts zeroed and carries its Size before the call. The call's status is dropped, so
// a read that fills nothing hands the callers zeros rather than stack contents.
HWA_LINK_SETTINGS CurrentLinkSettings(HWA_ADAPTER_HANDLE h) {
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(h, &settings);
    return settings;
}

} // namespace

// ---- loopback engine
// ---------------------------------------------------------------------------------------

u32 _TevoZandorLoopbackRetryLimit(u64 packetsToSend) {
    // Integer division gives one retry per full group of frames, and the minimum takes over for
    // short runs. With a group of 1000 and a minimum of 5, for example, 50000 frames would give 50
    // and 2000 frames would give 5.
    const u32 limit = static_cast<u32>(packetsToSend) / TEVO_ZANDOR_FRAMES_PER_RETRY;
    return limit <= TEVO_ZANDOR_MIN_RETRIES ? TEVO_ZANDOR_MIN_RETRIES : limit;
}

// Runs lock-step passes until PacketsSent reaches params->PacketsToSend, restarting the adapter
// after a lost frame. The callers start the adapter and choose the loopback mode beforehand, and
// they take the link out of loopback and stop the adapter afterwards, whatever this returns.
// Progress lives in node->TestStatistics and carries over from pass to pass. linkSettings may be
// NULL, which stands for a run without loopback.
HWA_STATUS _TevoZandorLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop) {
    static const char kName[] = "_TevoZandorLoopback";
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", kName);
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const u32 limit = _TevoZandorLoopbackRetryLimit(params->PacketsToSend);
    // The table is shuffled once per run, ahead of the first pass, and only when random data is
    // asked for.
    if (params->GenerateRandomPacketData || params->GenerateRandomPayloadData) {
        _TevoShuffleRandomTable(node, FALSE);
    }
    (void)HwaReadAdapterMacAddress(h, node->MacAddress);
    // The reset's own status is dropped, so this struct is the only evidence of what the link did.
    // Zeroing it keeps the mode check below from reading stack contents if the call fills nothing.
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    (void)HwaResetLink(h, linkSettings, &state);
    if (params->ClearStatsCounts) {
        (void)TevoClearAdapterStatistics(node);
    }
    // The mode the link reports after the reset, not the one asked for: a loopback that could not be set
    // up must not run as if it were.
    const u32 requested = linkSettings != NULL ? linkSettings->LoopbackMode : HWA_LOOPBACK_NONE;
    // This return comes before the transmit and receive units are switched on, so no frame leaves
    // in the wrong mode. With linkSettings NULL the link has to report HWA_LOOPBACK_NONE to get
    // past it.
    if (state.LoopbackMode != requested) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Failing loopbackmode because loopback state could not be established\n");
        return Status(TEVO_STATUS_LOOPBACK_MODE_NOT_SET);
    }
    (void)HwaSetTransmitUnit(h, TRUE);
    (void)HwaSetReceiveUnit(h, TRUE);
    // Each pass ends at its first missing frame, and the engine goes on after it by restarting the adapter,
    // at most the retry limit times. A pass that went on after every lost frame would wait out each of them
    // and answer with its last frame's fate alone: on a switch that keeps losing frames the test would run
    // for hours, pass after pass.
    TEVO_TXRX_PARAMETERS pass = *params;
    // Only the local copy changes; the caller's parameters keep their own value and are still the
    // ones handed to the adapter restart.
    pass.ContinueOnMissingPacket = FALSE;
    TEVO_TEST_STATISTICS* s = &node->TestStatistics;
    HWA_STATUS result = HWA_SUCCESS;
    u32 retries = 0;
    do {
        // PacketsSent is cumulative over the run, so a pass is measured as the difference around
        // the call. The subtraction is unsigned 32-bit, which still gives the right distance if
        // the truncated counter wraps: from 0xFFFFFFFE to 3 is 5.
        const u32 before = static_cast<u32>(_TevoCounterRead(&s->PacketsSent));
        result = _TevoGenericTestTransmitAndReceiveLockStep(node, &pass, node->MacAddress, payloadLength,
                                                            payload, stop);
        const u32 moved = static_cast<u32>(_TevoCounterRead(&s->PacketsSent)) - before;
        // Only a missing frame is worth a restart. Other errors end the run below, and a
        // successful pass loops only while frames are left to send.
        if (result == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
            // A pass that lost its very first frame has moved at most 1, meaning nothing got
            // through since the last restart. Ending here keeps a dead loopback from using up all
            // its retries.
            if (_TevoStopRequested(stop) || moved <= 1 ||
                (!params->ContinueOnMissingPacket && retries > limit)) {
                break;
            }
            // Hardware errors are looked at only after a frame went missing. The comparison is
            // strict, so a threshold of 0 ends the run at the first error while a count equal to
            // the threshold lets it continue. The status returned stays "expected packet not
            // received".
            if (params->StopOnHwStatError) {
                const u32 errors = HwaGetHwStatFailures(h);
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Errors: %d\n", static_cast<int>(errors));
                if (errors > params->HwStatErrorThreshold) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                        "%s returning error due to HW errors (CRC or Alignment errors)\n",
                                        kName);
                    break;
                }
            }
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s resetting and continuing. Packets Sent: %d\n",
                                kName, static_cast<int>(_TevoCounterRead(&s->PacketsSent)));
            (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
            // Winds the sent count back to what actually arrived, so that lost frames are made up
            // for. With 120 sent and 119 received, the next pass starts from 119 and the loop
            // condition still counts the lost frame as outstanding. Without this, lost frames
            // would count towards PacketsToSend.
            _TevoCounterWrite(&s->PacketsSent, _TevoCounterRead(&s->PacketsReceived));
            ++retries;
            // The break leaves result at the missing-frame status, so running out of retries is
            // reported as a failure.
            if (retries > limit) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "%s - too many times a packet was expected and not received.\n", kName);
                break;
            }
        } else if (result != HWA_SUCCESS) {
            // Errors other than a missing frame are returned unchanged, without a restart.
            break;
        } else if (_TevoStopRequested(stop) || moved == 0) {
            // A pass that ended without sending (stopped, or nothing left it could send) would otherwise
            // start again for ever.
            break;
        }
    } while (_TevoCounterRead(&s->PacketsSent) < params->PacketsToSend);
    // Traffic gets a short time to settle before both units are switched off. Breaks out of the
    // loop come through here too, so the shutdown below runs for failed passes as well.
    HwaDelayMilliseconds(kSettleMs);
    (void)HwaSetTransmitUnit(h, FALSE);
    (void)HwaSetReceiveUnit(h, FALSE);
    // The family's statistics are read once the units are off and before the caller resets the
    // link. When it is set, FamilyContext must point to at least TEVO_ZANDOR_FAMILY_BLOCK_BYTES.
    if (node->FamilyContext != NULL) {
        (void)HwaGetAdapterStatistics(h, node->FamilyContext, TEVO_ZANDOR_FAMILY_BLOCK_BYTES);
    }
    // A stop raised before the first frame can leave a successful result with nothing sent. That
    // must not count as a pass, so it becomes a status of its own. An earlier error is kept as it
    // is.
    if (result == HWA_SUCCESS && _TevoCounterRead(&s->PacketsSent) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s: Zero packets sent\n", kName);
        return Status(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
    }
    return result;
}

// ---- loopback tests
// ------------------------------------------------------------------------------------------

HWA_STATUS _TevoZandorTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                   TEVO_STOP_FLAG stop, u32 loopbackMode) {
    // Wraps the engine in the adapter's start and stop for one loopback mode. A NULL params is
    // turned down by the engine, and the clean-up after it still runs.
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoZandorTestLoopback");
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)HwaClearAdapterStatistics(h);
    (void)HwaStartAdapter(h);
    // Read after the adapter has started, and used only if the caller brings no settings.
    HWA_LINK_SETTINGS local = CurrentLinkSettings(h);
    // The caller's own struct is used directly, not a copy. Its LoopbackMode is overwritten here
    // and holds HWA_LOOPBACK_NONE on return, whatever it held before.
    HWA_LINK_SETTINGS* settings = linkSettings != NULL ? linkSettings : &local;
    settings->LoopbackMode = loopbackMode;
    const HWA_STATUS result = _TevoZandorLoopback(node, params, settings, payloadLength, payload, stop);
    // Done on success and failure alike, because an adapter left in loopback would not return to
    // normal traffic. The clean-up statuses are dropped so that the test's own result survives.
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(h, settings, NULL);
    (void)HwaStopAdapter(h);
    return result;
}

HWA_STATUS _TevoZandorTestSwitchLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop) {
    return _TevoZandorTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_SWITCH);
}

// side is ignored: a loopback has the one adapter play both sender and receiver.
HWA_STATUS _TevoZandorPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 side, TEVO_STOP_FLAG stop) {
    (void)side;
    return _TevoZandorPerformPreconfiguredLoopbackTest(node, stop);
}

HWA_STATUS _TevoZandorPerformPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoZandorPerformPreconfiguredLoopbackTest");
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // Taken before the test changes the link, so that the other settings can be put back
    // afterwards.
    HWA_LINK_SETTINGS saved = CurrentLinkSettings(h);
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetLoopbackRow(&params, &kPreconfiguredLoopbackRow);
    // No link settings: the API runs the node's default loopback kind, switch loopback.
    const HWA_STATUS result = TevoTestLoopback(node, &params, NULL, 0, NULL, stop);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Loopback function returned %08x\n", result);
    (void)HwaSetResetDelay(h, 0);
    // Cleared even if the adapter was found in a loopback mode, so the test never puts it back
    // into one.
    saved.LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(h, &saved, NULL);
    (void)HwaStopAdapter(h);
    return result;
}

// Runs the switch loopback with the transmit mode set to push for its duration. It calls the
// engine directly instead of going through _TevoZandorTestLoopback, because the mode has to be set
// between clearing the statistics and starting the adapter. Unlike the other tests it insists on a
// stop flag: with stop NULL, or a flag that already reads 1, it returns HWA_PARAMETER_INVALID
// without touching the adapter.
HWA_STATUS _TevoZandorTestPushMode(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    static const char kName[] = "_TevoZandorTestPushMode";
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    if (node != NULL && stop != NULL && _TevoReadStopFlag(stop) != 1) {
        HWA_ADAPTER_HANDLE h = node->AdapterHandle;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Using generic preconfigured Switch loopback\n");
        TEVO_TXRX_PARAMETERS params;
        _TevoPresetLoopback(&params);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\nPush Mode Switch Loopback Test Beginning\n");
        // The flag may hold a value other than 0 or 1 at this point; the run starts from a clear
        // 0.
        _TevoWriteStopFlag(stop, 0);
        if (!params.DontResetAdapter) {
            (void)HwaResetAdapter(h);
        }
        (void)HwaSetCurrentTxQueue(h, params.TxQueueNumber);
        (void)HwaSetCurrentRxQueue(h, params.RxQueueNumber);
        // Stays 1 while the test runs. No path leaves this block early, so the reset to 0 at its
        // end is always reached.
        node->TestState = 1;
        if (params.ClearStatsCounts) {
            (void)TevoClearAdapterStatistics(node);
        }
        HwaMaskedDebugPrint(kEntry, "Entering %s\n", kName);
        (void)HwaClearAdapterStatistics(h);
        // Kept so that the earlier mode can be restored once the adapter has stopped.
        const u32 savedMode = HwaGetTxMode(h);
        (void)_HwaZandorSetTxMode(h, HWA_ZANDOR_TX_MODE_PUSH);
        (void)HwaStartAdapter(h);
        HWA_LINK_SETTINGS settings = CurrentLinkSettings(h);
        settings.LoopbackMode = HWA_LOOPBACK_SWITCH;
        result = _TevoZandorLoopback(node, &params, &settings, 0, NULL, stop);
        settings.LoopbackMode = HWA_LOOPBACK_NONE;
        (void)HwaResetLink(h, &settings, NULL);
        (void)HwaStopAdapter(h);
        (void)_HwaZandorSetTxMode(h, savedMode);
        // Frames can arrive in full number and still carry wrong data. Compare errors turn a
        // success into a validation failure, but never replace an error the engine has already
        // reported.
        if (result == HWA_SUCCESS && params.VerifyReceiveData &&
            _TevoCounterRead(&node->TestStatistics.CompareErrors) != 0) {
            result = Status(TEVO_STATUS_PACKET_FAILED_VALIDATION);
        }
        node->TestState = 0;
    }
    // Also reached when the arguments were refused, so the trace shows an ending in every case.
    // The NULL check below keeps a missing text away from the %s.
    const char* text = HwaGetStatusText(result);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Push Mode Switch Loopback Test ending returning %08x - %s\n",
                        result, text != NULL ? text : "");
    return result;
}

// ---- expected-packet receive
// -------------------------------------------------------------------------------

HWA_STATUS _TevoZandorReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            TEVO_STOP_FLAG stop, BOOLEAN* checksumGood) {
    // Takes at most one packet from the current receive queue and judges its checksum bits.
    // *checksumGood is written only when HWA_SUCCESS is returned, so callers must check the status
    // before they read it.
    if (node == NULL || checksumGood == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // This is the answer for every path that does not set another: no buffer, nothing arrived in
    // time, or a packet that was not meant for this adapter.
    HWA_STATUS result = Status(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    const u32 queue = HwaGetCurrentRxQueue(h);
    u8* buffer = _TevoAllocateBuffer(TEVO_ZANDOR_RECEIVE_BUFFER_BYTES);
    if (buffer == NULL) {
        return result;
    }
    if (_TevoWaitForReceivedPackets(node, queue, TEVO_ZANDOR_RECEIVE_WAIT_MS, stop) != 0) {
        // The family hands out its whole write-back, not only the part read here.
        u8 descriptor[TEVO_ZANDOR_RX_DESCRIPTOR_BYTES] = {};
        // Goes in as the buffer's capacity, so it must match the size allocated above.
        u32 length = TEVO_ZANDOR_RECEIVE_BUFFER_BYTES;
        u32 flags = 0;
        const HWA_STATUS received =
            HwaReceiveDataAndDescriptorOnQueue(h, queue, buffer, &length, descriptor, &flags);
        // A receive error is passed on as it is. A packet the filter rejects has been taken off
        // the queue by then, and no second one is read.
        if (received != HWA_SUCCESS) {
            result = received;
        } else if (_TevoIsPacketForAdapterOnQueue(node, buffer, params, queue)) {
            // Joins two descriptor bytes into a 16-bit status, low byte first: 0x34 followed by
            // 0x12 gives 0x1234.
            const u32 status = static_cast<u32>(descriptor[TEVO_ZANDOR_RX_STATUS_OFFSET]) |
                               static_cast<u32>(descriptor[TEVO_ZANDOR_RX_STATUS_OFFSET + 1]) << 8;
            // Without a "checked" bit the error bits mean nothing: their absence would look like a
            // good checksum. A packet the hardware did not check therefore fails the test, whereas
            // one checked and found bad is a success with *checksumGood set to FALSE.
            if ((status & TEVO_ZANDOR_RX_CHECKSUMS_CHECKED) == 0) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
                result = Status(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            } else {
                *checksumGood = (status & TEVO_ZANDOR_RX_CHECKSUM_ERRORS) == 0 ? TRUE : FALSE;
                result = HWA_SUCCESS;
            }
        }
    }
    _TevoFreeBuffer(buffer);
    return result;
}
