// The 10-gigabit shared code's bring-up and its entry points.
//
// `tundro_set_mac_type` turns the PCI ids into the MAC type and points the record at its row of the
// register table; `tundro_init_shared_code` then runs that type's filler. Code outside a MAC's own
// operations never calls a slot directly: it calls the slot's entry point here, which gives an empty
// slot a fixed answer (TUNDRO_NOT_IMPLEMENTED for a status, 0 for a media type, a physical layer, an
// internal PHY link set-up and a bypass read-back check, nothing for a slot without a result).
#pragma once
#include "tundro_type.h"

// The record's `vendor_id` and `device_id` -> `mac.type` and `mvals`; -11 for a vendor or device the
// family does not claim (the vendor refused leaves the record as it was, a device refused leaves
// `mac.type` and points `mvals` at the first row).
s32 tundro_set_mac_type(tundro_hw* hw);
// The MAC type, then its filler; `mac.max_link_up_time` becomes 90 in every case. The filler's result,
// or -11 when the MAC type is not set.
s32 tundro_init_shared_code(tundro_hw* hw);
// The register-table row of a MAC type (the first row for an unknown one).
const tundro_mvals* tundro_mvals_of(u32 mac_type);
// The MAC type of a device id of the family's vendor (tundro_mac_unknown for one the family does not have).
u32 tundro_mac_type_of_device(u16 device_id);

// ---- entry points, in the order of their slots' tables ------------------------------------------------
s32 tundro_init_hw(tundro_hw* hw);
s32 tundro_reset_hw(tundro_hw* hw);
s32 tundro_start_hw(tundro_hw* hw);
void tundro_enable_relaxed_ordering(tundro_hw* hw);
s32 tundro_clear_hw_cntrs(tundro_hw* hw);
u32 tundro_get_media_type(tundro_hw* hw);
s32 tundro_get_mac_addr(tundro_hw* hw, u8* addr);
s32 tundro_get_bus_info(tundro_hw* hw);
u32 tundro_get_num_of_tx_queues(tundro_hw* hw);
u32 tundro_get_num_of_rx_queues(tundro_hw* hw);
s32 tundro_stop_adapter(tundro_hw* hw);
s32 tundro_read_pba_num(tundro_hw* hw, u32* pba_num);
s32 tundro_read_pba_string(tundro_hw* hw, u8* pba, u32 size);
// Identify: nothing to do once `phy.type` is set. Reset: identifies first while `phy.type` is 0, and a
// failed identification gives TUNDRO_ERR_PHY. Register access identifies first (result not looked at)
// while `phy.id` is 0.
s32 tundro_identify_phy(tundro_hw* hw);
s32 tundro_reset_phy(tundro_hw* hw);
s32 tundro_read_phy_reg(tundro_hw* hw, u32 reg, u32 device, u16* value);
s32 tundro_write_phy_reg(tundro_hw* hw, u32 reg, u32 device, u16 value);
s32 tundro_setup_phy_link(tundro_hw* hw);
s32 tundro_setup_internal_phy_link(tundro_hw* hw);
s32 tundro_check_phy_link(tundro_hw* hw, u32* speed, bool* link_up);
s32 tundro_setup_phy_link_speed(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_set_phy_power(tundro_hw* hw, bool on);
void tundro_disable_tx_laser(tundro_hw* hw);
void tundro_enable_tx_laser(tundro_hw* hw);
void tundro_flap_tx_laser(tundro_hw* hw);
s32 tundro_setup_link(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_setup_mac_link(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_check_link(tundro_hw* hw, u32* speed, bool* link_up, bool wait);
s32 tundro_get_link_capabilities(tundro_hw* hw, u32* speed, bool* autoneg);
s32 tundro_led_on(tundro_hw* hw, u32 index);
s32 tundro_led_off(tundro_hw* hw, u32 index);
s32 tundro_blink_led_start(tundro_hw* hw, u32 index);
s32 tundro_blink_led_stop(tundro_hw* hw, u32 index);
s32 tundro_init_eeprom_params(tundro_hw* hw);
s32 tundro_write_eeprom(tundro_hw* hw, u16 offset, u16 data);
s32 tundro_write_eeprom_buffer(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_read_eeprom(tundro_hw* hw, u16 offset, u16* data);
s32 tundro_read_eeprom_buffer(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_validate_eeprom_checksum(tundro_hw* hw, u16* checksum);
s32 tundro_update_eeprom_checksum(tundro_hw* hw);
s32 tundro_insert_mac_addr(tundro_hw* hw, u8* addr, u32 pool);
s32 tundro_set_rar(tundro_hw* hw, u32 index, u8* addr, u32 pool, u32 enable);
s32 tundro_clear_rar(tundro_hw* hw, u32 index);
s32 tundro_set_vqpool(tundro_hw* hw, u32 rar, u32 pool);
s32 tundro_set_vqpool_san_mac(tundro_hw* hw, u32 pool);
s32 tundro_clear_vqpool(tundro_hw* hw, u32 rar, u32 pool);
s32 tundro_init_rx_addrs(tundro_hw* hw);
u32 tundro_get_num_rx_addrs(tundro_hw* hw);
s32 tundro_update_uc_addr_list(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next);
s32 tundro_update_mc_addr_list(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next, bool clear);
s32 tundro_enable_mc(tundro_hw* hw);
s32 tundro_disable_mc(tundro_hw* hw);
s32 tundro_clear_vfta(tundro_hw* hw);
s32 tundro_set_vfta(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf);
s32 tundro_set_vlvf(tundro_hw* hw, u32 vlan, u32 pool, bool on, u32* vfta_delta, u32 vfta, bool bypass_vlvf);
s32 tundro_toggle_vf_tx_queues(tundro_hw* hw, u32 function);
s32 tundro_fc_enable(tundro_hw* hw);
s32 tundro_setup_fc(tundro_hw* hw);
s32 tundro_set_fw_drv_ver(tundro_hw* hw, u8 major, u8 minor, u8 build, u8 sub, u16 length, const char* text);
s32 tundro_get_thermal_sensor_data(tundro_hw* hw);
s32 tundro_init_thermal_sensor_thresh(tundro_hw* hw);
s32 tundro_get_phy_firmware_version(tundro_hw* hw, u16* version);
s32 tundro_read_analog_reg8(tundro_hw* hw, u32 reg, u8* value);
s32 tundro_write_analog_reg8(tundro_hw* hw, u32 reg, u8 value);
s32 tundro_init_uta_tables(tundro_hw* hw);
s32 tundro_read_i2c_eeprom(tundro_hw* hw, u8 offset, u8* value);
u64 tundro_get_supported_physical_layer(tundro_hw* hw);
s32 tundro_enable_rx_dma(tundro_hw* hw, u32 rx_ctrl);
s32 tundro_disable_sec_rx_path(tundro_hw* hw);
s32 tundro_enable_sec_rx_path(tundro_hw* hw);
s32 tundro_read_i2c_byte(tundro_hw* hw, u8 offset, u8 device, u8* value);
s32 tundro_read_i2c_byte_unlocked(tundro_hw* hw, u8 offset, u8 device, u8* value);
s32 tundro_read_link(tundro_hw* hw, u8 address, u16 reg, u16* value);
s32 tundro_read_link_unlocked(tundro_hw* hw, u8 address, u16 reg, u16* value);
s32 tundro_write_i2c_byte(tundro_hw* hw, u8 offset, u8 device, u8 value);
s32 tundro_write_i2c_byte_unlocked(tundro_hw* hw, u8 offset, u8 device, u8 value);
s32 tundro_write_link(tundro_hw* hw, u8 address, u16 reg, u16 value);
s32 tundro_write_link_unlocked(tundro_hw* hw, u8 address, u16 reg, u16 value);
s32 tundro_write_i2c_eeprom(tundro_hw* hw, u8 offset, u8 value);
s32 tundro_get_san_mac_addr(tundro_hw* hw, u8* addr);
s32 tundro_set_san_mac_addr(tundro_hw* hw, u8* addr);
s32 tundro_get_device_caps(tundro_hw* hw, u16* caps);
s32 tundro_acquire_swfw_semaphore(tundro_hw* hw, u32 mask);
void tundro_release_swfw_semaphore(tundro_hw* hw, u32 mask);
void tundro_init_swfw_semaphore(tundro_hw* hw);
s32 tundro_get_wwn_prefix(tundro_hw* hw, u16* node_prefix, u16* port_prefix);
s32 tundro_get_fcoe_boot_status(tundro_hw* hw, u16* status);
s32 tundro_get_protected_block_size(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                    u32 image_words);
s32 tundro_get_protected_blocks(tundro_hw* hw, tundro_protected_block* blocks, u16* count, u32 category_mask,
                                u16* image, u32 image_words);
s32 tundro_read_protected_blocks(tundro_hw* hw, tundro_protected_block* blocks, u16 count, u16* image,
                                 u32 image_words);
s32 tundro_write_protected_blocks(tundro_hw* hw, tundro_protected_block* blocks, u16 count, u16* image,
                                  u32 image_words);
s32 tundro_bypass_rw(tundro_hw* hw, u32 command, u32* status);
s32 tundro_bypass_set(tundro_hw* hw, u32 command, u32 event, u32 action);
s32 tundro_bypass_rd_eep(tundro_hw* hw, u32 address, u8* value);
bool tundro_bypass_valid_rd(tundro_hw* hw, u32 sent, u32 received);
s32 tundro_dmac_config(tundro_hw* hw);
s32 tundro_dmac_update_tcs(tundro_hw* hw);
s32 tundro_dmac_config_tcs(tundro_hw* hw);
s32 tundro_setup_eee(tundro_hw* hw, bool enable);
void tundro_set_source_address_pruning(tundro_hw* hw, bool enable, u32 pool);
void tundro_set_ethertype_anti_spoofing(tundro_hw* hw, bool enable, u32 function);
s32 tundro_read_ocfab_sb_reg(tundro_hw* hw, u32 reg, u32 target, u32* value);
s32 tundro_write_ocfab_sb_reg(tundro_hw* hw, u32 reg, u32 target, u32 value);
void tundro_disable_mdd(tundro_hw* hw);
void tundro_enable_mdd(tundro_hw* hw);
void tundro_mdd_event(tundro_hw* hw, u32* function_bitmap);
void tundro_restore_mdd_vf(tundro_hw* hw, u32 function);
s32 tundro_enter_lplu(tundro_hw* hw);
s32 tundro_handle_phy_alarm(tundro_hw* hw);
void tundro_set_rate_select_speed(tundro_hw* hw, u32 speed);
void tundro_disable_rx(tundro_hw* hw);
void tundro_enable_rx(tundro_hw* hw);
