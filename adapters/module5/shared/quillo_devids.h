// The 40-gigabit controllers' PCI ids: vendor 0x6E2B and the family's 39 device ids, each named once by its
// role. Behaviour that depends on one board or part (an external PHY, the emulation platform, the Flex10
// partitioning, the adaptive NVM check) names the role, never the number. The branding table
// (module5_branding.cpp) has a row for every id, and quillo_set_mac_type's table gives each its MAC type.
#pragma once
#include "hwatypes.h"

#define QUILLO_VENDOR_ID 0x6E2Bu

// ---- first-generation physical functions (MAC type 1) ----
#define QUILLO_DEV_ID_NVM_CONFIG_A 0xC940u // QSFP+ card; adaptive NVM checked
#define QUILLO_DEV_ID_FLEX10_A 0xC941u     // dual QSFP+ card with Flex10 partitioning
#define QUILLO_DEV_ID_BACKPLANE_A 0xC942u
#define QUILLO_DEV_ID_NETWORK_A 0xC943u
#define QUILLO_DEV_ID_SFP_A 0xC944u
#define QUILLO_DEV_ID_MEZZ_A 0xC946u
#define QUILLO_DEV_ID_NVM_CONFIG_B 0xC947u // QSFP+ card; adaptive NVM checked
#define QUILLO_DEV_ID_FLEX10_B 0xC948u     // dual QSFP+ card with Flex10 partitioning
#define QUILLO_DEV_ID_BACKPLANE_B 0xC949u
#define QUILLO_DEV_ID_NETWORK_B 0xC94Au
#define QUILLO_DEV_ID_CORTINA_PHY 0xC94Bu // SFP+ card with a Cortina PHY on I2C
#define QUILLO_DEV_ID_MEZZ_B 0xC94Du
#define QUILLO_DEV_ID_NVM_CONFIG_C 0xC94Eu // QSFP+ card; adaptive NVM checked
#define QUILLO_DEV_ID_ZERO_INIT 0xC94Fu    // opened with the low init-flag bits only
#define QUILLO_DEV_ID_BIRREL_PHY_A 0xC950u // backplane board with a Birrel PHY (clause 45)
#define QUILLO_DEV_ID_COPPER_PHY 0xC951u   // 10-gigabit copper card, clause-22 PHY
#define QUILLO_DEV_ID_SFP_B 0xC952u
#define QUILLO_DEV_ID_AQUANTIA_PHY 0xC954u // 10-gigabit copper with an Aquantia-type PHY (clause 45)
#define QUILLO_DEV_ID_YONN_PHY_A 0xC955u   // Yonn PHY board (clause 45); its link trains slowly
#define QUILLO_DEV_ID_YONN_PHY_B 0xC956u   // Yonn PHY board (clause 45)
#define QUILLO_DEV_ID_PLATFORM_PF 0xC960u  // platform port: long command timeout
#define QUILLO_DEV_ID_G1_EMU_PF 0xC961u    // first-generation emulation platform

// ---- first-generation virtual functions (MAC type 2) ----
#define QUILLO_DEV_ID_VF 0xC945u
#define QUILLO_DEV_ID_VF_B 0xC94Cu
#define QUILLO_DEV_ID_VF_D 0xC953u
#define QUILLO_DEV_ID_VF_C 0xC964u

// ---- second-generation physical functions (MAC type 3) ----
#define QUILLO_DEV_ID_BCM_PHY 0xC957u      // card with a Broadcom PHY (clause 45)
#define QUILLO_DEV_ID_BIRREL_PHY_B 0xC958u // card with a Birrel PHY (clause 45)
#define QUILLO_DEV_ID_G2_SFP 0xC959u
#define QUILLO_DEV_ID_G2_MEZZ 0xC95Bu
#define QUILLO_DEV_ID_G2_QSFP 0xC95Cu
#define QUILLO_DEV_ID_G2_QSFP_DUAL 0xC95Du
#define QUILLO_DEV_ID_G2_BACKPLANE_A 0xC95Eu
#define QUILLO_DEV_ID_G2_EMU_PF 0xC962u // second-generation emulation platform
#define QUILLO_DEV_ID_G2_BACKPLANE_B 0xC965u

// ---- second-generation virtual functions (MAC type 4) ----
#define QUILLO_DEV_ID_G2_VF 0xC95Au
#define QUILLO_DEV_ID_G2_VF_B 0xC95Fu
#define QUILLO_DEV_ID_G2_EMU_VF 0xC963u // emulation platform: long command timeout
#define QUILLO_DEV_ID_G2_VF_C 0xC966u

// The number of device ids of the family.
#define QUILLO_DEVICE_ID_COUNT 39u

// A first-generation board of this subsystem vendor keeps the OEM technology word of a new image as the
// image has it when the PF allocation is carried over.
#define QUILLO_SUBVENDOR_ID_OEM_WORD_FROM_IMAGE 0x7A11u
