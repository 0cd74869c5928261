// Device opens and device I/O control: "\\.\HWA" is the simulated kernel driver while its service
// runs. The adapters' network-driver devices are served by the simulated network drivers (netdrv/).
#include "hoststate.h"
#include "hwasim/machine.h"
#include "netdrv/netdrv.h"
#include "opaque.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost {
namespace {

class DeviceHandle final : public backend::HandleObject {
  public:
    explicit DeviceHandle(std::shared_ptr<KernelEndpoint> ep)
        : HandleObject(backend::HandleKind::Device), endpoint(std::move(ep)) {}
    std::shared_ptr<KernelEndpoint> endpoint;
};

constexpr const char* kDriverDevice = "\\\\.\\HWA";

// The device handle this thread used last, kept so that a request looks nothing up and takes no
// lock of the handle table: it holds while no handle went away since it was looked up (the handle
// epoch is unchanged). Holding the object keeps the driver alive to the end of a request that a
// close on another thread overtakes.
struct CachedDevice {
    Handle handle = kInvalid;
    std::uint64_t epoch = 0;
    std::shared_ptr<DeviceHandle> object;
};

// The cache goes with its thread (the main thread's at exit, before the static objects), but a handle
// may still be closed after that, by the destructor of a static or thread_local object: the cache then
// is no more, and a flag without a destructor says so to the thread's very end.
thread_local bool t_deviceGone = false;
struct CachedDeviceSlot {
    CachedDevice value;
    ~CachedDeviceSlot() { t_deviceGone = true; }
};
thread_local CachedDeviceSlot t_device;

// This thread's cache, or null once it is gone.
CachedDevice* ThreadCache() {
    return t_deviceGone ? nullptr : &t_device.value;
}

} // namespace

namespace backend {
void ForgetCachedDevice() {
    if (CachedDevice* cache = ThreadCache())
        *cache = CachedDevice{};
}
} // namespace backend

namespace dev {

Handle OpenDevice(const char* path) {
    backend::EnterHostCall();
    if (path == nullptr)
        return backend::FailHandle(kErrorInvalidParameter, kInvalid);
    std::lock_guard lock(backend::HostMutex());
    // A service that an earlier run left running serves its device before anyone asks the
    // service manager about it.
    backend::EnsureServiceManagerLoaded();
    if (!backend::EqualsNoCase(path, kDriverDevice)) {
        // The adapters' network drivers: "\\.\{guid}", the interface path, the control device.
        Win32Error error = kErrorFileNotFound;
        std::shared_ptr<KernelEndpoint> netDevice = backend::OpenNetworkDevice(path, &error);
        if (!netDevice)
            return backend::FailHandle(error, kInvalid);
        const Handle h = backend::AllocateHandle(std::make_shared<DeviceHandle>(std::move(netDevice)));
        backend::SetLastErrorValue(kErrorSuccess);
        return h;
    }
    std::shared_ptr<KernelEndpoint> driver = backend::RunningHwaDriver();
    // The device exists only while the service runs; a stop-pending service takes no new opens.
    if (!driver || backend::DriverService().stopPending)
        return backend::FailHandle(kErrorFileNotFound, kInvalid);
    // The driver's device admits only administrators (and the system).
    if (!backend::UserIsAdministrator())
        return backend::FailHandle(kErrorAccessDenied, kInvalid);
    const auto openError = static_cast<Win32Error>(
        backend::CurrentMachine().hostSettings().getInt("driver", "device_open_error", 0));
    if (openError != kErrorSuccess)
        return backend::FailHandle(openError, kInvalid);
    const Handle h = backend::AllocateHandle(std::make_shared<DeviceHandle>(std::move(driver)));
    backend::SetLastErrorValue(kErrorSuccess);
    return h;
}

bool IoControl(Handle h, std::uint32_t code, void* in, std::uint32_t inLen, void* out, std::uint32_t outLen,
               std::uint32_t* returned) {
    const backend::OpaqueCall opaque;
    backend::EnterHostCall();
    const std::uint64_t epoch = backend::HandleEpoch();
    std::shared_ptr<DeviceHandle> dev;
    CachedDevice* cache = ThreadCache();
    if (cache != nullptr && cache->handle == h && cache->epoch == epoch && cache->object) {
        dev = std::move(cache->object); // a move: no count is touched
    } else {
        dev = backend::LookupHandleAs<DeviceHandle>(h, backend::HandleKind::Device);
        if (!dev)
            return backend::Fail(kErrorInvalidHandle);
        if (cache != nullptr)
            *cache = CachedDevice{h, epoch, nullptr};
    }
    Win32Error error = kErrorSuccess;
    const bool ok =
        dev->endpoint->Dispatch(code, static_cast<std::uint8_t*>(in), inLen, out, outLen, returned, &error);
    // Kept for the next request unless the request itself let the cache go (a nested request on
    // another handle, or this thread closed a device).
    if (cache != nullptr && cache->handle == h && !cache->object)
        cache->object = std::move(dev);
    if (!ok)
        return backend::Fail(error == kErrorSuccess ? kErrorInvalidFunction : error);
    return true;
}

} // namespace dev

} // namespace hwahost
