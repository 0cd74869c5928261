// The 100-gigabit diagnostics binding: the 20 slots an opening leaves, the family block and the default
// loopback kind, the supported-test list and its capacity, the link defaults, the counters and the
// statistics summary.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "lorvo_d_fixture.h"
#include "module7/diag/lorvo_d.h"
#include "module7/lorvo_i.h"
#include "module7/lorvo_pf_vsi.h"
#include "module7/shared/lorvo_regs.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace lorvotest {
namespace {

// Opens a simulated controller through the fixture, calls the family's diagnostic functions on the
// resulting node, and checks what they write into the caller's buffers and the node. Data reaches
// those functions by two routes: values written straight into the interface's live counters, and
// values set in the simulated hardware that a refresh must first bring in. The node's
// FamilyContext block is shared state: it is zero after opening and holds the refreshed record
// once a summary has run. Output records are often filled with a non-zero pattern beforehand, so a
// zero found afterwards was written by the call.
class LorvoDiagBindingTest : public LorvoDiagTest {};

// Copies the table's bytes into an array of pointers and counts the non-null ones, so a slot
// counts whether or not the test names it. The table must be at least TEVO_FUNCTION_TABLE_SLOTS
// pointers long, because the copy takes its size from the array.
u32 FilledSlots(const TEVO_FUNCTION_TABLE& table) {
    void* slots[TEVO_FUNCTION_TABLE_SLOTS];
    std::memcpy(slots, &table, sizeof(slots));
    return static_cast<u32>(
        std::count_if(std::begin(slots), std::end(slots), [](void* s) { return s != nullptr; }));
}

TEST_F(LorvoDiagBindingTest, UpdateToolOpenBindsTwentySlotsTheBlockAndMacLoopback) {
    TEVO_ADAPTER_NODE* node = Node("", kUpdateToolFlags);
    ASSERT_NE(node, nullptr);
    const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
    // The total catches a slot gained or lost that the named checks below do not mention.
    EXPECT_EQ(FilledSlots(t), 20u);
    EXPECT_EQ(t.TestEeprom, &_TevoLorvoTestEeprom);
    EXPECT_EQ(t.TestAdapterRegisters, &_TevoLorvoTestAdapterRegisters);
    EXPECT_EQ(t.TestMacLoopback, &_TevoLorvoTestMacLoopback);
    // The function bound here is the one the counters test below sees fill
    // TestStatistics.PacketsSent.
    EXPECT_EQ(t.CountTransmittedPacket, &_TevoLorvoCountReceivedPacket);
    EXPECT_NE(t.TestTransmitAndReceiveLockStep, nullptr);
    EXPECT_NE(t.TestResponder, nullptr);
    // Only the MAC loopback test reaches the family's engine; nothing the family lacks is offered.
    EXPECT_EQ(t.Loopback, nullptr);
    EXPECT_EQ(t.TestSender, nullptr);
    EXPECT_EQ(t.TestFixedCountTransmit, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_MAC);
    ASSERT_NE(node->FamilyContext, nullptr);
    const auto* block = static_cast<const u8*>(node->FamilyContext);
    EXPECT_TRUE(std::all_of(block, block + TEVO_LORVO_FAMILY_BLOCK_BYTES, [](u8 b) { return b == 0; }));

    EXPECT_EQ(_TevoLorvoInitializeFunctionTable(nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoLorvoInitializeFamilyContext(nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoLorvoConfigureForFlags(nullptr, 0), HWA_PARAMETER_INVALID);
    // The default kind does not depend on the flags.
    node->DefaultLoopbackMode = HWA_LOOPBACK_NONE;
    // The mode was set to NONE just before, so finding MAC afterwards proves this call wrote it
    // and that it is not left over from the opening.
    EXPECT_EQ(_TevoLorvoConfigureForFlags(node, kDiagFlags), HWA_SUCCESS);
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_MAC);
}

TEST_F(LorvoDiagBindingTest, SupportedTestsInOrderAndCutAtTheCapacity) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    // With the kernel driver (the simulated host has it).
    const std::vector<u32> all = {TEVO_TEST_REGISTER, TEVO_TEST_EEPROM, TEVO_TEST_MAC_LOOPBACK,
                                  TEVO_TEST_NETWORK, TEVO_TEST_LINK};
    std::vector<u32> ids(8, 0xEEu);
    // The count goes in as the array's capacity and comes out as the number of supported tests:
    // here 8 in, 5 out.
    u32 count = static_cast<u32>(ids.size());
    EXPECT_EQ(_TevoLorvoGetSupportedTests(node, ids.data(), &count), HWA_SUCCESS);
    ASSERT_EQ(count, all.size());
    EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + count), all);

    // Too small an array: what fits is written, the full count comes back, and the caller is told.
    std::fill(ids.begin(), ids.end(), 0xEEu);
    count = 2;
    EXPECT_EQ(_TevoLorvoGetSupportedTests(node, ids.data(), &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, all.size());
    EXPECT_EQ(ids[0], TEVO_TEST_REGISTER);
    EXPECT_EQ(ids[1], TEVO_TEST_EEPROM);
    // With a capacity of 2 the third entry keeps its 0xEE fill, which shows that nothing is
    // written past the capacity even though the count returned is 5.
    EXPECT_EQ(ids[2], 0xEEu);
    EXPECT_EQ(_TevoLorvoGetSupportedTests(node, ids.data(), nullptr), HWA_PARAMETER_INVALID);

    // The API's list is the family's, with the loopback by the default kind after it.
    u32 api[TEVO_MAX_SUPPORTED_TESTS] = {};
    // The count has to be set again because the short call left 5 in it, one too few for the six
    // entries expected here. This function also takes the count before the array, the reverse of
    // the family's own.
    count = TEVO_MAX_SUPPORTED_TESTS;
    ASSERT_EQ(TevoGetSupportedTests(node, &count, api), HWA_SUCCESS);
    std::vector<u32> listed = all;
    listed.push_back(TEVO_TEST_LOOPBACK);
    EXPECT_EQ(std::vector<u32>(api, api + count), listed);
}

TEST_F(LorvoDiagBindingTest, DefaultLinkSettingsAdvertiseTheCapabilitiesWithNothingForced) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    u32 capabilities = 0;
    ASSERT_EQ(HwaGetLinkCapabilities(handle_, &capabilities), HWA_SUCCESS);
    // Zero capabilities would make the comparison below look the same as the unreadable case,
    // which also reports 0.
    ASSERT_NE(capabilities, 0u);
    HWA_LINK_SETTINGS s;
    std::memset(&s, 0xA5, sizeof(s));
    ASSERT_EQ(_TevoLorvoGetLinkState(node, &s), HWA_SUCCESS);
    EXPECT_EQ(s.Size, HWA_LINK_SETTINGS_SIZE);
    EXPECT_EQ(s.AutoNegEnabled, 1u);
    EXPECT_EQ(s.AutoNegAdvertisedSpeedDuplex, capabilities);
    EXPECT_EQ(s.AutoNegAdvertisedFlowControl, 0u);
    EXPECT_EQ(s.ForcedSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(s.LoopbackMode, HWA_LOOPBACK_NONE);
    EXPECT_EQ(s.Flag, 1u);
    EXPECT_EQ(s.Word, 0u);
    EXPECT_EQ(s.FecMode, 0u);

    // Capabilities that cannot be read leave the speeds at 0, and the defaults still stand.
    Knobs().fwNeverComplete = true;
    // Filled again so that the 0 speeds must come from this call; otherwise the record would still
    // hold the capabilities from the first one.
    std::memset(&s, 0xA5, sizeof(s));
    EXPECT_EQ(_TevoLorvoGetLinkState(node, &s), HWA_SUCCESS);
    EXPECT_EQ(s.AutoNegAdvertisedSpeedDuplex, 0u);
    EXPECT_EQ(s.ForcedSpeedDuplex, 0xFFFFu);
    EXPECT_TRUE(Said(Messages(), "ERROR: Could not get default AN Link Speed."));
    Knobs().fwNeverComplete = false;
    EXPECT_EQ(_TevoLorvoGetLinkState(node, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(LorvoDiagBindingTest, CountersReadTheLiveVsiCountersWithoutARefresh) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    u64* live = Interface()->Statistics[0].Counters;
    for (u32 i = 0; i < HWA_LORVO_STATISTICS_COUNTERS; i++) {
        // Each index gets its own value, so a read of the wrong counter shows: index 91 holds
        // 91007 and index 85 holds 85007.
        live[i] = 1000u * i + 7u;
    }
    u64 bytes = 0;
    ASSERT_EQ(_TevoLorvoGetTransmittedByteCount(node, &bytes), HWA_SUCCESS);
    EXPECT_EQ(bytes, live[91]);
    ASSERT_EQ(_TevoLorvoGetReceivedByteCount(node, &bytes), HWA_SUCCESS);
    EXPECT_EQ(bytes, live[85]);
    EXPECT_EQ(_TevoLorvoGetReceivedByteCount(node, nullptr), HWA_PARAMETER_INVALID);

    // The sent count refreshes the transmit counters first: the VSI's frames the model counted.
    Model().setStatCounter(LORVO_GLV_TX_UNICAST, 11);
    Model().setStatCounter(LORVO_GLV_TX_UNICAST + LORVO_STAT_VSI_CLASS_STEP, 22);
    Model().setStatCounter(LORVO_GLV_TX_UNICAST + 2 * LORVO_STAT_VSI_CLASS_STEP, 33);
    ASSERT_EQ(_TevoLorvoCountReceivedPacket(node, nullptr), HWA_SUCCESS);
    // 11 + 22 + 33 = 66, one count from each of three registers a class step apart. Three of the
    // values planted above would add up to at least 3021, so 66 can only come from refreshed
    // counters.
    EXPECT_EQ(node->TestStatistics.PacketsSent, 66u);
}

TEST_F(LorvoDiagBindingTest, StatisticsSummaryFromTheRefreshedBlock) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    // Cleared first so that the sums below hold just what the loop adds, whatever the model's
    // counters already contain.
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    auto& m = Model();
    m.setStatCounter(LORVO_GLV_RX_DISCARDS, 5, false);
    m.setStatCounter(LORVO_GLPRT_STAT13, 7, false);
    m.setStatCounter(LORVO_GLPRT_STAT15, 9, false);
    // Each group adds 1, 2 and 3 times its own power of ten, giving 600, 6000, 60000 and 600000,
    // so a counter summed into the wrong group shows in the digits. The VSI receive group starts
    // one step past LORVO_GLV_RX_BYTES, while the other three start at their base register.
    for (u32 i = 0; i < 3; i++) {
        m.setStatCounter(LORVO_GLPRT_RX_UNICAST + i * LORVO_STAT_RUN_STEP,
                         m.statCounter(LORVO_GLPRT_RX_UNICAST + i * LORVO_STAT_RUN_STEP) + 100 * (i + 1));
        m.setStatCounter(LORVO_GLPRT_TX_UNICAST + i * LORVO_STAT_RUN_STEP,
                         m.statCounter(LORVO_GLPRT_TX_UNICAST + i * LORVO_STAT_RUN_STEP) + 1000 * (i + 1));
        m.setStatCounter(LORVO_GLV_RX_BYTES + (i + 1) * LORVO_STAT_VSI_CLASS_STEP,
                         m.statCounter(LORVO_GLV_RX_BYTES + (i + 1) * LORVO_STAT_VSI_CLASS_STEP) +
                             10000 * (i + 1));
        m.setStatCounter(LORVO_GLV_TX_UNICAST + i * LORVO_STAT_VSI_CLASS_STEP,
                         m.statCounter(LORVO_GLV_TX_UNICAST + i * LORVO_STAT_VSI_CLASS_STEP) +
                             100000 * (i + 1));
    }
    TEVO_LORVO_STATISTICS_SUMMARY summary;
    std::memset(&summary, 0xA5, sizeof(summary));
    ASSERT_EQ(_TevoLorvoGetStatisticsSummary(node, &summary), HWA_SUCCESS);
    const u64 expected[TEVO_LORVO_SUMMARY_COUNTERS] = {5, 7, 9, 600, 6000, 60000, 600000};
    for (u32 i = 0; i < TEVO_LORVO_SUMMARY_COUNTERS; i++) {
        EXPECT_EQ(summary.Counter[i], expected[i]) << "index " << i;
    }
    // The block holds the refreshed record.
    EXPECT_EQ(static_cast<const u64*>(node->FamilyContext)[TEVO_LORVO_COUNTER_PORT_ERRORS_A], 7u);
}

TEST_F(LorvoDiagBindingTest, StatisticsSummaryFailuresLeaveTheRecordZeroed) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    TEVO_LORVO_STATISTICS_SUMMARY summary;
    EXPECT_EQ(_TevoLorvoGetStatisticsSummary(nullptr, &summary), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoLorvoGetStatisticsSummary(node, nullptr), HWA_PARAMETER_INVALID);

    // A refresh that fails answers its own failure, not a stale summary.
    void* block = node->FamilyContext;
    HWA_ADAPTER_HANDLE real = node->AdapterHandle;
    node->AdapterHandle = nullptr;
    std::memset(&summary, 0xA5, sizeof(summary));
    // The expected status is taken from the same refresh with the same null handle, so the test
    // follows whatever code that call returns instead of fixing one.
    const HWA_STATUS refresh = HwaGetAdapterStatistics(nullptr, block, TEVO_LORVO_FAMILY_BLOCK_BYTES);
    ASSERT_NE(refresh, HWA_SUCCESS);
    EXPECT_EQ(_TevoLorvoGetStatisticsSummary(node, &summary), refresh);
    EXPECT_TRUE(std::all_of(summary.Counter, summary.Counter + TEVO_LORVO_SUMMARY_COUNTERS,
                            [](u64 c) { return c == 0; }));
    // The handle goes back before the next case, so that the missing block is the one thing wrong
    // there.
    node->AdapterHandle = real;

    // Without a family block.
    node->FamilyContext = nullptr;
    std::memset(&summary, 0xA5, sizeof(summary));
    // A missing block has its own status, distinct from the parameter error for a null node or
    // summary, and the record is still zeroed.
    EXPECT_EQ(_TevoLorvoGetStatisticsSummary(node, &summary), TEVO_STATUS_OPERATOR_TERMINATION);
    EXPECT_TRUE(std::all_of(summary.Counter, summary.Counter + TEVO_LORVO_SUMMARY_COUNTERS,
                            [](u64 c) { return c == 0; }));
    EXPECT_TRUE(Said(Messages(), "Error: Couldn't get pointer to Hw Statistics"));
    node->FamilyContext = block;
}

} // namespace
} // namespace lorvotest
