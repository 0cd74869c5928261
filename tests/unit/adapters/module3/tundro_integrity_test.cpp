// The 10-gigabit NVM write paths of the t102 (SPI EEPROM), the t104 (shadow RAM and its flash update) and
// the t105 (words and checksum through firmware commands), held to the integrity rule: each call fails
// with the NVM as it was, or leaves an NVM that verifies and keeps both LAN addresses and the device's
// own block.
#include "module3/shared/tundro_api.h"
#include "nvm_integrity.h"
#include "tundro_fixture.h"
#include "xgbe_nvm_image.h"

namespace {

using kestrup_test::NvmOutcome;
using tundrotest::TundroTest;
namespace img = hwasim::xgbe::image;
using Words = std::vector<u16>;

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

// The words of an NVM store: the EEPROM itself, or the valid bank of a flash that holds two.
Words StoreWords(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    if (bytes.size() >= 2 * img::kBankBytes && (bytes[0] & 0xC0) != 0x40 &&
        (bytes[img::kBankBytes] & 0xC0) == 0x40) {
        at = img::kBankBytes;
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

class TundroIntegrityTest : public TundroTest {
  protected:
    // The board's NVM store: the "nvm" image of function 0.
    static std::vector<std::uint8_t> Store(const kestrup_test::NvmFiles& files) {
        for (const auto& [name, bytes] : files) {
            if (name.ends_with("-nvm.bin")) {
                return bytes;
            }
        }
        return {};
    }

    kestrup_test::NvmIntegrityFamily Family(const std::string& chip) {
        return {
            .powerOn =
                [this, chip] {
                    Boot(chip, "eeprom_words = " + std::to_string(kWords));
                    LoadNvm(img::ToBytes(img::Make(DeviceLayout(chip))));
                    return Open() == HWA_SUCCESS;
                },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this, chip](const kestrup_test::NvmFiles& files) -> std::string {
                if (HwaVerifyEepromChecksum(handle_) != HWA_SUCCESS) {
                    return "the family's checksum verify fails";
                }
                const Words words = StoreWords(Store(files));
                if (words.size() < 0x40 || img::Checksum(words, ClassOf(chip)) != words[img::kChecksumWord]) {
                    return "the stored image's checksum does not hold";
                }
                return "";
            },
            .kept = [](const kestrup_test::NvmFiles& files) { return Kept(StoreWords(Store(files))); },
            .powerOff = [this] { Stop(); },
        };
    }
};

TEST_F(TundroIntegrityTest, EepromWritePaths) {
    for (const char* chip : {"t102", "t104", "t105"}) {
        SCOPED_TRACE(chip);
        std::vector<kestrup_test::NvmWriteRow> rows = kestrup_test::EepromWriteRows(
            handle_, kWords, kFreeWord, img::Make(FileLayout(chip)), OtherLayout(chip));
        rows.push_back({"keep-configuration write, every block kept", [this, chip] {
                            Words file = img::Make(FileLayout(chip));
                            return HwaWriteEepromImageKeepConfig(handle_, file.data(), kWords, TRUE, nullptr,
                                                                 0xFFFFFFFFu, nullptr, 0);
                        }});
        rows.push_back({"zIzare id", [this] { return HwaWriteZIzareId(handle_, 0x5A1A0042); }});
        kestrup_test::CheckNvmWrites(Family(chip), rows);
    }
}

} // namespace
