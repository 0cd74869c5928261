// The received-packet parser: frames as they come off the wire, classified and walked to their
// payload, and frames cut short or crafted so that no walk may read past the received length.
#include <memory>

#include "packet_fixture.h"

namespace {

using namespace packettest;

// A frame assembled in network order.
struct Wire {
    std::vector<u8> bytes;
    Wire& Bytes(std::initializer_list<u8> list) {
        bytes.insert(bytes.end(), list);
        return *this;
    }
    Wire& Zeros(u32 n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    Wire& Be16(u16 v) { return Bytes({static_cast<u8>(v >> 8), static_cast<u8>(v)}); }
    Wire& Be32(u32 v) { return Be16(static_cast<u16>(v >> 16)).Be16(static_cast<u16>(v)); }
    Wire& Addresses() { return Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).Bytes({0, 0xAA, 0, 0xC9, 0x3E, 0x01}); }
    Wire& Ethernet(u16 etherType) { return Addresses().Be16(etherType); }
    Wire& Ipv4(u8 protocol, u8 ihl = 5) {
        Bytes({static_cast<u8>(0x40 | ihl), 0}).Be16(0).Be32(0).Bytes({64, protocol}).Be16(0).Be32(0xC0A80001);
        Be32(0xC0A80002);
        return Zeros(ihl > 5 ? 4u * (ihl - 5) : 0);
    }
    Wire& Ipv6(u8 next) { return Be32(0x60000000).Be16(0).Bytes({next, 64}).Zeros(32); }
    // An extension header by the library's rule: L option-data bytes, padded to a multiple of 8.
    Wire& Extension(u8 next, u8 dataLength) {
        Bytes({next, dataLength});
        return Zeros((dataLength + 2 + 7) / 8 * 8 - 2);
    }
    Wire& Tcp(u16 source, u16 destination, u8 dataOffset = 5) {
        Be16(source).Be16(destination).Be32(1).Be32(0).Bytes({static_cast<u8>(dataOffset << 4), 0x10});
        Be16(0xFFFF).Be32(0);
        return Zeros(4u * (dataOffset - 5));
    }
    Wire& Udp(u16 source, u16 destination) { return Be16(source).Be16(destination).Be16(8).Be16(0); }
    u32 size() const { return static_cast<u32>(bytes.size()); }
};

// The frame in a heap block of exactly its length, so that a read past it is caught.
struct Exact {
    explicit Exact(const std::vector<u8>& bytes, u32 length)
        : data(new u8[length > 0 ? length : 1]), size(length) {
        std::memcpy(data.get(), bytes.data(), length < bytes.size() ? length : bytes.size());
    }
    std::unique_ptr<u8[]> data;
    u32 size;
};

u64 Chain(std::initializer_list<u32> types) {
    u64 chain = 0;
    for (u32 type : types) {
        chain = chain << 8 | type;
    }
    return chain;
}

struct ParseCase {
    const char* name;
    Wire frame;
    u32 payload;
    u64 chain;
};

TEST(ReceivedPacketParser, PayloadOffsetAndHeaderChain) {
    const u32 payloadBytes = 16;
    std::vector<ParseCase> cases;
    cases.push_back({"IEEE 1588", Wire{}.Ethernet(0x88F7).Zeros(60), 48, Chain({27})});
    cases.push_back({"tagged IEEE 1588", Wire{}.Ethernet(0x8100).Be16(5).Be16(0x88F7).Zeros(60), 52, Chain({28})});
    cases.push_back({"diagnostic frame", Wire{}.Ethernet(0x8887).Zeros(60), 48, Chain({2})});
    cases.push_back({"FCoE behind a tag", Wire{}.Ethernet(0x8100).Be16(1).Be16(0x8906).Zeros(80), 64, Chain({10})});
    cases.push_back({"IPv4/TCP", Wire{}.Ethernet(0x0800).Ipv4(6).Tcp(1021, 1022).Zeros(payloadBytes), 54,
                     Chain({3, 31, 36})});
    cases.push_back({"IPv4/TCP with options", Wire{}.Ethernet(0x0800).Ipv4(6, 6).Tcp(1, 2, 7).Zeros(8), 14 + 24 + 28,
                     Chain({3, 31, 36})});
    cases.push_back({"IPv4/UDP", Wire{}.Ethernet(0x0800).Ipv4(17).Udp(1021, 1022).Zeros(payloadBytes), 42,
                     Chain({3, 31, 37})});
    // An RPC reply on port 2049 whose verifier length word (byte 12) is 8: 14 + 20 + 8 + 32 + 8.
    cases.push_back({"RPC reply over UDP",
                     Wire{}.Ethernet(0x0800).Ipv4(17).Udp(2049, 1022).Be32(0).Be32(1).Be32(0).Be32(8).Zeros(40),
                     82, Chain({3, 31, 37, 40})});
    // An RPC call over TCP: the record mark, five words, a 5-byte credential padded by its length
    // modulo 4, an empty verifier and the argument block.
    cases.push_back({"RPC call over TCP",
                     Wire{}
                         .Ethernet(0x0800)
                         .Ipv4(6)
                         .Tcp(1021, 2049)
                         .Be32(0)
                         .Be32(0)
                         .Be32(2)
                         .Be32(100963)
                         .Be32(4)
                         .Be32(38)
                         .Be32(5)
                         .Zeros(6)
                         .Be32(0)
                         .Zeros(24 + 10),
                     14 + 20 + 20 + 4 + 52 + 6, Chain({3, 31, 36, 39})});
    cases.push_back({"RPC port with another message type",
                     Wire{}.Ethernet(0x0800).Ipv4(17).Udp(2049, 7).Be32(0).Be32(9).Zeros(40), 42,
                     Chain({3, 31, 37, 0})});
    cases.push_back({"IPv4 protocol 253", Wire{}.Ethernet(0x0800).Ipv4(253).Zeros(30), 34, Chain({3, 31})});
    cases.push_back({"ESP after IPv4", Wire{}.Ethernet(0x0800).Ipv4(50).Zeros(60), 50, Chain({3, 31})});
    cases.push_back({"AH after IPv4", Wire{}.Ethernet(0x0800).Ipv4(51).Zeros(60), 70, Chain({3, 31})});
    // Behind a tunnel of IP in IP the walk ends at the transport header: only a transport header right
    // behind the first IP header is skipped.
    cases.push_back({"IPv4 in IPv4", Wire{}.Ethernet(0x0800).Ipv4(4).Ipv4(17).Udp(1, 2).Zeros(8), 54,
                     Chain({3, 31, 37})});
    cases.push_back({"IPv6 with two extension headers",
                     Wire{}.Ethernet(0x86DD).Ipv6(0).Extension(60, 6).Extension(6, 10).Tcp(1, 2).Zeros(8),
                     14 + 40 + 8 + 16 + 20, Chain({3, 32, 36})});
    cases.push_back({"IPv6 in IPv6, inner extension chain",
                     Wire{}.Ethernet(0x86DD).Ipv6(41).Ipv6(43).Extension(17, 4).Udp(1, 2).Zeros(8),
                     14 + 40 + 40 + 8, Chain({3, 32, 37})});
    cases.push_back({"IPv4 in IPv6", Wire{}.Ethernet(0x86DD).Ipv6(4).Ipv4(6).Tcp(1, 2).Zeros(4), 14 + 40 + 20,
                     Chain({3, 32, 36})});
    cases.push_back({"unknown EtherType read as tagged", Wire{}.Ethernet(0x9999).Be16(3).Be16(0x0800).Ipv4(17).Udp(1, 2),
                     18 + 20 + 8, Chain({25, 31, 37})});
    cases.push_back({"LLC/SNAP without IP", Wire{}.Addresses().Be16(40).Bytes({0xAA, 0xAA, 0x03}).Zeros(45), 22,
                     Chain({4})});
    cases.push_back({"LLC/SNAP with IPv4",
                     Wire{}.Addresses().Be16(40).Bytes({0xAA, 0xAA, 0x03, 0, 0, 0}).Be16(0x0800).Ipv4(17).Udp(1, 2),
                     22 + 28, Chain({4, 31, 37})});
    for (const ParseCase& c : cases) {
        const Exact frame(c.frame.bytes, c.frame.size());
        u64 chain = 0xDEAD;
        EXPECT_EQ(_TevoParsePacketHeaders(frame.data.get(), static_cast<u16>(frame.size), &chain), c.payload)
            << c.name;
        EXPECT_EQ(chain, c.chain) << c.name << std::hex << " chain " << chain;
    }
}

TEST(ReceivedPacketParser, SctpChunkWalk) {
    // SCTP after IPv4: the common header, a DATA chunk of 20 bytes, a SACK of 16, then a PAD chunk
    // (type 132) that ends the walk uncounted.
    Wire sctp = Wire{}.Ethernet(0x0800).Ipv4(132).Be16(1).Be16(2).Be32(7).Be32(0);
    sctp.Bytes({0, 7}).Be16(18).Zeros(16).Bytes({3, 0}).Be16(16).Zeros(12).Bytes({132, 0}).Be16(8).Zeros(4);
    const Exact frame(sctp.bytes, sctp.size());
    u64 chain = 0;
    EXPECT_EQ(_TevoParsePacketHeaders(frame.data.get(), static_cast<u16>(frame.size), &chain), 34 + 12 + 20 + 16);
    EXPECT_EQ(chain, Chain({3, 31, 38}));
    EXPECT_EQ(_TevoGetSctpHeaderLength(frame.data.get(), static_cast<u16>(frame.size), 34), 12u + 20 + 16);

    // A chunk length of 0 after the first chunk ends the walk instead of looping on one place.
    Wire stuck = Wire{}.Ethernet(0x0800).Ipv4(132).Be16(1).Be16(2).Be32(7).Be32(0);
    stuck.Bytes({0, 0}).Be16(16).Zeros(12).Bytes({0, 0}).Be16(0).Zeros(12);
    const Exact s(stuck.bytes, stuck.size());
    EXPECT_EQ(_TevoGetSctpHeaderLength(s.data.get(), static_cast<u16>(s.size), 34), 12u + 16);
    // The first chunk counts whatever its length says; the payload offset stays inside the frame.
    Wire huge = Wire{}.Ethernet(0x0800).Ipv4(132).Be16(1).Be16(2).Be32(7).Be32(0).Bytes({0, 0}).Be16(0xFFF0);
    const Exact h(huge.bytes, huge.size());
    EXPECT_EQ(_TevoGetSctpHeaderLength(h.data.get(), static_cast<u16>(h.size), 34), 12u + 0xFFF0);
    EXPECT_EQ(_TevoParsePacketHeaders(h.data.get(), static_cast<u16>(h.size), nullptr), h.size);
}

TEST(ReceivedPacketParser, Layer2TypeAndItsOffset) {
    struct Row {
        Wire frame;
        u32 type;
        u32 length;
        u32 offset;
    };
    const Row rows[] = {
        {Wire{}.Ethernet(0x88F7).Zeros(40), 27, 48, 14},
        {Wire{}.Ethernet(0x8100).Be16(1).Be16(0x88F7).Zeros(40), 28, 52, 18},
        {Wire{}.Ethernet(0x8100).Be16(1).Be16(0x0800).Zeros(40), 25, 18, 4},
        {Wire{}.Ethernet(0x8100).Be16(1).Be16(60).Bytes({0xAA}).Zeros(40), 26, 26, 4},
        {Wire{}.Ethernet(0x8100).Be16(1).Be16(0x8906).Zeros(60), 10, 64, 0},
        {Wire{}.Ethernet(0x0800).Zeros(40), 3, 14, 0},
        {Wire{}.Ethernet(60).Zeros(40), 1, 14, 0},
        {Wire{}.Ethernet(0x8887).Zeros(40), 2, 48, 0},
    };
    for (const Row& row : rows) {
        u32 type = 0;
        EXPECT_EQ(_TevoGetL2HeaderLength(row.frame.bytes.data(), static_cast<u16>(row.frame.size()), &type),
                  row.length);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(_TevoGetL2HeaderType(row.frame.bytes.data(), static_cast<u16>(row.frame.size()), &type),
                  row.offset)
            << "class " << row.type;
    }
}

TEST(ReceivedPacketParser, ClassificationAndNumberSets) {
    const Wire diagnostic = Wire{}.Ethernet(0x8887).Zeros(40);
    u32 position = 0, protocol = 77, payload = 0, l3Length = 0, l2 = 0, l3 = 0;
    EXPECT_FALSE(_TevoClassifyL3Header(diagnostic.bytes.data(), static_cast<u16>(diagnostic.size()), &position,
                                       &protocol, &payload, &l3Length, &l2, &l3));
    EXPECT_EQ(payload, 48u);
    EXPECT_EQ(l2, 2u);
    EXPECT_EQ(protocol, 77u) << "no layer-3 value is set without an IP version";

    const Wire v6 = Wire{}.Ethernet(0x86DD).Ipv6(0).Extension(17, 6).Udp(1, 2);
    EXPECT_TRUE(_TevoClassifyL3Header(v6.bytes.data(), static_cast<u16>(v6.size()), &position, &protocol, &payload,
                                      &l3Length, &l2, &l3));
    EXPECT_EQ(position, 14u);
    EXPECT_EQ(protocol, 17u);
    EXPECT_EQ(l3Length, 48u);
    EXPECT_EQ(l3, 32u);

    for (u32 n = 0; n < 256; n++) {
        const bool extension = n == 0 || n == 43 || n == 44 || n == 50 || n == 51 || n == 60;
        const bool upper = n == 6 || n == 17 || n == 59 || n == 132 || n == 254;
        EXPECT_EQ(_TevoIsIpv6ExtensionHeader(n) != 0, extension) << n;
        EXPECT_EQ(_TevoIsUpperLayerProtocol(n) != 0, upper) << n;
    }
}

TEST(ReceivedPacketParser, IpVersionOfAHostOrderFrame) {
    u8 frame[64] = {};
    SetHost16(frame + 12, 0x0800);
    SetHost16(frame + 14, 0x4500);
    EXPECT_EQ(_TevoGetIpVersion(frame, sizeof frame, 1), 4u);
    SetHost16(frame + 14, 0);
    SetHost32(frame + 14, 0x60000000u);
    EXPECT_EQ(_TevoGetIpVersion(frame, sizeof frame, 1), 6u);
    SetHost32(frame + 14, 0x12345678u);
    EXPECT_EQ(_TevoGetIpVersion(frame, sizeof frame, 1), 0u);
    // Flag 0 places the layer-3 header by the wire-order layer-2 length: 0x0008 read big-endian is an
    // 802.3 length, so the header is taken at 14 all the same.
    SetHost16(frame + 14, 0x4500);
    EXPECT_EQ(_TevoGetIpVersion(frame, sizeof frame, 0), 4u);
    EXPECT_EQ(_TevoGetIpVersion(frame, 14, 1), 0u) << "nothing of the layer-3 header was received";
}

// Every prefix of well-formed frames: the parser stays inside what was received (the buffers are
// exactly that long) and never answers an offset past it.
TEST(ReceivedPacketParser, TruncatedFramesAreReadOnlyUpToTheirLength) {
    const std::vector<Wire> frames = {
        Wire{}.Ethernet(0x0800).Ipv4(17).Udp(2049, 1022).Be32(0).Be32(1).Be32(0).Be32(8).Zeros(40),
        Wire{}.Ethernet(0x0800).Ipv4(6).Tcp(1021, 2049).Be32(0).Be32(0).Be32(2).Zeros(60),
        Wire{}.Ethernet(0x86DD).Ipv6(0).Extension(43, 6).Extension(41, 2).Ipv6(60).Extension(6, 4).Tcp(1, 2),
        Wire{}.Ethernet(0x0800).Ipv4(132).Be16(1).Be16(2).Be32(7).Be32(0).Bytes({0, 0}).Be16(20).Zeros(16),
        Wire{}.Ethernet(0x8100).Be16(1).Be16(0x86DD).Ipv6(4).Ipv4(51).Zeros(40),
    };
    for (const Wire& w : frames) {
        for (u32 length = 0; length <= w.size(); length++) {
            const Exact frame(w.bytes, length);
            const u16 received = static_cast<u16>(length);
            u64 chain = 0;
            EXPECT_LE(_TevoParsePacketHeaders(frame.data.get(), received, &chain), length);
            u32 type = 0;
            EXPECT_LE(_TevoGetL2HeaderLength(frame.data.get(), received, &type), length);
            EXPECT_LE(_TevoParseIpv4Headers(frame.data.get(), received, &type, &chain), length);
            EXPECT_LE(_TevoParseIpv6Headers(frame.data.get(), received, &type, &chain), length);
            EXPECT_LE(_TevoParseRpcHeader(frame.data.get(), received, 42, TEVO_HEADER_TCP, &type), length);
            (void)_TevoGetIpv6HeaderLength(frame.data.get(), received, 14, &type);
            (void)_TevoGetSctpHeaderLength(frame.data.get(), received, 34);
            (void)_TevoGetIpVersion(frame.data.get(), received, 1);
        }
    }
    EXPECT_EQ(_TevoParsePacketHeaders(nullptr, 100, nullptr), 0u);
}

TEST(ReceivedPacketParser, CraftedHeadersEndTheWalk) {
    struct Row {
        const char* name;
        Wire frame;
        u32 payload;
    };
    const Row rows[] = {
        // An IPv4 header inside IPv4 with a header length of 0 would never move the walk on.
        {"inner IHL 0", Wire{}.Ethernet(0x0800).Ipv4(4).Bytes({0x40, 0}).Zeros(30), 34},
        {"outer IHL 0", Wire{}.Ethernet(0x0800).Bytes({0x40, 0}).Zeros(6).Bytes({64, 6}).Zeros(30), 14},
        // IPv4 in IPv4 nested past what the parser follows.
        {"deep nesting", [] {
             Wire w = Wire{}.Ethernet(0x0800);
             for (u32 i = 0; i < TEVO_PARSER_MAX_NESTING + 4; i++) {
                 w.Ipv4(4);
             }
             return w.Ipv4(17).Udp(1, 2);
         }(),
         14 + 20 * (TEVO_PARSER_MAX_NESTING + 2)},
        // Extension headers that claim more than the frame holds.
        {"long extension", Wire{}.Ethernet(0x86DD).Ipv6(0).Bytes({6, 250}).Zeros(6), 62},
        // An RPC reply whose verifier length is enormous.
        {"RPC lengths", Wire{}.Ethernet(0x0800).Ipv4(17).Udp(2049, 1).Be32(0).Be32(1).Be32(0).Be32(0xFFFFFFFF).Zeros(8),
         14 + 20 + 8 + 24},
        {"RPC credential", Wire{}.Ethernet(0x0800).Ipv4(17).Udp(1, 2049).Be32(0).Be32(2).Zeros(12).Be32(0xFFFFFFF0).Zeros(8),
         14 + 20 + 8 + 32},
    };
    for (const Row& row : rows) {
        const Exact frame(row.frame.bytes, row.frame.size());
        EXPECT_EQ(_TevoParsePacketHeaders(frame.data.get(), static_cast<u16>(frame.size), nullptr), row.payload)
            << row.name;
    }
}

} // namespace
