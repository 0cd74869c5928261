// Test control of the simulated host (hwahost/sim.h).
#include "hwahost/sim.h"

#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost::sim {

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
    return true;
}

void ResetHost() {
    backend::ResetHostState();
}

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

void StartDriverServiceForTests() {
    backend::DriverServiceStarted();
}

} // namespace hwahost::sim
