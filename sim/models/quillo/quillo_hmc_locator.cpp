// The host-memory cache's address lookup (quillo_hmc_locator.h).
#include "quillo/quillo_hmc_locator.h"

namespace hwasim::quillo::hmc {

std::optional<SdEntry> DecodeSdData(std::uint64_t data) {
    if (!(data & kSdDataValid))
        return std::nullopt;
    // The count in bits 11:2 is dropped along with the flags; Resolve never consults it.
    return SdEntry{(data & kSdDataDirect) != 0, data & ~(kPageBytes - 1)};
}

std::optional<std::uint64_t> Resolve(const SdTable& table, std::uint64_t offset, FunctionContext* ctx) {
    const auto sd = table.find(std::uint32_t(offset / kSdBytes));
    if (sd == table.end())
        return std::nullopt;
    const std::uint64_t within = offset % kSdBytes;
    if (sd->second.direct)
        return sd->second.page + within;
    std::uint8_t bytes[kPdBytes];
    // Offset 0x203004 falls in SD 1 with within = 0x3004, so descriptor 3 is read, 24 bytes into
    // the page. Only this paged path needs a context.
    if (ctx == nullptr ||
        !ctx->dmaRead(sd->second.page + kPdBytes * (within / kPageBytes), bytes, sizeof bytes))
        return std::nullopt;
    std::uint64_t pd = 0;
    // The descriptor is little-endian in host memory, so starting at the last byte leaves byte 0
    // lowest.
    for (int i = int(kPdBytes) - 1; i >= 0; --i)
        pd = pd << 8 | bytes[i];
    if (!(pd & kPdValid))
        return std::nullopt;
    return (pd & ~(kPageBytes - 1)) + within % kPageBytes;
}

} // namespace hwasim::quillo::hmc
