// The fourth-generation controller (t105): its operation filler, built on the t104's, and the NVM
// words, checksum and flash copy through firmware commands that the t106 shares.
#pragma once
#include "tundro_type.h"

// The t104 setup, then what the t105 changes. Returns the t104 setup's result.
s32 tundro_init_ops_t105(tundro_hw* hw);

// Firmware NVM commands: 0x31 reads words, 0x33 writes one, 0x36 copies the shadow RAM into flash.
#define TUNDRO_HI_CMD_SHADOW_RAM_WRITE 0x33u
#define TUNDRO_HI_CMD_SHADOW_RAM_DUMP 0x36u
#define TUNDRO_HI_NVM_TIMEOUT_MS 500u
#define TUNDRO_HI_NVM_READ_MAX_WORDS 512u
#define TUNDRO_NVM_CHECKSUM_HEADER_WORDS 0x42u // words 0x00-0x41
#define TUNDRO_NVM_CHECKSUM_CHUNK_WORDS 256u
// The resources a firmware read holds: the NVM and the management interface.
#define TUNDRO_SWFW_NVM_THROUGH_FW 0x401u

s32 tundro_init_eeprom_params_t105(tundro_hw* hw);
s32 tundro_read_ee_hostif_t105(tundro_hw* hw, u16 offset, u16* data);
s32 tundro_read_ee_hostif_buffer_t105(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_write_ee_hostif_t105(tundro_hw* hw, u16 offset, u16 data);
s32 tundro_write_ee_hostif_buffer_t105(tundro_hw* hw, u16 offset, u16 words, u16* data);
// One word written with command 0x33; the caller holds the NVM resource.
s32 tundro_write_ee_hostif_data_t105(tundro_hw* hw, u16 offset, u16 data);
s32 tundro_update_flash_t105(tundro_hw* hw);
// The checksum of the NVM, or of `image` (at least 66 words) when one is given: 0..0xFFFF, or a negative
// code.
s32 tundro_calc_checksum_t105(tundro_hw* hw, u16* image, u32 image_words);
s32 tundro_calc_checksum_from_nvm_t105(tundro_hw* hw);
// Adds the section a pointer names to *sum: `fixed_words` from the pointer on, else the length word's.
s32 tundro_checksum_ptr_t105(tundro_hw* hw, u16 pointer, u16 fixed_words, u16* sum, u16* image,
                             u32 image_words);
s32 tundro_validate_eeprom_checksum_t105(tundro_hw* hw, u16* checksum);
s32 tundro_update_eeprom_checksum_t105(tundro_hw* hw);
// Puts the firmware NVM routines into the EEPROM slots (the t105 and both t106 types).
void tundro_set_hostif_nvm_ops_t105(tundro_hw* hw);

// The fourth generation's NVM areas an image write keeps (31 rows, in their order).
#define TUNDRO_T105_PROTECTED_BLOCKS 31u
extern const tundro_protected_block tundro_t105_protected_blocks[TUNDRO_T105_PROTECTED_BLOCKS];
// The table's blocks of a category mask (the eeprom get_protected_blocks slot): -32 without a count.
s32 tundro_get_protected_blocks_t105(tundro_hw* hw, tundro_protected_block* blocks, u16* count,
                                     u32 category_mask, u16* image, u32 image_words);
