// The 100-gigabit family's MAC loopback test and its loopback engine (lorvo_d.h).
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "lorvo_d.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"

namespace {

constexpr HWA_DEBUG_MASK kLinkSettingsErrors =
    HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP;

const char* Text(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    return text != NULL ? text : "";
}

HWA_STATUS MacLoopbackFailed() {
    return _TevoMakeStatus(TEVO_STATUS_MAC_LOOPBACK_TEST_FAILED);
}

} // namespace

u32 _TevoLorvoLoopbackRetryLimit(u64 packetsToSend) {
    const u32 limit = static_cast<u32>(packetsToSend / TEVO_LORVO_FRAMES_PER_RETRY);
    return limit <= TEVO_LORVO_MIN_RETRIES ? TEVO_LORVO_MIN_RETRIES : limit;
}

HWA_STATUS _TevoLorvoLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop) {
    static const char kName[] = "_TevoLorvoLoopback";
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 limit = _TevoLorvoLoopbackRetryLimit(params->PacketsToSend);
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", kName);
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)HwaReadAdapterMacAddress(h, node->MacAddress);
    // The engine's own settings go into a copy: the caller's parameters come back as they were given.
    TEVO_TXRX_PARAMETERS run;
    std::memcpy(&run, params, sizeof(run));
    run.AcceptBroadcastPackets = TRUE;
    run.PacketsToSend = TEVO_LORVO_LOOPBACK_FRAMES;
    run.ContinueOnMissingPacket = FALSE;
    // Broadcast frames, but in switch loopback the switch must hand the frames back to this function.
    u8* destination = NULL;
    if (linkSettings != NULL && linkSettings->LoopbackMode == HWA_LOOPBACK_SWITCH) {
        destination = node->MacAddress;
        run.IgnoreLinkStatus = TRUE;
    }
    (void)_TevoStartAdapterForTest(node, &run, linkSettings, TRUE);

    TEVO_TEST_STATISTICS* s = &node->TestStatistics;
    HWA_STATUS result = HWA_SUCCESS;
    u32 retries = 0;
    do {
        const u32 before = static_cast<u32>(_TevoCounterRead(&s->PacketsSent));
        result =
            _TevoGenericTestTransmitAndReceiveLockStep(node, &run, destination, payloadLength, payload, stop);
        const u32 moved = static_cast<u32>(_TevoCounterRead(&s->PacketsSent)) - before;
        // Only a missing frame is worth another pass, and only while the pass got somewhere.
        if (result != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED || _TevoStopRequested(stop) || moved <= 1 ||
            retries > limit) {
            break;
        }
        if (run.StopOnHwStatError) {
            const u32 errors = HwaGetHwStatFailures(h);
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Errors: %d\n", static_cast<int>(errors));
            if (errors > run.HwStatErrorThreshold) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "  Returning error due to HW errors (CRC or Alignment errors)\n");
                break;
            }
        }
        if (++retries > limit) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "  Too many times a packet was expected and not received.\n");
            break;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "  Resetting and continuing. Packets Sent: %d\n",
                            static_cast<int>(_TevoCounterRead(&s->PacketsSent)));
        (void)_TevoStartAdapterForTest(node, &run, linkSettings, TRUE);
        HWA_LINK_STATE state{};
        state.Size = sizeof(state);
        (void)HwaGetLinkState(h, &state);
        _TevoCounterWrite(&s->PacketsSent, _TevoCounterRead(&s->PacketsReceived));
    } while (_TevoCounterRead(&s->PacketsSent) < TEVO_LORVO_LOOPBACK_FRAMES);
    (void)HwaSetTransmitUnit(h, FALSE);
    (void)HwaSetReceiveUnit(h, FALSE);
    if (result == HWA_SUCCESS && _TevoCounterRead(&s->PacketsSent) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "  Zero packets sent\n");
        return _TevoMakeStatus(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
    }
    return result;
}

HWA_STATUS _TevoLorvoTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop) {
    static const char kTest[] = "_TevoLorvoTestMacLoopback";
    if (_TevoLorvoCheckedInterface(node, kTest) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrintWithLocation(TEVO_DEBUG_TEST_TRACE, kTest, __LINE__, "Performing MAC Loopback test\n");
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_LINK_SETTINGS local{};
    local.Size = HWA_LINK_SETTINGS_SIZE;
    HWA_STATUS status = HwaGetLinkSettings(h, &local);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kLinkSettingsErrors, kTest, __LINE__,
                                        "Failed to get Link Settings: %s\n", Text(status));
    }
    HWA_LINK_SETTINGS* settings = linkSettings != NULL ? linkSettings : &local;
    settings->LoopbackMode = HWA_LOOPBACK_MAC;
    status = HwaResetLink(h, settings, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(TEVO_DEBUG_TEST_ERRORS, kTest, __LINE__,
                                        "Failed to enable MAC Loopback: %s\n", Text(status));
        return MacLoopbackFailed();
    }
    const HWA_STATUS result = _TevoLorvoLoopback(node, params, settings, payloadLength, payload, stop);
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(TEVO_DEBUG_TEST_ERRORS, kTest, __LINE__, "Loopback test failes: %s\n",
                                        Text(result));
    }
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
    // Back to the settings found on entry; no link outside the loopback is no fault of the test.
    status = HwaResetLink(h, &local, NULL);
    if (status != HWA_SUCCESS && status != HWA_ADAPTER_NO_LINK) {
        HwaMaskedDebugPrintWithLocation(TEVO_DEBUG_TEST_ERRORS, kTest, __LINE__,
                                        "Failed to disable MAC Loopback: %s\n", Text(status));
        return MacLoopbackFailed();
    }
    return result;
}
