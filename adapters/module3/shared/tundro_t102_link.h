// The second-generation controller (t102): its link operations. The link runs through the autoneg
// control register, which the DOVI firmware may share with the driver (the link registers are then
// written under the resource TUNDRO_SWFW_MAC_CSR, and each write restarts the link pipeline); the
// media type follows the device id; backplane ports can fall back from KR (Downgear); fibre ports have
// the multispeed laser and rate-select controls and replay the module's analog set-up from the NVM.
#pragma once
#include "tundro_type.h"

// Polls and pauses of the link operations.
#define TUNDRO_T102_AUTONEG_POLLS 45u // LINKS bit 31, 100 ms apart
#define TUNDRO_T102_AUTONEG_POLL_MS 100u
#define TUNDRO_T102_LINK_SETTLE_MS 50u
#define TUNDRO_T102_PIPELINE_POLLS 10u // the link partner ability's negotiation state, 4 ms apart
#define TUNDRO_T102_PIPELINE_POLL_MS 4u
#define TUNDRO_T102_DOWNGEAR_PASSES 3u
#define TUNDRO_T102_DOWNGEAR_CHECKS 5u
#define TUNDRO_T102_DOWNGEAR_NO_KR_CHECKS 6u
#define TUNDRO_T102_DOWNGEAR_CHECK_MS 100u
#define TUNDRO_T102_LASER_OFF_US 100u
#define TUNDRO_T102_LASER_ON_MS 100u

// Speeds and whether the link negotiates: the limited platform and 1G modules first, then the link
// mode (the one saved at the first reset when there is one), then a multispeed module's two speeds.
s32 tundro_get_link_capabilities_t102(tundro_hw* hw, u32* speed, bool* autoneg);
// The media type of the device id (copper first for a copper PHY); a fixed-speed fibre board also
// marks the PHY as multispeed.
u32 tundro_get_media_type_t102(tundro_hw* hw);
// Chooses the laser, link set-up and rate-select slots for the media and module.
void tundro_init_mac_link_ops_t102(tundro_hw* hw);
// Rewrites the link mode and the offered abilities for `speed`; TUNDRO_ERR_LINK_SETUP when none of
// the speeds is possible, TUNDRO_ERR_AUTONEG_NOT_COMPLETE when asked to wait and the backplane
// negotiation does not finish.
s32 tundro_setup_mac_link_t102(tundro_hw* hw, u32 speed, bool autoneg_wait);
// Backplane link set-up that tries without KR when KR gives no link.
s32 tundro_setup_mac_link_downgear(tundro_hw* hw, u32 speed, bool autoneg_wait);
// Restarts the link pipeline (under the DOVI resource when DOVI is on) and optionally waits for the
// backplane negotiation.
s32 tundro_start_mac_link_t102(tundro_hw* hw, bool autoneg_wait);
// The copper PHY's speed set-up, then the MAC link start; the PHY's status.
s32 tundro_setup_copper_link_t102(tundro_hw* hw, u32 speed, bool autoneg_wait);
// Replays the module's analog set-up from the NVM's init-sequence list and moves the link to 10G
// serial. 0 without a module kind or without a list.
s32 tundro_setup_sfp_modules_t102(tundro_hw* hw);
// The module's transmit laser (SDP3) and hard rate select (SDP5).
void tundro_disable_tx_laser_multispeed_fiber(tundro_hw* hw);
void tundro_enable_tx_laser_multispeed_fiber(tundro_hw* hw);
void tundro_flap_tx_laser_multispeed_fiber(tundro_hw* hw);
void tundro_set_hard_rate_select_speed(tundro_hw* hw, u32 speed);
// TRUE when the NVM's firmware section enables DOVI; any failed or blank read gives FALSE.
bool tundro_verify_dovi_fw_enabled_t102(tundro_hw* hw);
// The autoneg control register under the DOVI resource: the read takes it (and says so in *locked),
// the write takes it unless the caller holds it, writes, restarts the pipeline and gives it back.
s32 tundro_read_autoneg_ctrl_t102(tundro_hw* hw, bool* locked, u32* autoc);
s32 tundro_write_autoneg_ctrl_t102(tundro_hw* hw, u32 autoc, bool locked);
// Restarts auto-negotiation with the link mode unchanged; TUNDRO_ERR_RESET_FAILED when the
// negotiation does not start (the register is still restored).
s32 tundro_reset_pipeline_t102(tundro_hw* hw);
// Sets the D3 link-disable bits when the NVM allows it and no firmware or setting keeps the link.
s32 tundro_stop_mac_link_on_d3_t102(tundro_hw* hw);
// Fibre boards: TUNDRO_ERR_EEPROM_VERSION unless the NVM's firmware patch is newer than version 5.
s32 tundro_verify_fw_version_t102(tundro_hw* hw);
