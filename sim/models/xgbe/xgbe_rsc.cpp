// Receive segment coalescing of the 10-gigabit controllers (see xgbe_rsc.h).
#include "xgbe/xgbe_rsc.h"

#include <algorithm>

namespace hwasim::xgbe {

namespace {

// Joins in-order TCP segments into larger frames held in a map keyed by queue, VLAN tag and flow.
// Each received frame enters through hold, which parses it, then appends it to its flow's context,
// closes that context, opens a new one, or declines the frame. arm restarts a context's idle timer
// after each segment taken, and close repairs the headers and passes the frame to the write-back
// hook. attach must come first, since hold declines everything without a context and hooks.
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kProtocolTcp = 6;
// Don't-fragment (0x4000) lies outside the mask, so a segment carrying it can still be coalesced.
constexpr std::uint16_t kFragmentBits = 0x3FFF; // more fragments and the fragment offset
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpAck = 0x10;
constexpr std::uint32_t kRscCountShift = 17; // advanced write-back dword 0 bits 20:17

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}
std::uint32_t Be32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(Be16(f, at)) << 16 | Be16(f, at + 2);
}
void PutBe16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = std::uint8_t(v >> 8);
    f[at + 1] = std::uint8_t(v);
}

// Ones' complement sum of 16-bit words (an odd last byte padded with zero), not yet folded.
std::uint32_t Sum16(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
    // Carries gather in the upper half until Fold. Even 64 KiB of 0xFF bytes sums to less than
    // 2^31, so the total does not overflow.
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += Be16(bytes, i);
    if (i < bytes.size())
        sum += std::uint32_t(bytes[i]) << 8;
    return sum;
}
std::uint16_t Fold(std::uint32_t sum) {
    // One pass can leave a new carry: 0x1FFFF becomes 0x10000, then 1, and the result is 0xFFFE.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

// An IPv4 TCP segment as the coalescing sees it.
struct Segment {
    std::size_t ipAt = 0, tcpAt = 0, dataAt = 0, end = 0;
    std::uint32_t sequence = 0;
    std::uint8_t flags = 0;
    std::uint32_t source = 0, destination = 0, ports = 0;
    // Counts to the end of the IPv4 datagram, not of the frame, so Ethernet padding is never taken
    // for TCP data.
    std::size_t data() const { return end - dataAt; }
};

std::optional<Segment> ParseSegment(std::span<const std::uint8_t> f) {
    if (f.size() < 14)
        return std::nullopt;
    std::size_t at = 12;
    if (Be16(f, at) == kEtherTypeVlan && f.size() >= 18)
        at += 4;
    if (Be16(f, at) != kEtherTypeIpv4)
        return std::nullopt;
    Segment s;
    s.ipAt = at + 2;
    if (f.size() < s.ipAt + 20 || (f[s.ipAt] >> 4) != 4)
        return std::nullopt;
    const std::size_t ipHeader = std::size_t(f[s.ipAt] & 0xF) * 4;
    const std::size_t total = Be16(f, s.ipAt + 2);
    // Requiring 20 bytes beyond the IPv4 header, all inside the frame, keeps the fixed TCP header
    // reads below within bounds.
    if (ipHeader < 20 || total < ipHeader + 20 || s.ipAt + total > f.size() ||
        (Be16(f, s.ipAt + 6) & kFragmentBits) != 0 || f[s.ipAt + 9] != kProtocolTcp)
        return std::nullopt;
    s.tcpAt = s.ipAt + ipHeader;
    s.end = s.ipAt + total;
    const std::size_t tcpHeader = std::size_t(f[s.tcpAt + 12] >> 4) * 4;
    if (tcpHeader < 20 || s.tcpAt + tcpHeader > s.end)
        return std::nullopt;
    s.dataAt = s.tcpAt + tcpHeader;
    s.sequence = Be32(f, s.tcpAt + 4);
    s.flags = f[s.tcpAt + 13];
    s.source = Be32(f, s.ipAt + 12);
    s.destination = Be32(f, s.ipAt + 16);
    s.ports = Be32(f, s.tcpAt);
    return s;
}

} // namespace

XgbeRsc::~XgbeRsc() {
    reset();
}

void XgbeRsc::attach(FunctionContext& ctx, Hooks hooks) {
    ctx_ = &ctx;
    hooks_ = std::move(hooks);
}

void XgbeRsc::reset() {
    for (auto& [key, c] : contexts_) {
        // The scheduled callbacks capture this, so they must be cancelled before the object goes
        // away; the attached context therefore has to outlive it.
        if (c.timer && ctx_)
            ctx_->cancel(*c.timer);
    }
    contexts_.clear();
}

bool XgbeRsc::hold(unsigned q, std::span<const std::uint8_t> frame, bool vlan, std::uint16_t tag) {
    if (ctx_ == nullptr || !hooks_.enabled || !hooks_.enabled(q))
        return false;
    const std::optional<Segment> s = ParseSegment(frame);
    if (!s)
        return false;
    const bool joinable = s->data() != 0 && (s->flags & ~(kTcpAck | kTcpPsh)) == 0;
    const std::size_t limit = hooks_.bufferBytes(q);
    const Key key{q, vlan, tag, s->source, s->destination, s->ports};
    if (auto it = contexts_.find(key); it != contexts_.end()) {
        Context& c = it->second;
        // The first segment's headers serve the whole frame, so the TCP header length must match.
        // The size limit counts headers too: with 54 header bytes, 1460 data bytes a segment and a
        // 16384-byte buffer, 11 segments fit (16114) and a twelfth does not (17574).
        const bool follows = joinable && s->sequence == c.nextSequence && s->dataAt - s->tcpAt == c.dataAt - c.tcpAt &&
                             c.segments < kRscMaxSegments && c.end + s->data() <= limit;
        if (follows) {
            c.frame.resize(c.end); // the Ethernet padding of a short first segment goes
            c.frame.insert(c.frame.end(), frame.begin() + std::ptrdiff_t(s->dataAt),
                           frame.begin() + std::ptrdiff_t(s->end));
            c.end = c.frame.size();
            // Unsigned arithmetic wraps at 2^32 just as TCP sequence numbers do.
            c.nextSequence += std::uint32_t(s->data());
            c.frame[c.tcpAt + 13] |= s->flags & kTcpPsh;
            ++c.segments;
            // close erases the context, so c and it must not be used after this.
            if ((s->flags & kTcpPsh) != 0 || c.segments == kRscMaxSegments)
                close(key);
            else
                arm(key, c);
            return true;
        }
        // The held data goes out before this frame is considered, which keeps the flow in order
        // and frees a slot for the count check below.
        close(key);
    }
    // A segment with PSH never opens a context, as PSH would close it at once.
    if (!joinable || (s->flags & kTcpPsh) != 0 || s->end > limit || contexts_.size() >= kRscContexts)
        return false;
    Context c;
    c.frame.assign(frame.begin(), frame.end());
    c.ipAt = s->ipAt;
    c.tcpAt = s->tcpAt;
    c.dataAt = s->dataAt;
    c.end = s->end;
    c.nextSequence = s->sequence + std::uint32_t(s->data());
    c.segments = 1;
    arm(key, contexts_.emplace(key, std::move(c)).first->second);
    return true;
}

void XgbeRsc::arm(const Key& key, Context& c) {
    if (c.timer)
        ctx_->cancel(*c.timer);
    // The event remembers the serial it was armed with, so it cannot close a context that was
    // re-armed, or a later one under the same key.
    const std::uint64_t serial = ++serial_;
    c.serial = serial;
    c.timer = ctx_->schedule(ctx_->nowNs() + kRscIdleNs, [this, key, serial] {
        auto it = contexts_.find(key);
        if (it != contexts_.end() && it->second.serial == serial) {
            // Forgetting the timer first keeps close from cancelling the event that is now
            // running.
            it->second.timer.reset();
            close(key);
        }
    });
}

void XgbeRsc::close(const Key& key) {
    auto it = contexts_.find(key);
    if (it == contexts_.end())
        return;
    // The context leaves the map before the hook runs. The key is read again after the erase, so
    // callers must pass their own copy, not a reference to the map's key.
    Context c = std::move(it->second);
    contexts_.erase(it);
    if (c.timer)
        ctx_->cancel(*c.timer);
    std::uint32_t info = 0;
    // A lone segment skips this and goes out as received, with its own checksums and any padding.
    if (c.segments >= 2) {
        std::vector<std::uint8_t>& f = c.frame;
        const std::size_t ipHeader = c.tcpAt - c.ipAt;
        // Two joined segments of 1460 bytes behind 40 bytes of IPv4 and TCP headers give a total
        // length of 2960.
        PutBe16(f, c.ipAt + 2, std::uint16_t(c.end - c.ipAt));
        // The checksum field must be zero while its own header is summed; the TCP checksum below
        // needs the same.
        PutBe16(f, c.ipAt + 10, 0);
        PutBe16(f, c.ipAt + 10, Fold(Sum16(std::span(f).subspan(c.ipAt, ipHeader))));
        const std::size_t tcpLength = c.end - c.tcpAt;
        // The TCP checksum also covers a pseudo-header: both addresses (the 8 bytes at offset 12),
        // the protocol and the TCP length.
        std::uint32_t pseudo = Sum16(std::span(f).subspan(c.ipAt + 12, 8));
        pseudo += kProtocolTcp + std::uint32_t(tcpLength);
        PutBe16(f, c.tcpAt + 16, 0);
        PutBe16(f, c.tcpAt + 16, Fold(Sum16(std::span(f).subspan(c.tcpAt, tcpLength), pseudo)));
        // Three segments give 3 << 17 = 0x60000.
        info = std::min(c.segments, kRscMaxSegments) << kRscCountShift;
    }
    const auto& [q, vlan, tag, source, destination, ports] = key;
    (void)source;
    (void)destination;
    (void)ports;
    hooks_.writeBack(q, std::move(c.frame), vlan, tag, info);
}

} // namespace hwasim::xgbe
