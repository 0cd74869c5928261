// Starting, stopping and switching a 10-gigabit adapter on the xgbe model.
#include "device_api2.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_control.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

class TundroControl : public TundroTest {
  protected:
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

TEST_F(TundroControl, StartOnceThenNothing) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET);
    (void)Messages();
    ASSERT_TRUE(Hw()->adapter_stopped);
    EXPECT_EQ(HwaTundroStartAdapter(handle_), 0u);
    EXPECT_FALSE(Hw()->adapter_stopped);
    EXPECT_TRUE(Contains(Messages(), "Skipping TX/RX register setup."));
    const std::size_t before = kestrup_test::TraceAccesses().size();
    EXPECT_EQ(HwaTundroStartAdapter(handle_), 0u);
    EXPECT_EQ(kestrup_test::TraceAccesses().size(), before) << "already started";

    // Stop answers 0 even when the master stays enabled.
    EXPECT_EQ(HwaStopAdapter(handle_), 0u);
    EXPECT_TRUE(Hw()->adapter_stopped);
}

TEST_F(TundroControl, AFailedHardwareStartIsReported) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    Hw()->mac.ops.start_hw = [](tundro_hw*) -> s32 { return TUNDRO_ERR_CONFIG; };
    EXPECT_EQ(HwaTundroStartAdapter(handle_), 0xC86A2005u);
}

TEST_F(TundroControl, StopWithAStuckMaster) {
    Boot("t102", "master_stuck = true\ntransactions_pending = true\n");
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(HwaStopAdapter(handle_), 0u);
    EXPECT_NE(Hw()->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED, 0u);
}

TEST_F(TundroControl, InterruptsDriverBitPhyResetAndModule) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(_HwaTundroSetInterrupts(handle_, TRUE), 0u);
    EXPECT_EQ(Peek(HWA_TUNDRO_INTERRUPT_MASK_SET), 0xFFFFFFFFu);
    ASSERT_EQ(_HwaTundroSetInterrupts(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(HWA_TUNDRO_INTERRUPT_MASK_CLEAR), 0xFFFFFFFFu);
    EXPECT_EQ(Peek(HWA_TUNDRO_INTERRUPT_MISC_CLEAR), 0xFFFFFu);
    ASSERT_EQ(_HwaTundroSetDriverLoaded(handle_, TRUE), 0u);
    EXPECT_NE(Peek(TUNDRO_CTRL_EXT) & TUNDRO_CTRL_EXT_DRV_LOAD, 0u);
    ASSERT_EQ(_HwaTundroSetDriverLoaded(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(TUNDRO_CTRL_EXT) & TUNDRO_CTRL_EXT_DRV_LOAD, 0u);
    EXPECT_EQ(HwaResetPhy(handle_), 0xC86A2005u) << "no PHY identified";
    Hw()->phy.type = 1;
    Hw()->phy.ops.reset = NULL;
    EXPECT_EQ(HwaResetPhy(handle_), 0xC86A0003u) << "no PHY reset operation";
    Hw()->phy.ops.reset = [](tundro_hw* hw) -> s32 { return hw->phy.reset_if_overtemp ? TUNDRO_ERR_PHY : 0; };
    EXPECT_EQ(HwaResetPhy(handle_), 0xC86A2005u);
    EXPECT_FALSE(Hw()->phy.reset_if_overtemp) << "cleared again";
    EXPECT_EQ(_HwaTundroGetModuleNumber(handle_), 3u);
}

} // namespace
