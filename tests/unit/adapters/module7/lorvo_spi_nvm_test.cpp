// The 100-gigabit flash written through the SPI controller: the whole image on a blank flash (blank pieces
// skipped, the banks' marks last), with a debug firmware (the addresses carried, PHY debug mode around it),
// the valid bank's checksum, a MAC address and an immediate field patched in place.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "device_api2.h"
#include "lorvo_fixture.h"
#include "lorvo_nvm_image.h"
#include "nvm_integrity.h"
#include "test_machine.h"
#include "module7/lorvo_eeprom.h"
#include "module7/lorvo_flash.h"
#include "module7/lorvo_spi.h"
#include "module7/shared/lorvo_common.h"

// The update engine's PHY debug mode (lorvo_update.h).
HWA_STATUS _HwaLorvoSetPhyDebugMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN extended);

namespace lorvotest {
namespace spinvm {
namespace {

namespace image = hwasim::lorvo::image;

constexpr u32 kSrWords = 0x4000;

std::vector<u64> progressSeen;
void RecordProgress(u64 percent) {
    progressSeen.push_back(percent);
}

// The firmware status a board without running control queues reports (1), or one with them (0), for
// builds where the family does not install its own query yet.
HWA_STATUS FirmwareDown(HWA_ADAPTER_HANDLE, void* status) {
    *static_cast<u32*>(status) = 1;
    return HWA_SUCCESS;
}
HWA_STATUS FirmwareUp(HWA_ADAPTER_HANDLE, void* status) {
    *static_cast<u32*>(status) = 0;
    return HWA_SUCCESS;
}
HWA_STATUS FirmwareUnreadable(HWA_ADAPTER_HANDLE, void*) {
    return HWA_IO_FAILURE;
}

// Whether the flash update engine is linked in (its PHY debug mode refuses a missing handle with 1); the
// SPI image write leans on it for PHY debug mode and the image's checksum.
bool UpdateEngineLinked() {
    return _HwaLorvoSetPhyDebugMode(nullptr, FALSE, FALSE) != HWA_NOT_IMPLEMENTED;
}

class LorvoSpiNvmTest : public LorvoTest {
  protected:
    // The tool's open of a board whose flash is blank: no firmware, the flash reached through the SPI
    // controller.
    void BlankOpen(const std::string& keys = "") {
        Boot("blank_flash = true\n" + keys);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        ASSERT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVO_NVM_MODE_BLANK);
        if (Adapter()->Functions.GetFirmwareStatus == nullptr) {
            Adapter()->Functions.GetFirmwareStatus = FirmwareDown;
        }
        Model().clearCommands();
        (void)Messages();
    }
    // The same board with `flash` put on the part after the open (the open still saw it blank).
    void BlankOpenWith(const std::vector<u8>& flash, const std::string& keys = "") {
        BlankOpen(keys);
        std::copy(flash.begin(), flash.end(), Model().flash().begin());
    }
    static std::vector<u8> Flash() {
        const std::span<u8> flash = Model().flash();
        return {flash.begin(), flash.end()};
    }
    static u16 FlashWord(u32 at) {
        return static_cast<u16>(Model().flash()[at] | Model().flash()[at + 1] << 8);
    }
    static void SetFlashWord(u32 at, u16 value) {
        Model().flash()[at] = static_cast<u8>(value);
        Model().flash()[at + 1] = static_cast<u8>(value >> 8);
    }
    static u32 Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<u32>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    static u32 NonBlankPieces(const std::vector<u8>& bytes) {
        u32 pieces = 0;
        for (std::size_t at = 0; at < bytes.size(); at += 64) {
            const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + 64, bytes.size()));
            pieces += std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), end,
                                  [](u8 b) { return b != 0xFF; })
                          ? 1u
                          : 0u;
        }
        return pieces;
    }
    static bool BankChecksumGood(unsigned bank) {
        return image::ChecksumGood(image::BankShadowRam(Model().flash(), bank, kSrWords));
    }
};

// On a blank flash the whole image goes on as it stands: one write per 64-byte piece that is not blank, the
// progress from 0 to 100, and the power-on after it loads the image's bank.
TEST_F(LorvoSpiNvmTest, ImageOnABlankFlash) {
    BlankOpen();
    std::vector<u8> flash = image::MakeFlash(image::Layout{});
    progressSeen.clear();
    ASSERT_EQ(HwaWriteFlashImage(handle_, flash.data(), static_cast<u32>(flash.size()), RecordProgress),
              HWA_SUCCESS);
    EXPECT_EQ(Flash(), flash);
    const auto lines = Messages();
    EXPECT_EQ(Count(lines, "Write flash: offset"), NonBlankPieces(flash));
    EXPECT_FALSE(Said(lines, "Valid image found in flash"));
    EXPECT_TRUE(Said(lines, "Flash erase done."));
    EXPECT_TRUE(Said(lines, "Flash write done."));
    EXPECT_TRUE(Said(lines, "Releasing FLASH ownership"));
    ASSERT_FALSE(progressSeen.empty());
    EXPECT_EQ(progressSeen.front(), 0u);
    EXPECT_EQ(progressSeen.back(), 100u);
    EXPECT_TRUE(std::is_sorted(progressSeen.begin(), progressSeen.end()));
    Model().reloadShadowRam();
    EXPECT_EQ(Model().loadedBank(), 0);
}

// Blank pieces cost no write; the last piece of an image that is not a multiple of 64 bytes is written
// padded with erased bytes; the piece holding bank 0's mark goes last.
TEST_F(LorvoSpiNvmTest, BlankPiecesSkippedLastPiecePaddedMarkLast) {
    BlankOpen();
    std::vector<u8> bytes(200, 0x11);
    std::fill(bytes.begin() + 64, bytes.begin() + 128, 0xFF);
    ASSERT_EQ(HwaWriteFlashImage(handle_, bytes.data(), static_cast<u32>(bytes.size()), nullptr),
              HWA_SUCCESS);
    const std::span<u8> flash = Model().flash();
    for (u32 i = 0; i < 256; i++) {
        const u8 expected = i < bytes.size() ? bytes[i] : 0xFF;
        ASSERT_EQ(flash[i], expected) << i;
    }
    std::vector<std::string> writes;
    for (const std::string& line : Messages()) {
        if (line.find("Write flash: offset") != std::string::npos) {
            writes.push_back(line);
        }
    }
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_NE(writes[0].find("offset 0x80,"), std::string::npos);
    EXPECT_NE(writes[1].find("offset 0xC0,"), std::string::npos);
    EXPECT_NE(writes[2].find("offset 0x0,"), std::string::npos);
}

// What must hold before anything is erased: an image the flash can take, a firmware status that reads.
TEST_F(LorvoSpiNvmTest, RefusedBeforeTheErase) {
    const struct {
        const char* name;
        u32 extra;
        HWA_STATUS (*firmware)(HWA_ADAPTER_HANDLE, void*);
        HWA_STATUS status;
        const char* message;
    } rows[] = {
        {"image larger than the flash", 64, FirmwareDown, HWA_PARAMETER_INVALID,
         "ERROR: Image size 0x200040 exceeds the flash size 0x200000."},
        {"firmware status unreadable", 0, FirmwareUnreadable, HWA_IO_FAILURE, "ERROR: Cannot read FW status"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BlankOpen();
        Adapter()->Functions.GetFirmwareStatus = row.firmware;
        std::fill(Model().flash().begin(), Model().flash().begin() + 0x2000, 0x5A);
        const std::vector<u8> before = Flash();
        std::vector<u8> bytes(0x200000 + row.extra, 0x11);
        EXPECT_EQ(HwaWriteFlashImage(handle_, bytes.data(), static_cast<u32>(bytes.size()), nullptr),
                  row.status);
        EXPECT_EQ(Flash(), before);
        EXPECT_TRUE(Said(Messages(), row.message));
    }
}

// A write that fails part way ends the image write with its status and gives the ownership back; no bank is
// then marked valid over the half-written image.
TEST_F(LorvoSpiNvmTest, FailedWriteLeavesNoValidBank) {
    BlankOpen("spi_error_count = 1000\nspi_error_operation = 0x21000");
    std::vector<u8> flash = image::MakeFlash(image::Layout{});
    EXPECT_EQ(HwaWriteFlashImage(handle_, flash.data(), static_cast<u32>(flash.size()), nullptr),
              HWA_FLASH_WRITE_FAILED);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "ERROR: Flash write failed on offset 0x40 (Status: 0xC86A2051)."));
    EXPECT_TRUE(Said(lines, "Releasing FLASH ownership"));
    EXPECT_FALSE(Said(lines, "Flash write done."));
    EXPECT_EQ(image::ValidBanks(Model().flash()), image::Banks::None);
}

// A power cut at any flash cycle of the image write leaves either the whole image or no valid bank (the
// next open finds a blank flash and writes it again); never a bank marked over a partial image.
TEST_F(LorvoSpiNvmTest, PowerCutDuringTheImageWrite) {
    std::vector<u8> flash = image::MakeFlash(image::Layout{});
    BlankOpen();
    ASSERT_EQ(HwaWriteFlashImage(handle_, flash.data(), static_cast<u32>(flash.size()), nullptr),
              HWA_SUCCESS);
    const u64 cycles = Model().powerCut().cycles();
    const u64 erases = 0x200000 / 4096;
    ASSERT_GT(cycles, erases);
    for (const u64 cut : {u64{1}, erases / 2, erases, erases + 1, cycles - 2, cycles - 1, cycles}) {
        SCOPED_TRACE(cut);
        BlankOpen("power_loss_after = " + std::to_string(cut));
        (void)HwaWriteFlashImage(handle_, flash.data(), static_cast<u32>(flash.size()), nullptr);
        if (cut == cycles) {
            EXPECT_EQ(Flash(), flash);
        } else {
            EXPECT_EQ(image::ValidBanks(Model().flash()), image::Banks::None);
        }
    }
}

// Over a flash that holds a valid bank the image keeps a bank that loads at every flash cycle: the flash past
// the banks first, then the banks, whether the image's bank takes the other place or the same one. A power
// cut anywhere leaves the old shadow RAM or the new one whole in the bank the power-on loads.
TEST_F(LorvoSpiNvmTest, PowerCutDuringAnImageOverAValidBank) {
    const std::vector<u8> board = image::MakeFlash(image::Layout{});
    const std::vector<u16> oldSr = image::BankShadowRam(board, 0, kSrWords);
    for (const image::Banks banks : {image::Banks::Bank0, image::Banks::Bank1}) {
        image::Layout layout;
        layout.banks = banks;
        layout.lan = {image::Mac{0x02, 0x77, 0x00, 0x00, 0x00, 0x01}};
        layout.nvmVersion = 0x1301;
        const std::vector<u8> update = image::MakeFlash(layout);
        const std::vector<u16> newSr =
            image::BankShadowRam(update, banks == image::Banks::Bank0 ? 0 : 1, kSrWords);
        auto write = [this, &update] {
            std::vector<u8> bytes = update;
            return HwaWriteFlashImageEx(handle_, bytes.data(), static_cast<u32>(bytes.size()),
                                        HWA_LORVO_SPI_IMAGE_NO_MAC_CARRY, nullptr);
        };
        BlankOpenWith(board);
        const u64 start = Model().powerCut().cycles();
        ASSERT_EQ(write(), HWA_SUCCESS);
        const u64 cycles = Model().powerCut().cycles() - start;
        EXPECT_EQ(Flash(), update);
        // The banks come in the last part of the cycles: one cut before them, the others among them.
        std::vector<u64> cuts = {1, cycles - 1};
        for (u64 i = 1; i <= 4; i++) {
            cuts.push_back(cycles / 2 + (cycles / 2) * i / 5);
        }
        for (const u64 cut : cuts) {
            SCOPED_TRACE(std::to_string(static_cast<int>(banks)) + " cut after " + std::to_string(cut));
            BlankOpenWith(board);
            Model().powerCut().arm(cut);
            (void)write();
            const std::vector<u8> flash = Flash();
            const int loaded = image::LoadBank(flash);
            ASSERT_GE(loaded, 0) << "no bank to load";
            const std::vector<u16> sr = image::BankShadowRam(flash, static_cast<unsigned>(loaded), kSrWords);
            EXPECT_TRUE(sr == oldSr || sr == newSr);
        }
    }
}

// With a debug firmware running, the image write switches PHY debug mode on around its work and carries the
// board's MAC addresses into the image (its checksum made good again). Without the update engine linked
// the PHY debug mode cannot be had, and nothing is erased.
TEST_F(LorvoSpiNvmTest, DebugFirmwareCarriesTheAddresses) {
    Boot("debug_firmware = true");
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    ASSERT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVO_NVM_MODE_DEBUG);
    Adapter()->Functions.GetFirmwareStatus = FirmwareUp;
    const std::vector<u8> before = Flash();
    image::Layout other;
    other.lan = {image::Mac{0x00, 0xAA, 0x00, 0x55, 0x55, 0x55}};
    other.zizareId = 0x12345678;
    std::vector<u8> flash = image::MakeFlash(other);
    Model().clearCommands();
    (void)Messages();
    const HWA_STATUS status =
        HwaWriteFlashImage(handle_, flash.data(), static_cast<u32>(flash.size()), nullptr);
    const auto lines = Messages();
    if (!UpdateEngineLinked()) {
        EXPECT_EQ(status, HWA_NOT_IMPLEMENTED);
        EXPECT_TRUE(Said(lines, "ERROR: Cannot read FW status"));
        EXPECT_EQ(Flash(), before);
        return;
    }
    ASSERT_EQ(status, HWA_SUCCESS);
    EXPECT_TRUE(Said(lines, "Valid image found in flash - preserve MAC addresses"));
    const auto phy = Logged(LORVO_AQC_OPC_PHY_DEBUG);
    ASSERT_EQ(phy.size(), 2u);
    // On (0x10, extended 0x30) for the write, off (0) after it.
    EXPECT_EQ(Param8(phy[0], 2) | Param8(phy[0], 3), 0x30u);
    EXPECT_EQ(Param8(phy[1], 2) | Param8(phy[1], 3), 0u);
    const std::vector<u16> bank = image::BankShadowRam(Model().flash(), 0, kSrWords);
    EXPECT_TRUE(image::ChecksumGood(bank));
    EXPECT_EQ(bank[image::kZIzareLowWord], 0x5678u);
    // The board's LAN record as the flash held it before, now in the new image's record.
    const std::vector<u16> boardSr =
        image::BankShadowRam(before, static_cast<unsigned>(image::LoadBank(before)), kSrWords);
    const auto boardLan = image::FindTlv(boardSr, image::kTlvLan);
    const auto lan = image::FindTlv(bank, image::kTlvLan);
    ASSERT_TRUE(boardLan.has_value() && lan.has_value());
    EXPECT_TRUE(std::equal(boardSr.begin() + static_cast<std::ptrdiff_t>(boardLan->at),
                           boardSr.begin() + static_cast<std::ptrdiff_t>(boardLan->at + 3),
                           bank.begin() + static_cast<std::ptrdiff_t>(lan->at)));
}

// The checksum word of the valid bank is computed over the shadow-RAM size the flash status gives (the EEPROM
// size reads 0 on a blank flash) and lands in the bank's first sector, rewritten; a checksum that is right
// already costs no rewrite; pointers that put an excluded area past the end are refused.
TEST_F(LorvoSpiNvmTest, ChecksumOfTheValidBank) {
    for (const image::Banks banks : {image::Banks::Bank0, image::Banks::Bank1}) {
        const u32 bank = banks == image::Banks::Bank0 ? 0u : 0x10000u;
        SCOPED_TRACE(bank);
        image::Layout layout;
        layout.banks = banks;
        BlankOpenWith(image::MakeFlash(layout));
        u16 checksum = 0;
        ASSERT_EQ(_HwaLorvoSpiCalculateChecksum(handle_, &checksum), HWA_SUCCESS);
        EXPECT_EQ(checksum, FlashWord(bank + 0x7E));
        ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
        EXPECT_FALSE(Said(Messages(), "Write flash: offset"));

        SetFlashWord(bank + 2 * image::kZIzareLowWord, 0x4242);
        ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
        const auto lines = Messages();
        // The bank's first sector rewritten in place, every piece of it.
        const std::string at = bank == 0 ? "0x" : "0x10";
        EXPECT_TRUE(Said(lines, "Write flash: offset " + std::string(bank == 0 ? "0x0," : "0x10000,")));
        EXPECT_TRUE(Said(lines, "Write flash: offset " + at + "FC0,"));
        EXPECT_TRUE(BankChecksumGood(bank == 0 ? 0 : 1));
        EXPECT_EQ(FlashWord(bank + 2 * image::kZIzareLowWord), 0x4242u);
        EXPECT_EQ(image::ValidBanks(Model().flash()), banks);
        // The other bank, through which it went, holds the same words under a mark taken away.
        const unsigned copy = bank == 0 ? 1 : 0;
        std::vector<u16> valid = image::BankShadowRam(Model().flash(), bank == 0 ? 0 : 1, kSrWords);
        std::vector<u16> staged = image::BankShadowRam(Model().flash(), copy, kSrWords);
        EXPECT_EQ(staged[0] & image::kBankValidMask, 0u);
        valid[0] = staged[0] = 0;
        EXPECT_EQ(staged, valid);
    }
    // The VPD area would reach the shadow RAM's end.
    BlankOpenWith(image::MakeFlash(image::Layout{}));
    SetFlashWord(2 * image::kVpdPointerWord, static_cast<u16>(kSrWords - 512));
    const std::vector<u8> before = Flash();
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SHADOW_RAM_POINTERS_CORRUPTED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Failed calculate checksum"));
    EXPECT_EQ(Flash(), before);
}

// A bank whose checksum did not verify is not vouched for by a write of a few of its words: after an address
// or an immediate field the checksum is off by what it was, and only the checksum update makes it good.
TEST_F(LorvoSpiNvmTest, WordWritesKeepAChecksumThatDidNotVerifyWrong) {
    image::Layout layout;
    layout.immediateFields = {{0x0001, 0x0000}};
    std::vector<u8> original = image::MakeFlash(layout);
    u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const struct {
        const char* name;
        std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> write;
    } rows[] = {
        {"serial address",
         [&](HWA_ADAPTER_HANDLE h) { return HwaWriteMacAddressByIndex(h, HWA_LORVO_MAC_ADDRESS_SERIAL, mac, 0); }},
        {"LAN address",
         [&](HWA_ADAPTER_HANDLE h) { return HwaWriteMacAddressByIndex(h, HWA_LORVO_MAC_ADDRESS_LAN, mac, 0); }},
        {"immediate field", [](HWA_ADAPTER_HANDLE h) { return _HwaLorvoSpiWriteImmediateField(h, 0x0001, 0xBEEF); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BlankOpenWith(original);
        SetFlashWord(2 * image::kZIzareLowWord, 0x4242); // a counted word changed behind the checksum
        ASSERT_FALSE(BankChecksumGood(0));
        const std::vector<u8> before = Flash();
        ASSERT_EQ(row.write(handle_), HWA_SUCCESS);
        EXPECT_NE(Flash(), before);
        EXPECT_FALSE(BankChecksumGood(0));
        ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
        EXPECT_TRUE(BankChecksumGood(0));
    }
}

// An address entry whose six bytes straddle a 4-KB boundary rewrites both sectors, each from its own buffer;
// the bank's checksum follows. When the second sector cannot be read, neither is touched.
TEST_F(LorvoSpiNvmTest, MacAddressStraddlingTwoSectors) {
    image::Layout layout;
    layout.banks = image::Banks::Bank1;
    // The serial address entry at word 0x7FF: bytes 0xFFE to 0x1003 of bank 1, flash 0x10FFE to 0x11003.
    layout.set = {{image::kSerialMacBlock + 5, 0x07F0}, {image::kSerialMacBlock + 6, 0x000F}};
    const std::vector<u8> original = image::MakeFlash(layout);
    u8 mac[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};

    BlankOpenWith(original, "flash_exposed = false");
    Knobs().flashReadableBytes = 0x11000;
    EXPECT_EQ(HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_SERIAL, mac, 0),
              HWA_FLASH_READ_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Failed to read Flash sector"));
    EXPECT_EQ(Flash(), original);

    BlankOpenWith(original);
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_SERIAL, mac, 0), HWA_SUCCESS);
    EXPECT_TRUE(std::equal(mac, mac + 6, Model().flash().begin() + 0x10FFE));
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Entering _HwaLorvoSpiWriteMacAddressByIndex (MAC Address type: 5)"));
    EXPECT_TRUE(Said(lines, "Write flash: offset 0x10FC0,"));
    EXPECT_TRUE(Said(lines, "Write flash: offset 0x11000,"));
    EXPECT_TRUE(BankChecksumGood(1));
    // Everything else of the bank's first sectors is as it was (the checksum word aside).
    std::vector<u8> expected = original;
    std::copy(mac, mac + 6, expected.begin() + 0x10FFE);
    const std::vector<u8> after = Flash();
    for (u32 at = 0x10000; at < 0x12000; at++) {
        if (at != 0x1007E && at != 0x1007F) {
            ASSERT_EQ(after[at], expected[at]) << at;
        }
    }
}

// A LAN address is read from and written into its PFA record through the flash: on a blank flash the record's
// bounds come from the flash status's shadow-RAM size, since the EEPROM size reads 0 there.
TEST_F(LorvoSpiNvmTest, LanAddressThroughThePfa) {
    BlankOpenWith(image::MakeFlash(image::Layout{}));
    u32 words = 1;
    (void)HwaGetEepromSize(handle_, &words);
    EXPECT_EQ(words, 0u);
    // Read from the flash's valid bank, as the image write reads the addresses it carries.
    u8 read[6] = {};
    ASSERT_EQ(HwaReadMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_LAN, read, 0), HWA_SUCCESS);
    const image::Mac board = image::Layout{}.lan[0];
    EXPECT_TRUE(std::equal(board.begin(), board.end(), read));
    u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_LAN, mac, 0), HWA_SUCCESS);
    ASSERT_EQ(HwaReadMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_LAN, read, 0), HWA_SUCCESS);
    EXPECT_TRUE(std::equal(mac, mac + 6, read));
    const std::vector<u16> sr = image::BankShadowRam(Model().flash(), 0, kSrWords);
    const auto lan = image::FindTlv(sr, image::kTlvLan);
    ASSERT_TRUE(lan.has_value());
    const auto words3 = image::MacWords(image::Mac{mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]});
    EXPECT_TRUE(std::equal(words3.begin(), words3.end(), sr.begin() + static_cast<std::ptrdiff_t>(lan->at)));
    EXPECT_TRUE(image::ChecksumGood(sr));
}

// A power cut at the flash cycles of an address write: the bank the power-on loads verifies and holds the old
// address or the new one, and the board's LAN address. Whichever bank is valid to begin with.
TEST_F(LorvoSpiNvmTest, PowerCutDuringAnAddressWrite) {
    const u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (const image::Banks banks : {image::Banks::Bank0, image::Banks::Bank1}) {
        image::Layout layout;
        layout.banks = banks;
        const std::vector<u8> board = image::MakeFlash(layout);
        const std::vector<u16> boardSr =
            image::BankShadowRam(board, banks == image::Banks::Bank0 ? 0 : 1, kSrWords);
        const u16 pointer = boardSr[image::kSerialMacPointerWord];
        const u32 entry = static_cast<u16>(boardSr[pointer + 5u] + boardSr[pointer + 6u]);
        const auto oldWords = image::MacWords(*layout.serialMac);
        const auto newWords = image::MacWords(image::Mac{mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]});
        const auto lan = image::FindTlv(boardSr, image::kTlvLan);
        ASSERT_TRUE(lan.has_value());

        auto write = [this, &mac] {
            u8 bytes[6];
            std::memcpy(bytes, mac, sizeof(bytes));
            return HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_SERIAL, bytes, 0);
        };
        BlankOpenWith(board);
        const u64 start = Model().powerCut().cycles();
        ASSERT_EQ(write(), HWA_SUCCESS);
        const u64 cycles = Model().powerCut().cycles() - start;
        // The write ends with the copy marked, the bank's mark taken away, the bank's first sector rewritten
        // (an erase and 64 programs), the bank marked and the copy's mark taken away: the cuts sample the
        // copy being made and take every cycle around those moves (every cycle of a shorter write).
        std::vector<u64> cuts;
        for (u64 cut = 1; cut <= cycles; cut++) {
            if (cycles <= 70 || cut == 1 || cut == cycles / 2 || (cut + 70 > cycles && cut + 64 < cycles) ||
                cut + 30 == cycles || cut + 4 > cycles) {
                cuts.push_back(cut);
            }
        }
        for (const u64 cut : cuts) {
            SCOPED_TRACE(std::to_string(static_cast<int>(banks)) + " cut after " + std::to_string(cut));
            BlankOpenWith(board);
            Model().powerCut().arm(cut);
            (void)write();
            const std::vector<u8> flash = Flash();
            const int loaded = image::LoadBank(flash);
            ASSERT_GE(loaded, 0) << "no bank to load";
            const std::vector<u16> sr = image::BankShadowRam(flash, static_cast<unsigned>(loaded), kSrWords);
            ASSERT_TRUE(image::ChecksumGood(sr));
            const bool isOld = std::equal(oldWords.begin(), oldWords.end(), sr.begin() + entry);
            const bool isNew = std::equal(newWords.begin(), newWords.end(), sr.begin() + entry);
            EXPECT_TRUE(isOld || isNew);
            EXPECT_TRUE(std::equal(sr.begin() + static_cast<std::ptrdiff_t>(lan->at),
                                   sr.begin() + static_cast<std::ptrdiff_t>(lan->at + 3),
                                   boardSr.begin() + static_cast<std::ptrdiff_t>(lan->at)));
        }
    }
}

// The immediate fields are {key, value} pairs: the value after the first matching key is replaced (never a
// key, nor a value that equals the key); a key that is not there, or a pointer that is not set, writes
// nothing.
TEST_F(LorvoSpiNvmTest, ImmediateField) {
    image::Layout layout;
    layout.immediateFields = {{0x0001, 0x0000}, {0x0002, 0x0001}};
    const std::vector<u8> original = image::MakeFlash(layout);
    const u32 area = image::kImmediateArea * 2u; // bytes: the length word, then the pairs
    const struct {
        const char* name;
        u16 key;
        HWA_STATUS status;
        u32 changed; // byte offset of the value word that changes, 0: none
    } rows[] = {
        {"first key", 0x0001, HWA_SUCCESS, area + 4},
        {"second key", 0x0002, HWA_SUCCESS, area + 8},
        {"no such key", 0x0009, HWA_NOT_SUPPORTED_IN_CURRENT_MODE, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BlankOpenWith(original);
        EXPECT_EQ(_HwaLorvoSpiWriteImmediateField(handle_, row.key, 0xBEEF), row.status);
        if (row.changed == 0) {
            EXPECT_EQ(Flash(), original);
            continue;
        }
        EXPECT_EQ(FlashWord(row.changed), 0xBEEFu);
        EXPECT_EQ(FlashWord(area + 2), 0x0001u);
        EXPECT_EQ(FlashWord(area + 6), 0x0002u);
        EXPECT_EQ(FlashWord(row.changed == area + 4 ? area + 8 : area + 4),
                  row.changed == area + 4 ? 1u : 0u);
        EXPECT_TRUE(BankChecksumGood(0));
    }
    std::vector<u8> unset = original;
    unset[0x9C] = 0xFF;
    unset[0x9D] = 0xFF;
    BlankOpenWith(unset);
    EXPECT_EQ(_HwaLorvoSpiWriteImmediateField(handle_, 0x0001, 0xBEEF), HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_TRUE(Said(Messages(), "ERROR: Invalid Immediate Field module pointer"));
    EXPECT_EQ(Flash(), unset);
}

// The board's LAN and serial addresses as the valid bank's records place them; empty without one valid
// bank whose checksum holds.
std::vector<u8> VerifiedAddresses(const std::vector<u8>& flash) {
    const image::Banks banks = image::ValidBanks(flash);
    if (banks != image::Banks::Bank0 && banks != image::Banks::Bank1) {
        return {};
    }
    const std::vector<u16> sr = image::BankShadowRam(flash, banks == image::Banks::Bank0 ? 0 : 1, kSrWords);
    std::vector<u16> words;
    const std::optional<image::Tlv> lan = image::FindTlv(sr, image::kTlvLan);
    if (lan.has_value()) {
        words.insert(words.end(), sr.begin() + static_cast<std::ptrdiff_t>(lan->at),
                     sr.begin() + static_cast<std::ptrdiff_t>(lan->at + lan->words));
    }
    const u16 pointer = sr[image::kSerialMacPointerWord];
    const u32 entry = static_cast<u16>(sr[pointer + 5u] + sr[pointer + 6u]);
    words.insert(words.end(), sr.begin() + entry, sr.begin() + entry + 3);
    return kestrup_test::NvmBytes(words);
}

// The board's one NVM file, the flash.
std::vector<u8> OnlyFile(const kestrup_test::NvmFiles& files) {
    return files.size() == 1 ? files.begin()->second : std::vector<u8>{};
}

// The blank-flash write paths held to the integrity rule: each call fails with the flash as it was, or
// leaves one valid bank whose checksum holds, with the board's addresses.
TEST_F(LorvoSpiNvmTest, WritePathsKeepTheFlashSound) {
    const std::vector<u8> board = image::MakeFlash(image::Layout{});
    kestrup_test::NvmIntegrityFamily family{
        .powerOn =
            [this, &board] {
                BlankOpenWith(board);
                // A program of erased bytes changes nothing but has the part write its file, so that the
                // snapshot before a call holds the board's flash.
                const u8 erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
                return handle_ != nullptr &&
                       _HwaLorvoSpiWriteFlash32(handle_, 0x1FFFFC, erased) == HWA_SUCCESS;
            },
        .dir = [this] { return session_.dir().string(); },
        .verify = [](const kestrup_test::NvmFiles& files) -> std::string {
            return VerifiedAddresses(OnlyFile(files)).empty() ? "no single valid bank whose checksum holds"
                                                              : "";
        },
        .kept = [](const kestrup_test::NvmFiles& files) { return VerifiedAddresses(OnlyFile(files)); },
        .powerOff = [this] { Stop(); },
    };
    image::Layout other;
    other.lan = {image::Mac{0x02, 0x77, 0x00, 0x00, 0x00, 0x01}};
    other.nvmVersion = 0x1301;
    const std::vector<u8> update = image::MakeFlash(other);
    kestrup_test::CheckNvmWrites(
        family,
        {{"checksum update", [this] { return HwaUpdateEepromChecksum(handle_); },
          kestrup_test::NvmOutcome::Succeeds},
         {"MAC address of a port the board lacks",
          [this] {
              u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
              return HwaWriteMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, mac, 2);
          },
          kestrup_test::NvmOutcome::Fails},
         {"immediate field", [this] { return _HwaLorvoSpiWriteImmediateField(handle_, 0x0002, 0x0007); },
          kestrup_test::NvmOutcome::Succeeds},
         {"immediate field without its key",
          [this] { return _HwaLorvoSpiWriteImmediateField(handle_, 0x0042, 0x0007); },
          kestrup_test::NvmOutcome::Fails},
         {"image larger than the flash",
          [this, &update] {
              std::vector<u8> bytes = update;
              bytes.resize(bytes.size() + 64, 0x11);
              return HwaWriteFlashImage(handle_, bytes.data(), static_cast<u32>(bytes.size()), nullptr);
          },
          kestrup_test::NvmOutcome::Fails},
         {"image of another board, the addresses carried",
          [this, &update] {
              std::vector<u8> bytes = update;
              return HwaWriteFlashImage(handle_, bytes.data(), static_cast<u32>(bytes.size()), nullptr);
          },
          UpdateEngineLinked() ? kestrup_test::NvmOutcome::Succeeds : kestrup_test::NvmOutcome::Fails}});
}

} // namespace
} // namespace spinvm
} // namespace lorvotest
