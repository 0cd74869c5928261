// Advanced switch rules: rules that match chosen 16-bit words of several protocol headers. A recipe that
// extracts exactly those words is built on demand from the switch block's field vectors (a chain of up to
// five recipes when one cannot hold them), associated with every profile that carries them, and the rule
// is programmed as a lookup rule whose header is a dummy packet with the match values written in. A second
// VSI turns a rule into a VSI-list rule.
//
// Every function takes the hardware structure first and returns a lorvo_status unless stated.
#pragma once
#include "lorvo_pipe_tables.h"
#include "lorvo_switch_rules.h"

#define LORVO_AQC_OPC_ADD_RECIPE 0x0290u
#define LORVO_AQC_OPC_RECIPE_TO_PROFILE 0x0291u
#define LORVO_AQC_OPC_READ_RECIPE 0x0292u
#define LORVO_AQC_OPC_GET_RECIPE_TO_PROFILE 0x0293u

// Recipe element (64 bytes).
#define LORVO_RECIPE_ELEM_BYTES 64u
#define LORVO_RECIPE_INDEX_AT 0u
#define LORVO_RECIPE_SET_AT 4u
#define LORVO_RECIPE_ID_AT 16u
#define LORVO_RECIPE_LKUP_AT 17u
#define LORVO_RECIPE_MASK_AT 22u
#define LORVO_RECIPE_RESULT_AT 32u
#define LORVO_RECIPE_PRIO_AT 37u
#define LORVO_RECIPE_ROOT 0x80u
#define LORVO_RECIPE_LKUPS 5u
#define LORVO_RECIPE_NO_LKUP 0x80u
#define LORVO_RECIPE_RESULT_VALID 0x80u
#define LORVO_RECIPE_TEMPLATE 1u
#define LORVO_RECIPE_FIRST_CHAIN_IDX 47u
#define LORVO_MAX_CHAIN_RECIPES 5u
#define LORVO_RECIPE_GROUP_WORDS 4u

// Protocol types of a lookup element.
enum lorvo_adv_prot_type : u32 {
    LORVO_ADV_MAC_OUTER = 0,
    LORVO_ADV_MAC_INNER = 1,
    LORVO_ADV_IPV4_OUTER = 2,
    LORVO_ADV_IPV4_INNER = 3,
    LORVO_ADV_IPV6_OUTER = 4,
    LORVO_ADV_IPV6_INNER = 5,
    LORVO_ADV_TCP = 6,
    LORVO_ADV_UDP_OUTER = 7,
    LORVO_ADV_SCTP = 8,
    LORVO_ADV_VXLAN = 9,
    LORVO_ADV_GENEVE = 10,
    LORVO_ADV_VXLAN_GPE = 11,
    LORVO_ADV_NVGRE = 12,
    LORVO_ADV_PROT_LAST = 13,
};

// Tunnel types of a rule that choose the dummy packet or the tunnel flag of a chain.
#define LORVO_ADV_TNL_VXLAN 1u
#define LORVO_ADV_TNL_GENEVE 2u
#define LORVO_ADV_TNL_VXLAN_GPE 3u
#define LORVO_ADV_TNL_ENCAP4 4u
#define LORVO_ADV_TNL_ENCAP6 6u

// What an add returns and a removal by id takes.
struct lorvo_rule_query_data {
    u16 rid;
    u16 rule_id;
    u16 vsi_handle;
};

// One recipe of a chain: up to four {protocol id, offset} pairs and their field-vector word indices.
struct lorvo_recipe_group {
    lorvo_list_entry l_entry;
    u8 rid;
    u8 chain_idx;
    u16 fv_idx[LORVO_RECIPE_GROUP_WORDS];
    u8 pair_count;
    lorvo_fv_word pairs[LORVO_RECIPE_GROUP_WORDS];
};

// A recipe under construction.
struct lorvo_adv_recipe_build {
    u8 root_id;
    lorvo_prot_lkup_ext ext;
    u8 group_count;
    u64 recipe_set;
    lorvo_list_entry fv_list; // lorvo_fv_match
    u32 priority;
    lorvo_list_entry groups; // lorvo_recipe_group
    u8* elems;               // the elements sent
};

// ---- recipe commands
// ---------------------------------------------------------------------------------------- `opc` 0x0290 or
// 0x0292 (any other: -1).
lorvo_status lorvo_aq_add_recipe(lorvo_hw* hw, u8* s_recipe_list, u16 num_recipes, u16 opc);
lorvo_status lorvo_aq_add_recipe_list(lorvo_hw* hw, u8* s_recipe_list, u16 num_recipes);
lorvo_status lorvo_aq_get_recipe_list(lorvo_hw* hw, u8* s_recipe_list, u16 num_recipes);
lorvo_status lorvo_aq_assoc_recipe_to_prof(lorvo_hw* hw, u16 profile_id, u64 recipe_set);
lorvo_status lorvo_aq_get_recipe_to_prof(lorvo_hw* hw, u16 profile_id, u64* recipe_set);

// ---- recipes
// ------------------------------------------------------------------------------------------------ 1 and the
// protocol id of a lookup type; 0 for a type that has none.
u8 lorvo_prot_id_of(u32 type, u8* id);
// Appends the words a lookup selects; the number appended, 0 when refused.
u8 lorvo_fill_valid_words(const lorvo_adv_lkup_elem* rule, lorvo_prot_lkup_ext* lkup_ext);
// The first created recipe whose stored words are exactly these (any order); LORVO_MAX_NUM_RECIPES for none.
u16 lorvo_find_recipe(lorvo_hw* hw, const lorvo_prot_lkup_ext* lkup_ext);
u8 lorvo_find_word_index(const lorvo_prot_lkup_ext* lkup_ext, u8 prot_id, u8 off);
BOOLEAN lorvo_match_predefined_group(lorvo_prot_lkup_ext* lkup_ext, lorvo_recipe_group* grp);
lorvo_status lorvo_create_first_fit_groups(lorvo_prot_lkup_ext* lkup_ext, lorvo_list_entry* groups,
                                           u8* recp_cnt);
lorvo_status lorvo_create_recipe_groups(lorvo_adv_recipe_build* rm, lorvo_prot_lkup_ext* lkup_ext);
lorvo_status lorvo_map_groups_to_fv(lorvo_list_entry* fv_list, lorvo_list_entry* groups);
lorvo_status lorvo_get_fv_list(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                               lorvo_list_entry* fv_list);
lorvo_status lorvo_add_sw_recipe(lorvo_hw* hw, lorvo_adv_recipe_build* rm, BOOLEAN match_tun);
lorvo_status lorvo_add_adv_recipe(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                                  const lorvo_adv_rule_info* rinfo, u16* rid);

// ---- rules
// --------------------------------------------------------------------------------------------------
void lorvo_find_dummy_packet(const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt, u32 tunnel_type, const u8** pkt,
                             u16* pkt_len);
void lorvo_fill_adv_dummy_packet(const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt, u8* s_rule,
                                 const u8* dummy_pkt, u16 pkt_len);
lorvo_adv_rule_entry* lorvo_find_adv_rule(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                                          u16 recp_id, const lorvo_adv_rule_info* rinfo);
lorvo_status lorvo_add_adv_rule(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                                lorvo_adv_rule_info* rinfo, lorvo_rule_query_data* added_entry);
lorvo_status lorvo_adv_add_to_vsi_list(lorvo_hw* hw, lorvo_adv_rule_entry* m_entry, lorvo_adv_rule_info* cur,
                                       const lorvo_adv_rule_info* new_fltr);
lorvo_status lorvo_adv_remove_from_vsi_list(lorvo_hw* hw, u16 vsi_handle, lorvo_adv_rule_entry* fm_list);
lorvo_status lorvo_rem_adv_rule(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                                const lorvo_adv_rule_info* rinfo);
lorvo_status lorvo_rem_adv_rule_by_id(lorvo_hw* hw, const lorvo_rule_query_data* remove_entry);
lorvo_status lorvo_rem_adv_rules_for_vsi(lorvo_hw* hw, u16 vsi_handle);
lorvo_status lorvo_replay_adv_rules_for_vsi(lorvo_hw* hw, u16 vsi_handle, lorvo_list_entry* list_head);
// Frees the VSI-list maps a list of advanced entries points to, and gives the old lists' ids back, as
// lorvo_release_vsi_list_maps does for plain entries.
void lorvo_release_adv_vsi_list_maps(lorvo_hw* hw, lorvo_list_entry* rule_head);
void lorvo_free_adv_rule_list(lorvo_list_entry* rule_head);
