// Starting, stopping and switching a 10-gigabit adapter on the xgbe model.
#include <cstring>
#include <vector>

#include "device_api2.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_control.h"
#include "module3/tundro_nvm_config.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

class TundroControl : public TundroTest {
  protected:
    // Looks at the model's register directly, so the check does not depend on the adapter's own
    // read path.
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

TEST_F(TundroControl, StartOnceThenNothing) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET);
    (void)Messages();
    // Opening leaves the adapter stopped; without that, the first start would count as a repeat
    // and do nothing.
    ASSERT_TRUE(Hw()->adapter_stopped);
    EXPECT_EQ(HwaTundroStartAdapter(handle_), 0u);
    EXPECT_FALSE(Hw()->adapter_stopped);
    // An adapter opened without flags starts without rings. The test that needs rings opens with
    // 0x80000000 instead.
    EXPECT_TRUE(Contains(Messages(), "Skipping TX/RX register setup."));
    const std::size_t before = kestrup_test::TraceAccesses().size();
    EXPECT_EQ(HwaTundroStartAdapter(handle_), 0u);
    // An unchanged access count shows that the second start returned before touching a register.
    EXPECT_EQ(kestrup_test::TraceAccesses().size(), before) << "already started";

    // Stop answers 0 even when the master stays enabled.
    EXPECT_EQ(HwaStopAdapter(handle_), 0u);
    EXPECT_TRUE(Hw()->adapter_stopped);
}

TEST_F(TundroControl, AFailedHardwareStartIsReported) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    // Any failure of the shared start shows to the caller as the general status below, not as the
    // shared code's own error number.
    Hw()->mac.ops.start_hw = [](tundro_hw*) -> s32 { return TUNDRO_ERR_CONFIG; };
    EXPECT_EQ(HwaTundroStartAdapter(handle_), 0xC86A2005u);
}

// A start that could not set up its rings has not started: the next start sets them up instead of
// answering "already started" over an adapter without rings.
TEST_F(TundroControl, AStartThatFailsLeavesTheAdapterToStartAgain) {
    Boot("t102");
    ASSERT_EQ(Open(0x80000000u), 0u);
    // With 0 the first DMA allocation already fails; -1 further down switches the failing off
    // again.
    Machine().dma().config().failAfter = 0;
    EXPECT_NE(HwaTundroStartAdapter(handle_), 0u);
    // This flag is what a later start goes by, so it must stay set until the rings exist.
    EXPECT_TRUE(Hw()->adapter_stopped);
    Machine().dma().config().failAfter = -1;
    ASSERT_EQ(HwaTundroStartAdapter(handle_), 0u);
    EXPECT_FALSE(Hw()->adapter_stopped);
    // Fatal, because the next lines index the queue array.
    ASSERT_NE(Interface()->tx_queues, nullptr);
    EXPECT_NE(Interface()->tx_queues[0].descriptor_ring, nullptr);
    EXPECT_NE(Interface()->rx_queues[0].descriptor_ring, nullptr);
}

// A value that is no open adapter's handle is answered without being looked into.
TEST_F(TundroControl, AForeignHandleIsRefusedUnread) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    // As large as the real structure and filled with a pattern, so even a read of its fields would
    // stay inside the buffer.
    std::vector<u8> junk(sizeof(HWA_ADAPTER_STRUCTURE), 0xAB);
    HWA_ADAPTER_HANDLE foreign = junk.data();
    u32 mode = 0;
    HWA_LINK_SETTINGS settings = {};
    EXPECT_NE(_HwaTundroGetLoopbackMode(foreign, &mode), 0u);
    EXPECT_NE(_HwaTundroSetLoopbackMode(foreign, &settings), 0u);
    // These two answer 0 for a foreign handle, as there is nothing to do, while the calls around
    // them report an error. A caller can't take 0 from them as proof of an open adapter.
    EXPECT_EQ(_HwaTundroResetTransmitBookkeeping(foreign), 0u);
    EXPECT_EQ(_HwaTundroSetAdapterLed(foreign, TRUE), 0u);
    u32 data = 0;
    EXPECT_EQ(_HwaTundroWriteNvmConfigEx(foreign, &data, 4, 0), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(TundroControl, StopWithAStuckMaster) {
    Boot("t102", "master_stuck = true\ntransactions_pending = true\n");
    ASSERT_EQ(Open(), 0u);
    // Stop reports success although transactions are still pending; the trouble is kept in the MAC
    // flags, which ask for a second reset later.
    EXPECT_EQ(HwaStopAdapter(handle_), 0u);
    EXPECT_NE(Hw()->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED, 0u);
}

TEST_F(TundroControl, InterruptsDriverBitPhyResetAndModule) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    // Enabling writes all 32 bits of the mask; disabling takes two registers, the second with only
    // its low 20 bits set.
    ASSERT_EQ(_HwaTundroSetInterrupts(handle_, TRUE), 0u);
    EXPECT_EQ(Peek(HWA_TUNDRO_INTERRUPT_MASK_SET), 0xFFFFFFFFu);
    // EIMC and 0x11068 take their writes without keeping them: the mask is gone, the writes were made.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(_HwaTundroSetInterrupts(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(HWA_TUNDRO_INTERRUPT_MASK_SET), 0u);
    // Checked through the trace, because the register itself would not show the write.
    EXPECT_EQ(kestrup_test::RegisterWritesTo(HWA_TUNDRO_INTERRUPT_MASK_CLEAR), std::vector<u32>{0xFFFFFFFFu});
    EXPECT_EQ(kestrup_test::RegisterWritesTo(HWA_TUNDRO_INTERRUPT_MISC_CLEAR), std::vector<u32>{0xFFFFFu});
    ASSERT_EQ(_HwaTundroSetDriverLoaded(handle_, TRUE), 0u);
    EXPECT_NE(Peek(TUNDRO_CTRL_EXT) & TUNDRO_CTRL_EXT_DRV_LOAD, 0u);
    ASSERT_EQ(_HwaTundroSetDriverLoaded(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(TUNDRO_CTRL_EXT) & TUNDRO_CTRL_EXT_DRV_LOAD, 0u);
    // The generic identification, which finds no PHY on this board (the t102's own settles on "none").
    Hw()->phy.type = 0;
    Hw()->phy.ops.identify = tundro_identify_phy_generic;
    EXPECT_EQ(HwaResetPhy(handle_), 0xC86A2005u) << "no PHY identified";
    // A nonzero type counts as identified, so the call gets past identification and reaches the
    // missing reset operation.
    Hw()->phy.type = 1;
    Hw()->phy.ops.reset = NULL;
    EXPECT_EQ(HwaResetPhy(handle_), 0xC86A0003u) << "no PHY reset operation";
    // Fails only while the over-temperature flag is set, so the error status proves that the flag
    // was up during the call. The check after it shows that the flag is taken down even when the
    // reset fails.
    Hw()->phy.ops.reset = [](tundro_hw* hw) -> s32 { return hw->phy.reset_if_overtemp ? TUNDRO_ERR_PHY : 0; };
    EXPECT_EQ(HwaResetPhy(handle_), 0xC86A2005u);
    EXPECT_FALSE(Hw()->phy.reset_if_overtemp) << "cleared again";
    EXPECT_EQ(_HwaTundroGetModuleNumber(handle_), 3u);
}

// The analog registers of a t102 (its chip code fills the slots): page 4 register 0x86 carries the
// transceiver loopback.
u8 g_analog[2][256];
// Register 1 of the first bank holds the selected page. Page 4 reads from the second bank and
// every other page from the first.
s32 FakeAnalogRead(tundro_hw*, u32 reg, u8* value) {
    *value = g_analog[g_analog[0][1] == 4 ? 1 : 0][reg & 0xFF];
    return TUNDRO_SUCCESS;
}
// Writes land in the first bank whatever the page, so a page selection is stored in its register 1
// and values a test placed in the second bank stay untouched.
s32 FakeAnalogWrite(tundro_hw*, u32 reg, u8 value) {
    g_analog[0][reg & 0xFF] = value;
    return TUNDRO_SUCCESS;
}
// Media type 0 sends the loopback query down its copper path, where the PHY's registers decide.
u32 CopperMedia(HWA_ADAPTER_HANDLE) {
    return 0;
}

// A shared reset that does what a chip's reset leaves behind: the adapter stopped.
s32 StoppingReset(tundro_hw* hw) {
    // Without this the start that follows the reset would find the adapter running and answer
    // "already started" without doing anything.
    hw->adapter_stopped = true;
    return TUNDRO_SUCCESS;
}

TEST_F(TundroControl, ResetPutsTheDataPathBackAndStarts) {
    Boot("t102", "ctrl_reset_reads = 3\n");
    ASSERT_EQ(Open(), 0u);
    Hw()->mac.ops.reset_hw = StoppingReset;
    // The array is shared between tests, so values from an earlier one are wiped.
    std::memset(g_analog, 0, sizeof g_analog);
    Hw()->mac.ops.read_analog_reg8 = FakeAnalogRead;
    Hw()->mac.ops.write_analog_reg8 = FakeAnalogWrite;
    // From here on, fields get values that differ from what the reset must leave, so a field it
    // skipped would show: the receive buffer, for one, goes from 0x1000 to 0x80000.
    Interface()->tx_fifo_mode = 1;
    Interface()->rx_packet_buffer_size = 0x1000;
    Interface()->loopback_mode = 7;
    Adapter()->OffloadMode = 0x3FF;
    Adapter()->Started = TRUE;
    Hw()->adapter_stopped = false;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaResetAdapter(handle_), 0u);
    const auto writes = kestrup_test::RegisterWritesTo(TUNDRO_CTRL);
    ASSERT_FALSE(writes.empty());
    // The reset bit is looked for in the trace, since the register has already dropped it by the
    // time the call returns.
    EXPECT_NE(writes.back() & TUNDRO_CTRL_LNK_RST, 0u) << "the t102 resets its link first";
    EXPECT_EQ(Peek(TUNDRO_CTRL) & TUNDRO_CTRL_LNK_RST, 0u) << "polled until the bit cleared";
    EXPECT_TRUE(Hw()->force_full_reset) << "no reset veto";
    EXPECT_FALSE(Hw()->phy.reset_if_overtemp);
    EXPECT_EQ(Interface()->tx_fifo_mode, 0u);
    // 0x28000 is 160 KiB for transmit, and 0x80000 on the next line is 512 KiB for receive.
    EXPECT_EQ(Interface()->tx_packet_buffer_size, 0x28000u);
    EXPECT_EQ(Interface()->rx_packet_buffer_size, 0x80000u);
    EXPECT_EQ(Adapter()->OffloadMode, 0x50u);
    // Two separate flags: the adapter structure's Started is cleared by the reset, while the
    // shared hardware's adapter_stopped shows it running again.
    EXPECT_FALSE(Adapter()->Started);
    EXPECT_FALSE(Hw()->adapter_stopped) << "started again";
    EXPECT_EQ(Interface()->loopback_mode, 0u) << "the fresh link settings' loopback mode is in force";

    // A t105 keeps its link and has the smaller receive buffer.
    Boot("t105");
    ASSERT_EQ(Open(), 0u);
    Hw()->mac.ops.reset_hw = StoppingReset;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaResetAdapter(handle_), 0u);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(TUNDRO_CTRL).empty());
    // 0x60000 is 384 KiB, against 512 KiB on the t102.
    EXPECT_EQ(Interface()->rx_packet_buffer_size, 0x60000u);
}

TEST_F(TundroControl, AFailedResetIsNotReportedAsSuccess) {
    // A link reset that never clears is polled a bounded number of times.
    Boot("t102", "ctrl_reset_stuck = true\n");
    ASSERT_EQ(Open(), 0u);
    Hw()->mac.ops.reset_hw = [](tundro_hw*) -> s32 { return TUNDRO_ERR_RESET_FAILED; };
    Hw()->adapter_stopped = false;
    EXPECT_EQ(HwaResetAdapter(handle_), 0xC86A2005u);
    EXPECT_FALSE(Hw()->adapter_stopped) << "not started after a failed reset";
    // Cleared on the failing path too, so the flag does not leak into a later PHY reset.
    EXPECT_FALSE(Hw()->phy.reset_if_overtemp);
    // A missing operation has its own status, apart from the one for a reset that ran and failed.
    Hw()->mac.ops.reset_hw = NULL;
    EXPECT_EQ(HwaResetAdapter(handle_), 0xC86A0003u) << "no reset for the MAC";
}

TEST_F(TundroControl, LedIndexByControllerAndBlinking) {
    struct Case {
        const char* chip;
        const char* keys;
        u32 index;
        // Empty leaves the choice of device id to Boot; only the last row needs a certain board.
        std::optional<u16> device = std::nullopt;
    };
    // The external copper PHY is identified on a copper t106_a board.
    for (const Case& c : {Case{"t102", "", 2}, Case{"t106_x", "", 0}, Case{"t106_a", "", 0},
                          Case{"t106_a", "phy_id = 0x1540241\n", 2, TUNDRO_DEV_ID_T106_A_8}}) {
        Boot(c.chip, c.keys, 0, c.device);
        ASSERT_EQ(Open(), 0u);
        // Starting from 0 lets the whole register be compared, so a write to another LED's byte
        // would fail as well.
        Model().registers().poke(TUNDRO_LEDCTL, 0);
        ASSERT_EQ(HwaSetAdapterLed(handle_, TRUE), 0u);
        EXPECT_EQ(Peek(TUNDRO_LEDCTL), TUNDRO_LED_ON << TUNDRO_LED_SHIFT(c.index)) << c.chip << " " << c.keys;
        ASSERT_EQ(HwaSetAdapterLed(handle_, FALSE), 0u);
        EXPECT_EQ(Peek(TUNDRO_LEDCTL), TUNDRO_LED_OFF << TUNDRO_LED_SHIFT(c.index));
    }

    // A t104 blinks LED 2 with its LED 0 byte taken over, then restores the register.
    Boot("t104");
    ASSERT_EQ(Open(), 0u);
    // Byte 0 holds 0x13 and byte 2, the one that blinks, holds 0x04. Both must come back at the
    // end.
    Model().registers().poke(TUNDRO_LEDCTL, 0x00040000 | 0x13);
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaBlinkAdapterLeds(handle_, 1, 250), 0u);
    auto writes = kestrup_test::RegisterWritesTo(TUNDRO_LEDCTL);
    // One write takes over byte 0, turning 0x13 into 0x4E. One second at 250 ms then makes four
    // changes, on, off, on, off; a final off and the restore bring it to seven.
    ASSERT_EQ(writes.size(), 1u + 4u + 1u + 1u);
    EXPECT_EQ(writes.front(), 0x0004004Eu);
    EXPECT_EQ(writes[1], 0x000E004Eu) << "on first";
    EXPECT_EQ(writes[2], 0x000F004Eu);
    EXPECT_EQ(writes[5], 0x000F004Eu) << "off at the end";
    EXPECT_EQ(Peek(TUNDRO_LEDCTL), 0x00040013u) << "restored";
    // Without seconds or interval: off and restored, no blinking.
    for (auto [seconds, interval] : {std::pair{0u, 250u}, std::pair{3u, 0u}}) {
        hwahost::sim::ClearTrace();
        ASSERT_EQ(HwaBlinkAdapterLeds(handle_, seconds, interval), 0u);
        // What remains is the takeover, the off and the restore.
        EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_LEDCTL).size(), 3u);
        EXPECT_EQ(Peek(TUNDRO_LEDCTL), 0x00040013u);
    }
}

TEST_F(TundroControl, BlinkingTheExternalPhyLedsSavesItsRegister) {
    Boot("t106_a", "phy_id = 0x1540241\n", 0, TUNDRO_DEV_ID_T106_A_8);
    ASSERT_EQ(Open(), 0u);
    // A recognisable value, so that a register left cleared or rewritten with a default would
    // show.
    Model().phy().write(30, 0xC432, 0x1234);
    ASSERT_EQ(HwaBlinkAdapterLeds(handle_, 1, 500), 0u);
    EXPECT_EQ(Model().phy().read(30, 0xC432), 0x1234u);
    // Cleared while it blinked: the PHY saw a write of 0 before the restore.
    hwahost::sim::ClearTrace();
    // Zero seconds and interval leave out the blinking, so the trace holds little more than the
    // clearing and the restore.
    ASSERT_EQ(HwaBlinkAdapterLeds(handle_, 0, 0), 0u);
    const auto data = kestrup_test::RegisterWritesTo(TUNDRO_MSRWD);
    ASSERT_GE(data.size(), 2u);
    // The data register carries the PHY value in its low 16 bits; the first write must be the 0
    // and the last the saved value.
    EXPECT_EQ(data.front() & 0xFFFF, 0u);
    EXPECT_EQ(data.back() & 0xFFFF, 0x1234u);
}

TEST_F(TundroControl, LoopbackModeInForce) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    // Not the answer expected first, so a query that leaves the variable alone is caught.
    u32 mode = 9;
    // This bit alone settles the answer as MAC loopback, before any analog register is needed.
    Model().registers().poke(TUNDRO_HLREG0, TUNDRO_HLREG0_LPBK);
    ASSERT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0u);
    EXPECT_EQ(mode, HWA_TUNDRO_LOOPBACK_MAC);
    Model().registers().poke(TUNDRO_HLREG0, 0);
    // With the MAC bit off, the transceiver loop can only be seen through the analog registers;
    // without access the query reports an error rather than "none".
    Hw()->mac.ops.read_analog_reg8 = NULL;
    Hw()->mac.ops.write_analog_reg8 = NULL;
    EXPECT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0xC86A2019u) << "no analog access";
    std::memset(g_analog, 0, sizeof g_analog);
    Hw()->mac.ops.read_analog_reg8 = FakeAnalogRead;
    Hw()->mac.ops.write_analog_reg8 = FakeAnalogWrite;
    // Found only if the query selects page 4 before reading 0x86, because the first bank holds 0
    // there.
    g_analog[1][0x86] = 0x2;
    ASSERT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0u);
    EXPECT_EQ(mode, HWA_TUNDRO_LOOPBACK_TRANSCEIVER);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u) << "semaphore given back";

    // Copper: the PHY's registers.
    Boot("t104", "phy_id = 0xA19410\n");
    ASSERT_EQ(Open(), 0u);
    Adapter()->Functions.GetMediaType = CopperMedia;
    Hw()->phy.type = tundro_phy_tn;
    Model().phy().write(3, 0, 0x4000);
    ASSERT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0u);
    EXPECT_EQ(mode, HWA_TUNDRO_LOOPBACK_PHY);
    // Register 0 of device 3 still holds 0x4000 from before, so the external loop takes precedence
    // over the PHY loop when both show.
    Model().phy().write(1, 0xE400, 0x8000);
    ASSERT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0u);
    EXPECT_EQ(mode, HWA_TUNDRO_LOOPBACK_EXTERNAL);
    Hw()->phy.type = tundro_phy_generic;
    EXPECT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0xC86A0003u) << "no way to tell";
    // On a limited platform the same unrecognised PHY type gives "none" with success instead of an
    // error.
    Hw()->mac.limited_platform = true;
    ASSERT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0u);
    EXPECT_EQ(mode, HWA_TUNDRO_LOOPBACK_NONE);

    // The t106_a boards whose PCS shows their transceiver loop ask the side band first; without that loop a
    // PHY loop still shows.
    Boot("t106_a", "phy_id = 0x01410DD0\n", 0, TUNDRO_DEV_ID_T106_A_6);
    ASSERT_EQ(Open(), 0u);
    Adapter()->Functions.GetMediaType = CopperMedia;
    Hw()->phy.type = tundro_phy_m88;
    ASSERT_EQ(tundro_write_phy_reg(Hw(), 0, 0, 0x4000), TUNDRO_SUCCESS);
    ASSERT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0u);
    EXPECT_EQ(mode, HWA_TUNDRO_LOOPBACK_PHY);
    // With the PHY bit gone and no transceiver loop, the query ends in "none".
    ASSERT_EQ(tundro_write_phy_reg(Hw(), 0, 0, 0), TUNDRO_SUCCESS);
    ASSERT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0u);
    EXPECT_EQ(mode, HWA_TUNDRO_LOOPBACK_NONE);
}

u32 g_reverted = 0xFF;
// Remembers the mode it was asked to undo, so the test can see that the revert ran and for which
// mode.
HWA_STATUS RecordRevert(HWA_ADAPTER_HANDLE, u32 mode) {
    g_reverted = mode;
    return 0;
}
// Stores the requested mode in the interface, which lets the test see that the apply step ran with
// the caller's settings.
HWA_STATUS ApplyMode(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    _HwaTundroGetInterface(_HwaHandleToAdapterStructure(handle))->loopback_mode = settings->LoopbackMode;
    return 0;
}

TEST_F(TundroControl, SwitchingTheLoopbackMode) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(HWA_DEBUG_LINK);
    (void)Messages();
    // The hardware is already in MAC loopback while the interface does not say so yet. Asking for
    // that mode changes only the interface's record and needs neither a revert nor an apply step.
    Model().registers().poke(TUNDRO_HLREG0, TUNDRO_HLREG0_LPBK);
    HWA_LINK_SETTINGS settings{};
    settings.LoopbackMode = HWA_TUNDRO_LOOPBACK_MAC;
    ASSERT_EQ(_HwaTundroSetLoopbackMode(handle_, &settings), 0u);
    EXPECT_EQ(Interface()->loopback_mode, HWA_TUNDRO_LOOPBACK_MAC) << "already in force";
    settings.LoopbackMode = HWA_TUNDRO_LOOPBACK_NONE;
    Interface()->path_ops.RevertLoopbackMode = NULL; // a step not installed answers "Not Implemented"
    EXPECT_EQ(_HwaTundroSetLoopbackMode(handle_, &settings), 0xC86A0003u);
    EXPECT_TRUE(Contains(Messages(), "_HwaTundroRevertLoopbackMode failed!"));
    Interface()->path_ops.RevertLoopbackMode = RecordRevert;
    Interface()->path_ops.ApplyLoopbackMode = ApplyMode;
    ASSERT_EQ(_HwaTundroSetLoopbackMode(handle_, &settings), 0u);
    EXPECT_EQ(g_reverted, HWA_TUNDRO_LOOPBACK_MAC) << "the mode in force is undone first";
    EXPECT_EQ(Interface()->loopback_mode, HWA_TUNDRO_LOOPBACK_NONE);
    // Missing settings are refused with 1 even though the handle is valid.
    EXPECT_EQ(_HwaTundroSetLoopbackMode(handle_, NULL), 1u);
}

} // namespace
