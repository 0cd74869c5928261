// Protected shadow-RAM blocks: areas of the shadow RAM (SR) that belong to the board and are carried from
// the current NVM into a new image when the image replaces it. A block is either the SR word itself
// (direct) or the area an SR pointer word locates (indirect); its length is resolved from the SR of the
// device or from an image in memory. Blocks are read into save buffers the caller supplies and merged back
// into a new image (or into the device's SR) word by word under a preserve mask.
//
// An image here is an array of SR words with its word count; a NULL image means the device's SR. Every
// word taken from an image is bounded by that count first: an image is outside input.
#pragma once
#include "quillo_type.h"

// Length kinds; each is also the block's bit in a caller's type mask.
#define QUILLO_PROTECTED_KIND_64 64u     // length = (word at P) + 1
#define QUILLO_PROTECTED_KIND_128 128u   // length = (word at P + 1) >> 1
#define QUILLO_PROTECTED_KIND_4096 4096u // length = (word at P) + 1
// A pointer of 0xFFFF: the block is absent. 0x7FFF: present, of length 0.
#define QUILLO_PROTECTED_POINTER_ABSENT 0xFFFFu
#define QUILLO_PROTECTED_POINTER_EMPTY 0x7FFFu
// Entries of the built-in list.
#define QUILLO_PROTECTED_BUILTIN_BLOCKS 5u

struct quillo_protected_block {
    u32 sr_word;       // the word that locates the block, or the block's first word when direct
    u32 length_kind;   // QUILLO_PROTECTED_KIND_*
    BOOLEAN indirect;  // the SR word holds a pointer to the block
    u32 offset;        // added to the pointer
    u32 length;        // in words; 0 until resolved
    u16 preserve_mask; // the bits of each word the merge takes from the saved words
    u16* save_buffer;  // `length` words, the caller's
};

// The built-in list (0x17, 0x30, 0x31, 0x33, 0x37).
extern const quillo_protected_block quillo_protected_blocks_builtin[QUILLO_PROTECTED_BUILTIN_BLOCKS];

// The blocks of the built-in list whose kind is in `type_mask`, with their lengths resolved from `image`
// (NULL: the device). Without an array the number of such blocks goes into `count`; with one, `count` is
// its capacity on entry and is left as it is (-55 when more blocks match). -5 without `count`.
quillo_status_code quillo_get_protected_blocks(quillo_hw* hw, quillo_protected_block* blocks, u16* count,
                                               u32 type_mask, const u16* image, u32 image_words);
// The same over a table of `table_length` entries. Whether an indirect entry is there at all is decided
// by the device's SR word (a pointer of 0xFFFF leaves the entry out), also when an image is given.
quillo_status_code quillo_get_protected_blocks_from_table(quillo_hw* hw, const quillo_protected_block* table,
                                                          u32 table_length, quillo_protected_block* blocks,
                                                          u16* count, u32 type_mask, const u16* image,
                                                          u32 image_words);
// Resolves `block->length` (kept when already non-zero). -5 for a word outside the image or an unknown kind.
quillo_status_code quillo_get_protected_block_size(quillo_hw* hw, quillo_protected_block* block,
                                                   const u16* image, u32 image_words);
// Copies the block's words into its save buffer. -5 without a save buffer or for a block that does not lie
// wholly inside the image.
quillo_status_code quillo_read_protected_block(quillo_hw* hw, quillo_protected_block* block, const u16* image,
                                               u32 image_words);
// Merges the saved words into the image (NULL: writes them into the device's SR): each word keeps the
// device's bits outside the preserve mask. -4 when the block's pointer reads 0xFFFF, -5 (nothing merged)
// for a block that does not lie wholly inside the image, or the device's shadow RAM.
quillo_status_code quillo_write_protected_block(quillo_hw* hw, quillo_protected_block* block, u16* image,
                                                u32 image_words);
// Every block in order, the first failure ending the walk; -5 for a missing array or when any block lacks
// a save buffer (checked before anything is read or merged).
quillo_status_code quillo_read_protected_blocks(quillo_hw* hw, quillo_protected_block* blocks, u16 count,
                                                const u16* image, u32 image_words);
quillo_status_code quillo_write_protected_blocks(quillo_hw* hw, quillo_protected_block* blocks, u16 count,
                                                 u16* image, u32 image_words);
