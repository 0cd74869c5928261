// The packet-pipeline tables: software images of the five blocks, groups, profiles attached to VSIs and the
// change lists that reach the device as update buffers.
#include "lorvo_pipe_tables.h"

#include <cstring>

#include "hwaprim.h"
#include "lorvo_bringup.h"
#include "lorvo_cmd.h"
#include "lorvo_flow.h"
#include "lorvo_switch_rules.h"

// Keeps a software image of the packet-type, VSI, TCAM, redirection and field vector tables of
// five pipeline blocks. lorvo_init_pipe_tables sizes the images from this array, fills them from
// the package segment and rebuilds the packet-type and VSI groups from what was loaded. Attaching
// or detaching a profile takes a snapshot of the block, edits the image while queuing change
// records, and turns the queue into one update buffer; SnapshotEnd then keeps or undoes the edit
// according to the result. The section writers read vectors and keys from the image, so it must be
// edited before the list is written.
const lorvo_pipe_block_size lorvo_pipe_block_sizes[LORVO_PIPE_BLOCKS] = {
    {0x0Au, 1024u, LORVO_MAX_VSI, 512u, 256u, 256u, 48u, 0u},
    {0x14u, 1024u, LORVO_MAX_VSI, 512u, 128u, 128u, 32u, 0u},
    {0x1Eu, 1024u, LORVO_MAX_VSI, 512u, 128u, 128u, 24u, 1u},
    {0x28u, 1024u, LORVO_MAX_VSI, 512u, 128u, 128u, 24u, 1u},
    {0x50u, 1024u, LORVO_MAX_VSI, 64u, 32u, 32u, 24u, 0u},
};

// A block's sections follow its base id, so the id is base plus kind; TargetOf subtracts the base
// again to get the kind back. A block out of range gives 0.
u32 lorvo_block_section_id(u8 blk, u32 kind) {
    return blk < LORVO_PIPE_BLOCKS ? lorvo_pipe_block_sizes[blk].sid_base + kind : 0u;
}

namespace {

// Update sections.
constexpr u16 kPtypeSectBytes = 5;
constexpr u16 kPtypeTableSectBytes = 4 + LORVO_PIPE_PTYPES;
constexpr u16 kVsiSectBytes = 6;
// Header, key and one profile id byte. The address field that the image keeps with each entry is
// not sent; the index in the header takes its place.
constexpr u16 kTcamSectBytes = 4 + LORVO_PIPE_TCAM_KEY_BYTES + 1;
constexpr u16 kSectHdrBytes = 4; // u16 count, u16 first index
// Package sections: where the entries begin.
constexpr u32 kTableEntriesAt = 4;
constexpr u32 kTcamEntriesAt = 2;
// Only the tables of blocks 1 to 3 are filled from the package.
constexpr u32 kFilledSidFirst = 0x16;
constexpr u32 kFilledSidLast = 0x2E;

// Key masks of the profile TCAM: update, don't care, NVM match.
struct KeyMasks {
    u8 upd[LORVO_PIPE_TCAM_KEY_VAL_BYTES];
    u8 dc[LORVO_PIPE_TCAM_KEY_VAL_BYTES];
    u8 nm[LORVO_PIPE_TCAM_KEY_VAL_BYTES];
};
// The mask bytes line up with the key value lorvo_make_prof_key lays out: bytes 0 and 1 the flags,
// byte 2 the packet-type group, bytes 3 and 4 the VSI group. A new entry has all five bytes
// written, with the flags as don't care, so the two groups decide the match.
constexpr KeyMasks kAddMasks = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0, 0, 0}, {0, 0, 0, 0, 0}};
// Enabling rewrites just bit 0 of the flags, back to don't care, and so keeps the groups already
// in the key. Disabling below touches the same bit but sets it in the third mask instead.
constexpr KeyMasks kEnableMasks = {{0x01, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
constexpr KeyMasks kDisableMasks = {{0x01, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0}};
// Removal writes the whole key: bit 0 is taken out of the don't-care mask (0xFE) and put in the
// third mask, as for a disabled entry, and the two groups no longer count.
constexpr KeyMasks kRemoveMasks = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0, 0, 0, 0}};

lorvo_pipe_block* Blk(lorvo_hw* hw, u8 blk) {
    return &hw->blk[blk];
}

u8 PfNumber(const lorvo_hw* hw) {
    return hw->pf_id;
}

// A group number is the table index with the PF number in the bits above it, so the same index on
// two functions gives two numbers.
u16 VsigNumber(const lorvo_hw* hw, u16 idx) {
    return static_cast<u16>(idx | ((PfNumber(hw) << LORVO_VSIG_PF_SHIFT) & LORVO_VSIG_PF_MASK));
}

// Drops the PF bits. GroupOf indexes through this, so lookups accept either a full number or a
// bare table index.
u16 VsigIndex(u16 vsig) {
    return vsig & LORVO_VSI_GROUP_INDEX_MASK;
}

u8* TcamEntry(lorvo_hw* hw, u8 blk, u16 idx) {
    return Blk(hw, blk)->tcam_tbl.image + static_cast<u32>(idx) * LORVO_PIPE_TCAM_ENTRY_BYTES;
}

// The vectors lie end to end, fv_words words each, and that width differs by block. In a block
// with 48 words, profile 3 starts at word 144.
lorvo_fv_word* FvOf(lorvo_hw* hw, u8 blk, u8 prof_id) {
    lorvo_fv_table* fvt = &Blk(hw, blk)->fv_tbl;
    return fvt->fv + static_cast<u32>(prof_id) * fvt->fv_words;
}

// The record comes zero-filled, so flags that a caller does not set read as no. It is on no list
// yet: until it is added to one, a failing caller has to free it itself.
lorvo_pipe_change* NewChange(u32 type) {
    auto* c = static_cast<lorvo_pipe_change*>(lorvo_zalloc(sizeof(lorvo_pipe_change)));
    if (c != NULL) {
        c->type = type;
    }
    return c;
}

// Every element of these lists starts with its node.
void FreeList(lorvo_list_entry* head) {
    lorvo_free_filter_list(head);
}

lorvo_prof_map* MapOf(lorvo_list_entry* n) {
    return LORVO_LIST_ENTRY(n, lorvo_prof_map, list);
}
lorvo_group_prop* PropOf(lorvo_list_entry* n) {
    return LORVO_LIST_ENTRY(n, lorvo_group_prop, list);
}
lorvo_pipe_change* ChangeOf(lorvo_list_entry* n) {
    return LORVO_LIST_ENTRY(n, lorvo_pipe_change, list);
}

u32 ListLength(const lorvo_list_entry* head) {
    u32 n = 0;
    for (const lorvo_list_entry* e = head->next; e != head; e = e->next) {
        n++;
    }
    return n;
}

lorvo_vsi_group* GroupOf(lorvo_hw* hw, u8 blk, u16 vsig) {
    return &Blk(hw, blk)->vsi_tbl.groups[VsigIndex(vsig)];
}

// Where the package's entries of a table lie and what the block's image of it is.
struct FillTarget {
    u8* dst;
    u32 dst_bytes;
    u32 entries_at;
    u32 entry_bytes;
};
bool TargetOf(lorvo_hw* hw, u8 blk, u32 sid, FillTarget* t) {
    lorvo_pipe_block* b = Blk(hw, blk);
    // The caller has checked that `sid` is not below the base, or this would wrap. A kind without
    // an image ends in the default case and leaves `t` unset.
    const u32 kind = sid - lorvo_pipe_block_sizes[blk].sid_base;
    switch (kind) {
    case LORVO_PIPE_KIND_PTYPE:
        *t = {b->ptype_tbl.image, b->ptype_tbl.count, kTableEntriesAt, 1u};
        return true;
    case LORVO_PIPE_KIND_VSI:
        *t = {reinterpret_cast<u8*>(b->vsi_tbl.image), b->vsi_tbl.count * 2u, kTableEntriesAt, 2u};
        return true;
    case LORVO_PIPE_KIND_TCAM:
        *t = {b->tcam_tbl.image, b->tcam_tbl.count * LORVO_PIPE_TCAM_ENTRY_BYTES, kTcamEntriesAt,
              LORVO_PIPE_TCAM_ENTRY_BYTES};
        return true;
    case LORVO_PIPE_KIND_REDIR:
        *t = {b->redir_tbl.image, b->redir_tbl.count, kTableEntriesAt, 1u};
        return true;
    case LORVO_PIPE_KIND_FV:
        *t = {reinterpret_cast<u8*>(b->fv_tbl.fv), b->fv_tbl.count * b->fv_tbl.fv_words * 2u, kTableEntriesAt,
              b->fv_tbl.fv_words * 2u};
        return true;
    default:
        return false;
    }
}

// Each section of a type once: its start (the walk keeps its size).
const u8* WholeSection(u32 sect_type, const u8* section, u16 sect_size, u32 index, u32* value) {
    (void)sect_type;
    (void)sect_size;
    (void)value;
    // Returning NULL from index 1 on makes the walk go to the next section, so lorvo_fill_table
    // gets whole sections instead of entries.
    return index == 0 ? section : NULL;
}

// A profile id still named by a profile map of the block.
bool ProfIdMapped(lorvo_hw* hw, u8 blk, u8 prof_id) {
    lorvo_list_entry* head = &Blk(hw, blk)->fv_tbl.prof_maps;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        // More than one map can hold the same id, because lorvo_add_hw_prof lets profiles with
        // equal field vectors share it.
        if (MapOf(n)->prof_id == prof_id) {
            return true;
        }
    }
    return false;
}

// Leaves whatever was allocated in place on failure; lorvo_init_pipe_tables then frees it through
// lorvo_free_pipe_tables, which copes with a half-filled block because each pointer is either
// valid or NULL.
lorvo_status AllocBlock(lorvo_hw* hw, u8 blk) {
    const lorvo_pipe_block_size& sz = lorvo_pipe_block_sizes[blk];
    lorvo_pipe_block* b = Blk(hw, blk);
    b->ptype_tbl.sid = lorvo_block_section_id(blk, LORVO_PIPE_KIND_PTYPE);
    b->vsi_tbl.sid = lorvo_block_section_id(blk, LORVO_PIPE_KIND_VSI);
    b->tcam_tbl.sid = lorvo_block_section_id(blk, LORVO_PIPE_KIND_TCAM);
    b->redir_tbl.sid = lorvo_block_section_id(blk, LORVO_PIPE_KIND_REDIR);
    b->fv_tbl.sid = lorvo_block_section_id(blk, LORVO_PIPE_KIND_FV);
    b->fv_tbl.reverse = sz.reverse;
    b->ptype_tbl.count = sz.ptypes;
    b->ptype_tbl.ptypes =
        static_cast<lorvo_ptype_entry*>(lorvo_zalloc(sizeof(lorvo_ptype_entry) * sz.ptypes));
    b->ptype_tbl.groups =
        static_cast<lorvo_ptype_group*>(lorvo_zalloc(sizeof(lorvo_ptype_group) * LORVO_PIPE_PTYPE_GROUPS));
    b->ptype_tbl.image = static_cast<u8*>(lorvo_zalloc(sz.ptypes));
    b->vsi_tbl.count = sz.vsis;
    b->vsi_tbl.vsis = static_cast<lorvo_vsi_entry*>(lorvo_zalloc(sizeof(lorvo_vsi_entry) * sz.vsis));
    // The group array is as long as the VSI array, which is why one limit, LORVO_MAX_VSI, is used
    // for both VSI numbers and group indexes; index 0 means no group.
    b->vsi_tbl.groups = static_cast<lorvo_vsi_group*>(lorvo_zalloc(sizeof(lorvo_vsi_group) * sz.vsis));
    b->vsi_tbl.image = static_cast<u16*>(lorvo_zalloc(sizeof(u16) * sz.vsis));
    b->tcam_tbl.count = sz.tcam;
    b->tcam_tbl.image =
        static_cast<u8*>(lorvo_zalloc(static_cast<u64>(sz.tcam) * LORVO_PIPE_TCAM_ENTRY_BYTES));
    b->tcam_tbl.used = static_cast<u8*>(lorvo_zalloc(sz.tcam));
    b->redir_tbl.count = sz.redir;
    b->redir_tbl.image = static_cast<u8*>(lorvo_zalloc(sz.redir));
    b->fv_tbl.count = sz.fvs;
    b->fv_tbl.fv_words = sz.fv_words;
    b->fv_tbl.fv = static_cast<lorvo_fv_word*>(lorvo_zalloc(sizeof(lorvo_fv_word) * sz.fvs * sz.fv_words));
    b->fv_tbl.ref_count = static_cast<u16*>(lorvo_zalloc(sizeof(u16) * sz.fvs));
    b->fv_tbl.used = static_cast<u8*>(lorvo_zalloc(sz.fvs));
    // Set up before the allocations are judged, so the clean-up after a failure finds a proper
    // empty list.
    lorvo_list_init_head(&b->fv_tbl.prof_maps);
    if (b->ptype_tbl.ptypes == NULL || b->ptype_tbl.groups == NULL || b->ptype_tbl.image == NULL ||
        b->vsi_tbl.vsis == NULL || b->vsi_tbl.groups == NULL || b->vsi_tbl.image == NULL ||
        b->tcam_tbl.image == NULL || b->tcam_tbl.used == NULL || b->redir_tbl.image == NULL ||
        b->fv_tbl.fv == NULL || b->fv_tbl.ref_count == NULL || b->fv_tbl.used == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    return LORVO_SUCCESS;
}

} // namespace

// ---- life cycle -------------------------------------------------------------------------------------------

void lorvo_init_flow_lists(lorvo_hw* hw) {
    for (u8 i = 0; i < LORVO_PIPE_BLOCKS; i++) {
        lorvo_list_init_head(&hw->fl_profs[i]);
        lorvo_init_lock(&hw->fl_profs_locks[i]);
    }
}

// The blocks must be zero-filled on entry: when one block fails, lorvo_free_pipe_tables goes
// through all of them, and it knows the ones not yet reached by their NULL pointers.
lorvo_status lorvo_init_pipe_tables(lorvo_hw* hw) {
    lorvo_init_flow_lists(hw);
    for (u8 blk = 0; blk < LORVO_PIPE_BLOCKS; blk++) {
        if (AllocBlock(hw, blk) != LORVO_SUCCESS) {
            lorvo_free_pipe_tables(hw);
            return LORVO_ERR_NO_MEMORY;
        }
        lorvo_fill_block_tables(hw, blk);
    }
    lorvo_rebuild_groups(hw);
    return LORVO_SUCCESS;
}

void lorvo_fill_block_tables(lorvo_hw* hw, u8 blk) {
    const lorvo_pipe_block* b = Blk(hw, blk);
    lorvo_fill_table(hw, blk, b->ptype_tbl.sid);
    lorvo_fill_table(hw, blk, b->vsi_tbl.sid);
    lorvo_fill_table(hw, blk, b->tcam_tbl.sid);
    lorvo_fill_table(hw, blk, b->redir_tbl.sid);
    lorvo_fill_table(hw, blk, b->fv_tbl.sid);
}

void lorvo_fill_table(lorvo_hw* hw, u8 blk, u32 sid) {
    if (hw->seg == NULL) {
        lorvo_debug(hw, LORVO_DBG_INIT, "hw->seg is NULL, tables are not filled\n");
        return;
    }
    FillTarget t;
    // The order matters: the block number is checked before it indexes the sizes, and the section
    // id is compared with the block's base before TargetOf subtracts it. Blocks 0 and 4 lie
    // outside the filled id range and return here with their tables untouched.
    if (blk >= LORVO_PIPE_BLOCKS || sid < kFilledSidFirst || sid > kFilledSidLast ||
        sid < lorvo_pipe_block_sizes[blk].sid_base || !TargetOf(hw, blk, sid, &t) || t.dst == NULL) {
        return;
    }
    lorvo_pkg_walk state = {};
    u32 offset = 0;
    const u8* sect = lorvo_walk_pkg_entries(static_cast<const u8*>(hw->seg), &state, sid, NULL, WholeSection);
    while (sect != NULL && offset < t.dst_bytes) {
        // The section's count names its entries, but never more than the section holds.
        u32 src_len = 0;
        // A section no longer than its header adds nothing, and its count is not read. Otherwise
        // the smaller length wins: a count of 200 one-byte entries in a section of 132 bytes, with
        // entries at 4, copies 128.
        if (state.sect_size > t.entries_at) {
            const u64 named = static_cast<u64>(lorvo_buf_get16(sect)) * t.entry_bytes;
            const u32 held = state.sect_size - t.entries_at;
            src_len = named < held ? static_cast<u32>(named) : held;
        }
        // Several sections are laid one after another in the image, so each gets just the room the
        // earlier ones left.
        const u32 len = src_len < t.dst_bytes - offset ? src_len : t.dst_bytes - offset;
        lorvo_memcpy(t.dst + offset, sect + t.entries_at, len, LORVO_NONDMA_TO_NONDMA);
        offset += len;
        sect = lorvo_walk_pkg_entries(NULL, &state, 0, NULL, NULL);
    }
}

void lorvo_rebuild_ptype_groups(lorvo_hw* hw, u8 blk) {
    lorvo_ptype_table* x = &Blk(hw, blk)->ptype_tbl;
    for (u16 pt = 0; pt < x->count; pt++) {
        const u8 ptg = x->image[pt];
        if (ptg != 0) {
            // Marked first, because lorvo_ptype_set_group refuses a group that is not in use.
            lorvo_ptype_group_mark(hw, blk, ptg);
            (void)lorvo_ptype_set_group(hw, blk, pt, ptg);
        }
    }
}

void lorvo_rebuild_vsi_groups(lorvo_hw* hw, u8 blk) {
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    for (u16 vsi = 0; vsi < x->count; vsi++) {
        const u16 vsig = x->image[vsi];
        // A package's group number is outside input: its index must name one of the table's groups.
        if (VsigIndex(vsig) == 0 || VsigIndex(vsig) >= x->count) {
            continue;
        }
        // The returned number has this function's PF bits in place of those the package had, and
        // lorvo_vsi_set_group writes that number back to the image.
        const u16 marked = lorvo_vsi_group_mark(hw, blk, vsig);
        (void)lorvo_vsi_set_group(hw, blk, vsi, marked);
        // Setting the group raised the flag; it is dropped here, so that lorvo_write_changed_vsis
        // does not send what came from the package.
        x->vsis[vsi].changed = 0;
    }
}

void lorvo_rebuild_groups(lorvo_hw* hw) {
    for (u8 blk = 0; blk < LORVO_PIPE_BLOCKS; blk++) {
        lorvo_rebuild_ptype_groups(hw, blk);
        lorvo_rebuild_vsi_groups(hw, blk);
    }
}

void lorvo_free_prof_maps(lorvo_hw* hw, u8 blk) {
    FreeList(&Blk(hw, blk)->fv_tbl.prof_maps);
}

void lorvo_free_vsi_groups(lorvo_hw* hw, u8 blk) {
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    if (x->groups == NULL) {
        return;
    }
    for (u16 i = 1; i < x->count; i++) {
        if (x->groups[i].in_use) {
            (void)lorvo_vsi_group_free(hw, blk, i);
            // lorvo_vsi_group_free returns before it frees the properties when a group has no VSI;
            // this call covers that case.
            FreeList(&x->groups[i].props);
        }
    }
}

void lorvo_free_flow_profiles(lorvo_hw* hw) {
    for (u8 blk = 0; blk < LORVO_PIPE_BLOCKS; blk++) {
        lorvo_list_entry* head = &hw->fl_profs[blk];
        // A head that is still zero was never set up, and the loop below would take its NULL link
        // for a profile.
        if (head->next == NULL) {
            continue;
        }
        while (!lorvo_list_empty(head)) {
            lorvo_flow_prof* p = LORVO_LIST_ENTRY(head->next, lorvo_flow_prof, l_entry);
            while (!lorvo_list_empty(&p->entries)) {
                (void)lorvo_flow_entry_remove(hw,
                                              LORVO_LIST_ENTRY(p->entries.next, lorvo_flow_entry, l_entry));
            }
            lorvo_list_del(&p->l_entry);
            lorvo_free(p->acts);
            lorvo_free(p);
        }
    }
}

void lorvo_free_pipe_tables(lorvo_hw* hw) {
    for (u8 blk = 0; blk < LORVO_PIPE_BLOCKS; blk++) {
        lorvo_pipe_block* b = Blk(hw, blk);
        if (b->fv_tbl.prof_maps.next != NULL) {
            lorvo_free_prof_maps(hw, blk);
        }
        // Before the arrays below are freed, because it walks the VSI and group records in them.
        lorvo_free_vsi_groups(hw, blk);
        lorvo_free(b->ptype_tbl.ptypes);
        lorvo_free(b->ptype_tbl.groups);
        lorvo_free(b->ptype_tbl.image);
        lorvo_free(b->vsi_tbl.vsis);
        lorvo_free(b->vsi_tbl.groups);
        lorvo_free(b->vsi_tbl.image);
        lorvo_free(b->tcam_tbl.image);
        lorvo_free(b->tcam_tbl.used);
        lorvo_free(b->redir_tbl.image);
        lorvo_free(b->fv_tbl.fv);
        lorvo_free(b->fv_tbl.ref_count);
        lorvo_free(b->fv_tbl.used);
        // Zeroing the pointers, counts and list head makes a second call pass through this block
        // without freeing anything twice.
        lorvo_memset(b, 0, sizeof(*b), LORVO_NONDMA_MEM);
    }
    lorvo_free_flow_profiles(hw);
}

// ---- packet-type groups
// -------------------------------------------------------------------------------------

lorvo_status lorvo_ptype_get_group(lorvo_hw* hw, u8 blk, u16 ptype, u8* ptg) {
    if (ptype >= LORVO_PIPE_PTYPES) {
        return LORVO_ERR_PARAM;
    }
    *ptg = Blk(hw, blk)->ptype_tbl.ptypes[ptype].ptg;
    return LORVO_SUCCESS;
}

// `ptg` has to be the group the type is really in, because the type's own group and image byte are
// cleared after the search whether or not it was found there.
lorvo_status lorvo_ptype_remove_from_group(lorvo_hw* hw, u8 blk, u16 ptype, u8 ptg) {
    if (ptype >= LORVO_PIPE_PTYPES) {
        return LORVO_ERR_PARAM;
    }
    lorvo_ptype_table* x = &Blk(hw, blk)->ptype_tbl;
    if (!x->groups[ptg].in_use) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    if (x->groups[ptg].first == NULL) {
        return LORVO_ERR_CFG;
    }
    lorvo_ptype_entry* me = &x->ptypes[ptype];
    lorvo_ptype_entry** link = &x->groups[ptg].first;
    while (*link != NULL && *link != me) {
        link = &(*link)->next;
    }
    if (*link == me) {
        *link = me->next;
    }
    me->ptg = 0;
    me->next = NULL;
    x->image[ptype] = 0;
    return LORVO_SUCCESS;
}

// Moves a packet type: it leaves its old group first, then is put at the front of the new one.
// Group 0 means leave and join nothing. The entry, the group list and the image byte change
// together, so that lists rebuilt from the image agree with it.
lorvo_status lorvo_ptype_set_group(lorvo_hw* hw, u8 blk, u16 ptype, u8 ptg) {
    if (ptype >= LORVO_PIPE_PTYPES) {
        return LORVO_ERR_PARAM;
    }
    lorvo_ptype_table* x = &Blk(hw, blk)->ptype_tbl;
    if (ptg != 0 && !x->groups[ptg].in_use) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    lorvo_ptype_entry* me = &x->ptypes[ptype];
    if (me->ptg == ptg) {
        return LORVO_SUCCESS;
    }
    if (me->ptg != 0) {
        (void)lorvo_ptype_remove_from_group(hw, blk, ptype, me->ptg);
    }
    if (ptg == 0) {
        return LORVO_SUCCESS;
    }
    me->next = x->groups[ptg].first;
    x->groups[ptg].first = me;
    me->ptg = ptg;
    x->image[ptype] = ptg;
    return LORVO_SUCCESS;
}

u8 lorvo_ptype_group_alloc(lorvo_hw* hw, u8 blk) {
    lorvo_ptype_table* x = &Blk(hw, blk)->ptype_tbl;
    for (u16 i = 1; i < LORVO_PIPE_PTYPE_GROUPS; i++) {
        if (!x->groups[i].in_use) {
            x->groups[i].in_use = 1;
            return static_cast<u8>(i);
        }
    }
    return 0;
}

void lorvo_ptype_group_mark(lorvo_hw* hw, u8 blk, u8 ptg) {
    Blk(hw, blk)->ptype_tbl.groups[ptg].in_use = 1;
}

void lorvo_ptype_group_free(lorvo_hw* hw, u8 blk, u8 ptg) {
    lorvo_ptype_table* x = &Blk(hw, blk)->ptype_tbl;
    x->groups[ptg].in_use = 0;
    lorvo_ptype_entry* e = x->groups[ptg].first;
    while (e != NULL) {
        lorvo_ptype_entry* next = e->next;
        e->ptg = 0;
        e->next = NULL;
        e = next;
    }
    x->groups[ptg].first = NULL;
}

// `add` tells the caller that the packet type had no group and was given a fresh one, which the
// device has yet to hear of. A type that already has a group gets that group and FALSE, so a
// second call for the same type reports nothing new.
lorvo_status lorvo_ptype_get_or_alloc_group(lorvo_hw* hw, u8 blk, u16 ptype, u8* ptg, BOOLEAN* add) {
    lorvo_status status = lorvo_ptype_get_group(hw, blk, ptype, ptg);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    *add = FALSE;
    if (*ptg != 0) {
        return LORVO_SUCCESS;
    }
    *ptg = lorvo_ptype_group_alloc(hw, blk);
    if (*ptg == 0) {
        return LORVO_ERR_HW_TABLE;
    }
    if (lorvo_ptype_set_group(hw, blk, ptype, *ptg) != LORVO_SUCCESS) {
        lorvo_ptype_group_free(hw, blk, *ptg);
        return LORVO_ERR_HW_TABLE;
    }
    *add = TRUE;
    return LORVO_SUCCESS;
}

// Sends the whole table at once, from index 0, instead of the single entries lorvo_write_changes
// sends. The bytes come from the entries, not from the image.
lorvo_status lorvo_write_ptype_table(lorvo_hw* hw, u8 blk) {
    void* data = NULL;
    lorvo_ptype_table* x = &Blk(hw, blk)->ptype_tbl;
    lorvo_build_buf* bld = lorvo_build_buf_one_section(hw, x->sid, kPtypeTableSectBytes, &data);
    if (bld == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u8* s = static_cast<u8*>(data);
    lorvo_buf_put16(s, LORVO_PIPE_PTYPES);
    lorvo_buf_put16(s + 2, 0);
    for (u16 i = 0; i < LORVO_PIPE_PTYPES; i++) {
        s[kSectHdrBytes + i] = x->ptypes[i].ptg;
    }
    const lorvo_status status = lorvo_send_update_bufs(hw, lorvo_build_buf_data(bld), 1);
    lorvo_build_buf_free(hw, bld);
    return status;
}

// ---- VSI groups
// ---------------------------------------------------------------------------------------------

lorvo_status lorvo_vsi_get_group(lorvo_hw* hw, u8 blk, u16 vsi, u16* vsig) {
    if (vsi >= LORVO_MAX_VSI) {
        return LORVO_ERR_PARAM;
    }
    *vsig = Blk(hw, blk)->vsi_tbl.vsis[vsi].vsig;
    return LORVO_SUCCESS;
}

u16 lorvo_vsi_group_mark(lorvo_hw* hw, u8 blk, u16 vsig) {
    const u16 idx = VsigIndex(vsig);
    lorvo_vsi_group* g = &Blk(hw, blk)->vsi_tbl.groups[idx];
    // A group already in use keeps its property list; initialising the head again would lose the
    // records on it.
    if (!g->in_use) {
        lorvo_list_init_head(&g->props);
        g->in_use = 1;
    }
    return VsigNumber(hw, idx);
}

u16 lorvo_vsi_group_alloc(lorvo_hw* hw, u8 blk) {
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    for (u16 i = 1; i < x->count; i++) {
        if (!x->groups[i].in_use) {
            return lorvo_vsi_group_mark(hw, blk, i);
        }
    }
    return 0;
}

// Stricter than the packet-type version: a VSI that is not in the group's list is reported, and
// nothing is changed.
lorvo_status lorvo_vsi_remove_from_group(lorvo_hw* hw, u8 blk, u16 vsi, u16 vsig) {
    const u16 idx = VsigIndex(vsig);
    if (vsi >= LORVO_MAX_VSI || idx >= LORVO_MAX_VSI) {
        return LORVO_ERR_PARAM;
    }
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    if (!x->groups[idx].in_use) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    if (idx == 0) {
        return LORVO_SUCCESS;
    }
    if (x->groups[idx].first == NULL) {
        return LORVO_ERR_CFG;
    }
    lorvo_vsi_entry* me = &x->vsis[vsi];
    lorvo_vsi_entry** link = &x->groups[idx].first;
    while (*link != NULL && *link != me) {
        link = &(*link)->next;
    }
    if (*link == NULL) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    *link = me->next;
    me->changed = 1;
    me->vsig = 0;
    me->next = NULL;
    x->image[vsi] = 0;
    return LORVO_SUCCESS;
}

lorvo_status lorvo_vsi_set_group(lorvo_hw* hw, u8 blk, u16 vsi, u16 vsig) {
    const u16 idx = VsigIndex(vsig);
    if (vsi >= LORVO_MAX_VSI || idx >= LORVO_MAX_VSI) {
        return LORVO_ERR_PARAM;
    }
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    // Checked before the VSI leaves its old group, so a refused move leaves it where it was.
    if (vsig != 0 && !x->groups[idx].in_use) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    lorvo_vsi_entry* me = &x->vsis[vsi];
    // The whole number is compared, PF bits included, so an equal index under another PF number
    // counts as a move.
    if (me->vsig == vsig) {
        return LORVO_SUCCESS;
    }
    // Leaving clears the entry's link, which the steps below then set for the new group; the VSI
    // is on one group list at a time.
    if (VsigIndex(me->vsig) != 0) {
        const lorvo_status status = lorvo_vsi_remove_from_group(hw, blk, vsi, me->vsig);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    if (idx == 0) {
        return LORVO_SUCCESS;
    }
    me->vsig = vsig;
    me->changed = 1;
    me->next = x->groups[idx].first;
    x->groups[idx].first = me;
    x->image[vsi] = vsig;
    return LORVO_SUCCESS;
}

lorvo_status lorvo_vsi_group_free(lorvo_hw* hw, u8 blk, u16 vsig) {
    const u16 idx = VsigIndex(vsig);
    if (idx >= LORVO_MAX_VSI) {
        return LORVO_ERR_PARAM;
    }
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    lorvo_vsi_group* g = &x->groups[idx];
    if (!g->in_use) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    // Cleared before the test for VSIs: an empty group is released too, although the caller gets
    // LORVO_ERR_CFG and the properties are left for it to free.
    g->in_use = 0;
    if (g->first == NULL) {
        return LORVO_ERR_CFG;
    }
    lorvo_vsi_entry* e = g->first;
    while (e != NULL) {
        lorvo_vsi_entry* next = e->next;
        e->vsig = 0;
        e->changed = 1;
        e->next = NULL;
        x->image[e - x->vsis] = 0;
        e = next;
    }
    g->first = NULL;
    FreeList(&g->props);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_vsi_group_vsi_count(lorvo_hw* hw, u8 blk, u16 vsig, u16* count) {
    *count = 0;
    const u16 idx = VsigIndex(vsig);
    if (idx >= LORVO_MAX_VSI) {
        return LORVO_ERR_PARAM;
    }
    for (lorvo_vsi_entry* e = GroupOf(hw, blk, vsig)->first; e != NULL; e = e->next) {
        (*count)++;
    }
    return LORVO_SUCCESS;
}

u16 lorvo_vsi_group_prop_count(lorvo_hw* hw, u8 blk, u16 vsig) {
    lorvo_vsi_group* g = GroupOf(hw, blk, vsig);
    // An unused group may have a zeroed head that ListLength cannot walk, so it is counted as 0
    // without looking.
    return g->in_use ? static_cast<u16>(ListLength(&g->props)) : 0;
}

lorvo_status lorvo_write_vsi_entry(lorvo_hw* hw, u8 blk, u16 vsi, u16 vsig) {
    void* data = NULL;
    lorvo_build_buf* bld = lorvo_build_buf_one_section(hw, Blk(hw, blk)->vsi_tbl.sid, kVsiSectBytes, &data);
    if (bld == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u8* s = static_cast<u8*>(data);
    lorvo_buf_put16(s, 1);
    lorvo_buf_put16(s + 2, vsi);
    lorvo_buf_put16(s + 4, vsig);
    const lorvo_status status = lorvo_send_update_bufs(hw, lorvo_build_buf_data(bld), 1);
    lorvo_build_buf_free(hw, bld);
    return status;
}

// Works from the per-VSI flags instead of a change list. The flag goes down after the entry was
// accepted, so when a write fails, that VSI and the marked ones after it are still marked for the
// next call.
lorvo_status lorvo_write_changed_vsis(lorvo_hw* hw, u8 blk) {
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    for (u16 vsi = 0; vsi < x->count; vsi++) {
        if (x->vsis[vsi].changed) {
            const lorvo_status status = lorvo_write_vsi_entry(hw, blk, vsi, x->vsis[vsi].vsig);
            if (status != LORVO_SUCCESS) {
                return status;
            }
            x->vsis[vsi].changed = 0;
        }
    }
    return LORVO_SUCCESS;
}

// ---- groups and properties
// ----------------------------------------------------------------------------------

BOOLEAN lorvo_group_has_prof(lorvo_hw* hw, u8 blk, u16 vsig, u64 hdl) {
    lorvo_vsi_group* g = GroupOf(hw, blk, vsig);
    if (!g->in_use || g->props.next == NULL) {
        return FALSE;
    }
    for (lorvo_list_entry* n = g->props.next; n != &g->props; n = n->next) {
        if (PropOf(n)->cookie == hdl) {
            return TRUE;
        }
    }
    return FALSE;
}

// Order counts: A, B is not equal to B, A, because the earlier profile wins a shared packet-type
// group in lorvo_adjust_group_priorities. Two empty lists are not equal either, so a group without
// profiles is not offered as a match.
BOOLEAN lorvo_props_equal(lorvo_list_entry* a, lorvo_list_entry* b) {
    if (lorvo_list_empty(a) || lorvo_list_empty(b) || ListLength(a) != ListLength(b)) {
        return FALSE;
    }
    for (lorvo_list_entry *x = a->next, *y = b->next; x != a; x = x->next, y = y->next) {
        if (PropOf(x)->cookie != PropOf(y)->cookie) {
            return FALSE;
        }
    }
    return TRUE;
}

// Gives the lowest matching group, as a full number with the PF bits. LORVO_ERR_DOES_NOT_EXIST is
// the ordinary answer when the caller has to make a new group.
lorvo_status lorvo_find_group_with_props(lorvo_hw* hw, u8 blk, lorvo_list_entry* chs, u16* vsig) {
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    for (u16 i = 0; i < x->count; i++) {
        if (x->groups[i].in_use && lorvo_props_equal(&x->groups[i].props, chs)) {
            *vsig = VsigNumber(hw, i);
            return LORVO_SUCCESS;
        }
    }
    return LORVO_ERR_DOES_NOT_EXIST;
}

// Finds a group whose single profile is `hdl`: a list of one record is built and compared with
// each group's list. Setting the cookie is enough, as lorvo_props_equal compares no other field of
// a record.
lorvo_status lorvo_find_group_with_prof(lorvo_hw* hw, u8 blk, u64 hdl, u16* vsig) {
    lorvo_list_entry lst;
    lorvo_list_init_head(&lst);
    auto* p = static_cast<lorvo_group_prop*>(lorvo_zalloc(sizeof(lorvo_group_prop)));
    if (p == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    p->cookie = hdl;
    lorvo_list_add_tail(&p->list, &lst);
    const lorvo_status status = lorvo_find_group_with_props(hw, blk, &lst, vsig);
    FreeList(&lst);
    return status;
}

// Deep copy in the same order, which lorvo_props_equal depends on. On a memory failure the records
// copied so far stay in `lst`, and the caller frees them.
lorvo_status lorvo_copy_group_props(lorvo_hw* hw, u8 blk, u16 vsig, lorvo_list_entry* lst) {
    lorvo_vsi_group* g = GroupOf(hw, blk, vsig);
    if (!g->in_use) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    for (lorvo_list_entry* n = g->props.next; n != &g->props; n = n->next) {
        auto* p = static_cast<lorvo_group_prop*>(
            lorvo_memdup(hw, PropOf(n), sizeof(lorvo_group_prop), LORVO_NONDMA_TO_NONDMA));
        if (p == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        lorvo_list_add_tail(&p->list, lst);
    }
    return LORVO_SUCCESS;
}

// Describes what the group would look like with the profile added, without taking anything: the
// list serves to look for an equal group and to build one from its cookies.
lorvo_status lorvo_add_prof_to_props(lorvo_hw* hw, u8 blk, lorvo_list_entry* lst, u64 hdl) {
    lorvo_prof_map* map = lorvo_find_prof_map(hw, blk, hdl);
    if (map == NULL) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    auto* p = static_cast<lorvo_group_prop*>(lorvo_zalloc(sizeof(lorvo_group_prop)));
    if (p == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    p->cookie = hdl;
    p->prof_id = map->prof_id;
    p->tcam_count = map->ptype_count;
    for (u8 i = 0; i < map->ptype_count; i++) {
        u8 ptg = 0;
        (void)lorvo_ptype_get_group(hw, blk, map->ptype[i], &ptg);
        // No TCAM entry is taken yet, so the index is the unassigned mark. The group was given to
        // the packet type earlier, by lorvo_add_prof_ptype_changes.
        p->tcam[i] = {ptg, map->prof_id, LORVO_PIPE_TCAM_UNASSIGNED, 0};
    }
    lorvo_list_add_tail(&p->list, lst);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_remove_prof_from_props(lorvo_list_entry* lst, u64 hdl) {
    for (lorvo_list_entry* n = lst->next; n != lst; n = n->next) {
        if (PropOf(n)->cookie == hdl) {
            lorvo_list_del(n);
            lorvo_free(PropOf(n));
            return LORVO_SUCCESS;
        }
    }
    return LORVO_ERR_DOES_NOT_EXIST;
}

// ---- block resources
// ----------------------------------------------------------------------------------------

u16 lorvo_prof_id_res_type(u8 blk) {
    return static_cast<u16>(LORVO_RES_TYPE_PROF_ID_BASE + LORVO_RES_TYPE_BLOCK_STRIDE * blk);
}

u16 lorvo_tcam_res_type(u8 blk) {
    return static_cast<u16>(LORVO_RES_TYPE_TCAM_BASE + LORVO_RES_TYPE_BLOCK_STRIDE * blk);
}

// Inverts the two functions above by trying each block in turn, so the numbering stays defined in
// one place.
lorvo_status lorvo_res_type_decode(u16 type, u8* blk, BOOLEAN* is_tcam) {
    for (u8 b = 0; b < LORVO_PIPE_BLOCKS; b++) {
        if (type == lorvo_prof_id_res_type(b) || type == lorvo_tcam_res_type(b)) {
            *blk = b;
            *is_tcam = type == lorvo_tcam_res_type(b) ? TRUE : FALSE;
            return LORVO_SUCCESS;
        }
    }
    return LORVO_ERR_PARAM;
}

namespace {

// The used flags and size of the table a block resource type hands out.
bool ResTable(lorvo_hw* hw, u16 type, u8** used, u16* size) {
    u8 blk = 0;
    BOOLEAN tcam = FALSE;
    if (lorvo_res_type_decode(type, &blk, &tcam) != LORVO_SUCCESS) {
        return false;
    }
    lorvo_pipe_block* b = Blk(hw, blk);
    *used = tcam ? b->tcam_tbl.used : b->fv_tbl.used;
    *size = tcam ? b->tcam_tbl.count : b->fv_tbl.count;
    return *used != NULL;
}

} // namespace

// Ids are handed out from software flags, without asking the firmware. It is all or nothing:
// either `count` ids are stored or the ones taken are given back.
lorvo_status lorvo_alloc_block_res(lorvo_hw* hw, u16 type, u16 count, u16* ids) {
    u8* used = NULL;
    u16 size = 0;
    if (PfNumber(hw) >= LORVO_PIPE_PF_SHARES || !ResTable(hw, type, &used, &size)) {
        return LORVO_ERR_AQ_ERROR;
    }
    // The table is cut into equal shares, one for each PF, so functions do not hand out each
    // other's ids. With shares of 64, PF 2 has 128 to 191.
    const u32 share = size / LORVO_PIPE_PF_SHARES;
    const u32 last = PfNumber(hw) * share + share - 1;
    u32 first = PfNumber(hw) * share;
    if (PfNumber(hw) == 0) {
        // PF 0 starts above the beginning of its share; the ids below LORVO_PIPE_PF0_FIRST_ID are
        // not handed out by this function.
        first = LORVO_PIPE_PF0_FIRST_ID;
    }
    u16 got = 0;
    for (u32 id = first; id <= last && got < count; id++) {
        if (!used[id]) {
            used[id] = 1;
            ids[got++] = static_cast<u16>(id);
        }
    }
    if (got < count) {
        for (u16 i = 0; i < got; i++) {
            used[ids[i]] = 0;
            ids[i] = 0;
        }
        return LORVO_ERR_AQ_ERROR;
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_free_block_res(lorvo_hw* hw, u16 type, u16 count, const u16* ids) {
    u8* used = NULL;
    u16 size = 0;
    u8 blk = 0;
    BOOLEAN tcam = FALSE;
    if (!ResTable(hw, type, &used, &size) || lorvo_res_type_decode(type, &blk, &tcam) != LORVO_SUCCESS) {
        return LORVO_ERR_AQ_ERROR;
    }
    for (u16 i = 0; i < count; i++) {
        if (ids[i] < size) {
            u16 id = ids[i];
            // While a snapshot is open the firmware is not told, because the change may yet be
            // undone; SendHeldFrees tells it after success. The software flag below is cleared
            // either way.
            if (!Blk(hw, blk)->hold_fw_frees) {
                (void)lorvo_free_hw_res(hw, type, 1, &id);
            }
            used[id] = 0;
        }
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_tcam_entry_alloc(lorvo_hw* hw, u8 blk, u16* tcam_idx) {
    return lorvo_alloc_block_res(hw, lorvo_tcam_res_type(blk), 1, tcam_idx);
}

lorvo_status lorvo_tcam_entry_free(lorvo_hw* hw, u8 blk, u16 tcam_idx) {
    return lorvo_free_block_res(hw, lorvo_tcam_res_type(blk), 1, &tcam_idx);
}

lorvo_status lorvo_prof_id_alloc(lorvo_hw* hw, u8 blk, u8* prof_id) {
    // Allocated as 16 bits and narrowed afterwards: no block has more than 256 field vectors, so
    // the id fits in a byte.
    u16 id = 0;
    const lorvo_status status = lorvo_alloc_block_res(hw, lorvo_prof_id_res_type(blk), 1, &id);
    if (status == LORVO_SUCCESS) {
        *prof_id = static_cast<u8>(id);
    }
    return status;
}

lorvo_status lorvo_prof_id_free(lorvo_hw* hw, u8 blk, u8 prof_id) {
    u16 id = prof_id;
    return lorvo_free_block_res(hw, lorvo_prof_id_res_type(blk), 1, &id);
}

// One reference stands for one TCAM entry: lorvo_add_prof_to_group takes it and
// lorvo_remove_prop_tcams gives it back. A profile with three packet types used by two groups has
// a count of 6.
lorvo_status lorvo_prof_id_ref(lorvo_hw* hw, u8 blk, u8 prof_id) {
    lorvo_fv_table* fvt = &Blk(hw, blk)->fv_tbl;
    if (prof_id >= fvt->count) {
        return LORVO_ERR_PARAM;
    }
    fvt->ref_count[prof_id]++;
    return LORVO_SUCCESS;
}

lorvo_status lorvo_prof_id_unref(lorvo_hw* hw, u8 blk, u8 prof_id) {
    lorvo_fv_table* fvt = &Blk(hw, blk)->fv_tbl;
    if (prof_id >= fvt->count) {
        return LORVO_ERR_PARAM;
    }
    // The decrement happens inside the test, and a count of 0 is not taken below it. While a
    // profile map still names the id, reaching 0 frees nothing; lorvo_remove_hw_prof returns the
    // id when the map goes.
    if (fvt->ref_count[prof_id] > 0 && --fvt->ref_count[prof_id] == 0 && !ProfIdMapped(hw, blk, prof_id)) {
        // Another profile with the same field vector may still own the id: only the last user frees it.
        return lorvo_prof_id_free(hw, blk, prof_id);
    }
    return LORVO_SUCCESS;
}

// ---- field vectors and TCAM
// ---------------------------------------------------------------------------------

lorvo_status lorvo_find_prof_id_by_fv(lorvo_hw* hw, u8 blk, const lorvo_fv_word* fv, u8* prof_id) {
    lorvo_fv_table* fvt = &Blk(hw, blk)->fv_tbl;
    // Whole vectors are compared, so order and unused words count as well. `fv` must hold as many
    // words as this block uses, for example 24 for block 2.
    const u32 bytes = fvt->fv_words * sizeof(lorvo_fv_word);
    for (u16 i = 0; i < fvt->count; i++) {
        if (memcmp(FvOf(hw, blk, static_cast<u8>(i)), fv, bytes) == 0) {
            *prof_id = static_cast<u8>(i);
            return LORVO_SUCCESS;
        }
    }
    return LORVO_ERR_DOES_NOT_EXIST;
}

void lorvo_write_fv(lorvo_hw* hw, u8 blk, u8 prof_id, const lorvo_fv_word* fv) {
    lorvo_memcpy(FvOf(hw, blk, prof_id), fv, Blk(hw, blk)->fv_tbl.fv_words * sizeof(lorvo_fv_word),
                 LORVO_NONDMA_TO_NONDMA);
}

lorvo_status lorvo_make_prof_key(u8 ptg, u16 vsig, u16 flags, const u8* upd, const u8* dc, const u8* nm,
                                 u8* key) {
    // The layout the masks are written for: flags at 0, packet-type group at 2, VSI group at 3.
    // Moving a field means changing the four mask sets too.
    u8 val[LORVO_PIPE_TCAM_KEY_VAL_BYTES];
    lorvo_buf_put16(val, flags);
    val[2] = ptg;
    lorvo_buf_put16(val + 3, vsig);
    return lorvo_write_tcam_key(key, LORVO_PIPE_TCAM_KEY_BYTES, val, upd, dc, nm, 0,
                                LORVO_PIPE_TCAM_KEY_VAL_BYTES);
}

lorvo_status lorvo_write_tcam_entry(lorvo_hw* hw, u8 blk, u16 idx, u8 prof_id, u8 ptg, u16 vsig, u16 flags,
                                    const u8* upd, const u8* dc, const u8* nm) {
    if (idx >= Blk(hw, blk)->tcam_tbl.count) {
        return LORVO_ERR_PARAM;
    }
    u8* e = TcamEntry(hw, blk, idx);
    // The address and profile id are written after the key was accepted, so an error leaves those
    // two as they were. The key is written in place, which lets enabling and disabling change one
    // bit of it.
    const lorvo_status status =
        lorvo_make_prof_key(ptg, vsig, flags, upd, dc, nm, e + LORVO_PIPE_TCAM_KEY_AT);
    if (status == LORVO_SUCCESS) {
        lorvo_buf_put16(e + LORVO_PIPE_TCAM_ADDR_AT, idx);
        e[LORVO_PIPE_TCAM_PROF_AT] = prof_id;
    }
    return status;
}

// The index goes back to the allocator after the key has been overwritten with the removal masks;
// if the key cannot be written, the index stays taken.
lorvo_status lorvo_invalidate_tcam_entry(lorvo_hw* hw, u8 blk, u16 idx) {
    const lorvo_status status =
        lorvo_write_tcam_entry(hw, blk, idx, 0, 0, 0, 0, kRemoveMasks.upd, kRemoveMasks.dc, kRemoveMasks.nm);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    return lorvo_tcam_entry_free(hw, blk, idx);
}

// ---- profiles ---------------------------------------------------------------------------------------------

lorvo_prof_map* lorvo_find_prof_map(lorvo_hw* hw, u8 blk, u64 id) {
    // Also covers a block whose tables were not set up: its list head is zero and cannot be
    // walked.
    if (blk >= LORVO_PIPE_BLOCKS || Blk(hw, blk)->fv_tbl.prof_maps.next == NULL) {
        return NULL;
    }
    lorvo_list_entry* head = &Blk(hw, blk)->fv_tbl.prof_maps;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        if (MapOf(n)->cookie == id) {
            return MapOf(n);
        }
    }
    return NULL;
}

lorvo_prof_map* lorvo_set_prof_map_context(lorvo_hw* hw, u8 blk, u64 id, uintptr_t context) {
    lorvo_prof_map* map = lorvo_find_prof_map(hw, blk, id);
    if (map != NULL) {
        map->context = context;
    }
    return map;
}

lorvo_prof_map* lorvo_get_prof_map_context(lorvo_hw* hw, u8 blk, u64 id, uintptr_t* context) {
    lorvo_prof_map* map = lorvo_find_prof_map(hw, blk, id);
    if (map != NULL && context != NULL) {
        *context = map->context;
    }
    return map;
}

// Registers a profile in software: it finds or takes an id, stores the vector and lists the packet
// types. Nothing is sent here; the vector goes to the device when the first VSI is attached, which
// lorvo_add_prof_ptype_changes sees by a reference count of 0.
lorvo_status lorvo_add_hw_prof(lorvo_hw* hw, u8 blk, u64 id, const u8* ptypes, const lorvo_fv_word* fv) {
    if (blk >= LORVO_PIPE_BLOCKS || ptypes == NULL || fv == NULL || Blk(hw, blk)->fv_tbl.fv == NULL) {
        return LORVO_ERR_PARAM;
    }
    u8 prof_id = 0;
    if (lorvo_find_prof_id_by_fv(hw, blk, fv, &prof_id) == LORVO_SUCCESS) {
        // A field vector already in the table (the package's or another profile's) is shared; the id is
        // taken out of what the allocation hands out.
        Blk(hw, blk)->fv_tbl.used[prof_id] = 1;
    } else {
        const lorvo_status status = lorvo_prof_id_alloc(hw, blk, &prof_id);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        lorvo_write_fv(hw, blk, prof_id, fv);
    }
    auto* map = static_cast<lorvo_prof_map*>(lorvo_zalloc(sizeof(lorvo_prof_map)));
    if (map == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    map->cookie = id;
    map->prof_id = prof_id;
    // Turns the bitmap into a list of numbers: bit 5 of byte 2 is packet type 21. Both loops stop
    // at LORVO_PIPE_MAX_PROF_PTYPES, and later bits are dropped without an error.
    for (u32 byte = 0; byte < LORVO_PIPE_PTYPES / 8 && map->ptype_count < LORVO_PIPE_MAX_PROF_PTYPES;
         byte++) {
        u8 bits = ptypes[byte];
        for (u8 bit = 0; bits != 0 && map->ptype_count < LORVO_PIPE_MAX_PROF_PTYPES; bit++, bits >>= 1) {
            if (bits & 1u) {
                map->ptype[map->ptype_count++] = static_cast<u16>(byte * 8 + bit);
            }
        }
    }
    lorvo_list_add_tail(&map->list, &Blk(hw, blk)->fv_tbl.prof_maps);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_remove_hw_prof(lorvo_hw* hw, u8 blk, u64 id) {
    lorvo_prof_map* map = lorvo_find_prof_map(hw, blk, id);
    if (map == NULL) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    const u8 prof_id = map->prof_id;
    // The groups are cleared while the map still exists: if that fails, the profile stays
    // registered and its removal can be tried again.
    const lorvo_status status = lorvo_remove_prof_from_all_groups(hw, blk, id);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // Off the list before ProfIdMapped searches it, or the profile being removed would count as a
    // user of its own id.
    lorvo_list_del(&map->list);
    lorvo_free(map);
    // The id goes back once neither a TCAM entry nor another profile with the same field vector uses it.
    if (Blk(hw, blk)->fv_tbl.ref_count[prof_id] == 0 && !ProfIdMapped(hw, blk, prof_id)) {
        return lorvo_prof_id_free(hw, blk, prof_id);
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_find_fv_with_protos(lorvo_hw* hw, const u8* prot_ids, u8 ids_cnt,
                                       lorvo_list_entry* fv_list) {
    if (ids_cnt == 0 || prot_ids == NULL || hw->seg == NULL) {
        return LORVO_ERR_PARAM;
    }
    const u16 words = lorvo_pipe_block_sizes[LORVO_BLK_SWITCH].fv_words;
    lorvo_pkg_walk state = {};
    u32 prof_id = 0;
    // The vectors are read from the package segment, not from the block's image, and `prof_id` is
    // filled in by the walk.
    const u8* fv = lorvo_walk_pkg_entries(static_cast<const u8*>(hw->seg), &state, LORVO_SID_SWITCH_FV,
                                          &prof_id, lorvo_fv_entry_at);
    for (; fv != NULL; fv = lorvo_walk_pkg_entries(NULL, &state, 0, &prof_id, NULL)) {
        u8 found = 0;
        for (u8 i = 0; i < ids_cnt; i++) {
            for (u16 w = 0; w < words; w++) {
                // Each vector word takes two bytes, and the first is compared with the protocol
                // id. The break counts a requested protocol once even if several words name it, so
                // `found` reaches ids_cnt exactly when all the requested ones are present.
                if (fv[w * 2] == prot_ids[i]) {
                    found++;
                    break;
                }
            }
        }
        if (found != ids_cnt) {
            continue;
        }
        auto* m = static_cast<lorvo_fv_match*>(lorvo_zalloc(sizeof(lorvo_fv_match)));
        if (m == NULL) {
            // Frees the entire list, including records the caller had put there before the call.
            FreeList(fv_list);
            return LORVO_ERR_NO_MEMORY;
        }
        m->profile_id = static_cast<u16>(prof_id);
        // Points into the package segment, so the match is usable for as long as that segment
        // stays in memory.
        m->fv_ptr = reinterpret_cast<const lorvo_fv_word*>(fv);
        lorvo_list_add_tail(&m->list, fv_list);
    }
    // Judged by the list as a whole: records from an earlier call also make this a success.
    return lorvo_list_empty(fv_list) ? LORVO_ERR_CFG : LORVO_SUCCESS;
}

// ---- changes ----------------------------------------------------------------------------------------------

lorvo_status lorvo_add_prof_ptype_changes(lorvo_hw* hw, u8 blk, u64 hdl, lorvo_list_entry* chg) {
    // Must run before the functions that build groups or property lists. It gives each packet type
    // its group, and a later lorvo_ptype_get_or_alloc_group reports nothing new, so the device
    // would miss the assignment if it were not recorded here.
    lorvo_prof_map* map = lorvo_find_prof_map(hw, blk, hdl);
    if (map == NULL) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    for (u8 i = 0; i < map->ptype_count; i++) {
        u8 ptg = 0;
        BOOLEAN add = FALSE;
        if (lorvo_ptype_get_or_alloc_group(hw, blk, map->ptype[i], &ptg, &add) != LORVO_SUCCESS) {
            return LORVO_ERR_NO_MEMORY;
        }
        // The count does not move in this loop, so on first use each packet type of the profile
        // yields a change with new_profile set. Three types, one of them already grouped, give
        // three vector sections and two packet-type sections.
        const bool first_use = Blk(hw, blk)->fv_tbl.ref_count[map->prof_id] == 0;
        if (!add && !first_use) {
            continue;
        }
        lorvo_pipe_change* c = NewChange(LORVO_CHG_PTYPE);
        if (c == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        c->ptype = map->ptype[i];
        c->ptg = ptg;
        c->new_ptype_group = add ? 1 : 0;
        c->new_profile = first_use ? 1 : 0;
        c->prof_id = map->prof_id;
        lorvo_list_add_tail(&c->list, chg);
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_move_vsi(lorvo_hw* hw, u8 blk, u16 vsi, u16 vsig, lorvo_list_entry* chg) {
    // Allocated before the image is touched, so running out of memory here changes nothing.
    lorvo_pipe_change* c = NewChange(LORVO_CHG_VSI_MOVE);
    if (c == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u16 orig = 0;
    lorvo_status status = lorvo_vsi_get_group(hw, blk, vsi, &orig);
    if (status == LORVO_SUCCESS) {
        status = lorvo_vsi_set_group(hw, blk, vsi, vsig);
    }
    if (status != LORVO_SUCCESS) {
        lorvo_free(c);
        return status;
    }
    c->vsi = vsi;
    c->prev_vsig = orig;
    c->vsig = vsig;
    lorvo_list_add_tail(&c->list, chg);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_tcam_enable(lorvo_hw* hw, u8 blk, BOOLEAN enable, u16 vsig, lorvo_tcam_rec* tcam,
                               lorvo_list_entry* chg) {
    lorvo_pipe_change* c = NewChange(LORVO_CHG_TCAM_WRITE);
    if (c == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    const KeyMasks& m = enable ? kEnableMasks : kDisableMasks;
    const lorvo_status status =
        lorvo_write_tcam_entry(hw, blk, tcam->tcam_idx, tcam->prof_id, tcam->ptg, vsig, 0, m.upd, m.dc, m.nm);
    if (status != LORVO_SUCCESS) {
        lorvo_free(c);
        return status;
    }
    // Records the new state for the next lorvo_adjust_group_priorities, which changes entries
    // where this flag and the wanted state differ.
    tcam->in_use = enable ? 1 : 0;
    c->tcam_written = 1;
    c->prof_id = tcam->prof_id;
    c->ptg = tcam->ptg;
    c->tcam_idx = tcam->tcam_idx;
    lorvo_list_add_tail(&c->list, chg);
    return LORVO_SUCCESS;
}

// Settles which profile answers for a packet-type group when several profiles of the VSI group
// have an entry for it: the first in the property list keeps its entry, later ones are disabled.
// With A on groups 3 and 5 and B on 5 and 7, B's entry for 5 is switched off; once A is gone, the
// next run switches it on again.
lorvo_status lorvo_adjust_group_priorities(lorvo_hw* hw, u8 blk, u16 vsig, lorvo_list_entry* chg) {
    u32 seen[LORVO_BITMAP_WORDS(LORVO_PIPE_PTYPES)] = {};
    lorvo_vsi_group* g = GroupOf(hw, blk, vsig);
    if (!g->in_use) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    for (lorvo_list_entry* n = g->props.next; n != &g->props; n = n->next) {
        lorvo_group_prop* p = PropOf(n);
        for (u8 i = 0; i < p->tcam_count; i++) {
            lorvo_tcam_rec* t = &p->tcam[i];
            const bool taken = lorvo_bitmap_test(seen, t->ptg);
            lorvo_status status = LORVO_SUCCESS;
            if (taken && t->in_use) {
                status = lorvo_tcam_enable(hw, blk, FALSE, vsig, t, chg);
            } else if (!taken && !t->in_use) {
                status = lorvo_tcam_enable(hw, blk, TRUE, vsig, t, chg);
            }
            if (status != LORVO_SUCCESS) {
                return status;
            }
            lorvo_bitmap_set(t->ptg, seen);
        }
    }
    return LORVO_SUCCESS;
}

// Takes one TCAM entry for each packet type of the profile. After a failure part way, entries,
// references and queued changes of the earlier rounds remain; undoing them is left to the block
// snapshot.
lorvo_status lorvo_add_prof_to_group(lorvo_hw* hw, u8 blk, u16 vsig, u64 hdl, lorvo_list_entry* chg) {
    lorvo_prof_map* map = lorvo_find_prof_map(hw, blk, hdl);
    if (map == NULL) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    if (lorvo_group_has_prof(hw, blk, vsig, hdl)) {
        return LORVO_ERR_ALREADY_EXISTS;
    }
    auto* p = static_cast<lorvo_group_prop*>(lorvo_zalloc(sizeof(lorvo_group_prop)));
    if (p == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    p->cookie = hdl;
    p->prof_id = map->prof_id;
    p->tcam_count = map->ptype_count;
    for (u8 i = 0; i < map->ptype_count; i++) {
        u8 ptg = 0;
        BOOLEAN add = FALSE;
        u16 idx = 0;
        lorvo_pipe_change* c = NULL;
        // The change record is allocated in the second half of the condition, so `c` is NULL
        // whenever this branch is taken and there is nothing more than `p` to free.
        if (lorvo_ptype_get_or_alloc_group(hw, blk, map->ptype[i], &ptg, &add) != LORVO_SUCCESS ||
            (c = NewChange(LORVO_CHG_TCAM_WRITE)) == NULL) {
            lorvo_free(p);
            return LORVO_ERR_NO_MEMORY;
        }
        if (lorvo_tcam_entry_alloc(hw, blk, &idx) != LORVO_SUCCESS ||
            lorvo_write_tcam_entry(hw, blk, idx, map->prof_id, ptg, vsig, 0, kAddMasks.upd, kAddMasks.dc,
                                   kAddMasks.nm) != LORVO_SUCCESS) {
            lorvo_free(c);
            lorvo_free(p);
            return LORVO_ERR_NO_MEMORY;
        }
        // Entries start enabled, even where another profile has the same packet-type group;
        // lorvo_adjust_group_priorities sorts that out afterwards.
        p->tcam[i] = {ptg, map->prof_id, idx, 1};
        c->tcam_written = 1;
        c->prof_id = map->prof_id;
        c->ptg = ptg;
        c->vsig = vsig;
        c->tcam_idx = idx;
        (void)lorvo_prof_id_ref(hw, blk, map->prof_id);
        lorvo_list_add_tail(&c->list, chg);
    }
    // Linked last, so the group does not show a property with missing TCAM entries. Going to the
    // end of the list gives a new profile the lowest priority.
    lorvo_list_add_tail(&p->list, &GroupOf(hw, blk, vsig)->props);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_create_group_with_prof(lorvo_hw* hw, u8 blk, u16 vsi, u64 hdl, lorvo_list_entry* chg) {
    const u16 vsig = lorvo_vsi_group_alloc(hw, blk);
    if (vsig == 0) {
        return LORVO_ERR_HW_TABLE;
    }
    lorvo_status status = lorvo_move_vsi(hw, blk, vsi, vsig, chg);
    if (status == LORVO_SUCCESS) {
        status = lorvo_add_prof_to_group(hw, blk, vsig, hdl, chg);
    }
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // Queued in addition to the move from lorvo_move_vsi; both become VSI sections with the same
    // VSI and group, and both are counted by lorvo_write_changes.
    lorvo_pipe_change* c = NewChange(LORVO_CHG_VSI_NEW_GROUP);
    if (c == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    c->vsi = vsi;
    c->vsig = vsig;
    c->prev_vsig = 0;
    lorvo_list_add_tail(&c->list, chg);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_create_group_from_props(lorvo_hw* hw, u8 blk, u16 vsi, lorvo_list_entry* lst,
                                           u16* new_vsig, lorvo_list_entry* chg) {
    const u16 vsig = lorvo_vsi_group_alloc(hw, blk);
    if (vsig == 0) {
        return LORVO_ERR_HW_TABLE;
    }
    lorvo_status status = lorvo_move_vsi(hw, blk, vsi, vsig, chg);
    // The cookie is all that is used of each property, since the new group takes TCAM entries of
    // its own. Keeping the order lets a later search find this group for the same profiles.
    for (lorvo_list_entry* n = lst->next; status == LORVO_SUCCESS && n != lst; n = n->next) {
        status = lorvo_add_prof_to_group(hw, blk, vsig, PropOf(n)->cookie, chg);
    }
    // Stored even when a step failed, so the status has to be looked at first.
    if (new_vsig != NULL) {
        *new_vsig = vsig;
    }
    return status;
}

lorvo_status lorvo_remove_prop_tcams(lorvo_hw* hw, u8 blk, u16 vsig, lorvo_group_prop* prop,
                                     lorvo_list_entry* chg) {
    for (u8 i = 0; i < prop->tcam_count; i++) {
        lorvo_tcam_rec* t = &prop->tcam[i];
        lorvo_pipe_change* c = NewChange(LORVO_CHG_TCAM_REMOVE);
        if (c == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        c->vsig = vsig;
        c->prof_id = t->prof_id;
        c->tcam_idx = t->tcam_idx;
        c->ptg = t->ptg;
        // The entry is copied before it is invalidated, as the image no longer holds the old key
        // afterwards.
        if (t->tcam_idx < Blk(hw, blk)->tcam_tbl.count) {
            lorvo_memcpy(c->tcam_entry, TcamEntry(hw, blk, t->tcam_idx), LORVO_PIPE_TCAM_ENTRY_BYTES,
                         LORVO_NONDMA_TO_NONDMA);
        }
        t->in_use = 0;
        if (lorvo_invalidate_tcam_entry(hw, blk, t->tcam_idx) != LORVO_SUCCESS) {
            lorvo_free(c);
            return LORVO_ERR_NO_MEMORY;
        }
        (void)lorvo_prof_id_unref(hw, blk, t->prof_id);
        lorvo_list_add_tail(&c->list, chg);
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_remove_vsi_group(lorvo_hw* hw, u8 blk, u16 vsig, lorvo_list_entry* chg) {
    lorvo_vsi_group* g = GroupOf(hw, blk, vsig);
    while (!lorvo_list_empty(&g->props)) {
        lorvo_group_prop* p = PropOf(g->props.next);
        if (lorvo_remove_prop_tcams(hw, blk, vsig, p, chg) != LORVO_SUCCESS) {
            return LORVO_ERR_NO_MEMORY;
        }
        lorvo_list_del(&p->list);
        lorvo_free(p);
    }
    if (g->first == NULL) {
        return LORVO_ERR_CFG;
    }
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    // The VSIs are recorded before lorvo_vsi_group_free, which empties the list they are read
    // from. A vsig of 0 makes the section put each of them back in the default group.
    for (lorvo_vsi_entry* e = g->first; e != NULL; e = e->next) {
        lorvo_pipe_change* c = NewChange(LORVO_CHG_VSI_UNGROUPED);
        if (c == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        c->vsi = static_cast<u16>(e - x->vsis);
        c->vsig = 0;
        c->prev_vsig = vsig;
        lorvo_list_add_tail(&c->list, chg);
    }
    return lorvo_vsi_group_free(hw, blk, vsig);
}

lorvo_status lorvo_remove_prof_from_group(lorvo_hw* hw, u8 blk, u16 vsig, u64 hdl, lorvo_list_entry* chg) {
    lorvo_vsi_group* g = GroupOf(hw, blk, vsig);
    for (lorvo_list_entry* n = g->props.next; n != &g->props; n = n->next) {
        lorvo_group_prop* p = PropOf(n);
        if (p->cookie != hdl) {
            continue;
        }
        // Taking the last profile dissolves the group, and each VSI in it ends without one; an
        // empty property list is not kept.
        if (lorvo_vsi_group_prop_count(hw, blk, vsig) == 1) {
            return lorvo_remove_vsi_group(hw, blk, vsig, chg);
        }
        const lorvo_status status = lorvo_remove_prop_tcams(hw, blk, vsig, p, chg);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        lorvo_list_del(&p->list);
        lorvo_free(p);
        return LORVO_SUCCESS;
    }
    return LORVO_ERR_DOES_NOT_EXIST;
}

namespace {

// What attaching or detaching a profile may change in a block's software image, kept before the change: a
// step that fails (or a change buffer the firmware refuses) puts all of it back, so that the image, the
// ids handed out and the references stay what the firmware holds. The field vectors and profile maps are
// not changed by these operations.
struct BlockSnapshot {
    // The `next` pointers inside this copy, like those of the VSI entries and the groups' `first`,
    // still name records of the live arrays. They are right again once copied back in place, as
    // long as those arrays have not moved.
    lorvo_ptype_entry* ptypes;
    lorvo_ptype_group* ptype_groups;
    u8* ptype_image;
    lorvo_vsi_entry* vsis;
    lorvo_vsi_group* vsi_groups;
    u16* vsi_image;
    lorvo_list_entry* props; // a copy of each VSI group's property list; next NULL: the list was never set up
    u8* tcam_image;
    u8* tcam_used;
    u16* ref_count;
    u8* fv_used;
};

void SnapshotFree(lorvo_pipe_block* b, BlockSnapshot* s) {
    // Works on a snapshot in any state: not fully allocated, taken, or already restored. Lists
    // that were not set up have a NULL link and are passed over.
    if (s->props != NULL) {
        for (u16 i = 0; i < b->vsi_tbl.count; i++) {
            if (s->props[i].next != NULL) {
                FreeList(&s->props[i]);
            }
        }
    }
    lorvo_free(s->ptypes);
    lorvo_free(s->ptype_groups);
    lorvo_free(s->ptype_image);
    lorvo_free(s->vsis);
    lorvo_free(s->vsi_groups);
    lorvo_free(s->vsi_image);
    lorvo_free(s->props);
    lorvo_free(s->tcam_image);
    lorvo_free(s->tcam_used);
    lorvo_free(s->ref_count);
    lorvo_free(s->fv_used);
    lorvo_memset(s, 0, sizeof(*s), LORVO_NONDMA_MEM);
}

void* Dup(lorvo_hw* hw, const void* p, u64 bytes) {
    // NULL in gives NULL out, so a block whose tables do not exist fails the snapshot instead of
    // being copied.
    return p == NULL ? NULL : lorvo_memdup(hw, p, static_cast<u32>(bytes), LORVO_NONDMA_TO_NONDMA);
}

// Takes the snapshot and holds the firmware's frees back; -11 (nothing changed) when it cannot be had.
lorvo_status SnapshotTake(lorvo_hw* hw, u8 blk, BlockSnapshot* s) {
    lorvo_pipe_block* b = Blk(hw, blk);
    lorvo_memset(s, 0, sizeof(*s), LORVO_NONDMA_MEM);
    s->ptypes = static_cast<lorvo_ptype_entry*>(
        Dup(hw, b->ptype_tbl.ptypes, sizeof(lorvo_ptype_entry) * b->ptype_tbl.count));
    s->ptype_groups = static_cast<lorvo_ptype_group*>(
        Dup(hw, b->ptype_tbl.groups, sizeof(lorvo_ptype_group) * LORVO_PIPE_PTYPE_GROUPS));
    s->ptype_image = static_cast<u8*>(Dup(hw, b->ptype_tbl.image, b->ptype_tbl.count));
    s->vsis =
        static_cast<lorvo_vsi_entry*>(Dup(hw, b->vsi_tbl.vsis, sizeof(lorvo_vsi_entry) * b->vsi_tbl.count));
    s->vsi_groups =
        static_cast<lorvo_vsi_group*>(Dup(hw, b->vsi_tbl.groups, sizeof(lorvo_vsi_group) * b->vsi_tbl.count));
    s->vsi_image = static_cast<u16*>(Dup(hw, b->vsi_tbl.image, sizeof(u16) * b->vsi_tbl.count));
    s->props = static_cast<lorvo_list_entry*>(lorvo_zalloc(sizeof(lorvo_list_entry) * b->vsi_tbl.count));
    s->tcam_image = static_cast<u8*>(
        Dup(hw, b->tcam_tbl.image, static_cast<u64>(b->tcam_tbl.count) * LORVO_PIPE_TCAM_ENTRY_BYTES));
    s->tcam_used = static_cast<u8*>(Dup(hw, b->tcam_tbl.used, b->tcam_tbl.count));
    s->ref_count = static_cast<u16*>(Dup(hw, b->fv_tbl.ref_count, sizeof(u16) * b->fv_tbl.count));
    s->fv_used = static_cast<u8*>(Dup(hw, b->fv_tbl.used, b->fv_tbl.count));
    bool ok = s->ptypes != NULL && s->ptype_groups != NULL && s->ptype_image != NULL && s->vsis != NULL &&
              s->vsi_groups != NULL && s->vsi_image != NULL && s->props != NULL && s->tcam_image != NULL &&
              s->tcam_used != NULL && s->ref_count != NULL && s->fv_used != NULL;
    // `ok` is tested first in both loops, as the arrays may be NULL. The group copy above holds
    // list heads, not records, and the records may be freed during the change, so each one is
    // duplicated here in order.
    for (u16 i = 0; ok && i < b->vsi_tbl.count; i++) {
        const lorvo_list_entry* head = &b->vsi_tbl.groups[i].props;
        if (head->next == NULL) {
            continue;
        }
        lorvo_list_init_head(&s->props[i]);
        for (const lorvo_list_entry* n = head->next; ok && n != head; n = n->next) {
            auto* p = static_cast<lorvo_group_prop*>(
                Dup(hw, PropOf(const_cast<lorvo_list_entry*>(n)), sizeof(lorvo_group_prop)));
            ok = p != NULL;
            if (ok) {
                lorvo_list_add_tail(&p->list, &s->props[i]);
            }
        }
    }
    if (!ok) {
        SnapshotFree(b, s);
        return LORVO_ERR_NO_MEMORY;
    }
    // Raised as the last step, so a failed snapshot does not leave the firmware's frees held back.
    b->hold_fw_frees = 1;
    return LORVO_SUCCESS;
}

// Puts the image back as the snapshot holds it; the ids taken since are free again and those given back
// in use again, and the firmware heard of none of it.
void SnapshotRestore(lorvo_hw* hw, u8 blk, BlockSnapshot* s) {
    lorvo_pipe_block* b = Blk(hw, blk);
    // Done before the heads are overwritten below, or the records now on them would be lost.
    for (u16 i = 0; i < b->vsi_tbl.count; i++) {
        if (b->vsi_tbl.groups[i].props.next != NULL) {
            FreeList(&b->vsi_tbl.groups[i].props);
        }
    }
    lorvo_memcpy(b->ptype_tbl.ptypes, s->ptypes, sizeof(lorvo_ptype_entry) * b->ptype_tbl.count,
                 LORVO_NONDMA_TO_NONDMA);
    lorvo_memcpy(b->ptype_tbl.groups, s->ptype_groups, sizeof(lorvo_ptype_group) * LORVO_PIPE_PTYPE_GROUPS,
                 LORVO_NONDMA_TO_NONDMA);
    lorvo_memcpy(b->ptype_tbl.image, s->ptype_image, b->ptype_tbl.count, LORVO_NONDMA_TO_NONDMA);
    lorvo_memcpy(b->vsi_tbl.vsis, s->vsis, sizeof(lorvo_vsi_entry) * b->vsi_tbl.count,
                 LORVO_NONDMA_TO_NONDMA);
    lorvo_memcpy(b->vsi_tbl.groups, s->vsi_groups, sizeof(lorvo_vsi_group) * b->vsi_tbl.count,
                 LORVO_NONDMA_TO_NONDMA);
    lorvo_memcpy(b->vsi_tbl.image, s->vsi_image, sizeof(u16) * b->vsi_tbl.count, LORVO_NONDMA_TO_NONDMA);
    for (u16 i = 0; i < b->vsi_tbl.count; i++) {
        // The copied heads name property records that are gone: each group takes the saved list instead.
        lorvo_list_entry* head = &b->vsi_tbl.groups[i].props;
        if (s->props[i].next == NULL) {
            head->next = NULL;
            head->prev = NULL;
        } else {
            // Moves the saved records to the live head and leaves the snapshot's head empty, so
            // SnapshotFree does not free what the group now uses.
            lorvo_list_replace_init(&s->props[i], head);
        }
    }
    lorvo_memcpy(b->tcam_tbl.image, s->tcam_image,
                 static_cast<u32>(b->tcam_tbl.count) * LORVO_PIPE_TCAM_ENTRY_BYTES, LORVO_NONDMA_TO_NONDMA);
    lorvo_memcpy(b->tcam_tbl.used, s->tcam_used, b->tcam_tbl.count, LORVO_NONDMA_TO_NONDMA);
    lorvo_memcpy(b->fv_tbl.ref_count, s->ref_count, sizeof(u16) * b->fv_tbl.count, LORVO_NONDMA_TO_NONDMA);
    lorvo_memcpy(b->fv_tbl.used, s->fv_used, b->fv_tbl.count, LORVO_NONDMA_TO_NONDMA);
}

// Tells the firmware of the ids the change gave back, now that it is written.
void SendHeldFrees(lorvo_hw* hw, u8 blk, const BlockSnapshot* s) {
    const lorvo_pipe_block* b = Blk(hw, blk);
    // Found by comparing flags before and after. An id in use then and free now is reported; one
    // taken and returned within the change was free before as well and is left out.
    for (u16 id = 0; id < b->tcam_tbl.count; id++) {
        if (s->tcam_used[id] && !b->tcam_tbl.used[id]) {
            u16 give = id;
            (void)lorvo_free_hw_res(hw, lorvo_tcam_res_type(blk), 1, &give);
        }
    }
    for (u16 id = 0; id < b->fv_tbl.count; id++) {
        if (s->fv_used[id] && !b->fv_tbl.used[id]) {
            u16 give = id;
            (void)lorvo_free_hw_res(hw, lorvo_prof_id_res_type(blk), 1, &give);
        }
    }
}

// Ends a change begun with SnapshotTake: kept when it succeeded, undone when it did not.
lorvo_status SnapshotEnd(lorvo_hw* hw, u8 blk, BlockSnapshot* s, lorvo_status status) {
    lorvo_pipe_block* b = Blk(hw, blk);
    b->hold_fw_frees = 0;
    if (status == LORVO_SUCCESS) {
        SendHeldFrees(hw, blk, s);
    } else {
        SnapshotRestore(hw, blk, s);
    }
    SnapshotFree(b, s);
    return status;
}

} // namespace

lorvo_status lorvo_remove_prof_from_all_groups(lorvo_hw* hw, u8 blk, u64 hdl) {
    BlockSnapshot before;
    lorvo_status status = SnapshotTake(hw, blk, &before);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_list_entry chg;
    lorvo_list_init_head(&chg);
    lorvo_vsi_table* x = &Blk(hw, blk)->vsi_tbl;
    // Walks by index from 1, so a group that disappears with its last profile does not disturb the
    // loop. All removals go on one change list and are sent in one buffer, so they are kept or
    // undone together.
    for (u16 i = 1; i < x->count && status == LORVO_SUCCESS; i++) {
        if (!x->groups[i].in_use) {
            continue;
        }
        // The bare index is enough for the lookup, but the removal gets the full number, since
        // that is what its change records carry.
        if (!lorvo_group_has_prof(hw, blk, i, hdl)) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Characteristic list for VSI group %d not found.\n", i);
            continue;
        }
        status = lorvo_remove_prof_from_group(hw, blk, VsigNumber(hw, i), hdl, &chg);
    }
    if (status == LORVO_SUCCESS) {
        // When no group had the profile the list is empty, and this succeeds without a send.
        status = lorvo_write_changes(hw, blk, &chg);
    }
    FreeList(&chg);
    // A failed removal leaves every group with the profile, as the firmware still has it.
    return SnapshotEnd(hw, blk, &before, status);
}

// ---- attaching and detaching
// --------------------------------------------------------------------------------

lorvo_status lorvo_add_prof_to_vsi(lorvo_hw* hw, u8 blk, u16 vsi, u64 hdl) {
    if (blk >= LORVO_PIPE_BLOCKS || vsi >= LORVO_MAX_VSI) {
        return LORVO_ERR_PARAM;
    }
    // Any step that fails, the write included, leaves the image as it was: no group, TCAM entry or
    // reference stays taken for a change the firmware never got.
    BlockSnapshot before;
    lorvo_status status = SnapshotTake(hw, blk, &before);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_list_entry chg;
    lorvo_list_entry copy;
    lorvo_list_init_head(&chg);
    lorvo_list_init_head(&copy);
    u16 vsig = 0;
    // First of the steps, because the property list built further down reads the packet-type
    // groups assigned here.
    status = lorvo_add_prof_ptype_changes(hw, blk, hdl, &chg);
    if (status == LORVO_SUCCESS) {
        status = lorvo_vsi_get_group(hw, blk, vsi, &vsig);
    }
    // The wanted state is the present property list plus `hdl`. A VSI in a group with A that is
    // given B looks for a group holding A, B in that order; failing that, its own group is
    // extended if it is alone there, else it gets a new one.
    if (status == LORVO_SUCCESS && VsigIndex(vsig) != 0) {
        u16 vsis = 0;
        u16 found = 0;
        if (lorvo_group_has_prof(hw, blk, vsig, hdl)) {
            status = LORVO_ERR_ALREADY_EXISTS;
        } else {
            (void)lorvo_vsi_group_vsi_count(hw, blk, vsig, &vsis);
            status = lorvo_copy_group_props(hw, blk, vsig, &copy);
        }
        if (status == LORVO_SUCCESS) {
            status = lorvo_add_prof_to_props(hw, blk, &copy, hdl);
        }
        if (status == LORVO_SUCCESS) {
            if (lorvo_find_group_with_props(hw, blk, &copy, &found) == LORVO_SUCCESS) {
                // The group the VSI was alone in goes while the VSI is still in it (a group without VSIs
                // cannot be removed); the VSI then moves on from the default group.
                if (vsis == 1) {
                    status = lorvo_remove_vsi_group(hw, blk, vsig, &chg);
                }
                if (status == LORVO_SUCCESS) {
                    status = lorvo_move_vsi(hw, blk, vsi, found, &chg);
                }
            } else if (vsis == 1) {
                status = lorvo_add_prof_to_group(hw, blk, vsig, hdl, &chg);
                if (status == LORVO_SUCCESS) {
                    status = lorvo_adjust_group_priorities(hw, blk, vsig, &chg);
                }
            } else {
                // The VSI leaves a shared group for a new one; priorities are settled in the group it now
                // uses, where a packet-type group may have TCAM entries of two profiles.
                status = lorvo_create_group_from_props(hw, blk, vsi, &copy, &found, &chg);
                if (status == LORVO_SUCCESS) {
                    status = lorvo_adjust_group_priorities(hw, blk, found, &chg);
                }
            }
        }
    } else if (status == LORVO_SUCCESS) {
        // An ungrouped VSI has nothing to carry over: it joins a group whose single profile is
        // `hdl`, or starts one.
        u16 found = 0;
        if (lorvo_find_group_with_prof(hw, blk, hdl, &found) == LORVO_SUCCESS) {
            status = lorvo_move_vsi(hw, blk, vsi, found, &chg);
        } else {
            status = lorvo_create_group_with_prof(hw, blk, vsi, hdl, &chg);
        }
    }
    // The image is complete by now; the section writers read vectors and keys from it.
    if (status == LORVO_SUCCESS) {
        status = lorvo_write_changes(hw, blk, &chg);
    }
    FreeList(&chg);
    FreeList(&copy);
    return SnapshotEnd(hw, blk, &before, status);
}

lorvo_status lorvo_remove_prof_from_vsi(lorvo_hw* hw, u8 blk, u16 vsi, u64 hdl) {
    if (blk >= LORVO_PIPE_BLOCKS) {
        return LORVO_ERR_PARAM;
    }
    u16 vsig = 0;
    // An invalid VSI number and a VSI without a group give the same answer, before any snapshot is
    // taken.
    if (lorvo_vsi_get_group(hw, blk, vsi, &vsig) != LORVO_SUCCESS || VsigIndex(vsig) == 0) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    // As attaching: a failed step or write puts the image back.
    BlockSnapshot before;
    lorvo_status status = SnapshotTake(hw, blk, &before);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_list_entry chg;
    lorvo_list_entry copy;
    lorvo_list_init_head(&chg);
    lorvo_list_init_head(&copy);
    const bool last_prof = lorvo_vsi_group_prop_count(hw, blk, vsig) == 1;
    u16 vsis = 0;
    (void)lorvo_vsi_group_vsi_count(hw, blk, vsig, &vsis);
    if (vsis == 1) {
        if (last_prof) {
            // The group goes only when its one profile is the one asked for: a VSI whose group holds
            // another profile keeps it, and the caller learns the asked profile is not attached.
            status = lorvo_group_has_prof(hw, blk, vsig, hdl) ? lorvo_remove_vsi_group(hw, blk, vsig, &chg)
                                                              : LORVO_ERR_DOES_NOT_EXIST;
        } else {
            status = lorvo_remove_prof_from_group(hw, blk, vsig, hdl, &chg);
            if (status == LORVO_SUCCESS) {
                // Entries that had been disabled in favour of the removed profile may now win
                // their packet-type group; this pass enables them.
                status = lorvo_adjust_group_priorities(hw, blk, vsig, &chg);
            }
        }
    } else {
        // Other VSIs still use this group, so it stays as it is and the VSI leaves: a copy of the
        // list without `hdl` shows which group it needs. VSI 3 leaving a group with A, B that it
        // shares with VSI 4 goes to a group with A when B is detached, and VSI 4 keeps both.
        status = lorvo_copy_group_props(hw, blk, vsig, &copy);
        if (status == LORVO_SUCCESS) {
            status = lorvo_remove_prof_from_props(&copy, hdl);
        }
        if (status == LORVO_SUCCESS) {
            u16 found = 0;
            // Handled apart, since an empty list equals no group's list; the VSI goes back to
            // group 0.
            if (lorvo_list_empty(&copy)) {
                status = lorvo_move_vsi(hw, blk, vsi, 0, &chg);
            } else if (lorvo_find_group_with_props(hw, blk, &copy, &found) == LORVO_SUCCESS) {
                status = lorvo_move_vsi(hw, blk, vsi, found, &chg);
            } else {
                status = lorvo_create_group_from_props(hw, blk, vsi, &copy, &found, &chg);
                if (status == LORVO_SUCCESS) {
                    status = lorvo_adjust_group_priorities(hw, blk, found, &chg);
                }
            }
        }
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_write_changes(hw, blk, &chg);
    }
    FreeList(&chg);
    FreeList(&copy);
    return SnapshotEnd(hw, blk, &before, status);
}

// Each VSI is a change of its own. If the third fails, the first two keep the profile and the rest
// are not tried.
lorvo_status lorvo_add_prof_to_vsis(lorvo_hw* hw, u8 blk, const u16* vsi, u8 count, u64 hdl) {
    for (u8 i = 0; i < count; i++) {
        const lorvo_status status = lorvo_add_prof_to_vsi(hw, blk, vsi[i], hdl);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// Stops at the first failure, which includes a VSI that does not have the profile; VSIs before it
// stay detached.
lorvo_status lorvo_remove_prof_from_vsis(lorvo_hw* hw, u8 blk, const u16* vsi, u8 count, u64 hdl) {
    for (u8 i = 0; i < count; i++) {
        const lorvo_status status = lorvo_remove_prof_from_vsi(hw, blk, vsi[i], hdl);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// ---- writing a change list
// ----------------------------------------------------------------------------------

lorvo_status lorvo_add_fv_sections(lorvo_hw* hw, lorvo_build_buf* bld, u8 blk, lorvo_list_entry* chg) {
    lorvo_fv_table* fvt = &Blk(hw, blk)->fv_tbl;
    // A header and one whole vector: with 48 words of two bytes that makes 100 bytes.
    const u16 size = static_cast<u16>(kSectHdrBytes + fvt->fv_words * sizeof(lorvo_fv_word));
    for (lorvo_list_entry* n = chg->next; n != chg; n = n->next) {
        lorvo_pipe_change* c = ChangeOf(n);
        if (c->type != LORVO_CHG_PTYPE || !c->new_profile) {
            continue;
        }
        auto* s = static_cast<u8*>(lorvo_build_buf_add_section(bld, fvt->sid, size));
        if (s == NULL) {
            return LORVO_ERR_MAX_LIMIT;
        }
        lorvo_buf_put16(s, 1);
        lorvo_buf_put16(s + 2, c->prof_id);
        lorvo_memcpy(s + kSectHdrBytes, FvOf(hw, blk, c->prof_id), fvt->fv_words * sizeof(lorvo_fv_word),
                     LORVO_NONDMA_TO_NONDMA);
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_add_tcam_sections(lorvo_hw* hw, lorvo_build_buf* bld, u8 blk, lorvo_list_entry* chg) {
    for (lorvo_list_entry* n = chg->next; n != chg; n = n->next) {
        lorvo_pipe_change* c = ChangeOf(n);
        if (c->type != LORVO_CHG_TCAM_WRITE && c->type != LORVO_CHG_TCAM_REMOVE) {
            continue;
        }
        auto* s =
            static_cast<u8*>(lorvo_build_buf_add_section(bld, Blk(hw, blk)->tcam_tbl.sid, kTcamSectBytes));
        if (s == NULL) {
            return LORVO_ERR_MAX_LIMIT;
        }
        lorvo_buf_put16(s, 1);
        lorvo_buf_put16(s + 2, c->tcam_idx);
        // The key is taken from the image as it is now, not as it was when the change was queued.
        // If one index is on the list twice, both sections carry the final key.
        lorvo_memcpy(s + kSectHdrBytes, TcamEntry(hw, blk, c->tcam_idx) + LORVO_PIPE_TCAM_KEY_AT,
                     LORVO_PIPE_TCAM_KEY_BYTES, LORVO_NONDMA_TO_NONDMA);
        // From the record, not the image: a removed entry's image already has profile 0, while the
        // record keeps the id it had.
        s[kSectHdrBytes + LORVO_PIPE_TCAM_KEY_BYTES] = c->prof_id;
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_add_ptype_sections(lorvo_hw* hw, lorvo_build_buf* bld, u8 blk, lorvo_list_entry* chg) {
    for (lorvo_list_entry* n = chg->next; n != chg; n = n->next) {
        lorvo_pipe_change* c = ChangeOf(n);
        // Changes queued just for a new vector have no packet-type news and are skipped;
        // lorvo_add_fv_sections has taken those.
        if (c->type != LORVO_CHG_PTYPE || !c->new_ptype_group) {
            continue;
        }
        auto* s =
            static_cast<u8*>(lorvo_build_buf_add_section(bld, Blk(hw, blk)->ptype_tbl.sid, kPtypeSectBytes));
        if (s == NULL) {
            return LORVO_ERR_MAX_LIMIT;
        }
        lorvo_buf_put16(s, 1);
        lorvo_buf_put16(s + 2, c->ptype);
        s[4] = c->ptg;
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_add_vsi_sections(lorvo_hw* hw, lorvo_build_buf* bld, u8 blk, lorvo_list_entry* chg) {
    for (lorvo_list_entry* n = chg->next; n != chg; n = n->next) {
        lorvo_pipe_change* c = ChangeOf(n);
        // Written in list order. A VSI that first loses its group and then joins another has two
        // sections, group 0 followed by the new number.
        if (c->type != LORVO_CHG_VSI_NEW_GROUP && c->type != LORVO_CHG_VSI_UNGROUPED &&
            c->type != LORVO_CHG_VSI_MOVE) {
            continue;
        }
        auto* s =
            static_cast<u8*>(lorvo_build_buf_add_section(bld, Blk(hw, blk)->vsi_tbl.sid, kVsiSectBytes));
        if (s == NULL) {
            return LORVO_ERR_MAX_LIMIT;
        }
        lorvo_buf_put16(s, 1);
        lorvo_buf_put16(s + 2, c->vsi);
        lorvo_buf_put16(s + 4, c->vsig);
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_write_changes(lorvo_hw* hw, u8 blk, lorvo_list_entry* chg) {
    // The sections are counted first, by the same conditions the four writers use, because the
    // reservation below needs the number.
    u32 total = 0;
    for (lorvo_list_entry* n = chg->next; n != chg; n = n->next) {
        const lorvo_pipe_change* c = ChangeOf(n);
        switch (c->type) {
        case LORVO_CHG_PTYPE:
            total += (c->new_profile ? 1u : 0u) + (c->new_ptype_group ? 1u : 0u);
            break;
        case LORVO_CHG_TCAM_WRITE:
        case LORVO_CHG_TCAM_REMOVE:
        case LORVO_CHG_VSI_NEW_GROUP:
        case LORVO_CHG_VSI_UNGROUPED:
        case LORVO_CHG_VSI_MOVE:
            total++;
            break;
        default:
            break;
        }
    }
    if (total == 0) {
        return LORVO_SUCCESS;
    }
    // The changes go in one buffer and are not split, so a list with more sections than the limit
    // is refused and the caller's snapshot undoes it.
    if (total > LORVO_PKG_MAX_SECTIONS) {
        return LORVO_ERR_MAX_LIMIT;
    }
    lorvo_build_buf* bld = lorvo_build_buf_alloc(hw);
    if (bld == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_status status = lorvo_build_buf_reserve(bld, static_cast<u16>(total));
    if (status == LORVO_SUCCESS) {
        status = lorvo_add_fv_sections(hw, bld, blk, chg);
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_add_tcam_sections(hw, bld, blk, chg);
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_add_ptype_sections(hw, bld, blk, chg);
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_add_vsi_sections(hw, bld, blk, chg);
    }
    // Catches a change type that was added to the count above but not to a writer, or the other
    // way round, before a buffer that does not match goes out.
    if (status == LORVO_SUCCESS && lorvo_build_buf_section_count(bld) != total) {
        status = LORVO_ERR_INVAL_SIZE;
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_send_update_bufs(hw, lorvo_build_buf_data(bld), 1);
        if (status == LORVO_ERR_AQ_ERROR) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Unable to update HW profile.\n");
        }
    }
    lorvo_build_buf_free(hw, bld);
    return status;
}
