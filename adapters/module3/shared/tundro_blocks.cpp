// Protected configuration blocks and the NVM version record.
#include "tundro_blocks.h"

#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

// The NVM's word addresses are 16 bits wide; a block that reaches past them is beyond any NVM.
constexpr u32 kNvmWordLimit = 0x10000;

// One word of the image (bounded) or of the NVM.
s32 ReadWord(tundro_hw* hw, const u16* image, u32 image_words, u32 address, u16* value) {
    // With an image the device is not touched and the bound is the image's own size; without one
    // the word comes through the EEPROM entry point, whose status is passed on.
    if (image != NULL) {
        if (address >= image_words) {
            return TUNDRO_ERR_INVALID_ARGUMENT;
        }
        *value = image[address];
        return TUNDRO_SUCCESS;
    }
    // The test must come before the cast to 16 bits: address 0x10000 would otherwise turn into
    // word 0 and read the wrong place without an error.
    if (address >= kNvmWordLimit) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    return tundro_read_eeprom(hw, u16(address), value);
}

// Where the block's contents start: `word`, or `offset` words after a pointer's target. *absent is set
// for a pointer of 0xFFFF (no start then).
s32 BlockStart(tundro_hw* hw, const tundro_protected_block* block, const u16* image, u32 image_words,
               u32* start, bool* absent) {
    *absent = false;
    // A direct block starts at word itself and its offset plays no part; for a pointer block, word
    // is where the pointer is kept.
    if (!block->is_pointer) {
        *start = block->word;
        return TUNDRO_SUCCESS;
    }
    u16 pointer = 0;
    const s32 status = ReadWord(hw, image, image_words, block->word, &pointer);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    *absent = pointer == TUNDRO_NVM_POINTER_ABSENT;
    *start = u32(pointer) + block->offset;
    return TUNDRO_SUCCESS;
}

// Whether `length` words from `start` lie inside the image, or inside the NVM's address range.
bool RangeFits(const u16* image, u32 image_words, u32 start, u32 length) {
    // Subtracting the start from the limit avoids an overflowing sum. In the NVM, start 0xFFF0
    // with 0x10 words fits exactly, 0x11 words do not, and an empty range may sit right at the
    // limit.
    const u32 limit = image != NULL ? image_words : kNvmWordLimit;
    return start <= limit && length <= limit - start;
}

// Whether a block can be merged whole: inside the image, or inside the NVM's words when its size is known.
// A block refused here is refused before any of its words (or of a list's) is written.
s32 CheckWritable(tundro_hw* hw, const tundro_protected_block* block, const u16* image, u32 image_words) {
    u32 start = 0;
    bool absent = false;
    const s32 status = BlockStart(hw, block, image, image_words, &start, &absent);
    // An absent pointer comes back as success, so one missing area does not refuse a whole list;
    // the write itself leaves that block out.
    if (status != TUNDRO_SUCCESS || absent) {
        return status;
    }
    if (image == NULL) {
        (void)tundro_init_eeprom_params(hw);
        // A known part size tightens the bound from the 16-bit address range to the words the part
        // has: with 0x4000 words, a block at 0x3FFF can be one word long and no more. A size of 0
        // falls through to the address range.
        if (hw->eeprom.word_size != 0) {
            image_words = hw->eeprom.word_size;
            return start <= image_words && block->length <= image_words - start ? TUNDRO_SUCCESS
                                                                                : TUNDRO_ERR_INVALID_ARGUMENT;
        }
    }
    return RangeFits(image, image_words, start, block->length) ? TUNDRO_SUCCESS : TUNDRO_ERR_INVALID_ARGUMENT;
}

// A version word, 0xFFFF when it cannot be read (addresses past the NVM's range included).
u16 VersionWord(tundro_hw* hw, u32 address) {
    u16 value = 0xFFFF;
    // Failure is folded into the blank value, so the section decoders below need no error path:
    // they reject 0xFFFF just as they reject an unprogrammed word.
    if (address >= kNvmWordLimit || tundro_read_eeprom(hw, u16(address), &value) != TUNDRO_SUCCESS) {
        return 0xFFFF;
    }
    return value;
}

bool Blank(u16 word) {
    return word == 0 || word == 0xFFFF;
}

} // namespace

// Made for two calls: one without out_blocks to learn the number of rows, then one with an array
// of that many. The second leaves *count alone, since it is the capacity there. The first derives
// no lengths, so a sizing error shows up only in the second.
s32 tundro_get_protected_blocks_from_table(tundro_hw* hw, tundro_protected_block* table, u16 rows,
                                           tundro_protected_block* out_blocks, u16* count, u32 category_mask,
                                           u16* image, u32 image_words) {
    TUNDRO_ENTER();
    if (count == NULL || (table == NULL && rows != 0)) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    u16 selected = 0;
    for (u16 i = 0; i < rows; i++) {
        tundro_protected_block* row = &table[i];
        if ((row->category & category_mask) == 0) {
            continue;
        }
        // Whether the area is there at all is the device's answer, also when an image is given.
        if (row->is_pointer) {
            u16 pointer = 0;
            // A row whose pointer word lies past the address range ends the walk with an error,
            // unlike an absent pointer, which just drops the row.
            const s32 status = row->word < kNvmWordLimit ? tundro_read_eeprom(hw, u16(row->word), &pointer)
                                                         : TUNDRO_ERR_INVALID_ARGUMENT;
            if (status != TUNDRO_SUCCESS) {
                return status;
            }
            if (pointer == TUNDRO_NVM_POINTER_ABSENT) {
                continue;
            }
        }
        bool skip = false;
        // Both kinds of call run the same validation, so the number counted and the number copied
        // agree as long as the NVM does not change in between.
        s32 status = tundro_validate_protected_block(hw, row, image, image_words, &skip);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        if (skip) {
            continue;
        }
        if (out_blocks != NULL) {
            // Tested just before a row is stored, so an array of exactly the right size passes:
            // with room for 3, the third row goes to index 2 and a fourth selected row gives
            // TUNDRO_ERR_NO_SPACE.
            if (selected == *count) {
                return TUNDRO_ERR_NO_SPACE;
            }
            // The length is derived into the table row and then copied with it, so these two lines
            // must keep their order. The row is copied even when sizing fails, but the error still
            // ends the walk.
            status = tundro_get_protected_block_size(hw, row, image, image_words);
            out_blocks[selected] = *row;
            if (status != TUNDRO_SUCCESS) {
                return status;
            }
        }
        selected++;
    }
    if (out_blocks == NULL) {
        *count = selected;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_get_protected_blocks_of_table(tundro_hw* hw, const tundro_protected_block* table, u16 rows,
                                         tundro_protected_block* out_blocks, u16* count, u32 category_mask,
                                         u16* image, u32 image_words) {
    // The row limit protects the fixed array on the stack below; a larger table needs the maximum
    // raised first.
    if (count == NULL || rows > TUNDRO_PROTECTED_BLOCK_ROWS_MAX || (table == NULL && rows != 0)) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The walk writes derived lengths into the rows: a fresh copy for every call.
    tundro_protected_block copy[TUNDRO_PROTECTED_BLOCK_ROWS_MAX];
    for (u16 i = 0; i < rows; i++) {
        copy[i] = table[i];
    }
    return tundro_get_protected_blocks_from_table(hw, copy, rows, out_blocks, count, category_mask, image,
                                                  image_words);
}

s32 tundro_get_protected_block_size_generic(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                            u32 image_words) {
    TUNDRO_ENTER();
    if (block == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // Zero is the request to derive a length. A row sized once is not sized again, even if the NVM
    // changes.
    if (block->length != 0) {
        return TUNDRO_SUCCESS;
    }
    u32 base = block->word;
    if (block->is_pointer) {
        u16 pointer = 0;
        const s32 status = ReadWord(hw, image, image_words, block->word, &pointer);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        if (pointer == TUNDRO_NVM_POINTER_ABSENT) {
            block->length = 0;
            return TUNDRO_SUCCESS;
        }
        base = pointer;
    }
    u16 stored = 0;
    s32 status = TUNDRO_SUCCESS;
    // The category is matched as a whole value here, although the walk treats it as bits of a
    // mask: a row that needs a derived length must carry exactly one of these categories, or it
    // ends in the default error.
    switch (block->category) {
    case TUNDRO_BLOCK_CATEGORY_SECTION:
        status = ReadWord(hw, image, image_words, base, &stored);
        if (status == TUNDRO_SUCCESS) {
            // The section's first word counts the words after it, and the block takes that word in
            // too: a stored 5 gives a length of 6.
            block->length = u32(stored) + 1;
        }
        return status;
    case TUNDRO_BLOCK_CATEGORY_BYTES:
        status = ReadWord(hw, image, image_words, base + 1, &stored);
        if (status == TUNDRO_SUCCESS) {
            // The stored byte count becomes 16-bit words: 12 gives 6, and an odd 13 also gives 6.
            block->length = stored / 2u;
        }
        return status;
    case TUNDRO_BLOCK_CATEGORY_SECTORS:
        status = ReadWord(hw, image, image_words, base + 1, &stored);
        if (status == TUNDRO_SUCCESS) {
            block->length = stored / 512u;
        }
        return status;
    default:
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
}

s32 tundro_validate_protected_block(tundro_hw* hw, tundro_protected_block* block, u16* image, u32 image_words,
                                    bool* skip) {
    TUNDRO_ENTER();
    if (block == NULL || skip == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    *skip = false;
    if (block->category != TUNDRO_BLOCK_CATEGORY_SECTORS) {
        return TUNDRO_SUCCESS;
    }
    u16 first = 0;
    // The probe is a copy with its own one-word buffer, so the caller's row keeps its length and
    // its buffer pointer, which need not be set yet.
    tundro_protected_block probe = *block;
    probe.length = 1;
    probe.buffer = &first;
    const s32 status = tundro_read_protected_blocks(hw, &probe, 1, image, image_words);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    *skip = first != TUNDRO_NVM_BLOCK_MARKER;
    return TUNDRO_SUCCESS;
}

s32 tundro_read_eeprom_protected_block_generic(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                               u32 image_words) {
    TUNDRO_ENTER();
    if (block == NULL || block->buffer == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    u32 start = 0;
    bool absent = false;
    const s32 status = BlockStart(hw, block, image, image_words, &start, &absent);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The extra test is for the device call, whose count is 16 bits: a block of 0x10000 words from
    // word 0 fits the address range, yet its length would be cast to 0.
    if (!RangeFits(image, image_words, start, block->length) || (image == NULL && block->length > 0xFFFF)) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // A block without words (an absent pointer's) has nothing to read.
    if (block->length == 0) {
        return TUNDRO_SUCCESS;
    }
    if (image != NULL) {
        for (u32 i = 0; i < block->length; i++) {
            block->buffer[i] = image[start + i];
        }
        return TUNDRO_SUCCESS;
    }
    return tundro_read_eeprom_buffer(hw, u16(start), u16(block->length), block->buffer);
}

s32 tundro_read_protected_blocks_generic(tundro_hw* hw, tundro_protected_block* blocks, u16 count, u16* image,
                                         u32 image_words) {
    TUNDRO_ENTER();
    if (blocks == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    for (u16 i = 0; i < count; i++) {
        if (blocks[i].buffer == NULL) {
            return TUNDRO_ERR_INVALID_ARGUMENT;
        }
    }
    // A failure stops the loop and leaves the buffers of the earlier blocks filled.
    for (u16 i = 0; i < count; i++) {
        const s32 status = tundro_read_eeprom_protected_block_generic(hw, &blocks[i], image, image_words);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_write_eeprom_protected_block_generic(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                                u32 image_words) {
    TUNDRO_ENTER();
    if (block == NULL || block->buffer == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    u32 start = 0;
    bool absent = false;
    s32 status = BlockStart(hw, block, image, image_words, &start, &absent);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (absent) {
        TUNDRO_MSG("Cannot merge record %d", int(block->word));
        return TUNDRO_SUCCESS;
    }
    // A list has had this check for all its blocks already; it is made here as well because this
    // function can be called for a single block.
    status = CheckWritable(hw, block, image, image_words);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // A failing NVM access ends the loop with the earlier words already changed. Nothing is rolled
    // back, and the checksum word is not recomputed here.
    for (u32 i = 0; i < block->length; i++) {
        const u32 address = start + i;
        u16 current = 0;
        if (image != NULL) {
            current = image[address];
        } else {
            status = tundro_read_eeprom(hw, u16(address), &current);
            if (status != TUNDRO_SUCCESS) {
                return status;
            }
        }
        // Bits under the mask come from the saved buffer and the rest stay: current 0xABCD, mask
        // 0x00FF and saved 0x1234 give 0xAB34.
        const u16 merged = u16((current & ~block->mask) | (block->buffer[i] & block->mask));
        if (image != NULL) {
            image[address] = merged;
        } else {
            status = tundro_write_eeprom(hw, u16(address), merged);
            if (status != TUNDRO_SUCCESS) {
                return status;
            }
        }
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_write_protected_blocks_generic(tundro_hw* hw, tundro_protected_block* blocks, u16 count,
                                          u16* image, u32 image_words) {
    TUNDRO_ENTER();
    if (blocks == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    for (u16 i = 0; i < count; i++) {
        if (blocks[i].buffer == NULL) {
            return TUNDRO_ERR_INVALID_ARGUMENT;
        }
    }
    // Every block is checked before the first word is merged, so that a list refused for one block
    // leaves the NVM (or the image) as it was.
    for (u16 i = 0; i < count; i++) {
        const s32 status = CheckWritable(hw, &blocks[i], image, image_words);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    // Each merge starts from the current words, so where two blocks share a word, the later one
    // keeps what the earlier one wrote outside its own mask.
    for (u16 i = 0; i < count; i++) {
        const s32 status = tundro_write_eeprom_protected_block_generic(hw, &blocks[i], image, image_words);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    return TUNDRO_SUCCESS;
}

// ---- the NVM version --------------------------------------------------------------------------------------

void tundro_get_etk_id(tundro_hw* hw, tundro_nvm_version* version) {
    const u16 low = VersionWord(hw, TUNDRO_NVM_ZIZARE_LOW);
    const u16 high = VersionWord(hw, TUNDRO_NVM_ZIZARE_HIGH);
    // Word 0x2E with bit 15 set is the high half; otherwise the two words are stored the other way round.
    if (high & TUNDRO_NVM_ZIZARE_HIGH_FIRST) {
        version->zizare_id = u32(low) | u32(high) << 16;
    } else {
        version->zizare_id = u32(low) << 16 | u32(high);
    }
}

void tundro_get_version_block_17(tundro_hw* hw, tundro_nvm_version* version) {
    // Cleared first and set last, so an early return leaves the section marked as not valid,
    // whatever its other fields hold.
    version->sec17_valid = 0;
    const u16 pointer = VersionWord(hw, TUNDRO_NVM_FCOE_PTR);
    if (Blank(pointer)) {
        return;
    }
    // The sum is made in 32 bits, so a pointer close to 0xFFFF gives an address out of range,
    // which reads as 0xFFFF, instead of wrapping to the NVM's first words.
    const u16 a = VersionWord(hw, u32(pointer) + TUNDRO_NVM_SECTION_17_WORD_A);
    const u16 b = VersionWord(hw, u32(pointer) + TUNDRO_NVM_SECTION_17_WORD_B);
    if ((a | b) == 0 || a == 0xFFFF || b == 0xFFFF) {
        return;
    }
    version->sec17_high = u8(a >> 8);
    // The two words hold an 8, a 16 and an 8 bit field in a row: a 0x1234 and b 0x5678 give high
    // 0x12, middle 0x3456 and low 0x78.
    version->sec17_middle = u16((a & 0xFF) << 8 | b >> 8);
    version->sec17_low = u8(b & 0xFF);
    version->sec17_valid = 1;
}

void tundro_get_version_block_1b(tundro_hw* hw, tundro_nvm_version* version) {
    version->sec1b_valid = 0;
    const u16 pointer = VersionWord(hw, TUNDRO_NVM_VERSION_SECTION_1B);
    if (Blank(pointer)) {
        return;
    }
    // Needs the expected kind in the first word and a zero low nibble in the second. A second word
    // that cannot be read is 0xFFFF and fails the nibble test too.
    if (VersionWord(hw, pointer) != TUNDRO_NVM_SECTION_1B_KIND ||
        (VersionWord(hw, u32(pointer) + 1) & 0xF) != 0) {
        return;
    }
    const u16 c = VersionWord(hw, u32(pointer) + 2);
    const u16 d = VersionWord(hw, u32(pointer) + 3);
    if ((c | d) == 0 || c == 0xFFFF || d == 0xFFFF) {
        return;
    }
    version->sec1b_high = u8(c >> 8);
    version->sec1b_low = u8(c & 0xFF);
    version->sec1b_word = d;
    version->sec1b_valid = 1;
}

void tundro_get_nvm_version(tundro_hw* hw, tundro_nvm_version* version) {
    TUNDRO_ENTER();
    if (version == NULL) {
        return;
    }
    *version = tundro_nvm_version{};
    // Stays 0 for a MAC type without a case below, t102 among them; the major, minor and id fields
    // then keep their initial values.
    u32 version_word = 0;
    switch (hw->mac.type) {
    case tundro_mac_t101:
        version_word = TUNDRO_NVM_VERSION_1;
        break;
    case tundro_mac_t104:
    case tundro_mac_t105:
    case tundro_mac_t106_x:
    case tundro_mac_t106_a:
        version_word = TUNDRO_NVM_VERSION_WORD;
        break;
    default:
        break;
    }
    if (version_word != 0) {
        const u16 word = VersionWord(hw, version_word);
        // The word splits into 4, 8 and 4 bits: 0x2345 gives major 2, minor 0x34 and id 5.
        version->nvm_major = u8(word >> 12);
        version->nvm_minor = u16((word >> 4) & 0xFF);
        version->nvm_id = u8(word & 0xF);
    }
    tundro_get_etk_id(hw, version);
    const u16 w29 = VersionWord(hw, TUNDRO_NVM_VERSION_0);
    version->ver29_major = u8(w29 >> 12);
    version->ver29_minor = u8(w29 & 0xF);
    version->word_2a = VersionWord(hw, TUNDRO_NVM_VERSION_1);
    u16 phy_fw = 0xFFFF;
    // Set back to 0xFFFF on failure in case the call changed it, so an unknown PHY firmware shows
    // as 255 and 255.
    if (tundro_get_phy_firmware_version(hw, &phy_fw) != TUNDRO_SUCCESS) {
        phy_fw = 0xFFFF;
    }
    version->phy_fw_major = u8(phy_fw >> 8);
    version->phy_fw_minor = u8(phy_fw & 0xFF);
    // Section 1B is not read here. A caller that wants it must call tundro_get_version_block_1b
    // after this function, because the record is reset above.
    tundro_get_version_block_17(hw, version);
}
