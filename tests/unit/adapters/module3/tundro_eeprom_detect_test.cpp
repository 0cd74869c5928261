// The 10-gigabit EEPROM settings check, the trial detection of the SPI address width and size, and the
// EEPROM size word, on the xgbe model's SPI EEPROM (t101/t102) and shadow RAM (t104).
#include <array>
#include <string>
#include <vector>

#include "device_api.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/tundro_eeprom_detect.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

constexpr u16 kPattern = 0xA5A5;

class TundroEepromDetect : public TundroTest {
  protected:
    // A t102 (or `chip`) opened for the update tool with the EEPROM messages on.
    void BootOpen(const std::string& keys, const std::string& chip = "t102") {
        Boot(chip, keys + "\n");
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_EEPROM | HWA_DEBUG_INIT | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_ERRORS);
        (void)Messages();
    }
    u16 NvmWord(std::size_t word) { return Model().nvmWord(word); }
    void SetNvmWord(std::size_t word, u16 value) { Model().nvm().setWord(word, value); }
    std::size_t NvmWords() { return Model().nvm().knobs().words; }
    unsigned ProgramCycles() { return Model().nvm().part()->programCycles(); }
    // Words of the part that hold the trial pattern.
    std::vector<std::size_t> PatternWords() {
        std::vector<std::size_t> found;
        for (std::size_t w = 0; w < NvmWords(); w++) {
            if (NvmWord(w) == kPattern) {
                found.push_back(w);
            }
        }
        return found;
    }
};

// ---- trial detection ------------------------------------------------------------------------------------

// A blank EEPROM: the controller finds no settings in word 0 and reports no EEPROM, so only the trials can
// find the part. Each part answers in its own address width.
TEST_F(TundroEepromDetect, ABlankEepromIsFoundByTrialAndTheTrialWordIsRestored) {
    struct Case {
        unsigned words;
        u16 bits;
        const char* found;
    };
    const Case cases[] = {
        {4096, 16, "Manually detected working 16 bit addressing mode."},
        {32768, 16, "Manually detected working 16 bit addressing mode."},
        // The 16-bit trial fails on an 8-bit part (it takes the second address byte as data): the 8-bit one
        // works.
        {256, 8, "Manually detected working 8 bit addressing mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        BootOpen("image = \"blank\"\neec_from_word0 = true\neeprom_words = " + std::to_string(c.words));
        const std::size_t last = c.words - 1;
        SetNvmWord(last, 0x1234); // what the 16-bit trial word 0x7FFF reaches through the wrap

        // The control register names no EEPROM: the first size query finds the part by trial.
        u32 size = 1;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
        EXPECT_EQ(size, c.words);
        const HWA_EEPROM_INFO& info = Adapter()->EepromInfo;
        EXPECT_TRUE(info.TypeDetermined);
        EXPECT_EQ(info.Kind, 1u);
        EXPECT_EQ(info.AddressBits, c.bits);
        EXPECT_EQ(info.SizeInWords, c.words) << "the size found by address wrap";
        EXPECT_EQ(Hw()->eeprom.word_size, c.words);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Contains(lines, c.found));
        EXPECT_TRUE(Contains(lines, "Writing 0xa5a5 to word 0x7fff in EEPROM"));
        EXPECT_EQ(NvmWord(last), 0x1234);
        EXPECT_TRUE(PatternWords().empty()) << "a trial pattern left at word " << PatternWords().front();

        // Detected: the size query reports the settings found and runs nothing more.
        const unsigned cycles = ProgramCycles();
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
        EXPECT_EQ(size, c.words);
        EXPECT_EQ(ProgramCycles(), cycles);
        u16 word = 0;
        ASSERT_EQ(HwaReadEeprom16(handle_, static_cast<u32>(last), &word), 0u);
        EXPECT_EQ(word, 0x1234);
    }
}

s32 UnreadableWord(tundro_hw*, u16, u16*) {
    return TUNDRO_ERR_EEPROM;
}

// The trial word is saved before the pattern goes in: a word that cannot be read could not be put back, so
// nothing is written.
TEST_F(TundroEepromDetect, ATrialWordThatCannotBeSavedIsNeverWritten) {
    BootOpen("image = \"blank\"\neec_from_word0 = true");
    _HwaTundroSetEepromMode(Adapter(), 16);
    Hw()->eeprom.ops.read = UnreadableWord;
    EXPECT_EQ(_HwaTundroDoesEepromAccessWork(Adapter()), 0);
    EXPECT_EQ(ProgramCycles(), 0u);
    EXPECT_TRUE(PatternWords().empty());
}

TEST_F(TundroEepromDetect, NoWorkingWidthLeavesTheEightBitModeAndFails) {
    // The part is never granted: every trial reads nothing back.
    BootOpen("image = \"blank\"\neec_from_word0 = true\neeprom_grant_withheld = true");
    EXPECT_EQ(HwaManuallyDetectEeprom(handle_), 0xC86A200Bu);
    const HWA_EEPROM_INFO& info = Adapter()->EepromInfo;
    EXPECT_FALSE(info.TypeDetermined);
    EXPECT_EQ(info.Kind, 1u);
    EXPECT_EQ(info.AddressBits, 8u);
    EXPECT_EQ(info.SizeInWords, 256u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Current settings do not work. EEPROM detection not yet complete."));
    EXPECT_TRUE(Contains(
        lines, "EEPROM addressing mode manual detection not succeeded. No working addressing mode."));
    EXPECT_TRUE(Contains(lines, "Unable to detect EEPROM"));
    EXPECT_EQ(ProgramCycles(), 0u);
}

TEST_F(TundroEepromDetect, WorkableStoredSettingsNeedNoTrial) {
    struct Case {
        const char* chip;
        const char* keys;
        bool checksumChecked;
    };
    const Case cases[] = {
        {"t102", "", true},
        // The control register reports no EEPROM (word 0 is not marked valid), but the strapped width
        // reads a right checksum: the settings become an SPI EEPROM of that width.
        {"t102", "eec_from_word0 = true", true},
        // A shadow RAM in front of flash is taken as it is, even with a wrong checksum.
        {"t104", "image = \"bad_checksum\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        BootOpen(c.keys, c.chip);
        ASSERT_EQ(_HwaTundroManuallyDetectEeprom(handle_), 0u);
        EXPECT_TRUE(Adapter()->EepromInfo.TypeDetermined);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Contains(lines, "Initial settings for EEPROM addressing works, usiing "));
        EXPECT_EQ(Contains(lines, "Verifying EEPROM checksum"), c.checksumChecked);
        EXPECT_FALSE(Contains(lines, "to test EEPROM settings by trial and error")) << "no trial write";
        EXPECT_EQ(Adapter()->EepromInfo.SizeInWords, std::string(c.chip) == "t104" ? 2048u : 16384u)
            << "a t104's shadow RAM is one 4-KB flash bank";
        EXPECT_EQ(Adapter()->EepromInfo.Kind, std::string(c.chip) == "t104" ? 2u : 1u);
    }
}

TEST_F(TundroEepromDetect, StoredWidthIsSwitchedWhenTheChecksumFails) {
    // An 8-bit part read with 16-bit addresses does not show its checksum; switched to 8 bits it does.
    BootOpen("eeprom_words = 256");
    ASSERT_EQ(tundro_init_eeprom_params(Hw()), 0);
    Hw()->eeprom.address_bits = 16;
    // The control register reports the part present, so words are read by the word register whatever
    // the width: force the lines so that the width matters.
    Hw()->eeprom.ops.read = tundro_read_eeprom_bit_bang_generic;
    EXPECT_EQ(_HwaTundroAreStoredSettingsWorkable(Adapter()), 1);
    EXPECT_EQ(Hw()->eeprom.address_bits, 8u);
    EXPECT_EQ(Adapter()->EepromInfo.AddressBits, 8u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Checksum is Incorrect"));
    EXPECT_TRUE(Contains(lines, "Checksum is Correct"));
}

TEST_F(TundroEepromDetect, TheSettingsCheckRunsTheTrialsOnlyWhereTheyCanHelp) {
    struct Case {
        const char* chip;
        const char* keys;
        const char* reason; // the message that starts the trials, or null
        u32 delay;          // the semaphore delay left
    };
    const Case cases[] = {
        {"t102", "", nullptr, 10},
        {"t102", "image = \"bad_checksum\"",
         "Manually detecting EEPROM settings because EEPROM image validation failed.", 0},
        {"t102", "image = \"blank\"\neec_from_word0 = true",
         "Manually detecting EEPROM settings because EEPROM image and EEC is invalid", 0},
        {"t104", "image = \"bad_checksum\"", nullptr, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        BootOpen(c.keys, c.chip);
        EXPECT_EQ(_HwaTundroSetSharedCodeEepromSettings(Adapter()), 0u);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Contains(lines, "Setting shared code EEPROM settings.."));
        if (c.reason != nullptr) {
            EXPECT_TRUE(Contains(lines, c.reason));
            EXPECT_TRUE(Contains(lines, "Entering _HwaTundroManuallyDetectEeprom"));
        } else {
            EXPECT_TRUE(
                Contains(lines, "Shared code settings seem to work - bypassing manual EEPROM detection."));
            EXPECT_FALSE(Contains(lines, "Entering _HwaTundroManuallyDetectEeprom"));
        }
        EXPECT_EQ(Hw()->eeprom.semaphore_delay, c.delay);
    }
}

// ---- the size word --------------------------------------------------------------------------------------

TEST_F(TundroEepromDetect, TheSizeWordCarriesTheSizeCodeInBitsElevenToEight) {
    struct Case {
        unsigned words;
        u16 word0;
        u16 expected;
    };
    const Case cases[] = {
        {32768, 0x0040, 0x0940},
        {256, 0x0040, 0x0240},
        {64, 0xFFFF, 0xF0FF},
        {16384, 0xA5C3, 0xA8C3}, // every bit outside 11:8 stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        BootOpen("eeprom_words = " + std::to_string(c.words));
        SetNvmWord(0, c.word0);
        u16 word = 0;
        ASSERT_EQ(HwaCalculateEepromSizeWord(handle_, &word), 0u);
        EXPECT_EQ(word, c.expected);

        // From an image: its word 0, the device's size.
        std::array<u16, 4> image{0x1040, 1, 2, 3};
        ASSERT_EQ(_HwaTundroComputeEepromSizeWord(handle_, &word, image.data(), 4), 0u);
        EXPECT_EQ(word, static_cast<u16>((0x1040 & 0xF0FF) | (c.expected & 0x0F00)));
    }
}

TEST_F(TundroEepromDetect, UpdateThenVerifyTheSizeWord) {
    BootOpen("eeprom_words = 4096");
    SetNvmWord(0, 0x0040);
    EXPECT_EQ(HwaVerifyEepromSizeWord(handle_), 0xC86A201Bu);
    BOOLEAN changed = FALSE;
    ASSERT_EQ(HwaUpdateEepromSizeWord(handle_, nullptr, 0, &changed), 0u);
    EXPECT_TRUE(changed);
    EXPECT_EQ(NvmWord(0), 0x0640);
    EXPECT_EQ(HwaVerifyEepromSizeWord(handle_), 0u);
    const unsigned cycles = ProgramCycles();
    ASSERT_EQ(HwaUpdateEepromSizeWord(handle_, nullptr, 0, &changed), 0u);
    EXPECT_FALSE(changed);
    EXPECT_EQ(ProgramCycles(), cycles) << "a word already right is not written";

    // An image: its word 0 changes, the device's does not.
    std::array<u16, 8> image{};
    image[0] = 0xF0FF;
    ASSERT_EQ(HwaUpdateEepromSizeWord(handle_, image.data(), 8, &changed), 0u);
    EXPECT_TRUE(changed);
    EXPECT_EQ(image[0], 0xF6FF);
    // An image without words has no word 0: nothing changes, the device's word 0 neither.
    SetNvmWord(0, 0x0040);
    EXPECT_EQ(HwaUpdateEepromSizeWord(handle_, image.data(), 0, &changed), 1u);
    EXPECT_FALSE(changed);
    EXPECT_EQ(NvmWord(0), 0x0040);
}

TEST_F(TundroEepromDetect, TheSizeWordIsLeftAloneWhereItDoesNotApply) {
    // A flash-backed shadow RAM keeps no size word: update and verify do nothing and succeed.
    BootOpen("", "t104");
    const u16 word0 = Model().shadowWord(0);
    BOOLEAN changed = TRUE;
    EXPECT_EQ(_HwaTundroUpdateEepromSizeWord(handle_, nullptr, 0, &changed), 0u);
    EXPECT_FALSE(changed);
    EXPECT_EQ(_HwaTundroVerifyEepromSizeWord(handle_), 0u);
    EXPECT_EQ(Model().shadowWord(0), word0);
    EXPECT_EQ(HwaUpdateEepromSizeWord(handle_, nullptr, 0, &changed), 0xC86A0003u) << "not installed";

    // Without EEPROM access the size is 0, which has no code.
    Boot("t102");
    ASSERT_EQ(Open(0), 0u);
    u16 word = 0x1234;
    EXPECT_EQ(_HwaTundroComputeEepromSizeWord(handle_, &word, nullptr, 0), 0xC86A201Bu);
    EXPECT_EQ(word, 0x1234);
}

// The size word is what the controller loads its EEPROM settings from: once detection has found the part
// and word 0 is marked valid with the right code, the next reset reports the EEPROM without a trial.
TEST_F(TundroEepromDetect, ADetectedBoardWithItsSizeWordNeedsNoDetectionAfterAReset) {
    BootOpen("image = \"blank\"\neec_from_word0 = true\neeprom_words = 1024");
    ASSERT_EQ(HwaManuallyDetectEeprom(handle_), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0, 0x0040), 0u);
    ASSERT_EQ(HwaUpdateEepromSizeWord(handle_, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(NvmWord(0), 0x0440);
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0, 1u << 26), 0u); // device reset: the settings reload
    ASSERT_EQ(HwaReleaseAdapter(handle_), 0u);
    ASSERT_EQ(Open(), 0u);
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(Adapter()->EepromInfo.Kind, 1u);
}

} // namespace
