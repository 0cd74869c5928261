// The simulated network drivers: one per function with a `netdrv` key. Each is running or stopped.
// While it runs its device "\\.\{NetCfgInstanceId}" opens; stopped, that device is gone (error 2)
// until the driver starts again. The network interface ("\\?\PCI#...", the device path) and, in
// control-device mode, the driver's own control device stay while the driver is loaded.
//
// Requests:
//  - 0x00170002 (global statistics query; in: u32 object identifier, out: the answer) on the
//    interface devices: the adapter's media connect status (0 connected, 1 disconnected) while it
//    runs; in `oid = "global-stats"` mode also the private stop and start identifiers (8 result
//    bytes, 0); in `oid = "control-device"` mode the private name query, which answers the control
//    device's name. Everything else fails with error 50.
//  - 0x00172800 on the control device: an object-identifier record {u32 identifier, 8 zero bytes,
//    u64 result} in and out; the private stop and start identifiers stop or start the adapter.
#include "netdrv/netdrv.h"

#include <cstring>
#include <map>
#include <mutex>

#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"

namespace hwahost::backend {
namespace {

using hwasim::Bdf;

constexpr std::uint32_t kIoctlQueryGlobalStats = 0x00170002;
constexpr std::uint32_t kIoctlControl = 0x00172800;
constexpr std::uint32_t kOidStop = 0xFF0201F6;
constexpr std::uint32_t kOidStart = 0xFF0201F5;
constexpr std::uint32_t kOidControlName = 0xFF0201A9;
constexpr std::uint32_t kOidMediaConnectStatus = 0x00010114;
constexpr std::uint32_t kOidRecordSize = 20;
constexpr Win32Error kErrorGenFailure = 31;

struct NetState {
    std::uint64_t generation = ~0ull;
    std::map<Bdf, bool> running;
};
NetState g_Net;

void EnsureState() {
    if (g_Net.generation == HostGeneration())
        return;
    g_Net = NetState{};
    g_Net.generation = HostGeneration();
    for (const OsFunction& f : OsFunctions(CurrentMachine())) {
        if (f.net.bound)
            g_Net.running[f.bdf] = f.net.initiallyRunning;
    }
}

enum class DeviceKind { Guid, Interface, Control };

class NetDevice final : public KernelEndpoint {
  public:
    NetDevice(Bdf bdf, DeviceKind kind) : bdf_(bdf), kind_(kind) {}

    bool Dispatch(std::uint32_t code, std::uint8_t* in, std::uint32_t inLen, void* out, std::uint32_t outLen,
                  std::uint32_t* returned, Win32Error* error) override {
        std::lock_guard lock(HostMutex());
        if (returned != nullptr)
            *returned = 0;
        OsFunction f;
        if (!FindListedFunction(CurrentMachine(), bdf_, &f) || !f.net.bound) {
            *error = kErrorGenFailure; // the adapter went away under the open handle
            return false;
        }
        if (code == kIoctlQueryGlobalStats && kind_ != DeviceKind::Control)
            return Query(f, in, inLen, static_cast<std::uint8_t*>(out), outLen, returned, error);
        if (code == kIoctlControl && kind_ == DeviceKind::Control)
            return Control(in, inLen, static_cast<std::uint8_t*>(out), outLen, returned, error);
        *error = kErrorInvalidFunction;
        return false;
    }

  private:
    bool Query(const OsFunction& f, const std::uint8_t* in, std::uint32_t inLen, std::uint8_t* out,
               std::uint32_t outLen, std::uint32_t* returned, Win32Error* error) {
        if (in == nullptr || inLen < 4) {
            *error = kErrorInvalidParameter;
            return false;
        }
        std::uint32_t oid;
        std::memcpy(&oid, in, 4);
        const bool running = NetDriverRunning(bdf_);
        std::uint64_t answer = 0;
        if (oid == kOidMediaConnectStatus) {
            if (!running) {
                *error = kErrorGenFailure;
                return false;
            }
            answer = f.net.linkUp ? 0 : 1;
        } else if ((oid == kOidStop || oid == kOidStart) && f.net.oid == NetDriverSpec::Oid::GlobalStats) {
            if (out == nullptr || outLen < 8) {
                *error = kErrorInsufficientBuffer;
                return false;
            }
            SetNetDriverRunning(bdf_, oid == kOidStart);
        } else if (oid == kOidControlName && f.net.oid == NetDriverSpec::Oid::ControlDevice) {
            const std::size_t n = f.net.control.size() + 1;
            if (out == nullptr || outLen < n) {
                *error = kErrorInsufficientBuffer;
                return false;
            }
            std::memcpy(out, f.net.control.c_str(), n);
            if (returned != nullptr)
                *returned = static_cast<std::uint32_t>(n);
            return true;
        } else {
            *error = kErrorNotSupported;
            return false;
        }
        if (out == nullptr || outLen < 4) {
            *error = kErrorInsufficientBuffer;
            return false;
        }
        const std::uint32_t n = outLen < 8 ? 4 : 8;
        std::memcpy(out, &answer, n);
        if (returned != nullptr)
            *returned = n;
        return true;
    }

    bool Control(const std::uint8_t* in, std::uint32_t inLen, std::uint8_t* out, std::uint32_t outLen,
                 std::uint32_t* returned, Win32Error* error) {
        if (in == nullptr || inLen < kOidRecordSize || out == nullptr || outLen < kOidRecordSize) {
            *error = kErrorInsufficientBuffer;
            return false;
        }
        std::uint32_t oid;
        std::memcpy(&oid, in, 4);
        if (oid != kOidStop && oid != kOidStart) {
            *error = kErrorNotSupported;
            return false;
        }
        SetNetDriverRunning(bdf_, oid == kOidStart);
        if (out != in)
            std::memmove(out, in, kOidRecordSize);
        const std::uint64_t result = 0;
        std::memcpy(out + 12, &result, 8);
        if (returned != nullptr)
            *returned = kOidRecordSize;
        return true;
    }

    Bdf bdf_;
    DeviceKind kind_;
};

} // namespace

bool NetDriverRunning(const Bdf& bdf) {
    EnsureState();
    auto it = g_Net.running.find(bdf);
    return it != g_Net.running.end() && it->second;
}

void SetNetDriverRunning(const Bdf& bdf, bool running) {
    EnsureState();
    auto it = g_Net.running.find(bdf);
    if (it != g_Net.running.end())
        it->second = running;
}

std::shared_ptr<KernelEndpoint> OpenNetworkDevice(std::string_view path, Win32Error* error) {
    std::lock_guard lock(HostMutex());
    EnsureState();
    const std::string_view dotPrefix = "\\\\.\\";
    const bool dotted =
        path.size() > dotPrefix.size() && EqualsNoCase(path.substr(0, dotPrefix.size()), dotPrefix);
    const std::string_view rest = dotted ? path.substr(dotPrefix.size()) : std::string_view();
    for (const OsFunction& f : ListedFunctions(CurrentMachine())) {
        if (!f.net.bound)
            continue;
        if (dotted && EqualsNoCase(rest, f.net.guid)) {
            if (!NetDriverRunning(f.bdf))
                break; // a stopped driver's adapter device is gone
            return std::make_shared<NetDevice>(f.bdf, DeviceKind::Guid);
        }
        // The interface path, with or without its reference string.
        const std::string link = InterfaceSymbolicLink(f);
        const std::string bare = link.substr(0, link.size() - f.net.guid.size() - 1);
        if (EqualsNoCase(path, link) || EqualsNoCase(path, bare))
            return std::make_shared<NetDevice>(f.bdf, DeviceKind::Interface);
        if (dotted && f.net.oid == NetDriverSpec::Oid::ControlDevice && EqualsNoCase(rest, f.net.control))
            return std::make_shared<NetDevice>(f.bdf, DeviceKind::Control);
    }
    *error = kErrorFileNotFound;
    return nullptr;
}

bool FindWmiAdapter(std::string_view instanceName, OsFunction* out) {
    for (OsFunction& f : ListedFunctions(CurrentMachine())) {
        if (!f.net.bound || !f.net.wmi)
            continue;
        const std::string& name = f.net.friendlyName.empty() ? f.net.desc : f.net.friendlyName;
        if (EqualsNoCase(name, instanceName)) {
            *out = std::move(f);
            return true;
        }
    }
    return false;
}

bool AnyWmiAdapter() {
    for (const OsFunction& f : ListedFunctions(CurrentMachine())) {
        if (f.net.bound && f.net.wmi)
            return true;
    }
    return false;
}

} // namespace hwahost::backend
