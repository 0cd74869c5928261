// The g102/g103 chip file and the g102's software-driven MDIO, against the "gbe-legacy" model.
#include "legacy_fixture.h"
#include "module0/shared/vesk_g102.h"

namespace legacytest {
namespace {

// The bits of `value` from bit count - 1 down.
std::vector<bool> Bits(u32 value, unsigned count) {
    // The count is tested before it is lowered, so the loop ends after bit 0 without wrapping the
    // unsigned index, and a count of 0 gives an empty vector. Bits(0x5, 3) gives 1, 0, 1.
    std::vector<bool> out;
    for (unsigned bit = count; bit-- > 0;) {
        out.push_back(((value >> bit) & 1u) != 0);
    }
    return out;
}

// An MDIO frame opens with 32 one bits. Expected frames start with them because the model records
// every bit the driver puts on the pin, not just the decoded fields.
std::vector<bool> Preamble() {
    return std::vector<bool>(32, true);
}

// The first vector is taken by value, so the caller's copy stays as it was while the second one is
// appended.
std::vector<bool> Joined(std::vector<bool> a, const std::vector<bool>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class G102Test : public LegacyTest {
  protected:
    // The op slot takes a plain function, which cannot capture a test's locals, so the speed to
    // report is passed through this static. It keeps its value from one test to the next: set it
    // before the call that reads it.
    inline static u16 stubSpeed = 0;
    static s32 StubLinkInfo(vesk_hw*, u16* speed, u16* duplex) {
        *speed = stubSpeed;
        *duplex = 2;
        return VESK_OK;
    }

    // The writes of the frames since the last call to PHY registers 29 and 30, as (register, value).
    static std::vector<std::pair<unsigned, u16>> DebugWrites() {
        // The frame log is only read here, not emptied. A test that wants the writes of one call
        // clears the log with clearMdioFrames() first, and can still walk the same frames
        // afterwards.
        std::vector<std::pair<unsigned, u16>> out;
        for (const auto& f : Legacy().mdioFrames()) {
            if (f.write && (f.reg == 29 || f.reg == 30)) {
                out.emplace_back(f.reg, f.data);
            }
        }
        return out;
    }
};

TEST_F(G102Test, SetUpResetsAndIdentifiesThePhyThroughThePins) {
    ASSERT_EQ(StartChip("g102"), VESK_OK);
    EXPECT_EQ(hw()->phy.type, vesk_phy_m88);
    EXPECT_EQ(hw()->phy.id, VESK_M88_PHY_ID_0C50);
    EXPECT_EQ(Legacy().phy().hardwareResets(), 1u) << "the reset pin, not CTRL bit 31";
    u16 value = 0;
    ASSERT_EQ(vesk_read_phy_reg(hw(), 3, &value), VESK_OK);
    EXPECT_EQ(value, 0x0C50);
    // Exactly one frame, the read of register 3 above: StartChip hands over an empty log although
    // identifying the PHY used the pins too.
    EXPECT_EQ(Legacy().mdioFrames().size(), 1u);
    EXPECT_TRUE(Legacy().phyPorts().mdioLog().empty()) << "the g102 has no MDI control register";

    // The PHY ID is checked against the chip, so a PHY that answers correctly but belongs to
    // another chip still fails the start.
    ASSERT_EQ(StartChip("g102", "phy_id = 0x01410C30"), VESK_E_PHY) << "the g103's PHY on a g102";
    ASSERT_EQ(StartChip("g103", "", nullptr, true, 0xB1B3), VESK_OK);
    EXPECT_EQ(hw()->phy.id, VESK_M88_PHY_ID_0C30);
    ASSERT_EQ(vesk_read_phy_reg(hw(), 2, &value), VESK_OK);
    // Register 2 holds the upper half of the ID and register 3 the lower: 0x0141 and 0x0C30 make
    // 0x01410C30.
    EXPECT_EQ(value, 0x0141);
    EXPECT_EQ(Legacy().phyPorts().mdioLog().size(), 1u) << "the g103 uses the MDI control register";
    EXPECT_TRUE(Legacy().mdioFrames().empty());
}

TEST_F(G102Test, ReadAndWriteFramesOnThePins) {
    ASSERT_EQ(StartChip("g102"), VESK_OK);
    u16 value = 0;
    ASSERT_EQ(vesk_read_phy_reg_g102(hw(), 2, &value), VESK_OK);
    EXPECT_EQ(value, 0x0141);
    ASSERT_EQ(Legacy().mdioFrames().size(), 1u);
    // The 14 bits of 0x1822 are 01 (start), 10 (read), 00001 (PHY 1) and 00010 (register 2). The
    // driver's part ends there, because in a read the PHY drives the data.
    EXPECT_EQ(Legacy().mdioFrames()[0].driven, Joined(Preamble(), Bits(0x1822, 14)));

    // Drops the read frame, so that index 0 below is the write.
    Legacy().clearMdioFrames();
    ASSERT_EQ(vesk_write_phy_reg_g102(hw(), 0, 0x1234), VESK_OK);
    ASSERT_EQ(Legacy().mdioFrames().size(), 1u);
    // A write is driven to its end. 0x50821234 is 01 (start), 01 (write), 00001 (PHY 1), 00000
    // (register 0), 10 (turnaround) and then the data 0x1234.
    EXPECT_EQ(Legacy().mdioFrames()[0].driven, Joined(Preamble(), Bits(0x50821234, 32)));
    EXPECT_TRUE(Legacy().mdioFrames()[0].write);

    ASSERT_EQ(vesk_write_phy_reg_g102(hw(), 4, 0x01E1), VESK_OK);
    ASSERT_EQ(vesk_read_phy_reg_g102(hw(), 4, &value), VESK_OK);
    EXPECT_EQ(value, 0x01E1) << "what was written is read back";
    EXPECT_EQ(Legacy().phy().peek(0, 4), 0x01E1);

    // 31 is the highest number the 5-bit register field can hold and must still be accepted; 32 is
    // the first one refused.
    ASSERT_EQ(vesk_read_phy_reg_g102(hw(), 31, &value), VESK_OK);
    // The pins are driven through CTRL, so with the log emptied here a single bit of a refused
    // frame would show up as a register write.
    RegisterWrites().clear();
    EXPECT_EQ(vesk_read_phy_reg_g102(hw(), 32, &value), VESK_E_PARAM);
    EXPECT_EQ(vesk_write_phy_reg_g102(hw(), 32, 0), VESK_E_PARAM);
    EXPECT_TRUE(RegisterWrites().empty()) << "CTRL is not touched";
    EXPECT_TRUE(Has(Messages(), "vesk_read_phy_reg_g102: PHY Address 32 is out of range"));

    // A PHY address wider than its 5 bits would reach PHY 1 (or another operation) instead: refused too.
    hw()->phy.addr = 33;
    EXPECT_EQ(vesk_write_phy_reg_g102(hw(), 4, 0x0000), VESK_E_PARAM);
    EXPECT_EQ(vesk_read_phy_reg_g102(hw(), 4, &value), VESK_E_PARAM);
    EXPECT_TRUE(RegisterWrites().empty()) << "CTRL is not touched";
    // Register 4 still holds the value written earlier, so the refused write of 0x0000 did not get
    // through under a shortened address.
    EXPECT_EQ(Legacy().phy().peek(0, 4), 0x01E1);
    EXPECT_TRUE(Has(Messages(), "vesk_write_phy_reg_g102: PHY Address 33 is out of range"));
}

TEST_F(G102Test, PhyResetPinHoldsThePhyTenMilliseconds) {
    ASSERT_EQ(StartChip("g102"), VESK_OK);
    // Starting the chip has already pulsed the reset pin, so the test compares with this count and
    // not with zero.
    const unsigned before = Legacy().phy().hardwareResets();
    ASSERT_EQ(vesk_phy_hw_reset_g102(hw()), VESK_OK);
    const std::vector<u32> ext = WritesTo(VESK_CTRL_EXT);
    ASSERT_EQ(ext.size(), 2u);
    // The mask covers two bits: 0x100 makes the pin an output and 0x010 is its level. The output
    // bit is set in both writes; only the level changes.
    EXPECT_EQ(ext[0] & 0x110u, 0x100u) << "pin driven low";
    EXPECT_EQ(ext[1] & 0x110u, 0x110u) << "pin released";
    EXPECT_EQ(Legacy().phy().hardwareResets(), before + 1);
    // 10,000,000 ns is 10 ms, measured by the model between the two writes.
    EXPECT_GE(Legacy().phy().lastResetHoldNs(), 10000000u);
    EXPECT_FALSE(Legacy().phyResetPinHeld());
}

TEST_F(G102Test, ForcedTenMegabitRestartsTheTransmitter) {
    ASSERT_EQ(StartChip("g102"), VESK_OK);
    hw()->mac.autoneg = false;
    hw()->mac.forced_link_mode = VESK_FORCED_100_FULL;
    ASSERT_EQ(vesk_phy_force_speed_duplex_g102(hw()), VESK_OK);
    EXPECT_TRUE(DebugWrites().empty()) << "100 Mb/s leaves registers 29 and 30 alone";

    Legacy().clearMdioFrames();
    hw()->mac.forced_link_mode = VESK_FORCED_10_FULL;
    const u64 start = NowUs();
    EXPECT_EQ(vesk_phy_force_speed_duplex_g102(hw()), VESK_OK);
    // The order matters, not only the values. Register 29 is set to 0x0019 ahead of the writes to
    // 30 and put back to 0x0000 after them, in two rounds: one write to 30 in the first, three in
    // the second.
    const std::vector<std::pair<unsigned, u16>> expected = {
        {29, 0x0019}, {30, 0xFFFF}, {29, 0x0000}, {29, 0x0019},
        {30, 0xFFF0}, {30, 0xFF00}, {30, 0x0000}, {29, 0x0000},
    };
    EXPECT_EQ(DebugWrites(), expected);
    // Register 1 keeps other bits than the link bit: all 20 pairs of reads, 100 ms apart, then 1 s.
    unsigned statusReads = 0;
    // Turns true at the first write of 0x0000 to register 29 and false at the second, so only the
    // status reads between the two rounds are counted. Writes of 0x0019 leave it alone.
    bool off = false;
    for (const auto& f : Legacy().mdioFrames()) {
        if (f.write && f.reg == 29) {
            off = f.data == 0x0000 ? !off : off;
        }
        statusReads += off && !f.write && f.reg == 1 ? 1 : 0;
    }
    // 20 rounds of two reads each. The wait runs to its limit and the call above still returns
    // VESK_OK.
    EXPECT_EQ(statusReads, 40u);
    // In microseconds: 20 waits of 100 ms, one of 1000 ms and three of 50 ms make 3150 ms, or
    // 3,150,000. It is a lower bound, so extra short delays do no harm.
    EXPECT_GE(NowUs() - start, (20u * 100u + 1000u + 3u * 50u) * 1000u);
}

TEST_F(G102Test, LinkSetUpTakesTheSoftwarePinDirectionsFromTheNvm) {
    std::vector<u16> image = vesktest::ChecksummedImage(64, {{0x0F, 0x00A0}});
    ASSERT_EQ(StartChip("g102", "", &image), VESK_OK);
    // Old contents that share no bit with the expected 0x0A00. If the set-up merged the NVM bits
    // into the register instead of replacing it, 0x0110 would still be there.
    Poke(VESK_CTRL_EXT, 0x00000110);
    ASSERT_EQ(vesk_setup_link_g102(hw()), VESK_OK);
    // The first write is the whole register from the NVM; the generic set-up that follows may drive the pins.
    ASSERT_FALSE(WritesTo(VESK_CTRL_EXT).empty());
    // The NVM value 0x00A0 lands four bits higher in the register, as 0x0A00.
    EXPECT_EQ(WritesTo(VESK_CTRL_EXT).front(), 0x00000A00u);

    hw()->nvm.size_words = 8; // word 0x0F cannot be read
    EXPECT_EQ(vesk_setup_link_g102(hw()), VESK_E_NVM);
    EXPECT_TRUE(Has(Messages(), "vesk_setup_link_g102: NVM Read Error"));
}

TEST_F(G102Test, CopperLinkCheckSwitchesStoreBadPacketsWithTheSpeed) {
    struct Case {
        u16 speed;
        bool sbpBefore;
        bool sbpAfter;
        bool rctlWritten;
    };
    // At 1000 store-bad-packets has to be on, at 100 off. The last two rows already have the
    // wanted state, and there the receive control register must not be written at all.
    const Case cases[] = {{100, true, false, true},
                          {1000, false, true, true},
                          {1000, true, true, false},
                          {100, false, false, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(StartChip("g102"), VESK_OK);
        AdvanceMs(3000); // the link comes up
        // Compatibility goes first: without it the next call would not take the store-bad-packets
        // setting.
        vesk_set_tbi_compatibility_g102(hw(), true);
        vesk_set_tbi_sbp_g102(hw(), c.sbpBefore);
        // Brings the register in line with the driver's own flag, so that each case starts from a
        // consistent state and a write means a real change.
        Poke(VESK_RCTL, c.sbpBefore ? VESK_RCTL_SBP : 0);
        hw()->mac.ops.get_link_up_info = StubLinkInfo;
        stubSpeed = c.speed;
        hw()->mac.autoneg = true;
        hw()->mac.link_check_pending = true;
        RegisterWrites().clear();
        EXPECT_EQ(vesk_check_for_link(hw()), VESK_OK);
        EXPECT_FALSE(hw()->mac.link_check_pending);
        EXPECT_EQ(vesk_tbi_sbp_enabled_g102(hw()), c.sbpAfter) << c.speed << " " << c.sbpBefore;
        EXPECT_EQ((Peek(VESK_RCTL) & VESK_RCTL_SBP) != 0, c.sbpAfter);
        EXPECT_EQ(Wrote(VESK_RCTL), c.rctlWritten);
    }
}

TEST_F(G102Test, CopperLinkCheckWithForcedSpeedEndsWithConfigError) {
    ASSERT_EQ(StartChip("g102"), VESK_OK);
    hw()->mac.autoneg = false;
    hw()->mac.forced_link_mode = VESK_FORCED_100_FULL;
    ASSERT_EQ(vesk_phy_force_speed_duplex_g102(hw()), VESK_OK);
    AdvanceMs(3000);
    hw()->mac.link_check_pending = true;
    RegisterWrites().clear();
    EXPECT_EQ(vesk_check_for_link(hw()), VESK_E_CONFIG);
    // 100 Mb/s full duplex leaves the interrupt mask alone; the 10 Mb/s half duplex case below
    // does write it.
    EXPECT_FALSE(Wrote(VESK_IMS));

    hw()->mac.forced_link_mode = VESK_FORCED_10_HALF;
    hw()->mac.link_check_pending = true;
    // Two causes are pending, bits 2 and 3. Bit 2 is the link change, so only bit 3 (0x08) may be
    // raised again through ICS.
    Poke(VESK_ICR, 0x0000000C);
    EXPECT_EQ(vesk_check_for_link(hw()), VESK_E_CONFIG);
    EXPECT_EQ(WritesTo(VESK_ICS), std::vector<u32>{0x00000008u}) << "the link change is not raised again";
    EXPECT_EQ(WritesTo(VESK_IMS), std::vector<u32>{0x0000009Du});
}

TEST_F(G102Test, FibreIdOfTheG103HasNoPhy) {
    ASSERT_EQ(StartChip("g103", "", nullptr, true, 0x1009), VESK_OK);
    EXPECT_EQ(hw()->phy.media_type, vesk_media_type_fiber);
    EXPECT_EQ(hw()->phy.type, vesk_phy_none);
    // The slot still holds the null function, so a register access on this fibre part reaches no
    // MDIO code.
    EXPECT_EQ(hw()->phy.ops.read_reg, vesk_null_read_reg) << "no PHY slot changed";
    EXPECT_TRUE(
        Has(startMessages_, "vesk_set_tbi_compatibility_g102: TBI compatibility workaround for g102 only."));
}

TEST_F(G102Test, FibreLinkCheckForcesLinkOnTheSecondPassWithoutConfigWords) {
    ASSERT_EQ(StartChip("g103", "", nullptr, true, 0x1001), VESK_OK);
    // Bit 31 is the auto-negotiation enable. Forcing the link writes the word without it
    // (0x00000180), and ending the force writes the full word back.
    hw()->mac.tx_config_word = 0x80000180;
    EXPECT_EQ(vesk_check_for_link(hw()), VESK_OK);
    // The first pass without configuration words only sets this flag and gives the partner one
    // more interval; the second pass finds it set and forces the link.
    EXPECT_TRUE(hw()->mac.serdes_autoneg_failed);
    EXPECT_FALSE(Wrote(VESK_TXCW));
    EXPECT_EQ(vesk_check_for_link(hw()), VESK_OK);
    EXPECT_TRUE(
        Has(Messages(), "vesk_check_for_fiber_link_g102: NOT RXing /C/, disable AutoNeg and force link."));
    EXPECT_EQ(WritesTo(VESK_TXCW), std::vector<u32>{0x00000180u});
    // Compared with the mask itself, so both bits have to be set; a test for non-zero would pass
    // with one of them.
    EXPECT_EQ(Peek(VESK_CTRL) & 0x41u, 0x41u);

    // The partner's configuration words end the forcing.
    Legacy().legacyKnobs().rxConfigWords = true;
    // Removes the TXCW write of the forcing, so that the list checked below holds only the write
    // that ends it.
    RegisterWrites().clear();
    EXPECT_EQ(vesk_check_for_link(hw()), VESK_OK);
    EXPECT_TRUE(Has(Messages(), "RXing /C/, enable AutoNeg and stop forcing link."));
    EXPECT_EQ(WritesTo(VESK_TXCW), std::vector<u32>{0x80000180u});
    EXPECT_EQ(Peek(VESK_CTRL) & VESK_CTRL_SET_LINK_UP, 0u);
    EXPECT_TRUE(hw()->mac.serdes_link_up);

    // Without a signal nothing is forced.
    ASSERT_EQ(StartChip("g103", "fibre_signal = false", nullptr, true, 0x1001), VESK_OK);
    // Two passes again, the number that forced the link above. Without a signal the first one does
    // not even set the flag.
    EXPECT_EQ(vesk_check_for_link(hw()), VESK_OK);
    EXPECT_EQ(vesk_check_for_link(hw()), VESK_OK);
    EXPECT_FALSE(hw()->mac.serdes_autoneg_failed);
    EXPECT_FALSE(Wrote(VESK_TXCW));
    // A missing signal is not an error for the set-up: it returns VESK_OK and only logs the fact.
    EXPECT_EQ(vesk_setup_fiber_link_g102(hw()), VESK_OK);
    EXPECT_TRUE(Has(Messages(), "vesk_setup_fiber_link_g102: No signal detected"));
}

TEST_F(G102Test, OddVlanEntryOfTheG103RewritesThePrecedingOne) {
    ASSERT_EQ(StartChip("g103"), VESK_OK);
    // Entry n lies at 0x5600 + 4 * n, so this is entry 4, the neighbour of entry 5 at 0x5614. Its
    // value must come back unchanged in the second write.
    Poke(0x5610, 0xAAAA5555);
    vesk_write_vfta(hw(), 5, 0x00000055);
    EXPECT_EQ(RegisterWrites(), (std::vector<std::pair<u32, u32>>{{0x5614, 0x55}, {0x5610, 0xAAAA5555}}));
    RegisterWrites().clear();
    vesk_write_vfta(hw(), 4, 0x77);
    EXPECT_EQ(RegisterWrites(), (std::vector<std::pair<u32, u32>>{{0x5610, 0x77}}));

    RegisterWrites().clear();
    vesk_write_vfta(hw(), 129, 0x55); // past the 128 entries: 0x5804 is no VLAN filter
    EXPECT_TRUE(RegisterWrites().empty());

    ASSERT_EQ(StartChip("g102"), VESK_OK);
    vesk_write_vfta(hw(), 5, 0x55);
    EXPECT_EQ(RegisterWrites(), (std::vector<std::pair<u32, u32>>{{0x5614, 0x55}}));
}

TEST_F(G102Test, ResetsGoThroughTheirRoutesAndClearStoreBadPackets) {
    ASSERT_EQ(StartChip("g102"), VESK_OK);
    vesk_set_tbi_compatibility_g102(hw(), true);
    vesk_set_tbi_sbp_g102(hw(), true);
    ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
    // The reset drops store-bad-packets but keeps the compatibility setting it depends on.
    EXPECT_FALSE(vesk_tbi_sbp_enabled_g102(hw()));
    EXPECT_TRUE(vesk_tbi_compatibility_enabled_g102(hw()));
    EXPECT_EQ(Legacy().resetCounts().memory, 1u);

    ASSERT_EQ(StartChip("g103"), VESK_OK);
    ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
    // The g102 above took its reset through memory, while the g103 takes it through the I/O
    // window.
    EXPECT_EQ(Legacy().resetCounts().io, 1u);
    EXPECT_EQ(Legacy().resetCounts().ignored, 0u);
    EXPECT_EQ(Legacy().resetCount(), 1u);

    // A g103 without an I/O window cannot be reset: reported, not passed over as done.
    ASSERT_EQ(StartChip("g103"), VESK_OK);
    adapter_->IoBase = 0;
    EXPECT_EQ(vesk_reset_hw(hw()), VESK_E_CONFIG);
    EXPECT_EQ(Legacy().resetCount(), 0u);
    EXPECT_TRUE(Has(Messages(), "vesk_reset_hw_g102: Global reset through the I/O window failed"));
}

TEST_F(G102Test, LedPinLevels) {
    struct Case {
        const char* chip;
        u16 device;
        u32 onLevel;
    };
    // The level that lights the LED depends on chip and medium: high on the g102 and on the fibre
    // g103 (0x1001), low on the g103 with device ID 0xB1B3.
    for (const Case& c : {Case{"g102", 0xB1B1, VESK_CTRL_SWDPIN0}, Case{"g103", 0xB1B3, 0u},
                          Case{"g103", 0x1001, VESK_CTRL_SWDPIN0}}) {
        ASSERT_EQ(StartChip(c.chip, "", nullptr, true, c.device), VESK_OK);
        ASSERT_EQ(vesk_led_on(hw()), VESK_OK);
        EXPECT_EQ(Peek(VESK_CTRL) & (VESK_CTRL_SWDPIN0 | VESK_CTRL_SWDPIO0), c.onLevel | VESK_CTRL_SWDPIO0);
        ASSERT_EQ(vesk_led_off(hw()), VESK_OK);
        // The exclusive-or gives the opposite level for either polarity. SWDPIO0 stays set, since
        // the pin has to remain an output to hold the LED off.
        EXPECT_EQ(Peek(VESK_CTRL) & (VESK_CTRL_SWDPIN0 | VESK_CTRL_SWDPIO0),
                  (c.onLevel ^ VESK_CTRL_SWDPIN0) | VESK_CTRL_SWDPIO0);
    }
}

TEST_F(G102Test, TbiStatisticsCorrection) {
    struct Case {
        u32 length;
        u8 first;
        u8 second;
        u32 maxFrame;
        std::vector<std::pair<unsigned, int>> changes; // counter, change (beyond CRC -1 and good +1)
    };
    // The corrected length is one byte less. 65 becomes 64 and moves from counter 21 to 20; 128
    // becomes 127 and moves from 22 to 21; 1519 becomes 1518, no longer over the maximum, so
    // counter 35 goes down. The first two address bytes choose between counter 27 (FF FF,
    // broadcast) and 28 (odd first byte, multicast).
    const Case cases[] = {
        {65, 0x00, 0x1B, 1518, {{20, +1}, {21, -1}, {30, 64}}},
        {1523, 0x00, 0x1B, 1518, {{25, +1}, {30, 1522}}},
        {200, 0xFF, 0xFF, 1518, {{27, +1}, {30, 199}}},
        {200, 0x01, 0x00, 1518, {{28, +1}, {30, 199}}},
        {1519, 0x00, 0x00, 1518, {{35, -1}, {30, 1518}}},
        {128, 0x00, 0x00, 1518, {{21, +1}, {22, -1}, {30, 127}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(StartChip("g102"), VESK_OK);
        vesk_set_tbi_compatibility_g102(hw(), true);
        vesk_set_tbi_sbp_g102(hw(), true);
        // Starting all counters at 100 makes a decrease as visible as an increase, and comparing
        // the whole vector catches a change to a counter the case does not name.
        std::vector<u64> stats(VESK_TBI_STAT_ENTRIES, 100);
        const u8 destination[2] = {c.first, c.second};
        vesk_tbi_fix_statistics_g102(hw(), stats.data(), c.length, destination, c.maxFrame);
        std::vector<u64> expected(VESK_TBI_STAT_ENTRIES, 100);
        expected[VESK_TBI_STAT_CRC_ERRORS] = 99;
        expected[VESK_TBI_STAT_GOOD_PACKETS] = 101;
        for (const auto& [counter, change] : c.changes) {
            expected[counter] = static_cast<u64>(100 + change);
        }
        EXPECT_EQ(stats, expected) << c.length;
    }

    // An empty frame has nothing to correct; counters already at 0 are not wrapped.
    const u8 destination[2] = {0, 0};
    std::vector<u64> zero(VESK_TBI_STAT_ENTRIES, 0);
    // The chip still has both switches on from the last case, so it is the length that stops the
    // correction. Without that check 0 - 1 would wrap.
    vesk_tbi_fix_statistics_g102(hw(), zero.data(), 0, destination, 1518);
    EXPECT_EQ(zero, std::vector<u64>(VESK_TBI_STAT_ENTRIES, 0)) << "length 0";
    // The same frame as the first case, but with counters at 0: the two decreases are left out
    // while the increases still happen.
    vesk_tbi_fix_statistics_g102(hw(), zero.data(), 65, destination, 1518);
    EXPECT_EQ(zero[VESK_TBI_STAT_CRC_ERRORS], 0u);
    EXPECT_EQ(zero[21], 0u) << "the 65-127 bin";
    EXPECT_EQ(zero[20], 1u);
    EXPECT_EQ(zero[VESK_TBI_STAT_GOOD_OCTETS], 64u);

    vesk_set_tbi_sbp_g102(hw(), false);
    std::vector<u64> stats(VESK_TBI_STAT_ENTRIES, 100);
    vesk_tbi_fix_statistics_g102(hw(), stats.data(), 65, destination, 1518);
    EXPECT_EQ(stats, std::vector<u64>(VESK_TBI_STAT_ENTRIES, 100)) << "only with store-bad-packets on";
}

TEST_F(G102Test, TbiSwitchesAreTheG102s) {
    ASSERT_EQ(StartChip("g103"), VESK_OK);
    vesk_set_tbi_compatibility_g102(hw(), true);
    EXPECT_FALSE(vesk_tbi_compatibility_enabled_g102(hw()));
    vesk_disable_init_phy_g102(hw(), true);
    EXPECT_FALSE(vesk_init_phy_disabled_g102(hw()));

    ASSERT_EQ(StartChip("g102"), VESK_OK);
    // StartChip leaves compatibility off, so this request has no effect.
    vesk_set_tbi_sbp_g102(hw(), true);
    EXPECT_FALSE(vesk_tbi_sbp_enabled_g102(hw())) << "store-bad-packets needs TBI compatibility";
    vesk_disable_init_phy_g102(hw(), true);
    const unsigned resets = Legacy().phy().hardwareResets();
    EXPECT_EQ(vesk_init_phy_params(hw()), VESK_OK);
    EXPECT_EQ(Legacy().phy().hardwareResets(), resets) << "the PHY init skips the reset";
}

} // namespace
} // namespace legacytest
