// The 10/100 module's MAC types and their capabilities.
#include "mirdo_mactypes.h"

// Sorts MAC types into inclusive ranges, so that a capability test finds the row holding the type
// and checks its flags.
const HWA_MIRDO_MAC_TYPE_ROW _HwaMirdoMacTypeTable[] = {
    {HWA_MIRDO_MAC_CLASSIC, HWA_MIRDO_MAC_CLASSIC_NEWER - 1, 0, "first generation, older revisions"},
    {HWA_MIRDO_MAC_CLASSIC_NEWER, HWA_MIRDO_MAC_PHY_A - 1, HWA_MIRDO_CAP_NEWER,
     "first generation, newer revisions"},
    {HWA_MIRDO_MAC_PHY_A, HWA_MIRDO_MAC_PHY_B3, HWA_MIRDO_CAP_NEWER, "refined by the PHY"},
    {HWA_MIRDO_MAC_LATER, HWA_MIRDO_MAC_LATER, HWA_MIRDO_CAP_NEWER, "later generations"},
    {HWA_MIRDO_MAC_LATER + 1, HWA_MIRDO_MAC_TYPE_LIMIT - 1, HWA_MIRDO_CAP_NEWER,
     "first generation, late revisions"},
};
// Counted here because sizeof needs the complete array; the header declares it without a bound.
const u32 _HwaMirdoMacTypeTableRows = sizeof(_HwaMirdoMacTypeTable) / sizeof(_HwaMirdoMacTypeTable[0]);

const HWA_MIRDO_MAC_TYPE_ROW* _HwaMirdoFindMacTypeRow(u32 macType) {
    for (u32 i = 0; i < _HwaMirdoMacTypeTableRows; ++i) {
        // The first match wins: HWA_MIRDO_MAC_CLASSIC_NEWER fails row 0, which ends one below it,
        // and matches row 1.
        if (macType >= _HwaMirdoMacTypeTable[i].First && macType <= _HwaMirdoMacTypeTable[i].Last) {
            return &_HwaMirdoMacTypeTable[i];
        }
    }
    return NULL;
}

BOOLEAN _HwaMirdoMacHas(u32 macType, HWA_MIRDO_CAPABILITY capability) {
    const HWA_MIRDO_MAC_TYPE_ROW* row = _HwaMirdoFindMacTypeRow(macType);
    // The NULL test must come first, as it keeps an unknown type from being dereferenced.
    return row != NULL && (row->Capabilities & capability) != 0;
}
