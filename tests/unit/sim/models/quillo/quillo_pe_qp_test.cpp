// The protocol engine's queue pairs as the hardware description says: QP create from the host context,
// STags and regions, the WQE doorbell that consumes send quanta (NOPs passed over) and delivers a send
// over VSI loopback into the peer's receive WQE, the completions and events it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quillo/quillo_pe.h"
#include "quillo/quillo_pe_qp.h"
#include "quillo_board.h"
#include "quillo_pe_rig.h"

namespace quillo_test {
namespace {

constexpr std::uint64_t kArea = kRam + 0x500000;
constexpr std::uint64_t kValid = 1ull << 63;
constexpr std::uint32_t kLength = 48;

struct Qp {
    std::uint32_t id;
    std::uint64_t base; // its host context, rings, shadow area and buffer
    std::uint64_t ctx() const { return base; }
    std::uint64_t sq() const { return base + 0x1000; }
    std::uint64_t rq() const { return base + 0x2000; }
    std::uint64_t shadow() const { return base + 0x3000; }
    std::uint64_t cqRing() const { return base + 0x4000; }
    std::uint64_t buffer() const { return base + 0x5000; }
    std::uint64_t complCtx() const { return 0xC0C0000000ull + id; }
};

struct QpRig : PeRig {
    QpRig() : PeRig("register_bar_bytes = \"16M\"\n") {
        createCqp(3);
        createCcq(16, true);
        post(pe::cqp::kCreateAeq, 0, {0, 0, 4, 0, kArea + 0x20000});
    }
    void cq(const Qp& q) {
        post(pe::cqp::kCreateCq, q.id, {16, 0x1000 >> 1, 0, 0, q.cqRing(), q.base + 0x3800});
    }
    // A QP of 8 send quanta and 8 receive WQEs of 32 bytes, ports 1234 both ways, CQ = its own id.
    unsigned qp(const Qp& q, std::uint16_t pd = 0) {
        for (unsigned i = 0; i < 25; ++i)
            putQword(q.ctx() + 8 * i, 0);
        putQword(q.ctx() + 8, q.sq());
        putQword(q.ctx() + 16, q.rq());
        putQword(q.ctx() + 24, 1ull << 8 | 1ull << 12 | 1234ull << 32 | 1234ull << 48);
        putQword(q.ctx() + 32, 0xC0A80100u + q.id);
        putQword(q.ctx() + 48, std::uint64_t(q.id) << 48);
        putQword(q.ctx() + 56, std::uint64_t(pd) << 48);
        putQword(q.ctx() + 17 * 8, q.id | std::uint64_t(q.id) << 32);
        putQword(q.ctx() + 21 * 8, q.complCtx());
        return post(pe::kOpCreateQp, q.id | 1ull << 47, {0, 0, q.ctx(), 0, 0, q.shadow()});
    }
    void region(std::uint32_t index, std::uint64_t at, std::uint16_t pd = 0) {
        post(pe::kOpAllocStag, 1ull << 43, {0, kLength | std::uint64_t(pd) << 48, std::uint64_t(index) << 8});
        post(pe::kOpRegMr, 1ull << 43,
             {at, kLength | std::uint64_t(pd) << 48, std::uint64_t(index) << 8, 0, at});
    }
    void loopback(bool on) {
        wr(pe::qpreg::kVsiRdmaControl, on ? pe::qpreg::kVsiRdmaEnable : 0);
        wr(pe::qpreg::kVsiLoopbackControl, on ? pe::qpreg::kVsiLoopbackEnable : 0);
    }
    void doorbell(std::uint64_t offset, std::uint32_t value) {
        machine().physWrite(kestrup_test::kQuilloBar0 + offset, 4, value);
        advanceUs(10);
    }
    // A one-fragment WQE (send or receive) at `at`.
    void wqe(std::uint64_t at, std::uint64_t header, std::uint32_t stag) {
        putQword(at, 0);
        putQword(at + 8, kLength | std::uint64_t(stag) << 32);
        putQword(at + 16, 0);
        putQword(at + 24, header);
    }
    bool lastFailed() { return (tail() & pe::reg::kTailError) != 0; }
};

TEST(QuilloPeQp, CreateReadsTheHostContextAndReportsSendTailOne) {
    QpRig rig;
    const Qp a{1, kArea};
    rig.putQword(a.shadow(), 0xFFFF);
    // The send and receive CQs must exist.
    rig.qp(a);
    EXPECT_TRUE(rig.lastFailed());
    QpRig fresh;
    fresh.cq(a);
    fresh.qp(a);
    ASSERT_FALSE(fresh.lastFailed());
    EXPECT_EQ(fresh.qword(a.shadow()), 1u);
    const pe::QpState& s = fresh.engine().qp().qps.at(1);
    EXPECT_EQ(s.sq, a.sq());
    EXPECT_EQ(s.sqQuanta, 8u);
    EXPECT_EQ(s.rqEntries, 8u);
    EXPECT_EQ(s.rqWqeBytes, 32u);
    EXPECT_EQ(s.localPort, 1234u);
    EXPECT_EQ(s.remoteIp, 0xC0A80101u);
    EXPECT_EQ(s.arpIndex, 1u);
    EXPECT_EQ(s.sendCq, 1u);
    EXPECT_EQ(s.complCtx, a.complCtx());
    // A QP id that is there already.
    fresh.qp(a);
    EXPECT_TRUE(fresh.lastFailed());
}

TEST(QuilloPeQp, SendGoesOverVsiLoopbackIntoThePeersReceiveWqe) {
    QpRig rig;
    const Qp a{1, kArea}, b{2, kArea + 0x8000};
    rig.cq(a);
    rig.cq(b);
    rig.qp(a);
    rig.qp(b);
    rig.region(0x10, a.buffer());
    rig.region(0x11, b.buffer());
    ASSERT_FALSE(rig.lastFailed());
    rig.loopback(true);
    std::vector<std::uint64_t> data(kLength / 8);
    for (unsigned i = 0; i < data.size(); ++i) {
        data[i] = 0x0102030405060708ull * (i + 3);
        rig.putQword(a.buffer() + 8 * i, data[i]);
    }
    rig.wqe(b.rq(), kValid, 0x11);
    // Quantum 1 a NOP, 2 a signaled send, 3 not yet written (the other polarity).
    rig.putQword(a.sq() + 32 + 24, kValid | 0x0Cull << 32);
    rig.wqe(a.sq() + 64, kValid | 1ull << 62 | 3ull << 32, 0x10);
    rig.putQword(a.sq() + 96 + 24, 0);
    rig.doorbell(pe::qpreg::kQpDoorbell, 1);

    std::vector<std::uint64_t> got(data.size());
    for (unsigned i = 0; i < got.size(); ++i)
        got[i] = rig.qword(b.buffer() + 8 * i);
    EXPECT_EQ(got, data);
    EXPECT_EQ(rig.qword(a.shadow()), 3u);
    // The send's completion: completion context, QP id, WQE index, SQ flag and opcode, valid.
    EXPECT_EQ(rig.qword(a.cqRing() + 8), a.complCtx());
    EXPECT_EQ(rig.qword(a.cqRing() + 16), 1ull << 32);
    EXPECT_EQ(rig.qword(a.cqRing() + 24), kValid | 1ull << 62 | 3ull << 56 | 2ull << 32);
    // The receive's: bytes, the peer's context and id, its WQE index.
    EXPECT_EQ(rig.qword(b.cqRing()), kLength);
    EXPECT_EQ(rig.qword(b.cqRing() + 8), b.complCtx());
    EXPECT_EQ(rig.qword(b.cqRing() + 16), 2ull << 32);
    EXPECT_EQ(rig.qword(b.cqRing() + 24), kValid);
    EXPECT_EQ(rig.engine().qp().qps.at(2).rqTail, 1u);

    // No receive WQE left: the send completes in error and raises an AEQ entry.
    rig.wqe(a.sq() + 96, kValid | 3ull << 32, 0x10);
    rig.doorbell(pe::qpreg::kQpDoorbell, 1);
    const std::uint64_t header = rig.qword(a.cqRing() + 32 + 24);
    EXPECT_EQ(header >> 55 & 1, 1u);
    EXPECT_EQ(header >> 32 & 0x3FFF, 3u);
    EXPECT_EQ(rig.qword(kArea + 0x20000), a.complCtx());
    const std::uint64_t ae = rig.qword(kArea + 0x20008);
    EXPECT_EQ(ae & 0x3FFFF, 1u);
    EXPECT_EQ(ae >> 50 & 0xF, 1u);
    EXPECT_EQ(ae >> 34 & 0xFFFF, pe::kAeSendFailed);
    EXPECT_EQ(ae >> 63, 1u);
}

TEST(QuilloPeQp, SendNeedsLoopbackAndAStagOfItsPd) {
    struct Case {
        bool loopback;
        std::uint16_t regionPd;
    };
    for (const Case c : {Case{false, 0}, Case{true, 7}}) {
        QpRig rig;
        const Qp a{1, kArea}, b{2, kArea + 0x8000};
        rig.cq(a);
        rig.cq(b);
        rig.qp(a);
        rig.qp(b);
        rig.region(0x10, a.buffer(), c.regionPd);
        rig.region(0x11, b.buffer());
        rig.loopback(c.loopback);
        rig.wqe(b.rq(), kValid, 0x11);
        rig.wqe(a.sq() + 32, kValid | 1ull << 62 | 3ull << 32, 0x10);
        rig.doorbell(pe::qpreg::kQpDoorbell, 1);
        EXPECT_EQ(rig.qword(a.cqRing() + 24) >> 55 & 1, 1u) << c.loopback;
        EXPECT_EQ(rig.engine().qp().qps.at(2).received, 0u);
    }
}

TEST(QuilloPeQp, StagCommandsAndCqArm) {
    QpRig rig;
    const Qp a{1, kArea};
    rig.cq(a);
    // A region is registered only under the PD it was allocated for, and once.
    rig.post(pe::kOpAllocStag, 1ull << 43, {0, kLength | 3ull << 48, 0x20ull << 8});
    rig.post(pe::kOpRegMr, 1ull << 43, {0, kLength | 4ull << 48, 0x20ull << 8, 0, a.buffer()});
    EXPECT_TRUE(rig.lastFailed());
    QpRig other;
    other.post(pe::kOpAllocStag, 1ull << 43, {0, kLength, 0x20ull << 8});
    other.post(pe::kOpRegMr, 1ull << 43, {0, kLength, 0x20ull << 8, 0, a.buffer()});
    ASSERT_FALSE(other.lastFailed());
    EXPECT_TRUE(other.engine().qp().stags.at(0x20).registered);
    other.post(pe::kOpDeallocStag, 1ull << 43, {0, 0, 0x20ull << 8});
    EXPECT_EQ(other.engine().qp().stags.count(0x20), 0u);
    other.post(pe::kOpDeallocStag, 1ull << 43, {0, 0, 0x20ull << 8});
    EXPECT_TRUE(other.lastFailed());

    // The CQ arm doorbell is recorded; an armed CQ with a CEQ raises an event with its next CQE.
    QpRig arm;
    arm.post(pe::cqp::kCreateCeq, 0, {0, 0, 4, 0, kArea + 0x30000});
    arm.post(pe::cqp::kCreateCq, 1 | 1ull << 49, {16, 0x1000 >> 1, 0, 0, a.cqRing(), a.base + 0x3800});
    arm.doorbell(pe::qpreg::kCqArmDoorbell, 1);
    EXPECT_EQ(arm.engine().qp().cqArms, std::vector<std::uint32_t>{1});
    arm.qp(a);
    arm.qp(Qp{2, kArea + 0x8000}); // needs CQ 2: refused, no CQE
    EXPECT_EQ(arm.qword(kArea + 0x30000), 0u);
}

} // namespace
} // namespace quillo_test
