// The admin-queue descriptor as the "quillo" firmware reads and writes it: little-endian fields at
// fixed byte positions (quillo_aq.cpp, quillo_config.cpp).
#pragma once
#include <array>
#include <cstdint>

#include "quillo/quillo.h"

namespace hwasim::quillo::desc {

using Descriptor = std::array<std::uint8_t, aq::kDescriptorBytes>;

// Descriptor fields.
constexpr std::size_t kFlags = 0, kOpcode = 2, kDataLength = 4, kRetval = 6, kParam0 = 16, kParam1 = 20,
                      kAddressHigh = 24, kAddressLow = 28;

// The bytes are assembled one by one, so neither the host's byte order nor the pointer's alignment
// matters: 0x34, 0x12 reads as 0x1234.
inline std::uint16_t Get16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
inline std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
// The position is not checked against the descriptor's length, so the caller passes one with two
// bytes left after it.
inline std::uint16_t Get16(const Descriptor& d, std::size_t at) {
    return Get16(d.data() + at);
}
inline std::uint32_t Get32(const Descriptor& d, std::size_t at) {
    return Get32(d.data() + at);
}
inline void Put16(Descriptor& d, std::size_t at, std::uint16_t v) {
    Put16(d.data() + at, v);
}
inline void Put32(Descriptor& d, std::size_t at, std::uint32_t v) {
    Put32(d.data() + at, v);
}

// The high half stands first, at byte 24, so the eight bytes cannot be read as one little-endian
// 64-bit number.
inline std::uint64_t BufferAddress(const Descriptor& d) {
    return std::uint64_t(Get32(d, kAddressHigh)) << 32 | Get32(d, kAddressLow);
}

} // namespace hwasim::quillo::desc
