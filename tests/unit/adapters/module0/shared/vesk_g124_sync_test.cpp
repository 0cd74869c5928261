// g124-class synchronisation: SW_FW_SYNC free, busy, held by the firmware, released by halves; PHY
// access under the port's bit; NVM ownership with the latched bit-bang errors; configuration done; the
// SGMII PHY path's offset check; the M88 scripts.
#include <gtest/gtest.h>

#include "g124_fixture.h"

namespace {

using g124test::G124Test;

TEST_F(G124Test, SyncTakesAFreeResourceAndReleasesOnlyItsSoftwareHalf) {
    StartChip("fw_sync = 0x0040");
    // Another port's software claim (bit 2) does not keep port 0's PHY bit busy.
    Mac().poke(VESK_SW_FW_SYNC, 0x0004);
    EXPECT_EQ(vesk_acquire_swfw_sync_g124(hw(), VESK_SWFW_PHY0), VESK_OK);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0x0006u);
    vesk_release_swfw_sync_g124(hw(), VESK_SWFW_PHY0 | VESK_SWFW_PHY3);
    // Only the software half is written; the firmware's claim of PHY 3 stays.
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0x0004u);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_SW_FW_SYNC), 0x00400004u);
    // The semaphore is given back each time.
    EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & 3u, 0u);
}

TEST_F(G124Test, SyncBusyResourceTimesOut) {
    struct Case {
        const char* name;
        std::string keys;
        u32 softwareClaims;
    };
    const Case cases[] = {
        {"firmware holds it", "fw_sync = 0x0002", 0},
        {"software holds it", "", 0x0002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip(c.keys);
        Mac().poke(VESK_SW_FW_SYNC, c.softwareClaims);
        const u64 before = NowUs();
        EXPECT_EQ(vesk_acquire_swfw_sync_g124(hw(), VESK_SWFW_PHY0), VESK_E_SYNC_TIMEOUT);
        // 200 attempts 5 ms apart.
        EXPECT_GE(NowUs() - before, 1000000u);
        EXPECT_EQ(Count(Messages(), "vesk_acquire_swfw_sync_g124: Driver can't access resource, SW_FW_SYNC timeout."),
                  1);
        EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, c.softwareClaims);
        EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & 3u, 0u);
    }
}

TEST_F(G124Test, SyncWithoutTheHardwareSemaphoreFailsAtOnce) {
    StartChip("fw_holds_smbi = true");
    EXPECT_EQ(vesk_acquire_swfw_sync_g124(hw(), VESK_SWFW_NVM), VESK_E_SYNC_TIMEOUT);
    EXPECT_TRUE(WritesTo(VESK_SW_FW_SYNC).empty());
}

TEST_F(G124Test, ReleaseGivesUpOnASemaphoreThatNeverComes) {
    StartChip("");
    Mac().poke(VESK_SW_FW_SYNC, 0x0001);
    Mac().knobs().fwHoldsSmbi = true;
    vesk_release_swfw_sync_g124(hw(), VESK_SWFW_NVM);
    EXPECT_EQ(Count(Messages(), "vesk_release_swfw_sync_g124: Driver can't access resource, SW_FW_SYNC timeout."),
              1);
    EXPECT_TRUE(WritesTo(VESK_SW_FW_SYNC).empty());
}

TEST_F(G124Test, PhyAccessTakesThePortsBit) {
    struct Port {
        unsigned function;
        u16 mask;
        u32 cfgBit;
    };
    for (const Port& p : {Port{0, 0x02, 18}, Port{1, 0x04, 19}, Port{2, 0x20, 20}, Port{3, 0x40, 21}}) {
        SCOPED_TRACE(p.function);
        ASSERT_EQ(StartChip("chip = \"g127\"\nphy_addr = 1", p.function), VESK_OK);
        EXPECT_EQ(hw()->bus.function, p.function);
        EXPECT_EQ(vesk_phy_swfw_mask_g124(hw()), p.mask);
        EXPECT_EQ(hw()->phy.ops.read_reg, vesk_read_phy_reg_g126);
        u16 data = 0;
        EXPECT_EQ(hw()->phy.ops.read_reg(hw(), VESK_PHY_ID1, &data), VESK_OK);
        EXPECT_EQ(data, 0x0141);
        const std::vector<u32> writes = WritesTo(VESK_SW_FW_SYNC);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0], p.mask);
        EXPECT_EQ(writes[1], 0u);
        // The configuration-done bit of the port is the one waited for.
        EXPECT_EQ(hw()->phy.ops.get_cfg_done(hw()), VESK_OK);
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(Peek(VESK_MNG_EEPROM_CTRL), 0u); // the row is read only: what a read shows is computed
    }
    // Any other function number uses port 0's bit.
    hw()->bus.function = 7;
    EXPECT_EQ(vesk_phy_swfw_mask_g124(hw()), VESK_SWFW_PHY0);
}

TEST_F(G124Test, PhyAccessWaitsForTheFirmware) {
    ASSERT_EQ(StartChip("chip = \"g126\"\nphy_addr = 1", 1), VESK_OK);
    G124().g124Knobs().fwSync = 0x0004;
    u16 data = 0;
    EXPECT_EQ(hw()->phy.ops.read_reg(hw(), VESK_PHY_ID1, &data), VESK_E_SYNC_TIMEOUT);
    EXPECT_TRUE(Ports().mdioLog().empty());
    // Port 0's bit held by the firmware does not stop port 1.
    G124().g124Knobs().fwSync = 0x0002;
    EXPECT_EQ(hw()->phy.ops.read_reg(hw(), VESK_PHY_ID1, &data), VESK_OK);
}

TEST_F(G124Test, ConfigurationDoneMissingIsOnlyLogged) {
    ASSERT_EQ(StartChip("cfg_done = false\nphy_addr = 1"), VESK_OK);
    const u64 before = NowUs();
    EXPECT_EQ(hw()->phy.ops.get_cfg_done(hw()), VESK_OK);
    EXPECT_GE(NowUs() - before, 100000u);
    EXPECT_EQ(Count(Messages(), "vesk_get_cfg_done_g124: MNG configuration cycle has not completed."), 1);
}

TEST_F(G124Test, NvmAcquireClearsLatchedBitBangErrors) {
    struct Case {
        const char* chip;
        unsigned errors;
        unsigned after;
        bool message;
    };
    const Case cases[] = {
        {"g127", 7, 0, true},
        {"g126", 1, 0, true},
        {"g126", 6, 6, false},
        {"g125", 7, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.errors));
        ASSERT_EQ(StartChip(std::string("chip = \"") + c.chip + "\"\neec_errors = " + std::to_string(c.errors)),
                  VESK_OK);
        EXPECT_EQ(hw()->nvm.ops.acquire(hw()), VESK_OK);
        EXPECT_EQ((vesk_read_reg(hw(), VESK_EEC) >> 15) & 7u, c.after);
        EXPECT_EQ(Count(Messages(), "vesk_acquire_nvm_g124: Nvm bit banging access error detected and cleared."),
                  c.message ? 1 : 0);
        EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, VESK_SWFW_NVM);
        hw()->nvm.ops.release(hw());
        EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
    }
}

TEST_F(G124Test, NvmAcquireWithoutGrantGivesTheBitBack) {
    ASSERT_EQ(StartChip("grant_withheld = true"), VESK_OK);
    EXPECT_EQ(hw()->nvm.ops.acquire(hw()), VESK_E_NVM);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

TEST_F(G124Test, SgmiiOffsetAbove255IsRefusedBeforeTheSemaphore) {
    ASSERT_EQ(StartChip("link_mode = \"sgmii\"\ni2c = \"phy\"\ni2c_us = 0\nphy_addr = 1"), VESK_OK);
    u16 data = 0;
    EXPECT_EQ(vesk_read_phy_reg_sgmii_g124(hw(), 256, &data), VESK_E_PARAM);
    EXPECT_EQ(vesk_write_phy_reg_sgmii_g124(hw(), 256, 0), VESK_E_PARAM);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "vesk_read_phy_reg_sgmii_g124: PHY Address 256 is out of range"), 1);
    EXPECT_EQ(Count(lines, "vesk_write_phy_reg_sgmii_g124: PHY Address 256 is out of range"), 1);
    EXPECT_TRUE(WritesTo(VESK_SW_FW_SYNC).empty());
    EXPECT_EQ(Ports().i2cCommands(), 0u);
    EXPECT_EQ(vesk_read_phy_reg_sgmii_g124(hw(), 255, &data), VESK_OK);
}

TEST_F(G124Test, SgmiiResetOfAnM88E1512RunsItsScript) {
    ASSERT_EQ(StartChip("link_mode = \"sgmii\"\ni2c = \"phy\"\ni2c_us = 0\nphy_addr = 1"), VESK_OK);
    Ports().clearLogs();
    EXPECT_EQ(hw()->phy.ops.hw_reset(hw()), VESK_OK);
    EXPECT_EQ(Count(Messages(), "vesk_phy_hw_reset_sgmii_g124: Soft resetting SGMII attached PHY..."), 1);
    // 0x1B, the software reset (read and write of register 0), 14 script writes, the commit reset.
    EXPECT_GE(Ports().i2cCommands(), 1u + 2u + 14u + 2u);
}

TEST_F(G124Test, ScriptsDoNothingForOtherPhys) {
    ASSERT_EQ(StartChip("phy_addr = 1"), VESK_OK);
    hw()->phy.id = VESK_M88_PHY_ID_0C90;
    Ports().clearLogs();
    EXPECT_EQ(vesk_initialize_M88E1512_phy(hw()), VESK_OK);
    EXPECT_EQ(vesk_initialize_M88E1543_phy(hw()), VESK_OK);
    EXPECT_TRUE(Ports().mdioLog().empty());
}

TEST_F(G124Test, ScriptWriteFailureLeavesThePhyOnPage0) {
    // A write that fails part-way through a script (after it moved to page 0xFF, 0xFB or 0x12) leaves the
    // PHY on its copper page, where every later access expects it.
    for (u32 answered : {2u, 10u, 12u}) {
        SCOPED_TRACE(answered);
        ASSERT_EQ(StartChip("phy_addr = 1"), VESK_OK);
        Mac().phyKnobs().mdicErrorAfter = answered;
        Mac().phyKnobs().mdicErrorNext = 1;
        EXPECT_NE(vesk_initialize_M88E1512_phy(hw()), VESK_OK);
        u16 page = 0xFFFF;
        ASSERT_EQ(hw()->phy.ops.read_reg(hw(), VESK_M88_PAGE_SELECT, &page), VESK_OK);
        EXPECT_EQ(page, 0);
    }
}

TEST_F(G124Test, EmiRegisterRead) {
    ASSERT_EQ(StartChip("chip = \"g126\"\nphy_addr = 1"), VESK_OK);
    Ports().clearLogs();
    u16 data = 0;
    EXPECT_EQ(vesk_read_emi_reg(hw(), 0x0012, &data), VESK_OK);
    const auto& log = Ports().mdioLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].reg, 16u);
    EXPECT_EQ(log[0].data, 0x0012);
    EXPECT_FALSE(log[1].write);
    EXPECT_EQ(log[1].reg, 17u);
}

} // namespace
