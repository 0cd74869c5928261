// The t106's media, link capabilities, internal-PHY link set-ups, the SFP+ retimer's programming and
// flow control on the model.
#include <gtest/gtest.h>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_sfp.h"
#include "module3/shared/tundro_t106_link.h"
#include "module3/shared/tundro_t106_phy.h"

namespace {

using tundrotest::TundroTest;

// Each test boots the simulated adapter as one chip, device and port, calls the driver through
// Hw() and then compares the model's registers with the expected bits. The usual pattern is to
// fill a register with stale or inverted bits first, so that a missed clear shows up as well as a
// missed set. State built by one Start is not carried on purpose: a test that needs another device
// or key calls Start again.
class TundroT106Link : public TundroTest {
  protected:
    // The parameter order differs from Boot's, with the device second because nearly all the tests
    // here choose one. The ASSERT inside ends this helper alone, so after a failed open the test
    // is marked failed but its body still runs on.
    void Start(const std::string& chip, std::optional<u16> device = std::nullopt,
               const std::string& keys = "", unsigned function = 0) {
        Boot(chip, keys, function, device);
        ASSERT_EQ(Open(), 0u);
    }
    // Reads the model directly instead of through the driver, so a check works the same whether
    // the chip reaches its side band by registers or through the firmware, and still works when
    // the driver's own route is made to fail.
    u32 Side(u32 reg) { return Model().sideBand(reg); }
    // Changes the MAC's link register and nothing else. The PHY and the negotiation state stay as
    // they were, which lets a test have the MAC up while the external PHY has no partner.
    void LinkUp() {
        Model().registers().poke(TUNDRO_LINKS, TUNDRO_LINKS_UP | 3u << TUNDRO_LINKS_SPEED_SHIFT);
    }
};

TEST_F(TundroT106Link, MediaByDevice) {
    struct Case {
        const char* chip;
        u16 device;
        u32 media;
    };
    // The device id decides the media, not the chip: both chips appear with backplane, fibre and
    // copper. The last row is a device with no known media, which must give the unknown value
    // rather than an error.
    for (const Case& c : {Case{"t106_x", TUNDRO_DEV_ID_T106_X_1, tundro_media_type_backplane},
                          Case{"t106_x", TUNDRO_DEV_ID_T106_X_4, tundro_media_type_fiber},
                          Case{"t106_x", TUNDRO_DEV_ID_T106_X_6, tundro_media_type_copper},
                          Case{"t106_a", TUNDRO_DEV_ID_T106_A_4, tundro_media_type_backplane},
                          Case{"t106_a", TUNDRO_DEV_ID_T106_A_11, tundro_media_type_fiber},
                          Case{"t106_a", TUNDRO_DEV_ID_T106_A_13, tundro_media_type_copper},
                          Case{"t106_a", TUNDRO_DEV_ID_T106_A_1, tundro_media_type_unknown}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device);
        Start(c.chip, c.device);
        EXPECT_EQ(tundro_get_media_type(Hw()), c.media);
    }
    // Without media the t106 installs no link operations of its own.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_2);
    // A null entry here and a setup_link that is not the serial one show that the device was left
    // without t106 link functions. A caller has to expect the null.
    EXPECT_EQ(Hw()->mac.ops.setup_mac_link, nullptr);
    EXPECT_NE(Hw()->mac.ops.setup_link, tundro_setup_sgmii_link_t106);

    // The serial backplane devices name their PHY kind as a side effect of the media query.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_6);
    // Wiped after the open, so the serial PHY kind seen below can only have been written by the
    // media query itself.
    Hw()->phy.type = tundro_phy_unknown;
    EXPECT_EQ(tundro_get_media_type(Hw()), tundro_media_type_backplane);
    EXPECT_EQ(Hw()->phy.type, tundro_phy_t106_sgmii);
    EXPECT_EQ(Hw()->mac.ops.setup_link, tundro_setup_sgmii_link_t106);
}

TEST_F(TundroT106Link, LinkCapabilities) {
    struct Case {
        const char* name;
        const char* chip;
        u16 device;
        // Runs after Start and before the query, so it overrides whatever PHY and module state the
        // open left in the hardware structure.
        void (*arrange)(tundro_hw*);
        u32 speed;
        bool autoneg;
    };
    // Speeds are a mask: 0x20 is 1 Gb/s, 0x80 is 10 Gb/s and 0x400 is 2.5 Gb/s, so KX4's 0x4A0
    // offers all three and 0xA0 offers 1 and 10. The firmware PHY row is different: its 0x2A is
    // handed through from speeds_supported, not chosen by device.
    const Case cases[] = {
        {"limited platform", "t106_x", TUNDRO_DEV_ID_T106_X_8, [](tundro_hw*) {}, 0x20, false},
        {"firmware PHY", "t106_a", TUNDRO_DEV_ID_T106_A_12,
         [](tundro_hw* hw) { hw->phy.speeds_supported = 0x2A; }, 0x2A, true},
        {"1G module beats multispeed", "t106_x", TUNDRO_DEV_ID_T106_X_4,
         [](tundro_hw* hw) {
             // Both conditions hold at once here, a 1G module and multispeed fibre. The answer
             // 0x20 instead of 0xA0 fixes the order of the checks: the module's limit has to be
             // tested first.
             hw->phy.media_type = tundro_media_type_fiber;
             hw->phy.sfp_type = tundro_sfp_1g_lx_port1;
             hw->phy.multispeed_fiber = true;
         },
         0x20, false},
        {"multispeed fibre", "t106_x", TUNDRO_DEV_ID_T106_X_4,
         [](tundro_hw* hw) {
             hw->phy.media_type = tundro_media_type_fiber;
             hw->phy.sfp_type = tundro_sfp_optical_port0;
             hw->phy.multispeed_fiber = true;
         },
         0xA0, false},
        {"fibre", "t106_x", TUNDRO_DEV_ID_T106_X_4,
         [](tundro_hw* hw) {
             hw->phy.media_type = tundro_media_type_fiber;
             hw->phy.sfp_type = tundro_sfp_optical_port0;
             hw->phy.multispeed_fiber = false;
         },
         0x80, false},
        {"KX4", "t106_x", TUNDRO_DEV_ID_T106_X_2, [](tundro_hw*) {}, 0x4A0, true},
        {"KR 1G device", "t106_a", TUNDRO_DEV_ID_T106_A_4, [](tundro_hw*) {}, 0x20, true},
        {"KR 2.5G backplane", "t106_a", TUNDRO_DEV_ID_T106_A_3,
         [](tundro_hw* hw) { hw->phy.nw_mng_if_sel = TUNDRO_NW_MNG_IF_SEL_INT_PHY_MODE; }, 0x400, true},
        {"KR", "t106_x", TUNDRO_DEV_ID_T106_X_1, [](tundro_hw*) {}, 0xA0, true},
        {"serial 1G", "t106_a", TUNDRO_DEV_ID_T106_A_7, [](tundro_hw*) {}, 0x20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.chip, c.device);
        c.arrange(Hw());
        u32 speed = 0;
        // Starts as the opposite of the expected answer, so a path that returns success without
        // writing the flag fails the test.
        bool autoneg = !c.autoneg;
        ASSERT_EQ(tundro_get_link_capabilities(Hw(), &speed, &autoneg), 0);
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(autoneg, c.autoneg);
    }
}

TEST_F(TundroT106Link, PhysicalLayers) {
    Start("t106_x", TUNDRO_DEV_ID_T106_X_2);
    EXPECT_EQ(tundro_get_supported_physical_layer(Hw()),
              TUNDRO_PHYSICAL_LAYER_10GBASE_KX4 | TUNDRO_PHYSICAL_LAYER_1000BASE_KX);
    Start("t106_a", TUNDRO_DEV_ID_T106_A_4);
    EXPECT_EQ(tundro_get_supported_physical_layer(Hw()), TUNDRO_PHYSICAL_LAYER_1000BASE_KX);
    // The external copper PHY's abilities: 10GBASE-T only.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5, "phy_id = 0x1540241\nphy_ext_ability = 0x4\n");
    // Guards the next check: the layer is taken from the external PHY's abilities only if the id
    // given in the keys was recognised as this PHY.
    ASSERT_EQ(Hw()->phy.type, tundro_phy_t110);
    EXPECT_EQ(tundro_get_supported_physical_layer(Hw()), TUNDRO_PHYSICAL_LAYER_10GBASE_T);
    // Fibre reports the module's layer.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_9, "module = \"sfp_sr\"\n");
    EXPECT_EQ(tundro_get_supported_physical_layer(Hw()), TUNDRO_PHYSICAL_LAYER_10GBASE_SR);
}

TEST_F(TundroT106Link, ForcedInternalSpeedTakesExactlyOneSpeed) {
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5);
    const u32 ctrl = TUNDRO_OCFAB_LINK_CTRL_P0;
    struct Case {
        u32 speed;
        s32 status;
        u32 code;
    };
    // A forced link has one speed. 0xA0 names two and 0x400 names one that cannot be forced, so
    // both are refused, while 0x20 and 0x80 each map to their own speed code.
    for (const Case& c :
         {Case{0x20, 0, TUNDRO_IPHY_LINK_CTRL_SPEED_1G}, Case{0x80, 0, TUNDRO_IPHY_LINK_CTRL_SPEED_10G},
          Case{0xA0, TUNDRO_ERR_LINK_SETUP, 0}, Case{0x400, TUNDRO_ERR_LINK_SETUP, 0}}) {
        SCOPED_TRACE(c.speed);
        // Negotiation on and every speed bit set is the worst starting point: the set-up must
        // clear the whole speed field before it puts its code in, or the old bits would mix with
        // the new ones.
        Model().setSideBand(ctrl, TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_SPEED_MASK);
        // A stale completion bit. With negotiation off, a restart leaves the status at 0, so the
        // bit's disappearance proves that the restart really happened.
        Model().setSideBand(TUNDRO_IPHY_LINK_STATUS, TUNDRO_IPHY_LINK_STATUS_AN_COMPLETE);
        Model().setSideBand(TUNDRO_IPHY_REG_4634, 0xFFFFFFFF);
        u32 speed = c.speed;
        EXPECT_EQ(tundro_force_internal_speed_t106(Hw(), &speed), c.status);
        if (c.status != 0) {
            // The speed is checked before the first write, so a refused request leaves the running
            // link's configuration intact.
            EXPECT_EQ(Side(ctrl), TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_SPEED_MASK)
                << "nothing written";
            continue;
        }
        EXPECT_EQ(Side(ctrl), c.code) << "negotiation off, the code, the restart cleared by the PHY";
        EXPECT_EQ(Side(TUNDRO_IPHY_LINK_STATUS), 0u) << "the forced link was restarted";
        EXPECT_EQ(Side(TUNDRO_IPHY_REG_4B00), TUNDRO_IPHY_REG_4B00_10GT);
        // The register began as all ones, so this equality shows both that the listed bits were
        // cleared and that no others were touched.
        EXPECT_EQ(Side(TUNDRO_IPHY_REG_4634), ~TUNDRO_IPHY_REG_46XX_10GT_CLEAR);
        EXPECT_EQ(Side(TUNDRO_IPHY_REG_5520), TUNDRO_IPHY_REG_5520_10GT);
    }
    // The copper set-up turns any request with 10 Gb/s into 10 Gb/s; only the t106_x forces at all.
    Model().setSideBand(ctrl, 0);
    (void)tundro_setup_mac_link_t_t106(Hw(), 0xA0, false);
    // The same 0xA0 was refused by the direct call above. It works here because the copper set-up
    // reduces the mask to a single speed before forcing it.
    EXPECT_EQ(Side(ctrl), TUNDRO_IPHY_LINK_CTRL_SPEED_10G);
    Start("t106_a", TUNDRO_DEV_ID_T106_A_8);
    u32 speed = 0x80;
    // 0x80 is a valid single speed, so the refusal comes from the chip and not from the request.
    EXPECT_EQ(tundro_force_internal_speed_t106(Hw(), &speed), TUNDRO_ERR_LINK_SETUP);
}

TEST_F(TundroT106Link, NegotiatedSpeedsThroughBothSideBandRoutes) {
    // Port 1 of a t106_a whose side band goes through the firmware.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_3, "", 1);
    const u32 ctrl = TUNDRO_OCFAB_LINK_CTRL_P1;
    // The link-control word has a constant for each port, but the other internal-PHY registers are
    // found by adding the port stride to port 0's address. Leaving out the stride would configure
    // the neighbouring port.
    const u32 pmd = TUNDRO_IPHY_PMD_CTRL + TUNDRO_IPHY_PORT_STRIDE;
    // The stale 10G ability must be replaced by the 1G one, whereas the forced-speed field is
    // expected to survive: the negotiated set-up changes the abilities and the enable bit, not
    // that field.
    Model().setSideBand(ctrl, TUNDRO_IPHY_LINK_CTRL_AN_10G | TUNDRO_IPHY_LINK_CTRL_SPEED_1G);
    Model().setSideBand(pmd, TUNDRO_IPHY_PMD_CTRL_SPEED_MASK | TUNDRO_IPHY_PMD_CTRL_MODE_B25);
    ASSERT_EQ(tundro_setup_kr_speed_t106(Hw(), TUNDRO_LINK_SPEED_1GB_FULL), 0);
    EXPECT_EQ(Side(ctrl),
              TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_AN_1G | TUNDRO_IPHY_LINK_CTRL_SPEED_1G);
    EXPECT_EQ(Side(pmd), TUNDRO_IPHY_PMD_CTRL_SPEED_B30 | TUNDRO_IPHY_PMD_CTRL_MODE_B27);
    EXPECT_NE(Side(TUNDRO_IPHY_LINK_STATUS + TUNDRO_IPHY_PORT_STRIDE) & TUNDRO_IPHY_LINK_STATUS_AN_COMPLETE,
              0u)
        << "the restart ran the negotiation on port 1's registers";
    // Port 0 still reads 0, so the restart did not reach the other port.
    EXPECT_EQ(Side(TUNDRO_IPHY_LINK_STATUS), 0u);

    // The serial link in front of the firmware PHY: code 0, serial-mode bits cleared, PMD bit 30.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_12);
    Model().setSideBand(TUNDRO_OCFAB_LINK_CTRL_P0,
                        TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_SPEED_1G);
    Model().setSideBand(TUNDRO_IPHY_SGMII_CTRL, 0xFFFFFFFF);
    (void)tundro_setup_link(Hw(), 0x20, false);
    // The exact match shows that both stale bits went: serial mode runs here without negotiation
    // and with speed code 0.
    EXPECT_EQ(Side(TUNDRO_OCFAB_LINK_CTRL_P0), TUNDRO_IPHY_LINK_CTRL_SGMII);
    EXPECT_EQ(Side(TUNDRO_IPHY_SGMII_CTRL), ~TUNDRO_IPHY_SGMII_CTRL_MODE);
    EXPECT_EQ(Side(TUNDRO_IPHY_PMD_CTRL),
              TUNDRO_IPHY_PMD_CTRL_SPEED_B30 | TUNDRO_IPHY_PMD_CTRL_MODE_B26 | TUNDRO_IPHY_PMD_CTRL_MODE_B25);

    // A side band that fails ends the restart with its status.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_1, "ocfab_error = 0x5\n");
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    // The side band's own error is returned, not a link set-up error, so a caller can tell an
    // unreachable PHY from a link that would not come up.
    EXPECT_EQ(tundro_restart_an_internal_phy_t106(Hw()), TUNDRO_ERR_PHY);
    EXPECT_TRUE(
        Contains(Messages(), "tundro_restart_an_internal_phy_t106: Auto-negotiation did not complete"));
}

TEST_F(TundroT106Link, SfpRetimerProgramming) {
    struct Case {
        const char* module;
        u32 speed;
        s32 status;
        u16 lineSpeed;
        u16 lineEq;
    };
    // The line equaliser follows the module, 5 for the passive cable and 9 for the optical one,
    // and the line speed word follows the request, 0x8000 for 1 Gb/s and otherwise 0. The 0xA0 row
    // still expects all four writes: the retimer is programmed even though the set-up then fails
    // for lack of a single speed.
    for (const Case& c : {Case{"sfp_passive", 0x80, 0, 0x0000, 5}, Case{"sfp_sr", 0x20, 0, 0x8000, 9},
                          Case{"sfp_sr", 0xA0, TUNDRO_ERR_LINK_SETUP, 0x0000, 9}}) {
        SCOPED_TRACE(testing::Message() << c.module << " " << c.speed);
        Start("t106_x", TUNDRO_DEV_ID_T106_X_4,
              std::string("retimer = true\nmodule = \"") + c.module + "\"\n", 1);
        // The call below goes through the public entry, so this makes sure that it lands in the
        // retimer set-up and not in another link function.
        ASSERT_EQ(Hw()->mac.ops.setup_mac_link, tundro_setup_mac_link_sfp_t106);
        // Forgets anything written during the open, since the comparison below is on the full list
        // of writes, order included.
        Model().retimer()->chip.writes.clear();
        EXPECT_EQ(tundro_setup_mac_link(Hw(), c.speed, false), c.status);
        using W = std::pair<std::uint16_t, std::uint16_t>;
        EXPECT_EQ(Model().retimer()->chip.writes,
                  (std::vector<W>{{0x22AD, 0}, {0x22B0, 9}, {0x2AAD, c.lineSpeed}, {0x2AB0, c.lineEq}}))
            << "port 1's registers";
    }
    // Without a module nothing is programmed and the set-up succeeds.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_4, "retimer = true\n");
    Model().retimer()->chip.writes.clear();
    // The missing module is not passed on as an error. The link can be set up again once a module
    // is there.
    EXPECT_EQ(tundro_setup_mac_link_sfp_t106(Hw(), 0x80, false), 0);
    EXPECT_TRUE(Model().retimer()->chip.writes.empty());
    // The internal-PHY-only board programs the negotiated speeds and the host equaliser alone.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_4,
          "retimer = true\nmodule = \"sfp_passive\"\nnw_mng_if_sel = 0x1000000\n");
    Model().retimer()->chip.writes.clear();
    EXPECT_EQ(tundro_setup_mac_link_sfp_t106(Hw(), 0x80, false), 0);
    // Port 0's equaliser register is 0x12B0, where port 1 used 0x22B0, and 5 is again the
    // passive-cable value. One write in all means that the line side is left alone on this board.
    EXPECT_EQ(Model().retimer()->chip.writes,
              (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x12B0, 5}}));
    // The 10G ability bit shows that the negotiated path was taken, although the request named a
    // single speed that could have been forced.
    EXPECT_NE(Side(TUNDRO_OCFAB_LINK_CTRL_P0) & TUNDRO_IPHY_LINK_CTRL_AN_10G, 0u);
}

TEST_F(TundroT106Link, ModuleAcceptanceAndT106aFibre) {
    Start("t106_a", TUNDRO_DEV_ID_T106_A_9);
    struct Case {
        u32 kind;
        s32 status;
        bool linear;
    };
    for (const Case& c :
         {Case{tundro_sfp_passive_cable_port1, 0, true}, Case{tundro_sfp_1g_sx_port0, 0, false},
          Case{tundro_sfp_1g_copper_port0, TUNDRO_ERR_SFP_NOT_SUPPORTED, false},
          Case{TUNDRO_SFP_TYPE_NOT_PRESENT, TUNDRO_ERR_SFP_NOT_PRESENT, false}}) {
        Hw()->phy.sfp_type = c.kind;
        // Inverted first so that a success must write the flag. On a refusal the flag is not
        // checked, and callers should not read it.
        bool linear = !c.linear;
        EXPECT_EQ(tundro_supported_sfp_modules_t106(Hw(), &linear), c.status) << c.kind;
        if (c.status == 0) {
            EXPECT_EQ(linear, c.linear) << c.kind;
        }
    }
    // A_5: PMD module bits (bit 20 unless direct-attach) and the PMD speed.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_5, "module = \"sfp_sr\"\n");
    ASSERT_EQ(Hw()->mac.ops.setup_mac_link, tundro_setup_mac_link_sfp_t107);
    // All the module bits start set, so the check below shows that the field is replaced: for this
    // optical module only the not-direct-attach bit remains, next to the two bits of the 10 Gb/s
    // speed.
    Model().setSideBand(TUNDRO_IPHY_PMD_CTRL, TUNDRO_IPHY_PMD_CTRL_MODULE_MASK);
    EXPECT_EQ(tundro_setup_mac_link_sfp_t107(Hw(), 0x80, false), 0);
    EXPECT_EQ(Side(TUNDRO_IPHY_PMD_CTRL),
              TUNDRO_IPHY_PMD_CTRL_NOT_DA | TUNDRO_IPHY_PMD_CTRL_SPEED_B29 | TUNDRO_IPHY_PMD_CTRL_SPEED_B28);
    EXPECT_EQ(tundro_setup_mac_link_sfp_t107(Hw(), 0xA0, false), TUNDRO_ERR_LINK_SETUP);
    // A_11: the MDIO-reached retimer needs the address from NW_MNG_IF_SEL.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_11, "module = \"sfp_passive\"\n");
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    // Address 0 stands for a board whose address was never configured. The set-up must stop there
    // instead of talking to whatever answers at 0.
    Hw()->phy.addr = 0;
    EXPECT_EQ(tundro_setup_mac_link_sfp_t107(Hw(), 0x80, false), TUNDRO_ERR_PHY_ADDR_INVALID);
    EXPECT_TRUE(Contains(Messages(), "Invalid NW_MNG_IF_SEL.MDIO_PHY_ADD value"));
    Start("t106_a", TUNDRO_DEV_ID_T106_A_11,
          "module = \"sfp_passive\"\next_phy = \"cortina\"\next_phy_address = 5\nnw_mng_if_sel = 0x2A\n");
    ASSERT_EQ(Hw()->phy.addr, 5u);
    // 0xFFFC has bits 3:2 set and bits 1:0 clear. Clearing 3:2 gives 0xFFF0 and ORing in 5 gives
    // 0xFFF5, so the upper twelve bits prove that this is a read-modify-write and not a plain
    // write.
    Model().cortinaPhy()->write(0x12B0, 0xFFFC);
    EXPECT_EQ(tundro_setup_mac_link_sfp_t107(Hw(), 0x80, false), 0);
    EXPECT_EQ(Model().cortinaPhy()->read(0x12B0), 0xFFF5u) << "bits 3:2 cleared, 5 ORed in";
}

TEST_F(TundroT106Link, FlowControlSetUp) {
    Start("t106_x", TUNDRO_DEV_ID_T106_X_3);
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    struct Case {
        u32 mode;
        s32 status;
        u32 adv;
    };
    // Mode 0 advertises no pause, mode 2 the asymmetric bit alone and mode 4 both bits. Mode 5 is
    // outside the accepted modes, and its 0xFFFFFFFF is simply the preset value, left unwritten.
    for (const Case& c : {Case{0, 0, 0}, Case{2, 0, TUNDRO_IPHY_AN_ADV_ASM_PAUSE},
                          Case{4, 0, TUNDRO_IPHY_AN_ADV_SYM_PAUSE | TUNDRO_IPHY_AN_ADV_ASM_PAUSE},
                          Case{5, TUNDRO_ERR_CONFIG, 0xFFFFFFFF}}) {
        Model().setSideBand(TUNDRO_IPHY_AN_ADV, 0xFFFFFFFF);
        Hw()->fc.requested_mode = c.mode;
        // Reset in every round because a successful set-up turns it on. Without this, the refused
        // mode 5 would inherit the value from the round before.
        Hw()->fc.disable_fc_autoneg = false;
        EXPECT_EQ(tundro_setup_fc(Hw()), c.status) << c.mode;
        // On success only the two pause bits may change: the preset all ones lose 0x30000000 and
        // then gain the advertised bits, so mode 0 ends at 0xCFFFFFFF.
        EXPECT_EQ(Side(TUNDRO_IPHY_AN_ADV), c.status == 0 ? (~0x30000000u | c.adv) : c.adv) << c.mode;
        EXPECT_EQ(Hw()->fc.disable_fc_autoneg, c.status == 0) << c.mode;
    }
    (void)Messages();
    Hw()->fc.strict_ieee = true;
    // Mode 1 is receive pause alone, which strict IEEE mode does not accept. The error differs
    // from the one for an unknown mode.
    Hw()->fc.requested_mode = 1;
    EXPECT_EQ(tundro_setup_fc(Hw()), TUNDRO_ERR_INVALID_LINK_SETTINGS);
    EXPECT_TRUE(
        Contains(Messages(), "tundro_setup_fc_t106: tundro_fc_rx_pause not valid in strict IEEE mode"));
    // X_7 only marks negotiation off.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_7);
    Hw()->fc.disable_fc_autoneg = false;
    Hw()->fc.requested_mode = 3;
    EXPECT_EQ(tundro_setup_fc(Hw()), 0);
    EXPECT_TRUE(Hw()->fc.disable_fc_autoneg);
    // Mode 3 would advertise both pause bits on a negotiating device, so the 0 shows that this one
    // never had its advertisement written.
    EXPECT_EQ(Side(TUNDRO_IPHY_AN_ADV), 0u);
    // The t106_a backplane: mode 2 sets the asymmetric bit alone and restarts the negotiation.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_3);
    // The symmetric bit is left over from an earlier setting. Mode 2 must remove it, or the
    // partner would be offered more than was requested.
    Model().setSideBand(TUNDRO_IPHY_AN_ADV, TUNDRO_IPHY_AN_ADV_SYM_PAUSE);
    Hw()->fc.requested_mode = 2;
    EXPECT_EQ(tundro_setup_fc(Hw()), 0);
    EXPECT_EQ(Side(TUNDRO_IPHY_AN_ADV), TUNDRO_IPHY_AN_ADV_ASM_PAUSE);
}

TEST_F(TundroT106Link, FlowControlResolution) {
    struct Case {
        const char* name;
        const char* keys;
        bool disabled, up;
        u32 requested;
        bool negotiated;
        u32 current;
        const char* message;
    };
    // In the first two rows the result comes from both sides: we advertise both bits, and a
    // partner offering only asymmetric pause brings full (3) down to receive pause (1). In the
    // other rows no negotiation result is usable, so the current mode is the requested one and the
    // negotiated flag is false.
    const Case cases[] = {
        {"full both ways", "", false, true, 3, true, 3, nullptr},
        {"asymmetric partner", "internal_partner_pause = 2\n", false, true, 3, true, 1, nullptr},
        {"disabled", "", true, true, 2, false, 2, "Flow control autoneg is disabled"},
        {"link down", "", false, false, 2, false, 2, "The link is down"},
        {"no negotiation", "internal_an = false\n", false, true, 2, false, 2,
         "Auto-Negotiation did not complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("t106_a", TUNDRO_DEV_ID_T106_A_4, c.keys);
        ASSERT_EQ(Hw()->mac.ops.fc_autoneg, tundro_fc_autoneg_backplane_t106_a);
        // Starts negotiation at 1 Gb/s, so that the flow-control code has a completed exchange to
        // read, except where the keys switch negotiation off.
        ASSERT_EQ(tundro_setup_kr_speed_t106(Hw(), TUNDRO_LINK_SPEED_1GB_FULL), 0);
        Hw()->fc.requested_mode = 3;
        ASSERT_EQ(tundro_setup_fc(Hw()), 0) << "advertises both and restarts";
        if (c.up)
            LinkUp();
        // The case's own settings go in only after the set-up, which ran with mode 3 in every row.
        // Otherwise the advertisement would vary with the row too. Zeroing current_mode makes sure
        // that the value checked comes from this call.
        Hw()->fc.disable_fc_autoneg = c.disabled;
        Hw()->fc.requested_mode = c.requested;
        Hw()->fc.current_mode = 0;
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
        Hw()->mac.ops.fc_autoneg(Hw());
        EXPECT_EQ(Hw()->fc.fc_was_autonegged, c.negotiated);
        EXPECT_EQ(Hw()->fc.current_mode, c.current);
        if (c.message != nullptr) {
            EXPECT_TRUE(Contains(Messages(), c.message));
        }
    }
    // Fibre never negotiates.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_9);
    Hw()->fc.requested_mode = 2;
    // Set to true beforehand, so the check below proves that the function clears an old result and
    // does not merely leave the flag alone.
    Hw()->fc.fc_was_autonegged = true;
    Hw()->mac.ops.fc_autoneg(Hw());
    EXPECT_FALSE(Hw()->fc.fc_was_autonegged);
    EXPECT_EQ(Hw()->fc.current_mode, 2u);
    EXPECT_EQ(Hw()->mac.ops.setup_fc, nullptr);
}

TEST_F(TundroT106Link, CopperLinkCheckAndResetSteps) {
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5, "phy_id = 0x1540241\n");
    ASSERT_EQ(Hw()->mac.ops.check_link, tundro_check_link_t_t106);
    LinkUp();
    u32 speed = 0;
    bool up = false;
    ASSERT_EQ(tundro_check_link(Hw(), &speed, &up, false), 0);
    EXPECT_FALSE(up) << "the MAC is up but the external PHY has no partner";
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5, "phy_id = 0x1540241\nphy_link = \"10g\"\n");
    LinkUp();
    ASSERT_EQ(tundro_check_link(Hw(), &speed, &up, false), 0);
    EXPECT_TRUE(up);
    // Changed behind the driver's back, after the open has installed the copper functions. X_1 is
    // a backplane device, so the copper check has to look at the media itself and refuse.
    Hw()->device_id = TUNDRO_DEV_ID_T106_X_1;
    EXPECT_EQ(tundro_check_link_t_t106(Hw(), &speed, &up, false), TUNDRO_ERR_CONFIG);

    // The link-mode bit by device, and the retimer pins of port 1.
    for (const auto& [device, bit] : {std::pair<u16, u32>{TUNDRO_DEV_ID_T106_A_12, TUNDRO_HLREG0_LINK_MODE_T106},
                                      std::pair<u16, u32>{TUNDRO_DEV_ID_T106_A_9, 0u}}) {
        Start("t106_a", device);
        // Begins with the link-mode bit opposite to the expected value: clear for A_12, which must
        // set it, and set for A_9, which must clear it.
        Model().registers().poke(TUNDRO_HLREG0, bit ^ TUNDRO_HLREG0_LINK_MODE_T106);
        tundro_set_link_mode_bit_t106(Hw());
        EXPECT_EQ(Model().registers().peek(TUNDRO_HLREG0), bit);
    }
    Start("t106_x", TUNDRO_DEV_ID_T106_X_1, "", 1);
    Model().registers().poke(TUNDRO_ESDP, 0x00030303);
    tundro_set_sdp_for_retimer_t106(Hw());
    // From 0x00030303, bits 0 and 9 remain while bits 1, 8, 16 and 17 are cleared. The starting
    // value has both bits of each pair set, so any that the function forgot to clear would show.
    EXPECT_EQ(Model().registers().peek(TUNDRO_ESDP), 0x00000201u);
}

} // namespace
