// The queue machinery and the frames it carries: start and reset build the control QP, the completion and
// event queues and the NIC QP; sends are confirmed through NIC CQEs; frames sent in PHY loopback come back
// through the posted receive WQEs.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "bexel_fixture.h"
#include "devicegen_i.h"
#include "hwaprim.h"

namespace bexeltest {
namespace {

class BexelQueues : public BexelTest {
  protected:
    // Both ports opened for transmit and receive, `port` started.
    void Start(u32 port = 0, const std::string& keys = "") {
        Boot(Image{}, keys);
        OpenOk(port, kFullFlags);
        ASSERT_EQ(HwaStartAdapter(Handle(port)), 0u);
        ASSERT_TRUE(Adapter(port)->Started);
    }
    void PhyLoopback(u32 port = 0) {
        HWA_LINK_SETTINGS settings = Adapter(port)->LinkSettings;
        settings.LoopbackMode = 2;
        EXPECT_EQ(HwaResetLink(Handle(port), &settings, nullptr), 0u);
        ASSERT_TRUE(Model(port).phyLoopback());
    }
    static std::vector<u8> Frame(u32 length, u8 seed) {
        std::vector<u8> frame(length);
        std::iota(frame.begin(), frame.end(), seed);
        std::memset(frame.data(), 0xFF, 6);
        return frame;
    }
    HWA_STATUS Receive(u32 port, std::vector<u8>* buffer, u32* length) {
        u32 status = 0;
        return HwaReceiveDataOnQueue(Handle(port), 0, buffer->data(), length, &status);
    }
};

TEST_F(BexelQueues, PortOneUsesItsIdsAndIndirectOffsets) {
    Start(1);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(1);
    EXPECT_EQ(iface->CompletionQueues[0].Id, 1u);
    EXPECT_EQ(iface->CompletionQueues[1].Id, 18u);
    EXPECT_EQ(iface->QueuePairs[0].QpId, 18u);
    EXPECT_EQ(_HwaBexelGetCompletionQueueIndex(Adapter(1), 1), 0u);
    EXPECT_EQ(_HwaBexelGetCompletionQueueIndex(Adapter(1), 18), 1u);
    u32 low = 0, high = 0, status = 0;
    EXPECT_EQ(HwaReadIndirectRegister32(Handle(1), 0x08, &low), 0u);
    EXPECT_EQ(HwaReadIndirectRegister32(Handle(1), 0x0C, &high), 0u);
    EXPECT_EQ(static_cast<u64>(high) << 32 | low, iface->ControlContextPhysical);
    EXPECT_EQ(HwaReadIndirectRegister32(Handle(1), 0x48, &status), 0u);
    EXPECT_EQ(status & 0xB00, 0xB00u);
    // The controller owns 30 of the 32 receive WQEs.
    EXPECT_EQ(Model(1).receiveCredits(), 30u);
    // A second start builds nothing more.
    EXPECT_EQ(HwaStartAdapter(Handle(1)), 0u);
    EXPECT_EQ(Model(1).receiveCredits(), 30u);
}

TEST_F(BexelQueues, SpoiltControlCompletionFailsTheStart) {
    // Control completions in start order: 1 create event queue, 2 create NIC CQ, 3 create NIC QP.
    const char* knobs[] = {
        "control_completion_missing = 1",       "control_completion_missing = 3",
        "control_completion_wrong_opcode = 2",  "control_completion_error = 3",
        "control_completion_foreign_event = 1", // the event the NIC CQ creation consumes
        "control_completion_foreign_event = 2", // the event the NIC QP creation consumes
    };
    for (const char* knob : knobs) {
        SCOPED_TRACE(knob);
        Boot(Image{}, knob);
        OpenOk(0, kFullFlags);
        EXPECT_EQ(HwaStartAdapter(Handle()), 0xC86A8001u);
        EXPECT_FALSE(Adapter()->Started);
        // The queues that were built are destroyed again: the control CQ, and the event queue once its
        // creation succeeded; the control QP is abandoned.
        u32 status = 0;
        EXPECT_EQ(HwaReadIndirectRegister32(Handle(), 0x40, &status), 0u);
        EXPECT_EQ(status & 0x200, 0u);
        if (std::string(knob).back() != '1') {
            EXPECT_EQ(status & 0x800, 0u);
        }
        EXPECT_EQ(Iface()->ControlRing, nullptr);
    }
    // Once the fault is past, a start builds the queues, and what the failed one left is given back.
    EXPECT_EQ(HwaStartAdapter(Handle()), 0u);
    EXPECT_TRUE(Adapter()->Started);
    EXPECT_EQ(Model().receiveCredits(), 30u);
}

// An event entry naming another completion queue fails the wait that meets it and stays at the head for the
// queue it names.
TEST_F(BexelQueues, ForeignEventFailsTheWaitAndIsLeftInPlace) {
    // The create-event-queue completion's entry names another CQ; the NIC CQ's creation meets it.
    Boot(Image{}, "control_completion_foreign_event = 1");
    OpenOk(0, kFullFlags);
    EXPECT_EQ(HwaStartAdapter(Handle()), 0xC86A8001u);
    HWA_BEXEL_EVENT_QUEUE* eq = Iface()->EventQueue;
    u64 entry = 0;
    EXPECT_EQ(eq->Head, 0u);
    (void)HwaKtoUMemcpy(&entry, eq->Ring, sizeof(entry));
    EXPECT_NE(entry & HWA_BEXEL_EVENT_VALID, 0u);

    // The send wait: an entry of the control CQ at the head ends it at the first attempt.
    ASSERT_EQ(HwaStartAdapter(Handle()), 0u);
    const u64 foreign =
        HWA_BEXEL_EVENT_VALID | _HwaBexelCompletionQueueContextValue(&Iface()->CompletionQueues[0]);
    const u32 head = eq->Head;
    (void)HwaUtoKMemcpy(static_cast<u8*>(eq->Ring) + head * HWA_BEXEL_EVENT_BYTES, &foreign, sizeof(foreign));
    EXPECT_EQ(_HwaBexelWaitForNicCompletion(Handle(), 16, TRUE, 0, 500), 0xC86A8001u);
    EXPECT_TRUE(Said(Messages(), "Failed to recieve CQE after Attempt 1 in check for NIC completion WQE"));
    EXPECT_EQ(eq->Head, head);
    (void)HwaKtoUMemcpy(&entry, static_cast<u8*>(eq->Ring) + head * HWA_BEXEL_EVENT_BYTES, sizeof(entry));
    EXPECT_EQ(entry, foreign);
}

// Clearing a completion queue zeroes each valid entry whole, 32-byte control CQEs as 16-byte NIC CQEs.
TEST_F(BexelQueues, ClearingCompletionsZeroesWholeEntriesOfEitherQueue) {
    Start(0);
    PhyLoopback(0);
    const std::vector<u8> frame = Frame(64, 1);
    EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(frame.data()), 64, nullptr), 0u);
    for (u32 id : {0u, 16u}) {
        SCOPED_TRACE(id);
        const HWA_BEXEL_COMPLETION_QUEUE& cq = Iface()->CompletionQueues[id == 0 ? 0 : 1];
        const u32 entryBytes = id == 0 ? 32u : 16u;
        std::vector<u8> ring(cq.Size * entryBytes);
        // One more valid entry near the ring's end, with a context whose high dword has bit 31 clear.
        u8 entry[32] = {};
        entry[8] = 0x44;
        entry[entryBytes - 1] = 0x80;
        (void)HwaUtoKMemcpy(static_cast<u8*>(cq.Ring) + (cq.Size - 2) * entryBytes, entry, entryBytes);
        (void)HwaKtoUMemcpy(ring.data(), cq.Ring, ring.size());
        ASSERT_NE(std::count(ring.begin(), ring.end(), 0), static_cast<std::ptrdiff_t>(ring.size()))
            << "entries written";
        _HwaBexelClearCompletions(Adapter(), id);
        (void)HwaKtoUMemcpy(ring.data(), cq.Ring, ring.size());
        EXPECT_EQ(std::count(ring.begin(), ring.end(), 0), static_cast<std::ptrdiff_t>(ring.size()));
    }
}

// Ids past the one NIC queue pair and its completion queue name no record: refused, nothing touched.
TEST_F(BexelQueues, IdsPastTheNicQueuesAreRefused) {
    Start(0);
    u32 length = 0;
    EXPECT_EQ(_HwaBexelWaitForNicCompletion(Handle(), 17, TRUE, 0, 500), 0xC86A8001u);
    int notAnAdapter = 0;
    EXPECT_EQ(_HwaBexelWaitForNicCompletion(&notAnAdapter, 16, TRUE, 0, 500), 0xC86A8001u);
    EXPECT_EQ(_HwaBexelWaitForReceiveCompletion(Adapter(), 40, &length), 0xC86A8001u);
    EXPECT_EQ(_HwaBexelCreateCompletionQueue(Adapter(), 17, 0), 0xC86A8001u);
    EXPECT_EQ(_HwaBexelDestroyCompletionQueue(Adapter(), 17, 0), 0u);
    _HwaBexelClearCompletions(Adapter(), 17);
    EXPECT_EQ(_HwaBexelCreateNicQp(Adapter(), 17), 0xC86A8001u);
    EXPECT_TRUE(Said(Messages(), "Bad QP id 17"));
    EXPECT_EQ(_HwaBexelDestroyNicQp(Adapter(), 17), 0u);
    EXPECT_EQ(_HwaBexelDestroyNicQp(Adapter(), 15), 0u);
    EXPECT_TRUE(Said(Messages(), "Bad QP id 15"));
    // The queues the start built still carry frames.
    PhyLoopback(0);
    const std::vector<u8> frame = Frame(70, 8);
    EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(frame.data()), 70, nullptr), 0u);
    std::vector<u8> buffer(4096);
    length = 4096;
    EXPECT_EQ(Receive(0, &buffer, &length), 0u);
    EXPECT_EQ(length, 70u);
}

// Once the control QP is abandoned there is no ring to post a control WQE to: the destroys give the host
// blocks back and the creates fail, nothing is written through a missing ring.
TEST_F(BexelQueues, NoControlRingNoControlWqe) {
    Start(0);
    EXPECT_EQ(_HwaBexelDestroyNicQueues(Adapter()), 0u);
    ASSERT_EQ(Iface()->ControlRing, nullptr);
    hwahost::sim::RecordBugchecks(true);
    EXPECT_EQ(_HwaBexelDestroyNicQp(Adapter(), 16), 0u);
    EXPECT_EQ(_HwaBexelDestroyCompletionQueue(Adapter(), 16, 0), 0u);
    EXPECT_EQ(_HwaBexelCreateCompletionQueue(Adapter(), 16, 0), 0xC86A8001u);
    EXPECT_EQ(Iface()->CompletionQueues[1].Ring, nullptr);
    EXPECT_EQ(Iface()->CompletionQueues[1].Context, nullptr);
    EXPECT_EQ(_HwaBexelCreateNicQp(Adapter(), 16), 0xC86A8001u);
    EXPECT_EQ(Iface()->QueuePairs[0].SendRing, nullptr);
    EXPECT_TRUE(hwahost::sim::Bugchecks().empty());
    hwahost::sim::RecordBugchecks(false);
    // A reset builds everything again.
    Adapter()->Started = FALSE;
    EXPECT_EQ(HwaStartAdapter(Handle()), 0u);
    EXPECT_EQ(Model().receiveCredits(), 30u);
}

TEST_F(BexelQueues, FrameSentInPhyLoopbackIsReceivedAndTheSlotReposted) {
    Start(0);
    PhyLoopback(0);
    const std::vector<u8> frame = Frame(100, 1);
    EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(frame.data()), 100, nullptr), 0u);
    EXPECT_EQ(Iface()->QueuePairs[0].PostedSends, 0u);
    EXPECT_EQ(Model().receiveCredits(), 29u);
    u32 count = 7;
    EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(Handle(), 0, &count), 0u);
    EXPECT_EQ(count, 1u); // set, not added to
    std::vector<u8> buffer(4096);
    u32 length = 4096;
    EXPECT_EQ(Receive(0, &buffer, &length), 0u);
    EXPECT_EQ(length, 100u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), buffer.begin()));
    EXPECT_EQ(Model().receiveCredits(), 30u);
    // Nothing more: the wait gives up.
    length = 4096;
    EXPECT_EQ(Receive(0, &buffer, &length), 0xC86A8001u);
}

TEST_F(BexelQueues, ReceiveCutsToTheCallersBufferAndZeroLengthStillConsumes) {
    Start(0);
    PhyLoopback(0);
    const std::vector<u8> first = Frame(300, 3);
    const std::vector<u8> second = Frame(200, 9);
    EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(first.data()), 300, nullptr), 0u);
    EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(second.data()), 200, nullptr), 0u);
    std::vector<u8> buffer(4096, 0xEE);
    u32 length = 0;
    EXPECT_EQ(Receive(0, &buffer, &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(Iface()->QueuePairs[0].ReceiveHead, 1u);
    length = 50;
    EXPECT_EQ(Receive(0, &buffer, &length), 0u);
    EXPECT_EQ(length, 50u);
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 50, buffer.begin()));
    EXPECT_EQ(Model().receiveCredits(), 30u);
}

TEST_F(BexelQueues, TransmitPacketsKeepsOneSlotFree) {
    Start(0);
    std::vector<u8> packets = Frame(64 * 4, 5);
    u32 count = 32;
    EXPECT_EQ(HwaTransmitPackets(Handle(), 0, reinterpret_cast<u64>(packets.data()),
                                 static_cast<u32>(packets.size()), 64, &count),
              0u);
    EXPECT_EQ(count, 31u);
    EXPECT_EQ(Iface()->QueuePairs[0].PostedSends, 31u);
    const auto& sent = hwahost::sim::CurrentMachine().wire().captured(hwasim::Bdf{0, 5, 0, 0});
    ASSERT_EQ(sent.size(), 31u);
    // Each WQE sends the packet copied for it.
    EXPECT_TRUE(std::equal(packets.begin() + 64, packets.begin() + 128, sent[1].bytes.begin()));
    EXPECT_TRUE(std::equal(packets.begin() + 192, packets.begin() + 256, sent[3].bytes.begin()));
    EXPECT_TRUE(std::equal(packets.begin(), packets.begin() + 64, sent[4].bytes.begin()));
    // Every posted send is confirmed in turn and gives its buffer back; no WQE was loaded without being
    // posted.
    for (u32 i = 0; i < 31; i++) {
        EXPECT_EQ(_HwaBexelWaitForNicCompletion(Handle(), 16, TRUE, 0, 500), 0u) << i;
    }
    EXPECT_EQ(Iface()->QueuePairs[0].PostedSends, 0u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 32u);
    // So the next transmit sends its own frame.
    const std::vector<u8> next = Frame(64, 77);
    EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(next.data()), 64, nullptr), 0u);
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_TRUE(std::equal(next.begin(), next.end(), sent[31].bytes.begin()));
}

// A start whose DMA allocations run out at any point fails, gives back what it took, and is not started;
// the next start, with memory again, builds everything and carries a frame.
TEST_F(BexelQueues, StartFailingAtAnyAllocationLeavesNothingAndTheNextStartWorks) {
    for (std::int64_t n = 0;; n++) {
        SCOPED_TRACE(n);
        Boot();
        OpenOk(0, kFullFlags);
        hwasim::DmaAllocator& dma = hwahost::sim::CurrentMachine().dma();
        const std::size_t live = dma.leakCount();
        dma.config().failAfter = static_cast<std::int64_t>(dma.allocationCount()) + n;
        const HWA_STATUS status = HwaStartAdapter(Handle());
        dma.config().failAfter = -1;
        if (status == 0) {
            EXPECT_GT(n, 40) << "every allocation of the start was reached";
            break;
        }
        EXPECT_FALSE(Adapter()->Started);
        // What stays is what a start keeps until the release: the event ring and the transmit and
        // receive buffers, all or none.
        const HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface();
        const std::size_t kept = iface->QueuePairs == nullptr
                                     ? 0
                                     : 1 + Adapter()->TxBufferPool.Count + iface->QueuePairs[0].ReceiveBufferCount;
        EXPECT_TRUE(kept == 0 || kept == 65) << kept;
        EXPECT_EQ(dma.leakCount(), live + kept) << "queue blocks left taken";
        ASSERT_EQ(HwaStartAdapter(Handle()), 0u);
        PhyLoopback(0);
        const std::vector<u8> frame = Frame(64, 3);
        ASSERT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(frame.data()), 64, nullptr), 0u);
        std::vector<u8> buffer(4096);
        u32 length = 4096;
        EXPECT_EQ(Receive(0, &buffer, &length), 0u);
        EXPECT_EQ(length, 64u);
    }
}

// A controller that keeps raising events cannot hold the start: the drain after it takes one pass over the
// event ring at most.
TEST_F(BexelQueues, EventStormDoesNotHoldTheStart) {
    Start(0, "event_storm_us = 100");
    EXPECT_EQ(Model().receiveCredits(), 30u);
}

// A start that finds no receive buffers to post fails and leaves the adapter not started: once buffers are
// given, the next start posts them.
TEST_F(BexelQueues, StartWithoutReceiveBuffersFailsAndALaterStartPostsThem) {
    Start(0);
    PhyLoopback(0);
    EXPECT_EQ(HwaFreeReceiveResources(Handle()), 0u);
    EXPECT_EQ(HwaResetAdapter(Handle()), 0xC86A2014u);
    EXPECT_FALSE(Adapter()->Started);
    EXPECT_EQ(HwaAllocateReceiveResources(Handle(), 0, 0), 0u);
    EXPECT_EQ(HwaStartAdapter(Handle()), 0u);
    EXPECT_TRUE(Adapter()->Started);
    EXPECT_EQ(Model().receiveCredits(), 30u);
    const std::vector<u8> frame = Frame(80, 6);
    EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(frame.data()), 80, nullptr), 0u);
    std::vector<u8> buffer(4096);
    u32 length = 4096;
    EXPECT_EQ(Receive(0, &buffer, &length), 0u);
    EXPECT_EQ(length, 80u);
}

// A receive queue given fewer buffers than ring slots before a start: every slot still lands in a buffer
// and every frame reaches the caller.
TEST_F(BexelQueues, FewerReceiveBuffersThanSlotsStillDeliverEveryFrame) {
    Start(0);
    PhyLoopback(0);
    EXPECT_EQ(HwaFreeReceiveResources(Handle()), 0u);
    EXPECT_EQ(HwaAllocateReceiveResources(Handle(), 4, 0), 0u);
    EXPECT_EQ(Iface()->QueuePairs[0].ReceiveBufferCount, 4u);
    EXPECT_EQ(HwaResetAdapter(Handle()), 0u);
    for (u8 k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        const std::vector<u8> frame = Frame(90 + k, static_cast<u8>(10 * k));
        EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(frame.data()), 90 + k, nullptr), 0u);
        std::vector<u8> buffer(4096);
        u32 length = 4096;
        EXPECT_EQ(Receive(0, &buffer, &length), 0u);
        EXPECT_EQ(length, 90u + k);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), buffer.begin()));
    }
    // Queues the adapter does not have are refused.
    EXPECT_EQ(HwaBexelAllocateReceiveResources(Adapter(), 4, 1), 1u);
    u32 count = 5;
    EXPECT_EQ(_HwaBexelGetReceiveResourceCountOnQueue(Adapter(), 0xFFFFFFFFu, &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(BexelQueues, LoadPacketsTakesOneBufferPerPacketAndFailsOnAnEmptyPool) {
    Start(0);
    // One packet on every WQE of the ring takes one buffer (32 uses), which leaves the pool for the
    // sends that follow; 32 different packets take the whole pool.
    std::vector<u8> one = Frame(64, 5);
    u32 count = 0xFFFFFFFFu;
    EXPECT_EQ(HwaLoadPackets(Handle(), 0, one.data(), 64, 64, &count), 0u);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 31u);
    u32 available = 0;
    EXPECT_EQ(HwaGetTransmitResourceCountOnQueue(Handle(), 0, &available), 0u);
    EXPECT_EQ(available, 31u);

    std::vector<u8> many = Frame(64 * 31, 6);
    count = 0xFFFFFFFFu;
    EXPECT_EQ(HwaLoadPackets(Handle(), 0, many.data(), 64 * 31, 64, &count), 0u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 0u);
    count = 1;
    EXPECT_EQ(HwaLoadPackets(Handle(), 0, one.data(), 64, 64, &count), 0xC86A2014u);
    EXPECT_EQ(count, 0u);
}

TEST_F(BexelQueues, UnconfirmedSendKeepsItsBuffer) {
    Start(0);
    const std::vector<u8> frame = Frame(80, 2);
    const u32 noCompletion = 0;
    EXPECT_EQ(_HwaBexelTransmitOnePacket(Adapter(), 0, frame.data(), 80, &noCompletion), 0u);
    const u32 freeBefore = _HwaGetFreeTransmitBufferCount(Adapter());
    EXPECT_EQ(_HwaBexelWaitForNicCompletion(Handle(), 16, TRUE, 0, 500), 0xC86A8001u);
    EXPECT_TRUE(
        Said(Messages(), "Failed to recieve CQE after Attempt 10000 in check for NIC completion WQE"));
    EXPECT_EQ(Iface()->QueuePairs[0].PostedSends, 0u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), freeBefore);
}

TEST_F(BexelQueues, ResetRebuildsTheQueuesAndReleaseTearsThemDown) {
    Start(0);
    PhyLoopback(0);
    EXPECT_EQ(HwaResetAdapter(Handle()), 0u);
    EXPECT_TRUE(Adapter()->Started);
    EXPECT_EQ(Model().receiveCredits(), 30u);
    const std::vector<u8> frame = Frame(64, 4);
    EXPECT_EQ(HwaTransmitDataOnQueue(Handle(), 0, const_cast<u8*>(frame.data()), 64, nullptr), 0u);
    std::vector<u8> buffer(4096);
    u32 length = 4096;
    EXPECT_EQ(Receive(0, &buffer, &length), 0u);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(HwaReleaseAdapter(Handle()), 0u);
    handles_[0] = nullptr;
}

TEST_F(BexelQueues, BufferSizeAndQueueSelection) {
    Boot();
    OpenOk(0, kFullFlags);
    u32 size = 9;
    EXPECT_EQ(HwaGetTransmitBufferSize(Handle(), &size), 0xC86A2014u);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(HwaStartAdapter(Handle()), 0u);
    EXPECT_EQ(HwaGetTransmitBufferSize(Handle(), &size), 0u);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(HwaSetCurrentTxQueue(Handle(), 1), 1u);
    EXPECT_EQ(HwaSetCurrentRxQueue(Handle(), 1), 0xC86A2001u);
    EXPECT_EQ(HwaSetCurrentTxQueue(Handle(), 0), 0u);
    EXPECT_EQ(HwaSetCurrentRxQueue(Handle(), 0), 0u);
}

} // namespace
} // namespace bexeltest
