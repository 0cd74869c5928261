// PHY identification and the generic PHY operations of the 10-gigabit shared code: clause-45 access
// through the MAC's MDIO master (with and without the port's software/firmware semaphore bit), the id
// table, PHY resets (the generic one and the `nl` PHY's EEPROM script), copper advertisement and speed
// discovery, firmware versions, the reset veto and the copper PHY's low-power switch.
#pragma once
#include "tundro_type.h"

// `phy.type`
enum tundro_phy_type : u32 {
    tundro_phy_unknown = 0,
    tundro_phy_none = 1,
    tundro_phy_tn = 2,
    tundro_phy_copper_int = 3,
    tundro_phy_t106_kr = 4,
    tundro_phy_t106_kx4 = 5,
    tundro_phy_t106_backplane_nosetup = 6,
    tundro_phy_t110 = 7,
    tundro_phy_m88 = 8,
    tundro_phy_generic_copper = 9,
    tundro_phy_0043a400 = 10,
    tundro_phy_nl = 12,
    // Pluggable modules: the cable class and the vendor of the module in the cage.
    tundro_phy_sfp_passive_004076 = 13,
    tundro_phy_sfp_passive_unknown = 14,
    tundro_phy_sfp_active_unknown = 15,
    tundro_phy_sfp_00176a = 16,
    tundro_phy_sfp_009065 = 17,
    tundro_phy_sfp_009065_active = 18,
    tundro_phy_sfp_unknown = 19,
    tundro_phy_sfp_own = 20,
    tundro_phy_qsfp_passive_unknown = 21,
    tundro_phy_qsfp_active_unknown = 22,
    tundro_phy_qsfp_own = 23,
    tundro_phy_qsfp_unknown = 24,
    tundro_phy_sfp_unsupported = 25,
    tundro_phy_t106_sfp_unsupported = 26,
    tundro_phy_t106_sgmii = 27,
    tundro_phy_t106_fw = 28,
    tundro_phy_generic = 29,
};

// The PHY id the fourth generation assumes when no MDIO address answers.
#define TUNDRO_PHY_ID_T105_DEFAULT 0x01540223u
#define TUNDRO_MAX_PHY_ADDR 32u
#define TUNDRO_MDIO_COMMAND_POLLS 100u
#define TUNDRO_PHY_RESET_PASSES 30u
#define TUNDRO_NL_RESET_POLLS 100u

s32 tundro_init_phy_ops_generic(tundro_hw* hw);
s32 tundro_identify_phy_generic(tundro_hw* hw);
bool tundro_probe_phy(tundro_hw* hw, u16 phy_addr);
bool tundro_validate_phy_addr(tundro_hw* hw, u32 phy_addr);
s32 tundro_get_phy_id(tundro_hw* hw);
u32 tundro_get_phy_type_from_id(u32 phy_id);
s32 tundro_read_phy_reg_mdi(tundro_hw* hw, u32 reg, u32 device, u16* value);
s32 tundro_write_phy_reg_mdi(tundro_hw* hw, u32 reg, u32 device, u16 value);
s32 tundro_read_phy_reg_generic(tundro_hw* hw, u32 reg, u32 device, u16* value);
s32 tundro_write_phy_reg_generic(tundro_hw* hw, u32 reg, u32 device, u16 value);
s32 tundro_reset_phy_generic(tundro_hw* hw);
s32 tundro_reset_phy_nl(tundro_hw* hw);
s32 tundro_setup_phy_link_generic(tundro_hw* hw);
s32 tundro_setup_phy_link_tnx(tundro_hw* hw);
s32 tundro_setup_phy_link_speed_generic(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_get_copper_link_capabilities_generic(tundro_hw* hw, u32* speed, bool* autoneg);
s32 tundro_get_copper_speeds_supported(tundro_hw* hw);
bool tundro_check_reset_blocked(tundro_hw* hw);
s32 tundro_check_phy_link_tnx(tundro_hw* hw, u32* speed, bool* link_up);
s32 tundro_get_phy_firmware_version_tnx(tundro_hw* hw, u16* version);
s32 tundro_get_phy_firmware_version_generic(tundro_hw* hw, u16* version);
s32 tundro_tn_check_overtemp(tundro_hw* hw);
s32 tundro_set_copper_phy_power(tundro_hw* hw, bool on);
// The module's block of the NVM's init-sequence list: the list entry's data-offset word and the data
// offset it holds.
s32 tundro_get_sfp_init_sequence_offsets(tundro_hw* hw, u16* list_offset, u16* data_offset);
// Runs the `nl` PHY's init script at `offset` (its header word first).
s32 tundro_run_nl_init_script(tundro_hw* hw, u16 offset);
