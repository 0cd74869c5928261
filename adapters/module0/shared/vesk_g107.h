// The chip file of the g107 and g108 (MAC types 9 to 12; 9 and 11 are the first revisions, 10 and 12
// the second): single-port copper MACs with the qep PHY (0x02A80380), a Microwire or SPI EEPROM, and
// the g108's transmit-FIFO workaround (vesk_g107.cpp); and the qep PHY's tuning: the register script
// after resets, the DSP and FFE adjustments after link changes, the TTL workaround, the cable length
// from the AGC readings and the duplex correction after a downshift (vesk_g107_qep.cpp).
#pragma once
#include "vesk_hw.h"

// NVM word of the SPI parts: bits 12:10 give the size, 1 << (field + 7) words.
#define VESK_G107_NVM_SIZE_WORD 0x0012u
#define VESK_G107_NVM_SIZE_MASK 0x1C00u
#define VESK_G107_NVM_SIZE_SHIFT 10
#define VESK_G107_NVM_SIZE_BASE 7

// The g108's transmit FIFO: packets with a 16-byte FIFO header, padded to 16 bytes, and the region near
// the end of the FIFO that a packet must not reach while the FIFO wraps.
#define VESK_G108_FIFO_HEADER 0x10u
#define VESK_G108_FIFO_ALIGN_MASK 0xFu
#define VESK_G108_FIFO_SMALL_PACKET 0x3F0u
#define VESK_G108_FIFO_WRAP_REGION 0x3E0u
#define VESK_G107_PBA_START_MASK 0xFFFFu
#define VESK_G107_PBA_START_UNIT 128u
#define VESK_G107_PBA_SIZE_SHIFT 16
#define VESK_G107_PBA_SIZE_UNIT 1024u

// ---- qep PHY registers (page << 5 | register above 15)
// ------------------------------------------------------
#define VESK_QEP_LP_ABILITY_100_FULL 0x0100u // register 5 bit 8
#define VESK_QEP_LP_ABILITY_10_FULL 0x0040u  // register 5 bit 6
#define VESK_QEP_AN_EXPANSION 6u
#define VESK_QEP_AN_EXPANSION_LP_AN_ABLE 0x0001u
#define VESK_QEP_AN_EXPANSION_PD_FAULT 0x0010u
#define VESK_QEP_IDLE_ERROR_REG 10u
#define VESK_QEP_IDLE_ERROR_MASK 0x00FFu
#define VESK_QEP_LED_REG 20u
#define VESK_QEP_LED_REG_D3_LPLU 0x0010u // bit 4 on the second revisions
#define VESK_QEP_LED_REG_BIT5 0x0020u    // cleared by the LED set-up
#define VESK_QEP_DSP_MASK 0xC000u        // bits 15:14 of the DSP registers
#define VESK_QEP_DSP_LINK_DOWN 0x8000u   // bit 15 set again while the link is down
#define VESK_QEP_AGC_SHIFT 7
#define VESK_QEP_AGC_LIMIT 127u
#define VESK_QEP_DSP_RESET 0x1F33u
#define VESK_QEP_DSP_RESET_PULSE 0x0002u
#define VESK_QEP_FFE 0x1F35u
#define VESK_QEP_FFE_APPLIED 0x0069u
#define VESK_QEP_FFE_DEFAULT 0x002Au
#define VESK_QEP_FORCE_REG 0x2F5Bu
#define VESK_QEP_FORCE_VALUE 0x0003u
#define VESK_QEP_TRIM_VALUE 0x20D0u
#define VESK_QEP_TRIM_STATUS 0x20D1u
#define VESK_QEP_TRIM_DONE 0x0100u // 0x20D1 bit 8
#define VESK_QEP_TRIM_TARGET 0x20DCu
#define VESK_QEP_TRIM_COMMIT 0x20DEu
#define VESK_QEP_TRIM_COMMIT_VALUE 0x0002u
#define VESK_QEP_CONTROL_FORCED_1000 0x0140u
#define VESK_QEP_CONTROL_RESTART_AN 0x3300u
// The four channels' DSP and AGC registers.
#define VESK_QEP_DSP_CHANNELS 4
extern const u32 vesk_qep_dsp_registers[VESK_QEP_DSP_CHANNELS];
extern const u32 vesk_qep_agc_registers[VESK_QEP_DSP_CHANNELS];

// DSP adjustment states (`chip_data.g107.dsp_state`) and FFE states (`ffe_state`).
#define VESK_G107_DSP_OFF 0u
#define VESK_G107_DSP_ENABLED 1u
#define VESK_G107_DSP_APPLIED 2u
#define VESK_G107_FFE_ENABLED 0u
#define VESK_G107_FFE_APPLIED 1u

// ---- chip set-up, reset and initialisation (vesk_g107.cpp)
// ---------------------------------------------------
s32 vesk_init_mac_params_g107(vesk_hw* hw);
s32 vesk_init_nvm_params_g107(vesk_hw* hw);
s32 vesk_init_phy_params_g107(vesk_hw* hw);
// 0; VESK_E_CONFIG for a g107 whose I/O-port window is missing, the only way its device reset reaches it.
s32 vesk_reset_hw_g107(vesk_hw* hw);
s32 vesk_init_hw_g107(vesk_hw* hw);
void vesk_clear_hw_cntrs_g107(vesk_hw* hw);
s32 vesk_setup_copper_link_g107(vesk_hw* hw);
s32 vesk_setup_led_g107(vesk_hw* hw);
s32 vesk_cleanup_led_g107(vesk_hw* hw);
s32 vesk_phy_hw_reset_g107(vesk_hw* hw);
void vesk_power_down_phy_g107(vesk_hw* hw);
// For the transmit path: before each packet (VESK_E_FIFO_BUSY while transmit work is pending) and after.
s32 vesk_fifo_workaround_g108(vesk_hw* hw, u16 packet_length);
void vesk_update_tx_fifo_head_g108(vesk_hw* hw, u32 packet_length);

// ---- qep tuning (vesk_g107_qep.cpp)
// --------------------------------------------------------------------------
s32 vesk_phy_init_script_g107(vesk_hw* hw);
s32 vesk_config_dsp_after_link_change_g107(vesk_hw* hw, bool link_up);
s32 vesk_check_for_link_g107(vesk_hw* hw);
s32 vesk_get_link_up_info_g107(vesk_hw* hw, u16* speed, u16* duplex);
s32 vesk_get_cable_length_qep_g107(vesk_hw* hw);
s32 vesk_set_d3_lplu_state_g107(vesk_hw* hw, bool active);
s32 vesk_qep_ttl_workaround_g108(vesk_hw* hw);
void vesk_set_ttl_workaround_state_g107(vesk_hw* hw, bool enable);
bool vesk_ttl_workaround_enabled_g107(vesk_hw* hw);
void vesk_init_script_state_g107(vesk_hw* hw, bool enable);
void vesk_get_dsp_config_g107(vesk_hw* hw, u32* state);
void vesk_set_dsp_config_g107(vesk_hw* hw, u32 state);
void vesk_get_ffe_config_g107(vesk_hw* hw, u32* state);
void vesk_set_ffe_config_g107(vesk_hw* hw, u32 state);
