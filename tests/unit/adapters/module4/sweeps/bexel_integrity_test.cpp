// The Bexel EEPROM's and flash's write paths, held to the integrity rule: each call fails with the NVM as
// it was, or leaves an EEPROM whose section table holds, whose five section signatures and section-2
// checksum are in place, and whose section 2 still carries the board's MAC address (and a flash written
// with success holds its image).
#include "../bexel_fixture.h"
#include "hwastatus.h"
#include "nvm_integrity.h"

namespace {

using bexeltest::BexelTest;
using bexeltest::Image;
using Words = std::vector<u16>;

constexpr u32 kWords = 1024;
constexpr u16 kSignatures[] = {0x5746, 0x5753, 0x414D, 0x4F52, 0x464E};

// The section starts as the words' own table gives them (sections 1 to 5); empty when the table does
// not fit the EEPROM.
std::vector<u32> StartsOf(const Words& w) {
    if (w.size() < kWords) {
        return {};
    }
    const u32 b = w[0] & 0xFF;
    std::vector<u32> s(5);
    s[0] = 4 * ((b & 0x7F) * ((b & 0x80) != 0 ? 2 : 1)) + 1;
    u32 sum = 0;
    for (int k = 0; k < 4; k++) {
        if (s[k] + 2 >= kWords) {
            return {};
        }
        const u16 length = w[s[k] + 1];
        sum += 4 * (length & 0xFF);
        if (k < 3) {
            s[k + 1] = s[k] + 4 * (length & 0xFF) * ((length >> 8) + 1);
        }
    }
    s[4] = s[3] + sum;
    return s[1] + 64 <= kWords && s[4] + 2 < kWords ? s : std::vector<u32>{};
}

// The update file: another board's MAC address and PHY address.
Image File() {
    Image image;
    image.mac[5] = 0x77;
    image.phyAddress = 1;
    return image;
}

class BexelIntegrityTest : public BexelTest {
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
                // The family verifies through its own calls, as its diagnostics' EEPROM test does.
                if (_HwaBexelVerifyEepromChecksum(Handle()) != HWA_SUCCESS) {
                    return "the family's checksum verify fails";
                }
                for (u32 section = 1; section <= 5; section++) {
                    if (_HwaBexelVerifyEepromSignature(Handle(), section) != HWA_SUCCESS) {
                        return "the family finds no signature of section " + std::to_string(section);
                    }
                }
                const Words w = kestrup_test::NvmWordsOf(files, "port0.nvm");
                const std::vector<u32> s = StartsOf(w);
                if (s.empty()) {
                    return "the section table does not fit the EEPROM";
                }
                for (int k = 0; k < 5; k++) {
                    if (w[s[k] + 2] != kSignatures[k]) {
                        return "section " + std::to_string(k + 1) + " lost its signature";
                    }
                }
                u16 sum = 0;
                for (u32 i = 0; i < 63; i++) {
                    sum = static_cast<u16>(sum + w[s[1] + i]);
                }
                return sum == w[s[1] + 63] ? "" : "the section-2 checksum does not hold";
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    const Words w = kestrup_test::NvmWordsOf(files, "port0.nvm");
                    const std::vector<u32> s = StartsOf(w);
                    return s.empty()
                               ? std::vector<std::uint8_t>{}
                               : kestrup_test::NvmBytes(Words(w.begin() + s[1] + 5, w.begin() + s[1] + 8));
                },
            .powerOff = [this] { session_.End(); },
        };
    }
};

TEST_F(BexelIntegrityTest, EepromWritePaths) {
    Image other = File();
    other.lengths[0] = 8; // sections 2 to 5 sixteen words further on
    Words noTable = File().Words();
    noTable[0] = 0x00FF; // a section table far past the end
    Words noSection2 = File().Words();
    noSection2[File().Starts()[1] + 2] = 0x1234;
    std::vector<kestrup_test::NvmWriteRow> rows = kestrup_test::EepromWriteRows(
        handles_[0], kWords, File().Starts()[1] + 20, File().Words(), other.Words());
    rows.push_back({"image whose section table is past the end", [this, noTable]() mutable {
                        return HwaWriteEepromImage(Handle(), noTable.data(), kWords, FALSE, nullptr);
                    }});
    rows.push_back({"image without section 2's signature", [this, noSection2]() mutable {
                        return HwaWriteEepromImage(Handle(), noSection2.data(), kWords, FALSE, nullptr);
                    }});
    kestrup_test::CheckNvmWrites(Family(), rows);
}

// With the section table damaged on the board, nothing the board keeps has a place to go: a write of
// the MAC address must be refused, and the rest may not make matters worse.
TEST_F(BexelIntegrityTest, DamagedSectionTableOnTheBoard) {
    kestrup_test::NvmIntegrityFamily family = Family();
    family.powerOn = [this] {
        Words words = Image{}.Words();
        words[0] = 0x00FF;
        BootWords(words);
        return Open() == HWA_SUCCESS;
    };
    // Such a board never verified and has no address to find: what is held against it is that nothing
    // changes.
    family.verify = [](const kestrup_test::NvmFiles&) { return std::string("the board's table is damaged"); };
    family.kept = [](const kestrup_test::NvmFiles& files) {
        return kestrup_test::NvmBytes(kestrup_test::NvmWordsOf(files, "port0.nvm"));
    };
    kestrup_test::CheckNvmWrites(family,
                                 {{"MAC address",
                                   [this] {
                                       u8 mac[6] = {0x00, 0x1B, 0x78, 0x00, 0x10, 0x55};
                                       return HwaWriteMacAddressToEeprom(Handle(), 0, mac);
                                   },
                                   kestrup_test::NvmOutcome::Fails},
                                  {"checksum update", [this] { return HwaUpdateEepromChecksum(Handle()); },
                                   kestrup_test::NvmOutcome::Fails}});
}

TEST_F(BexelIntegrityTest, FlashWritePaths) {
    kestrup_test::CheckNvmWrites(Family(), kestrup_test::FlashImageRows(handles_[0], [this] {
                                     return kestrup_test::NvmFileEndingIn(session_.dir().string(),
                                                                          "flash.bin");
                                 }));
}

} // namespace
