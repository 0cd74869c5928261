// The 10-gigabit data path's queue set-up against the xgbe model's registers.
#include "device_api.h"
#include "device_api2.h"
#include "module3/tundro_queues.h"
#include "module3/tundro_resources.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

constexpr u32 kQueueTestFlags = 0x80000000u;
// The enable bit sits at the same place in the receive and the transmit queue control registers,
// both at offset 0x28 of a queue's block.
constexpr u32 kQueueEnableBit25 = 1u << 25;

class TundroQueues : public TundroTest {
  protected:
    // The start gives every transmit queue a ring but only receive queue 0, which the tests below
    // rely on. A test that needs transmit queues without rings opens the adapter and leaves out
    // the start.
    void Start(const std::string& chip = "t102") {
        Boot(chip);
        ASSERT_EQ(Open(kQueueTestFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    }
    u32 Reg(u32 offset) { return Model().registerValue(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
};

TEST_F(TundroQueues, ReceiveQueueRegistersOfBothBanksAndTheirSrrctl) {
    Start();
    // Drops the writes made by the boot and the start, so that the check on 0xF118 at the end sees
    // only those made for the three queues.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, 1), 0u);
    struct Case {
        u32 queue, base, srrctl;
    };
    // The cases sit on both sides of two address changes. Queue blocks are 0x40 apart from 0x1000,
    // and from queue 64 on they restart at 0xD000, so queue 70 is at 0xD000 + 6 * 0x40 = 0xD180.
    // SRRCTL is at 0x2100 + 4 * queue up to queue 15 and at offset 0x14 of the block from 16 on.
    for (const Case& c : {Case{15, 0x013C0, 0x0213C}, Case{16, 0x01400, 0x01414}, Case{70, 0x0D180, 0x0D194}}) {
        // None of these queues has a ring after the start, so making one current also allocates
        // its 8 descriptors. At 16 bytes each they give the ring length of 128 checked below.
        ASSERT_EQ(HwaSetCurrentRxQueue(handle_, c.queue), 0u) << c.queue;
        const HWA_TUNDRO_RX_QUEUE& r = Interface()->rx_queues[c.queue];
        EXPECT_EQ(r.descriptor_count, 8u);
        EXPECT_EQ(Reg(c.base), static_cast<u32>(r.descriptor_ring_physical)) << c.queue;
        EXPECT_EQ(Reg(c.base + 0x08), 128u);
        EXPECT_EQ(Reg(c.base + 0x18), 7u) << "the tail leaves one descriptor to software";
        EXPECT_EQ(r.tail_register, c.base + 0x18);
        EXPECT_NE(Reg(c.base + 0x28) & kQueueEnableBit25, 0u);
        // 16 KB buffers and the advanced format.
        EXPECT_EQ(Reg(c.srrctl), 16u | (1u << 25)) << c.queue;
        if (c.queue < 64) {
            EXPECT_EQ(Reg(0xF000 + 4 * c.queue) & 0x19000000u, 0x19000000u) << "VMOLR";
        }
    }
    // Queue 70 has no pool register: the VLAN pool filter slot where one would be is not written.
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0xF118).empty());
    EXPECT_EQ(Interface()->current_rx_queue, 70u);
    // The receive side answers a bad queue number with a status of its own; the transmit side
    // answers a plain 1.
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 128), 0xC86A2001u);
}

TEST_F(TundroQueues, ADescriptorTypeChangeReprogramsOnlyQueuesWithARing) {
    Start();
    // A marker in queue 1's SRRCTL, which any write to that register would replace.
    Poke(0x2104, 0x55);
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, 1), 0u);
    EXPECT_EQ(Reg(0x2100), 16u | (1u << 25)) << "queue 0 has a ring";
    EXPECT_EQ(Reg(0x2104), 0x55u) << "queue 1 has none";
    // The record takes the new type even without a ring, so the queue has it when its ring is made
    // later.
    EXPECT_EQ(Interface()->rx_queues[1].descriptor_type, 1u);
    EXPECT_EQ(HwaSetRxDescriptorType(handle_, 2), 1u);
    // Transmit queues take the type at once, their rings only at the next reset.
    ASSERT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
    EXPECT_EQ(Interface()->tx_queues[127].descriptor_type, 1u);
    EXPECT_EQ(HwaGetTxDescriptorType(handle_), 1u);
}

TEST_F(TundroQueues, UnitEnablesAndTheCurrentTransmitQueue) {
    for (const char* chip : {"t102", "t101"}) {
        SCOPED_TRACE(chip);
        Start(chip);
        const bool dmaControl = std::string(chip) != "t101";
        // Cleared first so that the bit seen after the transmit unit is switched on must come from
        // that call. The t101 is expected to leave this register alone.
        Poke(0x4A80, 0);
        ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 3), 0u);
        // Transmit control registers start at 0x6028 and are 0x40 apart, so queue 3's is at
        // 0x60E8.
        EXPECT_NE(Reg(0x60E8) & kQueueEnableBit25, 0u) << "queue 3's control";
        EXPECT_TRUE(HwaIsQueueEnabled(handle_, 3, TRUE));
        EXPECT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
        EXPECT_EQ(Reg(0x4A80) & 1u, dmaControl ? 1u : 0u);
        EXPECT_EQ(HwaSetTransmitUnit(handle_, FALSE), 0u);
        // Switching the transmit unit off also clears the enable bit of the current queue.
        EXPECT_EQ(Reg(0x60E8) & kQueueEnableBit25, 0u);
        EXPECT_EQ(Reg(0x4A80) & 1u, 0u);
        const u32 queues = Interface()->tx_queue_count;
        // The count itself is the first number past the last queue. The refusal must leave queue 3
        // current.
        EXPECT_EQ(HwaSetCurrentTxQueue(handle_, queues), 1u);
        EXPECT_EQ(Interface()->current_tx_queue, 3u);

        // Queue 0's control and tail are cleared so that the receive unit has to restore both.
        // With 64 descriptors the tail returns to 63, one short of the ring.
        Poke(0x1028, 0);
        Poke(0x1018, 0);
        EXPECT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
        EXPECT_EQ(Reg(0x3000) & 1u, 1u);
        EXPECT_NE(Reg(0x1028) & kQueueEnableBit25, 0u);
        EXPECT_EQ(Reg(0x1018), 63u);
        EXPECT_EQ(HwaSetReceiveUnit(handle_, FALSE), 0u);
        EXPECT_EQ(Reg(0x3000) & 1u, 0u);
        EXPECT_EQ(HwaDisableRxQueue(handle_, 0), 0u);
        EXPECT_EQ(Reg(0x1028) & kQueueEnableBit25, 0u);
        EXPECT_EQ(HwaDisableRxQueue(handle_, Interface()->rx_queue_count), 1u);
        // A queue the adapter does not have answers the bare 1 of a bad argument.
        EXPECT_TRUE(HwaIsQueueEnabled(handle_, queues, TRUE));
        Stop();
    }
}

TEST_F(TundroQueues, MakingAQueueWithoutARingCurrentAllocatesTheDefaults) {
    Boot("t102");
    ASSERT_EQ(Open(kQueueTestFlags), 0u);
    ASSERT_EQ(Interface()->tx_queues[9].descriptor_ring, nullptr);
    // Nothing was started, so this call allocates the default rings for the whole transmit side,
    // 32 descriptors for queue 0 and 8 for queue 9, but programs and enables queue 9 alone.
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 9), 0u);
    EXPECT_EQ(Interface()->tx_queues[0].descriptor_count, 32u);
    EXPECT_EQ(Interface()->tx_queues[9].descriptor_count, 8u);
    EXPECT_EQ(Reg(0x6000 + 0x40 * 9), static_cast<u32>(Interface()->tx_queues[9].descriptor_ring_physical));
    EXPECT_NE(Reg(0x6028 + 0x40 * 9) & kQueueEnableBit25, 0u);
    EXPECT_EQ(Reg(0x6028 + 0x40 * 8) & kQueueEnableBit25, 0u) << "only that queue is enabled";
}

TEST_F(TundroQueues, AQueueWhoseRingCannotBeHadIsNeitherCurrentNorEnabled) {
    Start();
    // Current queues other than 0 are chosen first, so that a failed change can be told from a
    // reset to 0.
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 3), 0u);
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 4), 0u);
    ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
    ASSERT_EQ(HwaFreeReceiveResourcesPerQueue(handle_, 9), 0u);
    Poke(0x6028 + 0x40 * 7, 0);
    // 0 makes the very next DMA allocation fail, and -1 below lets allocations succeed again.
    Machine().dma().config().failAfter = 0;
    EXPECT_NE(HwaSetCurrentTxQueue(handle_, 7), 0u);
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 9), 0xC86A2013u);
    Machine().dma().config().failAfter = -1;
    EXPECT_EQ(Interface()->current_tx_queue, 3u);
    EXPECT_EQ(Interface()->current_rx_queue, 4u);
    EXPECT_EQ(Reg(0x6028 + 0x40 * 7) & kQueueEnableBit25, 0u) << "no ring behind it";
    EXPECT_EQ(Reg(0x1028 + 0x40 * 9) & kQueueEnableBit25, 0u);
    // With memory again both succeed.
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 7), 0u);
    EXPECT_EQ(Interface()->current_tx_queue, 7u);
    EXPECT_NE(Reg(0x6028 + 0x40 * 7) & kQueueEnableBit25, 0u);
}

TEST_F(TundroQueues, HeadWritebackOnlyWhenChosenBeforeTheRingReset) {
    Start();
    HWA_TUNDRO_TX_QUEUE* q2 = &Interface()->tx_queues[2];
    EXPECT_EQ(Reg(0x60B8), 0u);
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 4, TRUE), 0u);
    EXPECT_EQ(Reg(0x60B8), 0u) << "not before the next reset";
    // The method is only stored when it is set; the ring reset is what writes the address to the
    // queue's registers. Bit 0 of the low half is the enable, next to the address bits.
    ASSERT_EQ(_HwaTundroResetTransmitRing(Adapter(), q2, 2), 0u);
    EXPECT_EQ(Reg(0x60B8), static_cast<u32>(q2->head_writeback_physical) | 1u);
    EXPECT_EQ(Reg(0x60BC), static_cast<u32>(q2->head_writeback_physical >> 32));

    EXPECT_EQ(HwaSetResourceCalculationMethod(handle_, 4, FALSE), 1u) << "receive has no head write-back";
    // The methods are the single bits 1, 2 and 4, and the supported sets are masks of them: 7 for
    // transmit, 3 for receive. A combination such as 3 is not a method, and refusing it leaves 4
    // in place.
    EXPECT_EQ(HwaSetResourceCalculationMethod(handle_, 3, TRUE), 1u);
    EXPECT_EQ(Adapter()->TxResourceMethod, 4u);
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, TRUE), 7u);
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, FALSE), 3u);
}

TEST_F(TundroQueues, PacketBufferSplitAndTheDefaults) {
    Start();
    ASSERT_EQ(Interface()->tx_packet_buffer_size, 0x28000u); // 160 KB
    for (u32 i = 0; i < 8; i++) {
        // Every size starts nonzero, so that the four buffers mode 2 does not use show that they
        // were cleared.
        Poke(0xCC00 + 4 * i, 8u << 10); // the size field (bits 19:10) is all the register holds
    }
    // Mode 2 splits the 160 KB evenly over four buffers, which gives 40 KB each, stored in
    // kilobytes from bit 10 up.
    ASSERT_EQ(_HwaTundroSetTxFifoSize(handle_, 2), 0u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(Reg(0xCC00 + 4 * i), 40u << 10) << i;
    }
    for (u32 i = 4; i < 8; i++) {
        EXPECT_EQ(Reg(0xCC00 + 4 * i), 0u) << "size field cleared " << i;
    }
    EXPECT_EQ(Interface()->tx_fifo_mode, 2u);
    EXPECT_EQ(_HwaTundroSetTxFifoSize(handle_, 3), 1u);
    EXPECT_EQ(_HwaTundroSetRxFifoSize(handle_, 3), 1u);
    EXPECT_EQ(Interface()->tx_fifo_mode, 2u);
    // The arbiter switch reaches the split through the family record.
    EXPECT_EQ(Interface()->path_ops.SetTxFifoSize, &_HwaTundroSetTxFifoSize);

    // What the start's defaults left: CRC and padding, a 16388-byte frame, the receive filter bits.
    EXPECT_EQ(Reg(0x4240) & 0x404u, 0x404u);
    // The largest frame size is held in the upper 16 bits of this register.
    EXPECT_EQ(Reg(0x4268) >> 16, 16388u);
    EXPECT_EQ(Reg(0x5080) & 0x702u, 0x702u);
}

} // namespace
