// The 10/100 EEPROM's and flash ROM's write paths, held to the integrity rule: each call fails with the
// NVM as it was, or leaves an EEPROM whose words sum to 0xBABA and which keeps the board's station address
// in words 0-2 (and a flash written with success holds its image).
#include "mirdo_fixture.h"
#include "nvm_integrity.h"

namespace mirdotest {
namespace {

using Words = std::vector<u16>;
constexpr u32 kWords = 256;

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
                if (std::string why = kestrup_test::StoredChecksumHolds(handle_, kWords - 1); !why.empty()) {
                    return why;
                }
                u16 sum = 0;
                for (u16 word : kestrup_test::NvmWordsOf(files, "board.nvm")) {
                    sum = static_cast<u16>(sum + word);
                }
                return sum == 0xBABA ? "" : "the stored words do not sum to 0xBABA";
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    const Words w = kestrup_test::NvmWordsOf(files, "board.nvm");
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

TEST_F(MirdoIntegrityTest, FlashWritePaths) {
    kestrup_test::CheckNvmWrites(Family(), kestrup_test::FlashImageRows(handle_, [this] {
                                     return kestrup_test::NvmFileEndingIn(session_.dir().string(),
                                                                          "flash.bin");
                                 }));
}

} // namespace
} // namespace mirdotest
