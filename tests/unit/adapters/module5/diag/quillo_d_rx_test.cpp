// The 40-gigabit receive checks: the SCTP CRC verdicts from the write-back's error bits 3-5, the packet
// type and the frame's checksum, and the expected-packet receive when nothing arrives.
#include <cstring>
#include <vector>

#include "device_api2.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/diag/quillo_d_rx.h"
#include "module5/quillo_traffic.h"
#include "module5/shared/quillo_ptype_table.h"
#include "quillo_d_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevopacket.h"

namespace quillodiagtest {
namespace {

// A packet type of the table whose innermost protocol is `protocol`.
u32 PacketTypeWithProtocol(u32 protocol) {
    for (u32 i = 0; i < QUILLO_PTYPE_COUNT; i++) {
        const u32 entry = quillo_packet_type_table[i];
        if ((entry & QUILLO_PTYPE_KNOWN) != 0 &&
            ((entry >> QUILLO_PTYPE_PROTOCOL_SHIFT) & QUILLO_PTYPE_PROTOCOL_MASK) == protocol) {
            return i;
        }
    }
    ADD_FAILURE() << "no packet type for protocol " << protocol;
    return 0;
}

// A 32-byte write-back: status, error field and packet type in the second quadword.
std::vector<u32> Writeback(u64 status, u32 errors, u32 packetType) {
    const u64 qword = status | static_cast<u64>(errors) << HWA_QUILLO_RXD_ERROR_SHIFT |
                      static_cast<u64>(packetType) << HWA_QUILLO_RXD_PTYPE_SHIFT;
    std::vector<u32> d(8, 0);
    d[2] = static_cast<u32>(qword);
    d[3] = static_cast<u32>(qword >> 32);
    return d;
}

class QuilloDiagReceiveTest : public QuilloDiagTest {};

TEST_F(QuilloDiagReceiveTest, SctpVerdicts) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    const u32 sctp = PacketTypeWithProtocol(QUILLO_PTYPE_SCTP);
    const u32 noProtocol = PacketTypeWithProtocol(0);
    const u64 done = HWA_QUILLO_RXD_DONE | HWA_QUILLO_RXD_EOP;
    std::vector<u8> frame(64, 0);
    // The checksum at bytes 42-45, big-endian.
    frame[42] = 0x12;
    frame[43] = 0x34;
    frame[44] = 0x56;
    frame[45] = 0x78;
    const HWA_STATUS failed = TEVO_STATUS_PACKET_FAILED_VALIDATION;
    struct Row {
        const char* name;
        bool txOffload;
        u64 status;
        u32 errors;
        u32 packetType;
        u32 expectedCrc;
        BOOLEAN corrupted;
        HWA_STATUS result;
    };
    const Row rows[] = {
        {"good CRC, no error bit", false, done, 0x00, sctp, 0, FALSE, HWA_SUCCESS},
        {"good CRC, error bit 4", false, done, 0x10, sctp, 0, FALSE, failed},
        {"corrupted CRC, error bit 3", false, done, 0x08, sctp, 0, TRUE, HWA_SUCCESS},
        {"corrupted CRC, error bit 5", false, done, 0x20, sctp, 0, TRUE, HWA_SUCCESS},
        {"corrupted CRC, only other error bits", false, done, 0xC7, sctp, 0, TRUE, failed},
        {"no protocol in the packet type", false, done, 0x00, noProtocol, 0, FALSE, failed},
        {"write-back not done", false, HWA_QUILLO_RXD_EOP, 0x00, sctp, 0, FALSE, failed},
        {"transmit offload, checksum matches", true, done, 0x00, sctp, 0x12345678, FALSE, HWA_SUCCESS},
        {"transmit offload, checksum differs", true, done, 0x00, sctp, 0x12345679, FALSE, failed},
        {"transmit offload, error bit", true, done, 0x08, sctp, 0x12345678, FALSE, failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(HwaSetOffloadMode(handle_, row.txOffload ? TEVO_OFFLOAD_MODE_SCTP_CRC : 0), HWA_SUCCESS);
        std::vector<u32> d = Writeback(row.status, row.errors, row.packetType);
        EXPECT_EQ(
            _TevoQuilloVerifySctpCrcOffload(node, d.data(), row.expectedCrc, frame.data(), row.corrupted),
            row.result);
    }
    (void)HwaSetOffloadMode(handle_, 0);
    std::vector<u32> d = Writeback(done, 0, sctp);
    EXPECT_EQ(_TevoQuilloVerifySctpCrcOffload(node, d.data(), 0, nullptr, FALSE), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Said(Messages(), "SCTP packet is not recognized."));
}

TEST_F(QuilloDiagReceiveTest, WritebackDecoding) {
    const std::vector<u32> d = Writeback(HWA_QUILLO_RXD_DONE | HWA_QUILLO_RXD_EOP, 0xA5, 0xC3);
    const TEVO_QUILLO_RX_WRITEBACK wb = _TevoQuilloDecodeRxWriteback(d.data());
    EXPECT_EQ(wb.Status, 3u);
    EXPECT_EQ(wb.Errors, 0xA5u);
    EXPECT_EQ(wb.PacketType, 0xC3u);
}

TEST_F(QuilloDiagReceiveTest, ExpectedPacketMissingWhenNothingArrives) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    BOOLEAN good = 7;
    EXPECT_EQ(_TevoQuilloReceiveExpectedPacket(node, params, nullptr, &good),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(good, 7);
    EXPECT_EQ(_TevoQuilloReceiveExpectedPacket(node, params, nullptr, nullptr), HWA_PARAMETER_INVALID);
    HwaFreeMemory(params, __FILE__, __LINE__);
}

// Nothing comes back on a port without loopback: the first batch of eight goes out, its first frame is
// missed and the engine ends with "Expected packet was not received" rather than sending on.
TEST_F(QuilloDiagReceiveTest, LockStepEndsAtTheFirstMissingBatch) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    params->PacketsToSend = 64;
    params->PacketsToReceive = 0;
    params->VerifyReceiveData = TRUE;
    params->PacketVerifyPercentage = 100;
    params->IgnoreLinkStatus = TRUE;
    ASSERT_EQ(_TevoStartAdapterForTest(node, params, nullptr, TRUE), HWA_SUCCESS);
    std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
    EXPECT_EQ(_TevoQuilloTestTransmitAndReceiveLockStep(node, params, node->MacAddress, 0, nullptr, nullptr),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(node->TestStatistics.PacketsSent, TEVO_QUILLO_LOCKSTEP_BATCH);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 0u);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Expected packet is not received. No data corruption occurred"));
    EXPECT_TRUE(Said(lines, "_TevoQuilloTransmitAndReceiveLockStep Finish stats:"));
    EXPECT_EQ(_TevoQuilloTestTransmitAndReceiveLockStep(nullptr, params, nullptr, 0, nullptr, nullptr),
              HWA_PARAMETER_INVALID);
    HwaFreeMemory(params, __FILE__, __LINE__);
}

// A tool's periodic callback that stops a run once it has gone on past a bound of the machine's time, which
// the engine must never need.
struct Deadline {
    s32 stop;
    u64 start;
    u64 ticks;
};
void StopAtDeadline(void* context) {
    auto* deadline = static_cast<Deadline*>(context);
    if (HwaGetTimeStamp() - deadline->start >= deadline->ticks) {
        _TevoWriteStopFlag(&deadline->stop, 1);
    }
}

// Going on after missing frames with a receive target the frames never reach: the engine gives up after
// its bound of missing batches instead of sending for ever.
TEST_F(QuilloDiagReceiveTest, LockStepGoingOnAfterMissingFramesEndsAfterItsBound) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    params->PacketsToSend = 64;
    params->PacketsToReceive = 64;
    params->ContinueOnMissingPacket = TRUE;
    params->IgnoreLinkStatus = TRUE;
    ASSERT_EQ(_TevoStartAdapterForTest(node, params, nullptr, TRUE), HWA_SUCCESS);
    std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
    Deadline deadline = {0, HwaGetTimeStamp(), 30000 * HwaGetTimeStampsPerMillisecond()};
    node->Callback = StopAtDeadline;
    node->CallbackContext = &deadline;
    node->CallbackInterval = 100;
    EXPECT_EQ(
        _TevoQuilloTestTransmitAndReceiveLockStep(node, params, node->MacAddress, 0, nullptr, &deadline.stop),
        TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(deadline.stop, 0) << "stopped at the bound";
    EXPECT_EQ(node->TestStatistics.PacketsSent,
              (TEVO_LOCKSTEP_MAX_MISSING_FRAMES + 1) * TEVO_QUILLO_LOCKSTEP_BATCH);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 0u);
    node->Callback = nullptr;
    HwaFreeMemory(params, __FILE__, __LINE__);
}

// Frames that are not the batch's keep arriving (here: waiting on the ring ahead of it): every attempt
// takes a batch that fails its check, and when the attempts run out the batch has failed, not passed.
TEST_F(QuilloDiagReceiveTest, LockStepFailsABatchNoneOfWhoseAttemptsPassed) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    constexpr u32 kForeign = TEVO_LOCKSTEP_RECEIVE_RETRIES * TEVO_QUILLO_LOCKSTEP_BATCH;
    // A receive ring that holds the foreign frames and the batch.
    (void)HwaStopAdapter(handle_);
    ASSERT_EQ(HwaFreeReceiveResources(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, kForeign + 64, 0), HWA_SUCCESS);
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    params->PacketsToSend = TEVO_QUILLO_LOCKSTEP_BATCH;
    params->PacketsToReceive = 0;
    params->VerifyReceiveData = TRUE;
    params->PacketVerifyPercentage = 100;
    params->IgnoreLinkStatus = TRUE;
    params->DontResetAdapter = TRUE;
    HWA_LINK_SETTINGS settings{};
    ASSERT_EQ(_TevoQuilloGetLinkState(node, &settings), HWA_SUCCESS);
    settings.LoopbackMode = HWA_LOOPBACK_MAC;
    ASSERT_EQ(_TevoStartAdapterForTest(node, params, &settings, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, node->MacAddress), HWA_SUCCESS);
    std::vector<u8> foreign(64, 0x5A);
    std::memcpy(foreign.data(), node->MacAddress, 6);
    for (u32 i = 0; i < kForeign; i++) {
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, foreign.data(), 64, 0, nullptr), HWA_SUCCESS)
            << i;
    }
    u32 pending = 0;
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &pending), HWA_SUCCESS);
    ASSERT_EQ(pending, kForeign);
    std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
    (void)Messages();
    EXPECT_EQ(_TevoQuilloTestTransmitAndReceiveLockStep(node, params, node->MacAddress, 0, nullptr, nullptr),
              TEVO_STATUS_PACKET_FAILED_VALIDATION);
    EXPECT_EQ(node->TestStatistics.PacketsSent, TEVO_QUILLO_LOCKSTEP_BATCH);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, kForeign);
    EXPECT_TRUE(Said(Messages(), "No good packet in 500 attempts"));
    HwaFreeMemory(params, __FILE__, __LINE__);
}

} // namespace
} // namespace quillodiagtest
