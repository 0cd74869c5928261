// The t106's PHY side: the PHY-operation set-up and identification by device, the management interface
// word, the backplane PHY links, the external 10GBASE-T PHY (link, low-power link-up, alarms), clause-22
// MDIO, PHY access under the PHY token, the I2C link operations and the copper LEDs; then the PHY the
// firmware manages (activity command 0x05) and the SFP+ retimer with its port expander and the marker
// protocol that keeps several agents from resetting it at once.
#pragma once
#include "tundro_type.h"

s32 tundro_init_phy_ops_t106(tundro_hw* hw);
s32 tundro_identify_phy_t106(tundro_hw* hw);
s32 tundro_read_mng_if_sel_t106(tundro_hw* hw);
s32 tundro_setup_kr_phy_link_t106(tundro_hw* hw);
s32 tundro_setup_kx4_phy_link_t106(tundro_hw* hw);

// The external 10GBASE-T PHY.
s32 tundro_setup_internal_link_t_t106(tundro_hw* hw);
s32 tundro_enter_lplu_t106(tundro_hw* hw);
s32 tundro_handle_phy_alarm_t106(tundro_hw* hw);
s32 tundro_reset_phy_t_t106(tundro_hw* hw);
s32 tundro_get_ext_t_phy_alarms_t106(tundro_hw* hw, u8* link_status_change);
s32 tundro_enable_ext_t_phy_alarms_t106(tundro_hw* hw);
s32 tundro_ext_t_phy_link_up_t106(tundro_hw* hw, u8* link_up);
s32 tundro_get_lplu_speed_t106(tundro_hw* hw, u32* speed);
s32 tundro_start_ext_t_phy_t106(tundro_hw* hw);

// Register access: none to the internal PHY types, under the PHY token on some t106_a boards, clause 22
// on others (the MMD argument is ignored there).
s32 tundro_read_phy_reg_unsupported_t106(tundro_hw* hw, u32 reg, u32 mmd, u16* value);
s32 tundro_write_phy_reg_unsupported_t106(tundro_hw* hw, u32 reg, u32 mmd, u16 value);
s32 tundro_read_phy_reg_t107(tundro_hw* hw, u32 reg, u32 mmd, u16* value);
s32 tundro_write_phy_reg_t107(tundro_hw* hw, u32 reg, u32 mmd, u16 value);
s32 tundro_read_phy_reg_mdi_22(tundro_hw* hw, u32 reg, u32 mmd, u16* value);
s32 tundro_write_phy_reg_mdi_22(tundro_hw* hw, u32 reg, u32 mmd, u16 value);

// The I2C link devices of the t106_x (combined 16-bit transfers).
s32 tundro_read_link_t106(tundro_hw* hw, u8 addr, u16 reg, u16* val);
s32 tundro_read_link_unlocked_t106(tundro_hw* hw, u8 addr, u16 reg, u16* val);
s32 tundro_write_link_t106(tundro_hw* hw, u8 addr, u16 reg, u16 val);
s32 tundro_write_link_unlocked_t106(tundro_hw* hw, u8 addr, u16 reg, u16 val);

s32 tundro_led_on_t_t106(tundro_hw* hw, u32 index);
s32 tundro_led_off_t_t106(tundro_hw* hw, u32 index);

// ---- the firmware-managed PHY ------------------------------------------------------------------------
s32 tundro_identify_fw_phy_t106(tundro_hw* hw);
s32 tundro_get_fw_phy_info_t106(tundro_hw* hw);
// Sends `activity` with data[0..3] and, on the firmware's success, gives its data words back in data.
s32 tundro_fw_phy_activity_t106(tundro_hw* hw, u16 activity, u32* data);
s32 tundro_fw_phy_link_down_t106(tundro_hw* hw);
s32 tundro_setup_fw_link(tundro_hw* hw);
s32 tundro_setup_fc_fw_t106(tundro_hw* hw);
s32 tundro_reset_fw_phy_t106(tundro_hw* hw);
s32 tundro_check_overtemp_fw_t106(tundro_hw* hw);
s32 tundro_setup_eee_fw_t106(tundro_hw* hw, bool enable);

// ---- the SFP+ retimer --------------------------------------------------------------------------------
s32 tundro_read_retimer_t106(tundro_hw* hw, u16 reg, u16* value);
s32 tundro_write_retimer_t106(tundro_hw* hw, u16 reg, u16 value);
s32 tundro_read_pe(tundro_hw* hw, u8 reg, u8* value);
s32 tundro_write_pe(tundro_hw* hw, u8 reg, u8 value);
s32 tundro_reset_cs4227(tundro_hw* hw);
void tundro_check_cs4227(tundro_hw* hw);

// Firmware PHY activity command 0x05: 24 bytes, 50 attempts 20 us apart.
#define TUNDRO_HI_CMD_FW_PHY_ACTIVITY 0x05u
#define TUNDRO_HI_FW_PHY_ACTIVITY_LEN 20u
#define TUNDRO_FW_PHY_ACTIVITY_ATTEMPTS 50u
#define TUNDRO_FW_PHY_ACTIVITY_RETRY_US 20u
#define TUNDRO_FW_PHY_ACTIVITY_TIMEOUT 500u
#define TUNDRO_FW_PHY_ACT_INIT_PHY 1u
#define TUNDRO_FW_PHY_ACT_SETUP_LINK 2u
#define TUNDRO_FW_PHY_ACT_GET_LINK_INFO 3u
#define TUNDRO_FW_PHY_ACT_FORCE_LINK_DOWN 4u
#define TUNDRO_FW_PHY_ACT_PHY_SW_RESET 5u
#define TUNDRO_FW_PHY_ACT_GET_PHY_INFO 7u
// Link information (activity 3, word 0).
#define TUNDRO_FW_PHY_INFO_AN_COMPLETE 0x01000000u
#define TUNDRO_FW_PHY_INFO_OVERTEMP 0x02000000u
#define TUNDRO_FW_PHY_INFO_LOCAL_SYM 0x00200000u
#define TUNDRO_FW_PHY_INFO_LOCAL_ASM 0x00100000u
#define TUNDRO_FW_PHY_INFO_PARTNER_SYM 0x20000000u
#define TUNDRO_FW_PHY_INFO_PARTNER_ASM 0x10000000u
// PHY information (activity 7): word 0 bits 11:0 speeds and 31:16 the id's high half; word 1 bits 15:4
// the id's low bits and 3:0 the revision.
#define TUNDRO_FW_PHY_INFO_SPEED_MASK 0x0FFFu
#define TUNDRO_FW_PHY_INFO_ID_HI_MASK 0xFFFF0000u
#define TUNDRO_FW_PHY_INFO_ID_LO_MASK 0x0000FFF0u
#define TUNDRO_FW_PHY_INFO_REV_MASK 0x0000000Fu
// Link set-up word (activity 2).
#define TUNDRO_FW_PHY_CTRL_RXPAUSE 0x00020000u
#define TUNDRO_FW_PHY_CTRL_TXPAUSE 0x00010000u
#define TUNDRO_FW_PHY_CTRL_BASE 0x00480000u
#define TUNDRO_FW_PHY_CTRL_EEE 0x00100000u
#define TUNDRO_FW_PHY_LINK_DOWN 1u
#define TUNDRO_FW_PHY_SETUP_OVERTEMP 1u

// The retimer's registers and markers, and the port expander in front of its reset line.
#define TUNDRO_RETIMER_SCRATCH 2u
#define TUNDRO_RETIMER_RESET_DONE_MARK 0x5AA5u
#define TUNDRO_RETIMER_RESET_PENDING_MARK 0x1357u
#define TUNDRO_RETIMER_GLOBAL_ID_MSB 0x0181u // reads 1 once its reset has completed
#define TUNDRO_RETIMER_EEPROM_STATUS 0x5001u // bit 0: its EEPROM loaded
#define TUNDRO_RETIMER_CHECK_ATTEMPTS 15u
#define TUNDRO_RETIMER_CHECK_DELAY_MS 30u
#define TUNDRO_RETIMER_MARK_PAUSE_MS 10u
#define TUNDRO_RETIMER_RESET_HOLD_US 500u
#define TUNDRO_RETIMER_RESET_SETTLE_MS 450u
#define TUNDRO_PE_ADDR 0xE0u
#define TUNDRO_PE_OUTPUT 1u
#define TUNDRO_PE_CONFIG 3u
#define TUNDRO_PE_BIT1 0x02u
