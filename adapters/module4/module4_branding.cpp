// Branding table of family module 4, 10-gigabit iWARP controller (Bexel): the product texts by PCI ids. The
// rows follow the library's lookup rules (_HwaFindBrandingEntry, hwastrings.h): the first matching row
// wins, so board-specific rows precede the general row of their device, and the last row is the default.
// This family's devices carry its own vendor id, and the table ends with an ordinary product row, which
// serves as its default.
//
// Device ids:
//   vendor 0x1678 (the family's own), 0x0710 and 0x0711
#include "module4.h"

// One row per line keeps the table readable as a table.
// clang-format off
const HWA_BRANDING_ENTRY _HwaModule4BrandingTable[] = {
    {0x1678, 0x0711, 0x1678, 0x0A02, 0xFF, 0xFF, "Bexel 10GbE iWARP Dual Port Adapter BX-12 LP", "BX2"},
    {0x1678, 0x0711, 0x1678, 0x0A01, 0xFF, 0xFF, "Bexel 10GbE iWARP Dual Port Adapter BX-12", "BX2"},
    {0x1678, 0x0711, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Bexel 10GbE iWARP Dual Port Adapter", "BX2"},
    {0x1678, 0x0710, 0x1678, 0x0901, 0xFF, 0xFF, "Bexel 10GbE iWARP Adapter BX-11 LP", "BX1"},
    {0x1678, 0x0710, 0x1678, 0x0900, 0xFF, 0xFF, "Bexel 10GbE iWARP Adapter BX-11", "BX1"},
    {0x1678, 0x0710, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Bexel 10GbE iWARP Adapter", "BX1"},
};
static_assert(sizeof(_HwaModule4BrandingTable) / sizeof(HWA_BRANDING_ENTRY) == HWA_MODULE4_BRANDING_ENTRIES);
// clang-format on
