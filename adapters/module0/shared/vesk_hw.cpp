// Defaults of the PHY and mailbox tables that the generic fills store (the MAC and NVM defaults live
// with their layers in vesk_mac.cpp and vesk_nvm.cpp).
#include "vesk_hw.h"

#include "vesk_osdep.h"

// Fills the PHY operation table with defaults, so that code calling through it finds a function in
// each slot set here. The defaults defined below touch no hardware, and those with a result report
// success. Since the fill overwrites these slots unconditionally, it has to run before a part
// installs its own routines.
void vesk_init_phy_ops_generic(vesk_hw* hw) {
    vesk_phy_ops& ops = hw->phy.ops;
    ops.init_params = vesk_null_ops_generic;
    ops.acquire = vesk_null_ops_generic;
    ops.cfg_on_link_up = vesk_null_ops_generic;
    ops.check_polarity = vesk_null_ops_generic;
    ops.check_reset_block = vesk_null_ops_generic;
    ops.sw_reset = vesk_null_ops_generic;
    ops.force_speed_duplex = vesk_null_ops_generic;
    ops.get_cfg_done = vesk_null_ops_generic;
    ops.get_cable_length = vesk_null_ops_generic;
    ops.get_info = vesk_null_ops_generic;
    ops.set_page = vesk_null_set_page;
    ops.read_reg = vesk_null_read_reg;
    ops.read_reg_locked = vesk_null_read_reg;
    ops.read_reg_page = vesk_null_read_reg;
    ops.release = vesk_null_phy_generic;
    ops.hw_reset = vesk_null_ops_generic;
    ops.set_d0_lplu_state = vesk_null_lplu_state;
    ops.set_d3_lplu_state = vesk_null_lplu_state;
    ops.write_reg = vesk_null_write_reg;
    ops.write_reg_locked = vesk_null_write_reg;
    ops.write_reg_page = vesk_null_write_reg;
    ops.power_up = vesk_null_phy_generic;
    ops.power_down = vesk_null_phy_generic;
    ops.read_i2c_byte = vesk_read_i2c_byte_null;
    ops.write_i2c_byte = vesk_write_i2c_byte_null;
}

s32 vesk_null_set_page(vesk_hw* hw, u16 page) {
    (void)hw;
    (void)page;
    VESK_ENTER();
    return VESK_OK;
}

// Success here does not mean data was delivered: *data keeps what the caller put there. Callers
// should therefore preset it, as vesk_init_hw_g116 does with value = 0.
s32 vesk_null_read_reg(vesk_hw* hw, u32 offset, u16* data) {
    (void)hw;
    (void)offset;
    (void)data;
    VESK_ENTER();
    return VESK_OK;
}

void vesk_null_phy_generic(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

s32 vesk_null_lplu_state(vesk_hw* hw, bool active) {
    (void)hw;
    (void)active;
    VESK_ENTER();
    return VESK_OK;
}

// The value is dropped and success reported, so a caller cannot tell from the result that nothing
// was written.
s32 vesk_null_write_reg(vesk_hw* hw, u32 offset, u16 data) {
    (void)hw;
    (void)offset;
    (void)data;
    VESK_ENTER();
    return VESK_OK;
}

// As with the register read, the output byte is left untouched despite the VESK_OK.
s32 vesk_read_i2c_byte_null(vesk_hw* hw, u8 byte_offset, u8 device_address, u8* data) {
    (void)hw;
    (void)byte_offset;
    (void)device_address;
    (void)data;
    VESK_ENTER();
    return VESK_OK;
}

s32 vesk_write_i2c_byte_null(vesk_hw* hw, u8 byte_offset, u8 device_address, u8 data) {
    (void)hw;
    (void)byte_offset;
    (void)device_address;
    (void)data;
    VESK_ENTER();
    return VESK_OK;
}

// The message buffer is neither sent nor filled, so after VESK_OK it still holds the caller's own
// words.
s32 vesk_null_mbx_transact(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    (void)hw;
    (void)message;
    (void)size;
    (void)mailbox_id;
    VESK_ENTER();
    return VESK_OK;
}

// Returns VESK_OK for any mailbox_id without looking at a flag.
s32 vesk_null_mbx_check_for_flag(vesk_hw* hw, u16 mailbox_id) {
    (void)hw;
    (void)mailbox_id;
    VESK_ENTER();
    return VESK_OK;
}
