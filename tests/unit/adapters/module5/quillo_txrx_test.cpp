// The 40-gigabit adapter's queues against the simulated controller: the enable and disable handshakes (as
// the register trace and the virtual clock show them), ring and buffer allocation and freeing, queue
// programming as the controller decodes the contexts, queue selection and hand-over, the receive descriptor
// type and the host-memory-cache page read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/dma.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_txrx.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo_lan.h"
#include "quillo_open_fixture.h"
#include "trace_query.h"

namespace {

namespace lan = hwasim::quillo::lan;
using kestrup_test::Direction;
using kestrup_test::TraceAccesses;

constexpr u32 kDefaultAmount = 0xFFFFFFFFu;
constexpr u32 kQueueBufferBytes = 9728;

class QuilloQueues : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloQueues()
        : QuilloOpenAdapterTest(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD | HWA_DEBUG_MEMORY |
                                HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_ERRORS | HWA_DEBUG_RDMA_HMC) {}

    // The adapter opened for transmit/receive use with a few queues (`queues` of them).
    void OpenTxRx(const std::string& keys = "", u32 queues = 3) {
        ASSERT_NO_FATAL_FAILURE(Open("queue_count = " + std::to_string(queues) + "\n" + keys, {},
                                     QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_TXRX));
        ASSERT_NE(Interface()->TxQueues, nullptr);
    }
    // Opened and started: the cache set up and queue 0 of each direction programmed and running.
    void OpenStarted(const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(OpenTxRx(keys));
        ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
        (void)Messages();
    }

    HWA_QUILLO_TX_CONTROL& Tx(u32 q) { return Interface()->TxQueues[q]; }
    HWA_QUILLO_RX_CONTROL& Rx(u32 q) { return Interface()->RxQueues[q]; }
    static lan::LanEngine& Lan() { return Model().lan(); }
    static const char* DirectionName(u32 direction) { return direction == HWA_QUILLO_QUEUE_RX ? "rx" : "tx"; }
    static hwasim::DmaAllocator& Dma() { return hwahost::sim::CurrentMachine().dma(); }
    static u64 NowUs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000; }
    static u64 Phys64(u64 pa) { return hwahost::sim::CurrentMachine().physRead(pa, 8); }

    static std::vector<kestrup_test::TraceAccess> Accesses(u32 offset, Direction direction) {
        return TraceAccesses(
            {.space = hwasim::Space::Memory, .direction = direction, .bar = 0, .offset = offset});
    }
    // Reads of a register after its last write (all of them without a write).
    static size_t ReadsAfterLastWrite(u32 offset) {
        const auto writes = Accesses(offset, Direction::Write);
        const u64 after = writes.empty() ? 0 : writes.back().seq;
        size_t n = 0;
        for (const auto& a : Accesses(offset, Direction::Read)) {
            n += a.seq > after ? 1 : 0;
        }
        return n;
    }
};

// ---- the handshakes ----

TEST_F(QuilloQueues, EnablingARunningQueueReadsOnceAndWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenTxRx());
    ASSERT_EQ(_HwaQuilloEnableQueue(handle_, 1, HWA_QUILLO_QUEUE_TX), HWA_SUCCESS);
    ASSERT_TRUE(Lan().queueEnabled(lan::Direction::Tx, 1));

    hwahost::sim::ClearTrace();
    const u64 before = NowUs();
    EXPECT_EQ(_HwaQuilloEnableQueue(handle_, 1, HWA_QUILLO_QUEUE_TX), HWA_SUCCESS);
    EXPECT_EQ(Accesses(QUILLO_TX_QUEUE_ENABLE + 4, Direction::Read).size(), 1u);
    EXPECT_TRUE(TraceAccesses({.direction = Direction::Write}).empty());
    EXPECT_LT(NowUs() - before, 1000u);

    // On an emulation platform the queue is asked for again.
    Interface()->head.hw.emulation_platform = 1;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaQuilloEnableQueue(handle_, 1, HWA_QUILLO_QUEUE_TX), HWA_SUCCESS);
    EXPECT_EQ(Accesses(QUILLO_TX_QUEUE_ENABLE + 4, Direction::Write).size(), 1u);
}

TEST_F(QuilloQueues, AQueueThatNeverComesUpIsPolledTwentyOneTimes) {
    ASSERT_NO_FATAL_FAILURE(OpenTxRx("queue_first = 16\nlan_queue_never_enables = \"both\""));
    struct Case {
        u32 direction;
        u32 enableRegister;
        const char* said;
    };
    const Case cases[] = {
        {HWA_QUILLO_QUEUE_TX, QUILLO_TX_QUEUE_ENABLE + 4,
         "Could not enable the Tx queue no 1, (global queue index 17), although tried for 100 milliseconds"},
        {HWA_QUILLO_QUEUE_RX, QUILLO_RX_QUEUE_ENABLE + 4,
         "Could not enable the Rx queue no 1, (global queue index 17), although tried for 100 milliseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        hwahost::sim::ClearTrace();
        const u64 before = NowUs();
        EXPECT_EQ(_HwaQuilloEnableQueue(handle_, 1, c.direction), HWA_QUEUE_ENABLE_FAILED);
        EXPECT_EQ(ReadsAfterLastWrite(c.enableRegister), 21u);
        EXPECT_EQ(Accesses(c.enableRegister, Direction::Write).back().value & QUILLO_QUEUE_ENABLE_REQUEST,
                  1u);
        EXPECT_GE(NowUs() - before, 105000u);
        EXPECT_TRUE(Said(c.said));
    }
}

// The pre-disable register of a transmit queue is chosen by the absolute queue: 130 is in the second block
// of 128, at place 2. Enabling withdraws an announcement, disabling makes one first.
TEST_F(QuilloQueues, TransmitDisableIsAnnouncedByAbsoluteQueue) {
    ASSERT_NO_FATAL_FAILURE(OpenTxRx("queue_first = 128"));
    hwahost::sim::ClearTrace();
    ASSERT_EQ(_HwaQuilloEnableQueue(handle_, 2, HWA_QUILLO_QUEUE_TX), HWA_SUCCESS);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(QUILLO_TX_QUEUE_PREDISABLE + 4),
              (std::vector<u32>{0x80000002u}));

    hwahost::sim::ClearTrace();
    const u64 before = NowUs();
    ASSERT_EQ(_HwaQuilloDisableQueue(handle_, 2, HWA_QUILLO_QUEUE_TX), HWA_SUCCESS);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(QUILLO_TX_QUEUE_PREDISABLE + 4),
              (std::vector<u32>{0x40000002u}));
    EXPECT_TRUE(TraceAccesses({.direction = Direction::Write, .offset = QUILLO_TX_QUEUE_PREDISABLE}).empty());
    EXPECT_GE(NowUs() - before, 20000u + 5000u + 50000u);
    EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Tx, 2));
    EXPECT_EQ(Lan().txPreDisabled().count(130), 1u);
    EXPECT_EQ(Lan().unannouncedTxDisables(), 0u);

    // A receive queue has no announcement.
    ASSERT_EQ(_HwaQuilloEnableQueue(handle_, 2, HWA_QUILLO_QUEUE_RX), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaQuilloDisableQueue(handle_, 2, HWA_QUILLO_QUEUE_RX), HWA_SUCCESS);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(QUILLO_TX_QUEUE_PREDISABLE + 4).empty());
}

TEST_F(QuilloQueues, DisablingTakesItsPauseOnlyWhenTheQueueRan) {
    ASSERT_NO_FATAL_FAILURE(OpenTxRx("lan_queue_never_disables = \"rx\""));
    // Not running: at once, nothing written.
    hwahost::sim::ClearTrace();
    u64 before = NowUs();
    EXPECT_EQ(_HwaQuilloDisableQueue(handle_, 0, HWA_QUILLO_QUEUE_RX), HWA_SUCCESS);
    EXPECT_LT(NowUs() - before, 1000u);
    EXPECT_TRUE(TraceAccesses({.direction = Direction::Write}).empty());

    // A queue that never stops: 21 polls, the failure, and the pause all the same.
    ASSERT_EQ(_HwaQuilloEnableQueue(handle_, 0, HWA_QUILLO_QUEUE_RX), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    before = NowUs();
    EXPECT_EQ(_HwaQuilloDisableQueue(handle_, 0, HWA_QUILLO_QUEUE_RX), HWA_QUEUE_DISABLE_FAILED);
    EXPECT_EQ(ReadsAfterLastWrite(QUILLO_RX_QUEUE_ENABLE), 21u);
    EXPECT_GE(NowUs() - before, 105000u + 50000u);
    EXPECT_TRUE(
        Said("Error in the _HwaQuilloDisableQueue: Could not disable the Rx queue no 0, (global queue "
             "index 0), although tried for 100 milliseconds"));
    // The private table and the public query reach the same handshake.
    EXPECT_TRUE(HwaIsQueueEnabled(handle_, 0, FALSE));
    EXPECT_EQ(HwaDisableRxQueue(handle_, 0), HWA_QUEUE_DISABLE_FAILED);
}

// A queue number beyond the PF's queues names another register (queue 0x1000's enable register is queue
// 0's transmit control, 0x2000's receive enable register is queue 0's receive tail): refused, nothing read
// or written.
TEST_F(QuilloQueues, QueueNumbersBeyondThePfsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted());
    struct Case {
        u32 queue, direction;
    };
    const Case cases[] = {{3, HWA_QUILLO_QUEUE_TX},
                          {3, HWA_QUILLO_QUEUE_RX},
                          {0x1000, HWA_QUILLO_QUEUE_TX},
                          {0x2000, HWA_QUILLO_QUEUE_RX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queue << " " << DirectionName(c.direction));
        hwahost::sim::ClearTrace();
        EXPECT_EQ(_HwaQuilloEnableQueue(handle_, c.queue, c.direction), HWA_PARAMETER_INVALID);
        EXPECT_EQ(_HwaQuilloDisableQueue(handle_, c.queue, c.direction), HWA_PARAMETER_INVALID);
        EXPECT_FALSE(HwaIsQueueEnabled(handle_, c.queue, c.direction == HWA_QUILLO_QUEUE_TX));
        EXPECT_TRUE(TraceAccesses({.space = hwasim::Space::Memory}).empty());
    }
    EXPECT_EQ(_HwaQuilloConfigureTransmitQueue(handle_, &Tx(0), 3), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Tx, 0));
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Rx, 0));
}

// ---- allocation and freeing ----

TEST_F(QuilloQueues, AmountsRoundPerDirection) {
    ASSERT_NO_FATAL_FAILURE(OpenTxRx());
    struct Case {
        u32 amount, tx, rx;
    };
    const Case cases[] = {{20, 32, 20}, {100, 128, 128}, {kDefaultAmount, 64, 64}, {0, 64, 64}, {32, 32, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        ASSERT_EQ(HwaAllocateTransmitResources(handle_, c.amount, 0), HWA_SUCCESS);
        ASSERT_EQ(HwaAllocateReceiveResources(handle_, c.amount, 0), HWA_SUCCESS);
        EXPECT_EQ(Tx(0).DescriptorCount, c.tx);
        EXPECT_NE(Tx(0).Ring, nullptr);
        EXPECT_EQ(Tx(0).RingPhysical % 4096, 0u);
        EXPECT_NE(Tx(0).HeadWriteback, nullptr);
        EXPECT_EQ(Tx(0).HeadWritebackPhysical % 16, 0u);
        EXPECT_EQ(Rx(0).DescriptorCount, c.rx);
        EXPECT_EQ(Rx(0).BufferCount, c.rx);
        EXPECT_EQ(Rx(0).RingPhysical % 4096, 0u);
        // Every receive buffer is zeroed DMA memory of its own (the pool's poison is gone).
        for (u32 i : {0u, c.rx - 1}) {
            EXPECT_NE(Rx(0).Buffers[i], nullptr);
            EXPECT_EQ(Phys64(Rx(0).BufferPhysical[i] + kQueueBufferBytes - 8), 0u) << i;
        }
        u32 size = 0;
        EXPECT_EQ(HwaGetTransmitBufferSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, c.tx);
        EXPECT_EQ(HwaGetReceiveBufferSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, c.rx);

        EXPECT_EQ(HwaFreeTransmitResources(handle_), HWA_SUCCESS);
        EXPECT_EQ(HwaFreeReceiveResources(handle_), HWA_SUCCESS);
        EXPECT_EQ(Tx(0).Ring, nullptr);
        EXPECT_EQ(Tx(0).BufferIndex, nullptr);
        EXPECT_EQ(Tx(0).HeadWriteback, nullptr);
        EXPECT_EQ(Tx(0).DescriptorCount, c.tx) << "a transmit record keeps its counts";
        EXPECT_EQ(Rx(0).Ring, nullptr);
        EXPECT_EQ(Rx(0).Buffers, nullptr);
        EXPECT_EQ(Rx(0).BufferCount, 0u);
    }
    // The default pool: max(queues, 64) buffers of 9728 bytes.
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, kDefaultAmount, 0), HWA_SUCCESS);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle_);
    EXPECT_EQ(adapter->TxBufferPool.Count, 64u);
    EXPECT_EQ(adapter->TxBufferPool.BufferSize, kQueueBufferBytes);
}

// An allocation that cannot be had is refused and leaves the queue empty, whatever piece failed. (A ring
// that could not be had used to be taken for success, leaving a queue every later step skipped.)
TEST_F(QuilloQueues, AFailedAllocationLeavesTheQueueEmpty) {
    ASSERT_NO_FATAL_FAILURE(OpenTxRx());
    Dma().config().failSizeOver = 512; // a 64-descriptor ring (1 KiB) cannot be had
    EXPECT_EQ(_HwaQuilloAllocateTransmitResourcesPerQueue(handle_, kDefaultAmount, 0, 1),
              HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(Tx(1).Ring, nullptr);
    EXPECT_EQ(Tx(1).HostDescriptors, nullptr);
    EXPECT_EQ(Tx(1).BufferIndex, nullptr);
    EXPECT_EQ(Tx(1).HeadWriteback, nullptr);
    EXPECT_EQ(_HwaQuilloAllocateReceiveResourcesPerQueue(handle_, kDefaultAmount, 0, 1),
              HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(Rx(1).Ring, nullptr);
    EXPECT_EQ(Rx(1).Buffers, nullptr);
    // Selecting such a queue reports the failure and does not start a queue without a ring.
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 1), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Tx, 1));

    // The ring fits, a buffer does not.
    Dma().config().failSizeOver = 8192;
    EXPECT_EQ(_HwaQuilloAllocateReceiveResourcesPerQueue(handle_, 40, 0, 1), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Said("_HwaQuilloAllocateReceiveResourcesPerQueue: Rx Buffer Alloc Failed"));
    EXPECT_EQ(Rx(1).Ring, nullptr);
    EXPECT_EQ(Rx(1).Buffers, nullptr);
    EXPECT_EQ(Rx(1).BufferPhysical, nullptr);
    EXPECT_EQ(Rx(1).BufferCount, 0u);

    // A ring longer than the contexts' 13-bit length field can name (the hardware would take it as a ring of
    // 0) is refused before anything is allocated; the longest one that fits is taken.
    Dma().config().failSizeOver = 0;
    EXPECT_EQ(_HwaQuilloAllocateTransmitResourcesPerQueue(handle_, 8161, 0, 1),
              HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(Tx(1).Ring, nullptr);
    EXPECT_EQ(_HwaQuilloAllocateReceiveResourcesPerQueue(handle_, 8161, 0, 1),
              HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(Rx(1).Ring, nullptr);
    EXPECT_EQ(Rx(1).Buffers, nullptr);
    ASSERT_EQ(_HwaQuilloAllocateTransmitResourcesPerQueue(handle_, 8160, 0, 1), HWA_SUCCESS);
    EXPECT_EQ(Tx(1).DescriptorCount, 8160u);
    ASSERT_EQ(_HwaQuilloFreeTransmitResourcesPerQueue(handle_, 1), HWA_SUCCESS);

    // An amount whose rounding wraps to zero.
    Dma().config().failSizeOver = 0;
    EXPECT_EQ(_HwaQuilloAllocateTransmitResourcesPerQueue(handle_, 0xFFFFFFF0u, 0, 1),
              HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Said("TX descriptor count is zero - skipping allocation."));
    EXPECT_EQ(Tx(1).Ring, nullptr);
}

TEST_F(QuilloQueues, ARunningQueueIsNotFreed) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted());
    const HWA_QUILLO_TX_CONTROL tx = Tx(0);
    const HWA_QUILLO_RX_CONTROL rx = Rx(0);
    ASSERT_TRUE(Lan().queueEnabled(lan::Direction::Tx, 0));
    EXPECT_EQ(_HwaQuilloFreeTransmitResourcesPerQueue(handle_, 0), HWA_QUEUE_DISABLE_FAILED);
    EXPECT_TRUE(
        Said("Error in _HwaQuilloFreeTransmitResourcesPerQueue: Tx queue no 0 is still enabled. Disable "
             "queue prior to freeing its resources. "));
    EXPECT_EQ(std::memcmp(&Tx(0), &tx, sizeof(tx)), 0);
    EXPECT_TRUE(Lan().txContext(0).has_value()) << "the context stays";
    EXPECT_EQ(HwaFreeReceiveResourcesPerQueue(handle_, 0), HWA_QUEUE_DISABLE_FAILED);
    EXPECT_EQ(std::memcmp(&Rx(0), &rx, sizeof(rx)), 0);

    // A queue that will not stop: the free-all reports it and keeps that queue's ring.
    Model().lan().knobs().neverDisables = lan::QueueFault::Both;
    EXPECT_EQ(HwaFreeTransmitResources(handle_), HWA_QUEUE_DISABLE_FAILED);
    EXPECT_TRUE(Said("Error in _HwaQuilloFreeTransmitResources: Could not disable Tx queue no 0"));
    EXPECT_NE(Tx(0).Ring, nullptr);
    EXPECT_EQ(HwaFreeReceiveResources(handle_), HWA_QUEUE_DISABLE_FAILED);
    EXPECT_NE(Rx(0).Ring, nullptr);
    Model().lan().knobs().neverDisables = lan::QueueFault::None;
}

// ---- programming ----

TEST_F(QuilloQueues, ProgrammedQueuesAsTheControllerReadsThem) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted());
    std::string why;
    const auto tx = Lan().queue(lan::Direction::Tx, 0).tx;
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ(tx->ring, Tx(0).RingPhysical);
    EXPECT_EQ(tx->length, 64u);
    EXPECT_FALSE(tx->headWriteBack);
    EXPECT_EQ(Model().peek(QUILLO_TX_QUEUE_CONTROL), (u32)_HwaQuilloGetPfId(handle_) << 2 | 2);
    EXPECT_EQ(Tx(0).FreeCount, 64u);
    EXPECT_EQ(Tx(0).BufferIndex[63], HWA_TX_BUFFER_NONE);

    const auto rx = Lan().queue(lan::Direction::Rx, 0).rx;
    ASSERT_TRUE(rx.has_value());
    EXPECT_EQ(rx->ring, Rx(0).RingPhysical);
    EXPECT_EQ(rx->length, 64u);
    EXPECT_EQ(rx->dataBufferBytes, kQueueBufferBytes);
    EXPECT_FALSE(rx->descriptors32);
    EXPECT_EQ(rx->maxFrame, (5u * kQueueBufferBytes) & 0x3FFFu);
    EXPECT_EQ(Model().peek(QUILLO_RX_QUEUE_TAIL), 63u);
    EXPECT_EQ(Rx(0).TailValue, 63u);
    for (u32 i : {0u, 63u}) {
        EXPECT_EQ(Phys64(Rx(0).RingPhysical + 16 * i), Rx(0).BufferPhysical[i]);
        EXPECT_EQ(Phys64(Rx(0).RingPhysical + 16 * i + 8), 0u);
    }

    // Head write-back: the transmit method 4 gives the context the word's address.
    _HwaAdapterOf(handle_)->TxResourceMethod = HWA_QUILLO_TX_METHOD_HEAD_WRITEBACK;
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 1), HWA_SUCCESS);
    const auto tx1 = Lan().queue(lan::Direction::Tx, 1).tx;
    ASSERT_TRUE(tx1.has_value());
    EXPECT_TRUE(tx1->headWriteBack);
    EXPECT_EQ(tx1->headWriteBackAddress, Tx(1).HeadWritebackPhysical);
    EXPECT_TRUE(Said("Turning on head write-back feature."));
    EXPECT_EQ(HwaGetCurrentTxQueue(handle_), 1u);
}

// With 32-byte descriptors a ring of 64 holds 32, each on an even buffer, and the tail is 31. The queue ran
// with 16-byte descriptors: it is stopped and started again so that the controller reads the new context.
TEST_F(QuilloQueues, ThirtyTwoByteDescriptorsUseEvenBuffers) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted());
    EXPECT_EQ(HwaSetRxDescriptorType(handle_, 2), HWA_PARAMETER_INVALID);
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, HWA_QUILLO_RX_DESCRIPTOR_32), HWA_SUCCESS);
    EXPECT_TRUE(Said("Setting descriptor type 1 in queue 0"));
    const HWA_QUILLO_RX_CONTROL& r = Rx(0);
    for (u32 i = 0; i < 32; i++) {
        EXPECT_EQ(Phys64(r.RingPhysical + 32 * i), r.BufferPhysical[2 * i]) << i;
        for (u32 word = 1; word < 4; word++) {
            EXPECT_EQ(Phys64(r.RingPhysical + 32 * i + 8 * word), 0u) << i;
        }
    }
    EXPECT_EQ(r.TailValue, 31u);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(QUILLO_RX_QUEUE_TAIL).back(), 31u);
    const auto& queue = Lan().queue(lan::Direction::Rx, 0);
    ASSERT_TRUE(queue.rx.has_value());
    EXPECT_TRUE(queue.rx->descriptors32);
    EXPECT_EQ(queue.rx->length, 32u);
    EXPECT_EQ(queue.enables, 2u);
    EXPECT_TRUE(queue.enabled);
    EXPECT_EQ(HwaGetRxDescriptorType(handle_), HWA_QUILLO_RX_DESCRIPTOR_32);
    EXPECT_TRUE(Said("Getting RX descriptor type 1 for queue 0"));
    // The same type again changes nothing.
    (void)Messages();
    EXPECT_EQ(HwaSetRxDescriptorType(handle_, HWA_QUILLO_RX_DESCRIPTOR_32), HWA_SUCCESS);
    EXPECT_FALSE(Said("Setting descriptor type"));
}

// A one-slot ring holds no 32-byte descriptor: such a queue is stopped and left unprogrammed rather than
// given a tail one below zero.
TEST_F(QuilloQueues, ARingWithoutRoomForAWideDescriptorIsNotProgrammed) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted());
    ASSERT_EQ(_HwaQuilloAllocateReceiveResourcesPerQueue(handle_, 1, 0, 1), HWA_SUCCESS);
    ASSERT_EQ(Rx(1).DescriptorCount, 1u);
    _HwaQuilloConfigureReceiveQueue(handle_, 1);
    ASSERT_TRUE(Lan().queueEnabled(lan::Direction::Rx, 1));
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, HWA_QUILLO_RX_DESCRIPTOR_32), HWA_SUCCESS);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(QUILLO_RX_QUEUE_TAIL + 4).empty());
    EXPECT_NE(Rx(1).TailValue, 0xFFFFFFFFu);
    EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Rx, 1));
    u32 ready = 0;
    EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 1, &ready), HWA_RESOURCE_UNAVAILABLE);
    // Queue 0's 64 slots hold 32 wide descriptors and were programmed again.
    EXPECT_EQ(Rx(0).TailValue, 31u);
}

// ---- selection, hand-over and getters ----

TEST_F(QuilloQueues, SelectingAQueueGivesItARingOnce) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted());
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 3), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 3), HWA_PARAMETER_INVALID);
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 2), HWA_SUCCESS);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 2u);
    EXPECT_EQ(Rx(2).DescriptorCount, 64u);
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Rx, 2));
    const void* ring = Rx(2).Ring;
    // Selected again: the same ring, the queue already runs.
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 2), HWA_SUCCESS);
    EXPECT_EQ(Rx(2).Ring, ring);
    EXPECT_EQ(Lan().queue(lan::Direction::Rx, 2).enables, 1u);

    HWA_QUILLO_RX_CONTROL copy{};
    EXPECT_EQ(HwaGetRxQueueResources(handle_, &copy), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(&copy, &Rx(2), sizeof(copy)), 0);
    HWA_QUILLO_TX_CONTROL txCopy{};
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, 0, &txCopy), HWA_SUCCESS);
    EXPECT_EQ(txCopy.RingPhysical, Tx(0).RingPhysical);
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, 3, &txCopy), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetTransmitQueueCount(handle_), 3u);
    EXPECT_EQ(HwaGetReceiveQueueCount(handle_), 3u);
    EXPECT_EQ(HwaSetTransmitUnit(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(HwaSetReceiveUnit(handle_, FALSE), HWA_SUCCESS);
}

TEST_F(QuilloQueues, ReceiveResourcesChangeHands) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted());
    // Refusals change nothing.
    const HWA_QUILLO_RX_CONTROL source = Rx(0);
    void* const firstBuffer = source.Buffers[0];
    const u64 firstPhysical = source.BufferPhysical[0];
    const u64 lastPhysical = source.BufferPhysical[63];
    EXPECT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 3, 0), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 0, 2), HWA_RESOURCE_ALLOCATION_FAILED)
        << "queue 2 has no buffers";
    EXPECT_EQ(std::memcmp(&Rx(0), &source, sizeof(source)), 0);
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Rx, 0));

    // Queue 1 (no ring) takes queue 0's whole record; queue 0 stops and is left empty.
    ASSERT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 1, 0), HWA_SUCCESS);
    EXPECT_EQ(Rx(1).Ring, source.Ring);
    EXPECT_EQ(Rx(1).Buffers, source.Buffers);
    EXPECT_EQ(Rx(0).Ring, nullptr);
    EXPECT_EQ(Rx(0).Buffers, nullptr);
    EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Rx, 0));
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Rx, 1));
    ASSERT_TRUE(Lan().queue(lan::Direction::Rx, 1).rx.has_value());
    EXPECT_EQ(Lan().queue(lan::Direction::Rx, 1).rx->ring, source.RingPhysical);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 1u);

    // Queue 2 has a ring of its own: it keeps it and takes queue 1's buffers.
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 2), HWA_SUCCESS);
    const HWA_QUILLO_RX_CONTROL own = Rx(2);
    ASSERT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 2, 1), HWA_SUCCESS);
    EXPECT_EQ(Rx(2).Ring, own.Ring);
    EXPECT_EQ(Rx(2).Buffers[0], firstBuffer);
    EXPECT_EQ(Rx(2).BufferPhysical[63], lastPhysical);
    EXPECT_EQ(Phys64(Rx(2).RingPhysical), firstPhysical);
    EXPECT_EQ(Rx(1).Ring, nullptr);
    EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Rx, 1));
    // Everything of the source was handed on or given back: releasing the adapter frees each block once.
}

// ---- the host-memory-cache page read ----

TEST_F(QuilloQueues, HostMemoryCachePagesReadBack) {
    ASSERT_NO_FATAL_FAILURE(OpenTxRx("", 64));
    std::vector<u8> buffer(8192, 0xEE);
    HWA_QUILLO_HMC_PAGE_REQUEST request{};
    request.Buffer = buffer.data();
    request.BufferSize = 4097;
    EXPECT_EQ(_HwaQuilloReadHmcPage(handle_, 0, 0, &request), HWA_HMC_NOT_INITIALIZED);
    EXPECT_TRUE(Said("HMC is not allocated"));
    EXPECT_EQ(_HwaQuilloReadHmcPage(handle_, 0, 0, nullptr), HWA_PARAMETER_INVALID);

    // The rings first; then a direct page for the whole cache cannot be had, and the cache is paged.
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, kDefaultAmount, 0), HWA_SUCCESS);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, kDefaultAmount, 0), HWA_SUCCESS);
    Dma().config().failSizeOver = 4096;
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(Lan().sds().size(), 1u);
    ASSERT_FALSE(Lan().sds().begin()->second.direct);
    EXPECT_EQ(_HwaQuilloReadHmcPage(handle_, 1, 0, &request), HWA_HMC_PAGE_NOT_VALID);
    EXPECT_EQ(request.SdCount, 1u);
    EXPECT_TRUE(Said("Asked SdIndex 1 is greater than limit 1"));
    EXPECT_EQ(_HwaQuilloReadHmcPage(handle_, 0, 512, &request), HWA_HMC_PAGE_NOT_VALID);
    EXPECT_TRUE(Said("Asked PdIndex 512 is greater than limit 512"));

    // Page 0 holds the first transmit contexts: the copy is what the controller reads there.
    ASSERT_EQ(_HwaQuilloReadHmcPage(handle_, 0, 0, &request), HWA_SUCCESS);
    EXPECT_EQ(request.PageKind, HWA_QUILLO_HMC_PAGE_PAGED);
    EXPECT_EQ(request.Valid, 1u);
    EXPECT_EQ(request.SdIndex, 0u);
    EXPECT_EQ(request.PdIndex, 0u);
    EXPECT_EQ(request.BytesCopied, 4096u);
    EXPECT_EQ(request.ReferenceCount, 1u);
    const auto tx = Lan().txContext(0);
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ(std::memcmp(buffer.data(), tx->bytes.data(), tx->bytes.size()), 0);
    EXPECT_EQ(buffer[4096], 0u) << "the rest of the buffer is cleared";
    // A buffer the page fills exactly is refused.
    request.BufferSize = 4096;
    EXPECT_EQ(_HwaQuilloReadHmcPage(handle_, 0, 0, &request), HWA_NOT_ENOUGH_SPACE);
    // A page nothing backs: nothing found.
    request.BufferSize = 4097;
    EXPECT_EQ(_HwaQuilloReadHmcPage(handle_, 0, 100, &request), HWA_SUCCESS);
    EXPECT_EQ(request.PageKind, HWA_QUILLO_HMC_PAGE_NONE);
    EXPECT_EQ(request.Valid, 0u);
}

// A small cache is one direct page of the cache's size.
TEST_F(QuilloQueues, ADirectCachePageMustFitTheBuffer) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted());
    ASSERT_EQ(Lan().sds().size(), 1u);
    ASSERT_TRUE(Lan().sds().begin()->second.direct);
    std::vector<u8> buffer(2048);
    HWA_QUILLO_HMC_PAGE_REQUEST request{};
    request.Buffer = buffer.data();
    request.BufferSize = 1024; // 3 transmit and 3 receive contexts, each kind 512-aligned
    EXPECT_EQ(_HwaQuilloReadHmcPage(handle_, 0, 7, &request), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(request.PageKind, HWA_QUILLO_HMC_PAGE_DIRECT);
    EXPECT_EQ(request.BytesCopied, 1024u);
    request.BufferSize = 1025;
    ASSERT_EQ(_HwaQuilloReadHmcPage(handle_, 0, 7, &request), HWA_SUCCESS);
    const auto rx = Lan().rxContext(1);
    ASSERT_TRUE(rx.has_value());
    EXPECT_EQ(std::memcmp(buffer.data() + 512 + 32, rx->bytes.data(), rx->bytes.size()), 0);
}

} // namespace
