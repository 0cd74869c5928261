// The header stack: allocation, claiming records, clearing and the next-header tables.
#include "packet_fixture.h"

namespace {

using namespace packettest;

// The packet sequence starts at 1, and the FCoE default stores it less one, so the first frame
// counts from 0.
TEST(HeaderStack, AllocationStartsEmptyWithSequenceOne) {
    EXPECT_EQ(_TevoAllocateHeaderStack(nullptr), 0u);
    BareNode n;
    EXPECT_EQ(n.count(), 0u);
    EXPECT_EQ(n.stack()->PacketSequenceNumber, 1u);
    EXPECT_EQ(n.stack()->TcpSequenceNumber, 0u);
    EXPECT_EQ(n.stack()->RawHeaders, 0u);
    EXPECT_EQ(_TevoGetHeaderCount(nullptr), 0u);
}

TEST(HeaderStack, EightRecordsFillItAndANinthIsRefused) {
    BareNode n;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_NVGRE, TEVO_HEADER_IPV4, TEVO_HEADER_UDP,
            TEVO_HEADER_VXLAN, TEVO_HEADER_IPV4, TEVO_HEADER_VLAN});
    ASSERT_EQ(n.count(), 8u);
    // A byte copy of all eight records, to catch a refused claim that writes something before it
    // returns.
    std::vector<u8> before(reinterpret_cast<u8*>(n.stack()->Headers),
                           reinterpret_cast<u8*>(n.stack()->Headers) + sizeof(n.stack()->Headers));
    EXPECT_EQ(_TevoAddHeader(n.get(), TEVO_HEADER_ETHERNET), nullptr);
    // The PTP variant sets two fields after claiming, so it has to stop when it gets no record.
    EXPECT_EQ(_TevoAddPtpHeader(n.get(), 3, 7), nullptr);
    EXPECT_EQ(std::memcmp(before.data(), n.stack()->Headers, before.size()), 0) << "no record changes";
    EXPECT_EQ(_TevoAddHeader(nullptr, TEVO_HEADER_ETHERNET), nullptr);

    // Clearing frees the records and keeps the state block.
    n.stack()->PacketSequenceNumber = 42;
    // Both counters must outlive a clear, since the next packet's headers go on from them.
    n.stack()->TcpSequenceNumber = 9;
    EXPECT_EQ(_TevoClearHeaderStack(n.get()), 0u);
    EXPECT_EQ(n.count(), 0u);
    EXPECT_EQ(n.record(7)->Length, 0u);
    EXPECT_EQ(n.stack()->PacketSequenceNumber, 42u);
    EXPECT_EQ(n.stack()->TcpSequenceNumber, 9u);
    // The two cases differ: a null node returns 1, while a node without a stack returns 0 like a
    // successful clear.
    EXPECT_EQ(_TevoClearHeaderStack(nullptr), 1u);
    auto stackless = std::make_unique<TEVO_ADAPTER_NODE>();
    EXPECT_EQ(_TevoClearHeaderStack(stackless.get()), 0u);
    EXPECT_EQ(_TevoAddHeader(stackless.get(), TEVO_HEADER_ETHERNET), nullptr);
}

TEST(HeaderStack, TypesWithoutDefaultsAreNotCounted) {
    BareNode n;
    n.Push({TEVO_HEADER_IPV4});
    // A non-null result does not mean that the type was claimed. For these types the free record
    // comes back with Type 0 and is not counted, so the next claim gets the same record. A caller
    // that must know has to check Type.
    for (u32 type : {TEVO_HEADER_LLC, TEVO_HEADER_ICMP_ECHO, 0u, 1u, 12u, 49u, TEVO_HEADER_TYPE_LAST, 99u}) {
        TEVO_PACKET_HEADER* r = _TevoAddHeader(n.get(), type);
        ASSERT_EQ(r, n.record(1)) << "the free record comes back for type " << type;
        EXPECT_EQ(r->Type, 0u);
        EXPECT_EQ(r->Length, 0u);
        EXPECT_EQ(n.count(), 1u);
    }
}

// The three lookups take the index of the header being filled in and look at the record one below
// it. An inner header without an entry gives 0x8888 as EtherType, 253 as protocol and 0 as tag
// kind. The tag kind mixes two number ranges: the EtherType for IPv4 and IPv6, the protocol number
// for TCP and UDP.
TEST(HeaderStack, NextHeaderTables) {
    struct Row {
        u32 inner;
        u16 etherType;
        u8 protocol;
        u16 tagKind;
    };
    const Row rows[] = {
        {TEVO_HEADER_PTP, 0x88F7, 253, 0},      {TEVO_HEADER_IPV4, 0x0800, 4, 0x0800},
        {TEVO_HEADER_IPV6, 0x86DD, 41, 0x86DD}, {TEVO_HEADER_AH, 0x8888, 51, 0},
        {TEVO_HEADER_ESP, 0x8888, 50, 0},       {TEVO_HEADER_VAXT3, 0x8888, 50, 0},
        {TEVO_HEADER_TCP, 0x8888, 6, 6},        {TEVO_HEADER_UDP, 0x8888, 17, 17},
        {TEVO_HEADER_SCTP, 0x8888, 132, 0},     {TEVO_HEADER_NVGRE, 0x8888, 47, 0},
        {TEVO_HEADER_VXLAN, 0x8888, 253, 0},    {TEVO_HEADER_RPC_CALL, 0x8888, 253, 0},
    };
    for (const Row& row : rows) {
        BareNode n;
        n.Push({row.inner});
        EXPECT_EQ(_TevoGetNextEtherType(n.get(), 1), row.etherType) << row.inner;
        EXPECT_EQ(_TevoGetNextIpProtocol(n.get(), 1), row.protocol) << row.inner;
        EXPECT_EQ(_TevoGetTagPayloadKind(n.get(), 1), row.tagKind) << row.inner;
    }
    // ICMP records cannot be claimed; the protocol table still knows them.
    BareNode n;
    n.Push({TEVO_HEADER_IPV4});
    // Claiming this type would leave the record free, so the type is written over a claimed one.
    n.record(0)->Type = TEVO_HEADER_ICMP_ECHO;
    EXPECT_EQ(_TevoGetNextIpProtocol(n.get(), 1), 1u);
    // Index 0 (innermost) and the ends of the stack.
    EXPECT_EQ(_TevoGetNextEtherType(n.get(), 0), 0x8888u);
    EXPECT_EQ(_TevoGetNextIpProtocol(n.get(), 0), 253u);
    EXPECT_EQ(_TevoGetTagPayloadKind(n.get(), 0), 0u);
    // Only the last record is set, so an answer other than the fallback at index 8 must come from
    // record 7.
    n.record(7)->Type = TEVO_HEADER_IPV4;
    EXPECT_EQ(_TevoGetNextEtherType(n.get(), 8), 0x8888u) << "index 8 is past the stack for EtherTypes";
    EXPECT_EQ(_TevoGetNextIpProtocol(n.get(), 8), 4u) << "and still inside it for protocols";
    EXPECT_EQ(_TevoGetNextIpProtocol(n.get(), 9), 253u);
    EXPECT_EQ(_TevoGetTagPayloadKind(n.get(), 8), 0u);
    EXPECT_EQ(_TevoGetNextEtherType(nullptr, 1), 0x8888u);
}

TEST(HeaderStack, EthernetTakesTheEtherTypeOfTheHeaderInside) {
    BareNode n;
    TEVO_PACKET_HEADER* first = _TevoAddHeader(n.get(), TEVO_HEADER_ETHERNET);
    EXPECT_EQ(Host16(first->Header + 12), 0x8888u);
    (void)_TevoClearHeaderStack(n.get());
    // The EtherType is chosen when the Ethernet record is claimed, so the inner header has to be
    // pushed first.
    n.Push({TEVO_HEADER_IPV6});
    TEVO_PACKET_HEADER* eth = _TevoAddHeader(n.get(), TEVO_HEADER_ETHERNET);
    EXPECT_EQ(Host16(eth->Header + 12), 0x86DDu);
    EXPECT_EQ(n.count(), 2u);
}

TEST(HeaderStack, EspQueryLooksAtTheFirstRecordsOnly) {
    BareNode n;
    n.Push({TEVO_HEADER_TCP, TEVO_HEADER_ESP, TEVO_HEADER_IPV4});
    // ESP is at index 1: a count of 1 sees only TCP, and a count of 2 reaches it. The count may
    // exceed the eight records.
    EXPECT_EQ(_TevoIsEspHeaderPresent(n.get(), 1), FALSE);
    EXPECT_EQ(_TevoIsEspHeaderPresent(n.get(), 2), TRUE);
    EXPECT_EQ(_TevoIsEspHeaderPresent(n.get(), 100), TRUE);
    EXPECT_EQ(_TevoIsEspHeaderPresent(nullptr, 8), FALSE);
}

} // namespace
