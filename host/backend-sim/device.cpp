// Device opens and device I/O control: "\\.\HWA" is the simulated kernel driver while its service
// runs. The adapters' network-driver devices are served by the simulated network drivers (netdrv/).
#include "hoststate.h"
#include "hwasim/machine.h"
#include "netdrv/netdrv.h"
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

} // namespace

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
    backend::EnterHostCall();
    auto dev = backend::LookupHandleAs<DeviceHandle>(h, backend::HandleKind::Device);
    if (!dev)
        return backend::Fail(kErrorInvalidHandle);
    Win32Error error = kErrorSuccess;
    const bool ok =
        dev->endpoint->Dispatch(code, static_cast<std::uint8_t*>(in), inLen, out, outLen, returned, &error);
    if (!ok)
        return backend::Fail(error == kErrorSuccess ? kErrorInvalidFunction : error);
    return true;
}

} // namespace dev

} // namespace hwahost
