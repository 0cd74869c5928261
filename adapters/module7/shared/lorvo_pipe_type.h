// The software image of the five packet-pipeline blocks that the hardware structure embeds: each block's
// packet-type, VSI, profile-TCAM, redirection and field-vector tables with the groups built on them.
#pragma once
#include "lorvo_osdep.h"

#define LORVO_PIPE_BLOCKS 5u
#define LORVO_PIPE_PTYPES 1024u
#define LORVO_PIPE_PTYPE_GROUPS 256u

// One extraction word of a field vector: the protocol id and the byte offset inside that protocol's header.
struct lorvo_fv_word {
    u8 prot_id;
    u8 off;
};

struct lorvo_ptype_entry {
    u8 ptg;                  // its packet-type group, 0 for none
    lorvo_ptype_entry* next; // next packet type of the same group
};
struct lorvo_ptype_group {
    u8 in_use;
    lorvo_ptype_entry* first; // newest first
};
struct lorvo_ptype_table {
    u32 sid;
    u16 count;
    lorvo_ptype_group* groups; // LORVO_PIPE_PTYPE_GROUPS
    lorvo_ptype_entry* ptypes; // one per packet type
    u8* image;                 // the group of each packet type as the hardware holds it
};

struct lorvo_vsi_entry {
    u16 changed;
    u16 vsig;
    lorvo_vsi_entry* next; // next VSI of the same group
};
struct lorvo_vsi_group {
    u8 in_use;
    lorvo_list_entry props; // lorvo_group_prop, highest priority first
    lorvo_vsi_entry* first; // newest first
};
struct lorvo_vsi_table {
    u32 sid;
    u16 count;
    lorvo_vsi_group* groups;
    lorvo_vsi_entry* vsis;
    u16* image;
};

struct lorvo_prof_tcam {
    u32 sid;
    u16 count;
    u8* image; // count entries of 13 bytes: u16 address, 10-byte key, profile id
    u8* used;
};

struct lorvo_redir_table {
    u32 sid;
    u16 count;
    u8* image;
};

struct lorvo_fv_table {
    u32 sid;
    u16 count;      // profile ids
    u16 fv_words;   // words per field vector
    u16* ref_count; // TCAM entries that use each profile id
    u8 reverse;     // flow profiles fill the words from the last one backwards
    lorvo_list_entry prof_maps;
    lorvo_fv_word* fv; // count x fv_words
    u8* used;          // profile ids handed out
};

struct lorvo_pipe_block {
    lorvo_ptype_table ptype_tbl;
    lorvo_vsi_table vsi_tbl;
    lorvo_prof_tcam tcam_tbl;
    lorvo_redir_table redir_tbl;
    lorvo_fv_table fv_tbl;
    // Set while a profile is attached or detached: the profile ids and TCAM entries given back are marked
    // free here only, and the firmware hears of them once the change is written (not at all when the
    // change is undone).
    u8 hold_fw_frees;
};
