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

// Turns the library's status codes into registered texts and keeps a node's test statistics and
// its one periodic callback slot. The table built from tevostatus.def feeds _TevoMakeStatus, which
// hands a code's text to the status registry; TevoGetStatusText and TevoGetStatusString later read
// texts back from that registry. The callback functions only store and clear node fields and run
// nothing themselves.
struct TevoStatusText {
    HWA_STATUS Code;
    const char* Text;
};

// The texts of the diagnostics library's own codes.
constexpr TevoStatusText kStatusTexts[] = {
#define TEVO_STATUS_ROW(name, value, text) {name, text},
#include "tevostatus.def"
};

} // namespace

HWA_STATUS _TevoMakeStatus(HWA_STATUS code) {
    for (const TevoStatusText& row : kStatusTexts) {
        if (row.Code == code) {
            // Splits the code into severity, facility and number: 0xC86B600B gives 3, 0xB and
            // 0x600B.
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
    // The presets must follow the zeroing. TxQueueNumber stays 0 even with defaults, not the
    // 0xFFFFFFFF that lets the engines pick a queue.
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
    // Word by word, as every access to the statistics (tevodiag.h): a worker or a watcher may be
    // reading them.
    u64* words = reinterpret_cast<u64*>(&node->TestStatistics);
    // 232 bytes make 29 words, so the reserved ones are zeroed too.
    for (std::size_t i = 0; i < sizeof(node->TestStatistics) / sizeof(u64); i++) {
        _TevoCounterWrite(&words[i], 0);
    }
    (void)HwaClearAdapterStatistics(node->AdapterHandle);
    (void)_TevoClearQueueStatistics(node);
    return 0;
}

HWA_STATUS TevoRegisterCallback(TEVO_ADAPTER_NODE* node, TEVO_CALLBACK callback, u32 intervalMs,
                                void* context) {
    if (node == NULL || callback == NULL || intervalMs == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // A non-zero interval marks the slot as taken, which is why an interval of 0 is refused above.
    // Replacing a callback takes TevoUnregisterCallback first.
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
    // Read before the fields are wiped, since the result depends on it.
    const bool wasRegistered = node->Callback != NULL && node->CallbackInterval != 0;
    node->CallbackInterval = 0;
    node->Callback = NULL;
    node->LastCallbackTime = 0;
    node->CallbackContext = NULL;
    return wasRegistered ? 0 : _TevoMakeStatus(TEVO_STATUS_CALLBACK_NOT_REGISTERED);
}

const char* TevoGetStatusText(HWA_STATUS status, u32* length) {
    const char* text = HwaGetStatusText(status);
    // Without a text, *length keeps the caller's value.
    if (text != NULL && length != NULL) {
        *length = static_cast<u32>(std::strlen(text));
    }
    return text;
}

HWA_STATUS TevoGetStatusString(HWA_STATUS status, char* buffer, u32* length) {
    // Made before any check, so this code's own text is registered even when the call returns
    // something else.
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
    // Must be compared before *length is overwritten. A 4-character text with *length 3 stores 2
    // characters and the terminator, returns HWA_NOT_ENOUGH_SPACE and sets *length to 5, the size
    // to retry with.
    const HWA_STATUS result = (*length < textLength + 1) ? HWA_NOT_ENOUGH_SPACE : 0;
    *length = textLength + 1;
    return result;
}
