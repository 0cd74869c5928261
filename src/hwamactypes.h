// Library MAC types: the controller code an adapter carries (HwaGetMacType) and the numbers each family
// gives its members.
//
// A library MAC type names its family by the module number in its upper half, so the families' codes
// never overlap: module N's are HWA_MAKE_MAC_TYPE(N, member). Each family numbers its own members, and
// those numbers are a fact of the whole library, not of the family's code alone: the diagnostics engines
// and the tools tell controllers apart by them. They are named here, once per family; what a type can
// do is the family's business (module 0: the capability table in kelto_mactypes.h, the only chip
// classifier of the gigabit code).
#pragma once
#include "hwatypes.h"

// Library controller code: family module number (0-9) in bits 16-31, family member in bits 0-15;
// 0 means that no family has claimed the adapter.
typedef u32 HWA_MAC_TYPE;
#define HWA_MAC_TYPE_MODULE(t) (((u32)(t) >> 16) & 0xFFFFu)
#define HWA_MAC_TYPE_MEMBER(t) ((u32)(t)&0xFFFFu)
#define HWA_MAKE_MAC_TYPE(module, member) ((((u32)(module)&0xFFFFu) << 16) | ((u32)(member)&0xFFFFu))

// ---- module 0: gigabit (Kelto) ------------------------------------------------------------------------

// The values are fixed (they are the adapter's HWA_MAC_TYPE); the numbers between them are never used.
enum HWA_KELTO_MAC_TYPE : u32 {
    HWA_KELTO_MAC_NONE = 0,      // not a module-0 device (or the type is not known yet)
    HWA_KELTO_MAC_G101 = 1,      // g101
    HWA_KELTO_MAC_G102 = 3,      // g102
    HWA_KELTO_MAC_G103 = 6,      // g103
    HWA_KELTO_MAC_G104 = 7,      // g104
    HWA_KELTO_MAC_G105 = 8,      // g105, g106 and their revisions
    HWA_KELTO_MAC_G107 = 11,     // g107 and its revision 2
    HWA_KELTO_MAC_G108 = 13,     // g108 and its revision 2
    HWA_KELTO_MAC_G109 = 20,     // g109, g110
    HWA_KELTO_MAC_G111 = 30,     // g111
    HWA_KELTO_MAC_G112 = 31,     // g112, g113
    HWA_KELTO_MAC_G114 = 40,     // g114
    HWA_KELTO_MAC_G116 = 50,     // g116 (platform hub)
    HWA_KELTO_MAC_G117 = 51,     // g117 (platform hub)
    HWA_KELTO_MAC_G118 = 52,     // g118 (platform hub)
    HWA_KELTO_MAC_G119 = 53,     // g119 (platform hub)
    HWA_KELTO_MAC_G120 = 54,     // g120 (platform hub)
    HWA_KELTO_MAC_G121 = 55,     // g121 (platform hub)
    HWA_KELTO_MAC_G122 = 57,     // g122 (platform hub)
    HWA_KELTO_MAC_G123 = 58,     // g123 (platform hub; the update tool's board)
    HWA_KELTO_MAC_HUB_NEXT = 59, // the newest hub generation (outside the glue's hub range)
    HWA_KELTO_MAC_G124 = 60,     // g124
    HWA_KELTO_MAC_G125 = 62,     // g125
    HWA_KELTO_MAC_G125_VF = 63,  // g125 virtual function
    HWA_KELTO_MAC_G126 = 64,     // g126
    HWA_KELTO_MAC_G127 = 65,     // g127
    HWA_KELTO_MAC_G127_VF = 66,  // g127 virtual function
    HWA_KELTO_MAC_G128 = 67,     // g128
    HWA_KELTO_MAC_G129 = 68,     // g129
    HWA_KELTO_MAC_G130 = 69,     // g130
    HWA_KELTO_MAC_G131 = 70,     // g131
    HWA_KELTO_MAC_TYPE_LIMIT     // one above the largest type
};

// ---- modules 1 to 9 -------------------------------------------------------------------------------------

// Each family's member numbers join here, in a section of their own in module order, when the family's
// code comes into the build (an enum HWA_<FAMILY>_MAC_TYPE of member numbers, as module 0's above).

// ---- module 6: switch host interface (Zandor) ----------------------------------------------------------

// The member number is the shared code's MAC type (1 PF, 2 VF).
enum HWA_ZANDOR_MAC_TYPE : u32 {
    HWA_ZANDOR_MAC_NONE = 0,                     // not a module-6 device
    HWA_ZANDOR_MAC_PF = HWA_MAKE_MAC_TYPE(6, 1), // physical function (0x60001)
    HWA_ZANDOR_MAC_VF = HWA_MAKE_MAC_TYPE(6, 2), // virtual function (0x60002)
};
