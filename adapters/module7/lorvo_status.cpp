// Texts of the 100-gigabit shared code's outcomes and of the firmware's return codes, and the rules by
// which the glue turns shared-code results into library codes.
#include "hwastatus.h"
#include "lorvo_i.h"

namespace {

struct StatusText {
    s32 Code;
    const char* Text;
};

constexpr StatusText kStatusTexts[] = {
    {LORVO_SUCCESS, "Success"},
    {LORVO_ERR_PARAM, "Invalid Parameter"},
    {LORVO_ERR_NOT_IMPL, "Not implemented"},
    {LORVO_ERR_NOT_READY, "Not ready"},
    {LORVO_ERR_NOT_SUPPORTED, "Not supported"},
    {LORVO_ERR_BAD_PTR, "Bad pointer"},
    {LORVO_ERR_INVAL_SIZE, "Invalid size"},
    {LORVO_ERR_TIMEOUT, "Timeout"},
    {LORVO_ERR_DEVICE_NOT_SUPPORTED, "Device not supported"},
    {LORVO_ERR_RESET_FAILED, "Reset failed"},
    {LORVO_ERR_FW_API_VER, "Wrong FW API ver"},
    {LORVO_ERR_NO_MEMORY, "No memory"},
    {LORVO_ERR_CFG, "Wrong configuration"},
    {LORVO_ERR_OUT_OF_RANGE, "Out of range"},
    {LORVO_ERR_ALREADY_EXISTS, "Already exists"},
    {LORVO_ERR_DOES_NOT_EXIST, "Does not exist"},
    {LORVO_ERR_IN_USE, "In use"},
    {LORVO_ERR_MAX_LIMIT, "Max limit"},
    {LORVO_ERR_RESET_ONGOING, "Reset ongoing"},
    {LORVO_ERR_HW_TABLE, "HW Table error"},
    {LORVO_ERR_NVM, "NVM Error"},
    {LORVO_ERR_NVM_CHECKSUM, "NVM Checksum error"},
    {LORVO_ERR_BUF_TOO_SHORT, "Buffer is too short"},
    {LORVO_ERR_NVM_BLANK_MODE, "NVM Blank mode"},
    {LORVO_ERR_UNKNOWN_PHY, "Unknown PHY"},
    {LORVO_ERR_PHY, "PHY Error"},
    {LORVO_ERR_INVAL_MAC_ADDR, "Invalid MAC address"},
    {LORVO_ERR_INVAL_MAC_TYPE, "Invalid MAC type"},
    {LORVO_ERR_INVAL_MSG_SIZE, "Invalid message size"},
    {LORVO_ERR_MAX_WARNINGS, "To many warnings posted"},
    {LORVO_ERR_AQ_ERROR, "Admin Queue error"},
    {LORVO_ERR_AQ_TIMEOUT, "Admin Queue timeout"},
    {LORVO_ERR_AQ_FULL, "Admin Queue is full"},
    {LORVO_ERR_AQ_NO_WORK, "Admin Queue no work"},
    {LORVO_ERR_AQ_EMPTY, "Admin Queue is empty"},
    {LORVO_ERR_DIAG_TEST_FAILED, "Diagnostic test failed"},
};

// Index = the firmware's return code.
constexpr const char* kAqErrorTexts[] = {
    "Success",
    "Operation not permitted",
    "No such element",
    "Bad opcode",
    "Operation Interrupted",
    "I/O error",
    "No such resource",
    "Arg too long",
    "Try again",
    "Out of memory",
    "Permission Denied",
    "Bad Address",
    "Device or resource busy",
    "object already exists",
    "Invalid argument",
    "Not a typewriter",
    "No space left or allocation failure",
    "Function not implemented",
    "Parameter out of range",
    "Cmd flushed due to prev cmd error",
    "Descriptor contains a bad pointer",
    "Op not allowed in current dev mode",
    "File too big",
    "SB-OCFAB completion unsuccessful",
    "Missing security manifest",
    "Bad RSA signature",
    "SVN number prohibits this package",
    "Manifest hash mismatch",
    "Buffer hash mismatches manifest",
};
static_assert(sizeof(kAqErrorTexts) / sizeof(kAqErrorTexts[0]) == LORVO_AQ_RC_EBADBUF + 1,
              "one text per firmware return code");

} // namespace

const char* _HwaLorvoGetStatusString(lorvo_status status) {
    for (const StatusText& row : kStatusTexts) {
        if (row.Code == status) {
            return row.Text;
        }
    }
    return "Unknown Status returned";
}

const char* _HwaLorvoGetAqErrorString(u32 retval) {
    if (retval < sizeof(kAqErrorTexts) / sizeof(kAqErrorTexts[0])) {
        return kAqErrorTexts[retval];
    }
    return "Unknown LORVO AQ error";
}

const char* _HwaLorvoGetLastAqErrorString(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    // Without an open adapter no command has failed.
    const u32 last = iface != NULL ? iface->Hw.cq[0].sq_last_status : 0;
    return _HwaLorvoGetAqErrorString(last);
}

HWA_STATUS _HwaLorvoMapSendStatus(lorvo_status status) {
    switch (status) {
    case LORVO_SUCCESS:
        return HWA_SUCCESS;
    case LORVO_ERR_AQ_TIMEOUT:
        return HWA_ADMIN_QUEUE_COMMAND_TIMEOUT;
    case LORVO_ERR_AQ_ERROR:
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    default:
        return HWA_ADMIN_QUEUE_SEND_FAILED;
    }
}

HWA_STATUS _HwaLorvoMapQueueStartStatus(lorvo_status status) {
    if (status == LORVO_SUCCESS) {
        return HWA_SUCCESS;
    }
    return status == LORVO_ERR_FW_API_VER ? HWA_ADMIN_QUEUE_API_VERSION_NOT_SUPPORTED
                                          : HWA_ADMIN_QUEUE_INIT_FAILED;
}

HWA_STATUS _HwaLorvoMapReceiveStatus(lorvo_status status) {
    if (status == LORVO_SUCCESS) {
        return HWA_SUCCESS;
    }
    return status == LORVO_ERR_AQ_NO_WORK ? HWA_NO_RECEIVE_PENDING : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

HWA_STATUS _HwaLorvoMapPackageWriteStatus(lorvo_status status) {
    // The package download's security results.
    constexpr lorvo_status kSecurityFirst = -28;
    constexpr lorvo_status kSecurityLast = -24;
    if (status == LORVO_SUCCESS) {
        return HWA_SUCCESS;
    }
    if (status == LORVO_ERR_AQ_NO_WORK) {
        return HWA_OVEX_PACKAGE_ALREADY_LOADED;
    }
    if (status == LORVO_ERR_PARAM || status == LORVO_ERR_BUF_TOO_SHORT) {
        return HWA_PARAMETER_INVALID;
    }
    if (status >= kSecurityFirst && status <= kSecurityLast) {
        return HWA_OVEX_PACKAGE_SECURITY_ERROR;
    }
    return HWA_OVEX_PACKAGE_NOT_LOADED;
}

HWA_STATUS _HwaLorvoMapResetStatus(lorvo_status status) {
    if (status == LORVO_SUCCESS) {
        return HWA_SUCCESS;
    }
    return status == LORVO_ERR_RESET_FAILED ? HWA_ADAPTER_RESET_FAILED : HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaLorvoMapBringUpStatus(lorvo_status status, BOOLEAN recovery) {
    if (status == LORVO_SUCCESS) {
        return HWA_SUCCESS;
    }
    return recovery ? HWA_ADAPTER_IN_RECOVERY_MODE : HWA_ADAPTER_INIT_FAILED;
}
