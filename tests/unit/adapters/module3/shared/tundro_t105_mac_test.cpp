// The fourth generation's MAC features on the model: DMA coalescing and its thresholds, EEE, pruning and
// anti-spoofing per pool, malicious-driver reports, the side band by registers and through the
// firmware, the driver string and receive disable.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_t105_mac.h"

namespace {

using tundrotest::TundroTest;

class TundroT105Mac : public TundroTest {
  protected:
    void Start(const std::string& chip = "t105", const std::string& keys = "",
               std::optional<u16> device = std::nullopt) {
        Boot(chip, keys, 0, device);
        ASSERT_EQ(Open(), 0u);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
};

TEST_F(TundroT105Mac, DmaCoalescing) {
    Start();
    Poke(TUNDRO_DMACR, TUNDRO_DMACR_ENABLE);
    Poke(TUNDRO_DMCTH(0), 0x155);
    ASSERT_EQ(tundro_dmac_config(Hw()), 0);
    EXPECT_EQ(Peek(TUNDRO_DMACR), 0u) << "watchdog 0: off";
    EXPECT_EQ(Peek(TUNDRO_DMCTH(0)), 0x155u) << "no threshold written";

    // Two classes at 1 Gb/s (headroom 9 KB), a frame-size floor of 3 KB.
    Hw()->mac.dmac_config = {41, true, TUNDRO_LINK_SPEED_1GB_FULL, 3, 2};
    Poke(TUNDRO_MAXFRS, 3072u << 16);
    Poke(TUNDRO_RXPB(0), 100u << 10);
    Poke(TUNDRO_RXPB(1), 5u << 10);
    for (u32 i = 2; i < 8; i++) {
        Poke(TUNDRO_RXPB(i), 64u << 10);
        Poke(TUNDRO_DMCTH(i), 0x1FF | 0x1000);
    }
    ASSERT_EQ(tundro_dmac_config(Hw()), 0);
    EXPECT_EQ(Peek(TUNDRO_DMACR), 0x80000000u | 0x10000000u | (1u << 3) << 16 | 1u) << "41 x 100 / 4096 = 1";
    EXPECT_EQ(Peek(TUNDRO_DMCTH(0)) & 0x1FF, 91u);
    EXPECT_EQ(Peek(TUNDRO_DMCTH(1)) & 0x1FF, 3u) << "below the headroom: the floor";
    for (u32 i = 2; i < 8; i++) {
        EXPECT_EQ(Peek(TUNDRO_DMCTH(i)), 0x1000u) << i;
    }
    Hw()->mac.dmac_config.link_speed = TUNDRO_LINK_SPEED_10GB_FULL;
    ASSERT_EQ(tundro_dmac_update_tcs(Hw()), 0);
    EXPECT_EQ(Peek(TUNDRO_DMCTH(0)) & 0x1FF, 15u);
    EXPECT_NE(Peek(TUNDRO_DMACR) & TUNDRO_DMACR_ENABLE, 0u);

    // An FCoE class outside 0-7 has no bit in the mask.
    for (u8 tc : {8, 40, 255}) {
        Hw()->mac.dmac_config.fcoe_tc = tc;
        ASSERT_EQ(tundro_dmac_config(Hw()), 0);
        EXPECT_EQ(Peek(TUNDRO_DMACR) & TUNDRO_DMACR_TC_MASK, 0u) << int(tc);
    }
}

TEST_F(TundroT105Mac, PoolsAndMaliciousDriverReports) {
    Start();
    tundro_set_source_address_pruning(Hw(), true, 40);
    tundro_set_source_address_pruning(Hw(), true, 3);
    tundro_set_source_address_pruning(Hw(), true, 64);
    EXPECT_EQ(Peek(TUNDRO_PFFLPL), 0x8u);
    EXPECT_EQ(Peek(TUNDRO_PFFLPH), 1u << 8);
    tundro_set_source_address_pruning(Hw(), false, 40);
    EXPECT_EQ(Peek(TUNDRO_PFFLPH), 0u);
    tundro_set_ethertype_anti_spoofing(Hw(), true, 13);
    EXPECT_EQ(Peek(TUNDRO_ETH_ANTISPOOF(1)), 1u << (16 + 5));

    tundro_enable_mdd(Hw());
    EXPECT_EQ(Peek(TUNDRO_MDD_ENABLE_TX) & 0x60, 0x60u);
    EXPECT_EQ(Peek(TUNDRO_MDD_ENABLE_RX) & 0x30000000u, 0x30000000u);
    tundro_disable_mdd(Hw());
    EXPECT_EQ(Peek(TUNDRO_MDD_ENABLE_TX) & 0x60, 0u);
    // Queue 37 is reported: pool 4 with 8 queues a pool, pool 18 with 2.
    struct Case {
        u32 mode, pool;
    };
    for (const Case& c : {Case{0xC, 4}, Case{0x0, 18}, Case{0xA, 9}}) {
        Poke(TUNDRO_MRQC, c.mode);
        Poke(TUNDRO_MDD_REPORT_RX(1), 1u << 5);
        std::array<u32, 2> pools = {0x1, 0};
        tundro_mdd_event(Hw(), pools.data());
        EXPECT_EQ(pools[c.pool / 32], (c.pool / 32 == 0 ? 0x1u : 0u) | 1u << (c.pool % 32)) << c.mode;
        EXPECT_EQ(pools[0] & 0x1, 0x1u) << "added to, never cleared";
        tundro_restore_mdd_vf(Hw(), c.pool);
        EXPECT_EQ(Peek(TUNDRO_MDD_REPORT_RX(1)), 0u) << "the pool's report bits cleared";
    }
}

TEST_F(TundroT105Mac, SideBandByRegistersAndFirmware) {
    Start("t106_x");
    Model().setSideBand(0x420C, 0x8000);
    u32 value = 0;
    ASSERT_EQ(tundro_read_ocfab_sb_reg(Hw(), 0x420C, 0, &value), 0);
    EXPECT_EQ(value, 0x8000u);
    ASSERT_EQ(tundro_write_ocfab_sb_reg(Hw(), 0x420C, 0, 0x1234), 0);
    EXPECT_EQ(Model().sideBand(0x420C), 0x1234u);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & 0x7FFFFFFFu, 0u) << "both PHY resources given back";
    // EEE on a backplane board switches the link-control word of the port.
    Start("t106_x", "", TUNDRO_DEV_ID_T106_X_1);
    Model().setSideBand(0x420C, 0x8000);
    ASSERT_EQ(tundro_setup_eee(Hw(), true), 0);
    EXPECT_EQ(Model().sideBand(0x420C), 0x05000000u);
    EXPECT_EQ(Peek(TUNDRO_EEE_CTRL) & TUNDRO_EEE_ENABLE, TUNDRO_EEE_ENABLE);
    ASSERT_EQ(tundro_setup_eee(Hw(), false), 0);
    EXPECT_EQ(Model().sideBand(0x420C), 0x8000u);
    EXPECT_EQ(Peek(TUNDRO_EEE_CTRL) & TUNDRO_EEE_ENABLE, 0u);

    for (const char* keys : {"ocfab_error = 0x5A\n", "ocfab_busy_stuck = true\n"}) {
        Start("t106_x", keys, TUNDRO_DEV_ID_T106_X_1);
        EXPECT_EQ(tundro_read_ocfab_sb_reg(Hw(), 0x420C, 0, &value), TUNDRO_ERR_PHY) << keys;
        Poke(TUNDRO_EEE_CTRL, 0);
        EXPECT_EQ(tundro_setup_eee(Hw(), true), TUNDRO_ERR_PHY);
        EXPECT_EQ(Peek(TUNDRO_EEE_CTRL), 0u) << "left unwritten";
    }

    // The t106_a asks the firmware.
    Start("t106_a");
    Model().setSideBand(0x8010, 0x12345678);
    ASSERT_EQ(tundro_read_ocfab_sb_reg(Hw(), 0x8010, 0, &value), 0);
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_EQ(tundro_write_ocfab_sb_reg(Hw(), 0x4010, 0, 0xCAFEF00D), 0);
    EXPECT_EQ(Model().sideBand(0x4010), 0xCAFEF00Du);
}

// Function and pool numbers come from callers: past the registers that hold them nothing is written, not
// even through a number the queue shift would wrap.
TEST_F(TundroT105Mac, NumbersPastTheRegistersChangeNothing) {
    Start();
    Poke(TUNDRO_PFDTXGSWC, 0); // the register after the eight anti-spoofing ones
    tundro_set_ethertype_anti_spoofing(Hw(), true, 64);
    EXPECT_EQ(Peek(TUNDRO_PFDTXGSWC), 0u);
    EXPECT_EQ(Peek(TUNDRO_ETH_ANTISPOOF(0)), 0u);
    tundro_set_ethertype_anti_spoofing(Hw(), true, 63);
    EXPECT_EQ(Peek(TUNDRO_ETH_ANTISPOOF(7)), 1u << (16 + 7));

    Poke(TUNDRO_MRQC, 0x0); // two queues a pool
    Poke(TUNDRO_MDD_REPORT_TX(0), 0x3);
    Poke(TUNDRO_MDD_REPORT_RX(0), 0x3);
    for (u32 pool : {64u, 0x80000000u}) {
        tundro_restore_mdd_vf(Hw(), pool);
        EXPECT_EQ(Peek(TUNDRO_MDD_REPORT_TX(0)), 0x3u) << pool;
        EXPECT_EQ(Peek(TUNDRO_MDD_REPORT_RX(0)), 0x3u) << pool;
    }
}

// A side-band address wider than the route carries is refused before anything is sent: cut to the
// route's width it would name another register.
TEST_F(TundroT105Mac, ASideBandAddressTooWideForItsRouteIsRefused) {
    struct Case {
        const char* chip;
        u32 reg;
    };
    for (const Case& c : {Case{"t106_x", 0x1000420Cu}, Case{"t106_a", 0x1420Cu}}) {
        SCOPED_TRACE(c.chip);
        Start(c.chip);
        Model().setSideBand(0x420C, 0x8000);
        const std::size_t accesses = kestrup_test::TraceAccesses().size();
        u32 value = 0;
        EXPECT_EQ(tundro_read_ocfab_sb_reg(Hw(), c.reg, 0, &value), TUNDRO_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(tundro_write_ocfab_sb_reg(Hw(), c.reg, 0, 0x1), TUNDRO_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(kestrup_test::TraceAccesses().size(), accesses);
        EXPECT_EQ(Model().sideBand(0x420C), 0x8000u);
    }
}

// A firmware that answers the side-band or receive-disable command with a refusal did not do it: a read
// gives no value, a write fails, and receive is stopped by the driver itself.
TEST_F(TundroT105Mac, AFirmwareRefusalIsAFailure) {
    Start("t106_a", "hi_status = 0x5\n");
    Model().setSideBand(0x8010, 0x12345678);
    u32 value = 0xA5A5A5A5u;
    EXPECT_EQ(tundro_read_ocfab_sb_reg(Hw(), 0x8010, 0, &value), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(value, 0xA5A5A5A5u) << "no value from a refused read";
    EXPECT_EQ(tundro_write_ocfab_sb_reg(Hw(), 0x8010, 0, 0x1), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(Model().sideBand(0x8010), 0x12345678u);

    Poke(TUNDRO_RXCTRL, TUNDRO_RXCTRL_RXEN);
    tundro_disable_rx(Hw());
    EXPECT_EQ(Peek(TUNDRO_RXCTRL) & TUNDRO_RXCTRL_RXEN, 0u);
}

TEST_F(TundroT105Mac, DriverStringAndReceiveDisable) {
    Start();
    const std::string s39(39, 'k');
    ASSERT_EQ(tundro_set_fw_drv_ver(Hw(), 1, 2, 3, 4, 39, s39.c_str()), 0);
    EXPECT_EQ(Model().driverString(), s39);
    EXPECT_EQ(Model().driverVersion().major, 1u);
    EXPECT_EQ(Model().driverVersion().sub, 4u);
    const std::string s40(40, 'k');
    const unsigned before = Model().hostCommands();
    EXPECT_EQ(tundro_set_fw_drv_ver(Hw(), 1, 2, 3, 4, 40, s40.c_str()), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_set_fw_drv_ver(Hw(), 1, 2, 3, 4, 0, s40.c_str()), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_set_fw_drv_ver(Hw(), 1, 2, 3, 4, 3, NULL), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Model().hostCommands(), before);

    Poke(TUNDRO_RXCTRL, TUNDRO_RXCTRL_RXEN);
    Poke(TUNDRO_PFDTXGSWC, TUNDRO_PFDTXGSWC_VT_LBEN);
    tundro_disable_rx(Hw());
    EXPECT_EQ(Peek(TUNDRO_RXCTRL) & TUNDRO_RXCTRL_RXEN, 0u) << "the firmware stopped it";
    EXPECT_EQ(Peek(TUNDRO_PFDTXGSWC), 0u);
    EXPECT_TRUE(Hw()->mac.vt_loopback_was_set);
    // Without the firmware the driver stops receive itself.
    Start("t105", "hi_disabled = true\n");
    Poke(TUNDRO_RXCTRL, TUNDRO_RXCTRL_RXEN);
    tundro_disable_rx(Hw());
    EXPECT_EQ(Peek(TUNDRO_RXCTRL) & TUNDRO_RXCTRL_RXEN, 0u);
    EXPECT_FALSE(Hw()->mac.vt_loopback_was_set);
}

} // namespace
