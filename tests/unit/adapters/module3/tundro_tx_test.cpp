// The 10-gigabit data path's transmit half against the xgbe model's DMA engine.
#include <sys/mman.h>

#include "module3/tundro_queues.h"
#include "module3/tundro_tx.h"
#include "tundro_datapath_fixture.h"

namespace {

using tundrotest::TundroDataPath;

class TundroTransmit : public TundroDataPath {};

TEST_F(TundroTransmit, LegacyAndAdvancedDescriptorsAsBuilt) {
    Start();
    std::vector<u8> frame = Frame(100);
    // The transmitter is off: the descriptors stay as the library wrote them.
    struct Case {
        u32 type;
        u32 flags;
        u32 word2, word3;
    };
    for (const Case& c : {Case{0, 0x1, 0x0B000000u | 100, 0},
                          Case{0, 0x00640005, 0x4B000000u | 100, 0x00640000},
                          Case{0, 0x0, 0x0A000000u | 100, 0},
                          Case{1, 0x1, 0x2B300000u | 100, 100u << 14},
                          Case{1, 0x0, 0x2A300000u | 100, 100u << 14}}) {
        ASSERT_EQ(HwaSetTxDescriptorType(handle_, c.type), 0u);
        const u32 slot = Tx(0).next_to_use;
        u32 flags = c.flags;
        ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, frame.data(), 100, &flags), 0u) << c.flags;
        const Words d = Descriptor(Tx(0).descriptor_ring, slot);
        EXPECT_EQ(d.w[2], c.word2) << c.type << " " << c.flags;
        EXPECT_EQ(d.w[3], c.word3) << c.type << " " << c.flags;
        const HWA_TX_BUFFER& buffer = Adapter()->TxBufferPool.Entries[Tx(0).buffer_index[slot]];
        EXPECT_EQ(d.w[0] | u64(d.w[1]) << 32, buffer.PhysicalAddress);
        EXPECT_EQ(Peek(0x6018), Tx(0).next_to_use) << "the tail follows";
    }
    // A caller's legacy descriptor reused from a longer packet carries this packet's length.
    ASSERT_EQ(HwaSetTxDescriptorType(handle_, 0), 0u);
    const u32 slot = Tx(0).next_to_use;
    u32 reused[4] = {0, 0, 0x0B000000u | 1514u, 0x1u};
    ASSERT_EQ(HwaTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), 100, nullptr, reused), 0u);
    const Words d = Descriptor(Tx(0).descriptor_ring, slot);
    EXPECT_EQ(d.w[2], 0x0B000000u | 100u);
    EXPECT_EQ(d.w[3], 0u) << "status cleared";
    // A packet larger than a pooled buffer is refused before anything is copied.
    std::vector<u8> big(16385);
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, big.data(), 16385, nullptr), 1u);
}

TEST_F(TundroTransmit, AContextDescriptorTheOffloadsAskForGoesFirst) {
    Start();
    ASSERT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
    Interface()->path_ops.SetupOffloadsInDescriptor = [](HWA_ADAPTER_STRUCTURE*, u32, u32* data, u32* context,
                                                         BOOLEAN* send) -> HWA_STATUS {
        (void)data;
        context[2] = 0x20200000u;
        context[0] = 0xC0FFEE;
        *send = TRUE;
        return 0;
    };
    Adapter()->OffloadMode = 0x50;
    Adapter()->TxOffloadContext.HeaderFlags = 0x1;
    Adapter()->TxOffloadContext.ContextChanged = 1;
    std::vector<u8> frame = Frame(80);
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, frame.data(), 80, nullptr), 0u);
    EXPECT_EQ(Tx(0).next_to_use, 2u);
    EXPECT_EQ(Descriptor(Tx(0).descriptor_ring, 0).w[0], 0xC0FFEEu) << "the context first";
    EXPECT_EQ(Descriptor(Tx(0).descriptor_ring, 0).w[2], 0x20200000u);
    EXPECT_EQ(Tx(0).buffer_index[0], HWA_TX_BUFFER_NONE) << "a context carries no data";
    EXPECT_EQ(Descriptor(Tx(0).descriptor_ring, 1).w[2], 0x2B300000u | 80);
    EXPECT_EQ(Adapter()->TxOffloadContext.ContextChanged, 0);
}

TEST_F(TundroTransmit, FreeDescriptorsByTheThreeMethods) {
    Start();
    HWA_TUNDRO_TX_QUEUE& q = Tx(0); // 32 descriptors
    struct Case {
        u32 method;
        u32 head, tail;
        HWA_STATUS status;
        u32 free;
    };
    for (const Case& c : {Case{1, 0, 0, 0, 31},   // a freshly reset ring: all but one
                          Case{0, 0, 0, 0, 31},
                          Case{2, 5, 5, 0, 31},
                          Case{2, 6, 5, 0, 0},
                          Case{2, 10, 4, 0, 5},
                          Case{4, 5, 5, 0, 31},
                          Case{4, 32, 5, 0xC86A2027u, 0}, // a write-back beyond the ring
                          Case{4, 0xCDCDCDCD, 5, 0xC86A2027u, 0}}) {
        Adapter()->TxResourceMethod = c.method;
        Poke(0x6010, c.head);
        Poke(0x6018, c.tail);
        SetHeadWriteback(q, c.head);
        u32 free = 0xFFFF;
        EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &free), c.status) << c.method << " " << c.head;
        EXPECT_EQ(free, c.free) << c.method << " " << c.head << " " << c.tail;
    }
    // The write-back count stops at the first descriptor the hardware has not done.
    Adapter()->TxResourceMethod = 1;
    SetDescriptor(q.descriptor_ring, 3, Words{{1, 0, 0x0B000040u, 0}});
    u32 free = 0;
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &free), 0u);
    EXPECT_EQ(free, 2u);
    // The generic count through the public call takes the smaller of descriptors and pooled buffers.
    EXPECT_EQ(HwaGetTransmitResourceCountOnQueue(handle_, 0, &free), 0u);
    EXPECT_EQ(free, 2u);
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 128, &free), 1u) << "a queue the adapter lacks";
}

TEST_F(TundroTransmit, ThreeFreeDescriptorsTakeOnlyTheEndOfAPacket) {
    Start();
    ASSERT_EQ(Tx(1).descriptor_count, 8u);
    Adapter()->TxResourceMethod = 2;
    Poke(0x6050, 3); // head
    Poke(0x6058, 7); // tail: 8 + 3 - 7 - 1 = 3 free
    Tx(1).next_to_use = 7;
    Words noEnd{{0, 0, 0x0A000000u, 0}};
    Words end{{0, 0, 0x0B000000u, 0}};
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(handle_, 1, noEnd.w), 0xC86A2014u);
    EXPECT_EQ(Tx(1).next_to_use, 7u);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(handle_, 1, end.w), 0u);
    EXPECT_EQ(Tx(1).next_to_use, 0u) << "wrapped";
    EXPECT_EQ(Tx(1).free_count, 3u);
}

TEST_F(TundroTransmit, ConfirmWaitsForTheDoneBitOrTimesOut) {
    Start();
    std::vector<u8> frame = Frame(64);
    const u32 freeBuffers = _HwaGetFreeTransmitBufferCount(Adapter());
    // Transmitter off: nothing is sent within the polls.
    EXPECT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 64, 20, nullptr), 0xC86A2024u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), freeBuffers - 1) << "the buffer stays with the packet";

    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    EXPECT_EQ(Model().dma().framesSent(), 1u) << "the waiting packet goes when the transmitter starts";
    EXPECT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 64, 20, nullptr), 0u);
    EXPECT_EQ(Model().dma().framesSent(), 2u);
    EXPECT_EQ(Tx(0).buffer_index[1], HWA_TX_BUFFER_NONE) << "the confirmed packet's buffer is back";

    // With head write-back the confirmation compares the written head with the tail; the word starts
    // at the head the reset left (the memory held other bytes before).
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 4, TRUE), 0u);
    SetHeadWriteback(Tx(0), 0xCDCDCDCDu);
    ASSERT_EQ(_HwaTundroResetTransmitRing(Adapter(), &Tx(0), 0), 0u);
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    EXPECT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 64, 20, nullptr), 0u);
    u32 head = 0;
    (void)HwaKtoUMemcpy(&head, Tx(0).head_writeback, sizeof(head));
    EXPECT_EQ(head, 1u);
    u32 free = 0;
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &free), 0u);
    EXPECT_EQ(free, 31u);
}

TEST_F(TundroTransmit, PreloadedRingsGoWithOneTailWrite) {
    Start();
    std::vector<u8> packets = Frame(60);
    std::vector<u8> second = Frame(60, 7);
    packets.insert(packets.end(), second.begin(), second.end());
    u32 count = 0xFFFFFFFFu;
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, reinterpret_cast<uintptr_t>(packets.data()), 120, 60, &count), 0u);
    EXPECT_EQ(count, 31u) << "a whole ring asked for sends one less";
    EXPECT_EQ(Tx(0).next_to_use, 31u);
    EXPECT_EQ(Peek(0x6018), 31u);
    // Two packets' buffers, each used by every other descriptor.
    EXPECT_EQ(Adapter()->TxBufferPool.Entries[Tx(0).buffer_index[0]].UseCount, 16);
    EXPECT_EQ(Tx(0).buffer_index[2], Tx(0).buffer_index[0]);
    EXPECT_NE(Tx(0).buffer_index[1], Tx(0).buffer_index[0]);
    EXPECT_EQ(Descriptor(Tx(0).descriptor_ring, 5).w[3] & 1u, 0u) << "the done bit cleared for the hardware";
    EXPECT_EQ(Descriptor(Tx(0).descriptor_ring, 31).w[3] & 1u, 1u) << "the one not sent keeps it";

    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    EXPECT_EQ(Model().dma().framesSent(), 31u);
    u32 free = 0;
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &free), 0u);
    EXPECT_EQ(free, 31u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), Adapter()->TxBufferPool.Count) << "all buffers back";
}

// Loading takes a pooled buffer only for a packet a descriptor carries: a buffer without a descriptor would
// never come back, and repeated loads would drain the pool.
TEST_F(TundroTransmit, LoadingTakesBuffersOnlyForTheDescriptorsFilled) {
    Start();
    const u32 pool = Adapter()->TxBufferPool.Count;
    ASSERT_EQ(Tx(1).descriptor_count, 8u);
    struct Case {
        const char* name;
        u32 queue;
        u32 packets;
        u32 count;  // asked for
        u32 loaded; // descriptors filled
        u32 taken;  // buffers the load holds
    };
    for (const Case& c :
         {Case{"count 0", 0, 3, 0, 0, 0}, Case{"fewer descriptors than packets", 0, 5, 2, 2, 2},
          Case{"more packets than the ring", 1, 20, 0xFFFFFFFFu, 8, 8},
          Case{"packets reused round the ring", 1, 3, 0xFFFFFFFFu, 8, 3}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(_HwaTundroResetTransmitRing(Adapter(), &Tx(c.queue), c.queue), 0u);
        (void)_HwaResetTransmitBuffers(Adapter());
        std::vector<u8> packets(60u * c.packets);
        u32 count = c.count;
        ASSERT_EQ(HwaLoadPackets(handle_, c.queue, packets.data(), u32(packets.size()), 60, &count), 0u);
        EXPECT_EQ(count, c.loaded);
        EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), pool - c.taken);
    }
    // Loading the same ring again and again hands the previous load's buffers back.
    ASSERT_EQ(_HwaTundroResetTransmitRing(Adapter(), &Tx(0), 0), 0u);
    (void)_HwaResetTransmitBuffers(Adapter());
    std::vector<u8> packets(60u * 10);
    for (u32 i = 0; i < pool; i++) {
        u32 count = 2;
        ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), u32(packets.size()), 60, &count), 0u) << i;
    }
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), pool - 2);
}

// Packets of a few bytes in a total of gigabytes: the index list is sized by the descriptors, not by the
// packet count (four bytes a packet would overflow 32 bits). Only the packets loaded are read.
TEST_F(TundroTransmit, TinyPacketsInAHugeTotal) {
    Start();
    const u32 size = 3;
    const u32 total = size * ((1u << 30) + 1); // 2^30 + 1 packets
    const std::size_t bytes = total;
    void* area =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* packets = static_cast<u8*>(area);
    for (u32 i = 0; i < 3 * size; i++) {
        packets[i] = u8(0x40 + i);
    }
    u32 count = 0xFFFFFFFFu;
    EXPECT_EQ(HwaLoadPackets(handle_, 0, packets, total, size, &count), 0u);
    EXPECT_EQ(count, Tx(0).descriptor_count);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), Adapter()->TxBufferPool.Count - count);
    const Words d = Descriptor(Tx(0).descriptor_ring, 1);
    EXPECT_EQ(d.w[2] & 0xFFFFu, size);
    u8 copied[3] = {};
    (void)HwaKtoUMemcpy(copied, Adapter()->TxBufferPool.Entries[Tx(0).buffer_index[1]].VirtualAddress, size);
    EXPECT_EQ(copied[0], 0x43) << "the second packet in the second descriptor";
    munmap(area, bytes);
}

TEST_F(TundroTransmit, TheBlastRearmsTheWholeRingButOne) {
    Start();
    u32 total = 64 * 128;
    ASSERT_EQ(HwaAllocateTxBlastResources(handle_, 60, &total), 0u);
    ASSERT_EQ(Tx(0).descriptor_count, 64u);
    (void)_HwaTundroSetupTransmitRings(Adapter()); // the new rings to the hardware, as a start does
    std::vector<u8> frame = Frame(60);
    for (u32 i = 0; i < 64; i++) {
        ASSERT_EQ(HwaLoadTxBlastPackets(handle_, frame.data(), 60), 0u) << i;
    }
    EXPECT_EQ(Interface()->current_tx_queue, 1u) << "queue 0's ring is full";
    auto* blast = static_cast<HWA_TX_BLAST_STATE*>(Adapter()->TxBufferPool.Auxiliary);
    EXPECT_EQ(blast->slot_size, 64u);
    EXPECT_EQ(blast->slot_index, 64u) << "256 slots of 64 bytes in a 16 KB buffer";
    const Words d = Descriptor(Tx(0).descriptor_ring, 3);
    EXPECT_EQ(d.w[0] | u64(d.w[1]) << 32, Adapter()->TxBufferPool.Entries[0].PhysicalAddress + 3 * 64);
    EXPECT_EQ(d.w[2], 0x0B000000u | 60);
    EXPECT_EQ(d.w[3], 1u);

    // A head the hardware could not have written is refused; the word of a new ring reads 0.
    const u32 tailBefore = Peek(0x6018);
    SetHeadWriteback(Tx(0), 0xFFFFFFFFu);
    u32 count = 7;
    EXPECT_EQ(HwaTransmitTxBlast(handle_, 0, &count), 0xC86A2027u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Peek(0x6018), tailBefore);
    SetHeadWriteback(Tx(0), 64);
    EXPECT_EQ(HwaTransmitTxBlast(handle_, 0, &count), 0xC86A2027u);
    u32 newWord = 0xFFFFFFFFu;
    (void)HwaKtoUMemcpy(&newWord, Tx(1).head_writeback, sizeof(newWord));
    EXPECT_EQ(newWord, 0u) << "allocated with the blast, never written back";

    SetHeadWriteback(Tx(0), 0);
    ASSERT_EQ(HwaTransmitTxBlast(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 63u);
    EXPECT_EQ(Peek(0x6018), 63u);
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 0), 0u);
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    EXPECT_EQ(Model().dma().framesSent(), 63u);
}

TEST_F(TundroTransmit, LoadingTheWholeBlastEndsBackAtQueueZero) {
    Start();
    u32 total = 8 * 128;
    ASSERT_EQ(HwaAllocateTxBlastResources(handle_, 60, &total), 0u);
    std::vector<u8> frame = Frame(60);
    for (u32 i = 0; i < total; i++) {
        ASSERT_EQ(HwaLoadTxBlastPackets(handle_, frame.data(), 60), 0u) << i;
    }
    EXPECT_EQ(Interface()->current_tx_queue, 0u) << "not past the last queue";
    EXPECT_EQ(Tx(127).next_to_use, 0u);
    EXPECT_EQ(Descriptor(Tx(127).descriptor_ring, 7).w[2], 0x0B000000u | 60);
    // A packet longer than its slot would run into the next one.
    std::vector<u8> big = Frame(65);
    EXPECT_EQ(HwaLoadTxBlastPackets(handle_, big.data(), 65), 1u);
}

TEST_F(TundroTransmit, CountersAccumulateTheClearOnReadRegisters) {
    Start();
    Poke(0x40D4, 7);
    Poke(0x40D0, 5);
    Poke(0x4000, 2);
    ASSERT_EQ(_HwaTundroUpdateTotalPacketCounts(handle_, TRUE, FALSE), 0u);
    EXPECT_EQ(Interface()->statistics[HWA_TUNDRO_STAT_TOTAL_TX_PACKETS], 7u);
    EXPECT_EQ(Interface()->statistics[HWA_TUNDRO_STAT_TOTAL_RX_PACKETS], 0u);
    EXPECT_EQ(Peek(0x40D0), 5u) << "not read";
    EXPECT_EQ(_HwaTundroGetHwStatFailures(handle_), 2u);
    Poke(0x4000, 3);
    EXPECT_EQ(_HwaTundroGetHwStatFailures(handle_), 5u);
}

} // namespace
