// The capability lists as the firmware answers them: the retry with the count it asks for, the counts it
// overstates, and the records the two lists fill.
#include "lorvo_fixture.h"
#include "module7/shared/lorvo_caps.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::CapList;
using hwasim::lorvo::Transport;

class LorvoCapsTest : public LorvoTest {
  protected:
    // The ring transport (AdminQ on the PF registers) or the register mailbox.
    void BootOn(Transport transport, const std::string& keys = "") {
        ShutdownQueues();
        if (transport == Transport::Csr) {
            BootOpen(keys, 2);
            Hw()->tools_queue = 1;
            Interface()->CsrMode = 1;
        } else {
            BootOpen(keys, 0);
            ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
        }
        transport_ = transport;
    }
    // The sizes of the list commands sent, in order.
    std::vector<u16> ListSizes(u16 opcode) const {
        std::vector<u16> sizes;
        for (const auto& c : Model().commands(transport_)) {
            if (c.opcode() == opcode) {
                sizes.push_back(c.datalen());
            }
        }
        return sizes;
    }
    // Pads the device list with ignored elements to `total`.
    static void DeviceListOf(u32 total) {
        Knobs().capsExtra = 0;
        Knobs().capsExtra = total - static_cast<u32>(Model().capabilities(CapList::Device).size());
    }
    Transport transport_ = Transport::PfAdminq;
};

TEST_F(LorvoCapsTest, TooSmallAnswerIsRetriedOnceWithTheNeededCount) {
    for (Transport transport : {Transport::PfAdminq, Transport::Csr}) {
        SCOPED_TRACE(static_cast<int>(transport));
        BootOn(transport);
        DeviceListOf(120);
        ASSERT_EQ(lorvo_read_caps_list(Hw(), LORVO_AQC_OPC_LIST_DEV_CAPS), LORVO_SUCCESS);
        EXPECT_EQ(ListSizes(LORVO_AQC_OPC_LIST_DEV_CAPS), (std::vector<u16>{80 * 32, 120 * 32}));

        // A second refusal ends the read.
        Model().clearCommands();
        Knobs().capsNeededShort = 10;
        EXPECT_EQ(lorvo_read_caps_list(Hw(), LORVO_AQC_OPC_LIST_DEV_CAPS), LORVO_ERR_AQ_ERROR);
        EXPECT_EQ(ListSizes(LORVO_AQC_OPC_LIST_DEV_CAPS), (std::vector<u16>{80 * 32, 110 * 32}));

        // Any other failure is not retried.
        Model().clearCommands();
        Knobs().capsNeededShort = 0;
        Knobs().fwReturnCode = 14;
        EXPECT_EQ(lorvo_read_caps_list(Hw(), LORVO_AQC_OPC_LIST_DEV_CAPS), LORVO_ERR_AQ_ERROR);
        EXPECT_EQ(ListSizes(LORVO_AQC_OPC_LIST_DEV_CAPS).size(), 1u);
    }
}

TEST_F(LorvoCapsTest, OverstatedCountIsCutToWhatWasWritten) {
    BootOn(Transport::PfAdminq, "caps_count_beyond = 50");
    const std::size_t written = Model().capabilities(CapList::Device).size();
    ASSERT_LT(written + 50, 80u) << "inside the buffer, past what the firmware wrote";
    ASSERT_EQ(lorvo_read_caps_list(Hw(), LORVO_AQC_OPC_LIST_DEV_CAPS), LORVO_SUCCESS);
    EXPECT_FALSE(Said(Messages(), "HW caps: Unknown capability[" + std::to_string(written) + "]"));

    // Beyond the buffer too: nothing past it is read (the sanitizer sees any such read).
    DeviceListOf(80);
    Knobs().capsCountBeyond = 1000;
    u32 count = 0;
    std::vector<u8> buffer(80 * 32);
    ASSERT_EQ(lorvo_aq_get_caps_list(Hw(), buffer.data(), static_cast<u16>(buffer.size()), &count,
                                     LORVO_AQC_OPC_LIST_DEV_CAPS, nullptr),
              LORVO_SUCCESS);
    EXPECT_EQ(count, 80u);
}

TEST_F(LorvoCapsTest, DeviceThenFunctionRecords) {
    BootOn(Transport::PfAdminq, "valid_functions = 15\ncap_logical_ports = 3");
    ASSERT_EQ(lorvo_read_all_caps(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(Hw()->dev_caps.common.valid_functions, 0x0Fu);
    EXPECT_EQ(Hw()->func_caps.guar_num_vsi, 192u);
    EXPECT_EQ(Hw()->num_enabled_ports, 3u);
    const auto& sent = Model().commands(Transport::PfAdminq);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2].opcode(), LORVO_AQC_OPC_LIST_DEV_CAPS);
    EXPECT_EQ(sent.back().opcode(), LORVO_AQC_OPC_LIST_FUNC_CAPS);

    // The glue's re-read of the function list, under the tools-queue claim.
    BootOn(Transport::Csr, "valid_functions = 1");
    Hw()->dev_caps.common.valid_functions = 0x3;
    ASSERT_EQ(_HwaLorvoReadFunctionCapabilities(handle_), HWA_SUCCESS);
    EXPECT_EQ(Hw()->func_caps.guar_num_vsi, 384u);
    EXPECT_EQ(Model().commands(Transport::Csr).back().opcode(), LORVO_AQC_OPC_LIST_FUNC_CAPS);
    EXPECT_EQ(Model().reg(LORVO_CSR_CMD), HWA_LORVO_CSR_OWNER_FREE);
    Knobs().fwReturnCode = 5;
    EXPECT_EQ(_HwaLorvoReadFunctionCapabilities(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
}

} // namespace
} // namespace lorvotest
