// Fuzz target: 100-gigabit packet-pipeline packages as a user hands them to the package operations. The
// input is the package file, held in a buffer of exactly its length. Each run checks the package and its
// segment table; a package that passes has its segments found, its versions and names read, and every walk
// the library makes over it run to its end: the labels of every label type, the tunnel TCAM, the switch
// field vectors, the label and TCAM look-ups and the tunnel scan. Every byte must be read inside the
// package: the address sanitizer stops the run on a read past it, and every walk must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "module7/shared/lorvo_flex_pipe.h"

namespace {

// Walks every entry of one section type to its end and touches the last byte of each.
void WalkAll(const u8* seg, u32 type, lorvo_pkg_entry_fn handler, u32 entryBytes) {
    lorvo_pkg_walk state{};
    u32 value = 0;
    for (const u8* e = lorvo_walk_pkg_entries(seg, &state, type, &value, handler); e != NULL;
         e = lorvo_walk_pkg_entries(NULL, &state, 0, &value, NULL)) {
        volatile u8 last = e[entryBytes - 1];
        (void)last;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A package is a few buffers of 4 KB; larger inputs only slow the run down.
    if (size > 0x40000) {
        return 0;
    }
    std::vector<u8> pkg(data, data + size);
    const u32 len = static_cast<u32>(size);
    (void)lorvo_check_pkg_segments(pkg.data(), len);
    if (lorvo_verify_pkg(pkg.data(), len) != LORVO_SUCCESS) {
        return 0;
    }
    auto hw = std::make_unique<lorvo_hw>();
    std::memset(hw.get(), 0, sizeof(*hw));
    const u8* meta = lorvo_find_seg_in_pkg(hw.get(), LORVO_SEG_TYPE_METADATA, pkg.data());
    if (meta != NULL) {
        volatile u8 name = meta[LORVO_META_PKG_NAME_AT + LORVO_PKG_NAME_BYTES - 1];
        (void)name;
    }
    const u8* seg = lorvo_find_seg_in_pkg(hw.get(), LORVO_SEG_TYPE_LORVO, pkg.data());
    if (seg == NULL) {
        return 0;
    }
    for (u32 type = LORVO_SID_LBL_FIRST; type <= LORVO_SID_LBL_LAST; type++) {
        lorvo_pkg_walk state{};
        u16 value = 0;
        for (const char* name = lorvo_walk_labels(seg, type, &state, &value); name != NULL;
             name = lorvo_walk_labels(NULL, 0, &state, &value)) {
            volatile size_t n = std::strlen(name);
            (void)n;
        }
    }
    WalkAll(seg, LORVO_SID_TUNNEL_TCAM, lorvo_tunnel_tcam_entry_at, LORVO_TUNNEL_TCAM_BYTES);
    WalkAll(seg, LORVO_SID_SWITCH_FV, lorvo_fv_entry_at, LORVO_FV_BYTES);
    u16 value = 0;
    (void)lorvo_lookup_label_value(seg, "TNL_VXLAN", LORVO_SID_LBL_TUNNEL, &value);
    const u8* entry = NULL;
    (void)lorvo_lookup_tunnel_tcam_entry(seg, value, &entry);
    const u16 count = lorvo_scan_tunnel_labels(hw.get(), seg);
    for (u32 i = 0; i < count; i++) {
        if (hw->tnl.tbl[i].valid) {
            volatile u8 last = hw->tnl.tbl[i].tcam_entry[LORVO_TUNNEL_TCAM_BYTES - 1];
            (void)last;
        }
    }
    return 0;
}
