// The simulated service manager. It keeps the registered services with their configuration and
// state in memory and in the machine's state/scm.txt, so that a service an earlier run left behind
// is still there in the next run, as on a real machine. The file is written when the state must
// survive (the host state is dropped, the process exits, a simulated crash), not on every call. The service
// "HWA" is the simulated kernel driver: starting it makes "\\.\HWA" available, stopping it waits for the last
// open device handle.
//
// Knobs ([scm] of the machine description): preregistered = "no" | "stopped" | "running" (an earlier
// run's "HWA" on a machine without state yet), create_error, start_error (every start) and
// start_error_once (the first start of each run).
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost {
namespace backend {
namespace {

constexpr Win32Error kErrorServiceCannotAcceptControl = 1061;

constexpr const char* kDriverServiceName = "HWA";
constexpr const char* kStateFile = "scm.txt";

enum class ServiceState { Stopped, Running, StopPending };

// Which file a loaded image is: the file, not its name, stays in use while the service runs.
struct FileIdentity {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity IdentityOf(const std::filesystem::path& hostPath) {
    struct stat st {};
    FileIdentity id;
    if (::stat(hostPath.c_str(), &st) == 0) {
        id.valid = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

struct ServiceRecord {
    scm::ServiceConfig config;
    ServiceState state = ServiceState::Stopped;
    bool markedForDelete = false;
    unsigned openHandles = 0;
    FileIdentity loadedImage; // while running
};

// The sandbox file a service's image path names.
std::optional<std::filesystem::path> ImageHostPath(const std::string& imagePath) {
    std::string path = imagePath;
    if (path.rfind("\\??\\", 0) == 0)
        path = path.substr(4);
    Win32Error error = kErrorSuccess;
    return SandboxPath(path, &error);
}

// Records which file a service that runs has loaded.
void NoteLoadedImage(ServiceRecord& r) {
    r.loadedImage = FileIdentity{};
    if (auto host = ImageHostPath(r.config.imagePath))
        r.loadedImage = IdentityOf(*host);
}

struct ServiceManager {
    std::uint64_t generation = 0;
    std::filesystem::path stateFile;
    bool startFailedOnce = false;                  // start_error_once has been used up
    bool changed = false;                          // since state/scm.txt was last written
    std::map<std::string, ServiceRecord> services; // by lower-case name
};
ServiceManager g_Scm;

bool IsDriverService(const std::string& key) {
    return key == ToLowerAscii(kDriverServiceName);
}

const char* StateName(ServiceState s) {
    switch (s) {
    case ServiceState::Stopped:
        return "stopped";
    case ServiceState::Running:
        return "running";
    case ServiceState::StopPending:
        return "stop-pending";
    }
    return "stopped";
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Writes the services to state/scm.txt, one block per service.
void WriteStateFile() {
    std::ostringstream out;
    out << "# Services registered on the simulated machine (written by the simulated service manager).\n";
    for (const auto& [key, r] : g_Scm.services) {
        out << "\n[" << r.config.name << "]\n"
            << "display_name = " << Quoted(r.config.displayName) << "\n"
            << "image_path = " << Quoted(r.config.imagePath) << "\n"
            << "type = " << r.config.serviceType << "\n"
            << "start = " << r.config.startType << "\n"
            << "error_control = " << r.config.errorControl << "\n"
            << "state = " << StateName(r.state) << "\n"
            << "marked_for_delete = " << (r.markedForDelete ? "yes" : "no") << "\n";
    }
    const std::filesystem::path tmp = g_Scm.stateFile.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out.str();
    }
    std::error_code ec;
    std::filesystem::rename(tmp, g_Scm.stateFile, ec);
    g_Scm.changed = false;
}

// The services changed: state/scm.txt is written when the state has to survive.
void Persist() {
    g_Scm.changed = true;
}

std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.substr(1, v.size() - 2);
    return v;
}

// A number of state/scm.txt; a file edited by hand may hold anything, and a line that is not a
// number leaves the field as it was, with a word on standard error.
void ReadNumber(const std::string& key, const std::string& value, unsigned lineNumber, std::uint32_t* field) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) {
        *field = n;
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr,
                 "simulated host: %s:%u: '%s' is not a number from 0 to 4294967295; the line is ignored\n",
                 g_Scm.stateFile.c_str(), lineNumber, key.c_str());
    std::fflush(stderr);
}

// Reads state/scm.txt. Services that were stopping or marked for deletion when the earlier run
// ended have finished doing so: no handle survives a process.
void Load() {
    std::ifstream f(g_Scm.stateFile, std::ios::binary);
    std::string line;
    ServiceRecord* current = nullptr;
    std::string currentKey;
    unsigned lineNumber = 0;
    while (std::getline(f, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = line.substr(1, line.size() - 2);
            currentKey = ToLowerAscii(name);
            current = &g_Scm.services[currentKey];
            current->config.name = name;
            continue;
        }
        const std::size_t eq = line.find(" = ");
        if (current == nullptr || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = Unquote(line.substr(eq + 3));
        if (key == "display_name")
            current->config.displayName = value;
        else if (key == "image_path")
            current->config.imagePath = value;
        else if (key == "type")
            ReadNumber(key, value, lineNumber, &current->config.serviceType);
        else if (key == "start")
            ReadNumber(key, value, lineNumber, &current->config.startType);
        else if (key == "error_control")
            ReadNumber(key, value, lineNumber, &current->config.errorControl);
        else if (key == "state")
            current->state = value == "running" ? ServiceState::Running : ServiceState::Stopped;
        else if (key == "marked_for_delete")
            current->markedForDelete = value == "yes";
    }
    for (auto it = g_Scm.services.begin(); it != g_Scm.services.end();) {
        ServiceRecord& r = it->second;
        if (r.markedForDelete && r.state != ServiceState::Running) {
            it = g_Scm.services.erase(it);
        } else {
            ++it;
        }
    }
}

// Tells the driver side whether "HWA" is registered and running.
void SyncDriverService() {
    auto it = g_Scm.services.find(ToLowerAscii(kDriverServiceName));
    if (it == g_Scm.services.end()) {
        DriverService().registered = false;
        return;
    }
    DriverService().registered = true;
    if (it->second.state == ServiceState::Running && !DriverService().running)
        DriverServiceStarted();
}

// A stop-pending "HWA" has stopped once the last device handle closed.
void DriverStopped() {
    auto it = g_Scm.services.find(ToLowerAscii(kDriverServiceName));
    if (it == g_Scm.services.end())
        return;
    ServiceRecord& r = it->second;
    r.state = ServiceState::Stopped;
    r.loadedImage = FileIdentity{};
    if (r.markedForDelete && r.openHandles == 0) {
        g_Scm.services.erase(it);
        DriverService().registered = false;
    }
    Persist();
}

// Loads the service manager of the current machine when it is new. Caller holds HostMutex().
void EnsureLoaded() {
    std::shared_ptr<hwasim::Machine> machine = CurrentMachineShared();
    const std::uint64_t generation = HostGeneration();
    if (g_Scm.generation == generation)
        return;

    if (g_Scm.changed && !g_Scm.stateFile.empty())
        WriteStateFile(); // the previous machine's, should its host state have gone unflushed
    g_Scm = ServiceManager{};
    g_Scm.generation = generation;
    {
        std::lock_guard machineLock(machine->mutex());
        g_Scm.stateFile = std::filesystem::path(machine->stateDir()) / kStateFile;
    }
    std::error_code ec;
    if (std::filesystem::exists(g_Scm.stateFile, ec)) {
        Load();
    } else {
        // A machine without state: an earlier run may be described as having left "HWA" behind.
        const std::string pre = machine->hostSettings().getString("scm", "preregistered", "no");
        if (pre == "stopped" || pre == "running") {
            ServiceRecord r;
            std::string systemDirectory =
                machine->hostSettings().getString("os", "system_dir", "C:\\Windows\\system32");
            r.config = scm::ServiceConfig{
                kDriverServiceName, "Hwa Service ", systemDirectory + "\\Drivers\\kzpw64e.sys", 1, 3, 1};
            r.state = pre == "running" ? ServiceState::Running : ServiceState::Stopped;
            g_Scm.services.emplace(ToLowerAscii(kDriverServiceName), r);
        }
        Persist();
    }
    for (auto& [key, r] : g_Scm.services) {
        if (r.state == ServiceState::Running)
            NoteLoadedImage(r);
    }
    SetDriverServiceStoppedHook(DriverStopped);
    SyncDriverService();
}

std::uint32_t Knob(const char* key) {
    return static_cast<std::uint32_t>(CurrentMachine().hostSettings().getInt("scm", key, 0));
}

class ManagerHandle final : public HandleObject {
  public:
    ManagerHandle() : HandleObject(HandleKind::ServiceManager) {}
};

class ServiceHandle final : public HandleObject {
  public:
    ServiceHandle(std::string key, std::uint64_t generation)
        : HandleObject(HandleKind::Service), key(std::move(key)), generation(generation) {}
    void Closed() override {
        if (generation != g_Scm.generation)
            return;
        auto it = g_Scm.services.find(key);
        if (it == g_Scm.services.end())
            return;
        ServiceRecord& r = it->second;
        if (r.openHandles > 0)
            --r.openHandles;
        if (r.markedForDelete && r.openHandles == 0 && r.state == ServiceState::Stopped) {
            g_Scm.services.erase(it);
            if (IsDriverService(key))
                DriverService().registered = false;
            Persist();
        }
    }
    std::string key;
    std::uint64_t generation;
};

Handle NewServiceHandle(const std::string& key) {
    ++g_Scm.services[key].openHandles;
    return AllocateHandle(std::make_shared<ServiceHandle>(key, g_Scm.generation));
}

// The record a live service handle refers to, or null with the last error set.
ServiceRecord* RecordOf(Handle h, std::string* key = nullptr) {
    auto handle = LookupHandleAs<ServiceHandle>(h, HandleKind::Service);
    if (!handle || handle->generation != g_Scm.generation) {
        SetLastErrorValue(kErrorInvalidHandle);
        return nullptr;
    }
    auto it = g_Scm.services.find(handle->key);
    if (it == g_Scm.services.end()) {
        SetLastErrorValue(kErrorServiceDoesNotExist);
        return nullptr;
    }
    if (key != nullptr)
        *key = handle->key;
    return &it->second;
}

bool ValidManager(Handle mgr) {
    if (LookupHandle(mgr, HandleKind::ServiceManager))
        return true;
    SetLastErrorValue(kErrorInvalidHandle);
    return false;
}

// Why a kernel-driver image cannot be loaded: 2 missing, 193 not a driver image, 0 loadable.
Win32Error CheckImage(const std::string& imagePath) {
    std::string path = imagePath;
    if (path.rfind("\\??\\", 0) == 0)
        path = path.substr(4);
    std::string content;
    Win32Error error = kErrorSuccess;
    if (!ReadSandboxFile(path, &content, &error)) {
        return error == kErrorSharingViolation ? error : kErrorFileNotFound;
    }
    std::array<std::uint16_t, 4> version{};
    return ParseDriverImage(content, &version) ? kErrorSuccess : kErrorBadExeFormat;
}

} // namespace

void EnsureServiceManagerLoaded() {
    std::lock_guard lock(HostMutex());
    EnsureLoaded();
}

void FlushServiceManager() {
    if (g_Scm.changed && !g_Scm.stateFile.empty())
        WriteStateFile();
}

bool ScmImageInUse(const std::filesystem::path& hostPath) {
    EnsureLoaded();
    const FileIdentity file = IdentityOf(hostPath);
    if (!file.valid)
        return false;
    for (const auto& [key, r] : g_Scm.services) {
        if (r.state == ServiceState::Stopped || !r.loadedImage.valid)
            continue;
        if (r.loadedImage.device == file.device && r.loadedImage.inode == file.inode)
            return true;
    }
    return false;
}

} // namespace backend

namespace scm {

Handle OpenManager() {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureLoaded();
    if (!backend::UserIsAdministrator())
        return backend::FailHandle(kErrorAccessDenied, kNull);
    backend::SetLastErrorValue(kErrorSuccess);
    return backend::AllocateHandle(std::make_shared<backend::ManagerHandle>());
}

Handle CreateService(Handle mgr, const ServiceConfig& config) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureLoaded();
    if (!backend::ValidManager(mgr))
        return kNull;
    if (config.name.empty())
        return backend::FailHandle(kErrorInvalidParameter, kNull);
    const Win32Error knob = backend::Knob("create_error");
    if (knob != kErrorSuccess)
        return backend::FailHandle(knob, kNull);
    const std::string key = backend::ToLowerAscii(config.name);
    auto it = backend::g_Scm.services.find(key);
    if (it != backend::g_Scm.services.end()) {
        return backend::FailHandle(
            it->second.markedForDelete ? kErrorServiceMarkedForDelete : kErrorServiceExists, kNull);
    }
    backend::ServiceRecord r;
    r.config = config;
    backend::g_Scm.services.emplace(key, r);
    if (backend::IsDriverService(key))
        backend::DriverService().registered = true;
    backend::Persist();
    backend::SetLastErrorValue(kErrorSuccess);
    return backend::NewServiceHandle(key);
}

Handle OpenService(Handle mgr, const char* name) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureLoaded();
    if (!backend::ValidManager(mgr))
        return kNull;
    if (name == nullptr)
        return backend::FailHandle(kErrorInvalidParameter, kNull);
    const std::string key = backend::ToLowerAscii(name);
    if (backend::g_Scm.services.count(key) == 0)
        return backend::FailHandle(kErrorServiceDoesNotExist, kNull);
    backend::SetLastErrorValue(kErrorSuccess);
    return backend::NewServiceHandle(key);
}

bool StartService(Handle svc) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureLoaded();
    std::string key;
    backend::ServiceRecord* r = backend::RecordOf(svc, &key);
    if (r == nullptr)
        return false;
    if (r->markedForDelete)
        return backend::Fail(kErrorServiceMarkedForDelete);
    if (r->state != backend::ServiceState::Stopped)
        return backend::Fail(kErrorServiceAlreadyRunning);
    const Win32Error image = backend::CheckImage(r->config.imagePath);
    if (image != kErrorSuccess)
        return backend::Fail(image);
    const Win32Error always = backend::Knob("start_error");
    if (always != kErrorSuccess)
        return backend::Fail(always);
    const Win32Error once = backend::Knob("start_error_once");
    if (once != kErrorSuccess && !backend::g_Scm.startFailedOnce) {
        backend::g_Scm.startFailedOnce = true;
        return backend::Fail(once);
    }
    r->state = backend::ServiceState::Running;
    backend::NoteLoadedImage(*r);
    if (backend::IsDriverService(key))
        backend::DriverServiceStarted();
    backend::Persist();
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

bool StopService(Handle svc) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureLoaded();
    std::string key;
    backend::ServiceRecord* r = backend::RecordOf(svc, &key);
    if (r == nullptr)
        return false;
    if (r->state == backend::ServiceState::Stopped)
        return backend::Fail(kErrorServiceNotActive);
    if (r->state == backend::ServiceState::StopPending)
        return backend::Fail(backend::kErrorServiceCannotAcceptControl);
    // The driver stops at once unless a device handle is still open; then it stops with the last one.
    if (!backend::IsDriverService(key) || backend::DriverServiceStopRequested()) {
        r->state = backend::ServiceState::Stopped;
        r->loadedImage = backend::FileIdentity{};
    } else {
        r->state = backend::ServiceState::StopPending;
    }
    backend::Persist();
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

bool DeleteService(Handle svc) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureLoaded();
    backend::ServiceRecord* r = backend::RecordOf(svc);
    if (r == nullptr)
        return false;
    if (r->markedForDelete)
        return backend::Fail(kErrorServiceMarkedForDelete);
    // The service goes once it has stopped and its last handle is closed.
    r->markedForDelete = true;
    backend::Persist();
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

bool CloseServiceHandle(Handle h) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureLoaded();
    if (backend::CloseHandleOfKind(h, backend::HandleKind::Service) ||
        backend::CloseHandleOfKind(h, backend::HandleKind::ServiceManager)) {
        backend::SetLastErrorValue(kErrorSuccess);
        return true;
    }
    return backend::Fail(kErrorInvalidHandle);
}

} // namespace scm
} // namespace hwahost
