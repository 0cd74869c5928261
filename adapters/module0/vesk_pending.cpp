// Stand-ins for routines of the gigabit shared code whose own files are not in the library yet: the
// chip files' install routines, the mailbox table's fill, two g129-class NVM helpers, and the link
// layer's flow-control resolution after link-up. Each
// stand-in is the smallest thing that keeps the callers' contracts: an install that stores nothing
// leaves the chip on the generic defaults. A file that brings the real routine takes its stand-in out
// of this file.
#include "vesk_api.h"
#include "vesk_link.h"
#include "vesk_mng.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

void vesk_init_function_pointers_g109(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_g114(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_g124(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_g129(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_g131(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_vf(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

// The mailbox defaults without the mailbox's own posted read and write, which come with it.
void vesk_init_mbx_ops_generic(vesk_hw* hw) {
    vesk_mbx_ops& ops = hw->mbx.ops;
    ops.init_params = vesk_null_ops_generic;
    ops.read = vesk_null_mbx_transact;
    ops.write = vesk_null_mbx_transact;
    ops.check_for_msg = vesk_null_mbx_check_for_flag;
    ops.check_for_ack = vesk_null_mbx_check_for_flag;
    ops.check_for_rst = vesk_null_mbx_check_for_flag;
}

bool vesk_get_flash_presence_g129(vesk_hw* hw) {
    VESK_ENTER();
    return (vesk_read_reg(hw, VESK_EEC) & VESK_EEC_FLASH_DETECTED) != 0;
}

// The iNVM records are read by the g129 file; until then the record stays as the caller cleared it.
s32 vesk_read_invm_version(vesk_hw* hw, vesk_nvm_version_info* info) {
    (void)hw;
    (void)info;
    VESK_ENTER();
    return VESK_OK;
}

// The generic link and flow-control layer and the manageability layer: until their files are here a
// link set-up or check changes nothing and reports success, the mode checks answer "no manageability",
// and everything that would talk to the firmware reports that no host interface is there.
s32 vesk_setup_link_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_set_default_fc_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_set_fc_watermarks_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_commit_fc_settings_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_force_mac_fc_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_config_fc_after_link_up_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_setup_fiber_serdes_link_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_poll_fiber_serdes_link_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_check_for_copper_link_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_check_for_fiber_link_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_check_for_serdes_link_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
s32 vesk_get_speed_and_duplex_copper_generic(vesk_hw* hw, u16* speed, u16* duplex) {
    (void)hw; VESK_ENTER(); *speed = 0; *duplex = 0; return VESK_OK;
}
s32 vesk_get_speed_and_duplex_fiber_serdes_generic(vesk_hw* hw, u16* speed, u16* duplex) {
    (void)hw; VESK_ENTER(); *speed = 0; *duplex = 0; return VESK_OK;
}

bool vesk_check_mng_mode_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return false; }
bool vesk_enable_tx_pkt_filtering_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return false; }
s32 vesk_mng_enable_host_if_generic(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_E_HOST_IF; }
s32 vesk_mng_host_if_write_generic(vesk_hw* hw, const u8* buffer, u16 length, u16 offset, u8* sum) {
    (void)hw; (void)buffer; (void)length; (void)offset; (void)sum; VESK_ENTER();
    return VESK_E_HOST_IF;
}
s32 vesk_mng_write_cmd_header_generic(vesk_hw* hw, vesk_host_mng_command_header* header) {
    (void)hw; (void)header; VESK_ENTER(); return VESK_E_HOST_IF;
}
s32 vesk_mng_write_dhcp_info_generic(vesk_hw* hw, const u8* buffer, u16 length) {
    (void)hw; (void)buffer; (void)length; VESK_ENTER(); return VESK_E_HOST_IF;
}
bool vesk_enable_mng_pass_thru(vesk_hw* hw) { (void)hw; VESK_ENTER(); return false; }
u8 vesk_calculate_checksum(const u8* buffer, u32 length) {
    u8 sum = 0;
    for (u32 i = 0; i < length; i++) sum = static_cast<u8>(sum + buffer[i]);
    return static_cast<u8>(0 - sum);
}
s32 vesk_host_interface_command(vesk_hw* hw, u8* buffer, u32 length) {
    (void)hw; (void)buffer; (void)length; VESK_ENTER(); return VESK_E_HOST_IF;
}
s32 vesk_load_firmware(vesk_hw* hw, const u8* image, u32 length) {
    (void)hw; (void)image; (void)length; VESK_ENTER(); return VESK_E_HOST_IF;
}
s32 vesk_flex_read(vesk_hw* hw, u32 offset, u8* data, u32 length) {
    (void)hw; (void)offset; (void)data; (void)length; return VESK_E_HOST_IF;
}
s32 vesk_flex_write(vesk_hw* hw, u32 offset, const u8* data, u32 length) {
    (void)hw; (void)offset; (void)data; (void)length; return VESK_E_HOST_IF;
}
