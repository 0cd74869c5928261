// The 10-gigabit NVM's checksum rule.
#include "xgbe/xgbe_nvm_checksum.h"

#include "common/nvm_image.h"

namespace hwasim::xgbe {

namespace {

constexpr unsigned kFirstPointer = 0x03;
constexpr unsigned kLastPointer = 0x0E;

// Tests both pointer words and length words, so an unused pointer or an unwritten section adds
// nothing to the sum.
bool Blank(std::uint16_t word) {
    return word == 0 || word == common::kErasedNvmWord;
}

std::uint16_t SumGeneric(std::span<const std::uint8_t> image) {
    std::uint16_t sum = common::WordSum(image, 0, kNvmChecksumWord);
    for (unsigned p = kFirstPointer; p <= kLastPointer; ++p) {
        const std::uint16_t pointer = common::ImageWord(image, p);
        if (Blank(pointer))
            continue;
        const std::uint16_t length = common::ImageWord(image, pointer);
        if (Blank(length))
            continue;
        // The section's words start one past its length word, which itself stays out of the sum.
        sum = std::uint16_t(sum + common::WordSum(image, pointer + 1u, length));
    }
    return sum;
}

std::uint16_t SumGen4(std::span<const std::uint8_t> image) {
    const std::size_t words = image.size() / 2;
    // Word 0x3F lies inside this range, so it is taken out again; the 16-bit wrap makes that exact
    // even when the subtraction goes below zero.
    std::uint16_t sum =
        std::uint16_t(common::WordSum(image, 0, 0x42) - common::ImageWord(image, kNvmChecksumWord));
    for (unsigned p = 0x02; p <= kLastPointer; ++p) {
        if (p == 0x04 || p == 0x05)
            continue;
        const std::uint16_t pointer = common::ImageWord(image, p);
        if (Blank(pointer) || pointer >= words)
            continue;
        // Zero means the section has a length word; a fixed section is summed from the pointer
        // itself.
        const unsigned fixed = p == 0x06 ? 36 : (p == 0x07 || p == 0x08) ? 8 : 0;
        if (fixed != 0) {
            sum = std::uint16_t(sum + common::WordSum(image, pointer, fixed));
            continue;
        }
        const std::uint16_t length = common::ImageWord(image, pointer);
        // The last word summed is pointer + length: pointer 0x100 with length 0x10 ends at 0x110,
        // so an image of 0x110 words skips the section whole.
        if (Blank(length) || std::size_t(pointer) + length >= words)
            continue;
        sum = std::uint16_t(sum + common::WordSum(image, pointer + 1u, length));
    }
    return sum;
}

} // namespace

std::uint16_t NvmChecksumWord(std::span<const std::uint8_t> image, bool gen4) {
    return common::ChecksumWordFor(gen4 ? SumGen4(image) : SumGeneric(image));
}

} // namespace hwasim::xgbe
