// Timer callbacks and worker threads of the operating-system layer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "winthread_i.h"

namespace {

// Runs timer callbacks and worker threads on the simulated host and counts their calls to see when
// they start and stop. A callback test registers a function with an interval and a context, lets
// time pass, and compares counts before and after unregistering. The counters are atomic because
// callback threads write them while the test thread reads. Callback slots outlive a single test,
// so the fixture clears them before each test and unregisters them afterwards. The remaining tests
// cover thread creation and termination, the spinlock fields and the atomic helpers.
struct Counter {
    std::atomic<int> calls{0};
};

void CountCall(void* context) {
    static_cast<Counter*>(context)->calls++;
}

class TimerCallbackTest : public ::testing::Test {
  protected:
    // The slots are cleared so that the first registration of a test gets index 0, which several
    // tests assert. Output is taken once at the end to discard what the setup itself may have
    // printed.
    void SetUp() override {
        hwahost::sim::ResetHost();
        hwahost::sim::CaptureDebugOutput(true);
        _HwaClearTimerCallbackSlots();
        _HwaSetDebugMask(0);
        hwahost::sim::TakeDebugOutput();
    }
    void TearDown() override {
        // Goes through all slots, used or not; a free one merely answers 1, which is ignored here.
        // This must happen before the fixture's counters are destroyed, since running callbacks
        // still point to them.
        for (u32 index = 0; index < HWA_TIMER_CALLBACK_SLOTS; index++) {
            HwaUnregisterTimerCallback(index);
        }
        _HwaSetDebugMask(0);
        hwahost::sim::CaptureDebugOutput(false);
    }
    // Lets virtual time pass on the test's own thread; the callback threads run meanwhile.
    static void Wait(u32 ms) { hwahost::thread::Sleep(ms); }
    // Callback contexts live in the fixture: callbacks still registered at the end of a test run
    // until TearDown has unregistered them.
    Counter counter_, first_, second_;
};

} // namespace

TEST_F(TimerCallbackTest, CallbackRunsEveryIntervalUntilUnregistered) {
    Counter& counter = counter_;
    const u32 interval = 10;
    // 99 is no valid slot index, so reading 0 afterwards proves that the call wrote the result.
    u32 index = 99;
    ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &counter, &index), 0u);
    EXPECT_EQ(index, 0u);
    Wait(105);
    const int seen = counter.calls.load();
    // About ten calls fit into 105 ms at an interval of 10 ms; one more or less is accepted
    // because the threads are not in lockstep.
    EXPECT_GE(seen, 9);
    EXPECT_LE(seen, 11);
    EXPECT_EQ(HwaUnregisterTimerCallback(index), 0u);
    // Read after unregistering, so a call that finished during it is still counted and any later
    // one shows up as a difference.
    const int atUnregister = counter.calls.load();
    Wait(100);
    EXPECT_EQ(counter.calls.load(), atUnregister);
    // The slot is free again.
    EXPECT_EQ(HwaUnregisterTimerCallback(index), 1u);
    ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &counter, &index), 0u);
    EXPECT_EQ(index, 0u);
}

TEST_F(TimerCallbackTest, ThirtyThirdRegistrationIsRefused) {
    _HwaSetDebugMask(0x4000);
    Counter& counter = counter_;
    const u32 interval = 50;
    for (u32 i = 0; i < 32; i++) {
        u32 index = 99;
        ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &counter, &index), 0u);
        EXPECT_EQ(index, i);
    }
    // Drops the messages of the 32 successful registrations, leaving just the output of the
    // refused one.
    hwahost::sim::TakeDebugOutput();
    u32 index = 77;
    EXPECT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &counter, &index), HWA_TIMER_CALLBACK_FAILED);
    // A refused registration must leave the caller's index as it was.
    EXPECT_EQ(index, 77u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    // substr throws when its start lies beyond the end, so the length is checked before position
    // 16 is used.
    ASSERT_GE(out.size(), 16u);
    EXPECT_EQ(out.substr(0, 9), "00004000:");
    EXPECT_EQ(out.substr(16), "Callback registration return code: c86a800c\n");
}

TEST_F(TimerCallbackTest, MissingArgumentsTakeNoSlot) {
    _HwaSetDebugMask(0x4000);
    Counter& counter = counter_;
    const u32 interval = 10;
    u32 index = 0;
    EXPECT_EQ(HwaRegisterTimerCallback(CountCall, nullptr, &counter, &index), 1u);
    EXPECT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &counter, nullptr), 1u);
    EXPECT_EQ(HwaRegisterTimerCallback(nullptr, &interval, &counter, &index), 1u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_NE(out.find("Callback registration return code: 1\n"), std::string::npos) << out;
    // Getting slot 0 here shows that none of the three refused calls above kept a slot.
    ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &counter, &index), 0u);
    EXPECT_EQ(index, 0u);
    EXPECT_NE(hwahost::sim::TakeDebugOutput().find("Callback registration return code: 0\n"),
              std::string::npos);
}

TEST_F(TimerCallbackTest, UnregisteringTheSecondLeavesTheFirstRunning) {
    Counter& first = first_;
    Counter& second = second_;
    const u32 interval = 10;
    u32 a = 0, b = 0;
    ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &first, &a), 0u);
    ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &second, &b), 0u);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    Wait(50);
    EXPECT_EQ(HwaUnregisterTimerCallback(b), 0u);
    // The first count may keep rising and need only be exceeded later, while the second must stay
    // exactly where it stopped.
    const int firstBefore = first.calls.load();
    const int secondStopped = second.calls.load();
    Wait(50);
    EXPECT_GT(first.calls.load(), firstBefore);
    EXPECT_EQ(second.calls.load(), secondStopped);
    // Slot 1 is free again; slot 0 is still taken.
    u32 c = 0;
    ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &second, &c), 0u);
    EXPECT_EQ(c, 1u);
}

TEST_F(TimerCallbackTest, UnregisteringABadIndexOrAFreeSlotAnswers1) {
    // There are 32 slots, so 32 is the first index out of range. Index 5 further down is in range
    // but free, and gives the same answer.
    EXPECT_EQ(HwaUnregisterTimerCallback(32), 1u);
    EXPECT_EQ(HwaUnregisterTimerCallback(0xFFFFFFFFu), 1u);
    EXPECT_EQ(HwaUnregisterTimerCallback(5), 1u);
}

namespace {
// Two counters make a call in progress visible: started is ahead of finished while the callback
// sleeps.
struct SlowCallback {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
};
void SlowCall(void* context) {
    auto* slow = static_cast<SlowCallback*>(context);
    slow->started++;
    hwahost::thread::Sleep(100); // ten intervals
    slow->finished++;
}
} // namespace

TEST_F(TimerCallbackTest, UnregisterWaitsForARunningCallbackToReturn) {
    SlowCallback slow;
    const u32 interval = 10;
    u32 index = 0;
    ASSERT_EQ(HwaRegisterTimerCallback(SlowCall, &interval, &slow, &index), 0u);
    // Unregistering before the first call has begun would not test the waiting, so the test holds
    // until one is under way.
    while (slow.started.load() == 0) {
        Wait(1);
    }
    // The callback is in the middle of its ten intervals: the slot must not be cleared (and its
    // context given back to the caller) before it returns.
    EXPECT_EQ(HwaUnregisterTimerCallback(index), 0u);
    // Equal counts mean that no call was still in progress when unregistering returned. The
    // context is a local variable here, so a later call would also use a dead object.
    EXPECT_EQ(slow.finished.load(), slow.started.load());
    const int calls = slow.started.load();
    Wait(200);
    EXPECT_EQ(slow.started.load(), calls);
}

TEST_F(TimerCallbackTest, ClearedSlotsAreReusedWithoutTheOldThreadCallingBack) {
    Counter& old = first_;
    Counter& fresh = second_;
    const u32 interval = 10;
    u32 index = 0;
    ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &old, &index), 0u);
    Wait(30);
    // Clears the slots without unregistering, so the old thread may still be alive when slot 0 is
    // handed out again.
    _HwaClearTimerCallbackSlots(); // as library start does
    ASSERT_EQ(HwaRegisterTimerCallback(CountCall, &interval, &fresh, &index), 0u);
    EXPECT_EQ(index, 0u);
    Wait(30); // the old thread notices the new registration within one interval
    // Both counts are taken after the grace period: one late call of the old thread is allowed
    // before this point, but none after it.
    const int oldCalls = old.calls.load();
    const int freshCalls = fresh.calls.load();
    Wait(100);
    EXPECT_EQ(old.calls.load(), oldCalls);
    EXPECT_GT(fresh.calls.load(), freshCalls);
}

// ---- worker threads ----------------------------------------------------------------------------------

namespace {
struct Worker {
    std::atomic<bool> release{false};
    std::atomic<int> loops{0};
};
// Loops until released and then returns 7, a value the test can recognise as the thread's exit
// code. The worker must outlive the thread, which keeps using it through the pointer.
u32 WorkerRoutine(void* parameter) {
    auto* worker = static_cast<Worker*>(parameter);
    while (!worker->release.load()) {
        worker->loops++;
        hwahost::thread::Sleep(5);
    }
    return 7;
}
} // namespace

TEST(WorkerThread, CreateRunAndEnd) {
    hwahost::sim::ResetHost();
    HWA_THREAD thread = {};
    Worker worker;
    EXPECT_EQ(HwaCreateThread(nullptr, &worker, &thread), 1u);
    EXPECT_EQ(HwaCreateThread(WorkerRoutine, &worker, nullptr), 1u);

    ASSERT_EQ(HwaCreateThread(WorkerRoutine, &worker, &thread), 0u);
    EXPECT_NE(thread.Handle, 0u);
    EXPECT_EQ(HwaIsThreadRunning(&thread), TRUE);
    worker.release = true;
    // The wait makes the next checks definite: without it the thread could still be in its 5 ms
    // sleep and count as running.
    hwahost::thread::WaitForThread(thread.Handle, hwahost::kInfinite);
    EXPECT_EQ(HwaIsThreadRunning(&thread), FALSE);
    std::uint32_t exitCode = 0;
    EXPECT_TRUE(hwahost::thread::GetExitCode(thread.Handle, &exitCode));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_EQ(HwaIsThreadRunning(nullptr), FALSE);
    hwahost::CloseHandle(thread.Handle);
}

TEST(WorkerThread, TerminateStopsARunningThread) {
    hwahost::sim::ResetHost();
    HWA_THREAD thread = {};
    Worker worker;
    ASSERT_EQ(HwaCreateThread(WorkerRoutine, &worker, &thread), 0u);
    // Waits for a first loop, so that the termination hits a thread that is really running. The
    // release flag is never set in this test, so the routine cannot end by itself.
    while (worker.loops.load() == 0) {
        hwahost::thread::Sleep(1);
    }
    EXPECT_EQ(HwaTerminateThread(&thread), 0u);
    hwahost::thread::Sleep(20);
    // The worker would add a loop about every 5 ms, so an unchanged count over the next 50 ms
    // shows that it has stopped.
    const int loops = worker.loops.load();
    hwahost::thread::Sleep(50);
    EXPECT_EQ(worker.loops.load(), loops);
    EXPECT_EQ(HwaIsThreadRunning(&thread), FALSE);
    EXPECT_EQ(HwaTerminateThread(nullptr), HWA_RESOURCE_UNAVAILABLE);
    hwahost::CloseHandle(thread.Handle);
}

// ---- spinlocks and atomics -----------------------------------------------------------------------------

TEST(SpinLock, UninitialisedLockIsNeitherTakenNorReleased) {
    // A zeroed lock does not count as initialised, so acquiring it changes no field and returns
    // instead of spinning.
    HWA_SPIN_LOCK lock = {};
    HwaAcquireSpinLock(&lock);
    EXPECT_EQ(lock.Lock, 0u);
    EXPECT_EQ(lock.Held, 0);
    HwaAcquireSpinLock(nullptr);
    HwaReleaseSpinLock(nullptr);
    HwaInitializeSpinLock(nullptr);
    HwaUninitializeSpinLock(nullptr);

    HwaInitializeSpinLock(&lock);
    EXPECT_EQ(lock.Initialized, 1);
    HwaAcquireSpinLock(&lock);
    EXPECT_EQ(lock.Lock, 1u);
    EXPECT_EQ(lock.Held, 1);
    HwaReleaseSpinLock(&lock);
    EXPECT_EQ(lock.Lock, 0u);
    EXPECT_EQ(lock.Held, 0);

    // Uninitialising a lock that is still held must clear the lock word and the held mark too.
    HwaAcquireSpinLock(&lock);
    HwaUninitializeSpinLock(&lock);
    EXPECT_EQ(lock.Lock, 0u);
    EXPECT_EQ(lock.Held, 0);
    EXPECT_EQ(lock.Initialized, 0);
}

TEST(SpinLock, ReleaseWithoutHoldLeavesTheLockWordAlone) {
    HWA_SPIN_LOCK lock = {};
    HwaInitializeSpinLock(&lock);
    // Lock and Held are separate fields. With Held still 0, a release must not clear the word, or
    // it would free a lock that belongs to someone else.
    lock.Lock = 1; // taken by a holder that has not yet marked itself
    HwaReleaseSpinLock(&lock);
    EXPECT_EQ(lock.Lock, 1u);
}

TEST(SpinLock, SerialisesThreads) {
    HWA_SPIN_LOCK lock = {};
    HwaInitializeSpinLock(&lock);
    u64 counter = 0; // plain value: only the lock keeps the increments apart
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                HwaAcquireSpinLock(&lock);
                counter = counter + 1;
                HwaReleaseSpinLock(&lock);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Lost updates would leave the sum below 4 * 20000 = 80000.
    EXPECT_EQ(counter, static_cast<u64>(kThreads) * kRounds);
    EXPECT_EQ(lock.Lock, 0u);
}

TEST(Atomics, CompareExchangeIncrementDecrement) {
    u32 value = 5;
    // The second argument is the expected value and the third the new one. The old value is
    // returned either way, so 5 here means no exchange because 5 is not 4, and 5 in the next call
    // means success.
    EXPECT_EQ(HwaAtomicCompareExchange(&value, 4, 9), 5u);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(HwaAtomicCompareExchange(&value, 5, 9), 5u);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(HwaAtomicCompareExchange(nullptr, 0, 1), 0u);
    EXPECT_EQ(HwaAtomicIncrement(&value), 10u);
    EXPECT_EQ(HwaAtomicDecrement(&value), 9u);
    EXPECT_EQ(HwaAtomicIncrement(nullptr), 0u);
    EXPECT_EQ(HwaAtomicDecrement(nullptr), 0u);
}
