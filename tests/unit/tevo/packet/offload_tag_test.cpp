// The Vaxt2, Vaxt3 and Ploe tag headers, shaped by the adapter's tag settings.
#include <vector>

#include "packet_fixture.h"

namespace {

using namespace packettest;

class OffloadTagTest : public AdapterNodeTest {
  protected:
    void SetUp() override {
        AdapterNodeTest::SetUp();
        Open();
        _TevoSeedRandom();
        g_tags.tagModeCalls = 0;
        g_tags.setCalls = 0;
    }
    TEVO_OFFLOAD_TAG_HEADER* Tag(TEVO_PACKET_HEADER* r) {
        return reinterpret_cast<TEVO_OFFLOAD_TAG_HEADER*>(r->Header);
    }
};

TEST_F(OffloadTagTest, Vaxt2LengthFollowsTheCommandWordsAndVlanTags) {
    g_tags.words[0][0] = 3u << 18; // three command words
    g_tags.words[0][1] = 0xFFFF88B5u;
    ASSERT_NE(_TevoAddHeader(node, TEVO_HEADER_IPV4), nullptr);
    SeedForVlanTags(0);
    TEVO_PACKET_HEADER* r = _TevoAddHeader(node, TEVO_HEADER_VAXT2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Type, TEVO_HEADER_VAXT2);
    EXPECT_EQ(r->Length, 22u);
    EXPECT_EQ(g_tags.tagModeCalls, 1);
    EXPECT_EQ(g_tags.tagMode, 0);
    TEVO_OFFLOAD_TAG_HEADER* tag = Tag(r);
    EXPECT_EQ(std::memcmp(tag->FirstAddress, kNodeMac, 6), 0);
    EXPECT_EQ(std::memcmp(tag->SecondAddress, "\xFF\xFF\xFF\xFF\xFF\xFF", 6), 0);
    EXPECT_EQ(tag->VlanTagCount, 0u);
    EXPECT_EQ(tag->TagEtherType, 0x88B5u);
    EXPECT_EQ(tag->InnerEtherType, 0x0800u);
    EXPECT_EQ(tag->CommandWordCount, 3u);
    EXPECT_EQ(r->Options.Tag.Value, 0u);
    EXPECT_EQ(_TevoGetL3HeaderOffset(node, nullptr), 22u) << "the tag is where the layer-2 headers end";

    (void)_TevoClearHeaderStack(node);
    ASSERT_NE(_TevoAddHeader(node, TEVO_HEADER_IPV6), nullptr);
    SeedForVlanTags(2);
    r = _TevoAddHeader(node, TEVO_HEADER_VAXT2);
    EXPECT_EQ(r->Length, 30u);
    EXPECT_EQ(g_tags.tagMode, 1) << "two stacked tags need the adapter's two-tag mode";
    EXPECT_EQ(Tag(r)->VlanTagControl[0], 0x001Eu);
    EXPECT_EQ(Tag(r)->VlanTagControl[1], 0x0064u);
    EXPECT_EQ(Tag(r)->InnerEtherType, 0x86DDu);
}

TEST_F(OffloadTagTest, CommandAndSkipLengthsAboveTheLimitsBecomeZero) {
    _HwaSetDebugMask(HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS);
    (void)DebugBodies();
    g_tags.bits[0] = 17;
    g_tags.words[0][0] = 0x7C0000; // 62 Vaxt2 command words
    g_tags.words[1][1] = 0x780000; // 60 Vaxt3 command words
    g_tags.words[2][0] = 0x7C0000; // 62 Ploe skip words
    SeedForVlanTags(0);
    EXPECT_EQ(_TevoAddHeader(node, TEVO_HEADER_VAXT2)->Length, 16u);
    EXPECT_EQ(_TevoAddHeader(node, TEVO_HEADER_VAXT3)->Length, 16u);
    SeedForVlanTags(0);
    EXPECT_EQ(_TevoAddHeader(node, TEVO_HEADER_PLOE)->Length, 14u + 2);
    const std::vector<std::string> expected = {
        "Error: Vaxt2 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n",
        "CmdTagLength = 62\n",
        "Error: Vaxt3 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n",
        "CmdTagLength = 60,\n",
        "Error: Ploe Skip Length exceed the maximum allowed. Set it to zero to prevent a crash\n",
        "PloeSkipLength = 62\n",
    };
    EXPECT_EQ(DebugBodies(), expected);
}

TEST_F(OffloadTagTest, Vaxt3Words) {
    g_tags.bits[0] = 19;
    g_tags.words[1][0] = 0x12345678;
    g_tags.words[1][1] = (2u << 19) | 0xAB;
    ASSERT_NE(_TevoAddHeader(node, TEVO_HEADER_TCP), nullptr);
    TEVO_PACKET_HEADER* r = _TevoAddHeader(node, TEVO_HEADER_VAXT3);
    EXPECT_EQ(r->Length, 24u);
    EXPECT_EQ(Host32(r->Header), 0x12345678u);
    EXPECT_EQ(Host32(r->Header + 4), 0x02DA5487u);
    u64 word64;
    std::memcpy(&word64, r->Header + 8, 8);
    EXPECT_EQ(word64, 0xAB00000002DA5487ull);
    EXPECT_EQ(Host32(r->Header + 16), 0x06000001u) << "TCP inside";
    EXPECT_EQ(Host32(r->Header + 20), 1u);
    EXPECT_EQ(g_tags.tagModeCalls, 0) << "Vaxt3 carries no VLAN tags";

    g_tags.words[1][1] = 0xAB;
    EXPECT_EQ(_TevoAddHeader(node, TEVO_HEADER_VAXT3)->Length, 16u) << "no command words";

    // Only a Vaxt2 or Ploe record answers for the Ethernet-level tag kinds.
    EXPECT_EQ(_TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_PLOE), 0u);
    EXPECT_EQ(_TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT3), 24u) << "the first such record";
    EXPECT_EQ(_TevoGetOffloadTagLength(nullptr, 0x70000000), 0u);

    // The byte-order conversion turns as many command words as the record holds and the settings ask.
    u8 frame[64];
    std::memcpy(frame, r->Header, 24);
    _TevoSwapVaxt3HeaderByteOrder(frame, 2);
    EXPECT_EQ(Wire32(frame), 0x12345678u);
    EXPECT_EQ(frame[8], 0xABu);
    EXPECT_EQ(Wire32(frame + 16), 0x06000001u);
    EXPECT_EQ(Wire32(frame + 20), 1u);
}

TEST_F(OffloadTagTest, Vaxt3ConversionStaysInsideTheTag) {
    g_tags.bits[0] = 19;
    g_tags.words[1][1] = 2u << 19;
    ASSERT_NE(_TevoAddHeader(node, TEVO_HEADER_TCP), nullptr);
    ASSERT_EQ(_TevoAddHeader(node, TEVO_HEADER_VAXT3)->Length, 24u);
    u8 frame[64];
    for (u32 i = 0; i < sizeof frame; i++) {
        frame[i] = static_cast<u8>(i);
    }
    // The adapter now asks for more command words than the tag was built with: the TCP header after
    // the 24-byte tag must get only its own conversion.
    g_tags.words[1][1] = 5u << 19;
    ASSERT_EQ(_TevoSwapHeaderByteOrder(node, 2, frame), 0u);
    EXPECT_EQ(frame[20], 23u) << "the second command word turned";
    EXPECT_EQ(frame[24], 25u) << "the TCP source port turned as a 16-bit field, nothing more";
    EXPECT_EQ(frame[26], 27u);
}

// The packet types whose chain ends in a Vaxt2 or Ploe tag (with the adapter's tag settings: Vaxt2 with
// command words, Ploe with encapsulation), each built once: the records the type pushes, the IPv4 header
// after the tag with its checksum and protocol, the UDP checksum over the segment, the SCTP DATA chunk
// and the tag's first option value that the SCTP types clear.
// Each tagged type builds its whole chain, with a tag that carries command or skip words and with the
// smallest tag (16 bytes: addresses and the two EtherTypes), where layer 3 starts right after the tag
// all the same.
TEST_F(OffloadTagTest, TaggedPacketTypesBuild) {
    struct Tags {
        u32 vaxt2;
        u32 ploe;
        u32 smallest; // the tag length every type has with these settings; 0: not looked at
    };
    const Tags settings[] = {
        {3u << 18, 0x10000u | (2u << 18),
         0}, // Vaxt2: three command words; Ploe: encapsulation, two skip words
        {0, 0, 16},
    };
    for (const Tags& tags : settings) {
        SCOPED_TRACE(tags.smallest);
        g_tags.words[0][0] = tags.vaxt2;
        g_tags.words[0][1] = 0xFFFF88B5u;
        g_tags.words[2][0] = tags.ploe;
        g_tags.words[2][1] = 0xA0001111u;
        struct Row {
            u32 type;
            std::vector<u32> chain; // innermost first
            u8 protocol;            // of the IPv4 header; 0: not looked at
        };
        const Row rows[] = {
            {45, {TEVO_HEADER_IPV4, TEVO_HEADER_VAXT2}, 0},
            {47, {TEVO_HEADER_IPV4, TEVO_HEADER_PLOE}, 0},
            {48, {TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_VAXT2}, 17},
            {49, {TEVO_HEADER_SCTP, TEVO_HEADER_IPV4, TEVO_HEADER_VAXT2}, 132},
            {51, {TEVO_HEADER_UDP, TEVO_HEADER_IPV4, TEVO_HEADER_PLOE}, 17},
            {52, {TEVO_HEADER_SCTP, TEVO_HEADER_IPV4, TEVO_HEADER_PLOE}, 132},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.type);
            TEVO_TXRX_PARAMETERS p = Parameters(row.type, 300);
            SeedForVlanTags(0);
            u8 frame[512] = {};
            const u16 length = _TevoBuildPacket(node, &p, nullptr, 0, nullptr, frame);
            const u32 count = _TevoGetHeaderCount(node->HeaderStack->Headers);
            ASSERT_EQ(count, row.chain.size());
            u32 headers = 0;
            for (u32 i = 0; i < count; i++) {
                EXPECT_EQ(node->HeaderStack->Headers[i].Type, row.chain[i]) << i;
                headers += node->HeaderStack->Headers[i].Length;
            }
            const bool sctp = row.protocol == 132;
            // SCTP frames carry their chunk and no payload; the others fill the size asked for.
            EXPECT_EQ(length, sctp ? headers : 300u);
            const TEVO_PACKET_HEADER& tag = node->HeaderStack->Headers[count - 1];
            const u32 l3 = tag.Length;
            ASSERT_GE(l3, 16u);
            if (tags.smallest != 0 && !sctp) {
                EXPECT_EQ(l3, tags.smallest);
            }
            EXPECT_EQ(frame[l3], 0x45) << "IPv4 right after the tag";
            EXPECT_EQ(Wire16(frame + l3 + 2), length - l3) << "total length";
            EXPECT_TRUE(Ipv4HeaderChecksumHolds(frame, l3));
            if (row.protocol != 0) {
                EXPECT_EQ(frame[l3 + 9], row.protocol);
            }
            if (row.protocol == 17) {
                EXPECT_EQ(Wire16(frame + l3 + 24), length - l3 - 20) << "UDP length";
                EXPECT_TRUE(SegmentChecksumHolds(frame, l3, l3 + 20, length - l3 - 20, 17));
            }
            if (sctp) {
                EXPECT_EQ(frame[l3 + 20 + 12], 0) << "a DATA chunk";
                EXPECT_EQ(tag.Options.Tag.Value, 0u);
            }
        }
    }
}

TEST_F(OffloadTagTest, PloeWithEncapsulationOverIpv6) {
    g_tags.words[2][0] = 0x10000u | (3u << 18) | 0x1234; // encapsulation, second flag clear, 3 skip words
    g_tags.words[2][1] = 0xA0001111u;
    ASSERT_NE(_TevoAddHeader(node, TEVO_HEADER_IPV6), nullptr);
    SeedForVlanTags(1);
    TEVO_PACKET_HEADER* r = _TevoAddHeader(node, TEVO_HEADER_PLOE);
    EXPECT_EQ(r->Length, 14u + 4 + 6 + 4 + 40 + 2);
    TEVO_OFFLOAD_TAG_HEADER* tag = Tag(r);
    EXPECT_EQ(tag->Encapsulation, 1u);
    EXPECT_EQ(tag->TagEtherType, 0x86DDu);
    EXPECT_EQ(tag->EncapsulationWord, 0x8848u);
    EXPECT_EQ(tag->InnerEtherTypeShown, 1u);
    EXPECT_EQ(tag->InnerEtherType, 0x86DDu);
    EXPECT_EQ(tag->CommandWordCount, 3u);
    EXPECT_EQ(tag->VlanTagControl[0], 0x0064u);
    EXPECT_EQ(g_tags.setCalls, 1);
    EXPECT_EQ(g_tags.setSecond, 0xA06486DDu) << "top bits kept, VLAN 100, the EtherType";
    EXPECT_EQ(g_tags.setFirst, (g_tags.words[2][0] & 0xFFFF0000u) | 0x8848u);
    EXPECT_EQ(_TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_PLOE), 70u);
}

TEST_F(OffloadTagTest, PloeWithoutEncapsulation) {
    g_tags.words[2][0] = 0x20000u; // second flag set
    g_tags.words[2][1] = 0x0000FFFFu;
    ASSERT_NE(_TevoAddHeader(node, TEVO_HEADER_IPV4), nullptr);
    SeedForVlanTags(0);
    TEVO_PACKET_HEADER* r = _TevoAddHeader(node, TEVO_HEADER_PLOE);
    EXPECT_EQ(r->Length, 14u);
    EXPECT_EQ(Tag(r)->TagEtherType, 0x8847u);
    EXPECT_EQ(Tag(r)->EncapsulationWord, 0u);
    EXPECT_EQ(Tag(r)->InnerEtherTypeShown, 0u);
    EXPECT_EQ(g_tags.setSecond, 0x8847u);
    EXPECT_EQ(g_tags.setFirst, 0x20000u) << "the top half kept, no encapsulation EtherType";

    EXPECT_EQ(_TevoSetPloeTagSettings(node->AdapterHandle, 0x1FFF, 0x1234, 0x5678), 0u);
    EXPECT_EQ(g_tags.setSecond, 0x0FFF1234u) << "the VLAN id keeps out of the top four bits";
    EXPECT_EQ(g_tags.setFirst, 0x25678u);

    u32 encapsulation = 9, second = 9, skip = 9;
    EXPECT_EQ(_TevoGetPloeTagSettings(node->AdapterHandle, &encapsulation, &second, &skip), 0u);
    EXPECT_EQ(encapsulation, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(skip, 0u);
    EXPECT_EQ(_TevoGetPloeTagSettings(node->AdapterHandle, nullptr, nullptr, nullptr), 0u);

    // A settings write whose read fails writes nothing, so the bits it would keep are not cleared.
    g_tags.getStatus = HWA_ADAPTER_HANDLE_INVALID;
    const int writes = g_tags.setCalls;
    EXPECT_EQ(_TevoSetPloeTagSettings(node->AdapterHandle, 100, 0x8847, 0), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(g_tags.setCalls, writes);
}

} // namespace
