// NVM layer of the gigabit shared code on the serial-EEPROM gigabit model: the EERD word read, the
// access grant, SPI and Microwire reads and writes on the EEC lines, the 0xBABA checksum, the part
// number, the version record, the MAC address and the protected blocks.
#include "vesk_fixture.h"

namespace {

using vesktest::ChecksummedImage;
using vesktest::VeskTest;

// Fixture for the NVM tests. Library calls go through the hardware record, while Words() and
// Eeprom() look straight into the simulated part, so a write is checked without relying on the
// library's own read path.
class VeskNvmTest : public VeskTest {
  protected:
    // A 256-word SPI part holding `image`, read through EERD (fast) and written through the SPI lines.
    void StartEerd(const std::vector<u16>& image, const std::string& keys = "") {
        Start(keys, &image);
        UseEeprom(vesk_nvm_eeprom_spi, static_cast<u16>(image.size()), 8);
        // Set after UseEeprom so that reads go through EERD while writes keep the SPI path. Tests
        // that need line-level reads call Start and UseEeprom themselves.
        hw()->nvm.ops.read = vesk_read_nvm_eerd;
    }
    // Copies count words from the model's storage, including words the library would refuse to
    // reach.
    std::vector<u16> Words(u16 offset, u16 count) {
        std::vector<u16> out;
        for (u16 i = 0; i < count; i++) {
            out.push_back(Eeprom().word(offset + i));
        }
        return out;
    }
};

// Every word encodes its own offset (word 0x10 holds 0xA010), so a value read from the wrong place
// also tells which place it came from.
std::vector<u16> Counting(std::size_t words) {
    std::vector<u16> image(words);
    for (std::size_t i = 0; i < words; i++) {
        image[i] = static_cast<u16>(0xA000 + i);
    }
    return image;
}

TEST_F(VeskNvmTest, EerdReadsWordsAndRefusesBadBoundsBeforeTouchingRegisters) {
    StartEerd(Counting(256));
    u16 data[4] = {};
    ASSERT_EQ(vesk_read_nvm(hw(), 0x10, 3, data), VESK_OK);
    EXPECT_EQ(data[0], 0xA010);
    EXPECT_EQ(data[2], 0xA012);
    ASSERT_EQ(vesk_read_nvm(hw(), 255, 1, data), VESK_OK) << "the last word alone";
    EXPECT_EQ(data[0], 0xA0FF);

    // One past the end, a range that crosses the end, no words, more words than the part has, and
    // 0xFFFF + 1, a sum that would wrap to 0 in 16 bits and pass a careless bounds check.
    const struct {
        u16 offset;
        u16 words;
    } bad[] = {{256, 1}, {255, 2}, {0, 0}, {0, 257}, {0xFFFF, 1}};
    (void)Messages();
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.offset << "+" << b.words);
        // Cleared for each case so that an empty trace proves the refusal came before any register
        // access. The 0x1234 marker does the same for the caller's buffer.
        hwahost::sim::ClearTrace();
        data[0] = 0x1234;
        EXPECT_EQ(vesk_read_nvm_eerd(hw(), b.offset, b.words, data), VESK_E_NVM);
        EXPECT_TRUE(hwahost::sim::Trace().empty());
        EXPECT_EQ(data[0], 0x1234);
        EXPECT_EQ(Messages(),
                  (std::vector<std::string>{"vesk_read_nvm_eerd: nvm parameter(s) out of bounds"}));
    }
}

TEST_F(VeskNvmTest, EerdTimesOutAfterItsPollCount) {
    // The model does not complete EERD reads here, so the call must end by its own poll limit and
    // leave the caller's word alone.
    StartEerd(Counting(64), "eerd_timeout = true");
    u16 data = 0x5555;
    const u64 before = NowUs();
    EXPECT_EQ(vesk_read_nvm_eerd(hw(), 3, 1, &data), VESK_E_NVM);
    EXPECT_EQ(data, 0x5555);
    // 100,000 polls 5 microseconds apart.
    EXPECT_GE(NowUs() - before, 500000u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"vesk_read_nvm_eerd: NVM read error: -1"}));
}

TEST_F(VeskNvmTest, WithheldGrantFailsTheSerialAccessAndDropsTheRequest) {
    std::vector<u16> image = Counting(256);
    Start("grant_withheld = true", &image);
    UseEeprom(vesk_nvm_eeprom_spi, 256, 8);
    u16 data = 0;
    // Neither direction may go ahead without the grant. data is still 0, so a write that slipped
    // through would turn word 0 from 0xA000 into 0.
    EXPECT_EQ(vesk_read_nvm(hw(), 0, 1, &data), VESK_E_NVM);
    EXPECT_EQ(vesk_write_nvm(hw(), 0, 1, &data), VESK_E_NVM);
    EXPECT_EQ(Eeprom().word(0), 0xA000);
    // Bit 0x40 of register 0x10 is the access request. Leaving it set after a failure would keep
    // asking for a part nobody is using.
    EXPECT_EQ(vesk_read_reg(hw(), 0x10) & 0x40u, 0u) << "the request bit is given back";
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_acquire_nvm_generic: Could not acquire NVM grant",
                                        "vesk_acquire_nvm_generic: Could not acquire NVM grant"}));
}

TEST_F(VeskNvmTest, SerialPartsReadOnTheLines) {
    // Both serial protocols, each with a small and a large address width. The width sets how many
    // address bits are clocked out, so a mismatch with the part would shift every word read.
    const struct {
        const char* keys;
        vesk_nvm_type type;
        u16 words;
        u16 addressBits;
    } parts[] = {
        {"", vesk_nvm_eeprom_spi, 256, 8},
        {"address_bits = 16\neeprom_words = 1024", vesk_nvm_eeprom_spi, 1024, 16},
        {"eeprom = \"microwire\"", vesk_nvm_eeprom_microwire, 64, 6},
        {"eeprom = \"microwire\"\naddress_bits = 8", vesk_nvm_eeprom_microwire, 256, 8},
    };
    for (const auto& p : parts) {
        SCOPED_TRACE(p.keys);
        const std::vector<u16> image = Counting(p.words);
        Start(p.keys, &image);
        UseEeprom(p.type, p.words, p.addressBits);
        u16 data[4] = {};
        // Across word 128 on the 8-bit SPI part: the ninth address bit travels in the opcode.
        const u16 at = static_cast<u16>(p.words > 130 ? 126 : p.words - 4);
        // The larger parts read words 126 to 129, which are bytes 252 to 259 and so cross byte
        // address 256. The 64-word part reads its last four, 60 to 63.
        ASSERT_EQ(vesk_read_nvm(hw(), at, 4, data), VESK_OK);
        for (u16 i = 0; i < 4; i++) {
            EXPECT_EQ(data[i], static_cast<u16>(0xA000 + at + i));
        }
        ASSERT_EQ(vesk_read_nvm(hw(), static_cast<u16>(p.words - 1), 1, data), VESK_OK);
        EXPECT_EQ(data[0], static_cast<u16>(0xA000 + p.words - 1));
        // The first offset past the end must fail on the serial paths too, and the request bit
        // must be clear once the calls are over.
        EXPECT_EQ(vesk_read_nvm(hw(), p.words, 1, data), VESK_E_NVM);
        EXPECT_EQ(vesk_read_reg(hw(), 0x10) & 0x40u, 0u) << "released";
    }
}

TEST_F(VeskNvmTest, SpiWriteSplitsAtPageBoundariesAndWaitsPerPage) {
    const std::vector<u16> image = Counting(1024);
    Start("address_bits = 16\neeprom_words = 1024\npage_bytes = 32", &image);
    UseEeprom(vesk_nvm_eeprom_spi, 1024, 16, 32);
    // Words 13..34: bytes 26..69, pages of 32 bytes: bursts 13-15, 16-31, 32-34.
    std::vector<u16> data;
    // Word 13 + i receives 0x5000 + i, so word 16, the first of the second burst, must end up as
    // 0x5003.
    for (u16 i = 0; i < 22; i++) {
        data.push_back(static_cast<u16>(0x5000 + i));
    }
    const u64 before = NowUs();
    ASSERT_EQ(vesk_write_nvm(hw(), 13, static_cast<u16>(data.size()), data.data()), VESK_OK);
    // Every page burst needs its own programming time, so the lower bound is 3 x 10 ms. A shorter
    // time would mean a burst was started while the part could still be busy.
    EXPECT_GE(NowUs() - before, 30000u) << "three bursts, 10 ms after each";
    EXPECT_EQ(Words(13, 22), data);
    EXPECT_EQ(Eeprom().word(12), 0xA00C)
        << "a burst that wrapped inside its page would have hit earlier words";
    // Word 35 follows the last one written and must keep 0xA000 + 0x23.
    EXPECT_EQ(Eeprom().word(35), 0xA023);
    EXPECT_EQ(Eeprom().word(16), 0x5003);
}

// A part with 8 address bits takes address bit 8 in the opcode: a write that crosses word 128 must
// send its later bursts to the upper half, not wrap to the start of the part.
TEST_F(VeskNvmTest, SpiWriteAcrossWord128ReachesTheUpperHalf) {
    const std::vector<u16> image = Counting(256);
    Start("", &image);
    // Pages of 8 bytes hold four words, so the write splits into words 126-127 and 128-129, and
    // the second burst starts at byte 256.
    UseEeprom(vesk_nvm_eeprom_spi, 256, 8, 8);
    u16 data[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    ASSERT_EQ(vesk_write_nvm(hw(), 126, 4, data), VESK_OK);
    EXPECT_EQ(Words(126, 4), (std::vector<u16>{0x1111, 0x2222, 0x3333, 0x4444}));
    // Without the ninth address bit the second burst would land on byte 0, overwriting these two
    // words.
    EXPECT_EQ(Words(0, 2), (std::vector<u16>{0xA000, 0xA001}));
}

TEST_F(VeskNvmTest, MicrowireWritesWordByWord) {
    for (const char* keys : {"eeprom = \"microwire\"", "eeprom = \"microwire\"\naddress_bits = 8"}) {
        SCOPED_TRACE(keys);
        // The digit 8 occurs only in the key string with 8 address bits. Those address 256 words,
        // while the default 6 bits address 64.
        const u16 words = std::string(keys).find("8") != std::string::npos ? 256 : 64;
        const std::vector<u16> image = Counting(words);
        Start(keys, &image);
        UseEeprom(vesk_nvm_eeprom_microwire, words, words == 256 ? 8 : 6);
        // All zeros and all ones are included because a line stuck at either level would still get
        // one of the two right.
        u16 data[3] = {0xBEEF, 0x0000, 0xFFFF};
        // The last three words of the part, so the final write reaches the top address. The word
        // just before them must stay as it was.
        ASSERT_EQ(vesk_write_nvm(hw(), static_cast<u16>(words - 3), 3, data), VESK_OK);
        EXPECT_EQ(Words(static_cast<u16>(words - 3), 3), (std::vector<u16>{0xBEEF, 0x0000, 0xFFFF}));
        EXPECT_EQ(Eeprom().word(words - 4), static_cast<u16>(0xA000 + words - 4));
        EXPECT_EQ(vesk_write_nvm(hw(), words, 1, data), VESK_E_NVM);
    }
}

TEST_F(VeskNvmTest, ChecksumUpdateMakesTheSumBabaAndValidationChecksIt) {
    // Words from 0x3F up start as 0xFFFF. The checksum covers 0x00 to 0x3F, so 0x40 and above
    // serve to show that nothing else is touched.
    std::vector<u16> image(256, 0xFFFF);
    for (u16 i = 0; i < 0x3F; i++) {
        image[i] = 0;
    }
    image[0] = 0x1234; // words 0x00-0x3E sum to 0x1234
    Start("", &image);
    UseEeprom(vesk_nvm_eeprom_spi, 256, 8);
    // The slots are set after UseEeprom so that these functions are the ones the wrappers call.
    hw()->nvm.ops.read = vesk_read_nvm_eerd; // reads through EERD, the write on the SPI lines
    hw()->nvm.ops.update = vesk_update_nvm_checksum_generic;
    hw()->nvm.ops.validate = vesk_validate_nvm_checksum_generic;

    // The sum starts as 0x1234 + 0xFFFF, which is 0x1233 in 16 bits and not 0xBABA.
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_E_NVM);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_validate_nvm_checksum_generic: NVM Checksum Invalid"}));
    ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
    // 0xBABA - 0x1234 = 0xA886, the value that completes the sum.
    EXPECT_EQ(Eeprom().word(0x3F), 0xA886);
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Eeprom().word(0x40), 0xFFFF) << "only word 0x3F is written";

    // A read failure ends both with the read's status.
    hw()->nvm.size_words = 0x20;
    // With the size cut to 0x20 words, the summing loop runs into a refused read before it gets to
    // word 0x3F. The checksum itself is still good, so the read alone causes both failures.
    EXPECT_EQ(vesk_update_nvm_checksum(hw()), VESK_E_NVM);
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_E_NVM);
    const std::vector<std::string> m = Messages();
    EXPECT_NE(std::find(m.begin(), m.end(),
                        "vesk_update_nvm_checksum_generic: NVM Read Error while updating checksum."),
              m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), "vesk_validate_nvm_checksum_generic: NVM Read Error"), m.end());
}

TEST_F(VeskNvmTest, PartNumberAsNumberAndAsText) {
    StartEerd(ChecksummedImage(256, {{0x08, 0x1234}, {0x09, 0x5678}}));
    u32 number = 0;
    // Word 8 is the upper half and word 9 the lower half of the number.
    ASSERT_EQ(vesk_read_pba_num(hw(), &number), VESK_OK);
    EXPECT_EQ(number, 0x12345678u);
    u8 text[16];
    // Filled with a non-zero byte so that the string compare works only if the call writes the
    // terminator itself.
    std::memset(text, 0x7E, sizeof(text));
    ASSERT_EQ(vesk_read_pba_string(hw(), text, 11), VESK_OK);
    // The digits of 0x1234 and the 0x56 of the second word come first, then a dash, a fixed 0 and
    // the last two digits. That is 10 characters plus the terminator, hence the length of 11 and
    // the refusal at 10.
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "123456-078");
    u32 length = 0;
    ASSERT_EQ(vesk_read_pba_length(hw(), &length), VESK_OK);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(vesk_read_pba_string(hw(), text, 10), VESK_E_NO_ROOM);
    EXPECT_EQ(vesk_read_pba_string(hw(), nullptr, 11), VESK_E_ARGUMENT);
    EXPECT_EQ(vesk_read_pba_length(hw(), nullptr), VESK_E_ARGUMENT);

    // Hex digits above 9 become letters.
    StartEerd(ChecksummedImage(256, {{0x08, 0xABCD}, {0x09, 0xEF9F}}));
    ASSERT_EQ(vesk_read_pba_string(hw(), text, 11), VESK_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "ABCDEF-09F");
}

TEST_F(VeskNvmTest, PartNumberStoredAsABlock) {
    // 0xFAFA in word 8, the block at word 0x60: length 4 (itself and three words of text).
    StartEerd(ChecksummedImage(
        256, {{0x08, 0xFAFA}, {0x09, 0x0060}, {0x60, 4}, {0x61, 0x4731}, {0x62, 0x3233}, {0x63, 0x2D41}}));
    u32 number = 0;
    // A block holds text that cannot be packed into 32 bits, so the numeric read reports this as
    // unsupported; callers have to use the string form.
    EXPECT_EQ(vesk_read_pba_num(hw(), &number), VESK_NOT_SUPPORTED);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"vesk_read_pba_num_generic: NVM Not Supported"}));
    u8 text[8];
    ASSERT_EQ(vesk_read_pba_string(hw(), text, 7), VESK_OK);
    // Each word holds two characters, high byte first: 0x4731 is 'G' '1'. Three words give 6
    // characters, and the terminator makes 7.
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "G123-A");
    EXPECT_EQ(vesk_read_pba_string(hw(), text, 6), VESK_E_NO_ROOM);
    u32 length = 0;
    ASSERT_EQ(vesk_read_pba_length(hw(), &length), VESK_OK);
    EXPECT_EQ(length, 7u);

    u16 size = 0;
    // A null image with size 0 means the live NVM. The length of 4 counts the length word itself,
    // so three words of text follow it.
    ASSERT_EQ(vesk_get_pba_block_size(hw(), nullptr, 0, &size), VESK_OK);
    EXPECT_EQ(size, 4u);
    u16 block[8] = {};
    // The record borrows the caller's array for the block. The room passed with the call, 8 words
    // here, is what keeps the read inside it.
    vesk_pba_record record{{0, 0}, block};
    ASSERT_EQ(vesk_read_pba_raw(hw(), nullptr, 0, 8, &record), VESK_OK);
    EXPECT_EQ(record.word[1], 0x0060);
    EXPECT_EQ(block[0], 4);
    EXPECT_EQ(block[3], 0x2D41);
    EXPECT_EQ(vesk_read_pba_raw(hw(), nullptr, 0, 3, &record), VESK_E_PARAM) << "block larger than the room";

    // The same block written into an image, then read back from it.
    std::vector<u16> image(128, 0xFFFF);
    ASSERT_EQ(vesk_write_pba_raw(hw(), image.data(), 128, &record), VESK_OK);
    EXPECT_EQ(image[0x08], 0xFAFA);
    EXPECT_EQ(image[0x63], 0x2D41);
    // A refused write leaves the image as it was: the pointer words are written last.
    std::vector<u16> untouched(0x63, 0xFFFF);
    // The block takes words 0x60 to 0x63, and an image of 0x63 words ends at 0x62, one word short.
    EXPECT_EQ(vesk_write_pba_raw(hw(), untouched.data(), 0x63, &record), VESK_E_PARAM)
        << "block past the image";
    EXPECT_EQ(untouched, std::vector<u16>(0x63, 0xFFFF));
    // Word 0 still says that a block follows, so a missing block pointer has to be refused instead
    // of leaving an image that points at nothing.
    const vesk_pba_record noBlock{{record.word[0], record.word[1]}, nullptr};
    EXPECT_EQ(vesk_write_pba_raw(hw(), untouched.data(), 0x63, &noBlock), VESK_E_PARAM);
    EXPECT_EQ(untouched, std::vector<u16>(0x63, 0xFFFF));
    u16 back[8] = {};
    vesk_pba_record again{{0, 0}, back};
    ASSERT_EQ(vesk_read_pba_raw(hw(), image.data(), 128, 8, &again), VESK_OK);
    EXPECT_EQ(back[2], 0x3233);
    // Nine words end at word 8. The marker can be read but the pointer in word 9 cannot, so the
    // lookup must stop there.
    EXPECT_EQ(vesk_get_pba_block_size(hw(), image.data(), 9, &size), VESK_E_PARAM);

    // Invalid block lengths.
    for (u16 bad : {0x0000, 0xFFFF}) {
        // A length of 0 would not even count its own word, and 0xFFFF is what erased cells read
        // as. Neither may be used as a size for a copy.
        StartEerd(ChecksummedImage(256, {{0x08, 0xFAFA}, {0x09, 0x0060}, {0x60, bad}}));
        EXPECT_EQ(vesk_read_pba_string(hw(), text, 8), VESK_E_PBA_LAYOUT);
        EXPECT_EQ(vesk_read_pba_length(hw(), &length), VESK_E_PBA_LAYOUT);
        EXPECT_EQ(vesk_get_pba_block_size(hw(), nullptr, 0, &size), VESK_E_PBA_LAYOUT);
        const std::vector<std::string> m = Messages();
        // Searched for rather than compared whole, because all three calls run before the messages
        // are collected.
        EXPECT_NE(std::find(m.begin(), m.end(),
                            "vesk_read_pba_string_generic: NVM PBA number section invalid length"),
                  m.end());
    }
}

TEST_F(VeskNvmTest, VersionRecordByMacType) {
    // Word 5 = 0x2345, e-track 0x42/0x43, option-ROM pointer 0x3D = 0x80 with A = 0x1234 at 0x104 and
    // B = 0x0506 at 0x103.
    const std::vector<u16> base = ChecksummedImage(
        512,
        {{0x05, 0x2345}, {0x3D, 0x0080}, {0x42, 0x1111}, {0x43, 0x0022}, {0x103, 0x0506}, {0x104, 0x1234}});
    // 0x8022 has 8 in its top nibble, so word 0x43 becomes the upper half of the id: 0x80221111
    // instead of 0x11110022.
    std::vector<u16> etrack8 = base;
    etrack8[0x43] = 0x8022;
    // A top nibble of 9 has the high bit set but is not the marker 8. The row using it expects an
    // id of 0 and a minor number that is not decimal.
    std::vector<u16> highBit = base;
    highBit[0x43] = 0x9022;
    std::vector<u16> bcd = base;
    bcd[0x05] = 0x3012; // bits 11:8 zero: the minor number is bits 7:0, read as two decimal digits

    // Word 5 = 0x2345 splits into major 2, minor 0x34 and build 5; read as decimal, the minor
    // becomes 34 and the build 0. The option ROM combines 0x0506 and 0x1234 into major 0x05, build
    // 0x0612 and patch 0x34.
    const struct {
        const char* name;
        vesk_mac_type type;
        const std::vector<u16>* image;
        vesk_nvm_version_info want;
    } rows[] = {
        // g124 class without the e-track marker: major, minor and build straight from word 5.
        {"g124", vesk_g124, &base, {0x11110022, 2, 0x34, 5, 0, 0, 0, false, 0, 0, 0}},
        // The marker 8 in the top nibble of 0x43 reverses the e-track halves and reads the minor as decimal.
        {"g126 marker", vesk_g126, &etrack8, {0x80221111, 2, 3 * 10 + 4, 0, 0, 0, 0, false, 0, 0, 0}},
        {"g128 high bit", vesk_g128, &highBit, {0, 2, 0x34, 5, 0, 0, 0, false, 0, 0, 0}},
        // g127/g131 add the option-ROM version.
        {"g127", vesk_g127, &base, {0x11110022, 2, 34, 0, 0, 0, 0, true, 0x05, 0x0612, 0x34}},
        {"g131 decimal", vesk_g131, &bcd, {0x11110022, 3, 12, 0, 0, 0, 0, true, 0x05, 0x0612, 0x34}},
        // Any other type reads nothing useful: the record stays zero.
        {"hub", vesk_g123, &base, {}},
        {"g109", vesk_g109, &base, {}},
        {"vf", vesk_vf_g127, &base, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartEerd(*row.image, "address_bits = 16\neeprom_words = 512");
        // Set after StartEerd, since the type alone decides which of the fields are read from the
        // same image.
        hw()->mac.type = row.type;
        vesk_nvm_version_info info;
        // Filled with garbage so that the all-zero rows prove the call clears the record itself,
        // including for types it does not read.
        std::memset(&info, 0xA5, sizeof(info));
        vesk_read_nvm_version(hw(), &info);
        EXPECT_EQ(info.zizare_id, row.want.zizare_id);
        EXPECT_EQ(info.nvm_major, row.want.nvm_major);
        EXPECT_EQ(info.nvm_minor, row.want.nvm_minor);
        EXPECT_EQ(info.nvm_build, row.want.nvm_build);
        EXPECT_EQ(info.orom_present, row.want.orom_present);
        EXPECT_EQ(info.orom_major, row.want.orom_major);
        EXPECT_EQ(info.orom_build, row.want.orom_build);
        EXPECT_EQ(info.orom_patch, row.want.orom_patch);
        EXPECT_EQ(info.otp_major, 0);
    }
}

TEST_F(VeskNvmTest, MacAddressComesFromTheFirstReceiveAddress) {
    StartEerd(ChecksummedImage(256, {{0, 0x1100}, {1, 0x3322}, {2, 0x5544}}));
    ASSERT_EQ(vesk_read_mac_addr(hw()), VESK_OK);
    // Each NVM word holds two address bytes, low byte first: 0x1100 gives 0x00 and then 0x11.
    const u8 want[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(hw()->mac.permanent_addr, want, 6), 0);
    EXPECT_EQ(std::memcmp(hw()->mac.addr, want, 6), 0);
}

TEST_F(VeskNvmTest, ReloadAsksTheHardwareToReadTheNvmAgain) {
    StartEerd(ChecksummedImage(256, {{0, 0x1100}, {1, 0x3322}, {2, 0x5544}}));
    // Clears the low half of the station address first; without this the expected value could
    // simply be left over from the start.
    vesk_write_reg(hw(), 0x5400, 0);
    vesk_reload_nvm(hw());
    (void)vesk_get_auto_rd_done_generic(hw());
    // The first four address bytes, 00 11 22 33, read as one register with the lowest byte first.
    EXPECT_EQ(vesk_read_reg(hw(), 0x5400), 0x33221100u) << "the model reloaded the station address";
}

// ---- protected blocks -------------------------------------------------------------------------------------

TEST_F(VeskNvmTest, ProtectedBlockMergeKeepsOnlyTheMaskedBits) {
    // A direct block of two words at 0x20 and a block behind the pointer in word 0x30 (section at
    // 0x50, the kept words three words into it).
    StartEerd(ChecksummedImage(256, {{0x20, 0x1234}, {0x21, 0xABCD}, {0x30, 0x0050}, {0x53, 0x0F0F}}));
    u16 direct[2] = {};
    u16 indirect[1] = {};
    // Each record gives the word, a class, whether the word is a pointer, the offset into the
    // section, the word count, the mask of bits to keep and the caller's buffer. The second one
    // resolves to 0x50 + 3 = 0x53.
    vesk_protected_block blocks[2] = {
        {0x20, 0x1, false, 0, 2, 0xFF00, direct},
        {0x30, 0x1, true, 3, 1, 0x00F0, indirect},
    };
    ASSERT_EQ(vesk_read_protected_blocks(hw(), blocks, 2, nullptr, 0), VESK_OK);
    EXPECT_EQ(direct[0], 0x1234);
    EXPECT_EQ(direct[1], 0xABCD);
    EXPECT_EQ(indirect[0], 0x0F0F);

    std::vector<u16> image(0x60, 0x5555);
    // The merge follows the image's own pointer, so the image must have one for the second record
    // to find its place.
    image[0x30] = 0x0050;
    ASSERT_EQ(vesk_write_protected_blocks(hw(), blocks, 2, image.data(), 0x60), VESK_OK);
    // (0x1234 & 0xFF00) | (0x5555 & 0x00FF) = 0x1255: set mask bits take the buffer's value, clear
    // ones keep what the target had.
    EXPECT_EQ(image[0x20], 0x1255) << "high byte from the adapter, low byte as the image had it";
    EXPECT_EQ(image[0x21], 0xAB55);
    // The kept bits are 0x0F0F & 0x00F0 = 0, so only the second-lowest digit of 0x5555 changes.
    EXPECT_EQ(image[0x53], 0x5505);
    EXPECT_EQ(image[0x1F], 0x5555);
    EXPECT_EQ(image[0x22], 0x5555);

    // The same merge against the live NVM, written through the SPI path.
    hw()->nvm.ops.write = vesk_write_nvm_spi;
    // New buffer values make the write visible; merging the original ones back would leave the NVM
    // unchanged. Only the first record is passed this time.
    direct[0] = 0xEE00;
    direct[1] = 0xEE00;
    ASSERT_EQ(vesk_write_protected_blocks(hw(), blocks, 1, nullptr, 0), VESK_OK);
    EXPECT_EQ(Eeprom().word(0x20), 0xEE34);
    // 0xEE00 supplies the high byte and the old 0xABCD keeps its 0xCD.
    EXPECT_EQ(Eeprom().word(0x21), 0xEECD);
}

TEST_F(VeskNvmTest, ProtectedBlockErrors) {
    StartEerd(ChecksummedImage(256, {{0x30, 0xFFFF}}));
    u16 buffer[2] = {};
    // A pointer word of 0xFFFF means there is no section. Writing must fail, since the kept words
    // have nowhere to go, while reading simply has nothing to collect. The 48 in the message is
    // word 0x30 in decimal.
    vesk_protected_block absent{0x30, 0x1, true, 0, 1, 0xFFFF, buffer};
    std::vector<u16> image(0x40, 0);
    image[0x30] = 0xFFFF;
    EXPECT_EQ(vesk_write_protected_blocks(hw(), &absent, 1, image.data(), 0x40), VESK_E_NVM);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "vesk_write_protected_blocks_generic: Error. Cannot merge record 48"}));
    EXPECT_EQ(vesk_read_protected_blocks(hw(), &absent, 1, nullptr, 0), VESK_OK)
        << "an absent section is skipped";

    vesk_protected_block noBuffer{0x10, 0x1, false, 0, 1, 0xFFFF, nullptr};
    EXPECT_EQ(vesk_read_protected_blocks(hw(), &noBuffer, 1, nullptr, 0), VESK_E_ARGUMENT);
    EXPECT_EQ(vesk_write_protected_blocks(hw(), nullptr, 1, nullptr, 0), VESK_E_ARGUMENT);
    // 0x3E + 4 = 0x42 runs past an image of 0x40 words even though the block starts inside it.
    vesk_protected_block past{0x3E, 0x1, false, 0, 4, 0xFFFF, buffer};
    EXPECT_EQ(vesk_read_protected_blocks(hw(), &past, 1, image.data(), 0x40), VESK_E_ARGUMENT);
    EXPECT_EQ(vesk_write_protected_blocks(hw(), &past, 1, image.data(), 0x40), VESK_E_ARGUMENT);
    // Here the pointer word itself is the first word outside the image, so there is no section
    // address to look up.
    vesk_protected_block pointerPast{0x40, 0x1, true, 0, 1, 0xFFFF, buffer};
    EXPECT_EQ(vesk_read_protected_blocks(hw(), &pointerPast, 1, image.data(), 0x40), VESK_E_ARGUMENT);
}

TEST_F(VeskNvmTest, ProtectedBlockRefusedRecordLeavesEveryWordAsItWas) {
    // Record 0 is fine; record 1 points past the part (0xFFF0 + 0x20 would wrap to word 0x10) or at an
    // absent section. Nothing may be merged, in the image or in the NVM, and nothing read may wrap.
    StartEerd(ChecksummedImage(256, {{0x20, 0x1234}, {0x30, 0xFFF0}, {0x31, 0xFFFF}, {0x10, 0x7777}}));
    hw()->nvm.ops.write = vesk_write_nvm_spi;
    // A snapshot of the whole part, because a wrapped address could change a word far from either
    // record.
    const std::vector<u16> before = Words(0, 256);
    u16 keep[1] = {0xEE00};
    u16 far[1] = {0xEEEE};
    const struct {
        u32 pointerWord;
        s32 status;
    } cases[] = {{0x30, VESK_E_ARGUMENT}, {0x31, VESK_E_NVM}};
    // If records were merged one by one, record 0 would already have turned 0x1234 into 0xEE34 by
    // the time record 1 failed. All records have to be checked before the first write.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointerWord);
        vesk_protected_block blocks[2] = {
            {0x20, 0x1, false, 0, 1, 0xFF00, keep},
            {c.pointerWord, 0x1, true, 0x20, 1, 0xFFFF, far},
        };
        EXPECT_EQ(vesk_write_protected_blocks(hw(), blocks, 2, nullptr, 0), c.status);
        EXPECT_EQ(Words(0, 256), before);

        // A copy of the NVM has the same bad pointers, so the image path must give the same status
        // and also leave every word alone.
        std::vector<u16> image(before);
        EXPECT_EQ(vesk_write_protected_blocks(hw(), blocks, 2, image.data(), 256), c.status);
        EXPECT_EQ(image, before);
    }
    u16 got[1] = {0};
    vesk_protected_block wrapping{0x30, 0x1, true, 0x20, 1, 0xFFFF, got};
    EXPECT_EQ(vesk_read_protected_blocks(hw(), &wrapping, 1, nullptr, 0), VESK_E_ARGUMENT);
    // Word 0x10 holds 0x7777, which would show up here if the address were cut to 16 bits.
    EXPECT_EQ(got[0], 0) << "word 0x10 must not be read in place of the missing one";
}

TEST_F(VeskNvmTest, ProtectedBlockSizeFromTheSectionHeader) {
    // Pointer 0x31 -> section at 0x50, header word 0x51 = 0x0A40: class 0x80 reads it as bytes (0x520
    // words), class 0x1000 takes bits 15:9 (5).
    const std::vector<u16> image = ChecksummedImage(256, {{0x31, 0x0050}, {0x51, 0x0A40}, {0x32, 0xFFFF}});
    StartEerd(image);
    // 0x0A40 bytes are 0x520 words, and 0x0A40 >> 9 = 5. A class with no known header format is an
    // error, an absent section has size 0, and a size already set in the record is kept without
    // consulting the header.
    const struct {
        u32 word;
        u32 classBit;
        bool pointer;
        u32 preset;
        s32 status;
        u32 words;
    } rows[] = {
        {0x31, 0x80, true, 0, VESK_OK, 0x0520},   {0x31, 0x1000, true, 0, VESK_OK, 5},
        {0x31, 0x2, true, 0, VESK_E_ARGUMENT, 0}, {0x32, 0x80, true, 0, VESK_OK, 0},
        {0x31, 0x80, true, 7, VESK_OK, 7},        {0x20, 0x80, false, 3, VESK_OK, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.word << " class " << row.classBit);
        // The live NVM and an image with the same contents must give the same size and status.
        for (bool fromImage : {false, true}) {
            vesk_protected_block block{row.word, row.classBit, row.pointer, 0, row.preset, 0, nullptr};
            const s32 status = vesk_get_protected_block_size(hw(), &block, fromImage ? image.data() : nullptr,
                                                             fromImage ? 256 : 0);
            EXPECT_EQ(status, row.status);
            EXPECT_EQ(block.words, row.words);
        }
    }
    vesk_protected_block shortImage{0x31, 0x80, true, 0, 0, 0, nullptr};
    // An image of 0x51 words ends at 0x50, so the pointer can be followed but the header word
    // right behind the section start is missing.
    EXPECT_EQ(vesk_get_protected_block_size(hw(), &shortImage, image.data(), 0x51), VESK_E_ARGUMENT);
    EXPECT_EQ(vesk_get_protected_block_size(hw(), nullptr, nullptr, 0), VESK_E_ARGUMENT);
}

TEST_F(VeskNvmTest, ProtectedBlocksFromATableBySelectionMask) {
    // Rows: a direct class-1 block, a class-2 pointer row whose section is absent, a class-0x1000 row
    // whose section carries the signature, and one whose section does not.
    StartEerd(ChecksummedImage(
        256,
        {{0x31, 0xFFFF}, {0x32, 0x0050}, {0x50, 0x4C56}, {0x51, 0x0600}, {0x33, 0x0060}, {0x60, 0x1234}}));
    const vesk_protected_block table[] = {
        {0x10, 0x1, false, 0, 2, 0xFFFF, nullptr},
        {0x31, 0x2, true, 0, 0, 0xFFFF, nullptr},
        {0x32, 0x1000, true, 0, 0, 0xFFFF, nullptr},
        {0x33, 0x1000, true, 0, 0, 0xFFFF, nullptr},
    };
    // With no output array the call only counts. Starting at 99 shows that the count is set rather
    // than added to.
    u16 count = 99;
    ASSERT_EQ(vesk_get_protected_blocks_from_table(hw(), table, 4, nullptr, &count, 0xFFFF, nullptr, 0),
              VESK_OK);
    EXPECT_EQ(count, 2u) << "the absent section and the unsigned section are left out";
    // Mask 0x2 selects only the class-2 row, whose section is absent, so success with a count of 0
    // is the right answer.
    count = 0;
    ASSERT_EQ(vesk_get_protected_blocks_from_table(hw(), table, 4, nullptr, &count, 0x2, nullptr, 0),
              VESK_OK);
    EXPECT_EQ(count, 0u);

    vesk_protected_block out[2] = {};
    // With an output array, count carries the room going in and the number of records coming out.
    // Callers can count first, allocate, and then fetch.
    count = 2;
    ASSERT_EQ(vesk_get_protected_blocks_from_table(hw(), table, 4, out, &count, 0xFFFF, nullptr, 0), VESK_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].word, 0x10u);
    EXPECT_EQ(out[1].word, 0x32u);
    // The table row has size 0, so the output record gets its size from the section header. The
    // table is const and keeps its 0.
    EXPECT_EQ(out[1].words, 3u) << "0x0600 >> 9";
    // Two records match but there is room for one, which must be reported instead of returning a
    // shortened list.
    count = 1;
    EXPECT_EQ(vesk_get_protected_blocks_from_table(hw(), table, 4, out, &count, 0xFFFF, nullptr, 0),
              VESK_E_NO_ROOM);
}

TEST_F(VeskNvmTest, ProtectedBlockPointersComeFromTheImageWhenOneIsGiven) {
    // The NVM has no section behind word 0x31 and a signed one behind 0x32; the image being written
    // adds the first and drops the second.
    StartEerd(ChecksummedImage(256, {{0x31, 0xFFFF}, {0x32, 0x0050}, {0x50, 0x4C56}, {0x51, 0x0600}}));
    std::vector<u16> image =
        ChecksummedImage(256, {{0x31, 0x0070}, {0x32, 0xFFFF}, {0x50, 0x4C56}, {0x51, 0x0600}});
    const vesk_protected_block table[] = {
        {0x31, 0x2, true, 0, 0, 0xFFFF, nullptr},
        {0x32, 0x1000, true, 0, 0, 0xFFFF, nullptr},
    };
    u16 count = 99;
    ASSERT_EQ(vesk_get_protected_blocks_from_table(hw(), table, 2, nullptr, &count, 0xFFFF, image.data(),
                                                   static_cast<u32>(image.size())),
              VESK_OK);
    EXPECT_EQ(count, 1u) << "the image's section behind 0x31 is taken, the one it dropped behind 0x32 is not";
    count = 99;
    // The same table against the live NVM also counts 1, but through the other row: 0x31 is absent
    // there and 0x32 leads to a signed section.
    ASSERT_EQ(vesk_get_protected_blocks_from_table(hw(), table, 2, nullptr, &count, 0xFFFF, nullptr, 0),
              VESK_OK);
    EXPECT_EQ(count, 1u);
    count = 99;
    // An image of 0x31 words ends at word 0x30, so the first row's pointer word is just outside
    // it.
    EXPECT_EQ(
        vesk_get_protected_blocks_from_table(hw(), table, 2, nullptr, &count, 0xFFFF, image.data(), 0x31),
        VESK_E_ARGUMENT)
        << "a pointer word past the image is not read from the NVM instead";
}

} // namespace
