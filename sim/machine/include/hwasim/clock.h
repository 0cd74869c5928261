// The machine's virtual clock: time that only moves when something makes it move.
//
// Time advances by driver requests (a few ns each), delay requests, performance-counter reads and
// virtual waits of host threads. Timed device-model events run, in time order, as time passes.
//
// The clock is used under the machine mutex (Machine::mutex()); it has no lock of its own. Host threads
// share it that way: a thread that waits (waitUntil) gives the mutex up while it sleeps, so another
// thread's requests, sends and events run and move time meanwhile. The present time alone (nowNs) may
// also be read without the mutex, from any thread (a test watching a run, a trace stamp); it is never
// torn and never runs backwards.
//
// What host threads need to wait (a condition variable, thread ids) lives in clock.cpp, so that a device
// model, which only reads time and schedules events, does not compile the threading headers.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace hwasim {

class VirtualClock {
  public:
    using Event = std::function<void()>;
    using EventId = std::uint64_t;

    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    std::uint64_t nowNs() const { return nowNs_.load(std::memory_order_relaxed); }

    // Moves time forward by `ns` (to `atNs`), running every event due on the way, in time order
    // (events due at the same instant run in the order they were scheduled). An event may schedule
    // further events; those that fall inside the advance run too. Time never goes backwards:
    // advanceTo a past instant only runs events already due.
    void advance(std::uint64_t ns);
    void advanceTo(std::uint64_t atNs);

    // Runs `fn` when time reaches `atNs` (at the next advance if `atNs` is not in the future).
    EventId schedule(std::uint64_t atNs, Event fn);
    bool cancel(EventId id);
    std::size_t pendingEvents() const { return events_.size(); }
    std::optional<std::uint64_t> nextEventNs() const;

    // Performance counter. A frequency of 0 means the machine has no counter. Every read costs
    // qpcReadCostNs of virtual time (charged after the value is taken), so a loop that polls only the
    // counter still ends. value = start + now * hz / 1e9.
    std::uint64_t qpcFrequency() const { return qpcHz_; }
    void setQpcFrequency(std::uint64_t hz) { qpcHz_ = hz; }
    std::uint64_t qpcStart() const { return qpcStart_; }
    void setQpcStart(std::uint64_t start) { qpcStart_ = start; }
    std::uint64_t readQpc();
    std::uint64_t qpcReadCostNs() const { return qpcReadCostNs_; }
    void setQpcReadCostNs(std::uint64_t ns) { qpcReadCostNs_ = ns; }

    // Calendar clock (UTC): Unix seconds at virtual time 0, moving with virtual time. A fixed start
    // keeps runs that read the date (random seeds, time stamps) repeatable. fileTime() is in 100-ns
    // intervals since 1601-01-01; every read costs qpcReadCostNs, as a counter read does.
    static constexpr std::uint64_t kDefaultCalendarStart = 1704067200; // 2024-01-01 00:00:00 UTC
    static constexpr std::uint64_t kMaxCalendarStart = 253402300799;   // 9999-12-31 23:59:59 UTC
    std::uint64_t calendarStart() const { return calendarStart_; }
    void setCalendarStart(std::uint64_t unixSeconds) { calendarStart_ = unixSeconds; }
    std::uint64_t readFileTime();

    // Cost of one driver request; chargeRequest() advances by it.
    std::uint64_t requestCostNs() const { return requestCostNs_; }
    void setRequestCostNs(std::uint64_t ns) { requestCostNs_ = ns; }
    void chargeRequest() { advance(requestCostNs_); }

    // ---- Virtual waits of host threads -------------------------------------------------------
    //
    // Host threads that take part in virtual time register themselves (the main thread included).
    // A thread that sleeps calls waitUntil(deadline, lock) holding the machine mutex exactly once
    // through `lock`. The call returns when virtual time has reached the deadline:
    //   - if another thread advances time past the deadline, the waiter wakes up;
    //   - when every registered thread is blocked in waitUntil, the clock jumps to the earliest
    //     deadline among the waiters (running the events due on the way), which wakes that waiter;
    //   - a real-time safety valve (default 2000 ms with no change of virtual time and no new
    //     waiter) forces the same jump, so a thread that is busy outside the clock cannot stall
    //     sleepers forever.
    // A thread that is not registered may also wait; it then counts as a waiter but not as a
    // registered thread, so with no registered threads at all a wait jumps at once (a single-
    // threaded program's Sleep simply advances time).
    // waitUntil returns false when it was cut short by interruptWaits() before the deadline.
    void registerThread();
    void unregisterThread();
    int registeredThreads() const;
    int waitingThreads() const;
    bool waitUntil(std::uint64_t deadlineNs, std::unique_lock<std::recursive_mutex>& lock);
    // Wakes every waiter early (waitUntil returns false); used to unpark threads on shutdown.
    void interruptWaits();
    void setSafetyValveMs(std::uint64_t realMs);
    std::uint64_t safetyValveMs() const;

  private:
    struct Waits;

    void setNow(std::uint64_t ns) { nowNs_.store(ns, std::memory_order_relaxed); }
    void runDueEvents(std::uint64_t upToNs);
    void timeChanged();
    bool allRegisteredWaiting() const;

    std::atomic<std::uint64_t> nowNs_{0}; // written under the machine mutex only
    std::uint64_t qpcHz_ = 10'000'000;
    std::uint64_t qpcStart_ = 0;
    std::uint64_t qpcReadCostNs_ = 50;
    std::uint64_t requestCostNs_ = 100;
    std::uint64_t calendarStart_ = kDefaultCalendarStart;

    // Ordered by (time, sequence of scheduling).
    std::map<std::pair<std::uint64_t, EventId>, Event> events_;
    EventId nextEventId_ = 1;

    std::unique_ptr<Waits> waits_; // the host threads that take part, and those waiting
};

} // namespace hwasim
