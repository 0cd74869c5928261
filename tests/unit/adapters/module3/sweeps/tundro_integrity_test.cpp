// The 10-gigabit NVM write paths of the t102 (SPI EEPROM), the t104 (shadow RAM and its flash update, the
// flash modules and the combination image) and the t105 (words and checksum through firmware commands, the
// firmware's modules and the flash image), held to the integrity rule: each call fails with the NVM as it
// was, or leaves an NVM that verifies and keeps both LAN addresses and the device's own block.
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_t104_flash.h"
#include "nvm_integrity.h"
#include "../tundro_flash_fixture.h"
#include "xgbe_nvm_image.h"

namespace {

using kestrup_test::NvmOutcome;
namespace img = hwasim::xgbe::image;
using Words = std::vector<u16>;
using Bytes = std::vector<std::uint8_t>;

constexpr u32 kWords = 1024;
constexpr u32 kFreeWord = 0x3E; // a checksummed word no block uses

img::NvmClass ClassOf(const std::string& chip) {
    img::NvmClass c = img::NvmClass::T102;
    EXPECT_TRUE(img::ParseClass(chip.substr(0, 4), &c)) << chip;
    return c;
}

img::Layout DeviceLayout(const std::string& chip) {
    img::Layout l;
    l.nvmClass = ClassOf(chip);
    l.words = kWords;
    l.lan = {{{0x02, 0xD0, 0xD0, 0x00, 0x00, 0x10}, {0x02, 0xD0, 0xD0, 0x00, 0x00, 0x11}}};
    l.san = {{{0x02, 0x5A, 0x5A, 0x00, 0x00, 0x01}, {0x02, 0x5A, 0x5A, 0x00, 0x00, 0x02}}};
    l.alternate = img::Mac{0x02, 0xD0, 0xD0, 0x00, 0x00, 0xAA};
    l.deviceBlock = {{0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006}};
    return l;
}

// The update file: other addresses and another device block than the board's.
img::Layout FileLayout(const std::string& chip) {
    img::Layout l = DeviceLayout(chip);
    l.lan = {{{0x02, 0x11, 0x11, 0x00, 0x00, 0x20}, {0x02, 0x11, 0x11, 0x00, 0x00, 0x21}}};
    l.alternate = img::Mac{0x02, 0x11, 0x11, 0x00, 0x00, 0xBB};
    l.deviceBlock = {{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006}};
    return l;
}

// The same file with the blocks elsewhere: LAN core 1 at 0x130 and a longer LAN section.
Words OtherLayout(const std::string& chip) {
    img::Layout l = FileLayout(chip);
    l.lanSectionWords = 5;
    Words words = img::Make(l);
    for (u32 w = 0; w < 6; w++) {
        words[0x130 + w] = words[img::kLanCoreBlock[1] + w];
    }
    words[img::kLanCorePointer[1]] = 0x130;
    img::SetChecksum(words, l.nvmClass);
    return words;
}

// The words of an NVM store: the EEPROM itself, or the valid bank of a flash that holds two banks of
// `bankBytes` (the t104's 4 KB, the later generations' 16 KB).
Words StoreWords(const std::vector<std::uint8_t>& bytes, std::size_t bankBytes = img::kBankBytes) {
    std::size_t at = 0;
    if (bytes.size() >= 2 * bankBytes && (bytes[0] & 0xC0) != 0x40 && (bytes[bankBytes] & 0xC0) == 0x40) {
        at = bankBytes;
    }
    Words words;
    for (std::size_t i = at; i + 1 < bytes.size() && words.size() < kWords; i += 2) {
        words.push_back(static_cast<u16>(bytes[i] | bytes[i + 1] << 8));
    }
    return words;
}

// Both LAN addresses (behind their pointer words) and the six words of the device block.
std::vector<std::uint8_t> Kept(const Words& words) {
    std::vector<std::uint8_t> kept;
    auto put = [&](u32 word) {
        const u16 value = word < words.size() ? words[word] : 0xDEAD;
        kept.push_back(static_cast<std::uint8_t>(value));
        kept.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    for (unsigned pointer : {img::kLanCorePointer[0], img::kLanCorePointer[1]}) {
        const u32 block = pointer < words.size() ? words[pointer] : 0;
        for (u32 k = 1; k <= 3; k++) {
            put(block + k);
        }
    }
    const u32 device = img::kDeviceBlockPointer < words.size() ? words[img::kDeviceBlockPointer] : 0;
    for (u32 k = 0; k < 6; k++) {
        put(device + k);
    }
    return kept;
}

class TundroIntegrityTest : public tundroflash::FlashTest {
  protected:
    // A module update or a whole-flash image of `length` bytes of `data` (a copy the call may change).
    HWA_STATUS UpdateModule(u32 module, Bytes data, std::size_t length) {
        data.resize(std::max<std::size_t>(data.size(), 1));
        return HwaUpdateFlashModule(handle_, module, data.data(), static_cast<u32>(length));
    }
    HWA_STATUS WriteFlash(Bytes image, std::size_t length) {
        image.resize(std::max<std::size_t>(image.size(), 1));
        return HwaWriteSharedFlashImageEx(handle_, image.data(), static_cast<u32>(length), 0, nullptr);
    }

    // The board's NVM store: the "nvm" image of function 0.
    static std::vector<std::uint8_t> Store(const kestrup_test::NvmFiles& files) {
        for (const auto& [name, bytes] : files) {
            if (name.ends_with("-nvm.bin")) {
                return bytes;
            }
        }
        return {};
    }

    // The board of `chip` whose NVM `powerOn` puts in place (by default an EEPROM or shadow RAM of the
    // device's layout), its flash banks `bankBytes` long.
    kestrup_test::NvmIntegrityFamily Family(const std::string& chip, std::function<bool()> powerOn = {},
                                            std::size_t bankBytes = img::kBankBytes) {
        if (!powerOn) {
            powerOn = [this, chip] {
                Boot(chip, "eeprom_words = " + std::to_string(kWords));
                LoadNvm(img::ToBytes(img::Make(DeviceLayout(chip))));
                return Open() == HWA_SUCCESS;
            };
        }
        return {
            .powerOn = powerOn,
            .dir = [this] { return session_.dir().string(); },
            .verify = [this, chip, bankBytes](const kestrup_test::NvmFiles& files) -> std::string {
                if (HwaVerifyEepromChecksum(handle_) != HWA_SUCCESS) {
                    return "the family's checksum verify fails";
                }
                const Words words = StoreWords(Store(files), bankBytes);
                if (words.size() < 0x40 || img::Checksum(words, ClassOf(chip)) != words[img::kChecksumWord]) {
                    return "the stored image's checksum does not hold";
                }
                return "";
            },
            .kept =
                [bankBytes](const kestrup_test::NvmFiles& files) {
                    return Kept(StoreWords(Store(files), bankBytes));
                },
            .powerOff = [this] { Stop(); },
        };
    }
};

TEST_F(TundroIntegrityTest, EepromWritePaths) {
    for (const char* chip : {"t102", "t104", "t105"}) {
        SCOPED_TRACE(chip);
        std::vector<kestrup_test::NvmWriteRow> rows = kestrup_test::EepromWriteRows(
            handle_, kWords, kFreeWord, img::Make(FileLayout(chip)), OtherLayout(chip));
        // The image's own damage, each on an image whose checksum is made again over it (but the first).
        auto damaged = [this, chip](void (*damage)(Words&), bool reseal) {
            Words file = img::Make(FileLayout(chip));
            damage(file);
            if (reseal) {
                img::SetChecksum(file, ClassOf(chip));
            }
            return HwaWriteEepromImage(handle_, file.data(), kWords, FALSE, nullptr);
        };
        rows.push_back({"image whose checksum does not hold",
                        [damaged] { return damaged([](Words& w) { w[img::kChecksumWord] ^= 1; }, false); },
                        NvmOutcome::Fails});
        rows.push_back(
            {"image with a LAN block pointer past the NVM",
             [damaged] { return damaged([](Words& w) { w[img::kLanCorePointer[1]] = 0x7FF0; }, true); },
             NvmOutcome::Fails});
        // The t104 counts no section past its NVM, as its device does: there the image is sound.
        rows.push_back({"image with a section running past its end",
                        [damaged] {
                            return damaged(
                                [](Words& w) {
                                    w[img::kPcieBlockPointer] = kWords - 4;
                                    w[kWords - 4] = img::kPcieBlockWords - 1;
                                },
                                true);
                        },
                        std::string(chip) == "t104" ? NvmOutcome::Either : NvmOutcome::Fails});
        rows.push_back({"keep-configuration write, every block kept", [this, chip] {
                            Words file = img::Make(FileLayout(chip));
                            return HwaWriteEepromImageKeepConfig(handle_, file.data(), kWords, TRUE, nullptr,
                                                                 0xFFFFFFFFu, nullptr, 0);
                        }});
        rows.push_back({"zIzare id", [this] { return HwaWriteZIzareId(handle_, 0x5A1A0042); }});
        kestrup_test::CheckNvmWrites(Family(chip), rows);
    }
}

// ---- the flash modules and whole-flash images
// --------------------------------------------------------------

// A t104 whose 1-MB flash holds the shadow RAM's two banks and the modules where its pointers say.
constexpr const char* kT104Flash =
    "flash_id = 0x1F4501\nflash_bytes = 0x100000\nflash_size_code = 4\nflash_nvm_whole = true\n";
constexpr u32 kT104FlashBytes = 0x100000;
constexpr u16 kT104FirmwareAt = 0x8010;  // 0x10000
constexpr u16 kT104FreeAreaAt = 0x8050;  // 0x50000
constexpr u16 kT104PhyAt = 0x8090;       // 0x90000
constexpr u16 kT104OptionRomAt = 0x80F0; // 0xF0000, 64 KB before the end

// The t104's shadow-RAM bank, marked valid: the device's or the update file's, with the module pointers.
img::Layout T104Bank(const img::Layout& base) {
    img::Layout l = base;
    l.words = HWA_T104_BANK_BYTES / 2;
    l.set = {{0, img::kBankValid},
             {TUNDRO_NVM_FW_PTR, kT104FirmwareAt},
             {TUNDRO_NVM_WORD_3E, kT104FreeAreaAt},
             {TUNDRO_NVM_WORD_04, kT104PhyAt},
             {TUNDRO_NVM_WORD_05, kT104OptionRomAt}};
    return l;
}

Bytes Filled(std::size_t bytes, std::uint8_t seed) {
    Bytes data(bytes);
    for (std::size_t i = 0; i < bytes; i++) {
        data[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return data;
}

// Every word of a bank (or of a whole image's first bank) damaged in its high byte.
Bytes Damaged(Bytes bytes, std::size_t bankBytes) {
    for (std::size_t i = 1; i < bankBytes && i < bytes.size(); i += 2) {
        bytes[i] ^= 0x01;
    }
    return bytes;
}

// The t104's combination image of the update file: its bank, the firmware module and the option ROM.
Bytes T104Combination() {
    Bytes image(kT104FlashBytes, 0xFF);
    const Bytes bank = img::ToBytes(img::Make(T104Bank(FileLayout("t104"))));
    std::copy(bank.begin(), bank.end(), image.begin());
    const Bytes firmware = Filled(0x1000, 0x20);
    std::copy(firmware.begin(), firmware.end(), image.begin() + 0x10000);
    const Bytes optionRom = Filled(0x10000, 0xC0);
    std::copy(optionRom.begin(), optionRom.end(), image.begin() + 0xF0000);
    return image;
}

TEST_F(TundroIntegrityTest, T104FlashModulesAndCombinationImages) {
    auto update = [this](u32 module, const Bytes& data, std::size_t length) {
        return UpdateModule(module, data, length);
    };
    auto combination = [this](const Bytes& image, std::size_t length) { return WriteFlash(image, length); };
    const Bytes bank = img::ToBytes(img::Make(T104Bank(FileLayout("t104"))));
    const Bytes otherBank = img::ToBytes(OtherLayout("t104"));
    const Bytes module = Filled(0x1000, 0x33);
    const Bytes image = T104Combination();
    using Row = kestrup_test::NvmWriteRow;
    const std::vector<Row> rows{
        {"shadow RAM of the board's layout",
         [=] { return update(HWA_T104_MODULE_SHADOW_RAM, bank, bank.size()); }, NvmOutcome::Succeeds},
        {"shadow RAM of 0 bytes", [=] { return update(HWA_T104_MODULE_SHADOW_RAM, bank, 0); },
         NvmOutcome::Fails},
        {"shadow RAM of 6 bytes", [=] { return update(HWA_T104_MODULE_SHADOW_RAM, bank, 6); },
         NvmOutcome::Fails},
        {"shadow RAM one byte short",
         [=] { return update(HWA_T104_MODULE_SHADOW_RAM, bank, bank.size() - 1); }, NvmOutcome::Fails},
        {"shadow RAM of two banks",
         [=] {
             Bytes twice = bank;
             twice.insert(twice.end(), bank.begin(), bank.end());
             return update(HWA_T104_MODULE_SHADOW_RAM, twice, twice.size());
         },
         NvmOutcome::Fails},
        {"shadow RAM with its words damaged",
         [=] { return update(HWA_T104_MODULE_SHADOW_RAM, Damaged(bank, bank.size()), bank.size()); },
         NvmOutcome::Fails},
        {"shadow RAM of another layout",
         [=] { return update(HWA_T104_MODULE_SHADOW_RAM, otherBank, otherBank.size()); }},
        {"firmware module of 0 bytes", [=] { return update(HWA_T104_MODULE_FIRMWARE, module, 0); },
         NvmOutcome::Fails},
        {"firmware module of 16 bytes", [=] { return update(HWA_T104_MODULE_FIRMWARE, module, 16); }},
        {"firmware module of an odd length", [=] { return update(HWA_T104_MODULE_FIRMWARE, module, 0xFFF); }},
        {"firmware module larger than the free area",
         [=] {
             return update(HWA_T104_MODULE_FIRMWARE, Filled(HWA_T104_MODULE_BYTES + 1, 1),
                           HWA_T104_MODULE_BYTES + 1);
         },
         NvmOutcome::Fails},
        {"the free area as a module",
         [=] { return update(HWA_T104_MODULE_FREE_AREA, module, module.size()); }},
        {"PHY firmware", [=] { return update(HWA_T104_MODULE_PHY_FIRMWARE, module, module.size()); }},
        {"option ROM of an odd length", [=] { return update(HWA_T104_MODULE_OPTION_ROM, module, 0x801); }},
        {"a module the t104 has not", [=] { return update(12, module, module.size()); }, NvmOutcome::Fails},
        {"combination image of the board's layout", [=] { return combination(image, image.size()); },
         NvmOutcome::Succeeds},
        {"combination image cut to a bank", [=] { return combination(image, HWA_T104_MIN_IMAGE_BYTES - 1); },
         NvmOutcome::Fails},
        {"combination image with its bank damaged",
         [=] { return combination(Damaged(image, HWA_T104_BANK_BYTES), image.size()); }, NvmOutcome::Fails},
        {"combination image without a valid bank",
         [=] {
             Bytes blank = image;
             blank[0] = 0xFF;
             return combination(blank, blank.size());
         },
         NvmOutcome::Fails},
        {"flash image of another generation",
         [=] {
             Bytes other = img::MakeFlash(tundroflash::T105Layout());
             return combination(other, other.size());
         }},
    };
    kestrup_test::CheckNvmWrites(Family(
                                     "t104",
                                     [this] {
                                         Boot("t104", kT104Flash);
                                         LoadNvm(img::ToBytes(img::Make(T104Bank(DeviceLayout("t104")))));
                                         return Open() == HWA_SUCCESS;
                                     },
                                     HWA_T104_BANK_BYTES),
                                 rows);
}

TEST_F(TundroIntegrityTest, T105FirmwareModulesAndFlashImages) {
    auto update = [this](u32 module, const Bytes& data, std::size_t length) {
        return UpdateModule(module, data, length);
    };
    auto flash = [this](const Bytes& image, std::size_t length) { return WriteFlash(image, length); };
    const Bytes image = img::MakeFlash(tundroflash::T105Layout(0x70));
    const Bytes firmware(image.begin() + tundroflash::kFirmwareAt,
                         image.begin() + tundroflash::kFirmwareAt + 0x1000);
    const Bytes module9(image.begin() + tundroflash::kModule9At,
                        image.begin() + tundroflash::kModule9At + 0x1000);
    using Row = kestrup_test::NvmWriteRow;
    const std::vector<Row> rows{
        {"firmware module of the board's layout", [=] { return update(20, firmware, firmware.size()); },
         NvmOutcome::Succeeds},
        {"firmware module of 0 bytes", [=] { return update(20, firmware, 0); }, NvmOutcome::Fails},
        {"firmware module of 16 bytes", [=] { return update(20, firmware, 16); }},
        {"firmware module of an odd length", [=] { return update(20, firmware, firmware.size() - 1); }},
        {"firmware module larger than the free area", [=] { return update(20, Filled(0x1001, 1), 0x1001); },
         NvmOutcome::Fails},
        {"firmware module with another module's header", [=] { return update(20, module9, module9.size()); }},
        {"firmware module with its bytes damaged",
         [=] { return update(20, Damaged(firmware, firmware.size()), firmware.size()); }},
        {"flash image of the board's layout", [=] { return flash(image, image.size()); },
         NvmOutcome::Succeeds},
        {"flash image cut to its first bank", [=] { return flash(image, img::kBankBytes); },
         NvmOutcome::Fails},
        {"flash image with its bank damaged",
         [=] { return flash(Damaged(image, img::kBankBytes), image.size()); }, NvmOutcome::Fails},
        {"flash image of another generation", [=] { return flash(T104Combination(), kT104FlashBytes); }},
    };
    kestrup_test::CheckNvmWrites(Family("t105",
                                        [this] {
                                            Start("t105", img::MakeFlash(tundroflash::T105Layout()));
                                            return !HasFatalFailure() && handle_ != nullptr;
                                        }),
                                 rows);
}

} // namespace
