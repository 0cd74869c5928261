// The shadow-RAM steps the two 100-gigabit families share: the access check of a word range and the read
// cut at sector boundaries.
#include <gtest/gtest.h>

#include <vector>

#include "hwatypes.h"
#include "lorcore/lor_nvm.h"

namespace {

// Checks the shadow-RAM helpers at their edges, with no adapter or model behind them. The access
// check and the checksum filter are called with plain numbers, while the sector read gets a
// callback that records each piece it is asked for and can fail a chosen one.
TEST(LorShadowRam, AccessCheckKeepsARangeInsideTheRamAndOneSector) {
    struct Row {
        const char* what;
        u32 srWords;
        u32 offset;
        u16 words;
        BOOLEAN ok;
    };
    // Sectors are 0x800 words, so 0x7FF plus 2 words crosses into the next one. In 32 bits
    // 0xFFFFFFFF + 2 wraps to 1, which a plain end comparison would accept.
    const Row rows[] = {
        {"a word at the start", 0x8000, 0, 1, TRUE},
        {"the last word", 0x8000, 0x7FFF, 1, TRUE},
        {"a whole sector", 0x8000, 0x800, 0x800, TRUE},
        {"nothing at the end", 0x8000, 0x8000, 0, TRUE},
        {"past the end", 0x8000, 0x7FFF, 2, FALSE},
        {"an offset whose sum would wrap", 0x8000, 0xFFFFFFFFu, 2, FALSE},
        {"more than a sector", 0x8000, 0, 0x801, FALSE},
        {"across a sector boundary", 0x8000, 0x7FF, 2, FALSE},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(lor_sr_access_ok(row.srWords, row.offset, row.words), row.ok) << row.what;
    }
}

struct Piece {
    u32 at;
    u16 count;
    u32 into; // words from the start of the caller's buffer
    BOOLEAN last;
    bool operator==(const Piece&) const = default;
};

TEST(LorShadowRam, ReadIsCutAtSectorBoundariesAndStopsAtAFailure) {
    std::vector<u16> buffer(0x1800);
    std::vector<Piece> pieces;
    s32 failAt = -1; // the piece that fails, none below 0
    // The piece is recorded before the result is chosen, so a failing piece is in the list too and
    // its index is size - 1.
    auto read = [&](u32 at, u16 count, u16* into, BOOLEAN last) -> s32 {
        pieces.push_back({at, count, static_cast<u32>(into - buffer.data()), last});
        return static_cast<s32>(pieces.size()) - 1 == failAt ? -7 : 0;
    };

    // In: the words wanted; out: the words read. From 0x7FF, 1 word reaches the boundary, two full
    // sectors follow and 1 word is left: 1 + 0x800 + 0x800 + 1 = 0x1002.
    u16 words = 0x1002;
    EXPECT_EQ(lor_read_sr_sectors(0x7FF, &words, buffer.data(), read), 0);
    EXPECT_EQ(words, 0x1002);
    const std::vector<Piece> whole = {{0x7FF, 1, 0, FALSE},
                                      {0x800, 0x800, 1, FALSE},
                                      {0x1000, 0x800, 0x801, FALSE},
                                      {0x1800, 1, 0x1001, TRUE}};
    EXPECT_EQ(pieces, whole);

    pieces.clear();
    failAt = 1;
    words = 0x1002;
    EXPECT_EQ(lor_read_sr_sectors(0x7FF, &words, buffer.data(), read), -7) << "the failed read's outcome";
    EXPECT_EQ(words, 1) << "only the words before the failure count";
    EXPECT_EQ(pieces.size(), 2u) << "nothing read after the failure";

    pieces.clear();
    // Zero words succeed without a single callback, so no piece is ever marked last.
    words = 0;
    EXPECT_EQ(lor_read_sr_sectors(0x10, &words, buffer.data(), read), 0);
    EXPECT_TRUE(pieces.empty());
}

TEST(LorShadowRam, ChecksumLeavesOutItsWordAndBothAreas) {
    const u32 area1 = 0x100;
    const u32 area2 = 0x400;
    EXPECT_FALSE(lor_sr_word_counted(LOR_SR_SW_CHECKSUM_WORD, area1, area2));
    EXPECT_TRUE(lor_sr_word_counted(LOR_SR_SW_CHECKSUM_WORD - 1, area1, area2));
    EXPECT_TRUE(lor_sr_word_counted(area1 - 1, area1, area2));
    EXPECT_FALSE(lor_sr_word_counted(area1, area1, area2));
    // Each area is half-open: its last word is left out, the word right after it counts again.
    EXPECT_FALSE(lor_sr_word_counted(area1 + LOR_SR_EXCLUDED_AREA_WORDS - 1, area1, area2));
    EXPECT_TRUE(lor_sr_word_counted(area1 + LOR_SR_EXCLUDED_AREA_WORDS, area1, area2));
    EXPECT_FALSE(lor_sr_word_counted(area2 + 3, area1, area2));
    EXPECT_TRUE(lor_sr_word_counted(area2 + LOR_SR_EXCLUDED_AREA_WORDS, area1, area2));
}

} // namespace
