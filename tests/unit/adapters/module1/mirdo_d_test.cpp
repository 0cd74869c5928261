// The 10/100 diagnostics on the "mirdo" model: the node binding (slots, default loopback kind, supported
// tests, counters, modem and IP-security level), the port self-test, the software-interrupt test and the
// external loopback through a loopback plug.
#include <cstring>
#include <string>
#include <vector>

#include "mirdo_fixture.h"
#include "module1/diag/mirdo_d.h"
#include "tevoapi.h"

namespace mirdotest {
namespace {

// Boots a simulated board for each case, builds an adapter node on it and compares what the
// diagnostics return with what the model recorded. Node() is the way in: it installs the board,
// empties the list and creates the node that the test then passes to the diagnostic calls. Queries
// of the binding run with kToolFlags, while the tests that send frames, raise the interrupt or
// read live counters ask for kTxRxFlags. Since list_ is shared, a node is good only until the next
// Node() call in the same test.
class MirdoDiagTest : public MirdoTest {
  protected:
    void TearDown() override {
        (void)TevoFreeAdapterList(&list_);
        // The base class ends the session, so the list is released while the simulated machine is
        // still installed.
        MirdoTest::TearDown();
    }

    // A failed creation is recorded here but still returned as null, so callers assert on the
    // pointer before they use it.
    TEVO_ADAPTER_NODE* Node(const BoardSpec& spec = {}, u32 flags = kToolFlags) {
        Boot(spec);
        (void)TevoFreeAdapterList(&list_);
        HWA_DEVICE_LOCATION location = Location();
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, flags);
        EXPECT_NE(node, nullptr);
        return node;
    }

    // Copies the function table as raw pointers and counts the non-null ones. The copy takes
    // TEVO_FUNCTION_TABLE_SLOTS pointers, so that constant must not exceed the real size of the
    // table.
    static u32 FilledSlots(const TEVO_ADAPTER_NODE* node) {
        void* slots[TEVO_FUNCTION_TABLE_SLOTS];
        std::memcpy(slots, &node->FunctionTable, sizeof(slots));
        u32 n = 0;
        for (void* slot : slots) {
            n += slot != nullptr ? 1 : 0;
        }
        return n;
    }

    // The buffer has 32 entries whatever capacity is announced, each preset to 0xEEEEEEEE, so an
    // entry the call did not write can be told from a test id. *count goes in as the capacity and
    // comes back as the call's answer.
    static std::vector<u32> Tests(TEVO_ADAPTER_NODE* node, u32 capacity, u32* count, HWA_STATUS* status) {
        std::vector<u32> ids(32, 0xEEEEEEEEu);
        *count = capacity;
        *status = _TevoMirdoGetSupportedTests(node, ids.data(), count);
        return ids;
    }

    TEVO_ADAPTER_LIST list_ = nullptr;
};

// The classic controller of revision 0x0F is MAC type 0x1000F (qef PHY); the later generation 0x10011.
BoardSpec Classic0F(const std::string& keys = "") {
    BoardSpec s;
    s.device = MIRDO_CLASSIC_DEVICE_ID;
    s.revision = 0x0F;
    s.keys = keys;
    return s;
}

// The classic board fills 34 slots against 32, and the cable quality and TDR entries, present only
// there, account for the difference of two. A slot added to the binding changes these totals.
TEST_F(MirdoDiagTest, ToolRoadBindsTheSlotsAndLeavesTheLoopbackKind) {
    struct Case {
        BoardSpec spec;
        u64 mac;
        u32 slots;
        bool cable;
    } cases[] = {{BoardSpec{}, HWA_MIRDO_MAC_LATER, 32, false},
                 {Classic0F(), HWA_MIRDO_MAC_PHY_B2, 34, true}};
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.spec);
        ASSERT_NE(node, nullptr);
        // Checked before the slots, so a board that comes up as another MAC type stops the test
        // here instead of showing up as a wrong slot count.
        ASSERT_EQ(HwaGetMacType(node->AdapterHandle), c.mac);
        EXPECT_EQ(FilledSlots(node), c.slots) << std::hex << c.mac;
        EXPECT_EQ(node->FunctionTable.GetCableQuality != nullptr, c.cable);
        EXPECT_EQ(node->FunctionTable.TestTdr != nullptr, c.cable);
        EXPECT_EQ(node->FunctionTable.TestIpSecurity, nullptr);
        EXPECT_EQ(node->DefaultLoopbackMode, 0u);
        EXPECT_NE(node->FamilyContext, nullptr);
    }
}

// The fibre board carries the same PHY id as macOnly yet gets kind 3 instead of 1, so the PHY id
// alone does not settle the kind. The plain board gets 2.
TEST_F(MirdoDiagTest, ConfigureForFlagsPicksTheLoopbackKindFromMediaAndPhy) {
    BoardSpec fibre;
    fibre.subsystemVendor = 0x0E11;
    fibre.subsystem = 0xB0E1;
    fibre.keys = "phy = \"fiber\"\nphy_id = 0x0E52D061";
    BoardSpec macOnly;
    macOnly.keys = "phy_id = 0x0E52D061";
    BoardSpec macOnlyToo;
    macOnlyToo.keys = "phy_id = 0x00B3D061";
    struct Case {
        BoardSpec spec;
        u32 kind;
    } cases[] = {{fibre, 3}, {macOnly, 1}, {macOnlyToo, 1}, {BoardSpec{}, 2}};
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.spec);
        ASSERT_NE(node, nullptr);
        // 0x77 is none of the expected kinds. It must survive the call with kToolFlags
        // (0x60000000), which lacks bit 31, and be replaced by the call that has bit 31 set.
        node->DefaultLoopbackMode = 0x77;
        EXPECT_EQ(_TevoMirdoConfigureForFlags(node, kToolFlags), HWA_SUCCESS);
        EXPECT_EQ(node->DefaultLoopbackMode, 0x77u);
        EXPECT_EQ(_TevoMirdoConfigureForFlags(node, 0x80000000u), HWA_SUCCESS);
        EXPECT_EQ(node->DefaultLoopbackMode, c.kind) << c.spec.keys;
    }
}

// The order of the ids is part of the expectation, not just which ids are present.
TEST_F(MirdoDiagTest, SupportedTestsByControllerAndFlashAndACutList) {
    TEVO_ADAPTER_NODE* node = Node(Classic0F());
    ASSERT_NE(node, nullptr);
    u32 count = 0;
    HWA_STATUS status = 1;
    std::vector<u32> ids = Tests(node, 32, &count, &status);
    EXPECT_EQ(status, HWA_SUCCESS);
    ASSERT_EQ(count, 12u);
    EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 12),
              (std::vector<u32>{1, 3, 4, 12, 6, 5, 18, 11, 63, 15, 8, 13}));

    // With capacity 0 the call still succeeds and reports the full count without touching the
    // buffer, so a caller can ask for the size first.
    ids = Tests(node, 0, &count, &status);
    EXPECT_EQ(status, HWA_SUCCESS);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(ids[0], 0xEEEEEEEEu);

    // A short buffer gets the first three ids while the count stays 12. A caller must therefore
    // compare the count with its capacity before reading that many entries.
    ids = Tests(node, 3, &count, &status);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 4), (std::vector<u32>{1, 3, 4, 0xEEEEEEEEu}));

    // This board differs from the first in two ways, the later controller and the missing flash.
    // Ids 63 and 13 drop out, leaving 10 of the 12, but the test does not show which difference
    // removes which id.
    BoardSpec noFlash;
    noFlash.keys = "flash_bytes = 0";
    node = Node(noFlash);
    ASSERT_NE(node, nullptr);
    ids = Tests(node, 32, &count, &status);
    ASSERT_EQ(count, 10u);
    EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 10),
              (std::vector<u32>{1, 3, 4, 12, 6, 5, 18, 11, 15, 8}));
}

TEST_F(MirdoDiagTest, ModemBitOfEepromWordTen) {
    // 0xFFFE has every bit set except bit 0 and still means no modem, so bit 0 alone decides.
    for (auto [word, expected] : {std::pair<u16, HWA_STATUS>{0x0001, HWA_SUCCESS},
                                  {0x0000, TEVO_STATUS_NO_MODEM},
                                  {0xFFFE, TEVO_STATUS_NO_MODEM}}) {
        BoardSpec spec;
        spec.words = EepromImage(256, 0, {{10, word}});
        TEVO_ADAPTER_NODE* node = Node(spec);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(TevoTestModem(node, nullptr), expected) << std::hex << word;
    }
    EXPECT_STREQ(TevoGetStatusText(TEVO_STATUS_NO_MODEM, nullptr), "Adapter has no modem");
}

// Between 0x08 and 0x28 only bit 0x20 changes, and level 1 appears. Adding bit 0x10 gives 0x38,
// which reports level 3 and no longer level 1, so the levels exclude each other. Feature 2 is
// absent in each case.
TEST_F(MirdoDiagTest, IpSecurityLevelFromTheCapabilityByte) {
    struct Case {
        const char* keys;
        bool level1;
        bool level3;
    } cases[] = {{"security_capability = 0x28", true, false},
                 {"security_capability = 0x38", false, true},
                 {"security_capability = 0x08", false, false},
                 {"", false, false}};
    for (const Case& c : cases) {
        BoardSpec spec;
        spec.keys = c.keys;
        TEVO_ADAPTER_NODE* node = Node(spec);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->FunctionTable.IsAdapterFeaturePresent(node, 1) != FALSE, c.level1) << c.keys;
        EXPECT_EQ(node->FunctionTable.IsAdapterFeaturePresent(node, 3) != FALSE, c.level3) << c.keys;
        EXPECT_FALSE(node->FunctionTable.IsAdapterFeaturePresent(node, 2)) << c.keys;
    }
}

TEST_F(MirdoDiagTest, IeeeStatisticsPickGoodCrcAndOverrunCounters) {
    TEVO_ADAPTER_NODE* node = Node({}, kTxRxFlags);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(HwaStartAdapter(node->AdapterHandle), HWA_SUCCESS);
    // The amounts differ from one another, so a counter read from the wrong index shows up as a
    // wrong number: index 9 feeds good packets, 10 CRC errors and 13 missed packets.
    Model().addToCounter(9, 7);
    Model().addToCounter(10, 3);
    Model().addToCounter(13, 5);
    Model().addToCounter(12, 100); // resource errors are not the missed packets
    TEVO_IEEE_STATISTICS s{};
    // Preset to show that the call fills in the counters but leaves the caller's expected packet
    // count alone.
    s.ExpectedPackets = 0x1234;
    EXPECT_EQ(_TevoMirdoGetIeeeStatistics(node, &s), HWA_SUCCESS);
    EXPECT_EQ(s.GoodPacketsReceived, 7u);
    EXPECT_EQ(s.CrcErrors, 3u);
    EXPECT_EQ(s.MissedPackets, 5u);
    EXPECT_EQ(s.ExpectedPackets, 0x1234u);
}

// Two bad results are followed by a good third run, hence three self-tests and success. With 1000
// bad results the attempt limit ends the loop and the test fails. Revision 0x05 has the same bad
// results but passes with no self-test run. The counts are absolute because each case boots its
// own board.
TEST_F(MirdoDiagTest, RegisterSelfTestRetriesAndSkipsOldRevisions) {
    struct Case {
        u8 revision;
        const char* keys;
        HWA_STATUS result;
        unsigned selfTests;
    } cases[] = {
        {0x10, "", HWA_SUCCESS, 1},
        {0x10, "self_test_bad_results = 2", HWA_SUCCESS, 3},
        {0x10, "self_test_bad_results = 1000", TEVO_STATUS_REGISTER_TEST_FAILED,
         TEVO_MIRDO_SELF_TEST_ATTEMPTS},
        {0x05, "self_test_bad_results = 1000", HWA_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        BoardSpec spec;
        spec.device = MIRDO_CLASSIC_DEVICE_ID;
        spec.revision = c.revision;
        spec.keys = c.keys;
        TEVO_ADAPTER_NODE* node = Node(spec);
        ASSERT_NE(node, nullptr);
        u32 failing = 0xABCD;
        EXPECT_EQ(TevoTestAdapterRegisters(node, &failing, nullptr), c.result) << c.keys;
        EXPECT_EQ(Model().selfTests(), c.selfTests) << c.keys;
    }
}

TEST_F(MirdoDiagTest, SoftwareInterruptSeenAndNotSeen) {
    for (auto [keys, expected] : {std::pair<const char*, HWA_STATUS>{"", HWA_SUCCESS},
                                  {"software_interrupt_lost = true", TEVO_STATUS_INTERRUPT_TEST_FAILED}}) {
        BoardSpec spec;
        spec.keys = keys;
        TEVO_ADAPTER_NODE* node = Node(spec, kTxRxFlags);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(TevoTestAdapterInterrupt(node), expected) << keys;
        // Neither message contains the other, so a line left over from the first case could not
        // satisfy the second.
        EXPECT_TRUE(Contains(Messages(), expected == HWA_SUCCESS
                                             ? "Interrupt has been registered by the adapter"
                                             : "Interrupt has not been registered"));
    }
}

// A speed whose count is 0 is skipped. For {20, 30} the model sees 50 frames, but the node's
// statistics show 30, those of the 100Mbps run that comes last.
TEST_F(MirdoDiagTest, ExternalLoopbackRunsTheSpeedsWithACount) {
    struct Case {
        TEVO_MIRDO_EXTERNAL_COUNTS counts;
    } cases[] = {{{0, 500}}, {{500, 0}}, {{20, 30}}};
    for (const Case& c : cases) {
        BoardSpec spec;
        spec.keys = "wire = \"loopback\"";
        TEVO_ADAPTER_NODE* node = Node(spec, kTxRxFlags);
        ASSERT_NE(node, nullptr);
        TEVO_MIRDO_EXTERNAL_COUNTS counts = c.counts;
        // The preset text shows that a successful run empties the buffer rather than leaving it as
        // it was.
        char text[TEVO_MIRDO_RESULT_TEXT_BYTES] = "stale";
        s32 stop = 0;
        // Only the growth in sent frames is compared, so frames sent before the test do not count.
        const std::size_t before = Model().sent().size();
        EXPECT_EQ(_TevoMirdoTestExternalLoopback(node, &counts, text, &stop), HWA_SUCCESS);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(Model().sent().size() - before, std::size_t(c.counts.PacketsAt10 + c.counts.PacketsAt100));
        // The statistics are cleared for each speed: they hold the last run's frames.
        const u32 last = c.counts.PacketsAt100 != 0 ? c.counts.PacketsAt100 : c.counts.PacketsAt10;
        EXPECT_EQ(TevoGetTestStatistics(node)->PacketsReceived, last);
    }
}

TEST_F(MirdoDiagTest, ExternalLoopbackFailuresAndCancellation) {
    BoardSpec unplugged;
    unplugged.keys = "wire = \"unplugged\"";
    TEVO_ADAPTER_NODE* node = Node(unplugged, kTxRxFlags);
    ASSERT_NE(node, nullptr);
    TEVO_MIRDO_EXTERNAL_COUNTS counts{0, 10};
    char text[TEVO_MIRDO_RESULT_TEXT_BYTES] = "";
    s32 stop = 0;
    EXPECT_EQ(_TevoMirdoTestExternalLoopback(node, &counts, text, &stop), HWA_PARAMETER_INVALID);
    EXPECT_STREQ(text, "External Loopback Test failed loopback at 100Mbps.\n");

    // Two zero counts are refused with the same status as the unplugged run above, so the status
    // alone does not tell the two apart. A null count structure gives a different one.
    TEVO_MIRDO_EXTERNAL_COUNTS none{0, 0};
    EXPECT_EQ(_TevoMirdoTestExternalLoopback(node, &none, text, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoMirdoTestExternalLoopback(node, nullptr, text, &stop), TEVO_STATUS_LOOPBACK_FAILED);

    counts = {10, 10};
    // The stop flag is already set when the call begins, so the run ends in its first speed,
    // 10Mbps, and the text names that speed.
    stop = 1;
    EXPECT_EQ(_TevoMirdoTestExternalLoopback(node, &counts, text, &stop), TEVO_STATUS_OPERATOR_TERMINATION);
    EXPECT_STREQ(text, "External Loopback Test cancelled by user during 10Mbps test.\n");
}

TEST_F(MirdoDiagTest, PreconfiguredLoopbackTakesTheMacWhenThePhyCannotLoop) {
    BoardSpec spec;
    // The same PHY id gets loopback kind 1 in the ConfigureForFlags test.
    spec.keys = "phy_id = 0x0E52D061";
    TEVO_ADAPTER_NODE* node = Node(spec, kTxRxFlags);
    ASSERT_NE(node, nullptr);
    s32 stop = 0;
    const HWA_STATUS result = _TevoMirdoPreconfiguredLoopbackTest(node, 1, &stop);
    EXPECT_EQ(result, HWA_SUCCESS);
    // The status would be the same whichever loopback ran, so the trace message is what shows that
    // the MAC road was taken.
    EXPECT_TRUE(Contains(Messages(), "_TevoMirdoTestMacLoopback - ENTRY"));
    EXPECT_EQ(TevoGetTestStatistics(node)->PacketsSent, 10000u);
    EXPECT_EQ(Model().phy().peek(0) & 0x4000, 0); // the PHY never looped
}

} // namespace
} // namespace mirdotest
