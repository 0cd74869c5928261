// The 10-gigabit NVM's checksum rule, which the model's new images and the image maker share.
//
// Up to the t104: words 0x00-0x3E and the sections of pointer words 0x03-0x0E behind their length words.
// From the t105 on: words 0x00-0x41 but the checksum word, and the sections of pointer words 0x02-0x0E
// but 0x04 and 0x05, where word 0x06 names 36 words and 0x07 and 0x08 name 8, all without a length word.
// The checksum word (0x3F) makes them add up to 0xBABA.
#pragma once
#include <cstdint>
#include <span>

namespace hwasim::xgbe {

inline constexpr unsigned kNvmChecksumWord = 0x3F;

// The checksum word the words of an image (word n at bytes 2n, 2n + 1) need.
std::uint16_t NvmChecksumWord(std::span<const std::uint8_t> image, bool gen4);

} // namespace hwasim::xgbe
