// The control queues against the model's engine: CCQ, CEQ, AEQ and CQ records with their limits, their
// CQP commands, and the CEQ and AEQ readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "module5/shared/rovix/rovix_cqp.h"
#include "module5/shared/rovix/rovix_ctrl.h"
#include "module5/shared/rovix/rovix_osdep.h"
#include "module5/shared/rovix/rovix_uk.h"
#include "rovix_fixture.h"

namespace rovixtest {
namespace {

// Runs the set-up, creation, reading and destruction of the control queues against the simulated
// protocol engine. SetUp brings up the device record and then a CQP, because the create and
// destroy commands travel through that CQP. The helpers give a queue zeroed DMA memory and an init
// record, and the tests then judge the outcome by status code, by the words left in the CQP ring
// or by what the engine recorded. Queue records on a test's stack are registered in dev_, so those
// tests clear the pointers before they end.
class RovixCtrl : public RovixTest {
  protected:
    void SetUp() override {
        StartDevice();
        ASSERT_EQ(initResult_, ROVIX_SUCCESS);
        MakeCqp(8);
    }
    // The two CQ records are members of the fixture, so their entries in the list of known CQs are
    // taken out here, before the records go away with the test object.
    void TearDown() override {
        rovix_known_cq_remove(&ccq2_.cq_uk);
        rovix_known_cq_remove(&cq_.cq_uk);
        RovixTest::TearDown();
    }

    // The ring takes 64 bytes an entry, so the default 4 entries need 256 bytes. A repeated call
    // replaces the member records only; the earlier memory stays in dma_ and is freed at
    // tear-down.
    rovix_ccq_init_info CcqInfo(u32 entries = 4, u32 ceqId = 0) {
        ccqRing2_ = Dma(entries * 64, 128);
        ccqShadow2_ = Dma(64, 128);
        rovix_ccq_init_info info{};
        info.cq_pa = ccqRing2_.pa;
        info.shadow_area_pa = ccqShadow2_.pa;
        info.dev = dev_.get();
        info.cq_base = ccqRing2_.va;
        info.shadow_area = ccqShadow2_.va;
        info.num_elem = entries;
        info.ceq_id = ceqId;
        info.avoid_mem_cflct = 1;
        info.pbl_chunk_size = 1;
        return info;
    }
    // The last argument of the create call is the post flag: with 1 the command reaches the
    // engine, with 0 it would only be written into the CQP ring.
    void MakeEngineCcq() {
        rovix_ccq_init_info info = CcqInfo();
        ASSERT_EQ(rovix_sc_ccq_init(&ccq2_, &info), ROVIX_SUCCESS);
        ASSERT_EQ(rovix_sc_ccq_create(&ccq2_, 0, 1, 1), ROVIX_SUCCESS);
    }
    // Prepares cq_ with 32 entries of 32 bytes but creates nothing in the engine. Ids that are out
    // of range still pass here and are refused by the create call.
    rovix_status_code InitCq(u32 id, u32 ceqId = 0, u8 ceqValid = 0) {
        cqRing_ = Dma(32 * 32, 128);
        cqShadow_ = Dma(64, 128);
        rovix_cq_uk_init_info uk{};
        uk.cq_base = cqRing_.va;
        uk.shadow_area = cqShadow_.va;
        uk.cq_size = 32;
        uk.cq_id = id;
        rovix_cq_init_info info{};
        info.dev = dev_.get();
        info.cq_base_pa = cqRing_.pa;
        info.shadow_area_pa = cqShadow_.pa;
        info.ceq_id = ceqId;
        info.ceq_id_valid = ceqValid;
        // This points at a local, so the init call has to take what it needs from it before InitCq
        // returns.
        info.cq_uk_init_info = &uk;
        return rovix_sc_cq_init(&cq_, &info);
    }
    // Reads one 64-bit word of the newest command in the CQP ring, whether or not it was posted.
    // The head names the next free slot, so the newest one lies just before it; adding the size
    // first keeps the unsigned sum from going below zero. With size 8, head 1 gives slot 0 and
    // head 0 gives slot 7.
    u64 LastWqe(u32 qword) {
        const u32 slot = (cqp_.sq_ring.head + cqp_.sq_ring.size - 1) % cqp_.sq_ring.size;
        return Qword(cqp_.sq_base, slot * ROVIX_CQP_WQE_SIZE + qword * 8);
    }

    rovix_dma_mem ccqRing2_{}, ccqShadow2_{}, cqRing_{}, cqShadow_{};
    rovix_sc_cq ccq2_{}, cq_{};
};

// Each limit is probed at its edge without any engine command, so only the init functions decide
// the result.
TEST_F(RovixCtrl, InitLimits) {
    rovix_ccq_init_info ccq = CcqInfo(4, 256);
    EXPECT_EQ(rovix_sc_ccq_init(&ccq2_, &ccq), ROVIX_SUCCESS); // the CCQ takes CEQ id 256
    ccq.ceq_id = 257;
    EXPECT_EQ(rovix_sc_ccq_init(&ccq2_, &ccq), ROVIX_ERR_INVALID_CEQ_ID);
    ccq = CcqInfo();
    ccq.num_elem = 0x100000;
    EXPECT_EQ(rovix_sc_ccq_init(&ccq2_, &ccq), ROVIX_ERR_INVALID_SIZE);
    ccq = CcqInfo();
    ccq.virtual_map = 1; // no HMC: no PBLE index is below the count
    EXPECT_EQ(rovix_sc_ccq_init(&ccq2_, &ccq), ROVIX_ERR_INVALID_PBLE_INDEX);

    rovix_sc_ceq ceq{};
    rovix_ceq_init_info ci{};
    ci.dev = dev_.get();
    ci.elem_cnt = 1;
    ci.ceq_id = 256; // a CEQ's own id stays below 256
    EXPECT_EQ(rovix_sc_ceq_init(&ceq, &ci), ROVIX_ERR_INVALID_CEQ_ID);
    ci.ceq_id = 255;
    ci.elem_cnt = 0x20000;
    EXPECT_EQ(rovix_sc_ceq_init(&ceq, &ci), ROVIX_ERR_INVALID_SIZE);
    // 0x1FFFF is the largest 17-bit count. No ring address is supplied, so even this count needs
    // no memory behind it.
    ci.elem_cnt = 0x1FFFF;
    EXPECT_EQ(rovix_sc_ceq_init(&ceq, &ci), ROVIX_SUCCESS);
    EXPECT_EQ(dev_->ceq[255], &ceq);
    // The init call stored the address of a local record under the CEQ's id, so the slot is
    // emptied before that record goes out of scope.
    dev_->ceq[255] = nullptr;

    rovix_sc_aeq aeq{};
    rovix_aeq_init_info ai{};
    ai.dev = dev_.get();
    ai.elem_cnt = 0x80000;
    EXPECT_EQ(rovix_sc_aeq_init(&aeq, &ai), ROVIX_ERR_INVALID_SIZE);
    ai.elem_cnt = 0x7FFFF;
    EXPECT_EQ(rovix_sc_aeq_init(&aeq, &ai), ROVIX_SUCCESS);
    dev_->aeq = nullptr;
    dev_->ccq = nullptr;
}

// With the post flag at 0 the command stays in the ring, where its words can be checked, yet the
// create call already switches process_cqp_sds from the waiting routine to the skipping one.
TEST_F(RovixCtrl, CcqCreateWithoutPostStillSkipsSdUpdates) {
    rovix_ccq_init_info info = CcqInfo();
    ASSERT_EQ(rovix_sc_ccq_init(&ccq2_, &info), ROVIX_SUCCESS);
    EXPECT_EQ(cqp_.process_cqp_sds, rovix_update_pe_sds_and_wait);
    ASSERT_EQ(rovix_sc_ccq_create(&ccq2_, 0, 1, 0), ROVIX_SUCCESS);
    EXPECT_EQ(cqp_.process_cqp_sds, rovix_update_pe_sds_skip);
    const u64 header = LastWqe(3);
    EXPECT_EQ(header >> 32 & 0x3F, ROVIX_CQP_OP_CREATE_CQ);
    EXPECT_EQ(header & 0x1FFFF, 0u); // the CCQ is CQ 0
    EXPECT_EQ(header >> 46 & 1, 1u); // check overflow
    EXPECT_EQ(header >> 61 & 1, 1u); // 64-byte entries
    EXPECT_EQ(header >> 44 & 3, 1u); // the chunk size as given
    EXPECT_EQ(LastWqe(0), 4u);
    // The record's address is halved so that the top bit of the word is free; CEQ entries carry
    // the same halved address beside a valid flag in bit 63.
    EXPECT_EQ(LastWqe(1), (u64) reinterpret_cast<std::uintptr_t>(&ccq2_) >> 1);
    EXPECT_EQ(LastWqe(4), ccqRing2_.pa);
    EXPECT_EQ(LastWqe(5), ccqShadow2_.pa);
    dev_->ccq = nullptr;
}

// The CCQ comes first and goes last, because the waits on CQ creation and destruction read their
// completions from it. The engine's own lists are checked after the steps, so a command that
// completes without effect is noticed.
TEST_F(RovixCtrl, QueuesAreCreatedAndDestroyedThroughTheCqp) {
    MakeEngineCcq();
    EXPECT_TRUE(Engine().ccq().has_value());

    rovix_dma_mem ceqRing = Dma(64, 256);
    rovix_sc_ceq ceq{};
    rovix_ceq_init_info ci{};
    ci.ceqe_pa = ceqRing.pa;
    ci.dev = dev_.get();
    ci.ceqe_base = ceqRing.va;
    ci.elem_cnt = 1;
    ASSERT_EQ(rovix_sc_ceq_init(&ceq, &ci), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_cceq_create(&ceq, 0), ROVIX_SUCCESS);
    EXPECT_EQ(Engine().ceqs().count(0), 1u);

    rovix_dma_mem aeqRing = Dma(128, 256);
    rovix_sc_aeq aeq{};
    rovix_aeq_init_info ai{};
    ai.aeq_elem_pa = aeqRing.pa;
    ai.dev = dev_.get();
    ai.aeqe_base = aeqRing.va;
    ai.elem_cnt = 1;
    ASSERT_EQ(rovix_sc_aeq_init(&aeq, &ai), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_aeq_create(&aeq, 0, 1), ROVIX_SUCCESS);
    // Creating the AEQ takes two calls: the first posts the command and this one collects its
    // completion. The destroy calls further down are paired the same way.
    ASSERT_EQ(rovix_sc_aeq_create_done(&aeq), ROVIX_SUCCESS);
    EXPECT_TRUE(Engine().aeq().has_value());

    ASSERT_EQ(InitCq(7, 0, 1), ROVIX_SUCCESS);
    // An ordinary CQ has type 1, whereas the base fixture gives its hand-made CCQ type 4.
    EXPECT_EQ(cq_.cq_type, 1u);
    ASSERT_EQ(rovix_sc_cq_create(&cq_, 0, 0, 1), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_poll_for_cqp_op_done(&cqp_, ROVIX_CQP_OP_CREATE_CQ, nullptr), ROVIX_SUCCESS);
    ASSERT_EQ(Engine().cqs().count(7), 1u);
    EXPECT_EQ(Engine().cqs().at(7).ceqId, 0u);
    ASSERT_EQ(rovix_sc_cq_destroy(&cq_, 0, 1), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_poll_for_cqp_op_done(&cqp_, ROVIX_CQP_OP_DESTROY_CQ, nullptr), ROVIX_SUCCESS);
    EXPECT_EQ(Engine().cqs().count(7), 0u);

    ASSERT_EQ(rovix_sc_aeq_destroy(&aeq, 0, 1), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_aeq_destroy_done(&aeq), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_ceq_destroy(&ceq, 0, 1), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_cceq_destroy_done(&ceq), ROVIX_SUCCESS);
    // The waiting routine is back in place once the CEQ's destruction is done, even though the CCQ
    // still exists at this point.
    EXPECT_EQ(cqp_.process_cqp_sds, rovix_update_pe_sds_and_wait);
    EXPECT_FALSE(Engine().aeq().has_value());
    EXPECT_EQ(Engine().ceqs().count(0), 0u);
    ASSERT_EQ(rovix_sc_ccq_destroy(&ccq2_, 0, 1), ROVIX_SUCCESS);
    EXPECT_FALSE(Engine().ccq().has_value());
    dev_->ccq = nullptr;
    dev_->ceq[0] = nullptr;
    dev_->aeq = nullptr;
}

// The id limits apply when the command is built. CQ ids have 17 bits, so 0x1FFFF is the last good
// one and 0x20000 is refused.
TEST_F(RovixCtrl, CqCreateLimits) {
    ASSERT_EQ(InitCq(0x20000), ROVIX_SUCCESS);
    EXPECT_EQ(rovix_sc_cq_create(&cq_, 0, 0, 0), ROVIX_ERR_INVALID_CQ_ID);
    // The CEQ id is checked even though InitCq leaves ceq_id_valid at 0 here.
    ASSERT_EQ(InitCq(0x1FFFF, 257), ROVIX_SUCCESS);
    EXPECT_EQ(rovix_sc_cq_create(&cq_, 0, 0, 0), ROVIX_ERR_INVALID_CEQ_ID);
    ASSERT_EQ(InitCq(0x1FFFF, 256), ROVIX_SUCCESS);
    EXPECT_EQ(rovix_sc_cq_create(&cq_, 0, 0, 0), ROVIX_SUCCESS);
    rovix_modify_cq_info modify{};
    modify.ceq_valid = 1;
    modify.ceq_id = 257;
    EXPECT_EQ(rovix_sc_cq_modify(&cq_, &modify, 0, 0), ROVIX_ERR_INVALID_CEQ_ID);
    modify = rovix_modify_cq_info{};
    modify.cq_resize = 1;
    modify.virtual_map = 1;
    // A resize onto a virtually mapped ring needs a PBLE index below the HMC's count, and this
    // test sets up no HMC.
    EXPECT_EQ(rovix_sc_cq_modify(&cq_, &modify, 0, 0), ROVIX_ERR_INVALID_PBLE_INDEX);
    // The arm doorbell lies in the doorbell area behind the registers.
    EXPECT_EQ(reinterpret_cast<u8*>(cq_.cq_uk.cqe_alloc_reg), static_cast<u8*>(window_) + 0x4C4200);
}

// The test plays the hardware and writes the CEQ entries itself, which is why the CEQ is
// initialised but never created in the engine. An entry must name a known CQ whose signature is
// intact before the reader moves on.
TEST_F(RovixCtrl, CeqEntryNamingNoKnownCqIsNeitherTakenNorAcknowledged) {
    MakeEngineCcq();
    rovix_dma_mem ceqRing = Dma(64, 256);
    rovix_sc_ceq ceq{};
    rovix_ceq_init_info ci{};
    ci.dev = dev_.get();
    ci.ceqe_base = ceqRing.va;
    ci.elem_cnt = 2;
    ASSERT_EQ(rovix_sc_ceq_init(&ceq, &ci), ROVIX_SUCCESS);
    ASSERT_EQ(InitCq(5), ROVIX_SUCCESS);
    const u64 halved = (u64) reinterpret_cast<std::uintptr_t>(&cq_) >> 1;

    EXPECT_EQ(rovix_sc_process_ceq(dev_.get(), &ceq), nullptr); // nothing valid yet
    // Bit 63 marks the entry valid. Adding 8 to the halved address names a place 16 bytes into
    // cq_, which is no CQ record.
    rovix_set_64bit_val(ceqRing.va, 0, 1ull << 63 | (halved + 8));
    EXPECT_EQ(rovix_sc_process_ceq(dev_.get(), &ceq), nullptr);
    cq_.cq_uk.signature = 0;
    rovix_set_64bit_val(ceqRing.va, 0, 1ull << 63 | halved);
    EXPECT_EQ(rovix_sc_process_ceq(dev_.get(), &ceq), nullptr);
    // The tail has not moved, so the rewritten entry was still the one being read each time.
    EXPECT_EQ(ceq.ceq_ring.tail, 0u);
    EXPECT_TRUE(Engine().cqAcks().empty());
    cq_.cq_uk.signature = ROVIX_SIGNATURE_CQ;
    // The entry itself is unchanged since the last refusal; restoring the signature alone makes it
    // acceptable.
    EXPECT_EQ(rovix_sc_process_ceq(dev_.get(), &ceq), &cq_);
    EXPECT_EQ(ceq.ceq_ring.tail, 1u);
    EXPECT_EQ(Engine().cqAcks(), std::vector<std::uint32_t>{5});
    dev_->ceq[0] = nullptr;
}

// Twelve entries go through a ring of 16, so the reader never wraps and the valid bit keeps the
// value 1 throughout.
TEST_F(RovixCtrl, AeqEntriesAreDecodedBySource) {
    rovix_dma_mem ring = Dma(16 * 16, 256);
    rovix_sc_aeq aeq{};
    rovix_aeq_init_info ai{};
    ai.dev = dev_.get();
    ai.aeqe_base = ring.va;
    ai.elem_cnt = 16;
    ASSERT_EQ(rovix_sc_aeq_init(&aeq, &ai), ROVIX_SUCCESS);
    // The columns first, second and third are the expected sq, in_rdrsp_wr and out_rdrsp flags. A
    // QP source returns the context word as written, a CQ source returns it doubled because CQ
    // addresses are stored halved (0x1000 becomes 0x2000), and other sources give 0.
    struct Case {
        u32 source;
        u8 qp, cq, first, second, third;
        bool index;
        u64 context; // from qword 0x1000
    };
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0, true, 0x1000},   {3, 1, 0, 0, 0, 0, true, 0x1000},
        {2, 0, 1, 0, 0, 0, false, 0x2000},  {14, 0, 1, 0, 0, 0, false, 0x2000},
        {5, 1, 0, 1, 0, 0, true, 0x1000},   {7, 1, 0, 1, 0, 0, true, 0x1000},
        {9, 1, 0, 0, 1, 0, false, 0x1000},  {11, 1, 0, 0, 1, 0, false, 0x1000},
        {13, 1, 0, 0, 0, 1, false, 0x1000}, {15, 1, 0, 0, 0, 1, false, 0x1000},
        {0, 0, 0, 0, 0, 0, false, 0},       {12, 0, 0, 0, 0, 0, false, 0},
    };
    u32 slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // From the top: valid flag, source at bit 50, event id at 34, overflow at 33, WQE index at
        // 18, and an 18-bit QP or CQ id at the bottom.
        const u64 q1 =
            1ull << 63 | (u64)c.source << 50 | 0x155ull << 34 | 1ull << 33 | 0x2Bull << 18 | 0x3ABCD;
        rovix_set_64bit_val(ring.va, slot * 16, 0x1000);
        rovix_set_64bit_val(ring.va, slot * 16 + 8, q1);
        ++slot;
        rovix_aeqe_info info{};
        ASSERT_EQ(rovix_sc_get_next_aeqe(&aeq, &info), ROVIX_SUCCESS);
        EXPECT_EQ(info.qp, c.qp);
        EXPECT_EQ(info.cq, c.cq);
        EXPECT_EQ(info.sq, c.first);
        EXPECT_EQ(info.in_rdrsp_wr, c.second);
        EXPECT_EQ(info.out_rdrsp, c.third);
        // The index is reported only for sources 1, 3, 5 and 7, although each entry carries 0x2B.
        EXPECT_EQ(info.wqe_idx, c.index ? 0x2Bu : 0u);
        EXPECT_EQ(info.compl_ctx, c.context);
        EXPECT_EQ(info.qp_cq_id, 0x3ABCDu);
        EXPECT_EQ(info.ae_id, 0x155u);
        EXPECT_EQ(info.aeqe_overflow, 1u);
    }
    rovix_aeqe_info info{};
    // The thirteenth slot is still zero from Dma, so its valid bit does not match and the queue
    // counts as empty.
    EXPECT_EQ(rovix_sc_get_next_aeqe(&aeq, &info), ROVIX_ERR_QUEUE_EMPTY);
    EXPECT_EQ(rovix_sc_repost_aeq_entries(dev_.get(), 256), ROVIX_ERR_INVALID_SIZE);
    EXPECT_EQ(rovix_sc_repost_aeq_entries(dev_.get(), 12), ROVIX_SUCCESS);
    // The total equals the one accepted repost, so neither the reads nor the refused call returned
    // entries to the engine.
    EXPECT_EQ(Engine().aeqAllocated(), 12u);
    dev_->aeq = nullptr;
}

} // namespace
} // namespace rovixtest
