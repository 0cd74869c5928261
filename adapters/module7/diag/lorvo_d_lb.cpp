// The 100-gigabit family's MAC loopback test and its loopback engine (lorvo_d.h).
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "lorvo_d.h"
#include "tevodiag_familyloop.h"
#include "tevodiag_frame.h"

namespace {

// Runs the MAC loopback test around the families' shared loopback engine.
// _TevoLorvoTestMacLoopback reads the current link settings, resets the link into MAC loopback,
// calls _TevoLorvoLoopback to run the engine, and resets the link again with the settings it read.
// That order is needed: once the first reset has been done, the settings found on entry exist in
// the local copy alone. A closing reset that fails outranks the engine's own result.
constexpr HWA_DEBUG_MASK kLinkSettingsErrors =
    HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP;

// A status without a text gives an empty string, since a NULL must not reach the %s of the
// messages.
const char* Text(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    return text != NULL ? text : "";
}

HWA_STATUS MacLoopbackFailed() {
    return _TevoMakeStatus(TEVO_STATUS_MAC_LOOPBACK_TEST_FAILED);
}

} // namespace

HWA_STATUS _TevoLorvoLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop) {
    return _TevoRunFamilyLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                  "_TevoLorvoLoopback", TEVO_LOOPBACK_TO_BROADCAST_ADDRESS);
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
    // With settings from the caller, the loopback mode is written into the caller's structure and
    // `local` keeps the entry state. Without them both names mean `local`, so the mode set here
    // has to be cleared again before the closing reset uses it.
    HWA_LINK_SETTINGS* settings = linkSettings != NULL ? linkSettings : &local;
    settings->LoopbackMode = HWA_LOOPBACK_MAC;
    status = HwaResetLink(h, settings, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(TEVO_DEBUG_TEST_ERRORS, kTest, __LINE__,
                                        "Failed to enable MAC Loopback: %s\n", Text(status));
        return MacLoopbackFailed();
    }
    // A failure of the engine is printed but does not return yet, because the link still has to
    // leave loopback. It is kept apart from `status`, which the closing reset overwrites.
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
