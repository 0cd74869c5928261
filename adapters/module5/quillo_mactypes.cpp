// Library MAC types of the 40-gigabit module (quillo_mactypes.h).
#include "quillo_mactypes.h"

#include <initializer_list>

#include "shared/quillo_type.h"

namespace {

// Turns a controller number of the shared code into a library MAC type and answers what that type
// can do, both from one constant table. Each row holds two bit sets, one bit per shared type and
// one per capability, which the helpers build from plain lists. A caller maps the shared number
// first and asks for capabilities with the library type it gets back; a number without a row has
// none.
constexpr HWA_QUILLO_CAPABILITIES Caps(std::initializer_list<HWA_QUILLO_CAPABILITY> capabilities) {
    HWA_QUILLO_CAPABILITIES set = 0;
    for (HWA_QUILLO_CAPABILITY c : capabilities) {
        set |= 1u << c;
    }
    return set;
}

constexpr u32 Shared(std::initializer_list<u32> types) {
    u32 set = 0;
    for (u32 t : types) {
        set |= 1u << t;
    }
    return set;
}

} // namespace

const HWA_QUILLO_MAC_TYPE_ROW _HwaQuilloMacTypeTable[] = {
    {HWA_QUILLO_MAC_NONE, "none", Shared({QUILLO_MAC_UNKNOWN, QUILLO_MAC_GENERIC}), 0},
    {HWA_QUILLO_MAC_G1, "first-generation PF", Shared({QUILLO_MAC_G1}),
     Caps({HWA_QUILLO_CAP_PHYSICAL_FUNCTION, HWA_QUILLO_CAP_FIRMWARE_PHY_REGISTERS,
           HWA_QUILLO_CAP_FIRST_GENERATION_LINK})},
    {HWA_QUILLO_MAC_G2, "second-generation PF", Shared({QUILLO_MAC_G2}),
     Caps({HWA_QUILLO_CAP_PHYSICAL_FUNCTION, HWA_QUILLO_CAP_SECOND_GENERATION, HWA_QUILLO_CAP_SIDEBAND_ACCESS,
           HWA_QUILLO_CAP_SPI_FLASH, HWA_QUILLO_CAP_STOP_LLDP_AT_OPEN, HWA_QUILLO_CAP_RSS_THROUGH_FIRMWARE})},
    {HWA_QUILLO_MAC_VF, "virtual function", Shared({QUILLO_MAC_G1_VF, QUILLO_MAC_G2_VF}),
     Caps({HWA_QUILLO_CAP_VIRTUAL_FUNCTION})},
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
    // Shifting a 32-bit word by 32 or more is undefined, so such numbers are answered before the
    // mask is built.
    if (sharedType >= 32) {
        return HWA_QUILLO_MAC_NONE;
    }
    // Starts behind the none row, since a number found nowhere ends in the same answer. Both VF
    // numbers match the one virtual-function row.
    for (u32 i = 1; i < _HwaQuilloMacTypeTableRows; i++) {
        if ((_HwaQuilloMacTypeTable[i].SharedTypes & (1u << sharedType)) != 0) {
            return _HwaQuilloMacTypeTable[i].LibraryType;
        }
    }
    return HWA_QUILLO_MAC_NONE;
}
