// The gigabit loopback tests on simulated ports through the real binding: the loopback engine's rounds
// and retry limits, a loopback that does not come up, a run that sent nothing, hardware errors, the
// preconfigured and extended loopback (tests 5, 6, 17 and 18), the external loopback (test 8) at each
// speed with its messages and the cancel text, and the external-loopback set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "gbe/gbe_mac.h"
#include "gbe_profiles.h"
#include "hwadebug.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module0/diag/kelto_d.h"
#include "module0/diag/kelto_d_loop.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "test_machine.h"

namespace kd_loop {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

// Function-entry lines are captured too, since some tests look for a line that is just a
// function's name, such as _TevoHubrixPerformPreconfiguredLoopbackTest.
constexpr HWA_DEBUG_MASK KloopMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY;
// Also turns up inside captured lines, where it is printed in differing ways: "0xc86b7014",
// "c86b7014" and "C86B7014". The expected texts have to follow the case of each one.
constexpr HWA_STATUS KloopNotReceived = 0xC86B7014u;
constexpr HWA_STATUS KloopModeNotSet = 0xC86B701Bu;
constexpr HWA_STATUS KloopNothingSent = 0xC86B701Cu;
constexpr HWA_STATUS KloopExternalFailed = 0xC86B7017u;
constexpr HWA_STATUS KloopCancelled = 0x486B6004u;
constexpr TEVO_TEST_ID KloopExternalTest = 8;
constexpr u32 KloopTctlEnable = 1u << 1; // TCTL bit 1: the transmit unit

// Whole-line matches are counted, not just found, because a second round or pass repeats the same
// line and the number of repeats is what shows how many were run.
u32 KloopCount(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<u32>(std::count(lines.begin(), lines.end(), line));
}

bool KloopHas(const std::vector<std::string>& lines, const std::string& line) {
    return KloopCount(lines, line) != 0;
}

// A machine with one gigabit port and its node opened through the binding alone (no test-only services).
class KloopPort {
  public:
    explicit KloopPort(const DiagPort& port) : nodes_({port}) { Open(); }
    // The profile's port with further keys.
    KloopPort(const std::string& profile, const std::string& keys) : nodes_({ProfilePort(profile, keys)}) {
        Open();
    }

    bool ok() const { return node_ != nullptr; }
    std::string error() const { return nodes_.error(); }
    TEVO_ADAPTER_NODE* node() const { return node_; }
    // Dereferences the node, so a test must have asserted ok() before it calls this.
    HWA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
    // The cast is to a reference, so a port whose model is not a gigabit MAC ends in an exception
    // instead of a null pointer.
    hwasim::gbe::GbeMacModel& model() const {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*DiagNodes::Machine().model(nodes_.Port(0)));
    }
    // Read from the simulated controller and not from the node's statistics. It therefore still
    // counts a frame that the engine takes back out of its own figures, and it works when the
    // hardware counters are dead.
    u64 framesSent() const { return model().dma().framesSent(); }

  private:
    static DiagPort ProfilePort(const std::string& name, const std::string& keys) {
        const kestrup_test::GbeProfile* profile = kestrup_test::FindGbeProfile(name);
        DiagPort port = profile != nullptr ? kestrup_test::GbeProfilePort(*profile) : DiagPort{};
        port.keys += "\n" + keys;
        return port;
    }
    // The binding is restricted before the node is opened, so that the function table the tests
    // look at is the one the binding filled in. If the machine failed to build, node_ stays null
    // and ok() reports it.
    void Open() {
        if (nodes_.ok()) {
            nodes_.UseBindingAlone();
            node_ = nodes_.Open(0, kestrup_test::kGbeProfileFlags);
        }
    }

    DiagNodes nodes_;
    TEVO_ADAPTER_NODE* node_ = nullptr;
};

// A g126 copper port (the default DiagNodes port) with further keys.
DiagPort KloopG126(const std::string& keys) {
    return DiagPort{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", keys};
}

// Parameters for a run that stops at the first missing frame of each round.
TEVO_TXRX_PARAMETERS KloopParams(u64 packets) {
    TEVO_TXRX_PARAMETERS p;
    // Everything not set below is zero. Stopping on hardware errors and the use of hardware
    // statistics are thus off until a test turns them on, and the transmit queue number starts at
    // 0.
    std::memset(&p, 0, sizeof p);
    p.PacketsToSend = packets;
    p.PacketSize = 128;
    p.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
    p.PacketVerifyPercentage = 100;
    // Limits how many rounds may lose a frame before the run gives up. The rounds test lowers it
    // to 1 to see the limit take effect.
    p.DiagTestMaxMissingPackets = 10;
    p.ClearStatsCounts = TRUE;
    p.VerifyReceiveData = TRUE;
    // Virtual time passes with every frame, so that a periodic callback gets its turn.
    p.PacketPacingMicrosecondValue = 250;
    return p;
}

// A periodic callback: once enough frames came back the operator stops the test.
struct KloopStopper {
    TEVO_ADAPTER_NODE* node;
    // Must be the same flag that is handed to the loopback call. Both it and this structure live
    // on the test's stack and are used through pointers while the call runs.
    s32* stop;
    u64 received;
};
void KloopStopOnceReceived(void* context) {
    KloopStopper* s = static_cast<KloopStopper*>(context);
    // The comparison is "at least" because the callback only gets its turn now and then, and the
    // count can pass the mark between two calls. The tests that use it check with the same
    // tolerance.
    if (s->node->TestStatistics.PacketsReceived >= s->received) {
        *s->stop = 1;
    }
}

// ---- the binding ----------------------------------------------------------------------------------------

TEST(KloopBinding, SlotsByMediaAndController) {
    struct Case {
        const char* profile;
        bool mac; // TestMacLoopback stored
        int tcvr; // TestTcvrLoopback: 0 empty, 1 the transceiver loopback, 2 the PHY loopback
    };
    // The transceiver slot depends on the media as well as on the controller: the g126 leaves it
    // empty on copper and fills it on serdes. The g105 reaches its PHY loopback through that slot,
    // and the g103 has neither a MAC nor a transceiver loopback.
    const Case cases[] = {
        {"g126", true, 0}, {"g126-serdes", true, 1}, {"g101", true, 1},
        {"g105", true, 2}, {"g103", false, 0},       {"g123", true, 0},
    };
    for (const Case& c : cases) {
        KloopPort port(c.profile, "");
        ASSERT_TRUE(port.ok()) << c.profile << ": " << port.error();
        const TEVO_FUNCTION_TABLE& t = port.node()->FunctionTable;
        EXPECT_NE(t.Loopback, nullptr) << c.profile;
        EXPECT_EQ(t.TestLoopback, _TevoKeltoTestLoopback) << c.profile;
        EXPECT_EQ(t.TestPhyLoopback, _TevoKeltoTestPhyLoopback) << c.profile;
        EXPECT_EQ(t.TestMacLoopback == _TevoKeltoTestMacLoopback, c.mac) << c.profile;
        // Together with the line above this leaves only two outcomes, the expected function or an
        // empty slot. A foreign function would pass the first comparison where no MAC loopback is
        // expected, but not this one.
        EXPECT_EQ(t.TestMacLoopback == nullptr, !c.mac) << c.profile;
        const auto tcvr = c.tcvr == 0   ? nullptr
                          : c.tcvr == 1 ? _TevoKeltoTestTcvrLoopback
                                        : _TevoKeltoTestPhyLoopback;
        EXPECT_EQ(t.TestTcvrLoopback, tcvr) << c.profile;
        EXPECT_EQ(t.PreconfiguredLoopbackTest, _TevoKeltoPreconfiguredLoopbackTest) << c.profile;
        EXPECT_EQ(t.ExtendedLoopback, _TevoKeltoExtendedLoopbackTest) << c.profile;
        EXPECT_EQ(t.TestExternalLoopback, _TevoKeltoTestExternalLoopback) << c.profile;
        EXPECT_NE(t.SetupExternalLoopback, nullptr) << c.profile;
    }
}

// ---- the loopback engine ----------------------------------------------------------------------------------

TEST(KloopRounds, PacketsToSendGiveTheRoundsAndTheRetryLimit) {
    struct Case {
        u64 packets;
        u32 maxMissing;
        u32 rounds;
    };
    // The cases fit one round for every 5000 packets and at least one: 4999 gives 1, 10000 gives 2
    // and 20000 gives 4. The last case is cut short by the retry limit instead.
    const Case cases[] = {
        {0xFFFFFFFFull, 10, 1}, // "as many as it takes" is one round
        {4999, 10, 1},          {10000, 10, 2},
        {20000, 10, 4}, // four rounds, and four retries stay within the limit
        {20000, 1, 2},  // more missing rounds than DiagTestMaxMissingPackets end the run
    };
    for (const Case& c : cases) {
        // The MAC refuses its loopback: every frame goes out to the wire and none comes back.
        KloopPort port(KloopG126("mac_loopback_fault = \"refused\""));
        ASSERT_TRUE(port.ok()) << port.error();
        DebugCapture debug(KloopMask);
        TEVO_TXRX_PARAMETERS p = KloopParams(c.packets);
        p.DiagTestMaxMissingPackets = c.maxMissing;
        s32 stop = 0;
        EXPECT_EQ(TevoTestMacLoopback(port.node(), &p, nullptr, 0, nullptr, &stop), KloopNotReceived)
            << c.packets;
        const std::vector<std::string> lines = debug.Lines();
        // The first missing frame ends a round, and here no frame ever comes back, so the number
        // of frames sent is the number of rounds run.
        EXPECT_EQ(port.framesSent(), c.rounds) << c.packets << ": one frame per round";
        const u32 resumed = KloopCount(lines, "_TevoKeltoLoopback resetting and continuing. Packets Sent: 1");
        // With a limit of 10 every round is followed by a resume, so 20000 packets give four. With
        // a limit of 1 the first loss is still allowed and resumes, while the second exceeds the
        // limit and ends the run: two rounds, one resume.
        EXPECT_EQ(resumed, c.maxMissing < c.rounds ? c.maxMissing : c.rounds) << c.packets;
        // This line is not printed in any of the cases, not even where the limit ends the run, so
        // the limit has to be recognised by the counts above.
        EXPECT_FALSE(
            KloopHas(lines, "_TevoKeltoLoopback - too many times a packet was expected and not received."))
            << c.packets;
    }
}

TEST(KloopRounds, ARoundThatLostAFrameResumesFromWhatCameBack) {
    // Three frames come back, the fourth is lost; the second round runs until the operator stops it.
    KloopPort port(KloopG126("loopback_drop_after = 3\nloopback_drop_next = 1"));
    ASSERT_TRUE(port.ok()) << port.error();
    DebugCapture debug(KloopMask);
    // 10000 packets give two rounds, which leaves one for the resume after the lost frame. The
    // callback then ends that second round once eight frames have been received in all.
    TEVO_TXRX_PARAMETERS p = KloopParams(10000);
    s32 stop = 0;
    KloopStopper stopper{port.node(), &stop, 8};
    ASSERT_EQ(TevoRegisterCallback(port.node(), KloopStopOnceReceived, 1, &stopper), 0u);
    EXPECT_EQ(TevoTestMacLoopback(port.node(), &p, nullptr, 0, nullptr, &stop), 0u);
    // Three frames returned and one lost make four sent at the time of the resume. The single
    // occurrence shows that no further round lost a frame.
    EXPECT_EQ(KloopCount(debug.Lines(), "_TevoKeltoLoopback resetting and continuing. Packets Sent: 4"), 1u);
    const TEVO_TEST_STATISTICS& stats = port.node()->TestStatistics;
    EXPECT_GE(stats.PacketsReceived, 8u);
    EXPECT_EQ(stats.PacketsSent, stats.PacketsReceived) << "the lost frame no longer counts as sent";
    // The wire saw one frame more than the statistics admit, the lost one. A run stopped at
    // exactly 8 received would report 8 sent, with 9 frames having left the controller.
    EXPECT_EQ(port.framesSent(), stats.PacketsSent + 1);
}

TEST(KloopRounds, HardwareErrorsAboveTheThresholdEndTheRun) {
    // Two frames come back as alignment errors (stored, they still compare), the third is lost.
    KloopPort port(
        KloopG126("inject_alignment_errors = 2\nloopback_drop_after = 2\nloopback_drop_next = 100"));
    ASSERT_TRUE(port.ok()) << port.error();
    DebugCapture debug(KloopMask);
    TEVO_TXRX_PARAMETERS p = KloopParams(20000);
    p.StopOnHwStatError = TRUE;
    // Two errors are above the threshold of 1, so the run ends after its first round although
    // 20000 packets would allow four.
    p.HwStatErrorThreshold = 1;
    s32 stop = 0;
    // The status is still that of the missing frame. That the hardware errors ended the run can
    // only be seen in the captured lines and in the absence of a resume.
    EXPECT_EQ(TevoTestMacLoopback(port.node(), &p, nullptr, 0, nullptr, &stop), KloopNotReceived);
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_TRUE(KloopHas(lines, "Errors: 2"));
    EXPECT_TRUE(
        KloopHas(lines, "_TevoKeltoLoopback returning error due to HW errors (CRC or Alignment errors)"));
    EXPECT_EQ(KloopCount(lines, "_TevoKeltoLoopback resetting and continuing. Packets Sent: 2"), 0u)
        << "no second round";
    EXPECT_EQ(port.framesSent(), 3u);
}

TEST(KloopMode, ALinkInAnotherLoopbackModeFailsWithoutSending) {
    struct Case {
        const char* keys;
        u32 kind;
        const char* got;
    };
    // The numbers in the texts are the loopback kinds: 0 none, 1 MAC, 2 PHY and 3 transceiver. The
    // first case ends up in a different loopback from the one asked for, the second in none at
    // all, and both must be refused.
    const Case cases[] = {
        // The MAC cannot leave its loopback: asked for PHY loopback, the adapter reports MAC loopback.
        {"mac_loopback_fault = \"stuck\"", HWA_LOOPBACK_PHY, "Asked for loopback mode 2 got 1"},
        // A copper port has no transceiver loopback to set up.
        {"", HWA_LOOPBACK_TRANSCEIVER, "Asked for loopback mode 3 got 0"},
    };
    for (const Case& c : cases) {
        KloopPort port(KloopG126(c.keys));
        ASSERT_TRUE(port.ok()) << port.error();
        DebugCapture debug(KloopMask);
        TEVO_TXRX_PARAMETERS p = KloopParams(10);
        HWA_LINK_SETTINGS settings = kestrup_test::DiagLinkSettings(c.kind);
        s32 stop = 0;
        EXPECT_EQ(TevoTestLoopback(port.node(), &p, &settings, 0, nullptr, &stop), KloopModeNotSet) << c.got;
        const std::vector<std::string> lines = debug.Lines();
        EXPECT_TRUE(KloopHas(lines, "Failing loopbackmode because loopback state could not be established"));
        EXPECT_TRUE(KloopHas(lines, c.got)) << c.got;
        EXPECT_EQ(port.framesSent(), 0u) << "nothing is sent";
        EXPECT_EQ(settings.LoopbackMode, c.kind) << "the caller's settings are left as they were";
        // The wrapper still takes the link out of loopback and stops the adapter.
        HWA_LINK_STATE state{};
        state.Size = HWA_LINK_SETTINGS_SIZE;
        ASSERT_EQ(HwaGetLinkState(port.handle(), &state), 0u);
        // Compared with the kind asked for and not with "none", because in the first case the MAC
        // is stuck in its own loopback and cannot be expected to leave it.
        EXPECT_NE(state.LoopbackMode, c.kind);
    }
}

TEST(KloopNothingSent, APassWithoutAPacketCountedSentIsNoPass) {
    // The transmit counters are dead: the hardware's count of sent frames, which the run takes for its
    // own, stays 0 while the frames go round.
    KloopPort port(KloopG126("tx_counters_dead = true"));
    ASSERT_TRUE(port.ok()) << port.error();
    DebugCapture debug(KloopMask);
    TEVO_TXRX_PARAMETERS p = KloopParams(100);
    // Without this the engine would go by its own count of sent frames, and the dead counters
    // would make no difference to the result.
    p.UseTevoHardwareStats = TRUE;
    s32 stop = 0;
    // Three frames received are enough to end the run without a loss, so the only thing left to
    // fail it is the sent count of 0.
    KloopStopper stopper{port.node(), &stop, 3};
    ASSERT_EQ(TevoRegisterCallback(port.node(), KloopStopOnceReceived, 1, &stopper), 0u);
    EXPECT_EQ(TevoTestMacLoopback(port.node(), &p, nullptr, 0, nullptr, &stop), KloopNothingSent);
    EXPECT_TRUE(KloopHas(debug.Lines(), "_TevoKeltoLoopback: Zero packets sent"));
    // This and the frame count below show that traffic did flow. The failure is therefore about
    // the counters and not about an idle port.
    EXPECT_GE(port.node()->TestStatistics.PacketsReceived, 3u);
    EXPECT_GE(port.framesSent(), 3u);
}

TEST(KloopEngine, LoopbackSlotRunsTheDefaultKindAndEndsWithTheUnitsOff) {
    KloopPort port(KloopG126(""));
    ASSERT_TRUE(port.ok()) << port.error();
    // The slot is called directly here, without the TevoTestMacLoopback wrapper, so the test
    // starts the adapter itself. The call names no loopback kind either, which is why the node's
    // default is set next.
    ASSERT_EQ(HwaStartAdapter(port.handle()), 0u);
    port.node()->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    TEVO_TXRX_PARAMETERS p = KloopParams(20);
    s32 stop = 0;
    // A destination that is not the port's own. All 20 frames are nevertheless received, so the
    // address passed in is not the one they were sent to.
    u8 elsewhere[6] = {0x02, 0, 0, 0, 0, 9};
    EXPECT_EQ(port.node()->FunctionTable.Loopback(port.node(), &p, elsewhere, 0, nullptr, &stop), 0u);
    EXPECT_EQ(port.node()->TestStatistics.PacketsReceived, 20u)
        << "the frames went to the port's own address";
    u32 rctl = 0, tctl = 0;
    ASSERT_EQ(HwaReadMacRegister32(port.handle(), VESK_RCTL, &rctl), 0u);
    ASSERT_EQ(HwaReadMacRegister32(port.handle(), VESK_TX_CTRL, &tctl), 0u);
    EXPECT_EQ(rctl & VESK_RCTL_ENABLE, 0u) << "receive unit off";
    EXPECT_EQ(tctl & KloopTctlEnable, 0u) << "transmit unit off";
    // The parameters started with queue 0, so this value was written by the engine: it changes the
    // caller's structure, and a test that reuses it does not get its old queue number back.
    EXPECT_EQ(p.TxQueueNumber, 0xFFFFFFFFu) << "the queues rotate";
}

// ---- preconfigured and extended loopback
// -------------------------------------------------------------------

TEST(KloopPreconfigured, TwoPassesWithThePacketBufferAtItsMinimumThenMaximum) {
    // The library's own emulated device runs 500 frames a pass.
    KloopPort port("g126-test-device", "");
    ASSERT_TRUE(port.ok()) << port.error();
    DebugCapture debug(KloopMask);
    s32 stop = 0;
    EXPECT_EQ(TevoPerformDiagnosticTest(port.node(), nullptr, 0, 5, &stop, nullptr, nullptr), 0u);
    const std::vector<std::string> lines = debug.Lines();
    const std::vector<std::string> expected = {"_TevoKeltoPerformPreconfiguredLoopbackTest",
                                               "Running MAC loopback",
                                               "Setting PBA to min for RX",
                                               "Loopback function returned 00000000",
                                               "Setting PBA to max for RX",
                                               "Loopback function returned 00000000",
                                               "Vqpool test not supported",
                                               "Restoring original PBA value of 0x00000000"};
    // Each search starts where the last one ended, so the lines must appear in this order but
    // others may stand between them. The iterator is not moved past a match, so two equal
    // neighbours in the list would be satisfied by one line. The repeated "returned 00000000" is
    // kept apart by the PBA line.
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
    }
    EXPECT_EQ(port.framesSent(), 1000u) << "500 frames a pass";
}

TEST(KloopPreconfigured, AFailedFirstPassEndsTheTestAndRestoresThePacketBuffer) {
    // The g124 keeps its packet-buffer allocation register; the MAC refuses its loopback.
    KloopPort port("g124", "mac_loopback_fault = \"refused\"");
    ASSERT_TRUE(port.ok()) << port.error();
    u32 pba = 0;
    // Read before the run, because the value is needed twice afterwards: in the text of the
    // restoring line and for the comparison with the register.
    ASSERT_EQ(HwaReadMacRegister32(port.handle(), VESK_PBA, &pba), 0u);
    DebugCapture debug(KloopMask);
    s32 stop = 0;
    // The status of the first pass is what the whole test returns, so neither the skipped second
    // pass nor the restoring of the packet buffer may overwrite it.
    EXPECT_EQ(_TevoKeltoPreconfiguredLoopbackTest(port.node(), 0, &stop), KloopNotReceived);
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_TRUE(KloopHas(lines,
                         "Not running second pass because first pass failed 0xc86b7014 - Expected packet "
                         "was not received"));
    EXPECT_FALSE(KloopHas(lines, "Setting PBA to max for RX"));
    EXPECT_TRUE(KloopHas(lines, "Vqpool test not supported"));
    char restoring[64];
    std::snprintf(restoring, sizeof restoring, "Restoring original PBA value of 0x%08x", pba);
    EXPECT_TRUE(KloopHas(lines, restoring));
    u32 after = 0;
    ASSERT_EQ(HwaReadMacRegister32(port.handle(), VESK_PBA, &after), 0u);
    // Only the low 16 bits, the receive share, are compared. A difference in the upper half of the
    // register would not fail the test.
    EXPECT_EQ(after & 0xFFFFu, pba & 0xFFFFu) << "the receive share is back";
}

TEST(KloopPreconfigured, OldPartsRunOnePassAndHubrixPartsTheirOwnTest) {
    struct Case {
        const char* profile;
        const char* first; // the test's first line
        bool packetBuffer; // "Setting PBA" lines
    };
    const Case cases[] = {
        {"g105", "_TevoKeltoPerformPreconfiguredLoopbackTest", false},
        {"g123", "_TevoHubrixPerformPreconfiguredLoopbackTest", false},
    };
    for (const Case& c : cases) {
        // Every frame is lost: one failing run each.
        KloopPort port(c.profile, "loopback_drop_next = 100");
        ASSERT_TRUE(port.ok()) << c.profile << ": " << port.error();
        DebugCapture debug(KloopMask);
        s32 stop = 0;
        // The extended test is started here, yet the first line expected is that of the
        // preconfigured one. On these parts both lead to the same single pass.
        EXPECT_EQ(_TevoKeltoExtendedLoopbackTest(port.node(), 0, &stop), KloopNotReceived) << c.profile;
        const std::vector<std::string> lines = debug.Lines();
        EXPECT_TRUE(KloopHas(lines, c.first)) << c.profile;
        // Exactly one result line means exactly one pass. The message about a skipped second pass
        // must be missing as well, since it belongs to parts that have a second pass to skip.
        EXPECT_EQ(KloopCount(lines, "Loopback function returned c86b7014"), 1u) << c.profile;
        EXPECT_EQ(KloopHas(lines, "Setting PBA to min for RX"), c.packetBuffer) << c.profile;
        EXPECT_FALSE(KloopHas(lines,
                              "Not running second pass because first pass failed 0xc86b7014 - Expected "
                              "packet was not received"))
            << c.profile;
    }
}

TEST(KloopExtended, TheSecondPassRunsWithTcpSegmentation) {
    KloopPort port("g126-test-device", "");
    ASSERT_TRUE(port.ok()) << port.error();
    DebugCapture debug(KloopMask);
    s32 stop = 0;
    const HWA_STATUS status = TevoTestExtendedMacLoopback(port.node(), &stop);
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_EQ(status, 0u);
    // One occurrence, because only one of the two passes runs with segmentation. Both passes doing
    // so, or neither, would fail here.
    EXPECT_EQ(KloopCount(lines, "Running Loopback with TSO enabled"), 1u);
    // The preconfigured test prints this line on the very same profile after two good passes, so
    // its absence marks a difference between the two tests and not one between controllers.
    EXPECT_FALSE(KloopHas(lines, "Vqpool test not supported")) << "both passes passed on a g126";
    EXPECT_EQ(HwaGetOffloadMode(port.handle()) & HWA_OFFLOAD_TSO, 0u)
        << "the offload mode before the pass is back";
}

// ---- external loopback ------------------------------------------------------------------------------------

// A g126 port with a loopback plug in its socket.
DiagPort KloopPlugged(const std::string& keys) {
    // The short negotiation time keeps the waits for a link brief. The caller's keys come after
    // these on lines of their own.
    return KloopG126("wire = \"loopback\"\nautoneg_ms = 10\n" + keys);
}

TEST(KloopExternal, EachSpeedRunsOrIsSkippedWithItsMessages) {
    KloopPort port(KloopPlugged(""));
    ASSERT_TRUE(port.ok()) << port.error();
    DebugCapture debug(KloopMask);
    // The packet counts are for 10, 100 and 1000 Mb/s in that order. A zero skips its speed
    // without failing the test as long as another speed has packets.
    TEVO_KELTO_EXTERNAL_LOOPBACK_REQUEST request{3, 0, 4};
    char message[TEVO_KELTO_EXTERNAL_MESSAGE_SIZE];
    // The buffer is filled with a visible character first, so the empty string checked after the
    // run must have been written by the test and was not there by chance.
    std::memset(message, 'x', sizeof message);
    s32 stop = 0;
    EXPECT_EQ(TevoPerformDiagnosticTest(port.node(), nullptr, 0, KloopExternalTest, &stop, &request, message),
              0u);
    EXPECT_EQ(message[0], '\0') << "no message after a pass";
    const std::vector<std::string> lines = debug.Lines();
    for (const char* line :
         {"External loopback at 10mbit running.", "Performing Ext. Loopback @ 10Mbps ...",
          "External Loopback success - 0 data verify failure, 3 data successes",
          "External loopback at 100mbit requested 0 packets - skipping.",
          "External loopback at 1000mbit running.", "Performing Ext. Loopback @ 1000Mbps ...",
          "External Loopback success - 0 data verify failure, 4 data successes"}) {
        EXPECT_TRUE(KloopHas(lines, line)) << line;
    }
    EXPECT_FALSE(KloopHas(lines, "External loopback at 100mbit running."));
    // 3 + 0 + 4 frames: each requested packet is sent once, and the skipped speed adds nothing.
    EXPECT_EQ(port.framesSent(), 7u);
}

TEST(KloopExternal, AFailingSpeedQuitsWithItsMessage) {
    // The plug loses every frame: five attempts at 10 Mb/s, then the failure.
    KloopPort port(KloopPlugged("wire_drop_next = 1000"));
    ASSERT_TRUE(port.ok()) << port.error();
    DebugCapture debug(KloopMask);
    TEVO_KELTO_EXTERNAL_LOOPBACK_REQUEST request{2, 2, 2};
    // Starts with old text to show that the failure message replaces it completely. The comparison
    // below covers the whole string, its closing newline included.
    char message[TEVO_KELTO_EXTERNAL_MESSAGE_SIZE] = "stale";
    s32 stop = 0;
    EXPECT_EQ(TevoPerformDiagnosticTest(port.node(), nullptr, 0, KloopExternalTest, &stop, &request, message),
              KloopNotReceived);
    EXPECT_STREQ(message, "External Loopback Test failed loopback at 10Mbps.\n");
    const std::vector<std::string> lines = debug.Lines();
    for (u32 attempt = 1; attempt <= 5; attempt++) {
        const std::string line = "_TevoGenericTestTransmitAndReceiveLockStep returns 0xc86b7014, attempt " +
                                 std::to_string(attempt) + " of 5";
        EXPECT_TRUE(KloopHas(lines, line)) << line;
    }
    EXPECT_TRUE(KloopHas(lines, "ExternalLoopback - 10Mbps loopback failed. C86B7014"));
    EXPECT_TRUE(KloopHas(lines, "External loopback at 10mbit failed. Quitting"));
    EXPECT_FALSE(KloopHas(lines, "External loopback at 100mbit running.")) << "the later speeds do not run";
    // One frame for each of the five attempts. The second packet requested at 10 Mb/s is never
    // tried, nor is any at the later speeds.
    EXPECT_EQ(port.framesSent(), 5u);
    // The link is out of loopback and the adapter stopped.
    HWA_LINK_STATE state{};
    state.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkState(port.handle(), &state), 0u);
    EXPECT_NE(state.LoopbackMode, HWA_LOOPBACK_EXTERNAL);
}

TEST(KloopExternal, AStopFlagCancelsWithTheCancelText) {
    KloopPort port(KloopPlugged(""));
    ASSERT_TRUE(port.ok()) << port.error();
    DebugCapture debug(KloopMask);
    // No packets at 10 Mb/s, so 100 Mb/s is the first speed that would run. That is why the cancel
    // text names it although the flag was already set before the call.
    TEVO_KELTO_EXTERNAL_LOOPBACK_REQUEST request{0, 5, 5};
    char message[TEVO_KELTO_EXTERNAL_MESSAGE_SIZE];
    // Set before the test starts, so the cancel has to be noticed before the first frame. The
    // frame count of 0 below confirms it.
    s32 stop = 1;
    EXPECT_EQ(port.node()->FunctionTable.TestExternalLoopback(port.node(), &request, message, &stop),
              KloopCancelled);
    EXPECT_STREQ(message, "External Loopback Test cancelled by user during 100Mbps test.\n");
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_TRUE(KloopHas(lines, "ExternalLoopback @ 100Mbps cancelled by user."));
    EXPECT_TRUE(KloopHas(lines, "External loopback at 100mbit failed. Quitting"));
    EXPECT_EQ(port.framesSent(), 0u);
}

TEST(KloopExternal, BadRequestsAndTheOldPartsWithout1000) {
    // Shared by both halves of the test: refused requests must leave the text as it is, and the
    // g105 run further down must empty it.
    char message[TEVO_KELTO_EXTERNAL_MESSAGE_SIZE] = "kept";
    s32 stop = 0;
    {
        KloopPort port(KloopPlugged(""));
        ASSERT_TRUE(port.ok()) << port.error();
        DebugCapture debug(KloopMask);
        TEVO_KELTO_EXTERNAL_LOOPBACK_REQUEST none{0, 0, 0};
        // A missing request and one with all counts at zero are turned away alike with status 1,
        // before anything is written to the message buffer.
        EXPECT_EQ(_TevoKeltoTestExternalLoopback(port.node(), nullptr, message, &stop), 1u);
        EXPECT_EQ(_TevoKeltoTestExternalLoopback(port.node(), &none, message, &stop), 1u);
        EXPECT_TRUE(KloopHas(debug.Lines(), "Incorrect number of packets set for all supported speeds"));
        EXPECT_STREQ(message, "kept") << "a refused request leaves the buffer alone";
    }

    // A g105 has no 1000 Mb/s external loopback: a request for 1000 alone leaves nothing to run.
    KloopPort old("g105", "");
    ASSERT_TRUE(old.ok()) << old.error();
    DebugCapture debug(KloopMask);
    TEVO_KELTO_EXTERNAL_LOOPBACK_REQUEST gigabit{0, 0, 5};
    // The result is the same 1 as for a refused request, but it is reached later. The request is
    // valid at first, its only count is then set to 0, and the message buffer has already been
    // emptied by that time.
    EXPECT_EQ(_TevoKeltoTestExternalLoopback(old.node(), &gigabit, message, &stop), 1u);
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_TRUE(
        KloopHas(lines, "Adapter does not support 1gb external loopback. Setting 1gb packet count to 0"));
    EXPECT_TRUE(KloopHas(lines, "External loopback at 1000mbit requested 0 packets - skipping."));
    EXPECT_EQ(message[0], '\0');
    EXPECT_EQ(old.framesSent(), 0u);
}

TEST(KloopExternalSetup, ForcesThePhyAndTheMacToTheSpeed) {
    KloopPort port(KloopG126(""));
    ASSERT_TRUE(port.ok()) << port.error();
    TEVO_ADAPTER_NODE* node = port.node();
    struct Case {
        u32 speed;
        u16 phyControl;
        u32 ctrlSpeed;
    };
    // In the standard PHY control register 0x0100 is full duplex and 0x2000 selects 100 Mb/s, so
    // 0x2100 is both. The auto-negotiation bit 0x1000 is clear in both values, which means that
    // the speed is forced.
    const Case cases[] = {{10, 0x0100, 0x000}, {100, 0x2100, 0x100}};
    for (const Case& c : cases) {
        // A value that cannot be mistaken for a cleared counter. It is set again for each speed,
        // so each set-up has to clear the statistics itself.
        node->TestStatistics.PacketsSent = 7;
        ASSERT_EQ(node->FunctionTable.SetupExternalLoopback(node, c.speed, nullptr), 0u) << c.speed;
        u16 control = 0;
        ASSERT_EQ(HwaReadPhyRegister16(port.handle(), VESK_PHY_CONTROL, &control), 0u);
        // Bit 15, the PHY's reset bit, is masked out, so the comparison does not depend on whether
        // a reset is still shown as pending.
        EXPECT_EQ(control & 0x7FFFu, c.phyControl) << c.speed;
        u32 ctrl = 0, tctl = 0;
        ASSERT_EQ(HwaReadMacRegister32(port.handle(), VESK_CTRL, &ctrl), 0u);
        EXPECT_EQ(ctrl & VESK_CTRL_SPEED_MASK, c.ctrlSpeed) << c.speed;
        ASSERT_EQ(HwaReadMacRegister32(port.handle(), VESK_TX_CTRL, &tctl), 0u);
        EXPECT_NE(tctl & KloopTctlEnable, 0u) << "transmit unit on";
        EXPECT_EQ(node->TestStatistics.PacketsSent, 0u) << "the node's statistics are cleared";
    }
    // 1000 Mb/s: the link reset forced to the highest speed, in PHY loopback, its link waited for.
    ASSERT_EQ(node->FunctionTable.SetupExternalLoopback(node, 1000, nullptr), 0u);
    HWA_LINK_STATE state{};
    state.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkState(port.handle(), &state), 0u);
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_PHY);
    // Only the low byte of the field is looked at for the link state. A nonzero value elsewhere in
    // it does not count as a link.
    EXPECT_NE(state.LinkEstablished & 0xFFu, 0u);
    // A speed outside 10, 100 and 1000 is refused with its own status, whereas a missing node
    // gives the plain 1 checked below. That check calls the function by name because there is no
    // node to take the slot from.
    EXPECT_EQ(node->FunctionTable.SetupExternalLoopback(node, 2500, nullptr), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_TevoKeltoSetupExternalLoopback(nullptr, 10, nullptr), 1u);
}

// A PHY that refuses its loopback on a port with nothing plugged in never gets a link at 1000 Mb/s: the
// set-up says so and leaves the units off and the statistics alone, so that no traffic starts on it.
TEST(KloopExternalSetup, NoLinkAt1000IsAFailedSetUp) {
    KloopPort port(KloopG126("wire = \"unplugged\"\nloopback_refused_next = 1"));
    ASSERT_TRUE(port.ok()) << port.error();
    TEVO_ADAPTER_NODE* node = port.node();
    // The same marker as in the test above, used the other way round: there it must be cleared by
    // a good set-up, here it must survive a failed one.
    node->TestStatistics.PacketsSent = 7;
    EXPECT_EQ(node->FunctionTable.SetupExternalLoopback(node, 1000, nullptr), HWA_ADAPTER_NO_LINK);
    u32 tctl = 0;
    ASSERT_EQ(HwaReadMacRegister32(port.handle(), VESK_TX_CTRL, &tctl), 0u);
    EXPECT_EQ(tctl & KloopTctlEnable, 0u) << "transmit unit left off";
    EXPECT_EQ(node->TestStatistics.PacketsSent, 7u);
}

} // namespace kd_loop
