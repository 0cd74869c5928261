// Bandwidth on the 100-gigabit transmit scheduler: the rate limits, weights and priorities of TC,
// aggregator, VSI, queue-group and queue nodes, the firmware's rate-limit profiles they refer to (created on
// demand, shared by rate and reference-counted per layer), and the replay of what was set after a reset.
//
// A node does not carry a rate: it names a profile of its layer by the 16-bit id the firmware gave the
// profile. Every setting made through the public operations is remembered in a lorvo_bw_settings record
// (the TC's in lorvo_hw, the VSI's in its context, the aggregator's in its record) for the replay.
#pragma once
#include "lorvo_sched.h"

// Limit kinds. A rate of LORVO_SCHED_DFLT_BW (-1) stands for the default: no limit of that kind.
#define LORVO_MIN_BW 1u    // committed rate (CIR)
#define LORVO_MAX_BW 2u    // excess rate (EIR)
#define LORVO_SHARED_BW 3u // shared limit
#define LORVO_SCHED_DFLT_BW 0xFFFFFFFFu

// Profile types of the firmware's profile record.
#define LORVO_SCHED_CIR_RL 0u
#define LORVO_SCHED_EIR_RL 1u
#define LORVO_SCHED_SRL 2u
// No shared limit: the node's shared section cleared with this id.
#define LORVO_SCHED_NO_SHARED_RL_PROF_ID 0xFFFFu
#define LORVO_SCHED_INVAL_PROF_ID 0xFFFFu

// The rates a profile can carry, in Kbps.
#define LORVO_SCHED_MIN_BW 500u
#define LORVO_SCHED_MAX_BW 100000000u

// Node kinds of the per-TC limit operations.
#define LORVO_AGG_TYPE_AGG 2u
#define LORVO_AGG_TYPE_VSI 3u
#define LORVO_AGG_TYPE_QG 4u
#define LORVO_AGG_TYPE_Q 5u

// Items of a settings record (bits of bw_t_bitmap), in the order a replay applies them.
#define LORVO_BW_TYPE_PRIO 0u
#define LORVO_BW_TYPE_CIR 1u
#define LORVO_BW_TYPE_CIR_WT 2u
#define LORVO_BW_TYPE_EIR 3u
#define LORVO_BW_TYPE_EIR_WT 4u
#define LORVO_BW_TYPE_SHARED 5u
#define LORVO_BW_TYPE_CNT 6u

#pragma pack(push, 1)
// The firmware's rate-limit profile record (0x0410, 0x0411, 0x0415; little-endian).
struct lorvo_aqc_rl_profile_elem {
    u8 level; // the layer + 1
    u8 flags; // the profile type
    u16 profile_id;
    u16 max_burst_size;
    u16 rl_multiply;
    u16 wake_up_calc;
    u16 rl_encode;
};
#pragma pack(pop)
static_assert(sizeof(lorvo_aqc_rl_profile_elem) == 12, "a rate-limit profile record is 12 bytes");

// A profile the firmware holds, in its layer's list of the port.
struct lorvo_aqc_rl_profile_info {
    lorvo_aqc_rl_profile_elem profile;
    lorvo_list_entry list_entry;
    u32 bw;          // Kbps
    u16 prof_id_ref; // nodes that refer to it
};

// ---- admin commands -------------------------------------------------------------------------------------
lorvo_status lorvo_aq_rl_profile_add(lorvo_hw* hw, u16 count, lorvo_aqc_rl_profile_elem* buf, u16 buf_size,
                                     u16* done, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_rl_profile_query(lorvo_hw* hw, u16 count, lorvo_aqc_rl_profile_elem* buf, u16 buf_size,
                                       u16* done, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_rl_profile_remove(lorvo_hw* hw, u16 count, lorvo_aqc_rl_profile_elem* buf, u16 buf_size,
                                        u16* done, lorvo_aq_cmd_details* cd);

// ---- profiles -------------------------------------------------------------------------------------------
// The multiplier, encoding and wake-up code of a rate in Kbps: -1 outside 500..100,000,000, -15 when no
// encoding reaches the multiplier threshold. Level, type, id and burst size are left as they are.
lorvo_status lorvo_rl_profile_from_rate(u32 rate, lorvo_aqc_rl_profile_elem* profile);
u16 lorvo_rl_wakeup_code(u64 bytes_per_sec);
// The layer's profile of the kind's type and rate, added to the firmware when there is none; NULL for a
// bad kind, a null port, a rate no profile carries or a refusal.
lorvo_aqc_rl_profile_info* lorvo_sched_get_rl_profile(lorvo_port_info* pi, u8 kind, u32 rate, u8 layer);
// Removes an unreferenced profile from the firmware and the list: -16 while referenced, -12 when refused.
lorvo_status lorvo_sched_drop_rl_profile(lorvo_hw* hw, lorvo_aqc_rl_profile_info* profile);
lorvo_status lorvo_sched_release_rl_profile(lorvo_port_info* pi, u8 layer, u8 profile_type, u16 profile_id);
void lorvo_sched_prune_rl_profiles(lorvo_port_info* pi);
void lorvo_sched_drop_all_rl_profiles(lorvo_port_info* pi);
// The layer whose profiles a node of `layer` takes for a kind (LORVO_SCHED_INVAL_LAYER: none).
u8 lorvo_sched_profile_layer(lorvo_hw* hw, u8 kind, u8 layer);

// ---- node operations (the caller holds the port's scheduler lock) -----------------------------------------
lorvo_status lorvo_sched_write_node_profile(lorvo_hw* hw, lorvo_sched_node* node, u8 kind, u16 id);
// The profile id the node names for a kind, LORVO_SCHED_INVAL_PROF_ID when that section is not valid.
u16 lorvo_sched_node_profile_id(const lorvo_sched_node* node, u8 kind);
lorvo_status lorvo_sched_set_node_limit(lorvo_port_info* pi, lorvo_sched_node* node, u8 kind, u32 rate);
lorvo_status lorvo_sched_reset_node_limit(lorvo_port_info* pi, lorvo_sched_node* node, u8 kind);
lorvo_status lorvo_sched_set_node_weight(lorvo_hw* hw, lorvo_sched_node* node, u8 kind, u8 weight);
lorvo_status lorvo_sched_set_sibling_priority(lorvo_hw* hw, lorvo_sched_node* node, u8 priority);
lorvo_sched_node* lorvo_sched_node_by_kind(lorvo_port_info* pi, u32 id, u8 node_kind, u8 tc);
lorvo_status lorvo_sched_replay_node_settings(lorvo_hw* hw, lorvo_sched_node* node,
                                              const lorvo_bw_settings* settings);

// ---- public operations ----------------------------------------------------------------------------------
lorvo_status lorvo_cfg_queue_limit(lorvo_port_info* pi, u32 teid, u8 kind, u32 rate);
lorvo_status lorvo_reset_queue_limit(lorvo_port_info* pi, u32 teid, u8 kind);
lorvo_status lorvo_cfg_tc_limit(lorvo_port_info* pi, u8 tc, u8 kind, u32 rate);
lorvo_status lorvo_reset_tc_limit(lorvo_port_info* pi, u8 tc, u8 kind);
lorvo_status lorvo_cfg_tc_weight(lorvo_port_info* pi, u8 tc, u8 kind, u8 weight);
lorvo_status lorvo_cfg_vsi_tc_limit(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u8 kind, u32 rate);
lorvo_status lorvo_reset_vsi_tc_limit(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u8 kind);
lorvo_status lorvo_cfg_agg_tc_limit(lorvo_port_info* pi, u32 agg_id, u8 tc, u8 kind, u32 rate);
lorvo_status lorvo_reset_agg_tc_limit(lorvo_port_info* pi, u32 agg_id, u8 tc, u8 kind);
lorvo_status lorvo_cfg_vsi_shared_limit(lorvo_port_info* pi, u16 vsi_handle, u32 rate);
lorvo_status lorvo_reset_vsi_shared_limit(lorvo_port_info* pi, u16 vsi_handle);
lorvo_status lorvo_cfg_agg_shared_limit(lorvo_port_info* pi, u32 agg_id, u32 rate);
lorvo_status lorvo_reset_agg_shared_limit(lorvo_port_info* pi, u32 agg_id);
lorvo_status lorvo_cfg_queue_priorities(lorvo_port_info* pi, u16 count, const u32* teids,
                                        const u8* priorities);
lorvo_status lorvo_cfg_vsi_weights(lorvo_port_info* pi, u16 vsi_handle, u8 tc_bitmap, u8 kind,
                                   const u8* weights);
lorvo_status lorvo_cfg_agg_vsi_priorities(lorvo_port_info* pi, u32 agg_id, u16 count, const u16* vsi_handles,
                                          const u8* priorities, u8 tc);
lorvo_status lorvo_cfg_agg_weights(lorvo_port_info* pi, u32 agg_id, u8 tc_bitmap, u8 kind, const u8* weights);
lorvo_status lorvo_reset_vsi_agg_limits(lorvo_port_info* pi, u16 vsi_handle);

// ---- replay after a reset (port 0) ----------------------------------------------------------------------
void lorvo_sched_reset_agg_replay(lorvo_hw* hw);
lorvo_status lorvo_sched_replay_tc_bandwidth(lorvo_hw* hw);
lorvo_status lorvo_sched_replay_vsi_aggregator(lorvo_hw* hw, u16 vsi_handle);
lorvo_status lorvo_sched_replay_aggregators(lorvo_hw* hw);
