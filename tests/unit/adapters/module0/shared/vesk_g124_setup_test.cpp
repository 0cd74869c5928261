// g124-class set-up: the slots each MAC type gets, the media detection against link modes and SFP
// modules, PHY discovery over MDIO and over I2C, the NVM geometry and the library's test boards.
#include <gtest/gtest.h>

#include "g124_fixture.h"

namespace {

using g124test::G124Test;

// Builds a simulated chip from a string of key settings, runs its set-up in full or step by step,
// and compares the driver's hw record and registers with the expected values. Passing false as
// StartChip's last argument leaves the set-up steps to the test, which then runs them in the order
// MAC, NVM, PHY or calls a single routine. Tests that omit the argument judge the status of the
// whole set-up. The simulated ports keep logs of their MDIO and I2C traffic, so a test can also
// prove that an access did not happen.
constexpr u32 kLinkModeShift = 22;

// One row of the media table: keys configures the chip, and the members after it are what the
// detection must leave behind.
struct MediaCase {
    const char* name;
    // Also selects the MAC type, because the loop searches this text for "g126".
    std::string keys;
    vesk_media_type media;
    // Not the same as link mode 2: the 100BASE-FX row expects true together with mode 3.
    bool sgmii;
    // True for a soldered module and for one with unknown compliance bits, but false for
    // identifier 1, which counts as no usable module.
    bool sfp;
    u32 linkModeAfter; // CTRL_EXT bits 23:22 after the detection
    s32 status;
    // True in the "no module" rows as well, since the failed identifier reads count as commands.
    bool i2cUsed;
};

TEST_F(G124Test, MediaDetectionByLinkModeAndModule) {
    // The first three rows have a module on the I2C bus and still expect no I2C traffic, so the
    // link mode alone must settle them. A recognised module overrides the link mode: 1000BASE-LX
    // starts as sgmii and ends at 3. Without a usable identifier the configured mode decides, so
    // identifier 1 gives serdes and 3 on sfp, but copper and 2 on sgmii.
    const MediaCase cases[] = {
        {"copper", "link_mode = \"copper\"\ni2c = \"sfp\"", vesk_media_type_copper, false, false, 0, 0, false},
        {"internal serdes", "link_mode = \"serdes\"\ni2c = \"sfp\"", vesk_media_type_internal_serdes, false,
         false, 1, 0, false},
        {"sgmii over mdio", "chip = \"g126\"\nlink_mode = \"sgmii\"\nmdicnfg = 0x80200000\ni2c = \"sfp\"",
         vesk_media_type_copper, true, false, 2, 0, false},
        {"sfp 1000BASE-T", "link_mode = \"sfp\"\ni2c = \"sfp\"\nsfp_compliance = 0x08", vesk_media_type_copper, true,
         true, 2, 0, true},
        {"sfp 100BASE-FX", "link_mode = \"sfp\"\ni2c = \"sfp\"\nsfp_compliance = 0x20",
         vesk_media_type_internal_serdes, true, true, 3, 0, true},
        {"sfp 1000BASE-LX", "link_mode = \"sgmii\"\ni2c = \"sfp\"\nsfp_compliance = 0x02",
         vesk_media_type_internal_serdes, false, true, 3, 0, true},
        {"soldered 1000BASE-SX", "link_mode = \"sfp\"\ni2c = \"sfp\"\nsfp_identifier = 2\nsfp_compliance = 0x01",
         vesk_media_type_internal_serdes, false, true, 3, 0, true},
        {"identifier 1", "link_mode = \"sfp\"\ni2c = \"sfp\"\nsfp_identifier = 1", vesk_media_type_internal_serdes,
         false, false, 3, 0, true},
        {"identifier 1 on sgmii", "link_mode = \"sgmii\"\ni2c = \"sfp\"\nsfp_identifier = 1",
         vesk_media_type_copper, true, false, 2, 0, true},
        {"unknown compliance", "link_mode = \"sfp\"\ni2c = \"sfp\"\nsfp_compliance = 0x00",
         vesk_media_type_internal_serdes, false, true, 3, 0, true},
        {"no module", "link_mode = \"sfp\"\ni2c = \"none\"", vesk_media_type_internal_serdes, false, false, 3,
         VESK_E_PHY, true},
        {"no module on sgmii", "link_mode = \"sgmii\"\ni2c = \"none\"", vesk_media_type_copper, true, false, 2,
         VESK_E_PHY, true},
    };
    for (const MediaCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip(c.keys + "\ni2c_us = 0", 0, nullptr, false);
        // The record's type has to match the chip that the keys build. A row for a chip other than
        // g124 or g126 needs its own branch here.
        hw()->mac.type = vesk_g124;
        if (std::string(c.keys).find("g126") != std::string::npos) {
            hw()->mac.type = vesk_g126;
        }
        // Taken after StartChip, so that only the detection's own waits are measured.
        const u64 before = NowUs();
        EXPECT_EQ(vesk_detect_media_g124(hw()), c.status);
        EXPECT_EQ(hw()->phy.media_type, c.media);
        EXPECT_EQ(hw()->chip_data.g124.sgmii_active, c.sgmii);
        EXPECT_EQ(hw()->chip_data.g124.sfp_present, c.sfp);
        const u32 ctrlExt = Peek(VESK_CTRL_EXT);
        // For example, 0x00C00000 in these two bits shifts down to 3, and 0x00400000 to 1.
        EXPECT_EQ((ctrlExt >> kLinkModeShift) & 3u, c.linkModeAfter);
        // Checked on the failing rows too: an early error return must not leave the power-down bit
        // set.
        EXPECT_EQ(ctrlExt & VESK_CTRL_EXT_SDP7_POWER_DOWN, 0u);
        EXPECT_EQ(Ports().i2cCommands() > 0, c.i2cUsed);
        if (c.status != VESK_OK) {
            // Three identifier reads, each failure followed by 100 ms.
            EXPECT_EQ(Ports().i2cCommands(), 3u);
            EXPECT_GE(NowUs() - before, 300000u);
        }
    }
}

// The inner routine reports success with an unknown media type, so callers can't rely on the
// status alone. The same keys end as internal serdes in the "unknown compliance" row, which goes
// through vesk_detect_media_g124.
TEST_F(G124Test, UnrecognisedModuleIsReported) {
    StartChip("link_mode = \"sfp\"\ni2c = \"sfp\"\ni2c_us = 0\nsfp_compliance = 0x00", 0, nullptr, false);
    hw()->mac.type = vesk_g124;
    EXPECT_EQ(vesk_set_sfp_media_type_g124(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.media_type, vesk_media_type_unknown);
    EXPECT_EQ(Count(Messages(), "vesk_set_sfp_media_type_g124: PHY module has not been recognized"), 1);
}

TEST_F(G124Test, MacParametersPerType) {
    struct Row {
        const char* chip;
        u16 rar;
        u16 uta;
        bool vfta127;
        bool reset126;
        bool protectedBlocks;
    };
    const Row rows[] = {
        {"g124", 16, 0, false, false, false},  {"g125", 24, 128, false, false, true},
        {"g126", 24, 128, false, true, true},  {"g127", 32, 128, true, true, true},
        {"g128", 32, 128, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.chip);
        // Every row sets the same fwsm value, so the two firmware flags below are checked only in
        // their true state.
        ASSERT_EQ(StartChip(std::string("chip = \"") + r.chip + "\"\nfwsm = 0x4"), VESK_OK);
        const vesk_hw& h = *hw();
        EXPECT_EQ(h.mac.mta_size, 128);
        EXPECT_EQ(h.mac.rar_count, r.rar);
        EXPECT_EQ(h.mac.uta_size, r.uta);
        EXPECT_TRUE(h.mac.mng_fw_valid);
        EXPECT_TRUE(h.mac.asf_fw_present);
        // Comparing the result of == with the row's flag tests both directions: a g126 that picked
        // up the g127 writer fails just as a g127 without it does.
        EXPECT_EQ(h.mac.ops.write_vfta == vesk_write_vfta_g127, r.vfta127);
        EXPECT_EQ(h.mac.ops.reset_hw == vesk_reset_hw_g126, r.reset126);
        EXPECT_EQ(h.nvm.ops.get_protected_blocks != nullptr, r.protectedBlocks);
        EXPECT_EQ(h.mac.ops.setup_media_link, vesk_setup_copper_link_g124);
        EXPECT_EQ(h.phy.media_type, vesk_media_type_copper);
    }
}

// A serdes port without a PHY completes its set-up with VESK_OK, whereas an SGMII port whose PHY
// does not answer ends with VESK_E_PHY.
TEST_F(G124Test, SerdesPortHasNoCopperPhy) {
    ASSERT_EQ(StartChip("link_mode = \"serdes\""), VESK_OK);
    EXPECT_EQ(hw()->phy.type, vesk_phy_none);
    EXPECT_EQ(hw()->mac.ops.setup_media_link, vesk_setup_serdes_link_g124);
    EXPECT_EQ(hw()->phy.ops.read_i2c_byte, vesk_read_i2c_byte_generic);
}

TEST_F(G124Test, PhyFoundOverMdioAndScriptRun) {
    // The default PHY of the model is an M88E1512 at address 1: found, typed, and its script written.
    ASSERT_EQ(StartChip("phy_addr = 1", 0, nullptr, false), VESK_OK);
    ASSERT_EQ(hw()->mac.ops.init_params(hw()), VESK_OK);
    ASSERT_EQ(hw()->nvm.ops.init_params(hw()), VESK_OK);
    // Drops the traffic of the earlier steps, so a script write found below must come from the PHY
    // initialisation.
    Ports().clearLogs();
    EXPECT_EQ(hw()->phy.ops.init_params(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.addr, 1u);
    EXPECT_EQ(hw()->phy.id, VESK_M88_PHY_ID_0DD0);
    EXPECT_EQ(hw()->phy.type, vesk_phy_m88);
    EXPECT_EQ(hw()->phy.ops.get_cable_length, vesk_get_cable_length_m88_gen2);
    EXPECT_EQ(hw()->phy.autoneg_allowed, 0x2F);
    bool scriptSeen = false;
    for (const auto& c : Ports().mdioLog()) {
        // One known write stands for the whole script; its other writes and their order are not
        // checked here.
        scriptSeen = scriptSeen || (c.write && c.reg == 17 && c.data == 0xCC0C);
    }
    EXPECT_TRUE(scriptSeen);
    // Every PHY access took and gave back the port 0 PHY bit.
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

TEST_F(G124Test, FailedPhyDiscoveryKeepsTheIdAndRunsNoScript) {
    // A second PHY initialisation whose id read fails, on the first or the second id register: the
    // record keeps the id it had, and no vendor script is written to a PHY that did not answer.
    for (u32 answered : {0u, 1u}) {
        SCOPED_TRACE(answered);
        ASSERT_EQ(StartChip("phy_addr = 1"), VESK_OK);
        ASSERT_EQ(hw()->phy.id, VESK_M88_PHY_ID_0DD0);
        const u32 revision = hw()->phy.revision;
        // Cleared by hand, because the first set-up already stored a type and a wrongly completed
        // second run would otherwise go unnoticed.
        hw()->phy.type = vesk_phy_unknown;
        // Number of accesses that succeed before the single error. With 1, half of the id has
        // already been read, and that half must not reach the record.
        Mac().phyKnobs().mdicErrorAfter = answered;
        Mac().phyKnobs().mdicErrorNext = 1;
        Ports().clearLogs();
        EXPECT_NE(hw()->phy.ops.init_params(hw()), VESK_OK);
        EXPECT_EQ(hw()->phy.id, VESK_M88_PHY_ID_0DD0);
        EXPECT_EQ(hw()->phy.revision, revision);
        EXPECT_EQ(hw()->phy.type, vesk_phy_unknown);
        // Reads are expected from the discovery itself; a write would mean that a script had
        // started.
        for (const auto& c : Ports().mdioLog()) {
            EXPECT_FALSE(c.write) << "register " << c.reg;
        }
    }
}

// Here the PHY does answer, so its id is stored even though no known type matches and the set-up
// fails.
TEST_F(G124Test, UnknownPhyIdGivesPhyError) {
    EXPECT_EQ(StartChip("phy = \"m88\"\nphy_addr = 1"), VESK_E_PHY);
    EXPECT_EQ(hw()->phy.id, 0x01410C50u);
}

// Addresses are tried upwards from 1 until one answers, so a PHY at 3 costs two logged misses. The
// register accessors must then be the SGMII variants.
TEST_F(G124Test, SgmiiPhyFoundOverI2c) {
    const s32 status = StartChip("link_mode = \"sgmii\"\ni2c = \"phy\"\ni2c_us = 0\nphy_addr = 3");
    EXPECT_EQ(status, VESK_OK);
    EXPECT_EQ(hw()->phy.addr, 3u);
    EXPECT_EQ(hw()->phy.id, VESK_M88_PHY_ID_0DD0);
    EXPECT_EQ(hw()->phy.ops.read_reg, vesk_read_phy_reg_sgmii_g124);
    EXPECT_EQ(hw()->phy.ops.hw_reset, vesk_phy_hw_reset_sgmii_g124);
    EXPECT_EQ(Count(initMessages_, "vesk_get_phy_id_g124: PHY address 1 was unreadable"), 1);
    EXPECT_EQ(Count(initMessages_, "vesk_get_phy_id_g124: PHY address 2 was unreadable"), 1);
    EXPECT_EQ(Count(initMessages_, "vesk_get_phy_id_g124: Vendor ID 0x00000141 read at address 3"), 1);
    // CTRL_EXT is back as found, with the I2C interface enabled for the SGMII PHY.
    EXPECT_NE(Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_I2C_ENABLE, 0u);
}

TEST_F(G124Test, SgmiiPhyAnsweringNowhereIsAPhyError) {
    EXPECT_EQ(StartChip("link_mode = \"sgmii\"\ni2c = \"none\"\ni2c_us = 0"), VESK_E_PHY);
    // After a fruitless search the address is 0, not the last one tried.
    EXPECT_EQ(hw()->phy.addr, 0u);
}

// The address width follows the size in bytes: 128 words are 256 bytes, which 8 bits can address,
// while 1024 words are 2048 bytes and need the 16-bit form. 32768 words are 65536 bytes, exactly
// what 16 bits reach.
TEST_F(G124Test, NvmGeometryFromEec) {
    struct Row {
        unsigned words;
        u16 page;
        u16 bits;
        bool spiRead;
    };
    for (const Row& r : {Row{128, 8, 8, false}, Row{1024, 32, 16, false}, Row{32768, 128, 16, true}}) {
        SCOPED_TRACE(r.words);
        ASSERT_EQ(StartChip("eeprom_words = " + std::to_string(r.words)), VESK_OK);
        EXPECT_EQ(hw()->nvm.size_words, r.words);
        EXPECT_EQ(hw()->nvm.type, vesk_nvm_eeprom_spi);
        EXPECT_EQ(hw()->nvm.page_size, r.page);
        EXPECT_EQ(hw()->nvm.address_bits, r.bits);
        EXPECT_EQ(hw()->nvm.ops.read == vesk_read_nvm_spi, r.spiRead);
        u16 word = 0;
        // Goes through whichever read routine was selected, so both choices must deliver the
        // model's data. Word 0x3F exists in even the smallest size.
        ASSERT_EQ(vesk_read_nvm(hw(), 0x3F, 1, &word), VESK_OK);
        EXPECT_EQ(word, G124().word(0x3F));
    }
}

TEST_F(G124Test, TestBoardTakesNoPhySemaphore) {
    ASSERT_EQ(StartChip("device = 0xF0E0\nfw_sync = 0x0002\nphy_addr = 1"), VESK_OK);
    EXPECT_TRUE(hw()->mac.test_device);
    // The firmware holds the PHY bit, and still the PHY answers at once.
    u16 data = 0;
    const u64 before = NowUs();
    EXPECT_EQ(hw()->phy.ops.read_reg(hw(), VESK_PHY_ID1, &data), VESK_OK);
    EXPECT_EQ(data, 0x0141);
    // A busy semaphore is retried every 5 ms, so staying below 5000 us shows that not even one
    // retry took place.
    EXPECT_LT(NowUs() - before, 5000u);
    EXPECT_TRUE(WritesTo(VESK_SW_FW_SYNC).empty());
}

TEST_F(G124Test, MdicnfgFromThePortsNvmSection) {
    // Port 2 of a g126 with an SGMII PHY reaches its MDIO over the external interface: word 0x0E4.
    std::vector<u16> image = SectionImage(1024, {{0x0C0 + 0x24, 0x000C}});
    // MDICNFG starts with bit 31 set and bit 30 clear, so the final check can pass only if the
    // reset sets bit 30.
    StartChip("chip = \"g126\"\nlink_mode = \"sgmii\"\nmdicnfg = 0x80400000\nphy_addr = 2", 2, &image, false);
    ASSERT_EQ(hw()->mac.ops.init_params(hw()), VESK_OK);
    ASSERT_EQ(hw()->nvm.ops.init_params(hw()), VESK_OK);
    // The function number has to be right before the reset, as it tells which port's NVM section
    // applies.
    EXPECT_EQ(hw()->bus.function, 2);
    EXPECT_EQ(vesk_reset_mdicnfg_g126(hw()), VESK_OK);
    EXPECT_EQ(Peek(VESK_MDICNFG) & 0xC0000000u, 0xC0000000u);
}

TEST_F(G124Test, PhyRowsById) {
    struct Row {
        const char* keys;
        vesk_phy_type type;
        // Expected D0 low-power handler; the g127 row shares the g126 one.
        s32 (*d0)(vesk_hw*, bool);
    };
    const Row rows[] = {
        {"phy = \"qep3\"", vesk_phy_qep_3, vesk_set_d0_lplu_state_g124},
        {"chip = \"g126\"\nphy = \"g126\"", vesk_phy_g126, vesk_set_d0_lplu_state_g126},
        {"chip = \"g127\"\nphy = \"g129\"", vesk_phy_g129, vesk_set_d0_lplu_state_g126},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.keys);
        ASSERT_EQ(StartChip(std::string(r.keys) + "\nphy_addr = 1"), VESK_OK);
        EXPECT_EQ(hw()->phy.type, r.type);
        EXPECT_EQ(hw()->phy.ops.set_d0_lplu_state, r.d0);
    }
}

TEST_F(G124Test, Qep3LowPowerLinkUpSwitchesDownshift) {
    ASSERT_EQ(StartChip("phy = \"qep3\"\nphy_addr = 1"), VESK_OK);
    // A failed read returns 0, which would satisfy the checks for a cleared bit, so the lambda
    // checks the status itself.
    auto reg = [this](u32 r) {
        u16 v = 0;
        EXPECT_EQ(hw()->phy.ops.read_reg(hw(), r, &v), VESK_OK);
        return v;
    };
    // Sets the downshift bit first; otherwise the check that low power clears it could pass on a
    // bit that was never set.
    ASSERT_EQ(hw()->phy.ops.write_reg(hw(), VESK_QEP_PORT_CONFIG, VESK_QEP_PORT_CONFIG_DOWNGEAR), VESK_OK);
    EXPECT_EQ(hw()->phy.ops.set_d0_lplu_state(hw(), true), VESK_OK);
    EXPECT_NE(reg(VESK_QEP_POWER_MGMT) & VESK_QEP_POWER_MGMT_D0_LPLU, 0);
    EXPECT_EQ(reg(VESK_QEP_PORT_CONFIG) & VESK_QEP_PORT_CONFIG_DOWNGEAR, 0);
    // Records that downshift is wanted, before the switch-off that is expected to bring the bit
    // back.
    hw()->phy.downgear = 1;
    EXPECT_EQ(hw()->phy.ops.set_d0_lplu_state(hw(), false), VESK_OK);
    EXPECT_EQ(reg(VESK_QEP_POWER_MGMT) & VESK_QEP_POWER_MGMT_D0_LPLU, 0);
    EXPECT_NE(reg(VESK_QEP_PORT_CONFIG) & VESK_QEP_PORT_CONFIG_DOWNGEAR, 0);
}

} // namespace
