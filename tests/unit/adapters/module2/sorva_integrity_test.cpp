// The Sorva EEPROM's and flash ROM's write paths, held to the integrity rule: each call fails with the NVM
// as it was, or leaves an EEPROM whose 64 words sum to 0xBABA and which keeps the board's MAC address in
// words 0-2 (and a flash written with success holds its image).
#include "nvm_integrity.h"
#include "sorva_fixture.h"

namespace sorvatest {
namespace {

using Words = std::vector<u16>;
constexpr u32 kWords = 64;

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
                if (std::string why = kestrup_test::StoredChecksumHolds(handle_, PLENK_EE_CHECKSUM_WORD);
                    !why.empty()) {
                    return why;
                }
                const Words w = kestrup_test::NvmWordsOf(files, "board.nvm");
                u16 sum = 0;
                for (std::size_t i = 0; i <= PLENK_EE_CHECKSUM_WORD && i < w.size(); i++) {
                    sum = static_cast<u16>(sum + w[i]);
                }
                return sum == PLENK_EE_CHECKSUM_SUM ? "" : "the stored words do not sum to 0xBABA";
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    const Words w = kestrup_test::NvmWordsOf(files, "board.nvm");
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

TEST_F(SorvaIntegrityTest, FlashWritePaths) {
    kestrup_test::CheckNvmWrites(Family(), kestrup_test::FlashImageRows(handle_, [this] {
                                     return kestrup_test::NvmFileEndingIn(session_.dir().string(),
                                                                          "flash.bin");
                                 }));
}

} // namespace
} // namespace sorvatest
