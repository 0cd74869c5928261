// The machine's virtual clock: scheduled events, waiters and the jump to the next deadline.
#include "hwasim/clock.h"

namespace hwasim {

VirtualClock::VirtualClock() = default;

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
    ++progressEpoch_;
    // Only waiters sleep on the condition; every driver request moves time, and a notify costs a
    // lock of its own even when nobody listens.
    if (!waiters_.empty())
        cv_.notify_all();
}

void VirtualClock::registerThread() {
    registeredIds_.insert(std::this_thread::get_id());
    ++registered_;
    cv_.notify_all();
}

void VirtualClock::unregisterThread() {
    auto it = registeredIds_.find(std::this_thread::get_id());
    if (it == registeredIds_.end())
        return;
    registeredIds_.erase(it);
    --registered_;
    // One fewer thread to wait for: the others may now all be waiting.
    ++progressEpoch_;
    cv_.notify_all();
}

// True when every registered thread is blocked in a wait whose deadline lies ahead. A waiter
// whose deadline has already been reached is about to run (it only needs the lock back), so
// nobody may jump while one exists.
bool VirtualClock::allRegisteredWaiting() const {
    int blockedRegistered = 0;
    for (const auto& [deadline, w] : waiters_) {
        if (deadline <= nowNs())
            return false;
        if (w.registered)
            ++blockedRegistered;
    }
    return blockedRegistered >= registered_;
}

// How a virtual wait ends (see the header): the deadline is reached because someone advanced
// time, or because every registered thread is now waiting and the earliest waiter's deadline is
// jumped to, or because the real-time safety valve saw no progress for too long.
bool VirtualClock::waitUntil(std::uint64_t deadlineNs, std::unique_lock<std::recursive_mutex>& lock) {
    if (nowNs() >= deadlineNs)
        return true;
    bool registered = registeredIds_.count(std::this_thread::get_id()) != 0;
    auto self = waiters_.emplace(deadlineNs, Waiter{deadlineNs, registered});
    const std::uint64_t epochAtStart = interruptEpoch_;
    ++progressEpoch_;
    cv_.notify_all();

    bool reached = true;
    while (nowNs() < deadlineNs) {
        if (interruptEpoch_ != epochAtStart) {
            reached = false;
            break;
        }
        if (allRegisteredWaiting()) {
            advanceTo(waiters_.upper_bound(nowNs())->first);
            continue;
        }
        const std::uint64_t seen = progressEpoch_;
        bool progressed = cv_.wait_for(lock, safetyValve_, [&] {
            return progressEpoch_ != seen || nowNs() >= deadlineNs || interruptEpoch_ != epochAtStart;
        });
        if (!progressed) {
            // Nobody moved time for the whole valve period although some registered thread is not
            // waiting (busy outside the clock, or holding the lock recursively): jump anyway.
            auto next = waiters_.upper_bound(nowNs());
            if (next != waiters_.end())
                advanceTo(next->first);
        }
    }
    waiters_.erase(self);
    ++progressEpoch_;
    cv_.notify_all();
    return reached;
}

void VirtualClock::interruptWaits() {
    ++interruptEpoch_;
    ++progressEpoch_;
    cv_.notify_all();
}

} // namespace hwasim
