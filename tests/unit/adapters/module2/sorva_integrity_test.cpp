// The Sorva EEPROM's write paths, held to the integrity rule: each call fails with the EEPROM as it was,
// or leaves one whose 64 words sum to 0xBABA and which keeps the board's MAC address in words 0-2.
#include "nvm_integrity.h"
#include "sorva_fixture.h"

namespace sorvatest {
namespace {

using Words = std::vector<u16>;
constexpr u32 kWords = 64;

Words Eeprom(const kestrup_test::NvmFiles& files) {
    const auto file = files.find("board.nvm");
    return file == files.end() ? Words{} : kestrup_test::NvmWords(file->second);
}

class SorvaIntegrityTest : public SorvaTest {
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
                // The family has no verify call of its own: its checksum against the stored word.
                u16 checksum = 0;
                u16 stored = 0;
                if (HwaCalculateEepromChecksum(handle_, &checksum) != HWA_SUCCESS ||
                    HwaReadEeprom16(handle_, PLENK_EE_CHECKSUM_WORD, &stored) != HWA_SUCCESS ||
                    checksum != stored) {
                    return "the family's checksum is not the stored one";
                }
                const Words w = Eeprom(files);
                u16 sum = 0;
                for (std::size_t i = 0; i <= PLENK_EE_CHECKSUM_WORD && i < w.size(); i++) {
                    sum = static_cast<u16>(sum + w[i]);
                }
                return sum == PLENK_EE_CHECKSUM_SUM ? "" : "the stored words do not sum to 0xBABA";
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    const Words w = Eeprom(files);
                    return kestrup_test::NvmBytes(
                        Words(w.begin(), w.begin() + std::min<std::size_t>(3, w.size())));
                },
            .powerOff = [this] { Stop(); },
        };
    }
};

TEST_F(SorvaIntegrityTest, EepromWritePaths) {
    const std::array<std::uint8_t, 6> other = {0x00, 0xAA, 0x00, 0x7B, 0x55, 0x66};
    kestrup_test::CheckNvmWrites(
        Family(), kestrup_test::EepromWriteRows(handle_, kWords, 0x20,
                                                SorvaModel::DefaultImage(other, SORVA_DEVICE_ID_1, 2),
                                                SorvaModel::DefaultImage(other, SORVA_DEVICE_ID_1, 1)));
}

} // namespace
} // namespace sorvatest
