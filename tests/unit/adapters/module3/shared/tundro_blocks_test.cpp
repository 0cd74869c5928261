// Protected configuration blocks and the NVM version record on the model: the selection of a MAC type's
// table (count, then list), the stored-length rules, the marker of 0x1000 blocks, the masked merge into an
// image and into the NVM, and the version words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_blocks.h"

namespace {

using tundrotest::TundroTest;

class TundroBlocks : public TundroTest {
  protected:
    void Start(const std::string& chip = "t104") {
        Boot(chip, "eeprom_words = 2048\n");
        ASSERT_EQ(Open(), 0u);
    }
    // NVM words as a power-on sees them (the shadow RAM loads from the image).
    void SetNvm(std::initializer_list<std::pair<u16, u16>> words) {
        for (auto [word, value] : words) {
            Model().nvm().setWord(word, value);
        }
        Model().loadShadow();
    }
    // Every pointer and header word absent, so that only what a test sets is there.
    void BlankHeader() {
        for (u16 w = 0; w < 0x40; w++) {
            Model().nvm().setWord(w, 0xFFFF);
        }
        Model().loadShadow();
    }
    u16 Count(u32 mask) {
        u16 count = 0xBEEF;
        EXPECT_EQ(tundro_get_protected_blocks(Hw(), NULL, &count, mask, NULL, 0), 0);
        return count;
    }
};

// On the t104: the LAN core 0 section with its length word, the 0x1000 area behind word 0x20 and the two
// fixed rows of category 0x40.
constexpr u32 kMask = 0x1 | 0x200 | 0x40 | 0x1000;

TEST_F(TundroBlocks, CountThenListTakesTheTableRowsInOrder) {
    Start();
    BlankHeader();
    SetNvm({{0x09, 0x100}, {0x100, 5}, {0x20, 0x200}, {0x200, 0x4C56}, {0x201, 0x0A00}});
    ASSERT_EQ(Count(kMask), 5u) << "LAN core 0 twice, two fixed rows, the marked area; LAN core 1 is absent";

    struct Row {
        u32 word, category, offset, length;
    };
    const Row expected[] = {
        {0x09, 0x1, 1, 3}, {0x09, 0x200, 0, 6}, {0x30, 0x40, 0, 2}, {0x33, 0x40, 0, 3}, {0x20, 0x1000, 0, 5}};
    std::vector<tundro_protected_block> blocks(5);
    u16 capacity = 5;
    ASSERT_EQ(tundro_get_protected_blocks(Hw(), blocks.data(), &capacity, kMask, NULL, 0), 0);
    for (size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].word, expected[i].word);
        EXPECT_EQ(blocks[i].category, expected[i].category);
        EXPECT_EQ(blocks[i].offset, expected[i].offset);
        EXPECT_EQ(blocks[i].length, expected[i].length) << "derived lengths are copied out";
    }

    // One element short: the array is filled, then the walk reports that it ran out of room.
    std::vector<tundro_protected_block> shorter(4);
    capacity = 4;
    EXPECT_EQ(tundro_get_protected_blocks(Hw(), shorter.data(), &capacity, kMask, NULL, 0),
              TUNDRO_ERR_NO_SPACE);
    EXPECT_EQ(shorter[3].word, 0x33u);
    EXPECT_EQ(shorter[1].length, 6u);

    // Without its marker the 0x1000 area is neither counted nor listed.
    SetNvm({{0x200, 0x4C57}});
    EXPECT_EQ(Count(kMask), 4u);
    capacity = 5;
    std::vector<tundro_protected_block> again(5);
    ASSERT_EQ(tundro_get_protected_blocks(Hw(), again.data(), &capacity, kMask, NULL, 0), 0);
    EXPECT_EQ(again[3].word, 0x33u);
    EXPECT_EQ(again[4].word, 0u) << "nothing listed after the fixed rows";
}

TEST_F(TundroBlocks, EachMacTypeSelectsFromItsOwnTable) {
    // Category 0x4000 (four words of the PCIe block) exists only in the fourth generation's table, 0x400
    // and 0x800 swap pointer words between the generations.
    struct Case {
        const char* chip;
        u32 mask;
        u16 count;
        u32 firstWord;
    };
    const Case cases[] = {
        {"t104", 0x4000, 0, 0},   {"t105", 0x4000, 1, 0x06}, {"t106_x", 0x4000, 1, 0x06},
        {"t104", 0x400, 1, 0x27}, {"t105", 0x400, 1, 0x28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " mask " + std::to_string(c.mask));
        Start(c.chip);
        BlankHeader();
        SetNvm({{0x06, 0x300}, {0x27, 0x320}, {0x28, 0x340}});
        ASSERT_EQ(Count(c.mask), c.count);
        if (c.count != 0) {
            tundro_protected_block block{};
            u16 capacity = 1;
            ASSERT_EQ(tundro_get_protected_blocks(Hw(), &block, &capacity, c.mask, NULL, 0), 0);
            EXPECT_EQ(block.word, c.firstWord);
        }
        EXPECT_EQ(tundro_get_protected_blocks(Hw(), NULL, NULL, c.mask, NULL, 0), TUNDRO_ERR_INVALID_ARGUMENT)
            << "a count is required";
    }
    Start("t101");
    u16 count = 0;
    EXPECT_EQ(tundro_get_protected_blocks(Hw(), NULL, &count, ~0u, NULL, 0), TUNDRO_NOT_IMPLEMENTED)
        << "the first generation has no table";
}

// The fixed configuration words and the boot area differ between the second and third generation's
// tables: the t102 keeps seven words at 0x30 as one row and more bits of the boot word behind pointer 6.
TEST_F(TundroBlocks, SecondGenerationListsItsOwnRows) {
    struct Row {
        u32 word, category, offset, length;
        u16 mask;
    };
    struct Case {
        const char* chip;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"t102", {{0x30, 0x40, 0, 7, 0xFFFF}, {0x06, 0x100, 7, 1, 0x2700}}},
        {"t104",
         {{0x30, 0x40, 0, 2, 0xFFFF},
          {0x33, 0x40, 0, 3, 0xFFFF},
          {0x06, 0x100, 7, 1, 0x2000},
          {0x00, 0x100, 0, 1, 0x0700}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Start(c.chip);
        BlankHeader();
        SetNvm({{0x06, 0x300}});
        ASSERT_EQ(Count(0x40 | 0x100), c.rows.size());
        std::vector<tundro_protected_block> blocks(c.rows.size());
        u16 capacity = u16(blocks.size());
        ASSERT_EQ(tundro_get_protected_blocks(Hw(), blocks.data(), &capacity, 0x40 | 0x100, NULL, 0), 0);
        for (size_t i = 0; i < blocks.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(blocks[i].word, c.rows[i].word);
            EXPECT_EQ(blocks[i].category, c.rows[i].category);
            EXPECT_EQ(blocks[i].offset, c.rows[i].offset);
            EXPECT_EQ(blocks[i].length, c.rows[i].length);
            EXPECT_EQ(blocks[i].mask, c.rows[i].mask);
        }
    }
    // Without the boot area's pointer the t102 lists only the fixed words; without a count it refuses.
    Start("t102");
    BlankHeader();
    EXPECT_EQ(Count(0x40 | 0x100), 1u);
    EXPECT_EQ(Count(0x4000 | 0x10), 0u) << "no PCIe words and no fixed pointer rows on the t102";
    EXPECT_EQ(tundro_get_protected_blocks(Hw(), NULL, NULL, 0x40, NULL, 0), TUNDRO_ERR_INVALID_ARGUMENT);
}

TEST_F(TundroBlocks, StoredLengthsFollowTheCategoryRule) {
    Start();
    // An image: word 9 points to 0x10, whose words carry the length words of each rule.
    struct Case {
        const char* what;
        u32 category;
        u16 at10, at11;
        u32 preset;
        s32 status;
        u32 length;
    };
    const Case cases[] = {
        {"a section: the word at the target plus one", 0x200, 5, 0, 0, 0, 6},
        {"bytes: the word after the target, halved", 0x80, 0, 9, 0, 0, 4},
        {"512-word units: the word after the target", 0x1000, 0, 0x0A00, 0, 0, 5},
        {"a known length is never derived again", 0x200, 5, 0, 7, 0, 7},
        {"no rule for the category", 0x40, 5, 5, 0, TUNDRO_ERR_INVALID_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u16> image(0x20, 0);
        image[0x09] = 0x10;
        image[0x10] = c.at10;
        image[0x11] = c.at11;
        tundro_protected_block block{0x09, c.category, 1, 0, c.preset, 0xFFFF, NULL};
        EXPECT_EQ(tundro_get_protected_block_size_generic(Hw(), &block, image.data(), u32(image.size())),
                  c.status);
        EXPECT_EQ(block.length, c.length);
    }
    std::vector<u16> image(0x20, 0);
    image[0x09] = 0xFFFF;
    tundro_protected_block absent{0x09, 0x200, 1, 0, 0, 0xFFFF, NULL};
    EXPECT_EQ(tundro_get_protected_block_size_generic(Hw(), &absent, image.data(), 0x20), 0);
    EXPECT_EQ(absent.length, 0u) << "an absent pointer has no length";
    image[0x09] = 0x1F;
    tundro_protected_block beyond{0x09, 0x80, 1, 0, 0, 0xFFFF, NULL};
    EXPECT_EQ(tundro_get_protected_block_size_generic(Hw(), &beyond, image.data(), 0x20),
              TUNDRO_ERR_INVALID_ARGUMENT)
        << "the length word past the image";
    EXPECT_EQ(tundro_get_protected_block_size_generic(Hw(), NULL, image.data(), 0x20),
              TUNDRO_ERR_INVALID_ARGUMENT);

    // From the NVM the same rule reads the device's words.
    SetNvm({{0x17, 0x400}, {0x401, 0x20}});
    tundro_protected_block fcoe{0x17, 0x80, 1, 0, 0, 0xFFFF, NULL};
    EXPECT_EQ(tundro_get_protected_block_size(Hw(), &fcoe, NULL, 0), 0);
    EXPECT_EQ(fcoe.length, 0x10u);
}

TEST_F(TundroBlocks, MergeKeepsOnlyTheMaskedBits) {
    Start();
    BlankHeader();
    // Into an image: word 0 with mask 0x0700, and a pointer block behind word 9.
    std::vector<u16> image(0x40, 0);
    image[0x00] = 0x1234;
    image[0x09] = 0x20;
    image[0x21] = 0xAAAA;
    u16 sizeBits = 0x0500;
    u16 saved[2] = {0x1111, 0x2222};
    tundro_protected_block blocks[2] = {{0x00, 0x100, 0, 0, 1, 0x0700, &sizeBits},
                                        {0x09, 0x1, 1, 1, 2, 0xFFFF, saved}};
    ASSERT_EQ(tundro_write_protected_blocks(Hw(), blocks, 2, image.data(), 0x40), 0);
    EXPECT_EQ(image[0x00], 0x1534u);
    EXPECT_EQ(image[0x21], 0x1111u);
    EXPECT_EQ(image[0x22], 0x2222u);

    // Past the image's end: refused, the image stays.
    image[0x09] = 0x3F;
    EXPECT_EQ(tundro_write_protected_blocks(Hw(), &blocks[1], 1, image.data(), 0x40),
              TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(image[0x3F], 0u);

    // A block without a buffer fails the list before any block is written.
    image[0x00] = 0x1234;
    tundro_protected_block missing[2] = {blocks[0], {0x30, 0x40, 0, 0, 2, 0xFFFF, NULL}};
    EXPECT_EQ(tundro_write_protected_blocks(Hw(), missing, 2, image.data(), 0x40),
              TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(image[0x00], 0x1234u);
    EXPECT_EQ(tundro_read_protected_blocks(Hw(), missing, 2, image.data(), 0x40),
              TUNDRO_ERR_INVALID_ARGUMENT);

    // Into the NVM: read the device's block, then merge it back under its mask.
    SetNvm({{0x00, 0x1234}, {0x38, 0xFFF0}});
    u16 word38 = 0;
    tundro_protected_block nvm{0x38, 0x20, 0, 0, 1, 0x0003, &word38};
    ASSERT_EQ(tundro_read_protected_blocks(Hw(), &nvm, 1, NULL, 0), 0);
    EXPECT_EQ(word38, 0xFFF0u);
    word38 = 0x0007;
    ASSERT_EQ(tundro_write_protected_blocks(Hw(), &nvm, 1, NULL, 0), 0);
    EXPECT_EQ(Model().shadowWord(0x38), 0xFFF3u);
    ASSERT_EQ(tundro_write_protected_blocks(Hw(), blocks, 1, NULL, 0), 0);
    EXPECT_EQ(Model().shadowWord(0x00), 0x1534u);

    // A list with a block running past the NVM's last word is refused before any word is merged.
    word38 = 0x0004;
    u16 tail[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    tundro_protected_block pastEnd[2] = {nvm, {2046, 0x40, 0, 0, 4, 0xFFFF, tail}};
    const u16 lastTwo[2] = {Model().shadowWord(2046), Model().shadowWord(2047)};
    EXPECT_EQ(tundro_write_protected_blocks(Hw(), pastEnd, 2, NULL, 0), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_write_protected_blocks(Hw(), &pastEnd[1], 1, NULL, 0), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Model().shadowWord(0x38), 0xFFF3u);
    EXPECT_EQ(Model().shadowWord(2046), lastTwo[0]);
    EXPECT_EQ(Model().shadowWord(2047), lastTwo[1]);

    // An absent pointer in the NVM: said, skipped, and not an error.
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    const u16 before = Model().shadowWord(0x0A);
    tundro_protected_block absent{0x0A, 0x1, 1, 1, 2, 0xFFFF, saved};
    EXPECT_EQ(tundro_write_protected_blocks(Hw(), &absent, 1, NULL, 0), 0);
    EXPECT_TRUE(Contains(Messages(), "tundro_write_eeprom_protected_block_generic: Cannot merge record 10"));
    EXPECT_EQ(Model().shadowWord(0x0A), before);
}

u16 g_phyVersion = 0;
s32 PhyVersion(tundro_hw*, u16* version) {
    *version = g_phyVersion;
    return 0;
}
s32 PhyVersionFails(tundro_hw*, u16* version) {
    *version = 0x1234;
    return TUNDRO_ERR_PHY;
}

TEST_F(TundroBlocks, VersionRecordReadsTheVersionWords) {
    Start("t104");
    SetNvm({{0x18, 0x1234},
            {0x2D, 0x2345},
            {0x2E, 0x8001},
            {0x29, 0x5006},
            {0x2A, 0xBEEF},
            {0x17, 0x300},
            {0x383, 0xA1B2},
            {0x384, 0xC3D4}});
    g_phyVersion = 0x0312;
    Hw()->phy.ops.get_firmware_version = PhyVersion;
    tundro_nvm_version v;
    std::memset(&v, 0x5A, sizeof v);
    tundro_get_nvm_version(Hw(), &v);
    EXPECT_EQ(v.nvm_major, 1u);
    EXPECT_EQ(v.nvm_minor, 0x23u);
    EXPECT_EQ(v.nvm_id, 4u);
    EXPECT_EQ(v.zizare_id, 0x80012345u) << "word 0x2E with bit 15 is the high half";
    EXPECT_EQ(v.ver29_major, 5u);
    EXPECT_EQ(v.ver29_minor, 6u);
    EXPECT_EQ(v.word_2a, 0xBEEFu);
    EXPECT_EQ(v.phy_fw_major, 3u);
    EXPECT_EQ(v.phy_fw_minor, 0x12u);
    EXPECT_EQ(v.sec17_valid, 1u);
    EXPECT_EQ(v.sec17_high, 0xA1u);
    EXPECT_EQ(v.sec17_middle, 0xB2C3u);
    EXPECT_EQ(v.sec17_low, 0xD4u);
    EXPECT_EQ(v.sec1b_valid, 0u) << "section 0x1B is not part of the record";
    EXPECT_EQ(v.ver19_major, 0u);

    // Bit 15 clear: the words are the other way round. A PHY version that fails, or no operation for it,
    // counts as all ones; a section word of all ones makes section 0x17 invalid.
    SetNvm({{0x2D, 0x5678}, {0x2E, 0x1234}, {0x384, 0xFFFF}});
    for (auto op : {&PhyVersionFails, static_cast<decltype(&PhyVersionFails)>(nullptr)}) {
        Hw()->phy.ops.get_firmware_version = op;
        tundro_get_nvm_version(Hw(), &v);
        EXPECT_EQ(v.zizare_id, 0x56781234u);
        EXPECT_EQ(v.phy_fw_major, 0xFFu);
        EXPECT_EQ(v.phy_fw_minor, 0xFFu);
        EXPECT_EQ(v.sec17_valid, 0u);
        EXPECT_EQ(v.sec17_high, 0u);
    }

    // Section 0x1B on its own: kind 3, low nibble of the next word clear, then two words.
    SetNvm({{0x1B, 0x500}, {0x500, 3}, {0x501, 0x10}, {0x502, 0x0A0B}, {0x503, 0x0C0D}});
    tundro_get_version_block_1b(Hw(), &v);
    EXPECT_EQ(v.sec1b_valid, 1u);
    EXPECT_EQ(v.sec1b_high, 0x0Au);
    EXPECT_EQ(v.sec1b_low, 0x0Bu);
    EXPECT_EQ(v.sec1b_word, 0x0C0Du);
    SetNvm({{0x501, 0x11}});
    tundro_get_version_block_1b(Hw(), &v);
    EXPECT_EQ(v.sec1b_valid, 0u);
}

TEST_F(TundroBlocks, VersionWordDependsOnTheMacType) {
    struct Case {
        const char* chip;
        u8 major; // from word 0x18 (t104 on), word 0x2A (t101), none on the t102
    };
    const Case cases[] = {{"t101", 0xB}, {"t102", 0}, {"t105", 0x1}, {"t106_a", 0x1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Start(c.chip);
        SetNvm({{0x18, 0x1234}, {0x2A, 0xB00F}, {0x29, 0x7001}, {0x2D, 1}, {0x2E, 2}});
        tundro_nvm_version v{};
        tundro_get_nvm_version(Hw(), &v);
        EXPECT_EQ(v.nvm_major, c.major);
        EXPECT_EQ(v.zizare_id, 0x00010002u);
        EXPECT_EQ(v.ver29_major, 7u);
        EXPECT_EQ(v.word_2a, 0xB00Fu);
    }
}

} // namespace
