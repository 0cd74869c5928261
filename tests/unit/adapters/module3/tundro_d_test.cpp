// The 10-gigabit diagnostics binding: the slots an opening leaves by generation, flags and PHY, the family
// block, the default loopback kind, the supported-test list and its capacity, and the node services.
#include <cstring>

#include "device_api2.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_regs.h"
#include "module3/diag/tundro_d_int.h"
#include "module3/diag/tundro_d_reg.h"
#include "module3/diag/tundro_d_cable.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

constexpr u32 kPhyRuleSlots = TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY | TEVO_TUNDRO_PHY_SLOT_PHY_LOOPBACK |
                              TEVO_TUNDRO_PHY_SLOT_THERMAL_SENSOR;

class TundroDiagBindingTest : public TundroDiagFixture {};

TEST_F(TundroDiagBindingTest, UpdateToolRoadLeavesTransceiverKindTheBlockAndNoPhySlots) {
    TEVO_ADAPTER_NODE* node = Node("t102", "phy_id = 0x00A19410\n", kUpdateToolFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_TRANSCEIVER);
    EXPECT_EQ(_TevoTundroPhySlots(node), 0u);
    ASSERT_NE(node->FamilyContext, nullptr);
    const auto* block = static_cast<const u8*>(node->FamilyContext);
    EXPECT_TRUE(std::all_of(block, block + TEVO_TUNDRO_FAMILY_BLOCK_BYTES, [](u8 b) { return b == 0; }));
    EXPECT_EQ(node->FunctionTable.TestAdapterRegisters, &_TevoTundroTestT102Registers);
    EXPECT_NE(node->FunctionTable.GetStatisticsSummary, nullptr);
    EXPECT_EQ(node->FunctionTable.GetCableQuality, nullptr);
    EXPECT_EQ(node->FunctionTable.TestPhyLoopback, nullptr);
    EXPECT_EQ(node->FunctionTable.TestThermalSensor, nullptr);

    // The same PHY opened for transmit and receive picks the copper PHY's own cable test, the PHY
    // loopback and the thermal test.
    node = Node("t102", "phy_id = 0x00A19410\n", kDiagFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoTundroPhySlots(node), kPhyRuleSlots);
    EXPECT_EQ(node->FunctionTable.GetCableQuality, &_TevoTundroGetCableQuality);
    EXPECT_EQ(_TevoTundroInitializeFamilyContext(nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoTundroInitializeFunctionTable(nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(TundroDiagBindingTest, GenerationsGetTheirRegisterTestAndFeatureHandlers) {
    struct Case {
        const char* chip;
        HWA_STATUS (*registers)(TEVO_ADAPTER_NODE*, u32*, TEVO_STOP_FLAG);
        bool nfs;      // the NFS test (below the t105)
        bool features; // the t102-on feature handlers
        bool fiveTuple;
        bool bcnTx;
    };
    const Case cases[] = {
        {"t101", _TevoTundroTestT101Registers, true, false, false, false},
        {"t102", _TevoTundroTestT102Registers, true, true, true, true},
        {"t104", _TevoTundroTestT104Registers, true, true, true, true},
        {"t105", _TevoTundroTestT104Registers, false, true, false, true},
        {"t106_x", _TevoTundroTestT104Registers, false, true, false, true},
        {"t106_a", _TevoTundroTestT104Registers, false, true, false, false},
        {"t104_vf", _TevoTundroTestT104Registers, false, true, false, false},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr) << c.chip;
        const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
        EXPECT_EQ(t.TestAdapterRegisters, c.registers) << c.chip;
        EXPECT_EQ(t.TestNfs != nullptr, c.nfs) << c.chip;
        EXPECT_EQ(t.TestIpSec != nullptr, c.features) << c.chip;
        EXPECT_EQ(t.TestWakeUpFilters != nullptr, c.features) << c.chip;
        EXPECT_EQ(t.TestTimeSync != nullptr, c.features) << c.chip;
        EXPECT_EQ(t.TestFiveTupleFilters != nullptr, c.fiveTuple) << c.chip;
        EXPECT_EQ(t.TestBcnTx != nullptr, c.bcnTx) << c.chip;
        // Every generation: the generic engines and the family's services.
        EXPECT_NE(t.TestResponder, nullptr) << c.chip;
        EXPECT_NE(t.CountTransmittedPacket, nullptr) << c.chip;
        EXPECT_NE(t.GetIeeeStatistics, nullptr) << c.chip;
        EXPECT_EQ(t.TestAdapterInterrupt, &_TevoTundroTestAdapterInterrupt) << c.chip;
        EXPECT_EQ(t.TestMsixInterrupts, &_TevoTundroTestMsixInterrupts) << c.chip;
        // A DCE test and a receive-queue test for every generation (which one is shown by running them).
        EXPECT_NE(t.TestDce, nullptr) << c.chip;
        EXPECT_NE(t.TestRxQueues, nullptr) << c.chip;
        EXPECT_NE(t.ReceiveExpectedPacket, nullptr) << c.chip;
        EXPECT_NE(t.VerifySctpCrcOffload, nullptr) << c.chip;
    }
}

TEST_F(TundroDiagBindingTest, VirtualFunctionGetsNoPhySlotsAndTheLaterGenerationsList) {
    TEVO_ADAPTER_NODE* node = Node("t104_vf", "phy_id = 0x00A19410\n", kDiagFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoTundroMacTypeOf(node), 0x30064u);
    EXPECT_EQ(_TevoTundroPhySlots(node), 0u);
    const std::vector<u32> ids = Tests(node);
    for (u32 id : {49u, 50u, 55u, 57u, 58u, 59u, 60u, 33u, 36u, 37u, 39u, 41u, 40u, 45u, 46u}) {
        EXPECT_TRUE(Lists(ids, id)) << id;
    }
    // Every "below" condition fails for a virtual function; it never offers PHY loopback by media.
    for (u32 id : {24u, 32u, 34u, 28u, 29u, 27u, 64u, 6u}) {
        EXPECT_FALSE(Lists(ids, id)) << id;
    }
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_MAC);
}

// The NVM tests (EEPROM 1, shadow RAM 49, NVM security 55) are the physical functions' own: a virtual
// function has no NVM, and its tests answer "Not Implemented" instead of reporting a failed NVM.
TEST_F(TundroDiagBindingTest, TheNvmTestsArePhysicalFunctionsOwn) {
    struct Case {
        const char* chip;
        bool eeprom, shadowRam, flashSecurity;
    };
    const Case cases[] = {{"t102", true, false, false},   {"t104", true, true, false},
                          {"t105", true, true, true},     {"t106_x", true, true, true},
                          {"t106_a", true, true, true},   {"t104_vf", false, false, false}};
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr) << c.chip;
        EXPECT_EQ(node->FunctionTable.TestEeprom != nullptr, c.eeprom) << c.chip;
        EXPECT_EQ(node->FunctionTable.TestShadowRam != nullptr, c.shadowRam) << c.chip;
        EXPECT_EQ(node->FunctionTable.TestFlashSecurity != nullptr, c.flashSecurity) << c.chip;
    }
    TEVO_ADAPTER_NODE* vf = Node("t104_vf");
    ASSERT_NE(vf, nullptr);
    for (u64 id : {1u, 49u, 55u}) {
        char text[256] = {};
        EXPECT_EQ(TevoPerformDiagnosticTest(vf, nullptr, 0, id, nullptr, nullptr, text), HWA_NOT_IMPLEMENTED)
            << id;
    }
}

TEST_F(TundroDiagBindingTest, SupportedTestsByGeneration) {
    // The ids whose presence depends on the controller.
    struct Case {
        const char* chip;
        bool fifo, nfs, ipsec, shadowRam, nvmAutoload, bcnTx;
    };
    const Case cases[] = {
        {"t101", false, true, false, false, false, false}, {"t102", true, true, true, false, false, true},
        {"t104", true, true, true, true, false, true},     {"t105", true, false, true, true, false, true},
        {"t106_x", true, false, false, true, true, true},  {"t106_a", true, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        Node(c.chip);
        TEVO_ADAPTER_NODE* node = TevoGetNthAdapter(list_, 0);
        ASSERT_NE(node, nullptr);
        const std::vector<u32> ids = Tests(node);
        ASSERT_GE(ids.size(), 5u) << c.chip;
        // The fixed head (after the flash test when there is one).
        const size_t head = ids[0] == 63u ? 1 : 0;
        EXPECT_EQ(std::vector<u32>(ids.begin() + head, ids.begin() + head + 5),
                  (std::vector<u32>{1, 3, 4, 12, 5}))
            << c.chip;
        EXPECT_EQ(Lists(ids, 2), c.fifo) << c.chip;
        EXPECT_EQ(Lists(ids, 24), c.nfs) << c.chip;
        EXPECT_EQ(Lists(ids, 28), c.ipsec) << c.chip;
        EXPECT_EQ(Lists(ids, 49), c.shadowRam) << c.chip;
        EXPECT_EQ(Lists(ids, 64), c.nvmAutoload) << c.chip;
        EXPECT_EQ(Lists(ids, 34), c.bcnTx) << c.chip;
        EXPECT_EQ(Lists(ids, 8), std::string(c.chip) == "t104" || std::string(c.chip) == "t105") << c.chip;
    }
}

TEST_F(TundroDiagBindingTest, PhyResetBlockedListsOnlyEepromAndRegisters) {
    TEVO_ADAPTER_NODE* node = Node("t102", "", kDiagFlags | HWA_INIT_FLAG_FAMILY_OPTION_10);
    ASSERT_NE(node, nullptr);
    ASSERT_GT(Tests(node).size(), 2u);
    SetReg(TUNDRO_MMNGC, TUNDRO_MMNGC_MNG_VETO);
    ASSERT_TRUE(HwaIsPhyResetBlocked(handle_));
    EXPECT_EQ(Tests(node), (std::vector<u32>{1, 3}));
}

TEST_F(TundroDiagBindingTest, ListCutAtTheCapacityStillCountsEveryIdAndAnswersZero) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    const std::vector<u32> all = Tests(node);
    ASSERT_GT(all.size(), 3u);
    u32 ids[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    u32 count = 3;
    EXPECT_EQ(_TevoTundroGetSupportedTests(node, ids, &count), HWA_SUCCESS);
    EXPECT_EQ(count, all.size());
    EXPECT_EQ(std::vector<u32>(ids, ids + 3), std::vector<u32>(all.begin(), all.begin() + 3));
    EXPECT_EQ(ids[3], 0xEEu);
    EXPECT_EQ(_TevoTundroGetSupportedTests(node, ids, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(TundroDiagBindingTest, LoopbackKindWithTransmitReceiveFollowsPhyLoopbackAndGeneration) {
    // A t102 copper port lists PHY loopback: kind 2; a t104 copper port: kind 1 whatever the list says.
    TEVO_ADAPTER_NODE* node = Node("t102", "phy_id = 0x00A19410\n", kDiagFlags, TUNDRO_DEV_ID_T102_5);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(HwaGetMediaType(handle_), 0u);
    EXPECT_TRUE(Lists(Tests(node), 6));
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_PHY);
    node = Node("t104", "phy_id = 0x00A19410\n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_MAC);
    // Without transmit/receive use the kind is transceiver loopback.
    EXPECT_EQ(_TevoTundroConfigureForFlags(node, kUpdateToolFlags), HWA_SUCCESS);
    EXPECT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_TRANSCEIVER);
}

TEST_F(TundroDiagBindingTest, CountersAndSummaryFollowTheStatisticsRecord) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = Interface();
    iface->statistics[TEVO_TUNDRO_COUNTER_TX_BYTES] = 6300;
    iface->statistics[TEVO_TUNDRO_COUNTER_RX_BYTES] = 7900;
    u64 bytes = 0;
    EXPECT_EQ(_TevoTundroGetTransmittedByteCount(node, &bytes), HWA_SUCCESS);
    EXPECT_EQ(bytes, 6300u);
    EXPECT_EQ(_TevoTundroGetReceivedByteCount(node, &bytes), HWA_SUCCESS);
    EXPECT_EQ(bytes, 7900u);

    // The summary is read from a fresh copy of the record in the family block.
    NumberCounters();
    TEVO_TUNDRO_STATISTICS_SUMMARY summary;
    ASSERT_EQ(_TevoTundroGetStatisticsSummary(node, &summary), HWA_SUCCESS);
    const u64* block = static_cast<const u64*>(node->FamilyContext);
    const u64 expected[7] = {block[4],  block[0], block[1] + block[2], block[58], block[61],
                             block[80], block[81]};
    EXPECT_EQ(std::memcmp(summary.Counter, expected, sizeof(expected)), 0);
    EXPECT_GE(summary.Counter[6], 81007u);
    EXPECT_EQ(block[TEVO_TUNDRO_COUNTER_TX_BYTES], iface->statistics[TEVO_TUNDRO_COUNTER_TX_BYTES]);

    // A refresh that fails gives its own status with the record zeroed, not "Operator termination".
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->AdapterHandle = nullptr;
    const HWA_STATUS refresh =
        HwaGetAdapterStatistics(nullptr, node->FamilyContext, TEVO_TUNDRO_FAMILY_BLOCK_BYTES);
    ASSERT_NE(refresh, HWA_SUCCESS);
    std::memset(&summary, 0xEE, sizeof(summary));
    EXPECT_EQ(_TevoTundroGetStatisticsSummary(node, &summary), refresh);
    for (u64 counter : summary.Counter) {
        EXPECT_EQ(counter, 0u);
    }
    node->AdapterHandle = handle;
    EXPECT_EQ(_TevoTundroGetStatisticsSummary(node, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(TundroDiagBindingTest, IeeeStatisticsAddTheirCountersAndLeaveTheExpectedCount) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    NumberCounters();
    TEVO_IEEE_STATISTICS stats{};
    stats.ExpectedPackets = 1234;
    ASSERT_EQ(_TevoTundroGetIeeeStatistics(node, &stats), HWA_SUCCESS);
    std::vector<u64> record(HWA_TUNDRO_STATISTICS_COUNT);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, record.data(), TEVO_TUNDRO_FAMILY_BLOCK_BYTES), HWA_SUCCESS);
    u64 missed = 0;
    for (u32 c = 5; c <= 12; c++) {
        missed += record[c];
    }
    EXPECT_EQ(stats.GoodPacketsReceived, record[58]);
    EXPECT_EQ(stats.CrcErrors, record[0]);
    EXPECT_EQ(stats.MissedPackets, missed);
    EXPECT_EQ(stats.ReceiveErrors, record[0] + record[1] + record[2] + record[73]);
    EXPECT_EQ(stats.ExtraCounter, record[80]);
    EXPECT_EQ(stats.ExpectedPackets, 1234u);
    EXPECT_GE(stats.GoodPacketsReceived, 58007u);
}

// The IPsec tests on a device that stops answering end with an error in bounded time: every table access
// of the association programming would otherwise wait out its polls.
TEST_F(TundroDiagBindingTest, IpSecTestsOnASilentDeviceEndWithAnError) {
    for (const u32 test : {28u, 29u}) {
        SCOPED_TRACE(test);
        TEVO_ADAPTER_NODE* node = Node("t102");
        ASSERT_NE(node, nullptr);
        Machine().setFunctionPresent(Bdf(), false);
        const u64 start = Machine().clock().nowNs();
        s32 stop = 0;
        const HWA_STATUS status =
            test == 28 ? TevoTestIpSec(node, nullptr, &stop) : TevoTestIpSecWithTso(node, nullptr, &stop);
        EXPECT_NE(status, HWA_SUCCESS);
        EXPECT_LT(Machine().clock().nowNs() - start, u64(60) * 1000000000u) << "within a minute";
        Machine().setFunctionPresent(Bdf(), true);
    }
}

TEST_F(TundroDiagBindingTest, LinkDefaultsFollowTheLinkCapabilities) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    HWA_LINK_SETTINGS settings;
    std::memset(&settings, 0xEE, sizeof(settings));
    ASSERT_EQ(_TevoTundroGetLinkState(node, &settings), HWA_SUCCESS);
    u32 speeds = 0;
    bool autoneg = false;
    (void)tundro_get_link_capabilities(Hw(), &speeds, &autoneg);
    EXPECT_EQ(settings.Size, 36u);
    EXPECT_EQ(settings.Flag, 0u);
    EXPECT_EQ(settings.LoopbackMode, 0u);
    EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 0u);
    EXPECT_EQ(settings.AutoNegEnabled, autoneg ? 1u : 0u);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, autoneg ? speeds : 0u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, autoneg ? 0u : speeds);
    EXPECT_NE(speeds, 0u);
}

// The link test runs to a verdict on the copper generations: a pass with a partner on the wire, the
// link test's failure with the cable pulled.
TEST_F(TundroDiagBindingTest, LinkTestFollowsTheWireOnTheCopperGenerations) {
    for (const char* chip : {"t104", "t105"}) {
        SCOPED_TRACE(chip);
        TEVO_ADAPTER_NODE* node = Node(chip, "copper_partner = \"10g\"\n");
        ASSERT_NE(node, nullptr);
        s32 stop = 0;
        EXPECT_EQ(TevoTestLink(node, &stop), HWA_SUCCESS);
        Machine().wire().connect(Bdf(), hwasim::WireMode::Unplugged);
        EXPECT_EQ(TevoTestLink(node, &stop), _TevoMakeStatus(TEVO_STATUS_LINK_TEST_FAILED));
    }
}

} // namespace
} // namespace tundrotest
