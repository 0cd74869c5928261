// The g129/g130 (MAC types 33, 34) and g131 (type 35) chip files of the gigabit shared code. Both build
// on the g124-class file and differ from it in their NVM: a shadow RAM loaded from an external flash and
// written back on request, or, without flash, the iNVM (64 one-time-programmable dwords of records).
//
//   vesk_g129_nvm.cpp    install, NVM parameters, shadow RAM, checksums, flash update, semaphores, iNVM
//   vesk_g129_init.cpp   hardware init with the PHY start-up reset, configuration done, g131 copper link,
//                        LPLU and EEE
#pragma once
#include "vesk_hw.h"

// ---- NVM, semaphores, iNVM (g129 file)
s32 vesk_init_nvm_params_g129(vesk_hw* hw);
s32 vesk_acquire_nvm_g129(vesk_hw* hw);
void vesk_release_nvm_g129(vesk_hw* hw);
s32 vesk_read_nvm_srrd_g129(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_write_nvm_srwr_g129(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_update_nvm_checksum_g129(vesk_hw* hw);
s32 vesk_validate_nvm_checksum_g129(vesk_hw* hw);
s32 vesk_read_invm_g129(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_valid_led_default_g129(vesk_hw* hw, u16* data);
s32 vesk_get_hw_semaphore_g129(vesk_hw* hw);
s32 vesk_update_flash_g129(vesk_hw* hw);
s32 vesk_pool_flash_update_done_g129(vesk_hw* hw);
s32 vesk_write_nvm_srwr(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_read_invm_word_g129(vesk_hw* hw, u8 word, u16* value);

// ---- the same for the g131 file
s32 vesk_init_nvm_params_g131(vesk_hw* hw);
s32 vesk_acquire_nvm_g131(vesk_hw* hw);
void vesk_release_nvm_g131(vesk_hw* hw);
s32 vesk_read_nvm_srrd_g131(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_write_nvm_srwr_g131(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_update_nvm_checksum_g131(vesk_hw* hw);
s32 vesk_validate_nvm_checksum_g131(vesk_hw* hw);
s32 vesk_read_invm_g131(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_valid_led_default_g131(vesk_hw* hw, u16* data);
s32 vesk_get_hw_semaphore_g131(vesk_hw* hw);
bool vesk_get_flash_presence_g131(vesk_hw* hw);
s32 vesk_update_flash_g131(vesk_hw* hw);
s32 vesk_pool_flash_update_done_g131(vesk_hw* hw);
s32 __vesk_write_nvm_srwr(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_read_invm_word_g131(vesk_hw* hw, u8 word, u16* value);

// ---- hardware init, PHY start-up, link power
s32 vesk_phy_startup_workaround_g129(vesk_hw* hw);
s32 vesk_phy_startup_workaround_g131(vesk_hw* hw);
s32 vesk_get_cfg_done_g129(vesk_hw* hw);
s32 vesk_get_cfg_done_g131(vesk_hw* hw);
s32 vesk_set_eee_g131(vesk_hw* hw, bool advertise_2500, bool advertise_1000, bool advertise_100);
