// The IEEE 1588 tests on two cabled g126 nodes and on one node in MAC loopback.
//
// The slave runs on the test's thread against a scripted master: node B sends the master's frames with
// the library's own _TevoSendTimesyncMessage, one each time the slave finds its queue empty, and the
// slave's stamp operations hand out the script's T2 and T3 in place of the clock's, so the exchanges
// have exact time stamps. The master runs one round on the test's thread, and node B collects what it
// sent. Faults come from the model's `tsync_tx_stamp_lost` and `tsync_rx_sequence_fault` knobs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "host_thread.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_tsync.h"

namespace {

using kestrup_test::DiagLinkSettings;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;
using kestrup_test::HostThread;

// One exchange of the scripted master: its Sync time and Delay_Req arrival (T1, T4, in the frames) and
// the slave's stamps (T2 for the Sync, T3 for the Delay_Req).
struct TsyncExchange {
    u64 t1, t2, t3, t4;
    bool wrongResponseId = false; // the Delay_Resp carries another sequence id
};

// A received frame's IEEE 1588 message type and sequence id (header at 14, the id low byte first).
struct TsyncSeen {
    u8 type;
    u16 sequenceId;
    u64 payload;
};
std::optional<TsyncSeen> TsyncParse(const std::vector<u8>& f) {
    if (f.size() < 14 + TEVO_PTP_HEADER_BYTES || f[12] != 0x88 || f[13] != 0xF7) {
        return std::nullopt;
    }
    TsyncSeen seen{f[14], static_cast<u16>(f[44] | f[45] << 8), 0};
    // Ethernet, IEEE 1588, IPv4 (20 bytes), TCP (20 bytes), then the 8-byte payload.
    const std::size_t payload = 14 + TEVO_PTP_HEADER_BYTES + 20 + 20;
    if (f.size() >= payload + 8) {
        std::memcpy(&seen.payload, f.data() + payload, 8);
    }
    return seen;
}

// What the wrapped operations of the node under test share with the test.
struct TsyncRig {
    HWA_ADAPTER_FUNCTIONS real{};
    TEVO_ADAPTER_NODE* master = nullptr; // node B, the scripted master
    TEVO_TIMESYNC_PARAMETERS masterParams{};
    std::vector<std::pair<u8, u16>> pending; // frames still to send: type and sequence id
    std::map<u16, TsyncExchange> exchanges;  // by sequence id
    std::optional<TsyncSeen> last;           // the last frame the node under test received
    TEVO_STOP_FLAG stop = nullptr;
    u32 idle = 0;
    u32 receiveCalls = 0;
    u32 stopAfterReceives = 0; // 0: stop once the script is done and the queue stays empty
    // The next exchange's Sync arrives while the slave handles a Delay_Resp, after it read the stamps
    // and before it steps its clock.
    bool eagerSync = false;
    std::vector<s64> steps;
    std::vector<std::pair<u64, s64>> tunes;
    u32 rearms = 0; // target-time updates (clock output)
};
TsyncRig* g_tsync = nullptr;

void TsyncSendNext() {
    const auto [type, id] = g_tsync->pending.front();
    g_tsync->pending.erase(g_tsync->pending.begin());
    const TsyncExchange& x = g_tsync->exchanges[id];
    u64 payload = 0;
    u16 sentId = id;
    if (type == TEVO_PTP_MESSAGE_FOLLOW_UP) {
        payload = x.t1;
    } else if (type == TEVO_PTP_MESSAGE_DELAY_RESP) {
        payload = x.t4;
        sentId = x.wrongResponseId ? static_cast<u16>(id + 1) : id;
    }
    (void)_TevoSendTimesyncMessage(g_tsync->master, &g_tsync->masterParams, type, sentId, payload);
}

// After each receive of the node under test: notes the frame; on an empty queue the script sends its
// next frame or, when it is done, the run ends after a few empty polls.
void TsyncAfterReceive(HWA_STATUS result, const void* buffer, u32 length) {
    g_tsync->receiveCalls++;
    if (g_tsync->stopAfterReceives != 0) {
        if (g_tsync->receiveCalls >= g_tsync->stopAfterReceives) {
            std::atomic_ref<s32>(*g_tsync->stop).store(1);
        }
        return;
    }
    if (result == HWA_SUCCESS && length != 0) {
        const u8* f = static_cast<const u8*>(buffer);
        g_tsync->last = TsyncParse(std::vector<u8>(f, f + length));
        g_tsync->idle = 0;
        return;
    }
    if (!g_tsync->pending.empty()) {
        TsyncSendNext();
    } else if (++g_tsync->idle >= 8) {
        std::atomic_ref<s32>(*g_tsync->stop).store(1);
    }
}

HWA_STATUS TsyncSlaveReceive(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length, u32* status) {
    const HWA_STATUS result = g_tsync->real.ReceiveDataOnQueue(handle, queue, buffer, length, status);
    TsyncAfterReceive(result, buffer, *length);
    return result;
}

HWA_STATUS TsyncMasterReceive(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                              void* descriptor, u32* status) {
    const HWA_STATUS result =
        g_tsync->real.ReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, descriptor, status);
    TsyncAfterReceive(result, buffer, *length);
    return result;
}

// The stamps: the clock's latch decides whether there is one, the script what it reads.
HWA_STATUS TsyncRxStamp(HWA_ADAPTER_HANDLE handle, u64* stamp) {
    const HWA_STATUS result = g_tsync->real.GetRxTimestamp(handle, stamp);
    if (g_tsync->eagerSync && g_tsync->last && g_tsync->last->type == TEVO_PTP_MESSAGE_DELAY_RESP &&
        !g_tsync->pending.empty() && g_tsync->pending.front().first == TEVO_PTP_MESSAGE_SYNC) {
        TsyncSendNext();
    }
    if (result == HWA_SUCCESS && g_tsync->last && g_tsync->last->type == TEVO_PTP_MESSAGE_SYNC &&
        g_tsync->exchanges.count(g_tsync->last->sequenceId) != 0) {
        *stamp = g_tsync->exchanges[g_tsync->last->sequenceId].t2;
    }
    return result;
}
// A scripted T3 of 0: the Delay_Req's stamp never comes.
HWA_STATUS TsyncTxStamp(HWA_ADAPTER_HANDLE handle, u64* stamp) {
    HWA_STATUS result = g_tsync->real.GetTxTimestamp(handle, stamp);
    if (result == HWA_SUCCESS && g_tsync->last && g_tsync->exchanges.count(g_tsync->last->sequenceId) != 0) {
        *stamp = g_tsync->exchanges[g_tsync->last->sequenceId].t3;
        if (*stamp == 0) {
            result = HWA_NO_TIMESTAMP;
        }
    }
    return result;
}
HWA_STATUS TsyncRearm(HWA_ADAPTER_HANDLE) {
    g_tsync->rearms++;
    return HWA_SUCCESS;
}
HWA_STATUS TsyncStep(HWA_ADAPTER_HANDLE handle, s64 delta) {
    g_tsync->steps.push_back(delta);
    return g_tsync->real.AdjustTimesyncSystemTime(handle, delta);
}
HWA_STATUS TsyncTune(HWA_ADAPTER_HANDLE handle, u64 interval, s64 mean) {
    g_tsync->tunes.push_back({interval, mean});
    return g_tsync->real.AdjustTimesyncFrequency(handle, interval, mean);
}

class TsyncTest : public testing::Test {
  protected:
    void SetUp() override {
        Capture();
        g_tsync = &rig;
        rig.stop = &stop;
    }
    void TearDown() override {
        if (params.Samples != nullptr) {
            HwaFreeMemory(params.Samples, __FILE__, __LINE__);
        }
        if (node != nullptr && rig.real.ReceiveDataOnQueue != nullptr) {
            Ops() = rig.real;
        }
        g_tsync = nullptr;
        nodes.reset();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
    }

    // Two cabled nodes: A (under test, with its stamps on) and B (the other end).
    void Cable(const std::string& keysA = "", const std::string& keysB = "") {
        nodes.emplace(DiagNodes::Cabled(keysA, keysB));
        Capture();
        ASSERT_TRUE(nodes->ok()) << nodes->error();
        node = nodes->Node(0);
        peer = nodes->Node(1);
        ASSERT_EQ(HwaSetTxDescriptorType(node->AdapterHandle, 1), 0u);
        ASSERT_EQ(HwaSetOffloadMode(node->AdapterHandle, HWA_OFFLOAD_TIMESYNC), 0u);
        rig.master = peer;
        rig.real = Ops();
        params.ClockPeriod = {1, 2}; // 1 ns: a tuning threshold of 64000
        params.SampleCount = 4;
        (void)hwahost::sim::TakeDebugOutput();
    }
    // A machine's end gives the host back fresh: every new machine captures again.
    static void Capture() {
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_TIME_SYNC);
    }
    HWA_ADAPTER_FUNCTIONS& Ops() { return _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions; }
    void WrapSlave() {
        Ops().ReceiveDataOnQueue = TsyncSlaveReceive;
        Ops().GetRxTimestamp = TsyncRxStamp;
        Ops().GetTxTimestamp = TsyncTxStamp;
        Ops().AdjustTimesyncSystemTime = TsyncStep;
        Ops().AdjustTimesyncFrequency = TsyncTune;
    }
    // Scripts the exchanges with sequence ids from 0x0102 up and runs the slave until the script is done.
    HWA_STATUS RunSlave(const std::vector<TsyncExchange>& script) {
        u16 id = 0x0102;
        for (const TsyncExchange& x : script) {
            rig.exchanges[id] = x;
            for (u8 type : {TEVO_PTP_MESSAGE_SYNC, TEVO_PTP_MESSAGE_FOLLOW_UP, TEVO_PTP_MESSAGE_DELAY_RESP}) {
                rig.pending.push_back({type, id});
            }
            ++id;
        }
        WrapSlave();
        return _TevoGenericTestTimesyncSlaveMode(node, &params, &stop);
    }
    // What node B received, in order.
    std::vector<TsyncSeen> PeerMessages() {
        std::vector<TsyncSeen> seen;
        while (std::optional<std::vector<u8>> f = DiagNodes::Receive(peer)) {
            if (std::optional<TsyncSeen> s = TsyncParse(*f)) {
                seen.push_back(*s);
            }
        }
        return seen;
    }
    static bool Has(const std::string& output, const std::string& text) {
        return output.find(text) != std::string::npos;
    }

    std::optional<DiagNodes> nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
    TEVO_ADAPTER_NODE* peer = nullptr;
    TEVO_TIMESYNC_PARAMETERS params{};
    TsyncRig rig;
    s32 stop = 0;
};

// ---- the slave -----------------------------------------------------------------------------------------

TEST_F(TsyncTest, SlaveWorksOutThePathDelayAndStepsItsClock) {
    struct Case {
        TsyncExchange x;
        s64 delay, adjustment;
        const char* row;
    };
    const Case cases[] = {
        // The slave's clock is 100 ahead.
        {{1000, 1500, 2000, 2300}, 400, -100, "Timesync, 0,1000,0,1500,0,2000,0,2300,400\n"},
        // T4 - T1 = 5, T3 - T2 = 2: 1.5 truncated.
        {{1000, 1100, 1102, 1005}, 1, -99, "Timesync, 0,1000,0,1100,0,1102,0,1005,1\n"},
        // Stamps beyond 32 bits print in two halves; a slave behind steps forward.
        {{0x100000000ull, 0x100000000ull - 500, 0x100000000ull + 100, 0x100000000ull + 1000},
         200,
         700,
         "Timesync, 1,0,0,4294966796,1,100,1,1000,200\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Cable();
        EXPECT_EQ(RunSlave({c.x}), HWA_RESOURCE_UNAVAILABLE) << "the last receive found the queue empty";
        EXPECT_EQ(params.PathDelay, c.delay);
        EXPECT_EQ(rig.steps, std::vector<s64>{c.adjustment});
        ASSERT_NE(params.Samples, nullptr);
        EXPECT_EQ(params.SampleIndex, 1u);
        EXPECT_EQ(params.Samples[0].Adjustment, c.adjustment);
        EXPECT_EQ(params.Samples[0].T1, c.x.t1);
        EXPECT_EQ(params.T1, c.x.t1);
        EXPECT_EQ(params.T2, c.x.t2);
        EXPECT_EQ(params.T3, c.x.t3);
        EXPECT_EQ(params.T4, c.x.t4);
        EXPECT_EQ(params.SyncsReceived, 1u);
        EXPECT_EQ(params.FollowUpsReceived, 1u);
        EXPECT_EQ(params.DelayRequestsSent, 1u);
        EXPECT_EQ(params.DelayResponsesReceived, 1u);
        EXPECT_TRUE(rig.tunes.empty()) << "one sample of four";
        EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "Entering _TevoGenericTestTimesyncSlaveMode\n"));
        EXPECT_TRUE(Has(out, "Timesync, T1 Hi, T1 Lo, T2 Hi, T2 Lo, T3 Hi, T3 Lo, T4 Hi, T4 Lo, Delay\n"));
        EXPECT_TRUE(Has(out, c.row)) << out;

        // The Delay_Req went to the master with the Sync's sequence id.
        const std::vector<TsyncSeen> sent = PeerMessages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, TEVO_PTP_MESSAGE_DELAY_REQ);
        EXPECT_EQ(sent[0].sequenceId, 0x0102u);
        EXPECT_EQ(sent[0].payload, 0u);

        HwaFreeMemory(params.Samples, __FILE__, __LINE__);
        params = {};
        Ops() = rig.real;
        rig = {};
        rig.stop = &stop;
        stop = 0;
        nodes.reset();
    }
}

// The threshold is 64 us in clock periods: a 640 ns period makes it 100. A mean of exactly 100 does not
// tune, 99 does; a SampleCount of 0 tunes after every exchange, as 1 does, with an interval of 0.
TEST_F(TsyncTest, SlaveTunesTheFrequencyOnlyBelowTheThreshold) {
    struct Case {
        u32 sampleCount;
        TsyncExchange x;
        s64 mean;
        bool tuned;
        const char* buffer;
    };
    const Case cases[] = {
        {1, {1000, 1500, 2000, 2300}, -100, false, "Adjustment Buffer, 0,0,-1,4294967196\n"},
        {1, {1000, 1500, 1998, 2300}, -99, true, "Adjustment Buffer, 0,0,-1,4294967197\n"},
        {1, {1000, 800, 1000, 1200}, 200, false, "Adjustment Buffer, 0,0,0,200\n"},
        {0, {1000, 1500, 1998, 2300}, -99, true, "Adjustment Buffer, 0,0,-1,4294967197\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        Cable();
        params.ClockPeriod = {640, 2};
        params.SampleCount = c.sampleCount;
        (void)RunSlave({c.x});
        EXPECT_EQ(rig.steps, std::vector<s64>{c.mean});
        if (c.tuned) {
            EXPECT_EQ(rig.tunes, (std::vector<std::pair<u64, s64>>{{0, c.mean}}));
        } else {
            EXPECT_TRUE(rig.tunes.empty());
        }
        EXPECT_EQ(params.SampleIndex, 0u) << "the samples start again";
        EXPECT_EQ(params.SampleCount, c.sampleCount) << "the caller's record keeps its count";
        ASSERT_NE(params.Samples, nullptr);
        EXPECT_EQ(params.Samples[0].Adjustment, c.mean);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "Adjustment Buffer, Hi Time, Lo Time, Hi Adj, Lo Adj\n"));
        EXPECT_TRUE(Has(out, c.buffer)) << out;

        HwaFreeMemory(params.Samples, __FILE__, __LINE__);
        params = {};
        Ops() = rig.real;
        rig = {};
        rig.stop = &stop;
        stop = 0;
        nodes.reset();
    }
}

// Three samples: the mean of the offsets and the mean spacing of the Sync times tune the clock once,
// after the third exchange. With NoAdjust the rows and samples are the same and the clock is left alone.
TEST_F(TsyncTest, SlaveAveragesSampleCountSamples) {
    // No path delay; the slave's clock is 30, 60 and 90 ahead.
    const std::vector<TsyncExchange> script = {
        {1000, 1030, 1040, 1010}, {4000, 4060, 4070, 4010}, {10000, 10090, 10100, 10010}};
    for (BOOLEAN noAdjust : {FALSE, TRUE}) {
        SCOPED_TRACE(static_cast<int>(noAdjust));
        Cable();
        params.SampleCount = 3;
        params.NoAdjust = noAdjust;
        (void)RunSlave(script);
        EXPECT_EQ(params.DelayResponsesReceived, 3u);
        if (noAdjust) {
            EXPECT_TRUE(rig.steps.empty());
            EXPECT_TRUE(rig.tunes.empty());
        } else {
            EXPECT_EQ(rig.steps, (std::vector<s64>{-30, -60, -90}));
            EXPECT_EQ(rig.tunes, (std::vector<std::pair<u64, s64>>{{3000, -60}}));
        }
        ASSERT_NE(params.Samples, nullptr);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(params.Samples[i].Adjustment, -30 * static_cast<s64>(i + 1));
            EXPECT_EQ(params.Samples[i].T1, script[i].t1);
        }
        EXPECT_EQ(params.SampleIndex, 0u);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "Timesync, 0,4000,0,4060,0,4070,0,4010,0\n")) << out;
        EXPECT_TRUE(Has(out, "Adjustment Buffer, 0,9000,-1,4294967116\n")) << out;

        HwaFreeMemory(params.Samples, __FILE__, __LINE__);
        params = {};
        Ops() = rig.real;
        rig = {};
        rig.stop = &stop;
        stop = 0;
        nodes.reset();
    }
}

// A Sync that arrives before the slave stepped its clock was stamped on the old time scale: its exchange
// completes without a sample. Without a step (NoAdjust) both exchanges give one.
TEST_F(TsyncTest, SlaveTakesNoSampleFromASyncStampedBeforeItsStep) {
    for (BOOLEAN noAdjust : {FALSE, TRUE}) {
        SCOPED_TRACE(static_cast<int>(noAdjust));
        Cable();
        params.NoAdjust = noAdjust;
        rig.eagerSync = true;
        (void)RunSlave({{1000, 1500, 2000, 2300}, {5000, 5400, 6000, 6400}});
        EXPECT_EQ(params.SyncsReceived, 2u);
        EXPECT_EQ(params.DelayResponsesReceived, 2u);
        if (noAdjust) {
            EXPECT_EQ(params.SampleIndex, 2u);
            EXPECT_EQ(params.Samples[1].Adjustment, 0);
        } else {
            EXPECT_EQ(rig.steps, std::vector<s64>{-100});
            EXPECT_EQ(params.SampleIndex, 1u);
            EXPECT_EQ(params.T2, 0u) << "the second Sync's stamp went with the step";
        }

        HwaFreeMemory(params.Samples, __FILE__, __LINE__);
        params = {};
        Ops() = rig.real;
        rig = {};
        rig.stop = &stop;
        stop = 0;
        nodes.reset();
    }
}

// A Sync whose latched id is not its own starts no exchange; a Delay_Resp for another exchange completes
// none.
TEST_F(TsyncTest, SlaveIgnoresFramesWithTheWrongSequenceId) {
    struct Case {
        const char* keysA;
        bool wrongResponseId;
        u64 syncs, requests, responses;
    };
    const Case cases[] = {
        {"tsync_rx_sequence_fault = true", false, 0, 0, 0},
        {"", true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keysA);
        Cable(c.keysA);
        TsyncExchange x{1000, 1500, 2000, 2300};
        x.wrongResponseId = c.wrongResponseId;
        (void)RunSlave({x});
        EXPECT_EQ(params.SyncsReceived, c.syncs);
        EXPECT_EQ(params.DelayRequestsSent, c.requests);
        EXPECT_EQ(params.DelayResponsesReceived, c.responses);
        EXPECT_EQ(params.SampleIndex, 0u);
        EXPECT_TRUE(rig.steps.empty());
        EXPECT_FALSE(Has(hwahost::sim::TakeDebugOutput(), "Timesync, 0,"));

        HwaFreeMemory(params.Samples, __FILE__, __LINE__);
        params = {};
        Ops() = rig.real;
        rig = {};
        rig.stop = &stop;
        stop = 0;
        nodes.reset();
    }
}

// A Delay_Req whose stamp never comes is retried eleven times, and the exchange completes without a
// sample, also when an earlier exchange left its T3 behind.
TEST_F(TsyncTest, SlaveRetriesAnUnstampedDelayRequest) {
    Cable("tsync_tx_stamp_lost = true");
    (void)RunSlave({{1000, 1500, 2000, 2300}});
    EXPECT_EQ(params.FollowUpsReceived, 1u);
    EXPECT_EQ(params.DelayRequestsSent, 0u);
    EXPECT_EQ(params.T3, 0u);
    EXPECT_EQ(params.DelayResponsesReceived, 1u);
    EXPECT_EQ(params.SampleIndex, 0u) << "no sample without T3";
    EXPECT_TRUE(rig.steps.empty());
    const std::vector<TsyncSeen> sent = PeerMessages();
    EXPECT_EQ(sent.size(), TEVO_TIMESYNC_SEND_ATTEMPTS);
    for (const TsyncSeen& s : sent) {
        EXPECT_EQ(s.type, TEVO_PTP_MESSAGE_DELAY_REQ);
        EXPECT_EQ(s.sequenceId, 0x0102u) << "a retried Delay_Req keeps the exchange's id";
    }
    HwaFreeMemory(params.Samples, __FILE__, __LINE__);
    params = {};
    Ops() = rig.real;
    rig = {};
    rig.stop = &stop;
    stop = 0;
    nodes.reset();

    // After a complete exchange, one whose Delay_Req got no stamp gives no sample.
    Cable();
    (void)RunSlave({{1000, 1500, 2000, 2300}, {5000, 5400, 0, 6400}});
    EXPECT_EQ(params.DelayResponsesReceived, 2u);
    EXPECT_EQ(params.SampleIndex, 1u);
    EXPECT_EQ(rig.steps, std::vector<s64>{-100});
    EXPECT_EQ(params.DelayRequestsSent, 1u);
    EXPECT_EQ(PeerMessages().size(), 1u + TEVO_TIMESYNC_SEND_ATTEMPTS);
}

// ---- the master ---------------------------------------------------------------------------------------

// One round: a Sync and, once its stamp came, a Follow_Up carrying it. Without stamps the Sync is sent
// eleven times with new ids and no Follow_Up follows. With the clock output each attempt re-arms it.
TEST_F(TsyncTest, MasterSendsSyncAndFollowUpWithTheStamp) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost);
        Cable(lost ? "tsync_tx_stamp_lost = true" : "");
        Ops().ReceiveDataAndDescriptorOnQueue = TsyncMasterReceive;
        Ops().UpdateTimesyncTargetTime = TsyncRearm;
        rig.stopAfterReceives = 1;
        params.SyncInterval = {0, 0};
        params.UseClockOutput = TRUE;
        (void)_TevoGenericTestTimesyncMasterMode(node, &params, &stop);
        const std::vector<TsyncSeen> sent = PeerMessages();
        // The clock output's target is re-armed once per round and before every Sync attempt.
        EXPECT_EQ(rig.rearms, 1u + (lost ? TEVO_TIMESYNC_SEND_ATTEMPTS : 1u));
        if (!lost) {
            EXPECT_EQ(params.SyncsSent, 1u);
            EXPECT_EQ(params.FollowUpsSent, 1u);
            EXPECT_EQ(params.SequenceId, 1u);
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].type, TEVO_PTP_MESSAGE_SYNC);
            EXPECT_EQ(sent[0].sequenceId, 1u);
            EXPECT_EQ(sent[0].payload, 0u);
            EXPECT_EQ(sent[1].type, TEVO_PTP_MESSAGE_FOLLOW_UP);
            EXPECT_EQ(sent[1].sequenceId, 1u);
            EXPECT_NE(sent[1].payload, 0u) << "T1, the Sync's transmit stamp";
            u64 now = 0;
            ASSERT_EQ(HwaGetTimesyncSystemTime(node->AdapterHandle, &now), 0u);
            EXPECT_GE(sent[1].payload, params.SystemTime) << "taken after the round's time check";
            EXPECT_LE(sent[1].payload, now);
        } else {
            EXPECT_EQ(params.SyncsSent, 0u);
            EXPECT_EQ(params.FollowUpsSent, 0u);
            EXPECT_EQ(params.SequenceId, TEVO_TIMESYNC_SEND_ATTEMPTS);
            ASSERT_EQ(sent.size(), TEVO_TIMESYNC_SEND_ATTEMPTS);
            for (u32 i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(sent[i].type, TEVO_PTP_MESSAGE_SYNC);
                EXPECT_EQ(sent[i].sequenceId, i + 1);
            }
        }
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "Entering _TevoGenericTestTimesyncMasterMode\n"));
        EXPECT_TRUE(Has(out, "interval.  We also respond to delay request packets\n"));

        Ops() = rig.real;
        params = {};
        rig = {};
        rig.stop = &stop;
        stop = 0;
        nodes.reset();
    }
}

// A Delay_Req whose latched id is its own is answered with that id and the time it arrived, also when
// the master's current exchange is a newer one; one whose latched id differs is not answered.
TEST_F(TsyncTest, MasterAnswersADelayRequestOfTheLatchedId) {
    for (bool fault : {false, true}) {
        SCOPED_TRACE(fault);
        Cable(fault ? "tsync_rx_sequence_fault = true" : "");
        TEVO_TIMESYNC_PARAMETERS slave{};
        ASSERT_EQ(_TevoSendTimesyncMessage(peer, &slave, TEVO_PTP_MESSAGE_DELAY_REQ, 0x0203, 0), 0u);
        Ops().ReceiveDataAndDescriptorOnQueue = TsyncMasterReceive;
        rig.stopAfterReceives = 1;
        params.SyncInterval = {1000, 5}; // no Sync is due in this round
        params.SequenceId = 7;
        (void)_TevoGenericTestTimesyncMasterMode(node, &params, &stop);
        const std::vector<TsyncSeen> sent = PeerMessages();
        EXPECT_EQ(params.SyncsSent, 0u);
        if (!fault) {
            EXPECT_EQ(params.DelayRequestsReceived, 1u);
            EXPECT_EQ(params.DelayResponsesSent, 1u);
            EXPECT_NE(params.RxTimestamp, 0u);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, TEVO_PTP_MESSAGE_DELAY_RESP);
            EXPECT_EQ(sent[0].sequenceId, 0x0203u) << "the request's id, not the master's current 7";
            EXPECT_EQ(sent[0].payload, params.RxTimestamp) << "T4";
        } else {
            EXPECT_EQ(params.DelayRequestsReceived, 0u);
            EXPECT_EQ(params.DelayResponsesSent, 0u);
            EXPECT_TRUE(sent.empty());
        }

        Ops() = rig.real;
        params = {};
        rig = {};
        rig.stop = &stop;
        stop = 0;
        nodes.reset();
    }
}

TEST_F(TsyncTest, ModesWithoutANodeReturnOne) {
    EXPECT_EQ(_TevoGenericTestTimesyncMasterMode(nullptr, &params, &stop), 1u);
    EXPECT_EQ(_TevoGenericTestTimesyncSlaveMode(nullptr, &params, &stop), 1u);
    EXPECT_EQ(_TevoGenericTestTimeSync(nullptr, &params.TxrxParameters, nullptr, &stop), 1u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Invalid adapter node so test cannot be run\n")) << out;
}

// A sample block too large to describe in 32 bits cannot be had: the slave runs no exchange and says so
// instead of passing.
TEST_F(TsyncTest, SlaveWithoutItsSampleBlockFailsInsteadOfPassing) {
    Cable();
    params.SampleCount = 0x20000000u; // 16-byte samples: 2^33 bytes
    EXPECT_EQ(RunSlave({{1000, 1500, 2000, 2300}}), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(params.Samples, nullptr);
    EXPECT_EQ(params.SyncsReceived, 0u);
    EXPECT_TRUE(rig.steps.empty());
}

// ---- master and slave together --------------------------------------------------------------------------

// The slave's periodic callback ends both runs once enough exchanges completed (or after a while).
struct TsyncPair {
    TEVO_TIMESYNC_PARAMETERS* slave;
    s32* slaveStop;
    s32* masterStop;
    u32 calls = 0;
};
void TsyncPairCallback(void* context) {
    TsyncPair* pair = static_cast<TsyncPair*>(context);
    if (pair->slave->SampleIndex >= 5 || ++pair->calls > 5000) {
        std::atomic_ref<s32>(*pair->slaveStop).store(1);
        std::atomic_ref<s32>(*pair->masterStop).store(1);
    }
}

// Through the API, the master on a thread of its own: the slave's clock, 1 ms ahead, is stepped to the
// master's by its first exchange and stays there. How many exchanges complete depends on how the two
// threads take turns; each one that does must pair its own four stamps.
TEST_F(TsyncTest, MasterAndSlaveBringTheSlaveClockToTheMaster) {
    Cable();
    TEVO_ADAPTER_NODE* master = peer;
    ASSERT_EQ(HwaSetTxDescriptorType(master->AdapterHandle, 1), 0u);
    for (TEVO_ADAPTER_NODE* n : {node, master}) {
        n->FunctionTable.TestTimesyncMasterMode = _TevoGenericTestTimesyncMasterMode;
        n->FunctionTable.TestTimesyncSlaveMode = _TevoGenericTestTimesyncSlaveMode;
    }
    TEVO_TIMESYNC_PARAMETERS m{};
    m.ClockPeriod = {1, 2};
    m.SyncInterval = {200, 3}; // 200 us
    m.TxrxParameters.EnableOffloads = HWA_OFFLOAD_TIMESYNC;
    m.TxrxParameters.DontResetAdapter = TRUE;
    m.TxrxParameters.TxPacketPacingDisabled = TRUE;
    params.Mode = 1;
    // Steps only: the Syncs come 200 us apart, so the tuning would read any stamp noise as a rate error.
    params.SampleCount = 1000;
    params.TxrxParameters = m.TxrxParameters;
    // The two clocks started apart; put the slave's 1 ms ahead of the master's.
    u64 masterTime = 0;
    u64 slaveTime = 0;
    ASSERT_EQ(HwaGetTimesyncSystemTime(master->AdapterHandle, &masterTime), 0u);
    ASSERT_EQ(HwaGetTimesyncSystemTime(node->AdapterHandle, &slaveTime), 0u);
    ASSERT_EQ(
        HwaAdjustTimesyncSystemTime(node->AdapterHandle, static_cast<s64>(masterTime - slaveTime) + 1000000),
        0u);

    s32 masterStop = 0;
    TsyncPair pair{&params, &stop, &masterStop};
    ASSERT_EQ(TevoRegisterCallback(node, TsyncPairCallback, 1, &pair), 0u);
    std::atomic<bool> masterDone{false};
    HostThread masterThread([&] {
        (void)TevoTestTimesync(master, &m, &masterStop);
        masterDone = true;
    });
    (void)TevoTestTimesync(node, &params, &stop);
    std::atomic_ref<s32>(masterStop).store(1);
    masterThread.Join();
    ASSERT_TRUE(masterDone);

    EXPECT_GE(params.SampleIndex, 5u) << "the run ended by its limit";
    EXPECT_GE(m.SyncsSent, params.SyncsReceived);
    EXPECT_EQ(m.FollowUpsSent, m.SyncsSent);
    EXPECT_GE(m.DelayRequestsReceived, params.DelayResponsesReceived);
    EXPECT_LE(m.DelayResponsesSent, m.DelayRequestsReceived) << "a request without a stamp is not answered";
    EXPECT_GE(m.DelayResponsesSent, params.DelayResponsesReceived);
    EXPECT_GE(params.DelayRequestsSent, params.DelayResponsesReceived);
    ASSERT_NE(params.Samples, nullptr);
    const std::string out = hwahost::sim::TakeDebugOutput();
    // The first row steps the million back; later rows see next to nothing left.
    const std::size_t first = out.find("Timesync, 0,");
    ASSERT_NE(first, std::string::npos) << out;
    std::vector<s64> adjustments;
    for (std::size_t at = first; at != std::string::npos; at = out.find("Timesync, 0,", at + 1)) {
        const std::string row = out.substr(at, out.find('\n', at) - at);
        u32 t[8] = {};
        int delay = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "Timesync, %u,%u,%u,%u,%u,%u,%u,%u,%d", &t[0], &t[1], &t[2], &t[3],
                              &t[4], &t[5], &t[6], &t[7], &delay),
                  9)
            << row;
        EXPECT_GE(delay, 0) << row;
        EXPECT_LT(delay, 1000) << row;
        adjustments.push_back(static_cast<s64>(t[1]) + delay - static_cast<s64>(t[3]));
    }
    ASSERT_GE(adjustments.size(), 2u);
    EXPECT_NEAR(static_cast<double>(adjustments[0]), -1000000.0, 1000.0);
    for (std::size_t i = 1; i < adjustments.size(); ++i) {
        EXPECT_LT(std::llabs(adjustments[i]), 1000) << "exchange " << i;
    }
    EXPECT_EQ(params.SampleIndex, adjustments.size());
}

// ---- the support test ---------------------------------------------------------------------------------

// Time-stamped frames in MAC loopback: both stamps are there for every frame, unless the stamps are off
// or the transmit stamp never latches.
TEST_F(TsyncTest, SupportTestChecksBothStampsOfEveryFrame) {
    struct Case {
        const char* keys;
        u32 offloads;
        HWA_STATUS expected;
        u32 received; // frames received before the end
    };
    const Case cases[] = {
        {"", HWA_OFFLOAD_TIMESYNC, 0, TEVO_TIMESYNC_SUPPORT_FRAMES},
        {"tsync_tx_stamp_lost = true", HWA_OFFLOAD_TIMESYNC, 0xC86B8017u, 1},
        {"", 0, 0xC86B8017u, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " offloads " + std::to_string(c.offloads));
        nodes.emplace(DiagNodes::Looped(c.keys));
        Capture();
        ASSERT_TRUE(nodes->ok()) << nodes->error();
        node = nodes->Node(0);
        (void)hwahost::sim::TakeDebugOutput();
        TEVO_TXRX_PARAMETERS* txrx = TevoAllocateTxrxParameters(TRUE);
        ASSERT_NE(txrx, nullptr);
        txrx->EnableOffloads = c.offloads;
        txrx->PacketSize = 128;
        txrx->TxPacketPacingDisabled = TRUE;
        HWA_LINK_SETTINGS link = DiagLinkSettings(HWA_LOOPBACK_MAC);
        EXPECT_EQ(_TevoGenericTestTimeSync(node, txrx, &link, &stop), c.expected);
        EXPECT_EQ(txrx->PacketFormat, 0xFFFFFFFFFF370001ull);
        EXPECT_EQ(txrx->AcceptBroadcastPackets, TRUE);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "Running TimeSync support test\n"));
        std::size_t received = 0;
        for (std::size_t at = out.find("TimeSync Test successfully received packet.\n");
             at != std::string::npos;
             at = out.find("TimeSync Test successfully received packet.\n", at + 1)) {
            ++received;
        }
        EXPECT_EQ(received, c.received);
        // Restored: offloads off, legacy descriptors, adapter stopped.
        EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
        EXPECT_EQ(HwaGetTxDescriptorType(node->AdapterHandle), 0u);
        HwaFreeMemory(txrx, __FILE__, __LINE__);
        node = nullptr;
        nodes.reset();
    }
}

// The frame that does not come back ends the test with the receive's status.
TEST_F(TsyncTest, SupportTestEndsWhenTheFrameDoesNotComeBack) {
    nodes.emplace(DiagNodes::Looped());
    Capture();
    ASSERT_TRUE(nodes->ok()) << nodes->error();
    node = nodes->Node(0);
    TEVO_TXRX_PARAMETERS* txrx = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(txrx, nullptr);
    txrx->EnableOffloads = HWA_OFFLOAD_TIMESYNC;
    txrx->TxPacketPacingDisabled = TRUE;
    txrx->IgnoreLinkStatus = TRUE;
    // No loopback and no cable: what goes out never returns.
    HWA_LINK_SETTINGS link = DiagLinkSettings(HWA_LOOPBACK_NONE);
    (void)hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(_TevoGenericTestTimeSync(node, txrx, &link, &stop), 0xC86B7014u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "Packet was not received TimeSync test.\n")) << out;
    HwaFreeMemory(txrx, __FILE__, __LINE__);
    node = nullptr;
}

} // namespace
