// The generic SPI EEPROM layer on the model's t102 part: what a long bit-bang write may touch, and the raw
// part-number copy that refuses before it writes.
#include <gtest/gtest.h>

#include <vector>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_regs.h"

namespace {

using tundrotest::TundroTest;

class TundroCommonEeprom : public TundroTest {
  protected:
    void SetUp() override {
        Boot("t102", "eeprom_words = 1024\n");
        ASSERT_EQ(Open(), 0u);
    }
    u16 NvmWord(std::size_t word) { return Model().nvmWord(word); }
    void SetNvmWord(std::size_t word, u16 value) { Model().nvm().setWord(word, value); }
};

// The part has 16-word pages. A long write starting inside a page must leave the words of that page
// before its offset as they were, whether or not the range holds a whole 128-word block to find the page
// size in.
TEST_F(TundroCommonEeprom, ALongWriteOffAPageBoundaryKeepsTheWordsBeforeIt) {
    struct Case {
        u16 offset;
        u16 words;
        u16 page_size;
    };
    for (const Case c : {Case{0x108, 300, 16}, Case{0x108, 200, 0}}) {
        Hw()->eeprom.word_page_size = 0;
        for (u16 w = 0x100; w < c.offset; w++) {
            SetNvmWord(w, static_cast<u16>(0xA500 | w));
        }
        std::vector<u16> data(c.words);
        for (std::size_t i = 0; i < data.size(); i++) {
            data[i] = static_cast<u16>(0xC000 + i);
        }
        ASSERT_EQ(tundro_write_eeprom_buffer_bit_bang_generic(Hw(), c.offset, c.words, data.data()), 0);
        EXPECT_EQ(Hw()->eeprom.word_page_size, c.page_size) << c.words;
        for (u16 w = 0x100; w < c.offset; w++) {
            EXPECT_EQ(NvmWord(w), 0xA500 | w) << "word " << w << " of a " << c.words << "-word write";
        }
        for (std::size_t i = 0; i < data.size(); i++) {
            ASSERT_EQ(NvmWord(c.offset + i), data[i]) << i << " of " << c.words;
        }
    }
}

// A section running past the EEPROM cannot be summed: the checksum operation says so under its own name.
TEST_F(TundroCommonEeprom, AnUnreadableSectionIsReportedByTheChecksumOperation) {
    SetNvmWord(0x03, 0x3FE);
    SetNvmWord(0x3FE, 4);
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    EXPECT_EQ(tundro_calc_eeprom_checksum_generic(Hw()), TUNDRO_ERR_EEPROM);
    EXPECT_TRUE(Contains(Messages(), "tundro_calc_eeprom_checksum_generic: EEPROM read failed"));
}

// The detection's read-back is refused (the resource is not given a second time): no page size is taken
// from a word never read, so the words that follow go one by one and all arrive.
s32 (*g_acquire)(tundro_hw*, u32) = nullptr;
int g_grants = 0;
s32 AcquireOnce(tundro_hw* hw, u32 mask) {
    return g_grants++ == 0 ? g_acquire(hw, mask) : TUNDRO_ERR_SWFW_SYNC;
}

TEST_F(TundroCommonEeprom, APageSizeIsNotTakenFromAFailedReadBack) {
    g_acquire = Hw()->mac.ops.acquire_swfw_sync;
    g_grants = 0;
    Hw()->mac.ops.acquire_swfw_sync = AcquireOnce;
    EXPECT_EQ(tundro_detect_eeprom_page_size_generic(Hw(), 0x100), TUNDRO_ERR_SWFW_SYNC);
    Hw()->mac.ops.acquire_swfw_sync = g_acquire;
    EXPECT_EQ(Hw()->eeprom.word_page_size, 0);
    std::vector<u16> data(40, 0x5A5A);
    ASSERT_EQ(tundro_write_eeprom_buffer_bit_bang_generic(Hw(), 0x108, 40, data.data()), 0);
    for (u16 w = 0x108; w < 0x108 + 40; w++) {
        ASSERT_EQ(NvmWord(w), 0x5A5A) << w;
    }
}

// A raw part-number write that is refused, or whose block cannot be written, leaves words 0x15/0x16 (and
// the image) as they were; one that succeeds reads back the same.
TEST_F(TundroCommonEeprom, ARefusedRawPartNumberWriteChangesNothing) {
    SetNvmWord(TUNDRO_NVM_PBA_WORD_0, 0x1234);
    SetNvmWord(TUNDRO_NVM_PBA_WORD_1, 0x5678);
    u16 block[3] = {3, 0x4142, 0x4344};
    struct Case {
        const char* name;
        u16 pointer;
        u16* block;
        s32 status;
    };
    const Case cases[] = {
        {"no block", 0x200, nullptr, TUNDRO_ERR_PARAM},
        {"block past the NVM", 0x3FF, block, TUNDRO_ERR_EEPROM},
    };
    for (const Case& c : cases) {
        tundro_pba pba{{TUNDRO_NVM_PBA_PTR_GUARD, c.pointer}, c.block};
        EXPECT_EQ(tundro_write_pba_raw(Hw(), nullptr, 0, &pba), c.status) << c.name;
        EXPECT_EQ(NvmWord(TUNDRO_NVM_PBA_WORD_0), 0x1234) << c.name;
        EXPECT_EQ(NvmWord(TUNDRO_NVM_PBA_WORD_1), 0x5678) << c.name;
        std::vector<u16> image(0x40, 0x1111);
        EXPECT_EQ(tundro_write_pba_raw(Hw(), image.data(), 0x30, &pba), TUNDRO_ERR_PARAM) << c.name;
        EXPECT_EQ(image, std::vector<u16>(0x40, 0x1111)) << c.name;
    }
    tundro_pba pba{{TUNDRO_NVM_PBA_PTR_GUARD, 0x200}, block};
    ASSERT_EQ(tundro_write_pba_raw(Hw(), nullptr, 0, &pba), 0);
    u16 copy[3] = {};
    tundro_pba back{{0, 0}, copy};
    ASSERT_EQ(tundro_read_pba_raw(Hw(), nullptr, 0, 3, &back), 0);
    EXPECT_EQ(back.words[0], TUNDRO_NVM_PBA_PTR_GUARD);
    EXPECT_EQ(back.words[1], 0x200);
    EXPECT_EQ(std::vector<u16>(copy, copy + 3), std::vector<u16>(block, block + 3));
}

} // namespace
