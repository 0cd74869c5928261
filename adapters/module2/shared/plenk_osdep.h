// How the Plenk shared code reaches the hardware: the library's register functions with the adapter object
// the record points back to, and its busy delays. Register offsets are those of plenk_regs.h.
#pragma once
#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "plenk_hw.h"

inline u32 plenk_read_reg(plenk_hw* hw, u32 reg) {
    return _HwaReadMacReg(hw->back, reg);
}

inline void plenk_write_reg(plenk_hw* hw, u32 reg, u32 value) {
    _HwaWriteMacReg(hw->back, reg, value);
}

// Clears then sets bits of a register; a read that fails writes nothing.
inline HWA_STATUS plenk_modify_reg(plenk_hw* hw, u32 reg, u32 clear, u32 set) {
    return _HwaModifyMacReg(hw->back, reg, clear, set);
}

// Debug output of the shared code: function entries, and everything else.
#define PLENK_DEBUG_ENTRY HWA_DEBUG_FUNCTION_ENTRY
#define PLENK_DEBUG HWA_DEBUG_SHARED_CODE
