// Building a frame from the header stack: sizes, padding, length fields, the header writers and their
// checks, checksums (also inside tunnels), the packet formats' header chains and the transmit offload
// context stored after each build.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// Builds from the header stack already on the node. The parameters come in by value, so what the
// builder writes back into them is lost here; tests that need to see such changes, or that reuse
// the record, call _TevoBuildPacketFromHeaders themselves.
u16 Build(BareNode& n, TEVO_TXRX_PARAMETERS params, u8* frame, const u8* data = nullptr, u32 dataLength = 0) {
    return _TevoBuildPacketFromHeaders(n.get(), &params, data, dataLength, frame);
}

// Packs the types as the parser reports them: one byte per header, outermost first, so the
// outermost lands highest. {3, 31, 37} gives 0x031F25. Eight types fill the 64 bits, and a leading
// 0 would leave no trace.
u64 HeaderChain(std::initializer_list<u32> types) {
    u64 chain = 0;
    for (u32 type : types) {
        chain = chain << 8 | type;
    }
    return chain;
}

// Headers are pushed from the inside out, so record 0 is the innermost. Here the headers take 14 +
// 20 + 8 = 42 bytes, the 60 asked for leave 18 of payload, and the frame is then filled up to 64.
// The length fields follow the 60 bytes and leave the padding out.
TEST(BuildFromHeaders, EthernetIpv4UdpPadsToTheMinimum) {
    BareNode n;
    n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    u8 frame[128];
    // The buffer starts as 0xEE so that the zeros found at bytes 60 to 63 must have been written
    // by the build.
    std::memset(frame, 0xEE, sizeof frame);
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 60), frame), 64u);
    for (u32 i = 60; i < 64; i++) {
        EXPECT_EQ(frame[i], 0) << "padding " << i;
    }
    EXPECT_EQ(Wire16(frame + 12), 0x0800);
    EXPECT_EQ(frame[14], 0x45);
    EXPECT_EQ(Wire16(frame + 16), 46u) << "IPv4 total length: header, UDP and 18 payload bytes";
    EXPECT_EQ(frame[23], 17);
    EXPECT_EQ(Wire16(frame + 34), 1021u);
    EXPECT_EQ(Wire16(frame + 36), 1022u);
    EXPECT_EQ(Wire16(frame + 38), 26u);
    EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 14));
    EXPECT_TRUE(SegmentChecksumHolds(frame, 14, 34, 26, 17));
    for (u32 i = 0; i < 18; i++) {
        EXPECT_EQ(frame[42 + i], i) << "incrementing payload";
    }
    // The count stands at 1 on a fresh stack and moves by one for a build.
    EXPECT_EQ(n.stack()->PacketSequenceNumber, 2u);
    u64 chain = 0;
    EXPECT_EQ(_TevoParsePacketHeaders(frame, 64, &chain), 42u);
    EXPECT_EQ(chain, HeaderChain({3, 31, 37}));
}

// With a 14-byte header, a size of 24 leaves 10 payload bytes. The 802.3 record starts without
// padding, unlike the Ethernet record in the test above, so the first frame stays at 24 bytes.
// Once padding is on, the field covers 64 - 14 = 50 bytes.
TEST(BuildFromHeaders, LengthField8023CountsPaddingOnlyWhenPadded) {
    BareNode n;
    n.Push({TEVO_HEADER_8023});
    u8 frame[128] = {};
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 24), frame), 24u);
    EXPECT_EQ(Wire16(frame + 12), 10u) << "no padding: the length field is the payload";
    n.record(0)->Options.Layer2.PadToMinimumSize = 1;
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 24), frame), 64u);
    EXPECT_EQ(Wire16(frame + 12), 50u) << "padded to 64: the length field counts the padding";
    for (u32 i = 24; i < 64; i++) {
        EXPECT_EQ(frame[i], 0);
    }
}

// The rows fix a reserve of 21 bytes that some packet types take off the size asked for when size
// plus reserve would pass the random maximum. For type 50, 90 + 21 = 111 fits a maximum of 111 and
// the frame keeps its 90 bytes; a maximum of 110 cuts it to 69. A maximum of 0 counts as a bound
// too, and type 8 reserves nothing.
TEST(BuildFromHeaders, IpsecTrailerRoomWhenTheRandomMaximumBoundsTheFrame) {
    struct Row {
        u32 type;
        u32 maxRandom;
        u16 expected;
    };
    const Row rows[] = {{34, 100, 69}, {34, 0, 69}, {33, 0, 69}, {20, 0, 69}, {50, 0, 69}, {33, 100, 69},
                        {20, 100, 69}, {50, 111, 90}, {50, 110, 69}, {8, 100, 90}, {8, 0, 90}};
    for (const Row& row : rows) {
        BareNode n;
        // The stack is the same for each row, so the difference in length can come only from the
        // packet type and the maximum.
        n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
        TEVO_TXRX_PARAMETERS p = Parameters(row.type, 90);
        p.MaxRandomPacketSize = row.maxRandom;
        u8 frame[128];
        EXPECT_EQ(_TevoBuildPacketFromHeaders(n.get(), &p, nullptr, 0, frame), row.expected)
            << "type " << row.type << " max " << row.maxRandom;
    }
}

// The header length is worked out from the option bytes in the record and rounded up to a multiple
// of four. The closing zero counts as an option byte: {9, 9, 9, 9, 0} is five bytes, which round
// up to eight and make a header of 28, where four would have made 24.
TEST(BuildFromHeaders, TcpOptionLengths) {
    struct Row {
        std::vector<u8> options;
        u32 header;
    };
    const Row rows[] = {{{}, 20}, {{2, 0}, 24}, {{1, 2, 3, 0}, 24}, {{1, 2, 3, 4, 5, 6, 7, 0}, 28}, {{9, 9, 9, 9, 0}, 28}};
    for (const Row& row : rows) {
        BareNode n;
        n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
        // Options are written straight behind the 20 fixed TCP bytes. The record's Length is not
        // set here, because the build has to find it.
        for (u32 i = 0; i < row.options.size(); i++) {
            n.record(0)->Header[20 + i] = row.options[i];
        }
        u8 frame[128] = {};
        ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 100), frame), 100u) << row.header;
        EXPECT_EQ(n.record(0)->Length, row.header);
        // The TCP header starts at 34, so byte 46 holds the data offset in its upper four bits,
        // counted in 32-bit words: 28 / 4 = 7.
        EXPECT_EQ(frame[46] >> 4, row.header / 4) << "data offset";
        for (u32 i = 0; i < row.options.size(); i++) {
            EXPECT_EQ(frame[54 + i], row.options[i]);
        }
        // For five option bytes this covers 59 to 61, the gap between the last option and the
        // header's end at 34 + 28 = 62.
        for (u32 i = 54 + static_cast<u32>(row.options.size()); i < 34 + row.header; i++) {
            EXPECT_EQ(frame[i], 0) << "option pad";
        }
        EXPECT_EQ(frame[34 + row.header], 0) << "payload starts after the options";
        // The payload counts up from 0, and its first byte looks like one more pad byte. The 1
        // after it is what proves where the payload begins.
        EXPECT_EQ(frame[35 + row.header], 1);
        EXPECT_TRUE(SegmentChecksumHolds(frame, 14, 34, 66, 6));
    }
}

// The frame carries the stack's sequence number as it was before the build, and the stack then
// moves on by the payload: 100 - 14 - 20 - 20 = 46 bytes. The next segment would therefore
// continue where this one ended.
TEST(BuildFromHeaders, TcpContinueSequenceAdvancesTheStack) {
    BareNode n;
    n.stack()->TcpSequenceNumber = 0x10000;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    n.record(0)->Options.Tcp.ContinueSequence = 1;
    u8 frame[128];
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 100), frame), 100u);
    EXPECT_EQ(Wire32(frame + 38), 0x10000u);
    EXPECT_EQ(n.stack()->TcpSequenceNumber, 0x10000u + 46);
}

// Caller data behaves in two ways. When the frame ends up padded, the data appears once and zeros
// follow; when the requested size needs no padding, the data is repeated until the payload is
// full.
TEST(BuildFromHeaders, CallerDataFillsThePayload) {
    BareNode n;
    n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    const u8 data[5] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4};
    u8 frame[128];
    // Five bytes: the frame is padded after them.
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 0), frame, data, 5), 64u);
    // The size asked for is 0, so the UDP length of 8 + 5 = 13 comes from the data length alone.
    EXPECT_EQ(Wire16(frame + 38), 13u);
    EXPECT_EQ(0, std::memcmp(frame + 42, data, 5));
    EXPECT_EQ(frame[47], 0);
    // Data that needs no padding fills the payload of the size asked for, repeated.
    u8 longer[30];
    for (u32 i = 0; i < sizeof longer; i++) {
        longer[i] = static_cast<u8>(0xA0 + i);
    }
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 100), frame, longer, sizeof longer), 100u);
    // The payload is 100 - 42 = 58 bytes, so the 30 data bytes start over at frame offset 72. The
    // last payload byte has index 57, and 57 % 30 = 27 picks 0xBB.
    EXPECT_EQ(frame[42 + 30], 0xA0);
    EXPECT_EQ(frame[99], longer[57 % 30]);
}

// A random minimum below the header length is raised to that length, 14 + 20 + 8 = 42, and written
// back to the caller's record. The maximum of 20 lies below even that, and the build still
// succeeds with a frame padded to 64.
TEST(BuildFromHeaders, RandomSizeBelowTheHeadersRaisesTheMinimum) {
    BareNode n;
    n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_FROM_STACK, 0);
    p.GenerateRandomPacketSize = 1;
    p.MinRandomPacketSize = 10;
    p.MaxRandomPacketSize = 20;
    // A fixed seed makes the random draw the same on every run.
    std::srand(3);
    u8 frame[128];
    EXPECT_EQ(_TevoBuildPacketFromHeaders(n.get(), &p, nullptr, 0, frame), 64u);
    EXPECT_EQ(p.MinRandomPacketSize, 42u);
    // Equal bounds leave one possible size, which makes the result exact without knowing the draw.
    p.MinRandomPacketSize = 100;
    p.MaxRandomPacketSize = 100;
    EXPECT_EQ(_TevoBuildPacketFromHeaders(n.get(), &p, nullptr, 0, frame), 100u);
}

// An Ethernet header with nothing above it is given EtherType 0x8888 and builds. The second half
// shows the same value being refused as soon as another header is in the stack.
TEST(BuildFromHeaders, EthertypeOfTheDiagnosticHeaderOnlyAlone) {
    BareNode alone;
    alone.Push({TEVO_HEADER_ETHERNET});
    u8 frame[128];
    ASSERT_EQ(Build(alone, Parameters(TEVO_PACKET_FROM_STACK, 60), frame), 64u);
    EXPECT_EQ(Wire16(frame + 12), 0x8888);

    // Over a header that names no EtherType the Ethernet header gets 0x8888 too, which only a header
    // standing alone may carry.
    BareNode two;
    two.Push({TEVO_HEADER_UDP, TEVO_HEADER_ETHERNET});
    EXPECT_EQ(Build(two, Parameters(TEVO_PACKET_FROM_STACK, 60), frame), 0u);
    EXPECT_EQ(two.stack()->PacketSequenceNumber, 2u) << "a failed build still counts";
}

// Stacks a writer refuses: each row's stack builds until the row's change is made.
TEST(BuildFromHeaders, HeaderWritersRefuseInvalidRecords) {
    // The types are listed from the inside out, in push order. A row without a change is expected
    // to fail as it stands, and its buildsUnchanged flag then has no effect.
    struct Row {
        const char* name;
        std::vector<u32> types;
        bool buildsUnchanged;
        void (*change)(BareNode&);
        u32 size;
    };
    // Changes are made in host order on the record's bytes. For instance 0x3FFF has 4095 in its
    // low 12 bits, 0xFF06 puts protocol 6 into a header whose inner one is UDP (17), and 0x5003 is
    // a data offset of five words with SYN and FIN set. The 802.3 row fails by size alone: 2000 -
    // 14 is above 1500.
    const Row rows[] = {
        {"VLAN id 0", {37, 31, 25}, true, [](BareNode& n) { SetHost16(n.record(2)->Header + 14, 0); }, 100},
        {"VLAN id 4095", {37, 31, 25}, true, [](BareNode& n) { SetHost16(n.record(2)->Header + 14, 0x3FFF); }, 100},
        {"802.3 length above 1500", {29}, true, nullptr, 2000},
        {"IEEE 1588 alone", {27}, false, nullptr, 100},
        {"IPv4 protocol not the inner one", {37, 31, 3}, true,
         [](BareNode& n) { SetHost16(n.record(1)->Header + 8, 0xFF06); }, 100},
        {"IPv4 type of service", {37, 31, 3}, true, [](BareNode& n) { SetHost16(n.record(1)->Header, 0x4510); }, 100},
        {"IPv4 checksum preset", {37, 31, 3}, true,
         [](BareNode& n) {
             // Insertion has to be off for this row. With it on, a value left in the checksum
             // field is accepted, as SameStackBuildsTwice relies on.
             n.record(1)->Options.Checksum.InsertChecksum = 0;
             SetHost16(n.record(1)->Header + 10, 0x1234);
         },
         100},
        {"IPv6 version", {37, 32, 3}, true, [](BareNode& n) { SetHost32(n.record(1)->Header, 0x40000000); }, 100},
        {"IPv6 next header", {37, 32, 3}, true, [](BareNode& n) { n.record(1)->Header[6] = 99; }, 100},
        {"AH without IP", {33}, false, nullptr, 100},
        {"ESP without IP", {34}, false, nullptr, 100},
        {"Vaxt3 without IP", {43}, false, nullptr, 100},
        {"TCP SYN and FIN", {36, 31, 3}, true,
         [](BareNode& n) { SetHost16(n.record(0)->Header + 12, 0x5003); }, 100},
        {"TCP reserved flag", {36, 31, 3}, true,
         [](BareNode& n) { SetHost16(n.record(0)->Header + 12, 0x5100); }, 100},
        {"UDP not under IP", {37, 53}, false, nullptr, 100},
        {"NVGRE words", {53}, true,
         [](BareNode& n) {
             SetHost16(n.record(0)->Header, 0);
             SetHost16(n.record(0)->Header + 2, 0);
         },
         100},
        {"VXLAN flags", {54}, true, [](BareNode& n) { n.record(0)->Header[0] = 0; }, 100},
        {"RPC program", {39, 37, 31, 3}, true,
         [](BareNode& n) { SetHost32(n.record(0)->Header + 8, 100003); }, 200},
        {"RPC verifier length", {40, 37, 31, 3}, true,
         [](BareNode& n) { SetHost32(n.record(0)->Header + TEVO_RPC_REPLY_VERIFIER_LENGTH, 400); }, 200},
        {"LLC/SNAP over UDP", {37, 4}, false, nullptr, 100},
        {"Ploe EtherType", {31, 41}, true,
         [](BareNode& n) {
             reinterpret_cast<TEVO_OFFLOAD_TAG_HEADER*>(n.record(1)->Header)->TagEtherType = 0x1234;
         },
         100},
        {"Vaxt2 over UDP", {37, 42}, false, nullptr, 100},
    };
    for (const Row& row : rows) {
        BareNode n;
        for (u32 type : row.types) {
            ASSERT_NE(_TevoAddHeader(n.get(), type), nullptr);
        }
        u8 frame[2100];
        // Building the untouched stack first proves that the refusal below comes from the change
        // and not from the stack itself. The same node is used for both builds.
        if (row.buildsUnchanged && row.change != nullptr) {
            EXPECT_NE(Build(n, Parameters(TEVO_PACKET_FROM_STACK, row.size), frame), 0u) << row.name;
        }
        if (row.change != nullptr) {
            row.change(n);
        }
        EXPECT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, row.size), frame), 0u) << row.name;
    }
}

TEST(BuildFromHeaders, SameStackBuildsTwice) {
    // The checksums a build puts into the records do not make the next build of the records fail.
    BareNode n;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    u8 first[128];
    u8 second[128];
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 80), first), 80u);
    // The field being filled is the point of the test: the second build starts from a record that
    // differs from the one the first build saw.
    EXPECT_NE(Host16(n.record(1)->Header + 10), 0) << "the record keeps the checksum it got";
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 80), second), 80u);
    // Equal bytes also mean that the sequence count, which moves between the two builds, does not
    // show up in the frame.
    EXPECT_EQ(0, std::memcmp(first, second, 80));
    EXPECT_TRUE(Ipv4HeaderChecksumHolds(second, 14));
    EXPECT_TRUE(SegmentChecksumHolds(second, 14, 34, 46, 6));
}

// Setup puts the chunks into the SCTP record and the build uses them up, so each further build
// needs a new setup to carry data. The headers take 14 + 20 + 12 = 46 bytes. The chunk of 16 + 38
// + 2 = 56 makes a frame of 102, two more than asked for, because the chunk is padded to a
// multiple of four.
TEST(BuildFromHeaders, SctpChunksAreConsumedByABuild) {
    BareNode n;
    TEVO_TXRX_PARAMETERS p = Parameters(12, 100);
    _TevoSetupHeadersForFormat(n.get(), &p, nullptr);
    ASSERT_EQ(n.count(), 3u);
    ASSERT_EQ(n.record(0)->Options.Sctp.TotalChunkLength, 56u) << "a DATA chunk of 38 value bytes and 2 padding";
    u8 frame[256];
    ASSERT_EQ(_TevoBuildPacketFromHeaders(n.get(), &p, nullptr, 0, frame), 102u);
    EXPECT_EQ(frame[46], 0) << "DATA chunk";
    EXPECT_EQ(Wire16(frame + 48), 56u);
    EXPECT_EQ(n.record(0)->Options.Sctp.TotalChunkLength, 0u);
    ASSERT_EQ(_TevoBuildPacketFromHeaders(n.get(), &p, nullptr, 0, frame), 46u) << "no chunks the second time";
    // Only the IPv4 header and the bare SCTP header remain: 20 + 12 = 32. The frame of 46 bytes is
    // not padded to the minimum either.
    EXPECT_EQ(Wire16(frame + 16), 32u);
    u64 chain = 0;
    EXPECT_EQ(_TevoParsePacketHeaders(frame, 46, &chain), 46u);
    EXPECT_EQ(chain, HeaderChain({3, 31, 38}));
}

// With RawHeaders set, the writers send the records as stored. An ordinary build of 80 bytes would
// put 66 into the IPv4 length and 46 into the UDP length; here both keep the bare header sizes, 20
// and 8. The protocol change is one that HeaderWritersRefuseInvalidRecords shows being refused.
TEST(BuildFromHeaders, RawHeadersTakeStoredLengthsUnchecked) {
    BareNode n;
    n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    n.stack()->RawHeaders = 1;
    SetHost16(n.record(1)->Header + 8, 0xFF06);
    u8 frame[128];
    ASSERT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 80), frame), 80u);
    EXPECT_EQ(frame[23], 6) << "a protocol that is not the inner one, unchecked";
    EXPECT_EQ(Wire16(frame + 16), 20u) << "no length fields";
    EXPECT_EQ(Wire16(frame + 38), 8u);
}

// Tunnels: the outer lengths count the tunnel and the inner frame, the inner checksums are taken on
// the inner frame and the outer UDP checksum over the inner frame as it travels.
TEST(BuildFromHeaders, TunnelLengthsAndChecksums) {
    {
        // Type 16 in frame offsets: tagged outer Ethernet 0, IPv4 18, UDP 38, VXLAN 46, tagged
        // inner Ethernet 54, IPv4 72, TCP 92, payload 112. Each length is 200 less the offset
        // where its header starts: 182, 162, 128, and 108 for the TCP segment.
        BareNode n;
        TEVO_TXRX_PARAMETERS p = Parameters(16, 200);
        p.CustomVlanTag = 5;
        u8 frame[256];
        ASSERT_EQ(_TevoBuildPacket(n.get(), &p, nullptr, 0, nullptr, frame), 200u);
        EXPECT_EQ(Wire16(frame + 14), 5u);
        EXPECT_EQ(Wire16(frame + 16), 0x0800);
        EXPECT_EQ(Wire16(frame + 20), 182u) << "outer IPv4 total length";
        EXPECT_EQ(frame[27], 17);
        EXPECT_EQ(Wire16(frame + 40), 1023u) << "VXLAN port";
        EXPECT_EQ(Wire16(frame + 42), 162u) << "outer UDP length";
        EXPECT_EQ(frame[46], 0x08);
        EXPECT_EQ(Wire16(frame + 66), 0x8100) << "inner tag";
        EXPECT_EQ(Wire16(frame + 74), 128u) << "inner IPv4 total length";
        EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 18));
        EXPECT_TRUE(SegmentChecksumHolds(frame, 18, 38, 162, 17));
        EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 72));
        EXPECT_TRUE(SegmentChecksumHolds(frame, 72, 92, 108, 6));
    }
    {
        // Type 13 has the eight NVGRE bytes at 38 in place of UDP and VXLAN, so the inner frame
        // starts at 46, its IPv4 header at 64 and TCP at 84. The outer side has only the IPv4
        // checksum to test.
        BareNode n;
        TEVO_TXRX_PARAMETERS p = Parameters(13, 200);
        p.CustomVlanTag = 5;
        u8 frame[256];
        ASSERT_EQ(_TevoBuildPacket(n.get(), &p, nullptr, 0, nullptr, frame), 200u);
        EXPECT_EQ(Wire16(frame + 20), 182u);
        EXPECT_EQ(frame[27], 47);
        EXPECT_EQ(Wire16(frame + 40), 0x6558);
        EXPECT_EQ(Wire16(frame + 66), 136u);
        EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 18));
        EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 64));
        EXPECT_TRUE(SegmentChecksumHolds(frame, 64, 84, 116, 6));
    }
}

// A parameter record that names no outer tag and no NVGRE word (both 0) still builds its tunnel frames:
// the outer 802.1Q header keeps VLAN 1 and the NVGRE header its key bit, in both builders.
TEST(BuildFromHeaders, TunnelFieldsLeftZeroKeepTheirDefaults) {
    const struct {
        u32 type;
        bool offload;
    } rows[] = {{13, false}, {16, false}, {13, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << (row.offload ? ", offload builder" : ""));
        BareNode n;
        TEVO_TXRX_PARAMETERS p = Parameters(row.type, 200);
        // These two checks guard the premise: if the helper began to fill in the fields, the test
        // would pass without covering the defaults.
        ASSERT_EQ(p.CustomVlanTag, 0u);
        ASSERT_EQ(p.CustomNvgreWord, 0u);
        u8 frame[256];
        const u16 length = row.offload ? _TevoBuildOffloadPacket(n.get(), &p, nullptr, 0, nullptr, frame)
                                       : _TevoBuildPacket(n.get(), &p, nullptr, 0, nullptr, frame);
        ASSERT_NE(length, 0u);
        EXPECT_EQ(Wire16(frame + 12), 0x8100);
        EXPECT_EQ(Wire16(frame + 14), 1u) << "VLAN 1";
        if (row.type == 13) {
            EXPECT_EQ(Wire16(frame + 38), 0x2000) << "the NVGRE key bit";
        }
    }
}

TEST(BuildFromHeaders, RpcHeadersBuildAndParseBack) {
    // The header numbers serve as packet types here, and _TevoBuildPacket sets up the whole chain
    // down to Ethernet for them.
    for (u32 type : {TEVO_HEADER_RPC_CALL, TEVO_HEADER_RPC_REPLY}) {
        BareNode n;
        TEVO_TXRX_PARAMETERS p = Parameters(type, 150);
        u8 frame[256];
        ASSERT_EQ(_TevoBuildPacket(n.get(), &p, nullptr, 0, nullptr, frame), 150u) << type;
        // The RPC header follows 42 bytes of Ethernet, IPv4 and UDP. Of the 150 bytes, 56 remain
        // as payload behind a call and 76 behind a reply.
        const u32 rpc = type == TEVO_HEADER_RPC_CALL ? 52 : 32;
        EXPECT_TRUE(SegmentChecksumHolds(frame, 14, 34, Wire16(frame + 38), 17)) << "over the RPC header as sent";
        EXPECT_EQ(Wire32(frame + 42 + 4), type == TEVO_HEADER_RPC_CALL ? 2u : 1u);
        // The count at the end of the argument or result block: the payload bytes after the header.
        EXPECT_EQ(Wire32(frame + 42 + rpc - 4), 150u - 42 - rpc);
        u64 chain = 0;
        EXPECT_EQ(_TevoParsePacketHeaders(frame, 150, &chain), 42u + rpc);
        EXPECT_EQ(chain, HeaderChain({3, 31, 37, type}));
    }
}

// An empty stack stops the build before the sequence count moves. The two unknown types fail
// later, after the count has started, which takes it from 1 to 3.
TEST(BuildFromHeaders, EmptyStackAndBadTypesStoreNoFrame) {
    BareNode n;
    u8 frame[128];
    EXPECT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 60), frame), 0u);
    EXPECT_EQ(n.stack()->PacketSequenceNumber, 1u) << "stopped before the build";
    EXPECT_EQ(_TevoBuildPacketFromHeaders(nullptr, nullptr, nullptr, 0, frame), 0u);
    // Starting from 77 shows that the estimate overwrites the caller's value with 0 for an empty
    // stack, while still returning success.
    u16 length = 77;
    EXPECT_EQ(_TevoEstimateHeaderLength(n.get(), &length), 0u);
    EXPECT_EQ(length, 0u);

    // A record type the length pass does not know.
    n.Push({TEVO_HEADER_UDP, TEVO_HEADER_ETHERNET});
    n.record(0)->Type = TEVO_HEADER_LLC;
    EXPECT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 60), frame), 0u);
    n.record(0)->Type = 99;
    EXPECT_EQ(Build(n, Parameters(TEVO_PACKET_FROM_STACK, 60), frame), 0u);
    // The estimate names the reason for the failure; the build reports the same case only as a
    // length of 0.
    EXPECT_EQ(_TevoEstimateHeaderLength(n.get(), &length), TEVO_STATUS_HEADER_TYPE_INVALID);
    EXPECT_EQ(n.stack()->PacketSequenceNumber, 3u);
}

// The packet type matters only while the stack is empty. Type 16 has a fixed 112 bytes, the header
// total of its tunnel, but after the first push the same call returns the sum over the records: 22
// for ESP, then 20 more for IPv4.
TEST(HeaderLength, FixedWhileEmptyThenTheEstimate) {
    BareNode n;
    EXPECT_EQ(_TevoGetPacketHeaderLength(n.get(), 16), 112u);
    EXPECT_EQ(_TevoGetPacketHeaderLength(n.get(), 2), 48u);
    EXPECT_EQ(_TevoGetPacketHeaderLength(n.get(), 31), 0u);
    EXPECT_EQ(_TevoGetPacketHeaderLength(n.get(), TEVO_PACKET_FROM_STACK), 0u);
    n.Push({TEVO_HEADER_ESP});
    EXPECT_EQ(_TevoGetPacketHeaderLength(n.get(), 16), 22u) << "ESP counts 6 bytes of trailer more";
    n.Push({TEVO_HEADER_IPV4});
    EXPECT_EQ(_TevoGetPacketHeaderLength(n.get(), 16), 42u);

    BareNode fcoe;
    TEVO_PACKET_HEADER* r = _TevoAddHeader(fcoe.get(), TEVO_HEADER_FCOE_DEVICE);
    // The stored Length of 7 appears in neither result. For this header type the length depends on
    // DeviceHeaderPresent: 128 with it, 64 without.
    r->Length = 7;
    EXPECT_EQ(_TevoGetPacketHeaderLength(fcoe.get(), 0), 128u);
    r->Options.Fcoe.DeviceHeaderPresent = 0;
    EXPECT_EQ(_TevoGetPacketHeaderLength(fcoe.get(), 0), 64u);
}

TEST(PacketFormats, CustomFieldsReplaceTheDefaultsUnlessKept) {
    BareNode n;
    TEVO_TXRX_PARAMETERS p = Parameters(6, 100, false);
    _TevoSetupHeadersForFormat(n.get(), &p, nullptr);
    ASSERT_EQ(n.count(), 3u);
    EXPECT_EQ(n.record(0)->Type, TEVO_HEADER_TCP);
    EXPECT_EQ(Host16(n.record(0)->Header), 0u);
    EXPECT_EQ(Host16(n.record(0)->Header + 2), 0u);
    EXPECT_EQ(Host32(n.record(1)->Header + 12), 0u);
    EXPECT_EQ(Host32(n.record(1)->Header + 16), 0u);

    p.KeepDefaultProtocolFields = 1;
    const u8 destination[6] = {2, 4, 6, 8, 10, 12};
    _TevoSetupHeadersForFormat(n.get(), &p, destination);
    ASSERT_EQ(n.count(), 3u) << "the stack was cleared first";
    EXPECT_EQ(Host16(n.record(0)->Header), 1021u);
    EXPECT_EQ(Host16(n.record(0)->Header + 2), 1022u);
    EXPECT_EQ(Host32(n.record(1)->Header + 12), 0xC0A80001u);
    EXPECT_EQ(Host32(n.record(1)->Header + 16), 0xFFFFFFFFu);
    EXPECT_EQ(0, std::memcmp(n.record(2)->Header, destination, 6));
}

TEST(PacketFormats, ChainsPushedOnTopOfCallerHeaders) {
    const u8 destination[6] = {2, 4, 6, 8, 10, 12};
    {
        BareNode n;
        n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4});
        TEVO_TXRX_PARAMETERS p = Parameters(13, 200);
        // With this flag the caller's two headers stay in the stack as the innermost ones, and the
        // six headers of format 13 go on top of them.
        p.EnableCustomProtocolInfo = 1;
        p.CustomVlanTag = 0x0123;
        p.CustomNvgreWord = 0x2000;
        _TevoSetupHeadersForFormat(n.get(), &p, destination);
        ASSERT_EQ(n.count(), 8u);
        const u32 expected[8] = {37, 31, 36, 31, 25, 53, 31, 25};
        for (u32 i = 0; i < 8; i++) {
            EXPECT_EQ(n.record(i)->Type, expected[i]) << i;
        }
        EXPECT_EQ(Host16(n.record(7)->Header + 14), 0x0123u);
        EXPECT_EQ(0, std::memcmp(n.record(7)->Header, destination, 6));
    }
    {
        BareNode n;
        // Three caller headers and the six of the format make nine, one more than the stack's
        // eight records. The last push fails, and the top record is then an IPv4 header, so the
        // destination address must not be written to whatever happens to be on top.
        n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_UDP});
        TEVO_TXRX_PARAMETERS p = Parameters(13, 200);
        p.EnableCustomProtocolInfo = 1;
        p.CustomVlanTag = 0x0123;
        _TevoSetupHeadersForFormat(n.get(), &p, destination);
        ASSERT_EQ(n.count(), 8u);
        EXPECT_EQ(n.record(7)->Type, TEVO_HEADER_IPV4) << "the outermost 802.1Q header found no room";
        for (u32 i = 0; i < 8; i++) {
            EXPECT_NE(0, std::memcmp(n.record(i)->Header, destination, 6)) << "no destination written";
        }
    }
    BareNode none;
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_HEADER_VAXT2, 100);
    _TevoSetupHeadersForFormat(none.get(), &p, destination);
    EXPECT_EQ(none.count(), 0u) << "a header-only number has no chain";
}

TEST(PacketFormats, EveryChainBuildsAValidFrame) {
    // The packet types whose chains need no adapter settings, built with their defaults and read back.
    struct Row {
        u32 type;
        u64 chain; // what the parser finds
    };
    // The parser's view can differ from the type that was built: type 29 reads back as 1, and
    // types 46 and 50 show only the Ethernet and IPv4 headers in front of them.
    const Row rows[] = {
        // A layer-2 header alone: the parser takes the payload after it for what it is not.
        {3, HeaderChain({25, 0})},       {4, HeaderChain({4})},           {5, HeaderChain({3, 32, 36})}, {6, HeaderChain({3, 31, 36})},
        {7, HeaderChain({4, 31, 36})},   {8, HeaderChain({3, 31, 37})},   {9, HeaderChain({4, 31, 37})}, {12, HeaderChain({3, 31, 38})},
        {14, HeaderChain({25, 31})},     {17, HeaderChain({25, 31, 37})}, {24, HeaderChain({3, 32, 37})}, {25, HeaderChain({25, 0})},
        {26, HeaderChain({26, 0})},      {27, HeaderChain({27})},         {29, HeaderChain({1, 0})},        {31, HeaderChain({3, 31})},
        {32, HeaderChain({3, 32})},      {36, HeaderChain({3, 31, 36})}, {37, HeaderChain({3, 31, 37})}, {38, HeaderChain({3, 31, 38})},
        {46, HeaderChain({3, 31})},      {50, HeaderChain({3, 31})},
    };
    for (const Row& row : rows) {
        BareNode n;
        TEVO_TXRX_PARAMETERS p = Parameters(row.type, 300);
        p.CustomVlanTag = 7;
        p.CustomNvgreWord = 0x2000;
        u8 frame[512];
        // This call sets up the type's own chain before building, so the node needs no pushes, and
        // a fresh node per row keeps the rows independent.
        const u16 length = _TevoBuildPacket(n.get(), &p, nullptr, 0, nullptr, frame);
        ASSERT_NE(length, 0u) << "type " << row.type;
        u64 chain = 0;
        (void)_TevoParsePacketHeaders(frame, length, &chain);
        EXPECT_EQ(chain, row.chain) << "type " << row.type << std::hex << " chain " << chain;
    }
}

// The base SetUp has to run first because it provides the family, and the flag is set before Open
// so that the node is opened with offload contexts already enabled. Each stored context is then
// collected in the family's list.
class BuildContextTest : public AdapterNodeTest {
  protected:
    void SetUp() override {
        AdapterNodeTest::SetUp();
        family_->offloadContext = true;
        Open();
    }
};

TEST_F(BuildContextTest, OffloadContextOfAFrame) {
    ASSERT_EQ(_TevoClearHeaderStack(node), 0u);
    for (u32 type : {TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET}) {
        ASSERT_NE(_TevoAddHeader(node, type), nullptr);
    }
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_FROM_STACK, 100);
    u8 frame[128];
    ASSERT_EQ(_TevoBuildPacketFromHeaders(node, &p, nullptr, 0, frame), 100u);
    ASSERT_EQ(family_->storedContexts.size(), 1u);
    const HWA_TX_OFFLOAD_CONTEXT& c = family_->storedContexts[0];
    EXPECT_EQ(c.HeaderFlags, TEVO_TX_CONTEXT_ETHERNET | TEVO_TX_CONTEXT_IPV4 | TEVO_TX_CONTEXT_TCP);
    EXPECT_EQ(c.MacHeaderLength, 14u);
    EXPECT_EQ(c.IpHeaderLength, 20u);
    EXPECT_EQ(c.IpVersion, 1u);
    EXPECT_EQ(c.L4HeaderLength, 20u);
    EXPECT_EQ(c.L4Protocol, 1u);
    EXPECT_EQ(c.SnapHeader, 0u);
    // The two checksum offsets are counted from the start of the frame: the segment begins at 14 +
    // 20 = 34, and the TCP checksum lies 16 bytes into it, at 50. IpChecksumOffset below is
    // counted from the IP header instead.
    EXPECT_EQ(c.L4ChecksumStart, 34u);
    EXPECT_EQ(c.L4ChecksumOffset, 50u);
    EXPECT_EQ(c.Mss, tsoMss);
    EXPECT_EQ(c.PayloadLength, 46u);
    EXPECT_EQ(c.IpChecksumOffset, 10u);
    // The outer length is filled even without a tunnel; the zero TunnelLength is what shows that
    // there is none.
    EXPECT_EQ(c.OuterIpLength, 20u);
    EXPECT_EQ(c.TunnelLength, 0u);
    EXPECT_EQ(c.FabricTag, 0u);
    EXPECT_EQ(Stored().PayloadLength, 46u) << "kept by the adapter";
}

TEST_F(BuildContextTest, OffloadContextOfATunnelAndOfAFailedBuild) {
    TEVO_TXRX_PARAMETERS p = Parameters(16, 200);
    p.CustomVlanTag = 5;
    u8 frame[256];
    ASSERT_EQ(_TevoBuildPacket(node, &p, nullptr, 0, nullptr, frame), 200u);
    // The reference points into the family's vector, so it is used only until the next build,
    // whose new entry may move the elements. The later checks fetch back() again.
    const HWA_TX_OFFLOAD_CONTEXT& c = family_->storedContexts.back();
    // Both layer-2 headers of type 16 are tagged ones, and the plain Ethernet flag stays clear.
    EXPECT_EQ(c.HeaderFlags, TEVO_TX_CONTEXT_IPV4 | TEVO_TX_CONTEXT_UDP | TEVO_TX_CONTEXT_VXLAN | TEVO_TX_CONTEXT_TCP);
    EXPECT_EQ(c.TunnelLength, 8u + 8 + 18) << "VXLAN, its UDP header and the inner tag";
    EXPECT_EQ(c.MacHeaderLength, 18u) << "the last layer-2 header met";
    EXPECT_EQ(c.OuterIpLength, 20u);
    // The sum of 76 counts the layer-2 and IP headers of both frames and leaves out the 16 bytes
    // of UDP and VXLAN between them. The 96 taken off the payload below is the same sum plus 20
    // bytes of TCP.
    EXPECT_EQ(c.L4ChecksumStart, 18u + 20 + 18 + 20);
    EXPECT_EQ(c.PayloadLength, 200u - 96);

    // A build that fails after the empty-stack check stores a context all the same.
    const size_t before = family_->storedContexts.size();
    const u32 sequence = node->HeaderStack->PacketSequenceNumber;
    ASSERT_EQ(_TevoClearHeaderStack(node), 0u);
    ASSERT_NE(_TevoAddHeader(node, TEVO_HEADER_PTP), nullptr);
    p = Parameters(TEVO_PACKET_FROM_STACK, 100);
    EXPECT_EQ(_TevoBuildPacketFromHeaders(node, &p, nullptr, 0, frame), 0u);
    EXPECT_EQ(family_->storedContexts.size(), before + 1);
    EXPECT_EQ(family_->storedContexts.back().PayloadLength, 0u);
    EXPECT_EQ(node->HeaderStack->PacketSequenceNumber, sequence + 1);
}

TEST_F(BuildContextTest, ValidationFailureIsReported) {
    // Packet dumps are enabled along with errors, so the exact comparison at the end also shows
    // that neither failed build dumps a frame.
    _HwaSetDebugMask(HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
    ASSERT_EQ(_TevoClearHeaderStack(node), 0u);
    u8 frame[128];
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_FROM_STACK, 60);
    EXPECT_EQ(_TevoBuildPacketFromHeaders(node, &p, nullptr, 0, frame), 0u);
    for (u32 type : {TEVO_HEADER_UDP, TEVO_HEADER_ETHERNET}) {
        ASSERT_NE(_TevoAddHeader(node, type), nullptr);
    }
    // UDP directly over Ethernet makes 8 + 14 = 22 header bytes, the total named in the expected
    // line, while the packet length is 0 because the build was refused.
    EXPECT_EQ(_TevoBuildPacketFromHeaders(node, &p, nullptr, 0, frame), 0u);
    const std::vector<std::string> lines = DebugBodies();
    const std::vector<std::string> expected = {
        "No headers added, packet cannot be built\n",
        "Validation Error: CurrentLengthOfPacket = 0, CurrentTotalHeaderLength = 22\n"};
    EXPECT_EQ(lines, expected);
}

TEST_F(BuildContextTest, OffloadTagsInTheirWireLayout) {
    // Vaxt2: three command words, no VLAN tag, the tag EtherType from the adapter.
    g_tags.words[0][0] = 3u << g_tags.bits[0];
    g_tags.words[0][1] = 0x88B5;
    SeedForVlanTags(0);
    TEVO_TXRX_PARAMETERS p = Parameters(19, 120);
    u8 frame[256];
    ASSERT_EQ(_TevoBuildPacket(node, &p, nullptr, 0, nullptr, frame), 120u);
    // Twelve address bytes and the tag EtherType 0x88B5 are followed by the command words 0, 1 and
    // 2, low byte first, and then by the inner EtherType 0x0800, high byte first. That makes 14 +
    // 6 + 2 = 22 bytes, the MacHeaderLength expected below.
    const u8 vaxt2[22] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0x88, 0xB5, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x08, 0x00};
    EXPECT_EQ(0, std::memcmp(frame, vaxt2, sizeof vaxt2));
    EXPECT_EQ(frame[22], 0x45);
    EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 22));
    EXPECT_TRUE(SegmentChecksumHolds(frame, 22, 42, 78, 6));
    EXPECT_EQ(Stored().HeaderFlags & TEVO_TX_CONTEXT_VAXT2, TEVO_TX_CONTEXT_VAXT2);
    EXPECT_EQ(Stored().MacHeaderLength, 22u);

    // Ploe with encapsulation, one VLAN tag, two skip words and the inner EtherType shown.
    g_tags.words[2][0] = 1u << g_tags.bits[1] | 2u << g_tags.bits[0];
    SeedForVlanTags(1);
    p = Parameters(21, 120);
    ASSERT_EQ(_TevoBuildPacket(node, &p, nullptr, 0, nullptr, frame), 120u);
    EXPECT_EQ(Wire16(frame + 12), 0x8100);
    EXPECT_EQ(Wire16(frame + 14), 0x0064);
    EXPECT_EQ(Wire16(frame + 16), 0x0800) << "the EtherType of the header inside";
    // The added outer header runs from 18 to 37. It shows the format's default source address, but
    // has protocol 47 because four GRE bytes follow it at 38.
    EXPECT_EQ(frame[18], 0x45) << "outer IPv4 copy";
    EXPECT_EQ(frame[26], 255);
    EXPECT_EQ(frame[27], 47);
    EXPECT_EQ(Wire32(frame + 30), 0xC0A80001u);
    EXPECT_EQ(Wire32(frame + 38), 0x00008848u);
    // The two skip words hold 0 and 1, low byte first. The inner EtherType comes after them at 46,
    // which puts the original IPv4 header at 18 + 20 + 4 + 4 + 2 = 48.
    const u8 words[4] = {0, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(frame + 42, words, 4));
    EXPECT_EQ(Wire16(frame + 46), 0x0800);
    EXPECT_EQ(frame[48], 0x45);
    EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, 48));
}

} // namespace
