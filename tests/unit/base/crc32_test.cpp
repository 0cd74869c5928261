// The frame CRCs against their definition, bit by bit: every way through the code (sliced tables,
// folding where the processor has a carry-less multiply, the byte tail) for lengths around every
// block boundary, any alignment, any register value carried in, and pieces chained.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hwabase/crc32.h"

namespace {

constexpr std::uint32_t kCrc32Reflected = 0xEDB88320u;
constexpr std::uint32_t kCrc32cReflected = 0x82F63B78u;

std::uint32_t BitwiseUpdate(std::uint32_t crc, const std::uint8_t* p, std::size_t n,
                            std::uint32_t polynomial) {
    for (std::size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
    }
    return crc;
}

using UpdateFn = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

struct Way {
    const char* name;
    UpdateFn update;
    std::uint32_t polynomial;
};

const Way kWays[] = {
    {"Crc32Update", hwabase::Crc32Update, kCrc32Reflected},
    {"Crc32UpdatePortable", hwabase::Crc32UpdatePortable, kCrc32Reflected},
    {"Crc32cUpdate", hwabase::Crc32cUpdate, kCrc32cReflected},
    {"Crc32cUpdatePortable", hwabase::Crc32cUpdatePortable, kCrc32cReflected},
};

TEST(Crc32, CheckValuesAndTables) {
    const char digits[] = "123456789";
    EXPECT_EQ(hwabase::Crc32(digits, 9), 0xCBF43926u);
    EXPECT_EQ(hwabase::Crc32c(digits, 9), 0xE3069283u);
    EXPECT_EQ(hwabase::Crc32(digits, 0), 0u);
    for (std::uint32_t byte = 0; byte < 256; byte++) {
        const auto b = static_cast<std::uint8_t>(byte);
        ASSERT_EQ(hwabase::kCrc32Table[byte], BitwiseUpdate(0, &b, 1, kCrc32Reflected)) << byte;
        ASSERT_EQ(hwabase::kCrc32cTable[byte], BitwiseUpdate(0, &b, 1, kCrc32cReflected)) << byte;
    }
}

// Every length up to a few 64-byte blocks (each tail after the blocks and the 16-byte folds), then
// random lengths up to a jumbo frame and beyond, and runs long enough for several rounds of the
// three-stream CRC-32C; each at a random alignment with a random register.
TEST(Crc32, EveryWayMatchesTheBitwiseDefinition) {
    std::mt19937 random(20240611);
    std::vector<std::uint8_t> buffer(25000 + 16);
    for (auto& b : buffer)
        b = static_cast<std::uint8_t>(random());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; n++)
        lengths.push_back(n);
    for (int i = 0; i < 120; i++)
        lengths.push_back(random() % 9300);
    for (std::size_t n : {12287, 12288, 12383, 12384, 12385, 24671, 25000})
        lengths.push_back(n);
    for (std::size_t length : lengths) {
        const std::size_t offset = random() % 16;
        const std::uint32_t start = static_cast<std::uint32_t>(random());
        const std::uint8_t* p = buffer.data() + offset;
        for (const Way& way : kWays) {
            const std::uint32_t expected = BitwiseUpdate(start, p, length, way.polynomial);
            ASSERT_EQ(way.update(start, p, length), expected)
                << way.name << " length " << length << " offset " << offset << " register " << std::hex
                << start;
            // Two pieces, split anywhere, give the CRC of the whole.
            const std::size_t split = length == 0 ? 0 : random() % (length + 1);
            ASSERT_EQ(way.update(way.update(start, p, split), p + split, length - split), expected)
                << way.name << " length " << length << " split at " << split;
        }
    }
}

} // namespace
