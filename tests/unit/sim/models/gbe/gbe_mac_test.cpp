// The gigabit MAC register file shared by the gigabit models: STATUS and master disable,
// read-to-clear registers, receive addresses and tables, semaphores that firmware holds, reset and
// reload, and the I/O and configuration windows onto the registers.
#include <gtest/gtest.h>

#include "gbe_fixture.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace {

// STATUS bit 19: bus master requests are still outstanding.
constexpr std::uint32_t kPending = 1u << 19;

TEST(GbeMac, MasterRequestsDrainAfterMasterDisable) {
    {
        GbeMachine g("gbe-hub", "master_pending = true\nmaster_drain_us = 100");
        EXPECT_EQ(g.rd(0x8), 2u << 2 | kPending) << "no link yet, LAN id of function 6, pending";
        // CTRL bit 2 is master disable, and setting it starts the drain time. The waits of 99 and
        // 1 us pin the end of the drain to exactly master_drain_us.
        g.wr(0x0, g.rd(0x0) | 4);
        g.advanceUs(99);
        EXPECT_TRUE(g.rd(0x8) & kPending);
        g.advanceUs(1);
        EXPECT_FALSE(g.rd(0x8) & kPending) << "drained after master disable";
        g.wr(0x0, g.rd(0x0) & ~4u);
        EXPECT_TRUE(g.rd(0x8) & kPending) << "mastering enabled again";
    }
    // A negative drain time keeps the requests pending for good, as the check after a full second
    // shows.
    GbeMachine g("gbe-hub", "master_pending = true\nmaster_drain_us = -1");
    g.wr(0x0, 4);
    g.advanceUs(1'000'000);
    EXPECT_TRUE(g.rd(0x8) & kPending) << "never drains";
    GbeMachine quiet("gbe-hub");
    EXPECT_FALSE(quiet.rd(0x8) & kPending);
}

constexpr std::uint32_t kStatusReg = 0x0008;
constexpr std::uint32_t kIcrReg = 0x00C0;
constexpr std::uint32_t kLinkChange = 1u << 2;
constexpr std::uint32_t kLinkBits = 0x004000C3; // bits 0, 1, 6, 7 and 22

// Every gigabit MAC model answers STATUS's link bits from its PHY's negotiation with the partner (the speed
// and duplex both ends have, nothing without a partner) and latches the link-change cause (ICR bit 2, which
// its read clears) whenever the link comes up or goes down.
TEST(GbeMac, StatusAndTheLinkChangeCauseFollowThePhyOnEveryModel) {
    struct Case {
        std::uint32_t partner;
        std::uint32_t bits;
    };
    // Partner ability bits against STATUS: bit 0 is full duplex, bit 1 link up, bits 7:6 the
    // speed. So 0x08, 100 Mb/s full, gives 0x43 and 0x01, 10 Mb/s half, gives 0x02. The row
    // without a partner must stay last: each round expects the link to drop first, and after that
    // row there is no link left to drop.
    const Case cases[] = {{0x20, 0x83}, {0x08, 0x43}, {0x04, 0x42}, {0x02, 0x03}, {0x01, 0x02}, {0, 0}};
    const std::pair<const char*, const char*> models[] = {
        {"gbe-eeprom", ""}, {"gbe-legacy", "chip = \"g104\""},
        {"gbe-g109", ""},   {"gbe-g114", ""},
        {"gbe-g124", ""},   {"gbe-g129", ""},
        {"gbe-hub", ""}};
    for (const auto& [model, keys] : models) {
        SCOPED_TRACE(model);
        GbeMachine g(model, std::string(keys) + "\nautoneg_ms = 10");
        // The cast is to the base class that the listed models share, so one loop serves them all.
        GbeMacModel& mac = dynamic_cast<GbeMacModel&>(*g.m->model(kBdf));
        EXPECT_EQ(g.rd(kStatusReg) & kLinkBits, 0u) << "no link before the negotiation ends";
        (void)g.rd(kIcrReg);
        g.advanceUs(10'000);
        EXPECT_EQ(g.rd(kStatusReg) & kLinkBits, 0x83u) << "the default partner: 1000 Mb/s full duplex";
        EXPECT_EQ(g.rd(kIcrReg) & kLinkChange, kLinkChange);
        EXPECT_EQ(g.rd(kIcrReg) & kLinkChange, 0u) << "the read cleared the cause";
        for (const Case c : cases) {
            SCOPED_TRACE(c.partner);
            mac.phyKnobs().partner = c.partner;
            mac.phy().renegotiate();
            // This read also clears the cause, so the one after the wait reports only the link
            // coming up.
            EXPECT_EQ(g.rd(kIcrReg) & kLinkChange, kLinkChange) << "the link went down for the new cycle";
            g.advanceUs(10'000);
            EXPECT_EQ(g.rd(kStatusReg) & kLinkBits, c.bits);
            // Without a partner the link does not come up again, and its going down was already
            // read above.
            EXPECT_EQ(g.rd(kIcrReg) & kLinkChange, c.partner != 0 ? kLinkChange : 0u);
        }
    }
}

// A g131 that negotiated 2500 Mb/s (advertised in MMD 7.0x20 bit 7) shows it as bits 7 and 22.
TEST(GbeMac, StatusShows2500WithBit22) {
    // 0x20 is 1000 Mb/s full duplex, as in the table above; 0x80 adds 2500. With autoneg_ms at 0
    // the negotiation ends without any advance of time.
    GbeMachine g("gbe-g129", "chip = \"g131\"\nautoneg_ms = 0\nlink_partner = 0xA0");
    GbeMacModel& mac = dynamic_cast<GbeMacModel&>(*g.m->model(kBdf));
    const unsigned address = mac.phyKnobs().address;
    // Indirect MMD access: register 13 selects device 7 in address mode, 14 takes the register
    // number 0x20, 13 switches to data mode (0x4000), and 14 then writes the value. In another
    // order the last write would land elsewhere.
    mac.phy().mdioWrite(address, 13, 7);
    mac.phy().mdioWrite(address, 14, 0x20);
    mac.phy().mdioWrite(address, 13, 0x4007);
    mac.phy().mdioWrite(address, 14, 0x0080);
    // A new advertisement counts only from the next negotiation on.
    mac.phy().renegotiate();
    EXPECT_EQ(g.rd(kStatusReg) & kLinkBits, 0x00400083u);
}

// The `status` knob is a fault: STATUS reports its bits, not the link the PHY has, while the link-change
// cause still follows the PHY. Without it STATUS is the link's again.
TEST(GbeMac, TheStatusKnobOverridesTheLinkBits) {
    GbeMachine g("gbe-eeprom", "status = 0x41\nautoneg_ms = 0");
    EXPECT_TRUE(g.eeprom().phy().linkUp());
    EXPECT_EQ(g.rd(kStatusReg) & kLinkBits, 0x41u) << "100 Mb/s full duplex, link down, as the knob says";
    g.eeprom().phyKnobs().partner = 0;
    g.eeprom().phy().renegotiate();
    // STATUS does not move although the PHY just lost its partner; only the interrupt cause below
    // tells of it.
    EXPECT_EQ(g.rd(kStatusReg) & kLinkBits, 0x41u);
    EXPECT_EQ(g.rd(kIcrReg) & kLinkChange, kLinkChange);
    // Emptying the knob gives STATUS back to the PHY, which has no partner now, hence zero.
    g.eeprom().knobs().status.reset();
    EXPECT_EQ(g.rd(kStatusReg) & kLinkBits, 0u);
}

TEST(GbeMac, CountersAndInterruptCauseClearOnRead) {
    GbeMachine g("gbe-eeprom");
    for (std::uint32_t off : {0x4000u, 0x4010u, 0x408Cu, 0x40F4u}) {
        // poke sets the storage directly, since a write over the bus does not change a counter.
        g.eeprom().poke(off, 7);
        EXPECT_EQ(g.rd(off), 7u) << off;
        EXPECT_EQ(g.rd(off), 0u) << off;
        g.wr(off, 5);
        EXPECT_EQ(g.rd(off), 0u) << "counters are read only";
    }
    g.eeprom().poke(0xC0, 0x5);
    EXPECT_EQ(g.rd(0xC0), 0x5u);
    EXPECT_EQ(g.rd(0xC0), 0u);
}

TEST(GbeMac, ReceiveAddressesTablesAndLeds) {
    GbeMachine g("gbe-eeprom", "ledctl = 0x8A0E0F4E");
    EXPECT_EQ(g.rd(reg::RalOf(0)), 0xF000AA00u) << "RAL0 from NVM words 0-1";
    EXPECT_EQ(g.rd(reg::RahOf(0)), 0x800001E0u) << "RAH0 word 2 with the valid bit";
    // Eight-byte entries counted on from 0x5400 would put entry 16 at 0x5480, but the second bank
    // starts at 0x54E0, so an offset has to come from RalOf and RahOf.
    EXPECT_EQ(reg::RalOf(16), 0x54E0u);
    g.wr(reg::RalOf(16), 0x11223344);
    g.wr(reg::RahOf(16), 0x80005566);
    EXPECT_EQ(g.rd(0x54E0), 0x11223344u);
    EXPECT_EQ(g.rd(0x54E4), 0x80005566u);
    EXPECT_EQ(g.rd(0x5480), 0u) << "entry 16 is not at 0x5480";
    // Index 127 is the last dword of each table, at 0x53FC and 0x57FC.
    g.wr(0x5200 + 4 * 127, 0xA5A5A5A5);
    g.wr(0x5600 + 4 * 127, 0x5A5A5A5A);
    EXPECT_EQ(g.rd(0x5200 + 4 * 127), 0xA5A5A5A5u);
    EXPECT_EQ(g.rd(0x5600 + 4 * 127), 0x5A5A5A5Au);
    EXPECT_EQ(g.rd(0x0E00), 0x8A0E0F4Eu) << "LEDCTL at power-on";
    // Offset 0x0E02 is byte lane 2, bits 23:16, so only the 0x0E of 0x8A0E0F4E becomes 0x55.
    g.wr(0x0E02, 0x55, 1);
    EXPECT_EQ(g.rd(0x0E00), 0x8A550F4Eu) << "a byte write reaches its lane only";
}

TEST(GbeMac, SemaphoresThatFirmwareHolds) {
    // Each flag names one semaphore that the firmware keeps: SWSM bit 0, SWSM bit 1 or the
    // EXTCNF_CTRL flag. A row sets at most one, which shows that they do not affect each other.
    struct Case {
        const char* keys;
        bool smbiHeld, grantHeld, flagHeld;
    };
    for (const Case c : {Case{"", false, false, false}, Case{"fw_holds_smbi = true", true, false, false},
                         Case{"fw_holds_swesmbi = true", false, true, false},
                         Case{"fw_holds_swflag = true", false, false, true}}) {
        SCOPED_TRACE(c.keys);
        GbeMachine g("gbe-hub", c.keys);
        // SWSM bit 0 (SMBI) is read-to-set: the read that finds it clear takes it.
        EXPECT_EQ(g.rd(0x5B50) & 1, c.smbiHeld ? 1u : 0u);
        // Set in all rows: either firmware holds it or the read before has taken it.
        EXPECT_EQ(g.rd(0x5B50) & 1, 1u);
        // Asks for the grant in bit 1 while keeping bit 0. Software must read it back, because the
        // write does not stick while firmware holds the grant.
        g.wr(0x5B50, 0x3);
        EXPECT_EQ(g.rd(0x5B50) & 2, c.grantHeld ? 0u : 2u) << "software grant bit";
        g.wr(0x5B50, 0x0);
        // A single read checks both bits, since this read takes bit 0 again.
        EXPECT_EQ(g.rd(0x5B50) & 3, c.smbiHeld ? 1u : 0u) << "released";
        // EXTCNF_CTRL bit 5: the software flag.
        g.wr(0x0F00, 0x20);
        EXPECT_EQ(g.rd(0x0F00), c.flagHeld ? 0u : 0x20u);
        g.hub().knobs().fwHoldsSwFlag = false;
        // The request is written again because the one made while firmware held the flag was not
        // stored.
        g.wr(0x0F00, 0x20);
        EXPECT_EQ(g.rd(0x0F00), 0x20u) << "firmware let go";
    }
}

TEST(GbeMac, DeviceResetRestoresPowerOnState) {
    GbeMachine g("gbe-eeprom");
    g.wr(0x5200, 0x12345678);
    g.wr(reg::RalOf(0), 0);
    g.wr(0x0E00, 0);
    // Bit 6 goes along with the reset bit to show that CTRL itself is restored: neither of them is
    // left afterwards.
    g.wr(0x0, 1u << 26 | 1u << 6);
    EXPECT_EQ(g.rd(0x0), 0u) << "the reset bit clears itself, CTRL back to power-on";
    EXPECT_EQ(g.rd(0x5200), 0u);
    EXPECT_EQ(g.rd(reg::RalOf(0)), 0xF000AA00u) << "station address loaded again";
    EXPECT_EQ(g.rd(0x0E00), 0x06050403u);
    EXPECT_EQ(g.eeprom().resetCount(), 1u);
}

TEST(GbeMac, ReloadLoadsTheStationAddressFromNvm) {
    GbeMachine g("gbe-eeprom");
    // New address in words 0-2 through EEWR; RAL0/RAH0 keep the old one until a reload.
    for (const auto& [word, value] :
         {std::pair{0u, 0x1102u}, std::pair{1u, 0x3322u}, std::pair{2u, 0x5544u}}) {
        // EEWR takes the data in its upper half, the word number from bit 2 and the start bit 0,
        // so word 1 with 0x3322 is 0x33220005.
        g.wr(0x102C, value << 16 | word << 2 | 1);
        // Lets one NVM write finish before the next one starts.
        g.advanceUs(2000);
    }
    EXPECT_EQ(g.rd(reg::RalOf(0)), 0xF000AA00u);
    // Bit 13 starts the reload. Bit 3 is there to show that the rest of the register outlives the
    // self-clearing bit.
    g.wr(0x18, 1u << 13 | 1u << 3);
    EXPECT_EQ(g.rd(0x18), 1u << 13 | 1u << 3) << "bit 13 reads set while the reload runs";
    EXPECT_FALSE(g.rd(0x10) & (1u << 9)) << "auto-read done clears";
    // The reload takes 1000 us: one microsecond earlier the old address must still be in place.
    g.advanceUs(999);
    EXPECT_EQ(g.rd(reg::RalOf(0)), 0xF000AA00u);
    g.advanceUs(1);
    EXPECT_EQ(g.rd(0x18), 1u << 3) << "self-cleared";
    EXPECT_TRUE(g.rd(0x10) & (1u << 9));
    // Word 1 forms the upper half and word 0 the lower; word 2 goes to RAH0 together with the
    // valid bit 31.
    EXPECT_EQ(g.rd(reg::RalOf(0)), 0x33221102u);
    EXPECT_EQ(g.rd(reg::RahOf(0)), 0x80005544u);
}

TEST(GbeMac, IoAndConfigurationWindowsReachTheRegisters) {
    GbeMachine g("gbe-hub");
    Machine& m = *g.m;
    // I/O window: address at +0, data at +4.
    m.portWrite(kIo, 4, 0x5400);
    EXPECT_EQ(m.portRead(kIo, 4), 0x5400u);
    EXPECT_EQ(m.portRead(kIo + 4, 4), g.rd(0x5400));
    m.portWrite(kIo, 4, 0x5204);
    m.portWrite(kIo + 4, 4, 0xCAFEF00D);
    EXPECT_EQ(g.rd(0x5204), 0xCAFEF00Du);
    EXPECT_EQ(m.portRead(kIo + 6, 2), 0xCAFEu) << "byte lanes of the data register";

    // Configuration dword 38 takes the address with bit 31, dword 39 the data.
    m.configWrite(kBdf, 0x98, 4, 0x80000008);
    // Dwords 38 and 39 are configuration offsets 0x98 and 0x9C.
    EXPECT_EQ(m.configRead(kBdf, 0x9C, 4), g.rd(0x8));
    m.configWrite(kBdf, 0x98, 4, 0x80005208);
    m.configWrite(kBdf, 0x9C, 4, 0x0000ABCD);
    // Offset 0x9E is the upper half of the data dword, so 0x0000ABCD becomes 0x1234ABCD and the
    // low half is kept.
    m.configWrite(kBdf, 0x9E, 2, 0x1234);
    EXPECT_EQ(g.rd(0x5208), 0x1234ABCDu);
    EXPECT_EQ(m.configRead(kBdf, 0x9E, 2), 0x1234u) << "16-bit configuration access";
    m.configWrite(kBdf, 0x98, 4, 0x00005208);
    EXPECT_EQ(m.configRead(kBdf, 0x9C, 4), 0xFFFFFFFFu) << "window closed without bit 31";

    GbeMachine e("gbe-eeprom");
    e.m->configWrite(kBdf, 0x98, 4, 0x80005208);
    e.m->configWrite(kBdf, 0x9C, 4, 0x1);
    EXPECT_EQ(e.rd(0x5208), 0u) << "gbe-eeprom has no configuration window by default";

    GbeMachine c("gbe-hub", "caps = [\"pm\", \"msi\", \"msix\", \"pcie\"]");
    const std::uint16_t pcie = c.m->configSpace(kBdf)->findCapability(hwasim::cap::kPcie);
    // The capability starts at 0x64, which puts 0x98 at 0x34 bytes into it. The window and the
    // capability cannot both own these dwords.
    ASSERT_EQ(pcie, 0x64);
    const std::uint32_t before = c.m->configRead(kBdf, 0x98, 4);
    c.m->configWrite(kBdf, 0x98, 4, 0x80005208);
    c.m->configWrite(kBdf, 0x9C, 4, 0x1);
    EXPECT_EQ(c.rd(0x5208), 0u) << "a capability over dwords 38-39 turns the window off";
    EXPECT_EQ(c.m->configRead(kBdf, 0x98, 4), before) << "and leaves the capability as it was";
}

TEST(GbeMac, AbsentPathsReadAllOnes) {
    // The flags tell which of the three ways to the registers still works with the given keys.
    struct Case {
        const char* keys;
        bool mmio, config, io; // reachable
    };
    for (const Case c :
         {Case{"absent = true", false, false, false}, Case{"absent = [\"mmio\"]", false, true, true},
          Case{"absent = [\"mmio\", \"config\"]", false, false, true}}) {
        SCOPED_TRACE(c.keys);
        GbeMachine g("gbe-hub", c.keys);
        Machine& m = *g.m;
        const std::uint32_t status = 2 << 2; // no link yet, LAN id of function 6
        EXPECT_EQ(g.rd(0x8), c.mmio ? status : 0xFFFFFFFFu);
        m.configWrite(kBdf, 0x98, 4, 0x80000008);
        // The config path here is the register window at dwords 38-39; the standard header stays
        // readable without it, as the last check shows.
        EXPECT_EQ(m.configRead(kBdf, 0x9C, 4), c.config ? status : 0xFFFFFFFFu);
        m.portWrite(kIo, 4, 0x8);
        EXPECT_EQ(m.portRead(kIo + 4, 4), c.io ? status : 0xFFFFFFFFu);
        g.wr(0x5200, 0x1);
        // peek goes past the bus to the storage. The memory path is dead in all three rows, so the
        // write must not arrive in any of them.
        EXPECT_EQ(g.hub().peek(0x5200), 0u) << "writes on a dead path are dropped";
        EXPECT_EQ(m.configRead(kBdf, 0x00, 4), 0xC93E6E2Bu) << "configuration space still answers";
    }
}

// The stuck-bit knob: reads of the register by every path and width show the stuck bits, the storage
// keeps what was written, and other registers are untouched.
TEST(GbeMac, StuckRegisterBitsShowOnEveryRead) {
    GbeMachine g("gbe-hub", "stuck_register = 0x5204\nstuck_ones = 0x00000100\nstuck_zeros = 0x80000001");
    Machine& m = *g.m;
    g.wr(0x5204, 0xF0F0F0F1);
    g.wr(0x5200, 0xF0F0F0F1);
    // Bit 31 is forced to 0 (0xF0 to 0x70), bit 8 to 1 (0xF0 to 0xF1) and bit 0 to 0 (0xF1 to
    // 0xF0).
    EXPECT_EQ(g.rd(0x5204), 0x70F0F1F0u);
    EXPECT_EQ(g.hub().peek(0x5204), 0xF0F0F0F1u) << "the storage keeps what was written";
    EXPECT_EQ(g.rd(0x5200), 0xF0F0F0F1u);
    EXPECT_EQ(g.rd(0x5205, 1), 0xF1u) << "byte lane 1: bit 8 stuck at one";
    EXPECT_EQ(g.rd(0x5207, 1), 0x70u) << "byte lane 3: bit 31 stuck at zero";
    // The low dword is the neighbour 0x5200 as written, the high one is 0x5204 with the stuck
    // bits.
    EXPECT_EQ(std::uint64_t(m.physRead(kBar0 + 0x5200, 8)), 0x70F0F1F0F0F0F0F1ull) << "a wide read spans both";
    m.portWrite(kIo, 4, 0x5204);
    EXPECT_EQ(m.portRead(kIo + 4, 4), 0x70F0F1F0u) << "the I/O window";
    // With both masks empty the stored value comes through again without a new write.
    g.hub().knobs().stuckOnes = 0;
    g.hub().knobs().stuckZeros = 0;
    EXPECT_EQ(g.rd(0x5204), 0xF0F0F0F1u);
}

} // namespace
