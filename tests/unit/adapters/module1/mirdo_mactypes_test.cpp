// The 10/100 capability table: ordered rows without gaps or overlaps, and the older/newer split at 0x10008.
#include <gtest/gtest.h>

#include "module1/mirdo_mactypes.h"

namespace {

TEST(MirdoMacTypes, RowsCoverTheFamilyInOrderWithoutGaps) {
    // An empty table must stop the test here, since the row count minus one is used as an index
    // below and would wrap around.
    ASSERT_GT(_HwaMirdoMacTypeTableRows, 0u);
    EXPECT_EQ(_HwaMirdoMacTypeTable[0].First, (u32)HWA_MIRDO_MAC_CLASSIC);
    for (u32 i = 0; i < _HwaMirdoMacTypeTableRows; ++i) {
        const HWA_MIRDO_MAC_TYPE_ROW& row = _HwaMirdoMacTypeTable[i];
        EXPECT_LE(row.First, row.Last) << row.Name;
        if (i + 1 < _HwaMirdoMacTypeTableRows) {
            // Both ends of a row are inclusive, so this one equality excludes gaps and overlaps
            // alike: a row ending at 0x10007 must be followed by one starting at 0x10008.
            EXPECT_EQ(row.Last + 1, _HwaMirdoMacTypeTable[i + 1].First) << row.Name;
        }
    }
    EXPECT_EQ(_HwaMirdoMacTypeTable[_HwaMirdoMacTypeTableRows - 1].Last, (u32)HWA_MIRDO_MAC_TYPE_LIMIT - 1);
    EXPECT_EQ(_HwaMirdoFindMacTypeRow(HWA_MIRDO_MAC_TYPE_LIMIT), nullptr);
    EXPECT_EQ(_HwaMirdoFindMacTypeRow(0x0000FFFF), nullptr);
}

TEST(MirdoMacTypes, NewerControllersStartAtRevisionEight) {
    struct Case {
        u32 mac;
        bool newer;
    };
    // 0x10007 and 0x10008 sit on either side of the split. 0x20011 ends in the same 0x11 as a
    // newer type yet must answer no, so the upper half counts too.
    const Case cases[] = {{0x10000, false}, {0x10004, false}, {0x10007, false}, {0x10008, true},
                          {0x10009, true},  {0x1000E, true},  {0x10011, true},  {0x10020, true},
                          {0x00000, false}, {0x20011, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(_HwaMirdoMacHas(c.mac, HWA_MIRDO_CAP_NEWER) != 0, c.newer) << std::hex << c.mac;
    }
}

} // namespace
