// Loopback modes of the 10-gigabit controllers applied and reverted on the xgbe model.
#include <functional>

#include "device_api.h"
#include "device_api2.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_control.h"
#include "module3/tundro_loopback.h"
#include "tundro_datapath_fixture.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// Boots a modelled controller, drives the driver's loopback functions on it and judges the outcome
// by the model's registers as well as by status codes. Start has to run before the other helpers,
// which need the handle and hardware state it opens; calling it again boots the next device. The
// members are public because the table's lambdas run in a class derived from this one and reach it
// through a TundroLoopback reference, which protected access would refuse.
class TundroLoopback : public TundroTest {
  public:
    void Start(const std::string& chip, std::optional<u16> device = std::nullopt, const std::string& keys = "",
               unsigned function = 0) {
        Boot(chip, keys, function, device);
        ASSERT_EQ(Open(), 0u);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    u32 Side(u32 reg) { return Model().sideBand(reg); }
    u8 Analog(u32 page, u32 reg) { return Model().analog(page, reg); }
    u16 Phy(u32 mmd, u16 reg) { return Model().phy().read(mmd, reg); }
    // Reads through the driver, so the answer depends on the page last selected in register 22. A
    // failed read returns 0, which would satisfy a check for a clear bit, but the expectation here
    // still fails the test.
    u16 Clause22(u32 reg) {
        u16 value = 0;
        EXPECT_EQ(HwaReadPhyRegister16(handle_, reg, &value), 0u);
        return value;
    }
    u32 SavedLms() const { return Hw()->mac.saved_autoneg_ctrl & 0xE000u; }
    HWA_ADAPTER_HANDLE Handle() const { return handle_; }
    // Starts from 0xFF, which no test expects, so a getter that reports success without writing a
    // mode cannot pass for mode 0.
    u32 Mode() {
        u32 mode = 0xFF;
        EXPECT_EQ(_HwaTundroGetLoopbackMode(handle_, &mode), 0u);
        return mode;
    }
};

// Each controller's apply and revert of one mode: the registers that carry the loop, the mode the
// loopback switch then reads back, and the recorded mode.
TEST_F(TundroLoopback, ApplyAndRevertPerController) {
    // One row per controller and loop; the modes are 1 for MAC, 2 for PHY, 3 for transceiver and 4
    // for external. phyType is an int so that -1 can stand beside the enumeration's values. The
    // predicates take the fixture as an argument because the lambdas capture nothing.
    struct Case {
        const char* name;
        const char* chip;
        std::optional<u16> device;
        const char* keys;
        u32 mode;
        int phyType; // -1: as identified
        std::function<bool(TundroLoopback&)> applied;
        std::function<bool(TundroLoopback&)> reverted;
        u32 readBack; // the mode the switch reads while applied
    };
        const Case cases[] = {
        {"t102 MAC", "t102", std::nullopt, "", 1, -1,
         [](TundroLoopback& t) {
             // The mask 0xE001 takes AUTOC's link-mode field, bits 15:13, together with bit 0:
             // 0x2001 means field value 1 with bit 0 set. Bit 15 of HLREG0 is the loop switch that
             // the other MAC rows check too.
             return (t.Peek(TUNDRO_HLREG0) & 0x8000u) != 0 && (t.Peek(TUNDRO_AUTOC) & 0xE001u) == 0x2001u;
         },
         [](TundroLoopback& t) {
             return (t.Peek(TUNDRO_HLREG0) & 0x8000u) == 0 && (t.Peek(TUNDRO_AUTOC) & 0x1u) == 0 &&
                    (t.Peek(TUNDRO_AUTOC) & 0xE000u) == t.SavedLms();
         },
         1},
        {"t105 MAC", "t105", std::nullopt, "phy_id = 0x01540240\n", 1, tundro_phy_copper_int,
         [](TundroLoopback& t) {
             return (t.Peek(TUNDRO_HLREG0) & 0x8000u) != 0 && (t.Peek(TUNDRO_MACC) & 1u) != 0;
         },
         [](TundroLoopback& t) {
             return (t.Peek(TUNDRO_HLREG0) & 0x8000u) == 0 && (t.Peek(TUNDRO_MACC) & 1u) == 0;
         },
         1},
        {"t101 MAC", "t101", std::nullopt, "", 1, -1,
         [](TundroLoopback& t) {
             // Bit 4 of analog register 0x24 marks the MAC loop, and registers 11 to 13 have their
             // high four bits set. The revert check of this row looks at HLREG0 alone;
             // T101AnalogClearingOnlyWhenSet covers how the analog side is cleared.
             return (t.Peek(TUNDRO_HLREG0) & 0x8000u) != 0 && (t.Analog(0, 0x24) & 0x10u) != 0 &&
                    t.Analog(0, 11) == 0xF0 && t.Analog(0, 12) == 0xF0 && t.Analog(0, 13) == 0xF0;
         },
         [](TundroLoopback& t) { return (t.Peek(TUNDRO_HLREG0) & 0x8000u) == 0; }, 1},
        {"t101 transceiver", "t101", std::nullopt, "", 3, -1,
         [](TundroLoopback& t) { return (t.Analog(0, 0x24) & 1u) != 0 && (t.Analog(0, 7) & 0x10u) != 0; },
         [](TundroLoopback& t) { return (t.Analog(0, 0x24) & 1u) == 0 && (t.Analog(0, 7) & 0x10u) == 0; }, 3},
        {"t102 transceiver", "t102", std::nullopt, "", 3, -1,
         [](TundroLoopback& t) {
             return (t.Analog(4, 0x86) & 2u) != 0 && (t.Analog(4, 0) & 1u) != 0 &&
                    (t.Peek(TUNDRO_AUTOC) & 0xE000u) == 0x6000u;
         },
         [](TundroLoopback& t) {
             return (t.Analog(4, 0x86) & 2u) == 0 && (t.Analog(4, 0) & 1u) == 0 &&
                    (t.Peek(TUNDRO_AUTOC) & 0xE000u) == t.SavedLms();
         },
         3},
        {"t106_a 6 transceiver", "t106_a", TUNDRO_DEV_ID_T106_A_6, "", 3, -1,
         [](TundroLoopback& t) { return (t.Side(0x4010) & 0x400u) != 0 && (t.Side(0x5900) & 1u) != 0; },
         [](TundroLoopback& t) { return (t.Side(0x4010) & 0x400u) == 0 && (t.Side(0x5900) & 1u) == 0; }, 3},
        {"t106_a 3 transceiver", "t106_a", TUNDRO_DEV_ID_T106_A_3, "", 3, -1,
         [](TundroLoopback& t) {
             return (t.Side(0x5054) & 0x40u) != 0 && (t.Side(0x4010) & 0x400u) != 0 && t.Side(0x5900) == 1 &&
                    (t.Side(0x4100) & 0x600u) == 0x600u;
         },
         [](TundroLoopback& t) {
             // The revert is no plain inverse: 0x5900 has to end at exactly 0x254, bits 5 and 6 of
             // 0x5054 both end clear although the applied check looks at bit 6 alone, and bit 10
             // of 0x4100 stays set.
             return (t.Side(0x5054) & 0x60u) == 0 && (t.Side(0x4010) & 0x400u) == 0 && t.Side(0x5900) == 0x254 &&
                    (t.Side(0x4100) & 0x400u) != 0;
         },
         3},
        {"t106_a 5 transceiver", "t106_a", TUNDRO_DEV_ID_T106_A_5, "", 3, -1,
         [](TundroLoopback& t) {
             // The mask 0x20000700 takes bit 29 and the field in bits 10:8. Applied, 0x400 means
             // field value 4 with bit 29 clear; reverted, 0x20000000 means field 0 with bit 29
             // set. The 0x5054 mask likewise wants bit 6 set and bit 31 clear.
             return (t.Side(0x420C) & 0x20000700u) == 0x400u && (t.Side(0x5054) & 0x80000040u) == 0x40u &&
                    (t.Side(0x5900) & 0x80000000u) != 0 && (t.Side(0x4228) & 8u) != 0 &&
                    (t.Side(0x4010) & 0x800u) != 0 && (t.Side(0x4B00) & 4u) != 0 && (t.Side(0x4294) & 0x80u) != 0 &&
                    (t.Side(0x4224) & 0x400000u) != 0;
         },
         [](TundroLoopback& t) {
             return (t.Side(0x420C) & 0x20000700u) == 0x20000000u && (t.Side(0x4228) & 8u) == 0 &&
                    (t.Side(0x4010) & 0x800u) == 0 && (t.Side(0x4B00) & 4u) == 0 && (t.Side(0x4294) & 0x80u) == 0 &&
                    (t.Side(0x4224) & 0x400000u) == 0;
         },
         3},
        {"t106_x KR transceiver", "t106_x", TUNDRO_DEV_ID_T106_X_1, "", 3, -1,
         [](TundroLoopback& t) {
             return (t.Side(0x4E08) & 0x20000u) != 0 && (t.Side(0x4C18) & 0x40u) != 0 &&
                    (t.Side(0x4100) & 0x600u) == 0x600u && (t.Side(0x420C) & 0x20000700u) == 0x400u;
         },
         [](TundroLoopback& t) {
             return (t.Side(0x4E08) & 0x20000u) == 0 && (t.Side(0x4C18) & 0x40u) == 0 &&
                    (t.Side(0x420C) & 0x20000700u) == 0x20000000u;
         },
         3},
        {"KX4 transceiver on port 1", "t106_x", TUNDRO_DEV_ID_T106_X_1, "", 3, tundro_phy_t106_kx4,
         [](TundroLoopback& t) {
             // This row runs on port 1, so the second register lies one TUNDRO_IPHY_PORT_STRIDE
             // above 0x4000. Under the mask, 0xB00 is the value 0xB in bits 11:8 with bit 29
             // clear.
             return (t.Side(0x4C) & 0x20000F00u) == 0xB00u && (t.Side(0x4000 + TUNDRO_IPHY_PORT_STRIDE) & 0x20u) != 0;
         },
         [](TundroLoopback& t) {
             return (t.Side(0x4C) & 0x20000F00u) == 0x20000000u && (t.Side(0x4000 + TUNDRO_IPHY_PORT_STRIDE) & 0x20u) == 0;
         },
         3},
        {"t105 PHY", "t105", std::nullopt, "phy_id = 0x01540240\n", 2, tundro_phy_copper_int,
         [](TundroLoopback& t) {
             // Bits 0, 1 and 11 have to be set together, hence the comparison with the whole mask;
             // a test against zero would pass with one of them.
             return (t.Phy(30, 0xC47A) & 0x803u) == 0x803u && (t.Peek(TUNDRO_MACC) & 1u) != 0;
         },
         [](TundroLoopback& t) { return (t.Phy(30, 0xC47A) & 0x803u) == 0 && (t.Peek(TUNDRO_MACC) & 1u) == 0; },
         2},
        {"t104 PHY", "t104", std::nullopt, "phy_id = 0x01540240\n", 2, tundro_phy_t110,
         [](TundroLoopback& t) { return (t.Phy(3, 0) & 0x4000u) != 0 && (t.Peek(TUNDRO_MACC) & 1u) != 0; },
         [](TundroLoopback& t) { return (t.Phy(3, 0) & 0x4000u) == 0 && (t.Peek(TUNDRO_MACC) & 1u) == 0; }, 2},
        {"t106_a clause-22 PHY", "t106_a", TUNDRO_DEV_ID_T106_A_13, "phy_id = 0x01410DD0\n", 2, -1,
         [](TundroLoopback& t) {
             // Bit 14 of register 0 is the standard clause-22 loopback bit. On the controller's
             // side, bits 30:28 of 0x5054 read 2 while the loop is on (0x20000000 >> 28) and 4
             // once it is off.
             return (t.Clause22(0) & 0x4000u) != 0 && (t.Side(0x5054) & 0x70000000u) == 0x20000000u;
         },
         [](TundroLoopback& t) {
             return (t.Clause22(0) & 0x4000u) == 0 && (t.Side(0x5054) & 0x70000000u) == 0x40000000u;
         },
         2},
        {"t106_x clause-22 external", "t106_x", TUNDRO_DEV_ID_T106_X_6, "phy_id = 0x01410DD0\n", 4, -1,
         [](TundroLoopback& t) {
             (void)HwaWritePhyRegister16(t.Handle(), 22, 6);
             // Register 18 is read on page 6, which the write to register 22 has just selected.
             // The bit is kept in a local because page 0 has to be selected again before
             // returning: later PHY accesses go through the same page register.
             const bool on = (t.Clause22(18) & 8u) != 0;
             (void)HwaWritePhyRegister16(t.Handle(), 22, 0);
             return on && t.Clause22(22) == 0;
         },
         [](TundroLoopback& t) {
             (void)HwaWritePhyRegister16(t.Handle(), 22, 6);
             const bool off = (t.Clause22(18) & 8u) == 0;
             (void)HwaWritePhyRegister16(t.Handle(), 22, 0);
             return off;
         },
         4},
        {"t104 copper external", "t104", std::nullopt, "phy_id = 0x01540240\n", 4, tundro_phy_t110,
         [](TundroLoopback& t) { return (t.Phy(1, 0xE400) & 0x8000u) != 0; },
         [](TundroLoopback& t) { return (t.Phy(1, 0xE400) & 0x8000u) == 0; }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name decides the port, so renaming the KX4 row in the table alone would boot
        // port 0, and its strided register check would no longer fit. Wrapping the literal in
        // std::string compares the text, not the pointers.
        Start(c.chip, c.device, c.keys, c.name == std::string("KX4 transceiver on port 1") ? 1 : 0);
        // Set after Start, which opens a newly booted device, and before the apply, whose choice
        // of loop depends on the PHY type.
        if (c.phyType >= 0) {
            Hw()->phy.type = static_cast<tundro_phy_type>(c.phyType);
        }
        // 7 is neither 0 nor one of the table's modes, so the final check for 0 proves that the
        // driver wrote the record and did not merely leave it as it was.
        Interface()->loopback_mode = 7;
        ASSERT_EQ(_HwaTundroApplyLoopbackMode(handle_, c.mode), 0u);
        EXPECT_TRUE(c.applied(*this));
        EXPECT_EQ(Mode(), c.readBack);
        EXPECT_EQ(_HwaTundroRevertLoopbackMode(handle_, c.mode), 0u);
        EXPECT_TRUE(c.reverted(*this));
        EXPECT_EQ(Mode(), 0u);
        EXPECT_EQ(Interface()->loopback_mode, 0u);
    }
}

TEST_F(TundroLoopback, UnsupportedModesAndPhys) {
    Start("t102");
    Interface()->loopback_mode = 3;
    // Reverting an unknown mode is refused, yet the record still goes from 3 to 0, so a failure
    // status does not mean that nothing changed.
    EXPECT_EQ(_HwaTundroRevertLoopbackMode(handle_, 5), 0xC86A0003u);
    EXPECT_EQ(Interface()->loopback_mode, 0u) << "recorded as none all the same";
    EXPECT_EQ(_HwaTundroApplyLoopbackMode(handle_, 5), 0xC86A0003u);

    // PHY loopback is refused for PHY types outside the supported set, in both directions.
    for (const tundro_phy_type type : {tundro_phy_none, tundro_phy_nl, tundro_phy_t106_kr}) {
        // Changing the type on the open adapter is enough, with no new Start, because the PHY loop
        // looks at it on each call.
        Hw()->phy.type = type;
        EXPECT_EQ(_HwaTundroApplyLoopbackMode(handle_, 2), 0xC86A0003u) << type;
        EXPECT_EQ(_HwaTundroRevertLoopbackMode(handle_, 2), 0xC86A0003u) << type;
    }
    // No transceiver loop on a t104, no external loop on a copper-less t106_a fibre board.
    Start("t104");
    Hw()->phy.type = tundro_phy_none;
    EXPECT_EQ(_HwaTundroApplyLoopbackMode(handle_, 3), 0xC86A0003u);
    EXPECT_EQ(_HwaTundroRevertLoopbackMode(handle_, 3), 0xC86A0003u);
    Start("t106_a", TUNDRO_DEV_ID_T106_A_1);
    Hw()->phy.type = tundro_phy_none;
    if (HwaGetMediaType(handle_) != 1) {
        EXPECT_EQ(_HwaTundroApplyLoopbackMode(handle_, 4), 0xC86A0003u);
        EXPECT_EQ(_HwaTundroRevertLoopbackMode(handle_, 4), 0xC86A0003u);
    }
}

// Loops whose PHY or side band cannot be reached fail in both directions, never a loop reported as made:
// the external loops of the t110 PHY (on a controller without a case of its own) and of the clause-22
// PHY, the clause-45 PHY loop, the KR transceiver loop.
TEST_F(TundroLoopback, LoopsThroughAnUnreachablePhyOrSideBandFail) {
    // The t102 reverts through its analog settings; the t101 reverts through the PHY.
    for (const char* chip : {"t102", "t101"}) {
        SCOPED_TRACE(chip);
        Start(chip, std::nullopt, "phy_id = 0x01540240\nmdio_never_completes = true\n");
        Hw()->phy.type = tundro_phy_t110;
        // On a fibre t102, media type 1, the external loop is made through analog settings, as
        // T102FibreExternalLoopbackAnalogTables checks. This assertion makes sure that the path
        // through the PHY is the one under test.
        ASSERT_NE(HwaGetMediaType(handle_), 1u);
        EXPECT_NE(_HwaTundroApplyExternalLoopback(handle_), 0u);
        EXPECT_NE(Interface()->loopback_mode, 4u);
        if (std::string(chip) == "t101") {
            EXPECT_NE(_HwaTundroRevertExternalLoopback(handle_), 0u);
        }
    }
    // The clause-22 PHY's external loop the same way.
    Start("t106_x", TUNDRO_DEV_ID_T106_X_6, "phy_id = 0x01410DD0\nmdio_never_completes = true\n");
    // Set by hand so that the choice of loop does not hang on identification, which has to read
    // the PHY over the same MDIO that never completes.
    Hw()->phy.type = tundro_phy_m88;
    EXPECT_NE(_HwaTundroApplyExternalLoopback(handle_), 0u);
    EXPECT_NE(Interface()->loopback_mode, 4u);
    EXPECT_NE(_HwaTundroRevertExternalLoopback(handle_), 0u);

    // The PHY loop of a clause-45 PHY and the KR transceiver loop over a side band that refuses.
    Start("t104", std::nullopt, "phy_id = 0x01540240\nmdio_never_completes = true\n");
    Hw()->phy.type = tundro_phy_t110;
    EXPECT_NE(_HwaTundroApplyPhyLoopback(handle_), 0u);
    EXPECT_NE(Interface()->loopback_mode, 2u);
    EXPECT_NE(_HwaTundroRevertPhyLoopback(handle_), 0u);
    Start("t106_x", TUNDRO_DEV_ID_T106_X_1, "ocfab_error = 1\n");
    Hw()->phy.type = tundro_phy_t106_kr;
    EXPECT_NE(_HwaTundroApplyTransceiverLoopback(handle_), 0u);
    EXPECT_NE(Interface()->loopback_mode, 3u);
    EXPECT_NE(_HwaTundroRevertTransceiverLoopback(handle_), 0u);
}

// A forced value of 0x20 gives link-mode field 0 in AUTOC, while 0x80 and 0x10 give field 1
// (0x2000), as in the unforced t102 MAC row of the table. The revert inside the loop takes the MAC
// loop away again, so the next value is tried on a fresh apply.
TEST_F(TundroLoopback, MacLoopbackLinkModeFollowsForcedGigabit) {
    Start("t102");
    for (const u32 forced : {0x20u, 0x80u, 0x10u}) {
        Adapter()->LinkSettings.ForcedSpeedDuplex = forced;
        ASSERT_EQ(_HwaTundroApplyMacLoopback(handle_), 0u);
        EXPECT_EQ(Peek(TUNDRO_AUTOC) & 0xE000u, forced == 0x20u ? 0u : 0x2000u) << forced;
        ASSERT_EQ(_HwaTundroRevertMacLoopback(handle_), 0u);
    }
}

// Bit 4 of register 0x24 gates the whole clearing. With 0x01 there, register 11 keeps 0xF5; with
// 0x11, bit 4 goes and 0xF5 becomes 0x05, since just the high four bits belong to the loop. Bit 0
// has to survive both calls because it is the bit the transceiver loop sets.
TEST_F(TundroLoopback, T101AnalogClearingOnlyWhenSet) {
    Start("t101");
    Model().setAnalog(0, 0x24, 0x01);
    Model().setAnalog(0, 11, 0xF5);
    _HwaTundroClearT101MacLoopbackAnalog(handle_);
    EXPECT_EQ(Analog(0, 0x24), 0x01);
    EXPECT_EQ(Analog(0, 11), 0xF5) << "bit 4 clear: nothing touched";
    Model().setAnalog(0, 0x24, 0x11);
    _HwaTundroClearT101MacLoopbackAnalog(handle_);
    EXPECT_EQ(Analog(0, 0x24), 0x01);
    EXPECT_EQ(Analog(0, 11), 0x05);
}

TEST_F(TundroLoopback, PhyLoopbackOfTheTnPhyTakesFourSeconds) {
    Start("t102", std::nullopt, "phy_id = 0x00A19410\n");
    Hw()->phy.type = tundro_phy_tn;
    // Time comes from the modelled machine's clock, in nanoseconds, so the four seconds below are
    // the model's and not the test run's.
    const u64 before = Machine().clock().nowNs();
    EXPECT_EQ(_HwaTundroApplyPhyLoopback(handle_), 0u);
    EXPECT_GE(Machine().clock().nowNs() - before, 4'000'000'000ull);
    EXPECT_NE(Phy(3, 0) & 0x4000u, 0u);
    EXPECT_EQ(Peek(TUNDRO_MACC) & 1u, 0u) << "no MAC enable before the t104";
}

TEST_F(TundroLoopback, PmdRestartThatNeverEndsIsBounded) {
    Start("t106_a", TUNDRO_DEV_ID_T106_A_5, "pmd_restart_stuck = true\n");
    const u64 before = Machine().clock().nowNs();
    EXPECT_EQ(_HwaTundroApplyTransceiverLoopback(handle_), 0xC86A0004u);
    EXPECT_LT(Machine().clock().nowNs() - before, 1'000'000'000ull);
    // A complete apply sets this bit, as the t106_a 5 row of the table checks, so finding it clear
    // shows that the sequence stopped at the wait.
    EXPECT_EQ(Side(0x5900) & 0x80000000u, 0u) << "the steps after the wait did not run";
    // A failing side band ends the sequence at its first access.
    Start("t106_a", TUNDRO_DEV_ID_T106_A_5);
    // Replaced after Start so that opening the adapter still uses the real function. The write
    // error surfaces as 0xC86A4012, distinct from the timeout's status above, and bit 10 of 0x420C
    // stays clear.
    Hw()->mac.ops.write_ocfab_sb_reg = [](tundro_hw*, u32, u32, u32) -> s32 { return TUNDRO_ERR_PHY; };
    EXPECT_EQ(_HwaTundroApplyTransceiverLoopback(handle_), 0xC86A4012u);
    EXPECT_EQ(Side(0x420C) & 0x400u, 0u);
}

TEST_F(TundroLoopback, T102FibreExternalLoopbackAnalogTables) {
    Start("t102", TUNDRO_DEV_ID_T102_6, "module = \"sfp_sr\"\n");
    if (HwaGetMediaType(handle_) != 1) {
        GTEST_SKIP() << "board is not fibre";
    }
    (void)HwaWriteMacRegister32(handle_, TUNDRO_AUTOC, TUNDRO_AUTOC_LMS_10G_SERIAL);
    (void)HwaWriteMacRegister32(handle_, TUNDRO_AUTOC2, TUNDRO_AUTOC2_10G_SFI);
    (void)tundro_identify_phy(Hw());
    u64 layer = 0;
    ASSERT_EQ(HwaGetPhysicalLayer(handle_, &layer), 0u);
    // The analog values below are checked for layers 0x10 and 0x40, so another layer ends the test
    // here instead of failing value by value.
    ASSERT_TRUE(layer == 0x10 || layer == 0x40) << layer;
    ASSERT_EQ(_HwaTundroApplyExternalLoopback(handle_), 0u);
    // The analog register numbers are decimal. From apply to revert, page 7 register 3 goes from
    // 0x40 to 0xC0 and page 13 register 41 from 0x18 to 0x98, so in both of them the difference is
    // bit 7.
    EXPECT_EQ(Analog(4, 121), 0x00);
    EXPECT_EQ(Analog(4, 130), 0xFC);
    EXPECT_EQ(Analog(7, 3), 0x40);
    EXPECT_EQ(Analog(7, 59), 0x20);
    EXPECT_EQ(Analog(13, 29), 0x08);
    EXPECT_EQ(Analog(13, 32), 0x10);
    EXPECT_EQ(Analog(13, 41), 0x18);
    EXPECT_EQ(Mode(), 4u);
    EXPECT_EQ(Interface()->loopback_mode, 4u);
    ASSERT_EQ(_HwaTundroRevertExternalLoopback(handle_), 0u);
    EXPECT_EQ(Analog(4, 121), 0x34);
    EXPECT_EQ(Analog(7, 3), 0xC0);
    EXPECT_EQ(Analog(13, 2), 0x88);
    EXPECT_EQ(Analog(13, 41), 0x98);
    EXPECT_EQ(Mode(), 0u);
}

TEST_F(TundroLoopback, T105CopperExternalLoopbackWithoutLink) {
    Start("t105", std::nullopt, "phy_id = 0x01540240\n");
    Hw()->phy.type = tundro_phy_copper_int;
    // A 4 in bits 11:9 makes 0x0800. This value stays through the apply and is set to 0 before the
    // revert, which then logs that the PHY state has not moved but still returns 0: the log, not
    // the status, tells of it.
    Model().phy().write(7, 0xC810, 4u << 9);
    _HwaSetDebugMask(HWA_DEBUG_LINK | HWA_DEBUG_DIAGNOSTICS);
    (void)Messages();
    const u64 before = Machine().clock().nowNs();
    ASSERT_EQ(_HwaTundroApplyExternalLoopback(handle_), 0u);
    const u64 spent = Machine().clock().nowNs() - before;
    // Bounded on both sides: at least 20 ms of machine time, so the apply does wait, and less than
    // 200 ms, so a missing link does not hold it for long.
    EXPECT_GE(spent, 20'000'000ull);
    EXPECT_LT(spent, 200'000'000ull);
    EXPECT_EQ(Phy(3, 0xC485), 0x14u);
    EXPECT_NE(Phy(1, 0xE400) & 0x8000u, 0u);
    const auto applied = Messages();
    EXPECT_TRUE(Contains(applied, "External loopback mode  established."));
    Model().phy().write(7, 0xC810, 0);
    ASSERT_EQ(_HwaTundroRevertExternalLoopback(handle_), 0u);
    EXPECT_EQ(Phy(3, 0xC485), 0u);
    EXPECT_EQ(Phy(1, 0xE400) & 0x8000u, 0u);
    EXPECT_TRUE(Contains(Messages(), "PHY state NOT moved to autonegotiation."));
}

// The switch the link reset runs: every mode reached through the public link reset and undone by mode 0.
TEST_F(TundroLoopback, LinkResetSwitchesModes) {
    Start("t102");
    for (const u32 mode : {1u, 3u}) {
        // Copied again for each mode from the adapter's present settings, so that just the fields
        // set below differ. The status of the reset that applies the loop is ignored and the mode
        // read back decides, whereas the reset to mode 0 must return 0.
        HWA_LINK_SETTINGS settings = Adapter()->LinkSettings;
        settings.Size = sizeof(settings);
        settings.AutoNegEnabled = 1;
        settings.AutoNegAdvertisedSpeedDuplex = HWA_LINK_10G_FULL;
        settings.LoopbackMode = mode;
        (void)HwaResetLink(handle_, &settings, nullptr);
        EXPECT_EQ(Mode(), mode);
        EXPECT_EQ(Interface()->loopback_mode, mode);
        settings.LoopbackMode = 0;
        EXPECT_EQ(HwaResetLink(handle_, &settings, nullptr), 0u);
        EXPECT_EQ(Mode(), 0u);
    }
    // A mode there is no such loop for is refused before the loop in force is undone.
    HWA_LINK_SETTINGS settings = Adapter()->LinkSettings;
    // Mode 1 is put in force first so that the refusal of 9 has a loop to leave alone. Hardware
    // and record must both still say 1, unlike a direct revert of an unknown mode, which clears
    // the record.
    settings.LoopbackMode = 1;
    ASSERT_EQ(_HwaTundroSetLoopbackMode(handle_, &settings), 0u);
    settings.LoopbackMode = 9;
    EXPECT_EQ(_HwaTundroSetLoopbackMode(handle_, &settings), 0xC86A0003u);
    EXPECT_EQ(Mode(), 1u);
    EXPECT_EQ(Interface()->loopback_mode, 1u);
}

} // namespace

// ---- frames through the loops ----------------------------------------------------------------------------

namespace {

// Sends frames through the transmit and receive queues to show that an applied loop carries data,
// which register checks cannot show. StartDevice has to come first, since RoundTrip needs the
// adapter started and both units running; the test then asks RoundTrip for a yes or no before and
// after the revert.
class TundroLoopbackFrames : public tundrotest::TundroDataPath {
  protected:
    // The adapter is opened with transmit and receive, started, and then given its receive unit
    // before its transmit unit, so the receiver is on before the first looped frame can be sent.
    // The port is fixed at 0.
    void StartDevice(const std::string& chip, std::optional<u16> device, const std::string& keys) {
        Boot(chip, keys, 0, device);
        ASSERT_EQ(Open(kTransmitReceive), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
        ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    }
    // Sends one frame on queue 0; true when it comes back whole on receive queue 0.
    bool RoundTrip(u8 seed) {
        std::vector<u8> frame = Frame(100, seed);
        u32 flags = 1;
        if (HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500, &flags) != 0) {
            return false;
        }
        // Twice the frame's size, so an overlong frame shows in the returned length. The length
        // goes in as capacity and comes out as received size, and the vector is cut to it, so the
        // comparison covers both size and content.
        std::vector<u8> got(200);
        u32 length = 200;
        u32 status = 0;
        if (HwaReceiveDataAndDescriptorOnQueue(handle_, 0, got.data(), &length, nullptr, &status) != 0) {
            return false;
        }
        got.resize(length);
        return got == frame;
    }
};

// Every loop a controller applies turns frames back into its own receiver; reverted, they leave the port.
TEST_F(TundroLoopbackFrames, FramesComeBackWhileALoopIsApplied) {
    struct Case {
        const char* name;
        const char* chip;
        std::optional<u16> device;
        const char* keys;
        u32 mode;
        int phyType; // -1: as identified
    };
    const Case cases[] = {
        {"t102 MAC", "t102", std::nullopt, "", 1, -1},
        {"t104 MAC", "t104", std::nullopt, "", 1, -1},
        {"t106_a MAC", "t106_a", std::nullopt, "", 1, -1},
        {"t101 transceiver", "t101", std::nullopt, "", 3, -1},
        {"t102 transceiver", "t102", std::nullopt, "", 3, -1},
        {"t106_a 6 transceiver", "t106_a", TUNDRO_DEV_ID_T106_A_6, "", 3, -1},
        {"t106_a 5 transceiver", "t106_a", TUNDRO_DEV_ID_T106_A_5, "", 3, -1},
        {"t106_x KR transceiver", "t106_x", TUNDRO_DEV_ID_T106_X_1, "", 3, -1},
        {"t104 PHY", "t104", std::nullopt, "phy_id = 0x01540240\n", 2, tundro_phy_t110},
        {"t105 PHY", "t105", std::nullopt, "phy_id = 0x01540240\n", 2, tundro_phy_copper_int},
        {"t106_x clause-22 PHY", "t106_x", TUNDRO_DEV_ID_T106_X_6, "phy_id = 0x01410DD0\n", 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(c.chip, c.device, c.keys);
        if (c.phyType >= 0) {
            Hw()->phy.type = static_cast<tundro_phy_type>(c.phyType);
        }
        ASSERT_EQ(_HwaTundroApplyLoopbackMode(handle_, c.mode), 0u);
        EXPECT_TRUE(RoundTrip(1));
        EXPECT_TRUE(RoundTrip(2)) << "a second frame on the returned descriptor's successor";
        ASSERT_EQ(_HwaTundroRevertLoopbackMode(handle_, c.mode), 0u);
        EXPECT_FALSE(RoundTrip(3));
        // RoundTrip also returns false for an altered frame, so the count settles it: two frames
        // were received under the loop and the third did not arrive at all.
        EXPECT_EQ(Model().dma().framesReceived(), 2u);
    }
}

} // namespace
