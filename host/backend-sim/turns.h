// Turns of the simulated host's threads: who runs next is decided by virtual time, never by the real
// host's scheduler, so a program with several threads runs the same way every time.
//
// Every machine has one Turns. A thread joins when thread::Create makes it or when it makes its first
// host call on the machine, and leaves when it ends (or is parked). At any moment at most one member
// holds the turn and runs; the others are ready (waiting for the turn) or asleep until a virtual
// deadline. The holder gives the turn up
//   - when it sleeps: Sleep, the wait for a thread;
//   - when it leaves;
//   - after a driver delay (a stall, which moves the clock) and at Sleep(0), whenever another member
//     is ready;
//   - at a driver request or a counter read, once it has held the turn for kSliceNs of virtual time
//     while another member is ready (so a thread that polls without ever stalling or sleeping cannot
//     starve the others).
// The next holder is the first ready member after the last holder, in joining order; a sleeper whose
// deadline has passed (or whose sleep was interrupted) counts as ready. When nobody is ready every
// member sleeps, and the clock jumps to the earliest deadline, running the timed events on the way.
//
// The turn orders the threads; it does not synchronise their memory. A thread waits for its turn on a
// futex, and reads the holder word without ordering, so no lock that the previous holder released is
// taken on the way from one holder to the next. Data that two threads share therefore needs its own
// rule (an atomic, a lock, a hand-over by thread start or thread end) exactly as on a host where they
// run at the same time, and ThreadSanitizer still sees when a rule is missing.
//
// A holder that blocks outside the host (a thread joined with std::thread::join, a real-time wait)
// would stop every other member. When the turn has not moved and virtual time has stood still for the
// clock's safety valve (real time, 2 s by default), the turn is taken from such a holder and it stands
// aside (neither ready nor asleep) until its next host call, where it waits for the turn again, and
// stderr says so ("simulated host: a thread held its turn outside the host ..."). A program that relies
// on this is no longer deterministic: it is a way out of a stall, not a way of working.
//
// Locking: the members and their states are guarded by the machine's mutex (the *Locked functions are
// called with it held); AwaitTurn is called with no lock held.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

namespace hwasim {
class Machine;
class VirtualClock;
} // namespace hwasim

namespace hwahost::backend {

class Turns {
  public:
    using Id = std::uint32_t; // 0: nobody
    // A holder keeps the turn for at least this much virtual time while others are ready.
    static constexpr std::uint64_t kSliceNs = 2'000;

    Turns() = default;
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;

    // A new member, ready; it gets the turn at once when nobody holds it.
    Id JoinLocked(hwasim::VirtualClock& clock);
    // The member leaves; the turn passes on when it held it.
    void LeaveLocked(Id id, hwasim::VirtualClock& clock);
    // The holder sleeps until virtual time reaches the deadline (an interruptible sleep also ends at
    // InterruptLocked) and passes the turn on. The caller then releases the mutex and calls AwaitTurn;
    // when that returns, the deadline has passed or the sleep was interrupted.
    void SleepLocked(Id id, std::uint64_t deadlineNs, bool interruptible, hwasim::VirtualClock& clock);
    // A point where the holder may give the turn up: after its slice (or always, with `always`) when
    // another member is ready. True when it did; the caller then releases the mutex and calls AwaitTurn.
    // Every driver request passes here, mostly with the holder alone on its machine: that answer is
    // found inline.
    bool YieldLocked(Id id, bool always, hwasim::VirtualClock& clock) {
        if (members_.size() <= 1 && Holds(id))
            return false;
        return YieldAmongOthersLocked(id, always, clock);
    }
    // Ends every interruptible sleep: those sleepers are ready again.
    void InterruptLocked(hwasim::VirtualClock& clock);
    // A member that the safety valve set aside is back at a host call: it is ready again (the caller
    // then releases the mutex and calls AwaitTurn).
    void ResumeLocked(Id id, hwasim::VirtualClock& clock);
    std::size_t MembersLocked() const { return members_.size(); }

    bool Holds(Id id) const { return holder_.load(std::memory_order_relaxed) == id; }
    // Returns once `id` holds the turn. `machine` (may be null) serves the safety valve.
    void AwaitTurn(Id id, hwasim::Machine* machine);

  private:
    enum class State : std::uint8_t { Running, Ready, Sleeping, Aside };
    struct Member {
        Id id;
        State state;
        bool interruptible;
        std::uint64_t deadlineNs;
    };
    bool YieldAmongOthersLocked(Id id, bool always, hwasim::VirtualClock& clock);
    Member* Find(Id id);
    bool IsReady(const Member& m, std::uint64_t nowNs) const;
    bool OtherReady(Id id, std::uint64_t nowNs) const;
    // Gives the turn to the next ready member when nobody holds it, jumping the clock when nobody is
    // ready.
    void GrantLocked(hwasim::VirtualClock& clock);
    void SetHolder(Id id);

    std::vector<Member> members_; // in joining order
    Id nextId_ = 1;
    Id last_ = 0;               // the member that held the turn last
    std::uint64_t sinceNs_ = 0; // when the holder got the turn
    std::atomic<std::uint32_t> holder_{0};
    std::atomic<std::uint32_t> grants_{0}; // counts hand-overs, for the safety valve
};

} // namespace hwahost::backend
