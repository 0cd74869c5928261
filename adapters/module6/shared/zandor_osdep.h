// The switch-host shared code's one path to the device: the owning adapter's register operations
// (ReadMacRegister32 / WriteMacRegister32 through the library) and its configuration words.
#pragma once
#include "hwadebug.h"
#include "zandor_type.h"

#define ZANDOR_ENTER() HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__)

// The register's value (0 when the read fails).
u32 zandor_read_reg(zandor_hw* hw, u32 reg);
void zandor_write_reg(zandor_hw* hw, u32 reg, u32 value);
// A 16-bit word of the function's configuration space (0xFFFF when it cannot be read).
u16 zandor_read_pci_cfg_word(zandor_hw* hw, u32 offset);
void zandor_udelay(u32 microseconds);
// Whether the function still answers (false once it stopped decoding and reads all ones).
bool zandor_device_answers(zandor_hw* hw);
