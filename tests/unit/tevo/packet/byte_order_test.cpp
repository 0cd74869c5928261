// Header byte order of built frames, single-header conversions, custom header fields and the frame
// conversions of frames built outside the stack.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// Types are pushed in order, so record 0 is the innermost header and the last one pushed comes
// first in the written frame. The name only labels failure messages.
struct Chain {
    const char* name;
    std::vector<u32> types; // innermost first
};

// Extra content for the records a chain pushes, so that every converted field has bytes to turn.
void Decorate(BareNode& n) {
    TEVO_TXRX_PARAMETERS params = {};
    params.PacketSize = 100;
    for (u32 i = 0; i < n.count(); i++) {
        TEVO_PACKET_HEADER* r = n.record(i);
        // Only zero bytes are filled, so values the push already stored keep their non-zero bytes.
        // This runs before the switch below, so the SCTP chunks added there are not overwritten; a
        // chunk length of 10 has a zero high byte that the fill would otherwise turn into a
        // different length.
        for (u32 b = 0; b < r->Length && b < TEVO_HEADER_BYTES; b++) {
            r->Header[b] = r->Header[b] != 0 ? r->Header[b] : static_cast<u8>(0x10 + b);
        }
        switch (r->Type) {
        case TEVO_HEADER_SCTP: {
            const u8 value[6] = {1, 2, 3, 4, 5, 6};
            _TevoAddSctpChunk(n.get(), &params, 7, TEVO_SCTP_CHUNK_DATA, nullptr, 0);
            // Six value bytes plus the 4-byte chunk header give a chunk length of 10, which is not
            // a multiple of 4. The next chunk therefore starts after 2 bytes of padding, and a
            // walk that ignored padding would miss it.
            _TevoAddSctpChunk(n.get(), &params, 0, 1, value, 6);
            u8 sack[28];
            for (u32 b = 0; b < 28; b++) {
                // Distinct consecutive bytes make a turned field recognisable: the first four, 60
                // 61 62 63, read as 0x63626160 in host order.
                sack[b] = static_cast<u8>(0x60 + b);
            }
            _TevoAddSctpChunk(n.get(), &params, 0, 3, sack, 28);
            break;
        }
        case TEVO_HEADER_IPV6:
            (void)_TevoAddIpv6ExtensionHeader(r, 5, reinterpret_cast<const u8*>("abcde"), 1);
            break;
        case TEVO_HEADER_RPC_CALL:
            // The fill also covers the length fields, so they must be set afterwards, or they
            // would read 0x33333333. The record length depends on both and is computed last. The
            // reply case below follows the same order.
            std::memset(r->Header, 0x33, TEVO_HEADER_BYTES);
            SetHost32(r->Header + TEVO_RPC_CALL_CREDENTIAL_LENGTH, 5);
            SetHost32(r->Header + TEVO_RPC_CALL_VERIFIER_LENGTH, 3);
            r->Length = _TevoGetRpcRecordLength(n.get(), i);
            break;
        case TEVO_HEADER_RPC_REPLY:
            std::memset(r->Header, 0x44, TEVO_HEADER_BYTES);
            SetHost32(r->Header + TEVO_RPC_REPLY_VERIFIER_LENGTH, 2);
            r->Length = _TevoGetRpcRecordLength(n.get(), i);
            break;
        default:
            break;
        }
    }
}

TEST(HeaderByteOrder, ConvertingTwiceGivesTheFrameBack) {
    const Chain chains[] = {
        {"TCP/IPv4/Ethernet", {TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET}},
        {"UDP/IPv6/802.1Q", {TEVO_HEADER_UDP, TEVO_HEADER_IPV6, TEVO_HEADER_VLAN}},
        {"SCTP/IPv4/SNAP", {TEVO_HEADER_SCTP, TEVO_HEADER_IPV4, TEVO_HEADER_SNAP}},
        {"RPC call/TCP/IPv4/802.3",
         {TEVO_HEADER_RPC_CALL, TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_8023}},
        {"RPC reply/UDP/IPv4/802.1Q SNAP",
         {TEVO_HEADER_RPC_REPLY, TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_VLAN_SNAP}},
        {"ESP/AH/IPv4/Ethernet", {TEVO_HEADER_ESP, TEVO_HEADER_AH, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET}},
        {"PTP/Ethernet", {TEVO_HEADER_PTP, TEVO_HEADER_ETHERNET}},
        {"FCoE with device header", {TEVO_HEADER_FCOE_DEVICE}},
        {"FCoE", {TEVO_HEADER_FCOE_SOF_D}},
        {"VXLAN tunnel",
         {TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_VLAN, TEVO_HEADER_VXLAN, TEVO_HEADER_UDP,
          TEVO_HEADER_IPV4, TEVO_HEADER_VLAN}},
        {"NVGRE tunnel",
         {TEVO_HEADER_UDP, TEVO_HEADER_IPV6, TEVO_HEADER_ETHERNET, TEVO_HEADER_NVGRE, TEVO_HEADER_IPV4,
          TEVO_HEADER_VLAN}},
        {"Vaxt3", {TEVO_HEADER_TCP, TEVO_HEADER_VAXT3, TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET}},
        {"Vaxt2", {TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_VAXT2}},
        {"Ploe", {TEVO_HEADER_IPV4, TEVO_HEADER_PLOE}},
    };
    for (const Chain& chain : chains) {
        BareNode n;
        for (u32 type : chain.types) {
            // A failed ASSERT leaves the whole test, so the chains after the failing one are not
            // run.
            ASSERT_NE(_TevoAddHeader(n.get(), type), nullptr) << chain.name;
        }
        Decorate(n);
        u8 frame[4096];
        // The last 40 bytes of the frame are payload, which lets the check below compare them
        // separately from the headers.
        const u32 length = WriteFrame(n.get(), frame, 40);
        std::vector<u8> original(frame, frame + length);
        // The first conversion reads lengths and types in host order, while the second, through
        // the packet function, has to find the same headers from fields that are already turned. A
        // field handled in only one direction shows up in the final comparison.
        ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), n.count(), frame), 0u) << chain.name;
        // Without this check, a pair of conversions that did nothing would also pass the round
        // trip.
        EXPECT_NE(std::memcmp(original.data(), frame, length), 0) << chain.name << ": something turned";
        EXPECT_EQ(std::memcmp(original.data() + length - 40, frame + length - 40, 40), 0)
            << chain.name << ": the payload is not touched";
        ASSERT_EQ(_TevoSwapPacketByteOrder(n.get(), n.count(), frame), 0u);
        EXPECT_EQ(std::memcmp(original.data(), frame, length), 0) << chain.name << ": back as it was";
    }
}

TEST(HeaderByteOrder, SctpChunksAreWalkedInEitherOrder) {
    BareNode n;
    n.Push({TEVO_HEADER_SCTP});
    // Decorating before the outer headers are pushed adds the chunks to the SCTP record and leaves
    // the IPv4 and Ethernet records as pushed.
    Decorate(n);
    n.Push({TEVO_HEADER_IPV4, TEVO_HEADER_ETHERNET});
    u8 frame[512];
    const u32 length = WriteFrame(n.get(), frame, 0);
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 3, frame), 0u);
    // 14 bytes of Ethernet and 20 of IPv4 put SCTP at 34, and its 12-byte common header puts the
    // first chunk at 46.
    const u8* chunks = frame + 34 + 12;
    EXPECT_EQ(Wire16(chunks + 2), 56u) << "DATA";
    EXPECT_EQ(chunks[56], 1u);
    EXPECT_EQ(Wire16(chunks + 56 + 2), 10u) << "INIT, walked past the DATA chunk";
    // DATA takes 56 bytes and INIT takes 10 padded to 12, so SACK starts at 56 + 12 = 68. Its
    // length is 4 + 28 = 32.
    EXPECT_EQ(Wire16(chunks + 68 + 2), 32u) << "SACK, past the padded INIT";
    EXPECT_EQ(Wire32(chunks + 68 + 4), 0x63626160u) << "its cumulative TSN turned";
    u8 back[512];
    std::memcpy(back, frame, length);
    // The same function runs on a frame already in wire order, so the walk must get the right
    // chunk lengths from turned bytes too. Reading 56 in the wrong order would give 0x3800 and run
    // past the frame.
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 3, back), 0u);
    EXPECT_EQ(Host16(back + 46 + 68 + 2), 32u);
    EXPECT_EQ(Host32(back + 46 + 68 + 4), 0x63626160u) << "back in host order";
    EXPECT_EQ(Host16(back + 46 + 2), 56u);
}

TEST(HeaderByteOrder, FieldsThatTravelAsStored) {
    BareNode n;
    n.Push({TEVO_HEADER_PTP, TEVO_HEADER_ETHERNET});
    u8 frame[128];
    (void)WriteFrame(n.get(), frame, 0);
    ASSERT_EQ(_TevoSwapHeaderByteOrder(n.get(), 2, frame), 0u);
    EXPECT_EQ(Wire16(frame + 12), 0x88F7u);
    EXPECT_EQ(Wire16(frame + 14 + 28), 0x0140u) << "the port number turns";
    // Reading the field in host order after the conversion shows that its two bytes stayed where
    // they were stored.
    EXPECT_EQ(Host16(frame + 14 + 30), 0xABCDu) << "the sequence id does not";

    // RPC call over TCP with a 5-byte credential: the verifier length sits at header offset 34.
    BareNode m;
    m.Push({TEVO_HEADER_RPC_CALL, TEVO_HEADER_TCP});
    SetHost32(m.record(0)->Header + TEVO_RPC_CALL_CREDENTIAL_LENGTH, 5);
    std::memcpy(m.record(0)->Header + TEVO_RPC_CALL_CREDENTIAL, "creds", 5);
    SetHost32(m.record(0)->Header + TEVO_RPC_CALL_VERIFIER_LENGTH, 3);
    // Computed only after both lengths are set, since they determine the result, here 68 bytes.
    m.record(0)->Length = _TevoGetRpcRecordLength(m.get(), 0);
    ASSERT_EQ(m.record(0)->Length, 4u + 28 + 6 + 6 + 24);
    (void)WriteFrame(m.get(), frame, 0);
    u8* rpc = frame + 20;
    EXPECT_EQ(_TevoSwapHeaderByteOrder(m.get(), 2, frame), 0u);
    EXPECT_EQ(Wire32(rpc + 24), 5u);
    EXPECT_EQ(std::memcmp(rpc + 28, "creds", 5), 0);
    // The credential occupies offsets 28 to 32, so one pad byte precedes this field. A conversion
    // that stepped by the bare length of 5 would turn the wrong four bytes.
    EXPECT_EQ(Wire32(rpc + 34), 3u);
    EXPECT_EQ(Wire32(rpc + 12), 100963u);
}

TEST(HeaderByteOrder, CountsOutsideTheStackChangeNothing) {
    BareNode n;
    n.Push({TEVO_HEADER_UDP, TEVO_HEADER_IPV4});
    u8 frame[64] = {1, 2, 3};
    u8 copy[64];
    std::memcpy(copy, frame, sizeof frame);
    // The stack holds two headers, so 0 and 9 are both out of range. This function reports that,
    // and a null stack, with 1; the packet variant returns 0 for a count of 0.
    EXPECT_EQ(_TevoSwapHeaderByteOrder(n.get(), 0, frame), 1u);
    EXPECT_EQ(_TevoSwapHeaderByteOrder(n.get(), 9, frame), 1u);
    EXPECT_EQ(_TevoSwapHeaderByteOrder(nullptr, 2, frame), 1u);
    EXPECT_EQ(_TevoSwapPacketByteOrder(n.get(), 0, frame), 0u);
    EXPECT_EQ(std::memcmp(copy, frame, sizeof frame), 0);
}

TEST(HeaderByteOrder, SingleHeaders) {
    u8 vlan[18] = {};
    SetHost16(vlan + 12, 0x8100);
    SetHost16(vlan + 14, 0x2064);
    SetHost16(vlan + 16, 0x0800);
    _TevoSwapVlanHeaderByteOrder(vlan);
    EXPECT_EQ(std::memcmp(vlan + 12, "\x81\x00\x20\x64\x08\x00", 6), 0);

    // Type and code are single bytes and stay in place; only the three 16-bit fields after them
    // turn.
    u8 icmp[8] = {8, 0};
    SetHost16(icmp + 2, 0x1234);
    SetHost16(icmp + 4, 0x5678);
    SetHost16(icmp + 6, 0x9ABC);
    _TevoSwapIcmpEchoHeaderByteOrder(icmp);
    EXPECT_EQ(std::memcmp(icmp, "\x08\x00\x12\x34\x56\x78\x9A\xBC", 8), 0);

    u8 congestion[64];
    for (u32 i = 0; i < 64; i++) {
        // Each byte holds its own index, so an expected value names the position the byte came
        // from.
        congestion[i] = static_cast<u8>(i);
    }
    _TevoSwapCongestionFrameByteOrder(congestion, 1);
    EXPECT_EQ(std::memcmp(congestion + 12, "\x0D\x0C\x0F\x0E\x11\x10\x13\x12", 8), 0);
    // Bytes 20 to 27 turn as one 8-byte field, unlike the 16-bit pairs before them.
    EXPECT_EQ(std::memcmp(congestion + 20, "\x1B\x1A\x19\x18\x17\x16\x15\x14", 8), 0);
    // Two 16-bit fields are followed by the single 32-bit word that the count of 1 asks for. The
    // last byte, 0x24, lies beyond that word and stays.
    EXPECT_EQ(std::memcmp(congestion + 28, "\x1D\x1C\x1F\x1E\x23\x22\x21\x20\x24", 9), 0);
    for (u32 i = 0; i < 64; i++) {
        // The first call moved bytes around, so the index pattern is restored before the second.
        congestion[i] = static_cast<u8>(i);
    }
    _TevoSwapCongestionFrameByteOrder(congestion, 100);
    // From offset 32, 28 bytes or 7 words fit before 60, so a count of 100 is cut to 7. The run is
    // reversed end to end: byte 32 receives 59, where turning each word separately would give 35.
    EXPECT_EQ(congestion[32], 59u) << "at most the words that end inside the 60-byte frame";
    EXPECT_EQ(congestion[59], 32u);
    EXPECT_EQ(congestion[60], 60u);
}

TEST(CustomFields, CopiedIntoTheRecords) {
    TEVO_TXRX_PARAMETERS params = {};
    params.CustomIpv4SourceAddress = 0x0A000001;
    params.CustomIpv4DestinationAddress = 0x0A000002;
    params.CustomIpv4FlagsAndFragment = 0x4000;
    // One value serves both IP versions: the IPv4 copy takes the high byte, 0x40, and the IPv6
    // copy the low byte, 0x01.
    params.CustomTtlHopLimit = 0x4001;
    params.CustomL4SourcePort = 5000;
    params.CustomL4DestinationPort = 6000;
    params.CustomTcpOffsetAndFlags = 0x5012;
    for (u32 i = 0; i < 16; i++) {
        params.CustomIpv6SourceAddress[i] = static_cast<u8>(0xA0 + i);
        params.CustomIpv6DestinationAddress[i] = static_cast<u8>(0xB0 + i);
    }
    params.CustomLlcDsap = 0x42;
    params.CustomLlcSsap = 0x43;
    std::memcpy(params.CustomSnapOui, "\x00\x10\x20", 3);

    BareNode n;
    // Set before the push, because the TCP record takes its sequence number from the stack when it
    // is added.
    n.stack()->TcpSequenceNumber = 0x11111111;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_UDP, TEVO_HEADER_IPV6, TEVO_HEADER_SNAP});
    TEVO_PACKET_HEADER* tcp = n.record(0);
    SetHost32(tcp->Header + 8, 0x22222222);
    _TevoCopyTcpParameters(&params, tcp);
    EXPECT_EQ(Host16(tcp->Header), 5000u);
    EXPECT_EQ(Host16(tcp->Header + 2), 6000u);
    EXPECT_EQ(Host16(tcp->Header + 12), 0x5012u);
    EXPECT_EQ(Host32(tcp->Header + 4), 0x11111111u) << "sequence number untouched";
    EXPECT_EQ(Host32(tcp->Header + 8), 0x22222222u) << "acknowledgement untouched";

    TEVO_PACKET_HEADER* v4 = n.record(1);
    _TevoCopyIpv4Parameters(&params, v4);
    EXPECT_EQ(Host32(v4->Header + 12), 0x0A000001u);
    EXPECT_EQ(Host32(v4->Header + 16), 0x0A000002u);
    EXPECT_EQ(Host16(v4->Header + 6), 0x4000u);
    // TTL and protocol are checked as one host-order 16-bit word, with TTL in the high byte.
    // Protocol 6 comes from the TCP header inside.
    EXPECT_EQ(Host16(v4->Header + 8), 0x4006u) << "TTL 0x40, protocol kept";

    TEVO_PACKET_HEADER* udp = n.record(2);
    _TevoCopyUdpParameters(&params, udp);
    EXPECT_EQ(Host16(udp->Header), 5000u);
    EXPECT_EQ(Host16(udp->Header + 2), 6000u);
    EXPECT_EQ(Host16(udp->Header + 4), 8u);

    TEVO_PACKET_HEADER* v6 = n.record(3);
    _TevoCopyIpv6Parameters(&params, v6);
    EXPECT_EQ(std::memcmp(v6->Header + 8, params.CustomIpv6SourceAddress, 16), 0) << "all 16 bytes";
    EXPECT_EQ(std::memcmp(v6->Header + 24, params.CustomIpv6DestinationAddress, 16), 0);
    // In the IPv6 record, next header and hop limit are checked as separate bytes, so no byte pair
    // is involved as in IPv4.
    EXPECT_EQ(v6->Header[7], 0x01u) << "hop limit from the low byte";
    EXPECT_EQ(v6->Header[6], 17u);

    TEVO_PACKET_HEADER* snap = n.record(4);
    _TevoCopySnapParameters(&params, snap);
    EXPECT_EQ(std::memcmp(snap->Header + 14, "\x42\x43\x03\x00\x10\x20", 6), 0) << "control byte kept";

    // Nothing is compared after these calls; the step passes if a null argument on either side
    // returns without a crash.
    _TevoCopyTcpParameters(nullptr, tcp);
    _TevoCopyIpv4Parameters(&params, nullptr);
}

} // namespace
