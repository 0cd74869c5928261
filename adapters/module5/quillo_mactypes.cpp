// Library MAC types of the 40-gigabit module (quillo_mactypes.h).
#include "quillo_mactypes.h"

#include <initializer_list>

#include "shared/quillo_type.h"

namespace {

constexpr HWA_QUILLO_CAPABILITIES Caps(std::initializer_list<HWA_QUILLO_CAPABILITY> capabilities) {
    HWA_QUILLO_CAPABILITIES set = 0;
    for (HWA_QUILLO_CAPABILITY c : capabilities) {
        set |= 1u << c;
    }
    return set;
}

} // namespace

const HWA_QUILLO_MAC_TYPE_ROW _HwaQuilloMacTypeTable[] = {
    {HWA_QUILLO_MAC_NONE, "none", QUILLO_MAC_UNKNOWN, 0},
    {HWA_QUILLO_MAC_G1, "first-generation PF", QUILLO_MAC_G1,
     Caps({HWA_QUILLO_CAP_PHYSICAL_FUNCTION, HWA_QUILLO_CAP_LISTED_DEVICE})},
    {HWA_QUILLO_MAC_G1_VF, "first-generation VF", QUILLO_MAC_G1_VF,
     Caps({HWA_QUILLO_CAP_VIRTUAL_FUNCTION, HWA_QUILLO_CAP_LISTED_DEVICE})},
    {HWA_QUILLO_MAC_G2, "second-generation PF", QUILLO_MAC_G2,
     Caps(
         {HWA_QUILLO_CAP_PHYSICAL_FUNCTION, HWA_QUILLO_CAP_SECOND_GENERATION, HWA_QUILLO_CAP_LISTED_DEVICE})},
    {HWA_QUILLO_MAC_G2_VF, "second-generation VF", QUILLO_MAC_G2_VF,
     Caps({HWA_QUILLO_CAP_VIRTUAL_FUNCTION, HWA_QUILLO_CAP_SECOND_GENERATION, HWA_QUILLO_CAP_LISTED_DEVICE})},
    {HWA_QUILLO_MAC_GENERIC, "unlisted device", QUILLO_MAC_GENERIC, 0},
};
const u32 _HwaQuilloMacTypeTableRows = sizeof(_HwaQuilloMacTypeTable) / sizeof(_HwaQuilloMacTypeTable[0]);

const HWA_QUILLO_MAC_TYPE_ROW* _HwaQuilloFindMacTypeRow(u32 libraryType) {
    for (u32 i = 0; i < _HwaQuilloMacTypeTableRows; i++) {
        if (_HwaQuilloMacTypeTable[i].LibraryType == libraryType) {
            return &_HwaQuilloMacTypeTable[i];
        }
    }
    return NULL;
}

BOOLEAN _HwaQuilloMacHas(u32 libraryType, HWA_QUILLO_CAPABILITY capability) {
    const HWA_QUILLO_MAC_TYPE_ROW* row = _HwaQuilloFindMacTypeRow(libraryType);
    return row != NULL && (row->Capabilities & (1u << capability)) != 0 ? TRUE : FALSE;
}

u32 _HwaQuilloLibraryMacTypeFromShared(u32 sharedType) {
    for (u32 i = 1; i < _HwaQuilloMacTypeTableRows; i++) {
        if (_HwaQuilloMacTypeTable[i].SharedType == sharedType) {
            return _HwaQuilloMacTypeTable[i].LibraryType;
        }
    }
    return HWA_QUILLO_MAC_NONE;
}
