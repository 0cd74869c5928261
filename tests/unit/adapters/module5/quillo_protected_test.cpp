// Protected shadow-RAM blocks against the simulated controller: which blocks a type mask selects and how
// their lengths resolve from the device or from an image, the caller's capacity, reading blocks into save
// buffers and merging them under the preserve mask, and images that would lead a walk past their end.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "module5/quillo_access.h"
#include "module5/shared/quillo_protected.h"
#include "module5/shared/quillo_type.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

namespace quillo_protected_test {
namespace {

constexpr u32 kSrWords = 2048;

// The board's SR: block 0x30 at 0x200 (4 words), 0x31 at 0x300 (1 word), a 128-kind block behind 0x17
// whose second word gives 128 words, a 4096-kind block behind 0x37 of 3 words, word 0x33 itself.
const std::map<u32, u16> kBoardWords = {
    {0x17, 0x100},  {0x101, 0x0100}, {0x30, 0x200}, {0x200, 3},      {0x31, 0x300},   {0x300, 0},
    {0x33, 0xC0DE}, {0x37, 0x400},   {0x400, 2},    {0x401, 0x4141}, {0x402, 0x4242},
};

class QuilloProtected : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloProtected() : QuilloOpenAdapterTest(HWA_DEBUG_SHARED_CODE) {}

    void OpenWith(const std::map<u32, u16>& changes = {}) {
        std::map<u32, u16> words = kBoardWords;
        for (const auto& [word, value] : changes) {
            words[word] = value;
        }
        ASSERT_NO_FATAL_FAILURE(Open("sr_words = " + std::to_string(kSrWords) + "\n",
                                     kestrup_test::QuilloFlashWith(words, kSrWords)));
    }
    quillo_hw* Hw() { return &_HwaQuilloHeadOf(handle_)->hw; }

    // The blocks of `mask` resolved over `image` (NULL: the device), with room for `capacity`.
    std::vector<quillo_protected_block> Blocks(u32 mask, const std::vector<u16>* image, u16 capacity,
                                               quillo_status_code expected = QUILLO_STATUS_OK) {
        std::vector<quillo_protected_block> blocks(capacity);
        u16 count = capacity;
        EXPECT_EQ(quillo_get_protected_blocks(Hw(), blocks.data(), &count, mask, image ? image->data() : NULL,
                                              image ? (u32)image->size() : 0),
                  expected);
        EXPECT_EQ(count, capacity) << "the capacity is left as it was";
        return blocks;
    }
    u16 Count(u32 mask) {
        u16 count = 99;
        EXPECT_EQ(quillo_get_protected_blocks(Hw(), NULL, &count, mask, NULL, 0), QUILLO_STATUS_OK);
        return count;
    }
    // The device's SR as an image.
    static std::vector<u16> DeviceImage() {
        std::vector<u16> sr(kSrWords);
        for (u32 i = 0; i < kSrWords; i++) {
            sr[i] = Model().srWord(i);
        }
        return sr;
    }
};

// A type mask of 64 selects the blocks words 0x30 and 0x31 point to and word 0x33 itself, in table order;
// a pointer of 0x7FFF keeps its block with no words, one of 0xFFFF leaves it out.
TEST_F(QuilloProtected, TypeMask64SelectsThePointedBlocksAndWord0x33) {
    const struct {
        const char* name;
        u16 pointer31;
        std::vector<std::pair<u32, u32>> blocks; // SR word, length
    } cases[] = {
        {"both pointers set", 0x300, {{0x30, 4}, {0x31, 1}, {0x33, 1}}},
        {"0x31 empty", 0x7FFF, {{0x30, 4}, {0x31, 0}, {0x33, 1}}},
        {"0x31 absent", 0xFFFF, {{0x30, 4}, {0x33, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenWith({{0x31, c.pointer31}}));
        ASSERT_EQ(Count(QUILLO_PROTECTED_KIND_64), c.blocks.size());
        const auto blocks = Blocks(QUILLO_PROTECTED_KIND_64, NULL, (u16)c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); i++) {
            EXPECT_EQ(blocks[i].sr_word, c.blocks[i].first) << i;
            EXPECT_EQ(blocks[i].length, c.blocks[i].second) << i;
            EXPECT_EQ(blocks[i].length_kind, QUILLO_PROTECTED_KIND_64) << i;
            EXPECT_EQ(blocks[i].indirect, blocks[i].sr_word != 0x33 ? TRUE : FALSE) << i;
            EXPECT_EQ(blocks[i].preserve_mask, 0xFFFF) << i;
        }
    }
}

// The other kinds: 128 takes half the word after the pointed one, 4096 the pointed word plus one; every
// kind together gives all five blocks.
TEST_F(QuilloProtected, LengthsOfTheOtherKinds) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    auto blocks = Blocks(QUILLO_PROTECTED_KIND_128, NULL, 1);
    EXPECT_EQ(blocks[0].sr_word, 0x17u);
    EXPECT_EQ(blocks[0].length, 128u);
    blocks = Blocks(QUILLO_PROTECTED_KIND_4096, NULL, 1);
    EXPECT_EQ(blocks[0].sr_word, 0x37u);
    EXPECT_EQ(blocks[0].length, 3u);
    EXPECT_EQ(Count(QUILLO_PROTECTED_KIND_64 | QUILLO_PROTECTED_KIND_128 | QUILLO_PROTECTED_KIND_4096), 5u);
    EXPECT_EQ(Count(0), 0u);
}

// An image gives the lengths, the device whether a block is there at all.
TEST_F(QuilloProtected, LengthsFromAnImage) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    std::vector<u16> image(0x500, 0);
    image[0x30] = 0x480;
    image[0x480] = 6;
    image[0x31] = 0xFFFF; // the device has the block: it stays, with no words
    const auto blocks = Blocks(QUILLO_PROTECTED_KIND_64, &image, 3);
    EXPECT_EQ(blocks[0].length, 7u);
    EXPECT_EQ(blocks[1].length, 0u);
    EXPECT_EQ(blocks[2].length, 1u);
}

// A list with less room than there are blocks fails after filling the room it has.
TEST_F(QuilloProtected, CapacityTooSmall) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    const auto blocks = Blocks(QUILLO_PROTECTED_KIND_64, NULL, 2, QUILLO_STATUS_LIST_TOO_SHORT);
    EXPECT_EQ(blocks[0].sr_word, 0x30u);
    EXPECT_EQ(blocks[1].sr_word, 0x31u);
    EXPECT_EQ(quillo_get_protected_blocks(Hw(), NULL, NULL, QUILLO_PROTECTED_KIND_64, NULL, 0),
              QUILLO_STATUS_BAD_PARAMETER);
}

// Blocks read from the device are merged into a new image at the new image's places; under the full mask
// a merged word is the saved word whatever the device holds there, under a partial mask the device's
// bits stay outside it. Into the device, the saved words land in the SR.
TEST_F(QuilloProtected, ReadAndMerge) {
    ASSERT_NO_FATAL_FAILURE(OpenWith({{0x600, 0xAB00}, {0x601, 0xCD00}}));
    auto blocks = Blocks(QUILLO_PROTECTED_KIND_4096, NULL, 1);
    u16 saved[3] = {};
    blocks[0].save_buffer = saved;
    ASSERT_EQ(quillo_read_protected_blocks(Hw(), blocks.data(), 1, NULL, 0), QUILLO_STATUS_OK);
    EXPECT_EQ(saved[0], 2);
    EXPECT_EQ(saved[1], 0x4141);
    EXPECT_EQ(saved[2], 0x4242);

    std::vector<u16> image(0x700, 0x5555);
    image[0x37] = 0x600;
    ASSERT_EQ(quillo_write_protected_blocks(Hw(), blocks.data(), 1, image.data(), (u32)image.size()),
              QUILLO_STATUS_OK);
    EXPECT_EQ(image[0x600], 2);
    EXPECT_EQ(image[0x601], 0x4141);
    EXPECT_EQ(image[0x602], 0x4242);
    EXPECT_EQ(image[0x603], 0x5555);

    quillo_protected_block partial = blocks[0];
    partial.preserve_mask = 0x00FF;
    ASSERT_EQ(quillo_write_protected_block(Hw(), &partial, image.data(), (u32)image.size()),
              QUILLO_STATUS_OK);
    EXPECT_EQ(image[0x600], 0xAB02);
    EXPECT_EQ(image[0x601], 0xCD41);

    // Into the device (the caller owns the NVM for writing): the device's block is at 0x400.
    u16 other[3] = {0x1111, 0x2222, 0x3333};
    quillo_protected_block direct = blocks[0];
    direct.save_buffer = other;
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(quillo_write_protected_block(Hw(), &direct, NULL, 0), QUILLO_STATUS_OK);
    (void)HwaReleaseFlashOwnership(handle_);
    EXPECT_EQ(Model().srWord(0x400), 0x1111);
    EXPECT_EQ(Model().srWord(0x402), 0x3333);
}

// A merge into the device whose block runs past the shadow RAM's end writes none of its words.
TEST_F(QuilloProtected, AMergeIntoTheDeviceBeyondTheShadowRamWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    u16 saved[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    quillo_protected_block block = {.sr_word = 0x37,
                                    .length_kind = QUILLO_PROTECTED_KIND_4096,
                                    .indirect = TRUE,
                                    .offset = kSrWords - 2 - 0x400, // the block starts 2 words before the end
                                    .length = 4,
                                    .preserve_mask = 0xFFFF,
                                    .save_buffer = saved};
    const u16 before[2] = {Model().srWord(kSrWords - 2), Model().srWord(kSrWords - 1)};
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(quillo_write_protected_block(Hw(), &block, NULL, 0), QUILLO_STATUS_BAD_PARAMETER);
    (void)HwaReleaseFlashOwnership(handle_);
    EXPECT_EQ(Model().srWord(kSrWords - 2), before[0]);
    EXPECT_EQ(Model().srWord(kSrWords - 1), before[1]);
}

// A block whose pointer reads 0xFFFF in the target cannot be merged; a list where one block has no save
// buffer is refused before any block is read.
TEST_F(QuilloProtected, MergeRefusals) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    auto blocks = Blocks(QUILLO_PROTECTED_KIND_64, NULL, 3);
    u16 saved[4] = {0x7777, 0x7777, 0x7777, 0x7777};
    std::vector<u16> image = DeviceImage();
    image[0x30] = 0xFFFF;
    blocks[0].save_buffer = saved;
    EXPECT_EQ(quillo_write_protected_block(Hw(), &blocks[0], image.data(), (u32)image.size()),
              QUILLO_STATUS_CONFIG_ERROR);
    EXPECT_TRUE(Said("quillo_write_protected_block: Error. Cannot merge record 48"));

    EXPECT_EQ(quillo_read_protected_blocks(Hw(), blocks.data(), 3, NULL, 0), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(saved[0], 0x7777) << "nothing read";
    EXPECT_EQ(quillo_write_protected_blocks(Hw(), blocks.data(), 3, image.data(), (u32)image.size()),
              QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_read_protected_blocks(Hw(), NULL, 0, NULL, 0), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_get_protected_block_size(Hw(), NULL, NULL, 0), QUILLO_STATUS_BAD_PARAMETER);
}

// Images whose words would lead the sizing, the read or the merge past their end are refused; each image
// is exactly as long as it says, so a word read beyond it is caught.
TEST_F(QuilloProtected, MalformedImagesAreRefusedWithinTheirBounds) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    const struct {
        const char* name;
        u32 words;
        std::map<u32, u16> set;
        u32 mask;
    } cases[] = {
        {"pointer word beyond the image", 0x20, {}, QUILLO_PROTECTED_KIND_64},
        {"pointer to the end", 0x40, {{0x30, 0x40}}, QUILLO_PROTECTED_KIND_64},
        {"128-kind length word beyond the end", 0x40, {{0x17, 0x3F}}, QUILLO_PROTECTED_KIND_128},
        {"block running past the end", 0x40, {{0x30, 0x38}, {0x38, 0x20}}, QUILLO_PROTECTED_KIND_64},
        {"4096-kind block of 0x10000 words",
         0x40,
         {{0x37, 0x39}, {0x39, 0xFFFF}},
         QUILLO_PROTECTED_KIND_4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u16> image(c.words, 0);
        for (const auto& [word, value] : c.set) {
            image[word] = value;
        }
        // Sized over the image: a word outside it is refused at once.
        std::vector<quillo_protected_block> blocks(5);
        u16 count = 5;
        const quillo_status_code sized =
            quillo_get_protected_blocks(Hw(), blocks.data(), &count, c.mask, image.data(), c.words);
        if (sized != QUILLO_STATUS_OK) {
            EXPECT_EQ(sized, QUILLO_STATUS_BAD_PARAMETER);
            continue;
        }
        // Sized: the block does not fit, so neither its read nor its merge may touch the image.
        std::vector<u16> saved(blocks[0].length + 1, 0x1234);
        blocks[0].save_buffer = saved.data();
        EXPECT_EQ(quillo_read_protected_block(Hw(), &blocks[0], image.data(), c.words),
                  QUILLO_STATUS_BAD_PARAMETER);
        const std::vector<u16> before = image;
        EXPECT_EQ(quillo_write_protected_block(Hw(), &blocks[0], image.data(), c.words),
                  QUILLO_STATUS_BAD_PARAMETER);
        EXPECT_EQ(image, before);
    }
}

} // namespace
} // namespace quillo_protected_test
