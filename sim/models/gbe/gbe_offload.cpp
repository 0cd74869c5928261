// The gigabit DMA engine's checksum and segmentation offloads (gbe_offload.h).
#include "gbe/gbe_offload.h"

#include <optional>

#include "gbe/gbe_dma.h"
#include "common/rx_checks.h"
#include "common/tx_offload.h"

namespace hwasim::gbe {

namespace {

// Bit 29 and bits 23:20 of word 2 tell the descriptor kinds apart. A word with bit 29 clear
// matches none of the four values below, which is how a legacy descriptor falls through PlanOf()
// and contextFor().
constexpr std::uint32_t kKindMask = 0x20F00000;
constexpr std::uint32_t kExtendedContext = 0x20000000;
constexpr std::uint32_t kExtendedData = 0x20100000;
constexpr std::uint32_t kAdvancedContext = 0x20200000;
constexpr std::uint32_t kAdvancedData = 0x20300000;

constexpr std::uint32_t kInsertIpChecksum = 1u << 8; // data word 3
constexpr std::uint32_t kInsertL4Checksum = 1u << 9;
constexpr std::uint32_t kExtendedSegment = 1u << 26;

// Receive status and error bits (legacy byte positions).
constexpr std::uint32_t kStatusUdp = 1u << 4;
// Shared by TCP and SCTP; UDP reports through its own status bit, while all three share the one
// layer-4 error bit.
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

// Merges the commands of the frame's first data descriptor with the context words saved for it.
// The two kinds must agree: contextFor() hands out zero words when nothing was loaded, so the
// context kind is then 0 and the frame gets no plan.
std::optional<Plan> PlanOf(const TxFrame& meta) {
    const auto& c = meta.context;
    const std::uint32_t dataKind = meta.firstWord2 & kKindMask;
    const std::uint32_t contextKind = c[2] & kKindMask;
    Plan p;
    p.insertIp = (meta.firstWord3 & kInsertIpChecksum) != 0;
    p.insertL4 = (meta.firstWord3 & kInsertL4Checksum) != 0;
    p.mss = c[3] >> 16;
    // The advanced layout is decoded from the raw words by the common code, so the fields filled
    // in above count only for the extended layout.
    if (dataKind == kAdvancedData && contextKind == kAdvancedContext)
        return common::AdvancedTxPlan(c.data(), meta.firstWord2, meta.firstWord3);
    if (dataKind == kExtendedData && contextKind == kExtendedContext) {
        p.segment = (meta.firstWord2 & kExtendedSegment) != 0;
        p.ipv4 = (c[2] & (1u << 25)) != 0;
        p.l4 = (c[2] & (1u << 24)) ? L4::Tcp : L4::Udp;
        // Offsets are bytes from the frame start. With c[0] = 0x0021180E the IP header starts at
        // 14, its checksum lies at 24 and its last byte is 33.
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

// Held in a signed 64-bit type so that the largest 32-bit count stays positive as a setting's
// upper bound.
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

// The rows are static, so the returned span stays valid after the call.
std::span<const Register<GbeOffload>> GbeOffload::registerRows() {
    static constexpr Register<GbeOffload> kRows[] = {
        // Receive checksum control: which checks the receive path runs on each frame. The IPv4 header and
        // the TCP/UDP checks are on from reset, as drivers expect them after a reset.
        {.name = "RXCSUM", .offset = reg::kRxcsum, .reset = reg::kRxcsumIp | reg::kRxcsumTcpUdp},
    };
    return kRows;
}

// Empties the contexts but leaves the fault knobs alone, so injected faults still count down after
// a reset. Software must load a context again before a frame can be offloaded.
void GbeOffload::reset() {
    for (auto& queue : advanced_)
        for (auto& slot : queue)
            slot = Slot{};
    for (auto& slot : extended_)
        slot = Slot{};
}

void GbeOffload::loadContext(unsigned queue, const std::array<std::uint32_t, 4>& words) {
    // A queue beyond the store is dropped here and reads as zero words in contextFor(), which
    // keeps both array indexes in range.
    if (queue >= kQueues)
        return;
    // An advanced context picks its slot with word 3 bits 6:4: 0x05B41420 goes to slot 2. Any
    // other kind lands in the queue's extended slot, so callers must pass context descriptors
    // only. A load replaces the slot's earlier words.
    Slot& slot =
        (words[2] & kKindMask) == kAdvancedContext ? advanced_[queue][(words[3] >> 4) & 7] : extended_[queue];
    slot.loaded = true;
    slot.words = words;
}

// Returns a copy, so a context loaded later into the same slot does not alter a frame that already
// took its words.
std::array<std::uint32_t, 4> GbeOffload::contextFor(unsigned queue, std::uint32_t word2,
                                                    std::uint32_t word3) const {
    if (queue >= kQueues)
        return {};
    const std::uint32_t kind = word2 & kKindMask;
    // A legacy data descriptor selects no slot and ends up with zero words, the same answer as an
    // empty slot.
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
    // A frame that inserts no checksum does not use up the knob. The count drops by one per frame,
    // however many segments the frame is cut into.
    if (knobs_.badChecksumNext && (plan->insertIp || plan->insertL4)) {
        --knobs_.badChecksumNext;
        plan->wrong = true;
    }
    // TCTL is looked up for each frame, so switching segmentation on or off takes effect with the
    // next frame handed over.
    return common::ApplyTxOffloads(std::move(frame), *plan,
                                   (regs_.peek(reg::kTctl) & reg::kTctlSegmentation) != 0);
}

void GbeOffload::receive(std::span<const std::uint8_t> f, std::uint16_t vlanEthertype, bool advanced,
                         RxWriteback& wb) {
    // The status from before the checks is kept so that the knobs below touch just the bits this
    // call added.
    const std::uint32_t statusBefore = wb.status;
    check(f, vlanEthertype, advanced, wb);
    const std::uint32_t checked = wb.status & ~statusBefore & (kStatusUdp | kStatusL4 | kStatusIp);
    if (!checked)
        return;
    // Error bits that belong to the checks that ran, whether or not they failed. An IPv4 frame
    // with a checked TCP checksum has status 0x60 and gives 0x60 here.
    const std::uint32_t errors =
        ((checked & kStatusIp) ? kErrorIp : 0u) | ((checked & (kStatusL4 | kStatusUdp)) ? kErrorL4 : 0u);
    // Unreported wins over misreported: a frame consumes one of the two knobs at most, and the
    // second starts counting when the first has run out.
    if (knobs_.unreportedChecksums) {
        --knobs_.unreportedChecksums;
        wb.status &= ~checked;
        wb.errors &= ~errors;
    } else if (knobs_.misreportedChecksums) {
        --knobs_.misreportedChecksums;
        // Flipping turns a good frame bad and a bad one good: with mask 0x60, errors 0x00 become
        // 0x60 and 0x20 become 0x40.
        wb.errors ^= errors;
    }
}

// Translates the common checker's result into write-back bits. Bits are only ORed in, so what the
// caller already put into the write-back survives, and receive() can tell the new status bits from
// the old.
void GbeOffload::check(std::span<const std::uint8_t> f, std::uint16_t vlanEthertype, bool advanced,
                       RxWriteback& wb) const {
    const std::uint32_t rxcsum = regs_.peek(reg::kRxcsum);
    common::RxCheckEnables enables;
    enables.ipv4Header = (rxcsum & reg::kRxcsumIp) != 0;
    enables.l4OverIpv4 = (rxcsum & reg::kRxcsumTcpUdp) != 0;
    enables.l4OverIpv6 = (rxcsum & reg::kRxcsumIpv6) != 0;
    enables.sctp = (rxcsum & reg::kRxcsumSctp) != 0;
    const common::RxChecks r = common::CheckReceivedFrame(f, vlanEthertype, enables);
    if (advanced) {
        wb.word0 |= (r.ipv4 ? kTypeIpv4 : 0u) | (r.ipv6 ? kTypeIpv6 : 0u) | (r.tcp ? kTypeTcp : 0u) |
                    (r.udp ? kTypeUdp : 0u) | (r.sctp ? kTypeSctp : 0u);
    }
    if (r.ipChecked) {
        wb.status |= kStatusIp;
        wb.errors |= r.ipError ? kErrorIp : 0u;
    }
    if (r.l4Checked) {
        // The status bit depends on the protocol, the error bit does not: a bad UDP checksum gives
        // status bit 4 with error bit 5.
        wb.status |= r.udp ? kStatusUdp : kStatusL4;
        wb.errors |= r.l4Error ? kErrorL4 : 0u;
    }
}

} // namespace hwasim::gbe
