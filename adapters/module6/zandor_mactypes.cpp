/*
 * Keeps one table that ties each library MAC type to its shared-code type and a capability mask,
 * and answers lookups from either number by scanning it.
 */
#include "zandor_mactypes.h"

#include "shared/zandor_type.h"

namespace {
// The enumerator is a bit position, not a mask: HWA_ZANDOR_CAP_VIRTUAL_FUNCTION is 1, so its mask
// is 1u << 1 = 2.
constexpr u32 Cap(HWA_ZANDOR_CAPABILITY capability) {
    return 1u << capability;
}
} // namespace

const HWA_ZANDOR_MAC_TYPE_ROW _HwaZandorMacTypeTable[] = {
    {HWA_ZANDOR_MAC_PF, zandor_mac_pf, Cap(HWA_ZANDOR_CAP_SWITCH_MANAGER_MAILBOX)},
    {HWA_ZANDOR_MAC_VF, zandor_mac_vf, Cap(HWA_ZANDOR_CAP_VIRTUAL_FUNCTION)},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const u32 _HwaZandorMacTypeTableRows = sizeof(_HwaZandorMacTypeTable) / sizeof(_HwaZandorMacTypeTable[0]);

const HWA_ZANDOR_MAC_TYPE_ROW* _HwaZandorFindMacTypeRow(u32 libraryType) {
    for (u32 i = 0; i < _HwaZandorMacTypeTableRows; i++) {
        if (_HwaZandorMacTypeTable[i].LibraryType == libraryType) {
            return &_HwaZandorMacTypeTable[i];
        }
    }
    return NULL;
}

BOOLEAN _HwaZandorMacHas(u32 libraryType, HWA_ZANDOR_CAPABILITY capability) {
    const HWA_ZANDOR_MAC_TYPE_ROW* row = _HwaZandorFindMacTypeRow(libraryType);
    // A type without a row has no capabilities, so the null test must come first.
    return row != NULL && (row->Capabilities & (1u << capability)) != 0;
}

u32 _HwaZandorLibraryMacTypeFromShared(u32 sharedMacType) {
    for (u32 i = 0; i < _HwaZandorMacTypeTableRows; i++) {
        if (_HwaZandorMacTypeTable[i].SharedType == sharedMacType) {
            return _HwaZandorMacTypeTable[i].LibraryType;
        }
    }
    return HWA_ZANDOR_MAC_NONE;
}
