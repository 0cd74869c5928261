// The NVM image as every family's model and image maker sees it: 16-bit words on a byte image, the
// checksum rule the families share (the checksummed words add up to 0xBABA), two banks of one image
// where the NVM keeps a second copy, and the lines a description of an image is made of.
//
// Word n of an image lies at bytes 2n (low) and 2n + 1 (high).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hwasim::common {

// What the checksummed words of an NVM add up to, with the checksum word among them.
inline constexpr std::uint16_t kNvmChecksumSum = 0xBABA;
inline constexpr std::uint16_t kErasedNvmWord = 0xFFFF;

// Word `index` of a byte image; 0xFFFF past its end.
std::uint16_t ImageWord(std::span<const std::uint8_t> image, std::size_t index);
// Writes word `index`; nothing past the end.
void SetImageWord(std::span<std::uint8_t> image, std::size_t index, std::uint16_t value);
std::vector<std::uint8_t> WordsToBytes(std::span<const std::uint16_t> words);
std::vector<std::uint16_t> BytesToWords(std::span<const std::uint8_t> bytes);

// The 16-bit sum of `count` words from `first` (words past an image's end count as 0xFFFF).
std::uint16_t WordSum(std::span<const std::uint16_t> words, std::size_t first, std::size_t count);
std::uint16_t WordSum(std::span<const std::uint8_t> image, std::size_t first, std::size_t count);
// The checksum word for checksummed words (without it) that add up to `sum`.
constexpr std::uint16_t ChecksumWordFor(std::uint16_t sum) {
    return std::uint16_t(kNvmChecksumSum - sum);
}
// Word `at` becomes the checksum of the words from `first` up to it.
void SetChecksumWord(std::span<std::uint16_t> words, std::size_t at, std::size_t first = 0);
void SetImageChecksumWord(std::span<std::uint8_t> image, std::size_t at, std::size_t first = 0);
// The byte-wise rule of the switch-host flash modules: the 16-bit sum of the bytes, plus 0xBABA.
std::uint16_t ByteChecksum(std::span<const std::uint8_t> bytes);

// An NVM with two copies of one image, `bankBytes` each, bank 0 first from `base`.
struct NvmBanks {
    std::span<const std::uint8_t> image;
    std::size_t bankBytes = 0;
    std::size_t base = 0;

    bool holds(unsigned bank) const { return base + (bank + 1) * bankBytes <= image.size(); }
    // The bank's bytes (empty when the image does not hold it).
    std::span<const std::uint8_t> bank(unsigned bank) const;
    std::uint16_t word(unsigned bank, std::size_t index) const { return ImageWord(this->bank(bank), index); }
    // The first bank whose word `index` has `value` in the bits of `mask`; -1 when neither has.
    int marked(std::size_t index, std::uint16_t mask, std::uint16_t value) const;
};

// ---- Descriptions ----------------------------------------------------------------------------------------

std::string Hex16(std::uint16_t value); // "0xBABA"
// "0xBABA (good)" or "0x1234 (bad: want 0xBABA)".
std::string DescribeChecksumSum(std::uint16_t sum);
// "00:AA:00:C9:3E:01".
std::string FormatMacBytes(std::span<const std::uint8_t, 6> mac);
// The six bytes of "00:AA:00:C9:3E:01" (two hexadecimal digits at most per byte, nothing after); false
// and `out` untouched for anything else.
bool ParseMacBytes(const std::string& text, std::array<std::uint8_t, 6>* out);
// A station address held in three words, first byte in the low byte of the first word.
std::array<std::uint8_t, 6> MacOfWords(std::uint16_t w0, std::uint16_t w1, std::uint16_t w2);
// "  words 0x000-0x007: 0xAA00 ..." lines of `count` words from `first`, eight a line.
std::string DescribeWords(std::span<const std::uint8_t> image, std::size_t first, std::size_t count);
// "<n> bytes, <k> of them erased (0xFF)" and the first bytes that are not.
std::string DescribeFlashBytes(std::span<const std::uint8_t> bytes);

} // namespace hwasim::common
