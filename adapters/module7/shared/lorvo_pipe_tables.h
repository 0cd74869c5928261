// The packet-pipeline tables of the 100-gigabit shared code: a software image of every block's packet-type,
// VSI, profile-TCAM, redirection and field-vector tables, filled from the kept package, the packet-type and
// VSI groups rebuilt from it, and profiles attached to and detached from VSIs as lists of changes that go
// to the device as one update buffer of table sections each.
//
// Every function takes the hardware structure first and returns a lorvo_status unless stated; a block is 0
// to 4.
#pragma once
#include "lorvo_flex_pipe.h"
#include "lorvo_switch.h"

#define LORVO_PIPE_MAX_PROF_PTYPES 8u
#define LORVO_PIPE_TCAM_KEY_BYTES 10u
#define LORVO_PIPE_TCAM_KEY_VAL_BYTES 5u
#define LORVO_PIPE_TCAM_ADDR_AT 0u
#define LORVO_PIPE_TCAM_KEY_AT 2u
#define LORVO_PIPE_TCAM_PROF_AT 12u
#define LORVO_PIPE_TCAM_UNASSIGNED 0xFFFFu
// Bit 0 of a TCAM key's flags is the entry's enable bit.
#define LORVO_PIPE_TCAM_ENABLE 0x1u
// Block resources: profile ids and TCAM entries of block b, handed out from a quarter of each table per PF.
#define LORVO_RES_TYPE_PROF_ID_BASE 72u
#define LORVO_RES_TYPE_TCAM_BASE 73u
#define LORVO_RES_TYPE_BLOCK_STRIDE 8u
#define LORVO_PIPE_PF_SHARES 4u
#define LORVO_PIPE_PF0_FIRST_ID 4u
#define LORVO_VSIG_PF_SHIFT 13u
#define LORVO_VSIG_PF_MASK 0xE000u

// The switch block: its field vectors are searched for the protocols of advanced rules.
#define LORVO_BLK_SWITCH 0u
// Flow profiles and hash configuration.
#define LORVO_BLK_FLOW 2u
#define LORVO_BLK_HASH 3u

// One block's table sizes and its section-type base.
struct lorvo_pipe_block_size {
    u32 sid_base;
    u16 ptypes;
    u16 vsis;
    u16 tcam;
    u16 redir;
    u16 fvs;
    u16 fv_words;
    u8 reverse;
};
extern const lorvo_pipe_block_size lorvo_pipe_block_sizes[LORVO_PIPE_BLOCKS];
u32 lorvo_block_section_id(u8 blk, u32 kind);

// A hardware profile: the caller's cookie, its profile id and its packet types.
struct lorvo_prof_map {
    lorvo_list_entry list;
    u64 cookie;
    uintptr_t context;
    u8 prof_id;
    u8 ptype_count;
    u16 ptype[LORVO_PIPE_MAX_PROF_PTYPES];
};

struct lorvo_tcam_rec {
    u8 ptg;
    u8 prof_id;
    u16 tcam_idx; // LORVO_PIPE_TCAM_UNASSIGNED until one is allocated
    u8 in_use;    // enabled
};
// A profile attached to a VSI group; a group's list is ordered by priority, first = highest.
struct lorvo_group_prop {
    lorvo_list_entry list;
    u64 cookie;
    u8 prof_id;
    u8 tcam_count;
    lorvo_tcam_rec tcam[LORVO_PIPE_MAX_PROF_PTYPES];
};

enum lorvo_pipe_chg_type : u32 {
    LORVO_CHG_PTYPE = 1,
    LORVO_CHG_TCAM_WRITE = 2,
    LORVO_CHG_TCAM_REMOVE = 3,
    LORVO_CHG_VSI_NEW_GROUP = 4,
    LORVO_CHG_VSI_UNGROUPED = 5,
    LORVO_CHG_VSI_MOVE = 6,
};
struct lorvo_pipe_change {
    lorvo_list_entry list;
    u32 type;
    u8 new_ptype_group;
    u8 tcam_written;
    u8 new_profile;
    u16 ptype;
    u8 ptg;
    u8 prof_id;
    u16 vsi;
    u16 vsig;
    u16 prev_vsig;
    u16 tcam_idx;
    u8 tcam_entry[LORVO_PIPE_TCAM_ENTRY_BYTES];
};

// One field vector of the switch block that carries every protocol asked for.
struct lorvo_fv_match {
    lorvo_list_entry list;
    u16 profile_id;
    const lorvo_fv_word* fv_ptr; // inside the kept package
};

// ---- life cycle -------------------------------------------------------------------------------------------
lorvo_status lorvo_init_pipe_tables(lorvo_hw* hw);
void lorvo_free_pipe_tables(lorvo_hw* hw);
void lorvo_fill_block_tables(lorvo_hw* hw, u8 blk);
void lorvo_fill_table(lorvo_hw* hw, u8 blk, u32 sid);
void lorvo_rebuild_groups(lorvo_hw* hw);
void lorvo_rebuild_ptype_groups(lorvo_hw* hw, u8 blk);
void lorvo_rebuild_vsi_groups(lorvo_hw* hw, u8 blk);
void lorvo_init_flow_lists(lorvo_hw* hw);
void lorvo_free_flow_profiles(lorvo_hw* hw);
void lorvo_free_prof_maps(lorvo_hw* hw, u8 blk);
void lorvo_free_vsi_groups(lorvo_hw* hw, u8 blk);

// ---- profiles ---------------------------------------------------------------------------------------------
// `ptypes` is a 1024-bit bitmap (128 bytes); `fv` has the block's words.
lorvo_status lorvo_add_hw_prof(lorvo_hw* hw, u8 blk, u64 id, const u8* ptypes, const lorvo_fv_word* fv);
lorvo_status lorvo_remove_hw_prof(lorvo_hw* hw, u8 blk, u64 id);
lorvo_status lorvo_add_prof_to_vsi(lorvo_hw* hw, u8 blk, u16 vsi, u64 hdl);
lorvo_status lorvo_remove_prof_from_vsi(lorvo_hw* hw, u8 blk, u16 vsi, u64 hdl);
lorvo_status lorvo_add_prof_to_vsis(lorvo_hw* hw, u8 blk, const u16* vsi, u8 count, u64 hdl);
lorvo_status lorvo_remove_prof_from_vsis(lorvo_hw* hw, u8 blk, const u16* vsi, u8 count, u64 hdl);
lorvo_prof_map* lorvo_find_prof_map(lorvo_hw* hw, u8 blk, u64 id);
lorvo_prof_map* lorvo_set_prof_map_context(lorvo_hw* hw, u8 blk, u64 id, uintptr_t context);
lorvo_prof_map* lorvo_get_prof_map_context(lorvo_hw* hw, u8 blk, u64 id, uintptr_t* context);
// The switch block's field vectors that carry every protocol id of `prot_ids`, appended to `fv_list`
// (lorvo_fv_match entries): -1 no ids or no package, -12 none found, -11.
lorvo_status lorvo_find_fv_with_protos(lorvo_hw* hw, const u8* prot_ids, u8 ids_cnt,
                                       lorvo_list_entry* fv_list);

// ---- packet-type groups -----------------------------------------------------------------------------------
lorvo_status lorvo_ptype_get_group(lorvo_hw* hw, u8 blk, u16 ptype, u8* ptg);
lorvo_status lorvo_ptype_set_group(lorvo_hw* hw, u8 blk, u16 ptype, u8 ptg);
lorvo_status lorvo_ptype_remove_from_group(lorvo_hw* hw, u8 blk, u16 ptype, u8 ptg);
u8 lorvo_ptype_group_alloc(lorvo_hw* hw, u8 blk);
void lorvo_ptype_group_mark(lorvo_hw* hw, u8 blk, u8 ptg);
void lorvo_ptype_group_free(lorvo_hw* hw, u8 blk, u8 ptg);
lorvo_status lorvo_ptype_get_or_alloc_group(lorvo_hw* hw, u8 blk, u16 ptype, u8* ptg, BOOLEAN* add);
lorvo_status lorvo_write_ptype_table(lorvo_hw* hw, u8 blk);

// ---- VSI groups (group numbers carry the PF number in bits 13-15) ---------------------------------------
lorvo_status lorvo_vsi_get_group(lorvo_hw* hw, u8 blk, u16 vsi, u16* vsig);
lorvo_status lorvo_vsi_set_group(lorvo_hw* hw, u8 blk, u16 vsi, u16 vsig);
lorvo_status lorvo_vsi_remove_from_group(lorvo_hw* hw, u8 blk, u16 vsi, u16 vsig);
u16 lorvo_vsi_group_alloc(lorvo_hw* hw, u8 blk);
u16 lorvo_vsi_group_mark(lorvo_hw* hw, u8 blk, u16 vsig);
lorvo_status lorvo_vsi_group_free(lorvo_hw* hw, u8 blk, u16 vsig);
lorvo_status lorvo_vsi_group_vsi_count(lorvo_hw* hw, u8 blk, u16 vsig, u16* count);
u16 lorvo_vsi_group_prop_count(lorvo_hw* hw, u8 blk, u16 vsig);
lorvo_status lorvo_write_vsi_entry(lorvo_hw* hw, u8 blk, u16 vsi, u16 vsig);
lorvo_status lorvo_write_changed_vsis(lorvo_hw* hw, u8 blk);

// ---- groups and their properties ------------------------------------------------------------------------
BOOLEAN lorvo_group_has_prof(lorvo_hw* hw, u8 blk, u16 vsig, u64 hdl);
lorvo_status lorvo_find_group_with_props(lorvo_hw* hw, u8 blk, lorvo_list_entry* chs, u16* vsig);
lorvo_status lorvo_find_group_with_prof(lorvo_hw* hw, u8 blk, u64 hdl, u16* vsig);
BOOLEAN lorvo_props_equal(lorvo_list_entry* a, lorvo_list_entry* b);
lorvo_status lorvo_copy_group_props(lorvo_hw* hw, u8 blk, u16 vsig, lorvo_list_entry* lst);
lorvo_status lorvo_add_prof_to_props(lorvo_hw* hw, u8 blk, lorvo_list_entry* lst, u64 hdl);
lorvo_status lorvo_remove_prof_from_props(lorvo_list_entry* lst, u64 hdl);

// ---- block resources ------------------------------------------------------------------------------------
u16 lorvo_prof_id_res_type(u8 blk);
u16 lorvo_tcam_res_type(u8 blk);
// -1 for a type that is no block's; else 0 and the block and whether the type is the TCAM's.
lorvo_status lorvo_res_type_decode(u16 type, u8* blk, BOOLEAN* is_tcam);
lorvo_status lorvo_alloc_block_res(lorvo_hw* hw, u16 type, u16 count, u16* ids);
lorvo_status lorvo_free_block_res(lorvo_hw* hw, u16 type, u16 count, const u16* ids);
lorvo_status lorvo_tcam_entry_alloc(lorvo_hw* hw, u8 blk, u16* tcam_idx);
lorvo_status lorvo_tcam_entry_free(lorvo_hw* hw, u8 blk, u16 tcam_idx);
lorvo_status lorvo_prof_id_alloc(lorvo_hw* hw, u8 blk, u8* prof_id);
lorvo_status lorvo_prof_id_free(lorvo_hw* hw, u8 blk, u8 prof_id);
lorvo_status lorvo_prof_id_ref(lorvo_hw* hw, u8 blk, u8 prof_id);
lorvo_status lorvo_prof_id_unref(lorvo_hw* hw, u8 blk, u8 prof_id);

// ---- field vectors and the profile TCAM -----------------------------------------------------------------
lorvo_status lorvo_find_prof_id_by_fv(lorvo_hw* hw, u8 blk, const lorvo_fv_word* fv, u8* prof_id);
void lorvo_write_fv(lorvo_hw* hw, u8 blk, u8 prof_id, const lorvo_fv_word* fv);
lorvo_status lorvo_make_prof_key(u8 ptg, u16 vsig, u16 flags, const u8* upd, const u8* dc, const u8* nm,
                                 u8* key);
lorvo_status lorvo_write_tcam_entry(lorvo_hw* hw, u8 blk, u16 idx, u8 prof_id, u8 ptg, u16 vsig, u16 flags,
                                    const u8* upd, const u8* dc, const u8* nm);
lorvo_status lorvo_invalidate_tcam_entry(lorvo_hw* hw, u8 blk, u16 idx);

// ---- changes (lists of lorvo_pipe_change)
// -------------------------------------------------------------------
lorvo_status lorvo_add_prof_ptype_changes(lorvo_hw* hw, u8 blk, u64 hdl, lorvo_list_entry* chg);
lorvo_status lorvo_move_vsi(lorvo_hw* hw, u8 blk, u16 vsi, u16 vsig, lorvo_list_entry* chg);
lorvo_status lorvo_tcam_enable(lorvo_hw* hw, u8 blk, BOOLEAN enable, u16 vsig, lorvo_tcam_rec* tcam,
                               lorvo_list_entry* chg);
lorvo_status lorvo_adjust_group_priorities(lorvo_hw* hw, u8 blk, u16 vsig, lorvo_list_entry* chg);
lorvo_status lorvo_add_prof_to_group(lorvo_hw* hw, u8 blk, u16 vsig, u64 hdl, lorvo_list_entry* chg);
lorvo_status lorvo_create_group_with_prof(lorvo_hw* hw, u8 blk, u16 vsi, u64 hdl, lorvo_list_entry* chg);
lorvo_status lorvo_create_group_from_props(lorvo_hw* hw, u8 blk, u16 vsi, lorvo_list_entry* lst,
                                           u16* new_vsig, lorvo_list_entry* chg);
lorvo_status lorvo_remove_prop_tcams(lorvo_hw* hw, u8 blk, u16 vsig, lorvo_group_prop* prop,
                                     lorvo_list_entry* chg);
lorvo_status lorvo_remove_vsi_group(lorvo_hw* hw, u8 blk, u16 vsig, lorvo_list_entry* chg);
lorvo_status lorvo_remove_prof_from_group(lorvo_hw* hw, u8 blk, u16 vsig, u64 hdl, lorvo_list_entry* chg);
lorvo_status lorvo_remove_prof_from_all_groups(lorvo_hw* hw, u8 blk, u64 hdl);
lorvo_status lorvo_write_changes(lorvo_hw* hw, u8 blk, lorvo_list_entry* chg);
lorvo_status lorvo_add_fv_sections(lorvo_hw* hw, lorvo_build_buf* bld, u8 blk, lorvo_list_entry* chg);
lorvo_status lorvo_add_tcam_sections(lorvo_hw* hw, lorvo_build_buf* bld, u8 blk, lorvo_list_entry* chg);
lorvo_status lorvo_add_ptype_sections(lorvo_hw* hw, lorvo_build_buf* bld, u8 blk, lorvo_list_entry* chg);
lorvo_status lorvo_add_vsi_sections(lorvo_hw* hw, lorvo_build_buf* bld, u8 blk, lorvo_list_entry* chg);
