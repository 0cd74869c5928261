// g124-class reset, initialisation and link: the g126 family's global reset through STATUS bit 20, the
// g124's init script, the completion timeout, init_hw, the FIFO flush, the VM switch; PCS speed decode,
// SerDes and SGMII set-up, LPLU and EEE per type, the collision distance.
#include <gtest/gtest.h>

#include "g124_fixture.h"

namespace {

using g124test::G124Test;

TEST_F(G124Test, G127GlobalResetFollowsStatusBit20) {
    ASSERT_EQ(StartChip("chip = \"g127\"\nphy_addr = 1"), VESK_OK);
    // Bit 20 clear (nothing reset since power-on): the whole device.
    hw()->chip_data.g124.full_reset_requested = true;
    EXPECT_EQ(hw()->mac.ops.reset_hw(hw()), VESK_OK);
    EXPECT_FALSE(hw()->chip_data.g124.full_reset_requested);
    EXPECT_EQ(G124().globalResets(), 1u);
    EXPECT_EQ(G124().portResets(), 0u);
    std::vector<u32> sync = WritesTo(VESK_SW_FW_SYNC);
    ASSERT_EQ(sync.size(), 2u);
    EXPECT_EQ(sync[0], VESK_SWFW_GLOBAL_RESET);
    EXPECT_EQ(sync[1], 0u);
    // The reset wrote bit 20: the next global request resets only the port, and still releases the bit.
    EXPECT_NE(vesk_read_reg(hw(), VESK_STATUS) & VESK_STATUS_DEV_RESET_SET, 0u);
    vesktest::RegisterWrites().clear();
    hw()->chip_data.g124.full_reset_requested = true;
    EXPECT_EQ(hw()->mac.ops.reset_hw(hw()), VESK_OK);
    EXPECT_EQ(G124().globalResets(), 1u);
    EXPECT_EQ(G124().portResets(), 1u);
    sync = WritesTo(VESK_SW_FW_SYNC);
    ASSERT_EQ(sync.size(), 2u);
    EXPECT_EQ(sync[1], 0u);
    // Interrupts masked, receiver off.
    EXPECT_EQ(WritesTo(VESK_INT_MASK_CLEAR).back(), 0xFFFFFFFFu);
    EXPECT_EQ(WritesTo(VESK_RCTL).back(), 0u);
}

TEST_F(G124Test, ResetsNameThemselvesWhenMaskingInterrupts) {
    for (const auto& [chip, routine] : {std::pair<const char*, const char*>{"g125", "vesk_reset_hw_g124"},
                                        std::pair<const char*, const char*>{"g127", "vesk_reset_hw_g126"}}) {
        SCOPED_TRACE(chip);
        ASSERT_EQ(StartChip(std::string("chip = \"") + chip + "\"\nphy_addr = 1"), VESK_OK);
        (void)Messages();
        EXPECT_EQ(hw()->mac.ops.reset_hw(hw()), VESK_OK);
        EXPECT_EQ(Count(Messages(), std::string(routine) + ": Masking off all interrupts"), 1);
    }
}

TEST_F(G124Test, GlobalResetWithoutTheFirmwaresConsentIsAPortReset) {
    ASSERT_EQ(StartChip("chip = \"g127\"\nphy_addr = 1"), VESK_OK);
    G124().g124Knobs().fwSync = VESK_SWFW_GLOBAL_RESET;
    hw()->chip_data.g124.full_reset_requested = true;
    EXPECT_EQ(hw()->mac.ops.reset_hw(hw()), VESK_OK);
    EXPECT_EQ(G124().globalResets(), 0u);
    EXPECT_EQ(G124().portResets(), 1u);
}

TEST_F(G124Test, G126IgnoresTheGlobalRequestButClearsIt) {
    ASSERT_EQ(StartChip("chip = \"g126\"\nphy_addr = 1"), VESK_OK);
    hw()->chip_data.g124.full_reset_requested = true;
    EXPECT_EQ(hw()->mac.ops.reset_hw(hw()), VESK_OK);
    EXPECT_FALSE(hw()->chip_data.g124.full_reset_requested);
    EXPECT_EQ(G124().globalResets(), 0u);
    EXPECT_EQ(G124().portResets(), 1u);
    EXPECT_TRUE(WritesTo(VESK_SW_FW_SYNC).empty());
}

TEST_F(G124Test, ResetInitScriptOnlyOnAG124WithoutNvm) {
    ASSERT_EQ(StartChip("nvm_loaded = false\nphy_addr = 1"), VESK_OK);
    EXPECT_EQ(hw()->mac.ops.reset_hw(hw()), VESK_OK);
    EXPECT_EQ(G124().portResets(), 1u);
    EXPECT_EQ(Count(Messages(), "vesk_reset_init_script_g124: Running reset init script for g124"), 1);
    const std::vector<std::pair<u32, u32>> expected = {
        {0x5B48, 0x1400}, {0x5B48, 0x1000}, {0x5B44, 0x00EC}, {0x5B44, 0x61DF}, {0x5B44, 0x3405},
        {0x5B44, 0x2F81}, {0x5B4C, 0x0247}, {0x5B4C, 0x1400}, {0x5B4C, 0x1000},
    };
    EXPECT_EQ(G124().ctrl8Log(), expected);
    const std::vector<u32> serdes = WritesTo(VESK_SERDES_CTRL);
    EXPECT_EQ(serdes, (std::vector<u32>{0x000C, 0x0178, 0x1B23, 0x2315}));

    ASSERT_EQ(StartChip("chip = \"g125\"\nnvm_loaded = false\nphy_addr = 1"), VESK_OK);
    EXPECT_EQ(hw()->mac.ops.reset_hw(hw()), VESK_OK);
    EXPECT_TRUE(G124().ctrl8Log().empty());
}

TEST_F(G124Test, CompletionTimeout) {
    const std::pair<u32, u32> rows[] = {{0x00000000, 0x00001000},
                                        {0x00040000, 0x00040000},
                                        {0x00012000, 0x00002000},
                                        {0x00010000, 0x00001000}};
    for (const auto& [before, after] : rows) {
        SCOPED_TRACE(before);
        ASSERT_EQ(StartChip("gcr = " + std::to_string(before) + "\nphy_addr = 1"), VESK_OK);
        EXPECT_EQ(vesk_set_completion_timeout_g124(hw()), VESK_OK);
        EXPECT_EQ(Peek(VESK_PCIE_CTRL), after);
    }
}

TEST_F(G124Test, InitHwClearsTablesAndSetsTheMtu) {
    ASSERT_EQ(StartChip("chip = \"g127\"\nphy_addr = 1"), VESK_OK);
    Mac().poke(VESK_MCAST_TABLE + 4 * 127, 0xFFFF);
    Mac().poke(VESK_UTA + 4 * 127, 0xFFFF);
    Mac().poke(VESK_VLAN_TABLE + 4 * 5, 0xFFFF);
    Mac().poke(0x4128, 7);
    EXPECT_EQ(hw()->mac.ops.init_hw(hw()), VESK_OK);
    EXPECT_EQ(hw()->chip_data.g124.mtu, 1500u);
    EXPECT_EQ(Peek(VESK_MCAST_TABLE + 4 * 127), 0u);
    EXPECT_EQ(Peek(VESK_UTA + 4 * 127), 0u);
    EXPECT_EQ(Peek(VESK_VLAN_TABLE + 4 * 5), 0u);
    EXPECT_EQ(Peek(0x4128), 0u);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "vesk_init_hw_g124: Zeroing the UTA"), 1);
    // The g127's table writes are repeated ten times.
    EXPECT_EQ(WritesTo(VESK_VLAN_TABLE + 4 * 5).size(), 10u);
}

TEST_F(G124Test, FifoFlush) {
    // A g125 only sets bit 16 of the receive filter control.
    ASSERT_EQ(StartChip("chip = \"g125\"\nmanc = 0x20000\nphy_addr = 1"), VESK_OK);
    vesk_rx_fifo_flush_g124(hw());
    EXPECT_EQ(vesktest::RegisterWrites().size(), 1u);
    EXPECT_EQ(Peek(VESK_RFCTL), 0x00010000u);
    // A g124 with manageability receive on flushes with the queues off and restores them.
    ASSERT_EQ(StartChip("manc = 0x20000\nphy_addr = 1"), VESK_OK);
    Mac().poke(VESK_RX_QUEUE_CTRL, VESK_RX_QUEUE_ENABLE | 0x10);
    Mac().poke(VESK_RCTL, 0x8002);
    Mac().poke(VESK_RX_LPE_LIMIT, 0x5EE);
    vesk_rx_fifo_flush_g124(hw());
    EXPECT_EQ(WritesTo(VESK_RCTL), (std::vector<u32>{0x8020, 0x8022, 0x8002}));
    EXPECT_EQ(Peek(VESK_RX_QUEUE_CTRL), VESK_RX_QUEUE_ENABLE | 0x10);
    EXPECT_EQ(Peek(VESK_RX_LPE_LIMIT), 0x5EEu);
    EXPECT_TRUE(Messages().empty());
    // Queues that do not stop are waited for 10 ms, then the flush goes on.
    ASSERT_EQ(StartChip("manc = 0x20000\nrx_queue_stuck = true\nphy_addr = 1"), VESK_OK);
    Mac().poke(VESK_RX_QUEUE_CTRL, VESK_RX_QUEUE_ENABLE);
    vesk_rx_fifo_flush_g124(hw());
    EXPECT_EQ(Count(Messages(), "vesk_rx_fifo_flush_g124: Queue disable timed out after 10ms"), 1);
}

TEST_F(G124Test, VmSwitchAndBufferSizes) {
    ASSERT_EQ(StartChip("chip = \"g127\"\nphy_addr = 1"), VESK_OK);
    vesk_set_vm_spoof_check(hw(), true, 7);
    EXPECT_EQ(Peek(VESK_VM_SWITCH_CTRL_G127), 0xFFFFu ^ (1u << 7) ^ (1u << 14));
    vesk_set_vm_switch_loopback(hw(), true);
    EXPECT_EQ(Peek(VESK_VM_SWITCH_CTRL_G127) >> 31, 1u);
    vesk_set_vm_spoof_check(hw(), false, 7);
    EXPECT_EQ(Peek(VESK_VM_SWITCH_CTRL_G127), 0x80000000u);
    vesk_set_vm_replication(hw(), true);
    EXPECT_EQ(Peek(VESK_VT_CTL), 0x40000000u);
    ASSERT_EQ(StartChip("chip = \"g126\"\nphy_addr = 1"), VESK_OK);
    vesk_set_vm_switch_loopback(hw(), true);
    vesk_set_vm_spoof_check(hw(), true, 0);
    EXPECT_TRUE(vesktest::RegisterWrites().empty());
    EXPECT_EQ(vesk_rx_buffer_size_g126(0), 36);
    EXPECT_EQ(vesk_rx_buffer_size_g126(10), 140);
    EXPECT_EQ(vesk_rx_buffer_size_g126(11), 0);
}

// Caller-supplied indexes reach only the registers they name: a VLAN filter index past the table and a
// pool number past the spoof-check enables change nothing else.
TEST_F(G124Test, OutOfRangeFilterIndexAndPoolTouchNothingElse) {
    ASSERT_EQ(StartChip("chip = \"g127\"\nphy_addr = 1"), VESK_OK);
    vesk_write_vfta_g127(hw(), VESK_VLAN_TABLE_SIZE, 0x1234);
    vesk_write_vfta_g127(hw(), 0xFFFFFFFFu, 0x1234);
    EXPECT_TRUE(vesktest::RegisterWrites().empty());

    vesk_set_vm_switch_loopback(hw(), true);
    struct Case {
        u32 pool;
        u32 expected;
    };
    const Case cases[] = {
        {8, 0x80000000u | (0xFFFFu ^ (1u << 8) ^ (1u << 15))},
        {9, 0x80000000u | (0xFFFFu ^ (1u << 9))}, // its VLAN enable would be bit 16
        {24, 0x8000FFFFu},                         // would toggle bits 24 and 31 (the loopback)
        {32, 0x8000FFFFu},                         // would wrap to bit 0 and bit 7
        {0xFFFFFFFAu, 0x8000FFFFu},                // pool + 7 would wrap to bit 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pool);
        vesk_set_vm_spoof_check(hw(), false, 0);
        vesk_set_vm_spoof_check(hw(), true, c.pool);
        EXPECT_EQ(Peek(VESK_VM_SWITCH_CTRL_G127), c.expected);
    }
}

TEST_F(G124Test, PcsSpeedAndDuplex) {
    struct Case {
        const char* chip;
        u32 pcs;
        u32 status;
        u16 speed;
        u16 duplex;
        bool up;
    };
    const Case cases[] = {
        {"g124", 0x0D, 0, 1000, 2, true},      {"g124", 0x00, 0, 0, 0, false},
        {"g124", 0x03, 0, 100, 1, true},       {"g124", 0x09, 0, 10, 2, true},
        {"g128", 0x0D, 0x1000, 2500, 2, true}, {"g127", 0x0D, 0x1000, 1000, 2, true},
        {"g128", 0x0D, 0x3000, 1000, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.pcs));
        ASSERT_EQ(StartChip(std::string("chip = \"") + c.chip +
                            "\"\nlink_mode = \"serdes\"\npcs_link_status = " + std::to_string(c.pcs) +
                            "\nstatus = " + std::to_string(c.status)),
                  VESK_OK);
        u16 speed = 1;
        u16 duplex = 1;
        EXPECT_EQ(hw()->mac.ops.get_link_up_info(hw(), &speed, &duplex), VESK_OK);
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(duplex, c.duplex);
        EXPECT_EQ(hw()->mac.serdes_link_up, c.up);
        EXPECT_EQ(hw()->mac.ops.check_for_link(hw()), VESK_OK);
        EXPECT_EQ(hw()->mac.link_check_pending, !c.up);
    }
}

TEST_F(G124Test, SerdesSetUp) {
    struct Case {
        const char* name;
        std::string keys;
        bool autoneg;
        vesk_pause_mode fc;
        u32 lctl;
        u32 anadv;
        u32 ctrlSet;
    };
    const Case cases[] = {
        // SGMII always negotiates, whatever mac.autoneg says.
        {"sgmii", "link_mode = \"sgmii\"\ni2c = \"none\"", false, vesk_fc_tx_pause, 0x30000, 0x100, 0x40},
        {"serdes autoneg on a g127", "chip = \"g127\"\nlink_mode = \"sfp\"\ni2c = \"sfp\"", true,
         vesk_fc_full, 0x3000C, 0x180, 0x1A41},
        // Link mode 01 never negotiates.
        {"internal serdes", "chip = \"g127\"\nlink_mode = \"serdes\"", true, vesk_fc_full, 0x9C, 0, 0x1A41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip(c.keys + "\ni2c_us = 0");
        hw()->mac.autoneg = c.autoneg;
        hw()->fc.wanted_mode = c.fc;
        EXPECT_EQ(vesk_setup_serdes_link_g124(hw()), VESK_OK);
        EXPECT_EQ(Peek(VESK_PCS_LCTL), c.lctl);
        EXPECT_EQ(Peek(VESK_PCS_ANADV), c.anadv);
        EXPECT_EQ(Peek(VESK_CTRL) & c.ctrlSet, c.ctrlSet);
        EXPECT_EQ(Peek(VESK_SERDES_CTRL) & 0xFFFF, 0x400u);
    }
}

TEST_F(G124Test, G124NvmCanForceTheSerdesLink) {
    std::vector<u16> image = SectionImage(1024, {{0x0003, 0x4000}});
    ASSERT_EQ(StartChip("link_mode = \"sfp\"\ni2c = \"sfp\"\ni2c_us = 0", 0, &image), VESK_OK);
    hw()->mac.autoneg = true;
    EXPECT_EQ(vesk_setup_serdes_link_g124(hw()), VESK_OK);
    EXPECT_EQ(Peek(VESK_PCS_LCTL), 0x9Cu);
    EXPECT_EQ(Peek(VESK_CTRL) & 0x000C0000u, 0x000C0000u);
    EXPECT_EQ(Count(Messages(), "vesk_setup_serdes_link_g124: Configuring Forced Link:PCS_LCTL=0x0000009C"),
              1);
}

// An NVM word that cannot be read stops the g124's SerDes set-up before it writes CTRL or the PCS: the
// link is not set up from a guess at the NVM's forced-link bit.
TEST_F(G124Test, SerdesSetUpStopsAtAnNvmReadError) {
    // The read never completes within its polls.
    ASSERT_EQ(StartChip("link_mode = \"sfp\"\ni2c = \"sfp\"\ni2c_us = 0\neerd_us = 2000000"), VESK_OK);
    EXPECT_EQ(vesk_setup_serdes_link_g124(hw()), VESK_E_NVM);
    EXPECT_TRUE(WritesTo(VESK_CTRL).empty());
    EXPECT_TRUE(WritesTo(VESK_PCS_LCTL).empty());
    EXPECT_EQ(Count(Messages(), "vesk_setup_serdes_link_g124: NVM Read Error"), 1);
}

// The copper set-up of an SGMII PHY resets the PHY first; when that reset cannot reach the PHY (its I2C
// command fails), the set-up ends with the reset's error and sends the PHY nothing more.
TEST_F(G124Test, SgmiiPhyResetFailureEndsTheCopperSetUp) {
    ASSERT_EQ(StartChip("link_mode = \"sgmii\"\ni2c = \"phy\"\ni2c_us = 0\nphy_addr = 3"), VESK_OK);
    ASSERT_FALSE(hw()->phy.reset_blocked);
    Mac().phyKnobs().i2cErrorNext = 1;
    Ports().clearLogs();
    const s32 status = vesk_setup_copper_link_g124(hw());
    EXPECT_NE(status, VESK_OK);
    EXPECT_EQ(status, VESK_E_PHY);
    EXPECT_EQ(Ports().i2cCommands(), 1u) << "the failed reset, and nothing after it";
    EXPECT_EQ(Count(Messages(), "vesk_setup_copper_link_g124: Error resetting the PHY."), 1);

    // With the PHY answering, the same set-up goes on past the reset to the PHY's own set-up.
    Ports().clearLogs();
    EXPECT_EQ(vesk_setup_copper_link_g124(hw()), VESK_OK);
    EXPECT_GT(Ports().i2cCommands(), 1u);
}

TEST_F(G124Test, SerdesPowerDownAndUp) {
    ASSERT_EQ(StartChip("link_mode = \"serdes\""), VESK_OK);
    Mac().poke(VESK_PCS_CFG, VESK_PCS_CFG_ENABLE);
    hw()->mac.ops.shutdown_serdes(hw());
    EXPECT_EQ(Peek(VESK_PCS_CFG), 0u);
    EXPECT_NE(Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_SDP7_POWER_DOWN, 0u);
    hw()->mac.ops.power_up_serdes(hw());
    EXPECT_EQ(Peek(VESK_PCS_CFG), VESK_PCS_CFG_ENABLE);
    EXPECT_EQ(Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_SDP7_POWER_DOWN, 0u);
    // A copper port leaves the SerDes side alone.
    ASSERT_EQ(StartChip("phy_addr = 1"), VESK_OK);
    hw()->mac.ops.shutdown_serdes(hw());
    EXPECT_TRUE(vesktest::RegisterWrites().empty());
}

TEST_F(G124Test, LowPowerLinkUpThroughThePowerRegister) {
    ASSERT_EQ(StartChip("chip = \"g126\"\nphy_addr = 1"), VESK_OK);
    Mac().poke(VESK_PHY_POWER_MGMT, 0x01);
    EXPECT_EQ(vesk_set_d0_lplu_state_g126(hw(), true), VESK_OK);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT), 0x02u);
    hw()->phy.downgear = 1;
    EXPECT_EQ(vesk_set_d0_lplu_state_g126(hw(), false), VESK_OK);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT), 0x01u);
    // D3 only with the advertisements that allow the lowest speed.
    hw()->phy.autoneg_advertised = 0x20;
    EXPECT_EQ(vesk_set_d3_lplu_state_g126(hw(), true), VESK_OK);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT), 0x01u);
    hw()->phy.autoneg_advertised = 0x0F;
    EXPECT_EQ(vesk_set_d3_lplu_state_g126(hw(), true), VESK_OK);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT), 0x04u);
    hw()->phy.downgear = 2;
    EXPECT_EQ(vesk_set_d3_lplu_state_g126(hw(), false), VESK_OK);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT), 0x00u);
}

TEST_F(G124Test, EeePerType) {
    // g127: the enables follow the arguments, or go off with eee_off.
    ASSERT_EQ(StartChip("chip = \"g127\"\nphy_addr = 1\neee_status = 0x800000"), VESK_OK);
    EXPECT_EQ(vesk_set_eee_g127(hw(), true, false), VESK_OK);
    EXPECT_EQ(Peek(VESK_EEE_ADV_CFG), VESK_EEE_ADV_CFG_1000);
    EXPECT_EQ(Peek(VESK_EEE_LPI_CTRL), VESK_EEE_LPI_ENABLES);
    EXPECT_EQ(Count(Messages(), "vesk_set_eee_g127: LPI Clock Stop Bit should not be set!"), 1);
    hw()->chip_data.g124.eee_off = true;
    EXPECT_EQ(vesk_set_eee_g127(hw(), true, true), VESK_OK);
    EXPECT_EQ(Peek(VESK_EEE_ADV_CFG), 0u);
    EXPECT_EQ(Peek(VESK_EEE_LPI_CTRL), 0u);
    // A g126, or a SerDes port, is left alone.
    ASSERT_EQ(StartChip("chip = \"g126\"\nphy_addr = 1"), VESK_OK);
    EXPECT_EQ(vesk_set_eee_g127(hw(), true, true), VESK_OK);
    EXPECT_TRUE(vesktest::RegisterWrites().empty());
    // g128: through the PHY's MMD 7 register 60, only for the two M88 PHYs that have it.
    ASSERT_EQ(StartChip("chip = \"g128\"\nphy_addr = 1"), VESK_OK);
    Ports().clearLogs();
    EXPECT_EQ(vesk_set_eee_g128(hw(), true, true), VESK_OK);
    EXPECT_FALSE(Ports().mdioLog().empty());
    bool lpi = true;
    EXPECT_EQ(vesk_get_eee_status_g128(hw(), &lpi), VESK_OK);
    EXPECT_FALSE(lpi);
    hw()->phy.id = VESK_M88_PHY_ID_0C90;
    Ports().clearLogs();
    EXPECT_EQ(vesk_set_eee_g128(hw(), true, true), VESK_OK);
    lpi = true;
    EXPECT_EQ(vesk_get_eee_status_g128(hw(), &lpi), VESK_OK);
    EXPECT_TRUE(lpi);
    EXPECT_TRUE(Ports().mdioLog().empty());
}

TEST_F(G124Test, PagedAccessesCutShortLeaveTheCopperPage) {
    // The media-swap check whose fibre-page status read fails (the g124's PHY access selects the register
    // block before registers above 15), and the g128 EEE set-up whose page 18 control read fails: the PHY
    // is put back on page 0, where every later access expects it.
    struct Case {
        const char* keys;
        u32 answered;
        s32 (*run)(vesk_hw*);
    };
    const Case cases[] = {
        {"phy = \"m88\"\nphy_id = 0x01410C90\nphy_addr = 1", 5, vesk_check_for_link_media_swap},
        {"chip = \"g128\"\nphy_addr = 1", 1, [](vesk_hw* h) { return vesk_set_eee_g128(h, true, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_EQ(StartChip(c.keys), VESK_OK);
        Mac().phyKnobs().mdicErrorAfter = c.answered;
        Mac().phyKnobs().mdicErrorNext = 1;
        EXPECT_NE(c.run(hw()), VESK_OK);
        u16 page = 0xFFFF;
        ASSERT_EQ(hw()->phy.ops.read_reg(hw(), VESK_M88_PAGE_SELECT, &page), VESK_OK);
        EXPECT_EQ(page, VESK_M88_PAGE_COPPER);
    }
}

TEST_F(G124Test, CopperSetUpPerPhyType) {
    ASSERT_EQ(StartChip("chip = \"g127\"\nphy_addr = 1"), VESK_OK);
    Mac().poke(VESK_PHY_POWER_MGMT, VESK_PHY_POWER_MGMT_GO_LINKD);
    EXPECT_EQ(hw()->mac.ops.setup_media_link(hw()), VESK_OK);
    EXPECT_NE(Peek(VESK_CTRL) & VESK_CTRL_SET_LINK_UP, 0u);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT) & VESK_PHY_POWER_MGMT_GO_LINKD, 0u);
    hw()->phy.type = vesk_phy_qef;
    EXPECT_EQ(hw()->mac.ops.setup_media_link(hw()), VESK_E_PHY);
}

TEST_F(G124Test, CollisionDistance) {
    ASSERT_EQ(StartChip("phy_addr = 1"), VESK_OK);
    Mac().poke(VESK_TX_CTRL_EXT, 0xFFFFFFFF);
    hw()->mac.ops.config_collision_dist(hw());
    EXPECT_EQ(Peek(VESK_TX_CTRL_EXT), 0xFFF0FFFFu);
}

TEST_F(G124Test, MediaSwapLinkCheckWithLinkOnBothPagesRecordsFibre) {
    // An M88 PHY 0x01410C90 in automatic copper/1000BASE-X media mode (page 2 register 16 bits 9:7 = 3).
    StartChip("phy = \"m88\"\nphy_id = 0x01410C90\nphy_addr = 1", 0, nullptr, false);
    Mac().phy().poke(2, 16, 3u << 7);
    ASSERT_EQ(hw()->mac.ops.init_params(hw()), VESK_OK);
    ASSERT_EQ(hw()->nvm.ops.init_params(hw()), VESK_OK);
    ASSERT_EQ(hw()->phy.ops.init_params(hw()), VESK_OK);
    ASSERT_EQ(hw()->mac.ops.check_for_link, vesk_check_for_link_media_swap);
    // The copper page's status register follows the link; the fibre page's (page 1, plain storage in the
    // model) is given a link too: with link on both pages fibre wins, and the page register ends at 0.
    Mac().phy().poke(1, VESK_PHY_STATUS, VESK_PHY_STATUS_LINK);
    AdvanceMs(3000);
    u16 status = 0;
    ASSERT_EQ(hw()->phy.ops.read_reg(hw(), VESK_PHY_STATUS, &status), VESK_OK);
    ASSERT_TRUE(Mac().phy().linkUp());
    Ports().clearLogs();
    EXPECT_EQ(hw()->mac.ops.check_for_link(hw()), VESK_OK);
    EXPECT_EQ(hw()->chip_data.g124.link_media_port, 2);
    EXPECT_TRUE(hw()->chip_data.g124.link_media_switched);
    const auto& log = Ports().mdioLog();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().write);
    EXPECT_EQ(log.back().reg, VESK_M88_PAGE_SELECT);
    EXPECT_EQ(log.back().data, VESK_M88_PAGE_COPPER);
    // Without that mode the ordinary check stays.
    StartChip("phy = \"m88\"\nphy_id = 0x01410C90\nphy_addr = 1");
    EXPECT_EQ(hw()->mac.ops.check_for_link, vesk_check_for_link_g124);
}

} // namespace
