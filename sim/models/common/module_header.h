// The header a signed NVM module carries for the firmware to authenticate it (660 bytes, values
// little-endian): the module's size, its security revision, its module id, the 260-byte key block and
// the PCI device id the module is made for. The families place it differently (at a module's start or in
// its last 660 bytes); the fields are the same in each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace hwasim::common {

inline constexpr std::uint32_t kSignedHeaderBytes = 0x294;
inline constexpr std::uint32_t kSignedHeaderSize = 0x18;
inline constexpr std::uint32_t kSignedHeaderSecurityRevision = 0x28;
inline constexpr std::uint32_t kSignedHeaderModuleId = 0x3C;
inline constexpr std::uint32_t kSignedHeaderKey = 0x80;
inline constexpr std::uint32_t kSignedHeaderKeyBytes = 260;
inline constexpr std::uint32_t kSignedHeaderDeviceId = 0x284;

struct SignedHeader {
    std::uint32_t size = 0;
    std::uint32_t securityRevision = 0;
    std::uint32_t moduleId = 0;
    std::uint8_t keyByte = 0; // the key block holds this byte throughout
    std::uint16_t deviceId = 0;
    bool operator==(const SignedHeader&) const = default;
};

// The header's fields written at `at`; nothing when the header does not fit in `bytes`.
void PutSignedHeader(std::span<std::uint8_t> bytes, std::size_t at, const SignedHeader& header);
// The fields read from `at` (the key block's first byte for its fill); a default header when it does
// not fit.
SignedHeader GetSignedHeader(std::span<const std::uint8_t> bytes, std::size_t at);

} // namespace hwasim::common
