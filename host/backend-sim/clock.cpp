// The performance counter and the calendar clock of the simulated host: the machine's virtual clock.
#include "hoststate.h"
#include "hwasim/machine.h"
#include "opaque.h"
#include "simhost.h"

namespace hwahost::clock {

bool QueryPerformanceCounter(std::int64_t* ticks) {
    const backend::OpaqueCall opaque;
    backend::EnterHostCall();
    if (ticks == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    auto m = backend::CurrentMachineShared();
    {
        std::lock_guard lock(m->mutex());
        if (m->clock().qpcFrequency() == 0) {
            *ticks = 0;
            return backend::Fail(kErrorInvalidFunction); // the machine has no counter
        }
        *ticks = static_cast<std::int64_t>(m->clock().readQpc());
        // A loop that polls only the counter still lets the other threads have their turns.
        backend::TurnPointLocked(*m);
    }
    backend::AwaitTurnIfPassed();
    return true;
}

bool QueryPerformanceFrequency(std::int64_t* hz) {
    const backend::OpaqueCall opaque;
    backend::EnterHostCall();
    if (hz == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    auto m = backend::CurrentMachineShared();
    std::lock_guard lock(m->mutex());
    *hz = static_cast<std::int64_t>(m->clock().qpcFrequency());
    if (*hz == 0)
        return backend::Fail(kErrorInvalidFunction);
    return true;
}

void GetSystemTimeAsFileTime(std::uint64_t* fileTime) {
    const backend::OpaqueCall opaque;
    backend::EnterHostCall();
    if (fileTime == nullptr)
        return; // the platform's call has no way to report this either
    auto m = backend::CurrentMachineShared();
    {
        std::lock_guard lock(m->mutex());
        *fileTime = m->clock().readFileTime();
        backend::TurnPointLocked(*m);
    }
    backend::AwaitTurnIfPassed();
}

} // namespace hwahost::clock
