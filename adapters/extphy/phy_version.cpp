// The external PHYs' firmware version record and its text.
#include "phy_version.h"

#include <cstdio>

#include "hwastatus.h"

namespace {

// Packs version numbers into a record whose bit 31 marks a field as valid, and turns a record,
// fetched through the driver's own reader, into dotted hex text.
constexpr u32 kFields = sizeof(HWA_PHY_FIRMWARE_VERSION::Field) / sizeof(u32);

} // namespace

void _HwaSetPhyFirmwareVersionField(HWA_PHY_FIRMWARE_VERSION* record, u32 index, u32 value) {
    record->Field[index] = value | HWA_PHY_FIRMWARE_VERSION_VALID;
}

HWA_STATUS _HwaFormatPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u32 selector, char* buffer, u64 size,
                                        HWA_PHY_FIRMWARE_VERSION_READER reader, u32 fields) {
    HWA_PHY_FIRMWARE_VERSION record = {};
    if (reader(handle, selector, &record) != HWA_SUCCESS || buffer == NULL || size == 0) {
        return HWA_SUCCESS;
    }
    // "FFFFFFFF." five times at the most.
    char text[kFields * 9 + 1] = {};
    u32 used = 0;
    // The caller's count is capped at kFields, so neither the record nor the text can be overrun;
    // fields never set print as 0.
    for (u32 i = 0; i < fields && i < kFields; i++) {
        // The valid mark is masked off: 0x80000012 prints as 12.
        const int written = std::snprintf(text + used, sizeof(text) - used, i == 0 ? "%X" : ".%X",
                                          record.Field[i] & ~HWA_PHY_FIRMWARE_VERSION_VALID);
        used += written > 0 ? (u32)written : 0;
    }
    (void)std::snprintf(buffer, (size_t)size, "%s", text);
    return HWA_SUCCESS;
}
