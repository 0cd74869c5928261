// The "mirdo" model on a machine of its own: its keys, the register window through memory and I/O, the
// command byte taken (or stuck), the command unit walking a list with S and EL, the MDI transaction, and
// the link-change bit raised when the wire changes.
#include <gtest/gtest.h>

#include "hwasim/machine.h"
#include "mirdo/mirdo_model.h"
#include "test_machine.h"

namespace {

using namespace hwasim;
using hwasim::mirdo::CuState;
using hwasim::mirdo::MirdoModel;

constexpr Bdf kBdf{0, 3, 0, 0};
constexpr std::uint64_t kRam = 0x40000000;

kestrup_test::Board MirdoBoard(const std::string& keys = "") {
    kestrup_test::BoardFunction f = kestrup_test::ModelFunction("mirdo", "0000:03:00.0", keys);
    return kestrup_test::Board{"mirdo-model", "", {f}};
}

struct Window {
    kestrup_test::BoardMachine& b;
    std::uint64_t bar0() const { return b.barBase(0, 0); }
    std::uint32_t rd(std::uint32_t off, unsigned width = 4) {
        return std::uint32_t(b.machine().physRead(bar0() + off, width));
    }
    void wr(std::uint32_t off, unsigned width, std::uint32_t v) {
        b.machine().physWrite(bar0() + off, width, v);
    }
    MirdoModel& model() { return dynamic_cast<MirdoModel&>(*b.machine().model(kBdf)); }
};

TEST(MirdoModel, EepromSizeIsSixtyFourOrTwoHundredFiftySixWords) {
    kestrup_test::BoardMachine bad(MirdoBoard("eeprom_words = 128"));
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("expected 64 or 256"), std::string::npos) << bad.error();
    kestrup_test::BoardMachine good(MirdoBoard("eeprom_words = 64"));
    ASSERT_TRUE(good.ok()) << good.error();
}

TEST(MirdoModel, WindowReachedByMemoryAndPortAndTheCommandByteIsTaken) {
    kestrup_test::BoardMachine b(MirdoBoard());
    ASSERT_TRUE(b.ok()) << b.error();
    Window w{b};
    w.wr(0x04, 4, 0xCAFE0000);
    const std::uint64_t io = b.barBase(0, 1);
    EXPECT_EQ(b.machine().portRead(std::uint16_t(io + 4), 4), 0xCAFE0000u);
    w.wr(0x02, 1, 0x40); // load dump address: taken at once
    EXPECT_EQ(w.rd(0x02, 1), 0u);
    EXPECT_EQ(w.model().commandsTaken(), 1u);

    kestrup_test::BoardMachine stuck(MirdoBoard("scb_stuck = true"));
    ASSERT_TRUE(stuck.ok()) << stuck.error();
    Window s{stuck};
    s.wr(0x02, 1, 0x40);
    EXPECT_EQ(s.rd(0x02, 1), 0x40u);
    EXPECT_EQ(s.model().commandsTaken(), 0u);
}

TEST(MirdoModel, CommandUnitSuspendsAtSAndGoesIdleAtEl) {
    kestrup_test::BoardMachine b(MirdoBoard());
    ASSERT_TRUE(b.ok()) << b.error();
    Window w{b};
    Machine& m = b.machine();
    const std::uint64_t cb0 = kRam, cb1 = kRam + 0x800;
    m.physFill(kRam, 0, 0x1000);
    m.physWrite(cb0 + 2, 2, 0x4001); // IA setup, S
    m.physWrite(cb0 + 4, 4, cb1);
    for (unsigned i = 0; i < 6; ++i)
        m.physWrite(cb0 + 8 + i, 1, 0x10 + i);
    m.physWrite(cb1 + 2, 2, 0x8000); // NOP, EL
    w.wr(0x04, 4, std::uint32_t(cb0));
    w.wr(0x02, 1, 0x10);
    EXPECT_EQ(w.model().cuState(), CuState::Suspended);
    EXPECT_EQ(w.rd(0x00, 1) >> 6, 1u);
    EXPECT_EQ(m.physRead(cb0, 2), 0xA000u);
    EXPECT_EQ(m.physRead(cb1, 2), 0u);
    EXPECT_EQ(w.model().stationAddress()[5], 0x15);
    EXPECT_NE(w.rd(0x00, 4) & 0x2000, 0u); // the unit left the active state
    w.wr(0x02, 1, 0x20);                   // resume: on at the link
    EXPECT_EQ(w.model().cuState(), CuState::Idle);
    EXPECT_EQ(m.physRead(cb1, 2), 0xA000u);
}

TEST(MirdoModel, MdiAnswersItsOwnAddressAndReadyCanBeWithheld) {
    kestrup_test::BoardMachine b(MirdoBoard());
    ASSERT_TRUE(b.ok()) << b.error();
    Window w{b};
    w.wr(0x10, 4, 0x08000000 | 2u << 16 | 1u << 21); // read register 2 of PHY 1
    EXPECT_EQ(w.rd(0x10), 0x18000000u | 2u << 16 | 1u << 21 | 0x5C7E);
    w.wr(0x10, 4, 0x08000000 | 2u << 16 | 3u << 21); // nobody at address 3
    EXPECT_EQ(w.rd(0x10) & 0xFFFF, 0xFFFFu);
    w.model().knobs().mdiNeverReady = true;
    w.wr(0x10, 4, 0x08000000 | 2u << 16 | 1u << 21);
    EXPECT_EQ(w.rd(0x10) & 0x10000000, 0u);
}

TEST(MirdoModel, UnpluggingRaisesTheLinkChangeAndClearsTheLinkStatus) {
    kestrup_test::BoardMachine b(MirdoBoard());
    ASSERT_TRUE(b.ok()) << b.error();
    Window w{b};
    EXPECT_EQ(w.rd(0x1D, 1) & 0x07, 0x07u); // link, 100 Mb/s, full duplex
    EXPECT_EQ(w.rd(0x18), 0u);
    b.machine().wire().connect(kBdf, WireMode::Unplugged);
    EXPECT_EQ(w.rd(0x1D, 1) & 0x01, 0u);
    EXPECT_EQ(w.rd(0x18), 0x80000000u);
    w.wr(0x18, 4, 0x80000000);
    EXPECT_EQ(w.rd(0x18), 0u);
}

} // namespace
