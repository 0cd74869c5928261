// The machine's virtual clock: scheduled events, waiters and the jump to the next deadline.
#include "hwasim/clock.h"

#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

namespace hwasim {

struct VirtualClock::Waits {
    struct Waiter {
        std::uint64_t deadline;
        bool registered;
    };
    int registered = 0;
    std::multiset<std::thread::id> registeredIds;
    std::multimap<std::uint64_t, Waiter> waiters; // deadline -> waiter
    std::uint64_t interruptEpoch = 0;
    std::uint64_t progressEpoch = 0; // bumps whenever time changes or a waiter arrives
    std::condition_variable_any cv;
    std::chrono::milliseconds safetyValve{2000};
};

VirtualClock::VirtualClock() : waits_(std::make_unique<Waits>()) {}

VirtualClock::~VirtualClock() = default;

void VirtualClock::advance(std::uint64_t ns) {
    std::uint64_t target = nowNs() + ns;
    if (target < nowNs())
        target = ~std::uint64_t{0}; // saturate
    advanceTo(target);
}

void VirtualClock::advanceTo(std::uint64_t atNs) {
    if (atNs < nowNs())
        atNs = nowNs();
    std::uint64_t before = nowNs();
    runDueEvents(atNs);
    if (nowNs() < atNs)
        setNow(atNs);
    if (nowNs() != before)
        timeChanged();
}

void VirtualClock::runDueEvents(std::uint64_t upToNs) {
    // An event may schedule more events (possibly inside this advance) or even advance the clock
    // itself; taking the earliest entry afresh each round keeps the order right in both cases.
    while (!events_.empty()) {
        auto it = events_.begin();
        if (it->first.first > upToNs)
            break;
        if (it->first.first > nowNs())
            setNow(it->first.first);
        Event fn = std::move(it->second);
        events_.erase(it);
        if (fn)
            fn();
    }
}

VirtualClock::EventId VirtualClock::schedule(std::uint64_t atNs, Event fn) {
    EventId id = nextEventId_++;
    events_.emplace(std::make_pair(atNs, id), std::move(fn));
    return id;
}

bool VirtualClock::cancel(EventId id) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first.second == id) {
            events_.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> VirtualClock::nextEventNs() const {
    if (events_.empty())
        return std::nullopt;
    return events_.begin()->first.first;
}

std::uint64_t VirtualClock::readQpc() {
    if (qpcHz_ == 0)
        return 0;
    unsigned __int128 ticks = static_cast<unsigned __int128>(nowNs()) * qpcHz_ / 1'000'000'000u;
    std::uint64_t value = qpcStart_ + static_cast<std::uint64_t>(ticks);
    advance(qpcReadCostNs_);
    return value;
}

std::uint64_t VirtualClock::readFileTime() {
    // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
    constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
    std::uint64_t value = kUnixEpochAsFileTime + calendarStart_ * 10'000'000u + nowNs() / 100u;
    advance(qpcReadCostNs_);
    return value;
}

void VirtualClock::timeChanged() {
    Waits& w = *waits_;
    ++w.progressEpoch;
    // Only waiters sleep on the condition; every driver request moves time, and a notify costs a
    // lock of its own even when nobody listens.
    if (!w.waiters.empty())
        w.cv.notify_all();
}

int VirtualClock::registeredThreads() const {
    return waits_->registered;
}

int VirtualClock::waitingThreads() const {
    return static_cast<int>(waits_->waiters.size());
}

void VirtualClock::setSafetyValveMs(std::uint64_t realMs) {
    waits_->safetyValve = std::chrono::milliseconds(realMs);
}

std::uint64_t VirtualClock::safetyValveMs() const {
    return static_cast<std::uint64_t>(waits_->safetyValve.count());
}

void VirtualClock::registerThread() {
    Waits& w = *waits_;
    w.registeredIds.insert(std::this_thread::get_id());
    ++w.registered;
    w.cv.notify_all();
}

void VirtualClock::unregisterThread() {
    Waits& w = *waits_;
    auto it = w.registeredIds.find(std::this_thread::get_id());
    if (it == w.registeredIds.end())
        return;
    w.registeredIds.erase(it);
    --w.registered;
    // One fewer thread to wait for: the others may now all be waiting.
    ++w.progressEpoch;
    w.cv.notify_all();
}

// True when every registered thread is blocked in a wait whose deadline lies ahead. A waiter
// whose deadline has already been reached is about to run (it only needs the lock back), so
// nobody may jump while one exists.
bool VirtualClock::allRegisteredWaiting() const {
    int blockedRegistered = 0;
    for (const auto& [deadline, waiter] : waits_->waiters) {
        if (deadline <= nowNs())
            return false;
        if (waiter.registered)
            ++blockedRegistered;
    }
    return blockedRegistered >= waits_->registered;
}

// How a virtual wait ends (see the header): the deadline is reached because someone advanced
// time, or because every registered thread is now waiting and the earliest waiter's deadline is
// jumped to, or because the real-time safety valve saw no progress for too long.
bool VirtualClock::waitUntil(std::uint64_t deadlineNs, std::unique_lock<std::recursive_mutex>& lock) {
    Waits& w = *waits_;
    if (nowNs() >= deadlineNs)
        return true;
    bool registered = w.registeredIds.count(std::this_thread::get_id()) != 0;
    auto self = w.waiters.emplace(deadlineNs, Waits::Waiter{deadlineNs, registered});
    const std::uint64_t epochAtStart = w.interruptEpoch;
    ++w.progressEpoch;
    w.cv.notify_all();

    bool reached = true;
    while (nowNs() < deadlineNs) {
        if (w.interruptEpoch != epochAtStart) {
            reached = false;
            break;
        }
        if (allRegisteredWaiting()) {
            advanceTo(w.waiters.upper_bound(nowNs())->first);
            continue;
        }
        const std::uint64_t seen = w.progressEpoch;
        bool progressed = w.cv.wait_for(lock, w.safetyValve, [&] {
            return w.progressEpoch != seen || nowNs() >= deadlineNs || w.interruptEpoch != epochAtStart;
        });
        if (!progressed) {
            // Nobody moved time for the whole valve period although some registered thread is not
            // waiting (busy outside the clock, or holding the lock recursively): jump anyway.
            auto next = w.waiters.upper_bound(nowNs());
            if (next != w.waiters.end())
                advanceTo(next->first);
        }
    }
    w.waiters.erase(self);
    ++w.progressEpoch;
    w.cv.notify_all();
    return reached;
}

void VirtualClock::interruptWaits() {
    Waits& w = *waits_;
    ++w.interruptEpoch;
    ++w.progressEpoch;
    w.cv.notify_all();
}

} // namespace hwasim
