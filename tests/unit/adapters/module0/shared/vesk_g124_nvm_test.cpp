// g124-class NVM: per-port section checksums (with the g126's compatibility bit), protected blocks by
// class mask, and the LED default per media.
#include <gtest/gtest.h>

#include "g124_fixture.h"

namespace {

using g124test::G124Test;

TEST_F(G124Test, G126ChecksumsFollowTheCompatibilityBit) {
    // Bit 15 of word 3 clear: only section 0 counts, the others may hold anything.
    std::vector<u16> image = SectionImage(1024);
    image[0x80 + 5] = 0x1234;
    image[0xC0 + 0x3F] = 0x0000;
    image[0x100] = 0xDEAD;
    ASSERT_EQ(StartChip("chip = \"g126\"", 0, &image), VESK_OK);
    EXPECT_EQ(hw()->nvm.ops.validate(hw()), VESK_OK);
    // The update sets the bit first, so section 0's checksum covers it, then fixes all four.
    EXPECT_EQ(hw()->nvm.ops.update(hw()), VESK_OK);
    EXPECT_NE(G124().word(3) & 0x8000, 0);
    EXPECT_EQ(vesk_validate_nvm_checksum_g127(hw()), VESK_OK);
    EXPECT_EQ(hw()->nvm.ops.validate(hw()), VESK_OK);
    for (u32 s : {0x000u, 0x080u, 0x0C0u, 0x100u}) {
        u16 sum = 0;
        for (u32 i = 0; i < 0x40; i++) {
            sum = static_cast<u16>(sum + G124().word(s + i));
        }
        EXPECT_EQ(sum, 0xBABA) << s;
    }
    // With the bit set a bad section 1 counts.
    G124().setWord(0x81, 0x0001);
    EXPECT_EQ(hw()->nvm.ops.validate(hw()), VESK_E_NVM);
}

TEST_F(G124Test, WordsBetweenSectionsAreNeverSummed) {
    std::vector<u16> image = SectionImage(1024);
    for (u16 w = 0x40; w < 0x80; w++) {
        image[w] = static_cast<u16>(w * 7);
    }
    ASSERT_EQ(StartChip("chip = \"g127\"", 0, &image), VESK_OK);
    EXPECT_EQ(hw()->nvm.ops.validate(hw()), VESK_OK);
    EXPECT_EQ(hw()->nvm.ops.update(hw()), VESK_OK);
    for (u16 w = 0x40; w < 0x80; w++) {
        EXPECT_EQ(G124().word(w), static_cast<u16>(w * 7));
    }
}

TEST_F(G124Test, G127StopsAtTheFirstBadSection) {
    std::vector<u16> image = SectionImage(1024);
    image[0xC0 + 3] ^= 0x0100; // port 2
    image[0x100 + 3] ^= 0x0100; // port 3 too: never reached
    ASSERT_EQ(StartChip("chip = \"g127\"", 0, &image), VESK_OK);
    EXPECT_EQ(hw()->nvm.ops.validate(hw()), VESK_E_NVM);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "vesk_validate_nvm_checksum_with_offset: NVM Checksum Invalid"), 1);
}

TEST_F(G124Test, ChecksumReadAndWriteFailures) {
    ASSERT_EQ(StartChip("chip = \"g126\""), VESK_OK);
    // Reads beyond the part fail: a section starting at its end cannot be summed or updated.
    EXPECT_EQ(vesk_validate_nvm_checksum_with_offset(hw(), 1024 - 0x20), VESK_E_NVM);
    EXPECT_EQ(Count(Messages(), "vesk_validate_nvm_checksum_with_offset: NVM Read Error"), 1);
    EXPECT_EQ(vesk_update_nvm_checksum_with_offset(hw(), 1024 - 0x20), VESK_E_NVM);
    EXPECT_EQ(Count(Messages(), "vesk_update_nvm_checksum_with_offset: NVM Read Error while updating checksum."), 1);
    // The compatibility bit cannot be written while the NVM cannot be owned: no section is updated.
    std::vector<u16> image = SectionImage(1024);
    ASSERT_EQ(StartChip("chip = \"g126\"", 0, &image), VESK_OK);
    G124().g124Knobs().grantWithheld = true;
    const u16 before = G124().word(0x3F);
    EXPECT_NE(hw()->nvm.ops.update(hw()), VESK_OK);
    EXPECT_EQ(Count(Messages(),
                    "vesk_update_nvm_checksum_g126: NVM Write Error while updating checksum compatibility bit."),
              1);
    EXPECT_EQ(G124().word(0x3F), before);
}

TEST_F(G124Test, ChecksumUpdateThatCannotReadEverySectionWritesNothing) {
    // Section 2 cannot be read (the believed size ends before it). A g126 still on the one-section layout
    // keeps that layout and its valid section 0; a g127 with a word of section 0 changed keeps it as is.
    struct Case {
        const char* chip;
        std::vector<std::pair<u16, u16>> set;
        bool validBefore;
    };
    const Case cases[] = {{"g126", {}, true}, {"g127", {{0x0003, 0x8000}}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        std::vector<u16> image = SectionImage(1024);
        image[0x0C0 + 5] = 0x1234; // section 2 holds garbage
        for (const auto& [at, value] : c.set) {
            image[at] = value;
        }
        ASSERT_EQ(StartChip(std::string("chip = \"") + c.chip + "\"", 0, &image), VESK_OK);
        hw()->nvm.size_words = 0xC0;
        EXPECT_NE(hw()->nvm.ops.update(hw()), VESK_OK);
        hw()->nvm.size_words = 1024;
        std::vector<u32> changed;
        for (u32 w = 0; w < 0x140; w++) {
            if (G124().word(w) != image[w]) {
                changed.push_back(w);
            }
        }
        EXPECT_TRUE(changed.empty()) << "first changed word " << (changed.empty() ? 0 : changed[0]);
        EXPECT_EQ(hw()->nvm.ops.validate(hw()) == VESK_OK, c.validBefore);
    }
}

// Writes every word but section 0's checksum.
s32 WriteRefusingSection0Checksum(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    if (offset <= 0x3F && offset + words > 0x3F) {
        return VESK_E_NVM;
    }
    return vesk_write_nvm_spi(hw, offset, words, data);
}

TEST_F(G124Test, G126ChecksumOfSection0UnwritableLeavesTheOneSectionLayout) {
    std::vector<u16> image = SectionImage(1024);
    image[0x0C0 + 5] = 0x1234;
    ASSERT_EQ(StartChip("chip = \"g126\"", 0, &image), VESK_OK);
    hw()->nvm.ops.write = WriteRefusingSection0Checksum;
    EXPECT_EQ(hw()->nvm.ops.update(hw()), VESK_E_NVM);
    EXPECT_EQ(Count(Messages(), "vesk_update_nvm_checksum_g126: NVM Write Error while updating checksum."), 1);
    // The bit went back: the NVM verifies by its untouched section 0, as before the update.
    EXPECT_EQ(G124().word(3), image[3]);
    EXPECT_EQ(G124().word(0x3F), image[0x3F]);
    EXPECT_EQ(hw()->nvm.ops.validate(hw()), VESK_OK);
}

TEST_F(G124Test, ProtectedBlocksByClassMask) {
    // Section words: 0x37 -> 0x200 (alternate MAC), 0x3D -> 0x210 (length word 8 bytes), 0x3C -> 0x220
    // without the option-ROM signature.
    std::vector<u16> image = SectionImage(1024, {{0x37, 0x200}, {0x3D, 0x210}, {0x211, 0x0008}, {0x3C, 0x220}});
    ASSERT_EQ(StartChip("chip = \"g126\"", 0, &image), VESK_OK);

    u16 count = 0;
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks(hw(), nullptr, &count, 0x0001, nullptr, 0), VESK_OK);
    EXPECT_EQ(count, 4);
    vesk_protected_block blocks[16] = {};
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks(hw(), blocks, &count, 0x0001, nullptr, 0), VESK_OK);
    const u32 macWords[] = {0x000, 0x080, 0x0C0, 0x100};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(blocks[i].word, macWords[i]);
        EXPECT_EQ(blocks[i].words, 3u);
    }
    // Every class: all rows but the option-ROM section without its signature.
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks(hw(), nullptr, &count, 0xFFFFFFFF, nullptr, 0), VESK_OK);
    EXPECT_EQ(count, 13);
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks(hw(), blocks, &count, 0xFFFFFFFF, nullptr, 0), VESK_OK);
    EXPECT_EQ(blocks[11].class_bit, 0x0080u);
    EXPECT_EQ(blocks[11].words, 4u); // the section's second word >> 1
    // Too little room, and no count at all.
    u16 small = 2;
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks(hw(), blocks, &small, 0x0001, nullptr, 0), VESK_E_NO_ROOM);
    EXPECT_EQ(vesk_get_protected_blocks_g126(hw(), blocks, nullptr, 0x0001, nullptr, 0), VESK_E_ARGUMENT);
    EXPECT_EQ(vesk_get_protected_blocks_g125(hw(), blocks, nullptr, 0x0001, nullptr, 0), VESK_E_ARGUMENT);

    // With the signature the option-ROM section is kept too (its length from bits 15:9 of word 1).
    G124().setWord(0x220, 0x4C56);
    G124().setWord(0x221, 0x0400);
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks(hw(), nullptr, &count, 0x1000, nullptr, 0), VESK_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks(hw(), blocks, &count, 0x1000, nullptr, 0), VESK_OK);
    EXPECT_EQ(blocks[0].words, 2u);
}

TEST_F(G124Test, ProtectedBlockTablesPerType) {
    EXPECT_EQ(vesk_protected_blocks_g125_rows, 11);
    EXPECT_EQ(vesk_protected_blocks_g126_rows, 14);
    // The g125's MAC rows are its single port's; the g126 table covers four.
    std::vector<u16> image = SectionImage(1024);
    ASSERT_EQ(StartChip("chip = \"g125\"", 0, &image), VESK_OK);
    u16 count = 0;
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks(hw(), nullptr, &count, 0x0001 | 0x0100, nullptr, 0), VESK_OK);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(StartChip("chip = \"g124\"", 0, &image), VESK_OK);
    EXPECT_EQ(hw()->nvm.ops.get_protected_blocks, nullptr);
}

TEST_F(G124Test, LedDefaultPerMedia) {
    struct Case {
        const char* linkMode;
        u16 stored;
        u16 expected;
    };
    const Case cases[] = {
        {"serdes", 0x0000, 0x1118}, {"copper", 0x0000, 0x8911}, {"serdes", 0xFFFF, 0x1118},
        {"copper", 0x1234, 0x1234}, {"serdes", 0x1234, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.linkMode) + " " + std::to_string(c.stored));
        std::vector<u16> image = SectionImage(1024, {{0x0004, c.stored}});
        ASSERT_EQ(StartChip(std::string("link_mode = \"") + c.linkMode + "\"", 0, &image), VESK_OK);
        u16 data = 0;
        EXPECT_EQ(hw()->nvm.ops.valid_led_default(hw(), &data), VESK_OK);
        EXPECT_EQ(data, c.expected);
    }
    // A failed read still yields the default.
    hw()->nvm.size_words = 4;
    u16 data = 0;
    EXPECT_NE(vesk_valid_led_default_g124(hw(), &data), VESK_OK);
    EXPECT_EQ(data, 0x1118);
}

} // namespace
