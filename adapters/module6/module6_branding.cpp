// Branding table of family module 6, switch host interface (Zandor): the product texts by PCI ids. The rows
// follow the library's lookup rules (_HwaFindBrandingEntry, hwastrings.h): the first matching row wins, so
// board-specific rows precede the general row of their device, and the last row is the default. It ends
// with the "Unknown Device" row.
//
// Device ids (vendor 0x6E2B):
//   0x7C00 ... 0x7C02, virtual function 0x7C0F
#include "module6.h"

// One row per line keeps the table readable as a table.
// clang-format off
const HWA_BRANDING_ENTRY _HwaModule6BrandingTable[] = {
    {0x6E2B, 0x7C00, 0x7D09, 0x4F3D, 0xFF, 0xFF, "Orvane(R) Zandor Switch Host Interface Z-0 Rack", ""},
    {0x6E2B, 0x7C00, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Zandor Switch Host Interface Z-0", ""},
    {0x6E2B, 0x7C01, 0x4D6B, 0xDB5B, 0xFF, 0xFF, "Orvane(R) Zandor Switch Host Interface Z-1 Workstation", ""},
    {0x6E2B, 0x7C01, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Zandor Switch Host Interface Z-1", ""},
    {0x6E2B, 0x7C02, 0x5C21, 0xE9E0, 0xFF, 0xFF, "Orvane(R) Zandor Switch Host Interface Z-2 Retail", ""},
    {0x6E2B, 0x7C02, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Zandor Switch Host Interface Z-2", ""},
    {0x6E2B, 0x7C0F, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Zandor Switch Host Virtual Function", ""},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Unknown Device", ""},
};
static_assert(sizeof(_HwaModule6BrandingTable) / sizeof(HWA_BRANDING_ENTRY) == HWA_MODULE6_BRANDING_ENTRIES);
// clang-format on
