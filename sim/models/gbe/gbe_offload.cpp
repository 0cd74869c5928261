// The gigabit DMA engine's checksum and segmentation offloads (gbe_offload.h).
#include "gbe/gbe_offload.h"

#include <algorithm>
#include <optional>

#include "gbe/gbe_dma.h"
#include "hwabase/crc32.h"

namespace hwasim::gbe {

namespace {

constexpr std::uint32_t kKindMask = 0x20F00000;
constexpr std::uint32_t kExtendedContext = 0x20000000;
constexpr std::uint32_t kExtendedData = 0x20100000;
constexpr std::uint32_t kAdvancedContext = 0x20200000;
constexpr std::uint32_t kAdvancedData = 0x20300000;

constexpr std::uint32_t kInsertIpChecksum = 1u << 8; // data word 3
constexpr std::uint32_t kInsertL4Checksum = 1u << 9;
constexpr std::uint32_t kAdvancedSegment = 1u << 31; // data word 2
constexpr std::uint32_t kExtendedSegment = 1u << 26;

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::uint8_t kProtoSctp = 132;

constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpCwr = 0x80;

// Receive status and error bits (legacy byte positions).
constexpr std::uint32_t kStatusUdp = 1u << 4;
constexpr std::uint32_t kStatusL4 = 1u << 5;
constexpr std::uint32_t kStatusIp = 1u << 6;
constexpr std::uint32_t kErrorL4 = 1u << 5;
constexpr std::uint32_t kErrorIp = 1u << 6;
// Packet type in advanced write-back word 0.
constexpr std::uint32_t kTypeIpv4 = 1u << 4;
constexpr std::uint32_t kTypeIpv6 = 1u << 6;
constexpr std::uint32_t kTypeTcp = 1u << 8;
constexpr std::uint32_t kTypeUdp = 1u << 9;
constexpr std::uint32_t kTypeSctp = 1u << 10;

enum class L4 : std::uint8_t { Udp, Tcp, Sctp };

std::uint16_t be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}
void putBe16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = std::uint8_t(v >> 8);
    f[at + 1] = std::uint8_t(v);
}
std::uint32_t be32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(be16(f, at)) << 16 | be16(f, at + 2);
}
void putBe32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    putBe16(f, at, std::uint16_t(v >> 16));
    putBe16(f, at + 2, std::uint16_t(v));
}
std::uint32_t le32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8 | std::uint32_t(f[at + 2]) << 16 |
           std::uint32_t(f[at + 3]) << 24;
}

// What a frame's context and data descriptor ask of it, as offsets into the frame.
struct Plan {
    bool ipv4 = false;
    L4 l4 = L4::Udp;
    std::size_t ipStart = 0, ipChecksum = 0, ipEnd = 0; // ipEnd inclusive
    std::size_t l4Start = 0, l4Checksum = 0, l4End = 0; // l4End inclusive, 0: the end of the frame
    std::size_t headers = 0;                            // all headers (segmentation)
    std::uint32_t mss = 0;
    bool insertIp = false, insertL4 = false, segment = false;
    bool wrong = false; // a fault knob asks for wrong checksums
};

std::optional<Plan> PlanOf(const TxFrame& meta) {
    const auto& c = meta.context;
    const std::uint32_t dataKind = meta.firstWord2 & kKindMask;
    const std::uint32_t contextKind = c[2] & kKindMask;
    Plan p;
    p.insertIp = (meta.firstWord3 & kInsertIpChecksum) != 0;
    p.insertL4 = (meta.firstWord3 & kInsertL4Checksum) != 0;
    p.mss = c[3] >> 16;
    if (dataKind == kAdvancedData && contextKind == kAdvancedContext) {
        const std::size_t mac = (c[0] >> 9) & 0x7F, ip = c[0] & 0x1FF;
        p.segment = (meta.firstWord2 & kAdvancedSegment) != 0;
        p.ipv4 = (c[2] & (1u << 10)) != 0;
        const unsigned type = (c[2] >> 11) & 3;
        p.l4 = type == 1 ? L4::Tcp : type == 2 ? L4::Sctp : L4::Udp;
        p.ipStart = mac;
        p.ipChecksum = mac + 10;
        p.ipEnd = mac + ip - 1;
        p.l4Start = mac + ip;
        p.l4Checksum = p.l4Start + (p.l4 == L4::Tcp ? 16 : p.l4 == L4::Udp ? 6 : 8);
        p.headers = p.l4Start + ((c[3] >> 8) & 0xFF);
        if (ip == 0)
            return std::nullopt;
        return p;
    }
    if (dataKind == kExtendedData && contextKind == kExtendedContext) {
        p.segment = (meta.firstWord2 & kExtendedSegment) != 0;
        p.ipv4 = (c[2] & (1u << 25)) != 0;
        p.l4 = (c[2] & (1u << 24)) ? L4::Tcp : L4::Udp;
        p.ipStart = c[0] & 0xFF;
        p.ipChecksum = (c[0] >> 8) & 0xFF;
        p.ipEnd = c[0] >> 16;
        p.l4Start = c[1] & 0xFF;
        p.l4Checksum = (c[1] >> 8) & 0xFF;
        p.l4End = c[1] >> 16;
        p.headers = (c[3] >> 8) & 0xFF;
        return p;
    }
    return std::nullopt; // a legacy frame, or no context loaded: nothing to do
}

void InsertIpChecksum(std::vector<std::uint8_t>& f, const Plan& p) {
    if (!p.ipv4 || p.ipEnd < p.ipStart || p.ipEnd >= f.size() || p.ipChecksum + 2 > f.size() ||
        p.ipChecksum < p.ipStart || p.ipChecksum + 1 > p.ipEnd)
        return;
    // The sum covers the IPv4 header itself: an IPsec context's IP length takes in the AH or ESP header
    // behind it.
    std::size_t end = p.ipEnd;
    const std::size_t own = 4u * (f[p.ipStart] & 0xFu);
    if ((f[p.ipStart] >> 4) == 4 && own >= 20 && p.ipStart + own - 1 < end)
        end = p.ipStart + own - 1;
    if (p.ipChecksum + 1 > end)
        return;
    putBe16(f, p.ipChecksum, 0);
    const std::span<const std::uint8_t> header(f.data() + p.ipStart, end - p.ipStart + 1);
    const std::uint16_t value = std::uint16_t(~FoldSum(InternetSum(header)));
    putBe16(f, p.ipChecksum, p.wrong ? std::uint16_t(value + 1) : value);
}

// `extra` joins the sum (the segment length that segmentation adds to the seed).
void InsertL4Checksum(std::vector<std::uint8_t>& f, const Plan& p, std::uint32_t extra) {
    const std::size_t end = p.l4End != 0 ? std::min(p.l4End + 1, f.size()) : f.size();
    if (p.l4Start >= end)
        return;
    if (p.l4 == L4::Sctp) {
        const std::size_t at = p.l4Start + 8;
        if (at + 4 > end)
            return;
        std::fill(f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + 4), 0);
        const std::uint32_t crc =
            hwabase::Crc32c(f.data() + p.l4Start, end - p.l4Start) ^ (p.wrong ? 1u : 0u);
        for (unsigned i = 0; i < 4; ++i)
            f[at + i] = std::uint8_t(crc >> (8 * i));
        return;
    }
    if (p.l4Checksum < p.l4Start || p.l4Checksum + 2 > end)
        return;
    const std::uint32_t sum = InternetSum({f.data() + p.l4Start, end - p.l4Start}, extra);
    std::uint16_t value = std::uint16_t(~FoldSum(sum));
    if (p.l4 == L4::Udp && value == 0)
        value = 0xFFFF;
    if (p.wrong)
        value = std::uint16_t(value + 1);
    putBe16(f, p.l4Checksum, value);
}

std::vector<std::vector<std::uint8_t>> Segment(const std::vector<std::uint8_t>& frame, const Plan& p) {
    if (p.l4 != L4::Tcp || p.mss == 0 || p.headers > frame.size() || p.l4Start + 20 > p.headers ||
        p.ipStart + (p.ipv4 ? 20 : 40) > p.l4Start)
        return {}; // nothing the engine can cut: dropped
    const std::size_t payload = frame.size() - p.headers;
    const std::size_t count = std::max<std::size_t>(1, (payload + p.mss - 1) / p.mss);
    const std::uint16_t seed = be16(frame, p.l4Checksum);
    const std::uint32_t sequence = be32(frame, p.l4Start + 4);
    const std::uint16_t id = be16(frame, p.ipStart + 4);
    const std::uint8_t flags = frame[p.l4Start + 13];
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t from = p.headers + k * p.mss;
        const std::size_t bytes = std::min<std::size_t>(p.mss, payload - std::min(payload, k * p.mss));
        std::vector<std::uint8_t> s(frame.begin(), frame.begin() + std::ptrdiff_t(p.headers));
        s.insert(s.end(), frame.begin() + std::ptrdiff_t(from), frame.begin() + std::ptrdiff_t(from + bytes));
        if (p.ipv4) {
            putBe16(s, p.ipStart + 2, std::uint16_t(s.size() - p.ipStart));
            putBe16(s, p.ipStart + 4, std::uint16_t(id + k));
        } else {
            putBe16(s, p.ipStart + 4, std::uint16_t(s.size() - p.ipStart - 40));
        }
        putBe32(s, p.l4Start + 4, sequence + std::uint32_t(k * p.mss));
        std::uint8_t f = flags;
        if (k + 1 != count)
            f &= std::uint8_t(~(kTcpFin | kTcpPsh));
        if (k != 0)
            f &= std::uint8_t(~kTcpCwr);
        s[p.l4Start + 13] = f;
        if (p.insertIp)
            InsertIpChecksum(s, p);
        if (p.insertL4) {
            putBe16(s, p.l4Checksum, seed);
            InsertL4Checksum(s, p, std::uint32_t(s.size() - p.l4Start));
        }
        out.push_back(std::move(s));
    }
    return out;
}

constexpr std::int64_t kU32 = 0xFFFFFFFF;

constexpr Setting<OffloadKnobs> kOffloadSettings[] = {
    {.key = "inject_bad_checksums",
     .store = Into<&OffloadKnobs::badChecksumNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames whose checksums the port inserts carry wrong ones (one added to each 16-bit "
             "checksum, the SCTP CRC-32C's low bit flipped)"},
    {.key = "inject_checksum_misreports",
     .store = Into<&OffloadKnobs::misreportedChecksums>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N received frames that a receive check runs on are reported with the opposite verdict "
             "(the checks' error bits flipped)"},
    {.key = "inject_unreported_checksums",
     .store = Into<&OffloadKnobs::unreportedChecksums>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N received frames that a receive check runs on are reported as not checked (no "
             "checksum status or error bits)"},
};

} // namespace

std::span<const Setting<OffloadKnobs>> OffloadSettingRows() {
    return kOffloadSettings;
}

std::uint32_t InternetSum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
    std::uint64_t s = sum;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        s += std::uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (i < bytes.size())
        s += std::uint32_t(bytes[i]) << 8;
    while (s >> 32)
        s = (s & 0xFFFFFFFF) + (s >> 32);
    return std::uint32_t(s);
}

std::uint16_t FoldSum(std::uint32_t sum) {
    std::uint64_t s = sum;
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return std::uint16_t(s);
}

std::span<const Register<GbeOffload>> GbeOffload::registerRows() {
    static constexpr Register<GbeOffload> kRows[] = {
        // Receive checksum control: which checks the receive path runs on each frame. The IPv4 header and
        // the TCP/UDP checks are on from reset, as drivers expect them after a reset.
        {.name = "RXCSUM", .offset = reg::kRxcsum, .reset = reg::kRxcsumIp | reg::kRxcsumTcpUdp},
    };
    return kRows;
}

void GbeOffload::reset() {
    for (auto& queue : advanced_)
        for (auto& slot : queue)
            slot = Slot{};
    for (auto& slot : extended_)
        slot = Slot{};
}

void GbeOffload::loadContext(unsigned queue, const std::array<std::uint32_t, 4>& words) {
    if (queue >= kQueues)
        return;
    Slot& slot =
        (words[2] & kKindMask) == kAdvancedContext ? advanced_[queue][(words[3] >> 4) & 7] : extended_[queue];
    slot.loaded = true;
    slot.words = words;
}

std::array<std::uint32_t, 4> GbeOffload::contextFor(unsigned queue, std::uint32_t word2,
                                                    std::uint32_t word3) const {
    if (queue >= kQueues)
        return {};
    const std::uint32_t kind = word2 & kKindMask;
    const Slot* slot = kind == kAdvancedData   ? &advanced_[queue][(word3 >> 4) & 7]
                       : kind == kExtendedData ? &extended_[queue]
                                               : nullptr;
    return slot && slot->loaded ? slot->words : std::array<std::uint32_t, 4>{};
}

std::vector<std::vector<std::uint8_t>> GbeOffload::transmit(std::vector<std::uint8_t> frame, const TxFrame& meta) {
    std::vector<std::vector<std::uint8_t>> out;
    std::optional<Plan> plan = PlanOf(meta);
    if (!plan) {
        out.push_back(std::move(frame));
        return out;
    }
    if (knobs_.badChecksumNext && (plan->insertIp || plan->insertL4)) {
        --knobs_.badChecksumNext;
        plan->wrong = true;
    }
    if (plan->segment && (regs_.peek(reg::kTctl) & reg::kTctlSegmentation))
        return Segment(frame, *plan);
    if (plan->insertIp)
        InsertIpChecksum(frame, *plan);
    if (plan->insertL4)
        InsertL4Checksum(frame, *plan, 0);
    out.push_back(std::move(frame));
    return out;
}

void GbeOffload::receive(std::span<const std::uint8_t> f, std::uint16_t vlanEthertype, bool advanced,
                         RxWriteback& wb) {
    const std::uint32_t statusBefore = wb.status;
    check(f, vlanEthertype, advanced, wb);
    const std::uint32_t checked = wb.status & ~statusBefore & (kStatusUdp | kStatusL4 | kStatusIp);
    if (!checked)
        return;
    const std::uint32_t errors =
        ((checked & kStatusIp) ? kErrorIp : 0u) | ((checked & (kStatusL4 | kStatusUdp)) ? kErrorL4 : 0u);
    if (knobs_.unreportedChecksums) {
        --knobs_.unreportedChecksums;
        wb.status &= ~checked;
        wb.errors &= ~errors;
    } else if (knobs_.misreportedChecksums) {
        --knobs_.misreportedChecksums;
        wb.errors ^= errors;
    }
}

void GbeOffload::check(std::span<const std::uint8_t> f, std::uint16_t vlanEthertype, bool advanced,
                       RxWriteback& wb) const {
    const std::uint32_t rxcsum = regs_.peek(reg::kRxcsum);
    if (f.size() < 14)
        return;
    std::size_t l3 = 14;
    std::uint16_t type = be16(f, 12);
    if (type == vlanEthertype && f.size() >= 18) {
        type = be16(f, 16);
        l3 = 18;
    }
    if (type <= 1500 && f.size() >= l3 + 8 && f[l3] == 0xAA && f[l3 + 1] == 0xAA) {
        type = be16(f, l3 + 6); // LLC/SNAP
        l3 += 8;
    }
    std::size_t l4 = 0, end = 0;
    std::uint8_t proto = 0;
    std::uint32_t pseudo = 0;
    bool l4Checks = false;
    if (type == kEtherIpv4 && f.size() >= l3 + 20 && (f[l3] >> 4) == 4) {
        const std::size_t ihl = std::size_t(f[l3] & 0xF) * 4;
        if (ihl < 20 || l3 + ihl > f.size())
            return;
        if (advanced)
            wb.word0 |= kTypeIpv4;
        if (rxcsum & reg::kRxcsumIp) {
            wb.status |= kStatusIp;
            if (FoldSum(InternetSum(f.subspan(l3, ihl))) != 0xFFFF)
                wb.errors |= kErrorIp;
        }
        const bool fragment = (be16(f, l3 + 6) & 0x3FFF) != 0;
        if (fragment)
            return;
        proto = f[l3 + 9];
        l4 = l3 + ihl;
        end = std::min(f.size(), l3 + be16(f, l3 + 2));
        pseudo = InternetSum(f.subspan(l3 + 12, 8));
        l4Checks = (rxcsum & reg::kRxcsumTcpUdp) != 0;
    } else if (type == kEtherIpv6 && f.size() >= l3 + 40 && (f[l3] >> 4) == 6) {
        if (advanced)
            wb.word0 |= kTypeIpv6;
        proto = f[l3 + 6];
        l4 = l3 + 40;
        end = std::min(f.size(), l4 + be16(f, l3 + 4));
        pseudo = InternetSum(f.subspan(l3 + 8, 32));
        l4Checks = (rxcsum & reg::kRxcsumIpv6) != 0;
    } else {
        return;
    }
    if (end <= l4)
        return;
    const std::span<const std::uint8_t> segment = f.subspan(l4, end - l4);
    const std::uint32_t length = std::uint32_t(segment.size());
    if (proto == kProtoTcp && segment.size() >= 20) {
        if (advanced)
            wb.word0 |= kTypeTcp;
        if (l4Checks) {
            wb.status |= kStatusL4;
            if (FoldSum(InternetSum(segment, pseudo + kProtoTcp + length)) != 0xFFFF)
                wb.errors |= kErrorL4;
        }
    } else if (proto == kProtoUdp && segment.size() >= 8) {
        if (advanced)
            wb.word0 |= kTypeUdp;
        if (l4Checks && be16(segment, 6) != 0) { // 0: the sender computed none
            wb.status |= kStatusUdp;
            if (FoldSum(InternetSum(segment, pseudo + kProtoUdp + length)) != 0xFFFF)
                wb.errors |= kErrorL4;
        }
    } else if (proto == kProtoSctp && segment.size() >= 12) {
        if (advanced)
            wb.word0 |= kTypeSctp;
        if (rxcsum & reg::kRxcsumSctp) {
            wb.status |= kStatusL4;
            std::vector<std::uint8_t> copy(segment.begin(), segment.end());
            std::fill(copy.begin() + 8, copy.begin() + 12, 0);
            if (hwabase::Crc32c(copy.data(), copy.size()) != le32(segment, 8))
                wb.errors |= kErrorL4;
        }
    }
}

} // namespace hwasim::gbe
