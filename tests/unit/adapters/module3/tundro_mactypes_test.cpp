// Self-checks of module 3's MAC-type table: one row per library type in numbering order, the class flags
// take in every type numbered after their chip (the virtual functions included), and every type the
// device-id lookup gives has a row.
#include <gtest/gtest.h>

#include <set>

#include "module3/shared/tundro_api.h"
#include "module3/tundro_i.h"
#include "module3/tundro_mactypes.h"

namespace {

// Eight rows serve the seven types that device ids give. With strict order and 0x30004 at index 4,
// row 0 must hold a number below 0x30001, which is why the class checks further down start at row
// 1.
TEST(TundroMacTypeTable, RowsInNumberingOrderAndLookups) {
    ASSERT_EQ(_HwaTundroMacTypeTableRows, 8u);
    // Each row is compared with the one before it, and the strict comparison also rules out a
    // duplicate type.
    for (u32 i = 1; i < _HwaTundroMacTypeTableRows; i++) {
        EXPECT_LT(_HwaTundroMacTypeTable[i - 1].LibraryType, _HwaTundroMacTypeTable[i].LibraryType);
    }
    EXPECT_EQ(_HwaTundroFindMacTypeRow(0x30004), &_HwaTundroMacTypeTable[4]);
    // 0x30007 falls in the gap between 0x30006 and 0x30064, so the lookup must match exactly and
    // not settle for a neighbouring row.
    EXPECT_EQ(_HwaTundroFindMacTypeRow(0x30007), nullptr);
    EXPECT_EQ(_HwaTundroFindMacTypeRow(0x20004), nullptr) << "another module's number";
    // A type without a row has no flags: the query answers FALSE although 0x20004 shares its low
    // half with 0x30004.
    EXPECT_FALSE(_HwaTundroMacHas(0x20004, HWA_TUNDRO_CAP_T102_CLASS));
    EXPECT_EQ(_HwaTundroRegisterSpaceBytes(0x30003), 0x20000u);
    EXPECT_EQ(_HwaTundroRegisterSpaceBytes(0x30004), 0x40000u);
    EXPECT_EQ(_HwaTundroRegisterSpaceBytes(0x30064), 0x40000u);
}

TEST(TundroMacTypeTable, ClassFlagsFollowTheNumberingOrder) {
    const struct {
        HWA_TUNDRO_CAPABILITY flag;
        u32 first;
    } classes[] = {
        {HWA_TUNDRO_CAP_T102_CLASS, HWA_TUNDRO_MAC_T102},
        {HWA_TUNDRO_CAP_T104_CLASS, HWA_TUNDRO_MAC_T104},
        {HWA_TUNDRO_CAP_T105_CLASS, HWA_TUNDRO_MAC_T105},
        {HWA_TUNDRO_CAP_T106_X_CLASS, HWA_TUNDRO_MAC_T106_X},
        {HWA_TUNDRO_CAP_T106_A_CLASS, HWA_TUNDRO_MAC_T106_A},
    };
    for (const auto& c : classes) {
        for (u32 i = 1; i < _HwaTundroMacTypeTableRows; i++) {
            const u32 type = _HwaTundroMacTypeTable[i].LibraryType;
            // Type 0x30003, for example, must have the t102 and t104 flags but not the t105 one,
            // while 0x30064 lies above every chip and must have all five.
            EXPECT_EQ(_HwaTundroMacHas(type, c.flag) != FALSE, type >= c.first)
                << "type " << type << " flag " << c.flag;
        }
    }
    // The register window follows the t105 class.
    for (u32 i = 1; i < _HwaTundroMacTypeTableRows; i++) {
        const HWA_TUNDRO_MAC_TYPE_ROW& row = _HwaTundroMacTypeTable[i];
        // The enumerator is a bit position, not a mask, hence the shift.
        const bool t105 = (row.Capabilities & (1u << HWA_TUNDRO_CAP_T105_CLASS)) != 0;
        EXPECT_EQ(row.RegisterSpaceBytes, t105 ? 0x40000u : 0x20000u) << row.Name;
    }
}

TEST(TundroMacTypeTable, EveryTypeTheIdLookupGivesHasARow) {
    std::set<u32> seen;
    // The counter is wider than a device id, because a u16 would wrap after 0xFFFF and the loop
    // would not end.
    for (u32 device = 0; device <= 0xFFFF; device++) {
        const u32 shared = tundro_mac_type_of_device(static_cast<u16>(device));
        if (shared != tundro_mac_unknown) {
            const u32 library = _HwaTundroLibraryMacTypeFromShared(shared);
            EXPECT_NE(_HwaTundroFindMacTypeRow(library), nullptr) << std::hex << device;
            seen.insert(library);
        }
    }
    // Many ids fold into 0x30001 to 0x30006 and 0x30064. The count also fails if the lookup gives
    // nothing, when the loop above would check no row.
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(_HwaTundroLibraryMacTypeFromShared(tundro_num_macs), 0u);
}

} // namespace

namespace {

TEST(TundroMacTypeFromPci, HeaderIdsGiveTheLibraryTypeOfTheirClass) {
    struct Case {
        u16 vendor;
        u16 device;
        u32 type;
    };
    // The last two cases break one half of the id each: an unlisted device under the right vendor,
    // then a listed device under another vendor.
    const Case cases[] = {
        {TUNDRO_VENDOR_ID, TUNDRO_DEV_ID_T101_3, 0x30001},
        {TUNDRO_VENDOR_ID, TUNDRO_DEV_ID_T102_18, 0x30002},
        {TUNDRO_VENDOR_ID, TUNDRO_DEV_ID_T104_3, 0x30003},
        {TUNDRO_VENDOR_ID, TUNDRO_DEV_ID_T105_1, 0x30004},
        {TUNDRO_VENDOR_ID, TUNDRO_DEV_ID_T106_X_5, 0x30005},
        {TUNDRO_VENDOR_ID, TUNDRO_DEV_ID_T106_A_8, 0x30006},
        {TUNDRO_VENDOR_ID, TUNDRO_DEV_ID_T102_VF_1, 0x30064},
        {TUNDRO_VENDOR_ID, TUNDRO_DEV_ID_T106_A_VF_2, 0x30064},
        {TUNDRO_VENDOR_ID, 0xC93E, 0},
        {0x5A17, TUNDRO_DEV_ID_T102_1, 0},
    };
    for (const Case& c : cases) {
        PCI_DEVICE header{};
        header.VendorId = c.vendor;
        header.DeviceId = c.device;
        EXPECT_EQ(_HwaTundroGetMacTypeFromPci(&header), c.type) << std::hex << c.vendor << ":" << c.device;
        EXPECT_EQ(_HwaTundroIsDeviceSupported(&header) != FALSE, c.type != 0);
    }
    EXPECT_EQ(_HwaTundroGetMacTypeFromPci(nullptr), 0u);
}

TEST(TundroMacTypeFromPci, TheSharedCodeRecordStartsFromNoType) {
    tundro_hw hw{};
    // The earlier type equals the one this device id stands for, so only the vendor mismatch can
    // make the first call give 0.
    hw.mac.type = tundro_mac_t105;
    hw.vendor_id = 0x5A17;
    hw.device_id = TUNDRO_DEV_ID_T105_1;
    EXPECT_EQ(_HwaTundroGetMacTypeFromSharedCode(&hw), 0u);
    EXPECT_EQ(hw.mac.type, 0u) << "another vendor's record is not left with an earlier type";
    hw.vendor_id = TUNDRO_VENDOR_ID;
    EXPECT_EQ(_HwaTundroGetMacTypeFromSharedCode(&hw), 0x30004u);
    // The record keeps the shared code's numbering, while the call returns the library's.
    EXPECT_EQ(hw.mac.type, static_cast<u32>(tundro_mac_t105));
}

} // namespace
