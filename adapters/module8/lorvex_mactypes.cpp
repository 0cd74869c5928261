/*
 * Maps the shared code's MAC type to the library's by a linear search of a one-row table; a type
 * without a row, LORVEX_MAC_UNKNOWN included, gives HWA_LORVEX_MAC_NONE.
 */
#include "lorvex_mactypes.h"

#include "shared/lorvex_type.h"

const HWA_LORVEX_MAC_TYPE_ROW _HwaLorvexMacTypeTable[] = {
    {HWA_LORVEX_MAC_SIMULATED, LORVEX_MAC_SIMULATED},
};
const u32 _HwaLorvexMacTypeTableRows = sizeof(_HwaLorvexMacTypeTable) / sizeof(_HwaLorvexMacTypeTable[0]);

u32 _HwaLorvexLibraryMacTypeFromShared(u32 sharedMacType) {
    for (u32 i = 0; i < _HwaLorvexMacTypeTableRows; i++) {
        if (_HwaLorvexMacTypeTable[i].SharedType == sharedMacType) {
            return _HwaLorvexMacTypeTable[i].LibraryType;
        }
    }
    return HWA_LORVEX_MAC_NONE;
}
