// Identification of the pluggable module in an SFP+ or QSFP+ cage: the module kind (`phy.sfp_type`,
// which picks the analog initialisation sequence of the port), the module PHY type (`phy.type`: cable
// class and vendor), whether the module is supported, and the physical layers it gives.
#pragma once
#include "tundro_type.h"

// `phy.sfp_type`. The port variants differ only in the initialisation sequence they select (port 0
// when `bus.lan_id` is 0); TUNDRO_SFP_TYPE_NOT_PRESENT and TUNDRO_SFP_TYPE_UNKNOWN (tundro_type.h)
// complete the list.
enum tundro_sfp_kind : u32 {
    tundro_sfp_passive_cable = 0, // the t101's kinds
    tundro_sfp_optical_sr = 1,
    tundro_sfp_optical_lr = 2,
    tundro_sfp_passive_cable_port0 = 3,
    tundro_sfp_passive_cable_port1 = 4,
    tundro_sfp_optical_port0 = 5, // 10GBASE-SR or -LR
    tundro_sfp_optical_port1 = 6,
    tundro_sfp_active_cable_port0 = 7,
    tundro_sfp_active_cable_port1 = 8,
    tundro_sfp_1g_copper_port0 = 9,
    tundro_sfp_1g_copper_port1 = 10,
    tundro_sfp_1g_sx_port0 = 11,
    tundro_sfp_1g_sx_port1 = 12,
    tundro_sfp_1g_lx_port0 = 13,
    tundro_sfp_1g_lx_port1 = 14,
    tundro_sfp_10g_er_port0 = 15,
    tundro_sfp_10g_er_port1 = 16,
};

// `tundro_physical_layer` bits (64-bit, shared with the adapter module).
#define TUNDRO_PHYSICAL_LAYER_UNKNOWN 0x0ull
#define TUNDRO_PHYSICAL_LAYER_10GBASE_T 0x1ull
#define TUNDRO_PHYSICAL_LAYER_1000BASE_T 0x2ull
#define TUNDRO_PHYSICAL_LAYER_100BASE_TX 0x4ull
#define TUNDRO_PHYSICAL_LAYER_SFP_PLUS_CU 0x8ull
#define TUNDRO_PHYSICAL_LAYER_10GBASE_LR 0x10ull
#define TUNDRO_PHYSICAL_LAYER_10GBASE_LRM 0x20ull
#define TUNDRO_PHYSICAL_LAYER_10GBASE_SR 0x40ull
#define TUNDRO_PHYSICAL_LAYER_10GBASE_KX4 0x80ull
#define TUNDRO_PHYSICAL_LAYER_10GBASE_CX4 0x100ull
#define TUNDRO_PHYSICAL_LAYER_1000BASE_KX 0x200ull
#define TUNDRO_PHYSICAL_LAYER_1000BASE_BX 0x400ull
#define TUNDRO_PHYSICAL_LAYER_10GBASE_KR 0x800ull
#define TUNDRO_PHYSICAL_LAYER_10GBASE_XAUI 0x1000ull
#define TUNDRO_PHYSICAL_LAYER_SFP_ACTIVE_DA 0x2000ull
#define TUNDRO_PHYSICAL_LAYER_1000BASE_SX 0x4000ull
#define TUNDRO_PHYSICAL_LAYER_10BASE_T 0x8000ull
#define TUNDRO_PHYSICAL_LAYER_2500BASE_KX 0x10000ull
#define TUNDRO_PHYSICAL_LAYER_2500BASE_T 0x20000ull
#define TUNDRO_PHYSICAL_LAYER_5GBASE_T 0x40000ull

// Module EEPROM bytes (device 0xA0). SFP+:
#define TUNDRO_SFF_IDENTIFIER 0x00u
#define TUNDRO_SFF_IDENTIFIER_SFP 0x03u
#define TUNDRO_SFF_10GBE_COMP_CODES 0x03u
#define TUNDRO_SFF_10GBASESR_CAPABLE 0x10u
#define TUNDRO_SFF_10GBASELR_CAPABLE 0x20u
#define TUNDRO_SFF_10GBASEER_CAPABLE 0x80u
#define TUNDRO_SFF_1GBE_COMP_CODES 0x06u
#define TUNDRO_SFF_1GBASESX_CAPABLE 0x01u
#define TUNDRO_SFF_1GBASELX_CAPABLE 0x02u
#define TUNDRO_SFF_1GBASET_CAPABLE 0x08u
#define TUNDRO_SFF_CABLE_TECHNOLOGY 0x08u
#define TUNDRO_SFF_DA_PASSIVE_CABLE 0x04u
#define TUNDRO_SFF_DA_ACTIVE_CABLE 0x08u
#define TUNDRO_SFF_VENDOR_OUI_BYTE0 0x25u
#define TUNDRO_SFF_VENDOR_OUI_BYTE1 0x26u
#define TUNDRO_SFF_VENDOR_OUI_BYTE2 0x27u
#define TUNDRO_SFF_CABLE_SPEC_COMP 0x3Cu
#define TUNDRO_SFF_DA_SPEC_ACTIVE_LIMITING 0x04u
// QSFP+:
#define TUNDRO_SFF_IDENTIFIER_QSFP_PLUS 0x0Du
#define TUNDRO_SFF_QSFP_CONNECTOR 0x82u
#define TUNDRO_SFF_QSFP_CONNECTOR_NOT_SEPARABLE 0x23u
#define TUNDRO_SFF_QSFP_10GBE_COMP 0x83u
#define TUNDRO_SFF_10GBASE_ACTIVE_CABLE 0x01u
#define TUNDRO_SFF_10GBASE_PASSIVE_CABLE 0x08u
#define TUNDRO_SFF_QSFP_1GBE_COMP 0x86u
#define TUNDRO_SFF_QSFP_CABLE_LENGTH 0x92u
#define TUNDRO_SFF_QSFP_DEVICE_TECH 0x93u
#define TUNDRO_SFF_QSFP_TRANSMITTER_850NM_VCSEL 0x00u
#define TUNDRO_SFF_QSFP_VENDOR_OUI_BYTE0 0xA5u
#define TUNDRO_SFF_QSFP_VENDOR_OUI_BYTE1 0xA6u
#define TUNDRO_SFF_QSFP_VENDOR_OUI_BYTE2 0xA7u
// Vendor OUIs as the identification compares them: byte 0 << 24 | byte 1 << 16 | byte 2 << 8.
#define TUNDRO_SFF_VENDOR_OUI_004076 0x00407600u
#define TUNDRO_SFF_VENDOR_OUI_00176A 0x00176A00u
#define TUNDRO_SFF_VENDOR_OUI_009065 0x00906500u
#define TUNDRO_SFF_VENDOR_OUI_OWN 0x006A9D00u

// By the media type: the SFP+ (fiber) or QSFP+ identification; any other media has no module
// (TUNDRO_ERR_SFP_NOT_PRESENT).
s32 tundro_identify_module_generic(tundro_hw* hw);
// 0 (known and accepted), TUNDRO_ERR_SFP_NOT_SUPPORTED or TUNDRO_ERR_SFP_NOT_PRESENT (absent or
// unreadable).
s32 tundro_identify_sfp_module_generic(tundro_hw* hw);
s32 tundro_identify_qsfp_module_generic(tundro_hw* hw);
// The physical layers of the module in the cage (identified again first); 0 without one.
u64 tundro_get_supported_phy_sfp_layer_generic(tundro_hw* hw);
