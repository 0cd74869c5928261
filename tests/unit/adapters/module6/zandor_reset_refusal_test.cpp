// Start, stop and reset of a PF and a VF with each busy/done poll of the reset refused in turn, never
// completed, or done and then refused, and with the function off the bus: a reset the device did not report
// done fails, and the retry completes it; a function that no longer answers is neither started, stopped
// nor reset.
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
};

const Side kSides[] = {{"Pf", false}, {"Vf", true}};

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

} // namespace
} // namespace zandortest
