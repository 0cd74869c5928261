// The operations that build or take down the queues through the control QP (start, reset), with each control
// WQE refused in turn: each either succeeds as the clean run did or fails with the queues, on the
// controller and in the library's records, as before, and a retry ends where the clean run did. With the
// device dropping off the bus at each WQE, each run fails.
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
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> prepare; // may be empty
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> run;
    // A reset takes the queues down before it builds them again: a refused step of the building leaves
    // them down (the adapter not started), and the next reset builds them.
    bool takesDownFirst = false;
};

const SweptOperation kOperations[] = {
    {"Start", {}, [](HWA_ADAPTER_HANDLE h) { return HwaStartAdapter(h); }},
    {"Reset", [](HWA_ADAPTER_HANDLE h) { return HwaStartAdapter(h); },
     [](HWA_ADAPTER_HANDLE h) { return HwaResetAdapter(h); }, true},
};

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
        kestrup_test::RefusalSweep sweep = kestrup_test::SweepOnFreshBoard(
            [this] {
                Boot();
                return Open(0, kFullFlags) == HWA_SUCCESS;
            },
            kestrup_test::OnAdapter(op.prepare, [this] { return Handle(); }),
            []() -> hwasim::common::Refusals& { return Model().refusals(); }, [this] { return State(); });
        sweep.kind = hwasim::common::Transaction::Command;
        sweep.run = kestrup_test::OnAdapter(op.run, [this] { return Handle(); });
        if (op.takesDownFirst) {
            sweep.mayProgress = [](std::size_t, const auto&) { return true; };
            sweep.progressWhy = "the queues were taken down before the refused step; the next reset builds them";
        }
        return sweep;
    }
};

TEST_P(BexelQueuesRefusalSweep, EachRefusedWqeLeavesTheQueuesAsBeforeOrAsTheCleanRun) {
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(Sweep(GetParam()));
    std::printf("%s: %zu WQEs, %zu refusals absorbed, %zu failed\n", GetParam().name, result.transactions,
                result.absorbed, result.failed);
}

// A WQE the controller carried out and then answered with an error, or took and never answered: what it
// built is the library's to take down again.
TEST_P(BexelQueuesRefusalSweep, EachWqeDoneThenFailedOrNeverAnsweredLeavesTheQueuesAsBeforeOrAsTheCleanRun) {
    for (const hwasim::common::Refusal how :
         {hwasim::common::Refusal::LandThenFail, hwasim::common::Refusal::NeverComplete}) {
        SCOPED_TRACE(how == hwasim::common::Refusal::LandThenFail ? "done, then failed" : "never answered");
        kestrup_test::RefusalSweep sweep = Sweep(GetParam());
        sweep.how = how;
        (void)kestrup_test::RunRefusalSweep(sweep);
    }
}

TEST_P(BexelQueuesRefusalSweep, OffTheBusAtEachWqeItFails) {
    std::printf("%s off the bus: %zu WQEs\n", GetParam().name, kestrup_test::RunOffBusSweep(Sweep(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Operations, BexelQueuesRefusalSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<SweptOperation>& info) { return info.param.name; });

} // namespace
} // namespace bexeltest
