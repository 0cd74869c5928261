// Fill-byte memory: every byte reads as the fill until written, writes stay, and a refill brings every
// byte back, whether the block is heap memory (small) or pages mapped on demand (large, zero or any
// other fill).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "hwasim/filled_memory.h"

namespace {

bool AllAre(const hwasim::FilledMemory& m, std::uint8_t fill) {
    return std::all_of(m.begin(), m.end(), [fill](std::uint8_t b) { return b == fill; });
}

TEST(FilledMemory, ReadsTheFillKeepsWritesAndRefills) {
    const struct {
        std::size_t size;
        std::uint8_t fill;
    } kCases[] = {{0, 0}, {100, 0}, {4096, 0xFF}, {1u << 20, 0}, {1u << 20, 0xFF}, {(1u << 20) + 5, 0xA5}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes of " << int(c.fill));
        hwasim::FilledMemory m(c.size, c.fill);
        ASSERT_EQ(m.size(), c.size);
        EXPECT_TRUE(AllAre(m, c.fill));
        if (c.size == 0)
            continue;
        m[0] = std::uint8_t(c.fill + 1);
        m[c.size - 1] = std::uint8_t(c.fill + 2);
        EXPECT_EQ(m[0], std::uint8_t(c.fill + 1));
        EXPECT_EQ(m[c.size - 1], std::uint8_t(c.fill + 2));
        // A second memory of the same fill is not the first one's.
        hwasim::FilledMemory other(c.size, c.fill);
        EXPECT_TRUE(AllAre(other, c.fill));
        // Moved, the bytes go along.
        hwasim::FilledMemory moved = std::move(m);
        EXPECT_EQ(moved[c.size - 1], std::uint8_t(c.fill + 2));
        moved.refill();
        EXPECT_TRUE(AllAre(moved, c.fill));
    }
}

TEST(FilledMemory, ZeroedArrayClears) {
    hwasim::ZeroedArray<std::uint32_t> a(1u << 16);
    ASSERT_EQ(a.size(), 1u << 16);
    a[7] = 0xDEADBEEF;
    a[(1u << 16) - 1] = 1;
    EXPECT_EQ(a[7], 0xDEADBEEFu);
    a.clear();
    EXPECT_EQ(a[7], 0u);
    EXPECT_EQ(a[(1u << 16) - 1], 0u);
}

} // namespace
