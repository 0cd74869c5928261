// The 100-gigabit rings: pool and ring sizes, every queue's set-up at start (transmit queues in the
// firmware, receive contexts in the hardware), 32-byte receive descriptors, the free-descriptor counts of
// both methods, the receive handshake and freeing, queue selection and the resource methods.
#include <string>
#include <vector>

#include "lorvo_rings_fixture.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::ContextValue;

class LorvoRings : public LorvoRingsTest {};

// Pool and ring sizes by the count asked for: 0 and 0xFFFFFFFF the defaults (128 buffers, 128-descriptor
// rings, 64 receive slots), 100 rounded up to 104 for the rings. Only receive queue 0 gets a ring.
TEST_F(LorvoRings, AllocationSizes) {
    const struct {
        u32 count, buffers, txDescriptors, rxSlots;
    } rows[] = {{0, 128, 128, 64}, {kDefault, 128, 128, 64}, {100, 100, 104, 104}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        BootRings();
        ASSERT_EQ(HwaAllocateTransmitResources(handle_, row.count, 0), HWA_SUCCESS);
        ASSERT_EQ(HwaAllocateReceiveResources(handle_, row.count, 0), HWA_SUCCESS);
        EXPECT_EQ(Adapter()->TxBufferPool.Count, row.buffers);
        EXPECT_EQ(Adapter()->TxBufferPool.BufferSize, HWA_LORVO_MAX_BUFFER_BYTES);
        for (u32 q = 0; q < kRingQueues; q++) {
            HWA_LORVO_TX_CONTROL tx{};
            ASSERT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, q, &tx), HWA_SUCCESS);
            EXPECT_EQ(tx.DescriptorCount, row.txDescriptors) << q;
            EXPECT_NE(tx.Ring, nullptr) << q;
            EXPECT_EQ(tx.RingPhysical % 4096, 0u) << q;
            EXPECT_NE(tx.HeadWriteback, nullptr) << q;
            HWA_LORVO_RX_CONTROL rx{};
            ASSERT_EQ(HwaGetRxQueueResourcesOnQueue(handle_, q, &rx), HWA_SUCCESS);
            EXPECT_EQ(rx.Ring != nullptr, q == 0) << q;
            EXPECT_EQ(rx.BufferCount, q == 0 ? row.rxSlots : 0u) << q;
        }
        EXPECT_EQ(Rx(0)->SlotCount, row.rxSlots);
        u32 size = 0;
        EXPECT_EQ(HwaGetTransmitBufferSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, row.txDescriptors);
        EXPECT_EQ(HwaGetReceiveBufferSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, row.rxSlots);
        HWA_LORVO_TX_CONTROL tx{};
        EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, kRingQueues, &tx), HWA_PARAMETER_INVALID);
        Finish();
    }
    // A ring longer than the context can describe (13 bits of descriptors) is refused whole.
    BootRings();
    EXPECT_EQ(HwaAllocateReceiveResources(handle_, 8185, 0), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: RX Recource allocation failed."));
    EXPECT_EQ(Rx(0)->Ring, nullptr);
    EXPECT_EQ(_HwaLorvoAllocateTransmitResourcesPerQueue(handle_, 8185, 0, 1),
              HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(Tx(1)->Ring, nullptr);
    EXPECT_EQ(_HwaLorvoAllocateTransmitResourcesPerQueue(handle_, 8184, 0, 1), HWA_SUCCESS);
    EXPECT_EQ(Tx(1)->DescriptorCount, 8184u);
}

// Start: each transmit queue added to the firmware with its context (ring, length, VSI, PF, queue), and
// every receive queue (those without a ring given the default one first) enabled on its context with the
// tail on its last descriptor. Freeing gives the firmware's queues and the pool back.
TEST_F(LorvoRings, StartSetsEveryQueueUp) {
    BootRings();
    ASSERT_EQ(Start(), HWA_SUCCESS);
    EXPECT_EQ(Logged(LORVO_AQC_OPC_ADD_TXQS).size(), kRingQueues);
    const auto& queues = Model().txQueues();
    for (u32 q = 0; q < kRingQueues; q++) {
        SCOPED_TRACE(q);
        ASSERT_EQ(queues.count(static_cast<u16>(q)), 1u);
        const auto& txq = queues.at(static_cast<u16>(q));
        EXPECT_EQ(Tx(q)->FirmwareQueueId, q);
        EXPECT_EQ(Tx(q)->SchedulerNodeId, txq.teid);
        EXPECT_EQ(txq.field(hwasim::lorvo::kTxqBase) * 128, Tx(q)->RingPhysical);
        EXPECT_EQ(txq.field(hwasim::lorvo::kTxqLength), 128u);
        EXPECT_EQ(txq.field(hwasim::lorvo::kTxqVsi), Model().pfVsi());
        EXPECT_EQ(txq.field(hwasim::lorvo::kTxqQueue), q);
        EXPECT_EQ(txq.field(hwasim::lorvo::kTxqCompletionMode), 0u);
        EXPECT_EQ(Tx(q)->NextToUse, 0u);
        EXPECT_EQ(Tx(q)->FreeCount, 128u);

        const auto& rxq = Model().rxQueue(q);
        EXPECT_TRUE(rxq.enabled);
        EXPECT_EQ(rxq.ring, Rx(q)->RingPhysical);
        EXPECT_EQ(rxq.length, 64u);
        EXPECT_EQ(rxq.bufferBytes, HWA_LORVO_MAX_BUFFER_BYTES / 128 * 128);
        EXPECT_EQ(rxq.maxFrame, HWA_LORVO_MAX_BUFFER_BYTES);
        EXPECT_FALSE(rxq.desc32);
        EXPECT_EQ(Reg(LORVO_QRX_TAIL + 4 * q), 63u);
        EXPECT_EQ(Reg(LORVO_QRX_SETUP + 4 * q), 1u);
        EXPECT_EQ(RxSlot(q, 5)[0], Rx(q)->BufferPhysical[5]);
        EXPECT_TRUE(HwaIsQueueEnabled(handle_, q, FALSE));
    }
    EXPECT_TRUE(HwaIsQueueEnabled(handle_, 0, TRUE));

    EXPECT_EQ(HwaFreeTransmitResources(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Model().txQueues().empty());
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 0u);
    EXPECT_EQ(Tx(0)->Ring, nullptr);
    EXPECT_EQ(HwaFreeReceiveResources(handle_), HWA_SUCCESS);
    for (u32 q = 0; q < kRingQueues; q++) {
        EXPECT_FALSE(Model().rxQueue(q).enabled) << q;
        EXPECT_EQ(Rx(q)->Ring, nullptr) << q;
        EXPECT_EQ(Rx(q)->BufferCount, 0u) << q;
    }
}

// The firmware's answer to an added queue: "already exists" is the queue we want, anything else fails the
// set-up.
TEST_F(LorvoRings, AddQueueAnswers) {
    const struct {
        u32 code;
        HWA_STATUS status;
    } rows[] = {{13, HWA_SUCCESS}, {14, HWA_CONFIGURATION_FAILED}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        BootRings();
        Knobs().fwReturnOpcode = LORVO_AQC_OPC_ADD_TXQS;
        Knobs().fwReturnCode = row.code;
        EXPECT_EQ(Start(), row.status);
        EXPECT_TRUE(Said(Messages(), "Cannot add LAN txq: "));
        EXPECT_EQ(row.status == HWA_SUCCESS, Model().rxQueue(0).enabled);
        Finish();
    }
}

// 32-byte descriptors: a 64-slot ring holds 32 descriptors on buffers 0, 2, ... 62, and the context names
// 32 descriptors of that form; back to 16 bytes all 64 again.
TEST_F(LorvoRings, ThirtyTwoByteDescriptors) {
    BootStarted();
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, HWA_LORVO_RX_DESCRIPTOR_32), HWA_SUCCESS);
    EXPECT_EQ(HwaGetRxDescriptorType(handle_), HWA_LORVO_RX_DESCRIPTOR_32);
    EXPECT_TRUE(Said(Messages(), "Setting descriptor type 1 in queue 3"));
    for (u32 q = 0; q < kRingQueues; q++) {
        EXPECT_TRUE(Model().rxQueue(q).desc32) << q;
        EXPECT_EQ(Model().rxQueue(q).length, 32u) << q;
        EXPECT_EQ(Reg(LORVO_QRX_TAIL + 4 * q), 31u) << q;
    }
    for (u32 d = 0; d < 32; d++) {
        const auto first = RxSlot(0, 2 * d);
        const auto second = RxSlot(0, 2 * d + 1);
        EXPECT_EQ(first[0], Rx(0)->BufferPhysical[2 * d]) << d;
        EXPECT_EQ(first[1] | second[0] | second[1], 0u) << d;
    }
    EXPECT_EQ(HwaSetRxDescriptorType(handle_, 2), HWA_PARAMETER_INVALID);
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, HWA_LORVO_RX_DESCRIPTOR_16), HWA_SUCCESS);
    EXPECT_EQ(Model().rxQueue(0).length, 64u);
    EXPECT_EQ(RxSlot(0, 1)[0], Rx(0)->BufferPhysical[1]);
}

// The default method counts from the transmit head: an idle ring of 128 has 118 free after the reserve of
// 10; 10 or fewer free count 0; a head at or past the count is refused with nothing counted.
TEST_F(LorvoRings, FreeDescriptorsFromTheHead) {
    BootStarted();
    const struct {
        u32 head;
        HWA_STATUS status;
        u32 count;
    } rows[] = {
        {0, HWA_SUCCESS, 118},
        {10, HWA_SUCCESS, 0},
        {11, HWA_SUCCESS, 1},
        {127, HWA_SUCCESS, 117},
        {128, HWA_HEAD_WRITEBACK_FAILED, 0},
        {0xFFFF, HWA_HEAD_WRITEBACK_FAILED, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.head);
        SetReg(LORVO_QTX_HEAD, row.head);
        u32 count = 0xABCD;
        EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), row.status);
        EXPECT_EQ(count, row.count);
    }
    EXPECT_TRUE(
        Said(Messages(), "Invalid value read from head writeback: Head = 0xFFFF, Descriptor count = 0x80"));
}

// The write-back method counts the descriptors the hardware marked done (and those never used), up to the
// first still pending: a context descriptor, which rings no doorbell, stays pending.
TEST_F(LorvoRings, WriteBackMethodCountsDoneDescriptors) {
    BootStarted();
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, HWA_LORVO_RESOURCE_METHOD_WRITEBACK, TRUE),
              HWA_SUCCESS);
    EXPECT_EQ(HwaGetResourceCalculationMethod(handle_, TRUE), HWA_LORVO_RESOURCE_METHOD_WRITEBACK);
    u32 count = 0;
    ASSERT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 118u);
    const std::vector<u8> frame = Frame(60);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 60, nullptr),
                  HWA_SUCCESS);
    }
    ASSERT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 118u) << "all three written back";
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 128u) << "their buffers back in the pool";
    u8 context[16] = {};
    context[8] = static_cast<u8>(HWA_LORVO_TX_DESC_TYPE_CONTEXT);
    ASSERT_EQ(HwaTransmitDescriptorOnQueue(handle_, 0, context), HWA_SUCCESS);
    ASSERT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 117u) << "the ring runs up to the pending context descriptor";
}

// A receive queue is freed only once disabled; a queue that does not follow its request fails the
// handshake (and so the set-up of a queue that never comes up).
TEST_F(LorvoRings, ReceiveQueueHandshakeAndFreeing) {
    BootStarted();
    EXPECT_EQ(HwaFreeReceiveResourcesPerQueue(handle_, 1), HWA_QUEUE_DISABLE_FAILED);
    EXPECT_TRUE(Said(
        Messages(), "ERROR: Rx queue no 1 is still enabled. Disable queue prior to freeing its resources. "));
    EXPECT_NE(Rx(1)->Ring, nullptr);
    EXPECT_EQ(Rx(1)->BufferCount, 64u);
    ASSERT_EQ(HwaDisableRxQueue(handle_, 1), HWA_SUCCESS);
    EXPECT_FALSE(HwaIsQueueEnabled(handle_, 1, FALSE));
    EXPECT_EQ(HwaFreeReceiveResourcesPerQueue(handle_, 1), HWA_SUCCESS);
    EXPECT_EQ(Rx(1)->Ring, nullptr);
    EXPECT_EQ(Rx(1)->BufferCount, 0u);
    EXPECT_EQ(Reg(LORVO_QRX_CONTEXT_BASE + LORVO_QRX_CONTEXT_STEP * 1 + 4), 0u) << "context cleared";

    Knobs().rxQueueStuck = true;
    EXPECT_EQ(HwaDisableRxQueue(handle_, 2), HWA_QUEUE_ENABLE_FAILED);
    EXPECT_TRUE(
        Said(Messages(), "ERROR: Could not disable Rx queue no 2, although tried for 100 milliseconds"));
    // Selecting queue 1 gives it a ring again and sets it up: its enable cannot come.
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 1), HWA_QUEUE_ENABLE_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR - Cannot enable RX Queue: Failed to enable the queue"));
}

// A queue whose set-up failed keeps no ring and is not made current: selecting it again (or a descriptor
// type change) sets it up afresh and fails again, rather than answering success for a queue that does not
// run; once the hardware follows, the selection succeeds.
TEST_F(LorvoRings, AFailedSetUpIsTriedAgain) {
    BootRings();
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 16, 0), HWA_SUCCESS);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, 16, 0), HWA_SUCCESS);
    // Transmit queue 2 without its ring, as a queue past those a caller allocated.
    ASSERT_EQ(_HwaLorvoFreeTransmitResourcesPerQueue(handle_, 2), HWA_SUCCESS);
    const u32 pool = _HwaGetFreeTransmitBufferCount(Adapter());

    Knobs().fwReturnOpcode = LORVO_AQC_OPC_ADD_TXQS;
    Knobs().fwReturnCode = 14;
    Knobs().rxQueueStuck = true;
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 2), HWA_CONFIGURATION_FAILED);
        EXPECT_EQ(HwaGetCurrentTxQueue(handle_), 0u);
        EXPECT_EQ(Tx(2)->Ring, nullptr);
        EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 2), HWA_QUEUE_ENABLE_FAILED);
        EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 0u);
        EXPECT_EQ(Rx(2)->Ring, nullptr);
        EXPECT_EQ(Rx(2)->BufferCount, 0u);
        EXPECT_EQ(Reg(LORVO_QRX_CTRL + 4 * 2) & LORVO_QRX_CTRL_ENABLE_REQUEST, 0u) << "request withdrawn";
    }
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), pool);

    // A type change sets queue 0 (allocated, never set up) up, which does not come up either: the queue
    // goes the same way, and selecting it does not answer success.
    EXPECT_EQ(HwaSetRxDescriptorType(handle_, HWA_LORVO_RX_DESCRIPTOR_32), HWA_QUEUE_ENABLE_FAILED);
    EXPECT_EQ(Rx(0)->Ring, nullptr);
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 0), HWA_QUEUE_ENABLE_FAILED);

    Knobs().fwReturnCode = 0;
    Knobs().rxQueueStuck = false;
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 2), HWA_SUCCESS);
    EXPECT_EQ(Model().txQueues().count(2), 1u);
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 2), HWA_SUCCESS);
    EXPECT_TRUE(Model().rxQueue(2).enabled);
    EXPECT_TRUE(Model().rxQueue(2).desc32);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 2u);
}

// Selecting a queue without a ring allocates and sets it up with the default size; a queue past the count
// is refused and changes nothing.
TEST_F(LorvoRings, SelectingAQueue) {
    BootRings();
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 16, 0), HWA_SUCCESS);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, 16, 0), HWA_SUCCESS);
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, kRingQueues), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 0u);
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 2), HWA_SUCCESS);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 2u);
    EXPECT_EQ(Rx(2)->SlotCount, 64u);
    EXPECT_TRUE(Model().rxQueue(2).enabled);
    EXPECT_FALSE(Model().rxQueue(1).enabled);
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 3), HWA_SUCCESS);
    EXPECT_EQ(HwaGetCurrentTxQueue(handle_), 3u);
    EXPECT_EQ(Tx(3)->DescriptorCount, 16u) << "it had its ring from the allocation";
    EXPECT_EQ(Model().txQueues().count(3), 0u) << "and is set up at start, not by the selection";
    EXPECT_EQ(HwaGetTransmitQueueCount(handle_), kRingQueues);
    EXPECT_EQ(HwaGetReceiveQueueCount(handle_), kRingQueues);
}

// The methods each direction takes: receive only the defaults, transmit also the descriptor write-back; the
// completion queue is chosen for transmit (it sets its queue up) but not offered, since nothing can be sent
// under it. Every refusal leaves the word as it was.
TEST_F(LorvoRings, ResourceMethods) {
    BootRings();
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, TRUE), HWA_LORVO_RESOURCE_METHOD_WRITEBACK);
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, FALSE), HWA_LORVO_SUPPORTED_RX_METHODS);
    const struct {
        u32 method;
        BOOLEAN transmit;
        HWA_STATUS status;
        u32 word;
    } rows[] = {
        {8, FALSE, HWA_PARAMETER_INVALID, 0},
        {4, TRUE, HWA_PARAMETER_INVALID, 0},
        {4, FALSE, HWA_PARAMETER_INVALID, 0},
        {1, FALSE, HWA_SUCCESS, 1},
        {1, TRUE, HWA_SUCCESS, 1},
        {0, TRUE, HWA_SUCCESS, 0},
        {8, TRUE, HWA_SUCCESS, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.method << (row.transmit ? " transmit" : " receive"));
        EXPECT_EQ(HwaSetResourceCalculationMethod(handle_, row.method, row.transmit), row.status);
        EXPECT_EQ(HwaGetResourceCalculationMethod(handle_, row.transmit), row.word);
    }
    EXPECT_EQ(Interface()->CompletionQueue.Initialized, 1u);
    u32 count = 0;
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), HWA_STATUS_NOT_SET);
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 0, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Interface()->CompletionQueue.Initialized, 1u) << "kept until the release";
    EXPECT_EQ(_HwaLorvoGetTransmitDescriptorCountOnQueueCq(handle_, 0, &count), HWA_RESOURCE_UNAVAILABLE);
}

} // namespace
} // namespace lorvotest
