// The external copper PHY's flash driver on the xgbe model's copper PHY with its NVR interface and an
// SPI NOR or DataFlash part behind it: identification, ownership, byte and word access, image write and
// read, erase, the DataFlash page-size switch, time-outs and the PHY reset.
#include <algorithm>
#include <numeric>

#include "module3/aquantia_flash.h"
#include "tundro_extphy_fixture.h"

namespace {

using tundrotest::ExternalPhyTest;

// Drives the PHY flash functions of the library and compares their results with the simulated PHY:
// its registers, its flash memory and the log of commands its NVR interface ran. Tests open a
// board, often prepare the flash memory directly, make a library call and then look at what
// reached the part. Access to the flash goes through an ownership that is taken and given back
// around an operation, so many tests also check that it is not left held, on failing paths too.
// Switches in the model make an erase, a command or a reset fail.
constexpr u32 kNvrControl = 0x0100;
// This bit of the control register is set while the library holds the interface and clear after
// the release.
constexpr u16 kHeld = 0x2000;

class AquantiaFlash : public ExternalPhyTest {
  protected:
    // The keys are extra machine settings, such as another flash id; without them the board gets
    // its default part.
    void OpenFlashBoard(const std::string& keys = "") {
        OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_5, "aquantia", keys);
    }
    // Valid only after a board with this PHY has been opened, since the pointer is dereferenced
    // unchecked.
    hwasim::common::AqPhy& Phy() { return *Model().aqPhy(); }
    // Direct view of the part's memory: reading or writing it runs no command and needs no
    // ownership.
    std::span<std::uint8_t> Flash() { return Phy().flash(); }
    // The program commands the NVR interface ran (opcode 0x02 or 0x82 with a write data phase).
    std::vector<hwasim::common::AqPhy::NvrCommand> Programs() {
        std::vector<hwasim::common::AqPhy::NvrCommand> programs;
        // The mask keeps the opcode and the write bit 0x4000 and drops the continue bit 0x0400, so
        // 0x4402 and 0x4002 both count as programs. A read such as 0x800B does not match.
        for (const auto& c : Phy().commands)
            if ((c.control & 0x40FF) == 0x4002 || (c.control & 0x40FF) == 0x4082)
                programs.push_back(c);
        return programs;
    }
};

TEST_F(AquantiaFlash, JedecIdentificationGivesTheSize) {
    struct Case {
        u32 jedec;
        HWA_STATUS status;
        u32 size;
        u32 deviceId;
    };
    // In the first row the last id byte works as a power of two: 0x15 gives 1 << 21, or 0x200000.
    // That is no general rule: 0xEF4014 is refused, and the ids starting with 0x1F have sizes that
    // do not follow from their last byte.
    const Case cases[] = {
        {0xEF4015, HWA_SUCCESS, 0x200000, 0x4015},       {0xC220FF, HWA_SUCCESS, 0x200000, 0x20FF},
        {0x20BA13, HWA_SUCCESS, 0x80000, 0xBA13},        {0x1F2400, HWA_SUCCESS, 0x80000, 0x2400},
        {0x1F2300, HWA_SUCCESS, 0x40000, 0x2300},        {0x1F2600, HWA_SUCCESS, 0x200000, 0x2600},
        {0xEF4014, HWA_FLASH_DOES_NOT_EXIST, 0, 0x4014}, {0x9D6015, HWA_FLASH_DOES_NOT_EXIST, 0, 0x6015},
    };
    // The id is a property of the machine, so a new board is opened for each row.
    for (const Case& c : cases) {
        char key[64];
        std::snprintf(key, sizeof(key), "ext_phy_flash_id = 0x%06X\n", c.jedec);
        OpenFlashBoard(key);
        HWA_PHY_FLASH_INFO info{};
        EXPECT_EQ(HwaDetectPhyFlash(handle_, &info), c.status) << std::hex << c.jedec;
        EXPECT_EQ(info.Size, c.size) << std::hex << c.jedec;
        // The top byte of the id is the manufacturer and the low 16 bits are the device, for
        // example 0xEF and 0x4015. Both are filled in even when the part is refused.
        EXPECT_EQ(info.ManufacturerId, c.jedec >> 16) << std::hex << c.jedec;
        EXPECT_EQ(info.DeviceId, c.deviceId) << std::hex << c.jedec;
        EXPECT_EQ(info.Detected, c.size != 0 ? 1 : 0) << std::hex << c.jedec;
        EXPECT_EQ(info.OwnershipHeld, 0) << "detection gives the interface back";
    }
}

TEST_F(AquantiaFlash, OwnershipTakesAndGivesBackTheInterface) {
    OpenFlashBoard();
    ASSERT_EQ(HwaAcquirePhyFlashOwnership(handle_), 0u);
    EXPECT_EQ(Phy().read(0x1E, 0xC452), 3) << "provisioning 3 while held";
    EXPECT_NE(Phy().read(0x1E, kNvrControl) & kHeld, 0);
    EXPECT_EQ(Phy().read(0x1E, 0xC001) & 0x41, 0x41);
    EXPECT_EQ(Phy().read(0x1E, 0xC451), 0x1FF);
    ASSERT_EQ(HwaReleasePhyFlashOwnership(handle_), 0u);
    EXPECT_EQ(Phy().read(0x1E, 0xC452), 0);
    EXPECT_EQ(Phy().read(0x1E, kNvrControl) & kHeld, 0) << "the hold bit goes with the release";
    // The release has to clear both bits seen set above, and bit 0x8000 as well.
    EXPECT_EQ(Phy().read(0x1E, 0xC001) & 0x8041, 0);
}

TEST_F(AquantiaFlash, ByteWordAndDwordAccessIsBigEndian) {
    OpenFlashBoard();
    // Each byte holds its own offset, so a value read back shows which addresses it came from and
    // in what order: the word at 0x10 is 0x1011.
    std::iota(Flash().begin(), Flash().begin() + 64, std::uint8_t{0});
    u8 byte = 0;
    u16 word = 0;
    u32 dword = 0;
    ASSERT_EQ(HwaReadPhyFlash8(handle_, 0x21, &byte), 0u);
    EXPECT_EQ(byte, 0x21);
    ASSERT_EQ(HwaReadPhyFlash16(handle_, 0x10, &word), 0u);
    EXPECT_EQ(word, 0x1011);
    ASSERT_EQ(HwaReadPhyFlash32(handle_, 0x20, &dword), 0u);
    EXPECT_EQ(dword, 0x20212223u);

    // Writes land in the erased part of the flash and read back; the ownership is not left held.
    ASSERT_EQ(HwaWritePhyFlash8(handle_, 0x1000, 0x5A), 0u);
    ASSERT_EQ(HwaWritePhyFlash16(handle_, 0x1002, 0xA1B2), 0u);
    ASSERT_EQ(HwaWritePhyFlash32(handle_, 0x1004, 0xC3D4E5F6u), 0u);
    // The 0xFF at 0x1001 was never written; it shows that the byte write before it did not spill
    // over.
    const std::vector<std::uint8_t> expected = {0x5A, 0xFF, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    EXPECT_EQ(std::vector<std::uint8_t>(Flash().begin() + 0x1000, Flash().begin() + 0x1008), expected);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_FALSE(Phy().norFlash()->writeEnabled()) << "the latch is dropped after a byte";
    ASSERT_EQ(HwaReadPhyFlash32(handle_, 0x1004, &dword), 0u);
    EXPECT_EQ(dword, 0xC3D4E5F6u);
}

TEST_F(AquantiaFlash, ByteWriteOutsideTheFlashIsRefused) {
    OpenFlashBoard();
    HWA_PHY_FLASH_INFO info{};
    // Detection supplies the size, which is also the first offset outside the flash.
    ASSERT_EQ(HwaDetectPhyFlash(handle_, &info), 0u);
    // Turns on the flash messages before the old ones are drained, so the text found below belongs
    // to the refused write.
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)Messages();
    // An unchanged number of programs proves that the refusal came before any command to the part.
    const std::size_t before = Programs().size();
    EXPECT_EQ(_HwaAquantiaWritePhyFlash8(handle_, info.Size, 0), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Contains(Messages(), "Specified offset is not in range of flash."));
    EXPECT_EQ(Programs().size(), before);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
}

TEST_F(AquantiaFlash, ImageIsWrittenInPagesPaddedWithErasedBytes) {
    OpenFlashBoard();
    // Zeroes stand for old contents: a 0xFF found after the image can then only come from the
    // erase.
    std::fill(Flash().begin(), Flash().begin() + 0x2000, std::uint8_t{0});
    std::vector<u8> image(1000);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i * 7 + 3);
    ASSERT_EQ(HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 1, tundrotest::RecordProgress),
              0u);

    EXPECT_TRUE(std::equal(image.begin(), image.end(), Flash().begin()));
    EXPECT_TRUE(std::all_of(Flash().begin() + 1000, Flash().begin() + 0x2000, [](std::uint8_t b) {
        return b == 0xFF;
    })) << "erased first";
    const auto programs = Programs();
    // 1000 bytes need four pages of 256, each sent as 64 dwords, and the last page is padded to
    // full length.
    ASSERT_EQ(programs.size(), 4u * 64u);
    // The continue bit keeps a page program open; the 64th dword goes without it and so ends the
    // page.
    for (std::size_t i = 0; i < programs.size(); i++)
        EXPECT_EQ((programs[i].control & 0x0400) != 0, i % 64 != 63) << "continue bit on dword " << i;
    // The last page holds bytes 768-999; its dwords from byte 232 on are all padding.
    for (std::size_t k = 232 / 4; k < 64; k++) {
        EXPECT_EQ(programs[3 * 64 + k].dataLow, 0xFFFF) << k;
        EXPECT_EQ(programs[3 * 64 + k].dataHigh, 0xFFFF) << k;
    }
    // Dword 57 is the last with image data, bytes 996 to 999. The lower address goes into the low
    // byte of each half.
    EXPECT_EQ(programs[3 * 64 + 57].dataLow, u16(image[996] | image[997] << 8));
    // Reported as whole percent, rounded down, after each page: 256 of 1000 is 25, 512 is 51 and
    // 768 is 76.
    EXPECT_EQ(tundrotest::ProgressSeen(), (std::vector<u64>{0, 25, 51, 76, 100}));
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_FALSE(Phy().norFlash()->writeEnabled());
}

TEST_F(AquantiaFlash, ImageReadStoresOnlyTheAskedBytes) {
    OpenFlashBoard();
    std::iota(Flash().begin(), Flash().begin() + 16, std::uint8_t{0x40});
    // Two bytes longer than the request, so that a store past the sixth byte would show.
    std::vector<u8> buffer(8, 0xEE);
    // Commands run before the read, while the board was opened, are left out of the count.
    const std::size_t before = Phy().commands.size();
    ASSERT_EQ(_HwaAquantiaReadPhyFlashImage(handle_, buffer.data(), 6, tundrotest::RecordProgress), 0u);
    EXPECT_EQ(buffer, (std::vector<u8>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0xEE, 0xEE}));
    std::size_t reads = 0;
    for (std::size_t i = before; i < Phy().commands.size(); i++)
        reads += Phy().commands[i].control == 0x800B ? 1 : 0;
    // Six bytes take two dword reads; the last two bytes that arrive are thrown away.
    EXPECT_EQ(reads, 2u);
    EXPECT_EQ(tundrotest::ProgressSeen(), (std::vector<u64>{0, 100}));
}

TEST_F(AquantiaFlash, EraseFailureIsReported) {
    OpenFlashBoard();
    Flash()[0] = 0x12;
    ASSERT_EQ(HwaErasePhyFlash(handle_), 0u);
    EXPECT_EQ(Flash()[0], 0xFF);
    // Puts old data back after the good erase, so the failing one has something it must leave
    // alone.
    Flash()[0] = 0x12;
    Phy().eraseFails = true;
    EXPECT_EQ(HwaErasePhyFlash(handle_), HWA_FLASH_ERASE_FAILED);
    EXPECT_EQ(Flash()[0], 0x12);
    // The failing path has to give back the ownership and drop the write latch just as the good
    // one does.
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_FALSE(Phy().norFlash()->writeEnabled());
}

TEST_F(AquantiaFlash, DataFlashNeedsAPowerCycleAfterThePageSizeSwitch) {
    OpenFlashBoard("ext_phy_flash_id = 0x1F2400\n");
    HWA_PHY_FLASH_INFO info{};
    ASSERT_EQ(HwaDetectPhyFlash(handle_, &info), 0u);
    // Acquiring sends the command that switches the page size, but the part takes it on only at
    // power-up. The call therefore fails, and a second try sends the command again, which makes
    // two.
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_FLASH_WRITE_FAILED) << "no use before a power cycle";
    EXPECT_EQ(Phy().dataFlash()->pageSizeCommands(), 2u);
    u8 byte = 0;
    EXPECT_EQ(HwaReadPhyFlash8(handle_, 0, &byte), HWA_FLASH_WRITE_FAILED);

    // Stands for the power cycle, after which the part works with pages of 512 bytes.
    Phy().powerOn();
    EXPECT_EQ(Phy().dataFlash()->pageBytes(), 512u);
    std::vector<u8> image(600);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i ^ 0x5C);
    ASSERT_EQ(HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 1, nullptr), 0u);
    EXPECT_EQ(Phy().dataFlash()->chipErases(), 1u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Flash().begin()));
    const auto programs = Programs();
    // The driver still programs in units of 256 bytes: 600 bytes make three of them, with 64
    // dwords each.
    ASSERT_EQ(programs.size(), 3u * 64u);
    // This part is programmed with opcode 0x82, where the NOR part takes 0x02.
    EXPECT_TRUE(std::all_of(programs.begin(), programs.end(),
                            [](const auto& c) { return (c.control & 0xFF) == 0x82; }));
    std::vector<u8> back(image.size());
    ASSERT_EQ(_HwaAquantiaReadPhyFlashImage(handle_, back.data(), u32(back.size()), nullptr), 0u);
    EXPECT_EQ(back, image);
}

TEST_F(AquantiaFlash, StuckInterfaceTimesOut) {
    OpenFlashBoard();
    HWA_PHY_FLASH_INFO info{};
    // Detection runs while the interface still works, so the time-out below belongs to the read.
    ASSERT_EQ(HwaDetectPhyFlash(handle_, &info), 0u);
    u8 byte = 0;
    Phy().nvrStuck = true;
    EXPECT_EQ(HwaReadPhyFlash8(handle_, 0, &byte), HWA_TIMEOUT_ERROR) << "the execute bit never clears";
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    // Cleared before the busy flag is set, so that only one cause is active at a time.
    Phy().nvrStuck = false;
    Phy().nvrBusy = true;
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)Messages();
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Contains(Messages(), "Timeout, PHY NVR is busy."));
}

TEST_F(AquantiaFlash, ExternalPhyResetWaitsForTheControlBit) {
    OpenFlashBoard();
    EXPECT_EQ(_HwaResetExternalPhy(handle_), 0u);
    EXPECT_EQ(Phy().resets(), 1u);
    // The low two bits are the provisioning value, which reads 3 while the flash is held; it must
    // be 0 after a reset.
    EXPECT_EQ(Phy().read(0x1E, 0xC452) & 3, 0);
    // Now the control bit stays set, and the wait has to end with an error instead of going on for
    // good.
    Phy().resetStuck = true;
    EXPECT_EQ(_HwaResetExternalPhy(handle_), HWA_TIMEOUT_ERROR);
}

} // namespace
