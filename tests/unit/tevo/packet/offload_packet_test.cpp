// Offload test packets: TCP segmentation, frames shaped by the adapter's offload mode with the Vaxt3
// trailer, and AH and ESP frames from the adapter's current security association.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// The tests build header stacks, have the packet builders turn them into frames and check the
// bytes at fixed wire offsets. The segmentation tests use a BareNode, with no adapter behind it.
// The others open a node on the fake family and set the offload mode, tag words or current
// association before Open(), so that the opened adapter has them. Sequence numbers carry over
// between builds: in the header stack for plain TCP, in the adapter's association table for AH and
// ESP.
u16 Fold16(u32 sum) {
    // One pass can leave a new carry, so this loops: 0x1FFFF gives 0x10000, then 1. The result is
    // not complemented.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<u16>(sum);
}

// Payload bytes behind the 54 header bytes, and the payload expected in each segment.
struct TsoCase {
    u32 payload;
    std::vector<u32> parts;
};

TEST(TsoSegments, SegmentsOfAnIpv4TcpFrame) {
    // A remainder gets a short last segment (3000 = 1460 + 1460 + 80), an exact multiple gets no
    // empty one, and a payload below the segment size stays whole.
    const TsoCase cases[] = {{3000, {1460, 1460, 80}}, {2920, {1460, 1460}}, {100, {100}}};
    for (const TsoCase& c : cases) {
        BareNode n;
        n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
        TEVO_PACKET_HEADER* tcp = n.record(0);
        tcp->Options.Tcp.TcpMss = 1460;
        // Records hold their fields in host order; the finished frames below are read in network
        // order.
        SetHost32(tcp->Header + 4, 5000);
        SetHost16(tcp->Header + 12, 0x5000 | 0x08 | 0x10); // PSH and ACK
        SetHost16(n.record(1)->Header + 4, 0x100);         // identification
        std::vector<u8> frame(4096);
        // 54 is 14 bytes of Ethernet, 20 of IPv4 and 20 of TCP.
        const u32 length = 54 + c.payload;
        EXPECT_EQ(_TevoBuildPacketFromHeaders(n.get(), nullptr, nullptr, 0, frame.data()), 64u) << "no parameters";
        TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_FROM_STACK, length);
        ASSERT_EQ(_TevoBuildPacketFromHeaders(n.get(), &p, nullptr, 0, frame.data()), length);

        // Each segment starts at a fixed stride of 1514 bytes, however short it is, so the third
        // begins at 3028.
        std::vector<u8> segments(c.parts.size() * (1460 + 54));
        // The extra entry keeps its marker only if no length is written past the last segment.
        std::vector<u32> lengths(c.parts.size() + 1, 0xDEAD);
        u32 count = 0;
        ASSERT_EQ(_TevoBuildTsoSegments(n.get(), frame.data(), length, segments.data(), lengths.data(), &count), 0u);
        ASSERT_EQ(count, c.parts.size());
        EXPECT_EQ(lengths[count], 0xDEADu);
        for (u32 k = 0; k < count; k++) {
            const u8* s = segments.data() + k * (1460 + 54);
            EXPECT_EQ(lengths[k], 54 + c.parts[k]);
            EXPECT_EQ(0, std::memcmp(s, frame.data(), 14)) << "the Ethernet header as it was";
            EXPECT_EQ(Wire16(s + 16), 40 + c.parts[k]) << "IPv4 total length";
            EXPECT_EQ(Wire16(s + 18), 0x100 + k) << "identification";
            // With three segments the numbers run 5000, 6460, 7920.
            EXPECT_EQ(Wire32(s + 38), 5000 + k * 1460) << "sequence number";
            const bool last = k + 1 == count;
            // Byte 47 holds the TCP flags: 34 bytes up to the TCP header and 13 into it.
            EXPECT_EQ((s[47] & 0x08) != 0, last) << "PSH only on the last segment";
            EXPECT_EQ(s[47] & 0x10, 0x10) << "ACK on every segment";
            EXPECT_TRUE(Ipv4HeaderChecksumHolds(s, 14));
            EXPECT_TRUE(SegmentChecksumHolds(s, 14, 34, 20 + c.parts[k], 6));
            EXPECT_EQ(0, std::memcmp(s + 54, frame.data() + 54 + k * 1460, c.parts[k])) << "its part of the payload";
        }
    }
}

TEST(TsoSegments, OnlyTcpUnderIpv4IsCut) {
    BareNode udp;
    udp.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    u8 frame[128] = {};
    u8 segments[256];
    u32 lengths[4];
    u32 count = 0;
    EXPECT_EQ(_TevoBuildTsoSegments(udp.get(), frame, 100, segments, lengths, &count), 1u);
    BareNode v6;
    v6.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV6, TEVO_HEADER_ETHERNET});
    EXPECT_EQ(_TevoBuildTsoSegments(v6.get(), frame, 100, segments, lengths, &count), 1u);
    // A frame shorter than its headers.
    BareNode tcp;
    tcp.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    // 40 bytes cannot hold the 54 header bytes, so the call answers 1, as for the unsupported
    // stacks.
    EXPECT_EQ(_TevoBuildTsoSegments(tcp.get(), frame, 40, segments, lengths, &count), 1u);
}

// The fake family keeps the transmit offload context only when asked to, and Stored() reads it
// back. The flag comes after the base SetUp(), which creates family_.
class OffloadPacketTest : public AdapterNodeTest {
  protected:
    void SetUp() override {
        AdapterNodeTest::SetUp();
        family_->offloadContext = true;
    }
};

TEST_F(OffloadPacketTest, SegmentationModeShapesATcpFrame) {
    offloadMode = TEVO_OFFLOAD_MODE_TSO;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(6, 120, false);
    // Saved to show that the builder hands the caller's format back unchanged.
    const TEVO_PACKET_FORMAT format = p.PacketFormat;
    u8 frame[256];
    ASSERT_EQ(_TevoBuildOffloadPacket(node, &p, nullptr, 0, nullptr, frame), 120u);
    EXPECT_EQ(p.PacketFormat, format);
    EXPECT_EQ(0, std::memcmp(frame, kNodeMac, 6)) << "sent to itself";
    EXPECT_EQ(Wire16(frame + 20), 0x4000) << "don't fragment";
    EXPECT_EQ(Wire32(frame + 26), 0xC0440001u);
    EXPECT_EQ(Wire32(frame + 30), 0xC0440002u);
    EXPECT_EQ(Wire16(frame + 24), 0u) << "the IPv4 checksum is left to the adapter";
    EXPECT_EQ(Wire16(frame + 34), 1025u);
    EXPECT_EQ(Wire16(frame + 36), 23u);
    EXPECT_EQ(Wire32(frame + 38), 1u);
    EXPECT_EQ(Wire32(frame + 42), 1u);
    EXPECT_EQ(frame[47] & 0x10, 0x10);
    EXPECT_EQ(Wire16(frame + 48), 0x8000);
    // Checksum mode 2: the addresses and the protocol only, folded.
    EXPECT_EQ(Wire16(frame + 50), Fold16(0xC044 + 0x0001 + 0xC044 + 0x0002 + 6));
    // 120 bytes less 54 of headers leave 66 of payload, so the next sequence number is 67.
    EXPECT_EQ(node->HeaderStack->TcpSequenceNumber, 1u + 66) << "the segment continues the sequence";
}

TEST_F(OffloadPacketTest, OtherTypesGoToTheCentralBuilder) {
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 64);
    u8 frame[128];
    ASSERT_EQ(_TevoBuildOffloadPacket(node, &p, nullptr, 0, nullptr, frame), 64u);
    EXPECT_EQ(Wire16(frame + 12), 0x8887);
}

TEST_F(OffloadPacketTest, SctpInATunnel) {
    offloadMode = TEVO_OFFLOAD_MODE_SCTP_CRC;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(15, 200, false);
    p.CustomSctpVerificationTag = 0xCAFEF00D;
    p.CustomNvgreWord = 0x2000;
    u8 frame[256];
    // 802.1Q, IPv4, NVGRE, 802.1Q, IPv4, SCTP: headers only.
    ASSERT_EQ(_TevoBuildOffloadPacket(node, &p, nullptr, 0, nullptr, frame), 18u + 20 + 8 + 18 + 20 + 12);
    EXPECT_EQ(0, std::memcmp(frame, kNodeMac, 6));
    EXPECT_EQ(0, std::memcmp(frame + 46, kNodeMac, 6)) << "the inner tag is sent to itself too";
    EXPECT_EQ(Wire16(frame + 84), 1025u);
    EXPECT_EQ(Wire16(frame + 86), 23u);
    EXPECT_EQ(Wire32(frame + 88), 0xCAFEF00Du);
}

TEST_F(OffloadPacketTest, Vaxt3Trailer) {
    g_tags.words[1][1] = 0x77; // the tag byte, no command words: a 16-byte tag
    Open();
    struct Row {
        u32 size;
        u32 pad;
    };
    // The pad brings the bytes after the IPv4 header, with the two bytes that follow the pad, to a
    // multiple of four: 102 - 34 + 2 + 2 = 72, and 100 - 34 + 0 + 2 = 68.
    for (const Row& row : {Row{102, 2}, Row{100, 0}}) {
        TEVO_TXRX_PARAMETERS p = Parameters(20, row.size);
        p.MaxRandomPacketSize = 1518; // leaves the frame the size asked for, no trailer room taken off
        u8 frame[256];
        // The fill shows that the trailer's zeros are really written and that nothing lands past
        // its end.
        std::memset(frame, 0xEE, sizeof frame);
        // The 18 bytes are the pad count, the tag byte and 16 zeros, so the frames grow to 122 and
        // 118.
        const u32 grown = row.size + row.pad + 18;
        ASSERT_EQ(_TevoBuildOffloadPacket(node, &p, nullptr, 0, nullptr, frame), grown) << row.size;
        for (u32 i = 0; i < row.pad; i++) {
            EXPECT_EQ(frame[row.size + i], 0x0F);
        }
        EXPECT_EQ(frame[row.size + row.pad], row.pad);
        EXPECT_EQ(frame[row.size + row.pad + 1], 0x77);
        for (u32 i = row.size + row.pad + 2; i < grown; i++) {
            EXPECT_EQ(frame[i], 0);
        }
        EXPECT_EQ(frame[grown], 0xEE);
        EXPECT_EQ(Wire16(frame + 16), grown - 14) << "IPv4 total length with the trailer";
        EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 14)) << "taken again after the length grew";
        EXPECT_EQ(Stored().IpSecTrailerLength, row.pad + 18);
        EXPECT_EQ(Stored().IpHeaderLength, 20u + 16) << "the tag counts in the layer-3 length";
    }
}

// Holds two associations, AH at index 0 and ESP at index 1; each test picks one through
// currentIpSecSa before Open().
class IpSecPacketTest : public AdapterNodeTest {
  protected:
    void SetUp() override {
        AdapterNodeTest::SetUp();
        family_->offloadContext = true;
        HWA_IPSEC_SA ah{};
        ah.IpAddress[3] = 0x0A000009;
        ah.Spi = 0x51;
        ah.Mode = 0;
        ah.SequenceSeed = 0x2000;
        ah.SequenceNumber = 4;
        // The copy shares the address with AH; the fields set below differ, so a mix-up of the two
        // shows in the frame.
        HWA_IPSEC_SA esp = ah;
        esp.Spi = 0x42;
        esp.Mode = 1;
        esp.SequenceSeed = 0x1000;
        esp.SequenceNumber = 10;
        family_->ipSecAssociations = {ah, esp};
    }
    // Reads the opened adapter's own table, where the sequence numbers advance, and not the list
    // given to the family.
    HWA_IPSEC_SA& Held(u32 index) { return _HwaHandleToAdapterStructure(node->AdapterHandle)->IpSecConfig.SaTable[index]; }
};

TEST_F(IpSecPacketTest, EspFrameWithItsTrailer) {
    family_->currentIpSecSa = 1;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_HEADER_ESP, 120);
    p.MaxRandomPacketSize = 1518;
    const u8 destination[6] = {0x02, 0, 0, 0, 0, 0x42};
    u8 frame[256];
    ASSERT_EQ(_TevoBuildPacket(node, &p, destination, 0, nullptr, frame), 138u) << "120 and 18 trailer bytes";
    EXPECT_EQ(0, std::memcmp(frame, destination, 6));
    EXPECT_EQ(frame[23], 50) << "ESP";
    EXPECT_EQ(Wire32(frame + 30), 0x0A000009u);
    // 138 - 14: the IPv4 length takes in the trailer.
    EXPECT_EQ(Wire16(frame + 16), 124u);
    EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 14));
    EXPECT_EQ(Wire32(frame + 34), 0x42u);
    EXPECT_EQ(Wire32(frame + 38), 11u) << "the association's next sequence number";
    EXPECT_EQ(Wire16(frame + 50), 1025u) << "the TCP checksum goes after the ESP header, not over the ports";
    EXPECT_EQ(Wire16(frame + 52), 23u);
    EXPECT_EQ(Wire32(frame + 54), 0x1000u);
    // The 70 bytes run from the TCP header at 50 to the frame's 120 asked-for bytes; the trailer
    // is outside the checksum.
    EXPECT_TRUE(SegmentChecksumHolds(frame, 14, 50, 70, 6));
    EXPECT_EQ(Wire32(frame + 58), 45u);
    EXPECT_EQ(frame[120], 0) << "pad length";
    EXPECT_EQ(frame[121], 6) << "next header";
    EXPECT_EQ(Held(1).SequenceNumber, 11u);
    // The seed stays put while the sequence number goes from 10 to 11.
    EXPECT_EQ(Held(1).SequenceSeed, 0x1000u);
    EXPECT_EQ(Held(0).SequenceNumber, 4u) << "only the current association counts";
    EXPECT_EQ(Stored().IpSecTrailerLength, 18u);
    EXPECT_EQ(Stored().IpHeaderLength, 20u + 16 + 18);

    // An odd size gets a pad of 0, 1, 2 ... before the pad length.
    p.PacketSize = 121;
    ASSERT_EQ(_TevoBuildPacket(node, &p, destination, 0, nullptr, frame), 121u + 3 + 18);
    EXPECT_EQ(frame[121], 0);
    EXPECT_EQ(frame[122], 1);
    EXPECT_EQ(frame[123], 2);
    EXPECT_EQ(frame[124], 3);
    EXPECT_EQ(Wire32(frame + 38), 12u);
}

TEST_F(IpSecPacketTest, AhFrameAndSegmentationMode) {
    family_->currentIpSecSa = 0;
    offloadMode = TEVO_OFFLOAD_MODE_TSO;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_HEADER_AH, 120);
    p.MaxRandomPacketSize = 1518;
    u8 frame[256];
    ASSERT_EQ(_TevoBuildPacket(node, &p, nullptr, 0, nullptr, frame), 120u) << "AH has no trailer";
    EXPECT_EQ(frame[23], 51);
    EXPECT_EQ(Wire32(frame + 26), 0xC0440001u);
    EXPECT_EQ(Wire16(frame + 24), 0u) << "the IPv4 checksum is left to the adapter";
    EXPECT_EQ(frame[34], 6) << "AH next header";
    EXPECT_EQ(Wire32(frame + 38), 0x51u);
    EXPECT_EQ(Wire32(frame + 42), 5u);
    // The TCP header starts at 70, 36 bytes after the AH header at 34, and its sequence number is
    // 4 bytes in.
    EXPECT_EQ(Wire32(frame + 70 + 4), 0x2000u) << "TCP sequence from the association";
    EXPECT_EQ(Held(0).SequenceNumber, 5u);
}

} // namespace
