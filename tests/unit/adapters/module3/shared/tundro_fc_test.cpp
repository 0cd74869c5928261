// Pause-frame flow control on the model: the 802.3 resolution, the advertisement per medium, the
// resolution after auto-negotiation and the MAC's pause machinery as fc_enable programs it.
#include <gtest/gtest.h>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_fc.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_t102_link.h"

namespace {

using tundrotest::TundroTest;

// The link the resolution sees: the flow-control code asks for it through the check_link slot, which
// the chip's link code fills; here the test decides.
struct FcFakeLink {
    // The defaults describe the fibre state in which the PCS result is used, up at 1 Gb/s. The
    // fallback test shows that a link that is down, or up at 10 Gb/s, leaves the requested mode in
    // force.
    bool up = true;
    u32 speed = TUNDRO_LINK_SPEED_1GB_FULL;
};
// The check_link slot is a plain function pointer and cannot carry test state, so the fake reads
// this global. Start resets it, so a test that wants another link must assign it after Start.
FcFakeLink g_fcLink;

// Returns success even for a link that is down. The caller learns that from *link_up alone, so the
// "link down" case tests the link state and not a failed query.
s32 FcFakeCheckLink(tundro_hw*, u32* speed, bool* link_up, bool) {
    *speed = g_fcLink.speed;
    *link_up = g_fcLink.up;
    return TUNDRO_SUCCESS;
}

// The value is zeroed as well as the error returned. A caller that ignored the status would then
// build an advertisement from 0, and the check that 0x1E1 is still in the PHY would catch it.
s32 FcFailingPhyRead(tundro_hw*, u32, u32, u16* value) {
    *value = 0;
    return TUNDRO_ERR_PHY;
}

class TundroFc : public TundroTest {
  protected:
    // There is no SetUp here: each test calls Start itself, and the table tests call it once per
    // row, so that registers and flow-control records left by one row do not decide the next.
    void Start(const std::string& keys = "", std::optional<u16> device = std::nullopt) {
        Boot("t102", keys, 0, device);
        ASSERT_EQ(Open(), 0u);
        g_fcLink = FcFakeLink{};
        // Replaced only after Open, because the chip's link code fills this slot. A fake installed
        // earlier could be overwritten.
        Hw()->mac.ops.check_link = FcFakeCheckLink;
        Hw()->fc.disable_fc_autoneg = false;
        // Several tests look for shared-code debug text in Messages(), so that class of output has
        // to be on.
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    // What the partner negotiated on the link registers the link code owns.
    void PcsNegotiated(bool complete, u32 local, u32 partner) {
        // All three registers are written whole. The local word replaces any advertisement that
        // tundro_setup_fc left in PCS1GANA, so call this after Start and after any set-up, just
        // before the resolution.
        Poke(TUNDRO_PCS1GLSTA, complete ? TUNDRO_PCS1GLSTA_AN_COMPLETE : 0);
        Poke(TUNDRO_PCS1GANA, local);
        Poke(TUNDRO_PCS1GANLP, partner);
    }
};

constexpr u32 kFcSym = TUNDRO_PCS1GANA_SYM_PAUSE;
constexpr u32 kFcAsm = TUNDRO_PCS1GANA_ASM_PAUSE;

// The advertisement words go straight into tundro_negotiate_fc as arguments, so no link or
// register has to be prepared. Start is needed only for the hw structure that holds the requested
// and current modes.
TEST_F(TundroFc, ResolutionTruthTable) {
    Start();
    struct Case {
        u32 local, partner, requested;
        s32 status;
        u32 mode; // current mode afterwards (7: left as it was)
    };
    // When both sides set the symmetric bit, the requested mode decides: full gives full, anything
    // else here gives receive only. This is needed because a receive-only request advertises both
    // bits, just as full does. Without a shared symmetric bit, both sides need the asymmetric bit
    // and exactly one must add the symmetric one. Asymmetric against both gives transmit only, and
    // the mirrored row gives receive only.
    const Case cases[] = {
        {kFcSym | kFcAsm, kFcSym | kFcAsm, tundro_fc_full, 0, tundro_fc_full},
        {kFcSym | kFcAsm, kFcSym | kFcAsm, tundro_fc_tx_pause, 0, tundro_fc_rx_pause}, // not transmit only
        {kFcSym | kFcAsm, kFcSym | kFcAsm, tundro_fc_rx_pause, 0, tundro_fc_rx_pause},
        {kFcSym, kFcSym, tundro_fc_full, 0, tundro_fc_full},
        {kFcAsm, kFcSym | kFcAsm, tundro_fc_full, 0, tundro_fc_tx_pause},
        {kFcSym | kFcAsm, kFcAsm, tundro_fc_full, 0, tundro_fc_rx_pause},
        {kFcAsm, kFcAsm, tundro_fc_full, 0, tundro_fc_none},
        {kFcAsm, kFcSym, tundro_fc_full, 0, tundro_fc_none},
        {kFcSym, kFcAsm, tundro_fc_full, 0, tundro_fc_none},
        {0x1, 0x1, tundro_fc_full, 0, tundro_fc_none}, // advertisements without pause bits
        {0, kFcSym | kFcAsm, tundro_fc_full, TUNDRO_ERR_FC_NOT_NEGOTIATED, 7},
        {kFcSym | kFcAsm, 0, tundro_fc_full, TUNDRO_ERR_FC_NOT_NEGOTIATED, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.local << " " << c.partner << " " << c.requested);
        Hw()->fc.requested_mode = c.requested;
        // 7 is not one of the modes, so the two rows that return an error show that the function
        // left current_mode alone. In the other rows it proves that the mode was written.
        Hw()->fc.current_mode = 7;
        EXPECT_EQ(tundro_negotiate_fc(Hw(), c.local, c.partner, kFcSym, kFcAsm, kFcSym, kFcAsm), c.status);
        EXPECT_EQ(Hw()->fc.current_mode, c.mode);
    }
    // Each side's own bits count: the backplane's local and partner words differ.
    Hw()->fc.requested_mode = tundro_fc_full;
    // The local word has only the asymmetric bit and the partner has both, which is the
    // transmit-only row of the table again. Here each side is tested with its own pair of masks,
    // which the PCS rows cannot show because they pass the same pair twice.
    EXPECT_EQ(tundro_negotiate_fc(Hw(), TUNDRO_AUTOC_ASM_PAUSE,
                                  TUNDRO_ANLP1_SYM_PAUSE | TUNDRO_ANLP1_ASM_PAUSE, TUNDRO_AUTOC_SYM_PAUSE,
                                  TUNDRO_AUTOC_ASM_PAUSE, TUNDRO_ANLP1_SYM_PAUSE, TUNDRO_ANLP1_ASM_PAUSE),
              0);
    EXPECT_EQ(Hw()->fc.current_mode, u32(tundro_fc_tx_pause));
}

// Each row seeds the registers with known pause and non-pause bits, runs tundro_setup_fc once, and
// then checks what changed on the chosen medium and what stayed on the others.
TEST_F(TundroFc, SetupAdvertisesTheRequestedModeOnEachMedium) {
    struct Case {
        u32 media, requested;
        u32 pcs;    // PCS advertisement pause bits afterwards
        u32 autoc;  // AUTOC pause bits (backplane)
        u16 copper; // copper PHY advertisement pause bits
    };
    // Receive only has no advertisement of its own, so it sets both bits like full; transmit only
    // sets the asymmetric bit alone. The autoc column is compared only on backplane and the copper
    // column only on copper; the zeros elsewhere are not expectations.
    const Case cases[] = {
        {tundro_media_type_fiber, tundro_fc_default, kFcSym | kFcAsm, 0, 0},
        {tundro_media_type_fiber, tundro_fc_tx_pause, kFcAsm, 0, 0},
        {tundro_media_type_fiber, tundro_fc_none, 0, 0, 0},
        {tundro_media_type_backplane, tundro_fc_rx_pause, kFcSym | kFcAsm,
         TUNDRO_AUTOC_SYM_PAUSE | TUNDRO_AUTOC_ASM_PAUSE, 0},
        {tundro_media_type_backplane, tundro_fc_tx_pause, kFcAsm, TUNDRO_AUTOC_ASM_PAUSE, 0},
        {tundro_media_type_copper, tundro_fc_full, kFcSym | kFcAsm, 0,
         TUNDRO_TAF_SYM_PAUSE | TUNDRO_TAF_ASM_PAUSE},
        {tundro_media_type_copper, tundro_fc_tx_pause, kFcAsm, 0, TUNDRO_TAF_ASM_PAUSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "media " << c.media << " mode " << c.requested);
        // A copper board that negotiates pause, with a `tn` PHY.
        Start("phy_id = 0xA19410\n", TUNDRO_DEV_ID_T102_5);
        // The same board serves every row. The medium is forced after Start, so the set-up code
        // takes the wanted branch whatever the board reports.
        Hw()->phy.media_type = c.media;
        // The symmetric bit starts out set, so the transmit-only and no-pause rows prove that
        // stale pause bits are cleared and not merely added to.
        Poke(TUNDRO_PCS1GANA, kFcSym | 0x20); // full duplex stays
        Poke(TUNDRO_AUTOC, TUNDRO_AUTOC_SYM_PAUSE | TUNDRO_AUTOC_LMS_KX4_AN);
        ASSERT_EQ(tundro_write_phy_reg(Hw(), TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, 0x1E1),
                  0);
        Poke(TUNDRO_PCS1GLCTL, TUNDRO_PCS1GLCTL_AN_TIMEOUT_EN);
        Hw()->fc.requested_mode = c.requested;
        ASSERT_EQ(tundro_setup_fc(Hw()), 0);

        // The default mode is replaced in the record itself, so code that runs after set-up finds
        // full there and needs no case for the default.
        EXPECT_EQ(Hw()->fc.requested_mode,
                  c.requested == tundro_fc_default ? u32(tundro_fc_full) : c.requested);
        const u32 pcs = Peek(TUNDRO_PCS1GANA);
        EXPECT_EQ(pcs & (kFcSym | kFcAsm), c.pcs);
        // On copper the PCS value starts from nothing; elsewhere the other bits stay.
        EXPECT_EQ(pcs & 0x20, c.media == tundro_media_type_copper ? 0u : 0x20u);
        EXPECT_EQ(Peek(TUNDRO_PCS1GLCTL), TUNDRO_PCS1GLCTL_AN_TIMEOUT_EN) << "kept without strict IEEE";
        const u32 autoc = Peek(TUNDRO_AUTOC);
        if (c.media == tundro_media_type_backplane) {
            EXPECT_EQ(autoc & (TUNDRO_AUTOC_SYM_PAUSE | TUNDRO_AUTOC_ASM_PAUSE), c.autoc);
            // The new pause bits reach the partner only through a fresh negotiation, so the
            // restart bit must go out with them. The link mode field checked next has to survive
            // that same write.
            EXPECT_NE(autoc & TUNDRO_AUTOC_AN_RESTART, 0u) << "negotiation restarted";
            EXPECT_EQ(autoc & TUNDRO_AUTOC_LMS_MASK, TUNDRO_AUTOC_LMS_KX4_AN);
        } else {
            // The whole register is compared, including the symmetric bit seeded above, so even
            // clearing a pause bit on another medium would fail.
            EXPECT_EQ(autoc, TUNDRO_AUTOC_SYM_PAUSE | TUNDRO_AUTOC_LMS_KX4_AN) << "untouched";
        }
        u16 adv = 0;
        ASSERT_EQ(tundro_read_phy_reg(Hw(), TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, &adv),
                  0);
        if (c.media == tundro_media_type_copper) {
            EXPECT_EQ(adv, u16(0x1E1 | c.copper));
        } else {
            EXPECT_EQ(adv, 0x1E1) << "the copper PHY is not touched";
        }
    }

    // A copper PHY whose advertisement cannot be read is not written (nor is the PCS): the failure is
    // returned.
    Start("phy_id = 0xA19410\n", TUNDRO_DEV_ID_T102_5);
    Hw()->phy.media_type = tundro_media_type_copper;
    ASSERT_EQ(tundro_write_phy_reg(Hw(), TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, 0x1E1), 0);
    Poke(TUNDRO_PCS1GANA, 0x20);
    // The real slot is kept so that it can be put back before the advertisement is read again
    // below. With the fake still in place, that check could not see what the PHY holds.
    const auto readReg = Hw()->phy.ops.read_reg;
    Hw()->phy.ops.read_reg = FcFailingPhyRead;
    Hw()->fc.requested_mode = tundro_fc_full;
    EXPECT_EQ(tundro_setup_fc(Hw()), TUNDRO_ERR_PHY);
    Hw()->phy.ops.read_reg = readReg;
    u16 kept = 0;
    ASSERT_EQ(tundro_read_phy_reg(Hw(), TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, &kept), 0);
    EXPECT_EQ(kept, 0x1E1);
    // The seeded 0x20 is still alone in the register. The PHY access therefore has to succeed
    // before the PCS advertisement is written, or a failure would leave the two disagreeing.
    EXPECT_EQ(Peek(TUNDRO_PCS1GANA), 0x20u);

    // A copper board that does not negotiate pause keeps its PHY's advertisement.
    Start("phy_id = 0xA19410\n", TUNDRO_DEV_ID_T102_1);
    Hw()->phy.media_type = tundro_media_type_copper;
    ASSERT_EQ(tundro_write_phy_reg(Hw(), TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, 0x1E1), 0);
    Hw()->fc.requested_mode = tundro_fc_full;
    (void)Messages();
    // Set-up still returns 0 on such a board. A caller cannot tell from the status that pause was
    // not advertised, which is why the test looks for the message as well.
    ASSERT_EQ(tundro_setup_fc(Hw()), 0);
    u16 adv = 0;
    ASSERT_EQ(tundro_read_phy_reg(Hw(), TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, &adv), 0);
    EXPECT_EQ(adv, 0x1E1);
    EXPECT_TRUE(Contains(Messages(), "does not support flow control autoneg"));

    // Strict IEEE: receive-only pause is refused, and the PCS negotiation timeout goes off.
    Start();
    Hw()->phy.media_type = tundro_media_type_fiber;
    Hw()->fc.strict_ieee = true;
    Hw()->fc.requested_mode = tundro_fc_rx_pause;
    // The extra bit 0x1 shows that only the timeout enable is removed: the register goes from the
    // enable bit plus 0x1 to exactly 0x1.
    Poke(TUNDRO_PCS1GLCTL, TUNDRO_PCS1GLCTL_AN_TIMEOUT_EN | 0x1);
    (void)Messages();
    EXPECT_EQ(tundro_setup_fc(Hw()), TUNDRO_ERR_INVALID_LINK_SETTINGS);
    EXPECT_TRUE(Contains(Messages(), "tundro_fc_rx_pause not valid in strict IEEE mode"));
    Hw()->fc.requested_mode = tundro_fc_full;
    ASSERT_EQ(tundro_setup_fc(Hw()), 0);
    EXPECT_EQ(Peek(TUNDRO_PCS1GLCTL), 0x1u);
    EXPECT_TRUE(Contains(Messages(), "Set up FC; PCS1GLCTL = 0x00000001"));

    // An unknown mode changes nothing.
    Poke(TUNDRO_PCS1GANA, 0);
    // The successful call before this one left pause bits in PCS1GANA, so the register was zeroed
    // first. A zero afterwards then means that the refused call wrote nothing.
    Hw()->fc.requested_mode = 9;
    EXPECT_EQ(tundro_setup_fc(Hw()), TUNDRO_ERR_CONFIG);
    EXPECT_TRUE(Contains(Messages(), "Flow control param set incorrectly"));
    EXPECT_EQ(Peek(TUNDRO_PCS1GANA), 0u);

    // On a backplane whose link registers the firmware shares, the refusal leaves them free: the read
    // that would take them is not made.
    Hw()->phy.media_type = tundro_media_type_backplane;
    // These three words form a pointer chain: the firmware pointer leads to 0x100, the word at
    // 0x100 + 2 leads to 0x120, and the word at 0x120 + 1 holds 0x8000. With them
    // tundro_verify_dovi_fw_enabled_t102 returns true, and the assertion below confirms this
    // before the test relies on it.
    Model().nvm().setWord(TUNDRO_NVM_FW_PTR, 0x100);
    Model().nvm().setWord(0x102, 0x120);
    Model().nvm().setWord(0x121, 0x8000);
    ASSERT_TRUE(tundro_verify_dovi_fw_enabled_t102(Hw()));
    // The requested mode is still 9 from the step above, so this is the refusal path again, now
    // with link registers that need the semaphore.
    EXPECT_EQ(tundro_setup_fc(Hw()), TUNDRO_ERR_CONFIG);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u);
    Hw()->fc.requested_mode = tundro_fc_full;
    EXPECT_EQ(tundro_setup_fc(Hw()), 0);
    // The successful path does access the shared registers, so this check shows that the semaphore
    // bit is given back after use and not only left untaken on refusal.
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u);
}

// tundro_fc_autoneg is called here without a status to check, so its outcome is read from two
// records: fc_was_autonegged says whether the partner's answer was used, and current_mode holds
// the resulting mode.
TEST_F(TundroFc, ResolutionFallsBackToTheRequestedMode) {
    struct Case {
        const char* what;
        u32 media;
        bool up;
        u32 speed;
        bool pcsComplete;
        bool disabled;
        bool negotiated;
        u32 mode;
        // Null where the row makes no claim about the debug text.
        const char* message;
    };
    const Case cases[] = {
        {"fibre at 1G", tundro_media_type_fiber, true, TUNDRO_LINK_SPEED_1GB_FULL, true, false, true,
         tundro_fc_rx_pause, "Flow Control = RX PAUSE frames only."},
        {"fibre at 10G", tundro_media_type_fiber, true, TUNDRO_LINK_SPEED_10GB_FULL, true, false, false,
         tundro_fc_full, nullptr},
        {"negotiation timed out", tundro_media_type_fiber, true, TUNDRO_LINK_SPEED_1GB_FULL, false, false,
         false, tundro_fc_full, "Auto-Negotiation did not complete or timed out"},
        {"link down", tundro_media_type_fiber, false, TUNDRO_LINK_SPEED_1GB_FULL, true, false, false,
         tundro_fc_full, "The link is down"},
        {"disabled", tundro_media_type_fiber, true, TUNDRO_LINK_SPEED_1GB_FULL, true, true, false,
         tundro_fc_full, "Flow control autoneg is disabled"},
        {"CX4", tundro_media_type_cx4, true, TUNDRO_LINK_SPEED_10GB_FULL, true, false, false, tundro_fc_full,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        Hw()->phy.media_type = c.media;
        // Must follow Start, which puts the default link back.
        g_fcLink = FcFakeLink{c.up, c.speed};
        Hw()->fc.disable_fc_autoneg = c.disabled;
        // Both bits against the partner's asymmetric bit resolve to receive only, while the
        // requested mode is full. The two paths thus end in different modes, and current_mode
        // alone shows which one ran.
        PcsNegotiated(c.pcsComplete, kFcSym | kFcAsm, kFcAsm);
        Hw()->fc.requested_mode = tundro_fc_full;
        Hw()->fc.current_mode = tundro_fc_none;
        // The flag starts as the opposite of what is expected, and current_mode starts as none,
        // which no row expects. A call that left either record alone would fail.
        Hw()->fc.fc_was_autonegged = !c.negotiated;
        (void)Messages();
        tundro_fc_autoneg(Hw());
        EXPECT_EQ(Hw()->fc.fc_was_autonegged, c.negotiated);
        EXPECT_EQ(Hw()->fc.current_mode, c.mode);
        if (c.message != nullptr) {
            EXPECT_TRUE(Contains(Messages(), c.message));
        }
    }
}

TEST_F(TundroFc, BackplaneAndCopperPartners) {
    // Backplane: LINKS bit 31 and, on the t102, the partner's negotiation bit.
    Start();
    Hw()->phy.media_type = tundro_media_type_backplane;
    Hw()->fc.requested_mode = tundro_fc_full;
    // Both local bits against the partner's symmetric bit resolve to full, which is also the
    // requested mode. In this part of the test the mode cannot tell negotiation from fallback, so
    // fc_was_autonegged carries the proof.
    Poke(TUNDRO_AUTOC, TUNDRO_AUTOC_SYM_PAUSE | TUNDRO_AUTOC_ASM_PAUSE);
    Poke(TUNDRO_ANLP1, TUNDRO_ANLP1_SYM_PAUSE);
    Poke(TUNDRO_LINKS, TUNDRO_LINKS_KX_AN_COMP);
    Poke(TUNDRO_LINKS2, 0);
    tundro_fc_autoneg(Hw());
    EXPECT_FALSE(Hw()->fc.fc_was_autonegged) << "the partner does not negotiate";
    Poke(TUNDRO_LINKS2, TUNDRO_LINKS2_AN_SUPPORTED);
    // Put back to none so that the full mode seen below must come from this call and not from the
    // previous one.
    Hw()->fc.current_mode = tundro_fc_none;
    tundro_fc_autoneg(Hw());
    EXPECT_TRUE(Hw()->fc.fc_was_autonegged);
    EXPECT_EQ(Hw()->fc.current_mode, u32(tundro_fc_full));
    // LINKS2 still says that the partner negotiates. Clearing only the completion bit shows that
    // both conditions are needed.
    Poke(TUNDRO_LINKS, 0);
    Hw()->fc.current_mode = tundro_fc_none;
    tundro_fc_autoneg(Hw());
    EXPECT_FALSE(Hw()->fc.fc_was_autonegged);
    EXPECT_EQ(Hw()->fc.current_mode, u32(tundro_fc_full));

    // Copper: the PHY's advertisement against what the partner advertises to it.
    struct Case {
        const char* pause;
        u32 mode;
    };
    // This side requests full and advertises both bits. A partner with the symmetric bit, alone or
    // with the other, therefore gives full, and one with only the asymmetric bit gives receive
    // only.
    for (const Case& c : {Case{"both", tundro_fc_full}, Case{"asymmetric", tundro_fc_rx_pause},
                          Case{"symmetric", tundro_fc_full}}) {
        SCOPED_TRACE(c.pause);
        Start(std::string("phy_id = 0xA19410\npartner_pause = \"") + c.pause + "\"\n", TUNDRO_DEV_ID_T102_5);
        Hw()->phy.media_type = tundro_media_type_copper;
        Hw()->fc.requested_mode = tundro_fc_full;
        // Set-up has to run first: it writes the pause bits into the PHY's advertisement, and the
        // resolution uses that advertisement as the local word.
        ASSERT_EQ(tundro_setup_fc(Hw()), 0);
        tundro_fc_autoneg(Hw());
        EXPECT_TRUE(Hw()->fc.fc_was_autonegged);
        EXPECT_EQ(Hw()->fc.current_mode, c.mode);
    }
    // A partner without pause: nothing to resolve with, the requested mode stands.
    Start("phy_id = 0xA19410\npartner_pause = \"none\"\n", TUNDRO_DEV_ID_T102_5);
    Hw()->phy.media_type = tundro_media_type_copper;
    Hw()->fc.requested_mode = tundro_fc_tx_pause;
    ASSERT_EQ(tundro_setup_fc(Hw()), 0);
    tundro_fc_autoneg(Hw());
    // This matches the truth table's row with a zero partner word, where the negotiation returns
    // an error. tundro_fc_autoneg turns that error into a fallback to the requested mode.
    EXPECT_FALSE(Hw()->fc.fc_was_autonegged);
    EXPECT_EQ(Hw()->fc.current_mode, u32(tundro_fc_tx_pause));
}

TEST_F(TundroFc, EnableProgramsThePauseMachinery) {
    Start();
    // With negotiation off, the requested mode is what gets programmed, so the test needs neither
    // a link nor a partner.
    Hw()->fc.disable_fc_autoneg = true;
    Hw()->fc.pause_time = 0x680;
    Hw()->fc.requested_mode = tundro_fc_full;
    Hw()->fc.current_mode = tundro_fc_full;
    // The marks are in units of 1 KB and the registers take bytes: 20 becomes 20 << 10 = 20480 and
    // 10 becomes 10240, each with the enable bit 31 set on top.
    Hw()->fc.high_water[0] = 20;
    Hw()->fc.low_water[0] = 10;
    Poke(TUNDRO_RXPB(1), 0x20000); // class 1: no high mark, a 128 KB buffer
    Poke(TUNDRO_RXPB(2), 0);       // class 2: no buffer at all
    Poke(TUNDRO_MFLCN, 0x10);      // a priority pause bit that set-up clears
    ASSERT_EQ(tundro_fc_enable(Hw()), 0);

    const auto state = Model().pauseState();
    EXPECT_TRUE(state.honoursPause);
    EXPECT_TRUE(state.sendsPause);
    EXPECT_TRUE(state.discardsPause);
    EXPECT_EQ(Peek(TUNDRO_MFLCN), TUNDRO_MFLCN_RFCE | TUNDRO_MFLCN_DPF);
    EXPECT_EQ(state.xon[0], (10u << 10) | 0x80000000u);
    EXPECT_EQ(state.xoff[0], (20u << 10) | 0x80000000u);
    EXPECT_EQ(state.xon[1], 0u);
    // The result is 0x20000 - 0x6000 = 0x1A000 without the enable bit 31, so this class has a
    // threshold but does not send XOFF.
    EXPECT_EQ(state.xoff[1], 0x20000u - 0x6000u) << "just below the buffer, even in full mode";
    // Subtracting 0x6000 from a buffer size of 0 would wrap to 0xFFFFA000, which also has bit 31
    // set and so would look like an enabled threshold.
    EXPECT_EQ(state.xoff[2], 0u) << "a class without a buffer is not given a wrapped threshold";
    for (unsigned i = 0; i < 8; i++) {
        EXPECT_EQ(state.pauseTime[i], 0x680u) << i;
    }
    // Each register holds the pause time of two classes, one in each half, so 0x680 appears twice.
    // The refresh value checked next is half the pause time, 0x340, so that a pause is renewed
    // before it runs out.
    EXPECT_EQ(Peek(TUNDRO_FCTTV(3)), 0x06800680u);
    EXPECT_EQ(state.refresh, 0x340u);
    EXPECT_FALSE(Hw()->fc.fc_was_autonegged) << "disabled: the requested mode is used";

    // Each mode's pause bits; an unknown mode is refused.
    struct Case {
        u32 mode;
        s32 status;
        bool honours, sends;
    };
    // The order of the rows matters. The last one expects the transmit-only state of the row
    // before it, which shows that a refused mode leaves the MAC's pause bits as they were.
    for (const Case& c :
         {Case{tundro_fc_none, 0, false, false}, Case{tundro_fc_rx_pause, 0, true, false},
          Case{tundro_fc_tx_pause, 0, false, true}, Case{6, TUNDRO_ERR_CONFIG, false, true}}) {
        SCOPED_TRACE(c.mode);
        Hw()->fc.requested_mode = c.mode;
        EXPECT_EQ(tundro_fc_enable(Hw()), c.status);
        EXPECT_EQ(Model().pauseState().honoursPause, c.honours);
        EXPECT_EQ(Model().pauseState().sendsPause, c.sends);
    }
}

TEST_F(TundroFc, EnableRefusesBadSettings) {
    Start();
    Hw()->fc.disable_fc_autoneg = true;
    Hw()->fc.requested_mode = tundro_fc_full;
    Hw()->fc.current_mode = tundro_fc_full;
    Hw()->fc.pause_time = 0;
    EXPECT_EQ(tundro_fc_enable(Hw()), TUNDRO_ERR_INVALID_LINK_SETTINGS);

    // A usable pause time from here on, so that the marks alone decide the rows below; both faults
    // return the same status.
    Hw()->fc.pause_time = 0x100;
    struct Marks {
        u32 low, high;
        s32 status;
    };
    // A class with a high mark needs a low mark that is above zero and below the high one; a high
    // mark of 0 turns the class off and its low mark is ignored. The largest high mark is 0x3FF,
    // or 0xFFC00 bytes. The last row guards the shift to bytes: 0x200000 << 10 is 0x80000000,
    // which is the enable bit and no threshold at all.
    for (const Marks& m :
         {Marks{10, 10, TUNDRO_ERR_INVALID_LINK_SETTINGS}, Marks{0, 10, TUNDRO_ERR_INVALID_LINK_SETTINGS},
          Marks{11, 10, TUNDRO_ERR_INVALID_LINK_SETTINGS}, Marks{9, 10, 0}, Marks{5, 0, 0},
          Marks{10, 0x3FF, 0}, Marks{10, 0x400, TUNDRO_ERR_INVALID_LINK_SETTINGS},
          Marks{10, 0x200000, TUNDRO_ERR_INVALID_LINK_SETTINGS}}) {
        SCOPED_TRACE(testing::Message() << m.low << " " << m.high);
        // The marks are checked only for a mode that sends pause, so each row starts from full,
        // whatever the call before it left.
        Hw()->fc.current_mode = tundro_fc_full;
        Hw()->fc.low_water[3] = m.low;
        Hw()->fc.high_water[3] = m.high;
        (void)Messages();
        EXPECT_EQ(tundro_fc_enable(Hw()), m.status);
        // Compared in both directions: a refused row must log the message and an accepted row must
        // not.
        EXPECT_EQ(Contains(Messages(), "Invalid water mark configuration"), m.status != 0);
    }
    // Receive pause alone sends nothing: its marks are not looked at.
    Hw()->fc.current_mode = tundro_fc_rx_pause;
    Hw()->fc.requested_mode = tundro_fc_rx_pause;
    // Equal marks, which the first row of the table saw refused in full mode.
    Hw()->fc.low_water[3] = 10;
    Hw()->fc.high_water[3] = 10;
    EXPECT_EQ(tundro_fc_enable(Hw()), 0);

    // A partner that resolves to full from a mode that sent nothing: the marks are checked again, and
    // the refusal leaves the records and the thresholds as they were.
    Hw()->fc.disable_fc_autoneg = false;
    Hw()->phy.media_type = tundro_media_type_fiber;
    // Start left the fake link up at 1 Gb/s, so with negotiation on again these words are used,
    // and they resolve to full.
    PcsNegotiated(true, kFcSym | kFcAsm, kFcSym | kFcAsm);
    Hw()->fc.requested_mode = tundro_fc_full;
    // The current mode sends nothing, so a check made before negotiation has no reason to look at
    // the marks. Only the mode that comes out of the resolution can cause the refusal.
    Hw()->fc.current_mode = tundro_fc_none;
    Hw()->fc.fc_was_autonegged = false;
    const u32 xoff = Peek(TUNDRO_FCRTH(3));
    (void)Messages();
    EXPECT_EQ(tundro_fc_enable(Hw()), TUNDRO_ERR_INVALID_LINK_SETTINGS);
    EXPECT_TRUE(Contains(Messages(), "Invalid water mark configuration"));
    // The resolution itself succeeded, yet neither record shows it. Had they been kept, the driver
    // would believe in a pause mode that the MAC was never given.
    EXPECT_EQ(Hw()->fc.current_mode, u32(tundro_fc_none));
    EXPECT_FALSE(Hw()->fc.fc_was_autonegged);
    EXPECT_EQ(Peek(TUNDRO_FCRTH(3)), xoff);
    EXPECT_FALSE(Model().pauseState().sendsPause);
    // The high mark is still 10 from above, so 5 makes the pair valid. Nothing else changes, which
    // shows that the refused call left a state from which a retry works.
    Hw()->fc.low_water[3] = 5;
    EXPECT_EQ(tundro_fc_enable(Hw()), 0);
    EXPECT_EQ(Hw()->fc.current_mode, u32(tundro_fc_full));
    EXPECT_TRUE(Model().pauseState().sendsPause);
}

} // namespace
