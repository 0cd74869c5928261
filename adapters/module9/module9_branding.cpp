// Branding table of family module 9, programmable adapter (Drisk): the product texts by PCI ids. The rows
// follow the library's lookup rules (_HwaFindBrandingEntry, hwastrings.h): the first matching row wins, so
// board-specific rows precede the general row of their device, and the last row is the default. It ends
// with the "Unknown Device" row.
//
// Device ids (vendor 0x6E2B):
//   0xD200
#include "module9.h"

// One row per line keeps the table readable as a table.
// clang-format off
const HWA_BRANDING_ENTRY _HwaModule9BrandingTable[] = {
    {0x6E2B, 0xD200, 0x6E2B, 0x0001, 0xFF, 0xFF, "Orvane(R) Drisk Programmable Adapter D-1", ""},
    {0x6E2B, 0xD200, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Drisk Programmable Adapter", ""},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Unknown Device", ""},
};
static_assert(sizeof(_HwaModule9BrandingTable) / sizeof(HWA_BRANDING_ENTRY) == HWA_MODULE9_BRANDING_ENTRIES);
// clang-format on
