// The queue layer on the simulated port's DMA memory: send-ring quanta, padding and polarity, the checks
// of the posting routines, inline WQEs, the doorbell decision, and the completion queue's poll, arm and
// release.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hwaprim.h"
#include "module5/shared/rovix/rovix_osdep.h"
#include "module5/shared/rovix/rovix_uk.h"
#include "rovix_fixture.h"

namespace rovixtest {
namespace {

constexpr u64 kCqeValid = 1ull << 63;

class RovixUk : public RovixTest {
  protected:
    void SetUp() override {
        StartDevice();
        ASSERT_EQ(initResult_, ROVIX_SUCCESS);
    }

    // A QP of `sqSize` send WQEs with up to `frags` fragments, 8 receive WQEs; its doorbell and shadow
    // area are DMA words the test reads.
    rovix_status_code MakeQp(u32 sqSize = 32, u8 frags = 1, u8 rqFrags = 1) {
        sq_ = Dma(4096 * 4, 128);
        rq_ = Dma(4096, 128);
        shadowQp_ = Dma(64, 128);
        bell_ = Dma(64, 128);
        sqIds_.assign(16384, 0);
        rqIds_.assign(64, 0);
        qp_ = rovix_qp_uk{};
        rovix_qp_uk_init_info info{};
        info.sq = sq_.va;
        info.rq = rq_.va;
        info.wqe_alloc_reg = static_cast<u32*>(bell_.va);
        info.shadow_area = shadowQp_.va;
        info.sq_wrtrk_array = sqIds_.data();
        info.rq_wrid_array = rqIds_.data();
        info.qp_id = 0x2A;
        info.sq_size = sqSize;
        info.rq_size = 8;
        info.max_sq_frag_cnt = frags;
        info.max_rq_frag_cnt = rqFrags;
        return rovix_qp_setup(&qp_, &info);
    }
    u64 SqHeader(u32 quantum) { return Qword(sq_.va, quantum * 32 + 24); }
    u32 Bell() {
        u32 v = 0;
        rovix_rd32(bell_.va, 0, &v);
        return v;
    }

    // A CQ of `entries`, 32- or 64-byte entries.
    void MakeCq(u32 entries = 8, u8 big = 0) {
        cqRing_ = Dma(entries * 64, 128);
        shadowCq_ = Dma(64, 128);
        arm_ = Dma(64, 128);
        cq_ = rovix_cq_uk{};
        rovix_cq_uk_init_info info{};
        info.cqe_alloc_reg = static_cast<u32*>(arm_.va);
        info.cq_base = cqRing_.va;
        info.shadow_area = shadowCq_.va;
        info.cq_size = entries;
        info.cq_id = 9;
        info.avoid_mem_cflct = big;
        ASSERT_EQ(rovix_cq_setup(&cq_, &info), ROVIX_SUCCESS);
    }
    // A CQE as the device writes it, at entry `slot`.
    void Cqe(u32 slot, u64 context, u64 header, u64 q0 = 0, u64 q2 = 0, u32 stride = 32) {
        rovix_set_64bit_val(cqRing_.va, slot * stride, q0);
        rovix_set_64bit_val(cqRing_.va, slot * stride + 8, context);
        rovix_set_64bit_val(cqRing_.va, slot * stride + 16, q2);
        rovix_set_64bit_val(cqRing_.va, slot * stride + 24, header);
    }
    u64 QpAddress() { return (u64) reinterpret_cast<std::uintptr_t>(&qp_); }
    static u64 SqCqe(u32 index, u8 opcode, bool error = false) {
        return kCqeValid | 1ull << 62 | (u64)opcode << 56 | (u64)index << 32 |
               (error ? 1ull << 55 | 0x12ull << 16 | 3 : 0);
    }

    rovix_dma_mem sq_{}, rq_{}, shadowQp_{}, bell_{}, cqRing_{}, shadowCq_{}, arm_{};
    std::vector<u64> sqIds_, rqIds_;
    rovix_qp_uk qp_{};
    rovix_cq_uk cq_{};
};

TEST_F(RovixUk, SendRingSkipsItsFirstQuantumPadsLinesAndFlipsPolarityAtTheWrap) {
    ASSERT_EQ(MakeQp(), ROVIX_SUCCESS);
    EXPECT_EQ(qp_.sq_ring.head, 1u);
    EXPECT_EQ(qp_.sq_ring.tail, 1u);
    EXPECT_EQ(qp_.swqe_polarity, 1u);
    EXPECT_EQ(qp_.rwqe_polarity, 0u);
    ASSERT_EQ(rovix_qp_post_nop(&qp_, 11, 1, 0), ROVIX_SUCCESS);
    EXPECT_EQ(SqHeader(1), kCqeValid | 1ull << 62 | 0x0Cull << 32);
    EXPECT_EQ(sqIds_[1], 11u);
    ASSERT_EQ(rovix_qp_post_nop(&qp_, 12, 0, 0), ROVIX_SUCCESS);
    // A 64-byte WQE asked for at quantum 3 (offset 96 of its line): a padding NOP at 3, the WQE at 4.
    u32 index = 0;
    ASSERT_NE(rovix_qp_take_send_wqe(&qp_, &index, 64), nullptr);
    EXPECT_EQ(index, 4u);
    const u64 pad = SqHeader(3);
    EXPECT_EQ(pad & ~0xFFFFFFFFull, kCqeValid | 0x0Cull << 32);
    EXPECT_EQ(pad >> 16 & 0xFFFF, 0x5555u);
    EXPECT_EQ(qp_.sq_ring.head, 6u);
    // The device stops at the next quantum: its header carries the other polarity.
    EXPECT_EQ(SqHeader(6), 0u);

    // Up to the wrap: the WQE at quantum 0 is of the next pass.
    while (qp_.sq_ring.head != 0) {
        ASSERT_EQ(rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_SUCCESS);
    }
    qp_.sq_ring.tail = 20; // the device has consumed up to 20
    ASSERT_EQ(rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_SUCCESS);
    EXPECT_EQ(qp_.swqe_polarity, 0u);
    EXPECT_EQ(SqHeader(0) >> 63, 0u);
}

TEST_F(RovixUk, FullRingRefusesWithoutLosingThePassPolarity) {
    ASSERT_EQ(MakeQp(4), ROVIX_SUCCESS); // 4 quanta: 1 skipped, 2 usable, one always empty
    ASSERT_EQ(rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_SUCCESS);
    EXPECT_EQ(qp_.sq_ring.head, 3u);
    ASSERT_EQ(rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_SUCCESS);
    EXPECT_EQ(qp_.sq_ring.head, 0u);
    // Full: index 0 is refused again and again, and the pass stays the same.
    EXPECT_EQ(rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_ERR_QP_RING_FULL);
    EXPECT_EQ(rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_ERR_QP_RING_FULL);
    EXPECT_EQ(qp_.swqe_polarity, 1u);
    qp_.sq_ring.tail = 2;
    ASSERT_EQ(rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_SUCCESS);
    EXPECT_EQ(SqHeader(0) >> 63, 0u);
}

TEST_F(RovixUk, PostingChecksLeaveTheRingAsItWas) {
    ASSERT_EQ(MakeQp(32, 7), ROVIX_SUCCESS);
    std::vector<rovix_sge> frags(8, rovix_sge{0, 16, 5});
    struct Case {
        u8 count;
        u32 lastLength;
        u32 remoteStag;
        rovix_status_code expected;
    };
    const Case cases[] = {
        {8, 16, 1, ROVIX_ERR_INVALID_FRAG_COUNT},
        {2, 0x7FC00000u - 16 + 1, 1, ROVIX_ERR_QP_INVALID_MSG_SIZE},
        {2, 16, 0, ROVIX_ERR_INVALID_REMOTE_STAG},
        {2, 0x7FC00000u - 16, 1, ROVIX_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        frags[c.count - 1].len = c.lastLength;
        rovix_sq_wr_info info{};
        info.op.rdma_write.lo_sg_list = frags.data();
        info.op.rdma_write.num_lo_sges = c.count;
        info.op.rdma_write.rem_addr.stag = c.remoteStag;
        const u32 head = qp_.sq_ring.head;
        EXPECT_EQ(rovix_qp_post_rdma_write(&qp_, &info, 0), c.expected);
        if (c.expected != ROVIX_SUCCESS) {
            EXPECT_EQ(qp_.sq_ring.head, head);
        }
        frags[c.count - 1].len = 16;
    }
    rovix_rq_wr_info recv{};
    recv.num_sges = 2;
    recv.sg_list = frags.data();
    EXPECT_EQ(rovix_qp_post_receive(&qp_, &recv), ROVIX_ERR_INVALID_FRAG_COUNT);
    EXPECT_EQ(qp_.rq_ring.head, 0u);
}

// A work request without fragments leaves no fragment of an earlier pass in its WQE: the device would
// take that address, length and STag for the request's own.
TEST_F(RovixUk, ZeroFragmentsClearTheFirstFragmentOfAReusedSlot) {
    ASSERT_EQ(MakeQp(4), ROVIX_SUCCESS); // two usable quanta: the slot comes round again soon
    rovix_sge stale{0x1111222233334444ull, 0x55, 0x66};
    struct Case {
        const char* what;
        rovix_status_code (*post)(rovix_qp_uk* qp, rovix_sge* list, u8 count);
        bool receive;
    } const cases[] = {
        {"send",
         [](rovix_qp_uk* qp, rovix_sge* list, u8 count) {
             rovix_sq_wr_info info{};
             info.op_type = ROVIX_OP_SEND;
             info.op.send.sg_list = list;
             info.op.send.num_sges = count;
             return rovix_qp_post_send(qp, &info, 0, 0);
         },
         false},
        {"RDMA write",
         [](rovix_qp_uk* qp, rovix_sge* list, u8 count) {
             rovix_sq_wr_info info{};
             info.op.rdma_write.lo_sg_list = list;
             info.op.rdma_write.num_lo_sges = count;
             info.op.rdma_write.rem_addr.stag = 7;
             return rovix_qp_post_rdma_write(qp, &info, 0);
         },
         false},
        {"receive",
         [](rovix_qp_uk* qp, rovix_sge* list, u8 count) {
             rovix_rq_wr_info info{};
             info.sg_list = list;
             info.num_sges = count;
             return rovix_qp_post_receive(qp, &info);
         },
         true},
    };
    for (const Case& c : cases) {
        void* base = c.receive ? rq_.va : sq_.va;
        rovix_ring& ring = c.receive ? qp_.rq_ring : qp_.sq_ring;
        const u32 stride = c.receive ? 8 * qp_.rq_wqe_size_multiplier : 32;
        // A one-fragment request in a slot, then round the ring until that slot is taken again.
        ring.tail = ring.head;
        const u32 slot = ring.head;
        ASSERT_EQ(c.post(&qp_, &stale, 1), ROVIX_SUCCESS) << c.what;
        ASSERT_EQ(Qword(base, slot * stride), stale.tag_off) << c.what;
        while (ring.head != slot) {
            ring.tail = ring.head;
            ASSERT_EQ(c.receive ? c.post(&qp_, &stale, 1) : rovix_qp_post_nop(&qp_, 0, 0, 0), ROVIX_SUCCESS);
        }
        ring.tail = ring.head;
        ASSERT_EQ(c.post(&qp_, nullptr, 0), ROVIX_SUCCESS) << c.what;
        EXPECT_EQ(Qword(base, slot * stride), 0u) << c.what << ": tagged offset";
        EXPECT_EQ(Qword(base, slot * stride + 8), 0u) << c.what << ": length and STag";
        EXPECT_EQ(Qword(base, slot * stride + 24) >> 38 & 7, 0u) << c.what << ": no additional fragments";
    }
}

TEST_F(RovixUk, InlineDataOfSixteenBytesFitsOneQuantumAndTheSeventeenthGoesToByte32) {
    ASSERT_EQ(MakeQp(), ROVIX_SUCCESS);
    std::vector<u8> data(17);
    for (u32 i = 0; i < data.size(); ++i) {
        data[i] = (u8)(0xA0 + i);
    }
    rovix_sq_wr_info info{};
    info.op.inline_rdma_write.data = data.data();
    info.op.inline_rdma_write.len = 16;
    info.op.inline_rdma_write.rem_addr.stag = 7;
    ASSERT_EQ(rovix_qp_post_inline_write(&qp_, &info, 0), ROVIX_SUCCESS);
    EXPECT_EQ(qp_.sq_ring.head, 2u);
    EXPECT_EQ(SqHeader(1), kCqeValid | 1ull << 57 | 16ull << 48 | 7);
    info.op.inline_rdma_write.len = 17;
    ASSERT_EQ(rovix_qp_post_inline_write(&qp_, &info, 0), ROVIX_SUCCESS);
    EXPECT_EQ(qp_.sq_ring.head, 4u);
    EXPECT_EQ(Qword(sq_.va, 2 * 32) & 0xFF, 0xA0u);
    EXPECT_EQ(Qword(sq_.va, 2 * 32 + 32) & 0xFF, 0xB0u); // data byte 16 at WQE byte 32
    info.op.inline_rdma_write.len = 113;
    std::vector<u8> big(113);
    info.op.inline_rdma_write.data = big.data();
    EXPECT_EQ(rovix_qp_post_inline_write(&qp_, &info, 0), ROVIX_ERR_INVALID_INLINE_DATA_SIZE);
}

TEST_F(RovixUk, SetUpRefusesRingSizes) {
    struct Case {
        u32 size;
        u8 frags;
        rovix_status_code expected;
    };
    const Case cases[] = {
        {2, 1, ROVIX_ERR_INVALID_SIZE}, {6, 1, ROVIX_ERR_INVALID_SIZE}, {8192, 4, ROVIX_ERR_INVALID_SIZE},
        {4096, 4, ROVIX_SUCCESS},       {4, 1, ROVIX_SUCCESS},          {32, 8, ROVIX_ERR_INVALID_FRAG_COUNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(MakeQp(c.size, c.frags), c.expected);
    }
}

// The doorbell rings when the device's tail lies in what was posted since the last decision.
TEST_F(RovixUk, DoorbellDecisionTable) {
    struct Case {
        u32 mark, head, tail;
        bool rings;
    };
    const Case cases[] = {
        {1, 2, 1, true},    // the device caught up: tail at the mark
        {1, 5, 4, true},    // inside [mark, head)
        {3, 5, 2, false},   // behind the posted range: the device is still busy before it
        {3, 5, 5, false},   // already at the head
        {30, 2, 31, true},  // wrapped range, tail past the mark
        {30, 2, 1, true},   // wrapped range, tail before the head
        {30, 2, 10, false}, // wrapped range, tail outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mark << "/" << c.head << "/" << c.tail);
        ASSERT_EQ(MakeQp(), ROVIX_SUCCESS);
        qp_.initial_ring.head = c.mark;
        qp_.sq_ring.head = c.head;
        rovix_set_64bit_val(shadowQp_.va, 0, c.tail | 0xC000ull); // bits above 13 are not the tail
        rovix_qp_ring_doorbell(&qp_);
        EXPECT_EQ(Bell(), c.rings ? 0x2Au : 0u);
        EXPECT_EQ(qp_.initial_ring.head, c.head);
    }
}

TEST_F(RovixUk, PollReportsNothingNewAndRefusesAnUnknownContext) {
    ASSERT_EQ(MakeQp(), ROVIX_SUCCESS);
    MakeCq();
    rovix_cq_poll_info info{};
    EXPECT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_ERR_QUEUE_EMPTY);
    // A completion context that names no QP set up here is not followed.
    Cqe(0, QpAddress() + 64, SqCqe(1, 0x0C));
    EXPECT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_ERR_QP_INVALID_CONTEXT);
    Cqe(0, 0, SqCqe(1, 0x0C));
    EXPECT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_ERR_QP_INVALID_CONTEXT);
    EXPECT_EQ(cq_.cq_ring.head, 0u);
    rovix_cq_uk_init_info bad{};
    bad.cq_size = 0x100000;
    rovix_cq_uk other{};
    EXPECT_EQ(rovix_cq_setup(&other, &bad), ROVIX_ERR_INVALID_SIZE);
    bad.cq_size = 0xFFFFF;
    EXPECT_EQ(rovix_cq_setup(&other, &bad), ROVIX_SUCCESS);
    rovix_known_cq_remove(&other);
}

TEST_F(RovixUk, SendCompletionRetiresTheWholeWqe) {
    ASSERT_EQ(MakeQp(32, 3), ROVIX_SUCCESS);
    MakeCq();
    rovix_set_64bit_val(sq_.va, 5 * 32 + 24, kCqeValid | 1ull << 38 | 3ull << 32); // 64 bytes at quantum 5
    sqIds_[5] = 0x55;
    qp_.sq_ring.head = 7; // quanta 1-6 posted
    Cqe(0, QpAddress(), SqCqe(5, 3), 0, 0x2Aull << 32);
    rovix_cq_poll_info info{};
    ASSERT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_SUCCESS);
    EXPECT_EQ(info.wr_id, 0x55u);
    EXPECT_EQ(info.op_type, 3u);
    EXPECT_EQ(info.qp_id, 0x2Au);
    EXPECT_EQ(info.qp_handle, &qp_);
    EXPECT_EQ(qp_.sq_ring.tail, 7u);
    EXPECT_EQ(cq_.cq_ring.head, 1u);
    EXPECT_EQ(Qword(shadowCq_.va, 0), 1u); // the head handed back to the device
    EXPECT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_ERR_QUEUE_EMPTY);
}

TEST_F(RovixUk, FlushedSendQueuePassesOverNopsAndKeepsItsEntryWhileMoreAreOutstanding) {
    ASSERT_EQ(MakeQp(32, 3), ROVIX_SUCCESS);
    MakeCq();
    // Quantum 1 a padding NOP, 2-3 a 64-byte send, 4 a 32-byte send; the device's head is past them.
    rovix_set_64bit_val(sq_.va, 1 * 32 + 24, kCqeValid | 0x0Cull << 32);
    rovix_set_64bit_val(sq_.va, 2 * 32 + 24, kCqeValid | 1ull << 38 | 3ull << 32);
    rovix_set_64bit_val(sq_.va, 4 * 32 + 24, kCqeValid | 3ull << 32);
    sqIds_[2] = 0x22;
    sqIds_[4] = 0x44;
    qp_.sq_ring.head = 5;
    Cqe(0, QpAddress(), SqCqe(1, 3, true));
    rovix_cq_poll_info info{};
    ASSERT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_SUCCESS);
    EXPECT_EQ(info.wr_id, 0x22u);
    EXPECT_EQ(info.comp_status, 1u);
    EXPECT_EQ(info.major_err, 0x12u);
    EXPECT_EQ(info.minor_err, 3u);
    EXPECT_EQ(qp_.sq_ring.tail, 4u);
    // More outstanding: the entry stays, re-pointed at the new tail.
    EXPECT_EQ(cq_.cq_ring.head, 0u);
    EXPECT_EQ(Qword(cqRing_.va, 24) >> 32 & 0x3FFF, 4u);
    ASSERT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_SUCCESS);
    EXPECT_EQ(info.wr_id, 0x44u);
    EXPECT_EQ(qp_.sq_ring.tail, 5u);
    EXPECT_EQ(cq_.cq_ring.head, 1u);
}

TEST_F(RovixUk, ReceiveCompletionAndDoubleSizeEntries) {
    ASSERT_EQ(MakeQp(), ROVIX_SUCCESS);
    MakeCq(8, 1);
    rqIds_[0] = 0xA;
    rqIds_[1] = 0xB;
    qp_.rq_ring.head = 2; // two receives posted
    Cqe(0, QpAddress(), kCqeValid | 1ull << 53 | 0ull << 32, 100, 0x2Aull << 32 | 0xBEEF, 64);
    Cqe(1, QpAddress(), kCqeValid | 1ull << 32, 200, 0x2Aull << 32, 64);
    rovix_cq_poll_info info{};
    ASSERT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_SUCCESS);
    EXPECT_EQ(info.wr_id, 0xAu);
    EXPECT_EQ(info.op_type, ROVIX_OP_RECEIVE);
    EXPECT_EQ(info.bytes_xfered, 100u);
    EXPECT_EQ(info.stag_invalid_set, 1u);
    EXPECT_EQ(info.inv_stag, 0xBEEFu);
    ASSERT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_SUCCESS); // read at byte 64
    EXPECT_EQ(info.wr_id, 0xBu);
    EXPECT_EQ(info.bytes_xfered, 200u);
    EXPECT_EQ(qp_.rq_ring.tail, 2u);
}

// Entries naming no work request outstanding (one already completed, one never posted, a flush of an
// empty queue, a send WQE reaching past the ring's head) are refused without a report, and the rings stay
// as they were.
TEST_F(RovixUk, CompletionsForWorkRequestsNotOutstandingAreRefused) {
    struct Case {
        const char* what;
        u32 sqHead, rqHead;
        u64 header;
    } const cases[] = {
        {"send at quantum 5, nothing posted", 1, 0, SqCqe(5, 3)},
        {"send past the head", 3, 0, SqCqe(5, 3)},
        {"64-byte send whose second quantum is not posted", 6, 0, SqCqe(5, 3)},
        {"flush of an empty send queue", 1, 0, SqCqe(1, 3, true)},
        {"receive 0, nothing posted", 1, 0, kCqeValid},
        {"receive 1, only receive 0 posted", 1, 1, kCqeValid | 1ull << 32},
        {"flush of an empty receive queue", 1, 0, kCqeValid | 1ull << 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(MakeQp(32, 3), ROVIX_SUCCESS);
        MakeCq();
        rovix_set_64bit_val(sq_.va, 5 * 32 + 24, kCqeValid | 1ull << 38 | 3ull << 32); // 64 bytes at 5
        qp_.sq_ring.head = c.sqHead;
        qp_.rq_ring.head = c.rqHead;
        Cqe(0, QpAddress(), c.header, 64);
        rovix_cq_poll_info info{};
        EXPECT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_ERR_QP_INVALID_CONTEXT);
        EXPECT_EQ(qp_.sq_ring.tail, 1u);
        EXPECT_EQ(qp_.rq_ring.tail, 0u);
        EXPECT_EQ(cq_.cq_ring.head, 0u);
    }
    // A send completed once is not completed again.
    ASSERT_EQ(MakeQp(32, 3), ROVIX_SUCCESS);
    MakeCq();
    rovix_set_64bit_val(sq_.va, 1 * 32 + 24, kCqeValid | 3ull << 32);
    qp_.sq_ring.head = 2;
    Cqe(0, QpAddress(), SqCqe(1, 3));
    Cqe(1, QpAddress(), SqCqe(1, 3));
    rovix_cq_poll_info info{};
    ASSERT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_SUCCESS);
    EXPECT_EQ(qp_.sq_ring.tail, 2u);
    EXPECT_EQ(rovix_cq_poll_one(&cq_, &info, 1), ROVIX_ERR_QP_INVALID_CONTEXT);
    EXPECT_EQ(qp_.sq_ring.tail, 2u);
    EXPECT_EQ(cq_.cq_ring.head, 1u);
}

TEST_F(RovixUk, ArmAndRelease) {
    ASSERT_EQ(MakeQp(), ROVIX_SUCCESS);
    MakeCq();
    rovix_set_64bit_val(shadowCq_.va, 32, 0xFFFF0000ull | 3ull << 16 | 0x1234);
    ASSERT_EQ(rovix_cq_arm(&cq_, 0), ROVIX_SUCCESS);
    EXPECT_EQ(Qword(shadowCq_.va, 32), 0x1234ull | 1ull << 14 | 1ull << 15); // sequence 3 + 1 wraps to 0
    u32 armed = 0;
    rovix_rd32(arm_.va, 0, &armed);
    EXPECT_EQ(armed, 9u);
    ASSERT_EQ(rovix_cq_arm(&cq_, 1), ROVIX_SUCCESS);
    EXPECT_EQ(Qword(shadowCq_.va, 32), 0x1234ull | 1ull << 15 | 1ull << 16);
    cq_.cq_ring.head = 5;
    ASSERT_EQ(rovix_cq_release_entries(&cq_, 6), ROVIX_SUCCESS);
    EXPECT_EQ(cq_.cq_ring.tail, 6u);
    EXPECT_EQ(Qword(shadowCq_.va, 0), 5u);
    rovix_cq_uk none{};
    EXPECT_EQ(rovix_cq_arm(&none, 0), ROVIX_ERR_BAD_PTR);
    EXPECT_EQ(rovix_cq_release_entries(nullptr, 1), ROVIX_ERR_BAD_PTR);
}

} // namespace
} // namespace rovixtest
