// The wake-up filter, EEE, flash security and cable tests on gigabit nodes: the wake-up frames in MAC
// loopback on a g126, EEE low-power idle on a g127 in PHY loopback, the NVM programming mode of a g129,
// and the external PHY's cable diagnostic through the model's MMD device 30.
//
// Faults come from the models' knobs (`wake_fault`, `eee_fault`, `locked`, `tdr_stuck`, the TDR result
// keys) or from the set-up (no loopback, a chip without the operation).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "feature_fixture.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_wake.h"

namespace {

using kestrup_test::DiagLinkSettings;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

constexpr HWA_STATUS kWakeNotDetected = 0xC86B8020u;
constexpr HWA_STATUS kWakeNoIdle = 0xC86B8022u;
constexpr HWA_STATUS kWakeNotSupported = 0xC86B8014u;
constexpr HWA_STATUS kWakeFlashFailed = 0xC86B8029u;
constexpr HWA_STATUS kWakeNotReceived = 0xC86B7014u;
constexpr u32 kWakeFilterControl = 0x5808;

// The gigabit family reaches no MMD device through the paged PHY access; the external PHYs the cable
// diagnostic is written for do. The cable tests give the node that route: the page is the MMD device,
// reached through the clause-22 MMD registers 13 (function and device) and 14 (address or data).
constexpr u32 kWakeMmdControl = 13;
constexpr u32 kWakeMmdData = 14;
constexpr u16 kWakeMmdDataFunction = 0x4000;
HWA_STATUS WakeMmdSelect(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg) {
    HWA_STATUS status = HwaWritePhyRegister16(handle, kWakeMmdControl, static_cast<u16>(device & 0x1F));
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16(handle, kWakeMmdData, static_cast<u16>(reg));
    }
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16(handle, kWakeMmdControl,
                                       static_cast<u16>(kWakeMmdDataFunction | (device & 0x1F)));
    }
    return status;
}
HWA_STATUS WakeMmdRead(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value) {
    const HWA_STATUS status = WakeMmdSelect(handle, device, reg);
    return status != HWA_SUCCESS ? status : HwaReadPhyRegister16(handle, kWakeMmdData, value);
}
HWA_STATUS WakeMmdWrite(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value) {
    const HWA_STATUS status = WakeMmdSelect(handle, device, reg);
    return status != HWA_SUCCESS ? status : HwaWritePhyRegister16(handle, kWakeMmdData, value);
}
HWA_STATUS WakeMmdFails(HWA_ADAPTER_HANDLE, u32, u32, u16*) {
    return HWA_HARDWARE_FAILURE;
}

class WakeTest : public featuretest::FeatureNodeTest {
  protected:
    void SetUp() override {
        FeatureNodeTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // As the wake-up preset of the API has it: room for the magic packet's sixteen addresses, and
        // the broadcast frames count as the node's.
        params->PacketSize = 1008;
        params->AcceptBroadcastPackets = TRUE;
    }
    // One port of the chip with its node open and started.
    void Open(const std::string& chip = "g126", const std::string& keys = "",
              const std::string& model = "gbe-g124") {
        DiagPort port{"0000:03:00.0", "00:AA:00:D1:A0:00", chip, keys};
        port.model = model;
        OpenPort(port, false);
        if (HasFatalFailure()) {
            return;
        }
        (void)hwahost::sim::TakeDebugOutput();
    }
    HWA_ADAPTER_FUNCTIONS& Ops() { return _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions; }
};

// ---- wake-up filters -------------------------------------------------------------------------------------

// A status passes when it holds one of the frame's allowed bits and nothing else: no bit at all means the
// device never detected the frame.
TEST_F(WakeTest, WakeUpStatusRule) {
    const struct {
        u32 frame;
        u32 status;
        bool passes;
    } cases[] = {
        {0, 0x12, true}, {0, 0x1A, true},  {0, 0x00, false}, {0, 0x16, false}, {0, 0x01, false},
        {1, 0x06, true}, {1, 0x04, true},  {1, 0x10, false}, {1, 0x00, false}, {2, 0x10, true},
        {2, 0x18, true}, {2, 0x12, false}, {2, 0x00, false}, {3, 0x10, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoWakeUpStatusPasses(c.frame, c.status) != FALSE, c.passes)
            << "frame " << c.frame << " status 0x" << std::hex << c.status;
    }
    EXPECT_EQ(_TevoWakeUpAllowedStatus(0), 0x1Au);
    EXPECT_EQ(_TevoWakeUpAllowedStatus(1), 0x06u);
    EXPECT_EQ(_TevoWakeUpAllowedStatus(2), 0x18u);
}

TEST_F(WakeTest, WakeUpFramesPassInLoopback) {
    Open();
    EXPECT_EQ(TevoTestWakeUpFilters(node, params, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Running Wake Up Filters Test\n"));
    EXPECT_TRUE(Has(out, "TevoTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n")) << out;
    EXPECT_TRUE(Has(out, "TevoTestWakeUpFilters: Filter check for MAG / EX passed!\n")) << out;
    EXPECT_TRUE(Has(out, "TevoTestWakeUpFilters: Filter check for BC / MC passed!\n")) << out;
    EXPECT_FALSE(Has(out, "Error")) << out;
    EXPECT_EQ(params->PacketFormat, 0xFFFFFFFFFF370001ull) << "the random frame went last";
    u32 filters = 0;
    ASSERT_EQ(HwaReadMacRegister32(node->AdapterHandle, kWakeFilterControl, &filters), 0u);
    EXPECT_EQ(filters, TEVO_WAKE_UP_FILTERS);
}

// A device that latches nothing must not pass, and neither must one that reports an event the frame
// cannot have caused: both end at the first frame.
TEST_F(WakeTest, WakeUpStatusFaultsFailTheFirstFrame) {
    for (const char* fault : {"silent", "stray"}) {
        SCOPED_TRACE(fault);
        Open("g126", std::string("wake_fault = \"") + fault + "\"\n");
        EXPECT_EQ(TevoTestWakeUpFilters(node, params, NULL, &stop), kWakeNotDetected);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "TevoTestWakeUpFilters: Test successfully received packet.\n")) << out;
        EXPECT_TRUE(Has(out, "TevoTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n")) << out;
        EXPECT_FALSE(Has(out, "MAG / EX")) << out;
        nodes.reset();
    }
}

TEST_F(WakeTest, WakeUpFrameThatDoesNotComeBack) {
    Open();
    HWA_LINK_SETTINGS settings = DiagLinkSettings(HWA_LOOPBACK_NONE);
    EXPECT_EQ(TevoTestWakeUpFilters(node, params, &settings, &stop), kWakeNotReceived);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "TevoTestWakeUpFilters: Packet was not received.\n")) << out;
    EXPECT_FALSE(Has(out, "passed!")) << out;
}

// The g125 has no wake-up operations: the refused filter ends the test with its status.
TEST_F(WakeTest, WakeUpWithoutTheOperation) {
    Open("g125");
    EXPECT_EQ(TevoTestWakeUpFilters(node, params, NULL, &stop), HWA_NOT_IMPLEMENTED);
    EXPECT_FALSE(Has(hwahost::sim::TakeDebugOutput(), "successfully received"));
}

// ---- EEE
// ---------------------------------------------------------------------------------------------------

// The traffic the EEE test runs through the node's TestTransmitAndReceive slot: a broadcast frame every
// millisecond, the periodic callback run after each, until the stop flag is set (or 40 s went by). The
// generic engines' own traffic is their tests' business; this keeps the runs short.
u32 wakeTrafficFrames = 0;
HWA_STATUS WakeTraffic(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*, u8*, u32, void*,
                       TEVO_STOP_FLAG stop) {
    static const u8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<u8> frame = DiagNodes::Frame(node, kBroadcast, 64, 1);
    for (u32 ms = 0; ms < 40000 && *stop == 0; ms++) {
        HwaDelayMilliseconds(1);
        (void)DiagNodes::Send(node, frame);
        wakeTrafficFrames++;
        _TevoDetermineAndRunTxRxCallback(node);
    }
    return HWA_SUCCESS;
}

class WakeEeeTest : public WakeTest {
  protected:
    // The link resolves `autonegMs` after each link reset (the API's start of the traffic resets it too).
    void OpenEee(const std::string& keys = "", const std::string& autonegMs = "10") {
        Open("g127", "autoneg_ms = " + autonegMs + "\n" + keys);
        node->FunctionTable.TestTransmitAndReceive = WakeTraffic;
        wakeTrafficFrames = 0;
    }
    u32 Setting(u32 setting) {
        u32 value = 0xDEAD;
        EXPECT_EQ(HwaGetEeeSetting(node->AdapterHandle, setting, &value), 0u);
        return value;
    }
};

TEST_F(WakeEeeTest, TrafficWakesTheIdleLink) {
    OpenEee();
    ASSERT_EQ(HwaEnableEee(node->AdapterHandle, FALSE), 0u);
    EXPECT_EQ(TevoGenericTestEee(node, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    for (const char* line :
         {"TevoGenericTestEee: Running the EEE Test\n", "TevoGenericTestEee: Setting the PHY loopback.\n",
          "TevoGenericTestEee: Setting the default values in the EEE Setup register.\n",
          "TevoGenericTestEee: Enabling the EEE support.\n", "TevoGenericTestEee: Forcing the EEE autoneg.\n",
          "TevoEeeTestCallback: Running the EEE test callback.\n",
          "TevoGenericTestEee: Disabling the EEE autoneg.\n",
          "TevoGenericTestEee: Restoring initial state of EEE support.\n"}) {
        EXPECT_TRUE(Has(out, line)) << line << out;
    }
    EXPECT_FALSE(Has(out, "Error")) << out;
    EXPECT_EQ(stop, 0) << "the callback's stop is taken back";
    EXPECT_GE(wakeTrafficFrames, 1u);
    EXPECT_LE(wakeTrafficFrames, 2u) << "the first frame wakes the link";
    EXPECT_EQ(node->Callback, nullptr);
    EXPECT_EQ(node->CallbackInterval, 0u);
    EXPECT_EQ(Setting(TEVO_EEE_SETTING_FORCE_AUTONEG), 0u);
    EXPECT_EQ(Setting(TEVO_EEE_SETTING_ENABLE_1), 0u) << "EEE support was off before the test";
}

// Settings without a loopback leave the negotiation to the partner, which offers EEE here. The link
// comes back at once after the traffic's link reset: a link still negotiating is not idling.
TEST_F(WakeEeeTest, WithoutLoopbackTheNegotiationIsNotForced) {
    OpenEee("eee_partner = 6\n", "0");
    HWA_LINK_SETTINGS settings = DiagLinkSettings(HWA_LOOPBACK_NONE);
    const HWA_STATUS status = TevoGenericTestEee(node, &settings, &stop);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(status, 0u) << out;
    EXPECT_FALSE(Has(out, "Setting the PHY loopback")) << out;
    EXPECT_FALSE(Has(out, "autoneg")) << out;
    EXPECT_TRUE(Has(out, "TevoEeeTestCallback: Running the EEE test callback.\n")) << out;
    EXPECT_EQ(stop, 0);
}

// A link that never idles fails before and after the traffic; the test still runs it and restores.
TEST_F(WakeEeeTest, NoLowPowerIdle) {
    OpenEee("eee_fault = \"no-idle\"\n");
    EXPECT_EQ(TevoGenericTestEee(node, NULL, &stop), kWakeNoIdle);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "TevoGenericTestEee: Error, no LPI state before transmit.\n")) << out;
    EXPECT_TRUE(Has(out, "TevoGenericTestEee: Error, no LPI state after transmit.\n")) << out;
    EXPECT_TRUE(Has(out, "TevoGenericTestEee: Restoring initial state of EEE support.\n")) << out;
    EXPECT_EQ(node->Callback, nullptr);
}

// Traffic that never wakes the link: the callback gives up after 30 s, although both idle checks pass.
TEST_F(WakeEeeTest, LinkThatStaysIdleTimesOut) {
    OpenEee("eee_fault = \"stuck-idle\"\n");
    EXPECT_EQ(TevoGenericTestEee(node, NULL, &stop), kWakeNoIdle);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "TevoEeeTestCallback: Error, test took too much time.\n")) << out.substr(0, 2000);
    EXPECT_FALSE(Has(out, "no LPI state")) << out.substr(0, 2000);
    EXPECT_GE(wakeTrafficFrames, 29000u);
    EXPECT_LT(wakeTrafficFrames, 40000u) << "the callback stopped the traffic";
    EXPECT_EQ(stop, 0);
}

// Someone else's callback on the node, which stops the traffic it is run in.
void WakeForeignCallback(void* context) {
    *static_cast<s32*>(context) = 1;
}

// The node's callback slot is taken: the test runs no traffic it could not end, fails with the refusal
// and leaves the other callback in place.
TEST_F(WakeEeeTest, CallbackSlotTakenRunsNoTraffic) {
    OpenEee();
    ASSERT_EQ(TevoRegisterCallback(node, WakeForeignCallback, 100, &stop), 0u);
    EXPECT_EQ(TevoGenericTestEee(node, NULL, &stop), 0xC86B600Bu);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(),
                    "TevoGenericTestEee: Error, the EEE callback could not be registered.\n"));
    EXPECT_EQ(wakeTrafficFrames, 0u);
    EXPECT_EQ(node->Callback, WakeForeignCallback) << "the other callback stays";
    EXPECT_EQ(TevoUnregisterCallback(node), 0u);
}

// The callback's limit: 30 s of elapsed time is not yet too long, the next interval is.
TEST_F(WakeEeeTest, CallbackTimesOut) {
    OpenEee("eee_fault = \"stuck-idle\"\n");
    ASSERT_TRUE(DiagNodes::WaitLink(node));
    ASSERT_EQ(HwaEnableEee(node->AdapterHandle, TRUE), 0u);
    ASSERT_EQ(HwaSetEeeSetting(node->AdapterHandle, TEVO_EEE_SETTING_FORCE_AUTONEG, 1), 0u);
    ASSERT_NE(Setting(TEVO_EEE_SETTING_LOW_POWER_IDLE), 0u);
    node->CallbackInterval = TEVO_EEE_CALLBACK_INTERVAL_MS;
    HWA_STATUS status = 0;
    TEVO_EEE_CALLBACK_CONTEXT context = {node, &stop, &status, 29750, FALSE};
    TevoEeeTestCallback(&context);
    EXPECT_EQ(context.ElapsedMs, 30000u);
    EXPECT_FALSE(context.Done) << "30 s is not yet too long";
    EXPECT_EQ(stop, 0);
    TevoEeeTestCallback(&context);
    EXPECT_TRUE(context.Done);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(status, kWakeNoIdle);
    EXPECT_TRUE(
        Has(hwahost::sim::TakeDebugOutput(), "TevoEeeTestCallback: Error, test took too much time.\n"));
    node->CallbackInterval = 0;
}

// ---- flash security
// ------------------------------------------------------------------------------------------

TEST_F(WakeTest, FlashSecurityFollowsTheProgrammingMode) {
    const struct {
        const char* chip;
        const char* model;
        const char* keys;
        HWA_STATUS expected;
    } cases[] = {
        {"g129", "gbe-g129", "locked = true\n", 0u},
        {"g129", "gbe-g129", "locked = false\n", kWakeFlashFailed},
        {"g126", "gbe-g124", "", kWakeNotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        Open(c.chip, c.keys, c.model);
        EXPECT_EQ(TevoGenericTestFlashSecurity(node), c.expected);
        EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(),
                        "TevoGenericTestFlashSecurity: Running FLASH security Test\n"));
        nodes.reset();
    }
}

// ---- the cable diagnostic
// ---------------------------------------------------------------------------------------

class WakeCableTest : public WakeTest {
  protected:
    void OpenCable(const std::string& keys) {
        Open("g126", "tdr_ms = 300\n" + keys);
        Ops().ReadPhyRegister16Ex = WakeMmdRead;
        Ops().WritePhyRegister16Ex = WakeMmdWrite;
    }
};

TEST_F(WakeCableTest, PairAReflectionGoesLast) {
    OpenCable("tdr_pair_a = 0x0500\n");
    u32 distances[TEVO_TDR_PAIRS] = {9, 9, 9, 9};
    BOOLEAN good = FALSE;
    EXPECT_EQ(_TevoGenericGetCableQualityAq(node, distances, &good), TRUE);
    EXPECT_EQ(distances[0], 0u);
    EXPECT_EQ(distances[1], 0u);
    EXPECT_EQ(distances[2], 0u);
    EXPECT_EQ(distances[3], 5u);
    EXPECT_EQ(good, TRUE);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Distance for Pair A worst Reflection - 5 meters\n")) << out;
    EXPECT_TRUE(Has(out, "Distance for Pair D worst Reflection - 0 meters\n")) << out;
}

TEST_F(WakeCableTest, FaultyPairsMakeABadCable) {
    OpenCable("tdr_status = 0x0200\ntdr_pair_a = 0x1234\ntdr_pair_b = 0x0700\ntdr_pair_c = 0x2000\n"
              "tdr_pair_d = 0xFF00\n");
    u32 distances[TEVO_TDR_PAIRS] = {};
    BOOLEAN good = TRUE;
    EXPECT_EQ(_TevoGenericGetCableQualityAq(node, distances, &good), TRUE);
    EXPECT_EQ(good, FALSE);
    EXPECT_EQ(distances[0], 0xFFu);
    EXPECT_EQ(distances[1], 0x20u);
    EXPECT_EQ(distances[2], 0x07u);
    EXPECT_EQ(distances[3], 0x12u);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "TDR results indicate bad cable\n"));
}

// The diagnostic that never ends is given up after 200 polls 100 ms apart.
TEST_F(WakeCableTest, StuckDiagnosticTimesOut) {
    OpenCable("tdr_stuck = true\n");
    u32 distances[TEVO_TDR_PAIRS] = {1, 2, 3, 4};
    BOOLEAN good = TRUE;
    const u64 before = HwaGetTimeStamp();
    EXPECT_EQ(_TevoGenericGetCableQualityAq(node, distances, &good), FALSE);
    const u64 elapsedMs = (HwaGetTimeStamp() - before) / HwaGetTimeStampsPerMillisecond();
    EXPECT_GE(elapsedMs, 20000u);
    EXPECT_LT(elapsedMs, 23000u);
    EXPECT_EQ(good, FALSE);
    EXPECT_EQ(distances[3], 0u) << "cleared before the diagnostic started";
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "TDR function did not complete in 20 sec.\n"));
}

// A PHY whose registers cannot be read has completed nothing and vouches for no cable.
TEST_F(WakeCableTest, UnreadablePhyIsNotAGoodCable) {
    OpenCable("");
    Ops().ReadPhyRegister16Ex = WakeMmdFails;
    u32 distances[TEVO_TDR_PAIRS] = {};
    BOOLEAN good = TRUE;
    EXPECT_EQ(_TevoGenericGetCableQualityAq(node, distances, &good), FALSE);
    EXPECT_EQ(good, FALSE);
}

} // namespace
