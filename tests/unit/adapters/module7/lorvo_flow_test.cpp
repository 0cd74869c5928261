// The 100-gigabit flow profiles and per-VSI hash configuration: segments checked and sized, the field
// vector a profile extracts, hash requests found, moved and remembered, and the hash-enable bits.
#include <cstring>
#include <vector>

#include "hwaprim.h"
#include "lorvo_pipe_fixture.h"
#include "module7/shared/lorvo_flow.h"
#include "module7/shared/lorvo_pipe_tables.h"
#include "module7/shared/lorvo_switch.h"

namespace lorvotest {
namespace {

constexpr u32 kEth = LORVO_FLOW_SEG_HDR_ETH;
constexpr u32 kVlan = LORVO_FLOW_SEG_HDR_VLAN;
constexpr u32 kIpv4 = LORVO_FLOW_SEG_HDR_IPV4;
constexpr u32 kIpv6 = LORVO_FLOW_SEG_HDR_IPV6;
constexpr u32 kTcp = LORVO_FLOW_SEG_HDR_TCP;
constexpr u32 kUdp = LORVO_FLOW_SEG_HDR_UDP;
// These two are sets of hashed fields in a u64, whereas the six constants above are header flags
// in a u32. A hash request takes one of each kind, so the two must not be swapped.
constexpr u64 kIpv4Udp = LORVO_FLOW_HASH_IPV4 | LORVO_FLOW_HASH_UDP_PORT;
constexpr u64 kIpv4Tcp = LORVO_FLOW_HASH_IPV4 | LORVO_FLOW_HASH_TCP_PORT;

// The braces zero the whole segment, so it starts with no fields and no raw matches. Tests that
// need those add them afterwards.
lorvo_flow_seg Seg(u32 hdrs) {
    lorvo_flow_seg s{};
    s.hdrs = hdrs;
    return s;
}

// The helpers read the host's own tables and lists, so a test can set them beside the status a
// call returned and beside what Model() recorded on the device side.
class LorvoFlowTest : public LorvoPipeTest {
  protected:
    // The words of a block-3 profile's field vector as {protocol id, offset}, as the host's table holds them.
    std::vector<std::pair<u8, u8>> Words(u8 blk, u8 prof_id) const {
        const lorvo_fv_table& fvt = Hw()->blk[blk].fv_tbl;
        std::vector<std::pair<u8, u8>> out;
        for (u16 w = 0; w < fvt.fv_words; w++) {
            // All profiles share one flat array with fv_words entries each. With 24 words a
            // profile, word 5 of profile 2 is at 2 * 24 + 5 = 53.
            const lorvo_fv_word& fw = fvt.fv[prof_id * fvt.fv_words + w];
            out.emplace_back(fw.prot_id, fw.off);
        }
        return out;
    }
    u8 HwProf(u8 blk, u64 id) const {
        // ASSERT macros need a function returning void, so a failed lookup is only recorded here
        // and the preset 0xFF is returned.
        u8 prof = 0xFF;
        EXPECT_EQ(lorvo_flow_hw_prof_id(Hw(), blk, id, &prof), LORVO_SUCCESS);
        return prof;
    }
    // The VSI's remembered requests as {hashed fields, headers}, in order.
    std::vector<std::pair<u64, u32>> Remembered(u16 handle) const {
        std::vector<std::pair<u64, u32>> out;
        // The list is circular and its head is a bare link, not a request, so the walk starts
        // after the head and stops on reaching it again. The handle must belong to a VSI that has
        // a context, since the result is dereferenced at once.
        lorvo_list_entry* head = &lorvo_get_vsi_ctx(Hw(), handle)->rss_list_head;
        for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
            const auto* c = LORVO_LIST_ENTRY(n, lorvo_rss_cfg, l_entry);
            out.emplace_back(c->hashed_fields, c->headers);
        }
        return out;
    }
    static std::size_t Profiles(lorvo_hw* hw, u8 blk) {
        std::size_t n = 0;
        // An empty list's head points to itself, which gives a count of 0.
        for (lorvo_list_entry* e = hw->fl_profs[blk].next; e != &hw->fl_profs[blk]; e = e->next) {
            n++;
        }
        return n;
    }
};

TEST_F(LorvoFlowTest, SegmentsAreCheckedAndSized) {
    Start();
    struct Row {
        u32 hdrs;
        lorvo_status check;
        u16 size;
    };
    // The sizes add up by layer: 16 + 20 + 20 = 56 with a VLAN tag, 14 + 40 + 8 = 62 for UDP over
    // IPv6. Where two headers of a layer are set, one counts: IPv4 wins over IPv6 (14 + 20 = 34)
    // and TCP over UDP (14 + 20 + 20 = 54). TCP alone passes the check yet has size 0, while no
    // headers at all gives 14.
    const Row rows[] = {
        {kEth | kVlan | kIpv4 | kTcp, LORVO_SUCCESS, 56},
        {kEth | kIpv6 | kUdp, LORVO_SUCCESS, 62},
        {kTcp, LORVO_SUCCESS, 0},
        {kIpv4 | kIpv6, LORVO_ERR_PARAM, 34},
        {kIpv4 | kTcp | kUdp, LORVO_ERR_PARAM, 54},
        {LORVO_FLOW_SEG_HDR_BIT9, LORVO_ERR_PARAM, 14},
        {0, LORVO_ERR_PARAM, 14},
    };
    for (const Row& r : rows) {
        const lorvo_flow_seg s = Seg(r.hdrs);
        EXPECT_EQ(lorvo_flow_hdrs_check(&s, 1), r.check) << std::hex << r.hdrs;
        EXPECT_EQ(lorvo_flow_seg_size(&s), r.size) << std::hex << r.hdrs;
    }
    lorvo_flow_prof* prof = nullptr;
    // The first segment is valid and the second is not, so the count passed decides whether the
    // bad one is seen. The last call passes only the valid one and fails for its missing actions.
    const lorvo_flow_seg bad[2] = {Seg(kIpv4), Seg(kIpv4 | kIpv6)};
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 3, LORVO_FLOW_RX, 1, bad, 2, NULL, 0, &prof), LORVO_ERR_PARAM);
    // The count has to be tested before the segments are read: there is no third element, and
    // reaching the second would give LORVO_ERR_PARAM instead.
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 3, LORVO_FLOW_RX, 1, bad, 3, NULL, 0, &prof), LORVO_ERR_MAX_LIMIT);
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 3, LORVO_FLOW_RX, 1, bad, 0, NULL, 0, &prof), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 3, LORVO_FLOW_RX, 1, NULL, 1, NULL, 0, &prof), LORVO_ERR_BAD_PTR);
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 3, LORVO_FLOW_RX, 1, bad, 1, NULL, 2, &prof), LORVO_ERR_BAD_PTR);
    EXPECT_EQ(Profiles(Hw(), 3), 0u);
}

TEST_F(LorvoFlowTest, HashingIpv4AddressesAndUdpPortsFillsTheVectorFromTheEnd) {
    Start();
    ASSERT_EQ(lorvo_rss_cfg_add(Hw(), 0, kIpv4Udp, 0), LORVO_SUCCESS);
    // A request's profile id holds the segment's headers in the upper 32 bits and the hashed
    // fields in the lower 32.
    const u64 id = (0x84ull << 32) | 0xC300;
    // A second segment filled from the same request must lead to the same profile, since the
    // lookup goes by content. The 0 for headers is enough because the hashed fields imply theirs.
    lorvo_flow_seg seg{};
    ASSERT_EQ(lorvo_rss_seg_fill(&seg, kIpv4Udp, 0), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_flow_prof_find(Hw(), 3, LORVO_FLOW_RX, &seg, 1), id);
    const u8 prof = HwProf(3, id);
    const std::vector<std::pair<u8, u8>> words = Words(3, prof);
    // Filling runs backwards from word 23: offsets 12 and 14 (source address) are in words 23 and
    // 22, 16 and 18 (destination address) in 21 and 20, and the two UDP ports in 19 and 18.
    const std::vector<std::pair<u8, u8>> tail(words.begin() + 18, words.end());
    EXPECT_EQ(tail,
              (std::vector<std::pair<u8, u8>>{{53, 2}, {53, 0}, {32, 18}, {32, 16}, {32, 14}, {32, 12}}));
    for (std::size_t w = 0; w < 18; w++) {
        EXPECT_EQ(words[w], (std::pair<u8, u8>{0xFF, 0xFF})) << w;
    }
    // The firmware got the same vector, and the VSI's group uses it for UDP over IPv4 packet types.
    ASSERT_TRUE(Model().pipelineBlock(3).fieldVectors.contains(prof));
    // The model keeps the vector as bytes, two a word with the protocol id first, so byte 46 is
    // the protocol id of word 23.
    EXPECT_EQ(Model().pipelineBlock(3).fieldVectors.at(prof)[46], 32);
    u16 vsig = 0;
    ASSERT_EQ(lorvo_vsi_get_group(Hw(), 3, lorvo_get_hw_vsi_num(Hw(), 0), &vsig), LORVO_SUCCESS);
    EXPECT_TRUE(lorvo_group_has_prof(Hw(), 3, vsig, id));
    std::size_t entries = 0;
    for (const auto& [index, entry] : Model().pipelineBlock(3).tcam) {
        entries += entry.profile == prof ? 1 : 0;
    }
    EXPECT_EQ(entries, 2u);
    const lorvo_prof_map* map = lorvo_find_prof_map(Hw(), 3, id);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::vector<u16>(map->ptype, map->ptype + map->ptype_count), (std::vector<u16>{24, 31}));

    EXPECT_EQ(lorvo_rss_cfg_get(Hw(), 0, kIpv4 | kUdp), kIpv4Udp);
    EXPECT_EQ(lorvo_rss_cfg_get(Hw(), 0, kIpv4 | kTcp), 0u);
}

TEST_F(LorvoFlowTest, TimeToLiveAndProtocolShareAWord) {
    Start();
    // In an IPv4 header the time to live is byte 8 and the protocol byte 9, so the 16-bit word at
    // offset 8 covers both.
    lorvo_flow_seg seg = Seg(kIpv4);
    lorvo_flow_field_set(&seg, LORVO_FLOW_FIELD_IP_TTL, 0, LORVO_FLOW_NO_LOCATION, LORVO_FLOW_NO_LOCATION,
                         FALSE);
    lorvo_flow_field_set(&seg, LORVO_FLOW_FIELD_IP_PROT, 1, LORVO_FLOW_NO_LOCATION, LORVO_FLOW_NO_LOCATION,
                         FALSE);
    lorvo_flow_prof* prof = nullptr;
    ASSERT_EQ(lorvo_flow_prof_add(Hw(), 2, 1, 77, &seg, 1, NULL, 0, &prof), LORVO_SUCCESS);
    const std::vector<std::pair<u8, u8>> words = Words(2, HwProf(2, 77));
    EXPECT_EQ(words[23], (std::pair<u8, u8>{32, 8}));
    // Word 22 still being empty shows that the second field took no word of its own.
    EXPECT_EQ(words[22], (std::pair<u8, u8>{0xFF, 0xFF}));
    // The displacement is in bits: the protocol starts one byte into the shared word.
    EXPECT_EQ(prof->segs[0].fields[LORVO_FLOW_FIELD_IP_PROT].extract.disp, 8);
    // A segment copied from the built profile carries its extraction records: they are built afresh.
    const lorvo_flow_seg copy = prof->segs[0];
    lorvo_flow_prof* again = nullptr;
    ASSERT_EQ(lorvo_flow_prof_add(Hw(), 2, 1, 78, &copy, 1, NULL, 0, &again), LORVO_SUCCESS);
    EXPECT_EQ(Words(2, HwProf(2, 78))[23], (std::pair<u8, u8>{32, 8}));
    EXPECT_EQ(lorvo_flow_prof_remove(Hw(), 2, 78), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_flow_prof_remove(Hw(), 2, 77), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_flow_prof_remove(Hw(), 2, 77), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(lorvo_find_prof_map(Hw(), 2, 77), nullptr);
}

TEST_F(LorvoFlowTest, AThirdRawFieldOrABlockWithoutFlowsIsRefused) {
    Start();
    lorvo_flow_seg seg = Seg(kEth | kIpv4 | kUdp);
    // Raw offsets count from the start of the packet, and lorvo_flow_raw_add returns how many the
    // segment now has. Offset 50 is 50 - 42 = 8 past the headers. Offset 51 gives 9, which is
    // rounded down to the word at 8 with a displacement of 8 bits.
    EXPECT_EQ(lorvo_flow_raw_add(&seg, 50, 2, 0, 2), 1);
    EXPECT_EQ(lorvo_flow_raw_add(&seg, 51, 1, 4, 5), 2);
    lorvo_flow_prof* prof = nullptr;
    ASSERT_EQ(lorvo_flow_prof_add(Hw(), 2, 1, 5, &seg, 1, NULL, 0, &prof), LORVO_SUCCESS);
    // Two raw words at the segment's end (42 bytes): {15, 8} and, from an odd offset, {15, 8} again.
    const std::vector<std::pair<u8, u8>> words = Words(2, HwProf(2, 5));
    // The raw word is found at index 0, unlike the header fields in the test above, which sit at
    // the vector's end.
    EXPECT_EQ(words[0], (std::pair<u8, u8>{15, 8}));
    EXPECT_EQ(prof->segs[0].raws[1].info.extract.disp, 8);
    // Adding a third raw field is not refused here: the count simply becomes 3, and building the
    // profile is what fails.
    EXPECT_EQ(lorvo_flow_raw_add(&seg, 52, 2, 0, 2), 3);
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 2, 1, 6, &seg, 1, NULL, 0, &prof), LORVO_ERR_MAX_LIMIT);
    EXPECT_TRUE(Said(Messages(), "Error processing a flow's packet segments"));
    // A raw field whose words lie past the 255 bytes a word's offset can name is refused.
    lorvo_flow_seg far = Seg(kEth | kIpv4 | kUdp);
    // Four bytes need the words at 254 and 256, and 256 does not fit the u8 offset. The two-byte
    // field further down needs only the word at 254.
    lorvo_flow_raw_add(&far, 42 + 254, 4, 0, 4);
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 2, 1, 8, &far, 1, NULL, 0, &prof), LORVO_ERR_PARAM);
    // Resetting the count drops the refused field, so the segment can be used again, and with the
    // same profile id.
    far.raw_count = 0;
    lorvo_flow_raw_add(&far, 42 + 254, 2, 0, 2);
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 2, 1, 8, &far, 1, NULL, 0, &prof), LORVO_SUCCESS);
    const lorvo_flow_seg plain = Seg(kEth | kIpv4);
    EXPECT_EQ(lorvo_flow_prof_add(Hw(), 1, 1, 7, &plain, 1, NULL, 0, &prof), LORVO_ERR_NOT_IMPL);
    // The refusal must leave nothing on the block's list.
    EXPECT_EQ(lorvo_flow_prof_by_id(Hw(), 1, 7), nullptr);
}

TEST_F(LorvoFlowTest, AVsiMovesToTheProfileOfItsNewFieldsAndAnEmptyProfileGoes) {
    Start();
    ASSERT_EQ(lorvo_rss_cfg_add(Hw(), 0, LORVO_FLOW_HASH_IPV4, kTcp), LORVO_SUCCESS);
    // A count of commands taken before the repeated request shows whether the repeat reaches the
    // device.
    const std::size_t commands = AllCommands();
    ASSERT_EQ(lorvo_rss_cfg_add(Hw(), 0, LORVO_FLOW_HASH_IPV4, kTcp), LORVO_SUCCESS);
    EXPECT_EQ(AllCommands(), commands); // nothing to change
    ASSERT_EQ(lorvo_rss_cfg_add(Hw(), 1, LORVO_FLOW_HASH_IPV4, kTcp), LORVO_SUCCESS);
    EXPECT_EQ(Profiles(Hw(), 3), 1u);

    // VSI 0 hashes TCP over IPv4 by ports too: it leaves the first profile, which VSI 1 keeps.
    ASSERT_EQ(lorvo_rss_cfg_add(Hw(), 0, kIpv4Tcp, 0), LORVO_SUCCESS);
    EXPECT_EQ(Profiles(Hw(), 3), 2u);
    // The old request named kTcp as a header and the new one implies it through the port fields,
    // so both have the headers kIpv4 | kTcp. For equal headers the new request replaces the old,
    // leaving one entry.
    EXPECT_EQ(Remembered(0), (std::vector<std::pair<u64, u32>>{{kIpv4Tcp, kIpv4 | kTcp}}));
    // VSI 1 follows: the first profile has no VSI left and goes.
    ASSERT_EQ(lorvo_rss_cfg_add(Hw(), 1, kIpv4Tcp, 0), LORVO_SUCCESS);
    EXPECT_EQ(Profiles(Hw(), 3), 1u);
    lorvo_flow_seg old{};
    ASSERT_EQ(lorvo_rss_seg_fill(&old, LORVO_FLOW_HASH_IPV4, kTcp), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_flow_prof_find(Hw(), 3, LORVO_FLOW_RX, &old, 1), LORVO_FLOW_PROF_ID_INVAL);
    // The headers are widened to u64 before the shift, because shifting a 32-bit value by 32 is
    // undefined in C++.
    EXPECT_EQ(lorvo_find_prof_map(Hw(), 3, (static_cast<u64>(kIpv4 | kTcp) << 32) | LORVO_FLOW_HASH_IPV4),
              nullptr);

    // Removing the request from both VSIs destroys the profile; a second removal finds none.
    ASSERT_EQ(lorvo_rss_cfg_remove(Hw(), 0, kIpv4Tcp, 0), LORVO_SUCCESS);
    // VSI 1 still holds the profile after the first removal, so it can go only with this one.
    ASSERT_EQ(lorvo_rss_cfg_remove(Hw(), 1, kIpv4Tcp, 0), LORVO_SUCCESS);
    EXPECT_EQ(Profiles(Hw(), 3), 0u);
    EXPECT_TRUE(Remembered(0).empty());
    EXPECT_EQ(lorvo_rss_cfg_remove(Hw(), 0, kIpv4Tcp, 0), LORVO_ERR_DOES_NOT_EXIST);
}

TEST_F(LorvoFlowTest, HashEnableBitsBecomeRequestsInTableOrder) {
    Start();
    struct Row {
        u64 bits;
        lorvo_status status;
        std::vector<std::pair<u64, u32>> remembered;
    };
    // A bit for a packet type with ports brings two requests, one with the ports and one for the
    // addresses alone. In the last row bit 42 stands for IPv6 and bit 33 for IPv4, and the
    // expected list has IPv4 first.
    const Row rows[] = {
        {1ull << 31, LORVO_SUCCESS, {{kIpv4Udp, kIpv4 | kUdp}, {LORVO_FLOW_HASH_IPV4, kIpv4}}},
        {1ull << 37, LORVO_ERR_CFG, {}},
        {0, LORVO_ERR_PARAM, {}},
        {(1ull << 42) | (1ull << 33),
         LORVO_SUCCESS,
         {{kIpv4Tcp, kIpv4 | kTcp},
          {LORVO_FLOW_HASH_IPV4, kIpv4},
          {LORVO_FLOW_HASH_IPV6 | LORVO_FLOW_HASH_TCP_PORT, kIpv6 | kTcp},
          {LORVO_FLOW_HASH_IPV6, kIpv6}}},
    };
    // Each row gets a VSI of its own, so its list starts empty and nothing carries over from the
    // row before.
    u16 handle = 0;
    for (const Row& r : rows) {
        EXPECT_EQ(lorvo_rss_cfg_from_hash_bits(Hw(), handle, r.bits), r.status) << std::hex << r.bits;
        EXPECT_EQ(Remembered(handle), r.remembered) << std::hex << r.bits;
        handle++;
    }
    EXPECT_EQ(lorvo_rss_cfg_from_hash_bits(Hw(), 700, 1ull << 31), LORVO_ERR_PARAM);
}

TEST_F(LorvoFlowTest, AFailedAttachIsNotRememberedAndRememberedRequestsReplay) {
    Start();
    Knobs().pkgUpdateReject = 1; // every update buffer is refused
    ASSERT_EQ(lorvo_rss_cfg_add(Hw(), 2, kIpv4Udp, 0), LORVO_ERR_AQ_ERROR);
    EXPECT_TRUE(Said(Messages(), "HW profile add failed, -100"));
    EXPECT_TRUE(Remembered(2).empty());
    lorvo_flow_seg seg{};
    ASSERT_EQ(lorvo_rss_seg_fill(&seg, kIpv4Udp, 0), LORVO_SUCCESS);
    // Both outcomes are accepted: no profile at all, or one left on the list without VSI 2.
    const lorvo_flow_prof* failed =
        lorvo_flow_prof_match(Hw(), 3, LORVO_FLOW_RX, &seg, 1, LORVO_MAX_VSI, LORVO_FLOW_MATCH_FIELDS);
    if (failed != nullptr) {
        EXPECT_FALSE(lorvo_bitmap_test(failed->vsis, 2)); // its destruction was refused too
    }
    Knobs().pkgUpdateReject = 0;

    ASSERT_EQ(lorvo_rss_cfg_from_hash_bits(Hw(), 0, 1ull << 31), LORVO_SUCCESS);
    ASSERT_EQ(Remembered(0).size(), 2u);
    // The tables built again (as after a reset) have no profiles; the remembered requests stay and build
    // them again.
    lorvo_free_pipe_tables(Hw());
    // Freeing has to come before building again. The remembered requests belong to the VSI's
    // context and not to these tables, which is why they survive.
    ASSERT_EQ(lorvo_init_pipe_tables(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(Profiles(Hw(), 3), 0u);
    ASSERT_EQ(lorvo_rss_replay(Hw(), 0), LORVO_SUCCESS);
    EXPECT_EQ(Profiles(Hw(), 3), 2u);
    // Replaying must not add the requests to the list a second time, so there are still two.
    EXPECT_EQ(Remembered(0).size(), 2u);
    ASSERT_EQ(lorvo_rss_vsi_remove_all(Hw(), 0), LORVO_SUCCESS);
    EXPECT_EQ(Profiles(Hw(), 3), 0u);
    // The list is cleared by its own call, after the VSI has left its profiles.
    lorvo_rss_list_clear(Hw(), 0);
    EXPECT_TRUE(Remembered(0).empty());
}

TEST_F(LorvoFlowTest, AFailingRequestTakesBackWhatTheHashBitsAdded) {
    Start();
    // Leave one profile id of this PF's share: the first request takes it, the second finds none.
    std::vector<u8> taken;
    u8 id = 0;
    // Allocating until it fails uses up the ids, and keeping them lets exactly one be given back.
    while (lorvo_prof_id_alloc(Hw(), 3, &id) == LORVO_SUCCESS) {
        taken.push_back(id);
    }
    ASSERT_FALSE(taken.empty());
    ASSERT_EQ(lorvo_prof_id_free(Hw(), 3, taken.back()), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_rss_cfg_from_hash_bits(Hw(), 0, 1ull << 31), LORVO_ERR_AQ_ERROR);
    EXPECT_TRUE(Said(Messages(), "Error adding a HW flow profile"));
    EXPECT_TRUE(Remembered(0).empty());
    // The first request did succeed and built a profile, so a count of 0 shows that it was undone.
    EXPECT_EQ(Profiles(Hw(), 3), 0u);
    // The preset 0xFFFF has a non-zero index, so the 0 expected below can only come from the call.
    // The mask is needed because a group number carries more than its index.
    u16 vsig = 0xFFFF;
    ASSERT_EQ(lorvo_vsi_get_group(Hw(), 3, lorvo_get_hw_vsi_num(Hw(), 0), &vsig), LORVO_SUCCESS);
    EXPECT_EQ(vsig & LORVO_VSI_GROUP_INDEX_MASK, 0);
}

// Taking back what a failing call added leaves a request the VSI had before that call.
TEST_F(LorvoFlowTest, AFailingHashBitsCallKeepsTheRequestsThatWereThere) {
    Start();
    // This request must come before the ids are used up, since it needs one for its profile.
    ASSERT_EQ(lorvo_rss_cfg_add(Hw(), 0, LORVO_FLOW_HASH_IPV4, 0), LORVO_SUCCESS);
    std::vector<u8> taken;
    u8 id = 0;
    while (lorvo_prof_id_alloc(Hw(), 3, &id) == LORVO_SUCCESS) {
        taken.push_back(id);
    }
    // IPv4 addresses are there already; IPv6 addresses with TCP ports need a profile there is no id for.
    EXPECT_EQ(lorvo_rss_cfg_from_hash_bits(Hw(), 0, (1ull << 35) | (1ull << 42)), LORVO_ERR_AQ_ERROR);
    // Bit 35 asks for what VSI 0 already has and needs no new id, then bit 42 fails. Undoing must
    // tell the two apart, or the older request would be lost with the failed one.
    EXPECT_EQ(Remembered(0), (std::vector<std::pair<u64, u32>>{{LORVO_FLOW_HASH_IPV4, kIpv4}}));
    EXPECT_EQ(Profiles(Hw(), 3), 1u);
    for (u8 t : taken) {
        ASSERT_EQ(lorvo_prof_id_free(Hw(), 3, t), LORVO_SUCCESS);
    }
}

TEST_F(LorvoFlowTest, EntriesNeedTheirProfileAndAttachTheVsi) {
    Start();
    const lorvo_flow_seg seg = Seg(kEth | kIpv4 | kUdp);
    lorvo_flow_prof* prof = nullptr;
    const u8 acts[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(lorvo_flow_prof_add(Hw(), 3, 1, 9, &seg, 1, acts, 1, &prof), LORVO_SUCCESS);
    // An action is eight bytes, so a count of 1 brings over the whole array, up to its last byte.
    EXPECT_EQ(prof->acts[7], 8);
    lorvo_flow_entry* e = nullptr;
    EXPECT_EQ(lorvo_flow_entry_add(Hw(), 3, 10, 1, 0, 0, NULL, NULL, 0, &e), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(lorvo_flow_entry_add(Hw(), 3, 9, 1, 700, 0, NULL, NULL, 0, &e), LORVO_ERR_PARAM);
    // Block 2 has no profile 9 either, yet the error is about the missing data pointer, so that
    // check comes first. Block 3 accepts entries without data, as its two calls above get past
    // that check.
    EXPECT_EQ(lorvo_flow_entry_add(Hw(), 2, 9, 1, 0, 0, NULL, NULL, 0, &e), LORVO_ERR_BAD_PTR);
    // The buffer passes to the entry with the successful add: this test frees neither of the two
    // it allocates.
    void* data = HwaAllocateMemory(16, __FILE__, __LINE__);
    ASSERT_EQ(lorvo_flow_entry_add(Hw(), 3, 9, 42, 1, 0, data, acts, 1, &e), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_flow_entry_find(Hw(), 3, 42), e);
    EXPECT_TRUE(lorvo_bitmap_test(prof->vsis, 1));
    // Adding the entry also put VSI 1 in a group on the device, where 0 would mean it had not been
    // moved.
    EXPECT_NE(Model().pipelineBlock(3).vsiGroups[lorvo_get_hw_vsi_num(Hw(), 1)], 0);
    ASSERT_EQ(lorvo_flow_entry_remove(Hw(), e), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_flow_entry_find(Hw(), 3, 42), nullptr);
    EXPECT_EQ(lorvo_flow_entry_remove(Hw(), NULL), LORVO_ERR_PARAM);
    // An entry left on a profile goes with the tables.
    data = HwaAllocateMemory(16, __FILE__, __LINE__);
    // A fresh buffer is needed because the first one went with the removed entry.
    ASSERT_EQ(lorvo_flow_entry_add(Hw(), 3, 9, 43, 1, 0, data, NULL, 0, &e), LORVO_SUCCESS);
}

} // namespace
} // namespace lorvotest
