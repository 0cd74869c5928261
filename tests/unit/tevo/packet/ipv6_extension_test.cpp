// IPv6 extension headers and the next-header number of the IPv6 header default.
#include <algorithm>

#include "packet_fixture.h"

namespace {

using namespace packettest;

// An extension header has two bytes in front of its data and is padded to a multiple of 8. With 5
// bytes of data, 2 + 5 = 7 leaves one byte for Pad1. With none, six bytes are left and PadN writes
// type 1, length 4 and four zeros.
TEST(Ipv6Extensions, PaddingToEightBytes) {
    struct Row {
        u8 dataLength;
        std::vector<u8> tail; // the bytes after the data
        u32 size;
    };
    const Row rows[] = {
        {6, {}, 8},
        {5, {0}, 8},                // Pad1
        {0, {1, 4, 0, 0, 0, 0}, 8}, // PadN of 6 bytes
        {12, {1, 0}, 16},           // PadN of 2 bytes
        {14, {}, 16},
    };
    for (const Row& row : rows) {
        BareNode n;
        n.Push({TEVO_HEADER_IPV6});
        TEVO_PACKET_HEADER* ip = n.record(0);
        // The filling differs from any padding byte, so misplaced data would show up in the tail.
        std::vector<u8> data(row.dataLength, 0xD5);
        // The result is the whole length of the IPv6 header with its extensions, 40 bytes plus the
        // padded size.
        EXPECT_EQ(_TevoAddIpv6ExtensionHeader(ip, row.dataLength, data.data(), 1), 40u + row.size);
        const TEVO_IPV6_OPTIONS& area = ip->Options.Ipv6;
        EXPECT_EQ(area.ExtensionLength, row.size);
        EXPECT_EQ(area.ExtensionCount, 1u);
        EXPECT_EQ(area.ExtensionPresent, 1u);
        // Byte 1 holds the length of the data in bytes, 12 in the fourth row, and not the count of
        // 8-byte units that IPv6 uses on the wire.
        EXPECT_EQ(area.ExtensionHeaders[1], row.dataLength);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), area.ExtensionHeaders + 2));
        EXPECT_EQ(
            std::vector<u8>(area.ExtensionHeaders + 2 + row.dataLength, area.ExtensionHeaders + row.size),
            row.tail)
            << "data length " << int(row.dataLength);
    }
}

TEST(Ipv6Extensions, HeadersChainTheirNextHeaderNumbers) {
    BareNode n;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV6});
    TEVO_PACKET_HEADER* ip = n.record(1);
    ASSERT_EQ(ip->Header[6], 6u);
    // The sizes are 2 + 6 = 8, 2 + 20 = 22 padded to 24, and 2 + 1 = 3 padded to 8. The headers
    // therefore start at 0, 8 and 32, where the next-header bytes are checked below. Null data is
    // accepted.
    EXPECT_EQ(_TevoAddIpv6ExtensionHeader(ip, 6, nullptr, 0), 48u);  // hop-by-hop, 8 bytes
    EXPECT_EQ(_TevoAddIpv6ExtensionHeader(ip, 20, nullptr, 2), 72u); // routing, 24 bytes
    EXPECT_EQ(_TevoAddIpv6ExtensionHeader(ip, 1, nullptr, 5), 80u);  // fragment, 8 bytes
    const u8* area = ip->Options.Ipv6.ExtensionHeaders;
    EXPECT_EQ(ip->Header[6], 0u) << "IPv6 names the first";
    EXPECT_EQ(area[0], 43u) << "each names the next";
    EXPECT_EQ(area[8], 44u);
    EXPECT_EQ(area[32], 6u) << "the last names the transport the IPv6 header named before";
    EXPECT_EQ(_TevoGetLastIpv6ExtensionOffset(ip), 32u);
    EXPECT_EQ(ip->Options.Ipv6.ExtensionCount, 3u);

    // The first number is the kind passed by the caller and the second the protocol number written
    // into the chain. Kind 6 has no entry of its own and gives 254.
    const std::pair<u32, u8> kinds[] = {{0, 0}, {1, 60}, {2, 43}, {3, 51}, {4, 50}, {5, 44}, {6, 254}};
    for (auto [kind, number] : kinds) {
        EXPECT_EQ(_TevoGetIpv6ExtensionType(kind), number);
    }
    EXPECT_EQ(_TevoAddIpv6ExtensionHeader(nullptr, 1, nullptr, 0), 0u);
}

// The option area of another header is that header's own data: an extension header is never written
// into it.
TEST(Ipv6Extensions, OnlyAnIpv6RecordTakesExtensionHeaders) {
    BareNode n;
    n.Push({TEVO_HEADER_SCTP, TEVO_HEADER_IPV4});
    for (u32 index : {0u, 1u}) {
        TEVO_PACKET_HEADER* record = n.record(index);
        // A refusal returns the record's length unchanged, so the caller sees no growth; the byte
        // copy below shows that nothing else moved.
        const u32 length = record->Length;
        std::vector<u8> before(reinterpret_cast<u8*>(record),
                               reinterpret_cast<u8*>(record) + sizeof(*record));
        EXPECT_EQ(_TevoAddIpv6ExtensionHeader(record, 6, nullptr, 0), length) << index;
        EXPECT_EQ(std::memcmp(before.data(), record, before.size()), 0) << "record " << index << " unchanged";
        EXPECT_EQ(_TevoGetLastIpv6ExtensionOffset(record), 0u);
    }
}

TEST(Ipv6Extensions, AHeaderThatWouldOverflowTheAreaIsRefused) {
    BareNode n;
    n.Push({TEVO_HEADER_IPV6});
    TEVO_PACKET_HEADER* ip = n.record(0);
    // Each header takes 2 + 254 = 256 bytes, and 8 * 256 = 2048 fills the area to the last byte.
    for (int i = 0; i < 8; i++) {
        (void)_TevoAddIpv6ExtensionHeader(ip, 254, nullptr, 1); // 256 bytes each
    }
    ASSERT_EQ(ip->Options.Ipv6.ExtensionLength, 2048u);
    std::vector<u8> before(reinterpret_cast<u8*>(ip), reinterpret_cast<u8*>(ip) + sizeof(*ip));
    // Even a header without data needs 8 bytes, so it no longer fits. The result is the old
    // length, 40 + 2048.
    EXPECT_EQ(_TevoAddIpv6ExtensionHeader(ip, 0, nullptr, 1), 40u + 2048);
    EXPECT_EQ(std::memcmp(before.data(), ip, before.size()), 0) << "nothing changes";

    // A header whose padding ends exactly at the end of the area still fits, padding written.
    BareNode m;
    m.Push({TEVO_HEADER_IPV6});
    TEVO_PACKET_HEADER* ip2 = m.record(0);
    // Seven headers take 1792 bytes, and the 248 after them bring the area to 2040, leaving room
    // for exactly one of the smallest size.
    for (int i = 0; i < 7; i++) {
        (void)_TevoAddIpv6ExtensionHeader(ip2, 254, nullptr, 1);
    }
    (void)_TevoAddIpv6ExtensionHeader(ip2, 246, nullptr, 1); // 248 bytes: 2040 used
    // A non-zero byte is planted at the end, because the area may already be zero there and a
    // missing Pad1 would go unnoticed. The header covers 2040 + 2 + 5 = 2047 bytes, so the padding
    // is this last byte.
    ip2->Options.Ipv6.ExtensionHeaders[2047] = 0xEE;
    EXPECT_EQ(_TevoAddIpv6ExtensionHeader(ip2, 5, nullptr, 1), 40u + 2048);
    EXPECT_EQ(ip2->Options.Ipv6.ExtensionHeaders[2047], 0u) << "Pad1";
    EXPECT_EQ(ip2->Options.Ipv6.ExtensionCount, 9u);
    EXPECT_EQ(_TevoGetLastIpv6ExtensionOffset(ip2), 2040u);
}

// The IPv6 header has its own table: an inner header without an entry gives 254 and none at all
// gives 59, where the IPv4 protocol lookup gives 253 for both.
TEST(Ipv6Extensions, NextHeaderOfTheIpv6Default) {
    struct Row {
        u32 inner;
        u8 next;
    };
    const Row rows[] = {
        {TEVO_HEADER_IPV4, 4},       {TEVO_HEADER_IPV6, 41},   {TEVO_HEADER_AH, 51},  {TEVO_HEADER_ESP, 50},
        {TEVO_HEADER_VAXT3, 50},     {TEVO_HEADER_TCP, 6},     {TEVO_HEADER_UDP, 17}, {TEVO_HEADER_SCTP, 132},
        {TEVO_HEADER_RPC_CALL, 254}, {TEVO_HEADER_NVGRE, 254},
    };
    for (const Row& row : rows) {
        BareNode n;
        n.Push({row.inner});
        EXPECT_EQ(_TevoAddHeader(n.get(), TEVO_HEADER_IPV6)->Header[6], row.next) << row.inner;
    }
    BareNode first;
    EXPECT_EQ(_TevoAddHeader(first.get(), TEVO_HEADER_IPV6)->Header[6], 59u) << "innermost: no next header";

    // An IPv6 header that already chains extension headers keeps naming the first.
    BareNode n;
    // NVGRE alone would give 254. After an extension header of kind 1 is added, the answer must be
    // 60, so the chain is looked at before the record inside.
    n.Push({TEVO_HEADER_NVGRE, TEVO_HEADER_IPV6});
    (void)_TevoAddIpv6ExtensionHeader(n.record(1), 6, nullptr, 1);
    EXPECT_EQ(_TevoGetNextHeaderValue(n.get(), 1), 60u);
    EXPECT_EQ(_TevoGetNextHeaderValue(n.get(), 0), 59u);
    // Index 8 is past the last record and gets the same answer as an innermost header or a null
    // node.
    EXPECT_EQ(_TevoGetNextHeaderValue(n.get(), 8), 59u);
    EXPECT_EQ(_TevoGetNextHeaderValue(nullptr, 1), 59u);
}

} // namespace
