// Protected shadow-RAM blocks (quillo_protected.h).
#include "quillo_protected.h"

#include "hwadebug.h"
#include "quillo_nvm.h"

namespace {

// Carries board-owned shadow-RAM words across an image replacement. A caller first counts and
// resolves the blocks of a table, attaches a save buffer to each, reads them from one source and
// then merges them into another. Lengths must be resolved before the read or the merge, because
// both act on the stored length and treat 0 as nothing to do. A block's position is not stored:
// the pointer word is read again from whichever source or target is in use. Nothing is remembered
// here between calls, since all progress lives in the caller's block array.
constexpr u16 kWholeWord = 0xFFFF;

// Every operation names itself on entry.
void Enter(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", name);
}

// A word of the image (bounded by its count) or of the device's SR.
quillo_status_code ReadWord(quillo_hw* hw, u32 word, const u16* image, u32 image_words, u16* value) {
    // The image pointer alone picks the source: with an image `hw` is not used, and without one
    // `image_words` is ignored.
    if (image != NULL) {
        if (word >= image_words) {
            return QUILLO_STATUS_BAD_PARAMETER;
        }
        *value = image[word];
        return QUILLO_STATUS_OK;
    }
    // The SR is addressed in 16 bits: a word beyond that is not in it.
    if (word > 0xFFFF) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The check above makes this cast lossless; without it word 0x10017 would quietly read word
    // 0x17.
    return quillo_read_nvm_word(hw, (u16)word, value);
}

// The block's first word: the pointer plus the offset, or the SR word of a direct block.
quillo_status_code BlockStart(quillo_hw* hw, const quillo_protected_block* block, const u16* image,
                              u32 image_words, u32* start) {
    // The offset applies to indirect blocks only. Pointers of 0xFFFF and 0x7FFF get no special
    // treatment here: the resolver leaves such blocks at length 0, and the reader returns before
    // this call when the length is 0.
    if (!block->indirect) {
        *start = block->sr_word;
        return QUILLO_STATUS_OK;
    }
    u16 pointer = 0;
    const quillo_status_code status = ReadWord(hw, block->sr_word, image, image_words, &pointer);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    *start = (u32)pointer + block->offset;
    return QUILLO_STATUS_OK;
}

// Every block has its save buffer, checked before any of them is touched.
bool AllBuffered(const quillo_protected_block* blocks, u16 count) {
    // A count of 0 passes, so an empty batch succeeds as long as its array pointer is not null.
    for (u16 i = 0; i < count; i++) {
        if (blocks[i].save_buffer == NULL) {
            return false;
        }
    }
    return true;
}

} // namespace

// A length of 0 leaves the entry to the resolver, while the direct entry's 1 makes the resolver
// return at once. The full mask lets a merge take saved words whole. Callers work on copies and
// must set save_buffer in them, since reading and writing both refuse a null one.
const quillo_protected_block quillo_protected_blocks_builtin[QUILLO_PROTECTED_BUILTIN_BLOCKS] = {
    {.sr_word = 0x17,
     .length_kind = QUILLO_PROTECTED_KIND_128,
     .indirect = TRUE,
     .offset = 0,
     .length = 0,
     .preserve_mask = kWholeWord,
     .save_buffer = NULL},
    {.sr_word = 0x30,
     .length_kind = QUILLO_PROTECTED_KIND_64,
     .indirect = TRUE,
     .offset = 0,
     .length = 0,
     .preserve_mask = kWholeWord,
     .save_buffer = NULL},
    {.sr_word = 0x31,
     .length_kind = QUILLO_PROTECTED_KIND_64,
     .indirect = TRUE,
     .offset = 0,
     .length = 0,
     .preserve_mask = kWholeWord,
     .save_buffer = NULL},
    // The word itself: its length is known from the start.
    {.sr_word = 0x33,
     .length_kind = QUILLO_PROTECTED_KIND_64,
     .indirect = FALSE,
     .offset = 0,
     .length = 1,
     .preserve_mask = kWholeWord,
     .save_buffer = NULL},
    {.sr_word = 0x37,
     .length_kind = QUILLO_PROTECTED_KIND_4096,
     .indirect = TRUE,
     .offset = 0,
     .length = 0,
     .preserve_mask = kWholeWord,
     .save_buffer = NULL},
};

quillo_status_code quillo_get_protected_blocks(quillo_hw* hw, quillo_protected_block* blocks, u16* count,
                                               u32 type_mask, const u16* image, u32 image_words) {
    Enter("quillo_get_protected_blocks");
    if (count == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    return quillo_get_protected_blocks_from_table(hw, quillo_protected_blocks_builtin,
                                                  QUILLO_PROTECTED_BUILTIN_BLOCKS, blocks, count, type_mask,
                                                  image, image_words);
}

quillo_status_code quillo_get_protected_blocks_from_table(quillo_hw* hw, const quillo_protected_block* table,
                                                          u32 table_length, quillo_protected_block* blocks,
                                                          u16* count, u32 type_mask, const u16* image,
                                                          u32 image_words) {
    Enter("quillo_get_protected_blocks_from_table");
    // An empty table may come with a null pointer, because the loop then never looks at it.
    if (count == NULL || (table == NULL && table_length != 0)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    u16 found = 0;
    for (u32 e = 0; e < table_length; e++) {
        const quillo_protected_block& entry = table[e];
        // Each kind is a single bit, so kinds combine: a mask of 0xC0 (64 | 128) picks 0x17, 0x30,
        // 0x31 and 0x33 from the built-in list and skips 0x37.
        if ((type_mask & entry.length_kind) == 0) {
            continue;
        }
        if (entry.indirect) {
            // Whether the block is there is the device's answer, whatever image is being sized.
            u16 pointer = 0;
            const quillo_status_code status = ReadWord(hw, entry.sr_word, NULL, 0, &pointer);
            if (status != QUILLO_STATUS_OK) {
                return status;
            }
            if (pointer == QUILLO_PROTECTED_POINTER_ABSENT) {
                continue;
            }
        }
        // The counting pass resolves no lengths and so never consults the image. The total is
        // stored only after the whole walk succeeds.
        if (blocks == NULL) {
            found++;
            continue;
        }
        // Tested only once a further entry matches, so a capacity equal to the number of matches
        // is enough. With room for 4 and 5 matches, the fifth fails and the first four stay
        // stored.
        if (found == *count) {
            return QUILLO_STATUS_LIST_TOO_SHORT;
        }
        quillo_protected_block resolved = entry;
        // The length comes from the image when there is one, so a block present on the device but
        // absent from the image is still listed, with length 0.
        const quillo_status_code status = quillo_get_protected_block_size(hw, &resolved, image, image_words);
        // Stored before the status is checked: after a failure the last entry filled is the block
        // that could not be resolved, its length still 0.
        blocks[found++] = resolved;
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
    }
    if (blocks == NULL) {
        *count = found;
    }
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_get_protected_block_size(quillo_hw* hw, quillo_protected_block* block,
                                                   const u16* image, u32 image_words) {
    Enter("quillo_get_protected_block_size");
    if (block == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // A length once found is kept, so resolving the same block against another source needs the
    // length set back to 0 first.
    if (block->length != 0) {
        return QUILLO_STATUS_OK;
    }
    u32 at = block->sr_word;
    if (block->indirect) {
        u16 pointer = 0;
        const quillo_status_code status = ReadWord(hw, block->sr_word, image, image_words, &pointer);
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
        // Neither value is an address to follow. Both give success with length 0, so the length
        // alone does not tell an absent block from an empty one.
        if (pointer == QUILLO_PROTECTED_POINTER_ABSENT || pointer == QUILLO_PROTECTED_POINTER_EMPTY) {
            block->length = 0;
            return QUILLO_STATUS_OK;
        }
        at = pointer;
    }
    u16 word = 0;
    quillo_status_code status = QUILLO_STATUS_OK;
    switch (block->length_kind) {
    case QUILLO_PROTECTED_KIND_64:
    case QUILLO_PROTECTED_KIND_4096:
        status = ReadWord(hw, at, image, image_words, &word);
        if (status == QUILLO_STATUS_OK) {
            // The word holds the count less one: 0x000F gives 16 words, and 0xFFFF gives 0x10000,
            // which needs the 32-bit length.
            block->length = (u32)word + 1;
        }
        return status;
    case QUILLO_PROTECTED_KIND_128:
        status = ReadWord(hw, at + 1, image, image_words, &word);
        if (status == QUILLO_STATUS_OK) {
            // The count sits in the block's second word and is halved, dropping an odd bit: 0x0101
            // gives 0x80 words, and 0 or 1 gives an empty block.
            block->length = (u32)word >> 1;
        }
        return status;
    // Reached only for a block that still needs its length read; an unknown kind with a preset
    // length has already returned success above.
    default:
        return QUILLO_STATUS_BAD_PARAMETER;
    }
}

quillo_status_code quillo_read_protected_block(quillo_hw* hw, quillo_protected_block* block, const u16* image,
                                               u32 image_words) {
    Enter("quillo_read_protected_block");
    if (block == NULL || block->save_buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // A block of no words (pointer 0x7FFF) has nothing to save, wherever its pointer points.
    if (block->length == 0) {
        return QUILLO_STATUS_OK;
    }
    u32 start = 0;
    quillo_status_code status = BlockStart(hw, block, image, image_words, &start);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // Summed in 64 bits because a 32-bit sum could wrap and pass the bounds checks: 0xFFFF +
    // 0xFFFFFFFF would become 0xFFFE.
    const u64 end = (u64)start + block->length;
    if (image != NULL) {
        if (end > image_words) {
            return QUILLO_STATUS_BAD_PARAMETER;
        }
        for (u32 i = 0; i < block->length; i++) {
            block->save_buffer[i] = image[start + i];
        }
        return QUILLO_STATUS_OK;
    }
    // The device's SR is read in 16-bit counts.
    if (end > 0x10000) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // A 16-bit count cannot express 0x10000 words, hence pieces of at most 0x8000: a block of
    // 0x9000 words is read as 0x8000 and then 0x1000.
    for (u32 done = 0; done < block->length;) {
        const u32 left = block->length - done;
        u16 words = (u16)(left > 0x8000 ? 0x8000 : left);
        // The count is passed by pointer and may come back changed, so the request is kept to
        // compare with; a different count ends the read as a failure.
        const u16 wanted = words;
        status = quillo_read_nvm_buffer(hw, (u16)(start + done), &words, block->save_buffer + done);
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
        if (words != wanted) {
            return QUILLO_STATUS_FAILURE;
        }
        done += wanted;
    }
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_write_protected_block(quillo_hw* hw, quillo_protected_block* block, u16* image,
                                                u32 image_words) {
    Enter("quillo_write_protected_block");
    if (block == NULL || block->save_buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The position comes from the target's own pointer, so a block saved from 0x4000 lands at
    // 0x5000 if the new image's pointer says 0x5000.
    u32 start = block->sr_word;
    if (block->indirect) {
        u16 pointer = 0;
        const quillo_status_code status = ReadWord(hw, block->sr_word, image, image_words, &pointer);
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
        // Tested before the length, so an absent target is an error even for a block with no words
        // to merge.
        if (pointer == QUILLO_PROTECTED_POINTER_ABSENT) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Error. Cannot merge record %d",
                                "quillo_write_protected_block", (int)block->sr_word);
            return QUILLO_STATUS_CONFIG_ERROR;
        }
        start = (u32)pointer + block->offset;
    }
    if (block->length == 0) {
        return QUILLO_STATUS_OK;
    }
    // The whole block must fit its target before the first word is merged: a block that runs past the
    // device's shadow RAM would otherwise be written in part.
    const u64 end = (u64)start + block->length;
    const u64 limit = image != NULL ? image_words : hw->nvm.sr_size;
    // An image may hold more than 0x10000 words, but the device word read below takes a 16-bit
    // address, so that bound applies to images too. A block ending exactly at the limit fits.
    if (end > limit || end > 0x10000) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    for (u32 i = start; i < end; i++) {
        const u16 saved = block->save_buffer[i - start];
        u16 merged = saved;
        // The device's word matters only for the bits the mask leaves to it.
        if (block->preserve_mask != kWholeWord) {
            u16 device = 0;
            // The unmasked bits come from the device at the target's word index, even when merging
            // into an image; the image's own word is replaced entirely.
            const quillo_status_code status = quillo_read_nvm_word(hw, (u16)i, &device);
            if (status != QUILLO_STATUS_OK) {
                return status;
            }
            // With mask 0x00FF, device word 0x1234 and saved word 0xABCD, the result is 0x12CD.
            merged = (u16)((device & ~block->preserve_mask) | (saved & block->preserve_mask));
        }
        if (image != NULL) {
            image[i] = merged;
            continue;
        }
        const quillo_status_code status = __quillo_write_nvm_word(hw, i, &merged);
        // Words written before a failure stay written; nothing is rolled back.
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
    }
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_read_protected_blocks(quillo_hw* hw, quillo_protected_block* blocks, u16 count,
                                                const u16* image, u32 image_words) {
    Enter("quillo_read_protected_blocks");
    if (blocks == NULL || !AllBuffered(blocks, count)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    for (u16 i = 0; i < count; i++) {
        // On a failure the blocks before this one already have their save buffers filled.
        const quillo_status_code status = quillo_read_protected_block(hw, &blocks[i], image, image_words);
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
    }
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_write_protected_blocks(quillo_hw* hw, quillo_protected_block* blocks, u16 count,
                                                 u16* image, u32 image_words) {
    Enter("quillo_write_protected_blocks");
    if (blocks == NULL || !AllBuffered(blocks, count)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    for (u16 i = 0; i < count; i++) {
        // The fit check covers one block at a time, so blocks merged before a failing one remain
        // in the target.
        const quillo_status_code status = quillo_write_protected_block(hw, &blocks[i], image, image_words);
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
    }
    return QUILLO_STATUS_OK;
}
