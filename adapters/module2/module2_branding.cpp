// Branding table of family module 2, first 10-gigabit family (Sorva): the product texts by PCI ids. The
// rows follow the library's lookup rules (_HwaFindBrandingEntry, hwastrings.h): the first matching row
// wins, so board-specific rows precede the general row of their device, and the last row is the default. It
// ends with the "Unknown Device" row.
//
// Device ids (vendor 0x6E2B):
//   0x7B10 ... 0x7B13
#include "module2.h"

// One row per line keeps the table readable as a table.
// clang-format off
const HWA_BRANDING_ENTRY _HwaModule2BrandingTable[] = {
    {0x6E2B, 0x7B10, 0x6E2B, 0xDC52, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit SR Server Card Rack", ""},
    {0x6E2B, 0x7B10, 0x5C21, 0x14C2, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit SR Server Card Workstation", ""},
    {0x6E2B, 0x7B10, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit SR Server Card", ""},
    {0x6E2B, 0x7B11, 0x5C21, 0x9050, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit LR Server Card Workstation", ""},
    {0x6E2B, 0x7B11, 0x6E2B, 0xBF2C, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit LR Server Card Retail", ""},
    {0x6E2B, 0x7B11, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit LR Server Card", ""},
    {0x6E2B, 0x7B12, 0x2F44, 0xBEA5, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit CX4 Server Card Retail", ""},
    {0x6E2B, 0x7B12, 0x4D6B, 0x1528, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit CX4 Server Card Rev. B", ""},
    {0x6E2B, 0x7B12, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit CX4 Server Card", ""},
    {0x6E2B, 0x7B13, 0x4D6B, 0x5D2F, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit XAUI Server Card Rev. B", ""},
    {0x6E2B, 0x7B13, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Sorva 10 Gigabit XAUI Server Card", ""},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Unknown Device", ""},
};
static_assert(sizeof(_HwaModule2BrandingTable) / sizeof(HWA_BRANDING_ENTRY) == HWA_MODULE2_BRANDING_ENTRIES);
// clang-format on
