// Packet-pipeline packages of the 100-gigabit shared code: the package check, the download under the global
// configuration lock, the kept copy, the firmware's package list, section walks, update buffers, ternary keys
// and tunnel ports.
#include "lorvo_flex_pipe.h"
#include "lorvo_pipe_tables.h"

#include <cstring>

#include "hwaprim.h"
#include "lorvo_bringup.h"
#include "lorvo_cmd.h"
#include "lorvo_regs.h"

// Checks a pipeline package image, sends its buffers to the firmware, and later changes tunnel
// ports by sending small update buffers. A load verifies the whole image first, because the
// segment search and the walks then follow its offsets and counts directly; it next records
// versions and names, scans the tunnel labels and downloads under the global configuration lock.
// The walks keep their position in a caller-owned state. The segment pointer and the tunnel
// entries kept in the hardware structure point into the package image, so that image must outlive
// them. Port changes patch a TCAM entry taken from the package and go out under the change lock.
const lorvo_tunnel_label lorvo_tunnel_label_table[] = {
    {LORVO_TNL_VXLAN, "TNL_VXLAN"},
    {LORVO_TNL_GTPC, "TNL_GTPC"},
    {LORVO_TNL_GTPC_TEID, "TNL_GTPC_TEID"},
    // The same text as the row before it: the scan never reaches this row.
    {LORVO_TNL_GTP, "TNL_GTPC"},
    {LORVO_TNL_GTPU_TEID, "TNL_GTPU_TEID"},
    {LORVO_TNL_VXLAN_GPE, "TNL_VXLAN_GPE"},
    {LORVO_TNL_GENEVE, "TNL_GENEVE"},
    {LORVO_TNL_NAT, "TNL_NAT"},
    {LORVO_TNL_ROCE_V2, "TNL_ROCE_V2"},
    {LORVO_TNL_MPLSO_UDP, "TNL_MPLSO_UDP"},
    {LORVO_TNL_UDP2_END, "TNL_UDP2_END"},
    {LORVO_TNL_UPD_END, "TNL_UPD_END"},
    {LORVO_TNL_LAST, ""},
};

namespace {

// lorvo_verify_pkg compares all four bytes for equality, so a package with a higher or a lower
// format version is refused alike.
constexpr u8 kFormatVersion[LORVO_PKG_VER_BYTES] = {1, 0, 0, 0};
// One byte more than the name field, so that a name filling the whole field still gets its
// terminator.
constexpr u32 kNameText = LORVO_PKG_NAME_BYTES + 1u;

u16 Get16(const u8* p) {
    return lorvo_buf_get16(p);
}
u32 Get32(const u8* p) {
    return lorvo_buf_get32(p);
}

// The scan covers the full field when no zero is found, so the caller must already have shown that
// `bytes` bytes lie inside the buffer.
bool HasTerminator(const u8* text, u32 bytes) {
    return std::memchr(text, 0, bytes) != NULL;
}

// A 32-byte name as printable text, whatever the source holds.
void NameText(char (&out)[kNameText], const u8* name) {
    std::memcpy(out, name, LORVO_PKG_NAME_BYTES);
    // Names from the firmware's package list reach this point without a terminator check, and the
    // debug output prints them with %s.
    out[LORVO_PKG_NAME_BYTES] = '\0';
}

bool IsLabelSection(u32 type) {
    return type >= LORVO_SID_LBL_FIRST && type <= LORVO_SID_LBL_LAST;
}

using PipeBlock = lorvo_pipe_block_size;

// The pipeline-table kind of a section type, 0 for another type.
u32 PipeKind(u32 type, const PipeBlock** block) {
    // Each pipeline block has its own base id, and its kinds sit at fixed distances above that
    // base. Subtracting the base turns a section id into a kind that is the same for all blocks.
    // `*block` is written only on a hit, so it keeps the caller's value when 0 is returned.
    for (const PipeBlock& b : lorvo_pipe_block_sizes) {
        if (type >= b.sid_base + LORVO_PIPE_KIND_PTYPE && type <= b.sid_base + LORVO_PIPE_KIND_FV) {
            *block = &b;
            return type - b.sid_base;
        }
    }
    return 0;
}

// Where the entries of a section kind the library reads begin and how long each is; false for the kinds
// it does not interpret.
struct EntryLayout {
    // `at` is counted from the start of the section, whose first two bytes hold the entry count;
    // `bytes` is the length of one entry.
    u32 at;
    u32 bytes;
};
// A false return leaves `*layout` unset, so callers must test the result before they use it.
bool SectionEntries(u32 type, EntryLayout* layout) {
    const PipeBlock* block = NULL;
    if (IsLabelSection(type)) {
        *layout = {LORVO_LABEL_ENTRIES_AT, LORVO_LABEL_BYTES};
    } else if (type == LORVO_SID_TUNNEL_TCAM) {
        *layout = {LORVO_TUNNEL_TCAM_ENTRIES_AT, LORVO_TUNNEL_TCAM_BYTES};
    } else {
        switch (PipeKind(type, &block)) {
        case LORVO_PIPE_KIND_PTYPE:
        case LORVO_PIPE_KIND_REDIR:
            *layout = {4u, 1u};
            break;
        case LORVO_PIPE_KIND_VSI:
            *layout = {4u, sizeof(u16)};
            break;
        case LORVO_PIPE_KIND_TCAM:
            *layout = {2u, LORVO_PIPE_TCAM_ENTRY_BYTES};
            break;
        // The entry length depends on the block: its field vector is counted in 16-bit words, so
        // 24 words make 48-byte entries. `block` is set here, because PipeKind fills it whenever
        // it returns a kind.
        case LORVO_PIPE_KIND_FV:
            *layout = {4u, block->fv_words * 2u};
            break;
        // This also catches the 0 that PipeKind returns for an id outside the pipeline blocks.
        default:
            return false;
        }
    }
    return true;
}

bool IsVsiTableSection(u32 type) {
    const PipeBlock* block = NULL;
    return PipeKind(type, &block) == LORVO_PIPE_KIND_VSI;
}

// A section of a verified buffer: its entries within its size, label names terminated, VSI groups in range.
lorvo_status CheckSection(const u8* sect, u32 type, u32 size) {
    EntryLayout layout;
    // A kind without a known layout passes here; CheckBuffer has already held its offset and size
    // inside the buffer's data.
    if (!SectionEntries(type, &layout)) {
        return LORVO_SUCCESS;
    }
    // This comes before the count is read, so that a section too short for its own header is
    // refused first.
    if (size < layout.at) {
        return LORVO_ERR_BUF_TOO_SHORT;
    }
    const u32 count = Get16(sect);
    // The product is formed in 64 bits and compared with the section's size. A redirection section
    // has a 4-byte header and 1-byte entries, so a count of 10 needs a size of at least 14. Spare
    // bytes after the last entry are accepted.
    if (layout.at + static_cast<u64>(count) * layout.bytes > size) {
        return LORVO_ERR_BUF_TOO_SHORT;
    }
    for (u32 i = 0; i < count; i++) {
        const u8* entry = sect + layout.at + i * layout.bytes;
        // lorvo_walk_labels hands the name out as a C string in place, so a label without a zero
        // in its field would let a reader run into the next entry.
        if (IsLabelSection(type) && !HasTerminator(entry + LORVO_LABEL_NAME_AT, LORVO_LABEL_NAME_BYTES)) {
            return LORVO_ERR_CFG;
        }
        // Only the bits under the index mask are compared with the limit; other bits in the word
        // do not affect the result.
        if (IsVsiTableSection(type) && (Get16(entry) & LORVO_VSI_GROUP_INDEX_MASK) >= LORVO_MAX_VSI) {
            return LORVO_ERR_CFG;
        }
    }
    return LORVO_SUCCESS;
}

// A buffer as the download sends it (its data end) and the walks read it: the section table and every
// section inside the data, sections on 4-byte boundaries.
lorvo_status CheckBuffer(const u8* buf) {
    // A buffer starts with two 16-bit words, the section count and the end of its data, followed
    // by the section table. Each table entry holds a 32-bit type, a 16-bit offset and a 16-bit
    // size, and offsets count from the start of the buffer.
    const u32 count = Get16(buf);
    const u32 dataEnd = Get16(buf + 2);
    if (count == 0 || count > LORVO_PKG_MAX_SECTIONS) {
        return LORVO_ERR_CFG;
    }
    const u32 tableEnd = LORVO_PKG_BUF_HDR_BYTES + count * LORVO_PKG_SECT_ENTRY_BYTES;
    // The data end is later passed to the firmware command as the buffer length, so it must not
    // exceed the fixed buffer size, and it must at least cover the section table.
    if (dataEnd > LORVO_PKG_BUF_BYTES || dataEnd < tableEnd) {
        return LORVO_ERR_BUF_TOO_SHORT;
    }
    for (u32 i = 0; i < count; i++) {
        const u8* entry = buf + LORVO_PKG_BUF_HDR_BYTES + i * LORVO_PKG_SECT_ENTRY_BYTES;
        const u32 type = Get32(entry);
        const u32 offset = Get16(entry + 4);
        const u32 size = Get16(entry + 6);
        if (offset % LORVO_PKG_SECT_ALIGN != 0) {
            return LORVO_ERR_CFG;
        }
        // A section may not overlap the table, be empty or run past the data end. Both operands
        // come from 16-bit fields, so their sum cannot wrap in 32 bits. Overlap between two
        // sections is not tested.
        if (offset < tableEnd || size == 0 || size > LORVO_PKG_SECT_MAX_SIZE || offset + size > dataEnd) {
            return LORVO_ERR_BUF_TOO_SHORT;
        }
        const lorvo_status status = CheckSection(buf + offset, type, size);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// The lorvo segment's three tables one after the other inside the segment, then each buffer.
lorvo_status CheckLorvoSegment(const u8* seg, u64 size) {
    // `at` is 64 bits wide because each count is a raw 32-bit number from the image: multiplied by
    // the entry size it can exceed 32 bits, and a wrapped sum would pass the size test.
    u64 at = LORVO_SEG_DEVICE_TABLE_AT;
    const u32 entryBytes[] = {LORVO_SEG_DEVICE_ENTRY_BYTES, LORVO_SEG_NVM_ENTRY_BYTES, LORVO_PKG_BUF_BYTES};
    u32 buffers = 0;
    for (u32 bytes : entryBytes) {
        // The table's count word must itself lie inside the segment before it is read.
        if (at + LORVO_SEG_TABLE_COUNT_BYTES > size) {
            return LORVO_ERR_BUF_TOO_SHORT;
        }
        const u32 count = Get32(seg + at);
        at += LORVO_SEG_TABLE_COUNT_BYTES + static_cast<u64>(count) * bytes;
        if (at > size) {
            return LORVO_ERR_BUF_TOO_SHORT;
        }
        // Overwritten on each pass, so after the loop it holds the count of the last table, the
        // one with the buffers.
        buffers = count;
    }
    // `at` now stands just behind the last buffer; stepping back by the whole table gives the
    // first one. With no buffers the loop below does not run and the segment is accepted.
    const u8* first = seg + (at - static_cast<u64>(buffers) * LORVO_PKG_BUF_BYTES);
    for (u32 i = 0; i < buffers; i++) {
        const lorvo_status status = CheckBuffer(first + static_cast<u64>(i) * LORVO_PKG_BUF_BYTES);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// Steps over the device table and the NVM table, each a count word followed by its entries, and
// returns the address of the buffer table's own count word; the buffers begin right after that
// word. No length is tested here, so the segment must have passed CheckLorvoSegment.
const u8* BufTable(const u8* lorvo_seg) {
    const u8* at = lorvo_seg + LORVO_SEG_DEVICE_TABLE_AT;
    at += LORVO_SEG_TABLE_COUNT_BYTES + static_cast<u64>(Get32(at)) * LORVO_SEG_DEVICE_ENTRY_BYTES;
    at += LORVO_SEG_TABLE_COUNT_BYTES + static_cast<u64>(Get32(at)) * LORVO_SEG_NVM_ENTRY_BYTES;
    return at;
}

// Follows the offset table without a length to test against, so the package must have passed
// lorvo_check_pkg_segments. When several segments share a type, the one listed first is returned.
const u8* FirstSegOfType(const u8* pkg, u32 seg_type) {
    const u32 count = Get32(pkg + LORVO_PKG_SEG_COUNT_AT);
    for (u32 i = 0; i < count; i++) {
        const u8* seg = pkg + Get32(pkg + LORVO_PKG_SEG_OFFSETS_AT + 4u * i);
        if (Get32(seg + LORVO_SEG_TYPE_AT) == seg_type) {
            return seg;
        }
    }
    return NULL;
}

// ---- walks ----------------------------------------------------------------------------------------------

// Ends the walk for good: a later continuation finds nothing.
const u8* EndWalk(lorvo_pkg_walk* state) {
    // Without `buf_table` NextBuffer has nothing to continue from, and without `sect`
    // lorvo_walk_pkg_entries returns before it calls the handler.
    state->buf_table = NULL;
    state->buf = NULL;
    state->sect = NULL;
    return NULL;
}

// A non-null table starts at buffer 0 whatever the state held before; NULL moves on to the next
// buffer of the table remembered in the state.
const u8* NextBuffer(const u8* table, lorvo_pkg_walk* state) {
    if (table != NULL) {
        state->buf_table = table;
        state->buf_idx = 0;
    } else if (state->buf_table != NULL) {
        state->buf_idx++;
    } else {
        return NULL;
    }
    if (state->buf_idx >= Get32(state->buf_table)) {
        return EndWalk(state);
    }
    const u8* buf = state->buf_table + LORVO_SEG_TABLE_COUNT_BYTES +
                    static_cast<u64>(state->buf_idx) * LORVO_PKG_BUF_BYTES;
    const u32 count = Get16(buf);
    const u32 dataEnd = Get16(buf + 2);
    // A buffer with an impossible header ends the whole walk rather than being skipped, so later
    // buffers are not visited either.
    if (count == 0 || count > LORVO_PKG_MAX_SECTIONS || dataEnd < LORVO_PKG_BUF_MIN_DATA_END ||
        dataEnd > LORVO_PKG_BUF_BYTES) {
        return EndWalk(state);
    }
    return buf;
}

// Moves to the next section of the current buffer while there is one, otherwise to section 0 of
// the next buffer. A non-null table skips the first branch, so a reused state begins afresh.
bool NextSection(const u8* table, lorvo_pkg_walk* state) {
    if (table == NULL && state->buf != NULL && state->sect_idx + 1 < Get16(state->buf)) {
        state->sect_idx++;
        return true;
    }
    state->buf = NextBuffer(table, state);
    state->sect_idx = 0;
    return state->buf != NULL;
}

// The wanted type is stored when a walk starts and read from the state afterwards, which is why
// continuations can pass 0. Starting from the next section, it searches on across buffers until
// the type matches.
const u8* FindSection(const u8* table, lorvo_pkg_walk* state, u32 type) {
    if (table != NULL) {
        state->type = type;
    }
    if (!NextSection(table, state)) {
        return EndWalk(state);
    }
    const u8* entry = NULL;
    for (;;) {
        entry = state->buf + LORVO_PKG_BUF_HDR_BYTES + state->sect_idx * LORVO_PKG_SECT_ENTRY_BYTES;
        if (Get32(entry) == state->type) {
            break;
        }
        if (!NextSection(NULL, state)) {
            return EndWalk(state);
        }
    }
    const u32 offset = Get16(entry + 4);
    const u32 size = Get16(entry + 6);
    // The section is held inside the fixed buffer size here, not inside the buffer's data end. A
    // section that fails ends the walk.
    if (offset < LORVO_PKG_SECT_MIN_OFFSET || offset >= LORVO_PKG_BUF_BYTES || size == 0 ||
        size > LORVO_PKG_SECT_MAX_SIZE || offset + size > LORVO_PKG_BUF_BYTES) {
        return EndWalk(state);
    }
    state->sect_type = state->type;
    state->sect = state->buf + offset;
    state->sect_size = static_cast<u16>(size);
    return state->sect;
}

// The entry at `index` of `bytes` each from `at`, inside the section's count, a limit and its size.
const u8* EntryAt(const u8* section, u16 sect_size, u32 index, u32 at, u32 bytes, u32 limit) {
    // The size is tested before the count is read from the section. An index past the count gives
    // NULL, which is how a walk learns that the section is used up.
    if (section == NULL || sect_size < at || index >= limit || index >= Get16(section)) {
        return NULL;
    }
    // The end of the entry is compared with the section's size too, so a count larger than the
    // section can hold yields NULL. With entries of 8 bytes from offset 4, index 2 covers bytes 20
    // to 27 and needs a size of at least 28.
    const u64 start = at + static_cast<u64>(index) * bytes;
    return start + bytes <= sect_size ? section + start : NULL;
}

} // namespace

// The value argument is unused: lorvo_walk_labels passes NULL for it and reads the value from the
// start of the label entry that is returned.
const u8* lorvo_label_entry_at(u32 sect_type, const u8* section, u16 sect_size, u32 index, u32* value) {
    (void)sect_type;
    (void)value;
    return EntryAt(section, sect_size, index, LORVO_LABEL_ENTRIES_AT, LORVO_LABEL_BYTES,
                   LORVO_LABEL_MAX_ENTRIES);
}

const u8* lorvo_tunnel_tcam_entry_at(u32 sect_type, const u8* section, u16 sect_size, u32 index, u32* value) {
    (void)value;
    // Any other section type is refused, because its entries would be read with the wrong length.
    if (sect_type != LORVO_SID_TUNNEL_TCAM) {
        return NULL;
    }
    return EntryAt(section, sect_size, index, LORVO_TUNNEL_TCAM_ENTRIES_AT, LORVO_TUNNEL_TCAM_BYTES,
                   LORVO_TUNNEL_TCAM_MAX_ENTRIES);
}

const u8* lorvo_fv_entry_at(u32 sect_type, const u8* section, u16 sect_size, u32 index, u32* value) {
    if (sect_type != LORVO_SID_SWITCH_FV) {
        return NULL;
    }
    // The all-ones limit leaves the section's count and size as the effective bounds. The value
    // returned with an entry is the section's first profile id plus the index: with a first id of
    // 16, entry 3 reports 19.
    const u8* entry = EntryAt(section, sect_size, index, LORVO_FV_ENTRIES_AT, LORVO_FV_BYTES, 0xFFFFFFFFu);
    if (entry != NULL && value != NULL) {
        *value = Get16(section + LORVO_FV_PROF_ID_AT) + index;
    }
    return entry;
}

// The first call passes the segment, the section type and a handler; later calls pass a null
// segment and the same state, and their type and handler arguments are ignored. The result points
// into the package and is not a copy. The segment must have been verified, since BufTable follows
// its counts.
const u8* lorvo_walk_pkg_entries(const u8* lorvo_seg, lorvo_pkg_walk* state, u32 sect_type, u32* value,
                                 lorvo_pkg_entry_fn handler) {
    if (state == NULL) {
        return NULL;
    }
    if (lorvo_seg != NULL) {
        if (FindSection(BufTable(lorvo_seg), state, sect_type) == NULL) {
            return NULL;
        }
        state->entry_idx = 0;
        state->handler = handler;
    } else {
        // The index moves on before the handler is asked, so the state always names the entry
        // returned last.
        state->entry_idx++;
    }
    // A zeroed state that was never started, or one that has ended, has no section here and gives
    // NULL.
    if (state->handler == NULL || state->sect == NULL) {
        return NULL;
    }
    const u8* entry =
        state->handler(state->sect_type, state->sect, state->sect_size, state->entry_idx, value);
    if (entry != NULL) {
        return entry;
    }
    // The handler has refused the index, so this section is finished: the walk moves to the next
    // section of the stored type and starts again at its entry 0.
    if (FindSection(NULL, state, 0) == NULL) {
        return NULL;
    }
    state->entry_idx = 0;
    return state->handler(state->sect_type, state->sect, state->sect_size, state->entry_idx, value);
}

const char* lorvo_walk_labels(const u8* lorvo_seg, u32 sect_type, lorvo_pkg_walk* state, u16* value) {
    // Type 0 is let through because continuation calls pass it; the real type is then taken from
    // the state.
    if (sect_type != 0 && !IsLabelSection(sect_type)) {
        return NULL;
    }
    const u8* label = lorvo_walk_pkg_entries(lorvo_seg, state, sect_type, NULL, lorvo_label_entry_at);
    if (label == NULL) {
        return NULL;
    }
    if (value != NULL) {
        *value = Get16(label);
    }
    return reinterpret_cast<const char*>(label + LORVO_LABEL_NAME_AT);
}

// Compares whole names, unlike the tunnel scan, which compares prefixes. The first label that
// matches wins, `value` may be NULL when the caller only asks whether the label exists, and a
// missing name gives LORVO_ERR_CFG.
lorvo_status lorvo_lookup_label_value(const u8* lorvo_seg, const char* name, u32 sect_type, u16* value) {
    if (lorvo_seg == NULL || name == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The state starts zeroed, so that no buffer or section of an earlier walk is taken up.
    lorvo_pkg_walk state = {};
    u16 labelValue = 0;
    for (const char* label = lorvo_walk_labels(lorvo_seg, sect_type, &state, &labelValue); label != NULL;
         label = lorvo_walk_labels(NULL, 0, &state, &labelValue)) {
        if (std::strncmp(label, name, LORVO_LABEL_NAME_BYTES) == 0) {
            if (value != NULL) {
                *value = labelValue;
            }
            return LORVO_SUCCESS;
        }
    }
    return LORVO_ERR_CFG;
}

lorvo_status lorvo_lookup_tunnel_tcam_entry(const u8* lorvo_seg, u16 addr, const u8** entry) {
    // Cleared before anything can fail, so a caller that ignores the status still gets no stale
    // pointer. On success the pointer leads into the package segment itself and is good for as
    // long as that memory is.
    if (entry != NULL) {
        *entry = NULL;
    }
    if (lorvo_seg == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_pkg_walk state = {};
    for (const u8* e = lorvo_walk_pkg_entries(lorvo_seg, &state, LORVO_SID_TUNNEL_TCAM, NULL,
                                              lorvo_tunnel_tcam_entry_at);
         e != NULL; e = lorvo_walk_pkg_entries(NULL, &state, 0, NULL, NULL)) {
        // The first 16 bits of a TCAM entry hold its address, which is what the label's value is
        // compared with.
        if (Get16(e) == addr) {
            if (entry != NULL) {
                *entry = e;
            }
            return LORVO_SUCCESS;
        }
    }
    return LORVO_ERR_CFG;
}

// ---- whole packages --------------------------------------------------------------------------------------

lorvo_status lorvo_check_pkg_segments(const u8* pkg, u32 len) {
    // Checks only what the segment search needs: each offset, header and size inside `len`. The
    // contents of the segments are left to lorvo_verify_pkg.
    if (pkg == NULL) {
        return LORVO_ERR_PARAM;
    }
    if (len < LORVO_PKG_MIN_BYTES) {
        return LORVO_ERR_BUF_TOO_SHORT;
    }
    const u32 count = Get32(pkg + LORVO_PKG_SEG_COUNT_AT);
    if (count == 0) {
        return LORVO_ERR_CFG;
    }
    // The 64-bit constant keeps the product from wrapping: a count of 0x40000000 times 4 would be
    // 0 in 32 bits and would pass.
    if (LORVO_PKG_SEG_OFFSETS_AT + 4ull * count > len) {
        return LORVO_ERR_BUF_TOO_SHORT;
    }
    for (u32 i = 0; i < count; i++) {
        const u64 offset = Get32(pkg + LORVO_PKG_SEG_OFFSETS_AT + 4u * i);
        // The header must fit before the size and type are read from it; `offset` is 64 bits wide,
        // so the sum cannot wrap.
        if (offset + LORVO_SEG_HDR_BYTES > len) {
            return LORVO_ERR_BUF_TOO_SHORT;
        }
        const u8* seg = pkg + offset;
        const u64 size = Get32(seg + LORVO_SEG_SIZE_AT);
        const u64 least = Get32(seg + LORVO_SEG_TYPE_AT) == LORVO_SEG_TYPE_METADATA ? LORVO_META_SEG_BYTES
                                                                                    : LORVO_SEG_HDR_BYTES;
        // The size counts from the segment's start and includes its header. A metadata segment has
        // a higher minimum, because its package version and name are read without a further length
        // test.
        if (offset + size > len || size < least) {
            return LORVO_ERR_BUF_TOO_SHORT;
        }
    }
    return LORVO_SUCCESS;
}

// A null or too short image passes over the version comparison and is refused by
// lorvo_check_pkg_segments, which then chooses the error code. After that, each segment needs a
// terminated name, and the two known types get checks of their own.
lorvo_status lorvo_verify_pkg(const u8* pkg, u32 len) {
    // The format version first, when there is a header to hold it.
    if (pkg != NULL && len >= LORVO_PKG_MIN_BYTES &&
        std::memcmp(pkg + LORVO_PKG_FMT_VER_AT, kFormatVersion, sizeof(kFormatVersion)) != 0) {
        return LORVO_ERR_CFG;
    }
    lorvo_status status = lorvo_check_pkg_segments(pkg, len);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    const u32 count = Get32(pkg + LORVO_PKG_SEG_COUNT_AT);
    for (u32 i = 0; i < count && status == LORVO_SUCCESS; i++) {
        const u8* seg = pkg + Get32(pkg + LORVO_PKG_SEG_OFFSETS_AT + 4u * i);
        const u32 type = Get32(seg + LORVO_SEG_TYPE_AT);
        if (!HasTerminator(seg + LORVO_SEG_NAME_AT, LORVO_PKG_NAME_BYTES)) {
            status = LORVO_ERR_CFG;
        } else if (type == LORVO_SEG_TYPE_METADATA) {
            status = HasTerminator(seg + LORVO_META_PKG_NAME_AT, LORVO_PKG_NAME_BYTES) ? LORVO_SUCCESS
                                                                                       : LORVO_ERR_CFG;
        } else if (type == LORVO_SEG_TYPE_LORVO) {
            // The size was held inside the image by lorvo_check_pkg_segments, so it can serve as
            // the limit for the segment's tables.
            status = CheckLorvoSegment(seg, Get32(seg + LORVO_SEG_SIZE_AT));
        }
    }
    return status;
}

// Returns a pointer into the caller's package, so it is valid for as long as the package is. The
// offsets are followed without a length, so the package must have been verified first.
u8* lorvo_find_seg_in_pkg(lorvo_hw* hw, u32 seg_type, u8* pkg) {
    LORVO_TRACE(hw);
    if (pkg == NULL) {
        return NULL;
    }
    lorvo_debug(hw, LORVO_DBG_INIT, "Package version: %d.%d.%d.%d\n", pkg[0], pkg[1], pkg[2], pkg[3]);
    return const_cast<u8*>(FirstSegOfType(pkg, seg_type));
}

u8* lorvo_get_pkg_buf_table(u8* lorvo_seg) {
    return lorvo_seg == NULL ? NULL : const_cast<u8*>(BufTable(lorvo_seg));
}

// With a package it records the versions and names of the package and of its lorvo segment; in
// both cases it then asks the firmware for its own list. A null package therefore means that only
// the firmware's side is refreshed.
lorvo_status lorvo_init_pkg_info(lorvo_hw* hw, u8* pkg) {
    LORVO_TRACE(hw);
    char name[kNameText];
    if (pkg != NULL) {
        const u8* meta = lorvo_find_seg_in_pkg(hw, LORVO_SEG_TYPE_METADATA, pkg);
        if (meta == NULL) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Did not find metadata segment in driver package\n");
            return LORVO_ERR_CFG;
        }
        std::memcpy(hw->pkg_ver, meta + LORVO_META_PKG_VER_AT, LORVO_PKG_VER_BYTES);
        std::memcpy(hw->pkg_name, meta + LORVO_META_PKG_NAME_AT, LORVO_PKG_NAME_BYTES);
        NameText(name, hw->pkg_name);
        lorvo_debug(hw, LORVO_DBG_INIT, "Pkg: %d.%d.%d.%d, %s\n", hw->pkg_ver[0], hw->pkg_ver[1],
                    hw->pkg_ver[2], hw->pkg_ver[3], name);
        const u8* seg = lorvo_find_seg_in_pkg(hw, LORVO_SEG_TYPE_LORVO, pkg);
        if (seg == NULL) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Did not find lorvo segment in driver package\n");
            return LORVO_ERR_CFG;
        }
        std::memcpy(hw->lorvo_seg_ver, seg + LORVO_SEG_VER_AT, LORVO_PKG_VER_BYTES);
        std::memcpy(hw->lorvo_seg_name, seg + LORVO_SEG_NAME_AT, LORVO_PKG_NAME_BYTES);
        NameText(name, hw->lorvo_seg_name);
        lorvo_debug(hw, LORVO_DBG_INIT, "Lorvo Pkg: %d.%d.%d.%d, %s\n", hw->lorvo_seg_ver[0],
                    hw->lorvo_seg_ver[1], hw->lorvo_seg_ver[2], hw->lorvo_seg_ver[3], name);
    }
    u8* list = static_cast<u8*>(HwaAllocateMemory(LORVO_PKG_INFO_LIST_BYTES, __FILE__, __LINE__));
    if (list == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    const lorvo_status status = lorvo_aq_get_pkg_info_list(hw, list, LORVO_PKG_INFO_LIST_BYTES, NULL);
    if (status == LORVO_SUCCESS) {
        u32 count = Get32(list);
        // The count comes from the firmware, and the cap bounds how far the loop reads into the
        // list buffer.
        if (count > LORVO_PKG_INFO_MAX_ENTRIES) {
            count = LORVO_PKG_INFO_MAX_ENTRIES;
        }
        for (u32 i = 0; i < count; i++) {
            const u8* entry = list + LORVO_PKG_INFO_ENTRIES_AT + i * LORVO_PKG_INFO_ENTRY_BYTES;
            // Room for four letters and the terminator. An entry that is active and held in NVM,
            // but neither active at boot nor modified, is logged as "AN".
            char flags[5];
            u32 used = 0;
            const u32 flagAt[] = {LORVO_PKG_INFO_IS_ACTIVE_AT, LORVO_PKG_INFO_IS_ACTIVE_AT_BOOT_AT,
                                  LORVO_PKG_INFO_IS_MODIFIED_AT, LORVO_PKG_INFO_IS_IN_NVM_AT};
            const char flagLetter[] = {'A', 'B', 'M', 'N'};
            for (u32 f = 0; f < 4; f++) {
                if (entry[flagAt[f]] != 0) {
                    flags[used++] = flagLetter[f];
                }
            }
            flags[used] = '\0';
            const u8* ver = entry + LORVO_PKG_INFO_VER_AT;
            // If the list marks more than one entry as active, the last one is kept.
            if (entry[LORVO_PKG_INFO_IS_ACTIVE_AT] != 0) {
                std::memcpy(hw->active_pkg_ver, ver, LORVO_PKG_VER_BYTES);
                std::memcpy(hw->active_pkg_name, entry + LORVO_PKG_INFO_NAME_AT, LORVO_PKG_NAME_BYTES);
            }
            NameText(name, entry + LORVO_PKG_INFO_NAME_AT);
            lorvo_debug(hw, LORVO_DBG_INIT, "Pkg[%d]: %d.%d.%d.%d,%s,%s\n", static_cast<int>(i), ver[0],
                        ver[1], ver[2], ver[3], name, flags);
        }
    }
    // Reached after a failed command as well, so the list is released on both paths.
    HwaFreeMemory(list, __FILE__, __LINE__);
    return status;
}

void lorvo_set_pkg_mask_regs(lorvo_hw* hw) {
    lorvo_wr32(hw, LORVO_PKG_MASK_LOW, LORVO_PKG_MASK_LOW_VALUE);
    lorvo_wr32(hw, LORVO_PKG_MASK_HIGH, LORVO_PKG_MASK_HIGH_VALUE);
}

lorvo_status lorvo_dwnld_cfg_bufs(lorvo_hw* hw, u8* bufs, u32 count) {
    LORVO_TRACE(hw);
    if (bufs == NULL || count == 0) {
        return LORVO_ERR_PARAM;
    }
    // Metadata buffers hold what only this library reads: none of them goes to the firmware.
    if ((Get32(bufs + LORVO_PKG_BUF_HDR_BYTES) & LORVO_PKG_METADATA_SECTION) != 0) {
        // The first section's type decides for the whole call: when it marks metadata, nothing is
        // sent, the lock is not taken and the result is success.
        return LORVO_SUCCESS;
    }
    // Errors from the lock go back unchanged, including LORVO_ERR_AQ_NO_WORK, which lorvo_load_pkg
    // tells apart as a package that is already loaded.
    lorvo_status status = lorvo_acquire_global_cfg_lock(hw, LORVO_RES_WRITE);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < count; i++) {
        u8* buf = bufs + static_cast<u64>(i) * LORVO_PKG_BUF_BYTES;
        bool last = i + 1 == count;
        // The firmware has to be told which buffer is the last, so the loop looks one buffer
        // ahead. With three buffers of which the third is metadata, the second goes out with the
        // last flag set and the loop stops after it.
        if (!last) {
            const u8* next = buf + LORVO_PKG_BUF_BYTES;
            // The count is tested first, because a buffer without sections has no table entry
            // whose type could be read.
            last =
                Get16(next) != 0 && (Get32(next + LORVO_PKG_BUF_HDR_BYTES) & LORVO_PKG_METADATA_SECTION) != 0;
        }
        // The firmware writes its error answer over the buffer's head: read the type first.
        const u32 type = Get32(buf + LORVO_PKG_BUF_HDR_BYTES);
        u32 errOffset = 0;
        u32 errInfo = 0;
        status =
            lorvo_aq_download_pkg(hw, buf, Get16(buf + 2), last ? TRUE : FALSE, &errOffset, &errInfo, NULL);
        lorvo_debug(hw, LORVO_DBG_INIT,
                    "lorvo_dwnld_cfg_bufs: buff: %d, section type: %x status %x info %d\n",
                    static_cast<int>(i), type, static_cast<u32>(status), static_cast<int>(errInfo));
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Pkg download failed: err %d off %d inf %d\n", status,
                        static_cast<int>(errOffset), static_cast<int>(errInfo));
            break;
        }
        // Only metadata can follow at this point, or nothing at all.
        if (last) {
            break;
        }
    }
    // The failing path breaks out of the loop instead of returning, so the lock is given back in
    // both cases.
    lorvo_release_global_cfg_lock(hw);
    return status;
}

lorvo_status lorvo_download_pkg(lorvo_hw* hw, u8* lorvo_seg) {
    LORVO_TRACE(hw);
    if (lorvo_seg == NULL) {
        return LORVO_ERR_PARAM;
    }
    const u8* ver = lorvo_seg + LORVO_SEG_VER_AT;
    lorvo_debug(hw, LORVO_DBG_INIT, "Segment version: %d.%d.%d.%d\n", ver[0], ver[1], ver[2], ver[3]);
    char name[kNameText];
    NameText(name, lorvo_seg + LORVO_SEG_NAME_AT);
    lorvo_debug(hw, LORVO_DBG_INIT, "Seg: type 0x%X, size %d, name %s\n",
                Get32(lorvo_seg + LORVO_SEG_TYPE_AT), static_cast<int>(Get32(lorvo_seg + LORVO_SEG_SIZE_AT)),
                name);
    u8* table = lorvo_get_pkg_buf_table(lorvo_seg);
    const u32 count = Get32(table);
    lorvo_debug(hw, LORVO_DBG_INIT, "Seg buf count: %d\n", static_cast<int>(count));
    // The buffers start behind the table's count word, which is why the pointer is moved while the
    // count is passed separately.
    return lorvo_dwnld_cfg_bufs(hw, table + LORVO_SEG_TABLE_COUNT_BYTES, count);
}

// On success `hw->seg` and the tunnel entries point into `pkg`, so the caller must keep that
// memory for as long as they are used; lorvo_copy_and_init_pkg does this with a copy of its own.
lorvo_status lorvo_load_pkg(lorvo_hw* hw, u8* pkg, u32 len) {
    LORVO_TRACE(hw);
    if (pkg == NULL || len == 0) {
        return LORVO_ERR_PARAM;
    }
    // This has to come first: the steps below follow offsets and counts inside the package without
    // a length to test them against.
    lorvo_status status = lorvo_verify_pkg(pkg, len);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "failed to verify pkg (err: %d)\n", status);
        return status;
    }
    status = lorvo_init_pkg_info(hw, pkg);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    u8* seg = lorvo_find_seg_in_pkg(hw, LORVO_SEG_TYPE_LORVO, pkg);
    if (seg == NULL) {
        lorvo_debug(hw, LORVO_DBG_INIT, "no lorvo segment in package.\n");
        return LORVO_ERR_CFG;
    }
    // This replaces the tunnel table before the download is known to succeed, so a failed load
    // leaves it rewritten; lorvo_copy_and_init_pkg puts the earlier table back in that case.
    lorvo_scan_tunnel_labels(hw, seg);
    status = lorvo_download_pkg(hw, seg);
    // This is logged separately but still returned as a failure, so `hw->seg` is not set and the
    // mask registers are not written.
    if (status == LORVO_ERR_AQ_NO_WORK) {
        lorvo_debug(hw, LORVO_DBG_INIT, "package previously loaded - no work.\n");
    }
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "package load failed, %d\n", status);
        return status;
    }
    // Set only after the firmware took the download, so a failed load keeps the segment pointer of
    // the package loaded before.
    hw->seg = seg;
    lorvo_set_pkg_mask_regs(hw);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_copy_and_init_pkg(lorvo_hw* hw, const u8* buf, u32 len) {
    LORVO_TRACE(hw);
    if (hw == NULL || buf == NULL || len == 0) {
        return LORVO_ERR_PARAM;
    }
    // The load works on this private copy, so the caller may release `buf` as soon as the call
    // returns.
    u8* copy = static_cast<u8*>(lorvo_memdup(hw, buf, len, LORVO_NONDMA_TO_NONDMA));
    if (copy == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // The tunnel entries point into the package they were scanned from: a load that keeps no copy must
    // leave them pointing into the copy still kept (or leave none).
    const lorvo_tunnel_table kept = hw->tnl;
    const lorvo_status status = lorvo_load_pkg(hw, copy, len);
    if (status != LORVO_SUCCESS) {
        // The table is restored before the copy is freed, so no entry is left pointing into
        // released memory. `hw->seg` needs no such step, as a failed load does not change it.
        hw->tnl = kept;
        HwaFreeMemory(copy, __FILE__, __LINE__);
        return status;
    }
    // The earlier copy can go now: the successful load has moved both the segment pointer and the
    // tunnel entries to the new one.
    if (hw->pkg_copy != NULL) {
        HwaFreeMemory(hw->pkg_copy, __FILE__, __LINE__);
    }
    hw->pkg_copy = copy;
    hw->pkg_size = len;
    return LORVO_SUCCESS;
}

void lorvo_release_pkg_copy(lorvo_hw* hw) {
    if (hw == NULL) {
        return;
    }
    if (hw->pkg_copy != NULL) {
        HwaFreeMemory(hw->pkg_copy, __FILE__, __LINE__);
    }
    // With the pointer cleared, a second call frees nothing.
    hw->pkg_copy = NULL;
    hw->pkg_size = 0;
    hw->seg = NULL;
    // Its entries point into the copy just freed.
    std::memset(&hw->tnl, 0, sizeof(hw->tnl));
}

// ---- firmware locks ------------------------------------------------------------------------------------

lorvo_status lorvo_acquire_global_cfg_lock(lorvo_hw* hw, u16 access) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_acquire_global_cfg_lock");
    const lorvo_status status =
        lorvo_acquire_res(hw, LORVO_GLOBAL_CFG_LOCK_RES_ID, access, LORVO_GLOBAL_CFG_LOCK_TIMEOUT_MS);
    // No work to do is logged and still returned, so the caller does not hold the lock in that
    // case and must not release it.
    if (status == LORVO_ERR_AQ_NO_WORK) {
        lorvo_debug(hw, LORVO_DBG_INIT, "Global config lock: No work to do\n");
    }
    return status;
}

void lorvo_release_global_cfg_lock(lorvo_hw* hw) {
    (void)lorvo_release_res(hw, LORVO_GLOBAL_CFG_LOCK_RES_ID);
}

lorvo_status lorvo_acquire_change_lock(lorvo_hw* hw, u16 access) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_acquire_change_lock");
    return lorvo_acquire_res(hw, LORVO_CHANGE_LOCK_RES_ID, access, LORVO_CHANGE_LOCK_TIMEOUT_MS);
}

void lorvo_release_change_lock(lorvo_hw* hw) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_release_change_lock");
    (void)lorvo_release_res(hw, LORVO_CHANGE_LOCK_RES_ID);
}

// ---- firmware commands ---------------------------------------------------------------------------------

namespace {

// Download and update: one buffer the firmware reads; a rejected buffer comes back with the error offset
// and info in its head. Only a firmware answer carries them: a command that failed on the way has none.
lorvo_status SendPkgBuffer(lorvo_hw* hw, u16 opcode, u8* buf, u16 buf_size, BOOLEAN last_buf,
                           u32* error_offset, u32* error_info, bool* answered_error,
                           lorvo_aq_cmd_details* cd) {
    if (error_offset != NULL) {
        *error_offset = 0;
    }
    if (error_info != NULL) {
        *error_info = 0;
    }
    *answered_error = false;
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opcode);
    desc.flags |= LORVO_AQ_FLAG_RD | LORVO_AQ_FLAG_BUF;
    // The flag tells the firmware that no further buffer of this sequence follows.
    if (last_buf) {
        lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, LORVO_AQC_PKG_LAST_BUF);
    }
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    // The two error words are read only when the firmware itself rejected the command and the
    // buffer can hold both of them. In other cases they stay at the zeros set above, and
    // `answered_error` stays false.
    if (status == LORVO_ERR_AQ_ERROR && desc.retval != 0 && buf != NULL && buf_size >= 8) {
        *answered_error = true;
        if (error_offset != NULL) {
            *error_offset = Get32(buf + LORVO_PKG_ERR_OFFSET_AT);
        }
        if (error_info != NULL) {
            *error_info = Get32(buf + LORVO_PKG_ERR_INFO_AT);
        }
    }
    return status;
}

} // namespace

lorvo_status lorvo_aq_download_pkg(lorvo_hw* hw, u8* buf, u16 buf_size, BOOLEAN last_buf, u32* error_offset,
                                   u32* error_info, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    bool answered = false;
    const lorvo_status status = SendPkgBuffer(hw, LORVO_AQC_OPC_DOWNLOAD_PKG, buf, buf_size, last_buf,
                                              error_offset, error_info, &answered, cd);
    // Without a rejection by the firmware, or without a place for its info word, the command's own
    // status is returned as it is.
    if (status != LORVO_ERR_AQ_ERROR || error_info == NULL || !answered) {
        return status;
    }
    // The complement of the error info tells the failures apart (info 23 gives -24). An info word whose
    // complement is not negative would read as success: the firmware's rejection stays a failure.
    const s32 complement = static_cast<s32>(~*error_info);
    // An info word of 0xFFFFFFFF, for example, has the complement 0, so LORVO_ERR_AQ_ERROR is
    // returned in its place.
    return complement < 0 ? complement : LORVO_ERR_AQ_ERROR;
}

lorvo_status lorvo_aq_update_pkg(lorvo_hw* hw, u8* buf, u16 buf_size, BOOLEAN last_buf, u32* error_offset,
                                 u32* error_info, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    bool answered = false;
    // Unlike the download, an update returns the command's status itself; the firmware's info word
    // reaches the caller only through `error_info`.
    return SendPkgBuffer(hw, LORVO_AQC_OPC_UPDATE_PKG, buf, buf_size, last_buf, error_offset, error_info,
                         &answered, cd);
}

lorvo_status lorvo_aq_upload_section(lorvo_hw* hw, u8* buf, u16 buf_size, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_UPLOAD_SECTION);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    return lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
}

lorvo_status lorvo_aq_get_pkg_info_list(lorvo_hw* hw, u8* buf, u16 buf_size, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_PKG_INFO_LIST);
    // The read flag is not set here, unlike for the download: the buffer carries nothing to the
    // firmware and only receives its answer.
    desc.flags |= LORVO_AQ_FLAG_BUF;
    return lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
}

// `bufs` is a run of fixed-size buffers sent under one hold of the change lock, with the last flag
// on the final one. The first failure stops the run; buffers already accepted are not taken back
// here.
lorvo_status lorvo_send_update_bufs(lorvo_hw* hw, u8* bufs, u32 count) {
    LORVO_TRACE(hw);
    if (bufs == NULL || count == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_status status = lorvo_acquire_change_lock(hw, LORVO_RES_WRITE);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < count; i++) {
        u8* buf = bufs + static_cast<u64>(i) * LORVO_PKG_BUF_BYTES;
        u32 errOffset = 0;
        u32 errInfo = 0;
        status = lorvo_aq_update_pkg(hw, buf, Get16(buf + 2), i + 1 == count ? TRUE : FALSE, &errOffset,
                                     &errInfo, NULL);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Update pkg failed: err %d off %d inf %d\n", status,
                        static_cast<int>(errOffset), static_cast<int>(errInfo));
            break;
        }
    }
    lorvo_release_change_lock(hw);
    return status;
}

// ---- build buffers -------------------------------------------------------------------------------------

lorvo_build_buf* lorvo_build_buf_alloc(lorvo_hw* hw) {
    (void)hw;
    auto* bld = static_cast<lorvo_build_buf*>(HwaAllocateMemory(sizeof(lorvo_build_buf), __FILE__, __LINE__));
    if (bld != NULL) {
        // The data end starts directly behind the header, since no table entry is reserved yet.
        // The section count and the number of reserved entries are not written here, and the
        // functions below expect both to start at zero.
        lorvo_buf_put16(bld->buf + 2, LORVO_PKG_BUF_HDR_BYTES);
    }
    return bld;
}

lorvo_status lorvo_build_buf_reserve(lorvo_build_buf* bld, u16 count) {
    if (bld == NULL) {
        return LORVO_ERR_PARAM;
    }
    // Reserving is possible only before the first section is added: the section table lies in
    // front of the section data, so growing it later would run into that data. The sum is formed
    // in 32 bits, so a large count cannot wrap below the limit.
    if (Get16(bld->buf) != 0 ||
        bld->reserved_section_table_entries + static_cast<u32>(count) > LORVO_PKG_MAX_SECTIONS) {
        return LORVO_ERR_CFG;
    }
    bld->reserved_section_table_entries = static_cast<u16>(bld->reserved_section_table_entries + count);
    // Reserved table space counts as used data, so the first section lands behind the whole table
    // even if some entries stay unused.
    lorvo_buf_put16(bld->buf + 2, static_cast<u16>(Get16(bld->buf + 2) + count * LORVO_PKG_SECT_ENTRY_BYTES));
    return LORVO_SUCCESS;
}

lorvo_status lorvo_build_buf_unreserve(lorvo_build_buf* bld, u16 count) {
    if (bld == NULL) {
        return LORVO_ERR_PARAM;
    }
    // Once a section exists, its offset depends on the reserved table, so entries can be given
    // back only before that.
    if (Get16(bld->buf) != 0 || bld->reserved_section_table_entries < count) {
        return LORVO_ERR_CFG;
    }
    bld->reserved_section_table_entries = static_cast<u16>(bld->reserved_section_table_entries - count);
    lorvo_buf_put16(bld->buf + 2, static_cast<u16>(Get16(bld->buf + 2) - count * LORVO_PKG_SECT_ENTRY_BYTES));
    return LORVO_SUCCESS;
}

// Appends a section and returns where its contents go; the caller fills them in. The pointer lies
// inside the build buffer and ends with it. A refusal leaves the buffer as it was, and a table
// entry must have been reserved beforehand.
void* lorvo_build_buf_add_section(lorvo_build_buf* bld, u32 type, u16 size) {
    if (bld == NULL || type == 0 || size == 0) {
        return NULL;
    }
    // Rounds the data end up to the section alignment. With an alignment of 4, a data end of 13
    // becomes (13 + 3) & ~3 = 16, and an end of 16 stays 16.
    const u32 start = (Get16(bld->buf + 2) + LORVO_PKG_SECT_ALIGN - 1u) & ~(LORVO_PKG_SECT_ALIGN - 1u);
    const u32 count = Get16(bld->buf);
    if (start + size > LORVO_PKG_BUF_BYTES || count >= bld->reserved_section_table_entries) {
        return NULL;
    }
    u8* entry = bld->buf + LORVO_PKG_BUF_HDR_BYTES + count * LORVO_PKG_SECT_ENTRY_BYTES;
    lorvo_buf_put32(entry, type);
    lorvo_buf_put16(entry + 4, static_cast<u16>(start));
    lorvo_buf_put16(entry + 6, size);
    // The end is stored unrounded; any padding is added when the next section is placed.
    lorvo_buf_put16(bld->buf + 2, static_cast<u16>(start + size));
    lorvo_buf_put16(bld->buf, static_cast<u16>(count + 1));
    return bld->buf + start;
}

// Counts from the unrounded data end, so the next section may have slightly less room than this
// once its start is aligned.
u16 lorvo_build_buf_free_space(const lorvo_build_buf* bld) {
    return bld == NULL ? 0 : static_cast<u16>(LORVO_PKG_BUF_BYTES - Get16(bld->buf + 2));
}

u16 lorvo_build_buf_section_count(const lorvo_build_buf* bld) {
    return bld == NULL ? 0 : Get16(bld->buf);
}

u8* lorvo_build_buf_data(lorvo_build_buf* bld) {
    return bld == NULL ? NULL : bld->buf;
}

void lorvo_build_buf_free(lorvo_hw* hw, lorvo_build_buf* bld) {
    (void)hw;
    if (bld != NULL) {
        HwaFreeMemory(bld, __FILE__, __LINE__);
    }
}

// The caller owns the returned buffer and frees it with lorvo_build_buf_free; `*section` points
// inside it and must not be freed on its own. On failure `*section` is NULL and nothing remains
// allocated.
lorvo_build_buf* lorvo_build_buf_one_section(lorvo_hw* hw, u32 type, u16 size, void** section) {
    if (section == NULL) {
        return NULL;
    }
    *section = NULL;
    lorvo_build_buf* bld = lorvo_build_buf_alloc(hw);
    if (bld == NULL) {
        return NULL;
    }
    void* data = lorvo_build_buf_reserve(bld, 1) == LORVO_SUCCESS
                     ? lorvo_build_buf_add_section(bld, type, size)
                     : NULL;
    if (data == NULL) {
        lorvo_build_buf_free(hw, bld);
        return NULL;
    }
    *section = data;
    return bld;
}

// ---- ternary keys --------------------------------------------------------------------------------------

BOOLEAN lorvo_count_bits_at_most(const u8* mask, u16 size, u16 max) {
    u32 count = 0;
    for (u32 i = 0; i < size; i++) {
        if (mask[i] == 0) {
            continue;
        }
        // The allowance is used up and this byte has at least one more bit. With a maximum of 1,
        // the bytes 0x01 and 0x80 stop here at the second byte, while a single 0x03 fails the
        // later test with a count of 2.
        if (count == max) {
            return FALSE;
        }
        count += lorvo_hweight8(mask[i]);
        if (count > max) {
            return FALSE;
        }
    }
    return TRUE;
}

lorvo_status lorvo_make_key_byte(u8 val, u8 upd, u8 dc, u8 nm, u8* key, u8* key_inv) {
    // A bit cannot be both "don't care" and "never match", as the two need opposite encodings.
    if ((dc & nm) != 0 || key == NULL || key_inv == NULL) {
        return LORVO_ERR_CFG;
    }
    u32 k = *key;
    u32 inv = *key_inv;
    for (u32 bit = 0; bit < 8; bit++) {
        const u32 m = 1u << bit;
        if ((upd & m) == 0) {
            // Bits outside `upd` keep what both halves already hold, so part of an existing key
            // can be changed without touching the rest.
            continue;
        }
        if ((dc & m) != 0) {
            k |= m; // don't care: both halves match anything
            inv |= m;
        } else if ((nm & m) != 0) {
            k &= ~m; // never match
            inv &= ~m;
        } else if ((val & m) != 0) {
            // Each bit is stored as a pair, one bit in each half: a one is 0 in `key` and 1 in
            // `key_inv`, and a zero is the reverse. With all bits updated and no masks, the value
            // 0x05 gives a `key` of 0xFA and a `key_inv` of 0x05.
            k &= ~m;
            inv |= m;
        } else {
            k |= m;
            inv &= ~m;
        }
    }
    *key = static_cast<u8>(k);
    *key_inv = static_cast<u8>(inv);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_write_tcam_key(u8* key, u16 key_size, const u8* val, const u8* upd, const u8* dc,
                                  const u8* nm, u16 offset, u16 len) {
    if (key == NULL || val == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The key is two halves of equal length, and `offset` counts within one half. With a size of
    // 10, an offset of 3 and a length of 2, bytes 3 and 4 are written in the first half and bytes
    // 8 and 9 in the second.
    const u32 half = key_size / 2u;
    if (key_size % 2u != 0 || static_cast<u32>(offset) + len > half) {
        return LORVO_ERR_CFG;
    }
    // One never-match bit is enough to keep the whole entry from matching, and a mask with more
    // than one over the written bytes is refused.
    if (nm != NULL && !lorvo_count_bits_at_most(nm, len, 1)) {
        return LORVO_ERR_CFG;
    }
    for (u32 i = 0; i < len; i++) {
        // A null `upd` means that all bits are written, and a null `dc` or `nm` means that no bit
        // is masked. If a byte is refused, the bytes before it have already been changed in the
        // caller's key.
        if (lorvo_make_key_byte(val[i], upd != NULL ? upd[i] : 0xFFu, dc != NULL ? dc[i] : 0u,
                                nm != NULL ? nm[i] : 0u, &key[offset + i], &key[half + offset + i]) != 0) {
            return LORVO_ERR_CFG;
        }
    }
    return LORVO_SUCCESS;
}

// ---- tunnel ports --------------------------------------------------------------------------------------

namespace {

// The loops over the tunnel table take their limit from here, so that a count above the table size
// cannot lead them past its end.
u32 TunnelEntries(const lorvo_hw* hw) {
    return hw->tnl.count < LORVO_TUNNEL_MAX_ENTRIES ? hw->tnl.count : LORVO_TUNNEL_MAX_ENTRIES;
}

} // namespace

u16 lorvo_scan_tunnel_labels(lorvo_hw* hw, const u8* lorvo_seg) {
    // The old table goes first, including the ports recorded as programmed, and it is cleared even
    // when the segment is null.
    std::memset(&hw->tnl, 0, sizeof(hw->tnl));
    if (lorvo_seg == NULL) {
        return 0;
    }
    lorvo_pkg_walk state = {};
    u16 value = 0;
    for (const char* label = lorvo_walk_labels(lorvo_seg, LORVO_SID_LBL_TUNNEL, &state, &value);
         label != NULL && hw->tnl.count < LORVO_TUNNEL_MAX_ENTRIES;
         label = lorvo_walk_labels(NULL, 0, &state, &value)) {
        // First match wins: a longer name that begins with an earlier row's prefix takes that row's type.
        for (const lorvo_tunnel_label* row = lorvo_tunnel_label_table; row->type != LORVO_TNL_LAST; row++) {
            // Only the length of the row's prefix is compared, so a label may carry any suffix.
            // The label's value is the address of the TCAM entry it stands for. A label that
            // matches no row is passed over.
            if (std::strncmp(label, row->label_prefix, std::strlen(row->label_prefix)) == 0) {
                lorvo_tunnel_entry& entry = hw->tnl.tbl[hw->tnl.count++];
                entry.type = row->type;
                entry.tcam_addr = value;
                break;
            }
        }
    }
    for (u32 i = 0; i < hw->tnl.count; i++) {
        lorvo_tunnel_entry& entry = hw->tnl.tbl[i];
        // A label whose address has no TCAM entry in the package keeps a null pointer and `valid`
        // at 0. It still counts in the result, but lorvo_find_free_tunnel_entry does not hand it
        // out.
        if (lorvo_lookup_tunnel_tcam_entry(lorvo_seg, entry.tcam_addr, &entry.tcam_entry) == LORVO_SUCCESS) {
            entry.valid = 1;
        }
    }
    return hw->tnl.count;
}

// The tunnel type plays no part in the match, and `*index` is written only when the port is found.
BOOLEAN lorvo_find_tunnel_by_port(lorvo_hw* hw, u16 port, u16* index) {
    for (u32 i = 0; i < TunnelEntries(hw); i++) {
        if (hw->tnl.tbl[i].in_use && hw->tnl.tbl[i].port == port) {
            if (index != NULL) {
                *index = static_cast<u16>(i);
            }
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN lorvo_find_free_tunnel_entry(lorvo_hw* hw, u32 type, u16* index) {
    for (u32 i = 0; i < TunnelEntries(hw); i++) {
        const lorvo_tunnel_entry& entry = hw->tnl.tbl[i];
        if (entry.type == type && entry.valid && !entry.in_use) {
            if (index != NULL) {
                *index = static_cast<u16>(i);
            }
            return TRUE;
        }
    }
    return FALSE;
}

lorvo_status lorvo_add_tunnel_port(lorvo_hw* hw, u32 type, u16 port) {
    // A port can be programmed once across all tunnel types, so the same port is refused even for
    // a different type.
    if (lorvo_find_tunnel_by_port(hw, port, NULL)) {
        return LORVO_ERR_ALREADY_EXISTS;
    }
    u16 index = 0;
    if (!lorvo_find_free_tunnel_entry(hw, type, &index) || hw->tnl.tbl[index].tcam_entry == NULL) {
        return LORVO_ERR_OUT_OF_RANGE;
    }
    lorvo_tunnel_entry& entry = hw->tnl.tbl[index];
    void* data = NULL;
    lorvo_build_buf* bld = lorvo_build_buf_one_section(
        hw, LORVO_SID_TUNNEL_TCAM, LORVO_TUNNEL_TCAM_ENTRIES_AT + LORVO_TUNNEL_TCAM_BYTES, &data);
    if (bld == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u8* sect = static_cast<u8*>(data);
    // The section starts with its entry count, and a single entry follows.
    lorvo_buf_put16(sect, 1);
    u8* copied = sect + LORVO_TUNNEL_TCAM_ENTRIES_AT;
    // Starting from the package's own entry keeps all bits of the TCAM entry outside the port as
    // the package defined them; the key writer then changes just the port bytes.
    std::memcpy(copied, entry.tcam_entry, LORVO_TUNNEL_TCAM_BYTES);
    u8 value[LORVO_TUNNEL_PORT_KEY_BYTES];
    lorvo_buf_put16(value, port);
    // With null masks the port must match in full. For port 4789, which is 0x12B5, the bytes 0x12
    // and 0xB5 are stored as 0xED and 0x4A in the first half and unchanged in the second.
    lorvo_status status =
        lorvo_write_tcam_key(copied + LORVO_TUNNEL_TCAM_KEY_AT, LORVO_TUNNEL_TCAM_KEY_BYTES, value, NULL,
                             NULL, NULL, LORVO_TUNNEL_PORT_KEY_OFFSET, LORVO_TUNNEL_PORT_KEY_BYTES);
    if (status == LORVO_SUCCESS) {
        status = lorvo_send_update_bufs(hw, lorvo_build_buf_data(bld), 1);
    }
    // The port is recorded only once the firmware has accepted the update, so a failed add leaves
    // the entry free.
    if (status == LORVO_SUCCESS) {
        entry.port = port;
        entry.in_use = 1;
    }
    lorvo_build_buf_free(hw, bld);
    return status;
}

lorvo_status lorvo_remove_tunnel_ports(lorvo_hw* hw, u16 port, BOOLEAN all) {
    u32 selected = 0;
    for (u32 i = 0; i < TunnelEntries(hw); i++) {
        const lorvo_tunnel_entry& entry = hw->tnl.tbl[i];
        // This condition and the one in the copying loop must stay the same: the section is sized
        // from this count, and a wider test below would write past its end.
        if (entry.valid && entry.in_use && entry.tcam_entry != NULL && (all || entry.port == port)) {
            selected++;
        }
    }
    // Nothing to remove is reported as a parameter error, so asking for a port that is not
    // programmed fails before anything is sent.
    if (selected == 0) {
        return LORVO_ERR_PARAM;
    }
    void* data = NULL;
    lorvo_build_buf* bld = lorvo_build_buf_one_section(
        hw, LORVO_SID_TUNNEL_TCAM,
        static_cast<u16>(LORVO_TUNNEL_TCAM_ENTRIES_AT + LORVO_TUNNEL_TCAM_BYTES * selected), &data);
    if (bld == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u8* sect = static_cast<u8*>(data);
    u32 slot = 0;
    for (u32 i = 0; i < TunnelEntries(hw); i++) {
        lorvo_tunnel_entry& entry = hw->tnl.tbl[i];
        if (entry.valid && entry.in_use && entry.tcam_entry != NULL && (all || entry.port == port)) {
            // The entry as the package holds it: without a port.
            std::memcpy(sect + LORVO_TUNNEL_TCAM_ENTRIES_AT + slot * LORVO_TUNNEL_TCAM_BYTES,
                        entry.tcam_entry, LORVO_TUNNEL_TCAM_BYTES);
            // The mark remembers which entries went into the update, so that the loop after the
            // answer frees exactly those.
            entry.marked = 1;
            slot++;
        }
    }
    lorvo_buf_put16(sect, static_cast<u16>(selected));
    const lorvo_status status = lorvo_send_update_bufs(hw, lorvo_build_buf_data(bld), 1);
    // A rejected removal leaves the ports programmed: its marks go too, so that no later removal takes
    // entries it did not select.
    for (u32 i = 0; i < TunnelEntries(hw); i++) {
        lorvo_tunnel_entry& entry = hw->tnl.tbl[i];
        if (entry.marked) {
            if (status == LORVO_SUCCESS) {
                // Type, address and TCAM pointer are kept, so the entry can take a new port at
                // once.
                entry.port = 0;
                entry.in_use = 0;
            }
            entry.marked = 0;
        }
    }
    lorvo_build_buf_free(hw, bld);
    return status;
}

lorvo_status lorvo_replay_tunnels(lorvo_hw* hw) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_replay_tunnels");
    // Every entry is visited: a free one may lie before entries whose ports are programmed.
    for (u32 i = 0; i < TunnelEntries(hw); i++) {
        lorvo_tunnel_entry& entry = hw->tnl.tbl[i];
        if (!entry.in_use) {
            continue;
        }
        // Both values are taken out first, because a successful removal clears the port and frees
        // the entry.
        const u32 type = entry.type;
        const u16 port = entry.port;
        lorvo_status status = lorvo_remove_tunnel_ports(hw, port, FALSE);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "ERR: 0x%x - destroy tunnel port 0x%x\n",
                        static_cast<u32>(status), port);
            return status;
        }
        // The removal has just freed this entry, so the add takes either this one or an earlier
        // free entry of the same type. It cannot land on a later entry, and the loop does not
        // program the same port twice.
        status = lorvo_add_tunnel_port(hw, type, port);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "ERR: 0x%x - create tunnel port 0x%x\n", static_cast<u32>(status),
                        port);
            // The port stays recorded on its entry, so that the next replay programs it again.
            entry.port = port;
            entry.in_use = 1;
            return status;
        }
    }
    return LORVO_SUCCESS;
}
