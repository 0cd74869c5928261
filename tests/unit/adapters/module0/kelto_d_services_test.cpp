// The services of a gigabit diagnostics node: the family block, the counters and statistics it reports,
// the default link settings of a test, the receive-checksum and SCTP CRC verdicts (on their own and under
// the checksum engines), the five-tuple test filters and the PF/VF mailbox check. Each runs on nodes of
// simulated gigabit ports opened through the diagnostics API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "frames.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "module0/diag/kelto_d_services.h"
#include "module0/kelto_i.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_checksum.h"
#include "tevodiag_feature.h"
#include "tevodiag_rss.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;
namespace fr = kestrup_test::frames;

constexpr HWA_DEBUG_MASK KsvcMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
constexpr HWA_STATUS KsvcNotReceived = 0xC86B7014u;
constexpr HWA_STATUS KsvcFailedValidation = 0x486B701Au;
constexpr u8 KsvcOther[6] = {0x00, 0xAA, 0x00, 0x77, 0x77, 0x77};

bool KsvcHas(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A parameter record, freed with the object.
struct KsvcParams {
    TEVO_TXRX_PARAMETERS* p = TevoAllocateTxrxParameters(TRUE);
    s32 stop = 0;
    KsvcParams() = default;
    ~KsvcParams() { HwaFreeMemory(p, __FILE__, __LINE__); }
    KsvcParams(const KsvcParams&) = delete;
    KsvcParams& operator=(const KsvcParams&) = delete;
};

// A node opened on one port of another gigabit controller (a machine of its own).
struct KsvcChipNode {
    static kestrup_test::BoardFunction ChipFunction(const std::string& model, const std::string& chip) {
        return kestrup_test::ModelFunction(model, "0000:06:00.0", "chip = \"" + chip + "\"");
    }

    DiagNodes nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
    KsvcChipNode(const std::string& model, const std::string& chip) : nodes({}, {ChipFunction(model, chip)}) {
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 6, 0, 0);
        if (nodes.ok()) {
            node = nodes.OpenLocation(location, kestrup_test::kDiagNodeFlags);
        }
    }
};

// An Ethernet/IPv4/UDP frame to `dst` with a right IPv4 header checksum (or one off by one).
std::vector<u8> KsvcIpv4Frame(const u8 (&dst)[6], bool goodChecksum) {
    std::vector<u8> f = fr::Build(dst, fr::kUdp, 64);
    const u16 sum = static_cast<u16>(~fr::OnesSum(std::span<const u8>(f).subspan(fr::kIpOffset, 20)));
    fr::Put16(f, fr::kIpOffset + 10, static_cast<u16>(goodChecksum ? sum : sum + 1));
    return f;
}

// A looped node whose receive path reports the IPv4 header checksum in legacy write-backs.
void KsvcCheckIpv4(TEVO_ADAPTER_NODE* node, bool promiscuous) {
    const HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    ASSERT_EQ(HwaSetRxDescriptorType(h, TEVO_DESCRIPTOR_LEGACY), 0u);
    ASSERT_EQ(DiagNodes::Start(node), 0u);
    ASSERT_EQ(DiagNodes::SetLoopback(node, HWA_LOOPBACK_MAC), 0u);
    ASSERT_EQ(HwaSetOffloadMode(h, HWA_OFFLOAD_RX_CHECKSUM_BIT8), 0u);
    (void)HwaSetPromiscuousMode(h, promiscuous ? 1u : 0u);
}

// ---- the family block
// --------------------------------------------------------------------------------------

TEST(KsvcFamilyBlock, EachOpeningHangsAZeroedStatisticsBlockOnTheNode) {
    EXPECT_EQ(_TevoKeltoInitializeFamilyContext(nullptr), 1u);
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_EQ(_TevoKeltoInitializeFamilyContext(node), 0u);
    ASSERT_NE(node->FamilyContext, nullptr);
    std::vector<u8> zero(TEVO_KELTO_FAMILY_BLOCK_SIZE, 0);
    EXPECT_EQ(std::memcmp(node->FamilyContext, zero.data(), zero.size()), 0);
    // A second call replaces the block (the leak checker sees the first one go).
    static_cast<u8*>(node->FamilyContext)[0] = 0x5A;
    ASSERT_EQ(_TevoKeltoInitializeFamilyContext(node), 0u);
    EXPECT_EQ(std::memcmp(node->FamilyContext, zero.data(), zero.size()), 0);
}

// ---- counters and statistics
// ----------------------------------------------------------------------------------

TEST(KsvcCounters, PacketsSentAndByteTotalsComeFromTheInterfaceRecord) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_EQ(HwaClearAdapterStatistics(node->AdapterHandle), 0u);
    for (u8 i = 0; i < 3; i++) {
        ASSERT_EQ(DiagNodes::Send(node, DiagNodes::Frame(node, node->MacAddress, 200, i)), 0u);
    }
    EXPECT_EQ(_TevoKeltoCountTransmittedPacket(node, nullptr), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 3u);
    ASSERT_EQ(DiagNodes::Send(node, DiagNodes::Frame(node, node->MacAddress, 200, 9)), 0u);
    EXPECT_EQ(_TevoKeltoCountTransmittedPacket(node, nullptr), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 4u) << "the total accumulates";

    // The octet totals stand still until the statistics are read, then hold what went out and came in.
    u64 sent = 1, received = 1;
    EXPECT_EQ(_TevoKeltoGetTransmittedByteCount(node, &sent), 0u);
    EXPECT_EQ(_TevoKeltoGetReceivedByteCount(node, &received), 0u);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(received, 0u);
    u64 counters[HWA_KELTO_STATISTICS_COUNT];
    ASSERT_EQ(HwaGetAdapterStatistics(node->AdapterHandle, counters, sizeof counters), 0u);
    EXPECT_EQ(_TevoKeltoGetTransmittedByteCount(node, &sent), 0u);
    EXPECT_EQ(_TevoKeltoGetReceivedByteCount(node, &received), 0u);
    EXPECT_GE(sent, 4u * 200u);
    EXPECT_GE(received, 4u * 200u);
    EXPECT_EQ(sent, counters[HWA_KELTO_COUNTER_OCTETS_TRANSMITTED]);
    EXPECT_EQ(received, counters[HWA_KELTO_COUNTER_OCTETS_RECEIVED]);

    EXPECT_EQ(_TevoKeltoGetTransmittedByteCount(node, nullptr), 1u);
    EXPECT_EQ(_TevoKeltoGetReceivedByteCount(nullptr, &received), 1u);
    EXPECT_EQ(_TevoKeltoCountTransmittedPacket(nullptr, nullptr), 1u);
}

TEST(KsvcStatistics, IeeeStatisticsAndTheSummaryReportTheRefreshedBlock) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_EQ(_TevoKeltoInitializeFamilyContext(node), 0u);
    ASSERT_EQ(HwaClearAdapterStatistics(node->AdapterHandle), 0u);
    for (u8 i = 0; i < 5; i++) {
        ASSERT_EQ(DiagNodes::Send(node, DiagNodes::Frame(node, node->MacAddress, 128, i)), 0u);
        ASSERT_TRUE(DiagNodes::Receive(node).has_value());
    }
    TEVO_STATISTICS_SUMMARY summary;
    std::memset(&summary, 0xEE, sizeof summary);
    ASSERT_EQ(_TevoKeltoGetStatisticsSummary(node, &summary), 0u);
    EXPECT_EQ(summary.CrcErrors, 0u);
    EXPECT_EQ(summary.GoodPacketsReceived, 5u);
    EXPECT_EQ(summary.GoodPacketsTransmitted, 5u);
    EXPECT_EQ(summary.TotalPacketsReceived, 5u);
    EXPECT_EQ(summary.TotalPacketsTransmitted, 5u);
    const u64* block = static_cast<const u64*>(node->FamilyContext);
    EXPECT_EQ(summary.Counter40F0, block[HWA_KELTO_COUNTER_40F0]);
    EXPECT_EQ(summary.Counter4008, block[HWA_KELTO_COUNTER_4008]);

    TEVO_IEEE_STATISTICS ieee;
    std::memset(&ieee, 0xEE, sizeof ieee);
    ASSERT_EQ(_TevoKeltoGetIeeeStatistics(node, &ieee), 0u);
    EXPECT_EQ(ieee.GoodPacketsReceived, 5u);
    EXPECT_EQ(ieee.CrcErrors, 0u);
    EXPECT_EQ(ieee.MissedPackets, 0u);
    EXPECT_EQ(ieee.ExpectedPackets, 0xEEEEEEEEEEEEEEEEull) << "fields it does not fill stay";
    EXPECT_EQ(ieee.ReceiveErrors, 0xEEEEEEEEEEEEEEEEull);
}

TEST(KsvcStatistics, AFailedRefreshOrAMissingBlockIsReportedAsItself) {
    // A node whose adapter handle is gone: the refresh fails with the device layer's status.
    std::vector<u64> block(HWA_KELTO_STATISTICS_COUNT, 0);
    block[HWA_KELTO_COUNTER_GOOD_PACKETS_RECEIVED] = 11;
    block[HWA_KELTO_COUNTER_CRC_ERRORS] = 12;
    block[HWA_KELTO_COUNTER_MISSED_PACKETS] = 13;
    TEVO_ADAPTER_NODE stale{};
    stale.FamilyContext = block.data();
    const HWA_STATUS refresh = HwaGetAdapterStatistics(nullptr, block.data(), TEVO_KELTO_FAMILY_BLOCK_SIZE);
    ASSERT_NE(refresh, 0u);

    TEVO_STATISTICS_SUMMARY summary;
    std::memset(&summary, 0xEE, sizeof summary);
    EXPECT_EQ(_TevoKeltoGetStatisticsSummary(&stale, &summary), refresh);
    EXPECT_NE(refresh, 0x486B6004u);
    const std::vector<u8> zero(sizeof summary, 0);
    EXPECT_EQ(std::memcmp(&summary, zero.data(), zero.size()), 0) << "the record is left zeroed";

    // The IEEE counters are copied from the block all the same; the result is the refresh's.
    TEVO_IEEE_STATISTICS ieee{};
    EXPECT_EQ(_TevoKeltoGetIeeeStatistics(&stale, &ieee), refresh);
    EXPECT_EQ(ieee.GoodPacketsReceived, 11u);
    EXPECT_EQ(ieee.CrcErrors, 12u);
    EXPECT_EQ(ieee.MissedPackets, 13u);

    // Without a family block.
    stale.FamilyContext = nullptr;
    std::memset(&summary, 0xEE, sizeof summary);
    EXPECT_EQ(_TevoKeltoGetStatisticsSummary(&stale, &summary), 0xC86A2013u);
    EXPECT_EQ(std::memcmp(&summary, zero.data(), zero.size()), 0);
    ieee.CrcErrors = 99;
    EXPECT_EQ(_TevoKeltoGetIeeeStatistics(&stale, &ieee), 0xC86A2013u);
    EXPECT_EQ(ieee.CrcErrors, 99u);

    EXPECT_EQ(_TevoKeltoGetStatisticsSummary(nullptr, &summary), 1u);
    EXPECT_EQ(_TevoKeltoGetStatisticsSummary(&stale, nullptr), 1u);
    EXPECT_EQ(_TevoKeltoGetIeeeStatistics(&stale, nullptr), 1u);
}

// ---- default link settings
// -------------------------------------------------------------------------------------

TEST(KsvcLinkState, TheG131AdvertisesAfEveryOtherGigabitPort2f) {
    struct Case {
        const char* model;
        const char* chip;
        u32 advertised;
    };
    const Case cases[] = {{"gbe-g124", "g126", 0x2Fu},
                          {"gbe-g124", "g125", 0x2Fu},
                          {"gbe-g129", "g129", 0x2Fu},
                          {"gbe-g129", "g131", 0xAFu}};
    for (const Case& c : cases) {
        KsvcChipNode port(c.model, c.chip);
        ASSERT_NE(port.node, nullptr) << c.chip << ": " << port.nodes.error();
        HWA_LINK_SETTINGS settings{};
        settings.Size = HWA_LINK_SETTINGS_SIZE;
        settings.LoopbackMode = 7;
        settings.ForcedSpeedDuplex = 0xFFFF;
        ASSERT_EQ(_TevoKeltoGetLinkState(port.node, &settings), 0u);
        EXPECT_EQ(settings.Size, HWA_LINK_SETTINGS_SIZE);
        EXPECT_EQ(settings.AutoNegEnabled, 1u);
        EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, c.advertised) << c.chip;
        EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 1u);
        EXPECT_EQ(settings.ForcedSpeedDuplex, 0u);
        EXPECT_EQ(settings.LoopbackMode, HWA_LOOPBACK_NONE);
    }
    EXPECT_EQ(_TevoKeltoGetLinkState(nullptr, nullptr), 1u);
}

// ---- the receive-checksum verdict
// ------------------------------------------------------------------------------

TEST(KsvcExpectedPacket, TheLegacyWriteBackSaysWhetherTheIpv4ChecksumWasGood) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    KsvcCheckIpv4(node, false);
    KsvcParams params;

    for (const bool good : {true, false}) {
        ASSERT_EQ(DiagNodes::Send(node, KsvcIpv4Frame(node->MacAddress, good)), 0u);
        BOOLEAN checksumGood = 7;
        EXPECT_EQ(_TevoKeltoReceiveExpectedPacket(node, params.p, &params.stop, &checksumGood), 0u);
        EXPECT_EQ(checksumGood, good ? 1 : 0);
    }

    // Nothing came: the out byte is left alone.
    BOOLEAN untouched = 7;
    EXPECT_EQ(_TevoKeltoReceiveExpectedPacket(node, params.p, &params.stop, &untouched), KsvcNotReceived);
    EXPECT_EQ(untouched, 7);

    // The check is off: the write-back does not say the checksum was looked at.
    ASSERT_EQ(HwaSetOffloadMode(node->AdapterHandle, 0), 0u);
    ASSERT_EQ(DiagNodes::Send(node, KsvcIpv4Frame(node->MacAddress, true)), 0u);
    DebugCapture debug(KsvcMask);
    EXPECT_EQ(_TevoKeltoReceiveExpectedPacket(node, params.p, &params.stop, &untouched),
              KsvcFailedValidation);
    EXPECT_TRUE(KsvcHas(debug.Lines(), "IPv4 checksum test failed to set IPCS in RX descriptor."));
    EXPECT_EQ(untouched, 7);

    EXPECT_EQ(_TevoKeltoReceiveExpectedPacket(node, params.p, &params.stop, nullptr), 1u);
}

TEST(KsvcExpectedPacket, FramesForAnotherStationAreSkipped) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    KsvcCheckIpv4(node, true);
    KsvcParams params;

    // Another station's frame with a good checksum, then ours with a bad one: ours is judged.
    ASSERT_EQ(DiagNodes::Send(node, KsvcIpv4Frame(KsvcOther, true)), 0u);
    ASSERT_EQ(DiagNodes::Send(node, KsvcIpv4Frame(node->MacAddress, false)), 0u);
    BOOLEAN checksumGood = 7;
    EXPECT_EQ(_TevoKeltoReceiveExpectedPacket(node, params.p, &params.stop, &checksumGood), 0u);
    EXPECT_EQ(checksumGood, 0);

    // Only somebody else's frames: none was for the node.
    ASSERT_EQ(DiagNodes::Send(node, KsvcIpv4Frame(KsvcOther, true)), 0u);
    u32 ready = 0;
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(node->AdapterHandle,
                                                HwaGetCurrentRxQueue(node->AdapterHandle), &ready),
              0u);
    ASSERT_EQ(ready, 1u) << "the port takes the other station's frame in";
    checksumGood = 7;
    EXPECT_EQ(_TevoKeltoReceiveExpectedPacket(node, params.p, &params.stop, &checksumGood), KsvcNotReceived);
    EXPECT_EQ(checksumGood, 7);

    // A stop request ends the search before the next frame is taken.
    ASSERT_EQ(DiagNodes::Send(node, KsvcIpv4Frame(node->MacAddress, true)), 0u);
    params.stop = 1;
    EXPECT_EQ(_TevoKeltoReceiveExpectedPacket(node, params.p, &params.stop, &checksumGood), KsvcNotReceived);
    EXPECT_EQ(checksumGood, 7);
    params.stop = 0;
    EXPECT_EQ(_TevoKeltoReceiveExpectedPacket(node, params.p, &params.stop, &checksumGood), 0u);
    EXPECT_EQ(checksumGood, 1) << "the frame waited";
}

// The receive checksum test with this verdict in its slot, on a good port and on ports that report wrongly.
TEST(KsvcExpectedPacket, TheReceiveChecksumTestRunsOnIt) {
    struct Case {
        const char* keys;
        u32 offloads;
        HWA_STATUS status;
    };
    const Case cases[] = {
        {"", HWA_OFFLOAD_RX_CHECKSUM_BIT8, 0},
        {"", 0, KsvcFailedValidation},
        {"inject_unreported_checksums = 1", HWA_OFFLOAD_RX_CHECKSUM_BIT8, KsvcFailedValidation},
        {"inject_checksum_misreports = 1", HWA_OFFLOAD_RX_CHECKSUM_BIT8, KsvcFailedValidation},
    };
    for (const Case& c : cases) {
        DiagNodes nodes = DiagNodes::Looped(c.keys);
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        node->FunctionTable.ReceiveExpectedPacket = _TevoKeltoReceiveExpectedPacket;
        KsvcParams params;
        params.p->PacketsToSend = 2;
        params.p->EnableOffloads = c.offloads;
        params.p->PacketFormat = 0xFFFFFFFFFF060001ull;
        EXPECT_EQ(_TevoGenericTestRxChecksumOffload(node, params.p, nullptr, &params.stop), c.status)
            << c.keys << " " << c.offloads;
    }
}

// ---- the SCTP CRC verdict
// ---------------------------------------------------------------------------------------

TEST(KsvcSctp, TheWriteBackIsJudgedByOffloadModeAndPass) {
    constexpr u32 kSctp = 0x400;       // word 0: an SCTP frame
    constexpr u32 kChecked = 0x20;     // word 2: the CRC was checked
    constexpr u32 kWrong = 0x20000000; // word 2: the CRC was wrong
    constexpr u32 kCrc = 0x1A2B3C4D;
    struct Case {
        u32 mode;
        u32 word0;
        u32 word2;
        u32 carried;
        BOOLEAN pass;
        HWA_STATUS status;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, kChecked, 0, 0, KsvcFailedValidation, "SCTP packet is not recognized."},
        // The transmit check (the mode is the SCTP insertion alone).
        {HWA_OFFLOAD_L4_HEADER_CHECKSUM, kSctp, 0, kCrc, 0, 0, "SCTP Tx CRC offload passed."},
        {HWA_OFFLOAD_L4_HEADER_CHECKSUM, kSctp, 0, kCrc + 1, 0, KsvcFailedValidation,
         "Checksum = 1A2B3C4E.  Expected checksum = 1A2B3C4D."},
        {HWA_OFFLOAD_L4_HEADER_CHECKSUM, kSctp, kChecked | kWrong, kCrc, 0, KsvcFailedValidation,
         "SCTP CRC offload failed."},
        // Any other mode: the receive check.
        {HWA_OFFLOAD_L4_HEADER_CHECKSUM | HWA_OFFLOAD_RX_OFFLOAD_BIT11, kSctp, 0, kCrc, 0,
         KsvcFailedValidation, "TestPass 0: SCTP Rx Checksum wasn't enabled."},
        {0, kSctp, kChecked, 0, 0, 0, "TestPass 0: SCTP CRC error bit not set passed."},
        {0, kSctp, kChecked | kWrong, 0, 0, KsvcFailedValidation,
         "TestPass 0: SCTP CRC error bit not set failed."},
        {0, kSctp, kChecked | kWrong, 0, 1, 0, "TestPass1: SCTP CRC error bit set passed."},
        {0, kSctp, kChecked, 0, 1, KsvcFailedValidation, "TestPass1: SCTP CRC error bit set failed."},
    };
    {
        DiagNodes nodes = DiagNodes::Looped();
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        for (const Case& c : cases) {
            ASSERT_EQ(HwaSetOffloadMode(node->AdapterHandle, c.mode), 0u);
            ASSERT_EQ(HwaGetOffloadMode(node->AdapterHandle), c.mode);
            u32 descriptor[4] = {c.word0, 0, c.word2, 0};
            std::vector<u8> frame(128, 0);
            for (int i = 0; i < 4; i++) {
                frame[42 + i] = static_cast<u8>(c.carried >> (24 - 8 * i));
            }
            DebugCapture debug(KsvcMask);
            EXPECT_EQ(_TevoKeltoVerifySctpCrcOffload(node, descriptor, kCrc, frame.data(), c.pass), c.status)
                << c.line;
            EXPECT_TRUE(KsvcHas(debug.Lines(), c.line)) << c.line;
        }
        EXPECT_EQ(_TevoKeltoVerifySctpCrcOffload(node, nullptr, kCrc, nullptr, 0), 1u);
    }

    // Below the g126 (one machine at a time) the write-back is never trusted.
    KsvcChipNode g125("gbe-g124", "g125");
    ASSERT_NE(g125.node, nullptr) << g125.nodes.error();
    u32 good[4] = {kSctp, 0, kChecked, 0};
    std::vector<u8> frame(128, 0);
    DebugCapture debug(KsvcMask);
    EXPECT_EQ(_TevoKeltoVerifySctpCrcOffload(g125.node, good, 0, frame.data(), 0), KsvcFailedValidation);
    EXPECT_TRUE(debug.Lines().empty());
}

// The SCTP tests with this verdict in the slot: what the port inserted and reported is judged right.
TEST(KsvcSctp, TheSctpCrcTestsRunOnIt) {
    struct Case {
        const char* keys;
        bool transmit;
        u32 offloads;
        HWA_STATUS status;
    };
    const Case cases[] = {
        {"", true, HWA_OFFLOAD_L4_HEADER_CHECKSUM, 0},
        {"inject_bad_checksums = 1", true, HWA_OFFLOAD_L4_HEADER_CHECKSUM, KsvcFailedValidation},
        {"", false, HWA_OFFLOAD_RX_OFFLOAD_BIT11, 0},
        {"", false, 0, KsvcFailedValidation},
        {"inject_checksum_misreports = 1", false, HWA_OFFLOAD_RX_OFFLOAD_BIT11, KsvcFailedValidation},
    };
    for (const Case& c : cases) {
        DiagNodes nodes = DiagNodes::Looped(c.keys);
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        node->FunctionTable.VerifySctpCrcOffload = _TevoKeltoVerifySctpCrcOffload;
        KsvcParams params;
        params.p->PacketsToSend = 1;
        params.p->EnableOffloads = c.offloads;
        params.p->AcceptBroadcastPackets = 1;
        const HWA_STATUS status =
            c.transmit ? _TevoGenericTestSctpTxCrcOffload(node, params.p, nullptr, &params.stop)
                       : _TevoGenericTestSctpRxCrcOffload(node, params.p, nullptr, &params.stop);
        EXPECT_EQ(status, c.status) << c.keys << " " << c.transmit << " " << c.offloads;
    }
}

// ---- five-tuple filters
// -----------------------------------------------------------------------------------------

TEST(KsvcFiveTuple, EveryFilterGetsATestEntryAndTheProtocolQueuesWhereTheFiltersTakeTheProtocol) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    const HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(h, HWA_FIVE_TUPLE_FILTER_TYPE);
    ASSERT_GE(filters, 8u) << "the g126 has five-tuple filters";
    u32 queues = HwaGetReceiveQueueCount(h);
    ASSERT_GT(queues, 1u);

    // The caller's table holds stale queue bytes: they must not reach the per-protocol queues.
    std::vector<HWA_TUPLE_FILTER> table(filters);
    std::memset(table.data(), 0, table.size() * sizeof(HWA_TUPLE_FILTER));
    for (HWA_TUPLE_FILTER& entry : table) {
        entry.Queue = 0xEE;
    }
    HWA_FIVE_TUPLE_FILTER_CONFIG request;
    std::memset(&request, 0, sizeof request);
    request.Table = table.data();
    ASSERT_EQ(_TevoKeltoSetupFiveTupleFilter(node, &request), 0u);

    EXPECT_EQ(request.ProtocolMask, 7u);
    EXPECT_EQ(request.ClearAllFilters, 1u);
    const u8 compare[8] = {0, 0x10, 0x08, 0x08, 0x10, 0x10, 0x10, 0x00};
    // A protocol's queue is the one of the filter that takes all its frames (types 2 and 3 leave the
    // port out); TCP, whose type-1 filters compare the port, keeps the default queue 0.
    u32 protocolQueue[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (u32 i = 0; i < filters; i++) {
        const HWA_TUPLE_FILTER& e = table[i];
        const u32 type = i % 7 + 1;
        EXPECT_EQ(e.Priority, type) << i;
        EXPECT_EQ(e.MaskFlags, compare[type]) << i;
        EXPECT_EQ(e.SourceAddress, i + 1) << i;
        EXPECT_EQ(e.DestinationAddress, i + 0x101) << i;
        EXPECT_EQ(e.SourcePort, 0u) << "left as the caller had it";
        EXPECT_EQ(e.DestinationPort, static_cast<u16>(i + 1)) << i;
        const u32 protocol = type == 1 ? 0 : type == 2 || type == 6 ? 1 : type == 3 ? 2 : i % 3;
        EXPECT_EQ(e.Protocol, protocol) << i;
        EXPECT_EQ(e.Queue, i % queues) << i;
        EXPECT_EQ(e.ControlFlag, 1u) << i;
        EXPECT_EQ(e.Disabled, 0u) << i;
        if (type <= 3) {
            protocolQueue[protocol] = type == 1 ? 0 : e.Queue;
        }
    }
    EXPECT_EQ(protocolQueue[1], 1u);
    EXPECT_EQ(protocolQueue[2], 2u);
    for (u32 p = 0; p < 3; p++) {
        EXPECT_EQ(request.QueueByProtocol[p], protocolQueue[p]) << p;
    }

    // The adapter holds the request and its own copy of the table.
    std::vector<HWA_TUPLE_FILTER> held(filters);
    HWA_FIVE_TUPLE_FILTER_CONFIG stored;
    std::memset(&stored, 0, sizeof stored);
    stored.Table = held.data();
    ASSERT_EQ(HwaGetFiveTupleFilters(h, &stored), 0u);
    EXPECT_EQ(stored.ProtocolMask, 7u);
    EXPECT_EQ(std::memcmp(stored.QueueByProtocol, request.QueueByProtocol, sizeof request.QueueByProtocol),
              0);
    EXPECT_EQ(std::memcmp(held.data(), table.data(), filters * sizeof(HWA_TUPLE_FILTER)), 0);

    request.Table = nullptr;
    EXPECT_EQ(_TevoKeltoSetupFiveTupleFilter(node, &request), 1u);
    EXPECT_EQ(_TevoKeltoSetupFiveTupleFilter(node, nullptr), 1u);
}

// The generic five-tuple test on the binding's filters: each entry's own frame lands on its filter's
// queue, and a derived TCP flow, whose port no filter names, on the default queue where the test expects it.
TEST(KsvcFiveTuple, TheFilterTestPassesOnAHealthyPort) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    node->FunctionTable.SetupFiveTupleFilter = _TevoKeltoSetupFiveTupleFilter;
    node->FunctionTable.TestFiveTupleFilters = _TevoGenericTestFiveTupleFilter;
    s32 stop = 0;
    EXPECT_EQ(TevoTestFiveTupleFilters(node, nullptr, &stop), 0u);
}

// ---- the VF mailbox
// -----------------------------------------------------------------------------------------------

TEST(KsvcMailbox, AWordFromThePfComesBackOnlyWhereThereIsAMailbox) {
    {
        DiagNodes pf = DiagNodes::WithVfs(1);
        ASSERT_TRUE(pf.ok()) << pf.error();
        DebugCapture debug(KsvcMask);
        EXPECT_EQ(_TevoKeltoTestIovMailbox(pf.Node(0)), 0u);
        const std::vector<std::string> lines = debug.Lines();
        EXPECT_TRUE(KsvcHas(lines, "_TevoKeltoTestIovMailbox Testing VF Mailbox"));
        EXPECT_TRUE(KsvcHas(lines, " Sending message 0xDEADBEEF from PF to VF0"));
        EXPECT_TRUE(KsvcHas(lines, " Receiving message on VF"));
        EXPECT_TRUE(KsvcHas(lines, " Mail sent successfully"));
    }

    // A port without virtual functions has no mailbox to carry the word.
    DiagNodes plain = DiagNodes::Looped();
    ASSERT_TRUE(plain.ok()) << plain.error();
    DebugCapture debug(KsvcMask);
    EXPECT_EQ(_TevoKeltoTestIovMailbox(plain.Node(0)), KsvcNotReceived);
    EXPECT_TRUE(KsvcHas(debug.Lines(),
                        " Message was not correct. Received nothing or 0x00000000 instead of 0xDEADBEEF"));
    EXPECT_EQ(_TevoKeltoTestIovMailbox(nullptr), 1u);
}

} // namespace
