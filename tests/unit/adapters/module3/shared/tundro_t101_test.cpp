// The first-generation shared code on the model: resets (revision 0 included), start, link, flow
// control, the module read through the `nl` PHY, physical layers, receive-address pools, the VLAN pool
// tables and the small operations.
#include <gtest/gtest.h>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_fc.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_sfp.h"
#include "module3/shared/tundro_t101.h"

namespace {

using tundrotest::TundroTest;

constexpr const char* kNlPhy = "phy_id = 0x03429050\n";
constexpr const char* kTnPhy = "phy_id = 0x00A19410\n";
constexpr u32 kLinksUp10G = TUNDRO_LINKS_UP | TUNDRO_LINKS_10G_T101;
constexpr u32 kLinksUp1G = TUNDRO_LINKS_UP;

class TundroT101 : public TundroTest {
  protected:
    void Start(const std::string& keys = "", std::optional<u16> device = std::nullopt,
               std::optional<u8> revision = std::nullopt, unsigned function = 0) {
        Boot("t101", keys, function, device, revision);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    // LINKS belongs to the link code's model; the t101's bits are set here as the link would.
    void Links(u32 value) { Model().registers().poke(TUNDRO_LINKS, value); }
    // The NVM's module init-sequence list with one entry, for the module kind `kind`.
    void InitSequenceFor(u16 kind) {
        Model().nvm().setWord(TUNDRO_NVM_PHY_INIT_OFFSET_NL, 0x100);
        Model().nvm().setWord(0x101, kind);
        Model().nvm().setWord(0x102, 0x110);
        Model().nvm().setWord(0x103, 0xFFFF);
    }
    static std::vector<u32> Writes(u32 offset) { return kestrup_test::RegisterWritesTo(offset); }
};

TEST_F(TundroT101, ResetPassesByRevision) {
    struct Case {
        u8 revision;
        std::vector<u32> ctrl; // the CTRL writes of the reset
    };
    std::vector<u32> rev0 = {TUNDRO_CTRL_GIO_DIS}; // the stop's master disable
    for (int i = 0; i < 10; i++) {
        rev0.push_back(TUNDRO_CTRL_GIO_DIS);
        rev0.push_back(TUNDRO_CTRL_GIO_DIS | TUNDRO_CTRL_RST);
    }
    for (const Case& c :
         {Case{1, {TUNDRO_CTRL_GIO_DIS, TUNDRO_CTRL_GIO_DIS | TUNDRO_CTRL_RST}}, Case{0, rev0}}) {
        SCOPED_TRACE(int(c.revision));
        Start("", std::nullopt, c.revision);
        Model().setAnalog(0, TUNDRO_ANALOG_TX_PD_T101, 0x13);
        Model().setAnalog(0, 0x0C, 0xA5);
        hwahost::sim::ClearTrace();
        ASSERT_EQ(tundro_reset_hw(Hw()), 0);
        EXPECT_EQ(Writes(TUNDRO_CTRL), c.ctrl);
        // Only the normal reset powers the transmitter up.
        EXPECT_EQ(Model().analog(0, TUNDRO_ANALOG_TX_PD_T101), c.revision == 0 ? 0x13 : 0x03);
        EXPECT_EQ(Model().analog(0, 0x0C), c.revision == 0 ? 0xA5 : 0x05);
        EXPECT_EQ(Peek(TUNDRO_RESET_FIXUP_T101), 0u) << "the bits the reset left are cleared";
        EXPECT_TRUE(Hw()->mac.saved_link_settings_valid);
        const u8 expected[6] = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00};
        EXPECT_EQ(std::memcmp(Hw()->mac.perm_addr, expected, 6), 0);
    }

    // A master disable that timed out asks for a second device reset, once.
    Start("master_stuck = true\n");
    hwahost::sim::ClearTrace();
    ASSERT_EQ(tundro_reset_hw(Hw()), 0);
    const std::vector<u32> writes = Writes(TUNDRO_CTRL);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), TUNDRO_CTRL_GIO_DIS | TUNDRO_CTRL_RST), 1);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), TUNDRO_CTRL_RST), 1) << "the second reset";
    EXPECT_EQ(Hw()->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED, 0u);

    // Later resets put the saved link settings back after the device reset cleared them.
    Hw()->mac.saved_autoneg_ctrl = TUNDRO_AUTOC_LMS_KX4_AN | TUNDRO_AUTOC_KX4_SUPP;
    ASSERT_EQ(tundro_reset_hw(Hw()), 0);
    EXPECT_EQ(Peek(TUNDRO_AUTOC), TUNDRO_AUTOC_LMS_KX4_AN | TUNDRO_AUTOC_KX4_SUPP);
}

TEST_F(TundroT101, StartTurnsRelaxedOrderingOffAndSetsTheCompletionTimeout) {
    Start();
    ASSERT_TRUE(Model().txRelaxedOrdering(0));
    ASSERT_TRUE(Model().rxRelaxedOrdering(15));
    ASSERT_EQ(tundro_start_hw(Hw()), 0);
    for (unsigned q = 0; q < 16; q++) {
        EXPECT_FALSE(Model().txRelaxedOrdering(q)) << q;
        EXPECT_FALSE(Model().rxRelaxedOrdering(q)) << q;
    }
    EXPECT_EQ(Peek(TUNDRO_GCR_T101), TUNDRO_GCR_CMPL_TMOUT_10MS) << "10 ms, no resend";
    tundro_enable_relaxed_ordering(Hw());
    EXPECT_TRUE(Model().txRelaxedOrdering(7));
    EXPECT_TRUE(Model().rxRelaxedOrdering(7));

    // The timeout in configuration space: the MAC's field stays 0.
    Start("completion_timeout_in_config = true\n");
    const u16 before = tundro_read_pci_cfg_word(Hw(), TUNDRO_PCI_DEVICE_CONTROL2);
    tundro_set_pcie_completion_timeout_t101(Hw());
    EXPECT_EQ(tundro_read_pci_cfg_word(Hw(), TUNDRO_PCI_DEVICE_CONTROL2), before | 0x5);
    EXPECT_EQ(Peek(TUNDRO_GCR_T101), TUNDRO_GCR_CAP_VER2);
    // A timeout already set is kept.
    Start();
    Model().registers().poke(TUNDRO_GCR_T101, 0x3000 | TUNDRO_GCR_CMPL_TMOUT_RESEND);
    tundro_set_pcie_completion_timeout_t101(Hw());
    EXPECT_EQ(Peek(TUNDRO_GCR_T101), 0x3000u);
}

TEST_F(TundroT101, FlowControlAtOneGigabitNeverHonoursPause) {
    struct Case {
        const char* what;
        u32 links;
        u32 requested;
        bool negotiate; // a fibre partner that offers both pause bits
        u32 mode;       // the mode in force afterwards
        bool honours, sends;
    };
    const Case cases[] = {
        {"10G full", kLinksUp10G, tundro_fc_full, false, tundro_fc_full, true, true},
        {"1G full", kLinksUp1G, tundro_fc_full, false, tundro_fc_tx_pause, false, true},
        {"1G receive", kLinksUp1G, tundro_fc_rx_pause, false, tundro_fc_none, false, false},
        {"link down", 0, tundro_fc_rx_pause, false, tundro_fc_rx_pause, true, false},
        {"1G negotiated", kLinksUp1G, tundro_fc_full, true, tundro_fc_none, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        Hw()->phy.media_type = tundro_media_type_fiber;
        Hw()->fc.requested_mode = c.requested;
        ASSERT_EQ(tundro_setup_fc(Hw()), 0); // advertises both pause bits for full
        Hw()->fc.disable_fc_autoneg = !c.negotiate;
        Model().registers().poke(TUNDRO_PCS1GLSTA, TUNDRO_PCS1GLSTA_AN_COMPLETE);
        Model().registers().poke(TUNDRO_PCS1GANLP, TUNDRO_PCS1GANA_SYM_PAUSE | TUNDRO_PCS1GANA_ASM_PAUSE);
        Links(c.links);
        Hw()->fc.pause_time = 0x680;
        Hw()->fc.low_water[0] = 10;
        Hw()->fc.high_water[0] = 20;
        ASSERT_EQ(tundro_fc_enable(Hw()), 0);
        EXPECT_EQ(Hw()->fc.current_mode, c.mode);
        EXPECT_EQ(Hw()->fc.fc_was_autonegged, c.negotiate);
        const auto state = Model().pauseState();
        EXPECT_EQ(state.honoursPause, c.honours);
        EXPECT_EQ(state.sendsPause, c.sends);
        EXPECT_TRUE(state.discardsPause);
        EXPECT_EQ(state.xoff[0], c.sends ? (20u << 10) | 0x80000000u : 0u);
        EXPECT_EQ(state.xon[0], c.sends ? (10u << 10) | 0x80000000u : 0u);
        EXPECT_EQ(state.pauseTime[5], 0x680u);
        EXPECT_EQ(state.refresh, 0x340u);
    }

    // The marks and the pause time are checked first; an unknown mode is refused.
    Start();
    Hw()->fc.pause_time = 0;
    EXPECT_EQ(tundro_fc_enable(Hw()), TUNDRO_ERR_INVALID_LINK_SETTINGS);
    Hw()->fc.pause_time = 1;
    Hw()->fc.current_mode = tundro_fc_tx_pause;
    Hw()->fc.high_water[2] = 8;
    Hw()->fc.low_water[2] = 9;
    EXPECT_EQ(tundro_fc_enable(Hw()), TUNDRO_ERR_INVALID_LINK_SETTINGS);
    EXPECT_TRUE(Contains(Messages(), "Invalid water mark configuration"));
    Hw()->fc.high_water[2] = 0;
    Hw()->fc.requested_mode = 5;
    EXPECT_EQ(tundro_fc_enable(Hw()), TUNDRO_ERR_CONFIG);
    EXPECT_TRUE(Contains(Messages(), "Flow control param set incorrectly"));
}

TEST_F(TundroT101, LinkCheck) {
    // An `nl` port without a module has no link, and the caller's speed stays.
    Start(kNlPhy, TUNDRO_DEV_ID_T101_5);
    ASSERT_EQ(Hw()->phy.type, u32(tundro_phy_nl));
    Links(kLinksUp10G);
    u32 speed = 0x1234;
    bool up = true;
    ASSERT_EQ(tundro_check_link(Hw(), &speed, &up, false), 0);
    EXPECT_FALSE(up);
    EXPECT_EQ(speed, 0x1234u);
    ASSERT_EQ(tundro_check_link(Hw(), &speed, &up, true), 0) << "waits, then gives up";
    EXPECT_FALSE(up);
    EXPECT_EQ(speed, 0x1234u);

    // With a module the `nl` link is up; LINKS gives the speed.
    Start(std::string(kNlPhy) + "module = \"sfp_sr\"\n", TUNDRO_DEV_ID_T101_5);
    for (u32 links : {kLinksUp10G, kLinksUp1G, 0u}) {
        SCOPED_TRACE(links);
        Links(links);
        ASSERT_EQ(tundro_check_link(Hw(), &speed, &up, false), 0);
        EXPECT_EQ(up, links != 0);
        EXPECT_EQ(speed, links == kLinksUp10G ? TUNDRO_LINK_SPEED_10GB_FULL : TUNDRO_LINK_SPEED_1GB_FULL);
    }

    // T101_12 reports link only once its PHY shows link and negotiation done, (7, 1) bits 2 and 5.
    Start(kTnPhy, TUNDRO_DEV_ID_T101_12);
    Links(kLinksUp10G);
    struct Ready {
        u16 status;
        bool up;
    };
    for (const Ready& r : {Ready{0x0024, true}, Ready{0x0004, false}, Ready{0x0020, false}}) {
        SCOPED_TRACE(r.status);
        Model().phy().write(TUNDRO_MDIO_MMD_AUTO_NEG, TUNDRO_MDIO_AUTO_NEG_STATUS, r.status);
        (void)Messages();
        ASSERT_EQ(tundro_check_link(Hw(), &speed, &up, false), 0);
        EXPECT_EQ(up, r.up);
        EXPECT_EQ(Contains(Messages(), "Link was indicated but link is down"), !r.up);
    }
    // Another copper board does not wait for its PHY.
    Start(kTnPhy, TUNDRO_DEV_ID_T101_4);
    Links(kLinksUp10G);
    ASSERT_EQ(tundro_check_link(Hw(), &speed, &up, false), 0);
    EXPECT_TRUE(up);
}

TEST_F(TundroT101, LinkCapabilitiesAndSetup) {
    struct Case {
        u32 autoc;
        s32 status;
        u32 speed;
        bool autoneg;
    };
    const Case cases[] = {
        {TUNDRO_AUTOC_LMS_1G_LINK_NO_AN, 0, TUNDRO_LINK_SPEED_1GB_FULL, false},
        {TUNDRO_AUTOC_LMS_10G_LINK_NO_AN, 0, TUNDRO_LINK_SPEED_10GB_FULL, false},
        {TUNDRO_AUTOC_LMS_1G_AN, 0, TUNDRO_LINK_SPEED_1GB_FULL, true},
        {TUNDRO_AUTOC_LMS_KX4_AN | TUNDRO_AUTOC_KX4_SUPP, 0, TUNDRO_LINK_SPEED_10GB_FULL, true},
        {TUNDRO_AUTOC_LMS_KX4_AN_1G_AN | TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP, 0,
         TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL, true},
        {0x6000, TUNDRO_ERR_LINK_SETUP, 0, false},
    };
    Start("", TUNDRO_DEV_ID_T101_1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoc);
        Hw()->mac.saved_link_settings_valid = true;
        Hw()->mac.saved_autoneg_ctrl = c.autoc;
        u32 speed = 0;
        bool autoneg = false;
        EXPECT_EQ(tundro_get_link_capabilities(Hw(), &speed, &autoneg), c.status);
        if (c.status == 0) {
            EXPECT_EQ(speed, c.speed);
            EXPECT_EQ(autoneg, c.autoneg);
        }
    }

    // A backplane port offers the asked speeds it has and restarts the negotiation.
    const u32 both = TUNDRO_AUTOC_LMS_KX4_AN_1G_AN | TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP;
    Hw()->mac.saved_autoneg_ctrl = both;
    Model().registers().poke(TUNDRO_AUTOC, both);
    Links(TUNDRO_LINKS_KX_AN_COMP);
    ASSERT_EQ(tundro_setup_link(Hw(), TUNDRO_LINK_SPEED_1GB_FULL, true), 0);
    EXPECT_EQ(Peek(TUNDRO_AUTOC),
              TUNDRO_AUTOC_LMS_KX4_AN_1G_AN | TUNDRO_AUTOC_KX_SUPP | TUNDRO_AUTOC_AN_RESTART);
    EXPECT_EQ(tundro_setup_link(Hw(), TUNDRO_LINK_SPEED_100_FULL, false), TUNDRO_ERR_LINK_SETUP);

    // A negotiation that never completes: 45 polls 100 ms apart, on the virtual clock.
    Links(0);
    const u64 before = Machine().clock().nowNs();
    EXPECT_EQ(tundro_setup_link(Hw(), TUNDRO_LINK_SPEED_10GB_FULL, true), TUNDRO_ERR_AUTONEG_NOT_COMPLETE);
    EXPECT_GE(Machine().clock().nowNs() - before, 4'500'000'000ull);
    EXPECT_TRUE(Contains(Messages(), "Autonegotiation did not complete."));
    // Without the wait it only restarts.
    EXPECT_EQ(tundro_setup_link(Hw(), TUNDRO_LINK_SPEED_10GB_FULL, false), 0);
}

TEST_F(TundroT101, ModuleReadThroughTheNlPhy) {
    struct Case {
        const char* what;
        const char* keys;
        unsigned function;
        s32 status;
        u8 value;
    };
    const Case cases[] = {
        {"a module", "module = \"sfp_sr\"\n", 0, 0, 0x03},
        {"no module", "", 0, TUNDRO_ERR_SFP_NOT_PRESENT, 0},
        {"a module that refuses", "module = \"sfp_sr\"\nmodule_refuses = true\n", 0,
         TUNDRO_ERR_SFP_NOT_PRESENT, 0},
        // Each port reads under its own PHY's resource: the firmware holds port 1's.
        {"port 0", "module = \"sfp_sr\"\nswfw_firmware = 0x80\n", 0, 0, 0x03},
        {"port 1", "module = \"sfp_sr\"\nswfw_firmware = 0x80\n", 1, TUNDRO_ERR_SWFW_SYNC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(std::string(kNlPhy) + c.keys, TUNDRO_DEV_ID_T101_5, std::nullopt, c.function);
        const unsigned reads = Model().nlModuleReads();
        u8 value = 0;
        EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), TUNDRO_SFF_IDENTIFIER, &value), c.status);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(Model().nlModuleReads() - reads, c.status == TUNDRO_ERR_SWFW_SYNC ? 0u : 1u);
        EXPECT_EQ(Contains(Messages(), "EEPROM read did not pass."), c.status == TUNDRO_ERR_SFP_NOT_PRESENT);
        EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & 0x6u, 0u) << "given back";
    }
    // The diagnostics page, and the identification on top of it.
    Start(std::string(kNlPhy) + "module = \"sfp_lr\"\n", TUNDRO_DEV_ID_T101_5);
    Model().module().setByte(0xA2, 96, 0x5C);
    u8 value = 0;
    ASSERT_EQ(Hw()->phy.ops.read_i2c_sff8472(Hw(), 96, &value), 0);
    EXPECT_EQ(value, 0x5C);
    EXPECT_EQ(Hw()->phy.sfp_type, u32(tundro_sfp_optical_lr)) << "identified when the adapter opened";
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_nl));
    // Without the `nl` PHY there is nobody to read the module.
    Start("module = \"sfp_sr\"\n", TUNDRO_DEV_ID_T101_5);
    EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), 0, &value), TUNDRO_ERR_PHY);
}

TEST_F(TundroT101, PhyOperationChoice) {
    // The `nl` PHY needs an init sequence for its module.
    Start(std::string(kNlPhy) + "module = \"sfp_sr\"\n", TUNDRO_DEV_ID_T101_5);
    EXPECT_EQ(tundro_init_phy_ops_t101(Hw()), TUNDRO_ERR_SFP_NOT_SUPPORTED) << "no list in the NVM";
    InitSequenceFor(tundro_sfp_optical_lr);
    EXPECT_EQ(tundro_init_phy_ops_t101(Hw()), TUNDRO_ERR_SFP_NOT_SUPPORTED) << "not for this module";
    InitSequenceFor(tundro_sfp_optical_sr);
    EXPECT_EQ(tundro_init_phy_ops_t101(Hw()), 0);
    Start(kNlPhy, TUNDRO_DEV_ID_T101_5);
    EXPECT_EQ(tundro_init_phy_ops_t101(Hw()), TUNDRO_ERR_SFP_NOT_PRESENT) << "an empty cage";
    // A `tn` copper port: the PHY's own link check and the copper capabilities.
    Start(kTnPhy, TUNDRO_DEV_ID_T101_4);
    ASSERT_EQ(tundro_init_phy_ops_t101(Hw()), 0);
    u32 speed = 0;
    bool autoneg = false;
    ASSERT_EQ(tundro_get_link_capabilities(Hw(), &speed, &autoneg), 0);
    EXPECT_EQ(speed, TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL | TUNDRO_LINK_SPEED_100_FULL);
    bool up = false;
    Model().phy().write(TUNDRO_MDIO_MMD_VENDOR, TUNDRO_TN_LINK_STATUS, TUNDRO_TN_LINK_UP | TUNDRO_TN_LINK_1G);
    ASSERT_EQ(tundro_check_phy_link(Hw(), &speed, &up), 0);
    EXPECT_TRUE(up);
    EXPECT_EQ(speed, TUNDRO_LINK_SPEED_1GB_FULL);
}

TEST_F(TundroT101, SupportedPhysicalLayers) {
    struct Case {
        const char* what;
        std::string keys;
        u16 device;
        u32 autoc;
        u64 layer;
    };
    const Case cases[] = {
        {"backplane KX", "", TUNDRO_DEV_ID_T101_1, TUNDRO_AUTOC_LMS_1G_AN | TUNDRO_AUTOC_1G_PMA_PMD,
         TUNDRO_PHYSICAL_LAYER_1000BASE_KX},
        {"backplane BX", "", TUNDRO_DEV_ID_T101_1, TUNDRO_AUTOC_LMS_1G_LINK_NO_AN,
         TUNDRO_PHYSICAL_LAYER_1000BASE_BX},
        {"CX4", "", TUNDRO_DEV_ID_T101_6, TUNDRO_AUTOC_LMS_10G_LINK_NO_AN | TUNDRO_AUTOC_10G_CX4,
         TUNDRO_PHYSICAL_LAYER_10GBASE_CX4},
        {"KX4 without 10G PMA", "", TUNDRO_DEV_ID_T101_1, TUNDRO_AUTOC_LMS_10G_LINK_NO_AN,
         TUNDRO_PHYSICAL_LAYER_UNKNOWN},
        {"KX and KX4", "", TUNDRO_DEV_ID_T101_11,
         TUNDRO_AUTOC_LMS_KX4_AN_1G_AN | TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP,
         TUNDRO_PHYSICAL_LAYER_10GBASE_KX4 | TUNDRO_PHYSICAL_LAYER_1000BASE_KX},
        {"nl with an LR module", std::string(kNlPhy) + "module = \"sfp_lr\"\n", TUNDRO_DEV_ID_T101_5,
         TUNDRO_AUTOC_LMS_1G_AN, TUNDRO_PHYSICAL_LAYER_10GBASE_LR},
        {"nl with a cable", std::string(kNlPhy) + "module = \"sfp_passive\"\n", TUNDRO_DEV_ID_T101_5, 0,
         TUNDRO_PHYSICAL_LAYER_SFP_PLUS_CU},
        {"nl without a module", kNlPhy, TUNDRO_DEV_ID_T101_5, 0, TUNDRO_PHYSICAL_LAYER_UNKNOWN},
        {"an SR board whatever the module", std::string(kNlPhy) + "module = \"sfp_lr\"\n",
         TUNDRO_DEV_ID_T101_2, 0, TUNDRO_PHYSICAL_LAYER_10GBASE_SR},
        {"an LR board", "", TUNDRO_DEV_ID_T101_10, 0, TUNDRO_PHYSICAL_LAYER_10GBASE_LR},
        {"copper", std::string(kTnPhy) + "phy_ext_ability = 0xA4\n", TUNDRO_DEV_ID_T101_4, 0,
         TUNDRO_PHYSICAL_LAYER_10GBASE_T | TUNDRO_PHYSICAL_LAYER_1000BASE_T |
             TUNDRO_PHYSICAL_LAYER_100BASE_TX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.keys, c.device);
        Model().registers().poke(TUNDRO_AUTOC, c.autoc);
        EXPECT_EQ(tundro_get_supported_physical_layer(Hw()), c.layer);
    }
    Start(kTnPhy, TUNDRO_DEV_ID_T101_1);
    EXPECT_EQ(tundro_get_media_type(Hw()), u32(tundro_media_type_copper)) << "the PHY decides first";
}

TEST_F(TundroT101, PoolsAndVlanTables) {
    Start();
    // VLAN 4095 is table 3, word 127, field 7.
    ASSERT_EQ(tundro_set_vfta(Hw(), 4095, 9, true, false), 0);
    EXPECT_EQ(Peek(0xA200 + 512 * 3 + 4 * 127), 0x90000000u);
    EXPECT_EQ(Model().vlanPool(4095), 9u);
    EXPECT_TRUE(Model().vlanFiltered(4095));
    ASSERT_EQ(tundro_set_vfta(Hw(), 4094, 3, true, false), 0);
    EXPECT_EQ(Peek(0xA200 + 512 * 3 + 4 * 127), 0x93000000u) << "the neighbour's field";
    ASSERT_EQ(tundro_set_vfta(Hw(), 10, 0x15, true, false), 0);
    EXPECT_EQ(Model().vlanPool(10), 5u) << "four bits of pool";
    EXPECT_EQ(Peek(0xA200 + 512 * 1 + 0), 0x500u);
    ASSERT_EQ(tundro_set_vfta(Hw(), 4095, 9, false, false), 0);
    EXPECT_FALSE(Model().vlanFiltered(4095));
    EXPECT_TRUE(Model().vlanFiltered(4094));
    EXPECT_EQ(tundro_set_vfta(Hw(), 4096, 1, true, false), TUNDRO_ERR_PARAM);
    ASSERT_EQ(tundro_clear_vfta(Hw()), 0);
    for (unsigned vlan : {10u, 4094u}) {
        EXPECT_FALSE(Model().vlanFiltered(vlan));
        EXPECT_EQ(Model().vlanPool(vlan), 0u);
    }

    // Receive-address pools: bits 21:18 of the entry's high word, the rest kept.
    const u32 rah0 = Peek(TUNDRO_RAH0);
    ASSERT_EQ(tundro_set_vqpool(Hw(), 0, 6), 0);
    EXPECT_EQ(Model().rarPool(0), 6u);
    EXPECT_EQ(Peek(TUNDRO_RAH0) & ~TUNDRO_RAH_VIND_T101_MASK, rah0);
    ASSERT_EQ(tundro_set_vqpool(Hw(), 15, 0x1F), 0);
    EXPECT_EQ(Model().rarPool(15), 0xFu);
    ASSERT_EQ(tundro_clear_vqpool(Hw(), 0, 6), 0);
    EXPECT_EQ(Peek(TUNDRO_RAH0), rah0);
    for (s32 (*op)(tundro_hw*, u32, u32) : {tundro_set_vqpool, tundro_clear_vqpool}) {
        (void)Messages();
        EXPECT_EQ(op(Hw(), 16, 1), TUNDRO_ERR_INVALID_ARGUMENT);
        EXPECT_TRUE(Contains(Messages(), "RAR index 16 is out of range."));
    }
}

TEST_F(TundroT101, SmallOperations) {
    // Packet buffers by strategy; no buffers asked for changes nothing.
    Start();
    ASSERT_EQ(Hw()->mac.ops.setup_packet_buffers(Hw(), 0, 0, 1), 0u);
    EXPECT_EQ(Peek(TUNDRO_RXPB(0)), 0u);
    ASSERT_EQ(Hw()->mac.ops.setup_packet_buffers(Hw(), 8, 0, 1), 0u);
    for (unsigned i = 0; i < 8; i++) {
        EXPECT_EQ(Peek(TUNDRO_RXPB(i)), i < 4 ? 0x14000u : 0xC000u) << i;
        EXPECT_EQ(Peek(TUNDRO_TXPB(i)), 0xA000u) << i;
    }
    ASSERT_EQ(Hw()->mac.ops.setup_packet_buffers(Hw(), 8, 16, 0), 0u);
    for (unsigned i = 0; i < 8; i++) {
        EXPECT_EQ(Peek(TUNDRO_RXPB(i)), 0x10000u) << i;
    }

    // The analog port.
    ASSERT_EQ(tundro_write_analog_reg8(Hw(), 0x31, 0x7E), 0);
    EXPECT_EQ(Model().analog(0, 0x31), 0x7E);
    Model().setAnalog(0, 0x32, 0xC3);
    u8 analog = 0;
    ASSERT_EQ(tundro_read_analog_reg8(Hw(), 0x32, &analog), 0);
    EXPECT_EQ(analog, 0xC3);

    ASSERT_EQ(tundro_enable_rx_dma(Hw(), 0x1), 0);
    EXPECT_EQ(Peek(TUNDRO_RXCTRL), 0x1u);

    // The second function answers as function 0 when the NVM says its partner is disabled.
    struct Lan {
        u16 control;
        u16 func;
    };
    for (const Lan& l : {Lan{0x0002, 0}, Lan{0x0003, 1}, Lan{0x000A, 1}, Lan{0x0000, 1}}) {
        SCOPED_TRACE(l.control);
        Start("", std::nullopt, std::nullopt, 1);
        Model().nvm().setWord(0x40 + 5, l.control); // word 6 points at 0x40
        Hw()->mac.ops.set_lan_id(Hw());
        EXPECT_EQ(Hw()->bus.lan_id, 1u);
        EXPECT_EQ(Hw()->bus.func, l.func);
    }
    // A pointer whose block would run past the word space: not read from the first words.
    Start("", std::nullopt, std::nullopt, 1);
    Model().nvm().setWord(TUNDRO_NVM_PCIE_GENERAL_PTR, 0xFFFD);
    Model().nvm().setWord(2, 0x0002);
    Hw()->mac.ops.set_lan_id(Hw());
    EXPECT_EQ(Hw()->bus.func, 1u);
}

} // namespace
