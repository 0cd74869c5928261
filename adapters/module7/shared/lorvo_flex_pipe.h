// Packet-pipeline packages of the 100-gigabit controller: checking a package file, finding its segments,
// downloading the lorvo segment's configuration buffers under the firmware's global configuration lock,
// keeping a copy for the pipeline tables, the firmware's package list, walking the sections of the
// package's buffers, building update buffers in the same layout and sending them under the change lock,
// the firmware's ternary TCAM keys and the UDP tunnel ports programmed into the parser's tunnel TCAM.
//
// A package is outside input: lorvo_verify_pkg checks every count, offset, size and name the rest of this
// code reads, in 64-bit arithmetic, before anything is stored, printed or sent. The segment finders and
// walkers that take no length work only on a package that passed it.
#pragma once
#include "lorvo_controlq.h"
#include "lorvo_type.h"

// ---- the package file (all integers little-endian) --------------------------------------------------------
// Header: format version (1.0.0.0), segment count, then the segments' byte offsets from the file's start.
#define LORVO_PKG_FMT_VER_AT 0u
#define LORVO_PKG_SEG_COUNT_AT 4u
#define LORVO_PKG_SEG_OFFSETS_AT 8u
#define LORVO_PKG_MIN_BYTES 12u // the header with one segment offset
// Segment header: type, version, size (header included), NUL-terminated name.
#define LORVO_SEG_TYPE_AT 0u
#define LORVO_SEG_VER_AT 4u
#define LORVO_SEG_SIZE_AT 8u
#define LORVO_SEG_NAME_AT 12u
#define LORVO_SEG_HDR_BYTES 44u
#define LORVO_SEG_TYPE_METADATA 1u
#define LORVO_SEG_TYPE_LORVO 0x10u
// Metadata segment: package version and name after the header.
#define LORVO_META_PKG_VER_AT 44u
#define LORVO_META_PKG_NAME_AT 52u
#define LORVO_META_SEG_BYTES 84u
// Lorvo segment: device table (8-byte entries), NVM table (4-byte entries), then the buffer table (u32
// count, then the 4096-byte buffers back to back), each table after the one before.
#define LORVO_SEG_DEVICE_TABLE_AT 44u
#define LORVO_SEG_DEVICE_ENTRY_BYTES 8u
#define LORVO_SEG_NVM_ENTRY_BYTES 4u
#define LORVO_SEG_TABLE_COUNT_BYTES 4u

// ---- buffers: u16 section count, u16 data end, 8-byte section entries {u32 type, u16 offset, u16 size} --
#define LORVO_PKG_BUF_BYTES 4096u
#define LORVO_PKG_BUF_HDR_BYTES 4u
#define LORVO_PKG_SECT_ENTRY_BYTES 8u
#define LORVO_PKG_MAX_SECTIONS 511u
#define LORVO_PKG_SECT_ALIGN 4u
// What a walk accepts of a buffer and of a section.
#define LORVO_PKG_BUF_MIN_DATA_END 12u
#define LORVO_PKG_SECT_MIN_OFFSET 12u
#define LORVO_PKG_SECT_MAX_SIZE 4084u
// A first section type with this bit makes the buffer a metadata buffer: it and all after it are never
// downloaded.
#define LORVO_PKG_METADATA_SECTION 0x80000000u
// The firmware's answer to a rejected download or update buffer, in the buffer's first 8 bytes.
#define LORVO_PKG_ERR_OFFSET_AT 0u
#define LORVO_PKG_ERR_INFO_AT 4u

// ---- sections this code reads
// ------------------------------------------------------------------------------ Labels: u16 count, then
// 66-byte labels {u16 value, 64-byte NUL-terminated name} from offset 2.
#define LORVO_SID_LBL_FIRST 0x80000010u
#define LORVO_SID_LBL_LAST 0x80000038u
#define LORVO_SID_LBL_TUNNEL 0x80000018u
#define LORVO_LABEL_ENTRIES_AT 2u
#define LORVO_LABEL_BYTES 66u
#define LORVO_LABEL_NAME_AT 2u
#define LORVO_LABEL_NAME_BYTES 64u
#define LORVO_LABEL_MAX_ENTRIES 62u
// Tunnel TCAM: u16 count, 2 bytes, then 88-byte entries {u16 address, 2 bytes, 40-byte key, the rest}.
#define LORVO_SID_TUNNEL_TCAM 0x38u
#define LORVO_TUNNEL_TCAM_ENTRIES_AT 4u
#define LORVO_TUNNEL_TCAM_BYTES 88u
#define LORVO_TUNNEL_TCAM_KEY_AT 4u
#define LORVO_TUNNEL_TCAM_KEY_BYTES 40u
#define LORVO_TUNNEL_TCAM_MAX_ENTRIES 47u
// The tunnel port's two bytes inside the key half of a tunnel TCAM key.
#define LORVO_TUNNEL_PORT_KEY_OFFSET 15u
#define LORVO_TUNNEL_PORT_KEY_BYTES 2u
// The switch block's field vectors: u16 count, u16 first profile id, then 96-byte field vectors.
#define LORVO_SID_SWITCH_FV 0x10u
#define LORVO_FV_ENTRIES_AT 4u
#define LORVO_FV_PROF_ID_AT 2u
#define LORVO_FV_BYTES 96u
// The pipeline blocks' tables (section type = the block's base + the kind): packet-type groups (u16 count,
// 2 bytes, a byte each), VSI groups (u16 count, 2 bytes, a u16 each: the group's index in bits 0-12, below
// LORVO_MAX_VSI), profile TCAM (u16 count, 13-byte entries), redirection (u16 count, 2 bytes, a byte each)
// and field vectors (u16 count, 2 bytes, the block's words x 2 bytes each).
#define LORVO_PIPE_KIND_PTYPE 2u
#define LORVO_PIPE_KIND_VSI 3u
#define LORVO_PIPE_KIND_TCAM 4u
#define LORVO_PIPE_KIND_REDIR 5u
#define LORVO_PIPE_KIND_FV 6u
#define LORVO_PIPE_TCAM_ENTRY_BYTES 13u
#define LORVO_VSI_GROUP_INDEX_MASK 0x1FFFu

// ---- the firmware's package list (0x0C43): u32 count, then 4 entries of 40 bytes -----------------------
#define LORVO_PKG_INFO_LIST_BYTES 164u
#define LORVO_PKG_INFO_ENTRIES_AT 4u
#define LORVO_PKG_INFO_ENTRY_BYTES 40u
#define LORVO_PKG_INFO_MAX_ENTRIES 4u
#define LORVO_PKG_INFO_VER_AT 0u
#define LORVO_PKG_INFO_NAME_AT 4u
#define LORVO_PKG_INFO_IS_IN_NVM_AT 36u
#define LORVO_PKG_INFO_IS_ACTIVE_AT 37u
#define LORVO_PKG_INFO_IS_ACTIVE_AT_BOOT_AT 38u
#define LORVO_PKG_INFO_IS_MODIFIED_AT 39u

// ---- firmware commands ---------------------------------------------------------------------------------
#define LORVO_AQC_OPC_DOWNLOAD_PKG 0x0C40u
#define LORVO_AQC_OPC_UPLOAD_SECTION 0x0C41u
#define LORVO_AQC_OPC_UPDATE_PKG 0x0C42u
#define LORVO_AQC_OPC_GET_PKG_INFO_LIST 0x0C43u
// Descriptor byte 16 of a download or update: bit 0 marks the last buffer.
#define LORVO_AQC_PKG_LAST_BUF 0x01u

// ---- tunnels --------------------------------------------------------------------------------------------
// Row types of the tunnel label table.
enum lorvo_tunnel_type : u32 {
    LORVO_TNL_VXLAN = 0,
    LORVO_TNL_GTPC = 1,
    LORVO_TNL_GTPC_TEID = 2,
    LORVO_TNL_GTP = 3,
    LORVO_TNL_GTPU_TEID = 4,
    LORVO_TNL_VXLAN_GPE = 5,
    LORVO_TNL_GENEVE = 6,
    LORVO_TNL_NAT = 7,
    LORVO_TNL_ROCE_V2 = 8,
    LORVO_TNL_MPLSO_UDP = 9,
    LORVO_TNL_UDP2_END = 10,
    LORVO_TNL_UPD_END = 11,
    LORVO_TNL_LAST = 0xFF,
};
struct lorvo_tunnel_label {
    u32 type;
    const char* label_prefix; // "" ends the table
};
// Rows tried in order; the first whose prefix begins a label's name gives the label's tunnel type.
extern const lorvo_tunnel_label lorvo_tunnel_label_table[];

// ---- walking the sections of a lorvo segment -----------------------------------------------------------
// The entry at `index` of a section of `sect_type` holding `sect_size` bytes, or NULL when the index is past
// the section's count, its limit or its size; `value` gets what the entry kind reports.
typedef const u8* (*lorvo_pkg_entry_fn)(u32 sect_type, const u8* section, u16 sect_size, u32 index,
                                        u32* value);

// Enumeration state of a walk; zeroed by the caller before the first call.
struct lorvo_pkg_walk {
    const u8* buf_table; // the segment's buffer table (u32 count, then the buffers)
    u32 buf_idx;
    u32 type; // the section type wanted
    const u8* buf;
    u32 sect_idx;
    u32 entry_idx;
    lorvo_pkg_entry_fn handler;
    u32 sect_type; // the section found
    const u8* sect;
    u16 sect_size;
};

const u8* lorvo_label_entry_at(u32 sect_type, const u8* section, u16 sect_size, u32 index, u32* value);
const u8* lorvo_tunnel_tcam_entry_at(u32 sect_type, const u8* section, u16 sect_size, u32 index, u32* value);
const u8* lorvo_fv_entry_at(u32 sect_type, const u8* section, u16 sect_size, u32 index, u32* value);

// The first call passes the segment, the section type and the entry callback; later calls pass NULL
// segment and continue. NULL when no entry is left.
const u8* lorvo_walk_pkg_entries(const u8* lorvo_seg, lorvo_pkg_walk* state, u32 sect_type, u32* value,
                                 lorvo_pkg_entry_fn handler);
// Label names one by one (label section type on the first call, 0 to continue); NULL at the end or for a
// type outside the label types.
const char* lorvo_walk_labels(const u8* lorvo_seg, u32 sect_type, lorvo_pkg_walk* state, u16* value);
// 0 and the value of the first label whose name is exactly `name`; -12 none; -1 null segment.
lorvo_status lorvo_lookup_label_value(const u8* lorvo_seg, const char* name, u32 sect_type, u16* value);
// 0 and the first tunnel TCAM entry at `addr`; -12 (entry NULL) none; -1 null segment.
lorvo_status lorvo_lookup_tunnel_tcam_entry(const u8* lorvo_seg, u16 addr, const u8** entry);

// ---- whole packages --------------------------------------------------------------------------------------
// 0, -12 (wrong format version, no segment, a value out of range, a name without its terminator) or -52 (a
// table, segment, buffer, section or entry past what holds it).
lorvo_status lorvo_verify_pkg(const u8* pkg, u32 len);
// The checks of the header and its segment table alone (no format version, no segment contents): 0, -12
// (no segment) or -52.
lorvo_status lorvo_check_pkg_segments(const u8* pkg, u32 len);
// Copies the caller's buffer, loads the copy and keeps it on success (an earlier copy is freed then).
lorvo_status lorvo_copy_and_init_pkg(lorvo_hw* hw, const u8* buf, u32 len);
lorvo_status lorvo_load_pkg(lorvo_hw* hw, u8* pkg, u32 len);
// Frees the kept copy; `seg` null, the tunnel table empty.
void lorvo_release_pkg_copy(lorvo_hw* hw);
// The first segment of the type in offset-table order, or NULL (a verified package).
u8* lorvo_find_seg_in_pkg(lorvo_hw* hw, u32 seg_type, u8* pkg);
// The lorvo segment's buffer table: its u32 count, then the buffers (a verified package).
u8* lorvo_get_pkg_buf_table(u8* lorvo_seg);
// Records the versions and names of the package (when one is given) and of the firmware's active package.
lorvo_status lorvo_init_pkg_info(lorvo_hw* hw, u8* pkg);
lorvo_status lorvo_download_pkg(lorvo_hw* hw, u8* lorvo_seg);
lorvo_status lorvo_dwnld_cfg_bufs(lorvo_hw* hw, u8* bufs, u32 count);
void lorvo_set_pkg_mask_regs(lorvo_hw* hw);

// ---- firmware locks (access LORVO_RES_READ or LORVO_RES_WRITE) ---------------------------------------
// -103 when the firmware already runs the package (loaded through another PCI function).
lorvo_status lorvo_acquire_global_cfg_lock(lorvo_hw* hw, u16 access);
void lorvo_release_global_cfg_lock(lorvo_hw* hw);
lorvo_status lorvo_acquire_change_lock(lorvo_hw* hw, u16 access);
void lorvo_release_change_lock(lorvo_hw* hw);

// ---- firmware commands ---------------------------------------------------------------------------------
// A rejected buffer gives its error offset and info (either pointer may be NULL); the download returns the
// complement of the error info (-100 when no info pointer is given or the complement is not negative).
lorvo_status lorvo_aq_download_pkg(lorvo_hw* hw, u8* buf, u16 buf_size, BOOLEAN last_buf, u32* error_offset,
                                   u32* error_info, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_upload_section(lorvo_hw* hw, u8* buf, u16 buf_size, lorvo_aq_cmd_details* cd);
// -100 for a rejected buffer.
lorvo_status lorvo_aq_update_pkg(lorvo_hw* hw, u8* buf, u16 buf_size, BOOLEAN last_buf, u32* error_offset,
                                 u32* error_info, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_get_pkg_info_list(lorvo_hw* hw, u8* buf, u16 buf_size, lorvo_aq_cmd_details* cd);
// Sends `count` buffers (LORVO_PKG_BUF_BYTES apart) under the change lock, the last with the last bit.
lorvo_status lorvo_send_update_bufs(lorvo_hw* hw, u8* bufs, u32 count);

// ---- update buffers built in the package's buffer layout -------------------------------------------------
struct lorvo_build_buf {
    u8 buf[LORVO_PKG_BUF_BYTES];
    u16 reserved_section_table_entries;
};
lorvo_build_buf* lorvo_build_buf_alloc(lorvo_hw* hw);
lorvo_status lorvo_build_buf_reserve(lorvo_build_buf* bld, u16 count);
lorvo_status lorvo_build_buf_unreserve(lorvo_build_buf* bld, u16 count);
void* lorvo_build_buf_add_section(lorvo_build_buf* bld, u32 type, u16 size);
u16 lorvo_build_buf_free_space(const lorvo_build_buf* bld);
u16 lorvo_build_buf_section_count(const lorvo_build_buf* bld);
u8* lorvo_build_buf_data(lorvo_build_buf* bld);
void lorvo_build_buf_free(lorvo_hw* hw, lorvo_build_buf* bld);
// A buffer with one section of the type and size; `section` gets its data. NULL on any failure.
lorvo_build_buf* lorvo_build_buf_one_section(lorvo_hw* hw, u32 type, u16 size, void** section);

// ---- ternary keys: a key of `key_size` bytes is a key half followed by its inverse half ------------------
// Writes `len` value bytes at `offset` of both halves; the masks may be NULL (update all bits, no
// don't-care, no NVM match). -12 for an odd size, a range past the half, or more than one NVM-match bit.
lorvo_status lorvo_write_tcam_key(u8* key, u16 key_size, const u8* val, const u8* upd, const u8* dc,
                                  const u8* nm, u16 offset, u16 len);
// Rebuilds the key and inverse bytes bit by bit (bits not updated keep their value); -12 when a bit is
// both don't-care and NVM match.
lorvo_status lorvo_make_key_byte(u8 val, u8 upd, u8 dc, u8 nm, u8* key, u8* key_inv);
BOOLEAN lorvo_count_bits_at_most(const u8* mask, u16 size, u16 max);

// ---- tunnel ports ----------------------------------------------------------------------------------------
// Rebuilds the tunnel table from the segment's tunnel labels; the number of entries.
u16 lorvo_scan_tunnel_labels(lorvo_hw* hw, const u8* lorvo_seg);
// -14 port already programmed, -13 no free valid entry of the type, -11, or the update's status.
lorvo_status lorvo_add_tunnel_port(lorvo_hw* hw, u32 type, u16 port);
// -1 no entry holds the port (or none is programmed, with `all`), -11, or the update's status.
lorvo_status lorvo_remove_tunnel_ports(lorvo_hw* hw, u16 port, BOOLEAN all);
BOOLEAN lorvo_find_tunnel_by_port(lorvo_hw* hw, u16 port, u16* index);
BOOLEAN lorvo_find_free_tunnel_entry(lorvo_hw* hw, u32 type, u16* index);
// Programs the in-use ports again after a reset.
lorvo_status lorvo_replay_tunnels(lorvo_hw* hw);
