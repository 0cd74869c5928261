// The NVM write paths of the gigabit controllers, held to the integrity rule: the target board's (the hub's
// two flash banks behind the shadow), where each call fails with the flash as it was or leaves a valid
// bank whose checksum holds and which keeps the board's station address; and a g124-class port's serial
// EEPROM, where each call fails with the part as it was or leaves words whose checksum holds and which
// keep the port's station address; and a g129's flash (the shadow RAM's two banks and the modules),
// where each call fails with the flash as it was or leaves a valid bank whose checksum holds and which
// keeps the station address.
#include "hwastatus.h"
#include "nvm_integrity.h"
#include "g129_flash_fixture.h"
#include "kelto_fixture.h"

namespace {

using hwasim::gbe::HubImageSpec;
using hwasim::gbe::HubRegionView;
using keltotest::KeltoTest;
using Words = std::vector<u16>;

constexpr u32 kWords = 2048;

HubRegionView Region(const kestrup_test::NvmFiles& files) {
    const auto file = files.find("board.nvm");
    if (file == files.end()) {
        return {};
    }
    return HubRegionView{file->second.data(),
                         std::min<std::size_t>(file->second.size(), hwasim::gbe::kHubDefaultRegionBytes)};
}

// The sum of words 0 to 0x3F (0xBABA where the checksum holds), and the station address in words 0-2.
u16 HeaderSum(const Words& words) {
    u16 sum = 0;
    for (std::size_t w = 0; w <= 0x3F && w < words.size(); w++) {
        sum = static_cast<u16>(sum + words[w]);
    }
    return sum;
}
std::vector<std::uint8_t> StationAddress(const Words& words) {
    return kestrup_test::NvmBytes(
        Words(words.begin(), words.begin() + std::min<std::size_t>(3, words.size())));
}

// The serial EEPROM of a g124-class port: 256 words of an SPI part with 8-bit addresses.
constexpr u32 kEepromWords = 256;
constexpr u16 kG124DeviceId = 0xF0E0;

hwasim::gbe::EepromImageSpec EepromSpec(const hwasim::gbe::MacAddress& mac, unsigned sections = 1) {
    hwasim::gbe::EepromImageSpec spec;
    spec.size = kEepromWords;
    spec.mac = mac;
    spec.sections = sections;
    return spec;
}

class KeltoIntegrityTest : public KeltoTest {
  protected:
    kestrup_test::NvmIntegrityFamily Family() {
        return {
            .powerOn =
                [this] {
                    Boot();
                    return Open() == HWA_SUCCESS;
                },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this](const kestrup_test::NvmFiles& files) -> std::string {
                if (HwaVerifyEepromChecksum(handle_) != HWA_SUCCESS) {
                    return "the family's checksum verify fails";
                }
                const HubRegionView region = Region(files);
                const int bank = region.bytes != nullptr ? region.validBank() : -1;
                if (bank < 0 || region.checksum(static_cast<unsigned>(bank)) != 0xBABA) {
                    return "no valid bank with its checksum";
                }
                return "";
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    const HubRegionView region = Region(files);
                    const int bank = region.bytes != nullptr ? region.validBank() : -1;
                    std::vector<std::uint8_t> mac;
                    for (std::size_t w = 0; w < 3 && bank >= 0; w++) {
                        const u16 word = region.word(static_cast<unsigned>(bank), w);
                        mac.push_back(static_cast<std::uint8_t>(word));
                        mac.push_back(static_cast<std::uint8_t>(word >> 8));
                    }
                    return mac;
                },
            .powerOff = [this] { Stop(); },
        };
    }

    // A g124-class port whose serial EEPROM holds `board`'s image.
    kestrup_test::NvmIntegrityFamily EepromFamily(const hwasim::gbe::MacAddress& board) {
        auto words = [](const kestrup_test::NvmFiles& files) {
            return kestrup_test::NvmWordsOf(files, "board.nvm");
        };
        return {
            .powerOn =
                [this, board] {
                    // A short program cycle keeps the whole-image writes quick on the bit-banged part.
                    BootEeprom(kG124DeviceId, hwasim::gbe::BuildEepromWords(EepromSpec(board)),
                               "write_us = 5");
                    return Open() == HWA_SUCCESS;
                },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this, words](const kestrup_test::NvmFiles& files) -> std::string {
                if (HwaVerifyEepromChecksum(handle_) != HWA_SUCCESS) {
                    return "the family's checksum verify fails";
                }
                const Words part = words(files);
                return part.size() == kEepromWords && HeaderSum(part) == 0xBABA
                           ? ""
                           : "the part's checksum does not hold";
            },
            .kept = [words](const kestrup_test::NvmFiles& files) { return StationAddress(words(files)); },
            .powerOff = [this] { Stop(); },
        };
    }
};

TEST_F(KeltoIntegrityTest, SerialEepromWritePaths) {
    const hwasim::gbe::MacAddress board{0x02, 0xAA, 0x00, 0x00, 0x00, 0x10};
    const hwasim::gbe::MacAddress other{0x02, 0xBB, 0x00, 0x00, 0x00, 0x20};
    const Words file = hwasim::gbe::BuildEepromWords(EepromSpec(other));
    const Words twoSections = hwasim::gbe::BuildEepromWords(EepromSpec(other, 2));
    kestrup_test::CheckNvmWrites(
        EepromFamily(board), kestrup_test::EepromWriteRows(handle_, kEepromWords, 0x3E, file, twoSections));
}

TEST_F(KeltoIntegrityTest, HubNvmWritePaths) {
    // The update file: the canonical image of another board.
    const Words file = hwasim::gbe::CanonicalHubWords({0x00, 0x1B, 0x21, 0x00, 0x00, 0x07});
    kestrup_test::CheckNvmWrites(Family(), kestrup_test::EepromWriteRows(handle_, kWords, 0x3E, file, {}));
}

// The hub's flash written whole through the generic writer: the hub's part is none the writer can program,
// so every write is refused, and none may erase the board on its way to that answer.
TEST_F(KeltoIntegrityTest, HubFlashImageWrites) {
    const std::vector<std::uint8_t> image = hwasim::gbe::BuildHubImage({});
    auto write = [this](std::vector<std::uint8_t> bytes, std::size_t length) {
        bytes.resize(std::max<std::size_t>(bytes.size(), 1));
        return HwaWriteFlashImage(handle_, bytes.data(), static_cast<u32>(length), nullptr);
    };
    std::vector<std::uint8_t> damaged = image;
    for (std::size_t i = 1; i < damaged.size(); i += 2) {
        damaged[i] ^= 0x01;
    }
    std::vector<std::uint8_t> noBank = image;
    noBank[2 * 0x13 + 1] = 0xFF; // bank 0's signature gone, bank 1 erased
    using Row = kestrup_test::NvmWriteRow;
    const std::vector<Row> rows{
        {"flash image of the board", [=] { return write(image, image.size()); }},
        {"flash image of 0 bytes", [=] { return write(image, 0); }},
        {"flash image cut inside bank 0", [=] { return write(image, 0x100); }},
        {"flash image of an odd length", [=] { return write(image, image.size() - 1); }},
        {"flash image with its words damaged", [=] { return write(damaged, damaged.size()); }},
        {"flash image without a valid bank", [=] { return write(noBank, noBank.size()); }},
        {"flash image keeping the board's address",
         [=, this] {
             std::vector<std::uint8_t> bytes = image;
             return HwaWriteFlashImageEx(handle_, bytes.data(), static_cast<u32>(bytes.size()), 0, nullptr);
         },
         kestrup_test::NvmOutcome::Fails},
    };
    kestrup_test::CheckNvmWrites(Family(), rows);
}

// ---- a g129's flash -------------------------------------------------------------------------------------

// The words of the bank a power-on loads (bank 0 unless only bank 1 carries the signature in word 0x12).
Words G129Bank(const kestrup_test::NvmFiles& files) {
    const std::vector<std::uint8_t> flash = kestrup_test::NvmFileOf(files, "flash.bin");
    constexpr std::size_t kBank = hwasim::gbe::GbeG129Model::kBankBytes;
    auto word = [&](std::size_t byte) { return static_cast<u16>(flash[byte] | flash[byte + 1] << 8); };
    if (flash.size() < 2 * kBank) {
        return {};
    }
    const bool bank1 = (word(2 * 0x12) & 0xC000) != 0x4000 && (word(kBank + 2 * 0x12) & 0xC000) == 0x4000;
    Words bank(kBank / 2);
    for (std::size_t w = 0; w < bank.size(); w++) {
        bank[w] = word((bank1 ? kBank : 0) + 2 * w);
    }
    return bank;
}

class KeltoG129IntegrityTest : public g129flashtest::G129FlashTest {
  protected:
    kestrup_test::NvmIntegrityFamily Family() {
        return {
            .powerOn =
                [this] {
                    const std::vector<std::uint8_t> flash = CompactFlash(1);
                    BootG129("g129", "", &flash);
                    return Open() == HWA_SUCCESS;
                },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this](const kestrup_test::NvmFiles& files) -> std::string {
                if (HwaVerifyEepromChecksum(handle_) != HWA_SUCCESS) {
                    return "the family's checksum verify fails";
                }
                const Words bank = G129Bank(files);
                return !bank.empty() && HeaderSum(bank) == 0xBABA
                           ? ""
                           : "the loaded bank's checksum does not hold";
            },
            .kept = [](const kestrup_test::NvmFiles& files) { return StationAddress(G129Bank(files)); },
            .powerOff = [this] { Stop(); },
        };
    }
};

TEST_F(KeltoG129IntegrityTest, FlashWritePaths) {
    // The update file: the compact layout with other contents and another station address.
    std::vector<u8> image = CompactFlash(2);
    image.resize(0x5000);
    PutWord(image, 0, 0xBB02);
    PutWord(image, 0x3F, static_cast<u16>(Word(image, 0x3F) - (0xBB02 - 0xAA00)));
    auto shared = [this](std::vector<u8> bytes, std::size_t length) {
        bytes.resize(std::max<std::size_t>(bytes.size(), 1));
        return HwaWriteSharedFlashImageEx(handle_, bytes.data(), static_cast<u32>(length), 0, nullptr);
    };
    auto update = [this](u32 module, std::size_t length) {
        std::vector<u8> data(std::max<std::size_t>(length, 1), 0xA5);
        return HwaUpdateFlashModule(handle_, module, data.data(), static_cast<u32>(length));
    };
    using Row = kestrup_test::NvmWriteRow;
    const std::vector<Row> rows{
        {"combined image of the board's layout", [=] { return shared(image, image.size()); },
         kestrup_test::NvmOutcome::Succeeds},
        {"combined image of 0 bytes", [=] { return shared(image, 0); }},
        {"combined image cut inside its shadow RAM", [=] { return shared(image, 0x800); }},
        {"combined image of an odd length", [=] { return shared(image, image.size() - 1); }},
        {"combined image larger than the flash",
         [=] {
             std::vector<u8> big = image;
             big.resize(0x400000, 0xFF);
             return shared(big, big.size());
         }},
        {"combined image with its shadow RAM damaged",
         [=] {
             std::vector<u8> damaged = image;
             for (std::size_t i = 1; i < 0x1000; i += 2) {
                 damaged[i] ^= 0x01;
             }
             return shared(damaged, damaged.size());
         }},
        {"combined image of another layout",
         [=] {
             std::vector<u8> other = hwasim::gbe::BuildHubImage({});
             return shared(other, other.size());
         }},
        {"option ROM of 0 bytes", [=] { return update(7, 0); }},
        {"option ROM of an odd length", [=] { return update(7, 0x101); }},
        {"option ROM larger than its module", [=] { return update(7, 0x100001); }},
        {"the shadow RAM as a module", [=] { return update(0, 0x20); }, kestrup_test::NvmOutcome::Fails},
        {"a module the g129 has not", [=] { return update(5, 0x20); }, kestrup_test::NvmOutcome::Fails},
    };
    kestrup_test::CheckNvmWrites(Family(), rows);
}

} // namespace
