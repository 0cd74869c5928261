// Test parameters, test statistics, the node's periodic test callback and the diagnostics library's
// status codes.
#include "tevodiag.h"

#include <cstring>

#include "device_api.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevoengine.h"
#include "winlibraryos_i.h"

namespace {

constexpr HWA_STATUS kNotEnoughSpace = 0xC86A0002u;

struct TevoStatusText {
    HWA_STATUS Code;
    const char* Text;
};

// The texts of the diagnostics library's own codes.
constexpr TevoStatusText kStatusTexts[] = {
    {TEVO_STATUS_STRING_NOT_FOUND, "String was not found in string table"},
    {TEVO_STATUS_RESPONDER_NOT_FOUND, "Responder was not found"},
    {TEVO_STATUS_PACKET_FAILED_VALIDATION, "Packet failed validation"},
    {TEVO_STATUS_FUNCTION_TABLE_INIT_FAILURE, "Function table init failure"},
    {TEVO_STATUS_CALLBACK_NOT_REGISTERED, "Callback could not be registered"},
    {TEVO_STATUS_ADAPTER_NOT_READY, "Adapter not ready"},
    {TEVO_STATUS_MULTI_ADAPTER_LIST_FULL, "Multi adapter tx/rx list is full"},
    {TEVO_STATUS_MULTI_ADAPTER_LIST_EMPTY, "Multi adapter tx/rx list is empty"},
    {TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED, "Expected packet was not received"},
    {TEVO_STATUS_LOOPBACK_FAILED, "Loopback failed"},
    {TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED, "Adapter list was not generated"},
    {TEVO_STATUS_LINK_TEST_FAILED, "Link test failed"},
    {TEVO_STATUS_TEST_NOT_SUPPORTED, "This test or feature is not supported"},
    {TEVO_STATUS_FLASH_TEST_FAILED, "The flash test failed"},
    {TEVO_STATUS_SCRIPT_SYNTAX_ERROR, "The script had a syntax error."},
};

} // namespace

HWA_STATUS _TevoMakeStatus(HWA_STATUS code) {
    for (const TevoStatusText& row : kStatusTexts) {
        if (row.Code == code) {
            return HwaMakeStatusCode(code >> 30, (code >> 16) & 0xFu, code & 0xFFFFu, row.Text);
        }
    }
    return code;
}

TEVO_TXRX_PARAMETERS* TevoAllocateTxrxParameters(BOOLEAN defaults) {
    TEVO_TXRX_PARAMETERS* params = static_cast<TEVO_TXRX_PARAMETERS*>(
        HwaAllocateMemory(static_cast<u32>(sizeof(TEVO_TXRX_PARAMETERS)), __FILE__, __LINE__));
    if (params == NULL) {
        return NULL;
    }
    std::memset(params, 0, sizeof(*params));
    if (defaults) {
        params->ClearStatsCounts = TRUE;
        params->PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
    }
    return params;
}

HWA_STATUS TevoClearAdapterStatistics(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
    (void)HwaClearAdapterStatistics(node->AdapterHandle);
    (void)_TevoClearQueueStatistics(node);
    return 0;
}

HWA_STATUS TevoRegisterCallback(TEVO_ADAPTER_NODE* node, TEVO_CALLBACK callback, u32 intervalMs,
                                void* context) {
    if (node == NULL || callback == NULL || intervalMs == 0) {
        return HWA_PARAMETER_INVALID;
    }
    if (node->CallbackInterval != 0) {
        return _TevoMakeStatus(TEVO_STATUS_CALLBACK_NOT_REGISTERED);
    }
    node->CallbackContext = context;
    node->Callback = callback;
    node->CallbackInterval = intervalMs;
    node->LastCallbackTime = 0;
    return 0;
}

HWA_STATUS TevoUnregisterCallback(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const bool wasRegistered = node->Callback != NULL && node->CallbackInterval != 0;
    node->CallbackInterval = 0;
    node->Callback = NULL;
    node->LastCallbackTime = 0;
    node->CallbackContext = NULL;
    return wasRegistered ? 0 : _TevoMakeStatus(TEVO_STATUS_CALLBACK_NOT_REGISTERED);
}

const char* TevoGetStatusText(HWA_STATUS status, u32* length) {
    const char* text = HwaGetStatusText(status);
    if (text != NULL && length != NULL) {
        *length = static_cast<u32>(std::strlen(text));
    }
    return text;
}

HWA_STATUS TevoGetStatusString(HWA_STATUS status, char* buffer, u32* length) {
    const HWA_STATUS notFound = _TevoMakeStatus(TEVO_STATUS_STRING_NOT_FOUND);
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 textLength = 0;
    const char* text = TevoGetStatusText(status, &textLength);
    if (text == NULL) {
        if (buffer != NULL && *length > 0) {
            buffer[0] = '\0';
        }
        *length = 1;
        return notFound;
    }
    // A buffer of no characters cannot even take the terminator: nothing is written to it.
    if (buffer != NULL && *length > 0) {
        buffer[0] = '\0';
        (void)HwaStringCopySafe(buffer, *length, text, *length - 1);
        buffer[*length - 1] = '\0';
    }
    const HWA_STATUS result = (*length < textLength + 1) ? kNotEnoughSpace : 0;
    *length = textLength + 1;
    return result;
}
