// The "quillo" protocol engine driven through its registers and host memory as the hardware
// description says: the CQP host context, 64-byte work requests with their valid bit, the doorbell and
// tail registers, and the completions the engine writes into the CCQ.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quillo_pe_rig.h"

namespace quillo_test {
namespace {

// Drives the engine from the outside: registers start it, work requests go through the ring in
// machine RAM, and results are read back from the tail register, the CCQ and the engine's own
// records. PeRig supplies the ring state, so createCqp has to come before post, and post flips the
// valid bit whenever it starts again at index 0. Both helpers advance simulated time, which is
// what lets the engine act before the checks. The tests move from creation and its failures
// through ring and CCQ wrap to command errors and event queues.
TEST(QuilloPe, DoorbellSizeFollowsTheRegisterBar) {
    struct Case {
        const char* keys;
        std::uint32_t size;
    } const cases[] = {
        {"register_bar_bytes = \"4M\"", 0},  {"", 0},
        {"register_bar_bytes = \"16M\"", 2}, {"pe_doorbell_size = 1", 1},
        {"pe_doorbell_size = 3", 3},         {"register_bar_bytes = \"16M\"\npe_doorbell_size = 0", 0},
    };
    for (const Case& c : cases) {
        PeRig rig(c.keys);
        // The size code occupies bits 4 and 5. An explicit pe_doorbell_size wins over the value
        // derived from the BAR size, even when it is 0 with a 16M BAR.
        EXPECT_EQ((rig.rd(reg::kPciBarControl) >> 4) & 3, c.size) << c.keys;
        EXPECT_EQ(rig.rd(pe::reg::kPeEnabled), 1u);
    }
    PeRig off("pe_enabled = false");
    EXPECT_EQ(off.rd(pe::reg::kPeEnabled), 0u);
    off.createCqp();
    EXPECT_EQ(off.rd(pe::reg::kPfCqpStatus), 0u) << "a disabled engine makes no CQP";
}

TEST(QuilloPe, CreateReadsTheHostContextAndDestroyLetsGo) {
    PeRig rig;
    // Written by hand rather than with createCqp, which advances time and would hide the state
    // before the context is read. Size code 1 means 2 << 1 = 4 WQEs.
    rig.putQword(kContext, 1u << 8);
    rig.putQword(kContext + 8, kRing);
    rig.putQword(kContext + 24, kCqpRecord);
    rig.wr(pe::reg::kPfCqpContextHigh, std::uint32_t(kContext >> 32));
    // The low half goes last, after the high half is in place, as in createCqp.
    rig.wr(pe::reg::kPfCqpContextLow, std::uint32_t(kContext));
    EXPECT_EQ(rig.rd(pe::reg::kPfCqpStatus), 0u) << "the context is read after the engine's latency";
    rig.advanceUs(10);
    EXPECT_EQ(rig.rd(pe::reg::kPfCqpStatus), 1u);
    EXPECT_EQ(rig.engine().cqpRingSize(), 4u);
    EXPECT_EQ(rig.engine().cqpRecordAddress(), kCqpRecord);
    EXPECT_EQ(rig.rd(pe::reg::kVfCqpStatus), 1u) << "one engine behind both register sets";

    rig.wr(pe::reg::kPfCqpContextHigh, 0);
    rig.wr(pe::reg::kPfCqpContextLow, 0);
    // Read without advancing time: the destroy takes effect with the register writes, unlike the
    // create.
    EXPECT_EQ(rig.rd(pe::reg::kPfCqpStatus), 0u);

    PeRig stuck("pe_cqp_destroy_stuck = true");
    stuck.createCqp();
    stuck.wr(pe::reg::kPfCqpContextHigh, 0);
    stuck.wr(pe::reg::kPfCqpContextLow, 0);
    // Far longer than the create latency, so a status still set shows that the destroy is stuck
    // and not merely slow.
    stuck.advanceUs(1000);
    EXPECT_EQ(stuck.rd(pe::reg::kPfCqpStatus), 1u);
}

TEST(QuilloPe, UnusableContextLeavesTheStatusClearWithErrorCodes) {
    // In the codes the engine sets itself, the high half is 0x8001 and the low half repeats the
    // size code: 11 gives 0x8001000B, and a zero ring address with code 1 gives 0x80010001. The
    // last case has a usable context and fails only through its key.
    struct Case {
        const char* keys;
        std::uint32_t code;
        std::uint64_t ring;
        std::uint32_t errorCodes;
    } const cases[] = {
        {"", 0, kRing, 0x80010000},
        {"", 11, kRing, 0x8001000B},
        {"", 1, 0, 0x80010001},
        {"pe_cqp_create_error = 0x12340056", 1, kRing, 0x12340056},
    };
    for (const Case& c : cases) {
        PeRig rig(c.keys);
        rig.createCqp(c.code, c.ring);
        EXPECT_EQ(rig.rd(pe::reg::kPfCqpStatus), 0u) << c.code;
        EXPECT_EQ(rig.rd(pe::reg::kPfCqpErrorCodes), c.errorCodes) << c.code;
    }
}

TEST(QuilloPe, EngineTakesWorkRequestsOfThePassPolarityUpToTheDoorbell) {
    PeRig rig;
    rig.createCqp();
    for (unsigned i = 0; i < 3; ++i)
        rig.post(kNop);
    EXPECT_EQ(rig.tail(), 3u);
    ASSERT_EQ(rig.engine().commands().size(), 3u);
    EXPECT_EQ(rig.engine().commands()[2].opcode, kNop);

    // Index 3 still belongs to the first pass: a WQE left with valid bit 0 there is not taken.
    rig.putQword(kRing + 64 * 3 + 24, std::uint64_t(kNop) << 32);
    // With a ring of 4, head 0 means the producer has moved past index 3, so the engine looks at
    // that WQE and stops at its valid bit.
    rig.wr(pe::reg::kPfCqpDoorbell, 0);
    rig.advanceUs(50);
    EXPECT_EQ(rig.tail(), 3u);
    EXPECT_EQ(rig.engine().commands().size(), 3u);

    // The stale WQE bypassed post, so the rig still stands at index 3 with the first pass's
    // polarity. Posting there overwrites the WQE with valid bit 1 and rings the doorbell with 0
    // again.
    rig.head_ = 3; // written properly now, and the second pass begins with valid bit 0
    rig.post(kNop);
    EXPECT_EQ(rig.tail(), 0u);
    EXPECT_EQ(rig.post(kNop), 0u);
    EXPECT_EQ(rig.tail(), 1u);
    EXPECT_EQ(rig.qword(kRing + 24) >> 63, 0u);
    // Three NOPs, the rewritten one at index 3 and the first of the second pass; the stale WQE
    // added nothing.
    EXPECT_EQ(rig.engine().commands().size(), 5u);
    EXPECT_EQ(rig.rd(pe::reg::kPfCqpTail) >> 31, 0u);
}

TEST(QuilloPe, CcqReceivesItsOwnCreateCompletionAndTheLaterOnes) {
    for (const bool doubleSize : {false, true}) {
        SCOPED_TRACE(doubleSize ? "64-byte entries" : "32-byte entries");
        PeRig rig;
        rig.createCqp(2); // 8 WQEs
        rig.createCcq(2, doubleSize);
        ASSERT_TRUE(rig.engine().ccq().has_value());
        const std::uint64_t stride = doubleSize ? 64 : 32;
        // Qword 1 of a completion names the CQP by the record address from its host context. Qword
        // 3 carries the WQE index from bit 32 and the valid bit at the top.
        EXPECT_EQ(rig.qword(kCcqRing + 8), kCqpRecord);
        EXPECT_EQ(rig.qword(kCcqRing + 24), 1ull << 63) << "index 0, no error, valid 1";

        rig.post(kNop);
        EXPECT_EQ(rig.qword(kCcqRing + stride + 24), 1ull << 63 | 1ull << 32);
        // The CCQ of two entries wrapped: the third completion carries valid 0.
        rig.post(kNop);
        // WQE index 2 lands in entry 0 again, over the create's completion.
        EXPECT_EQ(rig.qword(kCcqRing + 24), 2ull << 32);
        EXPECT_EQ(rig.qword(kCcqRing + 16), 0u);

        // Its destroy completes nowhere: the CCQ is gone.
        rig.post(pe::cqp::kDestroyCq);
        EXPECT_FALSE(rig.engine().ccq().has_value());
        EXPECT_EQ(rig.tail(), 4u);
        // The destroy's completion would have gone to entry 1 next; that entry still holds the one
        // for WQE index 1.
        EXPECT_EQ(rig.qword(kCcqRing + stride + 24), 1ull << 63 | 1ull << 32);
    }
}

TEST(QuilloPe, FailingCommandSetsTheErrorBitAndCodesAndStopsTheEngine) {
    PeRig rig("pe_fail_opcode = 0x24\npe_fail_codes = 0x80070009");
    rig.createCqp(2);
    rig.createCcq(4, false);
    rig.post(0x25);
    rig.post(kNop);
    rig.post(0x25);
    // The tail passes the failing WQE at index 2 and stops at 3, with the error flag in bit 31;
    // the request at index 3 stays untaken.
    EXPECT_EQ(rig.tail(), 3u | 1u << 31);
    EXPECT_EQ(rig.rd(pe::reg::kPfCqpErrorCodes), 0x80070009u);
    EXPECT_EQ(rig.engine().commands().size(), 3u) << "nothing after the failure";
    // Entry 2 of the 32-byte entries, after those for the CCQ create and the first 0x25. Bit 55
    // flags the error, and the codes 0x8007 and 9 fill the low 32 bits.
    EXPECT_EQ(rig.qword(kCcqRing + 64 + 24), 1ull << 63 | 2ull << 32 | 1ull << 55 | 0x8007ull << 16 | 9);

    // The engine's own commands fail alike: a destroy of a CEQ that is not there.
    PeRig own;
    own.createCqp();
    own.post(pe::cqp::kDestroyCeq, 5);
    EXPECT_EQ(own.tail(), 1u | 1u << 31);
    EXPECT_EQ(own.rd(pe::reg::kPfCqpErrorCodes), std::uint32_t(pe::cqp::kErrNoObject) << 16);
}

TEST(QuilloPe, EventQueuesAndTheRegistersBesideThem) {
    PeRig rig;
    rig.createCqp(3);
    // CEQ 0 is created before the CCQ that sends its events there.
    rig.post(pe::cqp::kCreateCeq, 0, {0, 0, 4, 0, kCeqRing});
    rig.post(pe::cqp::kCreateAeq, 0, {0, 0, 2, 0, kRam + 0x405000});
    rig.post(pe::cqp::kCreateCq, 7, {16, 0, 0, 0, kRam + 0x406000, kShadow + 0x100});
    rig.createCcq(4, true, true);
    EXPECT_EQ(rig.tail(), 4u);
    EXPECT_EQ(rig.engine().ceqs().count(0), 1u);
    EXPECT_TRUE(rig.engine().aeq().has_value());
    EXPECT_EQ(rig.engine().cqs().count(7), 1u);

    // An armed CCQ raises one CEQ entry (its record address halved) for its next completion.
    rig.wr(pe::reg::kPfCcqArm, 0);
    // The first NOP's completion uses up the arm, so the second adds no event and the next CEQ
    // entry stays zero.
    rig.post(kNop);
    rig.post(kNop);
    EXPECT_EQ(rig.engine().ccqArms(), 1u);
    EXPECT_EQ(rig.qword(kCeqRing), kCcqRecord >> 1 | 1ull << 63);
    EXPECT_EQ(rig.qword(kCeqRing + 8), 0u);

    rig.post(pe::cqp::kDestroyCq, 7);
    rig.post(pe::cqp::kDestroyAeq);
    rig.post(pe::cqp::kDestroyCeq, 0);
    // Four creates, two NOPs and three destroys, all within the 16 WQEs of size code 3, so the
    // tail has not wrapped.
    EXPECT_EQ(rig.tail(), 9u);
    // The CCQ is still there at this point, since it is held apart from the other CQs.
    EXPECT_TRUE(rig.engine().cqs().empty());
    EXPECT_FALSE(rig.engine().aeq().has_value());
    EXPECT_TRUE(rig.engine().ceqs().empty());

    rig.wr(pe::reg::kPfCqAck, 7);
    rig.wr(pe::reg::kVfCqAck, 9);
    rig.wr(pe::reg::kPfAeqAlloc, 3);
    rig.wr(pe::reg::kVfAeqAlloc, 2);
    rig.wr(pe::reg::kPfPdInvalidate, 0x38001);
    rig.wr(pe::reg::kVfPdInvalidate + 4 * 17, 0x30001);
    // Writes through the PF and VF registers end up in one list, in the order they were made; the
    // AEQ allocations are summed instead, 3 + 2 = 5.
    EXPECT_EQ(rig.engine().cqAcks(), (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(rig.engine().aeqAllocated(), 5u);
    // Each record keeps the register offset beside the value, which tells the PF register from
    // entry 17 of the VF array.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> invalidations{
        {pe::reg::kPfPdInvalidate, 0x38001}, {pe::reg::kVfPdInvalidate + 4 * 17, 0x30001}};
    EXPECT_EQ(rig.engine().pdInvalidations(), invalidations);
}

} // namespace
} // namespace quillo_test
