/*
 * Passes register, configuration-space, delay and liveness calls on to the library, with hw->back
 * as the adapter for all but the delay; a failed register write goes unreported.
 */
#include "zandor_osdep.h"

#include "device_api.h"
#include "devicegen_i.h"
#include "hwaprim.h"

u32 zandor_read_reg(zandor_hw* hw, u32 reg) {
    return _HwaReadMacReg(hw->back, reg);
}

void zandor_write_reg(zandor_hw* hw, u32 reg, u32 value) {
    (void)HwaWriteMacRegister32(hw->back, reg, value);
}

u16 zandor_read_pci_cfg_word(zandor_hw* hw, u32 offset) {
    return _HwaReadPciConfigWord(hw->back, offset);
}

void zandor_udelay(u32 microseconds) {
    HwaDelayMicroseconds(microseconds);
}

bool zandor_device_answers(zandor_hw* hw) {
    return _HwaDeviceAnswers(hw->back) == HWA_SUCCESS;
}
