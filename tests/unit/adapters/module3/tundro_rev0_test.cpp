// The revision-0 data path of the t101 (descriptors inverted in memory) against the xgbe model.
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_queues.h"
#include "module3/tundro_rev0.h"
#include "module3/tundro_tx.h"
#include "tundro_datapath_fixture.h"

namespace {

using tundrotest::TundroDataPath;

class TundroRev0 : public TundroDataPath {
  protected:
    void StartT101(u8 revision, const std::string& keys = "") {
        Boot("t101", keys, 0, std::nullopt, revision);
        ASSERT_EQ(Open(kTransmitReceive), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    }
    static Words Not(Words d) {
        for (u32& w : d.w) {
            w = ~w;
        }
        return d;
    }
    static bool Same(const Words& a, const Words& b) { return std::memcmp(a.w, b.w, sizeof(a.w)) == 0; }
};

TEST_F(TundroRev0, ReceiveRingIsProgrammedInverted) {
    StartT101(0);
    const HWA_TUNDRO_RX_QUEUE& q = Rx(0);
    ASSERT_GT(q.descriptor_count, 2u);
    for (const u32 i : {0u, q.descriptor_count - 1}) {
        const u64 address = q.buffer_physical[i];
        const Words d = Descriptor(q.descriptor_ring, i);
        EXPECT_EQ(d.w[0], ~u32(address)) << i;
        EXPECT_EQ(d.w[1], ~u32(address >> 32)) << i;
        EXPECT_EQ(d.w[2], 0xFFFFFFFFu) << i;
        EXPECT_EQ(d.w[3], 0xFFFFFFFFu) << i;
    }
    // Revision 1 keeps the ordinary data path.
    StartT101(1);
    const Words d = Descriptor(Rx(0).descriptor_ring, 0);
    EXPECT_EQ(d.w[0], u32(Rx(0).buffer_physical[0]));
    EXPECT_EQ(d.w[2], 0u);
}

TEST_F(TundroRev0, TransmitDescriptorIsStoredAsItsComplement) {
    StartT101(0);
    std::vector<u8> frame = Frame(60);
    u32 flags = 1;
    const u32 slot = Tx(0).next_to_use;
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, frame.data(), 60, &flags), 0u);
    const u64 address = Adapter()->TxBufferPool.Entries[Tx(0).buffer_index[slot]].PhysicalAddress;
    const Words ordinary = {{u32(address), u32(address >> 32), 0x0B000000u | 60u, 0}};
    EXPECT_TRUE(Same(Descriptor(Tx(0).descriptor_ring, slot), Not(ordinary)));
    // The transmitter is off: nothing completes within the polls.
    EXPECT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 500, &flags), 0xC86A2024u);
}

// Frames sent and received through the MAC loopback, with the engine writing back inverted or plain
// descriptors; more frames than the rings hold, so that returned descriptors are used again. Every other
// frame goes with the caller's descriptor, which is stored and confirmed in the adapter's form too.
TEST_F(TundroRev0, LoopbackRoundTripInBothWritebackForms) {
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain write-back" : "inverted write-back");
        StartT101(0, plain ? "rev0_plain_writeback = true\n" : "");
        LoopBack();
        const u32 frames = Rx(0).descriptor_count + 3;
        for (u32 n = 0; n < frames; n++) {
            std::vector<u8> frame = Frame(100, u8(n));
            u32 flags = 1;
            u32 legacy[4] = {0, 0, 0x0B000000u, 0};
            ASSERT_EQ(n % 2 == 0
                          ? HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500, &flags)
                          : HwaTransmitDataAndDescriptorOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500,
                                                                          legacy, &flags),
                      0u)
                << n;
            u32 ready = 0;
            ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), 0u);
            EXPECT_EQ(ready, 1u) << n;
            std::vector<u8> got(200);
            u32 length = 200;
            u32 status = 0;
            u32 descriptor[4] = {};
            ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, got.data(), &length, descriptor, &status), 0u)
                << n;
            EXPECT_EQ(length, 100u);
            got.resize(length);
            EXPECT_EQ(got, frame) << n;
            EXPECT_EQ(status & 1u, 1u) << "end of packet";
            EXPECT_EQ(descriptor[3] & 0x3u, 0x3u) << "the descriptor as decoded";
        }
        EXPECT_EQ(Model().dma().framesMissed(), 0u);
    }
}

TEST_F(TundroRev0, ReceiveDecodesEitherForm) {
    StartT101(0);
    _HwaSetDebugMask(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD | HWA_DEBUG_PACKET_DUMP);
    HWA_TUNDRO_RX_QUEUE& q = Rx(0);
    const u64 address = q.buffer_physical[0];
    // Done, end of packet and VLAN 0x0064, 64 bytes: first in ordinary form, then inverted.
    const Words written = {{u32(address), u32(address >> 32), 64, 0x0064000Bu}};
    for (const bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "inverted" : "ordinary");
        q.next_to_clean = 0;
        SetDescriptor(q.descriptor_ring, 0, inverted ? Not(written) : written);
        (void)Messages();
        u32 status = 0;
        u32 descriptor[4] = {};
        ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, nullptr, descriptor, &status), 0u);
        EXPECT_EQ(status, 0x00640001u);
        EXPECT_EQ(descriptor[2], 64u);
        EXPECT_EQ(Contains(Messages(), "Inverting RX descriptor because buffer address starting in FF detected."),
                  inverted);
        // Handed back inverted with the buffer's address, whichever form it was read in.
        const Words back = Descriptor(q.descriptor_ring, 0);
        EXPECT_EQ(back.w[0], ~u32(address));
        EXPECT_EQ(back.w[2], 0xFFFFFFFFu);
        EXPECT_EQ(q.next_to_clean, 1u);
    }
    // Nothing done: 0xC86A2014 with the ring's addresses printed.
    (void)Messages();
    u32 status = 0;
    EXPECT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, nullptr, nullptr, &status), 0xC86A2014u);
    EXPECT_TRUE(Contains(Messages(), "Descriptor V-Address: "));
}

TEST_F(TundroRev0, FreeCountsAndPreloadedRings) {
    StartT101(0);
    HWA_TUNDRO_TX_QUEUE& q = Tx(0);
    Adapter()->TxResourceMethod = 4;
    SetHeadWriteback(q, q.descriptor_count);
    u32 count = 7;
    EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), 0xC86A2027u);
    EXPECT_EQ(count, 0u);
    Adapter()->TxResourceMethod = 1;
    ASSERT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, q.descriptor_count - 1);

    // Three packets loaded: each descriptor stored inverted, done bit set (dword 3 = NOT 1).
    std::vector<u8> packets(3 * 64);
    u32 loaded = 3;
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), u32(packets.size()), 64, &loaded), 0u);
    EXPECT_EQ(loaded, 3u);
    const Words d = Descriptor(q.descriptor_ring, 0);
    EXPECT_EQ(d.w[2], ~(0x0B000000u | 64u));
    EXPECT_EQ(d.w[3], ~1u);
    // Sent from the ring: the done bit cleared in the inverted form, and the frames go out.
    LoopBack();
    u32 sent = 3;
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 64, &sent), 0u);
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(Model().dma().framesSent(), 3u);
    EXPECT_EQ(Peek(TUNDRO_TX_QUEUE_BLOCK(0) + TUNDRO_QUEUE_TAIL), 3u);
}

// The blast's descriptors are loaded inverted, so the engine sends the frames that were loaded: every
// descriptor of the ring but one, re-armed.
TEST_F(TundroRev0, TheBlastIsLoadedInvertedAndSendsWhatWasLoaded) {
    StartT101(0);
    u32 total = 64 * Interface()->tx_queue_count;
    ASSERT_EQ(HwaAllocateTxBlastResources(handle_, 60, &total), 0u);
    ASSERT_EQ(Tx(0).descriptor_count, 64u);
    (void)_HwaTundroSetupTransmitRings(Adapter()); // the new rings to the hardware, as a start does
    const std::vector<u8> frame = Frame(60, 0x40);
    for (u32 i = 0; i < 64; i++) {
        ASSERT_EQ(HwaLoadTxBlastPackets(handle_, const_cast<u8*>(frame.data()), 60), 0u) << i;
    }
    const u64 address = Adapter()->TxBufferPool.Entries[0].PhysicalAddress + 3 * 64;
    const Words ordinary = {{u32(address), u32(address >> 32), 0x0B000000u | 60u, 1}};
    EXPECT_TRUE(Same(Descriptor(Tx(0).descriptor_ring, 3), Not(ordinary)));

    LoopBack();
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 0), 0u);
    SetHeadWriteback(Tx(0), 0);
    u32 count = 0;
    ASSERT_EQ(HwaTransmitTxBlast(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 63u);
    EXPECT_EQ(Model().dma().framesSent(), 63u);
    std::vector<u8> got(200);
    u32 length = u32(got.size());
    u32 status = 0;
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, got.data(), &length, nullptr, &status), 0u);
    got.resize(length);
    EXPECT_EQ(got, frame);
}

// A blast whose ring is only partly loaded sends what was loaded on both revisions: the never-loaded
// slots (zeros in memory) are not descriptors of all ones to the revision-0 part.
TEST_F(TundroRev0, APartlyLoadedBlastSendsOnlyWhatWasLoaded) {
    for (u8 revision : {u8(0), u8(1)}) {
        SCOPED_TRACE(int(revision));
        StartT101(revision);
        u32 total = 64 * Interface()->tx_queue_count;
        ASSERT_EQ(HwaAllocateTxBlastResources(handle_, 60, &total), 0u);
        ASSERT_EQ(Tx(0).descriptor_count, 64u);
        (void)_HwaTundroSetupTransmitRings(Adapter());
        const std::vector<u8> frame = Frame(60, 0x40);
        for (u32 i = 0; i < 32; i++) {
            ASSERT_EQ(HwaLoadTxBlastPackets(handle_, const_cast<u8*>(frame.data()), 60), 0u) << i;
        }
        LoopBack();
        ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 0), 0u);
        SetHeadWriteback(Tx(0), 0);
        const u64 sentBefore = Model().dma().framesSent();
        u32 count = 0;
        ASSERT_EQ(HwaTransmitTxBlast(handle_, 0, &count), 0u);
        EXPECT_EQ(Model().dma().framesSent() - sentBefore, 32u);
    }
}

TEST_F(TundroRev0, RssSwitchWithoutPoolSteering) {
    StartT101(0);
    Poke(TUNDRO_FCTRL, 0x700);
    Poke(TUNDRO_VMD_CTL_T101, 0x2);
    const u32 high = Peek(TUNDRO_RAH(5));
    ASSERT_EQ(HwaEnableRss(handle_, TRUE), 0u);
    EXPECT_EQ(Peek(TUNDRO_FCTRL) & 0x700u, 0x400u);
    EXPECT_EQ(Peek(TUNDRO_VMD_CTL_T101) & 0x3u, 0x1u);
    EXPECT_NE(Peek(TUNDRO_RXMODE_T101) & 0x20u, 0u);
    EXPECT_EQ(Peek(TUNDRO_RAH(5)), high) << "no pool steering";
    ASSERT_EQ(HwaEnableRss(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(TUNDRO_VMD_CTL_T101) & 0x1u, 0u);
    EXPECT_EQ(Peek(TUNDRO_RXMODE_T101) & 0x20u, 0u);
}

} // namespace
