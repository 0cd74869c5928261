// The NVM write paths of the gigabit controllers, held to the integrity rule: the target board's (the hub's
// two flash banks behind the shadow), where each call fails with the flash as it was or leaves a valid
// bank whose checksum holds and which keeps the board's station address; and a g124-class port's serial
// EEPROM, where each call fails with the part as it was or leaves words whose checksum holds and which
// keep the port's station address.
#include "hwastatus.h"
#include "nvm_integrity.h"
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
                u16 sum = 0;
                for (std::size_t w = 0; w <= 0x3F && w < part.size(); w++) {
                    sum = static_cast<u16>(sum + part[w]);
                }
                return part.size() == kEepromWords && sum == 0xBABA ? ""
                                                                    : "the part's checksum does not hold";
            },
            .kept =
                [words](const kestrup_test::NvmFiles& files) {
                    const Words part = words(files);
                    std::vector<std::uint8_t> mac;
                    for (std::size_t w = 0; w < 3 && w < part.size(); w++) {
                        mac.push_back(static_cast<std::uint8_t>(part[w]));
                        mac.push_back(static_cast<std::uint8_t>(part[w] >> 8));
                    }
                    return mac;
                },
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

} // namespace
