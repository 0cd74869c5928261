// The gigabit models' interrupt causes and MSI-X: ICS latches only the chip's causes; with MSI-X on,
// the g112 routes causes by IVAR, the g124 by its vector bitmaps, the later chips one EICR bit per
// vector; EIAC auto-clears what a message went out for; a masked vector pends and sends on unmask.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gbe/gbe_mac.h"
#include "gbe/gbe_msix.h"
#include "gbe_fixture.h"
#include "hwasim/config_space.h"
#include "hwasim/machine.h"

namespace gbe_msix {

using gbetest::GbeMachine;
using gbetest::kBdf;
namespace reg = hwasim::gbe::reg;

constexpr std::uint64_t kTargets = 0x40000000; // machine RAM; vector n writes at + 4n

// A machine with one gigabit function plus helpers for its MSI-X capability, table and pending
// bits. Messages are ordinary writes to RAM, so a test sees whether vector n fired by reading its
// target word.
struct MsixRig {
    GbeMachine g;
    std::uint16_t cap = 0;
    std::uint64_t bar3 = 0;

    // The member g is built before this body runs, so configuration space can be read here. cap
    // stays 0 on a chip without MSI-X, and Enable must not be used then.
    MsixRig(const std::string& model, const std::string& keys) : g(model, keys) {
        cap = FindCap(hwasim::cap::kMsix);
        // 0x1C is BAR3; its low four bits are flags, not address. Only 32 bits are read, so the
        // BAR has to lie below 4 GiB.
        bar3 = g.m->configRead(kBdf, 0x1C, 4) & ~0xFull;
    }
    // Walks the capability list from the pointer at 0x34: byte 0 of each entry is its ID, byte 1
    // the offset of the next. A next offset of 0 ends the list and is returned as not found.
    std::uint16_t FindCap(std::uint8_t id) {
        std::uint16_t at = g.m->configRead(kBdf, 0x34, 1) & 0xFC;
        while (at != 0 && g.m->configRead(kBdf, at, 1) != id)
            at = g.m->configRead(kBdf, at + 1, 1) & 0xFC;
        return at;
    }
    // Writes the whole message control word: bit 15 enables MSI-X and bit 14 is the function mask.
    // Enable(false) therefore lifts the function mask while MSI-X stays on.
    void Enable(bool functionMask = false) {
        g.m->configWrite(kBdf, cap + 2, 2, 0x8000 | (functionMask ? 0x4000 : 0));
    }
    // Fills a 16-byte table entry: address low, address high, data, then control, whose bit 0
    // masks the vector. The target word is zeroed last, so call this before raising the cause, or
    // a message already delivered is wiped.
    void Entry(unsigned v, std::uint32_t data, bool masked) {
        const std::uint64_t at = bar3 + 16 * v;
        g.m->physWrite(at, 4, kTargets + 4 * v);
        g.m->physWrite(at + 4, 4, 0);
        g.m->physWrite(at + 8, 4, data);
        g.m->physWrite(at + 12, 4, masked ? 1 : 0);
        g.m->physWrite(kTargets + 4 * v, 4, 0);
    }
    void Unmask(unsigned v) { g.m->physWrite(bar3 + 16 * v + 12, 4, 0); }
    std::uint32_t Target(unsigned v) { return std::uint32_t(g.m->physRead(kTargets + 4 * v, 4)); }
    // Bit n stands for vector n; this one dword covers vectors 0 to 31.
    std::uint32_t Pba() { return std::uint32_t(g.m->physRead(bar3 + hwasim::gbe::GbeMsix::kPbaOffset, 4)); }
};

TEST(GbeMsix, IcsLatchesOnlyTheChipsCauses) {
    struct Case {
        const char* model;
        const char* keys;
        std::uint32_t icr;
    };
    // The expected value is the chip's whole cause mask; the last row shows that the
    // interrupt_causes key replaces it.
    const Case cases[] = {
        {"gbe-g124", "chip = \"g124\"", hwasim::gbe::causes::kG124},
        {"gbe-g124", "chip = \"g126\"", hwasim::gbe::causes::kG125},
        {"gbe-g109", "chip = \"g112\"", hwasim::gbe::causes::kG112},
        {"gbe-g109", "chip = \"g111\"", hwasim::gbe::causes::kG109},
        {"gbe-hub", "", hwasim::gbe::causes::kHub},
        {"gbe-g124", "chip = \"g126\"\ninterrupt_causes = 0x10", 0x10},
    };
    for (const Case& c : cases) {
        GbeMachine g(c.model, c.keys);
        // All ones are written, so a bit outside the chip's mask would show up in the read.
        g.wr(reg::kIcs, 0xFFFFFFFF);
        EXPECT_EQ(g.rd(reg::kIcr), c.icr) << c.model << " " << c.keys;
        EXPECT_EQ(g.rd(reg::kIcr), 0u) << "read to clear";
    }
}

TEST(GbeMsix, CapabilityAndTableWhereTheChipHasThem) {
    struct Case {
        const char* model;
        const char* keys;
        unsigned vectors; // 0: no MSI-X
    };
    // The msix key adds or removes the capability against the chip's default, and msix_vectors
    // changes the table's length.
    const Case cases[] = {
        {"gbe-g109", "chip = \"g111\"", 0},
        {"gbe-g109", "chip = \"g111\"\nmsix = true", 5},
        {"gbe-g109", "chip = \"g112\"", 5},
        {"gbe-g124", "chip = \"g124\"", 10},
        {"gbe-g124", "chip = \"g126\"", 25},
        {"gbe-g129", "", 5},
        {"gbe-g124", "chip = \"g126\"\nmsix = false", 0},
        {"gbe-g124", "chip = \"g125\"\nmsix_vectors = 3", 3},
    };
    for (const Case& c : cases) {
        MsixRig r(c.model, c.keys);
        if (c.vectors == 0) {
            EXPECT_EQ(r.cap, 0u) << c.keys;
            continue;
        }
        ASSERT_NE(r.cap, 0u) << c.keys;
        // The size field holds the count less one: 25 vectors read as 24.
        EXPECT_EQ(r.g.m->configRead(kBdf, r.cap + 2, 2) & 0x7FF, c.vectors - 1) << c.keys;
        EXPECT_EQ(r.g.m->configRead(kBdf, r.cap + 4, 4), 3u) << "table in BAR3 at 0";
        // Every vector masked at reset; the entries keep what is written (address bits 1:0 read 0).
        EXPECT_EQ(r.g.m->physRead(r.bar3 + 16 * (c.vectors - 1) + 12, 4), 1u) << c.keys;
        // The last entry is used because it also shows that the table reaches its full length, for
        // example offset 16 * 24 = 0x180 with 25 vectors.
        r.g.m->physWrite(r.bar3 + 16 * (c.vectors - 1), 4, 0x12345677);
        EXPECT_EQ(r.g.m->physRead(r.bar3 + 16 * (c.vectors - 1), 4), 0x12345674u) << c.keys;
    }
}

// An IVAR field is four bits wide with its valid flag in bit 3: 0xB means vector 3, 0x9 vector 1,
// and 0x2 names vector 2 without being valid.
TEST(GbeMsix, G112RoutesCausesByIvar) {
    MsixRig r("gbe-g109", "chip = \"g112\"");
    r.Enable();
    for (unsigned v = 0; v < 5; ++v)
        r.Entry(v, 0xA0 + v, false);
    // Cause 22 (field 2) to vector 3; every other cause (field 4) to vector 1; field 0 not valid.
    r.g.wr(reg::kIvar, 0x9 << 16 | 0xB << 8 | 0x2);
    // All three causes are enabled first, so a missing message can only come from the routing.
    // Each is then raised by itself through 0xC8.
    r.g.wr(0xD0, (1u << 22) | (1u << 2) | (1u << 20));
    r.g.wr(0xC8, 1u << 22);
    EXPECT_EQ(r.Target(3), 0xA3u);
    EXPECT_EQ(r.Target(1), 0u);
    r.g.wr(0xC8, 1u << 2);
    EXPECT_EQ(r.Target(1), 0xA1u);
    r.g.wr(0xC8, 1u << 20); // field 0 is not valid: no message
    EXPECT_EQ(r.Target(2) | r.Target(0), 0u);
    // The unrouted cause is latched along with the others; only its message is missing, which
    // leaves two interrupt records below.
    EXPECT_EQ(r.g.rd(0xC0), (1u << 22) | (1u << 2) | (1u << 20));
    const std::vector<hwasim::InterruptRecord> irqs = r.g.m->takeInterrupts(kBdf);
    ASSERT_EQ(irqs.size(), 2u);
    EXPECT_EQ(irqs[0].kind, hwasim::InterruptKind::Msix);
    EXPECT_EQ(irqs[0].vector, 3u);
    EXPECT_EQ(irqs[1].vector, 1u);
}

TEST(GbeMsix, G124RoutesByBitmapTheOtherCausesThroughEicrBit31AndAutoClears) {
    MsixRig r("gbe-g124", "chip = \"g124\"");
    r.Enable();
    r.Entry(2, 0x1111, false);
    r.Entry(9, 0x9999, false);
    // Each vector has a bitmap of the EICR bits that fire it: bit 8 goes to vector 2 and bit 31 to
    // vector 9.
    r.g.wr(reg::kMsixBitmap + 4 * 2, 0x100);
    r.g.wr(reg::kMsixBitmap + 4 * 9, reg::kEicrOtherCauses);
    r.g.wr(reg::kEims, 0x100);
    r.g.wr(reg::kEims, reg::kEicrOtherCauses); // EIMS writes add bits
    EXPECT_EQ(r.g.rd(reg::kEims), 0x80000100u);

    r.g.wr(reg::kEics, 0x100);
    EXPECT_EQ(r.Target(2), 0x1111u);
    EXPECT_EQ(r.g.rd(reg::kEicr), 0x100u);
    EXPECT_EQ(r.g.rd(reg::kEicr), 0u); // clear on read

    // Cause 26 has no EICR bit of its own here. It has to be enabled at 0xD0, then appears as EICR
    // bit 31 and takes that bit's vector.
    r.g.wr(0xD0, 1u << 26);
    r.g.wr(0xC8, 1u << 26);
    EXPECT_EQ(r.Target(9), 0x9999u);
    EXPECT_EQ(r.g.rd(reg::kEicr), reg::kEicrOtherCauses);

    // Auto-clear: the message clears the vector's EICR bit that EIAC names.
    r.g.wr(reg::kEiac, 0x100);
    // This is vector 2's target. It still holds 0x1111 from the first message, so without the zero
    // a second one could not be told apart.
    r.g.m->physWrite(kTargets + 8, 4, 0);
    r.g.wr(reg::kEics, 0x100);
    EXPECT_EQ(r.Target(2), 0x1111u);
    EXPECT_EQ(r.g.rd(reg::kEicr), 0u);

    // Masked by EIMC: latched, no message; unmasking sends it.
    r.g.wr(reg::kEimc, 0x100);
    r.g.m->physWrite(kTargets + 8, 4, 0);
    r.g.wr(reg::kEics, 0x100);
    EXPECT_EQ(r.Target(2), 0u);
    // No new EICS write is needed: the bit latched while disabled sends its message as soon as it
    // is enabled.
    r.g.wr(reg::kEims, 0x100);
    EXPECT_EQ(r.Target(2), 0x1111u);
}

TEST(GbeMsix, MaskedVectorPendsAndSendsOnUnmask) {
    MsixRig r("gbe-g124", "chip = \"g126\"");
    r.Enable();
    // With this bit set, EICR bit n belongs to vector n, so 0x10 below means vector 4.
    r.g.wr(reg::kGpie, reg::kGpieMultipleVectors);
    r.Entry(4, 0xFFFFFFEF, true);
    r.g.wr(reg::kEims, 0x10);
    r.g.wr(reg::kEiac, 0x10);
    r.g.wr(reg::kEics, 0x10);
    EXPECT_EQ(r.Target(4), 0u);
    // PBACL shows the same pending bits as the PBA in BAR3, and both empty once the message is
    // sent.
    EXPECT_EQ(r.g.rd(reg::kPbacl), 0x10u);
    EXPECT_EQ(r.Pba(), 0x10u);
    r.g.wr(reg::kPbacl, 0); // read only
    EXPECT_EQ(r.g.rd(reg::kPbacl), 0x10u);
    r.Unmask(4);
    EXPECT_EQ(r.Target(4), 0xFFFFFFEFu);
    EXPECT_EQ(r.g.rd(reg::kPbacl), 0u);
    EXPECT_EQ(r.g.rd(reg::kEicr), 0u); // auto-cleared when the message went out

    // The function mask holds every vector; clearing it sends what pends.
    r.Entry(1, 0x77, false);
    // Vector 1's own mask bit is clear, so only the function mask can be holding its message back.
    r.Enable(true);
    r.g.wr(reg::kEims, 0x2);
    r.g.wr(reg::kEics, 0x2);
    EXPECT_EQ(r.Target(1), 0u);
    EXPECT_EQ(r.Pba(), 0x2u);
    r.Enable(false);
    EXPECT_EQ(r.Target(1), 0x77u);
    EXPECT_EQ(r.Pba(), 0u);
}

TEST(GbeMsix, WithoutGpieMultipleVectorsEveryBitGoesToVectorZero) {
    MsixRig r("gbe-g129", "");
    r.Enable();
    r.Entry(0, 0xAB, false);
    r.Entry(3, 0xCD, false);
    // Bit 3 would be vector 3 with multiple vectors on. That entry is live too, so its untouched
    // target proves the message went to vector 0 instead.
    r.g.wr(reg::kEims, 0x8);
    r.g.wr(reg::kEics, 0x8);
    EXPECT_EQ(r.Target(0), 0xABu);
    EXPECT_EQ(r.Target(3), 0u);
}

TEST(GbeMsix, LostVectorSendsNothingAndKeepsItsEicrBit) {
    MsixRig r("gbe-g124", "chip = \"g125\"\nmsix_lost_vector = 1");
    r.Enable();
    r.g.wr(reg::kGpie, reg::kGpieMultipleVectors);
    // The entry starts masked, where an ordinary vector would set its pending bit. The lost one
    // leaves the PBA at 0 and has nothing to send on unmask. EIAC names its bit, yet EICR keeps it
    // because no message went out.
    r.Entry(1, 0x55, true);
    r.g.wr(reg::kEims, 0x2);
    r.g.wr(reg::kEiac, 0x2);
    r.g.wr(reg::kEics, 0x2);
    EXPECT_EQ(r.Pba(), 0u);
    r.Unmask(1);
    EXPECT_EQ(r.Target(1), 0u);
    EXPECT_EQ(r.g.rd(reg::kEicr), 0x2u);
}

// Enable is never called, so the function must signal the EICR bit in another way than MSI-X, and
// exactly once.
TEST(GbeMsix, MsixOffSignalsMsiForEicrAndCauses) {
    MsixRig r("gbe-g124", "chip = \"g126\"");
    r.g.wr(reg::kEims, 0x1);
    r.g.wr(reg::kEics, 0x1);
    const std::vector<hwasim::InterruptRecord> irqs = r.g.m->takeInterrupts(kBdf);
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_NE(irqs[0].kind, hwasim::InterruptKind::Msix);
}

} // namespace gbe_msix
