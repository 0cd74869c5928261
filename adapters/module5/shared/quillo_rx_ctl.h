// Receive-control registers: reached through the firmware where the firmware asks for it, directly
// otherwise, with a direct access as the fallback when the firmware path fails.
#pragma once
#include "quillo_type.h"

// Sends of one access while the firmware answers "try again" (code 8), 1 ms apart.
#define QUILLO_RX_CTL_SENDS 6u
#define QUILLO_AQ_RC_EAGAIN 8u

u32 quillo_read_rx_ctl(quillo_hw* hw, u32 reg);
void quillo_write_rx_ctl(quillo_hw* hw, u32 reg, u32 value);
