// The switch-host shared code's entry points: MAC type, start-up, the API layer over the MAC operations,
// and the generic operations that PF and VF share.
#pragma once
#include "zandor_type.h"

s32 zandor_set_mac_type(zandor_hw* hw);
s32 zandor_init_shared_code(zandor_hw* hw);

// API layer: the slot when it is filled, else the default.
s32 zandor_reset_hw(zandor_hw* hw);
s32 zandor_init_hw(zandor_hw* hw);
s32 zandor_start_hw(zandor_hw* hw);
s32 zandor_stop_hw(zandor_hw* hw);
s32 zandor_get_bus_info(zandor_hw* hw);
bool zandor_is_slot_appropriate(zandor_hw* hw);
s32 zandor_update_vlan(zandor_hw* hw, u32 vid, u8 vsi, bool set);
s32 zandor_read_mac_addr(zandor_hw* hw);
s32 zandor_update_uc_addr(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add, u8 flags);
s32 zandor_update_mc_addr(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add);
void zandor_update_hw_stats(zandor_hw* hw, zandor_hw_stats* stats);
void zandor_rebind_hw_stats(zandor_hw* hw, zandor_hw_stats* stats);
s32 zandor_configure_dglort_map(zandor_hw* hw, zandor_dglort_cfg* cfg);
void zandor_set_dma_mask(zandor_hw* hw, u64 mask);
s32 zandor_get_fault(zandor_hw* hw, int kind, zandor_fault* fault);

// Generic operations.
void zandor_init_ops_generic(zandor_hw* hw);
s32 zandor_get_bus_info_generic(zandor_hw* hw);
u16 zandor_get_pcie_msix_count_generic(zandor_hw* hw);
s32 zandor_disable_queues_generic(zandor_hw* hw, u16 count);
s32 zandor_start_hw_generic(zandor_hw* hw);
s32 zandor_stop_hw_generic(zandor_hw* hw);
s32 zandor_get_host_state_generic(zandor_hw* hw, bool* host_ready);

// Statistics counters.
// A counter or owner tag that moves between the reads of one update is read again, this often at most: a
// register that changes on every read must not hold the caller forever.
#define ZANDOR_STATS_READS 8u

u32 zandor_read_hw_stats_32b(zandor_hw* hw, u32 reg, zandor_hw_stat* stat);
u64 zandor_read_hw_stats_48b(zandor_hw* hw, u32 reg, zandor_hw_stat* stat);
void zandor_update_hw_base_48b(zandor_hw_stat* stat, u64 delta);
void zandor_update_hw_stats_tx_q(zandor_hw* hw, zandor_hw_stats_q* q, u32 idx);
void zandor_update_hw_stats_rx_q(zandor_hw* hw, zandor_hw_stats_q* q, u32 idx);
void zandor_update_hw_stats_q(zandor_hw* hw, zandor_hw_stats_q* q, u32 idx, u32 count);
void zandor_unbind_hw_stats_q(zandor_hw_stats_q* q, u32 idx, u32 count);

// The PF and VF installs (generic operations, the function's own, MSI-X count, mailbox).
s32 zandor_init_ops_pf(zandor_hw* hw);
s32 zandor_init_ops_vf(zandor_hw* hw);
// Asks the switch manager for the logical-port map.
s32 zandor_request_lport_map_pf(zandor_hw* hw);
// Waits, within the mailbox's enqueue budget, until the switch manager has taken every message sent since
// `tx_mark` and `rx_mark` (the mailbox's tx_messages and rx_messages then) and answered each: 0 when it
// took them all, ZANDOR_ERR_REQUESTS_PENDING when an answer did not come, ZANDOR_ERR_INVALID_VALUE when
// it refused one. An emulated switch manager answers nothing: 0 at once.
s32 zandor_await_sm_answers_pf(zandor_hw* hw, u64 tx_mark, u64 rx_mark);
s32 zandor_reset_hw_pf(zandor_hw* hw);
s32 zandor_init_hw_pf(zandor_hw* hw);
bool zandor_is_slot_appropriate_pf(zandor_hw* hw);
s32 zandor_update_vlan_pf(zandor_hw* hw, u32 vid, u8 vsi, bool set);
s32 zandor_read_mac_addr_pf(zandor_hw* hw);
s32 zandor_update_uc_addr_pf(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add, u8 flags);
s32 zandor_update_mc_addr_pf(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add);
s32 zandor_update_xcast_mode_pf(zandor_hw* hw, u16 glort, u8 mode);
s32 zandor_update_lport_state_pf(zandor_hw* hw, u16 glort, u16 count, bool enable);
void zandor_update_int_moderator_pf(zandor_hw* hw);
s32 zandor_configure_dglort_map_pf(zandor_hw* hw, zandor_dglort_cfg* cfg);
void zandor_set_dma_mask_pf(zandor_hw* hw, u64 mask);
s32 zandor_get_fault_pf(zandor_hw* hw, int kind, zandor_fault* fault);
s32 zandor_get_host_state_pf(zandor_hw* hw, bool* host_ready);
void zandor_update_hw_stats_pf(zandor_hw* hw, zandor_hw_stats* stats);
void zandor_rebind_hw_stats_pf(zandor_hw* hw, zandor_hw_stats* stats);
