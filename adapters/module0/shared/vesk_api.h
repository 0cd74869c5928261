// API layer of the gigabit shared code: chip recognition from the PCI device id, installation of the
// chip file into the operation tables, the parameter initialisations, and the thin wrappers through
// which everything outside the chip files calls the tables.
//
// A slot wrapper calls its slot with the record and its own arguments unchanged; for an empty slot it
// answers without touching the hardware: -3 where the caller cannot go on without the operation
// (reset, init, link check and set-up, link speed, NVM read, checksum update and validation,
// protected blocks), 0 or false for optional operations, and 0 from `vesk_write_nvm` (its callers
// verify by reading back).
#pragma once
#include "vesk_hw.h"

// ---- recognition and dispatch -----------------------------------------------------------------------------

struct vesk_device_id_entry {
    u16 device_id;
    vesk_mac_type mac_type;
};
// The 199 PCI device ids the shared code knows, each with its MAC type; no id occurs twice.
extern const vesk_device_id_entry vesk_device_id_table[];
extern const u32 vesk_device_id_table_rows;

// The chip files' install routines, by MAC type; each stores the chip's init_params routines.
typedef void (*vesk_chip_install_routine)(vesk_hw* hw);
struct vesk_chip_install_entry {
    vesk_mac_type first;
    vesk_mac_type last;
    vesk_chip_install_routine install;
};
extern const vesk_chip_install_entry vesk_chip_install_table[];
extern const u32 vesk_chip_install_table_rows;

void vesk_init_function_pointers_g101(vesk_hw* hw); // type 1
void vesk_init_function_pointers_g102(vesk_hw* hw); // types 2, 3
void vesk_init_function_pointers_g104(vesk_hw* hw); // types 4 to 8
void vesk_init_function_pointers_g107(vesk_hw* hw); // types 9 to 12
void vesk_init_function_pointers_g109(vesk_hw* hw); // types 13 to 17
void vesk_init_function_pointers_g114(vesk_hw* hw); // type 18
void vesk_init_function_pointers_g116(vesk_hw* hw); // types 19 to 27 (Hubra/Hubrix)
void vesk_init_function_pointers_g124(vesk_hw* hw); // types 28 to 32
void vesk_init_function_pointers_g129(vesk_hw* hw); // types 33, 34
void vesk_init_function_pointers_g131(vesk_hw* hw); // type 35
void vesk_init_function_pointers_vf(vesk_hw* hw);   // types 36, 37

// Reads `device_id` and sets `mac.type`; an unknown id leaves it unchanged and gives -5.
s32 vesk_set_mac_type(vesk_hw* hw);
// Sets the MAC type, checks the register mapping, runs the four generic fills (MAC, PHY, NVM,
// mailbox) and the chip's install; with init_device it then runs the four parameter
// initialisations (vesk_init_all_params).
s32 vesk_setup_init_funcs(vesk_hw* hw, bool init_device);
// MAC, NVM, PHY and mailbox parameter initialisations in that order; the first failure stops them.
s32 vesk_init_all_params(vesk_hw* hw);

s32 vesk_init_mac_params(vesk_hw* hw);
s32 vesk_init_nvm_params(vesk_hw* hw); // sets nvm.page_write_wait_ms to 10 before the chip's init
s32 vesk_init_phy_params(vesk_hw* hw);
s32 vesk_init_mbx_params(vesk_hw* hw);

// ---- slot wrappers ----------------------------------------------------------------------------------------

void vesk_power_up_serdes_link(vesk_hw* hw);
void vesk_shutdown_serdes_link(vesk_hw* hw);
s32 vesk_set_obff_timer(vesk_hw* hw, u32 interval);
s32 vesk_get_bus_info(vesk_hw* hw);
void vesk_clear_vfta(vesk_hw* hw);
void vesk_write_vfta(vesk_hw* hw, u32 offset, u32 value);
s32 vesk_check_for_link(vesk_hw* hw);
s32 vesk_reset_hw(vesk_hw* hw);
s32 vesk_init_hw(vesk_hw* hw);
s32 vesk_setup_link(vesk_hw* hw);
s32 vesk_get_link_up_info(vesk_hw* hw, u16* speed, u16* duplex);
void vesk_config_collision_dist(vesk_hw* hw);
s32 vesk_rar_set(vesk_hw* hw, const u8* address, u32 index);
void vesk_update_mc_addr_list(vesk_hw* hw, u8* addresses, u32 count);
s32 vesk_setup_led(vesk_hw* hw);
s32 vesk_cleanup_led(vesk_hw* hw);
s32 vesk_check_reset_block(vesk_hw* hw);
s32 vesk_blink_led(vesk_hw* hw);
s32 vesk_led_on(vesk_hw* hw);
s32 vesk_led_off(vesk_hw* hw);
s32 vesk_id_led_init(vesk_hw* hw);
s32 vesk_get_cable_length(vesk_hw* hw);
s32 vesk_validate_mdi_setting(vesk_hw* hw);
s32 vesk_read_phy_reg(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_get_phy_info(vesk_hw* hw);
void vesk_release_phy(vesk_hw* hw);
s32 vesk_acquire_phy(vesk_hw* hw);
s32 vesk_cfg_on_link_up(vesk_hw* hw);
s32 vesk_phy_hw_reset(vesk_hw* hw);
s32 vesk_phy_sw_reset(vesk_hw* hw);
s32 vesk_power_up_phy(vesk_hw* hw); // power_up when present, then always vesk_setup_link
void vesk_power_down_phy(vesk_hw* hw);
s32 vesk_read_mac_addr(vesk_hw* hw); // the generic reader when the slot is empty
void vesk_reload_nvm(vesk_hw* hw);
s32 vesk_update_nvm_checksum(vesk_hw* hw);
s32 vesk_validate_nvm_checksum(vesk_hw* hw);
s32 vesk_read_nvm(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_write_nvm(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_set_d3_lplu_state(vesk_hw* hw, bool active);
s32 vesk_set_d0_lplu_state(vesk_hw* hw, bool active);
bool vesk_check_mng_mode(vesk_hw* hw);
s32 vesk_get_thermal_sensor_data(vesk_hw* hw);
s32 vesk_init_thermal_sensor_thresh(vesk_hw* hw);
s32 vesk_check_polarity(vesk_hw* hw);
void vesk_get_mac_addr(vesk_hw* hw, u8* address);
void vesk_clear_hw_cntrs(vesk_hw* hw);
s32 vesk_get_protected_block_size(vesk_hw* hw, vesk_protected_block* block, const u16* image,
                                  u32 image_words);
s32 vesk_get_protected_blocks(vesk_hw* hw, vesk_protected_block* blocks, u16* count, u32 class_mask,
                              const u16* image, u32 image_words);
s32 vesk_read_protected_blocks(vesk_hw* hw, vesk_protected_block* blocks, u16 count, const u16* image,
                               u32 image_words);
s32 vesk_write_protected_blocks(vesk_hw* hw, vesk_protected_block* blocks, u16 count, u16* image,
                                u32 image_words);

// ---- forwarders to generic routines of the MAC and NVM layers ---------------------------------------------
s32 vesk_disable_pcie_master(vesk_hw* hw);
u32 vesk_hash_mc_addr(vesk_hw* hw, const u8* address);
void vesk_reset_adaptive(vesk_hw* hw);
void vesk_update_adaptive(vesk_hw* hw);
s32 vesk_write_8bit_ctrl_reg(vesk_hw* hw, u32 reg, u32 offset, u8 data);
s32 vesk_read_pba_num(vesk_hw* hw, u32* number);
s32 vesk_read_pba_string(vesk_hw* hw, u8* buffer, u32 size);
s32 vesk_read_pba_length(vesk_hw* hw, u32* length);

// ---- forwarders to the link, manageability and PHY layers -------------------------------------------------
// (vesk_api_link.cpp, vesk_api_mng.cpp, vesk_api_phy.cpp); each links once its layer is in the program.
struct vesk_host_mng_command_header; // the 8-byte host-interface command header (vesk_mng.h)
s32 vesk_force_mac_fc(vesk_hw* hw);
bool vesk_enable_tx_pkt_filtering(vesk_hw* hw);
s32 vesk_mng_enable_host_if(vesk_hw* hw);
s32 vesk_mng_host_if_write(vesk_hw* hw, const u8* buffer, u16 length, u16 offset, u8* sum);
s32 vesk_mng_write_cmd_header(vesk_hw* hw, vesk_host_mng_command_header* header);
s32 vesk_mng_write_dhcp_info(vesk_hw* hw, const u8* buffer, u16 length);
s32 vesk_check_downshift(vesk_hw* hw);
s32 vesk_read_dvlk_reg(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_dvlk_reg(vesk_hw* hw, u32 offset, u16 data);
