// The embedded switch's host-side bookkeeping of the 100-gigabit shared code: VSI handles and contexts, the
// per-port records, the switch record with its 64 recipes, the VSI, switch-configuration and switch
// resource commands, and the bit sets the rule code uses.
#pragma once
#include "lorvo_type.h"

// Opcodes.
#define LORVO_AQC_OPC_GET_SW_CFG 0x0200u
#define LORVO_AQC_OPC_GET_RES_ALLOC 0x0204u
#define LORVO_AQC_OPC_ALLOC_RES 0x0208u
#define LORVO_AQC_OPC_FREE_RES 0x0209u
#define LORVO_AQC_OPC_GET_RES_DESC 0x020Au
#define LORVO_AQC_OPC_ADD_VSI 0x0210u
#define LORVO_AQC_OPC_UPDATE_VSI 0x0211u
#define LORVO_AQC_OPC_GET_VSI_PARAMS 0x0212u
#define LORVO_AQC_OPC_FREE_VSI 0x0213u

#define LORVO_MAX_NUM_RECIPES 64u
#define LORVO_MAX_CHAIN_WORDS 20u
#define LORVO_BITMAP_WORDS(bits) (((bits) + 31u) / 32u) // u32 words of a bit set
#define LORVO_VSI_PROPS_BYTES 128u
#define LORVO_VSI_NUM_MASK 0x3FFu
#define LORVO_VSI_NUM_VALID 0x8000u // the command names an existing VSI number

// The switch configuration answer: 2048 bytes of 6-byte elements.
#define LORVO_SW_CFG_MAX_BUF_LEN 2048u
#define LORVO_SW_CFG_ELEM_BYTES 6u
#define LORVO_SW_CFG_NUM_MASK 0x3FFu
#define LORVO_SW_CFG_TYPE_SHIFT 14u
#define LORVO_SW_CFG_FUNC_NUM_MASK 0x7FFFu
#define LORVO_SW_CFG_IS_VF 0x8000u

// Element types of the switch configuration.
#define LORVO_SW_ELEM_PHYS_PORT 0u
#define LORVO_SW_ELEM_VIRT_PORT 1u
#define LORVO_SW_ELEM_VSI 2u
#define LORVO_SW_ELEM_INVALID 3u

// The resource answer of 0x0204 needs at least this many bytes.
#define LORVO_RES_ALLOC_MIN_BUF_LEN 1280u

// Type words of switch resource elements: bits 0-6 the type, bit 7 shared.
#define LORVO_RES_TYPE_MASK 0x7Fu
#define LORVO_RES_SHARED 0x80u
#define LORVO_RES_TYPE_VEB_COUNTER 0u
#define LORVO_RES_TYPE_VLAN_COUNTER 1u
#define LORVO_RES_TYPE_VSI_LIST_REP 3u
#define LORVO_RES_TYPE_VSI_LIST_PRUNE 4u
#define LORVO_RES_TYPE_RECIPE 5u
#define LORVO_RES_TYPE_SWID 7u
#define LORVO_RES_TYPE_WIDE_TABLE_1 10u
#define LORVO_RES_TYPE_WIDE_TABLE_2 11u
#define LORVO_RES_TYPE_WIDE_TABLE_4 12u

// Lookup types of the plain switch rules; each uses the recipe of the same index.
enum lorvo_sw_lkup_type : u32 {
    LORVO_SW_LKUP_ETHERTYPE = 0,
    LORVO_SW_LKUP_MAC = 1,
    LORVO_SW_LKUP_MAC_VLAN = 2,
    LORVO_SW_LKUP_PROMISC = 3,
    LORVO_SW_LKUP_VLAN = 4,
    LORVO_SW_LKUP_DFLT = 5,
    LORVO_SW_LKUP_ETHERTYPE_MAC = 8,
    LORVO_SW_LKUP_PROMISC_VLAN = 9,
    LORVO_SW_LKUP_DFLT_PORT = 10,
    LORVO_SW_LKUP_LAST = 11, // advanced rules keep their VSI lists here
};

// A VSI's scheduler state, kept by the scheduler code.
struct lorvo_sched_vsi_info {
    lorvo_sched_node* vsi_node[LORVO_MAX_TRAFFIC_CLASS];
    lorvo_sched_node* ag_node[LORVO_MAX_TRAFFIC_CLASS]; // read by the bandwidth code, never set here
    u16 max_lanq[LORVO_MAX_TRAFFIC_CLASS];              // queues the TC's path is sized for
    u32 bw_cir[LORVO_MAX_TRAFFIC_CLASS];
    u32 bw_eir[LORVO_MAX_TRAFFIC_CLASS];
    lorvo_bw_settings bw_t_info[LORVO_MAX_TRAFFIC_CLASS]; // the VSI node's settings per TC, for replay
};

// One VSI: what the firmware reported of it and what the host keeps for it.
struct lorvo_vsi_ctx {
    u16 vsi_num;
    u16 vsis_allocd;
    u16 vsis_unallocated;
    u16 flags;
    u8 info[LORVO_VSI_PROPS_BYTES]; // the firmware's VSI properties, sent and received verbatim
    lorvo_sched_vsi_info sched;
    u8 alloc_from_pool; // 0: the add command names vsi_num as an existing number
    u16 num_lan_q_entries[LORVO_MAX_TRAFFIC_CLASS];
    void* lan_q_ctx[LORVO_MAX_TRAFFIC_CLASS]; // u16 entries, num_lan_q_entries of them
    lorvo_lock rss_lock;
    lorvo_list_entry rss_list_head; // remembered hash requests; each entry starts with its list node
};

// The actions a plain rule carries.
enum lorvo_sw_fwd_act_type : u32 {
    LORVO_FWD_TO_VSI = 0,
    LORVO_FWD_TO_VSI_LIST = 1,
    LORVO_FWD_TO_Q = 2,
    LORVO_FWD_TO_QGRP = 3,
    LORVO_DROP_PACKET = 4,
};

// Direction flags: Rx rules match what comes from the port, Tx rules what a VSI sends.
#define LORVO_FLTR_RX 1u
#define LORVO_FLTR_TX 2u
// What a rule's source names.
#define LORVO_SRC_ID_VSI 1u
#define LORVO_SRC_ID_LPORT 3u

// The match data of a rule, laid out by lookup type (16-bit values in host order).
union lorvo_sw_lkup_data {
    struct {
        u8 mac_addr[6];
    } mac; // MAC and promiscuous
    struct {
        u8 mac_addr[6];
        u16 vlan_id;
    } mac_vlan; // MAC+VLAN and promiscuous+VLAN
    struct {
        u16 vlan_id;
    } vlan;
    struct {
        u16 ethertype;
        u8 mac_addr[6];
    } ethertype_mac; // ethertype (the MAC unused) and ethertype+MAC
    struct {
        u16 lport;
    } dflt_port; // per-port default VSI
    u8 raw[8];
};
static_assert(sizeof(lorvo_sw_lkup_data) == 8, "a rule's match data is 8 bytes");

// The description of one plain rule. Two filters describe the same rule when their match data and
// direction flags are equal (the lookup type matches by the recipe they are looked up in).
struct lorvo_sw_filter {
    s32 lkup_type;    // lorvo_sw_lkup_type
    u32 fltr_act;     // lorvo_sw_fwd_act_type
    u16 fltr_rule_id; // the firmware's index, filled in when the rule is created
    u16 flag;         // LORVO_FLTR_RX or LORVO_FLTR_TX
    u16 src;          // logical port or firmware VSI number, set from the direction
    u32 src_id;       // LORVO_SRC_ID_*
    lorvo_sw_lkup_data l_data;
    u16 fwd_id; // bits 0-9 VSI number or VSI list id, bits 0-10 queue index
    u16 vsi_handle;
    u8 qgrp_size; // forward to queue group
    u8 lb_en;     // computed on every rule build
    u8 lan_en;
};

// One VSI list in use; `ref_cnt` rules point to it.
struct lorvo_vsi_list_map_info {
    lorvo_list_entry list_entry;              // first: the switch record frees the map by its node
    u32 vsi_map[(LORVO_MAX_VSI + 31u) / 32u]; // VSI handles
    u16 vsi_list_id;
    u16 ref_cnt;
    u32 lkup_type; // of the rules that use the list, whose resource pool its id comes from
};

// One element of a filter list a caller hands in; the rule code writes its status.
struct lorvo_sw_filter_item {
    lorvo_list_entry list_entry;
    s32 status;
    lorvo_sw_filter fltr_info;
};

#define LORVO_INVAL_LG_ACT_INDEX 0xFFFFu
#define LORVO_INVAL_SW_MARKER_ID 0xFFFFu
#define LORVO_INVAL_COUNTER_ID 0xFFu

// A programmed plain rule, as the filter-rule and replay lists hold it.
struct lorvo_sw_rule_entry {
    lorvo_list_entry list_entry;
    lorvo_vsi_list_map_info* vsi_list_info; // null while the rule forwards to one VSI; VLAN rules have one
    u16 vsi_count;                          // VSIs the rule serves
    u16 lg_act_idx;
    u16 sw_marker_id;
    lorvo_sw_filter fltr_info;
    u8 counter_index;
};

// The words a recipe extracts: {protocol id, offset} pairs, and those already placed in a group.
struct lorvo_prot_lkup_ext {
    u8 word_count;
    lorvo_fv_word fv_words[LORVO_MAX_CHAIN_WORDS];
    u32 done[LORVO_BITMAP_WORDS(LORVO_MAX_CHAIN_WORDS)];
};

// One lookup of an advanced rule: the protocol type, its header as it should match and a mask per 16-bit
// header word (0 or 0xFFFF, 0xFFFF selecting the word).
#define LORVO_ADV_HDR_BYTES 40u
#define LORVO_ADV_HDR_WORDS 20u
struct lorvo_adv_lkup_elem {
    u32 type;
    u8 header[LORVO_ADV_HDR_BYTES];
    u16 masks[LORVO_ADV_HDR_WORDS];
};

struct lorvo_adv_rule_info {
    u32 tunnel_type;
    u16 src;
    u16 flag;     // LORVO_FLTR_TX for a Tx rule
    u32 fltr_act; // lorvo_sw_fwd_act_type
    u16 fwd_id;
    u16 vsi_handle;
    u32 priority;
    u8 rx;
    u16 fltr_rule_id;
};

// A programmed advanced rule; it owns a copy of its lookups.
struct lorvo_adv_rule_entry {
    lorvo_list_entry list_entry;
    lorvo_adv_lkup_elem* lkups;
    lorvo_adv_rule_info rule_info;
    u16 lkups_cnt;
    lorvo_vsi_list_map_info* vsi_list_info;
    u16 vsi_count;
};

struct lorvo_sw_recipe {
    u8 recp_id;
    u8 recp_created;
    u8 n_ext_words;
    lorvo_fv_word ext_words[LORVO_MAX_CHAIN_WORDS];
    u8 chain_idx;
    u8 adv_rule; // entries are lorvo_adv_rule_entry, else lorvo_sw_rule_entry
    lorvo_list_entry filt_rules;
    lorvo_list_entry filt_replay_rules;
    lorvo_lock filt_rule_lock;
    lorvo_prot_lkup_ext lkup_ext; // an advanced recipe's words (its chain's root)
};

struct lorvo_switch_info {
    lorvo_list_entry vsi_list_map_head; // entries start with their list node
    lorvo_sw_recipe* recp_list;         // LORVO_MAX_NUM_RECIPES records, by recipe id
};

// ---- VSI handle table -----------------------------------------------------------------------------------
BOOLEAN lorvo_is_vsi_handle_valid(lorvo_hw* hw, u16 vsi_handle);
u16 lorvo_get_hw_vsi_num(lorvo_hw* hw, u16 vsi_handle);
lorvo_vsi_ctx* lorvo_get_vsi_ctx(lorvo_hw* hw, u16 vsi_handle);
void lorvo_save_vsi_ctx(lorvo_hw* hw, u16 vsi_handle, lorvo_vsi_ctx* vsi);
void lorvo_free_vsi_lan_q_ctx(lorvo_hw* hw, u16 vsi_handle);
void lorvo_clear_vsi_ctx(lorvo_hw* hw, u16 vsi_handle);
void lorvo_clear_all_vsi_ctx(lorvo_hw* hw);

// ---- VSI commands ---------------------------------------------------------------------------------------
lorvo_status lorvo_aq_add_vsi(lorvo_hw* hw, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_free_vsi(lorvo_hw* hw, lorvo_vsi_ctx* vsi_ctx, BOOLEAN keep_vsi_alloc,
                               lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_update_vsi(lorvo_hw* hw, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_get_vsi_params(lorvo_hw* hw, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_add_vsi(lorvo_hw* hw, u16 vsi_handle, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_free_vsi(lorvo_hw* hw, u16 vsi_handle, lorvo_vsi_ctx* vsi_ctx, BOOLEAN keep_vsi_alloc,
                            lorvo_aq_cmd_details* cd);
lorvo_status lorvo_update_vsi(lorvo_hw* hw, u16 vsi_handle, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd);

// ---- switch configuration -------------------------------------------------------------------------------
// `req_desc` in: the first element to return (0 from the start); out: the next one (0 when done). The
// element count is cut to what the buffer holds.
lorvo_status lorvo_aq_get_sw_cfg(lorvo_hw* hw, void* buf, u16 buf_size, u16* req_desc, u16* num_elems,
                                 lorvo_aq_cmd_details* cd);
lorvo_status lorvo_get_initial_switch_config(lorvo_hw* hw);
void lorvo_set_port_info(lorvo_hw* hw, lorvo_port_info* pi, u16 vsi_port_num, u8 type, u16 swid,
                         u16 pf_vf_num, BOOLEAN is_vf);
lorvo_status lorvo_dump_switch_config(lorvo_hw* hw);

// ---- switch record --------------------------------------------------------------------------------------
lorvo_status lorvo_init_sw_recipes(lorvo_hw* hw);
void lorvo_free_sw_rule_lists(lorvo_hw* hw);
void lorvo_free_sw_replay_lists(lorvo_hw* hw);

// ---- switch resources -----------------------------------------------------------------------------------
lorvo_status lorvo_alloc_switch(lorvo_hw* hw, BOOLEAN ena_stats, BOOLEAN shared_res, u16* sw_id,
                                u16* counter_id);
lorvo_status lorvo_free_switch(lorvo_hw* hw, u16 sw_id, u16 counter_id);
lorvo_status lorvo_alloc_res_counter(lorvo_hw* hw, u8 type, u8 alloc_shared, u16 num_items, u16* counter_id);
lorvo_status lorvo_free_res_counter(lorvo_hw* hw, u8 type, u8 alloc_shared, u16 num_items, u16 counter_id);
lorvo_status lorvo_alloc_vlan_counter(lorvo_hw* hw, u16* counter_id);
lorvo_status lorvo_free_vlan_counter(lorvo_hw* hw, u16 counter_id);
lorvo_status lorvo_alloc_free_vsi_list_res(lorvo_hw* hw, u16* vsi_list_id, u32 lkup_type, u16 opc);
lorvo_status lorvo_alloc_large_action(lorvo_hw* hw, u16* l_id, u16 num_acts);
lorvo_status lorvo_alloc_recipe_id(lorvo_hw* hw, u16* rid);
lorvo_status lorvo_aq_get_res_alloc(lorvo_hw* hw, u16* num_entries, void* buf, u16 buf_size,
                                    lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_get_res_descs(lorvo_hw* hw, u16 num_entries, void* buf, u16 buf_size, u16 res_type,
                                    BOOLEAN res_shared, u16* desc_id, lorvo_aq_cmd_details* cd);

// ---- bit sets of u32 words, bit n in word n/32 ----------------------------------------------------------
BOOLEAN lorvo_bitmap_test(const u32* bitmap, u16 nr);
void lorvo_bitmap_set(u16 nr, u32* bitmap);
void lorvo_bitmap_clear(u16 nr, u32* bitmap);
void lorvo_bitmap_zero(u32* bitmap, u16 size);
void lorvo_bitmap_or(u32* dst, const u32* bmp1, const u32* bmp2, u16 size);
u16 lorvo_bitmap_find_next(const u32* bitmap, u16 size, u16 offset);
u16 lorvo_bitmap_find_first(const u32* bitmap, u16 size);
int lorvo_highest_bit64(u64 value);
