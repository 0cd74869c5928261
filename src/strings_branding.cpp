// The fallback branding table: the product texts of the maker's functions that no family module claims.
//
// Each family module keeps its own branding table beside its code (adapters/moduleN/moduleN_branding.cpp);
// every table, this one included, is searched by _HwaFindBrandingEntry: vendor and device id compare
// exactly, subsystem vendor, subsystem and revision match either exactly or through the wildcards
// 0xFFFF / 0xFF, the first matching row wins (board-specific rows therefore precede the general row of
// their device), and the last row is the default.
//
// Device ids (vendor 0x6E2B): 0x7F00 ... 0x7F04, the maker's functions beside its adapters.
#include "hwastrings.h"

// One row per line keeps the table readable as a table.
// clang-format off
// Functions of the maker that are not network controllers, and the default row.
const HWA_BRANDING_ENTRY _HwaFallbackBrandingTable[] = {
    {0x6E2B, 0x7F00, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Adapter Management Controller", ""},
    {0x6E2B, 0x7F01, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Adapter PCIe Switch Port", ""},
    {0x6E2B, 0x7F02, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Crypto Offload Function", ""},
    {0x6E2B, 0x7F03, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Storage Offload Function", ""},
    {0x6E2B, 0x7F04, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Precision Timing Function", ""},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Unknown Device", ""},
};
static_assert(sizeof(_HwaFallbackBrandingTable) / sizeof(HWA_BRANDING_ENTRY) == HWA_FALLBACK_BRANDING_ENTRIES);
// clang-format on
