// Records and status codes of the switch-host shared hardware code (prefix zandor_).
//
// The shared code works on one record, zandor_hw, that the module glue embeds at the head of its
// adapter interface. It reaches the device only through the owning adapter's register operations
// (zandor_osdep.h), never through memory of its own.
#pragma once
#include "hwatypes.h"

// ---- status codes of the shared code ---------------------------------------------------------------------
#define ZANDOR_SUCCESS 0
#define ZANDOR_ERR_DEVICE_NOT_SUPPORTED (-1)
#define ZANDOR_ERR_PARAM (-2)
#define ZANDOR_ERR_NO_RESOURCES (-3)
#define ZANDOR_ERR_REQUESTS_PENDING (-4)
#define ZANDOR_ERR_RESET_REQUESTED (-5)
#define ZANDOR_ERR_DMA_PENDING (-6)
#define ZANDOR_ERR_RESET_FAILED (-7)
#define ZANDOR_ERR_INVALID_MAC_ADDR (-8)
#define ZANDOR_ERR_INVALID_VALUE (-9)
#define ZANDOR_NOT_IMPLEMENTED 0x7FFFFFFF

// Mailbox codes.
#define ZANDOR_MBX_ERR_CRC (-497)
#define ZANDOR_MBX_ERR_RSVD0 (-498)
#define ZANDOR_MBX_ERR_BUSY (-500)
#define ZANDOR_MBX_ERR_SIZE (-501)
#define ZANDOR_MBX_ERR_TYPE (-503)
#define ZANDOR_MBX_ERR_SRC (-504)
#define ZANDOR_MBX_ERR_HEAD (-506)
#define ZANDOR_MBX_ERR_TAIL (-507)
#define ZANDOR_MBX_ERR_NO_SPACE (-509)
#define ZANDOR_MBX_ERR_NO_MBX (-511)

// ---- PCI ids
// -------------------------------------------------------------------------------------------------
#define ZANDOR_VENDOR_ID 0x6E2Bu
#define ZANDOR_DEV_ID_PF0 0x7C00u
#define ZANDOR_DEV_ID_PF1 0x7C01u
#define ZANDOR_DEV_ID_PF2 0x7C02u
#define ZANDOR_DEV_ID_VF 0x7C0Fu

enum zandor_mac_type : u32 {
    zandor_mac_unknown = 0,
    zandor_mac_pf = 1,
    zandor_mac_vf = 2,
};

enum zandor_mbx_state : u32 {
    ZANDOR_STATE_CLOSED = 0,
    ZANDOR_STATE_CONNECT = 1,
    ZANDOR_STATE_OPEN = 2,
    ZANDOR_STATE_DISCONNECT = 3,
};

struct zandor_hw;
struct zandor_mbx_info;
struct zandor_tlv_attr;
struct zandor_msg_handler;

// ---- statistics
// ------------------------------------------------------------------------------------------------
struct zandor_hw_stat {
    u64 count;
    u32 base_l;
    u32 base_h;
};

struct zandor_hw_stats_q {
    zandor_hw_stat tx_bytes;
    zandor_hw_stat tx_packets; // base_h: the transmit ownership tag (tx_stats_idx)
    zandor_hw_stat rx_bytes;
    zandor_hw_stat rx_packets; // base_h: the receive ownership tag (rx_stats_idx)
    zandor_hw_stat rx_drops;
};
static_assert(sizeof(zandor_hw_stats_q) == 80, "a queue's statistics are 80 bytes");
#define tx_stats_idx tx_packets.base_h
#define rx_stats_idx rx_packets.base_h

#define ZANDOR_GLOBAL_STATS 8
#define ZANDOR_MAX_QUEUES 128
struct zandor_hw_stats {
    zandor_hw_stat global[ZANDOR_GLOBAL_STATS];
    zandor_hw_stats_q q[ZANDOR_MAX_QUEUES];
};
static_assert(sizeof(zandor_hw_stats) == 10368, "the statistics block is 10368 bytes");

// ---- MAC layer
// -----------------------------------------------------------------------------------------------
struct zandor_dglort_cfg {
    u16 glort;
    u16 queue_base;
    u8 vsi_base;
    u8 index;
    u8 rss_bits;
    u8 pc_bits;
    u8 vsi_bits;
    u8 queue_bits;
    u8 shared_bits;
    u8 inner_rss;
};

struct zandor_fault {
    u64 address;
    u32 info;
    u8 kind;
    u8 function;
};

struct zandor_mac_ops {
    s32 (*reset_hw)(zandor_hw*);
    s32 (*init_hw)(zandor_hw*);
    s32 (*start_hw)(zandor_hw*);
    s32 (*stop_hw)(zandor_hw*);
    s32 (*get_bus_info)(zandor_hw*);
    s32 (*get_host_state)(zandor_hw*, bool* host_ready);
    s32 (*request_lport_map)(zandor_hw*);
    bool (*is_slot_appropriate)(zandor_hw*);
    s32 (*update_vlan)(zandor_hw*, u32 vid, u8 vsi, bool set);
    s32 (*read_mac_addr)(zandor_hw*);
    s32 (*update_uc_addr)(zandor_hw*, u16 glort, const u8* mac, u16 vid, bool add, u8 flags);
    s32 (*update_mc_addr)(zandor_hw*, u16 glort, const u8* mac, u16 vid, bool add);
    s32 (*update_xcast_mode)(zandor_hw*, u16 glort, u8 mode);
    void (*update_int_moderator)(zandor_hw*);
    s32 (*update_lport_state)(zandor_hw*, u16 glort, u16 count, bool enable);
    void (*update_hw_stats)(zandor_hw*, zandor_hw_stats*);
    void (*rebind_hw_stats)(zandor_hw*, zandor_hw_stats*);
    s32 (*configure_dglort_map)(zandor_hw*, zandor_dglort_cfg*);
    void (*set_dma_mask)(zandor_hw*, u64 mask);
    s32 (*get_fault)(zandor_hw*, int kind, zandor_fault*);
};

struct zandor_mac_info {
    zandor_mac_ops ops;
    zandor_mac_type type;
    u8 addr[6];
    u8 perm_addr[6];
    u16 default_vid;
    u16 max_msix_vectors;
    u16 max_queues;
    bool vlan_override;
    bool get_host_state;
    bool tx_ready;
    u32 dglort_map;
    u8 itr_scale;
    u64 reset_while_pending;
};

struct zandor_bus_info {
    u32 speed;   // MT/s: 2500, 5000, 8000; 0 not determined
    u32 width;   // lanes: 1, 2, 4, 8; 0 not determined
    u32 payload; // 1 = 128 bytes, 2 = 256, 3 = 512; 0 not determined
};

struct zandor_vf_info;
struct zandor_iov_ops {
    s32 (*assign_resources)(zandor_hw*, u16 num_vfs, u16 num_pools);
    s32 (*configure_tc)(zandor_hw*, u16 vf_idx, int rate);
    s32 (*assign_int_moderator)(zandor_hw*, u16 vf_idx);
    s32 (*assign_default_mac_vlan)(zandor_hw*, zandor_vf_info*);
    s32 (*reset_resources)(zandor_hw*, zandor_vf_info*);
    s32 (*set_lport)(zandor_hw*, zandor_vf_info*, u16 lport_idx, u8 flags);
    void (*reset_lport)(zandor_hw*, zandor_vf_info*);
    void (*update_stats)(zandor_hw*, zandor_hw_stats_q*, u16 vf_idx);
};

struct zandor_iov_info {
    zandor_iov_ops ops;
    u16 total_vfs;
    u16 num_vfs;
    u16 num_pools;
};

// ---- mailbox
// --------------------------------------------------------------------------------------------------
struct zandor_mbx_fifo {
    u32* buffer;
    u16 head;
    u16 tail;
    u16 size;
};

struct zandor_mbx_ops {
    s32 (*connect)(zandor_hw*, zandor_mbx_info*);
    void (*disconnect)(zandor_hw*, zandor_mbx_info*);
    bool (*rx_ready)(zandor_mbx_info*);
    bool (*tx_ready)(zandor_mbx_info*, u16 length);
    bool (*tx_complete)(zandor_mbx_info*);
    s32 (*enqueue_tx)(zandor_hw*, zandor_mbx_info*, const u32* msg);
    s32 (*process)(zandor_hw*, zandor_mbx_info*);
    s32 (*register_handlers)(zandor_mbx_info*, const zandor_msg_handler*);
};

#define ZANDOR_MBX_TX_BUFFER_SIZE 512
#define ZANDOR_MBX_RX_BUFFER_SIZE 128
#define ZANDOR_MBX_BUFFER_SIZE (ZANDOR_MBX_TX_BUFFER_SIZE + ZANDOR_MBX_RX_BUFFER_SIZE)

struct zandor_mbx_info {
    zandor_mbx_ops ops;
    const zandor_msg_handler* msg_data;
    zandor_mbx_fifo rx;
    zandor_mbx_fifo tx;
    u32 timeout;
    u32 udelay;
    u32 mbx_reg;
    u32 mem_reg;
    u32 mbx_lock;
    u32 mbx_hdr;
    u16 max_size;
    u16 mem_len;
    u16 tail;
    u16 tail_len;
    u16 pulled;
    u16 head;
    u16 head_len;
    u16 pushed;
    u16 local;
    u16 remote;
    zandor_mbx_state state;
    s32 test_result;
    u64 tx_busy;
    u64 tx_dropped;
    u64 tx_messages;
    u64 tx_dwords;
    u64 tx_mem_pulled;
    u64 rx_messages;
    u64 rx_dwords;
    u64 rx_mem_pushed;
    u64 rx_parse_err;
    u32 buffer[ZANDOR_MBX_BUFFER_SIZE];
};

// ---- the PF's record of one of its VFs
// ------------------------------------------------------------------------------
// vf_flags bits 3:0: the VF may use xcast mode n (bit n); bits 7:4: mode n is enabled (0x10 << n). The
// VF counts as enabled while any of bits 7:4 is set.
#define ZANDOR_VF_FLAG_CAPABLE(mode) (1u << (mode))
#define ZANDOR_VF_FLAG_ENABLED(mode) (0x10u << (mode))
#define ZANDOR_VF_FLAG_CAPABLE_MASK 0x0Fu
#define ZANDOR_VF_FLAG_ENABLED_MASK 0xF0u
// Set by set_lport: the VF has a logical port and may ask for port states.
#define ZANDOR_VF_FLAG_LPORT ZANDOR_VF_FLAG_CAPABLE(3)

struct zandor_vf_info {
    zandor_mbx_info mbx; // first member: a handler given the mailbox is given the VF record
    int rate;            // transmit rate limit for configure_tc
    u16 glort;
    u16 sw_vid; // VLAN chosen by software
    u16 pf_vid; // VLAN enforced by the PF; 0: none
    u8 mac[6];  // default MAC address
    u8 vsi;
    u8 vf_idx;
    u8 vf_flags;
};

// ---- the hardware record
// ---------------------------------------------------------------------------------------
struct zandor_sm_table_usage {
    u32 used;
    u32 avail;
};

struct zandor_hw {
    void* hw_addr; // mapped BAR0; NULL: the device is gone
    void* back;    // owning adapter object
    zandor_mac_info mac;
    zandor_bus_info bus;
    zandor_bus_info bus_caps;
    zandor_iov_info iov;
    zandor_mbx_info mbx;
    // The switch manager's status of the requests it answered since its reader last cleared it: its last
    // refusal among them, else 0.
    s32 sm_error_status;
    zandor_sm_table_usage sm_table_usage[3];
    u16 device_id;
    u16 vendor_id;
    u16 subsystem_device_id;
    u16 subsystem_vendor_id;
    u8 revision_id;
    u8 emulate_switch_manager;
};
