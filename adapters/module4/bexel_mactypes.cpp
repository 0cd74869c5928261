// The library MAC types of the iWARP module: the capability rows, the device rows and the lookups.
#include "bexel_mactypes.h"

namespace {

// The header's assertion of at most 32 flags keeps this shift in range.
// HWA_BEXEL_CAP_SECTIONED_EEPROM, the third flag with value 2, becomes 4.
constexpr u32 Cap(HWA_BEXEL_CAPABILITY flag) {
    return 1u << flag;
}

} // namespace

// The extern declaration in the header gives this const table external linkage, so the include
// must stay.
const HWA_BEXEL_MAC_TYPE_ROW _HwaBexelMacTypeTable[] = {
    {HWA_BEXEL_MAC_BX, Cap(HWA_BEXEL_CAP_FIXED_FLASH_PART) | Cap(HWA_BEXEL_CAP_QUEUE_PAIRS) |
                           Cap(HWA_BEXEL_CAP_SECTIONED_EEPROM)},
};
const u32 _HwaBexelMacTypeTableRows = sizeof(_HwaBexelMacTypeTable) / sizeof(_HwaBexelMacTypeTable[0]);

const HWA_BEXEL_DEVICE_ROW _HwaBexelDeviceTable[] = {
    {HWA_BEXEL_DEVICE_SINGLE_PORT, HWA_BEXEL_MAC_BX},
    {HWA_BEXEL_DEVICE_DUAL_PORT, HWA_BEXEL_MAC_BX},
};
const u32 _HwaBexelDeviceTableRows = sizeof(_HwaBexelDeviceTable) / sizeof(_HwaBexelDeviceTable[0]);

// The returned pointer refers to the static table and must not be freed.
const HWA_BEXEL_MAC_TYPE_ROW* _HwaBexelFindMacTypeRow(u32 libraryType) {
    for (u32 i = 0; i < _HwaBexelMacTypeTableRows; i++) {
        if (_HwaBexelMacTypeTable[i].LibraryType == libraryType) {
            return &_HwaBexelMacTypeTable[i];
        }
    }
    return NULL;
}

// An unknown type has no row, and the null test must come before the flags are read.
BOOLEAN _HwaBexelMacHas(u32 libraryType, HWA_BEXEL_CAPABILITY capability) {
    const HWA_BEXEL_MAC_TYPE_ROW* row = _HwaBexelFindMacTypeRow(libraryType);
    return row != NULL && (row->Capabilities & Cap(capability)) != 0;
}

// A foreign vendor is refused before its device id is compared.
u32 _HwaBexelMacTypeOfIds(u16 vendorId, u16 deviceId) {
    if (vendorId != HWA_BEXEL_VENDOR_ID) {
        return HWA_BEXEL_MAC_NONE;
    }
    for (u32 i = 0; i < _HwaBexelDeviceTableRows; i++) {
        if (_HwaBexelDeviceTable[i].DeviceId == deviceId) {
            return _HwaBexelDeviceTable[i].LibraryType;
        }
    }
    return HWA_BEXEL_MAC_NONE;
}
