// Checksums and CRCs of test frames, and the offsets they are found at. Frames are laid out from the
// stack in host order, checksummed, converted to network order and then checked as the wire sees
// them, with sums and CRCs of the test's own.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// Bitwise CRCs, independent of the library's tables.
u32 BitwiseCrc(const u8* data, u32 length, u32 polynomial) {
    // Both CRCs start from all ones and are complemented at the end. Bits are taken least
    // significant first, which is why the polynomials passed in are the bit-reversed forms.
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
        }
    }
    return ~crc;
}
u32 Crc32(const u8* data, u32 length) {
    return BitwiseCrc(data, length, 0xEDB88320u);
}
u32 Crc32c(const u8* data, u32 length) {
    return BitwiseCrc(data, length, 0x82F63B78u);
}

// The transport checksum of a network-order frame is right when the sum over the pseudo-header and
// the segment (checksum included) is 0xFFFF.
bool TransportChecksumHolds(const u8* frame, u32 l3, u32 l4, u32 segment, u8 protocol, bool ipv6) {
    // The address pair is 32 bytes at offset 8 of an IPv6 header and 8 bytes at offset 12 of an
    // IPv4 header.
    const u32 pseudo = ipv6 ? WireSum(frame + l3 + 8, 32) : WireSum(frame + l3 + 12, 8);
    // Protocol and segment length complete the pseudo-header and are simply added to the starting
    // sum. The stored checksum is the complement of everything else, so including it has to give
    // all ones.
    return WireSum(frame + l4, segment, pseudo + protocol + segment) == 0xFFFF;
}

TEST(Crc, CheckValuesAndTables) {
    // The nine ASCII digits are the customary check input for CRCs, so the expected values do not
    // depend on the bitwise helpers above.
    const u8* digits = reinterpret_cast<const u8*>("123456789");
    EXPECT_EQ(_TevoCalculateCrc32(digits, 9), 0xCBF43926u);
    EXPECT_EQ(_TevoCalculateSctpCrc32c(digits, 9), 0x839206E3u) << "0xE3069283 with its bytes reversed";
    // With no data the all-ones preset is only complemented, which leaves 0.
    EXPECT_EQ(_TevoCalculateCrc32(digits, 0), 0u);
    // The update step neither presets nor complements.
    EXPECT_EQ(_TevoUpdateCrc32(_TevoCrc32Table, 0, digits, 0), 0u);
    // The caller supplies the preset and the complement around the update step; that is what lets
    // one step serve both tables and data fed in pieces.
    EXPECT_EQ(~_TevoUpdateCrc32(_TevoCrc32Table, 0xFFFFFFFFu, digits, 9), 0xCBF43926u);
    EXPECT_EQ(~_TevoUpdateCrc32(_TevoCrc32cTable, 0xFFFFFFFFu, digits, 9), 0xE3069283u);
    // Published table entries.
    EXPECT_EQ(_TevoCrc32Table[1], 0x77073096u);
    EXPECT_EQ(_TevoCrc32Table[255], 0x2D02EF8Du);
    EXPECT_EQ(_TevoCrc32cTable[1], 0xF26B8303u);
    EXPECT_EQ(_TevoCrc32cTable[255], 0xAD7D5351u);
    std::vector<u8> data(1000);
    for (u32 i = 0; i < data.size(); i++) {
        // Since 7 is odd, the first 256 bytes take each byte value once, so the comparison with
        // the bitwise CRC does not rest on a few table entries.
        data[i] = static_cast<u8>(i * 7 + 3);
    }
    EXPECT_EQ(_TevoCalculateCrc32(data.data(), 1000), Crc32(data.data(), 1000));
}

TEST(Offsets, Layer2LengthOfAHostOrderFrame) {
    struct Row {
        u16 word12;
        u8 byte14;
        u16 word16;
        u8 byte18;
        u32 expected;
    };
    // Values such as 60 or 1500 at byte 12 are 802.3 lengths, and then byte 14 decides: 0xAA adds
    // 8 bytes of LLC/SNAP, 14 + 8 = 22, while 0x42 adds none. An 802.1Q tag adds 4 to the answer
    // for what follows it, as in 22 + 4 = 26 and 48 + 4 = 52. The 0x9999 row, with an IPv6 type at
    // byte 16, is measured as a tagged frame too.
    const Row rows[] = {
        {60, 0xAA, 0, 0, 22},       {60, 0x42, 0, 0, 14},       {0x0800, 0, 0, 0, 14},
        {0x86DD, 0, 0, 0, 14},      {0x88F7, 0, 0, 0, 48},      {0x8100, 0, 0x88F7, 0, 52},
        {0x8100, 0, 0x8906, 0, 64}, {0x8100, 0, 0x0800, 0, 18}, {0x8100, 0, 100, 0xAA, 26},
        {0x8100, 0, 100, 0x42, 18}, {0x9999, 0, 0x86DD, 0, 18}, {1500, 0, 0, 0, 14},
    };
    for (const Row& row : rows) {
        u8 frame[64] = {};
        // The words are stored in host order because the function is meant for frames whose
        // headers have not been converted yet.
        SetHost16(frame + 12, row.word12);
        frame[14] = row.byte14;
        SetHost16(frame + 16, row.word16);
        frame[18] = row.byte18;
        EXPECT_EQ(_TevoGetHostL2HeaderLength(frame), row.expected)
            << std::hex << row.word12 << " " << row.word16;
    }
}

// Each test gets a fresh fixture, so the buffer starts zeroed. A second Build in the same test
// writes over the bytes the first one left, and length then describes the newer frame.
class ChecksumFrameTest : public testing::Test {
  protected:
    u8 frame[2048] = {};
    u16 length = 0;

    // The records are laid out at the moment of the call, so a test sets record fields before it
    // and changes frame bytes after it.
    void Build(BareNode& n, u32 payload) { length = static_cast<u16>(WriteFrame(n.get(), frame, payload)); }
    // Fills the IPv4 total length of a record from the frame length minus the layer-2 bytes before it.
    static void SetIpv4Length(TEVO_PACKET_HEADER* ip, u32 total) {
        // Bytes 2 and 3 hold the total length, which counts the IPv4 header and everything after
        // it.
        SetHost16(ip->Header + 2, static_cast<u16>(total));
    }
};

TEST_F(ChecksumFrameTest, Ipv4TcpWithOptionsAndAnOddPayload) {
    BareNode n;
    // Headers are pushed from the innermost outwards: record 0 is the transport header and the
    // last record, the layer-2 header, comes first in the frame.
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    TEVO_PACKET_HEADER* tcp = n.record(0);
    TEVO_PACKET_HEADER* ip = n.record(1);
    // TCP with a maximum-segment-size option, IPv4 with a router-alert option; both held as wire bytes.
    std::memcpy(tcp->Header + 20, "\x02\x04\x05\xB4", 4);
    tcp->Length = 24;
    // The data offset counts 32-bit words, 6 * 4 = 24 bytes, and has to agree with the record
    // length set above.
    SetHost16(tcp->Header + 12, 0x6018); // data offset 6, PSH and ACK
    std::memcpy(ip->Header + 20, "\x94\x04\x00\x00", 4);
    ip->Length = 24;
    // Version 4 with a header length of 6 words, 24 bytes. Left at 5, the option would be taken
    // for the start of the TCP header.
    SetHost16(ip->Header, 0x4600);
    SetHost32(ip->Header + 12, 0x0A000001);
    SetHost32(ip->Header + 16, 0x0A0000FE);
    SetIpv4Length(ip, 24 + 24 + 13);
    Build(n, 13);
    ASSERT_EQ(length, 14u + 24 + 24 + 13);

    // Checksums go in while the headers are still in host order; the conversion follows. The order
    // cannot be turned round here, because insertion reads the header fields as host values.
    ASSERT_EQ(_TevoInsertChecksums(n.get(), 3, 0, frame, &length), 0u);
    EXPECT_EQ(length, 75u);
    EXPECT_NE(Host16(tcp->Header + 16), 0u) << "the record gets the checksum as well";
    EXPECT_EQ(Host16(ip->Header + 10), Host16(frame + 14 + 10));
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 3, frame), 0u);

    EXPECT_EQ(Wire16(frame + 12), 0x0800u);
    EXPECT_EQ(WireSum(frame + 14, 24), 0xFFFF) << "the IPv4 checksum covers the options";
    // TCP starts at 14 + 24 = 38 and its segment is 24 + 13 = 37 bytes, so the last byte has to be
    // summed as if a zero followed it.
    EXPECT_TRUE(TransportChecksumHolds(frame, 14, 38, 24 + 13, 6, false))
        << "options and the odd last byte are covered";
}

TEST_F(ChecksumFrameTest, TcpChecksumModes) {
    BareNode n;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    SetHost32(n.record(1)->Header + 12, 0x01020304);
    SetHost32(n.record(1)->Header + 16, 0x05060708);
    Build(n, 10);
    u32 offset = 0;
    const u16 addresses = static_cast<u16>(0x0102 + 0x0304 + 0x0506 + 0x0708);
    // Mode 2 gives the plain sum of the addresses and the protocol number, 0x1014 + 6 = 0x101A,
    // without a complement.
    EXPECT_EQ(_TevoCalculateTcpChecksum(n.get(), frame, &offset, 2, length), addresses + 6);
    // The offset returned is that of the checksum field itself, 16 bytes into the TCP header.
    EXPECT_EQ(offset, 14u + 20 + 16);
    // Mode 1 adds the segment length as well: 20 header bytes and 10 of payload, 30.
    EXPECT_EQ(_TevoCalculateTcpChecksum(n.get(), frame, &offset, 1, length), addresses + 6 + 30);
}

TEST_F(ChecksumFrameTest, Ipv6TcpAndUdp) {
    for (u32 transport : {TEVO_HEADER_TCP, TEVO_HEADER_UDP}) {
        BareNode n;
        n.Push({transport, TEVO_HEADER_IPV6, TEVO_HEADER_ETHERNET});
        const u32 header = transport == TEVO_HEADER_TCP ? 20 : 8;
        // The IPv6 payload length leaves out the 40-byte IPv6 header: 20 + 33 = 53 for TCP, 8 + 33
        // = 41 for UDP.
        SetHost16(n.record(1)->Header + 4, static_cast<u16>(header + 33));
        if (transport == TEVO_HEADER_UDP) {
            // UDP carries a length of its own, which has to say the same; TCP has no such field.
            SetHost16(n.record(0)->Header + 4, static_cast<u16>(header + 33));
        }
        Build(n, 33);
        ASSERT_EQ(_TevoInsertChecksums(n.get(), 3, 0, frame, &length), 0u);
        ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 3, frame), 0u);
        EXPECT_EQ(frame[14 + 6], transport == TEVO_HEADER_TCP ? 6 : 17);
        // The transport header starts at 14 + 40 = 54, and frame[20] is the next-header byte that
        // was just checked.
        EXPECT_TRUE(TransportChecksumHolds(frame, 14, 54, header + 33, frame[20], true)) << transport;
    }
}

TEST_F(ChecksumFrameTest, UdpChecksumOfZeroIsSentAsAllOnes) {
    BareNode n;
    n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    SetHost16(n.record(0)->Header + 4, 8 + 2);
    Build(n, 2);
    // The payload word is cleared first so that the checksum computed next reflects the headers
    // alone.
    frame[42] = 0;
    frame[43] = 0;
    u32 offset = 0;
    // A payload word that brings the sum to 0xFFFF makes the computed checksum 0.
    const u16 withZeros = _TevoCalculateUdpChecksum(n.get(), frame, &offset, length, FALSE);
    ASSERT_NE(withZeros, 0xFFFF);
    // If the sum with a zero payload is S, the checksum is its complement, and S plus that
    // complement is 0xFFFF. The word goes in high byte first because the payload is held as wire
    // bytes and is not converted later.
    frame[42] = static_cast<u8>(withZeros >> 8);
    frame[43] = static_cast<u8>(withZeros);
    ASSERT_EQ(_TevoInsertChecksums(n.get(), 3, 0, frame, &length), 0u);
    // In UDP over IPv4 a checksum of 0 means that none was computed, so 0 has to be replaced by
    // 0xFFFF, which is equal to it in ones' complement. The field lies at 14 + 20 + 6 = 40.
    EXPECT_EQ(Host16(frame + 40), 0xFFFFu);
    EXPECT_EQ(Host16(n.record(0)->Header + 6), 0xFFFFu);
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 3, frame), 0u);
    EXPECT_TRUE(TransportChecksumHolds(frame, 14, 34, 10, 17, false));

    // Without InsertChecksum only the pseudo-header goes in, not complemented.
    BareNode m;
    m.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    // This leaves the rest of the sum to be completed later, so the field holds only 0x1014 + 17 +
    // 8 = 0x102D.
    m.record(0)->Options.Checksum.InsertChecksum = 0;
    SetHost16(m.record(0)->Header + 4, 8);
    SetHost32(m.record(1)->Header + 12, 0x01020304);
    SetHost32(m.record(1)->Header + 16, 0x05060708);
    Build(m, 0);
    ASSERT_EQ(_TevoInsertChecksums(m.get(), 3, 0, frame, &length), 0u);
    EXPECT_EQ(Host16(frame + 40), 0x0102 + 0x0304 + 0x0506 + 0x0708 + 17 + 8);
}

TEST_F(ChecksumFrameTest, AMissingPositionFailsAndEmptiesTheFrame) {
    BareNode n;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_ETHERNET}); // no IP header between them
    Build(n, 20);
    // A starting value other than 0 shows that a failed calculation resets the offset instead of
    // leaving it alone.
    u32 offset = 99;
    EXPECT_EQ(_TevoCalculateTcpChecksum(n.get(), frame, &offset, 0, length), 0u);
    EXPECT_EQ(offset, 0u);
    // The failure also sets the length to 0, so a caller that looks only at the length has nothing
    // to send.
    EXPECT_EQ(_TevoInsertChecksums(n.get(), 2, 0, frame, &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 0u);

    // Record counts of 0 and 9 are turned down with status 1 before any header is looked at as a
    // frame.
    EXPECT_EQ(_TevoInsertChecksums(n.get(), 0, 0, frame, &length), 1u);
    EXPECT_EQ(_TevoInsertChecksums(n.get(), 9, 0, frame, &length), 1u);
}

TEST_F(ChecksumFrameTest, FrameCheckSequenceMatchesTheWireFrame) {
    BareNode n;
    n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_VLAN});
    // The FCS is asked for on the outermost record, and insertion lengthens the frame by 4 bytes
    // for it.
    n.record(2)->Options.Layer2.AppendFcs = 1;
    SetHost16(n.record(0)->Header + 4, 8 + 20);
    Build(n, 20);
    // Kept because insertion changes length; the FCS covers exactly these bytes and begins right
    // after them.
    const u16 before = length;
    ASSERT_EQ(_TevoInsertChecksums(n.get(), 3, 0, frame, &length), 0u);
    ASSERT_EQ(length, before + 4);
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 3, frame), 0u);
    // Insertion runs on host-order headers, yet the FCS must fit the converted bytes. That is why
    // it is compared with a CRC taken after the conversion.
    const u32 fcs = Crc32(frame, before);
    const u8 expected[4] = {static_cast<u8>(fcs), static_cast<u8>(fcs >> 8), static_cast<u8>(fcs >> 16),
                            static_cast<u8>(fcs >> 24)};
    EXPECT_EQ(std::memcmp(frame + before, expected, 4), 0)
        << "least significant byte first, over the wire bytes";
}

TEST_F(ChecksumFrameTest, SctpCrcLandsWhereTheRecordsPutTheHeader) {
    TEVO_TXRX_PARAMETERS params = {};
    params.PacketSize = 100;
    BareNode n;
    n.Push({TEVO_HEADER_SCTP});
    // Both chunks go in while SCTP is the only record, and they lengthen that record. Its Length
    // is read afterwards to fill in the IPv4 total length.
    _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    _TevoAddSctpChunk(n.get(), &params, 0, 4, nullptr, 0); // a HEARTBEAT after it
    n.Push({TEVO_HEADER_IPV4, TEVO_HEADER_VLAN});
    const u32 sctpBytes = n.record(0)->Length;
    SetHost16(n.record(1)->Header + 2, static_cast<u16>(20 + sctpBytes));
    Build(n, 0);
    ASSERT_EQ(length, 18u + 20 + sctpBytes);

    ASSERT_EQ(_TevoInsertChecksums(n.get(), 3, 0, frame, &length), 0u);
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 3, frame), 0u);
    u8 copy[2048];
    std::memcpy(copy, frame, length);
    const u32 sctp = 18 + 20;
    // CRC32c is defined over the SCTP packet with its checksum field, bytes 8 to 11 of the common
    // header, set to zero.
    std::memset(copy + sctp + 8, 0, 4);
    const u32 crc = Crc32c(copy + sctp, length - sctp);
    // SCTP sends its CRC32c least significant byte first, unlike the other header fields, so the
    // header conversion must not turn these four bytes round.
    const u8 expected[4] = {static_cast<u8>(crc), static_cast<u8>(crc >> 8), static_cast<u8>(crc >> 16),
                            static_cast<u8>(crc >> 24)};
    EXPECT_EQ(std::memcmp(frame + sctp + 8, expected, 4), 0);
    EXPECT_EQ(WireSum(frame + 18, 20), 0xFFFF) << "the 802.1Q tag and IPv4 header were left intact";
    // The first chunk starts after the 12-byte common header and its length is at offset 2: 16 +
    // 38 + 2 = 56.
    EXPECT_EQ(Wire16(frame + sctp + 12 + 2), 16u + 38 + 2) << "the first chunk's length on the wire";
}

TEST_F(ChecksumFrameTest, SctpChecksumOfAStandardFrameInNetworkOrder) {
    TEVO_TXRX_PARAMETERS params = {};
    params.PacketSize = 80;
    BareNode n;
    n.Push({TEVO_HEADER_SCTP});
    _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    n.Push({TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    Build(n, 0);
    // Here the conversion comes first: the SCTP calculation is called directly on a frame that is
    // already in network order.
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 3, frame), 0u);
    u32 offset = 0;
    EXPECT_EQ(_TevoCalculateSctpChecksum(n.get(), frame, &offset, length, 0), 0u) << "not enabled";
    // With no place to return the offset, the result is 0 even though the calculation is enabled.
    EXPECT_EQ(_TevoCalculateSctpChecksum(n.get(), frame, nullptr, length, 1), 0u);
    const u32 value = _TevoCalculateSctpChecksum(n.get(), frame, &offset, length, 1);
    // The checksum field is at 14 + 20 + 8 = 42. The call clears it but does not write the CRC
    // there; storing the returned value is left to the caller.
    EXPECT_EQ(offset, 42u);
    EXPECT_EQ(Host32(frame + 42), 0u) << "the field is zeroed";
    EXPECT_EQ(value, __builtin_bswap32(Crc32c(frame + 34, length - 34)));

    // A UDP record without its own checksum earlier in the pass leaves the SCTP checksum no position.
    BareNode m;
    m.Push({TEVO_HEADER_UDP, TEVO_HEADER_SCTP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    m.record(0)->Options.Checksum.InsertChecksum = 0;
    Build(m, 0);
    EXPECT_EQ(_TevoInsertChecksums(m.get(), 4, 0, frame, &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 0u);
}

TEST_F(ChecksumFrameTest, Layer4Walk) {
    u32 transport = 99;
    {
        BareNode n; // an IPv4 packet of protocol 1 ends the walk after the IPv4 header
        n.Push({TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
        // The low byte of this word is the protocol, 1 for ICMP. That is neither TCP, UDP nor
        // SCTP, so the transport is reported as 0 while the offset is still 14 + 20 = 34.
        SetHost16(n.record(0)->Header + 8, 0xFF01);
        Build(n, 30);
        EXPECT_EQ(_TevoGetL4HeaderOffset(n.get(), frame, length, &transport), 34u);
        EXPECT_EQ(transport, 0u);
    }
    {
        BareNode n; // IPv4 in IPv4
        n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
        Build(n, 4);
        // The walk steps over both IPv4 headers, 14 + 20 + 20 = 54, and reports the inner one's
        // transport.
        EXPECT_EQ(_TevoGetL4HeaderOffset(n.get(), frame, length, &transport), 54u);
        EXPECT_EQ(transport, 17u);
    }
    {
        BareNode n; // AH under IPv4 (36 bytes) and under IPv6 (40 bytes, as its length field says)
        n.Push({TEVO_HEADER_TCP, TEVO_HEADER_AH, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
        Build(n, 4);
        EXPECT_EQ(_TevoGetL4HeaderOffset(n.get(), frame, length, &transport), 14u + 20 + 36);
        EXPECT_EQ(transport, 6u);
        BareNode m;
        m.Push({TEVO_HEADER_TCP, TEVO_HEADER_AH, TEVO_HEADER_IPV6, TEVO_HEADER_ETHERNET});
        m.record(1)->Length = 40;
        // The AH length field counts 32-bit words less two, so 8 means (8 + 2) * 4 = 40 bytes and
        // must match the record length above.
        m.record(1)->Header[1] = 8;
        Build(m, 4);
        EXPECT_EQ(frame[14 + 6], 51u);
        EXPECT_EQ(_TevoGetL4HeaderOffset(m.get(), frame, length, &transport), 14u + 40 + 40);
    }
    {
        BareNode n; // IPv6 extension headers are skipped to the transport header
        n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV6, TEVO_HEADER_ETHERNET});
        // The next header is set to UDP before the extension headers are added, and the walk still
        // finds 17 at the end of the chain. With their 2 leading bytes, 6 data bytes make an
        // extension of 8, and 12 make 14, padded to 16.
        n.record(1)->Header[6] = 17;
        (void)_TevoAddIpv6ExtensionHeader(n.record(1), 6, nullptr, 0);
        (void)_TevoAddIpv6ExtensionHeader(n.record(1), 12, nullptr, 2);
        Build(n, 4);
        EXPECT_EQ(_TevoGetL4HeaderOffset(n.get(), frame, length, &transport), 14u + 40 + 8 + 16);
        EXPECT_EQ(transport, 17u);
    }
    {
        BareNode n; // a header length nibble that points outside the frame ends the walk
        n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
        Build(n, 0);
        // Changed in the frame after Build, so the records stay right. A nibble of 15 claims 60
        // bytes, which puts the transport header at 14 + 60 = 74 in a frame of only 42 bytes.
        SetHost16(frame + 14, 0x4F00);
        EXPECT_EQ(_TevoGetL4HeaderOffset(n.get(), frame, length, &transport), 0u);
        u32 offset = 5;
        // The UDP checksum depends on this walk, so the failure carries over: value 0 and offset
        // 0.
        EXPECT_EQ(_TevoCalculateUdpChecksum(n.get(), frame, &offset, length, FALSE), 0u);
        EXPECT_EQ(offset, 0u);
    }
}

TEST_F(ChecksumFrameTest, TunnelInnerFrame) {
    BareNode n;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET, TEVO_HEADER_NVGRE, TEVO_HEADER_IPV4,
            TEVO_HEADER_VLAN});
    Build(n, 0);
    // The outer headers are a tagged Ethernet header of 18 bytes, IPv4 of 20 and NVGRE of 8, so
    // the inner frame starts at 46.
    EXPECT_EQ(_TevoGetTunnelInnerFrameOffset(n.get(), frame), 18u + 20 + 8);
    BareNode m;
    m.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_VLAN, TEVO_HEADER_VXLAN, TEVO_HEADER_UDP,
            TEVO_HEADER_IPV4, TEVO_HEADER_VLAN});
    Build(m, 0);
    // With VXLAN the last 16 bytes are the outer UDP header and the VXLAN header, 8 each, giving
    // 54.
    EXPECT_EQ(_TevoGetTunnelInnerFrameOffset(m.get(), frame), 18u + 20 + 16);
    BareNode plain;
    plain.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    Build(plain, 0);
    // 0 can stand for a frame without a tunnel, because an inner frame always has outer headers in
    // front of it.
    EXPECT_EQ(_TevoGetTunnelInnerFrameOffset(plain.get(), frame), 0u);
}

TEST_F(ChecksumFrameTest, FcoeCrcOverTheWireHeader) {
    BareNode n;
    n.Push({TEVO_HEADER_FCOE});
    Build(n, 0);
    ASSERT_EQ(length, 64u);
    ASSERT_EQ(_TevoInsertChecksums(n.get(), 1, 0, frame, &length), 0u);
    // The CRC goes into a slot that the FCoE header already reserves, so the length does not
    // change, unlike with an appended FCS.
    EXPECT_EQ(length, 64u);
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 1, frame), 0u);
    EXPECT_EQ(Wire32(frame + 32), 0x06000022u);
    // With no payload the CRC covers just the 24-byte FC header from byte 32, which puts its slot
    // at 56. As with the FCS, it has to fit the converted bytes.
    const u32 crc = Crc32(frame + 32, 24);
    EXPECT_EQ(Host32(frame + 56), crc);
}

} // namespace
