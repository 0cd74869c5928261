// Verification of a combined image against the flash of a g129 or g131 on the g129-class model: the
// words and areas it leaves out, the valid bank on each side, the option ROM and the firmware module.
#include <algorithm>
#include <cstdio>

#include "device_api.h"
#include "device_api_nvm.h"
#include "g129_flash_fixture.h"
#include "hwastatus.h"

namespace {

using g129flashtest::G129FlashTest;
using g129flashtest::gProgress;
using g129flashtest::RecordProgress;

class G129VerifyTest : public G129FlashTest {
  protected:
    // The compact g129 layout (option ROM 0x2000, firmware 0x3000, free area 0x4000) with the two
    // excluded areas at bytes 0x200 (word 0x2F = 0x100, 1024 bytes) and 0x700 (word 0x37 = 0x380, 6
    // bytes); the image is the flash's first 20 KB.
    void BootWithImage() {
        std::vector<std::uint8_t> flash = CompactFlash(1);
        PutWord(flash, 0x2F, 0x100);
        PutWord(flash, 0x37, 0x380);
        BootG129("g129", "", &flash);
        ASSERT_EQ(Open(), 0u);
        image_.assign(flash.begin(), flash.begin() + 0x5000);
    }
    HWA_STATUS Verify(std::vector<u8>& image, u32* offset, HWA_PROGRESS_CALLBACK progress = nullptr) {
        s32 ignored = 0;
        *offset = 0xDEAD;
        return HwaVerifyNvm(handle_, image.data(), static_cast<u32>(image.size()), &ignored, offset,
                            progress);
    }
    std::vector<u8> image_;
};

TEST_F(G129VerifyTest, AMatchingImageVerifiesWhateverItsExcludedWordsAndAreasHold) {
    BootWithImage();
    u32 offset = 0;
    gProgress.clear();
    EXPECT_EQ(Verify(image_, &offset, RecordProgress), 0u);
    ASSERT_GE(gProgress.size(), 2u);
    EXPECT_LT(gProgress.front(), 100u);
    EXPECT_EQ(gProgress.back(), 100u);

    struct Row {
        u32 byte;
        bool ignored;
    };
    // Words 0-2, 0x11, 0x3F and 0x41, the ends of the two areas; and what lies next to them.
    const Row rows[] = {{0x00, true},  {0x23, true},  {0x7E, true},   {0x83, true},   {0x5FF, true},
                        {0x705, true}, {0x06, false}, {0x1FF, false}, {0x600, false}, {0x706, false}};
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.byte);
        std::vector<u8> image = image_;
        image[r.byte] ^= 0x01;
        EXPECT_EQ(Verify(image, &offset), r.ignored ? 0u : 0xC86A2052u);
        if (!r.ignored) {
            EXPECT_EQ(offset, r.byte);
            char text[48];
            std::snprintf(text, sizeof text, "Flash verify error at offset 0x%x", r.byte);
            EXPECT_TRUE(Contains(Messages(), text));
        }
    }
}

// Each side is read from its valid bank: here the image's bank 1 and, after a commit, the flash's.
TEST_F(G129VerifyTest, EachSideIsReadFromItsValidBank) {
    BootWithImage();
    std::vector<u8> image = image_;
    std::copy(image_.begin(), image_.begin() + 0x1000, image.begin() + 0x1000);
    // Bank 0: signature 00b and other contents (its pointer words stay: the module map reads them).
    image[0x25] = 0x00;
    std::fill(image.begin() + 0xA0, image.begin() + 0x1000, 0x00);
    u32 offset = 0;
    EXPECT_EQ(Verify(image, &offset), 0u);

    // The flash update commits the shadow RAM to bank 1 and retires bank 0.
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
    Advance(100000);
    ASSERT_TRUE(Model().bank1Valid());
    std::fill(Model().flash().begin() + 0x80, Model().flash().begin() + 0x100, 0x00);
    EXPECT_EQ(Verify(image_, &offset), 0u);
    EXPECT_EQ(Verify(image, &offset), 0u);
    Model().flash()[0x1000 + 0x90] ^= 1;
    EXPECT_EQ(Verify(image, &offset), 0xC86A2052u);
    EXPECT_EQ(offset, 0x1090u);
}

TEST_F(G129VerifyTest, OptionRomAndFirmwareDifferences) {
    BootWithImage();
    u32 offset = 0;
    std::vector<u8> image = image_;
    image[0x2ABC] ^= 0xFF;
    EXPECT_EQ(Verify(image, &offset), 1u);
    EXPECT_EQ(offset, 0x2ABCu);
    image = image_;
    image[0x3FFF] ^= 0xFF;
    EXPECT_EQ(Verify(image, &offset), 1u);
    EXPECT_EQ(offset, 0x3FFFu);

    // The flash's option ROM ends at its lower pointer (now 0x4000): 8 KB against the image's 4 KB.
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    Model().setShadowWord(0x10, 0x8004);
    Model().setShadowWord(0x40, 0x8005);
    EXPECT_EQ(Verify(image_, &offset), 1u);
    EXPECT_EQ(offset, 0x2000u);
    EXPECT_TRUE(Contains(Messages(), "Option ROM in file has different size than Option ROM in NVM!"));

    Model().setShadowWord(0x40, 0xFFFF);
    EXPECT_EQ(Verify(image_, &offset), 0xC86A2052u);
    EXPECT_EQ(offset, 0x40u);
    EXPECT_TRUE(Contains(Messages(), "Shadow RAM FW pointer corrupted!"));
}

// Firmware pointer 0x8002: the firmware starts at 0x2000 and there is no option ROM to compare.
TEST_F(G129VerifyTest, NoOptionRomInTheFlashSkipsItsComparison) {
    BootWithImage();
    Model().setShadowWord(0x10, 0x8002);
    std::vector<u8> image = image_;
    PutWord(image, 0x10, 0x8002);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    u32 offset = 0;
    EXPECT_EQ(Verify(image, &offset), 0u);
    EXPECT_TRUE(Contains(Messages(), "Option ROM not present in Flash"));
    image[0x2010] ^= 1;
    EXPECT_EQ(Verify(image, &offset), 1u) << "compared as the firmware";
    EXPECT_EQ(offset, 0x2010u);
}

// The g131 compares the secured module it runs with the image's firmware; after a combined write that
// is the new firmware, wherever the device has put it.
TEST_F(G129VerifyTest, G131ComparesTheSecuredModule) {
    BootG129("g131");
    ASSERT_EQ(Open(), 0u);
    std::vector<u8> image(Model().flash().begin(), Model().flash().end());
    // The firmware at 0x40000 - 0x20000 in both; the image's differs from byte 0x10 on.
    std::fill(image.begin() + 0x20010, image.begin() + 0x20020, 0x5A);
    u32 offset = 0;
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, image.data(), static_cast<u32>(image.size()), &offset, nullptr), 1u);
    EXPECT_EQ(offset, 0x20010u);
    EXPECT_TRUE(Contains(Messages(), "Flash verify error at offset 0x20010"));

    // An image with an option-ROM pointer has a secured module twice as large. (Word 0x4A is compared
    // with the flash's bank, so the flash gets it too; the device's shadow RAM keeps its own.)
    PutWord(image, 0x10, 0x80C0);
    PutWord(image, 0x4A, 0x0100);
    PutFlashWord(0x94, 0x0100);
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, image.data(), static_cast<u32>(image.size()), &offset, nullptr), 1u);
    EXPECT_TRUE(
        Contains(Messages(), "Secured module in Platform NVM is defferent from the NVM on the file."));

    // After a combined write the device runs the new firmware from where it was written (firmware
    // pointer 0xBB000: module at 0x9B000) and the free area is back at 0x20000, where the old firmware
    // still lies: the new firmware is what is compared (here equal up to a byte at 0x800).
    BootG129("g131");
    ASSERT_EQ(Open(), 0u);
    image.assign(Model().flash().begin(), Model().flash().begin() + 0xA0000);
    for (u32 i = 0; i < 0x1000; i++) {
        image[0x20000 + i] = static_cast<u8>(i * 7 + 3);
        Model().flash()[0x9B000 + i] = image[0x20000 + i];
    }
    image[0x20800] ^= 0xFF;
    Model().setShadowWord(0x10, 0x80BB);
    Model().setShadowWord(0x40, 0x8020);
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, image.data(), static_cast<u32>(image.size()), &offset, nullptr), 1u);
    EXPECT_EQ(offset, 0x9B800u);
}

} // namespace
