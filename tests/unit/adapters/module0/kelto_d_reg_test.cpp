// The gigabit register tests through the real binding: the MAC register pattern walk and the reset-value
// check on every gigabit profile, a stuck register bit reported at its row, the g119/g120 CTRL check, the
// PHY register test's attempts and messages, and the circuit-breaker test with its register test.
#include <gtest/gtest.h>

#include <algorithm>
#include <ios>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_mac.h"
#include "gbe_profiles.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "hwasim/machine.h"
#include "module0/diag/kelto_d_reg.h"
#include "module0/kelto_mactypes.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "test_machine.h"

namespace kd_reg {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;
using kestrup_test::GbeProfile;

constexpr HWA_STATUS kRegisterFailed = 0xC86B8001u;
constexpr HWA_STATUS kPhyRegisterFailed = 0xC86B8011u;
constexpr HWA_STATUS kPhyWriteFailed = 0xC86B8013u;
constexpr HWA_STATUS kNotSupported = 0xC86B8014u;
constexpr HWA_STATUS kBreakerFailed = 0xC86B701Du;
constexpr HWA_DEBUG_MASK kMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// One port of a profile (or a port described here) with its node open for traffic.
struct Rig {
    DiagNodes nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
    explicit Rig(const DiagPort& port, u32 flags = kestrup_test::kGbeProfileFlags) : nodes({port}) {
        if (nodes.ok()) {
            nodes.UseBindingAlone();
            node = nodes.Open(0, flags);
        }
    }
    explicit Rig(const char* profile) : Rig(kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile(profile))) {}
    hwasim::gbe::GbeMacModel& Model() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*DiagNodes::Machine().model(nodes.Port(0)));
    }
};

DiagPort WithKeys(const char* profile, const std::string& keys) {
    DiagPort port = kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile(profile));
    port.keys = keys;
    return port;
}

u32 RunRegisterTest(TEVO_ADAPTER_NODE* node, u32* failing) {
    return TevoTestAdapterRegisters(node, failing, nullptr);
}

// ---- the register test on every profile ----------------------------------------------------------------

// What the register test answers on each profile: 0, except where the port has no PHY the test can
// reach, and the g101, whose moved multicast table the library reaches only at its first register.
struct ProfileVerdict {
    const char* profile;
    HWA_STATUS status;
    u32 failing;
};
constexpr ProfileVerdict kVerdicts[] = {
    {"g101", kRegisterFailed, 0x5200},
    {"g126-test-device", 0xC86B8012u, 0xFFFFFFFFu},
    {"g128-sgmii", 0xC86B8012u, 0xFFFFFFFFu},
};

TEST(KdRegProfiles, TheRegisterTestPassesOnEveryProfileWithAReachablePhy) {
    for (const GbeProfile& profile : kestrup_test::GbeProfiles()) {
        SCOPED_TRACE(profile.name);
        HWA_STATUS expected = 0;
        u32 expectedFailing = 0xFFFFFFFFu;
        for (const ProfileVerdict& v : kVerdicts) {
            if (std::string(v.profile) == profile.name) {
                expected = v.status;
                expectedFailing = v.failing;
            }
        }
        Rig rig(profile.name);
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        DebugCapture capture(kMask);
        u32 failing = 0;
        EXPECT_EQ(RunRegisterTest(rig.node, &failing), expected) << capture.Text();
        EXPECT_EQ(failing, expectedFailing);
    }
}

// ---- the pattern walk --------------------------------------------------------------------------------------

TEST(KdRegWalk, AStuckBitFailsAtItsRowAndTheWalkEndsThere) {
    // RDT's bit 3 stuck at 0 on a g109: rows before it pass, its row fails, no row after it runs.
    Rig rig(WithKeys("g109", "stuck_register = 0x2818\nstuck_zeros = 0x8"));
    ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
    DebugCapture capture(kMask);
    u32 failing = 0;
    EXPECT_EQ(RunRegisterTest(rig.node, &failing), kRegisterFailed);
    EXPECT_EQ(failing, 0x2818u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, "Testing register 00002810"), 1);
    EXPECT_EQ(Count(lines, "Testing register 00002818"), 1);
    EXPECT_EQ(Count(lines, "Testing register 00005200"), 0);
    EXPECT_EQ(Count(lines, "MAC register test failed with 1 errors"), 1);
    EXPECT_EQ(Count(lines, "Last register tested CSR offset 00002818"), 1);
    EXPECT_EQ(Count(lines, "Resetting the adapter to clear bad values in registers"), 1);
    // No PHY test after a failed walk.
    EXPECT_EQ(Count(lines, "Testing PHY registers"), 0);
}

TEST(KdRegWalk, TheHubsWalkTheirOwnRun) {
    // The hubs have no VET row: a stuck VET bit is not seen there, but on every controller below them.
    // One machine at a time: each rig is released before the next one is installed.
    u32 failing = 0;
    {
        Rig hub(WithKeys("g123", "stuck_register = 0x38\nstuck_ones = 0x1"));
        ASSERT_NE(hub.node, nullptr) << hub.nodes.error();
        EXPECT_EQ(RunRegisterTest(hub.node, &failing), 0u);
    }
    Rig older(WithKeys("g114", "stuck_register = 0x38\nstuck_ones = 0x1"));
    ASSERT_NE(older.node, nullptr) << older.nodes.error();
    EXPECT_EQ(RunRegisterTest(older.node, &failing), kRegisterFailed);
    EXPECT_EQ(failing, 0x38u);
}

TEST(KdRegWalk, TheStopFlagEndsTheWalkWithTheRowsTestedCounted) {
    Rig rig("g109");
    ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
    DebugCapture capture(kMask);
    s32 stop = 1;
    u32 failing = 0;
    EXPECT_EQ(_TevoKeltoTestMacRegisters(rig.node, &failing, &stop), 0u);
    EXPECT_EQ(failing, 0xFFFFFFFFu);
    EXPECT_EQ(Count(capture.Lines(), "Testing register 00000038"), 0);
}

// ---- the reset values --------------------------------------------------------------------------------------

TEST(KdRegReset, TheTableFollowsTheController) {
    struct Case {
        const char* profile;
        u32 stuckRegister;
        u32 stuckOnes;
        HWA_STATUS status;
        u32 failing;
    };
    const Case cases[] = {
        {"g126", 0x1C, 0x100, kRegisterFailed, 0x1C},        // FLA checked
        {"g128", 0x1C, 0x100, 0, 0xFFFFFFFFu},               // ... not on the g128
        {"g126", 0x10, 0x80000, kRegisterFailed, 0x10},      // EEC bit 19 clear below the g127
        {"g127", 0x10, 0x0, 0, 0xFFFFFFFFu},                 // ... set on the g127
        {"g129-no-flash", 0x14, 0x0, 0, 0xFFFFFFFFu},        // rows 2 and 3 skipped without flash
        {"g129", 0x103C, 0x10000, 0, 0xFFFFFFFFu},           // row 11 skipped from the g129
        {"g126", 0x103C, 0x10000, kRegisterFailed, 0x103C},
        {"g131", 0x0, 0x80, 0, 0xFFFFFFFFu},                 // CTRL bit 7 not compared on the g131
        {"g131", 0x400, 0x2, kRegisterFailed, 0x400},        // TCTL checked on the g131
        {"g130", 0x400, 0x2, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        SCOPED_TRACE(c.stuckRegister);
        std::string keys = "stuck_register = " + std::to_string(c.stuckRegister) +
                           "\nstuck_ones = " + std::to_string(c.stuckOnes);
        if (c.stuckOnes == 0) {
            keys = "stuck_register = " + std::to_string(c.stuckRegister) + "\nstuck_zeros = 3";
        }
        const GbeProfile* p = kestrup_test::FindGbeProfile(c.profile);
        DiagPort port = kestrup_test::GbeProfilePort(*p);
        port.keys = std::string(p->keys) + (p->keys[0] != '\0' ? "\n" : "") + keys;
        Rig rig(port);
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        DebugCapture capture(kMask);
        u32 failing = 0;
        EXPECT_EQ(RunRegisterTest(rig.node, &failing), c.status) << capture.Text();
        EXPECT_EQ(failing, c.failing);
    }
}

TEST(KdRegReset, AFailingRowIsPrintedWithItsMaskedValue) {
    Rig rig(WithKeys("g124", "stuck_register = 0x30\nstuck_ones = 0x10000"));
    ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
    DebugCapture capture(kMask);
    u32 failing = 0;
    EXPECT_EQ(RunRegisterTest(rig.node, &failing), kRegisterFailed);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(Count(lines, "Entering Gigabit g124 register test rows = 19"), 1);
    EXPECT_EQ(Count(lines, "Issuing a ctrl.reset to reset the register set"), 1);
    EXPECT_EQ(Count(lines, "Offset 0x00000030 not expected value. Expected/Masked = 0x00008808/0x00018808, "
                           "Register = 0x00018808"),
              1);
    EXPECT_EQ(Count(lines, "Testing PHY registers"), 0);
}

// ---- the PHY register test ---------------------------------------------------------------------------------

TEST(KdRegPhy, ThreeAttemptsWithTheirMessages) {
    struct Case {
        const char* profile;
        const char* keys;
        HWA_STATUS status;
        const char* reset; // the reset line of each attempt
        const char* failure;
        int attempts;
    };
    const Case cases[] = {
        {"g107", "", 0, "Soft reset the PHY", "", 1},
        {"g102", "", 0, "Perform full adapter RESET to reset PHY", "", 1},
        {"g107", "phy_stuck_register = 4\nphy_stuck_zeros = 0xFFFF", kPhyRegisterFailed, "Soft reset the PHY",
         "PHY Reset Test FAILED - PHY reg 4 read 0x0000 after reset", 3},
        {"g124", "phy_stuck_register = 4\nphy_stuck_zeros = 0x0800", kPhyWriteFailed,
         "Perform full adapter RESET to reset PHY",
         "PHY Read/Write Test FAILED - PHY reg 4 wrote 0x0c61 but read 0x0461", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        SCOPED_TRACE(c.keys);
        Rig rig(WithKeys(c.profile, c.keys));
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        DebugCapture capture(kMask);
        EXPECT_EQ(_TevoKeltoTestPhyRegisters(rig.node), c.status) << capture.Text();
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(Count(lines, "Testing PHY registers"), 1);
        EXPECT_EQ(Count(lines, c.reset), c.attempts);
        if (c.status != 0) {
            EXPECT_EQ(Count(lines, c.failure), 3);
        }
    }
}

TEST(KdRegPhy, APassingTestLeavesTheAdvertisementRestored) {
    Rig rig("g107");
    ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
    ASSERT_EQ(_TevoKeltoTestPhyRegisters(rig.node), 0u);
    u16 advertised = 0;
    ASSERT_EQ(HwaReadPhyRegister16(rig.node->AdapterHandle, 4, &advertised), 0u);
    EXPECT_EQ(advertised, 0x0DE1);
}

// ---- the circuit breaker -----------------------------------------------------------------------------------

TEST(KdRegBreaker, PassesOnTheHubsAndTheG124) {
    const DiagPort ports[] = {kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile("g123")),
                              kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile("g124"))};
    for (const DiagPort& port : ports) {
        SCOPED_TRACE(port.model);
        Rig rig(port);
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        DebugCapture capture(kMask);
        EXPECT_EQ(TevoTestCircuitBreaker(rig.node), 0u) << capture.Text();
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(Count(lines, "Circuit breaker pass 0: sent 0, received 0, receive head 0"), 1);
        // The test leaves its filters cleared.
        EXPECT_EQ(_TevoKeltoIsCircuitBreakerEnabled(rig.node->AdapterHandle), TRUE);
    }
}

TEST(KdRegBreaker, NotSupportedWithoutTheFeatureOrOnOtherControllers) {
    const DiagPort ports[] = {WithKeys("g123", "cb_present = false"), WithKeys("g124", "cb_feature = false"),
                              kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile("hub-next")),
                              kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile("g126"))};
    for (const DiagPort& port : ports) {
        SCOPED_TRACE(port.keys + " " + port.chip);
        Rig rig(port);
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        EXPECT_EQ(_TevoKeltoTestCircuitBreaker(rig.node), kNotSupported);
    }
}

TEST(KdRegBreaker, AFilterThatDoesNotDropFailsTheFirstPass) {
    // Filters that take their rules but drop nothing: the first pass sends what it should have kept back.
    Rig rig(WithKeys("g124", "cb_inert = true"));
    ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
    DebugCapture capture(kMask);
    EXPECT_EQ(_TevoKeltoTestCircuitBreaker(rig.node), kBreakerFailed) << capture.Text();
    EXPECT_EQ(Count(capture.Lines(), "Circuit breaker pass 1: sent 0, received 0, receive head 0"), 0);
}

TEST(KdRegBreaker, TheG124RegisterTest) {
    {
        Rig rig("g124");
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        // Switched off, the registers are not tested.
        EXPECT_EQ(_TevoG124TestCircuitBreakerRegisters(rig.node), kRegisterFailed);
        ASSERT_EQ(HwaWriteMacRegister32(rig.node->AdapterHandle, 0xA000, 3), 0u);
        EXPECT_EQ(_TevoG124TestCircuitBreakerRegisters(rig.node), 0u);
    }

    Rig stuck(WithKeys("g124", "stuck_register = 0xA944\nstuck_ones = 0x40"));
    ASSERT_NE(stuck.node, nullptr) << stuck.nodes.error();
    ASSERT_EQ(HwaWriteMacRegister32(stuck.node->AdapterHandle, 0xA000, 3), 0u);
    DebugCapture capture(kMask);
    EXPECT_EQ(_TevoG124TestCircuitBreakerRegisters(stuck.node), kRegisterFailed);
    EXPECT_EQ(Count(capture.Lines(),
                    "Offset 0x0000a944 not expected value. Expected = 0x00000015, Register = 0x00000055"),
              1);
}

// ---- the binding -------------------------------------------------------------------------------------------

TEST(KdRegBinding, TheCircuitBreakerTestOnlyWhereTheControllerHasOne) {
    struct Case {
        const char* profile;
        bool bound;
    };
    const Case cases[] = {{"g109", false}, {"hub-next", false}, {"g123", true}, {"g126", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Rig rig(c.profile);
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        // Bound, the test answers for itself (the g126 has no breaker it can use); else "Not Implemented".
        const HWA_STATUS status = TevoTestCircuitBreaker(rig.node);
        EXPECT_EQ(status == HWA_NOT_IMPLEMENTED, !c.bound) << std::hex << status;
    }
}

TEST(KdRegBinding, TheResetValueTestFromTheG124On) {
    for (const char* profile : {"g114", "g124", "g131"}) {
        SCOPED_TRACE(profile);
        Rig rig(profile);
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        DebugCapture capture(kMask);
        u32 failing = 0;
        (void)RunRegisterTest(rig.node, &failing);
        const bool afterReset = Count(capture.Lines(), "Entering Gigabit g124 register test rows = 19") == 1;
        EXPECT_EQ(afterReset, std::string(profile) != "g114");
    }
}

// A g120 hub port.
DiagPort G120Port(const std::string& keys) {
    return kestrup_test::GbeHubPort(0x1559, keys);
}

TEST(KdRegHubrix, TheG120ReadsCtrlInsteadOfWalkingTheTable) {
    u32 failing = 0;
    {
        Rig answering(G120Port(""));
        ASSERT_NE(answering.node, nullptr) << answering.nodes.error();
        ASSERT_EQ(static_cast<u32>(HwaGetMacType(answering.node->AdapterHandle)), static_cast<u32>(HWA_KELTO_MAC_G120));
        DebugCapture capture(kMask);
        EXPECT_EQ(RunRegisterTest(answering.node, &failing), 0u);
        EXPECT_EQ(Count(capture.Lines(), "Testing register 00002810"), 0);
    }
    // CTRL stuck at 0: three reads, then the register test fails at CTRL.
    Rig silent(G120Port("stuck_register = 0x0\nstuck_zeros = 0xFFFFFFFF"));
    ASSERT_NE(silent.node, nullptr) << silent.nodes.error();
    DebugCapture capture(kMask);
    EXPECT_EQ(RunRegisterTest(silent.node, &failing), kRegisterFailed);
    EXPECT_EQ(failing, 0u);
    EXPECT_EQ(Count(capture.Lines(), "CTRL Reg read: 0x00000000"), 3);
}

} // namespace kd_reg
