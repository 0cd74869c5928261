// The diagnostics API's utilities on gigabit nodes: the link wait, the VF lists of a gigabit PF, the SR-IOV
// run's preparation, the multi-adapter list, multi-queue receive, the interrupt-test resources, the IPsec
// and five-tuple test tables, packet building, register scripts, the reset loop, the thread count and
// the wrappers of engines that live elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "diag_nodes.h"
#include "hwaprim.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_later.h"
#include "tevoengine.h"
#include "winlibraryos_i.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

// Drives the diagnostics utilities on gigabit nodes that DiagNodes opens on simulated ports, and
// checks returned statuses, captured debug lines, elapsed virtual time and the state left in the
// node. UtilOps reaches the function table in the node's open adapter structure, so a test can
// replace single slots with the stubs defined beside it. Those stubs get little more than a
// handle, so they take settings and report calls through g_Util globals, which a test has to set
// or zero before the call it measures. Captured lines are consumed when read, which makes the
// order of calls and reads matter.
HWA_ADAPTER_FUNCTIONS& UtilOps(TEVO_ADAPTER_NODE* node) {
    return _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
}

// Virtual milliseconds since `start`.
u64 UtilElapsedMs(u64 start) {
    // The integer division drops the fraction, so a result of 0 means less than one millisecond.
    // Because the clock is virtual, tests can ask for exact equality such as 6000.
    return (HwaGetTimeStamp() - start) / HwaGetTimeStampsPerMillisecond();
}

// One g126 port with nothing on its socket: its node opens, its link stays down.
DiagNodes UtilUnpluggedNode() {
    // The "2x2" cores setting yields four logical processors, and the thread count test depends on
    // that number.
    DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:B0:00", "g126", "wire = \"unplugged\"\n"}},
                    "[os]\ncores = \"2x2\"\n");
    // A machine that failed to start is returned as it is, so that the caller's ok() check can
    // print its error. The result of Open is dropped; callers fetch the node with Node(0).
    if (nodes.ok()) {
        (void)nodes.Open(0);
    }
    return nodes;
}

// ---- the link wait
// ---------------------------------------------------------------------------------------------

TEST(UtilPollForLink, ForcedReportsLinkAfterSixSecondsWhateverTheLink) {
    DiagNodes nodes = UtilUnpluggedNode();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_FALSE(DiagNodes::LinkUp(node));
    s32 stop = 0;
    u64 start = HwaGetTimeStamp();
    // Forced, the wait answers TRUE with the cable out and a time-out of 0, so its six seconds do
    // not come from the time-out argument.
    EXPECT_EQ(_TevoPollForLink(node, &stop, 0, TRUE), TRUE);
    EXPECT_EQ(UtilElapsedMs(start), 6000u);

    start = HwaGetTimeStamp();
    EXPECT_EQ(_TevoPollForLink(node, &stop, 500, FALSE), FALSE) << "no link within the time-out";
    const u64 waited = UtilElapsedMs(start);
    // The time-out is a lower bound. The 200 ms above it leave room for the wait to notice the
    // expiry at its next look rather than at the exact millisecond.
    EXPECT_GE(waited, 500u);
    EXPECT_LT(waited, 700u);

    stop = 1;
    start = HwaGetTimeStamp();
    // Both entry points run inside one measurement, so the 0 ms below holds for the two together.
    EXPECT_EQ(_TevoPollForLink(node, &stop, 0, FALSE), FALSE);
    EXPECT_EQ(TevoWaitForLink(node, &stop, 0), FALSE);
    EXPECT_EQ(UtilElapsedMs(start), 0u) << "a stop flag already set ends the wait at once";

    EXPECT_EQ(_TevoPollForLink(nullptr, &stop, 0, TRUE), FALSE);
    EXPECT_EQ(TevoWaitForLink(nullptr, nullptr, 0), FALSE);
}

TEST(UtilPollForLink, ALoopedNodeIsValidAndSettlesASecond) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    const u64 start = HwaGetTimeStamp();
    // The link is already up here, so the second that passes is settling time and not a search for
    // the link. A null stop flag is accepted.
    EXPECT_EQ(TevoWaitForLink(nodes.Node(0), nullptr, 0), TRUE);
    const u64 waited = UtilElapsedMs(start);
    EXPECT_GE(waited, 1000u);
    EXPECT_LT(waited, 1100u);
}

// Keeps the arguments of the last call to the stub below, so the test can see that they were
// passed on unchanged.
struct UtilWaitForLinkCall {
    TEVO_STOP_FLAG stop;
    u32 timeout;
    BOOLEAN force;
    u32 reserved;
} g_UtilWaitCall;

BOOLEAN UtilFamilyWaitForLink(TEVO_NODE, TEVO_STOP_FLAG stop, u32 timeout, BOOLEAN force, u32 reserved) {
    g_UtilWaitCall = {stop, timeout, force, reserved};
    return TRUE;
}

TEST(UtilPollForLink, TheFamilysWaitAnswersWhenItHasOne) {
    DiagNodes nodes = UtilUnpluggedNode();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // The forced wait would answer TRUE as well, but after six seconds. The 0 ms and the recorded
    // arguments are what show that the answer came from this slot.
    node->FunctionTable.WaitForLink = UtilFamilyWaitForLink;
    s32 stop = 1;
    const u64 start = HwaGetTimeStamp();
    EXPECT_EQ(_TevoPollForLink(node, &stop, 1234, TRUE), TRUE);
    EXPECT_EQ(UtilElapsedMs(start), 0u) << "no wait of its own";
    EXPECT_EQ(g_UtilWaitCall.stop, &stop);
    EXPECT_EQ(g_UtilWaitCall.timeout, 1234u);
    EXPECT_EQ(g_UtilWaitCall.force, TRUE);
    EXPECT_EQ(g_UtilWaitCall.reserved, 0u);
}

// ---- virtual functions
// -----------------------------------------------------------------------------------------

// The PF is function 1 of its device, so that its VFs' locations carry a function number (VF n's routing
// id is the PF's, 05:00.1, plus 0x80 plus 2n): the print takes device and function from their fields.
TEST(UtilVfList, TheVfsOfAGigabitPfAreListedOpenedAndPrinted) {
    DiagNodes nodes({{"0000:05:00.0", "00:AA:00:D1:C0:00", "g125", ""},
                     {"0000:05:00.1", "00:AA:00:D1:C0:01", "g125", "sriov_total_vfs = 8\n"}});
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* pf = nodes.Open(1);
    ASSERT_NE(pf, nullptr) << nodes.error();

    TEVO_ADAPTER_LIST vfs = nullptr;
    // With no VF enabled the two list calls report it differently: this one through a status,
    // leaving the list pointer null, the other by returning a null list.
    EXPECT_EQ(TevoGenerateVfAdapterList(pf->AdapterHandle, &vfs), TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED)
        << "no VF enabled yet";
    EXPECT_EQ(vfs, nullptr);
    EXPECT_EQ(TevoInitializeVfAdapterList(pf, 4), nullptr);

    ASSERT_EQ(HwaEnableVirtualDevices(pf->AdapterHandle, 3, TRUE), 0u);
    u32 count = 0;
    EXPECT_EQ(HwaGetVirtualDeviceLocations(pf->AdapterHandle, nullptr, &count), HWA_NOT_ENOUGH_SPACE)
        << "asked without an array, the PF counts its VFs";
    ASSERT_EQ(count, 3u);
    std::vector<HWA_DEVICE_LOCATION> expected(count);
    ASSERT_EQ(HwaGetVirtualDeviceLocations(pf->AdapterHandle, expected.data(), &count), 0u);
    // Traced from the PF: 05:00.1 is routing id 0x0501, and adding 0x80 gives 0x0581 for VF 0,
    // which is device 0x10, function 1. VF 1 is two further, 0x0583, which is device 0x10,
    // function 3.
    ASSERT_EQ(HWA_LOCATION_DEVICE(expected[0].Location), 0x10u);
    ASSERT_EQ(HWA_LOCATION_FUNCTION(expected[1].Location), 3u);

    ASSERT_EQ(TevoGenerateVfAdapterList(pf->AdapterHandle, &vfs), 0u);
    ASSERT_EQ(TevoGetNumberOfAdapters(vfs), 3u);
    for (u32 v = 0; v < 3; v++) {
        TEVO_ADAPTER_NODE* vf = TevoGetNthAdapter(vfs, static_cast<s32>(v));
        EXPECT_EQ(vf->DeviceLocation.Location, expected[v].Location) << v;
        EXPECT_NE(vf->AdapterHandle, nullptr) << "opened with init flags 0: " << v;
        EXPECT_EQ(vf->InitFlags, 0u) << v;
    }
    // This list is released before the next call opens nodes on the same VFs again, so the init
    // flags checked later belong to the second opening alone.
    EXPECT_EQ(TevoFreeAdapterList(&vfs), 0u);

    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    TEVO_ADAPTER_LIST opened = TevoInitializeVfAdapterList(pf, 2);
    ASSERT_EQ(TevoGetNumberOfAdapters(opened), 3u) << "the whole list comes back";
    std::vector<std::string> found;
    // Opening adapters may write other diagnostics lines too, so the test picks out the VF lines
    // instead of comparing the whole capture.
    for (const std::string& line : capture.Lines()) {
        if (line.find("Found VF") != std::string::npos) {
            found.push_back(line);
        }
    }
    ASSERT_EQ(found.size(), 2u) << "only the first two are opened";
    for (u32 v = 0; v < 2; v++) {
        const u32 l = expected[v].Location;
        char text[64];
        // The numbers are printed in decimal, unlike the usual hexadecimal notation: VF 0 at
        // device 0x10 reads " Found VF #0 at 5/16.1".
        std::snprintf(text, sizeof text, " Found VF #%u at %u/%u.%u", v, HWA_LOCATION_BUS(l),
                      HWA_LOCATION_DEVICE(l), HWA_LOCATION_FUNCTION(l));
        EXPECT_EQ(found[v], text);
        EXPECT_EQ(TevoGetNthAdapter(opened, static_cast<s32>(v))->InitFlags, HWA_INIT_FLAG_FULL_INIT_MASK)
            << v;
    }
    EXPECT_EQ(TevoGetNthAdapter(opened, 2)->InitFlags, 0u) << "beyond the maximum: as the list made it";
    EXPECT_EQ(TevoFreeAdapterList(&opened), 0u);

    EXPECT_EQ(TevoGenerateVfAdapterList(pf->AdapterHandle, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoInitializeVfAdapterList(nullptr, 2), nullptr);
}

// ---- the SR-IOV run
// ----------------------------------------------------------------------------------------------

u32 g_UtilResets = 0;
u32 g_UtilStops = 0;
// The test saves the adapter's own slots here before it installs the counting stubs, which pass
// calls on through them. UtilCountingReset calls its pointer without a null check, so it has to be
// set first; UtilCountingStop answers 0 when its pointer is null.
HWA_STATUS (*g_UtilRealReset)(HWA_ADAPTER_HANDLE) = nullptr;
HWA_STATUS (*g_UtilRealStop)(HWA_ADAPTER_HANDLE) = nullptr;
// Zero lets resets through to the saved slot. Another value is returned in place of the reset,
// which then does not reach the adapter.
HWA_STATUS g_UtilResetResult = 0;

// The count goes up before the outcome is chosen, so a reset that is made to fail is counted too.
HWA_STATUS UtilCountingReset(HWA_ADAPTER_HANDLE handle) {
    g_UtilResets++;
    return g_UtilResetResult != 0 ? g_UtilResetResult : g_UtilRealReset(handle);
}

HWA_STATUS UtilCountingStop(HWA_ADAPTER_HANDLE handle) {
    g_UtilStops++;
    return g_UtilRealStop != nullptr ? g_UtilRealStop(handle) : 0;
}

// Makes one late preparation step fail after the reset has succeeded, so that the two failures can
// be told apart by their debug lines.
HWA_STATUS UtilFailingDescriptorType(HWA_ADAPTER_HANDLE, u32) {
    return HWA_NOT_IMPLEMENTED;
}

// A g125 whose cable ends at a partner that echoes every frame, its node (0) and the node of its first VF
// (1), opened for transmit/receive use as a diagnostics program opens them. The VF's own adapter opens the
// PF once more as its parent, without transmit/receive use; the VF's link is what that parent reads from
// the PHY.
DiagNodes UtilIovNodes() {
    DiagNodes nodes({{"0000:05:00.0", "00:AA:00:D1:C0:00", "g125",
                      "sriov_total_vfs = 8\nautoneg_ms = 10\npartner_echo = true\n"}});
    TEVO_ADAPTER_NODE* pf = nodes.ok() ? nodes.Open(0) : nullptr;
    HWA_DEVICE_LOCATION vf{};
    // Goes into the location call as the room in `vf`, one entry, and comes back as the number
    // found. Exactly one is required before the VF is opened.
    u32 count = 1;
    // Each step relies on the one before it. If one fails, the VF's node is not opened, and the
    // test's null check on Node(1) stops it there.
    if (pf != nullptr && HwaEnableVirtualDevices(pf->AdapterHandle, 1, TRUE) == 0 &&
        HwaGetVirtualDeviceLocations(pf->AdapterHandle, &vf, &count) == 0 && count == 1) {
        (void)nodes.OpenLocation(vf, HWA_INIT_FLAG_TXRX);
    }
    return nodes;
}

std::size_t UtilLockStepRuns(const std::string& text) {
    std::size_t runs = 0;
    // One finish line stands for one lock-step run. Searching on from `at + 1` moves past the
    // match just counted.
    for (std::size_t at = text.find("LockStep Finish stats:"); at != std::string::npos;
         at = text.find("LockStep Finish stats:", at + 1)) {
        runs++;
    }
    return runs;
}

// The run on a VF whose PF has a link: its frames leave through the PF's port, come back from the
// partner and pass on the first run. Without a link the run fails, the adapter is reset and the run
// tried once more; each preparation failure has its own line. The adapter is stopped at the end in
// every case.
TEST(UtilIov, ARunPassesOverTheLinkIsRetriedOnceWithoutAndEachPreparationFailureHasItsLine) {
    DiagNodes nodes = UtilIovNodes();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* vf = nodes.Node(1);
    ASSERT_NE(vf, nullptr) << nodes.error();
    HWA_ADAPTER_FUNCTIONS& ops = UtilOps(vf);
    // Both slots must be read before they are replaced. Read afterwards, they would hold the
    // stubs, which would then call themselves without end.
    g_UtilRealReset = ops.ResetAdapter;
    g_UtilRealStop = ops.StopAdapter;
    ops.ResetAdapter = UtilCountingReset;
    ops.StopAdapter = UtilCountingStop;
    DebugCapture capture(HWA_DEBUG_ALL);
    s32 stop = 0;

    // A reset of the family may stop the adapter on its way; the run stops it once more at its end.
    g_UtilResetResult = 0;
    g_UtilStops = 0;
    // Measures how many stops a single reset causes, so the checks need not assume a number. If it
    // were one, a passing run would show 2 stops, and a run with a retry 3: two from its resets
    // and one at its end.
    ASSERT_EQ(HwaResetAdapter(vf->AdapterHandle), 0u);
    const u32 stopsInAReset = g_UtilStops;

    g_UtilResets = g_UtilStops = 0;
    (void)capture.Text();
    // The wire's counter keeps running across earlier traffic, so the check uses the difference,
    // which must be the 500 frames of one run.
    const u64 echoed = DiagNodes::Wire().counts().echoed;
    EXPECT_EQ(TevoTestIovTransmitAndReceive(vf, &stop), 0u);
    EXPECT_EQ(g_UtilResets, 1u) << "no retry";
    EXPECT_EQ(g_UtilStops, stopsInAReset + 1);
    std::string text = capture.Text();
    EXPECT_EQ(UtilLockStepRuns(text), 1u);
    EXPECT_NE(text.find("Verification Success: 500"), std::string::npos) << text;
    EXPECT_EQ(DiagNodes::Wire().counts().echoed - echoed, 500u) << "every frame went over the wire";

    // Just the PF's port is unplugged, because the VF's link is what its parent reads there. The
    // VF's node stays open and is used again as it is.
    DiagNodes::Wire().connect(nodes.Port(0), hwasim::WireMode::Unplugged);
    g_UtilResets = g_UtilStops = 0;
    EXPECT_EQ(TevoTestIovTransmitAndReceive(vf, &stop), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(g_UtilResets, 2u) << "before the run and before its retry";
    EXPECT_EQ(g_UtilStops, 2 * stopsInAReset + 1);
    // Reading the capture also empties it. Otherwise the two runs expected next would be counted
    // together with the passing run's.
    text = capture.Text();
    EXPECT_EQ(UtilLockStepRuns(text), 2u);
    EXPECT_NE(text.find("PacketsToSend: 500"), std::string::npos) << text;

    g_UtilResets = g_UtilStops = 0;
    // The stub now fails without calling the real reset, so no stop comes from a reset. The single
    // stop expected is the run's own at its end.
    g_UtilResetResult = HWA_NOT_IMPLEMENTED;
    EXPECT_EQ(TevoTestIovTransmitAndReceive(vf, &stop), TEVO_STATUS_ADAPTER_NOT_READY);
    EXPECT_EQ(g_UtilStops, 1u);
    text = capture.Text();
    EXPECT_NE(text.find("TevoTestIovTransmitAndReceive: Adapter reset failed\n"), std::string::npos) << text;
    // The missing entry line shows that the traffic engine was not started after the failed reset.
    EXPECT_EQ(text.find("Entering _TevoGenericTestTransmitAndReceiveLockStep"), std::string::npos);

    g_UtilResetResult = 0;
    g_UtilResets = g_UtilStops = 0;
    // The status is the same as for a failed reset, so the debug line is what identifies this
    // step. One reset is expected, since a preparation failure is not retried.
    ops.SetTxDescriptorType = UtilFailingDescriptorType;
    EXPECT_EQ(TevoTestIovTransmitAndReceive(vf, &stop), TEVO_STATUS_ADAPTER_NOT_READY);
    EXPECT_EQ(g_UtilResets, 1u);
    EXPECT_EQ(g_UtilStops, stopsInAReset + 1);
    text = capture.Text();
    EXPECT_NE(text.find("TevoTestIovTransmitAndReceive: Could not set transmit descriptor type\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Could not enable"), std::string::npos) << "the units before it were enabled";

    EXPECT_EQ(TevoTestIovTransmitAndReceive(nullptr, &stop), HWA_PARAMETER_INVALID);
}

// ---- the multi-adapter list
// --------------------------------------------------------------------------------------

TEST(UtilMultiAdapter, SixteenEntriesFitTheSeventeenthIsRefused) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // The calls take no list argument: the list is shared by the whole process. It is emptied here
    // and again at the end, so entries do not pass between tests.
    ASSERT_EQ(TevoClearMultiAdapterList(), 0u);
    s32 stop = 5;
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(TevoStartMultiAdapterTxRx(params, nullptr, 0, nullptr, &stop),
              TEVO_STATUS_MULTI_ADAPTER_LIST_EMPTY);

    for (u32 i = 0; i < TEVO_MULTI_ADAPTER_LIST_SIZE; i++) {
        // The last address byte is the row number, which makes the rows distinct. Roles run 1, 2,
        // 3 and start over, so row 15 gets 1 + 15 % 3 = 1, the role checked below.
        const u8 partner[6] = {0x02, 0, 0, 0, 0, static_cast<u8>(i)};
        ASSERT_EQ(TevoAddMultiAdapterEntry(node, partner, 1 + i % 3), 0u) << i;
    }
    // A copy of the rows, taken so that the refused seventeenth entry can be shown to have changed
    // none of the sixteen.
    std::vector<TEVO_MULTI_ADAPTER_ENTRY> before(TevoGetMultiAdapterList(),
                                                 TevoGetMultiAdapterList() + TEVO_MULTI_ADAPTER_LIST_SIZE);
    const u8 extra[6] = {0x02, 0, 0, 0, 0, 0x99};
    EXPECT_EQ(TevoAddMultiAdapterEntry(node, extra, 1), TEVO_STATUS_MULTI_ADAPTER_LIST_FULL);
    EXPECT_EQ(TevoGetMultiAdapterCount(), 16u);
    EXPECT_EQ(std::memcmp(before.data(), TevoGetMultiAdapterList(), sizeof(TEVO_MULTI_ADAPTER_ENTRY) * 16),
              0);
    const TEVO_MULTI_ADAPTER_ENTRY& last = TevoGetMultiAdapterList()[15];
    EXPECT_EQ(last.Node, node);
    EXPECT_EQ(last.MacAddress[5], 15u);
    EXPECT_EQ(last.Role, 1u);
    EXPECT_EQ(last.NoLink, 0u);

    EXPECT_EQ(TevoStartMultiAdapterTxRx(nullptr, nullptr, 0, nullptr, &stop), HWA_PARAMETER_INVALID);
    // Handed to the engines: the exchange runs until a row has sent PacketsToSend frames (every row is
    // the same looped node here), and the launch returns the first failing loopback set-up's status.
    params->PacketsToSend = 2;
    stop = 0;
    EXPECT_EQ(TevoStartMultiAdapterTxRx(params, nullptr, 0, nullptr, &stop), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 2u);
    // Fails for mode 4 and no other, so the status that the launch returns shows that its mode
    // argument reached the slot.
    node->FunctionTable.SetupExternalLoopback = [](TEVO_NODE, u32 mode, TEVO_TXRX_PARAMETERS*) -> HWA_STATUS {
        return mode == 4 ? HWA_ADAPTER_NO_LINK : 0u;
    };
    // A value other than 0 and 1, so that the 0 found after the launch must have been written by
    // it.
    stop = 5;
    EXPECT_EQ(TevoLaunchMultiAdapterExternalLoopback(params, 4, &stop), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(stop, 0) << "the launch clears the stop flag";

    EXPECT_EQ(TevoClearMultiAdapterList(), 0u);
    EXPECT_EQ(TevoGetMultiAdapterCount(), 0u);
    // Clearing wipes the rows as well as the count, so no node pointer is left behind in the first
    // row.
    EXPECT_EQ(TevoGetMultiAdapterList()[0].Node, nullptr);
    EXPECT_EQ(TevoAddMultiAdapterEntry(nullptr, extra, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoAddMultiAdapterEntry(node, nullptr, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoGetMultiAdapterCount(), 0u);
    HwaFreeMemory(params, __FILE__, __LINE__);
}

// ---- multi-queue receive
// -----------------------------------------------------------------------------------------

TEST(UtilMultiQueue, EnableAllOneNoneAndAnInvalidQueue) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    const u32 queues = HwaGetReceiveQueueCount(node->AdapterHandle);
    // Queue 1 is later enabled on its own while queue 0 must stay off, which takes at least two
    // queues.
    ASSERT_GE(queues, 2u);
    ASSERT_EQ(node->QueueReceiveCount, queues);
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    s32 stop = 0;

    EXPECT_EQ(TevoMultiQueueReceive(node, nullptr, &stop), HWA_PARAMETER_INVALID);
    // Lines() returns what came since the last read. The exact comparisons in this test depend on
    // that: a line too many from one call would fail the next comparison.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"TevoMultiQueueReceive exiting. No queues enabled"});

    EXPECT_EQ(TevoEnableMultiQueueReceive(node, TEVO_MULTI_QUEUE_ENABLE_ALL), 0u);
    std::vector<std::string> enabling;
    for (u32 q = 0; q < queues; q++) {
        enabling.push_back("Enabling RX queue " + std::to_string(q) + " for multi queue rx function");
        EXPECT_EQ(node->QueueReceive[q].Enabled, TRUE) << q;
    }
    EXPECT_EQ(capture.Lines(), enabling);

    EXPECT_EQ(TevoEnableMultiQueueReceive(node, TEVO_MULTI_QUEUE_DISABLE_ALL), 0u);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Cleared RX all queues for multi queue rx function"});
    for (u32 q = 0; q < queues; q++) {
        EXPECT_EQ(node->QueueReceive[q].Enabled, FALSE) << q;
    }

    char invalid[64];
    // Valid queues run from 0 to `queues` - 1, so `queues` is the first number out of range. With
    // 4 queues the line would name 0x00000004.
    std::snprintf(invalid, sizeof invalid, "Cannot enable queue 0x%08x. Invalid range", queues);
    EXPECT_EQ(TevoEnableMultiQueueReceive(node, queues), HWA_PARAMETER_INVALID);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{invalid});

    // Enabling a single queue adds its mark and nothing more. Queue 0 is off because of the
    // disable-all call before it.
    EXPECT_EQ(TevoEnableMultiQueueReceive(node, 1), 0u);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Enabling RX queue 1 for multi queue rx function"});
    EXPECT_EQ(node->QueueReceive[0].Enabled, FALSE);
    EXPECT_EQ(node->QueueReceive[1].Enabled, TRUE);

    // With a queue marked, the statistics are cleared and the receive engine runs; a stop asked before
    // it started ends its link wait at once, which it reports as no link.
    node->TestStatistics.PacketsReceived = 7;
    // Both the node's total and the queue's own count are given values first, because the receive
    // run has to clear the two kinds.
    node->QueueReceive[1].ReceivedPackets = 3;
    EXPECT_EQ(TevoGetQueueReceiveCount(node, 1), 3u);
    stop = 1;
    EXPECT_EQ(TevoMultiQueueReceive(node, nullptr, &stop), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 0u);
    EXPECT_EQ(TevoGetQueueReceiveCount(node, 1), 0u);

    EXPECT_EQ(TevoMultiQueueReceive(node, nullptr, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoEnableMultiQueueReceive(nullptr, 0), HWA_PARAMETER_INVALID);
    node->QueueReceive[0].ReceivedPackets = 9;
    EXPECT_EQ(TevoGetQueueReceiveCount(node, 0), 9u);
    // An index past the last queue, or a null node, reads as 0 packets and not as an error, so a
    // caller cannot tell it from an idle queue.
    EXPECT_EQ(TevoGetQueueReceiveCount(node, queues), 0u);
    EXPECT_EQ(TevoGetQueueReceiveCount(nullptr, 0), 0u);
}

// ---- the thread count
// ---------------------------------------------------------------------------------------------

u32 UtilTwoQueues(HWA_ADAPTER_HANDLE) {
    // Paired with the six-queue stub, this makes the receive side the smallest number in the first
    // check. Once it is replaced, the four processors are the limit.
    return 2;
}

u32 UtilSixQueues(HWA_ADAPTER_HANDLE) {
    return 6;
}

TEST(UtilThreads, TheSmallestOfThreadsProcessorsAndQueues) {
    DiagNodes nodes = UtilUnpluggedNode(); // 4 logical processors
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    ASSERT_EQ(HwaGetLogicalCpuCount(), 4u);
    UtilOps(node).GetTransmitQueueCount = UtilSixQueues;
    UtilOps(node).GetReceiveQueueCount = UtilTwoQueues;
    // Traced: 8 threads, 4 processors, 6 transmit and 2 receive queues give 2. With 6 receive
    // queues the result is 4, and asking for 3 threads gives 3. With threading off the answer is
    // 1, whatever Threads says.
    TEVO_TXRX_PARAMETERS params{};
    params.EnableThreadedTxrx = TRUE;
    params.Threads = 8;
    EXPECT_EQ(TevoGetThreadCount(node, &params), 2u);
    UtilOps(node).GetReceiveQueueCount = UtilSixQueues;
    EXPECT_EQ(TevoGetThreadCount(node, &params), 4u) << "the processors are fewest";
    params.Threads = 3;
    EXPECT_EQ(TevoGetThreadCount(node, &params), 3u);
    params.Threads = 1;
    EXPECT_EQ(TevoGetThreadCount(node, &params), 1u);
    params.Threads = 8;
    params.EnableThreadedTxrx = FALSE;
    EXPECT_EQ(TevoGetThreadCount(node, &params), 1u);
}

// ---- interrupt-test resources
// ---------------------------------------------------------------------------------------

u32 g_UtilMsixMask = 0;
// Reports a vector mask chosen by the test together with fixed table values, which the test then
// looks for in the node. A mask of 0 also reports the capability as absent.
HWA_STATUS UtilMsixInfo(HWA_ADAPTER_HANDLE, u32* mask, u64* table, u32* offset, u32* capability,
                        u8* present) {
    *mask = g_UtilMsixMask;
    *table = 0xFEB00000u;
    *offset = 0x3000;
    *capability = 0x70;
    *present = g_UtilMsixMask != 0 ? 1 : 0;
    return 0;
}

HWA_STATUS UtilMsiInfo(HWA_ADAPTER_HANDLE, u32* capability, u8* present) {
    *capability = 0x50;
    *present = 1;
    return 0;
}

// Mask 0x5 has bits 0 and 2 set, giving two vectors with Bit 0x1 and 0x4. Their targets are packed
// by order of appearance and not by bit number: the second lies at offset 4 of the page, although
// its bit is number 2.
TEST(UtilMsi, MaskFiveMakesTwoVectorsFourBytesApart) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    UtilOps(node).GetMsixInfo = UtilMsixInfo;
    UtilOps(node).GetMsiInfo = UtilMsiInfo;
    g_UtilMsixMask = 0x5;
    TevoAllocateMsiTestResources(node);

    ASSERT_EQ(node->MsixVectorCount, 2u);
    ASSERT_NE(node->MsixVectors, nullptr);
    ASSERT_NE(node->MsixTargetPage, nullptr);
    // A remainder of 0 means that the target page starts on a 4096-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(node->MsixTargetPage) % 4096, 0u);
    EXPECT_EQ(node->MsixTableAddress, 0xFEB00000u);
    EXPECT_EQ(node->MsixTableOffset, 0x3000u);
    EXPECT_EQ(node->MsixCapabilityOffset, 0x70u);
    const auto* vectors = static_cast<TEVO_MSIX_VECTOR*>(node->MsixVectors);
    EXPECT_EQ(vectors[1].PhysicalAddress - vectors[0].PhysicalAddress, 4u);
    // A vector carries two addresses of the same target word, the one the processor uses and the
    // one the device writes to. Both must advance by the same 4 bytes.
    EXPECT_EQ(vectors[0].VirtualAddress, reinterpret_cast<u64>(node->MsixTargetPage));
    EXPECT_EQ(vectors[1].VirtualAddress, reinterpret_cast<u64>(node->MsixTargetPage) + 4);
    EXPECT_EQ(vectors[0].Bit, 0x1u);
    EXPECT_EQ(vectors[0].InvertedBit, ~0x1u);
    EXPECT_EQ(vectors[1].Bit, 0x4u);
    EXPECT_EQ(vectors[1].InvertedBit, ~0x4u);
    EXPECT_EQ(node->MsiCapabilityOffset, 0x50u);
    ASSERT_NE(node->MsiTargetPage, nullptr);
    EXPECT_NE(node->MsiTargetPhysical, 0u);
    EXPECT_NE(node->MsiTargetPage, node->MsixTargetPage);

    // The family's interrupt tests give them back; here the test does.
    HwaFreeDeviceDmaMemory(node->AdapterHandle, node->MsixTargetPage, __FILE__, __LINE__);
    HwaFreeDeviceDmaMemory(node->AdapterHandle, node->MsiTargetPage, __FILE__, __LINE__);
    HwaFreeMemory(node->MsixVectors, __FILE__, __LINE__);
    // The pointers are cleared after the memory is given back, so the node keeps no freed address
    // and the null checks after the second call mean that nothing was allocated.
    node->MsixVectors = node->MsixTargetPage = node->MsiTargetPage = nullptr;

    g_UtilMsixMask = 0;
    UtilOps(node).GetMsiInfo = nullptr; // "Not Implemented": no MSI page either
    TevoAllocateMsiTestResources(node);
    EXPECT_EQ(node->MsixVectorCount, 0u);
    EXPECT_EQ(node->MsixVectors, nullptr);
    EXPECT_EQ(node->MsiTargetPage, nullptr);
}

// ---- offload tables
// -------------------------------------------------------------------------------------------------

bool UtilZero(const void* p, std::size_t n) {
    // Works on bytes, so it can check single members, whole entries and runs of entries alike. A
    // length of 0 counts as zero.
    const auto* b = static_cast<const u8*>(p);
    for (std::size_t i = 0; i < n; i++) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(UtilIpSec, AssociationsAreFilledClearedAndKeptInsideTheTable) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    const u32 capacity = HwaGetIpSecSaCount(node->AdapterHandle);
    ASSERT_GE(capacity, 8u);
    // One entry more than the adapter holds, marked, to see that nothing beyond the table is written.
    std::vector<HWA_IPSEC_SA> table(capacity + 1);
    // The vector starts out zeroed. The pattern in the extra entry makes a write past the table
    // visible, even one that writes zeros.
    std::memset(&table[capacity], 0xA5, sizeof(HWA_IPSEC_SA));
    HWA_IPSEC_CONFIG config{};
    config.SaTable = table.data();

    HWA_IPSEC_CONFIG stored{};
    ASSERT_EQ(HwaGetIpSecConfiguration(node->AdapterHandle, &stored), 0u);
    const u32 before = stored.SaCount;
    // Filling begins at the count the adapter already holds, so that count must be below 3 for
    // this test to see at least one new entry.
    ASSERT_LT(before, 3u);
    config.SaCount = 3;
    ASSERT_EQ(TevoSetupIpSecAssociations(node, &config), 0u);
    for (u32 i = before; i < 3; i++) {
        const HWA_IPSEC_SA& sa = table[i];
        EXPECT_FALSE(UtilZero(sa.Key, sizeof sa.Key)) << i;
        EXPECT_EQ(sa.Mode, i % 3) << i;
        EXPECT_EQ(sa.SequenceSeed, i) << i;
        EXPECT_EQ(sa.SequenceNumber, i) << i;
        EXPECT_EQ(sa.IsDelete, 0u);
        EXPECT_EQ(sa.ModeFlag, 0u);
        // The bound on Spi is checked for table sizes other than 256; for a 256-entry adapter this
        // test makes no claim about it.
        if (capacity != 256) {
            EXPECT_LT(sa.Spi, 0x80u) << i;
        }
    }
    EXPECT_TRUE(UtilZero(&table[3], sizeof(HWA_IPSEC_SA))) << "past the caller's count";
    ASSERT_EQ(HwaGetIpSecConfiguration(node->AdapterHandle, &stored), 0u);
    EXPECT_EQ(stored.SaCount, 3u) << "handed to the adapter";

    // A lower count clears the entries the adapter held beyond it.
    config.SaCount = 1;
    ASSERT_EQ(TevoSetupIpSecAssociations(node, &config), 0u);
    // The adapter held 3 entries and the new count is 1, so entries 1 and 2 are the ones wiped.
    EXPECT_TRUE(UtilZero(&table[1], 2 * sizeof(HWA_IPSEC_SA)));

    // A count beyond the adapter's table is held to it.
    config.SaCount = static_cast<u16>(capacity + 40);
    ASSERT_EQ(TevoSetupIpSecAssociations(node, &config), 0u);
    // The clamped count is written back into the caller's configuration. With room for 256, a
    // request for 296 would come back as 256.
    EXPECT_EQ(config.SaCount, capacity);
    EXPECT_FALSE(UtilZero(table[capacity - 1].Key, 16));
    // Four bytes of the 0xA5 pattern read as one 32-bit 0xA5A5A5A5, so the marked entry is still
    // as it was set.
    EXPECT_EQ(table[capacity].Key[0], 0xA5A5A5A5u) << "nothing written past the table";
    EXPECT_EQ(table[capacity].SequenceNumber, 0xA5A5A5A5u);

    config.SaTable = nullptr;
    EXPECT_EQ(TevoSetupIpSecAssociations(node, &config), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoSetupIpSecAssociations(node, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoSetupIpSecAssociations(nullptr, &config), HWA_PARAMETER_INVALID);
}

u32 UtilFourQueues(HWA_ADAPTER_HANDLE) {
    // Gives the queue numbers a known cycle: filter i is expected on queue i % 4.
    return 4;
}

TEST(UtilFiveTuple, FiltersAreFilledClearedAndKeptInsideTheTable) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    const u32 capacity = HwaGetMaxFilterCount(node->AdapterHandle, HWA_FIVE_TUPLE_FILTER_TYPE);
    ASSERT_GE(capacity, 8u);
    UtilOps(node).GetReceiveQueueCount = UtilFourQueues;

    // Without a table the configuration gets one of the adapter's size, for the caller to free.
    HWA_FIVE_TUPLE_FILTER_CONFIG config{};
    // The table pointer is null here, which is what makes the call allocate one. The count of 2 is
    // still stored, and that decides where the next call starts filling.
    config.FilterCount = 2;
    ASSERT_EQ(TevoSetupFiveTupleFilters(node, &config), 0u);
    ASSERT_NE(config.Table, nullptr);
    EXPECT_TRUE(UtilZero(config.Table, capacity * sizeof(HWA_FIVE_TUPLE_FILTER)));
    HwaFreeMemory(config.Table, __FILE__, __LINE__);

    // One entry more than the adapter holds, marked, to see that nothing beyond the table is written.
    std::vector<HWA_TUPLE_FILTER> table(capacity + 1);
    std::memset(&table[capacity], 0xA5, sizeof(HWA_TUPLE_FILTER));
    // The allocated table has been freed by now, so the pointer must be replaced before the
    // configuration is used again.
    config.Table = table.data();
    config.FilterCount = 7;
    ASSERT_EQ(TevoSetupFiveTupleFilters(node, &config), 0u);
    // The adapter held 2 (all zero) from the call before; 2 to 6 are filled.
    EXPECT_TRUE(UtilZero(table.data(), 2 * sizeof(HWA_TUPLE_FILTER)));
    for (u32 i = 2; i < 7; i++) {
        // For i = 6 the expected values are protocol 0, queue 2, mask flags 6 and priority 7.
        // Priority runs from 1 to 7, since the remainder is raised by one.
        const HWA_TUPLE_FILTER& f = table[i];
        EXPECT_EQ(f.Protocol, i % 3) << i;
        EXPECT_EQ(f.Queue, i % 4) << i;
        EXPECT_EQ(f.MaskFlags, i % 31) << i;
        EXPECT_EQ(f.Priority, i % 7 + 1) << i;
        EXPECT_EQ(f.ControlFlag, 1u) << i;
        EXPECT_EQ(f.Disabled, 0u) << i;
    }
    EXPECT_TRUE(UtilZero(&table[7], (capacity - 7) * sizeof(HWA_TUPLE_FILTER)));
    HWA_FIVE_TUPLE_FILTER_CONFIG stored{};
    ASSERT_EQ(HwaGetFiveTupleFilters(node->AdapterHandle, &stored), 0u);
    EXPECT_EQ(stored.FilterCount, 7u);

    config.FilterCount = 4;
    ASSERT_EQ(TevoSetupFiveTupleFilters(node, &config), 0u);
    EXPECT_TRUE(UtilZero(&table[4], 3 * sizeof(HWA_TUPLE_FILTER))) << "4 to 6 cleared";
    // Lowering the count wipes just the entries above it; filter 3 keeps the contents it got from
    // the earlier call.
    EXPECT_EQ(table[3].ControlFlag, 1u) << "kept";

    // The count field is 8 bits wide, so the request exceeds the capacity only while capacity + 30
    // stays below 256.
    config.FilterCount = static_cast<u8>(capacity + 30);
    ASSERT_EQ(TevoSetupFiveTupleFilters(node, &config), 0u);
    EXPECT_EQ(config.FilterCount, capacity);
    EXPECT_EQ(table[capacity - 1].ControlFlag, 1u);
    EXPECT_EQ(table[capacity].SourceAddress, 0xA5A5A5A5u) << "nothing written past the table";

    EXPECT_EQ(TevoSetupFiveTupleFilters(node, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoSetupFiveTupleFilters(nullptr, &config), HWA_PARAMETER_INVALID);
}

// ---- packets
// ---------------------------------------------------------------------------------------------------------

TEST(UtilPackets, ANullDestinationIsBroadcast) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(params, nullptr);
    params->PacketSize = 200;
    // Larger than a stored failed packet by 64 bytes, which leaves ample room for the 200-byte and
    // 120-byte packets built here.
    std::vector<u8> frame(TEVO_FAILED_PACKET_SIZE + 64);
    const u8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    const u16 length = TevoBuildPacket(node, params, nullptr, 0, nullptr, frame.data());
    // An Ethernet header takes 14 bytes: two addresses of 6 and a type of 2. A longer length means
    // that something follows the header.
    EXPECT_GT(length, 14u);
    EXPECT_EQ(std::memcmp(frame.data(), broadcast, 6), 0);
    EXPECT_EQ(std::memcmp(frame.data() + 6, node->MacAddress, 6), 0);

    // Wiped so that the broadcast address found next was written by the second builder and is not
    // left over from the first.
    std::fill(frame.begin(), frame.end(), 0);
    EXPECT_GT(TevoBuildFormattedPacket(node, nullptr, 2, 0, 120, nullptr, 0, frame.data()), 14u);
    EXPECT_EQ(std::memcmp(frame.data(), broadcast, 6), 0);

    // The builders return a length and no status, so 0 is how they report a missing node,
    // parameter block or buffer.
    EXPECT_EQ(TevoBuildPacket(nullptr, params, nullptr, 0, nullptr, frame.data()), 0u);
    EXPECT_EQ(TevoBuildPacket(node, nullptr, nullptr, 0, nullptr, frame.data()), 0u);
    EXPECT_EQ(TevoBuildPacket(node, params, nullptr, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(TevoBuildFormattedPacket(nullptr, nullptr, 2, 0, 120, nullptr, 0, frame.data()), 0u);
    EXPECT_EQ(TevoBuildFormattedPacket(node, nullptr, 2, 0, 120, nullptr, 0, nullptr), 0u);
    HwaFreeMemory(params, __FILE__, __LINE__);
}

// ---- register scripts, tables and the reset loop
// -----------------------------------------------------------------------

TEST(UtilScripts, AFileThatDoesNotOpenIsSaidSo) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    const std::filesystem::path dir = kestrup_test::ScratchDir("tevo");
    const std::string missing = (dir / "missing.txt").string();
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
    // A file that does not open leaves the caller's line number alone. That is why the failure
    // line of TevoRunRegisterScript below ends in 77, the value set here.
    u32 line = 77;

    EXPECT_EQ(TevoLoadRegisterScript(nullptr, missing.c_str(), &line), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoLoadRegisterScript(node, nullptr, &line), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoLoadRegisterScript(node, missing.c_str(), &line), HWA_FILE_CANNOT_BE_OPENED);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Cannot open script file '" + missing + "'"});

    EXPECT_EQ(TevoRunRegisterScript(node, missing.c_str(), nullptr, nullptr, &line),
              HWA_FILE_CANNOT_BE_OPENED);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Cannot open script file '" + missing + "'",
                                                         "Parsing register script file failed line 77"}));

    // A file that opens goes to the interpreter, after the node's old lines are gone.
    const std::filesystem::path script = dir / "script.txt";
    kestrup_test::WriteFile(script, "");
    // Gives the node an old script line to lose. It comes from the library's allocator because the
    // loader, not the test, disposes of it.
    node->ScriptLines =
        static_cast<TEVO_SCRIPT_LINE*>(HwaAllocateMemory(sizeof(TEVO_SCRIPT_LINE), __FILE__, __LINE__));
    // An empty file is a valid script: loading succeeds and leaves the node without lines.
    EXPECT_EQ(TevoLoadRegisterScript(node, script.string().c_str(), &line), 0u);
    EXPECT_EQ(node->ScriptLines, nullptr);

    EXPECT_EQ(TevoExecuteRegisterScript(nullptr, nullptr, nullptr, nullptr), HWA_PARAMETER_INVALID);
    // With no lines loaded there is nothing to execute, and that counts as success. The null node
    // just above is refused instead.
    EXPECT_EQ(TevoExecuteRegisterScript(node, nullptr, nullptr, nullptr), 0u);
}

// The reset slot receives nothing but a handle, so the stub reaches the loop's stop flag through
// this pointer. The test must set it before the loop starts.
s32* g_UtilLoopStop = nullptr;
u32 g_UtilLoopResets = 0;

HWA_STATUS UtilResetThatStopsAtThree(HWA_ADAPTER_HANDLE) {
    // Stands for the other thread that ends the loop.
    if (++g_UtilLoopResets == 3) {
        *g_UtilLoopStop = 1;
    }
    // The reset that raises the flag still succeeds, so the loop counts it before it ends: 3
    // resets, not 2.
    return 0;
}

TEST(UtilResetLoop, ResetsUntilTheStopFlagIsSet) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    UtilOps(node).ResetAdapter = UtilResetThatStopsAtThree;
    // If the loop did not clear this first, it could end before its first reset and the count
    // would not reach 3.
    s32 stop = 1; // cleared by the loop before it starts
    g_UtilLoopStop = &stop;
    g_UtilLoopResets = 0;
    // The loop sets the count instead of adding to it, so the result is 3 and not 102.
    u32 count = 99;
    EXPECT_EQ(TevoResetAdapterLoop(node, &stop, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(g_UtilLoopResets, 3u);
    EXPECT_EQ(TevoResetAdapterLoop(nullptr, &stop, &count), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TevoResetAdapterLoop(node, nullptr, &count), HWA_PARAMETER_INVALID);
}

// ---- wrappers
// ----------------------------------------------------------------------------------------------------------

TEST(UtilWrappers, ArgumentChecksThenTheEngine) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    s32 stop = 0;
    s32 raised = 1; // the IEEE runs wait for it before they stop (the gigabit stop answers 0)
    u8 flags[4] = {};
    u8 found = 0;
    TEVO_REGISTER_TEST_ENTRY row{};
    // The wrappers run while this array is being initialized, row by row from the top, and the
    // loop below merely compares. Rows share `stop`, `raised`, `flags` and `found`, so a new row
    // sees what earlier rows left in them.
    struct Case {
        const char* name;
        HWA_STATUS result;
        HWA_STATUS expected;
    } const cases[] = {
        {"IeeeRunTest", TevoIeeeRunTest(node, 3, &raised, 0), HWA_SUCCESS},
        {"IeeeRunTest no node", TevoIeeeRunTest(nullptr, 3, &stop, 0), HWA_PARAMETER_INVALID},
        {"IeeeRunTest no stop", TevoIeeeRunTest(node, 3, nullptr, 0), HWA_PARAMETER_INVALID},
        {"WithoutTraffic", TevoIeeeRunTestWithoutTraffic(node, 68, 1, 2, &raised), HWA_SUCCESS},
        {"WithoutTraffic no node", TevoIeeeRunTestWithoutTraffic(nullptr, 68, 1, 2, &stop),
         HWA_PARAMETER_INVALID},
        {"WithoutTraffic no stop", TevoIeeeRunTestWithoutTraffic(node, 68, 1, 2, nullptr),
         HWA_PARAMETER_INVALID},
        {"GetSerdesLaneFlags", TevoIeeeGetSerdesLaneFlags(node, flags), HWA_NOT_IMPLEMENTED},
        {"GetSerdesLaneFlags no node", TevoIeeeGetSerdesLaneFlags(nullptr, flags), HWA_PARAMETER_INVALID},
        {"SetSerdesLaneFlags", TevoIeeeSetSerdesLaneFlags(node, 0x01000001u), HWA_NOT_IMPLEMENTED},
        {"SetSerdesLaneFlags no node", TevoIeeeSetSerdesLaneFlags(nullptr, 1), HWA_PARAMETER_INVALID},
        {"SpanningTree", TevoWaitForSpanningTreePacket(node, 10, &found, &stop), 0u},
        // A row that compares no bit passes: the table test runs (its cases are the pattern tests').
        {"RegisterTable", TevoTestRegisterTable(node, &row, 1, nullptr), 0u},
        {"RegisterTable no node", TevoTestRegisterTable(nullptr, &row, 1, &stop), HWA_PARAMETER_INVALID},
        {"RegisterTable no table", TevoTestRegisterTable(node, nullptr, 1, &stop), HWA_PARAMETER_INVALID},
        {"TimeToLink no node", TevoTestTimeToLink(nullptr, nullptr, &stop), 0u},
        {"Unsupported", TevoUnsupportedOperation(node, 1, 2, 3), HWA_NOT_IMPLEMENTED},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one failing wrapper does not hide the
    // others; the name tells which row it was.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
}

} // namespace
