// The basic generic tests on gigabit nodes of the simulated machine: link, EEPROM, transmit, receive,
// fixed count, transmit-and-receive, variable size, time to link and the spanning-tree wait. The
// nodes' ports are looped, cabled, unplugged, on a scripted partner (an echoing peer, a bridge that
// sends spanning-tree frames, a line that flops), or a fibre port; times are the machine's virtual
// time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwadevice.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "test_machine.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_basic.h"
#include "tevodiag_frame.h"
#include "tevodiag_loops.h"
#include "tevodiag_ring.h"
#include "tevopacket.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagLinkSettings;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

constexpr HWA_STATUS kBasicLinkTestFailed = 0xC86B8007u;
constexpr HWA_STATUS kBasicEepromTestFailed = 0xC86B8006u;
constexpr HWA_STATUS kBasicEepromUnconfigured = 0x486B7019u;
constexpr HWA_STATUS kBasicNoLink = 0xC86A2008u;
constexpr HWA_STATUS kBasicNotImplemented = 0xC86A0003u;
constexpr HWA_STATUS kBasicNothingReceived = 0xC86B7014u;
constexpr u32 kBasicTtlFailed = 0xFFFFFFFFu;

const u8 kBasicBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

u64 BasicNowMs() {
    return HwaGetTimeStamp() / HwaGetTimeStampsPerMillisecond();
}

// One g126 port with the keys, its node open and started (nothing waited for).
DiagNodes BasicPort(const std::string& keys) {
    DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", keys}});
    if (nodes.ok() && nodes.Open(0) != nullptr) {
        (void)DiagNodes::Start(nodes.Node(0));
    }
    return nodes;
}

// A node on a port of another gigabit model (its [[pci]] entry at 0000:06:00.0).
DiagNodes BasicOtherModel(const std::string& entry, TEVO_ADAPTER_NODE** node) {
    DiagNodes nodes({}, "[[pci]]\naddress = \"0000:06:00.0\"\n" + entry + "\n");
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 6, 0, 0);
    *node = nodes.ok() ? nodes.OpenLocation(location, kestrup_test::kDiagNodeFlags) : nullptr;
    return nodes;
}

TEVO_TXRX_PARAMETERS BasicParams() {
    TEVO_TXRX_PARAMETERS params{};
    params.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
    params.PacketSize = 128;
    params.TxQueueNumber = 0;
    params.RxQueueNumber = 0;
    params.TxPacketPacingDisabled = TRUE;
    return params;
}

// A periodic callback that sets the stop flag once the node has received `after` frames (or after
// `after` runs when counting runs).
struct BasicStopper {
    TEVO_ADAPTER_NODE* node = nullptr;
    s32* stop = nullptr;
    u64 after = 0;
    bool countRuns = false;
    u64 runs = 0;
};

void BasicStopperRun(void* context) {
    BasicStopper& s = *static_cast<BasicStopper*>(context);
    s.runs++;
    const u64 seen = s.countRuns ? s.runs : s.node->TestStatistics.PacketsReceived;
    if (seen >= s.after) {
        *s.stop = 1;
    }
}

// A stand-in for a family's TransmitSamePacket / TransmitAndReceiveSamePacket that records its calls.
struct BasicSlotCalls {
    u32 calls = 0;
    u8 destination[6] = {};
    u16 length = 0;
    HWA_STATUS answer = 0;
};
BasicSlotCalls g_basicSlot;

HWA_STATUS BasicRecordingSlot(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*, u8* destination, u16 length, void*,
                              TEVO_STOP_FLAG) {
    g_basicSlot.calls++;
    if (destination != nullptr) {
        std::memcpy(g_basicSlot.destination, destination, 6);
    }
    g_basicSlot.length = length;
    return g_basicSlot.answer;
}

// The adapter's confirmed transmit, failing from the third frame on.
constexpr HWA_STATUS kBasicTransmitFailure = 0xC86A2004u;
HWA_STATUS (*g_basicRealConfirm)(HWA_ADAPTER_HANDLE, u32, void*, u32, u32, void*) = nullptr;
u32 g_basicConfirms = 0;

HWA_STATUS BasicConfirmTwice(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, u32 timeoutMs,
                             void* options) {
    return ++g_basicConfirms > 2 ? kBasicTransmitFailure
                                 : g_basicRealConfirm(handle, queue, data, size, timeoutMs, options);
}

// ---- link ------------------------------------------------------------------------------------------------

TEST(BasicLink, PassesWithLinkAndFailsWithoutIt) {
    s32 stop = 0;
    {
        DiagNodes looped = DiagNodes::Looped();
        ASSERT_TRUE(looped.ok()) << looped.error();
        EXPECT_EQ(_TevoGenericTestLink(looped.Node(0), &stop), 0u);
    }

    DiagNodes unplugged = BasicPort("wire = \"unplugged\"\n");
    ASSERT_TRUE(unplugged.ok()) << unplugged.error();
    TEVO_ADAPTER_NODE* node = unplugged.Node(0);
    ASSERT_NE(node, nullptr) << unplugged.error();
    const u64 before = BasicNowMs();
    EXPECT_EQ(_TevoGenericTestLink(node, &stop), kBasicLinkTestFailed);
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_WAITING_FOR_LINK);
    // The default link time-out of 20 s was waited out.
    EXPECT_GE(BasicNowMs() - before, 20000u);
    EXPECT_STREQ(TevoGetStatusText(kBasicLinkTestFailed, nullptr), "Link test failed");

    EXPECT_EQ(_TevoGenericTestLink(nullptr, &stop), 1u);
}

// ---- EEPROM --------------------------------------------------------------------------------------------

TEST(BasicEeprom, ChecksumAndSizeWord) {
    // A g108 with an SPI EEPROM keeps a size word (word 0x12) that the adapter verifies.
    TEVO_ADAPTER_NODE* node = nullptr;
    DiagNodes nodes = BasicOtherModel("model = \"gbe-legacy\"\nchip = \"g108\"\neeprom = \"spi\"\n", &node);
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_NE(node, nullptr) << nodes.error();
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    constexpr u32 kChecksumWord = 0x3F;

    ASSERT_EQ(HwaVerifyEepromChecksum(handle), 0u);
    // The first look at the part after the opening settles its addressing.
    (void)HwaVerifyEepromSizeWord(handle);
    ASSERT_EQ(HwaVerifyEepromSizeWord(handle), 0u);
    EXPECT_EQ(_TevoGenericTestEeprom(node, kChecksumWord), 0u);

    // A good checksum with a size word that does not verify: a warning, not a failure.
    constexpr u32 kSizeWord = 0x12;
    u16 size = 0;
    ASSERT_EQ(HwaReadEeprom16(handle, kSizeWord, &size), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle, kSizeWord, static_cast<u16>(size ^ 0x0400)), 0u);
    ASSERT_EQ(HwaUpdateEepromChecksum(handle), 0u);
    EXPECT_EQ(_TevoGenericTestEeprom(node, kChecksumWord), kBasicEepromUnconfigured);
    EXPECT_STREQ(TevoGetStatusText(kBasicEepromUnconfigured, nullptr), "EEPROM is unconfigured");

    // An adapter without the size-word operation passes.
    HWA_ADAPTER_FUNCTIONS& ops = _HwaHandleToAdapterStructure(handle)->Functions;
    const auto verify = ops.VerifyEepromSizeWord;
    ops.VerifyEepromSizeWord = nullptr;
    EXPECT_EQ(_TevoGenericTestEeprom(node, kChecksumWord), 0u);
    ops.VerifyEepromSizeWord = verify;

    // A wrong checksum is reported before the size word is looked at.
    u16 checksum = 0;
    ASSERT_EQ(HwaReadEeprom16(handle, kChecksumWord, &checksum), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle, kChecksumWord, static_cast<u16>(checksum + 1)), 0u);
    EXPECT_EQ(_TevoGenericTestEeprom(node, kChecksumWord), kBasicEepromTestFailed);
    EXPECT_STREQ(TevoGetStatusText(kBasicEepromTestFailed, nullptr), "EEPROM test failed");
    // A checksum word the EEPROM does not have cannot be found good.
    EXPECT_EQ(_TevoGenericTestEeprom(node, 0x100000u), kBasicEepromTestFailed);
    EXPECT_EQ(_TevoGenericTestEeprom(nullptr, kChecksumWord), 1u);
}

TEST(BasicEeprom, ChecksumOnlyWhereNoSizeWordIsKept) {
    // The g126 keeps no size word of this kind: only its checksum counts.
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_EQ(HwaWriteEeprom16(node->AdapterHandle, 0x12, 0x1234), 0u);
    ASSERT_EQ(HwaUpdateEepromChecksum(node->AdapterHandle), 0u);
    EXPECT_EQ(_TevoGenericTestEeprom(node, 0x3F), 0u);
}

// ---- transmit
// ----------------------------------------------------------------------------------------------

TEST(BasicTransmit, ChoosesTheRepeatedFrameOrThePerFrameLoop) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    node->FunctionTable.TransmitSamePacket = BasicRecordingSlot;
    s32 stop = 0;
    struct Case {
        const char* name;
        u64 format;
        BOOLEAN randomData;
        BOOLEAN randomSize;
        u32 offloads;
        bool sameFrame; // the family's TransmitSamePacket, else the per-frame loop
    } const cases[] = {
        {"fixed frames", TEVO_DEFAULT_PACKET_FORMAT, FALSE, FALSE, 0, true},
        {"fast random, whatever the flags say",
         TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_RANDOM_2), TRUE, TRUE, 1, true},
        {"random data", TEVO_DEFAULT_PACKET_FORMAT, TRUE, FALSE, 0, false},
        {"random size", TEVO_DEFAULT_PACKET_FORMAT, FALSE, TRUE, 0, false},
        {"random payload format", TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_RANDOM), FALSE, FALSE,
         0, false},
        {"an offload", TEVO_DEFAULT_PACKET_FORMAT, FALSE, FALSE, 0x1, false},
        {"a tag kind only", TEVO_DEFAULT_PACKET_FORMAT, FALSE, FALSE, 0x10000001u, true},
    };
    for (const Case& c : cases) {
        g_basicSlot = {};
        TEVO_TXRX_PARAMETERS params = BasicParams();
        params.PacketFormat = c.format;
        params.GenerateRandomPacketData = c.randomData;
        params.GenerateRandomPacketSize = c.randomSize;
        params.MinRandomPacketSize = 64;
        params.MaxRandomPacketSize = 256;
        params.EnableOffloads = c.offloads;
        params.PacketsToSend = 3;
        node->TestStatistics = {};
        EXPECT_EQ(_TevoGenericTestTransmit(node, &params, nullptr, nullptr, 0, nullptr, &stop), 0u) << c.name;
        EXPECT_EQ(g_basicSlot.calls, c.sameFrame ? 1u : 0u) << c.name;
        EXPECT_EQ(node->TestStatistics.PacketsSent, c.sameFrame ? 0u : 3u) << c.name;
        EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_TRANSMITTING) << c.name;
        if (c.sameFrame) {
            EXPECT_EQ(std::memcmp(g_basicSlot.destination, kBasicBroadcast, 6), 0) << c.name;
        }
        if (c.format == TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_RANDOM)) {
            EXPECT_EQ(params.GenerateRandomPacketData, TRUE);
        }
    }
    node->FunctionTable.TransmitSamePacket = nullptr;
    TEVO_TXRX_PARAMETERS params = BasicParams();
    EXPECT_EQ(_TevoGenericTestTransmit(node, &params, nullptr, nullptr, 0, nullptr, &stop),
              kBasicNotImplemented);
    EXPECT_EQ(_TevoGenericTestTransmit(nullptr, &params, nullptr, nullptr, 0, nullptr, &stop), 1u);
    EXPECT_EQ(_TevoGenericTestTransmit(node, nullptr, nullptr, nullptr, 0, nullptr, &stop), 1u);
}

TEST(BasicTransmit, StartsAStoppedAdapterAndSendsOnTheRing) {
    DiagNodes nodes = DiagNodes::WithPeer("");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    node->FunctionTable.TransmitSamePacket = _TevoGenericTransmitSamePacket;
    ASSERT_EQ(HwaStopAdapter(node->AdapterHandle), 0u);
    DiagNodes::Wire().clearCaptured(nodes.Port(0));
    TEVO_TXRX_PARAMETERS params = BasicParams();
    params.PacketsToSend = 4;
    params.IgnoreLinkStatus = TRUE;
    s32 stop = 0;
    EXPECT_EQ(_TevoGenericTestTransmit(node, &params, nullptr, nullptr, 0, nullptr, &stop), 0u);
    const auto& captured = DiagNodes::Wire().captured(nodes.Port(0));
    ASSERT_GE(captured.size(), 4u) << "the stopped adapter was started and its transmitter enabled";
    EXPECT_EQ(std::memcmp(captured.front().bytes.data(), kBasicBroadcast, 6), 0);
}

// ---- receive
// ------------------------------------------------------------------------------------------------

TEST(BasicReceive, RunsTheReceiveLoopUntilStopped) {
    // The partner is a bridge: its spanning-tree frames arrive every millisecond.
    DiagNodes nodes = DiagNodes::WithPeer("partner_bpdu_ms = 1");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    s32 stop = 0;
    BasicStopper stopper{node, &stop, 3};
    ASSERT_EQ(TevoRegisterCallback(node, BasicStopperRun, 1, &stopper), 0u);
    TEVO_TXRX_PARAMETERS params = BasicParams();
    node->TestStatistics = {};
    EXPECT_EQ(_TevoGenericTestReceive(node, &params, nullptr, 0, 0, &stop), 0u);
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_RECEIVING);
    EXPECT_GE(node->TestStatistics.PacketsReceived, 3u);
    (void)TevoUnregisterCallback(node);
    EXPECT_EQ(_TevoGenericTestReceive(nullptr, &params, nullptr, 0, 0, &stop), 1u);
}

// ---- fixed count
// -------------------------------------------------------------------------------------------

TEST(BasicFixedCount, TransmitSendsItsCountOnTheLoopback) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    TEVO_TXRX_PARAMETERS params = BasicParams();
    params.PacketsToSend = 5;
    params.PacketSize = 100;
    HWA_LINK_SETTINGS settings = DiagLinkSettings(HWA_LOOPBACK_MAC);
    s32 progress = 0;
    const u64 before = BasicNowMs();
    EXPECT_EQ(_TevoGenericTestFixedCountTransmit(node, &settings, &params, reinterpret_cast<u64>(&progress)),
              0u);
    // The 5-second wait after the link and the 1-second wait before the stop.
    EXPECT_GE(BasicNowMs() - before, 6000u);
    EXPECT_EQ(progress, TEVO_FIXED_COUNT_RUNNING);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 5u);
}

TEST(BasicFixedCount, TransmitWithoutLinkWaitsAndSendsNothing) {
    DiagNodes nodes = BasicPort("wire = \"unplugged\"\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS params = BasicParams();
    params.PacketsToSend = 5;
    HWA_LINK_SETTINGS settings = DiagLinkSettings(HWA_LOOPBACK_NONE);
    DiagNodes::Wire().clearCaptured(nodes.Port(0));
    s32 progress = 0;
    const u64 before = BasicNowMs();
    EXPECT_EQ(_TevoGenericTestFixedCountTransmit(node, &settings, &params, reinterpret_cast<u64>(&progress)),
              kBasicNoLink);
    EXPECT_EQ(progress, TEVO_FIXED_COUNT_DONE);
    // The link wait (20 s), then the 5 s wait that follows it even without link.
    EXPECT_GE(BasicNowMs() - before, 26000u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
    EXPECT_TRUE(DiagNodes::Wire().captured(nodes.Port(0)).empty());
}

// Frames larger than the frame buffer (16384 bytes and room for a fabric tag) are refused before the
// adapter is touched; the largest frame that fits runs.
TEST(BasicFixedCount, FramesBeyondTheBufferAreRefused) {
    constexpr u32 kRoom = TEVO_BASIC_BUFFER_SIZE + 8;
    for (u32 size : {kRoom, kRoom + 1}) {
        SCOPED_TRACE(size);
        DiagNodes nodes = BasicPort("wire = \"unplugged\"\n");
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        ASSERT_NE(node, nullptr);
        TEVO_TXRX_PARAMETERS params = BasicParams();
        params.PacketsToSend = 5;
        params.PacketSize = size;
        HWA_LINK_SETTINGS settings = DiagLinkSettings(HWA_LOOPBACK_NONE);
        s32 progress = 0;
        EXPECT_EQ(
            _TevoGenericTestFixedCountTransmit(node, &settings, &params, reinterpret_cast<u64>(&progress)),
            size <= kRoom ? kBasicNoLink : 1u);
        EXPECT_EQ(progress, size <= kRoom ? TEVO_FIXED_COUNT_DONE : 0);
    }
}

TEST(BasicFixedCount, TransmitEndsAtAFailedTransmission) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // The adapter confirms two frames and then fails a transmission.
    HWA_ADAPTER_FUNCTIONS& ops = _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
    g_basicRealConfirm = ops.TransmitDataOnQueueAndConfirm;
    g_basicConfirms = 0;
    ops.TransmitDataOnQueueAndConfirm = BasicConfirmTwice;
    TEVO_TXRX_PARAMETERS params = BasicParams();
    params.PacketsToSend = 5;
    HWA_LINK_SETTINGS settings = DiagLinkSettings(HWA_LOOPBACK_MAC);
    EXPECT_EQ(_TevoGenericTestFixedCountTransmit(node, &settings, &params, 0), kBasicTransmitFailure);
    EXPECT_EQ(g_basicConfirms, 3u) << "the failed transmission ends the sending";
    EXPECT_EQ(node->TestStatistics.PacketsSent, 2u);
    ops.TransmitDataOnQueueAndConfirm = g_basicRealConfirm;
}

TEST(BasicFixedCount, ReceiveCountsUntilItsTarget) {
    DiagNodes nodes = DiagNodes::WithPeer("partner_bpdu_ms = 1");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    HWA_LINK_SETTINGS settings = DiagLinkSettings(HWA_LOOPBACK_NONE);
    const struct {
        u64 target;
        u64 received;
    } cases[] = {{4, 4}, {0, 1}}; // 0: the first frame already is not below the target
    for (const auto& c : cases) {
        TEVO_TXRX_PARAMETERS params = BasicParams();
        params.PacketsToReceive = c.target;
        s32 progress = 0;
        EXPECT_EQ(
            _TevoGenericTestFixedCountReceive(node, &settings, &params, reinterpret_cast<u64>(&progress)), 0u)
            << c.target;
        EXPECT_EQ(progress, TEVO_FIXED_COUNT_DONE);
        EXPECT_EQ(node->TestStatistics.PacketsReceived, c.received) << c.target;
    }
    TEVO_TXRX_PARAMETERS params = BasicParams();
    EXPECT_EQ(_TevoGenericTestFixedCountReceive(nullptr, &settings, &params, 0), 1u);
}

// ---- transmit and receive
// -------------------------------------------------------------------------------------

TEST(BasicTransmitAndReceive, HandsTheFrameToTheFamilyEngine) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    s32 stop = 0;
    TEVO_TXRX_PARAMETERS params = BasicParams();

    g_basicSlot = {};
    g_basicSlot.answer = 0x1234;
    node->FunctionTable.TransmitAndReceiveSamePacket = BasicRecordingSlot;
    u8 data[4] = {1, 2, 3, 4};
    EXPECT_EQ(_TevoGenericTestTransmitAndReceive(node, &params, nullptr, nullptr, 4, data, &stop), 0x1234u);
    EXPECT_EQ(std::memcmp(g_basicSlot.destination, kBasicBroadcast, 6), 0);
    EXPECT_EQ(g_basicSlot.length, 4u);
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING);
    u8 peer[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};
    (void)_TevoGenericTestTransmitAndReceive(node, &params, nullptr, peer, 0x12345, data, &stop);
    EXPECT_EQ(std::memcmp(g_basicSlot.destination, peer, 6), 0);
    EXPECT_EQ(g_basicSlot.length, 0xFFFFu) << "a length beyond 16 bits is cut, not wrapped";

    // On the loopback with the ring engine: what is sent comes back.
    node->FunctionTable.TransmitAndReceiveSamePacket = _TevoGenericTransmitAndReceiveSamePacket;
    params.PacketsToSend = 8;
    params.IgnoreLinkStatus = TRUE;
    node->TestStatistics = {};
    EXPECT_EQ(_TevoGenericTestTransmitAndReceive(node, &params, nullptr, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_GE(node->TestStatistics.PacketsSent, 8u);

    node->FunctionTable.TransmitAndReceiveSamePacket = nullptr;
    EXPECT_EQ(_TevoGenericTestTransmitAndReceive(node, &params, nullptr, nullptr, 0, nullptr, &stop),
              kBasicNotImplemented);
    EXPECT_EQ(_TevoGenericTestTransmitAndReceive(nullptr, &params, nullptr, nullptr, 0, nullptr, &stop), 1u);
}

// ---- variable size
// -------------------------------------------------------------------------------------------

struct BasicVariableRun {
    HWA_STATUS result = 0;
    u8 destination[6] = {1, 2, 3, 4, 5, 6};
    TEVO_TXRX_PARAMETERS params{};
};

BasicVariableRun BasicRunVariableSize(TEVO_ADAPTER_NODE* node, u64 stopAfterRuns) {
    BasicVariableRun run;
    run.params = BasicParams();
    run.params.MinRandomPacketSize = 60;
    run.params.MaxRandomPacketSize = 1514;
    run.params.IgnoreLinkStatus = TRUE;
    s32 stop = 0;
    BasicStopper stopper{node, &stop, stopAfterRuns, true};
    (void)TevoRegisterCallback(node, BasicStopperRun, 1, &stopper);
    run.result = _TevoGenericTestVariableSizeTransmitAndReceive(
        node, &run.params, reinterpret_cast<u64>(run.destination), &stop);
    (void)TevoUnregisterCallback(node);
    return run;
}

TEST(BasicVariableSize, RandomSizesComeBackIntactOnTheLoopback) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    node->TestStatistics = {};
    const BasicVariableRun run = BasicRunVariableSize(node, 20);
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(std::memcmp(run.destination, kBasicBroadcast, 6), 0) << "the caller's buffer is overwritten";
    EXPECT_EQ(run.params.PacketFormat, TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_INCREMENTING));
    EXPECT_EQ(run.params.GenerateRandomPacketSize, TRUE);
    EXPECT_GE(node->TestStatistics.PacketsReceived, 5u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 0u);
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING);
}

TEST(BasicVariableSize, AnAlteredFrameEndsTheRunWithItsDump) {
    // The partner echoes every frame and alters byte 44 of every second echo.
    DiagNodes nodes = DiagNodes::WithPeer("partner_echo = true\npartner_corrupt_every = 2");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    DebugCapture debug(TEVO_DEBUG_TEST_ERRORS);
    const BasicVariableRun run = BasicRunVariableSize(node, 1000);
    EXPECT_EQ(run.result, 1u);
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    EXPECT_NE(debug.Text().find("\n-- END OF RX PACKET DATA---\n"), std::string::npos);
}

// A partner on the cable sends 802.3 frames of the test's kind with one payload byte altered: every byte
// from 14 up to the end the length field gives is checked, the first and last ones included.
struct BasicAlteredPartner {
    TEVO_ADAPTER_NODE* partner = nullptr;
    s32* stop = nullptr;
    u32 altered = 0; // byte offset, 0 for none
    u32 runs = 0;
};

void BasicAlteredPartnerRun(void* context) {
    BasicAlteredPartner& p = *static_cast<BasicAlteredPartner*>(context);
    constexpr u32 kLength = 200;
    if (++p.runs <= 3) {
        std::vector<u8> frame(kLength);
        std::memcpy(frame.data(), kBasicBroadcast, 6);
        std::memcpy(frame.data() + 6, p.partner->MacAddress, 6);
        frame[12] = 0;
        frame[13] = kLength - 14;
        for (u32 i = 14; i < kLength; i++) {
            frame[i] = static_cast<u8>(i - 14);
        }
        if (p.altered != 0) {
            frame[p.altered] ^= 0x5A;
        }
        EXPECT_EQ(DiagNodes::Send(p.partner, frame), 0u);
    } else if (p.runs >= 20) {
        *p.stop = 1;
    }
}

TEST(BasicVariableSize, EveryPayloadByteIsChecked) {
    for (u32 altered : {0u, 14u, 20u, 43u, 199u}) {
        SCOPED_TRACE(altered);
        DiagNodes nodes = DiagNodes::Cabled();
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        node->TestStatistics = {};
        TEVO_TXRX_PARAMETERS params = BasicParams();
        params.MinRandomPacketSize = 60;
        params.MaxRandomPacketSize = 1514;
        params.IgnoreLinkStatus = TRUE;
        s32 stop = 0;
        BasicAlteredPartner partner{nodes.Node(1), &stop, altered, 0};
        (void)TevoRegisterCallback(node, BasicAlteredPartnerRun, 1, &partner);
        const HWA_STATUS result = _TevoGenericTestVariableSizeTransmitAndReceive(node, &params, 0, &stop);
        (void)TevoUnregisterCallback(node);
        EXPECT_GE(node->TestStatistics.PacketsReceived, 1u);
        EXPECT_EQ(result, altered == 0 ? 0u : 1u);
        EXPECT_EQ(node->TestStatistics.CompareErrors, altered == 0 ? 0u : 1u);
    }
}

// Random sizes beyond the 16384-byte frame buffers are refused with the parameters left as they were.
TEST(BasicVariableSize, SizesBeyondTheBuffersAreRefused) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    for (u32 max : {16384u, 20000u}) {
        SCOPED_TRACE(max);
        TEVO_TXRX_PARAMETERS params = BasicParams();
        params.PacketSize = 100000; // not used: every frame of this test has a random size
        params.MinRandomPacketSize = 60;
        params.MaxRandomPacketSize = max;
        params.IgnoreLinkStatus = TRUE;
        s32 stop = 1; // nothing is sent either way
        EXPECT_EQ(_TevoGenericTestVariableSizeTransmitAndReceive(node, &params, 0, &stop), 1u);
        EXPECT_EQ(params.GenerateRandomPacketSize, max <= TEVO_BASIC_BUFFER_SIZE ? TRUE : FALSE);
    }
}

TEST(BasicVariableSize, NothingComingBackIsNoPass) {
    // A partner that answers nothing: every transmit succeeds, no frame ever comes back.
    DiagNodes nodes = DiagNodes::WithPeer("");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    const BasicVariableRun run = BasicRunVariableSize(node, 10);
    EXPECT_EQ(run.result, kBasicNothingReceived);

    s32 stop = 0;
    TEVO_TXRX_PARAMETERS params = BasicParams();
    EXPECT_EQ(_TevoGenericTestVariableSizeTransmitAndReceive(nullptr, &params, 0, &stop), 1u);
    EXPECT_EQ(_TevoGenericTestVariableSizeTransmitAndReceive(node, &params, 0, nullptr), 1u);
}

// ---- time to link
// -------------------------------------------------------------------------------------------------

TEST(BasicTimeToLink, CopperPollsEvery100Ms) {
    DiagNodes nodes = BasicPort("autoneg_ms = 250\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    s32 stop = 0;
    const u32 ms = _TevoGenericTestTimeToLink(node, nullptr, &stop);
    // The link comes 250 ms after the link reset; the test looks every 100 ms.
    EXPECT_GE(ms, 250u);
    EXPECT_LT(ms, 400u);
    EXPECT_EQ(TevoTestTimeToLink(node, nullptr, nullptr), _TevoGenericTestTimeToLink(node, nullptr, nullptr));
}

TEST(BasicTimeToLink, FibrePollsEvery500Ms) {
    // A g109 fibre port whose partner completes auto-negotiation 2 ms after the link reset.
    TEVO_ADAPTER_NODE* node = nullptr;
    DiagNodes nodes = BasicOtherModel(
        "model = \"gbe-g109\"\ndevice = 0x105F\nmedia = \"fiber\"\nserdes_autoneg_us = 2000\n", &node);
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_NE(node, nullptr) << nodes.error();
    ASSERT_EQ(HwaGetMediaType(node->AdapterHandle), HWA_MEDIA_FIBER);
    s32 stop = 0;
    const u32 ms = _TevoGenericTestTimeToLink(node, nullptr, &stop);
    // The first look is 500 ms after the link reset.
    EXPECT_GE(ms, 500u);
    EXPECT_LT(ms, 600u);

    // Without a partner: 60 looks of 500 ms use up the 30-second budget.
    DebugCapture debug(TEVO_DEBUG_TEST_TRACE);
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkSettings(node->AdapterHandle, &settings), 0u);
    DiagNodes::Wire().connect(*hwasim::Bdf::parse("0000:06:00.0"), hwasim::WireMode::Unplugged);
    const u64 before = BasicNowMs();
    EXPECT_EQ(_TevoGenericTestTimeToLink(node, &settings, &stop), kBasicTtlFailed);
    EXPECT_GE(BasicNowMs() - before, 30000u);
    u32 looks = 0;
    for (const std::string& line : debug.Lines()) {
        looks += line.rfind("Starting Link Check Loop.", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(looks, 60u);
}

TEST(BasicTimeToLink, AFlopStartsTheCheckAgain) {
    // The link drops once, 1 s after it first came up, for 100 ms.
    DiagNodes nodes = BasicPort("autoneg_ms = 10\nwire_link_flops = 1\nwire_link_flop_after_ms = 1000\n"
                                "wire_link_flop_down_ms = 100\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(DiagNodes::WaitLink(node));
    // The flop above belongs to the link that came with the start; the first measurement has none.
    DiagNodes::AdvanceMs(1200);
    s32 stop = 0;
    const u32 steady = _TevoGenericTestTimeToLink(node, nullptr, &stop);
    ASSERT_NE(steady, kBasicTtlFailed);
    DiagNodes::Wire().settings(nodes.Port(0))->linkFlops = 1;
    DebugCapture debug(TEVO_DEBUG_TEST_TRACE);
    const u32 ms = _TevoGenericTestTimeToLink(node, nullptr, &stop);
    const std::string text = debug.Text();
    EXPECT_EQ(DiagNodes::Wire().linkFlopsDone(nodes.Port(0)), 2u);
    EXPECT_NE(text.find("Link Flopped, restarting link check\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Starting main TTL Loop 1 of 5 max\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Link didnt flop, exiting with pass\n"), std::string::npos) << text;
    // The time runs to the link that held, after the flop: the line was dead for 100 ms about a second
    // after the link first came up.
    EXPECT_GT(ms, steady + 300u) << steady;
    EXPECT_LT(ms, 2000u);
}

TEST(BasicTimeToLink, NoLinkOrAStopFails) {
    DiagNodes nodes = BasicPort("wire = \"unplugged\"\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_NE(node, nullptr);
    s32 stop = 1;
    const u64 before = BasicNowMs();
    EXPECT_EQ(_TevoGenericTestTimeToLink(node, nullptr, &stop), kBasicTtlFailed);
    // The adapter and link resets take their time; the link check itself does not run.
    EXPECT_LT(BasicNowMs() - before, 2000u) << "a stop ends the link check at once";
    stop = 0;
    EXPECT_EQ(_TevoGenericTestTimeToLink(node, nullptr, &stop), kBasicTtlFailed);
    EXPECT_EQ(_TevoGenericTestTimeToLink(nullptr, nullptr, &stop), kBasicTtlFailed);
}

// ---- spanning tree
// -------------------------------------------------------------------------------------------------

TEST(BasicSpanningTree, FindsTheBridgesFrame) {
    DiagNodes nodes = DiagNodes::WithPeer("partner_bpdu_ms = 2000");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    u8 found = 0;
    s32 stop = 0;
    const u64 before = BasicNowMs();
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(&node->AdapterHandle, 10000, &found, &stop), 0u);
    EXPECT_EQ(found, 1u);
    EXPECT_LT(BasicNowMs() - before, 4000u);
    // The bridge's frame as the wire carried it.
    EXPECT_GE(DiagNodes::Wire().bpdusSent(nodes.Port(0)), 1u);
    EXPECT_EQ(TevoWaitForSpanningTreePacket(node, 10000, &found, &stop), 0u);
    EXPECT_EQ(found, 1u);
}

// Without a performance counter the wait still lasts its time-out, and finds the bridge's frame in it.
TEST(BasicSpanningTree, WaitsItsTimeWithoutAPerformanceCounter) {
    DiagNodes nodes(
        {{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", "autoneg_ms = 10\npartner_bpdu_ms = 2000\n"}},
        "[clock]\nqpc_hz = 0\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Open(0);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(HwaGetTimeStampsPerMillisecond(), 0u);
    (void)DiagNodes::Start(node);
    ASSERT_EQ(TevoWaitForLink(node, nullptr, 0), TRUE);
    u8 found = 0;
    s32 stop = 0;
    u64 before = kestrup_test::VirtualNowUs();
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(&node->AdapterHandle, 10000, &found, &stop), 0u);
    EXPECT_EQ(found, 1u);
    EXPECT_LT(kestrup_test::VirtualNowUs() - before, 4'000'000u);

    // With the bridge's frames seconds apart, a short wait ends at its time-out.
    before = kestrup_test::VirtualNowUs();
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(&node->AdapterHandle, 50, &found, &stop), 0u);
    const u64 waited = kestrup_test::VirtualNowUs() - before;
    EXPECT_GE(waited, 50'000u);
    EXPECT_LT(waited, 3'000'000u);
}

TEST(BasicSpanningTree, TimeOutZeroWaitsNinetySeconds) {
    DiagNodes nodes = DiagNodes::WithPeer("");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    u8 found = 7;
    s32 stop = 0;
    const u64 before = BasicNowMs();
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(&node->AdapterHandle, 0, &found, &stop), 0u);
    const u64 waited = BasicNowMs() - before;
    // The adapter reset before the wait takes about a second.
    EXPECT_GE(waited, 90000u);
    EXPECT_LT(waited, 92000u);
    EXPECT_EQ(found, 0u);

    // Other frames are not the bridge's.
    found = 7;
    const std::vector<u8> frame = DiagNodes::Frame(node, kBasicBroadcast, 100, 1);
    for (int i = 0; i < 3; i++) {
        DiagNodes::Wire().inject(nodes.Port(0), frame);
    }
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(&node->AdapterHandle, 50, &found, &stop), 0u);
    EXPECT_EQ(found, 0u);

    stop = 1;
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(&node->AdapterHandle, 0, &found, &stop), 0u);
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(nullptr, 0, &found, &stop), 1u);
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(&node->AdapterHandle, 0, nullptr, &stop), 1u);
    EXPECT_EQ(_TevoWaitForSpanningTreePacket(&node->AdapterHandle, 0, &found, nullptr), 1u);
}

} // namespace
