// Library MAC types of the switch-host module and what each can do.
//
// The shared code numbers its functions with zandor_mac_type (1 PF, 2 VF); the library's number is
// HWA_ZANDOR_MAC_TYPE (src/hwamactypes.h). Decisions of the glue on the kind of function read the
// capability flags of the type's row here; a type number is compared only where one type is meant.
#pragma once
#include "hwamactypes.h"
#include "hwatypes.h"

enum HWA_ZANDOR_CAPABILITY : u32 {
    // Talks to the switch manager through the switch-manager mailbox.
    HWA_ZANDOR_CAP_SWITCH_MANAGER_MAILBOX,
    // A virtual function: talks to its PF through the PF/VF mailbox.
    HWA_ZANDOR_CAP_VIRTUAL_FUNCTION,
    HWA_ZANDOR_CAP_COUNT
};

struct HWA_ZANDOR_MAC_TYPE_ROW {
    u32 LibraryType;  // HWA_ZANDOR_MAC_TYPE
    u32 SharedType;   // zandor_mac_type
    u32 Capabilities; // bit n: capability n
};

extern const HWA_ZANDOR_MAC_TYPE_ROW _HwaZandorMacTypeTable[];
extern const u32 _HwaZandorMacTypeTableRows;

// The row of a library type; NULL for a value that is not one.
const HWA_ZANDOR_MAC_TYPE_ROW* _HwaZandorFindMacTypeRow(u32 libraryType);
BOOLEAN _HwaZandorMacHas(u32 libraryType, HWA_ZANDOR_CAPABILITY capability);
// The library MAC type of a shared MAC type (0 for one the library does not know).
u32 _HwaZandorLibraryMacTypeFromShared(u32 sharedMacType);
