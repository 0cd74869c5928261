// The hub parts' link check and link power management against the hub model with a link partner of chosen
// speed and duplex: gap, EMI and PHY timing by speed and duplex on MAC types 24 and 26, K1 by PHY and by
// speed, EEE through the EMI registers, the latency tolerance encoding with the platform's limit and the
// OBFF high-water mark, the OBFF timer, the PHY wake-up copies of the receive addresses and the multicast
// table, and the jumbo-frame and lock-loss workarounds triggered and skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "module0/shared/vesk_hub.h"
#include "module0/shared/vesk_link.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

// One bit for each speed and duplex, so a partner given a single bit can only resolve to that
// mode. All five together make 0x2F, the partner that offers everything.
constexpr u32 k10Half = 0x01, k10Full = 0x02, k100Half = 0x04, k100Full = 0x08, k1000Full = 0x20;

// Tests follow one pattern: BootLinked, plant values that the routine must change or keep, run the
// link check or a routine under it, then read the model back. Each BootLinked boots anew, while
// Relink keeps the record and the registers and changes only the partner.
class HubLinkTest : public hubtest::HubTest {
  protected:
    // Boots MAC type `type` with `phy`, linked at once to a partner with the `partner` abilities, and sets
    // the record up for a link check.
    void BootLinked(vesk_mac_type type, const std::string& phy, u32 partner, const std::string& extra = "") {
        char keys[160];
        // Each key ends its own line because `extra` is appended directly behind them; an `extra`
        // with several keys needs its own line breaks too.
        std::snprintf(keys, sizeof keys, "phy = \"%s\"\nautoneg_ms = 0\nlink_partner = 0x%X\n", phy.c_str(),
                      static_cast<unsigned>(partner));
        Boot({}, keys + extra, type);
        // The install chose the platform-hub PHY set-up for the device id; the I/O hub's is its own.
        ASSERT_EQ(type <= vesk_g118 ? vesk_init_phy_params_g116(hw()) : vesk_init_phy_params(hw()), VESK_OK);
        // Without auto-negotiation the link check ends with VESK_E_CONFIG even when there is link.
        hw()->mac.autoneg = true;
        // A frame size of 0 makes the latency calculation, and with it the link check, fail with
        // "max_frame_size not set."
        hw()->mac.max_frame_size = 1518;
        // A check that finds link clears this flag, so Relink has to set it again for the next
        // one.
        hw()->mac.link_check_pending = true;
        (void)Messages();
    }
    // The boot key autoneg_ms = 0 still holds here, so the new link is there as soon as
    // renegotiate returns and the next check sees it.
    void Relink(u32 partner) {
        Hub().phyKnobs().partner = partner;
        Hub().phy().renegotiate();
        hw()->mac.link_check_pending = true;
    }
    static hwasim::gbe::GbePhy& Phy() { return Hub().phy(); }
    // A PHY offset carries the page above VESK_PHY_PAGE_SHIFT and the register number in its low 5
    // bits. Reading the model directly goes round the driver's own PHY access, so no acquire is
    // needed and the acquisition count stays as it was.
    static u16 PhyReg(u32 offset) { return Phy().peek(offset >> VESK_PHY_PAGE_SHIFT, offset & 0x1F); }
    static void SetPhyReg(u32 offset, u16 value) {
        Phy().poke(offset >> VESK_PHY_PAGE_SHIFT, offset & 0x1F, value);
    }
    // Matches a part of a line, so callers can leave out whatever the driver prints before or
    // after the text.
    static bool Said(const std::string& text) {
        for (const std::string& line : Messages()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The first value written to register `offset` since the log was cleared.
    static bool FirstWrite(u32 offset, u32* value) {
        // The log is in the order of writing, so this finds a routine's own write even if a later
        // step writes the same register again. Callers clear the log just before the routine under
        // test; when there is no match `*value` is left as it was.
        for (const auto& [o, v] : vesktest::RegisterWrites()) {
            if (o == offset) {
                *value = v;
                return true;
            }
        }
        return false;
    }
    static const std::vector<hwasim::gbe::GbeHubLink::LtrMessage>& Ltr() {
        return Hub().link().ltrMessages();
    }
};

TEST_F(HubLinkTest, LinkSetUpFixesFlowControlAndPreparesDuvlinkAndPhy) {
    BootLinked(vesk_g119, "g137", k1000Full);
    // The default mode is no final mode: set-up has to turn it into full flow control, which is
    // the 3 in the message checked below.
    hw()->fc.wanted_mode = vesk_fc_default;
    hw()->fc.pause_quanta = 0x0680;
    hw()->fc.xoff_refresh = 0x0340;
    // Bit 8 is planted to prove a read-modify-write: set-up adds the low six bits, 0x0100 | 0x003F
    // = 0x013F, and must not lose what was there.
    Hub().phyPorts().setDuvlinkRegister(VESK_DVLK_INBAND, 0x0100);
    vesk_write_reg(hw(), VESK_CTRL,
                   vesk_read_reg(hw(), VESK_CTRL) | VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX);
    // The forced speed and duplex bits set just above must be gone afterwards, as they would
    // override what auto-negotiation finds.
    ASSERT_EQ(vesk_setup_link(hw()), VESK_OK);
    EXPECT_EQ(hw()->fc.current_mode, vesk_fc_full);
    EXPECT_TRUE(Said("After fix-ups FlowControl is now = 3"));
    EXPECT_EQ(vesk_read_reg(hw(), VESK_FC_TIMER), 0x0680u);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_HUB_FC_REFRESH), 0x0340u);
    // The pause time goes to two places, the MAC's timer and the PHY's own register, and the two
    // must agree.
    EXPECT_EQ(PhyReg(VESK_HUB_PAUSE_QUANTA), 0x0680);
    EXPECT_EQ(Hub().phyPorts().duvlinkRegister(VESK_DVLK_TIMEOUTS), 0xFFFF);
    EXPECT_EQ(Hub().phyPorts().duvlinkRegister(VESK_DVLK_INBAND), 0x013F);
    const u32 ctrl = vesk_read_reg(hw(), VESK_CTRL);
    EXPECT_NE(ctrl & VESK_CTRL_SET_LINK_UP, 0u);
    EXPECT_EQ(ctrl & (VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX), 0u);

    // With the PHY reset blocked by the firmware, nothing is touched.
    hw()->fc.wanted_mode = vesk_fc_default;
    // Both values are chosen to give a run away: set-up would turn the mode into full and the
    // timer back into 0x0680.
    hw()->fc.current_mode = vesk_fc_none;
    vesk_write_reg(hw(), VESK_FC_TIMER, 0);
    hw()->phy.reset_blocked = true;
    // A blocked reset counts as success, so the caller can't tell from the status that no set-up
    // took place.
    EXPECT_EQ(vesk_setup_link(hw()), VESK_OK);
    EXPECT_EQ(hw()->fc.current_mode, vesk_fc_none);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_FC_TIMER), 0u);
}

TEST_F(HubLinkTest, GapEmiAndPhyTimingBySpeedAndDuplexOnTypes24And26) {
    struct Case {
        vesk_mac_type type;
        u32 partner;
        u32 gap;
        u16 emi;
    };
    // The gap is 0xFF at 10 Mb/s half duplex on both types. Only type 26 widens it to 0x0C, at 10
    // and 100 Mb/s full duplex; type 24 stays at 0x08 at 100 Mb/s full duplex, and so does type 26
    // at 100 Mb/s half duplex. The EMI value is 0 only for the 0xFF gap.
    const Case cases[] = {
        {vesk_g123, k10Half, 0xFF, 0},   {vesk_g121, k10Half, 0xFF, 0},   {vesk_g123, k10Full, 0x0C, 1},
        {vesk_g123, k100Full, 0x0C, 1},  {vesk_g121, k100Full, 0x08, 1},  {vesk_g123, k100Half, 0x08, 1},
        {vesk_g123, k1000Full, 0x08, 1}, {vesk_g121, k1000Full, 0x08, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " partner " << c.partner);
        BootLinked(c.type, "g137", c.partner);
        const bool gig = c.partner == k1000Full;
        // Bits 15:11 are planted and must survive: the timing, 250 at gigabit and 1000 otherwise,
        // is merged into the bits below them.
        SetPhyReg(VESK_HUB_LINK_TIMING, 0xF800);
        ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
        EXPECT_FALSE(hw()->mac.link_check_pending);
        EXPECT_EQ(vesk_read_reg(hw(), VESK_TIPG) & VESK_TIPG_IPGT_MASK, c.gap);
        EXPECT_EQ(Phy().emiRegister(VESK_HUB_EMI_LINK_IPG), c.emi);
        EXPECT_EQ(PhyReg(VESK_HUB_LINK_TIMING), 0xF800 | (gig ? 250 : 1000));
        EXPECT_EQ((PhyReg(VESK_HUB_PM_CTRL) & VESK_HUB_PM_CTRL_GIG) != 0, gig);
        // The PHY's receive gap from MAC type 25 on only.
        const u16 ipg = PhyReg(VESK_HUB_IPG_PHY);
        // Type 24 must leave the register alone, so it still reads 0 after the boot.
        if (c.type == vesk_g121) {
            EXPECT_EQ(ipg, 0);
        } else {
            // 0x0060 is the value 0x18 in the field of bits 11:2.
            EXPECT_EQ(ipg, gig ? 0x0060 : VESK_HUB_IPG_PHY_SLOW_VALUE);
        }
        EXPECT_EQ(vesk_read_reg(hw(), VESK_HUB_K1_PLL) & VESK_HUB_K1_PLL_MASK, VESK_HUB_K1_PLL_LINK_CHECK);
    }
}

TEST_F(HubLinkTest, TheGigabitPhyGapIsOnlyRaisedAndType23UsesItsOwnEmiRegister) {
    BootLinked(vesk_g123, "g137", k1000Full);
    // At gigabit the check would write 0x18 to this field. 0x1F is already larger and must stay,
    // as must bits 15 and 0 outside the field; the jumbo-frame workaround is what sets 0x1F, and a
    // later link check must not undo it.
    SetPhyReg(VESK_HUB_IPG_PHY, 0x807D); // bits 11:2 already 0x1F
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    EXPECT_EQ(PhyReg(VESK_HUB_IPG_PHY), 0x807D);

    BootLinked(vesk_g120, "g137", k10Half);
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    // Type 23 gets the same 10 Mb/s half duplex values as the later types, EMI 0 and gap 0xFF, but
    // at an EMI address of its own.
    EXPECT_EQ(Phy().emiRegister(VESK_HUB_EMI_LINK_IPG_G120), 0);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_TIPG) & VESK_TIPG_IPGT_MASK, 0xFFu);
    // Half duplex on MAC types 22 and 23: bit 12 of (770, 16).
    EXPECT_EQ(PhyReg(VESK_HUB_KMRN_MODE) & VESK_HUB_KMRN_MODE_MASK, VESK_HUB_KMRN_MODE_HALF);
}

TEST_F(HubLinkTest, WithoutLinkTheCheckRunsItsRegisterStepsAndStaysPending) {
    BootLinked(vesk_g122, "g137", 0);
    // Bit 31 is the source of the K1-off bit that the check copies into EEC on this MAC type.
    Hub().poke(VESK_HUB_FEXTNVM, VESK_HUB_FEXTNVM_BIT31);
    // Left over from an earlier link; a check without link must forget it, or it would describe a
    // partner that is gone.
    hw()->chip_data.g116.eee_partner_ability = 6;
    Hub().link().clearLtrMessages();
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    // The flag stays set so that the next check looks for link again.
    EXPECT_TRUE(hw()->mac.link_check_pending);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_HUB_K1_PLL) & VESK_HUB_K1_PLL_MASK, VESK_HUB_K1_PLL_LINK_CHECK);
    EXPECT_NE(vesk_read_reg(hw(), VESK_EEC) & VESK_HUB_EEC_K1_OFF, 0u) << "copied from 0x0F18 on MAC type 25";
    EXPECT_EQ(hw()->chip_data.g116.eee_partner_ability, 0);
    ASSERT_EQ(Ltr().size(), 1u);
    EXPECT_EQ(Ltr()[0].snoop, 0) << "no latency required without link";
    EXPECT_EQ(vesk_read_reg(hw(), VESK_OBFF_CTRL) & VESK_OBFF_CTRL_ENABLE, VESK_OBFF_CTRL_ENABLE);

    // The suppression wins over the source bit, which the test leaves set: the same check now has
    // to clear the bit in EEC that it set before.
    hw()->chip_data.g116.k1_off_suppressed = true;
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_EEC) & VESK_HUB_EEC_K1_OFF, 0u);

    // Auto-negotiation off: the adjustments are made, then -3.
    Relink(k100Full);
    hw()->mac.autoneg = false;
    EXPECT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_E_CONFIG);
    // The error comes after link was found and handled, so the pending flag is already clear and
    // the status alone doesn't mean that the check has to be repeated.
    EXPECT_FALSE(hw()->mac.link_check_pending);
}

TEST_F(HubLinkTest, EmiTuningAndPowerManagementBitsWhenTheRecordAsksForThem) {
    BootLinked(vesk_g123, "g132", k1000Full);
    vesk_chip_data_g116& hub = hw()->chip_data.g116;
    hub.emi_link_tuning = true;
    hub.link_pm_bit7_set = true;
    hub.link_pm_bit8_clear = true;
    // Bit 8 starts set and bit 7 clear, the opposite of what the two record flags ask for, so both
    // changes show.
    SetPhyReg(VESK_HUB_PM_CTRL, VESK_HUB_PM_CTRL_BIT8);
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    // The g132 has the tuning table at a base address to which every offset is added; the g139
    // uses the bare offsets, as the second boot shows.
    const u16 base = VESK_HUB_EMI_TUNING_BASE_G132;
    for (const u16 a : {VESK_HUB_EMI_TUNING_A, VESK_HUB_EMI_TUNING_B, VESK_HUB_EMI_TUNING_C}) {
        EXPECT_EQ(Phy().emiRegister(static_cast<u16>(base + a)), 1) << a;
    }
    // The lanes' registers lie 4 apart, so lane 3 is 12 above lane 0. Each lane gets 1 in its
    // first register and 7 in its second.
    for (u16 lane = 0; lane < 4; lane++) {
        EXPECT_EQ(Phy().emiRegister(static_cast<u16>(base + VESK_HUB_EMI_TUNING_LANE_A + 4 * lane)), 1)
            << lane;
        EXPECT_EQ(Phy().emiRegister(static_cast<u16>(base + VESK_HUB_EMI_TUNING_LANE_B + 4 * lane)), 7)
            << lane;
    }
    EXPECT_EQ(PhyReg(VESK_HUB_PM_CTRL) & (VESK_HUB_PM_CTRL_BIT7 | VESK_HUB_PM_CTRL_BIT8),
              VESK_HUB_PM_CTRL_BIT7);

    // The g139 takes the table at its own addresses; other PHYs none.
    BootLinked(vesk_g123, "g139", k1000Full);
    hw()->chip_data.g116.emi_link_tuning = true;
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    EXPECT_EQ(Phy().emiRegister(VESK_HUB_EMI_TUNING_LANE_B), 7);
    BootLinked(vesk_g123, "g137", k1000Full);
    // The request alone is not enough: on a PHY without a table the flag is ignored and nothing is
    // written.
    hw()->chip_data.g116.emi_link_tuning = true;
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    EXPECT_EQ(Phy().emiRegister(VESK_HUB_EMI_TUNING_LANE_B), 0);
}

TEST_F(HubLinkTest, CopperSetUpOfTheQefFollowsTheMdiSetting) {
    struct Case {
        u8 mdiMode;
        u16 bits; // register 28 bits 7:6 afterwards
    };
    for (const Case c : {Case{1, 0x00}, Case{2, VESK_QEF_PMC_MDIX_FORCE},
                         Case{0, 0x00C0}}) { // automatic: bit 6 left as it was
        SCOPED_TRACE(static_cast<int>(c.mdiMode));
        BootLinked(vesk_g116, "qef", k100Full);
        ASSERT_EQ(hw()->phy.type, vesk_phy_qef);
        hw()->phy.mdi_mode = c.mdiMode;
        // The start value differs from each expected result. Modes 1 and 2 start with both bits
        // set, so a bit that has to go is seen to go. Automatic starts with bit 6 alone: bit 7 is
        // added and bit 6 kept, 0x0040 to 0x00C0.
        SetPhyReg(VESK_QEF_PMC, c.mdiMode == 0 ? 0x0040 : 0x00C0);
        (void)vesk_setup_copper_link_g116(hw());
        EXPECT_EQ(PhyReg(VESK_QEF_PMC) & 0x00C0, c.bits);
    }
}

TEST_F(HubLinkTest, K1BySpeedOnTheFourDevices) {
    BootLinked(vesk_g121, "g137", k1000Full);
    // The workaround goes by the device id in the record and not by the MAC type alone, so the
    // test puts a matching id there.
    hw()->device_id = 0x15A2;
    // K1 has to be on beforehand, or the test could not see that the workaround restores it.
    Hub().phyPorts().setDuvlinkRegister(VESK_DVLK_K1_CONFIG, VESK_DVLK_K1_ENABLE);
    vesktest::RegisterWrites().clear();
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    u32 eec = 0;
    ASSERT_TRUE(FirstWrite(VESK_EEC, &eec)); // the workaround's (the model's EEC bit 8 reads set always)
    EXPECT_NE(eec & VESK_HUB_EEC_K1_GIG, 0u);
    EXPECT_EQ(Hub().phyPorts().duvlinkRegister(VESK_DVLK_K1_CONFIG), VESK_DVLK_K1_ENABLE) << "K1 put back";

    struct Case {
        u32 partner;
        u16 pm2; // (770, 18) bits 13:8 afterwards, from 0xFFFF
    };
    // Only bits 13:8 may change. From 0xFFFF, 100 Mb/s half duplex puts 0x05 there, giving 0xC5FF,
    // and 10 Mb/s full duplex 0x32, giving 0xF2FF. At 100 Mb/s full duplex the register is not
    // changed.
    for (const Case c :
         {Case{k100Half, 0xC0FF | 0x0500}, Case{k10Full, 0xC0FF | 0x3200}, Case{k100Full, 0xFFFF}}) {
        SCOPED_TRACE(c.partner);
        Relink(c.partner);
        SetPhyReg(VESK_HUB_PM_CTRL_2, 0xFFFF);
        vesktest::RegisterWrites().clear();
        ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
        EXPECT_EQ(PhyReg(VESK_HUB_PM_CTRL_2), c.pm2);
        ASSERT_TRUE(FirstWrite(VESK_EEC, &eec));
        EXPECT_EQ(eec & VESK_HUB_EEC_K1_GIG, 0u);
    }

    // Another device of the same type is left alone.
    hw()->device_id = 0xC92E;
    // 10 Mb/s full duplex is a link that changes the register on a matching device, so an
    // unchanged 0xFFFF shows that the id decides.
    Relink(k10Full);
    SetPhyReg(VESK_HUB_PM_CTRL_2, 0xFFFF);
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    EXPECT_EQ(PhyReg(VESK_HUB_PM_CTRL_2), 0xFFFF);
}

TEST_F(HubLinkTest, K1WorkaroundOfTheQtuBySpeed) {
    BootLinked(vesk_g120, "g137", k100Full);
    // K1 is switched on before each check because the two speeds differ in what they do with it:
    // 100 Mb/s turns it off, 10 Mb/s leaves it on.
    SetPhyReg(VESK_HUB_PM_CTRL, VESK_HUB_PM_CTRL_K1_ENABLE);
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    EXPECT_EQ(PhyReg(VESK_HUB_PM_CTRL) & VESK_HUB_PM_CTRL_K1_ENABLE, 0);
    EXPECT_NE(vesk_read_reg(hw(), VESK_HUB_K1_PLL) & VESK_HUB_K1_PLL_MASK, VESK_HUB_K1_PLL_QTU);

    Relink(k10Full);
    SetPhyReg(VESK_HUB_PM_CTRL, VESK_HUB_PM_CTRL_K1_ENABLE);
    ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
    EXPECT_NE(PhyReg(VESK_HUB_PM_CTRL) & VESK_HUB_PM_CTRL_K1_ENABLE, 0);
    // At 10 Mb/s the PLL field ends with the workaround's own value and not with the one that the
    // link check leaves on the other MAC types.
    EXPECT_EQ(vesk_read_reg(hw(), VESK_HUB_K1_PLL) & VESK_HUB_K1_PLL_MASK, VESK_HUB_K1_PLL_QTU);
}

TEST_F(HubLinkTest, EeeThroughTheEmiRegisters) {
    struct Case {
        u32 partner;
        const char* keys;
        bool eeeOff;
        u16 lpi;       // (772, 20) bits 14:13
        u16 abilities; // eee_partner_ability afterwards
    };
    // A speed gets its enable bit only if the partner offers EEE for it, 0x4 for 1000 and 0x2 for
    // 100 Mb/s, and the local side has EEE on. At 100 Mb/s the partner must also offer 100 Mb/s
    // full duplex itself, which is why a partner with gigabit alone ends with 0x4 and not 0x6.
    const Case cases[] = {
        {0x2F, "", false, VESK_HUB_LPI_CTRL_1000 | VESK_HUB_LPI_CTRL_100, 0x6},
        {k1000Full, "", false, VESK_HUB_LPI_CTRL_1000, 0x4}, // no 100BASE-TX full duplex in register 5
        {0x2F, "eee_partner = 0x2\n", false, VESK_HUB_LPI_CTRL_100, 0x2},
        {0x2F, "eee_partner = 0\n", false, 0, 0},
        {0x2F, "", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.partner << " " << c.keys << c.eeeOff);
        BootLinked(vesk_g123, "g132", c.partner, c.keys);
        hw()->chip_data.g116.eee_off = c.eeeOff;
        // Both enable bits start set, so the cases without EEE must clear them; bit 0 is outside
        // the field and must survive.
        SetPhyReg(VESK_HUB_LPI_CTRL, 0x6001);
        ASSERT_EQ(vesk_check_for_copper_link_g116(hw()), VESK_OK);
        EXPECT_EQ(PhyReg(VESK_HUB_LPI_CTRL), 0x0001 | c.lpi);
        EXPECT_EQ(hw()->chip_data.g116.eee_partner_ability, c.abilities);
    }

    // The g139 keeps its registers elsewhere and turns off its PLL shut-down at 100 Mb/s.
    BootLinked(vesk_g123, "g139", 0x2F);
    ASSERT_EQ(hw()->phy.type, vesk_phy_g139);
    hw()->chip_data.g116.eee_off = false;
    // The `_locked` write leaves taking the PHY to its caller, so it is bracketed by acquire and
    // release.
    ASSERT_EQ(hw()->phy.ops.acquire(hw()), VESK_OK);
    ASSERT_EQ(vesk_write_emi_reg_locked(hw(), VESK_HUB_EMI_PLL_G139, 0x0005), VESK_OK);
    hw()->phy.ops.release(hw());
    ASSERT_EQ(vesk_set_eee_g119(hw()), VESK_OK);
    EXPECT_EQ(PhyReg(VESK_HUB_LPI_CTRL), VESK_HUB_LPI_CTRL_1000 | VESK_HUB_LPI_CTRL_100);
    // 0x0005 becomes 0x0001: only bit 2 is cleared and bit 0 is kept.
    EXPECT_EQ(Phy().emiRegister(VESK_HUB_EMI_PLL_G139), 0x0001);
}

// Each link power routine traces its entry under the entry mask, the K1 routines of MAC type 22 included.
TEST_F(HubLinkTest, LinkPowerRoutinesTraceTheirEntry) {
    BootLinked(vesk_g119, "g138", k1000Full);
    // The mask goes on after the boot so that only the calls below are traced.
    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY);
    (void)Messages();
    // The K1 configuration runs with the PHY held, the workaround after it is called with the PHY
    // released again.
    ASSERT_EQ(hw()->phy.ops.acquire(hw()), VESK_OK);
    EXPECT_EQ(vesk_configure_k1_g116(hw(), true), VESK_OK);
    hw()->phy.ops.release(hw());
    EXPECT_EQ(vesk_k1_gig_workaround_qrd(hw(), true), VESK_OK);
    // 0x0421 is the value 33 at scale 1, so 33 x 32 = 1056.
    EXPECT_EQ(vesk_decode_latency_g121(0x0421), 1056u);
    const std::vector<std::string> lines = Messages();
    // The mask is not part of the fixture's record, so it is put back before the checks and
    // tracing doesn't reach later code.
    _HwaSetDebugMask(0);
    for (const char* name :
         {"vesk_configure_k1_g116", "vesk_k1_gig_workaround_qrd", "vesk_decode_latency_g121"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("Entering ") + name), lines.end()) << name;
    }
}

TEST_F(HubLinkTest, LatencyEncodingTable) {
    struct Case {
        u64 latency;
        s32 status;
        u16 encoded;
    };
    const u64 largest = 1023ull << 25; // value 1023 at scale 5
    // The code is a 10-bit value with the scale from bit 10 up, each scale step standing for a
    // factor of 32. Every division rounds up: 1025 / 32 gives 33 at scale 1, 0x0421. 1048577 goes
    // through 32769 and 1025 to 33 at scale 3, 0x0C21. One above the largest would need 32 at
    // scale 6, and scales end at 5.
    const Case cases[] = {
        {0, VESK_OK, 0x0000},
        {1023, VESK_OK, 0x03FF},
        {1024, VESK_OK, 0x0420},
        {1025, VESK_OK, 0x0421},
        {1048577, VESK_OK, 0x0C21},
        {largest, VESK_OK, 0x17FF},
        {largest + 1, VESK_E_CONFIG, 0xBEEF},
    };
    BootLinked(vesk_g123, "g137", k1000Full);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        // The marker shows that a refused latency leaves the output as it was.
        u16 encoded = 0xBEEF;
        EXPECT_EQ(vesk_encode_latency_g121(c.latency, &encoded), c.status);
        EXPECT_EQ(encoded, c.encoded);
        if (c.status == VESK_OK) {
            EXPECT_GE(vesk_decode_latency_g121(encoded), c.latency) << "never shorter than computed";
        }
    }
    EXPECT_TRUE(Said("Invalid LTR latency scale 6"));
    EXPECT_EQ(vesk_decode_latency_g121(0x0420), 1024u);
    EXPECT_EQ(vesk_decode_latency_g121(0x0C21), 33u << 15);
    EXPECT_EQ(vesk_decode_latency_g121(0x17FF), largest);
}

TEST_F(HubLinkTest, LatencyToleranceAndHighWaterMarkThroughTheLinkCheck) {
    struct Case {
        const char* keys; // packet buffer and platform limits
        u32 speedPartner;
        u16 maxFrame;
        s32 status;
        u16 snoop; // the message's snoop half
        u32 hwm;
        const char* message;
    };
    // The latency is the time the link needs to fill the packet buffer less two frames: (26 x 1024
    // - 2 x 1518) x 8 = 188,704 ns at 1000 Mb/s, encoded as 185 at scale 2, 0x08B9. Bit 15 marks
    // the requirement in the message. The mark is the buffer's KB less the data arriving in that
    // time, 26 - 23 = 3. In the 1 ms case the computed code, 0x0E40, is numerically below the
    // limit's 0x1001 though its time is longer, so times are compared, not codes.
    const Case cases[] = {
        // 1 KB less two 448-byte frames at 1000 Mb/s: 1024 ns.
        {"pba = 0x1\n", k1000Full, 448, VESK_OK, 0x8420, 1, nullptr},
        // The default 26 KB share with 1518-byte frames: 188,704 ns, 23 KB arrive meanwhile.
        {"", k1000Full, 1518, VESK_OK, 0x88B9, 3, nullptr},
        // The platform allows less: its limit is sent and the mark follows from it.
        {"ltr_max_snoop = 0x0805\nltr_max_nosnoop = 0x0803\n", k1000Full, 1518, VESK_OK, 0x8805, 26, nullptr},
        // A limit of a higher scale but a shorter time (1 ms against 18.9 ms) is still the limit.
        {"ltr_max_snoop = 0x1001\nltr_max_nosnoop = 0\n", k10Full, 1518, VESK_OK, 0x9001, 25, nullptr},
        // 1,048,592 ns at 1000 Mb/s is 131 KB, more than the 129 KB share.
        {"pba = 0x81\n", k1000Full, 511, VESK_E_CONFIG, 0, 0, "Invalid high water mark -2"},
        {"pba = 0x64\nltr_max_snoop = 0x0805\nltr_max_nosnoop = 0x0805\n", k1000Full, 1518, VESK_E_CONFIG, 0,
         0, "Invalid high water mark 100"},
        {"pba = 0xFFFF\n", k10Full, 1518, VESK_E_CONFIG, 0, 0, "Invalid LTR latency scale 6"},
        // Less than two frames' room: latency and mark 0.
        {"pba = 0x2\n", k1000Full, 1518, VESK_OK, 0x8000, 0, nullptr},
        {"", k1000Full, 0, VESK_E_CONFIG, 0, 0, "max_frame_size not set."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        BootLinked(vesk_g123, "g137", c.speedPartner, c.keys);
        hw()->mac.max_frame_size = c.maxFrame;
        // The boot may have sent messages of its own, and the test counts exactly one from the
        // check.
        Hub().link().clearLtrMessages();
        // A mark that no good case expects, so that even a mark of 0 is seen to be written.
        vesk_write_reg(hw(), VESK_OBFF_HWM, 0x1F);
        EXPECT_EQ(vesk_check_for_copper_link_g116(hw()), c.status);
        if (c.status != VESK_OK) {
            // The failures, an invalid mark among them, are found before anything is sent, so the
            // platform never gets a latency without a matching mark.
            EXPECT_TRUE(Ltr().empty()) << "nothing sent";
            EXPECT_TRUE(Said(c.message));
            continue;
        }
        ASSERT_EQ(Ltr().size(), 1u);
        EXPECT_EQ(Ltr()[0].snoop, c.snoop);
        EXPECT_EQ(Ltr()[0].noSnoop, c.snoop);
        EXPECT_EQ(vesk_read_reg(hw(), VESK_OBFF_HWM), c.hwm);
    }

    // An override replaces the latency in both halves while it is usable.
    BootLinked(vesk_g123, "g137", k1000Full);
    hw()->chip_data.g116.ltr_override = true;
    // 0x0C21 has scale 3 and is sent with bit 15 added. 0x1800 has scale 6, which is not valid, so
    // the computed 0x88B9 is sent in its place.
    for (const u16 value : {u16{0x0C21}, u16{0x1800}}) {
        hw()->chip_data.g116.ltr_override_value = value;
        Hub().link().clearLtrMessages();
        ASSERT_EQ(vesk_platform_pm_g121(hw(), true), VESK_OK);
        ASSERT_EQ(Ltr().size(), 1u);
        EXPECT_EQ(Ltr()[0].snoop, value == 0x0C21 ? 0x8C21 : 0x88B9);
    }

    // No speed: -3.
    hw()->mac.ops.get_link_up_info = [](vesk_hw*, u16*, u16*) -> s32 { return VESK_OK; };
    EXPECT_EQ(vesk_platform_pm_g121(hw(), true), VESK_E_CONFIG);
    EXPECT_TRUE(Said("Speed not set."));
}

// The timer is interval x 256 / 1000 in the 16 bits 31:16 of the control register; one that does not fit
// there is refused and the register keeps its timer.
TEST_F(HubLinkTest, ObffTimer) {
    struct Case {
        u32 interval;
        s32 status;
        u32 timer;
    };
    // Division rounds down: 255996 x 256 / 1000 is 65534.98 and gives 65534. 256000 gives 65536,
    // one more than 16 bits hold. 0xFFFFFFFF is first cut to 1048575, which gives 268435 and is
    // refused as well.
    const Case cases[] = {
        {1000, VESK_OK, 256},
        {255996, VESK_OK, 65534},
        {256000, VESK_E_CONFIG, 65536},
        {0xFFFFFFFF, VESK_E_CONFIG, 268435}, // the interval keeps its low 20 bits
    };
    BootLinked(vesk_g123, "g137", k1000Full);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        // The low half, 0x1001, must survive a new timer; after a refusal the old upper half,
        // 0xABCD, must still be there too.
        vesk_write_reg(hw(), VESK_OBFF_CTRL, 0xABCD1001);
        EXPECT_EQ(vesk_set_obff_timer(hw(), c.interval), c.status);
        EXPECT_EQ(vesk_read_reg(hw(), VESK_OBFF_CTRL), c.status == VESK_OK ? (c.timer << 16) | 0x1001 : 0xABCD1001);
        EXPECT_EQ(Said("vesk_set_obff_timer_g121: Invalid OBFF timer " + std::to_string(c.timer)),
                  c.status != VESK_OK);
    }
}

TEST_F(HubLinkTest, PhyWakeUpCopiesOfTheReceiveAddressesAndTheMulticastTable) {
    BootLinked(vesk_g123, "g137", k1000Full);
    // Wake-up registers are reached through a window opened in this register. Its value is kept to
    // show that the copy puts it back.
    const u16 portControl = PhyReg(VESK_PHY_OFFSET(VESK_PHY_PORT_CTRL_PAGE, VESK_PHY_PORT_CTRL_REG));
    // Two multicast addresses of 6 bytes each, packed one behind the other as the update routine
    // takes them.
    u8 addresses[12] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01, 0x33, 0x33, 0x00, 0x00, 0x00, 0xFB};
    vesk_update_mc_addr_list(hw(), addresses, 2);
    u32 nonZero = 0;
    for (u32 i = 0; i < hw()->mac.mta_size; i++) {
        const u32 word = vesk_read_reg_array(hw(), VESK_MCAST_TABLE, i);
        nonZero += word != 0 ? 1 : 0;
        // A PHY register holds 16 bits, so table word i takes two: 128 + 2i for the low half and
        // 129 + 2i for the high one.
        EXPECT_EQ(Phy().wakeupRegister(static_cast<u16>(128 + 2 * i)), word & 0xFFFF) << i;
        EXPECT_EQ(Phy().wakeupRegister(static_cast<u16>(129 + 2 * i)), word >> 16) << i;
    }
    // Without this the comparison above would also pass with a table that was never filled.
    EXPECT_GT(nonZero, 0u);

    const u8 second[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Each entry takes four PHY registers from 16 up, three for the address and one for the valid
    // bit, so entry 2 starts at 16 + 4 x 2 = 24. The address bytes go in low byte first: 02 11
    // reads as 0x1102.
    ASSERT_EQ(vesk_rar_set(hw(), second, 2), VESK_OK);
    vesk_copy_rx_addrs_to_phy_g116(hw());
    const u32 low0 = vesk_read_reg(hw(), VESK_RX_ADDR_LOW0);
    EXPECT_EQ(Phy().wakeupRegister(16), low0 & 0xFFFF);
    EXPECT_EQ(Phy().wakeupRegister(17), low0 >> 16);
    EXPECT_EQ(Phy().wakeupRegister(19), 0x8000);
    EXPECT_EQ(Phy().wakeupRegister(24), 0x1102);
    EXPECT_EQ(Phy().wakeupRegister(25), 0x3322);
    EXPECT_EQ(Phy().wakeupRegister(26), 0x5544);
    EXPECT_EQ(Phy().wakeupRegister(27), 0x8000);
    EXPECT_EQ(Phy().wakeupRegister(23), 0) << "entry 1 is empty: no valid bit";
    EXPECT_EQ(PhyReg(VESK_PHY_OFFSET(VESK_PHY_PORT_CTRL_PAGE, VESK_PHY_PORT_CTRL_REG)), portControl)
        << "the wake-up window is closed again";
}

// Takes the PHY through the real routine until `budget` acquisitions were made, then refuses.
int g_acquireBudget = 0;
s32 BudgetAcquire(vesk_hw* hw) {
    // The count goes on falling below 0 once it is spent, so after the first refusal every later
    // acquisition is refused too.
    return g_acquireBudget-- > 0 ? vesk_acquire_swflag_g116(hw) : VESK_E_CONFIG;
}

TEST_F(HubLinkTest, JumboFrameWorkaroundOnAndOffAndSkipped) {
    BootLinked(vesk_g123, "g137", k1000Full);
    // A valid all-zero address in entry 3: its CRC is the CRC-32 of six zero bytes.
    Hub().poke(VESK_RX_ADDR_HIGH0 + 24, VESK_RX_ADDR_VALID);
    // Switching on must clear bit 13 alone, 0xFFFF to 0xDFFF, and switching off must set it again.
    SetPhyReg(VESK_HUB_JUMBO_PHY_16, 0xFFFF);
    // Only bit 10 may go: 0x0F0F becomes 0x0B0F.
    Hub().phyPorts().setDuvlinkRegister(VESK_DVLK_HD_CTRL, 0x0F0F);
    ASSERT_EQ(vesk_qtu_jumbo_workaround_g116(hw(), true), VESK_OK);
    // The CRC registers are 4 bytes apart, so entry 3 is at 12, while in the receive address
    // table, with 8 bytes an entry, it is at 24.
    EXPECT_EQ(vesk_read_reg(hw(), VESK_HUB_RX_DA_CRC + 12), 0xB1C2A1A3u);
    EXPECT_NE(vesk_read_reg(hw(), VESK_HUB_RX_DA_CRC), 0u) << "entry 0 holds the station address";
    EXPECT_EQ(vesk_read_reg(hw(), VESK_HUB_RX_DA_CRC + 4), 0u) << "entry 1 is not valid";
    EXPECT_EQ(vesk_read_reg(hw(), VESK_HUB_JUMBO_CTRL) & 0x3C000u, VESK_HUB_JUMBO_CTRL_BITS_17_15);
    EXPECT_NE(vesk_read_reg(hw(), VESK_RCTL) & VESK_RCTL_BIT26, 0u);
    EXPECT_EQ(Hub().phyPorts().duvlinkRegister(VESK_DVLK_CTRL) & VESK_DVLK_CTRL_JUMBO, VESK_DVLK_CTRL_JUMBO);
    EXPECT_EQ(Hub().phyPorts().duvlinkRegister(VESK_DVLK_HD_CTRL), 0x0B0F);
    EXPECT_EQ(PhyReg(VESK_HUB_JUMBO_PHY_23) & VESK_HUB_JUMBO_PHY_23_MASK, VESK_HUB_JUMBO_PHY_23_ON);
    EXPECT_EQ(PhyReg(VESK_HUB_JUMBO_PHY_16), 0xDFFF);
    EXPECT_EQ(PhyReg(VESK_HUB_IPG_PHY) & VESK_HUB_IPG_PHY_MASK, 0x1Fu << 2);
    EXPECT_EQ(PhyReg(VESK_HUB_JUMBO_PHY_776_23), VESK_HUB_JUMBO_PHY_776_23_ON);
    EXPECT_NE(PhyReg(VESK_HUB_PM_CTRL) & VESK_HUB_PM_CTRL_JUMBO, 0);
    // The PHY's receive path is off while the registers change and is released only as the last
    // step of a run that succeeded.
    EXPECT_EQ(PhyReg(VESK_HUB_RX_CTRL) & VESK_HUB_RX_CTRL_OFF, 0) << "receive path on again";
    EXPECT_EQ(Phy().wakeupRegister(19), 0x8000) << "the receive addresses went to the PHY";

    ASSERT_EQ(vesk_qtu_jumbo_workaround_g116(hw(), false), VESK_OK);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_HUB_JUMBO_CTRL) & 0x3C000u, 0u);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_RCTL) & VESK_RCTL_BIT26, 0u);
    EXPECT_EQ(Hub().phyPorts().duvlinkRegister(VESK_DVLK_CTRL) & VESK_DVLK_CTRL_JUMBO, 0);
    EXPECT_EQ(PhyReg(VESK_HUB_JUMBO_PHY_23) & VESK_HUB_JUMBO_PHY_23_MASK, 0);
    EXPECT_EQ(PhyReg(VESK_HUB_JUMBO_PHY_16), 0xFFFF);
    // Switching off writes the fixed value 0x08 and does not bring back the gap from before.
    EXPECT_EQ(PhyReg(VESK_HUB_IPG_PHY) & VESK_HUB_IPG_PHY_MASK, 0x08u << 2);
    EXPECT_EQ(PhyReg(VESK_HUB_JUMBO_PHY_776_23), VESK_HUB_JUMBO_PHY_776_23_OFF);
    EXPECT_EQ(PhyReg(VESK_HUB_PM_CTRL) & VESK_HUB_PM_CTRL_JUMBO, 0);

    // The first Duvlink write fails (the fifth acquisition): the receive path stays off.
    hw()->phy.ops.acquire = BudgetAcquire;
    // Four acquisitions go through and the fifth is refused, in the middle of the sequence.
    g_acquireBudget = 4;
    EXPECT_EQ(vesk_qtu_jumbo_workaround_g116(hw(), true), VESK_E_CONFIG);
    // A failure is not rolled back: the routine returns at once, and the PHY receives nothing
    // until a later run completes.
    EXPECT_NE(PhyReg(VESK_HUB_RX_CTRL) & VESK_HUB_RX_CTRL_OFF, 0);
    EXPECT_EQ(Hub().phyPorts().duvlinkRegister(VESK_DVLK_CTRL) & VESK_DVLK_CTRL_JUMBO, 0);

    // Below MAC type 23 nothing happens.
    BootLinked(vesk_g119, "g138", k1000Full);
    // The values before the call are what must be found after it, as the status is VESK_OK whether
    // or not the workaround ran.
    const u32 rctl = vesk_read_reg(hw(), VESK_RCTL);
    SetPhyReg(VESK_HUB_RX_CTRL, 0);
    EXPECT_EQ(vesk_qtu_jumbo_workaround_g116(hw(), true), VESK_OK);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_RCTL), rctl);
    EXPECT_EQ(PhyReg(VESK_HUB_RX_CTRL), 0);
}

TEST_F(HubLinkTest, LinkUpInfoRunsTheLockLossWorkaroundOnlyAtGigabitOnTheG116) {
    struct Case {
        u32 partner;
        s32 status;
        unsigned resets;
    };
    // With a lock that never holds, the workaround resets the PHY ten times and then gives up with
    // VESK_E_PHY. At 100 Mb/s the same PHY is not reset at all and the call succeeds.
    for (const Case c : {Case{k1000Full, VESK_E_PHY, 10}, Case{k100Full, VESK_OK, 0}}) {
        SCOPED_TRACE(c.partner);
        BootLinked(vesk_g116, "qep3", c.partner, "lock_loss_resets = -1\n");
        ASSERT_EQ(hw()->phy.type, vesk_phy_qep_3);
        hw()->mac.ops.get_link_up_info = vesk_get_link_up_info_g116;
        // The boot may reset the PHY as well, so only the difference counts.
        const unsigned before = Phy().hardwareResets();
        u16 speed = 0;
        u16 duplex = 0;
        EXPECT_EQ(vesk_get_link_up_info_g116(hw(), &speed, &duplex), c.status);
        EXPECT_EQ(Phy().hardwareResets() - before, c.resets);
    }
}

} // namespace
