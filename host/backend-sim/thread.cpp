// Threads of the simulated host: real threads that take turns on the machine's virtual clock.
//
// Every thread that makes host calls is a member of its machine's turns (turns.h): it joins at its
// first host call (threads made by thread::Create join before Create returns) and leaves when it ends.
// Only the member holding the turn runs. Sleep and the timeout of WaitForThread put the holder to sleep
// until a virtual deadline and pass the turn on; when every member sleeps, the clock jumps to the
// earliest deadline. A driver delay is a stall: it moves the clock, then passes the turn on.
//
// Terminate is cooperative: the thread is marked ended with the given exit code at once (waiters
// see it signalled), and the thread itself is parked for good at its next host call (a Sleep or a
// thread wait it is in is cut short for that). This gives TerminateThread's abrupt stop without
// tearing a thread down in the middle of its work.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "hoststate.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "opaque.h"
#include "simhost.h"
#include "turns.h"

namespace hwahost {
namespace backend {
namespace {

// An infinite wait waits in steps of this much virtual time (a deadlock then shows as time
// running on rather than as a jump to the end of time).
constexpr std::uint64_t kInfiniteStepNs = 1000ull * 1'000'000'000ull;

// What a thread's handle refers to. The record's mutex is what a thread's end hands over: the ending
// thread sets `done` under it and a waiter reads it under it, so the waiter sees what the thread did.
// `terminated` is written under the mutex too, but read without it: the thread itself looks at it at
// every host call (every driver request), and what it does on seeing it set (park) needs nothing else
// of the record.
struct ThreadRecord {
    std::uint32_t id = 0;
    std::mutex mutex;
    bool done = false;
    std::atomic<bool> terminated{false};
    std::uint32_t exitCode = kStillActive;

    void finish(std::uint32_t code) {
        std::lock_guard l(mutex);
        if (!terminated)
            exitCode = code;
        done = true;
    }
    bool isDone() {
        std::lock_guard l(mutex);
        return done;
    }
    bool isTerminated() const { return terminated.load(std::memory_order_acquire); }
};

class ThreadObject final : public HandleObject {
  public:
    explicit ThreadObject(std::shared_ptr<ThreadRecord> r)
        : HandleObject(HandleKind::Thread), rec(std::move(r)) {}
    std::shared_ptr<ThreadRecord> rec;
};

// Set when the calling thread's registration is gone: at the thread's end (the main thread's at exit),
// host calls may still come from the destructors of static or thread_local objects made earlier. Such a
// call takes no part in the turns any more; joining them again would hold a turn nobody gives back.
thread_local bool t_registrationGone = false;

// The calling thread's membership in a machine's turns.
struct Registration {
    std::weak_ptr<hwasim::Machine> machine;
    hwasim::Machine* raw = nullptr; // the same machine, for comparisons only
    std::shared_ptr<Turns> turns;
    Turns::Id id = 0;
    std::uint64_t generation = 0;
    bool disabled = false; // parked: takes no part any more
    bool passed = false;   // a *Locked call passed the turn on; AwaitTurnIfPassed waits for it

    void adopt(const std::shared_ptr<hwasim::Machine>& m, std::shared_ptr<Turns> t, Turns::Id member,
               std::uint64_t gen) {
        machine = m;
        raw = m.get();
        turns = std::move(t);
        id = member;
        generation = gen;
    }
    void drop() {
        if (turns != nullptr) {
            if (auto m = machine.lock()) {
                std::lock_guard lock(m->mutex());
                turns->LeaveLocked(id, m->clock());
            }
        }
        machine.reset();
        raw = nullptr;
        turns.reset();
        id = 0;
        generation = 0;
        passed = false;
    }
    // A member of `m`'s turns.
    bool memberOf(const hwasim::Machine& m) const { return turns != nullptr && raw == &m; }
    void await() {
        if (turns == nullptr)
            return;
        auto m = machine.lock();
        turns->AwaitTurn(id, m.get());
    }
    ~Registration() {
        drop();
        t_registrationGone = true;
    }
};

thread_local Registration t_registration;
thread_local std::shared_ptr<ThreadRecord> t_self; // set in threads made by thread::Create
std::atomic<std::uint32_t> g_nextThreadId{0x1000};
std::atomic<std::uint64_t> g_threadsStarted{0};
// FailThreadCreates: the starts still to let through, then the ones to fail.
std::mutex g_failCreatesMutex;
std::uint32_t g_createsToSkip = 0;
std::uint32_t g_createsToFail = 0;

// True when this start is one the test asked to fail.
bool CreateMustFail() {
    std::lock_guard lock(g_failCreatesMutex);
    if (g_createsToFail == 0) {
        return false;
    }
    if (g_createsToSkip != 0) {
        g_createsToSkip--;
        return false;
    }
    g_createsToFail--;
    return true;
}

[[noreturn]] void Park() {
    t_registration.drop();
    t_registration.disabled = true;
    ForgetCachedDevice(); // a parked thread must not keep a driver (and its machine) alive
    // Never destroyed: parked threads stay blocked here until the process ends.
    static std::mutex* m = new std::mutex;
    static std::condition_variable* cv = new std::condition_variable;
    std::unique_lock lock(*m);
    for (;;)
        cv->wait(lock);
}

// Ends the interruptible sleeps on the calling thread's machine (a thread it waits for ended, or
// was terminated).
void WakeSleepers() {
    auto m = t_registration.machine.lock();
    if (!m)
        m = LoadedMachine();
    if (!m)
        return;
    std::lock_guard lock(m->mutex());
    if (t_registration.memberOf(*m))
        t_registration.turns->InterruptLocked(m->clock());
    m->clock().interruptWaits();
}

// Sleeps on the calling thread's machine until the virtual deadline (or an interruption, when
// interruptible). A thread that is no member of its machine's turns moves the clock itself.
void SleepUntil(const std::shared_ptr<hwasim::Machine>& m, std::uint64_t deadlineNs, bool interruptible) {
    {
        std::lock_guard lock(m->mutex());
        if (!t_registration.memberOf(*m)) {
            m->clock().advanceTo(deadlineNs);
            return;
        }
        t_registration.turns->SleepLocked(t_registration.id, deadlineNs, interruptible, m->clock());
    }
    t_registration.await();
}

} // namespace

void ParkIfTerminated() {
    if (t_self && t_self->isTerminated())
        Park();
}

void EnsureThreadRegistered() {
    if (t_registrationGone)
        return;
    Registration& r = t_registration;
    if (r.disabled)
        return;
    if (r.generation == HostGeneration()) {
        if (r.turns != nullptr && !r.turns->Holds(r.id)) {
            // The safety valve took the turn away meanwhile.
            if (auto m = r.machine.lock()) {
                std::lock_guard lock(m->mutex());
                r.turns->ResumeLocked(r.id, m->clock());
            }
            r.await();
        }
        return;
    }
    r.drop();
    auto m = CurrentMachineShared();
    std::shared_ptr<Turns> turns = CurrentTurns(m.get());
    const std::uint64_t generation = HostGeneration();
    if (!turns)
        return; // the machine was replaced in between; the next host call joins the new one
    Turns::Id id = 0;
    {
        std::lock_guard lock(m->mutex());
        id = turns->JoinLocked(m->clock());
    }
    r.adopt(m, std::move(turns), id, generation);
    r.await();
}

bool TurnPointLocked(hwasim::Machine& machine, bool always) {
    Registration& r = t_registration;
    if (r.memberOf(machine) && r.turns->YieldLocked(r.id, always, machine.clock()))
        r.passed = true;
    return r.passed;
}

void AwaitTurnIfPassed() {
    Registration& r = t_registration;
    if (!r.passed)
        return;
    r.passed = false;
    r.await();
}

void ThreadsOnReset(hwasim::Machine* oldMachine, Turns* oldTurns) {
    if (oldMachine == nullptr)
        return;
    std::lock_guard lock(oldMachine->mutex());
    if (oldTurns != nullptr)
        oldTurns->InterruptLocked(oldMachine->clock());
    oldMachine->clock().interruptWaits();
}

} // namespace backend

namespace thread {
using backend::ThreadObject;
using backend::ThreadRecord;

Handle Create(Start start, void* param, std::uint32_t* id) {
    backend::EnterHostCall();
    if (start == nullptr)
        return backend::FailHandle(kErrorInvalidParameter, kNull);
    if (backend::CreateMustFail())
        return backend::FailHandle(kErrorNotEnoughMemory, kNull);
    auto rec = std::make_shared<ThreadRecord>();
    rec->id = backend::g_nextThreadId.fetch_add(4);
    // The new thread joins the turns here, on the creating thread, so that its place in the order
    // does not depend on when the real host starts it.
    auto m = backend::CurrentMachineShared();
    std::shared_ptr<backend::Turns> turns = backend::CurrentTurns(m.get());
    const std::uint64_t generation = backend::HostGeneration();
    backend::Turns::Id member = 0;
    if (turns) {
        std::lock_guard lock(m->mutex());
        member = turns->JoinLocked(m->clock());
    }
    try {
        std::thread([rec, start, param, m, turns, member, generation] {
            backend::t_self = rec;
            if (turns)
                backend::t_registration.adopt(m, turns, member, generation);
            backend::t_registration.await();
            rec->finish(start(param));
            backend::WakeSleepers(); // its waiters
            backend::t_registration.drop();
            backend::t_self.reset();
        }).detach();
        backend::g_threadsStarted.fetch_add(1);
    } catch (const std::system_error&) {
        if (turns) {
            std::lock_guard lock(m->mutex());
            turns->LeaveLocked(member, m->clock());
        }
        return backend::FailHandle(kErrorNotEnoughMemory, kNull);
    }
    const Handle h = backend::AllocateHandle(std::make_shared<ThreadObject>(rec));
    if (id != nullptr)
        *id = rec->id;
    return h;
}

std::uint32_t WaitForThread(Handle h, std::uint32_t timeoutMs) {
    backend::EnterHostCall();
    auto obj = backend::LookupHandleAs<ThreadObject>(h, backend::HandleKind::Thread);
    if (!obj) {
        backend::SetLastErrorValue(kErrorInvalidHandle);
        return kWaitFailed;
    }
    ThreadRecord& rec = *obj->rec;
    if (rec.isDone())
        return kWaitObject0;
    if (timeoutMs == 0)
        return kWaitTimeout;
    auto m = backend::CurrentMachineShared();
    const std::uint64_t gen = backend::HostGeneration();
    const bool infinite = timeoutMs == kInfinite;
    const std::uint64_t deadline = m->clock().nowNs() + std::uint64_t{timeoutMs} * 1'000'000;
    while (!rec.isDone()) {
        if (backend::t_self && backend::t_self->isTerminated())
            backend::Park();
        if (backend::HostGeneration() != gen) { // the machine was replaced under the wait
            backend::SetLastErrorValue(kErrorInvalidHandle);
            return kWaitFailed;
        }
        const std::uint64_t now = m->clock().nowNs();
        if (!infinite && now >= deadline)
            return kWaitTimeout;
        backend::SleepUntil(m, infinite ? now + backend::kInfiniteStepNs : deadline, true);
    }
    return kWaitObject0;
}

bool Terminate(Handle h, std::uint32_t exitCode) {
    backend::EnterHostCall();
    auto obj = backend::LookupHandleAs<ThreadObject>(h, backend::HandleKind::Thread);
    if (!obj)
        return backend::Fail(kErrorInvalidHandle);
    {
        std::lock_guard l(obj->rec->mutex);
        if (!obj->rec->done) {
            obj->rec->terminated.store(true, std::memory_order_release);
            obj->rec->exitCode = exitCode;
            obj->rec->done = true;
        }
    }
    backend::WakeSleepers(); // waiters of the thread, and the thread itself if it sleeps
    if (obj->rec == backend::t_self)
        backend::Park();
    return true;
}

bool GetExitCode(Handle h, std::uint32_t* code) {
    backend::EnterHostCall();
    auto obj = backend::LookupHandleAs<ThreadObject>(h, backend::HandleKind::Thread);
    if (!obj)
        return backend::Fail(kErrorInvalidHandle);
    if (code == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::lock_guard l(obj->rec->mutex);
    *code = obj->rec->done ? obj->rec->exitCode : kStillActive;
    return true;
}

void Sleep(std::uint32_t ms) {
    const backend::OpaqueCall opaque; // a sleep orders nothing between threads
    backend::EnterHostCall();
    auto m = backend::CurrentMachineShared();
    if (ms == 0) {
        // Gives the turn to another member that is ready, if there is one.
        {
            std::lock_guard lock(m->mutex());
            backend::TurnPointLocked(*m, true);
        }
        backend::AwaitTurnIfPassed();
        return;
    }
    const std::uint64_t gen = backend::HostGeneration();
    const bool infinite = ms == kInfinite;
    const std::uint64_t deadline = m->clock().nowNs() + std::uint64_t{ms} * 1'000'000;
    for (;;) {
        if (backend::t_self && backend::t_self->isTerminated())
            backend::Park();
        if (backend::HostGeneration() != gen)
            return;
        const std::uint64_t now = m->clock().nowNs();
        if (!infinite && now >= deadline)
            return;
        backend::SleepUntil(m, infinite ? now + backend::kInfiniteStepNs : deadline, true);
    }
}

} // namespace thread

namespace sim {

std::uint64_t ThreadsStarted() {
    return backend::g_threadsStarted.load();
}

void FailThreadCreates(std::uint32_t skip, std::uint32_t failures) {
    std::lock_guard lock(backend::g_failCreatesMutex);
    backend::g_createsToSkip = skip;
    backend::g_createsToFail = failures;
}

std::size_t OpenThreadHandles() {
    return backend::CountHandles(backend::HandleKind::Thread);
}

} // namespace sim
} // namespace hwahost
