// NVM image words, checksums, banks and descriptions.
#include "common/nvm_image.h"

#include <algorithm>
#include <cstdio>

namespace hwasim::common {

// Reads, writes, sums and describes NVM images as little-endian 16-bit words over plain bytes.
// ImageWord() and SetImageWord() carry the bounds rule for byte images, and the sums, bank lookups
// and word listings go through them, so a short image reads as erased words instead of running
// past its end. The checksum setters sum the words before the checksum word and store what brings
// the total to kNvmChecksumSum. The functions keep no state.
std::uint16_t ImageWord(std::span<const std::uint8_t> image, std::size_t index) {
    // The division drops an odd last byte: a 5-byte image has words 0 and 1, and its fifth byte
    // belongs to none.
    if (index >= image.size() / 2)
        return kErasedNvmWord;
    return std::uint16_t(image[2 * index] | image[2 * index + 1] << 8);
}

void SetImageWord(std::span<std::uint8_t> image, std::size_t index, std::uint16_t value) {
    if (index >= image.size() / 2)
        return;
    image[2 * index] = std::uint8_t(value);
    image[2 * index + 1] = std::uint8_t(value >> 8);
}

std::vector<std::uint8_t> WordsToBytes(std::span<const std::uint16_t> words) {
    std::vector<std::uint8_t> bytes(words.size() * 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        SetImageWord(bytes, i, words[i]);
    return bytes;
}

std::vector<std::uint16_t> BytesToWords(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = ImageWord(bytes, i);
    return words;
}

std::uint16_t WordSum(std::span<const std::uint16_t> words, std::size_t first, std::size_t count) {
    std::uint16_t sum = 0;
    for (std::size_t i = first; i < first + count; ++i)
        sum = std::uint16_t(sum + (i < words.size() ? words[i] : kErasedNvmWord));
    return sum;
}

std::uint16_t WordSum(std::span<const std::uint8_t> image, std::size_t first, std::size_t count) {
    std::uint16_t sum = 0;
    for (std::size_t i = first; i < first + count; ++i)
        sum = std::uint16_t(sum + ImageWord(image, i));
    return sum;
}

void SetChecksumWord(std::span<std::uint16_t> words, std::size_t at, std::size_t first) {
    // The sum stops before `at`, so the old checksum does not count. Words 0x1111 and 0x2222 add
    // up to 0x3333, and the word stored is 0xBABA - 0x3333 = 0x8787. With first equal to `at` it
    // is 0xBABA itself.
    if (at < words.size() && first <= at)
        words[at] = ChecksumWordFor(WordSum(words, first, at - first));
}

void SetImageChecksumWord(std::span<std::uint8_t> image, std::size_t at, std::size_t first) {
    // SetImageWord() drops the result when `at` is past the end.
    if (first <= at)
        SetImageWord(image, at, ChecksumWordFor(WordSum(image, first, at - first)));
}

std::uint16_t ByteChecksum(std::span<const std::uint8_t> bytes) {
    std::uint16_t sum = 0;
    for (std::uint8_t b : bytes)
        sum = std::uint16_t(sum + b);
    // The constant is added here, not subtracted from: bytes 0x01 and 0x02 give 0xBABD.
    return std::uint16_t(sum + kNvmChecksumSum);
}

std::span<const std::uint8_t> NvmBanks::bank(unsigned index) const {
    if (!holds(index))
        return {};
    return image.subspan(base + index * bankBytes, bankBytes);
}

int NvmBanks::marked(std::size_t index, std::uint16_t mask, std::uint16_t value) const {
    for (unsigned b = 0; b < 2; ++b)
        if (holds(b) && (word(b, index) & mask) == value)
            return int(b);
    return -1;
}

std::string Hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
    return text;
}

std::string DescribeChecksumSum(std::uint16_t sum) {
    std::string out = Hex16(sum);
    if (sum == kNvmChecksumSum)
        return out.append(" (good)");
    return out.append(" (bad: want ").append(Hex16(kNvmChecksumSum)).append(")");
}

bool ParseMacBytes(const std::string& text, std::array<std::uint8_t, 6>* out) {
    unsigned b[6] = {};
    char tail = 0;
    // The final %c catches trailing text: a seventh conversion makes the count 7 and the address
    // is refused, as are fewer than six bytes. The output is filled only after this test.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6)
        return false;
    for (unsigned i = 0; i < 6; ++i)
        (*out)[i] = std::uint8_t(b[i]);
    return true;
}

std::string FormatMacBytes(std::span<const std::uint8_t, 6> mac) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::array<std::uint8_t, 6> MacOfWords(std::uint16_t w0, std::uint16_t w1, std::uint16_t w2) {
    // Low byte first: a first word of 0xAA00 gives the bytes 00, AA.
    return {std::uint8_t(w0),      std::uint8_t(w0 >> 8), std::uint8_t(w1),
            std::uint8_t(w1 >> 8), std::uint8_t(w2),      std::uint8_t(w2 >> 8)};
}

std::string DescribeWords(std::span<const std::uint8_t> image, std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t row = first; row < first + count; row += 8) {
        // `last` is inclusive and cuts the final row short: ten words from 0 give rows 0-7 and
        // 8-9. A count of 0 never gets here, so the subtraction cannot wrap.
        const std::size_t last = std::min(row + 8, first + count) - 1;
        char head[40];
        std::snprintf(head, sizeof head, "  words 0x%03zX-0x%03zX:", row, last);
        out += head;
        for (std::size_t w = row; w <= last; ++w)
            out.append(" ").append(Hex16(ImageWord(image, w)));
        out += "\n";
    }
    return out;
}

std::string DescribeFlashBytes(std::span<const std::uint8_t> bytes) {
    const std::size_t erased = std::size_t(std::count(bytes.begin(), bytes.end(), std::uint8_t{0xFF}));
    std::string out = "  " + std::to_string(bytes.size()) + " bytes, " + std::to_string(erased) +
                      " of them erased (0xFF)\n";
    const auto used = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; });
    // A fully erased image, or an empty one, gets the count line alone.
    if (used == bytes.end())
        return out;
    const std::size_t at = std::size_t(used - bytes.begin());
    char head[48];
    std::snprintf(head, sizeof head, "  first bytes in use at 0x%06zX:", at);
    out += head;
    // Shows up to 16 bytes, fewer when the data ends sooner; erased bytes after the first used one
    // are printed too.
    for (std::size_t i = at; i < std::min(at + 16, bytes.size()); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", bytes[i]);
        out += b;
    }
    return out + "\n";
}

} // namespace hwasim::common
