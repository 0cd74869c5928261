// The virtual channel over a software transport: the VF device learning its version and HMC function
// through the PF, the messages' bytes, the PF's checks of what a VF sends, one message per VF at a time,
// HMC objects and statistics on a VF's behalf, and the PF's CQP command for a VF's PBLE backing pages.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module5/shared/rovix/rovix_cqp.h"
#include "module5/shared/rovix/rovix_cqp_queue.h"
#include "module5/shared/rovix/rovix_hmc.h"
#include "module5/shared/rovix/rovix_regs.h"
#include "module5/shared/rovix/rovix_vchnl.h"
#include "quillo/quillo_pe_stats.h"
#include "rovix_vchnl_fixture.h"

namespace rovixtest {
namespace {

using Bytes = std::vector<u8>;

TEST_F(RovixVchnlTest, AVfLearnsItsVersionAndHmcFunctionThroughItsPf) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    EXPECT_EQ(vfDev_->hmc_fn_id, 23);
    EXPECT_EQ(vfDev_->vchnl_recv, &rovix_vchnl_recv_vf);
    EXPECT_EQ(dev_->vchnl_recv, &rovix_vchnl_recv_pf);

    // The two requests and their answers, byte for byte.
    ASSERT_EQ(fromVf_.size(), 2u);
    ASSERT_EQ(toVf_.size(), 2u);
    const Bytes& ver = fromVf_[0].bytes;
    const u64 token = Get(ver, 8, 8);
    EXPECT_NE(token, 0u);
    Bytes expected = Request(ROVIX_VCHNL_OP_GET_VER, 17, token);
    EXPECT_EQ(ver, expected);
    EXPECT_EQ(fromVf_[0].vfId, 0u) << "a VF sends with VF id 0";
    const Bytes& verAnswer = toVf_[0].bytes;
    EXPECT_EQ(toVf_[0].vfId, 7u);
    expected = Bytes(20, 0);
    Put(expected, 0, token, 8);
    Put(expected, 8, 20, 2);
    EXPECT_EQ(verAnswer, expected) << "context, length 20, status 0, version 0";

    const Bytes& fcn = fromVf_[1].bytes;
    const u64 token2 = Get(fcn, 8, 8);
    EXPECT_NE(token2, token) << "each request has its own token";
    EXPECT_EQ(fcn, Request(ROVIX_VCHNL_OP_GET_HMC_FCN, 17, token2));
    expected = Bytes(18, 0);
    Put(expected, 0, token2, 8);
    Put(expected, 8, 18, 2);
    Put(expected, 16, 23, 2);
    EXPECT_EQ(toVf_[1].bytes, expected);

    // The PF's record of the VF: its function, its statistics at the VF block, no message in progress.
    rovix_vfdev* vf = PfRecord(7);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->fpm_id, 23);
    EXPECT_EQ(vf->msg_count, 0u);
    EXPECT_EQ(vf->dev, dev_.get());
    EXPECT_EQ(vf->hmc_info.hmc_obj, vf->hmc_obj);
    EXPECT_EQ(vf->pestat.offsets[0], 0x18600u + 4 * 23);
    EXPECT_EQ(dev_->vf_dev[vf->pmf_index], vf);
    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(Said(said, "rovix_device_init: Get Channel version rc = 0x0, version is 0"));
    EXPECT_TRUE(Said(said, "rovix_device_init Get HMC function rc = 0x0, hmc fcn is 23"));
    EXPECT_TRUE(Said(said, "rovix_vchnl_recv_vf: Got response, data size 4"));
    EXPECT_TRUE(Said(said, "CQP Completion Operation Return information = 0x00000017"));

    // Asked again, the PF answers from its record.
    u16 again = 0;
    EXPECT_EQ(rovix_vchnl_vf_get_hmc_fcn(vfDev_.get(), &again), ROVIX_SUCCESS);
    EXPECT_EQ(again, 23);
}

TEST_F(RovixVchnlTest, RequestLayouts) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    deliver_ = false;
    fromVf_.clear();
    u8 stats[ROVIX_VCHNL_PE_STATS_BYTES];
    std::memset(stats, 0xAB, sizeof stats);
    // Without an answer a request has no result to report: it fails as timed out.
    EXPECT_EQ(rovix_vchnl_vf_add_hmc_objs(vfDev_.get(), 14, 0x01020304, 0x0A0B0C0D), ROVIX_ERR_TIMEOUT);
    EXPECT_EQ(rovix_vchnl_vf_del_hmc_obj(vfDev_.get(), 2, 5, 6), ROVIX_ERR_TIMEOUT);
    EXPECT_EQ(rovix_vchnl_vf_get_pe_stats(vfDev_.get(), stats), ROVIX_ERR_TIMEOUT);
    EXPECT_EQ(stats[0], 0xAB) << "nothing written without an answer";
    ASSERT_EQ(fromVf_.size(), 3u);

    Bytes add = Range(ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE, 14, 0x01020304, 0x0A0B0C0D);
    Put(add, 8, Get(fromVf_[0].bytes, 8, 8), 8);
    EXPECT_EQ(fromVf_[0].bytes, add);
    EXPECT_EQ(fromVf_[0].bytes[18], 0);
    Bytes del = Range(ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE, 2, 5, 6);
    Put(del, 8, Get(fromVf_[1].bytes, 8, 8), 8);
    EXPECT_EQ(fromVf_[1].bytes, del);
    EXPECT_EQ(fromVf_[2].bytes, Request(ROVIX_VCHNL_OP_GET_PE_STATS, 296, Get(fromVf_[2].bytes, 8, 8)));
    for (const Sent& s : fromVf_) {
        EXPECT_NE(Get(s.bytes, 8, 8), 0u);
    }

    // A failed send is the request's result.
    sendResult_ = ROVIX_ERR_NO_MEMORY;
    u32 version = 99;
    EXPECT_EQ(rovix_vchnl_vf_get_ver(vfDev_.get(), &version), ROVIX_ERR_NO_MEMORY);
    EXPECT_TRUE(Said(Messages(), "rovix_vchnl_vf_get_ver Send message failed 0xfffffff7"));
    // No channel at all.
    vfDev_->vchnl_if = nullptr;
    EXPECT_EQ(rovix_vchnl_vf_get_ver(vfDev_.get(), &version), ROVIX_ERR_BAD_PTR);
}

// An answer names its request by token: a token no request waits for is ignored, and an answer of the
// wrong length sets the status but leaves the result alone (a status of success becomes a failure).
TEST_F(RovixVchnlTest, TheVfTrustsOnlyAnswersToItsWaitingRequests) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    struct Case {
        u64 tokenDelta;
        u16 len;
        s16 status;
        rovix_status_code result;
        u32 version;
        const char* line;
    } const cases[] = {
        {0, 20, 0, ROVIX_SUCCESS, 0x5A5A, "rovix_vchnl_recv_vf: Got response, data size 4"},
        {0, 18, -3, -3, 0, "rovix_vchnl_recv_vf: error length on response, Got 18, expected 20"},
        // A success that does not carry the payload asked for is none.
        {0, 18, 0, ROVIX_ERR_INVALID_SIZE, 0,
         "rovix_vchnl_recv_vf: error length on response, Got 18, expected 20"},
        {0, 24, 0, ROVIX_ERR_INVALID_SIZE, 0,
         "rovix_vchnl_recv_vf: error length on response, Got 24, expected 20"},
        {1, 20, 0, ROVIX_ERR_TIMEOUT, 0, "answer ignored"},
    };
    for (const Case& c : cases) {
        reply_ = [&c](const Bytes& request) {
            Bytes answer(c.len, 0);
            Put(answer, 0, Get(request, 8, 8) + c.tokenDelta, 8);
            Put(answer, 8, c.len, 2);
            Put(answer, 10, (u16)c.status, 2);
            Put(answer, 16, 0x5A5A, 4);
            return answer;
        };
        u32 version = 1;
        EXPECT_EQ(rovix_vchnl_vf_get_ver(vfDev_.get(), &version), c.result) << c.line;
        EXPECT_EQ(version, c.version) << c.line;
        EXPECT_TRUE(Said(Messages(), c.line)) << c.line;
    }
    // Short or empty answers are dropped before anything in them is read.
    u8 shortAnswer[8] = {};
    EXPECT_EQ(rovix_vchnl_recv_vf(vfDev_.get(), 0, shortAnswer, sizeof shortAnswer), ROVIX_SUCCESS);
    EXPECT_EQ(rovix_vchnl_recv_vf(vfDev_.get(), 0, nullptr, 20), ROVIX_SUCCESS);
    for (const rovix_vchnl_pending& p : vfDev_->vchnl_pending) {
        EXPECT_EQ(p.token, 0u) << "no request stays registered";
    }
}

TEST_F(RovixVchnlTest, ThePfChecksWhatAVfSends) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    toVf_.clear();
    struct Case {
        const char* what;
        u32 vfId;
        Bytes msg;
        rovix_status_code result;
        std::optional<s16> answer; // the status answer's status, when one is sent
    } const cases[] = {
        {"a header cut short", 7, Bytes(10, 0), ROVIX_ERR_PARAM, std::nullopt},
        {"a VF not of this PF", kVfCount, Request(ROVIX_VCHNL_OP_GET_VER, 17), ROVIX_ERR_PARAM, std::nullopt},
        {"an opcode the PF does not handle", 7, Request(9, 17), ROVIX_SUCCESS, ROVIX_ERR_NOT_SUPPORTED},
        {"an object range cut short", 7, Range(ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE, 1, 0, 1, 24), ROVIX_SUCCESS,
         ROVIX_ERR_PARAM},
        {"an object type out of range", 7, Range(ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE, 15, 0, 1), ROVIX_SUCCESS,
         ROVIX_ERR_PARAM},
        {"a statistics request cut short", 7, Request(ROVIX_VCHNL_OP_GET_PE_STATS, 17), ROVIX_SUCCESS,
         ROVIX_ERR_PARAM},
        {"an add from a VF without a record", 8, Range(ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE, 1, 0, 1),
         ROVIX_SUCCESS, std::nullopt},
    };
    for (const Case& c : cases) {
        toVf_.clear();
        EXPECT_EQ(ToPf(c.vfId, c.msg), c.result) << c.what;
        if (!c.answer) {
            EXPECT_TRUE(toVf_.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(toVf_.size(), 1u) << c.what;
        EXPECT_EQ(toVf_[0].bytes.size(), 17u) << c.what;
        EXPECT_EQ(Get(toVf_[0].bytes, 0, 8), Get(c.msg, 8, 8)) << c.what;
        EXPECT_EQ(Status(toVf_[0].bytes), *c.answer) << c.what;
        EXPECT_EQ(PfRecord(7)->msg_count, 0u) << c.what << ": the message is over";
    }
    EXPECT_TRUE(Said(Messages(), "rovix_vchnl_recv_pf: rovix_vchnl_recv_pf: Invalid OpCode 0x9"));
    u8 byte = 0;
    EXPECT_EQ(rovix_vchnl_recv_pf(nullptr, 7, &byte, 1), ROVIX_ERR_PARAM);
    EXPECT_EQ(rovix_vchnl_recv_pf(dev_.get(), 7, nullptr, 1), ROVIX_ERR_PARAM);
    EXPECT_EQ(rovix_vchnl_recv_pf(dev_.get(), 7, &byte, 0), ROVIX_ERR_PARAM);
    dev_->vchnl_if = nullptr;
    EXPECT_EQ(ToPf(7, Request(ROVIX_VCHNL_OP_GET_VER, 17)), ROVIX_ERR_ENTRY_IN_USE);
}

TEST_F(RovixVchnlTest, OneMessagePerVfAtATime) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    holdWork_ = true;
    toVf_.clear();
    ASSERT_EQ(ToPf(7, Range(ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE, 1, 0, 1)), ROVIX_SUCCESS);
    ASSERT_EQ(held_.size(), 1u);
    EXPECT_EQ(PfRecord(7)->msg_count, 1u);
    EXPECT_TRUE(toVf_.empty()) << "the answer comes from the deferred work";

    // A second request is dropped; a version request is still answered.
    EXPECT_EQ(ToPf(7, Request(ROVIX_VCHNL_OP_GET_PE_STATS, 296)), ROVIX_SUCCESS);
    EXPECT_TRUE(toVf_.empty());
    EXPECT_TRUE(Said(Messages(), "VF7 already has a channel message in progress."));
    EXPECT_EQ(ToPf(7, Request(ROVIX_VCHNL_OP_GET_VER, 17)), ROVIX_SUCCESS);
    ASSERT_EQ(toVf_.size(), 1u);
    EXPECT_EQ(toVf_[0].bytes.size(), 20u);

    // The work ends the message (a delete before any add: nothing to delete, status 0).
    RunHeldWork();
    ASSERT_EQ(toVf_.size(), 2u);
    EXPECT_EQ(toVf_[1].bytes.size(), 17u);
    EXPECT_EQ(Status(toVf_[1].bytes), 0);
    EXPECT_EQ(PfRecord(7)->msg_count, 0u);
    EXPECT_EQ(ToPf(7, Request(ROVIX_VCHNL_OP_GET_PE_STATS, 296)), ROVIX_SUCCESS);
    ASSERT_EQ(toVf_.size(), 3u);
    EXPECT_EQ(toVf_[2].bytes.size(), 296u);
}

// The PF keeps 32 VF records: the 33rd VF is refused, and a failed HMC-function question gives the slot
// back.
TEST_F(RovixVchnlTest, VfRecordsAreLimitedAndFreedOnFailure) {
    StartChannel();
    for (u32 vf = 0; vf < ROVIX_MAX_VF_PER_PF; ++vf) {
        ASSERT_EQ(ToPf(vf, Request(ROVIX_VCHNL_OP_GET_HMC_FCN, 17)), ROVIX_SUCCESS);
        ASSERT_NE(PfRecord(vf), nullptr) << vf;
    }
    toVf_.clear();
    EXPECT_EQ(ToPf(32, Request(ROVIX_VCHNL_OP_GET_HMC_FCN, 17)), ROVIX_SUCCESS);
    ASSERT_EQ(toVf_.size(), 1u);
    EXPECT_EQ(toVf_[0].vfId, 32u);
    EXPECT_EQ(Status(toVf_[0].bytes), ROVIX_ERR_NO_MEMORY);
    EXPECT_EQ(PfRecord(32), nullptr);

    // Slot 5 freed; the control path's failures each leave it free again.
    rovix_vfdev* five = dev_->vf_dev[5];
    rovix_virt_mem mem = five->mem;
    dev_->vf_dev[5] = nullptr;
    ASSERT_EQ(rovix_free_virt_mem(&rhw_, &mem), ROVIX_SUCCESS);
    struct Case {
        u8 cqpError;
        std::optional<u32> hmcFcn;
        rovix_status_code ask;
        bool completeThenFail;
        s16 status;
        const char* line;
    } const cases[] = {
        {1, std::nullopt, ROVIX_SUCCESS, false, ROVIX_ERR_CQP_COMPL_ERROR,
         "CQP Completion Error on Get HMC Function.  Maj = 0x8001, Minor = 0x0002"},
        {0, 3, ROVIX_SUCCESS, false, ROVIX_ERR_INVALID_HMC_FN_ID, "VF32 HMC function 0x3 is not a VF's."},
        {0, std::nullopt, ROVIX_ERR_TIMEOUT, false, ROVIX_ERR_TIMEOUT,
         "VF32 error CQP HMC Function operation."},
        // A failed completion and a failure returned besides: one answer, the record freed once.
        {1, std::nullopt, ROVIX_ERR_TIMEOUT, true, ROVIX_ERR_CQP_COMPL_ERROR,
         "CQP Completion Error on Get HMC Function.  Maj = 0x8001, Minor = 0x0002"},
    };
    for (const Case& c : cases) {
        cqpError_ = c.cqpError;
        hmcFcn_ = c.hmcFcn;
        askResult_ = c.ask;
        completeThenFail_ = c.completeThenFail;
        toVf_.clear();
        EXPECT_EQ(ToPf(32, Request(ROVIX_VCHNL_OP_GET_HMC_FCN, 17)), ROVIX_SUCCESS) << c.line;
        ASSERT_EQ(toVf_.size(), 1u) << c.line;
        EXPECT_EQ(Status(toVf_[0].bytes), c.status) << c.line;
        EXPECT_EQ(dev_->vf_dev[5], nullptr) << c.line;
        EXPECT_TRUE(Said(Messages(), c.line)) << c.line;
    }
    // A completion that answered stands, whatever the control path returns besides. (VF32 gets the
    // function VF5 gave back.)
    cqpError_ = 0;
    hmcFcn_ = 16 + 5;
    toVf_.clear();
    EXPECT_EQ(ToPf(32, Request(ROVIX_VCHNL_OP_GET_HMC_FCN, 17)), ROVIX_SUCCESS);
    ASSERT_EQ(toVf_.size(), 1u);
    EXPECT_EQ(Status(toVf_[0].bytes), 0);
    EXPECT_EQ(toVf_[0].bytes.size(), 18u);
    EXPECT_EQ(dev_->vf_dev[5], PfRecord(32));
    EXPECT_EQ(PfRecord(32)->msg_count, 0u);
}

// An HMC function is one VF's: a second VF the control path names it for is refused, and the first
// keeps it (its records are found by it).
TEST_F(RovixVchnlTest, TwoVfsAreNeverGivenOneHmcFunction) {
    StartChannel();
    hmcFcn_ = 20;
    ASSERT_EQ(ToPf(1, Request(ROVIX_VCHNL_OP_GET_HMC_FCN, 17)), ROVIX_SUCCESS);
    ASSERT_NE(PfRecord(1), nullptr);
    toVf_.clear();
    EXPECT_EQ(ToPf(2, Request(ROVIX_VCHNL_OP_GET_HMC_FCN, 17)), ROVIX_SUCCESS);
    ASSERT_EQ(toVf_.size(), 1u);
    EXPECT_EQ(toVf_[0].vfId, 2u);
    EXPECT_EQ(Status(toVf_[0].bytes), ROVIX_ERR_INVALID_HMC_FN_ID);
    EXPECT_EQ(PfRecord(2), nullptr);
    EXPECT_TRUE(Said(Messages(), "VF2 HMC function 0x14 is already VF1's."));
    EXPECT_EQ(PfRecord(1)->fpm_id, 20);
    EXPECT_EQ(rovix_find_vf_dev(dev_.get(), 20), PfRecord(1));
}

// A VF takes from its PF only an answer that carries what it asked for, and only a VF's HMC function.
TEST_F(RovixVchnlTest, AVfRefusesAnHmcFunctionAnswerThatIsNoneOfItsOwn) {
    StartChannel();
    struct Case {
        u16 len;
        u16 hmcFcn;
        rovix_status_code result;
    } const cases[] = {
        {17, 0, ROVIX_ERR_INVALID_SIZE}, // status 0, but no function in it
        {18, 3, ROVIX_ERR_INVALID_HMC_FN_ID},
        {18, 48, ROVIX_ERR_INVALID_HMC_FN_ID},
        {18, 47, ROVIX_SUCCESS},
    };
    for (const Case& c : cases) {
        reply_ = [&c](const Bytes& request) {
            const bool version = Get(request, 0, 2) == ROVIX_VCHNL_OP_GET_VER;
            Bytes answer(version ? 20 : c.len, 0);
            Put(answer, 0, Get(request, 8, 8), 8);
            Put(answer, 8, answer.size(), 2);
            Put(answer, 16, version ? 0 : c.hmcFcn, 2);
            return answer;
        };
        StartVf(7);
        EXPECT_EQ(vfResult_, c.result) << c.len << " " << c.hmcFcn;
        EXPECT_EQ(vfDev_->hmc_fn_id, c.result == ROVIX_SUCCESS ? c.hmcFcn : 0) << c.len << " " << c.hmcFcn;
    }
    EXPECT_TRUE(Said(Messages(), "rovix_device_init: HMC function 3 is not a VF's"));
}

TEST_F(RovixVchnlTest, ThePfAddsAndDeletesAVfsHmcObjects) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    rovix_vfdev* vf = PfRecord(7);
    ASSERT_NE(vf, nullptr);

    // The VF's HMC is set up by its first add. Other types than PBLEs go on direct SDs, whose 2 MiB
    // page is beyond the test board's largest DMA block: the VF hears of the failure, nothing stays.
    EXPECT_EQ(rovix_vchnl_vf_add_hmc_objs(vfDev_.get(), ROVIX_HMC_OBJ_QP, 0, 4), ROVIX_ERR_NO_MEMORY);
    EXPECT_EQ(vf->hmc_initialized, 1);
    EXPECT_EQ(vf->hmc_info.hmc_fn_id, 23);
    EXPECT_TRUE(Part().sds(23).empty());
    EXPECT_EQ(vf->msg_count, 0u);

    // PBLEs go on paged SDs.
    ASSERT_EQ(rovix_vchnl_vf_add_hmc_objs(vfDev_.get(), ROVIX_HMC_OBJ_PBLE, 0, 512), ROVIX_SUCCESS);
    EXPECT_EQ(vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].cnt, 512u);
    const u32 sd = (u32)(vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].base / ROVIX_HMC_DIRECT_BP_SIZE);
    EXPECT_EQ(vf->hmc_info.sd_table.sd_entry[sd].entry_type, (u32)ROVIX_SD_TYPE_PAGED);
    EXPECT_TRUE(Part().sds(23).count(sd));
    EXPECT_TRUE(Said(Messages(), "ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE.  Add 512 type 14 objects"));

    // Beyond what the function manager gave the VF: refused before anything is made.
    const u32 max = vf->hmc_obj[ROVIX_HMC_OBJ_CQ].max_cnt;
    EXPECT_EQ(rovix_vchnl_vf_add_hmc_objs(vfDev_.get(), ROVIX_HMC_OBJ_CQ, max, 1),
              ROVIX_ERR_INVALID_HMC_OBJ_INDEX);
    EXPECT_EQ(rovix_vchnl_vf_add_hmc_objs(vfDev_.get(), ROVIX_HMC_OBJ_CQ, 1, max),
              ROVIX_ERR_INVALID_HMC_OBJ_COUNT);
    EXPECT_EQ(vf->msg_count, 0u);

    EXPECT_EQ(rovix_vchnl_vf_del_hmc_obj(vfDev_.get(), ROVIX_HMC_OBJ_PBLE, 0, 512), ROVIX_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE.  Delete 512 type 14 objects"));
    EXPECT_FALSE(vf->hmc_info.sd_table.sd_entry[sd].valid);
}

// A VF's count of a type ends where its objects end: an add of a range below what it holds leaves the
// objects above it counted, so that their delete still finds them and gives their segment back.
TEST_F(RovixVchnlTest, ALowerRangeKeepsTheObjectsAboveItCounted) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    rovix_vfdev* vf = PfRecord(7);
    ASSERT_NE(vf, nullptr);
    constexpr u32 kPerSd = ROVIX_HMC_DIRECT_BP_SIZE / 8; // PBLEs of one segment
    ASSERT_EQ(rovix_vchnl_vf_add_hmc_objs(vfDev_.get(), ROVIX_HMC_OBJ_PBLE, kPerSd, 512), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_vchnl_vf_add_hmc_objs(vfDev_.get(), ROVIX_HMC_OBJ_PBLE, 0, 512), ROVIX_SUCCESS);
    EXPECT_EQ(vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].cnt, kPerSd + 512);
    const u32 first = (u32)(vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].base / ROVIX_HMC_DIRECT_BP_SIZE);
    EXPECT_EQ(Part().sds(23).size(), 2u);
    EXPECT_EQ(rovix_vchnl_vf_del_hmc_obj(vfDev_.get(), ROVIX_HMC_OBJ_PBLE, kPerSd, 512), ROVIX_SUCCESS);
    EXPECT_FALSE(vf->hmc_info.sd_table.sd_entry[first + 1].valid);
    EXPECT_EQ(rovix_vchnl_vf_del_hmc_obj(vfDev_.get(), ROVIX_HMC_OBJ_PBLE, 0, 512), ROVIX_SUCCESS);
    EXPECT_TRUE(Part().sds(23).empty());
}

// A VF's own create and delete of HMC objects go to its PF with the range the VF checked, first index
// included; the PF's answer is the result. A delete of PBLEs the PF refuses leaves the VF's pages alone.
TEST_F(RovixVchnlTest, AVfCreatesAndDeletesHmcObjectsThroughItsPf) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    rovix_hmc_obj_info vfObj[ROVIX_HMC_OBJ_TYPES]{};
    vfObj[ROVIX_HMC_OBJ_PBLE] = rovix_hmc_obj_info{0, 0x40000, 0x40000, 8};
    vfObj[ROVIX_HMC_OBJ_QP] = rovix_hmc_obj_info{0, 16, 16, 256};
    auto vfHmc = std::make_unique<rovix_hmc_info>();
    vfHmc->signature = ROVIX_SIGNATURE_HMC_INFO;
    vfHmc->hmc_fn_id = vfDev_->hmc_fn_id;
    vfHmc->hmc_obj = vfObj;
    ASSERT_EQ(rovix_allocate_virt_mem(&rhw_, &vfHmc->sd_table.addr, ROVIX_HMC_SD_ENTRY_BYTES), ROVIX_SUCCESS);
    vfHmc->sd_table.sd_entry = static_cast<rovix_hmc_sd_entry*>(vfHmc->sd_table.addr.va);
    vfHmc->sd_table.sd_cnt = 1;
    auto lastRange = [&](u16 opcode, u32 start, u32 count) {
        const std::vector<u8>& m = fromVf_.back().bytes;
        EXPECT_EQ(Get(m, 0, 2), opcode);
        EXPECT_EQ(Get(m, 20, 4), start);
        EXPECT_EQ(Get(m, 24, 4), count);
    };

    rovix_hmc_create_obj_info create{};
    create.hmc_info = vfHmc.get();
    create.rsrc_type = ROVIX_HMC_OBJ_PBLE;
    create.start_idx = 512;
    create.count = 512;
    create.entry_type = ROVIX_SD_TYPE_PAGED;
    ASSERT_EQ(rovix_sc_create_hmc_obj(vfDev_.get(), &create), ROVIX_SUCCESS);
    lastRange(ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE, 512, 512);
    rovix_vfdev* vf = PfRecord(7);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].cnt, 1024u) << "the PF made objects up to the range's end";
    EXPECT_TRUE(Said(Messages(), "ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE.  Add 512 type 14 objects"));
    // The PF's refusal is the VF's result: here the range passes what the PF allots the VF.
    create.rsrc_type = ROVIX_HMC_OBJ_QP;
    create.start_idx = 4;
    create.count = 4;
    const u32 qps = vf->hmc_obj[ROVIX_HMC_OBJ_QP].max_cnt;
    vf->hmc_obj[ROVIX_HMC_OBJ_QP].max_cnt = 4;
    EXPECT_EQ(rovix_sc_create_hmc_obj(vfDev_.get(), &create), ROVIX_ERR_INVALID_HMC_OBJ_INDEX);
    vf->hmc_obj[ROVIX_HMC_OBJ_QP].max_cnt = qps;
    lastRange(ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE, 4, 4);
    // Within the allotment the same range is made, so that the delete below has objects of the PF to delete.
    EXPECT_EQ(rovix_sc_create_hmc_obj(vfDev_.get(), &create), ROVIX_SUCCESS);

    rovix_hmc_del_obj_info del{};
    del.hmc_info = vfHmc.get();
    del.rsrc_type = ROVIX_HMC_OBJ_QP;
    del.start_idx = 4;
    del.count = 4;
    EXPECT_EQ(rovix_sc_del_hmc_obj(vfDev_.get(), &del, 0), ROVIX_SUCCESS);
    lastRange(ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE, 4, 4);
    // A PBLE range the PF refuses: its answer, and the VF's own part does not run.
    del.rsrc_type = ROVIX_HMC_OBJ_PBLE;
    del.start_idx = 512;
    del.count = 512;
    const u32 allotment = vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].max_cnt;
    vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].max_cnt = 512;
    EXPECT_EQ(rovix_sc_del_hmc_obj(vfDev_.get(), &del, 0), ROVIX_ERR_INVALID_HMC_OBJ_INDEX);
    vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].max_cnt = allotment;
    EXPECT_EQ(rovix_sc_del_hmc_obj(vfDev_.get(), &del, 0), ROVIX_SUCCESS);
    lastRange(ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE, 512, 512);
    EXPECT_TRUE(Said(Messages(), "ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE.  Delete 512 type 14 objects"));

    // Without a channel there is no one to ask.
    vfDev_->vchnl_if = nullptr;
    EXPECT_EQ(rovix_sc_create_hmc_obj(vfDev_.get(), &create), ROVIX_ERR_BAD_PTR);
    EXPECT_EQ(rovix_free_virt_mem(&rhw_, &vfHmc->sd_table.addr), ROVIX_SUCCESS);
}

// A VF backs its PBLE chunks with pages of its own: its PF adds the PBLE objects they hold, one range after
// the other, and learns of each new page. A refusal of either leaves nothing attached, so that the next
// try reports the page; the delete has the PF clear the segment before the VF's memory goes back.
TEST_F(RovixVchnlTest, AVfBacksItsPbleChunksThroughItsPf) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    rovix_vfdev* vf = PfRecord(7);
    ASSERT_NE(vf, nullptr);
    // The VF's own view of its PBLE area: one segment from 0, as the function manager placed it.
    rovix_hmc_obj_info vfObj[ROVIX_HMC_OBJ_TYPES]{};
    vfObj[ROVIX_HMC_OBJ_PBLE] = rovix_hmc_obj_info{0, 0x40000, 0x40000, 8};
    auto vfHmc = std::make_unique<rovix_hmc_info>();
    vfHmc->signature = ROVIX_SIGNATURE_HMC_INFO;
    vfHmc->hmc_fn_id = vfDev_->hmc_fn_id;
    vfHmc->hmc_obj = vfObj;
    ASSERT_EQ(rovix_allocate_virt_mem(&rhw_, &vfHmc->sd_table.addr, ROVIX_HMC_SD_ENTRY_BYTES), ROVIX_SUCCESS);
    vfHmc->sd_table.sd_entry = static_cast<rovix_hmc_sd_entry*>(vfHmc->sd_table.addr.va);
    vfHmc->sd_table.sd_cnt = 1;
    rovix_pble_info pble{};
    std::vector<rovix_pble_chunk> chunks256(0x40000 / 64), chunks4k(0x40000 / 1024);
    pble.type_info[ROVIX_PBLE_CHUNK_256].chunks = chunks256.data();
    pble.type_info[ROVIX_PBLE_CHUNK_4K].chunks = chunks4k.data();
    vfDev_->hmc_info = vfHmc.get();
    vfDev_->pble_info = &pble;
    ASSERT_EQ(rovix_sc_pf_hmc_init_pble(vfDev_.get()), ROVIX_SUCCESS);
    const rovix_hmc_sd_entry& sd = vfHmc->sd_table.sd_entry[0];
    const size_t blocks = DmaPool().leakCount();
    auto lastAdd = [&] { return fromVf_.back().bytes; };

    u32 index = 99;
    ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(vfDev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(Get(lastAdd(), 0, 2), ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE);
    EXPECT_EQ(Get(lastAdd(), 16, 2), ROVIX_HMC_OBJ_PBLE);
    EXPECT_EQ(Get(lastAdd(), 20, 4), 0u) << "first object";
    EXPECT_EQ(Get(lastAdd(), 24, 4), 512u) << "one 4 KB chunk's PBLEs";
    EXPECT_EQ(Part().sds(23).count(0), 1u) << "the PF made the segment for the VF";
    ASSERT_TRUE(sd.valid);
    EXPECT_EQ(sd.entry_type, (u32)ROVIX_SD_TYPE_PAGED) << "a VF's segments are paged";
    ASSERT_EQ(sdReports_.size(), 1u);
    EXPECT_EQ(sdReports_[0].cnt, 1u);
    EXPECT_EQ(sdReports_[0].hmc_fn_id, 23);
    EXPECT_EQ(sdReports_[0].entry[0].cmd, 0x80008000ull);
    EXPECT_EQ(sdReports_[0].entry[0].data, sd.u.pd_table.pd_page_addr.pa | 0x801);
    EXPECT_EQ(pble.type_info[ROVIX_PBLE_CHUNK_4K].chunks[0].va, sd.u.pd_table.pd_entry[0].bp.addr.va);

    // The PF refuses the objects, or the page cannot be reported: the page goes, nothing is backed.
    struct Case {
        u32 allotment;
        rovix_status_code report, result;
        const char* line;
    } const cases[] = {
        {512, ROVIX_SUCCESS, ROVIX_ERR_INVALID_HMC_OBJ_INDEX,
         "Add PBLEs (512 starting at 0x00000200) failed (-39)"},
        {0x100000, ROVIX_ERR_PARAM, ROVIX_ERR_CQP_COMPL_ERROR,
         "rovix_pf_hmc_add_bp_for_pble: pf_hmc_add_bp_for_pble for VF: error"},
    };
    const u32 allotment = vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].max_cnt;
    for (const Case& c : cases) {
        vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].max_cnt = c.allotment;
        sdReportResult_ = c.report;
        EXPECT_EQ(rovix_sc_pf_hmc_alloc_pble(vfDev_.get(), ROVIX_PBLE_CHUNK_4K, &index), c.result) << c.line;
        EXPECT_TRUE(Said(Messages(), c.line)) << c.line;
        EXPECT_FALSE(sd.u.pd_table.pd_entry[1].valid) << c.line;
        EXPECT_FALSE(pble.type_info[ROVIX_PBLE_CHUNK_4K].chunks[1].backed) << c.line;
        EXPECT_FALSE(pble.type_info[ROVIX_PBLE_CHUNK_4K].chunks[1].in_use) << c.line;
    }
    vf->hmc_obj[ROVIX_HMC_OBJ_PBLE].max_cnt = allotment;
    sdReportResult_ = ROVIX_SUCCESS;
    sdReports_.clear();
    ASSERT_EQ(rovix_sc_pf_hmc_alloc_pble(vfDev_.get(), ROVIX_PBLE_CHUNK_4K, &index), ROVIX_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(Get(lastAdd(), 20, 4), 512u) << "the next range";
    EXPECT_EQ(sdReports_.size(), 1u) << "the new page reported";

    // The delete: the PF hears the clear before the VF's pages go back, and the chunks lose them.
    ASSERT_EQ(rovix_sc_pf_hmc_del_pble_objects(vfDev_.get(), 23), ROVIX_SUCCESS);
    ASSERT_EQ(sdReports_.size(), 2u);
    EXPECT_EQ(sdReports_[1].entry[0].cmd, 0x80008000ull);
    EXPECT_EQ(sdReports_[1].entry[0].data, 0x800u);
    EXPECT_FALSE(sd.valid);
    EXPECT_EQ(DmaPool().leakCount(), blocks + 1) << "only the PF's PD table page for the VF's segment";
    EXPECT_FALSE(pble.type_info[ROVIX_PBLE_CHUNK_4K].chunks[0].backed);
    EXPECT_TRUE(pble.type_info[ROVIX_PBLE_CHUNK_4K].chunks[1].in_use) << "still held";

    // The PF deletes the objects for the VF: the engine lets go of the segment before that page goes.
    ASSERT_EQ(rovix_vchnl_vf_del_hmc_obj(vfDev_.get(), ROVIX_HMC_OBJ_PBLE, 0, 1024), ROVIX_SUCCESS);
    EXPECT_TRUE(Part().sds(23).empty());
    EXPECT_EQ(DmaPool().leakCount(), blocks);
    vfDev_->hmc_info = nullptr;
    vfDev_->pble_info = nullptr;
    EXPECT_EQ(rovix_free_virt_mem(&rhw_, &vfHmc->sd_table.addr), ROVIX_SUCCESS);
}

TEST_F(RovixVchnlTest, ThePfReadsAVfsStatisticsForIt) {
    StartChannel();
    StartVf(7);
    ASSERT_EQ(vfResult_, ROVIX_SUCCESS);
    pe::StatsPart& counters = Engine().stats();
    counters.count(pe::stats::Block::Vf, 23, 0, 5);
    counters.count(pe::stats::Block::Vf, 23, 9, 1000);
    counters.count(pe::stats::Block::Vf, 23, 34, 7);
    counters.count(pe::stats::Block::Pf, 23, 9, 99); // the PF block is not the VF's
    u8 stats[ROVIX_VCHNL_PE_STATS_BYTES] = {};
    ASSERT_EQ(rovix_vchnl_vf_get_pe_stats(vfDev_.get(), stats), ROVIX_SUCCESS);
    const Bytes got(stats, stats + sizeof stats);
    EXPECT_EQ(Get(got, 0, 8), 5u);
    EXPECT_EQ(Get(got, 8 * 9, 8), 1000u);
    EXPECT_EQ(Get(got, 8 * 34, 8), 7u);
    EXPECT_EQ(Get(got, 8 * 1, 8), 0u);
    EXPECT_TRUE(Said(Messages(), "rovix_vchnl_recv_vf: Got response, data size 280"));
}

TEST_F(RovixVchnlTest, TheVfPbleBackingPageCommand) {
    StartChannel();
    EXPECT_EQ(dev_->iw_vf_cqp_ops->manage_vf_pble_bp, &rovix_sc_manage_vf_pble_bp);
    rovix_manage_vf_pble_info info{};
    info.sd_index = 0x1ABC;      // 12 bits kept
    info.first_pd_index = 0x3FF; // 9
    info.pd_count = 0x7FF;       // 10
    info.invalidate = 1;
    info.page_list_pa = 0x123456789ABCDEF7ull;
    const u32 doorbell = Model().peek(ROVIX_PF_CQP_DOORBELL);
    ASSERT_EQ(rovix_sc_manage_vf_pble_bp(&cqp_, &info, 0x77, 0), ROVIX_SUCCESS);
    const u32 slot = (cqp_.sq_ring.head + kRingSize - 1) % kRingSize;
    const std::vector<u64> q = Wqe(slot);
    EXPECT_EQ(q[2], 0x0000'0ABC'01FF'03FFull);
    EXPECT_EQ(q[4], 0x123456789ABCDEF0ull);
    EXPECT_EQ(q[3], 0x10ull << 32 | 1ull << 62 | (u64)cqp_.polarity << 63);
    for (u32 i : {0u, 1u, 5u, 6u, 7u}) {
        EXPECT_EQ(q[i], 0u) << i;
    }
    EXPECT_EQ(scratch_[slot], 0x77u);
    EXPECT_EQ(Model().peek(ROVIX_PF_CQP_DOORBELL), doorbell) << "not posted";

    // Through the dispatcher (command 28) it is always posted.
    info.invalidate = 0;
    rovix_cqp_request r{};
    r.cmd = ROVIX_OP_MANAGE_VF_PBLE_BP;
    r.in.manage_vf_pble_bp.cqp = &cqp_;
    r.in.manage_vf_pble_bp.info = &info;
    ASSERT_EQ(rovix_exec_cqp_cmd(dev_.get(), &r), ROVIX_SUCCESS);
    EXPECT_EQ(Model().peek(ROVIX_PF_CQP_DOORBELL), cqp_.sq_ring.head);
    EXPECT_EQ(Wqe((slot + 1) % kRingSize)[3] >> 62 & 1, 0u);

    EXPECT_EQ(rovix_sc_manage_vf_pble_bp(&cqp_, nullptr, 0, 0), ROVIX_ERR_BAD_PTR);
    while (!rovix_cqp_ring_full(&cqp_)) {
        ASSERT_NE(rovix_sc_cqp_get_next_send_wqe(&cqp_, 0), nullptr);
    }
    EXPECT_EQ(rovix_sc_manage_vf_pble_bp(&cqp_, &info, 0, 1), ROVIX_ERR_RING_FULL);
}

} // namespace
} // namespace rovixtest
