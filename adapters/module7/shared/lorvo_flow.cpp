// Flow profiles and the per-VSI hash configuration on the receive-hashing block.
#include "lorvo_flow.h"

#include "hwaprim.h"
#include "lorvo_sched.h"

namespace {

constexpr u32 kWordBits = 16;
constexpr u32 kFirstSeg = 0;
constexpr u32 kSecondSeg = 1;
// Segment sizes in bytes.
constexpr u16 kEthBytes = 14;
constexpr u16 kVlanBytes = 2;
constexpr u16 kIpv4Bytes = 20;
constexpr u16 kIpv6Bytes = 40;
constexpr u16 kArpBytes = 28;
constexpr u16 kIcmpBytes = 8;
constexpr u16 kTcpBytes = 20;
constexpr u16 kUdpBytes = 8;
constexpr u16 kSctpBytes = 12;
// Raw fields are extracted as words of this protocol id.
constexpr u8 kProtRaw = 15;
// Protocol ids the field table chooses between.
constexpr u8 kProtIpv4[2] = {32, 33};
constexpr u8 kProtIpv6[2] = {40, 41};
constexpr u8 kProtIcmpIpv4 = 98;
constexpr u8 kProtIcmpIpv6 = 100;
constexpr int kIpv6Adjust[3] = {-4, -8, -16}; // fields 5, 6 and 7 in an IPv6 segment
// One past the last valid field number, so it can stand for "no sibling" without being mistaken
// for a row of kFields.
constexpr u32 kNoSibling = LORVO_FLOW_FIELD_COUNT;

// Describes where a field sits inside its own header. Offsets and sizes are in bits, while the
// segment sizes above and the extraction offsets worked out later are in bytes.
struct FieldRow {
    u32 hdr; // the header bit the field belongs to (0: none)
    u16 off; // bits from the header's start
    u16 bits;
    u8 prot[2]; // first / second segment
};
// The position of a row is its field number, so rows and field constants must keep the same order.
// A row with header 0 suits both IP versions: setting such a field adds no header bit, and the
// caller has to name the version some other way. The two protocol ids differ where the hardware
// tells outer from inner headers.
constexpr FieldRow kFields[LORVO_FLOW_FIELD_COUNT] = {
    {LORVO_FLOW_SEG_HDR_ETH, 0, 48, {1, 4}},
    {LORVO_FLOW_SEG_HDR_ETH, 48, 48, {1, 4}},
    {LORVO_FLOW_SEG_HDR_VLAN, 96, 16, {1, 4}},
    {LORVO_FLOW_SEG_HDR_VLAN, 112, 16, {1, 4}},
    {LORVO_FLOW_SEG_HDR_ETH, 96, 16, {9, 10}},
    {LORVO_FLOW_SEG_HDR_IPV4, 8, 8, {32, 33}},
    {0, 64, 8, {32, 33}},
    {0, 72, 8, {32, 33}},
    {LORVO_FLOW_SEG_HDR_IPV4, 96, 32, {32, 33}},
    {LORVO_FLOW_SEG_HDR_IPV4, 128, 32, {32, 33}},
    {LORVO_FLOW_SEG_HDR_IPV6, 64, 128, {40, 41}},
    {LORVO_FLOW_SEG_HDR_IPV6, 192, 128, {40, 41}},
    {LORVO_FLOW_SEG_HDR_TCP, 0, 16, {49, 49}},
    {LORVO_FLOW_SEG_HDR_TCP, 16, 16, {49, 49}},
    {LORVO_FLOW_SEG_HDR_UDP, 0, 16, {53, 52}},
    {LORVO_FLOW_SEG_HDR_UDP, 16, 16, {53, 52}},
    {LORVO_FLOW_SEG_HDR_SCTP, 0, 16, {96, 96}},
    {LORVO_FLOW_SEG_HDR_SCTP, 16, 16, {96, 96}},
    {LORVO_FLOW_SEG_HDR_TCP, 104, 8, {49, 49}},
    {LORVO_FLOW_SEG_HDR_ARP, 112, 32, {118, 118}},
    {LORVO_FLOW_SEG_HDR_ARP, 192, 32, {118, 118}},
    {LORVO_FLOW_SEG_HDR_ARP, 64, 48, {118, 118}},
    {LORVO_FLOW_SEG_HDR_ARP, 144, 48, {118, 118}},
    {LORVO_FLOW_SEG_HDR_ARP, 48, 16, {118, 118}},
    {LORVO_FLOW_SEG_HDR_ICMP, 0, 8, {98, 98}},
    {LORVO_FLOW_SEG_HDR_ICMP, 8, 8, {98, 98}},
    {LORVO_FLOW_SEG_HDR_BIT9, 96, 32, {64, 64}},
};

// Packet-type bitmaps, as inclusive ranges.
struct Range {
    u16 first;
    u16 last;
};
// The First tables apply to segment 0 and the Second tables to a later, last segment. A type
// missing from a table is dropped from the profile even when the other tables contain it.
constexpr Range kEthFirst[] = {{1, 2},     {6, 7},     {10, 11},   {22, 24},   {26, 31},   {33, 38},
                               {40, 46},   {48, 53},   {55, 61},   {63, 68},   {70, 76},   {78, 83},
                               {85, 90},   {92, 97},   {99, 104},  {106, 112}, {114, 119}, {121, 127},
                               {129, 134}, {136, 142}, {144, 149}, {151, 153}, {256, 259}, {264, 267},
                               {272, 273}, {275, 275}};
constexpr Range kEthSecond[] = {{73, 76}, {78, 83}, {85, 87}, {139, 142}, {144, 149}, {151, 153}};
constexpr Range kVlanSecond[] = {{58, 61}, {63, 68}, {70, 72}, {124, 127}, {129, 134}, {136, 138}};
constexpr Range kArpFirst[] = {{11, 11}};
constexpr Range kIpv4First[] = {{22, 24}, {26, 31}, {33, 38}, {40, 46}, {48, 53},   {55, 61},
                                {63, 68}, {70, 76}, {78, 83}, {85, 87}, {256, 259}, {272, 273}};
constexpr Range kIpv4Second[] = {{29, 31},   {33, 35},   {44, 46},   {48, 50},  {59, 61},   {63, 65},
                                 {74, 76},   {78, 80},   {95, 97},   {99, 101}, {110, 112}, {114, 116},
                                 {125, 127}, {129, 131}, {140, 142}, {144, 146}};
constexpr Range kIpv6First[] = {{88, 90},   {92, 97},   {99, 104},  {106, 112}, {114, 119}, {121, 127},
                                {129, 134}, {136, 142}, {144, 149}, {151, 153}, {264, 267}, {275, 275}};
constexpr Range kIpv6Second[] = {{36, 38},   {40, 42},   {51, 53},   {55, 57},   {66, 68},
                                 {70, 72},   {81, 83},   {85, 87},   {117, 119}, {121, 123},
                                 {132, 134}, {136, 138}, {147, 149}, {151, 153}};
constexpr Range kIcmpFirst[] = {{28, 28}};
constexpr Range kIcmpSecond[] = {{35, 35},   {42, 42},   {50, 50},   {57, 57},   {65, 65},   {72, 72},
                                 {80, 80},   {87, 87},   {94, 94},   {101, 101}, {108, 108}, {116, 116},
                                 {123, 123}, {131, 131}, {138, 138}, {146, 146}, {153, 153}};
constexpr Range kUdpFirst[] = {{24, 24}, {31, 31}, {90, 90}};
constexpr Range kUdpSecond[] = {{31, 31},   {38, 38},   {46, 46},   {53, 53},   {61, 61},   {68, 68},
                                {76, 76},   {83, 83},   {97, 97},   {104, 104}, {112, 112}, {119, 119},
                                {127, 127}, {134, 134}, {142, 142}, {149, 149}};
// TCP and SCTP have one table each for both segment positions; the IP tables applied alongside do
// the narrowing by position.
constexpr Range kTcp[] = {{26, 26},   {33, 33},   {40, 40},   {48, 48},   {55, 55},   {63, 63},
                          {70, 70},   {78, 78},   {85, 85},   {92, 92},   {99, 99},   {106, 106},
                          {114, 114}, {121, 121}, {126, 126}, {129, 129}, {144, 144}, {151, 151}};
constexpr Range kSctp[] = {{27, 27},   {34, 34},   {41, 41},   {49, 49},   {56, 56},   {64, 64},
                           {71, 71},   {79, 79},   {86, 86},   {93, 93},   {100, 100}, {107, 107},
                           {115, 115}, {122, 122}, {130, 130}, {137, 137}, {145, 145}, {152, 152}};

// Narrows the bitmap instead of replacing it: a packet type survives only if it lies in one of the
// ranges and was still set before the call. The range {22, 24} keeps bits 22, 23 and 24. Range
// ends must stay below LORVO_PIPE_PTYPES, since the local mask has just that many bits and nothing
// here checks them.
template <size_t N> void AndRanges(u32* ptypes, const Range (&ranges)[N]) {
    u32 mask[LORVO_BITMAP_WORDS(LORVO_PIPE_PTYPES)] = {};
    for (const Range& r : ranges) {
        for (u32 p = r.first; p <= r.last; p++) {
            lorvo_bitmap_set(static_cast<u16>(p), mask);
        }
    }
    (void)lorvo_bitmap_and(ptypes, ptypes, mask, LORVO_PIPE_PTYPES);
}

// Hash-enable bits and the fields each group hashes.
struct HashGroup {
    u32 first_bit;
    u32 last_bit;
    u64 flds;
};
// The groups do not overlap, and together they cover exactly bits 29 to 36 and 39 to 46.
// lorvo_rss_cfg_from_hash_bits depends on this: a permitted bit without a group would never be
// cleared, and its loop would not end.
constexpr HashGroup kHashGroups[] = {
    {32, 33, LORVO_FLOW_HASH_IPV4 | LORVO_FLOW_HASH_TCP_PORT},
    {29, 31, LORVO_FLOW_HASH_IPV4 | LORVO_FLOW_HASH_UDP_PORT},
    {34, 34, LORVO_FLOW_HASH_IPV4 | LORVO_FLOW_HASH_SCTP_PORT},
    {35, 36, LORVO_FLOW_HASH_IPV4},
    {42, 43, LORVO_FLOW_HASH_IPV6 | LORVO_FLOW_HASH_TCP_PORT},
    {39, 41, LORVO_FLOW_HASH_IPV6 | LORVO_FLOW_HASH_UDP_PORT},
    {44, 44, LORVO_FLOW_HASH_IPV6 | LORVO_FLOW_HASH_SCTP_PORT},
    {45, 46, LORVO_FLOW_HASH_IPV6},
};
// Sets bits first to last, both included. BitRange(35, 36) keeps bits 0 to 36 from the shift, then
// removes bits 0 to 34, which gives 0x1800000000. It needs first <= last <= 63, otherwise a shift
// is out of range or the result is empty.
constexpr u64 BitRange(u32 first, u32 last) {
    return ((~0ull) >> (63 - last)) & ~((1ull << first) - 1);
}
constexpr u64 kHashIpv4Bits = BitRange(29, 36);
constexpr u64 kHashIpv6Bits = BitRange(39, 46);
// The address-only groups of the two IP versions, which are switched on along with any other group
// of the same version.
constexpr u64 kHashIpv4Only = BitRange(35, 36);
constexpr u64 kHashIpv6Only = BitRange(45, 46);
// A hash field that brings in a header outside this set, such as an Ethernet or ARP field, makes
// lorvo_rss_seg_fill refuse the request.
constexpr u32 kRssHdrsAllowed = LORVO_FLOW_SEG_HDR_IPV4 | LORVO_FLOW_SEG_HDR_IPV6 | LORVO_FLOW_SEG_HDR_TCP |
                                LORVO_FLOW_SEG_HDR_UDP | LORVO_FLOW_SEG_HDR_SCTP;
constexpr u32 kRssL4 = LORVO_FLOW_SEG_HDR_TCP | LORVO_FLOW_SEG_HDR_UDP | LORVO_FLOW_SEG_HDR_SCTP;

// Clears the lowest set bit on each turn, so it loops once per set bit: 1010 becomes 1000, then 0,
// and the count is 2. Zero gives 0.
u32 BitCount(u32 v) {
    u32 n = 0;
    for (; v != 0; v &= v - 1) {
        n++;
    }
    return n;
}

// The header bits the fields belong to.
u32 FieldHeaders(u64 flds) {
    // Gives the same header set that lorvo_rss_seg_fill reaches for these fields without
    // additional headers, so the result can be used to look up a stored request.
    u32 hdrs = 0;
    for (u32 f = 0; f < LORVO_FLOW_FIELD_COUNT; f++) {
        if (flds & (1ull << f)) {
            hdrs |= kFields[f].hdr;
        }
    }
    return hdrs;
}

// The list node is embedded in the profile, so the owner's address follows from the node's. The
// list head has no owner around it; loops must stop before converting it.
lorvo_flow_prof* ProfOf(lorvo_list_entry* n) {
    return LORVO_LIST_ENTRY(n, lorvo_flow_prof, l_entry);
}
lorvo_flow_entry* EntryOf(lorvo_list_entry* n) {
    return LORVO_LIST_ENTRY(n, lorvo_flow_entry, l_entry);
}
lorvo_rss_cfg* CfgOf(lorvo_list_entry* n) {
    return LORVO_LIST_ENTRY(n, lorvo_rss_cfg, l_entry);
}

bool ValidBlock(u8 blk) {
    return blk < LORVO_PIPE_BLOCKS;
}

// Frees the caller's match data and the copied actions together with the entry. It does not
// unlink, so an entry that is on a profile's list has to be taken off first.
void FlowEntryFree(lorvo_flow_entry* e) {
    lorvo_free(e->entry);
    lorvo_free(e->acts);
    lorvo_free(e);
}

// Records how a field is matched and where its data lies. An unknown field number is ignored
// without an error. Bits are added to the segment and none are cleared, so the segment should
// start out zeroed.
void FieldStore(lorvo_flow_seg* seg, u32 fld, u32 type, u16 val, u16 mask, u16 last) {
    if (fld >= LORVO_FLOW_FIELD_COUNT) {
        return;
    }
    seg->match |= 1ull << fld;
    if (type == LORVO_FLOW_MATCH_RANGE) {
        seg->range |= 1ull << fld;
    }
    lorvo_flow_field_info* f = &seg->fields[fld];
    f->type = type;
    f->val = val;
    f->mask = mask;
    f->last = last;
    // The header set grows out of the fields, so callers rarely need to name headers themselves.
    // Later checks, packet-type selection and profile matching work from this set.
    seg->hdrs |= kFields[fld].hdr;
}

// The word at `pos` of the field vector being built, reversed for the blocks that fill from the end.
lorvo_status AddWord(lorvo_hw* hw, lorvo_flow_params* params, u8 prot, u8 off, bool may_reverse) {
    const u16 words = hw->blk[params->blk].fv_tbl.fv_words;
    // The first test stops when the block's vector is full, the second keeps the write below
    // inside params->fv. A block with 0 words fails at once.
    if (params->fv_count >= words || words > LORVO_FLOW_FV_MAX) {
        return LORVO_ERR_MAX_LIMIT;
    }
    // With 24 words and 3 already placed, a reversed block puts the next word at 24 - 3 - 1 = 20,
    // other blocks at 3. The count goes up by one in both cases.
    const u32 pos =
        may_reverse && hw->blk[params->blk].fv_tbl.reverse ? words - params->fv_count - 1u : params->fv_count;
    params->fv[pos] = {prot, off};
    params->fv_count++;
    return LORVO_SUCCESS;
}

// Copies the segments and actions, derives packet types and the field vector, and writes the
// profile to the hardware. On failure it returns NULL with the reason in *status and has freed
// what it allocated. The new profile is not on a list yet: lorvo_flow_prof_add links it.
lorvo_flow_prof* ProfCreate(lorvo_hw* hw, u8 blk, u32 dir, u64 prof_id, const lorvo_flow_seg* segs,
                            u8 seg_count, const u8* acts, u8 act_count, lorvo_status* status) {
    auto* prof = static_cast<lorvo_flow_prof*>(lorvo_zalloc(sizeof(lorvo_flow_prof)));
    auto* params = static_cast<lorvo_flow_params*>(lorvo_zalloc(sizeof(lorvo_flow_params)));
    if (prof == NULL || params == NULL) {
        lorvo_free(prof);
        lorvo_free(params);
        *status = LORVO_ERR_NO_MEMORY;
        return NULL;
    }
    // Slots that no field claims keep protocol 0xFF and offset 0xFF, because the vector is passed
    // to the hardware call whole, without a count.
    lorvo_memset(params->fv, 0xFF, sizeof(params->fv), LORVO_NONDMA_MEM);
    params->blk = blk;
    params->prof = prof;
    prof->id = prof_id;
    prof->dir = dir;
    prof->seg_count = seg_count;
    // The profile keeps its own copy, so the caller may free its segments afterwards, as
    // RssAddLocked does. The count must already be known to fit prof->segs; lorvo_flow_prof_add
    // checks it.
    lorvo_memcpy(prof->segs, segs, sizeof(lorvo_flow_seg) * seg_count, LORVO_NONDMA_TO_NONDMA);
    *status = LORVO_SUCCESS;
    if (act_count != 0) {
        prof->acts = static_cast<u8*>(
            lorvo_memdup(hw, acts, act_count * LORVO_FLOW_ACT_BYTES, LORVO_NONDMA_TO_NONDMA));
        prof->act_count = act_count;
        if (prof->acts == NULL) {
            *status = LORVO_ERR_NO_MEMORY;
        }
    }
    // The hardware is written last, after the steps that can fail in software, so an error in the
    // segments leaves no hardware profile behind.
    if (*status == LORVO_SUCCESS) {
        *status = lorvo_flow_process_segs(hw, params);
        if (*status != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Error processing a flow's packet segments\n");
        }
    }
    if (*status == LORVO_SUCCESS) {
        *status =
            lorvo_add_hw_prof(hw, blk, prof_id, reinterpret_cast<const u8*>(params->ptypes), params->fv);
        if (*status != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_INIT, "Error adding a HW flow profile\n");
        }
    }
    // Working memory only: the packet types and the vector have been handed to the hardware call
    // by now, and the profile itself does not keep them.
    lorvo_free(params);
    if (*status != LORVO_SUCCESS) {
        lorvo_free(prof->acts);
        lorvo_free(prof);
        return NULL;
    }
    // The lock is created only for a profile that survives, so the failure path above has no lock
    // to destroy.
    lorvo_list_init_head(&prof->entries);
    lorvo_init_lock(&prof->entries_lock);
    return prof;
}

// The VSI's remembered request for what the profile's last segment hashes.
lorvo_rss_cfg* FindCfg(lorvo_vsi_ctx* vsi, const lorvo_flow_prof* prof) {
    const lorvo_flow_seg* seg = &prof->segs[prof->seg_count - 1];
    for (lorvo_list_entry* n = vsi->rss_list_head.next; n != &vsi->rss_list_head; n = n->next) {
        // Both parts have to agree. The same address fields stored once with a TCP header and once
        // without are two separate requests.
        if (CfgOf(n)->hashed_fields == seg->match && CfgOf(n)->headers == seg->hdrs) {
            return CfgOf(n);
        }
    }
    return NULL;
}

// A request that is already stored counts as success and is not stored twice. That lets
// lorvo_rss_replay run the normal add path over the list without making it grow. The caller must
// hold the VSI's rss_lock.
lorvo_status RssListAdd(lorvo_hw* hw, u16 vsi_handle, const lorvo_flow_prof* prof) {
    lorvo_vsi_ctx* vsi = lorvo_get_vsi_ctx(hw, vsi_handle);
    if (FindCfg(vsi, prof) != NULL) {
        return LORVO_SUCCESS;
    }
    auto* cfg = static_cast<lorvo_rss_cfg*>(lorvo_zalloc(sizeof(lorvo_rss_cfg)));
    if (cfg == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    cfg->hashed_fields = prof->segs[prof->seg_count - 1].match;
    cfg->headers = prof->segs[prof->seg_count - 1].hdrs;
    lorvo_list_add_tail(&cfg->l_entry, &vsi->rss_list_head);
    return LORVO_SUCCESS;
}

// Reads the profile's last segment to find the request, so it has to run before the profile is
// destroyed. A request that is not stored is no error.
void RssListRemove(lorvo_hw* hw, u16 vsi_handle, const lorvo_flow_prof* prof) {
    lorvo_rss_cfg* cfg = FindCfg(lorvo_get_vsi_ctx(hw, vsi_handle), prof);
    if (cfg != NULL) {
        lorvo_list_del(&cfg->l_entry);
        lorvo_free(cfg);
    }
}

bool ProfHasVsis(const lorvo_flow_prof* prof) {
    return lorvo_bitmap_any(prof->vsis, LORVO_MAX_VSI) ? true : false;
}

// Works in three steps: stop if the VSI already hashes exactly these fields, take it out of a
// profile with the same headers but other fields, then join a matching profile or create one. The
// caller holds the VSI's rss_lock, which guards the request list changed here.
lorvo_status RssAddLocked(lorvo_hw* hw, u16 vsi_handle, u64 flds, u32 addl_hdrs) {
    auto* seg = static_cast<lorvo_flow_seg*>(lorvo_zalloc(sizeof(lorvo_flow_seg)));
    if (seg == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    const u8 blk = LORVO_BLK_HASH;
    lorvo_status status = lorvo_rss_seg_fill(seg, flds, addl_hdrs);
    lorvo_flow_prof* prof = NULL;
    if (status == LORVO_SUCCESS) {
        // With both conditions set, a hit means the VSI is already a member of a profile with
        // these headers and fields. Nothing is left to do, and the request list stays as it is.
        prof = lorvo_flow_prof_match(hw, blk, LORVO_FLOW_RX, seg, 1, vsi_handle,
                                     LORVO_FLOW_MATCH_FIELDS | LORVO_FLOW_MATCH_VSI);
        if (prof != NULL) {
            // This return bypasses the common exit, so the temporary segment is freed here.
            lorvo_free(seg);
            return LORVO_SUCCESS;
        }
        // The VSI hashes these headers over other fields: it leaves that profile first.
        prof = lorvo_flow_prof_match(hw, blk, LORVO_FLOW_RX, seg, 1, vsi_handle, LORVO_FLOW_MATCH_VSI);
        if (prof != NULL) {
            status = lorvo_flow_vsi_detach(hw, blk, prof, vsi_handle);
            if (status == LORVO_SUCCESS) {
                // The request must go before the profile does, since the lookup compares against
                // the profile's segment. The profile itself is dropped only when no other VSI
                // shares it.
                RssListRemove(hw, vsi_handle, prof);
                if (!ProfHasVsis(prof)) {
                    status = lorvo_flow_prof_destroy(hw, blk, prof);
                }
            }
        }
    }
    if (status == LORVO_SUCCESS) {
        // This time membership does not matter: a profile that another VSI created for the same
        // headers and fields is shared instead of built again.
        prof = lorvo_flow_prof_match(hw, blk, LORVO_FLOW_RX, seg, 1, vsi_handle, LORVO_FLOW_MATCH_FIELDS);
        if (prof != NULL) {
            status = lorvo_flow_vsi_attach(hw, blk, prof, vsi_handle);
        } else {
            // Headers go in the upper half of the id and fields in the lower: headers 0x5 with
            // fields 0x300 (both IPv4 addresses) give 0x0000000500000300. Different requests
            // therefore get different ids, which lookups by id rely on.
            const u64 id = (static_cast<u64>(seg->hdrs) << 32) | (flds & 0xFFFFFFFFull);
            status = lorvo_flow_prof_add(hw, blk, LORVO_FLOW_RX, id, seg, 1, NULL, 0, &prof);
            if (status == LORVO_SUCCESS) {
                status = lorvo_flow_vsi_attach(hw, blk, prof, vsi_handle);
                // The new profile has no member at this point, so it is taken down again. The
                // caller gets the attach error, not the result of the cleanup.
                if (status != LORVO_SUCCESS) {
                    (void)lorvo_flow_prof_destroy(hw, blk, prof);
                }
            }
        }
        if (status == LORVO_SUCCESS) {
            // The request is remembered only after the hardware has accepted it, so a later replay
            // does not repeat one that failed here.
            status = RssListAdd(hw, vsi_handle, prof);
        }
    }
    lorvo_free(seg);
    return status;
}

lorvo_status RssRemoveLocked(lorvo_hw* hw, u16 vsi_handle, u64 flds, u32 addl_hdrs) {
    auto* seg = static_cast<lorvo_flow_seg*>(lorvo_zalloc(sizeof(lorvo_flow_seg)));
    if (seg == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    const u8 blk = LORVO_BLK_HASH;
    lorvo_status status = lorvo_rss_seg_fill(seg, flds, addl_hdrs);
    if (status == LORVO_SUCCESS) {
        // The lookup ignores VSI membership. If the profile exists but this VSI is not in it, the
        // detach succeeds without touching the hardware and a stored request is still dropped. If
        // there is no such profile, the request list is left alone.
        lorvo_flow_prof* prof =
            lorvo_flow_prof_match(hw, blk, LORVO_FLOW_RX, seg, 1, LORVO_MAX_VSI, LORVO_FLOW_MATCH_FIELDS);
        if (prof == NULL) {
            status = LORVO_ERR_DOES_NOT_EXIST;
        } else {
            status = lorvo_flow_vsi_detach(hw, blk, prof, vsi_handle);
            if (status == LORVO_SUCCESS) {
                RssListRemove(hw, vsi_handle, prof);
                if (!ProfHasVsis(prof)) {
                    status = lorvo_flow_prof_destroy(hw, blk, prof);
                }
            }
        }
    }
    lorvo_free(seg);
    return status;
}

} // namespace

// ---- bit sets
// -----------------------------------------------------------------------------------------------

BOOLEAN lorvo_bitmap_and(u32* result, const u32* a, const u32* b, u16 size) {
    u32 any = 0;
    const u32 words = size / 32u;
    // Each result word depends only on the same word of the inputs, so result may be the same
    // array as a or b. AndRanges uses it that way.
    for (u32 i = 0; i < words; i++) {
        result[i] = a[i] & b[i];
        any |= result[i];
    }
    // Bits past size in the last word keep their old value and do not count towards the return
    // value. For size 40 the mask is 0xFF: the low 8 bits of word 1 are combined and the upper 24
    // stay. A size that is a multiple of 32 must skip this, as there is no further word.
    if (size % 32u != 0) {
        const u32 mask = (1u << (size % 32u)) - 1u;
        result[words] = (result[words] & ~mask) | (a[words] & b[words] & mask);
        any |= result[words] & mask;
    }
    return any != 0 ? TRUE : FALSE;
}

BOOLEAN lorvo_bitmap_any(const u32* bitmap, u16 size) {
    return lorvo_bitmap_any_set(bitmap, size);
}

// A power of two has one set bit, so removing the lowest leaves nothing: 8 & 7 is 0, while 12 & 11
// is 8. Zero would pass that test too and is excluded separately.
BOOLEAN lorvo_is_pow2(u64 value) {
    return value != 0 && (value & (value - 1)) == 0 ? TRUE : FALSE;
}

// ---- segments
// -----------------------------------------------------------------------------------------------

lorvo_status lorvo_flow_hdrs_check(const lorvo_flow_seg* segs, u8 seg_count) {
    for (u8 i = 0; i < seg_count; i++) {
        const u32 h = segs[i].hdrs;
        // A segment needs at least one known header, no unknown ones, and no more than one each
        // from the network and transport groups. The size and packet-type functions rely on this,
        // as their else-if chains look at just the first header that matches.
        if ((h & LORVO_FLOW_SEG_HDRS_VALID) == 0 || (h & ~LORVO_FLOW_SEG_HDRS_VALID) != 0 ||
            BitCount(h & LORVO_FLOW_SEG_HDRS_L3_MASK) > 1 || BitCount(h & LORVO_FLOW_SEG_HDRS_L4_MASK) > 1) {
            return LORVO_ERR_PARAM;
        }
    }
    return LORVO_SUCCESS;
}

// Adds up the fixed header lengths, which is where raw fields may begin. IPv4 with TCP gives 14 +
// 20 + 20 = 54 bytes, and 56 with VLAN. The Ethernet length counts even if its header bit is not
// set. A result of 0 means the size cannot be worked out.
u16 lorvo_flow_seg_size(const lorvo_flow_seg* seg) {
    u16 size = kEthBytes;
    if (seg->hdrs & LORVO_FLOW_SEG_HDR_VLAN) {
        size += kVlanBytes;
    }
    if (seg->hdrs & LORVO_FLOW_SEG_HDR_IPV4) {
        size += kIpv4Bytes;
    } else if (seg->hdrs & LORVO_FLOW_SEG_HDR_IPV6) {
        size += kIpv6Bytes;
    } else if (seg->hdrs & LORVO_FLOW_SEG_HDR_ARP) {
        size += kArpBytes;
    } else if (seg->hdrs & LORVO_FLOW_SEG_HDRS_L4_MASK) {
        return 0; // a transport header needs a network header under it
    }
    if (seg->hdrs & LORVO_FLOW_SEG_HDR_ICMP) {
        size += kIcmpBytes;
    } else if (seg->hdrs & LORVO_FLOW_SEG_HDR_TCP) {
        size += kTcpBytes;
    } else if (seg->hdrs & LORVO_FLOW_SEG_HDR_UDP) {
        size += kUdpBytes;
    } else if (seg->hdrs & LORVO_FLOW_SEG_HDR_SCTP) {
        size += kSctpBytes;
    }
    return size;
}

void lorvo_flow_seg_ptypes(lorvo_flow_params* params, const lorvo_flow_seg* segs, u8 seg_count) {
    // Starts with every packet type allowed; each header below can only take types away. A segment
    // whose headers select no table therefore leaves the set unchanged.
    lorvo_memset(params->ptypes, 0xFF, sizeof(params->ptypes), LORVO_NONDMA_MEM);
    for (u8 i = 0; i < seg_count; i++) {
        // Segments between the first and the last do not narrow the set. With one segment, it is
        // treated as the first.
        if (i != 0 && i != seg_count - 1) {
            continue;
        }
        const u32 h = segs[i].hdrs;
        const bool first = i == 0;
        if (h & LORVO_FLOW_SEG_HDR_ETH) {
            first ? AndRanges(params->ptypes, kEthFirst) : AndRanges(params->ptypes, kEthSecond);
        }
        // On the first segment a VLAN header does not restrict the packet types.
        if ((h & LORVO_FLOW_SEG_HDR_VLAN) && !first) {
            AndRanges(params->ptypes, kVlanSecond);
        }
        if ((h & LORVO_FLOW_SEG_HDR_ARP) && first) {
            AndRanges(params->ptypes, kArpFirst);
        }
        if (h & LORVO_FLOW_SEG_HDR_IPV4) {
            first ? AndRanges(params->ptypes, kIpv4First) : AndRanges(params->ptypes, kIpv4Second);
        } else if (h & LORVO_FLOW_SEG_HDR_IPV6) {
            first ? AndRanges(params->ptypes, kIpv6First) : AndRanges(params->ptypes, kIpv6Second);
        }
        if (h & LORVO_FLOW_SEG_HDR_ICMP) {
            first ? AndRanges(params->ptypes, kIcmpFirst) : AndRanges(params->ptypes, kIcmpSecond);
        } else if (h & LORVO_FLOW_SEG_HDR_UDP) {
            // The tables work together with the IP ones: for a first segment with IPv4 and UDP,
            // types 24, 31 and 90 are candidates here, but 90 is not in the IPv4 table, so 24 and
            // 31 remain.
            first ? AndRanges(params->ptypes, kUdpFirst) : AndRanges(params->ptypes, kUdpSecond);
        } else if (h & LORVO_FLOW_SEG_HDR_TCP) {
            AndRanges(params->ptypes, kTcp);
        } else if (h & LORVO_FLOW_SEG_HDR_SCTP) {
            AndRanges(params->ptypes, kSctp);
        }
    }
}

// Fills in the field's extraction record and adds the 16-bit words that hold it to the vector.
// Neighbouring fields that share a word are added once. It expects build_extraction to have
// cleared the segment's records first.
lorvo_status lorvo_flow_extract_field(lorvo_hw* hw, lorvo_flow_params* params, u8 seg, u32 fld) {
    if (fld >= LORVO_FLOW_FIELD_COUNT) {
        return LORVO_ERR_NOT_IMPL;
    }
    lorvo_flow_seg* s = &params->prof->segs[seg];
    // Segments after the first all use the second protocol column.
    const u32 pos = seg == 0 ? kFirstSeg : kSecondSeg;
    u8 prot = kFields[fld].prot[pos];
    u32 sib = kNoSibling;
    int adj = 0;
    if (fld >= LORVO_FLOW_FIELD_IP_TOS && fld <= LORVO_FLOW_FIELD_IP_PROT) {
        if (s->hdrs & LORVO_FLOW_SEG_HDR_IPV4) {
            prot = kProtIpv4[pos];
            // The TTL and protocol fields are the two halves of one IPv4 word, so each is the
            // other's sibling. The TOS field has no partner in the table.
            if (fld != LORVO_FLOW_FIELD_IP_TOS) {
                sib = fld == LORVO_FLOW_FIELD_IP_TTL ? LORVO_FLOW_FIELD_IP_PROT : LORVO_FLOW_FIELD_IP_TTL;
            }
        } else if (s->hdrs & LORVO_FLOW_SEG_HDR_IPV6) {
            prot = kProtIpv6[pos];
            adj = kIpv6Adjust[fld - LORVO_FLOW_FIELD_IP_TOS];
        }
    } else if (fld == LORVO_FLOW_FIELD_ICMP_TYPE || fld == LORVO_FLOW_FIELD_ICMP_CODE) {
        // The table has a single ICMP protocol id, so the right one is picked here by the IP
        // version. Type and code are the two bytes of one word and are siblings as well.
        prot = (s->hdrs & LORVO_FLOW_SEG_HDR_IPV4) ? kProtIcmpIpv4 : kProtIcmpIpv6;
        sib = fld == LORVO_FLOW_FIELD_ICMP_TYPE ? LORVO_FLOW_FIELD_ICMP_CODE : LORVO_FLOW_FIELD_ICMP_TYPE;
    }
    lorvo_flow_extract* x = &s->fields[fld].extract;
    const int bit = static_cast<int>(kFields[fld].off) + adj;
    x->prot_id = prot;
    // Rounds down to the word the field starts in and turns the word number into bytes. The IPv4
    // protocol field at bit 72 gives word 4, byte offset 8, and a displacement of 8 bits within
    // that word.
    x->off = static_cast<u8>((kFields[fld].off / kWordBits) * 2u);
    x->disp = static_cast<u8>(((bit % 16) + 16) % 16);
    // The running count of words so far, not the mirrored slot that AddWord picks for a reversed
    // block.
    x->idx = params->fv_count;
    // Rounds up to whole words, counting the bits in front of the field. A 48-bit address at
    // displacement 0 takes (0 + 48 + 15) / 16 = 3 words; an 8-bit field at displacement 8 takes 1.
    const u32 words = (x->disp + kFields[fld].bits + kWordBits - 1) / kWordBits;
    u8 off = x->off;
    for (u32 i = 0; i < words; i++, off = static_cast<u8>(off + 2)) {
        if (sib != kNoSibling) {
            const lorvo_flow_extract* sx = &s->fields[sib].extract;
            // Protocol id 0 marks a record that has not been filled in yet. When TTL and protocol
            // are both requested for IPv4, the first adds the word at byte 8 and the second finds
            // it here.
            if (sx->prot_id != 0 && sx->off == off) {
                continue; // the sibling extracts this word already
            }
        }
        const lorvo_status status = AddWord(hw, params, prot, off, true);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// Raw offsets count from the start of the segment, headers included, but the hardware wants them
// from the end of the known headers. A raw field that starts inside those headers is refused.
lorvo_status lorvo_flow_extract_raws(lorvo_hw* hw, lorvo_flow_params* params, u8 seg) {
    lorvo_flow_seg* s = &params->prof->segs[seg];
    // Checked before the array is read, because the count may be larger than the number of raw
    // fields stored.
    if (s->raw_count > LORVO_FLOW_SEG_MAX_RAWS) {
        return LORVO_ERR_MAX_LIMIT;
    }
    // Without raw fields the segment's size is not needed, so a segment whose size cannot be
    // worked out still passes.
    if (s->raw_count == 0) {
        return LORVO_SUCCESS;
    }
    const u16 size = lorvo_flow_seg_size(s);
    if (size == 0) {
        return LORVO_ERR_PARAM;
    }
    for (u8 i = 0; i < s->raw_count; i++) {
        lorvo_flow_raw_field* raw = &s->raws[i];
        if (raw->off < size) {
            return LORVO_ERR_PARAM;
        }
        // The start is rounded down to an even byte, and an odd start becomes a displacement of 8
        // bits. With 54 header bytes, a raw field at 59 begins 5 bytes in: first is 4 and disp is
        // 8.
        const u32 first = (raw->off - size) & ~1u;
        const u32 disp = ((raw->off ^ size) & 1u) ? 8u : 0u;
        // For 4 bytes at displacement 8 this is (32 + 8 + 15) / 16 = 3 words. An empty field at an
        // even distance gives 0 words, and the check below has to leave that case out because
        // words - 1 would wrap.
        const u32 words = (raw->info.last * 8u + disp + kWordBits - 1) / kWordBits;
        // A word's offset is one byte: a field that reaches past it would extract other bytes.
        if (words != 0 && first + 2u * (words - 1u) > 0xFFu) {
            return LORVO_ERR_PARAM;
        }
        lorvo_flow_extract* x = &raw->info.extract;
        x->prot_id = kProtRaw;
        x->off = static_cast<u8>(first);
        x->disp = static_cast<u8>(disp);
        x->idx = params->fv_count;
        u8 off = x->off;
        for (u32 w = 0; w < words; w++, off = static_cast<u8>(off + 2)) {
            const lorvo_status status = AddWord(hw, params, kProtRaw, off, false);
            if (status != LORVO_SUCCESS) {
                return status;
            }
        }
    }
    return LORVO_SUCCESS;
}

// Builds the vector segment by segment: known fields in ascending number, then raw fields. That
// order decides which slot a word gets. The first error stops the work with the vector partly
// filled, and ProfCreate then discards it.
lorvo_status lorvo_flow_build_extraction(lorvo_hw* hw, lorvo_flow_params* params) {
    for (u8 i = 0; i < params->prof->seg_count; i++) {
        // The records are built afresh: a segment copied from a built profile carries the old ones, which
        // would make a field look shared with a sibling that has not been extracted yet.
        lorvo_flow_seg* seg = &params->prof->segs[i];
        for (lorvo_flow_field_info& f : seg->fields) {
            f.extract = {};
        }
        for (lorvo_flow_raw_field& raw : seg->raws) {
            raw.info.extract = {};
        }
        const u64 match = seg->match;
        for (u32 f = 0; f < LORVO_FLOW_FIELD_COUNT; f++) {
            if (match & (1ull << f)) {
                const lorvo_status status = lorvo_flow_extract_field(hw, params, i, f);
                if (status != LORVO_SUCCESS) {
                    return status;
                }
            }
        }
        const lorvo_status status = lorvo_flow_extract_raws(hw, params, i);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// Turns the profile's segments into what the hardware call needs, packet types first and then the
// vector. Blocks other than the flow and hash blocks are refused at the end, so an error in the
// segments is reported ahead of that.
lorvo_status lorvo_flow_process_segs(lorvo_hw* hw, lorvo_flow_params* params) {
    lorvo_flow_seg_ptypes(params, params->prof->segs, params->prof->seg_count);
    const lorvo_status status = lorvo_flow_build_extraction(hw, params);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    return params->blk == LORVO_BLK_FLOW || params->blk == LORVO_BLK_HASH ? LORVO_SUCCESS
                                                                          : LORVO_ERR_NOT_IMPL;
}

// ---- fields
// -------------------------------------------------------------------------------------------------

void lorvo_flow_field_set(lorvo_flow_seg* seg, u32 fld, u16 val_loc, u16 mask_loc, u16 last_loc,
                          BOOLEAN range) {
    // A range is marked twice, in the field's type and in the segment's range bits. The locations
    // are stored as given and not checked.
    FieldStore(seg, fld, range ? LORVO_FLOW_MATCH_RANGE : LORVO_FLOW_MATCH_VALUE, val_loc, mask_loc,
               last_loc);
}

// Reuses the mask and last slots for the prefix location and prefix size, so code reading them has
// to look at the type first.
void lorvo_flow_field_set_prefix(lorvo_flow_seg* seg, u32 fld, u16 val_loc, u16 pref_loc, u8 pref_sz) {
    FieldStore(seg, fld, LORVO_FLOW_MATCH_PREFIX, val_loc, pref_loc, pref_sz);
}

// Adds a match on bytes outside the known headers. The length is in bytes and is kept in the slot
// that holds a range's end for other fields. Returns the new count.
u8 lorvo_flow_raw_add(lorvo_flow_seg* seg, u16 off, u8 len, u16 val_loc, u16 mask_loc) {
    if (seg->raw_count < LORVO_FLOW_SEG_MAX_RAWS) {
        lorvo_flow_raw_field* raw = &seg->raws[seg->raw_count];
        raw->off = off;
        raw->info.type = LORVO_FLOW_MATCH_RAW;
        raw->info.val = val_loc;
        raw->info.mask = mask_loc;
        raw->info.last = len;
    }
    // A third one is counted too: building the profile then refuses it.
    if (seg->raw_count != 0xFF) {
        // Stops at 255, since wrapping round to 0 would make an overfull segment look as if it had
        // no raw fields.
        seg->raw_count++;
    }
    return seg->raw_count;
}

// ---- profiles
// -----------------------------------------------------------------------------------------------

lorvo_flow_prof* lorvo_flow_prof_match(lorvo_hw* hw, u8 blk, u32 dir, const lorvo_flow_seg* segs,
                                       u8 seg_count, u16 vsi_handle, u32 conds) {
    // A NULL next pointer means the block's list has not been set up, which is different from an
    // empty list, whose head points to itself.
    if (!ValidBlock(blk) || hw->fl_profs[blk].next == NULL || seg_count == 0) {
        return NULL;
    }
    // An invalid handle switches the membership test off instead of making the search fail, so
    // callers that need the test must validate the handle first.
    const bool check_vsi = (conds & LORVO_FLOW_MATCH_VSI) && lorvo_is_vsi_handle_valid(hw, vsi_handle);
    lorvo_list_entry* head = &hw->fl_profs[blk];
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        lorvo_flow_prof* p = ProfOf(n);
        if (p->dir != dir || p->seg_count != seg_count) {
            continue;
        }
        if (check_vsi && !lorvo_bitmap_test(p->vsis, vsi_handle)) {
            continue;
        }
        bool same = true;
        for (u8 i = 0; i < seg_count && same; i++) {
            // Headers must be equal in every segment; the fields are compared only on request.
            // Match locations and raw fields play no part, so profiles that differ only in those
            // look the same here. The first hit in list order wins.
            same = p->segs[i].hdrs == segs[i].hdrs &&
                   (!(conds & LORVO_FLOW_MATCH_FIELDS) || p->segs[i].match == segs[i].match);
        }
        if (same) {
            return p;
        }
    }
    return NULL;
}

// Takes no lock. The caller should hold the block's profile lock for as long as it uses the
// result, since a removal frees the profile.
lorvo_flow_prof* lorvo_flow_prof_by_id(lorvo_hw* hw, u8 blk, u64 prof_id) {
    if (!ValidBlock(blk) || hw->fl_profs[blk].next == NULL) {
        return NULL;
    }
    lorvo_list_entry* head = &hw->fl_profs[blk];
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        if (ProfOf(n)->id == prof_id) {
            return ProfOf(n);
        }
    }
    return NULL;
}

u64 lorvo_flow_prof_find(lorvo_hw* hw, u8 blk, u32 dir, const lorvo_flow_seg* segs, u8 seg_count) {
    // The remainder keeps the lock index inside the array for a bad block number; the search
    // itself then refuses the block and the result is the invalid id.
    lorvo_acquire_lock(&hw->fl_profs_locks[blk % LORVO_PIPE_BLOCKS]);
    const lorvo_flow_prof* p =
        lorvo_flow_prof_match(hw, blk, dir, segs, seg_count, LORVO_MAX_VSI, LORVO_FLOW_MATCH_FIELDS);
    lorvo_release_lock(&hw->fl_profs_locks[blk % LORVO_PIPE_BLOCKS]);
    return p != NULL ? p->id : LORVO_FLOW_PROF_ID_INVAL;
}

// Translates the caller's 64-bit id into the byte-sized one. The output is written only when a
// mapping exists.
lorvo_status lorvo_flow_hw_prof_id(lorvo_hw* hw, u8 blk, u64 prof_id, u8* hw_prof_id) {
    const lorvo_prof_map* map = lorvo_find_prof_map(hw, blk, prof_id);
    if (map == NULL) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    *hw_prof_id = map->prof_id;
    return LORVO_SUCCESS;
}

// Checks the arguments, then creates the profile and puts it on the block's list. It does not look
// for an existing profile with the same id: the caller must pick an unused one, because lookups
// return the first match. After an argument error *prof is unchanged; after a failed creation it
// is NULL.
lorvo_status lorvo_flow_prof_add(lorvo_hw* hw, u8 blk, u32 dir, u64 prof_id, const lorvo_flow_seg* segs,
                                 u8 seg_count, const u8* acts, u8 act_count, lorvo_flow_prof** prof) {
    if (seg_count > LORVO_FLOW_SEG_MAX) {
        return LORVO_ERR_MAX_LIMIT;
    }
    if (seg_count == 0) {
        return LORVO_ERR_PARAM;
    }
    if (segs == NULL) {
        return LORVO_ERR_BAD_PTR;
    }
    // Reads the segments, so the count and pointer tests above have to come first.
    lorvo_status status = lorvo_flow_hdrs_check(segs, seg_count);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    if (prof == NULL || (act_count != 0 && acts == NULL)) {
        return LORVO_ERR_BAD_PTR;
    }
    if (!ValidBlock(blk) || hw->fl_profs[blk].next == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&hw->fl_profs_locks[blk]);
    *prof = ProfCreate(hw, blk, dir, prof_id, segs, seg_count, acts, act_count, &status);
    if (*prof != NULL) {
        lorvo_list_add_tail(&(*prof)->l_entry, &hw->fl_profs[blk]);
    }
    lorvo_release_lock(&hw->fl_profs_locks[blk]);
    return status;
}

// Frees the profile's entries, removes it from the hardware and then releases it. Entry pointers
// handed out earlier are invalid afterwards. The caller holds the block's profile lock, because
// the list is changed here.
lorvo_status lorvo_flow_prof_destroy(lorvo_hw* hw, u8 blk, lorvo_flow_prof* prof) {
    lorvo_acquire_lock(&prof->entries_lock);
    while (!lorvo_list_empty(&prof->entries)) {
        lorvo_flow_entry* e = EntryOf(prof->entries.next);
        lorvo_list_del(&e->l_entry);
        FlowEntryFree(e);
    }
    lorvo_release_lock(&prof->entries_lock);
    // If the hardware refuses, the profile stays on the list and can still be found, though its
    // entries are already gone.
    const lorvo_status status = lorvo_remove_hw_prof(hw, blk, prof->id);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_list_del(&prof->l_entry);
    lorvo_destroy_lock(&prof->entries_lock);
    lorvo_free(prof->acts);
    lorvo_free(prof);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_flow_prof_remove(lorvo_hw* hw, u8 blk, u64 prof_id) {
    if (!ValidBlock(blk)) {
        return LORVO_ERR_PARAM;
    }
    // The lookup and the removal share one hold of the lock, so the profile cannot disappear
    // between them.
    lorvo_acquire_lock(&hw->fl_profs_locks[blk]);
    lorvo_flow_prof* prof = lorvo_flow_prof_by_id(hw, blk, prof_id);
    const lorvo_status status =
        prof == NULL ? LORVO_ERR_DOES_NOT_EXIST : lorvo_flow_prof_destroy(hw, blk, prof);
    lorvo_release_lock(&hw->fl_profs_locks[blk]);
    return status;
}

// Adds the VSI to the profile; repeating it succeeds without a hardware call. The bitmap is
// indexed by software handle while the hardware call takes the hardware VSI number, so the two
// must not be mixed. The handle is not checked here.
lorvo_status lorvo_flow_vsi_attach(lorvo_hw* hw, u8 blk, lorvo_flow_prof* prof, u16 vsi_handle) {
    if (lorvo_bitmap_test(prof->vsis, vsi_handle)) {
        return LORVO_SUCCESS;
    }
    const lorvo_status status =
        lorvo_add_prof_to_vsi(hw, blk, lorvo_get_hw_vsi_num(hw, vsi_handle), prof->id);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "HW profile add failed, %d\n", status);
        return status;
    }
    // Set after the hardware call has succeeded, so the bitmap does not claim a membership the
    // hardware lacks.
    lorvo_bitmap_set(vsi_handle, prof->vsis);
    return LORVO_SUCCESS;
}

// The reverse of the attach. A VSI that is not a member counts as success, and after a hardware
// error the bit stays set because the VSI is still treated as attached.
lorvo_status lorvo_flow_vsi_detach(lorvo_hw* hw, u8 blk, lorvo_flow_prof* prof, u16 vsi_handle) {
    if (!lorvo_bitmap_test(prof->vsis, vsi_handle)) {
        return LORVO_SUCCESS;
    }
    const lorvo_status status =
        lorvo_remove_prof_from_vsi(hw, blk, lorvo_get_hw_vsi_num(hw, vsi_handle), prof->id);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "HW profile remove failed, %d\n", status);
        return status;
    }
    lorvo_bitmap_clear(vsi_handle, prof->vsis);
    return LORVO_SUCCESS;
}

// ---- entries
// ------------------------------------------------------------------------------------------------

lorvo_status lorvo_flow_entry_add(lorvo_hw* hw, u8 blk, u64 prof_id, u64 entry_id, u16 vsi_handle, u32 prio,
                                  void* data, const u8* acts, u8 act_count, lorvo_flow_entry** entry) {
    (void)prio; // accepted, not kept
    if (act_count != 0 && acts == NULL) {
        return LORVO_ERR_PARAM;
    }
    // Only the hash block may add an entry without match data.
    if (entry == NULL || (data == NULL && blk != LORVO_BLK_HASH)) {
        return LORVO_ERR_BAD_PTR;
    }
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle) || !ValidBlock(blk)) {
        return LORVO_ERR_PARAM;
    }
    // From here on the function owns data: it ends up in the entry or is freed on failure. The
    // argument errors above return with it still in the caller's hands.
    lorvo_acquire_lock(&hw->fl_profs_locks[blk]);
    lorvo_status status = LORVO_SUCCESS;
    lorvo_flow_prof* prof = lorvo_flow_prof_by_id(hw, blk, prof_id);
    auto* e = prof == NULL ? NULL : static_cast<lorvo_flow_entry*>(lorvo_zalloc(sizeof(lorvo_flow_entry)));
    if (prof == NULL) {
        status = LORVO_ERR_DOES_NOT_EXIST;
    } else if (e == NULL) {
        status = LORVO_ERR_NO_MEMORY;
    } else {
        // Stored before anything else can fail, so that FlowEntryFree releases the data along with
        // the entry on a later error.
        e->entry = data;
        if (act_count != 0) {
            e->acts = static_cast<u8*>(
                lorvo_memdup(hw, acts, act_count * LORVO_FLOW_ACT_BYTES, LORVO_NONDMA_TO_NONDMA));
            e->act_count = act_count;
            status = e->acts == NULL ? LORVO_ERR_NO_MEMORY : LORVO_SUCCESS;
        }
        if (status == LORVO_SUCCESS) {
            // An entry makes its VSI a member of the profile, which must work out before the entry
            // is linked and visible to searches.
            status = lorvo_flow_vsi_attach(hw, blk, prof, vsi_handle);
        }
    }
    if (status == LORVO_SUCCESS) {
        e->id = entry_id;
        e->vsi_handle = vsi_handle;
        e->prof = prof;
        if (blk == LORVO_BLK_FLOW || blk == LORVO_BLK_HASH) {
            // The entry lock is taken inside the block's profile lock; lorvo_flow_prof_destroy
            // uses the same order.
            lorvo_acquire_lock(&prof->entries_lock);
            lorvo_list_add_tail(&e->l_entry, &prof->entries);
            lorvo_release_lock(&prof->entries_lock);
            *entry = e;
        } else {
            status = LORVO_ERR_NOT_IMPL;
        }
    }
    if (status != LORVO_SUCCESS) {
        if (e != NULL) {
            FlowEntryFree(e);
        } else {
            // No entry exists to carry the data, so it is freed directly.
            lorvo_free(data);
        }
    }
    lorvo_release_lock(&hw->fl_profs_locks[blk]);
    return status;
}

// Unlinks the entry and frees it with its data and actions. The VSI stays attached to the profile,
// even if this was its last entry.
lorvo_status lorvo_flow_entry_remove(lorvo_hw* hw, lorvo_flow_entry* entry) {
    (void)hw;
    if (entry == NULL) {
        return LORVO_ERR_PARAM;
    }
    // Read before the entry is freed, as the lock released at the end belongs to the profile.
    lorvo_flow_prof* prof = entry->prof;
    lorvo_acquire_lock(&prof->entries_lock);
    lorvo_list_del(&entry->l_entry);
    FlowEntryFree(entry);
    lorvo_release_lock(&prof->entries_lock);
    return LORVO_SUCCESS;
}

lorvo_flow_entry* lorvo_flow_entry_find(lorvo_hw* hw, u8 blk, u64 entry_id) {
    if (!ValidBlock(blk) || hw->fl_profs[blk].next == NULL) {
        return NULL;
    }
    lorvo_list_entry* head = &hw->fl_profs[blk];
    // Goes through the block's profiles in list order and returns the first entry with the id.
    // Adding an entry does not check for duplicate ids, so a later one with the same id stays
    // hidden.
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        lorvo_flow_prof* p = ProfOf(n);
        for (lorvo_list_entry* m = p->entries.next; m != &p->entries; m = m->next) {
            if (EntryOf(m)->id == entry_id) {
                return EntryOf(m);
            }
        }
    }
    return NULL;
}

// ---- hash configuration
// -------------------------------------------------------------------------------------

lorvo_status lorvo_rss_seg_fill(lorvo_flow_seg* seg, u64 hashed_fields, u32 addl_hdrs) {
    // Expects a zeroed segment, since bits are only added. Hashing needs to know which fields to
    // use but no values to compare, so the locations are left unset.
    for (u32 f = 0; f < LORVO_FLOW_FIELD_COUNT; f++) {
        if (hashed_fields & (1ull << f)) {
            lorvo_flow_field_set(seg, f, LORVO_FLOW_NO_LOCATION, LORVO_FLOW_NO_LOCATION,
                                 LORVO_FLOW_NO_LOCATION, FALSE);
        }
    }
    // Supplies headers the fields do not imply, such as the IP version for a field that suits
    // both.
    seg->hdrs |= addl_hdrs;
    if (seg->hdrs & ~kRssHdrsAllowed) {
        return LORVO_ERR_PARAM;
    }
    const u32 l3 = seg->hdrs & (LORVO_FLOW_SEG_HDR_IPV4 | LORVO_FLOW_SEG_HDR_IPV6);
    // Exactly one IP version and no more than one transport are accepted. IPv4 addresses with TCP
    // ports pass; TCP ports alone have no IP version and fail unless the additional headers name
    // one.
    if (BitCount(l3) != 1 || BitCount(seg->hdrs & kRssL4) > 1) {
        return LORVO_ERR_CFG;
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_rss_cfg_add(lorvo_hw* hw, u16 vsi_handle, u64 hashed_fields, u32 addl_hdrs) {
    if (hashed_fields == 0 || !lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_vsi_ctx* vsi = lorvo_get_vsi_ctx(hw, vsi_handle);
    // The VSI's lock comes before the profile lock here, in the removal and in the replay. Taking
    // them the other way round in new code could deadlock.
    lorvo_acquire_lock(&vsi->rss_lock);
    lorvo_acquire_lock(&hw->fl_profs_locks[LORVO_BLK_HASH]);
    const lorvo_status status = RssAddLocked(hw, vsi_handle, hashed_fields, addl_hdrs);
    lorvo_release_lock(&hw->fl_profs_locks[LORVO_BLK_HASH]);
    lorvo_release_lock(&vsi->rss_lock);
    return status;
}

// Fields and additional headers must add up to the same set as when the request was added, because
// the profile is found by comparing both.
lorvo_status lorvo_rss_cfg_remove(lorvo_hw* hw, u16 vsi_handle, u64 hashed_fields, u32 addl_hdrs) {
    if (hashed_fields == 0 || !lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_vsi_ctx* vsi = lorvo_get_vsi_ctx(hw, vsi_handle);
    lorvo_acquire_lock(&vsi->rss_lock);
    lorvo_acquire_lock(&hw->fl_profs_locks[LORVO_BLK_HASH]);
    const lorvo_status status = RssRemoveLocked(hw, vsi_handle, hashed_fields, addl_hdrs);
    lorvo_release_lock(&hw->fl_profs_locks[LORVO_BLK_HASH]);
    lorvo_release_lock(&vsi->rss_lock);
    return status;
}

// Returns 0 for bad arguments and when nothing is stored; that is unambiguous, since a request
// with no fields is refused. Headers must be equal, so asking for IPv4 does not find a request for
// IPv4 with TCP.
u64 lorvo_rss_cfg_get(lorvo_hw* hw, u16 vsi_handle, u32 hdrs) {
    if (hdrs == 0 || !lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return 0;
    }
    lorvo_vsi_ctx* vsi = lorvo_get_vsi_ctx(hw, vsi_handle);
    u64 flds = 0;
    lorvo_acquire_lock(&vsi->rss_lock);
    for (lorvo_list_entry* n = vsi->rss_list_head.next; n != &vsi->rss_list_head; n = n->next) {
        if (CfgOf(n)->headers == hdrs) {
            flds = CfgOf(n)->hashed_fields;
            break;
        }
    }
    lorvo_release_lock(&vsi->rss_lock);
    return flds;
}

lorvo_status lorvo_rss_cfg_from_hash_bits(lorvo_hw* hw, u16 vsi_handle, u64 hash_bits) {
    if (hash_bits == 0 || !lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    if (hash_bits & ~(kHashIpv4Bits | kHashIpv6Bits)) {
        return LORVO_ERR_CFG;
    }
    // A request for one version always includes its address-only group. Bit 33 alone becomes bits
    // 33, 35 and 36, which leads to two requests: IPv4 with TCP ports, then IPv4 addresses.
    if (hash_bits & kHashIpv4Bits) {
        hash_bits |= kHashIpv4Only;
    }
    if (hash_bits & kHashIpv6Bits) {
        hash_bits |= kHashIpv6Only;
    }
    // One slot per group is enough, as a group's bits are cleared once it has been handled and it
    // cannot come up again.
    u64 added[sizeof(kHashGroups) / sizeof(kHashGroups[0])] = {};
    u32 done = 0;
    lorvo_status status = LORVO_SUCCESS;
    while (hash_bits != 0 && status == LORVO_SUCCESS) {
        for (const HashGroup& g : kHashGroups) {
            const u64 bits = BitRange(g.first_bit, g.last_bit);
            if (hash_bits & bits) {
                // A request the VSI had before this call is not this call's to take back.
                const bool had = lorvo_rss_cfg_get(hw, vsi_handle, FieldHeaders(g.flds)) == g.flds;
                status = lorvo_rss_cfg_add(hw, vsi_handle, g.flds, 0);
                if (status == LORVO_SUCCESS && !had) {
                    added[done++] = g.flds;
                }
                // Clears the whole group even if just one of its bits was set, as they all stand
                // for the same request. The search then starts again from the first group.
                hash_bits &= ~bits;
                break;
            }
        }
    }
    if (status != LORVO_SUCCESS) {
        // Takes back what this call added so that a failure does not leave half the bits
        // configured. Errors during the undo are ignored and the original one is returned.
        for (u32 i = 0; i < done; i++) {
            (void)lorvo_rss_cfg_remove(hw, vsi_handle, added[i], 0);
        }
    }
    return status;
}

// Applies the VSI's stored requests again, for use when its profile memberships have been lost.
// Requests still in force are recognised and skipped, and the first failure ends the run.
lorvo_status lorvo_rss_replay(lorvo_hw* hw, u16 vsi_handle) {
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_vsi_ctx* vsi = lorvo_get_vsi_ctx(hw, vsi_handle);
    lorvo_status status = LORVO_SUCCESS;
    lorvo_acquire_lock(&vsi->rss_lock);
    lorvo_acquire_lock(&hw->fl_profs_locks[LORVO_BLK_HASH]);
    lorvo_list_entry* head = &vsi->rss_list_head;
    for (lorvo_list_entry *n = head->next, *next = n->next; n != head && status == LORVO_SUCCESS;
         n = next, next = n->next) {
        // The stored headers are passed as additional ones, which restores those the fields alone
        // would not bring in.
        status = RssAddLocked(hw, vsi_handle, CfgOf(n)->hashed_fields, CfgOf(n)->headers);
    }
    lorvo_release_lock(&hw->fl_profs_locks[LORVO_BLK_HASH]);
    lorvo_release_lock(&vsi->rss_lock);
    return status;
}

// Takes the VSI out of its hash profiles and destroys those left without members. The stored
// requests are not touched, so lorvo_rss_replay can bring them back; lorvo_rss_list_clear is what
// forgets them.
lorvo_status lorvo_rss_vsi_remove_all(lorvo_hw* hw, u16 vsi_handle) {
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    const u8 blk = LORVO_BLK_HASH;
    lorvo_list_entry* head = &hw->fl_profs[blk];
    if (head->next == NULL) {
        return LORVO_SUCCESS;
    }
    lorvo_status status = LORVO_SUCCESS;
    lorvo_acquire_lock(&hw->fl_profs_locks[blk]);
    // The next node is read before the body runs, because destroying the profile frees the current
    // one.
    for (lorvo_list_entry *n = head->next, *next = n->next; n != head && status == LORVO_SUCCESS;
         n = next, next = n->next) {
        lorvo_flow_prof* p = ProfOf(n);
        if (!lorvo_bitmap_test(p->vsis, vsi_handle)) {
            continue;
        }
        status = lorvo_flow_vsi_detach(hw, blk, p, vsi_handle);
        if (status == LORVO_SUCCESS && !ProfHasVsis(p)) {
            status = lorvo_flow_prof_destroy(hw, blk, p);
        }
    }
    lorvo_release_lock(&hw->fl_profs_locks[blk]);
    return status;
}

// Forgets the stored requests without changing the hardware. A missing VSI context or a list that
// was never set up is accepted quietly, so it can be called during teardown of a VSI that was only
// partly created.
void lorvo_rss_list_clear(lorvo_hw* hw, u16 vsi_handle) {
    lorvo_vsi_ctx* vsi = lorvo_get_vsi_ctx(hw, vsi_handle);
    if (vsi == NULL || vsi->rss_list_head.next == NULL) {
        return;
    }
    lorvo_acquire_lock(&vsi->rss_lock);
    while (!lorvo_list_empty(&vsi->rss_list_head)) {
        lorvo_rss_cfg* cfg = CfgOf(vsi->rss_list_head.next);
        lorvo_list_del(&cfg->l_entry);
        lorvo_free(cfg);
    }
    lorvo_release_lock(&vsi->rss_lock);
}
