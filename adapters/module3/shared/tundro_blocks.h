// Protected configuration blocks and the NVM version record.
//
// When a whole NVM image is written, the board's own configuration (addresses, manageability and boot
// settings, parts of the LAN core blocks) has to survive. Each MAC type describes those areas as a table
// of `tundro_protected_block` rows; the walk here picks the rows of a category mask, derives lengths that
// the NVM stores, reads the areas and merges saved contents back into an image or the NVM.
//
// Every operation works on the NVM (through the EEPROM entry points) or, when `image` is given, on an
// image of `image_words` words in memory, where any access beyond the image is -32. A pointer of 0xFFFF
// is not an error: the walk skips the block, sizing gives length 0, the merge leaves it out.
#pragma once
#include "tundro_type.h"

// Selects the rows of `table` whose category meets `category_mask`. Without `out_blocks` the number
// selected is stored in *count; with it, *count is its capacity and the selected rows (their lengths
// derived) are copied into it, -25 when it is full before the walk ends. The table's rows are written
// (derived lengths), so callers pass a copy.
s32 tundro_get_protected_blocks_from_table(tundro_hw* hw, tundro_protected_block* table, u16 rows,
                                           tundro_protected_block* out_blocks, u16* count, u32 category_mask,
                                           u16* image, u32 image_words);
// The largest MAC type's table (the fourth generation's has 31 rows).
#define TUNDRO_PROTECTED_BLOCK_ROWS_MAX 32u
// A MAC type's get_protected_blocks: -32 without a count pointer (or for a table above the maximum), else
// the walk above over a fresh copy of `table`, so the constant table keeps its stored lengths.
s32 tundro_get_protected_blocks_of_table(tundro_hw* hw, const tundro_protected_block* table, u16 rows,
                                         tundro_protected_block* out_blocks, u16* count, u32 category_mask,
                                         u16* image, u32 image_words);
// Fills a zero `length` by the category's rule; a non-zero one stays.
s32 tundro_get_protected_block_size_generic(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                            u32 image_words);
// Reads the blocks' contents into their buffers (every buffer is checked before anything is read).
s32 tundro_read_protected_blocks_generic(tundro_hw* hw, tundro_protected_block* blocks, u16 count, u16* image,
                                         u32 image_words);
s32 tundro_read_eeprom_protected_block_generic(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                               u32 image_words);
// Merges the buffers' bits under each block's mask into the image or the NVM.
s32 tundro_write_protected_blocks_generic(tundro_hw* hw, tundro_protected_block* blocks, u16 count,
                                          u16* image, u32 image_words);
s32 tundro_write_eeprom_protected_block_generic(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                                u32 image_words);
// *skip: a 0x1000 block whose first word is not the marker; other categories are always valid.
s32 tundro_validate_protected_block(tundro_hw* hw, tundro_protected_block* block, u16* image, u32 image_words,
                                    bool* skip);

// The version record from the NVM (a failed word read counts as 0xFFFF).
void tundro_get_nvm_version(tundro_hw* hw, tundro_nvm_version* version);
void tundro_get_etk_id(tundro_hw* hw, tundro_nvm_version* version);
void tundro_get_version_block_17(tundro_hw* hw, tundro_nvm_version* version);
void tundro_get_version_block_1b(tundro_hw* hw, tundro_nvm_version* version);
