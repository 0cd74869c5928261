// The refusal sweep.
#include "refusal_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "hwastatus.h"
#include "test_machine.h"

namespace kestrup_test {

namespace {

// Runs an operation once undisturbed to learn its transactions, then once more on a fresh board
// for each chosen k with a fault armed at the kth of them. Matching filters the log by the same
// kind and opcode as the armed rule, which is what makes k mean the same transaction in both.
// RunRefusalSweep and RunOffBusSweep send each run through TimedRun, which awaits an asynchronous
// answer by way of Settled and checks the time bound. The order boot, read state, arm, run,
// disarm, read state keeps the fault confined to the operation.
std::vector<hwasim::common::LoggedTransaction> Matching(const hwasim::common::Refusals& r, std::size_t from,
                                                        std::optional<hwasim::common::Transaction> kind,
                                                        std::optional<std::uint32_t> opcode) {
    std::vector<hwasim::common::LoggedTransaction> out;
    for (std::size_t i = from; i < r.log().size(); ++i)
        if ((!kind || r.log()[i].kind == *kind) && (!opcode || r.log()[i].opcode == *opcode))
            out.push_back(r.log()[i]);
    return out;
}

// The transactions of `kind` (none: of every kind) counted since power-on.
std::uint64_t Counted(const hwasim::common::Refusals& r, std::optional<hwasim::common::Transaction> kind) {
    return kind ? r.count(*kind) : r.count();
}

std::function<HWA_STATUS()> OnAdapter(std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> step,
                                      std::function<HWA_ADAPTER_HANDLE()> handle) {
    // A missing step stays an empty function, so the tests for `prepare` and `undo` see it as
    // absent; a lambda wrapped around it would look present and throw when called.
    if (!step) {
        return {};
    }
    // The handle is asked for at each call, because every boot opens the adapter afresh and a
    // handle taken now would belong to an earlier board.
    return [step = std::move(step), handle = std::move(handle)] { return step(handle()); };
}

// The operation's run, settled, held to the sweep's bound of virtual time; the time it took.
HWA_STATUS TimedRun(const RefusalSweep& sweep, std::uint64_t* tookUs = nullptr) {
    const std::uint64_t start = VirtualNowUs();
    const HWA_STATUS status = Settled(sweep.run(), sweep.async);
    const std::uint64_t took = VirtualNowUs() - start;
    if (sweep.boundUs != 0) {
        EXPECT_LE(took, sweep.boundUs)
            << "the run (0x" << std::hex << status << std::dec << ") took " << took << " us of virtual time";
    }
    if (tookUs != nullptr) {
        *tookUs = took;
    }
    return status;
}

} // namespace

HWA_STATUS Settled(HWA_STATUS called, const std::optional<AsyncRequest>& async) {
    // A call that failed has started nothing to wait for, and without `async` its status is
    // already the final one.
    if (called != HWA_SUCCESS || !async) {
        return called;
    }
    const std::uint64_t start = VirtualNowUs();
    while (!async->answered()) {
        // The answer is looked for before the bound, so a late step may still count: with a bound
        // of 100 us and steps of 60 us, the second step ends at 120 us and an answer it brought is
        // accepted; without one the request times out.
        if (VirtualNowUs() - start >= async->boundUs) {
            return HWA_TIMEOUT_ERROR;
        }
        const std::uint64_t before = VirtualNowUs();
        async->drive();
        // Only virtual time brings the loop to its bound. A step that takes none is reported as a
        // test failure, even if it brought the answer.
        if (VirtualNowUs() == before) {
            ADD_FAILURE() << "driving the request's completion took no virtual time: it would never time out";
            return HWA_TIMEOUT_ERROR;
        }
    }
    return async->outcome();
}

decltype(RefusalSweep::sample) SampleEndsAndEvery(std::size_t ends, std::size_t every) {
    return [ends, every](std::size_t k, std::size_t transactions,
                         const std::vector<hwasim::common::LoggedTransaction>&) {
        // With ends 2, every 10 and 25 transactions this takes 1, 2, 10, 20, 24 and 25. The first
        // condition also keeps `every` = 0 away from the modulo.
        return every <= 1 || k <= ends || k + ends > transactions || k % every == 0;
    };
}

RefusalSweep SweepOnFreshBoard(std::function<bool()> open, std::function<HWA_STATUS()> prepare,
                               std::function<hwasim::common::Refusals&()> refusals,
                               std::function<std::string()> state) {
    RefusalSweep s;
    // The captures are copies, so `refusals` can still be moved into the sweep below.
    s.boot = [open, prepare, refusals] {
        if (!open() || (prepare && prepare() != HWA_SUCCESS)) {
            return false;
        }
        refusals().clearLog();
        return true;
    };
    s.refusals = std::move(refusals);
    s.state = std::move(state);
    return s;
}

RefusalSweep CommandSweepOnAdapter(std::function<bool()> open, std::function<HWA_ADAPTER_HANDLE()> handle,
                                   const AdapterOperation& op,
                                   std::function<hwasim::common::Refusals&()> refusals,
                                   std::function<std::string()> state) {
    RefusalSweep s = SweepOnFreshBoard(std::move(open), OnAdapter(op.prepare, handle), std::move(refusals),
                                       std::move(state));
    s.kind = hwasim::common::Transaction::Command;
    s.run = OnAdapter(op.run, handle);
    s.undo = OnAdapter(op.undo, handle);
    return s;
}

RefusalSweepResult RunRefusalSweep(const RefusalSweep& sweep) {
    RefusalSweepResult result;
    if (!sweep.boot()) {
        ADD_FAILURE() << "the board did not come up";
        return result;
    }
    const std::string before = sweep.state();
    // Taken after state(), so that anything logged by reading the state lies before the mark. The
    // refused runs likewise read the state before arming, which keeps their k in step with this
    // log.
    const std::size_t mark = sweep.refusals().log().size();
    const std::uint64_t countMark = Counted(sweep.refusals(), sweep.kind);
    const HWA_STATUS clean = TimedRun(sweep);
    if (clean != HWA_SUCCESS) {
        ADD_FAILURE() << "the clean run failed: 0x" << std::hex << clean;
        return result;
    }
    const std::vector<hwasim::common::LoggedTransaction> cleanLog =
        Matching(sweep.refusals(), mark, sweep.kind, sweep.opcode);
    result.transactions = cleanLog.size();
    // A run longer than the log keeps: the refusals' counts go on where the log stops (an opcode has
    // none of its own).
    if (sweep.pastTheLog && !sweep.opcode) {
        // If the log stopped at 1000 entries while the count rose by 1500, k runs to 1500 and the
        // last 500 have no entry in cleanLog. With an opcode set, the sweep ends where the log
        // does.
        result.transactions = std::max<std::size_t>(
            result.transactions, std::size_t(Counted(sweep.refusals(), sweep.kind) - countMark));
    }
    const std::string cleanEnd = sweep.state();
    const std::string cleanSettled = sweep.settled ? sweep.settled() : cleanEnd;
    EXPECT_GT(result.transactions, 0u) << "the operation sends nothing to refuse";

    for (std::size_t k = 1; k <= result.transactions; ++k) {
        if (sweep.sample && !sweep.sample(k, result.transactions, cleanLog)) {
            continue;
        }
        ++result.swept;
        testing::Message what;
        what << "transaction " << k << " of " << result.transactions << " refused (";
        if (k <= cleanLog.size()) {
            const hwasim::common::LoggedTransaction& refused = cleanLog[k - 1];
            what << hwasim::common::Refusals::Name(refused.kind) << " 0x" << std::hex << refused.opcode
                 << ")";
        } else {
            what << "past the log)";
        }
        SCOPED_TRACE(what);
        if (!sweep.boot()) {
            ADD_FAILURE() << "the board did not come up";
            return result;
        }
        // The checks below compare with the first board's state, so they mean something only if
        // each boot reproduces it; a difference ends the sweep.
        if (sweep.state() != before) {
            ADD_FAILURE() << "a fresh board differs from the first";
            return result;
        }
        hwasim::common::RefusalRule rule;
        rule.kind = sweep.kind;
        rule.opcode = sweep.opcode;
        rule.at = k;
        rule.how = sweep.how;
        rule.count = sweep.count;
        sweep.refusals().arm(rule);
        std::uint64_t took = 0;
        const HWA_STATUS status = TimedRun(sweep, &took);
        // Must come before the undo and the retry: a rule with count 0, or one whose kth
        // transaction was not reached, could otherwise strike them.
        sweep.refusals().disarm();
        result.longestUs = std::max(result.longestUs, took);
        const std::string after = sweep.state();
        if (status == HWA_SUCCESS) {
            ++result.absorbed;
            EXPECT_EQ(after, cleanEnd) << "success reported, but the end state is not the clean run's";
            continue;
        }
        ++result.failed;
        // Permission to progress waives the unchanged state and the undo check for this k, but not
        // the retry, which must still succeed.
        const bool mayProgress = sweep.mayProgress && sweep.mayProgress(k, cleanLog);
        if (mayProgress) {
            std::printf("  transaction %zu refused: %s\n", k, sweep.progressWhy.c_str());
        } else {
            EXPECT_EQ(after, before) << "failed (0x" << std::hex << status << "), but the state changed";
        }
        if (sweep.undo && !mayProgress) {
            EXPECT_EQ(sweep.undo(), HWA_SUCCESS) << "the undo after the failed call";
            EXPECT_EQ(sweep.state(), before) << "the undo after the failed call left another state";
        }
        // Runs on the same board without a boot, to show that the failed run, and the undo if
        // there was one, left nothing in the way.
        EXPECT_EQ(TimedRun(sweep), HWA_SUCCESS) << "the retry without the fault";
        // The looser `settled` comparison serves only runs that were allowed to move on; after any
        // other failure the whole state must match.
        if (mayProgress && sweep.settled) {
            EXPECT_EQ(sweep.settled(), cleanSettled) << "the retry did not complete what the failed run began";
        } else {
            EXPECT_EQ(sweep.state(), cleanEnd) << "the retry's end state is not the clean run's";
        }
    }
    return result;
}

void ArmOffBus(hwasim::common::Refusals& refusals) {
    hwasim::common::RefusalRule rule;
    // Kind and opcode stay unset, so whichever transaction comes next matches.
    rule.at = 1;
    rule.how = hwasim::common::Refusal::OffBus;
    refusals.arm(rule);
}

std::size_t RunOffBusSweep(const RefusalSweep& sweep) {
    if (!sweep.boot()) {
        ADD_FAILURE() << "the board did not come up";
        return 0;
    }
    const std::size_t mark = sweep.refusals().log().size();
    if (TimedRun(sweep) != HWA_SUCCESS) {
        ADD_FAILURE() << "the clean run failed";
        return 0;
    }
    const std::vector<hwasim::common::LoggedTransaction> cleanLog =
        Matching(sweep.refusals(), mark, sweep.kind, sweep.opcode);
    std::size_t swept = 0;
    for (std::size_t k = 1; k <= cleanLog.size(); ++k) {
        if (sweep.sample && !sweep.sample(k, cleanLog.size(), cleanLog)) {
            continue;
        }
        ++swept;
        SCOPED_TRACE(testing::Message() << "off the bus at transaction " << k << " of " << cleanLog.size() << " ("
                                        << hwasim::common::Refusals::Name(cleanLog[k - 1].kind) << " 0x"
                                        << std::hex << cleanLog[k - 1].opcode << ")");
        // The device taken off the bus for the previous k answers again only after a power-on, so
        // each k needs its own boot.
        if (!sweep.boot()) {
            ADD_FAILURE() << "the board did not come up";
            // This k was counted before its boot failed and was not swept: failing at the third
            // returns 2.
            return swept - 1;
        }
        const std::string before = sweep.offBusKeepsState ? sweep.state() : std::string();
        hwasim::common::RefusalRule rule;
        rule.kind = sweep.kind;
        rule.opcode = sweep.opcode;
        rule.at = k;
        rule.how = hwasim::common::Refusal::OffBus;
        sweep.refusals().arm(rule);
        std::uint64_t took = 0;
        const HWA_STATUS status = TimedRun(sweep, &took);
        sweep.refusals().disarm();
        EXPECT_NE(status, HWA_SUCCESS) << "success reported with the device off the bus";
        // Strict, unlike the check in TimedRun: a run of exactly offBusBoundUs fails here.
        if (sweep.offBusBoundUs != 0) {
            EXPECT_LT(took, sweep.offBusBoundUs) << "off the bus, the call took too long";
        }
        if (sweep.offBusKeepsState) {
            EXPECT_EQ(sweep.state(), before) << "failed off the bus, but the host's records changed";
        }
    }
    return swept;
}

void RunOffBusSweepInBoundedTime(const RefusalSweep& sweep, std::uint64_t boundUs) {
    ASSERT_TRUE(sweep.boot());
    // Called directly rather than through TimedRun, so neither `async` nor the sweep's own boundUs
    // plays a part; only the parameter bounds the runs.
    ASSERT_EQ(sweep.run(), HWA_SUCCESS) << "the clean run";
    // The whole log is taken, with no mark, so `boot` has to leave it empty, as that of
    // SweepOnFreshBoard does; otherwise k would also number the boot's transactions. It is a copy
    // because later boots and runs change the log.
    const std::vector<hwasim::common::LoggedTransaction> clean = sweep.refusals().log();
    const std::size_t transactions = clean.size();
    for (std::size_t k = 1; k <= transactions; k++) {
        if (sweep.sample && !sweep.sample(k, transactions, clean)) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "off the bus from transaction " << k << " of " << transactions);
        ASSERT_TRUE(sweep.boot());
        hwasim::common::RefusalRule rule;
        rule.at = k;
        rule.how = hwasim::common::Refusal::OffBus;
        sweep.refusals().arm(rule);
        const std::uint64_t start = VirtualNowUs();
        EXPECT_NE(sweep.run(), HWA_SUCCESS);
        EXPECT_LT(VirtualNowUs() - start, boundUs);
    }
}

} // namespace kestrup_test
