// The gigabit register tests through the real binding: the MAC register pattern walk and the reset-value
// check on every gigabit profile, a stuck register bit reported at its row, the g119/g120 CTRL check, the
// PHY register test's attempts and messages, and the circuit-breaker test with its register test.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "hwasim/machine.h"
#include "module0/kelto_d_reg.h"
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
    explicit Rig(const DiagPort& port) : nodes({port}) {
        if (nodes.ok()) {
            nodes.UseBindingAlone();
            node = nodes.Open(0, kestrup_test::kGbeProfileFlags);
        }
    }
    explicit Rig(const char* profile) : Rig(kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile(profile))) {}
    hwasim::gbe::GbeMacModel& Model() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*DiagNodes::Machine().model(nodes.Port(0)));
    }
};

DiagPort HubPort(u16 device) {
    DiagPort port = kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile("g123"));
    port.device = device;
    return port;
}

// ---- the register test on every profile ----------------------------------------------------------------

TEST(KdRegProfiles, TheRegisterTestPassesOnEveryProfile) {
    for (const GbeProfile& profile : kestrup_test::GbeProfiles()) {
        SCOPED_TRACE(profile.name);
        Rig rig(profile.name);
        ASSERT_TRUE(rig.nodes.ok()) << rig.nodes.error();
        ASSERT_NE(rig.node, nullptr) << rig.nodes.error();
        DebugCapture capture(kMask);
        u32 failing = 0;
        EXPECT_EQ(TevoTestAdapterRegisters(rig.node, &failing, nullptr), 0u) << capture.Text();
        EXPECT_EQ(failing, 0xFFFFFFFFu);
    }
}

} // namespace kd_reg
