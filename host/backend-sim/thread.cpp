// Threads of the simulated host: real threads whose sleeps and waits count virtual time.
//
// Every thread that makes host calls takes part in virtual time: it registers with the machine's
// clock at its first host call (threads made by thread::Create before Create returns) and leaves
// when it ends. Sleep and the timeout of WaitForThread are virtual waits on the clock, which jumps to
// the earliest deadline when every registered thread waits.
//
// Terminate is cooperative: the thread is marked ended with the given exit code at once (waiters
// see it signalled), and the thread itself is parked for good at its next host call (a virtual wait
// it is in is cut short for that). This gives TerminateThread's abrupt stop without tearing a thread
// down in the middle of its work.
#include <atomic>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"

namespace hwahost {
namespace backend {
namespace {

// An infinite wait waits in steps of this much virtual time (a deadlock then shows as time
// running on rather than as a jump to the end of time).
constexpr std::uint64_t kInfiniteStepNs = 1000ull * 1'000'000'000ull;

struct ThreadRecord {
    std::uint32_t id = 0;
    std::mutex mutex;
    bool done = false;
    bool terminated = false;
    std::uint32_t exitCode = kStillActive;
    // Start-up handshake: Create returns once the thread has registered with the clock.
    bool started = false;
    // Threads inside WaitForThread on this thread. An ending thread stays registered with the
    // clock until they have seen it end; otherwise the clock could count a woken waiter, not yet
    // back from its wait, as still waiting and jump past what it was waiting for.
    int waiters = 0;
    std::condition_variable cv; // started, waiters

    // Marks the thread ended (unless Terminate did already) and lets its waiters see it, then waits
    // until none of them is still inside its wait.
    void finish(std::uint32_t code) {
        {
            std::lock_guard l(mutex);
            if (!terminated)
                exitCode = code;
            done = true;
        }
        WakeWaitersOf();
        std::unique_lock l(mutex);
        cv.wait(l, [&] { return waiters == 0; });
    }
    void WakeWaitersOf();

    bool isDone() {
        std::lock_guard l(mutex);
        return done;
    }
    bool isTerminated() {
        std::lock_guard l(mutex);
        return terminated;
    }
};

class ThreadObject final : public HandleObject {
  public:
    explicit ThreadObject(std::shared_ptr<ThreadRecord> r)
        : HandleObject(HandleKind::Thread), rec(std::move(r)) {}
    std::shared_ptr<ThreadRecord> rec;
};

// The calling thread's registration with a machine's clock.
struct Registration {
    std::weak_ptr<hwasim::Machine> machine;
    std::uint64_t generation = 0;
    bool disabled = false; // parked: takes no part any more

    void drop() {
        if (auto m = machine.lock()) {
            std::lock_guard lock(m->mutex());
            m->clock().unregisterThread();
        }
        machine.reset();
        generation = 0;
    }
    ~Registration() { drop(); }
};

thread_local Registration t_registration;
thread_local std::shared_ptr<ThreadRecord> t_self; // set in threads made by thread::Create
std::atomic<std::uint32_t> g_nextThreadId{0x1000};

[[noreturn]] void Park() {
    if (t_self) {
        // Waiters of this thread already saw it end (Terminate marked it); let them leave first.
        std::unique_lock l(t_self->mutex);
        t_self->cv.wait(l, [&] { return t_self->waiters == 0; });
    }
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

void WakeWaiters() {
    if (auto m = LoadedMachine()) {
        std::lock_guard lock(m->mutex());
        m->clock().interruptWaits();
    }
}

} // namespace

void ThreadRecord::WakeWaitersOf() {
    WakeWaiters();
}

void ParkIfTerminated() {
    if (t_self && t_self->isTerminated())
        Park();
}

void EnsureThreadRegistered() {
    Registration& r = t_registration;
    if (r.disabled || r.generation == HostGeneration())
        return;
    r.drop();
    auto m = CurrentMachineShared();
    std::lock_guard lock(m->mutex());
    m->clock().registerThread();
    r.machine = m;
    r.generation = HostGeneration();
}

void ThreadsOnReset(hwasim::Machine* oldMachine) {
    if (oldMachine == nullptr)
        return;
    std::lock_guard lock(oldMachine->mutex());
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
    auto rec = std::make_shared<ThreadRecord>();
    rec->id = backend::g_nextThreadId.fetch_add(4);
    try {
        std::thread([rec, start, param] {
            backend::t_self = rec;
            backend::EnsureThreadRegistered();
            {
                std::lock_guard l(rec->mutex);
                rec->started = true;
            }
            rec->cv.notify_all();
            rec->finish(start(param));
            backend::t_registration.drop();
            backend::t_self.reset();
        }).detach();
    } catch (const std::system_error&) {
        return backend::FailHandle(kErrorNotEnoughMemory, kNull);
    }
    {
        std::unique_lock l(rec->mutex);
        rec->cv.wait(l, [&] { return rec->started; });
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
    {
        std::lock_guard l(rec.mutex);
        ++rec.waiters;
    }
    auto leave = [&rec](std::uint32_t result) {
        {
            std::lock_guard l(rec.mutex);
            --rec.waiters;
        }
        rec.cv.notify_all();
        return result;
    };
    auto m = backend::CurrentMachineShared();
    const std::uint64_t gen = backend::HostGeneration();
    std::unique_lock lock(m->mutex());
    hwasim::VirtualClock& clk = m->clock();
    const bool infinite = timeoutMs == kInfinite;
    const std::uint64_t deadline = clk.nowNs() + std::uint64_t{timeoutMs} * 1'000'000;
    while (!rec.isDone()) {
        if (backend::t_self && backend::t_self->isTerminated()) {
            lock.unlock();
            leave(0);
            backend::Park();
        }
        if (backend::HostGeneration() != gen) { // the machine was replaced under the wait
            backend::SetLastErrorValue(kErrorInvalidHandle);
            return leave(kWaitFailed);
        }
        if (!infinite && clk.nowNs() >= deadline)
            return leave(kWaitTimeout);
        clk.waitUntil(infinite ? clk.nowNs() + backend::kInfiniteStepNs : deadline, lock);
    }
    return leave(kWaitObject0);
}

bool Terminate(Handle h, std::uint32_t exitCode) {
    backend::EnterHostCall();
    auto obj = backend::LookupHandleAs<ThreadObject>(h, backend::HandleKind::Thread);
    if (!obj)
        return backend::Fail(kErrorInvalidHandle);
    {
        std::lock_guard l(obj->rec->mutex);
        if (!obj->rec->done) {
            obj->rec->terminated = true;
            obj->rec->exitCode = exitCode;
            obj->rec->done = true;
        }
    }
    backend::WakeWaiters(); // waiters of the thread, and the thread itself if it sleeps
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
    backend::EnterHostCall();
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    auto m = backend::CurrentMachineShared();
    const std::uint64_t gen = backend::HostGeneration();
    std::unique_lock lock(m->mutex());
    hwasim::VirtualClock& clk = m->clock();
    const bool infinite = ms == kInfinite;
    const std::uint64_t deadline = clk.nowNs() + std::uint64_t{ms} * 1'000'000;
    for (;;) {
        if (backend::t_self && backend::t_self->isTerminated()) {
            lock.unlock();
            backend::Park();
        }
        if (backend::HostGeneration() != gen)
            return;
        if (!infinite && clk.nowNs() >= deadline)
            return;
        clk.waitUntil(infinite ? clk.nowNs() + backend::kInfiniteStepNs : deadline, lock);
    }
}

} // namespace thread
} // namespace hwahost
