// Flow profiles of the packet pipeline and the per-VSI hash configuration built on them: a profile's header
// segments give a packet-type bitmap and a field vector for the pipeline tables, VSIs are attached to
// profiles, and a VSI's hash requests on the receive-hashing block are remembered so that they can be
// applied again after a reset.
//
// Every function takes the hardware structure first and returns a lorvo_status unless stated.
#pragma once
#include "lorvo_pipe_tables.h"

// Header bits of a segment.
#define LORVO_FLOW_SEG_HDR_ETH 0x001u
#define LORVO_FLOW_SEG_HDR_VLAN 0x002u
#define LORVO_FLOW_SEG_HDR_IPV4 0x004u
#define LORVO_FLOW_SEG_HDR_IPV6 0x008u
#define LORVO_FLOW_SEG_HDR_ARP 0x010u
#define LORVO_FLOW_SEG_HDR_ICMP 0x020u
#define LORVO_FLOW_SEG_HDR_TCP 0x040u
#define LORVO_FLOW_SEG_HDR_UDP 0x080u
#define LORVO_FLOW_SEG_HDR_SCTP 0x100u
#define LORVO_FLOW_SEG_HDR_BIT9 0x200u
#define LORVO_FLOW_SEG_HDRS_L2_MASK (LORVO_FLOW_SEG_HDR_ETH | LORVO_FLOW_SEG_HDR_VLAN)
#define LORVO_FLOW_SEG_HDRS_L3_MASK                                                                          \
    (LORVO_FLOW_SEG_HDR_IPV4 | LORVO_FLOW_SEG_HDR_IPV6 | LORVO_FLOW_SEG_HDR_ARP)
#define LORVO_FLOW_SEG_HDRS_L4_MASK                                                                          \
    (LORVO_FLOW_SEG_HDR_ICMP | LORVO_FLOW_SEG_HDR_TCP | LORVO_FLOW_SEG_HDR_UDP | LORVO_FLOW_SEG_HDR_SCTP)
#define LORVO_FLOW_SEG_HDRS_VALID 0x1FFu

// Fields (a segment's match bit n names field n).
enum lorvo_flow_field : u32 {
    LORVO_FLOW_FIELD_ETH_DST = 0,
    LORVO_FLOW_FIELD_ETH_SRC = 1,
    LORVO_FLOW_FIELD_VLAN_FIRST = 2,
    LORVO_FLOW_FIELD_VLAN_SECOND = 3,
    LORVO_FLOW_FIELD_ETH_TYPE = 4,
    LORVO_FLOW_FIELD_IP_TOS = 5,
    LORVO_FLOW_FIELD_IP_TTL = 6,
    LORVO_FLOW_FIELD_IP_PROT = 7,
    LORVO_FLOW_FIELD_IPV4_SRC = 8,
    LORVO_FLOW_FIELD_IPV4_DST = 9,
    LORVO_FLOW_FIELD_IPV6_SRC = 10,
    LORVO_FLOW_FIELD_IPV6_DST = 11,
    LORVO_FLOW_FIELD_TCP_SRC_PORT = 12,
    LORVO_FLOW_FIELD_TCP_DST_PORT = 13,
    LORVO_FLOW_FIELD_UDP_SRC_PORT = 14,
    LORVO_FLOW_FIELD_UDP_DST_PORT = 15,
    LORVO_FLOW_FIELD_SCTP_SRC_PORT = 16,
    LORVO_FLOW_FIELD_SCTP_DST_PORT = 17,
    LORVO_FLOW_FIELD_TCP_FLAGS = 18,
    LORVO_FLOW_FIELD_ARP_SENDER_IP = 19,
    LORVO_FLOW_FIELD_ARP_TARGET_IP = 20,
    LORVO_FLOW_FIELD_ARP_SENDER_MAC = 21,
    LORVO_FLOW_FIELD_ARP_TARGET_MAC = 22,
    LORVO_FLOW_FIELD_ARP_OP = 23,
    LORVO_FLOW_FIELD_ICMP_TYPE = 24,
    LORVO_FLOW_FIELD_ICMP_CODE = 25,
    LORVO_FLOW_FIELD_HDR9_WORD = 26,
    LORVO_FLOW_FIELD_COUNT = 27,
};
#define LORVO_FLOW_HASH_IPV4 ((1ull << LORVO_FLOW_FIELD_IPV4_SRC) | (1ull << LORVO_FLOW_FIELD_IPV4_DST))
#define LORVO_FLOW_HASH_IPV6 ((1ull << LORVO_FLOW_FIELD_IPV6_SRC) | (1ull << LORVO_FLOW_FIELD_IPV6_DST))
#define LORVO_FLOW_HASH_TCP_PORT                                                                             \
    ((1ull << LORVO_FLOW_FIELD_TCP_SRC_PORT) | (1ull << LORVO_FLOW_FIELD_TCP_DST_PORT))
#define LORVO_FLOW_HASH_UDP_PORT                                                                             \
    ((1ull << LORVO_FLOW_FIELD_UDP_SRC_PORT) | (1ull << LORVO_FLOW_FIELD_UDP_DST_PORT))
#define LORVO_FLOW_HASH_SCTP_PORT                                                                            \
    ((1ull << LORVO_FLOW_FIELD_SCTP_SRC_PORT) | (1ull << LORVO_FLOW_FIELD_SCTP_DST_PORT))

#define LORVO_FLOW_SEG_MAX 2u
#define LORVO_FLOW_SEG_MAX_RAWS 2u
#define LORVO_FLOW_FV_MAX 48u
#define LORVO_FLOW_NO_LOCATION 0xFFFFu
#define LORVO_FLOW_PROF_ID_INVAL 0xFFFFFFFFFFFFFFFFull
#define LORVO_FLOW_ACT_BYTES 8u
// The hash configuration's block and direction.
#define LORVO_FLOW_RX 2u

// Match types of a field record.
#define LORVO_FLOW_MATCH_VALUE 0u
#define LORVO_FLOW_MATCH_RANGE 1u
#define LORVO_FLOW_MATCH_PREFIX 2u
#define LORVO_FLOW_MATCH_RAW 3u

struct lorvo_flow_extract {
    u8 prot_id;
    u8 off;  // byte offset of the first 16-bit word
    u8 idx;  // index of the first word in the field vector
    u8 disp; // bit displacement inside that word
};
struct lorvo_flow_field_info {
    u32 type;
    u16 val; // locations in the caller's data buffer, LORVO_FLOW_NO_LOCATION for none
    u16 mask;
    u16 last; // a prefix's size; a raw field's length in bytes
    lorvo_flow_extract extract;
};
struct lorvo_flow_raw_field {
    u16 off; // byte offset from the start of the segment's headers
    lorvo_flow_field_info info;
};
struct lorvo_flow_seg {
    u32 hdrs;
    u64 match;
    u64 range;
    lorvo_flow_field_info fields[LORVO_FLOW_FIELD_COUNT];
    u8 raw_count;
    lorvo_flow_raw_field raws[LORVO_FLOW_SEG_MAX_RAWS];
};

struct lorvo_flow_entry;
struct lorvo_flow_prof {
    lorvo_list_entry l_entry;
    u64 id; // also the cookie of the profile's hardware profile
    u32 dir;
    lorvo_lock entries_lock;
    lorvo_list_entry entries; // lorvo_flow_entry
    u8 seg_count;
    lorvo_flow_seg segs[LORVO_FLOW_SEG_MAX];
    u32 vsis[LORVO_BITMAP_WORDS(LORVO_MAX_VSI)]; // by VSI handle
    u8* acts;                                    // LORVO_FLOW_ACT_BYTES each, or NULL
    u8 act_count;
};

struct lorvo_flow_entry {
    lorvo_list_entry l_entry;
    u64 id;
    u16 vsi_handle;
    lorvo_flow_prof* prof;
    void* entry; // taken over from the caller (HwaAllocateMemory); freed with the entry
    u8* acts;    // a copy of the caller's actions
    u8 act_count;
};

// The profile under construction.
struct lorvo_flow_params {
    u32 blk;
    lorvo_flow_prof* prof;
    u8 fv_count;
    lorvo_fv_word fv[LORVO_FLOW_FV_MAX];
    u32 ptypes[LORVO_BITMAP_WORDS(LORVO_PIPE_PTYPES)];
};

// One hash request remembered on a VSI.
struct lorvo_rss_cfg {
    lorvo_list_entry l_entry;
    u64 hashed_fields;
    u32 headers;
};

// ---- flow profiles
// ------------------------------------------------------------------------------------------
lorvo_status lorvo_flow_prof_add(lorvo_hw* hw, u8 blk, u32 dir, u64 prof_id, const lorvo_flow_seg* segs,
                                 u8 seg_count, const u8* acts, u8 act_count, lorvo_flow_prof** prof);
lorvo_status lorvo_flow_prof_remove(lorvo_hw* hw, u8 blk, u64 prof_id);
u64 lorvo_flow_prof_find(lorvo_hw* hw, u8 blk, u32 dir, const lorvo_flow_seg* segs, u8 seg_count);
lorvo_status lorvo_flow_hw_prof_id(lorvo_hw* hw, u8 blk, u64 prof_id, u8* hw_prof_id);
lorvo_status lorvo_flow_entry_add(lorvo_hw* hw, u8 blk, u64 prof_id, u64 entry_id, u16 vsi_handle, u32 prio,
                                  void* data, const u8* acts, u8 act_count, lorvo_flow_entry** entry);
lorvo_status lorvo_flow_entry_remove(lorvo_hw* hw, lorvo_flow_entry* entry);
lorvo_flow_entry* lorvo_flow_entry_find(lorvo_hw* hw, u8 blk, u64 entry_id);
void lorvo_flow_field_set(lorvo_flow_seg* seg, u32 fld, u16 val_loc, u16 mask_loc, u16 last_loc,
                          BOOLEAN range);
void lorvo_flow_field_set_prefix(lorvo_flow_seg* seg, u32 fld, u16 val_loc, u16 pref_loc, u8 pref_sz);
u8 lorvo_flow_raw_add(lorvo_flow_seg* seg, u16 off, u8 len, u16 val_loc, u16 mask_loc);

// The pieces a profile is built from (exposed for the hash layer and the tests).
lorvo_status lorvo_flow_hdrs_check(const lorvo_flow_seg* segs, u8 seg_count);
u16 lorvo_flow_seg_size(const lorvo_flow_seg* seg);
void lorvo_flow_seg_ptypes(lorvo_flow_params* params, const lorvo_flow_seg* segs, u8 seg_count);
lorvo_status lorvo_flow_extract_field(lorvo_hw* hw, lorvo_flow_params* params, u8 seg, u32 fld);
lorvo_status lorvo_flow_extract_raws(lorvo_hw* hw, lorvo_flow_params* params, u8 seg);
lorvo_status lorvo_flow_build_extraction(lorvo_hw* hw, lorvo_flow_params* params);
lorvo_status lorvo_flow_process_segs(lorvo_hw* hw, lorvo_flow_params* params);
lorvo_flow_prof* lorvo_flow_prof_match(lorvo_hw* hw, u8 blk, u32 dir, const lorvo_flow_seg* segs,
                                       u8 seg_count, u16 vsi_handle, u32 conds);
lorvo_flow_prof* lorvo_flow_prof_by_id(lorvo_hw* hw, u8 blk, u64 prof_id);
lorvo_status lorvo_flow_prof_destroy(lorvo_hw* hw, u8 blk, lorvo_flow_prof* prof);
lorvo_status lorvo_flow_vsi_attach(lorvo_hw* hw, u8 blk, lorvo_flow_prof* prof, u16 vsi_handle);
lorvo_status lorvo_flow_vsi_detach(lorvo_hw* hw, u8 blk, lorvo_flow_prof* prof, u16 vsi_handle);
// Conditions of lorvo_flow_prof_match.
#define LORVO_FLOW_MATCH_FIELDS 0x1u
#define LORVO_FLOW_MATCH_VSI 0x2u

// ---- hash configuration (block 3, direction 2) ----------------------------------------------------------
lorvo_status lorvo_rss_cfg_add(lorvo_hw* hw, u16 vsi_handle, u64 hashed_fields, u32 addl_hdrs);
lorvo_status lorvo_rss_cfg_remove(lorvo_hw* hw, u16 vsi_handle, u64 hashed_fields, u32 addl_hdrs);
u64 lorvo_rss_cfg_get(lorvo_hw* hw, u16 vsi_handle, u32 hdrs);
lorvo_status lorvo_rss_cfg_from_hash_bits(lorvo_hw* hw, u16 vsi_handle, u64 hash_bits);
lorvo_status lorvo_rss_replay(lorvo_hw* hw, u16 vsi_handle);
lorvo_status lorvo_rss_vsi_remove_all(lorvo_hw* hw, u16 vsi_handle);
void lorvo_rss_list_clear(lorvo_hw* hw, u16 vsi_handle);
lorvo_status lorvo_rss_seg_fill(lorvo_flow_seg* seg, u64 hashed_fields, u32 addl_hdrs);

// ---- bit sets
// ----------------------------------------------------------------------------------------------- result = a
// AND b over `size` bits; true when any result bit is set.
BOOLEAN lorvo_bitmap_and(u32* result, const u32* a, const u32* b, u16 size);
BOOLEAN lorvo_bitmap_any(const u32* bitmap, u16 size);
BOOLEAN lorvo_is_pow2(u64 value);
