// The gigabit shared hardware code: the hardware record of one controller, its four operation tables
// and the enumerations, status values and shared records that go with them.
//
// `vesk_hw` is the first member of the module's adapter interface; the module allocates it zero-filled,
// and a zero-filled record is a valid start: every slot that no fill reaches stays empty, and the API
// layer (vesk_api.h) treats an empty slot as an operation the chip lacks. The generic fills put the
// defaults into the tables, then the chip file chosen by `mac.type` replaces what it implements.
//
// Two flash names live here and mean different things:
//   `flash_window`      the MAPPED flash-controller register window (a pointer; the hub flash cycles
//                       go through it);
//   `nvm.flash_base`    the BYTE OFFSET of the LAN NVM region inside the platform flash's linear
//                       address space (a number, never dereferenced).
#pragma once
#include "hwatypes.h"

struct vesk_hw;

// ---- shared-code status values ---------------------------------------------------------------------
// Every status-returning routine of the shared code returns one of these signed 32-bit values; the
// module turns them into HWA_STATUS codes where it passes them on.
#define VESK_OK 0
#define VESK_E_NVM (-1)
#define VESK_E_PHY (-2)
#define VESK_E_CONFIG (-3)
#define VESK_E_PARAM (-4)
#define VESK_E_MAC_TYPE (-5)
#define VESK_E_NO_PHY (-6)
#define VESK_E_FIFO_BUSY (-8)
#define VESK_E_CFG_DONE (-9)
#define VESK_E_MASTER_PENDING (-10)
#define VESK_E_HOST_IF (-11)
#define VESK_PHY_RESET_BLOCKED 12 // positive: firmware blocks the PHY reset
#define VESK_E_SYNC_TIMEOUT (-13) // some routines return it positive (13)
#define VESK_NOT_SUPPORTED (-14)  // the thermal operations return it positive (14)
#define VESK_E_MAILBOX (-15)
#define VESK_E_ARGUMENT (-16)
#define VESK_E_NO_ROOM (-17)
#define VESK_E_PBA_LAYOUT (-18)
#define VESK_I2C_FAILED 19 // positive: bit-banged I2C protocol failure
#define VESK_E_OTP_WORD_MISSING (-20)

// ---- enumerations ------------------------------------------------------------------------------------

// `mac.type`: 0 means not yet set. The order matters: tests such as "below 2", "25 and above" and
// "28 to 32" rely on the values.
enum vesk_mac_type : u32 {
    vesk_mac_undefined = 0,
    vesk_g101 = 1,
    vesk_g102 = 2,
    vesk_g103 = 3,
    vesk_g104 = 4,
    vesk_g105 = 5,
    vesk_g105_rev3 = 6,
    vesk_g106 = 7,
    vesk_g106_rev3 = 8,
    vesk_g107 = 9,
    vesk_g107_rev2 = 10,
    vesk_g108 = 11,
    vesk_g108_rev2 = 12,
    vesk_g109 = 13,
    vesk_g110 = 14,
    vesk_g111 = 15,
    vesk_g112 = 16,
    vesk_g113 = 17,
    vesk_g114 = 18,
    vesk_g116 = 19,
    vesk_g117 = 20,
    vesk_g118 = 21,
    vesk_g119 = 22,
    vesk_g120 = 23,
    vesk_g121 = 24,
    vesk_g122 = 25,
    vesk_g123 = 26,
    vesk_hubrix_next = 27, // newest hub LAN generation, handled like 26
    vesk_g124 = 28,
    vesk_g125 = 29,
    vesk_g126 = 30,
    vesk_g127 = 31,
    vesk_g128 = 32,
    vesk_g129 = 33,
    vesk_g130 = 34,
    vesk_g131 = 35,
    vesk_vf_g125 = 36,
    vesk_vf_g127 = 37,
    vesk_num_macs = 38
};

// `phy.type`
enum vesk_phy_type : u32 {
    vesk_phy_unknown = 0,
    vesk_phy_none = 1,
    vesk_phy_m88 = 2,
    vesk_phy_qep = 3,
    vesk_phy_qep_2 = 4,
    vesk_phy_qnv = 5,
    vesk_phy_qep_3 = 6,
    vesk_phy_qef = 7,
    vesk_phy_qox = 8,
    vesk_phy_g138 = 9,
    vesk_phy_g137 = 10,
    vesk_phy_g139 = 11,
    vesk_phy_g132 = 12,
    vesk_phy_g126 = 13,
    vesk_phy_vf = 14,
    vesk_phy_g129 = 15,
    vesk_phy_qmo = 16
};

// `nvm.type`
enum vesk_nvm_type : u32 {
    vesk_nvm_unknown = 0,
    vesk_nvm_none = 1,
    vesk_nvm_eeprom_spi = 2,
    vesk_nvm_eeprom_microwire = 3,
    vesk_nvm_flash_hw = 4, // flash behind the EEPROM read/write registers
    vesk_nvm_invm = 5,     // one-time-programmable words inside the controller
    vesk_nvm_flash_sw = 6  // platform flash through the software-sequenced flash controller
};

// `phy.media_type`
enum vesk_media_type : u32 {
    vesk_media_type_unknown = 0,
    vesk_media_type_copper = 1,
    vesk_media_type_fiber = 2,
    vesk_media_type_internal_serdes = 3
};

// `fc.current_mode`, `fc.wanted_mode`
enum vesk_pause_mode : u32 {
    vesk_fc_none = 0,
    vesk_fc_rx_pause = 1,
    vesk_fc_tx_pause = 2,
    vesk_fc_full = 3,
    vesk_fc_default = 255 // the mode that the NVM configures
};

// `bus.type`, `bus.speed`, `bus.width`
enum vesk_bus_type : u32 {
    vesk_bus_type_unknown = 0,
    vesk_bus_type_pci = 1,
    vesk_bus_type_pcix = 2,
    vesk_bus_type_pci_express = 3,
    vesk_bus_type_virtual = 4
};
enum vesk_bus_speed : u32 {
    vesk_bus_speed_unknown = 0,
    vesk_bus_speed_33 = 1,
    vesk_bus_speed_66 = 2,
    vesk_bus_speed_100 = 3,
    vesk_bus_speed_133 = 5,
    vesk_bus_speed_2500 = 6,
    vesk_bus_speed_5000 = 7,
    vesk_bus_speed_reserved = 8
};
enum vesk_bus_width : u32 {
    vesk_bus_width_unknown = 0,
    vesk_bus_width_pcie_x1 = 1,
    vesk_bus_width_pcie_x2 = 2,
    vesk_bus_width_pcie_x4 = 4,
    vesk_bus_width_pcie_x8 = 8,
    vesk_bus_width_32 = 9,
    vesk_bus_width_64 = 10
};

// ---- shared records ------------------------------------------------------------------------------------

// The NVM version as the library reports it.
struct vesk_nvm_version_info {
    u32 zizare_id;
    u16 nvm_major;
    u16 nvm_minor;
    u16 nvm_build;
    u8 otp_major;
    u8 otp_minor;
    u8 otp_image_type;
    bool orom_present;
    u16 orom_major;
    u16 orom_build;
    u16 orom_patch;
};

// One NVM area that an image write keeps from the adapter. Records are copied whole.
struct vesk_protected_block {
    u32 word;      // NVM word offset of the area, or of its pointer word when `pointer` is set (low 16 bits)
    u32 class_bit; // one bit; the caller's class mask selects rows (0x80 and 0x1000 also tell how the
                   // section length is found)
    bool pointer;  // the area is found through the pointer word
    u32 offset;    // words from the pointed-to section start to the area
    u32 words;     // area length; 0 = not known yet (taken from the section header)
    u16 mask;      // bits of each word kept from the saved copy when merging
    u16* data;     // caller's buffer of `words` entries holding the saved contents
};

// The part-number words 0x08/0x09 and, when word[0] is 0xFAFA, the PBA block they point to.
struct vesk_pba_record {
    u16 word[2];
    u16* block; // caller-owned; needed only when word[0] is 0xFAFA
};

// ---- operation tables ------------------------------------------------------------------------------------
// Every slot takes the record first. Status results are the shared-code values above.

struct vesk_mac_ops {
    s32 (*init_params)(vesk_hw*);
    s32 (*id_led_init)(vesk_hw*);
    s32 (*blink_led)(vesk_hw*);
    bool (*check_mng_mode)(vesk_hw*);
    s32 (*check_for_link)(vesk_hw*);
    s32 (*cleanup_led)(vesk_hw*);
    void (*clear_hw_cntrs)(vesk_hw*);
    void (*clear_vfta)(vesk_hw*);
    s32 (*get_bus_info)(vesk_hw*);
    void (*set_lan_id)(vesk_hw*);
    s32 (*get_link_up_info)(vesk_hw*, u16* speed, u16* duplex);
    s32 (*led_on)(vesk_hw*);
    s32 (*led_off)(vesk_hw*);
    void (*update_mc_addr_list)(vesk_hw*, u8* addresses, u32 count);
    s32 (*reset_hw)(vesk_hw*);
    s32 (*init_hw)(vesk_hw*);
    void (*shutdown_serdes)(vesk_hw*);
    void (*power_up_serdes)(vesk_hw*);
    s32 (*setup_link)(vesk_hw*);
    s32 (*setup_media_link)(vesk_hw*); // copper, fibre or SerDes link set-up
    s32 (*setup_led)(vesk_hw*);
    void (*write_vfta)(vesk_hw*, u32 offset, u32 value);
    void (*config_collision_dist)(vesk_hw*);
    s32 (*rar_set)(vesk_hw*, const u8* address, u32 index);
    s32 (*read_mac_addr)(vesk_hw*);
    s32 (*validate_mdi_setting)(vesk_hw*);
    void (*get_mac_addr)(vesk_hw*, u8* address);
    s32 (*set_obff_timer)(vesk_hw*, u32 interval);
    s32 (*get_thermal_sensor_data)(vesk_hw*);
    s32 (*init_thermal_sensor_thresh)(vesk_hw*);
    s32 (*acquire_swfw_sync)(vesk_hw*, u16 mask);
    void (*release_swfw_sync)(vesk_hw*, u16 mask);
};
static_assert(sizeof(vesk_mac_ops) == 32 * sizeof(void*), "the MAC table has 32 slots");

struct vesk_phy_ops {
    s32 (*init_params)(vesk_hw*);
    s32 (*acquire)(vesk_hw*);
    s32 (*cfg_on_link_up)(vesk_hw*);
    s32 (*check_polarity)(vesk_hw*);
    s32 (*check_reset_block)(vesk_hw*); // 0 allowed, +12 blocked
    s32 (*sw_reset)(vesk_hw*);
    s32 (*force_speed_duplex)(vesk_hw*);
    s32 (*get_cfg_done)(vesk_hw*);
    s32 (*get_cable_length)(vesk_hw*);
    s32 (*get_info)(vesk_hw*);
    s32 (*set_page)(vesk_hw*, u16 page);
    s32 (*read_reg)(vesk_hw*, u32 offset, u16* data);
    s32 (*read_reg_locked)(vesk_hw*, u32 offset, u16* data);
    s32 (*read_reg_page)(vesk_hw*, u32 offset, u16* data);
    void (*release)(vesk_hw*);
    s32 (*hw_reset)(vesk_hw*);
    s32 (*set_d0_lplu_state)(vesk_hw*, bool active);
    s32 (*set_d3_lplu_state)(vesk_hw*, bool active);
    s32 (*write_reg)(vesk_hw*, u32 offset, u16 data);
    s32 (*write_reg_locked)(vesk_hw*, u32 offset, u16 data);
    s32 (*write_reg_page)(vesk_hw*, u32 offset, u16 data);
    void (*power_up)(vesk_hw*);
    void (*power_down)(vesk_hw*);
    s32 (*read_i2c_byte)(vesk_hw*, u8 byte_offset, u8 device_address, u8* data);
    s32 (*write_i2c_byte)(vesk_hw*, u8 byte_offset, u8 device_address, u8 data);
};
static_assert(sizeof(vesk_phy_ops) == 25 * sizeof(void*), "the PHY table has 25 slots");

struct vesk_nvm_ops {
    s32 (*init_params)(vesk_hw*);
    s32 (*acquire)(vesk_hw*);
    s32 (*read)(vesk_hw*, u16 offset, u16 words, u16* data);
    void (*release)(vesk_hw*);
    void (*reload)(vesk_hw*);
    s32 (*update)(vesk_hw*);
    s32 (*valid_led_default)(vesk_hw*, u16* data);
    s32 (*validate)(vesk_hw*);
    s32 (*write)(vesk_hw*, u16 offset, u16 words, u16* data);
    s32 (*get_protected_block_size)(vesk_hw*, vesk_protected_block* block, const u16* image, u32 image_words);
    s32 (*get_protected_blocks)(vesk_hw*, vesk_protected_block* blocks, u16* count, u32 class_mask,
                                const u16* image, u32 image_words);
    s32 (*read_protected_blocks)(vesk_hw*, vesk_protected_block* blocks, u16 count, const u16* image,
                                 u32 image_words);
    s32 (*write_protected_blocks)(vesk_hw*, vesk_protected_block* blocks, u16 count, u16* image,
                                  u32 image_words);
};
static_assert(sizeof(vesk_nvm_ops) == 13 * sizeof(void*), "the NVM table has 13 slots");

struct vesk_mbx_ops {
    s32 (*init_params)(vesk_hw*);
    s32 (*read)(vesk_hw*, u32* message, u16 size, u16 mailbox_id);
    s32 (*write)(vesk_hw*, u32* message, u16 size, u16 mailbox_id);
    s32 (*read_posted)(vesk_hw*, u32* message, u16 size, u16 mailbox_id);
    s32 (*write_posted)(vesk_hw*, u32* message, u16 size, u16 mailbox_id);
    s32 (*check_for_msg)(vesk_hw*, u16 mailbox_id);
    s32 (*check_for_ack)(vesk_hw*, u16 mailbox_id);
    s32 (*check_for_rst)(vesk_hw*, u16 mailbox_id);
};
static_assert(sizeof(vesk_mbx_ops) == 8 * sizeof(void*), "the mailbox table has 8 slots");

// ---- state records ----------------------------------------------------------------------------------------

struct vesk_thermal_reading {
    u8 location;
    u8 temperature;
    u8 caution_limit;
    u8 max_operating_limit;
};

struct vesk_mac_state {
    vesk_mac_ops ops;
    u8 addr[6];           // current station address (receive-address entry 0)
    u8 permanent_addr[6]; // as read from the NVM
    vesk_mac_type type;
    u32 ifs_collisions;  // collisions since the last adaptive-IFS update
    u32 led_ctrl_saved;  // LED control as found / saved by setup_led
    u32 led_ctrl_off;    // what led_off writes (LED mode 1 image)
    u32 led_ctrl_on;     // what led_on writes (LED mode 2 image)
    u32 mta_hash_select; // which address bits form the multicast hash (0-3)
    u32 ifs_packets;     // packets since the last adaptive-IFS update
    u32 tx_config_word;
    u16 ifs_value;
    u16 ifs_limit;
    u16 ifs_start;
    u16 ifs_trigger_ratio;
    u16 ifs_step;
    u16 mta_size; // multicast table registers of this chip (a power of two, 8 to 128)
    u16 uta_size;
    u32 mta_copy[128];
    u16 rar_count;
    u8 forced_link_mode;
    bool ifs_allowed;
    bool fw_semaphore_present;
    bool mng_fw_valid;
    bool asf_fw_present;
    bool autoneg;
    bool serdes_autoneg_failed;
    bool skip_hw_bits;
    bool link_check_pending;
    bool ifs_active;
    bool tx_early_report;
    u32 serdes_state; // 0 down, 1 auto-negotiation in progress, 2 auto-negotiation up, 3 forced up
    bool serdes_link_up;
    bool mng_tx_filtering;
    bool test_device; // one of the library's own test device ids
    u32 max_frame_size;
    vesk_thermal_reading thermal_readings[3];
};

struct vesk_flow_control {
    u32 xoff_threshold;
    u32 xon_threshold;
    u16 pause_quanta;
    u16 xoff_refresh;
    bool xon_enabled;
    bool strict_pause;
    vesk_pause_mode current_mode;
    vesk_pause_mode wanted_mode;
};

struct vesk_phy_state {
    vesk_phy_ops ops;
    vesk_phy_type type;
    u32 local_receiver;     // 0 not ok, 1 ok, 255 undefined
    u32 remote_receiver;    // same values
    u32 master_slave;       // 0 hardware default, 1 force master, 2 force slave, 3 automatic
    u32 master_slave_found; // same values
    u32 polarity_state;     // 0 normal, 1 reversed
    u32 downgear;           // 0 default, 1 on, 2 off
    u32 addr;
    u32 id;
    u32 reset_hold_us;
    u32 revision;
    vesk_media_type media_type;
    u16 autoneg_advertised;
    u16 autoneg_allowed;
    u16 cable_estimate;
    u16 cable_estimate_max;
    u16 cable_estimate_min;
    u8 mdi_mode; // 0 automatic, 1 MDI, 2 MDI-X, 3 automatic
    bool polarity_fix_off;
    bool mdix_active;
    bool polarity_fix_active;
    bool reset_blocked;
    bool downshifted;
    bool wait_for_autoneg;
};

struct vesk_nvm_state {
    vesk_nvm_ops ops;
    vesk_nvm_type type;
    u32 geometry_override;  // 0 none, 1 SPI small, 2 SPI large, 3 Microwire small, 4 Microwire large
    u32 bank_size;          // one NVM bank in the platform flash (hub parts)
    u32 flash_base;         // BYTE OFFSET of the LAN NVM region in the platform flash (hub parts)
    u32 page_write_wait_ms; // wait after each SPI EEPROM page write
    u16 size_words;
    u16 clock_delay_us; // bit-bang clock half period
    u16 address_bits;
    u16 opcode_bits;
    u16 page_size; // SPI EEPROM page size in bytes
};

struct vesk_bus_state {
    vesk_bus_type type;
    vesk_bus_speed speed;
    vesk_bus_width width;
    u16 function;    // the LAN port index
    u16 pci_command; // copy of the PCI command register
};

struct vesk_mailbox_counters {
    u32 sent;
    u32 received;
    u32 acks_seen;
    u32 requests_seen;
    u32 resets_seen;
};

struct vesk_mailbox_state {
    vesk_mbx_ops ops;
    vesk_mailbox_counters stats;
    u32 poll_limit; // 0 = posted operations do not wait
    u32 poll_delay_us;
    u16 size; // mailbox size in 32-bit words
};

// Copy of the manageability firmware's DHCP cookie (a 16-byte firmware memory image).
#pragma pack(push, 1)
struct vesk_dhcp_cookie {
    u32 signature;
    u8 status;
    u8 reserved0;
    u16 vlan_id;
    u32 reserved1;
    u16 reserved2;
    u8 reserved3;
    u8 checksum;
};
#pragma pack(pop)
static_assert(sizeof(vesk_dhcp_cookie) == 16, "the DHCP cookie is 16 bytes");

// ---- per-chip private data (one member of the union per chip group) ---------------------------------------

struct vesk_chip_data_g101 {
    bool dma_fair_arbitration;
};

struct vesk_chip_data_g102 {
    u32 tbi_compat; // bit 0 TBI compatibility on, bit 1 store bad packets
    bool dma_fair_arbitration;
    bool phy_init_off;
};

struct vesk_chip_data_g107 {
    u32 dsp_state;
    u32 ffe_state;
    u32 fifo_head_copy;
    u32 fifo_start;
    u32 fifo_bytes;
    u16 ttl_poll_count;
    u16 phy_reg20_saved;
    bool run_phy_script;
    bool ttl_fix_enabled;
};

struct vesk_chip_data_g109 {
    bool local_address_state;
    u32 smbi_timeout_count;
};

struct vesk_chip_data_g114 {
    bool mdic_fix_enabled;
};

// One word of the hub NVM shadow RAM; an entry that is not `modified` holds no data (value 0xFFFF).
struct vesk_shadow_ram_entry {
    u16 value;
    bool modified;
};

#define VESK_SHADOW_RAM_WORDS 2048

struct vesk_chip_data_g116 {
    bool lock_loss_workaround_active;
    vesk_shadow_ram_entry nvm_shadow[VESK_SHADOW_RAM_WORDS];
    bool k1_permitted;
    bool k1_off_suppressed;
    bool eee_off;
    u16 eee_partner_ability;
    bool link_pm_bit7_set;
    bool link_pm_bit8_clear;
    bool emi_link_tuning;
    bool suspend_phy_setup_disabled;
    bool ltr_override;
    u16 ltr_override_value;
};

struct vesk_chip_data_g124 {
    bool sgmii_active;
    bool full_reset_requested;
    bool eee_off;
    bool sfp_present;
    bool semaphore_reset_pending;
    u32 mtu;
    u8 sfp_compliance;
    u8 link_media_port; // 0 none, 1 copper, 2 fibre
    bool link_media_switched;
};

struct vesk_chip_data_vf {
    u32 vf_index;
    u32 mailbox_flags;
};

union vesk_chip_data {
    vesk_chip_data_g101 g101;
    vesk_chip_data_g102 g102;
    vesk_chip_data_g107 g107;
    vesk_chip_data_g109 g109;
    vesk_chip_data_g114 g114;
    vesk_chip_data_g116 g116;
    vesk_chip_data_g124 g124;
    vesk_chip_data_vf vf;
};

// ---- the hardware record ----------------------------------------------------------------------------------

struct vesk_hw {
    void* adapter_handle; // the library adapter handle; every register and configuration access goes to it
    void* reg_window;     // mapped register window; vesk_setup_init_funcs refuses a record without it
    void* flash_window;   // MAPPED flash-controller register window of the hub parts (see top of file)
    u32 io_port_base;     // written by the module; the shared code does not read it
    vesk_mac_state mac;
    vesk_flow_control fc;
    vesk_phy_state phy;
    vesk_nvm_state nvm;
    vesk_bus_state bus;
    vesk_mailbox_state mbx;
    vesk_dhcp_cookie dhcp_cookie;
    vesk_chip_data chip_data;
    u16 device_id;
    u16 subsystem_vendor_id;
    u16 subsystem_device_id;
    u16 vendor_id;
    u8 revision_id;
};

// ---- generic fills and null defaults ----------------------------------------------------------------------
// The fills store the defaults of their table and touch nothing else. The null defaults print their entry
// trace and do nothing else; they change no output argument.

void vesk_init_mac_ops_generic(vesk_hw* hw); // vesk_mac.cpp
void vesk_init_phy_ops_generic(vesk_hw* hw); // vesk_hw.cpp
void vesk_init_nvm_ops_generic(vesk_hw* hw); // vesk_nvm.cpp
void vesk_init_mbx_ops_generic(vesk_hw* hw); // with the mailbox

s32 vesk_null_ops_generic(vesk_hw* hw);                           // 0
void vesk_null_mac_generic(vesk_hw* hw);                          //
s32 vesk_null_link_info(vesk_hw* hw, u16* speed, u16* duplex);    // 0, outputs untouched
bool vesk_null_mng_mode(vesk_hw* hw);                             // false
void vesk_null_update_mc(vesk_hw* hw, u8* addresses, u32 count);  //
void vesk_null_write_vfta(vesk_hw* hw, u32 index, u32 value);     //
s32 vesk_null_rar_set(vesk_hw* hw, const u8* address, u32 index); // 0 (installed by no table)
s32 vesk_null_set_obff_timer(vesk_hw* hw, u32 interval);          // 0
void vesk_null_mac_addr(vesk_hw* hw, u8* address);                // (installed by no table)

s32 vesk_null_set_page(vesk_hw* hw, u16 page);                                         // 0
s32 vesk_null_read_reg(vesk_hw* hw, u32 offset, u16* data);                            // 0, data untouched
void vesk_null_phy_generic(vesk_hw* hw);                                               //
s32 vesk_null_lplu_state(vesk_hw* hw, bool active);                                    // 0
s32 vesk_null_write_reg(vesk_hw* hw, u32 offset, u16 data);                            // 0
s32 vesk_read_i2c_byte_null(vesk_hw* hw, u8 byte_offset, u8 device_address, u8* data); // 0
s32 vesk_write_i2c_byte_null(vesk_hw* hw, u8 byte_offset, u8 device_address, u8 data); // 0

s32 vesk_null_read_nvm(vesk_hw* hw, u16 offset, u16 words, u16* data);  // 0, data untouched
void vesk_null_nvm_generic(vesk_hw* hw);                                //
s32 vesk_null_led_default(vesk_hw* hw, u16* data);                      // 0, data untouched
s32 vesk_null_write_nvm(vesk_hw* hw, u16 offset, u16 words, u16* data); // 0, nothing written

s32 vesk_null_mbx_transact(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id); // 0
s32 vesk_null_mbx_check_for_flag(vesk_hw* hw, u16 mailbox_id);                   // 0
