// The gigabit DMA coalescing test and the thermal alarm walk on the model profiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "diag_nodes.h"
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_g129_model.h"
#include "gbe_profiles.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module0/diag/kelto_d_thermal.h"
#include "module0/shared/vesk_regs.h"
#include "tevoapi.h"
#include "tevopacket.h"

namespace kd_thermal {

using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

// Runs the overheating-alarm test and the DMA coalescing test against simulated gigabit ports and
// checks their status codes as well as the registers they leave behind. Each case builds a Port
// from a profile name plus optional model keys that set a temperature or inject a fault, asserts
// that the node opened, then calls a handler directly, through its Tevo entry point or through the
// dispatcher. Reading registers afterwards shows how far a failed run got, which the status alone
// does not tell.
constexpr HWA_STATUS kOverheated = 0xC86B8019u;
constexpr HWA_STATUS kWrongAlarm = 0xC86B8021u;
constexpr HWA_STATUS kDmacFailed = 0xC86B8024u;
// The low byte 0x6E is 110, the same limit the register holds at power-on; the upper bits are what
// tell a written threshold from an untouched one.
constexpr u32 kFirstThreshold = 0x030A006Eu;

// One port of a profile with its node open (the binding's own handlers only).
class Port {
  public:
    // The profile name must exist, since the lookup result is dereferenced unchecked. If the nodes
    // fail to come up, node_ stays null, so a test has to assert node() before it calls Reg, which
    // dereferences it.
    explicit Port(const std::string& profile, const std::string& keys = "")
        : nodes_({WithKeys(kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile(profile)), keys)}) {
        if (nodes_.ok()) {
            nodes_.UseBindingAlone();
            node_ = nodes_.Open(0, kestrup_test::kGbeProfileFlags);
        }
    }
    TEVO_ADAPTER_NODE* node() const { return node_; }
    std::string error() const { return nodes_.error(); }
    // The reference cast throws std::bad_cast if the port's model is not a GbeG124Model, so call
    // this only for profiles simulated by that class or one derived from it.
    hwasim::gbe::GbeG124Model& model() {
        return dynamic_cast<hwasim::gbe::GbeG124Model&>(*DiagNodes::Machine().model(nodes_.Port(0)));
    }
    // A failed read is recorded as a test failure but does not stop the test; the caller then gets
    // whatever v holds.
    u32 Reg(u32 offset) const {
        u32 v = 0;
        EXPECT_EQ(HwaReadMacRegister32(node_->AdapterHandle, offset, &v), 0u);
        return v;
    }

  private:
    // Works on its own copy of the port and appends the extra keys on a new line, so the profile's
    // settings stay ahead of the test's.
    static DiagPort WithKeys(DiagPort port, const std::string& keys) {
        port.keys += (port.keys.empty() ? "" : "\n") + keys;
        return port;
    }
    DiagNodes nodes_;
    TEVO_ADAPTER_NODE* node_ = nullptr;
};

TEST(KdThermalBinding, AlarmsOnG127AndG128DmacOnG129AndG131) {
    const struct {
        const char* profile;
        bool alarms;
        bool dmac;
    } rows[] = {
        {"g126", false, false}, {"g127", true, false}, {"g128", true, false},
        {"g129", false, true},  {"g130", false, false}, {"g131", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.profile);
        Port p(row.profile);
        // ASSERT returns from the whole test body, so a profile that does not open also ends the
        // rows after it.
        ASSERT_NE(p.node(), nullptr) << p.error();
        const TEVO_FUNCTION_TABLE& t = p.node()->FunctionTable;
        EXPECT_EQ(t.TestOverheatingAlarms != nullptr, row.alarms);
        EXPECT_EQ(t.TestDmac != nullptr, row.dmac);
    }
}

TEST(KdThermalAlarms, WalkPassesFromStartTemperaturesUpToNinety) {
    // A negative start is a cold chip: its signed-magnitude reading (0x164 for -100) is not "overheated".
    for (const int start : {45, 90, -100}) {
        SCOPED_TRACE(start);
        Port p("g127", "temperature = " + std::to_string(start));
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestOverheatingAlarms(p.node()), 0u);
        EXPECT_EQ(p.Reg(VESK_THERMAL_THRESHOLD_1), kFirstThreshold);
        EXPECT_EQ(p.Reg(VESK_THERMAL_THRESHOLD_2), 0x100A0073u);
        EXPECT_EQ(p.Reg(VESK_THERMAL_THRESHOLD_3), 0x800A0078u);
        EXPECT_EQ(p.Reg(VESK_THERMAL_OVERRIDE) & VESK_THERMAL_OVERRIDE_ENABLE, 0u) << "override left on";
        // The walk forces its temperatures through the override register, so the simulated chip's
        // own temperature must come out unchanged.
        EXPECT_EQ(p.model().thermal().temperature(), start);
    }
}

// Above 90 degrees, and a sensor whose reading is all ones (no temperature at all, not -255 degrees).
TEST(KdThermalAlarms, OverheatedChipFailsBeforeAnyThresholdIsWritten) {
    // Read as signed magnitude, 0x1FF would be the sign bit 0x100 plus 0xFF, or -255, and would
    // pass for a cold chip just as -100 does.
    for (const char* keys : {"temperature = 91", "stuck_register = 0x8100\nstuck_ones = 0x1FF"}) {
        SCOPED_TRACE(keys);
        Port p("g128", keys);
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(_TevoKeltoTestOverheatingAlarms(p.node()), kOverheated);
        EXPECT_EQ(p.Reg(VESK_THERMAL_THRESHOLD_1), 110u) << "the power-on limit";
        // The whole register is compared, not just the enable bit: a forced temperature would have
        // stayed in the low bits.
        EXPECT_EQ(p.Reg(VESK_THERMAL_OVERRIDE), 0u);
    }
}

TEST(KdThermalAlarms, FailsAtTheDegreeWhereAnAlarmMisbehaves) {
    // The last temperature forced stays in the override's low bits when the test switches it off: an alarm
    // that changes early fails at that degree, one that does not change fails at its row's degree (the
    // walk stops before it would force the next one).
    const struct {
        const char* what;
        const char* keys;
        u32 degree;
    } rows[] = {
        {"alarms set a degree early", "thermal_set_offset = 0", 110},
        {"alarms set a degree late", "thermal_set_offset = 2", 111},
        {"alarms clear a degree late", "thermal_clear_offset = 2", 109},
        {"alarms clear a degree early", "thermal_clear_offset = 0", 110},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Port p("g127", row.keys);
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(_TevoKeltoTestOverheatingAlarms(p.node()), kWrongAlarm);
        const u32 override = p.Reg(VESK_THERMAL_OVERRIDE);
        EXPECT_EQ(override & VESK_THERMAL_OVERRIDE_ENABLE, 0u);
        EXPECT_EQ(override & VESK_THERMAL_OVERRIDE_TEMP_MASK, row.degree);
    }
}

TEST(KdThermalAlarms, SemaphoreHeldByFirmware) {
    Port p("g127", "fw_holds_smbi = true");
    ASSERT_NE(p.node(), nullptr) << p.error();
    EXPECT_EQ(_TevoKeltoTestOverheatingAlarms(p.node()), kWrongAlarm);
    // The status is the same one a misbehaving alarm gives, so the untouched power-on limit is
    // what shows that the test stopped before writing thresholds.
    EXPECT_EQ(p.Reg(VESK_THERMAL_THRESHOLD_1), 110u);
    EXPECT_EQ(_TevoKeltoTestOverheatingAlarms(nullptr), kWrongAlarm);
}

TEST(KdThermalAlarms, HwAlarmsTestThroughTheDispatcher) {
    Port p("g127");
    ASSERT_NE(p.node(), nullptr) << p.error();
    EXPECT_EQ(TevoPerformDiagnosticTest(p.node(), nullptr, 0, 47, nullptr, nullptr, nullptr), 0u);
    // Changing the live model between two runs on one node makes the second fail, which proves
    // that the dispatcher reaches the alarm walk and hands its status back.
    p.model().thermal().knobs().setOffset = 0;
    EXPECT_EQ(TevoPerformDiagnosticTest(p.node(), nullptr, 0, 47, nullptr, nullptr, nullptr), kWrongAlarm);
}

TEST(KdDmac, CounterShowsCoalescedTraffic) {
    for (const char* profile : {"g129", "g131"}) {
        SCOPED_TRACE(profile);
        Port p(profile);
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestDmac(p.node()), 0u);
        EXPECT_NE(p.Reg(VESK_DMAC_CTRL) & VESK_DMAC_CTRL_ENABLE, 0u) << "left on";
    }
}

// The plain transmit has to come before TevoTestDmac, because that test leaves coalescing enabled.
// Its pass at the end, on the same port, shows that the counter does work and that the zero came
// from coalescing being off.
TEST(KdDmac, TrafficWithoutCoalescingLeavesTheCounterAtZero) {
    Port p("g129");
    ASSERT_NE(p.node(), nullptr) << p.error();
    HWA_LINK_SETTINGS link{};
    link.Size = HWA_LINK_SETTINGS_SIZE;
    link.AutoNegAdvertisedSpeedDuplex = HWA_LINK_1000_FULL;
    link.ForcedSpeedDuplex = HWA_LINK_1000_FULL;
    link.LoopbackMode = HWA_LOOPBACK_MAC;
    TEVO_TXRX_PARAMETERS params{};
    params.PacketsToSend = 20;
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_INCREMENTING);
    params.IgnoreLinkStatus = TRUE;
    s32 stop = 0;
    EXPECT_EQ(p.Reg(VESK_DMAC_CTRL) & VESK_DMAC_CTRL_ENABLE, 0u);
    (void)p.Reg(VESK_DMAC_COUNTER);
    // Must be an ASSERT: if nothing was sent, the counter would be zero anyway and the next check
    // would prove nothing.
    ASSERT_EQ(TevoTestTransmit(p.node(), &params, &link, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_EQ(p.Reg(VESK_DMAC_COUNTER), 0u);
    EXPECT_EQ(TevoTestDmac(p.node()), 0u);
}

// A counter that never counts fails, also when its register reads all ones (no answer is no count).
TEST(KdDmac, StuckCounterFails) {
    // The second set of keys makes the counter read 0xFFFFFFFF, which a bare non-zero check would
    // accept as coalesced traffic.
    for (const char* keys : {"dmac_counter_stuck = true",
                             "dmac_counter_stuck = true\nstuck_register = 0x3F1C\nstuck_ones = 0xFFFFFFFF"}) {
        SCOPED_TRACE(keys);
        Port p("g129", keys);
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestDmac(p.node()), kDmacFailed);
    }
}

} // namespace kd_thermal
