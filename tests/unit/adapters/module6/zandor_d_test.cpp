// The switch-host diagnostics binding on the "zandor-pf" model: the slots and the family block an opening
// leaves, the default loopback kind, the supported-test list and its capacity, the counters that follow
// the current queues, the link defaults and the statistics summary.
#include <cstring>

#include "zandor_d_fixture.h"

namespace zandortest {
namespace {

class ZandorDiagBindingTest : public ZandorDiagFixture {
  protected:
    static u32 FilledSlots(const TEVO_ADAPTER_NODE* node) {
        void* slots[TEVO_FUNCTION_TABLE_SLOTS];
        std::memcpy(slots, &node->FunctionTable, sizeof(slots));
        u32 n = 0;
        for (void* slot : slots) {
            n += slot != nullptr ? 1 : 0;
        }
        return n;
    }

    // Starts the adapter and sends one frame on transmit queue 0 through the switch and takes it back from
    // receive queue 0.
    void LoopOneFrame(u32 length) {
        ASSERT_EQ(HwaStopAdapter(pf_), HWA_SUCCESS);
        ASSERT_EQ(HwaStartAdapter(pf_), HWA_SUCCESS);
        ASSERT_EQ(HwaSetTransmitUnit(pf_, TRUE), HWA_SUCCESS);
        ASSERT_EQ(HwaSetReceiveUnit(pf_, TRUE), HWA_SUCCESS);
        ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_CTRL_EXT, ZANDOR_CTRL_EXT_SWITCH_LOOPBACK), HWA_SUCCESS);
        // The statistics count from their first reading on.
        ASSERT_EQ(HwaUpdateTotalPacketCounts(pf_, TRUE, TRUE), HWA_SUCCESS);
        std::vector<u8> frame(length, 0x5A);
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(pf_, 0, frame.data(), length, 100, nullptr), HWA_SUCCESS);
        std::vector<u8> got(2048);
        u32 got_length = static_cast<u32>(got.size());
        ASSERT_EQ(HwaReceiveDataOnQueue(pf_, 0, got.data(), &got_length, nullptr), HWA_SUCCESS);
        ASSERT_EQ(got_length, length);
    }
};

TEST_F(ZandorDiagBindingTest, UpdateToolOpeningBindsEverySlotAndTheBlockAndNothingRuns) {
    TEVO_ADAPTER_NODE* node = Node("", kUpdateToolFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(FilledSlots(node), 37u);
    EXPECT_EQ(node->DefaultLoopbackMode, 6u);
    ASSERT_NE(node->FamilyContext, nullptr);
    const auto* block = static_cast<const u8*>(node->FamilyContext);
    EXPECT_TRUE(std::all_of(block, block + TEVO_ZANDOR_FAMILY_BLOCK_BYTES, [](u8 b) { return b == 0; }));
    EXPECT_EQ(node->TestState, 0);
    // No test touched the vector table or the queue blocks' interrupt words.
    EXPECT_EQ(Reg(ZANDOR_TXQ(0, ZANDOR_Q_INTERRUPT)), 0u);
    EXPECT_EQ(Model().diag()->messagesSent(), 0u);

    // The same slots whatever the flags; the loopback kind is switch loopback whatever they ask.
    for (u32 flags : {0u, kTxRxFlags}) {
        node = Node("", flags);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(FilledSlots(node), 37u) << std::hex << flags;
        node->DefaultLoopbackMode = 0x77;
        EXPECT_EQ(_TevoZandorConfigureForFlags(node, flags), HWA_SUCCESS);
        EXPECT_EQ(node->DefaultLoopbackMode, 6u);
    }
    EXPECT_EQ(_TevoZandorInitializeFamilyContext(nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorDiagBindingTest, SummaryWithoutBlockOrRefreshFailsWithTheRecordZeroed) {
    TEVO_ADAPTER_NODE* node = Node("", kUpdateToolFlags);
    ASSERT_NE(node, nullptr);
    TEVO_ZANDOR_STATISTICS_SUMMARY summary;
    // A refresh that fails gives its own status, not a made-up one.
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->AdapterHandle = nullptr;
    std::memset(&summary, 0xEE, sizeof(summary));
    const HWA_STATUS refresh =
        HwaGetAdapterStatistics(nullptr, node->FamilyContext, TEVO_ZANDOR_FAMILY_BLOCK_BYTES);
    ASSERT_NE(refresh, HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorGetStatisticsSummary(node, &summary), refresh);
    node->AdapterHandle = handle;
    for (u64 counter : summary.Counter) {
        EXPECT_EQ(counter, 0u);
    }
    // Without its block the summary cannot be made.
    HwaFreeMemory(node->FamilyContext, __FILE__, __LINE__);
    node->FamilyContext = nullptr;
    std::memset(&summary, 0xEE, sizeof(summary));
    EXPECT_EQ(_TevoZandorGetStatisticsSummary(node, &summary), 0x486B6004u);
    EXPECT_EQ(summary.Counter[1], 0u);
}

TEST_F(ZandorDiagBindingTest, SupportedTestsInOrderCutByTheCapacity) {
    const std::vector<u32> all = {3, 20, 21, 19, 17, 56, 44, 41, 22, 61, 11, 63};
    struct Case {
        const char* keys;
        u32 capacity;
        u32 count;
        HWA_STATUS status;
        u32 written;
    } cases[] = {
        {"", 0, 12, 0xC86A0002u, 0},
        {"", 11, 12, 0xC86A0002u, 11},
        {"", 12, 12, 0, 12},
        {"bar4_access = false", 11, 11, 0, 11},
        {"bar4_access = false", 0, 11, 0xC86A0002u, 0},
    };
    std::string booted = "-";
    TEVO_ADAPTER_NODE* node = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " capacity " + std::to_string(c.capacity));
        if (booted != c.keys) {
            node = Node(c.keys, kUpdateToolFlags);
            booted = c.keys;
        }
        ASSERT_NE(node, nullptr);
        std::vector<u32> ids(16, 0xEEEEEEEEu);
        u32 count = c.capacity;
        EXPECT_EQ(_TevoZandorGetSupportedTests(node, ids.data(), &count), c.status);
        EXPECT_EQ(count, c.count);
        for (u32 i = 0; i < 16; i++) {
            EXPECT_EQ(ids[i], i < c.written ? all[i] : 0xEEEEEEEEu) << i;
        }
    }
}

TEST_F(ZandorDiagBindingTest, CountersFollowTheCurrentQueues) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    LoopOneFrame(200);
    Model().dma().setTxCounters(3, 7, 4444);

    u64 bytes = 0;
    ASSERT_EQ(HwaSetCurrentTxQueue(pf_, 3), HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorGetTransmittedByteCount(node, &bytes), HWA_SUCCESS);
    EXPECT_EQ(bytes, 4444u);
    EXPECT_EQ(_TevoZandorCountReceivedPacket(node, nullptr), HWA_SUCCESS);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 7u);
    ASSERT_EQ(HwaSetCurrentTxQueue(pf_, 0), HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorGetTransmittedByteCount(node, &bytes), HWA_SUCCESS);
    EXPECT_EQ(bytes, 200u);
    EXPECT_EQ(_TevoZandorCountReceivedPacket(node, nullptr), HWA_SUCCESS);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 1u);

    // The frame came back on receive queue 0; queue 3 received nothing, whatever was sent on it.
    ASSERT_EQ(HwaSetCurrentRxQueue(pf_, 3), HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorGetReceivedByteCount(node, &bytes), HWA_SUCCESS);
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(HwaSetCurrentRxQueue(pf_, 0), HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorGetReceivedByteCount(node, &bytes), HWA_SUCCESS);
    EXPECT_EQ(bytes, 200u);

    EXPECT_EQ(_TevoZandorGetReceivedByteCount(node, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoZandorGetTransmittedByteCount(nullptr, &bytes), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorDiagBindingTest, SummaryAddsEveryQueueAndTheFifthGlobalCounter) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    TEVO_ZANDOR_STATISTICS_SUMMARY summary;
    std::memset(&summary, 0xEE, sizeof(summary));
    EXPECT_EQ(_TevoZandorGetStatisticsSummary(node, &summary), HWA_SUCCESS);
    for (u32 i = 0; i < TEVO_ZANDOR_SUMMARY_COUNTERS; i++) {
        EXPECT_EQ(summary.Counter[i], 0u) << i;
    }

    LoopOneFrame(128);
    Model().dma().setTxCounters(127, 5, 500);
    // The fifth global counter moves by 9 from here on (what the statistics bound at the opening saw).
    const u32 global = ZANDOR_GLOBAL_STATS_BASE + TEVO_ZANDOR_SUMMARY_GLOBAL_COUNTER;
    ASSERT_EQ(HwaWriteMacRegister32(pf_, global, Reg(global) + 9), HWA_SUCCESS);
    EXPECT_EQ(_TevoZandorGetStatisticsSummary(node, &summary), HWA_SUCCESS);
    EXPECT_EQ(summary.Counter[0], 0u) << "no queue dropped";
    EXPECT_EQ(summary.Counter[1], 9u);
    EXPECT_EQ(summary.Counter[5], 1u);
    EXPECT_EQ(summary.Counter[6], 6u) << "queue 0's frame and queue 127's five";
    EXPECT_EQ(summary.Counter[2] | summary.Counter[3] | summary.Counter[4], 0u);
    EXPECT_EQ(_TevoZandorGetStatisticsSummary(node, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorDiagBindingTest, LinkDefaultsAreTheAdaptersCurrentSettings) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    HWA_LINK_SETTINGS expected{};
    expected.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkSettings(pf_, &expected), HWA_SUCCESS);
    HWA_LINK_SETTINGS got;
    std::memset(&got, 0xEE, sizeof(got));
    EXPECT_EQ(_TevoZandorGetLinkState(node, &got), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof(got)), 0);
}

// The Link test reads the function's link from the device: a PF or VF whose BARs are gone (cleared with
// its decoding on, or its decoding switched off) has no link, whatever its PCIe link was at the open. The
// dispatcher refuses to run it, and the test itself, run on such a node, fails.
TEST_F(ZandorDiagBindingTest, LinkTestFailsOnADeadPfOrVf) {
    for (const bool vf : {false, true}) {
        for (const bool clear : {false, true}) {
            SCOPED_TRACE(std::string(vf ? "VF" : "PF") + (clear ? ", BARs cleared" : ", decoding off"));
            (void)TevoFreeAdapterList(&list_);
            Boot("", "vf_queues = 4");
            TEVO_ADAPTER_NODE* nodes[2] = {};
            for (const bool which : {false, true}) {
                HWA_DEVICE_LOCATION location = At(which ? kVfBdf : kPfBdf);
                nodes[which] = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, kDiagFlags);
                ASSERT_NE(nodes[which], nullptr);
            }
            TEVO_ADAPTER_NODE* node = nodes[vf];
            char text[256] = {};
            ASSERT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, TEVO_TEST_LINK, nullptr, nullptr, text),
                      HWA_SUCCESS);
            const hwasim::Bdf& bdf = vf ? kVfBdf : kPfBdf;
            if (clear) {
                kestrup_test::ClearBars(bdf.bus, bdf.device, bdf.function);
            } else {
                kestrup_test::SilenceFunction(bdf.bus, bdf.device, bdf.function);
            }
            EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, TEVO_TEST_LINK, nullptr, nullptr, text),
                      HWA_CANNOT_ACCESS_REGISTERS);
            EXPECT_NE(TevoTestLink(node, nullptr), HWA_SUCCESS);
            HWA_LINK_STATE state{};
            state.LinkEstablished = state.MediaPresent = 1;
            EXPECT_EQ(HwaGetLinkState(node->AdapterHandle, &state), HWA_CANNOT_ACCESS_REGISTERS);
            EXPECT_EQ(state.LinkEstablished, 0u);
            EXPECT_EQ(state.MediaPresent, 0u);
        }
    }
}

// A virtual function reaches its own queues and mailbox, not the port: the register and interrupt tests
// (the port's queue blocks, the register set's vector table) are not run there, and the frame tests, which
// all go through the port's switch loopback, answer that the test mode is not supported, where they timed
// out or found nothing on a healthy VF. The link test still runs, and the PF keeps its own handlers.
TEST_F(ZandorDiagBindingTest, VirtualFunctionAnswersTheTestsOnlyItsPortCanRunNotSupported) {
    Boot("", "vf_queues = 4");
    TEVO_ADAPTER_NODE* nodes[2] = {};
    for (const bool vf : {false, true}) {
        HWA_DEVICE_LOCATION location = At(vf ? kVfBdf : kPfBdf);
        nodes[vf] = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, kDiagFlags);
        ASSERT_NE(nodes[vf], nullptr);
    }
    TEVO_ADAPTER_NODE* vf = nodes[1];
    char text[256] = {};
    for (u32 id : {TEVO_TEST_REGISTER, TEVO_TEST_MSIX_INTERRUPTS}) {
        EXPECT_EQ(TevoPerformDiagnosticTest(vf, nullptr, 0, id, nullptr, nullptr, text), HWA_NOT_IMPLEMENTED)
            << "test " << id;
    }
    const HWA_STATUS modeNotSupported = _TevoMakeStatus(TEVO_STATUS_TEST_MODE_NOT_SUPPORTED);
    for (u32 id :
         {TEVO_TEST_LOOPBACK, TEVO_TEST_TSO, TEVO_TEST_TX_CHECKSUM_OFFLOAD, TEVO_TEST_RX_CHECKSUM_OFFLOAD,
          TEVO_TEST_VLAN, TEVO_TEST_RSS_OFFLOAD, TEVO_TEST_SWITCH_LOOPBACK, TEVO_TEST_PUSH_MODE}) {
        EXPECT_EQ(TevoPerformDiagnosticTest(vf, nullptr, 0, id, nullptr, nullptr, text), modeNotSupported)
            << "test " << id;
    }
    EXPECT_EQ(TevoPerformDiagnosticTest(vf, nullptr, 0, TEVO_TEST_LINK, nullptr, nullptr, text), HWA_SUCCESS);
    const TEVO_ADAPTER_NODE* pf = nodes[0];
    EXPECT_EQ(pf->FunctionTable.TestAdapterRegisters, &_TevoZandorTestAdapterRegisters);
    EXPECT_EQ(pf->FunctionTable.TestMsixInterrupts, &_TevoZandorTestMsiXInterrupts);
    EXPECT_EQ(pf->FunctionTable.TestSwitchLoopback, &_TevoZandorTestSwitchLoopback);
}

} // namespace
} // namespace zandortest
