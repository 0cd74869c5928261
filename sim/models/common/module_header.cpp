// The signed-module header (module_header.h).
#include "common/module_header.h"

#include <algorithm>

namespace hwasim::common {

namespace {

// Stores and loads the fields of a signed-module header at a given offset of a byte image, low
// byte first. The writer and the reader both pass the same bounds check and then index the bytes
// directly, so their offsets and byte order must stay in step for a header to come back equal.
bool Fits(std::size_t size, std::size_t at) {
    // `at` is compared first so that the unsigned difference cannot wrap. A 1000-byte image takes
    // a header up to offset 340 (1000 - 660).
    return at <= size && size - at >= kSignedHeaderBytes;
}

void Put32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

} // namespace

void PutSignedHeader(std::span<std::uint8_t> bytes, std::size_t at, const SignedHeader& header) {
    if (!Fits(bytes.size(), at))
        return;
    Put32(bytes, at + kSignedHeaderSize, header.size);
    Put32(bytes, at + kSignedHeaderSecurityRevision, header.securityRevision);
    Put32(bytes, at + kSignedHeaderModuleId, header.moduleId);
    // Bytes between the named fields keep what the image held.
    std::fill_n(bytes.begin() + std::ptrdiff_t(at + kSignedHeaderKey), kSignedHeaderKeyBytes, header.keyByte);
    bytes[at + kSignedHeaderDeviceId] = std::uint8_t(header.deviceId);
    bytes[at + kSignedHeaderDeviceId + 1] = std::uint8_t(header.deviceId >> 8);
}

SignedHeader GetSignedHeader(std::span<const std::uint8_t> bytes, std::size_t at) {
    SignedHeader h;
    if (!Fits(bytes.size(), at))
        return h;
    h.size = Get32(bytes, at + kSignedHeaderSize);
    h.securityRevision = Get32(bytes, at + kSignedHeaderSecurityRevision);
    h.moduleId = Get32(bytes, at + kSignedHeaderModuleId);
    // A key block of mixed bytes reads as its first one.
    h.keyByte = bytes[at + kSignedHeaderKey];
    h.deviceId =
        std::uint16_t(bytes[at + kSignedHeaderDeviceId] | bytes[at + kSignedHeaderDeviceId + 1] << 8);
    return h;
}

} // namespace hwasim::common
