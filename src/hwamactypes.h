// Library MAC types: the controller code an adapter carries (HwaGetMacType) and the numbers each family
// gives its members.
//
// A library MAC type names its family by the module number in its upper half, so the families' codes
// never overlap: module N's are HWA_MAKE_MAC_TYPE(N, member). Each family numbers its own members, and
// those numbers are a fact of the whole library, not of the family's code alone: the diagnostics engines
// and the tools tell controllers apart by them. They are named here, once per family, each as the full
// library type built from the family's named module number, so that a comparison with an adapter's
// HWA_MAC_TYPE reads the same for every family. What a type can do is the family's business (module 0:
// the capability table in kelto_mactypes.h, the only chip classifier of the gigabit code); a type is
// compared with == (or a switch case) only where one chip is meant, never ordered.
#pragma once
#include "hwatypes.h"

// Library controller code: family module number (0-9) in bits 16-31, family member in bits 0-15;
// 0 means that no family has claimed the adapter.
typedef u32 HWA_MAC_TYPE;
#define HWA_MAC_TYPE_MODULE(t) (((u32)(t) >> 16) & 0xFFFFu)
#define HWA_MAC_TYPE_MEMBER(t) ((u32)(t)&0xFFFFu)
#define HWA_MAKE_MAC_TYPE(module, member) ((((u32)(module)&0xFFFFu) << 16) | ((u32)(member)&0xFFFFu))

// The family modules' numbers: each module's index in the family-module registry and the upper half of
// its MAC types.
#define HWA_KELTO_MODULE 0u  // gigabit
#define HWA_MIRDO_MODULE 1u  // 10/100
#define HWA_SORVA_MODULE 2u  // first 10-gigabit family
#define HWA_TUNDRO_MODULE 3u // 10-gigabit
#define HWA_BEXEL_MODULE 4u  // 10-gigabit iWARP
#define HWA_QUILLO_MODULE 5u // 40-gigabit
#define HWA_ZANDOR_MODULE 6u // switch host interface
#define HWA_LORVO_MODULE 7u  // 100-gigabit
#define HWA_LORVEX_MODULE 8u // simulated 100-gigabit
#define HWA_DRISK_MODULE 9u  // programmable adapter

// ---- module 0: gigabit (Kelto) ------------------------------------------------------------------------

// The numbers between the members are never used.
enum HWA_KELTO_MAC_TYPE : u32 {
    HWA_KELTO_MAC_NONE = 0, // not a module-0 device (or the type is not known yet)
    HWA_KELTO_MAC_G101 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 1),  // g101
    HWA_KELTO_MAC_G102 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 3),  // g102
    HWA_KELTO_MAC_G103 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 6),  // g103
    HWA_KELTO_MAC_G104 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 7),  // g104
    HWA_KELTO_MAC_G105 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 8),  // g105, g106 and their revisions
    HWA_KELTO_MAC_G107 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 11), // g107 and its revision 2
    HWA_KELTO_MAC_G108 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 13), // g108 and its revision 2
    HWA_KELTO_MAC_G109 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 20), // g109, g110
    HWA_KELTO_MAC_G111 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 30), // g111
    HWA_KELTO_MAC_G112 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 31), // g112, g113
    HWA_KELTO_MAC_G114 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 40), // g114
    HWA_KELTO_MAC_G116 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 50), // g116 (platform hub)
    HWA_KELTO_MAC_G117 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 51), // g117 (platform hub)
    HWA_KELTO_MAC_G118 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 52), // g118 (platform hub)
    HWA_KELTO_MAC_G119 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 53), // g119 (platform hub)
    HWA_KELTO_MAC_G120 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 54), // g120 (platform hub)
    HWA_KELTO_MAC_G121 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 55), // g121 (platform hub)
    HWA_KELTO_MAC_G122 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 57), // g122 (platform hub)
    // g123 (platform hub; the update tool's board)
    HWA_KELTO_MAC_G123 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 58),
    // the newest hub generation (outside the glue's hub range)
    HWA_KELTO_MAC_HUB_NEXT = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 59),
    HWA_KELTO_MAC_G124 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 60),    // g124
    HWA_KELTO_MAC_G125 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 62),    // g125
    HWA_KELTO_MAC_G125_VF = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 63), // g125 virtual function
    HWA_KELTO_MAC_G126 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 64),    // g126
    HWA_KELTO_MAC_G127 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 65),    // g127
    HWA_KELTO_MAC_G127_VF = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 66), // g127 virtual function
    HWA_KELTO_MAC_G128 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 67),    // g128
    HWA_KELTO_MAC_G129 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 68),    // g129
    HWA_KELTO_MAC_G130 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 69),    // g130
    HWA_KELTO_MAC_G131 = HWA_MAKE_MAC_TYPE(HWA_KELTO_MODULE, 70),    // g131
    HWA_KELTO_MAC_TYPE_LIMIT                                         // one above the largest type
};

// ---- module 1: 10/100 (Mirdo) ----------------------------------------------------------------------------

// A first-generation part (id-table variant 0) carries its PCI revision as its member number; every later
// generation is one type. Members 0x0E to 0x10 are the types the PHY-based refinement names.
enum HWA_MIRDO_MAC_TYPE : u32 {
    HWA_MIRDO_MAC_NONE = 0, // not a module-1 device
    // first generation, revision 0 (the revision is added)
    HWA_MIRDO_MAC_CLASSIC = HWA_MAKE_MAC_TYPE(HWA_MIRDO_MODULE, 0x00),
    // the first first-generation revision counted as newer
    HWA_MIRDO_MAC_CLASSIC_NEWER = HWA_MAKE_MAC_TYPE(HWA_MIRDO_MODULE, 0x08),
    // refined by an A-group PHY or the first B-group PHY
    HWA_MIRDO_MAC_PHY_A = HWA_MAKE_MAC_TYPE(HWA_MIRDO_MODULE, 0x0E),
    HWA_MIRDO_MAC_PHY_B2 = HWA_MAKE_MAC_TYPE(HWA_MIRDO_MODULE, 0x0F), // refined by the second B-group PHY
    HWA_MIRDO_MAC_PHY_B3 = HWA_MAKE_MAC_TYPE(HWA_MIRDO_MODULE, 0x10), // refined by the third B-group PHY
    // every later generation (id-table variants 2 to 7)
    HWA_MIRDO_MAC_LATER = HWA_MAKE_MAC_TYPE(HWA_MIRDO_MODULE, 0x11),
    // one above the largest first-generation revision
    HWA_MIRDO_MAC_TYPE_LIMIT = HWA_MAKE_MAC_TYPE(HWA_MIRDO_MODULE, 0x100)
};

// ---- module 2: first 10-gigabit family (Sorva) ----------------------------------------------------------

// One member: the family's four devices share it.
enum HWA_SORVA_MAC_TYPE : u32 {
    HWA_SORVA_MAC_NONE = 0,                                       // not a module-2 device
    HWA_SORVA_MAC_SORVA = HWA_MAKE_MAC_TYPE(HWA_SORVA_MODULE, 1), // the first 10-gigabit controllers
};

// ---- module 3: 10-gigabit (Tundro) ---------------------------------------------------------------------

// Every virtual function of the family shares one member number, above every physical function's.
enum HWA_TUNDRO_MAC_TYPE : u32 {
    HWA_TUNDRO_MAC_NONE = 0,                                         // not a module-3 device
    HWA_TUNDRO_MAC_T101 = HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, 1),   // t101
    HWA_TUNDRO_MAC_T102 = HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, 2),   // t102 (also the t103 adapters)
    HWA_TUNDRO_MAC_T104 = HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, 3),   // t104
    HWA_TUNDRO_MAC_T105 = HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, 4),   // t105
    HWA_TUNDRO_MAC_T106_X = HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, 5), // t106, x variant
    HWA_TUNDRO_MAC_T106_A = HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, 6), // t106, a variant
    HWA_TUNDRO_MAC_VF = HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, 0x64),  // every virtual function of the family
};

// ---- module 4: 10-gigabit iWARP (Bexel) -----------------------------------------------------------------

// The family's own PCI vendor id (no other family uses it).
#define HWA_BEXEL_VENDOR_ID 0x1678u

enum HWA_BEXEL_MAC_TYPE : u32 {
    HWA_BEXEL_MAC_NONE = 0, // not a module-4 device
    // both Bexel devices (one- and two-port boards)
    HWA_BEXEL_MAC_BX = HWA_MAKE_MAC_TYPE(HWA_BEXEL_MODULE, 1),
};

// ---- module 5: 40-gigabit (Quillo) -----------------------------------------------------------------------

// The physical functions' member number is the shared code's MAC type; both generations' virtual
// functions share one type, and a device of the vendor that the shared code's table lacks has none.
enum HWA_QUILLO_MAC_TYPE : u32 {
    HWA_QUILLO_MAC_NONE = 0,                                        // not a module-5 device
    HWA_QUILLO_MAC_G1 = HWA_MAKE_MAC_TYPE(HWA_QUILLO_MODULE, 1),    // first-generation physical function
    HWA_QUILLO_MAC_G2 = HWA_MAKE_MAC_TYPE(HWA_QUILLO_MODULE, 3),    // second-generation PF (flash behind SPI)
    HWA_QUILLO_MAC_VF = HWA_MAKE_MAC_TYPE(HWA_QUILLO_MODULE, 0x64), // a virtual function of either generation
};

// ---- module 6: switch host interface (Zandor) ----------------------------------------------------------

// The member number is the shared code's MAC type (1 PF, 2 VF).
enum HWA_ZANDOR_MAC_TYPE : u32 {
    HWA_ZANDOR_MAC_NONE = 0,                                     // not a module-6 device
    HWA_ZANDOR_MAC_PF = HWA_MAKE_MAC_TYPE(HWA_ZANDOR_MODULE, 1), // physical function
    HWA_ZANDOR_MAC_VF = HWA_MAKE_MAC_TYPE(HWA_ZANDOR_MODULE, 2), // virtual function
};

// ---- module 7: 100-gigabit (Lorvo) ---------------------------------------------------------------------

// The shared code's first group and its switch-mode device share member 1; the second group is member 2.
enum HWA_LORVO_MAC_TYPE : u32 {
    HWA_LORVO_MAC_NONE = 0,                                    // not a module-7 device
    HWA_LORVO_MAC_L1 = HWA_MAKE_MAC_TYPE(HWA_LORVO_MODULE, 1), // first group and the switch-mode device
    HWA_LORVO_MAC_L2 = HWA_MAKE_MAC_TYPE(HWA_LORVO_MODULE, 2), // second group
};

// ---- module 8: simulated 100-gigabit (Lorvex) -----------------------------------------------------------

// The shared code's only MAC type (1, the simulated controller) is member 1.
enum HWA_LORVEX_MAC_TYPE : u32 {
    HWA_LORVEX_MAC_NONE = 0,                                          // not a module-8 device
    HWA_LORVEX_MAC_SIMULATED = HWA_MAKE_MAC_TYPE(HWA_LORVEX_MODULE, 1), // the simulated controller
};

// ---- module 9: programmable adapter (Drisk) ---------------------------------------------------------------

// The member number is the shared code's MAC type (1: the programmable adapter).
enum HWA_DRISK_MAC_TYPE : u32 {
    HWA_DRISK_MAC_NONE = 0,                                              // not a module-9 device
    HWA_DRISK_MAC_PROGRAMMABLE = HWA_MAKE_MAC_TYPE(HWA_DRISK_MODULE, 1), // the programmable adapter
};
