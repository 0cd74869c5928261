// The simulated driver's kernel address table: every byte of a live entry (however large) resolves to its
// own entry, and nothing else does: not a guard gap, not a byte past an entry's end, not an entry after it
// went, not an address that was never handed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "../../../host/backend-sim/kdriver/vaspace.h"

namespace {

using hwahost::kdrv::KernelVaSpace;
using Kind = KernelVaSpace::Kind;

TEST(KernelVaSpace, EveryByteOfALargeMappingResolvesAndNothingAroundIt) {
    KernelVaSpace space;
    const std::uint64_t large = 48ull << 20 | 0x345; // 48 MiB and change, many slots
    const std::uint64_t before = *space.add(Kind::Dma, 0x1000, 0x100);
    const std::uint64_t va = *space.add(Kind::Mapping, 0xD8000ABC, large);
    const std::uint64_t after = *space.add(Kind::Dma, 0x2000, 0x100);
    ASSERT_EQ(va & 0xFFF, 0xABCu) << "the page offset is kept";

    const KernelVaSpace::Entry* e = space.covering(va, large);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->va, va);
    EXPECT_EQ(e->phys, 0xD8000ABCu);
    EXPECT_EQ(space.at(va), e);
    for (std::uint64_t off = 0; off < large; off += KernelVaSpace::kSlot / 3)
        ASSERT_EQ(space.covering(va + off, 4), e) << off;
    EXPECT_EQ(space.covering(va + large - 1, 1), e);
    EXPECT_EQ(space.covering(va + large - 8, 0), e);
    EXPECT_EQ(space.at(va + 4), nullptr) << "an entry is named by its first address only";

    struct Miss {
        const char* name;
        std::uint64_t va, length;
    } misses[] = {
        {"just past the end", va + large, 1},
        {"across the end", va + large - 2, 4},
        {"starting in front of the mapping", va - 1, 2},
        {"in the guard gap after it", va + large + KernelVaSpace::kGuard / 2, 1},
        {"in the guard gap before it", before + 0x100 + 0x1000, 1},
        {"longer than the mapping", va, large + 1},
        {"a length that wraps around", va + 4, std::numeric_limits<std::uint64_t>::max()},
        {"below the synthetic space", KernelVaSpace::kBase - 1, 1},
        {"above everything handed out", after + (1ull << 40), 1},
        {"at the top of the address space", std::numeric_limits<std::uint64_t>::max(), 1},
    };
    for (const Miss& m : misses)
        EXPECT_EQ(space.covering(m.va, m.length), nullptr) << m.name;
    EXPECT_EQ(space.covering(before, 0x100)->phys, 0x1000u);
    EXPECT_EQ(space.covering(after + 0xFF, 1)->phys, 0x2000u);
}

TEST(KernelVaSpace, EntriesGoneAreNeverFoundAgainAndTheirAddressesNeverReturn) {
    KernelVaSpace space;
    struct Made {
        std::uint64_t va, phys, length;
    };
    std::vector<Made> made;
    for (std::uint64_t i = 0; i < 3000; ++i) {
        const std::uint64_t length = 1 + (i * 7919) % (5 * KernelVaSpace::kSlot);
        const std::uint64_t phys = 0x10000000 + i * 0x1000 + (i % 13) * 8;
        made.push_back({*space.add(i % 2 == 0 ? Kind::Mapping : Kind::Dma, phys, length), phys, length});
    }
    std::uint64_t highest = 0;
    for (std::size_t i = 0; i < made.size(); i += 2) {
        ASSERT_TRUE(space.remove(made[i].va));
        highest = std::max(highest, made[i].va + made[i].length);
    }
    EXPECT_FALSE(space.remove(made[0].va)) << "removed twice";
    EXPECT_FALSE(space.remove(made[1].va + 1)) << "not the first address";
    EXPECT_EQ(space.size(), made.size() / 2);
    // New entries after the removals take new addresses, above every earlier one.
    for (std::uint64_t i = 0; i < 500; ++i) {
        const std::uint64_t phys = 0x20000000 + i * 0x1000;
        const std::uint64_t va = *space.add(Kind::Dma, phys, 0x800);
        ASSERT_GT(va, highest);
        made.push_back({va, phys, 0x800});
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        const Made& m = made[i];
        const bool gone = i < 3000 && i % 2 == 0;
        for (std::uint64_t off : {std::uint64_t{0}, m.length / 2, m.length - 1}) {
            const KernelVaSpace::Entry* e = space.covering(m.va + off, 1);
            if (gone) {
                ASSERT_EQ(e, nullptr) << i << " +" << off;
            } else {
                ASSERT_NE(e, nullptr) << i << " +" << off;
                ASSERT_EQ(e->phys + (m.va + off - e->va), m.phys + off) << i;
            }
        }
        ASSERT_EQ(space.at(m.va) != nullptr, !gone) << i;
    }
}

// The physical address of a kernel address, as the driver resolves every request: the same answer as
// the table for every entry and every range, however the lookups alternate between more entries than
// are kept at hand, and none at all for an entry once it went, even one looked up just before.
TEST(KernelVaSpace, PhysicalAddressesMatchTheTableAndEndWithTheirEntry) {
    KernelVaSpace space;
    struct Made {
        std::uint64_t va, phys, length;
    };
    std::vector<Made> made;
    for (std::uint64_t i = 0; i < 7; ++i) {
        const std::uint64_t phys = 0x30000000 + i * 0x10000 + i * 8;
        const std::uint64_t length = 0x100 + i * 0x40;
        made.push_back({*space.add(i == 0 ? Kind::Mapping : Kind::Dma, phys, length), phys, length});
    }
    auto check = [&](std::size_t i, bool live) {
        const Made& m = made[i];
        for (int round = 0; round < 2; ++round) { // the second round finds what the first kept
            EXPECT_EQ(space.physical(m.va, 4), live ? std::optional(m.phys) : std::nullopt) << i;
            EXPECT_EQ(space.physical(m.va + m.length - 1, 0),
                      live ? std::optional(m.phys + m.length - 1) : std::nullopt)
                << i;
            EXPECT_EQ(space.physical(m.va + m.length - 2, 4), std::nullopt) << i << " across the end";
            EXPECT_EQ(space.physical(m.va - 1, 2), std::nullopt) << i << " in front of it";
            EXPECT_EQ(space.physical(m.va + 4, std::numeric_limits<std::uint64_t>::max()), std::nullopt) << i;
        }
    };
    for (std::size_t pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < made.size(); ++i)
            check((i * 3 + pass) % made.size(), true);
    }
    for (std::size_t gone : {std::size_t{0}, std::size_t{4}}) {
        check(gone, true); // kept at hand just before it goes
        ASSERT_TRUE(space.remove(made[gone].va));
        check(gone, false);
    }
    for (std::size_t i = 0; i < made.size(); ++i)
        check(i, i != 0 && i != 4);
}

} // namespace
