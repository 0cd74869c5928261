// API forwarders into the PHY layer.
#include "vesk_api.h"
#include "vesk_phy.h"

// Hands the downshift check and DVLK register access unchanged to the generic PHY routines, with
// no table slot in between.
s32 vesk_check_downshift(vesk_hw* hw) {
    return vesk_check_downshift_generic(hw);
}

s32 vesk_read_dvlk_reg(vesk_hw* hw, u32 offset, u16* data) {
    return vesk_read_dvlk_reg_generic(hw, offset, data);
}

s32 vesk_write_dvlk_reg(vesk_hw* hw, u32 offset, u16 data) {
    return vesk_write_dvlk_reg_generic(hw, offset, data);
}
