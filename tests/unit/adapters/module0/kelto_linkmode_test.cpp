// Link mode and module housekeeping of the gigabit adapter against the g124-class models: link modes set
// through the public call read back with their registered names and the registers each mode sets up; the
// refusals of older types; the part-number string of a port and the "N/A" of the flash-less g130; the SFP
// module the media detection found; the module number, the base-driver flash offset; and the default offload
// configurations the initialisation stores.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "g129_adapter_fixture.h"
#include "gbe/gbe_g124_model.h"
#include "hwastatus.h"
#include "module0/kelto_i.h"
#include "module0/shared/vesk_regs.h"

namespace {

constexpr u32 kLinkModeOpenFlags = 0xE0000000; // transmit/receive, flash and EEPROM

class KeltoLinkModeTest : public g129test::G129AdapterTest {
  protected:
    // A "gbe-g124" port of `chip` with extra model keys.
    void BootPort(const std::string& chip, const std::string& keys = "") {
        kestrup_test::BoardFunction port = TargetPort("gbe-g124", "chip = \"" + chip + "\"\n" + keys);
        port.nvmFile = "port.nvm";
        Connect("linkmode", port);
    }
    static hwasim::gbe::GbeG124Model& Port() {
        return dynamic_cast<hwasim::gbe::GbeG124Model&>(*Machine().model(keltotest::kBdf));
    }
    static u32 Peek(u32 offset) { return Port().peek(offset); }
    static u32 ModeBits() { return Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_LINK_MODE_MASK; }
    static std::string Name(u32 code) {
        const char* name = HwaGetLinkModeName(code);
        return name != nullptr ? name : "(none)";
    }
};

TEST_F(KeltoLinkModeTest, EachModeOfAG126ReadsBackAndSetsUpItsRegisters) {
    BootPort("g126");
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), u32{HWA_KELTO_MAC_G126});

    u32 count = 0;
    EXPECT_EQ(HwaGetSupportedLinkMode(handle_, nullptr, &count), HWA_NOT_ENOUGH_SPACE);
    ASSERT_EQ(count, 4u);
    u32 modes[4] = {};
    ASSERT_EQ(HwaGetSupportedLinkMode(handle_, modes, &count), 0u);
    EXPECT_EQ(modes[0], 2u);
    EXPECT_EQ(modes[1], 3u);
    EXPECT_EQ(modes[2], 4u);
    EXPECT_EQ(modes[3], 5u);

    struct Case {
        u32 code;
        const char* name;
        u32 modeBits;
        bool pcs16, pcs18, connswSerdes;
    };
    for (const Case& c :
         {Case{3, "SGMII", 0x00800000u, true, false, false}, Case{4, "SerDes", 0x00C00000u, true, true, true},
          Case{5, "1000BASE-KX", 0x00400000u, false, false, false},
          Case{2, "Copper", 0x00000000u, true, true, true}}) {
        SCOPED_TRACE(c.name);
        const u32 pcsBefore = Peek(VESK_PCS_LCTL);
        const u32 connswBefore = Peek(VESK_DVLK_CTRL_STA);
        ASSERT_EQ(HwaSetLinkMode(handle_, c.code), 0u);
        EXPECT_EQ(ModeBits(), c.modeBits);
        EXPECT_EQ(HwaGetLinkMode(handle_), c.code);
        EXPECT_EQ(Name(c.code), c.name);
        if (c.code == 2) {
            // Copper touches only the mode bits.
            EXPECT_EQ(Peek(VESK_PCS_LCTL), pcsBefore);
            EXPECT_EQ(Peek(VESK_DVLK_CTRL_STA), connswBefore);
            continue;
        }
        EXPECT_EQ((Peek(VESK_PCS_LCTL) & VESK_PCS_LCTL_AN_ENABLE) != 0, c.pcs16);
        EXPECT_EQ((Peek(VESK_PCS_LCTL) & VESK_PCS_LCTL_AN_TIMEOUT) != 0, c.pcs18);
        EXPECT_EQ((Peek(VESK_DVLK_CTRL_STA) & VESK_CONNSW_SERDES) != 0, c.connswSerdes);
        if (c.code == 4) {
            EXPECT_NE(Peek(VESK_CTRL) & VESK_CTRL_SERDES_BIT7, 0u);
        }
        if (c.code == 5) {
            EXPECT_EQ(Peek(VESK_CTRL) & VESK_CTRL_KX_FORCED, VESK_CTRL_KX_FORCED);
        }
    }

    // A code that is no link mode reaches the operation only directly: the mode bits end as copper.
    ASSERT_EQ(HwaSetLinkMode(handle_, 3), 0u);
    EXPECT_EQ(HwaSetLinkMode(handle_, 26), 0u) << "not a supported code: nothing happens";
    EXPECT_EQ(ModeBits(), 0x00800000u);
    EXPECT_EQ(_HwaKeltoSetLinkMode(handle_, 26), 0u);
    EXPECT_EQ(ModeBits(), 0u);
}

TEST_F(KeltoLinkModeTest, OlderClassesAndTheTargetBoard) {
    // g125 (library MAC 62): three modes; KX is refused with 1 and CTRL_EXT stays; SerDes reads back.
    BootPort("g125");
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), u32{HWA_KELTO_MAC_G125});
    u32 modes[4] = {7, 7, 7, 7};
    u32 count = 0;
    ASSERT_EQ(_HwaKeltoGetSupportedLinkMode(handle_, modes, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(modes[0], 2u);
    EXPECT_EQ(modes[1], 3u);
    EXPECT_EQ(modes[2], 4u);
    EXPECT_EQ(modes[3], 7u);
    ASSERT_EQ(HwaSetLinkMode(handle_, 3), 0u);
    const u32 ctrlExt = Peek(VESK_CTRL_EXT);
    EXPECT_EQ(_HwaKeltoSetLinkMode(handle_, 5), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Peek(VESK_CTRL_EXT), ctrlExt);
    ASSERT_EQ(HwaSetLinkMode(handle_, 4), 0u);
    EXPECT_EQ(HwaGetLinkMode(handle_), 4u);
    ASSERT_EQ(HwaSetLinkMode(handle_, 2), 0u);
    EXPECT_EQ(HwaGetLinkMode(handle_), 2u);

    // The target board (library MAC 58): "Unknown" from the operation, no modes to set.
    Boot();
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(_HwaKeltoGetLinkMode(handle_), 0u);
    EXPECT_EQ(Name(0), "Unknown");
    EXPECT_EQ(_HwaKeltoSetLinkMode(handle_, 2), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_HwaKeltoGetSupportedLinkMode(handle_, modes, &count), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_HwaKeltoGetLinkMode(nullptr), 0u);
    EXPECT_EQ(_HwaKeltoSetLinkMode(nullptr, 2), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoGetSupportedLinkMode(nullptr, modes, &count), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(KeltoLinkModeTest, TheBackplaneDeviceTellsItsKxSpeed) {
    BootPort("g128", "device = 0x1F45\nlink_mode = \"serdes\"\nstatus = 0x1080");
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), u32{HWA_KELTO_MAC_G128});
    EXPECT_EQ(HwaGetLinkMode(handle_), 26u);
    EXPECT_EQ(Name(26), "2500BASE-KX");
    Port().knobs().status = 0x3080;
    EXPECT_EQ(HwaGetLinkMode(handle_), 5u);
}

TEST_F(KeltoLinkModeTest, PartNumberString) {
    BootPort("g126");
    ASSERT_EQ(Open(), 0u);
    Port().setWord(VESK_NVM_PBA_OFFSET_0, 0x1234);
    Port().setWord(VESK_NVM_PBA_OFFSET_1, 0x5A78);
    char text[16] = {};
    u32 length = sizeof text;
    ASSERT_EQ(HwaReadPartNumberString(handle_, text, &length), 0u);
    EXPECT_STREQ(text, "12345A-078");
    length = 4;
    EXPECT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(_HwaKeltoReadPartNumberString(handle_, text, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaKeltoReadPartNumberString(nullptr, text, &length), HWA_ADAPTER_HANDLE_INVALID);

    // The flash-less g130 keeps no part number, whatever its NVM holds.
    BootG129("chip = \"g130\"");
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), u32{HWA_KELTO_MAC_G130});
    std::memset(text, 'x', sizeof text);
    length = sizeof text;
    ASSERT_EQ(HwaReadPartNumberString(handle_, text, &length), 0u);
    EXPECT_STREQ(text, "N/A");
    // A buffer too small for it gets nothing and the size it needs.
    std::memset(text, 'x', sizeof text);
    length = 3;
    EXPECT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(text[0], 'x');
}

TEST_F(KeltoLinkModeTest, SfpModulePlugged) {
    struct Case {
        const char* keys;
        bool plugged;
    };
    for (const Case& c : {Case{"link_mode = \"sfp\"\ni2c = \"sfp\"", true},
                          Case{"link_mode = \"sfp\"\ni2c = \"sfp\"\nsfp_identifier = 0x07", false},
                          Case{"link_mode = \"sfp\"", false}, Case{"", false}}) {
        SCOPED_TRACE(c.keys);
        BootPort("g124", c.keys);
        ASSERT_EQ(Open(kLinkModeOpenFlags), 0u);
        EXPECT_EQ(_HwaKeltoIsSfpModulePlugged(handle_), c.plugged ? TRUE : FALSE);
    }
    Boot({}, "i2c = \"sfp\"");
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(_HwaKeltoIsSfpModulePlugged(handle_), FALSE) << "the hub parts have no SFP cage";
    EXPECT_EQ(_HwaKeltoIsSfpModulePlugged(nullptr), FALSE);
}

TEST_F(KeltoLinkModeTest, ModuleNumberAndBaseDriverFlashOffset) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(HwaGetModuleNumber(handle_), 0u);
    u32 offset = 0;
    EXPECT_EQ(HwaGetBaseDriverFlashOffset(handle_, &offset), HWA_NOT_IMPLEMENTED)
        << "the flash is not the base driver's";

    // The fill with the base-driver route gives the offset.
    HWA_ADAPTER_FUNCTIONS table{};
    _HwaKeltoInstallLinkModeOperations(handle_, &table, HWA_INIT_FLAG_FORCE_BASE_DRIVER);
    ASSERT_NE(table.GetBaseDriverFlashOffset, nullptr);
    EXPECT_EQ(table.GetBaseDriverFlashOffset(handle_, &offset), 0u);
    EXPECT_EQ(offset, 0x20000u);
    HWA_ADAPTER_FUNCTIONS exclusive{};
    _HwaKeltoInstallLinkModeOperations(handle_, &exclusive, HWA_INIT_FLAG_BASE_DRIVER_EXCL);
    EXPECT_EQ(exclusive.GetBaseDriverFlashOffset != nullptr, Adapter()->ExclusiveResources != 0);
}

TEST_F(KeltoLinkModeTest, InitialisationStoresTheDefaultOffloadConfigurations) {
    BootPort("g126");
    ASSERT_EQ(Open(), 0u);
    u32 mss = 0;
    ASSERT_EQ(HwaGetTsoMss(handle_, &mss), 0u);
    EXPECT_EQ(mss, 0u) << "without transmit/receive nothing is stored";

    BootPort("g126");
    ASSERT_EQ(Open(kLinkModeOpenFlags), 0u);
    ASSERT_TRUE(HwaIsOffloadSupported(handle_, HWA_OFFLOAD_TSO));
    ASSERT_EQ(HwaGetTsoMss(handle_, &mss), 0u);
    EXPECT_EQ(mss, HWA_DEFAULT_TSO_MSS);
    ASSERT_TRUE(HwaIsOffloadSupported(handle_, HWA_OFFLOAD_TIMESYNC));
    HWA_TIMESYNC_CONFIG timesync{};
    ASSERT_EQ(HwaGetTimesyncConfiguration(handle_, &timesync), 0u);
    EXPECT_EQ(timesync.ClockPeriod.Value, 1);
    EXPECT_EQ(timesync.ClockPeriod.Unit, 2);
    // The g125 reports Lanseal: its record holds the defaults with the port's station address.
    BootPort("g125");
    ASSERT_EQ(Open(kLinkModeOpenFlags), 0u);
    ASSERT_TRUE(HwaIsOffloadSupported(handle_, HWA_OFFLOAD_LANSEAL));
    HWA_LANSEAL_CONFIG lanseal;
    std::memcpy(&lanseal, &Adapter()->OffloadTestData, sizeof lanseal);
    EXPECT_EQ(lanseal.FirstBlockFlag, 1u);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
    EXPECT_EQ(lanseal.StationAddressHigh, u32{mac[4]} | u32{mac[5]} << 8);
    EXPECT_NE(lanseal.StationAddressHigh | lanseal.StationAddressLow, 0u);
}

} // namespace
