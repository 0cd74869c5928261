// PHY identification, resets, power and low-power link-up, copper link set-up (advertisement,
// autonegotiation, forced speed and duplex, the per-family set-ups, the link poll), and PHY status,
// polarity, downshift and cable length of the gigabit shared code, on the simulated PHY.
#include <algorithm>

#include "phy_fixture.h"

namespace {

using phytest::Cmd;
using phytest::PhyTest;
using phytest::R;
using phytest::W;

using Cmds = std::vector<Cmd>;

// The match is on the whole line, so an expected text must carry the function-name prefix and any
// number exactly as logged; a part of a message never matches.
bool HasMessage(const std::vector<std::string>& messages, const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) != messages.end();
}

// True when `run` appears in `cmds` as one unbroken stretch.
bool HasRun(const Cmds& cmds, const Cmds& run) {
    // std::search takes the commands in order with no gaps, so one extra write inside the expected
    // stretch makes this false. An empty run counts as found, except when `cmds` is empty too.
    return std::search(cmds.begin(), cmds.end(), run.begin(), run.end()) != cmds.end();
}

// The writes among `cmds`.
Cmds Writes(const Cmds& cmds) {
    // Order and duplicates are kept and only the reads go. Tests use this where the values written
    // matter but not how often the code read a register first.
    Cmds out;
    for (const Cmd& c : cmds) {
        if (c.write) {
            out.push_back(c);
        }
    }
    return out;
}

// ---- identification ---------------------------------------------------------------------------------------

TEST_F(PhyTest, PhyIdOfAPresentAnAbsentPhyAndTheNullRead) {
    StartPhy("phy = \"m88\"\nphy_revision = 3", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    ASSERT_EQ(vesk_get_phy_id(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.id, VESK_M88_PHY_ID_0C50);
    EXPECT_EQ(hw()->phy.revision, 3u);
    // Mdio() hands over the commands logged since it was last called and starts afresh, so each
    // comparison covers only the calls in between. R and W take the PHY address first, then the
    // register.
    EXPECT_EQ(Mdio(), (Cmds{R(1, 2), R(1, 3)})) << "a PHY that answers is read once";

    StartPhy("phy = \"none\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    ASSERT_EQ(vesk_get_phy_id(hw()), VESK_OK) << "an absent PHY is no error";
    // An absent PHY reads as all ones, so registers 2 and 3 combine to 0xFFFFFFFF. The low four
    // bits go to the revision (0xF) and the rest stays as the id (0xFFFFFFF0).
    EXPECT_EQ(hw()->phy.id, 0xFFFFFFF0u);
    EXPECT_EQ(hw()->phy.revision, 0xFu);
    // Each attempt reads both id registers, so two attempts make four reads. A present PHY stops
    // after the first pair.
    EXPECT_EQ(Mdio().size(), 4u) << "two attempts";

    StartPhy("phy = \"m88\"");
    // A non-zero id and revision are planted first, so the zeros expected below can only come from
    // the call and not from a fresh structure.
    hw()->phy.id = 0x12345670;
    hw()->phy.revision = 5;
    ASSERT_EQ(vesk_get_phy_id(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.id, 0u) << "the null read supplies no data";
    EXPECT_EQ(hw()->phy.revision, 0u);
    hw()->phy.id = 0x12345670;
    // A missing read operation differs from the null read above: that one succeeds with zero data
    // and overwrites the id, while a null pointer leaves the id as it was.
    hw()->phy.ops.read_reg = nullptr;
    ASSERT_EQ(vesk_get_phy_id(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.id, 0x12345670u) << "no read operation: nothing read";
    EXPECT_TRUE(Mdio().empty());

    StartPhy("phy = \"m88\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    // One failing MDIO access is armed; its error must reach the caller, unlike the all-ones
    // answer of an absent PHY, which is a success.
    Knobs().mdicErrorNext = 1;
    EXPECT_EQ(vesk_get_phy_id(hw()), VESK_E_PHY);
}

// The scan leaves its result in phy.addr and phy.id. After a failure phy.addr still holds the last
// address tried, so callers must go by the returned status and not by the address.
TEST_F(PhyTest, AddressScanFindsThePhyOrEndsAtSeven) {
    StartPhy("phy = \"qep2\"\nphy_addr = 3", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    ASSERT_EQ(vesk_determine_phy_address(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.addr, 3u);
    EXPECT_EQ(hw()->phy.id, VESK_QEP2_PHY_ID);
    EXPECT_EQ(hw()->phy.type, vesk_phy_unknown) << "the scan does not set the type";

    StartPhy("phy = \"none\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    const u64 before = NowUs();
    EXPECT_EQ(vesk_determine_phy_address(hw()), VESK_E_NO_PHY);
    EXPECT_EQ(hw()->phy.addr, 7u);
    EXPECT_GE(NowUs() - before, 80u * 1000) << "ten tries of 1 ms at each of eight addresses";
}

// Covers the order of checks in the hardware reset: the block check comes before the PHY is
// acquired, and a reset that does run acquires and releases exactly once.
TEST_F(PhyTest, HardwareResetPulsesCtrlBit31UnlessBlocked) {
    StartPhy("phy = \"m88\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    hw()->phy.ops.get_cfg_done = vesk_get_cfg_done_generic;
    hw()->phy.ops.check_reset_block = vesk_check_reset_block_generic;
    hw()->phy.reset_hold_us = 10000;
    ASSERT_EQ(vesk_phy_hw_reset_generic(hw()), VESK_OK);
    EXPECT_EQ(Phy().hardwareResets(), 1u);
    // The hold time is given in microseconds and measured in nanoseconds: 10000 us is 10,000,000
    // ns. It is a lower bound, since a longer pulse is harmless to this check.
    EXPECT_GE(Phy().lastResetHoldNs(), 10000u * 1000);
    // The reset bit must be clear again on return, otherwise the PHY would be left in reset.
    EXPECT_EQ(Mac().peek(VESK_CTRL) & VESK_CTRL_PHY_RESET, 0u);
    EXPECT_EQ(acquires, 1);
    EXPECT_EQ(releases, 1);

    // 0x40000 sets bit 18 of MANC, which vesk_check_reset_block_generic takes as a block on PHY
    // resets.
    StartPhy("phy = \"m88\"\nmanc = 0x40000", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    hw()->phy.ops.check_reset_block = vesk_check_reset_block_generic;
    EXPECT_EQ(vesk_phy_hw_reset_generic(hw()), VESK_OK) << "a blocked reset is reported as success";
    EXPECT_EQ(Phy().hardwareResets(), 0u);
    // StartPhy sets the acquire and release counters back to zero, so this zero belongs to the
    // blocked reset alone: it returned before taking the PHY.
    EXPECT_EQ(acquires, 0);

    // The FPGA platform's PHY gets register 24 after the reset; elsewhere it does not.
    for (bool fpga : {false, true}) {
        StartPhy("phy = \"m88\"\nphy_id = 0x01410CD0", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
        hw()->mac.test_device = fpga;
        // The id is stored by hand because no identification runs here, while the reset looks at
        // the stored id and the platform flag.
        hw()->phy.id = VESK_M88_PHY_ID_0CD0;
        ASSERT_EQ(vesk_phy_hw_reset_generic(hw()), VESK_OK);
        EXPECT_EQ(Writes(Mdio()), fpga ? Cmds{W(1, 24, 0x4104)} : Cmds{});
    }
}

TEST_F(PhyTest, SoftResetDspResetAndPower) {
    StartPhy("phy = \"m88\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    ASSERT_EQ(vesk_phy_sw_reset_generic(hw()), VESK_OK);
    EXPECT_EQ(Phy().softResets(), 1u);
    // The reset is a read-modify-write: bit 15 is added to the 0x1140 just read, giving 0x9140, so
    // the autonegotiation, duplex and speed bits are written back unchanged.
    EXPECT_EQ(Mdio(), (Cmds{R(1, 0), W(1, 0, 0x9140)}));
    ASSERT_EQ(vesk_phy_reset_dsp_generic(hw()), VESK_OK);
    // The DSP reset is a pulse on register 30: a value to start it, then zero to end it. Without
    // the second write the reset would stay asserted.
    EXPECT_EQ(Mdio(), (Cmds{W(1, 30, 0x00C1), W(1, 30, 0x0000)}));

    vesk_power_down_phy_copper(hw());
    // Power-down is bit 11 of the control register: 0x1140 | 0x0800 = 0x1940. Powering up clears
    // that bit alone and gives 0x1140 back.
    EXPECT_EQ(Phy().peek(0, 0), 0x1940u);
    vesk_power_up_phy_copper(hw());
    EXPECT_EQ(Phy().peek(0, 0), 0x1140u);
    (void)Mdio();
    // A control register that cannot be read is not written back: its unread value would clear
    // autonegotiation and speed.
    Knobs().mdicErrorNext = 1;
    vesk_power_down_phy_copper(hw());
    EXPECT_TRUE(Writes(Mdio()).empty());
    EXPECT_EQ(Phy().peek(0, 0), 0x1140u);

    // Only the read operation is missing at this point, the write operation is still in place. The
    // software reset must therefore skip its write as well, having no value to modify; the empty
    // log at the end proves it.
    hw()->phy.ops.read_reg = nullptr;
    EXPECT_EQ(vesk_phy_sw_reset_generic(hw()), VESK_OK);
    hw()->phy.ops.write_reg = nullptr;
    EXPECT_EQ(vesk_phy_reset_dsp_generic(hw()), VESK_OK);
    EXPECT_TRUE(Mdio().empty());
}

// Register 25 bit 2 is the low-power link-up switch and register 16 bit 7 the downgear switch.
// Turning the first on also turns downgear off; turning it off restores downgear only if the
// caller has stated a choice.
TEST_F(PhyTest, D3LowPowerLinkUp) {
    const struct {
        const char* name;
        bool active;
        u16 advertised;
        // 0 leaves register 16 alone, 1 sets its downgear bit and 2 clears it. The value counts
        // only when low-power link-up is being switched off.
        u32 downgear;
        Cmds writes;
    } cases[] = {
        {"on 0x2F", true, 0x2F, 0, {W(1, 25, 0x0004), W(1, 16, 0x0000)}},
        {"on 0x0F", true, 0x0F, 0, {W(1, 25, 0x0004), W(1, 16, 0x0000)}},
        {"on 0x03", true, 0x03, 0, {W(1, 25, 0x0004), W(1, 16, 0x0000)}},
        {"on 0x20 refused", true, 0x20, 0, {}},
        {"off, downgear default", false, 0x2F, 0, {W(1, 25, 0x0000)}},
        {"off, downgear on", false, 0x2F, 1, {W(1, 25, 0x0000), W(1, 16, 0x0080)}},
        {"off, downgear off", false, 0x2F, 2, {W(1, 25, 0x0000), W(1, 16, 0x0000)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartPhy("phy = \"m88\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
        // Each bit starts as the opposite of what a successful call leaves, so the expected value
        // can't be there by chance and a lost write would show.
        Phy().poke(0, 25, c.active ? 0x0000 : 0x0004);
        // Downgear starts on where the row expects it cleared and off where it expects it set or
        // untouched.
        Phy().poke(0, 16, c.downgear == 2 || c.active ? 0x0080 : 0x0000);
        hw()->phy.autoneg_advertised = c.advertised;
        hw()->phy.downgear = c.downgear;
        // A refused request also returns success. With only 0x20 (1000 full) advertised nothing is
        // written, so the status alone doesn't tell whether the mode changed.
        EXPECT_EQ(vesk_set_d3_lplu_state_generic(hw(), c.active), VESK_OK);
        EXPECT_EQ(Writes(Mdio()), c.writes);
    }
}

// Guards the length, the first and last step and one value in the middle of the script, rather
// than repeating the whole register list.
TEST_F(PhyTest, Qep3ScriptWritesItsThirtyTwoRegisters) {
    StartPhy("phy = \"qep3\"", vesk_read_phy_reg_qep, vesk_write_phy_reg_qep);
    EXPECT_EQ(vesk_phy_init_script_qep3(hw()), VESK_OK);
    // The total is 62 writes: 32 values plus a page select for 30 of them, which leaves two
    // registers in the range that needs no page.
    const Cmds writes = Writes(Mdio());
    // Each paged register is a page select and a write; registers 0-15 one write.
    EXPECT_EQ(writes.size(), 32u + 30u);
    // The page select register receives the full offset 0x2F5B, not the page number; the low five
    // bits then pick the register for the access that follows.
    EXPECT_EQ(writes.front(), W(1, 31, 0x2F5B));
    // 0x1340 is the usual 0x1140 with bit 9, restart autonegotiation, added. It must come last so
    // that negotiation starts with the rest of the script in place.
    EXPECT_EQ(writes.back(), W(1, 0, 0x1340));
    // The simulated PHY files a paged register under offset / 32 and offset mod 32, so 0x1F30 is
    // page 0xF9, register 0x10.
    EXPECT_EQ(Phy().peek(0x1F30 >> 5, 0x1F30 & 0x1F), 0x1606u);
    EXPECT_TRUE(HasMessage(Messages(), "vesk_phy_init_script_qep3: Running QEP 3 PHY init script"));
}

// ---- copper link set-up -----------------------------------------------------------------------------------

struct AdvertCase {
    const char* name;
    u16 advertised;
    // In each row `advertised` lies inside this mask, so the mask removes nothing here. The case
    // where nothing survives it is covered by the next test.
    u16 allowed;
    vesk_pause_mode fc;
    s32 result;
    u16 reg4; // speed and pause bits written (checked when the result is 0)
    u16 reg9; // 1000BASE-T advertisement written
    const char* message;
};

// Maps the speed mask and the pause mode to registers 4 and 9. For 0x08 (100 full) register 4 gets
// 0x0100; transmit pause adds 0x0800 for 0x0900, receive pause adds 0x0C00 for 0x0D00. For 0x13,
// the two 10 Mb/s modes give 0x0060 and 1000 half is dropped with a message, not an error.
TEST_F(PhyTest, AdvertisementTable) {
    const AdvertCase cases[] = {
        {"everything but 1000 half", 0x2F, 0x2F, vesk_fc_full, VESK_OK, 0x0DE0, 0x0200,
         "vesk_phy_setup_autoneg: Advertise 1000mb Full duplex"},
        {"1000 half denied", 0x13, 0x3F, vesk_fc_none, VESK_OK, 0x0060, 0x0000,
         "vesk_phy_setup_autoneg: Advertise 1000mb Half duplex request denied!"},
        {"2500 half denied", 0x41, 0xFF, vesk_fc_none, VESK_OK, 0x0020, 0x0000,
         "vesk_phy_setup_autoneg: Advertise 2500mb Half duplex request denied!"},
        {"asymmetric pause only", 0x08, 0x2F, vesk_fc_tx_pause, VESK_OK, 0x0900, 0x0000,
         "vesk_phy_setup_autoneg: Auto-Neg Advertising 901"},
        {"receive pause", 0x08, 0x2F, vesk_fc_rx_pause, VESK_OK, 0x0D00, 0x0000,
         "vesk_phy_setup_autoneg: Advertise 100mb Full duplex"},
        {"bad flow control", 0x2F, 0x2F, static_cast<vesk_pause_mode>(7), VESK_E_CONFIG, 0, 0,
         "vesk_phy_setup_autoneg: Flow control param set incorrectly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartPhy("phy = \"m88\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
        hw()->phy.autoneg_advertised = c.advertised;
        hw()->phy.autoneg_allowed = c.allowed;
        hw()->fc.current_mode = c.fc;
        EXPECT_EQ(vesk_phy_setup_autoneg(hw()), c.result);
        const Cmds writes = Writes(Mdio());
        EXPECT_TRUE(HasMessage(Messages(), c.message));
        // The failing row stops here, because registers 4 and 9 still hold their power-on values
        // and have nothing to be compared with. The bad pause mode must be caught before either is
        // written.
        if (c.result != VESK_OK) {
            EXPECT_TRUE(writes.empty()) << "nothing written";
            continue;
        }
        // The mask 0x0DE0 keeps the four speed bits (5 to 8) and the two pause bits (10 and 11).
        // It leaves out the selector in the low bits, which is why the log says 901 where this
        // sees 0x0900.
        EXPECT_EQ(Phy().peek(0, 4) & 0x0DE0, c.reg4);
        EXPECT_EQ(Phy().peek(0, 9) & 0x0300, c.reg9);
    }
}

TEST_F(PhyTest, AutonegotiationFallsBackToTheMaskAndBringsTheLinkUp) {
    StartPhy("phy = \"m88\"\nautoneg_ms = 300\nlink_partner = 0x2F", vesk_read_phy_reg_m88,
             vesk_write_phy_reg_m88);
    hw()->mac.autoneg = true;
    // 0x10 & 0x2F is 0. Advertising nothing could never bring up a link, so the set-up falls back
    // to the full allowed mask 0x2F, which is also stored back in phy.autoneg_advertised.
    hw()->phy.autoneg_advertised = VESK_ADVERTISE_1000_HALF;
    hw()->phy.autoneg_allowed = VESK_ADVERTISE_ALL_BUT_1000_HALF;
    hw()->phy.wait_for_autoneg = true;
    hw()->fc.current_mode = vesk_fc_full;
    ASSERT_EQ(vesk_setup_copper_link_generic(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.autoneg_advertised, 0x2F) << "nothing left of 1000 half: the mask is advertised";
    // 0x01E0 is the four 10 and 100 Mb/s modes of register 4; in register 9, 0x0200 is 1000 full
    // without 0x0100, 1000 half.
    EXPECT_EQ(Phy().peek(0, 4) & 0x01E0, 0x01E0u);
    EXPECT_EQ(Phy().peek(0, 9) & 0x0300, 0x0200u);
    EXPECT_TRUE(hw()->mac.link_check_pending);
    EXPECT_TRUE(Phy().linkUp());
    EXPECT_EQ(Phy().speed(), 1000u);
    const std::vector<std::string> messages = Messages();
    EXPECT_TRUE(HasMessage(messages, "vesk_copper_link_autoneg: Restarting Auto-Neg"));
    EXPECT_TRUE(HasMessage(messages, "vesk_setup_copper_link_generic: Valid link established!!!"));
    EXPECT_EQ(Mac().peek(VESK_TX_CTRL) & VESK_TX_CTRL_COLD_MASK,
              VESK_COLLISION_DISTANCE << VESK_TX_CTRL_COLD_SHIFT)
        << "collision distance set once the link is up";

    // Without a partner: no link, no error.
    StartPhy("phy = \"m88\"\nautoneg_ms = 300\nlink_partner = 0", vesk_read_phy_reg_m88,
             vesk_write_phy_reg_m88);
    // The new StartPhy brings a fresh hardware structure, so the mode and both masks have to be
    // set again.
    hw()->mac.autoneg = true;
    hw()->phy.autoneg_advertised = 0x2F;
    hw()->phy.autoneg_allowed = 0x2F;
    const u64 before = NowUs();
    ASSERT_EQ(vesk_copper_link_autoneg(hw()), VESK_OK);
    ASSERT_EQ(vesk_setup_copper_link_generic(hw()), VESK_OK);
    EXPECT_TRUE(HasMessage(Messages(), "vesk_setup_copper_link_generic: Unable to establish link!!!"));
    hw()->phy.wait_for_autoneg = true;
    ASSERT_EQ(vesk_wait_autoneg(hw()), VESK_OK) << "a time-out is no error";
    // 45 steps of 100 ms are 4.5 s. The clock was read before the two set-up calls, so their
    // delays count too and this can only be a lower bound.
    EXPECT_GE(NowUs() - before, 45u * 100000);
}

// 2500 full (0x80) has no place in registers 4 and 9 and goes through an MMD register, so it needs
// its own check in both directions: setting the bit and taking it away.
TEST_F(PhyTest, QmoAdvertises2500ThroughItsMmdRegister) {
    StartPhy("phy = \"qmo\"\nautoneg_ms = 0\nlink_partner = 0xAF", vesk_read_phy_reg_qmo,
             vesk_write_phy_reg_qmo);
    hw()->phy.id = VESK_QMO_PHY_ID;
    hw()->phy.autoneg_allowed = 0xAF;
    // 0xA0 offers 2500 full and 1000 full. The partner's 0xAF accepts both, and the faster one
    // wins.
    hw()->phy.autoneg_advertised = 0xA0;
    ASSERT_EQ(vesk_copper_link_autoneg(hw()), VESK_OK);
    EXPECT_EQ(Phy().mmdRegister(VESK_QMO_AN_MMD, VESK_QMO_AN_2500_REG), VESK_QMO_AN_2500_FULL);
    EXPECT_EQ(Phy().speed(), 2500u);
    // The bit from the first negotiation is still in the PHY. If the code only ever set it, the
    // link would come up at 2500 again despite the narrower request.
    hw()->phy.autoneg_advertised = 0x20;
    ASSERT_EQ(vesk_copper_link_autoneg(hw()), VESK_OK);
    EXPECT_EQ(Phy().mmdRegister(VESK_QMO_AN_MMD, VESK_QMO_AN_2500_REG), 0u) << "bit 7 cleared";
    EXPECT_EQ(Phy().speed(), 1000u);
}

// The link bit of the status register latches low: after a drop, the first read still reports the
// old failure and only the next read gives the present state. Each pass of the poll therefore
// reads twice.
TEST_F(PhyTest, LinkPollReadsThroughTheLatchedLowBit) {
    StartPhy("phy = \"m88\"\nautoneg_ms = 0", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    ASSERT_TRUE(Phy().linkUp());
    // The link drops and returns at once, so it is up by the time of the poll while the latch
    // still holds the drop.
    Phy().glitchLink();
    (void)Mdio();
    bool link = false;
    ASSERT_EQ(vesk_phy_has_link_generic(hw(), 1, 0, &link), VESK_OK);
    EXPECT_TRUE(link);
    // The raw log is used in place of Mdio(), because the data returned by each read matters here
    // and R() does not carry it.
    const auto& log = Ports().mdioLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].data & VESK_PHY_STATUS_LINK, 0u) << "the first read shows the latched failure";
    EXPECT_NE(log[1].data & VESK_PHY_STATUS_LINK, 0u);

    Knobs().partner = 0;
    Phy().renegotiate();
    // Set to the opposite of the expected answer, so a poll that forgets to store its result would
    // fail the check below.
    link = true;
    ASSERT_EQ(vesk_phy_has_link_generic(hw(), 3, 2000, &link), VESK_OK);
    EXPECT_FALSE(link);

    // A read error ends the poll with its status.
    Knobs().mdicErrorNext = 2;
    EXPECT_EQ(vesk_phy_has_link_generic(hw(), 5, 10, &link), VESK_E_PHY);
}

// The pass counter covers the whole count the caller asks for (a 16-bit counter would never reach
// 65537 and poll for ever).
TEST_F(PhyTest, LinkPollCountsEveryPass) {
    StartPhy("");
    // A lambda without captures is needed to fit the plain function pointer, so the counter can't
    // be a captured local. Being static it outlives the test, hence the explicit reset on the next
    // line for repeated runs.
    static u32 reads = 0;
    reads = 0;
    hw()->phy.ops.read_reg = [](vesk_hw*, u32, u16* data) -> s32 {
        ++reads;
        *data = 0;
        return VESK_OK;
    };
    bool link = true;
    // 65537 is one more than 16 bits can count to plus one, and the zero interval keeps the run
    // short. Zero data never shows a link, so no pass can end the poll early.
    ASSERT_EQ(vesk_phy_has_link_generic(hw(), 65537, 0, &link), VESK_OK);
    EXPECT_FALSE(link);
    // Two reads in each pass: 2 x 65537 = 131074.
    EXPECT_EQ(reads, 2u * 65537);
}

// Forcing a mode has to agree on both sides: the MAC's CTRL register and PHY register 0. Each row
// lists the bits that must be set and those that must be clear, since a leftover speed or
// autonegotiation bit would contradict the forced mode.
TEST_F(PhyTest, ForcedSpeedAndDuplexBits) {
    const struct {
        u8 forced;
        u32 ctrlSet;
        u32 ctrlClear;
        u16 phySet;
        u16 phyClear;
        const char* duplex;
        const char* speed;
    } cases[] = {
        {VESK_FORCED_100_FULL, 0x1901, 0x0220, 0x2100, 0x1040,
         "vesk_phy_force_speed_duplex_setup: Full Duplex",
         "vesk_phy_force_speed_duplex_setup: Forcing 100mb"},
        {VESK_FORCED_10_HALF, 0x1800, 0x0321, 0x0000, 0x3140,
         "vesk_phy_force_speed_duplex_setup: Half Duplex", "vesk_phy_force_speed_duplex_setup: Forcing 10mb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.forced));
        StartPhy("phy = \"qep2\"\nautoneg_ms = 0", vesk_read_phy_reg_qep, vesk_write_phy_reg_qep);
        // CTRL starts with bits the call has to remove: 0x0200 in both rows, and bit 0 in the
        // half-duplex row. Code that only added bits would pass the first check below and fail the
        // second.
        Mac().poke(VESK_CTRL,
                   VESK_CTRL_AUTO_SPEED_DETECT | 0x0200 | (c.forced == VESK_FORCED_10_HALF ? 0x1 : 0));
        Phy().poke(0, 18, 0x3000);
        hw()->mac.forced_link_mode = c.forced;
        // Pause is agreed through autonegotiation, which a forced mode switches off, so the call
        // must reset this to none.
        hw()->fc.current_mode = vesk_fc_full;
        ASSERT_EQ(vesk_phy_force_speed_duplex_qep(hw()), VESK_OK);
        const u32 ctrl = Mac().peek(VESK_CTRL);
        EXPECT_EQ(ctrl & c.ctrlSet, c.ctrlSet);
        EXPECT_EQ(ctrl & c.ctrlClear, 0u);
        const u16 control = Phy().peek(0, 0);
        EXPECT_EQ(control & c.phySet, c.phySet);
        EXPECT_EQ(control & c.phyClear, 0u);
        EXPECT_EQ(Phy().peek(0, 18) & 0x3000, 0u) << "MDI forced";
        EXPECT_EQ(hw()->fc.current_mode, vesk_fc_none);
        const std::vector<std::string> messages = Messages();
        EXPECT_TRUE(HasMessage(messages, c.duplex));
        EXPECT_TRUE(HasMessage(messages, c.speed));
        // The message prints register 18 as written: the 0x3000 planted above with both bits
        // cleared is 0.
        EXPECT_TRUE(HasMessage(messages, "vesk_phy_force_speed_duplex_qep: QEP PSCR: 0"));
    }
}

TEST_F(PhyTest, M88ForcedModeResetsTheDspOnlyForTheClassicIds) {
    for (u32 id : {VESK_M88_PHY_ID_0C50, VESK_M88_PHY_ID_0DD0}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        // Without a partner the link never comes up, so both polls run their full length: 2 x 20 x
        // 100 ms = 4 s. That is also what leads to the branch where the two ids part.
        StartPhy("phy = \"m88\"\nlink_partner = 0", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
        hw()->phy.ops.sw_reset = vesk_phy_sw_reset_generic;
        hw()->phy.type = vesk_phy_m88;
        hw()->phy.id = id;
        hw()->phy.wait_for_autoneg = true;
        hw()->mac.forced_link_mode = VESK_FORCED_100_FULL;
        const u64 before = NowUs();
        ASSERT_EQ(vesk_phy_force_speed_duplex_m88(hw()), VESK_OK);
        EXPECT_GE(NowUs() - before, 2u * 20 * 100000) << "two polls of 20 passes of 100 ms";
        const Cmds writes = Writes(Mdio());
        const bool classic = id == VESK_M88_PHY_ID_0C50;
        // The DSP reset is a select in register 29 followed by the pulse on register 30. The three
        // writes must be adjacent, as any other write between them could disturb the selection or
        // the pulse.
        EXPECT_EQ(HasRun(writes, {W(1, 29, 0x001D), W(1, 30, 0x00C1), W(1, 30, 0)}), classic);
        EXPECT_EQ(HasMessage(Messages(), "vesk_phy_force_speed_duplex_m88: Link taking longer than expected."),
                  !classic);
        // The classic M88 ends with register 20 bits 4-6 and register 16 bit 11 set.
        EXPECT_EQ((Phy().peek(0, 20) & 0x0070) == 0x0070, classic);
        EXPECT_EQ(Phy().peek(0, 16) & 0x0060, 0u) << "MDI forced on both";
    }
}

TEST_F(PhyTest, CopperSetupsOfEachFamily) {
    // With PHY resets disabled (no exclusive use) every set-up returns at once.
    for (auto setup : {vesk_copper_link_setup_qep, vesk_copper_link_setup_m88,
                       vesk_copper_link_setup_m88_gen2, vesk_copper_link_setup_g137}) {
        StartPhy("phy = \"m88\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
        hw()->phy.reset_blocked = true;
        // The status is success although nothing was set up, so a caller can't tell a blocked
        // set-up from a completed one by it. The chip type doesn't matter here, since no command
        // reaches the PHY.
        EXPECT_EQ(setup(hw()), VESK_OK);
        EXPECT_TRUE(Mdio().empty());
    }

    // MDI mode 3: automatic for 1000BASE-T only (10b), but 11b on the 0x01410C90 in the later set-up.
    const struct {
        s32 (*setup)(vesk_hw*);
        u32 id;
        // Expected value of register 16 bits 5 and 6: 0x0040 is 10b and 0x0060 is 11b.
        u16 mdi;
    } mdix[] = {
        {vesk_copper_link_setup_m88, VESK_M88_PHY_ID_0C50, 0x0040},
        {vesk_copper_link_setup_m88_gen2, VESK_M88_PHY_ID_0DD0, 0x0040},
        {vesk_copper_link_setup_m88_gen2, VESK_M88_PHY_ID_0C90, 0x0060},
    };
    for (const auto& c : mdix) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        StartPhy("phy = \"m88\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
        hw()->phy.ops.sw_reset = vesk_phy_sw_reset_generic;
        hw()->phy.type = vesk_phy_m88;
        hw()->phy.id = c.id;
        hw()->phy.revision = 4;
        hw()->phy.mdi_mode = 3;
        // Switching the correction off shows up as bit 1 of register 16, which together with bit
        // 11 makes the 0x0802 checked below.
        hw()->phy.polarity_fix_off = true;
        hw()->phy.master_slave = 1;
        ASSERT_EQ(c.setup(hw()), VESK_OK);
        EXPECT_EQ(Phy().peek(0, 16) & 0x0060, c.mdi);
        EXPECT_EQ(Phy().peek(0, 16) & 0x0802, 0x0802u) << "bit 11 and the polarity reversal";
        // The set-up ends with a single software reset through the operation installed above,
        // which makes the PHY take over the new settings.
        EXPECT_EQ(Phy().softResets(), 1u) << "committed";
    }

    // QEP: reset, LPLU off, MDI/MDI-X choice, then for 1000 full only downgear and manual master/slave off.
    StartPhy("phy = \"qep2\"", vesk_read_phy_reg_qep, vesk_write_phy_reg_qep);
    static int resets = 0;
    resets = 0;
    hw()->phy.ops.hw_reset = [](vesk_hw*) -> s32 {
        ++resets;
        return VESK_OK;
    };
    hw()->phy.ops.set_d3_lplu_state = vesk_set_d3_lplu_state_generic;
    hw()->phy.type = vesk_phy_qep;
    hw()->mac.autoneg = true;
    // 1000 full as the only advertised mode is what makes the set-up turn downgear off: there is
    // no lower speed to fall back to.
    hw()->phy.autoneg_advertised = VESK_ADVERTISE_1000_FULL;
    hw()->phy.mdi_mode = 2;
    hw()->phy.master_slave = 2;
    // Downgear is planted as on, so that finding it off below proves the set-up cleared it.
    Phy().poke(0, 16, 0x0080);
    ASSERT_EQ(vesk_copper_link_setup_qep(hw()), VESK_OK);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(Phy().peek(0, 25) & VESK_QEP_POWER_MGMT_D3_LPLU, 0u);
    EXPECT_EQ(Phy().peek(0, 18) & 0x3000, 0x2000u) << "MDI-X";
    EXPECT_EQ(Phy().peek(0, 16) & 0x0080, 0u) << "downgear off";
    // Bit 12 turns manual master/slave on and bit 11 picks master, so 0x1000 is a forced slave and
    // 0x1800 would be a forced master.
    EXPECT_EQ(Phy().peek(0, 9) & 0x1800, 0x1000u) << "forced slave";
    EXPECT_EQ(hw()->phy.master_slave_found, 3u) << "manual master/slave was off before";

    // G137 family: register 22 bit 15 except on the g139 and g132; MDI choice in register 18.
    for (vesk_phy_type type : {vesk_phy_g137, vesk_phy_g139}) {
        StartG137("");
        hw()->phy.type = type;
        hw()->phy.mdi_mode = 1;
        ASSERT_EQ(vesk_copper_link_setup_g137(hw()), VESK_OK);
        // 0x8C00 is 0x0C00 with bit 15 added. The whole register is compared, so a change to any
        // other bit would show as well.
        EXPECT_EQ(Phy().peek(0, 22), type == vesk_phy_g137 ? 0x8C00u : 0x0C00u);
        EXPECT_EQ(Phy().peek(0, 18) & 0x0600, 0u) << "MDI";
    }
}

// ---- PHY status -------------------------------------------------------------------------------------------

TEST_F(PhyTest, CableLengthTables) {
    // M88 index 5: 140 to 255 m.
    StartPhy("phy = \"m88\"\ncable_cm = 20000", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    ASSERT_EQ(vesk_get_cable_length_m88(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.cable_estimate_min, 140u);
    EXPECT_EQ(hw()->phy.cable_estimate_max, 255u);
    // The estimate is the middle of the range in whole metres: (140 + 255) / 2 = 197. The 200 m
    // cable itself is not reported, only the range it falls in.
    EXPECT_EQ(hw()->phy.cable_estimate, 197u);
    // Index 6 has no range of its own, so it must give an error and not a lookup past the last
    // usable entry.
    Knobs().m88CableIndex = 6;
    EXPECT_EQ(vesk_get_cable_length_m88(hw()), VESK_E_PHY);

    // QEP pairs at indexes 8-11 (3, 5, 8, 11 m): the extremes drop out, the average is 6.
    StartPhy("phy = \"qep2\"", vesk_read_phy_reg_qep, vesk_write_phy_reg_qep);
    // With 3 m and 11 m dropped, (5 + 8) / 2 = 6. A spread of 15 makes the maximum 21; the minimum
    // would fall below zero and is held at 0. The estimate is the middle, 21 / 2 = 10.
    Knobs().qepPairIndex = {8, 9, 10, 11};
    ASSERT_EQ(vesk_get_cable_length_qep_2(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.cable_estimate_min, 0u);
    EXPECT_EQ(hw()->phy.cable_estimate_max, 21u);
    EXPECT_EQ(hw()->phy.cable_estimate, 10u);
    // Each pair takes a page select and a read. The low five bits of every offset are 17, for
    // example 0x11B1 & 0x1F = 0x11, so the four pairs differ only in the select.
    EXPECT_EQ(Mdio(), (Cmds{W(1, 31, 0x11B1), R(1, 17), W(1, 31, 0x12B1), R(1, 17), W(1, 31, 0x14B1),
                            R(1, 17), W(1, 31, 0x18B1), R(1, 17)}));
    // One pair with an index outside the table fails the whole measurement; the other three are
    // not averaged without it.
    Knobs().qepPairIndex = {8, 9, 113, 11};
    EXPECT_EQ(vesk_get_cable_length_qep_2(hw()), VESK_E_PHY);

    // Later M88 models: centimetres unless register 21 bit 10 says metres; the page comes back.
    const struct {
        u32 id;
        u32 cm;
        u16 expected;
    } gen2[] = {{VESK_M88_PHY_ID_0DD0, 1234, 12}, {VESK_M88_PHY_ID_0EA0, 123400, 1234}};
    for (const auto& c : gen2) {
        StartPhy("phy = \"m88\"\ncable_cm = " + std::to_string(c.cm), vesk_read_phy_reg_m88,
                 vesk_write_phy_reg_m88);
        hw()->phy.id = c.id;
        ASSERT_EQ(vesk_get_cable_length_m88_gen2(hw()), VESK_OK);
        // 1234 cm becomes 12 m by whole division. 123400 would not fit a 16-bit register as
        // centimetres, so the second row can only pass if the metres flag is honoured.
        EXPECT_EQ(hw()->phy.cable_estimate, c.expected);
        EXPECT_EQ(hw()->phy.cable_estimate_min, c.expected);
        // Register 22 selects the page. The old page 0 must be put back, or later accesses to
        // plain registers would land on page 7.
        EXPECT_EQ(Writes(Mdio()), (Cmds{W(1, 22, 7), W(1, 22, 0)}));
    }
    // The g129 through its wide offsets (page 7 by register 22 on every access).
    StartPhy("phy = \"g129\"\ncable_cm = 1234", vesk_read_phy_reg_qwk, vesk_write_phy_reg_qwk);
    hw()->phy.id = VESK_G129_PHY_ID;
    ASSERT_EQ(vesk_get_cable_length_m88_gen2(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.cable_estimate, 12u);
    // The 0x01410C90 reads page 5's index and puts the page back even when the index has no range.
    StartPhy("phy = \"m88\"\ncable_cm = 9000", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    hw()->phy.id = VESK_M88_PHY_ID_0C90;
    ASSERT_EQ(vesk_get_cable_length_m88_gen2(hw()), VESK_OK);
    // 9000 cm is 90 m, inside the 80 to 110 m range, whose middle is 95.
    EXPECT_EQ(hw()->phy.cable_estimate, (80u + 110u) / 2);
    Knobs().m88CableIndex = 7;
    (void)Mdio();
    EXPECT_EQ(vesk_get_cable_length_m88_gen2(hw()), VESK_E_PHY);
    EXPECT_EQ(Writes(Mdio()), (Cmds{W(1, 22, 5), W(1, 22, 0)}));
    // From here only the stored id changes, not the simulated chip, which shows that the method is
    // chosen by phy.id. This id succeeds without touching the PHY, while the unlisted one below is
    // an error.
    hw()->phy.id = VESK_QMO_PHY_ID;
    EXPECT_EQ(vesk_get_cable_length_m88_gen2(hw()), VESK_OK);
    EXPECT_TRUE(Mdio().empty());
    hw()->phy.id = 0x01410CB0;
    EXPECT_EQ(vesk_get_cable_length_m88_gen2(hw()), VESK_E_PHY);

    // G137 family: metres with link, 0xFF (no length) without.
    StartG137("autoneg_ms = 0\ncable_cm = 4200");
    ASSERT_EQ(vesk_get_cable_length_g137(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.cable_estimate, 42u);
    Knobs().partner = 0;
    // The new partner setting takes effect only when the PHY negotiates again; the link then goes
    // down and the length register reads 0xFF.
    Phy().renegotiate();
    EXPECT_EQ(vesk_get_cable_length_g137(hw()), VESK_E_PHY);
}

// Runs each family's polarity check against both wirings. The cases share one loop because every
// check stores its answer the same way, 1 for reversed and 0 for normal.
TEST_F(PhyTest, PolarityAndDownshift) {
    const struct {
        const char* keys;
        phytest::ReadOp read;
        phytest::WriteOp write;
        vesk_phy_type type;
        s32 (*check)(vesk_hw*);
    } cases[] = {
        {"phy = \"m88\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88, vesk_phy_m88,
         vesk_check_polarity_m88},
        {"phy = \"qep2\"", vesk_read_phy_reg_qep, vesk_write_phy_reg_qep, vesk_phy_qep_2,
         vesk_check_polarity_qep},
        {"phy = \"qef\"", vesk_read_phy_reg_qep, vesk_write_phy_reg_qep, vesk_phy_qef,
         vesk_check_polarity_qef},
        {"phy = \"g137\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88, vesk_phy_g137,
         vesk_check_polarity_g137},
    };
    for (const auto& c : cases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.keys << (reversed ? " reversed" : " normal"));
            StartPhy(std::string(c.keys) + "\nautoneg_ms = 0\nlink_partner = 0x20\npolarity_reversed = " +
                         (reversed ? "true" : "false"),
                     c.read, c.write);
            hw()->phy.type = c.type;
            hw()->phy.addr = Knobs().address;
            // The QEF check depends on this flag: with correction active it reports the detected
            // polarity, otherwise the forced one.
            hw()->phy.polarity_fix_active = true;
            // 0xFF is neither answer, so a check that returns success without storing a result is
            // caught.
            hw()->phy.polarity_state = 0xFF;
            ASSERT_EQ(c.check(hw()), VESK_OK);
            EXPECT_EQ(hw()->phy.polarity_state, reversed ? 1u : 0u);
        }
    }
    // QEP at 1000 Mb/s looks at the pairs' polarity register.
    StartPhy("phy = \"qep2\"\nautoneg_ms = 0\nlink_partner = 0x20\npolarity_reversed = true",
             vesk_read_phy_reg_qep, vesk_write_phy_reg_qep);
    (void)Mdio();
    ASSERT_EQ(vesk_check_polarity_qep(hw()), VESK_OK);
    // The speed decides where to look, so the status register at offset 17 is read first. Offset
    // 0xB4 is 5 x 32 + 20, hence the select followed by a read of register 20.
    EXPECT_EQ(Mdio(), (Cmds{W(1, 31, 17), R(1, 17), W(1, 31, 0xB4), R(1, 20)}));

    // Downshift: the M88 and QEP status bits; other types report none without reading.
    for (const char* chip : {"m88", "qep2"}) {
        StartPhy(std::string("phy = \"") + chip + "\"\nautoneg_ms = 0\ndownshift = true",
                 std::string(chip) == "m88" ? vesk_read_phy_reg_m88 : vesk_read_phy_reg_qep,
                 std::string(chip) == "m88" ? vesk_write_phy_reg_m88 : vesk_write_phy_reg_qep);
        hw()->phy.type = std::string(chip) == "m88" ? vesk_phy_m88 : vesk_phy_qep_2;
        ASSERT_EQ(vesk_check_downshift(hw()), VESK_OK);
        EXPECT_TRUE(hw()->phy.downshifted);
        EXPECT_EQ(Phy().speed(), 100u);
    }
    StartPhy("phy = \"g137\"", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    hw()->phy.type = vesk_phy_g137;
    // Set beforehand so that the false below must come from the call: a type without a downshift
    // bit has to clear an old report, not leave it.
    hw()->phy.downshifted = true;
    ASSERT_EQ(vesk_check_downshift_generic(hw()), VESK_OK);
    EXPECT_FALSE(hw()->phy.downshifted);
    EXPECT_TRUE(Mdio().empty());
}

// The information calls gather link-dependent details, so they check the medium first and the link
// second and refuse with VESK_E_CONFIG. Details that have no meaning at the current speed are
// stored as 0xFF.
TEST_F(PhyTest, PhyInformation) {
    // M88 at 1000 Mb/s: polarity correction on (register 16 bit 1 clear), MDI-X, receivers and cable.
    StartPhy("phy = \"m88\"\nautoneg_ms = 0\nmdix = true\ncable_cm = 6000", vesk_read_phy_reg_m88,
             vesk_write_phy_reg_m88);
    hw()->phy.ops.get_cable_length = vesk_get_cable_length_m88;
    ASSERT_EQ(vesk_get_phy_info_m88(hw()), VESK_OK);
    EXPECT_TRUE(hw()->phy.polarity_fix_active);
    EXPECT_TRUE(hw()->phy.mdix_active);
    EXPECT_EQ(hw()->phy.local_receiver, 1u);
    EXPECT_EQ(hw()->phy.remote_receiver, 1u);
    // 60 m falls in the 50 to 80 m range, so the estimate is 65. It arrives through the
    // get_cable_length operation, which has to be installed first.
    EXPECT_EQ(hw()->phy.cable_estimate, (50u + 80u) / 2);
    Phy().poke(0, 16, 0x0062);
    ASSERT_EQ(vesk_get_phy_info_m88(hw()), VESK_OK);
    EXPECT_FALSE(hw()->phy.polarity_fix_active) << "bit 1 set: correction switched off";

    // At 100 Mb/s the gigabit details are undefined.
    Knobs().partner = 0x0F;
    Phy().renegotiate();
    ASSERT_EQ(vesk_get_phy_info_m88(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.cable_estimate, 0xFFu);
    EXPECT_EQ(hw()->phy.local_receiver, 0xFFu);

    // Fibre media: refused before anything is read; no link: refused after the link test.
    hw()->phy.media_type = vesk_media_type_fiber;
    (void)Mdio();
    (void)Messages();
    EXPECT_EQ(vesk_get_phy_info_m88(hw()), VESK_E_CONFIG);
    EXPECT_TRUE(Mdio().empty());
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_get_phy_info_m88: Phy info is only valid for copper media"}));
    hw()->phy.media_type = vesk_media_type_copper;
    Knobs().partner = 0;
    Phy().renegotiate();
    // All four can run on the M88 started above, because with the link down they stop before
    // reading anything specific to their own family.
    for (auto info :
         {vesk_get_phy_info_m88, vesk_get_phy_info_qep, vesk_get_phy_info_qef, vesk_get_phy_info_g137}) {
        EXPECT_EQ(info(hw()), VESK_E_CONFIG);
        const std::vector<std::string> messages = Messages();
        ASSERT_EQ(messages.size(), 1u);
        // Only the tail is compared, as each message begins with the name of its own function.
        EXPECT_NE(messages[0].find(": Phy info is only valid if link is up"), std::string::npos);
    }

    // QEF: polarity correction off reports the forced polarity; MDI-X from register 28.
    StartPhy("phy = \"qef\"\nautoneg_ms = 0\nmdix = true", vesk_read_phy_reg_qep, vesk_write_phy_reg_qep);
    // Bits 4 and 5 of register 17 together switch the correction off and force the polarity to
    // reversed, so the state below is 1 without any miswired pair being simulated.
    Phy().poke(0, 17, 0x0030);
    ASSERT_EQ(vesk_get_phy_info_qef(hw()), VESK_OK);
    EXPECT_FALSE(hw()->phy.polarity_fix_active);
    EXPECT_EQ(hw()->phy.polarity_state, 1u);
    EXPECT_TRUE(hw()->phy.mdix_active);
    EXPECT_EQ(hw()->phy.cable_estimate, 0xFFu);

    // G137 family at 1000 Mb/s: the length comes from register 31.
    StartG137("autoneg_ms = 0\ncable_cm = 3000");
    hw()->phy.ops.get_cable_length = vesk_get_cable_length_g137;
    ASSERT_EQ(vesk_get_phy_info_g137(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.cable_estimate, 30u);
    EXPECT_EQ(hw()->phy.remote_receiver, 1u);
}

// The workaround applies to a g138 with a gigabit link outside loopback. It sets bit 2 of page
// 776, register 16, and clears it again, taking at least 200 ms.
TEST_F(PhyTest, G138LinkStallWorkaround) {
    StartPhy("phy = \"g138\"\nautoneg_ms = 0", vesk_read_phy_reg_qrd, vesk_write_phy_reg_qrd, vesk_g124,
             "gbe-hub");
    hw()->phy.type = vesk_phy_g138;
    ASSERT_EQ(Phy().speed(), 1000u);
    const u64 before = NowUs();
    ASSERT_EQ(vesk_link_stall_workaround_qrd(hw()), VESK_OK);
    EXPECT_GE(NowUs() - before, 200000u);
    // Every paged access writes its own select, so page 776 (776 << 5 = 0x6100) appears twice. The
    // first select, 0, belongs to a read on page 0, which Writes() leaves out.
    EXPECT_EQ(Writes(Mdio()), (Cmds{W(1, 31, 0), W(1, 31, 776 << 5), W(1, 16, 0x0404), W(1, 31, 776 << 5),
                                    W(1, 16, 0x0400)}));
    EXPECT_EQ(Phy().peek(776, 16), 0x0400u);

    // In loopback, or another PHY type: nothing written.
    Phy().poke(0, 0, 0x5140);
    EXPECT_EQ(vesk_link_stall_workaround_qrd(hw()), VESK_OK);
    hw()->phy.type = vesk_phy_g137;
    EXPECT_EQ(vesk_link_stall_workaround_qrd(hw()), VESK_OK);
    // Only writes are ruled out: the call may still read registers to find out that it has nothing
    // to do.
    EXPECT_TRUE(Writes(Mdio()).empty());
}

} // namespace
