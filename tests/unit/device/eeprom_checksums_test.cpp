// The EEPROM size probe against the simulated wrapping EEPROM, and the manageability checksums over
// images and over the adapter's EEPROM.
#include <string>
#include <vector>

#include "common/flash_chips.h"
#include "device_api_fixture.h"
#include "devicegen_i.h"

namespace {

using deviceapitest::DeviceApiTest;

hwasim::common::WrappingEeprom* g_eeprom = nullptr;
// A word whose reads fail (none when past the part).
u32 g_unreadableWord = 0xFFFFFFFF;

// The family's EEPROM operations: bounds from the adapter's EEPROM size, as the families check them.
HWA_STATUS ReadWord(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    if (word >= _HwaHandleToAdapterStructure(handle)->EepromInfo.SizeInWords) {
        return HWA_EEPROM_INDEX_BAD;
    }
    if (word == g_unreadableWord) {
        return HWA_EEPROM_READ_FAILED;
    }
    *value = g_eeprom->read(word);
    return 0;
}

HWA_STATUS WriteWord(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    if (word >= _HwaHandleToAdapterStructure(handle)->EepromInfo.SizeInWords) {
        return HWA_EEPROM_INDEX_BAD;
    }
    g_eeprom->write(word, value);
    return 0;
}

u8 Crc8(const std::vector<u8>& bytes) {
    u8 crc = 0;
    for (u8 b : bytes) {
        crc = _HwaCrc8Update(crc, b);
    }
    return crc;
}

// The little-endian bytes of words [first, first + count).
std::vector<u8> BytesOf(const std::vector<u16>& image, u32 first, u32 count) {
    std::vector<u8> bytes;
    for (u32 w = first; w < first + count; w++) {
        bytes.push_back(static_cast<u8>(image[w]));
        bytes.push_back(static_cast<u8>(image[w] >> 8));
    }
    return bytes;
}

std::vector<u16> Image(u32 words) {
    std::vector<u16> image(words);
    for (u32 i = 0; i < words; i++) {
        image[i] = static_cast<u16>(i * 0x0101 + 0x3C5A);
    }
    return image;
}

class EepromProbeTest : public DeviceApiTest {
  protected:
    void Use(u32 words, bool ignoresWrites) {
        memory_ = Image(words);
        part_ = std::make_unique<hwasim::common::WrappingEeprom>(std::span(memory_));
        part_->ignoresWrites = ignoresWrites;
        g_eeprom = part_.get();
        ops_->ReadEeprom16 = ReadWord;
        ops_->WriteEeprom16 = WriteWord;
        adapter_->EepromInfo.SizeInWords = 0;
    }
    void TearDown() override {
        g_eeprom = nullptr;
        g_unreadableWord = 0xFFFFFFFF;
        DeviceApiTest::TearDown();
    }
    std::vector<u16> memory_;
    std::unique_ptr<hwasim::common::WrappingEeprom> part_;
};

TEST_F(EepromProbeTest, TheSizeIsWhereThePatternStopsRepeatingAndTheWordIsRestored) {
    struct Case {
        u32 words;
        bool ignoresWrites;
        u32 expected;
    };
    for (const Case& c : {Case{64, false, 64}, Case{512, false, 512}, Case{0x8000, false, 0x8000},
                          Case{256, true, 256}}) {
        SCOPED_TRACE(std::to_string(c.words) + (c.ignoresWrites ? " ignoring writes" : ""));
        Use(c.words, c.ignoresWrites);
        const std::vector<u16> before = memory_;
        u32 size = 0;
        _HwaGenericDetectEepromSize(handle_, &size);
        EXPECT_EQ(size, c.expected);
        EXPECT_EQ(adapter_->EepromInfo.SizeInWords, c.expected);
        EXPECT_EQ(memory_, before);
        // Every pass writes the pattern and the saved word at the same index.
        ASSERT_EQ(part_->writes.size() % 2, 0u);
        for (std::size_t i = 0; i < part_->writes.size(); i += 2) {
            EXPECT_EQ(part_->writes[i], part_->writes[i + 1]);
        }
    }
}

TEST_F(EepromProbeTest, AWordThatCannotBeReadIsNeverOverwritten) {
    Use(0x8000, false);
    g_unreadableWord = 0x7FFF;
    const std::vector<u16> before = memory_;
    u32 size = 0;
    _HwaGenericDetectEepromSize(handle_, &size);
    EXPECT_EQ(memory_, before);
    for (std::size_t i = 0; i < part_->writes.size(); i++) {
        EXPECT_NE(part_->writes[i], 0x7FFFu);
    }
}

// ---- checksums ------------------------------------------------------------------------------------------

TEST(ManageabilityCrc, Crc8OfTheCheckString) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc8(std::vector<u8>(check.begin(), check.end())), 0xF4);
}

class ChecksumTest : public DeviceApiTest {};

TEST_F(ChecksumTest, ImageWordsAreBoundByTheImage) {
    std::vector<u16> image = Image(8);
    u16 value = 0;
    EXPECT_EQ(_HwaReadEepromImageWord(handle_, 8, image.data(), 8, &value), HWA_EEPROM_INDEX_BAD);
    EXPECT_EQ(_HwaReadEepromImageWord(handle_, 7, image.data(), 8, nullptr), 1u);
    EXPECT_EQ(_HwaWriteEepromImageWord(handle_, 8, image.data(), 8, 0), HWA_EEPROM_INDEX_BAD);
    EXPECT_EQ(_HwaWriteEepromImageWord(handle_, 3, image.data(), 8, 0x1234), 0u);
    EXPECT_EQ(image[3], 0x1234);
    // Without an image the adapter's EEPROM answers.
    family_->eeprom[5] = 0xABCD;
    EXPECT_EQ(_HwaReadEepromImageWord(handle_, 5, nullptr, 0, &value), 0u);
    EXPECT_EQ(value, 0xABCD);
}

TEST_F(ChecksumTest, Asf1CrcCoversItsBytesAndKeepsTheLowByte) {
    std::vector<u16> image = Image(0x200);
    u8 crc = 0;
    ASSERT_EQ(_HwaCalculateAsf1Crc8(handle_, image.data(), 0x200, 128, &crc), 0u);
    // Bytes 128 to 494: the high byte of word 247 (where the CRC lives) is not part of it.
    std::vector<u8> bytes = BytesOf(image, 64, 184);
    bytes.pop_back();
    EXPECT_EQ(crc, Crc8(bytes));
    const u16 lowByte = image[247] & 0xFF;
    ASSERT_EQ(_HwaCheckAsf1Crc8(handle_, image.data(), 0x200, 247, 128, TRUE), 0u);
    EXPECT_EQ(image[247], (crc << 8) | lowByte);
    EXPECT_EQ(_HwaCheckAsf1Crc8(handle_, image.data(), 0x200, 247, 128, FALSE), 0u);
    image[100] ^= 1;
    EXPECT_EQ(_HwaCheckAsf1Crc8(handle_, image.data(), 0x200, 247, 128, FALSE), HWA_ASF1_CRC_INVALID);
    EXPECT_EQ(_HwaCalculateAsf1Crc8(handle_, image.data(), 255, 128, &crc), 1u);
    // The area must lie inside the data: 0x300 + 367 bytes run past 0x200 words.
    EXPECT_EQ(_HwaCalculateAsf1Crc8(handle_, image.data(), 0x200, 0x300, &crc), 1u);
    const std::vector<u16> kept = image;
    EXPECT_NE(_HwaCheckAsf1Crc8(handle_, image.data(), 0x200, 0x1FF, 0x300, TRUE), 0u);
    EXPECT_EQ(image, kept);
}

TEST_F(ChecksumTest, Asf2ChecksumFollowsTheSwappedPointer) {
    std::vector<u16> image = Image(0x400);
    image[248] = 0;
    const std::vector<u16> untouched = image;
    EXPECT_EQ(_HwaCheckAsf2Checksum(handle_, image.data(), 0x400, TRUE), 0u);
    EXPECT_EQ(image, untouched);
    image[248] = 0xFFFF;
    EXPECT_EQ(_HwaCheckAsf2Checksum(handle_, image.data(), 0x400, TRUE), HWA_EEPROM_READ_FAILED);
    image[248] = 0x0003; // pointer 0x300, stored byte-swapped
    ASSERT_EQ(_HwaCheckAsf2Checksum(handle_, image.data(), 0x400, TRUE), 0u);
    const auto swap = [](u16 v) { return static_cast<u16>((v << 8) | (v >> 8)); };
    u16 sum = 0;
    for (u32 w = 256; w <= 400; w++) {
        sum = static_cast<u16>(sum + swap(image[w]));
    }
    for (u32 w = 0x300; w < 0x300 + 92; w++) {
        sum = static_cast<u16>(sum + swap(image[w]));
    }
    EXPECT_EQ(static_cast<u16>(sum + swap(image[0x300 + 92])), 0);
    EXPECT_EQ(_HwaCheckAsf2Checksum(handle_, image.data(), 0x400, FALSE), 0u);
    image[300] ^= 0x100;
    EXPECT_EQ(_HwaCheckAsf2Checksum(handle_, image.data(), 0x400, FALSE), HWA_ASF2_CHECKSUM_INVALID);
    image[248] = 0xC003; // pointer 0x3C0: the block runs past the image
    EXPECT_EQ(_HwaCheckAsf2Checksum(handle_, image.data(), 0x400, FALSE), HWA_EEPROM_INDEX_BAD);
}

TEST_F(ChecksumTest, Asf2ChecksumWordInsideTheFixedAreaIsRefused) {
    // Pointers whose checksum word (pointer + 92) would fall on the base words, the pointer word 248 or
    // the summed words 256-400: an update writes nothing.
    for (const u16 pointer : {u16{36}, u16{156}, u16{200}, u16{308}}) {
        std::vector<u16> image = Image(0x400);
        image[248] = static_cast<u16>((pointer << 8) | (pointer >> 8));
        const std::vector<u16> kept = image;
        EXPECT_EQ(_HwaCheckAsf2Checksum(handle_, image.data(), 0x400, TRUE), HWA_EEPROM_INDEX_BAD) << pointer;
        EXPECT_EQ(image, kept) << pointer;
    }
    std::vector<u16> image = Image(0x400);
    image[248] = static_cast<u16>((309 << 8) | (309 >> 8)); // checksum word 401, just past the area
    EXPECT_EQ(_HwaCheckAsf2Checksum(handle_, image.data(), 0x400, TRUE), 0u);
}

TEST_F(ChecksumTest, ModuleSectionAndFirmwareCrcs) {
    std::vector<u16> image = Image(0x400);
    // Module form: word 0x20 points at 0x300, whose first word holds the length 5 in its low byte.
    image[0x20] = 0x300;
    image[0x300] = 0xEE05;
    ASSERT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, image.data(), 0x400, 0x20, TRUE), 0u);
    std::vector<u8> bytes = BytesOf(image, 0x300, 5);
    bytes[1] = 0; // the CRC byte counts as 0
    EXPECT_EQ(image[0x300], (Crc8(bytes) << 8) | 0x05);
    EXPECT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, image.data(), 0x400, 0x20, FALSE), 0u);
    image[0x302] ^= 1;
    EXPECT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, image.data(), 0x400, 0x20, FALSE),
              HWA_MNG_CHECKSUM_CALCULATION_FAILED);
    image[0x20] = 0xFFFF;
    EXPECT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, image.data(), 0x400, 0x20, FALSE), HWA_EEPROM_READ_FAILED);
    image[0x20] = 0;
    EXPECT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, image.data(), 0x400, 0x20, FALSE), 0u);
    EXPECT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, image.data(), 510, 0x20, FALSE),
              HWA_MNG_CRC_CALCULATION_FAILED);

    // Section form: length word, CRC word, then the data.
    image[0x21] = 0x340;
    image[0x340] = 3;
    ASSERT_EQ(_HwaCheckManageabilitySectionCrc8(handle_, image.data(), 0x400, 0x21, TRUE), 0u);
    EXPECT_EQ(image[0x341], Crc8(BytesOf(image, 0x342, 3)));
    EXPECT_EQ(_HwaCheckManageabilitySectionCrc8(handle_, image.data(), 0x400, 0x21, FALSE), 0u);
    image[0x344] ^= 0x8000;
    EXPECT_EQ(_HwaCheckManageabilitySectionCrc8(handle_, image.data(), 0x400, 0x21, FALSE),
              HWA_MNG_CHECKSUM_CALCULATION_FAILED);

    // Firmware form: the block's own length first, the CRC in the high byte of the word after it.
    image[0x380] = 4;
    image[0x384] = 0x1234;
    ASSERT_EQ(_HwaCheckFirmwareModuleCrc8(handle_, image.data(), 0x400, 0x380, TRUE), 0u);
    EXPECT_EQ(image[0x384], Crc8(BytesOf(image, 0x380, 4)) << 8);
    EXPECT_EQ(_HwaCheckFirmwareModuleCrc8(handle_, image.data(), 0x400, 0x380, FALSE), 0u);
    image[0x381] ^= 1;
    EXPECT_EQ(_HwaCheckFirmwareModuleCrc8(handle_, image.data(), 0x400, 0x380, FALSE),
              HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED);

    // A length that carries the block past word 0xFFFF (an erased length among them) is no block: its
    // end would wrap to a word before it, and the update must not write there.
    for (u16 length : {u16{0xFFFF}, u16{0xFF00}}) {
        SCOPED_TRACE(length);
        image[0x380] = length;
        const std::vector<u16> kept = image;
        EXPECT_EQ(_HwaCheckFirmwareModuleCrc8(handle_, image.data(), 0x400, 0x380, TRUE),
                  HWA_MNG_CRC_CALCULATION_FAILED);
        EXPECT_EQ(image, kept);
    }
}

TEST_F(ChecksumTest, ChecksumsOfTheAdaptersEeprom) {
    // The fake family's EEPROM, 0x400 words, reached through the device API.
    family_->eeprom = Image(0x400);
    family_->eeprom[0x20] = 0x300;
    family_->eeprom[0x300] = 0x0004;
    u32 words = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &words), 0u);
    ASSERT_EQ(words, 0x400u);
    ASSERT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, nullptr, 0, 0x20, TRUE), 0u);
    std::vector<u8> bytes = BytesOf(family_->eeprom, 0x300, 4);
    bytes[1] = 0;
    EXPECT_EQ(family_->eeprom[0x300] >> 8, Crc8(bytes));
    EXPECT_EQ(_HwaCheckManageabilityModuleCrc8(handle_, nullptr, 0, 0x20, FALSE), 0u);
}

} // namespace
