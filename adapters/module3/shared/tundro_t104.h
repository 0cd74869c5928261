// The third-generation controller (t104): its NVM as a shadow RAM behind EERD/EEWR with the copy into
// flash, the software/firmware semaphore protocol with the register semaphore (which the fourth
// generation reuses), device reset, start, copper link, LED blinking and the thermal sensor.
#pragma once
#include "tundro_type.h"

s32 tundro_init_ops_t104(tundro_hw* hw);
// The PHY operations of the t104 and t105: the generic ones with the chip's own choices over them (no PHY
// reset, the copper PHY's power switch); also the chip's phy.ops.init, so that running it again keeps them.
s32 tundro_init_phy_ops_t104(tundro_hw* hw);

// NVM geometry and shadow-RAM words (each word operation holds the NVM resource).
s32 tundro_init_eeprom_params_t104(tundro_hw* hw);
s32 tundro_read_eerd_t104(tundro_hw* hw, u16 offset, u16* data);
s32 tundro_read_eerd_buffer_t104(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_write_eewr_t104(tundro_hw* hw, u16 offset, u16 data);
s32 tundro_write_eewr_buffer_t104(tundro_hw* hw, u16 offset, u16 words, u16* data);
// The checksum (0..0xFFFF) or TUNDRO_ERR_EEPROM; the caller holds the NVM resource.
s32 tundro_calc_eeprom_checksum_t104(tundro_hw* hw);
s32 tundro_validate_eeprom_checksum_t104(tundro_hw* hw, u16* checksum);
// Writes the checksum word and copies the shadow RAM into flash.
s32 tundro_update_eeprom_checksum_t104(tundro_hw* hw);
s32 tundro_update_flash_t104(tundro_hw* hw);
// 0 once the flash-update-done bit shows, TUNDRO_ERR_EEPROM after 20000 polls.
s32 tundro_poll_flash_update_done_t104(tundro_hw* hw);

// The register semaphore (SMBI, then REGSMP): 0 or TUNDRO_ERR_EEPROM.
s32 tundro_get_swfw_sync_semaphore(tundro_hw* hw);
void tundro_release_swfw_sync_semaphore(tundro_hw* hw);
// Resource masks: software bits mask & 0x1C0F, firmware bits ((mask & 0xF) << 5) | ((mask & 0x1800) << 2),
// the hardware bit 0x10 with the NVM.
u32 tundro_swfw_software_bits(u32 mask);
u32 tundro_swfw_firmware_bits(u32 mask);
u32 tundro_swfw_hardware_bits(u32 mask);
s32 tundro_acquire_swfw_sync_t104(tundro_hw* hw, u32 mask);
void tundro_release_swfw_sync_t104(tundro_hw* hw, u32 mask);
// SW_FW_SYNC read outside the register semaphore: from the t104 on, a read that finds REGSMP free takes
// it, and this gives it straight back.
u32 tundro_read_swfw_sync_bits(tundro_hw* hw);
void tundro_init_swfw_sync_t104(tundro_hw* hw);

s32 tundro_reset_hw_t104(tundro_hw* hw);
s32 tundro_start_hw_t104(tundro_hw* hw);
u32 tundro_get_media_type_t104(tundro_hw* hw);
u64 tundro_get_supported_physical_layer_t104(tundro_hw* hw);
s32 tundro_get_link_capabilities_t104(tundro_hw* hw, u32* speed, bool* autoneg);
s32 tundro_setup_mac_link_t104(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_blink_led_start_t104(tundro_hw* hw, u32 index);
s32 tundro_blink_led_stop_t104(tundro_hw* hw, u32 index);
s32 tundro_get_thermal_sensor_data_t104(tundro_hw* hw);
s32 tundro_init_thermal_sensor_thresh_t104(tundro_hw* hw);

// The t104's NVM areas an image write keeps (20 rows, in their order).
#define TUNDRO_T104_PROTECTED_BLOCKS 20u
extern const tundro_protected_block tundro_t104_protected_blocks[TUNDRO_T104_PROTECTED_BLOCKS];
// The table's blocks of a category mask (the eeprom get_protected_blocks slot): -32 without a count.
s32 tundro_get_protected_blocks_t104(tundro_hw* hw, tundro_protected_block* blocks, u16* count,
                                     u32 category_mask, u16* image, u32 image_words);
