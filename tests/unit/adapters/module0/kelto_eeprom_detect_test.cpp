// EEPROM detection of the gigabit module on controllers with a real serial EEPROM (the "gbe-eeprom"
// model, SPI or Microwire at pin level): the stored settings are checked against the checksum, the
// address width is switched once, and when they do not work the type is found by trial writes; an
// SPI part's size comes from NVM word 0x12 or, without a usable size word, from the device layer's
// probe by address wrap.
//
// The chip files of these controllers are not in the library yet, so their NVM set-up is stood in for
// here: it reports the settings a row calls "stored" (what the chip's own NVM set-up would have put
// into the shared code's record) and installs the shared code's bit-banged accessors, chosen by the
// NVM type as the detection changes it.
#include <string>
#include <vector>

#include "gbe/gbe_mac.h"
#include "kelto_fixture.h"
#include "nvm_integrity.h"
#include "module0/kelto_eeprom.h"
#include "module0/shared/vesk_nvm.h"

namespace {

using keltotest::KeltoTest;

constexpr u32 kEepromAccessOnly = 0x20000000;
constexpr u32 kEecd = 0x0010;
constexpr u32 kEecdAddressSizeMask = 0x3u << 15;

struct Settings {
    vesk_nvm_type type;
    u16 addressBits;
    u16 sizeWords;
    u16 pageSize;
};
Settings g_stored;

s32 ReadByType(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    return hw->nvm.type == vesk_nvm_eeprom_microwire ? vesk_read_nvm_microwire(hw, offset, words, data)
                                                     : vesk_read_nvm_spi(hw, offset, words, data);
}
s32 WriteByType(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    return hw->nvm.type == vesk_nvm_eeprom_microwire ? vesk_write_nvm_microwire(hw, offset, words, data)
                                                     : vesk_write_nvm_spi(hw, offset, words, data);
}
s32 StoredNvmSettings(vesk_hw* hw) {
    hw->nvm.type = g_stored.type;
    hw->nvm.address_bits = g_stored.addressBits;
    hw->nvm.size_words = g_stored.sizeWords;
    hw->nvm.page_size = g_stored.pageSize;
    hw->nvm.opcode_bits = g_stored.type == vesk_nvm_eeprom_microwire ? 3 : 8;
    hw->nvm.clock_delay_us = g_stored.type == vesk_nvm_eeprom_microwire ? 50 : 1;
    hw->nvm.ops.acquire = vesk_acquire_nvm_generic;
    hw->nvm.ops.release = vesk_release_nvm_generic;
    hw->nvm.ops.read = ReadByType;
    hw->nvm.ops.write = WriteByType;
    hw->nvm.ops.validate = vesk_validate_nvm_checksum_generic;
    hw->nvm.ops.update = vesk_update_nvm_checksum_generic;
    return VESK_OK;
}

std::vector<std::uint16_t> EepromWords(std::size_t words,
                                       std::vector<std::pair<std::uint16_t, std::uint16_t>> set) {
    hwasim::gbe::EepromImageSpec spec;
    spec.size = words;
    spec.words = std::move(set);
    const std::vector<std::uint8_t> bytes = hwasim::gbe::BuildEepromImage(spec);
    std::vector<std::uint16_t> out(words);
    for (std::size_t i = 0; i < words; i++) {
        out[i] = hwasim::gbe::WordAt(bytes.data(), i);
    }
    return out;
}

class KeltoEepromDetectTest : public KeltoTest {
  protected:
    // Boots the part, opens it for EEPROM access and stands in for the chip's NVM set-up.
    void OpenPart(u16 deviceId, const std::vector<std::uint16_t>& image, const std::string& keys,
                  const Settings& stored) {
        BootEeprom(deviceId, image, keys);
        ASSERT_EQ(Open(kEepromAccessOnly), 0u);
        g_stored = stored;
        Hw()->nvm.ops.init_params = StoredNvmSettings;
    }

    std::vector<std::uint16_t> PartWords() const {
        std::vector<std::uint16_t> words(Eeprom().words());
        for (std::size_t i = 0; i < words.size(); i++) {
            words[i] = Eeprom().word(i);
        }
        return words;
    }
};

const Settings kSpi16{vesk_nvm_eeprom_spi, 16, 2048, 32};
const Settings kSpi8{vesk_nvm_eeprom_spi, 8, 256, 8};
const Settings kMicrowire6{vesk_nvm_eeprom_microwire, 6, 64, 0};

// Library MAC types by device id: 0xC905 is 13 (below 20: Microwire is tried), 0x105F is 20, 0x10A5 is
// 30 (SPI 16 set before the second settings check), 0xF0E0 is 60 (EECD follows the address width).
TEST_F(KeltoEepromDetectTest, DetectionOverEepromKinds) {
    struct Row {
        const char* name;
        u16 device;
        std::string part; // model keys
        std::size_t words;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> set; // image words besides the defaults
        Settings stored;
        // expected
        u32 kind;
        u16 addressBits;
        u16 pageSize;
        u32 size;
        bool trials;           // the type was searched by trial writes
        bool fromSizeWord;     // the size came from word 0x12
        bool typeDetermined;   // the type search ran
        bool imageKept = true; // every word the detection wrote was restored
    };
    // clang-format off
    const Row rows[] = {
        {"SPI 16-bit, stored settings work", 0xF0E0, "address_bits = 16", 2048, {}, kSpi16, 1, 16, 32, 2048,
         false, false, false},
        {"fails with 8 address bits, passes with 16", 0xF0E0, "address_bits = 16", 2048, {}, kSpi8, 1, 16, 32,
         256, false, false, false},
        {"Microwire 6-bit found by trial", 0xC905, "eeprom = \"microwire\"\naddress_bits = 6", 64, {}, kSpi8,
         0, 6, 8, 64, true, false, true},
        {"Microwire 8-bit after the 6-bit trial", 0xC905, "eeprom = \"microwire\"\naddress_bits = 8", 256,
         {}, kSpi8, 0, 8, 8, 256, true, false, true},
        {"SPI 16-bit, size from word 0x12", 0xF0E0, "address_bits = 16\neeprom_words = 4096", 4096,
         {{0x12, 0x5811}}, kMicrowire6, 1, 16, 32, 4096, true, true, true},
        {"SPI 16-bit, no size word: size by address wrap", 0xF0E0, "address_bits = 16\neeprom_words = 4096",
         4096, {}, kMicrowire6, 1, 16, 32, 4096, true, false, true},
        {"MAC 20 takes the size word without bit 4", 0x105F, "address_bits = 16\neeprom_words = 1024", 1024,
         {{0x12, 0x5401}}, kMicrowire6, 1, 16, 32, 2048, true, true, true},
        // Larger than the 16-bit trial's 16384 words: the shared code's bound must follow the size word.
        {"MAC 60, 32768 words from the size word", 0xF0E0, "address_bits = 16\neeprom_words = 32768", 32768,
         {{0x12, 0x6411}}, kMicrowire6, 1, 16, 32, 32768, true, true, true},
        {"MAC 60 needs bit 4 of the size word", 0xF0E0, "address_bits = 16\neeprom_words = 1024", 1024,
         {{0x12, 0x5401}}, kMicrowire6, 1, 16, 32, 1024, true, false, true},
        // The 16-bit SPI trial comes first; its write reaches an 8-bit part as a write into the
        // checksummed words, which are put back once the part is found.
        {"SPI 8-bit after every other trial", 0xC905, "", 256, {}, kMicrowire6, 1, 8, 8, 256, true, false,
         true},
        {"MAC 30 sets SPI 16-bit before the second check", 0x10A5, "address_bits = 16", 2048, {},
         kMicrowire6, 1, 16, 32, 2048, false, false, true},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<std::uint16_t> image = EepromWords(r.words, r.set);
        OpenPart(r.device, image, r.part, r.stored);
        // EECD bits 16:15 say 8 address bits: a part found with 16 gets them switched on MAC 30-40, 60+.
        const u32 eecdBefore = (Eeprom().peek(kEecd) & ~kEecdAddressSizeMask) | (0x1u << 15);
        Eeprom().poke(kEecd, eecdBefore);
        _HwaSetDebugMask(0x40000);
        (void)Messages();

        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
        const std::vector<std::string> lines = Messages();
        const HWA_EEPROM_INFO& info = Adapter()->EepromInfo;
        EXPECT_EQ(size, r.size);
        EXPECT_EQ(info.SizeInWords, r.size);
        EXPECT_EQ(info.Kind, r.kind);
        EXPECT_EQ(info.AddressBits, r.addressBits);
        EXPECT_EQ(Hw()->nvm.address_bits, r.addressBits);
        if (r.kind == 1) {
            EXPECT_EQ(info.PageSize, r.pageSize);
            EXPECT_EQ(Hw()->nvm.page_size, r.pageSize);
        }
        EXPECT_TRUE(info.Detected);
        EXPECT_TRUE(info.Present);
        EXPECT_EQ(info.TypeDetermined != 0, r.typeDetermined);
        EXPECT_EQ(Contains(lines, "Entering _HwaKeltoDoesEepromAccessWork"), r.trials);
        EXPECT_EQ(Contains(lines, "HEPSize different than 0000, took the EEPROM size from word 0x12"),
                  r.fromSizeWord);
        EXPECT_EQ(Hw()->nvm.page_write_wait_ms, r.typeDetermined ? 0u : 10u)
            << "workable stored settings get the 10 ms page wait";
        const bool eecdFollows = r.device == 0xF0E0 || r.device == 0x10A5;
        const u32 eecdWidth = eecdFollows && r.typeDetermined ? 0x2u : 0x1u;
        EXPECT_EQ(Eeprom().peek(kEecd) & kEecdAddressSizeMask, eecdWidth << 15);

        u16 value = 0;
        EXPECT_EQ(HwaReadEeprom16(handle_, 0x3F, &value), 0u);
        if (r.imageKept) {
            EXPECT_EQ(PartWords(), image) << "trial and probe words are restored";
            EXPECT_EQ(value, image[0x3F]);
        }
        EXPECT_EQ(HwaReadEeprom16(handle_, r.size - 1, &value), 0u) << "the last word reads";
        EXPECT_EQ(HwaReadEeprom16(handle_, r.size, &value), 0xC86A200Au);
    }
}

// Presence is the EECD present bit on library MAC 20 and "not present" everywhere else; on types from
// 20 up a clear present bit also makes the stored settings unworkable.
TEST_F(KeltoEepromDetectTest, PresenceFollowsTheEecdBitOnMac20Only) {
    struct Row {
        const char* name;
        u16 device;
        std::string keys;
        BOOLEAN present;
        bool settingsRefused;
    };
    const Row rows[] = {
        {"MAC 20, present bit set", 0x105F, "address_bits = 16", TRUE, false},
        {"MAC 20, present bit clear", 0x105F, "address_bits = 16\neec_bits = 0x0400", FALSE, true},
        {"MAC 60, present bit set", 0xF0E0, "address_bits = 16", FALSE, false},
        {"MAC 13, present bit clear", 0xC905, "address_bits = 16\neec_bits = 0x0400", FALSE, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OpenPart(r.device, EepromWords(2048, {}), r.keys, kSpi16);
        EXPECT_EQ(HwaIsEepromPresent(handle_), r.present);
        _HwaSetDebugMask(0x40000);
        (void)Messages();
        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
        const std::vector<std::string> lines = Messages();
        EXPECT_EQ(Contains(lines, "HW does not believe EEPROM is present and valid. Flagging settings as "
                                  "unworkable."),
                  r.settingsRefused);
        EXPECT_EQ(Contains(lines, "Entering _HwaKeltoDoesEepromAccessWork"), r.settingsRefused);
        EXPECT_EQ(Adapter()->EepromInfo.AddressBits, 16u);
    }
}

// A manual detection skips the first settings check and goes to the type search, which checks the
// stored settings again before any trial, then sizes an SPI part; a detection that finds no NVM leaves
// nothing to read.
TEST_F(KeltoEepromDetectTest, ManualDetectionAndAMissingNvm) {
    const std::vector<std::uint16_t> image = EepromWords(2048, {});
    OpenPart(0xF0E0, image, "address_bits = 16", kSpi16);
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_FALSE(Adapter()->EepromInfo.TypeDetermined);
    _HwaSetDebugMask(0x40200);
    (void)Messages();
    EXPECT_EQ(HwaManuallyDetectEeprom(handle_), 0u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Entering _HwaKeltoDetermineEepromType"));
    EXPECT_FALSE(Contains(lines, "Entering _HwaKeltoDoesEepromAccessWork"));
    EXPECT_TRUE(Contains(lines, "SPI EEPROM Detected"));
    EXPECT_TRUE(Contains(lines, "Testing for a 32768 word EEPROM"));
    EXPECT_TRUE(Contains(lines, "EepromSize: 2048"));
    EXPECT_TRUE(Adapter()->EepromInfo.TypeDetermined);
    EXPECT_EQ(PartWords(), image);

    OpenPart(0xF0E0, image, "address_bits = 16", Settings{vesk_nvm_none, 0, 0, 0});
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_EQ(size, 0u);
    const HWA_EEPROM_INFO& info = Adapter()->EepromInfo;
    EXPECT_TRUE(info.Detected);
    EXPECT_FALSE(info.Present);
    EXPECT_EQ(info.Kind, 3u);
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0, &value), 0xC86A200Au);
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0, 0), 0xC86A200Au);
}

// A word the part does not give while the stored settings are checked says nothing of them: the detection
// decides nothing (the access fails, the NVM untouched), rather than taking the other address width and
// writing with it; the next access detects again and writes where it should.
TEST_F(KeltoTest, AWordUnreadDuringDetectionLeavesTheSettingsAndTheNvmAlone) {
    Connect("detect", TargetPort("gbe-g109", "chip = \"g109\""));
    ASSERT_EQ(Open(), 0u);
    auto& model = dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(keltotest::kBdf));
    const kestrup_test::NvmFiles before = kestrup_test::SnapshotNvm(session_.dir().string());
    for (const u32 unread : {1u, 64u}) { // the first pass over the words, and the checksum word
        SCOPED_TRACE(unread);
        hwasim::common::RefusalRule rule;
        rule.kind = hwasim::common::Transaction::NvmRead;
        rule.at = unread;
        model.refusals().arm(rule);
        EXPECT_NE(HwaWriteEeprom16(handle_, 0x2C, 0x5AA5), 0u);
        model.refusals().disarm();
        EXPECT_TRUE(kestrup_test::SnapshotNvm(session_.dir().string()) == before) << "nothing written";
        EXPECT_EQ(Hw()->nvm.address_bits, 16u) << "the stored width kept";
    }
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x2C, 0x5AA5), 0u);
    u16 word = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x2C, &word), 0u);
    EXPECT_EQ(word, 0x5AA5);
}

} // namespace
