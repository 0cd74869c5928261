// The 100-gigabit packet-pipeline tables against the simulated firmware's tables: images filled from the kept
// package (and bounded by it), profiles and their ids, VSIs moved between groups as profiles are attached and
// detached, and the update buffers those changes send.
#include <array>
#include <cstring>
#include <vector>

#include "hwaprim.h"
#include "lorvo_pipe_fixture.h"
#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_flex_pipe.h"
#include "module7/shared/lorvo_pipe_tables.h"

namespace lorvotest {
namespace {

namespace pkg = hwasim::lorvo::pkg;

constexpr u8 kBlk = 2;
constexpr u16 kVsiSid = 0x21; // block 2's VSI table
constexpr u16 kProfType = LORVO_RES_TYPE_PROF_ID_BASE + LORVO_RES_TYPE_BLOCK_STRIDE * kBlk;
constexpr u16 kTcamType = LORVO_RES_TYPE_TCAM_BASE + LORVO_RES_TYPE_BLOCK_STRIDE * kBlk;

std::array<u8, 128> Ptypes(std::initializer_list<u16> types) {
    std::array<u8, 128> bits{};
    for (u16 t : types) {
        bits[t / 8] |= static_cast<u8>(1u << (t % 8));
    }
    return bits;
}

// A field vector of block 2 (24 words) that no package profile has.
std::vector<lorvo_fv_word> Fv(u8 seed) {
    std::vector<lorvo_fv_word> fv(24);
    for (u8 w = 0; w < fv.size(); w++) {
        fv[w] = {static_cast<u8>(0x60 + seed), static_cast<u8>(2 * w)};
    }
    return fv;
}

// The byte offset of the first section of `type` in the package file, its count at that offset.
std::size_t SectionAt(const std::vector<u8>& file, u32 type) {
    const std::size_t table = pkg::BufferTableAt(file);
    const u32 buffers = lorvo_buf_get32(file.data() + table);
    for (u32 b = 0; b < buffers; b++) {
        const u8* buf = file.data() + table + 4 + b * LORVO_PKG_BUF_BYTES;
        for (u32 s = 0; s < lorvo_buf_get16(buf); s++) {
            const u8* entry = buf + LORVO_PKG_BUF_HDR_BYTES + s * LORVO_PKG_SECT_ENTRY_BYTES;
            if (lorvo_buf_get32(entry) == type) {
                return static_cast<std::size_t>(buf - file.data()) + lorvo_buf_get16(entry + 4);
            }
        }
    }
    return 0;
}

struct VsiSection {
    u16 vsi;
    u16 vsig;
};
std::vector<VsiSection> VsiSections(const std::vector<hwasim::lorvo::PackageSection>& sections) {
    std::vector<VsiSection> out;
    for (const auto& s : sections) {
        if (s.type == kVsiSid) {
            out.push_back({lorvo_buf_get16(s.data.data() + 2), lorvo_buf_get16(s.data.data() + 4)});
        }
    }
    return out;
}

class LorvoPipeTablesTest : public LorvoPipeTest {
  protected:
    lorvo_status AddProf(u64 cookie, std::initializer_list<u16> types, u8 seed) {
        const std::array<u8, 128> bits = Ptypes(types);
        return lorvo_add_hw_prof(Hw(), kBlk, cookie, bits.data(), Fv(seed).data());
    }
    u16 Group(u16 vsi) {
        u16 vsig = 0xFFFF;
        EXPECT_EQ(lorvo_vsi_get_group(Hw(), kBlk, vsi, &vsig), LORVO_SUCCESS);
        return vsig;
    }
    // What attaching and detaching may change in the block's software image, as bytes to compare: the
    // group images and memberships, the TCAM image and the ids handed out, the references, and each group's
    // properties.
    std::vector<u8> Image() const {
        const lorvo_pipe_block& b = Hw()->blk[kBlk];
        std::vector<u8> out;
        auto add = [&](const void* p, std::size_t n) {
            const auto* bytes = static_cast<const u8*>(p);
            out.insert(out.end(), bytes, bytes + n);
        };
        add(b.ptype_tbl.image, b.ptype_tbl.count);
        for (u16 i = 0; i < b.ptype_tbl.count; i++) {
            out.push_back(b.ptype_tbl.ptypes[i].ptg);
        }
        for (u16 i = 0; i < LORVO_PIPE_PTYPE_GROUPS; i++) {
            out.push_back(b.ptype_tbl.groups[i].in_use);
        }
        add(b.vsi_tbl.image, sizeof(u16) * b.vsi_tbl.count);
        for (u16 i = 0; i < b.vsi_tbl.count; i++) {
            add(&b.vsi_tbl.vsis[i].vsig, sizeof(u16));
            const lorvo_vsi_group& g = b.vsi_tbl.groups[i];
            out.push_back(g.in_use);
            for (const lorvo_list_entry* n = g.props.next; n != nullptr && n != &g.props; n = n->next) {
                const auto* p = LORVO_LIST_ENTRY(const_cast<lorvo_list_entry*>(n), lorvo_group_prop, list);
                add(&p->cookie, sizeof(p->cookie));
                add(p->tcam, sizeof(p->tcam));
            }
        }
        add(b.tcam_tbl.image, static_cast<std::size_t>(b.tcam_tbl.count) * LORVO_PIPE_TCAM_ENTRY_BYTES);
        add(b.tcam_tbl.used, b.tcam_tbl.count);
        add(b.fv_tbl.ref_count, sizeof(u16) * b.fv_tbl.count);
        add(b.fv_tbl.used, b.fv_tbl.count);
        return out;
    }
};

// ---- images from the package
// --------------------------------------------------------------------------------

TEST_F(LorvoPipeTablesTest, BlockZeroIsNotFilledAndSectionsOfOneTypeLieBackToBack) {
    pkg::Package p = pkg::DefaultPackage();
    p.buffers.insert(p.buffers.end() - 1,
                     pkg::Buffer{{pkg::PacketTypeSection(3, std::vector<u8>(64, 0x21)),
                                  pkg::PacketTypeSection(3, std::vector<u8>(64, 0x22))}});
    Start(p);
    // The switch block's field vectors are in the package, but block 0 keeps a zero image.
    const lorvo_fv_table& sw = Hw()->blk[0].fv_tbl;
    EXPECT_TRUE(std::all_of(reinterpret_cast<const u8*>(sw.fv),
                            reinterpret_cast<const u8*>(sw.fv) + sw.count * sw.fv_words * 2,
                            [](u8 b) { return b == 0; }));
    const u8* image = Hw()->blk[3].ptype_tbl.image;
    EXPECT_EQ(image[8], 2); // the default package's section first
    EXPECT_EQ(image[64], 0x21);
    EXPECT_EQ(image[127], 0x21);
    EXPECT_EQ(image[128], 0x22);
    EXPECT_EQ(image[191], 0x22);
    EXPECT_EQ(image[192], 0);
    // Packet types named by the image are in their groups.
    u8 ptg = 0;
    EXPECT_EQ(lorvo_ptype_get_group(Hw(), 3, 130, &ptg), LORVO_SUCCESS);
    EXPECT_EQ(ptg, 0x22);
    EXPECT_EQ(lorvo_ptype_get_group(Hw(), 3, 1024, &ptg), LORVO_ERR_PARAM);
}

// A package that passed no check (kept segment patched behind the check's back) is still read only within
// each section, and a VSI group past the table is not taken.
TEST_F(LorvoPipeTablesTest, ASectionCountPastItsSizeAndAGroupPast767AreBounded) {
    pkg::Package p = pkg::DefaultPackage();
    std::vector<u16> vsis(8, 0);
    vsis[5] = 0x0300; // index 768
    p.buffers.insert(p.buffers.end() - 1,
                     pkg::Buffer{{pkg::PacketTypeSection(3, std::vector<u8>(64, 0x11)),
                                  pkg::RedirectionSection(3, std::vector<u8>(64, 0xEE))}});
    std::vector<u8> file = pkg::Make(p);
    Start(p);
    const std::size_t ptypes = SectionAt(file, 0x2A);
    ASSERT_NE(ptypes, 0u);
    // The second block-3 packet-type section (ours) claims 200 entries but holds 64.
    std::size_t ours = 0;
    for (std::size_t at = ptypes + 1; at + 1 < file.size() && ours == 0; at++) {
        if (file[at] == 64 && file[at + 1] == 0 && file[at + 4] == 0x11) {
            ours = at;
        }
    }
    ASSERT_NE(ours, 0u);
    lorvo_buf_put16(file.data() + ours, 200);
    const std::size_t vsiSect = SectionAt(file, 0x2B);
    ASSERT_NE(vsiSect, 0u);
    lorvo_buf_put16(file.data() + vsiSect + 4 + 2 * 5, 0x0300);

    const auto segs = pkg::Segments(file);
    const auto lorvo = std::find_if(segs.begin(), segs.end(), [](const auto& s) { return s.type == 0x10; });
    ASSERT_NE(lorvo, segs.end());
    void* kept = Hw()->seg;
    Hw()->seg = file.data() + lorvo->at;
    lorvo_pipe_block* b = &Hw()->blk[3];
    std::memset(b->ptype_tbl.image, 0, b->ptype_tbl.count);
    std::memset(b->vsi_tbl.image, 0, b->vsi_tbl.count * 2u);
    lorvo_fill_table(Hw(), 3, b->ptype_tbl.sid);
    lorvo_fill_table(Hw(), 3, b->vsi_tbl.sid);
    Hw()->seg = kept;

    EXPECT_EQ(b->ptype_tbl.image[64], 0x11);
    EXPECT_EQ(b->ptype_tbl.image[127], 0x11);
    for (u32 i = 128; i < 64 + 200; i++) {
        ASSERT_EQ(b->ptype_tbl.image[i], 0) << "packet type " << i;
    }
    EXPECT_EQ(b->vsi_tbl.image[5], 0x0300);
    lorvo_rebuild_vsi_groups(Hw(), 3);
    EXPECT_EQ(b->vsi_tbl.vsis[5].vsig, 0);
}

// ---- profiles
// -------------------------------------------------------------------------------------------------

TEST_F(LorvoPipeTablesTest, PacketTypesOfAProfileAreTheFirstEightBitsInOrder) {
    Start();
    struct Row {
        std::initializer_list<u16> bits;
        std::vector<u16> recorded;
    };
    const Row rows[] = {
        {{3, 700, 1023}, {3, 700, 1023}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{0, 15, 16}, {0, 15, 16}},
    };
    u64 cookie = 100;
    for (const Row& r : rows) {
        ASSERT_EQ(AddProf(cookie, r.bits, 1), LORVO_SUCCESS);
        const lorvo_prof_map* map = lorvo_find_prof_map(Hw(), kBlk, cookie);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(std::vector<u16>(map->ptype, map->ptype + map->ptype_count), r.recorded);
        cookie++;
    }
}

TEST_F(LorvoPipeTablesTest, EqualFieldVectorsShareAnIdAndPfZeroSkipsTheFirstFour) {
    Start();
    ASSERT_EQ(Hw()->pf_id, 0);
    ASSERT_EQ(AddProf(1, {3}, 1), LORVO_SUCCESS);
    ASSERT_EQ(AddProf(2, {4}, 1), LORVO_SUCCESS);
    ASSERT_EQ(AddProf(3, {5}, 2), LORVO_SUCCESS);
    const u8 a = lorvo_find_prof_map(Hw(), kBlk, 1)->prof_id;
    EXPECT_EQ(lorvo_find_prof_map(Hw(), kBlk, 2)->prof_id, a);
    EXPECT_NE(lorvo_find_prof_map(Hw(), kBlk, 3)->prof_id, a);
    EXPECT_EQ(a, LORVO_PIPE_PF0_FIRST_ID);
    u16 tcam = 0;
    ASSERT_EQ(lorvo_tcam_entry_alloc(Hw(), kBlk, &tcam), LORVO_SUCCESS);
    EXPECT_EQ(tcam, LORVO_PIPE_PF0_FIRST_ID);

    // Removing one of two profiles that share an id leaves the id with the other.
    ASSERT_EQ(lorvo_remove_hw_prof(Hw(), kBlk, 1), LORVO_SUCCESS);
    EXPECT_TRUE(Hw()->blk[kBlk].fv_tbl.used[a]);
    EXPECT_EQ(lorvo_remove_hw_prof(Hw(), kBlk, 1), LORVO_ERR_DOES_NOT_EXIST);
    ASSERT_EQ(lorvo_remove_hw_prof(Hw(), kBlk, 2), LORVO_SUCCESS);
    EXPECT_FALSE(Hw()->blk[kBlk].fv_tbl.used[a]);

    // Only PFs 0 to 3 have a share of the tables.
    Hw()->pf_id = 4;
    EXPECT_EQ(AddProf(9, {3}, 9), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(lorvo_tcam_entry_alloc(Hw(), kBlk, &tcam), LORVO_ERR_AQ_ERROR);
    Hw()->pf_id = 0;
    u8 blk = 0;
    BOOLEAN isTcam = FALSE;
    EXPECT_EQ(lorvo_res_type_decode(kTcamType, &blk, &isTcam), LORVO_SUCCESS);
    EXPECT_EQ(blk, kBlk);
    EXPECT_TRUE(isTcam);
    EXPECT_EQ(lorvo_res_type_decode(74, &blk, &isTcam), LORVO_ERR_PARAM);
}

// ---- groups -----------------------------------------------------------------------------------------------

TEST_F(LorvoPipeTablesTest, VsisShareTheGroupOfTheirProfileAndLeaveItOneByOne) {
    Start();
    ASSERT_EQ(AddProf(7, {3, 5}, 1), LORVO_SUCCESS);
    const u8 prof = lorvo_find_prof_map(Hw(), kBlk, 7)->prof_id;
    ASSERT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 7), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 7), LORVO_ERR_ALREADY_EXISTS);
    EXPECT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 8), LORVO_ERR_DOES_NOT_EXIST);
    ASSERT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 1, 7), LORVO_SUCCESS);
    const u16 g = Group(0);
    EXPECT_NE(g & LORVO_VSI_GROUP_INDEX_MASK, 0);
    EXPECT_EQ(Group(1), g);

    // What the firmware's tables hold: both VSIs in the group, a TCAM entry per packet type, the field
    // vector.
    const hwasim::lorvo::PipelineBlock& fw = Model().pipelineBlock(kBlk);
    EXPECT_EQ(fw.vsiGroups[0], g);
    EXPECT_EQ(fw.vsiGroups[1], g);
    ASSERT_EQ(fw.tcam.size(), 2u);
    for (const auto& [index, entry] : fw.tcam) {
        EXPECT_EQ(entry.profile, prof);
        EXPECT_GE(index, LORVO_PIPE_PF0_FIRST_ID);
    }
    ASSERT_TRUE(fw.fieldVectors.contains(prof));
    EXPECT_EQ(fw.fieldVectors.at(prof)[0], 0x61);

    const std::size_t before = Model().packageUpdates().size();
    ASSERT_EQ(lorvo_remove_prof_from_vsi(Hw(), kBlk, 1, 7), LORVO_SUCCESS);
    const auto sections = Updates(before);
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(VsiSections(sections).size(), 1u);
    EXPECT_EQ(VsiSections(sections)[0].vsi, 1);
    EXPECT_EQ(VsiSections(sections)[0].vsig, 0);
    EXPECT_EQ(Group(1), 0);
    EXPECT_EQ(Group(0), g);
    EXPECT_EQ(lorvo_remove_prof_from_vsi(Hw(), kBlk, 1, 7), LORVO_ERR_DOES_NOT_EXIST);
}

TEST_F(LorvoPipeTablesTest, RemovingAProfileRemovesItsGroupWithAVsiSectionPerVsi) {
    Start();
    ASSERT_EQ(AddProf(7, {3, 5}, 1), LORVO_SUCCESS);
    const u8 prof = lorvo_find_prof_map(Hw(), kBlk, 7)->prof_id;
    for (u16 vsi = 0; vsi < 3; vsi++) {
        ASSERT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, vsi, 7), LORVO_SUCCESS);
    }
    const u16 g = Group(0);
    u16 count = 0;
    ASSERT_EQ(lorvo_vsi_group_vsi_count(Hw(), kBlk, g, &count), LORVO_SUCCESS);
    EXPECT_EQ(count, 3);
    const std::size_t before = Model().packageUpdates().size();
    ASSERT_EQ(lorvo_remove_hw_prof(Hw(), kBlk, 7), LORVO_SUCCESS);

    const auto vsiSections = VsiSections(Updates(before));
    ASSERT_EQ(vsiSections.size(), 3u);
    std::vector<u16> moved;
    for (const VsiSection& s : vsiSections) {
        EXPECT_EQ(s.vsig, 0);
        moved.push_back(s.vsi);
    }
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<u16>{0, 1, 2}));
    EXPECT_FALSE(Hw()->blk[kBlk].vsi_tbl.groups[g & LORVO_VSI_GROUP_INDEX_MASK].in_use);
    for (u16 vsi = 0; vsi < 3; vsi++) {
        EXPECT_EQ(Model().pipelineBlock(kBlk).vsiGroups[vsi], 0);
    }
    // The TCAM entries and the profile id went back to the firmware.
    std::size_t tcams = 0;
    bool profFreed = false;
    for (const auto& f : Model().pipelineFreed()) {
        tcams += f.type == kTcamType ? 1 : 0;
        profFreed = profFreed || (f.type == kProfType && f.id == prof);
    }
    EXPECT_EQ(tcams, 2u);
    EXPECT_TRUE(profFreed);
    // The entries were rewritten never to match (the enable bit cleared in both halves) before they went
    // back.
    std::size_t rewritten = 0;
    for (const auto& section : Updates(before)) {
        if (section.type == lorvo_block_section_id(kBlk, LORVO_PIPE_KIND_TCAM)) {
            rewritten++;
            EXPECT_EQ(section.data[4] & LORVO_PIPE_TCAM_ENABLE, 0);
            EXPECT_EQ(section.data[4 + 5] & LORVO_PIPE_TCAM_ENABLE, 0);
        }
    }
    EXPECT_EQ(rewritten, 2u);
    EXPECT_TRUE(Model().pipelineBlock(kBlk).tcam.empty());
    EXPECT_EQ(lorvo_find_prof_map(Hw(), kBlk, 7), nullptr);
}

// A VSI that shares its group and takes a second profile moves to a group of both; the one it left keeps
// the first profile and its other VSI.
TEST_F(LorvoPipeTablesTest, ASecondProfileMovesASharingVsiToAGroupOfItsOwn) {
    Start();
    ASSERT_EQ(AddProf(7, {3}, 1), LORVO_SUCCESS);
    ASSERT_EQ(AddProf(8, {3}, 2), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 7), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 1, 7), LORVO_SUCCESS);
    const u16 shared = Group(0);
    ASSERT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 1, 8), LORVO_SUCCESS);
    const u16 both = Group(1);
    EXPECT_NE(both, shared);
    EXPECT_EQ(Group(0), shared);
    EXPECT_EQ(lorvo_vsi_group_prop_count(Hw(), kBlk, both), 2);
    // Both profiles use the same packet type: in the new group only the first one's entry is enabled.
    lorvo_list_entry* props = &Hw()->blk[kBlk].vsi_tbl.groups[both & LORVO_VSI_GROUP_INDEX_MASK].props;
    const auto* first = LORVO_LIST_ENTRY(props->next, lorvo_group_prop, list);
    const auto* second = LORVO_LIST_ENTRY(props->next->next, lorvo_group_prop, list);
    EXPECT_EQ(first->cookie, 7u);
    EXPECT_TRUE(first->tcam[0].in_use);
    EXPECT_FALSE(second->tcam[0].in_use);
    // Taking the second profile away from the group VSI 1 is alone in keeps the group, now with the first
    // profile's entry alone.
    ASSERT_EQ(lorvo_remove_prof_from_vsi(Hw(), kBlk, 1, 8), LORVO_SUCCESS);
    EXPECT_EQ(Group(1), both);
    EXPECT_EQ(lorvo_vsi_group_prop_count(Hw(), kBlk, both), 1);
    EXPECT_TRUE(first->tcam[0].in_use);
}

TEST_F(LorvoPipeTablesTest, PropertyListsAreEqualWithTheSameCookiesInOrder) {
    Start();
    struct Row {
        std::vector<u64> a, b;
        bool equal;
    };
    const Row rows[] = {
        {{5}, {5}, true},        {{5, 6}, {5, 6}, true}, {{5, 6}, {5, 7}, false},
        {{5, 6}, {6, 5}, false}, {{5}, {5, 6}, false},   {{}, {}, false},
    };
    for (const Row& r : rows) {
        std::vector<lorvo_group_prop> pa(r.a.size()), pb(r.b.size());
        lorvo_list_entry la, lb;
        lorvo_list_init_head(&la);
        lorvo_list_init_head(&lb);
        for (std::size_t i = 0; i < r.a.size(); i++) {
            pa[i].cookie = r.a[i];
            lorvo_list_add_tail(&pa[i].list, &la);
        }
        for (std::size_t i = 0; i < r.b.size(); i++) {
            pb[i].cookie = r.b[i];
            lorvo_list_add_tail(&pb[i].list, &lb);
        }
        EXPECT_EQ(lorvo_props_equal(&la, &lb) != FALSE, r.equal);
    }
}

TEST_F(LorvoPipeTablesTest, ANewGroupAndProfileWriteTheFieldVectorBeforeThePacketType) {
    Start();
    const std::vector<lorvo_fv_word> fv = Fv(3);
    lorvo_write_fv(Hw(), 3, 5, fv.data());
    lorvo_pipe_change c{};
    c.type = LORVO_CHG_PTYPE;
    c.new_ptype_group = 1;
    c.new_profile = 1;
    c.ptype = 7;
    c.ptg = 9;
    c.prof_id = 5;
    lorvo_list_entry list;
    lorvo_list_init_head(&list);
    lorvo_list_add_tail(&c.list, &list);
    const std::size_t before = Model().packageUpdates().size();
    ASSERT_EQ(lorvo_write_changes(Hw(), 3, &list), LORVO_SUCCESS);
    const auto sections = Updates(before);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].type, 0x2Eu);
    EXPECT_EQ(sections[0].data.size(), 4u + 48u);
    EXPECT_EQ(lorvo_buf_get16(sections[0].data.data() + 2), 5);
    EXPECT_EQ(sections[1].type, 0x2Au);
    EXPECT_EQ(sections[1].data, (std::vector<u8>{1, 0, 7, 0, 9}));
    EXPECT_EQ(Model().pipelineBlock(3).ptypeGroups[7], 9);
    EXPECT_EQ(Model().pipelineBlock(3).fieldVectors.at(5)[0], 0x63);
    // An empty list sends nothing.
    lorvo_list_init_head(&list);
    const std::size_t commands = AllCommands();
    EXPECT_EQ(lorvo_write_changes(Hw(), 3, &list), LORVO_SUCCESS);
    EXPECT_EQ(AllCommands(), commands);
}

// A change buffer the firmware refuses leaves the image as it was, and the firmware's tables too: the
// attach is then made whole by a retry, and a refused detach keeps the TCAM entries the firmware still
// uses until the retry gives them back.
TEST_F(LorvoPipeTablesTest, ARefusedAttachOrDetachChangesNothingAndARetryDoesIt) {
    Start();
    ASSERT_EQ(AddProf(7, {3, 5}, 1), LORVO_SUCCESS);
    const hwasim::lorvo::PipelineBlock& fw = Model().pipelineBlock(kBlk);
    const std::vector<u8> detached = Image();
    Knobs().pkgUpdateReject = 1;
    EXPECT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 7), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(Image(), detached);
    EXPECT_TRUE(fw.tcam.empty());
    Knobs().pkgUpdateReject = 0;
    ASSERT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 7), LORVO_SUCCESS);
    const u16 g = Group(0);
    EXPECT_NE(g & LORVO_VSI_GROUP_INDEX_MASK, 0);
    EXPECT_EQ(fw.vsiGroups[0], g);
    EXPECT_EQ(fw.tcam.size(), 2u);

    // The VSI's group goes with the detach, and its TCAM entries with it: refused, nothing of that happens.
    const std::vector<u8> attached = Image();
    Knobs().pkgUpdateReject = 1;
    EXPECT_EQ(lorvo_remove_prof_from_vsi(Hw(), kBlk, 0, 7), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(Image(), attached);
    EXPECT_EQ(fw.tcam.size(), 2u);
    EXPECT_TRUE(Model().pipelineFreed().empty());
    EXPECT_EQ(lorvo_remove_hw_prof(Hw(), kBlk, 7), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(Image(), attached);
    EXPECT_NE(lorvo_find_prof_map(Hw(), kBlk, 7), nullptr);
    EXPECT_EQ(fw.tcam.size(), 2u);
    Knobs().pkgUpdateReject = 0;
    ASSERT_EQ(lorvo_remove_prof_from_vsi(Hw(), kBlk, 0, 7), LORVO_SUCCESS);
    EXPECT_EQ(Group(0), 0);
    EXPECT_EQ(fw.vsiGroups[0], 0);
    EXPECT_TRUE(fw.tcam.empty());
    EXPECT_EQ(Model().pipelineFreed().size(), 2u);
}

// An attach that fails part-way (the profile's second packet type finds no TCAM entry) gives back the
// groups, the entry and the reference it took, and sends nothing; however often it fails, it blocks no
// later attach.
TEST_F(LorvoPipeTablesTest, AnAttachThatFailsPartWayGivesBackWhatItTook) {
    Start();
    ASSERT_EQ(AddProf(7, {3, 5}, 1), LORVO_SUCCESS);
    std::vector<u16> taken;
    for (u16 idx = 0; lorvo_tcam_entry_alloc(Hw(), kBlk, &idx) == LORVO_SUCCESS;) {
        taken.push_back(idx);
    }
    ASSERT_FALSE(taken.empty());
    ASSERT_EQ(lorvo_tcam_entry_free(Hw(), kBlk, taken.back()), LORVO_SUCCESS);
    taken.pop_back(); // one entry left
    const std::vector<u8> before = Image();
    Model().clearCommands();
    for (int attempt = 0; attempt < 3; attempt++) {
        EXPECT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 7), LORVO_ERR_NO_MEMORY) << attempt;
        EXPECT_EQ(Image(), before) << attempt;
    }
    EXPECT_EQ(AllCommands(), 0u);

    for (u16 idx : taken) {
        ASSERT_EQ(lorvo_tcam_entry_free(Hw(), kBlk, idx), LORVO_SUCCESS);
    }
    ASSERT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 7), LORVO_SUCCESS);
    const hwasim::lorvo::PipelineBlock& fw = Model().pipelineBlock(kBlk);
    EXPECT_EQ(fw.vsiGroups[0], Group(0));
    EXPECT_EQ(fw.tcam.size(), 2u);
    EXPECT_EQ(Hw()->blk[kBlk].fv_tbl.ref_count[lorvo_find_prof_map(Hw(), kBlk, 7)->prof_id], 2u);
}

TEST_F(LorvoPipeTablesTest, ARefusedUpdateIsReportedAndTheFieldVectorSearchNeedsAPackage) {
    Start();
    ASSERT_EQ(AddProf(7, {3}, 1), LORVO_SUCCESS);
    Knobs().pkgUpdateReject = 1;
    EXPECT_EQ(lorvo_add_prof_to_vsi(Hw(), kBlk, 0, 7), LORVO_ERR_AQ_ERROR);
    EXPECT_TRUE(Said(Messages(), "Unable to update HW profile."));
    Knobs().pkgUpdateReject = 0;

    const u8 ids[] = {2, 3};
    lorvo_list_entry found;
    lorvo_list_init_head(&found);
    ASSERT_EQ(lorvo_find_fv_with_protos(Hw(), ids, 1, &found), LORVO_SUCCESS);
    ASSERT_FALSE(lorvo_list_empty(&found));
    const auto* m = LORVO_LIST_ENTRY(found.next, lorvo_fv_match, list);
    EXPECT_EQ(m->profile_id, 1); // the default package's profile 1 extracts protocol 2
    EXPECT_EQ(m->fv_ptr[0].prot_id, 2);
    HwaFreeMemory(const_cast<lorvo_fv_match*>(m), __FILE__, __LINE__);
    lorvo_list_init_head(&found);
    EXPECT_EQ(lorvo_find_fv_with_protos(Hw(), ids, 2, &found), LORVO_ERR_CFG);
    void* kept = Hw()->seg;
    Hw()->seg = nullptr;
    EXPECT_EQ(lorvo_find_fv_with_protos(Hw(), ids, 1, &found), LORVO_ERR_PARAM);
    Hw()->seg = kept;
}

} // namespace
} // namespace lorvotest
