// The CSR register mailbox: commands through it, what the library writes and reads back, and the owner
// word it claims and frees around every command.
#include <cstring>

#include "lorvo_fixture.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::Transport;

class LorvoCsrTest : public LorvoTest {
  protected:
    // An adapter whose commands go through the mailbox (Tools-queue flag, nonzero revision).
    void BootCsr(const std::string& keys = "") {
        BootOpen(keys, 2);
        Hw()->tools_queue = 1;
        Interface()->CsrMode = 1;
    }
    static u32 OwnerWord() { return Model().reg(LORVO_CSR_CMD); }
    bool Released() const {
        return OwnerWord() == HWA_LORVO_CSR_OWNER_FREE && Interface()->ToolsQueueRefCount == 0;
    }
    static lorvo_aq_desc DriverVersion() {
        lorvo_aq_desc desc;
        lorvo_fill_cmd_desc(&desc, kOpDriverVersion);
        desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
        return desc;
    }
};

TEST_F(LorvoCsrTest, BufferIsPaddedToDwordsAndMarkedLargeOnlyAbove512) {
    BootCsr();
    std::vector<u8> name(510, 'n');
    lorvo_aq_desc desc = DriverVersion();
    ASSERT_EQ(lorvo_aq_send_cmd(Hw(), &desc, name.data(), 510, nullptr), LORVO_SUCCESS);
    ASSERT_EQ(Commands(Transport::Csr), 1u);
    EXPECT_EQ(Commands(Transport::PfAdminq) + Commands(Transport::ToolsAdminq), 0u);
    const auto& sent = Model().commands(Transport::Csr).back();
    EXPECT_EQ(sent.flags() & LORVO_AQ_FLAG_LB, 0u);
    EXPECT_EQ(sent.datalen(), 510u);
    EXPECT_EQ(Model().reg(LORVO_CSR_BUFFER + 508) >> 16, 0xFFFFu) << "the padding of the last dword";
    EXPECT_EQ(Model().reg(LORVO_CSR_BUFFER + 508) & 0xFFFFu, 0x6E6Eu);
    EXPECT_TRUE(Released());

    std::vector<u8> longer(513, 'n');
    desc = DriverVersion();
    ASSERT_EQ(lorvo_aq_send_cmd(Hw(), &desc, longer.data(), 513, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(Model().commands(Transport::Csr).back().flags() & LORVO_AQ_FLAG_LB, LORVO_AQ_FLAG_LB);
    EXPECT_EQ(desc.flags & LORVO_AQ_FLAG_LB, LORVO_AQ_FLAG_LB);
}

TEST_F(LorvoCsrTest, RepliesComeFromTheDoneOrTheAcknowledgeArea) {
    for (const char* keys : {"", "csr_ack_only = true"}) {
        SCOPED_TRACE(keys);
        BootCsr(keys);
        ASSERT_EQ(lorvo_aq_read_fw_version(Hw(), nullptr), LORVO_SUCCESS);
        EXPECT_EQ(Hw()->fw_maj_ver, 4u);
        EXPECT_EQ(Hw()->api_min_ver, 5u);

        // A write-back buffer of 62 bytes: the rounded 64 are read, 62 copied.
        std::vector<u8> buffer(64, 0xAB);
        lorvo_aq_desc desc;
        lorvo_fill_cmd_desc(&desc, kOpFetchMac);
        desc.flags |= LORVO_AQ_FLAG_BUF;
        ASSERT_EQ(lorvo_aq_send_cmd(Hw(), &desc, buffer.data(), 62, nullptr), LORVO_SUCCESS);
        EXPECT_NE(buffer[0], 0xAB);
        EXPECT_EQ(buffer[62], 0xAB);
        EXPECT_EQ(buffer[63], 0xAB);
        EXPECT_TRUE(Released());
        ShutdownQueues();
    }
}

// Every way a mailbox command fails, each leaving the owner word free and the count at 0.
TEST_F(LorvoCsrTest, FailuresReleaseOwnership) {
    const struct {
        const char* keys;
        lorvo_status status;
        const char* said;
    } rows[] = {
        {"fw_reply_opcode = 0x9", LORVO_ERR_AQ_ERROR,
         "Error: AQ cmd failed because of bad opcode was returned"},
        {"fw_return_code = 5", LORVO_ERR_AQ_ERROR, "Error: AQ cmd failed with error 5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        BootCsr(row.keys);
        lorvo_aq_desc desc;
        lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
        EXPECT_EQ(lorvo_aq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), row.status);
        EXPECT_TRUE(Said(Messages(), row.said));
        EXPECT_TRUE(Released());
    }

    BootCsr();
    lorvo_aq_desc desc = DriverVersion();
    std::vector<u8> big(4097, 0);
    EXPECT_EQ(lorvo_csr_send_cmd(Hw(), &desc, big.data(), 4097), LORVO_ERR_CSR);
    EXPECT_EQ(lorvo_csr_send_cmd(Hw(), &desc, nullptr, 8), LORVO_ERR_PARAM);
    EXPECT_TRUE(Said(Messages(), "Error: Invalid argument Buff or BufferSize"));
    EXPECT_TRUE(Released());
    EXPECT_EQ(Commands(Transport::Csr), 0u);
}

// A command the firmware never finishes leaves the mailbox busy: the claim is kept rather than handing the
// command area to another program while the firmware may still write it.
TEST_F(LorvoCsrTest, CommandThatNeverCompletesKeepsTheClaimWhileTheMailboxIsBusy) {
    BootCsr("fw_never_complete = true");
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
    const std::uint64_t start = kestrup_test::VirtualNowUs();
    EXPECT_EQ(lorvo_aq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_AQ_ERROR);
    EXPECT_GE(kestrup_test::VirtualNowUs() - start, 250'000u);
    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(Said(said, "Error: AQ 0x1 Command Timeout"));
    EXPECT_TRUE(Said(said, "Unable to release Tools Q"));
    EXPECT_TRUE(Said(said, "Error: CSR mechanism failed with HwaStatus c86a2014"));
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 1);
    EXPECT_NE(OwnerWord(), HWA_LORVO_CSR_OWNER_FREE);
}

TEST_F(LorvoCsrTest, BusyOrSwitchedOffMailbox) {
    // Not held yet: the claim fails, so the command never starts and nothing is released.
    BootCsr("csr_busy = true");
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
    const u32 owner = OwnerWord();
    EXPECT_EQ(lorvo_aq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_AQ_ERROR);
    EXPECT_TRUE(Said(Messages(), "Error: CSR mechanism failed with HwaStatus c86a2014"));
    EXPECT_EQ(OwnerWord(), owner);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);

    // Held by the operation around it: the mailbox's own checks answer.
    BootCsr();
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    Knobs().csrBusy = true;
    EXPECT_EQ(lorvo_aq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_IN_USE);
    Knobs().csrBusy = false;
    Knobs().csrDisabled = true;
    EXPECT_EQ(lorvo_aq_send_cmd(Hw(), &desc, nullptr, 0, nullptr), LORVO_ERR_CSR);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 1);
    EXPECT_EQ(OwnerWord(), HWA_LORVO_CSR_OWNER_MARKER);
    // A release while the mailbox is off keeps the claim and says why.
    EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 1);
    Knobs().csrDisabled = false;
    EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Released());
    EXPECT_EQ(Commands(Transport::Csr), 0u);
}

TEST_F(LorvoCsrTest, OwnerWordIsClaimedOnlyWhenFree) {
    const struct {
        u32 owner;
        HWA_STATUS status;
    } rows[] = {
        {0x00000000, HWA_SUCCESS},
        {0x0000FFFF, HWA_SUCCESS},
        {0xFFFF0000, HWA_SUCCESS},
        {0x12340000, HWA_RESOURCE_UNAVAILABLE},
        {0x0001FFFF, HWA_RESOURCE_UNAVAILABLE},
        {0xFFFE0000, HWA_RESOURCE_UNAVAILABLE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.owner);
        BootCsr("csr_owner = " + std::to_string(row.owner));
        EXPECT_EQ(_HwaLorvoAcquireToolsAq(handle_), row.status);
        if (row.status == HWA_SUCCESS) {
            EXPECT_EQ(OwnerWord(), HWA_LORVO_CSR_OWNER_MARKER);
            EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
            EXPECT_TRUE(Released());
        } else {
            EXPECT_EQ(OwnerWord(), row.owner) << "nothing written";
            EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
        }
    }
}

TEST_F(LorvoCsrTest, NestedClaimsWriteTheMarkerOnceAndFreeOnce) {
    BootCsr();
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    Model().poke(LORVO_CSR_CMD, 0x00000001u); // a nested claim does not look at the word again
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(OwnerWord(), 0x00000001u);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 2);
    ASSERT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(OwnerWord(), 0x00000001u) << "still held";
    ASSERT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Released());
    // A release without a claim changes nothing.
    Model().poke(LORVO_CSR_CMD, 0x00000002u);
    EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
    EXPECT_EQ(OwnerWord(), 0x00000002u);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
}

} // namespace
} // namespace lorvotest
