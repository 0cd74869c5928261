// The register fault a model's `stuck_register` / `stuck_bits` keys inject: bits of one register that
// always read 0, whatever width and byte the read has.
#pragma once
#include <cstdint>

namespace hwasim::common {

// `value`, read with `width` bytes (1 to 8) from `offset`, with the `stuckBits` of the dword register at
// `stuckRegister` cleared where the read covers them.
std::uint64_t ClearStuckBits(std::uint64_t offset, unsigned width, std::uint64_t value,
                             std::uint32_t stuckRegister, std::uint32_t stuckBits);

} // namespace hwasim::common
