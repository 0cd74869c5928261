// The 10/100 flash ROM: detection and mapping on the tool's road, the LOM rule, the mini-PCI expansion-ROM
// BAR, the write enable of the flash control register, and boards without flash.
#include <vector>

#include "hwbus_i.h"
#include "mirdo_fixture.h"

namespace mirdotest {
namespace {

// Checks when the family finds a flash part, how much of it is mapped and which PCI and control
// register bits change on the way. ExpansionRomBar() reads configuration space by location, not
// through the adapter handle, so it also works after a release. Its preset 0xDEAD keeps a failed
// read from looking like an empty BAR. The expansion-ROM tests release and reopen on one board
// without a new Boot, since the second open must see the same configuration space.
u32 ExpansionRomBar() {
    HWA_DEVICE_LOCATION location = Location();
    u32 value = 0xDEAD;
    EXPECT_EQ(HwaReadPciConfig32(&location, MIRDO_PCI_EXPANSION_ROM_DWORD, &value), HWA_SUCCESS);
    return value;
}

TEST_F(MirdoTest, A128KbPartIsMappedForSixtyFourKb) {
    Boot({.keys = "flash_bytes = \"128K\"\nflash_id = 0x1F05"});
    ASSERT_EQ(Open(), HWA_SUCCESS);
    const HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
    EXPECT_EQ(flash.FlashId, 0x1F05);
    // The part holds 0x20000 bytes but only 0x10000 are usable through the window. Offset 0x1234
    // is readable, while 0x10000 is refused although it lies inside the chip.
    EXPECT_EQ(flash.FlashSize, 0x10000u);
    EXPECT_EQ(flash.ChipSize, 0x20000u);
    EXPECT_NE(flash.MappedWindow, nullptr);
    // The identification left the part in read mode: the array reads through the window.
    Model().flash()->memory()[0x1234] = 0x5A;
    u8 value = 0;
    EXPECT_EQ(HwaReadFlash8(handle_, 0x1234, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x5A);
    EXPECT_NE(HwaReadFlash8(handle_, 0x10000, &value), HWA_SUCCESS);
}

TEST_F(MirdoTest, BoardsWithoutAFlashAddressReportNoFlash) {
    struct Case {
        const char* what;
        const char* keys;
        u16 word3;
    };
    const Case cases[] = {
        {"no flash BAR", "flash_bytes = 0", 0x0000},
        {"LOM design, expansion-ROM BAR 0", "", MIRDO_EEPROM_LOM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boot({.keys = c.keys, .words = EepromImage(256, c.word3)});
        ASSERT_EQ(Open(), HWA_SUCCESS);
        EXPECT_EQ(Adapter()->FlashInfo.WindowPhysicalAddress, 0u);
        EXPECT_EQ(Adapter()->FlashInfo.MappedWindow, nullptr);
        // Preset to a nonzero value so that the 0 must come from the call, whose status is not
        // checked here.
        u32 size = 0xFFFF;
        (void)HwaGetFlashSize(handle_, &size);
        EXPECT_EQ(size, 0u);
        u8 value = 0;
        EXPECT_NE(HwaReadFlash8(handle_, 0, &value), HWA_SUCCESS);
    }
}

TEST_F(MirdoTest, ALomDesignUsesTheFlashWhenItsExpansionRomBarIsSet) {
    Boot({.words = EepromImage(256, MIRDO_EEPROM_LOM)});
    HWA_DEVICE_LOCATION location = Location();
    // The decode bit alone is no address.
    ASSERT_EQ(HwaWritePciConfig32(&location, MIRDO_PCI_EXPANSION_ROM_DWORD, 1), HWA_SUCCESS);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->FlashInfo.MappedWindow, nullptr);
    // The flash is looked for at the open, so the adapter is released and opened again for the new
    // BAR value to count.
    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    // An address without the decode bit is enough, the reverse of the case above.
    ASSERT_EQ(HwaWritePciConfig32(&location, MIRDO_PCI_EXPANSION_ROM_DWORD, 0xFE000000), HWA_SUCCESS);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_NE(Adapter()->FlashInfo.MappedWindow, nullptr);
}

// The same board is opened twice and only HWA_INIT_FLAG_PCI_COMMAND differs, so the change in the
// BAR comes from that flag.
TEST_F(MirdoTest, MiniPciExpansionRomBarIsSwitchedOnOnlyWithThePciCommandFlag) {
    Boot({.subsystem = 0x7E03});
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    EXPECT_EQ(ExpansionRomBar(), 0u); // neither read into the description nor written
    EXPECT_EQ(Adapter()->FlashInfo.FamilyByte, 0);
    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);

    ASSERT_EQ(Open(kToolFlags | HWA_INIT_FLAG_PCI_COMMAND), HWA_SUCCESS);
    HWA_DEVICE_LOCATION location = Location();
    u32 flashBar = 0;
    ASSERT_EQ(HwaReadPciConfig32(&location, MIRDO_PCI_FLASH_BAR_DWORD, &flashBar), HWA_SUCCESS);
    // The expected value is the upper 16 bits of the flash BAR plus the decode bits: a flash BAR
    // of 0xFEB21000 would give 0xFEB20000 with decode switched on.
    EXPECT_EQ(ExpansionRomBar(), (flashBar & 0xFFFF0000u) | MIRDO_EXPANSION_ROM_DECODE);
    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    // Only the decode bits are checked after the release, not whether the address stays in the
    // BAR.
    EXPECT_EQ(ExpansionRomBar() & MIRDO_EXPANSION_ROM_DECODE, 0u);
}

TEST_F(MirdoTest, FlashWriteEnableAndDisableSwapTheTwoControlBits) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u8 control = 0;
    // Starting from 0x02, the enable has to set bit 0 and also clear bit 1 to reach 0x01, and the
    // disable has to undo both.
    ASSERT_EQ(HwaWriteMacRegister8(handle_, MIRDO_FLASH_CONTROL, 0x02), HWA_SUCCESS);
    ASSERT_EQ(HwaflashWriteEnable(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaReadMacRegister8(handle_, MIRDO_FLASH_CONTROL, &control), HWA_SUCCESS);
    EXPECT_EQ(control, 0x01);
    ASSERT_EQ(HwaflashWriteDisable(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaReadMacRegister8(handle_, MIRDO_FLASH_CONTROL, &control), HWA_SUCCESS);
    EXPECT_EQ(control, 0x02);
}

} // namespace
} // namespace mirdotest
