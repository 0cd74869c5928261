// Branding table of family module 8, simulated 100-gigabit controller (Lorvex): the product texts by PCI
// ids. The rows follow the library's lookup rules (_HwaFindBrandingEntry, hwastrings.h): the first matching
// row wins, so board-specific rows precede the general row of their device, and the last row is the
// default. It ends with the "Unknown Device" row.
//
// Device ids (vendor 0x6E2B):
//   0xD1F0
#include "module8.h"

// One row per line keeps the table readable as a table.
// clang-format off
const HWA_BRANDING_ENTRY _HwaModule8BrandingTable[] = {
    {0x6E2B, 0xD1F0, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvex Simulated 100 Gigabit Controller", ""},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Unknown Device", ""},
};
static_assert(sizeof(_HwaModule8BrandingTable) / sizeof(HWA_BRANDING_ENTRY) == HWA_MODULE8_BRANDING_ENTRIES);
// clang-format on
