// Device installation services of the simulated host: class device lists (all PCI functions, or the
// functions that expose a network interface), instance ids, registry properties, the driver
// (software) key of a member, and the configuration manager's devnode software key.
//
// A list is a snapshot of the functions present when it was made, in description order.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "devkeys.h"
#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"

namespace hwahost {
namespace backend {
namespace {

constexpr Win32Error kErrorInvalidData = 13;
constexpr Win32Error kErrorKeyDoesNotExist = 0xE0000208; // no such device registry key
constexpr std::uint32_t kScopeGlobal = 1;                // DICS_FLAG_GLOBAL
constexpr std::uint32_t kKeyHardware = 1;                // DIREG_DEV
constexpr std::uint32_t kKeyDriver = 2;                  // DIREG_DRV
// Configuration-manager results.
constexpr std::uint32_t kCrNoSuchDevnode = 0x0D;
constexpr std::uint32_t kCrRegistryError = 0x0F;
constexpr std::uint32_t kCrNoSuchRegistryKey = 0x2E;
constexpr std::uint32_t kCrAccessDenied = 0x33;
constexpr std::uint32_t kCrInvalidPointer = 0x03;

class DeviceList final : public HandleObject {
  public:
    explicit DeviceList(std::vector<OsFunction> m)
        : HandleObject(HandleKind::DeviceInfoList), members(std::move(m)) {}
    std::vector<OsFunction> members;
};

std::string GuidText(const setupdi::Guid& g) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.d1, g.d2, g.d3,
                  g.d4[0], g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6], g.d4[7]);
    return buf;
}

std::string DriverKeyPath(const OsFunction& f) {
    char index[16];
    std::snprintf(index, sizeof index, "\\%04u", f.net.classIndex);
    return std::string("System\\CurrentControlSet\\Control\\Class\\") + kNetClassGuid + index;
}

// The member at an index, with the platform's errors for a bad list or index.
const OsFunction* Member(Handle list, std::uint32_t index) {
    auto l = LookupHandleAs<DeviceList>(list, HandleKind::DeviceInfoList);
    if (!l) {
        SetLastErrorValue(kErrorInvalidHandle);
        return nullptr;
    }
    if (index >= l->members.size()) {
        SetLastErrorValue(kErrorNoMoreItems);
        return nullptr;
    }
    return &l->members[index]; // the list object outlives the call: its handle holds it
}

// The member an id, property or key query names. Only enumeration answers "no more items"; to the
// queries an index past the end is a bad parameter. The last error tells why there is none.
const OsFunction* QueriedMember(Handle list, std::uint32_t index) {
    const OsFunction* f = Member(list, index);
    if (f == nullptr && LastErrorValue() == kErrorNoMoreItems)
        SetLastErrorValue(kErrorInvalidParameter);
    return f;
}

// Copies a text with its terminator the way the property and id queries do.
bool CopyText(const std::string& text, char* buf, std::uint32_t size, std::uint32_t* required) {
    const auto needed = static_cast<std::uint32_t>(text.size() + 1);
    if (required != nullptr)
        *required = needed;
    if (buf == nullptr || size < needed)
        return Fail(kErrorInsufficientBuffer);
    std::memcpy(buf, text.c_str(), needed);
    SetLastErrorValue(kErrorSuccess);
    return true;
}

} // namespace
} // namespace backend

namespace setupdi {

Handle GetClassDevs(const Guid* cls, const char* enumerator, std::uint32_t flags) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    std::shared_ptr<hwasim::Machine> machine = backend::CurrentMachineShared();
    std::vector<backend::OsFunction> all = backend::ListedFunctions(*machine);
    std::vector<backend::OsFunction> members;
    if ((flags & DeviceInterface) != 0) {
        // Devices exposing an interface of the class: the network interface of a bound driver.
        if (cls == nullptr)
            return backend::FailHandle(kErrorInvalidParameter, kInvalid);
        if (backend::EqualsNoCase(backend::GuidText(*cls), backend::kLanInterfaceGuid)) {
            for (auto& f : all)
                if (f.net.bound)
                    members.push_back(std::move(f));
        }
    } else {
        if (cls == nullptr && (flags & AllClasses) == 0)
            return backend::FailHandle(kErrorInvalidParameter, kInvalid);
        // Only the PCI enumerator has devices on this machine.
        const bool pci = enumerator == nullptr || backend::EqualsNoCase(enumerator, "PCI");
        for (auto& f : all) {
            const bool inClass =
                cls == nullptr ||
                (f.net.bound && backend::EqualsNoCase(backend::GuidText(*cls), backend::kNetClassGuid));
            if (pci && inClass)
                members.push_back(std::move(f));
        }
    }
    const Handle h = backend::AllocateHandle(std::make_shared<backend::DeviceList>(std::move(members)));
    backend::SetLastErrorValue(kErrorSuccess);
    return h;
}

bool EnumDeviceInfo(Handle list, std::uint32_t index) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    if (backend::Member(list, index) == nullptr)
        return false;
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

bool GetDeviceInstanceId(Handle list, std::uint32_t index, char* buf, std::uint32_t size,
                         std::uint32_t* required) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    const backend::OsFunction* f = backend::QueriedMember(list, index);
    if (f == nullptr)
        return false;
    if (f->noInstanceId)
        return backend::Fail(backend::kErrorInvalidData);
    return backend::CopyText(f->instanceId, buf, size, required);
}

bool GetDeviceRegistryProperty(Handle list, std::uint32_t index, std::uint32_t property, std::uint32_t* type,
                               void* buf, std::uint32_t size, std::uint32_t* required) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    const backend::OsFunction* f = backend::QueriedMember(list, index);
    if (f == nullptr)
        return false;
    std::string text;
    if (property == LocationInformation && !f->noLocation) {
        text = f->locationText;
    } else if (property == FriendlyName && f->net.bound && !f->net.friendlyName.empty()) {
        text = f->net.friendlyName;
    } else {
        return backend::Fail(backend::kErrorInvalidData); // the device has no such property
    }
    if (type != nullptr)
        *type = reg::Sz;
    return backend::CopyText(text, static_cast<char*>(buf), size, required);
}

Handle OpenDevRegKey(Handle list, std::uint32_t index, std::uint32_t scope, std::uint32_t keyType,
                     reg::Access access) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    const backend::OsFunction* f = backend::QueriedMember(list, index);
    if (f == nullptr)
        return kInvalid;
    if (scope != backend::kScopeGlobal ||
        (keyType != backend::kKeyDriver && keyType != backend::kKeyHardware))
        return backend::FailHandle(kErrorInvalidParameter, kInvalid);
    // Only a function with a driver has a software key; no function has device parameters.
    if (keyType != backend::kKeyDriver || !f->net.bound)
        return backend::FailHandle(backend::kErrorKeyDoesNotExist, kInvalid);
    Handle key = kNull;
    const Win32Error e = reg::OpenKeyLocalMachine(backend::DriverKeyPath(*f).c_str(), access, &key);
    if (e != kErrorSuccess)
        return backend::FailHandle(e == kErrorFileNotFound ? backend::kErrorKeyDoesNotExist : e, kInvalid);
    backend::SetLastErrorValue(kErrorSuccess);
    return key;
}

std::uint32_t DevInst(Handle list, std::uint32_t index) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    const backend::OsFunction* f = backend::Member(list, index);
    return f == nullptr ? 0 : f->devInst;
}

bool DestroyDeviceInfoList(Handle list) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    if (!backend::CloseHandleOfKind(list, backend::HandleKind::DeviceInfoList))
        return backend::Fail(kErrorInvalidHandle);
    return true;
}

} // namespace setupdi

namespace cfgmgr {

std::uint32_t OpenDevNodeSoftwareKey(std::uint32_t devInst, reg::Access access, Handle* key) {
    backend::EnterHostCall();
    if (key == nullptr)
        return backend::kCrInvalidPointer;
    *key = kNull;
    std::lock_guard lock(backend::HostMutex());
    std::shared_ptr<hwasim::Machine> machine = backend::CurrentMachineShared();
    for (const backend::OsFunction& f : backend::ListedFunctions(*machine)) {
        if (f.devInst != devInst)
            continue;
        if (!f.net.bound)
            return backend::kCrNoSuchRegistryKey;
        const Win32Error e = reg::OpenKeyLocalMachine(backend::DriverKeyPath(f).c_str(), access, key);
        if (e == kErrorSuccess)
            return 0;
        return e == kErrorAccessDenied   ? backend::kCrAccessDenied
               : e == kErrorFileNotFound ? backend::kCrNoSuchRegistryKey
                                         : backend::kCrRegistryError;
    }
    return backend::kCrNoSuchDevnode;
}

} // namespace cfgmgr
} // namespace hwahost
