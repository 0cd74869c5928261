// The 10-gigabit model's Streamsort steering of plain (untunnelled) IPv4 frames.
//
// With the tables initialised (0xEE00 bit 3) and not in tunnel mode (bit 22 clear), a received frame
// that no five-tuple filter took is turned into a 56-byte flow:
//   byte 1      the layer-4 kind (1 UDP, 2 TCP, 3 SCTP, 0 any other protocol)
//   bytes 2-3   the 802.1Q tag's TCI as it lies in the frame (0 without a tag)
//   bytes 4-7   the source IPv4 address, bytes 20-23 the destination, as they lie in the frame
//   bytes 48-51 the source and destination ports as they lie in the frame (TCP, UDP and SCTP only)
//   bytes 52-53 the flexible bytes: the frame's EtherType (after the tag) as it lies in the frame
// with the fields the input mask register 0xEE70 leaves out set to 0 (bit 0 the VLAN id, bit 1 the
// VLAN priority, bit 4 the flexible bytes, bit 3 the layer-4 kind in perfect mode).
//   Signature mode (0xEE00 bit 4 clear): the hash of the flow's type byte and of the XOR of flow dwords
//             1-13 under the keys 0xEE68 (bucket) and 0xEE6C (signature) names the entry; the entry
//             takes the frame when its command's layer-4 kind (bits 6:5) is the frame's.
//   Perfect mode (bit 4 set): the flow is also masked by the address masks (0xEE3C address A, 0xEE40
//             address B: set bits are left out) and the port masks (0xEE44, each half bit-reversed: set
//             bits are left out); its 13-bit bucket hash under the bucket key selects the entries whose
//             hash register value has the same bits 12:0, and an entry takes the frame when its
//             addresses (0xEE1C, 0xEE18), ports (0xEE20, host order, B in bits 31:16), flexible bytes
//             and VLAN (0xEE24) and, unless bit 3 of 0xEE70 is set, its layer-4 kind are the flow's.
// The entry's queue is its command's bits 22:16.
#include "xgbe/xgbe.h"

#include <array>

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kStsrCtrl = 0x0EE00;
constexpr std::uint32_t kStsrAddrAMask = 0x0EE3C;
constexpr std::uint32_t kStsrAddrBMask = 0x0EE40;
constexpr std::uint32_t kStsrPortMask = 0x0EE44;
constexpr std::uint32_t kStsrBucketKey = 0x0EE68;
constexpr std::uint32_t kStsrSignatureKey = 0x0EE6C;
constexpr std::uint32_t kStsrInputMask = 0x0EE70;
constexpr Field kInitDone = Bit(3);
constexpr Field kPerfectMode = Bit(4);
constexpr Field kTunnelMode = Bit(22);
constexpr Field kMaskVlanId = Bit(0);
constexpr Field kMaskVlanPriority = Bit(1);
constexpr Field kMaskL4Kind = Bit(3);
constexpr Field kMaskFlex = Bit(4);
constexpr Field kCommandKind{5, 2};
constexpr Field kCommandQueue{16, 7};
constexpr std::uint32_t kPerfectBucket = 0x1FFF;
constexpr std::uint32_t kSignatureBucket = 0x7FFF;
constexpr std::uint32_t kSignatureBits = 0x7FFF0000;

constexpr std::size_t kFlowBytes = 56;
constexpr std::size_t kFlowType = 1, kFlowVlan = 2, kFlowAddrA = 4, kFlowAddrB = 20, kFlowPorts = 48,
                      kFlowFlex = 52;
using Flow = std::array<std::uint8_t, kFlowBytes>;

std::uint32_t Word(const Flow& f, std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8 | std::uint32_t(f[at + 2]) << 16 |
           std::uint32_t(f[at + 3]) << 24;
}
std::uint32_t Swap32(std::uint32_t v) {
    return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
}
std::uint32_t Reverse16(std::uint32_t v) {
    std::uint32_t r = 0;
    for (unsigned bit = 0; bit < 16; ++bit)
        if (v >> bit & 1)
            r |= 1u << (15 - bit);
    return r;
}

std::uint32_t Fold(const Flow& f) {
    std::uint32_t fold = 0;
    for (std::size_t at = 4; at < kFlowBytes; at += 4)
        fold ^= Word(f, at);
    return fold;
}

} // namespace

std::uint32_t StreamsortHash(std::uint32_t first, std::uint32_t fold, std::uint32_t bucketKey,
                             std::uint32_t signatureKey) {
    const std::uint32_t a = Swap32(first);
    const std::uint32_t b = Swap32(fold);
    const std::uint32_t hi = b ^ a ^ (a >> 16);
    std::uint32_t lo = b << 16 | b >> 16;
    std::uint32_t bucket = 0, signature = 0, shared = 0;
    auto take = [&](unsigned keyBit, std::uint32_t value, unsigned shift) {
        const bool inBucket = (bucketKey >> keyBit & 1) != 0;
        const bool inSignature = (signatureKey >> keyBit & 1) != 0;
        if (inBucket && inSignature)
            shared ^= value >> shift;
        else if (inBucket)
            bucket ^= value >> shift;
        else if (inSignature)
            signature ^= value << (16 - shift);
    };
    for (unsigned n = 0; n < 16; ++n) {
        if (n == 1)
            lo ^= a ^ (a << 16);
        take(n, lo, n);
        take(n + 16, hi, n);
    }
    return ((signature ^ (shared << 16)) & kSignatureBits) | ((bucket ^ shared) & kSignatureBucket);
}

int XgbeModel::stsrFlowQueue(std::span<const std::uint8_t> frame, std::size_t ip, std::size_t l4,
                             std::size_t end, std::uint8_t protocol) const {
    const std::uint32_t control = regs_.peek(kStsrCtrl);
    if (settings_.chip == Chip::T101 || !kInitDone.get(control) || kTunnelMode.get(control) ||
        stsrEntries_.empty() || ip < 14 || frame.size() < ip + 20)
        return -1;
    const bool perfect = kPerfectMode.get(control);
    const std::uint32_t inputMask = regs_.peek(kStsrInputMask);

    Flow flow{};
    const std::uint32_t kind = protocol == 17 ? 1 : protocol == 6 ? 2 : protocol == 132 ? 3 : 0;
    flow[kFlowType] = std::uint8_t(kind);
    if (ip >= 18 && frame[12] == 0x81 && frame[13] == 0x00) {
        std::uint32_t tci = std::uint32_t(frame[14]) << 8 | frame[15];
        if (kMaskVlanId.get(inputMask))
            tci &= ~0x0FFFu;
        if (kMaskVlanPriority.get(inputMask))
            tci &= ~0xE000u;
        flow[kFlowVlan] = std::uint8_t(tci >> 8);
        flow[kFlowVlan + 1] = std::uint8_t(tci);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        flow[kFlowAddrA + i] = frame[ip + 12 + i];
        flow[kFlowAddrB + i] = frame[ip + 16 + i];
    }
    if (kind != 0 && end >= l4 + 4)
        for (std::size_t i = 0; i < 4; ++i)
            flow[kFlowPorts + i] = frame[l4 + i];
    if (!kMaskFlex.get(inputMask)) {
        flow[kFlowFlex] = frame[ip - 2];
        flow[kFlowFlex + 1] = frame[ip - 1];
    }
    const std::uint32_t bucketKey = regs_.peek(kStsrBucketKey);

    if (!perfect) {
        const std::uint32_t hash =
            StreamsortHash(Word(flow, 0) & 0xFF00, Fold(flow), bucketKey, regs_.peek(kStsrSignatureKey));
        const auto entry = stsrEntries_.find(hash);
        if (entry == stsrEntries_.end() || kCommandKind.get(entry->second.command) != kind)
            return -1;
        return int(kCommandQueue.get(entry->second.command));
    }

    // Perfect mode: the global masks apply to addresses and ports as well.
    const std::uint32_t addrA = Word(flow, kFlowAddrA) & ~regs_.peek(kStsrAddrAMask);
    const std::uint32_t addrB = Word(flow, kFlowAddrB) & ~regs_.peek(kStsrAddrBMask);
    const std::uint32_t portBits = ~regs_.peek(kStsrPortMask);
    const std::uint32_t portA =
        (std::uint32_t(flow[kFlowPorts]) << 8 | flow[kFlowPorts + 1]) & Reverse16(portBits & 0xFFFF);
    const std::uint32_t portB =
        (std::uint32_t(flow[kFlowPorts + 2]) << 8 | flow[kFlowPorts + 3]) & Reverse16(portBits >> 16);
    const bool kindCompared = !kMaskL4Kind.get(inputMask);
    flow[kFlowType] = std::uint8_t(kindCompared ? kind : 0);
    for (std::size_t i = 0; i < 4; ++i) {
        flow[kFlowAddrA + i] = std::uint8_t(addrA >> (8 * i));
        flow[kFlowAddrB + i] = std::uint8_t(addrB >> (8 * i));
    }
    flow[kFlowPorts] = std::uint8_t(portA >> 8);
    flow[kFlowPorts + 1] = std::uint8_t(portA);
    flow[kFlowPorts + 2] = std::uint8_t(portB >> 8);
    flow[kFlowPorts + 3] = std::uint8_t(portB);
    const std::uint32_t bucket = StreamsortHash(Word(flow, 0), Fold(flow), bucketKey, 0) & kPerfectBucket;
    const std::uint32_t vlanFlex = (std::uint32_t(flow[kFlowFlex]) | std::uint32_t(flow[kFlowFlex + 1]) << 8) << 16 |
                                   (std::uint32_t(flow[kFlowVlan]) << 8 | flow[kFlowVlan + 1]);
    for (const auto& [hash, entry] : stsrEntries_) {
        if ((hash & kPerfectBucket) != bucket || entry.addrA != addrA || entry.addrB != addrB ||
            entry.ports != (portB << 16 | portA) || entry.vlanFlex != vlanFlex ||
            (kindCompared && kCommandKind.get(entry.command) != kind))
            continue;
        return int(kCommandQueue.get(entry.command));
    }
    return -1;
}

} // namespace hwasim::xgbe
