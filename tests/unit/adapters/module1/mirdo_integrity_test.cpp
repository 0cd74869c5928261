// The 10/100 EEPROM's write paths, held to the integrity rule: each call fails with the EEPROM as it was,
// or leaves one whose words sum to 0xBABA and which keeps the board's station address in words 0-2.
#include "mirdo_fixture.h"
#include "nvm_integrity.h"

namespace mirdotest {
namespace {

using Words = std::vector<u16>;
constexpr u32 kWords = 256;

Words Eeprom(const kestrup_test::NvmFiles& files) {
    const auto file = files.find("board.nvm");
    return file == files.end() ? Words{} : kestrup_test::NvmWords(file->second);
}

// The update file: another board's address.
Words File(std::size_t words = kWords) {
    Words w = EepromImage(words, 0, {{0x10, 0x1234}});
    w[2] = 0x6644;
    w[words - 1] = static_cast<u16>(w[words - 1] - 0x1100);
    return w;
}

class MirdoIntegrityTest : public MirdoTest {
  protected:
    kestrup_test::NvmIntegrityFamily Family() {
        return {
            .powerOn =
                [this] {
                    Boot({.keys = "eeprom_words = " + std::to_string(kWords)});
                    return Open() == HWA_SUCCESS;
                },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this](const kestrup_test::NvmFiles& files) -> std::string {
                // The family has no verify call of its own: its checksum against the stored word.
                u16 checksum = 0;
                u16 stored = 0;
                if (HwaCalculateEepromChecksum(handle_, &checksum) != HWA_SUCCESS ||
                    HwaReadEeprom16(handle_, kWords - 1, &stored) != HWA_SUCCESS || checksum != stored) {
                    return "the family's checksum is not the stored one";
                }
                u16 sum = 0;
                for (u16 word : Eeprom(files)) {
                    sum = static_cast<u16>(sum + word);
                }
                return sum == 0xBABA ? "" : "the stored words do not sum to 0xBABA";
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    const Words w = Eeprom(files);
                    return kestrup_test::NvmBytes(
                        Words(w.begin(), w.begin() + std::min<std::size_t>(3, w.size())));
                },
            .powerOff = [this] { session_.End(); },
        };
    }
};

TEST_F(MirdoIntegrityTest, EepromWritePaths) {
    kestrup_test::CheckNvmWrites(Family(),
                                 kestrup_test::EepromWriteRows(handle_, kWords, 0x20, File(), File(64)));
}

} // namespace
} // namespace mirdotest
