// Branding lookup over the library's own tables: wildcards, row order, the default row and the copy
// into short buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "hwastatus.h"
#include "hwastrings.h"
#include "module0/module0.h"
#include "module1/module1.h"
#include "module2/module2.h"
#include "module3/module3.h"
#include "module4/module4.h"
#include "module5/module5.h"
#include "module6/module6.h"
#include "module7/module7.h"
#include "module8/module8.h"
#include "module9/module9.h"

namespace {

// Arguments stand in the same order as the first five columns of a branding row (vendor, device,
// subsystem vendor, subsystem, revision), so a case can be compared with its row by eye.
HWA_DEVICE_IDS Ids(u16 vendor, u16 device, u16 subVendor, u16 subId, u8 revision) {
    // Value-initialised, so a field not assigned below reads as zero and not as stack garbage.
    HWA_DEVICE_IDS ids{};
    ids.VendorId = vendor;
    ids.DeviceId = device;
    ids.SubsystemVendorId = subVendor;
    ids.SubsystemId = subId;
    ids.RevisionId = revision;
    return ids;
}

// Converts the answer to std::string so that EXPECT_EQ compares characters and not addresses. A
// null answer becomes "<null>", because building a std::string from a null pointer is undefined.
std::string Find(const HWA_DEVICE_IDS& ids, const HWA_BRANDING_ENTRY* table, u32 rows,
                 u32* length = nullptr) {
    // Seeded with a value that no expected text length equals, so a lookup that leaves the length
    // unset is caught by callers that ask for it.
    u32 len = 0xDEADu;
    const char* text = _HwaFindBrandingEntry(&ids, &len, table, rows);
    if (length != nullptr) {
        *length = len;
    }
    return text == nullptr ? std::string("<null>") : std::string(text);
}

// A small table that shows the rules without depending on the product rows.
const HWA_BRANDING_ENTRY kTable[] = {
    {0x6E2B, 0x1111, 0x4D6B, 0x0001, 0xFF, 0xFF, "board one", ""},
    {0x6E2B, 0x1111, 0xFFFF, 0xFFFF, 0x02, 0xFF, "revision two", ""},
    {0x6E2B, 0x1111, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "any board", ""},
    {0x6E2B, 0x1111, 0x4D6B, 0x0002, 0xFF, 0xFF, "never reached", ""},
    {0x6E2B, 0x2222, 0x4D6B, 0xFFFF, 0xFF, 0xFF, "any board of 4D6B", ""},
    {0x6E2B, 0x3333, 0xFFFF, 0xFFFF, 0xFF, 0xFF, NULL, ""},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, "Unknown Device", ""},
};
// Counted from the array itself, 7 at present, so an added row is searched without a second edit.
constexpr u32 kRows = sizeof(kTable) / sizeof(kTable[0]);

} // namespace

// The first matching row from the top wins; 0xFFFF in a subsystem column and 0xFF in the revision
// column match anything. Device 0x1111 with subsystem 1234:0001 and revision 2 fails row 0 on the
// subsystem vendor and takes row 1, "revision two". With revision 7 it fails row 1 too and takes
// row 2, "any board".
TEST(BrandingLookup, RowRules) {
    struct Case {
        HWA_DEVICE_IDS ids;
        const char* expected;
    } cases[] = {
        {Ids(0x6E2B, 0x1111, 0x4D6B, 0x0001, 0x05), "board one"},
        {Ids(0x6E2B, 0x1111, 0x1234, 0x0001, 0x02), "revision two"},
        {Ids(0x6E2B, 0x1111, 0x1234, 0x5678, 0x07), "any board"},
        // a specific row after the general row of its device is never reached
        {Ids(0x6E2B, 0x1111, 0x4D6B, 0x0002, 0x00), "any board"},
        {Ids(0x6E2B, 0x2222, 0x4D6B, 0x9999, 0x00), "any board of 4D6B"},
        {Ids(0x6E2B, 0x2222, 0x4D6C, 0x9999, 0x00), "Unknown Device"},
        // a matching row without a text yields the default
        {Ids(0x6E2B, 0x3333, 0x0000, 0x0000, 0x00), "Unknown Device"},
        // vendor and device never act as wildcards, even against all-ones keys
        {Ids(0x6E2B, 0x4444, 0xFFFF, 0xFFFF, 0xFF), "Unknown Device"},
        {Ids(0x1234, 0x1111, 0xFFFF, 0xFFFF, 0xFF), "Unknown Device"},
    };
    for (const Case& c : cases) {
        u32 length = 0;
        EXPECT_EQ(Find(c.ids, kTable, kRows, &length), c.expected)
            << std::hex << c.ids.DeviceId << " " << c.ids.SubsystemVendorId << " " << c.ids.SubsystemId;
        // The reported length leaves out the terminator: "board one" gives 9.
        EXPECT_EQ(length, std::strlen(c.expected));
    }
}

TEST(BrandingLookup, EmptyTableAnswersNothing) {
    const HWA_DEVICE_IDS ids = Ids(0x6E2B, 0x1111, 0, 0, 0);
    // A non-zero start value shows that the lookup itself writes the 0 when there are no rows.
    u32 length = 77;
    EXPECT_EQ(_HwaFindBrandingEntry(&ids, &length, kTable, 0), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(_HwaFindBrandingEntry(&ids, &length, nullptr, kRows), nullptr);
}

// The length argument works both ways: it brings in the buffer size and takes back the full text
// length without terminator, even when the text was cut. A caller can therefore retry with that
// length plus one.
TEST(BrandingLookup, CopyCutsTerminatesAndReportsTheNeededLength) {
    const char* text = "Orvane(R) test text"; // 19 characters
    const u32 textLength = (u32)std::strlen(text);
    struct Case {
        u32 size;
        HWA_STATUS status;
        const char* expected;
    } cases[] = {
        {64, 0, "Orvane(R) test text"},
        {textLength + 1, 0, "Orvane(R) test text"},
        {textLength, HWA_NOT_ENOUGH_SPACE, "Orvane(R) test tex"}, // no room for the terminator
        {1, HWA_NOT_ENOUGH_SPACE, ""},
    };
    for (const Case& c : cases) {
        // Larger than the biggest size under test, so buffer[c.size] is still inside the array.
        // The 'x' fill makes a write beyond the stated size visible: with size 19, the text takes
        // 18 characters, the terminator sits at index 18 and index 19 must still be 'x'.
        char buffer[80];
        std::memset(buffer, 'x', sizeof(buffer));
        u32 length = c.size;
        EXPECT_EQ(_HwaCopyBrandingString(text, textLength, buffer, &length), c.status) << c.size;
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(length, textLength);
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer of " << c.size;
    }
    // A size of 0 counts as too small and nothing is written.
    char untouched[4] = {'x', 'x', 'x', 'x'};
    u32 zero = 0;
    EXPECT_EQ(_HwaCopyBrandingString(text, textLength, untouched, &zero), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(zero, textLength);
}

TEST(BrandingTables, ShapeOfEveryTable) {
    struct Table {
        const HWA_BRANDING_ENTRY* rows;
        u32 count;
        // True where the last row must be the "Unknown Device" catch-all; false where the table
        // ends in a row with a vendor of its own.
        bool unknownDefault;
    } tables[] = {
        {_HwaModule0BrandingTable, HWA_MODULE0_BRANDING_ENTRIES, true},
        {_HwaModule1BrandingTable, HWA_MODULE1_BRANDING_ENTRIES, true},
        {_HwaModule2BrandingTable, HWA_MODULE2_BRANDING_ENTRIES, true},
        {_HwaModule3BrandingTable, HWA_MODULE3_BRANDING_ENTRIES, true},
        {_HwaModule4BrandingTable, HWA_MODULE4_BRANDING_ENTRIES, false},
        {_HwaModule5BrandingTable, HWA_MODULE5_BRANDING_ENTRIES, true},
        {_HwaModule6BrandingTable, HWA_MODULE6_BRANDING_ENTRIES, true},
        {_HwaModule7BrandingTable, HWA_MODULE7_BRANDING_ENTRIES, true},
        {_HwaModule8BrandingTable, HWA_MODULE8_BRANDING_ENTRIES, true},
        {_HwaModule9BrandingTable, HWA_MODULE9_BRANDING_ENTRIES, true},
        {_HwaFallbackBrandingTable, HWA_FALLBACK_BRANDING_ENTRIES, true},
    };
    for (const Table& t : tables) {
        // Needs at least one row, as a count of 0 would wrap the unsigned index.
        const HWA_BRANDING_ENTRY& last = t.rows[t.count - 1];
        ASSERT_NE(last.BrandingString, nullptr);
        if (t.unknownDefault) {
            EXPECT_STREQ(last.BrandingString, "Unknown Device");
            EXPECT_EQ(last.VendorId, 0xFFFF);
            EXPECT_EQ(last.DeviceId, 0xFFFF);
        } else {
            EXPECT_STRNE(last.BrandingString, "Unknown Device");
            EXPECT_NE(last.VendorId, 0xFFFF);
        }
        // Every row is reachable: no row follows the general row of its own device, and every text
        // fits the 64-character field the update tool reports it in.
        std::set<std::pair<u16, u16>> general;
        // Stops before the last row, which was checked above. Writing i + 1 < count avoids
        // subtracting from an unsigned count.
        for (u32 i = 0; i + 1 < t.count; i++) {
            const HWA_BRANDING_ENTRY& r = t.rows[i];
            ASSERT_NE(r.BrandingString, nullptr) << i;
            EXPECT_LT(std::strlen(r.BrandingString), 64u) << r.BrandingString;
            // Looked up before the row may be inserted below, so a general row does not collide
            // with itself. In kTable this check would fail at row 3, whose device already had its
            // general row at index 2.
            EXPECT_EQ(general.count({r.VendorId, r.DeviceId}), 0u)
                << std::hex << r.DeviceId << " row " << std::dec << i;
            if (r.SubsystemVendorId == 0xFFFF && r.SubsystemId == 0xFFFF && r.RevisionId == 0xFF) {
                general.insert({r.VendorId, r.DeviceId});
            }
        }
    }
    // The fallback table names five functions of the maker, one device id each.
    for (u32 i = 0; i < 5; i++) {
        EXPECT_EQ(_HwaFallbackBrandingTable[i].VendorId, 0x6E2B);
        EXPECT_EQ(_HwaFallbackBrandingTable[i].SubsystemVendorId, 0xFFFF);
        EXPECT_EQ(_HwaFallbackBrandingTable[i].SubsystemId, 0xFFFF);
    }
}

TEST(BrandingTables, NamedBoards) {
    // The update tool's board, another board of its controller, and the module4 default.
    EXPECT_EQ(Find(Ids(0x6E2B, 0xC93E, 0x4D6B, 0xE6F1, 0x03), _HwaModule0BrandingTable,
                   HWA_MODULE0_BRANDING_ENTRIES),
              "Orvane(R) Kelto Gigabit Hub Connection KH-93E");
    EXPECT_EQ(Find(Ids(0x6E2B, 0xC93E, 0x1111, 0x2222, 0x03), _HwaModule0BrandingTable,
                   HWA_MODULE0_BRANDING_ENTRIES),
              "Orvane(R) Kelto Gigabit Hub Connection");
    // Same ids as the first lookup, but in this table they end at the last row. The expectation is
    // read from the table, so rewording that row does not break the test.
    EXPECT_EQ(Find(Ids(0x6E2B, 0xC93E, 0x4D6B, 0xE6F1, 0x03), _HwaModule4BrandingTable,
                   HWA_MODULE4_BRANDING_ENTRIES),
              _HwaModule4BrandingTable[HWA_MODULE4_BRANDING_ENTRIES - 1].BrandingString);
}

// Codes are matched as whole values and not bit by bit: 0x3 has a combined name, while 0x6 shares
// a bit with it and still gives "None". Zero has its own answer, "Unknown".
TEST(PhysicalLayerNames, ByExactValue) {
    struct Case {
        // Must stay 64 bits wide: 0x200000000 cut to 32 bits would be 0 and would give "Unknown"
        // in place of "5GBase-T".
        u64 code;
        const char* name;
    } cases[] = {
        {0x0, "Unknown"},
        {0x3, "10GBase-T / 1000Base-T"},
        {0x6, "None"},
        {0xA80, "10GBase-KR / 10GBase-KX4 / 1000Base-KX"},
        {0x80000000, "1000Base-SX"},
        {0x200000000, "5GBase-T"},
        {0x400000000, "None"},
        {0xFFFFFFFFFFFFFFFFull, "None"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(_HwaGetPhysicalLayerNameFromCode(c.code), c.name) << std::hex << c.code;
    }
}
