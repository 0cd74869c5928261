// The t104's flash modules: where they are in the flash and in a combination image, reading and updating
// one through the free provisioning area, and writing a whole combination image, against the model's
// flash and shadow RAM.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwaflash.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_t104_flash.h"
#include "tundro_fixture.h"
#include "xgbe_nvm_image.h"

namespace tundrotest {
namespace {

// A 1-MB part whose whole size is the NVM's: the window reaches every module.
constexpr const char* kOneMegabyte =
    "flash_id = 0x1F4501\nflash_bytes = 0x100000\nflash_size_code = 4\nflash_nvm_whole = true\n";
// The modules' pointer words and where the pointers below put them.
constexpr u16 kFirmwareAt = 0x8010;  // 0x10000
constexpr u16 kFreeAreaAt = 0x8050;  // 0x50000
constexpr u16 kPhyAt = 0x8090;       // 0x90000
constexpr u16 kOptionRomAt = 0x80D0; // 0xD0000: 192 KB before the end of the part
constexpr u32 kImageBytes = 0x100000;

std::vector<u8> Pattern(u32 bytes, u8 seed) {
    std::vector<u8> data(bytes);
    for (u32 i = 0; i < bytes; i++) {
        data[i] = static_cast<u8>(seed + i * 7 + (i >> 8));
    }
    return data;
}

// A combination image: the given bank valid (the other erased), pointer words in it, module contents.
struct ComboImage {
    std::vector<u8> bytes = std::vector<u8>(kImageBytes, 0xFF);
    u32 bank = 0;
    void Word(u32 word, u16 value) {
        bytes[bank * 0x1000 + 2 * word] = static_cast<u8>(value);
        bytes[bank * 0x1000 + 2 * word + 1] = static_cast<u8>(value >> 8);
    }
    void Put(u32 offset, const std::vector<u8>& data) {
        std::copy(data.begin(), data.end(), bytes.begin() + offset);
    }
    explicit ComboImage(u32 validBank = 0) : bank(validBank) {
        Word(0, 0x0040);
        // Each port's LAN core block, where the board's address goes: its length word, then the address.
        namespace img = hwasim::xgbe::image;
        for (u32 port = 0; port < 2; port++) {
            Word(img::kLanCorePointer[port], img::kLanCoreBlock[port]);
            Word(img::kLanCoreBlock[port], 3);
            for (u32 w = 1; w <= 3; w++) {
                Word(img::kLanCoreBlock[port] + w, 0);
            }
        }
    }
    // The bank's checksum over its words as they now are, as an image from the maker carries it.
    std::vector<u8>& Sealed() {
        std::vector<u16> words(HWA_T104_BANK_BYTES / 2);
        for (u32 w = 0; w < words.size(); w++) {
            words[w] = static_cast<u16>(bytes[bank * 0x1000 + 2 * w] | bytes[bank * 0x1000 + 2 * w + 1] << 8);
        }
        hwasim::xgbe::image::SetChecksum(words, hwasim::xgbe::image::NvmClass::T104);
        Word(hwasim::xgbe::image::kChecksumWord, words[hwasim::xgbe::image::kChecksumWord]);
        return bytes;
    }
};

std::vector<u64> gProgress;
void RecordProgress(u64 percent) {
    gProgress.push_back(percent);
}

class TundroT104Flash : public TundroTest {
  protected:
    // A t104 whose shadow RAM holds the given words, opened as the tool opens it.
    void Start(const std::map<u32, u16>& words, const std::string& keys = "") {
        Boot("t104", std::string(kOneMegabyte) + keys);
        for (const auto& [word, value] : words) {
            Model().nvm().setWord(word, value);
        }
        Model().loadShadow();
        ASSERT_EQ(Open(), 0u);
    }
    void StartWithModules(const std::string& keys = "", u16 optionRomAt = kOptionRomAt) {
        Start({{TUNDRO_NVM_FW_PTR, kFirmwareAt},
               {TUNDRO_NVM_WORD_3E, kFreeAreaAt},
               {TUNDRO_NVM_WORD_04, kPhyAt},
               {TUNDRO_NVM_WORD_05, optionRomAt}},
              keys);
    }
    u16 Word(u32 word) {
        u16 value = 0;
        EXPECT_EQ(HwaReadEeprom16(handle_, word, &value), 0u);
        return value;
    }
    std::vector<u8> Flash(u32 offset, u32 bytes) {
        const std::span<std::uint8_t> memory = Model().flashMemory();
        return std::vector<u8>(memory.begin() + offset, memory.begin() + offset + bytes);
    }
    void PutFlash(u32 offset, const std::vector<u8>& data) {
        std::copy(data.begin(), data.end(), Model().flashMemory().begin() + offset);
    }
};

TEST_F(TundroT104Flash, ModulesSitWhereTheirPointersSay) {
    StartWithModules();
    struct Case {
        u32 module;
        HWA_STATUS status;
        u32 offset, size;
    };
    const Case cases[] = {
        {HWA_T104_MODULE_SHADOW_RAM, 0, 0, 0x1000},
        {HWA_T104_MODULE_FIRMWARE, 0, 0x10000, 0x40000},
        {HWA_T104_MODULE_FREE_AREA, 0, 0x50000, 0x40000},
        {HWA_T104_MODULE_PHY_FIRMWARE, 0, 0x90000, 0x40000},
        // The option ROM is cut at the end of the part.
        {HWA_T104_MODULE_OPTION_ROM, 0, 0xD0000, 0x30000},
        {5, HWA_PARAMETER_INVALID, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(HwaIsFlashModuleSupported(handle_, c.module), c.status == 0 ? TRUE : FALSE);
        u32 offset = 0, size = 0;
        EXPECT_EQ(HwaGetFlashModuleOffset(handle_, c.module, &offset), c.status);
        EXPECT_EQ(HwaGetFlashModuleSize(handle_, c.module, &size), c.status);
        if (c.status == 0) {
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(size, c.size);
        }
    }
    // The shadow RAM's copy in flash is the active bank: the second after a flash update.
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
    u32 offset = 0;
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, HWA_T104_MODULE_SHADOW_RAM, &offset), 0u);
    EXPECT_EQ(offset, 0x1000u);
    // An option ROM that starts past the end of the part has nothing left (not a wrapped size).
    StartWithModules("", 0x8110);
    u32 size = 7;
    EXPECT_EQ(HwaGetFlashModuleSize(handle_, HWA_T104_MODULE_OPTION_ROM, &size), 0u);
    EXPECT_EQ(size, 0u);
    std::vector<u8> image(0x2000, 0xFF);
    EXPECT_EQ(
        HwaGetFlashModuleSizeFromBuffer(handle_, HWA_T104_MODULE_OPTION_ROM, image.data(), 0x2000, &size),
        0u);
    EXPECT_EQ(size, 0u);
    // A pointer word of 0xFFFF (or 0) is a corrupted shadow RAM.
    Start({{TUNDRO_NVM_FW_PTR, 0xFFFF}, {TUNDRO_NVM_WORD_3E, 0}});
    (void)Messages();
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, HWA_T104_MODULE_FIRMWARE, &offset),
              HWA_SHADOW_RAM_POINTERS_CORRUPTED);
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, HWA_T104_MODULE_FREE_AREA, &offset),
              HWA_SHADOW_RAM_POINTERS_CORRUPTED);
    _HwaSetDebugMask(0);
    EXPECT_TRUE(Contains(Messages(), "Shadow RAM pointer corrupted!"));
}

TEST_F(TundroT104Flash, ModulesOfACombinationImage) {
    StartWithModules();
    ComboImage image(1);
    image.bytes[0] = 0xFF; // bank 0 not valid: bank 1 supplies the pointers
    image.Word(TUNDRO_NVM_FW_PTR, 0x8010);
    image.Word(TUNDRO_NVM_WORD_04, 0xFFFF);
    image.Word(TUNDRO_NVM_WORD_3E, 0x80F0); // 0xF0000 + 256 KB runs past a 1-MB image
    u8* start = nullptr;
    u32 bytes = 0;
    ASSERT_EQ(HwaGetModuleFromComboImage(handle_, HWA_T104_MODULE_SHADOW_RAM, image.bytes.data(), kImageBytes,
                                         &start, &bytes),
              0u);
    EXPECT_EQ(start, image.bytes.data() + 0x1000);
    EXPECT_EQ(bytes, 0x1000u);
    ASSERT_EQ(HwaGetModuleFromComboImage(handle_, HWA_T104_MODULE_FIRMWARE, image.bytes.data(), kImageBytes,
                                         &start, &bytes),
              0u);
    EXPECT_EQ(start, image.bytes.data() + 0x10000);
    EXPECT_EQ(bytes, 0x40000u);

    struct Case {
        const char* what;
        u32 module;
        u32 length;
        HWA_STATUS status;
    };
    const Case cases[] = {
        {"absent module", HWA_T104_MODULE_PHY_FIRMWARE, kImageBytes, HWA_FLASH_REGION_EMPTY},
        {"module past the end", HWA_T104_MODULE_FREE_AREA, kImageBytes, HWA_FLASH_IMAGE_BAD},
        {"too small", HWA_T104_MODULE_FIRMWARE, 0x1FFF, HWA_FLASH_IMAGE_BAD},
        {"unsupported", 12, kImageBytes, HWA_PARAMETER_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes = 7;
        EXPECT_EQ(HwaGetModuleFromComboImage(handle_, c.module, image.bytes.data(), c.length, &start, &bytes),
                  c.status);
        if (c.status == HWA_FLASH_REGION_EMPTY) {
            EXPECT_EQ(bytes, 0u);
        }
    }
    image.bytes[0x1000] = 0x80; // neither bank valid
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, HWA_T104_MODULE_FIRMWARE, image.bytes.data(), kImageBytes,
                                         &start, &bytes),
              HWA_FLASH_IMAGE_BAD);
}

TEST_F(TundroT104Flash, UpdatingPartOfAModuleRewritesItThroughTheFreeArea) {
    StartWithModules();
    const std::vector<u8> old = Pattern(0x40000, 0x11);
    PutFlash(0x10000, old);
    PutFlash(0x50000, Pattern(0x40000, 0x77));
    std::vector<u8> change(16, 0xA5);
    ASSERT_EQ(_HwaT104UpdateFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, 0x100, change.data(), 16), 0u);
    // The merged module went into the old free area, which is now the firmware's; the old copy is the
    // free area.
    EXPECT_EQ(Word(TUNDRO_NVM_FW_PTR), kFreeAreaAt);
    EXPECT_EQ(Word(TUNDRO_NVM_WORD_3E), kFirmwareAt);
    std::vector<u8> expected = old;
    std::copy(change.begin(), change.end(), expected.begin() + 0x100);
    EXPECT_TRUE(Flash(0x50000, 0x40000) == expected);
    EXPECT_TRUE(Flash(0x10000, 0x40000) == old);
    std::vector<u8> read(32, 0);
    ASSERT_EQ(HwaReadFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, 0xF8, read.data(), 32), 0u);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.begin() + 0xF8));

    // Requests that do not fit the module.
    EXPECT_EQ(_HwaT104UpdateFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, 0x3FFF8, change.data(), 16),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaT104UpdateFlashModule(handle_, 12, 0, change.data(), 16), HWA_WRONG_MODULE_FOR_DEVICE);
    std::vector<u8> tooBig(0x40001, 0);
    EXPECT_EQ(_HwaT104WriteFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, tooBig.data(),
                                       std::vector<u32>{0x40001}.data()),
              HWA_FLASH_TOO_SMALL);
    // A read past the module is cut to the module; one past the end of it fails.
    std::fill(read.begin(), read.end(), 0);
    EXPECT_EQ(HwaReadFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, 0x3FFF0, read.data(), 32), 0u);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 16, expected.begin() + 0x3FFF0));
    EXPECT_TRUE(std::all_of(read.begin() + 16, read.end(), [](u8 b) { return b == 0xFF; }));
    EXPECT_EQ(HwaReadFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, 0x40000, read.data(), 32),
              HWA_PARAMETER_INVALID);
}

TEST_F(TundroT104Flash, AFailedWriteLeavesTheOldModuleCurrent) {
    StartWithModules("flash_busy_stuck = true\n");
    std::vector<u8> data(0x1000, 0x5A);
    EXPECT_EQ(_HwaT104UpdateFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, 0, data.data(), 0x1000),
              HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(Word(TUNDRO_NVM_FW_PTR), kFirmwareAt);
    EXPECT_EQ(Word(TUNDRO_NVM_WORD_3E), kFreeAreaAt);
}

// The shadow RAM (module 0) is written through the shadow RAM, never into the free area, whose previous
// module copy stays; an update of no bytes is refused before anything changes.
TEST_F(TundroT104Flash, TheShadowRamModuleGoesThroughTheShadowRamAndAnEmptyUpdateIsRefused) {
    StartWithModules();
    const std::vector<u8> freeArea = Pattern(0x40000, 0x77);
    PutFlash(0x50000, freeArea);
    std::vector<u8> bank(HWA_T104_BANK_BYTES);
    std::vector<u16> words(HWA_T104_BANK_BYTES / 2);
    for (u32 w = 0; w < HWA_T104_BANK_BYTES / 2; w++) {
        words[w] = w == 0x30 ? u16(0xBEEF) : Word(w);
    }
    hwasim::xgbe::image::SetChecksum(words, hwasim::xgbe::image::NvmClass::T104);
    for (u32 w = 0; w < HWA_T104_BANK_BYTES / 2; w++) {
        bank[2 * w] = static_cast<u8>(words[w]);
        bank[2 * w + 1] = static_cast<u8>(words[w] >> 8);
    }
    const u32 updatesBefore = Model().flashUpdates();
    ASSERT_EQ(
        _HwaT104UpdateFlashModule(handle_, HWA_T104_MODULE_SHADOW_RAM, 0, bank.data(), HWA_T104_BANK_BYTES),
        0u);
    EXPECT_EQ(Word(0x30), 0xBEEFu) << "the shadow RAM holds the module";
    EXPECT_GT(Model().flashUpdates(), updatesBefore) << "and the NVM got it";
    EXPECT_EQ(Model().nvmWord(0x30), 0xBEEFu);
    EXPECT_TRUE(Flash(0x50000, 0x40000) == freeArea) << "the free area keeps the previous copy";
    EXPECT_EQ(Word(TUNDRO_NVM_FW_PTR), kFirmwareAt);
    EXPECT_EQ(Word(TUNDRO_NVM_WORD_3E), kFreeAreaAt);

    // No bytes: nothing written, no pointer exchanged.
    EXPECT_EQ(_HwaT104UpdateFlashModule(handle_, HWA_T104_MODULE_FIRMWARE, 0, bank.data(), 0),
              HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(Word(TUNDRO_NVM_FW_PTR), kFirmwareAt);
    EXPECT_EQ(Word(TUNDRO_NVM_WORD_3E), kFreeAreaAt);
    EXPECT_TRUE(Flash(0x50000, 0x40000) == freeArea);
}

TEST_F(TundroT104Flash, ACombinationImageIsWrittenModuleByModuleAndTheBankLast) {
    // The last 64 KB of the part hold the option ROM.
    constexpr u16 kLastOptionRomAt = 0x80F0;
    const std::vector<u8> firmware = Pattern(0x40000, 0x20);
    const std::vector<u8> optionRom = Pattern(0x10000, 0xC0);
    StartWithModules("", kLastOptionRomAt);
    ComboImage image;
    image.Word(TUNDRO_NVM_FW_PTR, kFirmwareAt);
    image.Word(TUNDRO_NVM_WORD_3E, kFreeAreaAt);
    image.Word(TUNDRO_NVM_WORD_04, 0xFFFF); // no PHY firmware in this image: skipped with a warning
    image.Word(TUNDRO_NVM_WORD_05, kLastOptionRomAt);
    image.Word(0x30, 0x1234);
    image.Put(0x10000, firmware);
    image.Put(0xF0000, optionRom);
    const std::vector<u8> phyBefore = Flash(0x90000, 0x100);
    gProgress.clear();
    (void)Messages();
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    ASSERT_EQ(_HwaT104WriteSharedFlashImageEx(handle_, image.Sealed().data(), kImageBytes, 0, RecordProgress),
              0u);
    _HwaSetDebugMask(0);
    EXPECT_TRUE(Contains(Messages(), "Warning: Empty module pointer 9"));
    // The option ROM in place, the firmware through the free area, the PHY firmware untouched.
    EXPECT_TRUE(Flash(0xF0000, 0x10000) == optionRom);
    EXPECT_TRUE(Flash(0x50000, 0x40000) == firmware);
    EXPECT_TRUE(Flash(0x90000, 0x100) == phyBefore);
    // The exchanged pointers survive the shadow-RAM portion, whose other words are the image's.
    EXPECT_EQ(Word(TUNDRO_NVM_FW_PTR), kFreeAreaAt);
    EXPECT_EQ(Word(TUNDRO_NVM_WORD_3E), kFirmwareAt);
    EXPECT_EQ(Word(0x30), 0x1234u);
    EXPECT_EQ(gProgress, (std::vector<u64>{0, 33, 100}));

    // Flags bit 2 keeps the flash's option ROM.
    StartWithModules("", kLastOptionRomAt);
    const std::vector<u8> deviceOptionRom = Flash(0xF0000, 0x10000);
    image.Word(TUNDRO_NVM_FW_PTR, 0xFFFF);
    ASSERT_EQ(_HwaT104WriteSharedFlashImageEx(handle_, image.Sealed().data(), kImageBytes,
                                              HWA_FLASH_WRITE_SKIP_MODULE_7, NULL),
              0u);
    EXPECT_TRUE(Flash(0xF0000, 0x10000) == deviceOptionRom);
    EXPECT_EQ(Word(0x30), 0x1234u);
}

TEST_F(TundroT104Flash, ABlankNvmTakesTheGenericWholeImagePath) {
    // Neither image has modules: only the shadow-RAM portion is written, unless the NVM is blank.
    ComboImage image;
    image.Word(TUNDRO_NVM_FW_PTR, 0xFFFF);
    image.Word(0x30, 0x4321);
    for (const u16 firmwarePointer : {kFirmwareAt, u16(0xFFFF)}) {
        SCOPED_TRACE(firmwarePointer);
        const bool blank = firmwarePointer == 0xFFFF;
        Start({{TUNDRO_NVM_FW_PTR, firmwarePointer},
               {TUNDRO_NVM_WORD_3E, kFreeAreaAt},
               {TUNDRO_NVM_WORD_05, kOptionRomAt},
               {0x30, 0x1111}});
        (void)Messages();
        _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY);
        // The generic writer refuses an image smaller than 1 MB.
        EXPECT_EQ(_HwaT104WriteSharedFlashImageEx(handle_, image.Sealed().data(), 0x2000, 0, NULL),
                  blank ? HWA_FLASH_IMAGE_BAD : HWA_SUCCESS);
        _HwaSetDebugMask(0);
        EXPECT_EQ(Contains(Messages(), "Entering HwaGenericWriteSharedFlashImageEx"), blank);
        EXPECT_EQ(Word(0x30), blank ? 0x1111u : 0x4321u);
    }
}

// A blank NVM written whole through the generic path, from an image without a PHY firmware module: the
// shadow RAM gets the image's words and reaches the flash, every module the image holds is in place, the
// PHY firmware's place is left alone, and the NVM verifies.
TEST_F(TundroT104Flash, ABlankNvmIsWrittenWholeThroughTheGenericPath) {
    // The firmware module's sub-module pointers are empty: nothing to checksum in it.
    std::vector<u8> firmware = Pattern(0x40000, 0x20);
    std::fill(firmware.begin(), firmware.begin() + 32, u8{0});
    const std::vector<u8> optionRom = Pattern(0x30000, 0xC0);
    Boot("t104", std::string(kOneMegabyte) + "image = \"blank\"\n");
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(Word(TUNDRO_NVM_FW_PTR), 0xFFFFu) << "blank";
    ComboImage image;
    image.Word(TUNDRO_NVM_FW_PTR, kFirmwareAt);
    image.Word(TUNDRO_NVM_WORD_3E, kFreeAreaAt);
    image.Word(TUNDRO_NVM_WORD_04, 0xFFFF);
    image.Word(TUNDRO_NVM_WORD_05, kOptionRomAt);
    image.Word(0x30, 0x1234);
    image.Put(0x10000, firmware);
    image.Put(0xD0000, optionRom);
    const std::vector<u8> phyPlace = Flash(0x90000, 0x40000);
    ASSERT_EQ(_HwaT104WriteSharedFlashImageEx(handle_, image.Sealed().data(), kImageBytes, 0, NULL), 0u);
    EXPECT_EQ(Word(0x30), 0x1234u);
    EXPECT_EQ(Word(TUNDRO_NVM_WORD_04), 0xFFFFu);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
    u32 offset = 0;
    ASSERT_EQ(HwaGetFlashModuleOffset(handle_, HWA_T104_MODULE_FIRMWARE, &offset), 0u);
    EXPECT_TRUE(Flash(offset, 0x40000) == firmware) << std::hex << offset;
    EXPECT_TRUE(Flash(0xD0000, 0x30000) == optionRom);
    EXPECT_TRUE(Flash(0x90000, 0x40000) == phyPlace);
    // What the next power-on loads is the same shadow RAM.
    EXPECT_EQ(Model().nvmWord(0x30), 0x1234u);
    EXPECT_EQ(Model().nvmWord(TUNDRO_NVM_FW_PTR), Word(TUNDRO_NVM_FW_PTR));
}

} // namespace
} // namespace tundrotest
