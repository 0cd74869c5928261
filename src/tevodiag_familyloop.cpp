// The families' shared loopback engine and frames (tevodiag_familyloop.h).
#include "tevodiag_familyloop.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"

namespace {

// Writes nothing when the buffer is NULL or has size 0, so callers may leave out the text. The
// format must hold exactly one %d, since the speed is the only argument and is passed as an int. A
// message too long for the buffer is cut short but still terminated.
void PutText(char* text, u32 textSize, const char* format, u32 speed) {
    if (text != NULL && textSize != 0) {
        (void)std::snprintf(text, textSize, format, static_cast<int>(speed));
    }
}

} // namespace

// Turns the requested packet count into the number of restarts allowed after missing frames. A
// count of 0 divides to 0 and so yields the minimum.
u32 _TevoLoopbackRetryLimit(u64 packetsToSend) {
    // Capped before the division so that the quotient still fits the narrowing cast to 32 bits,
    // however large the 64-bit count is.
    const u64 counted =
        packetsToSend < TEVO_LOOPBACK_MAX_COUNTED_PACKETS ? packetsToSend : TEVO_LOOPBACK_MAX_COUNTED_PACKETS;
    const u32 limit = static_cast<u32>(counted / TEVO_LOOPBACK_PACKETS_PER_RETRY);
    return limit < TEVO_LOOPBACK_MIN_RETRIES ? TEVO_LOOPBACK_MIN_RETRIES : limit;
}

// Runs the lock-step engine, restarting the adapter and trying again only when a frame went
// missing. Any other status, success included, ends the loop after that run. Transmit and receive
// units are switched off however the loop ends, and the last status is returned unless it was a
// success with nothing sent.
HWA_STATUS _TevoRunFamilyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop, const char* name,
                                  TEVO_LOOPBACK_DESTINATION destination) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Taken from the caller's count; the runs themselves are kept short.
    const u32 limit = _TevoLoopbackRetryLimit(params->PacketsToSend);
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", name != NULL ? name : "");
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaReadAdapterMacAddress(handle, node->MacAddress);

    // A copy: the caller's record (its packet count above all) is the caller's.
    TEVO_TXRX_PARAMETERS run = *params;
    run.AcceptBroadcastPackets = TRUE;
    run.PacketsToSend = TEVO_LOOPBACK_RUN_PACKETS;
    run.ContinueOnMissingPacket = FALSE;
    // Switch loopback also decides the destination: frames then go to the node's own address even
    // if the caller asked for broadcast. NULL link settings count as not using the switch.
    const bool viaSwitch = linkSettings != NULL && linkSettings->LoopbackMode == HWA_LOOPBACK_SWITCH;
    if (viaSwitch) {
        run.IgnoreLinkStatus = TRUE; // the switch turns frames round without a link
    }
    // NULL: the lock-step engine's broadcast address.
    u8* to = destination == TEVO_LOOPBACK_TO_OWN_ADDRESS || viaSwitch ? node->MacAddress : NULL;
    (void)_TevoStartAdapterForTest(node, &run, linkSettings, TRUE);

    TEVO_TEST_STATISTICS* s = &node->TestStatistics;
    HWA_STATUS status = HWA_SUCCESS;
    u32 retries = 0; // never above limit + 1, which the limit's saturation keeps within 32 bits
    do {
        // Taken before each run, because the progress check below needs the rise of the counter
        // and not its total. With 10 before the run, 11 afterwards ends the loop, while 12 allows
        // a restart.
        const u64 before = _TevoCounterRead(&s->PacketsSent);
        status = _TevoGenericTestTransmitAndReceiveLockStep(node, &run, to, payloadLength, payload, stop);
        // Only a missing frame is worth a restart, and only after a run that got somewhere.
        if (status != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED || _TevoStopRequested(stop) ||
            _TevoCounterRead(&s->PacketsSent) <= before + 1 || retries > limit) {
            break;
        }
        // Reached only after a missing frame. The break below leaves status untouched, so the
        // caller gets the missing-packet code and only the debug output tells of the hardware
        // errors.
        if (run.StopOnHwStatError) {
            const u32 errors = HwaGetHwStatFailures(handle);
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Errors: %d\n", static_cast<int>(errors));
            // The threshold itself is tolerated: with a threshold of 5, five errors go on and six
            // end the loop.
            if (errors > run.HwStatErrorThreshold) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "  Returning error due to HW errors (CRC or Alignment errors)\n");
                break;
            }
        }
        // Counts this miss before restarting. With a limit of 3, the first three misses each
        // restart the adapter and the fourth ends the loop.
        if (++retries > limit) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "  Too many times a packet was expected and not received.\n");
            break;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "  Resetting and continuing. Packets Sent: %d\n",
                            static_cast<int>(_TevoCounterRead(&s->PacketsSent)));
        (void)_TevoStartAdapterForTest(node, &run, linkSettings, TRUE);
        node->LinkState.Size = static_cast<u32>(sizeof(node->LinkState));
        (void)HwaGetLinkState(handle, &node->LinkState);
        // Pulls the sent count back to the received count, so that lost frames do not count
        // towards the loop's target.
        _TevoCounterWrite(&s->PacketsSent, _TevoCounterRead(&s->PacketsReceived));
    } while (_TevoCounterRead(&s->PacketsSent) < run.PacketsToSend);

    (void)HwaSetTransmitUnit(handle, FALSE);
    (void)HwaSetReceiveUnit(handle, FALSE);
    // A run that reports success without sending a frame has proved nothing, so it is turned into
    // an error.
    if (status == HWA_SUCCESS && _TevoCounterRead(&s->PacketsSent) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "  Zero packets sent\n");
        return _TevoMakeStatus(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
    }
    return status;
}

// Wraps one engine run in an adapter start and stop, with the loopback mode forced to kind. The
// engine's status is returned unchanged; results of the setup and cleanup calls are dropped.
HWA_STATUS _TevoRunLoopbackOfKind(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop, u32 kind, TEVO_LOOPBACK_TEST engine) {
    if (node == NULL || params == NULL || engine == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaClearAdapterStatistics(handle);
    (void)HwaStartAdapter(handle);
    // A local copy, so that changing the loopback mode here never alters the caller's record.
    HWA_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    if (linkSettings != NULL) {
        // Replaces the whole record, Size included, so the caller's own Size must already be set.
        settings = *linkSettings;
    } else {
        (void)HwaGetLinkSettings(handle, &settings);
    }
    settings.LoopbackMode = kind;
    const HWA_STATUS status = engine(node, params, &settings, payloadLength, payload, stop);
    // The same settings are applied again without loopback, so the link does not stay looped after
    // the test.
    settings.LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(handle, &settings, NULL);
    (void)HwaStopAdapter(handle);
    return status;
}

// Runs either the TSO test or the given loopback test, then restores the link settings found on
// entry. With tso set, test is ignored and may be NULL; otherwise it is required.
HWA_STATUS _TevoRunPreconfiguredLoopback(TEVO_ADAPTER_NODE* node, TEVO_LOOPBACK_TEST test, BOOLEAN tso,
                                         TEVO_STOP_FLAG stop) {
    static constexpr TEVO_LOOPBACK_PRESET kPreconfigured = {50000, 64, 4096, 10, FALSE, FALSE};
    if (node == NULL || (test == NULL && !tso)) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Read before the test runs, since the test may change the link.
    HWA_LINK_SETTINGS saved;
    std::memset(&saved, 0, sizeof(saved));
    saved.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(handle, &saved);

    HWA_STATUS status = HWA_SUCCESS;
    if (tso) {
        status = TevoTestTso(node, stop);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TSO test function returned %08x\n", status);
    } else {
        TEVO_TXRX_PARAMETERS params;
        _TevoPresetLoopbackRow(&params, &kPreconfigured);
        status = test(node, &params, NULL, 0, NULL, stop);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Loopback function returned %08x\n", status);
    }

    (void)HwaSetResetDelay(handle, 0);
    // Loopback is cleared even if it was on at entry, so only the remaining settings are restored
    // as they were.
    saved.LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(handle, &saved, NULL);
    (void)HwaStopAdapter(handle);
    return status;
}

// Closes one speed step of the external loopback test: settles the verdict, restores the link,
// stops the adapter and fills in the message. The settings come by value, so the caller's copy
// keeps its loopback mode. On success text is left untouched.
HWA_STATUS _TevoFinishExternalLoopbackSpeed(TEVO_ADAPTER_NODE* node, HWA_STATUS status,
                                            HWA_LINK_SETTINGS saved, u32 speed, char* text, u32 textSize,
                                            TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    // An earlier failure keeps its own code; the compare counters can only turn a success into a
    // failure.
    if (status == HWA_SUCCESS) {
        const u64 failures = _TevoCounterRead(&stats.CompareErrors);
        const u64 successes = _TevoCounterRead(&stats.CompareSuccesses);
        // At least one good compare is required: 0 failures with 500 successes passes, but 0 with
        // 0 fails, as does 1 with 499.
        if (failures == 0 && successes != 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "External Loopback success - %d data verify failure, %d data successes\n",
                                static_cast<int>(failures), static_cast<int>(successes));
        } else {
            status = _TevoMakeStatus(TEVO_STATUS_EXTERNAL_LOOPBACK_FAILED);
        }
    }

    saved.LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(handle, &saved, NULL);
    (void)HwaStopAdapter(handle);

    // Checked after the cleanup, so a cancelled test also leaves the adapter stopped. A stop
    // request overrides whatever result was reached, even a success.
    if (_TevoStopRequested(stop)) {
        status = _TevoMakeStatus(TEVO_STATUS_OPERATOR_TERMINATION);
        PutText(text, textSize, "External Loopback Test cancelled by user during %dMbps test.\n", speed);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "ExternalLoopback @ %dMbps cancelled by user.\n",
                            static_cast<int>(speed));
    } else if (status != HWA_SUCCESS) {
        PutText(text, textSize, "External Loopback Test failed loopback at %dMbps.\n", speed);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "ExternalLoopback - %dMbps loopback failed. %08X\n",
                            static_cast<int>(speed), status);
    }
    return status;
}
