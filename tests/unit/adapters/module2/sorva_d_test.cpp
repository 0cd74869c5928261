// The first 10-gigabit diagnostics on the "sorva" model: the node binding (slots, default loopback kind,
// supported tests, counters), MAC loopback through the rings, the register test over its table and the
// interrupt-cause walk.
#include <cstring>
#include <string>
#include <vector>

#include "module2/shared/plenk_regs.h"
#include "module2/diag/sorva_d.h"
#include "sorva_fixture.h"
#include "tevoapi.h"

namespace sorvatest {
namespace {

// Several tests below search the message lines of the diagnostics, so these two classes are
// switched on for each node.
constexpr HWA_DEBUG_MASK kDiagnosticsMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

class SorvaDiagTest : public SorvaTest {
  protected:
    // The nodes are freed while the fixture's machine is still there; the base class takes its own
    // part down afterwards.
    void TearDown() override {
        (void)TevoFreeAdapterList(&list_);
        SorvaTest::TearDown();
    }

    // Frees the nodes of an earlier call before booting again, so a test may call this in a loop,
    // but a pointer from the call before is then dead. On failure it records the error and returns
    // null, which is why the callers assert on the result.
    TEVO_ADAPTER_NODE* Node(u32 flags = kToolFlags, const std::string& keys = "") {
        (void)TevoFreeAdapterList(&list_);
        Boot(SORVA_DEVICE_ID_1, {}, keys);
        _HwaSetDebugMask(kDiagnosticsMask);
        (void)Messages();
        HWA_DEVICE_LOCATION location = Location();
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, flags);
        EXPECT_NE(node, nullptr);
        return node;
    }

    // Treats the function table as a plain array of pointers, so slots are counted without naming
    // them. This holds as long as the table consists of at least TEVO_FUNCTION_TABLE_SLOTS
    // pointers and nothing else comes between them.
    static u32 FilledSlots(const TEVO_ADAPTER_NODE* node) {
        void* slots[TEVO_FUNCTION_TABLE_SLOTS];
        std::memcpy(slots, &node->FunctionTable, sizeof(slots));
        u32 n = 0;
        for (void* slot : slots) {
            n += slot != nullptr ? 1 : 0;
        }
        return n;
    }

    // Asks for as many packets back as are sent, 256 bytes each, with the contents of all of them
    // verified. Fields not named here stay zero.
    static TEVO_TXRX_PARAMETERS Params(u64 packets) {
        TEVO_TXRX_PARAMETERS p{};
        p.PacketsToSend = packets;
        p.PacketsToReceive = packets;
        p.PacketSize = 256;
        p.ClearStatsCounts = TRUE;
        p.VerifyReceiveData = TRUE;
        p.PacketVerifyPercentage = 100;
        p.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
        return p;
    }

    TEVO_ADAPTER_LIST list_ = nullptr;
};

TEST_F(SorvaDiagTest, BindingFillsItsSlotsAndTakesMacLoopbackWhateverTheFlags) {
    for (u32 flags : {kToolFlags, kDiagFlags}) {
        TEVO_ADAPTER_NODE* node = Node(flags);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(FilledSlots(node), 24u) << std::hex << flags;
        EXPECT_EQ(node->DefaultLoopbackMode, 1u);
        EXPECT_NE(node->FamilyContext, nullptr);
        EXPECT_EQ(node->FunctionTable.TestPhyLoopback, nullptr);
        EXPECT_EQ(node->FunctionTable.TestExternalLoopback, nullptr);
        for (u32 configure : {0x60000000u, 0x80000000u, 0u}) {
            // A value the binding does not use, so the 1 expected below must have been written by
            // this very call.
            node->DefaultLoopbackMode = 0x77;
            EXPECT_EQ(_TevoSorvaConfigureForFlags(node, configure), HWA_SUCCESS);
            EXPECT_EQ(node->DefaultLoopbackMode, 1u) << std::hex << configure;
        }
    }
    HWA_LINK_SETTINGS settings{};
    // Set to a nonzero value to show that the call overwrites it with 0. The call also accepts a
    // null node, so its answer cannot depend on an adapter, whereas the family context call below
    // refuses null.
    settings.LoopbackMode = 5;
    EXPECT_EQ(_TevoSorvaGetLinkState(nullptr, &settings), HWA_SUCCESS);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, 0x80u);
    EXPECT_EQ(settings.AutoNegEnabled, 1u);
    EXPECT_EQ(settings.LoopbackMode, 0u);
    EXPECT_EQ(_TevoSorvaInitializeFamilyContext(nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(SorvaDiagTest, SupportedTestsAndTheCapacityResult) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    // The order matters, since the results are compared place by place. The last id, 63, is the
    // flash test, which drops out in the second half of this test.
    const std::vector<u32> all = {1, 3, 4, 12, 5, 11, 63};
    struct Case {
        u32 capacity;
        HWA_STATUS result;
    } cases[] = {{32, HWA_SUCCESS}, {7, HWA_SUCCESS}, {6, HWA_NOT_ENOUGH_SPACE}, {0, HWA_NOT_ENOUGH_SPACE}};
    // Capacity 7 is the exact fit. With 6 the first six ids are still stored although the call
    // reports too little space, and with 0 nothing is stored; in all four rows the count comes
    // back as the 7 places needed.
    for (const Case& c : cases) {
        std::vector<u32> ids(32, 0xEEEEEEEEu);
        u32 count = c.capacity;
        EXPECT_EQ(_TevoSorvaGetSupportedTests(node, ids.data(), &count), c.result) << c.capacity;
        EXPECT_EQ(count, 7u);
        for (u32 i = 0; i < 8; i++) {
            // Looks one place past the seven ids: places beyond the capacity or the list must keep
            // the 0xEEEEEEEE filler, which catches a write past the caller's array.
            EXPECT_EQ(ids[i], i < c.capacity && i < all.size() ? all[i] : 0xEEEEEEEEu)
                << c.capacity << " " << i;
        }
    }

    // Without a flash base address there is no flash test: six ids fit six places.
    _HwaHandleToAdapterStructure(node->AdapterHandle)->FlashInfo.WindowPhysicalAddress = 0;
    std::vector<u32> ids(8, 0xEEEEEEEEu);
    u32 count = 6;
    EXPECT_EQ(_TevoSorvaGetSupportedTests(node, ids.data(), &count), HWA_SUCCESS);
    EXPECT_EQ(count, 6u);
    // Compares seven places, six ids and one filler, so an extra id written behind the reported
    // count would show.
    EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 7),
              (std::vector<u32>{1, 3, 4, 12, 5, 11, 0xEEEEEEEEu}));
}

TEST_F(SorvaDiagTest, CountersComeFromTheStatisticsRecord) {
    TEVO_ADAPTER_NODE* node = Node(kDiagFlags);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(HwaStartAdapter(node->AdapterHandle), HWA_SUCCESS);
    // Starts the totals from zero, since the checks below compare absolute values.
    ASSERT_EQ(HwaClearAdapterStatistics(node->AdapterHandle), HWA_SUCCESS);

    // IEEE statistics: good packets received, CRC errors and missed packets, not the receive total.
    Model().count(0x2000, 100);
    Model().count(0x2008, 7);
    Model().count(0x2068, 3);
    Model().count(0x2080, 5);
    TEVO_IEEE_STATISTICS s{};
    // The hardware has no say in this field; the odd value shows that the call leaves it as the
    // caller set it.
    s.ExpectedPackets = 0x1234;
    EXPECT_EQ(_TevoSorvaGetIeeeStatistics(node, &s), HWA_SUCCESS);
    EXPECT_EQ(s.GoodPacketsReceived, 7u);
    EXPECT_EQ(s.CrcErrors, 3u);
    EXPECT_EQ(s.MissedPackets, 5u);
    EXPECT_EQ(s.ExpectedPackets, 0x1234u);

    // Byte totals: 64-bit pairs, accumulated across reads of the clear-on-read registers.
    Model().count(0x2010, 1000);
    Model().count(0x2014, 1);
    Model().count(0x2110, 64);
    u64 rx = 0, tx = 0;
    EXPECT_EQ(_TevoSorvaGetReceivedByteCount(node, &rx), HWA_SUCCESS);
    // Register 0x2014 holds the upper half, so its 1 adds 2^32 to the 1000 in 0x2010 and the total
    // is 4294968296.
    EXPECT_EQ(rx, 1000u + (u64{1} << 32));
    Model().count(0x2110, 36);
    EXPECT_EQ(_TevoSorvaGetTransmittedByteCount(node, &tx), HWA_SUCCESS);
    // 64 were counted before the received total was read and 36 after it; the second read must
    // return their sum, not just the new 36.
    EXPECT_EQ(tx, 100u);
    EXPECT_EQ(_TevoSorvaGetTransmittedByteCount(node, nullptr), HWA_PARAMETER_INVALID);
    // A record that cannot be read is no total of 0 bytes.
    TEVO_ADAPTER_NODE stale = *node;
    stale.AdapterHandle = nullptr;
    // Given a value first, to show that the failing call stores 0 and does not leave the old
    // number standing.
    tx = 77;
    EXPECT_EQ(_TevoSorvaGetTransmittedByteCount(&stale, &tx), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(tx, 0u);

    // One transmitted packet counted: the adapter's transmit total, which grows with the hardware's.
    Model().count(0x2100, 9);
    EXPECT_EQ(_TevoSorvaCountReceivedPacket(node, nullptr), HWA_SUCCESS);
    // One call takes over the whole hardware total of 9 and does not add one packet. After 2 more
    // are counted, the next call gives 9 + 2 = 11.
    EXPECT_EQ(TevoGetTestStatistics(node)->PacketsSent, 9u);
    Model().count(0x2100, 2);
    EXPECT_EQ(_TevoSorvaCountReceivedPacket(node, nullptr), HWA_SUCCESS);
    EXPECT_EQ(TevoGetTestStatistics(node)->PacketsSent, 11u);
}

TEST_F(SorvaDiagTest, MacLoopbackPassesAndABrokenOneFails) {
    struct Case {
        const char* keys;
        u64 packets;
        HWA_STATUS result;
    } cases[] = {{"", 20, HWA_SUCCESS},
                 {"mac_loopback_broken = true", 20, TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED}};
    // Both rows send 20 packets, so the broken loopback is the one difference between success and
    // the missing-packet result.
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(kDiagFlags, c.keys);
        ASSERT_NE(node, nullptr);
        TEVO_TXRX_PARAMETERS p = Params(c.packets);
        s32 stop = 0;
        EXPECT_EQ(TevoTestMacLoopback(node, &p, nullptr, 0, nullptr, &stop), c.result) << c.keys << c.packets;
        const TEVO_TEST_STATISTICS* stats = TevoGetTestStatistics(node);
        if (c.result == HWA_SUCCESS) {
            EXPECT_EQ(stats->PacketsSent, c.packets);
            EXPECT_EQ(stats->PacketsReceived, c.packets);
            // The octets the rings moved show in the byte counts (read from the statistics record).
            u64 rx = 0, tx = 0;
            EXPECT_EQ(_TevoSorvaGetReceivedByteCount(node, &rx), HWA_SUCCESS);
            EXPECT_EQ(_TevoSorvaGetTransmittedByteCount(node, &tx), HWA_SUCCESS);
            // 20 packets of 256 bytes are 5120, taken as a lower bound because the hardware total
            // may count more octets per packet. In loopback all that was sent comes back, so the
            // two totals must match.
            EXPECT_GE(tx, c.packets * 256);
            EXPECT_EQ(rx, tx);
        }
        // The link is taken out of loopback afterwards.
        EXPECT_EQ(Model().peek(0x0000) & 0x20, 0u) << c.keys;
    }
}

TEST_F(SorvaDiagTest, LoopbackRefusesAModeTheAdapterDoesNotReport) {
    TEVO_ADAPTER_NODE* node = Node(kDiagFlags);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(HwaStartAdapter(node->AdapterHandle), HWA_SUCCESS);
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    // Starts from the settings the adapter itself reports, so the loopback mode changed next is
    // the one thing that can be refused.
    ASSERT_EQ(HwaGetLinkSettings(node->AdapterHandle, &settings), HWA_SUCCESS);
    settings.LoopbackMode = 2; // PHY loopback: this family has none
    TEVO_TXRX_PARAMETERS p = Params(5);
    s32 stop = 0;
    EXPECT_EQ(_TevoSorvaLoopback(node, &p, &settings, 0, nullptr, &stop), TEVO_STATUS_LOOPBACK_FAILED);
    // The refusal has to come before the first packet goes out.
    EXPECT_EQ(TevoGetTestStatistics(node)->PacketsSent, 0u);
}

TEST_F(SorvaDiagTest, RegisterTestReportsTheFirstFailingRow) {
    struct Case {
        const char* keys;
        HWA_STATUS result;
        // 0xFFFFFFFF means that no register failed.
        u32 failing;
        const char* line;
    } cases[] = {
        {"", HWA_SUCCESS, 0xFFFFFFFFu, nullptr},
        // Bit 4 of the receive ring base is written 1 by the first pattern (0x5A5A5A5A) and reads 0.
        {"stuck_register = 0x118\nstuck_bits = 0x10", TEVO_STATUS_REGISTER_TEST_FAILED, 0x0118,
         "Register Test Failing, Loop index: 1, Register: 00000118"},
        // The last row; bits the read mask leaves out do not count.
        {"stuck_register = 0x640\nstuck_bits = 0x8000", TEVO_STATUS_REGISTER_TEST_FAILED, 0x0640,
         "Register Test Failing, Loop index: 16, Register: 00000640"},
        {"stuck_register = 0x138\nstuck_bits = 0xFFFF0000", HWA_SUCCESS, 0xFFFFFFFFu, nullptr},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(kDiagFlags, c.keys);
        ASSERT_NE(node, nullptr);
        (void)Messages();
        // Filled with a value no row expects, so a pass must also write its 0xFFFFFFFF and cannot
        // leave the variable untouched.
        u32 failing = 0x12345678;
        s32 stop = 0;
        EXPECT_EQ(TevoTestAdapterRegisters(node, &failing, &stop), c.result) << c.keys;
        EXPECT_EQ(failing, c.failing) << c.keys;
        const std::vector<std::string> lines = Messages();
        if (c.line != nullptr) {
            // Exactly one line, because the test ends at the first failing row and does not go on
            // to later ones.
            EXPECT_EQ(CountOf(lines, c.line), 1u) << c.keys;
            // Every row before it ran its 50 passes (ten with the first pattern); the failing row stopped in
            // its first pass.
            const std::size_t row = c.failing == 0x0118 ? 1 : 16;
            // Register 0x0118 is row 1, which makes 10 * 1 + 1 = 11 lines; for row 16 the same sum
            // gives 161.
            EXPECT_EQ(CountOf(lines, "Running pattern test with pattern 0x5a5a5a5a"), 10 * row + 1) << c.keys;
        }
        // The adapter is reset afterwards: its rings are programmed again.
        EXPECT_EQ(Model().peek(0x0120), u32{HWA_SORVA_DEFAULT_DESCRIPTORS * HWA_SORVA_DESCRIPTOR_BYTES});
    }
}

TEST_F(SorvaDiagTest, RegisterTestStoppedByTheOperatorIsNoPass) {
    TEVO_ADAPTER_NODE* node = Node(kDiagFlags, "stuck_register = 0x640\nstuck_bits = 0x1");
    ASSERT_NE(node, nullptr);
    u32 failing = 0;
    // The stop flag is up before the test starts and a stuck register is waiting in the table. The
    // result must be the termination status, neither a pass nor a register failure, and no failing
    // register is named.
    s32 stop = 1;
    EXPECT_EQ(_TevoSorvaTestAdapterRegisters(node, &failing, &stop), TEVO_STATUS_OPERATOR_TERMINATION);
    EXPECT_EQ(failing, 0xFFFFFFFFu);
    EXPECT_STREQ(TevoGetStatusText(TEVO_STATUS_OPERATOR_TERMINATION, nullptr), "Operator termination");
}

TEST_F(SorvaDiagTest, InterruptTestWalksTheCausesInOrder) {
    struct Case {
        const char* keys;
        HWA_STATUS result;
        // The values expected in the cause-set register, in writing order. The walk ends at the
        // first cause that does not arrive: with 0x40 ignored, 0x80 and 0x200 are never written.
        // As 0x200 is the last cause, ignoring it leaves the list complete and shows in the result
        // alone.
        std::vector<u32> ics;
    } cases[] = {
        {"", HWA_SUCCESS, {0x1, 0x2, 0x4, 0x8, 0x10, 0x40, 0x80, 0x200}},
        {"ics_ignored = 0x40", TEVO_STATUS_INTERRUPT_TEST_FAILED, {0x1, 0x2, 0x4, 0x8, 0x10, 0x40}},
        {"ics_ignored = 0x200",
         TEVO_STATUS_INTERRUPT_TEST_FAILED,
         {0x1, 0x2, 0x4, 0x8, 0x10, 0x40, 0x80, 0x200}},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(kDiagFlags, c.keys);
        ASSERT_NE(node, nullptr);
        // Emptied after the node is made, so the list compared below holds just the writes of the
        // interrupt test.
        hwahost::sim::ClearTrace();
        EXPECT_EQ(TevoTestAdapterInterrupt(node), c.result) << c.keys;
        EXPECT_EQ(kestrup_test::RegisterWritesTo(PLENK_ICS), c.ics) << c.keys;
        // Every cause is masked again at the end.
        EXPECT_EQ(Model().peek(0x0090), 0u) << c.keys;
    }
}

// A device whose BARs were cleared reads every cause register as all ones, which is no cause it raised: the
// interrupt test fails, run on its own and through the dispatcher, and so does the flash test there.
TEST_F(SorvaDiagTest, TestsFailOnADeviceWhoseBarsAreGone) {
    TEVO_ADAPTER_NODE* node = Node(kDiagFlags);
    ASSERT_NE(node, nullptr);
    // The BARs go after the node exists, because creating it needs a device that answers.
    kestrup_test::ClearBars(3, 0, 0);
    EXPECT_EQ(TevoTestAdapterInterrupt(node), TEVO_STATUS_INTERRUPT_TEST_FAILED);
    // The same interrupt test gives a different status here: called directly it reports its own
    // failure, while the dispatcher answers that the registers cannot be accessed.
    for (const u32 id : {TEVO_TEST_INTERRUPT, TEVO_TEST_FLASH}) {
        char text[256] = {};
        EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, id, nullptr, nullptr, text),
                  HWA_CANNOT_ACCESS_REGISTERS)
            << id;
    }
}

TEST_F(SorvaDiagTest, InterruptPropagationReachesTheSystemOnlyWhenTheCauseIsSet) {
    for (auto [keys, seen] : {std::pair<const char*, bool>{"", true}, {"ics_ignored = 0x1", false}}) {
        TEVO_ADAPTER_NODE* node = Node(kDiagFlags, keys);
        ASSERT_NE(node, nullptr);
        (void)Messages();
        // The comparison with TRUE turns the BOOLEAN into a bool that can be held against seen.
        EXPECT_EQ(_TevoSorvaTestInterruptPropagation(node) == TRUE, seen) << keys;
        EXPECT_TRUE(Contains(Messages(), seen ? "Interrupt HAS been propagated to the system"
                                              : "Interrupt has not been propagated to the system"))
            << keys;
    }
}

TEST_F(SorvaDiagTest, EepromTestChecksTheLastWord) {
    TEVO_ADAPTER_NODE* node = Node(kDiagFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(TevoTestEeprom(node), HWA_SUCCESS);

    (void)TevoFreeAdapterList(&list_);
    std::vector<u16> bad = GoodImage();
    // Flipping one bit of the checksum word leaves the data words intact, so the sum over the
    // image is the one thing wrong.
    bad[PLENK_EE_CHECKSUM_WORD] ^= 1;
    // Done by hand because Node() boots without a given image. The old list was freed above,
    // before this boot replaces the machine its node belonged to.
    Boot(SORVA_DEVICE_ID_1, bad);
    HWA_DEVICE_LOCATION location = Location();
    node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, kDiagFlags);
    // A wrong checksum does not keep the node from being created; the EEPROM test is where it has
    // to show.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(TevoTestEeprom(node), TEVO_STATUS_EEPROM_TEST_FAILED);
}

} // namespace
} // namespace sorvatest
