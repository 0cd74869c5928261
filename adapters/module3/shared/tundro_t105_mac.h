// The fourth generation's MAC features (t105 on, the t106 types inheriting them): DMA coalescing, EEE,
// source-address pruning and ethertype anti-spoofing per pool, malicious-driver detection, the on-chip
// fabric's side band (by registers or through the firmware), the driver version with its string,
// receive disable through the firmware and the t106's bus information.
#pragma once
#include "tundro_type.h"

#define TUNDRO_HI_CMD_OCFAB 0x0Bu
#define TUNDRO_HI_OCFAB_ADDR_MAX 0xFFFFu // the command carries a 16-bit register address
#define TUNDRO_HI_CMD_DISABLE_RX 0xDEu
#define TUNDRO_DRIVER_STRING_MAX 39u
#define TUNDRO_HI_DRIVER_VERSION_RECORD_BYTES 48u
#define TUNDRO_OCFAB_POLLS 100u
#define TUNDRO_OCFAB_POLL_US 10u
// The resources a register side-band access holds: both PHYs.
#define TUNDRO_SWFW_OCFAB 0x6u

s32 tundro_dmac_config_t105(tundro_hw* hw);
s32 tundro_dmac_config_tcs_t105(tundro_hw* hw);
s32 tundro_dmac_update_tcs_t105(tundro_hw* hw);
s32 tundro_setup_eee_t105(tundro_hw* hw, bool enable);
s32 tundro_enable_eee_t106(tundro_hw* hw);
s32 tundro_disable_eee_t106(tundro_hw* hw);
void tundro_set_source_address_pruning_t105(tundro_hw* hw, bool enable, u32 pool);
void tundro_set_ethertype_anti_spoofing_t105(tundro_hw* hw, bool enable, u32 vf);
void tundro_disable_mdd_t105(tundro_hw* hw);
void tundro_enable_mdd_t105(tundro_hw* hw);
// Adds the pools whose queues the two report registers name to `vf_bitmap` (two 32-bit words).
void tundro_mdd_event_t105(tundro_hw* hw, u32* vf_bitmap);
void tundro_restore_mdd_vf_t105(tundro_hw* hw, u32 vf);
// 0 once the side band is idle, TUNDRO_ERR_PHY after 100 polls; the last control value through `control`.
s32 tundro_ocfab_wait(tundro_hw* hw, u32* control);
s32 tundro_read_ocfab_sb_reg_t105(tundro_hw* hw, u32 reg, u32 type, u32* value);
s32 tundro_write_ocfab_sb_reg_t105(tundro_hw* hw, u32 reg, u32 type, u32 value);
s32 tundro_read_ocfab_sb_reg_fw_t106_a(tundro_hw* hw, u32 reg, u32 type, u32* value);
s32 tundro_write_ocfab_sb_reg_fw_t106_a(tundro_hw* hw, u32 reg, u32 type, u32 value);
s32 tundro_set_fw_drv_ver_t105(tundro_hw* hw, u8 maj, u8 min, u8 build, u8 sub, u16 len, const char* str);
void tundro_disable_rx_t105(tundro_hw* hw);
s32 tundro_get_bus_info_t106(tundro_hw* hw);
