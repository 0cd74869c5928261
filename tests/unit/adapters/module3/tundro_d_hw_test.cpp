// The 10-gigabit hardware checks on the model: the packet-buffer tests (pattern, memory shorts, ECC), the
// fan and thermal tests, the shadow-RAM commit, DMA coalescing, time sync's loopback choice and the NVM
// autoload check, and which of them a node gets.
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_type.h"
#include "module3/diag/tundro_d_hw.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

// The tests compare whole status words, so a check that fails with another test's code is caught
// just as a wrong pass is.
constexpr HWA_STATUS kFifoFailed = 0xC86B8009u;
constexpr HWA_STATUS kFanFailed = 0xC86B8018u;
constexpr HWA_STATUS kOverheated = 0xC86B8019u;
constexpr HWA_STATUS kFlashFailed = 0xC86B8015u;
constexpr HWA_STATUS kRegisterFailed = 0xC86B8001u;
constexpr HWA_STATUS kNotSupported = 0xC86B8014u;
constexpr HWA_STATUS kTimeSyncFailed = 0xC86B8017u;
constexpr HWA_STATUS kTestModeNotSupported = 0xC86B7021u;
constexpr u32 kTnPhy = 0x00A19410u;

// The helpers work on the board that the last Node() call opened, so Node() has to come first.
// Each Node() call boots a fresh board, so buffer sizes and registers set for one case do not
// carry over to the next.
class TundroDiagHwTest : public TundroDiagFixture {
  protected:
    // The library's view of the packet buffers cut to `rx` receive and `tx` transmit bytes (the model keeps
    // the chip's whole buffers behind them).
    void CutFifo(u32 rx, u32 tx) {
        // The sum has to match what the library reports, which shows that it works from these two
        // fields. Cutting to 2048 + 2048 gives 4096 bytes, or 1024 dwords, 512 on each side. A
        // failed ASSERT here leaves only this helper, not the test that called it.
        Interface()->rx_packet_buffer_size = rx;
        Interface()->tx_packet_buffer_size = tx;
        ASSERT_EQ(HwaGetFifoSize(handle_), rx + tx);
    }
    // The library's dword count of the buffers as they are now.
    u32 FifoDwords() { return HwaGetFifoSize(handle_) / 4; }
    // The FIFO offset counts the receive buffer first and the transmit buffer after it, so this is
    // also the offset of the first transmit dword.
    u32 RxDwords() { return Interface()->rx_packet_buffer_size / 4; }
};

// ---- packet buffers
// -----------------------------------------------------------------------------------------

TEST_F(TundroDiagHwTest, MemoryShortsCoverA4096ByteBufferAndStopAtTheFirstBadDword) {
    // fifo_bits_low holds bits at 0 and fifo_bits_high holds them at 1. With bit 4 held low, dword
    // 37 reads 0 when 0x10 was written. With bit 1 held high, dword 5 reads 3 on the first value,
    // 1. The values written set only bits 0, 4, 8 and so on up to 28, so bit 1 held low in the
    // last row makes no difference.
    const struct {
        const char* chip;
        const char* keys;
        HWA_STATUS expected;
        const char* error;
    } cases[] = {
        {"t102", "", HWA_SUCCESS, nullptr},
        {"t101", "", HWA_SUCCESS, nullptr},
        {"t104", "fifo_fault_dword = 37\nfifo_bits_low = 0x10\n", kFifoFailed,
         " Error: Expected 0x00000010 but read 0x00000000 from DWORD offset 37 in FIFO"},
        {"t104", "fifo_fault_dword = 5\nfifo_bits_high = 0x2\n", kFifoFailed,
         " Error: Expected 0x00000001 but read 0x00000003 from DWORD offset 5 in FIFO"},
        // A bit the test never sets alone: the shorts test cannot see it.
        {"t104", "fifo_fault_dword = 5\nfifo_bits_low = 0x2\n", HWA_SUCCESS, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        TEVO_ADAPTER_NODE* node = Node(c.chip, c.keys);
        ASSERT_NE(node, nullptr);
        // The cut has to follow Node(), which replaces the board, and precede the test call, which
        // takes its range from these sizes.
        CutFifo(2048, 2048);
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        u32 unused = 0;
        EXPECT_EQ(node->FunctionTable.TestFifoMemoryShorts(node, &unused), c.expected);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(Contains(lines,
                             "Starting memory shorts test. Writing 0x1, 0x10, 0x100 etc to each memory "
                             "DWORD and reading it back."));
        // This line is expected in the failing cases too: a bad dword ends the checking but not
        // the closing message.
        EXPECT_TRUE(Contains(lines, "Completed memory shorts test"));
        // A failing case stops partway through the buffers, so their final contents are checked
        // only for the passing ones.
        if (c.error != nullptr) {
            EXPECT_TRUE(Contains(lines, c.error));
            continue;
        }
        EXPECT_FALSE(Contains(lines, "Error"));
        // Every dword of both buffers, and nothing past them, ends with the last value, 0x10000000: the
        // transmit half too, which the t102 addresses doubled.
        for (u32 dword : {0u, 1u, 511u}) {
            // The dwords sampled are the first, the second and the last of a 512-dword half. The
            // first argument of fifoWord picks the buffer, 0 for receive and 1 for transmit, and
            // the second counts from the start of that buffer.
            EXPECT_EQ(Model().fifoWord(0, dword), 0x10000000u) << dword;
            EXPECT_EQ(Model().fifoWord(1, dword), 0x10000000u) << dword;
        }
        // Dword 512 is the first one past the cut size of 2048 bytes. The model still has memory
        // there, so a loop that ran one step too far would leave a value other than 0.
        EXPECT_EQ(Model().fifoWord(0, 512), 0u);
        EXPECT_EQ(Model().fifoWord(1, 512), 0u);
    }
}

TEST_F(TundroDiagHwTest, EccTestChecksEveryEighthDwordOfTheWholeBuffer) {
    TEVO_ADAPTER_NODE* node = Node("t104");
    ASSERT_NE(node, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    u32 unused = 0;
    // No CutFifo here: the expected offsets below are worked out from the sizes read after the
    // test has run.
    EXPECT_EQ(node->FunctionTable.TestFifoEcc(node, &unused), HWA_SUCCESS);
    EXPECT_TRUE(Contains(capture.Lines(), "Starting ECC test."));
    // The reset gave the buffers back their whole size; the dwords checked hold the 1 written there.
    const u32 rx = RxDwords();
    // Rounds the last valid offset down to a multiple of 8. With 1024 dwords, for example, 1023 /
    // 8 is 127 and the last dword checked is 1016.
    const u32 last = (FifoDwords() - 1) / 8 * 8;
    // The last checked dword must lie in the transmit buffer. Otherwise the unsigned last - rx
    // below would wrap around and ask the model for an offset far outside it.
    ASSERT_GT(last, rx);
    for (u32 dword : {0u, 8u, 1016u, rx - 8}) {
        EXPECT_EQ(Model().fifoWord(0, dword), 1u) << dword;
    }
    // The step of eight carries on across the border between the buffers: the first transmit dword
    // is checked, and so is the last multiple of 8 in the whole FIFO.
    EXPECT_EQ(Model().fifoWord(1, 0), 1u);
    EXPECT_EQ(Model().fifoWord(1, last - rx), 1u);
    // The neighbours of checked dwords keep the 0 they had after boot, which shows that the test
    // writes only the dwords it checks.
    for (u32 dword : {1u, 7u, 9u, 1017u}) {
        EXPECT_EQ(Model().fifoWord(0, dword), 0u) << dword;
    }
    EXPECT_EQ(Reg(TUNDRO_RX_BUFFER_ECC_CTRL), 0u);
    EXPECT_EQ(Reg(TUNDRO_TX_BUFFER_ECC_CTRL), 0u);
}

TEST_F(TundroDiagHwTest, EccFailuresNameTheDwordAndLeaveTheControlsClear) {
    // The messages show two readings of a dword, one that must be 0 and one that must be 1. The
    // \"ignored\" model still returns 1 where 0 is due, and the \"latched\" one returns 0 where 1
    // is due. Bit 0 held low in dword 16 passes the first reading and fails the second, after
    // dwords 0 and 8 have passed.
    const struct {
        const char* keys;
        const char* error;
    } cases[] = {
        {"fifo_ecc = \"ignored\"\n",
         " Error (ECC on): Expected 0 but read 0x00000001 from DWORD offset 0 in FIFO"},
        {"fifo_ecc = \"latched\"\n",
         " Error (ECC on): Expected 1 but read 0x00000000 from DWORD offset 0 in FIFO"},
        {"fifo_fault_dword = 16\nfifo_bits_low = 0x1\n",
         " Error (ECC on): Expected 1 but read 0x00000000 from DWORD offset 16 in FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        TEVO_ADAPTER_NODE* node = Node("t102", c.keys);
        ASSERT_NE(node, nullptr);
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(_TevoTundroTestFifoEcc(node, nullptr), kFifoFailed);
        EXPECT_TRUE(Contains(capture.Lines(), c.error));
        // Both controls must read 0 on the failure path as well, so an early return from the test
        // may not skip the step that clears them.
        EXPECT_EQ(Reg(TUNDRO_RX_BUFFER_ECC_CTRL), 0u);
        EXPECT_EQ(Reg(TUNDRO_TX_BUFFER_ECC_CTRL), 0u);
    }
}

TEST_F(TundroDiagHwTest, EccTestPassesOnAT101WithoutTouchingTheBuffer) {
    // On a t102 this same key makes the ECC test fail at dword 0, so a pass here shows that the
    // check was not run at all.
    TEVO_ADAPTER_NODE* node = Node("t101", "fifo_ecc = \"ignored\"\n");
    ASSERT_NE(node, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestFifoEcc(node, nullptr), HWA_SUCCESS);
    EXPECT_FALSE(Contains(capture.Lines(), "Starting ECC test."));
    // A completed ECC pass leaves 1 in dword 0, so the 0 shows that nothing was written.
    EXPECT_EQ(Model().fifoWord(0, 0), 0u);
    // The slot is empty on this chip, which is why the function is called directly above.
    EXPECT_EQ(node->FunctionTable.TestFifoEcc, nullptr);
}

TEST_F(TundroDiagHwTest, FifoTestRunsPatternShortsAndEccUntilTheFirstFailure) {
    // The shorts test would notice bit 0 held low as well, since its first value is 0x1. That its
    // closing line is missing in the second case therefore shows that the pattern test came first
    // and ended the run.
    const struct {
        const char* keys;
        HWA_STATUS expected;
        bool shortsRan;
        bool eccRan;
    } cases[] = {
        {"", HWA_SUCCESS, true, true},
        // Stuck at 0 in bit 0: the pattern test sees it first.
        {"fifo_fault_dword = 3\nfifo_bits_low = 0x1\n", kFifoFailed, false, false},
        {"fifo_ecc = \"ignored\"\n", kFifoFailed, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        TEVO_ADAPTER_NODE* node = Node("t104", c.keys);
        ASSERT_NE(node, nullptr);
        CutFifo(2048, 2048);
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        s32 stop = 0;
        EXPECT_EQ(node->FunctionTable.TestFifo(node, &stop), c.expected);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(Contains(lines, "Entering generic FIFO test."));
        // The two flags use different marks: shorts counts as run once its closing line appears,
        // ECC as soon as its opening line does. That is why the ECC failure in the last case still
        // has eccRan set.
        EXPECT_EQ(Contains(lines, "Completed memory shorts test"), c.shortsRan);
        EXPECT_EQ(Contains(lines, "Starting ECC test."), c.eccRan);
    }
}

// ---- fan and thermal sensor
// ---------------------------------------------------------------------------------

TEST_F(TundroDiagHwTest, FanTestReadsSdp1AsAnInput) {
    // Each fan state is tried from both starting values of the register, so the result has to
    // follow the fan and not what the register held before.
    const struct {
        const char* fan;
        u32 esdp; // before the test
        HWA_STATUS expected;
    } cases[] = {
        {"running", 0x202, HWA_SUCCESS}, // the driven level is not the fan's
        {"failed", 0x202, kFanFailed},
        {"failed", 0x000, kFanFailed},
        {"running", 0x000, HWA_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fan) + " " + std::to_string(c.esdp));
        // Both the PHY id and the device id are needed for a board with a fan; the end of this
        // test takes away one at a time.
        TEVO_ADAPTER_NODE* node = Node("t102", "phy_id = 0x00A19410\nfan = \"" + std::string(c.fan) + "\"\n",
                                       kDiagFlags, TUNDRO_DEV_ID_T102_5);
        ASSERT_NE(node, nullptr);
        SetReg(TUNDRO_ESDP, c.esdp);
        EXPECT_EQ(node->FunctionTable.TestFanFailure(node), c.expected);
        // The pin is left as an input after the test, even when it started with 0x202; the old
        // direction is not restored.
        EXPECT_EQ(Reg(TUNDRO_ESDP) & TUNDRO_ESDP_SDP1_DIR, 0u);
        // The thermal test of this board is the fan test.
        EXPECT_EQ(node->FunctionTable.TestThermalSensor(node), c.expected);
    }
    // Another board with the same PHY, and the fan board without the tn PHY, have no fan to test.
    TEVO_ADAPTER_NODE* node = Node("t102", "phy_id = 0x00A19410\nfan = \"failed\"\n");
    ASSERT_NE(node, nullptr);
    // The register is given a known value so that the check below can show that a board without a
    // fan is turned away before its pin is touched.
    SetReg(TUNDRO_ESDP, 0x202);
    EXPECT_EQ(_TevoTundroTestFanFailure(node), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Reg(TUNDRO_ESDP), 0x202u);
    node = Node("t102", "fan = \"failed\"\n", kDiagFlags, TUNDRO_DEV_ID_T102_5);
    ASSERT_NE(node, nullptr);
    // The failed fan is modelled here too, yet the answer is that there is nothing to test, so the
    // PHY is examined before the fan's level.
    EXPECT_EQ(_TevoTundroTestFanFailure(node), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_TevoTundroTestFanFailure(nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(TundroDiagHwTest, ThermalTestAsksTheSensorTheBoardHas) {
    // Most overheating rows have a twin that differs only in temperature, which shows that the
    // sensor is really read. On the t104 a disabled sensor gives success, not HWA_NOT_IMPLEMENTED,
    // while the t102 board without a sensor gives HWA_NOT_IMPLEMENTED.
    const struct {
        const char* chip;
        std::string keys;
        std::optional<u16> device;
        HWA_STATUS expected;
    } cases[] = {
        {"t102", "phy_id = 0x00A19410\nphy_over_temperature = true\n", TUNDRO_DEV_ID_T102_11, kOverheated},
        {"t102", "phy_id = 0x00A19410\n", TUNDRO_DEV_ID_T102_11, HWA_SUCCESS},
        // The tn PHY on a board without the sensor.
        {"t102", "phy_id = 0x00A19410\nphy_over_temperature = true\n", std::nullopt, HWA_NOT_IMPLEMENTED},
        // The adapter's overheating check: the chip's over-temperature bit while the firmware allows it.
        {"t104", "phy_id = 0x01540200\nover_temperature = true\n", std::nullopt, kOverheated},
        {"t104", "phy_id = 0x01540200\nover_temperature = true\nthermal_sensor = false\n", std::nullopt,
         HWA_SUCCESS},
        {"t104", "phy_id = 0x01540200\n", std::nullopt, HWA_SUCCESS},
        // The PHY the firmware manages.
        {"t106_a", "fw_phy_over_temperature = true\n", TUNDRO_DEV_ID_T106_A_12, kOverheated},
        {"t106_a", "", TUNDRO_DEV_ID_T106_A_12, HWA_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        TEVO_ADAPTER_NODE* node = Node(c.chip, c.keys, kDiagFlags, c.device);
        ASSERT_NE(node, nullptr);
        // The slot is filled even for the row that ends in HWA_NOT_IMPLEMENTED: that board has the
        // right PHY, and whether it has the sensor is decided only when the test is called.
        ASSERT_EQ(node->FunctionTable.TestThermalSensor, &_TevoTundroTestThermalSensor);
        EXPECT_EQ(node->FunctionTable.TestThermalSensor(node), c.expected);
    }
    // Any other PHY: nothing to ask (and the slot is not bound).
    TEVO_ADAPTER_NODE* node = Node("t102", "over_temperature = true\n");
    // The chip's own over-temperature bit is set on this board, but with this PHY the test does
    // not consult it.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->FunctionTable.TestThermalSensor, nullptr);
    EXPECT_EQ(_TevoTundroTestThermalSensor(node), HWA_NOT_IMPLEMENTED);
}

// ---- shadow RAM
// ---------------------------------------------------------------------------------------------

TEST_F(TundroDiagHwTest, ShadowRamCommitsTwiceAndEachMustSwitchTheBank) {
    // The updates column tells how far a run got: 2 for both commits, 1 when the first one went
    // through but left the bank as it was, and 0 when no commit finished. A stuck update is
    // reported in different words on the t104 and the t105.
    const struct {
        const char* chip;
        const char* keys;
        HWA_STATUS expected;
        unsigned updates; // flash updates the test made
        const char* line;
    } cases[] = {
        {"t104", "", HWA_SUCCESS, 2, "Shadow RAM test: Commiting Shadow RAM for the second time."},
        {"t105", "", HWA_SUCCESS, 2, "Shadow RAM test: Verifying firmware status."},
        {"t106_x", "", HWA_SUCCESS, 2, "Shadow RAM test: Commiting Shadow RAM for the first time."},
        {"t104", "flash_update_keeps_bank = true\n", kFlashFailed, 1,
         "Shadow RAM test failed: Shadow RAM bank haven't changed for first commit!"},
        {"t105", "flash_update_keeps_bank = true\n", kFlashFailed, 1,
         "Shadow RAM test failed: Shadow RAM bank haven't changed for first commit!"},
        {"t104", "flash_update_stuck = true\n", kFlashFailed, 0,
         "Shadow RAM test failed: Previous ShadowRAM commit failed!"},
        {"t105", "flash_update_stuck = true\n", kFlashFailed, 0,
         "Shadow RAM test failed: First Shadow RAM commit failed!"},
        {"t105", "firmware_valid = false\n", kFlashFailed, 0,
         "Shadow RAM test failed: Flash not present or not valid!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        TEVO_ADAPTER_NODE* node = Node(c.chip, c.keys);
        ASSERT_NE(node, nullptr);
        // Counter and bank are read after the board is open, so the comparison covers only what
        // the test itself does.
        const unsigned before = Model().flashUpdates();
        const bool bank = Model().validBankIsSecond();
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(node->FunctionTable.TestShadowRam(node), c.expected);
        EXPECT_TRUE(Contains(capture.Lines(), c.line));
        EXPECT_EQ(Model().flashUpdates() - before, c.updates);
        // Two commits switch the bank and switch it back, so a full run ends on the bank it
        // started from. The failing cases end there as well, because no switch took place.
        EXPECT_EQ(Model().validBankIsSecond(), bank);
    }
}

// ---- DMA coalescing
// -----------------------------------------------------------------------------------------

TEST_F(TundroDiagHwTest, DmacSendsAHundredFramesPacedByTheWatchdogField) {
    TEVO_ADAPTER_NODE* node = Node("t105");
    ASSERT_NE(node, nullptr);
    constexpr u32 kWatchdog = 3; // 192 us between frames
    // The test takes its pace from the value already in this register, so it has to be written
    // before the call. The last check of the test then expects the enable bit to be on.
    SetReg(TUNDRO_DMACR, kWatchdog);
    const u64 sentBefore = Model().dma().framesSent();
    const u64 start = Machine().clock().nowNs();
    EXPECT_EQ(node->FunctionTable.TestDmac(node), HWA_SUCCESS);
    EXPECT_EQ(Model().dma().framesSent() - sentBefore, TEVO_TUNDRO_DMAC_PACKETS);
    // There is one wait fewer than there are frames. One wait is 3 * 64 us = 192 us, so 100 frames
    // would need at least 99 waits, or 19,008,000 ns. This is a lower bound only: sending may take
    // longer.
    EXPECT_GE(Machine().clock().nowNs() - start, u64(TEVO_TUNDRO_DMAC_PACKETS - 1) * kWatchdog * 64 * 1000);
    EXPECT_NE(Reg(TUNDRO_DMACR) & TUNDRO_DMACR_ENABLE, 0u);
}

// ---- time sync
// ----------------------------------------------------------------------------------------------

TEST_F(TundroDiagHwTest, TimeSyncWithoutDefaultsFails) {
    TEVO_ADAPTER_NODE* node = Node("t105");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->FunctionTable.TestTimeSync, &_TevoTundroTestTimeSync);
    // With no link settings from the caller and no function to supply defaults, the test has no
    // settings to work with and has to fail rather than go on.
    node->FunctionTable.GetDefaultLinkSettings = nullptr;
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    TEVO_TXRX_PARAMETERS params{};
    s32 stop = 0;
    EXPECT_EQ(node->FunctionTable.TestTimeSync(node, &params, nullptr, &stop), kTimeSyncFailed);
    EXPECT_TRUE(Contains(capture.Lines(), "Unable to get link settings!"));
}

TEST_F(TundroDiagHwTest, TimeSyncLoopsBackThroughThePhyOrItsModeIsNotSupportedUnlessTheCallerSaysOtherwise) {
    HWA_LINK_SETTINGS mac{};
    // The structure starts zeroed, and its size has to be filled in before it is handed to the
    // library.
    mac.Size = HWA_LINK_SETTINGS_SIZE;
    mac.ForcedSpeedDuplex = HWA_LINK_10G_FULL;
    mac.LoopbackMode = HWA_LOOPBACK_MAC;
    const struct {
        const char* chip;
        const char* keys;
        // Null means that the test picks the link settings itself; otherwise the caller's loopback
        // is used as given.
        HWA_LINK_SETTINGS* link;
        u32 loopback; // the one the stamped frames went through
        HWA_STATUS expected;
        u16 device;
    } cases[] = {
        // A copper board lists the PHY loopback test: its loopback is taken.
        {"t105", "phy_id = 0x01540200\n", nullptr, HWA_LOOPBACK_PHY, HWA_SUCCESS, TUNDRO_DEV_ID_T105_2},
        {"t105", "phy_id = 0x01540200\n", &mac, HWA_LOOPBACK_MAC, HWA_SUCCESS, TUNDRO_DEV_ID_T105_2},
        // Not through this PHY, nor through the PHY of a t106_a whose media the device id leaves unknown:
        // without a loop the frames would leave on the wire and never come back, so the test does not run
        // (the link is left as it was); the caller's own loopback still runs it.
        {"t105", "phy_id = 0x01410DD0\n", nullptr, HWA_LOOPBACK_NONE, kTestModeNotSupported,
         TUNDRO_DEV_ID_T105_2},
        {"t106_a", "phy_link = \"10g\"\n", nullptr, HWA_LOOPBACK_NONE, kTestModeNotSupported,
         TUNDRO_DEV_ID_T106_A_1},
        {"t106_a", "phy_link = \"10g\"\n", &mac, HWA_LOOPBACK_MAC, HWA_SUCCESS, TUNDRO_DEV_ID_T106_A_1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys +
                     (c.link != nullptr ? "caller's MAC loopback" : "defaults"));
        TEVO_ADAPTER_NODE* node = Node(c.chip, c.keys, kDiagFlags, c.device);
        ASSERT_NE(node, nullptr);
        (void)Reg(TUNDRO_STAT_C61); // good frames sent: cleared by the read
        s32 stop = 0;
        // This goes through the public entry point, not the function table, so the path from there
        // to the family's own test is covered too.
        EXPECT_EQ(TevoTestTimeSync(node, c.link, &stop), c.expected);
        EXPECT_EQ(Adapter()->LinkSettings.LoopbackMode, c.loopback);
        // The read before the test cleared the counter, so 0 here means that no good frame was
        // sent during the call.
        if (c.expected == kTestModeNotSupported) {
            EXPECT_EQ(Reg(TUNDRO_STAT_C61), 0u) << "no frame goes out";
        }
    }
}

// ---- NVM autoload
// -------------------------------------------------------------------------------------------

TEST_F(TundroDiagHwTest, NvmAutoloadReadsTheFirmwareStatusAndResetCount) {
    // The reset count must be exactly 1: both 0 and 2 fail, each with the value read in the
    // message. The t106_a is refused just like the older t105, so support belongs to the t106_x
    // alone and not to everything after it.
    const struct {
        const char* chip;
        const char* keys;
        HWA_STATUS expected;
        const char* error;
    } cases[] = {
        {"t106_x", "", HWA_SUCCESS, nullptr},
        {"t106_x", "firmware_valid = false\n", kRegisterFailed,
         "FWSM register autoload failed! Read: 0x00000001!"},
        {"t106_x", "fw_resets = 2\n", kRegisterFailed,
         "FWRESETCNT register autoload failed! Expected 1, Read: 0x00000002!"},
        {"t106_x", "fw_resets = 0\n", kRegisterFailed,
         "FWRESETCNT register autoload failed! Expected 1, Read: 0x00000000!"},
        {"t105", "", kNotSupported, nullptr},
        {"t106_a", "", kNotSupported, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        TEVO_ADAPTER_NODE* node = Node(c.chip, c.keys);
        ASSERT_NE(node, nullptr);
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        // Called directly because the slot is empty on the t105 and the t106_a; the function
        // itself still has to refuse those chips.
        EXPECT_EQ(_TevoTundroTestNvmAutoload(node, nullptr), c.expected);
        if (c.error != nullptr) {
            EXPECT_TRUE(Contains(capture.Lines(), c.error));
        }
    }
}

// ---- binding
// ------------------------------------------------------------------------------------------------

TEST_F(TundroDiagHwTest, HandlersBoundByGeneration) {
    // The thermal slot has no column here, because it depends on the PHY and the board as well as
    // on the chip.
    const struct {
        const char* chip;
        bool ecc, shadowRam, dmac, familyTimeSync, autoload;
    } cases[] = {
        {"t101", false, false, false, false, false}, {"t102", true, false, false, false, false},
        {"t104", true, true, false, false, false},   {"t105", true, true, true, true, false},
        {"t106_x", true, true, true, true, true},    {"t106_a", true, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr);
        const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
        EXPECT_EQ(t.TestFifo, &_TevoTundroTestFifo);
        EXPECT_EQ(t.TestFifoMemoryShorts, &_TevoTundroTestFifoMemoryShorts);
        // The fan slot is filled on every chip, also where there is no fan. The function finds
        // that out when it is called and returns HWA_NOT_IMPLEMENTED.
        EXPECT_EQ(t.TestFanFailure, &_TevoTundroTestFanFailure);
        EXPECT_EQ(t.TestFifoEcc != nullptr, c.ecc);
        EXPECT_EQ(t.TestShadowRam != nullptr, c.shadowRam);
        EXPECT_EQ(t.TestDmac != nullptr, c.dmac);
        // Compared by address, unlike the slots around it: on the older chips this only says that
        // the slot does not hold the family's function, not that it is empty.
        EXPECT_EQ(t.TestTimeSync == &_TevoTundroTestTimeSync, c.familyTimeSync);
        EXPECT_EQ(t.TestNvmAutoload != nullptr, c.autoload);
    }
}

} // namespace
} // namespace tundrotest
