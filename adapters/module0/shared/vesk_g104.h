// The chip file of the g104, g105 and g106 (MAC types 4 to 8; 6 and 8 are the revision-3 parts): copper
// ports with the M88 PHY 0x01410C20, fibre ports and internal-SerDes ports chosen by the PCI device id, a
// Microwire EEPROM sized by EECD bit 9, device resets through the I/O-port window (types 4, 5, 7) or the
// CTRL duplicate at 0x0004 (types 6, 8), and the revision-3 steps: the class-A PHY mode, the SerDes
// output amplitude and the VCO speed.
#pragma once
#include "vesk_hw.h"

// NVM words of this file.
#define VESK_G104_NVM_SERDES_AMPLITUDE 0x0006u // low 4 bits; 0xFFFF = not set
#define VESK_G104_NVM_PHY_CLASS 0x0007u        // bit 15 = class A; 0xFFFF = not set
#define VESK_G104_NVM_PHY_CLASS_A 0x8000u
#define VESK_G104_NVM_NOT_SET 0xFFFFu
#define VESK_G104_SERDES_AMPLITUDE_MASK 0x000Fu

// PHY registers of this file (M88 map).
#define VESK_G104_PHY_SPEC_CTRL_BIT3 0x0008u // register 16 bit 3, set on types 6 and 8
#define VESK_G104_PHY_AMPLITUDE 26u
#define VESK_G104_PHY_PAGE_SELECT 29u
#define VESK_G104_PHY_PAGE_DATA 30u
#define VESK_G104_PHY_CLASS_A_PAGE 0x000Bu
#define VESK_G104_PHY_CLASS_A_VALUE 0x8104u
#define VESK_G104_VCO_PAGE_CLEAR 5u
#define VESK_G104_VCO_CLEAR_BIT 0x0100u // page 5 bit 8
#define VESK_G104_VCO_PAGE_SET 4u
#define VESK_G104_VCO_SET_BIT 0x0800u // page 4 bit 11

s32 vesk_init_mac_params_g104(vesk_hw* hw);
s32 vesk_init_nvm_params_g104(vesk_hw* hw);
s32 vesk_init_phy_params_g104(vesk_hw* hw);
s32 vesk_reset_hw_g104(vesk_hw* hw);
s32 vesk_init_hw_g104(vesk_hw* hw);
s32 vesk_set_phy_mode_g104(vesk_hw* hw);
s32 vesk_setup_copper_link_g104(vesk_hw* hw);
s32 vesk_adjust_serdes_amplitude_g104(vesk_hw* hw);
s32 vesk_set_vco_speed_g104(vesk_hw* hw);
s32 vesk_setup_fiber_serdes_link_g104(vesk_hw* hw);
void vesk_power_down_phy_g104(vesk_hw* hw);
s32 vesk_read_mac_addr_g104(vesk_hw* hw);
void vesk_clear_hw_cntrs_g104(vesk_hw* hw);
