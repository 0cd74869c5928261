// The "lorvo" model's status registers a diagnostics register test reads: each follows the function's
// state (resets, the loaded bank, the valid functions, its PCI ids), the PF's general state keeps four
// bits, and the stuck-bits fault shows on every read.
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

TEST(LorvoDiagRegisters, StatusFollowsTheFunctionsState) {
    struct Case {
        const char* keys;
        std::uint32_t portStatus, pciStatus;
    };
    const Case cases[] = {
        {"", kPortOutOfReset | kPortConfigured, kPfFunctionValid},
        {"blank_flash = true\n", kPortOutOfReset, kPfFunctionValid},
        {"valid_functions = 0x6\n", kPortOutOfReset | kPortConfigured, 0},
    };
    for (const Case& c : cases) {
        Rig rig(c.keys, {}, std::uint16_t{0xD131});
        ASSERT_TRUE(rig.ok()) << rig.error();
        EXPECT_EQ(rig.rd(kPortGeneralStatus), c.portStatus) << c.keys;
        EXPECT_EQ(rig.rd(kPfPciStatus), c.pciStatus) << c.keys;
        EXPECT_EQ(rig.rd(kPciIds), 0xD1316E2Bu) << c.keys;
        EXPECT_EQ(rig.rd(kMacRxEnable), kMacRxEnabled) << c.keys;
    }
}

TEST(LorvoDiagRegisters, AResetHoldsTheMacUntilItsUnitsAreUp) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.wr(kResetTrigger, 1);
    EXPECT_EQ(rig.rd(kPortGeneralStatus), kPortConfigured);
    EXPECT_EQ(rig.rd(kMacRxEnable), 0u);
    // In progress for 200 ms, then the units come up 100 ms later.
    rig.advanceUs(299'000);
    EXPECT_EQ(rig.rd(kMacRxEnable), 0u);
    rig.advanceUs(1'000);
    EXPECT_EQ(rig.rd(kResetDone), kResetDoneAll);
    EXPECT_EQ(rig.rd(kPortGeneralStatus), kPortOutOfReset | kPortConfigured);
    EXPECT_EQ(rig.rd(kMacRxEnable), kMacRxEnabled);
    // Status registers take no write.
    rig.wr(kPortGeneralStatus, 0);
    EXPECT_EQ(rig.rd(kPortGeneralStatus), kPortOutOfReset | kPortConfigured);
}

TEST(LorvoDiagRegisters, GeneralStateKeepsFourBitsAndStuckBitsReadZero) {
    Rig rig("stuck_register = 0x88000\nstuck_bits = 0x4\n");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.wr(kPfGeneralState, 0xFFFFFFFF);
    EXPECT_EQ(rig.model().reg(kPfGeneralState), kPfGeneralStateBits);
    EXPECT_EQ(rig.rd(kPfGeneralState), kPfGeneralStateBits & ~0x4u);
    EXPECT_EQ(rig.rdBar(kPfGeneralState + 2, 2), 0u);
    rig.model().knobs().stuckBits = 0;
    EXPECT_EQ(rig.rd(kPfGeneralState), kPfGeneralStateBits);
    // A fault key must name a dword.
    Rig odd("stuck_register = 0x88002\n");
    EXPECT_FALSE(odd.ok());
}

} // namespace
} // namespace lorvotest
