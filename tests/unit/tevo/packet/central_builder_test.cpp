// The central packet builder: frames by packet type, the diagnostic frame, the fabric tag, formatted
// packets and transmit rings loaded with distinct frames.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// Passes no caller data, so the payload follows the packet format alone. The parameters are taken
// by reference because the builder writes PacketSize back when it has to raise it; a test that
// reuses them goes on with the raised size.
u16 BuildFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS& params, u8* frame, const u8* destination = nullptr) {
    return _TevoBuildPacket(node, &params, destination, 0, nullptr, frame);
}

TEST(CentralBuilder, DiagnosticFrame) {
    BareNode n;
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 64);
    u8 frame[128];
    // The fill value marks bytes the builder never wrote: the check of frame[64] below would show
    // a write past the 64 bytes asked for.
    std::memset(frame, 0xEE, sizeof frame);
    ASSERT_EQ(BuildFrame(n.get(), p, frame), 64u);
    // With a null destination the frame goes to the broadcast address, followed by the node's own
    // address as source.
    for (u32 i = 0; i < 6; i++) {
        EXPECT_EQ(frame[i], 0xFF);
        EXPECT_EQ(frame[6 + i], kNodeMac[i]);
    }
    EXPECT_EQ(Wire16(frame + 12), 0x8887);
    EXPECT_EQ(Wire32(frame + 14), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame + 18), 18), "ADAPTER DIAGNOSTIC");
    // The length field counts what follows the 14-byte Ethernet header: 64 - 14 = 50. The 18
    // characters of text end at byte 35, so this field starts at 36.
    EXPECT_EQ(Wire32(frame + 36), 50u);
    EXPECT_EQ(Wire32(frame + 40), 1u);
    EXPECT_EQ(Wire32(frame + 44), 0u) << "no data CRC asked for";
    // The fixed fields end at byte 47, so the counting payload starts at 0 there and fills the
    // last 16 bytes.
    for (u32 i = 0; i < 16; i++) {
        EXPECT_EQ(frame[48 + i], i);
    }
    EXPECT_EQ(frame[64], 0xEE);
    ASSERT_EQ(BuildFrame(n.get(), p, frame), 64u);
    EXPECT_EQ(Wire32(frame + 40), 2u) << "the next frame carries the next sequence number";

    // With the data CRC: the CRC-32 of the frame taken while its field is zero.
    p.CalculatePacketDataCrc = 1;
    p.PacketSize = 100;
    ASSERT_EQ(BuildFrame(n.get(), p, frame), 100u);
    u8 copy[100];
    std::memcpy(copy, frame, 100);
    // The copy has the four CRC bytes cleared to bring back the state in which the builder took
    // the CRC; summing the finished frame would include the CRC itself and not match.
    std::memset(copy + 44, 0, 4);
    EXPECT_EQ(Wire32(frame + 44), _TevoCalculateCrc32(copy, 100));
    EXPECT_NE(Wire32(frame + 44), 0u);
}

TEST(CentralBuilder, PatternAnd8023Frames) {
    BareNode n;
    u8 frame[128];
    // A size of 10 is shorter than the 14-byte header, so the frame grows to the bare header and
    // its length field says 0.
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_8023, 10);
    ASSERT_EQ(BuildFrame(n.get(), p, frame), 14u);
    EXPECT_EQ(Wire16(frame + 12), 0u);
    EXPECT_EQ(p.PacketSize, 14u) << "raised to the header length";
    p.PacketSize = 40;
    const u8 destination[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(BuildFrame(n.get(), p, frame, destination), 40u);
    EXPECT_EQ(0, std::memcmp(frame, destination, 6));
    // The 802.3 length is 40 - 14 = 26, so the counting payload runs from 0 at byte 14 to 25 at
    // byte 39.
    EXPECT_EQ(Wire16(frame + 12), 26u);
    EXPECT_EQ(frame[14], 0);
    EXPECT_EQ(frame[39], 25);

    // A pattern-only frame has no header: the pattern begins at byte 0, where other types put the
    // destination.
    p = Parameters(TEVO_PACKET_PATTERN_ONLY, 20);
    p.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_PATTERN_ONLY, TEVO_PAYLOAD_ALL_AA);
    ASSERT_EQ(BuildFrame(n.get(), p, frame), 20u);
    for (u32 i = 0; i < 20; i++) {
        EXPECT_EQ(frame[i], 0xAA);
    }
    // The caller's data for pattern 3.
    p.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_CALLER_DATA);
    // Three bytes have to fill the 20 - 14 = 6 payload bytes, so they repeat: 7, 8, 9 at 14 to 16
    // and 7 again at 17.
    const u8 data[3] = {7, 8, 9};
    ASSERT_EQ(_TevoBuildPacket(n.get(), &p, nullptr, 3, data, frame), 20u);
    EXPECT_EQ(frame[14], 7);
    EXPECT_EQ(frame[17], 7);
    // A null node or null parameters give length 0, which callers can tell from a frame since
    // every built one has a length above 0 here.
    EXPECT_EQ(_TevoBuildPacket(nullptr, &p, nullptr, 0, nullptr, frame), 0u);
    EXPECT_EQ(_TevoBuildPacket(n.get(), nullptr, nullptr, 0, nullptr, frame), 0u);
}

TEST(CentralBuilder, FormattedPacketAndDestination) {
    BareNode n;
    u8 frame[128];
    const u8 destination[6] = {0x02, 0, 0, 0, 0, 0x09};
    // Type, payload kind and size come as separate arguments here instead of a parameter block.
    // The payload again starts at byte 48, after the diagnostic fields.
    ASSERT_EQ(_TevoBuildFormattedPacket(n.get(), destination, TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_ALL_55, 70,
                                        nullptr, 0, frame),
              70u);
    EXPECT_EQ(0, std::memcmp(frame, destination, 6));
    EXPECT_EQ(Wire16(frame + 12), 0x8887);
    EXPECT_EQ(frame[48], 0x55);
    EXPECT_EQ(_TevoBuildFormattedPacket(nullptr, destination, 2, 0, 70, nullptr, 0, frame), 0u);
    EXPECT_EQ(_TevoBuildFormattedPacket(n.get(), destination, 2, 0, 70, nullptr, 0, nullptr), 0u);

    const u8 other[6] = {9, 9, 9, 9, 9, 9};
    // Only the first six bytes of a finished frame are rewritten; the source address after them
    // has to survive. Here 0 means success, unlike the builders, where 0 is a failure.
    EXPECT_EQ(_TevolsetPacketDestination(other, frame), 0u);
    EXPECT_EQ(0, std::memcmp(frame, other, 6));
    EXPECT_EQ(frame[6], kNodeMac[0]);
}

// SetUp runs before the test body calls Open, so the node is opened with the offload context and a
// three-entry transmit ring on queue 0 already in place.
class CentralBuilderTest : public AdapterNodeTest {
  protected:
    void SetUp() override {
        AdapterNodeTest::SetUp();
        family_->offloadContext = true;
        family_->txRing = true;
        family_->txRingSize = 3;
        family_->currentTxQueue = 0;
    }
};

TEST_F(CentralBuilderTest, FabricTagLeadsTheFrame) {
    Open();
    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP);
    // The tag words are held as host values and go out most significant byte first, which gives
    // the bytes 11 22 33 44 55 66 77 88.
    node->HeaderStack->FabricTag[0] = 0x11223344;
    node->HeaderStack->FabricTag[1] = 0x55667788;
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 64);
    p.AddFabricTag = 1;
    u8 frame[128];
    // The returned length includes the 8 tag bytes, 64 + 8 = 72, and each later field moves by 8,
    // so the EtherType is found at byte 20.
    ASSERT_EQ(BuildFrame(node, p, frame), 72u);
    const u8 tag[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(0, std::memcmp(frame, tag, 8));
    EXPECT_EQ(Wire16(frame + 8 + 12), 0x8887);
    EXPECT_EQ(Stored().FabricTag, 1u);
    EXPECT_EQ(p.PacketSize, 64u) << "the size asked for stays, so the next frame is not longer";
    ASSERT_EQ(BuildFrame(node, p, frame), 72u);

    // The stored flag has to be cleared as well, or the context would still announce a tag that
    // this frame does not carry.
    p.AddFabricTag = 0;
    ASSERT_EQ(BuildFrame(node, p, frame), 64u);
    EXPECT_EQ(Stored().FabricTag, 0u);

    // A frame built from the header stack stores a new context; it still tells of the tag.
    TEVO_TXRX_PARAMETERS udp = Parameters(8, 80);
    udp.AddFabricTag = 1;
    ASSERT_EQ(BuildFrame(node, udp, frame), 88u);
    EXPECT_EQ(Wire16(frame + 8 + 12), 0x0800);
    EXPECT_EQ(Stored().FabricTag, 1u);
    EXPECT_EQ(Stored().HeaderFlags, TEVO_TX_CONTEXT_ETHERNET | TEVO_TX_CONTEXT_IPV4 | TEVO_TX_CONTEXT_UDP);
    // One line for each of the four builds in order: two tagged, one untagged, then the tagged UDP
    // frame.
    const std::vector<std::string> expected = {"Enabling FTAG generation\n", "Enabling FTAG generation\n",
                                               "DISABLING FTAG generation\n", "Enabling FTAG generation\n"};
    EXPECT_EQ(DebugBodies(), expected);
}

TEST_F(CentralBuilderTest, RingOfDistinctFrames) {
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 64);
    const u8 destination[6] = {0x02, 1, 2, 3, 4, 5};
    // Read before loading, since each of the four builds takes the current number and advances it
    // by one.
    const u32 first = node->HeaderStack->PacketSequenceNumber;
    ASSERT_EQ(_TevoLoadPacketRing(node, &p, destination), 0u);
    ASSERT_EQ(family_->packetLoads.size(), 4u) << "a ring of three gets four frames";
    // The first load is asked for as many descriptors as there are, the following ones for 3, 2
    // and 1. Each starts at descriptor 0 again and overwrites one descriptor fewer than the load
    // before it.
    EXPECT_EQ(family_->packetLoads[0].countAsked, 0xFFFFFFFFu);
    EXPECT_EQ(family_->packetLoads[1].countAsked, 3u);
    EXPECT_EQ(family_->packetLoads[2].countAsked, 2u);
    EXPECT_EQ(family_->packetLoads[3].countAsked, 1u);
    EXPECT_EQ(node->HeaderStack->PacketSequenceNumber, first + 4);
    ASSERT_EQ(family_->txDescriptors.size(), 3u);
    for (u32 k = 0; k < 3; k++) {
        const std::vector<u8>& held = family_->txDescriptors[k];
        ASSERT_EQ(held.size(), 64u);
        EXPECT_EQ(0, std::memcmp(held.data(), destination, 6));
        // The last frame, first + 3, covers only descriptor 0; first + 2 survives in descriptor 1
        // and first + 1 in descriptor 2. The very first frame is overwritten everywhere.
        EXPECT_EQ(Wire32(held.data() + 40), first + 3 - k) << "descriptor " << k << " holds its own frame";
    }
}

TEST_F(CentralBuilderTest, RingLoadFailuresAreReported) {
    family_->loadStatus = HWA_NOT_IMPLEMENTED;
    Open();
    _HwaSetDebugMask(HWA_DEBUG_QUEUES);
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 64);
    const u8 destination[6] = {0x02, 1, 2, 3, 4, 5};
    // A failed load does not end the loop: all four frames are still attempted, each logs its own
    // line, and the status comes back at the end.
    EXPECT_EQ(_TevoLoadPacketRing(node, &p, destination), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(family_->packetLoads.size(), 4u) << "every frame is tried";
    const std::vector<std::string> lines = DebugBodies();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Loading ring of packets failed with HWA status: Not Implemented\n");
    // A null destination is refused here, whereas the single-frame builder takes null as
    // broadcast.
    EXPECT_EQ(_TevoLoadPacketRing(node, &p, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoLoadPacketRing(node, nullptr, destination), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoLoadPacketRing(nullptr, &p, destination), HWA_PARAMETER_INVALID);
}

} // namespace
