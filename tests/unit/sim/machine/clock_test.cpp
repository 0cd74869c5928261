// The virtual clock: events in time order, the performance counter and waiting threads.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hwasim/clock.h"

using namespace hwasim;

namespace {

TEST(VirtualClock, EventsRunInTimeOrderAsTimeAdvances) {
    VirtualClock c;
    std::string order;
    std::vector<std::uint64_t> at;
    c.schedule(300, [&] {
        order += "c";
        at.push_back(c.nowNs());
    });
    c.schedule(100, [&] {
        order += "a";
        at.push_back(c.nowNs());
        c.schedule(150, [&] {
            order += "n";
            at.push_back(c.nowNs());
        }); // inside this advance
    });
    c.schedule(100, [&] {
        order += "b";
        at.push_back(c.nowNs());
    }); // same time: FIFO
    const auto cancelled = c.schedule(200, [&] { order += "x"; });
    EXPECT_TRUE(c.cancel(cancelled));
    EXPECT_FALSE(c.cancel(cancelled));

    c.advance(99);
    EXPECT_EQ(order, "");
    c.advance(201); // to 300
    EXPECT_EQ(order, "abnc");
    EXPECT_EQ(at, (std::vector<std::uint64_t>{100, 100, 150, 300}));
    EXPECT_EQ(c.nowNs(), 300u);
    EXPECT_EQ(c.pendingEvents(), 0u);

    c.schedule(10, [&] { order += "p"; }); // already due: runs at the next advance, time unchanged
    c.advanceTo(5);
    EXPECT_EQ(order, "abncp");
    EXPECT_EQ(c.nowNs(), 300u);
}

TEST(VirtualClock, PerformanceCounterFollowsVirtualTimeAndEachReadCosts) {
    VirtualClock c;
    EXPECT_EQ(c.qpcFrequency(), 10'000'000u);
    c.setQpcStart(1000);
    c.advance(1'000'000'000); // 1 s
    EXPECT_EQ(c.readQpc(), 1000u + 10'000'000u);
    EXPECT_EQ(c.nowNs(), 1'000'000'050u);
    EXPECT_EQ(c.readQpc(), 1000u + 10'000'000u); // 50 ns is half a tick
    EXPECT_EQ(c.readQpc(), 1000u + 10'000'001u);

    // A loop that only polls the counter ends.
    const std::uint64_t until = c.readQpc() + 10'000; // 1 ms
    int reads = 0;
    while (c.readQpc() < until)
        ++reads;
    EXPECT_GT(reads, 0);

    // Hours of virtual time do not overflow the conversion.
    c.advance(20ull * 3600 * 1'000'000'000);
    EXPECT_GT(c.readQpc(), 720'000'000'000u);

    c.setQpcFrequency(0);
    const std::uint64_t now = c.nowNs();
    EXPECT_EQ(c.readQpc(), 0u);
    EXPECT_EQ(c.nowNs(), now) << "no counter, no cost";
    c.chargeRequest();
    EXPECT_EQ(c.nowNs(), now + 100);
}

TEST(VirtualClock, LoneWaiterJumpsToItsDeadline) {
    std::recursive_mutex mutex;
    VirtualClock c;
    c.setSafetyValveMs(3'600'000); // an hour: a jump must come from the wait logic, not the valve
    bool fired = false;
    c.schedule(5'000'000, [&] { fired = true; });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(c.waitUntil(10'000'000'000ull, lock)); // 10 s
    EXPECT_EQ(c.nowNs(), 10'000'000'000ull);
    EXPECT_TRUE(fired);
}

TEST(VirtualClock, AllRegisteredThreadsWaitingJumpsToEarliestDeadline) {
    std::recursive_mutex mutex;
    VirtualClock c;
    c.setSafetyValveMs(3'600'000); // an hour
    std::vector<std::pair<int, std::uint64_t>> wakes;
    {
        std::unique_lock lock(mutex);
        c.registerThread(); // main
    }
    std::thread t([&] {
        std::unique_lock lock(mutex);
        c.registerThread();
        c.waitUntil(30'000, lock);
        wakes.emplace_back(2, c.nowNs());
        c.waitUntil(c.nowNs() + 5'000, lock);
        wakes.emplace_back(2, c.nowNs());
        c.unregisterThread();
    });
    for (;;) { // both threads registered before anyone waits
        std::unique_lock lock(mutex);
        if (c.registeredThreads() == 2)
            break;
        lock.unlock();
        std::this_thread::yield();
    }
    {
        std::unique_lock lock(mutex);
        c.waitUntil(20'000, lock);
        wakes.emplace_back(1, c.nowNs());
        c.waitUntil(50'000, lock);
        wakes.emplace_back(1, c.nowNs());
    }
    t.join();
    std::unique_lock lock(mutex);
    c.unregisterThread();
    ASSERT_EQ(wakes.size(), 4u);
    // Thread 2's wake-ups at 30 us and 35 us; thread 1's at 20 us and 50 us.
    std::vector<std::uint64_t> t1, t2;
    for (auto [who, ns] : wakes)
        (who == 1 ? t1 : t2).push_back(ns);
    EXPECT_EQ(t1, (std::vector<std::uint64_t>{20'000, 50'000}));
    EXPECT_EQ(t2, (std::vector<std::uint64_t>{30'000, 35'000}));
}

TEST(VirtualClock, WaiterWakesWhenAnotherThreadAdvancesTime) {
    std::recursive_mutex mutex;
    VirtualClock c;
    c.setSafetyValveMs(3'600'000); // an hour
    {
        std::unique_lock lock(mutex);
        c.registerThread(); // main: registered but busy, never waits
    }
    std::uint64_t wokeAt = 0;
    bool started = false;
    std::thread t([&] {
        std::unique_lock lock(mutex);
        c.registerThread();
        started = true;
        c.waitUntil(1'000'000, lock);
        wokeAt = c.nowNs();
        c.unregisterThread();
    });
    // Advance in steps under the lock until the waiter has gone through its deadline.
    for (;;) {
        std::unique_lock lock(mutex);
        if (started && wokeAt)
            break;
        if (started)
            c.advance(300'000);
        lock.unlock();
        std::this_thread::yield();
    }
    t.join();
    EXPECT_EQ(wokeAt % 300'000, 0u);
    EXPECT_GE(wokeAt, 1'000'000u);
    std::unique_lock lock(mutex);
    c.unregisterThread();
}

TEST(VirtualClock, InterruptWaitsEndsWaitsEarly) {
    std::recursive_mutex mutex;
    VirtualClock c;
    c.setSafetyValveMs(3'600'000); // an hour
    {
        std::unique_lock lock(mutex);
        c.registerThread(); // main stays busy, so the waiter cannot jump
    }
    bool result = true;
    bool waiting = false;
    std::thread t([&] {
        std::unique_lock lock(mutex);
        c.registerThread();
        waiting = true;
        result = c.waitUntil(1'000'000'000, lock);
        c.unregisterThread();
    });
    for (;;) {
        std::unique_lock lock(mutex);
        if (waiting && c.waitingThreads() == 1) {
            c.interruptWaits();
            break;
        }
        lock.unlock();
        std::this_thread::yield();
    }
    t.join();
    EXPECT_FALSE(result);
    std::unique_lock lock(mutex);
    EXPECT_EQ(c.nowNs(), 0u);
    c.unregisterThread();
}

} // namespace
