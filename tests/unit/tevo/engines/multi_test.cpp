// The multi-adapter engines on gigabit ports: the rotating exchange between cabled ports (roles, link
// checks, the PacketsToSend end, the packet-size limit) and the lock-step through loopback plugs on up
// to sixteen ports (set-up failures, missing frames, ports without link).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_multi.h"

namespace {

using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

// Returned by the engines when a polled row has no link, and possibly by a link reset whose link
// has not settled; MultiSetupPlug forgives the second case.
constexpr HWA_STATUS kMultiNoLink = 0xC86A2008u;

// Parameters of a run, freed with the object; the multi-adapter list is cleared on both ends.
struct MultiRun {
    // The object owns this block. Member initializers run before the constructor body, so the
    // parameters exist before the list is cleared.
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(TRUE);
    // The engines get the address of this flag, so a hook can end a run by setting it, as
    // MultiAlteringTransmit does.
    s32 stop = 0;
    MultiRun() { (void)TevoClearMultiAdapterList(); }
    // Declare a MultiRun after its DiagNodes: destruction runs in reverse order, so the list drops
    // its node pointers while the nodes still exist.
    ~MultiRun() {
        (void)TevoClearMultiAdapterList();
        HwaFreeMemory(params, __FILE__, __LINE__);
    }
    // A copy would hold the same params pointer, and the second destructor would free it again.
    MultiRun(const MultiRun&) = delete;
    MultiRun& operator=(const MultiRun&) = delete;

    // Rows are stored in the order of the calls, and tests index the list by that order. The
    // partner supplies only the destination MAC address. A failed ASSERT here leaves just this
    // helper, so the test itself carries on with the failure recorded.
    void Add(TEVO_ADAPTER_NODE* node, TEVO_ADAPTER_NODE* partner, u32 role) {
        ASSERT_EQ(TevoAddMultiAdapterEntry(node, TevoGetMacAddress(partner), role), 0u);
    }
};

// Two ports cabled to each other and, as port 2, one port with nothing in its socket.
DiagNodes MultiCabledAndUnplugged() {
    // Only the first port names its wire; the second is described without one and is reached
    // through the first port's entry.
    DiagNodes nodes({{"0000:03:00.0", "00:AA:00:D1:A0:00", "g126", "wire = \"04:00.0\"\nautoneg_ms = 10\n"},
                     {"0000:04:00.0", "00:AA:00:D1:B0:00", "g126", "autoneg_ms = 10\n"},
                     {"0000:05:00.0", "00:AA:00:D1:C0:00", "g126", "wire = \"unplugged\"\n"}});
    for (std::size_t p = 0; p < 3 && nodes.ok(); p++) {
        TEVO_ADAPTER_NODE* node = nodes.Open(p);
        if (node == nullptr || DiagNodes::Start(node) != 0) {
            return nodes;
        }
    }
    // Only the cabled pair is waited for. Port 2 has an empty socket and is meant to stay without
    // link.
    DiagNodes::WaitLink(nodes.Node(0));
    DiagNodes::WaitLink(nodes.Node(1));
    return nodes;
}

// The external loopback set-up of a plugged gigabit port: the link reset into the mode at 1000 Mb/s full
// duplex ("no link" is what the reset may answer before the link settles).
HWA_STATUS MultiSetupPlug(TEVO_NODE node, u32 mode, TEVO_TXRX_PARAMETERS*) {
    HWA_LINK_SETTINGS s{};
    s.Size = HWA_LINK_SETTINGS_SIZE;
    s.AutoNegEnabled = 1;
    s.AutoNegAdvertisedSpeedDuplex = HWA_LINK_1000_FULL;
    s.ForcedSpeedDuplex = HWA_LINK_1000_FULL;
    s.LoopbackMode = mode;
    const HWA_STATUS status = HwaResetLink(node->AdapterHandle, &s, nullptr);
    // A launch stops at the first set-up status that is not zero, so the early "no link" answer
    // has to become 0. Other failures pass through unchanged.
    return status == kMultiNoLink ? 0u : status;
}

// `count` ports, each closed by a loopback plug, opened (not started: the loopback set-up starts them).
DiagNodes MultiPluggedPorts(u32 count, const std::string& keys = "") {
    std::vector<DiagPort> ports;
    for (u32 i = 0; i < count; i++) {
        char address[32];
        char mac[32];
        // The bus number is printed in hexadecimal from 0x10 up: port 0 is 0000:10:00.0 and port
        // 15 is 0000:1f:00.0, with 0F as the last MAC byte. Each port thus has its own address and
        // MAC.
        std::snprintf(address, sizeof(address), "0000:%02x:00.0", 0x10 + i);
        std::snprintf(mac, sizeof(mac), "00:AA:00:D1:E0:%02X", i);
        // Extra keys are appended to the text of every port, after a line that already ends in a
        // newline, so a caller passes whole lines such as "wire_drop_next = 1\n".
        ports.push_back({address, mac, "g126", "wire = \"loopback\"\nautoneg_ms = 10\n" + keys});
    }
    DiagNodes nodes(ports);
    for (u32 i = 0; i < count && nodes.ok(); i++) {
        TEVO_ADAPTER_NODE* node = nodes.Open(i);
        // The first port that fails to open or start ends the loop, leaving later ports unopened;
        // the sixteen-port test therefore checks the node count before using the nodes.
        if (node == nullptr || DiagNodes::Start(node) != 0) {
            break;
        }
        // The launch reaches the set-up through this slot, so it must be filled before a test
        // launches. The set-up failure test empties it again to provoke an error.
        node->FunctionTable.SetupExternalLoopback = MultiSetupPlug;
    }
    return nodes;
}

// ---- the rotating exchange -----------------------------------------------------------------------------------

TEST(MultiExchange, TransmitOnlySendsReceiveOnlyDrainsUntilFiveAreSent) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    MultiRun run;
    run.Add(a, b, TEVO_MULTI_ADAPTER_ROLE_TX_ONLY);
    run.Add(b, a, TEVO_MULTI_ADAPTER_ROLE_RX_ONLY);
    run.params->PacketsToSend = 5;
    run.params->PacketSize = 300;
    run.params->VerifyReceiveData = TRUE;

    // The null data pointer with length 0 means the caller supplies no payload of its own.
    EXPECT_EQ(TevoStartMultiAdapterTxRx(run.params, nullptr, 0, nullptr, &run.stop), 0u);
    EXPECT_EQ(a->TestStatistics.PacketsSent, 5u);
    EXPECT_EQ(a->TestStatistics.PacketsReceived, 0u) << "a transmit-only row does not drain";
    EXPECT_EQ(b->TestStatistics.PacketsSent, 0u) << "a receive-only row does not send";
    // B drains after each of A's frames but the fifth, which ends the run.
    EXPECT_EQ(b->TestStatistics.PacketsReceived, 4u);
    EXPECT_EQ(b->TestStatistics.PacketsReceivedBad, 0u);
    EXPECT_EQ(b->TestStatistics.CompareErrors, 0u);
    // With VerifyReceiveData on, the four drained frames must have been compared; without this
    // check, zero compare errors could also mean that nothing was compared.
    EXPECT_GE(b->TestStatistics.CompareSuccesses, 4u);
}

TEST(MultiExchange, BothWaysOnTheCableAndTheFirstFrameMustBeForTheDrainingPort) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    {
        MultiRun run;
        run.Add(a, b, TEVO_MULTI_ADAPTER_ROLE_TXRX);
        run.Add(b, a, TEVO_MULTI_ADAPTER_ROLE_TXRX);
        run.params->PacketsToSend = 6;
        EXPECT_EQ(TevoStartMultiAdapterTxRx(run.params, nullptr, 0, nullptr, &run.stop), 0u);
        // Five full turns leave 5 frames sent and 5 received on each port. A's sixth frame meets
        // PacketsToSend and ends the run before B drains it or sends again, hence 6 against 5.
        EXPECT_EQ(a->TestStatistics.PacketsSent, 6u);
        EXPECT_EQ(b->TestStatistics.PacketsSent, 5u);
        EXPECT_EQ(b->TestStatistics.PacketsReceived, 5u);
        EXPECT_EQ(a->TestStatistics.PacketsReceived, 5u);
    }
    {
        // A sends to an address that is not B's: B's filter drops them or, when they arrive, the first
        // frame of the drain is not for B and the drain counts as bad.
        MultiRun run;
        const u8 elsewhere[6] = {0x00, 0xAA, 0x00, 0xD1, 0xF0, 0x01};
        // The entry is added directly because Add always takes the address from a partner node,
        // and this one belongs to neither port.
        ASSERT_EQ(TevoAddMultiAdapterEntry(a, elsewhere, TEVO_MULTI_ADAPTER_ROLE_TX_ONLY), 0u);
        run.Add(b, a, TEVO_MULTI_ADAPTER_ROLE_RX_ONLY);
        run.params->PacketsToSend = 4;
        EXPECT_EQ(TevoStartMultiAdapterTxRx(run.params, nullptr, 0, nullptr, &run.stop), 0u);
        // B counted 5 received frames in the block above on the same nodes, so 0 here also relies
        // on the counters being cleared between the two runs.
        EXPECT_EQ(b->TestStatistics.PacketsReceived, 0u);
    }
}

// A receive that reports more than the drain's 2048-byte buffer holds, as a frame longer than the
// buffer may.
HWA_STATUS (*g_MultiRealReceive)(HWA_ADAPTER_HANDLE, u32, void*, u32*, u32*) = nullptr;
// Calls the real receive first, so the buffer holds a true frame, and then overstates only the
// length. A drain that compared 6000 bytes would read past its 2048-byte buffer.
HWA_STATUS MultiReceiveReportingMore(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length, u32* status) {
    const HWA_STATUS result = g_MultiRealReceive(handle, queue, buffer, length, status);
    // Only a successful receive is altered; the answer for an empty queue or an error must reach
    // the drain as it was.
    if (result == 0) {
        *length = 6000;
    }
    return result;
}

TEST(MultiExchange, TheDrainLooksOnlyAtWhatItsBufferHolds) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    HWA_ADAPTER_FUNCTIONS* ops = &_HwaHandleToAdapterStructure(b->AdapterHandle)->Functions;
    // The real function is saved before the slot is replaced, since the replacement calls it
    // through this pointer. Only B's table is changed, as A does not drain in this test.
    g_MultiRealReceive = ops->ReceiveDataOnQueue;
    ops->ReceiveDataOnQueue = MultiReceiveReportingMore;
    MultiRun run;
    run.Add(a, b, TEVO_MULTI_ADAPTER_ROLE_TX_ONLY);
    run.Add(b, a, TEVO_MULTI_ADAPTER_ROLE_RX_ONLY);
    run.params->PacketsToSend = 3;
    // The frame size matches the length the hook reports, so the length alone gives the drain no
    // reason to reject the frame.
    run.params->PacketSize = 6000;
    run.params->VerifyReceiveData = TRUE;
    EXPECT_EQ(TevoStartMultiAdapterTxRx(run.params, nullptr, 0, nullptr, &run.stop), 0u);
    ops->ReceiveDataOnQueue = g_MultiRealReceive;
    EXPECT_EQ(a->TestStatistics.PacketsSent, 3u);
    EXPECT_EQ(b->TestStatistics.CompareErrors, 0u);
}

TEST(MultiExchange, RoleZeroIsNotPolledAPolledPortWithoutLinkEndsTheRun) {
    DiagNodes nodes = MultiCabledAndUnplugged();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_EQ(nodes.NodeCount(), 3u);
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_ADAPTER_NODE* idle = nodes.Node(2);
    {
        MultiRun run;
        run.Add(a, b, TEVO_MULTI_ADAPTER_ROLE_TX_ONLY);
        // The unplugged port sits between the two active rows, so the run has to step over it both
        // when polling links and when exchanging.
        run.Add(idle, a, 0);
        run.Add(b, a, TEVO_MULTI_ADAPTER_ROLE_RX_ONLY);
        run.params->PacketsToSend = 3;
        EXPECT_EQ(TevoStartMultiAdapterTxRx(run.params, nullptr, 0, nullptr, &run.stop), 0u);
        EXPECT_EQ(a->TestStatistics.PacketsSent, 3u);
        EXPECT_EQ(idle->TestStatistics.PacketsSent, 0u);
        EXPECT_EQ(TevoGetMultiAdapterList()[1].NoLink, 0u) << "the exchange leaves the marks alone";
    }
    {
        MultiRun run;
        // The first block left 3 sent frames on A. They are cleared here so that the 0 expected
        // below shows that this run sent nothing.
        ASSERT_EQ(TevoClearAdapterStatistics(a), 0u);
        run.Add(a, b, TEVO_MULTI_ADAPTER_ROLE_TX_ONLY);
        // The same unplugged port now has an active role, which is the only reason its missing
        // link is noticed.
        run.Add(idle, a, TEVO_MULTI_ADAPTER_ROLE_TXRX);
        run.params->PacketsToSend = 3;
        EXPECT_EQ(TevoStartMultiAdapterTxRx(run.params, nullptr, 0, nullptr, &run.stop), kMultiNoLink);
        EXPECT_EQ(a->TestStatistics.PacketsSent, 0u) << "nothing is sent without link on every polled row";
    }
}

TEST(MultiExchange, PacketSizeIsLimitedAndRunsThatCannotStartAnswerOne) {
    DiagNodes nodes = DiagNodes::Cabled();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    MultiRun run;
    run.Add(a, b, 0);
    run.Add(b, a, 0);
    run.params->PacketSize = 20000;
    EXPECT_EQ(TevoStartMultiAdapterTxRx(run.params, nullptr, 0, nullptr, &run.stop), HWA_PARAMETER_INVALID)
        << "no active row";
    // The limit is written back into the caller's parameters, 20000 becoming 12272, even though
    // the run is then refused for having no active row.
    EXPECT_EQ(run.params->PacketSize, 12272u);
    {
        // The caller's data goes after the headers: with them it would not fit the frame buffers.
        MultiRun active;
        // Constructing this second MultiRun cleared the list, so the role 0 rows added above are
        // gone and only these two active rows take part.
        active.Add(a, b, TEVO_MULTI_ADAPTER_ROLE_TXRX);
        active.Add(b, a, TEVO_MULTI_ADAPTER_ROLE_TXRX);
        active.params->PacketsToSend = 2;
        std::vector<u8> data(TEVO_MAX_FRAME_SIZE, 0xA5);
        EXPECT_EQ(TevoStartMultiAdapterTxRx(active.params, nullptr, TEVO_MAX_FRAME_SIZE, data.data(), &active.stop),
                  HWA_PARAMETER_INVALID);
        EXPECT_EQ(a->TestStatistics.PacketsSent, 0u);
    }

    TevoGetMultiAdapterList()[1].Node = nullptr;
    EXPECT_EQ(_TevoStartMultipleAdapterTxRx(run.params, nullptr, 0, nullptr, &run.stop), HWA_PARAMETER_INVALID)
        << "a row without node";
    EXPECT_EQ(_TevoStartMultipleAdapterTxRx(nullptr, nullptr, 0, nullptr, &run.stop), HWA_PARAMETER_INVALID);
}

// ---- external loopback and the lock-step --------------------------------------------------------------------

TEST(MultiLockstep, SixteenPluggedPortsInTurnRoleZeroSkipped) {
    DiagNodes nodes = MultiPluggedPorts(16);
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    ASSERT_EQ(nodes.NodeCount(), 16u);
    MultiRun run;
    for (u32 i = 0; i < 16; i++) {
        // Each row is its own partner, because a loopback plug returns a port's frames to that
        // same port.
        run.Add(nodes.Node(i), nodes.Node(i), i == 1 ? 0u : TEVO_MULTI_ADAPTER_ROLE_TXRX);
    }
    run.params->PacketsToSend = 3;
    run.params->PacketsToReceive = 3;
    run.params->VerifyReceiveData = TRUE;
    // A value left over in the stop flag before the launch must not end the run: all the counts
    // below need it to reach the third round.
    run.stop = 7;
    EXPECT_EQ(TevoLaunchMultiAdapterExternalLoopback(run.params, HWA_LOOPBACK_EXTERNAL, &run.stop), 0u);
    // Row 0 reaches both targets first, in the third round.
    EXPECT_EQ(nodes.Node(0)->TestStatistics.PacketsSent, 3u);
    EXPECT_EQ(nodes.Node(0)->TestStatistics.PacketsReceived, 3u);
    EXPECT_EQ(nodes.Node(1)->TestStatistics.PacketsSent, 0u) << "role 0 is skipped";
    for (u32 i = 2; i < 16; i++) {
        // Two full rounds give each active row 2 frames. Row 0 opens the third round, reaches 3
        // sent and 3 received, and the run ends before row 2 gets its next turn.
        EXPECT_EQ(nodes.Node(i)->TestStatistics.PacketsSent, 2u) << i;
        EXPECT_EQ(nodes.Node(i)->TestStatistics.PacketsReceived, 2u) << i;
        EXPECT_EQ(nodes.Node(i)->TestStatistics.CompareErrors, 0u) << i;
        EXPECT_EQ(TevoGetMultiAdapterList()[i].NoLink, 0u) << i;
    }
}

TEST(MultiLockstep, LostFramesGoOnAndOnlyTheLastExchangeDecides) {
    struct Case {
        const char* name;
        std::string keys;
        HWA_STATUS expected;
        u64 received;
    };
    // Three frames are sent in both cases. Losing the first leaves 2 received and a good last
    // exchange, so the run answers 0; a drop count of 100 outlasts all three, so the last exchange
    // fails too and its status is returned.
    const Case cases[] = {
        {"first frame lost", "wire_drop_next = 1\n", 0u, 2u},
        {"every frame lost", "wire_drop_next = 100\n", HWA_PARAMETER_INVALID, 0u},
    };
    for (const Case& c : cases) {
        // Each case opens new ports, so the drop count and the statistics start afresh.
        DiagNodes nodes = MultiPluggedPorts(1, c.keys);
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        MultiRun run;
        run.Add(node, node, TEVO_MULTI_ADAPTER_ROLE_TXRX);
        run.params->PacketsToSend = 3;
        run.params->PacketsToReceive = 0; // no receive target: the run ends on the transmit target
        EXPECT_EQ(TevoLaunchMultiAdapterExternalLoopback(run.params, HWA_LOOPBACK_EXTERNAL, &run.stop), c.expected)
            << c.name;
        EXPECT_EQ(node->TestStatistics.PacketsSent, 3u) << c.name;
        EXPECT_EQ(node->TestStatistics.PacketsReceived, c.received) << c.name;
    }
}

// A frame that comes back altered was still received: it counts toward the receive target, so the run
// ends at its targets, and the run's verdict is the failed validation even when later frames matched.
// The port's transmissions go out through a copy whose byte 60 is flipped for the chosen frame; the
// hook stops the run after 20 frames should it keep going.
HWA_ADAPTER_FUNCTIONS g_multiPlainFunctions{};
// Counted from 1, because the hook increments its frame counter before comparing; 0 would select
// no frame.
u32 g_multiAlterFrame = 0;
u32 g_multiFramesOut = 0;
s32* g_multiStop = nullptr;
HWA_STATUS MultiAlteringTransmit(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, void* options) {
    // The change is made on a copy so that the engine's own frame stays intact and the returned
    // frame really differs from what was sent.
    std::vector<u8> copy(static_cast<u8*>(data), static_cast<u8*>(data) + size);
    if (++g_multiFramesOut == g_multiAlterFrame) {
        // The frame must be longer than 60 bytes, which the test's PacketSize of 300 provides. An
        // XOR with a non-zero value always changes the byte.
        copy[60] ^= 0x5A;
    }
    if (g_multiFramesOut >= 20) {
        *g_multiStop = 1;
    }
    return g_multiPlainFunctions.TransmitDataOnQueue(handle, queue, copy.data(), size, options);
}

TEST(MultiLockstep, AnAlteredFrameCountsAsReceivedAndFailsTheRun) {
    // Altering frame 1 leaves two good frames after it, so the failure must outlive later matches;
    // altering frame 3 makes the last exchange itself the bad one.
    for (u32 alter : {1u, 3u}) {
        SCOPED_TRACE(alter);
        DiagNodes nodes = MultiPluggedPorts(1);
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        TEVO_ADAPTER_NODE* node = nodes.Node(0);
        MultiRun run;
        run.Add(node, node, TEVO_MULTI_ADAPTER_ROLE_TXRX);
        run.params->PacketsToSend = 3;
        run.params->PacketsToReceive = 3;
        run.params->VerifyReceiveData = TRUE;
        run.params->PacketSize = 300;
        HWA_ADAPTER_FUNCTIONS& functions = _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
        // This first run, still without the hook, puts the port into external loopback. The
        // lock-step can then be called directly below, without a set-up between the hook and the
        // frames it counts.
        ASSERT_EQ(TevoLaunchMultiAdapterExternalLoopback(run.params, HWA_LOOPBACK_EXTERNAL, &run.stop), 0u)
            << "the plugs are up";
        // The whole table is copied before the slot is replaced; copied afterwards, it would hold
        // the hook, which would then call itself without end.
        g_multiPlainFunctions = functions;
        g_multiAlterFrame = alter;
        g_multiFramesOut = 0;
        g_multiStop = &run.stop;
        functions.TransmitDataOnQueue = MultiAlteringTransmit;
        // The launch above already sent and received frames on this node, so its counts are wiped
        // before the measured run.
        node->TestStatistics = {};
        EXPECT_EQ(_TevoGenericMultiTransmitAndReceiveLockStep(run.params, &run.stop), 0x486B701Au);
        functions.TransmitDataOnQueue = g_multiPlainFunctions.TransmitDataOnQueue;
        // The hook sets the flag at its 20th frame, so a 0 shows that the run ended by itself. The
        // receive target of 3 was met by 2 good frames and the altered one.
        EXPECT_EQ(run.stop, 0) << "the run ended at its targets";
        EXPECT_EQ(node->TestStatistics.PacketsSent, 3u);
        EXPECT_EQ(node->TestStatistics.PacketsReceived, 2u) << "the altered frame is no good frame";
        EXPECT_EQ(node->TestStatistics.CompareErrors, 1u);
    }
}

TEST(MultiLockstep, EveryRowIsPolledAndTheFirstWithoutLinkIsMarked) {
    DiagNodes nodes = MultiCabledAndUnplugged();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* a = nodes.Node(0);
    TEVO_ADAPTER_NODE* b = nodes.Node(1);
    TEVO_ADAPTER_NODE* idle = nodes.Node(2);
    MultiRun run;
    run.Add(a, b, TEVO_MULTI_ADAPTER_ROLE_TXRX);
    run.Add(idle, a, 0);
    run.Add(b, a, TEVO_MULTI_ADAPTER_ROLE_TXRX);
    run.params->PacketsToSend = 2;
    // The lock-step is called directly, so the cabled ports are not put through the loopback
    // set-up first.
    EXPECT_EQ(_TevoGenericMultiTransmitAndReceiveLockStep(run.params, &run.stop), kMultiNoLink);
    // Row 0 is polled before the unplugged row and has link, so it stays unmarked.
    EXPECT_EQ(TevoGetMultiAdapterList()[0].NoLink, 0u);
    EXPECT_EQ(TevoGetMultiAdapterList()[1].NoLink, 1u) << "role 0 is polled by the lock-step";
    EXPECT_EQ(a->TestStatistics.PacketsSent, 0u) << "no exchange";
}

TEST(MultiLockstep, SetUpFailuresAndArgumentsBeforeTheRun) {
    DiagNodes nodes = MultiPluggedPorts(2);
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* first = nodes.Node(0);
    TEVO_ADAPTER_NODE* second = nodes.Node(1);
    MultiRun run;
    // The MultiRun constructor has just emptied the list. This case has its own status, distinct
    // from the one for missing arguments checked below.
    EXPECT_EQ(_TevoLaunchMultipleAdapterExternalLoopback(run.params, HWA_LOOPBACK_EXTERNAL, &run.stop),
              0xC86B600Eu)
        << "empty list";
    run.Add(first, first, TEVO_MULTI_ADAPTER_ROLE_TXRX);
    run.Add(second, second, TEVO_MULTI_ADAPTER_ROLE_TXRX);
    EXPECT_EQ(_TevoLaunchMultipleAdapterExternalLoopback(nullptr, HWA_LOOPBACK_EXTERNAL, &run.stop),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoLaunchMultipleAdapterExternalLoopback(run.params, HWA_LOOPBACK_EXTERNAL, nullptr),
              HWA_PARAMETER_INVALID);

    EXPECT_EQ(_TevoCallSetupExternalLoopback(nullptr, HWA_LOOPBACK_EXTERNAL, run.params), HWA_PARAMETER_INVALID);
    // Only the second row loses its set-up function, so the launch gets past the first row before
    // it fails.
    second->FunctionTable.SetupExternalLoopback = nullptr;
    EXPECT_EQ(_TevoCallSetupExternalLoopback(second, HWA_LOOPBACK_EXTERNAL, run.params), HWA_NOT_IMPLEMENTED);
    // With a target of one frame, a launch that went on after the failed set-up would show up in
    // the first port's sent count.
    run.params->PacketsToSend = 1;
    EXPECT_EQ(_TevoLaunchMultipleAdapterExternalLoopback(run.params, HWA_LOOPBACK_EXTERNAL, &run.stop),
              HWA_NOT_IMPLEMENTED)
        << "the second row's empty slot stops the launch";
    EXPECT_EQ(first->TestStatistics.PacketsSent, 0u) << "no exchange after a failed set-up";
}

} // namespace
