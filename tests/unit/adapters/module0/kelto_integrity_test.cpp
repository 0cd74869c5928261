// The NVM write paths of the target board's gigabit controller (the hub's two flash banks behind the
// shadow), held to the integrity rule: each call fails with the flash as it was, or leaves a valid bank
// whose checksum holds and which keeps the board's station address.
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
};

TEST_F(KeltoIntegrityTest, HubNvmWritePaths) {
    // The update file: the canonical image of another board.
    const Words file = hwasim::gbe::CanonicalHubWords({0x00, 0x1B, 0x21, 0x00, 0x00, 0x07});
    kestrup_test::CheckNvmWrites(Family(), kestrup_test::EepromWriteRows(handle_, kWords, 0x3E, file, {}));
}

} // namespace
