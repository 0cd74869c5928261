// LAN queue contexts and transmit queues of the 100-gigabit shared code: the table-driven packer that turns
// a driver-side record into the bit-packed context the hardware reads, the four context tables, the
// register writers for receive-queue, completion-queue and transmit-doorbell contexts, and the firmware
// commands that add and remove transmit queues together with their leaves in the scheduler tree.
#pragma once
#include <cstddef>

#include "lorvo_sched.h"

#define LORVO_AQC_OPC_ADD_TXQS 0x0C30u
#define LORVO_AQC_OPC_DIS_TXQS 0x0C31u

// Both commands carry fewer groups than this.
#define LORVO_MAX_TXQ_GROUPS 128u

// Packed images.
#define LORVO_RXQ_CTX_DWORDS 8u
#define LORVO_TXQ_CTX_BYTES 22u
#define LORVO_CQ_CTX_DWORDS 22u
#define LORVO_TXDB_CTX_DWORDS 5u

// Disable: command flags at byte 16 and the VM/VF word at 18.
#define LORVO_DIS_TXQ_FLAG_VM_RESET 0x01u
#define LORVO_DIS_TXQ_FLAG_ALWAYS 0x08u
#define LORVO_DIS_TXQ_VMVF_BASE 0x1400u
#define LORVO_DIS_TXQ_VMVF_MASK 0x3FFu

// What a queue removal resets along with it.
enum lorvo_disq_rst_src : u32 {
    LORVO_NO_RESET = 0,
    LORVO_VM_RESET = 1,
};

// Transmit-context values the ring set-up writes that the context names no other way.
#define LORVO_TLAN_CTX_VMVF_TYPE_PF 2u

// One field of a context: where it sits in the driver-side record (byte offset and size: 1, 2, 4 or 8) and
// where it goes in the packed image (width and lowest bit). A table ends with a width of 0.
struct lorvo_ctx_ele {
    u16 offset;
    u16 size_of;
    u16 width;
    u16 lsb;
};
#define LORVO_CTX_STORE(type, field, width, lsb)                                                             \
    { static_cast<u16>(offsetof(type, field)), static_cast<u16>(sizeof(type::field)), (width), (lsb) }

// Driver-side records, fields in table order. Fields named bitsN have no use here beyond carrying the
// value the ring set-up gives them (lowest bit N).
struct lorvo_rlan_ctx {
    u16 head;
    u16 bits13;
    u64 base; // 128-byte units
    u16 qlen; // descriptors
    u16 dbuf; // receive buffer size in 128-byte units
    u16 bits109;
    u8 bits114;
    u8 dsize; // 1 for 32-byte descriptors
    u8 bits117;
    u8 bits119;
    u8 bits120;
    u8 bits124;
    u8 bits127;
    u32 rxmax; // largest frame in bytes
    u8 bits193;
    u8 bits194;
    u8 bits195;
    u8 bits196;
    u16 bits198;
};

struct lorvo_tlan_ctx {
    u64 base; // 128-byte units
    u8 port_num;
    u16 bits60;
    u8 pf_num;
    u16 bits68;
    u8 vmvf_type;
    u16 src_vsi; // firmware VSI number
    u8 bits90;
    u8 bits92;
    u16 bits93;
    u8 cq_mode; // completions go to a completion queue
    u8 bits102;
    u8 bits103;
    u8 bits104;
    u16 cq_num;
    u16 qnum;
    u8 bits128;
    u8 bits129;
    u32 qlen; // descriptors
    u8 bits148;
    u8 bits152;
    u16 bits153;
    u8 bits164;
    u8 bits165;
    u8 bits166;
    u8 bits168;
    u8 bits171;
};

struct lorvo_cq_ctx {
    u64 base;
    u32 bits64;
    u8 bits96;
    u32 bits97;
    u8 bits128;
    u16 bits131;
    u8 bits141;
    u8 bits160;
    u8 bits161;
    u8 bits192[64]; // not a size the packer handles: bits 192 upwards stay 0
};

struct lorvo_txdb_ctx {
    u64 base;
    u16 bits64;
    u8 bits80;
    u16 bits84;
    u8 bits94;
    u8 bits96;
    u8 bits104;
    u8 bits108;
    u8 bits112;
    u16 bits128;
    u16 bits144;
};

extern const lorvo_ctx_ele lorvo_rlan_ctx_info[];
extern const lorvo_ctx_ele lorvo_tlan_ctx_info[];
extern const lorvo_ctx_ele lorvo_cq_ctx_info[];
extern const lorvo_ctx_ele lorvo_txdb_ctx_info[];

#pragma pack(push, 1)
// One queue of an add-queues group (48 bytes).
struct lorvo_aqc_add_txqs_perq {
    u16 txq_id;
    u8 reserved0[2];
    u32 q_teid; // filled by the firmware
    u8 txq_ctx[LORVO_TXQ_CTX_BYTES];
    u8 reserved1[2];
    lorvo_sched_elem_data info;
};
// An add-queues group with room for one queue; a group of n queues is 8 + 48n bytes.
struct lorvo_aqc_add_tx_qgrp {
    u32 parent_teid;
    u8 num_txqs;
    u8 reserved[3];
    lorvo_aqc_add_txqs_perq txqs[1];
};
// A disable group with room for one queue id; a group of n ids is padded to a multiple of 4 bytes.
struct lorvo_aqc_dis_txq_item {
    u32 parent_teid;
    u8 num_qs;
    u8 reserved;
    u16 q_id[1];
};
#pragma pack(pop)
static_assert(sizeof(lorvo_aqc_add_txqs_perq) == 48, "an added queue is 48 bytes");
static_assert(sizeof(lorvo_aqc_add_tx_qgrp) == 56, "a one-queue add group is 56 bytes");
static_assert(sizeof(lorvo_aqc_dis_txq_item) == 8, "a one-queue disable group is 8 bytes");

// Bytes of a disable group of `num_qs` queue ids.
u16 lorvo_dis_txq_grp_size(u8 num_qs);

// ---- packing --------------------------------------------------------------------------------------------
// -6 at the first field of a size other than 1, 2, 4 or 8 (the fields before it are packed).
lorvo_status lorvo_pack_ctx(const void* src_ctx, u8* dest_ctx, const lorvo_ctx_ele* ce_info);
// Fields of another size are skipped; 0.
lorvo_status lorvo_unpack_ctx(const u8* src_ctx, void* dest_ctx, const lorvo_ctx_ele* ce_info);

// ---- context registers: -5 for a null record, -1 for a queue out of range; nothing written then ----------
lorvo_status lorvo_rxq_ctx_store(lorvo_hw* hw, const lorvo_rlan_ctx* rlan_ctx, u32 rxq_index);
lorvo_status lorvo_rxq_ctx_zero(lorvo_hw* hw, u32 rxq_index);
lorvo_status lorvo_cq_ctx_store(lorvo_hw* hw, const lorvo_cq_ctx* cq_ctx, u32 cq_index);
lorvo_status lorvo_cq_ctx_zero(lorvo_hw* hw, u32 cq_index);
lorvo_status lorvo_txdb_ctx_store(lorvo_hw* hw, const lorvo_txdb_ctx* txdb_ctx, u32 txdb_index);
lorvo_status lorvo_txdb_ctx_zero(lorvo_hw* hw, u32 txdb_index);

// ---- transmit-queue commands ----------------------------------------------------------------------------
// -1 for a null buffer, 128 or more groups, or a size other than the groups' own.
lorvo_status lorvo_aq_add_lan_txq(lorvo_hw* hw, u8 num_qgrps, lorvo_aqc_add_tx_qgrp* qg_list, u16 buf_size,
                                  lorvo_aq_cmd_details* cd);
// Without a list only a reset kind other than LORVO_NO_RESET is accepted; -1 otherwise, as for add.
lorvo_status lorvo_aq_dis_lan_txq(lorvo_hw* hw, u8 num_qgrps, lorvo_aqc_dis_txq_item* qg_list, u16 buf_size,
                                  u32 rst_src, u16 vmvf_num, lorvo_aq_cmd_details* cd);

// Adds one transmit queue (one group of one queue) under a free queue-group node of the VSI in the TC and
// mirrors its leaf: -12 when the port's scheduler is not ready, -17 for more, -1 for an invalid VSI handle
// or no free queue-group node.
lorvo_status lorvo_enable_lan_txq(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u8 num_qgrps,
                                  lorvo_aqc_add_tx_qgrp* buf, u16 buf_size, lorvo_aq_cmd_details* cd);
// Removes queues by their ids and leaf TEIDs, one command each, and frees their leaves; stops at the first
// failure. -15 (nothing sent) when none of them is in the tree.
lorvo_status lorvo_disable_lan_txqs(lorvo_port_info* pi, u8 num_queues, const u16* q_ids, const u32* q_teids,
                                    u32 rst_src, u16 vmvf_num, lorvo_aq_cmd_details* cd);
// Configures the VSI's path in every TC that has a TC node: enabled for the TCs of `tc_bitmap` with their
// queue counts, suspended for the others.
lorvo_status lorvo_setup_vsi_lan_tcs(lorvo_port_info* pi, u16 vsi_handle, u8 tc_bitmap, const u16* max_lanqs);
