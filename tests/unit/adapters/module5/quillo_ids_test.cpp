// The family's device ids, MAC types and the tables built on them, on records of their own (no device):
// every id's MAC type and branding row, the library MAC-type table, the capability flags by firmware API
// version, and the small pure helpers of bring-up.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "module5/module5.h"
#include "module5/quillo_mactypes.h"
#include "module5/shared/quillo_adminq.h"
#include "module5/shared/quillo_aq_cmd.h"
#include "module5/shared/quillo_common.h"
#include "module5/shared/quillo_devids.h"
#include "test_machine.h"

namespace {

std::unique_ptr<quillo_hw> Record(u16 vendor, u16 device) {
    auto hw = std::make_unique<quillo_hw>();
    std::memset(static_cast<void*>(hw.get()), 0, sizeof(quillo_hw));
    hw->vendor_id = vendor;
    hw->device_id = device;
    return hw;
}

TEST(QuilloDeviceIds, EveryIdHasItsMacTypeAndABrandingRowOfItsOwn) {
    std::map<u32, unsigned> perType;
    for (u32 row = 0; row < quillo_device_table_rows(); row++) {
        const u16 id = quillo_device_table_id(row);
        SCOPED_TRACE(testing::Message() << std::hex << id);
        perType[quillo_mac_type_of_device(id)]++;
        // A row for the id itself: the lookup never falls through to the default.
        HWA_DEVICE_IDS ids{QUILLO_VENDOR_ID, id, 0x1234, 0x5678, 0};
        u32 length = 0;
        const char* text =
            _HwaFindBrandingEntry(&ids, &length, _HwaModule5BrandingTable, HWA_MODULE5_BRANDING_ENTRIES);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text), "Unknown Device");
    }
    EXPECT_EQ(quillo_device_table_rows(), 39u);
    EXPECT_EQ(perType[QUILLO_MAC_G1], 22u);
    EXPECT_EQ(perType[QUILLO_MAC_G1_VF], 4u);
    EXPECT_EQ(perType[QUILLO_MAC_G2], 9u);
    EXPECT_EQ(perType[QUILLO_MAC_G2_VF], 4u);
    EXPECT_EQ(perType.count(QUILLO_MAC_GENERIC), 0u);

    // Every branding row of the vendor names an id of the table.
    for (u32 i = 0; i + 1 < HWA_MODULE5_BRANDING_ENTRIES; i++) {
        const HWA_BRANDING_ENTRY& entry = _HwaModule5BrandingTable[i];
        EXPECT_NE(quillo_mac_type_of_device(entry.DeviceId), (u32)QUILLO_MAC_GENERIC)
            << std::hex << entry.DeviceId;
    }
}

TEST(QuilloDeviceIds, MacTypeFromThePciIds) {
    struct Case {
        u16 vendor;
        u16 device;
        quillo_status_code setStatus;
        u32 mac; // after quillo_set_mac_type, from a record that held 0
        quillo_status_code initStatus;
    };
    const Case cases[] = {
        // A VF is known but not driven here.
        {QUILLO_VENDOR_ID, QUILLO_DEV_ID_VF, QUILLO_STATUS_OK, QUILLO_MAC_G1_VF,
         QUILLO_STATUS_DEVICE_UNSUPPORTED},
        {QUILLO_VENDOR_ID, QUILLO_DEV_ID_G2_EMU_VF, QUILLO_STATUS_OK, QUILLO_MAC_G2_VF,
         QUILLO_STATUS_DEVICE_UNSUPPORTED},
        // An id of the vendor the table does not list.
        {QUILLO_VENDOR_ID, 0xC93F, QUILLO_STATUS_OK, QUILLO_MAC_GENERIC, QUILLO_STATUS_DEVICE_UNSUPPORTED},
        // Another vendor: the type stays as it was.
        {0x5A17, QUILLO_DEV_ID_G2_QSFP, QUILLO_STATUS_DEVICE_UNSUPPORTED, QUILLO_MAC_UNKNOWN,
         QUILLO_STATUS_DEVICE_UNSUPPORTED},
    };
    kestrup_test::DebugCapture capture(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_FUNCTION_ENTRY);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device);
        auto hw = Record(c.vendor, c.device);
        EXPECT_EQ(quillo_set_mac_type(hw.get()), c.setStatus);
        EXPECT_EQ(hw->mac_type, c.mac);
        // The bring-up refuses before it touches a register: the record has no adapter behind it.
        hw->mac_type = QUILLO_MAC_UNKNOWN;
        EXPECT_EQ(quillo_init_shared_code(hw.get()), c.initStatus);
        EXPECT_EQ(hw->port, 0u);
        EXPECT_FALSE(hw->get_link_info);
    }
    // A record already marked as a PF is still refused for another vendor.
    auto foreign = Record(0x5A17, QUILLO_DEV_ID_G2_QSFP);
    foreign->mac_type = QUILLO_MAC_G1;
    EXPECT_EQ(quillo_init_shared_code(foreign.get()), QUILLO_STATUS_DEVICE_UNSUPPORTED);
    EXPECT_EQ(foreign->mac_type, (u32)QUILLO_MAC_G1);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("quillo_set_mac_type: quillo_set_mac_type found mac: 2, returns: 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("quillo_set_mac_type: quillo_set_mac_type found mac: 0, returns: -11\n"),
              std::string::npos);
}

TEST(QuilloMacTypes, LibraryAndSharedTypesCorrespond) {
    struct Row {
        u32 Shared;
        u32 Library;
    };
    // PFs keep the shared number, both generations' VFs share 0x50064, the unlisted device has no type.
    const Row rows[] = {
        {QUILLO_MAC_UNKNOWN, HWA_QUILLO_MAC_NONE},
        {QUILLO_MAC_G1, 0x50001u},
        {QUILLO_MAC_G1_VF, 0x50064u},
        {QUILLO_MAC_G2, 0x50003u},
        {QUILLO_MAC_G2_VF, 0x50064u},
        {QUILLO_MAC_GENERIC, HWA_QUILLO_MAC_NONE},
        {6u, HWA_QUILLO_MAC_NONE},
        {40u, HWA_QUILLO_MAC_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Shared);
        const u32 library = _HwaQuilloLibraryMacTypeFromShared(row.Shared);
        EXPECT_EQ(library, row.Library);
        if (library == HWA_QUILLO_MAC_NONE) {
            continue;
        }
        const HWA_QUILLO_MAC_TYPE_ROW* found = _HwaQuilloFindMacTypeRow(library);
        ASSERT_NE(found, nullptr);
        EXPECT_NE(found->SharedTypes & (1u << row.Shared), 0u);
        const bool pf = _HwaQuilloMacHas(library, HWA_QUILLO_CAP_PHYSICAL_FUNCTION);
        const bool vf = _HwaQuilloMacHas(library, HWA_QUILLO_CAP_VIRTUAL_FUNCTION);
        EXPECT_NE(pf, vf);
        EXPECT_EQ(vf, quillo_is_vf_mac_type(row.Shared) != FALSE);
    }
    // Only the second-generation PF has the SPI flash, the sideband and the LLDP stop.
    for (u32 i = 0; i < _HwaQuilloMacTypeTableRows; i++) {
        const u32 library = _HwaQuilloMacTypeTable[i].LibraryType;
        const bool g2 = library == HWA_QUILLO_MAC_G2;
        EXPECT_EQ(_HwaQuilloMacHas(library, HWA_QUILLO_CAP_SPI_FLASH) != FALSE, g2);
        EXPECT_EQ(_HwaQuilloMacHas(library, HWA_QUILLO_CAP_SIDEBAND_ACCESS) != FALSE, g2);
        EXPECT_EQ(_HwaQuilloMacHas(library, HWA_QUILLO_CAP_STOP_LLDP_AT_OPEN) != FALSE, g2);
    }
    EXPECT_EQ(_HwaQuilloFindMacTypeRow(HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, 1)), nullptr);
    EXPECT_FALSE(_HwaQuilloMacHas(0x12345, HWA_QUILLO_CAP_PHYSICAL_FUNCTION));
}

TEST(QuilloCapabilityFlags, ByMacTypeAndApiVersion) {
    constexpr u64 kG1Aq =
        QUILLO_FLAG_PHY_ACCESS_BY_AQ | QUILLO_FLAG_CMD_0303_ALLOWED | QUILLO_FLAG_SWITCH_TAG_VALUES;
    constexpr u64 k18 = QUILLO_FLAG_LLDP_PERSISTENT_CONTROL | QUILLO_FLAG_MAC_DROP_MODE;
    struct Case {
        u32 mac;
        u16 major;
        u16 minor;
        u64 flags;
    };
    const Case cases[] = {
        {QUILLO_MAC_G1, 1, 6, 0},
        {QUILLO_MAC_G1, 1, 7, kG1Aq},
        {QUILLO_MAC_G1, 1, 8, kG1Aq | k18},
        {QUILLO_MAC_G1, 1, 9, kG1Aq | k18 | QUILLO_FLAG_MDIO_IF_SELECTION},
        {QUILLO_MAC_G2, 1, 5, 0},
        {QUILLO_MAC_G2, 1, 6, QUILLO_FLAG_CMD_0303_ALLOWED},
        {QUILLO_MAC_G2, 1, 9, QUILLO_FLAG_CMD_0303_ALLOWED | k18 | QUILLO_FLAG_MDIO_IF_SELECTION},
        {QUILLO_MAC_G1_VF, 1, 9, k18 | QUILLO_FLAG_MDIO_IF_SELECTION},
        // A major version above 1 is newer than every 1.y, whatever its minor.
        {QUILLO_MAC_G1, 2, 0, kG1Aq | k18 | QUILLO_FLAG_MDIO_IF_SELECTION},
        {QUILLO_MAC_G2, 0, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mac << " API " << c.major << "." << c.minor);
        EXPECT_EQ(quillo_capability_flags_for(c.mac, c.major, c.minor), c.flags);
    }
}

TEST(QuilloSharedHelpers, PciBusInfoAndMacAddressCheck) {
    struct BusCase {
        u16 status;
        u32 speed;
        u32 width;
    };
    const BusCase buses[] = {{0x0043, 8000, 4}, {0x0011, 2500, 1}, {0x0082, 5000, 8},
                             {0x0024, 0, 2},    {0x0031, 2500, 0}, {0x0000, 0, 0}};
    for (const BusCase& c : buses) {
        auto hw = Record(QUILLO_VENDOR_ID, QUILLO_DEV_ID_G2_QSFP);
        quillo_set_pci_bus_info(hw.get(), c.status);
        EXPECT_EQ(hw->bus.speed, c.speed) << std::hex << c.status;
        EXPECT_EQ(hw->bus.width, c.width) << std::hex << c.status;
        EXPECT_EQ(hw->bus.type, QUILLO_BUS_TYPE_PCI_EXPRESS);
    }

    struct MacCase {
        u8 mac[6];
        quillo_status_code status;
    };
    const MacCase macs[] = {
        {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, QUILLO_STATUS_BAD_MAC_ADDRESS},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, QUILLO_STATUS_BAD_MAC_ADDRESS},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, QUILLO_STATUS_BAD_MAC_ADDRESS},
        {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, QUILLO_STATUS_OK},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, QUILLO_STATUS_OK},
    };
    for (const MacCase& c : macs) {
        EXPECT_EQ(quillo_validate_mac_addr(c.mac), c.status)
            << std::hex << (int)c.mac[0] << " " << (int)c.mac[5];
    }
}

} // namespace
