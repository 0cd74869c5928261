// The 10-gigabit NVM road: the software/firmware semaphores, the generic EEPROM layer (word register,
// SPI lines, page size, checksum, part number) and the library's EEPROM operations with their codes,
// on the xgbe model's t101/t102 SPI EEPROM.
#include <array>
#include <cstring>

#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_eeprom.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// ---- the checksum rule on an image in memory ------------------------------------------------------

std::array<u16, 0x100> g_image;

// Stands in for the NVM in the checksum tests. The image ends at word 0x100, and a read at or past
// that fails instead of answering zero, which lets a pointer out of the image act as a read error.
s32 ReadImage(tundro_hw*, u16 offset, u16* data) {
    if (offset >= g_image.size()) {
        return TUNDRO_ERR_EEPROM;
    }
    *data = g_image[offset];
    return TUNDRO_SUCCESS;
}

// The rule: add words 0 to 0x3E, then for each pointer in words 3 to 0x0E the words of its
// section, and take the sum from 0xBABA, all in 16 bits. A section starts with its length, which
// is not added itself.
TEST(TundroChecksum, SumsTheWordsBelowTheChecksumAndThePointedSections) {
    struct Case {
        const char* name;
        std::vector<std::pair<u16, u16>> words;
        s32 checksum;
    };
    // Worked for the section of two words: the pointer 0x0040 counts as a word, then 1 and 2 from
    // the section, together 0x43, and 0xBABA - 0x43 = 0xBA77. The 0x7777 lies one word past the
    // section and must not show. For the pointer 0x0080: 0x80 + 0x100 = 0x180, which leaves
    // 0xB93A.
    const Case cases[] = {
        {"all zero", {}, 0xBABA},
        {"word 0", {{0x00, 0x1234}}, 0xA886},
        {"a section of two words", {{0x03, 0x0040}, {0x40, 2}, {0x41, 1}, {0x42, 2}, {0x43, 0x7777}}, 0xBA77},
        {"the checksum word itself is not summed", {{0x3F, 0x5555}}, 0xBABA},
        {"blank pointer", {{0x05, 0xFFFF}}, 0xBABA + 0x0001}, // the pointer word counts, its section not
        {"zero length", {{0x04, 0x0040}, {0x40, 0}, {0x41, 9}}, 0xBA7A},
        {"erased length", {{0x04, 0x0040}, {0x40, 0xFFFF}, {0x41, 9}}, 0xBA7A},
        {"pointer above the checksummed words", {{0x0E, 0x0080}, {0x80, 1}, {0x81, 0x0100}}, 0xB93A},
    };
    for (const Case& c : cases) {
        // The image is shared by all cases, so words set by the previous one have to go first.
        g_image.fill(0);
        for (const auto& [word, value] : c.words) {
            g_image[word] = value;
        }
        tundro_hw hw{};
        // The read operation is the one operation set on this zeroed hw; the calculation takes its
        // words through it and needs no open device.
        hw.eeprom.ops.read = ReadImage;
        EXPECT_EQ(tundro_calc_eeprom_checksum_generic(&hw), c.checksum & 0xFFFF) << c.name;
    }
}

TEST(TundroChecksum, AFailedReadIsAnError) {
    g_image.fill(0);
    g_image[0x03] = 0x0200; // beyond the image: the section read fails
    tundro_hw hw{};
    hw.eeprom.ops.read = ReadImage;
    // The function's one return value carries either the checksum or an error, so a caller has to
    // tell them apart before using it as a sum.
    EXPECT_EQ(tundro_calc_eeprom_checksum_generic(&hw), TUNDRO_ERR_EEPROM);
}

// ---- on the model ---------------------------------------------------------------------------------

class TundroEeprom : public TundroTest {
  protected:
    // The keys configure the model before the adapter is opened on it. The debug mask is set after
    // the opening, and what is pending by then is read off, so a test's message checks concern its
    // own calls.
    void BootT102(const std::string& keys = "") {
        Boot("t102", keys);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
    }
    u16 NvmWord(std::size_t word) { return Model().nvmWord(word); }
    void SetNvmWord(std::size_t word, u16 value) { Model().nvm().setWord(word, value); }
    // Sums the model's words without going through the library, as a second opinion on the
    // checksum code. Word 0x3F is included here, so a valid image gives 0xBABA itself and not a
    // difference from it.
    u16 NvmSum() {
        u16 sum = 0;
        for (u16 w = 0; w <= 0x3F; w++) {
            sum = static_cast<u16>(sum + NvmWord(w));
        }
        for (u16 p = 3; p <= 0x0E; p++) {
            const u16 pointer = NvmWord(p);
            // Zero and 0xFFFF mean no section, both as a pointer and as a length. The pointer is
            // tested first, so that a blank one is never used to look up a length.
            if (pointer == 0 || pointer == 0xFFFF || NvmWord(pointer) == 0 || NvmWord(pointer) == 0xFFFF) {
                continue;
            }
            // The count runs in 32 bits: with a 16-bit index a section reaching the top of the
            // range would wrap to word 0 and never end.
            for (u32 w = pointer + 1u; w <= u32(pointer) + NvmWord(pointer); w++) {
                sum = static_cast<u16>(sum + NvmWord(w));
            }
        }
        return sum;
    }
    // The number of device accesses traced so far. Taken before and after a call, an equal count
    // shows that the call was refused without reaching the device.
    std::size_t Accesses() { return kestrup_test::TraceAccesses().size(); }
};

TEST_F(TundroEeprom, ParametersComeFromTheControlRegister) {
    // One small and one large part, because the address width follows from the size: 256 words go
    // with 8 address bits, 16384 with 16.
    for (const auto& [words, bits] : {std::pair{256u, 8u}, std::pair{16384u, 16u}}) {
        Boot("t102", "eeprom_words = " + std::to_string(words) + "\n");
        ASSERT_EQ(Open(), 0u);
        ASSERT_EQ(tundro_init_eeprom_params(Hw()), 0);
        EXPECT_EQ(Hw()->eeprom.type, tundro_eeprom_spi);
        EXPECT_EQ(Hw()->eeprom.word_size, words);
        EXPECT_EQ(Hw()->eeprom.address_bits, bits);
    }
}

// The control register as a part larger than the model's would show it: the size field of g_eecField.
u32 g_eecField = 0;
// Where the control register sits on the chip under test. It is set for each chip from its own
// register table before the hook goes in.
u32 g_eecOffset = 0;
HWA_STATUS (*g_realRead)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
// Does the real read first, then changes the result for the control register alone: the size field
// becomes g_eecField and the part is shown as present. Other registers and the status pass through
// unchanged.
HWA_STATUS ReadWithSizeField(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    const HWA_STATUS status = g_realRead(handle, offset, value);
    if (offset == g_eecOffset) {
        *value = (*value & ~TUNDRO_EEC_SIZE_MASK) | g_eecField << TUNDRO_EEC_SIZE_SHIFT | TUNDRO_EEC_PRES;
    }
    return status;
}

// The size field has room for sizes a 16-bit word count cannot hold: those are taken as the largest it
// holds, never as an NVM of no words.
TEST_F(TundroEeprom, SizeFieldsAboveTheLargestSizeGiveTheLargest) {
    // The size is 2^(field + 6) words: field 2 gives 256 and field 9 gives 32768. Field 10 would
    // give 65536, which is 0 in 16 bits, so it and field 15 have to stop at 32768.
    for (const char* chip : {"t102", "t104", "t105"}) {
        Boot(chip);
        ASSERT_EQ(Open(), 0u);
        g_eecOffset = Hw()->mvals->nvm_ctrl;
        g_realRead = Adapter()->Functions.ReadMacRegister32;
        Adapter()->Functions.ReadMacRegister32 = ReadWithSizeField;
        for (const auto& [field, words] :
             {std::pair{2u, 256u}, std::pair{9u, 32768u}, std::pair{10u, 32768u}, std::pair{15u, 32768u}}) {
            SCOPED_TRACE(std::string(chip) + " field " + std::to_string(field));
            g_eecField = field;
            // Opening has already worked out the parameters. Marked as uninitialized, they are
            // worked out again from the control register, now with this round's field.
            Hw()->eeprom.type = tundro_eeprom_uninitialized;
            ASSERT_EQ(tundro_init_eeprom_params(Hw()), 0);
            EXPECT_EQ(Hw()->eeprom.word_size, words);
        }
        // Put back before the next chip saves its own read function. If the hook were ever saved
        // as the real one, it would call itself without end.
        Adapter()->Functions.ReadMacRegister32 = g_realRead;
    }
}

// Reads the same words by two independent paths, the word register and the bit-banged lines, and
// holds both against the model's content.
TEST_F(TundroEeprom, TheWordRegisterAndTheLinesReadTheSameWords) {
    // An 8-bit-address part: from word 128 on the ninth address bit travels in the opcode; without it
    // the part would answer word 128 below.
    Boot("t102", "eeprom_words = 256\n");
    ASSERT_EQ(Open(), 0u);
    // Every word holds its own number in the low byte, so a wrong address shows as a wrong value:
    // word 200 is 0xA5C8 and word 72 is 0xA548.
    for (u16 w = 0; w < 256; w++) {
        SetNvmWord(w, static_cast<u16>(0xA500 | w));
    }
    // 127 and 128 lie on either side of the limit. The part is addressed in bytes: word 200 is
    // byte 400, or 0x190, whose low eight bits are 0x90, byte 144, which is word 72.
    for (u16 w : {u16{0x00}, u16{0x51}, u16{127}, u16{128}, u16{200}, u16{255}}) {
        u16 byRegister = 0;
        u16 byLines = 0;
        ASSERT_EQ(tundro_read_eerd_generic(Hw(), w, &byRegister), 0);
        ASSERT_EQ(tundro_read_eeprom_bit_bang_generic(Hw(), w, &byLines), 0);
        EXPECT_EQ(byRegister, NvmWord(w)) << w;
        EXPECT_EQ(byLines, NvmWord(w)) << w;
    }
    // A buffer across word 128 keeps the ninth bit for the rest of the run.
    std::array<u16, 4> run{};
    // Words 126 to 129: the run starts without the ninth bit and needs it from its third word on,
    // so the choice cannot be made once from the start offset.
    ASSERT_EQ(tundro_read_eeprom_buffer_bit_bang_generic(Hw(), 126, 4, run.data()), 0);
    for (u16 i = 0; i < 4; i++) {
        EXPECT_EQ(run[i], NvmWord(126u + i));
    }
    // A write above word 127 lands there, not 128 words lower.
    const u16 below = NvmWord(200 - 128);
    ASSERT_EQ(tundro_write_eeprom(Hw(), 200, 0x1357), 0);
    EXPECT_EQ(NvmWord(200), 0x1357);
    EXPECT_EQ(NvmWord(200 - 128), below);
}

TEST_F(TundroEeprom, RangesAreCheckedOnBothPaths) {
    BootT102("eeprom_words = 1024\n");
    std::array<u16, 4> buffer{};
    // A count of zero is an invalid argument, unlike a range that passes the end, which is an
    // EEPROM error.
    EXPECT_EQ(tundro_read_eerd_buffer_generic(Hw(), 0, 0, buffer.data()), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(Contains(Messages(), "tundro_read_eerd_buffer_generic: Invalid EEPROM words"));
    // 1022 + 4 = 1026 passes the 1024 words although the first two words exist; the whole request
    // is refused, not shortened.
    EXPECT_EQ(tundro_read_eerd_buffer_generic(Hw(), 1022, 4, buffer.data()), TUNDRO_ERR_EEPROM);
    EXPECT_EQ(tundro_read_eeprom_buffer_bit_bang_generic(Hw(), 1022, 4, buffer.data()), TUNDRO_ERR_EEPROM);
    EXPECT_EQ(tundro_write_eeprom_buffer_bit_bang_generic(Hw(), 1022, 4, buffer.data()), TUNDRO_ERR_EEPROM);
    EXPECT_EQ(tundro_read_eeprom_bit_bang_generic(Hw(), 1024, buffer.data()), TUNDRO_ERR_EEPROM);
    EXPECT_EQ(tundro_read_eerd_buffer_generic(Hw(), 1020, 4, buffer.data()), 0) << "ends at the last word";
}

TEST_F(TundroEeprom, ALongWriteFindsThePageSizeFirst) {
    BootT102("eeprom_words = 1024\n");
    std::vector<u16> data(200);
    for (std::size_t i = 0; i < data.size(); i++) {
        // Each value is different, so a page that wrapped onto its own start or landed in the
        // wrong place would be seen in the comparison below.
        data[i] = static_cast<u16>(0xC000 + i);
    }
    // The detection runs only while the page size is unknown, so the test depends on opening not
    // having found it.
    ASSERT_EQ(Hw()->eeprom.word_page_size, 0);
    // 200 words are more than the 128 the detection uses. With pages of 16 words the write then
    // fills twelve pages and half of a thirteenth; each page needs a write command of its own,
    // since an SPI EEPROM wraps inside the page.
    ASSERT_EQ(
        tundro_write_eeprom_buffer_bit_bang_generic(Hw(), 0x100, static_cast<u16>(data.size()), data.data()),
        0);
    EXPECT_EQ(Hw()->eeprom.word_page_size, 16) << "32-byte pages of a 16-bit-address part";
    EXPECT_TRUE(Contains(Messages(), "Detected EEPROM page size = 16 words."));
    // The whole block is compared, because the detection left its pattern in part of it and the
    // real data has to replace that.
    for (std::size_t i = 0; i < data.size(); i++) {
        ASSERT_EQ(NvmWord(0x100 + i), data[i]) << i;
    }
}

// The real acquire function, kept so that the hook can pass calls on and the test can put it back.
s32 (*g_acquire)(tundro_hw*, u32) = nullptr;
bool g_refuse_once = false;
// The resource refused once, to the first access after the page size became known.
s32 RefuseOnceThePageIsKnown(tundro_hw* hw, u32 mask) {
    // The page size tells how far the write has come: 0 before the detection, the detection's own
    // word count while it runs, and then the size found. Only in the last state is a call refused,
    // so the detection itself completes.
    const u16 page = hw->eeprom.word_page_size;
    if (g_refuse_once && page != 0 && page != TUNDRO_EEPROM_PAGE_DETECT_WORDS) {
        // Disarmed before the refusal is returned. Putting the old words back needs the same
        // resource, and a second refusal would stop that too.
        g_refuse_once = false;
        return TUNDRO_ERR_SWFW_SYNC;
    }
    return g_acquire(hw, mask);
}

// The page-size detection writes its pattern over 128 of the words a long write is about to replace; when
// that write is then refused, the words are as they were, not the pattern.
TEST_F(TundroEeprom, ALongWriteRefusedAfterTheDetectionPutsTheBlockBack) {
    BootT102("eeprom_words = 1024\n");
    std::vector<u16> before;
    // 0x100 up to 0x1C8 is 200 words, the full range of the write and not just the 128 that the
    // detection touches.
    for (u32 w = 0x100; w < 0x1C8; w++) {
        before.push_back(NvmWord(w));
    }
    std::vector<u16> data(200, 0xC0C0);
    g_acquire = Hw()->mac.ops.acquire_swfw_sync;
    g_refuse_once = true;
    Hw()->mac.ops.acquire_swfw_sync = RefuseOnceThePageIsKnown;
    EXPECT_NE(
        tundro_write_eeprom_buffer_bit_bang_generic(Hw(), 0x100, static_cast<u16>(data.size()), data.data()),
        0);
    Hw()->mac.ops.acquire_swfw_sync = g_acquire;
    // If the hook had never fired, the flag would still be set, and a failure for some other
    // reason would pass as this case.
    EXPECT_FALSE(g_refuse_once) << "the write itself was refused";
    EXPECT_EQ(Hw()->eeprom.word_page_size, 16);
    for (u32 w = 0x100; w < 0x1C8; w++) {
        EXPECT_EQ(NvmWord(w), before[w - 0x100]) << w;
    }
}

// Every step of the EEPROM and MAC layers says it was entered, the small helpers too.
TEST_F(TundroEeprom, TheHelpersPrintTheirEntry) {
    BootT102();
    // Made after BootT102, which sets a debug mask of its own that does not ask for the entry
    // messages.
    kestrup_test::DebugCapture capture(HWA_DEBUG_FUNCTION_ENTRY);
    // The clock helpers work on the caller's copy of the control register, so it starts from the
    // present value and the other bits keep their state. Raising and then lowering leaves the
    // clock low.
    u32 eec = Model().registerValue(0x10010);
    tundro_raise_eeprom_clk(Hw(), &eec);
    tundro_lower_eeprom_clk(Hw(), &eec);
    (void)tundro_pcie_timeout_poll(Hw());
    (void)tundro_mng_present(Hw());
    (void)tundro_mng_enabled(Hw());
    (void)tundro_need_crosstalk_fix(Hw());
    const std::vector<std::string> lines = capture.Lines();
    for (const char* name : {"tundro_raise_eeprom_clk", "tundro_lower_eeprom_clk", "tundro_pcie_timeout_poll",
                             "tundro_mng_present", "tundro_mng_enabled", "tundro_need_crosstalk_fix"}) {
        EXPECT_TRUE(Contains(lines, std::string("Entering ") + name)) << name;
    }
}

TEST_F(TundroEeprom, NoGrantLeavesTheEepromUnrequestedAndTheResourceFree) {
    BootT102("eeprom_grant_withheld = true\n");
    u16 value = 0;
    EXPECT_EQ(tundro_read_eeprom_bit_bang_generic(Hw(), 5, &value), TUNDRO_ERR_EEPROM);
    EXPECT_EQ(tundro_write_eeprom(Hw(), 5, 0x1111), TUNDRO_ERR_EEPROM);
    EXPECT_TRUE(Contains(Messages(), "tundro_acquire_eeprom: Could not acquire EEPROM grant"));
    // A failed acquire has to undo both of its steps, the request to the device and the resource
    // taken before it. A resource bit left set would keep others away from the EEPROM.
    EXPECT_EQ(Model().registerValue(0x10010) & 0x40u, 0u) << "request bit";
    EXPECT_EQ(Model().registers().peek(0x10160) & 0x1u, 0u) << "EEPROM resource bit";
}

TEST_F(TundroEeprom, ValidateAndUpdateTheChecksum) {
    BootT102();
    u16 checksum = 0;
    EXPECT_EQ(tundro_validate_eeprom_checksum(Hw(), &checksum), 0) << "the model's new image is valid";
    EXPECT_EQ(checksum, NvmWord(0x3F));
    // Written straight into the model, so the stored checksum is not adjusted. A word one higher
    // makes the calculated checksum one lower, hence the stored value minus 1 below.
    SetNvmWord(0x20, static_cast<u16>(NvmWord(0x20) + 1));
    EXPECT_EQ(tundro_validate_eeprom_checksum(Hw(), &checksum), TUNDRO_ERR_EEPROM_CHECKSUM);
    EXPECT_EQ(checksum, static_cast<u16>(NvmWord(0x3F) - 1)) << "the calculated value, also on a mismatch";
    ASSERT_EQ(tundro_update_eeprom_checksum(Hw()), 0);
    EXPECT_EQ(NvmSum(), 0xBABA);
    // The caller may pass no place for the checksum and ask only for the verdict.
    EXPECT_EQ(tundro_validate_eeprom_checksum(Hw(), nullptr), 0);
}

TEST_F(TundroEeprom, PartNumberAsDigitsAndAsABlock) {
    BootT102();
    SetNvmWord(0x15, 0x1234);
    SetNvmWord(0x16, 0x5678);
    u8 text[11];
    ASSERT_EQ(tundro_read_pba_string(Hw(), text, sizeof text), 0);
    // The digits are the two words in hex with "-0" put in before the last two: 1234, 56, -0, 78.
    // That is ten characters and a terminator, so 11 bytes fit and 10 are refused.
    EXPECT_STREQ(reinterpret_cast<char*>(text), "123456-078");
    EXPECT_EQ(tundro_read_pba_string(Hw(), text, 10), TUNDRO_ERR_NO_SPACE);
    u32 number = 0;
    ASSERT_EQ(tundro_read_pba_num(Hw(), &number), 0);
    EXPECT_EQ(number, 0x12345678u);

    // The library: too small a buffer tells the size needed.
    char buffer[16] = {};
    u32 length = 10;
    // The length is both input and output: it goes in as the buffer's size, and on this failure
    // comes back as the size to call again with.
    EXPECT_EQ(HwaReadPartNumberString(handle_, buffer, &length), 0xC86A0002u);
    EXPECT_EQ(length, 11u);

    // The block form: "AB-CD" in a block of four words.
    SetNvmWord(0x15, 0xFAFA);
    // With 0xFAFA in word 0x15, word 0x16 is no longer digits but the address of the block.
    SetNvmWord(0x16, 0x0070);
    SetNvmWord(0x70, 4);
    SetNvmWord(0x71, 0x4142);
    SetNvmWord(0x72, 0x2D43);
    SetNvmWord(0x73, 0x4420);
    length = 6;
    // The block's length of 4 counts the length word itself, which leaves three words, or six
    // characters, high byte first. With the terminator that is 7 bytes, one more than offered
    // here.
    EXPECT_EQ(HwaReadPartNumberString(handle_, buffer, &length), 0xC86A0002u);
    EXPECT_EQ(length, 7u) << "2L - 1";
    length = 7;
    ASSERT_EQ(HwaReadPartNumberString(handle_, buffer, &length), 0u);
    EXPECT_STREQ(buffer, "AB-CD ");
    EXPECT_EQ(HwaReadPartNumber(handle_, &number), 0xC86A2029u) << "no number in the string form";
    // An erased length word is reported as a bad section instead of being followed as a length of
    // 65535 words.
    SetNvmWord(0x70, 0xFFFF);
    EXPECT_EQ(tundro_read_pba_string(Hw(), text, sizeof text), TUNDRO_ERR_PBA_SECTION);
}

// ---- semaphores -----------------------------------------------------------------------------------

TEST_F(TundroEeprom, AResourceIsTakenAndGivenBackAlone) {
    BootT102("swfw_other_port = 0x4\n");
    ASSERT_EQ(tundro_acquire_swfw_semaphore(Hw(), 0x2), 0);
    // 0x4 of the other port and the 0x2 just taken: the acquire adds its bit and keeps those of
    // other holders.
    EXPECT_EQ(Model().registers().peek(0x10160), 0x6u);
    EXPECT_EQ(Model().registers().peek(0x10140) & 0x3u, 0u) << "the EEPROM semaphore is given back";
    tundro_release_swfw_semaphore(Hw(), 0x8); // not held: nothing else changes
    EXPECT_EQ(Model().registers().peek(0x10160), 0x6u);
    tundro_release_swfw_semaphore(Hw(), 0x2);
    EXPECT_EQ(Model().registers().peek(0x10160), 0x4u);
}

TEST_F(TundroEeprom, AStaleSoftwareHolderIsClearedAfterASecond) {
    BootT102("swfw_other_port = 0x2\n");
    // Opening identified the PHY under this bit and so already broke the first stale lock.
    Model().registers().poke(0x10160, 0x2);
    // The try that finds the bit stale clears it but still fails; the caller has the resource only
    // after asking again.
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), 0x2), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(Model().registers().peek(0x10160), 0u) << "the stale bit is cleared";
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), 0x2), 0) << "and the next try has it";
}

TEST_F(TundroEeprom, AFirmwareHolderKeepsItsBit) {
    BootT102("swfw_firmware = 0x40\n"); // the firmware bit of resource 0x2
    // Software and firmware have separate bits for one resource: 0x2 for software goes with 0x40,
    // five places higher. The firmware's bit blocks the acquire although the software bit is free.
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), 0x2), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(Model().registers().peek(0x10160), 0x40u) << "the firmware's bit is left alone";
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), 0x1), 0) << "other resources are still had";
}

TEST_F(TundroEeprom, TheEepromSemaphore) {
    // SMBI stuck: cleared once by force; when it still reads set the semaphore is not had.
    BootT102("smbi_stuck = true\n");
    EXPECT_EQ(tundro_get_eeprom_semaphore(Hw()), TUNDRO_ERR_EEPROM);
    EXPECT_TRUE(Contains(Messages(),
                         "tundro_get_eeprom_semaphore: Driver can't access the Eeprom - SMBI Semaphore "
                         "not granted."));
    // Taking any resource goes through the EEPROM semaphore first, so a stuck SMBI blocks
    // resources that nobody holds, and the failure comes back under the resource's own error code.
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), 0x1), TUNDRO_ERR_SWFW_SYNC);

    // A register set that may be written directly: neither semaphore register is touched.
    Hw()->mac.reg_5010_writable = true;
    // SMBI is still stuck in the model, so success here can only come from leaving the semaphore
    // out.
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), 0x1), 0);
    EXPECT_EQ(Model().registers().peek(0x10160), 0x1u);
    tundro_release_swfw_semaphore(Hw(), 0x1);
    EXPECT_EQ(Model().registers().peek(0x10160), 0x0u);

    BootT102("swesmbi_stuck = true\n");
    EXPECT_EQ(tundro_get_eeprom_semaphore(Hw()), TUNDRO_ERR_EEPROM);
    EXPECT_TRUE(Contains(Messages(), "SWESMBI Software EEPROM semaphore not granted."));
    // SMBI is taken before SWESMBI. When the second step fails the first has to be undone, or the
    // next caller would find SMBI held.
    EXPECT_EQ(Model().registers().peek(0x10140) & 0x1u, 0u) << "SMBI given back";
}

// ---- the library's operations ---------------------------------------------------------------------

TEST_F(TundroEeprom, WithoutTheEepromFlagTheSizeIsZeroAndEveryWordRefused) {
    // The adapter is opened with flags that leave the EEPROM out. The size starts at 1 so that the
    // zero is seen to be written, and with a size of zero even word 0 is past the end.
    Boot("t102");
    ASSERT_EQ(Open(0x40000000), 0u);
    u32 size = 1;
    EXPECT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_EQ(size, 0u);
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0, &value), 0xC86A200Au);
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0, 1), 0xC86A200Au);
}

TEST_F(TundroEeprom, WordOperationsCheckTheSize) {
    BootT102("eeprom_words = 1024\n");
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(Adapter()->EepromInfo.Kind, 1u);
    EXPECT_EQ(Adapter()->EepromInfo.AddressBits, 16u);
    SetNvmWord(1023, 0xBEEF);
    u16 value = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 1023, &value), 0u);
    EXPECT_EQ(value, 0xBEEF);
    const std::size_t before = Accesses();
    EXPECT_EQ(HwaReadEeprom16(handle_, 1024, &value), 0xC86A200Au);
    EXPECT_EQ(HwaWriteEeprom16(handle_, 1024, 1), 0xC86A200Au);
    EXPECT_EQ(Accesses(), before) << "refused without touching the device";
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x200, 0x4321), 0u);
    EXPECT_EQ(NvmWord(0x200), 0x4321);

    std::array<u16, 8> buffer{};
    // The buffer calls answer a bad count, pointer or range with 1, not with the code the
    // single-word calls give for a word past the end.
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, 0, buffer.data()), 1u);
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, 4, nullptr), 1u);
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 1021, 4, buffer.data()), 1u);
    // 0xFFFFFFFD + 4 is 1 in 32 bits, which would pass a plain comparison of the sum with the
    // size.
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0xFFFFFFFDu, 4, buffer.data()), 1u) << "no wrap-around";
    EXPECT_EQ(HwaWriteEepromBuffer16(handle_, 1021, 4, buffer.data()), 1u);
    ASSERT_EQ(HwaReadEepromBuffer16(handle_, 1020, 4, buffer.data()), 0u) << "ends at the last word";
    EXPECT_EQ(buffer[3], 0xBEEF);
    buffer = {1, 2, 3};
    ASSERT_EQ(HwaWriteEepromBuffer16(handle_, 0x300, 3, buffer.data()), 0u);
    EXPECT_EQ(NvmWord(0x302), 3);
}

TEST_F(TundroEeprom, SharedCodeFailuresBecomeTheLibraryCodes) {
    BootT102("image = \"bad_checksum\"\n");
    u16 checksum = 0;
    // On a stored checksum that does not match, the calculation reports a failure too, with a
    // different code from the verification.
    EXPECT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), 0xC86A200Bu);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0xC86A2029u);
    EXPECT_EQ(_HwaTundroIsEepromChecksumValid(handle_), 0);
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
    EXPECT_EQ(NvmSum(), 0xBABA);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
    EXPECT_EQ(_HwaTundroIsEepromChecksumValid(handle_), 1);
    ASSERT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), 0u);
    EXPECT_EQ(checksum, NvmWord(0x3F));

    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
    // From here the shared code's reads fail, which shows the code each library call makes of it:
    // a read failure for a single word, and a write failure for the checksum update, which has to
    // read before it can write.
    Hw()->eeprom.ops.read = [](tundro_hw*, u16, u16*) -> s32 { return TUNDRO_ERR_EEPROM; };
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0, &value), 0xC86A2029u);
    // An operation the shared code does not provide has its own code, apart from one that was
    // tried and failed.
    Hw()->eeprom.ops.read_buffer = nullptr;
    std::array<u16, 2> buffer{};
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, 2, buffer.data()), 0xC86A0003u);
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), 0xC86A200Cu);
}

TEST_F(TundroEeprom, AWriteWithoutTheGrantFails) {
    BootT102("eeprom_grant_withheld = true\n");
    // Writes go over the SPI lines and need the grant, while single reads use the word register
    // and do not.
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0x20, 1), 0xC86A200Cu);
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0x20, &value), 0u) << "the word register still reads";
}

// A t102 whose BAR0 went away reads all ones everywhere: an EERD of all ones carries neither a live
// device's done bit nor a word, and the flash window's ones are no flash. Every word and flash read fails
// instead of answering 0xFFFF, and leaves the caller's buffer alone.
TEST_F(TundroEeprom, ADeviceWithoutItsBarsReadsNoWords) {
    BootT102();
    u16 word = 0;
    // A read that works first, so that the failures below come from the silenced function and not
    // from the setup.
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x3F, &word), 0u);
    kestrup_test::SilenceFunction(3, 0, 0);
    // The outputs are preset to values other than 0xFFFF and zero, so any store into them on a
    // failed read would be seen.
    word = 0x1234;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0x3F, &word), 0xC86A2029u);
    EXPECT_EQ(word, 0x1234);
    std::array<u16, 4> words{1, 2, 3, 4};
    EXPECT_NE(HwaReadEepromBuffer16(handle_, 0x10, 4, words.data()), 0u);
    EXPECT_EQ(words, (std::array<u16, 4>{1, 2, 3, 4}));
    u32 dword = 0x55;
    u8 byte = 0x66;
    EXPECT_EQ(HwaReadFlash32(handle_, 0x100, &dword), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(HwaReadFlash8(handle_, 0x100, &byte), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(dword, 0x55u);
    EXPECT_EQ(byte, 0x66);
}

TEST_F(TundroEeprom, TheStationAddressOfEachPort) {
    for (unsigned port : {0u, 1u}) {
        Boot("t102", "", port);
        ASSERT_EQ(Open(), 0u);
        u8 mac[6] = {};
        ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
        u8 expected[6];
        std::memcpy(expected, hwasim::xgbe::kXgbeDefaultMac, 6);
        // The ports share the model's default address except for the last byte, which is the port
        // number.
        expected[5] = static_cast<u8>(port);
        EXPECT_EQ(std::memcmp(mac, expected, 6), 0) << port;
    }
}

} // namespace
