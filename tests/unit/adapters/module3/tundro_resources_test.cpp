// The 10-gigabit data path's queue records, rings, buffers, pool and blast resources on the xgbe model.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "module3/tundro_resources.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

constexpr u32 kResourceTestFlags = 0x80000000u;

class TundroResources : public TundroTest {
  protected:
    // A t102 (128 queues each way) opened for transmit and receive and started.
    void Start(const std::string& chip = "t102") {
        Boot(chip);
        ASSERT_EQ(Open(kResourceTestFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    }
    HWA_TUNDRO_TX_QUEUE& Tx(u32 q) { return Interface()->tx_queues[q]; }
    HWA_TUNDRO_RX_QUEUE& Rx(u32 q) { return Interface()->rx_queues[q]; }
};

TEST_F(TundroResources, TheStartAllocatesTheDefaultPoolRingsAndBuffers) {
    Start();
    ASSERT_EQ(Interface()->tx_queue_count, 128u);
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 128u) << "max(queues, 64) buffers";
    EXPECT_EQ(Adapter()->TxBufferPool.BufferSize, 16384u);
    EXPECT_EQ(Tx(0).descriptor_count, 32u);
    for (u32 q = 1; q < 128; q++) {
        ASSERT_EQ(Tx(q).descriptor_count, 8u) << q;
        ASSERT_NE(Tx(q).head_writeback, nullptr) << q;
    }
    EXPECT_EQ(Rx(0).descriptor_count, 64u);
    EXPECT_EQ(Rx(0).buffer_count, 64u);
    EXPECT_EQ(Rx(1).descriptor_ring, nullptr) << "other receive queues are allocated when made current";
    u32 size = 0;
    EXPECT_EQ(HwaGetTransmitBufferSize(handle_, &size), 0u);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(HwaGetReceiveBufferSize(handle_, &size), 0u);
    EXPECT_EQ(size, 64u);

    // Freeing twice is harmless and leaves no ring, array or pool behind.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(HwaFreeTransmitResources(handle_), 0u);
        EXPECT_EQ(HwaFreeReceiveResources(handle_), 0u);
    }
    EXPECT_EQ(Tx(0).descriptor_ring, nullptr);
    EXPECT_EQ(Tx(0).buffer_index, nullptr);
    EXPECT_EQ(Tx(0).descriptor_count, 32u) << "the count stays";
    EXPECT_EQ(Rx(0).buffer, nullptr);
    EXPECT_EQ(Rx(0).buffer_count, 0u);
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 0u);
    EXPECT_EQ(HwaGetTransmitBufferSize(handle_, &size), 0xC86A2014u);
    EXPECT_EQ(size, 0u);
}

TEST_F(TundroResources, CountsRoundUpToEightAndTheArraysFollow) {
    Boot("t102");
    ASSERT_EQ(Open(kResourceTestFlags), 0u);
    EXPECT_EQ(HwaTundroAllocateReceiveResources(Adapter(), 10, 0, 5), 0u);
    EXPECT_EQ(Rx(5).descriptor_count, 16u);
    EXPECT_EQ(Rx(5).buffer_count, 16u);
    EXPECT_NE(Rx(5).buffer[15], nullptr);
    EXPECT_EQ(HwaTundroAllocateTransmitResources(Adapter(), 10, 0, &Tx(3)), 0u);
    EXPECT_EQ(Tx(3).descriptor_count, 16u);
    // A count that rounds to 0 (past the top of the range) fails and leaves nothing.
    EXPECT_EQ(HwaTundroAllocateTransmitResources(Adapter(), -3, 0, &Tx(4)), 0xC86A2013u);
    EXPECT_EQ(Tx(4).descriptor_ring, nullptr);
    EXPECT_EQ(Tx(4).head_writeback, nullptr);
    // A second allocation keeps what exists.
    void* ring = Rx(5).descriptor_ring;
    EXPECT_EQ(HwaTundroAllocateReceiveResources(Adapter(), 64, 0, 5), 0u);
    EXPECT_EQ(Rx(5).descriptor_ring, ring);
    EXPECT_EQ(Rx(5).descriptor_count, 16u);
}

// Counts whose ring would pass the platform's largest contiguous allocation (0x20000 bytes: 8192
// descriptors). Cut to 32 bits their sizes wrap: a transmit ring of 128 bytes for 0x40000008 descriptors,
// receive arrays of 64 bytes that 8 GB are then cleared into.
TEST_F(TundroResources, CountsNoRingCanHoldAreRefusedAndLeaveTheQueueEmpty) {
    enum Direction { kTransmit, kReceive, kBlast };
    struct Case {
        Direction direction;
        u32 count;
        HWA_STATUS expected;
    };
    const Case cases[] = {
        {kTransmit, 0x40000008u, 0xC86A2013u}, {kTransmit, 0x10000000u, 0xC86A2013u},
        {kTransmit, 8200, 0xC86A2013u},        {kTransmit, 0xFFFFFFF9u, 0xC86A2013u},
        {kReceive, 0x20000008u, 0xC86A2013u},  {kReceive, 0x10000000u, 0xC86A2013u},
        {kReceive, 8200, 0xC86A2013u},         {kReceive, 0xFFFFFFFEu, 0xC86A2013u},
        {kBlast, 0xFFFFFFF0u, 0xC86A0002u}, // a total that wrapped to a small blast
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + " " + std::to_string(c.count));
        Start();
        switch (c.direction) {
        case kTransmit:
            ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
            EXPECT_EQ(HwaAllocateTransmitResources(handle_, c.count, 0), c.expected);
            EXPECT_EQ(Adapter()->TxBufferPool.Count, 0u) << "no pool sized by the count";
            for (const u32 q : {0u, 127u}) {
                EXPECT_EQ(Tx(q).descriptor_ring, nullptr);
                EXPECT_EQ(Tx(q).head_writeback, nullptr);
                EXPECT_EQ(Tx(q).buffer_index, nullptr);
            }
            // Queue by queue too: the record is left empty, its count included.
            EXPECT_EQ(HwaTundroAllocateTransmitResources(Adapter(), s32(c.count), 0, &Tx(0)), c.expected);
            EXPECT_EQ(Tx(0).descriptor_ring, nullptr);
            EXPECT_EQ(Tx(0).descriptor_count, 0u);
            // The reset walks every queue's descriptors.
            EXPECT_EQ(HwaResetAdapter(handle_), 0u);
            break;
        case kReceive:
            ASSERT_EQ(HwaFreeReceiveResources(handle_), 0u);
            EXPECT_EQ(HwaTundroAllocateReceiveResources(Adapter(), s32(c.count), 0, 0), c.expected);
            EXPECT_EQ(Rx(0).descriptor_ring, nullptr);
            EXPECT_EQ(Rx(0).descriptor_copy, nullptr);
            EXPECT_EQ(Rx(0).buffer, nullptr);
            EXPECT_EQ(Rx(0).buffer_physical, nullptr);
            EXPECT_EQ(Rx(0).buffer_count, 0u);
            EXPECT_EQ(Rx(0).descriptor_count, 0u);
            // Refused also while queue 0 holds a ring, which stays as it was.
            ASSERT_EQ(HwaAllocateReceiveResources(handle_, 0, 0), 0u);
            EXPECT_EQ(HwaAllocateReceiveResources(handle_, c.count, 0), c.expected);
            EXPECT_EQ(Rx(0).descriptor_count, 64u);
            break;
        case kBlast: {
            u32 total = c.count;
            EXPECT_EQ(HwaAllocateTxBlastResources(handle_, 60, &total), c.expected);
            EXPECT_EQ(Tx(0).descriptor_count, 32u) << "the defaults are back";
            EXPECT_EQ(Adapter()->TxBufferPool.Auxiliary, nullptr);
            break;
        }
        }
    }
    // The largest ring the platform gives is allowed.
    ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
    EXPECT_EQ(HwaTundroAllocateTransmitResources(Adapter(), 8192, 0, &Tx(5)), 0u);
    EXPECT_EQ(Tx(5).descriptor_count, 8192u);
}

TEST_F(TundroResources, BlastArithmeticAndItsLimit) {
    Start();
    u32 total = 1000;
    ASSERT_EQ(HwaAllocateTxBlastResources(handle_, 1514, &total), 0u);
    EXPECT_EQ(total, 1024u) << "8 descriptors on each of 128 queues";
    for (u32 q = 0; q < 128; q++) {
        ASSERT_EQ(Tx(q).descriptor_count, 8u) << q;
    }
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 128u);
    auto* blast = static_cast<HWA_TX_BLAST_STATE*>(Adapter()->TxBufferPool.Auxiliary);
    ASSERT_NE(blast, nullptr);
    EXPECT_EQ(blast->slot_size, 1536u);
    EXPECT_EQ(blast->slots_per_buffer, 10u);
    EXPECT_EQ(blast->slot_index, 0u);
    EXPECT_EQ(Interface()->current_tx_queue, 0u);

    // 9000 descriptors a queue is over the limit: refused, and the defaults are back.
    total = 9000 * 128;
    EXPECT_EQ(HwaAllocateTxBlastResources(handle_, 64, &total), 0xC86A0002u);
    EXPECT_EQ(Tx(0).descriptor_count, 32u);
    EXPECT_EQ(Tx(1).descriptor_count, 8u);
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 128u);
    EXPECT_EQ(Adapter()->TxBufferPool.Auxiliary, nullptr);

    // A packet no buffer can hold has no slot: refused rather than divided by zero.
    total = 8;
    EXPECT_EQ(HwaAllocateTxBlastResources(handle_, 20000, &total), 0xC86A0002u);
    EXPECT_EQ(Tx(0).descriptor_count, 32u);
}

TEST_F(TundroResources, QueriesBeyondTheQueuesCopyNothing) {
    Start();
    HWA_TUNDRO_RX_QUEUE rx;
    HWA_TUNDRO_TX_QUEUE tx;
    std::memset(static_cast<void*>(&rx), 0xAB, sizeof(rx));
    std::memset(static_cast<void*>(&tx), 0xAB, sizeof(tx));
    EXPECT_EQ(HwaGetRxQueueResourcesOnQueue(handle_, 128, &rx), 1u);
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, 128, &tx), 1u);
    EXPECT_EQ(rx.descriptor_count, 0xABABABABu);
    EXPECT_EQ(tx.descriptor_count, 0xABABABABu);
    EXPECT_EQ(HwaGetRxQueueResourcesOnQueue(handle_, 0, &rx), 0u);
    EXPECT_EQ(rx.descriptor_count, 64u);
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, 127, &tx), 0u);
    EXPECT_EQ(tx.descriptor_count, 8u);
    EXPECT_EQ(tx.descriptor_ring, Tx(127).descriptor_ring);
}

TEST_F(TundroResources, ReceiveResourcesMoveToAnotherQueueOnlyWithinTheQueues) {
    Start();
    const u64 ring = Rx(0).descriptor_ring_physical;
    // Queue numbers beyond the record array, a queue onto itself and a target with a ring are refused.
    EXPECT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 128, 0), 0xC86A2001u);
    EXPECT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 5, 128), 0xC86A2001u);
    EXPECT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 0, 0), 0xC86A2001u);
    EXPECT_EQ(HwaFreeReceiveResourcesPerQueue(handle_, 128), 0xC86A2001u);
    EXPECT_EQ(Rx(0).descriptor_ring_physical, ring);
    // A donor without resources leaves both records as they were: empty of memory, the target's
    // descriptor type and registers kept.
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, HWA_TUNDRO_DESCRIPTOR_ADVANCED), 0u);
    const HWA_TUNDRO_RX_QUEUE target = Rx(5);
    EXPECT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 5, 6), 0xC86A2013u);
    EXPECT_EQ(Rx(5).descriptor_ring, nullptr);
    EXPECT_EQ(std::memcmp(&Rx(5), &target, sizeof(target)), 0);
    EXPECT_EQ(Rx(5).descriptor_type, HWA_TUNDRO_DESCRIPTOR_ADVANCED);

    ASSERT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 70, 0), 0u);
    EXPECT_EQ(Rx(70).descriptor_ring_physical, ring);
    EXPECT_EQ(Rx(0).descriptor_ring, nullptr) << "the donor's record is cleared";
    EXPECT_EQ(Rx(0).buffer_count, 0u);
    EXPECT_EQ(Interface()->current_rx_queue, 70u);
    // Queue 70's ring is programmed in the second bank.
    EXPECT_EQ(Model().registerValue(0xD180), static_cast<u32>(ring));
    EXPECT_EQ(Model().registerValue(0xD198), 63u);
    EXPECT_EQ(HwaAllocateReceiveResourcesPerQueue(handle_, 70, 1), 0xC86A2001u) << "it has a ring now";
}

} // namespace
