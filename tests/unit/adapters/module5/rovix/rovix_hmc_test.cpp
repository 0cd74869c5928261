// HMC objects against the model's engine: the bring-up's objects resolving through the programmed SD and
// PD tables, the SD batches, the PD references and invalidations, and what a failure leaves.
#include "rovix_hmc_fixture.h"

namespace rovixtest {
namespace {

class RovixHmc : public RovixHmcTest {
  protected:
    // An SD table of `sd_cnt` SDs over a hand-made layout (the FPM left out).
    void MakeSdTable(u32 sd_cnt) {
        ASSERT_EQ(rovix_allocate_virt_mem(&rhw_, &hmc_->sd_table.addr, sd_cnt * ROVIX_HMC_SD_ENTRY_BYTES),
                  ROVIX_SUCCESS);
        hmc_->sd_table.sd_entry = static_cast<rovix_hmc_sd_entry*>(hmc_->sd_table.addr.va);
        hmc_->sd_table.sd_cnt = sd_cnt;
    }
    rovix_status_code Create(u32 type, u32 start, u32 count) {
        rovix_hmc_create_obj_info info{};
        info.hmc_info = hmc_.get();
        info.rsrc_type = type;
        info.start_idx = start;
        info.count = count;
        info.entry_type = ROVIX_SD_TYPE_PAGED;
        info.is_pf = 1;
        return rovix_sc_create_hmc_obj(dev_.get(), &info);
    }
    // The SD entries of each UPDATE_PE_SDS the engine took: the inline ones and those of the buffer.
    std::vector<u32> SdBatches() {
        std::vector<u32> out;
        for (const pe::CqpCommand& c : EngineCommands(0x1F)) {
            out.push_back(1 + (c.qword[4] >> 63) + (c.qword[6] >> 63) + (u32)(c.header() & 0xF));
        }
        return out;
    }
    std::vector<u32> ProgrammedSds() {
        std::vector<u32> out;
        for (const auto& [sd, entry] : Sds()) {
            out.push_back(sd);
        }
        return out;
    }
};

TEST_F(RovixHmc, BringUpObjectsResolveThroughTheProgrammedTables) {
    struct Case {
        u32 skipped; // a type whose objects are not created (15: none)
        rovix_status_code report;
    } const cases[] = {{15, ROVIX_SUCCESS}, {ROVIX_HMC_OBJ_Q1, ROVIX_ERR_CQP_COMPL_ERROR}};
    for (const Case& c : cases) {
        StartConfigured("pe_strict_hmc = true");
        const size_t blocks = DmaPool().leakCount();
        const u32 skipped_cnt = c.skipped < ROVIX_HMC_OBJ_TYPES ? obj_[c.skipped].cnt : 0;
        if (c.skipped < ROVIX_HMC_OBJ_TYPES) {
            obj_[c.skipped].cnt = 0;
        }
        CreateAllObjects();
        if (c.skipped < ROVIX_HMC_OBJ_TYPES) {
            obj_[c.skipped].cnt = skipped_cnt;
        }
        EXPECT_EQ(ProgrammedSds(), (std::vector<u32>{0, 1})) << c.skipped;
        for (const auto& [sd, entry] : Sds()) {
            EXPECT_FALSE(entry.direct);
            EXPECT_EQ(entry.page, hmc_->sd_table.sd_entry[sd].u.pd_table.pd_page_addr.pa);
        }
        // The engine checks every page of every committed area (the PBLE area's segments only).
        EXPECT_EQ(rovix_sc_static_hmc_pages_allocated(&cqp_, 0, Fn(), 1, 1), c.report) << c.skipped;
        if (c.report != ROVIX_SUCCESS) {
            RestartCqp(); // the failure stopped the engine; the release needs it
            continue;
        }
        EXPECT_EQ(Part().staticPagesReports(), 1u);
        // The release gives everything back and the engine lets go of every SD.
        ReleaseHmc();
        EXPECT_TRUE(Sds().empty());
        EXPECT_EQ(DmaPool().leakCount(), blocks) << "every PD page and PD table page freed";
        EXPECT_EQ(hmc_->sd_table.use_cnt, 0u);
    }
}

TEST_F(RovixHmc, SdsGoToTheEngineInBatchesOfEleven) {
    struct Case {
        const char* name;
        u32 type;
        u64 base, size;
        u32 count;
        std::vector<u32> batches;
    } const cases[] = {
        // 25 new segments of PBLE area (no pages of their own at create).
        {"25 SDs", ROVIX_HMC_OBJ_PBLE, 0, 8, 25 * 0x40000, {11, 11, 3}},
        {"inside one SD", ROVIX_HMC_OBJ_QP, 0x200000 + 0x1000, 512, 100, {1}},
    };
    for (const Case& c : cases) {
        StartHmc("pe_max_sds = 32");
        MakeSdTable(32);
        obj_[c.type] = rovix_hmc_obj_info{c.base, c.count, c.count, c.size};
        ASSERT_EQ(Create(c.type, 0, c.count), ROVIX_SUCCESS) << c.name;
        EXPECT_EQ(SdBatches(), c.batches) << c.name;
        EXPECT_EQ(Sds().size(), c.batches.size() == 1 ? 1u : 25u) << c.name;
        const bool pages = c.type != ROVIX_HMC_OBJ_PBLE;
        const rovix_hmc_sd_entry& sd = hmc_->sd_table.sd_entry[c.base / ROVIX_HMC_DIRECT_BP_SIZE];
        EXPECT_EQ(sd.u.pd_table.ref_cnt, pages ? 13u : 0u) << "100 objects of 512 bytes: 13 pages";
    }
}

// A create whose range holds an SD that is already valid programs every SD it made valid, those after
// that SD included.
TEST_F(RovixHmc, CreateProgramsEverySdItAddedAroundOneAlreadyThere) {
    StartHmc();
    MakeSdTable(3);
    obj_[ROVIX_HMC_OBJ_QP] = rovix_hmc_obj_info{0x200000, 1, 1, 512};
    obj_[ROVIX_HMC_OBJ_PBLE] = rovix_hmc_obj_info{0, 3 * 0x40000, 3 * 0x40000, 8};
    ASSERT_EQ(Create(ROVIX_HMC_OBJ_QP, 0, 1), ROVIX_SUCCESS);
    EXPECT_EQ(ProgrammedSds(), (std::vector<u32>{1}));
    ASSERT_EQ(Create(ROVIX_HMC_OBJ_PBLE, 0, 3 * 0x40000), ROVIX_SUCCESS);
    EXPECT_EQ(ProgrammedSds(), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(SdBatches(), (std::vector<u32>{1, 2}));
}

TEST_F(RovixHmc, ObjectRangesAreChecked) {
    StartHmc();
    MakeSdTable(1);
    obj_[ROVIX_HMC_OBJ_QP] = rovix_hmc_obj_info{0, 16, 16, 512};
    obj_[ROVIX_HMC_OBJ_CQ] = rovix_hmc_obj_info{0x1FF000, 16, 16, 512}; // passes the only SD
    struct Case {
        u32 type, start, count;
        rovix_status_code create, del;
    } const cases[] = {
        {ROVIX_HMC_OBJ_QP, 16, 1, ROVIX_ERR_INVALID_HMC_OBJ_INDEX, ROVIX_ERR_INVALID_HMC_OBJ_INDEX},
        {ROVIX_HMC_OBJ_QP, 8, 9, ROVIX_ERR_INVALID_HMC_OBJ_COUNT, ROVIX_ERR_INVALID_HMC_OBJ_COUNT},
        {ROVIX_HMC_OBJ_CQ, 0, 16, ROVIX_ERR_INVALID_SD_INDEX, ROVIX_ERR_INVALID_SD_INDEX},
        {ROVIX_HMC_OBJ_TYPES, 0, 1, ROVIX_ERR_INVALID_HMC_OBJ_INDEX, ROVIX_ERR_INVALID_HMC_OBJ_INDEX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Create(c.type, c.start, c.count), c.create) << c.type << " " << c.start;
        rovix_hmc_del_obj_info del{hmc_.get(), c.type, c.start, c.count, 0, 1};
        EXPECT_EQ(rovix_sc_del_hmc_obj(dev_.get(), &del, 0), c.del) << c.type << " " << c.start;
    }
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Said(lines, "rovix_sc_create_hmc_obj: error type 0, start = 8, req cnt 9, cnt = 16"));
    EXPECT_TRUE(Said(lines, "rovix_sc_del_hmc_obj: error start_idx[0016]  >= [type 0000].cnt[0016]"));
    EXPECT_TRUE(
        Said(lines, "rovix_sc_del_hmc_obj: error start_idx[0008] + count 0009  >= [type 0000].cnt[0016]"));
    EXPECT_TRUE(Said(lines, "rovix_sc_del_hmc_obj: error invalid sd_idx"));
    EXPECT_TRUE(Sds().empty());
    obj_[ROVIX_HMC_OBJ_CQ].cnt = 0;
}

TEST_F(RovixHmc, PdPagesAreCountedAndInvalidated) {
    struct Case {
        u8 hmc_fn_id, fn_num, is_pf;
        std::vector<std::pair<u32, u32>> invalidations; // at the add, and again at the last removal
    } const cases[] = {
        {0, 0, 1, {{0xC0300, 0x38001}}},
        {20, 0, 0, {{0xC82C0 + 4 * 20, 0x30001}}},
        {20, 20, 0, {}}, // the function's own id: nothing to tell at the add
    };
    for (const Case& c : cases) {
        StartHmc();
        MakeSdTable(2);
        hmc_->hmc_fn_id = c.hmc_fn_id;
        rhw_.fn_num = c.fn_num;
        ASSERT_EQ(
            rovix_add_sd_table_entry(&rhw_, hmc_.get(), 1, ROVIX_SD_TYPE_PAGED, ROVIX_HMC_DIRECT_BP_SIZE),
            ROVIX_SUCCESS);
        rovix_hmc_pd_table& table = hmc_->sd_table.sd_entry[1].u.pd_table;
        const size_t blocks = DmaPool().leakCount();
        ASSERT_EQ(rovix_add_pd_table_entry(&rhw_, hmc_.get(), 515, nullptr), ROVIX_SUCCESS);
        ASSERT_EQ(rovix_add_pd_table_entry(&rhw_, hmc_.get(), 515, nullptr), ROVIX_SUCCESS);
        EXPECT_EQ(DmaPool().leakCount(), blocks + 1) << "one page for two references";
        EXPECT_EQ(table.pd_entry[3].bp.ref_cnt, 2u);
        EXPECT_EQ(table.ref_cnt, 1u);
        EXPECT_EQ(Phys(table.pd_page_addr.pa + 8 * 3), table.pd_entry[3].bp.addr.pa | 1);
        // The other descriptors read "not present", whatever the page held before.
        EXPECT_EQ(Phys(table.pd_page_addr.pa + 8 * 4), 0u);
        EXPECT_EQ(Phys(table.pd_page_addr.pa), 0u);
        EXPECT_EQ(Engine().pdInvalidations(), c.invalidations) << int(c.hmc_fn_id);

        ASSERT_EQ(rovix_remove_pd_bp(&rhw_, hmc_.get(), 515, c.is_pf), ROVIX_SUCCESS);
        EXPECT_TRUE(table.pd_entry[3].valid) << "one reference left";
        ASSERT_EQ(rovix_remove_pd_bp(&rhw_, hmc_.get(), 515, c.is_pf), ROVIX_SUCCESS);
        EXPECT_EQ(DmaPool().leakCount(), blocks);
        EXPECT_EQ(table.pd_entry, nullptr) << "the SD's last PD: its records go";
        EXPECT_EQ(Phys(table.pd_page_addr.pa + 8 * 3), 0u);
        const std::pair<u32, u32> last = c.is_pf ? std::pair<u32, u32>{0xC0300, 0x38001}
                                                 : std::pair<u32, u32>{0xC82C0 + 4u * c.hmc_fn_id, 0x30001};
        ASSERT_FALSE(Engine().pdInvalidations().empty());
        EXPECT_EQ(Engine().pdInvalidations().back(), last);
        EXPECT_EQ(rovix_remove_pd_bp(&rhw_, hmc_.get(), 515, c.is_pf), ROVIX_ERR_INVALID_PD_INDEX);
    }
    // PDs outside the SD table, and PDs of a direct SD.
    EXPECT_EQ(rovix_add_pd_table_entry(&rhw_, hmc_.get(), 1024, nullptr), ROVIX_ERR_INVALID_PD_INDEX);
    EXPECT_EQ(rovix_remove_pd_bp(&rhw_, hmc_.get(), 1024, 1), ROVIX_ERR_INVALID_PD_INDEX);
    DmaPool().config().maxBlock = ROVIX_HMC_DIRECT_BP_SIZE;
    ASSERT_EQ(rovix_add_sd_table_entry(&rhw_, hmc_.get(), 0, ROVIX_SD_TYPE_DIRECT, ROVIX_HMC_DIRECT_BP_SIZE),
              ROVIX_SUCCESS);
    hmc_->sd_table.sd_entry[0].valid = 1; // as the caller marks it
    EXPECT_EQ(rovix_add_pd_table_entry(&rhw_, hmc_.get(), 3, nullptr), ROVIX_SUCCESS) << "left alone";
    EXPECT_EQ(rovix_remove_pd_bp(&rhw_, hmc_.get(), 3, 1), ROVIX_ERR_INVALID_SD_TYPE);
    // A direct SD counts each add; it is free to go at the last.
    ASSERT_EQ(rovix_add_sd_table_entry(&rhw_, hmc_.get(), 0, ROVIX_SD_TYPE_DIRECT, ROVIX_HMC_DIRECT_BP_SIZE),
              ROVIX_SUCCESS);
    EXPECT_EQ(hmc_->sd_table.sd_entry[0].u.bp.ref_cnt, 2u);
    EXPECT_EQ(rovix_prep_remove_sd_bp(hmc_.get(), 0), ROVIX_ERR_ENTRY_IN_USE);
    EXPECT_EQ(rovix_prep_remove_sd_bp(hmc_.get(), 0), ROVIX_SUCCESS);
    EXPECT_FALSE(hmc_->sd_table.sd_entry[0].valid);
    EXPECT_EQ(rovix_free_dma_mem(&rhw_, &hmc_->sd_table.sd_entry[0].u.bp.addr), ROVIX_SUCCESS);
}

// A PD page that cannot be had ends the create with the failure: objects without pages are not created.
// What the create attached stays known to the engine and goes back with the delete.
TEST_F(RovixHmc, PageShortageFailsTheCreate) {
    StartHmc();
    MakeSdTable(1);
    obj_[ROVIX_HMC_OBJ_QP] = rovix_hmc_obj_info{0, 64, 64, 512}; // 8 pages
    const size_t blocks = DmaPool().leakCount();
    DmaPool().config().failAfter = (std::int64_t)DmaPool().allocationCount() + 4; // table page and 3 pages
    EXPECT_EQ(Create(ROVIX_HMC_OBJ_QP, 0, 64), ROVIX_ERR_NO_MEMORY);
    DmaPool().config().failAfter = -1;
    EXPECT_EQ(ProgrammedSds(), (std::vector<u32>{0}));
    EXPECT_EQ(hmc_->sd_table.sd_entry[0].u.pd_table.ref_cnt, 0u) << "the pages it got went back";
    rovix_hmc_del_obj_info del{hmc_.get(), ROVIX_HMC_OBJ_QP, 0, 64, 0, 1};
    EXPECT_EQ(rovix_sc_del_hmc_obj(dev_.get(), &del, 0), ROVIX_SUCCESS);
    EXPECT_TRUE(Sds().empty());
    EXPECT_EQ(DmaPool().leakCount(), blocks);
    obj_[ROVIX_HMC_OBJ_QP].cnt = 0;
}

} // namespace
} // namespace rovixtest
