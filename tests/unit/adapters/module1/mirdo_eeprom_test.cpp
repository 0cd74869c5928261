// The 10/100 Microwire EEPROM through the device API: size detection, range checks, word writes in both
// address widths, the checksum, the image write, the NVM version and the MAC address.
#include <cstring>
#include <numeric>

#include "mirdo_fixture.h"

namespace mirdotest {
namespace {

u16 SumOfModelWords() {
    u16 sum = 0;
    for (std::size_t i = 0; i < MirdoTest::Model().eepromWords(); ++i)
        sum = u16(sum + MirdoTest::Model().eepromWord(i));
    return sum;
}

TEST_F(MirdoTest, SizeIsMeasuredFromTheAddressBitsThePartTakes) {
    struct Case {
        const char* keys;
        std::optional<std::vector<u16>> words;
        u32 size;
    };
    const Case cases[] = {
        {"eeprom_words = 64", EepromImage(64), 64},
        {"eeprom_words = 256", EepromImage(256), 256},
        {"eeprom_absent = true", std::nullopt, 256}, // data out stuck high
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot({.keys = c.keys, .words = c.words});
        ASSERT_EQ(Open(), HWA_SUCCESS);
        u32 size = 0;
        EXPECT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(Record()->EepromSize, c.size);
        u16 value = 0;
        // Without a part nothing answers the READ (no dummy 0): the pull-up's all ones are no word.
        EXPECT_EQ(HwaReadEeprom16(handle_, c.size - 1, &value), c.words ? HWA_SUCCESS : HWA_EEPROM_READ_FAILED);
        EXPECT_EQ(HwaReadEeprom16(handle_, c.size, &value), HWA_EEPROM_INDEX_BAD);
        if (c.words) {
            EXPECT_EQ(value, (*c.words)[c.size - 1]);
        }
    }
}

// Measured without an adapter the lines read 0, the answer of a 2-word part: such a handle is refused, as the
// word accesses refuse it.
TEST_F(MirdoTest, SizeOfAHandleThatNamesNoAdapterIsRefused) {
    Boot({});
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_ADAPTER_STRUCTURE stranger{};
    for (HWA_ADAPTER_HANDLE handle :
         {static_cast<HWA_ADAPTER_HANDLE>(nullptr), static_cast<HWA_ADAPTER_HANDLE>(&stranger)}) {
        u32 size = 7;
        EXPECT_EQ(_HwaMirdoGetEepromSize(handle, &size), HWA_PARAMETER_INVALID);
        EXPECT_EQ(size, 7u);
    }
}

TEST_F(MirdoTest, WordWritesLandInBothAddressWidthsAndTheChecksumSumsToBaba) {
    for (u32 words : {64u, 256u}) {
        SCOPED_TRACE(words);
        Boot({.keys = "eeprom_words = " + std::to_string(words), .words = EepromImage(words)});
        ASSERT_EQ(Open(), HWA_SUCCESS);
        // A write only sticks when the part took the write enable in its width's form.
        ASSERT_EQ(HwaWriteEeprom16(handle_, 5, 0xA5C3), HWA_SUCCESS);
        EXPECT_EQ(Model().eepromWord(5), 0xA5C3);
        EXPECT_NE(SumOfModelWords(), 0xBABA);
        ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
        EXPECT_EQ(SumOfModelWords(), 0xBABA);
        u16 checksum = 0;
        ASSERT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), HWA_SUCCESS);
        EXPECT_EQ(checksum, Model().eepromWord(words - 1));
        EXPECT_EQ(HwaWriteEeprom16(handle_, words, 0), HWA_EEPROM_INDEX_BAD);
        // The image persists: the file holds what the part holds.
        u16 value = 0;
        ASSERT_EQ(HwaReadEeprom16(handle_, 5, &value), HWA_SUCCESS);
        EXPECT_EQ(value, 0xA5C3);
    }
}

TEST_F(MirdoTest, ASizeNeverMeasuredIsMeasuredBeforeAnIndexIsUsed) {
    Boot({.keys = "eeprom_words = 64", .words = EepromImage(64)});
    ASSERT_EQ(Open(0), HWA_SUCCESS); // no EEPROM access asked: nothing measured at the open
    EXPECT_EQ(Record()->EepromSize, 0u);
    u16 value = 0;
    // Without the measure, index 64 would alias word 0 of the 6-bit part.
    EXPECT_EQ(HwaReadEeprom16(handle_, 64, &value), HWA_EEPROM_INDEX_BAD);
    EXPECT_EQ(Record()->EepromSize, 64u);
    u16 checksum = 0;
    ASSERT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), HWA_SUCCESS);
    EXPECT_EQ(checksum, Model().eepromWord(63));
}

TEST_F(MirdoTest, WriteThatNeverShowsReadyIsReported) {
    // A program cycle far longer than the part's ready wait (200000 polls of 10 us).
    Boot({.keys = "eeprom_words = 64\nwrite_us = 5000000", .words = EepromImage(64)});
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(HwaWriteEeprom16(handle_, 4, 0x1234), HWA_TIMEOUT_ERROR);
}

TEST_F(MirdoTest, ImageWriteKeepsTheAddressAndSkipsUnchangedWords) {
    // Variant 4: no manageability checksum to keep.
    Boot({.device = 0x7A0C, .keys = "eeprom_words = 64", .words = EepromImage(64)});
    ASSERT_EQ(Open(), HWA_SUCCESS);
    std::vector<u16> image = EepromImage(64, 0x0000, {{10, 0x4242}});
    image[0] = 0xEEEE; // must not reach the part without the include-MAC flag
    std::vector<u16> old = image;
    old[10] = 0xFFFF;
    const unsigned before = Model().eepromPrograms();
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), 64, FALSE, old.data()), HWA_SUCCESS);
    EXPECT_EQ(Model().eepromWord(0), 0x1100);
    EXPECT_EQ(Model().eepromWord(10), 0x4242);
    // Word 10 and the checksum word; nothing else differed from the old image.
    EXPECT_EQ(Model().eepromPrograms() - before, 2u);
    EXPECT_EQ(SumOfModelWords(), 0xBABA);

    const unsigned again = Model().eepromPrograms();
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), 64, FALSE, image.data()), HWA_SUCCESS);
    EXPECT_EQ(Model().eepromPrograms() - again, 1u); // the checksum only
    EXPECT_EQ(_HwaMirdoWriteEepromImage(handle_, nullptr, 64, FALSE, nullptr), HWA_EEPROM_IMAGE_BAD);
}

// With the include-MAC flag the image's address words are written too.
TEST_F(MirdoTest, ImageWriteWithTheAddressWritesWordsZeroToTwo) {
    Boot({.device = 0x7A0C, .keys = "eeprom_words = 64", .words = EepromImage(64)});
    ASSERT_EQ(Open(), HWA_SUCCESS);
    std::vector<u16> image = EepromImage(64);
    image[0] = 0x0A02;
    image[1] = 0x0B0C;
    image[2] = 0x0D0E;
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), 64, TRUE, nullptr), HWA_SUCCESS);
    EXPECT_EQ(Model().eepromWord(0), 0x0A02);
    EXPECT_EQ(Model().eepromWord(1), 0x0B0C);
    EXPECT_EQ(Model().eepromWord(2), 0x0D0E);
    EXPECT_EQ(SumOfModelWords(), 0xBABA);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    const u8 written[6] = {0x02, 0x0A, 0x0C, 0x0B, 0x0E, 0x0D};
    EXPECT_EQ(std::memcmp(mac, written, 6), 0);
}

// The manageability CRC-8 (polynomial 0x07) over the 367 bytes from byte 128 (words 64 to 247, the last
// byte word 247's low one) goes into word 247's high byte; verify mode finds a byte changed in that range.
TEST_F(MirdoTest, ManageabilityChecksumIsTheHighByteOfWord247) {
    Boot({.device = 0x7A12}); // variant 5
    ASSERT_EQ(Open(), HWA_SUCCESS);
    std::vector<u16> previous = EepromImage(256);
    std::vector<u16> image = previous;
    for (u32 w : {64u, 100u, 180u, 247u}) {
        image[w] = u16(w * 0x0101 + 0x3C5A);
    }
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), 256, FALSE, previous.data()), HWA_SUCCESS);
    u8 crc = 0;
    for (u32 b = 128; b < 128 + 367; ++b) {
        const u16 word = Model().eepromWord(b / 2);
        crc ^= u8(b % 2 == 0 ? word : word >> 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = u8((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    EXPECT_EQ(Model().eepromWord(247) >> 8, crc);
    EXPECT_EQ(Model().eepromWord(247) & 0xFF, image[247] & 0xFF) << "the low byte is the image's";
    EXPECT_EQ(SumOfModelWords(), 0xBABA);
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), HWA_SUCCESS);
    // One byte inside the range changed: verify mode reports it, on the device and on an image.
    ASSERT_EQ(HwaWriteEeprom16(handle_, 100, u16(Model().eepromWord(100) ^ 0x0100)), HWA_SUCCESS);
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), 0xC86A202Bu);
    std::vector<u16> copy(256);
    for (u32 w = 0; w < 256; ++w) {
        copy[w] = Model().eepromWord(w);
    }
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, copy.data(), 256), 0xC86A202Bu);
    copy[100] ^= 0x0100;
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, copy.data(), 256), HWA_SUCCESS);
}

// A word read the family refuses gives no address: the call fails and the buffer is left alone.
TEST_F(MirdoTest, AddressReadFailsWithItsWordRead) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u8 mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(_HwaMirdoReadAdapterMacAddress(nullptr, mac), HWA_PARAMETER_INVALID);
    const u8 untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(mac, untouched, 6), 0);
    EXPECT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    const u8 board[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(mac, board, 6), 0);
}

TEST_F(MirdoTest, NvmVersionFromWordEightOnLaterVariants) {
    struct Case {
        u16 device;
        u16 word8;
        u16 word9;
        HWA_STATUS status;
        const char* text;
    };
    const Case cases[] = {
        {0x7A1C, 0x1234, 0x0000, HWA_SUCCESS, "1.35.4"},   // variant 6
        {0x7A28, 0x2FF1, 0xFFFF, HWA_SUCCESS, "2.255.1"},  // variant 7
        {0x7A12, 0x1234, 0x0000, HWA_NOT_IMPLEMENTED, ""}, // variant 5
        {0x7A1C, 0xFFFF, 0xFFFF, HWA_NOT_IMPLEMENTED, ""}, // no version
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Boot({.device = c.device, .words = EepromImage(256, 0, {{8, c.word8}, {9, c.word9}})});
        ASSERT_EQ(Open(), HWA_SUCCESS);
        char text[64] = {};
        EXPECT_EQ(HwaGetNvmVersionString(handle_, text), c.status);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(MirdoTest, ManageabilityChecksumOnlyFromVariantFive) {
    struct Case {
        u16 device;
        u8 revision;
        u32 count;
    };
    const Case cases[] = {{0x7A00, 0x0E, 0}, {0x7A00, 0x0F, 0}, {0x7A0C, 0x10, 0}, {0x7A12, 0x10, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Boot({.device = c.device, .revision = c.revision});
        ASSERT_EQ(Open(), HWA_SUCCESS);
        EXPECT_EQ(_HwaMirdoGetManageabilityChecksumCount(handle_, nullptr, 0), c.count);
    }
}

} // namespace
} // namespace mirdotest
