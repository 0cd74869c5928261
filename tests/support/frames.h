// Test frames for the offload tests, built and checked here from the protocols' own rules (RFC 791, 793,
// 768, 4960), independently of the library and the device models: Ethernet II + IPv4 + TCP, UDP or SCTP,
// with the checksum fields seeded as a sender that asks the hardware to finish them seeds them, and a
// parser that says whether a frame's checksums are right.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrup_test::frames {

inline constexpr std::uint8_t kTcp = 6, kUdp = 17, kSctp = 132;
inline constexpr std::size_t kIpOffset = 14;
inline constexpr std::size_t kL4Offset = 34; // IPv4 without options

inline std::uint16_t Get16(std::span<const std::uint8_t> f, std::size_t at) {
    return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}
inline std::uint32_t Get32(std::span<const std::uint8_t> f, std::size_t at) {
    return static_cast<std::uint32_t>(Get16(f, at)) << 16 | Get16(f, at + 2);
}
inline void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = static_cast<std::uint8_t>(v >> 8);
    f[at + 1] = static_cast<std::uint8_t>(v);
}

// One's-complement sum of 16-bit big-endian words, folded.
inline std::uint16_t OnesSum(std::span<const std::uint8_t> bytes, std::uint32_t start = 0) {
    std::uint32_t sum = start;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0u);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(sum);
}

// CRC-32C bit by bit (reflected polynomial 0x82F63B78, initial all ones, complemented).
inline std::uint32_t Crc32c(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0x82F63B78u : 0u);
        }
    }
    return ~crc;
}

// The IPv4 pseudo-header sum (addresses and protocol) plus `length`, folded, not complemented.
inline std::uint16_t PseudoSum(std::span<const std::uint8_t> f, std::uint8_t protocol, std::uint32_t length) {
    return OnesSum(f.subspan(kIpOffset + 12, 8), protocol + length);
}

// An Ethernet II frame to `dst` with an IPv4 header (id 0x1234, no checksum) and a `protocol` header
// followed by `payload` counting bytes. TCP: sequence 1000, ACK|PSH, the checksum field seeded with the
// pseudo-header sum (with the TCP length unless `segmentSeed`); UDP: seeded with the pseudo-header sum
// and length; SCTP: checksum field 0.
inline std::vector<std::uint8_t> Build(const std::uint8_t (&dst)[6], std::uint8_t protocol,
                                       std::size_t payload, bool segmentSeed = false) {
    const std::size_t l4Header = protocol == kTcp ? 20 : protocol == kUdp ? 8 : 12;
    std::vector<std::uint8_t> f(kL4Offset + l4Header + payload, 0);
    for (int i = 0; i < 6; i++) {
        f[i] = dst[i];
        f[6 + i] = static_cast<std::uint8_t>(0x02 + i);
    }
    Put16(f, 12, 0x0800);
    f[kIpOffset] = 0x45;
    Put16(f, kIpOffset + 2, static_cast<std::uint16_t>(f.size() - kIpOffset));
    Put16(f, kIpOffset + 4, 0x1234);
    Put16(f, kIpOffset + 6, 0x4000); // don't fragment
    f[kIpOffset + 8] = 64;
    f[kIpOffset + 9] = protocol;
    const std::uint8_t addresses[8] = {192, 68, 0, 1, 192, 68, 0, 2};
    for (int i = 0; i < 8; i++) {
        f[kIpOffset + 12 + i] = addresses[i];
    }
    for (std::size_t i = kL4Offset + l4Header; i < f.size(); i++) {
        f[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::uint32_t l4Length = static_cast<std::uint32_t>(f.size() - kL4Offset);
    Put16(f, kL4Offset, 1025);
    Put16(f, kL4Offset + 2, 23);
    if (protocol == kTcp) {
        Put16(f, kL4Offset + 6, 1000); // sequence 1000
        f[kL4Offset + 12] = 0x50;      // data offset 5
        f[kL4Offset + 13] = 0x18;      // ACK, PSH
        Put16(f, kL4Offset + 14, 0x8000);
        Put16(f, kL4Offset + 16, PseudoSum(f, kTcp, segmentSeed ? 0 : l4Length));
    } else if (protocol == kUdp) {
        Put16(f, kL4Offset + 4, static_cast<std::uint16_t>(l4Length));
        Put16(f, kL4Offset + 6, PseudoSum(f, kUdp, l4Length));
    } else {
        Put16(f, kL4Offset + 4, 0xBEEF); // verification tag
    }
    return f;
}

// What a parser finds in a frame as it arrives (without its check sequence; short frames may carry
// padding after the IPv4 datagram).
struct Parsed {
    bool ipv4 = false;
    bool ipChecksumGood = false;
    bool l4ChecksumGood = false;
    std::uint16_t totalLength = 0;
    std::uint16_t id = 0;
    std::uint8_t protocol = 0;
    std::uint32_t sequence = 0;
    std::uint8_t tcpFlags = 0;
    std::vector<std::uint8_t> payload; // after the layer-4 header
};

inline Parsed Parse(std::span<const std::uint8_t> f) {
    Parsed p;
    if (f.size() < kL4Offset || Get16(f, 12) != 0x0800 || f[kIpOffset] != 0x45) {
        return p;
    }
    p.ipv4 = true;
    p.ipChecksumGood = OnesSum(f.subspan(kIpOffset, 20)) == 0xFFFF;
    p.totalLength = Get16(f, kIpOffset + 2);
    p.id = Get16(f, kIpOffset + 4);
    p.protocol = f[kIpOffset + 9];
    if (kIpOffset + p.totalLength > f.size() || p.totalLength < 20) {
        return p;
    }
    const std::span<const std::uint8_t> l4 = f.subspan(kL4Offset, p.totalLength - 20u);
    const std::uint32_t length = static_cast<std::uint32_t>(l4.size());
    std::size_t header = 0;
    if (p.protocol == kTcp && l4.size() >= 20) {
        header = (l4[12] >> 4) * 4u;
        p.sequence = Get32(l4, 4);
        p.tcpFlags = l4[13];
        p.l4ChecksumGood = OnesSum(l4, PseudoSum(f, kTcp, length)) == 0xFFFF;
    } else if (p.protocol == kUdp && l4.size() >= 8) {
        header = 8;
        p.l4ChecksumGood = Get16(l4, 6) != 0 && OnesSum(l4, PseudoSum(f, kUdp, length)) == 0xFFFF;
    } else if (p.protocol == kSctp && l4.size() >= 12) {
        header = 12;
        std::vector<std::uint8_t> copy(l4.begin(), l4.end());
        const std::uint32_t stored =
            static_cast<std::uint32_t>(copy[8]) | static_cast<std::uint32_t>(copy[9]) << 8 |
            static_cast<std::uint32_t>(copy[10]) << 16 | static_cast<std::uint32_t>(copy[11]) << 24;
        copy[8] = copy[9] = copy[10] = copy[11] = 0;
        p.l4ChecksumGood = Crc32c(copy) == stored;
    }
    if (header <= l4.size()) {
        p.payload.assign(l4.begin() + static_cast<std::ptrdiff_t>(header), l4.end());
    }
    return p;
}

} // namespace kestrup_test::frames
