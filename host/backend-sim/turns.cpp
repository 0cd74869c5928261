// Turns of the simulated host's threads (turns.h).
#include "turns.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <climits>
#include <limits>
#include <mutex>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "hwasim/machine.h"

namespace hwahost::backend {
namespace {

// A waiter first looks this many times (a hand-over between two busy threads is quicker than a
// sleep in the kernel), then sleeps on the holder word.
constexpr int kSpins = 200;
// A waiting member looks at the holder's progress this often (real time).
constexpr std::chrono::milliseconds kValveCheck{50};

std::uint32_t* Word(std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&word);
}

// The futex calls go to the kernel directly: they order nothing in the eyes of a race detector.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::chrono::milliseconds timeout) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    ts.tv_nsec = static_cast<long>((timeout.count() % 1000) * 1'000'000);
    syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

Turns::Member* Turns::Find(Id id) {
    for (Member& m : members_) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

bool Turns::IsReady(const Member& m, std::uint64_t nowNs) const {
    return m.state == State::Ready || (m.state == State::Sleeping && m.deadlineNs <= nowNs);
}

bool Turns::OtherReady(Id id, std::uint64_t nowNs) const {
    return std::any_of(members_.begin(), members_.end(),
                       [&](const Member& m) { return m.id != id && IsReady(m, nowNs); });
}

void Turns::SetHolder(Id id) {
    holder_.store(id, std::memory_order_relaxed);
    grants_.fetch_add(1, std::memory_order_relaxed);
    FutexWakeAll(holder_);
}

void Turns::GrantLocked(hwasim::VirtualClock& clock) {
    if (holder_.load(std::memory_order_relaxed) != 0)
        return;
    while (!members_.empty()) {
        const std::uint64_t now = clock.nowNs();
        // Ids grow in joining order: the first ready member after the last holder, then from the start.
        Member* pick = nullptr;
        for (Member& m : members_) {
            if (m.id > last_ && IsReady(m, now)) {
                pick = &m;
                break;
            }
        }
        for (Member& m : members_) {
            if (pick != nullptr)
                break;
            if (IsReady(m, now))
                pick = &m;
        }
        if (pick != nullptr) {
            pick->state = State::Running;
            sinceNs_ = now;
            last_ = pick->id;
            SetHolder(pick->id);
            return;
        }
        // Nobody is ready: every member sleeps (or stands aside): on to the earliest deadline.
        std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
        for (const Member& m : members_) {
            if (m.state == State::Sleeping)
                earliest = std::min(earliest, m.deadlineNs);
        }
        if (earliest == std::numeric_limits<std::uint64_t>::max())
            return; // only members set aside: the first of them back at a host call takes the turn
        clock.advanceTo(earliest);
    }
}

Turns::Id Turns::JoinLocked(hwasim::VirtualClock& clock) {
    const Id id = nextId_++;
    members_.push_back(Member{id, State::Ready, false, 0});
    GrantLocked(clock);
    return id;
}

void Turns::LeaveLocked(Id id, hwasim::VirtualClock& clock) {
    auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.id == id; });
    if (it == members_.end())
        return;
    members_.erase(it);
    if (Holds(id)) {
        holder_.store(0, std::memory_order_relaxed);
        GrantLocked(clock);
    }
}

void Turns::SleepLocked(Id id, std::uint64_t deadlineNs, bool interruptible, hwasim::VirtualClock& clock) {
    Member* m = Find(id);
    if (m == nullptr)
        return;
    m->state = State::Sleeping;
    m->deadlineNs = deadlineNs;
    m->interruptible = interruptible;
    if (Holds(id))
        holder_.store(0, std::memory_order_relaxed);
    GrantLocked(clock);
}

bool Turns::YieldAmongOthersLocked(Id id, bool always, hwasim::VirtualClock& clock) {
    Member* self = Find(id);
    if (self == nullptr)
        return false;
    if (!Holds(id)) {
        // The safety valve took the turn away: wait for it again.
        ResumeLocked(id, clock);
        return true;
    }
    const std::uint64_t now = clock.nowNs();
    if ((!always && now - sinceNs_ < kSliceNs) || !OtherReady(id, now))
        return false;
    self->state = State::Ready;
    holder_.store(0, std::memory_order_relaxed);
    GrantLocked(clock);
    return true;
}

void Turns::InterruptLocked(hwasim::VirtualClock& clock) {
    for (Member& m : members_) {
        if (m.state == State::Sleeping && m.interruptible)
            m.state = State::Ready;
    }
    GrantLocked(clock);
}

void Turns::ResumeLocked(Id id, hwasim::VirtualClock& clock) {
    Member* m = Find(id);
    if (m == nullptr || Holds(id))
        return;
    if (m->state == State::Aside || m->state == State::Running)
        m->state = State::Ready;
    GrantLocked(clock);
}

void Turns::AwaitTurn(Id id, hwasim::Machine* machine) {
    for (int i = 0; i < kSpins; ++i) {
        if (Holds(id))
            return;
        Pause();
    }
    std::uint32_t seenGrants = grants_.load(std::memory_order_relaxed);
    std::uint64_t seenNow = machine != nullptr ? machine->clock().nowNs() : 0;
    auto still = std::chrono::steady_clock::now();
    for (;;) {
        const std::uint32_t holder = holder_.load(std::memory_order_relaxed);
        if (holder == id)
            return;
        FutexWait(holder_, holder, kValveCheck);
        if (machine == nullptr)
            continue;
        const std::uint32_t grants = grants_.load(std::memory_order_relaxed);
        const std::uint64_t now = machine->clock().nowNs();
        const auto real = std::chrono::steady_clock::now();
        if (grants != seenGrants || now != seenNow) {
            seenGrants = grants;
            seenNow = now;
            still = real;
            continue;
        }
        std::lock_guard lock(machine->mutex());
        if (real - still < std::chrono::milliseconds(machine->clock().safetyValveMs()) ||
            holder_.load(std::memory_order_relaxed) != holder ||
            grants_.load(std::memory_order_relaxed) != seenGrants || holder == 0)
            continue;
        // The holder has stood still, outside the host, for the whole valve period. Said on stderr: a
        // program that gets here no longer runs the same way every time.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "simulated host: a thread held its turn outside the host for %lld ms; the next thread "
                     "takes the turn\n",
                     static_cast<long long>(machine->clock().safetyValveMs()));
        std::fflush(stderr);
        if (Member* h = Find(holder))
            h->state = State::Aside;
        holder_.store(0, std::memory_order_relaxed);
        GrantLocked(machine->clock());
        still = std::chrono::steady_clock::now();
    }
}

} // namespace hwahost::backend
