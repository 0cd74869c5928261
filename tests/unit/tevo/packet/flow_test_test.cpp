// Flow-test packet builders: headers for the 5-tuple and Streamsort filter tests from the adapter's
// filter configurations, RSS frames from a flow table, and the stack scans.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// Builds one five-tuple table entry. The value-initialised struct leaves fields not named here at
// zero, and the protocol goes into Selector as an index: the tests below get TCP for 0, UDP for 1
// and SCTP for 2.
HWA_FIVE_TUPLE_FILTER Tuple(u32 source, u32 destination, u16 sourcePort, u16 destinationPort, u8 protocol) {
    HWA_FIVE_TUPLE_FILTER f{};
    f.SourceAddress = source;
    f.DestinationAddress = destination;
    f.SourcePort = sourcePort;
    f.DestinationPort = destinationPort;
    f.Selector = protocol;
    return f;
}

// Fixture with three table entries and both kinds of flow-test packet switched on. A test that
// needs another table, mask or offload mode changes family_ or offloadMode before Open(); after
// it, the adapter's own copy is changed through Config(). Records are numbered from the inside
// out, so Type(0) is the transport header, 1 the IP header and 2 the Ethernet header.
class FlowFilterTest : public AdapterNodeTest {
  protected:
    void SetUp() override {
        AdapterNodeTest::SetUp();
        offloadMode = TEVO_OFFLOAD_MODE_FIVE_TUPLE_PACKETS | TEVO_OFFLOAD_MODE_STREAMSORT_PACKETS;
        // One entry for each protocol, with different ports, so the source port alone (100, 300 or
        // 500) tells which entry a header came from.
        family_->fiveTupleFilters = {Tuple(0x0A000001, 0x0A000002, 100, 200, 0),
                                     Tuple(0x0A000003, 0x0A000004, 300, 400, 1),
                                     Tuple(0x0A000005, 0x0A000006, 500, 600, 2)};
        // Bit n of the mask allows protocol index n, so 7 = 1 + 2 + 4 lets TCP, UDP and SCTP
        // through.
        family_->fiveTupleConfig.ProtocolMask = 7;
    }
    // Returns a reference, so an assignment through it changes what the next build sees. It goes
    // through node->AdapterHandle and therefore needs Open() first.
    HWA_FIVE_TUPLE_FILTER_CONFIG& Config() { return _HwaHandleToAdapterStructure(node->AdapterHandle)->FiveTupleConfig; }
    u32 Type(u32 i) { return node->HeaderStack->Headers[i].Type; }
    const u8* Header(u32 i) { return node->HeaderStack->Headers[i].Header; }
    u32 Count() { return _TevoGetHeaderCount(node->HeaderStack->Headers); }
};

// Follows one table entry from the filter configuration to header records and on to a finished
// frame. The records hold fields in host order (Host16, Host32), while the frame holds them in
// wire order (Wire16, Wire32).
TEST_F(FlowFilterTest, TableEntryByIndexAndFrame) {
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 100);
    p.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_ALL_5A);
    // Index 4 with three entries gives 4 mod 3 = 1, the UDP entry with ports 300 and 400. The
    // return value is 0 here and also when nothing is built, so the tests look at the record
    // count, the types and the packet format instead.
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 4), 0u);
    EXPECT_EQ(Config().SelectedIndex, 1u) << "the running index modulo the filter count";
    // The packet type sits in bits 16 to 23 (55 is 0x37) and the payload pattern in the low 16
    // bits. The build replaces the type, sets the bits above it and keeps the pattern.
    EXPECT_EQ(p.PacketFormat, 0xFFFFFFFFFF370000ull | TEVO_PAYLOAD_ALL_5A) << "packet type 55, pattern kept";
    ASSERT_EQ(Count(), 3u);
    EXPECT_EQ(Type(0), TEVO_HEADER_UDP);
    EXPECT_EQ(Host16(Header(0)), 300u);
    EXPECT_EQ(Host16(Header(0) + 2), 400u);
    EXPECT_EQ(Host32(Header(1) + 12), 0x0A000003u);
    EXPECT_EQ(Host32(Header(1) + 16), 0x0A000004u);
    EXPECT_EQ(0, std::memcmp(Header(2), kNodeMac, 6)) << "sent to itself";

    // The central builder makes the frame of these headers as they stand.
    u8 frame[128];
    // The offsets below follow from 14 bytes of Ethernet and 20 of IPv4: the protocol is at 14 + 9
    // = 23, the source address at 14 + 12 = 26, the UDP ports at 34 and 36, and the payload starts
    // at 34 + 8 = 42.
    ASSERT_EQ(_TevoBuildPacket(node, &p, nullptr, 0, nullptr, frame), 100u);
    EXPECT_EQ(frame[23], 17);
    EXPECT_EQ(Wire32(frame + 26), 0x0A000003u);
    EXPECT_EQ(Wire16(frame + 34), 300u);
    EXPECT_EQ(Wire16(frame + 36), 400u);
    EXPECT_EQ(frame[42], 0x5A);

    // SCTP entries carry one DATA chunk.
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 2), 0u);
    // Index 2 picks the SCTP entry. The stack still held the UDP headers of the first build, so an
    // allowed entry replaces what is there.
    EXPECT_EQ(Type(0), TEVO_HEADER_SCTP);
    EXPECT_EQ(node->HeaderStack->Headers[0].Options.Sctp.ChunkCount, 1u);
    // The low three flag bits of a DATA chunk mean unordered, beginning and end, so 7 marks a
    // whole message in one chunk.
    EXPECT_EQ(node->HeaderStack->Headers[0].Options.Sctp.ChunkArea[1], 7) << "chunk flags";
}

TEST_F(FlowFilterTest, MaskedEntriesInTableMode) {
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 100);
    Config().ProtocolMask = 0x5; // TCP and SCTP
    // Index 1 is the UDP entry, whose bit 1 is clear in 0x5. The stack is empty at this point, so
    // the search moves on to entry 2 with source port 500.
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 1), 0u);
    ASSERT_EQ(Count(), 3u);
    EXPECT_EQ(Type(0), TEVO_HEADER_SCTP) << "the search goes on to the next allowed entry";
    EXPECT_EQ(Host16(Header(0)), 500u);

    // With headers already on the stack a barred entry gives up and leaves everything as it was.
    const TEVO_PACKET_FORMAT format = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, 0);
    // The build above changed the format, so a known value is put back to show that giving up does
    // not touch it.
    p.PacketFormat = format;
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 4), 0u);
    // SelectedIndex takes 4 mod 3 = 1, the barred entry, although the headers on the stack are
    // still those of entry 2. It therefore does not tell which entry the present headers came
    // from.
    EXPECT_EQ(Config().SelectedIndex, 1u);
    EXPECT_EQ(p.PacketFormat, format);
    EXPECT_EQ(Type(0), TEVO_HEADER_SCTP);
    EXPECT_EQ(Host16(Header(0)), 500u);
}

// The only entry left is TCP and the mask 0x2 allows only UDP. The search for an allowed entry has
// to end after going round the table, or this test would never return.
TEST_F(FlowFilterTest, OneBarredEntryGivesUp) {
    family_->fiveTupleFilters.resize(1);
    family_->fiveTupleConfig.ProtocolMask = 0x2;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 100);
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 7), 0u);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(TevoPacketType(p.PacketFormat), TEVO_PACKET_DIAGNOSTIC);
}

// These modes change the protocol where table mode looks for another entry. A barred protocol
// moves on from TCP to UDP to SCTP, and SCTP is the last stop whatever the mask says.
TEST_F(FlowFilterTest, DerivedAndRandomModesMoveToAnAllowedProtocol) {
    family_->fiveTupleConfig.SelectionMode = TEVO_FILTER_SELECT_RANDOM;
    family_->fiveTupleConfig.ProtocolMask = 0x2;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 100);
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 0), 0u);
    EXPECT_EQ(Type(0), TEVO_HEADER_UDP) << "TCP for index 0, moved on to UDP";

    // Only SCTP allowed and a TCP entry: UDP is barred too, so SCTP is taken unchecked.
    Config().SelectionMode = TEVO_FILTER_SELECT_DERIVED;
    Config().ProtocolMask = 0x4;
    // The selector says TCP on purpose: the addresses and ports must come from this flow while the
    // protocol is moved on to SCTP.
    const HWA_FIVE_TUPLE_FILTER derived = Tuple(0x0B000001, 0x0B000002, 31, 37, 0);
    // The row for index 2 is read in the layout of a filter entry, so the struct is copied in byte
    // for byte.
    std::memcpy(Config().DerivedFlows[2], &derived, sizeof derived);
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 2), 0u);
    EXPECT_EQ(Type(0), TEVO_HEADER_SCTP);
    EXPECT_EQ(Host16(Header(0)), 31u);
    EXPECT_EQ(Host32(Header(1) + 16), 0x0B000002u);
    // With an empty mask table mode builds nothing, but this mode still ends up with SCTP headers.
    Config().ProtocolMask = 0;
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 2), 0u);
    EXPECT_EQ(Type(0), TEVO_HEADER_SCTP) << "nothing allowed: the third protocol unchecked";
}

TEST_F(FlowFilterTest, NothingWithoutTheOffloadBitOrATable) {
    // Only the five-tuple bit is missing, so the two builders stop for different reasons: the
    // first for want of its bit, the second because its table has no entries. A count of zero has
    // to be caught before the running index is taken modulo it.
    offloadMode = TEVO_OFFLOAD_MODE_STREAMSORT_PACKETS;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 100);
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(node, &p, 1), 0u);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(TevoPacketType(p.PacketFormat), TEVO_PACKET_DIAGNOSTIC);
    EXPECT_EQ(_TevoBuildStreamsortHeaders(node, &p, 1), 0u) << "the Streamsort table is empty";
    EXPECT_EQ(Count(), 0u);
    BareNode bare;
    EXPECT_EQ(_TevoBuildFiveTupleHeaders(bare.get(), &p, 1), 0u);
    EXPECT_EQ(bare.count(), 0u);
}

TEST_F(FlowFilterTest, StreamsortEntry) {
    HWA_STREAMSORT_FILTER entry{};
    // An address has four words, and an IPv4 address stands in the last.
    entry.SourceAddress[3] = 0xC0000201;
    entry.DestinationAddress[3] = 0xC0000202;
    entry.SourcePort = 7000;
    entry.DestinationPort = 8000;
    // 0x81 & 3 = 1, so the high bit must not disturb the choice of protocol.
    entry.Selector = 0x81; // protocol index in the two low bits: UDP
    // The empty entry in front makes the index matter: 3 mod 2 = 1 reaches the filled one.
    family_->streamsortFilters = {HWA_STREAMSORT_FILTER{}, entry};
    family_->streamsortConfig.ProtocolMask = 7;
    Open();
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 100);
    EXPECT_EQ(_TevoBuildStreamsortHeaders(node, &p, 3), 0u);
    EXPECT_EQ(_HwaHandleToAdapterStructure(node->AdapterHandle)->StreamsortConfig.SelectedIndex, 1u);
    ASSERT_EQ(Count(), 3u);
    EXPECT_EQ(Type(0), TEVO_HEADER_UDP);
    EXPECT_EQ(Host16(Header(0)), 7000u);
    EXPECT_EQ(Host32(Header(1) + 12), 0xC0000201u);
    EXPECT_EQ(Host32(Header(1) + 16), 0xC0000202u);
}

// One RSS flow row: addresses as four words each, ports at 32 and 34, the kind at 40.
std::vector<u8> RssRow(const u32 (&source)[4], const u32 (&target)[4], u16 sourcePort, u16 destinationPort, u8 kind) {
    std::vector<u8> row(TEVO_RSS_ROW_SIZE, 0);
    for (u32 w = 0; w < 4; w++) {
        // The source fills bytes 0 to 15 and the target bytes 16 to 31, in host order.
        SetHost32(row.data() + 4 * w, source[w]);
        SetHost32(row.data() + 16 + 4 * w, target[w]);
    }
    SetHost16(row.data() + 32, sourcePort);
    SetHost16(row.data() + 34, destinationPort);
    row[40] = kind;
    return row;
}

TEST_F(FlowFilterTest, RssFramesFromAFlowTable) {
    offloadMode = TEVO_OFFLOAD_MODE_RSS_PACKETS;
    Open();
    // Kind 0 is TCP over IPv4, with the address in the last of the four words.
    std::vector<u8> table = RssRow({0, 0, 0, 0x0A010101}, {0, 0, 0, 0x0A010102}, 1111, 2222, 0);
    const std::vector<u8> v6 = RssRow({0x00002001, 0, 0, 0x00050004}, {0x0000FE80, 0, 0, 0x00090008}, 1, 2, 4);
    // Rows lie back to back, so the flow index times the row size finds a row.
    table.insert(table.end(), v6.begin(), v6.end());
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 120);
    const TEVO_PACKET_FORMAT format = p.PacketFormat;
    u8 frame[256];
    // With no destination given, the frame is addressed to the node itself.
    ASSERT_EQ(_TevoBuildRssPacket(node, &p, table.data(), 0, nullptr, frame), 120u);
    EXPECT_EQ(p.PacketFormat, format) << "left as it was";
    EXPECT_EQ(0, std::memcmp(frame, kNodeMac, 6));
    // The IPv4 fragment word at 14 + 6: don't fragment set, offset 0.
    EXPECT_EQ(Wire16(frame + 20), 0x4000);
    EXPECT_EQ(Wire32(frame + 26), 0x0A010101u);
    EXPECT_EQ(Wire32(frame + 30), 0x0A010102u);
    EXPECT_EQ(Wire16(frame + 34), 1111u);
    EXPECT_EQ(Wire16(frame + 36), 2222u);
    // TCP starts at 34, so its sequence number is at 38 and its flags at 34 + 13 = 47, where 0x10
    // is ACK.
    EXPECT_EQ(Wire32(frame + 38), 1u);
    EXPECT_EQ(frame[47] & 0x10, 0x10);

    // Kind 4: IPv6 without a TCP header; each address word gives two words, its low half first.
    const u8 destination[6] = {0x02, 0, 0, 0, 0, 0x07};
    ASSERT_EQ(_TevoBuildRssPacket(node, &p, table.data(), 1, destination, frame), 120u);
    EXPECT_EQ(0, std::memcmp(frame, destination, 6));
    EXPECT_EQ(Wire16(frame + 12), 0x86DD);
    EXPECT_EQ(frame[20], 59) << "nothing after the IPv6 header";
    // The source address starts at 14 + 8 = 22 and the target at 38. Word 0x00002001 gives 0x2001
    // and then 0x0000; word 0x00050004 at 34 gives 0x0004 and then 0x0005.
    EXPECT_EQ(Wire16(frame + 22), 0x2001);
    EXPECT_EQ(Wire16(frame + 24), 0x0000);
    EXPECT_EQ(Wire16(frame + 34), 0x0004);
    EXPECT_EQ(Wire16(frame + 36), 0x0005);
    EXPECT_EQ(Wire16(frame + 38), 0xFE80);
    EXPECT_EQ(Wire16(frame + 52), 0x0009);
    u64 chain = 0;
    // The parser reads the built frame back: 14 + 40 = 54 header bytes, with nothing counted after
    // IPv6.
    EXPECT_EQ(_TevoParsePacketHeaders(frame, 120, &chain), 54u);
    EXPECT_EQ(chain, 0x0320u);
}

TEST(RssFrames, WithoutTheOffloadBitTcpOverIpv4WithZeros) {
    BareNode n;
    TEVO_TXRX_PARAMETERS p = Parameters(TEVO_PACKET_DIAGNOSTIC, 80);
    // The 0xAB filling shows up in any field taken from the table, so the zeros below prove that
    // the row, its kind byte included, is not used.
    const std::vector<u8> table(TEVO_RSS_ROW_SIZE, 0xAB);
    u8 frame[128];
    ASSERT_EQ(_TevoBuildRssPacket(n.get(), &p, table.data(), 0, nullptr, frame), 80u);
    EXPECT_EQ(Wire32(frame + 26), 0u);
    EXPECT_EQ(Wire16(frame + 34), 0u);
    EXPECT_EQ(frame[23], 6);
}

TEST(StackScans, SctpAndTunnelHeaders) {
    BareNode n;
    n.Push({TEVO_HEADER_SCTP, TEVO_HEADER_IPV4, TEVO_HEADER_VLAN, TEVO_HEADER_VXLAN});
    EXPECT_TRUE(_TevoStackHasSctpHeader(n.stack()->Headers, 4));
    // Starting one record further on leaves SCTP out. The count drops to 3 with it, to stay within
    // the four pushed records.
    EXPECT_FALSE(_TevoStackHasSctpHeader(n.stack()->Headers + 1, 3));
    EXPECT_FALSE(_TevoStackHasSctpHeader(nullptr, 4));
    u32 type = 0;
    EXPECT_TRUE(_TevoStackFindTunnelHeader(n.stack()->Headers, 4, &type));
    EXPECT_EQ(type, TEVO_HEADER_VXLAN);
    // VXLAN is at index 3, just outside a count of 3.
    EXPECT_FALSE(_TevoStackFindTunnelHeader(n.stack()->Headers, 3, &type)) << "only the first count records";
}

} // namespace
