// The tests' structured reading of the driver trace on a board of two functions: each access placed on the
// function and BAR it reached, ports outside every I/O BAR and configuration dwords, the 32-bit writes to
// one register, and the balance of mappings with an unmap that names the wrong length.
#include <gtest/gtest.h>

#include "hwadevice.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "pciexp_i.h"
#include "test_machine.h"
#include "trace_query.h"

namespace {

using kestrup_test::BarKind;
using kestrup_test::Direction;
using kestrup_test::TraceAccess;
using kestrup_test::TraceAccesses;

// Each memory BAR is 0x20000 long, so A's ends at 0xF7C1FFFF, well below B's base, and an address
// belongs to one function at most.
constexpr u64 kBarA = 0xF7C00000;
constexpr u64 kBarB = 0xF7D00000;
constexpr u16 kIoA = 0xE000;
const hwasim::Bdf kA{0, 3, 0, 0};
const hwasim::Bdf kB{0, 4, 0, 0};

// Both functions have a memory BAR 0, so the BAR number alone cannot tell them apart. Only the
// first has an I/O BAR, which covers ports 0xE000 to 0xE01F.
kestrup_test::Board TwoRecorders() {
    kestrup_test::BoardFunction a = kestrup_test::ModelFunction("recorder", "0000:03:00.0");
    a.bars = {{0, BarKind::Mem32, 0x20000, kBarA}, {2, BarKind::Io, 32, kIoA}};
    kestrup_test::BoardFunction b = kestrup_test::ModelFunction("recorder", "0000:04:00.0");
    b.bars = {{0, BarKind::Mem32, 0x20000, kBarB}};
    return kestrup_test::Board{"trace-query", "", {a, b}};
}

TEST(TraceQuery, AccessesArePlacedOnTheirFunctionAndBar) {
    kestrup_test::LibrarySession session;
    ASSERT_TRUE(session.Install(TwoRecorders())) << session.error();
    void* a = nullptr;
    void* b = nullptr;
    u32 length = 0x1000;
    ASSERT_EQ(HwaMmapAddress(&a, kBarA, &length), 0u);
    // The length is also an output, since the call writes back what it granted, so it is set again
    // before the next mapping.
    length = 0x1000;
    ASSERT_EQ(HwaMmapAddress(&b, kBarB, &length), 0u);
    // Clearing here leaves only the seven accesses below in the trace. It also drops the two
    // mappings above, which is why the balance further down can fall below zero.
    hwahost::sim::ClearTrace();

    (void)HwaWriteMemory32(static_cast<u8*>(a) + 0x10, 0x11111111);
    (void)HwaWriteMemory16(static_cast<u8*>(b) + 0x10, 0x2222);
    (void)HwaWriteMemory32(static_cast<u8*>(b) + 0x10, 0x33333333);
    (void)HwaReadMemory32(static_cast<u8*>(a) + 0x10);
    (void)HwaWritePort16(kIoA + 4, 0xBEEF);
    (void)HwaWritePort8(0x80, 0x5A);
    HWA_DEVICE_LOCATION location{};
    // Bus 4 is the second function, so the configuration read must be placed on kB.
    location.Location = HWA_MAKE_LOCATION(0, 4, 0, 0);
    u32 id = 0;
    ASSERT_EQ(HwaReadPciExConfigDword(&location, 0, &id), 0u);

    const std::vector<TraceAccess> all = TraceAccesses();
    ASSERT_EQ(all.size(), 7u);
    // Offsets count from the start of the BAR: port 0xE004 is offset 4 of BAR 2. An access outside
    // every BAR has bar -1: port 0x80 keeps its own number as the offset and has no function,
    // while a configuration read still names its function. The memory read takes its expected
    // value from the trace itself, so that value is not really compared.
    struct Want {
        hwasim::Space space;
        Direction direction;
        std::optional<hwasim::Bdf> function;
        int bar;
        u64 offset;
        unsigned width;
        u64 value;
    } want[] = {
        {hwasim::Space::Memory, Direction::Write, kA, 0, 0x10, 4, 0x11111111},
        {hwasim::Space::Memory, Direction::Write, kB, 0, 0x10, 2, 0x2222},
        {hwasim::Space::Memory, Direction::Write, kB, 0, 0x10, 4, 0x33333333},
        {hwasim::Space::Memory, Direction::Read, kA, 0, 0x10, 4, all[3].value},
        {hwasim::Space::Io, Direction::Write, kA, 2, 4, 2, 0xBEEF},
        {hwasim::Space::Io, Direction::Write, std::nullopt, -1, 0x80, 1, 0x5A},
        {hwasim::Space::Config, Direction::Read, kB, -1, 0, 4, id},
    };
    for (std::size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].space, want[i].space);
        EXPECT_EQ(all[i].direction, want[i].direction);
        EXPECT_EQ(all[i].function, want[i].function);
        EXPECT_EQ(all[i].bar, want[i].bar);
        EXPECT_EQ(all[i].offset, want[i].offset);
        EXPECT_EQ(all[i].width, want[i].width);
        EXPECT_EQ(all[i].value, want[i].value);
        EXPECT_FALSE(all[i].failed);
    }

    // The 32-bit writes to one register of BAR0, whichever function's; a query narrows to one function.
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x10), (std::vector<u32>{0x11111111, 0x33333333}));
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x10, 2).empty());
    // B's two memory writes; its configuration access was a read.
    EXPECT_EQ(TraceAccesses({.direction = Direction::Write, .function = kB}).size(), 2u);
    // The write to port 0x80 lies in no BAR, so only the one at 0xE004 counts.
    EXPECT_EQ(TraceAccesses({.space = hwasim::Space::Io, .bar = 2}).size(), 1u);

    // Mappings: one given back with its own length, one with another; the driver takes both back.
    hwahost::sim::ClearTrace();
    void* c = nullptr;
    length = 0x100;
    // The mapping starts 0x80 bytes before the end of the BAR (0x20000 - 0x1FF80), so only that
    // much of the 0x100 asked for can be granted.
    ASSERT_EQ(HwaMmapAddress(&c, kBarA + 0x1FF80, &length), 0u);
    EXPECT_EQ(length, 0x80u) << "clipped to the end of the BAR";
    kestrup_test::MappingBalance balance = kestrup_test::TraceMappingBalance();
    ASSERT_EQ(balance.maps.size(), 1u);
    EXPECT_EQ(balance.maps[0].physical, kBarA + 0x1FF80);
    EXPECT_EQ(balance.maps[0].asked, 0x100u);
    EXPECT_EQ(balance.maps[0].granted, 0x80u);
    // The count is maps less unmaps since the trace was cleared, so only c is in it, though a and
    // b are mapped as well.
    EXPECT_EQ(balance.live, 1);
    ASSERT_EQ(HwaUnmapAddress(a, kBarA, 0x1000), 0u);
    balance = kestrup_test::TraceMappingBalance();
    EXPECT_EQ(balance.live, 0);
    // The map of a is no longer in the trace, yet its unmap is not called a mismatch: the length
    // is the one it was mapped with.
    EXPECT_FALSE(balance.mismatchedUnmap);
    // b was mapped with 0x1000. The driver accepts the wrong length and returns 0, so only the
    // trace shows the mismatch. The count goes to -1 because two unmaps now stand against one
    // recorded map.
    ASSERT_EQ(HwaUnmapAddress(b, kBarB, 0x2000), 0u);
    balance = kestrup_test::TraceMappingBalance();
    EXPECT_EQ(balance.live, -1);
    EXPECT_TRUE(balance.mismatchedUnmap);
    (void)HwaUnmapAddress(c, kBarA + 0x1FF80, 0x80);
}

} // namespace
