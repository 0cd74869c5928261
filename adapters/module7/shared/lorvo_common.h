// The 100-gigabit shared code's device classification, its capability reads and its common admin commands.
#pragma once
#include "lorvo_type.h"
#include "lorvo_caps.h"

// One run of consecutive device ids of one group.
struct lorvo_device_run {
    u16 first;
    u16 count;
    u32 mac_type; // lorvo_mac_type
};

extern const lorvo_device_run lorvo_device_runs[];
extern const u32 lorvo_device_run_count;

// ---- common admin commands ------------------------------------------------------------------------------
// Each wrapper builds its descriptor with lorvo_fill_cmd_desc, sends it through lorvo_aq_send_cmd and copies
// results out of the reply only when the send succeeded; parameter errors give -1 with nothing sent.

#define LORVO_AQC_OPC_DRIVER_VERSION 0x0002u
#define LORVO_AQC_OPC_PF_CONTEXT 0x0004u
#define LORVO_AQC_OPC_MANAGE_MAC_READ 0x0107u
#define LORVO_AQC_OPC_MANAGE_MAC_WRITE 0x0108u
#define LORVO_AQC_OPC_PORT_SETTINGS 0x0203u
#define LORVO_AQC_OPC_CMD_02A4 0x02A4u
#define LORVO_AQC_OPC_GET_PHY_CAPS 0x0600u
#define LORVO_AQC_OPC_SET_PHY_CFG 0x0601u
#define LORVO_AQC_OPC_SET_MAC_CFG 0x0603u
#define LORVO_AQC_OPC_LLDP_STOP 0x0A05u
#define LORVO_AQC_OPC_RESTART_AN 0x0605u
#define LORVO_AQC_OPC_GET_LINK_STATUS 0x0607u
#define LORVO_AQC_OPC_PORT_WORD 0x0613u
#define LORVO_AQC_OPC_MAC_LOOPBACK 0x0620u
#define LORVO_AQC_OPC_PHY_DEBUG 0x0622u
#define LORVO_AQC_OPC_READ_PHY_REG 0x06E2u
#define LORVO_AQC_OPC_WRITE_PHY_REG 0x06E3u
#define LORVO_AQC_OPC_SET_PORT_ID_LED 0x06E9u
#define LORVO_AQC_OPC_ALTRAM_WRITE 0x0900u
#define LORVO_AQC_OPC_ALTRAM_READ 0x0902u
#define LORVO_AQC_OPC_ALTRAM_0904 0x0904u
#define LORVO_AQC_OPC_ALTRAM_0906 0x0906u
#define LORVO_AQC_OPC_RSS_SET_KEY 0x0B02u
#define LORVO_AQC_OPC_RSS_SET_LUT 0x0B03u
#define LORVO_AQC_OPC_RSS_GET_KEY 0x0B04u
#define LORVO_AQC_OPC_RSS_GET_LUT 0x0B05u
#define LORVO_AQC_OPC_SB_REG_ACCESS 0x0C00u
#define LORVO_AQC_OPC_DEBUG_DATA_READ 0xFF08u

// The firmware's link-speed bits: the speed word of the link status (one bit set) and the speed codes of
// lorvo_phy_types_for_speeds; the MAC link register names a speed by the bit's index.
#define LORVO_AQ_LINK_SPEED_10MB 0x0001u
#define LORVO_AQ_LINK_SPEED_100MB 0x0002u
#define LORVO_AQ_LINK_SPEED_1000MB 0x0004u
#define LORVO_AQ_LINK_SPEED_2500MB 0x0008u
#define LORVO_AQ_LINK_SPEED_5GB 0x0010u
#define LORVO_AQ_LINK_SPEED_10GB 0x0020u
#define LORVO_AQ_LINK_SPEED_20GB 0x0040u
#define LORVO_AQ_LINK_SPEED_25GB 0x0080u
#define LORVO_AQ_LINK_SPEED_40GB 0x0100u
#define LORVO_AQ_LINK_SPEED_50GB 0x0200u
#define LORVO_AQ_LINK_SPEED_100GB 0x0400u

// Masks of the wrappers' failure prints (every shared-code print goes out under one library mask).
#define LORVO_DBG_LINK 0x10u
#define LORVO_DBG_LAN 0x100u

// PHY capabilities report modes (only bits 1-2 may be asked for) and the reply's size.
#define LORVO_PHY_REPORT_MODES 0x06u
#define LORVO_PHY_REPORT_TOPO_CAP 0x02u
#define LORVO_PHY_REPORT_SW_CFG 0x04u
#define LORVO_PHY_CAPS_BYTES 552u
#define LORVO_PHY_CFG_BYTES 24u
#define LORVO_LINK_STATUS_BYTES 32u
#define LORVO_RSS_KEY_BYTES 52u
#define LORVO_PHY_REG_DATA_MAX 7u
#define LORVO_DRIVER_NAME_MAX 32u
// The MAC-address read buffer the switch-mode device needs: every port's entry.
#define LORVO_MAC_READ_SWITCH_BYTES 168u

// The 24-byte PHY configuration of 0x0601, in the order the firmware reads it.
#pragma pack(push, 1)
struct lorvo_aqc_set_phy_cfg_data {
    u64 phy_type_low;
    u64 phy_type_high;
    u8 caps;
    u8 low_power_ctrl_an;
    u16 eee_cap;
    u16 eeer_value;
    u8 link_fec_opt;
    u8 rsvd;
};
// One entry of the MAC-address read.
struct lorvo_aqc_manage_mac_read_resp {
    u8 lport_num;
    u8 addr_type;
    u8 mac_addr[6];
};
#pragma pack(pop)
static_assert(sizeof(lorvo_aqc_set_phy_cfg_data) == LORVO_PHY_CFG_BYTES, "the PHY configuration is 24 bytes");
static_assert(sizeof(lorvo_aqc_manage_mac_read_resp) == 8, "a MAC-address entry is 8 bytes");

// Version and name the driver reports; the name ends at its first zero byte or byte with bit 7 set.
struct lorvo_driver_ver {
    u8 major_ver;
    u8 minor_ver;
    u8 build_ver;
    u8 subbuild_ver;
    u8 driver_string[LORVO_DRIVER_NAME_MAX];
};

// A sideband register request: operation 1 write, 0 read; a read answers in `data`.
struct lorvo_sbq_reg_req {
    u8 dest_dev;
    u8 opcode;
    u16 msg_addr_low;
    u32 msg_addr_high;
    u32 data;
};
#define LORVO_SBQ_OPC_READ 0u
#define LORVO_SBQ_OPC_WRITE 1u

// The PHY configuration that keeps what a 552-byte capabilities reply reports: both PHY-type words, the
// capability and low-power bytes, EEE capability, EEER value and the FEC options (reserved byte 0).
void lorvo_phy_cfg_from_caps(const u8* caps, lorvo_aqc_set_phy_cfg_data* cfg);

lorvo_status lorvo_aq_get_phy_abilities(lorvo_port_info* pi, BOOLEAN qual_mods, u8 report_mode, void* pcaps,
                                        lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_apply_phy_config(lorvo_hw* hw, u8 lport, lorvo_aqc_set_phy_cfg_data* cfg,
                                       lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_apply_mac_config(lorvo_hw* hw, u16 max_frame_size, lorvo_aq_cmd_details* details);
// Stops the firmware's LLDP agent (0x0A05); `flag` sets bit 0 of the first parameter byte.
lorvo_status lorvo_aq_stop_lldp_agent(lorvo_hw* hw, BOOLEAN flag, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_restart_link(lorvo_port_info* pi, BOOLEAN ena_link, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_read_link_status(lorvo_port_info* pi, BOOLEAN ena_lse, lorvo_link_status* link,
                                       lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_port_word_0613(lorvo_hw* hw, u8 port, u16 value, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_mac_loopback(lorvo_hw* hw, BOOLEAN enable, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_phy_debug_mode(lorvo_hw* hw, u8 phy_index, u8 flags, u8 second,
                                     lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_phy_reg_read(lorvo_hw* hw, const u8 address[6], u16 reg, u8 size, u8* data,
                                   lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_phy_reg_write(lorvo_hw* hw, const u8 address[6], u16 reg, u8 size, const u8* data,
                                    lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_identify_led(lorvo_port_info* pi, BOOLEAN restore, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_fetch_mac_addrs(lorvo_hw* hw, void* buf, u16 buf_size, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_store_mac_addr(lorvo_hw* hw, const u8* mac_addr, u8 port, u8 flags,
                                     lorvo_aq_cmd_details* details);
// The RSS wrappers (lorvo_rss.cpp) name a VSI by its handle; the switch bookkeeping answers for it.
BOOLEAN lorvo_is_vsi_handle_valid(lorvo_hw* hw, u16 vsi_handle);
u16 lorvo_get_hw_vsi_num(lorvo_hw* hw, u16 vsi_handle);
lorvo_status lorvo_aq_rss_lut_get(lorvo_hw* hw, u16 vsi_handle, u8 lut_type, u8* lut, u16 lut_size);
lorvo_status lorvo_aq_rss_lut_set(lorvo_hw* hw, u16 vsi_handle, u8 lut_type, u8* lut, u16 lut_size);
lorvo_status lorvo_aq_rss_key_get(lorvo_hw* hw, u16 vsi_handle, u8* key);
lorvo_status lorvo_aq_rss_key_set(lorvo_hw* hw, u16 vsi_handle, u8* key);
lorvo_status lorvo_aq_altram_write(lorvo_hw* hw, u32 address0, u32 value0, u32 address1, u32 value1);
lorvo_status lorvo_aq_altram_read(lorvo_hw* hw, u32 address0, u32* value0, u32 address1, u32* value1);
lorvo_status lorvo_aq_altram_0904(lorvo_hw* hw, u32 value, BOOLEAN* flag);
lorvo_status lorvo_aq_altram_0906(lorvo_hw* hw);
lorvo_status lorvo_sb_reg_access(lorvo_hw* hw, lorvo_sbq_reg_req* req);
lorvo_status lorvo_aq_report_driver_version(lorvo_hw* hw, const lorvo_driver_ver* dv,
                                            lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_pf_context(lorvo_hw* hw, u8 pf_num, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_port_settings_0203(lorvo_port_info* pi, u16 value, BOOLEAN flag0, BOOLEAN flag1,
                                         BOOLEAN flag2, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_cmd_02a4(lorvo_hw* hw);
lorvo_status lorvo_aq_debug_data_read(lorvo_hw* hw, u16 selector, u16 selector2, u32 position, void* buf,
                                      u16 buf_size, u16* ret_len, u16* next_selector, u32* next_position,
                                      lorvo_aq_cmd_details* details);
// The firmware's copy of one scheduling element (24 bytes) by node id.
lorvo_status lorvo_sched_query_element(lorvo_hw* hw, u32 node_teid, void* element);

// Link state helpers.
u32 lorvo_get_media_type(const lorvo_port_info* pi);
lorvo_status lorvo_refresh_link(lorvo_port_info* pi);
lorvo_status lorvo_link_is_up(lorvo_port_info* pi, BOOLEAN* link_up);
// `*stage`: 1 the capabilities read failed, 2 the configuration, 3 the link refresh after it.
lorvo_status lorvo_apply_flow_control(lorvo_port_info* pi, u8* stage, BOOLEAN auto_restart);
void lorvo_phy_types_for_speeds(u16 speeds, u64* phy_type_low, u64* phy_type_high);

// Replay after a reset, VSI by VSI from handle 0: handle 0 first moves every recipe's rules onto its replay
// list (the old replay lists freed) and sets the TC nodes' bandwidth again; each VSI then gets its rules
// and its aggregator back. -1 for an invalid handle or no switch record; else the first failure.
lorvo_status lorvo_restore_vsi_config(lorvo_hw* hw, u16 vsi_handle);
// Ends a replay: the replay lists go and the aggregators are set up again.
lorvo_status lorvo_finish_restore(lorvo_hw* hw);

// Statistics counters: the first read (`loaded` false) sets the base; later reads answer the distance
// from it, wrapping at 2^40 or 2^32.
void lorvo_stat_update40(lorvo_hw* hw, u32 reg_high, u32 reg_low, BOOLEAN loaded, u64* base, u64* value);
void lorvo_stat_update32(lorvo_hw* hw, u32 reg, BOOLEAN loaded, u64* base, u64* value);
