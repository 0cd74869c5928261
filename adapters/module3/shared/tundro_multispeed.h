// Link set-up of an optical module that runs at 10 Gb/s or 1 Gb/s without negotiating between them:
// the speeds are tried highest first (rate select, MAC link, a laser flap so the partner sees a new
// link), and the module's soft rate select bits of its diagnostics page.
#pragma once
#include "tundro_type.h"

// Module diagnostics page (0xA2): the receive (RS0) and transmit (RS1) rate select bytes and their bit.
#define TUNDRO_SFF_SFF_8472_OSCB 0x6Eu
#define TUNDRO_SFF_SFF_8472_ESCB 0x76u
#define TUNDRO_SFF_SOFT_RS_SELECT_MASK 0x08u
#define TUNDRO_SFF_SOFT_RS_SELECT_10G 0x08u
#define TUNDRO_SFF_SOFT_RS_SELECT_1G 0x00u

// Link checks at 10 Gb/s after the set-up (100 ms apart) and the pause before each MAC link set-up.
#define TUNDRO_MULTISPEED_10G_CHECKS 5u

s32 tundro_setup_mac_link_multispeed_fiber(tundro_hw* hw, u32 speed, bool autoneg_wait);
void tundro_set_soft_rate_select_speed(tundro_hw* hw, u32 speed);
