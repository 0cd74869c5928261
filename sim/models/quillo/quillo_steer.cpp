// The "quillo" receive steering: which PF queue a frame the VSI took goes to (quillo_data.h).
//
// A cloud filter (0x025C) of the VSI takes a tunnelled frame, whatever its MAC/VLAN table says, (NVGRE: IPv4
// protocol 47; VXLAN: UDP to a port of the firmware's UDP tunnel table) whose inner destination is the
// filter's inner address (bytes 6-11; all ones: any) to the filter's queue (bytes 40-41). Else a MAC/VLAN
// filter with the to-queue flag (0x0008) that matches the destination and VLAN takes the frame to its queue.
// Else the frame goes to the queue the VSI's frames go to. The receive checksums of a tunnelled frame are
// its inner frame's (quillo_data_rx.cpp).
#include <algorithm>
#include <optional>

#include "common/rx_checks.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"

namespace hwasim::quillo::data {

namespace {

constexpr std::uint16_t kMacVlanToQueue = 0x0008;
constexpr std::size_t kCloudInnerAddress = 6, kCloudQueue = 40;
constexpr std::uint16_t kIpv4 = 0x0800;
constexpr std::uint8_t kGre = 47, kUdp = 17;
constexpr std::size_t kGreBase = 4, kUdpHeader = 8, kVxlanHeader = 8;
constexpr std::uint16_t kGreChecksum = 0x8000, kGreKey = 0x2000, kGreSequence = 0x1000;

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}

bool IsTag(std::uint16_t etherType) {
    return etherType == kVlanEtherType || etherType == 0x88A8 || etherType == 0x9100;
}

// Where the inner Ethernet header of a tunnelled frame starts; none for a frame that is not tunnelled.
std::optional<std::size_t> InnerFrame(std::span<const std::uint8_t> f,
                                      const std::vector<std::optional<QuilloModel::UdpTunnel>>& tunnels) {
    std::size_t at = 12;
    while (at + 2 <= f.size() && IsTag(Be16(f, at)))
        at += 4;
    if (at + 2 > f.size() || Be16(f, at) != kIpv4)
        return std::nullopt;
    const std::size_t ip = at + 2;
    if (ip + 20 > f.size())
        return std::nullopt;
    const std::size_t l4 = ip + std::size_t(f[ip] & 0x0F) * 4;
    if (f[ip + 9] == kGre && l4 + kGreBase <= f.size()) {
        const std::uint16_t flags = Be16(f, l4);
        const std::size_t length = kGreBase + ((flags & kGreChecksum) ? 4 : 0) + ((flags & kGreKey) ? 4 : 0) +
                                   ((flags & kGreSequence) ? 4 : 0);
        return l4 + length;
    }
    if (f[ip + 9] == kUdp && l4 + kUdpHeader <= f.size()) {
        const std::uint16_t port = Be16(f, l4 + 2);
        const bool vxlan = std::any_of(tunnels.begin(), tunnels.end(),
                                       [port](const auto& t) { return t && t->port == port; });
        if (vxlan)
            return l4 + kUdpHeader + kVxlanHeader;
    }
    return std::nullopt;
}

bool Broadcast(const std::uint8_t* address) {
    return std::all_of(address, address + 6, [](std::uint8_t b) { return b == 0xFF; });
}

} // namespace

std::optional<std::size_t> DataPath::tunnelInner(std::span<const std::uint8_t> frame) const {
    return InnerFrame(frame, model_.udpTunnels());
}

std::optional<std::uint32_t> DataPath::cloudQueue(const VsiState* v,
                                                  std::span<const std::uint8_t> frame) const {
    if (v == nullptr || v->cloud.empty() || frame.size() < 14)
        return std::nullopt;
    const std::optional<std::size_t> inner = tunnelInner(frame);
    if (!inner || *inner + 6 > frame.size())
        return std::nullopt;
    for (const std::vector<std::uint8_t>& e : v->cloud) {
        const std::uint8_t* address = e.data() + kCloudInnerAddress;
        if (Broadcast(address) || std::equal(address, address + 6, frame.begin() + std::ptrdiff_t(*inner)))
            return std::uint32_t(e[kCloudQueue] | e[kCloudQueue + 1] << 8);
    }
    return std::nullopt;
}

std::uint32_t DataPath::steeredQueue(const VsiState* v, std::span<const std::uint8_t> frame,
                                     std::optional<std::uint32_t> hashed) const {
    if (v == nullptr || frame.size() < 14)
        return hashed.value_or(rxQueue_);
    if (const std::optional<std::uint32_t> queue = cloudQueue(v, frame))
        return *queue;
    const bool tagged = frame.size() >= 18 && IsTag(Be16(frame, 12));
    const std::uint16_t vid = tagged ? Be16(frame, 14) & 0x0FFF : 0;
    for (const MacVlanEntry& e : v->macVlan)
        if ((e.flags & kMacVlanToQueue) && std::equal(e.mac.begin(), e.mac.end(), frame.begin()) &&
            ((e.flags & sw::kMacVlanAnyVlan) || (e.vlan & 0x0FFF) == vid))
            return e.queue;
    return hashed.value_or(rxQueue_);
}

std::optional<DataPath::RssPick> DataPath::rssPick(unsigned vsiNumber, std::span<const std::uint8_t> frame) const {
    const common::RxChecks c = common::CheckReceivedFrame(frame, kVlanEtherType);
    if (!c.ipv4 && !c.ipv6)
        return std::nullopt;
    const unsigned kind = c.ipv4 ? (c.tcp ? reg::kHashTcpIpv4 : c.udp ? reg::kHashUdpIpv4
                                    : c.sctp                 ? reg::kHashSctpIpv4
                                                             : reg::kHashOtherIpv4)
                                 : (c.tcp ? reg::kHashTcpIpv6 : c.udp ? reg::kHashUdpIpv6
                                    : c.sctp                 ? reg::kHashSctpIpv6
                                                             : reg::kHashOtherIpv6);
    const std::uint64_t enables =
        regs().peek(reg::kHashControl) | std::uint64_t(regs().peek(reg::kHashEnable1)) << 32;
    if (!((enables >> kind) & 1))
        return std::nullopt;
    const QuilloModel::RssState* own = model_.rss(std::uint16_t(vsiNumber));
    std::vector<std::uint8_t> key;
    if (own != nullptr && !own->key.empty()) {
        key = own->key;
    } else {
        for (unsigned i = 0; i < quillo::reg::kRssKeyWords; ++i)
            for (unsigned k = 0; k < 4; ++k)
                key.push_back(std::uint8_t(regs().peek(quillo::reg::kRssKey + quillo::reg::kRssStride * i) >> (8 * k)));
    }
    RssPick pick;
    pick.hash = common::ToeplitzHash(key, common::RssHashInput(c, true));
    std::uint32_t entry = 0;
    if (own != nullptr && !own->lut.empty()) {
        entry = own->lut[pick.hash % own->lut.size()];
    } else {
        const std::uint32_t entries = (regs().peek(quillo::reg::kPfFilterControl) & reg::kLutSelector512)
                                          ? reg::kLutEntries512
                                          : reg::kLutEntries128;
        const std::uint32_t index = pick.hash % entries;
        entry = regs().peek(quillo::reg::kRssLut + quillo::reg::kRssStride * (index / 4)) >> (8 * (index % 4));
    }
    pick.queue = entry & reg::kLutEntryMask;
    return pick;
}

} // namespace hwasim::quillo::data
