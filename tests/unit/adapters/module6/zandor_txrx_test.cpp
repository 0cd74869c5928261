// The packet path against the model's DMA engine: frames looped through the switch (pull and push mode)
// and through the wire, the descriptor the transmit flags make, the receive write-back and its flags,
// RSS steering, the resource rules, preloaded packets and the 48-bit counters.
#include "zandor_fixture.h"

#include <cstring>
#include <memory>

#include "module6/zandor_queue.h"
#include "module6/zandor_txrx.h"

namespace zandortest {
namespace {

// The length must be at least 14, since the header is copied without a check. The seed shifts the
// payload, so frames of equal length can be told apart: byte 14 is 42 with seed 0 and 51 with seed
// 9.
std::vector<u8> TestFrame(std::size_t length, u8 seed = 0) {
    std::vector<u8> f(length);
    const u8 header[14] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x02,
                           0x00, 0x00, 0x00, 0x00, 0x08, 0x88, 0xB5};
    std::memcpy(f.data(), header, sizeof(header));
    for (std::size_t i = sizeof(header); i < length; i++) {
        f[i] = static_cast<u8>(i * 3 + seed);
    }
    return f;
}

// TCP over IPv4 from 66.9.149.187:2794 to 161.142.100.80:1766, checksums left for the device.
std::vector<u8> TcpFrame() {
    // Ethernet, IPv4 and TCP headers and 26 bytes of payload, 80 in all. The IPv4 total length of
    // 66 leaves out the Ethernet header and has to follow if the payload changes.
    std::vector<u8> f = TestFrame(14 + 20 + 20 + 26);
    f[12] = 0x08;
    f[13] = 0x00;
    const u8 ip[20] = {0x45, 0, 0, 66, 0, 1, 0, 0, 64, 6, 0, 0, 66, 9, 149, 187, 161, 142, 100, 80};
    std::memcpy(&f[14], ip, sizeof(ip));
    const u8 tcp[20] = {0x0A, 0xEA, 0x06, 0xE6, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0};
    std::memcpy(&f[34], tcp, sizeof(tcp));
    return f;
}

class ZandorTxRxTest : public ZandorTest {
  protected:
    // A PF opened for transmit and receive, started in the given mode, its DMA units on; `loopback`:
    // frames go back through the switch.
    void Start(u32 mode = 0, bool loopback = true, const std::string& keys = "") {
        Boot(keys);
        ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
        // The mode is chosen before the stop and start, so that the start already runs with it.
        // The transmit and receive units are switched on after the start.
        ASSERT_EQ(HwaSetTxMode(pf_, mode), HWA_SUCCESS);
        ASSERT_EQ(HwaStopAdapter(pf_), HWA_SUCCESS);
        ASSERT_EQ(HwaStartAdapter(pf_), HWA_SUCCESS);
        ASSERT_EQ(HwaSetTransmitUnit(pf_, TRUE), HWA_SUCCESS);
        ASSERT_EQ(HwaSetReceiveUnit(pf_, TRUE), HWA_SUCCESS);
        ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_CTRL_EXT, loopback ? ZANDOR_CTRL_EXT_SWITCH_LOOPBACK : 0),
                  HWA_SUCCESS);
    }
    HWA_ZANDOR_TX_CONTROL& Tx(u32 q = 0) { return Interface(pf_)->TxQueues[q]; }
    HWA_ZANDOR_RX_CONTROL& Rx(u32 q = 0) { return Interface(pf_)->RxQueues[q]; }
    std::array<u8, 16> TxSlot(u32 slot, u32 q = 0) {
        std::array<u8, 16> d{};
        (void)HwaKtoUMemcpy(d.data(), static_cast<u8*>(Tx(q).Ring) + 16 * slot, 16);
        return d;
    }
    // Takes pool buffers until `left` are free.
    void LeaveFreeBuffers(u32 left) {
        // Only lowers the count: the buffers taken are not given back, and with `left` or fewer
        // free nothing happens. A test that needs several levels must ask for them in falling
        // order.
        HWA_ADAPTER_STRUCTURE* adapter = Adapter(pf_);
        while (_HwaGetFreeTransmitBufferCount(adapter) > left) {
            ASSERT_NE(_HwaGetNextAvailableTransmitBuffer(adapter, 5), HWA_TX_BUFFER_NONE);
        }
    }
};

TEST_F(ZandorTxRxTest, FrameLoopedThroughTheSwitchComesBackIntact) {
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        // Boots the machine anew for each mode, which is why the ring positions below are the same
        // in both rounds.
        Start(mode);
        const std::vector<u8> frame = TestFrame(128);
        // Start writes registers too; clearing the trace here leaves the writes of this one
        // transmit to be counted.
        hwahost::sim::ClearTrace();
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(pf_, 0, const_cast<u8*>(frame.data()), 128, 100, nullptr),
                  HWA_SUCCESS);
        // Pull mode moves the tail; push mode hands the descriptor over through the window alone.
        EXPECT_EQ(kestrup_test::RegisterWritesTo(4 * ZANDOR_TXQ(0, ZANDOR_Q_TAIL)).size(),
                  mode == 0 ? 1u : 0u);
        // Register numbers count 32-bit words, so they are multiplied by 4 for the byte offsets in
        // the trace. The + 3 picks the last of the four words of slot 0's 16-byte descriptor.
        EXPECT_EQ(kestrup_test::RegisterWritesTo(4 * (ZANDOR_PUSH_WINDOW(0, 0) + 3)).size(),
                  mode == 0 ? 0u : 1u);
        EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter(pf_)), Adapter(pf_)->TxBufferPool.Count)
            << "the completed frame's buffer is back in the pool";

        std::vector<u8> got(2048);
        // Length goes in as the buffer's size, 2048, and comes back as the frame's, 128. The flags
        // start as all ones, so the later comparison shows that the whole word was written.
        u32 length = static_cast<u32>(got.size());
        u32 flags = 0xFFFFFFFF;
        ASSERT_EQ(HwaReceiveDataOnQueue(pf_, 0, got.data(), &length, &flags), HWA_SUCCESS);
        ASSERT_EQ(length, 128u);
        got.resize(length);
        EXPECT_EQ(got, frame);
        EXPECT_EQ(flags, HWA_RX_STATUS_END_OF_FRAME);
        EXPECT_EQ(Rx().NextToClean, 1u);
        EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_RXQ(0, ZANDOR_Q_TAIL)), 0u) << "the taken slot goes back";
        // Nothing more: the ring is left as it was and the call can be repeated.
        EXPECT_EQ(HwaReceiveDataOnQueue(pf_, 0, got.data(), &length, &flags), HWA_RESOURCE_UNAVAILABLE);
        EXPECT_EQ(Rx().NextToClean, 1u);
    }
}

TEST_F(ZandorTxRxTest, TransmitFlagsMakeTheDescriptorAndTheTagReachesTheWire) {
    Start(0, false);
    const std::vector<u8> frame = TestFrame(100);
    // The VLAN sits in the upper half of the flags and ends up in bytes 10 and 11 of the
    // descriptor, low byte first; the frame's length is in bytes 8 and 9.
    u32 flags = 0x00050014; // insert VLAN 5, no checksum
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(pf_, 0, const_cast<u8*>(frame.data()), 100, 100, &flags),
              HWA_SUCCESS);
    const std::array<u8, 16> d = TxSlot(0);
    EXPECT_EQ(d[10] | d[11] << 8, 0x0005);
    EXPECT_EQ(d[15], 0x60 | HWA_ZANDOR_TXD_DONE);
    EXPECT_EQ(d[8] | d[9] << 8, 100);

    const auto& captured = Machine().wire().captured(kPfBdf);
    ASSERT_EQ(captured.size(), 1u);
    std::vector<u8> expected = frame;
    const u8 tag[4] = {0x81, 0x00, 0x00, 0x05};
    // The tag belongs behind the two six-byte addresses, at offset 12. The captured frame ends in
    // four more bytes that are not part of what was sent, so the comparison leaves them out.
    expected.insert(expected.begin() + 12, std::begin(tag), std::end(tag));
    EXPECT_EQ(std::vector<u8>(captured[0].bytes.begin(), captured[0].bytes.end() - 4), expected);
}

TEST_F(ZandorTxRxTest, FramesFromTheWirePassVsiZerosVlanFilter) {
    Start(0, false);
    std::vector<u8> tagged = TestFrame(96);
    const u8 tag[4] = {0x81, 0x00, 0x00, 0x64}; // VLAN 100
    tagged.insert(tagged.begin() + 12, std::begin(tag), std::end(tag));
    Machine().wire().inject(kPfBdf, tagged);

    std::vector<u8> got(2048);
    u32 length = static_cast<u32>(got.size());
    u32 flags = 0;
    std::array<u8, 32> writeback{};
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(pf_, 0, got.data(), &length, writeback.data(), &flags),
              HWA_SUCCESS);
    EXPECT_EQ(writeback[8] | writeback[9] << 8, 0x0003);
    // The upper half reports the VLAN, 0x64 = 100, which is how the caller still learns of a tag
    // that is no longer in the data.
    EXPECT_EQ(flags, 0x00640001u);
    got.resize(length);
    EXPECT_EQ(got, TestFrame(96)) << "the tag is taken off";

    // VLAN 100's bit cleared in VSI 0's table: the frame does not get through.
    ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_VLAN_TABLE(100 / 32), ~(1u << (100 % 32))), HWA_SUCCESS);
    Machine().wire().inject(kPfBdf, tagged);
    EXPECT_EQ(HwaReceiveDataOnQueue(pf_, 0, got.data(), &length, &flags), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Model().dma().filtered(), 1u);

    // A NULL buffer still takes the frame off the ring.
    Machine().wire().inject(kPfBdf, TestFrame(80));
    EXPECT_EQ(HwaReceiveDataOnQueue(pf_, 0, nullptr, nullptr, nullptr), HWA_SUCCESS);
    // Two, not three: the filtered frame took no slot. The frame just dropped was untagged, so the
    // cleared bit did not hold it back.
    EXPECT_EQ(Rx().NextToClean, 2u);
}

TEST_F(ZandorTxRxTest, LoopbackPlugOnTheWireBringsFramesBack) {
    // Switch loopback is off, so the frame can only come back through the plug on the wire.
    Start(1, false, "wire = \"loopback\"");
    const std::vector<u8> frame = TestFrame(200, 9);
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(pf_, 0, const_cast<u8*>(frame.data()), 200, 100, nullptr),
              HWA_SUCCESS);
    std::vector<u8> got(2048);
    u32 length = static_cast<u32>(got.size());
    ASSERT_EQ(HwaReceiveDataOnQueue(pf_, 0, got.data(), &length, nullptr), HWA_SUCCESS);
    got.resize(length);
    EXPECT_EQ(got, frame);
}

TEST_F(ZandorTxRxTest, RssSteersByTheToeplitzHashOfTheKeyAndRedirectionTable) {
    Start();
    ASSERT_EQ(HwaSetOffloadMode(pf_, HWA_OFFLOAD_RSS), HWA_SUCCESS);
    ASSERT_EQ(HwaSetCurrentRxQueue(pf_, 120), HWA_SUCCESS); // hash 0x51CCC178 selects entry 0x78
    const std::vector<u8> frame = TcpFrame();
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(pf_, 0, const_cast<u8*>(frame.data()),
                                               static_cast<u32>(frame.size()), 100, nullptr),
              HWA_SUCCESS);
    u32 count = 0;
    // Queue 0 has to be empty, or a frame that was not steered at all would go unnoticed. The
    // hash's low byte, 0x78, is 120, the queue read next.
    EXPECT_EQ(HwaReceiveDataOnQueue(pf_, 0, nullptr, &count, nullptr), HWA_RESOURCE_UNAVAILABLE);
    std::vector<u8> got(2048);
    u32 length = static_cast<u32>(got.size());
    u32 flags = 0;
    ASSERT_EQ(HwaReceiveDataOnQueue(pf_, 120, got.data(), &length, &flags), HWA_SUCCESS);
    EXPECT_EQ(flags, HWA_RX_STATUS_END_OF_FRAME | 1u << HWA_RX_STATUS_RSS_TYPE_SHIFT) << std::hex << flags;
    EXPECT_EQ(Adapter(pf_)->LastRssHash, 0x51CCC178u);
    // The default descriptor asks for checksums: the device filled them in, and they check.
    EXPECT_NE(got[24] | got[25], 0);
    EXPECT_EQ(flags & (HWA_RX_STATUS_IPV4_CHECKSUM_ERROR | HWA_RX_STATUS_L4_CHECKSUM_ERROR), 0u);
}

TEST_F(ZandorTxRxTest, FreeResourcesDecideWhichDescriptorsGo) {
    Start();
    // Byte 15 holds the descriptor's flags. With 0x40 set a descriptor still goes when three
    // buffers are free; without it four are needed.
    u8 urgent[16] = {};
    urgent[15] = 0x40;
    u8 plain[16] = {};
    plain[15] = 0x20;
    // The steps run from 4 to 2 because the helper cannot raise the count. At 3 the two kinds
    // part; at 2 both are refused.
    LeaveFreeBuffers(4);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(pf_, 0, plain), HWA_SUCCESS);
    LeaveFreeBuffers(3);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(pf_, 0, plain), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(pf_, 0, urgent), HWA_SUCCESS);
    LeaveFreeBuffers(2);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(pf_, 0, urgent), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(pf_, 0, plain), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Tx().NextToUse, 2u) << "refused descriptors stay off the ring";
    EXPECT_EQ(HwaTransmitDescriptorOnQueue(pf_, 0, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorTxRxTest, OversizeFramesAndPushSlotsBeyondTheWindowAreRefused) {
    Start(1);
    std::vector<u8> big(15361);
    EXPECT_EQ(HwaTransmitDataOnQueue(pf_, 0, big.data(), 15361, nullptr), HWA_PACKET_TOO_LARGE);
    // The size is refused before a slot or a buffer is taken, so there is nothing to undo.
    EXPECT_EQ(Tx().NextToUse, 0u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter(pf_)), Adapter(pf_)->TxBufferPool.Count);
    u32 count = 0xFFFFFFFF;
    EXPECT_EQ(HwaLoadPackets(pf_, 0, big.data(), 15361, 15361, &count), HWA_PARAMETER_INVALID);
    const u8 d[16] = {};
    EXPECT_EQ(_HwaZandorWritePushDescriptor(pf_, 0, 256, d), HWA_PARAMETER_INVALID);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaZandorWritePushDescriptor(pf_, 128, 0, d), HWA_PARAMETER_INVALID) << "no queue 128";
    // Both refusals must come before the window is touched: an index out of range would otherwise
    // write to some other register.
    EXPECT_TRUE(kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write, .bar = 0}).empty());
}

TEST_F(ZandorTxRxTest, PreloadedPacketsCycleThroughTheirBuffersAndAllButOneGo) {
    Start();
    std::vector<u8> packets;
    for (u8 i = 0; i < 10; i++) {
        const std::vector<u8> f = TestFrame(100, i);
        packets.insert(packets.end(), f.begin(), f.end());
    }
    // On input the count is an upper limit, on output the descriptors filled; all ones asks for as
    // many as the ring holds. Descriptor i uses buffer i % 10, so of the 32, buffers 0 and 1 serve
    // four each and the other eight three.
    u32 count = 0xFFFFFFFF;
    ASSERT_EQ(HwaLoadPackets(pf_, 0, packets.data(), 1000, 100, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 32u);
    const HWA_TX_BUFFER_POOL& pool = Adapter(pf_)->TxBufferPool;
    s32 uses = 0;
    for (u32 i = 0; i < pool.Count; i++) {
        uses += pool.Entries[i].UseCount;
    }
    EXPECT_EQ(uses, 32) << "ten buffers, one use per descriptor";
    EXPECT_EQ(Tx().BufferMap[10], Tx().BufferMap[0]);

    // A full ring sends one fewer.
    ASSERT_EQ(HwaTransmitPackets(pf_, 0, 0, 0, 0, &count), HWA_SUCCESS);
    // One slot has to stay unused: with all 32 handed over the tail would meet the head, which is
    // how an empty ring looks.
    EXPECT_EQ(count, 31u);
    for (u32 i = 0; i < 31; i++) {
        std::vector<u8> got(2048);
        u32 length = static_cast<u32>(got.size());
        ASSERT_EQ(HwaReceiveDataOnQueue(pf_, 0, got.data(), &length, nullptr), HWA_SUCCESS) << i;
        got.resize(length);
        ASSERT_EQ(got, TestFrame(100, static_cast<u8>(i % 10))) << i;
    }
}

TEST_F(ZandorTxRxTest, PacketsBeyondTheDescriptorsFilledTakeNoBuffer) {
    Start();
    std::vector<u8> packets(1000);
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(pf_);
    const u32 free = _HwaGetFreeTransmitBufferCount(adapter);
    // Limits the load to four descriptors for ten packets. A buffer taken for one of the other six
    // would belong to no descriptor, and completing the sends could not bring it back.
    u32 count = 4;
    ASSERT_EQ(HwaLoadPackets(pf_, 0, packets.data(), 1000, 100, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(adapter), free - 4) << "ten packets, four descriptors";
    ASSERT_EQ(HwaTransmitPackets(pf_, 0, 0, 0, 0, &count), HWA_SUCCESS);
    u32 reclaimable = 0;
    // The number is not checked; the call lets the driver go over the finished descriptors before
    // the pool is counted.
    ASSERT_EQ(HwaGetTransmitDescriptorCountOnQueue(pf_, 0, &reclaimable), HWA_SUCCESS);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(adapter), free) << "every buffer comes back once sent";
}

TEST_F(ZandorTxRxTest, TransmitHeadOrTailBeyondTheRingCountsNothingFree) {
    struct Case {
        u32 head;
        u32 tail;
    };
    // The last case is the boundary: in a ring of 32 slots, 32 is the first index outside. Each
    // case starts afresh, so the values of the one before are gone.
    for (const Case& c : {Case{0x1000, 0}, Case{0, 0xFFFFFFFF}, Case{32, 5}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.head << " " << c.tail);
        Start();
        ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_TXQ(0, ZANDOR_Q_HEAD), c.head), HWA_SUCCESS);
        ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_TXQ(0, ZANDOR_Q_TAIL), c.tail), HWA_SUCCESS);
        // Starts at 99 so that the 0 below must have been written by the call.
        u32 count = 99;
        ASSERT_EQ(HwaGetTransmitResourceCountOnQueue(pf_, 0, &count), HWA_SUCCESS);
        EXPECT_EQ(count, 0u) << "default method";
        ASSERT_EQ(HwaSetResourceCalculationMethod(pf_, 2, TRUE), HWA_SUCCESS);
        count = 99;
        ASSERT_EQ(HwaGetTransmitDescriptorCountOnQueue(pf_, 0, &count), HWA_SUCCESS);
        EXPECT_EQ(count, 0u) << "head/tail method";
        u8 d[16] = {};
        // Includes 0x40, the flag that gets by with fewer free buffers, and it is still refused:
        // the pool is full, so the ring's count alone decides.
        d[15] = 0x64;
        EXPECT_EQ(HwaTransmitDescriptorOnQueue(pf_, 0, d), HWA_RESOURCE_UNAVAILABLE);
        EXPECT_EQ(Tx().NextToUse, 0u);
    }
}

TEST_F(ZandorTxRxTest, ResourceCountsOfFreshRings) {
    Start();
    u32 count = 0;
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(pf_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 0u) << "head 0, tail count - 1: nothing received";
    EXPECT_EQ(HwaFlushReceiveQueue(pf_, 0), HWA_SUCCESS) << "an empty queue flushes";
    ASSERT_EQ(HwaGetTransmitDescriptorCountOnQueue(pf_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 31u);
    Machine().wire().inject(kPfBdf, TestFrame(64));
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(pf_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 1u) << "one frame";
    ASSERT_EQ(HwaSetResourceCalculationMethod(pf_, 1, FALSE), HWA_SUCCESS);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(pf_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 1u) << "one written-back descriptor";
    // The device stops with its head on the tail: every slot but the tail's holds a frame.
    const u32 ring = Rx().DescriptorCount;
    // Sends more frames than the ring can take, so the device runs up against the tail and the
    // surplus finds no slot.
    for (u32 i = 0; i < ring + 8; i++) {
        Machine().wire().inject(kPfBdf, TestFrame(64));
    }
    ASSERT_EQ(HwaSetResourceCalculationMethod(pf_, 2, FALSE), HWA_SUCCESS);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(pf_, 0, &count), HWA_SUCCESS);
    // Head equal to tail must count as full here. On the transmit side the same state means an
    // empty ring, so the two calculations cannot be shared.
    EXPECT_EQ(count, ring - 1) << "head on the tail";
    ASSERT_EQ(HwaSetResourceCalculationMethod(pf_, 1, FALSE), HWA_SUCCESS);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(pf_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, ring - 1);
    // A head write-back that is not below the ring's size is refused, never used.
    ASSERT_EQ(HwaSetResourceCalculationMethod(pf_, 4, TRUE), HWA_SUCCESS);
    // 64, past the ring's 32 slots, written where the device leaves its head.
    const u32 bogus = 0x40;
    (void)HwaUtoKMemcpy(Tx().HeadWriteBack, &bogus, 4);
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(pf_, 0, &count), HWA_HEAD_WRITEBACK_FAILED);
    EXPECT_EQ(count, 0u);

    struct Case {
        u32 method;
        BOOLEAN transmit;
        HWA_STATUS status;
    };
    // Methods are single bits of the masks below: transmit supports 1, 2 and 4 (7), receive 1 and
    // 2 (3). So 4 is refused for receive, and 3 is refused because it is two methods at once; 0 is
    // accepted.
    for (const Case& c : {Case{4, FALSE, HWA_PARAMETER_INVALID}, Case{3, TRUE, HWA_PARAMETER_INVALID},
                          Case{2, FALSE, HWA_SUCCESS}, Case{0, TRUE, HWA_SUCCESS}}) {
        EXPECT_EQ(HwaSetResourceCalculationMethod(pf_, c.method, c.transmit), c.status) << c.method;
    }
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(pf_, TRUE), 7u);
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(pf_, FALSE), 3u);
    EXPECT_EQ(HwaSetStoreBadPacket(pf_, TRUE), HWA_NOT_IMPLEMENTED);
}

TEST_F(ZandorTxRxTest, ByteCountsReadConsistentlyWhileTheyMove) {
    Start(0, true, "queue_bytes_preset = 0xFFFFFFF0\nqueue_bytes_per_read = 0x20");
    // A carry between the low and the high read: the shared code's reader reads again.
    zandor_hw_stat stat{};
    // The counter stands just below the 32-bit boundary and moves by 0x20 per read: 0xFFFFFFF0 +
    // 0x20 = 0x100000010. Halves taken on different sides of the carry would give 0x10 or
    // 0x1FFFFFFF0, so the high word is compared and the pair read again.
    EXPECT_EQ(zandor_read_hw_stats_48b(Hw(pf_), ZANDOR_TXQ(2, ZANDOR_TQBTC), &stat), 0x100000010ull);

    // The counters count the traffic, and the statistics see it.
    const std::vector<u8> frame = TestFrame(128);
    // Done once before the frame as well, so the later update has a starting point. The frame
    // loops back to queue 0, so it counts once in each direction.
    ASSERT_EQ(HwaUpdateTotalPacketCounts(pf_, TRUE, TRUE), HWA_SUCCESS);
    const u64 before = Model().dma().txBytes(0);
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(pf_, 0, const_cast<u8*>(frame.data()), 128, 100, nullptr),
              HWA_SUCCESS);
    EXPECT_EQ(Model().dma().txBytes(0) - before, 128u);
    ASSERT_EQ(HwaUpdateTotalPacketCounts(pf_, TRUE, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Interface(pf_)->HwStats.q[0].tx_packets.count, 1u);
    EXPECT_EQ(Interface(pf_)->HwStats.q[0].rx_packets.count, 1u);
}

TEST_F(ZandorTxRxTest, CountersAndOwnersThatNeverSettleEndTheUpdate) {
    // A carry into the high word at every read of the low one.
    Boot("queue_bytes_per_read = 0xFFFFFFFF");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw_stat stat{};
    hwahost::sim::ClearTrace();
    (void)zandor_read_hw_stats_48b(Hw(pf_), ZANDOR_TXQ(2, ZANDOR_TQBTC), &stat);
    // Counts reads of the high word, one register above the low one: one at the start and one per
    // attempt. The returned value is ignored, since no attempt can succeed; what matters is that
    // the loop ends.
    EXPECT_LE(kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Read,
                                           .bar = 0,
                                           .offset = 4 * (ZANDOR_TXQ(2, ZANDOR_TQBTC) + 1)})
                  .size(),
              ZANDOR_STATS_READS + 1);

    // An owner tag that moves at every read: the update ends, and no count is taken for a queue whose
    // owner never held still.
    Boot("queue_owner_turns = true");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Hw(pf_);
    hw->mac.max_queues = 2;
    // Value-initialized, so counts and bases start at zero.
    auto stats = std::make_unique<zandor_hw_stats>();
    // Between the updates the register goes from 10 to 20, which a settled owner would have had
    // counted. Here the count stays 0 while the base still moves to 20, so traffic from the
    // unsettled time is not added later.
    zandor_write_reg(hw, ZANDOR_GLOBAL_STATS_BASE, 10);
    zandor_update_hw_stats(hw, stats.get());
    zandor_write_reg(hw, ZANDOR_GLOBAL_STATS_BASE, 20);
    zandor_update_hw_stats(hw, stats.get());
    EXPECT_EQ(stats->global[0].count, 0u);
    EXPECT_EQ(stats->global[0].base_l, 20u);
}

} // namespace
} // namespace zandortest
