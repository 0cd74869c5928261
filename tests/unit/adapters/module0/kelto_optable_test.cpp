// The gigabit operation table as callers meet it: operations the fill must provide answer something other
// than "Not Implemented" on the parts that have them (MSI-X table, MSI capability, flash verification and
// the write-enable pair on every part with flash, the hub parts included), stay "Not Implemented" where the
// part has no such thing, and the base-driver route takes the register access off the mapped window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "hwaflash.h"
#include "hwastatus.h"
#include "kelto_fixture.h"

namespace {

constexpr u32 kOpTableTxRxFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM |
                                  HWA_INIT_FLAG_EXCLUSIVE;

class KeltoOpTableTest : public keltotest::KeltoTest {
  protected:
    void OpenModel(const std::string& model, const std::string& keys) {
        Connect("ops", TargetPort(model, keys));
        ASSERT_EQ(Open(kOpTableTxRxFlags), 0u);
    }
    HWA_STATUS VerifyFlash() {
        std::vector<u8> image(64, 0xA5);
        u32 failing = 0;
        return HwaVerifyFlash(handle_, 0, image.data(), static_cast<u32>(image.size()), &failing, nullptr);
    }
};

TEST_F(KeltoOpTableTest, OperationsAnswerWhereThePartHasThem) {
    struct Case {
        const char* name;
        const char* model;
        const char* keys;
        bool msix;  // the MSI-X table (parts with MSI-X; the generic access refuses the others itself)
        bool msi;   // the MSI capability query (the g109 on)
        bool flash; // flash verification (every part but those without flash)
    };
    const Case cases[] = {
        {"g102", "gbe-legacy", "chip = \"g102\"", false, false, true},
        {"g109", "gbe-g109", "chip = \"g109\"", false, true, true},
        {"g114", "gbe-g114", "", false, true, true},
        {"g126", "gbe-g124", "chip = \"g126\"", true, true, true},
        {"g128 (no flash)", "gbe-g124", "chip = \"g128\"", true, true, false},
        {"g130 (no flash)", "gbe-g129", "chip = \"g130\"", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenModel(c.model, c.keys);
        if (HasFatalFailure()) {
            return;
        }
        u32 value = 0;
        if (c.msix) {
            EXPECT_NE(HwaReadMsixTable32(handle_, 0, &value), HWA_NOT_IMPLEMENTED);
        }
        u32 offset = 0;
        u8 present = 0;
        EXPECT_EQ(HwaGetMsiInfo(handle_, &offset, &present) != HWA_NOT_IMPLEMENTED, c.msi);
        EXPECT_EQ(VerifyFlash() != HWA_NOT_IMPLEMENTED, c.flash);
        EXPECT_EQ(HwaflashWriteEnable(handle_) != HWA_NOT_IMPLEMENTED, c.flash);
    }
}

// The hub board (the update tool's target) has the flash-image operations of every part.
TEST_F(KeltoOpTableTest, HubPartsHaveTheFlashImageOperations) {
    Boot();
    ASSERT_EQ(Open(keltotest::kUpdateToolFlags), 0u);
    EXPECT_NE(VerifyFlash(), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaflashWriteEnable(handle_), 0u);
    EXPECT_EQ(HwaflashWriteDisable(handle_), 0u);
}

// Forced base-driver access: register reads go to the network driver instead of the mapped window. The
// simulated machine has no base-driver connection, so the read is refused there and no BAR is touched.
TEST_F(KeltoOpTableTest, ForcedBaseDriverRouteTakesTheRegistersOffTheWindow) {
    Boot();
    ASSERT_EQ(Open(keltotest::kUpdateToolFlags), 0u);
    u32 value = 0;
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x0008, &value), 0u) << "mapped: the window answers";

    Boot();
    ASSERT_EQ(Open(keltotest::kUpdateToolFlags | HWA_INIT_FLAG_FORCE_BASE_DRIVER), 0u);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x0008, &value), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(kestrup_test::TraceAccesses(
                    {.space = hwasim::Space::Memory, .direction = kestrup_test::Direction::Read})
                    .empty());
}

// Choosing the register and flash access again refills the table; the g129's and g131's own flash-module
// operations, which only the flash set-up of the open installs, stay in place.
TEST_F(KeltoOpTableTest, ChangingTheAccessMethodKeepsTheFlashModuleOperations) {
    for (const char* chip : {"g129", "g131"}) {
        SCOPED_TRACE(chip);
        Connect("ops", TargetPort("gbe-g129", std::string("chip = \"") + chip + "\""));
        ASSERT_EQ(Open(keltotest::kUpdateToolFlags), 0u);
        const bool before = HwaIsFlashModuleSupported(handle_, 20) != FALSE;
        ASSERT_EQ(HwaSetCsrAccessMethod(handle_, 0, 0), 0u);
        EXPECT_EQ(HwaIsFlashModuleSupported(handle_, 20) != FALSE, before);
        EXPECT_TRUE(before);
    }
}

} // namespace
