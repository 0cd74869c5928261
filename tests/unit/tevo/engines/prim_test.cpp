// The packet primitives on a node whose queue operations the test scripts: sending (length rule,
// descriptor templates, confirmation, counting, pacing), receiving (foreign frames, time-out, receive
// errors), the destination filter, the compares with their mismatch store and the data CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_api2.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "prim_fixture.h"
#include "tevodiag_frame.h"

namespace {

using namespace primtest;

// The four fixtures add nothing to their base. They only group the tests by primitive in the gtest
// output, and gtest still builds a fresh fixture object for each test.
class PrimSendTest : public PrimNodeTest {};
class PrimReceiveTest : public PrimNodeTest {};
class PrimFilterTest : public PrimNodeTest {};
class PrimCompareTest : public PrimNodeTest {};

// The multiplication comes before the division so that spans below a millisecond survive. At 10000
// stamps per millisecond, a difference of 25 stamps gives 25000 / 10000 = 2 us, while dividing
// first would give 0. The result is rounded down, so a lower bound checked against it is strict.
u64 PrimElapsedUs(u64 before) {
    return (HwaGetTimeStamp() - before) * 1000 / HwaGetTimeStampsPerMillisecond();
}

// ---- sending -------------------------------------------------------------------------------------------

struct PrimLengthCase {
    u32 macType;
    u8 revision;
    // What the caller asks for; the next field is what the scripted queue operation must have been
    // handed.
    u32 length;
    u32 sent;
};

// Lengths are rounded up to the next multiple of 128, and a length that already is one stays: 300
// becomes 3 * 128 = 384, 1514 becomes 12 * 128 = 1536 and 256 remains 256. The last three rows
// show that both conditions are needed, the type and revision 0, because changing either one lets
// the caller's length through untouched.
TEST_F(PrimSendTest, TheTwoBlockSendingMembersAtRevisionZeroSendWhole128ByteBlocks) {
    const PrimLengthCase cases[] = {
        {HWA_KELTO_MAC_G129, 0, 60, 128},  {HWA_KELTO_MAC_G129, 0, 300, 384},
        {HWA_KELTO_MAC_G130, 0, 256, 256}, {HWA_KELTO_MAC_G130, 0, 1514, 1536},
        {HWA_KELTO_MAC_G129, 1, 60, 60},   {HWA_KELTO_MAC_G126, 0, 60, 60},
        {HWA_KELTO_MAC_G131, 0, 300, 300},
    };
    for (const PrimLengthCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.macType) + " revision " + std::to_string(c.revision) +
                     " length " + std::to_string(c.length));
        // Each pass rebuilds the fixture by hand, because Open is called with another type every
        // time and the check for exactly one recorded send needs an empty list. The calls stay
        // paired: gtest's own SetUp goes with the first TearDown here, and the last SetUp with
        // gtest's own TearDown.
        TearDown();
        SetUp();
        Open(c.macType, c.revision);
        // The buffer is far longer than any length in the table, because a padded send covers
        // bytes behind the caller's length: 1514 asked for means 1536 bytes taken from here.
        std::vector<u8> frame(16384, 0x5A);
        ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), c.length, nullptr), 0u);
        ASSERT_EQ(g_primFake.sent.size(), 1u);
        EXPECT_EQ(g_primFake.sent[0].length, c.sent);
    }
}

// A null options pointer makes the primitive supply the last-buffer option itself. A given word
// reaches the queue operation unchanged, with nothing merged into it, so a caller that passes one
// is responsible for all of its bits.
TEST_F(PrimSendTest, OptionsWordDefaultsToOneWholeBufferAndIsPassedAsACopy) {
    Open();
    std::vector<u8> frame = PrimFrame(kPrimPeerMac, 100);
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 100, nullptr), 0u);
    HWA_TRANSMIT_OPTIONS word = 0x00070003u;
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 100, &word), 0u);
    ASSERT_EQ(g_primFake.sent.size(), 2u);
    EXPECT_EQ(g_primFake.sent[0].kind, PrimSent::Data);
    EXPECT_EQ(g_primFake.sent[0].options, HWA_TX_OPTION_LAST_BUFFER);
    EXPECT_EQ(g_primFake.sent[1].options, 0x00070003u);
    // The recorded bytes are compared as a whole vector, so this checks the length of 100 as well
    // as the content.
    EXPECT_EQ(g_primFake.sent[1].frame, frame);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 2u);
}

// The four steps share one params object and each changes only some of its fields, so their order
// matters: a field set in one step still holds in the next unless it is cleared. The type and
// revision are a pair that pads to 128 bytes, which lets the steps check padding and templates
// together.
TEST_F(PrimSendTest, DescriptorTemplatesChooseTheTransmitOperation) {
    Open(HWA_KELTO_MAC_G129, 0);
    std::vector<u8> frame(16384, 1);
    params.UseTxDescriptor = 1;

    // A context template goes first; a data template with a zero second word sends plainly.
    params.TxOffloadContext[5] = 0x40;
    params.TxDescriptorWord0 = 0x1111;
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 300, nullptr), 0u);
    ASSERT_EQ(g_primFake.sent.size(), 2u);
    EXPECT_EQ(g_primFake.sent[0].kind, PrimSent::Descriptor);
    // The context template is an array of bytes that is sent as 64-bit words in little-endian
    // order. Byte 5 therefore lands at bit 5 * 8 = 40 of the first word.
    EXPECT_EQ(g_primFake.sent[0].dataTemplate[0], 0x40ull << 40);
    EXPECT_EQ(g_primFake.sent[1].kind, PrimSent::Data);
    // The plain send behind the context descriptor is still padded, from 300 to 384.
    EXPECT_EQ(g_primFake.sent[1].length, 384u);

    // The template's length replaces the caller's and, padded to whole blocks, is written back.
    g_primFake.sent.clear();
    // With the context left in place, a descriptor would again be sent ahead of the frame and the
    // check for a single recorded operation would fail.
    std::memset(params.TxOffloadContext, 0, sizeof(params.TxOffloadContext));
    // The low bits of the second word carry the length, here 200, and the high bits are a pattern
    // that must come through the write-back untouched.
    params.TxDescriptorWord1 = 0xABCD000000000000ull | 200;
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 1000, nullptr), 0u);
    ASSERT_EQ(g_primFake.sent.size(), 1u);
    EXPECT_EQ(g_primFake.sent[0].kind, PrimSent::DataAndDescriptor);
    // The length starts from the template's 200 and is rounded up to 2 * 128 = 256. Had the
    // caller's 1000 been used, the result would have been 1024.
    EXPECT_EQ(g_primFake.sent[0].length, 256u);
    EXPECT_EQ(params.TxDescriptorWord1, 0xABCD000000000000ull | 256);
    EXPECT_EQ(g_primFake.sent[0].dataTemplate[0], 0x1111u);
    // The queue operation got the word after the length was written back, so the descriptor and
    // the buffer length agree. The caller sees the change as well: params is modified by a send,
    // and reusing it for the next frame carries the padded length along.
    EXPECT_EQ(g_primFake.sent[0].dataTemplate[1], params.TxDescriptorWord1);
    EXPECT_EQ(g_primFake.sent[0].options, HWA_TX_OPTION_LAST_BUFFER);

    // A zero length field leaves the caller's length; confirmation waits 500 ms.
    g_primFake.sent.clear();
    // The word is not zero, so the template is still used, yet its length field is. Bit 16 thus
    // lies outside the field, and the caller's 512 applies, which needs no padding as it is 4 *
    // 128.
    params.TxDescriptorWord1 = 0x10000;
    params.ConfirmEveryTransmit = 1;
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 512, nullptr), 0u);
    ASSERT_EQ(g_primFake.sent.size(), 1u);
    EXPECT_EQ(g_primFake.sent[0].kind, PrimSent::DataAndDescriptorConfirm);
    EXPECT_EQ(g_primFake.sent[0].length, 512u);
    EXPECT_EQ(g_primFake.sent[0].timeoutMs, 500u);
    // The caller's length is not filled into a template that left the field zero; the word goes
    // out as it was given.
    EXPECT_EQ(g_primFake.sent[0].dataTemplate[1], 0x10000u);

    // Without the templates, confirmation takes the plain confirmed transmit.
    g_primFake.sent.clear();
    // The template words keep their values from the step before, so it is this switch alone that
    // turns them off.
    params.UseTxDescriptor = 0;
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 512, nullptr), 0u);
    ASSERT_EQ(g_primFake.sent.size(), 1u);
    EXPECT_EQ(g_primFake.sent[0].kind, PrimSent::DataConfirm);
    EXPECT_EQ(g_primFake.sent[0].timeoutMs, 500u);
    // Four frames were sent with five recorded operations, as the context descriptor of the first
    // step is not counted as a packet.
    EXPECT_EQ(node->TestStatistics.PacketsSent, 4u);
}

// The primitive leaves as soon as the queue operation fails, ahead of both the counting and the
// pacing. The device's status comes back as it is, not translated into one of the engine's own.
TEST_F(PrimSendTest, AFailedTransmitReturnsTheDeviceStatusWithNothingCountedAndNoPause) {
    Open();
    g_primFake.transmitStatus = HWA_RESOURCE_UNAVAILABLE;
    // A pause of 100 ms is requested so that its absence can be measured: a wait taken in spite of
    // the failure would push the elapsed time over the limit below.
    params.PacketPacingMicrosecondValue = 100000;
    std::vector<u8> frame = PrimFrame(kPrimPeerMac, 64);
    const u64 before = HwaGetTimeStamp();
    EXPECT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 64, nullptr), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_LT(PrimElapsedUs(before), 100000u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
}

// The pause is part of the send call itself, so the time around the call shows it.
TEST_F(PrimSendTest, PacingWaitsTheGivenTimeOrTwoMicrosecondsOrNotAtAll) {
    Open();
    std::vector<u8> frame = PrimFrame(kPrimPeerMac, 64);
    params.PacketPacingMicrosecondValue = 250000;
    u64 before = HwaGetTimeStamp();
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 64, nullptr), 0u);
    EXPECT_GE(PrimElapsedUs(before), 250000u);

    // The pacing value stays at 250000, which leaves the flag as the only reason for the second
    // send to return sooner. The flag outranks the value.
    params.TxPacketPacingDisabled = 1;
    before = HwaGetTimeStamp();
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), 64, nullptr), 0u);
    EXPECT_LT(PrimElapsedUs(before), 250000u);
}

// Three queue numbers are kept apart here. The frame goes out on queue 3, the argument; the packet
// is counted in record 0 whatever the queue; and the device's current transmit queue ends at 2,
// which is params.TxQueueNumber. The node's own total goes up as well.
TEST_F(PrimSendTest, QueueRecordsCountInTheFirstRecordAndAdvanceTheTransmitQueue) {
    Open();
    TEVO_QUEUE_RECORD records[4] = {};
    node->PoolRecords = records;
    node->PoolRecordCount = 4;
    params.TxQueueNumber = 2;
    std::vector<u8> frame = PrimFrame(kPrimPeerMac, 64);
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 3, frame.data(), 64, nullptr), 0u);
    // The node only borrows the array, which lives on this function's stack. The pointer is taken
    // back here because the fixture's TearDown runs after the array is gone.
    node->PoolRecords = nullptr;
    EXPECT_EQ(g_primFake.sent[0].queue, 3u);
    EXPECT_EQ(records[0].TxPackets, 1u);
    EXPECT_EQ(records[3].TxPackets, 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 1u);
    EXPECT_EQ(g_primFake.currentTxQueue, 2u);
}

HWA_STATUS g_primCountAnswer = 0;
int g_primCountCalls = 0;

// With hardware statistics on, the family's callback owns the count and its status decides what
// follows. Zero keeps the value it wrote, not-implemented falls back to adding one in software and
// reports success, and another error is handed to the caller with no software count added.
TEST_F(PrimSendTest, HardwareCountingLeavesTheCountToTheFamilyUnlessItHasNone) {
    // The family's counter is a plain function: its state lives here and starts afresh in every run.
    g_primCountAnswer = 0;
    g_primCountCalls = 0;
    Open();
    params.UseTevoHardwareStats = 1;
    node->FunctionTable.CountTransmittedPacket = [](TEVO_NODE n, TEVO_TXRX_PARAMETERS*) -> HWA_STATUS {
        g_primCountCalls++;
        // The callback stores a fixed number instead of adding to it, so every case starts from
        // the same value: 41 means that the callback alone counted, 42 that the software count was
        // added on top.
        n->TestStatistics.PacketsSent = 41;
        return g_primCountAnswer;
    };
    const struct {
        HWA_STATUS answer;
        HWA_STATUS result;
        u64 sent;
    } cases[] = {{0, 0, 41}, {HWA_NOT_IMPLEMENTED, 0, 42}, {HWA_ADAPTER_NO_LINK, HWA_ADAPTER_NO_LINK, 41}};
    for (const auto& c : cases) {
        g_primCountAnswer = c.answer;
        EXPECT_EQ(_TevoCountTransmittedPacket(node, &params), c.result);
        EXPECT_EQ(node->TestStatistics.PacketsSent, c.sent);
    }
    // One call for each of the three cases: the fallback after not-implemented does not ask the
    // family a second time.
    EXPECT_EQ(g_primCountCalls, 3);

    // A family without a callback is treated like one that answers not-implemented. The software
    // count takes 7 to 8 with hardware statistics still on, and then 8 to 9 with them off.
    node->FunctionTable.CountTransmittedPacket = nullptr;
    node->TestStatistics.PacketsSent = 7;
    EXPECT_EQ(_TevoCountTransmittedPacket(node, &params), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 8u);
    params.UseTevoHardwareStats = 0;
    EXPECT_EQ(_TevoCountTransmittedPacket(node, &params), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 9u);
}

// ---- receiving
// ---------------------------------------------------------------------------------------------

TEST_F(PrimReceiveTest, AForeignFrameThenTheOwnFrameGivesTheOwnFrame) {
    Open();
    const std::vector<u8> own = PrimFrame(kPrimNodeMac, 90);
    // The two frames carry different status words, so the word returned at the end tells which of
    // them was delivered. The foreign one is queued first and has to be taken off before the other
    // can be reached.
    Pend(1, PrimFrame(kPrimForeignMac, 120), 0x11);
    Pend(1, own, 0x22);
    // The fill value differs from zero so that the clearing of the buffer shows. The foreign frame
    // is longer, 120 bytes against 90, so a leftover of it behind the own frame would show at
    // offset 90 too.
    std::vector<u8> buffer(16384, 0xEE);
    u32 length = 16384;
    u32 statusWord = 0;
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    ASSERT_EQ(_TevoPollForAndReceivePacket(node, &params, 1, buffer.data(), &length, nullptr, &statusWord),
              0u);
    EXPECT_EQ(length, 90u);
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 90), own);
    EXPECT_EQ(buffer[90], 0u); // the buffer was cleared before the frame went in
    EXPECT_EQ(statusWord, 0x22u);
    // The frame that was passed over is not counted, only the one delivered.
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 1u);
    const std::vector<std::string> lines = DebugBodies();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Packet is not destined for me or header is corrupted.  Queue = 1\n"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Dest: 00:aa:00:77:77:77\n"), lines.end());
}

// This status keeps "frames came, but none for this node" apart from "nothing came", which has a
// status of its own. Both frames are taken off the queue on the way, so they are lost to a later
// receive, and the caller's length keeps its input value.
TEST_F(PrimReceiveTest, OnlyForeignFramesGiveFailedValidationAndCountNothing) {
    Open();
    Pend(0, PrimFrame(kPrimForeignMac, 64));
    Pend(0, PrimFrame(kPrimForeignMac, 64));
    std::vector<u8> buffer(16384);
    u32 length = 16384;
    EXPECT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, nullptr, nullptr),
              TEVO_STATUS_PACKET_FAILED_VALIDATION);
    EXPECT_TRUE(g_primFake.pending[0].empty());
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 0u);
    EXPECT_EQ(length, 16384u);
}

// The wait polls the queue's resources at a fixed interval, which the count of reads confirms:
// 200000 us / 5 us = 40000 reads. Changing either the interval or the limit changes that number.
TEST_F(PrimReceiveTest, NothingWithinTheWaitTimesOutAfter200Ms) {
    Open();
    std::vector<u8> buffer(16384);
    u32 length = 16384;
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    const u64 before = HwaGetTimeStamp();
    EXPECT_EQ(_TevoPollForAndReceivePacket(node, &params, 2, buffer.data(), &length, nullptr, nullptr),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_GE(PrimElapsedUs(before), 200000u);
    EXPECT_EQ(g_primFake.resourceReads, 40000u); // 200 ms polled every 5 us
    // The whole output is compared, so the time-out must report itself in exactly one line even
    // with both debug classes switched on.
    EXPECT_EQ(DebugBodies(),
              std::vector<std::string>{
                  "_TevoPollForAndReceivePacket on Queue 2: RxResources = 0, receive timed out\n"});
    EXPECT_EQ(_TevoWaitForReceivedPackets(node, 0, 0, nullptr), 0u);
}

// An unavailable resource can mean that the buffer is not ready yet, so it gets one more try. In
// the first part the second attempt finds the frame.
TEST_F(PrimReceiveTest, ABufferNotReadyIsRetriedOnceAndAnyOtherErrorEndsTheReceive) {
    Open();
    std::vector<u8> buffer(16384);
    u32 length = 16384;
    PendStatus(0, HWA_RESOURCE_UNAVAILABLE);
    Pend(0, PrimFrame(kPrimNodeMac, 64));
    EXPECT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, nullptr, nullptr), 0u);

    // Two such answers in a row use up the single retry. The receive gives up although a good
    // frame is waiting behind them.
    PendStatus(0, HWA_RESOURCE_UNAVAILABLE);
    PendStatus(0, HWA_RESOURCE_UNAVAILABLE);
    Pend(0, PrimFrame(kPrimNodeMac, 64));
    // The length is used in both directions, as the buffer size on the way in and the frame length
    // on the way out. It has to be set again after a successful receive, or the next one would see
    // a buffer of 64 bytes.
    length = 16384;
    EXPECT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, nullptr, nullptr),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);

    // The good frame of the previous step was never fetched. Left at the head of the queue, it
    // would be received before the scripted error came up.
    g_primFake.pending[0].clear();
    // Another error gets no retry, so the good frame behind it is not reached. The caller sees the
    // same status as for a time-out, not the device's own.
    PendStatus(0, HWA_ADAPTER_NO_LINK);
    Pend(0, PrimFrame(kPrimNodeMac, 64));
    EXPECT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, nullptr, nullptr),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    // Of the three receives only the first delivered a frame.
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 1u);
}

// With records in place, an address held in the record of the receiving queue is accepted as well
// as the node's own, and the frame is counted in that record. This differs from sending, which
// counts in record 0, and the node's total stays at zero here.
TEST_F(PrimReceiveTest, QueueRecordsCountReceivedFramesPerQueue) {
    Open();
    TEVO_QUEUE_RECORD records[4] = {};
    const u8 queueMac[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x42};
    std::memcpy(records[2].MacAddress, queueMac, 6);
    node->PoolRecords = records;
    node->PoolRecordCount = 4;
    Pend(2, PrimFrame(queueMac, 64));
    std::vector<u8> buffer(16384);
    u32 length = 16384;
    const HWA_STATUS status =
        _TevoPollForAndReceivePacket(node, &params, 2, buffer.data(), &length, nullptr, nullptr);
    // The result is held in a local first, so that the pointer to the stack array is gone from the
    // node before the checks run.
    node->PoolRecords = nullptr;
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(records[2].RxPackets, 1u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 0u);
}

// The device's current queue may lie past the records: such a queue has no record, its frames count on
// the node and only the node's own address is taken for it.
TEST_F(PrimReceiveTest, QueuePastTheRecordsCountsOnTheNode) {
    Open();
    TEVO_QUEUE_RECORD records[4] = {};
    const u8 queueMac[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x45};
    std::memcpy(records[3].MacAddress, queueMac, 6);
    node->PoolRecords = records;
    // The array has four entries but the node is told of two. Queue 3 is therefore out of range
    // for the node while still being valid memory with a matching address, so a look-up that
    // ignored the count would show up as a wrong result and not as a stray read.
    node->PoolRecordCount = 2;
    Pend(3, PrimFrame(kPrimNodeMac, 64));
    std::vector<u8> buffer(16384);
    u32 length = 16384;
    const HWA_STATUS status =
        _TevoPollForAndReceivePacket(node, &params, 3, buffer.data(), &length, nullptr, nullptr);
    // The address belongs to the entry at index 3, past the count of two, so the filter must not
    // find it.
    const BOOLEAN recordAddressTaken =
        _TevoIsPacketForAdapterOnQueue(node, PrimFrame(queueMac, 64).data(), &params, 3);
    node->PoolRecords = nullptr;
    node->PoolRecordCount = 0;
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(records[3].RxPackets, 0u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 1u);
    EXPECT_EQ(recordAddressTaken, FALSE);
}

// ---- the destination filter
// ---------------------------------------------------------------------------------

TEST_F(PrimFilterTest, DestinationAndSourceRules) {
    Open();
    const u8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const u8 programmed[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const u8 queueMac[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x09};
    g_primFake.programmedAddresses.push_back(std::vector<u8>(programmed, programmed + 6));
    // Each row gives the frame's addresses, the two switches, whether the node has queue records,
    // the verdict and whether the device's programmed addresses had to be consulted. The device is
    // asked only when the own address, the queue's record and an allowed broadcast have all failed
    // to match. The source is a further condition, checked only with the restriction on, and it
    // can turn down a frame whose destination was fine.
    const struct {
        const char* what;
        const u8* destination;
        const u8* source;
        bool acceptBroadcast;
        bool restrict;
        const u8* expectedSource;
        bool records;
        bool accepted;
        bool asksDevice;
    } cases[] = {
        {"own address", kPrimNodeMac, kPrimPeerMac, false, false, kPrimPeerMac, false, true, false},
        {"queue record's address", queueMac, kPrimPeerMac, false, false, kPrimPeerMac, true, true, false},
        {"queue record's address without records", queueMac, kPrimPeerMac, false, false, kPrimPeerMac, false,
         false, true},
        {"address programmed for the queue", programmed, kPrimPeerMac, false, false, kPrimPeerMac, false,
         true, true},
        {"foreign", kPrimForeignMac, kPrimPeerMac, false, false, kPrimPeerMac, false, false, true},
        {"broadcast not allowed", broadcast, kPrimPeerMac, false, false, kPrimPeerMac, false, false, true},
        {"broadcast allowed", broadcast, kPrimPeerMac, true, false, kPrimPeerMac, false, true, false},
        {"programmed with broadcast allowed", programmed, kPrimPeerMac, true, false, kPrimPeerMac, false,
         true, true},
        {"expected source", kPrimNodeMac, kPrimPeerMac, false, true, kPrimPeerMac, false, true, false},
        {"unknown source", kPrimNodeMac, kPrimForeignMac, false, true, kPrimPeerMac, false, false, false},
        {"any source when none is expected", kPrimNodeMac, kPrimForeignMac, false, true, nullptr, false, true,
         false},
        {"source not checked unless restricted", kPrimNodeMac, kPrimForeignMac, false, false, kPrimPeerMac,
         false, true, false},
    };
    // The filter is called for queue 3 below, so the address goes into the record with that index.
    TEVO_QUEUE_RECORD records[4] = {};
    std::memcpy(records[3].MacAddress, queueMac, 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TEVO_TXRX_PARAMETERS p{};
        p.AcceptBroadcastPackets = c.acceptBroadcast ? 1 : 0;
        p.RestrictToExpectedSource = c.restrict ? 1 : 0;
        // Without an expected source the address stays all zeros from the initialisation, and the
        // filter then takes a frame from any source even with the restriction on.
        if (c.expectedSource != nullptr) {
            std::memcpy(p.ExpectedSourceAddress, c.expectedSource, 6);
        }
        node->PoolRecords = c.records ? records : nullptr;
        node->PoolRecordCount = c.records ? 4 : 0;
        // The number of queries is reset for each row, since the check below only asks whether
        // there was one, not how many.
        g_primFake.addressQueries = 0;
        const std::vector<u8> frame = PrimFrame(c.destination, 64, c.source);
        EXPECT_EQ(_TevoIsPacketForAdapterOnQueue(node, frame.data(), &p, 3), c.accepted ? TRUE : FALSE);
        EXPECT_EQ(g_primFake.addressQueries != 0, c.asksDevice);
    }
    node->PoolRecords = nullptr;
}

// The text depends on the reason. A wrong destination prints the frame's two addresses and the
// address expected, while a wrong source prints the source found and the one required.
TEST_F(PrimFilterTest, RejectionsExplainThemselves) {
    Open();
    TEVO_TXRX_PARAMETERS p{};
    // The first expected line is about broadcasts being allowed, so the switch has to be on for
    // it.
    p.AcceptBroadcastPackets = 1;
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    const std::vector<u8> foreign = PrimFrame(kPrimForeignMac, 64);
    EXPECT_EQ(_TevoIsPacketForAdapter(node, foreign.data(), &p), FALSE);
    EXPECT_EQ(
        DebugBodies(),
        (std::vector<std::string>{
            "Allow broadcast is true, packet is not broadcast.\n",
            "Dest Address: 0x00-0xaa-0x00-0x77-0x77-0x77 Source Address: 0x00-0xaa-0x00-0x12-0x34-0x56\n",
            "Expected    Packet header: 0x00 0xaa 0x00 0xc9 0x3e 0x01\n"}));
    p.RestrictToExpectedSource = 1;
    // The frame is addressed to the node and comes from the default peer, so its destination
    // passes and only the source can fail. The expected list holds nothing from the first
    // rejection, because reading the debug output also empties it.
    std::memcpy(p.ExpectedSourceAddress, kPrimForeignMac, 6);
    const std::vector<u8> own = PrimFrame(kPrimNodeMac, 64);
    EXPECT_EQ(_TevoIsPacketForAdapter(node, own.data(), &p), FALSE);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Packet rejected because from an unknown source\n",
                                        "Source Address: 0x00-0xaa-0x00-0x12-0x34-0x56 Expected "
                                        "Address: 0x00-0xaa-0x00-0x77-0x77-0x77\n"}));
}

// ---- comparing
// -------------------------------------------------------------------------------------------------

TEST_F(PrimCompareTest, VerifyPercentageSamplesEveryNthByteFrom44) {
    // The percentage becomes a step of 100 / percentage, counted from offset 44. At 50 the step is
    // 2, so 44 and 46 are looked at and 45 is not. At 33 it is 3, giving 44 and 47. At 1 it is
    // 100, giving 44 and 144. Both 0 and values above 100 mean every byte. Differences ahead of
    // offset 44 go unnoticed at any percentage, as the rows for 43 and 0 show.
    Open();
    const std::vector<u8> expected = PrimFrame(kPrimNodeMac, 200);
    const struct {
        u32 percentage;
        u32 badOffset;
        bool match;
    } cases[] = {
        {0, 45, false},  {100, 45, false}, {250, 45, false},  {50, 45, true},
        {50, 46, false}, {33, 47, false},  {33, 46, true},    {1, 144, false},
        {1, 145, true},  {100, 43, true},  {100, 199, false}, {100, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("percentage " + std::to_string(c.percentage) + " offset " + std::to_string(c.badOffset));
        std::vector<u8> received = expected;
        // Exactly one byte differs, so the verdict depends only on whether that offset is sampled.
        received[c.badOffset] ^= 0x80;
        EXPECT_EQ(_TevoComparePackets(node, received.data(), 200, expected.data(), 200, c.percentage),
                  c.match ? TRUE : FALSE);
    }
}

// A mismatch fills the node's store and raises its flag; a later match lowers the flag again.
// Whoever wants the details of a failure must read them before the next compare.
TEST_F(PrimCompareTest, AMismatchIsCountedAndStoredAndAMatchClearsTheStoredFlag) {
    Open();
    const std::vector<u8> expected = PrimFrame(kPrimNodeMac, 300);
    std::vector<u8> received = expected;
    // Two bytes differ so that the store can be seen to keep the first offset, 100, and not the
    // last.
    received[100] ^= 1;
    received[200] ^= 1;
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    // The shorter length is compared: 280 bytes of the received frame.
    EXPECT_EQ(_TevoComparePackets(node, received.data(), 280, expected.data(), 300, 100), FALSE);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Packet fails check\n", "Corrupted packet stored. Bad offset 100\n",
                                        "Compare size 280\n"}));
    const TEVO_FAILED_PACKET& store = node->FailedPacket;
    EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    EXPECT_EQ(store.Stored, 1);
    EXPECT_EQ(store.FirstDifferenceOffset, 100u);
    EXPECT_EQ(store.ComparedLength, 280u);
    EXPECT_EQ(std::memcmp(store.ReceivedPacket, received.data(), 280), 0);
    EXPECT_EQ(std::memcmp(store.SentPacket, expected.data(), 280), 0);
    EXPECT_EQ(store.SentPacket[280], 0); // beyond the compared length the copies are zero
    // The accessor returns the address of the node's own record, not a copy, so what it points to
    // changes with the next compare. It gives null once the flag is down, as checked at the end.
    EXPECT_EQ(TevoGetFailedPacketRecord(node), &node->FailedPacket);

    EXPECT_EQ(_TevoComparePackets(node, expected.data(), 300, expected.data(), 300, 100), TRUE);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 1u);
    EXPECT_EQ(node->FailedPacket.Stored, 0);
    EXPECT_EQ(TevoGetFailedPacketRecord(node), nullptr);
}

// The compare runs over the full length, but the copies and the recorded length stop at the size
// of the store. The offset of the difference is not clipped along with them, so it has to be
// checked against ComparedLength before it is used as an index into the copies.
TEST_F(PrimCompareTest, TheStoreHoldsAtMostOneEngineBufferOfEachFrame) {
    Open();
    std::vector<u8> expected(20000, 0x33);
    std::vector<u8> received = expected;
    received[19000] = 0x34;
    EXPECT_EQ(_TevoComparePackets(node, received.data(), 20000, expected.data(), 20000, 100), FALSE);
    EXPECT_EQ(node->FailedPacket.FirstDifferenceOffset, 19000u);
    EXPECT_EQ(node->FailedPacket.ComparedLength, TEVO_FAILED_PACKET_SIZE);
    EXPECT_EQ(node->FailedPacket.ReceivedPacket[TEVO_FAILED_PACKET_SIZE - 1], 0x33);
}

// One pair of frames with differences at 10 and 61 tells the start offsets apart, since the offset
// stored is the first difference that a compare reaches.
TEST_F(PrimCompareTest, TheCompareFamilyStartsWhereItSays) {
    Open();
    const std::vector<u8> expected = PrimFrame(kPrimNodeMac, 100);
    std::vector<u8> received = expected;
    received[10] ^= 1; // in the header
    received[61] ^= 1; // odd offset in the data
    EXPECT_EQ(_TevoCompareWholePackets(node, received.data(), 100, expected.data(), 100, 100), FALSE);
    EXPECT_EQ(node->FailedPacket.FirstDifferenceOffset, 10u);
    // At 50 percent the whole-packet compare looks at 0, 2, 4 and so on. It still meets offset 10,
    // but would have stepped over the odd 61.
    EXPECT_EQ(_TevoCompareWholePackets(node, received.data(), 100, expected.data(), 100, 50), FALSE);
    EXPECT_EQ(node->FailedPacket.FirstDifferenceOffset, 10u);
    // The difference at 10 is not seen, so this compare begins behind the addresses; it finds 61,
    // so it does not skip odd offsets.
    EXPECT_EQ(_TevoComparePacketData(node, 0, received.data(), 100, expected.data(), 100), FALSE);
    EXPECT_EQ(node->FailedPacket.FirstDifferenceOffset, 61u);
    EXPECT_EQ(_TevoComparePacketsFromOffset(node, received.data(), 100, expected.data(), 100, 11), FALSE);
    EXPECT_EQ(node->FailedPacket.FirstDifferenceOffset, 61u);
    EXPECT_EQ(_TevoComparePacketsFromOffset(node, received.data(), 100, expected.data(), 100, 62), TRUE);
    // A start at the end of the frames or beyond leaves nothing to compare. That counts as a match
    // and adds to the successes, and no byte outside the frames takes part.
    EXPECT_EQ(_TevoComparePacketsFromOffset(node, received.data(), 100, expected.data(), 100, 100), TRUE);
    EXPECT_EQ(_TevoComparePacketsFromOffset(node, received.data(), 100, expected.data(), 100, 5000), TRUE);
    // The four errors are the two whole-packet compares, the data compare and the one from offset
    // 11. The three successes are the starts at 62, 100 and 5000.
    EXPECT_EQ(node->TestStatistics.CompareErrors, 4u);
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 3u);
}

// A diagnostic frame of the packet builder, with its data CRC when asked.
std::vector<u8> PrimDiagnosticFrame(TEVO_ADAPTER_NODE* node, u32 size, bool crc) {
    TEVO_TXRX_PARAMETERS p{};
    p.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_INCREMENTING);
    p.PacketSize = size;
    p.CalculatePacketDataCrc = crc ? 1 : 0;
    std::vector<u8> frame(16384 + 8);
    const u16 length = _TevoBuildPacket(node, &p, kPrimNodeMac, 0, nullptr, frame.data());
    // The frame is built in a buffer of full size and then cut to the length the builder reports,
    // so that size() is the frame length in the tests.
    frame.resize(length);
    return frame;
}

// The checker works from the length recorded inside the frame, not from the number of bytes
// received. Extra bytes at the end are therefore ignored, while fewer bytes than the frame claims
// count as an error.
TEST_F(PrimCompareTest, DataCrcOfDiagnosticFrames) {
    Open();
    const u64 diagnostic = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_INCREMENTING);
    std::vector<u8> frame = PrimDiagnosticFrame(node, 200, true);
    ASSERT_EQ(frame.size(), 200u);
    ASSERT_EQ(_TevoIsDiagnosticPacket(frame.data()), TRUE);
    EXPECT_EQ(_TevoCheckPacketDataCrc(node, diagnostic, frame.data(), 200), TRUE);

    // A check sequence the receive path left on, or padding behind the frame, is not part of the data.
    std::vector<u8> withFcs = frame;
    withFcs.insert(withFcs.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(_TevoCheckPacketDataCrc(node, diagnostic, withFcs.data(), 204), TRUE);

    std::vector<u8> corrupted = frame;
    corrupted[150] ^= 4;
    EXPECT_EQ(_TevoCheckPacketDataCrc(node, diagnostic, corrupted.data(), 200), FALSE);
    EXPECT_EQ(_TevoCheckPacketDataCrc(node, diagnostic, frame.data(), 199), FALSE); // cut short
    EXPECT_EQ(_TevoCheckPacketDataCrc(node, diagnostic, frame.data(), 40), FALSE);  // not even its header
    const std::vector<u8> withoutCrc = PrimDiagnosticFrame(node, 200, false);
    // A frame built without the CRC is an error when checked, not a frame to be skipped, so sender
    // and receiver have to agree on the setting.
    EXPECT_EQ(_TevoCheckPacketDataCrc(node, diagnostic, withoutCrc.data(), 200), FALSE);
    // The matches are the plain frame and the one with four bytes appended. The errors are the
    // flipped bit, the lengths 199 and 40, and the frame built without a CRC.
    EXPECT_EQ(node->TestStatistics.DataCrcMatches, 2u);
    EXPECT_EQ(node->TestStatistics.DataCrcErrors, 4u);

    // Formats below the diagnostic frame pass without counting.
    EXPECT_EQ(_TevoCheckPacketDataCrc(node, TevoMakePacketFormat(TEVO_PACKET_8023, 0), corrupted.data(), 200),
              TRUE);
    // The sum is still 2 + 4 = 6, although the frame passed in was the corrupted one.
    EXPECT_EQ(node->TestStatistics.DataCrcMatches + node->TestStatistics.DataCrcErrors, 6u);
}

// The check gets a pointer and no length, so its caller must supply a buffer that covers the whole
// template, which reaches at least to offset 35. The frame here has no data CRC, so recognition
// does not depend on one.
TEST_F(PrimCompareTest, DiagnosticTemplateIsRecognised) {
    Open();
    std::vector<u8> frame = PrimDiagnosticFrame(node, 100, false);
    EXPECT_EQ(_TevoIsDiagnosticPacket(frame.data()), TRUE);
    frame[15] = 1; // the four zero bytes ahead of the text
    EXPECT_EQ(_TevoIsDiagnosticPacket(frame.data()), FALSE);
    // The first change is undone so that the altered text byte is the only difference in the next
    // check.
    frame[15] = 0;
    frame[35] = 'c';
    EXPECT_EQ(_TevoIsDiagnosticPacket(frame.data()), FALSE);
    EXPECT_EQ(_TevoIsDiagnosticPacket(PrimFrame(kPrimNodeMac, 64).data()), FALSE);
}

// A frame is good unless a check that is switched on fails. With no check on, even the damaged
// frame passes, and the data check is left out when the caller has no expected frame to compare
// with.
TEST_F(PrimCompareTest, ValidationCountsEveryFrameAndItsVerdict) {
    Open();
    const u64 diagnostic = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_INCREMENTING);
    const std::vector<u8> sent = PrimDiagnosticFrame(node, 200, true);
    std::vector<u8> bad = sent;
    // Offset 120 is past the start of the data compare and is covered by the CRC, so either check
    // alone can catch this one bit.
    bad[120] ^= 1;
    const struct {
        const char* what;
        bool verifyData;
        bool verifyCrc;
        const std::vector<u8>* received;
        bool expectedGiven;
        bool verdict;
    } cases[] = {
        {"no checks", false, false, &bad, true, true},
        {"data check, good frame", true, false, &sent, true, true},
        {"data check, bad frame", true, false, &bad, true, false},
        {"data check without an expected frame", true, false, &bad, false, true},
        {"CRC check, bad frame", false, true, &bad, true, false},
        {"both checks, good frame", true, true, &sent, true, true},
    };
    // These running totals are compared after each row, so a frame counted under the wrong verdict
    // shows up at the row that caused it.
    u64 good = 0;
    u64 badCount = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TEVO_TXRX_PARAMETERS p{};
        p.PacketFormat = diagnostic;
        p.VerifyReceiveData = c.verifyData ? 1 : 0;
        p.VerifyPacketDataCrc = c.verifyCrc ? 1 : 0;
        EXPECT_EQ(_TevoValidateReceivedPacket(node, &p, c.received->data(), 200,
                                              c.expectedGiven ? sent.data() : nullptr, 200),
                  c.verdict ? TRUE : FALSE);
        (c.verdict ? good : badCount)++;
        EXPECT_EQ(node->TestStatistics.PacketsReceivedGood, good);
        EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, badCount);
    }
    // No receive call is made in this test; the six come from the validation, one for each row.
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 6u);
}

// ---- on a gigabit port in MAC loopback
// -------------------------------------------------------------------------

TEST(PrimGigabit, ADiagnosticFrameGoesRoundTheLoopAndChecksOut) {
    kestrup_test::DiagNodes nodes = kestrup_test::DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // Cleared after the bring-up so that the exact counts below cover only this test's frames.
    std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
    TEVO_TXRX_PARAMETERS params{};
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_INCREMENTING);
    params.PacketSize = 600;
    params.CalculatePacketDataCrc = 1;
    params.VerifyReceiveData = 1;
    params.VerifyPacketDataCrc = 1;
    std::vector<u8> sent(16384 + 8);
    // The frame is addressed to the node itself, because after the loop it has to pass the node's
    // own destination filter.
    const u16 length = _TevoBuildPacket(node, &params, node->MacAddress, 0, nullptr, sent.data());
    ASSERT_EQ(length, 600u);

    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, sent.data(), length, nullptr), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 1u);
    std::vector<u8> received(16384);
    u32 receivedLength = 16384;
    s32 stop = 0;
    ASSERT_EQ(
        _TevoPollForAndReceivePacket(node, &params, 0, received.data(), &receivedLength, &stop, nullptr), 0u);
    // The receive path may leave extra bytes behind the frame. Both checks tolerate that: the
    // compare uses the shorter of the two lengths and the CRC uses the length inside the frame.
    EXPECT_GE(receivedLength, 600u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 1u);
    EXPECT_EQ(
        _TevoValidateReceivedPacket(node, &params, received.data(), receivedLength, sent.data(), length),
        TRUE);
    // One success of each kind shows that both checks really ran, which the verdict alone would
    // not, as checks that are switched off pass too.
    EXPECT_EQ(node->TestStatistics.CompareSuccesses, 1u);
    EXPECT_EQ(node->TestStatistics.DataCrcMatches, 1u);

    // The hardware's transmit counter through the family's callback.
    params.UseTevoHardwareStats = 1;
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, sent.data(), length, nullptr), 0u);
    // The first frame was counted in software and this one by the family's callback, and the total
    // is still right.
    EXPECT_EQ(node->TestStatistics.PacketsSent, 2u);
}

// The zeroed parameters refuse broadcasts by default. The broadcast is sent first, so the receive
// has to take it off the queue and go on before it reaches the node's own frame.
TEST(PrimGigabit, ABroadcastFrameIsPassedOverUnlessBroadcastsAreAccepted) {
    kestrup_test::DiagNodes nodes = kestrup_test::DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
    const u8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<u8> other = kestrup_test::DiagNodes::Frame(node, broadcast, 200, 3);
    const std::vector<u8> own = kestrup_test::DiagNodes::Frame(node, node->MacAddress, 300, 4);
    TEVO_TXRX_PARAMETERS params{};
    std::vector<u8> buffer(16384);
    u32 length = 16384;

    ASSERT_EQ(kestrup_test::DiagNodes::Send(node, other), 0u);
    ASSERT_EQ(kestrup_test::DiagNodes::Send(node, own), 0u);
    ASSERT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, nullptr, nullptr), 0u);
    // Only the frame's own 300 bytes are compared, which leaves room for bytes that the receive
    // path adds behind them.
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 300), own);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 1u);

    // The broadcast is now alone in the queue, so the same receive ends with the verdict for
    // frames that were not the node's.
    ASSERT_EQ(kestrup_test::DiagNodes::Send(node, other), 0u);
    length = 16384;
    EXPECT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, nullptr, nullptr),
              TEVO_STATUS_PACKET_FAILED_VALIDATION);

    params.AcceptBroadcastPackets = 1;
    ASSERT_EQ(kestrup_test::DiagNodes::Send(node, other), 0u);
    length = 16384;
    EXPECT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, nullptr, nullptr), 0u);
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 200), other);
    // The frames counted are the node's own and the broadcast accepted at the end; the two refused
    // before that are not included.
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 2u);
}

// A station that keeps sending to somebody else fills the queue as fast as it is drained: each receive
// drain still ends, by its bound, with the verdict for frames that were not the node's, and a frame of the
// node's own among them is still found.
TEST(PrimGigabit, AnEndlessStreamOfForeignFramesEndsEveryReceiveDrain) {
    kestrup_test::DiagNodes nodes = kestrup_test::DiagNodes::Looped("rx_foreign_stream = true\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    TEVO_TXRX_PARAMETERS params{};
    std::vector<u8> buffer(16384);
    u32 descriptor[4] = {};
    // The flag stays zero throughout, so neither drain can be ending because it was told to stop.
    s32 stop = 0;

    u32 length = 16384;
    EXPECT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, &stop, nullptr),
              TEVO_STATUS_PACKET_FAILED_VALIDATION);
    EXPECT_FALSE(_TevoReceiveFrameForNode(node, &params, 0, 200, buffer.data(), 16384, descriptor, &stop));

    const std::vector<u8> own = kestrup_test::DiagNodes::Frame(node, node->MacAddress, 300, 4);
    // Both receive functions must find the node's frame in the midst of the stream. It is sent
    // again in each pass because the pass before has consumed it.
    for (const bool prim : {true, false}) {
        SCOPED_TRACE(prim ? "the receive primitive" : "the drain with write-backs");
        ASSERT_EQ(kestrup_test::DiagNodes::Send(node, own), 0u);
        length = 16384;
        if (prim) {
            ASSERT_EQ(_TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &length, &stop, nullptr), 0u);
        } else {
            ASSERT_TRUE(_TevoReceiveFrameForNode(node, &params, 0, 200, buffer.data(), 16384, descriptor, &stop));
        }
        EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 300), own);
    }
}

// ---- against the scripted partner on the wire
// ------------------------------------------------------------------

TEST(PrimGigabitPeer, ForeignFramesDropsAndCorruptionAsTheEnginesSeeThem) {
    // Each row makes the partner misbehave in one way. A foreign frame is passed over with one
    // debug line and the echo still matches. A corrupted echo is received normally and fails only
    // in validation. A dropped frame ends in the time-out, and the loop then moves on, so that
    // row's match value is not used.
    const struct {
        const char* partner;
        HWA_STATUS receive;
        bool match;
        u32 foreignLines; // frames passed over for not being the node's
    } cases[] = {
        {"partner_echo = true\npartner_foreign_every = 1\n", 0, true, 1},
        {"partner_echo = true\npartner_corrupt_every = 1\n", 0, false, 0},
        {"partner_echo = true\npartner_drop_k = 1\npartner_drop_n = 1\n",
         TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partner);
        // The partner is the far station the frames go to: its echoes come from that address.
        kestrup_test::DiagNodes nodes = kestrup_test::DiagNodes::WithPeer(
            std::string(c.partner) + "partner_address = \"00:AA:00:00:0F:AA\"\n");
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        // Unicast promiscuous, so that the partner's foreign frames reach the receive queue.
        ASSERT_EQ(HwaSetPromiscuousMode(node->AdapterHandle, 0x5u), 0u);
        std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
        TEVO_TXRX_PARAMETERS params{};
        params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_INCREMENTING);
        params.PacketSize = 400;
        params.CalculatePacketDataCrc = 1;
        // The data check only: the data CRC covers the addresses, which the partner's echo swaps.
        params.VerifyReceiveData = 1;
        // These bytes must equal the partner_address given above: they are the destination of the
        // frame here and the expected source of the echo further down.
        const u8 far[6] = {0x00, 0xAA, 0x00, 0x00, 0x0F, 0xAA};
        std::vector<u8> sent(16384 + 8);
        const u16 length = _TevoBuildPacket(node, &params, far, 0, nullptr, sent.data());
        ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, sent.data(), length, nullptr), 0u);

        std::vector<u8> received(16384);
        u32 receivedLength = 16384;
        s32 stop = 0;
        // Capture and mask are switched on first and the output gathered so far is thrown away, so
        // that only lines from the receive below are counted.
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
        (void)hwahost::sim::TakeDebugOutput();
        const HWA_STATUS status =
            _TevoPollForAndReceivePacket(node, &params, 0, received.data(), &receivedLength, &stop, nullptr);
        const std::string output = hwahost::sim::TakeDebugOutput();
        // The mask and the capture are global. They are switched off before the assertions, since
        // a failing one leaves the function at once and would carry both over into the next test.
        _HwaSetDebugMask(0);
        hwahost::sim::CaptureDebugOutput(false);
        ASSERT_EQ(status, c.receive);
        u32 foreignLines = 0;
        // The search resumes one character behind the last hit, so each occurrence of the message
        // is counted once and the loop ends when none is left.
        for (std::size_t at = output.find("Packet is not destined for me"); at != std::string::npos;
             at = output.find("Packet is not destined for me", at + 1)) {
            foreignLines++;
        }
        EXPECT_EQ(foreignLines, c.foreignLines);
        if (status != 0) {
            continue;
        }
        // Bytes 6 to 11 of an Ethernet frame are the source address. The echo has swapped it with
        // the destination, which the data check does not notice because it starts at offset 44.
        EXPECT_EQ(std::memcmp(received.data() + 6, far, 6), 0) << "the echo comes from the far address";
        EXPECT_EQ(
            _TevoValidateReceivedPacket(node, &params, received.data(), receivedLength, sent.data(), length),
            c.match ? TRUE : FALSE);
        if (!c.match) {
            // The damaged byte is the first one the data check looks at.
            EXPECT_EQ(node->FailedPacket.FirstDifferenceOffset, 44u);
            EXPECT_EQ(node->TestStatistics.PacketsReceivedBad, 1u);
        }
    }
}

} // namespace
