// The 40-gigabit diagnostics binding: the slots an opening stores (the responder kept from a partitioned
// port), the family block and the default loopback kind by generation, NPAR and Flex10, the supported-test
// list and its capacity, the link wait's default time-outs, the link defaults and the statistics summary.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/diag/quillo_d_reg.h"
#include "module5/diag/quillo_d_rx.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "quillo_d_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "test_machine.h"

namespace quillodiagtest {
namespace {

// Opens simulated 40-gigabit adapters through the fixture's Node and compares what the open stored
// in the node (function table, default loopback kind, family block) with what each board should
// get. The binding functions are then called directly on that node, and where possible the
// expected values come from the library's own view of the same adapter, through handle_ and
// Interface(). SupportedTests and Has turn the supported-test list into something the generation
// and capacity tests can search and compare. Tests that cover several boards or test ids open a
// new node for each, and a failed open ends the test before the pointer is used. Time-outs are
// measured on the virtual clock.
class QuilloDiagBindingTest : public QuilloDiagTest {};

// Returns the list as the binding reports it for a buffer of 80 entries. The count is passed by
// pointer and works both ways: capacity going in, number of tests coming out. The 0xEE fill makes
// an entry that was counted but not written show up as a wrong id instead of a plausible zero.
std::vector<u32> SupportedTests(TEVO_ADAPTER_NODE* node) {
    std::vector<u32> ids(80, 0xEEu);
    u32 count = static_cast<u32>(ids.size());
    EXPECT_EQ(_TevoQuilloGetSupportedTests(node, ids.data(), &count), HWA_SUCCESS);
    // The clamp matters when the binding reports more tests than fit: without it, resize would
    // grow the vector and append zeros that look like ids. With a reported count of 90, the result
    // stays at 80 entries and the failed status above tells the reason.
    ids.resize(std::min<u32>(count, 80));
    return ids;
}

bool Has(const std::vector<u32>& ids, u32 id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST_F(QuilloDiagBindingTest, UpdateToolOpenBindsTheFamilyBlockAndTheDefaultKind) {
    TEVO_ADAPTER_NODE* node = Node("", QUILLO_DEV_ID_NVM_CONFIG_A, kToolFlags);
    ASSERT_NE(node, nullptr);
    const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
    // Comparing addresses, not just testing for null, catches two functions of the same signature
    // stored in each other's slots.
    EXPECT_EQ(t.InitializeFamilyContext, &_TevoQuilloInitializeFamilyContext);
    EXPECT_EQ(t.ConfigureForFlags, &_TevoQuilloConfigureForFlags);
    EXPECT_EQ(t.CountTransmittedPacket, &_TevoQuilloCountTransmittedPacket);
    EXPECT_EQ(t.TestEeprom, &_TevoQuilloTestEeprom);
    EXPECT_EQ(t.TestAdapterRegisters, &_TevoQuilloTestAdapterRegisters);
    EXPECT_EQ(t.TestAdapterInterrupt, &_TevoQuilloTestAdapterInterrupt);
    EXPECT_EQ(t.TestMsixInterrupts, &_TevoQuilloTestAdapterMsiXInterrupts);
    EXPECT_EQ(t.VerifySctpCrcOffload, &_TevoQuilloVerifySctpCrcOffload);
    EXPECT_EQ(t.ReceiveExpectedPacket, &_TevoQuilloReceiveExpectedPacket);
    EXPECT_EQ(t.WaitForLink, &_TevoQuilloWaitForLink);
    EXPECT_EQ(t.GetSupportedTests, &_TevoQuilloGetSupportedTests);
    EXPECT_EQ(t.GetStatisticsSummary, &_TevoQuilloGetStatisticsSummary);
    EXPECT_EQ(t.TestRxQueues, &_TevoQuilloTestRxQueues);
    // For these four slots only the presence of a function is checked, so binding a different one
    // would not fail here.
    EXPECT_NE(t.TestTransmitAndReceiveLockStep, nullptr);
    EXPECT_NE(t.TestResponder, nullptr);
    EXPECT_NE(t.TestFlashSecurity, nullptr);
    EXPECT_NE(t.TestVxlanOffload, nullptr);
    // Operations the family does not have stay empty.
    EXPECT_EQ(t.GetIeeeStatistics, nullptr);
    EXPECT_EQ(t.TestModem, nullptr);
    EXPECT_EQ(t.TestFanFailure, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_MAC);
    ASSERT_NE(node->FamilyContext, nullptr);
    // The context is an untyped pointer, so the block is read byte by byte. It must be zero after
    // the open, because no statistics have been requested yet.
    const auto* block = static_cast<const u8*>(node->FamilyContext);
    EXPECT_TRUE(std::all_of(block, block + TEVO_QUILLO_FAMILY_BLOCK_BYTES, [](u8 b) { return b == 0; }));

    EXPECT_EQ(_TevoQuilloInitializeFunctionTable(nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoQuilloInitializeFamilyContext(nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoQuilloConfigureForFlags(nullptr, 0), HWA_PARAMETER_INVALID);
    // This is the function the TestRxQueues slot holds, so a filled slot alone does not mean that
    // the test is implemented; callers have to handle this status too.
    EXPECT_EQ(_TevoQuilloTestRxQueues(node, nullptr, nullptr, nullptr), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_TevoQuilloNotImplemented(node, nullptr), HWA_NOT_IMPLEMENTED);
}

// The default loopback kind, the responder slot and the tests a port lists follow its generation and
// whether it shares its wire.
TEST_F(QuilloDiagBindingTest, KindResponderAndListByGenerationNparAndFlex10) {
    // One adapter configuration and what its open must give. The absent and present lists are
    // samples: an id in neither of them is not checked, so a newly supported test needs an entry
    // here to be covered.
    struct Row {
        const char* name;
        std::string keys;
        u16 device;
        u32 kind;
        bool responder;
        std::vector<u32> absent;
        std::vector<u32> present;
    };
    const Row rows[] = {
        {"first generation",
         "",
         QUILLO_DEV_ID_NVM_CONFIG_A,
         HWA_LOOPBACK_MAC,
         true,
         {TEVO_TEST_PE_BASIC},
         {TEVO_TEST_LINK, TEVO_TEST_MAC_LOOPBACK, TEVO_TEST_EXTENDED_LOOPBACK, TEVO_TEST_NETWORK,
          TEVO_TEST_RX_FILTERS, TEVO_TEST_WAKE_UP_FILTERS, TEVO_TEST_SWITCH_LOOPBACK}},
        {"partitioned",
         kPartitioned,
         QUILLO_DEV_ID_NVM_CONFIG_A,
         HWA_LOOPBACK_SWITCH,
         false,
         {TEVO_TEST_LINK, TEVO_TEST_MAC_LOOPBACK, TEVO_TEST_EXTENDED_LOOPBACK, TEVO_TEST_EXTERNAL_LOOPBACK,
          TEVO_TEST_PHY_LOOPBACK, TEVO_TEST_NETWORK, TEVO_TEST_WAKE_UP_FILTERS},
         {TEVO_TEST_SWITCH_LOOPBACK, TEVO_TEST_RX_FILTERS, TEVO_TEST_INTERRUPT}},
        {"Flex10",
         kFlex10,
         QUILLO_DEV_ID_NVM_CONFIG_A,
         HWA_LOOPBACK_SWITCH,
         true,
         {TEVO_TEST_SWITCH_LOOPBACK, TEVO_TEST_MAC_LOOPBACK, TEVO_TEST_TSO, TEVO_TEST_VLAN},
         {TEVO_TEST_LINK, TEVO_TEST_INTERRUPT}},
        {"second generation",
         "",
         QUILLO_DEV_ID_G2_SFP,
         HWA_LOOPBACK_SWITCH,
         true,
         {TEVO_TEST_WAKE_UP_FILTERS, TEVO_TEST_MAC_LOOPBACK, TEVO_TEST_RX_FILTERS, TEVO_TEST_PHY_LOOPBACK,
          TEVO_TEST_PCS_PHY_LOOPBACK, TEVO_TEST_HW_ALARMS, TEVO_TEST_FIFO},
         {TEVO_TEST_PE_BASIC}},
        // The PHY tests belong to the boards whose Yonn PHY the family reaches (0xC955, 0xC956).
        {"Yonn-PHY board",
         "",
         QUILLO_DEV_ID_YONN_PHY_A,
         HWA_LOOPBACK_MAC,
         true,
         {TEVO_TEST_PE_BASIC},
         {TEVO_TEST_PHY_LOOPBACK, TEVO_TEST_PCS_PHY_LOOPBACK, TEVO_TEST_HW_ALARMS, TEVO_TEST_FIFO}},
        {"Broadcom-PHY board",
         "",
         QUILLO_DEV_ID_BCM_PHY,
         HWA_LOOPBACK_SWITCH,
         true,
         {TEVO_TEST_PHY_LOOPBACK, TEVO_TEST_PCS_PHY_LOOPBACK, TEVO_TEST_HW_ALARMS, TEVO_TEST_FIFO},
         {TEVO_TEST_PE_BASIC}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEVO_ADAPTER_NODE* node = Node(row.keys, row.device);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->DefaultLoopbackMode, row.kind);
        // Compared as two booleans, so a responder that should be missing fails as well as one
        // that should be there. It does not follow from the loopback kind: the partitioned and
        // Flex10 rows both default to switch loopback, yet only Flex10 keeps its responder.
        EXPECT_EQ(node->FunctionTable.TestResponder != nullptr, row.responder);
        const std::vector<u32> ids = SupportedTests(node);
        // Must stay an ASSERT: the range of four below and the later call to back() would be
        // undefined on a shorter list. Five also requires at least one test beyond the four common
        // ones.
        ASSERT_GE(ids.size(), 5u);
        // The order counts here, not just membership: these four ids open the list on each
        // configuration in the table.
        EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 4),
                  (std::vector<u32>{TEVO_TEST_EEPROM, TEVO_TEST_REGISTER, TEVO_TEST_NVM_SECURITY,
                                    TEVO_TEST_SHADOW_RAM}));
        for (u32 id : row.absent) {
            EXPECT_FALSE(Has(ids, id)) << id;
        }
        for (u32 id : row.present) {
            EXPECT_TRUE(Has(ids, id)) << id;
        }
        // The protocol-engine test comes last on the second generation.
        const bool secondGeneration =
            row.device == QUILLO_DEV_ID_G2_SFP || row.device == QUILLO_DEV_ID_BCM_PHY;
        // Checks both directions at once: the id has to be last on the two second-generation
        // devices and must not be last on the others.
        EXPECT_EQ(ids.back() == TEVO_TEST_PE_BASIC, secondGeneration);
    }
}

TEST_F(QuilloDiagBindingTest, SupportedTestsCutAtTheCapacity) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    const std::vector<u32> all = SupportedTests(node);
    // The buffer is larger than the capacity announced below, so a write past four entries lands
    // in owned memory and shows as a changed 0xEE.
    std::vector<u32> ids(8, 0xEEu);
    u32 count = 4;
    EXPECT_EQ(_TevoQuilloGetSupportedTests(node, ids.data(), &count), HWA_NOT_ENOUGH_SPACE);
    // Even when the list is cut, the count comes back as the full number of tests, which lets a
    // caller allocate that many entries and ask again.
    EXPECT_EQ(count, all.size());
    // Five entries are compared: the four that fit, in list order, and the fifth, which must still
    // hold its fill value.
    EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 5),
              (std::vector<u32>{TEVO_TEST_EEPROM, TEVO_TEST_REGISTER, TEVO_TEST_NVM_SECURITY,
                                TEVO_TEST_SHADOW_RAM, 0xEEu}));
    // Exactly the capacity is enough.
    std::vector<u32> exact(all.size());
    // The failed call left the full number in count; it is set again from the buffer so that the
    // capacity always matches the memory passed.
    count = static_cast<u32>(exact.size());
    EXPECT_EQ(_TevoQuilloGetSupportedTests(node, exact.data(), &count), HWA_SUCCESS);
    EXPECT_EQ(exact, all);
    EXPECT_EQ(_TevoQuilloGetSupportedTests(node, ids.data(), nullptr), HWA_PARAMETER_INVALID);
}

// Without link the wait runs its whole default time-out on the virtual clock: 120 s on the first Yonn-PHY
// board (0xC955), 20 s elsewhere; force answers TRUE after 5 s; a stop flag of 1 ends it at once.
TEST_F(QuilloDiagBindingTest, WaitForLinkDefaultTimeOutsByBoard) {
    struct Row {
        u16 device;
        u64 waitedMs;
    };
    for (const Row& row : {Row{QUILLO_DEV_ID_YONN_PHY_A, 120000}, Row{QUILLO_DEV_ID_YONN_PHY_B, 20000},
                           Row{QUILLO_DEV_ID_NVM_CONFIG_A, 20000}}) {
        SCOPED_TRACE(row.device);
        TEVO_ADAPTER_NODE* node = Node("link_partner = false", row.device);
        ASSERT_NE(node, nullptr);
        const u64 start = kestrup_test::VirtualNowUs();
        // With no stop flag, no force and both numeric arguments zero, only the board's default
        // time-out can end this wait.
        EXPECT_FALSE(_TevoQuilloWaitForLink(node, nullptr, 0, FALSE, 0));
        const u64 waitedMs = (kestrup_test::VirtualNowUs() - start) / 1000;
        // The clock counts microseconds and the division truncates, so a wait of 19,999,999 us
        // gives 19999 ms and fails the 20000 ms bound. The upper bound leaves one second for the
        // last polling step.
        EXPECT_GE(waitedMs, row.waitedMs);
        EXPECT_LT(waitedMs, row.waitedMs + 1000);
    }
    TEVO_ADAPTER_NODE* node = Node("link_partner = false");
    ASSERT_NE(node, nullptr);
    u64 start = kestrup_test::VirtualNowUs();
    // The link is still down here, so the TRUE comes from the force argument and not from a link
    // that was found.
    EXPECT_TRUE(_TevoQuilloWaitForLink(node, nullptr, 0, TRUE, 0));
    EXPECT_GE(kestrup_test::VirtualNowUs() - start, 5000000u);
    s32 stop = 1;
    start = kestrup_test::VirtualNowUs();
    EXPECT_FALSE(_TevoQuilloWaitForLink(node, &stop, 0, FALSE, 0));
    // One second is well below both the 5 s of a forced wait and the 20 s default, so passing
    // means that the flag ended the wait.
    EXPECT_LT(kestrup_test::VirtualNowUs() - start, 1000000u);
}

TEST_F(QuilloDiagBindingTest, LinkDefaultsAdvertiseTheCapabilities) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    HWA_LINK_SETTINGS settings;
    // The fill makes a field the function leaves unwritten visible: a 32-bit one would still read
    // 0xA5A5A5A5 instead of an accidental zero.
    std::memset(&settings, 0xA5, sizeof(settings));
    ASSERT_EQ(_TevoQuilloGetLinkState(node, &settings), HWA_SUCCESS);
    u32 speeds = 0;
    // The expected speeds are asked of the library for the same adapter, so the check holds for
    // whatever the device supports and needs no fixed mask.
    ASSERT_EQ(HwaGetLinkCapabilities(handle_, &speeds), HWA_SUCCESS);
    EXPECT_EQ(settings.Size, HWA_LINK_SETTINGS_SIZE);
    EXPECT_EQ(settings.AutoNegEnabled, TRUE);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, speeds);
    EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 0u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(settings.LoopbackMode, HWA_LOOPBACK_NONE);
    EXPECT_EQ(settings.Flag, TRUE);
    EXPECT_EQ(_TevoQuilloGetLinkState(node, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(QuilloDiagBindingTest, StatisticsSummaryFromTheRefreshedRecord) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    TEVO_QUILLO_STATISTICS_SUMMARY summary;
    std::memset(&summary, 0xA5, sizeof(summary));
    // This call has to come before the comparisons below: it refreshes the family block, which was
    // zero after the open.
    ASSERT_EQ(_TevoQuilloGetStatisticsSummary(node, &summary), HWA_SUCCESS);
    const auto* block = static_cast<const u64*>(node->FamilyContext);
    const u64* live = Interface()->Statistics.Entries;
    // The block is the record the library reads, and the summary its seven values.
    EXPECT_EQ(std::memcmp(block, live, TEVO_QUILLO_FAMILY_BLOCK_BYTES), 0);
    EXPECT_EQ(summary.Counter[0], live[TEVO_QUILLO_COUNTER_VSI_RX_DISCARDS]);
    // Some summary values are sums of neighbouring entries. If entries 1, 2 and 3 held 10, 20 and
    // 5, Counter[3] would have to be 35; Counter[6] adds entries 97 to 99 in the same way.
    EXPECT_EQ(summary.Counter[3], live[1] + live[2] + live[3]);
    EXPECT_EQ(summary.Counter[6], live[97] + live[98] + live[99]);

    // Without a family block the summary is zeroed and the caller told to stop.
    void* saved = node->FamilyContext;
    // From here until the pointer is put back, only EXPECT checks are used. A failing ASSERT would
    // return early and leave the node without its block.
    node->FamilyContext = nullptr;
    // Filled again because the earlier call left real counters, some of which may be zero already;
    // now a zero can only come from this call.
    std::memset(&summary, 0xA5, sizeof(summary));
    EXPECT_EQ(_TevoQuilloGetStatisticsSummary(node, &summary), TEVO_STATUS_OPERATOR_TERMINATION);
    EXPECT_TRUE(
        std::all_of(std::begin(summary.Counter), std::end(summary.Counter), [](u64 v) { return v == 0; }));
    // Restored before the last check, so that the missing summary is the only thing wrong with
    // that call.
    node->FamilyContext = saved;
    EXPECT_EQ(_TevoQuilloGetStatisticsSummary(node, nullptr), HWA_PARAMETER_INVALID);
}

// A function whose BARs were cleared still answers its configuration space with its decoding on, but every
// register reads all ones: the link, NVM security and flash tests fail instead of passing on what the
// adapter held from before.
TEST_F(QuilloDiagTest, TestsFailOnAFunctionWhoseBarsAreGone) {
    // Each id gets a newly opened adapter, because the BARs of the previous one have been cleared.
    for (const u32 id : {TEVO_TEST_LINK, TEVO_TEST_NVM_SECURITY, TEVO_TEST_FLASH}) {
        SCOPED_TRACE(id);
        TEVO_ADAPTER_NODE* node = Node();
        ASSERT_NE(node, nullptr);
        // Cleared only after the open succeeded, so the node already holds state from a working
        // adapter, which the tests must not rely on.
        kestrup_test::ClearBars(Port().bus, Port().device, Port().function);
        char text[256] = {};
        // The exact status is required: a test that failed for some other reason, such as a link
        // that is down, would not satisfy this.
        EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, id, nullptr, nullptr, text),
                  HWA_CANNOT_ACCESS_REGISTERS);
    }
}

} // namespace
} // namespace quillodiagtest
