// The bypass controller of the bypass adapters (t102 and t104): one 32-bit word exchanged each way over
// three SDP pins (a clock and a data line driven, a data line read), framed by a start and a stop, and
// the controller's control registers and EEPROM bytes reached through it.
#pragma once
#include "tundro_type.h"

// One transfer: sends `command` most significant bit first and gives back the word received, its bits
// 31:30 replaced by the command's. About 130 ms. 0, TUNDRO_ERR_PARAM without `status`, or
// TUNDRO_ERR_DEVICE_NOT_SUPPORTED on a MAC without the bypass pins.
s32 tundro_bypass_rw_generic(tundro_hw* hw, u32 command, u32* status);
// Whether `status` (read after writing `command`) shows the written value: same command bits; command 0
// the timeout code and event types 1-5 alike and a non-zero status field; command 1 bits 25:0 alike;
// commands 2 and 3 always. `hw` is not used.
bool tundro_bypass_valid_rd_generic(tundro_hw* hw, u32 command, u32 status);
// Reads the register of `command`, replaces the bits of `field_mask` by `value` and writes it back; for
// command 0 the write is read back up to six times. 0, TUNDRO_ERR_INVALID_ARGUMENT when a transfer fails,
// TUNDRO_ERR_BYPASS when the controller never shows the written value.
s32 tundro_bypass_set_generic(tundro_hw* hw, u32 command, u32 field_mask, u32 value);
// One byte of the controller's EEPROM: 0 or TUNDRO_ERR_INVALID_ARGUMENT.
s32 tundro_bypass_rd_eep_generic(tundro_hw* hw, u32 address, u8* value);
