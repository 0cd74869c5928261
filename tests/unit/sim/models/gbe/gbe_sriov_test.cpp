// The g125's SR-IOV side: the capability at 0x160, the VF windows the machine routes while VFs are
// enabled, a VF's registers (its PF's queues, its statistics, its reset) and the receive pools.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "gbe/gbe_g124_model.h"
#include "gbe_fixture.h"
#include "kestrup_test_paths.h"

namespace {

using gbetest::GbeMachine;
using hwasim::gbe::GbeG124Model;

// Checks the g125's SR-IOV side by three routes: the PF's configuration space, the PF's registers
// and the VF windows in physical memory, with the model object used to set counters, inject
// traffic and ask for pool decisions. SriovMachine places BAR1 at kWindow, and enable later hands
// that same range to the VFs. A test must call enable before vfRd or vfWr, since the windows
// decode only while VFs are on.
constexpr std::uint16_t kCap = 0x160;
constexpr std::uint32_t kWindow = 0xF7800000; // BAR1

struct SriovMachine : GbeMachine {
    explicit SriovMachine(unsigned vfs = 4)
        : GbeMachine("gbe-g124", "chip = \"g125\"\nsriov_total_vfs = " + std::to_string(vfs) +
                                     "\nbar1 = { kind = \"mem32\", size = \"512K\", base = 0xF7800000 }\n") {}
    GbeG124Model& model() { return dynamic_cast<GbeG124Model&>(*m->model(gbetest::kBdf)); }
    std::uint32_t cfg(std::uint16_t off) { return m->configRead(gbetest::kBdf, off, 4); }
    void setCfg(std::uint16_t off, std::uint32_t v) { m->configWrite(gbetest::kBdf, off, 4, v); }
    // What software does to enable `n` VFs with their windows where BAR1 was.
    void enable(unsigned n) {
        setCfg(kCap + 0x24, kWindow);
        // The second set of windows, for MSI-X, follows the n register windows of 16 KB: with n =
        // 2 the registers take 0xF7800000 and 0xF7804000, and MSI-X starts at 0xF7808000.
        setCfg(kCap + 0x30, kWindow + n * 0x4000);
        // BAR1 gives up the range first, or it and the VF windows would claim the same addresses.
        setCfg(0x14, 0);
        setCfg(kCap + 0x10, n);
        // Bits 0, 3 and 4: VF Enable, VF memory space and ARI. It comes last because the VF count
        // has to be set before VF Enable.
        setCfg(kCap + 0x08, 0x19);
    }
    std::uint32_t vfRd(unsigned vf, std::uint32_t off) {
        return std::uint32_t(m->physRead(kWindow + vf * 0x4000 + off, 4));
    }
    void vfWr(unsigned vf, std::uint32_t off, std::uint32_t v) {
        m->physWrite(kWindow + vf * 0x4000 + off, 4, v);
    }
};

TEST(GbeSriov, TheCapabilitySitsAt0x160AndOnlyTheG125WithVfsHasIt) {
    SriovMachine g;
    EXPECT_EQ(g.cfg(kCap) & 0xFFFF, 0x0010u);
    EXPECT_EQ(g.cfg(0x100) & 0xFFFF, 0x0001u) << "AER starts the list";
    EXPECT_EQ(g.cfg(kCap + 0x0C) >> 16, 4u);      // TotalVFs
    EXPECT_EQ(g.cfg(kCap + 0x14), 0x00020080u);   // stride 2, offset 0x80
    EXPECT_EQ(g.cfg(kCap + 0x18) >> 16, 0x10CAu); // VF device id
    // The usual BAR sizing: after writing all ones the low 14 bits read back zero, and 2^14 is 16
    // KB.
    g.setCfg(kCap + 0x24, 0xFFFFFFFF);
    EXPECT_EQ(g.cfg(kCap + 0x24), 0xFFFFC000u) << "VF BAR0 sizes 16 KB";
    EXPECT_EQ(g.cfg(0x14), kWindow);
    GbeMachine plain("gbe-g124", "chip = \"g125\"\n");
    EXPECT_EQ(plain.m->configRead(gbetest::kBdf, kCap, 4) & 0xFFFF, 0u);
    GbeMachine g126("gbe-g124", "chip = \"g126\"\nsriov_total_vfs = 4\n");
    EXPECT_EQ(g126.m->configRead(gbetest::kBdf, kCap, 4) & 0xFFFF, 0u);
}

TEST(GbeSriov, VfWindowsExistOnlyWhileEnabled) {
    SriovMachine g;
    g.setCfg(kCap + 0x24, kWindow);
    g.setCfg(kCap + 0x10, 2);
    g.setCfg(0x14, 0);
    EXPECT_NE(g.m->regionAt(kWindow), hwasim::RegionKind::Bar) << "a cleared BAR decodes nothing; VFs off";
    g.enable(2);
    EXPECT_EQ(g.m->regionAt(kWindow + 0x4000), hwasim::RegionKind::Bar);
    EXPECT_EQ(g.m->regionAt(kWindow + 2 * 0x4000), hwasim::RegionKind::Bar) << "VF 0's MSI-X window";
    // Two VFs fill slots 0 to 3, two for registers and two for MSI-X, so slot 4 is the first
    // address past them.
    EXPECT_NE(g.m->regionAt(kWindow + 4 * 0x4000), hwasim::RegionKind::Bar);
    // Only bit 0 drops; memory space stays on, so VF Enable alone must take the windows away.
    g.setCfg(kCap + 0x08, 0x18); // VF Enable off
    EXPECT_NE(g.m->regionAt(kWindow), hwasim::RegionKind::Bar);
}

TEST(GbeSriov, AVfsQueuesAreThePfsQueuesNAndNPlus8) {
    SriovMachine g;
    g.enable(2);
    g.vfWr(1, 0x2800, 0x11110000);
    // 0x2928 is offset 0x28 in the VF's queue 1 block. For VF 1 that is PF queue 1 + 8 = 9, which
    // lies in the upper register range at 0xC000 + 0x240 + 0x28 = 0xC268.
    g.vfWr(1, 0x2928, 0x02000000);
    g.vfWr(1, 0x3818, 0);
    EXPECT_EQ(g.rd(0x2900), 0x11110000u) << "VF 1 receive queue 0 is the PF's queue 1";
    EXPECT_EQ(g.rd(0xC000 + 0x40 * 9 + 0x28), 0x02000000u) << "VF 1 receive queue 1 is the PF's queue 9";
    g.vfWr(0, 0x0F10, 5);
    EXPECT_EQ(g.vfRd(0, 0x0F10), 0u) << "statistics are read only";
    // Preset to the largest value, so a single frame shows the wrap. The frame is put on queue 8,
    // which is VF 0's second queue (0 + 8), and VF 1 must stay at zero.
    g.model().sriov().vf(0).counters().rxPackets = 0xFFFFFFFF;
    g.model().sriov().traffic(8, false, 64, true);
    EXPECT_EQ(g.vfRd(0, 0x0F10), 0u) << "wraps at 2^32";
    EXPECT_EQ(g.vfRd(0, 0x0F3C), 1u);
    EXPECT_EQ(g.vfRd(1, 0x0F10), 0u);
    EXPECT_EQ(g.vfRd(1, 0x0008) & 0x3Cu, 0u) << "only the PF's link bits";
}

// A VF has no PHY: its STATUS shows the link its PF negotiated, and follows it down and up.
TEST(GbeSriov, AVfsStatusShowsThePfsLink) {
    SriovMachine g;
    g.enable(2);
    // The mask keeps full duplex (bit 0), link up (bit 1) and the speed (bits 7:6). So 0x83 is
    // 1000 Mb/s full duplex with link, and 0x42 is 100 Mb/s half duplex with link.
    EXPECT_EQ(g.vfRd(1, 0x0008) & 0xC3u, 0u) << "no link before the PF's negotiation ends";
    g.advanceUs(2'000'000);
    ASSERT_EQ(g.rd(0x0008) & 0xC3u, 0x83u) << "the PF: 1000 Mb/s full duplex with the default partner";
    EXPECT_EQ(g.vfRd(0, 0x0008) & 0xC3u, 0x83u);
    EXPECT_EQ(g.vfRd(1, 0x0008) & 0xC3u, 0x83u);
    g.model().phyKnobs().partner = 0x04; // 100 Mb/s half duplex only
    g.model().phy().renegotiate();
    EXPECT_EQ(g.vfRd(1, 0x0008) & 0xC3u, 0u) << "down while the PF negotiates again";
    g.advanceUs(2'000'000);
    EXPECT_EQ(g.vfRd(1, 0x0008) & 0xC3u, 0x42u);
}

TEST(GbeSriov, AVfResetStopsItsQueuesAndTellsThePf) {
    SriovMachine g;
    g.enable(2);
    // VF 1's queue 0 is the PF's queue 1, so this write shows up at 0x3928 on the PF's side, where
    // the reset must clear the bit.
    g.vfWr(1, 0x3828, 0x02000000);
    g.vfWr(1, 0x0000, 1u << 26);
    EXPECT_EQ(g.vfRd(1, 0x0000) & (1u << 26), 0u);
    EXPECT_EQ(g.rd(0x3928) & 0x02000000u, 0u);
    // One bit per VF: exactly bit 1 is set, so the PF can tell which VF was reset.
    EXPECT_EQ(g.rd(0x0C88), 1u << 1);
    EXPECT_NE(g.vfRd(1, 0x0C40) & 0xC0u, 0u);
    EXPECT_EQ(g.model().sriov().vf(1).resets(), 1u);
}

TEST(GbeSriov, PoolsSendAFrameToTheVfOfItsAddress) {
    SriovMachine g;
    g.enable(3);
    const std::uint8_t frame[6] = {0x02, 0x00, 0x11, 0x22, 0x33, 0x44};
    // Address entry 2 holds the bytes in wire order from the low end: 02 00 11 22 becomes
    // 0x22110002 and 33 44 becomes 0x4433. In the high word bit 31 marks the entry valid and bit
    // 18 + 2 = 20 picks pool 2.
    g.wr(0x5400 + 8 * 2, 0x22110002);
    g.wr(0x5404 + 8 * 2, 0x80000000u | (1u << (18 + 2)) | 0x4433);
    EXPECT_EQ(g.model().sriov().rxQueueFor(frame), std::nullopt) << "VF 2 does not receive yet";
    g.wr(0x0C8C, 1u << 2);
    EXPECT_EQ(g.model().sriov().rxQueueFor(frame), std::optional<unsigned>(2));
    // Differs in the last byte only, so the whole address must match, and an unmatched frame gets
    // no queue.
    const std::uint8_t other[6] = {0x02, 0x00, 0x11, 0x22, 0x33, 0x45};
    EXPECT_EQ(g.model().sriov().rxQueueFor(other), std::nullopt);
}

TEST(GbeSriov, TheExampleMachineLoads) {
    std::ifstream in(std::string(KESTRUP_SOURCE_DIR) + "/machines/example-sriov/machine.toml");
    std::stringstream text;
    text << in.rdbuf();
    const auto dir = kestrup_test::ScratchDir("gbe-sriov-example");
    std::string error;
    hwasim::RegisterBuiltinModels();
    auto m = hwasim::Machine::LoadText(text.str(), dir.string(), hwasim::HostSchema{}, &error);
    ASSERT_TRUE(m) << error;
    const hwasim::Bdf pf{0, 0, 0x19, 0};
    EXPECT_EQ(m->configRead(pf, kCap + 0x0C, 4) >> 16, 8u);
    // The low four bits of a BAR give its kind; zero means memory, 32-bit and not prefetchable.
    EXPECT_EQ(m->configRead(pf, 0x14, 4) & 0xF, 0u) << "BAR1 is a 32-bit memory window";
}

} // namespace
