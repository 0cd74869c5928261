// The embedded switch's plain rules: the rule commands, the host record of every rule programmed (so that a
// second VSI asking for the same match shares the rule through a VSI list, rules go per VSI and can be
// programmed again after a reset), the filter lists per lookup type, default VSIs, promiscuous rules,
// marker and counter actions, replay, the rule dump, and the rules over VSI sets and switch thresholds.
//
// Every function takes the hardware structure first and returns a lorvo_status unless stated.
#pragma once
#include "lorvo_switch.h"

#define LORVO_AQC_OPC_ADD_UPDATE_VSI_SET_RULE 0x0260u
#define LORVO_AQC_OPC_DELETE_VSI_SET_RULE 0x0261u
#define LORVO_AQC_OPC_SET_SWITCH_THRESHOLDS 0x0280u
#define LORVO_AQC_OPC_GET_SWITCH_THRESHOLDS 0x0281u
#define LORVO_AQC_OPC_ADD_SW_RULES 0x02A0u
#define LORVO_AQC_OPC_UPDATE_SW_RULES 0x02A1u
#define LORVO_AQC_OPC_REMOVE_SW_RULES 0x02A2u

// Rule buffer sizes: a lookup rule to add or update, one to remove, a marker or counter large action.
#define LORVO_SW_RULE_RX_TX_ETH_HDR_SIZE 32u
#define LORVO_SW_RULE_RX_TX_NO_HDR_SIZE 16u
#define LORVO_SW_RULE_LG_ACT_SIZE(n) (8u + 4u * (n))
#define LORVO_SW_RULE_VSI_LIST_SIZE(n) (8u + 2u * (n))
// The firmware takes at most this many rules in one command (one 4-KB buffer).
#define LORVO_MAX_LOOKUP_RULES_PER_CMD 128u

// A lookup rule: u16 rule type (Rx or Tx), u16, u16 recipe id, u16 source, u32 action word, u16 index, u16
// header length, then the header it matches.
#define LORVO_SW_RULE_LOOKUP_RX 0u
#define LORVO_SW_RULE_LOOKUP_TX 1u
#define LORVO_SW_RULE_RECIPE_AT 4u
#define LORVO_SW_RULE_SOURCE_AT 6u
#define LORVO_SW_RULE_ACTION_AT 8u
#define LORVO_SW_RULE_INDEX_AT 12u
#define LORVO_SW_RULE_HDR_LEN_AT 14u
#define LORVO_SW_RULE_HDR_AT 16u
// Action word of a lookup rule.
#define LORVO_SW_ACT_TO_QUEUE 0x1u
#define LORVO_SW_ACT_LOOPBACK 0x4u
#define LORVO_SW_ACT_LAN 0x8u
#define LORVO_SW_ACT_VSI_SHIFT 4u
#define LORVO_SW_ACT_VSI_MASK 0x3FFu
#define LORVO_SW_ACT_QUEUE_MASK 0x7FFu
#define LORVO_SW_ACT_VALID 0x20000u
#define LORVO_SW_ACT_DROP 0x60000u
// The large-action index a rule's action word carries, and the counter id a counter large action carries.
#define LORVO_SW_ACT_LG_INDEX_MASK 0x1FFFu
#define LORVO_SW_LG_ACT_COUNTER_MASK 0x7Fu

// Promiscuous mask bits of a VSI.
#define LORVO_PROMISC_UCAST_RX 0x01u
#define LORVO_PROMISC_UCAST_TX 0x02u
#define LORVO_PROMISC_MCAST_RX 0x04u
#define LORVO_PROMISC_MCAST_TX 0x08u
#define LORVO_PROMISC_BCAST_RX 0x10u
#define LORVO_PROMISC_BCAST_TX 0x20u
#define LORVO_PROMISC_VLAN_RX 0x40u
#define LORVO_PROMISC_VLAN_TX 0x80u

// The default-VSI rule id a cleared default keeps.
#define LORVO_DFLT_VSI_CLEARED_RULE_ID 5u

// One entry of a rule over a set of VSIs.
struct lorvo_vsi_set_entry {
    u16 vsi; // firmware VSI number (11 bits)
    u8 add;  // 1 add this VSI, 0 remove it
};

// ---- commands -------------------------------------------------------------------------------------------
// Sends `num_rules` rules back to back in `rule_list` with 0x02A0, 0x02A1 or 0x02A2 (any other: -1).
lorvo_status lorvo_aq_sw_rules(lorvo_hw* hw, void* rule_list, u16 rule_list_sz, u16 num_rules, u16 opc,
                               lorvo_aq_cmd_details* cd);
// Computes the filter's loopback and LAN enables from its direction and the switch-mode byte.
void lorvo_set_lb_lan_en(lorvo_hw* hw, lorvo_sw_filter* fi);
// Builds one lookup rule (32 bytes for add and update, 16 for a removal) into `s_rule`.
void lorvo_fill_sw_rule(lorvo_hw* hw, lorvo_sw_filter* f_info, u8* s_rule, u16 opc);
lorvo_status lorvo_update_vsi_list_rule(lorvo_hw* hw, const u16* vsi_handle_arr, u16 num_vsi, u16 vsi_list_id,
                                        BOOLEAN remove, u16 opc, u32 lkup_type);
lorvo_status lorvo_create_vsi_list(lorvo_hw* hw, const u16* vsi_handle_arr, u16 num_vsi, u16* vsi_list_id,
                                   u32 lkup_type);
// Frees the list id.
lorvo_status lorvo_remove_vsi_list(lorvo_hw* hw, u16 vsi_list_id, u32 lkup_type);
// Rule types 1 and 2 take entries, 6 and 7 none; `rule_id` in: 0xFFFF for a new rule, out: its id.
lorvo_status lorvo_aq_add_update_vsi_set_rule(lorvo_hw* hw, u16 rule_type, u16 dest_vsi, u16 count,
                                              const lorvo_vsi_set_entry* entries, u16* rule_id);
lorvo_status lorvo_aq_delete_vsi_set_rule(lorvo_hw* hw, u16 rule_id, BOOLEAN keep_allocd);
lorvo_status lorvo_aq_set_switch_thresholds(lorvo_hw* hw, u32 first, u32 second, u32 control);
lorvo_status lorvo_aq_get_switch_thresholds(lorvo_hw* hw, u32* first, u32* second, u32* control);

// ---- rule bookkeeping -----------------------------------------------------------------------------------
lorvo_sw_rule_entry* lorvo_find_rule_entry(lorvo_hw* hw, u32 lkup_type, const lorvo_sw_filter* f_info);
lorvo_status lorvo_create_pkt_fwd_rule(lorvo_hw* hw, lorvo_sw_filter_item* f_entry);
lorvo_status lorvo_update_pkt_fwd_rule(lorvo_hw* hw, lorvo_sw_filter* f_info);
lorvo_status lorvo_add_to_vsi_list_rule(lorvo_hw* hw, lorvo_sw_rule_entry* m_entry,
                                        lorvo_sw_filter* new_fltr);
lorvo_status lorvo_add_rule(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* f_entry);
lorvo_status lorvo_add_vlan_rule(lorvo_hw* hw, lorvo_sw_filter_item* f_entry);
lorvo_status lorvo_remove_from_vsi_list_rule(lorvo_hw* hw, u16 vsi_handle, lorvo_sw_rule_entry* fm_list);
lorvo_status lorvo_remove_rule(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* f_entry);
// Removes every item of `f_list` (items), stopping at the first failure.
lorvo_status lorvo_remove_rule_list(lorvo_hw* hw, u32 lkup_type, lorvo_list_entry* f_list);
lorvo_vsi_list_map_info* lorvo_find_vsi_list_with_vsi(lorvo_hw* hw, u32 lkup_type, u16 vsi_handle,
                                                      u16* vsi_list_id);
lorvo_vsi_list_map_info* lorvo_add_vsi_list_map(lorvo_hw* hw, const u16* vsi_handle_arr, u16 num_vsi,
                                                u16 vsi_list_id);

// ---- filter lists (lists of lorvo_sw_filter_item)
// ---------------------------------------------------------- Each sets the status of every item it reaches
// and stops at the first failing one; a null list -> -1, an empty one -> 0. A failed bulk MAC add removes the
// rules its earlier commands created.
lorvo_status lorvo_add_mac_filters(lorvo_hw* hw, lorvo_list_entry* m_list);
lorvo_status lorvo_remove_mac_filters(lorvo_hw* hw, lorvo_list_entry* m_list);
lorvo_status lorvo_add_mac_vlan_filters(lorvo_hw* hw, lorvo_list_entry* list);
lorvo_status lorvo_remove_mac_vlan_filters(lorvo_hw* hw, lorvo_list_entry* list);
lorvo_status lorvo_add_vlan_filters(lorvo_hw* hw, lorvo_list_entry* list);
lorvo_status lorvo_remove_vlan_filters(lorvo_hw* hw, lorvo_list_entry* list);
lorvo_status lorvo_add_ethertype_filters(lorvo_hw* hw, lorvo_list_entry* list);
lorvo_status lorvo_remove_ethertype_filters(lorvo_hw* hw, lorvo_list_entry* list);

// ---- default VSIs ---------------------------------------------------------------------------------------
// Lookup type 10 on the port. Clearing a port whose per-port default is not this VSI -> -15, nothing sent.
lorvo_status lorvo_cfg_dflt_vsi_per_port(lorvo_hw* hw, u16 vsi_handle, BOOLEAN set, lorvo_port_info* pi);
// Lookup type 5, direction LORVO_FLTR_RX or LORVO_FLTR_TX (one at a time, else -1). Clearing a direction
// whose default is not this VSI -> -15, nothing sent.
lorvo_status lorvo_cfg_dflt_vsi(lorvo_hw* hw, lorvo_port_info* pi, u16 vsi_handle, BOOLEAN set, u8 direction);

// ---- promiscuous mode -----------------------------------------------------------------------------------
lorvo_status lorvo_set_vsi_promisc(lorvo_hw* hw, u16 vsi_handle, u8 promisc_mask, u16 vid);
lorvo_status lorvo_clear_vsi_promisc(lorvo_hw* hw, u16 vsi_handle, u8 promisc_mask, u16 vid);
lorvo_status lorvo_get_vsi_promisc(lorvo_hw* hw, u16 vsi_handle, u8* promisc_mask, u16* vid);
lorvo_status lorvo_get_vsi_vlan_promisc(lorvo_hw* hw, u16 vsi_handle, u8* promisc_mask, u16* vid);
lorvo_status lorvo_set_vlan_vsi_promisc(lorvo_hw* hw, u16 vsi_handle, u8 promisc_mask,
                                        BOOLEAN rm_vlan_promisc);
u8 lorvo_promisc_bits_of(const lorvo_sw_filter* fi);

// ---- per VSI --------------------------------------------------------------------------------------------
BOOLEAN lorvo_rule_uses_vsi(const lorvo_sw_rule_entry* fm_entry, u16 vsi_handle);
lorvo_status lorvo_add_vsi_filter_copy(lorvo_hw* hw, u16 vsi_handle, lorvo_list_entry* vsi_list_head,
                                       const lorvo_sw_filter* fi);
lorvo_status lorvo_collect_vsi_filters(lorvo_hw* hw, u16 vsi_handle, lorvo_list_entry* lkup_list_head,
                                       lorvo_list_entry* vsi_list_head);
lorvo_port_info* lorvo_find_port_by_dflt_vsi(lorvo_hw* hw, u16 vsi_handle);
void lorvo_remove_vsi_lkup_filters(lorvo_hw* hw, u16 vsi_handle, u32 lkup);
void lorvo_remove_vsi_fltr(lorvo_hw* hw, u16 vsi_handle);

// ---- large actions --------------------------------------------------------------------------------------
lorvo_status lorvo_add_mac_with_marker(lorvo_hw* hw, lorvo_sw_filter* f_info, u16 sw_marker);
lorvo_status lorvo_add_mac_with_counter(lorvo_hw* hw, lorvo_sw_filter* f_info);
lorvo_status lorvo_add_marker_action(lorvo_hw* hw, lorvo_sw_rule_entry* m_ent, u16 sw_marker, u16 l_id);
lorvo_status lorvo_add_counter_action(lorvo_hw* hw, lorvo_sw_rule_entry* m_ent, u16 counter_id, u16 l_id);

// ---- replay and clean-up --------------------------------------------------------------------------------
lorvo_status lorvo_replay_filters_of_recipe(lorvo_hw* hw, u8 recp_id, lorvo_list_entry* list_head);
lorvo_status lorvo_replay_all_filters(lorvo_hw* hw);
lorvo_status lorvo_replay_vsi_filters_of_recipe(lorvo_hw* hw, u16 vsi_handle, u8 recp_id,
                                                lorvo_list_entry* list_head);
lorvo_status lorvo_replay_vsi_filters(lorvo_hw* hw, u16 vsi_handle);
// Frees the VSI-list maps that a list of plain rule entries points to (the entries keep no pointer to
// them), for entries that are about to go: the replayed ones, whose rules came back with maps of their own.
// The firmware keeps a list's id over a reset (only what the list holds goes), so each old list's id is
// given back too, unless a live map holds the same id (a firmware that did free it may have handed it out
// again for a replayed rule).
void lorvo_release_vsi_list_maps(lorvo_hw* hw, lorvo_list_entry* entries);
// The same for one map the switch record may still hold.
void lorvo_release_vsi_list_map(lorvo_hw* hw, lorvo_vsi_list_map_info* map);
// Unlinks and frees every element of a list of rule entries or filter items.
void lorvo_free_filter_list(lorvo_list_entry* filter_list);
lorvo_status lorvo_refresh_tx_mac_rules(lorvo_hw* hw);
void lorvo_dump_filter_list(lorvo_hw* hw, u32 lkup_type);
