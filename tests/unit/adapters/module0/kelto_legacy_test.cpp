// The oldest controllers opened through the device layer as the tool opens an adapter: the module's
// register access translates the g101's offsets and refuses the register hole of the two oldest
// chips, and the chip files run behind the module's operation table.
#include "kelto_fixture.h"
#include "gbe/gbe_legacy_model.h"
#include "hwastatus.h"
#include "module0/shared/vesk_api.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"
#include "test_machine.h"

namespace keltotest {
namespace {

class KeltoLegacyTest : public KeltoTest {
  protected:
    void BootLegacy(const std::string& chip, u16 device) {
        kestrup_test::BoardFunction port = TargetPort("gbe-legacy", "chip = \"" + chip + "\"");
        port.deviceId = device;
        port.nvmFile = "board.nvm";
        Connect("legacy", port);
    }
};

TEST_F(KeltoLegacyTest, G101RegistersAreTranslatedAndTheHoleIsRefused) {
    BootLegacy("g101", 0xB1B0);
    ASSERT_EQ(Open(HWA_INIT_FLAG_EEPROM), HWA_SUCCESS);
    EXPECT_EQ(Hw()->mac.type, vesk_g101);
    u32 value = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, 0x5400, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xF000AA00u) << "RAL0 of the g101 is at 0x0040";
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x5820, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, 0x8000, 1), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x2814, &value), HWA_SUCCESS);
}

TEST_F(KeltoLegacyTest, G102HoleButNoTranslation) {
    BootLegacy("g102", 0xB1B1);
    ASSERT_EQ(Open(HWA_INIT_FLAG_EEPROM), HWA_SUCCESS);
    EXPECT_EQ(Hw()->mac.type, vesk_g102);
    u32 value = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, 0x5400, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xF000AA00u);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x5820, &value), HWA_INVALID_MAC_REGISTER);
}

// A PHY register access on the two oldest MACs first sets CTRL_EXT bits 4 and 8 to 11; from the g103 on
// CTRL_EXT is left alone.
TEST_F(KeltoLegacyTest, PhyAccessSetsTheOldestMacsExtendedControlBits) {
    struct Case {
        const char* chip;
        u16 device;
        u32 bits;
    };
    for (const Case c :
         {Case{"g101", 0xB1B0, 0xF10u}, Case{"g102", 0xB1B1, 0xF10u}, Case{"g104", 0xB1B5, 0}}) {
        SCOPED_TRACE(c.chip);
        BootLegacy(c.chip, c.device);
        ASSERT_EQ(Open(HWA_INIT_FLAG_EEPROM), HWA_SUCCESS);
        ASSERT_EQ(HwaWriteMacRegister32(handle_, VESK_CTRL_EXT, 0), HWA_SUCCESS);
        u16 value = 0;
        (void)HwaReadPhyRegister16(handle_, VESK_PHY_STATUS, &value);
        u32 ctrlExt = 0xFFFFFFFFu;
        ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_CTRL_EXT, &ctrlExt), HWA_SUCCESS);
        EXPECT_EQ(ctrlExt & 0xF10u, c.bits);
    }
}

TEST_F(KeltoLegacyTest, G104ResetGoesThroughTheIoWindow) {
    BootLegacy("g104", 0xB1B5);
    ASSERT_EQ(Open(HWA_INIT_FLAG_EEPROM), HWA_SUCCESS);
    auto& model = dynamic_cast<hwasim::gbe::GbeLegacyModel&>(*hwahost::sim::CurrentMachine().model(kBdf));
    const unsigned before = model.resetCounts().io;
    EXPECT_EQ(vesk_reset_hw(Hw()), VESK_OK);
    EXPECT_EQ(model.resetCounts().io, before + 1);
    EXPECT_EQ(model.resetCounts().ignored, 0u);
}

} // namespace
} // namespace keltotest
