// The MAC address with its fixed fallback, the PEP address in NVM, and the transmit and receive queues:
// allocation, the per-queue register set-up, disabling, selection and the push/pull mode.
#include "zandor_fixture.h"

#include <cstring>
#include <set>

#include "module6/zandor_queue.h"

namespace zandortest {
namespace {

// These tests open a simulated PF, call the adapter's address and queue functions, and compare the
// queue records with the registers and the write trace. A transmit or receive queue first needs
// its ring allocated. Set-up then writes the ring into the queue's register block and enables it,
// and a stop followed by a start does this again. Transmit queues are prepared together, while
// receive queues beyond 0 are made when first selected. Failures are provoked with stuck queues
// and with a DMA allocator that stops after a given number of allocations.
class ZandorQueueTest : public ZandorTest {
  protected:
    // A PF opened for transmit and receive and started as a reset would (stop, then start).
    void BootStarted(const std::string& keys = "") {
        Boot(keys);
        ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
        ASSERT_EQ(HwaStopAdapter(pf_), HWA_SUCCESS);
        ASSERT_EQ(HwaStartAdapter(pf_), HWA_SUCCESS);
    }
    // This is the simulated machine's clock, so timeouts can be measured exactly and do not depend
    // on how fast the test runs.
    static std::uint64_t NowNs() { return Machine().clock().nowNs(); }
};

TEST_F(ZandorQueueTest, UnusableAddressesBecomeTheFallback) {
    struct Case {
        u32 word1; // 0x29: bytes 0..2 in bits 31:8
        u32 word0; // 0x28: bytes 3..5 in bits 23:0
        std::array<u8, 6> expected;
    };
    // Each word carries an 0xFF marker beside its three address bytes: the low byte of word1 and
    // the high byte of word0. Words of 0 lack the marker, so the first case is a failed read,
    // while the second is a valid read of an all-zero address.
    const Case cases[] = {
        {0, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},                     // the read fails
        {0x000000FFu, 0xFF000000u, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, // all zero
        {0x01AABBFFu, 0xFFCCDDEEu, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, // multicast
        {0xFFFFFFFFu, 0xFFFFFFFFu, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, // broadcast
        {0x02AABBFFu, 0xFFCCDDEEu, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
    };
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word1 << " " << c.word0);
        ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_MAC_WORD1, c.word1), HWA_SUCCESS);
        ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_MAC_WORD0, c.word0), HWA_SUCCESS);
        std::array<u8, 6> mac{};
        // The call reports success even when the fallback is used, so a caller cannot tell from
        // the status that the stored address was unusable.
        EXPECT_EQ(HwaReadAdapterMacAddress(pf_, mac.data()), HWA_SUCCESS);
        EXPECT_EQ(mac, c.expected);
        // Later users of the shared code see the same address.
        EXPECT_EQ(std::memcmp(Hw(pf_)->mac.addr, c.expected.data(), 6), 0);
    }
    std::array<u8, 6> mac{};
    EXPECT_EQ(HwaSetAdapterMacAddress(pf_, 0, mac.data()), HWA_NOT_IMPLEMENTED);
}

TEST_F(ZandorQueueTest, PepAddressFromNvmRecordOfThisEndpoint) {
    std::vector<std::uint8_t> flash(64 * 1024, 0xFF);
    flash[13] = 0x00; // module 23 at 0x001000, big-endian
    flash[14] = 0x10;
    flash[15] = 0x00;
    // Records are 8 bytes each and follow an 8-byte header, so PEP 2's record is at 0x1000 + 8 +
    // 16 = 0x1018.
    const std::size_t record = 0x1000 + 8 + 8 * 2; // PEP 2
    // The record keeps the last three address bytes at offsets 1 to 3 and the first three at 4 to
    // 6. The 0x99 at either end is not part of the address and must not turn up in it.
    const std::uint8_t bytes[8] = {0x99, 0x33, 0x44, 0x55, 0x00, 0x11, 0x22, 0x99};
    std::memcpy(&flash[record], bytes, 8);
    Boot("flash_size = \"64K\"\npep = \"2\"", "", 0x7C00, flash);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    ASSERT_EQ(Interface(pf_)->PepNumber, 2);
    std::array<u8, 6> mac{};
    // Index 7 is passed, yet the address of PEP 2 comes back: the adapter's own endpoint number
    // chooses the record.
    ASSERT_EQ(HwaReadMacAddressFromEeprom(pf_, 7, mac.data()), HWA_SUCCESS);
    EXPECT_EQ(mac, (std::array<u8, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));

    // Without a known endpoint nothing is read from the flash.
    Interface(pf_)->PepNumber = HWA_ZANDOR_PEP_UNKNOWN;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaReadMacAddressFromEeprom(pf_, 0, mac.data()), HWA_FLASH_READ_FAILED);
    EXPECT_TRUE(
        kestrup_test::RegisterWritesTo(4 * (ZANDOR_SPI_CONTROL & ~ZANDOR_GLOBAL_WINDOW_FLAG), 2).empty());

    // An erased pointer means that the module is missing. That gives a different error from a read
    // that could not be done.
    flash[13] = flash[14] = flash[15] = 0xFF;
    Boot("flash_size = \"64K\"\npep = \"2\"", "", 0x7C00, flash);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(HwaReadMacAddressFromEeprom(pf_, 0, mac.data()), HWA_FLASH_REGION_EMPTY);
}

TEST_F(ZandorQueueTest, AllocationCountsPoolsAndQueues) {
    struct Case {
        u32 count;
        u32 pool;
        u32 descriptors;
    };
    // 0 and 0xFFFFFFFF both select the defaults. A count of 20 is kept for the buffer pool, but
    // the ring is rounded up to a multiple of 8, giving 24 descriptors.
    for (const Case& c : {Case{0, 128, 32}, Case{0xFFFFFFFFu, 128, 32}, Case{20, 20, 24}}) {
        SCOPED_TRACE(c.count);
        Boot();
        ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
        ASSERT_EQ(HwaAllocateTransmitResources(pf_, c.count, 0), HWA_SUCCESS);
        EXPECT_EQ(Adapter(pf_)->TxBufferPool.Count, c.pool);
        EXPECT_EQ(Adapter(pf_)->TxBufferPool.BufferSize, 15360u);
        const HWA_ZANDOR_ADAPTER_INTERFACE* iface = Interface(pf_);
        for (u32 q = 0; q < iface->TxQueueCount; q++) {
            ASSERT_NE(iface->TxQueues[q].Ring, nullptr) << q;
            ASSERT_EQ(iface->TxQueues[q].DescriptorCount, c.descriptors) << q;
        }
    }

    ASSERT_EQ(HwaAllocateReceiveResources(pf_, 0, 0), HWA_SUCCESS);
    const HWA_ZANDOR_ADAPTER_INTERFACE* iface = Interface(pf_);
    EXPECT_EQ(iface->RxQueues[0].DescriptorCount, 128u);
    EXPECT_EQ(iface->RxQueues[0].BufferCount, 128u);
    // Only the current queue, 0, gets a ring here. The other receive queues cost no DMA memory
    // until they are selected.
    EXPECT_EQ(iface->RxQueues[1].Ring, nullptr);

    // A receive queue is allocated, set up and enabled when it is first selected.
    ASSERT_EQ(HwaSetCurrentRxQueue(pf_, 5), HWA_SUCCESS);
    EXPECT_EQ(iface->RxQueues[5].DescriptorCount, 128u);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_RXQ(5, ZANDOR_RXQCTL)) & 0xFDu, 0xFDu);
    // The tail is on the last of the 128 descriptors, one short of the whole ring, because an
    // equal head and tail would mean an empty ring.
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_RXQ(5, ZANDOR_Q_TAIL)), 127u);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_RXQ(5, ZANDOR_SRRCTL)), 0x813Cu);
    EXPECT_EQ(HwaGetCurrentRxQueue(pf_), 5u);
    // A bad queue number is a bad parameter, not a bad handle, and changes nothing.
    EXPECT_EQ(_HwaZandorSetCurrentRxQueue(pf_, 128), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaZandorSetCurrentTxQueue(pf_, 128), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetCurrentRxQueue(pf_), 5u);

    HWA_ZANDOR_TX_CONTROL copy{};
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(pf_, 128, &copy), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(pf_, 9, &copy), HWA_SUCCESS);
    EXPECT_EQ(copy.Ring, iface->TxQueues[9].Ring);
    u32 size = 0;
    EXPECT_EQ(HwaGetReceiveBufferSize(pf_, &size), HWA_SUCCESS);
    // Despite its name, the call returns the number of descriptors and not a size in bytes.
    EXPECT_EQ(size, 128u);
}

TEST_F(ZandorQueueTest, TransmitSetUpOfQueueThreeWritesItsBlock) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    ASSERT_EQ(HwaAllocateTransmitResources(pf_, 0, 0), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    ASSERT_EQ(_HwaZandorSetupTransmitStructuresPerQueue(pf_, 3), HWA_SUCCESS);
    std::set<std::uint64_t> written;
    for (const kestrup_test::TraceAccess& a :
         kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write, .bar = 0})) {
        // Trace offsets are in bytes and register numbers count 32-bit words. Queue 3's block
        // starts at 0x8000 + 3 * 0x40 = 0x80C0.
        written.insert(a.offset / 4);
    }
    EXPECT_EQ(written, (std::set<std::uint64_t>{0x80C0, 0x80C1, 0x80C2, 0x80C3, 0x80C4, 0x80C5, 0x80C6,
                                                0x80C7, 0x80CC, 0x80CE}));
    EXPECT_EQ(kestrup_test::RegisterWritesTo(4 * 0x80CC), std::vector<u32>{0x50018});
    // The ring length is given in bytes: 32 descriptors of 16 bytes are 512.
    EXPECT_EQ(kestrup_test::RegisterWritesTo(4 * 0x80C2), std::vector<u32>{32 * 16});
    const HWA_ZANDOR_TX_CONTROL& record = Interface(pf_)->TxQueues[3];
    EXPECT_EQ(_HwaReadMacReg(pf_, 0x80C0), static_cast<u32>(record.RingPhysical));
    EXPECT_EQ(record.TailRegister, 0x80C5u);
    EXPECT_TRUE(HwaIsQueueEnabled(pf_, 3, TRUE));

    // No ring, no set-up.
    ASSERT_EQ(_HwaZandorFreeTransmitResourcesPerQueue(pf_, 3), HWA_SUCCESS);
    // Set-up is refused without a ring, since the device would otherwise be handed the address of
    // freed memory.
    EXPECT_EQ(_HwaZandorSetupTransmitStructuresPerQueue(pf_, 3), HWA_RESOURCE_UNAVAILABLE);
}

TEST_F(ZandorQueueTest, DisablingAQueueThatDoesNotStopTimesOut) {
    BootStarted("queues_stuck = true");
    const std::uint64_t before = NowNs();
    EXPECT_EQ(_HwaZandorDisableQueue(pf_, 3, TRUE), HWA_QUEUE_DISABLE_FAILED);
    const std::uint64_t waited = NowNs() - before;
    // The wait is 21 steps of 5 ms, 105 ms in all, and the upper bound rules out a 22nd step.
    EXPECT_GE(waited, 21u * 5'000'000u);
    EXPECT_LT(waited, 22u * 5'000'000u);

    // A receive queue stops at once; an already stopped one answers without a write.
    EXPECT_EQ(HwaDisableRxQueue(pf_, 0), HWA_SUCCESS);
    EXPECT_FALSE(HwaIsQueueEnabled(pf_, 0, FALSE));
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaDisableRxQueue(pf_, 0), HWA_SUCCESS);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(4 * ZANDOR_RXQ(0, ZANDOR_RXQCTL)).empty());
    EXPECT_EQ(_HwaZandorDisableQueue(pf_, 128, FALSE), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorQueueTest, StartSetsUpEveryQueueInTheDefaultMode) {
    BootStarted();
    for (u32 q = 0; q < 128; q++) {
        // The whole register is compared, so this also proves that the push bit is clear in the
        // default mode.
        ASSERT_EQ(_HwaReadMacReg(pf_, ZANDOR_TXQ(q, ZANDOR_TXDCTL)), ZANDOR_TXDCTL_ENABLE) << q;
    }
    EXPECT_TRUE(HwaIsQueueEnabled(pf_, 0, FALSE));
    EXPECT_FALSE(HwaIsQueueEnabled(pf_, 1, FALSE)) << "receive queues beyond 0 wait for their selection";
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_DGLORTMAP(i)), 0xFFFF0000u);
    }
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_DMA_CTRL_PF) & 0x110u, 0x110u);

    // The default mode reaches running queues at the next start.
    ASSERT_EQ(HwaSetTxMode(pf_, 1), HWA_SUCCESS);
    EXPECT_EQ(HwaGetTxMode(pf_), 1u);
    EXPECT_EQ(_HwaZandorGetTxModeOnQueue(pf_, 0), 0u) << "setting the default touches no queue";
    // A changed default is applied when the queues are set up again, so it takes a stop and a
    // start to reach them.
    ASSERT_EQ(HwaStopAdapter(pf_), HWA_SUCCESS);
    ASSERT_EQ(HwaStartAdapter(pf_), HWA_SUCCESS);
    for (u32 q = 0; q < 128; q++) {
        ASSERT_NE(_HwaReadMacReg(pf_, ZANDOR_TXQ(q, ZANDOR_TXDCTL)) & ZANDOR_TXDCTL_PUSH, 0u) << q;
    }
    hwahost::sim::ClearTrace();
    // The queues are in push mode already, so the call succeeds without writing to them again.
    EXPECT_EQ(_HwaZandorSetTxModeInAllQueues(pf_, 1), HWA_SUCCESS);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(4 * ZANDOR_TXQ(5, ZANDOR_TXDCTL)).empty());
}

TEST_F(ZandorQueueTest, PushModeIsRefusedForRingsLongerThanThePushWindow) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    // 260 is rounded up to 264 descriptors, which is over the limit for push mode. The 256 used
    // for queue 8 is the longest ring accepted here.
    ASSERT_EQ(_HwaZandorAllocateTransmitResourcesPerQueue(pf_, 260, 7), HWA_SUCCESS);
    EXPECT_EQ(Interface(pf_)->TxQueues[7].DescriptorCount, 264u);
    EXPECT_EQ(_HwaZandorSetTxModeOnQueue(pf_, 7, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaZandorGetTxModeOnQueue(pf_, 7), 0u);
    ASSERT_EQ(_HwaZandorAllocateTransmitResourcesPerQueue(pf_, 256, 8), HWA_SUCCESS);
    EXPECT_EQ(_HwaZandorSetTxModeOnQueue(pf_, 8, 1), HWA_SUCCESS);
    EXPECT_EQ(_HwaZandorGetTxModeOnQueue(pf_, 8), 1u);
}

TEST_F(ZandorQueueTest, AQueueThatCannotBeHadStaysEmptyAndUnselected) {
    BootStarted();
    hwasim::DmaAllocator& dma = Machine().dma();
    const HWA_ZANDOR_ADAPTER_INTERFACE* iface = Interface(pf_);
    // The ring and two buffers, then no more DMA memory.
    dma.config().failAfter = static_cast<std::int64_t>(dma.allocationCount() + 3);
    // The third buffer is the one that fails. The ring and the two buffers already obtained must
    // be given back, and the record emptied, so that a later selection starts afresh.
    EXPECT_EQ(HwaSetCurrentRxQueue(pf_, 4), HWA_RESOURCE_ALLOCATION_FAILED);
    dma.config().failAfter = -1;
    const HWA_ZANDOR_RX_CONTROL& rx = iface->RxQueues[4];
    EXPECT_EQ(rx.Ring, nullptr);
    EXPECT_EQ(rx.Buffer, nullptr);
    EXPECT_EQ(rx.DescriptorCount, 0u);
    EXPECT_EQ(HwaGetCurrentRxQueue(pf_), 0u) << "queue 0 stays current";
    u32 size = 0;
    ASSERT_EQ(HwaGetReceiveBufferSize(pf_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 128u);

    ASSERT_EQ(HwaFreeTransmitResources(pf_), HWA_SUCCESS);
    // With no allocation left, the ring itself fails. This is the earliest point at which a
    // transmit queue can fail.
    dma.config().failAfter = static_cast<std::int64_t>(dma.allocationCount());
    EXPECT_EQ(HwaSetCurrentTxQueue(pf_, 3), HWA_RESOURCE_ALLOCATION_FAILED);
    dma.config().failAfter = -1;
    EXPECT_EQ(HwaGetCurrentTxQueue(pf_), 0u);
    EXPECT_EQ(iface->TxQueues[3].Ring, nullptr);
    EXPECT_EQ(iface->TxQueues[3].DescriptorCount, 0u);
    ASSERT_EQ(HwaGetTransmitBufferSize(pf_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0u) << "a freed queue has no descriptors";
}

TEST_F(ZandorQueueTest, ReleaseFreesEveryRingAndBuffer) {
    BootStarted();
    // Queue 2 is allocated only by this selection, so the leak check also covers a queue made on
    // demand.
    ASSERT_EQ(HwaSetCurrentRxQueue(pf_, 2), HWA_SUCCESS);
    ASSERT_EQ(HwaReleaseAdapter(pf_), HWA_SUCCESS);
    // The handle is no longer valid after the release, so the fixture must not keep it.
    pf_ = nullptr;
    EXPECT_EQ(Machine().dma().leakCount(), 0u);
}

} // namespace
} // namespace zandortest
