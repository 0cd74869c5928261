// The t106's media and link side: media and PHY kind by device id, link capabilities and physical layers,
// the MAC link operations by media, module acceptance and the SFP+ retimer's programming, the internal
// PHY's link set-ups through the side band, the copper link check, flow-control set-up and resolution,
// and the two register steps the t106 reset takes (link mode bit, retimer pins).
#pragma once
#include "tundro_type.h"

u32 tundro_get_media_type_t106(tundro_hw* hw);
s32 tundro_get_link_capabilities_t106(tundro_hw* hw, u32* speed, bool* autoneg);
u64 tundro_get_supported_physical_layer_t106(tundro_hw* hw);
// Installs the link operations that match the media (and, for fibre, the module).
void tundro_init_mac_link_ops_t106(tundro_hw* hw);

// Modules: acceptance (`linear` set for direct-attach cables), set-up and identification.
s32 tundro_supported_sfp_modules_t106(tundro_hw* hw, bool* linear);
s32 tundro_setup_sfp_modules_t106(tundro_hw* hw);
s32 tundro_identify_sfp_module_t106(tundro_hw* hw);

s32 tundro_setup_mac_link_sfp_t106(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_setup_mac_link_sfp_t107(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_setup_mac_link_t_t106(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_check_link_t_t106(tundro_hw* hw, u32* speed, bool* link_up, bool wait);
s32 tundro_setup_sgmii_link_t106(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_setup_sgmii_fw_link_t106(tundro_hw* hw, u32 speed, bool autoneg_wait);

// The internal PHY: negotiated speeds, a forced speed (only exactly 1 or 10 Gb/s), the 10GBASE-T path's
// tuning, the t106_a's PMD speed, and the restart of its negotiation.
s32 tundro_setup_kr_speed_t106(tundro_hw* hw, u32 speed);
s32 tundro_force_internal_speed_t106(tundro_hw* hw, u32* speed);
s32 tundro_tune_internal_10gt_t106(tundro_hw* hw);
s32 tundro_setup_pmd_speed_t107(tundro_hw* hw, u32* speed);
s32 tundro_restart_an_internal_phy_t106(tundro_hw* hw);
// Forces 10 Gb/s on the internal PHY, stopping at the first failed access. Nothing installs it.
s32 tundro_force_internal_10g_t106(tundro_hw* hw);

s32 tundro_setup_fc_t106(tundro_hw* hw);
s32 tundro_setup_fc_backplane_t106_a(tundro_hw* hw);
void tundro_fc_autoneg_fiber_t106_a(tundro_hw* hw);
void tundro_fc_autoneg_backplane_t106_a(tundro_hw* hw);
void tundro_fc_autoneg_sgmii_t106_a(tundro_hw* hw);

void tundro_set_link_mode_bit_t106(tundro_hw* hw);
void tundro_set_sdp_for_retimer_t106(tundro_hw* hw);

// The internal PHY's register `reg` of the record's port (port 1 sits 0x4000 above port 0).
u32 tundro_iphy_reg_t106(const tundro_hw* hw, u32 reg);

// The retimer's pins of the software-definable-pin register.
#define TUNDRO_ESDP_RETIMER_P1_CLEAR 0x00020002u // bits 17 and 1 on port 1
#define TUNDRO_ESDP_RETIMER_P1_SET 0x00000200u   // bit 9 on port 1
#define TUNDRO_ESDP_RETIMER_CLEAR 0x00010100u    // bits 16 and 8 on both ports
