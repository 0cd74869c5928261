// The 100-gigabit shared code's hardware structure, one per controller. The glue allocates it zero-filled
// as the head of its adapter record and fills the ids, the adapter handle and the mode flags before any
// shared-code call; each member group belongs to the code that sets it.
#pragma once
#include "hwadevice.h"
#include "lorvo_controlq.h"
#include "lorvo_osdep.h"
#include "lorvo_pipe_type.h"

// The shared code's classification of a device (lorvo_set_mac_type).
enum lorvo_mac_type : u32 {
    LORVO_MAC_UNKNOWN = 0,
    LORVO_MAC_GROUP1 = 1, // first controller group
    LORVO_MAC_SWITCH = 2, // the switch-mode device
    LORVO_MAC_GROUP3 = 3, // second controller group
};

#define LORVO_MAX_VSI 768u
#define LORVO_MAX_SCHED_LAYERS 9u
#define LORVO_INVAL_VSI 255u
#define LORVO_MAX_TRAFFIC_CLASS 8u
#define LORVO_MAX_LED_PINS 12u
#define LORVO_MAX_SDP_PINS 8u

// What the bandwidth operations set on one scheduler node, remembered so that a replay after a reset can
// set it again. `bw_t_bitmap` names the items held (LORVO_BW_* bits, lorvo_sched_bw.h); a limit is in Kbps.
struct lorvo_bw_settings {
    u32 bw_t_bitmap;
    u8 priority;
    u32 cir_bw;
    u16 cir_wt;
    u32 eir_bw;
    u16 eir_wt;
    u32 shared_bw;
};

// Data-centre bridging as one side of the link sees it (the firmware's LLDP MIBs, parsed).
#define LORVO_MAX_USER_PRIORITY 8u
#define LORVO_DCBX_MAX_APPS 32u
struct lorvo_dcb_ets_cfg {
    u8 willing;
    u8 cbs; // credit-based shaper
    u8 maxtcs;
    u8 prio_table[LORVO_MAX_USER_PRIORITY]; // priority -> TC
    u8 tcbwtable[LORVO_MAX_TRAFFIC_CLASS];  // bandwidth share per TC, percent
    u8 tsatable[LORVO_MAX_TRAFFIC_CLASS];   // transmission-selection algorithm per TC
};
struct lorvo_dcb_pfc_cfg {
    u8 willing;
    u8 mbc; // MACsec bypass capability
    u8 pfccap;
    u8 pfcena; // bit set of priorities
};
struct lorvo_dcb_app_priority_table {
    u16 prot_id;
    u8 priority;
    u8 selector;
};
struct lorvo_dcbx_config {
    u32 numapps;
    u32 tlv_status; // the CEE feature status word
    lorvo_dcb_ets_cfg etscfg;
    lorvo_dcb_ets_cfg etsrec;
    lorvo_dcb_pfc_cfg pfc;
    lorvo_dcb_app_priority_table app[LORVO_DCBX_MAX_APPS];
    u8 dcbx_mode; // 1 CEE, 2 IEEE
    u8 app_mode;  // 1: not willing
};

struct lorvo_switch_info;
struct lorvo_vsi_ctx;
struct lorvo_hw;
struct lorvo_sched_node;
struct lorvo_sched_layer_rec;

// Package versions are four bytes in stored order, names 32 bytes of text.
#define LORVO_PKG_VER_BYTES 4u
#define LORVO_PKG_NAME_BYTES 32u
#define LORVO_TUNNEL_MAX_ENTRIES 16u

// One UDP tunnel kind the loaded package supports: the entry of the package's tunnel TCAM that matches
// it and the port programmed into it (0 when none).
struct lorvo_tunnel_entry {
    u32 type;      // row type of the tunnel label table
    u8 valid;      // the package's tunnel TCAM has the entry
    u8 in_use;     // a port is programmed
    u8 marked;     // selected by the removal in progress
    u16 tcam_addr; // the label's value: the entry's tunnel TCAM address
    u16 port;
    const u8* tcam_entry; // the 88-byte tunnel TCAM entry inside the kept package
};
struct lorvo_tunnel_table {
    u16 count;
    lorvo_tunnel_entry tbl[LORVO_TUNNEL_MAX_ENTRIES];
};

// What the device and the PCI function may use, as the firmware lists it (the capability read fills the
// device record first, then the function record, whose VSI count depends on the device's valid functions).
struct lorvo_hw_common_caps {
    u64 wr_csr_prot;
    u32 sw_mode;
    u32 mgmt_mode;
    u32 mgmt_protocols;
    u32 os2bmc;
    u32 valid_functions; // bit set of PCI functions
    u32 active_tc_bitmap;
    u32 maxtc;
    u32 rss_table_size;
    u32 rss_table_entry_width;
    u32 num_rxq;
    u32 rxq_first_id;
    u32 num_txq;
    u32 txq_first_id;
    u32 num_msix_vectors;
    u32 msix_vector_first_id;
    u32 max_mtu;
    u32 num_wol_proxy_filters;
    u32 wol_proxy_vsi_seid;
    u32 led_pin_num;
    u32 sdp_pin_num;
    u8 led[LORVO_MAX_LED_PINS];
    u8 sdp[LORVO_MAX_SDP_PINS];
    u8 evb_802_1_qbg;
    u8 evb_802_1_qbh;
    u8 dcb;
    u8 iscsi;
    u8 ieee_1588;
    u8 mgmt_cem;
    u8 wol_proxy_flags[3];
    u8 inline_ipsec;
    u8 cap128_flags[2]; // set only, never cleared
};

struct lorvo_hw_dev_caps {
    lorvo_hw_common_caps common;
    u32 num_vsi;
    u32 ts_words[4];
    u8 ts_flags[5];
};

struct lorvo_hw_func_caps {
    lorvo_hw_common_caps common;
    u32 guar_num_vsi; // the share of the VSIs this function may count on
    u32 ts_words[4];
    u8 ts_flags[3];
};

// Link state as the get-link-info command reports it (a current and a previous copy per port).
struct lorvo_link_status {
    u64 phy_type_low;
    u64 phy_type_high;
    u8 topo_media_conflict;
    u16 max_frame_size;
    u16 link_speed;
    u8 lse_ena;   // link-status events enabled
    u8 link_info; // bit 0 link up; bit 6 a module is present (the refresh asks for its bytes)
    u8 an_info;   // bits 5 and 6: the negotiated pause
    u8 ext_info;
    u8 fec_info; // byte 8 bits 0-2
    u8 pacing;   // byte 8 bits 3-6
    u8 module_type[3];
};

// Media types of a port.
enum lorvo_media_type : u32 {
    LORVO_MEDIA_UNKNOWN = 0,
    LORVO_MEDIA_FIBER = 1,
    LORVO_MEDIA_BASET = 2,
    LORVO_MEDIA_BACKPLANE = 3,
    LORVO_MEDIA_DA = 4,
};

// Flow-control modes (requested and current).
enum lorvo_fc_mode : u32 {
    LORVO_FC_NONE = 0,
    LORVO_FC_RX_PAUSE = 1,
    LORVO_FC_TX_PAUSE = 2,
    LORVO_FC_FULL = 3,
};

// One port of the device (the bring-up allocates the array; only element 0 is used unless the MAC type is
// 2). The scheduler, DCB and switch members belong to the code that fills them.
struct lorvo_port_info {
    lorvo_sched_node* root; // scheduler root node
    lorvo_hw* hw;
    u32 last_node_teid;
    u16 sw_id;
    u16 pf_vf_num;
    u8 port_state; // 1 while the scheduler tree is built and usable
    u16 dflt_tx_vsi_rule_id;
    u16 dflt_tx_vsi_num;
    u16 dflt_rx_vsi_rule_id;
    u16 dflt_rx_vsi_num;
    u16 filt_rule_id;
    u16 dflt_vsi_num;
    // Whether each default above is set: its VSI number alone cannot tell, since 255 (LORVO_INVAL_VSI) is
    // also a number the firmware hands out.
    u8 dflt_tx_vsi_set;
    u8 dflt_rx_vsi_set;
    u8 dflt_vsi_set;
    u8 mac_addr[6];
    u8 perm_addr[6];
    // link (the common commands)
    lorvo_link_status link_info;
    lorvo_link_status link_info_old;
    u64 phy_type_low; // stored by a report-mode-2 PHY capabilities read
    u64 phy_type_high;
    u32 media_type;      // lorvo_media_type
    u32 fc_req_mode;     // lorvo_fc_mode asked for
    u32 fc_current_mode; // lorvo_fc_mode in force
    u8 get_link_info;    // the link state is stale: refresh before answering
    u8 dcbx_status;
    u8 is_sw_lldp; // the host, not the firmware, runs the DCB exchange
    lorvo_dcbx_config local_dcbx_cfg;
    lorvo_dcbx_config remote_dcbx_cfg;
    lorvo_dcbx_config desired_dcbx_cfg;
    u8 is_phys_port;
    u8 phys_port;
    u8 virt_port; // logical port number
    u8 is_vf;
    // scheduler: the lock around the tree and the rate-limit profiles, one list per layer
    lorvo_lock sched_lock;
    lorvo_list_entry rl_prof_list[LORVO_MAX_SCHED_LAYERS];
};

struct lorvo_hw {
    HWA_ADAPTER_HANDLE back; // every register access, DMA allocation and DMA copy goes through it

    lorvo_sched_layer_rec* layer_info; // scheduler layer table (LORVO_MAX_SCHED_LAYERS records)
    lorvo_port_info* port_info;        // per-port records
    u16 port_info_count;               // records in port_info
    u64 debug_mask;                    // the glue sets every bit
    u32 mac_type;                      // lorvo_mac_type
    u16 pf_vsi_num;                    // firmware number of the PF's VSI, LORVO_INVAL_VSI for none

    u16 device_id;
    u16 vendor_id;
    u16 subsystem_device_id;
    u16 subsystem_vendor_id;
    u8 revision_id;
    u8 pf_id;

    // scheduler parameters
    u16 max_burst_size;
    lorvo_bw_settings tc_node_bw_t_info[LORVO_MAX_TRAFFIC_CLASS]; // the TC nodes' settings, for replay
    u8 num_tx_sched_layers;
    u8 num_tx_sched_phys_layers; // the layer table header's first word
    u8 sched_hdr_byte4;          // the layer table header's bytes 4 and 6, kept as read
    u8 sched_hdr_byte6;
    u8 sw_entry_point_layer;
    u16 max_children[LORVO_MAX_SCHED_LAYERS]; // by layer: the children one node of that layer may have

    lorvo_list_entry agg_list; // aggregator bookkeeping

    lorvo_vsi_ctx* vsi_ctx[LORVO_MAX_VSI];
    u8 evb_veb; // switch mode: 1 unless the device is the switch-mode device

    // bus and NVM information
    u8 bus_device;
    u8 bus_func;
    u32 sr_words; // shadow-RAM size in words (up to 65536)
    u8 blank_nvm_mode;

    lorvo_switch_info* switch_info;

    // control queues: 0 AdminQ, 1 sideband, 2 mailbox, 3 to 6 the further register sets
    lorvo_ctl_q_info cq[LORVO_CTL_Q_SLOTS];

    u8 full_init; // scheduler tree and transmit/receive are wanted

    // versions read at AdminQ start
    u8 api_branch;
    u8 api_maj_ver;
    u8 api_min_ver;
    u8 api_patch;
    u8 fw_branch;
    u8 fw_maj_ver;
    u8 fw_min_ver;
    u8 fw_patch;
    u32 fw_build;

    lorvo_hw_dev_caps dev_caps;
    lorvo_hw_func_caps func_caps;

    u8 itr_gran;
    u8 intrl_gran;
    // (the number of port records is port_info_count: one more than a byte capability may not fit a byte)
    u8 num_enabled_ports; // enabled logical ports, from the device capabilities

    // package: the versions and names the firmware and the loaded file name, the lorvo segment inside the
    // kept copy (null while no package is loaded), the copy, and the tunnel ports its TCAM supports
    u8 active_pkg_ver[LORVO_PKG_VER_BYTES];
    u8 active_pkg_name[LORVO_PKG_NAME_BYTES];
    u8 pkg_ver[LORVO_PKG_VER_BYTES];
    u8 pkg_name[LORVO_PKG_NAME_BYTES];
    u8 lorvo_seg_ver[LORVO_PKG_VER_BYTES];
    u8 lorvo_seg_name[LORVO_PKG_NAME_BYTES];
    void* seg;
    void* pkg_copy;
    u32 pkg_size;
    lorvo_tunnel_table tnl;
    // packet-pipeline tables and the flow profiles built on them, per block
    lorvo_pipe_block blk[LORVO_PIPE_BLOCKS];
    lorvo_list_entry fl_profs[LORVO_PIPE_BLOCKS];
    lorvo_lock fl_profs_locks[LORVO_PIPE_BLOCKS];

    // mode flags
    u8 group1_dev;         // first controller group (set by lorvo_set_mac_type)
    u8 tools_queue;        // Tools-queue mode: firmware reached through the tools queue
    u8 ignore_api_version; // the AdminQ start does not refuse a newer firmware API
    u8 mac_type_2_dev;     // the switch-mode device (set by lorvo_set_mac_type)
    u8 recovery_mode;      // bring-up stops after NVM set-up
    u8 skip_reset;         // the bring-up does not reset the device
    u8 umac_shared;        // unicast MAC rules may be shared by several VSIs (nothing in the library sets it)
};

// Reads the vendor and device id of `hw` and sets its MAC type and device-group flags: -8 for another
// vendor, else 0 (an unlisted device id leaves MAC type 0).
lorvo_status lorvo_set_mac_type(lorvo_hw* hw);
