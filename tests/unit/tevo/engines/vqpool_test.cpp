// The queue-steering engines on g124-class nodes in MAC loopback: the Vqpool set-up and test, the DCE
// arbiter test and the multi-queue receiver.
//
// The g124 has 4 pools of one queue with RSS inside a pool, the g125 8 pools of two queues without, the
// g126 8 pools of one queue with; the g125 alone has the DCE arbiter. Faults come from the model's
// `vqpool_fault` and `dce_fault` knobs or from device operations replaced in the adapter's table.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "diag_nodes.h"
#include "host_thread.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevodiag_vqpool.h"

namespace {

using kestrup_test::DiagLinkSettings;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

constexpr HWA_STATUS kVqpoolFailed = 0x486B701Au;
// The pool-mode bits of the MRQC register (0x5818): 011b while the pools are on.
constexpr u32 kVqpoolModeRegister = 0x5818u;
constexpr u32 kVqpoolModeMask = 0x7u;

// Operations replaced in an adapter's table, and what they saw.
struct VqpoolSpy {
    HWA_ADAPTER_FUNCTIONS* ops = nullptr;
    HWA_STATUS (*getReceiveCount)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
    HWA_STATUS (*setDce)(HWA_ADAPTER_HANDLE, BOOLEAN, u32*) = nullptr;
    HWA_STATUS (*setTransmitUnit)(HWA_ADAPTER_HANDLE, BOOLEAN) = nullptr;
    TEVO_ADAPTER_NODE* node = nullptr;
    std::vector<std::array<u8, 6>> records; // the pool records as the transmit unit came on
    std::vector<BOOLEAN> dceCalls;
    HWA_STATUS (*receiveOnQueue)(HWA_ADAPTER_HANDLE, u32, void*, u32*, u32*) = nullptr;
    u32 receives = 0;
    u32 countCalls = 0;
    u32 stopAfter = 0;
    s32* stop = nullptr;
};
VqpoolSpy g_VqpoolSpy;

// Four pools of two queues with RSS inside a pool.
HWA_STATUS VqpoolFourPoolsOfTwo(HWA_ADAPTER_HANDLE, u32* pools, u32* queuesPerPool, u8* rssInPool) {
    *pools = 4;
    *queuesPerPool = 2;
    *rssInPool = 1;
    return 0;
}

// A layout whose record table does not fit 32 bits: 65537 pools of 65536 queues.
HWA_STATUS VqpoolOverflowingLayout(HWA_ADAPTER_HANDLE, u32* pools, u32* queuesPerPool, u8* rssInPool) {
    *pools = 0x10001u;
    *queuesPerPool = 0x10000u;
    *rssInPool = 1;
    return 0;
}

// Copies the node's pool records when the test turns the transmit unit on, right after making them.
HWA_STATUS VqpoolRecordingTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    const auto* records = static_cast<const TEVO_QUEUE_RECORD*>(g_VqpoolSpy.node->PoolRecords);
    if (enable && records != nullptr && g_VqpoolSpy.records.empty()) {
        for (u32 i = 0; i < 8; i++) {
            std::array<u8, 6> a{};
            std::memcpy(a.data(), records[i].MacAddress, 6);
            g_VqpoolSpy.records.push_back(a);
        }
    }
    return g_VqpoolSpy.setTransmitUnit(handle, enable);
}

HWA_STATUS VqpoolRefuseRss(HWA_ADAPTER_HANDLE, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}

// The arbiter refuses to come on but goes off as asked.
HWA_STATUS VqpoolRefuseDce(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, u32* classes) {
    g_VqpoolSpy.dceCalls.push_back(enable);
    if (enable) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return g_VqpoolSpy.setDce(handle, enable, classes);
}

// Counts the receiver's looks at a queue and asks it to stop after g_VqpoolSpy.stopAfter of them.
HWA_STATUS VqpoolCountingReceiveCount(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    if (++g_VqpoolSpy.countCalls >= g_VqpoolSpy.stopAfter) {
        std::atomic_ref<s32>(*g_VqpoolSpy.stop).store(1);
    }
    return g_VqpoolSpy.getReceiveCount(handle, queue, count);
}

// Hands the first frame over with its destination spoilt, so that the address check refuses it; the
// frames after it arrive as sent.
HWA_STATUS VqpoolSpoilFirstFrame(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length, u32* status) {
    const HWA_STATUS result = g_VqpoolSpy.receiveOnQueue(handle, queue, buffer, length, status);
    if (result == 0 && buffer != nullptr && g_VqpoolSpy.receives++ == 0) {
        static_cast<u8*>(buffer)[0] ^= 0x02;
    }
    return result;
}

BOOLEAN VqpoolNoLink(TEVO_NODE, TEVO_STOP_FLAG, u32, BOOLEAN, u32) {
    return FALSE;
}

class VqpoolTest : public testing::Test {
  protected:
    void SetUp() override {
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
        params = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(params, nullptr);
        params->PacketSize = 128;
        params->TxPacketPacingDisabled = TRUE;
        g_VqpoolSpy = VqpoolSpy{};
    }
    void Open(const std::string& chip, const std::string& keys = "") {
        nodes.reset();
        nodes.emplace(std::vector<DiagPort>{{"0000:03:00.0", "00:AA:00:D1:A0:00", chip, keys}});
        ASSERT_TRUE(nodes->ok()) << nodes->error();
        // A machine of its own starts the host afresh: the capture and the mask go on again.
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
        node = nodes->Open(0);
        ASSERT_NE(node, nullptr) << nodes->error();
        ASSERT_EQ(DiagNodes::Start(node), 0u);
        ASSERT_EQ(DiagNodes::SetLoopback(node, HWA_LOOPBACK_MAC), 0u);
        ops = &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
        g_VqpoolSpy.ops = ops;
        (void)hwahost::sim::TakeDebugOutput();
    }
    void TearDown() override {
        if (params != nullptr) {
            HwaFreeMemory(params, __FILE__, __LINE__);
        }
        nodes.reset();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
    }
    u32 PoolMode() const {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(node->AdapterHandle, kVqpoolModeRegister, &value), 0u);
        return value & kVqpoolModeMask;
    }
    static bool Has(const std::string& output, const std::string& text) {
        return output.find(text) != std::string::npos;
    }

    std::optional<DiagNodes> nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
    HWA_ADAPTER_FUNCTIONS* ops = nullptr;
    TEVO_TXRX_PARAMETERS* params = nullptr;
    HWA_LINK_SETTINGS loopback = DiagLinkSettings(HWA_LOOPBACK_MAC);
    s32 stop = 0;
};

// ---- where a pool's frames belong ------------------------------------------------------------------------

TEST(VqpoolExpectedQueue, FirstQueueOfThePoolOrThePoolItself) {
    const struct {
        u32 k, pools, queuesPerPool;
        u8 rssInPool;
        u32 queue;
    } cases[] = {
        {0, 8, 2, 1, 0}, {3, 8, 2, 1, 6},  {11, 8, 2, 1, 6}, // (k mod P) x Q
        {3, 8, 2, 0, 3}, {11, 8, 2, 0, 3}, {5, 4, 1, 1, 1},  // k mod P
        {7, 1, 1, 1, 0}, {7, 0, 4, 1, 0},                    // one pool, or a family reporting none
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoVqpoolExpectedQueue(c.k, c.pools, c.queuesPerPool, c.rssInPool), c.queue)
            << "k " << c.k << " P " << c.pools << " Q " << c.queuesPerPool << " flag " << u32(c.rssInPool);
    }
}

// ---- set-up -----------------------------------------------------------------------------------------------

TEST_F(VqpoolTest, SetupReportsTheLayoutAndProgramsEveryPoolAddress) {
    const struct {
        const char* chip;
        u32 count, pools, queuesPerPool;
        u8 rssInPool;
    } chips[] = {{"g124", 16, 4, 1, 1}, {"g125", 24, 8, 2, 0}, {"g126", 24, 8, 1, 1}};
    for (const auto& c : chips) {
        SCOPED_TRACE(c.chip);
        Open(c.chip);
        u32 count = 0;
        u32 pools = 0;
        u32 queuesPerPool = 0;
        u8 rssInPool = 9;
        node->FunctionTable.SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest;
        ASSERT_EQ(TevoSetupVqpoolForTest(node, &count, &pools, &queuesPerPool, &rssInPool, 1), 0u);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(pools, c.pools);
        EXPECT_EQ(queuesPerPool, c.queuesPerPool);
        EXPECT_EQ(rssInPool, c.rssInPool);
        EXPECT_EQ(PoolMode(), 3u);
        u8 own[6] = {};
        ASSERT_EQ(HwaReadAdapterMacAddress(node->AdapterHandle, own), 0u);
        for (u32 i = 0; i < count; i++) {
            u8 expected[6] = {};
            ASSERT_EQ(HwaDeriveMacAddress(own, i, expected), 0u);
            u8 address[6] = {};
            u32 pool = 99;
            u8 valid = 0;
            ASSERT_EQ(HwaGetReceiveAddress(node->AdapterHandle, i, address, &pool, &valid), 0u);
            EXPECT_EQ(std::memcmp(address, expected, 6), 0) << "entry " << i;
            EXPECT_EQ(valid, 1) << "entry " << i;
            EXPECT_EQ(pool, i % c.pools) << "entry " << i;
        }
        // Off again: the pools go, queue 0 is selected both ways.
        EXPECT_EQ(TevoSetupVqpoolForTest(node, &count, nullptr, nullptr, nullptr, 0), 0u);
        EXPECT_EQ(PoolMode(), 0u);
        EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), 0u);
        EXPECT_EQ(HwaGetCurrentTxQueue(node->AdapterHandle), 0u);
    }
}

// With fewer addresses than pools only those are programmed; the others keep what they held.
TEST_F(VqpoolTest, ConfigureProgramsOnlyTheCountGiven) {
    Open("g126");
    const u8 base[6] = {0x02, 0x11, 0x20, 0x33, 0x44, 0x55};
    const u8 marker[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    ASSERT_EQ(HwaSetReceiveAddress(node->AdapterHandle, const_cast<u8*>(marker), 3), 0u);
    EXPECT_EQ(_TevoGenericConfigureVqpool(node, const_cast<u8*>(base), 3, 1), 0u);
    u8 address[6] = {};
    for (u32 i = 1; i < 3; i++) {
        u8 expected[6] = {};
        ASSERT_EQ(HwaDeriveMacAddress(base, i, expected), 0u);
        ASSERT_EQ(HwaGetReceiveAddress(node->AdapterHandle, i, address, nullptr, nullptr), 0u);
        EXPECT_EQ(std::memcmp(address, expected, 6), 0) << "entry " << i;
    }
    ASSERT_EQ(HwaGetReceiveAddress(node->AdapterHandle, 3, address, nullptr, nullptr), 0u);
    EXPECT_EQ(std::memcmp(address, marker, 6), 0);
    ASSERT_EQ(HwaGetReceiveAddress(node->AdapterHandle, 0, address, nullptr, nullptr), 0u);
    EXPECT_NE(std::memcmp(address, base, 6), 0) << "entry 0 stays the adapter's own";
    // More addresses than the adapter has: none is programmed, the pools still come on.
    EXPECT_EQ(_TevoGenericConfigureVqpool(node, const_cast<u8*>(marker), 25, 1), 0u);
    ASSERT_EQ(HwaGetReceiveAddress(node->AdapterHandle, 1, address, nullptr, nullptr), 0u);
    EXPECT_NE(std::memcmp(address, marker, 6), 0);
    EXPECT_EQ(PoolMode(), 3u);
}

// ---- the Vqpool test ------------------------------------------------------------------------------------

TEST_F(VqpoolTest, EveryPoolsFramesArriveOnItsQueue) {
    for (const char* chip : {"g124", "g125", "g126"}) {
        SCOPED_TRACE(chip);
        Open(chip);
        node->FunctionTable.SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest;
        EXPECT_EQ(_TevoGenericTestVqpool(node, params, &loopback, &stop), 0u);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "Running Vqpool support test\n")) << out;
        EXPECT_TRUE(Has(out, "Vqpool support test passed.\n")) << out;
        EXPECT_FALSE(Has(out, "Can't reconfigure")) << out;
        // The pools are off again and the records gone.
        EXPECT_EQ(node->PoolRecords, nullptr);
        EXPECT_EQ(PoolMode(), 0u);
        EXPECT_EQ(node->TestStatistics.PacketsSent, u64{TEVO_VQPOOL_FRAMES});
    }
}

// With four pools of two queues and RSS inside a pool, pool k's address sits in the record of queue 2k,
// where the receive check looks for it; the other records stay empty. (The model's eight pools of one
// queue then put pool 1's frame on queue 1, not 2: the test fails there.)
TEST_F(VqpoolTest, PoolAddressesSitInTheRecordOfTheirPoolsFirstQueue) {
    Open("g126");
    node->FunctionTable.SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest;
    ops->GetVqpoolQueueLayout = VqpoolFourPoolsOfTwo;
    g_VqpoolSpy.node = node;
    g_VqpoolSpy.setTransmitUnit = ops->SetTransmitUnit;
    ops->SetTransmitUnit = VqpoolRecordingTransmitUnit;
    EXPECT_EQ(_TevoGenericTestVqpool(node, params, &loopback, &stop), kVqpoolFailed);
    EXPECT_EQ(params->RxQueueNumber, 2u) << "pool 1's frame was expected on queue (1 mod 4) x 2";
    ASSERT_EQ(g_VqpoolSpy.records.size(), 8u);
    for (u32 q = 0; q < 8; q++) {
        std::array<u8, 6> expected{};
        if (q % 2 == 0) {
            ASSERT_EQ(HwaDeriveMacAddress(node->MacAddress, q / 2, expected.data()), 0u);
        }
        EXPECT_EQ(g_VqpoolSpy.records[q], expected) << "record " << q;
    }
    EXPECT_EQ(node->PoolRecords, nullptr);
}

// The model puts pool p's frames on the next pool's queue: the first frame for pool 0 is missing.
TEST_F(VqpoolTest, FramesOnTheWrongPoolsQueueFail) {
    Open("g126", "vqpool_fault = true\n");
    node->FunctionTable.SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest;
    EXPECT_EQ(_TevoGenericTestVqpool(node, params, &loopback, &stop), kVqpoolFailed);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Packet was not received or bad packet on expected queue in Vqpool test.\n")) << out;
    EXPECT_FALSE(Has(out, "Vqpool support test passed")) << out;
    EXPECT_EQ(node->TestStatistics.PacketsSent, 1u);
    EXPECT_EQ(node->PoolRecords, nullptr);
    EXPECT_EQ(PoolMode(), 0u);
}

// A family that cannot switch the pools on ends the test with its status before anything is sent; an
// empty set-up slot answers "Not Implemented".
TEST_F(VqpoolTest, ASetupFailureEndsTheTest) {
    Open("g126");
    node->FunctionTable.SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest;
    ops->EnableRss = VqpoolRefuseRss;
    EXPECT_EQ(_TevoGenericTestVqpool(node, params, &loopback, &stop), HWA_NOT_IMPLEMENTED);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Running Vqpool support test\n")) << out;
    EXPECT_FALSE(Has(out, "passed")) << out;
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
    EXPECT_EQ(node->PoolRecords, nullptr);

    node->FunctionTable.SetupVqpoolForTest = nullptr;
    EXPECT_EQ(_TevoGenericTestVqpool(node, params, &loopback, &stop), HWA_NOT_IMPLEMENTED);
}

// A layout too large to hold is refused before any record is written, and the pools still go off.
TEST_F(VqpoolTest, ALayoutTooLargeForTheRecordTableIsRefused) {
    Open("g124");
    ops->GetVqpoolQueueLayout = VqpoolOverflowingLayout;
    EXPECT_EQ(_TevoGenericTestVqpool(node, params, &loopback, &stop), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(node->PoolRecords, nullptr);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
}

// ---- the DCE test
// ------------------------------------------------------------------------------------------

TEST_F(VqpoolTest, DceClassesArriveOnTheirQueues) {
    Open("g125");
    EXPECT_EQ(_TevoGenericTestDce(node, params, &loopback, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Running DCE Arbiter test\n")) << out;
    EXPECT_FALSE(Has(out, "DCE arbiter test.")) << out;
    EXPECT_EQ(params->PacketFormat, 0xFFFFFFFFFF190001ull);
    EXPECT_EQ(params->TxQueueNumber, TEVO_QUEUE_ROTATE);
    EXPECT_EQ(params->RxQueueNumber, 2u) << "class 1 of 2 ran last, on queue 1 x 2";
    EXPECT_EQ(node->TestStatistics.PacketsSent, u64{2 * TEVO_DCE_ROUNDS});
    // The arbiter went off again, and the offload mode with it.
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
}

// The model ignores the priority: class 1's first frame stays on queue 0 and the test ends there.
TEST_F(VqpoolTest, DceFailsWhenAClassMissesItsQueue) {
    Open("g125", "dce_fault = true\n");
    EXPECT_EQ(_TevoGenericTestDce(node, params, &loopback, &stop), kVqpoolFailed);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Packet was not received on expected queue in DCE arbiter test.\n")) << out;
    EXPECT_EQ(node->TestStatistics.PacketsSent, 2u);
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
}

// A frame refused by the address check does not end the test, but its failure stays the verdict after
// every later frame arrived.
TEST_F(VqpoolTest, DceKeepsARefusedFramesFailureThroughLaterGoodFrames) {
    Open("g125");
    g_VqpoolSpy.receiveOnQueue = ops->ReceiveDataOnQueue;
    ops->ReceiveDataOnQueue = VqpoolSpoilFirstFrame;
    EXPECT_EQ(_TevoGenericTestDce(node, params, &loopback, &stop), kVqpoolFailed);
    EXPECT_EQ(node->TestStatistics.PacketsSent, u64{2 * TEVO_DCE_ROUNDS}) << "the test went on to the end";
    EXPECT_GT(g_VqpoolSpy.receives, 1u);
}

// An arbiter that refuses ends the test with its status; it is switched off all the same.
TEST_F(VqpoolTest, DceArbiterRefusalIsReturnedAndTheArbiterSwitchedOff) {
    Open("g125");
    g_VqpoolSpy.setDce = ops->SetDceArbiterMode;
    ops->SetDceArbiterMode = VqpoolRefuseDce;
    EXPECT_EQ(_TevoGenericTestDce(node, params, &loopback, &stop), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(g_VqpoolSpy.dceCalls, (std::vector<BOOLEAN>{TRUE, FALSE}));
    EXPECT_FALSE(Has(hwahost::sim::TakeDebugOutput(), "Running DCE Arbiter test"));
    EXPECT_EQ(node->TestStatistics.PacketsSent, 0u);
}

// ---- the multi-queue receiver ----------------------------------------------------------------------------

// Frames wait on pools 0 to 3 (k + 1 on pool k); queues 0, 1 and 3 are in use. The receiver drains those,
// skips queue 2, and stops when asked.
TEST_F(VqpoolTest, MultiQueueReceiveDrainsTheQueuesInUse) {
    Open("g126");
    ASSERT_EQ(_TevoGenericConfigureVqpool(node, NULL, 8, 1), 0u);
    ASSERT_EQ(DiagNodes::Start(node), 0u);
    ASSERT_EQ(DiagNodes::SetLoopback(node, HWA_LOOPBACK_MAC), 0u);
    for (u32 k = 0; k < 4; k++) {
        u8 destination[6] = {};
        ASSERT_EQ(HwaDeriveMacAddress(node->MacAddress, k, destination), 0u);
        for (u32 n = 0; n <= k; n++) {
            ASSERT_EQ(DiagNodes::Send(node, DiagNodes::Frame(node, destination, 100, static_cast<u8>(n))),
                      0u);
        }
    }
    DiagNodes::AdvanceMs(5);
    for (u32 q : {0u, 1u, 3u}) {
        ASSERT_EQ(TevoEnableMultiQueueReceive(node, q), 0u);
    }
    g_VqpoolSpy.getReceiveCount = ops->GetReceiveResourceCountOnQueue;
    g_VqpoolSpy.stopAfter = 6; // two visits of each queue in use
    g_VqpoolSpy.stop = &stop;
    ops->GetReceiveResourceCountOnQueue = VqpoolCountingReceiveCount;
    (void)hwahost::sim::TakeDebugOutput();

    EXPECT_EQ(TevoMultiQueueReceive(node, nullptr, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(TevoGetQueueReceiveCount(node, 0), 1u);
    EXPECT_EQ(TevoGetQueueReceiveCount(node, 1), 2u);
    EXPECT_EQ(TevoGetQueueReceiveCount(node, 2), 0u);
    EXPECT_EQ(TevoGetQueueReceiveCount(node, 3), 4u);
    EXPECT_TRUE(Has(out, "Entering _TevoGenericMultiQueueReceive\n")) << out;
    EXPECT_TRUE(Has(out, "Attempting receive on queue 3\n")) << out;
    EXPECT_TRUE(Has(out, "Queue 1 has 2 packets\n")) << out;
    EXPECT_TRUE(Has(out, "Queue 3 has 4 packets\n")) << out;
    EXPECT_TRUE(Has(out, "Skipping receive on queue 2 - it's not marked in use\n")) << out;
    EXPECT_FALSE(Has(out, "Queue 2 has")) << out;
    EXPECT_EQ(g_VqpoolSpy.countCalls, 6u);
    EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), 0u);
}

// With no queue in use the receiver only skips, until it is stopped, and reports no failure.
TEST_F(VqpoolTest, MultiQueueReceiveWithNoQueueInUseSkipsUntilStopped) {
    Open("g126");
    const u32 queues = HwaGetReceiveQueueCount(node->AdapterHandle);
    ASSERT_EQ(TevoEnableMultiQueueReceive(node, TEVO_MULTI_QUEUE_DISABLE_ALL), 0u);
    (void)hwahost::sim::TakeDebugOutput();
    std::string seen; // the stopper's until it is joined
    kestrup_test::HostThread stopper([&] {
        const std::string last = "Skipping receive on queue " + std::to_string(queues - 1);
        // Stops once the receiver has skipped every queue twice (looking every virtual millisecond).
        (void)kestrup_test::HostThread::WaitFor([&] {
            seen += hwahost::sim::TakeDebugOutput();
            const std::size_t first = seen.find(last);
            return first != std::string::npos && seen.find(last, first + 1) != std::string::npos;
        });
        std::atomic_ref<s32>(stop).store(1);
    });
    const HWA_STATUS status = _TevoGenericMultiQueueReceive(node, &stop);
    stopper.Join();
    seen += hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(Has(seen, "Skipping receive on queue 0 - it's not marked in use\n")) << seen;
    EXPECT_FALSE(Has(seen, "Attempting receive")) << seen;
}

// Without link (the family's link wait never finds it) the receiver gives up before receiving.
TEST_F(VqpoolTest, MultiQueueReceiveWithoutLinkQuits) {
    Open("g126");
    node->FunctionTable.WaitForLink = VqpoolNoLink;
    ASSERT_EQ(TevoEnableMultiQueueReceive(node, 0), 0u);
    EXPECT_EQ(TevoMultiQueueReceive(node, nullptr, &stop), HWA_ADAPTER_NO_LINK);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "_TevoGenericMultiQueueReceive quitting due to no link\n")) << out;
    EXPECT_FALSE(Has(out, "Attempting receive")) << out;
    EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), 0u);
}

} // namespace
