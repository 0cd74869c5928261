// The chip file of the g109, g110, g111, g112 and g113 (MAC types 13 to 17): copper, fibre and
// internal-SerDes ports chosen by the PCI device id, an SPI EEPROM or (types 15 to 17) an on-chip flash
// behind the EEPROM registers, and the hardware semaphores every NVM operation and PHY access takes.
//
//   vesk_g109_nvm.cpp  the SMBI/SWESMBI semaphore and the EXTCNF_CTRL ownership, the NVM parameters,
//                      the forced NVM bits, the EEWR write, the checksum update with its flash commit,
//                      the flash checksum fix and the LED default
//   vesk_g109.cpp      install, MAC and PHY parameters, PHY identification, low-power link-up, the
//                      fixed hardware bits, reset and initialisation, the VLAN clear that keeps the
//                      manageability VLAN, the g112/g113 manageability mode and LED, the g109's locally
//                      administered address, link set-up and the SerDes link state machine
#pragma once
#include "vesk_hw.h"
#include "vesk_mac.h"

// ---- registers of this chip file ------------------------------------------------------------------------
#define VESK_G109_SW_SEMAPHORE2 0x05B58u            // second semaphore register
#define VESK_G109_SW_SEMAPHORE2_CLEANED 0x00000002u // bit 1: the SMBI clean-up ran (types 13, 14)
#define VESK_G109_EECD_FLASH_PRESENT 0x00018000u    // bits 16:15 both set: flash behind the EEPROM registers
#define VESK_G109_EECD_FLASH_UPDATE 0x00080000u     // bit 19: start a flash commit; reads set while it runs
#define VESK_G109_EECD_BIT20 0x00100000u            // bit 20: cleared by the NVM init on flash parts
#define VESK_G109_EECD_SIZE_MASK 0x00007800u        // bits 14:11: log2(words) - 6
#define VESK_G109_EECD_SIZE_SHIFT 11
#define VESK_G109_EECD_SIZE_BASE 6
#define VESK_G109_EECD_MAX_SIZE_EXPONENT 14
#define VESK_G109_EECD_REQ_GNT_BITS 0x000000C0u // bits 7:6 cleared after a reset of types 13, 14
#define VESK_G109_FLOP_SECTOR_ERASE_MASK 0x0000FF00u
#define VESK_G109_FLOP_NUMONYX_SECTOR_ERASE 0xDBu // a part that needs the firmware reset before a commit
#define VESK_G109_HICR_COMMIT_ARM 0x00000040u     // host-interface control: first write before a commit
#define VESK_G109_HICR_COMMIT_FIRE 0x00000080u    // second write
#define VESK_G109_TARC0_SET_G109 0x07800000u // bits 26:23 (types 13, 14)
#define VESK_G109_TARC0_SET_G112 0x04000000u // bit 26 (types 16, 17)
#define VESK_G109_TARC1_CLEAR 0x60000000u    // bits 30:29
#define VESK_G109_TARC1_SET 0x07400000u      // bits 26:24 and 22
#define VESK_G109_CTRL_BIT29 0x20000000u
#define VESK_G109_CTRL_EXT_BIT19 0x00080000u
#define VESK_G109_CTRL_EXT_BIT22 0x00400000u
#define VESK_G109_CTRL_EXT_BIT23 0x00800000u
#define VESK_G109_REG_1100 0x01100u
#define VESK_G109_REG_1100_BIT0 0x00000001u
#define VESK_G109_PCIE_CTRL_BIT22 0x00400000u
#define VESK_G109_PCIE_CTRL_BIT27 0x08000000u
#define VESK_G109_REG_5B64 0x05B64u
#define VESK_G109_REG_5B64_BIT0 0x00000001u
#define VESK_G109_SERDES_CTRL 0x00024u // types 13, 14: written before the fibre/SerDes set-up
#define VESK_G109_SERDES_CTRL_VALUE 0x00000400u
#define VESK_G109_CFG_DONE 0x01010u // bit 18: the manageability configuration cycle completed
#define VESK_G109_CFG_DONE_BIT 0x00040000u
#define VESK_G109_LPLU_CTRL 0x00F10u // g112/g113: bit 1 D0, bit 2 D3 low-power link-up
#define VESK_G109_LPLU_D0 0x00000002u
#define VESK_G109_LPLU_D3 0x00000004u
#define VESK_G109_LED_IVRT_BYTE 0x40u // bit 6 of each LED byte
#define VESK_G109_LED_MODE_ON 0x0Eu

// ---- NVM words of this chip file -----------------------------------------------------------------------
#define VESK_G109_NVM_WORD_19 0x0019u
#define VESK_G109_NVM_WORD_19_SET 0x1000u // bit 12, forced on every write
#define VESK_G109_NVM_WORD_1B 0x001Bu
#define VESK_G109_NVM_WORD_1B_G112_MASK 0xFFBFu // clears bit 6 (type 16)
#define VESK_G109_NVM_WORD_1B_MASK 0xFC3Fu      // clears bits 9:6 (types 13, 14, 15, 17)
#define VESK_G109_NVM_WORD_4A 0x004Au
#define VESK_G109_NVM_WORD_4A_MASK 0xFFDFu // clears bit 5 (flash types 15 to 17)
#define VESK_G109_NVM_FIX_FLAG 0x0010u     // word 0x10 bit 4: the checksum fix is not wanted
#define VESK_G109_NVM_FIX_FLAG_BIT 0x0010u
#define VESK_G109_NVM_FIX_WORD 0x0023u // word 0x23 bit 15: the fix was applied
#define VESK_G109_NVM_FIX_WORD_BIT 0x8000u
#define VESK_G109_NVM_MNG_MODE 0x000Fu // g112/g113: bits 14:13 the manageability mode
#define VESK_G109_NVM_MNG_MODE_MASK 0x6000u
#define VESK_G109_FLASH_WORDS 2048u
#define VESK_G109_LED_DEFAULT_G111 0x1811u
#define VESK_G109_LED_INVALID_G111 0xF746u

// SerDes link states (`mac.serdes_state`).
#define VESK_SERDES_LINK_DOWN 0u
#define VESK_SERDES_LINK_AUTONEG_PROGRESS 1u
#define VESK_SERDES_LINK_AUTONEG_COMPLETE 2u
#define VESK_SERDES_LINK_FORCED_UP 3u

// ---- semaphores and NVM (vesk_g109_nvm.cpp) --------------------------------------------------------------
s32 vesk_get_hw_semaphore_g109(vesk_hw* hw);
// The g109's release gives both bits back, which is exactly the generic release (the logic lives there).
void vesk_put_hw_semaphore_g109(vesk_hw* hw);
s32 vesk_get_hw_semaphore_g111(vesk_hw* hw);
void vesk_put_hw_semaphore_g111(vesk_hw* hw);
s32 vesk_get_hw_semaphore_g112(vesk_hw* hw);
void vesk_put_hw_semaphore_g112(vesk_hw* hw);
s32 vesk_acquire_nvm_g109(vesk_hw* hw);
void vesk_release_nvm_g109(vesk_hw* hw);
s32 vesk_init_nvm_params_g109(vesk_hw* hw);
s32 vesk_write_nvm_g109(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_write_nvm_eewr_g109(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_validate_nvm_bits_g109(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_update_nvm_checksum_g109(vesk_hw* hw);
s32 vesk_validate_nvm_checksum_g109(vesk_hw* hw);
s32 vesk_fix_nvm_checksum_g109(vesk_hw* hw);
s32 vesk_valid_led_default_g109(vesk_hw* hw, u16* data);

// ---- set-up, reset, initialisation and link (vesk_g109.cpp) ---------------------------------------------
s32 vesk_init_mac_params_g109(vesk_hw* hw);
s32 vesk_init_phy_params_g109(vesk_hw* hw);
s32 vesk_get_phy_id_g109(vesk_hw* hw);
s32 vesk_get_cfg_done_g109(vesk_hw* hw);
s32 vesk_set_d0_lplu_state_g109(vesk_hw* hw, bool active);
s32 vesk_set_d0_lplu_state_g112(vesk_hw* hw, bool active);
s32 vesk_set_d3_lplu_state_g112(vesk_hw* hw, bool active);
void vesk_power_down_phy_g109(vesk_hw* hw);
void vesk_initialize_hw_bits_g109(vesk_hw* hw);
s32 vesk_reset_hw_g109(vesk_hw* hw);
s32 vesk_init_hw_g109(vesk_hw* hw);
void vesk_clear_vfta_g109(vesk_hw* hw);
bool vesk_check_mng_mode_g112(vesk_hw* hw);
s32 vesk_led_on_g112(vesk_hw* hw);
bool vesk_get_laa_state_g109(vesk_hw* hw);
void vesk_set_laa_state_g109(vesk_hw* hw, bool state);
s32 vesk_read_mac_addr_g109(vesk_hw* hw);
bool vesk_check_phy_g112(vesk_hw* hw);
s32 vesk_setup_link_g109(vesk_hw* hw);
s32 vesk_setup_copper_link_g109(vesk_hw* hw);
s32 vesk_setup_fiber_serdes_link_g109(vesk_hw* hw);
s32 vesk_check_for_serdes_link_g109(vesk_hw* hw);
void vesk_clear_hw_cntrs_g109(vesk_hw* hw);
