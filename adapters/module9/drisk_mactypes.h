// Library MAC types of the programmable-adapter module and what each can do.
//
// The shared code classifies a device into drisk_mac_type (drisk_set_mac_type); the library's number is
// HWA_DRISK_MAC_TYPE (src/hwamactypes.h). Decisions of the glue on a kind of device read the capability
// flags of its row here; a type number is compared only where one type is meant.
#pragma once
#include "hwamactypes.h"
#include "hwatypes.h"

enum HWA_DRISK_CAPABILITY : u32 {
    // The device's flash sits behind its logic: an open with flash access describes it as a protected
    // part of fixed geometry (nothing is probed).
    HWA_DRISK_CAP_PROTECTED_FLASH,
    HWA_DRISK_CAP_COUNT
};

struct HWA_DRISK_MAC_TYPE_ROW {
    u32 LibraryType;  // HWA_DRISK_MAC_TYPE
    u32 SharedType;   // drisk_mac_type
    u32 Capabilities; // bit n: capability n
};

extern const HWA_DRISK_MAC_TYPE_ROW _HwaDriskMacTypeTable[];
extern const u32 _HwaDriskMacTypeTableRows;

// The row of a library type; NULL for a value that is not one.
const HWA_DRISK_MAC_TYPE_ROW* _HwaDriskFindMacTypeRow(u32 libraryType);
BOOLEAN _HwaDriskMacHas(u32 libraryType, HWA_DRISK_CAPABILITY capability);
// The library MAC type of a shared MAC type (HWA_DRISK_MAC_NONE for one the library does not know).
u32 _HwaDriskLibraryMacTypeFromShared(u32 sharedMacType);
