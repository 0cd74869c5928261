// The 100-gigabit shared code's transmit scheduler: the host's mirror of each port's tree of scheduling
// elements (built from the firmware's default topology, changed one admin command at a time), the layer
// table, the VSI, queue-group and aggregator paths built on the tree, and the burst size every rate-limit
// profile carries.
//
// The firmware owns the tree; a mirror node changes only after the command that changes its element
// succeeded. The public VSI and aggregator operations take the port's scheduler lock; the node operations
// run inside their caller's lock.
#pragma once
#include "lorvo_type.h"

#define LORVO_SCHED_DFLT_BURST_SIZE 15360u // bytes
#define LORVO_SCHED_MAX_BURST_SIZE 0x1FFC00u

// Opcodes.
#define LORVO_AQC_OPC_GET_DFLT_TOPO 0x0400u
#define LORVO_AQC_OPC_ADD_SCHED_ELEMS 0x0401u
#define LORVO_AQC_OPC_CFG_SCHED_ELEMS 0x0403u
#define LORVO_AQC_OPC_QUERY_SCHED_ELEMS 0x0404u
#define LORVO_AQC_OPC_MOVE_SCHED_ELEMS 0x0408u
#define LORVO_AQC_OPC_SUSPEND_SCHED_ELEMS 0x0409u
#define LORVO_AQC_OPC_RESUME_SCHED_ELEMS 0x040Au
#define LORVO_AQC_OPC_DELETE_SCHED_ELEMS 0x040Fu
#define LORVO_AQC_OPC_ADD_RL_PROFILES 0x0410u
#define LORVO_AQC_OPC_QUERY_RL_PROFILES 0x0411u
#define LORVO_AQC_OPC_SCHED_0413 0x0413u
#define LORVO_AQC_OPC_SCHED_0414 0x0414u
#define LORVO_AQC_OPC_REMOVE_RL_PROFILES 0x0415u
#define LORVO_AQC_OPC_SCHED_0416 0x0416u

#define LORVO_DFLT_TOPO_BUF_LEN 4096u
#define LORVO_DFLT_TOPO_BRANCH_BYTES 224u
#define LORVO_DFLT_TOPO_BRANCH_HEADER 8u
#define LORVO_MAX_TOPO_BRANCHES 8u
#define LORVO_MAX_TOPO_BRANCH_ELEMS 9u
#define LORVO_SCHED_ELEM_BYTES 24u

// Element types.
#define LORVO_SCHED_NODE_UNDEFINED 0u
#define LORVO_SCHED_NODE_ROOT_PORT 1u
#define LORVO_SCHED_NODE_TC 2u
#define LORVO_SCHED_NODE_SE_GENERIC 3u
#define LORVO_SCHED_NODE_ENTRY_POINT 4u
#define LORVO_SCHED_NODE_LEAF 5u

// Valid sections of an element.
#define LORVO_SCHED_VALID_GENERIC 0x1u
#define LORVO_SCHED_VALID_CIR 0x2u
#define LORVO_SCHED_VALID_EIR 0x4u
#define LORVO_SCHED_VALID_SHARED 0x8u
// Generic byte: the priority among siblings.
#define LORVO_SCHED_GENERIC_PRIO_SHIFT 1u
#define LORVO_SCHED_GENERIC_PRIO_MASK 0xEu

#define LORVO_SCHED_DFLT_RL_PROF_ID 0u
#define LORVO_SCHED_DFLT_BW_WT 1u
#define LORVO_SCHED_INVAL_LAYER 255u

// Node owners: LAN transmit queues are the only one this library uses.
#define LORVO_SCHED_NODE_OWNER_LAN 0u

// The fixed layer table.
#define LORVO_SCHED_LAYER_REC_BYTES 32u
#define LORVO_SCHED_LAYER_HDR_BYTES 32u

#pragma pack(push, 1)
// An element's sections: the part of the element record that 0x0403 configures and the queue add carries.
struct lorvo_sched_elem_data {
    u8 elem_type;
    u8 valid_sections;
    u8 generic; // bits 1-3: priority among siblings
    u8 flags;
    u16 cir_rl_id;
    u16 cir_weight;
    u16 eir_rl_id;
    u16 eir_weight;
    u16 srl_id; // shared rate-limit profile
    u16 reserved;
};
// One scheduling element, the firmware's 24-byte record (little-endian).
struct lorvo_sched_elem {
    u32 parent_teid;
    u32 node_teid;
    lorvo_sched_elem_data data;
};
// One layer of the tree as the layer table describes it (record i is tree layer i - 1).
struct lorvo_sched_layer_rec {
    u8 layer_num;
    u8 reserved0;
    u16 max_device_nodes;
    u16 max_pf_nodes;
    u8 reserved1[4];
    u16 max_sibl_grp_sz;
    u16 max_cir_rl_profiles;
    u16 max_eir_rl_profiles;
    u16 max_srl_profiles;
    u8 reserved2[14];
};
#pragma pack(pop)
static_assert(sizeof(lorvo_sched_elem_data) == 16, "an element's sections are 16 bytes");
static_assert(sizeof(lorvo_sched_elem) == LORVO_SCHED_ELEM_BYTES, "a scheduling element is 24 bytes");
static_assert(sizeof(lorvo_sched_layer_rec) == LORVO_SCHED_LAYER_REC_BYTES, "a layer record is 32 bytes");

// One node of a port's mirror tree.
struct lorvo_sched_node {
    lorvo_sched_node* parent;    // NULL for the root
    lorvo_sched_node* sibling;   // next node of the same layer under the same TC node
    lorvo_sched_node** children; // max_children[layer] slots, dense; NULL where the layer has none
    lorvo_sched_elem info;       // what the firmware holds for the element
    u32 agg_id;                  // aggregator-layer nodes
    u16 vsi_handle;              // VSI-layer nodes
    u8 in_use;                   // 0 while suspended
    u8 tx_sched_layer;           // 0 at the root
    u8 num_children;
    u8 tc_num;
    u8 owner;
};

// A VSI placed under an aggregator.
struct lorvo_sched_agg_vsi_info {
    lorvo_list_entry list_entry;
    u32 tc_bitmap[1]; // TCs in which the VSI sits under the aggregator
    u16 vsi_handle;
    u32 replay_tc_bitmap[1]; // TCs last asked for through lorvo_cfg_vsi_aggregator
};

// One aggregator; kept in lorvo_hw's aggregator list.
struct lorvo_sched_agg_info {
    lorvo_list_entry agg_vsi_list; // lorvo_sched_agg_vsi_info entries
    lorvo_list_entry list_entry;
    u32 tc_bitmap[1]; // TCs in which the aggregator node exists
    u32 agg_id;
    u32 agg_type;                                         // stored as given
    u32 replay_tc_bitmap[1];                              // TCs last asked for through lorvo_cfg_aggregator
    lorvo_bw_settings bw_t_info[LORVO_MAX_TRAFFIC_CLASS]; // the aggregator node's settings per TC
};

// ---- admin commands -------------------------------------------------------------------------------------
// The port's default scheduler topology as the firmware reports it; `num_branches` as the firmware said.
lorvo_status lorvo_aq_get_default_topology(lorvo_hw* hw, u8 lport, void* buf, u16 buf_size, u8* num_branches,
                                           lorvo_aq_cmd_details* cd);
// The element commands 0x0401, 0x0403, 0x0404, 0x0408, 0x0409, 0x040A and 0x040F: `count` at parameter 0,
// the buffer read by the firmware, the count it processed in `*done` (when not NULL) after a success.
lorvo_status lorvo_aq_sched_elems_cmd(lorvo_hw* hw, u16 opcode, u16 count, void* buf, u16 buf_size, u16* done,
                                      lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_sched_add(lorvo_hw* hw, u16 groups, void* buf, u16 buf_size, u16* done,
                                lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_sched_config(lorvo_hw* hw, u16 elems, void* buf, u16 buf_size, u16* done,
                                   lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_query_sched_elements(lorvo_hw* hw, u16 elems, void* buf, u16 buf_size, u16* done,
                                           lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_sched_move(lorvo_hw* hw, u16 groups, void* buf, u16 buf_size, u16* done,
                                 lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_sched_suspend(lorvo_hw* hw, u16 count, void* buf, u16 buf_size, u16* done,
                                    lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_sched_resume(lorvo_hw* hw, u16 count, void* buf, u16 buf_size, u16* done,
                                   lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_sched_delete(lorvo_hw* hw, u16 groups, void* buf, u16 buf_size, u16* done,
                                   lorvo_aq_cmd_details* cd);
// Three further scheduler commands nothing here sends: 0x0413 names a TEID and the firmware writes the
// buffer; 0x0414 (buffer read and written) and 0x0416 (buffer read) carry a count.
lorvo_status lorvo_aq_sched_0413(lorvo_hw* hw, u32 teid, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_sched_0414(lorvo_hw* hw, u16 count, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_sched_0416(lorvo_hw* hw, u16 count, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd);
// The rate-limit profile commands 0x0410, 0x0411 and 0x0415, same form.
lorvo_status lorvo_aq_rl_profile_cmd(lorvo_hw* hw, u16 opcode, u16 count, void* buf, u16 buf_size, u16* done,
                                     lorvo_aq_cmd_details* cd);

// ---- layer table and port trees -------------------------------------------------------------------------
// The fixed layer table and the lorvo_hw members derived from it; 0 at once when it exists, -11.
lorvo_status lorvo_sched_init_layer_info(lorvo_hw* hw);
// Builds the port's mirror from the default topology and trims the firmware's own default path; -1 for a
// null port or a topology outside 1..8 branches of 1..9 elements (no root left then).
lorvo_status lorvo_sched_init_port(lorvo_port_info* pi);
void lorvo_sched_release_port(lorvo_port_info* pi);
void lorvo_sched_cleanup_all(lorvo_hw* hw);

// ---- node operations ------------------------------------------------------------------------------------
// Mirrors one existing firmware element (queried by its node TEID) under the node named by its parent TEID:
// -1 without that parent, -17 when the parent can take no more children; an element already in the tree
// is kept once (0, nothing added).
lorvo_status lorvo_sched_add_node(lorvo_port_info* pi, u8 layer, const lorvo_sched_elem* info);
lorvo_status lorvo_sched_make_root(lorvo_port_info* pi, const lorvo_sched_elem* info);
lorvo_status lorvo_sched_create_nodes(lorvo_port_info* pi, lorvo_sched_node* tc_node,
                                      lorvo_sched_node* parent, u8 layer, u16 num_nodes, u16* num_nodes_added,
                                      u32* first_node_teid);
lorvo_status lorvo_sched_fill_layer(lorvo_port_info* pi, lorvo_sched_node* tc_node, lorvo_sched_node* parent,
                                    u8 layer, u16 num_nodes, u32* first_node_teid, u16* num_nodes_added);
void lorvo_sched_free_node(lorvo_port_info* pi, lorvo_sched_node* node);
// As lorvo_sched_free_node, but a delete the firmware refuses stops it: that node and those above it stay
// in the tree (the firmware still has them) and the refusal is returned.
lorvo_status lorvo_sched_remove_node(lorvo_port_info* pi, lorvo_sched_node* node);
// -1 for a null parent, no TEIDs or an unknown one, -102 when the parent has no room for all, -12 when the
// firmware does not move a node.
lorvo_status lorvo_sched_move_to_parent(lorvo_port_info* pi, lorvo_sched_node* parent, u16 num_items,
                                        const u32* list);
void lorvo_sched_reparent(lorvo_sched_node* new_parent, lorvo_sched_node* node);
lorvo_status lorvo_sched_set_suspended(lorvo_hw* hw, u16 num_nodes, const u32* node_teids, BOOLEAN suspend);
lorvo_status lorvo_sched_write_elem(lorvo_hw* hw, lorvo_sched_node* node, const lorvo_sched_elem* info);
lorvo_status lorvo_sched_fw_remove(lorvo_hw* hw, lorvo_sched_node* parent, u16 num_nodes,
                                   const u32* node_teids);

// ---- lookups --------------------------------------------------------------------------------------------
lorvo_sched_node* lorvo_sched_find_node_by_teid(lorvo_sched_node* start, u32 teid);
lorvo_sched_node* lorvo_sched_lookup_teid(lorvo_port_info* pi, u32 teid);
lorvo_sched_node* lorvo_sched_get_tc_node(lorvo_port_info* pi, u8 tc);
lorvo_sched_node* lorvo_sched_first_at_layer(lorvo_hw* hw, lorvo_sched_node* start, u8 layer);
BOOLEAN lorvo_sched_in_subtree(lorvo_hw* hw, lorvo_sched_node* base, lorvo_sched_node* node);
BOOLEAN lorvo_sched_subtree_has_leaf(lorvo_sched_node* node);
BOOLEAN lorvo_sched_verify_subtree(lorvo_hw* hw, lorvo_sched_node* node);
BOOLEAN lorvo_sched_verify_node(lorvo_hw* hw, lorvo_sched_node* node);

// ---- layer arithmetic -----------------------------------------------------------------------------------
u8 lorvo_sched_qgroup_layer(lorvo_hw* hw);
u8 lorvo_sched_vsi_layer(lorvo_hw* hw);
u8 lorvo_sched_agg_layer(lorvo_hw* hw);
u8 lorvo_sched_leaf_layer(lorvo_hw* hw);

// ---- VSIs and queue groups ----------------------------------------------------------------------------
lorvo_sched_node* lorvo_sched_find_vsi_node(lorvo_hw* hw, lorvo_sched_node* tc_node, u16 vsi_handle);
lorvo_sched_node* lorvo_sched_find_agg_node(lorvo_hw* hw, lorvo_sched_node* tc_node, u32 agg_id);
// The queue-group node that takes the next queue of the VSI in the TC; the caller holds the lock.
lorvo_sched_node* lorvo_sched_get_free_queue_parent(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u8 owner);
// Attaches or sizes the VSI's path in one TC and resumes it (enable), or suspends it; the caller holds the
// lock.
lorvo_status lorvo_sched_config_vsi(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u16 maxqs, u8 owner,
                                    BOOLEAN enable);
lorvo_status lorvo_sched_remove_vsi(lorvo_port_info* pi, u16 vsi_handle, u8 owner);
lorvo_status lorvo_rm_vsi_lan_cfg(lorvo_port_info* pi, u16 vsi_handle);
lorvo_status lorvo_grow_lan_queue_ctx(lorvo_hw* hw, u16 vsi_handle, u8 tc, u16 new_numqs);

// ---- aggregators ----------------------------------------------------------------------------------------
lorvo_sched_agg_info* lorvo_find_agg(lorvo_hw* hw, u32 agg_id);
lorvo_sched_agg_vsi_info* lorvo_find_agg_vsi(lorvo_sched_agg_info* agg, u16 vsi_handle);
lorvo_sched_agg_info* lorvo_find_agg_of_vsi(lorvo_hw* hw, u16 vsi_handle);
lorvo_status lorvo_cfg_aggregator(lorvo_port_info* pi, u32 agg_id, u32 agg_type, u8 tc_bitmap);
lorvo_status lorvo_cfg_vsi_aggregator(lorvo_port_info* pi, u32 agg_id, u16 vsi_handle, u8 tc_bitmap);
lorvo_status lorvo_remove_aggregator(lorvo_port_info* pi, u32 agg_id);
void lorvo_sched_free_agg_list(lorvo_hw* hw);
lorvo_status lorvo_sched_apply_agg(lorvo_port_info* pi, u32 agg_id, u32 agg_type, const u32* tc_bitmap);
lorvo_status lorvo_sched_bind_vsi_to_agg(lorvo_port_info* pi, u32 agg_id, u16 vsi_handle,
                                         const u32* tc_bitmap);
lorvo_status lorvo_save_agg_replay_tcs(lorvo_port_info* pi, u32 agg_id, const u32* tc_bitmap);
lorvo_status lorvo_save_agg_vsi_replay_tcs(lorvo_port_info* pi, u32 agg_id, u16 vsi_handle,
                                           const u32* tc_bitmap);

// ---- burst size -----------------------------------------------------------------------------------------
// Stores the code of a burst of `bytes` in lorvo_hw; -1 for 0 or more than the maximum.
lorvo_status lorvo_sched_set_burst_size(lorvo_hw* hw, u32 bytes);

// ---- bit sets and rounding ------------------------------------------------------------------------------
// Besides the bit-set routines of the switch code (lorvo_switch.h).
BOOLEAN lorvo_bitmap_any_set(const u32* bitmap, u16 size);
void lorvo_bitmap_copy(u32* dst, const u32* src, u16 size); // keeps dst's bits past `size` in the last word
BOOLEAN lorvo_bitmap_same(const u32* a, const u32* b, u16 size);
BOOLEAN lorvo_tc_map_has(u8 tc_map, u8 tc);
u64 lorvo_div_nearest(u64 a, u64 b);
u32 lorvo_round_nearest(u32 a, u32 b);
