// The g124-class chip file of the gigabit shared code (MAC types 28 to 32: g124, g125, g126, g127, g128),
// whose install is also the first step of the g129/g130 and g131 files.
//
//   vesk_g124.cpp        install, the MAC/NVM/PHY initialisers, media and SFP detection, PHY discovery
//   vesk_g124_sync.cpp   the software/firmware semaphore (SW_FW_SYNC), PHY and NVM ownership, PHY access
//                        over I2C and MDI control, the SGMII PHY reset, the Marvell PHY scripts
//   vesk_g124_i2c.cpp    the bit-banged I2C master and the g127's thermal sensors
//   vesk_g124_link.cpp   copper, SerDes and SGMII link, PCS speed, LPLU, EEE, collision distance
//   vesk_g124_nvm.cpp    per-port section checksums, protected blocks, the LED default
//   vesk_g124_reset.cpp  resets, the g124's init script, completion timeout, init_hw, statistics, VFTA,
//                        FIFO flush and the VM switch
#pragma once
#include "vesk_hw.h"

// ---- set-up
void vesk_init_function_pointers_g124(vesk_hw* hw);
s32 vesk_init_mac_params_g124(vesk_hw* hw);
s32 vesk_init_nvm_params_g124(vesk_hw* hw);
s32 vesk_init_phy_params_g124(vesk_hw* hw);
s32 vesk_detect_media_g124(vesk_hw* hw);
s32 vesk_set_sfp_media_type_g124(vesk_hw* hw);
s32 vesk_get_phy_id_g124(vesk_hw* hw);
// The management address of the port's PHY as far as it is known without a PHY access: 1 for the
// internal PHY, the configured address for an SGMII PHY on MDIO. False for an SGMII PHY behind I2C, which
// only a scan of the addresses finds, and for types without an MDIO configuration.
bool vesk_phy_mdio_addr_g124(vesk_hw* hw, u32* addr);
bool vesk_sgmii_uses_mdio_g124(vesk_hw* hw);
bool vesk_sgmii_active_g124(vesk_hw* hw);
s32 vesk_reset_mdicnfg_g126(vesk_hw* hw);

// ---- synchronisation and PHY access
s32 vesk_acquire_swfw_sync_g124(vesk_hw* hw, u16 mask);
void vesk_release_swfw_sync_g124(vesk_hw* hw, u16 mask);
s32 vesk_acquire_phy_g124(vesk_hw* hw);
void vesk_release_phy_g124(vesk_hw* hw);
s32 vesk_acquire_nvm_g124(vesk_hw* hw);
void vesk_release_nvm_g124(vesk_hw* hw);
s32 vesk_get_cfg_done_g124(vesk_hw* hw);
s32 vesk_read_phy_reg_sgmii_g124(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_sgmii_g124(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_read_phy_reg_g126(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_g126(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_phy_hw_reset_sgmii_g124(vesk_hw* hw);
s32 vesk_initialize_M88E1512_phy(vesk_hw* hw);
s32 vesk_initialize_M88E1543_phy(vesk_hw* hw);
s32 __vesk_access_emi_reg(vesk_hw* hw, u16 address, u16* data, bool read);
s32 vesk_read_emi_reg(vesk_hw* hw, u16 address, u16* data);
void vesk_power_down_phy_g124(vesk_hw* hw);
// The SW_FW_SYNC mask of the port's PHY, and its configuration-done bit (bus.function 1-3; else port 0).
u16 vesk_phy_swfw_mask_g124(const vesk_hw* hw);

// ---- bit-banged I2C and thermal sensors
s32 vesk_read_i2c_byte_generic(vesk_hw* hw, u8 byte_offset, u8 device_address, u8* data);
s32 vesk_write_i2c_byte_generic(vesk_hw* hw, u8 byte_offset, u8 device_address, u8 data);
s32 vesk_set_i2c_bb(vesk_hw* hw);
void vesk_i2c_bus_clear(vesk_hw* hw);
void vesk_i2c_start(vesk_hw* hw);
void vesk_i2c_stop(vesk_hw* hw);
s32 vesk_clock_out_i2c_byte(vesk_hw* hw, u8 byte);
void vesk_clock_in_i2c_byte(vesk_hw* hw, u8* byte);
s32 vesk_get_i2c_ack(vesk_hw* hw);
s32 vesk_clock_out_i2c_bit(vesk_hw* hw, bool bit);
void vesk_clock_in_i2c_bit(vesk_hw* hw, bool* bit);
void vesk_raise_i2c_clk(vesk_hw* hw, u32* copy);
void vesk_lower_i2c_clk(vesk_hw* hw, u32* copy);
s32 vesk_set_i2c_data(vesk_hw* hw, u32* copy, bool level);
bool vesk_get_i2c_data(u32* copy);
s32 vesk_get_thermal_sensor_data_generic(vesk_hw* hw);
s32 vesk_init_thermal_sensor_thresh_generic(vesk_hw* hw);

// ---- link
s32 vesk_check_for_link_g124(vesk_hw* hw);
s32 vesk_check_for_link_media_swap(vesk_hw* hw);
s32 vesk_get_link_up_info_g124(vesk_hw* hw, u16* speed, u16* duplex);
s32 vesk_get_pcs_speed_and_duplex_g124(vesk_hw* hw, u16* speed, u16* duplex);
s32 vesk_setup_copper_link_g124(vesk_hw* hw);
s32 vesk_setup_serdes_link_g124(vesk_hw* hw);
void vesk_shutdown_serdes_link_g124(vesk_hw* hw);
void vesk_power_up_serdes_link_g124(vesk_hw* hw);
s32 vesk_set_d0_lplu_state_g126(vesk_hw* hw, bool active);
s32 vesk_set_d3_lplu_state_g126(vesk_hw* hw, bool active);
s32 vesk_set_d0_lplu_state_g124(vesk_hw* hw, bool active);
s32 vesk_set_eee_g127(vesk_hw* hw, bool advertise_1000, bool advertise_100);
s32 vesk_set_eee_g128(vesk_hw* hw, bool advertise_1000, bool advertise_100);
s32 vesk_get_eee_status_g128(vesk_hw* hw, bool* lpi);
void vesk_config_collision_dist_g124(vesk_hw* hw);

// ---- NVM checksums, protected blocks, LED default
s32 vesk_validate_nvm_checksum_with_offset(vesk_hw* hw, u16 section_start);
s32 vesk_update_nvm_checksum_with_offset(vesk_hw* hw, u16 section_start);
s32 vesk_validate_nvm_checksum_g126(vesk_hw* hw);
// The g126 and g127 updates read every section before they write a checksum (a failed read changes
// nothing) and write only checksums that differ. A g126 on the one-section layout gets sections 1 to 3
// first, then the compatibility bit and section 0; a section 0 checksum that cannot be written takes the
// bit back.
s32 vesk_update_nvm_checksum_g126(vesk_hw* hw);
s32 vesk_validate_nvm_checksum_g127(vesk_hw* hw);
s32 vesk_update_nvm_checksum_g127(vesk_hw* hw);
s32 vesk_get_protected_blocks_g125(vesk_hw* hw, vesk_protected_block* blocks, u16* count, u32 class_mask,
                                   const u16* image, u32 image_words);
s32 vesk_get_protected_blocks_g126(vesk_hw* hw, vesk_protected_block* blocks, u16* count, u32 class_mask,
                                   const u16* image, u32 image_words);
s32 vesk_valid_led_default_g124(vesk_hw* hw, u16* data);
// First word of port p's NVM section: 0 for port 0, 0x40 * p + 0x40 otherwise.
u16 vesk_nvm_section_start_g124(u32 port);
// The protected-block tables (11 and 14 rows), for their self-checks.
extern const vesk_protected_block vesk_protected_blocks_g125[];
extern const u16 vesk_protected_blocks_g125_rows;
extern const vesk_protected_block vesk_protected_blocks_g126[];
extern const u16 vesk_protected_blocks_g126_rows;

// ---- reset and initialisation
s32 vesk_reset_hw_g124(vesk_hw* hw);
s32 vesk_reset_hw_g126(vesk_hw* hw);
s32 vesk_reset_init_script_g124(vesk_hw* hw);
s32 vesk_set_completion_timeout_g124(vesk_hw* hw);
s32 vesk_init_hw_g124(vesk_hw* hw);
void vesk_clear_hw_cntrs_g124(vesk_hw* hw);
void vesk_write_vfta_g127(vesk_hw* hw, u32 index, u32 value);
void vesk_clear_vfta_g127(vesk_hw* hw);
s32 vesk_read_mac_addr_g124(vesk_hw* hw);
void vesk_rx_fifo_flush_g124(vesk_hw* hw);
void vesk_set_vm_switch_loopback(vesk_hw* hw, bool enable);
void vesk_set_vm_spoof_check(vesk_hw* hw, bool enable, u32 pf_pool);
void vesk_set_vm_replication(vesk_hw* hw, bool enable);
u16 vesk_rx_buffer_size_g126(u32 code);

// ---- routines of the g129/g130 and g131 files that this file installs for MAC types 33 to 35; the PF
// mailbox initialiser is the mailbox's (vesk_mbx.h).
s32 vesk_init_hw_g129(vesk_hw* hw);
s32 vesk_init_hw_g131(vesk_hw* hw);
s32 vesk_setup_copper_link_g131(vesk_hw* hw);
s32 vesk_acquire_swfw_sync_g129(vesk_hw* hw, u16 mask);
void vesk_release_swfw_sync_g129(vesk_hw* hw, u16 mask);
s32 vesk_acquire_swfw_sync_g131(vesk_hw* hw, u16 mask);
void vesk_release_swfw_sync_g131(vesk_hw* hw, u16 mask);
s32 vesk_set_d0_lplu_state_g131(vesk_hw* hw, bool active);
s32 vesk_set_d3_lplu_state_g131(vesk_hw* hw, bool active);
