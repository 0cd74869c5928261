// Whole NVM images written into the 10-gigabit model: the device's addresses and words carried into the
// image, the word-by-word fallback and a write that fails in the middle, the keep-configuration writer's
// blocks, and the images the image maker makes for each NVM class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "devicegen_i.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_type.h"
#include "module3/tundro_eeprom_image.h"
#include "tundro_fixture.h"
#include "xgbe_nvm_image.h"

namespace {

using tundrotest::TundroTest;
namespace img = hwasim::xgbe::image;

constexpr u32 kWords = 1024;
const img::Mac kDeviceLan0{0x02, 0xD0, 0xD0, 0x00, 0x00, 0x10};
const img::Mac kDeviceLan1{0x02, 0xD0, 0xD0, 0x00, 0x00, 0x11};
const img::Mac kDeviceAlt{0x02, 0xD0, 0xD0, 0x00, 0x00, 0xAA};
const img::Mac kImageLan0{0x02, 0x11, 0x11, 0x00, 0x00, 0x20};
const img::Mac kImageLan1{0x02, 0x11, 0x11, 0x00, 0x00, 0x21};
const img::Mac kImageAlt{0x02, 0x11, 0x11, 0x00, 0x00, 0xBB};
const img::Mac kSan{0x02, 0x5A, 0x5A, 0x00, 0x00, 0x01};

img::NvmClass ClassOf(const std::string& chip) {
    img::NvmClass c = img::NvmClass::T102;
    EXPECT_TRUE(img::ParseClass(chip.substr(0, 4), &c)) << chip;
    return c;
}

u16 MacWord(const img::Mac& mac, unsigned k) {
    return u16(mac[2 * k] | mac[2 * k + 1] << 8);
}

img::Layout DeviceLayout(const std::string& chip) {
    img::Layout l;
    l.nvmClass = ClassOf(chip);
    l.words = kWords;
    l.lan = {kDeviceLan0, kDeviceLan1};
    l.san = {kSan, kSan};
    l.alternate = kDeviceAlt;
    l.deviceBlock = {{0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006}};
    return l;
}

img::Layout ImageLayout(const std::string& chip) {
    img::Layout l = DeviceLayout(chip);
    l.lan = {kImageLan0, kImageLan1};
    l.alternate = kImageAlt;
    l.deviceBlock = {{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006}};
    return l;
}

HWA_STATUS NormalProgrammingMode(HWA_ADAPTER_HANDLE) {
    return 0;
}

class TundroEepromImage : public TundroTest {
  protected:
    // A board whose NVM holds `words` (as a power-on loads it), opened as the tool opens it.
    void Start(const std::string& chip, const std::vector<u16>& words, const std::string& keys = "") {
        // From the t104 on the shadow RAM holds one flash bank at most; the rest of the image lies in the
        // flash past it.
        const std::size_t most = chip == "t104" ? 2048 : chip >= "t105" ? 8192 : words.size();
        Boot(chip, "eeprom_words = " + std::to_string(std::min(words.size(), most)) + "\n" + keys);
        LoadNvm(img::ToBytes(words));
        ASSERT_EQ(Open(), 0u);
    }
    // What the device's words read now (through the library).
    u16 Device(u32 word) {
        u16 value = 0xDEAD;
        EXPECT_EQ(HwaReadEeprom16(handle_, word, &value), 0u) << word;
        return value;
    }
    std::vector<u16> DeviceWords(u32 count) {
        std::vector<u16> words(count);
        EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, count, words.data()), 0u);
        return words;
    }
};

TEST_F(TundroEepromImage, TheDeviceAddressesGoIntoTheImage) {
    for (const char* chip : {"t102", "t104", "t105", "t106_x"}) {
        SCOPED_TRACE(chip);
        Start(chip, img::Make(DeviceLayout(chip)));
        std::vector<u16> image = img::Make(ImageLayout(chip));
        // The image keeps LAN core 1 somewhere else: the address follows the image's pointer.
        for (u32 w = 0; w < 4; w++) {
            image[0x130 + w] = image[img::kLanCoreBlock[1] + w];
        }
        image[0x0A] = 0x130;
        img::SetChecksum(image, ClassOf(chip));
        ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), kWords, FALSE, NULL), 0u);

        for (u32 k = 0; k < 3; k++) {
            EXPECT_EQ(Device(img::kLanCoreBlock[0] + 1 + k), MacWord(kDeviceLan0, k));
            EXPECT_EQ(Device(0x131 + k), MacWord(kDeviceLan1, k));
        }
        for (u32 w = 0; w < 6; w++) {
            EXPECT_EQ(Device(img::kSanBlock + w), 0xFFFFu) << "the SAN block is left for the board to fill";
            EXPECT_EQ(Device(img::kDeviceBlock + w), 0xD001u + w) << "the device's block behind word 0x28";
        }
        const std::string c = chip;
        const u32 o = img::kPcieBlock + (c == "t105" ? img::kAltMacOffsetT105 : img::kAltMacOffsetT102);
        if (c == "t105") {
            EXPECT_EQ(Device(o + 3), MacWord(kDeviceAlt, 0)) << "the first word last";
            EXPECT_EQ(Device(o), MacWord(kDeviceAlt, 1));
            EXPECT_EQ(Device(o + 1), MacWord(kDeviceAlt, 2));
        } else if (c != "t106_x") {
            for (u32 k = 0; k < 3; k++) {
                EXPECT_EQ(Device(o + k), MacWord(kDeviceAlt, k));
            }
        }
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u) << "the checksum is the new content's";
    }
}

// The board's LAN addresses need their place in the words that go in: the image's pointer to each LAN
// core block, and the block's address words. Without it the image is refused by the NVM write and by the
// copy into a buffer alike, before anything is written or copied, and left as it came.
TEST_F(TundroEepromImage, AnImageWithoutAPlaceForTheBoardsAddressIsRefusedOnBothPaths) {
    struct Case {
        const char* what;
        u32 pointerWord;
        u16 pointer;
        u32 words; // of the image
    };
    const Case cases[] = {
        {"blank LAN core 1 pointer", 0x0A, 0xFFFF, kWords},
        {"blank LAN core 0 pointer", 0x09, 0x0000, kWords},
        {"LAN core 1 block past the image", 0x0A, u16(kWords - 3), kWords},
        {"too short for the second pointer word", 0x09, img::kLanCoreBlock[0], 0x0A},
    };
    Start("t104", img::Make(DeviceLayout("t104")));
    const std::vector<u16> nvm = DeviceWords(kWords);
    _HwaSetDebugMask(HWA_DEBUG_EEPROM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u16> image = img::Make(ImageLayout("t104"));
        image[c.pointerWord] = c.pointer;
        img::SetChecksum(image, ClassOf("t104"));
        image.resize(c.words);
        const std::vector<u16> asItCame = image;
        (void)Messages();
        EXPECT_EQ(HwaWriteEepromImage(handle_, image.data(), c.words, FALSE, NULL), HWA_EEPROM_IMAGE_BAD);
        EXPECT_EQ(DeviceWords(kWords), nvm) << "nothing written";
        std::vector<u16> out(c.words, 0x0BAD);
        EXPECT_EQ(
            HwaWriteEepromImageToBuffer(handle_, image.data(), c.words, FALSE, out.data(), s32(c.words)),
            HWA_EEPROM_IMAGE_BAD);
        EXPECT_EQ(out, std::vector<u16>(c.words, 0x0BAD)) << "nothing copied";
        EXPECT_EQ(image, asItCame);
        EXPECT_TRUE(Contains(Messages(), "The image has no place for the board's MAC address."));
    }

    // Addresses taken from the image: the buffer is a plain copy, cut to the destination.
    std::vector<u16> image = img::Make(ImageLayout("t104"));
    image[0x0A] = 0xFFFF;
    std::vector<u16> half(kWords / 2, 0);
    ASSERT_EQ(HwaWriteEepromImageToBuffer(handle_, image.data(), kWords, TRUE, half.data(), s32(half.size())),
              0u);
    EXPECT_EQ(half[img::kLanCoreBlock[0] + 1], MacWord(kImageLan0, 0));
    EXPECT_EQ(HwaWriteEepromImageToBuffer(handle_, NULL, kWords, TRUE, half.data(), 1),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaTundroWriteEepromImageToBuffer(handle_, image.data(), kWords, TRUE, NULL, 1),
              HWA_EEPROM_IMAGE_BAD);
}

TEST_F(TundroEepromImage, FlashBackedNvmsKeepTheirOwnWords) {
    struct Case {
        const char* chip;
        u32 word;
        u16 device, image, expected;
    };
    const Case cases[] = {
        {"t104", 0x0F, 0x8001, 0x8003, 0x8001}, // the firmware module's pointer
        {"t104", 0x0F, 0xFFFF, 0x8003, 0x8003}, // a blank device word is not carried
        {"t104", 0x3E, 0x1234, 0x5678, 0x1234},
        {"t104", 0x04, 0x0042, 0x0043, 0x0042},
        {"t104", 0x05, 0x0052, 0x0053, 0x0052},
        {"t104", 0x00, 0x0300, 0x1500, 0x1300}, // word 0: only bits 10:8 are the device's
        {"t105", 0x3A, 0x8002, 0x8004, 0x8002}, // module 20
        {"t105", 0x40, 0x8010, 0x8011, 0x8010}, // module 29
        {"t105", 0x04, 0x0042, 0x0043, 0x0042},
        {"t106_x", 0x04, 0x0042, 0x0043, 0x0043}, // the t106 types keep the image's word 4
        {"t106_x", 0x40, 0x0810, 0x8011, 0x0810}, // a pointer is copied as it is, in any form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " word " + std::to_string(c.word));
        img::Layout device = DeviceLayout(c.chip);
        device.set = {{c.word, c.device}};
        // The t106 types keep device words only outside the normal programming mode (there every write
        // goes word by word): their flash is not in direct access here.
        const bool t106 = std::string(c.chip) == "t106_x";
        Start(c.chip, img::Make(device), t106 ? "flash_direct = false\n" : "");
        img::Layout layout = ImageLayout(c.chip);
        layout.set = {{c.word, c.image}};
        std::vector<u16> image = img::Make(layout);
        ASSERT_EQ(HwaWriteSharedEepromImage(handle_, image.data(), kWords, TRUE, FALSE, NULL), 0u);
        EXPECT_EQ(Device(c.word), c.expected);
    }
    // Words taken from the image: nothing carried.
    img::Layout device = DeviceLayout("t104");
    device.set = {{0x3E, 0x1234}};
    Start("t104", img::Make(device));
    img::Layout layout = ImageLayout("t104");
    layout.set = {{0x3E, 0x5678}};
    std::vector<u16> image = img::Make(layout);
    ASSERT_EQ(HwaWriteSharedEepromImage(handle_, image.data(), kWords, TRUE, TRUE, NULL), 0u);
    EXPECT_EQ(Device(0x3E), 0x5678u);
}

// The size word's own rules belong to the EEPROM detection; the writer has to put the adapter's code into
// the image before it writes it, over the words that go in.
u32 g_sizeWordWords = 0;
HWA_STATUS SizeCodeNine(HWA_ADAPTER_HANDLE, u16* image, u32 words, BOOLEAN*) {
    g_sizeWordWords = words;
    image[0] = u16((image[0] & ~0x0F00) | 0x0900);
    return 0;
}

TEST_F(TundroEepromImage, SpiImagesGetTheSizeWordBeforeTheyAreWritten) {
    Start("t102", img::Make(DeviceLayout("t102")));
    Adapter()->Functions.UpdateEepromSizeWord = SizeCodeNine;
    img::Layout layout = ImageLayout("t102");
    layout.set = {{0, 0x0200}};
    std::vector<u16> image = img::Make(layout);
    image.resize(2 * kWords, 0x5555);
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), u32(image.size()), TRUE, NULL), 0u);
    EXPECT_EQ(g_sizeWordWords, kWords) << "the words that fit the EEPROM";
    EXPECT_EQ(Device(0), 0x0900u);
    std::vector<u16> out(kWords, 0);
    image[0] = 0x0200;
    ASSERT_EQ(HwaWriteEepromImageToBuffer(handle_, image.data(), kWords, TRUE, out.data(), kWords), 0u);
    EXPECT_EQ(out[0], 0x0900u);
}

// A word refused part way: the write fails with that word's failure, nothing is committed, and the words
// it wrote before the refused one go back, so that the NVM is as it was. The t104's EEWR engine never
// finishes the refused word and takes no more: its shadow RAM keeps what went in until a power-on, which
// loads the NVM as it was.
TEST_F(TundroEepromImage, AWriteThatFailsMidwayLeavesTheNvmAsItWas) {
    struct Case {
        const char* chip;
        bool normalMode; // the t106 types in normal programming mode take no buffer writes
        bool putBack;    // the words written go back into the shadow RAM
    };
    for (const Case& c :
         {Case{"t104", false, false}, Case{"t105", false, true}, Case{"t106_x", true, true}}) {
        SCOPED_TRACE(c.chip);
        const std::vector<u16> before = img::Make(DeviceLayout(c.chip));
        Start(c.chip, before, "nvm_write_fail_word = 0x200\n");
        if (c.normalMode) {
            Adapter()->Functions.GetNvmProgrammingMode = NormalProgrammingMode;
        }
        _HwaSetDebugMask(HWA_DEBUG_EEPROM);
        (void)Messages();
        const unsigned updates = Model().flashUpdates();
        std::vector<u16> image = img::Make(ImageLayout(c.chip));
        for (u32 w = 0x180; w < kWords; w++) {
            image[w] = u16(0x7000 + w);
        }
        const HWA_STATUS status = HwaWriteEepromImage(handle_, image.data(), kWords, TRUE, NULL);
        EXPECT_EQ(status, HWA_EEPROM_WRITE_FAILURE) << "the write failure, not the refused buffer path";
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Contains(lines, "Writing EEPOM buffer did ont succeed, trying write by word"));
        EXPECT_TRUE(Contains(lines, "Writing EEPOM word failed, terminating the loop."));
        EXPECT_EQ(Model().flashUpdates(), updates) << "no checksum update, so nothing committed";
        for (u32 w : {0x180u, 0x1FFu, 0x200u}) {
            EXPECT_EQ(Model().shadowWord(w), c.putBack || w >= 0x200 ? before[w] : image[w])
                << "word 0x" << std::hex << w;
        }
        Model().loadShadow();
        for (u32 w : {0x180u, 0x1FFu, 0x200u}) {
            EXPECT_EQ(Model().shadowWord(w), before[w]) << "after a power-on: word 0x" << std::hex << w;
        }
    }
}

TEST_F(TundroEepromImage, WordByWordWritesSkipWhatThePreviousImageHolds) {
    Start("t106_x", img::Make(DeviceLayout("t106_x")), "nvm_write_fail_word = 0x40\n");
    Adapter()->Functions.GetNvmProgrammingMode = NormalProgrammingMode;
    std::vector<u16> image = DeviceWords(kWords);
    std::vector<u16> previous = image;
    const unsigned updates = Model().flashUpdates();
    // Every word from 0x40 on refuses a write: with the previous image equal, none is tried.
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), kWords, TRUE, previous.data()), 0u);
    EXPECT_EQ(Model().flashUpdates(), updates + 1) << "the checksums are still updated and committed";
    EXPECT_EQ(HwaWriteEepromImage(handle_, image.data(), kWords, TRUE, NULL), HWA_EEPROM_WRITE_FAILURE);
}

// Word by word, as the buffer write, only the words the NVM holds go in: a word past its end would be
// refused and fail the whole image.
TEST_F(TundroEepromImage, AnImageLongerThanTheNvmWritesWhatItHoldsWordByWord) {
    Start("t106_x", img::Make(DeviceLayout("t106_x")));
    Adapter()->Functions.GetNvmProgrammingMode = NormalProgrammingMode;
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    ASSERT_EQ(size, kWords);
    std::vector<u16> image = img::Make(ImageLayout("t106_x"));
    image[0x300] = 0x1234;
    img::SetChecksum(image, ClassOf("t106_x"));
    image.resize(2 * kWords, 0x5555);
    const unsigned updates = Model().flashUpdates();
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), u32(image.size()), TRUE, NULL), 0u);
    EXPECT_EQ(Model().flashUpdates(), updates + 1) << "committed";
    EXPECT_EQ(Device(0x300), 0x1234u);
    EXPECT_EQ(Device(img::kLanCoreBlock[0] + 1), MacWord(kImageLan0, 0));
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
}

TEST_F(TundroEepromImage, KeepConfigMovesTheDevicesBlocksIntoTheImage) {
    Start("t104", img::Make(DeviceLayout("t104")));
    std::vector<u16> image = img::Make(ImageLayout("t104"));
    // LAN core 0 twice: its address words (category 0x1) and its whole section (0x200), both behind word
    // 0x09, and word 0's size bits under mask 0x0700 (0x100).
    const std::vector<u16> before = DeviceWords(kWords);
    image[0] = 0x1234;
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kWords, FALSE, NULL, 0x1 | 0x200 | 0x100,
                                            NULL, 0),
              0u);
    for (u32 k = 0; k < 3; k++) {
        EXPECT_EQ(image[img::kLanCoreBlock[0] + 1 + k], MacWord(kDeviceLan0, k));
    }
    EXPECT_EQ(image[0], u16((0x1234 & ~0x0700) | (before[0] & 0x0700)));
    EXPECT_EQ(DeviceWords(kWords), before) << "nothing written without write_image";

    // Then written: the image goes in with its addresses as they now are.
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kWords, TRUE, NULL, 0x1, NULL, 0), 0u);
    EXPECT_EQ(Device(img::kLanCoreBlock[1] + 1), MacWord(kDeviceLan1, 0));
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
}

TEST_F(TundroEepromImage, KeepConfigDropsOrRefusesBlocksTheImageCannotTake) {
    img::Layout device = DeviceLayout("t104");
    device.markedArea = true;
    Start("t104", img::Make(device));

    // The new image's area has no marker: the device's area has no place there and is dropped; the image
    // is written as it is.
    img::Layout layout = ImageLayout("t104");
    layout.markedArea = true;
    layout.set = {{img::kMarkedArea, 0x0000}};
    std::vector<u16> image = img::Make(layout);
    const std::vector<u16> unchanged = image;
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kWords, FALSE, NULL, 0x1000, NULL, 0), 0u);
    EXPECT_EQ(image, unchanged);

    // A section of another length in the new image cannot take the device's.
    layout = ImageLayout("t104");
    layout.markedArea = true;
    layout.lanSectionWords = 5;
    image = img::Make(layout);
    _HwaSetDebugMask(HWA_DEBUG_EEPROM);
    (void)Messages();
    EXPECT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kWords, TRUE, NULL, 0x200, NULL, 0),
              HWA_CANNOT_MERGE_EEPROM_IMAGES);
    EXPECT_TRUE(Contains(Messages(), "Cannot merge config data with new EEPROM image!"));

    // No table on the t101.
    Start("t101", img::Make(DeviceLayout("t101")));
    image = img::Make(ImageLayout("t101"));
    EXPECT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kWords, TRUE, NULL, 0x1, NULL, 0),
              HWA_NOT_IMPLEMENTED);
}

TEST_F(TundroEepromImage, KeepConfigLeavesTheCallersBlocksTheCallers) {
    Start("t104", img::Make(DeviceLayout("t104")));
    std::vector<u16> image = img::Make(ImageLayout("t104"));
    u16 mine[2][3] = {};
    tundro_protected_block blocks[2] = {{0x09, 0x1, 1, 1, 3, 0xFFFF, mine[0]},
                                        {0x0A, 0x1, 1, 1, 3, 0xFFFF, mine[1]}};
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kWords, FALSE, NULL, 0, blocks, 2), 0u);
    EXPECT_EQ(image[img::kLanCoreBlock[1] + 3], MacWord(kDeviceLan1, 2));
    EXPECT_EQ(blocks[0].buffer, mine[0]) << "the caller's buffers are handed back";
    EXPECT_EQ(blocks[1].buffer, mine[1]);
}

TEST_F(TundroEepromImage, MadeImagesAreWholeForTheirClass) {
    for (const char* chip : {"t101", "t102", "t104", "t105", "t106_a"}) {
        SCOPED_TRACE(chip);
        img::Layout layout = DeviceLayout(chip);
        layout.words = 4096;
        layout.markedArea = true;
        layout.modules = {{4, false}, {6, false}, {5, true}};
        const std::vector<u16> words = img::Make(layout);
        Start(chip, words);
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u) << "the device agrees with the class's checksum";
        std::vector<u16> copy = words;
        const u32 f = img::ModuleStart(words[img::kFirmwarePointer]);
        ASSERT_EQ(f, img::kFirmwareModuleAt);
        const bool gen4 = std::string(chip) >= "t105";
        for (u32 i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const HWA_STATUS expected = i == 2 ? (gen4 ? 0xC86A2042u : 0xC86A202Du) : 0u;
            if (gen4) {
                const u32 start = f + (i + 1) + words[f + i + 1];
                EXPECT_EQ(_HwaCheckFirmwareModuleCrc8(handle_, copy.data(), 4096, start, FALSE), expected);
            } else {
                const u32 slots[] = {0, 5, 6};
                EXPECT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, copy.data(), 4096, f + slots[i], FALSE),
                          expected);
            }
        }
    }
    // Modules on 4-KB boundaries count in 4-KB units; anywhere else the pointer is the word address.
    EXPECT_EQ(img::ModulePointer(0x800), 0x8001u);
    EXPECT_EQ(img::ModulePointer(0x1810), 0x1810u);
    EXPECT_EQ(img::ModuleStart(0x8003), 0x1800u);
    EXPECT_EQ(img::ModuleStart(0x1810), 0x1810u);
    EXPECT_EQ(img::ModuleStart(0xFFFF), 0u);
}

} // namespace
