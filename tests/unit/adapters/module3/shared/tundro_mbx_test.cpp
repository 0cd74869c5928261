// The PF/VF mailbox on the model: the lock, message-ready and acknowledge protocol between a PF record and
// a VF record, the statistics, size limits, posted operations and their poll counts, reset indications,
// the bits a VF keeps between reads, and VF numbers the PF side refuses.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hwaprim.h"
#include "tundro_vf_view.h"

namespace {

using tundrotest::TundroVfTest;
namespace sr = hwasim::xgbe::sriovreg;

constexpr unsigned kVf = 5;

class TundroMbx : public TundroVfTest {
  protected:
    void Start(const std::string& keys = "", const std::string& chip = "t102",
               u16 vfDevice = TUNDRO_DEV_ID_T102_VF_1) {
        StartVf(chip, vfDevice, kVf, keys);
    }
    // Register accesses of the PF's BAR 0 since the trace was cleared.
    static std::size_t BarAccesses() {
        return kestrup_test::TraceAccesses({.space = hwasim::Space::Memory, .bar = 0}).size();
    }
    static std::size_t ReadsOf(u32 offset) {
        return kestrup_test::TraceAccesses({.space = hwasim::Space::Memory,
                                            .direction = kestrup_test::Direction::Read,
                                            .bar = 0,
                                            .offset = offset})
            .size();
    }
};

// Both sides through the library: the VF's message reaches the PF, the PF's acknowledgement the VF, and
// back the other way; each side counts what it saw.
TEST_F(TundroMbx, MessagesBothWaysWithLockReadyAndAck) {
    Start();
    tundro_hw* pf = Hw();
    tundro_hw* vf = Vf();
    EXPECT_EQ(pf->mbx.size, 16u);
    EXPECT_EQ(pf->mbx.ops.read, tundro_read_mbx_pf);
    EXPECT_EQ(vf->mbx.udelay, 500u);
    EXPECT_EQ(vf->mbx.ops.clear, nullptr);

    EXPECT_EQ(tundro_check_for_msg(pf, kVf), TUNDRO_ERR_MBX) << "nothing posted yet";
    u32 request[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(tundro_write_mbx(vf, request, 4, 0), 0);
    EXPECT_FALSE(Sriov().vfHolds(kVf)) << "posting gives the buffer up";
    EXPECT_EQ(Sriov().word(kVf, 2), 0x33u) << "the VF's buffer is the PF's 0x13000 + 64 v";
    EXPECT_EQ(Sriov().peek(sr::kMbxCause) & (1u << kVf), 1u << kVf);

    EXPECT_EQ(tundro_check_for_msg(pf, kVf), 0);
    EXPECT_EQ(Sriov().peek(sr::kMbxCause) & (1u << kVf), 0u) << "the cause bit is written back to clear it";
    u32 got[4] = {};
    ASSERT_EQ(tundro_read_mbx(pf, got, 4, kVf), 0);
    EXPECT_EQ(std::vector<u32>(got, got + 4), std::vector<u32>(request, request + 4));
    EXPECT_EQ(tundro_check_for_ack(vf, 0), 0) << "the PF's read acknowledges";
    EXPECT_EQ(tundro_check_for_ack(vf, 0), TUNDRO_ERR_MBX) << "an acknowledgement is seen once";

    u32 reply[2] = {0x80000001, 0xABCD};
    ASSERT_EQ(tundro_write_mbx(pf, reply, 2, kVf), 0);
    EXPECT_EQ(tundro_check_for_msg(vf, 0), 0);
    u32 back[2] = {};
    ASSERT_EQ(tundro_read_mbx(vf, back, 2, 0), 0);
    EXPECT_EQ(back[1], 0xABCDu);
    EXPECT_EQ(tundro_check_for_ack(pf, kVf), 0);

    EXPECT_EQ(pf->mbx.stats.msgs_tx, 1u);
    EXPECT_EQ(pf->mbx.stats.msgs_rx, 1u);
    EXPECT_EQ(pf->mbx.stats.reqs, 1u);
    EXPECT_EQ(pf->mbx.stats.acks, 1u);
    EXPECT_EQ(vf->mbx.stats.msgs_tx, 1u);
    EXPECT_EQ(vf->mbx.stats.msgs_rx, 1u);
    EXPECT_EQ(vf->mbx.stats.reqs, 1u);
    EXPECT_EQ(vf->mbx.stats.acks, 1u);
}

// A side that holds the buffer keeps the other out: the lock fails, nothing is written.
TEST_F(TundroMbx, LockRefusedWhileTheOtherSideHoldsTheBuffer) {
    Start();
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    Sriov().write(sr::kVfMailbox + 4 * kVf, sr::kVfClaim);
    Sriov().setWord(kVf, 0, 0x5A5A5A5A);
    (void)Messages();
    u32 msg[1] = {7};
    EXPECT_EQ(tundro_write_mbx(Hw(), msg, 1, kVf), TUNDRO_ERR_MBX);
    EXPECT_EQ(Sriov().word(kVf, 0), 0x5A5A5A5Au);
    EXPECT_TRUE(Contains(Messages(), "tundro_obtain_mbx_lock_pf: Failed to obtain mailbox lock for VF5"));
    EXPECT_EQ(Hw()->mbx.stats.msgs_tx, 0u);

    Sriov().write(sr::kVfMailbox + 4 * kVf, 0);
    Sriov().write(sr::kPfMailbox + 4 * kVf, sr::kPfClaim);
    EXPECT_EQ(tundro_write_mbx(Vf(), msg, 1, 0), TUNDRO_ERR_MBX);
    EXPECT_EQ(Sriov().word(kVf, 0), 0x5A5A5A5Au);
}

// Reads are cut to the buffer; a write above it is refused before any register is touched.
TEST_F(TundroMbx, SizeCutOnReadAndRefusedOnWrite) {
    Start();
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    for (unsigned i = 0; i < 16; i++) {
        Sriov().setWord(kVf, i, 0x100 + i);
    }
    Sriov().setWord(kVf + 1, 0, 0xBAD);
    std::array<u32, 20> buffer;
    buffer.fill(0xEEEEEEEE);
    ASSERT_EQ(tundro_read_mbx(Hw(), buffer.data(), 20, kVf), 0);
    EXPECT_EQ(buffer[15], 0x10Fu);
    EXPECT_EQ(buffer[16], 0xEEEEEEEEu) << "the next VF's buffer is not read";

    (void)Messages();
    hwahost::sim::ClearTrace();
    std::array<u32, 17> big{};
    EXPECT_EQ(tundro_write_mbx(Hw(), big.data(), 17, kVf), TUNDRO_ERR_MBX);
    EXPECT_EQ(BarAccesses(), 0u);
    EXPECT_TRUE(Contains(Messages(), "tundro_write_mbx: Invalid mailbox message size 17"));
    // The posted forms keep to the buffer as well.
    Hw()->mbx.timeout = 1;
    EXPECT_EQ(tundro_write_posted_mbx(Hw(), big.data(), 17, kVf), TUNDRO_ERR_MBX);
    EXPECT_EQ(BarAccesses(), 0u);
    Sriov().write(sr::kVfMailbox + 4 * kVf, sr::kPost);
    buffer.fill(0xEEEEEEEE);
    ASSERT_EQ(tundro_read_posted_mbx(Hw(), buffer.data(), 20, kVf), 0);
    EXPECT_EQ(buffer[16], 0xEEEEEEEEu);

    // So do the side implementations reached directly.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(tundro_write_mbx_pf(Hw(), big.data(), 17, kVf), TUNDRO_ERR_MBX);
    EXPECT_EQ(tundro_write_mbx_vf(Vf(), big.data(), 17, 0), TUNDRO_ERR_MBX);
    EXPECT_EQ(BarAccesses(), 0u);
    EXPECT_EQ(Sriov().word(kVf + 1, 0), 0xBADu);
    buffer.fill(0xEEEEEEEE);
    ASSERT_EQ(tundro_read_mbx_pf(Hw(), buffer.data(), 20, kVf), 0);
    EXPECT_EQ(buffer[16], 0xEEEEEEEEu);
    buffer.fill(0xEEEEEEEE);
    ASSERT_EQ(tundro_read_mbx_vf(Vf(), buffer.data(), 20, 0), 0);
    EXPECT_EQ(buffer[16], 0xEEEEEEEEu);
}

// A timeout of 0 disables the posted operations; with 1 a missing indication fails after one check and
// no wait.
TEST_F(TundroMbx, PostedOperationsAndTheirPollCount) {
    Start();
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    u32 msg[2] = {1, 2};
    (void)Messages();
    hwahost::sim::ClearTrace();
    EXPECT_EQ(tundro_write_posted_mbx(Hw(), msg, 2, kVf), TUNDRO_ERR_MBX);
    EXPECT_EQ(tundro_read_posted_mbx(Hw(), msg, 2, kVf), TUNDRO_ERR_MBX);
    EXPECT_EQ(BarAccesses(), 0u);
    EXPECT_TRUE(Messages().empty());

    Hw()->mbx.timeout = 1;
    Hw()->mbx.udelay = 1000;
    const u64 before = Now();
    hwahost::sim::ClearTrace();
    EXPECT_EQ(tundro_read_posted_mbx(Hw(), msg, 2, kVf), TUNDRO_ERR_MBX);
    EXPECT_EQ(ReadsOf(TUNDRO_MBVFICR(0)), 1u);
    EXPECT_LT(Now() - before, 1'000'000u) << "no wait after the only check";
    EXPECT_TRUE(Contains(Messages(), "tundro_poll_for_msg: Polling for VF5 mailbox message timedout"));

    // The write goes out, the acknowledgement does not come.
    EXPECT_EQ(tundro_write_posted_mbx(Hw(), msg, 2, kVf), TUNDRO_ERR_MBX);
    EXPECT_EQ(Sriov().word(kVf, 1), 2u);
    EXPECT_TRUE(Contains(Messages(), "tundro_poll_for_ack: Polling for VF5 mailbox ack timedout"));
}

// The VF driver agent answers after 20 us: enough polls see its acknowledgement, with the waits between.
TEST_F(TundroMbx, PostedWriteWaitsForThePeer) {
    Start("mbx_vf_agent = true\n");
    Hw()->mbx.timeout = 100;
    Hw()->mbx.udelay = 5;
    u32 msg[3] = {0x10003, 7, 9};
    const u64 before = Now();
    ASSERT_EQ(tundro_write_posted_mbx(Hw(), msg, 3, kVf), 0);
    EXPECT_GE(Now() - before, 20'000u);
    ASSERT_EQ(Sriov().vfAgent().received().size(), 1u);
    EXPECT_EQ(Sriov().vfAgent().received()[0].words[2], 9u);
    EXPECT_EQ(Hw()->mbx.stats.acks, 1u);

    // A peer that acknowledges after the last poll is too late.
    Hw()->mbx.timeout = 2;
    EXPECT_EQ(tundro_write_posted_mbx(Hw(), msg, 3, kVf), TUNDRO_ERR_MBX);
}

// The PF sees a VF's reset in the event register of its MAC and clears it in 0x700/0x704.
TEST_F(TundroMbx, ResetEventsByMacType) {
    struct Case {
        const char* chip;
        u16 vfDevice;
        u32 vf;
        u32 readAt;
    };
    for (const Case& c :
         {Case{"t102", TUNDRO_DEV_ID_T102_VF_1, 40, 0x1C0}, Case{"t102", TUNDRO_DEV_ID_T102_VF_1, 3, 0x600},
          Case{"t104", TUNDRO_DEV_ID_T104_VF_1, 40, 0x704}}) {
        SCOPED_TRACE(testing::Message() << c.chip << " VF " << c.vf);
        Start("", c.chip, c.vfDevice);
        EXPECT_EQ(tundro_check_for_rst(Hw(), u16(c.vf)), TUNDRO_ERR_MBX);
        Sriov().write(sr::kVfCtrl + 4 * c.vf, sr::kVfCtrlReset);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(tundro_check_for_rst(Hw(), u16(c.vf)), 0);
        EXPECT_EQ(ReadsOf(c.readAt), 1u);
        EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_VFLREC(c.vf / 32)),
                  std::vector<u32>{1u << (c.vf % 32)});
        EXPECT_EQ(tundro_check_for_rst(Hw(), u16(c.vf)), TUNDRO_ERR_MBX) << "the event was cleared";
        EXPECT_EQ(Hw()->mbx.stats.rsts, 1u);
    }
}

// The VF keeps the read-to-clear bits it saw: an acknowledgement read with a message check still counts.
TEST_F(TundroMbx, VfKeepsTheBitsItRead) {
    Start();
    Sriov().write(sr::kPfMailbox + 4 * kVf, sr::kPost | sr::kAck);
    EXPECT_EQ(tundro_check_for_msg(Vf(), 0), 0);
    EXPECT_EQ(Vf()->mbx.v2p_mailbox, TUNDRO_VFMAILBOX_PFACK) << "the message bit is consumed, the ack kept";
    EXPECT_EQ(Sriov().read(sr::kVfMailbox + 4 * kVf) & sr::kPfAck, 0u) << "the register's copy is gone";
    EXPECT_EQ(tundro_check_for_ack(Vf(), 0), 0);
    EXPECT_EQ(tundro_check_for_ack(Vf(), 0), TUNDRO_ERR_MBX);

    // Reset: in progress is not kept, done is.
    Sriov().write(sr::kVfCtrl + 4 * kVf, sr::kVfCtrlReset);
    EXPECT_EQ(tundro_read_mailbox_vf(Vf()) & TUNDRO_VFMAILBOX_RSTI, TUNDRO_VFMAILBOX_RSTI);
    EXPECT_EQ(Vf()->mbx.v2p_mailbox & TUNDRO_VFMAILBOX_RSTI, 0u);
    HwaDelayMicroseconds(20);
    EXPECT_EQ(tundro_read_mailbox_vf(Vf()) & TUNDRO_VFMAILBOX_RSTD, TUNDRO_VFMAILBOX_RSTD);
    EXPECT_EQ(tundro_check_for_rst(Vf(), 0), 0) << "done was kept from the read before";
    EXPECT_EQ(tundro_check_for_rst(Vf(), 0), TUNDRO_ERR_MBX);
    EXPECT_EQ(Vf()->mbx.stats.rsts, 1u);
}

// VF numbers of 64 and more name no mailbox: refused before any register access.
// A function gone from the bus reads all ones. Its control registers would then show both sides holding
// the buffer and every indication up, its cause and reset-event registers every VF posting, acknowledging
// and reset at once: that is no lock, no message, no acknowledgement and no reset, on either side, and
// nothing of it is kept for later.
TEST_F(TundroMbx, RegistersReadingAllOnesGrantNothingOnEitherSide) {
    Start("", "t104", TUNDRO_DEV_ID_T104_VF_1);
    struct Side {
        tundro_hw* hw;
        u16 id;
    };
    // A VF reset pending and the PF's indications up, as they are when the function leaves the bus.
    Sriov().write(sr::kVfCtrl + 4 * kVf, sr::kVfCtrlReset);
    Model().refusals().arm({.how = hwasim::common::Refusal::OffBus});
    (void)Model().refusals().pass(hwasim::common::Transaction::Mailbox);
    ASSERT_TRUE(Model().refusals().offBus());
    u32 any = 0;
    for (const Side& side : {Side{Vf(), 0}, Side{Hw(), kVf}}) {
        SCOPED_TRACE(side.id);
        side.hw->mbx.timeout = 3;
        u32 message[2] = {0x11, 0x22};
        u32 read[2] = {0xAA, 0xBB};
        EXPECT_EQ(tundro_write_mbx(side.hw, message, 2, side.id), TUNDRO_ERR_MBX);
        EXPECT_EQ(tundro_read_mbx(side.hw, read, 2, side.id), TUNDRO_ERR_MBX);
        EXPECT_EQ(read[0], 0xAAu);
        EXPECT_EQ(tundro_check_for_msg(side.hw, side.id), TUNDRO_ERR_MBX);
        EXPECT_EQ(tundro_check_for_ack(side.hw, side.id), TUNDRO_ERR_MBX);
        EXPECT_EQ(tundro_check_for_rst(side.hw, side.id), TUNDRO_ERR_MBX);
        EXPECT_EQ(tundro_write_posted_mbx(side.hw, message, 2, side.id), TUNDRO_ERR_MBX);
        EXPECT_EQ(tundro_read_posted_mbx(side.hw, read, 2, side.id), TUNDRO_ERR_MBX);
        const tundro_mbx_stats& stats = side.hw->mbx.stats;
        any |= stats.msgs_tx | stats.msgs_rx | stats.acks | stats.reqs | stats.rsts;
    }
    EXPECT_EQ(any, 0u);
    EXPECT_EQ(Vf()->mbx.v2p_mailbox, 0u) << "no indication kept for later";
}

TEST_F(TundroMbx, PfRefusesVfNumbersPastTheLast) {
    Start();
    u32 msg[2] = {1, 2};
    hwahost::sim::ClearTrace();
    for (u16 id : {u16(64), u16(200), u16(0xFFFF)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(tundro_write_mbx(Hw(), msg, 2, id), TUNDRO_ERR_PARAM);
        EXPECT_EQ(tundro_read_mbx(Hw(), msg, 2, id), TUNDRO_ERR_PARAM);
        EXPECT_EQ(tundro_check_for_msg(Hw(), id), TUNDRO_ERR_PARAM);
        EXPECT_EQ(tundro_check_for_ack(Hw(), id), TUNDRO_ERR_PARAM);
        EXPECT_EQ(tundro_check_for_rst(Hw(), id), TUNDRO_ERR_PARAM);
        EXPECT_EQ(tundro_clear_mbx(Hw(), id), TUNDRO_ERR_PARAM);
    }
    // Cause registers 0 to 3 only.
    EXPECT_EQ(tundro_test_mailbox_bits_pf(Hw(), 1, 4), TUNDRO_ERR_PARAM);
    EXPECT_EQ(BarAccesses(), 0u);
    // VF 63 is the last one.
    ASSERT_EQ(tundro_write_mbx(Hw(), msg, 2, 63), 0);
    EXPECT_EQ(Sriov().word(63, 1), 2u);
    ASSERT_EQ(tundro_clear_mbx(Hw(), 63), 0);
    EXPECT_EQ(Sriov().word(63, 1), 0u);
    EXPECT_EQ(tundro_clear_mbx(Vf(), 0), 0) << "a VF has no clear";
}

// A MAC without the mailbox (t101) keeps an empty block: nothing goes through.
TEST_F(TundroMbx, MacWithoutMailbox) {
    Boot("t101");
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    EXPECT_EQ(Hw()->mbx.size, 0u);
    EXPECT_EQ(Hw()->mbx.ops.read, nullptr);
    u32 msg[1] = {1};
    (void)Messages();
    EXPECT_EQ(tundro_write_mbx(Hw(), msg, 1, 0), TUNDRO_ERR_MBX);
    EXPECT_TRUE(Contains(Messages(), "Invalid mailbox message size 1"));
    EXPECT_EQ(tundro_read_mbx(Hw(), msg, 1, 0), TUNDRO_ERR_MBX);
    EXPECT_EQ(tundro_check_for_msg(Hw(), 0), TUNDRO_ERR_MBX);
    EXPECT_EQ(tundro_clear_mbx(Hw(), 0), 0);
}

} // namespace
