// The performance counter and the calendar clock of the simulated host: the machine's virtual clock.
#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"

namespace hwahost::clock {

bool QueryPerformanceCounter(std::int64_t* ticks) {
    backend::EnterHostCall();
    if (ticks == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    auto m = backend::CurrentMachineShared();
    std::lock_guard lock(m->mutex());
    if (m->clock().qpcFrequency() == 0) {
        *ticks = 0;
        return backend::Fail(kErrorInvalidFunction); // the machine has no counter
    }
    *ticks = static_cast<std::int64_t>(m->clock().readQpc());
    return true;
}

bool QueryPerformanceFrequency(std::int64_t* hz) {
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
    backend::EnterHostCall();
    if (fileTime == nullptr)
        return; // the platform's call has no way to report this either
    auto m = backend::CurrentMachineShared();
    std::lock_guard lock(m->mutex());
    *fileTime = m->clock().readFileTime();
}

} // namespace hwahost::clock
