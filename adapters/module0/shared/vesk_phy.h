// Generic PHY layer of the gigabit shared code: clause-22 access through the MDI control register, the
// paged register access of each PHY family, the MMD, Duvlink, QZR, I2C and SFP paths, PHY
// identification, resets and power, copper link set-up, and PHY status and cable length. The chip files
// install these into `phy.ops` (the default fill, vesk_init_phy_ops_generic, is in vesk_hw.cpp) or call
// them directly.
//
// Results are the shared-code status values of vesk_hw.h. A routine that must call a `phy.ops` or
// `mac.ops` slot the chip left empty answers VESK_E_CONFIG without touching the PHY; where a routine
// tests `read_reg`, `write_reg` or `acquire` for presence first, an empty slot makes it answer 0.
// Register numbers and bits are in vesk_phy_regs.h.
#pragma once
#include "vesk_hw.h"

// ---- operation table conventions, MDI control -------------------------------------------------------------
s32 vesk_check_reset_block_generic(vesk_hw* hw); // VESK_PHY_RESET_BLOCKED when MANC bit 18 is set, else 0
s32 vesk_get_cfg_done_generic(vesk_hw* hw);      // waits 10 ms
// One clause-22 read or write of the PHY at `phy.addr`. The caller holds PHY ownership; the data is
// written only on success.
s32 vesk_read_phy_reg_mdic(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_mdic(vesk_hw* hw, u32 offset, u16 data);

// ---- paged access per PHY family --------------------------------------------------------------------------
// `locked`: the caller already owns the PHY. `page_set`: the caller already selected the page (or opened the
// wake-up window).
s32 __vesk_read_phy_reg_qep(vesk_hw* hw, u32 offset, u16* data, bool locked);
s32 __vesk_write_phy_reg_qep(vesk_hw* hw, u32 offset, u16 data, bool locked);
s32 vesk_read_phy_reg_qep(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_qep(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_read_phy_reg_qep_locked(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_qep_locked(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_set_page_qep(vesk_hw* hw, u16 page); // `page` is page << 5; the page register is at address 1

s32 vesk_read_phy_reg_m88(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_m88(vesk_hw* hw, u32 offset, u16 data);

s32 vesk_read_phy_reg_qox(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_qox(vesk_hw* hw, u32 offset, u16 data);
u32 vesk_get_phy_addr_for_qox_page(u32 page, u32 offset);
s32 vesk_read_phy_reg_qox2(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_qox2(vesk_hw* hw, u32 offset, u16 data);

// The wake-up register window (page 800), opened through the port control register (page 769,
// register 17). The caller owns the PHY.
s32 vesk_enable_phy_wakeup_reg_access_qox(vesk_hw* hw, u16* saved);
s32 vesk_disable_phy_wakeup_reg_access_qox(vesk_hw* hw, u16* saved);
s32 vesk_access_phy_wakeup_reg_qox(vesk_hw* hw, u32 offset, u16* data, bool read, bool page_set);

s32 __vesk_read_phy_reg_qrd(vesk_hw* hw, u32 offset, u16* data, bool locked, bool page_set);
s32 __vesk_write_phy_reg_qrd(vesk_hw* hw, u32 offset, u16 data, bool locked, bool page_set);
s32 vesk_read_phy_reg_qrd(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_read_phy_reg_qrd_locked(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_read_phy_reg_page_qrd(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_qrd(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_write_phy_reg_qrd_locked(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_write_phy_reg_page_qrd(vesk_hw* hw, u32 offset, u16 data);
u32 vesk_get_phy_addr_for_qrd_page(u32 page);
s32 vesk_access_phy_debug_regs_qrd(vesk_hw* hw, u32 offset, u16* data, bool read); // caller owns the PHY

s32 vesk_read_phy_reg_qwk(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_qwk(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_read_phy_reg_qmo(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_qmo(vesk_hw* hw, u32 offset, u16 data);

// ---- MMD, Duvlink, QZR, I2C and SFP -----------------------------------------------------------------------
s32 __vesk_access_xmdio_reg(vesk_hw* hw, u16 address, u8 device, u16* data, bool read);
s32 vesk_read_xmdio_reg(vesk_hw* hw, u16 address, u8 device, u16* data);
s32 vesk_write_xmdio_reg(vesk_hw* hw, u16 address, u8 device, u16 data);

// Duvlink registers 0 to 0x1F; a larger offset is refused with VESK_E_PARAM.
s32 __vesk_read_dvlk_reg(vesk_hw* hw, u32 offset, u16* data, bool locked);
s32 __vesk_write_dvlk_reg(vesk_hw* hw, u32 offset, u16 data, bool locked);
s32 vesk_read_dvlk_reg_generic(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_dvlk_reg_generic(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_read_dvlk_reg_locked(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_dvlk_reg_locked(vesk_hw* hw, u32 offset, u16 data);

bool vesk_is_qzr_ready(vesk_hw* hw);
s32 vesk_read_phy_reg_qzr(vesk_hw* hw, u32 address, u32* data);
s32 vesk_write_phy_reg_qzr(vesk_hw* hw, u32 address, u32 data, bool line_override);

s32 vesk_read_phy_reg_i2c(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_i2c(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_read_sfp_data_byte(vesk_hw* hw, u16 offset, u8* data);
s32 vesk_write_sfp_data_byte(vesk_hw* hw, u16 offset, u8 data);

// ---- identification, resets, power, low-power link-up -----------------------------------------------------
s32 vesk_get_phy_id(vesk_hw* hw);
vesk_phy_type vesk_get_phy_type_from_id(u32 phy_id);
s32 vesk_determine_phy_address(vesk_hw* hw);
s32 vesk_phy_sw_reset_generic(vesk_hw* hw);
s32 vesk_phy_hw_reset_generic(vesk_hw* hw);
s32 vesk_phy_reset_dsp_generic(vesk_hw* hw);
void vesk_power_up_phy_copper(vesk_hw* hw);
void vesk_power_down_phy_copper(vesk_hw* hw);
s32 vesk_set_d3_lplu_state_generic(vesk_hw* hw, bool active);
// Low-power link-up on a qep-family PHY: the enable bit `lplu` of PHY register `reg`, and the speed
// downshift (register 16 bit 7) that is off while it is on and follows `phy.downgear` (1 on, 2 off)
// when it goes off. With `low_speed_adv_only` it is switched on only for the advertisements 0x2F, 0x0F
// and 0x03. The first failing access ends it with its status; no read slot means nothing to do.
s32 vesk_set_lplu_qep(vesk_hw* hw, u32 reg, u16 lplu, bool active, bool low_speed_adv_only);
// Read-modify-write of a PHY register through the PHY slots: `clear` bits cleared, then `set` bits set.
// A missing slot gives VESK_E_CONFIG; a failed read writes nothing.
s32 vesk_modify_phy_reg(vesk_hw* hw, u32 offset, u16 clear, u16 set);
s32 vesk_phy_init_script_qep3(vesk_hw* hw);

// The id-to-type table (32 rows), for the table's self-checks.
struct vesk_phy_id_entry {
    u32 id;
    vesk_phy_type type;
};
extern const vesk_phy_id_entry vesk_phy_id_table[];
extern const u32 vesk_phy_id_table_rows;

// ---- copper link set-up -----------------------------------------------------------------------------------
s32 vesk_setup_copper_link_generic(vesk_hw* hw);
s32 vesk_copper_link_autoneg(vesk_hw* hw);
s32 vesk_phy_setup_autoneg(vesk_hw* hw);
s32 vesk_wait_autoneg(vesk_hw* hw);
s32 vesk_phy_has_link_generic(vesk_hw* hw, u32 iterations, u32 usec_interval, bool* link);
void vesk_phy_force_speed_duplex_setup(vesk_hw* hw, u16* phy_ctrl);
s32 vesk_phy_force_speed_duplex_qep(vesk_hw* hw);
s32 vesk_phy_force_speed_duplex_m88(vesk_hw* hw);
s32 vesk_phy_force_speed_duplex_qef(vesk_hw* hw);
s32 vesk_phy_force_speed_duplex_g137(vesk_hw* hw);
s32 vesk_copper_link_setup_qep(vesk_hw* hw);
s32 vesk_copper_link_setup_m88(vesk_hw* hw);
s32 vesk_copper_link_setup_m88_gen2(vesk_hw* hw);
s32 vesk_copper_link_setup_g137(vesk_hw* hw);
s32 vesk_set_master_slave_mode(vesk_hw* hw);

// ---- PHY status, polarity, downshift and cable length -----------------------------------------------------
s32 vesk_check_downshift_generic(vesk_hw* hw);
s32 vesk_check_polarity_m88(vesk_hw* hw);
s32 vesk_check_polarity_qep(vesk_hw* hw);
s32 vesk_check_polarity_qef(vesk_hw* hw);
s32 vesk_check_polarity_g137(vesk_hw* hw);
s32 vesk_get_phy_info_m88(vesk_hw* hw);
s32 vesk_get_phy_info_qep(vesk_hw* hw);
s32 vesk_get_phy_info_qef(vesk_hw* hw);
s32 vesk_get_phy_info_g137(vesk_hw* hw);
s32 vesk_get_cable_length_m88(vesk_hw* hw);
s32 vesk_get_cable_length_m88_gen2(vesk_hw* hw);
s32 vesk_get_cable_length_qep_2(vesk_hw* hw);
s32 vesk_get_cable_length_g137(vesk_hw* hw);
s32 vesk_link_stall_workaround_qrd(vesk_hw* hw);
