// What the NVM tests rely on in the models: the g129 class's NVM view of EEC at 0x12010 (flash detected,
// commit in progress, active sector), a commit flipping the active sector, a device reset loading RAL0 from
// shadow-RAM word 0; the older hubs' flash-controller window at BAR1; and the platform hub's LPC bridge with
// the VSCC registers in its root-complex block.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gbe/gbe_g129_model.h"
#include "gbe_fixture.h"
#include "generic/lpc_bridge.h"
#include "hwasim/machine.h"
#include "test_machine.h"

namespace gnvm {

using gbetest::GbeMachine;
using hwasim::gbe::GbeG129Model;

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kEec = 0x0010;
constexpr std::uint32_t kRal0 = 0x5400;
constexpr std::uint32_t kSrwr = 0x12018;
// Progress and status are read here, whereas an update is started in kEec at 0x0010.
// kFlashDetected, kCommitBusy and kActiveSector belong to this register, and kEecUpdate to the
// other.
constexpr std::uint32_t kEecNvm = 0x12010;
constexpr std::uint32_t kFlashDetected = 1u << 6;
constexpr std::uint32_t kCommitBusy = 1u << 22;
constexpr std::uint32_t kActiveSector = 1u << 25;
constexpr std::uint32_t kEecUpdate = 1u << 23;
constexpr std::uint32_t kCtrlDeviceReset = 1u << 26;

struct G129Board : GbeMachine {
    explicit G129Board(const std::string& keys = "") : GbeMachine("gbe-g129", keys) {}
    GbeG129Model& g129() { return dynamic_cast<GbeG129Model&>(*m->model(gbetest::kBdf)); }
    // Writes one shadow-RAM word: the data sits in bits 31:16, the word number from bit 2, bit 0
    // starts the write and bit 1 reports it done. Word 0 with 0x55FF gives 0x55FF0001. The flash
    // itself changes only with commit. A failed assertion returns from this helper alone, and the
    // test goes on.
    void srwr(std::uint32_t word, std::uint16_t value) {
        wr(kSrwr, std::uint32_t(value) << 16 | word << 2 | 1);
        advanceUs(5);
        ASSERT_TRUE(rd(kSrwr) & 2) << "SRWR never done";
    }
    // Starts a flash update and lets it run to its end.
    void commit() {
        // The other EEC bits are written back as read. Busy must be checked before model time
        // moves, since the commit ends within the 20 ms advanced below.
        wr(kEec, rd(kEec) | kEecUpdate);
        EXPECT_TRUE(rd(kEecNvm) & kCommitBusy) << "no commit in progress right after the start";
        advanceUs(20000);
        EXPECT_FALSE(rd(kEecNvm) & kCommitBusy) << "the commit did not end";
    }
};

TEST(GbeNvmDiagModel, G129CommitFlipsTheActiveSectorAndResetLoadsRal0FromWord0) {
    G129Board b("mac = \"00:AA:00:12:34:56\"");
    const std::uint32_t before = b.rd(kEecNvm);
    // All three bits are compared at once: flash present, nothing in progress, and sector 0
    // active, the starting point for the flips below.
    EXPECT_EQ(before & (kFlashDetected | kCommitBusy | kActiveSector), kFlashDetected);

    b.srwr(0, 0x55FF);
    b.commit();
    EXPECT_EQ(b.rd(kEecNvm) & kActiveSector, kActiveSector);
    // The first commit goes to the inactive sector, whose word 0 is flashWord(0x1000);
    // flashWord(0) is the same word in sector 0.
    EXPECT_TRUE(b.g129().bank1Valid());
    EXPECT_EQ(b.g129().flashWord(0x1000), 0x55FF); // the new active sector holds the word
    // The register is read only: a write changes none of its bits.
    b.wr(kEecNvm, 0);
    EXPECT_EQ(b.rd(kEecNvm) & kActiveSector, kActiveSector);

    // The commit alone does not touch the address register: it still holds the configured 00:AA,
    // first byte lowest, until the device reset reloads it.
    EXPECT_EQ(b.rd(kRal0) & 0xFFFF, 0xAA00u);
    b.wr(kCtrl, b.rd(kCtrl) | kCtrlDeviceReset);
    b.advanceUs(1000);
    EXPECT_EQ(b.rd(kRal0) & 0xFFFF, 0x55FFu);

    // Word 0 was not written again, yet it must turn up in sector 0, so a commit carries over
    // words that were stored earlier.
    b.commit(); // back to sector 0
    EXPECT_EQ(b.rd(kEecNvm) & kActiveSector, 0u);
    EXPECT_EQ(b.g129().flashWord(0), 0x55FF);
}

TEST(GbeNvmDiagModel, G129CommitThatKeepsTheSectorAndPartsWithoutFlash) {
    {
        G129Board b("commit_keeps_sector = true");
        b.srwr(0, 0x1234);
        b.commit();
        EXPECT_EQ(b.rd(kEecNvm) & kActiveSector, 0u);
        EXPECT_EQ(b.g129().flashWord(0), 0x1234); // rewritten in place, still valid
        // Bits 15:14 of word 0x24 mark a sector valid when they read 01, hence 0x4000 under the
        // mask 0xC000.
        EXPECT_EQ(b.g129().flashWord(0x24) & 0xC000, 0x4000);
    }
    {
        G129Board b("flash_size = 0");
        EXPECT_EQ(b.rd(kEecNvm) & kFlashDetected, 0u);
    }
    {
        G129Board b("chip = \"g131\"");
        EXPECT_EQ(b.rd(kEecNvm) & kFlashDetected, kFlashDetected);
    }
}

TEST(GbeNvmDiagModel, OlderHubAnswersItsFlashWindowAtBar1) {
    // The BAR1 base is fixed in the configuration, so the test can use physical addresses without
    // reading the BAR.
    GbeMachine b("gbe-hub", "flash_bar = true\nbar1 = { kind = \"mem32\", size = \"4K\", base = 0xF7D00000 }");
    auto bar1 = [&](std::uint32_t off) { return std::uint32_t(b.m->physRead(0xF7D00000 + off, 4)); };
    EXPECT_EQ(bar1(0x00), b.rd(0xE000)); // the region register
    EXPECT_EQ(bar1(0x04) & 0x4000, 0x4000u); // descriptor valid
    // Offset 0x08 of the window and 0xE008 in BAR0 are the same register, so a write through one
    // is read back through the other.
    b.m->physWrite(0xF7D00000 + 0x08, 4, 0x123);
    EXPECT_EQ(b.rd(0xE008), 0x123u);
}

TEST(GbeNvmDiagModel, HubWithoutFlashBarHasNoSecondMemoryBar) {
    GbeMachine b("gbe-hub");
    // No model decodes the address, and such a read returns all ones.
    EXPECT_EQ(b.m->physRead(0xF7D00000, 4), 0xFFFFFFFFu);
}

// ---- the LPC bridge -------------------------------------------------------------------------------------

struct LpcBoard : kestrup_test::BoardMachine {
    hwasim::Machine* m = nullptr;
    static constexpr hwasim::Bdf kLpc{0, 0, 0x1F, 0};

    // A failed start is only recorded here and leaves m null, so each test asserts b.m before
    // using the board.
    explicit LpcBoard(const std::string& keys = "")
        : BoardMachine(kestrup_test::Board{"lpc",
                                           "",
                                           {kestrup_test::ModelFunction("lpc-bridge", "0000:00:1f.0", keys)}},
                       "gnvm") {
        EXPECT_TRUE(ok()) << error();
        m = ok() ? &machine() : nullptr;
    }
    std::uint32_t rd(std::uint64_t pa) { return std::uint32_t(m->physRead(pa, 4)); }
    hwasim::LpcBridgeModel& lpc() { return dynamic_cast<hwasim::LpcBridgeModel&>(*m->model(kLpc)); }
};

TEST(GbeNvmDiagModel, LpcBridgeDecodesItsRootComplexBlock) {
    // Bit 0 of rcba enables the block and the rest is its base, so 0xFED1C001 decodes at
    // 0xFED1C000.
    LpcBoard b("rcba = 0xFED1C001\nvscc = 0x00D80800\nlvscc = 0x0000D80D\nuvscc = 0x00002005");
    ASSERT_TRUE(b.m);
    EXPECT_EQ(b.m->configRead(LpcBoard::kLpc, 0x00, 4), 0x0D446E2Bu);
    // The shift drops the revision byte and leaves the class code, 0x060100 for an ISA bridge.
    EXPECT_EQ(b.m->configRead(LpcBoard::kLpc, 0x08, 4) >> 8, 0x060100u);
    EXPECT_EQ(b.m->configRead(LpcBoard::kLpc, 0xF0, 4), 0xFED1C001u);
    b.m->configWrite(LpcBoard::kLpc, 0xF0, 4, 0);
    EXPECT_EQ(b.m->configRead(LpcBoard::kLpc, 0xF0, 4), 0xFED1C001u) << "dword 60 is read only";

    const std::uint64_t block = 0xFED1C000;
    EXPECT_EQ(b.rd(block + 0x30E0), 0x00D80800u);
    EXPECT_EQ(b.rd(block + 0x38C4), 0x0000D80Du);
    EXPECT_EQ(b.rd(block + 0x38C8), 0x00002005u);
    EXPECT_EQ(b.rd(block + 0x1000), 0u);
    // Offsets without a configured value act as plain storage that starts at 0.
    b.m->physWrite(block + 0x1000, 4, 0xCAFE);
    EXPECT_EQ(b.rd(block + 0x1000), 0xCAFEu);
    EXPECT_EQ(b.rd(block + 0x4000), 0xFFFFFFFFu) << "only the first 16 KiB are decoded";
    // poke changes a register from the test's side, without a bus write.
    b.lpc().poke(0x38C4, 0);
    EXPECT_EQ(b.rd(block + 0x38C4), 0u);
}

TEST(GbeNvmDiagModel, LpcBridgeWithoutAnEnabledBlockDecodesNothing) {
    // Two ways to be off: no base at all, and a valid base with the enable bit clear. Both must
    // leave the address undecoded.
    for (const char* rcba : {"rcba = 0", "rcba = 0xFED1C000"}) {
        LpcBoard b(rcba);
        ASSERT_TRUE(b.m);
        EXPECT_EQ(b.rd(0xFED1C000 + 0x38C4), 0xFFFFFFFFu) << rcba;
    }
}

} // namespace gnvm
