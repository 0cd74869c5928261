// PBLE chunks: the layout of the area, handing chunks out and back, backing them with direct or paged
// segments through the engine, the release, and the VF variants.
#include "rovix_hmc_fixture.h"

namespace rovixtest {
namespace {

class RovixPble : public RovixHmcTest {
  protected:
    // A PBLE area of `cnt` PBLEs at `base` over `sd_cnt` SDs (the FPM left out), its bookkeeping made.
    void MakeArea(u64 base, u32 cnt, u32 sd_cnt) {
        ASSERT_EQ(rovix_allocate_virt_mem(&rhw_, &hmc_->sd_table.addr, sd_cnt * ROVIX_HMC_SD_ENTRY_BYTES),
                  ROVIX_SUCCESS);
        hmc_->sd_table.sd_entry = static_cast<rovix_hmc_sd_entry*>(hmc_->sd_table.addr.va);
        hmc_->sd_table.sd_cnt = sd_cnt;
        obj_[ROVIX_HMC_OBJ_PBLE] = rovix_hmc_obj_info{base, cnt, cnt, 8};
        MakePbleInfo();
    }
    rovix_pble_type_info& Type(u32 t) { return pble_->type_info[t]; }
    u32 Backed(u32 t) {
        u32 n = 0;
        for (u32 i = 0; i < Type(t).max_chunk_cnt; ++i) {
            n += Type(t).chunks[i].backed;
        }
        return n;
    }
};

TEST_F(RovixPble, AreaSplitsIntoFourKilobyteChunksThenSmallOnes) {
    struct Case {
        u64 base;
        u32 cnt;
        rovix_status_code result;
        u32 max4k, first4k, max256, first256;
    } const cases[] = {
        {0x86000, 524288, ROVIX_SUCCESS, 512, 0, 8192, 262144},
        // 256 PBLEs to the next page are skipped, and one 4 KB chunk fewer fits.
        {0x86800, 524288, ROVIX_SUCCESS, 511, 256, 8192, 256 + 511 * 512},
        {0x86000, 12288, ROVIX_SUCCESS, 12, 0, 192, 6144},
        {0x86000, 1000, ROVIX_ERR_INVALID_SIZE, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        StartHmc();
        MakeArea(c.base, c.cnt, 1);
        ASSERT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), c.result) << c.cnt;
        if (c.result != ROVIX_SUCCESS) {
            EXPECT_TRUE(Said(Messages(),
                             "rovix_sc_pf_hmc_init_pble: rovix_sc_pf_hmc_init_pble: wrong chunk cnt "
                             "calculation"));
            continue;
        }
        EXPECT_EQ(pble_->signature, ROVIX_SIGNATURE_PBLE_INFO);
        EXPECT_EQ(Type(ROVIX_PBLE_CHUNK_4K).max_chunk_cnt, c.max4k) << c.base;
        EXPECT_EQ(Type(ROVIX_PBLE_CHUNK_4K).first_fpm_idx, c.first4k) << c.base;
        EXPECT_EQ(Type(ROVIX_PBLE_CHUNK_4K).chunk_size, 512u);
        EXPECT_EQ(Type(ROVIX_PBLE_CHUNK_256).max_chunk_cnt, c.max256) << c.base;
        EXPECT_EQ(Type(ROVIX_PBLE_CHUNK_256).first_fpm_idx, c.first256) << c.base;
        EXPECT_EQ(Type(ROVIX_PBLE_CHUNK_256).chunk_size, 32u);
        EXPECT_EQ(Type(ROVIX_PBLE_CHUNK_4K).last_added_chunk, ROVIX_PBLE_NONE_ADDED);
    }
    // Records without their signatures.
    hmc_->signature = 0;
    EXPECT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), ROVIX_ERR_BAD_PTR);
    EXPECT_TRUE(
        Said(Messages(), "rovix_sc_pf_hmc_init_pble: rovix_sc_pf_hmc_init_pble: bad hmc_info->signature"));
    hmc_->signature = ROVIX_SIGNATURE_HMC_INFO;
    dev_->dev_uk.signature = 0;
    EXPECT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), ROVIX_ERR_BAD_PTR);
    EXPECT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), 1, nullptr), ROVIX_ERR_BAD_PTR);
    EXPECT_TRUE(Said(Messages(), "rovix_sc_pf_hmc_alloc_pble: rovix_sc_pf_hmc_alloc_pble: bad dev ptr"));
    dev_->dev_uk.signature = ROVIX_SIGNATURE_DEVICE;
}

// The first 4 KB chunk of a segment whose SD is not there yet gets the segment as one 2 MB page when one
// can be had, and a paged SD with one page otherwise; after the bring-up's creates the SD is there, paged.
TEST_F(RovixPble, FirstChunkBacksADirectSegmentOrOnePage) {
    struct Case {
        const char* name;
        bool bring_up;
        u64 max_block;
        bool direct;
        u32 backed;
    } const cases[] = {
        {"2 MB pages to be had", false, ROVIX_HMC_DIRECT_BP_SIZE, true, 256},
        {"no 2 MB page", false, 0, false, 1},
        {"after the bring-up", true, ROVIX_HMC_DIRECT_BP_SIZE, false, 1},
    };
    for (const Case& c : cases) {
        if (c.bring_up) {
            StartConfigured();
            CreateAllObjects();
            MakePbleInfo();
        } else {
            StartHmc();
            MakeArea(0, 0x40000, 1); // one segment: 256 chunks of 4 KB, then 4096 of 256 bytes
        }
        if (c.max_block != 0) {
            DmaPool().config().maxBlock = c.max_block;
        }
        ASSERT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), ROVIX_SUCCESS) << c.name;
        u32 index = 99;
        ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS)
            << c.name;
        EXPECT_EQ(index, 0u);
        EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), c.backed) << c.name;
        const u64 a = obj_[ROVIX_HMC_OBJ_PBLE].base;
        const rovix_hmc_sd_entry& sd = hmc_->sd_table.sd_entry[a / ROVIX_HMC_DIRECT_BP_SIZE];
        EXPECT_TRUE(sd.valid);
        EXPECT_EQ(sd.entry_type, c.direct ? ROVIX_SD_TYPE_DIRECT : ROVIX_SD_TYPE_PAGED) << c.name;
        ASSERT_TRUE(Sds().count(a / ROVIX_HMC_DIRECT_BP_SIZE)) << c.name;
        EXPECT_EQ(Sds().at(a / ROVIX_HMC_DIRECT_BP_SIZE).direct, c.direct) << c.name;
        // The chunk's address is that of its bytes in the backing page.
        void* va = nullptr;
        ASSERT_EQ(rovix_sc_pf_hmc_pble_get_va(dev_.get(), ROVIX_PBLE_CHUNK_4K, 0, &va), ROVIX_SUCCESS);
        const void* page = c.direct ? sd.u.bp.addr.va : sd.u.pd_table.pd_entry[(a / 4096) % 512].bp.addr.va;
        EXPECT_EQ(va, static_cast<const u8*>(page) + a % (c.direct ? ROVIX_HMC_DIRECT_BP_SIZE : 4096))
            << c.name;
    }
}

TEST_F(RovixPble, ChunksAreHandedOutAndTakenBack) {
    StartHmc();
    MakeArea(0, 0x40000, 1);
    ASSERT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), ROVIX_SUCCESS);
    u32 index = 0;
    for (u32 expected : {0u, 1u, 2u}) {
        ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS);
        EXPECT_EQ(index, expected);
    }
    EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 3u) << "one page each";
    EXPECT_EQ(hmc_->sd_table.sd_entry[0].u.pd_table.ref_cnt, 3u);
    u32 fpm_idx = 0;
    ASSERT_EQ(rovix_sc_pf_hmc_pble_get_first_fpm_idx(dev_.get(), ROVIX_PBLE_CHUNK_4K, 2, &fpm_idx),
              ROVIX_SUCCESS);
    EXPECT_EQ(fpm_idx, 1024u);

    // Freed chunks come back lowest first, with the memory they had.
    ASSERT_EQ(rovix_sc_pfvf_hmc_free_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, 1), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 3u);

    // A 256-byte chunk gets a page that holds 16 of them.
    ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_256, &index), ROVIX_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_256), 16u);
    ASSERT_EQ(rovix_sc_pf_hmc_pble_get_first_fpm_idx(dev_.get(), ROVIX_PBLE_CHUNK_256, 15, &fpm_idx),
              ROVIX_SUCCESS);
    EXPECT_EQ(fpm_idx, 0x20000u + 15 * 32);

    // Indexes past the chunks, and no chunk left.
    const u32 max = Type(ROVIX_PBLE_CHUNK_4K).max_chunk_cnt;
    void* va = nullptr;
    EXPECT_EQ(rovix_sc_pfvf_hmc_free_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, max),
              ROVIX_ERR_INVALID_PBLE_INDEX);
    EXPECT_EQ(rovix_sc_pf_hmc_pble_get_va(dev_.get(), ROVIX_PBLE_CHUNK_4K, max, &va),
              ROVIX_ERR_INVALID_PBLE_INDEX);
    EXPECT_EQ(rovix_sc_pf_hmc_pble_get_first_fpm_idx(dev_.get(), ROVIX_PBLE_CHUNK_4K, max, &fpm_idx),
              ROVIX_ERR_INVALID_PBLE_INDEX);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(
        Said(lines, "rovix_sc_pfvf_hmc_free_pble: rovix_sc_pfvf_hmc_free_pble: invalid pble index 0x100"));
    EXPECT_TRUE(
        Said(lines, "rovix_sc_pf_hmc_pble_get_va: rovix_sc_pf_hmc_pble_get_va: invalid pble index 0x100"));
    EXPECT_TRUE(Said(
        lines, "rovix_sc_pf_hmc_pble_get_first_fpm_idx: pble_get_first_fpm_idx: invalid pble index 0x100"));
    for (u32 i = 0; i < max; ++i) {
        Type(ROVIX_PBLE_CHUNK_4K).chunks[i].in_use = 1;
    }
    EXPECT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_ERR_NO_PBLE_CHUNK);
}

// A segment whose programming failed is not taken for programmed: the next allocation programs it. The
// memory of the failed try goes back when the engine refused the update, and is left to it when it did
// not answer (it may still carry the update out).
TEST_F(RovixPble, AnAllocationAfterAFailedSdProgrammingProgramsTheSd) {
    struct Case {
        const char* keys;
        rovix_status_code result;
        size_t blocksLeft; // DMA blocks the failed try leaves: its PD table page and PD page
    } const cases[] = {
        {"pe_fail_opcode = 0x1F", ROVIX_ERR_CQP_COMPL_ERROR, 0},
        {"pe_cqp_command_us = 2000000", ROVIX_ERR_TIMEOUT, 2},
    };
    for (const Case& c : cases) {
        StartHmc(c.keys);
        MakeArea(0, 0x40000, 1);
        ASSERT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), ROVIX_SUCCESS);
        const size_t blocks = DmaPool().leakCount();
        u32 index = 99;
        EXPECT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), c.result) << c.keys;
        EXPECT_TRUE(Said(Messages(), "rovix_pf_hmc_add_bp_for_pble: CQP FAILURE")) << c.keys;
        EXPECT_FALSE(hmc_->sd_table.sd_entry[0].valid) << c.keys;
        EXPECT_EQ(hmc_->sd_table.use_cnt, 0u) << c.keys;
        EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 0u) << c.keys;
        EXPECT_EQ(DmaPool().leakCount(), blocks + c.blocksLeft) << c.keys;

        Engine().knobs().failOpcode.reset();
        Engine().knobs().commandNs = 0;
        RestartCqp();
        ASSERT_TRUE(Sds().empty()) << c.keys;
        ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS)
            << c.keys;
        EXPECT_EQ(index, 0u);
        EXPECT_TRUE(hmc_->sd_table.sd_entry[0].valid) << c.keys;
        EXPECT_EQ(Sds().count(0), 1u) << c.keys << ": the engine has the segment";
        EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 1u) << c.keys;
    }
}

// The same for the segments of a VF's PBLE area that the PF programs: a failed one is programmed by the
// next request for it, paged or direct.
TEST_F(RovixPble, AVfsSegmentIsProgrammedAgainAfterAFailure) {
    for (const u32 type : {ROVIX_SD_TYPE_PAGED, ROVIX_SD_TYPE_DIRECT}) {
        StartHmc("pe_fail_opcode = 0x1F");
        auto vf = std::make_unique<rovix_vfdev>();
        vf->fpm_id = 16;
        dev_->vf_dev[0] = vf.get();
        ASSERT_EQ(rovix_pf_init_vfhmc(dev_.get(), 16, nullptr), ROVIX_SUCCESS);
        rovix_hmc_info& info = vf->hmc_info;
        vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].base = 0;
        vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].cnt = 0x40000;
        const u64 page = 0x40000000ull + 0x7000;
        EXPECT_EQ(rovix_pf_configure_vf_bp_for_pbles(dev_.get(), 16, type, 0, page),
                  ROVIX_ERR_CQP_COMPL_ERROR)
            << type;
        EXPECT_FALSE(info.sd_table.sd_entry[0].valid) << type;
        EXPECT_EQ(info.sd_table.use_cnt, 0u) << type;

        Engine().knobs().failOpcode.reset();
        RestartCqp();
        ASSERT_EQ(rovix_pf_configure_vf_bp_for_pbles(dev_.get(), 16, type, 0, page), ROVIX_SUCCESS) << type;
        ASSERT_EQ(Part().sds(16).count(0), 1u) << type << ": the engine has the segment";
        EXPECT_EQ(Part().sds(16).at(0).direct, type == ROVIX_SD_TYPE_DIRECT) << type;
        ASSERT_EQ(rovix_pf_unconfigure_vf_pble_bp(dev_.get(), 16), ROVIX_SUCCESS);
        EXPECT_TRUE(Part().sds(16).empty()) << type;
        EXPECT_EQ(rovix_free_virt_mem(&rhw_, &info.sd_table.addr), ROVIX_SUCCESS);
        dev_->vf_dev[0] = nullptr;
    }
}

// Deleting the PBLE objects clears their segments in the engine before their memory goes back, and the
// chunks lose the memory with it: the next one handed out is backed again.
TEST_F(RovixPble, DeletingThePbleObjectsClearsTheSegmentsAndTheChunks) {
    StartHmc();
    MakeArea(0, 0x40000, 1);
    ASSERT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), ROVIX_SUCCESS);
    const size_t blocks = DmaPool().leakCount();
    u32 index = 0;
    ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS);
    ASSERT_EQ(Sds().size(), 1u);
    const size_t invalidations = Engine().pdInvalidations().size();

    ASSERT_EQ(rovix_sc_pf_hmc_del_pble_objects(dev_.get(), Fn()), ROVIX_SUCCESS);
    EXPECT_TRUE(Sds().empty());
    EXPECT_EQ(Engine().pdInvalidations().size(), invalidations + 1);
    EXPECT_EQ(Engine().pdInvalidations().back(), (std::pair<u32, u32>{0xC0300, 0x8000}));
    EXPECT_EQ(DmaPool().leakCount(), blocks);
    EXPECT_FALSE(hmc_->sd_table.sd_entry[0].valid);
    EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 0u);

    ASSERT_EQ(rovix_sc_pfvf_hmc_free_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, index), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS);
    EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 1u);
    EXPECT_EQ(Sds().size(), 1u);

    hmc_->signature = 0;
    dev_->hmc_info = nullptr;
    EXPECT_EQ(rovix_sc_pf_hmc_del_pble_objects(dev_.get(), Fn()), ROVIX_ERR_BAD_PTR);
    EXPECT_TRUE(Said(Messages(), "rovix_sc_pf_hmc_del_pble_objects: rovix_pf_hmc_delete_pble_objects: bad "
                                 "hmc_info or hmc_info->sd_table.sd_entry"));
    dev_->hmc_info = hmc_.get();
    hmc_->signature = ROVIX_SIGNATURE_HMC_INFO;
}

// A chunk held across the delete (the bring-up's stays held until the release) is backed again with the
// others and stays held: the next allocations hand out the chunks after it, never it a second time.
TEST_F(RovixPble, AChunkHeldAcrossTheDeleteIsNotHandedOutAgain) {
    StartHmc();
    MakeArea(0, 0x40000, 1); // paged: one 4 KB chunk per page
    ASSERT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), ROVIX_SUCCESS);
    u32 held = 99;
    ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &held), ROVIX_SUCCESS);
    ASSERT_EQ(held, 0u);
    ASSERT_EQ(rovix_sc_pf_hmc_del_pble_objects(dev_.get(), Fn()), ROVIX_SUCCESS);
    ASSERT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 0u);

    for (const u32 expected : {1u, 2u}) {
        u32 index = 99;
        ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS)
            << expected;
        EXPECT_EQ(index, expected);
        EXPECT_TRUE(Type(ROVIX_PBLE_CHUNK_4K).chunks[index].backed) << expected;
    }
    EXPECT_TRUE(Type(ROVIX_PBLE_CHUNK_4K).chunks[held].in_use);
    EXPECT_TRUE(Type(ROVIX_PBLE_CHUNK_4K).chunks[held].backed) << "backed again, for its holder";
    EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 3u);
    EXPECT_EQ(Sds().count(0), 1u);
}

// The VF side: pages its PF supplied back the next chunks; chunks go out round-robin.
TEST_F(RovixPble, VfChunksAreBackedByTheSuppliedPages) {
    StartHmc();
    MakeArea(0, 0x40000, 1);
    ASSERT_EQ(rovix_sc_pf_hmc_init_pble(dev_.get()), ROVIX_SUCCESS);
    dev_->is_pf = 0;
    u32 idx = 0;
    rovix_dma_mem page = Dma(4096, 4096);
    EXPECT_EQ(rovix_vf_hmc_add_bp(dev_.get(), &page, ROVIX_SD_TYPE_PAGED, ROVIX_PBLE_CHUNK_4K, nullptr),
              ROVIX_ERR_BAD_PTR);
    EXPECT_EQ(rovix_vf_hmc_add_bp(dev_.get(), nullptr, ROVIX_SD_TYPE_PAGED, ROVIX_PBLE_CHUNK_4K, &idx),
              ROVIX_ERR_BAD_PTR);
    EXPECT_TRUE(Said(Messages(), "rovix_vf_hmc_add_bp: rovix_vf_hmc_add_bp: bad bp ptr"));

    u32 fpm_idx = 0, index = 0;
    void* va = nullptr;
    EXPECT_EQ(rovix_vf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &fpm_idx, &va, &index),
              ROVIX_ERR_INVALID_BACKING_PAGE);
    EXPECT_TRUE(Said(Messages(), "rovix_vf_hmc_alloc_pble: rovix_vf_hmc_alloc_pble: backing page no valid"));

    ASSERT_EQ(rovix_vf_hmc_add_bp(dev_.get(), &page, ROVIX_SD_TYPE_PAGED, ROVIX_PBLE_CHUNK_4K, &idx),
              ROVIX_SUCCESS);
    EXPECT_EQ(idx, 0u) << "the PD the page backs";
    rovix_dma_mem second = Dma(4096, 4096);
    ASSERT_EQ(rovix_vf_hmc_add_bp(dev_.get(), &second, ROVIX_SD_TYPE_PAGED, ROVIX_PBLE_CHUNK_4K, &idx),
              ROVIX_SUCCESS);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 2u);
    // The segment holds pages now: it cannot take a direct one.
    rovix_dma_mem big{};
    big.size = (u32)ROVIX_HMC_DIRECT_BP_SIZE;
    EXPECT_EQ(rovix_vf_hmc_add_bp(dev_.get(), &big, ROVIX_SD_TYPE_DIRECT, ROVIX_PBLE_CHUNK_4K, &idx),
              ROVIX_ERR_INVALID_PBLE_INDEX);

    for (u32 expected : {0u, 1u}) {
        ASSERT_EQ(rovix_vf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &fpm_idx, &va, &index),
                  ROVIX_SUCCESS);
        EXPECT_EQ(index, expected);
        EXPECT_EQ(fpm_idx, 512 * expected);
        EXPECT_EQ(va, expected == 0 ? page.va : second.va);
    }
    EXPECT_EQ(rovix_vf_hmc_alloc_pble(dev_.get(), ROVIX_PBLE_CHUNK_4K, &fpm_idx, &va, &index),
              ROVIX_ERR_INVALID_BACKING_PAGE)
        << "chunk 2 has no page";
    ASSERT_EQ(rovix_vf_free_pbl_chunk_bp(dev_.get()), ROVIX_SUCCESS);
    EXPECT_EQ(Backed(ROVIX_PBLE_CHUNK_4K), 0u);
    EXPECT_FALSE(hmc_->sd_table.sd_entry[0].valid);

    // The PF side refuses functions that are not VFs'.
    dev_->is_pf = 1;
    EXPECT_EQ(rovix_pf_configure_vf_bp_for_pbles(dev_.get(), 3, ROVIX_SD_TYPE_PAGED, 0, 0x1000),
              ROVIX_ERR_INVALID_HMC_FN_ID);
    EXPECT_EQ(rovix_pf_configure_vf_bp_for_pbles(dev_.get(), 16, ROVIX_SD_TYPE_PAGED, 0, 0x1000),
              ROVIX_ERR_INVALID_HMC_FN_ID);
    EXPECT_EQ(rovix_pf_unconfigure_vf_pble_bp(dev_.get(), 47), ROVIX_ERR_INVALID_HMC_FN_ID);
    EXPECT_EQ(rovix_pf_unconfigure_vf_pble_bp(dev_.get(), 16), ROVIX_ERR_BAD_PTR);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Said(lines, "rovix_pf_configure_vf_bp_for_pbles: rovix_pf_configure_vf_bp_for_pbles: invalid "
                            "hmc_fn_id 0x3"));
    EXPECT_TRUE(Said(
        lines, "rovix_pf_configure_vf_bp_for_pbles: rovix_pf_configure_vf_bp_for_pbles: invalid hmc_info"));
    EXPECT_TRUE(Said(
        lines, "rovix_pf_unconfigure_vf_pble_bp: rovix_pf_unconfigure_vf_pble_bp: invalid hmc_fn_id 0x2f"));
    EXPECT_TRUE(Said(
        lines, "rovix_pf_unconfigure_vf_pble_bp: rovix_pf_unconfigure_vf_pble_bp: bad hmc_info ptr = NULL"));
}

// On the PF, a VF's pages are programmed into its own SD and PD tables and taken out again.
TEST_F(RovixPble, PfProgramsAndReleasesAVfsPages) {
    StartHmc();
    auto vf = std::make_unique<rovix_vfdev>();
    vf->fpm_id = 16;
    dev_->vf_dev[0] = vf.get();
    ASSERT_EQ(rovix_pf_init_vfhmc(dev_.get(), 16, nullptr), ROVIX_SUCCESS);
    rovix_hmc_info& info = vf->hmc_info;
    vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].base = 0;
    vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].cnt = 0x40000;
    const u64 page = 0x40000000ull + 0x7000;
    ASSERT_EQ(rovix_pf_configure_vf_bp_for_pbles(dev_.get(), 16, ROVIX_SD_TYPE_PAGED, 2, page),
              ROVIX_SUCCESS);
    ASSERT_TRUE(Part().sds(16).count(0));
    const rovix_hmc_pd_table& table = info.sd_table.sd_entry[0].u.pd_table;
    EXPECT_EQ(Phys(table.pd_page_addr.pa + 16), page | 1);
    EXPECT_EQ(Engine().pdInvalidations().back(), (std::pair<u32, u32>{0xC82C0 + 4 * 16, 0x20000}));
    EXPECT_EQ(rovix_pf_configure_vf_bp_for_pbles(dev_.get(), 16, ROVIX_SD_TYPE_PAGED, 2, page),
              ROVIX_ERR_INVALID_PD_INDEX);

    const size_t blocks = DmaPool().leakCount();
    ASSERT_EQ(rovix_pf_unconfigure_vf_pble_bp(dev_.get(), 16), ROVIX_SUCCESS);
    EXPECT_TRUE(Part().sds(16).empty());
    EXPECT_EQ(DmaPool().leakCount(), blocks - 1) << "the PD table page; the VF's page is the VF's";
    EXPECT_EQ(rovix_free_virt_mem(&rhw_, &info.sd_table.addr), ROVIX_SUCCESS);
    dev_->vf_dev[0] = nullptr;
}

// Deleting a VF's PBLE objects on the PF clears its segments, direct and paged, through the PF's CQP
// before the PF's memory goes back; the VF's own pages stay the VF's.
TEST_F(RovixPble, DeletingAVfsPbleObjectsClearsItsSegmentsInTheEngine) {
    StartHmc();
    auto vf = std::make_unique<rovix_vfdev>();
    vf->fpm_id = 16;
    dev_->vf_dev[0] = vf.get();
    ASSERT_EQ(rovix_pf_init_vfhmc(dev_.get(), 16, nullptr), ROVIX_SUCCESS);
    vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].base = 0;
    vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].cnt = 0x80000; // two segments
    rovix_dma_mem big = Dma(ROVIX_HMC_PAGED_BP_SIZE, 4096), small = Dma(ROVIX_HMC_PAGED_BP_SIZE, 4096);
    ASSERT_EQ(rovix_pf_configure_vf_bp_for_pbles(dev_.get(), 16, ROVIX_SD_TYPE_DIRECT, 0, big.pa),
              ROVIX_SUCCESS);
    ASSERT_EQ(rovix_pf_configure_vf_bp_for_pbles(dev_.get(), 16, ROVIX_SD_TYPE_PAGED, 512 + 2, small.pa),
              ROVIX_SUCCESS);
    ASSERT_EQ(Part().sds(16).size(), 2u);
    const size_t blocks = DmaPool().leakCount();

    ASSERT_EQ(rovix_sc_pf_hmc_del_pble_objects(dev_.get(), 16), ROVIX_SUCCESS);
    EXPECT_TRUE(Part().sds(16).empty());
    EXPECT_EQ(DmaPool().leakCount(), blocks - 1) << "the PD table page; the VF's two pages are the VF's";
    EXPECT_FALSE(vf->hmc_info.sd_table.sd_entry[0].valid);
    EXPECT_FALSE(vf->hmc_info.sd_table.sd_entry[1].valid);
    EXPECT_EQ(rovix_free_virt_mem(&rhw_, &vf->hmc_info.sd_table.addr), ROVIX_SUCCESS);
    dev_->vf_dev[0] = nullptr;
}

} // namespace
} // namespace rovixtest
