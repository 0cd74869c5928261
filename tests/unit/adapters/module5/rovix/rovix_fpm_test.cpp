// FPM and HMC configuration against the model's function manager: the sizing rounds for 128 QPs, the
// query and commit buffers, the failures, and a VF's HMC.
#include <cstdio>

#include "rovix_hmc_fixture.h"

namespace rovixtest {
namespace {

// Checks how HMC resources are sized and committed, and how the buffers exchanged with the
// function manager are decoded. The configuration tests start the model with chosen limits or
// failures, call rovix_config_fpm_values for 128 QPs, and compare the host's objects in obj_ and
// hmc_ with what the engine committed. The parsing test fills the query and commit buffers by hand
// and needs no command for it. The last test covers the path on which a PF sets up the HMC of a
// VF.
class RovixFpm : public RovixHmcTest {
  protected:
    // The PBLE count of each sizing round, as the round's byte lines print it.
    static std::vector<u32> PbleRounds(const std::vector<std::string>& lines) {
        // Only the byte line of type 14 is read, so the result has one hexadecimal count for each
        // round, in order, and its length tells how many rounds ran.
        std::vector<u32> out;
        for (const std::string& l : lines) {
            unsigned cnt = 0;
            const size_t at = l.find("rovix_config_fpm_values: i[0014]");
            if (at != std::string::npos &&
                std::sscanf(l.c_str() + l.find("cnt[x", at), "cnt[x%X]", &cnt) == 1) {
                out.push_back(cnt);
            }
        }
        return out;
    }
};

// Each round takes 128000 PBLEs away after printing: 524288, 396288, 268288, 140288, 12288. The
// committed count is therefore one step below the last printed one, as with 524288 printed and
// 396288 committed for 100 SDs. From 12288 no further step is possible, so a limit of 10 SDs ends
// in an error.
TEST_F(RovixFpm, SizingShrinksThePbleCountUntilTheSegmentsFit) {
    struct Case {
        u32 max_sds;
        rovix_status_code result;
        std::vector<u32> rounds;
        u32 committed_pbles;
        u32 sd_cnt;
    } const cases[] = {
        {100, ROVIX_SUCCESS, {524288}, 396288, 2},
        {12, ROVIX_SUCCESS, {524288, 396288}, 268288, 2},
        {11, ROVIX_SUCCESS, {524288, 396288, 268288, 140288}, 12288, 1},
        // The last round can take nothing more away and still needs 11 SDs.
        {10, ROVIX_ERR_INVALID_SIZE, {524288, 396288, 268288, 140288, 12288}, 0, 0},
    };
    for (const Case& c : cases) {
        StartHmc("pe_max_sds = " + std::to_string(c.max_sds));
        EXPECT_EQ(rovix_config_fpm_values(dev_.get(), 128), c.result) << c.max_sds;
        EXPECT_EQ(PbleRounds(Messages()), c.rounds) << c.max_sds;
        if (c.result != ROVIX_SUCCESS) {
            // A sizing failure has to end before the commit command, or the engine would hold a
            // layout that the host has given up.
            EXPECT_EQ(Part().committed(Fn()), nullptr) << "nothing committed";
            continue;
        }
        const pe::HmcPart::Committed* committed = Part().committed(Fn());
        ASSERT_NE(committed, nullptr);
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_PBLE].cnt, c.committed_pbles);
        EXPECT_EQ(committed->count[ROVIX_HMC_OBJ_PBLE], c.committed_pbles);
        EXPECT_EQ(c.committed_pbles % 1024, 0u);
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_QP].cnt, 128u);
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_CQ].cnt, 256u);
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_HTE].cnt, 256u) << "128 rounded up, times the multiplier 2";
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_MR].cnt, 512u);
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_XFFL].cnt, 4u) << "256 / the first block size 64";
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_Q1FL].cnt, 32u) << "4096 / the second block size 128";
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_TIMER].cnt, 8u);
        EXPECT_EQ(Part().lastCommitRequest()[ROVIX_HMC_OBJ_FIXED], 0u) << "type 5 is committed as 0";
        // The engine assigns the bases, and the host must take them over unchanged for every type,
        // the fixed one included.
        for (u32 t = 0; t < ROVIX_HMC_OBJ_TYPES; ++t) {
            EXPECT_EQ(obj_[t].base, committed->base[t]) << "type " << t;
        }
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_FIXED].size, 8192u);
        EXPECT_EQ(obj_[ROVIX_HMC_OBJ_PBLE].size, 8u);
        EXPECT_EQ(hmc_->sd_table.sd_cnt, c.sd_cnt);
        EXPECT_NE(hmc_->sd_table.sd_entry, nullptr);
        // The table has room for at least one entry more than the SDs in use, so 2 SDs need space
        // for 3.
        EXPECT_GE(hmc_->sd_table.addr.size, (c.sd_cnt + 1) * ROVIX_HMC_SD_ENTRY_BYTES);
    }
}

TEST_F(RovixFpm, QueryAndCommitBuffersAreParsedAsTheHardwareWritesThem) {
    StartHmc();
    // An object word holds the count in its lower half and the base-2 logarithm of the object size
    // in its upper half, so 7 means 128 bytes. Types 0 to 4 sit one word after their number; type
    // 5 has no word, so from type 6 on the word index equals the type.
    const u64 q[16] = {
        5 | 20ull << 32,         // first SD 5, 20 SDs
        0xFFFFFFFF | 7ull << 32, // type 0: 19 bits kept, 128-byte objects
        0xFFFFFFFF | 5ull << 32, // type 1: 18 bits kept
        0x12345 | 63ull << 32,   // type 2
        0,
        0,                 // types 3, 4
        1000 | 6ull << 32, // type 6
        0,                 // type 7
        77 | 64ull << 32,  // type 8 and the first block size
        0,                 // type 9
        88 | 128ull << 32, // type 10 and the second block size
        0,
        0,
        0,
        0, // types 11-14
        0x40 | 0x3ull << 16 | 0x8ull << 32,
    };
    for (u32 i = 0; i < 16; ++i) {
        rovix_set_64bit_val(query_.va, 8 * i, q[i]);
    }
    rovix_hmc_fpm_misc misc{};
    ASSERT_EQ(parse_fpm_query_buf(static_cast<u64*>(query_.va), hmc_.get(), &misc), ROVIX_SUCCESS);
    EXPECT_EQ(hmc_->first_sd_index, 5u);
    EXPECT_EQ(misc.max_sds, 20u);
    // The table has to reach past the first index: 5 + 20 = 25.
    EXPECT_EQ(hmc_->sd_table.sd_cnt, 25u);
    EXPECT_EQ(obj_[0].max_cnt, 0x7FFFFu);
    EXPECT_EQ(obj_[0].size, 128u);
    EXPECT_EQ(obj_[1].max_cnt, 0x3FFFFu);
    EXPECT_EQ(obj_[1].size, 32u);
    EXPECT_EQ(obj_[2].max_cnt, 0x12345u);
    EXPECT_EQ(obj_[2].size, 1ull << 63);
    EXPECT_EQ(obj_[6].max_cnt, 1000u);
    EXPECT_EQ(obj_[6].size, 64u);
    EXPECT_EQ(obj_[8].max_cnt, 77u);
    // The upper half of this word carries a block size, so the object size cannot come from it and
    // is 4 regardless of the 64 written there.
    EXPECT_EQ(obj_[8].size, 4u);
    EXPECT_EQ(misc.xf_block_size, 64u);
    EXPECT_EQ(misc.q1_block_size, 128u);
    EXPECT_EQ(obj_[5].max_cnt, 0u) << "type 5 has no entry";
    // The last word packs three values, starting at bits 0, 16 and 32.
    EXPECT_EQ(misc.max_ceqs, 0x40u);
    EXPECT_EQ(misc.ht_multiplier, 3u);
    EXPECT_EQ(misc.timer_bucket, 8u);

    for (u32 i = 0; i < ROVIX_HMC_OBJ_TYPES; ++i) {
        // The preset 9 makes an untouched count visible. Bases are in units of 512 bytes: type 2
        // gets 3 in the upper half and so base 1536, with count 102, while odd types send 0 and
        // keep 9.
        obj_[i].cnt = 9;
        rovix_set_64bit_val(commit_.va, 8 * i, (u64)(i + 1) << 32 | (i % 2 ? 0 : 100 + i));
    }
    ASSERT_EQ(parse_fpm_commit_buf(static_cast<u64*>(commit_.va), obj_), ROVIX_SUCCESS);
    for (u32 i = 0; i < ROVIX_HMC_OBJ_TYPES; ++i) {
        EXPECT_EQ(obj_[i].base, 512ull * (i + 1)) << i;
        EXPECT_EQ(obj_[i].cnt, i % 2 ? 9u : 100 + i) << "a count of 0 keeps the host's";
    }
}

// Opcode 0x20 fails at the query and 0x21 at the commit that follows it, so the two cases stop the
// configuration at different stages.
TEST_F(RovixFpm, EngineFailuresEndTheConfiguration) {
    struct Case {
        const char* keys;
        const char* message;
    } const cases[] = {
        {"pe_fail_opcode = 0x20", "rovix_sc_init_iw_hmc returned error_code = -29"},
        {"pe_fail_opcode = 0x21\npe_fail_codes = 0x80060007",
         "configure_iw_fpm returned error_cde[x80060007]"},
    };
    for (const Case& c : cases) {
        StartHmc(c.keys);
        EXPECT_EQ(rovix_config_fpm_values(dev_.get(), 128), ROVIX_ERR_CQP_COMPL_ERROR) << c.keys;
        EXPECT_TRUE(Said(Messages(), c.message)) << c.keys;
        // Neither failure gets as far as allocating the SD table.
        EXPECT_EQ(hmc_->sd_table.sd_entry, nullptr);
    }
}

// Ids 15 and 48 fall just outside the accepted range. Id 47 passes that first check and is refused
// by a later one, and 17 passes both but belongs to no VF record.
TEST_F(RovixFpm, VfHmcIsQueriedForAKnownVfOnly) {
    StartHmc();
    struct Case {
        u8 id;
        rovix_status_code result;
        const char* message;
    } const cases[] = {
        {15, ROVIX_ERR_INVALID_HMC_FN_ID, "rovix_pf_init_vfhmc: invalid vf_hmc_fn_id  0xf"},
        {48, ROVIX_ERR_INVALID_HMC_FN_ID, "rovix_pf_init_vfhmc: invalid vf_hmc_fn_id  0x30"},
        {47, ROVIX_ERR_INVALID_HMC_FN_ID, nullptr}, // the channel's range, not the engine's
        {17, ROVIX_ERR_BAD_PTR, "rovix_sc_init_iw_hmc: incorrect vf_dev"},
    };
    auto vf = std::make_unique<rovix_vfdev>();
    // The record sits in slot 3 with function id 16, which shows that lookups compare fpm_id and
    // do not use the slot number.
    vf->fpm_id = 16;
    dev_->vf_dev[3] = vf.get();
    for (const Case& c : cases) {
        EXPECT_EQ(rovix_pf_init_vfhmc(dev_.get(), c.id, nullptr), c.result) << int(c.id);
        if (c.message != nullptr) {
            EXPECT_TRUE(Said(Messages(), c.message)) << int(c.id);
        }
    }
    EXPECT_EQ(rovix_find_vf_dev(dev_.get(), 16), vf.get());
    EXPECT_EQ(rovix_find_vf_hmc_info(dev_.get(), 17), nullptr);

    // The VF's own profile, queried through the PF's CQP; every count at its maximum.
    ASSERT_EQ(rovix_pf_init_vfhmc(dev_.get(), 16, nullptr), ROVIX_SUCCESS);
    rovix_hmc_info& info = vf->hmc_info;
    EXPECT_EQ(info.signature, ROVIX_SIGNATURE_HMC_INFO);
    EXPECT_EQ(info.hmc_fn_id, 16u);
    EXPECT_EQ(info.hmc_obj, vf->hmc_obj);
    EXPECT_EQ(vf->hmc_obj[ROVIX_HMC_OBJ_QP].cnt, 1024u);
    EXPECT_EQ(vf->hmc_obj[ROVIX_HMC_OBJ_QP].cnt, vf->hmc_obj[ROVIX_HMC_OBJ_QP].max_cnt);
    EXPECT_EQ(info.sd_table.sd_cnt, 4u);
    EXPECT_NE(info.sd_table.sd_entry, nullptr);
    EXPECT_TRUE(
        Said(Messages(), "TBD: Free SD table on VF reset once implemented in the client interface!!!!"));

    // Counts the VF asks for; one above what the function manager allows it is refused.
    u32 counts[ROVIX_HMC_OBJ_TYPES] = {};
    counts[ROVIX_HMC_OBJ_QP] = 10;
    ASSERT_EQ(rovix_pf_init_vfhmc(dev_.get(), 16, counts), ROVIX_SUCCESS);
    EXPECT_EQ(vf->hmc_obj[ROVIX_HMC_OBJ_QP].cnt, 10u);
    EXPECT_EQ(vf->hmc_obj[ROVIX_HMC_OBJ_CQ].cnt, 0u);
    // 1025 is one more than the 1024 QPs reported as the maximum above.
    counts[ROVIX_HMC_OBJ_QP] = 1025;
    EXPECT_EQ(rovix_pf_init_vfhmc(dev_.get(), 16, counts), ROVIX_ERR_INVALID_SIZE);
    EXPECT_EQ(rovix_free_virt_mem(&rhw_, &info.sd_table.addr), ROVIX_SUCCESS);
    // The VF record is owned by this test, so the device must not keep its address once the test
    // returns.
    dev_->vf_dev[3] = nullptr;
}

} // namespace
} // namespace rovixtest
