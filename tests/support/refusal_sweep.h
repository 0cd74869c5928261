// The refusal sweep: an operation run on a fresh board with each of its device transactions refused in
// turn. The operation holds when, for every k, it either succeeds with the clean run's end state, or fails
// with the state as before it (device and host records alike), its undo (where it has one) then leaves the
// state before it, and a retry without the fault succeeds with the clean run's end state.
//
//   kestrup_test::RefusalSweep sweep;
//   sweep.boot = [&] { ... fresh board, adapter open ...; return true; };
//   sweep.refusals = [&]() -> hwasim::common::Refusals& { return Model().refusals(); };
//   sweep.state = [&] { return Describe(...); };   // what must not change, as text
//   sweep.run = [&] { return HwaWriteEeprom16(handle_, 0x500, 0x1234); };
//   kestrup_test::RunRefusalSweep(sweep);
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/refusals.h"
#include "hwatypes.h"

namespace kestrup_test {

// An operation whose call only starts a request that the device answers later (a mailbox message to a
// firmware peer): how to see the answer. After the call returns, `drive` runs the family's own completion
// path (it may wait, in virtual time) until `answered` holds or `boundUs` of virtual time have passed;
// `outcome` then says what the request came to. A request still unanswered at the bound has failed
// (HWA_TIMEOUT_ERROR).
struct AsyncRequest {
    std::function<void()> drive;
    std::function<bool()> answered;
    std::function<HWA_STATUS()> outcome;
    std::uint64_t boundUs = 0;
};

// The call's status, and for an asynchronous request (`async` set) what it came to once answered or timed
// out: a call that failed at once has failed.
HWA_STATUS Settled(HWA_STATUS called, const std::optional<AsyncRequest>& async);

struct RefusalSweep {
    std::function<bool()> boot;                            // a fresh board, ready for the operation
    std::function<hwasim::common::Refusals&()> refusals;   // the model's refusals (after boot)
    std::function<std::string()> state;                    // device and host state, as text
    std::function<HWA_STATUS()> run;                       // the operation
    std::function<HWA_STATUS()> undo;                      // its undo, if it has one
    std::optional<AsyncRequest> async;                     // run starts a request answered later
    std::optional<hwasim::common::Transaction> kind;       // refuse only these (none: every transaction)
    std::optional<std::uint32_t> opcode;                   // and only those of this opcode (none: any)
    hwasim::common::Refusal how = hwasim::common::Refusal::Refuse;
    // How many matching transactions from the kth on are turned down (0: every one until the run ends).
    std::uint64_t count = 1;
    // Off the bus (RunOffBusSweep): the state (`state`, which then reads only what the host keeps) must be
    // as before the failed run, and the run, its answer awaited, must end within `offBusBoundUs` of
    // virtual time (0: no bound checked).
    bool offBusKeepsState = false;
    std::uint64_t offBusBoundUs = 0;
    // A step that by its nature cannot be taken back: a run that fails on the kth refused transaction (of
    // the clean run's, given too) may leave the state moved on when this says so, as long as the next run
    // completes it. `progressWhy` says why (printed when it happens).
    // (The clean run's log holds at most the refusals' log limit: see `pastTheLog`.)
    std::function<bool(std::size_t k, const std::vector<hwasim::common::LoggedTransaction>& clean)> mayProgress;
    std::string progressWhy;
    // What a run that moved the state on must, after its retry, share with the clean run's end (none: all
    // of `state`): an operation that places its data in one of two copies in turn (a module written into
    // the free area, which then becomes current) ends its retry in the other copy.
    std::function<std::string()> settled;
    // Which of the clean run's transactions are refused (and taken off the bus) in turn, by their number k
    // from 1, the clean run's count and its log (none: every one): an operation of thousands of
    // transactions (a busy wait polled every microsecond, a whole image) samples them.
    std::function<bool(std::size_t k, std::size_t transactions,
                       const std::vector<hwasim::common::LoggedTransaction>& clean)>
        sample;
    // The virtual time every run of the operation (clean, refused, retried or off the bus; its undo apart)
    // must end within, in microseconds: a command left unanswered must not hold it longer (0: unchecked).
    std::uint64_t boundUs = 0;
    // A run longer than the refusals' log keeps: its transactions past the log's end are counted and
    // refused too (`mayProgress` then sees a k past the clean log's end, and must not index it).
    bool pastTheLog = false;
};

// A `sample` that takes the first and last `ends` transactions and every `every`-th between them.
decltype(RefusalSweep::sample) SampleEndsAndEvery(std::size_t ends, std::size_t every);

// A sweep whose boot brings a fresh board up with `open` (false: it did not come up), runs `prepare` (if
// any; it must succeed) and clears the refusals' log, so that the log holds the operation's own.
RefusalSweep SweepOnFreshBoard(std::function<bool()> open, std::function<HWA_STATUS()> prepare,
                               std::function<hwasim::common::Refusals&()> refusals,
                               std::function<std::string()> state);

// An adapter operation as steps on the adapter's handle: what makes the board ready for it (may be empty),
// the operation, and its undo (may be empty).
struct AdapterOperation {
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> prepare;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> run;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> undo;
};

// A sweep of `op` over the device's commands (Transaction::Command) on a fresh board that `open` brings up
// with the adapter open; each step runs on the handle `handle` gives when it runs.
RefusalSweep CommandSweepOnAdapter(std::function<bool()> open, std::function<HWA_ADAPTER_HANDLE()> handle,
                                   const AdapterOperation& op,
                                   std::function<hwasim::common::Refusals&()> refusals,
                                   std::function<std::string()> state);

// What the sweep found: the transactions of the clean run, those swept (all but what `sample` left out),
// the refusals the operation absorbed (succeeded
// anyway) or failed on, and the longest virtual time a refused run took.
struct RefusalSweepResult {
    std::size_t transactions = 0;
    std::size_t swept = 0; // refused in turn (all of them but for a sampled sweep)
    std::size_t absorbed = 0;
    std::size_t failed = 0;
    std::uint64_t longestUs = 0;
};

// Runs the sweep with gtest expectations; each k is scoped in the failure messages.
RefusalSweepResult RunRefusalSweep(const RefusalSweep& sweep);

// Arms the refusals so that the function leaves the bus at the next transaction it decodes: what an
// operation does on a device that is gone.
void ArmOffBus(hwasim::common::Refusals& refusals);

// The same operation with the device dropping off the bus at each of its transactions in turn (it answers
// nothing until the next power-on): the operation must report a failure, never a success, and, where the
// sweep asks, keep the state and end within the bound. Uses `boot`, `refusals`, `run`, `async`, `kind`,
// `opcode`, `boundUs`, `offBusKeepsState` (with `state`) and `offBusBoundUs`; the count of transactions
// swept.
std::size_t RunOffBusSweep(const RefusalSweep& sweep);

// The same with every transaction of the clean run (whatever `kind` and `opcode` say) in turn, the
// operation failing within `boundUs` of virtual time. Uses `boot`, `refusals`, `run` and `sample`.
void RunOffBusSweepInBoundedTime(const RefusalSweep& sweep, std::uint64_t boundUs);

} // namespace kestrup_test
