// The receive checks of the controllers' receive paths (rx_checks.h).
#include "common/rx_checks.h"

#include <algorithm>
#include <vector>

#include "common/tx_offload.h"
#include "hwabase/crc32.h"

namespace hwasim::common {

namespace {

// Sorts a received frame layer by layer and verifies the checksums it finds on the way.
// CheckReceivedFrame steps over the VLAN tag, the LLC/SNAP header and the IP header, and leaves in
// its result the flags and two spans that point into the caller's frame, so that buffer must
// outlive the result. RssHashInput copies addresses and ports out of those spans, and ToeplitzHash
// turns the copied bytes into the hash.
constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::uint8_t kProtoSctp = 132;

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}
std::uint32_t Le32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8 | std::uint32_t(f[at + 2]) << 16 |
           std::uint32_t(f[at + 3]) << 24;
}

} // namespace

RxChecks CheckReceivedFrame(std::span<const std::uint8_t> f, std::uint16_t vlanEtherType,
                            const RxCheckEnables& enables) {
    RxChecks r;
    if (f.size() < 14)
        return r;
    std::size_t l3 = 14;
    std::uint16_t type = Be16(f, 12);
    if (type == vlanEtherType && f.size() >= 18) {
        type = Be16(f, 16);
        l3 = 18;
    }
    // A type field of 1500 or less is a length, so the real EtherType is the last two of the eight
    // LLC/SNAP bytes.
    if (type <= 1500 && f.size() >= l3 + 8 && f[l3] == 0xAA && f[l3 + 1] == 0xAA) {
        type = Be16(f, l3 + 6); // LLC/SNAP
        l3 += 8;
    }
    std::size_t l4 = 0, end = 0;
    std::uint8_t proto = 0;
    std::uint32_t pseudo = 0;
    bool l4Checks = false;
    if (type == kEtherIpv4 && f.size() >= l3 + 20 && (f[l3] >> 4) == 4) {
        const std::size_t ihl = std::size_t(f[l3] & 0xF) * 4;
        // Returning before `ipv4` is set leaves a frame with a malformed header reported as no IP
        // at all.
        if (ihl < 20 || l3 + ihl > f.size())
            return r;
        r.ipv4 = true;
        r.ip = f.subspan(l3, ihl);
        if (enables.ipv4Header) {
            r.ipChecked = true;
            // The sum includes the checksum field itself, so an intact header folds to 0xFFFF.
            r.ipError = FoldSum(InternetSum(f.subspan(l3, ihl))) != 0xFFFF;
        }
        // The mask keeps the more-fragments bit and the 13-bit offset but not don't-fragment:
        // 0x4000 goes on, 0x2000 stops here.
        if ((Be16(f, l3 + 6) & 0x3FFF) != 0) // a fragment
            return r;
        proto = f[l3 + 9];
        l4 = l3 + ihl;
        // Cuts off Ethernet padding: an untagged 60-byte frame with total length 40 ends at 54, so
        // its last 6 bytes stay out of the checksum.
        end = std::min(f.size(), l3 + Be16(f, l3 + 2));
        pseudo = InternetSum(f.subspan(l3 + 12, 8));
        l4Checks = enables.l4OverIpv4;
    } else if (type == kEtherIpv6 && f.size() >= l3 + 40 && (f[l3] >> 4) == 6) {
        r.ipv6 = true;
        r.ip = f.subspan(l3, 40);
        // Extension headers are not walked; TCP behind one leaves `tcp` false.
        proto = f[l3 + 6];
        l4 = l3 + 40;
        end = std::min(f.size(), l4 + Be16(f, l3 + 4));
        pseudo = InternetSum(f.subspan(l3 + 8, 32));
        l4Checks = enables.l4OverIpv6;
    } else {
        return r;
    }
    // An IP length shorter than its own header would make the unsigned subtraction below wrap.
    if (end <= l4)
        return r;
    const std::span<const std::uint8_t> segment = f.subspan(l4, end - l4);
    const std::uint32_t length = std::uint32_t(segment.size());
    if (proto == kProtoTcp && segment.size() >= 20) {
        r.tcp = true;
        r.segment = segment;
        if (l4Checks) {
            r.l4Checked = true;
            r.l4Error = FoldSum(InternetSum(segment, pseudo + kProtoTcp + length)) != 0xFFFF;
        }
    } else if (proto == kProtoUdp && segment.size() >= 8) {
        r.udp = true;
        r.segment = segment;
        if (l4Checks && Be16(segment, 6) != 0) {
            r.l4Checked = true;
            r.l4Error = FoldSum(InternetSum(segment, pseudo + kProtoUdp + length)) != 0xFFFF;
        }
    } else if (proto == kProtoSctp && segment.size() >= 12) {
        r.sctp = true;
        r.segment = segment;
        if (enables.sctp) {
            r.l4Checked = true;
            // The frame is a read-only view, so the checksum field is zeroed in a copy.
            std::vector<std::uint8_t> copy(segment.begin(), segment.end());
            std::fill(copy.begin() + 8, copy.begin() + 12, 0);
            r.l4Error = hwabase::Crc32c(copy.data(), copy.size()) != Le32(segment, 8);
        }
    }
    return r;
}

std::uint32_t ToeplitzHash(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input) {
    // The 32 key bits that line up with each input bit, sliding one bit per input bit.
    const auto keyByte = [&key](std::size_t i) -> std::uint32_t { return i < key.size() ? key[i] : 0; };
    std::uint32_t window = keyByte(0) << 24 | keyByte(1) << 16 | keyByte(2) << 8 | keyByte(3);
    std::uint32_t hash = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::uint32_t next = keyByte(i + 4);
        for (int bit = 7; bit >= 0; --bit) {
            // The XOR comes before the shift: the first input bit takes key bits 0-31, the second
            // bits 1-32.
            if ((input[i] >> bit) & 1)
                hash ^= window;
            window = window << 1 | ((next >> bit) & 1);
        }
    }
    return hash;
}

std::vector<std::uint8_t> RssHashInput(const RxChecks& checks, bool ports) {
    std::vector<std::uint8_t> input;
    if (checks.ipv4 && checks.ip.size() >= 20)
        input.assign(checks.ip.begin() + 12, checks.ip.begin() + 20);
    else if (checks.ipv6 && checks.ip.size() >= 40)
        input.assign(checks.ip.begin() + 8, checks.ip.begin() + 40);
    // A fragment has no segment and so yields addresses alone, as SCTP does; IPv4 with ports gives
    // 8 + 4 = 12 bytes.
    if (ports && (checks.tcp || checks.udp) && checks.segment.size() >= 4)
        input.insert(input.end(), checks.segment.begin(), checks.segment.begin() + 4);
    return input;
}

} // namespace hwasim::common
