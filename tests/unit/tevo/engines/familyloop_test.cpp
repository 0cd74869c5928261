// The families' shared loopback engine: how many restarts a caller's packet count buys. The engine's runs
// themselves are driven through the 40- and 100-gigabit families' loopback tests.
#include <gtest/gtest.h>

#include "tevodiag_familyloop.h"

namespace {

// One restart per 5000 packets asked for, at least 3. A count beyond 32 bits buys no more than
// 0xFFFFFFFF packets do: never a limit the engine's restart counter could not pass, nor a small one
// cut from the count's low bits.
TEST(FamilyLoopbackRetryLimit, OnePerFiveThousandPacketsAtLeastThreeAndSaturating) {
    constexpr u32 kMost = 0xFFFFFFFFu / 5000u; // 858993
    const struct {
        u64 packets;
        u32 limit;
    } cases[] = {
        {0, 3},
        {14999, 3},
        {19999, 3},
        {20000, 4},
        {100000, 20},
        {0xFFFFFFFEull, kMost},
        {0xFFFFFFFFull, kMost},
        {0x100000000ull, kMost},          // low 32 bits 0
        {0x100000000ull + 100000, kMost}, // low 32 bits 100000
        {0xFFFFFFFFull * 5000u, kMost},   // quotient 0xFFFFFFFF
        {0xFFFFFFFFFFFFFFFFull, kMost},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoLoopbackRetryLimit(c.packets), c.limit) << std::hex << c.packets;
    }
}

} // namespace
