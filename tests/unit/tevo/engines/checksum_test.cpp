// The checksum and CRC offload tests on gigabit nodes: transmit checksum insertion by phase (the zero
// IPv4 checksum only the hardware can fill, a port that inserts wrong checksums, the offload tag each
// phase picks from EnableOffloads), the receive IPv4 checksum verdicts, and SCTP CRC-32C insertion and
// checking. The port's fault keys (inject_bad_checksums, inject_checksum_misreports,
// inject_unreported_checksums) make the hardware wrong; the verdicts come from the gigabit callbacks of
// the test binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "device_api.h"
#include "frames.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_checksum.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;

constexpr HWA_DEBUG_MASK kCsumMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// A parameter record for one run, freed with the object.
struct CsumRun {
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    s32 stop = 0;
    explicit CsumRun(u64 packets, u32 offloads = 0) {
        params->PacketsToSend = packets;
        params->EnableOffloads = offloads;
    }
    ~CsumRun() { HwaFreeMemory(params, __FILE__, __LINE__); }
    CsumRun(const CsumRun&) = delete;
    CsumRun& operator=(const CsumRun&) = delete;
};

bool CsumHas(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The received and expected values of the transmit test's failure line; false when it was not printed.
bool CsumFailureLine(const std::vector<std::string>& lines, unsigned* received, unsigned* expected) {
    for (const std::string& line : lines) {
        if (std::sscanf(line.c_str(), "Checksum = 0x%4x.  Expected checksum = 0x%4x.", received, expected) ==
            2) {
            return true;
        }
    }
    return false;
}

// One g126 port in MAC loopback with the port's keys, its node open and started.
DiagNodes CsumLooped(const std::string& keys = "") {
    DiagNodes nodes = DiagNodes::Looped(keys);
    EXPECT_TRUE(nodes.ok()) << nodes.error();
    return nodes;
}

// ---- transmit checksum insertion ------------------------------------------------------------------------

TEST(CsumTx, EveryPhaseFindsTheInsertedChecksumsAndRestoresTheAdapter) {
    DiagNodes nodes = CsumLooped();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    CsumRun run(3);
    DebugCapture debug(kCsumMask);
    EXPECT_EQ(_TevoGenericTestTxChecksumOffload(node, run.params, nullptr, &run.stop), 0u);
    const std::vector<std::string> lines = debug.Lines();
    for (const char* line :
         {"Starting TX checksum offload (checksum insertion) test.", "Testing IPv4 TX checksum offload.",
          "Testing IPv4/TCP TX checksum offload.", "Testing IPv4/UDP TX checksum offload."}) {
        EXPECT_TRUE(CsumHas(lines, line)) << line;
    }
    EXPECT_EQ(node->TestStatistics.PacketsSent, 9u);
    // The caller's format is the last phase's; offloads off, link without loopback, adapter stopped.
    EXPECT_EQ(run.params->PacketFormat, 0xFFFFFFFFFF080001ull);
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
    HWA_LINK_SETTINGS link{};
    link.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkSettings(node->AdapterHandle, &link), 0u);
    EXPECT_EQ(link.LoopbackMode, 0u);
}

TEST(CsumTx, NoPacketsToSendPassesWithoutSending) {
    DiagNodes nodes = CsumLooped();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    CsumRun run(0);
    EXPECT_EQ(_TevoGenericTestTxChecksumOffload(node, run.params, nullptr, &run.stop), 0u);
    // Nothing to send means nothing to judge, even without the checks switched on.
    EXPECT_EQ(_TevoGenericTestRxChecksumOffload(node, run.params, nullptr, &run.stop), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
}

// The IPv4 phase sends the header checksum as zero: a port that inserts nothing (here the Ploe tag's
// offload mode, which the g126 cannot take) shows the zero it was sent, one that inserts a wrong value
// shows that value; the phases after a failing one do not run.
TEST(CsumTx, AChecksumTheHardwareDidNotInsertRightFails) {
    struct Case {
        const char* keys;
        u32 offloads;
        bool zero; // the received checksum is the zero sent; else the right one plus one
    };
    for (const Case& c :
         {Case{"inject_bad_checksums = 1", 0, false}, Case{"", TEVO_OFFLOAD_TAG_PLOE, true}}) {
        DiagNodes nodes = CsumLooped(c.keys);
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        ASSERT_NE(node, nullptr);
        CsumRun run(2, c.offloads);
        DebugCapture debug(kCsumMask);
        EXPECT_EQ(_TevoGenericTestTxChecksumOffload(node, run.params, nullptr, &run.stop), 0x486B701Au)
            << c.keys;
        const std::vector<std::string> lines = debug.Lines();
        EXPECT_TRUE(CsumHas(lines, "TX Checksum offload failure.")) << c.keys;
        EXPECT_FALSE(CsumHas(lines, "Testing IPv4/TCP TX checksum offload.")) << c.keys;
        unsigned received = 0, expected = 0;
        ASSERT_TRUE(CsumFailureLine(lines, &received, &expected)) << c.keys;
        EXPECT_EQ(received, c.zero ? 0u : (expected + 1) & 0xFFFF) << c.keys;
        EXPECT_NE(expected, 0u);
        EXPECT_EQ(node->TestStatistics.PacketsSent, 1u) << "the first bad frame ends the test";
        EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
    }
    // The wrong checksum was the first frame's only: the next run passes.
    DiagNodes nodes = CsumLooped("inject_bad_checksums = 1");
    CsumRun first(1), second(1);
    EXPECT_NE(_TevoGenericTestTxChecksumOffload(nodes.Node(0), first.params, nullptr, &first.stop), 0u);
    EXPECT_EQ(_TevoGenericTestTxChecksumOffload(nodes.Node(0), second.params, nullptr, &second.stop), 0u);
}

// The tag of each phase, seen on the wire through a loopback plug: Vaxt3 frames announce themselves as
// ESP (IP protocol 50) behind a plain Ethernet header. The g126 takes no tag offload, so its transport
// checksums come from the builder, and a Vaxt3 IPv4 phase goes out with the zero header checksum and
// ends the test.
TEST(CsumTx, EnableOffloadsPicksTheTagOfEachPhase) {
    enum Kind { kPlain, kVaxt3 };
    struct Case {
        u32 offloads;
        HWA_STATUS status;
        std::size_t phasesRun;
        Kind phases[3];
        u64 lastFormat;
    };
    const Case cases[] = {
        {0x20000001u, 0, 3, {kPlain, kVaxt3, kVaxt3}, 0xFFFFFFFFFF320001ull},
        {0x20000000u, 0x486B701Au, 1, {kVaxt3}, 0xFFFFFFFFFF2E0001ull},
        {0x00000001u, 0, 3, {kPlain, kPlain, kPlain}, 0xFFFFFFFFFF080001ull},
    };
    for (const Case& c : cases) {
        DiagNodes nodes(
            {{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", "wire = \"loopback\"\nautoneg_ms = 10\n"}});
        TEVO_ADAPTER_NODE* node = nodes.Open(0);
        ASSERT_NE(node, nullptr) << nodes.error();
        HWA_LINK_SETTINGS plug{};
        plug.Size = HWA_LINK_SETTINGS_SIZE;
        plug.AutoNegEnabled = 1;
        plug.AutoNegAdvertisedSpeedDuplex = HWA_LINK_1000_FULL;
        plug.ForcedSpeedDuplex = HWA_LINK_1000_FULL;
        CsumRun run(1, c.offloads);
        EXPECT_EQ(_TevoGenericTestTxChecksumOffload(node, run.params, &plug, &run.stop), c.status)
            << std::hex << c.offloads;
        EXPECT_EQ(run.params->PacketFormat, c.lastFormat) << std::hex << c.offloads;
        const auto& frames = DiagNodes::Wire().captured(nodes.Port(0));
        ASSERT_EQ(frames.size(), c.phasesRun) << std::hex << c.offloads;
        for (std::size_t phase = 0; phase < c.phasesRun; phase++) {
            const std::vector<u8>& f = frames[phase].bytes;
            ASSERT_GT(f.size(), 24u);
            EXPECT_EQ(f[12] << 8 | f[13], 0x0800) << std::hex << c.offloads << " phase " << phase;
            EXPECT_EQ(f[14 + 9] == 50 ? kVaxt3 : kPlain, c.phases[phase])
                << std::hex << c.offloads << " phase " << phase;
        }
    }
}

// ---- receive IPv4 checksum checking ----------------------------------------------------------------------

// Family callbacks that find every checksum good, and that never see a frame.
HWA_STATUS CsumAlwaysGood(TEVO_NODE, TEVO_TXRX_PARAMETERS*, TEVO_STOP_FLAG, BOOLEAN* good) {
    *good = TRUE;
    return 0;
}
HWA_STATUS CsumNothingCame(TEVO_NODE, TEVO_TXRX_PARAMETERS*, TEVO_STOP_FLAG, BOOLEAN*) {
    return 0xC86B7014u;
}

using CsumReceiveCallback = HWA_STATUS (*)(TEVO_NODE, TEVO_TXRX_PARAMETERS*, TEVO_STOP_FLAG, BOOLEAN*);

TEST(CsumRx, GoodAndCorruptedChecksumsAreJudgedByTheDescriptor) {
    DiagNodes nodes = CsumLooped();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    CsumRun run(4, HWA_OFFLOAD_RX_CHECKSUM_BIT8);
    run.params->PacketFormat = 0xFFFFFFFFFF060001ull;
    DebugCapture debug(kCsumMask);
    EXPECT_EQ(_TevoGenericTestRxChecksumOffload(node, run.params, nullptr, &run.stop), 0u);
    EXPECT_TRUE(CsumHas(debug.Lines(),
                        "Starting RX checksum offload test to see if valid/invalid checksums are "
                        "identified correctly."));
    EXPECT_EQ(node->TestStatistics.PacketsSent, 8u);
    EXPECT_EQ(run.params->PacketFormat, 0xFFFFFFFFFF060001ull) << "the caller's format is kept";
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
}

TEST(CsumRx, WrongOrMissingVerdictsFail) {
    struct Case {
        const char* keys;
        u32 offloads;
        bool ownCallback; // the gigabit binding's verdict; else `callback`
        CsumReceiveCallback callback;
        HWA_STATUS status;
        const char* line;
        u64 sent;
    };
    const u32 check = HWA_OFFLOAD_RX_CHECKSUM_BIT8;
    const Case cases[] = {
        // The checks are off: the descriptor says nothing about the IPv4 checksum.
        {"", 0, true, nullptr, 0x486B701Au, "IPv4 checksum test failed to set IPCS in RX descriptor.", 1},
        {"inject_unreported_checksums = 1", check, true, nullptr, 0x486B701Au,
         "IPv4 checksum test failed to set IPCS in RX descriptor.", 1},
        {"inject_checksum_misreports = 1", check, true, nullptr, 0x486B701Au,
         "IPv4 valid checksum set IPE bit in RX descriptor incorrectly.", 1},
        {"", check, false, CsumNothingCame, 0xC86B7014u, "No packet received in IPV4 checksum test.", 1},
        // A family that finds every checksum good fails on the first corrupted frame.
        {"", check, false, CsumAlwaysGood, 0x486B701Au,
         "IPv4 invalid checksum test failed to set IPE bit in RX descriptor correctly.", 3},
        // Without the callback no checksum counts as good.
        {"", check, false, nullptr, 0x486B701Au,
         "IPv4 valid checksum set IPE bit in RX descriptor incorrectly.", 1},
    };
    for (const Case& c : cases) {
        DiagNodes nodes = CsumLooped(c.keys);
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        ASSERT_NE(node, nullptr);
        if (!c.ownCallback) {
            node->FunctionTable.ReceiveExpectedPacket = c.callback;
        }
        CsumRun run(2, c.offloads);
        run.params->PacketFormat = 0xFFFFFFFFFF060001ull;
        DebugCapture debug(kCsumMask);
        EXPECT_EQ(_TevoGenericTestRxChecksumOffload(node, run.params, nullptr, &run.stop), c.status)
            << c.line;
        EXPECT_TRUE(CsumHas(debug.Lines(), c.line)) << c.keys;
        EXPECT_EQ(node->TestStatistics.PacketsSent, c.sent) << c.line;
        EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
    }
}

// ---- SCTP CRC-32C ---------------------------------------------------------------------------------------

TEST(CsumSctp, TransmitFindsTheInsertedCrc) {
    DiagNodes nodes = CsumLooped();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    CsumRun run(1, HWA_OFFLOAD_L4_HEADER_CHECKSUM);
    run.params->AcceptBroadcastPackets = 1;
    DebugCapture debug(kCsumMask);
    EXPECT_EQ(_TevoGenericTestSctpTxCrcOffload(node, run.params, nullptr, &run.stop), 0u);
    EXPECT_TRUE(CsumHas(debug.Lines(), "Starting SCTP TX CRC offload (Checksum insertion) test."));
    EXPECT_EQ(node->TestStatistics.PacketsSent, 100u);
    EXPECT_EQ(run.params->PacketFormat, 0xFFFFFFFFFF0C0001ull);
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
}

// A revision-0 g129 sends whole 128-byte blocks: the zeros the send pads an SCTP frame with go out with it,
// and the CRC the port inserts runs over them too.
TEST(CsumSctp, TransmitOnABlockSendingPortExpectsTheCrcOfThePaddedFrame) {
    DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g129", "", "gbe-g129"}});
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Open(0);
    ASSERT_NE(node, nullptr) << nodes.error();
    ASSERT_EQ(DiagNodes::Start(node), 0u);
    ASSERT_EQ(_TevoSentFrameLength(node->AdapterHandle, 390), 512u);
    CsumRun run(1, HWA_OFFLOAD_L4_HEADER_CHECKSUM);
    run.params->AcceptBroadcastPackets = 1;
    DebugCapture debug(kCsumMask);
    EXPECT_EQ(_TevoGenericTestSctpTxCrcOffload(node, run.params, nullptr, &run.stop), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 100u);
}

TEST(CsumSctp, TransmitFailures) {
    struct Case {
        const char* keys;
        u32 offloads;
        BOOLEAN broadcast;
        bool withCallback;
        HWA_STATUS status;
        u64 sent;
    };
    const Case cases[] = {
        // The port inserts a CRC with one bit wrong.
        {"inject_bad_checksums = 1", HWA_OFFLOAD_L4_HEADER_CHECKSUM, 1, true, 0x486B701Au, 1},
        // No insertion asked for: the frame keeps the zero CRC it was sent with.
        {"", 0, 1, true, 0x486B701Au, 1},
        // A broadcast frame counts only with AcceptBroadcastPackets.
        {"", HWA_OFFLOAD_L4_HEADER_CHECKSUM, 0, true, 0x486B701Au, 1},
        {"", HWA_OFFLOAD_L4_HEADER_CHECKSUM, 1, false, HWA_NOT_IMPLEMENTED, 1},
    };
    for (const Case& c : cases) {
        DiagNodes nodes = CsumLooped(c.keys);
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        ASSERT_NE(node, nullptr);
        if (!c.withCallback) {
            node->FunctionTable.VerifySctpCrcOffload = nullptr;
        }
        CsumRun run(1, c.offloads);
        run.params->AcceptBroadcastPackets = c.broadcast;
        DebugCapture debug(kCsumMask);
        EXPECT_EQ(_TevoGenericTestSctpTxCrcOffload(node, run.params, nullptr, &run.stop), c.status) << c.keys;
        EXPECT_EQ(node->TestStatistics.PacketsSent, c.sent) << c.keys;
        EXPECT_EQ(CsumHas(debug.Lines(), "No packet received in SCTP Tx checksum offload test."),
                  !c.broadcast);
    }
}

// The SCTP tests take their frames off queue 0 whatever the current receive queue is.
TEST(CsumSctp, ReceiveTellsIntactFromCorruptedCrcsOnQueueZero) {
    DiagNodes nodes = CsumLooped();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    CsumRun run(1, HWA_OFFLOAD_RX_OFFLOAD_BIT11);
    run.params->AcceptBroadcastPackets = 1;
    run.params->DontResetAdapter = 1; // a reset would make queue 0 current again
    ASSERT_EQ(HwaSetCurrentRxQueue(node->AdapterHandle, 1), 0u);
    DebugCapture debug(kCsumMask);
    EXPECT_EQ(_TevoGenericTestSctpRxCrcOffload(node, run.params, nullptr, &run.stop), 0u);
    EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), 1u);
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_TRUE(CsumHas(lines, "Starting SCTP RX CRC offload test."));
    EXPECT_TRUE(CsumHas(lines, "Testing SCTP RX CRC offload: Test Pass - 0."));
    EXPECT_TRUE(CsumHas(lines, "Testing SCTP RX CRC offload: Test Pass - 1."));
    EXPECT_EQ(node->TestStatistics.PacketsSent, 200u);
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
}

TEST(CsumSctp, ReceiveFailures) {
    struct Case {
        const char* keys;
        u32 offloads;
        BOOLEAN broadcast;
        HWA_STATUS status;
        u64 sent;
    };
    const Case cases[] = {
        // The CRC check is off: no frame is reported as checked.
        {"", 0, 1, 0x486B701Au, 1},
        // An intact CRC reported wrong.
        {"inject_checksum_misreports = 1", HWA_OFFLOAD_RX_OFFLOAD_BIT11, 1, 0x486B701Au, 1},
        // No frame counts as received: the broadcast frames are not taken without AcceptBroadcastPackets.
        {"", HWA_OFFLOAD_RX_OFFLOAD_BIT11, 0, 0x486B701Au, 1},
    };
    for (const Case& c : cases) {
        DiagNodes nodes = CsumLooped(c.keys);
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        ASSERT_NE(node, nullptr);
        CsumRun run(1, c.offloads);
        run.params->AcceptBroadcastPackets = c.broadcast;
        EXPECT_EQ(_TevoGenericTestSctpRxCrcOffload(node, run.params, nullptr, &run.stop), c.status) << c.keys;
        EXPECT_EQ(node->TestStatistics.PacketsSent, c.sent) << c.keys;
    }
}

// What the receive test hands the family per frame: the pass, the expected CRC (none) and a frame whose
// CRC is intact in pass 0 and has its first byte raised by one in pass 1.
struct CsumSctpCall {
    u32 pass;
    u32 expected;
    int crcState; // 0 intact, 1 first byte plus one, -1 anything else
};
std::vector<CsumSctpCall> g_csumSctpCalls;

HWA_STATUS CsumRecordSctp(TEVO_NODE, u32*, u32 expectedCrc, u8* frame, BOOLEAN pass) {
    namespace fr = kestrup_test::frames;
    const std::size_t length = fr::kIpOffset + (static_cast<std::size_t>(frame[16]) << 8 | frame[17]);
    std::vector<u8> l4(frame + fr::kL4Offset, frame + length);
    const u8 stored[4] = {l4[8], l4[9], l4[10], l4[11]};
    l4[8] = l4[9] = l4[10] = l4[11] = 0;
    const u32 crc = fr::Crc32c(l4);
    const u8 right[4] = {static_cast<u8>(crc), static_cast<u8>(crc >> 8), static_cast<u8>(crc >> 16),
                         static_cast<u8>(crc >> 24)};
    int state = -1;
    if (std::equal(stored, stored + 4, right)) {
        state = 0;
    } else if (stored[0] == static_cast<u8>(right[0] + 1) && std::equal(stored + 1, stored + 4, right + 1)) {
        state = 1;
    }
    g_csumSctpCalls.push_back({pass, expectedCrc, state});
    return 0;
}

TEST(CsumSctp, ReceivePassOneCorruptsTheFirstCrcByte) {
    DiagNodes nodes = CsumLooped();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    node->FunctionTable.VerifySctpCrcOffload = CsumRecordSctp;
    g_csumSctpCalls.clear();
    CsumRun run(1);
    run.params->AcceptBroadcastPackets = 1;
    EXPECT_EQ(_TevoGenericTestSctpRxCrcOffload(node, run.params, nullptr, &run.stop), 0u);
    ASSERT_EQ(g_csumSctpCalls.size(), 200u);
    for (std::size_t i = 0; i < g_csumSctpCalls.size(); i++) {
        const u32 pass = i < 100 ? 0 : 1;
        EXPECT_EQ(g_csumSctpCalls[i].pass, pass) << i;
        EXPECT_EQ(g_csumSctpCalls[i].expected, 0u) << i;
        EXPECT_EQ(g_csumSctpCalls[i].crcState, static_cast<int>(pass)) << i;
    }
}

TEST(CsumTests, NullArgumentsAreRefused) {
    s32 stop = 0;
    TEVO_TXRX_PARAMETERS params{};
    EXPECT_EQ(_TevoGenericTestTxChecksumOffload(nullptr, &params, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoGenericTestRxChecksumOffload(nullptr, &params, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoGenericTestSctpTxCrcOffload(nullptr, &params, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoGenericTestSctpRxCrcOffload(nullptr, &params, nullptr, &stop), HWA_PARAMETER_INVALID);
}

} // namespace
