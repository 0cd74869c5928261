// The second-generation controller (t102, also on the t103 adapters): its operation filler, reset,
// start, PHY choice, physical layers, analog port, EEPROM read dispatch and the NVM areas an image write
// keeps. Its link operations are in tundro_t102_link.h.
#pragma once
#include "tundro_type.h"

// Polls and pauses of the reset and the analog port.
#define TUNDRO_T102_RESET_POLLS 10u // device control, 1 us apart
#define TUNDRO_T102_RESET_SETTLE_MS 50u
#define TUNDRO_T102_ANALOG_US 10u
// The EEPROM read register reaches words up to this one; beyond it the lines are bit-banged.
#define TUNDRO_T102_EERD_LAST_WORD 0x3FFFu

// The generic operations, then the t102's (see the filler for the order). Returns the generic filler's
// result.
s32 tundro_init_ops_t102(tundro_hw* hw);
s32 tundro_reset_hw_t102(tundro_hw* hw);
s32 tundro_start_hw_t102(tundro_hw* hw);
// Revision-0 silicon: its own start without the generic one.
s32 tundro_start_hw_rev_0_t102(tundro_hw* hw);
// The PHY, else the module in the cage; phy.type 1 (none) when neither answers, TUNDRO_ERR_SFP_NOT_SUPPORTED
// for a module the board does not take.
s32 tundro_identify_phy_t102(tundro_hw* hw);
// The PHY operations for the board and the PHY found; the identification's status.
s32 tundro_init_phy_ops_t102(tundro_hw* hw);
u64 tundro_get_supported_physical_layer_t102(tundro_hw* hw);
s32 tundro_enable_rx_dma_t102(tundro_hw* hw, u32 value);
s32 tundro_read_analog_reg8_t102(tundro_hw* hw, u32 reg, u8* value);
s32 tundro_write_analog_reg8_t102(tundro_hw* hw, u32 reg, u8 value);
s32 tundro_read_eeprom_t102(tundro_hw* hw, u16 offset, u16* data);
s32 tundro_read_eeprom_buffer_t102(tundro_hw* hw, u16 offset, u16 words, u16* data);
// The t102's NVM areas an image write keeps (15 rows, in their order).
#define TUNDRO_T102_PROTECTED_BLOCKS 15u
extern const tundro_protected_block tundro_t102_protected_blocks[TUNDRO_T102_PROTECTED_BLOCKS];
// The table's blocks of a category mask (the eeprom get_protected_blocks slot): -32 without a count.
s32 tundro_get_protected_blocks_t102(tundro_hw* hw, tundro_protected_block* blocks, u16* count,
                                     u32 category_mask, u16* image, u32 image_words);
// The receive user-priority to traffic-class map (map[i] for user priority i).
void tundro_get_user_priority_map_generic(tundro_hw* hw, u8* map);
