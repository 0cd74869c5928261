// Generic link set-up and flow control of the gigabit shared code on the simulated controller: the
// flow-control defaults from the NVM and the pause-frame registers, the TX_CONFIG word per mode,
// forcing the MAC's pause bits, the resolution after link-up against a copper PHY and an internal
// serdes, the fibre and serdes bring-up and link checks against the simulated link partner, and speed
// and duplex reporting.
#include <algorithm>

#include "module0/shared/vesk_link.h"
#include "phy_fixture.h"

namespace {

using phytest::PhyTest;
using vesktest::ChecksummedImage;
using vesktest::RegisterWrites;

// Compares whole lines, including the routine name in front, and ignores both position and other
// messages.
bool Contains(const std::vector<std::string>& messages, const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) != messages.end();
}

// Offers two starting points, a controller with a chosen NVM word and a fibre or serdes port with
// a simulated partner. Both end in a state with generic link operations and an empty write log.
// Copper tests use StartPhy() from the base class and then call Link() themselves.
class VeskLinkTest : public PhyTest {
  protected:
    // A controller whose EEPROM holds `word0f` at word 0x0F (read through EERD), the generic link
    // operations installed as a chip file would.
    void StartWithWord(u16 word0f, const std::string& keys = "") {
        const std::vector<u16> image = ChecksummedImage(64, {{0x0F, word0f}});
        // Tests call this helper in loops, so the structure is zeroed to keep modes and flags of
        // the previous case out. It has to happen before Start() and UseEeprom(), or their set-up
        // would be lost.
        std::memset(hw(), 0, sizeof(vesk_hw));
        Start(keys, &image);
        UseEeprom(vesk_nvm_eeprom_spi, 64, 8);
        // Assigned after UseEeprom(), so the word is read through EERD whatever reader that call
        // set up.
        hw()->nvm.ops.read = vesk_read_nvm_eerd;
        Link();
    }

    // A fibre or serdes port against the simulated partner.
    void StartSerdes(const std::string& media, const std::string& keys = "") {
        // Zeroed first for the same reason as in StartWithWord(): several tests start a second or
        // third port within one body.
        std::memset(hw(), 0, sizeof(vesk_hw));
        Start("media = \"" + media + "\"\n" + keys);
        hw()->mac.type = vesk_g124;
        // The generic defaults go in first, then Link(), then the choices for the medium. In
        // another order the later defaults would overwrite the specific operations.
        vesk_init_mac_ops_generic(hw());
        vesk_init_phy_ops_generic(hw());
        Link();
        // Any media text other than "fiber" is treated as an internal serdes, here and in the
        // choice of link check below.
        hw()->phy.media_type = media == "fiber" ? vesk_media_type_fiber : vesk_media_type_internal_serdes;
        hw()->mac.ops.check_for_link =
            media == "fiber" ? vesk_check_for_fiber_link_generic : vesk_check_for_serdes_link_generic;
        // Link() has just installed the copper variant, so this assignment must follow it.
        hw()->mac.ops.get_link_up_info = vesk_get_speed_and_duplex_fiber_serdes_generic;
        hw()->mac.autoneg = true;
        (void)Messages();
    }

    // Besides installing the operations it clears the write log, so each test sees only writes
    // made after its set-up. Without a reset-block callback, link set-up is not held back.
    void Link() {
        hw()->mac.ops.setup_link = vesk_setup_link_generic;
        hw()->mac.ops.get_link_up_info = vesk_get_speed_and_duplex_copper_generic;
        hw()->phy.ops.check_reset_block = nullptr;
        RegisterWrites().clear();
    }

    // The register writes so far, without those of the NVM word reads.
    static std::vector<std::pair<u32, u32>> LinkWrites() {
        std::vector<std::pair<u32, u32>> out;
        for (const auto& w : RegisterWrites()) {
            // A word read through EERD starts with a write to that register. Leaving those out
            // lets a test compare the exact sequence of link writes.
            if (w.first != VESK_EERD) {
                out.push_back(w);
            }
        }
        return out;
    }

    // Looks into the model without a driver access, while ReadReg() below goes through the
    // driver's register read.
    static u32 Reg(u32 offset) { return Mac().peek(offset); }
    u32 ReadReg(u32 offset) { return vesk_read_reg(hw(), offset); }
};

// ---- defaults, registers, commit and forcing
// ----------------------------------------------------------------------------

TEST_F(VeskLinkTest, DefaultModeFromNvmWordThenRegistersAndTxConfig) {
    StartWithWord(0x2000); // bits 13-12 = 2: transmit pause only
    // The default value is a request and not a real mode: it makes link set-up fetch the mode from
    // the NVM and replace it.
    hw()->fc.wanted_mode = vesk_fc_default;
    hw()->fc.pause_quanta = 0x0680;
    hw()->fc.xon_threshold = 0x2000;
    hw()->fc.xoff_threshold = 0x2800;
    hw()->fc.xon_enabled = true;
    ASSERT_EQ(vesk_setup_link_generic(hw()), VESK_OK);
    EXPECT_EQ(hw()->fc.wanted_mode, vesk_fc_tx_pause);
    EXPECT_EQ(hw()->fc.current_mode, vesk_fc_tx_pause);
    EXPECT_TRUE(Contains(Messages(), "vesk_setup_link_generic: After fix-ups FlowControl is now = 2"));
    // Type 0x8808 and the multicast address identify pause frames; the address is stored low byte
    // first across the two registers. The low threshold is 0x2000 with bit 31 added because
    // xon_enabled is true, and the high one is written as given.
    const std::vector<std::pair<u32, u32>> expected = {
        {VESK_FC_TYPE, 0x8808},  {VESK_FC_ADDR_HIGH, 0x0100},  {VESK_FC_ADDR_LOW, 0x00C28001},
        {VESK_FC_TIMER, 0x0680}, {VESK_FC_RX_LOW, 0x80002000}, {VESK_FC_RX_HIGH, 0x2800},
    };
    EXPECT_EQ(LinkWrites(), expected) << "in this order, nothing else";
    EXPECT_EQ(Reg(VESK_FC_RX_LOW), 0x80002000u);

    ASSERT_EQ(vesk_commit_fc_settings_generic(hw()), VESK_OK);
    // Bit 31 enables negotiation and 0x20 offers full duplex. Transmit pause adds only the
    // asymmetric bit 0x100, which makes 0x80000120.
    EXPECT_EQ(Reg(VESK_TXCW), 0x80000120u);
    EXPECT_EQ(hw()->mac.tx_config_word, 0x80000120u);

    // Receive pause only: the thresholds are cleared.
    hw()->fc.current_mode = vesk_fc_rx_pause;
    ASSERT_EQ(vesk_set_fc_watermarks_generic(hw()), VESK_OK);
    // Both registers held thresholds from the set-up above, so the zeros show that they were
    // really written. Thresholds matter only when this end sends pause frames.
    EXPECT_EQ(Reg(VESK_FC_RX_LOW), 0u);
    EXPECT_EQ(Reg(VESK_FC_RX_HIGH), 0u);
}

// Only bits 13 and 12 count: 0 gives no pause, 2 gives transmit pause, and the remaining values
// give full. 0x3CFF masks to 0x3000 and is therefore full in spite of its other bits.
TEST_F(VeskLinkTest, NvmPauseBitsAndAnUnreadableWord) {
    const struct {
        u16 word;
        vesk_pause_mode mode;
    } cases[] = {
        {0x0000, vesk_fc_none}, {0x1000, vesk_fc_full}, {0x2000, vesk_fc_tx_pause}, {0x3CFF, vesk_fc_full}};
    for (const auto& c : cases) {
        StartWithWord(c.word);
        hw()->fc.wanted_mode = vesk_fc_default;
        EXPECT_EQ(vesk_set_default_fc_generic(hw()), VESK_OK);
        EXPECT_EQ(hw()->fc.wanted_mode, c.mode) << std::hex << c.word;
    }

    // With the read timing out, the word's content cannot matter: 0x0000 would have meant no
    // pause, yet the mode ends up as full.
    StartWithWord(0x0000, "eerd_timeout = true");
    hw()->fc.wanted_mode = vesk_fc_default;
    EXPECT_EQ(vesk_set_default_fc_generic(hw()), VESK_E_NVM);
    EXPECT_EQ(hw()->fc.wanted_mode, vesk_fc_full) << "an unreadable word gives full flow control";
    // The failed call has replaced the default with full, so the default is put back to make link
    // set-up consult the NVM again.
    hw()->fc.wanted_mode = vesk_fc_default;
    RegisterWrites().clear();
    EXPECT_EQ(vesk_setup_link_generic(hw()), VESK_E_NVM) << "link set-up stops at the failure";
    EXPECT_TRUE(LinkWrites().empty());
}

TEST_F(VeskLinkTest, PortSectionWordOfTheSecondPortOfAG127) {
    // The second port's words start at 0x80, so its copy of word 0x0F is at 0x8F. The two words
    // differ, so the resulting mode shows which one was read, and the image has 256 words so that
    // 0x8F exists.
    const std::vector<u16> image = ChecksummedImage(256, {{0x0F, 0x0000}, {0x8F, 0x2000}});
    Start("", &image);
    UseEeprom(vesk_nvm_eeprom_spi, 256, 8);
    hw()->nvm.ops.read = vesk_read_nvm_eerd;
    hw()->mac.type = vesk_g127;
    hw()->bus.function = 1;
    ASSERT_EQ(vesk_set_default_fc_generic(hw()), VESK_OK);
    EXPECT_EQ(hw()->fc.wanted_mode, vesk_fc_tx_pause);
    hw()->bus.function = 0;
    ASSERT_EQ(vesk_set_default_fc_generic(hw()), VESK_OK);
    EXPECT_EQ(hw()->fc.wanted_mode, vesk_fc_none);
}

TEST_F(VeskLinkTest, BlockedPhyResetLeavesTheLinkAlone) {
    // This word would turn the default into full flow control if it were read, so an unchanged
    // default proves that the NVM was not consulted.
    StartWithWord(0x3000);
    hw()->phy.ops.check_reset_block = [](vesk_hw*) -> s32 { return VESK_PHY_RESET_BLOCKED; };
    hw()->fc.wanted_mode = vesk_fc_default;
    EXPECT_EQ(vesk_setup_link_generic(hw()), VESK_OK);
    // The unfiltered log is used here, so even the EERD write of an NVM read would be noticed.
    EXPECT_TRUE(RegisterWrites().empty());
    EXPECT_EQ(hw()->fc.wanted_mode, vesk_fc_default) << "nothing read either";
}

TEST_F(VeskLinkTest, TxConfigAndCtrlPauseBitsPerMode) {
    StartWithWord(0);
    // Receive-only and full share the word 0x800001A0, because the pause bits cannot announce
    // receiving alone. The difference appears only in CTRL, where each direction has its own bit.
    const struct {
        vesk_pause_mode mode;
        u32 txcw;
        u32 ctrlPause;
    } cases[] = {
        {vesk_fc_none, 0x80000020, 0},
        {vesk_fc_rx_pause, 0x800001A0, VESK_CTRL_RX_PAUSE},
        {vesk_fc_tx_pause, 0x80000120, VESK_CTRL_TX_PAUSE},
        {vesk_fc_full, 0x800001A0, VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE},
    };
    // Both pause bits start set, so the first case has to clear them, while the duplex bit must
    // survive every change.
    vesk_write_reg(hw(), VESK_CTRL, VESK_CTRL_FULL_DUPLEX | VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE);
    for (const auto& c : cases) {
        hw()->fc.current_mode = c.mode;
        ASSERT_EQ(vesk_commit_fc_settings_generic(hw()), VESK_OK);
        EXPECT_EQ(Reg(VESK_TXCW), c.txcw);
        ASSERT_EQ(vesk_force_mac_fc_generic(hw()), VESK_OK);
        EXPECT_EQ(Reg(VESK_CTRL), VESK_CTRL_FULL_DUPLEX | c.ctrlPause) << "mode " << c.mode;
    }
    (void)Messages();
    // One past the highest mode, full, which is 3.
    hw()->fc.current_mode = static_cast<vesk_pause_mode>(4);
    RegisterWrites().clear();
    EXPECT_EQ(vesk_commit_fc_settings_generic(hw()), VESK_E_CONFIG);
    EXPECT_EQ(vesk_force_mac_fc_generic(hw()), VESK_E_CONFIG);
    // An invalid mode must be refused before anything is written, so neither TX_CONFIG nor CTRL is
    // left half changed.
    EXPECT_TRUE(RegisterWrites().empty());
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_commit_fc_settings_generic: Flow control param set incorrectly",
                                        "vesk_force_mac_fc_generic: hw->fc.current_mode = 4",
                                        "vesk_force_mac_fc_generic: Flow control param set incorrectly"}));
}

// ---- resolution after link-up
// ----------------------------------------------------------------------------------------

TEST_F(VeskLinkTest, CopperResolutionFromBothEndsAbilities) {
    // In register 4, 0x0400 is symmetric and 0x0800 asymmetric pause. Symmetric on both ends gives
    // full, or receive only if just that was wanted. Local 0x0800 against a partner with both
    // gives transmit only; local 0x0C00 against an asymmetric partner gives receive only. In the
    // half-duplex row the message still names receive pause, because the duplex check comes
    // afterwards and sets the mode to none.
    const struct {
        u16 local;        // register 4 pause bits
        unsigned partner; // partner_pause: 0 none, 1 symmetric, 2 asymmetric, 3 both
        vesk_pause_mode wanted;
        u32 status; // STATUS: bit 0 full duplex
        vesk_pause_mode resolved;
        const char* message;
    } cases[] = {
        {0x0C00, 3, vesk_fc_full, 0x81, vesk_fc_full, "Flow Control = FULL."},
        {0x0C00, 3, vesk_fc_rx_pause, 0x81, vesk_fc_rx_pause, "Flow Control = Rx PAUSE frames only."},
        {0x0800, 3, vesk_fc_full, 0x81, vesk_fc_tx_pause, "Flow Control = Tx PAUSE frames only."},
        {0x0C00, 2, vesk_fc_full, 0x81, vesk_fc_rx_pause, "Flow Control = Rx PAUSE frames only."},
        {0x0C00, 2, vesk_fc_full, 0x80, vesk_fc_none, "Flow Control = Rx PAUSE frames only."}, // half duplex
        {0x0000, 3, vesk_fc_full, 0x81, vesk_fc_none, "Flow Control = NONE."},
        {0x0800, 2, vesk_fc_full, 0x81, vesk_fc_none, "Flow Control = NONE."},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh PHY, so no negotiation result is carried over. Link() must follow
        // to install the generic operations.
        StartPhy("phy = \"m88\"\nautoneg_ms = 1", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
        Link();
        hw()->mac.autoneg = true;
        hw()->fc.wanted_mode = c.wanted;
        // Set before the restart below, so the negotiation runs against this partner.
        Knobs().partnerPause = c.partner;
        Mac().knobs().status = c.status;
        // The pause bits are added to the usual speed abilities: 0x01E1 with 0x0C00 gives 0x0DE1.
        ASSERT_EQ(vesk_write_phy_reg_m88(hw(), VESK_PHY_AUTONEG_ADV, static_cast<u16>(0x01E1 | c.local)),
                  VESK_OK);
        ASSERT_EQ(vesk_write_phy_reg_m88(hw(), VESK_PHY_CONTROL, 0x1200), VESK_OK); // restart
        // Five milliseconds cover the one that negotiation needs; without the wait the routine
        // would return before resolving anything.
        AdvanceMs(5);
        (void)Messages();
        ASSERT_EQ(vesk_config_fc_after_link_up_generic(hw()), VESK_OK);
        EXPECT_EQ(hw()->fc.current_mode, c.resolved) << std::hex << c.local << " " << c.partner;
        const u32 pause = Reg(VESK_CTRL) & (VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE);
        // The mode works as two bits, 1 for receive and 2 for transmit, so full (3) expects both
        // CTRL bits and none expects neither.
        EXPECT_EQ(pause,
                  (c.resolved & 1 ? VESK_CTRL_RX_PAUSE : 0u) | (c.resolved & 2 ? VESK_CTRL_TX_PAUSE : 0u));
        EXPECT_TRUE(Contains(Messages(), std::string("vesk_config_fc_after_link_up_generic: ") + c.message));
    }
}

TEST_F(VeskLinkTest, CopperResolutionWaitsForAutonegotiationAndReportsFailures) {
    StartPhy("phy = \"m88\"\nautoneg_ms = 100", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    Link();
    hw()->mac.autoneg = true;
    // A recognisable mode is stored first. The early return also gives VESK_OK, so only the
    // unchanged mode and the message show that nothing was resolved.
    hw()->fc.current_mode = vesk_fc_full;
    ASSERT_EQ(vesk_write_phy_reg_m88(hw(), VESK_PHY_CONTROL, 0x1200), VESK_OK);
    (void)Messages();
    EXPECT_EQ(vesk_config_fc_after_link_up_generic(hw()), VESK_OK);
    EXPECT_TRUE(Contains(Messages(),
                         "vesk_config_fc_after_link_up_generic: Copper PHY and Auto Neg has not completed."));
    EXPECT_EQ(hw()->fc.current_mode, vesk_fc_full) << "nothing resolved";

    // Well past the 100 milliseconds of negotiation, so the next call gets as far as asking for
    // speed and duplex, where the replaced callback fails.
    AdvanceMs(200);
    hw()->mac.ops.get_link_up_info = [](vesk_hw*, u16*, u16*) -> s32 { return VESK_E_PHY; };
    EXPECT_EQ(vesk_config_fc_after_link_up_generic(hw()), VESK_E_PHY);
    EXPECT_TRUE(
        Contains(Messages(), "vesk_config_fc_after_link_up_generic: Error getting link speed and duplex"));

    Knobs().mdicErrorNext = 1;
    EXPECT_EQ(vesk_config_fc_after_link_up_generic(hw()), VESK_E_PHY) << "a failed PHY read is returned";

    // A forced copper link (no autonegotiation) takes the mode as it stands.
    hw()->mac.autoneg = false;
    // Without negotiation there are no abilities to compare, so the stored transmit-only mode goes
    // straight into CTRL.
    hw()->fc.current_mode = vesk_fc_tx_pause;
    EXPECT_EQ(vesk_config_fc_after_link_up_generic(hw()), VESK_OK);
    EXPECT_EQ(Reg(VESK_CTRL) & (VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE), VESK_CTRL_TX_PAUSE);
    // An invalid mode is rejected while the pause bits are being forced, and the caller adds its
    // own message to that error.
    hw()->fc.current_mode = static_cast<vesk_pause_mode>(7);
    EXPECT_EQ(vesk_config_fc_after_link_up_generic(hw()), VESK_E_CONFIG);
    EXPECT_TRUE(
        Contains(Messages(), "vesk_config_fc_after_link_up_generic: Error forcing flow control settings"));
}

TEST_F(VeskLinkTest, SerdesResolutionFromThePcsRegisters) {
    // The partner offers asymmetric pause only. Against both bits at this end that resolves to
    // receive only, by the same rule as for copper.
    StartSerdes("serdes", "serdes_partner_pause = \"asymmetric\"\nserdes_autoneg_us = 100");
    hw()->fc.wanted_mode = vesk_fc_full;
    vesk_write_reg(hw(), VESK_PCS_ANADV, VESK_PCS_SYM_PAUSE | VESK_PCS_ASYM_PAUSE);
    // Bit 31 of this word turns negotiation on, and it then takes 100 microseconds. The call right
    // below comes before that time has passed.
    vesk_write_reg(hw(), VESK_TXCW, 0x800001A0);
    EXPECT_EQ(vesk_config_fc_after_link_up_generic(hw()), VESK_OK);
    EXPECT_TRUE(
        Contains(Messages(), "vesk_config_fc_after_link_up_generic: PCS Auto Neg has not completed."));
    // Flow control must not be forced in the PCS before the negotiation result is known.
    EXPECT_EQ(Reg(VESK_PCS_LCTL), 0u);

    // One millisecond is ten times the configured negotiation time.
    AdvanceMs(1);
    ASSERT_EQ(vesk_config_fc_after_link_up_generic(hw()), VESK_OK);
    EXPECT_EQ(hw()->fc.current_mode, vesk_fc_rx_pause);
    // The PCS has to be told to obey forced flow control, as the resolved pause bits are set by
    // software in CTRL.
    EXPECT_EQ(Reg(VESK_PCS_LCTL), VESK_PCS_LINK_CTRL_FORCE_FC);
    EXPECT_EQ(Reg(VESK_CTRL) & (VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE), VESK_CTRL_RX_PAUSE);
}

// ---- fibre and serdes
// ------------------------------------------------------------------------------------------------

TEST_F(VeskLinkTest, FibreBringUpAgainstANegotiatingPartnerNoPartnerAndAForcedOne) {
    // Negotiation takes 15 milliseconds, so the link is not there at once and set-up has to find
    // it by polling.
    StartSerdes("fiber", "serdes_autoneg_us = 15000");
    hw()->fc.current_mode = vesk_fc_full;
    ASSERT_EQ(vesk_setup_fiber_serdes_link_generic(hw()), VESK_OK);
    EXPECT_EQ(Reg(VESK_TXCW), 0x800001A0u);
    EXPECT_TRUE(Contains(Messages(), "vesk_poll_fiber_serdes_link_generic: Valid Link Found"));
    EXPECT_TRUE(Mac().serdes().autonegComplete());
    EXPECT_FALSE(hw()->mac.serdes_autoneg_failed);

    StartSerdes("fiber", "serdes_partner = \"none\"");
    // The reset bit is set by hand to make its release visible, which has to happen even when
    // there is no signal.
    vesk_write_reg(hw(), VESK_CTRL, VESK_CTRL_LINK_RESET);
    const u64 before = NowUs();
    ASSERT_EQ(vesk_setup_fiber_serdes_link_generic(hw()), VESK_OK);
    EXPECT_EQ(Reg(VESK_CTRL) & VESK_CTRL_LINK_RESET, 0u) << "the link reset is released";
    EXPECT_TRUE(Contains(Messages(), "vesk_setup_fiber_serdes_link_generic: No signal detected"));
    // Less than 10000 microseconds pass because set-up skips the poll on a fibre port without
    // signal.
    EXPECT_LT(NowUs() - before, 10000u) << "no poll";

    // A forced partner: the poll finds no link and the link check forces it at once (the poll has
    // already marked the negotiation failed).
    StartSerdes("fiber", "serdes_partner = \"forced\"");
    // Set-up succeeds although negotiation failed, since the link check called at the end of the
    // poll brings the link up by force.
    ASSERT_EQ(vesk_setup_fiber_serdes_link_generic(hw()), VESK_OK);
    const std::vector<std::string> messages = Messages();
    EXPECT_TRUE(
        Contains(messages, "vesk_poll_fiber_serdes_link_generic: Never got a valid link from auto-neg!!!"));
    EXPECT_TRUE(Contains(
        messages, "vesk_check_for_fiber_link_generic: NOT Rx'ing /C/, disable AutoNeg and force link."));
    // The poll set this flag, and the link check cleared it again once the link was forced.
    EXPECT_FALSE(hw()->mac.serdes_autoneg_failed);
    EXPECT_TRUE(Mac().serdes().linkUp());
    EXPECT_EQ(ReadReg(VESK_STATUS) & VESK_STATUS_LINK_UP, VESK_STATUS_LINK_UP);
}

TEST_F(VeskLinkTest, FailuresOfTheLinkCheckAndOfTheFlowControlAfterALinkChange) {
    StartSerdes("serdes", "serdes_partner = \"none\"");
    hw()->fc.current_mode = vesk_fc_full;
    // Replaces the link check that the poll falls back on. Unlike a fibre port, an internal serdes
    // is polled even without a partner, so the stub is reached.
    hw()->mac.ops.check_for_link = [](vesk_hw*) -> s32 { return VESK_E_PHY; };
    EXPECT_EQ(vesk_setup_fiber_serdes_link_generic(hw()), VESK_E_PHY);
    EXPECT_TRUE(hw()->mac.serdes_autoneg_failed) << "the flag stays set";
    EXPECT_TRUE(Contains(Messages(), "vesk_poll_fiber_serdes_link_generic: Error while checking for link"));

    // The second check without /C/ words forces the link; forcing the pause bits then fails.
    hw()->mac.serdes_autoneg_failed = true;
    hw()->fc.current_mode = static_cast<vesk_pause_mode>(9);
    EXPECT_EQ(vesk_check_for_serdes_link_generic(hw()), VESK_E_CONFIG);
    EXPECT_TRUE(Contains(Messages(), "vesk_check_for_serdes_link_generic: Error configuring flow control"));

    StartSerdes("serdes", "serdes_partner = \"none\"");
    // The mode is validated while the TX_CONFIG word is built, before the link is touched. The
    // loop below confirms that neither CTRL nor TX_CONFIG was written.
    hw()->fc.current_mode = static_cast<vesk_pause_mode>(9);
    EXPECT_EQ(vesk_setup_fiber_serdes_link_generic(hw()), VESK_E_CONFIG) << "the commit fails";
    for (const auto& w : RegisterWrites()) {
        EXPECT_TRUE(w.first != VESK_CTRL && w.first != VESK_TXCW) << "the link is left alone";
    }
}

TEST_F(VeskLinkTest, FibreForcesTheLinkOnTheSecondCheckAndNegotiatesAgainWhenConfigWordsReturn) {
    StartSerdes("fiber", "serdes_partner = \"forced\"\nserdes_autoneg_us = 100");
    hw()->fc.current_mode = vesk_fc_full;
    // Writes TX_CONFIG with negotiation enabled, the state from which the link check decides.
    ASSERT_EQ(vesk_commit_fc_settings_generic(hw()), VESK_OK);
    AdvanceMs(1);
    RegisterWrites().clear();

    ASSERT_EQ(vesk_check_for_fiber_link_generic(hw()), VESK_OK);
    EXPECT_TRUE(hw()->mac.serdes_autoneg_failed);
    // One check without link may simply be too early, so the first only sets the flag. Forcing
    // waits for a second check with the same finding.
    EXPECT_TRUE(RegisterWrites().empty()) << "the first check only remembers";
    EXPECT_FALSE(Mac().serdes().linkUp());

    ASSERT_EQ(vesk_check_for_fiber_link_generic(hw()), VESK_OK);
    EXPECT_TRUE(Contains(
        Messages(), "vesk_check_for_fiber_link_generic: NOT Rx'ing /C/, disable AutoNeg and force link."));
    // The same word as before without bit 31: 0x800001A0 becomes 0x000001A0, which stops
    // negotiation and keeps the advertised abilities.
    EXPECT_EQ(Reg(VESK_TXCW), 0x000001A0u);
    EXPECT_EQ(Reg(VESK_CTRL) &
                  (VESK_CTRL_SET_LINK_UP | VESK_CTRL_FULL_DUPLEX | VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE),
              VESK_CTRL_SET_LINK_UP | VESK_CTRL_FULL_DUPLEX | VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE)
        << "forced up, and the MAC's pause bits forced";
    EXPECT_TRUE(Mac().serdes().linkUp());

    // The partner starts negotiating: its /C/ words reach the forced link.
    Mac().serdes().knobs().partner = hwasim::gbe::SerdesPartner::Autoneg;
    // Changing the knob alone is not enough; this call makes the model act on the new partner.
    Mac().serdes().partnerChanged();
    ASSERT_EQ(vesk_check_for_fiber_link_generic(hw()), VESK_OK);
    EXPECT_TRUE(Contains(
        Messages(), "vesk_check_for_fiber_link_generic: Rx'ing /C/, enable AutoNeg and stop forcing link."));
    // Bit 31 is back, and the forced link-up bit in CTRL has to go along with it, since the two
    // settings exclude each other.
    EXPECT_EQ(Reg(VESK_TXCW), 0x800001A0u);
    EXPECT_EQ(Reg(VESK_CTRL) & VESK_CTRL_SET_LINK_UP, 0u);
    EXPECT_TRUE(hw()->mac.serdes_link_up);
    AdvanceMs(1);
    EXPECT_TRUE(Mac().serdes().autonegComplete());
}

TEST_F(VeskLinkTest, SerdesLinkCheckStates) {
    // The first two rows let negotiation run and differ only in the symbols received. The third
    // starts from a link that is already forced, which is reported as up without negotiation.
    const struct {
        const char* keys;
        bool forced; // CTRL bit 6 and TX_CONFIG without bit 31
        bool linkUp; // mac.serdes_link_up afterwards
        const char* message;
    } cases[] = {
        {"", false, true, "SERDES: Link up - autoneg completed successfully."},
        {"serdes_invalid_symbols = true", false, false,
         "SERDES: Link down - invalid codewords detected in autoneg."},
        {"serdes_partner = \"forced\"", true, true, "SERDES: Link up - forced."},
    };
    for (const auto& c : cases) {
        StartSerdes("serdes", std::string("serdes_autoneg_us = 100\n") + c.keys);
        // Starts from the opposite of the expected state, so the check passes only if the routine
        // really stores its finding.
        hw()->mac.serdes_link_up = !c.linkUp;
        if (c.forced) {
            vesk_write_reg(hw(), VESK_TXCW, 0x000001A0);
            vesk_write_reg(hw(), VESK_CTRL, VESK_CTRL_SET_LINK_UP | VESK_CTRL_FULL_DUPLEX);
        } else {
            vesk_write_reg(hw(), VESK_TXCW, 0x800001A0);
        }
        AdvanceMs(1);
        (void)Messages();
        ASSERT_EQ(vesk_check_for_serdes_link_generic(hw()), VESK_OK);
        EXPECT_EQ(hw()->mac.serdes_link_up, c.linkUp) << c.message;
        EXPECT_TRUE(Contains(Messages(), std::string("vesk_check_for_serdes_link_generic: ") + c.message));
    }

    // Negotiation still running: /C/ words arrive but the link is down.
    StartSerdes("serdes", "serdes_autoneg_us = 100");
    // No time is advanced after this write, so the 100 microseconds have not passed and
    // negotiation is still under way.
    vesk_write_reg(hw(), VESK_TXCW, 0x800001A0);
    hw()->mac.serdes_link_up = true;
    ASSERT_EQ(vesk_check_for_serdes_link_generic(hw()), VESK_OK);
    EXPECT_FALSE(hw()->mac.serdes_link_up);
    EXPECT_TRUE(
        Contains(Messages(), "vesk_check_for_serdes_link_generic: SERDES: Link down - autoneg failed"));
    // The partner's /C/ words are arriving, so this is not the case for forcing the link, and the
    // flag that leads there stays clear.
    EXPECT_FALSE(hw()->mac.serdes_autoneg_failed);
}

// ---- copper link check and speed/duplex
// ------------------------------------------------------------------------------

TEST_F(VeskLinkTest, CopperLinkCheckOnlyWhenPendingAndWithLink) {
    // Status 0x81 reports 1000 full duplex; in half duplex the resolution at the end would give no
    // flow control.
    StartPhy("phy = \"m88\"\nautoneg_ms = 50\nstatus = 0x81", vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
    Link();
    hw()->fc.wanted_mode = vesk_fc_full;
    hw()->mac.link_check_pending = false;
    EXPECT_EQ(vesk_check_for_copper_link_generic(hw()), VESK_OK);
    EXPECT_TRUE(Mdio().empty()) << "nothing pending: the PHY is not asked";

    hw()->mac.link_check_pending = true;
    ASSERT_EQ(vesk_write_phy_reg_m88(hw(), VESK_PHY_CONTROL, 0x1200), VESK_OK);
    EXPECT_EQ(vesk_check_for_copper_link_generic(hw()), VESK_OK);
    // The request stays pending without a link, so the next call asks the PHY again.
    EXPECT_TRUE(hw()->mac.link_check_pending) << "no link yet";

    AdvanceMs(100);
    hw()->mac.autoneg = false;
    // The link was found, so the request is cleared before the routine refuses to go on. With
    // forced speed and duplex there is nothing to resolve.
    EXPECT_EQ(vesk_check_for_copper_link_generic(hw()), VESK_E_CONFIG) << "link without autonegotiation";
    EXPECT_FALSE(hw()->mac.link_check_pending);

    // The refused call used up the request, so it is raised again for the full pass.
    hw()->mac.link_check_pending = true;
    hw()->mac.autoneg = true;
    // Cleared so that a non-zero collision field below must come from this check.
    vesk_write_reg(hw(), VESK_TX_CTRL, 0);
    ASSERT_EQ(vesk_check_for_copper_link_generic(hw()), VESK_OK);
    EXPECT_EQ(hw()->fc.current_mode, vesk_fc_full) << "both ends pause, full wanted";
    EXPECT_NE(Reg(VESK_TX_CTRL) & VESK_TX_CTRL_COLD_MASK, 0u) << "the collision distance is set";
}

TEST_F(VeskLinkTest, SpeedAndDuplexFromStatus) {
    // Bit 0 is duplex, 0x80 means 1000, 0x40 means 100, and neither means 10. The last two rows
    // share status 0x400081: its extra bit means 2500 on a g131 and is ignored on a g124.
    const struct {
        vesk_mac_type type;
        u32 status;
        u16 speed;
        u16 duplex;
        const char* speed_text;
        const char* duplex_text;
    } cases[] = {
        {vesk_g124, 0x81, 1000, VESK_FULL_DUPLEX, "1000 Mbs, ", "Full Duplex"},
        {vesk_g124, 0x40, 100, VESK_HALF_DUPLEX, "100 Mbs, ", "Half Duplex"},
        {vesk_g124, 0x01, 10, VESK_FULL_DUPLEX, "10 Mbs, ", "Full Duplex"},
        {vesk_g131, 0x400081, 2500, VESK_FULL_DUPLEX, "2500 Mbs, ", "Full Duplex"},
        {vesk_g124, 0x400081, 1000, VESK_FULL_DUPLEX, "1000 Mbs, ", "Full Duplex"},
    };
    StartWithWord(0);
    for (const auto& c : cases) {
        hw()->mac.type = c.type;
        Mac().knobs().status = c.status;
        u16 speed = 0;
        u16 duplex = 0;
        (void)Messages();
        ASSERT_EQ(vesk_get_speed_and_duplex_copper_generic(hw(), &speed, &duplex), VESK_OK);
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(duplex, c.duplex);
        // One line: the speed, then the duplex as a print of its own (with its own prefix).
        const std::vector<std::string> messages = Messages();
        // The two prints do not end up as separate entries, so the single line is checked at its
        // start for the speed and at its end for the duplex.
        ASSERT_EQ(messages.size(), 1u);
        const std::string head = std::string("vesk_get_speed_and_duplex_copper_generic: ") + c.speed_text;
        EXPECT_EQ(messages[0].substr(0, head.size()), head);
        EXPECT_TRUE(messages[0].ends_with(std::string(": ") + c.duplex_text)) << messages[0];
    }
    u16 speed = 0;
    u16 duplex = 0;
    // Fibre and serdes ports run at one setting only, so this variant reports 1000 full duplex
    // without decoding a speed.
    ASSERT_EQ(vesk_get_speed_and_duplex_fiber_serdes_generic(hw(), &speed, &duplex), VESK_OK);
    EXPECT_EQ(speed, 1000);
    EXPECT_EQ(duplex, VESK_FULL_DUPLEX);
}

} // namespace
