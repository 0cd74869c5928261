// The programmable adapter's device classification: the shared code's, the library MAC type it gives and
// the capability table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hwadebug.h"
#include "module9/drisk_i.h"
#include "module9/drisk_mactypes.h"
#include "module9/module9.h"
#include "module9/shared/drisk_common.h"
#include "test_machine.h"

namespace {

// Checks that the adapter is recognised by vendor and device id together, at each layer that
// decides it. The first test feeds PCI headers built here to the family's lookup and the same ids
// to the module's, the second runs the shared code's classification on a bare drisk_hw, and the
// third checks the table that ties shared types to library types and capabilities. No machine is
// booted: the ids alone drive the results.
PCI_DEVICE Header(u16 vendor, u16 device) {
    PCI_DEVICE header;
    // Zeroes the rest of the header, so the result can depend on nothing but the two ids set
    // below.
    std::memset(&header, 0, sizeof(header));
    header.VendorId = vendor;
    header.DeviceId = device;
    return header;
}

TEST(DriskMacType, OnlyTheProgrammableAdapterOfTheVendorIsClaimed) {
    const struct {
        u16 vendor;
        u16 device;
        // Zero means the device is not claimed; the two yes-or-no checks below derive their
        // expected answer from it.
        u32 macType;
    } rows[] = {
        {0x6E2B, HWA_DRISK_DEV_ID_PROGRAMMABLE, 0x90001},
        {0x6E2B, HWA_DRISK_DEV_ID_PROGRAMMABLE + 1, 0}, // another device of the vendor
        {0x6E2B, 0xD1F0, 0},                            // the simulated 100-gigabit controller
        {0x1678, HWA_DRISK_DEV_ID_PROGRAMMABLE, 0},     // the device id under another vendor
    };
    for (const auto& row : rows) {
        PCI_DEVICE header = Header(row.vendor, row.device);
        EXPECT_EQ(_HwaDriskGetMacTypeFromPci(&header), row.macType)
            << std::hex << row.vendor << ":" << row.device;
        EXPECT_EQ(_HwaDriskIsDeviceSupported(&header), row.macType != 0 ? TRUE : FALSE)
            << std::hex << row.device;
        HWA_DEVICE_IDS ids{};
        ids.VendorId = row.vendor;
        ids.DeviceId = row.device;
        // The module must agree with the family, or a device could be claimed at one level and
        // turned away at the other.
        EXPECT_EQ(_HwaModule9IsPciDeviceSupported(&ids), row.macType != 0 ? TRUE : FALSE)
            << std::hex << row.device;
    }
    EXPECT_EQ(_HwaDriskGetMacTypeFromPci(nullptr), 0u);
}

TEST(DriskMacType, SharedClassificationAndItsMessage) {
    const struct {
        u16 vendor;
        u16 device;
        s32 status;
        u32 macType;
        const char* message; // nullptr: none
    } rows[] = {
        {0x6E2B, HWA_DRISK_DEV_ID_PROGRAMMABLE, DRISK_SUCCESS, DRISK_MAC_PROGRAMMABLE,
         "drisk_set_mac_type found mac_type: 1"},
        {0x6E2B, 0xD201, DRISK_ERR_DEVICE_NOT_SUPPORTED, DRISK_MAC_UNKNOWN,
         "drisk_set_mac_type found mac_type: 0"},
        {0x1678, HWA_DRISK_DEV_ID_PROGRAMMABLE, DRISK_ERR_DEVICE_NOT_SUPPORTED, DRISK_MAC_UNKNOWN, nullptr},
    };
    for (const auto& row : rows) {
        // A new capture for each row keeps one row's message out of the next row's count.
        kestrup_test::DebugCapture capture(HWA_DEBUG_SHARED_CODE);
        drisk_hw hw{};
        hw.vendor_id = row.vendor;
        hw.device_id = row.device;
        EXPECT_EQ(drisk_set_mac_type(&hw), row.status) << std::hex << row.device;
        // Checked on refusal too: a failing status must come with the unknown type.
        EXPECT_EQ(hw.mac_type, row.macType) << std::hex << row.device;
        const std::vector<std::string> lines = capture.Lines();
        if (row.message == nullptr) {
            EXPECT_TRUE(lines.empty()) << std::hex << row.vendor;
        } else {
            // Stops the test unless there is exactly one line, which also keeps lines[0] in
            // bounds.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], row.message);
        }
    }
}

// The table's own shape: every shared type with one library type, the protected flash on the one member.
TEST(DriskMacType, CapabilityTableIsConsistent) {
    // A second member added to the table fails here first, a reminder to extend the checks below
    // to it.
    ASSERT_EQ(_HwaDriskMacTypeTableRows, 1u);
    EXPECT_EQ(_HwaDriskLibraryMacTypeFromShared(DRISK_MAC_PROGRAMMABLE), HWA_DRISK_MAC_PROGRAMMABLE);
    EXPECT_EQ(_HwaDriskLibraryMacTypeFromShared(DRISK_MAC_UNKNOWN), HWA_DRISK_MAC_NONE);
    EXPECT_EQ(HWA_MAC_TYPE_MODULE(HWA_DRISK_MAC_PROGRAMMABLE), HWA_DRISK_MODULE);
    EXPECT_TRUE(_HwaDriskMacHas(HWA_DRISK_MAC_PROGRAMMABLE, HWA_DRISK_CAP_PROTECTED_FLASH));
    EXPECT_FALSE(_HwaDriskMacHas(HWA_DRISK_MAC_NONE, HWA_DRISK_CAP_PROTECTED_FLASH));
    // A type without a row gives a null pointer, so callers of the lookup must test for it.
    EXPECT_EQ(_HwaDriskFindMacTypeRow(0x70001), nullptr);
}

} // namespace
