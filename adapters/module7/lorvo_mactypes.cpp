/*
 * Answers what a MAC type maps to and can do by scanning one constant table from the top, so a new
 * type or capability is a table edit.
 */
#include "lorvo_mactypes.h"

#include "shared/lorvo_type.h"

namespace {
// Capability 0 gives mask 1; a u32 has room for numbers 0 to 31.
constexpr u32 Cap(HWA_LORVO_CAPABILITY capability) {
    return 1u << capability;
}
} // namespace

// The first group and the switch-mode device share one library type.
const HWA_LORVO_MAC_TYPE_ROW _HwaLorvoMacTypeTable[] = {
    {HWA_LORVO_MAC_L1, LORVO_MAC_GROUP1, Cap(HWA_LORVO_CAP_SIDEBAND_ACCESS)},
    {HWA_LORVO_MAC_L1, LORVO_MAC_SWITCH, Cap(HWA_LORVO_CAP_SIDEBAND_ACCESS)},
    {HWA_LORVO_MAC_L2, LORVO_MAC_GROUP3, 0},
};
const u32 _HwaLorvoMacTypeTableRows = sizeof(_HwaLorvoMacTypeTable) / sizeof(_HwaLorvoMacTypeTable[0]);

const HWA_LORVO_MAC_TYPE_ROW* _HwaLorvoFindMacTypeRow(u32 libraryType) {
    for (u32 i = 0; i < _HwaLorvoMacTypeTableRows; i++) {
        // Both L1 rows must carry equal capabilities, since only the first is found here.
        if (_HwaLorvoMacTypeTable[i].LibraryType == libraryType) {
            return &_HwaLorvoMacTypeTable[i];
        }
    }
    return NULL;
}

BOOLEAN _HwaLorvoMacHas(u32 libraryType, HWA_LORVO_CAPABILITY capability) {
    const HWA_LORVO_MAC_TYPE_ROW* row = _HwaLorvoFindMacTypeRow(libraryType);
    // The NULL test comes first, so an unknown type has no capabilities.
    return row != NULL && (row->Capabilities & (1u << capability)) != 0;
}

u32 _HwaLorvoLibraryMacTypeFromShared(u32 sharedMacType) {
    for (u32 i = 0; i < _HwaLorvoMacTypeTableRows; i++) {
        if (_HwaLorvoMacTypeTable[i].SharedType == sharedMacType) {
            return _HwaLorvoMacTypeTable[i].LibraryType;
        }
    }
    return HWA_LORVO_MAC_NONE;
}
