// Configuration space: write masks, BAR sizing, capability lists and reset.
#include <gtest/gtest.h>

#include "hwasim/config_space.h"

using namespace hwasim;

namespace {

// The rows share one ConfigSpace and run in order, so an expectation includes what earlier rows
// left behind. The 0x8100 row turns status 0xF910 into 0xF910 & ~0x8100 = 0x7810, and the next two
// status rows pass only if that value is still there.
TEST(ConfigSpace, WriteHonoursReadOnlyReadWriteAndWriteOneToClearBits) {
    ConfigSpace c;
    c.initHeader(0);
    // Loaded past the write mask, because an ordinary write to these status bits can clear them
    // but not set them.
    c.setRaw16(0x06, 0xF910); // every sticky status error bit set, capability list bit
    // The last two arguments share the dword at 0x08, class code above revision: 0x020000 << 8 |
    // 0x03 gives the 0x02000003 of the last row.
    c.setIds(0x6E2B, 0xC93E, 0x03, 0x020000);

    struct Case {
        const char* what;
        std::uint16_t off;
        unsigned width;
        std::uint32_t write;
        std::uint32_t expect;
    } cases[] = {
        {"vendor id is read-only", 0x00, 2, 0x1234, 0x6E2B},
        {"command keeps only its writable bits", 0x04, 2, 0xFFFF, 0x0547},
        {"status: writing 1 clears only the written error bits", 0x06, 2, 0x8100, 0x7810},
        {"status: writing 0 clears nothing", 0x06, 2, 0x0000, 0x7810},
        {"status bit 4 is read-only", 0x06, 2, 0x0010, 0x7810},
        {"interrupt line is writable byte-wise", 0x3C, 1, 0x0B, 0x0B},
        {"class code is read-only", 0x08, 4, 0, 0x02000003},
    };
    for (const auto& k : cases) {
        c.write(k.off, k.width, k.write);
        EXPECT_EQ(c.read(k.off, k.width), k.expect) << k.what;
    }
    // A misaligned or out-of-range access reads all ones and changes nothing.
    EXPECT_EQ(c.read(0x01, 2), 0xFFFFu);
    // Four bytes from 0xFFE would end at 0x1002, past the 4 KiB space. The all-ones answer is as
    // wide as the access, hence 0xFFFF for the two-byte read above.
    EXPECT_EQ(c.read(0xFFE, 4), 0xFFFFFFFFu);
    c.write(0x3D, 2, 0xAAAA);
    EXPECT_EQ(c.read(0x3C, 1), 0x0Bu);
}

TEST(ConfigSpace, BarSizingReadsBackTheSizeMaskWithTypeBits) {
    ConfigSpace c;
    c.initHeader(0);
    ASSERT_TRUE(c.defineBar(0, BarKind::Mem32, 128 * 1024, 0xF7C00000));
    ASSERT_TRUE(c.defineBar(1, BarKind::Io, 32, 0xE000));
    // A 64-bit BAR fills two slots, here 2 and 3, so the base splits into low dword 0 plus type
    // bits at 0x18 and high dword 4 at 0x1C.
    ASSERT_TRUE(c.defineBar(2, BarKind::Mem64, 0x200000000ull, 0x400000000ull, true));

    EXPECT_EQ(c.read(0x10, 4), 0xF7C00000u);
    EXPECT_EQ(c.read(0x14, 4), 0x0000E001u);
    EXPECT_EQ(c.read(0x18, 4), 0x0000000Cu); // low half: 64-bit, prefetchable, base bits 0
    EXPECT_EQ(c.read(0x1C, 4), 0x00000004u);

    // Covers the six BAR registers of a type 0 header. Address bits below the size stay 0 after an
    // all-ones write, which is how software learns the size: 128 KiB gives ~0x1FFFF = 0xFFFE0000.
    for (std::uint16_t off = 0x10; off <= 0x24; off += 4)
        c.write(off, 4, 0xFFFFFFFF);
    EXPECT_EQ(c.read(0x10, 4), 0xFFFE0000u);
    // ~(32 - 1) = 0xFFFFFFE0, plus bit 0, which marks an I/O BAR and cannot be written.
    EXPECT_EQ(c.read(0x14, 4), 0xFFFFFFE1u);
    EXPECT_EQ(c.read(0x18, 4), 0x0000000Cu); // 8 GiB: no low address bits
    // The 8 GiB size is 2 in the high dword, so the mask there is ~(2 - 1) = 0xFFFFFFFE.
    EXPECT_EQ(c.read(0x1C, 4), 0xFFFFFFFEu);
    EXPECT_EQ(c.read(0x20, 4), 0u); // unimplemented BARs stay 0
    EXPECT_EQ(c.read(0x24, 4), 0u);

    // This also replaces the all-ones probe value, so bar(0) decodes a real base again: 0xF7C12345
    // & 0xFFFE0000 = 0xF7C00000.
    c.write(0x10, 4, 0xF7C12345); // low bits below the size are not writable
    BarInfo b0 = c.bar(0);
    EXPECT_EQ(b0.kind, BarKind::Mem32);
    EXPECT_EQ(b0.size, 128u * 1024);
    EXPECT_EQ(b0.base, 0xF7C00000u);
    BarInfo b2 = c.bar(2);
    EXPECT_EQ(b2.kind, BarKind::Mem64);
    EXPECT_EQ(b2.size, 0x200000000ull);
    EXPECT_TRUE(b2.prefetchable);
    EXPECT_EQ(c.bar(3).kind, BarKind::None); // the upper half of BAR2

    EXPECT_FALSE(c.defineBar(5, BarKind::Mem64, 4096, 0)) << "no slot for the upper half";
    // Slot 4 is still free, so this call and the next can be refused only for the size or the base
    // they pass; 0x1800 is 0x800 past a 4 KiB boundary.
    EXPECT_FALSE(c.defineBar(4, BarKind::Mem32, 3000, 0)) << "size not a power of two";
    EXPECT_FALSE(c.defineBar(4, BarKind::Mem32, 4096, 0x1800)) << "base not aligned";
}

TEST(ConfigSpace, TypeOneHeaderHasTwoBarsAndWritableBusNumbers) {
    ConfigSpace c;
    c.initHeader(1);
    c.setBusNumbers(0, 3, 3);
    EXPECT_EQ(c.headerType(), 1);
    EXPECT_EQ(c.barCount(), 2);
    // In a type 1 header offset 0x18, where BAR2 would be, holds the bus numbers instead.
    EXPECT_FALSE(c.defineBar(2, BarKind::Mem32, 4096, 0));
    // Primary, secondary and subordinate bus take one byte each from 0x18 upwards, so (0, 3, 3)
    // reads as 0x030300. The top byte is another register and is masked off.
    EXPECT_EQ(c.read(0x18, 4) & 0xFFFFFF, 0x030300u);
    c.write(0x19, 1, 5);
    EXPECT_EQ(c.read(0x19, 1), 5u);
    c.setMultiFunction(true);
    // Bit 7 is the multi-function flag and the bits below it still hold header type 1.
    EXPECT_EQ(c.read(0x0E, 1), 0x81u);
}

TEST(ConfigSpace, CapabilityListsAreLinkedAndSearchable) {
    ConfigSpace c;
    c.initHeader(0);
    const std::uint16_t pm = c.addPowerManagement();
    const std::uint16_t msi = c.addMsi();
    PcieCapSpec spec;
    spec.maxPayloadSupported = 512;
    spec.maxPayload = 256;
    const std::uint16_t pcie = c.addPcie(spec);
    EXPECT_EQ(pm, 0x40);
    EXPECT_EQ(c.read(0x06, 2) & 0x10, 0x10u);
    EXPECT_EQ(c.read(0x34, 1), pm);
    // Byte 1 of a capability is the offset of the next one. Each add call links its capability to
    // the end of the list, so the order of the calls is the order of the walk, and 0 ends it.
    EXPECT_EQ(c.read(pm + 1, 1), msi);
    EXPECT_EQ(c.read(msi + 1, 1), pcie);
    EXPECT_EQ(c.read(pcie + 1, 1), 0u);
    EXPECT_EQ(c.findCapability(cap::kPcie), pcie);
    EXPECT_EQ(c.findCapability(cap::kMsix), 0);
    // Payload sizes are coded as 128 << n, so 512 reads as 2 here and 256 as 1 in device control.
    EXPECT_EQ(c.read(pcie + 4, 4) & 7, 2u);        // 512 supported
    EXPECT_EQ((c.read(pcie + 8, 2) >> 5) & 7, 1u); // 256 in device control

    // Device status error bits clear by writing one; writing device control leaves them alone.
    c.setRaw16(std::uint16_t(pcie + 0xA), 0x000F);
    // Device control and device status are the two halves of one dword. A two-byte write must
    // apply only its own half's mask, or the error bits set above could be lost.
    c.write(std::uint16_t(pcie + 8), 2, 0x2830);
    EXPECT_EQ(c.read(pcie + 0xA, 2), 0x000Fu);
    c.write(std::uint16_t(pcie + 0xA), 2, 0x0005);
    EXPECT_EQ(c.read(pcie + 0xA, 2), 0x000Au);

    const std::uint16_t aer = c.addAer();
    const std::uint16_t dsn = c.addDsn(0x0011223344556677ull);
    EXPECT_EQ(aer, 0x100);
    // An extended capability header keeps the offset of the next one in its top 12 bits.
    EXPECT_EQ(c.read(0x100, 4) >> 20, dsn);
    EXPECT_EQ(c.findExtCapability(cap::kExtDsn), dsn);
    EXPECT_EQ(c.read(dsn + 4, 4), 0x44556677u);
    EXPECT_EQ(c.findExtCapability(cap::kExtSriov), 0);
}

TEST(ConfigSpace, ACapabilityAtAFixedPlaceIsLinkedThereAndAnEarlierPlaceIsRefused) {
    ConfigSpace c;
    c.initHeader(0);
    const std::uint16_t pm = c.addPowerManagement();
    const std::uint16_t msi = c.addMsi(true, 0, 0xD0);
    EXPECT_EQ(msi, 0xD0);
    EXPECT_EQ(c.read(pm + 1, 1), 0xD0u);
    EXPECT_EQ(c.findCapability(cap::kMsi), 0xD0);
    EXPECT_EQ(c.read(0xD2, 2), 0x0080u); // 64-bit, one vector
    // Below the end of the last capability, or not dword aligned: nothing is placed.
    EXPECT_EQ(c.addMsi(true, 0, 0xD4), 0);
    // 0xD4 is aligned but lies inside the capability at 0xD0, while 0xE2 is beyond it but not
    // aligned, so each call breaks just one of the two rules. A return of 0 means refused.
    EXPECT_EQ(c.addMsi(true, 0, 0xE2), 0);
    // The refused calls must not have touched the link of the last capability either.
    EXPECT_EQ(c.read(0xD1, 1), 0u);
    EXPECT_NE(c.addPowerManagement(), 0); // the next free place follows the fixed one
    EXPECT_EQ(c.read(0xD1, 1), 0xE0u);
}

TEST(ConfigSpace, BrokenListsEndTheWalk) {
    struct Case {
        const char* what;
        void (*build)(ConfigSpace&);
    } cases[] = {
        {"standard list loops to itself",
         [](ConfigSpace& c) {
             // The list head points to 0x40, and the entry there names 0x40 as its own successor.
             // A walk without a bound would hang the test instead of failing it.
             c.setRaw8(0x34, 0x40);
             c.setRaw8(0x40, 0x09);
             c.setRaw8(0x41, 0x40);
         }},
        {"pointer 0", [](ConfigSpace& c) { c.setRaw8(0x34, 0x00); }},
        {"pointer 0xFF",
         [](ConfigSpace& c) {
             c.setRaw8(0x34, 0xFF);
             // With its two low bits masked off, pointer 0xFF leads to 0xFC, so the entry is put
             // there and points to 0xFF again, which makes another loop.
             c.setRaw8(0xFC, 0x09);
             c.setRaw8(0xFD, 0xFF);
         }},
        {"extended list loops", [](ConfigSpace& c) { c.setRaw32(0x100, 0x10000009); }},
        {"extended header all ones", [](ConfigSpace& c) { c.setRaw32(0x100, 0xFFFFFFFF); }},
    };
    for (const auto& k : cases) {
        ConfigSpace c;
        c.initHeader(0);
        // Status bit 4 announces a capability list. It is set so that the search cannot stop early
        // for lack of one and has to deal with the broken pointers.
        c.setRaw16(0x06, 0x0010);
        k.build(c);
        EXPECT_EQ(c.findCapability(cap::kPcie), 0) << k.what;
        EXPECT_EQ(c.findExtCapability(cap::kExtAer), 0) << k.what;
    }
}

TEST(ConfigSpace, ResetRestoresThePowerOnImage) {
    ConfigSpace c;
    c.initHeader(0);
    c.setIds(0x6E2B, 0x1, 0, 0);
    ASSERT_TRUE(c.defineBar(0, BarKind::Mem32, 4096, 0xF0000000));
    c.setCommand(0x0006);
    // Taken once the setup is complete, since the reset goes back to exactly this state.
    c.snapshot();
    c.write(0x10, 4, 0xFFFFFFFF);
    c.write(0x04, 2, 0);
    c.resetToSnapshot();
    EXPECT_EQ(c.read(0x10, 4), 0xF0000000u);
    EXPECT_EQ(c.read(0x04, 2), 0x0006u);
    EXPECT_EQ(c.bar(0).size, 4096u) << "masks survive the reset";
}

} // namespace
