// The 10-gigabit model's parsing of received frames: where the traffic classes and the pools with hashing
// send a frame, and what its write-back says about it.
//
// Queue (after the EtherType and FCoE queue filters, xgbe_stsr.cpp):
//   t101       the receive arbiter (0x50A0 bit 31) puts priority p on queues 8p on; the pools
//              (0x581C bit 0) add the pool of the address entry holding the destination (RAH bits 21:18)
//   from t102  MRQC (0x5818) mode 2: eight traffic classes of 16 queues; a frame's class is the field of
//              its 802.1Q priority in RTRUP2TC (0x3020, three bits a priority) and its queue 16 x class.
//              Modes 0xA and 0xB (pools of four and of two queues, xgbe_rss.cpp): the pool's first
//              queue plus, inside the pool, the redirection entry (0x5C00) of the frame's Toeplitz hash
//              under the key (0x5C80), its low bits as many as the pool has queues; the hash takes the
//              addresses, and the ports of TCP, as MRQC bits 16 (TCP/IPv4), 17 (IPv4), 20 (IPv6) and
//              21 (TCP/IPv6) ask. An unhashed frame takes entry 0. Mode 8: the pool's first queue.
//              Other modes with bit 0 set hash alone: the queue is the redirection entry of the hash.
//   Frames without a tag have priority 0.
// Write-back (common/rx_checks.h runs the checks): advanced word 0 bit 4 IPv4, 6 IPv6, 8 TCP, 9 UDP,
// 10 SCTP and 11 NFS (UDP from or to port 2049 carrying an RPC call or reply: at least 8 bytes, the
// message type, bytes 4-7, 0 or 1); the status bits 5 (layer-4 checksum or SCTP CRC checked) and 6 (IPv4
// header checksum checked) and the error bits 30 (layer 4) and 31 (IPv4 header), which a legacy
// write-back carries in its status and error bytes. A hashed frame's advanced write-back carries its
// hash type in word 0 bits 3:0 (1 TCP/IPv4, 2 IPv4, 3 TCP/IPv6, 5 IPv6) and its hash in word 1.
// Offload tags (the t102 and the t105): the checks and the hash read the frame behind a Vaxt2 or Ploe tag
// that its register pair switches on (second register bit 31). The tag follows the addresses and up to
// two 802.1Q tags, and starts with the EtherType of the second register's bits 15:0; the first register's
// bits 22:18 count the 16-bit words it skips then.
//   Vaxt2 (0x5B80, 0x5B84)  the EtherType, the skipped words, the inner EtherType
//   Ploe (0x5B00, 0x5B04)   the EtherType; with first-register bit 16 an encapsulation (an IPv4 header,
//                           an IPv6 one when the EtherType is IPv6's, and a 4-byte word); the skipped
//                           words; with bit 17 clear the inner EtherType, else none (the IP header's
//                           version tells)
#include "xgbe/xgbe.h"

#include <array>
#include <vector>

#include "common/rx_checks.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint16_t kTagEtherType = 0x8100;
constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr unsigned kMaxVlanTags = 2;

// Offload tags.
constexpr std::uint32_t kPloeFirst = 0x05B00;
constexpr std::uint32_t kPloeSecond = 0x05B04;
constexpr std::uint32_t kVaxt2First = 0x05B80;
constexpr std::uint32_t kVaxt2Second = 0x05B84;
constexpr std::uint32_t kVaxt3First = 0x05B88;
constexpr std::uint32_t kVaxt3Second = 0x05B8C;
constexpr Field kTagSkipWords{18, 5};
constexpr Field kPloeEncapsulated = Bit(16);
constexpr Field kPloeNoInnerType = Bit(17);
constexpr Field kTagEtherTypeField{0, 16};
constexpr Field kTagOn = Bit(31);
constexpr std::size_t kPloeEncapsulationWord = 4;
constexpr std::uint16_t kNfsPort = 2049;
constexpr std::uint32_t kRpcReply = 1;

// t101
constexpr std::uint32_t kT101RxArbiter = 0x050A0;
constexpr Field kT101ArbiterOn = Bit(31);
constexpr std::uint32_t kT101PoolControl = 0x0581C;
constexpr Field kT101PoolsOn = Bit(0);
constexpr unsigned kT101ClassStride = 8;

// t102 on
constexpr std::uint32_t kMrqc = 0x05818;
constexpr Field kMrqcMode{0, 4};
constexpr std::uint32_t kMrqcClasses8 = 0x2;
constexpr std::uint32_t kMrqcPools32 = 0xA;
constexpr std::uint32_t kMrqcPools64 = 0xB;
constexpr Field kMrqcHashing = Bit(0);
constexpr Field kMrqcTcpIpv4 = Bit(16);
constexpr Field kMrqcIpv4 = Bit(17);
constexpr Field kMrqcIpv6 = Bit(20);
constexpr Field kMrqcTcpIpv6 = Bit(21);
constexpr std::uint32_t kRtrup2tc = 0x03020;
constexpr unsigned kPriorityFieldBits = 3;
constexpr unsigned kClassQueues = 16;
constexpr unsigned kRssKeyBytes = 40;
constexpr unsigned kRetaIndexMask = 0x7F;

// Write-back bits.
constexpr std::uint32_t kTypeIpv4 = 1u << 4;
constexpr std::uint32_t kTypeIpv6 = 1u << 6;
constexpr std::uint32_t kTypeTcp = 1u << 8;
constexpr std::uint32_t kTypeUdp = 1u << 9;
constexpr std::uint32_t kTypeSctp = 1u << 10;
constexpr std::uint32_t kTypeNfs = 1u << 11;
constexpr std::uint32_t kStatusL4 = 1u << 5;
constexpr std::uint32_t kStatusIp = 1u << 6;
constexpr std::uint32_t kErrorL4 = 1u << 30;
constexpr std::uint32_t kErrorIp = 1u << 31;

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}
std::uint32_t Be32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(Be16(f, at)) << 16 | Be16(f, at + 2);
}

// The 802.1Q priority of a tagged frame, 0 without a tag.
unsigned Priority(std::span<const std::uint8_t> frame) {
    if (frame.size() < 16 || Be16(frame, 12) != kTagEtherType)
        return 0;
    return frame[14] >> 5;
}

bool IsNfs(const common::RxChecks& r) {
    constexpr std::size_t kUdpHeader = 8;
    if (!r.udp || r.segment.size() < kUdpHeader + 8)
        return false;
    if (Be16(r.segment, 0) != kNfsPort && Be16(r.segment, 2) != kNfsPort)
        return false;
    return Be32(r.segment, kUdpHeader + 4) <= kRpcReply;
}

} // namespace

std::optional<unsigned> XgbeModel::receiveQueue(std::span<const std::uint8_t> frame) const {
    const unsigned priority = Priority(frame);
    if (settings_.chip == Chip::T101) {
        const bool classes = kT101ArbiterOn.get(regs_.peek(kT101RxArbiter)) != 0;
        const bool pools = kT101PoolsOn.get(regs_.peek(kT101PoolControl)) != 0;
        if (!classes && !pools)
            return std::nullopt;
        unsigned queue = classes ? kT101ClassStride * priority : 0;
        if (pools && frame.size() >= 6) {
            const int entry = addressEntry(frame.data());
            if (entry >= 0)
                queue += rarPool(unsigned(entry));
        }
        return queue;
    }
    const std::uint32_t mrqc = regs_.peek(kMrqc);
    const std::uint32_t mode = kMrqcMode.get(mrqc);
    if (mode == kMrqcClasses8) {
        const unsigned trafficClass = (regs_.peek(kRtrup2tc) >> (kPriorityFieldBits * priority)) & 7;
        return kClassQueues * trafficClass;
    }
    const bool pools = mode == kMrqcPools32 || mode == kMrqcPools64;
    const std::optional<unsigned> base = poolQueue(frame);
    if (!pools && !kMrqcHashing.get(mode))
        return base;
    const std::optional<RssHash> hashed = rssHash(frame);
    const unsigned entry = rssQueue((hashed ? hashed->hash : 0) & kRetaIndexMask);
    if (!pools)
        return entry;
    if (!base)
        return base;
    const unsigned queues = mode == kMrqcPools32 ? 4 : 2;
    return *base + (entry & (queues - 1));
}

std::span<const Register<XgbeModel>> XgbeModel::tagRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "PLOE_TAG0", .offset = kPloeFirst},   {.name = "PLOE_TAG1", .offset = kPloeSecond},
        {.name = "VAXT2_TAG0", .offset = kVaxt2First}, {.name = "VAXT2_TAG1", .offset = kVaxt2Second},
        {.name = "VAXT3_TAG0", .offset = kVaxt3First}, {.name = "VAXT3_TAG1", .offset = kVaxt3Second},
    };
    return kRows;
}

std::vector<std::uint8_t> XgbeModel::withoutOffloadTag(std::span<const std::uint8_t> frame) const {
    std::vector<std::uint8_t> plain(frame.begin(), frame.end());
    if (settings_.chip != Chip::T102 && settings_.chip != Chip::T105)
        return plain;
    std::size_t at = 12;
    for (unsigned v = 0; v < kMaxVlanTags && at + 4 <= frame.size() && Be16(frame, at) == kTagEtherType; ++v)
        at += 4;
    if (at + 2 > frame.size())
        return plain;
    const std::uint16_t type = Be16(frame, at);
    at += 2;
    std::optional<std::uint16_t> inner;
    const std::uint32_t vaxt2 = regs_.peek(kVaxt2Second), ploe = regs_.peek(kPloeSecond);
    if (kTagOn.get(vaxt2) && type == kTagEtherTypeField.get(vaxt2)) {
        at += 2 * std::size_t(kTagSkipWords.get(regs_.peek(kVaxt2First)));
        if (at + 2 > frame.size())
            return plain;
        inner = Be16(frame, at);
        at += 2;
    } else if (kTagOn.get(ploe) && type == kTagEtherTypeField.get(ploe)) {
        const std::uint32_t first = regs_.peek(kPloeFirst);
        if (kPloeEncapsulated.get(first))
            at += (type == kEtherIpv6 ? 40 : 20) + kPloeEncapsulationWord;
        at += 2 * std::size_t(kTagSkipWords.get(first));
        if (!kPloeNoInnerType.get(first)) {
            if (at + 2 > frame.size())
                return plain;
            inner = Be16(frame, at);
            at += 2;
        } else if (at < frame.size()) {
            inner = (frame[at] >> 4) == 6 ? kEtherIpv6 : kEtherIpv4;
        }
    }
    if (!inner || at > frame.size())
        return plain;
    plain.assign(frame.begin(), frame.begin() + 12);
    plain.push_back(std::uint8_t(*inner >> 8));
    plain.push_back(std::uint8_t(*inner));
    plain.insert(plain.end(), frame.begin() + std::ptrdiff_t(at), frame.end());
    return plain;
}

std::optional<XgbeModel::RssHash> XgbeModel::rssHash(std::span<const std::uint8_t> tagged) const {
    if (settings_.chip == Chip::T101)
        return std::nullopt;
    const std::vector<std::uint8_t> frame = withoutOffloadTag(tagged);
    const std::uint32_t mrqc = regs_.peek(kMrqc);
    const std::uint32_t mode = kMrqcMode.get(mrqc);
    if (mode != kMrqcPools32 && mode != kMrqcPools64 && (mode == kMrqcClasses8 || !kMrqcHashing.get(mode)))
        return std::nullopt;
    const common::RxChecks r = common::CheckReceivedFrame(frame, kTagEtherType);
    std::vector<std::uint8_t> input;
    common::RssType type = common::RssType::None;
    if (r.ipv4 && r.tcp && kMrqcTcpIpv4.get(mrqc))
        type = common::RssType::TcpIpv4;
    else if (r.ipv4 && kMrqcIpv4.get(mrqc))
        type = common::RssType::Ipv4;
    else if (r.ipv6 && r.tcp && kMrqcTcpIpv6.get(mrqc))
        type = common::RssType::TcpIpv6;
    else if (r.ipv6 && kMrqcIpv6.get(mrqc))
        type = common::RssType::Ipv6;
    if (type == common::RssType::None)
        return std::nullopt;
    if (r.ipv4)
        input.assign(r.ip.begin() + 12, r.ip.begin() + 20);
    else
        input.assign(r.ip.begin() + 8, r.ip.begin() + 40);
    if (type == common::RssType::TcpIpv4 || type == common::RssType::TcpIpv6)
        input.insert(input.end(), r.segment.begin(), r.segment.begin() + 4);
    std::array<std::uint8_t, kRssKeyBytes> key{};
    for (unsigned b = 0; b < kRssKeyBytes; ++b)
        key[b] = rssKeyByte(b);
    return RssHash{std::uint32_t(type), common::ToeplitzHash(key, input)};
}

void XgbeModel::receiveChecks(std::span<const std::uint8_t> tagged, std::uint32_t& packetType,
                              std::uint32_t& statusErrors, bool tunnelled) const {
    const std::vector<std::uint8_t> frame = withoutOffloadTag(tagged);
    const common::RxChecks r = common::CheckReceivedFrame(frame, kTagEtherType);
    packetType |= (r.ipv4 ? kTypeIpv4 : 0u) | (r.ipv6 ? kTypeIpv6 : 0u) | (r.tcp ? kTypeTcp : 0u) |
                  (r.udp ? kTypeUdp : 0u) | (r.sctp ? kTypeSctp : 0u) | (IsNfs(r) ? kTypeNfs : 0u);
    if (r.ipChecked)
        statusErrors |= kStatusIp | (r.ipError && !tunnelled ? kErrorIp : 0u);
    if (r.l4Checked)
        statusErrors |= kStatusL4 | (r.l4Error && !tunnelled ? kErrorL4 : 0u);
}

} // namespace hwasim::xgbe
