// The "quillo" receive path: the port's checks, the main VSI's filters and the receive engine
// (quillo_data.h).
#include <algorithm>

#include "common/rx_checks.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"

namespace hwasim::quillo::data {

namespace landesc = common::landesc;

namespace {

constexpr std::size_t kMinFrameWithFcs = 64;

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}

bool IsTag(std::uint16_t etherType) {
    return etherType == kVlanEtherType || etherType == 0x88A8 || etherType == 0x9100;
}

std::uint8_t PacketType(const common::RxChecks& c) {
    if (c.ipv4)
        return c.tcp    ? rxd::kTypeIpv4Tcp
               : c.udp  ? rxd::kTypeIpv4Udp
               : c.sctp ? rxd::kTypeIpv4Sctp
                        : rxd::kTypeIpv4;
    if (c.ipv6)
        return c.tcp    ? rxd::kTypeIpv6Tcp
               : c.udp  ? rxd::kTypeIpv6Udp
               : c.sctp ? rxd::kTypeIpv6Sctp
                        : rxd::kTypeIpv6;
    return rxd::kTypeL2;
}

// The function's services as the receive engine uses them while a transmit pass may hold descriptors
// read ahead: its memory writes drop those they land on.
class AheadWatch final : public FunctionContext {
  public:
    AheadWatch(FunctionContext& inner, TxReadAhead& ahead) : inner_(inner), ahead_(ahead) {}
    Bdf bdf() const override { return inner_.bdf(); }
    ConfigSpace& config() override { return inner_.config(); }
    std::uint64_t nowNs() const override { return inner_.nowNs(); }
    VirtualClock::EventId schedule(std::uint64_t atNs, std::function<void()> fn) override {
        return inner_.schedule(atNs, std::move(fn));
    }
    bool cancel(VirtualClock::EventId id) override { return inner_.cancel(id); }
    bool dmaRead(std::uint64_t phys, void* dst, std::size_t len) override {
        return inner_.dmaRead(phys, dst, len);
    }
    bool dmaWrite(std::uint64_t phys, const void* src, std::size_t len) override {
        ahead_.written(phys, len);
        return inner_.dmaWrite(phys, src, len);
    }
    EthernetWire* wire() override { return inner_.wire(); }
    void raiseInterrupt(unsigned vector) override { inner_.raiseInterrupt(vector); }
    PersistentStore& store(std::string_view name, std::size_t defaultSize, std::uint8_t fill,
                           std::size_t maxSize) override {
        return inner_.store(name, defaultSize, fill, maxSize);
    }
    void logText(std::string_view text) override { inner_.logText(text); }
    void warnText(std::string_view text) override { inner_.warnText(text); }

  private:
    FunctionContext& inner_;
    TxReadAhead& ahead_;
};

} // namespace

void DataPath::frameArrived(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) {
        count(reg::kPortCrcErrors, model_.port_, false);
        ++counts_.rxBad;
        return;
    }
    const bool good = FcsGood(frame);
    std::vector<std::uint8_t> bytes = std::move(received_);
    bytes.assign(frame.begin(), frame.end() - 4);
    receiveAtPort(bytes, good);
    received_ = std::move(bytes);
}

void DataPath::receiveAtPort(std::span<const std::uint8_t> frame, bool fcsGood, const FrameVsi* known) {
    const unsigned port = model_.port_;
    const std::size_t size = frame.size() + 4;
    if (!fcsGood) {
        count(reg::kPortCrcErrors, port, false);
        if (!(regs().peek(reg::kStoreBadPacket) & reg::kStoreBadPacketOn)) {
            ++counts_.rxBad;
            return;
        }
    }
    if (size < kMinFrameWithFcs || frame.size() < 14) {
        count(reg::kPortRxUndersize, port, false);
        ++counts_.rxBad;
        return;
    }
    if (size > model_.link_.maxFrame) {
        count(reg::kPortRxOversize, port, false);
        ++counts_.rxBad;
        return;
    }
    if (fcsGood) {
        countPort(false, frame);
        checkMagic(frame);
    }
    stamp(false, frame);
    const FrameVsi vsi = known != nullptr ? *known : frameVsi();
    if (vsi.seid == 0 || !(accepts(vsi.state, frame) || cloudQueue(vsi.state, frame))) {
        ++counts_.rxFiltered;
        return;
    }
    deliver(vsi, frame, fcsGood, true);
}

bool DataPath::accepts(const VsiState* v, std::span<const std::uint8_t> frame) {
    if (v == nullptr || frame.size() < 14)
        return false;
    const std::array<std::uint8_t, 6> dst{frame[0], frame[1], frame[2], frame[3], frame[4], frame[5]};
    const bool tagged = frame.size() >= 18 && IsTag(Be16(frame, 12));
    const std::uint16_t vid = tagged ? Be16(frame, 14) & 0x0FFF : 0;
    std::uint16_t promiscuous = v->promiscuous;
    if (tagged)
        if (const auto it = v->vlanPromiscuous.find(vid); it != v->vlanPromiscuous.end())
            promiscuous |= it->second;
    const bool listed = std::any_of(v->macVlan.begin(), v->macVlan.end(), [&](const MacVlanEntry& e) {
        return e.mac == dst && ((e.flags & sw::kMacVlanAnyVlan) || (e.vlan & 0x0FFF) == vid);
    });
    if (listed)
        return true;
    const bool broadcast = std::all_of(dst.begin(), dst.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (broadcast)
        return (promiscuous & sw::kPromiscBroadcast) != 0;
    if (dst[0] & 1)
        return (promiscuous & sw::kPromiscMulticast) != 0;
    if (promiscuous & sw::kPromiscUnicast)
        return true;
    // The firmware's own filter for the port: its LAN and port addresses, untagged (or priority-tagged,
    // VLAN 0), and in any VLAN until the VSI's MAC/VLAN table names VLANs for the address (then only
    // those, above).
    std::array<std::uint8_t, 6> portAddress = model_.knobs_.mac;
    portAddress[5] = std::uint8_t(portAddress[5] + model_.pfId_);
    if (dst != model_.knobs_.mac && dst != portAddress)
        return false;
    const bool pruned = std::any_of(v->macVlan.begin(), v->macVlan.end(), [&](const MacVlanEntry& e) {
        return e.mac == dst && !(e.flags & sw::kMacVlanAnyVlan);
    });
    return vid == 0 || !pruned;
}

bool DataPath::deliver(const FrameVsi& vsi, std::span<const std::uint8_t> frame, bool fcsGood,
                       bool fromPort) {
    const VsiState* v = vsi.state;
    const std::optional<RssPick> hashed = v != nullptr ? rssPick(vsi.number, frame) : std::nullopt;
    const std::uint32_t q =
        steeredQueue(v, frame, hashed ? std::optional<std::uint32_t>(hashed->queue) : std::nullopt) %
        lan::reg::kQueues;
    const bool ready = rxRings_[q].loaded || loadRing(lan::Direction::Rx, q);
    std::span<const std::uint8_t> data = frame;
    std::uint64_t q0 = 0, q1 = 0;
    std::optional<std::uint16_t> second;
    // Takes `n` bytes out after the addresses (into stripped_, which `data` then views).
    const auto cut = [&](std::size_t n) {
        if (data.data() != stripped_.data())
            stripped_.assign(data.begin(), data.end());
        stripped_.erase(stripped_.begin() + 12, stripped_.begin() + 12 + std::ptrdiff_t(n));
        data = stripped_;
    };
    // A VSI with a port VLAN sees its port VLAN's frames as untagged: that tag goes without a trace,
    // unless the VSI leaves every tag in the frame.
    if (ready && v != nullptr && (v->properties[vsi::kVlanFlagsByte] & vsi::kInsertPortVlan) &&
        (v->properties[vsi::kVlanFlagsByte] & vsi::kTagModeMask) != vsi::kTagModeMask && data.size() >= 18 &&
        Be16(data, 12) == kVlanEtherType &&
        (Be16(data, 14) & 0x0FFF) ==
            ((v->properties[vsi::kPortVlanByte] | v->properties[vsi::kPortVlanByte + 1] << 8) & 0x0FFF))
        cut(4);
    // Tags the VSI strips go into the write-back; a double-tagged frame's outer tag only finds room in a
    // 32-byte descriptor. Double-tagged means a service tag (0x88A8, 0x9100) with an 802.1Q tag behind it:
    // behind an 802.1Q tag another one belongs to the frame (a tag the host inserted in front of a frame
    // that carries its own) and stays in it.
    const bool serviceTagged = data.size() >= 14 && IsTag(Be16(data, 12)) && Be16(data, 12) != kVlanEtherType;
    if (ready && v != nullptr && (v->properties[vsi::kVlanFlagsByte] & vsi::kTagModeMask) == 0)
        if (const auto tags =
                landesc::LeadingTagsOf(data, IsTag, rxRings_[q].descriptors32 && serviceTagged)) {
            if (tags->inner)
                second = tags->outer;
            cut(tags->bytes);
            q0 |= std::uint64_t(tags->inner.value_or(tags->outer)) << landesc::kRxFirstTagShift;
            q1 |= landesc::kRxFirstTag;
        }
    // A frame spoilt between the wire and host memory: the descriptor reports nothing wrong.
    if (ready && knobs_.rxAlterFrame != 0 && counts_.rxFrames + 1 == knobs_.rxAlterFrame && !data.empty()) {
        if (data.data() != stripped_.data())
            stripped_.assign(data.begin(), data.end());
        stripped_.back() = std::uint8_t(~stripped_.back());
        data = stripped_;
    }
    std::uint32_t errors = fcsGood ? 0 : rxd::kErrorCheckSequence;
    if (knobs_.rxErrorFrames != 0) {
        --knobs_.rxErrorFrames;
        errors |= knobs_.rxErrorBits & 0xFF;
    }
    const common::RxChecks checks = common::CheckReceivedFrame(data, kVlanEtherType);
    // A tunnelled frame's checksum verdicts are its inner frame's, the headers a tunnel offload fills; an
    // inner IPv4 header that fails its check fails the layer-4 check too, whose addresses and length it
    // holds.
    common::RxChecks verdicts = checks;
    if (const std::optional<std::size_t> inner = tunnelInner(data); inner && *inner < data.size()) {
        verdicts = common::CheckReceivedFrame(data.subspan(*inner), kVlanEtherType);
        if (verdicts.ipChecked && verdicts.ipError && !verdicts.segment.empty())
            verdicts.l4Checked = verdicts.l4Error = true;
    }
    if (verdicts.ipChecked && verdicts.ipError)
        errors |= rxd::kErrorIpChecksum;
    if (verdicts.l4Checked && verdicts.l4Error)
        errors |= rxd::kErrorL4Checksum;
    q1 |= std::uint64_t(PacketType(checks)) << rxd::kPacketTypeShift;
    if (hashed) {
        q0 |= std::uint64_t(hashed->hash) << 32;
        q1 |= rxd::kHashValid;
    } else if (!checks.ipv4 && !checks.ipv6 && (regs().peek(reg::kHashControl) & reg::kHashOn)) {
        q0 |= std::uint64_t(knobs_.rxHash) << 32;
        q1 |= rxd::kHashValid;
    }
    if (!ready || !writeBack(q, data, q0, q1, second, errors)) {
        ++counts_.rxNoDescriptor;
        count(reg::kVsiRxDiscards, vsi.number, false);
        if (fromPort)
            count(reg::kPortRxDiscards, model_.port_, false);
        return false;
    }
    ++counts_.rxFrames;
    countVsi(false, vsi.number, frame);
    return true;
}

bool DataPath::writeBack(std::uint32_t q, std::span<const std::uint8_t> frame, std::uint64_t q0,
                         std::uint64_t q1, std::optional<std::uint16_t> secondTag, std::uint32_t errors) {
    Ring& r = rxRings_[q];
    if (r.maxFrame != 0 && frame.size() > r.maxFrame)
        return false;
    const std::size_t pieces =
        landesc::RxDescriptorsFor(r, regs().peek(lan::reg::kRxTail + 4 * q), frame.size());
    if (pieces == 0)
        return false;
    // Every piece reports the frame's tags, type and hash; the last one its errors as well.
    const landesc::RxWriteBack each{q0, q1, secondTag};
    const landesc::RxWriteBack last{
        q0, q1 | std::uint64_t(errors & landesc::kRxErrorMask) << landesc::kRxErrorShift, secondTag};
    AheadWatch watched(*ctx_, txAhead_);
    return landesc::WriteRxFrame(watched, r, frame, pieces, each, last);
}

} // namespace hwasim::quillo::data
