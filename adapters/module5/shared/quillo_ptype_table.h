// The receive packet-type table of the 40-gigabit controllers: one 32-bit entry per 8-bit packet type a
// receive descriptor reports, saying which layers the packet has. The library, the controller model and
// the diagnostics share this one definition, so the header needs nothing but <cstdint> and builds every
// entry at compile time.
//
// Entry fields: bits 7:0 the packet type itself; bit 8 a known type (an unused row carries only its
// index); outer IP and its fragment bit; the tunnel; the inner IP and its fragment bit; the protocol of
// the innermost IP header (bits 21:18, so bits 19:18 are non-zero exactly for UDP, TCP and SCTP, the
// packets the checksum offload covers); the payload layer.
#pragma once
#include <cstdint>

#define QUILLO_PTYPE_COUNT 256u
#define QUILLO_PTYPE_INDEX_MASK 0xFFu
#define QUILLO_PTYPE_KNOWN 0x100u
#define QUILLO_PTYPE_OUTER_IP_SHIFT 9u // 2 bits
#define QUILLO_PTYPE_OUTER_FRAG 0x800u
#define QUILLO_PTYPE_TUNNEL_SHIFT 12u   // 3 bits
#define QUILLO_PTYPE_INNER_IP_SHIFT 15u // 2 bits
#define QUILLO_PTYPE_INNER_FRAG 0x20000u
#define QUILLO_PTYPE_PROTOCOL_SHIFT 18u // 4 bits
#define QUILLO_PTYPE_PROTOCOL_MASK 0xFu
#define QUILLO_PTYPE_CHECKSUM_MASK 0xC0000u // bits 19:18: UDP, TCP or SCTP
#define QUILLO_PTYPE_PAYLOAD_SHIFT 22u      // 3 bits

// Field values.
enum quillo_ptype_ip : std::uint32_t {
    QUILLO_PTYPE_IP_NONE = 0,
    QUILLO_PTYPE_IPV4 = 1,
    QUILLO_PTYPE_IPV6 = 2
};
enum quillo_ptype_tunnel : std::uint32_t {
    QUILLO_PTYPE_TUNNEL_NONE = 0,
    QUILLO_PTYPE_TUNNEL_IP = 1, // IP in IP
    QUILLO_PTYPE_TUNNEL_GRE_NAT = 2,
    QUILLO_PTYPE_TUNNEL_GRE_MAC = 3,
    QUILLO_PTYPE_TUNNEL_GRE_MAC_VLAN = 4,
};
enum quillo_ptype_protocol : std::uint32_t {
    QUILLO_PTYPE_PROTOCOL_NONE = 0,
    QUILLO_PTYPE_UDP = 1,
    QUILLO_PTYPE_TCP = 2,
    QUILLO_PTYPE_SCTP = 3,
    QUILLO_PTYPE_ICMP = 4,
};
enum quillo_ptype_payload : std::uint32_t {
    QUILLO_PTYPE_PAYLOAD_NONE = 0,
    QUILLO_PTYPE_PAYLOAD_L2 = 1,
    QUILLO_PTYPE_PAYLOAD_L3 = 2,
    QUILLO_PTYPE_PAYLOAD_L4 = 3,
};

// Packet types with a fixed place: layer-2 payload, time sync, and the first of the outer IPv4 and IPv6
// blocks. Each block holds a plain IP group, the IP-in-IP group and the three GRE groups.
#define QUILLO_PTYPE_L2_PAYLOAD 1u
#define QUILLO_PTYPE_L2_TIMESYNC 2u
#define QUILLO_PTYPE_OUTER_IPV4_FIRST 22u
#define QUILLO_PTYPE_OUTER_IPV6_FIRST 88u
#define QUILLO_PTYPE_IP_GROUP 7u // fragment, layer-3 payload, UDP, (unused), TCP, SCTP, ICMP
#define QUILLO_PTYPE_OUTER_BLOCK 66u

namespace quillo_ptype_detail {

constexpr std::uint32_t Entry(std::uint32_t ptype, std::uint32_t outer, bool outerFrag, std::uint32_t tunnel,
                              std::uint32_t inner, bool innerFrag, std::uint32_t protocol,
                              std::uint32_t payload) {
    return ptype | QUILLO_PTYPE_KNOWN | outer << QUILLO_PTYPE_OUTER_IP_SHIFT |
           (outerFrag ? QUILLO_PTYPE_OUTER_FRAG : 0u) | tunnel << QUILLO_PTYPE_TUNNEL_SHIFT |
           inner << QUILLO_PTYPE_INNER_IP_SHIFT | (innerFrag ? QUILLO_PTYPE_INNER_FRAG : 0u) |
           protocol << QUILLO_PTYPE_PROTOCOL_SHIFT | payload << QUILLO_PTYPE_PAYLOAD_SHIFT;
}

// Row `slot` (0..6) of an IP group: the innermost IP header's fragment flag, protocol and payload; slot 3
// is unused (0 = not known).
constexpr bool GroupSlotKnown(std::uint32_t slot) {
    return slot != 3;
}
constexpr std::uint32_t GroupProtocol(std::uint32_t slot) {
    constexpr std::uint32_t protocols[QUILLO_PTYPE_IP_GROUP] = {
        QUILLO_PTYPE_PROTOCOL_NONE, QUILLO_PTYPE_PROTOCOL_NONE, QUILLO_PTYPE_UDP, QUILLO_PTYPE_PROTOCOL_NONE,
        QUILLO_PTYPE_TCP,           QUILLO_PTYPE_SCTP,          QUILLO_PTYPE_ICMP};
    return protocols[slot];
}
constexpr std::uint32_t GroupPayload(std::uint32_t slot) {
    return slot < 2 ? QUILLO_PTYPE_PAYLOAD_L3 : QUILLO_PTYPE_PAYLOAD_L4;
}

// An entry of an outer-IP block; `at` counts from the block's first packet type.
constexpr std::uint32_t BlockEntry(std::uint32_t ptype, std::uint32_t outer, std::uint32_t at) {
    // The plain group: the outer IP header is the innermost one.
    if (at < QUILLO_PTYPE_IP_GROUP) {
        if (!GroupSlotKnown(at)) {
            return ptype;
        }
        return Entry(ptype, outer, at == 0, QUILLO_PTYPE_TUNNEL_NONE, QUILLO_PTYPE_IP_NONE, false,
                     GroupProtocol(at), GroupPayload(at));
    }
    at -= QUILLO_PTYPE_IP_GROUP;
    // Then IP in IP (two inner groups), and each GRE kind (its own row, then two inner groups).
    std::uint32_t tunnel = QUILLO_PTYPE_TUNNEL_IP;
    if (at >= 2 * QUILLO_PTYPE_IP_GROUP) {
        at -= 2 * QUILLO_PTYPE_IP_GROUP;
        const std::uint32_t kind = at / (1 + 2 * QUILLO_PTYPE_IP_GROUP);
        tunnel = QUILLO_PTYPE_TUNNEL_GRE_NAT + kind;
        at %= 1 + 2 * QUILLO_PTYPE_IP_GROUP;
        if (at == 0) {
            return Entry(ptype, outer, false, tunnel, QUILLO_PTYPE_IP_NONE, false, QUILLO_PTYPE_PROTOCOL_NONE,
                         tunnel == QUILLO_PTYPE_TUNNEL_GRE_NAT ? QUILLO_PTYPE_PAYLOAD_L3
                                                               : QUILLO_PTYPE_PAYLOAD_L2);
        }
        at -= 1;
    }
    const std::uint32_t inner = at < QUILLO_PTYPE_IP_GROUP ? QUILLO_PTYPE_IPV4 : QUILLO_PTYPE_IPV6;
    const std::uint32_t slot = at % QUILLO_PTYPE_IP_GROUP;
    if (!GroupSlotKnown(slot)) {
        return ptype;
    }
    return Entry(ptype, outer, false, tunnel, inner, slot == 0, GroupProtocol(slot), GroupPayload(slot));
}

} // namespace quillo_ptype_detail

// The entry of packet type `ptype` (0 to 255; a larger value gives 0).
constexpr std::uint32_t quillo_ptype_entry(std::uint32_t ptype) {
    using namespace quillo_ptype_detail;
    if (ptype >= QUILLO_PTYPE_COUNT) {
        return 0;
    }
    if (ptype == QUILLO_PTYPE_L2_PAYLOAD) {
        return Entry(ptype, QUILLO_PTYPE_IP_NONE, false, QUILLO_PTYPE_TUNNEL_NONE, QUILLO_PTYPE_IP_NONE,
                     false, QUILLO_PTYPE_PROTOCOL_NONE, QUILLO_PTYPE_PAYLOAD_L2);
    }
    if (ptype == QUILLO_PTYPE_L2_TIMESYNC) {
        return Entry(ptype, QUILLO_PTYPE_IP_NONE, false, QUILLO_PTYPE_TUNNEL_NONE, QUILLO_PTYPE_IP_NONE,
                     false, QUILLO_PTYPE_PROTOCOL_NONE, QUILLO_PTYPE_PAYLOAD_NONE);
    }
    if (ptype >= QUILLO_PTYPE_OUTER_IPV4_FIRST &&
        ptype < QUILLO_PTYPE_OUTER_IPV4_FIRST + QUILLO_PTYPE_OUTER_BLOCK) {
        return BlockEntry(ptype, QUILLO_PTYPE_IPV4, ptype - QUILLO_PTYPE_OUTER_IPV4_FIRST);
    }
    if (ptype >= QUILLO_PTYPE_OUTER_IPV6_FIRST &&
        ptype < QUILLO_PTYPE_OUTER_IPV6_FIRST + QUILLO_PTYPE_OUTER_BLOCK) {
        return BlockEntry(ptype, QUILLO_PTYPE_IPV6, ptype - QUILLO_PTYPE_OUTER_IPV6_FIRST);
    }
    return ptype;
}

// The library's table: entry i is quillo_ptype_entry(i).
extern const std::uint32_t quillo_packet_type_table[QUILLO_PTYPE_COUNT];
