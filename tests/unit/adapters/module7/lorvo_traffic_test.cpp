// Test traffic on the 100-gigabit rings in MAC loopback: single frames sent, confirmed and received back,
// receive on an empty ring, the free-descriptor threshold, packet preload and bulk posting, the receive
// status word, the 32-byte ring's wrap, write-backs read once until given back and the transmit completion
// queue.
#include <algorithm>
#include <string>
#include <vector>

#include "hwahost/sim.h"
#include "lorvo_rings_fixture.h"

namespace lorvotest {
namespace {

class LorvoTraffic : public LorvoRingsTest {
  protected:
    // Receive descriptor `d` of queue 0 written back as the hardware does: done, end of packet, `length`.
    void WriteBack(u32 d, u32 length) {
        const u64 qw[2] = {0, HWA_LORVO_RX_WB_DONE | HWA_LORVO_RX_WB_EOP |
                                  static_cast<u64>(length) << HWA_LORVO_RX_WB_LENGTH_SHIFT};
        (void)HwaUtoKMemcpy(static_cast<u8*>(Rx(0)->Ring) + 16 * d, const_cast<u64*>(qw), sizeof(qw));
    }
    HWA_STATUS Send(const std::vector<u8>& frame, u32 q = 0) {
        return HwaTransmitDataOnQueueAndConfirm(handle_, q, const_cast<u8*>(frame.data()),
                                                static_cast<u32>(frame.size()), 0, nullptr);
    }
    HWA_STATUS Receive(std::vector<u8>& out, u32* status = nullptr, u32 q = 0) {
        u32 length = static_cast<u32>(out.size());
        const HWA_STATUS result = HwaReceiveDataOnQueue(handle_, q, out.data(), &length, status);
        if (result == HWA_SUCCESS) {
            out.resize(length);
        }
        return result;
    }
};

// A 1514-byte frame goes out, is confirmed and comes back whole; the slot is handed back to the hardware in
// its read form and the tail follows it. A caller's length of 64 takes 64 bytes and still refills the slot.
// With nothing received the call is refused and moves nothing.
TEST_F(LorvoTraffic, LoopbackRoundTrip) {
    BootStarted();
    Loopback();
    const std::vector<u8> frame = Frame(1514);
    ASSERT_EQ(Send(frame), HWA_SUCCESS);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 128u) << "the confirmed frame's buffer is back";
    std::vector<u8> received(2048);
    u32 status = 0;
    ASSERT_EQ(Receive(received, &status), HWA_SUCCESS);
    EXPECT_EQ(received, frame);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(Rx(0)->NextToClean, 1u);
    EXPECT_EQ(RxSlot(0, 0)[0], Rx(0)->BufferPhysical[0]);
    EXPECT_EQ(RxSlot(0, 0)[1], Rx(0)->BufferPhysical[0]);
    EXPECT_EQ(Reg(LORVO_QRX_TAIL), 0u);

    const std::vector<u8> second = Frame(1514, 9);
    ASSERT_EQ(Send(second), HWA_SUCCESS);
    std::vector<u8> head(64);
    ASSERT_EQ(Receive(head), HWA_SUCCESS);
    EXPECT_EQ(head, std::vector<u8>(second.begin(), second.begin() + 64));
    EXPECT_EQ(Rx(0)->NextToClean, 2u);
    EXPECT_EQ(RxSlot(0, 1)[1], Rx(0)->BufferPhysical[1]);
    EXPECT_EQ(Reg(LORVO_QRX_TAIL), 1u);

    const auto before = RxSlot(0, 2);
    EXPECT_EQ(Receive(received), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(
        Said(Messages(), "_HwaLorvoReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = 0"));
    EXPECT_EQ(Rx(0)->NextToClean, 2u);
    EXPECT_EQ(RxSlot(0, 2), before);
    EXPECT_EQ(Reg(LORVO_QRX_TAIL), 1u);
}

// A frame larger than the pool's buffers is refused before anything is taken or posted.
TEST_F(LorvoTraffic, RefusesAFrameLargerThanItsBuffer) {
    BootStarted();
    const std::vector<u8> frame = Frame(HWA_LORVO_MAX_BUFFER_BYTES + 1);
    EXPECT_EQ(Send(frame), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Tx(0)->NextToUse, 0u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 128u);
    EXPECT_EQ(Model().dataPathCounts().txFrames, 0u);
}

// A post needs 4 free descriptors after the reserve: with 3 it fails and nothing moves; with 4 the
// descriptor is stored with the command bits 6, 11 and 15 cleared. A context descriptor rings no doorbell,
// so the hardware leaves it as posted.
TEST_F(LorvoTraffic, FreeDescriptorThresholdAndContextDescriptors) {
    BootStarted();
    u8 context[16] = {};
    const u64 qw1 = HWA_LORVO_TX_DESC_TYPE_CONTEXT | 1ull << 6 | 1ull << 11 | 1ull << 15 | 1ull << 40;
    std::memcpy(context + 8, &qw1, sizeof(qw1));
    SetReg(LORVO_QTX_HEAD, 13);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(handle_, 0, context), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Tx(0)->FreeCount, 3u);
    EXPECT_EQ(Tx(0)->NextToUse, 0u);
    EXPECT_EQ(TxSlot(0, 0)[1], 0u);
    SetReg(LORVO_QTX_HEAD, 14);
    ASSERT_EQ(HwaTransmitDescriptorOnQueue(handle_, 0, context), HWA_SUCCESS);
    EXPECT_EQ(Tx(0)->FreeCount, 4u);
    EXPECT_EQ(Tx(0)->NextToUse, 1u);
    EXPECT_EQ(TxSlot(0, 0)[1], HWA_LORVO_TX_DESC_TYPE_CONTEXT | 1ull << 40) << "posted, not run";
}

// Under the write-back method a confirmation gives back the buffer of the descriptor it watched: after two
// confirmed frames the whole pool is free again.
TEST_F(LorvoTraffic, WriteBackConfirmationReleasesItsOwnBuffer) {
    BootStarted();
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, HWA_LORVO_RESOURCE_METHOD_WRITEBACK, TRUE),
              HWA_SUCCESS);
    for (u32 i = 0; i < 2; i++) {
        ASSERT_EQ(Send(Frame(100, static_cast<u8>(i))), HWA_SUCCESS);
        EXPECT_EQ(Tx(0)->BufferIndex[i], HWA_TX_BUFFER_NONE) << i;
        EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 128u) << i;
    }
}

// The preload of 4096 bytes in 1024-byte packets for every descriptor: 128 descriptors over 4 buffers, each
// buffer used 32 times. Sending with data posts the descriptor count less 2; without data as many as are
// free, from where the last post ended.
TEST_F(LorvoTraffic, PreloadAndBulkTransmit) {
    BootStarted();
    Loopback();
    std::vector<u8> packets;
    for (u8 k = 0; k < 4; k++) {
        const std::vector<u8> p = Frame(1024, static_cast<u8>(k * 50));
        packets.insert(packets.end(), p.begin(), p.end());
    }
    // Two descriptors carry two packets: the other two take no buffer.
    u32 count = 2;
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 4096, 1024, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 126u);

    count = kDefault;
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 4096, 1024, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 128u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 124u);
    const auto* cache = static_cast<const u8*>(Tx(0)->DescriptorCache);
    for (u32 slot = 0; slot < 128; slot++) {
        const u32 index = Tx(0)->BufferIndex[slot];
        ASSERT_NE(index, HWA_TX_BUFFER_NONE);
        EXPECT_EQ(index, Tx(0)->BufferIndex[slot % 4]) << slot;
        u64 qw[2];
        std::memcpy(qw, cache + 16 * slot, sizeof(qw));
        EXPECT_EQ(qw[0], Adapter()->TxBufferPool.Entries[index].PhysicalAddress) << slot;
        EXPECT_EQ(qw[1], 1024ull << 34 | HWA_LORVO_TX_DESC_EOP | HWA_LORVO_TX_DESC_RS) << slot;
    }
    EXPECT_EQ(Adapter()->TxBufferPool.Entries[Tx(0)->BufferIndex[0]].UseCount, 32);
    EXPECT_TRUE(Tx(0)->BufferIndex[0] != Tx(0)->BufferIndex[1] &&
                Tx(0)->BufferIndex[2] != Tx(0)->BufferIndex[3]);
    EXPECT_EQ(Tx(0)->NextToUse, 0u) << "the preload posts nothing";

    count = kDefault;
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, reinterpret_cast<u64>(packets.data()), 4096, 1024, &count),
              HWA_SUCCESS);
    EXPECT_EQ(count, 126u);
    EXPECT_EQ(Tx(0)->NextToUse, 126u);
    EXPECT_EQ(Model().dataPathCounts().txFrames, 126u);
    for (u32 k = 0; k < 4; k++) {
        std::vector<u8> received(2048);
        ASSERT_EQ(Receive(received), HWA_SUCCESS) << k;
        EXPECT_EQ(received, std::vector<u8>(packets.begin() + 1024 * k, packets.begin() + 1024 * (k + 1)))
            << k;
    }

    count = 50;
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(Tx(0)->NextToUse, (126u + 50u) % 128u);
    EXPECT_EQ(Model().dataPathCounts().txFrames, 176u);
}

// The receive status word: end of packet in bit 0, the errors e0-e5 in bits 20, 21, 22, 6, 5 and 24 (e6 and
// e7 not shown), a stripped VLAN tag in bits 16-31.
TEST_F(LorvoTraffic, ReceiveStatusWord) {
    BootStarted();
    Loopback();
    std::vector<u8> tagged = Frame(200);
    const u8 tag[4] = {0x81, 0x00, 0x30, 0x07};
    tagged.insert(tagged.begin() + 12, tag, tag + 4);
    const struct {
        const char* name;
        u32 errorBits;
        bool strip;
        std::vector<u8> frame;
        u32 status;
    } rows[] = {
        {"clean", 0, false, Frame(200), 1u},
        {"errors", 0xFF, false, Frame(200),
         1u | 1u << 20 | 1u << 21 | 1u << 22 | 1u << 6 | 1u << 5 | 1u << 24},
        {"e3 only", 0x08, false, Frame(200), 1u | 1u << 6},
        {"stripped tag", 0, true, tagged, 1u | 0x3007u << 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Knobs().rxErrorFrames = row.errorBits != 0 ? 1 : 0;
        Knobs().rxErrorBits = row.errorBits;
        Knobs().rxVlanStrip = row.strip;
        ASSERT_EQ(Send(row.frame), HWA_SUCCESS);
        std::vector<u8> received(2048);
        u32 status = 0;
        ASSERT_EQ(Receive(received, &status), HWA_SUCCESS);
        EXPECT_EQ(status, row.status);
    }
}

// 32-byte descriptors: 64 slots hold 32 descriptors and next-to-clean wraps from 31 to 0; each frame comes
// from the even buffer of its descriptor, with the 32 write-back bytes handed out.
TEST_F(LorvoTraffic, ThirtyTwoByteRingWraps) {
    BootStarted();
    Loopback();
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, HWA_LORVO_RX_DESCRIPTOR_32), HWA_SUCCESS);
    for (u32 i = 0; i < 33; i++) {
        SCOPED_TRACE(i);
        const std::vector<u8> frame = Frame(300, static_cast<u8>(i));
        ASSERT_EQ(Send(frame), HWA_SUCCESS);
        EXPECT_EQ(Rx(0)->NextToClean, i % 32);
        std::vector<u8> received(2048);
        u32 length = 2048;
        u8 descriptor[32] = {};
        u32 status = 0;
        ASSERT_EQ(
            HwaReceiveDataAndDescriptorOnQueue(handle_, 0, received.data(), &length, descriptor, &status),
            HWA_SUCCESS);
        received.resize(length);
        EXPECT_EQ(received, frame);
        u64 qw1 = 0;
        std::memcpy(&qw1, descriptor + 8, sizeof(qw1));
        EXPECT_EQ(qw1 & 3u, 3u) << "done, end of packet";
        EXPECT_EQ(qw1 >> 38, 300u);
        EXPECT_EQ(RxSlot(0, 2 * (i % 32))[0], Rx(0)->BufferPhysical[2 * (i % 32)]);
    }
    EXPECT_EQ(Rx(0)->NextToClean, 1u);
}

// The whole ring written back at once is read out of DMA memory in one copy that serves every frame. A
// descriptor given back and written back anew (round the ring) is taken as written now, and one given back
// and not written again is not done.
TEST_F(LorvoTraffic, WriteBacksAreReadOnceEachUntilGivenBack) {
    BootStarted();
    const u32 descriptors = Rx(0)->SlotCount;
    for (u32 d = 0; d < descriptors; d++) {
        WriteBack(d, 60 + d);
    }
    hwahost::sim::ClearTrace();
    u64 copy[2] = {};
    for (u32 d = 0; d < descriptors; d++) {
        ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, nullptr, copy, nullptr),
                  HWA_SUCCESS);
        EXPECT_EQ(copy[1] >> HWA_LORVO_RX_WB_LENGTH_SHIFT, 60u + d) << d;
    }
    const std::vector<hwahost::RequestTraceEntry> trace = hwahost::sim::Trace();
    EXPECT_EQ(std::count_if(
                  trace.begin(), trace.end(),
                  [](const hwahost::RequestTraceEntry& e) { return e.summary.starts_with("copy kernel"); }),
              1);
    EXPECT_EQ(Rx(0)->NextToClean, 0u);
    WriteBack(0, 200);
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, nullptr, copy, nullptr), HWA_SUCCESS);
    EXPECT_EQ(copy[1] >> HWA_LORVO_RX_WB_LENGTH_SHIFT, 200u);
    EXPECT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, nullptr, copy, nullptr),
              HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Rx(0)->NextToClean, 1u);
}

// The completion queue: the first id whose ring address reads 0, associated with the PF, a 32-entry ring;
// transmit queues set up under it name it. A completion for this queue with the other generation is
// refused; one for another queue is not this queue's. The release gives the id back.
TEST_F(LorvoTraffic, CompletionQueue) {
    BootRings();
    EXPECT_EQ(_HwaLorvoInitializeCompletionQueue(handle_), HWA_RESOURCE_UNAVAILABLE)
        << "only under the completion-queue method";
    SetReg(LORVO_TXCQ_ADDR_LOW, 0x1000); // id 0 taken by someone else
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE, TRUE),
              HWA_SUCCESS);
    const auto& cq = Interface()->CompletionQueue;
    ASSERT_EQ(cq.Initialized, 1u);
    EXPECT_EQ(cq.Id, 1u);
    EXPECT_EQ(cq.Length, 32u);
    EXPECT_EQ(Reg(LORVO_TXCQ_ASSOCIATION + 4), 0x4000u | Hw()->pf_id);
    EXPECT_EQ(Reg(LORVO_TXCQ_LENGTH + 4), 32u);
    EXPECT_EQ(Reg(LORVO_TXCQ_ADDR_LOW + 4) | static_cast<u64>(Reg(LORVO_TXCQ_ADDR_HIGH + 4)) << 32,
              cq.RingPhysical);
    EXPECT_EQ(HwaSetResourceCalculationMethod(handle_, HWA_LORVO_RESOURCE_METHOD_COMPLETION_QUEUE, TRUE),
              HWA_SUCCESS)
        << "a second choice keeps the queue it has";
    EXPECT_EQ(Interface()->CompletionQueue.Id, 1u);

    ASSERT_EQ(Start(), HWA_SUCCESS);
    const auto& txq = Model().txQueues().at(2);
    EXPECT_EQ(txq.field(hwasim::lorvo::kTxqCompletionMode), 1u);
    EXPECT_EQ(txq.field(hwasim::lorvo::kTxqCompletionQueue), 1u);
    // Nothing is counted free under this method; a post under the default method with report status
    // leaves a completion in the queue's cache.
    u32 flags = 1;
    const std::vector<u8> frame = Frame(100);
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 2, const_cast<u8*>(frame.data()), 100, &flags),
              HWA_STATUS_NOT_SET);
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, HWA_LORVO_RESOURCE_METHOD_DEFAULT, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 2, const_cast<u8*>(frame.data()), 100, &flags), HWA_SUCCESS);
    ASSERT_EQ(Model().dataPathCounts().completions, 1u);

    const struct {
        u32 queue, generation;
        HWA_STATUS status;
        u32 type;
    } rows[] = {
        {2, 1, HWA_SUCCESS, 1},
        {2, 0, HWA_RESOURCE_UNAVAILABLE, 7},
        {3, 1, HWA_SUCCESS, 7},
        {2, 2, HWA_PARAMETER_INVALID, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.queue << " " << row.generation);
        u32 index = 0xFFFF;
        u32 type = 7;
        EXPECT_EQ(_HwaLorvoReadCompletionTypeFromCompletionQueue(handle_, 1, row.queue, row.generation,
                                                                 &index, &type),
                  row.status);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(index, row.type == 1 ? 0u : 0xFFFFu);
    }
    EXPECT_TRUE(
        Said(Messages(), "Found TxQueueID (2) in the cache, but it has different generation: 1 != 0"));

    ASSERT_EQ(_HwaLorvoReleaseCompletionQueue(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->CompletionQueue.Initialized, 0u);
    EXPECT_EQ(Reg(LORVO_TXCQ_ADDR_LOW + 4), 0u);
    u32 id = 0;
    ASSERT_EQ(_HwaLorvoFindFreeCompletionQueueId(handle_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(_HwaLorvoReleaseCompletionQueue(handle_), HWA_SUCCESS) << "nothing left to release";
}

} // namespace
} // namespace lorvotest
