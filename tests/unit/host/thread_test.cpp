// Threads and virtual time: sleeps and waits count virtual milliseconds, the clock jumps when every
// thread waits, and termination is cooperative.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_test_util.h"
#include "hwasim/machine.h"

using namespace hosttest;
namespace th = hwahost::thread;

namespace {

std::uint64_t NowNs() {
    auto& m = hwahost::sim::CurrentMachine();
    std::lock_guard lock(m.mutex());
    return m.clock().nowNs();
}

class ThreadTest : public testing::Test {
  protected:
    void SetUp() override {
        hwahost::sim::ResetHost();
        LoadMachine("[machine]\nname = \"threads\"\n", FreshDir("m"));
    }
    void TearDown() override { hwahost::sim::ResetHost(); }
};

TEST_F(ThreadTest, SleepCountsVirtualTime) {
    const auto real0 = std::chrono::steady_clock::now();
    const std::uint64_t t0 = NowNs();
    th::Sleep(10'000); // 10 s of virtual time
    EXPECT_EQ(NowNs() - t0, 10'000'000'000ull);
    th::Sleep(0); // gives up the time slice only
    EXPECT_EQ(NowNs() - t0, 10'000'000'000ull);
    EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(2));
}

struct Sleeper {
    std::uint32_t ms;
    int rounds;
    std::atomic<int> done{0};
};

std::uint32_t SleeperMain(void* p) {
    auto* s = static_cast<Sleeper*>(p);
    for (int i = 0; i < s->rounds; ++i) {
        th::Sleep(s->ms);
        s->done.fetch_add(1);
    }
    return 42;
}

TEST_F(ThreadTest, ClockJumpsWhenEveryThreadWaits) {
    Sleeper a{100, 5}, b{300, 2};
    const std::uint64_t t0 = NowNs();
    std::uint32_t idA = 0, idB = 0;
    const hwahost::Handle ha = th::Create(SleeperMain, &a, &idA);
    const hwahost::Handle hb = th::Create(SleeperMain, &b, &idB);
    ASSERT_NE(ha, hwahost::kNull);
    ASSERT_NE(hb, hwahost::kNull);
    EXPECT_NE(idA, idB);

    EXPECT_EQ(th::WaitForThread(ha, hwahost::kInfinite), hwahost::kWaitObject0);
    EXPECT_EQ(a.done.load(), 5);
    EXPECT_EQ(NowNs() - t0, 500'000'000ull); // exactly: nobody else moves time
    EXPECT_EQ(th::WaitForThread(hb, hwahost::kInfinite), hwahost::kWaitObject0);
    EXPECT_EQ(NowNs() - t0, 600'000'000ull);

    std::uint32_t code = 0;
    ASSERT_TRUE(th::GetExitCode(ha, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(hwahost::CloseHandle(ha));
    EXPECT_TRUE(hwahost::CloseHandle(hb));
    EXPECT_FALSE(th::GetExitCode(ha, &code));
    EXPECT_EQ(hwahost::GetLastError(), hwahost::kErrorInvalidHandle);
}

TEST_F(ThreadTest, WaitTimeoutIsVirtualAndExitCodeIsStillActiveMeanwhile) {
    Sleeper s{1000, 1};
    const std::uint64_t t0 = NowNs();
    const hwahost::Handle h = th::Create(SleeperMain, &s, nullptr);
    std::uint32_t code = 0;
    ASSERT_TRUE(th::GetExitCode(h, &code));
    EXPECT_EQ(code, hwahost::kStillActive);
    EXPECT_EQ(th::WaitForThread(h, 0), hwahost::kWaitTimeout);
    EXPECT_EQ(th::WaitForThread(h, 250), hwahost::kWaitTimeout);
    EXPECT_EQ(NowNs() - t0, 250'000'000ull);
    EXPECT_EQ(th::WaitForThread(h, 5000), hwahost::kWaitObject0);
    EXPECT_EQ(NowNs() - t0, 1'000'000'000ull);
    EXPECT_EQ(th::WaitForThread(0x7777, 10), hwahost::kWaitFailed);
    hwahost::CloseHandle(h);
}

struct Spinner {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
};

std::uint32_t SpinnerMain(void* p) {
    auto* s = static_cast<Spinner*>(p);
    while (!s->stop.load()) {
        th::Sleep(10);
        s->rounds.fetch_add(1);
    }
    return 0;
}

TEST_F(ThreadTest, TerminateParksTheThreadAtItsNextHostCall) {
    // Never freed: the parked thread keeps a pointer to it until the process ends.
    auto* s = new Spinner;
    const hwahost::Handle h = th::Create(SpinnerMain, s, nullptr);
    th::Sleep(105); // lets it run ten rounds (deadlines 10 ms .. 100 ms)
    EXPECT_EQ(s->rounds.load(), 10);
    ASSERT_TRUE(th::Terminate(h, 7));
    EXPECT_EQ(th::WaitForThread(h, hwahost::kInfinite), hwahost::kWaitObject0);
    std::uint32_t code = 0;
    ASSERT_TRUE(th::GetExitCode(h, &code));
    EXPECT_EQ(code, 7u);
    const int rounds = s->rounds.load();
    th::Sleep(1000); // the parked thread no longer takes part in virtual time
    EXPECT_LE(s->rounds.load(), rounds + 1);
    // Terminating an ended thread changes nothing.
    EXPECT_TRUE(th::Terminate(h, 9));
    ASSERT_TRUE(th::GetExitCode(h, &code));
    EXPECT_EQ(code, 7u);
    hwahost::CloseHandle(h);
}

// Two threads that poll the counter without ever sleeping, and a third that sleeps now and then, all
// writing what they see into one log: the threads take turns by virtual time alone, so a second run on
// a fresh machine writes the same log, whatever the real host's scheduler did.
struct TurnLog {
    std::mutex mutex; // the log is the threads' shared value: written under this lock
    std::vector<std::string> lines;
    void Add(char who, std::int64_t ticks) {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(1, who) + std::to_string(ticks));
    }
};
struct TurnWorker {
    TurnLog* log;
    char who;
    int rounds;
    std::uint32_t sleepMs; // 0: never sleeps
};

std::uint32_t TurnWorkerMain(void* p) {
    const auto* w = static_cast<TurnWorker*>(p);
    for (int i = 0; i < w->rounds; ++i) {
        std::int64_t ticks = 0;
        hwahost::clock::QueryPerformanceCounter(&ticks);
        w->log->Add(w->who, ticks);
        if (w->sleepMs != 0 && i % 50 == 0)
            th::Sleep(w->sleepMs);
    }
    return 0;
}

std::vector<std::string> RunTurns() {
    LoadMachine("[machine]\nname = \"turns\"\n", FreshDir("turns"));
    TurnLog log;
    TurnWorker a{&log, 'a', 3000, 0}, b{&log, 'b', 3000, 0}, c{&log, 'c', 400, 1};
    std::vector<hwahost::Handle> threads;
    for (TurnWorker* w : {&a, &b, &c})
        threads.push_back(th::Create(TurnWorkerMain, w, nullptr));
    for (hwahost::Handle h : threads) {
        EXPECT_EQ(th::WaitForThread(h, hwahost::kInfinite), hwahost::kWaitObject0);
        hwahost::CloseHandle(h);
    }
    return log.lines;
}

TEST_F(ThreadTest, ThreadsTakeTurnsTheSameWayInEveryRun) {
    const std::vector<std::string> first = RunTurns();
    ASSERT_EQ(first.size(), 6400u);
    // The busy pair alternates in slices: neither runs to its end before the other starts.
    const auto firstB =
        std::find_if(first.begin(), first.end(), [](const std::string& l) { return l[0] == 'b'; });
    const auto lastA =
        std::find_if(first.rbegin(), first.rend(), [](const std::string& l) { return l[0] == 'a'; });
    ASSERT_NE(firstB, first.end());
    EXPECT_LT(firstB - first.begin(), first.rend() - lastA - 1);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(RunTurns(), first) << "run " << run;
}

// A thread holding the turn that blocks outside the host (here: joining a thread that waits for the
// turn) stalls everyone; after the machine's valve time the waiting thread takes the turn, so the stall
// ends instead of hanging the program.
TEST_F(ThreadTest, AHolderBlockedOutsideTheHostLosesItsTurnAfterTheValve) {
    LoadMachine("[machine]\nname = \"valve\"\n[clock]\nwait_valve_ms = 20\n", FreshDir("valve"));
    th::Sleep(1); // this thread joins the turns and holds the turn
    std::atomic<bool> ran{false};
    testing::internal::CaptureStderr();
    std::thread([&] {
        th::Sleep(1);
        ran = true;
    }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "simulated host: a thread held its turn outside the "
                                                      "host for 20 ms; the next thread takes the turn\n");
    EXPECT_TRUE(ran);
    th::Sleep(1); // and gets its turn back
}

TEST_F(ThreadTest, CreateRefusesMissingStart) {
    EXPECT_EQ(th::Create(nullptr, nullptr, nullptr), hwahost::kNull);
    EXPECT_EQ(hwahost::GetLastError(), hwahost::kErrorInvalidParameter);
}

} // namespace
