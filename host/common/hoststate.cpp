// Process-wide state of the simulated host: the machine (loaded lazily), the typed handle table,
// the kernel service "HWA" and resets.
#include "hoststate.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "hwasim/machine.h"
#include "kdriver/trace.h"
#include "simhost.h"
#include "turns.h"
#include "winservices.h"

namespace hwahost::backend {
namespace {

struct State {
    std::recursive_mutex mutex;
    std::shared_ptr<hwasim::Machine> machine;
    // The same machine, readable without the mutex (see CurrentMachine).
    std::atomic<hwasim::Machine*> current{nullptr};
    std::shared_ptr<Turns> turns;           // the turns of this machine's threads
    std::shared_ptr<kdrv::TraceRing> trace; // the driver's request trace on this machine
    std::atomic<bool> loaded{false};
    std::atomic<std::uint64_t> generation{1};
    std::map<Handle, std::shared_ptr<HandleObject>> handles;
    std::atomic<std::uint64_t> handleEpoch{1}; // bumps whenever a handle goes away
    Handle nextHandle = 0x100;
    DriverServiceState service;
    std::shared_ptr<KernelEndpoint> driver;
    std::function<void()> stoppedHook;
    bool atexitInstalled = false;
};

// Never destroyed: threads that outlive main may still make host calls while the process exits.
State& S() {
    static State* s = new State;
    return *s;
}

void FlushAtExit() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    FlushServiceManager();
    // The machine's NVM and a temporary state folder are settled now; its memory goes with the
    // process. Our reference stays (this state is never destroyed), so a thread that outlives main
    // still finds a machine it may use, and nothing is freed page by page on the way out.
    s.loaded = false;
    s.current.store(nullptr, std::memory_order_release);
    if (s.machine) {
        std::lock_guard machineLock(s.machine->mutex());
        s.machine->settle();
    }
}

std::shared_ptr<hwasim::Machine> LoadFromEnvironment() {
    hwasim::RegisterBuiltinModels();
    const char* path = std::getenv("HWA_SIM_MACHINE");
    if (path == nullptr || *path == '\0') {
        // A program on the empty machine finds no adapter at all, which must not pass for a board
        // without one. Tests that install their machine in-process never come here.
        std::fflush(stdout);
        std::fprintf(
            stderr,
            "simulated host: no machine loaded (HWA_SIM_MACHINE is %s): the machine is empty; name a "
            "machine description or its folder, e.g. HWA_SIM_MACHINE=machines/target-board\n",
            path == nullptr ? "not set" : "empty");
        std::fflush(stderr);
        return std::shared_ptr<hwasim::Machine>(hwasim::Machine::Empty());
    }
    std::string error;
    std::shared_ptr<hwasim::Machine> m(hwasim::Machine::LoadFile(path, HostSchemaForMachines(), &error));
    if (!m) {
        // There is no caller that could report this: a wrong machine description must not turn
        // into a silently empty machine.
        std::fflush(stdout);
        std::fprintf(stderr, "simulated host: cannot load the machine named by HWA_SIM_MACHINE: %s\n",
                     error.c_str());
        std::fflush(stderr);
        std::_Exit(3);
    }
    return m;
}

// Clears everything but the machine. Caller holds the mutex.
void DropHostStateLocked(State& s) {
    FlushServiceManager(); // what the next run on this machine finds
    ThreadsOnReset(s.machine.get(), s.turns.get());
    s.current.store(nullptr, std::memory_order_release);
    s.turns.reset();
    // Handles go without their Closed() hooks: the objects they refer to go away with the state.
    s.handles.clear();
    s.handleEpoch.fetch_add(1, std::memory_order_release);
    ForgetCachedDevice();
    s.service = DriverServiceState{};
    s.driver.reset();
    s.trace.reset();
    ClearBugchecks();
    ResetDebuggerSink();
}

void InstallLocked(State& s, std::shared_ptr<hwasim::Machine> m) {
    s.machine = std::move(m);
    s.turns = s.machine != nullptr ? std::make_shared<Turns>() : nullptr;
    s.current.store(s.machine.get(), std::memory_order_release);
    s.trace = s.machine != nullptr ? std::make_shared<kdrv::TraceRing>() : nullptr;
    s.loaded = s.machine != nullptr;
    s.generation.fetch_add(1);
    if (!s.atexitInstalled) {
        s.atexitInstalled = true;
        std::atexit(FlushAtExit);
    }
}

} // namespace

std::recursive_mutex& HostMutex() {
    return S().mutex;
}

std::shared_ptr<hwasim::Machine> CurrentMachineShared() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.machine)
        InstallLocked(s, LoadFromEnvironment());
    return s.machine;
}

std::shared_ptr<hwasim::Machine> LoadedMachine() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.machine;
}

std::shared_ptr<Turns> CurrentTurns(const hwasim::Machine* machine) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return machine != nullptr && s.machine.get() == machine ? s.turns : nullptr;
}

InstalledTrace CurrentTrace() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return InstalledTrace{s.machine, s.trace};
}

// Takes no lock once a machine is loaded, so that it may be called with the machine's mutex held
// (the host mutex is never taken under the machine's; see host/README.md).
hwasim::Machine& CurrentMachine() {
    if (hwasim::Machine* m = S().current.load(std::memory_order_acquire))
        return *m;
    return *CurrentMachineShared();
}

std::uint64_t HostGeneration() {
    return S().generation.load();
}

void EnterHostCall() {
    ParkIfTerminated();
    if (!S().loaded.load(std::memory_order_acquire))
        CurrentMachineShared();
    EnsureThreadRegistered();
}

void ResetHostState() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    DropHostStateLocked(s);
    SetDebugCapture(false);
    TakeDebugCapture();
    SetRecordBugchecks(false);
    s.machine.reset();
    s.loaded = false;
    s.generation.fetch_add(1);
}

// Installs a machine built by the test-control functions (sim.h). Test switches stay as they are.
void ReplaceMachine(std::shared_ptr<hwasim::Machine> machine) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    DropHostStateLocked(s);
    s.machine.reset();
    InstallLocked(s, std::move(machine));
}

// ---- handles -------------------------------------------------------------------------------------

const char* HandleKindName(HandleKind k) {
    switch (k) {
    case HandleKind::Device:
        return "device";
    case HandleKind::Thread:
        return "thread";
    case HandleKind::Token:
        return "token";
    case HandleKind::RegistryKey:
        return "registry key";
    case HandleKind::ServiceManager:
        return "service manager";
    case HandleKind::Service:
        return "service";
    case HandleKind::DeviceInfoList:
        return "device information list";
    case HandleKind::ComObject:
        return "COM object";
    case HandleKind::Resource:
        return "resource";
    }
    return "?";
}

Handle AllocateHandle(std::shared_ptr<HandleObject> object) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const Handle h = s.nextHandle;
    s.nextHandle += 4;
    s.handles.emplace(h, std::move(object));
    return h;
}

std::shared_ptr<HandleObject> LookupHandle(Handle h, HandleKind kind) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.handles.find(h);
    if (it == s.handles.end() || it->second->kind() != kind)
        return nullptr;
    return it->second;
}

bool CloseHandleOfKind(Handle h, HandleKind kind) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.handles.find(h);
    if (it == s.handles.end() || it->second->kind() != kind)
        return false;
    std::shared_ptr<HandleObject> obj = std::move(it->second);
    s.handles.erase(it);
    s.handleEpoch.fetch_add(1, std::memory_order_release);
    if (kind == HandleKind::Device)
        ForgetCachedDevice();
    obj->Closed();
    if (kind == HandleKind::Device && s.service.stopPending && CountHandles(HandleKind::Device) == 0) {
        s.service.stopPending = false;
        s.service.running = false;
        s.driver.reset();
        if (s.stoppedHook)
            s.stoppedHook();
    }
    return true;
}

std::uint64_t HandleEpoch() {
    return S().handleEpoch.load(std::memory_order_acquire);
}

std::size_t CountHandles(HandleKind kind) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    std::size_t n = 0;
    for (const auto& [h, obj] : s.handles) {
        if (obj->kind() == kind)
            ++n;
    }
    return n;
}

// ---- the kernel service --------------------------------------------------------------------------

DriverServiceState& DriverService() {
    return S().service;
}

void DriverServiceStarted() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.machine)
        InstallLocked(s, LoadFromEnvironment());
    s.service.registered = true;
    s.service.running = true;
    s.service.stopPending = false;
    if (!s.driver)
        s.driver = NewHwaDriver(s.machine, s.trace);
}

bool DriverServiceStopRequested() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.service.running)
        return true;
    if (CountHandles(HandleKind::Device) != 0) {
        s.service.stopPending = true;
        return false;
    }
    s.service.running = false;
    s.service.stopPending = false;
    s.driver.reset();
    return true;
}

void SetDriverServiceStoppedHook(std::function<void()> hook) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.stoppedHook = std::move(hook);
}

std::shared_ptr<KernelEndpoint> RunningHwaDriver() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.service.running ? s.driver : nullptr;
}

bool UserIsAdministrator() {
    auto m = CurrentMachineShared();
    const hwasim::Value* v = m->hostSettings().find("user", "admin");
    if (v == nullptr)
        return true;
    return v->is(hwasim::Value::Type::Boolean) && v->boolean;
}

} // namespace hwahost::backend
