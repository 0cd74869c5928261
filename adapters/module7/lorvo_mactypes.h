// Library MAC types of the 100-gigabit family and what each can do.
//
// The shared code classifies a device into lorvo_mac_type 1 to 3 (lorvo_set_mac_type); the library's
// numbers are HWA_LORVO_MAC_TYPE (src/hwamactypes.h). Decisions of the glue on a kind of controller read
// the capability flags of its row here; a type number is compared only where one type is meant.
#pragma once
#include "hwamactypes.h"
#include "hwatypes.h"

enum HWA_LORVO_CAPABILITY : u32 {
    // Registers of the sideband fabric are reachable (the adapter's sideband-access flag).
    HWA_LORVO_CAP_SIDEBAND_ACCESS,
    HWA_LORVO_CAP_COUNT
};

struct HWA_LORVO_MAC_TYPE_ROW {
    u32 LibraryType;  // HWA_LORVO_MAC_TYPE
    u32 SharedType;   // lorvo_mac_type
    u32 Capabilities; // bit n: capability n
};

extern const HWA_LORVO_MAC_TYPE_ROW _HwaLorvoMacTypeTable[];
extern const u32 _HwaLorvoMacTypeTableRows;

// The first row of a library type; NULL for a value that is not one.
const HWA_LORVO_MAC_TYPE_ROW* _HwaLorvoFindMacTypeRow(u32 libraryType);
BOOLEAN _HwaLorvoMacHas(u32 libraryType, HWA_LORVO_CAPABILITY capability);
// The library MAC type of a shared MAC type (HWA_LORVO_MAC_NONE for one the library does not know).
u32 _HwaLorvoLibraryMacTypeFromShared(u32 sharedMacType);
