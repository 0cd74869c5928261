// The 100-gigabit family's device classification: the shared code's device table, the library MAC types
// and the branding row of every device id.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hwastrings.h"
#include "module7/module7.h"
#include "module7/lorvo_i.h"
#include "module7/lorvo_mactypes.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_devids.h"
#include "module8/module8.h"
#include "module9/module9.h"

namespace {

// Everything but the two ids is zero, so a classification made from this header can rest only on
// the vendor and device id.
PCI_DEVICE Header(u16 vendor, u16 device) {
    PCI_DEVICE header;
    std::memset(&header, 0, sizeof(header));
    header.VendorId = vendor;
    header.DeviceId = device;
    return header;
}

// The expected types are written as numbers, so a change to a library type's value fails here even
// if the code still agrees with itself. The same rows drive both functions.
TEST(LorvoMacType, DeviceGroupsGiveTheLibraryTypes) {
    const struct {
        u16 vendor;
        u16 device;
        u32 macType;
    } rows[] = {
        {LORVO_VENDOR_ID, LORVO_DEV_ID_L00_OCP, 0x70001},
        {LORVO_VENDOR_ID, LORVO_DEV_ID_L03_BACKPLANE, 0x70001},
        {LORVO_VENDOR_ID, LORVO_DEV_ID_SWITCH_MODE, 0x70001},
        {LORVO_VENDOR_ID, LORVO_DEV_ID_L20_DUAL_QSFP28, 0x70002},
        {LORVO_VENDOR_ID, LORVO_DEV_ID_L22_SFP28, 0x70002},
        {LORVO_VENDOR_ID, LORVO_DEV_ID_L54_SFP28, 0x70002},
        // an unlisted id of the vendor, ids just past a run, the other families' ids, another vendor
        {LORVO_VENDOR_ID, 0xD104, 0},
        {LORVO_VENDOR_ID, 0xD123, 0},
        {LORVO_VENDOR_ID, 0xD155, 0},
        {LORVO_VENDOR_ID, HWA_LORVEX_DEV_ID_SIMULATED, 0},
        {LORVO_VENDOR_ID, HWA_DRISK_DEV_ID_PROGRAMMABLE, 0},
        {0x1678, LORVO_DEV_ID_L00_OCP, 0},
    };
    for (const auto& row : rows) {
        PCI_DEVICE header = Header(row.vendor, row.device);
        EXPECT_EQ(_HwaLorvoGetMacTypeFromPci(&header), row.macType) << std::hex << row.device;
        // Support is expected exactly where the type is nonzero: 0xD104 gives type 0 and so FALSE,
        // while a listed id gives 0x70001 or 0x70002 and so TRUE.
        EXPECT_EQ(_HwaLorvoIsDeviceSupported(&header), row.macType != 0 ? TRUE : FALSE)
            << std::hex << row.device;
    }
    // A null header must give the same 0 as an unlisted device.
    EXPECT_EQ(_HwaLorvoGetMacTypeFromPci(nullptr), 0u);
}

// A foreign vendor and an unlisted device differ only in status: both leave the type unknown and
// the flags 0, but the vendor mismatch returns -8 and the unlisted id 0xD1FF still returns 0. A
// caller that looks at the status alone therefore can't tell that a device was recognized.
TEST(LorvoMacType, SharedClassificationSetsTheGroupFlags) {
    const struct {
        u16 vendor;
        u16 device;
        lorvo_status status;
        u32 macType;
        u8 group1;
        u8 macType2;
    } rows[] = {
        {LORVO_VENDOR_ID, LORVO_DEV_ID_L02_DUAL_QSFP28, 0, LORVO_MAC_GROUP1, 1, 0},
        {LORVO_VENDOR_ID, LORVO_DEV_ID_SWITCH_MODE, 0, LORVO_MAC_SWITCH, 0, 1},
        {LORVO_VENDOR_ID, LORVO_DEV_ID_L41_OCP, 0, LORVO_MAC_GROUP3, 0, 0},
        {LORVO_VENDOR_ID, 0xD1FF, 0, LORVO_MAC_UNKNOWN, 0, 0},
        {0x8086, LORVO_DEV_ID_L00_OCP, -8, LORVO_MAC_UNKNOWN, 0, 0},
    };
    for (const auto& row : rows) {
        // A new value-initialized structure for each row keeps the flags set for one device from
        // carrying over to the next.
        auto hw = std::make_unique<lorvo_hw>();
        hw->vendor_id = row.vendor;
        hw->device_id = row.device;
        EXPECT_EQ(lorvo_set_mac_type(hw.get()), row.status) << std::hex << row.device;
        EXPECT_EQ(hw->mac_type, row.macType) << std::hex << row.device;
        EXPECT_EQ(hw->group1_dev, row.group1) << std::hex << row.device;
        EXPECT_EQ(hw->mac_type_2_dev, row.macType2) << std::hex << row.device;
    }
}

// The table's own shape: four, one and eighteen ids, runs that do not overlap, every shared type with one
// library type, and the sideband flag only on the first library type.
TEST(LorvoMacType, TablesAreConsistent) {
    // Indexed by a run's mac_type, so every shared type in the table must be below 4; a larger one
    // needs a larger array.
    u32 perType[4] = {};
    for (u32 i = 0; i < lorvo_device_run_count; i++) {
        // Counts add up per type, so a type's ids may be spread over several runs.
        perType[lorvo_device_runs[i].mac_type] += lorvo_device_runs[i].count;
        for (u32 j = i + 1; j < lorvo_device_run_count; j++) {
            const lorvo_device_run& a = lorvo_device_runs[i];
            const lorvo_device_run& b = lorvo_device_runs[j];
            // A run covers first up to, but not including, first + count. With first 10 and count
            // 4 it holds 10 to 13, so a neighbour starting at 14 passes and one starting at 13
            // fails.
            EXPECT_TRUE(a.first + a.count <= b.first || b.first + b.count <= a.first) << i << " " << j;
        }
    }
    EXPECT_EQ(perType[LORVO_MAC_GROUP1], 4u);
    EXPECT_EQ(perType[LORVO_MAC_SWITCH], 1u);
    EXPECT_EQ(perType[LORVO_MAC_GROUP3], 18u);
    for (u32 shared : {LORVO_MAC_GROUP1, LORVO_MAC_SWITCH, LORVO_MAC_GROUP3}) {
        EXPECT_NE(_HwaLorvoLibraryMacTypeFromShared(shared), HWA_LORVO_MAC_NONE) << shared;
    }
    EXPECT_EQ(_HwaLorvoLibraryMacTypeFromShared(LORVO_MAC_UNKNOWN), HWA_LORVO_MAC_NONE);
    EXPECT_TRUE(_HwaLorvoMacHas(HWA_LORVO_MAC_L1, HWA_LORVO_CAP_SIDEBAND_ACCESS));
    EXPECT_FALSE(_HwaLorvoMacHas(HWA_LORVO_MAC_L2, HWA_LORVO_CAP_SIDEBAND_ACCESS));
    EXPECT_FALSE(_HwaLorvoMacHas(HWA_LORVO_MAC_NONE, HWA_LORVO_CAP_SIDEBAND_ACCESS));
}

// Every id the family claims, and the Lorvex and Drisk ids, names a product of its own rather than the
// "Unknown Device" default.
TEST(LorvoMacType, EveryDeviceIdHasABrandingRow) {
    auto branded = [](u16 device, const HWA_BRANDING_ENTRY* table, u32 rows) {
        // The last row is never compared, so a match there does not count as a name. Writing the
        // bound as i + 1 < rows also keeps an empty table from wrapping the unsigned count: 3 rows
        // compare rows 0 and 1, and 0 or 1 rows compare none.
        for (u32 i = 0; i + 1 < rows; i++) {
            if (table[i].VendorId == LORVO_VENDOR_ID && table[i].DeviceId == device) {
                return true;
            }
        }
        return false;
    };
    // The ids come from the device table itself, so extending a run without adding its branding
    // rows fails here.
    for (u32 i = 0; i < lorvo_device_run_count; i++) {
        for (u16 k = 0; k < lorvo_device_runs[i].count; k++) {
            const u16 device = static_cast<u16>(lorvo_device_runs[i].first + k);
            EXPECT_TRUE(branded(device, _HwaModule7BrandingTable, HWA_MODULE7_BRANDING_ENTRIES))
                << std::hex << device;
        }
    }
    // These two ids lie outside the runs walked above and have their own tables, so each is looked
    // up separately.
    EXPECT_TRUE(branded(HWA_LORVEX_DEV_ID_SIMULATED, _HwaModule8BrandingTable, HWA_MODULE8_BRANDING_ENTRIES));
    EXPECT_TRUE(
        branded(HWA_DRISK_DEV_ID_PROGRAMMABLE, _HwaModule9BrandingTable, HWA_MODULE9_BRANDING_ENTRIES));
}

} // namespace
