// Firmware images for the external PHY models (phy_fw_image.h). The checks come from the models
// themselves, so that an image this makes is exactly what the PHY accepts.
#include "phy_fw_image.h"

#include <algorithm>
#include <stdexcept>

#include "common/bcm_phy.h"
#include "common/yonn_phy.h"

namespace hwasim::phyfw {

namespace {

// Builds firmware for two kinds of PHY as plain byte vectors. SPICO and Kesh programs are first
// turned into 16-bit words, which MakeYonnBuffer strings together behind a table of module
// pointers, while MakeBcmImage writes its 32-bit words straight to bytes. The SPICO and Broadcom
// check values come from the PHY models' own functions and cover what stands before them, so they
// are put in last. The bad variants build a good image and flip one bit of its check.
constexpr std::size_t kPointerWords = 4;     // module count, then the three module pointers
constexpr std::size_t kSpicoHeaderWords = 3; // length, type, 0
constexpr std::size_t kKeshHeaderWords = 2;  // length, type
constexpr std::uint16_t kFill = 0xFFFF;

SpicoProgram Program(std::uint16_t version, std::uint16_t build, std::size_t units) {
    // The version and the CRC each need a unit of their own: with one unit the CRC would replace
    // the version, with none there is no unit to write.
    if (units < 2)
        throw std::invalid_argument("a SPICO program has at least two units");
    SpicoProgram program(units);
    program[0] = std::uint32_t(build) << 16 | version;
    for (std::size_t i = 1; i + 1 < units; ++i)
        program[i] = std::uint32_t(i * 0x9E3779B1u) & 0x3FF03FF; // filler: two 10-bit instruction words
    // The span stops one unit short, so the CRC does not cover its own place.
    program.back() = common::YonnPhy::SpicoCrc(std::span(program.data(), units - 1));
    return program;
}

} // namespace

SpicoProgram MakeSpicoProgram(std::uint16_t version, std::uint16_t build, std::size_t units) {
    return Program(version, build, units);
}

SpicoProgram MakeBadSpicoProgram(std::uint16_t version, std::uint16_t build, std::size_t units) {
    SpicoProgram program = Program(version, build, units);
    // Bit 0 lies in the half the PHY compares, so flipping it is enough to make the check fail.
    program.back() ^= 0x0001;
    return program;
}

std::vector<std::uint16_t> SpicoWords(const SpicoProgram& program) {
    std::vector<std::uint16_t> words;
    words.reserve(program.size() * 2);
    for (std::uint32_t unit : program) {
        words.push_back(std::uint16_t(unit));
        words.push_back(std::uint16_t(unit >> 16));
    }
    return words;
}

std::vector<std::uint16_t> MakeKeshProgram(std::uint16_t version, std::size_t words) {
    // One word is allocated even for `words` 0, so that the version has a place; the resize at the
    // end cuts back to the length asked for.
    std::vector<std::uint16_t> program(std::max<std::size_t>(words, 1));
    program[0] = version;
    for (std::size_t i = 1; i < program.size(); ++i)
        program[i] = std::uint16_t(i * 0x6D2B + 0x11);
    program.resize(words);
    return program;
}

std::vector<std::uint8_t> WordBytes(std::span<const std::uint16_t> words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    for (std::uint16_t w : words) {
        bytes.push_back(std::uint8_t(w));
        bytes.push_back(std::uint8_t(w >> 8));
    }
    return bytes;
}

std::uint16_t BufferWord(std::span<const std::uint8_t> buffer, std::size_t index) {
    // `index` counts words, so word 3 is bytes 6 and 7. The caller keeps it inside the buffer.
    return std::uint16_t(buffer[2 * index] | buffer[2 * index + 1] << 8);
}

void SetBufferWord(std::vector<std::uint8_t>& buffer, std::size_t index, std::uint16_t value) {
    buffer[2 * index] = std::uint8_t(value);
    buffer[2 * index + 1] = std::uint8_t(value >> 8);
}

std::size_t ModuleHeaderWord(std::span<const std::uint8_t> buffer, unsigned type) {
    // A pointer counts from its own word: w[1] = 3 puts the header of module 1 at word 4.
    return std::uint16_t(BufferWord(buffer, type) + type);
}

std::vector<std::uint8_t> MakeYonnBuffer(const YonnModules& modules, std::size_t bytes) {
    std::vector<std::uint16_t> words(kPointerWords, 0);
    words[0] = 3;
    const auto place = [&words](unsigned type, std::span<const std::uint16_t> payload, std::size_t header) {
        // Taken before anything is appended, this is the header's index. A master of 100 units has
        // h = 4, w[1] = 3 and length 3 + 200 = 203, so the next header is at word 207 and w[2] is
        // 205.
        const std::size_t h = words.size();
        const std::size_t length = header + payload.size();
        if (h > 0xFFFF || length > 0xFFFF)
            throw std::invalid_argument("a Yonn module does not fit the buffer's 16-bit words");
        words[type] = std::uint16_t(h - type);
        words.push_back(std::uint16_t(length));
        words.push_back(std::uint16_t(type));
        if (header == kSpicoHeaderWords)
            words.push_back(0);
        words.insert(words.end(), payload.begin(), payload.end());
    };
    place(1, SpicoWords(modules.master), kSpicoHeaderWords);
    place(2, SpicoWords(modules.serdes), kSpicoHeaderWords);
    place(3, modules.kesh, kKeshHeaderWords);
    if (words.size() * 2 < bytes)
        words.resize((bytes + 1) / 2, kFill);
    std::vector<std::uint8_t> buffer = WordBytes(words);
    // An odd `bytes` was rounded up to a whole word above; this drops the extra byte again, but
    // never cuts into the modules.
    buffer.resize(std::max(bytes, buffer.size()));
    return buffer;
}

std::vector<std::uint8_t> MakeBcmImage(std::uint16_t version, std::size_t words) {
    if (words < 2)
        throw std::invalid_argument("a Broadcom image has at least two words");
    std::vector<std::uint8_t> image;
    image.reserve(words * 4);
    const auto put = [&image](std::uint32_t w) {
        for (unsigned b = 0; b < 4; ++b)
            image.push_back(std::uint8_t(w >> (8 * b)));
    };
    put(version);
    for (std::size_t i = 1; i + 1 < words; ++i)
        put(std::uint32_t(i * 0x01000193u) ^ 0xE1A00000u);
    // The CRC is computed before put appends anything, so it covers exactly the words already
    // written.
    put(common::BcmPhy::ImageCrc(image));
    return image;
}

std::vector<std::uint8_t> MakeBadBcmImage(std::uint16_t version, std::size_t words) {
    std::vector<std::uint8_t> image = MakeBcmImage(version, words);
    // The CRC word is little-endian, so its lowest byte is the fourth from the end.
    image[image.size() - 4] ^= 0x01;
    return image;
}

} // namespace hwasim::phyfw
