// Self-checks of the gigabit module's MAC-type table: one row per shared type in index order, the rows
// of one library type agree, and every type the device-id lookup can give has a row.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "module0/kelto_i.h"
#include "module0/kelto_mactypes.h"

namespace {

TEST(KeltoMacTypeTable, OneRowPerSharedTypeInIndexOrder) {
    ASSERT_EQ(_HwaKeltoMacTypeTableRows, static_cast<u32>(vesk_num_macs));
    for (u32 i = 0; i < _HwaKeltoMacTypeTableRows; i++) {
        EXPECT_EQ(_HwaKeltoMacTypeTable[i].SharedType, i) << "row " << i;
        EXPECT_EQ(_HwaKeltoLibraryMacTypeFromShared(i), _HwaKeltoMacTypeTable[i].LibraryType);
        EXPECT_LT(_HwaKeltoMacTypeTable[i].LibraryType, static_cast<u32>(HWA_KELTO_MAC_TYPE_LIMIT));
        EXPECT_GE(_HwaKeltoMacTypeTable[i].QueueCount, 1u) << "row " << i;
    }
    EXPECT_EQ(_HwaKeltoMacTypeTable[vesk_mac_undefined].LibraryType, static_cast<u32>(HWA_KELTO_MAC_NONE));
    EXPECT_EQ(_HwaKeltoLibraryMacTypeFromShared(vesk_num_macs), 0u);
}

TEST(KeltoMacTypeTable, RowsOfOneLibraryTypeAgree) {
    std::map<u32, const HWA_KELTO_MAC_TYPE_ROW*> first;
    for (u32 i = 0; i < _HwaKeltoMacTypeTableRows; i++) {
        const HWA_KELTO_MAC_TYPE_ROW& row = _HwaKeltoMacTypeTable[i];
        const auto [it, inserted] = first.emplace(row.LibraryType, &row);
        if (!inserted) {
            SCOPED_TRACE(testing::Message() << "library type " << row.LibraryType << ", shared types "
                                            << it->second->SharedType << " and " << row.SharedType);
            EXPECT_EQ(row.Capabilities, it->second->Capabilities);
            EXPECT_EQ(row.QueueCount, it->second->QueueCount);
        }
        EXPECT_EQ(_HwaKeltoFindMacTypeRow(row.LibraryType), it->second) << "the lookup finds the first row";
    }
    EXPECT_EQ(_HwaKeltoFindMacTypeRow(2), nullptr) << "a value that is no library type has no row";
    EXPECT_EQ(_HwaKeltoFindMacTypeRow(HWA_KELTO_MAC_TYPE_LIMIT), nullptr);
    EXPECT_FALSE(_HwaKeltoMacHas(2, ~0ull));
}

TEST(KeltoMacTypeTable, EveryTypeTheIdLookupGivesHasARow) {
    std::map<u32, u32> seen; // library type -> a device id that gives it
    for (u32 revision : {0u, 3u, 0xFFu}) {
        for (u32 device = 0; device <= 0xFFFF; device++) {
            PCI_DEVICE header;
            std::memset(&header, 0, sizeof(header));
            header.VendorId = HWA_KELTO_VENDOR_ID;
            header.DeviceId = static_cast<u16>(device);
            header.RevisionId = static_cast<u8>(revision);
            const u32 type = _HwaKeltoGetMacIdFromPci(&header, nullptr);
            if (type != 0) {
                seen.emplace(type, device);
            }
        }
    }
    ASSERT_FALSE(seen.empty());
    for (const auto& [type, device] : seen) {
        const HWA_KELTO_MAC_TYPE_ROW* row = _HwaKeltoFindMacTypeRow(type);
        ASSERT_NE(row, nullptr) << "library type " << type << " (device 0x" << std::hex << device << ")";
        EXPECT_EQ(row->LibraryType, type);
    }
    EXPECT_TRUE(seen.count(HWA_KELTO_MAC_TARGET)) << "the update tool's board";
}

} // namespace
