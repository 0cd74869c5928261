// The chip file of the oldest gigabit MAC, the g101 (MAC type 1), and what the chip files of the older
// MACs share: the statistics groups they read to clear their counters, the station-address read from
// NVM words 0 to 2, and the device reset through the I/O-port window.
//
// The g101 keeps 26 registers at other offsets than every later MAC; the register accessors of
// vesk_osdep.h translate them (vesk_translate_register_g101) while `mac.type` is below 2, so this file
// names registers by their common offsets like every other chip file. The g101 has a fibre port and no
// copper PHY, a Microwire EEPROM of 64 words, and no NVM grant.
#pragma once
#include "vesk_hw.h"

// Groups of statistics registers read (and so cleared) after the generic base clear. The chip files
// read the groups up to their own, always in the order A, B, C, D.
enum vesk_legacy_stat_groups : u32 {
    vesk_stat_groups_a = 1,    // g101
    vesk_stat_groups_ab = 2,   // g102/g103
    vesk_stat_groups_abc = 3,  // g104-g106
    vesk_stat_groups_abcd = 4, // g109-g113, g114
};
// The base clear, then the groups up to `groups`.
void vesk_clear_hw_cntrs_legacy(vesk_hw* hw, vesk_legacy_stat_groups groups);

// The older MACs' station address: NVM words 0 to 2 (low byte first) into mac.permanent_addr, on the
// second port (bus.function 1, with `flip_on_second_port`) with the last byte's low bit flipped, then
// copied to mac.addr. A failed read prints "<caller>: NVM Read Error" and returns its status with
// mac.addr untouched.
s32 vesk_read_legacy_station_address(vesk_hw* hw, const char* caller, bool flip_on_second_port);

// The device reset of the older MACs that take it only through the I/O-port window: `ctrl` with the
// reset bit written to CTRL there. An adapter without that window cannot be reset this way (a write
// through the memory window is ignored by these chips): "<caller>: Global reset through the I/O window
// failed" and VESK_E_CONFIG instead of a reset that never happened.
s32 vesk_io_device_reset_legacy(vesk_hw* hw, u32 ctrl, const char* caller);

s32 vesk_init_mac_params_g101(vesk_hw* hw);
s32 vesk_init_nvm_params_g101(vesk_hw* hw);
s32 vesk_init_phy_params_g101(vesk_hw* hw);
s32 vesk_get_bus_info_g101(vesk_hw* hw);
s32 vesk_reset_hw_g101(vesk_hw* hw);
s32 vesk_init_hw_g101(vesk_hw* hw);
s32 vesk_setup_link_g101(vesk_hw* hw);
s32 vesk_led_on_g101(vesk_hw* hw);
s32 vesk_led_off_g101(vesk_hw* hw);
s32 vesk_rar_set_g101(vesk_hw* hw, const u8* address, u32 index);
void vesk_clear_hw_cntrs_g101(vesk_hw* hw);
s32 vesk_read_mac_addr_g101(vesk_hw* hw);
