// Receive steering of the gigabit DMA engine: EtherType and BCN filters, five-tuple filters, RSS.
#include "gbe/gbe_steer.h"

#include <array>
#include <optional>
#include <vector>

#include "common/rx_checks.h"
#include "common/tx_offload.h"
#include "gbe/gbe_dma.h"
#include "gbe/gbe_offload.h"

namespace hwasim::gbe {

namespace {

// Picks a received frame's queue by trying the chip's steering mechanisms in a fixed order, and on
// transmit adds the congestion-management tag. Parse reduces the frame to its EtherType,
// addresses, protocol and ports; steer compares these with the filter registers and returns at the
// first rule that names a queue, so a later rule sees a frame only when the earlier ones let it
// pass. Both steer and insertCmTag peek the shared register file afresh for each frame and keep no
// state of their own, so a register write acts from the next frame on.
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint8_t kProtocolSctp = 132;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kVlanTag = 4;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kTcpFlagsOffset = 13;
constexpr std::uint32_t kRetaIndexMask = 0x7F;
constexpr std::uint32_t kRetaEntryMask = 0xF;

// Network byte order: the bytes 86 DD give 0x86DD. The caller must have checked that two bytes are
// there.
std::uint16_t be16(const std::uint8_t* p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}

// What the steering looks at in a frame.
struct Parsed {
    std::uint16_t etherType = 0;
    std::uint8_t protocol = 0; // IPv4 protocol or IPv6 next header
    bool ipv4 = false;
    bool ipv6 = false;
    bool ports = false; // a TCP, UDP or SCTP header follows (not a fragment, no extension headers)
    // Both spans point into the frame given to Parse, so a Parsed must not outlive it.
    std::span<const std::uint8_t> addresses; // source then destination, as in the frame
    std::span<const std::uint8_t> l4;        // the transport header, when `ports`
};

// Fills in as much as the frame's length allows and stops at the first header that does not fit. A
// malformed IP header still leaves the EtherType set, so the EtherType filters can match the frame
// while the IP rules pass over it.
Parsed Parse(std::span<const std::uint8_t> frame, std::uint16_t vlanEtherType) {
    Parsed p;
    if (frame.size() < kEthernetHeader)
        return p;
    std::size_t at = 12;
    p.etherType = be16(&frame[at]);
    // Skips a single tag. The size check covers the inner EtherType at offset 16; a tagged frame
    // too short for it keeps the tag's own EtherType.
    if (p.etherType == vlanEtherType && frame.size() >= kEthernetHeader + kVlanTag) {
        at += kVlanTag;
        p.etherType = be16(&frame[at]);
    }
    const std::span<const std::uint8_t> l3 = frame.subspan(at + 2);
    std::size_t l4At = 0;
    bool fragment = false;
    if (p.etherType == kEtherTypeIpv4 && l3.size() >= 20 && (l3[0] >> 4) == 4) {
        // The header length counts 32-bit words: a first byte of 0x46 means 24 bytes, so the
        // transport header is looked for behind the options.
        const std::size_t ihl = std::size_t(l3[0] & 0x0F) * 4;
        if (ihl < 20 || ihl > l3.size())
            return p;
        p.ipv4 = true;
        p.protocol = l3[9];
        p.addresses = l3.subspan(12, 8);
        // The mask leaves out bit 14, don't fragment: 0x4000 is a whole packet, 0x2000 a first
        // fragment. First fragments count too, although they carry the ports, so that all pieces
        // of a packet are treated alike.
        fragment = (be16(&l3[6]) & 0x3FFF) != 0; // more fragments, or an offset
        l4At = ihl;
    } else if (p.etherType == kEtherTypeIpv6 && l3.size() >= kIpv6Header && (l3[0] >> 4) == 6) {
        p.ipv6 = true;
        p.protocol = l3[6];
        p.addresses = l3.subspan(8, 32);
        l4At = kIpv6Header;
    } else {
        return p;
    }
    // Minimum header lengths. They guarantee that steer can index the ports and, for TCP, the
    // flags at byte 13 without checking again; 0 marks a protocol whose ports are not looked at.
    const std::size_t need = p.protocol == kProtocolTcp    ? 20
                             : p.protocol == kProtocolUdp  ? 8
                             : p.protocol == kProtocolSctp ? 12
                                                           : 0;
    if (need && !fragment && l3.size() >= l4At + need) {
        p.ports = true;
        p.l4 = l3.subspan(l4At);
    }
    return p;
}

constexpr Setting<SteerKnobs> kSteerSettings[] = {
    {.key = "rss_reta_fault",
     .type = SettingType::Boolean,
     .store = Into<&SteerKnobs::retaFault>,
     .def = false,
     .help =
         "writes to the RSS redirection table (RETA 0x5C00) lose bit 0 of every entry: reads and steering "
         "see the entry without it"},
    {.key = "rss_queue_fault",
     .type = SettingType::Boolean,
     .store = Into<&SteerKnobs::rssQueueFault>,
     .def = false,
     .help = "RSS steers a frame to the queue of the redirection entry after the one its hash selects"},
    {.key = "rss_type_fault",
     .type = SettingType::Boolean,
     .store = Into<&SteerKnobs::rssTypeFault>,
     .def = false,
     .help = "the write-back reports TCP/IPv4 and TCP/IPv6 frames with the plain IPv4 and IPv6 RSS types"},
    {.key = "rss_hash_fault",
     .type = SettingType::Boolean,
     .store = Into<&SteerKnobs::rssHashFault>,
     .def = false,
     .help = "the write-back's RSS hash has bit 31 inverted; the queue still comes from the right hash"},
    {.key = "etqf_index_fault",
     .type = SettingType::Boolean,
     .store = Into<&SteerKnobs::etqfIndexFault>,
     .def = false,
     .help =
         "the write-back of a frame an EtherType filter steered names the next filter (index + 1, mod 8)"},
};

} // namespace

std::span<const Setting<SteerKnobs>> SteerSettingRows() {
    return kSteerSettings;
}

std::span<const Register<GbeSteer>> GbeSteer::registerRows() {
    static constexpr Register<GbeSteer> kRows[] = {
        // The transmit side's BCN control.
        {.name = "BCN_TXCTL", .offset = reg::kBcnTxControl},
        // Receive queue selection: bits 1:0 10b hash with RSS; bits 16-23 the frames hashed.
        {.name = "MRQC", .offset = reg::kMrqc},
        {.name = "TUPLE_CTRL", .offset = reg::kTupleControl, .count = reg::kTupleCount},
        {.name = "TUPLE_PORT", .offset = reg::kTuplePort, .count = reg::kTupleCount},
        {.name = "TUPLE_EXT", .offset = reg::kTupleExtension, .count = reg::kTupleCount},
        {.name = "RETA",
         .offset = reg::kReta,
         .onWrite = &GbeSteer::retaWritten,
         .count = reg::kRetaRegisters},
        {.name = "RSSRK", .offset = reg::kRssKey, .count = reg::kRssKeyRegisters},
        {.name = "ETQF", .offset = reg::kEtqf, .count = reg::kEtqfCount},
        // The BCN EtherType (bits 31:16) and BCN reception (bit 0).
        {.name = "BCN_ETYPE", .offset = reg::kBcnEtherType},
    };
    return kRows;
}

// Works on the value being written, so entries stored before the knob changed stay as they are.
// With the fault 0x03020100 becomes 0x02020000: queues 3 and 1 turn into 2 and 0.
void GbeSteer::retaWritten(RegisterAccess& a, std::uint32_t) {
    if (knobs_.retaFault)
        a.value &= ~0x01010101u;
}

void GbeSteer::steer(std::span<const std::uint8_t> frame, RxWriteback& wb) const {
    const Parsed p = Parse(frame, std::uint16_t(peek(reg::kVet)));

    // 1. EtherType filters, BCN among them.
    if (features_.etherTypeFilters) {
        const std::uint32_t bcn = peek(reg::kBcnEtherType);
        for (unsigned n = 0; n < reg::kEtqfCount; ++n) {
            const std::uint32_t f = peek(reg::kEtqf + 4 * n);
            if (!(f & reg::kEtqfFilterEnable) || reg::kEtqfEtherType.get(f) != p.etherType)
                continue;
            // A BCN filter that fails this test is passed over as if it did not match, so a later
            // filter for the same EtherType can still take the frame.
            if ((f & reg::kEtqfBcn) &&
                !(features_.bcn && (bcn & reg::kBcnReceive) && reg::kBcnType.get(bcn) == p.etherType))
                continue;
            if (f & reg::kEtqfQueueEnable) {
                wb.queue = reg::kEtqfQueue.get(f);
                // The faulty index wraps from 7 to 0, which keeps it inside the 3-bit field. The
                // queue chosen above is not affected.
                if (features_.bcn)
                    wb.word0 = reg::kWbFilterIndex.set(wb.word0 | reg::kWbFilterValid,
                                                       knobs_.etqfIndexFault ? (n + 1) % reg::kEtqfCount : n);
                return;
            }
            // The first match ends the search even without a queue: if filter 2 matches with queue
            // enable clear, filter 5 for the same EtherType is not consulted.
            break;
        }
    }

    // 2. Five-tuple filters.
    if (features_.fiveTuple && p.ipv4) {
        std::optional<unsigned> best;
        unsigned bestPriority = 0;
        // The port register holds the frame's two port bytes, the first in bits 7:0.
        const std::uint16_t port = p.ports ? std::uint16_t(p.l4[2] | p.l4[3] << 8) : 0;
        // FIN is bit 0 here and bit 13 in the extension register. Other protocols and fragments
        // get 0, so a filter that compares the flags cannot match them.
        const std::uint8_t tcpFlags =
            p.ports && p.protocol == kProtocolTcp ? p.l4[kTcpFlagsOffset] & 0x3F : 0;
        for (unsigned n = 0; n < reg::kTupleCount; ++n) {
            const std::uint32_t control = peek(reg::kTupleControl + 4 * n);
            const std::uint32_t portReg = peek(reg::kTuplePort + 4 * n);
            const std::uint32_t ext = peek(reg::kTupleExtension + 4 * n);
            if (!(control & reg::kTupleNoProtocol) && reg::kTupleProtocol.get(control) != p.protocol)
                continue;
            if (!(portReg & reg::kTupleNoPort) && (!p.ports || reg::kTuplePortNumber.get(portReg) != port))
                continue;
            // A threshold of 64 admits 63 bytes and rejects 64.
            if (!(ext & reg::kTupleNoSize) && frame.size() >= reg::kTupleSizeThreshold.get(ext))
                continue;
            if (!(ext & reg::kTupleNoTcpFlags) && !(tcpFlags & reg::kTupleTcpFlags.get(ext)))
                continue;
            const unsigned priority = reg::kTuplePriority.get(portReg);
            // The strict comparison keeps the lower index among equal priorities; testing `best`
            // first lets a filter of priority 0 win when it is the only match.
            if (!best || priority > bestPriority) {
                best = n;
                bestPriority = priority;
            }
        }
        if (best) {
            wb.queue = reg::kTupleQueue.get(peek(reg::kTupleControl + 4 * *best));
            return;
        }
    }

    // 3. Receive-side scaling.
    if (!features_.rss)
        return;
    const std::uint32_t mrqc = peek(reg::kMrqc);
    if (reg::kMrqcMode.get(mrqc) != reg::kMrqcModeRss || !(p.ipv4 || p.ipv6))
        return;
    const bool tcp = p.ports && p.protocol == kProtocolTcp;
    const bool udp = p.ports && p.protocol == kProtocolUdp;
    RssType type = RssType::None;
    bool withPorts = false;
    if (p.ipv4) {
        // A TCP or UDP frame whose own bit is clear falls through to the plain IP test. With only
        // MRQC bit 17 set, TCP over IPv4 is hashed by its addresses alone; with only bit 16 set, a
        // UDP frame is not hashed and steering ends without choosing a queue.
        if (tcp && (mrqc & reg::kMrqcTcpIpv4))
            type = RssType::TcpIpv4, withPorts = true;
        else if (udp && (mrqc & reg::kMrqcUdpIpv4))
            type = RssType::UdpIpv4, withPorts = true;
        else if (mrqc & reg::kMrqcIpv4)
            type = RssType::Ipv4;
    } else {
        if (tcp && (mrqc & reg::kMrqcTcpIpv6))
            type = RssType::TcpIpv6, withPorts = true;
        else if (udp && (mrqc & reg::kMrqcUdpIpv6))
            type = RssType::UdpIpv6, withPorts = true;
        else if (mrqc & reg::kMrqcIpv6)
            type = RssType::Ipv6;
    }
    if (type == RssType::None)
        return;
    // 8 or 32 address bytes, plus 4 of ports. The longest input, 36 bytes, uses the whole 40-byte
    // key, as the Toeplitz hash needs 32 key bits beyond the input.
    std::vector<std::uint8_t> input(p.addresses.begin(), p.addresses.end());
    if (withPorts)
        input.insert(input.end(), p.l4.begin(), p.l4.begin() + 4);
    std::array<std::uint8_t, reg::kRssKeyRegisters * 4> key{};
    // Unpacks the key registers low byte first: key byte 5 is bits 15:8 of register 1.
    for (unsigned b = 0; b < key.size(); ++b)
        key[b] = std::uint8_t(peek(reg::kRssKey + 4 * (b / 4)) >> (8 * (b % 4)));
    const std::uint32_t hash = common::ToeplitzHash(key, input);
    // A hash ending in 0x85 gives index 5, which is bits 11:8 of RETA register 1. The fault's
    // increment is applied before the mask, so entry 127 is followed by entry 0, and the hash
    // itself stays correct for the report.
    const std::uint32_t index = (hash + (knobs_.rssQueueFault ? 1 : 0)) & kRetaIndexMask;
    wb.queue = (peek(reg::kReta + 4 * (index / 4)) >> (8 * (index % 4))) & kRetaEntryMask;
    if (knobs_.rssTypeFault && type == RssType::TcpIpv4)
        type = RssType::Ipv4;
    else if (knobs_.rssTypeFault && type == RssType::TcpIpv6)
        type = RssType::Ipv6;
    // Only the report depends on this bit; the queue is already set. The type replaces bits 3:0
    // and leaves the rest of word 0 alone.
    if (peek(reg::kRxcsum) & reg::kRxChecksumRssHash) {
        wb.word0 = (wb.word0 & ~0xFu) | std::uint32_t(type);
        wb.word1 = knobs_.rssHashFault ? hash ^ 0x80000000u : hash;
    }
}

} // namespace hwasim::gbe

namespace hwasim::gbe {

// Leaves the frame untouched unless the chip has BCN, the descriptor is advanced and asks for the
// tag, and both enable bits are set; one enable bit alone does not count. VET is passed along so
// that the tag can be placed behind a VLAN tag.
void GbeSteer::insertCmTag(std::vector<std::uint8_t>& bytes, unsigned queue, bool advanced,
                           std::uint32_t word3, bool fault) const {
    if (!features_.bcn || !advanced || !(word3 & reg::kBcnTxRequest) ||
        (peek(reg::kBcnTxControl) & reg::kBcnTxOn) != reg::kBcnTxOn)
        return;
    common::InsertCmTag(bytes, reg::kBcnCmEtherType, queue, std::uint16_t(peek(reg::kVet)), fault);
}

} // namespace hwasim::gbe
