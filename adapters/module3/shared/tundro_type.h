// The 10-gigabit shared hardware code: the hardware record of one controller (`tundro_hw`), its five
// operation tables, the MAC types and device ids, the per-generation register table `tundro_mvals` and
// the shared code's return codes.
//
// The record is the first member of the module's adapter interface; the module zeroes it before use,
// and a zeroed record is a valid start: every slot that no filler reaches stays empty, and the entry
// points (tundro_api.h) give an empty slot a fixed answer instead of calling through it. The fillers of
// each MAC type (one chip file each) put their operations into the tables; every operation takes the
// record first and reaches the device only through the adapter object in `back`.
#pragma once
#include "hwatypes.h"

struct tundro_hw;

// ---- return codes -------------------------------------------------------------------------------------
// Every status-returning operation returns one of these signed 32-bit values; the module turns them
// into HWA_STATUS codes at its boundary (TUNDRO_NOT_IMPLEMENTED becomes "Not Implemented").
#define TUNDRO_SUCCESS 0
#define TUNDRO_ERR_EEPROM (-1)
#define TUNDRO_ERR_EEPROM_CHECKSUM (-2)
#define TUNDRO_ERR_PHY (-3)
#define TUNDRO_ERR_CONFIG (-4)
#define TUNDRO_ERR_PARAM (-5)
#define TUNDRO_ERR_LINK_SETUP (-8)
#define TUNDRO_ERR_INVALID_MAC_ADDR (-10)
#define TUNDRO_ERR_DEVICE_NOT_SUPPORTED (-11)
#define TUNDRO_ERR_MASTER_REQUESTS_PENDING (-12)
#define TUNDRO_ERR_INVALID_LINK_SETTINGS (-13)
#define TUNDRO_ERR_AUTONEG_NOT_COMPLETE (-14)
#define TUNDRO_ERR_RESET_FAILED (-15)
#define TUNDRO_ERR_SWFW_SYNC (-16)
#define TUNDRO_ERR_PHY_ADDR_INVALID (-17)
#define TUNDRO_ERR_I2C (-18)
#define TUNDRO_ERR_SFP_NOT_SUPPORTED (-19)
#define TUNDRO_ERR_SFP_NOT_PRESENT (-20)
#define TUNDRO_ERR_SFP_NO_INIT_SEQ_PRESENT (-21)
#define TUNDRO_ERR_NO_SAN_ADDR_PTR (-22)
#define TUNDRO_ERR_STSR_REINIT_FAILED (-23)
#define TUNDRO_ERR_EEPROM_VERSION (-24)
#define TUNDRO_ERR_NO_SPACE (-25)
#define TUNDRO_ERR_OVERTEMP (-26)
#define TUNDRO_ERR_FC_NOT_NEGOTIATED (-27)
#define TUNDRO_ERR_SFP_SETUP_NOT_COMPLETE (-30)
#define TUNDRO_ERR_PBA_SECTION (-31)
#define TUNDRO_ERR_INVALID_ARGUMENT (-32)
#define TUNDRO_ERR_HOST_INTERFACE_COMMAND (-33)
#define TUNDRO_ERR_OUT_OF_MEM (-34)
#define TUNDRO_ERR_BYPASS (-35)
#define TUNDRO_ERR_NOT_SUPPORTED (-36)
#define TUNDRO_ERR_BUSY (-38)
#define TUNDRO_ERR_FW_RESP_INVALID (-39)
#define TUNDRO_ERR_TOKEN_RETRY (-40)
#define TUNDRO_ERR_MBX (-100)
// An entry point found its slot empty.
#define TUNDRO_NOT_IMPLEMENTED 0x7FFFFFFF

// ---- MAC types and device ids -------------------------------------------------------------------------

// `mac.type`. The shared code's own numbering (the library's is in hwamactypes.h); 0 means not set.
enum tundro_mac_type : u32 {
    tundro_mac_unknown = 0,
    tundro_mac_t101 = 1,
    tundro_mac_t102 = 2, // also the t103 adapters
    tundro_mac_t102_vf = 3,
    tundro_mac_t104 = 4,
    tundro_mac_t104_vf = 5,
    tundro_mac_t105 = 6,
    tundro_mac_t106_x = 7,
    tundro_mac_t106_a = 8,
    tundro_mac_t105_vf = 9,
    tundro_mac_t106_x_vf = 10,
    tundro_mac_t106_a_vf = 11,
    tundro_num_macs
};

// The family's PCI vendor id and its 72 device ids (the numbers are ours; module3_branding.cpp names
// the same ids). The last id of the t102, t104, t105, t106_x and t106_a groups is the limited platform
// (a fixed 1 Gb/s link without the PHY steps).
#define TUNDRO_VENDOR_ID 0x6E2Bu
#define TUNDRO_DEVICE_ID_COUNT 72u

#define TUNDRO_DEV_ID_T101_1 0xC9A0u
#define TUNDRO_DEV_ID_T101_2 0xC9A1u
#define TUNDRO_DEV_ID_T101_3 0xC9A2u
#define TUNDRO_DEV_ID_T101_4 0xC9A3u
#define TUNDRO_DEV_ID_T101_5 0xC9A4u
#define TUNDRO_DEV_ID_T101_6 0xC9A6u
#define TUNDRO_DEV_ID_T101_7 0xC9A7u
#define TUNDRO_DEV_ID_T101_8 0xC9A8u
#define TUNDRO_DEV_ID_T101_9 0xC9A9u
#define TUNDRO_DEV_ID_T101_10 0xC9AAu
#define TUNDRO_DEV_ID_T101_11 0xC9ABu
#define TUNDRO_DEV_ID_T101_12 0xC9ACu

#define TUNDRO_DEV_ID_T102_1 0xC9AEu
#define TUNDRO_DEV_ID_T102_2 0xC9AFu
#define TUNDRO_DEV_ID_T102_3 0xC9B0u
#define TUNDRO_DEV_ID_T102_4 0xC9B1u
#define TUNDRO_DEV_ID_T102_5 0xC9B2u
#define TUNDRO_DEV_ID_T102_6 0xC9B3u
#define TUNDRO_DEV_ID_T102_7 0xC9B4u
#define TUNDRO_DEV_ID_T102_8 0xC9B6u
#define TUNDRO_DEV_ID_T102_9 0xC9B7u
#define TUNDRO_DEV_ID_T102_10 0xC9B8u
#define TUNDRO_DEV_ID_T102_11 0xC9B9u
#define TUNDRO_DEV_ID_T102_12 0xC9BAu
#define TUNDRO_DEV_ID_T102_13 0xC9BBu
#define TUNDRO_DEV_ID_T102_14 0xC9BCu
#define TUNDRO_DEV_ID_T102_15 0xC9BEu
#define TUNDRO_DEV_ID_T102_16 0xC9BFu
#define TUNDRO_DEV_ID_T102_17 0xC9C0u
#define TUNDRO_DEV_ID_T102_18 0xC9C1u // bypass adapter
#define TUNDRO_DEV_ID_T102_19 0xC9C2u // limited platform
#define TUNDRO_DEV_ID_T102_VF_1 0xC9A5u
#define TUNDRO_DEV_ID_T102_VF_2 0xC9ADu

#define TUNDRO_DEV_ID_T104_1 0xC9C3u
#define TUNDRO_DEV_ID_T104_2 0xC9C4u
#define TUNDRO_DEV_ID_T104_3 0xC9C6u // bypass adapter
#define TUNDRO_DEV_ID_T104_4 0xC9C7u
#define TUNDRO_DEV_ID_T104_5 0xC9C8u // limited platform
#define TUNDRO_DEV_ID_T104_VF_1 0xC9B5u
#define TUNDRO_DEV_ID_T104_VF_2 0xC9BDu

#define TUNDRO_DEV_ID_T105_1 0xC9C9u
#define TUNDRO_DEV_ID_T105_2 0xC9CAu
#define TUNDRO_DEV_ID_T105_3 0xC9CBu
#define TUNDRO_DEV_ID_T105_4 0xC9CCu // limited platform
#define TUNDRO_DEV_ID_T105_VF_1 0xC9C5u
#define TUNDRO_DEV_ID_T105_VF_2 0xC9CDu

#define TUNDRO_DEV_ID_T106_X_1 0xC9CEu
#define TUNDRO_DEV_ID_T106_X_2 0xC9CFu
#define TUNDRO_DEV_ID_T106_X_3 0xB2E8u
#define TUNDRO_DEV_ID_T106_X_4 0xB2E9u // external PHY with an EEPROM (SFP+ retimer)
#define TUNDRO_DEV_ID_T106_X_5 0xB2EAu // external copper PHY with an SPI flash
#define TUNDRO_DEV_ID_T106_X_6 0xB2EBu
#define TUNDRO_DEV_ID_T106_X_7 0xB2ECu
#define TUNDRO_DEV_ID_T106_X_8 0xB2EEu // limited platform
#define TUNDRO_DEV_ID_T106_X_VF_1 0xB2EDu
#define TUNDRO_DEV_ID_T106_X_VF_2 0xB2F5u

#define TUNDRO_DEV_ID_T106_A_1 0xB2EFu
#define TUNDRO_DEV_ID_T106_A_2 0xB2F0u
#define TUNDRO_DEV_ID_T106_A_3 0xB2F1u
#define TUNDRO_DEV_ID_T106_A_4 0xB2F2u
#define TUNDRO_DEV_ID_T106_A_5 0xB2F3u
#define TUNDRO_DEV_ID_T106_A_6 0xB2F4u
#define TUNDRO_DEV_ID_T106_A_7 0xB2F6u
#define TUNDRO_DEV_ID_T106_A_8 0xB2F7u // external copper PHY with an SPI flash
#define TUNDRO_DEV_ID_T106_A_9 0xB2F8u
#define TUNDRO_DEV_ID_T106_A_10 0xB2F9u
#define TUNDRO_DEV_ID_T106_A_11 0xB2FAu // external PHY with an EEPROM (MDIO)
#define TUNDRO_DEV_ID_T106_A_12 0xB2FBu // external copper PHY (SGMII)
#define TUNDRO_DEV_ID_T106_A_13 0xB2FCu // external copper PHY (SGMII)
#define TUNDRO_DEV_ID_T106_A_14 0xB2FFu // limited platform
#define TUNDRO_DEV_ID_T106_A_VF_1 0xB2FDu
#define TUNDRO_DEV_ID_T106_A_VF_2 0xB2FEu

// ---- the per-generation register table ----------------------------------------------------------------

// Register offsets and bit masks that differ between MAC generations: one constant row per generation
// (tundro_api.cpp), `mvals` points at the row of the record's MAC type. The entries the family's code
// never reads keep their place (and their values) all the same.
struct tundro_mvals {
    u32 nvm_ctrl;           // EEPROM and flash control register
    u32 flash_access;       // flash bit-bang access register
    u32 unused_reg_2;       //
    u32 phy_fw_ctrl;        // bit 6 pulsed to reload the external PHY firmware
    u32 func_ctrl;          // function control: bit 30 swaps the LAN function, bit 29 manageability
    u32 sw_semaphore;       // software semaphore register
    u32 swfw_sync;          // software/firmware synchronisation register
    u32 fw_status;          // firmware status register
    u32 unused_mask_8;      //
    u32 unused_mask_9;      //
    u32 unused_mask_10;     //
    u32 unused_mask_11;     //
    u32 unused_mask_12;     //
    u32 unused_mask_13;     //
    u32 unused_reg_14;      //
    u32 unused_reg_15;      //
    u32 i2c_clk_in;         // I2C clock input bit
    u32 i2c_clk_out;        // I2C clock output bit
    u32 i2c_data_in;        // I2C data input bit
    u32 i2c_data_out;       // I2C data output bit
    u32 i2c_data_release;   // data output-disable bit, set before the data line is read (0: none)
    u32 i2c_bitbang_enable; // bit-bang enable, set at every start condition (0: none)
    u32 i2c_clk_release;    // clock output-disable bit, set before the clock is raised (0: none)
    u32 i2c_ctrl;           // I2C control register
};
static_assert(sizeof(tundro_mvals) == 24 * sizeof(u32), "a register-table row is 24 entries");

// ---- records the operations pass ------------------------------------------------------------------------

// One configuration area of the NVM that an image write keeps (32 bytes).
struct tundro_protected_block {
    u32 word;      // NVM word of the block, or of its pointer word when is_pointer is set
    u32 category;  // one category bit
    u8 is_pointer; // the word at `word` holds a pointer; the block starts `offset` words after its target
    u32 offset;    // offset from the pointer's target
    u32 length;    // words; 0: derived from the NVM by the category's rule
    u16 mask;      // bits of each word that belong to the configuration
    u16* buffer;   // caller-owned buffer of `length` words
};
static_assert(sizeof(tundro_protected_block) == 32, "a protected block is 32 bytes");

// What the NVM says of its own version (32 bytes); fields the reader does not fill stay 0.
struct tundro_nvm_version {
    u32 zizare_id;    // words 0x2D and 0x2E
    u8 nvm_major;     // version word bits 15:12
    u16 nvm_minor;    // version word bits 11:4
    u8 nvm_id;        // version word bits 3:0
    u8 sec1b_valid;   // 1 when the next three come from the section word 0x1B points to
    u8 sec1b_high;    // section word +2, high byte
    u8 sec1b_low;     // section word +2, low byte
    u16 sec1b_word;   // section word +3
    u8 sec17_valid;   // 1 when the next three come from the section word 0x17 points to
    u8 sec17_high;    // section word +0x83, high byte
    u16 sec17_middle; // section word +0x83 low byte, then section word +0x84 high byte
    u8 sec17_low;     // section word +0x84, low byte
    u8 ver19_major;   // word 0x19 bits 15:12
    u16 ver19_minor;  // word 0x19 bits 11:4
    u8 ver19_id;      // word 0x19 bits 3:0
    u8 ver29_major;   // word 0x29 bits 15:12
    u8 ver29_minor;   // word 0x29 bits 3:0
    u16 word_2a;      // word 0x2A
    u8 phy_fw_major;  // PHY firmware version, high byte
    u8 phy_fw_minor;  // PHY firmware version, low byte
};
static_assert(sizeof(tundro_nvm_version) == 32, "the NVM version record is 32 bytes");

// Gives the next address of an address list (and its pool) and moves *list past it.
typedef u8* (*tundro_mc_addr_itr)(tundro_hw* hw, u8** list, u32* pool);

// ---- the five operation tables --------------------------------------------------------------------------
// Every slot takes the record first; "status" results are the return codes above.

struct tundro_mac_ops {
    s32 (*init_hw)(tundro_hw* hw);
    s32 (*reset_hw)(tundro_hw* hw);
    s32 (*start_hw)(tundro_hw* hw);
    s32 (*clear_hw_cntrs)(tundro_hw* hw);
    void (*enable_relaxed_ordering)(tundro_hw* hw);
    u32 (*get_media_type)(tundro_hw* hw); // 0: none determined
    u64 (*get_supported_physical_layer)(tundro_hw* hw);
    s32 (*get_mac_addr)(tundro_hw* hw, u8* addr);
    s32 (*get_san_mac_addr)(tundro_hw* hw, u8* addr);
    s32 (*set_san_mac_addr)(tundro_hw* hw, u8* addr);
    s32 (*get_device_caps)(tundro_hw* hw, u16* caps);
    s32 (*get_wwn_prefix)(tundro_hw* hw, u16* node_prefix, u16* port_prefix);
    s32 (*get_fcoe_boot_status)(tundro_hw* hw, u16* status);
    s32 (*stop_adapter)(tundro_hw* hw);
    s32 (*get_bus_info)(tundro_hw* hw);
    void (*set_lan_id)(tundro_hw* hw);
    s32 (*read_analog_reg8)(tundro_hw* hw, u32 reg, u8* value);
    s32 (*write_analog_reg8)(tundro_hw* hw, u32 reg, u8 value);
    s32 (*setup_sfp)(tundro_hw* hw);
    s32 (*enable_rx_dma)(tundro_hw* hw, u32 rx_ctrl);
    s32 (*disable_sec_rx_path)(tundro_hw* hw);
    s32 (*enable_sec_rx_path)(tundro_hw* hw);
    s32 (*acquire_swfw_sync)(tundro_hw* hw, u32 mask);
    void (*release_swfw_sync)(tundro_hw* hw, u32 mask);
    void (*init_swfw_sync)(tundro_hw* hw);
    s32 (*read_autoneg_ctrl)(tundro_hw* hw, bool* locked, u32* value);
    s32 (*write_autoneg_ctrl)(tundro_hw* hw, u32 value, bool locked);
    void (*disable_tx_laser)(tundro_hw* hw);
    void (*enable_tx_laser)(tundro_hw* hw);
    void (*flap_tx_laser)(tundro_hw* hw);
    s32 (*setup_link)(tundro_hw* hw, u32 speed, bool autoneg_wait);
    s32 (*setup_mac_link)(tundro_hw* hw, u32 speed, bool autoneg_wait);
    s32 (*check_link)(tundro_hw* hw, u32* speed, bool* link_up, bool wait);
    s32 (*get_link_capabilities)(tundro_hw* hw, u32* speed, bool* autoneg);
    void (*set_rate_select_speed)(tundro_hw* hw, u32 speed);
    u32 (*setup_packet_buffers)(tundro_hw* hw, u32 count, u32 headroom, u32 strategy);
    s32 (*led_on)(tundro_hw* hw, u32 index);
    s32 (*led_off)(tundro_hw* hw, u32 index);
    s32 (*blink_led_start)(tundro_hw* hw, u32 index);
    s32 (*blink_led_stop)(tundro_hw* hw, u32 index);
    s32 (*init_led_link_act)(tundro_hw* hw);
    s32 (*set_rar)(tundro_hw* hw, u32 index, u8* addr, u32 pool, u32 enable);
    s32 (*set_uc_addr)(tundro_hw* hw, u32 index, u8* addr);
    s32 (*clear_rar)(tundro_hw* hw, u32 index);
    s32 (*insert_mac_addr)(tundro_hw* hw, u8* addr, u32 pool); // the entry used, or an error
    s32 (*set_vqpool)(tundro_hw* hw, u32 rar, u32 pool);
    s32 (*set_vqpool_san_mac)(tundro_hw* hw, u32 pool);
    s32 (*clear_vqpool)(tundro_hw* hw, u32 rar, u32 pool);
    s32 (*init_rx_addrs)(tundro_hw* hw);
    s32 (*update_uc_addr_list)(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next);
    s32 (*update_mc_addr_list)(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next, bool clear);
    s32 (*enable_mc)(tundro_hw* hw);
    s32 (*disable_mc)(tundro_hw* hw);
    s32 (*clear_vfta)(tundro_hw* hw);
    s32 (*set_vfta)(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf);
    s32 (*set_vlvf)(tundro_hw* hw, u32 vlan, u32 pool, bool on, u32* vfta_delta, u32 vfta, bool bypass_vlvf);
    s32 (*init_uta_tables)(tundro_hw* hw);
    void (*set_mac_anti_spoofing)(tundro_hw* hw, bool enable, u32 function);
    void (*set_vlan_anti_spoofing)(tundro_hw* hw, bool enable, u32 function);
    s32 (*toggle_vf_tx_queues)(tundro_hw* hw, u32 function);
    s32 (*fc_enable)(tundro_hw* hw);
    s32 (*setup_fc)(tundro_hw* hw);
    void (*fc_autoneg)(tundro_hw* hw);
    s32 (*set_fw_drv_ver)(tundro_hw* hw, u8 major, u8 minor, u8 build, u8 sub, u16 length, const char* text);
    s32 (*get_thermal_sensor_data)(tundro_hw* hw);
    s32 (*init_thermal_sensor_thresh)(tundro_hw* hw);
    s32 (*bypass_rw)(tundro_hw* hw, u32 command, u32* status);
    bool (*bypass_valid_rd)(tundro_hw* hw, u32 sent, u32 received);
    s32 (*bypass_set)(tundro_hw* hw, u32 command, u32 event, u32 action);
    s32 (*bypass_rd_eep)(tundro_hw* hw, u32 address, u8* value);
    void (*get_user_priority_map)(tundro_hw* hw, u8* map);
    void (*disable_rx)(tundro_hw* hw);
    void (*enable_rx)(tundro_hw* hw);
    void (*set_source_address_pruning)(tundro_hw* hw, bool enable, u32 pool);
    void (*set_ethertype_anti_spoofing)(tundro_hw* hw, bool enable, u32 function);
    s32 (*dmac_update_tcs)(tundro_hw* hw);
    s32 (*dmac_config_tcs)(tundro_hw* hw);
    s32 (*dmac_config)(tundro_hw* hw);
    s32 (*setup_eee)(tundro_hw* hw, bool enable);
    s32 (*read_ocfab_sb_reg)(tundro_hw* hw, u32 reg, u32 target, u32* value);
    s32 (*write_ocfab_sb_reg)(tundro_hw* hw, u32 reg, u32 target, u32 value);
    void (*disable_mdd)(tundro_hw* hw);
    void (*enable_mdd)(tundro_hw* hw);
    void (*mdd_event)(tundro_hw* hw, u32* function_bitmap);
    void (*restore_mdd_vf)(tundro_hw* hw, u32 function);
};
static_assert(sizeof(tundro_mac_ops) == 85 * sizeof(void*), "85 MAC slots");

struct tundro_phy_ops {
    s32 (*identify)(tundro_hw* hw);
    s32 (*identify_sfp)(tundro_hw* hw);
    s32 (*init)(tundro_hw* hw);
    s32 (*reset)(tundro_hw* hw);
    s32 (*read_reg)(tundro_hw* hw, u32 reg, u32 device, u16* value);
    s32 (*write_reg)(tundro_hw* hw, u32 reg, u32 device, u16 value);
    s32 (*read_reg_mdi)(tundro_hw* hw, u32 reg, u32 device, u16* value); // without the PHY semaphore
    s32 (*write_reg_mdi)(tundro_hw* hw, u32 reg, u32 device, u16 value); // without the PHY semaphore
    s32 (*setup_link)(tundro_hw* hw);
    s32 (*setup_internal_link)(tundro_hw* hw);
    s32 (*setup_link_speed)(tundro_hw* hw, u32 speed, bool autoneg_wait);
    s32 (*check_link)(tundro_hw* hw, u32* speed, bool* link_up);
    s32 (*get_firmware_version)(tundro_hw* hw, u16* version);
    s32 (*read_i2c_byte)(tundro_hw* hw, u8 offset, u8 device, u8* value);
    s32 (*write_i2c_byte)(tundro_hw* hw, u8 offset, u8 device, u8 value);
    s32 (*read_i2c_sff8472)(tundro_hw* hw, u8 offset, u8* value);
    s32 (*read_i2c_eeprom)(tundro_hw* hw, u8 offset, u8* value);
    s32 (*write_i2c_eeprom)(tundro_hw* hw, u8 offset, u8 value);
    void (*i2c_bus_clear)(tundro_hw* hw);
    s32 (*check_overtemp)(tundro_hw* hw);
    s32 (*set_phy_power)(tundro_hw* hw, bool on);
    s32 (*enter_lplu)(tundro_hw* hw);
    s32 (*handle_phy_alarm)(tundro_hw* hw);
    s32 (*read_i2c_byte_unlocked)(tundro_hw* hw, u8 offset, u8 device, u8* value);
    s32 (*write_i2c_byte_unlocked)(tundro_hw* hw, u8 offset, u8 device, u8 value);
};
static_assert(sizeof(tundro_phy_ops) == 25 * sizeof(void*), "25 PHY slots");

// A second device on the I2C bus (the SFP+ retimer of the t106_x).
struct tundro_link_ops {
    s32 (*read_link)(tundro_hw* hw, u8 address, u16 reg, u16* value);          // takes the bus semaphore
    s32 (*read_link_unlocked)(tundro_hw* hw, u8 address, u16 reg, u16* value); // caller holds it
    s32 (*write_link)(tundro_hw* hw, u8 address, u16 reg, u16 value);          // takes the bus semaphore
    s32 (*write_link_unlocked)(tundro_hw* hw, u8 address, u16 reg, u16 value); // caller holds it
};
static_assert(sizeof(tundro_link_ops) == 4 * sizeof(void*), "4 link slots");

struct tundro_eeprom_ops {
    s32 (*init_params)(tundro_hw* hw);
    s32 (*read)(tundro_hw* hw, u16 offset, u16* data);
    s32 (*read_buffer)(tundro_hw* hw, u16 offset, u16 words, u16* data);
    s32 (*write)(tundro_hw* hw, u16 offset, u16 data);
    s32 (*write_buffer)(tundro_hw* hw, u16 offset, u16 words, u16* data);
    s32 (*validate_checksum)(tundro_hw* hw, u16* checksum); // may be null
    s32 (*update_checksum)(tundro_hw* hw);
    s32 (*calc_checksum)(tundro_hw* hw); // the checksum (0..0xFFFF) or a negative code
    s32 (*get_protected_block_size)(tundro_hw* hw, tundro_protected_block* block, u16* image,
                                    u32 image_words);
    s32 (*get_protected_blocks)(tundro_hw* hw, tundro_protected_block* blocks, u16* count, u32 category_mask,
                                u16* image, u32 image_words);
    s32 (*read_protected_blocks)(tundro_hw* hw, tundro_protected_block* blocks, u16 count, u16* image,
                                 u32 image_words);
    s32 (*write_protected_blocks)(tundro_hw* hw, tundro_protected_block* blocks, u16 count, u16* image,
                                  u32 image_words);
};
static_assert(sizeof(tundro_eeprom_ops) == 12 * sizeof(void*), "12 EEPROM slots");

struct tundro_mbx_ops {
    void (*init_params)(tundro_hw* hw);
    s32 (*read)(tundro_hw* hw, u32* message, u16 size, u16 mailbox);
    s32 (*write)(tundro_hw* hw, u32* message, u16 size, u16 mailbox);
    s32 (*read_posted)(tundro_hw* hw, u32* message, u16 size, u16 mailbox);
    s32 (*write_posted)(tundro_hw* hw, u32* message, u16 size, u16 mailbox);
    s32 (*check_for_msg)(tundro_hw* hw, u16 mailbox);
    s32 (*check_for_ack)(tundro_hw* hw, u16 mailbox);
    s32 (*check_for_rst)(tundro_hw* hw, u16 mailbox);
    s32 (*clear)(tundro_hw* hw, u16 mailbox);
};
static_assert(sizeof(tundro_mbx_ops) == 9 * sizeof(void*), "9 mailbox slots");

// ---- the hardware record --------------------------------------------------------------------------------

// One thermal sensor (location 0: none).
struct tundro_thermal_sensor {
    u8 location;
    u8 temp;
    u8 caution_thresh;
    u8 max_op_thresh;
};

struct tundro_dmac_config {
    u16 watchdog_timer;
    bool fcoe_en;
    u32 link_speed;
    u8 fcoe_tc;
    u8 num_tcs;
};

struct tundro_mac_info {
    tundro_mac_ops ops;
    u32 type; // tundro_mac_type
    u8 addr[6];
    u8 perm_addr[6];
    u8 san_addr[6];
    u32 mta_shadow[128];
    u32 mc_filter_type;
    u32 mcast_table_size;
    u32 vlan_table_size;
    u32 num_rar_entries;
    u32 rar_used_count;
    u32 rx_pb_size; // KB
    u32 max_tx_queues;
    u32 max_rx_queues;
    u32 saved_autoneg_ctrl;
    u8 san_mac_rar_index;
    bool link_poll_needed;
    u32 saved_autoneg_ctrl2;
    u16 max_msix_vectors;
    bool mng_fw_present;
    bool saved_link_settings_valid;
    bool autotry_restart;
    u8 flags; // TUNDRO_FLAGS_*
    tundro_thermal_sensor thermal[3];
    bool thermal_sensor_enabled;
    bool reg_5010_writable;
    bool limited_platform;
    tundro_dmac_config dmac_config;
    bool vt_loopback_was_set;
    u32 max_link_up_time; // tenths of a second
    u8 led_link_act;
    u32 mc_addr_count;
    u32 rar_highwater;
    u32 mta_in_use;
    u32 overflow_promisc;
    bool user_set_promisc;
    u16 wwnn_prefix; // the FCoE world-wide node and port name prefixes read at reset
    u16 wwpn_prefix;
};

// The multicast and VLAN filter tables (32-bit words).
#define TUNDRO_MC_TBL_SIZE 128u
#define TUNDRO_VFT_TBL_SIZE 128u

// mac.max_link_up_time: nine seconds, in tenths.
#define TUNDRO_LINK_UP_TIME 90u

// mac.flags
#define TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED 0x01u

struct tundro_fc_info {
    u32 high_water[8];
    u32 low_water[8];
    u16 pause_time;
    bool send_xon;
    bool strict_ieee;
    bool disable_fc_autoneg;
    bool fc_was_autonegged;
    u32 current_mode;   // tundro_fc_mode
    u32 requested_mode; // tundro_fc_mode
};

// `fc.current_mode` and `fc.requested_mode`. Bit 1 (modes 2 and 3): pause frames are transmitted.
enum tundro_fc_mode : u32 {
    tundro_fc_none = 0,
    tundro_fc_rx_pause = 1,
    tundro_fc_tx_pause = 2,
    tundro_fc_full = 3,
    tundro_fc_default = 4, // becomes full when set up
};
#define TUNDRO_FC_MODE_TX_PAUSE 0x2u

struct tundro_phy_info {
    tundro_phy_ops ops;
    u32 type; // 0: not yet identified
    u32 addr;
    u32 id; // 0: not yet read
    u32 sfp_type;
    bool sfp_setup_needed;
    u32 revision;
    u32 media_type;
    u32 phy_semaphore_mask;
    bool reset_disable;
    u32 autoneg_advertised;
    u32 speeds_supported;
    u32 eee_speeds_supported;
    u32 eee_speeds_advertised;
    u32 downgear; // TUNDRO_DOWNGEAR_*
    bool downgear_active;
    bool multispeed_fiber;
    bool reset_if_overtemp;
    bool qsfp_shared_i2c_bus;
    u32 nw_mng_if_sel;
};

// phy.media_type and what mac.ops.get_media_type reports (0: none determined).
enum tundro_media_type : u32 {
    tundro_media_type_unknown = 0,
    tundro_media_type_fiber = 1,       // an SFP+ cage
    tundro_media_type_fiber_fixed = 2, // fixed-speed fibre
    tundro_media_type_fiber_qsfp = 3,  // a QSFP+ cage
    tundro_media_type_copper = 4,
    tundro_media_type_backplane = 5,
    tundro_media_type_cx4 = 6,
};

// phy.sfp_type before and without a module.
#define TUNDRO_SFP_TYPE_UNKNOWN 0xFFFFu
#define TUNDRO_SFP_TYPE_NOT_PRESENT 0xFFFEu
// phy.downgear
#define TUNDRO_DOWNGEAR_DEFAULT 0u
#define TUNDRO_DOWNGEAR_ON 1u
#define TUNDRO_DOWNGEAR_OFF 2u
// Link speed bits of the link and PHY slots.
#define TUNDRO_LINK_SPEED_10_FULL 0x002u
#define TUNDRO_LINK_SPEED_100_FULL 0x008u
#define TUNDRO_LINK_SPEED_1GB_FULL 0x020u
#define TUNDRO_LINK_SPEED_10GB_FULL 0x080u
#define TUNDRO_LINK_SPEED_2_5GB_FULL 0x400u
#define TUNDRO_LINK_SPEED_5GB_FULL 0x800u

struct tundro_link_info {
    tundro_link_ops ops;
    u8 addr; // I2C address of the device
};

struct tundro_eeprom_info {
    tundro_eeprom_ops ops;
    u32 type;            // tundro_eeprom_type
    u32 semaphore_delay; // milliseconds
    u16 word_size;
    u16 address_bits;
    u16 word_page_size;
    u16 ctrl_word_3;
};

// The media type the third generation's copper boards report.
#define TUNDRO_MEDIA_TYPE_COPPER_T104 4u
// Physical-layer bits of the copper operations: 10GBASE-T, 1000BASE-T, 100BASE-TX, 2.5 and 5 Gb/s.
#define TUNDRO_PHYSICAL_LAYER_10GBASE_T 0x1ull
#define TUNDRO_PHYSICAL_LAYER_1000BASE_T 0x2ull
#define TUNDRO_PHYSICAL_LAYER_100BASE_TX 0x4ull
#define TUNDRO_PHYSICAL_LAYER_2500_5000BASE_T 0x60000ull

// eeprom.type
enum tundro_eeprom_type : u32 {
    tundro_eeprom_uninitialized = 0,
    tundro_eeprom_spi = 1,
    tundro_flash = 2,
    tundro_eeprom_none = 3,
};

struct tundro_bus_info {
    u32 speed;
    u32 width;
    u32 type;
    u16 func;
    u8 lan_id;
    u16 instance_id;
};

struct tundro_mbx_stats {
    u32 msgs_tx;
    u32 msgs_rx;
    u32 acks;
    u32 reqs;
    u32 rsts;
};

struct tundro_mbx_info {
    tundro_mbx_ops ops;
    tundro_mbx_stats stats;
    u32 timeout; // poll count
    u32 udelay;  // microseconds between polls
    u32 v2p_mailbox;
    u16 size; // message size in dwords
};

struct tundro_hw {
    void* hw_addr; // mapped register window
    void* back;    // the owning adapter object; every register access goes through it
    tundro_mac_info mac;
    tundro_fc_info fc;
    tundro_phy_info phy;
    tundro_link_info link;
    tundro_eeprom_info eeprom;
    tundro_bus_info bus;
    tundro_mbx_info mbx;
    const tundro_mvals* mvals;
    u16 device_id;
    u16 vendor_id;
    u16 subsystem_device_id;
    u16 subsystem_vendor_id;
    u8 revision_id;
    bool adapter_stopped;
    bool force_full_reset;
    bool allow_unsupported_sfp;
    bool keep_link_in_low_power;
    bool check_sfp_presence;
};
