// SCTP chunks: sizing, padding, the PAD chunk, the chunk conversion and the templates.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// Each test starts with a node whose stack holds one SCTP record at index 0. Chunks are appended
// to that record's ChunkArea in host order, while TotalChunkLength, ChunkCount and the record's
// Length follow along. Tests that clear the stack must push a new SCTP record before they use
// features() or chunk() again, because both address record 0.
class SctpChunkTest : public testing::Test {
  protected:
    void SetUp() override {
        n.Push({TEVO_HEADER_SCTP});
        params.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT; // incrementing payload
        // A DATA chunk without caller data gets PacketSize - 62 value bytes, here 1514 - 62 =
        // 1452.
        params.PacketSize = 1514;
    }
    TEVO_SCTP_FEATURES& features() { return n.record(0)->Options.Sctp; }
    // The offset counts from the start of the chunk area, so the next chunk begins at the
    // TotalChunkLength reached before it was added.
    u8* chunk(u32 offset) { return features().ChunkArea + offset; }

    BareNode n;
    TEVO_TXRX_PARAMETERS params = {};
};

TEST_F(SctpChunkTest, DataChunkFillsTheFrame) {
    // Capturing starts before the mask is set, and whatever was captured so far is dropped, so the
    // log holds only what this one call prints. The mask goes back to 0 before capturing ends.
    hwahost::sim::CaptureDebugOutput(true);
    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP | HWA_DEBUG_DIAGNOSTICS);
    (void)hwahost::sim::TakeDebugOutput();
    _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    const std::string log = hwahost::sim::TakeDebugOutput();
    _HwaSetDebugMask(0);
    hwahost::sim::CaptureDebugOutput(false);

    EXPECT_EQ(features().TotalChunkLength, 1468u);
    EXPECT_EQ(features().ChunkCount, 1u);
    // The record's Length is the 12-byte SCTP common header plus all chunks, padding included.
    EXPECT_EQ(n.record(0)->Length, 12u + 1468);
    EXPECT_EQ(chunk(0)[0], 0u);
    EXPECT_EQ(chunk(0)[1], 7u);
    EXPECT_EQ(Host16(chunk(0) + 2), 1468u) << "1452 value bytes and the 16-byte chunk header";
    // The TSN, stream identifier, stream sequence number and payload protocol identifier stay
    // zero.
    for (u32 i = 4; i < 16; i++) {
        EXPECT_EQ(chunk(0)[i], 0u);
    }
    EXPECT_EQ(chunk(0)[16], 0u);
    EXPECT_EQ(chunk(0)[17], 1u) << "the pattern of the packet format";
    EXPECT_NE(log.find("ChunkOffset = 0, SctpFeatures->TotalChunkLength = 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Padding bytes = 0\n"), std::string::npos) << log;

    // A second chunk goes after the first.
    params.PacketSize = 62 + 5;
    _TevoAddSctpChunk(n.get(), &params, 3, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    EXPECT_EQ(Host16(chunk(1468) + 2), 24u) << "5 value bytes and 3 padding bytes, padding counted";
    EXPECT_EQ(std::memcmp(chunk(1468) + 16, "\x00\x01\x02\x03\x04\x00\x00\x00", 8), 0);
    EXPECT_EQ(features().TotalChunkLength, 1468u + 24);
    EXPECT_EQ(features().ChunkCount, 2u);
}

TEST_F(SctpChunkTest, ShortPacketSizeGivesTwoBytesNotNearly64K) {
    // 40 is below the 62 bytes of overhead, and 40 - 62 would wrap to 65514 in 16 bits. The chunk
    // gets 2 value bytes instead, padded to 4.
    params.PacketSize = 40;
    _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    EXPECT_EQ(Host16(chunk(0) + 2), 20u) << "16 + 2 value bytes + 2 padding";
    EXPECT_EQ(features().TotalChunkLength, 20u);
}

TEST_F(SctpChunkTest, OtherKindsAndCallerData) {
    const u8 value[6] = {1, 2, 3, 4, 5, 6};
    // A 4-byte chunk header and 6 value bytes make the length field 10, while 2 zero bytes bring
    // the occupied space to 12. The next chunk therefore starts at 12. A DATA chunk differs: its
    // length field includes the padding.
    _TevoAddSctpChunk(n.get(), &params, 0, 1, value, 6); // INIT
    EXPECT_EQ(Host16(chunk(0) + 2), 10u) << "padding not counted";
    EXPECT_EQ(features().TotalChunkLength, 12u) << "but occupied";
    EXPECT_EQ(std::memcmp(chunk(0) + 4, value, 6), 0);
    EXPECT_EQ(chunk(0)[10], 0u);

    _TevoAddSctpChunk(n.get(), &params, 0, TEVO_SCTP_CHUNK_SHUTDOWN_ACK, nullptr, 0);
    EXPECT_EQ(features().TotalChunkLength, 16u) << "a SHUTDOWN ACK adds exactly 4 bytes";
    EXPECT_EQ(chunk(12)[0], 8u);
    EXPECT_EQ(Host16(chunk(12) + 2), 4u);
    _TevoAddSctpChunk(n.get(), &params, 1, TEVO_SCTP_CHUNK_SHUTDOWN_COMPLETE, nullptr, 0);
    _TevoAddSctpChunk(n.get(), &params, 0, TEVO_SCTP_CHUNK_COOKIE_ACK, nullptr, 0);
    // 12 + 4 + 4 + 4 = 24 bytes in four chunks, and with the common header the record is 36 long.
    EXPECT_EQ(features().TotalChunkLength, 24u);
    EXPECT_EQ(features().ChunkCount, 4u);
    EXPECT_EQ(n.record(0)->Length, 36u);

    // The kind passed by a caller is not always the type on the wire. The pairs cover both ends of
    // the range that maps to itself, 0 and 14, the three kinds behind it, and a kind far outside,
    // which gives 255 just as 17 does.
    const std::pair<u32, u8> types[] = {{0, 0}, {14, 14}, {15, 132}, {16, 254}, {17, 255}, {1000, 255}};
    for (auto [kind, type] : types) {
        EXPECT_EQ(_TevoGetSctpChunkType(kind), type) << kind;
    }
}

TEST_F(SctpChunkTest, RandomSizeChunk) {
    _TevoSeedRandom();
    params.GenerateRandomPacketSize = 1;
    params.MinRandomPacketSize = 100;
    params.MaxRandomPacketSize = 103;
    std::srand(17);
    // The range 100 to 103 has 4 sizes, so a draw below 32768 adds 0 to 3 by integer division: a
    // draw of 16384 gives 102. The generator is seeded alike before the call, so the size has to
    // come from the first draw.
    const u32 expected = 100 + 4 * _TevoRand() / 32768;
    std::srand(17);
    _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    // The padding term is 0 for 100, 3 for 101, 2 for 102 and 1 for 103. The outer modulo turns
    // the 4 of an already aligned size into 0.
    EXPECT_EQ(Host16(chunk(0) + 2), 16 + expected + (4 - expected % 4) % 4);
}

TEST_F(SctpChunkTest, ChunksThatDoNotFitAreRefused) {
    BareNode none; // no SCTP record: nothing happens
    _TevoAddSctpChunk(none.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    EXPECT_EQ(none.count(), 0u);
    _TevoAddSctpChunk(n.get(), nullptr, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    EXPECT_EQ(features().ChunkCount, 0u);

    // 65000 value bytes need no padding, so the chunk takes 16 + 65000 = 65016. The next one would
    // need 616 more, 65632 in all, which is more than 16 bits can express. A refused chunk must
    // leave the total, the count and the record's Length as they were.
    params.PacketSize = 62 + 65000;
    _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    ASSERT_EQ(features().TotalChunkLength, 65016u);
    params.PacketSize = 62 + 600;
    _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
    EXPECT_EQ(features().TotalChunkLength, 65016u) << "past the chunk area";
    EXPECT_EQ(features().ChunkCount, 1u);
    EXPECT_EQ(n.record(0)->Length, 12u + 65016);

    // The 8-bit count names at most 255 chunks.
    (void)_TevoClearHeaderStack(n.get());
    n.Push({TEVO_HEADER_SCTP});
    for (int i = 0; i < 300; i++) {
        _TevoAddSctpChunk(n.get(), &params, 0, TEVO_SCTP_CHUNK_COOKIE_ACK, nullptr, 0);
    }
    // The last 45 calls change neither the count nor the total, so the count does not wrap to 0.
    EXPECT_EQ(features().ChunkCount, 255u);
    EXPECT_EQ(features().TotalChunkLength, 255u * 4);
}

// Clearing the stack leaves every byte of every record zero: the chunks written (even where their length
// was taken back without the bytes, or where the record was copied to another), the overlaid options of
// other headers and the fields after the chunk area.
TEST_F(SctpChunkTest, ClearingZeroesEveryByteTheChunksLeft) {
    // Reads the raw bytes of the whole Headers array, so records beyond those in use and padding
    // between fields are checked too.
    const auto allZero = [this] {
        const u8* bytes = reinterpret_cast<const u8*>(n.stack()->Headers);
        for (std::size_t i = 0; i < sizeof(n.stack()->Headers); i++) {
            if (bytes[i] != 0) {
                return false;
            }
        }
        return true;
    };
    // In the second round the recorded lengths are set to 0 while the chunk bytes remain, so
    // clearing cannot take TotalChunkLength as the measure of what was written.
    for (const bool lengthTakenBack : {false, true}) {
        SCOPED_TRACE(lengthTakenBack ? "the chunk length taken back" : "the chunks as written");
        params.PacketFormat = TEVO_PAYLOAD_ALL_FF;
        // 32000 - 62 = 31938 value bytes, 2 of padding and the 16-byte header make 31956 per
        // chunk, 63912 for both.
        params.PacketSize = 32000;
        _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
        _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
        ASSERT_GT(features().TotalChunkLength, 60000u);
        // Eight bytes before the end lies in the second chunk's value, ahead of its zero padding.
        // Finding 0xFF there shows that the far end of the area is really dirty before the
        // clearing is tested.
        ASSERT_EQ(chunk(features().TotalChunkLength - 8)[0], 0xFF);
        n.Push({TEVO_HEADER_IPV6, TEVO_HEADER_SCTP});
        *n.record(2) = *n.record(0);
        // The last extension byte of the IPv6 record is dirtied as well, a place no chunk length
        // describes.
        n.record(1)->Options.Ipv6.ExtensionHeaders[TEVO_IPV6_EXTENSION_BYTES - 1] = 0xEE;
        if (lengthTakenBack) {
            features().TotalChunkLength = 0;
            n.record(2)->Options.Sctp.TotalChunkLength = 0;
        }
        EXPECT_EQ(_TevoClearHeaderStack(n.get()), 0u);
        EXPECT_TRUE(allZero());
        // The next round writes its chunks into record 0 again, which the clearing has just
        // removed.
        n.Push({TEVO_HEADER_SCTP});
    }
}

TEST_F(SctpChunkTest, PadChunkFillsTheFrame) {
    TEVO_PACKET_HEADER* r = n.record(0);
    u8 packet[256];
    std::memset(packet, 0xEE, sizeof packet);
    // The length is read and updated through the pointer. Without PadRequest it must come back
    // unchanged.
    u16 length = 60;
    _TevoAddSctpPadChunk(r, 34, packet, &length);
    EXPECT_EQ(length, 60u) << "not asked for";

    features().PadRequest = 1;
    _TevoAddSctpPadChunk(r, 34, packet, &length);
    // Sized against 64: room = 64 - (34 + 12) - 4 = 14, padded to 16, the frame grows by the rounding.
    EXPECT_EQ(length, 66u);
    // The chunk starts behind the SCTP common header, at 34 + 12 = 46. Its 4-byte header and 16
    // zero bytes end at 66, the new frame length.
    EXPECT_EQ(packet[46], 132u);
    EXPECT_EQ(packet[47], 0u);
    // This chunk goes straight into the packet, so its length is already in network order, unlike
    // the lengths kept in the chunk area.
    EXPECT_EQ(Wire16(packet + 48), 20u) << "network order";
    for (u32 i = 50; i < 66; i++) {
        EXPECT_EQ(packet[i], 0u);
    }
    EXPECT_EQ(packet[66], 0xEEu);
    EXPECT_EQ(r->Length, 12u + 20);
    EXPECT_EQ(features().TotalChunkLength, 20u);
    EXPECT_EQ(features().ChunkCount, 1u);

    // A frame already full adds nothing.
    u16 full = 70;
    _TevoAddSctpPadChunk(r, 34, packet, &full);
    EXPECT_EQ(full, 70u);
    EXPECT_EQ(features().ChunkCount, 1u);

    // Another header's option area is never read as a PAD request, even where its first byte is 1.
    BareNode other;
    other.Push({TEVO_HEADER_IPV6});
    TEVO_PACKET_HEADER* ip = other.record(0);
    ip->Options.Ipv6.ExtensionHeaders[0] = 1;
    // A copy of the complete record, compared at the end to show that the call changed no field of
    // it.
    const std::vector<u8> record(reinterpret_cast<u8*>(ip), reinterpret_cast<u8*>(ip) + sizeof(*ip));
    std::memset(packet, 0xEE, sizeof packet);
    u16 ipLength = 60;
    _TevoAddSctpPadChunk(ip, 14, packet, &ipLength);
    EXPECT_EQ(ipLength, 60u);
    // 14 + 40 = 54 is the first byte behind the IPv6 header.
    EXPECT_EQ(packet[54], 0xEEu) << "nothing written behind the header";
    EXPECT_EQ(std::memcmp(record.data(), ip, record.size()), 0);
}

TEST(SctpChunk, ConversionByType) {
    // Every field of an INIT chunk turns; applying it twice restores the chunk.
    u8 init[20];
    EXPECT_EQ(_TevoSetSctpInitChunk(init), 20u);
    u8 before[20];
    std::memcpy(before, init, 20);
    // The type and the length are passed as arguments, so the second call can be given 20 again
    // even though the chunk's own length field is in network order by then.
    _TevoSwapSctpChunk(init, 1, 20);
    EXPECT_EQ(Wire16(init + 2), 20u);
    EXPECT_EQ(Wire32(init + 4), 0x09080705u);
    EXPECT_EQ(Wire32(init + 8), 512u);
    EXPECT_EQ(Wire16(init + 12), 1u);
    EXPECT_EQ(Wire16(init + 14), 1u);
    _TevoSwapSctpChunk(init, 1, 20);
    EXPECT_EQ(std::memcmp(init, before, 20), 0);

    // DATA: the stream sequence number stays as it is.
    u8 data[16] = {0, 7};
    SetHost16(data + 2, 16);
    SetHost32(data + 4, 0x11223344);
    SetHost16(data + 8, 0x5566);
    SetHost16(data + 10, 0x7788);
    SetHost32(data + 12, 0x99AABBCC);
    _TevoSwapSctpChunk(data, 0, 16);
    EXPECT_EQ(Wire32(data + 4), 0x11223344u);
    EXPECT_EQ(Wire16(data + 8), 0x5566u);
    EXPECT_EQ(Host16(data + 10), 0x7788u);
    EXPECT_EQ(Wire32(data + 12), 0x99AABBCCu);

    // Length-only kinds, and kinds where nothing turns.
    for (u8 type : {8, 11, 14, 16, 17}) {
        // The length 4 is stored low byte first, which is host order here. The four bytes behind
        // it stand for a body that must not turn.
        u8 c[8] = {type, 0, 4, 0, 1, 2, 3, 4};
        _TevoSwapSctpChunk(c, type, 8);
        EXPECT_EQ(Wire16(c + 2), 4u) << int(type);
        EXPECT_EQ(c[4], 1u);
    }
    for (u8 type : {12, 13, 132, 254, 255}) {
        u8 c[8] = {type, 0, 4, 0, 1, 2, 3, 4};
        _TevoSwapSctpChunk(c, type, 8);
        EXPECT_EQ(Host16(c + 2), 4u) << "not even the length turns for type " << int(type);
    }

    // A chunk shorter than its type's fields: the fields past its end are left alone.
    u8 abort[16];
    std::memset(abort, 0xEE, sizeof abort);
    // The buffer has 16 bytes but the chunk only 8, so the conversion has to stop at byte 8
    // whatever fields the type defines.
    SetHost16(abort + 2, 8);
    abort[0] = 6;
    _TevoSwapSctpChunk(abort, 6, 8);
    EXPECT_EQ(Wire16(abort + 2), 8u);
    EXPECT_EQ(abort[8], 0xEEu);
    EXPECT_EQ(abort[9], 0xEEu);
}

TEST(SctpChunk, Templates) {
    u8 buffer[64];
    // The 0xEE background separates the bytes a template sets from those it leaves to the caller.
    // Each template returns the chunk's length and stores lengths in host order.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(_TevoSetSctpShutdownCompleteChunk(buffer), 4u);
    EXPECT_EQ(buffer[0], 14u);
    EXPECT_EQ(buffer[1], 1u);
    EXPECT_EQ(Host16(buffer + 2), 4u);
    std::memset(buffer, 0xEE, sizeof buffer);
    // 16 header bytes and 10 data bytes give 26, so buffer[26] is the first byte behind the chunk.
    EXPECT_EQ(_TevoSetSctpDataChunk(buffer, 10), 26u);
    EXPECT_EQ(buffer[0], 0u);
    EXPECT_EQ(buffer[1], 7u);
    EXPECT_EQ(Host16(buffer + 2), 26u);
    EXPECT_EQ(buffer[4], 0xEEu) << "the TSN is the caller's";
    EXPECT_EQ(Host32(buffer + 8), 0u);
    EXPECT_EQ(Host32(buffer + 12), 0u);
    EXPECT_EQ(buffer[26], 0xEEu);

    // No buffer, or more data than the 16-bit chunk length can cover: nothing is written.
    EXPECT_EQ(_TevoSetSctpInitChunk(nullptr), 0u);
    EXPECT_EQ(_TevoSetSctpShutdownCompleteChunk(nullptr), 0u);
    EXPECT_EQ(_TevoSetSctpDataChunk(nullptr, 10), 0u);
    std::memset(buffer, 0xEE, sizeof buffer);
    // 0xFFF0 + 16 = 0x10000, one more than the length field can hold.
    EXPECT_EQ(_TevoSetSctpDataChunk(buffer, 0xFFF0), 0u);
    EXPECT_EQ(buffer[0], 0xEEu);
    std::vector<u8> largest(0xFFFF, 0xEE);
    // The largest accepted size: 0xFFEF data bytes and the 16-byte header give exactly 0xFFFF. The
    // buffer has that full length, so the call stays within it even if the data bytes are touched.
    EXPECT_EQ(_TevoSetSctpDataChunk(largest.data(), 0xFFFF - 16), 0xFFFFu);
    EXPECT_EQ(Host16(largest.data() + 2), 0xFFFFu);
}

} // namespace
