// Branding table of family module 7, 100-gigabit controllers (Lorvo): the product texts by PCI ids. The
// rows follow the library's lookup rules (_HwaFindBrandingEntry, hwastrings.h): the first matching row
// wins, so board-specific rows precede the general row of their device, and the last row is the default. It
// ends with the "Unknown Device" row.
//
// Device ids (vendor 0x6E2B):
//   0xD100 ... 0xD103, 0xD110, 0xD120 ... 0xD122, 0xD130 ... 0xD134, 0xD140 ... 0xD144,
//   0xD150 ... 0xD154
#include "module7.h"

// One row per line keeps the table readable as a table.
// clang-format off
const HWA_BRANDING_ENTRY _HwaModule7BrandingTable[] = {
    {0x6E2B, 0xD100, 0x7D09, 0x010A, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit OCP Card L00 Rack", ""},
    {0x6E2B, 0xD100, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit OCP Card L00", ""},
    {0x6E2B, 0xD101, 0x108E, 0xEE14, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit QSFP28 Server Card L01 Retail", ""},
    {0x6E2B, 0xD101, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit QSFP28 Server Card L01", ""},
    {0x6E2B, 0xD102, 0x4D6B, 0xFFC8, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Dual QSFP28 Card L02 Retail", ""},
    {0x6E2B, 0xD102, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Dual QSFP28 Card L02", ""},
    {0x6E2B, 0xD103, 0x6E2B, 0x1BBA, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Backplane Connection L03 Rev. B", ""},
    {0x6E2B, 0xD103, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Backplane Connection L03", ""},
    {0x6E2B, 0xD110, 0x4D6B, 0x3B57, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Switch-Mode Device LP", ""},
    {0x6E2B, 0xD110, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Switch-Mode Device", ""},
    {0x6E2B, 0xD120, 0x4D6B, 0x5136, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Dual QSFP28 Card L20 Retail", ""},
    {0x6E2B, 0xD120, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Dual QSFP28 Card L20", ""},
    {0x6E2B, 0xD121, 0x2F44, 0x506B, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Backplane Connection L21 Rev. B", ""},
    {0x6E2B, 0xD121, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Backplane Connection L21", ""},
    {0x6E2B, 0xD122, 0x4D6B, 0xF5DB, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit SFP28 Server Card L22 Rev. C", ""},
    {0x6E2B, 0xD122, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit SFP28 Server Card L22", ""},
    {0x6E2B, 0xD130, 0x7D09, 0x6676, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Backplane Connection L30 Blade", ""},
    {0x6E2B, 0xD130, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Backplane Connection L30", ""},
    {0x6E2B, 0xD131, 0x4D6B, 0x8A15, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit SFP28 Server Card L31 Embedded", ""},
    {0x6E2B, 0xD131, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit SFP28 Server Card L31", ""},
    {0x6E2B, 0xD132, 0x108E, 0x2D60, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit OCP Card L32 Rack", ""},
    {0x6E2B, 0xD132, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit OCP Card L32", ""},
    {0x6E2B, 0xD133, 0x5C21, 0x06A1, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit QSFP28 Server Card L33 Retail", ""},
    {0x6E2B, 0xD133, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit QSFP28 Server Card L33", ""},
    {0x6E2B, 0xD134, 0x108E, 0x6FCC, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Dual QSFP28 Card L34 Retail", ""},
    {0x6E2B, 0xD134, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 100 Gigabit Dual QSFP28 Card L34", ""},
    {0x6E2B, 0xD140, 0x6E2B, 0x4924, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit SFP28 Server Card L40 Rev. C", ""},
    {0x6E2B, 0xD140, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit SFP28 Server Card L40", ""},
    {0x6E2B, 0xD141, 0x5C21, 0xD4B4, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit OCP Card L41 Thermal+", ""},
    {0x6E2B, 0xD141, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit OCP Card L41", ""},
    {0x6E2B, 0xD142, 0x6E2B, 0x8D86, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit QSFP28 Server Card L42 LP", ""},
    {0x6E2B, 0xD142, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit QSFP28 Server Card L42", ""},
    {0x6E2B, 0xD143, 0x4D6B, 0x9CD5, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit Dual QSFP28 Card L43 OCP", ""},
    {0x6E2B, 0xD143, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit Dual QSFP28 Card L43", ""},
    {0x6E2B, 0xD144, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit Backplane Connection L44", ""},
    {0x6E2B, 0xD150, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit OCP Card L50", ""},
    {0x6E2B, 0xD151, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit QSFP28 Server Card L51", ""},
    {0x6E2B, 0xD152, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit Dual QSFP28 Card L52", ""},
    {0x6E2B, 0xD153, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit Backplane Connection L53", ""},
    {0x6E2B, 0xD154, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Orvane(R) Lorvo 25 Gigabit SFP28 Server Card L54", ""},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Unknown Device", ""},
};
// Stops the build unless the array holds exactly the number of rows that both branding entries in
// module7.cpp pass to the lookup. A smaller count would hide the default row, a larger one would
// reach past the array. The 41 come from 17 devices with a board row and a general row (34), six
// with a general row only (0xD144 and 0xD150 to 0xD154), and the default. One more board row makes
// 42, so the constant in module7.h changes with it, and the new row goes above its device's
// general row, where the first match can still find it.
static_assert(sizeof(_HwaModule7BrandingTable) / sizeof(HWA_BRANDING_ENTRY) == HWA_MODULE7_BRANDING_ENTRIES);
// clang-format on
