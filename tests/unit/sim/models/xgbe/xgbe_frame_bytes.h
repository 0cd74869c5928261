// Big-endian field writes for the frames the model tests build by hand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = std::uint8_t(v >> 8);
    f[at + 1] = std::uint8_t(v);
}

inline void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    Put16(f, at, std::uint16_t(v >> 16));
    Put16(f, at + 2, std::uint16_t(v));
}
