// The stuck-bits register fault (register_faults.h).
#include "common/register_faults.h"

#include "hwasim/types.h"

namespace hwasim::common {

std::uint64_t ClearStuckBits(std::uint64_t offset, unsigned width, std::uint64_t value,
                             std::uint32_t stuckRegister, std::uint32_t stuckBits) {
    if (stuckBits == 0)
        return value;
    // The access covers one dword (two for an 8-byte read); a narrow one sees part of its dword.
    const std::uint64_t first = offset & ~std::uint64_t(3);
    const std::uint64_t last = width == 8 ? first + 4 : first;
    for (std::uint64_t dword = first; dword <= last; dword += 4) {
        if (dword != stuckRegister)
            continue;
        const std::uint64_t bits = dword >= offset ? std::uint64_t(stuckBits) << (8 * (dword - offset))
                                                   : std::uint64_t(stuckBits) >> (8 * (offset - dword));
        value &= ~bits;
    }
    return value & widthMask(width);
}

} // namespace hwasim::common
