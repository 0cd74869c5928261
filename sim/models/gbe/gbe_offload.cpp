// The gigabit DMA engine's checksum and segmentation offloads (gbe_offload.h).
#include "gbe/gbe_offload.h"

#include <algorithm>
#include <optional>

#include "gbe/gbe_dma.h"
#include "common/tx_offload.h"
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
constexpr std::uint32_t kExtendedSegment = 1u << 26;

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::uint8_t kProtoSctp = 132;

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

using L4 = common::TxL4;
using Plan = common::TxOffloadPlan;

std::uint16_t be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}
std::uint32_t le32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8 | std::uint32_t(f[at + 2]) << 16 |
           std::uint32_t(f[at + 3]) << 24;
}

std::optional<Plan> PlanOf(const TxFrame& meta) {
    const auto& c = meta.context;
    const std::uint32_t dataKind = meta.firstWord2 & kKindMask;
    const std::uint32_t contextKind = c[2] & kKindMask;
    Plan p;
    p.insertIp = (meta.firstWord3 & kInsertIpChecksum) != 0;
    p.insertL4 = (meta.firstWord3 & kInsertL4Checksum) != 0;
    p.mss = c[3] >> 16;
    if (dataKind == kAdvancedData && contextKind == kAdvancedContext)
        return common::AdvancedTxPlan(c.data(), meta.firstWord2, meta.firstWord3);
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
    return common::InternetSum(bytes, sum);
}

std::uint16_t FoldSum(std::uint32_t sum) {
    return common::FoldSum(sum);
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
    return common::ApplyTxOffloads(std::move(frame), *plan,
                                   (regs_.peek(reg::kTctl) & reg::kTctlSegmentation) != 0);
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
