// Transmit and receive rings and unit control of the gigabit adapter through the public device API on
// the target board's model: start with the transmit/receive flag, default and rounded allocations, lazily
// allocated queues, the second register bank, release, and the unit switches and receive configuration.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "txrx_fixture.h"

namespace {

using txrxtest::Tap;

// The tests drive the adapter through the device API and then compare three views of the result:
// the queue records, the descriptors in memory and the registers. Most start with OpenTxRx, since
// handle_ and Adapter() are used straight after it. Register checks either peek the modelled
// device or go through the tap, which logs reads and writes, overlays register values and can make
// chosen registers fail to read. Queue counts, the library MAC type and the debug mask are set
// before the call they are meant to influence.
class KeltoRingsTest : public txrxtest::TxRxTest {};

TEST_F(KeltoRingsTest, StartWithTransmitReceiveFlagAllocatesProgramsAndSetsDefaults) {
    OpenTxRx();
    ASSERT_EQ(HwaStartAdapter(handle_), 0u) << "no longer 'Not Implemented'";
    HWA_KELTO_ADAPTER_INTERFACE* iface = Interface();
    ASSERT_GE(iface->TxQueueCount, 1u);

    // Transmit queue 0: 32 descriptors, programmed, a 64-buffer pool of 16 KB buffers.
    const HWA_KELTO_TX_CONTROL& tx = TxQ(0);
    // An ASSERT, not an EXPECT: the loop below indexes the record's arrays, so a queue without its
    // ring must end the test here.
    ASSERT_NE(tx.Ring, nullptr);
    EXPECT_EQ(tx.DescriptorCount, 32u);
    EXPECT_EQ(tx.RingPhysical % 4096, 0u);
    EXPECT_EQ(tx.FreeCount, 32u);
    EXPECT_EQ(tx.HeadRegister, 0x3810u);
    EXPECT_EQ(tx.TailRegister, 0x3818u);
    EXPECT_EQ(tx.HeadWriteback, nullptr) << "only library MAC types 60 and above";
    for (u32 i = 0; i < tx.DescriptorCount; i++) {
        ASSERT_EQ(tx.BufferIndex[i], HWA_TX_BUFFER_NONE);
    }
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 64u);
    EXPECT_EQ(Adapter()->TxBufferPool.BufferSize, 16384u);
    EXPECT_EQ(Mac().peek(0x3800), static_cast<u32>(tx.RingPhysical));
    EXPECT_EQ(Mac().peek(0x3804), static_cast<u32>(tx.RingPhysical >> 32));
    // The length register takes bytes, not descriptors: 32 descriptors of 16 bytes give 512.
    EXPECT_EQ(Mac().peek(0x3808), 32u * 16u);

    // Receive queue 0: 64 descriptors, each carrying its 16 KB buffer; tail at the last descriptor.
    const HWA_KELTO_RX_CONTROL& rx = RxQ(0);
    ASSERT_NE(rx.Ring, nullptr);
    EXPECT_EQ(rx.DescriptorCount, 64u);
    EXPECT_EQ(rx.BufferCount, 64u);
    EXPECT_EQ(rx.NextToClean, 0u);
    // Word 0 must hold the low half of the buffer's address, and words 2 and 3 must be zero. The
    // write-back puts length and status there, so leftover bits could make an untouched descriptor
    // look like a received packet.
    for (u32 i = 0; i < rx.DescriptorCount; i++) {
        const auto d = Descriptor(rx.RingPhysical, i);
        ASSERT_EQ(d[0], static_cast<u32>(rx.BufferPhysical[i])) << i;
        ASSERT_EQ(d[2] | d[3], 0u) << i;
        ASSERT_EQ(rx.BufferPhysical[i] % 256, 0u);
    }
    EXPECT_EQ(Mac().peek(0x2800), static_cast<u32>(rx.RingPhysical));
    EXPECT_EQ(Mac().peek(0x2808), 64u * 16u);
    // The tail is the last index, 64 - 1, not the count; 64 would lie outside the ring.
    EXPECT_EQ(Mac().peek(0x2818), 63u);

    // Unit defaults: transmit control set, receive queue configuration (16 KB code, descriptor-type bits
    // cleared).
    EXPECT_EQ(Mac().peek(VESK_TX_CTRL) & 0x0003F0F8u, 0x0003F0F8u);
    const u32 rctl = Mac().peek(VESK_RCTL);
    // The buffer size code is spread over bits 16-17 and bit 25. The 16 KB code is 01 in bits
    // 16-17 with bit 25 set, so bit 17 must read as zero.
    EXPECT_EQ(rctl & 0x02030000u, 0x02010000u);
    EXPECT_EQ(rctl & 0x04000020u, 0x04000020u);
    EXPECT_EQ(rctl & 0x00000C00u, 0u);

    u32 size = 0;
    EXPECT_EQ(HwaGetTransmitBufferSize(handle_, &size), 0u);
    EXPECT_EQ(size, 32u) << "a descriptor count, not bytes";
    EXPECT_EQ(HwaGetReceiveBufferSize(handle_, &size), 0u);
    EXPECT_EQ(size, 64u);
}

TEST_F(KeltoRingsTest, DefaultCountsPoolReuseAndTheLazilyAllocatedQueues) {
    OpenTxRx();
    SetQueueCounts(2, 2);
    // All ones is -1 as a signed count and asks for the defaults, which depend on the queue: 32
    // descriptors for transmit queue 0 and 8 for queue 1.
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), 0u);
    EXPECT_EQ(TxQ(0).DescriptorCount, 32u);
    EXPECT_EQ(TxQ(1).DescriptorCount, 8u);
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 64u);
    // The pointers are kept so that the repeated call can be checked by identity. Equal counts
    // alone would also pass if the ring and the pool had been released and allocated anew.
    void* ring0 = TxQ(0).Ring;
    HWA_TX_BUFFER* pool = Adapter()->TxBufferPool.Entries;
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), 0u) << "a second call changes nothing";
    EXPECT_EQ(TxQ(0).Ring, ring0);
    EXPECT_EQ(Adapter()->TxBufferPool.Entries, pool);

    ASSERT_EQ(HwaAllocateReceiveResources(handle_, 0xFFFFFFFFu, 0), 0u);
    EXPECT_EQ(RxQ(0).DescriptorCount, 64u);
    // Unlike transmit, where the call above gave both queues their rings, the receive call leaves
    // queue 1 empty until HwaSetCurrentRxQueue selects it.
    EXPECT_EQ(RxQ(1).Ring, nullptr) << "queue 1 waits for its selection";
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 1), 0u);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 1u);
    ASSERT_NE(RxQ(1).Ring, nullptr);
    EXPECT_EQ(RxQ(1).DescriptorCount, 16u);
    EXPECT_EQ(RxQ(1).TailRegister, 0x2918u);
    // Queue 1 has its registers 0x100 above those of queue 0, so its tail is 0x2818 + 0x100. With
    // 16 descriptors the tail starts at 15, which shows that the selection programmed the ring as
    // well as allocating it.
    EXPECT_EQ(Mac().peek(0x2918), 15u);

    // Out of range: refused, current queue unchanged.
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 2), 1u);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 1u);

    // Release of one receive queue keeps its count; a default allocation on it uses its default again.
    ASSERT_EQ(HwaFreeReceiveResourcesPerQueue(handle_, 1), 0u);
    EXPECT_EQ(RxQ(1).Ring, nullptr);
    EXPECT_EQ(RxQ(1).Buffer, nullptr);
    EXPECT_EQ(RxQ(1).BufferCount, 0u);
    EXPECT_EQ(RxQ(1).DescriptorCount, 16u);
    ASSERT_EQ(_HwaKeltoAllocateReceiveResources(Adapter(), 0, 0, 1), 0u);
    EXPECT_EQ(RxQ(1).DescriptorCount, 16u);
    // Queue 0 goes through the same release and default allocation, because its default is 64
    // where queue 1 has 16. One shared default would fail one of the two checks.
    ASSERT_EQ(HwaFreeReceiveResourcesPerQueue(handle_, 0), 0u);
    ASSERT_EQ(_HwaKeltoAllocateReceiveResources(Adapter(), 0, 0, 0), 0u);
    EXPECT_EQ(RxQ(0).DescriptorCount, 64u);

    // Everything goes back to the machine with the release.
    ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
    ASSERT_EQ(HwaFreeReceiveResources(handle_), 0u);
    // The count is taken after both releases, so it also covers the rings that were freed per
    // queue and allocated again above.
    EXPECT_EQ(Machine().dma().leakCount(), 0u);
}

TEST_F(KeltoRingsTest, RequestedCountsRoundUpToEightAndZeroIsRefused) {
    OpenTxRx();
    // Requests are rounded up to a multiple of 8 in 32 bits, and the ring takes 16 bytes per
    // descriptor. 30 becomes 32. -7 is 0xFFFFFFF9, and adding 7 wraps to 0, hence the zero
    // refusal. 0x10000001 rounds to 0x10000008, whose 16-fold no longer fits 32 bits; -16 is
    // already a multiple of 8 and overflows the same way. 0 and -1 select the default, which is 64
    // in this direct call.
    struct Case {
        s32 request;
        u32 count;
        HWA_STATUS status;
        const char* refusal;
    };
    // A count whose ring would not fit 32 bits (a negative one among them) is refused, not wrapped into a
    // small ring that set-up would clear and program as a huge one.
    for (const Case c : {Case{30, 32, 0, ""}, Case{1, 8, 0, ""}, Case{8, 8, 0, ""}, Case{-1, 64, 0, ""},
                         Case{0, 64, 0, ""},
                         Case{-7, 0, HWA_RESOURCE_ALLOCATION_FAILED, "TX descriptor count is zero"},
                         Case{0x10000001, 0, HWA_RESOURCE_ALLOCATION_FAILED, "TX descriptor count too large"},
                         Case{-16, 0, HWA_RESOURCE_ALLOCATION_FAILED, "TX descriptor count too large"}}) {
        // A fresh zeroed record for each case: pointers left from an earlier one would hide
        // whether this call allocated anything or cleaned up after a refusal. The release at the
        // end of the loop also runs on refused records, so it has to accept one without a ring.
        HWA_KELTO_TX_CONTROL record{};
        // The mask has to be set before the call, because the messages checked below are printed
        // during it.
        _HwaSetDebugMask(HWA_DEBUG_MEMORY);
        EXPECT_EQ(HwaKeltoAllocateTransmitResources(Adapter(), c.request, 0, &record), c.status) << c.request;
        const std::vector<std::string> lines = Messages();
        if (c.status == 0) {
            EXPECT_EQ(record.DescriptorCount, c.count) << c.request;
            ASSERT_NE(record.BufferIndex, nullptr);
            EXPECT_TRUE(Contains(lines, "TX descriptor ring at physical addr: 0x"));
        } else {
            EXPECT_EQ(record.Ring, nullptr) << "released again";
            EXPECT_EQ(record.BufferIndex, nullptr);
            EXPECT_TRUE(Contains(lines, c.refusal));
        }
        (void)_HwaKeltoFreeTransmitQueue(Adapter(), &record);
    }
    // Two receive queues are needed so that queue 1 exists for the oversized receive request; a
    // refusal must then come from the count and not from the index.
    SetQueueCounts(1, 2);
    _HwaSetDebugMask(HWA_DEBUG_MEMORY);
    EXPECT_EQ(_HwaKeltoAllocateReceiveResources(Adapter(), 0x10000001, 0, 1), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(RxQ(1).Ring, nullptr);
    EXPECT_TRUE(Contains(Messages(), "RX descriptor count too large - skipping allocation."));
    // A transmit request of 30 for every queue gives 32 descriptors and a pool of 30 buffers.
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 30, 0), 0u);
    EXPECT_EQ(TxQ(0).DescriptorCount, 32u);
    // The pool takes the request as given, while the ring is rounded up. The queue therefore has
    // 32 descriptors but only 30 buffers to share out, and the two counts must not be assumed
    // equal.
    EXPECT_EQ(Adapter()->TxBufferPool.Count, 30u);
}

// An allocation in which one queue cannot have its ring answers that queue's failure, even when the
// queues after it already had theirs.
TEST_F(KeltoRingsTest, AQueueLeftWithoutItsRingFailsTheWholeAllocation) {
    OpenTxRx();
    SetQueueCounts(3, 2);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), 0u);
    (void)_HwaKeltoFreeTransmitQueue(Adapter(), &TxQ(1));
    // Setting the limit to the number of allocations made so far makes the next one fail; -1 below
    // lifts it again. Queues 0 and 2 still have their rings, so queue 1 is the one that needs
    // memory.
    Machine().dma().config().failAfter = static_cast<std::int64_t>(Machine().dma().allocationCount());
    EXPECT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), HWA_RESOURCE_ALLOCATION_FAILED);
    Machine().dma().config().failAfter = -1;
    EXPECT_EQ(TxQ(1).Ring, nullptr);
    EXPECT_NE(TxQ(2).Ring, nullptr);
}

// A selection whose allocation fails keeps the current queue and enables nothing; a successful one gives
// the selected queue alone its ring and programs it, so that each queue is programmed when it is chosen.
TEST_F(KeltoRingsTest, SelectionAllocatesAndProgramsTheSelectedQueueOrChangesNothing) {
    OpenTxRx();
    SetQueueCounts(3, 2);
    // The type must be 60 or above here, since the per-queue enable bit checked at 0x3928 belongs
    // to those types.
    SetLibraryMac(HWA_KELTO_MAC_G124);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), 0u);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, 0xFFFFFFFFu, 0), 0u);
    // Queues 1 and 2 without rings, as after a start whose allocation of them failed.
    (void)_HwaKeltoFreeTransmitQueue(Adapter(), &TxQ(1));
    (void)_HwaKeltoFreeTransmitQueue(Adapter(), &TxQ(2));

    Machine().dma().config().failAfter = static_cast<std::int64_t>(Machine().dma().allocationCount());
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 1), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(HwaGetCurrentTxQueue(handle_), 0u);
    EXPECT_EQ(TxQ(1).Ring, nullptr);
    EXPECT_EQ(Mac().peek(0x3928) & VESK_QUEUE_DESC_CTRL_ENABLE, 0u) << "a queue without a ring stays off";
    // Receive queue 1 has had no ring so far, because the allocation above covered queue 0 alone.
    // Its selection needs memory too and meets the same limit.
    EXPECT_EQ(HwaSetCurrentRxQueue(handle_, 1), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 0u);
    EXPECT_EQ(RxQ(1).Ring, nullptr);
    Machine().dma().config().failAfter = -1;

    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 1), 0u);
    EXPECT_EQ(HwaGetCurrentTxQueue(handle_), 1u);
    ASSERT_NE(TxQ(1).Ring, nullptr);
    EXPECT_EQ(TxQ(1).DescriptorCount, 8u);
    EXPECT_EQ(Mac().peek(0x3900), static_cast<u32>(TxQ(1).RingPhysical));
    // Queue 2 was freed along with queue 1, so its ring must still be missing after queue 1 was
    // chosen. A selection that filled in the other queues as well would fail here.
    EXPECT_EQ(TxQ(2).Ring, nullptr) << "queue 2 waits for its own selection";
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 2), 0u);
    ASSERT_NE(TxQ(2).Ring, nullptr);
    EXPECT_EQ(Mac().peek(0x3A00), static_cast<u32>(TxQ(2).RingPhysical));
    EXPECT_EQ(Mac().peek(0x3A08), 8u * 16u);
}

TEST_F(KeltoRingsTest, QueueFourUsesTheSecondRegisterBank) {
    OpenTxRx();
    SetQueueCounts(5, 5);
    InstallTap();
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 4), 0u) << "allocates every queue, programs queue 4";
    // Queues 0 to 3 are spaced 0x100 apart from 0x3800, which would put queue 4 at 0x3C00. It
    // lives at 0xE100 instead, so a register address must not be worked out from the stride alone.
    EXPECT_EQ(TxQ(4).TailRegister, 0xE118u);
    EXPECT_EQ(TxQ(4).HeadRegister, 0xE110u);
    // Comparing the whole list of writes checks the count as well as the value: the base must be
    // written exactly once.
    EXPECT_EQ(WritesTo(0xE100), std::vector<u32>{static_cast<u32>(TxQ(4).RingPhysical)});
    EXPECT_EQ(WritesTo(0xE108), std::vector<u32>{8u * 16u});
    EXPECT_EQ(WritesTo(0xE118), std::vector<u32>{0u});
    // Hub parts: the transmit queue enable register of that queue.
    ASSERT_FALSE(WritesTo(VESK_TARC0 + 0x400).empty());
    EXPECT_NE(WritesTo(VESK_TARC0 + 0x400).back() & VESK_TARC_QUEUE_ENABLE, 0u);

    // The log is emptied so that the checks below see the receive selection alone, not the
    // transmit writes before it.
    Tap().log.clear();
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 4), 0u);
    EXPECT_EQ(WritesTo(0xC100), std::vector<u32>{static_cast<u32>(RxQ(4).RingPhysical)});
    EXPECT_EQ(WritesTo(0xC118), std::vector<u32>{15u});
    EXPECT_EQ(RxQ(4).HeadRegister, 0xC110u);

    HWA_KELTO_TX_CONTROL copy{};
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, 4, &copy), 0u);
    // The caller gets a copy of the record, but its Ring is the same pointer. The copy does not
    // own the ring and must not be used to free it.
    EXPECT_EQ(copy.Ring, TxQ(4).Ring);
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, 5, &copy), 1u);
    EXPECT_EQ(HwaSetCurrentTxQueue(handle_, 5), 1u);
    EXPECT_EQ(HwaGetCurrentTxQueue(handle_), 4u);
}

TEST_F(KeltoRingsTest, RegisterLayoutsByLibraryMacType) {
    OpenTxRx();
    SetQueueCounts(2, 2);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), 0u);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, 0xFFFFFFFFu, 0), 0u);
    InstallTap();

    // g101: its own transmit head/tail and the second receive ring zeroed.
    SetLibraryMac(HWA_KELTO_MAC_G101);
    ASSERT_EQ(_HwaKeltoSetupTransmitAndReceiveStructures(Adapter()), 0u);
    EXPECT_EQ(TxQ(0).HeadRegister, 0x0430u);
    EXPECT_EQ(TxQ(0).TailRegister, 0x0438u);
    // These are the base low, base high, length, head and tail registers of receive queue 1. Zero
    // is expected even though the queue count is 2.
    for (u32 reg : {0x2900u, 0x2904u, 0x2908u, 0x2910u, 0x2918u}) {
        EXPECT_EQ(WritesTo(reg), std::vector<u32>{0u}) << std::hex << reg;
    }

    // g124: the receive queue enable bit, SRRCTL, and head write-back with method 4.
    ASSERT_EQ(HwaFreeTransmitResources(handle_), 0u);
    SetLibraryMac(HWA_KELTO_MAC_G124);
    // The order matters from here on. Method 4 is refused below type 60, so the MAC type comes
    // first, and the write-back area is created with the ring, so the method must be set before
    // the allocation. The old rings were freed for that reason: an existing ring would simply be
    // kept.
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 4, TRUE), 0u);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), 0u);
    ASSERT_NE(TxQ(0).HeadWriteback, nullptr);
    EXPECT_EQ(TxQ(0).HeadWritebackPhysical % 16, 0u);
    Tap().log.clear();
    _HwaSetDebugMask(HWA_DEBUG_QUEUES);
    ASSERT_EQ(_HwaKeltoSetupTransmitAndReceiveStructures(Adapter()), 0u);
    // The write-back address is 16-byte aligned, which leaves its low four bits zero; bit 0 can
    // then carry the enable flag in the same register.
    const u32 tdwbal = static_cast<u32>(TxQ(0).HeadWritebackPhysical) | 1u;
    EXPECT_EQ(WritesTo(0x3838), std::vector<u32>{tdwbal});
    EXPECT_TRUE(Contains(Messages(), "Turning on head write-back feature."));
    EXPECT_NE(Mac().peek(0x2828) & VESK_QUEUE_DESC_CTRL_ENABLE, 0u);
    EXPECT_TRUE(HwaIsQueueEnabled(handle_, 0, FALSE));
    ASSERT_FALSE(WritesTo(0x280C).empty());
    // The low seven bits give the buffer size in KB, 0x10 for 16. Bits 25-26 hold the descriptor
    // type, zero for legacy, and bit 31 is the drop enable.
    EXPECT_EQ(WritesTo(0x280C).back() & 0x8600007Fu, 0x80000010u) << "16 KB, legacy type, drop enable";

    // The transmit selection on g124: bit 25 of queue 1's descriptor control.
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 1), 0u);
    EXPECT_NE(Mac().peek(0x3928) & VESK_QUEUE_DESC_CTRL_ENABLE, 0u);
    EXPECT_TRUE(HwaIsQueueEnabled(handle_, 1, TRUE));
    EXPECT_EQ(HwaDisableRxQueue(handle_, 0), 0u);
    EXPECT_FALSE(HwaIsQueueEnabled(handle_, 0, FALSE));
    // A virtual function (60-63 path) leaves its receive tail and RCTL alone.
    Adapter()->IsVirtual = TRUE;
    Tap().log.clear();
    _HwaKeltoSetupReceiveStructuresPerQueue(Adapter(), &RxQ(0), 0);
    EXPECT_FALSE(Touched(VESK_RCTL));
    EXPECT_FALSE(Touched(0x2818));
    // The head is still written, which shows that the set-up ran for the virtual function and did
    // not merely return early; otherwise the two untouched registers would prove nothing.
    EXPECT_EQ(WritesTo(0x2810), std::vector<u32>{0u});
    Adapter()->IsVirtual = FALSE;

    SetLibraryMac(HWA_KELTO_MAC_G123);
    EXPECT_EQ(HwaDisableRxQueue(handle_, 0), 1u) << "library MAC types below 60";
    EXPECT_TRUE(HwaIsQueueEnabled(handle_, 0, FALSE));
    EXPECT_FALSE(HwaIsQueueEnabled(handle_, 1, FALSE));
}

TEST_F(KeltoRingsTest, ResetReturnsEveryPoolBufferAndEmptiesTheBufferIndexes) {
    OpenTxRx();
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    const u32 taken = _HwaGetNextAvailableTransmitBuffer(Adapter(), 0);
    ASSERT_NE(taken, HWA_TX_BUFFER_NONE);
    // The index is put into the slot by hand to imitate a descriptor that holds a buffer. The
    // reset then has two things to undo: the pool goes from 63 free back to 64, and slot 3 returns
    // to the empty marker.
    TxQ(0).BufferIndex[3] = taken;
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 63u);
    ASSERT_EQ(_HwaKeltoResetTransmitBufferIndexes(Adapter()), 0u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), 64u);
    EXPECT_EQ(TxQ(0).BufferIndex[3], HWA_TX_BUFFER_NONE);
    EXPECT_NE(TxQ(0).Ring, nullptr) << "rings stay";
}

// ---- unit control
// -------------------------------------------------------------------------------------------

TEST_F(KeltoRingsTest, ReceiveUnitSwitchesPromiscuityAndAddressValidBits) {
    OpenTxRx();
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    InstallTap();
    for (u32 i = 0; i < 16; i++) {
        // The high address registers are 8 bytes apart. Each gets the valid bit, bit 31, plus
        // address bits 0x1234, so the test can tell clearing the valid bit from wiping the entry.
        Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * i] = 0x80001234u;
    }
    ASSERT_EQ(HwaSetReceiveUnit(handle_, FALSE), 0u);
    // 0x801E covers bits 1-4 and 15: receiver enable, store bad packets, and the unicast,
    // multicast and broadcast modes. The last write counts, since the switch may write the
    // register more than once.
    EXPECT_EQ(WritesTo(VESK_RCTL).back() & 0x801Eu, 0u);
    for (u32 i = 0; i < 15; i++) {
        EXPECT_EQ(Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * i], 0x00001234u) << i;
    }
    EXPECT_EQ(Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * 15], 0x80001234u) << "entry 15 keeps its valid bit";
    EXPECT_EQ(WritesTo(0x5800), std::vector<u32>{0u});

    Tap().log.clear();
    ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
    EXPECT_EQ(WritesTo(VESK_RCTL).back() & 0x801Eu, 0x801Eu);
    EXPECT_EQ(Tap().overlay[VESK_RX_ADDR_HIGH0] & VESK_RX_ADDR_VALID, VESK_RX_ADDR_VALID);

    // g125 with receive pools active: not promiscuous.
    SetLibraryMac(HWA_KELTO_MAC_G125);
    Tap().overlay[VESK_POOL_CTRL] = 3;
    Tap().log.clear();
    _HwaSetDebugMask(HWA_DEBUG_INIT);
    ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
    // 0x0006 leaves bits 1 and 2 set, so the receiver still runs and keeps bad packets, while the
    // three promiscuous bits 3, 4 and 15 are cleared.
    EXPECT_EQ(WritesTo(VESK_RCTL).back() & 0x801Eu, 0x0006u);
    EXPECT_TRUE(Contains(Messages(),
                         "Vqpool is set. Disabling promiscuious modes unicast, multicast, and broadcast"));

    // Promiscuous flags narrow it afterwards; store-bad-packet switches bit 2.
    Tap().log.clear();
    ASSERT_EQ(HwaSetPromiscuousMode(handle_, 0x5), 0u);
    // 0x5 has flags 1 and 4 but not 2. Of the three mode bits, 3 and 15 come out set and bit 4
    // clear.
    EXPECT_EQ(WritesTo(VESK_RCTL).back() & 0x8018u, 0x8008u);
    ASSERT_EQ(HwaSetStoreBadPacket(handle_, FALSE), 0u);
    EXPECT_EQ(WritesTo(VESK_RCTL).back() & VESK_RCTL_SBP, 0u);
}

// A control register whose read fails is not written with bits never read: the switch reports the
// failure, and the register keeps what the device has.
TEST_F(KeltoRingsTest, UnitSwitchesLeaveAControlRegisterTheyCannotRead) {
    OpenTxRx();
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    InstallTap();
    struct Case {
        const char* what;
        u32 reg;
        std::function<HWA_STATUS()> call;
    };
    // Each entry names the register that its call changes by reading it, altering some bits and
    // writing it back. If the read fails, the other bits are unknown, and a write would replace
    // them with made-up values.
    const std::vector<Case> cases = {
        {"transmit on", VESK_TX_CTRL, [this] { return HwaSetTransmitUnit(handle_, TRUE); }},
        {"transmit off", VESK_TX_CTRL, [this] { return HwaSetTransmitUnit(handle_, FALSE); }},
        {"transmit defaults", VESK_TX_CTRL, [this] { return _HwaKeltoSetTransmitDefaults(Adapter()); }},
        {"receive on", VESK_RCTL, [this] { return HwaSetReceiveUnit(handle_, TRUE); }},
        {"receive off", VESK_RCTL, [this] { return HwaSetReceiveUnit(handle_, FALSE); }},
        {"receive queue", VESK_RCTL, [this] { return _HwaKeltoConfigureReceiveQueue(Adapter(), 0); }},
        {"promiscuous", VESK_RCTL, [this] { return HwaSetPromiscuousMode(handle_, 0x7); }},
        {"store bad packets", VESK_RCTL, [this] { return HwaSetStoreBadPacket(handle_, TRUE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tap().failing = {c.reg};
        Tap().log.clear();
        EXPECT_EQ(c.call(), HWA_CANNOT_ACCESS_REGISTERS);
        EXPECT_TRUE(WritesTo(c.reg).empty());
    }
    // Ring programming and queue selection switch the receiver and the queue on the same way.
    const std::vector<Case> steps = {
        {"queue selection", VESK_TARC0, [this] { return HwaSetCurrentTxQueue(handle_, 0); }},
        {"receive ring, g124", VESK_RCTL,
         [this] {
             // The set-up is used here for its register accesses, so the lambda returns a fixed
             // success to fit the table's signature. The MAC type it sets stays in force for the
             // steps after it.
             SetLibraryMac(HWA_KELTO_MAC_G124);
             _HwaKeltoSetupReceiveStructuresPerQueue(Adapter(), &RxQ(0), 0);
             return HWA_SUCCESS;
         }},
        {"receive ring, g126", VESK_RCTL,
         [this] {
             SetLibraryMac(HWA_KELTO_MAC_G126);
             _HwaKeltoSetupReceiveStructuresPerQueue(Adapter(), &RxQ(0), 0);
             return HWA_SUCCESS;
         }},
    };
    for (const Case& c : steps) {
        SCOPED_TRACE(c.what);
        Tap().failing = {c.reg};
        Tap().log.clear();
        (void)c.call();
        // The read has to be confirmed first: an empty list of writes would also result from code
        // that never reached the register.
        EXPECT_TRUE(WasRead(c.reg));
        EXPECT_TRUE(WritesTo(c.reg).empty());
    }
    Tap().failing.clear();
}

TEST_F(KeltoRingsTest, ReceiveQueueConfigurationByLibraryMacType) {
    OpenTxRx();
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), 0u);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, 0xFFFFFFFFu, 0), 0u);
    InstallTap();
    Tap().overlay[VESK_RCTL] = 0x00030C00u; // another size code and descriptor-type bits
    ASSERT_EQ(_HwaKeltoConfigureReceiveQueue(Adapter(), 0), 0u);
    // Traced from 0x00030C00: bits 16-17 go from 11 to 01, bits 10-11 are cleared, and bits 5, 25
    // and 26 are set.
    EXPECT_EQ(Tap().overlay[VESK_RCTL], 0x06010020u) << "16 KB code, bits 5 and 26, bits 10-11 cleared";
    EXPECT_FALSE(Touched(0x280C)) << "no SRRCTL below 60";

    SetLibraryMac(HWA_KELTO_MAC_G125);
    Tap().overlay[VESK_RCTL] = 0x00030000u;
    // A header size and the 2 KB buffer size of the device's default: the buffer size is replaced.
    Tap().overlay[0x280C] = 0x00003F02u;
    RxQ(0).DescriptorType = 1;
    ASSERT_EQ(_HwaKeltoConfigureReceiveQueue(Adapter(), 0), 0u);
    EXPECT_EQ(Tap().overlay[VESK_RCTL], 0x04030020u) << "size bits left alone";
    // The old low bits hold 2 for 2 KB. Merging 0x10 into them without clearing would give 0x12,
    // which is 18 KB. The old header size 0x3F00 is gone too, bit 25 carries descriptor type 1 and
    // bit 31 the drop enable.
    EXPECT_EQ(Tap().overlay[0x280C], 0x82000010u) << "16 KB buffers, not 18";
    EXPECT_EQ(WritesTo(VESK_VMOLR0).back() & 0x59010000u, 0x59010000u);
}

TEST_F(KeltoRingsTest, DescriptorTypesAndResourceMethods) {
    OpenTxRx();
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    EXPECT_EQ(HwaSetTxDescriptorType(handle_, 2), 1u);
    EXPECT_EQ(HwaGetTxDescriptorType(handle_), 0u);
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET);
    EXPECT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
    EXPECT_EQ(HwaGetTxDescriptorType(handle_), 1u);
    EXPECT_TRUE(Contains(Messages(), "Setting TX descriptor type 1"));
    EXPECT_EQ(HwaSetRxDescriptorType(handle_, 1), 0u);
    EXPECT_EQ(HwaGetRxDescriptorType(handle_), 1u);
    EXPECT_NE(Mac().peek(VESK_RFCTL) & VESK_RFCTL_EXTENDED_DESC, 0u);
    EXPECT_EQ(HwaSetRxDescriptorType(handle_, 0), 0u);
    EXPECT_EQ(Mac().peek(VESK_RFCTL) & VESK_RFCTL_EXTENDED_DESC, 0u);
    SetLibraryMac(HWA_KELTO_MAC_G103);
    EXPECT_EQ(HwaSetTxDescriptorType(handle_, 1), HWA_FEATURE_NOT_SUPPORTED);
    // Type 1 was accepted earlier on the same handle, yet on g103 the answer is 0, so the earlier
    // choice does not survive the change of MAC type and the refused call.
    EXPECT_EQ(HwaGetTxDescriptorType(handle_), 0u);

    struct Case {
        u32 mac;
        u32 method;
        BOOLEAN transmit;
        HWA_STATUS status;
        const char* text;
    };
    const Case cases[] = {
        {58, 1, TRUE, 0, "Setting transmit resource calculation method to writeback"},
        {58, 2, FALSE, 0, "Setting receive resource calculation method to head/tail math"},
        {58, 0, TRUE, 0, "Setting transmit resource calculation method to default"},
        {60, 4, TRUE, 0, "Setting transmit resource calculation method to head writeback"},
        {60, 4, FALSE, 1, nullptr},
        {58, 4, TRUE, 1, nullptr},
        {58, 3, TRUE, 1, nullptr},
    };
    _HwaSetDebugMask(HWA_DEBUG_QUEUES);
    for (const Case& c : cases) {
        SetLibraryMac(c.mac);
        // 7 is not a valid method, so it serves as a marker: a refused call must leave it in
        // place, and an accepted one must replace it in the field for its own direction.
        Adapter()->TxResourceMethod = Adapter()->RxResourceMethod = 7;
        EXPECT_EQ(HwaSetResourceCalculationMethod(handle_, c.method, c.transmit), c.status) << c.method;
        const u32 stored = c.transmit ? Adapter()->TxResourceMethod : Adapter()->RxResourceMethod;
        EXPECT_EQ(stored, c.status == 0 ? c.method : 7u) << c.method;
        const std::vector<std::string> lines = Messages();
        if (c.text != nullptr) {
            EXPECT_TRUE(Contains(lines, c.text)) << c.text;
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    SetLibraryMac(HWA_KELTO_MAC_G124);
    // The answer is a bit mask built from the method numbers themselves: 1 + 2 + 4 = 7 with head
    // write-back, 1 + 2 = 3 without. That is also why 3 is no method of its own in the table
    // above.
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, TRUE), 7u);
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, FALSE), 3u);
    SetLibraryMac(HWA_KELTO_MAC_G123);
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, TRUE), 3u);
}

// This and the next function replace the adapter's media query through its function table, so the
// test can choose the medium without a matching device model.
u32 CopperMedia(HWA_ADAPTER_HANDLE) {
    return 0;
}
u32 FibreMedia(HWA_ADAPTER_HANDLE) {
    return 1;
}

TEST_F(KeltoRingsTest, TransmitDefaultsAndErrorCounters) {
    OpenTxRx();
    InstallTap();
    Adapter()->Functions.GetMediaType = CopperMedia;
    ASSERT_EQ(_HwaKeltoSetTransmitDefaults(Adapter()), 0u);
    Adapter()->Functions.GetMediaType = FibreMedia;
    ASSERT_EQ(_HwaKeltoSetTransmitDefaults(Adapter()), 0u);
    // The writes are listed in call order: copper first, then fibre, which differs in the lowest
    // digit, 8 against 9.
    EXPECT_EQ(WritesTo(VESK_TIPG), (std::vector<u32>{0x00602008u, 0x00602009u}));
    Tap().log.clear();
    SetLibraryMac(HWA_KELTO_MAC_G101);
    ASSERT_EQ(_HwaKeltoSetTransmitDefaults(Adapter()), 0u);
    EXPECT_EQ(WritesTo(VESK_TIPG), std::vector<u32>{0x00A0080Au});
    SetLibraryMac(HWA_KELTO_MAC_G117);
    Tap().overlay[VESK_TX_CTRL] = 0;
    ASSERT_EQ(_HwaKeltoSetTransmitDefaults(Adapter()), 0u);
    // Starting from an overlay of 0, the result shows exactly which bits are set: the usual
    // 0x0003F0F8 plus bit 28 on this type.
    EXPECT_EQ(Tap().overlay[VESK_TX_CTRL], 0x1003F0F8u);

    Tap().overlay[VESK_STAT_CRCERRS] = 2;
    Tap().overlay[VESK_STAT_ALGNERRC] = 3;
    Tap().log.clear();
    SetLibraryMac(HWA_KELTO_MAC_G101);
    EXPECT_EQ(HwaGetHwStatFailures(handle_), 2u);
    EXPECT_EQ(Reads(), std::vector<u32>{VESK_STAT_CRCERRS}) << "only 0x4000 on library MAC 1";
    SetLibraryMac(HWA_KELTO_MAC_G123);
    // The overlay keeps its value after a read, so the CRC counter adds its 2 a second time: 2 + 2
    // = 4. The alignment counter is read for the first time here and adds 3, giving 7.
    EXPECT_EQ(HwaGetHwStatFailures(handle_), 4u + 3u) << "counters accumulate";
}

} // namespace
