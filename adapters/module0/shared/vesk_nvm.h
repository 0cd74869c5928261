// NVM layer of the gigabit shared code: the default NVM table, the word read through the EEPROM read
// register, the bit-banged SPI and Microwire EEPROM protocols with the access grant, the 0xBABA checksum
// of words 0x00-0x3F, the part-number (PBA) readers, the version record, the MAC address read, the NVM
// reload and the protected blocks that an image write carries over from the adapter.
#pragma once
#include "vesk_hw.h"

// Access grant on the EEPROM control register.
s32 vesk_acquire_nvm_generic(vesk_hw* hw);
void vesk_release_nvm_generic(vesk_hw* hw);

// Register-driven read (EERD) and the done-bit poll (which: 0 read register, else write register).
s32 vesk_read_nvm_eerd(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_poll_eerd_eewr_done(vesk_hw* hw, int which);

// Bit-banged serial EEPROMs.
s32 vesk_read_nvm_spi(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_read_nvm_microwire(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_write_nvm_spi(vesk_hw* hw, u16 offset, u16 words, u16* data);
// vesk_write_nvm_spi with the NVM semaphore a firmware shares (take/give) held across the whole write,
// each page still requesting the EEPROM interface itself.
s32 vesk_write_nvm_spi_held(vesk_hw* hw, u16 offset, u16 words, u16* data, s32 (*take)(vesk_hw*),
                            void (*give)(vesk_hw*));
s32 vesk_write_nvm_microwire(vesk_hw* hw, u16 offset, u16 words, u16* data);

// The bit-bang primitives of the four serial paths. `eec` is the caller's image of the EEPROM control
// register.
void vesk_raise_eec_clk(vesk_hw* hw, u32* eec);
void vesk_lower_eec_clk(vesk_hw* hw, u32* eec);
void vesk_shift_out_eec_bits(vesk_hw* hw, u16 data, u16 count);
u16 vesk_shift_in_eec_bits(vesk_hw* hw, u16 count);
void vesk_standby_nvm(vesk_hw* hw);
s32 vesk_ready_nvm_eeprom(vesk_hw* hw);
void vesk_stop_nvm(vesk_hw* hw);

// Checksum: words 0x00-0x3F sum to 0xBABA.
s32 vesk_validate_nvm_checksum_generic(vesk_hw* hw);
s32 vesk_update_nvm_checksum_generic(vesk_hw* hw);

void vesk_reload_nvm_generic(vesk_hw* hw);
s32 vesk_read_mac_addr_generic(vesk_hw* hw);

// Part number.
s32 vesk_read_pba_num_generic(vesk_hw* hw, u32* pba);
s32 vesk_read_pba_string_generic(vesk_hw* hw, u8* text, u32 size);
s32 vesk_read_pba_length_generic(vesk_hw* hw, u32* size);
s32 vesk_get_pba_block_size(vesk_hw* hw, const u16* image, u32 image_words, u16* size);
s32 vesk_read_pba_raw(vesk_hw* hw, const u16* image, u32 image_words, u16 max_block_words,
                      vesk_pba_record* pba);
s32 vesk_write_pba_raw(vesk_hw* hw, u16* image, u32 image_words, const vesk_pba_record* pba);

// Version record by MAC type.
void vesk_read_nvm_version(vesk_hw* hw, vesk_nvm_version_info* info);

// Protected blocks. An absent image means the live NVM (through the read and write wrappers); a present
// image is worked on in memory and bounded by image_words.
s32 vesk_get_protected_block_size_generic(vesk_hw* hw, vesk_protected_block* block, const u16* image,
                                          u32 image_words);
s32 vesk_read_protected_blocks_generic(vesk_hw* hw, vesk_protected_block* blocks, u16 count, const u16* image,
                                       u32 image_words);
s32 vesk_write_protected_blocks_generic(vesk_hw* hw, vesk_protected_block* blocks, u16 count, u16* image,
                                        u32 image_words);
// For the chip files: selects the rows of their table that the class mask asks for. Without `blocks`
// it stores the number of rows selected in *count; with `blocks` (room for *count) it copies them
// with their lengths completed.
s32 vesk_get_protected_blocks_from_table(vesk_hw* hw, const vesk_protected_block* table, u16 rows,
                                         vesk_protected_block* blocks, u16* count, u32 class_mask,
                                         const u16* image, u32 image_words);
s32 vesk_validate_protected_block(vesk_hw* hw, const vesk_protected_block* block, const u16* image,
                                  u32 image_words, bool* skip);

// g129 class (their chip file): flash attached, and the iNVM version of the flash-less parts.
bool vesk_get_flash_presence_g129(vesk_hw* hw);
s32 vesk_read_invm_version(vesk_hw* hw, vesk_nvm_version_info* info);
