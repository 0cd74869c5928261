/*
 * Holds the one table that ties the shared code's device classes to library MAC types and
 * capabilities, and searches it by either number.
 */
#include "drisk_mactypes.h"

#include "shared/drisk_type.h"

namespace {
constexpr u32 Cap(HWA_DRISK_CAPABILITY capability) {
    return 1u << capability;
}
} // namespace

// HWA_DRISK_CAP_PROTECTED_FLASH is 0, so this row's mask is 1u << 0 = 1.
const HWA_DRISK_MAC_TYPE_ROW _HwaDriskMacTypeTable[] = {
    {HWA_DRISK_MAC_PROGRAMMABLE, DRISK_MAC_PROGRAMMABLE, Cap(HWA_DRISK_CAP_PROTECTED_FLASH)},
};
const u32 _HwaDriskMacTypeTableRows = sizeof(_HwaDriskMacTypeTable) / sizeof(_HwaDriskMacTypeTable[0]);

const HWA_DRISK_MAC_TYPE_ROW* _HwaDriskFindMacTypeRow(u32 libraryType) {
    for (u32 i = 0; i < _HwaDriskMacTypeTableRows; i++) {
        if (_HwaDriskMacTypeTable[i].LibraryType == libraryType) {
            return &_HwaDriskMacTypeTable[i];
        }
    }
    return NULL;
}

// A type without a row has no capabilities, so callers need not check the type first.
BOOLEAN _HwaDriskMacHas(u32 libraryType, HWA_DRISK_CAPABILITY capability) {
    const HWA_DRISK_MAC_TYPE_ROW* row = _HwaDriskFindMacTypeRow(libraryType);
    return row != NULL && (row->Capabilities & (1u << capability)) != 0;
}

// DRISK_MAC_UNKNOWN has no row and so ends as HWA_DRISK_MAC_NONE.
u32 _HwaDriskLibraryMacTypeFromShared(u32 sharedMacType) {
    for (u32 i = 0; i < _HwaDriskMacTypeTableRows; i++) {
        if (_HwaDriskMacTypeTable[i].SharedType == sharedMacType) {
            return _HwaDriskMacTypeTable[i].LibraryType;
        }
    }
    return HWA_DRISK_MAC_NONE;
}
