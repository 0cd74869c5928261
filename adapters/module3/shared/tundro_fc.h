// IEEE 802.3x pause-frame flow control of the 10-gigabit physical functions: advertising the pause
// abilities the requested mode needs (`setup_fc`), resolving the mode in force from the local and the
// partner's advertisement once auto-negotiation is done (`fc_autoneg`), and programming the MAC's pause
// machinery, its per-class thresholds and its pause timers for that mode (`fc_enable`).
//
// The generic filler installs the three generic operations; the t101 has its own `fc_enable`
// (tundro_t101.h), later generations their own set-up and resolution, which reuse the negotiation here.
#pragma once
#include "tundro_type.h"

// Checks the pause time and the water marks, resolves the mode and programs the MAC: 0, -13 (pause time
// 0, or a class whose marks are not 0 < low < high <= 0x3FF KB while pause frames are sent, in the mode
// before or after the resolution; refused with the mode records as they were), -4 (unknown mode).
s32 tundro_fc_enable_generic(tundro_hw* hw);
// Advertises the requested mode's pause bits on the port's medium: 0, -13 (receive-only pause in strict
// IEEE mode), -4 (unknown mode, refused before anything is read) or the failure of the auto-negotiation
// register accessors or of the copper PHY's advertisement read (nothing written then).
s32 tundro_setup_fc_generic(tundro_hw* hw);
// Sets `fc.current_mode` from the negotiation, or to the requested mode when it did not happen;
// `fc.fc_was_autonegged` tells which.
void tundro_fc_autoneg(tundro_hw* hw);
// The resolution of one medium: 0 with `fc.current_mode` set, or -27 (not negotiated).
s32 tundro_fc_autoneg_fiber(tundro_hw* hw);
s32 tundro_fc_autoneg_backplane(tundro_hw* hw);
s32 tundro_fc_autoneg_copper(tundro_hw* hw);
// The 802.3 resolution of the local and the partner's advertisement, each with its own symmetric and
// asymmetric pause bits, into `fc.current_mode`: 0, or -27 when either side advertises nothing.
s32 tundro_negotiate_fc(tundro_hw* hw, u32 local, u32 partner, u32 local_sym, u32 local_asm, u32 partner_sym,
                        u32 partner_asm);
// Whether the device negotiates pause on its medium (fibre only at 1 Gb/s or without link).
bool tundro_device_supports_autoneg_fc(tundro_hw* hw);
