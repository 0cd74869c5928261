// The 100-gigabit shadow-RAM write paths, held to the integrity rule: each call fails with the flash as it
// was, or leaves a flash with one valid bank whose shadow RAM verifies and still carries the board's LAN and
// serial MAC addresses; also a board with a damaged layout, and a power cut at each flash cycle of the
// commit.
#include <cstring>

#include "hwastatus.h"
#include "lorvo_nvm_image.h"
#include "../lorvo_sr_fixture.h"
#include "nvm_integrity.h"

namespace lorvotest {
namespace {

namespace image = hwasim::lorvo::image;
using Bytes = std::vector<std::uint8_t>;

// The board's shadow-RAM size, a word none of its records uses, and its flash file.
constexpr u32 kBoardWords = 16384;
constexpr u32 kUnusedWord = 0x500;
const char* const kFlashFile = "flash.bin";

// The board: two ports.
image::Layout Board() {
    image::Layout layout;
    layout.lan = {{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x01}, {0x00, 0xAA, 0x00, 0xD1, 0x20, 0x02}};
    return layout;
}

// An update file of the board's layout: other addresses (which the board's replace) and another version.
std::vector<u16> File() {
    image::Layout layout = Board();
    layout.nvmVersion = 0x1301;
    layout.lan = {{0x02, 0x77, 0x00, 0x00, 0x00, 0x01}, {0x02, 0x77, 0x00, 0x00, 0x00, 0x02}};
    layout.serialMac = image::Mac{0x02, 0x77, 0x00, 0x00, 0x00, 0xF0};
    return image::MakeShadowRam(layout);
}

// An update file of another layout: a smaller shadow RAM whose PFA holds more records.
std::vector<u16> OtherLayout() {
    image::Layout layout = Board();
    layout.srWords = 0x2000;
    layout.mng = {{0x02, 0x77, 0x00, 0x00, 0x00, 0xA0}};
    layout.hlp = {{0x02, 0x77, 0x00, 0x00, 0x00, 0xB0}, {0x02, 0x77, 0x00, 0x00, 0x00, 0xB1}};
    return image::MakeShadowRam(layout);
}

// The shadow RAM of the bank the firmware loads; empty when no bank is marked.
std::vector<u16> LoadedShadowRam(const Bytes& flash) {
    const int bank = image::LoadBank(flash);
    return bank < 0 ? std::vector<u16>{}
                    : image::BankShadowRam(flash, static_cast<unsigned>(bank), kBoardWords);
}

// The board's LAN and serial addresses as the loaded bank's records place them.
Bytes Addresses(const Bytes& flash) {
    const std::vector<u16> sr = LoadedShadowRam(flash);
    if (sr.empty()) {
        return {};
    }
    std::vector<u16> words;
    const std::optional<image::Tlv> lan = image::FindTlv(sr, image::kTlvLan);
    if (lan.has_value()) {
        for (std::size_t e = 0; e + 3 <= lan->words; e += image::kLanEntryWords) {
            words.insert(words.end(), sr.begin() + lan->at + e, sr.begin() + lan->at + e + 3);
        }
    }
    const u16 pointer = sr[image::kSerialMacPointerWord];
    if (pointer + 6u < sr.size()) {
        const u32 entry = static_cast<u16>(sr[pointer + 5u] + sr[pointer + 6u]);
        if (entry + 3u <= sr.size()) {
            words.insert(words.end(), sr.begin() + entry, sr.begin() + entry + 3);
        }
    }
    return kestrup_test::NvmBytes(words);
}

// "" when exactly one bank is marked valid and its shadow RAM's checksum holds.
std::string FlashVerifies(const Bytes& flash) {
    const image::Banks banks = image::ValidBanks(flash);
    if (banks != image::Banks::Bank0 && banks != image::Banks::Bank1) {
        return "not exactly one bank is marked valid";
    }
    return image::ChecksumGood(LoadedShadowRam(flash)) ? "" : "the valid bank's checksum does not hold";
}

class LorvoIntegrityTest : public LorvoToolOpenTest {
  protected:
    kestrup_test::NvmIntegrityFamily Family(std::function<Bytes()> flash) {
        return {
            .powerOn =
                [this, flash] {
                    ToolOpenFlash(flash());
                    return handle_ != nullptr;
                },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this](const kestrup_test::NvmFiles& files) -> std::string {
                // The firmware's own verify of the shadow RAM it serves, then the flash as the file holds it.
                if (HwaVerifyEepromChecksum(handle_) != HWA_SUCCESS) {
                    return "the firmware's checksum verify fails";
                }
                return FlashVerifies(kestrup_test::NvmFileOf(files, kFlashFile));
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    return Addresses(kestrup_test::NvmFileOf(files, kFlashFile));
                },
            .powerOff = [this] { Stop(); },
        };
    }
};

TEST_F(LorvoIntegrityTest, ShadowRamWritePaths) {
    std::vector<kestrup_test::NvmWriteRow> rows =
        kestrup_test::EepromWriteRows(handle_, kBoardWords, kUnusedWord, File(), OtherLayout());
    std::vector<u16> file = File();
    rows.push_back({"image with its PFA pointer unset",
                    [this, file]() mutable {
                        file[LORVO_SR_PFA_PTR] = 0xFFFF;
                        return HwaWriteEepromImage(handle_, file.data(), kBoardWords, FALSE, nullptr);
                    },
                    kestrup_test::NvmOutcome::Fails});
    rows.push_back({"image whose LAN record holds one address",
                    [this]() {
                        image::Layout layout = Board();
                        layout.lan.resize(1);
                        std::vector<u16> one = image::MakeShadowRam(layout);
                        return HwaWriteEepromImage(handle_, one.data(), kBoardWords, FALSE, nullptr);
                    },
                    kestrup_test::NvmOutcome::Fails});
    rows.push_back({"ZIzare id", [this] { return HwaWriteZIzareId(handle_, 0x12345678); },
                    kestrup_test::NvmOutcome::Succeeds});
    rows.push_back({"MAC address of a third port",
                    [this] {
                        u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
                        const HWA_STATUS status =
                            HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, mac, 2);
                        return status != HWA_SUCCESS ? status : HwaUpdateEepromChecksum(handle_);
                    },
                    kestrup_test::NvmOutcome::Fails});
    rows.push_back({"write activate of module 14",
                    [this] { return HwaWriteActivate(handle_, HWA_LORVO_UPDATE_ACTIVATE_MODULE14); }});
    kestrup_test::CheckNvmWrites(Family([] { return image::MakeFlash(Board()); }), rows);
}

// A board whose PFA cannot be found has no addresses an image could keep: the image and address writes
// are refused, and the checksum update keeps every word.
TEST_F(LorvoIntegrityTest, BoardWithADamagedLayout) {
    const struct {
        const char* name;
        std::vector<std::pair<std::size_t, u16>> set;
    } boards[] = {
        {"PFA pointer unset", {{image::kPfaPointerWord, 0xFFFF}}},
        {"PFA of length 1", {{image::kPfa, 1}}},
    };
    for (const auto& board : boards) {
        SCOPED_TRACE(board.name);
        image::Layout layout = Board();
        layout.set = board.set;
        const Bytes flash = image::MakeFlash(layout);
        kestrup_test::NvmIntegrityFamily family = Family([flash] { return flash; });
        // What such a board keeps is every word of its shadow RAM but the checksum.
        family.kept = [](const kestrup_test::NvmFiles& files) {
            std::vector<u16> sr = LoadedShadowRam(kestrup_test::NvmFileOf(files, kFlashFile));
            if (!sr.empty()) {
                sr[image::kChecksumWord] = 0;
                sr[image::kControlWord] = 0;
            }
            return kestrup_test::NvmBytes(sr);
        };
        std::vector<u16> file = File();
        kestrup_test::CheckNvmWrites(
            family, {{"image",
                      [this, file]() mutable {
                          return HwaWriteEepromImage(handle_, file.data(), kBoardWords, FALSE, nullptr);
                      },
                      kestrup_test::NvmOutcome::Fails},
                     {"MAC address",
                      [this] {
                          u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
                          return HwaWriteMacAddressToEeprom(handle_, HWA_LORVO_MAC_ADDRESS_LAN, mac);
                      },
                      kestrup_test::NvmOutcome::Fails},
                     {"checksum update", [this] { return HwaUpdateEepromChecksum(handle_); }}});
    }
}

// The power goes after each flash cycle of the commit in turn. The firmware then loads a bank that
// verifies and holds the board's addresses, the old content or the new; and the same write and commit,
// run again, end with one valid bank holding the new word.
TEST_F(LorvoIntegrityTest, PowerCutAtEachCycleOfTheCommit) {
    const Bytes board = image::MakeFlash(Board());
    const Bytes addresses = Addresses(board);
    auto writeAndCommit = [this] {
        const HWA_STATUS status = HwaWriteEeprom16(handle_, kUnusedWord, 0x5AA5);
        return status != HWA_SUCCESS ? status : HwaUpdateEepromChecksum(handle_);
    };
    ToolOpenFlash(board);
    ASSERT_EQ(writeAndCommit(), HWA_SUCCESS);
    const unsigned cycles = static_cast<unsigned>(Model().powerCut().cycles());
    ASSERT_GT(cycles, 0u);
    for (unsigned cut = 1; cut <= cycles; cut++) {
        SCOPED_TRACE(cut);
        ToolOpenFlash(board, "power_loss_after = " + std::to_string(cut));
        // The firmware may answer before the flash shows the cut: what counts is what the flash holds.
        (void)writeAndCommit();
        ASSERT_TRUE(Model().powerCut().lost());
        const Bytes flash = Flash();
        const std::vector<u16> loaded = LoadedShadowRam(flash);
        ASSERT_FALSE(loaded.empty()) << "no bank to load";
        EXPECT_TRUE(image::ChecksumGood(loaded));
        EXPECT_EQ(Addresses(flash), addresses);
        EXPECT_TRUE(loaded[kUnusedWord] == 0x5AA5 || loaded[kUnusedWord] == 0) << loaded[kUnusedWord];

        ToolOpenFlash(flash);
        ASSERT_EQ(writeAndCommit(), HWA_SUCCESS);
        const Bytes after = Flash();
        EXPECT_EQ(FlashVerifies(after), "");
        EXPECT_EQ(LoadedShadowRam(after)[kUnusedWord], 0x5AA5u);
        EXPECT_EQ(Addresses(after), addresses);
    }
}

} // namespace
} // namespace lorvotest
