// The hub parts' link power against the hub model: low-power link-up in D0 and D3 and on the platform
// hub's OEM bits, K1 over Duvlink with its gigabit workaround on the qrd PHYs, the Duvlink lock-loss
// workaround of the g116 and the PHY power-down workarounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "module0/shared/vesk_hub.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

// Each test changes the hardware structure or a register, calls one routine through hw(), and then
// judges the result from the simulated hub or from the log of register writes. The static helpers
// read the model directly, so a check does not depend on the driver's own PHY or Duvlink access.
class HubPowerTest : public hubtest::HubTest {
  protected:
    // Messages printed during boot and PHY identification are dropped here, so a later call to
    // Messages() returns only what the test itself caused. A failed ASSERT in this helper ends the
    // helper alone; the calling test carries on but is marked as failed.
    void BootWithPhy(vesk_mac_type type = vesk_g123) {
        Boot({}, "", type);
        ASSERT_EQ(vesk_init_phy_params(hw()), VESK_OK);
        (void)Messages();
    }
    static hwasim::gbe::GbePhy& Phy() { return Hub().phy(); }
    static u16 Dvlk(unsigned n) { return Hub().phyPorts().duvlinkRegister(n); }
    // Splits a packed driver offset into the page above VESK_PHY_PAGE_SHIFT and the register
    // number in the low five bits, which is the pair that peek() and poke() take. Tests that poke
    // page 768, register 25 read it back here as VESK_HUB_OEM_BITS.
    static u16 PhyReg(u32 offset) { return Phy().peek(offset >> VESK_PHY_PAGE_SHIFT, offset & 0x1F); }
};

// The advertised set has to match as a whole. 0x08 and 0x20 are both contained in the accepted
// 0x2F, yet neither sets the bit on its own. A refused set still returns VESK_OK, so only the
// register tells the cases apart.
TEST_F(HubPowerTest, D3LowPowerLinkUpOnlyForTheAdvertisementsThatAllowIt) {
    BootWithPhy(vesk_g116);
    struct Case {
        u16 advertised;
        bool set;
    };
    for (const Case c :
         {Case{0x2F, true}, Case{0x0F, true}, Case{0x03, true}, Case{0x08, false}, Case{0x20, false}}) {
        SCOPED_TRACE(c.advertised);
        // Cleared on every round, because the three accepted sets come first and their bit would
        // otherwise still be standing when 0x08 and 0x20 are checked.
        vesk_write_reg(hw(), VESK_PHY_CTRL, 0);
        hw()->phy.autoneg_advertised = c.advertised;
        EXPECT_EQ(vesk_set_d3_lplu_state_g116(hw(), true), VESK_OK);
        EXPECT_EQ((vesk_read_reg(hw(), VESK_PHY_CTRL) & VESK_PHY_CTRL_NON_D0_LPLU) != 0, c.set);
    }
    // Both low-power bits are set beforehand to show that switching D3 off clears its own bit and
    // keeps the D0 one.
    vesk_write_reg(hw(), VESK_PHY_CTRL, VESK_PHY_CTRL_NON_D0_LPLU | VESK_PHY_CTRL_D0_LPLU);
    EXPECT_EQ(vesk_set_d3_lplu_state_g116(hw(), false), VESK_OK);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_PHY_CTRL), VESK_PHY_CTRL_D0_LPLU);
}

TEST_F(HubPowerTest, D0LowPowerLinkUpSwitchesPhyControlButNotOnTheQef) {
    BootWithPhy(vesk_g116);
    vesk_write_reg(hw(), VESK_PHY_CTRL, 0);
    EXPECT_EQ(vesk_set_d0_lplu_state_g116(hw(), true), VESK_OK);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_PHY_CTRL), VESK_PHY_CTRL_D0_LPLU);
    EXPECT_EQ(vesk_set_d0_lplu_state_g116(hw(), false), VESK_OK);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_PHY_CTRL), 0u);
    // Changing only the PHY type isolates the exception: the same call that set the bit above now
    // returns VESK_OK and leaves the register at zero.
    hw()->phy.type = vesk_phy_qef;
    EXPECT_EQ(vesk_set_d0_lplu_state_g116(hw(), true), VESK_OK);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_PHY_CTRL), 0u);
}

TEST_F(HubPowerTest, PlatformHubLowPowerLinkUpRestartsNegotiationUnlessResetIsBlocked) {
    BootWithPhy();
    ASSERT_EQ(vesk_set_lplu_state_g119(hw(), true), VESK_OK);
    u16 oem = PhyReg(VESK_HUB_OEM_BITS);
    EXPECT_NE(oem & VESK_HUB_OEM_LPLU, 0);
    EXPECT_NE(oem & VESK_HUB_OEM_RESTART_AN, 0);

    // Removes the bits left by the first call, so a restart bit found below could only come from
    // the second one.
    Phy().poke(768, 25, 0);
    // A non-zero result means the PHY must not be reset. The call still has to succeed, but
    // without asking for a new negotiation, which would disturb the link.
    hw()->phy.ops.check_reset_block = [](vesk_hw*) -> s32 { return VESK_E_PHY; };
    ASSERT_EQ(vesk_set_lplu_state_g119(hw(), false), VESK_OK);
    oem = PhyReg(VESK_HUB_OEM_BITS);
    EXPECT_EQ(oem & (VESK_HUB_OEM_LPLU | VESK_HUB_OEM_RESTART_AN), 0);
}

TEST_F(HubPowerTest, ConfigureK1SwitchesDuvlinkAndRestoresTheControlRegisters) {
    BootWithPhy();
    // The PHY reset bit is masked out here and in the comparison below, so the check covers the
    // remaining control bits only.
    const u32 ctrl = vesk_read_reg(hw(), VESK_CTRL) & ~VESK_CTRL_PHY_RESET;
    const u32 ctrlExt = vesk_read_reg(hw(), VESK_CTRL_EXT);
    vesktest::RegisterWrites().clear();
    ASSERT_EQ(vesk_configure_k1_g116(hw(), true), VESK_OK);
    EXPECT_NE(Dvlk(VESK_DVLK_K1_CONFIG) & VESK_DVLK_K1_ENABLE, 0);
    // The speed bypass is set only for a moment and is gone again when the routine returns. The
    // final register values cannot show it, so the write log is searched for it.
    bool forced = false;
    for (const auto& [offset, value] : vesktest::RegisterWrites()) {
        if (offset == VESK_CTRL_EXT && (value & VESK_CTRL_EXT_SPEED_BYPASS) != 0) {
            forced = true;
        }
    }
    EXPECT_TRUE(forced);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_CTRL) & ~VESK_CTRL_PHY_RESET, ctrl);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_CTRL_EXT), ctrlExt);
    ASSERT_EQ(vesk_configure_k1_g116(hw(), false), VESK_OK);
    EXPECT_EQ(Dvlk(VESK_DVLK_K1_CONFIG) & VESK_DVLK_K1_ENABLE, 0);
}

// The link state picks the stall value, while K1 follows the permission. The two cases without
// link expect the same stall value but opposite K1 states.
TEST_F(HubPowerTest, GigabitK1WorkaroundFollowsLinkAndPermission) {
    BootWithPhy(vesk_g119);
    struct Case {
        bool link;
        bool permitted;
        u16 stall;
        bool k1;
    };
    for (const Case c : {Case{false, true, VESK_HUB_LINK_STALL_K1_NO_LINK, true},
                         Case{false, false, VESK_HUB_LINK_STALL_K1_NO_LINK, false},
                         Case{true, true, VESK_HUB_LINK_STALL_K1_LINK, true}}) {
        SCOPED_TRACE(testing::Message() << c.link << c.permitted);
        hw()->chip_data.g116.k1_permitted = c.permitted;
        // The first two cases expect the same stall value, so the register is cleared each round
        // to prove that the current call wrote it.
        Phy().poke(770, 19, 0);
        ASSERT_EQ(vesk_k1_gig_workaround_qrd(hw(), c.link), VESK_OK);
        EXPECT_EQ(PhyReg(VESK_HUB_LINK_STALL), c.stall);
        EXPECT_EQ((Dvlk(VESK_DVLK_K1_CONFIG) & VESK_DVLK_K1_ENABLE) != 0, c.k1);
    }
    // Other MAC types are left alone.
    hw()->mac.type = vesk_g121;
    // The last case left a stall value behind. With the register back at zero, a zero afterwards
    // means that the routine returned VESK_OK without writing it.
    Phy().poke(770, 19, 0);
    EXPECT_EQ(vesk_k1_gig_workaround_qrd(hw(), false), VESK_OK);
    EXPECT_EQ(PhyReg(VESK_HUB_LINK_STALL), 0);
}

TEST_F(HubPowerTest, LockLossGivesUpGigabitAfterTenResets) {
    // A qep_3 on the g116 with link, whose Duvlink lock never comes back.
    Boot({}, "phy = \"qep3\"\nautoneg_ms = 0\nlock_loss_resets = -1", vesk_g116);
    ASSERT_EQ(vesk_init_phy_params_g116(hw()), VESK_OK);
    ASSERT_EQ(hw()->phy.type, vesk_phy_qep_3);
    // The workaround does nothing unless this switch is on, as the last part of the test shows.
    vesk_set_dvlk_lock_loss_workaround_g116(hw(), true);
    EXPECT_TRUE(vesk_get_dvlk_lock_loss_workaround_g116(hw()));
    vesk_write_reg(hw(), VESK_PHY_CTRL, 0);
    // A known, non-zero starting value, so that the check after the downshift pulse can tell a
    // restored register from a cleared one.
    Hub().phyPorts().setDuvlinkRegister(VESK_DVLK_DIAG, 0x0001);
    // The reset counter runs on from boot, so the tests compare differences and not absolute
    // values.
    const unsigned resets = Phy().hardwareResets();
    // Ten resets with a wait of 5000 microseconds after each give the lower bound of 50000 used
    // below.
    const u64 before = NowUs();
    EXPECT_EQ(vesk_dvlk_lock_loss_workaround_g116(hw()), VESK_E_PHY);
    EXPECT_EQ(Phy().hardwareResets() - resets, 10u);
    // Five milliseconds after each reset, besides what the resets themselves take.
    EXPECT_GE(NowUs() - before, 50000u);
    // Giving up must disable gigabit both in D0 and outside it, so the two bits are compared
    // together; one of them alone would fail.
    EXPECT_EQ(vesk_read_reg(hw(), VESK_PHY_CTRL) &
                  (VESK_PHY_CTRL_NON_D0_GBE_DISABLE | VESK_PHY_CTRL_GBE_DISABLE),
              VESK_PHY_CTRL_NON_D0_GBE_DISABLE | VESK_PHY_CTRL_GBE_DISABLE);
    // The downshift pulse leaves Duvlink register 3 as it was.
    EXPECT_EQ(Dvlk(VESK_DVLK_DIAG), 0x0001);

    // A lock that comes back after three resets ends the workaround there.
    Hub().phyKnobs().lockLossResets = static_cast<std::int64_t>(Phy().hardwareResets()) + 3;
    // The failed run left both gigabit-disable bits set. They are cleared so that the check after
    // the successful run shows whether that run set them again.
    vesk_write_reg(hw(), VESK_PHY_CTRL, 0);
    // Puts the PHY through negotiation again after the ten resets. With autoneg_ms at 0 this needs
    // no waiting before the next call.
    Phy().renegotiate();
    // The knob above is a total and not an increment: with the counter at 10 it becomes 13, and
    // the lock returns after resets 11, 12 and 13, a difference of three.
    const unsigned start = Phy().hardwareResets();
    EXPECT_EQ(vesk_dvlk_lock_loss_workaround_g116(hw()), VESK_OK);
    EXPECT_EQ(Phy().hardwareResets() - start, 3u);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_PHY_CTRL) & VESK_PHY_CTRL_GBE_DISABLE, 0u);

    // Switched off, nothing happens.
    Hub().phyKnobs().lockLossResets = -1;
    vesk_set_dvlk_lock_loss_workaround_g116(hw(), false);
    // The lock is set never to return, so a VESK_OK with an unchanged counter can only come from
    // the switch being off.
    const unsigned off = Phy().hardwareResets();
    EXPECT_EQ(vesk_dvlk_lock_loss_workaround_g116(hw()), VESK_OK);
    EXPECT_EQ(Phy().hardwareResets(), off);
}

// The flag is written by hand in both directions. The setter must not turn it on, and the getter
// must answer false even while it is on, so each of them checks the MAC type for itself.
TEST_F(HubPowerTest, LockLossSwitchAppliesToTheG116Only) {
    BootWithPhy(vesk_g119);
    hw()->chip_data.g116.lock_loss_workaround_active = false;
    vesk_set_dvlk_lock_loss_workaround_g116(hw(), true);
    EXPECT_FALSE(hw()->chip_data.g116.lock_loss_workaround_active);
    hw()->chip_data.g116.lock_loss_workaround_active = true;
    EXPECT_FALSE(vesk_get_dvlk_lock_loss_workaround_g116(hw()));
    // Each message names the routine that refused.
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "vesk_set_dvlk_lock_loss_workaround_g116: Workaround applies to g116 only.",
                              "vesk_get_dvlk_lock_loss_workaround_g116: Workaround applies to g116 only."}));
}

// All routines run on a g123, including those that apply to another MAC only. Each must therefore
// print its entry line before a check of type or state can make it return early.
TEST_F(HubPowerTest, PowerRoutinesAnnounceThemselves) {
    BootWithPhy(vesk_g123);
    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY);
    (void)Messages();
    const u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    (void)vesk_set_d0_lplu_state_g116(hw(), false);
    (void)vesk_set_d3_lplu_state_g116(hw(), false);
    (void)vesk_set_lplu_state_g119(hw(), false);
    vesk_set_dvlk_lock_loss_workaround_g116(hw(), false);
    (void)vesk_get_dvlk_lock_loss_workaround_g116(hw());
    (void)vesk_dvlk_lock_loss_workaround_g116(hw());
    vesk_gig_downshift_workaround_g116(hw());
    vesk_qep3_phy_powerdown_workaround_g116(hw());
    (void)vesk_qrd_phy_powerdown_workaround_g116(hw());
    vesk_suspend_workarounds_g116(hw());
    (void)vesk_resume_workarounds_g119(hw());
    (void)vesk_rar_set_g120(hw(), address, 0);
    (void)vesk_rar_set_g121(hw(), address, 0);
    (void)vesk_calc_rx_da_crc(address);
    // Only the presence of each line is tested. Routines may call one another and print further
    // lines, so neither the order nor the total is fixed.
    const std::vector<std::string> lines = Messages();
    for (const char* routine :
         {"vesk_set_d0_lplu_state_g116", "vesk_set_d3_lplu_state_g116", "vesk_set_lplu_state_g119",
          "vesk_set_dvlk_lock_loss_workaround_g116", "vesk_get_dvlk_lock_loss_workaround_g116",
          "vesk_dvlk_lock_loss_workaround_g116", "vesk_gig_downshift_workaround_g116",
          "vesk_qep3_phy_powerdown_workaround_g116", "vesk_qrd_phy_powerdown_workaround_g116",
          "vesk_suspend_workarounds_g116", "vesk_resume_workarounds_g119", "vesk_rar_set_g120",
          "vesk_rar_set_g121", "vesk_calc_rx_da_crc"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("Entering ") + routine), lines.end())
            << routine;
    }
}

// The voltage-regulator register of the qep_3 cannot be read; every other access goes through.
s32 VrUnreadable(vesk_hw* hw, u32 offset, u16* data) {
    // Passing the other offsets to the regular reader keeps the rest of the routine working, so
    // the failure is confined to the one register.
    return offset == VESK_HUB_VR_CTRL ? VESK_E_PHY : vesk_read_phy_reg_qep(hw, offset, data);
}

// The routine makes up to two passes with a PHY reset between them. The first half of the test
// ends at the first pass, the second half needs both.
TEST_F(HubPowerTest, Qep3PowerDownShutsTheRegulatorDownAndWritesNothingItCouldNotRead) {
    Boot({}, "phy = \"qep3\"", vesk_g116);
    ASSERT_EQ(vesk_init_phy_params_g116(hw()), VESK_OK);
    ASSERT_EQ(hw()->phy.type, vesk_phy_qep_3);
    // VrUnreadable hands over to this same function, so installing it later changes the result for
    // the regulator register and for nothing else.
    ASSERT_EQ(hw()->phy.ops.read_reg, &vesk_read_phy_reg_qep);
    const u32 gigabitOff = VESK_PHY_CTRL_NON_D0_GBE_DISABLE | VESK_PHY_CTRL_GBE_DISABLE;

    // Bits outside the shutdown setting are given a pattern to preserve: 0x0055 combined with
    // 0x0200 gives the expected 0x0255.
    Phy().poke(776, 18, 0x0055);
    vesk_write_reg(hw(), VESK_PHY_CTRL, 0);
    vesktest::RegisterWrites().clear();
    vesk_qep3_phy_powerdown_workaround_g116(hw());
    EXPECT_EQ(PhyReg(VESK_HUB_VR_CTRL), 0x0255) << "shut down, the other bits kept";
    EXPECT_EQ(vesk_read_reg(hw(), VESK_PHY_CTRL) & gigabitOff, gigabitOff);
    // Writes to VESK_CTRL are allowed here as long as none carries the reset bit, so each logged
    // value is checked instead of requiring an empty log.
    for (const u32 ctrl : WritesTo(VESK_CTRL)) {
        EXPECT_EQ(ctrl & VESK_CTRL_PHY_RESET, 0u) << "shut down at the first pass: no PHY reset";
    }

    // Unreadable: both passes, a PHY reset between them, and the register is not overwritten with a value
    // never read.
    Phy().poke(776, 18, 0x0055);
    // Installed after the register was put back to 0x0055, since the first half left 0x0255 in it.
    // If the routine wrote in spite of the failed read, the pattern would change.
    hw()->phy.ops.read_reg = VrUnreadable;
    vesktest::RegisterWrites().clear();
    vesk_qep3_phy_powerdown_workaround_g116(hw());
    EXPECT_EQ(Phy().peek(776, 18), 0x0055);
    const std::vector<u32> ctrl = WritesTo(VESK_CTRL);
    // Exactly one reset: the first failed pass triggers it, and the second failed pass gives up
    // without another.
    EXPECT_EQ(std::count_if(ctrl.begin(), ctrl.end(), [](u32 v) { return (v & VESK_CTRL_PHY_RESET) != 0; }),
              1);
}

TEST_F(HubPowerTest, QrdPowerDownWritesTheOemBitsOnEarlyRevisionsOnly) {
    BootWithPhy(vesk_g119);
    // PHY type and revision are overridden by hand, because the workaround depends on both and the
    // booted model need not supply this pair.
    hw()->phy.type = vesk_phy_g137;
    // Revision 3 runs first, so the single clearing of the register serves both halves: it must
    // still be zero after revision 3 and hold the power-down value after revision 2.
    hw()->revision_id = 3;
    Phy().poke(768, 25, 0);
    EXPECT_EQ(vesk_qrd_phy_powerdown_workaround_g116(hw()), VESK_OK);
    EXPECT_EQ(PhyReg(VESK_HUB_OEM_BITS), 0);
    hw()->revision_id = 2;
    EXPECT_EQ(vesk_qrd_phy_powerdown_workaround_g116(hw()), VESK_OK);
    EXPECT_EQ(PhyReg(VESK_HUB_OEM_BITS), VESK_QRD_POWERDOWN_OEM_VALUE);
}

TEST_F(HubPowerTest, SuspendPreparesTheWakeUpAndResumeUndoesIt) {
    Boot({}, "phy = \"g132\"");
    ASSERT_EQ(vesk_init_phy_params(hw()), VESK_OK);
    ASSERT_EQ(hw()->phy.type, vesk_phy_g132);
    // A starting condition and not a result: what follows is expected from a hub that reports no
    // valid firmware.
    ASSERT_EQ(vesk_read_reg(hw(), VESK_FWSM) & VESK_FWSM_FW_VALID, 0u);
    // Both flags are fixed by hand, so the outcome does not depend on what initialisation chose
    // for them.
    hw()->chip_data.g116.eee_off = true;
    hw()->chip_data.g116.suspend_phy_setup_disabled = false;
    // This bit moves the opposite way to the others: suspend has to clear it and resume has to set
    // it again. It must be set beforehand for the first change to be visible.
    Phy().poke(772, 26, VESK_HUB_PHY_REG_772_26_BIT4);
    Hub().poke(VESK_HUB_CONFIG_BITS, VESK_HUB_CONFIG_SW_CONFIG_HUB); // the OEM bits are software's
    // Negotiation without delay gives an active gigabit link at once. The two assertions below
    // secure that state, without which the drop to 100 would prove nothing.
    Hub().phyKnobs().autonegNs = 0;
    Phy().renegotiate();
    ASSERT_EQ(Phy().speed(), 1000u);
    ASSERT_EQ(Phy().powerState(), hwasim::gbe::PhyPowerState::Active);
    vesk_suspend_workarounds_g116(hw());
    // The suspend's OEM bits take the PHY to a link without gigabit.
    EXPECT_NE(PhyReg(VESK_HUB_OEM_BITS) & VESK_HUB_OEM_GBE_DISABLE, 0);
    EXPECT_EQ(Phy().powerState(), hwasim::gbe::PhyPowerState::LowPower);
    EXPECT_EQ(Phy().speed(), 100u);
    EXPECT_NE(vesk_read_reg(hw(), VESK_PHY_CTRL) & VESK_PHY_CTRL_GBE_DISABLE, 0u);
    EXPECT_NE(PhyReg(VESK_HUB_PHY_REG_772_29) & VESK_HUB_PHY_REG_772_29_BIT1, 0);
    EXPECT_NE(PhyReg(VESK_HUB_PHY_REG_769_28) & VESK_HUB_PHY_REG_769_28_BIT12, 0);
    EXPECT_EQ(PhyReg(VESK_HUB_PHY_REG_772_26) & VESK_HUB_PHY_REG_772_26_BIT4, 0);
    // Page 800 holds the wake-up registers, which the model keeps behind an accessor of their own,
    // so PhyReg() is not used for it.
    EXPECT_NE(Phy().wakeupRegister(70) & VESK_HUB_PHY_REG_800_70_BIT7, 0);

    EXPECT_EQ(vesk_resume_workarounds_g119(hw()), VESK_OK);
    EXPECT_EQ(Phy().powerState(), hwasim::gbe::PhyPowerState::Active) << "the D0 OEM bits are back";
    EXPECT_EQ(PhyReg(VESK_HUB_PHY_REG_772_29) & VESK_HUB_PHY_REG_772_29_BIT1, 0);
    EXPECT_NE(PhyReg(VESK_HUB_PHY_REG_772_26) & VESK_HUB_PHY_REG_772_26_BIT4, 0);
    // The whole wake-up register must be zero after the resume, not just the bit that the suspend
    // had set.
    EXPECT_EQ(Phy().wakeupRegister(70), 0);
}

TEST_F(HubPowerTest, ReceiveAddressesRespectTheFirmwareLockCount) {
    Boot({}, "", vesk_g121);
    ASSERT_EQ(hw()->mac.rar_count, 12u);
    const u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        u32 lockedEntries;
        std::vector<u32> accepted;
    };
    // Entry 0 is open in each case. A count of 3 opens entries 1 to 3 as well, a count of 1 opens
    // no further entry, and 0 means no lock, so all twelve can be written.
    for (const Case& c :
         {Case{3, {0, 1, 2, 3}}, Case{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, Case{1, {0}}}) {
        SCOPED_TRACE(c.lockedEntries);
        Hub().poke(VESK_FWSM, c.lockedEntries << VESK_FWSM_WLOCK_MAC_SHIFT);
        // Runs one past the twelve entries, so index 12 has to be refused even when nothing is
        // locked.
        for (u32 index = 0; index < 13; index++) {
            const bool ok = std::find(c.accepted.begin(), c.accepted.end(), index) != c.accepted.end();
            EXPECT_EQ(vesk_rar_set_g121(hw(), address, index), ok ? VESK_OK : VESK_E_CONFIG) << index;
            if (ok) {
                // The last two address bytes, 0x44 and 0x55, are stored low byte first as 0x5544,
                // and bit 31 marks the entry as valid. Entries lie eight bytes apart.
                EXPECT_EQ(vesk_read_reg(hw(), VESK_RX_ADDR_HIGH0 + 8 * index), 0x80005544u);
            }
        }
    }
    (void)Messages();
    EXPECT_EQ(vesk_rar_set_g121(hw(), address, 12), VESK_E_CONFIG);
    const std::vector<std::string> messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "vesk_rar_set_g121: Failed to write receive address at index 12"),
              messages.end());
    // Lifts the lock left by the last case, under which index 2 would be refused.
    Hub().poke(VESK_FWSM, 0);
    const u8 zero[6] = {};
    ASSERT_EQ(vesk_rar_set_g121(hw(), zero, 2), VESK_OK);
    // Index 2 lies at offset 16 and held a valid entry from the loop. An all-zero address must
    // clear it without setting the valid bit.
    EXPECT_EQ(vesk_read_reg(hw(), VESK_RX_ADDR_HIGH0 + 16), 0u);
    EXPECT_EQ(vesk_calc_rx_da_crc(zero), 0xB1C2A1A3u);
}

TEST_F(HubPowerTest, SharedReceiveAddressesOfTheG120) {
    Boot({}, "", vesk_g120);
    ASSERT_EQ(hw()->mac.rar_count, 5u);
    const u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(vesk_rar_set_g120(hw(), address, 1), VESK_OK);
    // The first four address bytes go into the low register with the first byte lowest, so 02 11
    // 22 33 reads as 0x33221102. The high register takes the other two and the valid bit.
    EXPECT_EQ(vesk_read_reg(hw(), VESK_SHRA_LOW0 + 8), 0x33221102u);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_SHRA_HIGH0 + 8), 0x80005544u);
    // With five entries the last index is 4, so the count itself is already out of range.
    EXPECT_EQ(vesk_rar_set_g120(hw(), address, 5), VESK_E_CONFIG);
}

} // namespace
