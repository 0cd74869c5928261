// FCoE frames: the header from the record, the padded payload, the FC CRC and the trailer.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// A table-free CRC-32, so that an error in the library's tables cannot also appear in the expected
// values.
u32 Crc32Bitwise(const u8* data, u32 length) {
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// Assembles the value byte by byte, so the result does not depend on the byte order of the machine
// running the test.
u32 Le32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

TEST(FcoeFrame, WithoutDeviceHeader) {
    BareNode n;
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_HEADER_FCOE, 70, false);
    const u8 source[6] = {0x0E, 0xFC, 0, 0, 0, 0x01};
    std::memcpy(p.CustomSourceAddress, source, 6);
    const u8 destination[6] = {0x0E, 0xFC, 0, 0, 0, 0x02};
    u8 frame[128];
    std::memset(frame, 0xEE, sizeof frame);
    // Of the 70 bytes, 56 are headers and 8 are the CRC and trailer, which leaves 6 of payload.
    // The payload is padded to a multiple of four, so 8 bytes go out and the frame is 56 + 8 + 8 =
    // 72.
    ASSERT_EQ(_TevoBuildPacket(n.get(), &p, destination, 0, nullptr, frame), 72u);
    EXPECT_EQ(0, std::memcmp(frame, destination, 6));
    EXPECT_EQ(0, std::memcmp(frame + 6, source, 6));
    EXPECT_EQ(Wire16(frame + 12), 0x8100);
    EXPECT_EQ(Wire16(frame + 14), 1u);
    EXPECT_EQ(Wire16(frame + 16), 0x8906);
    // The FCoE header follows the 18 bytes of tagged Ethernet, and SOF is its last byte, 18 + 13 =
    // 31.
    EXPECT_EQ(frame[31], 0x0E) << "SOF";
    EXPECT_EQ(Wire32(frame + 32), 0x06000022u);
    EXPECT_EQ(Wire32(frame + 36), 0x00000011u);
    EXPECT_EQ(Wire32(frame + 40), 0x00290000u);
    EXPECT_EQ(frame[44], 0xFF);
    EXPECT_EQ(frame[45], 0) << "no device header";
    EXPECT_EQ(Wire16(frame + 46), 0u) << "sequence count: the stack's sequence number less one";
    EXPECT_EQ(Wire16(frame + 48), 0x0250);
    EXPECT_EQ(Wire16(frame + 50), 0x0350);
    for (u32 i = 0; i < 6; i++) {
        EXPECT_EQ(frame[56 + i], i) << "payload";
    }
    EXPECT_EQ(frame[62], 0);
    EXPECT_EQ(frame[63], 0);
    // The FC CRC, least significant byte first, over the FC header, the payload and the pad.
    EXPECT_EQ(Le32(frame + 64), Crc32Bitwise(frame + 32, 32));
    EXPECT_EQ(frame[68], 0x42) << "EOF";
    EXPECT_EQ(frame[69] | frame[70] | frame[71], 0);
    EXPECT_EQ(frame[72], 0xEE);
    // The stack's number starts at 1 and is advanced once per frame, which is why the first
    // sequence count is 0.
    EXPECT_EQ(n.stack()->PacketSequenceNumber, 2u);

    // The next frame, with its header pushed again, counts one further.
    ASSERT_EQ(_TevoBuildPacket(n.get(), &p, destination, 0, nullptr, frame), 72u);
    EXPECT_EQ(Wire16(frame + 46), 1u);
}

TEST(FcoeFrame, WithDeviceHeaderAndTheCrcHandedBack) {
    BareNode n;
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_HEADER_FCOE_DEVICE_SOF_D, 100);
    // The header is pushed by hand because the FCoE builder is called directly and works from
    // record 0.
    ASSERT_NE(_TevoAddHeader(n.get(), TEVO_HEADER_FCOE_DEVICE_SOF_D), nullptr);
    u8 frame[160];
    u32 crc = 0;
    // The size of 100 is too small for this header: 56 bytes, the 64-byte device header and 8 for
    // CRC and trailer make 128.
    ASSERT_EQ(_TevoBuildFcoePacket(n.get(), &p, &crc, frame), 128u);
    EXPECT_EQ(p.PacketSize, 128u) << "raised to the header length";
    EXPECT_EQ(frame[31], 0x0D);
    EXPECT_EQ(frame[45], 3) << "a device header follows";
    for (u32 i = 0; i < 64; i++) {
        EXPECT_EQ(frame[56 + i], (i <= 4 || i >= 59) ? 1 : 0) << "device header byte " << i;
    }
    // The CRC covers the FC header and the device header, 24 + 64 = 88 bytes, and is stored right
    // after them at 32 + 88 = 120.
    const u32 expected = Crc32Bitwise(frame + 32, 88);
    EXPECT_EQ(Le32(frame + 120), expected);
    // Swaps the outer and the inner byte pairs, so 0x11223344 would become 0x44332211.
    EXPECT_EQ(crc, ((expected & 0xFF) << 24) | ((expected & 0xFF00) << 8) | ((expected >> 8) & 0xFF00) | (expected >> 24))
        << "handed back with its bytes reversed";
    EXPECT_EQ(frame[124], 0x42);
}

TEST(FcoeFrame, CrcLeftToTheAdapterAndAnFcs) {
    BareNode n;
    TEVO_PACKET_HEADER* r = _TevoAddHeader(n.get(), TEVO_HEADER_FCOE);
    ASSERT_NE(r, nullptr);
    r->Options.Fcoe.AppendFcCrc = 0;
    r->Options.Fcoe.AppendFcs = 1;
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_HEADER_FCOE, 80);
    u8 frame[128];
    // The 80 bytes already include the CRC slot and trailer, 56 + 16 + 4 + 4; only the FCS is
    // added on top.
    ASSERT_EQ(_TevoBuildPacketFromHeaders(n.get(), &p, nullptr, 0, frame), 84u) << "80 and the FCS";
    EXPECT_EQ(Le32(frame + 72), 0u) << "the CRC slot stays zero for the adapter";
    EXPECT_EQ(frame[76], 0x42);
    // The FCS is taken over all 80 bytes with the CRC slot still zero.
    EXPECT_EQ(Le32(frame + 80), Crc32Bitwise(frame, 80));
    EXPECT_EQ(n.stack()->PacketSequenceNumber, 1u) << "handed over by the stack builder, which counts nothing";
    // Without an FCoE header in record 0 there is no FCoE frame.
    BareNode other;
    other.Push({TEVO_HEADER_UDP});
    // Record 0 holds UDP here, and the builder answers with length 0.
    EXPECT_EQ(_TevoBuildFcoePacket(other.get(), &p, nullptr, frame), 0u);
}

class FcoeAdapterTest : public AdapterNodeTest {};

TEST_F(FcoeAdapterTest, FrameLengthInTheStoredContext) {
    family_->offloadContext = true;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_HEADER_FCOE, 90);
    u8 frame[160];
    // 90 - 64 = 26 payload bytes are padded to 28, so the frame is 92 bytes long. The context has
    // to hold this padded length, not the 90 asked for.
    ASSERT_EQ(_TevoBuildPacket(node, &p, nullptr, 0, nullptr, frame), 92u);
    EXPECT_EQ(Stored().FcoeFrameLength, 92u);
    EXPECT_TRUE(family_->storedContexts.empty()) << "written into the adapter's copy, not stored anew";
}

} // namespace
