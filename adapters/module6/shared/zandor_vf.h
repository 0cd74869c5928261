// Virtual functions: the VF's own operations (its queues, its MAC address, and requests to its PF), and
// the PF's side of its VFs (pools of queues and vectors, rate limits, default MAC address and VLAN,
// logical ports, and the handlers of the VFs' requests).
#pragma once
#include "zandor_type.h"

// ---- the VF's operations
// ----------------------------------------------------------------------------------------------
s32 zandor_reset_hw_vf(zandor_hw* hw);
s32 zandor_init_hw_vf(zandor_hw* hw);
s32 zandor_stop_hw_vf(zandor_hw* hw);
bool zandor_is_slot_appropriate_vf(zandor_hw* hw);
s32 zandor_update_vlan_vf(zandor_hw* hw, u32 vid, u8 vsi, bool set);
s32 zandor_read_mac_addr_vf(zandor_hw* hw);
// glort and flags are not used: the PF supplies the VF's logical port.
s32 zandor_update_uc_addr_vf(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add, u8 flags);
s32 zandor_update_mc_addr_vf(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add);
s32 zandor_update_xcast_mode_vf(zandor_hw* hw, u16 glort, u8 mode);
void zandor_update_int_moderator_vf(zandor_hw* hw);
s32 zandor_update_lport_state_vf(zandor_hw* hw, u16 glort, u16 count, bool enable);
void zandor_update_hw_stats_vf(zandor_hw* hw, zandor_hw_stats* stats);
void zandor_rebind_hw_stats_vf(zandor_hw* hw, zandor_hw_stats* stats);
s32 zandor_configure_dglort_map_vf(zandor_hw* hw, zandor_dglort_cfg* cfg);

// The ring-base words that carry `mac` to a VF (both 0 for a multicast or all-zero address).
void zandor_vf_mac_words(const u8* mac, u32* low, u32* high);

// ---- the PF's side of its VFs
// ------------------------------------------------------------------------------------------
// Xcast modes of a VF's requests: 0..3; 4 answers a request for which no mode is allowed.
#define ZANDOR_XCAST_MODE_NONE 4u

u16 zandor_queues_per_pool(zandor_hw* hw);
u16 zandor_vectors_per_pool(zandor_hw* hw);
u16 zandor_vf_queue_index(zandor_hw* hw, u16 vf_idx);
u16 zandor_vf_vector_index(zandor_hw* hw, u16 vf_idx);
// Queue-map entries per VF; VF n's entries start at n times this.
u16 zandor_vf_queue_map_stride(zandor_hw* hw);
u8 zandor_iov_supported_xcast_mode(const zandor_vf_info* vf_info, u8 mode);
s32 zandor_iov_select_vid(const zandor_vf_info* vf_info, u16 vid);

s32 zandor_iov_assign_resources_pf(zandor_hw* hw, u16 num_vfs, u16 num_pools);
s32 zandor_iov_configure_tc_pf(zandor_hw* hw, u16 vf_idx, int rate);
s32 zandor_iov_assign_int_moderator_pf(zandor_hw* hw, u16 vf_idx);
s32 zandor_iov_assign_default_mac_vlan_pf(zandor_hw* hw, zandor_vf_info* vf_info);
s32 zandor_iov_reset_resources_pf(zandor_hw* hw, zandor_vf_info* vf_info);
s32 zandor_iov_set_lport_pf(zandor_hw* hw, zandor_vf_info* vf_info, u16 lport_idx, u8 flags);
void zandor_iov_reset_lport_pf(zandor_hw* hw, zandor_vf_info* vf_info);
void zandor_iov_update_stats_pf(zandor_hw* hw, zandor_hw_stats_q* q, u16 vf_idx);

// Handlers of a VF's requests; the mailbox they are given is the first member of the VF's record.
s32 zandor_iov_msg_msix_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
s32 zandor_iov_msg_mac_vlan_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
s32 zandor_iov_msg_lport_state_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
// The handler table of the PF's side of a VF's mailbox.
extern const zandor_msg_handler zandor_iov_msg_data[];
