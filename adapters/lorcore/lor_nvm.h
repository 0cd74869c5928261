// The shadow-RAM steps both 100-gigabit families take alike: the access check of a word range, a read cut
// at sector boundaries, and the software checksum over the shadow RAM. The family supplies the reads (its
// own firmware commands and traces); outcomes are the families' status codes, 0 for success.
#pragma once
#include "hwaprim.h"
#include "lor_osdep.h"

// Shadow-RAM layout: the sector a single command may reach, the words the checksum reads to find the two
// areas it leaves out, the checksum word and the sum all counted words and the checksum make.
#define LOR_SR_SECTOR_WORDS 2048u
#define LOR_SR_VPD_PTR 0x2Fu
#define LOR_SR_PCIE_ALT_AUTO_LOAD_PTR 0x3Eu
#define LOR_SR_SW_CHECKSUM_WORD 0x3Fu
#define LOR_SR_EXCLUDED_AREA_WORDS 512u
#define LOR_SR_SW_CHECKSUM_BASE 0xBABAu
// The two words of the ZIzare id, low half first.
#define LOR_SR_ZIZARE_ID_LOW 0x2Du
#define LOR_SR_ZIZARE_ID_HIGH 0x2Eu

// The value of a word read from the shadow RAM, whose bytes are stored as they stand (little-endian).
u16 lor_sr_word_value(const u16* word);

// Whether shadow-RAM word `index` counts in the checksum: all but the checksum word and the two areas
// starting at `area1` and `area2`.
BOOLEAN lor_sr_word_counted(u32 index, u32 area1, u32 area2);

// Whether `words` words from `offset` lie inside a shadow RAM of `sr_words` words, within one sector; a
// refusal is printed with its reason.
BOOLEAN lor_sr_access_ok(u32 sr_words, u32 offset, u16 words);

// Reads `*words` words from `offset` in pieces that end at sector boundaries, `read(at, count, into,
// last)` for each (`last` TRUE on the final piece); stops at the first failure. `*words` becomes the words
// read; the outcome is the last read's.
template <typename Read> s32 lor_read_sr_sectors(u32 offset, u16* words, u16* data, Read read) {
    const u32 wanted = *words;
    u32 done = 0;
    u32 at = offset;
    s32 status = 0;
    while (done < wanted) {
        // Up to the end of the current sector, at most one sector.
        const u32 room = LOR_SR_SECTOR_WORDS - at % LOR_SR_SECTOR_WORDS;
        const u32 left = wanted - done;
        const u32 piece = left < room ? left : room;
        const BOOLEAN last = done + piece >= wanted ? TRUE : FALSE;
        status = read(at, static_cast<u16>(piece), data + done, last);
        if (status != 0) {
            break;
        }
        done += piece;
        at += piece;
    }
    *words = static_cast<u16>(done);
    return status;
}

// The software checksum of a shadow RAM of `sr_words` words: LOR_SR_SW_CHECKSUM_BASE less the sum of the
// counted words, read sector by sector with `read_buf(offset, &words, into)` after the two area pointers
// with `read_word(offset, &value)`. `no_memory` when the sector buffer cannot be had; `*checksum` is set
// only on success.
template <typename ReadWord, typename ReadBuf>
s32 lor_calc_sr_checksum(u32 sr_words, u16* checksum, s32 no_memory, ReadWord read_word, ReadBuf read_buf) {
    auto* sector = static_cast<u16*>(HwaAllocateMemory(LOR_SR_SECTOR_WORDS * 2u, __FILE__, __LINE__));
    if (sector == NULL) {
        return no_memory;
    }
    u16 area1 = 0;
    u16 area2 = 0;
    s32 status = read_word(static_cast<u16>(LOR_SR_VPD_PTR), &area1);
    if (status == 0) {
        status = read_word(static_cast<u16>(LOR_SR_PCIE_ALT_AUTO_LOAD_PTR), &area2);
    }
    u16 sum = 0;
    for (u32 i = 0; status == 0 && i < sr_words; i++) {
        if (i % LOR_SR_SECTOR_WORDS == 0) {
            // A shadow RAM smaller than a sector is read as far as it goes.
            const u32 left = sr_words - i;
            u16 words = static_cast<u16>(left < LOR_SR_SECTOR_WORDS ? left : LOR_SR_SECTOR_WORDS);
            status = read_buf(static_cast<u16>(i), &words, sector);
            if (status != 0) {
                break;
            }
        }
        if (lor_sr_word_counted(i, lor_sr_word_value(&area1), lor_sr_word_value(&area2))) {
            sum = static_cast<u16>(sum + lor_sr_word_value(&sector[i % LOR_SR_SECTOR_WORDS]));
        }
    }
    HwaFreeMemory(sector, __FILE__, __LINE__);
    if (status == 0) {
        *checksum = static_cast<u16>(LOR_SR_SW_CHECKSUM_BASE - sum);
    }
    return status;
}
