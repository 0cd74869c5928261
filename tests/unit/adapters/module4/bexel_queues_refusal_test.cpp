// The operations that build or take down the queues through the control QP (start, reset), with each control
// WQE refused in turn, done and then failed, or never answered: each ends within the bound below and either
// succeeds as the clean run did or fails with the queues, on the controller and in the library's records, as
// before (after a failed start, so does its stop), and a retry ends where the clean run did. With the device
// dropping off the bus at each WQE, each run fails within the bound.
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "bexel_fixture.h"
#include "hwastatus.h"
#include "refusal_sweep.h"

namespace bexeltest {
namespace {

struct SweptOperation {
    const char* name;
    kestrup_test::AdapterOperation steps;
    // A reset takes the queues down before it builds them again: a refused step of the building leaves
    // them down (the adapter not started), and the next reset builds them.
    bool takesDownFirst = false;
};

HWA_STATUS Start(HWA_ADAPTER_HANDLE h) {
    return HwaStartAdapter(h);
}

// Start's undo is the stop; a reset has none.
const SweptOperation kOperations[] = {
    {"Start", {{}, Start, [](HWA_ADAPTER_HANDLE h) { return HwaStopAdapter(h); }}},
    {"Reset", {Start, [](HWA_ADAPTER_HANDLE h) { return HwaResetAdapter(h); }, {}}, true},
};

// What a start or a reset may take whatever the controller answers: the first creation left unanswered
// ends it, after at most 10 x 10 ms when the control status register answers for it (1 ms otherwise); the
// teardown of a failed start waits 12 ms more, the event drain of one that passed at most 32 ms.
constexpr u64 kOperationBoundUs = 250'000;

void PrintTo(const SweptOperation& op, std::ostream* out) {
    *out << op.name;
}

class BexelQueuesRefusalSweep : public BexelTest, public testing::WithParamInterface<SweptOperation> {
  protected:
    // The queues the controller holds and the library's records of them. (The control QP itself has no
    // destruction: every start points the controller at a fresh one.)
    std::string State() {
        std::ostringstream o;
        o << "controller cqs";
        for (u32 id : Model().completionQueueIds()) {
            o << " " << id;
        }
        o << " eq " << Model().eventQueueLive() << " qp " << Model().queuePairLive() << "\n";
        // (The host's records of the queues stay allocated for the next start: whether they hold queues
        // is what counts.)
        const HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface();
        const HWA_BEXEL_COMPLETION_QUEUE* cqs = iface->CompletionQueues;
        o << "started " << int(Adapter()->Started) << " eq created "
          << (iface->EventQueue != nullptr && iface->EventQueue->Created) << " cq rings "
          << (cqs != nullptr && cqs[0].Ring != nullptr) << "/" << (cqs != nullptr && cqs[1].Ring != nullptr)
          << " qp context " << (iface->QueuePairs != nullptr && iface->QueuePairs[0].QpContext != nullptr);
        o << "\n";
        return o.str();
    }

    kestrup_test::RefusalSweep Sweep(const SweptOperation& op) {
        kestrup_test::RefusalSweep sweep = kestrup_test::CommandSweepOnAdapter(
            [this] {
                Boot();
                return Open(0, kFullFlags) == HWA_SUCCESS;
            },
            [this] { return Handle(); }, op.steps,
            []() -> hwasim::common::Refusals& { return Model().refusals(); }, [this] { return State(); });
        sweep.boundUs = kOperationBoundUs;
        if (op.takesDownFirst) {
            sweep.mayProgress = [](std::size_t, const auto&) { return true; };
            sweep.progressWhy = "the queues were taken down before the refused step; the next reset builds them";
        }
        return sweep;
    }
};

TEST_P(BexelQueuesRefusalSweep, EachRefusedWqeLeavesTheQueuesAsBeforeOrAsTheCleanRun) {
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(Sweep(GetParam()));
    std::printf("%s: %zu WQEs, %zu refusals absorbed, %zu failed, longest %llu us\n", GetParam().name,
                result.transactions, result.absorbed, result.failed,
                static_cast<unsigned long long>(result.longestUs));
}

// A WQE the controller carried out and then answered with an error, or took and never answered: what it
// built is the library's to take down again.
TEST_P(BexelQueuesRefusalSweep, EachWqeDoneThenFailedOrNeverAnsweredLeavesTheQueuesAsBeforeOrAsTheCleanRun) {
    for (const hwasim::common::Refusal how :
         {hwasim::common::Refusal::LandThenFail, hwasim::common::Refusal::NeverComplete}) {
        SCOPED_TRACE(how == hwasim::common::Refusal::LandThenFail ? "done, then failed" : "never answered");
        kestrup_test::RefusalSweep sweep = Sweep(GetParam());
        sweep.how = how;
        const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
        std::printf("%s (%d): %zu WQEs, %zu refusals absorbed, %zu failed, longest %llu us\n",
                    GetParam().name, int(how), result.transactions, result.absorbed, result.failed,
                    static_cast<unsigned long long>(result.longestUs));
    }
}

TEST_P(BexelQueuesRefusalSweep, OffTheBusAtEachWqeItFails) {
    std::printf("%s off the bus: %zu WQEs\n", GetParam().name, kestrup_test::RunOffBusSweep(Sweep(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Operations, BexelQueuesRefusalSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<SweptOperation>& info) { return info.param.name; });

} // namespace
} // namespace bexeltest
