// Generic link set-up and flow control of the gigabit shared code: flow-control defaults from the NVM,
// the pause-frame registers and receive thresholds, fibre and serdes bring-up with its fall-back to a
// forced link, the link checks per medium, flow-control resolution after link-up, and speed and
// duplex reporting. The chip files install these into `mac.ops` or call them directly.
#pragma once
#include "vesk_hw.h"

// Duplex as the speed and duplex queries report it.
#define VESK_HALF_DUPLEX 1
#define VESK_FULL_DUPLEX 2

s32 vesk_setup_link_generic(vesk_hw* hw);
s32 vesk_set_default_fc_generic(vesk_hw* hw);
s32 vesk_set_fc_watermarks_generic(vesk_hw* hw);
s32 vesk_commit_fc_settings_generic(vesk_hw* hw);
s32 vesk_force_mac_fc_generic(vesk_hw* hw);
s32 vesk_config_fc_after_link_up_generic(vesk_hw* hw);
s32 vesk_setup_fiber_serdes_link_generic(vesk_hw* hw);
s32 vesk_poll_fiber_serdes_link_generic(vesk_hw* hw);
s32 vesk_check_for_copper_link_generic(vesk_hw* hw);
s32 vesk_check_for_fiber_link_generic(vesk_hw* hw);
s32 vesk_check_for_serdes_link_generic(vesk_hw* hw);
s32 vesk_get_speed_and_duplex_copper_generic(vesk_hw* hw, u16* speed, u16* duplex);
s32 vesk_get_speed_and_duplex_fiber_serdes_generic(vesk_hw* hw, u16* speed, u16* duplex);
