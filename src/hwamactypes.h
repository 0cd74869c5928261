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

// ---- module 1: 10/100 (Mirdo) ----------------------------------------------------------------------------

// A first-generation part (id-table variant 0) carries its PCI revision as its member number; every later
// generation is one type. 0x1000E to 0x10010 are the types the PHY-based refinement names.
enum HWA_MIRDO_MAC_TYPE : u32 {
    HWA_MIRDO_MAC_NONE = 0,                // not a module-1 device
    HWA_MIRDO_MAC_CLASSIC = 0x10000,       // first generation, revision 0 (the revision is added)
    HWA_MIRDO_MAC_CLASSIC_NEWER = 0x10008, // the first first-generation revision counted as newer
    HWA_MIRDO_MAC_PHY_A = 0x1000E,         // refined by an A-group PHY or the first B-group PHY
    HWA_MIRDO_MAC_PHY_B2 = 0x1000F,        // refined by the second B-group PHY
    HWA_MIRDO_MAC_PHY_B3 = 0x10010,        // refined by the third B-group PHY
    HWA_MIRDO_MAC_LATER = 0x10011,         // every later generation (id-table variants 2 to 7)
    HWA_MIRDO_MAC_TYPE_LIMIT = 0x10100     // one above the largest first-generation revision
};

// ---- module 2: first 10-gigabit family (Sorva) ----------------------------------------------------------

// One member: the family's four devices share it (the adapter's HWA_MAC_TYPE is 0x20001).
enum HWA_SORVA_MAC_TYPE : u32 {
    HWA_SORVA_MAC_NONE = 0,  // not a module-2 device
    HWA_SORVA_MAC_SORVA = 1, // the first 10-gigabit controllers
};

// ---- module 3: 10-gigabit (Tundro) ---------------------------------------------------------------------

// The family's member numbers; an adapter's HWA_MAC_TYPE is HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, member)
// (0x30001 ... 0x30006, 0x30064). The numbers keep an order that code relies on: a type "and above"
// takes in the virtual functions, which share one number above every physical function.
#define HWA_TUNDRO_MODULE 3u
enum HWA_TUNDRO_MAC_TYPE : u32 {
    HWA_TUNDRO_MAC_NONE = 0,   // not a module-3 device
    HWA_TUNDRO_MAC_T101 = 1,   // t101
    HWA_TUNDRO_MAC_T102 = 2,   // t102 (also the t103 adapters)
    HWA_TUNDRO_MAC_T104 = 3,   // t104
    HWA_TUNDRO_MAC_T105 = 4,   // t105
    HWA_TUNDRO_MAC_T106_X = 5, // t106, x variant
    HWA_TUNDRO_MAC_T106_A = 6, // t106, a variant
    HWA_TUNDRO_MAC_VF = 0x64,  // every virtual function of the family
    HWA_TUNDRO_MAC_TYPE_LIMIT  // one above the largest member
};

// ---- module 4: 10-gigabit iWARP (Bexel) -----------------------------------------------------------------

// The family's own PCI vendor id (no other family uses it).
#define HWA_BEXEL_VENDOR_ID 0x1678u

enum HWA_BEXEL_MAC_TYPE : u32 {
    HWA_BEXEL_MAC_NONE = 0,                       // not a module-4 device
    HWA_BEXEL_MAC_BX = HWA_MAKE_MAC_TYPE(4u, 1u), // both Bexel devices (one- and two-port boards)
};

// ---- module 6: switch host interface (Zandor) ----------------------------------------------------------

// The member number is the shared code's MAC type (1 PF, 2 VF).
enum HWA_ZANDOR_MAC_TYPE : u32 {
    HWA_ZANDOR_MAC_NONE = 0,                     // not a module-6 device
    HWA_ZANDOR_MAC_PF = HWA_MAKE_MAC_TYPE(6, 1), // physical function (0x60001)
    HWA_ZANDOR_MAC_VF = HWA_MAKE_MAC_TYPE(6, 2), // virtual function (0x60002)
};

// ---- further modules -------------------------------------------------------------------------------------

// Each family's member numbers join here, in a section of their own in module order, when the family's
// code comes into the build (an enum HWA_<FAMILY>_MAC_TYPE of member numbers, as module 0's above).
