// The PF/VF mailbox of the shared code against the g125 model: sizes, the VF-number layout, the
// message and acknowledgement bits on both sides, locks, and waits that run out.
#include <array>

#include "mbx_fixture.h"

namespace mbxtest {
namespace {

std::array<u32, 20> Filled(u32 value) {
    std::array<u32, 20> words;
    words.fill(value);
    return words;
}

TEST_F(MbxTest, ReadIsCutToSixteenWordsAndLongerWritesTouchNothing) {
    StartPfAndVf();
    std::array<u32, 20> message = Filled(0);
    for (u16 i = 0; i < 16; i++) {
        message[i] = 0x100u + i;
    }
    ASSERT_EQ(vesk_write_mbx(&vf_, message.data(), 16, 0), VESK_OK);

    std::array<u32, 20> read = Filled(0xEEEEEEEE);
    ASSERT_EQ(vesk_read_mbx(hw(), read.data(), 20, kVf), VESK_OK);
    for (u16 i = 0; i < 16; i++) {
        EXPECT_EQ(read[i], 0x100u + i) << i;
    }
    for (u16 i = 16; i < 20; i++) {
        EXPECT_EQ(read[i], 0xEEEEEEEEu) << "word " << i << " is beyond the mailbox";
    }
    EXPECT_EQ(WritesTo(VESK_PF_MBX_CTRL + 4 * kVf), (std::vector<u32>{VESK_PF_MBX_CLAIM, VESK_MBX_ACK}));

    // A posted read keeps to the mailbox too.
    ASSERT_EQ(vesk_write_mbx(&vf_, message.data(), 16, 0), VESK_OK);
    hw()->mbx.poll_limit = 1;
    read = Filled(0xEEEEEEEE);
    ASSERT_EQ(vesk_read_posted_mbx(hw(), read.data(), 20, kVf), VESK_OK);
    EXPECT_EQ(read[15], 0x10Fu);
    EXPECT_EQ(read[16], 0xEEEEEEEEu);

    // Seventeen words, a posted write of seventeen, a VF number the layout has no room for: nothing is
    // written (VF 16's memory would lie on the control registers).
    vesktest::RegisterWrites().clear();
    hw()->mbx.poll_limit = 5;
    EXPECT_EQ(vesk_write_mbx(hw(), message.data(), 17, kVf), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_write_posted_mbx(hw(), message.data(), 17, kVf), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_write_mbx(hw(), message.data(), 1, 16), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_check_for_ack(hw(), 16), VESK_E_MAILBOX);
    EXPECT_TRUE(vesktest::RegisterWrites().empty());

    // The transports themselves keep to the sixteen words, whoever calls them and whatever `mbx.size` says.
    Vf().writes.clear();
    EXPECT_EQ(vesk_write_mbx_pf(hw(), message.data(), 17, kVf), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_write_mbx_vf(&vf_, message.data(), 20, 0), VESK_E_MAILBOX);
    EXPECT_TRUE(vesktest::RegisterWrites().empty());
    EXPECT_TRUE(Vf().writes.empty());
    EXPECT_EQ(Peek(0x08C0), 0u) << "VF 3's memory";
    ASSERT_EQ(vesk_write_mbx(&vf_, message.data(), 16, 0), VESK_OK);
    hw()->mbx.size = 20;
    read = Filled(0xEEEEEEEE);
    ASSERT_EQ(vesk_read_mbx(hw(), read.data(), 20, kVf), VESK_OK);
    EXPECT_EQ(read[15], 0x10Fu);
    EXPECT_EQ(read[16], 0xEEEEEEEEu);
    ASSERT_EQ(vesk_write_mbx(hw(), message.data(), 16, kVf), VESK_OK);
    vf_.mbx.size = 20;
    read = Filled(0xEEEEEEEE);
    ASSERT_EQ(vesk_read_mbx(&vf_, read.data(), 20, 0), VESK_OK);
    EXPECT_EQ(read[15], 0x10Fu);
    EXPECT_EQ(read[16], 0xEEEEEEEEu);
}

TEST_F(MbxTest, VfTwosMemoryIsAt0x0880AndLockedThrough0x0C08) {
    StartPfAndVf();
    std::array<u32, 20> message = Filled(0);
    for (u16 i = 0; i < 16; i++) {
        message[i] = 0xC0DE0000u | i;
    }
    ASSERT_EQ(vesk_write_mbx(hw(), message.data(), 16, kVf), VESK_OK);
    for (u16 i = 0; i < 16; i++) {
        EXPECT_EQ(Peek(0x0880 + 4u * i), 0xC0DE0000u | i) << i;
    }
    EXPECT_EQ(Peek(0x0840), 0u);
    EXPECT_EQ(Peek(0x08C0), 0u);
    EXPECT_EQ(WritesTo(0x0C08), (std::vector<u32>{VESK_PF_MBX_CLAIM, VESK_MBX_POST}));
    EXPECT_EQ(hw()->mbx.stats.sent, 1u);

    // The VF sees the message, reads it and acknowledges; the PF sees the acknowledgement once.
    std::array<u32, 20> read = Filled(0);
    ASSERT_EQ(vesk_check_for_msg(&vf_, 0), VESK_OK);
    ASSERT_EQ(vesk_read_mbx(&vf_, read.data(), 16, 0), VESK_OK);
    EXPECT_EQ(read[15], 0xC0DE000Fu);
    EXPECT_EQ(vesk_check_for_ack(hw(), kVf), VESK_OK);
    EXPECT_EQ(vesk_check_for_ack(hw(), kVf), VESK_E_MAILBOX);
    EXPECT_EQ(hw()->mbx.stats.acks_seen, 1u);
}

// A VF request and the PF's answer, with the library on both ends.
TEST_F(MbxTest, RequestAndAnswerWithTheLibraryOnBothEnds) {
    StartPfAndVf();
    u32 request[3] = {VESK_VF_MSG_SET_MAX_FRAME, 9018, 0};
    ASSERT_EQ(vesk_write_mbx(&vf_, request, 2, 0), VESK_OK);

    // The PF's message bit is consumed by the check that sees it.
    EXPECT_EQ(vesk_check_for_msg(hw(), kVf), VESK_OK);
    EXPECT_EQ(vesk_check_for_msg(hw(), kVf), VESK_E_MAILBOX);
    EXPECT_EQ(Peek(VESK_VF_MSG), 0u);
    u32 got[2] = {};
    ASSERT_EQ(vesk_read_mbx(hw(), got, 2, kVf), VESK_OK);
    EXPECT_EQ(got[1], 9018u);

    vf_.mbx.poll_limit = 3;
    EXPECT_EQ(vesk_poll_for_ack(&vf_, 0), VESK_OK);
    u32 answer = VESK_VF_MSG_ACK | VESK_VF_MSG_CTS | VESK_VF_MSG_SET_MAX_FRAME;
    ASSERT_EQ(vesk_write_mbx(hw(), &answer, 1, kVf), VESK_OK);
    u32 reply = 0;
    ASSERT_EQ(vf_.mbx.ops.read_posted(&vf_, &reply, 1, 0), VESK_OK);
    EXPECT_EQ(reply, answer);
    EXPECT_EQ(vesk_check_for_ack(hw(), kVf), VESK_OK);
    EXPECT_EQ(vf_.mbx.stats.sent, 1u);
    EXPECT_EQ(vf_.mbx.stats.received, 1u);
    EXPECT_EQ(hw()->mbx.stats.requests_seen, 1u);

    // A PF message bit the VF's hardware shows once stays remembered until a check for it consumes it.
    ASSERT_EQ(vesk_write_mbx(hw(), &answer, 1, kVf), VESK_OK);
    EXPECT_EQ(vesk_check_for_ack(&vf_, 0), VESK_E_MAILBOX);
    EXPECT_EQ(G124().mailbox().vfRead(kVf, VESK_VF_MBX_CTRL) & VESK_VF_MBX_PF_MSG, 0u)
        << "cleared by the read";
    EXPECT_EQ(vesk_check_for_msg(&vf_, 0), VESK_OK);
    EXPECT_EQ(vesk_check_for_msg(&vf_, 0), VESK_E_MAILBOX);
}

TEST_F(MbxTest, WaitsThatRunOutStopLaterPostedOperations) {
    StartPfAndVf();
    u32 message = VESK_VF_MSG_RESET;
    // Before the VF's reset the poll limit is 0: a posted write is refused untouched.
    EXPECT_EQ(vesk_write_posted_mbx(&vf_, &message, 1, 0), VESK_E_MAILBOX);
    EXPECT_TRUE(Vf().writes.empty());

    vf_.mbx.poll_limit = 3;
    const unsigned readsBefore = Vf().controlReads;
    const u64 before = NowUs();
    EXPECT_EQ(vesk_poll_for_ack(&vf_, 0), VESK_E_MAILBOX);
    EXPECT_EQ(Vf().controlReads - readsBefore, 3u);
    EXPECT_GE(NowUs() - before, 1000u) << "two waits of 500 µs";
    EXPECT_LT(NowUs() - before, 1500u);
    EXPECT_EQ(vf_.mbx.poll_limit, 0u);
    EXPECT_EQ(vesk_write_posted_mbx(&vf_, &message, 1, 0), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_read_posted_mbx(&vf_, &message, 1, 0), VESK_E_MAILBOX);
}

TEST_F(MbxTest, ALockNotObtainedLeavesTheMemoryUntouched) {
    StartPfAndVf();
    ASSERT_EQ(vesk_obtain_mbx_lock_pf(hw(), kVf), VESK_OK); // the PF keeps the memory
    u32 message[2] = {0x11, 0x22};
    const u64 before = NowUs();
    EXPECT_EQ(vesk_write_mbx(&vf_, message, 2, 0), VESK_E_MAILBOX);
    EXPECT_EQ(VfWritesTo(VESK_VF_MBX_CTRL), std::vector<u32>(11, VESK_VF_MBX_CLAIM));
    EXPECT_TRUE(VfWritesTo(VESK_VF_MBX_MEMORY).empty());
    EXPECT_GE(NowUs() - before, 10000u);

    // The other way round: the VF holds VF 2's memory, the PF's read gives up after 11 claims.
    vesk_write_reg(hw(), VESK_PF_MBX_CTRL + 4 * kVf, VESK_MBX_ACK); // the PF lets go
    ASSERT_EQ(vesk_obtain_mbx_lock_vf(&vf_), VESK_OK);
    vesktest::RegisterWrites().clear();
    u32 read[2] = {0xAA, 0xBB};
    EXPECT_EQ(vesk_read_mbx(hw(), read, 2, kVf), VESK_E_MAILBOX);
    EXPECT_EQ(WritesTo(VESK_PF_MBX_CTRL + 4 * kVf), std::vector<u32>(11, VESK_PF_MBX_CLAIM));
    EXPECT_EQ(read[0], 0xAAu);
    EXPECT_EQ(hw()->mbx.stats.received, 0u);
}

// A function that no longer answers reads all ones. Its control register would then show every claim and
// every flag at once (both sides holding the memory): that is no lock granted and no message or
// acknowledgement, and nothing of it is remembered for later.
TEST_F(MbxTest, ControlRegistersReadingAllOnesGrantNothing) {
    StartPfAndVf();
    u32 message[2] = {0x11, 0x22};
    u32 read[2] = {0xAA, 0xBB};
    struct Side {
        vesk_hw* hw;
        u16 id;
    };
    // The PF's record is pointed at the same all-ones registers.
    HWA_ADAPTER_HANDLE pfAdapter = hw()->adapter_handle;
    hw()->adapter_handle = vfAdapter_;
    Vf().allOnes = true;
    for (const Side& side : {Side{&vf_, 0}, Side{hw(), kVf}}) {
        SCOPED_TRACE(side.id);
        side.hw->mbx.poll_limit = 3;
        EXPECT_EQ(vesk_write_mbx(side.hw, message, 2, side.id), VESK_E_MAILBOX);
        EXPECT_EQ(vesk_read_mbx(side.hw, read, 2, side.id), VESK_E_MAILBOX);
        EXPECT_EQ(read[0], 0xAAu);
        EXPECT_EQ(vesk_check_for_msg(side.hw, side.id), VESK_E_MAILBOX);
        EXPECT_EQ(vesk_check_for_ack(side.hw, side.id), VESK_E_MAILBOX);
        EXPECT_EQ(vesk_check_for_rst(side.hw, side.id), VESK_E_MAILBOX);
        EXPECT_EQ(vesk_read_posted_mbx(side.hw, read, 2, side.id), VESK_E_MAILBOX);
        const vesk_mailbox_counters& stats = side.hw->mbx.stats;
        EXPECT_EQ(stats.sent + stats.received + stats.acks_seen + stats.requests_seen + stats.resets_seen,
                  0u);
    }
    EXPECT_TRUE(VfWritesTo(VESK_VF_MBX_MEMORY).empty());
    // Answering again, the VF has no stale flag left over.
    Vf().allOnes = false;
    hw()->adapter_handle = pfAdapter;
    EXPECT_EQ(vf_.chip_data.vf.mailbox_flags, 0u);
    EXPECT_EQ(vesk_check_for_msg(&vf_, 0), VESK_E_MAILBOX);
}

TEST_F(MbxTest, PfSeesEachVfResetOnce) {
    StartPfAndVf();
    EXPECT_EQ(vesk_check_for_rst(hw(), kVf), VESK_E_MAILBOX);
    vesk_write_reg(&vf_, VESK_CTRL, VESK_CTRL_DEVICE_RESET);
    EXPECT_EQ(vesk_check_for_rst(hw(), 1), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_check_for_rst(hw(), kVf), VESK_OK);
    EXPECT_EQ(vesk_check_for_rst(hw(), kVf), VESK_E_MAILBOX);
    EXPECT_EQ(hw()->mbx.stats.resets_seen, 1u);
    // The VF sees its reset indication, bit 6 and then bit 7 (each check consumes it).
    EXPECT_EQ(vesk_check_for_rst(&vf_, 0), VESK_OK);
    AdvanceMs(1);
    EXPECT_EQ(vesk_check_for_rst(&vf_, 0), VESK_OK);
    EXPECT_EQ(vesk_check_for_rst(&vf_, 0), VESK_E_MAILBOX);
}

TEST_F(MbxTest, OnlyTheSriovPfsTakeThePfMailbox) {
    StartPfAndVf();
    EXPECT_EQ(hw()->mbx.size, 16u);
    EXPECT_EQ(vf_.mbx.size, 16u);
    EXPECT_EQ(vf_.mbx.poll_delay_us, 500u);

    // A g126 keeps the generic slots: reads and writes answer 0 without touching the hardware.
    vesk_hw g126{};
    g126.adapter_handle = adapter_;
    g126.mac.type = vesk_g126;
    vesk_init_mbx_ops_generic(&g126);
    EXPECT_EQ(vesk_install_mbx_pf(&g126), VESK_OK);
    vesktest::RegisterWrites().clear();
    u32 word = 0x5A;
    EXPECT_EQ(g126.mbx.ops.write(&g126, &word, 1, 0), VESK_OK);
    EXPECT_EQ(g126.mbx.ops.read(&g126, &word, 1, 0), VESK_OK);
    EXPECT_EQ(word, 0x5Au);
    EXPECT_EQ(vesk_check_for_msg(&g126, 0), VESK_OK);
    EXPECT_EQ(vesk_write_mbx(&g126, &word, 1, 0), VESK_E_MAILBOX) << "no mailbox size";
    EXPECT_TRUE(vesktest::RegisterWrites().empty());
}

} // namespace
} // namespace mbxtest
