// Device ids of the 100-gigabit family (vendor LORVO_VENDOR_ID), each named once by its board. The shared
// code's device table (lorvo_common.cpp) sorts them into the family's three groups; the module's branding
// table has a row for every one of them.
#pragma once

#define LORVO_VENDOR_ID 0x6E2Bu

// Group 1: the first controller generation.
#define LORVO_DEV_ID_L00_OCP 0xD100u
#define LORVO_DEV_ID_L01_QSFP28 0xD101u
#define LORVO_DEV_ID_L02_DUAL_QSFP28 0xD102u
#define LORVO_DEV_ID_L03_BACKPLANE 0xD103u

// The switch-mode device.
#define LORVO_DEV_ID_SWITCH_MODE 0xD110u

// Group 3: the second controller generation, four runs of consecutive ids.
#define LORVO_DEV_ID_L20_DUAL_QSFP28 0xD120u
#define LORVO_DEV_ID_L21_BACKPLANE 0xD121u
#define LORVO_DEV_ID_L22_SFP28 0xD122u
#define LORVO_DEV_ID_L30_BACKPLANE 0xD130u
#define LORVO_DEV_ID_L31_SFP28 0xD131u
#define LORVO_DEV_ID_L32_OCP 0xD132u
#define LORVO_DEV_ID_L33_QSFP28 0xD133u
#define LORVO_DEV_ID_L34_DUAL_QSFP28 0xD134u
#define LORVO_DEV_ID_L40_SFP28 0xD140u
#define LORVO_DEV_ID_L41_OCP 0xD141u
#define LORVO_DEV_ID_L42_QSFP28 0xD142u
#define LORVO_DEV_ID_L43_DUAL_QSFP28 0xD143u
#define LORVO_DEV_ID_L44_BACKPLANE 0xD144u
#define LORVO_DEV_ID_L50_OCP 0xD150u
#define LORVO_DEV_ID_L51_QSFP28 0xD151u
#define LORVO_DEV_ID_L52_DUAL_QSFP28 0xD152u
// The last two ids also serve the FPGA platforms of the second generation (no PHY behind them).
#define LORVO_DEV_ID_L53_BACKPLANE 0xD153u
#define LORVO_DEV_ID_L54_SFP28 0xD154u
