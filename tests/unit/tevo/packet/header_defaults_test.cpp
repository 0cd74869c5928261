// The defaults each header type gets when it is claimed, and the RPC header lengths.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// The default ports depend on both the transport type and the record directly inside it, so the
// inner header has to be claimed first. A call goes to port 2049 and a reply comes from it, the
// NFS port. SCTP has 1021 and 1022 the other way round from TCP and UDP.
TEST(HeaderDefaults, TransportPortsFollowTheHeaderInside) {
    struct Row {
        u32 inner; // 0: the transport header is the first record
        u32 transport;
        u16 source;
        u16 destination;
    };
    // VXLAN gives ports only to UDP, its real carrier. Where the pair of inner and transport
    // header has no rule, as with TCP over IPv4, both ports stay 0.
    const Row rows[] = {
        {0, TEVO_HEADER_TCP, 1021, 1022},
        {0, TEVO_HEADER_UDP, 1021, 1022},
        {0, TEVO_HEADER_SCTP, 1022, 1021},
        {TEVO_HEADER_RPC_CALL, TEVO_HEADER_TCP, 1021, 2049},
        {TEVO_HEADER_RPC_CALL, TEVO_HEADER_UDP, 1021, 2049},
        {TEVO_HEADER_RPC_CALL, TEVO_HEADER_SCTP, 1022, 2049},
        {TEVO_HEADER_RPC_REPLY, TEVO_HEADER_TCP, 2049, 1022},
        {TEVO_HEADER_RPC_REPLY, TEVO_HEADER_UDP, 2049, 1022},
        {TEVO_HEADER_RPC_REPLY, TEVO_HEADER_SCTP, 2049, 1021},
        {TEVO_HEADER_VXLAN, TEVO_HEADER_TCP, 0, 0},
        {TEVO_HEADER_VXLAN, TEVO_HEADER_UDP, 1021, 1023},
        {TEVO_HEADER_VXLAN, TEVO_HEADER_SCTP, 0, 0},
        {TEVO_HEADER_IPV4, TEVO_HEADER_TCP, 0, 0},
        {TEVO_HEADER_NVGRE, TEVO_HEADER_UDP, 0, 0},
    };
    // A new node for each row keeps the transport header at record 0 or 1, with no leftovers from
    // the row before.
    for (const Row& row : rows) {
        BareNode n;
        if (row.inner != 0) {
            n.Push({row.inner});
        }
        TEVO_PACKET_HEADER* r = _TevoAddHeader(n.get(), row.transport);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Host16(r->Header), row.source) << row.transport << " over " << row.inner;
        EXPECT_EQ(Host16(r->Header + 2), row.destination) << row.transport << " over " << row.inner;
    }
}

// Each layer 2 header is claimed directly over an IPv4 record, so every form that carries an
// EtherType must show 0x0800, at an offset that depends on the tag and the SNAP part.
TEST(HeaderDefaults, Layer2Headers) {
    BareNode n;
    n.Push({TEVO_HEADER_IPV4});
    // The expected fields are pairs of offset and value. Two-byte fields are compared in host
    // order and the LLC and SNAP bytes one by one, since those have no byte order.
    struct Row {
        u32 type;
        u32 length;
        u8 padToMinimum;
        std::vector<std::pair<u32, u16>> words; // host-order 16-bit fields
        std::vector<std::pair<u32, u8>> bytes;
    };
    // The lengths add up from 14 bytes of addresses and type, 4 for a VLAN tag and 8 for LLC with
    // SNAP: 14 + 8 = 22, 14 + 4 = 18 and 14 + 4 + 8 = 26. The tagged SNAP form has the length 8 at
    // offset 16, which counts only its LLC and SNAP bytes, while the untagged one starts with 0.
    const Row rows[] = {
        {TEVO_HEADER_ETHERNET, 14, 1, {{12, 0x0800}}, {}},
        {TEVO_HEADER_8023, 14, 0, {{12, 0}}, {}},
        {TEVO_HEADER_SNAP,
         22,
         0,
         {{12, 0}, {20, 0x0800}},
         {{14, 0xAA}, {15, 0xAA}, {16, 3}, {17, 0}, {19, 0}}},
        {TEVO_HEADER_VLAN, 18, 0, {{12, 0x8100}, {14, 1}, {16, 0x0800}}, {}},
        {TEVO_HEADER_VLAN_SNAP,
         26,
         0,
         {{12, 0x8100}, {14, 1}, {16, 8}, {24, 0x0800}},
         {{18, 0xAA}, {19, 0xAA}, {20, 3}, {21, 0}, {23, 0}}},
    };
    for (const Row& row : rows) {
        // The claim lands on record 1 each time because the end of the loop frees it. Without
        // that, the second row would find an Ethernet header inside it instead of IPv4.
        TEVO_PACKET_HEADER* r = _TevoAddHeader(n.get(), row.type);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Type, row.type);
        EXPECT_EQ(r->Length, row.length) << row.type;
        EXPECT_EQ(std::memcmp(r->Header, "\xFF\xFF\xFF\xFF\xFF\xFF", 6), 0) << "broadcast destination";
        EXPECT_EQ(std::memcmp(r->Header + 6, kNodeMac, 6), 0) << "the node's address as source";
        EXPECT_EQ(r->Options.Layer2.AppendFcs, 0);
        EXPECT_EQ(r->Options.Layer2.PadToMinimumSize, row.padToMinimum) << row.type;
        for (auto [offset, value] : row.words) {
            EXPECT_EQ(Host16(r->Header + offset), value) << row.type << " @" << offset;
        }
        for (auto [offset, value] : row.bytes) {
            EXPECT_EQ(r->Header[offset], value) << row.type << " @" << offset;
        }
        r->Type = 0; // free it again for the next row
    }
}

// Three IP headers are nested on one node, IPv4 in IPv6 in IPv4, so each claim shows how the
// protocol field follows the record below it.
TEST(HeaderDefaults, IpHeaders) {
    BareNode n;
    TEVO_PACKET_HEADER* v4 = _TevoAddHeader(n.get(), TEVO_HEADER_IPV4);
    EXPECT_EQ(v4->Length, 20u);
    // Version 4 and a header of 5 words, which is 20 bytes, with the type of service 0. The total
    // length after it covers the header alone.
    EXPECT_EQ(Host16(v4->Header), 0x4500u);
    EXPECT_EQ(Host16(v4->Header + 2), 20u);
    EXPECT_EQ(Host16(v4->Header + 8), 0xFFFDu) << "TTL 255, protocol 253 when innermost";
    EXPECT_EQ(Host32(v4->Header + 12), 0xC0A80001u);
    EXPECT_EQ(Host32(v4->Header + 16), 0xFFFFFFFFu);
    EXPECT_EQ(v4->Header[20], 0) << "no options";
    EXPECT_EQ(v4->Options.Checksum.InsertChecksum, 1u);

    TEVO_PACKET_HEADER* v6 = _TevoAddHeader(n.get(), TEVO_HEADER_IPV6);
    EXPECT_EQ(v6->Length, 40u);
    EXPECT_EQ(Host32(v6->Header), 0x60000000u);
    EXPECT_EQ(v6->Header[6], 4u) << "IPv4 inside";
    EXPECT_EQ(v6->Header[7], 64u);
    EXPECT_EQ(Host16(v6->Header + 8), 0x2001u);
    // The source is 2001:: and so only its first word is set. The loop starts at word 1 and
    // compares the same words of the destination, which begins at 8 + 16 = 24.
    for (u32 w = 1; w < 8; w++) {
        EXPECT_EQ(Host16(v6->Header + 8 + 2 * w), 0u);
        EXPECT_EQ(Host16(v6->Header + 24 + 2 * w), 0xFFFFu);
    }
    EXPECT_EQ(v6->Options.Ipv6.ExtensionPresent, 0);

    TEVO_PACKET_HEADER* outer = _TevoAddHeader(n.get(), TEVO_HEADER_IPV4);
    // TTL and protocol share one 16-bit word kept in host order. On a little-endian machine the
    // protocol is its low byte and so comes first, at offset 8 rather than at 9 as on the wire.
    EXPECT_EQ(outer->Header[8], 41u) << "protocol byte: IPv6 inside";

    EXPECT_EQ(_TevoConvertIpv4Address("192.168.0.1"), 0xC0A80001u);
    EXPECT_EQ(_TevoConvertIpv4Address("10.1"), 0x0A010000u);
    EXPECT_EQ(_TevoConvertIpv4Address("1.2.256.4"), 0u);
    EXPECT_EQ(_TevoConvertIpv4Address("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(_TevoConvertIpv4Address(nullptr), 0u);
}

// Checks which default fields come from the packet sequence number and which from the random
// generator, using a fixed seed so that the random ones can be predicted.
TEST(HeaderDefaults, SecurityHeadersTakeTheSequenceAndRandomBytes) {
    _TevoSeedRandom(); // seeding happens once; the test's own seed below then holds
    BareNode n;
    n.stack()->PacketSequenceNumber = 77;
    std::srand(1234);
    // The five values are drawn in advance and the seed is set again, so the headers below draw
    // the same ones. The order matters: AH takes two, ESP two and SCTP one. A draw added to or
    // removed from any of these defaults shifts all the later values.
    const u32 r1 = _TevoRand(), r2 = _TevoRand(), r3 = _TevoRand(), r4 = _TevoRand(), r5 = _TevoRand();
    std::srand(1234);

    TEVO_PACKET_HEADER* ah = _TevoAddHeader(n.get(), TEVO_HEADER_AH);
    // AH has 12 fixed bytes and 24 bytes of check value. Its length field counts 4-byte words less
    // two: 36 / 4 - 2 = 7.
    EXPECT_EQ(ah->Length, 36u);
    EXPECT_EQ(ah->Header[0], 253u) << "innermost";
    EXPECT_EQ(ah->Header[1], 7u);
    EXPECT_EQ(Host32(ah->Header + 4), 1u);
    EXPECT_EQ(Host32(ah->Header + 8), 77u);
    // Only the first two words of the check value are random; the next one checked is zero.
    EXPECT_EQ(Host32(ah->Header + 12), r1);
    EXPECT_EQ(Host32(ah->Header + 16), r2);
    EXPECT_EQ(Host32(ah->Header + 20), 0u);

    TEVO_PACKET_HEADER* esp = _TevoAddHeader(n.get(), TEVO_HEADER_ESP);
    EXPECT_EQ(esp->Length, 16u);
    EXPECT_EQ(Host32(esp->Header), 1u);
    EXPECT_EQ(Host32(esp->Header + 4), 77u);
    EXPECT_EQ(Host32(esp->Header + 8), r3);
    EXPECT_EQ(Host32(esp->Header + 12), r4);

    TEVO_PACKET_HEADER* sctp = _TevoAddHeader(n.get(), TEVO_HEADER_SCTP);
    EXPECT_EQ(sctp->Length, 12u);
    EXPECT_EQ(Host32(sctp->Header + 4), r5) << "verification tag";
    EXPECT_EQ(sctp->Options.Sctp.Reserved, 1u);
    // No chunk is there after claiming, so the length of 12 is the common header alone.
    EXPECT_EQ(sctp->Options.Sctp.ChunkCount, 0u);
    EXPECT_EQ(sctp->Options.Sctp.TotalChunkLength, 0u);

    // AH next header by the record inside it.
    const std::pair<u32, u8> inner[] = {{TEVO_HEADER_TCP, 6}, {TEVO_HEADER_UDP, 17}, {TEVO_HEADER_IPV4, 0}};
    for (auto [type, next] : inner) {
        BareNode m;
        m.Push({type});
        EXPECT_EQ(_TevoAddHeader(m.get(), TEVO_HEADER_AH)->Header[0], next) << type;
    }
}

TEST(HeaderDefaults, PtpHeader) {
    BareNode n;
    TEVO_PACKET_HEADER* r = _TevoAddHeader(n.get(), TEVO_HEADER_PTP);
    EXPECT_EQ(r->Length, 34u);
    EXPECT_EQ(r->Header[0], 1u);
    EXPECT_EQ(r->Header[1], 2u);
    // The clock identity takes bytes 20 to 27, followed by the port number at 28 and the sequence
    // id at 30.
    const u8 clock[8] = {0, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(r->Header + 20, clock, 8), 0);
    EXPECT_EQ(Host16(r->Header + 28), 0x0140u);
    EXPECT_EQ(Host16(r->Header + 30), 0xABCDu);

    // This claims a second record and then sets the first byte and the sequence id. The value 0x1B
    // has bits in both halves, which shows that the byte is stored whole.
    TEVO_PACKET_HEADER* custom = _TevoAddPtpHeader(n.get(), 0x1B, 0x1234);
    EXPECT_EQ(custom->Header[0], 0x1Bu);
    EXPECT_EQ(Host16(custom->Header + 30), 0x1234u);
    EXPECT_EQ(Host16(custom->Header + 28), 0x0140u) << "the rest keeps its defaults";
    EXPECT_EQ(custom->Header[1], 2u);
}

TEST(HeaderDefaults, TunnelAndFcoeHeaders) {
    BareNode n;
    TEVO_PACKET_HEADER* nvgre = _TevoAddHeader(n.get(), TEVO_HEADER_NVGRE);
    EXPECT_EQ(nvgre->Length, 8u);
    // 0x2000 is the GRE flag for a key, and 0x6558 is the protocol number for bridged Ethernet.
    EXPECT_EQ(Host16(nvgre->Header), 0x2000u);
    EXPECT_EQ(Host16(nvgre->Header + 2), 0x6558u);
    // The key is compared as bytes in wire order: a 24-bit subnet id of 1 and then a flow id of 0.
    // The VXLAN network id is 1 in the same way, in bytes 4 to 6.
    EXPECT_EQ(std::memcmp(nvgre->Header + 4, "\x00\x00\x01\x00", 4), 0);
    TEVO_PACKET_HEADER* vxlan = _TevoAddHeader(n.get(), TEVO_HEADER_VXLAN);
    EXPECT_EQ(vxlan->Length, 8u);
    EXPECT_EQ(std::memcmp(vxlan->Header, "\x08\x00\x00\x00\x00\x00\x01\x00", 8), 0);

    for (u32 type :
         {TEVO_HEADER_FCOE_DEVICE, TEVO_HEADER_FCOE, TEVO_HEADER_FCOE_DEVICE_SOF_D, TEVO_HEADER_FCOE_SOF_D}) {
        BareNode f;
        f.stack()->PacketSequenceNumber = 5;
        TEVO_PACKET_HEADER* r = _TevoAddHeader(f.get(), type);
        const bool device = type == TEVO_HEADER_FCOE_DEVICE || type == TEVO_HEADER_FCOE_DEVICE_SOF_D;
        // The plain frame has 18 bytes of tagged Ethernet, 14 of FCoE, 24 of Fibre Channel header,
        // 4 for the CRC and 4 for the EOF: 64 in all. The device header adds 64 more, from offset
        // 56.
        const u32 h = device ? 128 : 64;
        EXPECT_EQ(r->Length, h);
        EXPECT_EQ(std::memcmp(r->Header + 6, kNodeMac, 6), 0);
        EXPECT_EQ(Host16(r->Header + 12), 0x8100u);
        EXPECT_EQ(Host16(r->Header + 16), 0x8906u);
        // The start-of-frame code is the last byte of the FCoE header, 18 + 13 = 31, and the Fibre
        // Channel header follows at 32. The types are compared by number here, so this line
        // depends on the values of the type constants.
        EXPECT_EQ(r->Header[31], (type == 10 || type == 11) ? 0x0E : 0x0D);
        EXPECT_EQ(Host32(r->Header + 32), 0x06000022u);
        EXPECT_EQ(Host32(r->Header + 40), 0x00290000u);
        EXPECT_EQ(r->Header[44], 0xFFu);
        // The value 3 in DF_CTL announces a 64-byte device header, so it has to agree with the
        // longer record.
        EXPECT_EQ(r->Header[45], device ? 3 : 0);
        // The sequence number was set to 5 above, so the count is 5 - 1 = 4.
        EXPECT_EQ(Host16(r->Header + 46), 4u) << "the sequence number less one";
        EXPECT_EQ(Host16(r->Header + 48), 0x0250u);
        EXPECT_EQ(Host16(r->Header + 50), 0x0350u);
        if (device) {
            EXPECT_EQ(r->Header[56], 1u);
            EXPECT_EQ(r->Header[60], 1u);
            EXPECT_EQ(r->Header[61], 0u);
            EXPECT_EQ(r->Header[56 + 59], 1u);
        }
        EXPECT_EQ(r->Header[h - 4], 0x42u) << "EOF code";
        EXPECT_EQ(r->Options.Fcoe.AppendFcCrc, 1);
        EXPECT_EQ(r->Options.Fcoe.PadToMinimumSize, 1);
        EXPECT_EQ(r->Options.Fcoe.AppendFcs, 0);
        EXPECT_EQ(r->Options.Fcoe.DeviceHeaderPresent, device ? 1 : 0);
    }
}

// Shows that the RPC lengths are worked out anew on each call, from the credential and verifier
// lengths in the record and from the transport record just outside it. Changing either one changes
// the next result without claiming the RPC header again.
TEST(HeaderDefaults, RpcHeadersAndTheirLengths) {
    BareNode n;
    TEVO_PACKET_HEADER* call = _TevoAddHeader(n.get(), TEVO_HEADER_RPC_CALL);
    EXPECT_EQ(call->Length, 52u);
    const u32 words[5] = {0, 2, 100963, 4, 38};
    for (u32 i = 0; i < 5; i++) {
        EXPECT_EQ(Host32(call->Header + 4 * i), words[i]);
    }
    EXPECT_EQ(_TevoGetRpcHeaderLength(n.get(), 0), 28u);
    n.Push({TEVO_HEADER_UDP});
    EXPECT_EQ(_TevoGetRpcRecordLength(n.get(), 0), 52u) << "over UDP";
    // Freeing record 1 lets the next Push claim it for TCP, still directly over the RPC record.
    // TCP adds a 4-byte record mark: 52 + 4 = 56.
    n.record(1)->Type = 0;
    n.Push({TEVO_HEADER_TCP});
    EXPECT_EQ(_TevoGetRpcRecordLength(n.get(), 0), 56u) << "over TCP, with the record mark";
    // The header length is now 4 for the mark, 28 fixed, 5 for the credential and 5 mod 4 = 1 for
    // padding, 38 in total.
    SetHost32(call->Header + TEVO_RPC_CALL_CREDENTIAL_LENGTH, 5);
    EXPECT_EQ(_TevoGetRpcHeaderLength(n.get(), 0), 4u + 28 + 5 + 1) << "a 5-byte credential pads by 5 mod 4";
    // The verifier is counted by the same rule: 6 bytes and 6 mod 4 = 2 more, so 38 + 8 = 46.
    SetHost32(call->Header + TEVO_RPC_CALL_VERIFIER_LENGTH, 6);
    EXPECT_EQ(_TevoGetRpcHeaderLength(n.get(), 0), 38u + 6 + 2);
    // A length beyond what the record holds is taken as the largest it can hold.
    SetHost32(call->Header + TEVO_RPC_CALL_CREDENTIAL_LENGTH, 5000);
    // The credential length of 5000 is cut to 399, which pads by 399 mod 4 = 3. The verifier still
    // counts 6 + 2, so the sum is 4 + 28 + 402 + 8 = 442.
    EXPECT_EQ(_TevoGetRpcHeaderLength(n.get(), 0), 4u + 28 + 399 + 3 + 6 + 2);

    BareNode m;
    TEVO_PACKET_HEADER* reply = _TevoAddHeader(m.get(), TEVO_HEADER_RPC_REPLY);
    EXPECT_EQ(reply->Length, 32u);
    EXPECT_EQ(Host32(reply->Header + 4), 1u);
    m.Push({TEVO_HEADER_TCP});
    EXPECT_EQ(_TevoGetRpcRecordLength(m.get(), 0), 36u);
    // A 3-byte verifier adds 3 and 3 mod 4 = 3 more: 24 + 3 + 3 = 30.
    SetHost32(reply->Header + TEVO_RPC_REPLY_VERIFIER_LENGTH, 3);
    EXPECT_EQ(_TevoGetRpcHeaderLength(m.get(), 0), 24u + 6);

    // Only records at index 6 or below get a length; other types none.
    EXPECT_EQ(_TevoGetRpcHeaderLength(m.get(), 1), 0u);
    // The type is written directly because a claim would take the first free record. Index 7 is
    // the last of the eight records, so no record outside it could hold the transport header.
    m.record(7)->Type = TEVO_HEADER_RPC_CALL;
    EXPECT_EQ(_TevoGetRpcHeaderLength(m.get(), 7), 0u);
}

// For defaults that depend on an opened adapter, which the bare nodes above do not have.
class AdapterDefaultsTest : public AdapterNodeTest {};

TEST_F(AdapterDefaultsTest, TcpSegmentSizeComesFromTheAdapter) {
    // The segment size has to be set before Open() for the adapter to report it.
    tsoMss = 1460;
    Open();
    // The stack's running sequence number is copied into the header when TCP is claimed, so it is
    // set first.
    node->HeaderStack->TcpSequenceNumber = 0x1000;
    TEVO_PACKET_HEADER* tcp = _TevoAddHeader(node, TEVO_HEADER_TCP);
    EXPECT_EQ(tcp->Options.Tcp.TcpMss, 1460u);
    EXPECT_EQ(tcp->Options.Tcp.ChecksumMode, 0u);
    EXPECT_EQ(tcp->Options.Tcp.ContinueSequence, 0);
    EXPECT_EQ(Host32(tcp->Header + 4), 0x1000u);
    // A data offset of 5 words, which is the 20 bytes of Length, and no flags.
    EXPECT_EQ(Host16(tcp->Header + 12), 0x5000u);
    EXPECT_EQ(Host16(tcp->Header + 14), 0xFFFFu);
    EXPECT_EQ(tcp->Length, 20u);

    // The assignment replaces the whole offload mode of the open adapter. The second TCP header
    // then gets the fixed size of 600 instead of the adapter's 1460, so the mode is read at each
    // claim.
    _HwaHandleToAdapterStructure(node->AdapterHandle)->OffloadMode = TEVO_OFFLOAD_MODE_FIXED_TCP_MSS;
    EXPECT_EQ(_TevoAddHeader(node, TEVO_HEADER_TCP)->Options.Tcp.TcpMss, 600u);
}

TEST_F(AdapterDefaultsTest, LayerTwoSourceIsTheAdaptersAddress) {
    Open();
    TEVO_PACKET_HEADER* eth = _TevoAddHeader(node, TEVO_HEADER_ETHERNET);
    EXPECT_EQ(std::memcmp(eth->Header + 6, kNodeMac, 6), 0) << "read from the adapter's NVM at opening";
}

} // namespace
