// Control queues on rings: bring-up, sends and completions, the send ring's limits, events, shutdown and
// the firmware API check.
#include <cstring>

#include "lorvo_fixture.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::Transport;

class LorvoRingTest : public LorvoTest {
  protected:
    // An adapter on the ring transport with the AdminQ up on the PF registers.
    void BootWithAdminQ(const std::string& keys = "") {
        BootOpen(keys, 0);
        ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
    }
    lorvo_ctl_q_info* AdminQ() { return &Hw()->cq[0]; }
    // A fetch-MAC command with a write-back buffer of `size` bytes.
    static lorvo_aq_desc FetchMac() {
        lorvo_aq_desc desc;
        lorvo_fill_cmd_desc(&desc, kOpFetchMac);
        desc.flags |= LORVO_AQ_FLAG_BUF;
        return desc;
    }
};

TEST_F(LorvoRingTest, CommandCompletesWithItsReplyAndBuffer) {
    BootWithAdminQ();
    EXPECT_EQ(lorvo_ctl_q_clean_send_ring(Hw(), AdminQ()), 31u);
    ASSERT_EQ(lorvo_aq_read_fw_version(Hw(), nullptr), LORVO_SUCCESS);
    EXPECT_EQ(Hw()->fw_maj_ver, 4u);
    EXPECT_EQ(Hw()->fw_min_ver, 2u);
    EXPECT_EQ(Hw()->api_maj_ver, 1u);
    EXPECT_EQ(Hw()->api_min_ver, 5u);
    EXPECT_EQ(Hw()->fw_build, 0x0004A1B2u);
    EXPECT_STREQ(_HwaLorvoGetLastAqErrorString(handle_), "Success");

    std::vector<u8> buffer(64, 0xAB);
    lorvo_aq_desc desc = FetchMac();
    lorvo_aq_desc writeBack{};
    lorvo_aq_cmd_details details{};
    details.wb_desc = &writeBack;
    ASSERT_EQ(lorvo_aq_send_cmd(Hw(), &desc, buffer.data(), 64, &details), LORVO_SUCCESS);
    EXPECT_NE(desc.datalen, 0u);
    EXPECT_EQ(buffer[desc.datalen], 0xAB) << "nothing past the returned length";
    EXPECT_NE(buffer[0], 0xAB);
    EXPECT_EQ(writeBack.opcode, kOpFetchMac);
    EXPECT_EQ(writeBack.datalen, desc.datalen);
    EXPECT_EQ(Commands(Transport::PfAdminq), 2u);
}

TEST_F(LorvoRingTest, BufferFlagDecidesWhetherTheBufferGoes) {
    BootWithAdminQ();
    // Without the buffer flag the buffer and its size are ignored.
    std::vector<u8> buffer(32, 0x5C);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
    ASSERT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, buffer.data(), 32, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(buffer, std::vector<u8>(32, 0x5C));
    EXPECT_EQ(Model().commands(Transport::PfAdminq).back().datalen(), 0u);

    // A buffer above 512 bytes is marked large in the caller's descriptor and accepted.
    std::vector<u8> large(513, 0);
    desc = FetchMac();
    ASSERT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, large.data(), 513, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(Model().commands(Transport::PfAdminq).back().flags() & LORVO_AQ_FLAG_LB, LORVO_AQ_FLAG_LB);
    EXPECT_EQ(Model().commands(Transport::PfAdminq).back().datalen(), 513u);

    // The flag with a buffer but no size, or a size but no buffer; a buffer beyond the slot's size.
    desc = FetchMac();
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, large.data(), 0, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, nullptr, 16, nullptr), LORVO_ERR_PARAM);
    std::vector<u8> tooLarge(4097, 0);
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, tooLarge.data(), 4097, nullptr), LORVO_ERR_INVAL_SIZE);
    EXPECT_EQ(Commands(Transport::PfAdminq), 2u);
}

TEST_F(LorvoRingTest, FirmwareAnswersThatAreRefused) {
    BootWithAdminQ();
    // A returned length beyond the caller's buffer: nothing copied, even with retval 0.
    Knobs().datalenBeyond = 64; // the reply names its 8 bytes and 64 more
    std::vector<u8> buffer(64, 0xAB);
    lorvo_aq_desc desc = FetchMac();
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, buffer.data(), 64, nullptr), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(desc.retval, 0u);
    EXPECT_EQ(buffer, std::vector<u8>(64, 0xAB));
    Knobs().datalenBeyond = 0;

    // A return code: -100 and the code's low byte as the last send status.
    Knobs().fwReturnCode = 12;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(AdminQ()->sq_last_status, 12u);
    EXPECT_STREQ(_HwaLorvoGetLastAqErrorString(handle_), "Device or resource busy");
    Knobs().fwReturnCode = 0;
    // The next send starts with the status cleared.
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(AdminQ()->sq_last_status, 0u);
}

TEST_F(LorvoRingTest, NoCompletionTimesOutAfterTheSendTimeout) {
    BootWithAdminQ("fw_never_complete = true");
    lorvo_aq_desc writeBack{};
    lorvo_aq_cmd_details details{};
    details.wb_desc = &writeBack;
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
    const std::uint64_t start = kestrup_test::VirtualNowUs();
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, nullptr, 0, &details), LORVO_ERR_AQ_TIMEOUT);
    EXPECT_GE(kestrup_test::VirtualNowUs() - start, 250'000u);
    EXPECT_EQ(writeBack.opcode, LORVO_AQC_OPC_GET_VER) << "the last descriptor read goes to the write-back";
    EXPECT_TRUE(Said(Messages(), "Control Send Queue Writeback timeout."));
}

TEST_F(LorvoRingTest, SendRingLimits) {
    BootOpen("fw_never_complete = true", 0);
    // A ring of two slots holds one command: the second finds it full.
    AdminQ()->num_sq_entries = 2;
    ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_AQ_TIMEOUT);
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_AQ_FULL);
    EXPECT_TRUE(Said(Messages(), "Error: Control Send Queue is full."));

    // A head register beyond the ring: refused before anything is written, and a clean retires nothing.
    Knobs().fwNeverComplete = false;
    Knobs().headOverrun = true;
    const std::size_t before = Commands(Transport::PfAdminq);
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_AQ_FULL);
    EXPECT_TRUE(Said(Messages(), "head overrun at 2 in the Control Send Queue ring"));
    EXPECT_EQ(lorvo_ctl_q_clean_send_ring(Hw(), AdminQ()), 0u);
    EXPECT_EQ(Commands(Transport::PfAdminq), before);

    // A ring that is down.
    lorvo_shutdown_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF);
    EXPECT_EQ(lorvo_adminq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_AQ_EMPTY);
}

TEST_F(LorvoRingTest, EventsAreTakenFromTheReceiveRing) {
    BootWithAdminQ();
    u8 message[16] = {};
    lorvo_rq_event event{};
    event.buf_len = sizeof(message);
    event.msg_buf = message;
    u16 pending = 0xFFFF;
    EXPECT_EQ(lorvo_ctl_q_receive_event(Hw(), AdminQ(), &event, &pending), LORVO_ERR_AQ_NO_WORK);
    EXPECT_EQ(pending, 0u);

    hwasim::lorvo::FirmwareEvent failed;
    failed.opcode = 0x0701;
    failed.retval = 5;
    failed.flags = LORVO_AQ_FLAG_ERR;
    failed.data = {1, 2, 3};
    Model().postEvent(Transport::PfAdminq, failed);
    hwasim::lorvo::FirmwareEvent second;
    second.opcode = 0x0702;
    second.data = std::vector<u8>(40, 7); // longer than the caller's buffer
    Model().postEvent(Transport::PfAdminq, second);

    // An event with the error flag is still delivered.
    EXPECT_EQ(lorvo_ctl_q_receive_event(Hw(), AdminQ(), &event, &pending), LORVO_SUCCESS);
    EXPECT_EQ(event.desc.opcode, 0x0701u);
    EXPECT_EQ(event.desc.flags & LORVO_AQ_FLAG_ERR, LORVO_AQ_FLAG_ERR);
    EXPECT_EQ(event.msg_len, 3u);
    EXPECT_EQ(message[2], 3u);
    EXPECT_EQ(AdminQ()->rq_last_status, 5u);
    EXPECT_EQ(pending, 1u);
    EXPECT_TRUE(Said(Messages(), "Control Receive Queue Event received with error 0x5"));

    EXPECT_EQ(lorvo_ctl_q_receive_event(Hw(), AdminQ(), &event, &pending), LORVO_SUCCESS);
    EXPECT_EQ(event.msg_len, sizeof(message));
    EXPECT_EQ(pending, 0u);
    // The slots were posted again: more events than the ring holds still come through.
    for (int i = 0; i < 40; i++) {
        hwasim::lorvo::FirmwareEvent ev;
        ev.opcode = static_cast<u16>(0x0800 + i);
        Model().postEvent(Transport::PfAdminq, ev);
        ASSERT_EQ(lorvo_ctl_q_receive_event(Hw(), AdminQ(), &event, nullptr), LORVO_SUCCESS) << i;
        EXPECT_EQ(event.desc.opcode, 0x0800u + i);
    }
}

// A receive head the ring does not have is refused before any slot is taken: nothing delivered, nothing
// posted again, the ring's place kept.
TEST_F(LorvoRingTest, AReceiveHeadPastTheRingIsRefused) {
    BootWithAdminQ("receive_head_overrun = true");
    hwasim::lorvo::FirmwareEvent ev;
    ev.opcode = 0x0701;
    Model().postEvent(Transport::PfAdminq, ev);
    u8 message[16] = {};
    lorvo_rq_event event{};
    event.buf_len = sizeof(message);
    event.msg_buf = message;
    u16 pending = 0xFFFF;
    const u16 before = AdminQ()->rq.next_to_clean;
    EXPECT_EQ(lorvo_ctl_q_receive_event(Hw(), AdminQ(), &event, &pending), LORVO_ERR_AQ_EMPTY);
    EXPECT_EQ(event.desc.opcode, 0u);
    EXPECT_EQ(event.msg_len, 0u);
    EXPECT_EQ(AdminQ()->rq.next_to_clean, before);
    EXPECT_TRUE(Said(Messages(), "head overrun at"));
}

TEST_F(LorvoRingTest, BringUpRefusalsLeaveTheSlots) {
    BootOpen("", 0);
    const std::vector<u8> before(reinterpret_cast<u8*>(Hw()->cq), reinterpret_cast<u8*>(Hw()->cq + 7));
    auto slotsUnchanged = [&] { return std::memcmp(before.data(), Hw()->cq, before.size()) == 0; };
    EXPECT_EQ(lorvo_init_ctrlq(Hw(), 0), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_init_ctrlq(Hw(), 10), LORVO_ERR_PARAM);
    EXPECT_TRUE(slotsUnchanged());

    ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
    const lorvo_ctl_q_info running = *AdminQ();
    // Started again, or under the other kind of the same slot: the running queue stays as it was.
    EXPECT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_ERR_NOT_READY);
    Hw()->tools_queue = 1;
    EXPECT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN), LORVO_ERR_NOT_READY);
    Hw()->tools_queue = 0;
    EXPECT_EQ(std::memcmp(&running, AdminQ(), sizeof(running)), 0);
    EXPECT_EQ(Model().reg(LORVO_PF_ATQLEN), 32u | LORVO_CQ_LEN_ENABLE);

    // A zero size is a configuration error.
    Hw()->cq[2].num_rq_entries = 0;
    EXPECT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_MAILBOX), LORVO_ERR_CFG);
    EXPECT_EQ(Hw()->cq[2].sq.count, 0u);
}

TEST_F(LorvoRingTest, ShutdownTellsOnlyARunningQueue) {
    BootOpen("", 0);
    // A kind that never ran: nothing sent anywhere.
    lorvo_shutdown_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_ALT2);
    lorvo_shutdown_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF);
    EXPECT_EQ(AllCommands(), 0u);

    ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
    lorvo_shutdown_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF);
    ASSERT_EQ(Commands(Transport::PfAdminq), 1u);
    const auto& shutdown = Model().commands(Transport::PfAdminq).back();
    EXPECT_EQ(shutdown.opcode(), LORVO_AQC_OPC_Q_SHUTDOWN);
    EXPECT_EQ(shutdown.request[16], 1u) << "unloading";
    EXPECT_EQ(AdminQ()->sq.count, 0u);
    EXPECT_EQ(AdminQ()->rq.count, 0u);
    EXPECT_EQ(Model().reg(LORVO_PF_ATQLEN), 0u);
}

TEST_F(LorvoRingTest, FirmwareApiCheckAtAdminQBringUp) {
    BootOpen("", 0);
    Knobs().apiMajor = 2;
    Knobs().apiMinor = 0;
    EXPECT_EQ(lorvo_init_all_ctrlq(Hw()), LORVO_ERR_FW_API_VER);
    EXPECT_EQ(AdminQ()->sq.count, 0u);
    EXPECT_EQ(AdminQ()->rq.count, 0u);
    EXPECT_EQ(Hw()->cq[1].sq.count, 0u) << "the sideband queue is not started";
    EXPECT_TRUE(Said(Messages(), "stopped because the NVM image is newer than expected"));

    // With the ignore flag the same firmware passes without a word.
    Hw()->ignore_api_version = 1;
    ASSERT_EQ(lorvo_init_all_ctrlq(Hw()), LORVO_SUCCESS);
    EXPECT_FALSE(Said(Messages(), "NVM image"));
    EXPECT_NE(Hw()->cq[1].sq.count, 0u);

    // In recovery mode the bring-down leaves both queues running.
    Hw()->recovery_mode = 1;
    lorvo_shutdown_all_ctrlq(Hw());
    EXPECT_NE(AdminQ()->sq.count, 0u);
    EXPECT_NE(Hw()->cq[1].sq.count, 0u);
    Hw()->recovery_mode = 0;
    lorvo_shutdown_all_ctrlq(Hw());
    EXPECT_EQ(AdminQ()->sq.count, 0u);
    EXPECT_EQ(Hw()->cq[1].sq.count, 0u);

    const struct {
        u32 major, minor;
        const char* said; // nullptr: nothing said
    } versions[] = {
        {1, 0, "older version of the NVM image"},
        {0, 9, "older version of the NVM image"},
        {1, 6, "newer version of the NVM image"},
        {1, 3, nullptr},
    };
    Hw()->ignore_api_version = 0;
    for (const auto& v : versions) {
        Knobs().apiMajor = v.major;
        Knobs().apiMinor = v.minor;
        (void)Messages();
        ASSERT_EQ(lorvo_init_all_ctrlq(Hw()), LORVO_SUCCESS) << v.major << "." << v.minor;
        const std::vector<std::string> said = Messages();
        EXPECT_EQ(Said(said, "NVM image"), v.said != nullptr) << v.major << "." << v.minor;
        if (v.said != nullptr) {
            EXPECT_TRUE(Said(said, v.said));
        }
        lorvo_shutdown_all_ctrlq(Hw());
    }
}

} // namespace
} // namespace lorvotest
