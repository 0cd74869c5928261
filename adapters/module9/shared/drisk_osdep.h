// The programmable adapter's shared code reaches the platform only through these: its debug print, its
// register accessors and its delays.
#pragma once
#include "drisk_type.h"
#include "lorcore/lor_osdep.h"
#include "hwadebug.h"
#include "hwatypes.h"

// Room for one formatted message of the shared code (longer text is cut): the 100-gigabit families' print.
#define DRISK_PRINT_BUFFER_BYTES LOR_PRINT_BUFFER_BYTES

// Debug masks the shared code's messages carry (the print does not look at them).
#define DRISK_DBG_INIT 0x2u
#define DRISK_DBG_LOCK 0x8u

// Formats the message and prints it as text under the library's shared-code mask; `hw` and `mask` are
// not looked at.
void drisk_debug(drisk_hw* hw, u32 mask, const char* format, ...) HWA_PRINTF_LIKE(3, 4);

// A register of the window, through the adapter's register operations (bound-checked; a failed read
// gives all ones).
u32 drisk_rd32(drisk_hw* hw, u32 reg);
void drisk_wr32(drisk_hw* hw, u32 reg, u32 value);

void drisk_usec_delay(u32 microseconds);
void drisk_msec_delay(u32 milliseconds);
