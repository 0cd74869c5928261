// The 10-gigabit model's receive steering by flow and its NVGRE and VXLAN tunnels.
//
// A received IPv4 frame (behind at most one 802.1Q tag) is steered, after the EtherType filters and
// before pools and RSS, by
//   five-tuple filters (t102 on), filter i of 128: 0xE000 + 4i the source address, 0xE200 + 4i the
//             destination address (the frame's four bytes, the first in bits 7:0), 0xE400 + 4i the
//             ports (source in bits 15:0, destination in 31:16, each as the frame's two bytes, the first
//             in the low byte), 0xE600 + 4i the control: bits 1:0 the protocol (0 TCP, 1 UDP, 2 SCTP,
//             3 any other), bits 4:2 the priority, bits 29:25 fields left out of the comparison (25 source
//             address, 26 destination address, 27 source port, 28 destination port, 29 protocol), bit 31
//             the filter is live; 0xE800 + 4i bits 27:21 its queue. Of the live filters that match, the
//             highest priority wins, then the lowest index.
//   Streamsort perfect filters, with the tables initialised (0xEE00 bit 3) in perfect-match mode (bit 4):
//             in tunnel mode (bit 22) the entries match frames in an NVGRE or VXLAN tunnel by the fields
//             the tunnel mask (0xEE74) leaves in: bits 10:0 all set leave out the inner destination MAC
//             (else its first byte is compared with the entry's 0xEE0C bits 7:0), bit 11 the tunnel type
//             (0xEE10 bit 31 set: NVGRE, clear: VXLAN), bits 15:12 all set the 24-bit TNI/VNI (0xEE14,
//             the frame's first byte in bits 7:0); the command's flow type (bits 6:5: 1 UDP, 2 TCP,
//             3 SCTP, 0 any) is compared with the inner layer 4. The entry's queue is the command's
//             bits 22:16. Outside tunnel mode the tables steer plain frames (xgbe_stsr_steer.cpp).
// A tunnel is NVGRE (IPv4 protocol 47, GRE protocol 0x6558, an 8-byte header with the TNI in bytes 4-6) or
// VXLAN (UDP to the port of 0x507C bits 15:0 when not 0; an 8-byte header with the VNI in bytes 4-6) with
// an Ethernet frame inside. Its inner checksums are checked on receive: a wrong inner IPv4 header
// checksum sets bits 31 and 30 of the advanced status/error word (the layer-4 check rests on that
// header), a wrong inner TCP or UDP checksum (a UDP checksum of 0 is none) or SCTP CRC-32C (stored least
// significant byte first) bit 30.
#include "xgbe/xgbe.h"

#include <optional>

#include "common/tx_offload.h"
#include "hwabase/crc32.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kSaqf = 0x0E000;
constexpr std::uint32_t kDaqf = 0x0E200;
constexpr std::uint32_t kSdpqf = 0x0E400;
constexpr std::uint32_t kFtqf = 0x0E600;
constexpr std::uint32_t kL34timir = 0x0E800;
constexpr unsigned kFiveTupleFilters = 128;
constexpr Field kFtqfProtocol{0, 2};
constexpr Field kFtqfPriority{2, 3};
constexpr Field kFtqfSkip{25, 5};
constexpr Field kFtqfLive = Bit(31);
constexpr Field kL34timirQueue{21, 7};
constexpr std::uint32_t kSkipSourceAddress = 0x01;
constexpr std::uint32_t kSkipDestinationAddress = 0x02;
constexpr std::uint32_t kSkipSourcePort = 0x04;
constexpr std::uint32_t kSkipDestinationPort = 0x08;
constexpr std::uint32_t kSkipProtocol = 0x10;

constexpr std::uint32_t kStsrCtrl = 0x0EE00;
constexpr std::uint32_t kStsrTunnelMask = 0x0EE74;
constexpr Field kStsrInitDone = Bit(3);
constexpr Field kStsrPerfect = Bit(4);
constexpr Field kStsrTunnelMode = Bit(22);
constexpr Field kMaskInnerMac{0, 11};
constexpr Field kMaskTunnelType = Bit(11);
constexpr Field kMaskTniVni{12, 4};
constexpr Field kEntryNvgre = Bit(31);
constexpr Field kCommandFlowType{5, 2};
constexpr Field kCommandQueue{16, 7};
constexpr std::uint32_t kVni = 0xFFFFFF;

constexpr std::uint32_t kVxlanPort = 0x0507C;
constexpr Field kVxlanPortField{0, 16};

constexpr std::uint32_t kRxL4ChecksumError = 1u << 30;
constexpr std::uint32_t kRxIpv4ChecksumError = 1u << 31;

constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint8_t kProtocolGre = 47;
constexpr std::uint8_t kProtocolSctp = 132;
constexpr std::uint16_t kGreTransparentEthernet = 0x6558;
constexpr std::size_t kTunnelHeader = 8; // NVGRE and VXLAN alike
constexpr std::size_t kUdpHeader = 8;

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}
// Bytes as a register holds them: the first in the low byte.
std::uint32_t Le32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8 | std::uint32_t(f[at + 2]) << 16 |
           std::uint32_t(f[at + 3]) << 24;
}
std::uint32_t Le16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8;
}
std::uint32_t Le24(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8 | std::uint32_t(f[at + 2]) << 16;
}

// An IPv4 packet inside a frame: where its header and layer 4 start and where it ends.
struct Ipv4 {
    std::size_t ip = 0, l4 = 0, end = 0;
    std::uint8_t protocol = 0;
};

// The IPv4 packet of the Ethernet frame starting at `l2` (one 802.1Q tag allowed).
std::optional<Ipv4> ParseIpv4(std::span<const std::uint8_t> f, std::size_t l2) {
    std::size_t at = l2 + 12;
    if (f.size() < at + 2)
        return std::nullopt;
    std::uint16_t type = Be16(f, at);
    if (type == 0x8100) {
        at += 4;
        if (f.size() < at + 2)
            return std::nullopt;
        type = Be16(f, at);
    }
    if (type != 0x0800)
        return std::nullopt;
    Ipv4 v;
    v.ip = at + 2;
    if (f.size() < v.ip + 20 || (f[v.ip] >> 4) != 4)
        return std::nullopt;
    const std::size_t ihl = std::size_t(f[v.ip] & 0xF) * 4;
    const std::size_t total = Be16(f, v.ip + 2);
    if (ihl < 20 || total < ihl || f.size() < v.ip + total)
        return std::nullopt;
    v.l4 = v.ip + ihl;
    v.end = v.ip + total;
    v.protocol = f[v.ip + 9];
    return v;
}

// The inner frame of an NVGRE or VXLAN tunnel.
struct Tunnel {
    bool nvgre = false;
    std::uint32_t id = 0;    // TNI or VNI
    std::size_t inner = 0;   // where the inner Ethernet frame starts
};

std::optional<Tunnel> ParseTunnel(std::span<const std::uint8_t> f, const Ipv4& outer, std::uint32_t vxlanPort) {
    if (outer.protocol == kProtocolGre && outer.end >= outer.l4 + kTunnelHeader &&
        Be16(f, outer.l4 + 2) == kGreTransparentEthernet)
        return Tunnel{true, Le24(f, outer.l4 + 4), outer.l4 + kTunnelHeader};
    if (outer.protocol == kProtocolUdp && vxlanPort != 0 && outer.end >= outer.l4 + kUdpHeader + kTunnelHeader &&
        Be16(f, outer.l4 + 2) == vxlanPort)
        return Tunnel{false, Le24(f, outer.l4 + kUdpHeader + 4), outer.l4 + kUdpHeader + kTunnelHeader};
    return std::nullopt;
}

// The flow type code of an IPv4 protocol (1 UDP, 2 TCP, 3 SCTP, 0 other).
std::uint32_t FlowTypeOf(std::uint8_t protocol) {
    switch (protocol) {
    case kProtocolUdp:
        return 1;
    case kProtocolTcp:
        return 2;
    case kProtocolSctp:
        return 3;
    default:
        return 0;
    }
}

// The checksum errors of an IPv4 packet, as status/error bits.
std::uint32_t ChecksumErrors(std::span<const std::uint8_t> f, const Ipv4& v) {
    // A header that fails its check makes the layer-4 check fail too: its addresses and length, which
    // that check rests on, cannot be trusted.
    if (common::FoldSum(common::InternetSum(f.subspan(v.ip, v.l4 - v.ip))) != 0xFFFF)
        return kRxIpv4ChecksumError | kRxL4ChecksumError;
    std::uint32_t errors = 0;
    const std::span<const std::uint8_t> l4 = f.subspan(v.l4, v.end - v.l4);
    if (v.protocol == kProtocolTcp || v.protocol == kProtocolUdp) {
        const std::size_t checksumAt = v.protocol == kProtocolTcp ? 16 : 6;
        if (l4.size() < checksumAt + 2)
            return errors | kRxL4ChecksumError;
        if (v.protocol == kProtocolUdp && Be16(l4, checksumAt) == 0)
            return errors;
        std::uint32_t sum = common::InternetSum(f.subspan(v.ip + 12, 8)); // the pseudo header's addresses
        sum += v.protocol + std::uint32_t(l4.size());
        if (common::FoldSum(common::InternetSum(l4, sum)) != 0xFFFF)
            errors |= kRxL4ChecksumError;
    } else if (v.protocol == kProtocolSctp) {
        if (l4.size() < 12)
            return errors | kRxL4ChecksumError;
        std::vector<std::uint8_t> copy(l4.begin(), l4.end());
        const std::uint32_t stored = Le32(l4, 8);
        copy[8] = copy[9] = copy[10] = copy[11] = 0;
        if (hwabase::Crc32c(copy.data(), copy.size()) != stored)
            errors |= kRxL4ChecksumError;
    }
    return errors;
}

} // namespace

int XgbeModel::fiveTupleQueue(std::span<const std::uint8_t> frame, std::size_t ip, std::size_t l4,
                              std::size_t end, std::uint8_t ipProtocol) const {
    if (settings_.chip == Chip::T101)
        return -1;
    const Ipv4 v{ip, l4, end, ipProtocol};
    const bool ports = v.protocol == kProtocolTcp || v.protocol == kProtocolUdp || v.protocol == kProtocolSctp;
    const std::uint32_t protocol = v.protocol == kProtocolTcp    ? 0
                                   : v.protocol == kProtocolUdp  ? 1
                                   : v.protocol == kProtocolSctp ? 2
                                                                  : 3;
    const std::uint32_t source = Le32(frame, v.ip + 12);
    const std::uint32_t destination = Le32(frame, v.ip + 16);
    const bool portsHere = ports && v.end >= v.l4 + 4;
    const std::uint32_t sourcePort = portsHere ? Le16(frame, v.l4) : 0;
    const std::uint32_t destinationPort = portsHere ? Le16(frame, v.l4 + 2) : 0;
    int queue = -1;
    int best = -1;
    for (unsigned i = 0; i < kFiveTupleFilters; ++i) {
        const std::uint32_t control = regs_.peek(kFtqf + 4 * i);
        if (!kFtqfLive.get(control))
            continue;
        const std::uint32_t skip = kFtqfSkip.get(control);
        const std::uint32_t sdp = regs_.peek(kSdpqf + 4 * i);
        if ((!(skip & kSkipProtocol) && kFtqfProtocol.get(control) != protocol) ||
            (!(skip & kSkipSourceAddress) && regs_.peek(kSaqf + 4 * i) != source) ||
            (!(skip & kSkipDestinationAddress) && regs_.peek(kDaqf + 4 * i) != destination) ||
            (!(skip & kSkipSourcePort) && (!portsHere || (sdp & 0xFFFF) != sourcePort)) ||
            (!(skip & kSkipDestinationPort) && (!portsHere || (sdp >> 16) != destinationPort)))
            continue;
        const int priority = int(kFtqfPriority.get(control));
        if (priority > best) {
            best = priority;
            queue = int(kL34timirQueue.get(regs_.peek(kL34timir + 4 * i)));
        }
    }
    return queue;
}

XgbeModel::FlowVerdict XgbeModel::inspectFlow(std::span<const std::uint8_t> frame) const {
    FlowVerdict verdict;
    // The outer packet, parsed once for the five-tuple filters, the tunnels and the signature filters.
    const std::optional<Ipv4> outer = ParseIpv4(frame, 0);
    if (!outer)
        return verdict;
    verdict.queue = fiveTupleQueue(frame, outer->ip, outer->l4, outer->end, outer->protocol);
    const std::optional<Tunnel> tunnel =
        ParseTunnel(frame, *outer, kVxlanPortField.get(regs_.peek(kVxlanPort)));
    if (!tunnel) {
        if (verdict.queue < 0)
            verdict.queue = stsrFlowQueue(frame, outer->ip, outer->l4, outer->end, outer->protocol);
        return verdict;
    }
    const std::optional<Ipv4> inner = ParseIpv4(frame.first(outer->end), tunnel->inner);
    if (!inner)
        return verdict;
    verdict.errorBits = ChecksumErrors(frame, *inner);
    verdict.tunnelled = true;

    const std::uint32_t control = regs_.peek(kStsrCtrl);
    if (verdict.queue >= 0 || !kStsrInitDone.get(control) || !kStsrPerfect.get(control) ||
        !kStsrTunnelMode.get(control))
        return verdict;
    const std::uint32_t mask = regs_.peek(kStsrTunnelMask);
    const std::uint32_t flowType = FlowTypeOf(inner->protocol);
    for (const auto& [hash, entry] : stsrEntries_) {
        (void)hash;
        if ((mask & kMaskInnerMac.mask()) != kMaskInnerMac.mask() &&
            (entry.innerMac & 0xFF) != frame[tunnel->inner])
            continue;
        if (!kMaskTunnelType.get(mask) && kEntryNvgre.get(entry.tunnel) != tunnel->nvgre)
            continue;
        if ((mask & kMaskTniVni.mask()) != kMaskTniVni.mask() && (entry.tniVni & kVni) != tunnel->id)
            continue;
        const std::uint32_t wanted = kCommandFlowType.get(entry.command);
        if (wanted != 0 && wanted != flowType)
            continue;
        verdict.queue = int(kCommandQueue.get(entry.command));
        break;
    }
    return verdict;
}

} // namespace hwasim::xgbe
