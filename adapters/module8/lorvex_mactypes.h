// Library MAC types of the simulated 100-gigabit family and what each can do.
//
// The shared code classifies a device into lorvex_mac_type (lorvex_set_mac_type); the library's numbers
// are HWA_LORVEX_MAC_TYPE (src/hwamactypes.h). The family has one controller and no capability that
// sets one apart; the table is still the only place that turns one number into the other.
#pragma once
#include "hwamactypes.h"
#include "hwatypes.h"

struct HWA_LORVEX_MAC_TYPE_ROW {
    u32 LibraryType; // HWA_LORVEX_MAC_TYPE
    u32 SharedType;  // lorvex_mac_type
};

extern const HWA_LORVEX_MAC_TYPE_ROW _HwaLorvexMacTypeTable[];
extern const u32 _HwaLorvexMacTypeTableRows;

// The library MAC type of a shared MAC type (HWA_LORVEX_MAC_NONE for one the library does not know).
u32 _HwaLorvexLibraryMacTypeFromShared(u32 sharedMacType);
