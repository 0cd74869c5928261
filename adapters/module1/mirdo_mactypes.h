// Library MAC types of the 10/100 module and what each of them can do. Every decision of the family's code
// on the kind of controller reads the capability table below; no code compares MAC types itself.
#pragma once
#include "hwamactypes.h"
#include "hwatypes.h"

// What a MAC type can do or how it behaves.
enum HWA_MIRDO_CAPABILITY : u32 {
    // A newer controller: the configure command takes 24 bytes, the LED is switched off with 5.
    HWA_MIRDO_CAP_NEWER = 0x1u,
};

// One row: the MAC types from First to Last (inclusive) and their capability flags.
struct HWA_MIRDO_MAC_TYPE_ROW {
    u32 First;
    u32 Last;
    u32 Capabilities;
    const char* Name;
};

// The capability table, rows in ascending order of MAC type, without gaps from HWA_MIRDO_MAC_CLASSIC up.
extern const HWA_MIRDO_MAC_TYPE_ROW _HwaMirdoMacTypeTable[];
extern const u32 _HwaMirdoMacTypeTableRows;

// The row of a MAC type, NULL for a type outside the family.
const HWA_MIRDO_MAC_TYPE_ROW* _HwaMirdoFindMacTypeRow(u32 macType);
// Whether the MAC type has the capability (FALSE for a type outside the family).
BOOLEAN _HwaMirdoMacHas(u32 macType, HWA_MIRDO_CAPABILITY capability);
