// The 10-gigabit data path's receive half: frames looped back inside the xgbe model and decoded.
#include "module3/tundro_queues.h"
#include "module3/tundro_rx.h"
#include "tundro_datapath_fixture.h"

namespace {

using tundrotest::TundroDataPath;

// Frames are sent on queue 0, looped back inside the model and taken from the receive ring, after
// which the tests check the data, the decoded status and the descriptor handed back. Start must
// come first, and the descriptor format and loopback are chosen before anything is sent. Receiving
// a packet advances the ring's clean position and gives the descriptor back to the hardware, so
// the order of sends and receives decides which descriptor a later check looks at. Some tests skip
// the loopback and write a descriptor or the ring positions directly.
class TundroReceive : public TundroDataPath {};

TEST_F(TundroReceive, LoopbackRoundTripDecodesTheStatus) {
    struct Case {
        const char* name;
        const char* chip;
        u32 type;        // receive and transmit descriptor format
        u32 txFlags;     // 0x4: insert the VLAN tag in bits 31:16 (legacy transmit)
        u32 errorBits;   // the model's injected status/error bits
        u32 infoBits;    // and packet information
        bool hashing;    // MRQC enables the hash
        u32 status;
        u32 hash;        // the adapter's last receive hash afterwards (0: untouched)
    };
    // A status always has bit 0 here, and decoded conditions are added to it. In the IPsec error
    // case bit 17 with info bit 12 marks IPsec and bit 27 the failure, giving 0x20000 + 0x200 + 1.
    // Without the info bit the same error bits decode as Lanseal, 0x2201. On the t101 the first
    // two flags drop out and 0x201 remains.
    const Case cases[] = {
        {"legacy plain", "t102", 0, 0x1, 0, 0, false, 0x1, 0},
        {"legacy VLAN", "t102", 0, 0x00640005, 0, 0, false, 0x00640001, 0},
        {"legacy CRC error", "t102", 0, 0x1, 0x01000000, 0, false, 0x3, 0},
        {"legacy errors", "t102", 0, 0x1, 0xFA000000, 0, false, 0x1 | 0x100 | 0x200 | 0x400 | 0x800 | 0x20 | 0x40, 0},
        {"advanced plain", "t104", 1, 0x1, 0, 0, false, 0x1, 0},
        {"advanced IPsec error", "t102", 1, 0x1, (1u << 17) | (1u << 27), 1u << 12, false, 0x20201, 0},
        {"advanced IPsec other", "t102", 1, 0x1, (1u << 17) | (1u << 28), 1u << 13, false, 0x40401, 0},
        {"advanced IPsec good", "t102", 1, 0x1, 1u << 17, 1u << 12, false, 0x10001, 0},
        {"advanced Lanseal", "t102", 1, 0x1, (1u << 17) | (1u << 27), 0, false, 0x2201, 0},
        {"advanced hash", "t106_a", 1, 0x1, 0, 0, true, 0x1 | (1u << 23), 0x12345678},
        {"advanced packet type", "t102", 1, 0x1, 0, 0x8050, false, 0x1 | (5u << 20), 0},
        {"t101 has no IPsec, Lanseal or hash", "t101", 1, 0x1, (1u << 17) | (1u << 27), 0x9050, true, 0x201, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.chip);
        ASSERT_EQ(HwaSetRxDescriptorType(handle_, c.type), 0u);
        ASSERT_EQ(HwaSetTxDescriptorType(handle_, c.type), 0u);
        (void)_HwaTundroSetupTransmitRings(Adapter());
        LoopBack();
        // The injected bits apply to one frame and must be set before the transmit, because the
        // loopback delivers the frame during that call.
        Model().dma().knobs().rxErrorFrames = 1;
        Model().dma().knobs().rxErrorBits = c.errorBits;
        Model().dma().knobs().rxInfoBits = c.infoBits;
        Poke(0x5818, c.hashing ? 1 : 0);
        // Clearing the stored hash lets an expected 0 mean that the receive did not touch it.
        Adapter()->LastRssHash = 0;

        std::vector<u8> frame = Frame(200, 3);
        u32 flags = c.txFlags;
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 200, 0, &flags), 0u);
        u32 ready = 0;
        ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
        EXPECT_EQ(ready, 1u);
        std::vector<u8> got(2048);
        // The length is the buffer's capacity on entry and the number of bytes delivered on
        // return, so it has to be set again before another receive.
        u32 length = 2048;
        u32 status = 0xDEAD;
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), 0u);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Adapter()->LastRssHash, c.hash);
        if ((c.txFlags & 0x4) == 0) {
            ASSERT_EQ(length, 200u);
            got.resize(length);
            EXPECT_EQ(got, frame);
        } else {
            // The VLAN tag adds four bytes to the 200 sent, and the tag value 0x64 also appears in
            // the upper half of the status.
            EXPECT_EQ(length, 204u) << "the tag stays in the data";
        }
        Stop();
    }
}

TEST_F(TundroReceive, ALongPacketIsCutToTheCallersBufferAndItsDescriptorReturned) {
    Start();
    LoopBack();
    std::vector<u8> frame = Frame(1514, 9);
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 1514, 0, nullptr), 0u);
    std::vector<u8> got(60);
    u32 length = 60;
    u32 status = 0;
    u8 written[16] = {};
    // The copied descriptor is taken before the ring entry is cleared, so it still shows the full
    // 1514 bytes although the caller receives 60.
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, got.data(), &length, written, &status), 0u);
    EXPECT_EQ(length, 60u);
    EXPECT_EQ(got, std::vector<u8>(frame.begin(), frame.begin() + 60));
    u32 words[4];
    std::memcpy(words, written, sizeof(words));
    EXPECT_EQ(words[2] & 0xFFFFu, 1514u) << "the descriptor as written back";
    // The descriptor went back: its written-back form kept, cleared for the hardware, named by the tail.
    EXPECT_EQ(Rx(0).next_to_clean, 1u);
    // The tail names the descriptor just returned, 0, while the clean position has already moved
    // on to 1.
    EXPECT_EQ(Peek(0x1018), 0u);
    EXPECT_EQ(std::memcmp(Rx(0).descriptor_copy, written, 16), 0);
    const Words back = Descriptor(Rx(0).descriptor_ring, 0);
    EXPECT_EQ(back.w[0] | u64(back.w[1]) << 32, Rx(0).buffer_physical[0]);
    // The length and status words must be zero again. A status left behind would make the entry
    // look like another completed packet when the ring comes round.
    EXPECT_EQ(back.w[2] | back.w[3], 0u);
    // Nothing more has come.
    EXPECT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), 0xC86A2014u);
    u32 ready = 9;
    EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
    EXPECT_EQ(ready, 0u);
}

TEST_F(TundroReceive, AReturnedDescriptorPointsAtItsOwnBufferWhateverTheDeviceLeftThere) {
    Start();
    const u32 i = Rx(0).next_to_clean;
    // A completed legacy descriptor whose buffer address the device overwrote.
    SetDescriptor(Rx(0).descriptor_ring, i, Words{{0xDEAD0000u, 0x1234u, 60u, 0x03u}});
    std::vector<u8> got(60);
    u32 length = 60;
    u32 status = 0;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), 0u);
    const Words back = Descriptor(Rx(0).descriptor_ring, i);
    // The address has to come from the ring's own record of its buffers. Reusing what stood in the
    // descriptor would send the next packet to the overwritten address.
    EXPECT_EQ(back.w[0] | u64(back.w[1]) << 32, Rx(0).buffer_physical[i]);
    EXPECT_EQ(back.w[2] | back.w[3], 0u);
}

TEST_F(TundroReceive, AdvancedDescriptorsGoBackWithTheirBufferTwice) {
    Start();
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, 1), 0u);
    LoopBack();
    std::vector<u8> frame = Frame(64);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 64, 0, nullptr), 0u);
    }
    u32 ready = 0;
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
    EXPECT_EQ(ready, 3u);
    u32 length = 0;
    // A null buffer with length 0 still consumes the packet: nothing is copied, the descriptor
    // goes back and the count drops from 3 to 2.
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, &length, nullptr, nullptr), 0u);
    const Words back = Descriptor(Rx(0).descriptor_ring, 0);
    EXPECT_EQ(back.w[0] | u64(back.w[1]) << 32, Rx(0).buffer_physical[0]);
    // The advanced format takes an address in both halves, where a legacy descriptor goes back
    // with zeros in the second half.
    EXPECT_EQ(back.w[2] | u64(back.w[3]) << 32, Rx(0).buffer_physical[0]);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
    EXPECT_EQ(ready, 2u);

    // Counting by head and tail: equal positions count the whole ring.
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 2, FALSE), 0u);
    Poke(0x1010, 5);
    Poke(0x1018, 5);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
    EXPECT_EQ(ready, 64u);
    Poke(0x1018, 2);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
    EXPECT_EQ(ready, 3u);
    EXPECT_EQ(Rx(0).ready_count, 3u);

    // A position beyond the ring is refused, not turned into a count the ring cannot have.
    struct Positions {
        u32 head, tail;
    };
    // Positions in a ring of 64 run from 0 to 63. The pair 64 and 0 is the closest miss, since its
    // difference of 64 would look like a full ring.
    for (const Positions& p : {Positions{5, 100}, Positions{0xFFFFFFFFu, 2}, Positions{64, 0}}) {
        SCOPED_TRACE(testing::Message() << p.head << " " << p.tail);
        Poke(0x1010, p.head);
        Poke(0x1018, p.tail);
        // The preset 77 shows that a refused call still writes 0 to the output, and the ring's
        // stored count is reset along with it.
        ready = 77;
        EXPECT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0xC86A2019u);
        EXPECT_EQ(ready, 0u);
        EXPECT_EQ(Rx(0).ready_count, 0u);
    }
}

} // namespace
