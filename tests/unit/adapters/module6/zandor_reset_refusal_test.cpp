// Start, stop and reset of a PF and a VF with each busy/done poll of the reset, and each poll of a queue told
// to stop, refused in turn, never completed, or done and then refused, and with the function off the bus: a
// reset the device did not report done fails, and the retry completes it; a queue still running fails the
// stop; a function that no longer answers is neither started, stopped nor reset.
#include <cstdio>
#include <functional>
#include <string>

#include "refusal_sweep.h"
#include "zandor_refusal_rows.h"
#include "zandor_fixture.h"

namespace zandortest {
namespace {

using hwasim::common::Refusal;
using hwasim::common::Transaction;

// Far more than a reset takes: the queue-disable budget and the reset's own 1 ms wait.
constexpr u64 kResetBoundUs = 1'000'000;

struct Side {
    const char* name;
    bool vf;
    u32 resetPoll; // the register its reset polls for the reset's end
};

const Side kSides[] = {{"Pf", false, 0x13000}, {"Vf", true, 0}};

void PrintTo(const Side& side, std::ostream* out) {
    *out << side.name;
}

class ZandorResetRefusals : public ZandorTest {
  protected:
    HWA_ADAPTER_HANDLE Handle(const Side& side) const { return side.vf ? vf_ : pf_; }
    const hwasim::Bdf& At(const Side& side) const { return side.vf ? kVfBdf : kPfBdf; }

    // A started adapter with its queues.
    bool Up(const Side& side) {
        Boot("", side.vf ? "vf_queues = 4" : "");
        if (side.vf ? OpenVf(kTxRxFlags) != HWA_SUCCESS : Open(kTxRxFlags) != HWA_SUCCESS) {
            return false;
        }
        return HwaStartAdapter(Handle(side)) == HWA_SUCCESS;
    }

    // Whether the adapter is stopped and its hardware ready to send.
    std::string State(const Side& side) const {
        HWA_ADAPTER_HANDLE h = Handle(side);
        return std::string("stopped ") + (Adapter(h)->Stopped ? "yes" : "no") + ", ready to send " +
               (Hw(h)->mac.tx_ready ? "yes" : "no");
    }
};

using ResetCase = std::tuple<Side, RefusalWay>;
class ZandorResetRefusalSweep : public ZandorResetRefusals, public testing::WithParamInterface<ResetCase> {};

TEST_P(ZandorResetRefusalSweep, EachPollRefusedFailsTheResetAndTheRetryCompletes) {
    const Side& side = std::get<0>(GetParam());
    const RefusalWay& way = std::get<1>(GetParam());
    kestrup_test::RefusalSweep sweep = kestrup_test::SweepOnFreshBoard(
        [this, &side] { return Up(side); }, {},
        [this, &side]() -> hwasim::common::Refusals& { return Model(At(side)).refusals(); },
        [this, &side] { return State(side); });
    sweep.run = [this, &side] { return HwaResetAdapter(Handle(side)); };
    sweep.kind = Transaction::Poll;
    sweep.opcode = side.resetPoll;
    sweep.how = way.how;
    sweep.mayProgress = [](std::size_t, const auto&) { return true; };
    sweep.progressWhy =
        "the reset stopped the adapter before it found the reset not done; the retry completes it";
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    std::printf("%s %s: %zu polls, %zu absorbed, %zu failed\n", side.name, way.name, result.transactions,
                result.absorbed, result.failed);
    // The last poll is the one that reports the reset done: refused, the reset cannot pass.
    EXPECT_GT(result.failed, 0u);

    EXPECT_GT(kestrup_test::RunOffBusSweep(sweep), 0u);
}

std::string ResetCaseName(const testing::TestParamInfo<ResetCase>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Resets, ZandorResetRefusalSweep,
                         testing::Combine(testing::ValuesIn(kSides), testing::ValuesIn(kRefusalWays)),
                         ResetCaseName);

// The queue control words whose polls are swept: the first queue's transmit word and the second's receive
// word (every function has at least two queues).
struct QueueWord {
    const char* name;
    u32 word;
};
const QueueWord kQueueWords[] = {{"Tx0", 0x8006}, {"Rx1", 0x4046}};

void PrintTo(const QueueWord& q, std::ostream* out) {
    *out << q.name;
}

struct QueueStop {
    const char* name;
    HWA_STATUS (*run)(HWA_ADAPTER_HANDLE);
};
const QueueStop kQueueStops[] = {{"Stop", HwaStopAdapter}, {"Reset", HwaResetAdapter}};

void PrintTo(const QueueStop& op, std::ostream* out) {
    *out << op.name;
}

using QueueCase = std::tuple<Side, QueueStop, QueueWord, RefusalWay>;
class ZandorQueueStopRefusalSweep : public ZandorResetRefusals, public testing::WithParamInterface<QueueCase> {};

// A queue that does not read stopped fails the stop within the disable's budget and the retry stops it; a
// reset goes on past it (its own reset stops every queue) and must still report the reset's end truly.
// Off the bus at any of these polls, neither passes.
TEST_P(ZandorQueueStopRefusalSweep, QueueStillRunningIsNeverTakenForStopped) {
    const Side& side = std::get<0>(GetParam());
    const QueueStop& op = std::get<1>(GetParam());
    const QueueWord& queue = std::get<2>(GetParam());
    const RefusalWay& way = std::get<3>(GetParam());
    kestrup_test::RefusalSweep sweep = kestrup_test::SweepOnFreshBoard(
        [this, &side] { return Up(side); }, {},
        [this, &side]() -> hwasim::common::Refusals& { return Model(At(side)).refusals(); },
        [this, &side] { return State(side); });
    sweep.run = [this, &side, &op] {
        const u64 start = kestrup_test::VirtualNowUs();
        const HWA_STATUS status = op.run(Handle(side));
        EXPECT_LT(kestrup_test::VirtualNowUs() - start, kResetBoundUs);
        return status;
    };
    sweep.kind = Transaction::Poll;
    sweep.opcode = queue.word;
    sweep.how = way.how;
    sweep.mayProgress = [](std::size_t, const auto&) { return true; };
    sweep.progressWhy = "the queues were told to stop before a poll found one still running; the retry stops it";
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    std::printf("%s %s %s %s: %zu polls, %zu absorbed, %zu failed\n", side.name, op.name, queue.name, way.name,
                result.transactions, result.absorbed, result.failed);
    if (way.how == Refusal::NeverComplete && std::string(op.name) == "Stop") {
        EXPECT_EQ(result.failed, result.transactions) << "a queue that never stopped was taken for stopped";
    }
    EXPECT_EQ(kestrup_test::RunOffBusSweep(sweep), result.transactions);
}

std::string QueueCaseName(const testing::TestParamInfo<QueueCase>& info) {
    const auto& [side, op, queue, way] = info.param;
    return std::string(side.name) + "_" + op.name + "_" + queue.name + "_" + way.name;
}

INSTANTIATE_TEST_SUITE_P(QueueStops, ZandorQueueStopRefusalSweep,
                         testing::Combine(testing::ValuesIn(kSides), testing::ValuesIn(kQueueStops),
                                          testing::ValuesIn(kQueueWords), testing::ValuesIn(kRefusalWays)),
                         QueueCaseName);

// Gone before the call: start, stop and reset each fail, in bounded time, rather than take the all-ones
// reads for queues that stopped or a reset that completed.
TEST_F(ZandorResetRefusals, OffTheBusStartStopAndResetFail) {
    struct Call {
        const char* name;
        HWA_STATUS (*run)(HWA_ADAPTER_HANDLE);
        bool stoppedFirst;
    };
    const Call calls[] = {
        {"stop", HwaStopAdapter, false},
        {"start", HwaStartAdapter, true},
        {"reset", HwaResetAdapter, false},
    };
    for (const Side& side : kSides) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(side.name) + " " + call.name);
            ASSERT_TRUE(Up(side));
            if (call.stoppedFirst) {
                ASSERT_EQ(HwaStopAdapter(Handle(side)), HWA_SUCCESS);
            }
            const hwasim::Bdf& bdf = At(side);
            kestrup_test::SilenceFunction(bdf.bus, bdf.device, bdf.function);
            const u64 start = kestrup_test::VirtualNowUs();
            EXPECT_NE(call.run(Handle(side)), HWA_SUCCESS);
            EXPECT_LT(kestrup_test::VirtualNowUs() - start, kResetBoundUs);
        }
    }
}

// Turning a unit off stops every queue of its direction and clears the unit's bit, and says truly whether it
// did: a queue that never stops, or a function gone from the bus, fails the call, quickly when gone.
TEST_F(ZandorResetRefusals, UnitOffFailsWhileAQueueRunsOrTheFunctionIsGone) {
    struct Unit {
        const char* name;
        HWA_STATUS (*set)(HWA_ADAPTER_HANDLE, BOOLEAN);
        BOOLEAN transmit;
        u32 queueWord; // queue 0's control word
        u32 onBit;
    };
    const Unit units[] = {
        {"transmit", HwaSetTransmitUnit, TRUE, 0x8006, ZANDOR_DMA_CTRL_TX_ON},
        {"receive", HwaSetReceiveUnit, FALSE, 0x4006, ZANDOR_DMA_CTRL_RX_ON},
    };
    const Side& pf = kSides[0];
    const auto unitOn = [this](const Unit& unit) {
        return (_HwaReadMacReg(pf_, ZANDOR_DMA_CTRL_PF) & unit.onBit) != 0;
    };
    const auto up = [&](const Unit& unit) {
        ASSERT_TRUE(Up(pf));
        ASSERT_EQ(unit.set(pf_, TRUE), HWA_SUCCESS);
        ASSERT_TRUE(unitOn(unit));
        ASSERT_TRUE(HwaIsQueueEnabled(pf_, 0, unit.transmit));
    };
    for (const Unit& unit : units) {
        SCOPED_TRACE(unit.name);
        up(unit);
        EXPECT_EQ(unit.set(pf_, FALSE), HWA_SUCCESS);
        EXPECT_FALSE(unitOn(unit));
        EXPECT_FALSE(HwaIsQueueEnabled(pf_, 0, unit.transmit));

        // Queue 0 never stops: the call fails, yet every other queue is stopped and the bit cleared.
        up(unit);
        hwasim::common::RefusalRule rule;
        rule.kind = Transaction::Poll;
        rule.opcode = unit.queueWord;
        rule.how = Refusal::NeverComplete;
        Model(kPfBdf).refusals().arm(rule);
        EXPECT_EQ(unit.set(pf_, FALSE), HWA_QUEUE_DISABLE_FAILED);
        Model(kPfBdf).refusals().disarm();
        EXPECT_FALSE(unitOn(unit));
        EXPECT_TRUE(HwaIsQueueEnabled(pf_, 0, unit.transmit));
        for (u32 q = 1; q < HWA_ZANDOR_QUEUE_COUNT; q++) {
            ASSERT_FALSE(HwaIsQueueEnabled(pf_, q, unit.transmit)) << q;
        }

        // Off the bus: a failure, without waiting on every queue in turn.
        up(unit);
        kestrup_test::SilenceFunction(kPfBdf.bus, kPfBdf.device, kPfBdf.function);
        const u64 start = kestrup_test::VirtualNowUs();
        EXPECT_NE(unit.set(pf_, FALSE), HWA_SUCCESS);
        EXPECT_LT(kestrup_test::VirtualNowUs() - start, kResetBoundUs);
    }
}

// Giving the transmit queues back stops each queue and frees every queue's rings, and answers the first
// queue that did not stop: one still running is not hidden by the queues after it, which stopped. Off the
// bus it fails without waiting on every queue, and still frees them all.
TEST_F(ZandorResetRefusals, FreeingTransmitResourcesReportsTheFirstQueueThatDidNotStop) {
    const Side& pf = kSides[0];
    const auto everyRingFreed = [this] {
        const HWA_ZANDOR_ADAPTER_INTERFACE* iface = Interface(pf_);
        for (u32 q = 0; q < iface->TxQueueCount; q++) {
            if (iface->TxQueues[q].Ring != NULL || iface->TxQueues[q].BufferMap != NULL) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(Up(pf));
    ASSERT_GT(Interface(pf_)->TxQueueCount, 1u);
    EXPECT_EQ(HwaFreeTransmitResources(pf_), HWA_SUCCESS);
    EXPECT_TRUE(everyRingFreed());

    // Queue 0 never stops; every queue after it does.
    ASSERT_TRUE(Up(pf));
    ASSERT_EQ(HwaSetTransmitUnit(pf_, TRUE), HWA_SUCCESS);
    ASSERT_TRUE(HwaIsQueueEnabled(pf_, 0, TRUE));
    hwasim::common::RefusalRule rule;
    rule.kind = Transaction::Poll;
    rule.opcode = ZANDOR_TXQ(0, ZANDOR_TXDCTL);
    rule.how = Refusal::NeverComplete;
    Model(kPfBdf).refusals().arm(rule);
    EXPECT_EQ(HwaFreeTransmitResources(pf_), HWA_QUEUE_DISABLE_FAILED);
    Model(kPfBdf).refusals().disarm();
    EXPECT_TRUE(HwaIsQueueEnabled(pf_, 0, TRUE));
    for (u32 q = 1; q < Interface(pf_)->TxQueueCount; q++) {
        ASSERT_FALSE(HwaIsQueueEnabled(pf_, q, TRUE)) << q;
    }
    EXPECT_TRUE(everyRingFreed());

    ASSERT_TRUE(Up(pf));
    ASSERT_EQ(HwaSetTransmitUnit(pf_, TRUE), HWA_SUCCESS);
    kestrup_test::SilenceFunction(kPfBdf.bus, kPfBdf.device, kPfBdf.function);
    const u64 start = kestrup_test::VirtualNowUs();
    EXPECT_NE(HwaFreeTransmitResources(pf_), HWA_SUCCESS);
    EXPECT_LT(kestrup_test::VirtualNowUs() - start, kResetBoundUs);
    EXPECT_TRUE(everyRingFreed());
}

} // namespace
} // namespace zandortest
