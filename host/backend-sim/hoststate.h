// Backend-internal state of the simulated host: one process-wide state under one lock, the typed
// handle table, the per-thread last error, UTF-8/UTF-16 conversion and the state of the kernel
// service "HWA" that the simulated driver device depends on.
//
// Only files of hwahost_sim include this header.
//
// Locking: HostMutex() guards everything declared here (and the state that the service manager,
// registry, file sandbox and security code keep). It is recursive so that a handle's Closed() hook
// may call back in. Lock order: host mutex first, then the machine's mutex; never the reverse (the
// whole order is in host/README.md). Nothing blocks in a (virtual) wait while holding the host mutex.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "hwahost/host.h"

namespace hwasim {
class Machine;
}

namespace hwahost::backend {

// ---- the process-wide lock and the machine -----------------------------------------------------
std::recursive_mutex& HostMutex();

// The machine in use. Loaded lazily on first use from HWA_SIM_MACHINE (a machine file); with the
// variable unset or empty, an empty machine. A machine file that does not load is fatal for the
// process: the message (file, line, key) goes to stderr and the process exits with status 3. Once a
// machine is loaded this takes no lock, so it may be called with the machine's mutex held.
hwasim::Machine& CurrentMachine();

// Every host call starts with this: it loads the machine when needed and parks a thread that
// thread::Terminate has stopped (such a thread never returns from here).
void EnterHostCall();

// ---- per-thread last error -----------------------------------------------------------------------
void SetLastErrorValue(Win32Error e);
Win32Error LastErrorValue();
// Shorthands for failure paths: set the last error, return the failure value.
inline bool Fail(Win32Error e) {
    SetLastErrorValue(e);
    return false;
}
inline Handle FailHandle(Win32Error e, Handle failValue) {
    SetLastErrorValue(e);
    return failValue;
}

// ---- UTF-8 / UTF-16 -------------------------------------------------------------------------------
// Invalid sequences become U+FFFD; nothing throws.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Length of a NUL-terminated 16-bit string (0 for nullptr).
std::size_t Utf16Length(const char16_t* s);
// ASCII case-insensitive comparison (Windows names: device paths, service and key names).
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);

// ---- typed handle table --------------------------------------------------------------------------
enum class HandleKind : std::uint8_t {
    Device,         // dev::OpenDevice
    Thread,         // thread::Create
    Token,          // security::Open*Token
    RegistryKey,    // reg::OpenKeyLocalMachine, setupdi::OpenDevRegKey, cfgmgr
    ServiceManager, // scm::OpenManager
    Service,        // scm::CreateService / OpenService
    DeviceInfoList, // setupdi::GetClassDevs
    ComObject,      // wmi::*
    Resource,       // res::Find
};
const char* HandleKindName(HandleKind k);

// What a handle refers to. Subclass it per kind and keep the object's state in the subclass.
class HandleObject {
  public:
    explicit HandleObject(HandleKind kind) : kind_(kind) {}
    virtual ~HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    HandleKind kind() const { return kind_; }
    // Runs once when the handle is closed, with the host mutex held.
    virtual void Closed() {}

  private:
    HandleKind kind_;
};

// Handles are small non-zero numbers, never kNull or kInvalid, never reused within a host lifetime
// (so a stale handle is always detected).
Handle AllocateHandle(std::shared_ptr<HandleObject> object);
// The object when 'h' is a live handle of that kind, else nullptr (the last error is not touched).
std::shared_ptr<HandleObject> LookupHandle(Handle h, HandleKind kind);
template <class T> std::shared_ptr<T> LookupHandleAs(Handle h, HandleKind kind) {
    return std::static_pointer_cast<T>(LookupHandle(h, kind));
}
// Removes a live handle of that kind and runs its Closed() hook. False (last error untouched) when
// 'h' is not a live handle of that kind.
bool CloseHandleOfKind(Handle h, HandleKind kind);
// How many live handles of a kind exist (tests; the service manager's stop-pending rule).
std::size_t CountHandles(HandleKind kind);
// Changes whenever a handle goes away (closed, or dropped with the host state). A lookup made while
// it had one value stays valid while it keeps that value, so a caller may keep the object it looked up.
std::uint64_t HandleEpoch();
// The calling thread's device handle kept by dev::IoControl (device.cpp) is let go; the handle code
// calls it when a device handle goes, so that the objects behind it go now, not at the next request.
void ForgetCachedDevice();

// ---- the kernel service "HWA" ----------------------------------------------------------------------
// The service manager (scm.cpp) keeps the full service records; this is what the driver side needs.
// "\\.\HWA" opens only while the service runs, and only for an administrator.
struct DriverServiceState {
    bool registered = false;
    bool running = false;
    bool stopPending = false; // a stop was asked while device handles were open
};
DriverServiceState& DriverService(); // hold HostMutex() while reading or changing it

// Starts the service: it is then running and a fresh driver instance serves "\\.\HWA".
void DriverServiceStarted();
// Asks the service to stop. With no device handle open it stops at once (the driver's state:
// contexts, hooks, in-use marks, mappings and DMA blocks, goes with it) and the result is true.
// Otherwise the service goes stop-pending and stops when the last device handle closes (false).
bool DriverServiceStopRequested();
// Called when a stop-pending service finally stopped (the service manager persists its state).
void SetDriverServiceStoppedHook(std::function<void()> hook);

// Whether the simulated user is an administrator ([user] admin = true). Only administrators open the
// driver's device; the service manager and the registry use the same answer for their checks.
bool UserIsAdministrator();

// Resets every piece of host state (handles, driver, services, trace, debugger capture) and drops
// the machine; the next host call loads the machine lazily again. The generation number changes on
// every reset and machine load: backend files that keep state of their own remember the generation
// they built it for and rebuild it when HostGeneration() differs (hold HostMutex() while doing so).
void ResetHostState();
std::uint64_t HostGeneration();

} // namespace hwahost::backend
