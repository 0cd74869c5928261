// The t106's PHY set-up and identification, the external copper PHYs (alarms, low-power link-up,
// clause 22, LEDs), the firmware-managed PHY and the SFP+ retimer's health check on the model.
#include <gtest/gtest.h>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_t106_link.h"
#include "module3/shared/tundro_t106_phy.h"

namespace {

using tundrotest::TundroTest;

// The key text ends in a newline because the tests append further keys straight after it; those
// sums wrap it in std::string, since two const char pointers cannot be joined with +.
constexpr const char* kT110 = "phy_id = 0x1540241\n";

// Start() boots one device from a chip name, a device ID and key text, then opens it; the tests
// then call the shared code through Hw() and compare what it left in Model(). Most tests call
// Start() more than once, and counts and register values are then expected as on a fresh device,
// so anything set on Hw() or Model() has to come after the Start() it belongs to.
class TundroT106Phy : public TundroTest {
  protected:
    void Start(const std::string& chip, std::optional<u16> device = std::nullopt,
               const std::string& keys = "", unsigned function = 0) {
        // Boot() takes the function before the device, the reverse of Start()'s own order.
        Boot(chip, keys, function, device);
        // A failing ASSERT returns from this helper alone, and the calling test body carries on;
        // ASSERT also requires the helper to return void.
        ASSERT_EQ(Open(), 0u);
    }
    u32 Side(u32 reg) { return Model().sideBand(reg); }
    u16 Phy(u32 mmd, u16 reg) { return Model().phy().read(mmd, reg); }
    // Call this after Start() and just before the calls under test: reading Messages() once and
    // dropping the result discards the lines logged so far.
    void Debug() {
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
    }
};

// The device ID and the keys decide the PHY type, and the type decides which entries of the
// operation tables are filled. An operation a board does not offer shows as a null pointer, so the
// null checks matter as much as the named functions.
TEST_F(TundroT106Phy, PhyOperationsByDevice) {
    Start("t106_x", TUNDRO_DEV_ID_T106_X_1);
    EXPECT_EQ(Hw()->phy.type, tundro_phy_t106_kr);
    EXPECT_EQ(Hw()->phy.ops.setup_link, tundro_setup_kr_phy_link_t106);
    u16 value = 0;
    EXPECT_EQ(tundro_read_phy_reg(Hw(), 0, 1, &value), TUNDRO_NOT_IMPLEMENTED) << "no registers to reach";
    Start("t106_x", TUNDRO_DEV_ID_T106_X_7);
    EXPECT_EQ(Hw()->phy.type, tundro_phy_t106_backplane_nosetup);
    EXPECT_EQ(Hw()->phy.ops.setup_link, nullptr);

    Start("t106_x", TUNDRO_DEV_ID_T106_X_5, kT110);
    EXPECT_EQ(Hw()->phy.type, tundro_phy_t110);
    EXPECT_EQ(Hw()->phy.ops.setup_internal_link, tundro_setup_internal_link_t_t106);
    EXPECT_EQ(Hw()->phy.ops.enter_lplu, tundro_enter_lplu_t106);
    EXPECT_EQ(Hw()->phy.ops.reset, tundro_reset_phy_t_t106);
    EXPECT_EQ(Hw()->mac.ops.led_on, tundro_led_on_t_t106);
    // Same board as above with one key added: the low-power entry alone is expected to disappear,
    // which ties it to the key and not to the PHY type.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5, std::string(kT110) + "lplu_disabled = true\n");
    EXPECT_EQ(Hw()->phy.ops.enter_lplu, nullptr);

    Start("t106_x", TUNDRO_DEV_ID_T106_X_6);
    EXPECT_EQ(Hw()->phy.type, tundro_phy_m88);
    EXPECT_EQ(Hw()->phy.ops.read_reg_mdi, tundro_read_phy_reg_mdi_22);
    EXPECT_EQ(Hw()->phy.ops.reset, nullptr);

    // The fibre boards share both PHY and both I2C resources; the firmware PHY takes its port's bit.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_4, "retimer = true\n");
    // 0x1806 is 0x1000 + 0x0800 + 0x0004 + 0x0002, one bit for each of the four shared resources.
    EXPECT_EQ(Hw()->phy.phy_semaphore_mask, 0x1806u);
    EXPECT_EQ(Hw()->phy.ops.identify_sfp, tundro_identify_sfp_module_t106);
    // Function 1 is used so that the semaphore mask must be the second port's bit; with function 0
    // a mask that ignored the port could pass unnoticed.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_13, "", 1);
    EXPECT_EQ(Hw()->phy.type, tundro_phy_t106_fw);
    EXPECT_EQ(Hw()->phy.phy_semaphore_mask, TUNDRO_SWFW_PHY1);
    EXPECT_EQ(Hw()->phy.ops.setup_link, tundro_setup_fw_link);
    EXPECT_EQ(Hw()->phy.ops.reset, tundro_reset_fw_phy_t106);
    EXPECT_EQ(Hw()->mac.ops.setup_fc, tundro_setup_fc_fw_t106);
    EXPECT_EQ(Hw()->mac.ops.fc_autoneg, tundro_fc_autoneg_sgmii_t106_a);
}

// The word is stored unchanged in each case, while the PHY address is taken under two conditions.
// 0x290020FB has bit 1 set, and 31 is what bits 3 to 7 of 0xFB hold (0xFB >> 3 = 31). 0x28 holds 5
// there but has bit 1 clear, and 0x2A has bit 1 set but sits on a t106_x, so both leave the
// address at 0.
TEST_F(TundroT106Phy, ManagementInterfaceWord) {
    struct Case {
        const char* chip;
        u16 device;
        u32 word;
        u32 addr;
        const char* message;
    };
    for (const Case& c :
         {Case{"t106_a", TUNDRO_DEV_ID_T106_A_11, 0x290020FB, 31, "NW_MNG_IF_SEL value: 0x290020FB"},
          Case{"t106_a", TUNDRO_DEV_ID_T106_A_3, 0x501, 0,
               "Invalid NW_MNG_IF_SEL: 0x00000501 for "
               "device: 0xB2F1"},
          Case{"t106_a", TUNDRO_DEV_ID_T106_A_9, 0x28, 0, "NW_MNG_IF_SEL value: 0x00000028"},
          Case{"t106_x", TUNDRO_DEV_ID_T106_X_1, 0x2A, 0, "NW_MNG_IF_SEL value"}}) {
        SCOPED_TRACE(c.word);
        // std::to_string writes the word in decimal, so 0x28 reaches the model as 40; the trace
        // above prints decimal too.
        Start(c.chip, c.device, "nw_mng_if_sel = " + std::to_string(c.word) + "\n");
        // Cleared by hand so that the address checked below can come from the explicit call alone
        // and not from anything done during the open.
        Hw()->phy.addr = 0;
        Debug();
        EXPECT_EQ(tundro_read_mng_if_sel_t106(Hw()), 0);
        EXPECT_EQ(Hw()->phy.nw_mng_if_sel, c.word);
        EXPECT_EQ(Hw()->phy.addr, c.addr) << "the address only with bit 1, only on t106_a";
        EXPECT_TRUE(Contains(Messages(), c.message));
    }
}

TEST_F(TundroT106Phy, BackplaneLinkWords) {
    Start("t106_x", TUNDRO_DEV_ID_T106_X_2, "", 1);
    // Function 1 has its own copy of the link register, one port stride above the first.
    const u32 kx4 = TUNDRO_IPHY_KX4_LINK + TUNDRO_IPHY_PORT_STRIDE;
    // The register starts with the two bits the first set-up must remove, so the comparison below
    // proves that they are cleared and not merely left unset.
    Model().setSideBand(kx4, TUNDRO_IPHY_KX4_2_5G | TUNDRO_IPHY_KX4_AN_1G);
    Hw()->phy.autoneg_advertised = TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_2_5GB_FULL;
    ASSERT_EQ(tundro_setup_phy_link(Hw()), 0);
    EXPECT_EQ(Side(kx4), TUNDRO_IPHY_KX4_RESTART | TUNDRO_IPHY_KX4_AN_ENABLE | TUNDRO_IPHY_KX4_AN_10G);
    Hw()->phy.autoneg_advertised = TUNDRO_LINK_SPEED_2_5GB_FULL;
    ASSERT_EQ(tundro_setup_phy_link(Hw()), 0);
    // The register is changed in place, not rebuilt: the 10 Gb/s bit is still there from the
    // previous call although 2.5 Gb/s alone is advertised now. Dropping or swapping the first
    // set-up would change this expected value.
    EXPECT_EQ(Side(kx4), TUNDRO_IPHY_KX4_RESTART | TUNDRO_IPHY_KX4_AN_10G | TUNDRO_IPHY_KX4_2_5G |
                             TUNDRO_IPHY_KX4_SPEED_MASK);
    // KR: a 2.5 Gb/s advertisement leaves the link alone.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_1);
    Hw()->phy.autoneg_advertised = TUNDRO_LINK_SPEED_2_5GB_FULL | TUNDRO_LINK_SPEED_10GB_FULL;
    ASSERT_EQ(tundro_setup_phy_link(Hw()), 0);
    EXPECT_EQ(Side(TUNDRO_OCFAB_LINK_CTRL_P0), 0u);
    // With 2.5 Gb/s gone the same call does write the register, and the 1 Gb/s bit stays clear
    // because that speed is not advertised.
    Hw()->phy.autoneg_advertised = TUNDRO_LINK_SPEED_10GB_FULL;
    ASSERT_EQ(tundro_setup_phy_link(Hw()), 0);
    EXPECT_EQ(Side(TUNDRO_OCFAB_LINK_CTRL_P0),
              TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_AN_10G);
}

TEST_F(TundroT106Phy, ExternalPhyAlarmsAndInternalLink) {
    struct Case {
        const char* alarm;
        const char* link;
        s32 status;
        bool poweredDown;
        u32 code; // the internal PHY's forced speed afterwards
    };
    // Either temperature alarm powers the PHY down and reports an error without touching the
    // internal link. A link alarm forces the internal side to the speed of the external link, or
    // to nothing when that is down. The last row has a 10 Gb/s link but no alarm, so no speed may
    // be forced.
    for (const Case& c : {Case{"overtemp", "10g", TUNDRO_ERR_OVERTEMP, true, 0},
                          Case{"fault_overtemp", "10g", TUNDRO_ERR_OVERTEMP, true, 0},
                          Case{"link", "1g", 0, false, TUNDRO_IPHY_LINK_CTRL_SPEED_1G},
                          Case{"link", "10g", 0, false, TUNDRO_IPHY_LINK_CTRL_SPEED_10G},
                          Case{"link", "down", 0, false, 0}, Case{"none", "10g", 0, false, 0}}) {
        SCOPED_TRACE(testing::Message() << c.alarm << " " << c.link);
        Start("t106_x", TUNDRO_DEV_ID_T106_X_5,
              std::string(kT110) + "phy_alarm = \"" + c.alarm + "\"\nphy_link = \"" + c.link + "\"\n");
        EXPECT_EQ(tundro_handle_phy_alarm(Hw()), c.status);
        EXPECT_EQ(Model().copperPhyPoweredDown(), c.poweredDown);
        EXPECT_EQ(Side(TUNDRO_OCFAB_LINK_CTRL_P0), c.code);
    }
    // The alarm is read once when the reset arms the alarms: a hot PHY fails the device reset.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5, std::string(kT110) + "phy_alarm = \"overtemp\"\n");
    EXPECT_EQ(tundro_reset_hw(Hw()), TUNDRO_ERR_OVERTEMP);
    EXPECT_TRUE(Model().copperPhyPoweredDown());
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5, kT110);
    ASSERT_EQ(tundro_reset_phy(Hw()), 0);
    // These four words are what the reset leaves in the PHY once the alarms are armed. They are
    // compared whole, so an extra or a missing enable bit fails here.
    EXPECT_EQ(Phy(30, 0xD400), 0x4010u);
    EXPECT_EQ(Phy(30, 0xFF01), 0x1004u);
    EXPECT_EQ(Phy(30, 0xFF00), 0x0001u);
    EXPECT_EQ(Phy(7, 0xD401), 0x0001u);
    // A t106_a or an internal-PHY-only board negotiates both speeds instead of forcing one.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5,
          std::string(kT110) + "nw_mng_if_sel = 0x1000000\nphy_link = \"1g\"\n");
    // The external link is at 1 Gb/s, yet 10 Gb/s is offered as well, which shows that the
    // external speed is not consulted on this path.
    ASSERT_EQ(tundro_setup_internal_phy_link(Hw()), 0);
    EXPECT_EQ(Side(TUNDRO_OCFAB_LINK_CTRL_P0),
              TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_AN_10G | TUNDRO_IPHY_LINK_CTRL_AN_1G);
    Start("t106_x", TUNDRO_DEV_ID_T106_X_1);
    // Called directly because this board's PHY is the internal KR one; without an external copper
    // PHY there is no speed to follow, and the function reports a configuration error.
    EXPECT_EQ(tundro_setup_internal_link_t_t106(Hw()), TUNDRO_ERR_CONFIG);
}

TEST_F(TundroT106Phy, ExternalPhyStartReleasesTheHold) {
    Start("t106_x", TUNDRO_DEV_ID_T106_X_5, kT110);
    // All ones make any cleared bit visible: going from 0xFFFF to 0x7FFF below means that bit 15
    // went and its neighbours were kept.
    Model().phy().write(30, 0xC479, 0xFFFF);
    Model().phy().write(1, 0xCC02, 0x0001);
    ASSERT_EQ(tundro_start_ext_t_phy_t106(Hw()), 0);
    EXPECT_EQ(Phy(30, 0xC479), 0xFFFFu) << "only with both provisioning bits";
    // 0x0003 sets both low bits where 0x0001 had one; the call returns 0 either way, so the
    // register is the sole sign of whether the hold was released.
    Model().phy().write(1, 0xCC02, 0x0003);
    ASSERT_EQ(tundro_start_ext_t_phy_t106(Hw()), 0);
    EXPECT_EQ(Phy(30, 0xC479), 0x7FFFu);
}

// Low-power entry ends in one of three ways: the PHY is powered down, the present link is kept, or
// a new link is set up at a lower speed. The return value is 0 for all of them, so the outcome is
// read from the power state and the forced speed.
TEST_F(TundroT106Phy, LowPowerLinkUpDecisions) {
    struct Case {
        const char* name;
        const char* keys;
        u16 word;
        bool keep;
        bool poweredDown;
        u32 code; // the internal PHY's forced speed code afterwards (a new link at that speed)
    };
    // Bit 3 of the word enables the feature and bit 6 rules out 10 Gb/s as a low-power speed. With
    // a partner that does not offer 1 Gb/s, 0x0008 therefore keeps the 10 Gb/s link, while 0x0048
    // leaves no speed and powers down. Once the partner offers 1 Gb/s that speed is preferred: a
    // link already there is kept with code 0, and a 10 Gb/s link is moved down.
    const Case cases[] = {
        {"link down", "phy_link = \"down\"\n", 0x0008, true, true, 0},
        {"not enabled in the NVM", "phy_link = \"10g\"\n", 0x0000, true, true, 0},
        {"nobody needs the link", "phy_link = \"10g\"\n", 0x0008, false, true, 0},
        {"no low-power speed", "phy_link = \"10g\"\n", 0x0048, true, true, 0},
        {"already at 10 Gb/s", "phy_link = \"10g\"\n", 0x0008, true, false, 0},
        {"already at 1 Gb/s", "phy_link = \"1g\"\nphy_lplu_partner_1g = true\n", 0x0048, true, false, 0},
        {"down to 1 Gb/s", "phy_link = \"10g\"\nphy_lplu_partner_1g = true\n", 0x0008, true, false,
         TUNDRO_IPHY_LINK_CTRL_SPEED_1G},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("t106_x", TUNDRO_DEV_ID_T106_X_5, std::string(kT110) + c.keys);
        // The word has to be in the EEPROM before tundro_enter_lplu(), which reads it itself; the
        // ctrl_word_3 check below holds even for the rows that end in a power-down.
        ASSERT_EQ(tundro_write_eeprom(Hw(), 0x38, c.word), 0);
        Hw()->keep_link_in_low_power = c.keep;
        // 0xA0 is 1 and 10 Gb/s together. Moving down to 1 Gb/s needs a narrower advertisement for
        // a while, so the old value must be put back afterwards.
        Hw()->phy.autoneg_advertised = 0xA0;
        EXPECT_EQ(tundro_enter_lplu(Hw()), 0);
        EXPECT_EQ(Model().copperPhyPoweredDown(), c.poweredDown);
        EXPECT_EQ(Side(TUNDRO_OCFAB_LINK_CTRL_P0), c.code);
        EXPECT_EQ(Hw()->eeprom.ctrl_word_3, c.word);
        EXPECT_EQ(Hw()->phy.autoneg_advertised, 0xA0u) << "kept around the new link";
    }
}

TEST_F(TundroT106Phy, Clause22AndCopperLeds) {
    Start("t106_x", TUNDRO_DEV_ID_T106_X_6, "phy_id = 0x01410DD1\nphy_address = 3\n");
    Hw()->phy.addr = 3;
    u16 value = 0;
    // Register 2 returns the upper half of the PHY identifier, 0x0141 of 0x01410DD1.
    ASSERT_EQ(tundro_read_phy_reg_mdi_22(Hw(), 2, 7, &value), 0);
    EXPECT_EQ(value, 0x0141u);
    // Written with device 30 and read back with device 1: the same register answers, since clause
    // 22 frames carry no device number.
    ASSERT_EQ(tundro_write_phy_reg_mdi_22(Hw(), 4, 30, 0x0DE1), 0);
    ASSERT_EQ(tundro_read_phy_reg_mdi_22(Hw(), 4, 1, &value), 0);
    EXPECT_EQ(value, 0x0DE1u) << "the device argument is ignored";
    // The mask keeps bits 16 to 29, leaving out the command bit above and the lower half. For
    // address 3 and register 4 the sum is 0x18640000. This describes the latest command, so it
    // must be checked before another access is made.
    EXPECT_EQ(Model().registers().peek(TUNDRO_MSCA) & 0x3FFF0000u,
              0x10000000u | 0x08000000u | 3u << 21 | 4u << 16)
        << "start code, read, address, register";
    Hw()->phy.addr = 4;
    // An absent PHY is not an error at this level: the read completes with status 0, and just the
    // all-ones value tells the caller.
    ASSERT_EQ(tundro_read_phy_reg_mdi_22(Hw(), 2, 0, &value), 0);
    EXPECT_EQ(value, 0xFFFFu) << "nobody at address 4";

    Start("t106_x", TUNDRO_DEV_ID_T106_X_6, "mdio_never_completes = true\n");
    Debug();
    EXPECT_EQ(tundro_read_phy_reg_mdi_22(Hw(), 2, 0, &value), TUNDRO_ERR_PHY);
    EXPECT_EQ(tundro_write_phy_reg_mdi_22(Hw(), 2, 0, 1), TUNDRO_ERR_PHY);
    // Kept in a variable because two lines are looked for in the same batch of messages.
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "tundro_read_phy_reg_mdi_22: PHY read command did not complete."));
    EXPECT_TRUE(Contains(lines, "tundro_write_phy_reg_mdi_22: PHY write cmd didn't complete"));

    Start("t106_a", TUNDRO_DEV_ID_T106_A_8, kT110);
    Model().registers().poke(TUNDRO_LEDCTL, 0);
    // Index 3 is refused and index 2 accepted, which fixes the upper end of the valid range.
    EXPECT_EQ(tundro_led_on(Hw(), 3), TUNDRO_ERR_PARAM);
    ASSERT_EQ(tundro_led_on(Hw(), 2), 0);
    EXPECT_EQ(Phy(30, 0xC432), 0x0100u);
    // Switching a copper LED acts on two places, the PHY's own LED register and the MAC's LED
    // control. The latter was zeroed above, so the comparison shows that no other LED's bits are
    // touched.
    EXPECT_EQ(Model().registers().peek(TUNDRO_LEDCTL), TUNDRO_LED_ON << TUNDRO_LED_SHIFT(2));
    ASSERT_EQ(tundro_led_off(Hw(), 2), 0);
    EXPECT_EQ(Phy(30, 0xC432), 0u);
    EXPECT_EQ(Model().phyTokenHolder(), -1) << "the PHY token is given back after each access";
}

// ---- the firmware PHY ----------------------------------------------------------------------------------

TEST_F(TundroT106Phy, FirmwarePhyIdentity) {
    Start("t106_a", TUNDRO_DEV_ID_T106_A_12);
    // 0x24 has bits 2 and 5 set, and they are translated to the driver's 0x20 and 0x80, giving
    // 0xA0.
    EXPECT_EQ(Hw()->phy.speeds_supported, 0xA0u) << "firmware bits 0x24: 1 and 10 Gb/s";
    EXPECT_EQ(Hw()->phy.autoneg_advertised, 0xA0u);
    // The identifier is put together from two reply words, 0x0AB10024 and 0x2345. The upper half
    // of the first and the second give 0x0AB12345, whose low four bits become the revision 5 and
    // are cleared in the identifier.
    EXPECT_EQ(Hw()->phy.id, 0x0AB12340u);
    EXPECT_EQ(Hw()->phy.revision, 5u);
    Hw()->phy.autoneg_advertised = 0x20;
    ASSERT_EQ(tundro_get_fw_phy_info_t106(Hw()), 0);
    EXPECT_EQ(Hw()->phy.autoneg_advertised, 0x20u) << "an advertisement already made stays";
    EXPECT_EQ(tundro_get_supported_physical_layer(Hw()), TUNDRO_PHYSICAL_LAYER_1000BASE_T);
    // 0xFFFFFFF7 is refused because the test for an invalid identifier comes after the revision
    // bits are removed, which leaves 0xFFFFFFF0. The open in Start() still succeeds with either
    // value.
    for (const char* id : {"0", "0xFFFFFFF7"}) {
        Start("t106_a", TUNDRO_DEV_ID_T106_A_12, std::string("fw_phy_id = ") + id + "\n");
        EXPECT_EQ(tundro_identify_fw_phy_t106(Hw()), TUNDRO_ERR_PHY_ADDR_INVALID) << id;
    }
}

TEST_F(TundroT106Phy, FirmwareActivityRetries) {
    // The limit is 50 attempts: 49 busy answers leave the last attempt to succeed, and 50 use them
    // all up and return -33. Both rows therefore send exactly 50 commands.
    for (const auto& [busy, status] : {std::pair<int, s32>{49, 0}, std::pair<int, s32>{50, -33}}) {
        Start("t106_a", TUNDRO_DEV_ID_T106_A_12, "fw_phy_busy = " + std::to_string(busy) + "\n");
        // The identification at open already went through the busy answers; a power-on brings them back.
        Machine().resetFunction(Bdf(), hwasim::ResetKind::PowerOn);
        const unsigned before = Model().hostCommands();
        u32 data[4] = {};
        EXPECT_EQ(tundro_fw_phy_activity_t106(Hw(), TUNDRO_FW_PHY_ACT_GET_PHY_INFO, data), status) << busy;
        EXPECT_EQ(Model().hostCommands() - before, 50u);
    }
    Start("t106_a", TUNDRO_DEV_ID_T106_A_12, "hi_disabled = true\n");
    const unsigned before = Model().hostCommands();
    u32 data[4] = {};
    EXPECT_NE(tundro_fw_phy_activity_t106(Hw(), TUNDRO_FW_PHY_ACT_GET_PHY_INFO, data), 0);
    EXPECT_EQ(Model().hostCommands() - before, 0u) << "a transport failure is not retried";
}

// A reply that carries fewer data bytes than four words: the words it does not carry are none of the
// firmware's (the record still holds the request there) and come back as 0.
TEST_F(TundroT106Phy, FirmwareReplyShorterThanItsWords) {
    // The order of the sizes matters: the identity check after the loop runs on the device left by
    // the last pass, the one with eight bytes.
    for (const unsigned bytes : {0u, 4u, 8u}) {
        Start("t106_a", TUNDRO_DEV_ID_T106_A_12, "fw_phy_reply_bytes = " + std::to_string(bytes) + "\n", 1);
        // Distinct nonzero request words make a leftover request visible where a 0 is expected.
        u32 data[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
        ASSERT_EQ(tundro_fw_phy_activity_t106(Hw(), TUNDRO_FW_PHY_ACT_GET_PHY_INFO, data), 0) << bytes;
        const u32 expected[4] = {bytes >= 4 ? 0x0AB10024u : 0u, bytes >= 8 ? 0x2345u : 0u, 0, 0};
        for (unsigned i = 0; i < 4; i++)
            EXPECT_EQ(data[i], expected[i]) << bytes << " word " << i;
    }
    // With no data the identity is refused, and the link information shows no negotiation.
    EXPECT_EQ(tundro_identify_fw_phy_t106(Hw()), 0) << "eight bytes carry the identity";
    Start("t106_a", TUNDRO_DEV_ID_T106_A_12, "fw_phy_reply_bytes = 0\n", 1);
    EXPECT_EQ(tundro_identify_fw_phy_t106(Hw()), TUNDRO_ERR_PHY_ADDR_INVALID);
    u32 info[4] = {};
    ASSERT_EQ(tundro_fw_phy_activity_t106(Hw(), TUNDRO_FW_PHY_ACT_GET_LINK_INFO, info), 0);
    EXPECT_EQ(info[0] & TUNDRO_FW_PHY_INFO_AN_COMPLETE, 0u);
}

// The link word is followed through a series of calls on one device, so every step starts from the
// state left by the one before. The low half holds the speeds, bits 16 and 17 the pause request,
// and bit 20 goes with energy-efficient Ethernet.
TEST_F(TundroT106Phy, FirmwareLinkWord) {
    Start("t106_a", TUNDRO_DEV_ID_T106_A_13);
    ASSERT_EQ(Hw()->phy.eee_speeds_advertised, 0x28u);
    Hw()->fc.requested_mode = 4;
    ASSERT_EQ(tundro_reset_phy(Hw()), 0);
    EXPECT_EQ(Model().fwPhyLinkWord(), 0x580000u | 0x24u) << "mode 4 sends no pause on the reset path";
    EXPECT_EQ(Model().fwPhyActivities(), (std::vector<std::uint16_t>{7, 5, 1, 2}));
    ASSERT_EQ(tundro_setup_fc(Hw()), 0);
    // 0x58 becomes 0x5B in the upper half: the two pause bits are added and the speeds 0x24 stay.
    EXPECT_EQ(Model().fwPhyLinkWord(), 0x5B0024u) << "the set-up turns mode 4 into full pause";
    ASSERT_EQ(tundro_setup_eee(Hw(), false), 0);
    // Turning the feature off takes away 0x10 of the upper half, 0x5B to 0x4B, and leaves pause
    // and speeds as they were.
    EXPECT_EQ(Model().fwPhyLinkWord(), 0x4B0024u);
    EXPECT_EQ(Hw()->phy.eee_speeds_advertised, 0u);
    Hw()->fc.requested_mode = 2;
    Hw()->phy.autoneg_advertised = TUNDRO_LINK_SPEED_100_FULL;
    ASSERT_EQ(tundro_setup_phy_link(Hw()), 0);
    // Mode 2 sets bit 16 without bit 17, and the single 100 Mb/s speed turns into 0x0002. The
    // upper half is 0x49 and not 0x59 because the energy-efficient speeds were cleared earlier.
    EXPECT_EQ(Model().fwPhyLinkWord(), 0x490002u);
    Hw()->fc.strict_ieee = true;
    Hw()->fc.requested_mode = 1;
    Debug();
    EXPECT_EQ(tundro_setup_phy_link(Hw()), TUNDRO_ERR_INVALID_LINK_SETTINGS);
    EXPECT_TRUE(
        Contains(Messages(), "tundro_setup_fw_link: tundro_fc_rx_pause not valid in strict IEEE mode"));
    // The rejected strict-mode setting is still in place, so a return of 0 shows that the disabled
    // reset is tested before the pause mode is validated.
    Hw()->phy.reset_disable = true;
    EXPECT_EQ(tundro_setup_phy_link(Hw()), 0) << "nothing while the reset is disabled";

    // Pause resolution from the firmware's link information: our rx and tx bits, the partner's both.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_13, "fw_phy_partner_pause = 1\n");
    Hw()->fc.requested_mode = 3;
    ASSERT_EQ(tundro_setup_fc(Hw()), 0);
    // Pause resolution needs a link that is up, so the link register is set by hand before the
    // call. The operation returns nothing, and its result is read from the fc fields.
    Model().registers().poke(TUNDRO_LINKS, TUNDRO_LINKS_UP | 3u << TUNDRO_LINKS_SPEED_SHIFT);
    Hw()->fc.disable_fc_autoneg = false;
    Hw()->mac.ops.fc_autoneg(Hw());
    EXPECT_TRUE(Hw()->fc.fc_was_autonegged);
    EXPECT_EQ(Hw()->fc.current_mode, 3u);
}

TEST_F(TundroT106Phy, FirmwarePhyTooHot) {
    Start("t106_a", TUNDRO_DEV_ID_T106_A_12, "fw_phy_over_temperature = true\n");
    EXPECT_EQ(tundro_setup_phy_link(Hw()), TUNDRO_ERR_OVERTEMP);
    // The open and the link set-up have already added activities, so just the tail from this
    // position is compared. The two iterators below come from separate calls and must belong to
    // the same container.
    const std::size_t before = Model().fwPhyActivities().size();
    EXPECT_EQ(Hw()->phy.ops.check_overtemp(Hw()), TUNDRO_ERR_OVERTEMP);
    EXPECT_EQ(std::vector<std::uint16_t>(Model().fwPhyActivities().begin() + before,
                                         Model().fwPhyActivities().end()),
              (std::vector<std::uint16_t>{3, 4}))
        << "link information, then the link taken down";
    Start("t106_a", TUNDRO_DEV_ID_T106_A_12);
    EXPECT_EQ(Hw()->phy.ops.check_overtemp(Hw()), 0);
}

// ---- the SFP+ retimer -----------------------------------------------------------------------------------

TEST_F(TundroT106Phy, RetimerHealthCheckAtIdentification) {
    struct Case {
        const char* name;
        const char* keys;
        unsigned resets;
        u16 scratch;
        const char* message;
    };
    // In the two failing rows the scratch register reads 0 at the end, since the done marker is
    // written after a successful reset and EEPROM load and not before.
    const Case cases[] = {
        {"already initialised", "retimer_scratch = 0x5AA5\n", 0, 0x5AA5, nullptr},
        {"first agent", "", 1, 0x5AA5, nullptr},
        {"another agent never finishes", "retimer_scratch = 0x1357\n", 1, 0x5AA5, nullptr},
        {"reset never completes", "retimer_reset_stuck = true\n", 1, 0, "CS4227 reset did not complete."},
        {"EEPROM not loaded", "retimer_eeprom_fails = true\n", 1, 0,
         "CS4227 EEPROM did not load successfully."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("t106_x", TUNDRO_DEV_ID_T106_X_4, std::string("retimer = true\n") + c.keys);
        // These counts are taken before the repeated check below, which would try another reset on
        // the failing rows.
        EXPECT_EQ(Model().retimer()->chip.resets(), c.resets);
        EXPECT_EQ(Model().retimer()->chip.read(TUNDRO_RETIMER_SCRATCH), c.scratch);
        EXPECT_EQ(Model().retimer()->expander.reg(TUNDRO_PE_OUTPUT) & TUNDRO_PE_BIT1, TUNDRO_PE_BIT1)
            << "the reset line is released";
        if (c.message != nullptr) {
            // The failure during the open did not stop Start() and was logged before the messages
            // were turned on, so the check is run again to catch its text.
            Debug();
            tundro_check_cs4227(Hw());
            const std::vector<std::string> lines = Messages();
            EXPECT_TRUE(Contains(lines, c.message));
            EXPECT_TRUE(Contains(lines, "tundro_check_cs4227: CS4227 reset failed: -3"));
        }
        // The mask covers the same four shared resources as the semaphore mask of this board, and
        // it has to be clear on the failing rows as well.
        EXPECT_EQ(Model().registers().peek(TUNDRO_SW_FW_SYNC) & 0x1806u, 0u) << "every resource given back";
    }
    // The markers in order: reset in progress, then done.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_4, "retimer = true\n");
    using W = std::pair<std::uint16_t, std::uint16_t>;
    // The whole write list is compared, so besides the order this also rules out any other
    // register write to the retimer during the open.
    EXPECT_EQ(Model().retimer()->chip.writes, (std::vector<W>{{2, 0x1357}, {2, 0x5AA5}}));
    // No retimer: the port expander does not answer.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_4);
    Debug();
    // The access error -18 is passed up unchanged into the reset message, which sets a missing
    // retimer apart from one that failed its reset with -3.
    tundro_check_cs4227(Hw());
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "tundro_read_pe: port expander access failed with -18"));
    EXPECT_TRUE(Contains(lines, "CS4227 reset failed: -18"));
}

} // namespace
