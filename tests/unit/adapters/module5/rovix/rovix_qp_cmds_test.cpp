// The QP and memory-registration commands: QP init and its encoded sizes, the QP host context image,
// and the WQEs of QP create and flush and of the STag and region commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "module5/shared/rovix/rovix_ctrl.h"
#include "module5/shared/rovix/rovix_osdep.h"
#include "module5/shared/rovix/rovix_qp_cmds.h"
#include "module5/shared/rovix/rovix_uk.h"
#include "rovix_fixture.h"

namespace rovixtest {
namespace {

// Fixture for commands checked by their bytes: a test fills a request record, posts it on the
// control ring or the send ring, then reads the raw quadwords back from that ring's memory.
class RovixQpCmds : public RovixTest {
  protected:
    void SetUp() override {
        StartDevice();
        ASSERT_EQ(initResult_, ROVIX_SUCCESS);
        MakeCqp(16);
        ASSERT_EQ(rovix_sc_pd_init(dev_.get(), &pd_, 0x1ABC), ROVIX_SUCCESS);
    }
    void TearDown() override {
        // The registry of known QPs is keyed by address and qp_ dies with the fixture, so the
        // entry must go first, or a later completion could name a dead object. This also runs
        // after tests that never called InitQp.
        rovix_known_qp_remove(&qp_.qp_uk);
        RovixTest::TearDown();
    }
    // Returns the status instead of asserting, so a caller can expect a failure. Calling it again
    // replaces the rings and sets up the same qp_ anew, as the QP id test does.
    rovix_status_code InitQp(u32 qpId = 3, u32 sqSize = 32, u8 sqFrags = 1, u8 rqFrags = 4) {
        sq_ = Dma(4096, 128);
        // 32 receive WQEs of 128 bytes fill these 4096 bytes exactly; a larger rq_size or fragment
        // count needs a larger buffer.
        rq_ = Dma(4096, 128);
        shadow_ = Dma(64, 128);
        // One array serves both rings, which works only because no test here posts receives: a
        // send and a receive at the same index would overwrite each other's id.
        ids_.assign(1024, 0);
        rovix_qp_uk_init_info uk{};
        uk.sq = sq_.va;
        uk.rq = rq_.va;
        uk.shadow_area = shadow_.va;
        uk.sq_wrtrk_array = ids_.data();
        uk.rq_wrid_array = ids_.data();
        uk.qp_id = qpId;
        uk.sq_size = sqSize;
        uk.rq_size = 32;
        uk.max_sq_frag_cnt = sqFrags;
        uk.max_rq_frag_cnt = rqFrags;
        rovix_qp_init_info info{};
        info.qp_uk_init_info = &uk;
        info.pd = &pd_;
        // The bus addresses are invented and all different, so a check can tell which one landed
        // in a quadword: the send ring's in context quadword 1, the shadow area's in quadword 5 of
        // the create WQE.
        info.sq_pa = 0x11110000;
        info.rq_pa = 0x22220000;
        info.host_ctx_pa = 0x33330000;
        info.q2_pa = 0x44440000;
        info.shadow_area_pa = 0x55550000;
        info.ctx_byte[0] = 0x12;
        info.ctx_byte[1] = 0x34;
        info.ctx_flag[0] = 1; // qword 0 bit 31
        info.ctx_flag[2] = 1; // bit 28
        return rovix_sc_qp_init(&qp_, &info);
    }
    // Meaningful only right after a successful post; after a refused one it returns the previous
    // command.
    std::vector<u64> LastWqe() {
        // The head is the next free slot, so the last WQE is one behind it. Adding the size first
        // keeps the unsigned sum from going below zero: head 0 in a ring of 16 gives slot 15.
        const u32 slot = (cqp_.sq_ring.head + cqp_.sq_ring.size - 1) % cqp_.sq_ring.size;
        std::vector<u64> q(8);
        for (u32 i = 0; i < 8; ++i) {
            q[i] = Qword(cqp_.sq_base, slot * ROVIX_CQP_WQE_SIZE + i * 8);
        }
        return q;
    }

    rovix_sc_pd pd_{};
    rovix_sc_qp qp_{};
    rovix_dma_mem sq_{}, rq_{}, shadow_{};
    std::vector<u64> ids_;
};

TEST_F(RovixQpCmds, InitEncodesTheRingSizesAndPointsTheDoorbellBehindTheRegisters) {
    ASSERT_EQ(InitQp(), ROVIX_SUCCESS);
    // Both codes are log2 of the quanta minus 2: 32 quanta give 5 - 2 = 3, and 128 give 7 - 2 = 5.
    EXPECT_EQ(qp_.hw_sq_size, 3u); // a 32-quantum send ring
    EXPECT_EQ(qp_.hw_rq_size, 5u); // 32 receive WQEs of 128 bytes: 128 quanta
    EXPECT_EQ(qp_.qp_type, ROVIX_QP_TYPE_IWARP);
    EXPECT_EQ(qp_.qs_handle, 0x155u);
    EXPECT_EQ(qp_.exception_queue, 0xABCu);
    EXPECT_EQ(reinterpret_cast<u8*>(qp_.qp_uk.wqe_alloc_reg), static_cast<u8*>(window_) + 0x4E3000);
    // PBLE-mapped rings need indexes below the PBLE count (no HMC here: none is).
    rovix_sc_qp other{};
    rovix_qp_uk_init_info uk{};
    uk.sq = sq_.va;
    uk.sq_size = 8;
    uk.rq_size = 8;
    rovix_qp_init_info info{};
    info.qp_uk_init_info = &uk;
    info.pd = &pd_;
    // The ring addresses in this record stay 0, and even index 0 is not below a count of 0.
    info.virtual_map = 1;
    EXPECT_EQ(rovix_sc_qp_init(&other, &info), ROVIX_ERR_INVALID_PBLE_INDEX);
    // A QP whose init failed is not one a completion may name.
    EXPECT_FALSE(rovix_known_qp(rovix_address_of(&other.qp_uk)));
    // Not a power of two. The virtual map is still set, so this result also shows that the size is
    // checked before the PBLE index.
    uk.sq_size = 6;
    EXPECT_EQ(rovix_sc_qp_init(&other, &info), ROVIX_ERR_INVALID_SIZE);
}

TEST_F(RovixQpCmds, HostContextImage) {
    ASSERT_EQ(InitQp(), ROVIX_SUCCESS);
    rovix_tcp_offload_info tcp{};
    tcp.f1 = tcp.f4 = 1;
    tcp.f5 = 2;
    tcp.f7 = 5;
    tcp.ttl = 0x40;
    tcp.src_port = 0x1111;
    tcp.dst_port = 0x2222;
    tcp.dest_ip_addr[0] = 0xA0;
    tcp.dest_ip_addr[1] = 0xA1;
    tcp.dest_ip_addr[2] = 0xA2;
    tcp.dest_ip_addr[3] = 0xC0A80102;
    tcp.f15 = 1482;
    tcp.arp_idx = 0x123;
    tcp.f18 = 0xABCDE;
    tcp.f20 = 0xF;
    tcp.f21 = 0x3;
    tcp.f22 = 0x7;
    for (u32 i = 0; i < 14; ++i) {
        // Distinct values expose a swapped pair: the 14 entries go two to a quadword into 9 to 15,
        // the even one in the low half, so quadword 15 holds entries 13 and 12.
        tcp.f23[i] = 0x100 + i;
    }
    tcp.f24 = 1482;
    tcp.f25 = 50;
    tcp.local_ipaddr[3] = 0xC0A80101;
    rovix_iwarp_offload_info iw{};
    iw.f1 = 0x1FF;
    iw.f2 = 0x101;
    iw.pd_id = 0x1ABC;
    iw.f4 = 3;
    iw.f6 = 4;
    iw.f8 = iw.f11 = iw.f15 = iw.f19 = 1;
    rovix_qp_host_ctx_info request{};
    request.qp_compl_ctx = 0xFEEDFACE12345678ull;
    request.tcp_info = &tcp;
    request.iwarp_info = &iw;
    request.send_cq_num = 0x1FFFF;
    request.rcv_cq_num = 2;
    request.ctx_value = 0x3FF;
    request.tcp_info_valid = 1;
    request.iwarp_info_valid = 1;
    rovix_dma_mem ctx = Dma(256, 128);
    // Dirtied first, because a skipped write would go unnoticed in memory that was already zero.
    rovix_set_64bit_val(ctx.va, 8 * 8, 0xDEAD); // qword 8 is written as 0
    ASSERT_EQ(rovix_sc_qp_setctx(&qp_, static_cast<u64*>(ctx.va), &request), ROVIX_SUCCESS);
    // Reads memory at each call, so the same lambda sees the second image further down.
    auto q = [&](u32 i) { return Qword(ctx.va, i * 8); };
    EXPECT_EQ(q(0), 3ull | 1ull << 3 | 1ull << 7 | 2ull << 8 | 2ull << 12 | 5ull << 16 | 1ull << 28 |
                        1ull << 31 | 0x3FFull << 32);
    EXPECT_EQ(q(1), 0x11110000u);
    EXPECT_EQ(q(2), 0x22220000u);
    EXPECT_EQ(q(3), 0x40ull | 5ull << 8 | 3ull << 12 | 0x1111ull << 32 | 0x2222ull << 48);
    // The address words run backwards: quadword 4 holds words 2 and 3, quadword 5 words 0 and 1.
    EXPECT_EQ(q(4), 0xA2ull << 32 | 0xC0A80102ull);
    EXPECT_EQ(q(5), 0xA0ull << 32 | 0xA1ull);
    EXPECT_EQ(q(6), 1482ull << 16 | 0x123ull << 48);
    EXPECT_EQ(q(7), 0xABCDEull | 0xFull << 28 | 0x7ull << 32 | 0x3ull << 40 | 0x1ABCull << 48);
    EXPECT_EQ(q(8), 0u);
    EXPECT_EQ(q(9), 0x101ull << 32 | 0x100);
    EXPECT_EQ(q(15), 0x10Dull << 32 | 0x10C);
    EXPECT_EQ(q(16), 1482ull | 50ull << 48);
    EXPECT_EQ(q(17), 0x1FFFFull | 2ull << 32);
    EXPECT_EQ(q(18), 0x44440000u);
    EXPECT_EQ(q(19), 1u);
    EXPECT_EQ(q(20), 4ull | 1ull << 20 | 1ull << 29 | 0x1FFull << 33 | 0x101ull << 48); // field 15 not packed
    EXPECT_EQ(q(21), 0xFEEDFACE12345678ull);
    EXPECT_EQ(q(22), 0x12ull | 0x34ull << 8 | 0x155ull << 16 | 0xABCull << 32);
    EXPECT_EQ(q(23), 0xC0A80101ull);
    // Without the offload records their fields stay 0 (and qword 18 with the iWARP one).
    request.tcp_info_valid = request.iwarp_info_valid = 0;
    // The record pointers are still set and the buffer still holds the first image, so the valid
    // flags alone must make the old fields disappear.
    ASSERT_EQ(rovix_sc_qp_setctx(&qp_, static_cast<u64*>(ctx.va), &request), ROVIX_SUCCESS);
    // What remains are the QP's own size codes, receive 5 at bit 8 and send 3 at bit 12.
    EXPECT_EQ(q(3), 5ull << 8 | 3ull << 12);
    EXPECT_EQ(q(18), 0u);
}

TEST_F(RovixQpCmds, QpCreateIdsAndHeader) {
    rovix_create_qp_info create{};
    create.flag3 = 1;
    create.next_iwarp_state = 2;
    // The ids just outside the accepted range, whose top is 0x3FFFF. Init takes them; create
    // refuses them before using a ring slot.
    for (u32 id : {0u, 0x40000u}) {
        ASSERT_EQ(InitQp(id), ROVIX_SUCCESS);
        const u32 head = cqp_.sq_ring.head;
        EXPECT_EQ(rovix_sc_qp_create(&qp_, &create, 0, 0), ROVIX_ERR_INVALID_QP_ID) << id;
        EXPECT_EQ(cqp_.sq_ring.head, head);
    }
    ASSERT_EQ(InitQp(0x3FFFF), ROVIX_SUCCESS);
    ASSERT_EQ(rovix_sc_qp_create(&qp_, &create, 0, 0), ROVIX_SUCCESS);
    const std::vector<u64> q = LastWqe();
    EXPECT_EQ(q[2], 0x33330000u);
    EXPECT_EQ(q[5], 0x55550000u);
    // Bit 63 is masked out here, so the check does not depend on the ring's current pass.
    EXPECT_EQ(q[3] & ~(1ull << 63), 0x3FFFFull | 1ull << 47 | 1ull << 48 | 2ull << 60);
}

TEST_F(RovixQpCmds, FlushOfAnAlreadyFlushedQueuePostsNothing) {
    ASSERT_EQ(InitQp(), ROVIX_SUCCESS);
    rovix_qp_flush_info flush{};
    flush.sq = 1;
    flush.userflushcode = 1;
    flush.sq_major_code = 0x11;
    flush.sq_minor_code = 0x22;
    flush.rq_major_code = 0x33;
    ASSERT_EQ(rovix_sc_qp_flush_wqes(&qp_, &flush, 0, 0), ROVIX_SUCCESS);
    std::vector<u64> q = LastWqe();
    EXPECT_EQ(q[2], 0x22ull << 32 | 0x11ull << 48); // only the SQ half
    // Bit 61 asks for the send queue and bit 62 for the receive queue, so 1 means send only and 2
    // receive only.
    EXPECT_EQ(q[3] >> 61 & 3, 1u);
    const u32 head = cqp_.sq_ring.head;
    // The QP remembers what it has flushed. A repeat still returns success, so only the unmoved
    // head shows that nothing was posted.
    EXPECT_EQ(rovix_sc_qp_flush_wqes(&qp_, &flush, 0, 0), ROVIX_SUCCESS);
    EXPECT_EQ(cqp_.sq_ring.head, head);
    flush.rq = 1; // the RQ is still to flush, the SQ is not
    ASSERT_EQ(rovix_sc_qp_flush_wqes(&qp_, &flush, 0, 0), ROVIX_SUCCESS);
    q = LastWqe();
    EXPECT_EQ(q[3] >> 61 & 3, 2u);
    EXPECT_EQ(q[2], 0x33ull << 16);
}

TEST_F(RovixQpCmds, StagAndRegionWqes) {
    rovix_allocate_stag_info stag{};
    stag.total_len = 0x2000;
    stag.stag_idx = 0x12345;
    stag.pd_id = 0x1ABC;
    stag.flag53 = 1;
    stag.flag61 = 1;
    ASSERT_EQ(rovix_sc_alloc_stag(dev_.get(), &stag, 0, 0), ROVIX_SUCCESS);
    std::vector<u64> q = LastWqe();
    // The index sits above an 8-bit key, which is 0 here: 0x12345 << 8 = 0x1234500.
    EXPECT_EQ(q[2], 0x1234500u);
    EXPECT_EQ(q[1], 0x2000ull | 0x1ABCull << 48);
    EXPECT_EQ(q[3] & ~(1ull << 63), 0x09ull << 32 | 1ull << 43 | 1ull << 53 | 1ull << 61);

    // Bit 53 of a region follows access bits 2 and 3.
    struct Case {
        u16 access;
        bool bit53;
    };
    // 0x13 sets bits 0, 1 and 4, so it shows that neither the low bits nor the top access bit,
    // which lands in bit 52, turns on bit 53.
    for (const Case c : {Case{0x4, true}, Case{0x3, false}, Case{0x8, true}, Case{0x13, false}}) {
        rovix_reg_ns_stag_info region{};
        region.reg_addr_pa = 0x7000;
        region.va = 0xFFFF0000;
        region.total_len = 64;
        region.stag_idx = 0x10;
        region.access_rights = c.access;
        region.page_size = 4096;
        ASSERT_EQ(rovix_sc_mr_reg_non_shared(dev_.get(), &region, 0, 0), ROVIX_SUCCESS);
        q = LastWqe();
        EXPECT_EQ((q[3] >> 53 & 1) != 0, c.bit53) << c.access;
        EXPECT_EQ(q[3] >> 48 & 0x1F, c.access & 0x1Fu);
        EXPECT_EQ(q[0], 0x7000u); // address type 0: the first address
        EXPECT_EQ(q[4], 0x7000u);
    }
    rovix_reg_ns_stag_info pbl{};
    pbl.chunk_size = 1; // listed through PBLEs, whose count is 0 without an HMC
    const u32 head = cqp_.sq_ring.head;
    EXPECT_EQ(rovix_sc_mr_reg_non_shared(dev_.get(), &pbl, 0, 0), ROVIX_ERR_INVALID_PBLE_INDEX);
    EXPECT_EQ(cqp_.sq_ring.head, head);
}

TEST_F(RovixQpCmds, FastRegisterGoesIntoTheSendRing) {
    ASSERT_EQ(InitQp(3, 4), ROVIX_SUCCESS); // 4 quanta, one always empty: three fast registers fit
    rovix_fast_reg_stag_info info{};
    info.wr_id = 0x77;
    info.reg_addr_pa = 0xAAAA0000;
    info.va = 0x12345678;
    info.total_len = 0x00ABCDEF;
    info.first_pm_pbl_index = 9;
    info.stag_idx = 0x42;
    info.stag_key = 0x5;
    info.page_size_code = 0x12;
    ASSERT_EQ(rovix_sc_mr_fast_register(&qp_, &info, 0), ROVIX_SUCCESS);
    // The send ring starts at quantum 1, so the first id is in entry 1 and its WQE at bytes 32 to
    // 63.
    EXPECT_EQ(ids_[1], 0x77u);
    EXPECT_EQ(Qword(sq_.va, 32), 0xAAAA0000u);
    // The address loses its page offset 0x678, and the length's upper part takes that place:
    // 0x00ABCDEF >> 16 = 0xAB. The lower 0xCDEF goes to bit 48 of the next quadword.
    EXPECT_EQ(Qword(sq_.va, 40), 0x12345000ull | 0x0AB);
    EXPECT_EQ(Qword(sq_.va, 48), 9ull | 0xCDEFull << 48);
    EXPECT_EQ(Qword(sq_.va, 56), 1ull << 63 | 0x12ull << 48 | 0x09ull << 32 | 0x42ull << 8 | 0x5);
    ASSERT_EQ(rovix_sc_mr_fast_register(&qp_, &info, 0), ROVIX_SUCCESS);
    EXPECT_EQ(rovix_sc_mr_fast_register(&qp_, &info, 0), ROVIX_SUCCESS);
    // Nothing moves the tail in this test: the posts took quanta 1, 2 and 3, and a fourth would
    // bring the head back onto the tail at 1.
    EXPECT_EQ(rovix_sc_mr_fast_register(&qp_, &info, 0), ROVIX_ERR_QP_RING_FULL);
}

} // namespace
} // namespace rovixtest
