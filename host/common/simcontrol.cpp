// Test control of the simulated host (hwahost/sim.h).
#include "hwahost/sim.h"

#include <mutex>
#include <optional>

#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost::sim {

namespace {

// The calendar time a test set (SetCalendarTime), applied to each machine the test installs.
struct CalendarOverride {
    std::mutex mutex;
    std::optional<std::uint64_t> seconds;
};
// Built on first use, so one mutex and one stored time serve the whole process.
CalendarOverride& Calendar() {
    static CalendarOverride c;
    return c;
}

// Moves the machine's calendar start so that the calendar reads `seconds` at the present virtual time.
void ApplyCalendar(hwasim::Machine& m, std::uint64_t seconds) {
    std::lock_guard lock(m.mutex());
    const std::uint64_t elapsed = m.clock().nowNs() / 1'000'000'000u;
    // With 1000 requested and 40 s elapsed, the start becomes 960 and the calendar reads 1000 now.
    // A request earlier than the elapsed time gives 0, since the unsigned subtraction would wrap.
    m.clock().setCalendarStart(seconds > elapsed ? seconds - elapsed : 0);
}

void ApplyCalendarToNewMachine() {
    // The value is copied out so that the calendar mutex is released before the host and machine
    // mutexes are taken; it is never held together with them.
    std::optional<std::uint64_t> seconds;
    {
        std::lock_guard lock(Calendar().mutex);
        seconds = Calendar().seconds;
    }
    if (seconds)
        ApplyCalendar(*backend::CurrentMachineShared(), *seconds);
}

} // namespace

// Builds the new machine completely before touching the host, so a failed load leaves the
// installed machine and its handles as they were. `error` may be null and is written only on
// failure.
bool LoadMachineFile(const std::string& path, std::string* error) {
    hwasim::RegisterBuiltinModels();
    std::string err;
    std::shared_ptr<hwasim::Machine> m(
        hwasim::Machine::LoadFile(path, backend::HostSchemaForMachines(), &err));
    if (!m) {
        if (error != nullptr)
            *error = err;
        return false;
    }
    backend::ReplaceMachine(std::move(m));
    // Must follow the replacement, because the stored time is applied to whichever machine is
    // current.
    ApplyCalendarToNewMachine();
    return true;
}

bool LoadMachineText(std::string_view toml, const std::string& baseDir, std::string* error) {
    hwasim::RegisterBuiltinModels();
    std::string err;
    std::shared_ptr<hwasim::Machine> m(
        hwasim::Machine::LoadText(toml, baseDir, backend::HostSchemaForMachines(), &err));
    if (!m) {
        if (error != nullptr)
            *error = err;
        return false;
    }
    backend::ReplaceMachine(std::move(m));
    ApplyCalendarToNewMachine();
    return true;
}

void ResetHost() {
    // Without this, the next machine loaded through these functions would inherit the old test's
    // time.
    ClearCalendarTime();
    backend::ResetHostState();
}

void SetCalendarTime(std::uint64_t unixSeconds) {
    {
        std::lock_guard lock(Calendar().mutex);
        Calendar().seconds = unixSeconds;
    }
    // Loads the machine from the environment if none is installed yet.
    ApplyCalendar(*backend::CurrentMachineShared(), unixSeconds);
}

// Forgets the stored time only; a machine already adjusted keeps its calendar.
void ClearCalendarTime() {
    std::lock_guard lock(Calendar().mutex);
    Calendar().seconds.reset();
}

// The reference owns nothing: a later load or reset drops the host's share of that machine.
hwasim::Machine& CurrentMachine() {
    return backend::CurrentMachine();
}

std::vector<RequestTraceEntry> Trace() {
    return backend::TraceSnapshot();
}
void ClearTrace() {
    backend::TraceClear();
}

void CaptureDebugOutput(bool on) {
    backend::SetDebugCapture(on);
}
std::string TakeDebugOutput() {
    return backend::TakeDebugCapture();
}

void RecordBugchecks(bool on) {
    backend::SetRecordBugchecks(on);
}
std::vector<std::string> Bugchecks() {
    return backend::BugcheckSnapshot();
}

void SaveHostState() {
    std::lock_guard lock(backend::HostMutex());
    backend::FlushServiceManager();
}

// Marks the service registered and running and creates the driver endpoint if there is none,
// without going through service-manager handles.
void StartDriverServiceForTests() {
    backend::DriverServiceStarted();
}

} // namespace hwahost::sim
