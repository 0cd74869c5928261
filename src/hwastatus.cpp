// Status codes and the status-text registry.
#include "hwastatus.h"

#include <atomic>
#include <mutex>

// Rows 0-166: the library's own codes, in their fixed order (the registered rows of hwastatus.def).
// Rows 167-999 start free.
HWA_STATUS_REGISTRY_ENTRY HwaStatusRegistry[HWA_STATUS_REGISTRY_SIZE] = {
#define HWA_STATUS_ROW(name, value, text) {TRUE, name, text},
#define HWA_STATUS_UNREGISTERED(name, value)
#include "hwastatus.def"
};

namespace {

constexpr u32 kBuiltInRows = 0
#define HWA_STATUS_ROW(name, value, text) +1
#define HWA_STATUS_UNREGISTERED(name, value)
#include "hwastatus.def"
    ;
static_assert(kBuiltInRows == HWA_STATUS_BUILTIN_COUNT,
              "hwastatus.def and HWA_STATUS_BUILTIN_COUNT disagree");

// A row is published by setting InUse last, so a reader that sees the flag also sees code and text.
bool RowInUse(HWA_STATUS_REGISTRY_ENTRY& row) {
    return std::atomic_ref<BOOLEAN>(row.InUse).load(std::memory_order_acquire) != 0;
}

// Diagnostics worker threads compose codes too; two registrations racing for the same free row
// would leave one code without a text, or a code paired with the other's text.
std::mutex& RegistrationLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

HWA_STATUS HwaMakeStatusCode(u32 severity, u32 facility, u32 code, const char* text) {
    if (severity == 0 && code == 0) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = (severity << 30) | 0x08600000u | (facility << 16) | code;

    std::lock_guard<std::mutex> guard(RegistrationLock());
    // Rows in use form one run from row 0, so the first free row ends the search: nothing beyond it
    // can hold the code.
    for (HWA_STATUS_REGISTRY_ENTRY& row : HwaStatusRegistry) {
        if (!RowInUse(row)) {
            row.Code = status;
            row.Text = text;
            std::atomic_ref<BOOLEAN>(row.InUse).store(TRUE, std::memory_order_release);
            return status;
        }
        if (row.Code == status) {
            return status; // already known: the first text stays
        }
    }
    return status; // registry full: the code is returned without a text
}

const char* HwaGetStatusText(HWA_STATUS status) {
    if (status == HWA_SUCCESS) {
        return "Success";
    }
    if (status == HWA_PARAMETER_INVALID) {
        return "A parameter was invalid";
    }
    for (HWA_STATUS_REGISTRY_ENTRY& row : HwaStatusRegistry) {
        if (!RowInUse(row)) {
            break;
        }
        if (row.Code == status) {
            return row.Text;
        }
    }
    return nullptr;
}
