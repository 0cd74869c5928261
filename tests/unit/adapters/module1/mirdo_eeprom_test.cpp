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
        EXPECT_EQ(HwaReadEeprom16(handle_, c.size - 1, &value), HWA_SUCCESS);
        EXPECT_EQ(HwaReadEeprom16(handle_, c.size, &value), HWA_EEPROM_INDEX_BAD);
        if (c.words) {
            EXPECT_EQ(value, (*c.words)[c.size - 1]);
        }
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
