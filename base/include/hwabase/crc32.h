// The reflected 32-bit CRCs of Ethernet and SCTP, shared by the library (frame check sequences, the
// SCTP checksum of test frames) and the simulated machine (the wire's check sequence, the models'
// checksum offload), so that both sides compute every frame's CRC with one implementation.
//
//   CRC-32   IEEE 802.3, polynomial 0x04C11DB7 (0xEDB88320 reflected)
//   CRC-32C  Castagnoli, polynomial 0x1EDC6F41 (0x82F63B78 reflected)
//
// The Update functions step the CRC register over the bytes as it stands: they neither preset it nor
// complement the result, so that a CRC can be carried over several pieces. The plain forms preset all
// ones and complement. Runs go sixteen bytes at a time through sliced tables, or, from 64 bytes on and
// where the processor has a carry-less multiply, 64 bytes at a time by folding (crc32.cpp).
//
// This component sits under every layer: it includes nothing of the repository and links nothing.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hwabase {

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length);

namespace detail {
// The CRC-32C step chosen for this processor (the instruction or the tables), chosen on the first call.
// A minimum frame's check is a few instructions, so the call jumps straight to it from the caller.
using Crc32cStep = std::uint32_t (*)(std::uint32_t crc, const void* data, std::size_t length);
extern std::atomic<Crc32cStep> gCrc32cStep;
} // namespace detail

inline std::uint32_t Crc32cUpdate(std::uint32_t crc, const void* data, std::size_t length) {
    return detail::gCrc32cStep.load(std::memory_order_relaxed)(crc, data, length);
}

inline std::uint32_t Crc32(const void* data, std::size_t length) {
    return ~Crc32Update(0xFFFFFFFFu, data, length);
}
inline std::uint32_t Crc32c(const void* data, std::size_t length) {
    return ~Crc32cUpdate(0xFFFFFFFFu, data, length);
}

// The one-byte step tables (256 entries each): crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF].
extern const std::uint32_t* const kCrc32Table;
extern const std::uint32_t* const kCrc32cTable;

// The same through the sliced tables only, whatever the processor has (tests compare both ways).
std::uint32_t Crc32UpdatePortable(std::uint32_t crc, const void* data, std::size_t length);
std::uint32_t Crc32cUpdatePortable(std::uint32_t crc, const void* data, std::size_t length);
// Whether the Update functions fold long runs with the processor's carry-less multiply here.
bool CrcFoldingUsed();

} // namespace hwabase
