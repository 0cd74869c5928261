// The chip file of the gigabit LAN built into the I/O hubs and platform hubs (MAC types 19 to 27:
// Hubra g116-g118, Hubrix g119-g123 and type 27).
//
// These controllers have no NVM of their own. Their 2048-word NVM image lives in the LAN region of
// the platform's flash, in one of two banks, and is reached one flash cycle at a time through the
// hub's flash-controller window:
//   vesk_hub_flash.cpp  flash cycles: byte/word/dword reads and writes, retrying writes, bank erase
//   vesk_hub_nvm.cpp    the NVM layer: valid bank, word reads, the shadow RAM that takes word
//                       writes, and the checksum update that commits the image to the other bank
//   vesk_hub.cpp        the chip file's entry, its MAC and PHY parameters
//   vesk_hub_phy.cpp    the software flag, EMI registers, PHY bring-up with the LANPHYPC power cycle,
//                       PHY reset with its post-reset configuration (LCD words, OEM bits, SMBus address)
//   vesk_hub_reset.cpp  global reset, hardware initialisation, counters, bus width, manageability
//                       mode, PHY-reset blocking and configuration done
//   vesk_hub_link.cpp   link set-up and the link check that adapts MAC and PHY to each new link
//   vesk_hub_lpm.cpp    link power management: K1 by PHY and speed, LTR/OBFF, EEE, EMI tuning
//   vesk_hub_rar.cpp    receive addresses under the firmware's locks, their copies in the PHY
//   vesk_hub_power.cpp  low-power link-up, PHY power-down, suspend/resume and the jumbo-frame switch
//
// Everything returns the shared-code statuses of vesk_hw.h (0, VESK_E_NVM -1, VESK_E_CONFIG -3).
#pragma once
#include "vesk_hw.h"

// ---- flash-controller window (offsets from `flash_window`) -----------------------------------------------
// From MAC type 25 on the window sits inside the register window, at CSR base + 0xE000; before, the
// module maps it separately.
#define VESK_HUB_FLASH_WINDOW_OFFSET 0xE000u

#define VESK_HUB_FLASH_REGION 0x00u  // 32 bits: 12:0 region base, 28:16 region limit (4 KB units)
#define VESK_HUB_FLASH_STATUS 0x04u  // 16 bits
#define VESK_HUB_FLASH_CONTROL 0x06u // 16 bits; from MAC type 25 on the upper half of the dword at 0x04
#define VESK_HUB_FLASH_ADDRESS 0x08u // 32 bits: linear byte address of the cycle
#define VESK_HUB_FLASH_DATA 0x10u    // 32 bits: first byte in bits 7:0

#define VESK_HUB_REGION_BASE_MASK 0x00001FFFu
#define VESK_HUB_REGION_LIMIT_SHIFT 16
#define VESK_HUB_REGION_UNIT 4096u

// Flash status.
#define VESK_HUB_FLSTS_DONE 0x0001u  // cycle done (write 1 to clear)
#define VESK_HUB_FLSTS_ERROR 0x0002u // cycle error (write 1 to clear)
#define VESK_HUB_FLSTS_AEL 0x0004u   // written as 1 together with the error bit
#define VESK_HUB_FLSTS_BLOCK_MASK 0x0018u
#define VESK_HUB_FLSTS_BLOCK_SHIFT 3
#define VESK_HUB_FLSTS_IN_PROGRESS 0x0020u
#define VESK_HUB_FLSTS_DESCRIPTOR_VALID 0x4000u

// Flash control.
#define VESK_HUB_FLCTL_GO 0x0001u
#define VESK_HUB_FLCTL_CYCLE_MASK 0x0006u
#define VESK_HUB_FLCTL_CYCLE_READ 0x0000u
#define VESK_HUB_FLCTL_CYCLE_WRITE 0x0004u
#define VESK_HUB_FLCTL_CYCLE_ERASE 0x0006u
#define VESK_HUB_FLCTL_COUNT_MASK 0x0300u
#define VESK_HUB_FLCTL_COUNT_SHIFT 8

#define VESK_HUB_FLASH_OFFSET_MAX 0x00FFFFFFu
#define VESK_HUB_FLASH_CYCLE_TIMEOUT 10000000u // polls, 1 us apart
#define VESK_HUB_FLASH_CYCLE_REPEATS 10u       // after the first attempt of a data cycle
#define VESK_HUB_FLASH_WRITE_RETRIES 100u      // of the retrying writes, 100 us apart
#define VESK_HUB_FLASH_ERASE_FAILURES 10u      // failed erase attempts per bank

// ---- software sequencing (offsets from `flash_window`) ----------------------------------------------------
// One SPI command composed from an opcode menu, instead of the hardware-sequenced cycles above.
#define VESK_HUB_SWSEQ_STATUS 0x90u  // 8 bits
#define VESK_HUB_SWSEQ_CONTROL 0x90u // 24 bits: bits 31:8 of the dword at 0x90 (the status byte written 0)
#define VESK_HUB_SWSEQ_CONTROL_SHIFT 8
#define VESK_HUB_SWSEQ_PREFIX 0x94u   // 16 bits: first prefix opcode in bits 7:0, second in 15:8
#define VESK_HUB_SWSEQ_OPTYPE 0x96u   // 16 bits: two bits per menu entry
#define VESK_HUB_SWSEQ_MENU_LOW 0x98u // menu entries 0-3, entry 0 in bits 7:0
#define VESK_HUB_SWSEQ_MENU_HIGH 0x9Cu // menu entries 4-7

#define VESK_HUB_SSFSTS_IN_PROGRESS 0x01u
#define VESK_HUB_SSFSTS_DONE 0x04u  // write 1 to clear
#define VESK_HUB_SSFSTS_ERROR 0x08u // write 1 to clear

#define VESK_HUB_SSFCTL_GO 0x0002u
#define VESK_HUB_SSFCTL_PREFIX 0x0004u        // send a prefix opcode first
#define VESK_HUB_SSFCTL_SECOND_PREFIX 0x0008u // the second prefix opcode instead of the first
#define VESK_HUB_SSFCTL_MENU_MASK 0x0070u
#define VESK_HUB_SSFCTL_MENU_SHIFT 4
#define VESK_HUB_SSFCTL_COUNT_MASK 0x0300u // data bytes - 1
#define VESK_HUB_SSFCTL_COUNT_SHIFT 8
#define VESK_HUB_SSFCTL_DATA_CYCLE 0x4000u

// ---- device registers of the hub NVM ---------------------------------------------------------------------
#define VESK_HUB_STRAP 0x0000Cu             // bits 5:1: NVM region size in 4 KB units, minus one
#define VESK_HUB_STRAP_NVM_SIZE_MASK 0x1Fu  // after shifting right by one
#define VESK_HUB_EEC_BANK_VALID 0x00000300u // bits 9:8 (MAC types 19, 20): the bank bit is valid
#define VESK_HUB_EEC_BANK1 0x00400000u      // bit 22: bank 1 holds the image

// ---- NVM image layout ------------------------------------------------------------------------------------
#define VESK_HUB_NVM_WORDS 2048u
#define VESK_HUB_SIGNATURE_WORD 0x13u // bits 15:14: 10b valid, 11b erased or being written, 00b retired
#define VESK_HUB_SIGNATURE_BYTE 0x27u // its high byte
#define VESK_HUB_SIGNATURE_MASK 0xC0u // in that byte
#define VESK_HUB_SIGNATURE_VALID 0x80u
#define VESK_HUB_SIGNATURE_WORD_MASK 0xC000u
#define VESK_HUB_SIGNATURE_WORD_VALID 0x8000u
#define VESK_HUB_VALID_CSUM_WORD 0x03u // MAC types 24 to 27: bit 0
#define VESK_HUB_VALID_CSUM_BIT 0x0001u
#define VESK_HUB_VALID_CSUM_WORD_OLD 0x19u // other types: bit 6
#define VESK_HUB_VALID_CSUM_BIT_OLD 0x0040u

// ---- flash access (vesk_hub_flash.cpp) -------------------------------------------------------------------
// Byte offsets are relative to the LAN region (`nvm.flash_base` is added inside); "word offset"
// arguments address 16-bit words (byte offset = 2 x word offset).
s32 vesk_flash_cycle_init_g116(vesk_hw* hw);
s32 vesk_flash_cycle_g116(vesk_hw* hw, u32 timeout);
s32 vesk_read_flash_data_g116(vesk_hw* hw, u32 offset, u8 size, u16* data);
s32 vesk_read_flash_data32_g116(vesk_hw* hw, u32 offset, u32* data);
s32 vesk_write_flash_data_g116(vesk_hw* hw, u32 offset, u8 size, u16 data);
s32 vesk_write_flash_data32_g116(vesk_hw* hw, u32 offset, u32 data);
s32 vesk_read_flash_byte_g116(vesk_hw* hw, u32 offset, u8* data);
s32 vesk_read_flash_word_g116(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_read_flash_dword_g116(vesk_hw* hw, u32 offset, u32* data);
s32 vesk_write_flash_byte_g116(vesk_hw* hw, u32 offset, u8 data);
s32 vesk_write_flash_word_g116(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_retry_write_flash_byte_g116(vesk_hw* hw, u32 offset, u8 byte);
s32 vesk_retry_write_flash_dword_g116(vesk_hw* hw, u32 offset, u32 dword);
s32 vesk_erase_flash_bank_g116(vesk_hw* hw, u32 bank);
// Erases the erase blocks (status bits 4:3) making up [offset, offset + length) of the LAN region, with
// the bank erase's repeats; nothing for length 0. A region whose ends are not on block boundaries is
// refused with nothing erased.
s32 vesk_erase_flash_blocks_g116(vesk_hw* hw, u32 offset, u32 length);

// Polls of one cycle, and of the wait for a busy controller, in the data cycles, the erase and the cycle
// preparation: VESK_HUB_FLASH_CYCLE_TIMEOUT. Only tests of the time-out paths lower it, so that they do
// not poll ten million times.
extern u32 vesk_flash_cycle_timeout_g116;

// ---- NVM (vesk_hub_nvm.cpp) ------------------------------------------------------------------------------
s32 vesk_init_nvm_params_g116(vesk_hw* hw);
s32 vesk_acquire_nvm_g116(vesk_hw* hw);
void vesk_release_nvm_g116(vesk_hw* hw);
s32 vesk_read_nvm_g116(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_read_nvm_g122(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_write_nvm_g116(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_update_nvm_checksum_g116(vesk_hw* hw);
s32 vesk_update_nvm_checksum_g122(vesk_hw* hw);
s32 vesk_validate_nvm_checksum_g116(vesk_hw* hw);
s32 vesk_valid_nvm_bank_detect_g116(vesk_hw* hw, u32* bank);

// ---- chip set-up (vesk_hub.cpp) --------------------------------------------------------------------------
// Called by vesk_setup_init_funcs for MAC types 19 to 27.
void vesk_init_function_pointers_g116(vesk_hw* hw);
s32 vesk_init_mac_params_g116(vesk_hw* hw);
s32 vesk_init_phy_params_g116(vesk_hw* hw); // I/O hub, MAC types 19 to 21
s32 vesk_init_phy_params_g119(vesk_hw* hw); // platform hub, MAC types 22 to 27

// ---- PHY access and configuration (vesk_hub_phy.cpp) -------------------------------------------------------
// The software flag (EXTCNF_CTRL bit 5) guards the PHY's management interface against the firmware and
// the hardware's own PHY configuration. Both time-outs of the acquire fail with VESK_E_CONFIG.
s32 vesk_acquire_swflag_g116(vesk_hw* hw);
void vesk_release_swflag_g116(vesk_hw* hw);
// EMI registers: address to PHY register 16, data through register 17; the caller holds the PHY.
s32 __vesk_access_emi_reg_locked(vesk_hw* hw, u16 address, u16* data, bool read);
s32 vesk_read_emi_reg_locked(vesk_hw* hw, u16 address, u16* data);
s32 vesk_write_emi_reg_locked(vesk_hw* hw, u16 address, u16 data);
s32 vesk_set_mdio_slow_mode_qrd(vesk_hw* hw);
void vesk_gate_hw_phy_config_g116(vesk_hw* hw, bool gate);
void vesk_toggle_lanphypc_g121(vesk_hw* hw);
bool vesk_phy_is_accessible_g119(vesk_hw* hw); // the caller holds the PHY
s32 vesk_init_phy_workarounds_g119(vesk_hw* hw);
s32 vesk_phy_hw_reset_g116(vesk_hw* hw);
s32 vesk_post_phy_reset_g116(vesk_hw* hw);
s32 vesk_sw_lcd_config_g116(vesk_hw* hw);
s32 vesk_oem_bits_config_g116(vesk_hw* hw, bool d0_state);
s32 vesk_write_smbus_addr(vesk_hw* hw); // the caller holds the PHY
void vesk_power_down_phy_g116(vesk_hw* hw);
s32 vesk_qrd_phy_workarounds_g116(vesk_hw* hw);
s32 vesk_qtu_phy_workarounds_g116(vesk_hw* hw);
s32 vesk_qrd_phy_tuning_workaround_g116(vesk_hw* hw);

// ---- reset and hardware initialisation (vesk_hub_reset.cpp) ------------------------------------------------
s32 vesk_reset_hw_g116(vesk_hw* hw);
s32 vesk_init_hw_g116(vesk_hw* hw);
void vesk_initialize_hw_bits_g116(vesk_hw* hw);
void vesk_clear_hw_cntrs_g116(vesk_hw* hw);
s32 vesk_get_bus_info_g116(vesk_hw* hw);
bool vesk_check_mng_mode_g116(vesk_hw* hw);
bool vesk_check_mng_mode_g119(vesk_hw* hw);
s32 vesk_check_reset_block_g116(vesk_hw* hw);
s32 vesk_get_cfg_done_g116(vesk_hw* hw);
void vesk_lan_init_done_g116(vesk_hw* hw);

// ---- LEDs (vesk_hub_led.cpp) --------------------------------------------------------------------------------
// The default identification word: NVM word 4, or 0x1981 when it is blank or unreadable (always 0). The
// g116 routines serve the I/O hubs (19 to 21), the g119 ones the platform hubs (22 to 27).
s32 vesk_valid_led_default_g116(vesk_hw* hw, u16* data);
s32 vesk_id_led_init_g119(vesk_hw* hw);
s32 vesk_cleanup_led_g116(vesk_hw* hw);
s32 vesk_led_on_g116(vesk_hw* hw);
s32 vesk_led_off_g116(vesk_hw* hw);
s32 vesk_setup_led_g119(vesk_hw* hw);
s32 vesk_cleanup_led_g119(vesk_hw* hw);
s32 vesk_led_on_g119(vesk_hw* hw);
s32 vesk_led_off_g119(vesk_hw* hw);

// ---- receive addresses (vesk_hub_rar.cpp) ---------------------------------------------------------------------
// Entries the manageability firmware keeps locked are refused with VESK_E_CONFIG.
s32 vesk_rar_set_g120(vesk_hw* hw, const u8* address, u32 index);
s32 vesk_rar_set_g121(vesk_hw* hw, const u8* address, u32 index);
u32 vesk_calc_rx_da_crc(const u8 address[6]);
// The multicast table and the receive addresses are mirrored into the PHY's wake-up page (MAC type 23 on).
void vesk_update_mc_addr_list_g120(vesk_hw* hw, u8* addresses, u32 count);
void vesk_copy_rx_addrs_to_phy_g116(vesk_hw* hw);

// ---- link power and PHY power states (vesk_hub_power.cpp) -------------------------------------------------
// vesk_configure_k1_g116 expects the PHY taken; the lock-loss workaround answers VESK_E_PHY when ten PHY
// resets did not cure the lock loss (gigabit is then disabled in the PHY control register).
s32 vesk_set_d0_lplu_state_g116(vesk_hw* hw, bool active);
s32 vesk_set_d3_lplu_state_g116(vesk_hw* hw, bool active);
s32 vesk_set_lplu_state_g119(vesk_hw* hw, bool active);
s32 vesk_k1_gig_workaround_qrd(vesk_hw* hw, bool link);
s32 vesk_configure_k1_g116(vesk_hw* hw, bool enable);
void vesk_set_dvlk_lock_loss_workaround_g116(vesk_hw* hw, bool enable);
bool vesk_get_dvlk_lock_loss_workaround_g116(vesk_hw* hw);
s32 vesk_dvlk_lock_loss_workaround_g116(vesk_hw* hw);
void vesk_gig_downshift_workaround_g116(vesk_hw* hw);
void vesk_qep3_phy_powerdown_workaround_g116(vesk_hw* hw);
s32 vesk_qrd_phy_powerdown_workaround_g116(vesk_hw* hw);
void vesk_suspend_workarounds_g116(vesk_hw* hw);
s32 vesk_resume_workarounds_g119(vesk_hw* hw);
// Switches the receive path of MAC types 23 to 27 between normal and jumbo frames; the receive path stays off
// when a step fails.
s32 vesk_qtu_jumbo_workaround_g116(vesk_hw* hw, bool enable);

// ---- link set-up and link check (vesk_hub_link.cpp) ----------------------------------------------------------
// The link check adapts the MAC and the PHY to each new link (gap, EMI timing, K1, LTR/OBFF, EEE, flow
// control) while `mac.link_check_pending` is set, and clears it once it has seen the link.
s32 vesk_setup_link_g116(vesk_hw* hw);
s32 vesk_setup_copper_link_g116(vesk_hw* hw); // MAC types 19 to 23
s32 vesk_setup_copper_link_g121(vesk_hw* hw); // MAC types 24 to 27
s32 vesk_get_link_up_info_g116(vesk_hw* hw, u16* speed, u16* duplex);
s32 vesk_check_for_copper_link_g116(vesk_hw* hw);
// The four platform-hub devices (MAC types 23 and 24) whose K1 must be held off at 1000 Mb/s through register
// 0x0010 bit 8: the link check switches it by speed, the suspend clears it.
bool vesk_hub_k1_speed_device(u16 device_id);

// ---- link power management (vesk_hub_lpm.cpp) ------------------------------------------------------------------
// K1 per PHY and per speed, the latency tolerance report and the OBFF high-water mark, the OBFF timer, EEE
// through the PHY's EMI registers and the EMI tuning values. Refusals print their reason and give
// VESK_E_CONFIG.
s32 vesk_k1_workaround_qtu(vesk_hw* hw);
s32 vesk_k1_link_speed_workaround_g121(vesk_hw* hw, bool link);
s32 vesk_platform_pm_g121(vesk_hw* hw, bool link);
u64 vesk_decode_latency_g121(u32 encoded); // value x 2^(5 x scale) of a latency encoding
// The shortest encoding not below `latency` (ns), each scale step rounding up; a latency that needs a scale
// above 5 is refused with "Invalid LTR latency scale" and VESK_E_CONFIG.
s32 vesk_encode_latency_g121(u64 latency, u16* encoded);
s32 vesk_set_obff_timer_g121(vesk_hw* hw, u32 interval);
s32 vesk_set_eee_g119(vesk_hw* hw);           // takes the PHY itself
void vesk_emi_link_tuning_g119(vesk_hw* hw);  // the caller holds the PHY
