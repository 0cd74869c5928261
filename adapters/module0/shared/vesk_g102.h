// The chip file of the g102 and g103 (MAC types 2 and 3): copper ports with an M88-class PHY and fibre
// ports, the g102's TBI compatibility mode, and the g102's PHY access by software-driven MDIO on pins of
// CTRL (vesk_g102_mdio.cpp), which has no hardware management interface.
#pragma once
#include "vesk_hw.h"

// The caller's statistics record that the TBI correction adjusts: u64 counters by these indexes.
#define VESK_TBI_STAT_CRC_ERRORS 0
#define VESK_TBI_STAT_SIZE_64 20 // then 65-127, 128-255, 256-511, 512-1023, 1024-1522 at 21 to 25
#define VESK_TBI_STAT_SIZE_1024_1522 25
#define VESK_TBI_STAT_GOOD_PACKETS 26
#define VESK_TBI_STAT_BROADCAST 27
#define VESK_TBI_STAT_MULTICAST 28
#define VESK_TBI_STAT_GOOD_OCTETS 30
#define VESK_TBI_STAT_OVERSIZE 35
#define VESK_TBI_STAT_ENTRIES 36 // the record holds at least this many counters

#define VESK_G102_TBI_COMPAT_ON 0x1u
#define VESK_G102_TBI_SBP_ON 0x2u

s32 vesk_init_mac_params_g102(vesk_hw* hw);
s32 vesk_init_nvm_params_g102(vesk_hw* hw);
s32 vesk_init_phy_params_g102(vesk_hw* hw);
s32 vesk_reset_hw_g102(vesk_hw* hw);
s32 vesk_init_hw_g102(vesk_hw* hw);
s32 vesk_setup_link_g102(vesk_hw* hw);
s32 vesk_setup_copper_link_g102(vesk_hw* hw);
s32 vesk_setup_fiber_link_g102(vesk_hw* hw);
s32 vesk_config_mac_to_phy_g102(vesk_hw* hw);
s32 vesk_check_for_copper_link_g102(vesk_hw* hw);
s32 vesk_check_for_fiber_link_g102(vesk_hw* hw);
s32 vesk_led_on_g102(vesk_hw* hw);
s32 vesk_led_off_g102(vesk_hw* hw);
void vesk_write_vfta_g102(vesk_hw* hw, u32 offset, u32 value);
void vesk_clear_hw_cntrs_g102(vesk_hw* hw);

// TBI compatibility and the PHY-init switch; no slot holds them, callers use them directly.
void vesk_set_tbi_compatibility_g102(vesk_hw* hw, bool state);
bool vesk_tbi_compatibility_enabled_g102(vesk_hw* hw);
bool vesk_tbi_sbp_enabled_g102(vesk_hw* hw);
void vesk_set_tbi_sbp_g102(vesk_hw* hw, bool state);
void vesk_disable_init_phy_g102(vesk_hw* hw, bool state);
bool vesk_init_phy_disabled_g102(vesk_hw* hw);
// Corrects the statistics for one frame received with store-bad-packets on: `length` is the frame length
// as received, `destination` its first address bytes (at least two).
void vesk_tbi_fix_statistics_g102(vesk_hw* hw, u64* stats, u32 length, const u8* destination,
                                  u32 max_frame_size);

// ---- software-driven MDIO (vesk_g102_mdio.cpp) ----------------------------------------------------------
s32 vesk_read_phy_reg_g102(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_g102(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_phy_hw_reset_g102(vesk_hw* hw);
s32 vesk_phy_force_speed_duplex_g102(vesk_hw* hw);
void vesk_mdio_send_bits_g102(vesk_hw* hw, u32 value, u16 count);
u16 vesk_mdio_receive_bits_g102(vesk_hw* hw);
void vesk_mdio_clock_high_g102(vesk_hw* hw, u32* ctrl);
void vesk_mdio_clock_low_g102(vesk_hw* hw, u32* ctrl);
s32 vesk_restart_phy_transmitter_g102(vesk_hw* hw);
