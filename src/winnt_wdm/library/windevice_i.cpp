// The per-adapter operating-system step of the Windows layer.
//
// This build carries the steps that need only the kernel driver: the details record, the driver's
// device context (and, for a bare location, its binding and device path) and the in-use mark of
// exclusive use. Finding a device's network interface in the registry and stopping or restarting its
// network driver arrive with device enumeration.
#include "windevice_i.h"

#include <cstring>

#include "hwastatus.h"
#include "hwadebug.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "winhwbus_i.h"

namespace {

constexpr HWA_STATUS kInitializationFailed = 0xC86A8001u;
constexpr HWA_STATUS kResourceAllocationFailed = 0xC86A2013u;
constexpr HWA_STATUS kAdapterInUse = 0xC86A201Au;
constexpr HWA_STATUS kIoctlFailed = 0xC86A2017u;
constexpr HWA_STATUS kNotSupportedInCurrentMode = 0xC86A0007u;

// Request 3 creates the context and request 1 binds it to the function, for every location: the
// interrupt requests name the device only by its context. A bare location's device path comes from
// the driver (request 2).
void GetOsDeviceDetails(HWA_DEVICE_LOCATION* location, HWA_OS_DEVICE_DETAILS* details) {
    details->DeviceContext = _HwaIoctlCreateDeviceContext();
    _HwaIoctlBindDeviceContext(details->DeviceContext, location->Location);
    if (!HwaIsEnumeratedLocation(location)) {
        char path[HWA_DEVICE_PATH_REQUEST_SIZE];
        std::memset(path, 0, sizeof(path));
        _HwaIoctlGetDevicePath(details->DeviceContext, path, sizeof(path));
        if (std::strlen(path) > 3) {
            std::strncpy(details->DevicePath, path, HWA_OS_DEVICE_PATH_SIZE - 1);
            details->DevicePath[HWA_OS_DEVICE_PATH_SIZE - 1] = '\0';
            // "\??\..." from the object manager becomes the Win32 form "\\?\...".
            details->DevicePath[0] = '\\';
            details->DevicePath[1] = '\\';
        }
    }
    details->DriverStopped = 0;
}

} // namespace

HWA_STATUS _HwaInitializeAdapterOs(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                   HWA_ADAPTER_STRUCTURE* adapter, u32 initFlags) {
    HwaMaskedDebugPrint(0x10200, "Entering Windows _HwaInitializeAdapterOs\n");
    adapter->DriverlessConnection = -1;

    if ((initFlags & (HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_EXCLUSIVE)) != 0 &&
        _HwaIsAdapterInUseOs(&location) != 0) {
        HwaMaskedDebugPrint(0x200, "_HwaInitializeAdapterOs failing - early adapter already in use\n");
        return kAdapterInUse;
    }

    auto* details = static_cast<HWA_OS_DEVICE_DETAILS*>(
        HwaAllocateMemory(sizeof(HWA_OS_DEVICE_DETAILS), __FILE__, __LINE__));
    if (details == NULL) {
        return kResourceAllocationFailed;
    }
    std::memset(details, 0, sizeof(*details));
    adapter->OsDetails = details;
    GetOsDeviceDetails(&location, details);

    if ((initFlags & HWA_INIT_FLAG_EXCLUSIVE) == 0) {
        return HWA_SUCCESS;
    }
    if (!HwaIsHwaDevice(device)) {
        HwaMaskedDebugPrint(0x200, "_HwaInitializeAdapterOs error - given device is not a HWA device ");
        return kInitializationFailed;
    }
    if (_HwaSetAdapterInUseOs(adapter, &location, TRUE) == 0) {
        return kAdapterInUse;
    }
    if (device->OsResourcesAllocated == 0) {
        HwaMaskedDebugPrint(0x200, "NDIS device driver not detected. No need to stop it\n");
        details->DriverStopped = 1;
        return HWA_SUCCESS;
    }

    // A network driver runs on the function. Stopping it needs the device's network interface from
    // enumeration, which this build does not carry, so exclusive use is refused rather than granted
    // while the driver keeps running.
    HwaMaskedDebugPrint(0x200, "Detected NDIS driver running. Stopping the driver\n");
    HwaMaskedDebugPrint(0x200, "Could not stop NDIS. Failing init and marking adapter not in use.\n");
    (void)_HwaSetAdapterInUseOs(adapter, &location, FALSE);
    return kIoctlFailed;
}

HWA_STATUS _HwaCompleteAdapterInitializationOs(HWA_ADAPTER_STRUCTURE* adapter) {
    (void)adapter;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaReleaseAdapterOs(HWA_ADAPTER_STRUCTURE* adapter) {
    BOOLEAN driverBound = TRUE;
    if (HwaIsEnumeratedLocation(&adapter->Location)) {
        HWA_DEVICE device;
        std::memset(&device, 0, sizeof(device));
        (void)HwaGetDeviceInformation(&adapter->Location, &device);
        if (HwaIsHwaDevice(&device)) {
            driverBound = device.OsResourcesAllocated;
        }
    }

    HWA_OS_DEVICE_DETAILS* details = adapter->OsDetails;
    if (details != NULL && details->DriverStopped == 1) {
        HwaMaskedDebugPrint(0x400, "Mark adapter available for use\n");
        (void)_HwaSetAdapterInUseOs(adapter, &adapter->Location, FALSE);
        if (driverBound == 1) {
            // Restarting a network driver needs enumeration; no driver was stopped by this build.
            HwaMaskedDebugPrint(0x400, "Start the windows driver\n");
        } else {
            details->DriverStopped = 0;
        }
    }

    HwaMaskedDebugPrint(0x400, "Free device context and OsDeviceDetails structures\n");
    if (details != NULL) {
        _HwaIoctlFreeDeviceContext(details->DeviceContext);
        HwaFreeMemory(details, __FILE__, __LINE__);
        adapter->OsDetails = NULL;
    }
    return HWA_SUCCESS;
}

u8 _HwaSetAdapterInUseOs(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE_LOCATION* location, BOOLEAN inUse) {
    (void)adapter;
    return _HwaIoctlSetDeviceInUse(location, inUse ? 1 : 0);
}

BOOLEAN _HwaIsDriverlessModeOs(void) {
    return FALSE;
}

void _HwaForceBaseDriverModeOs(void) {}

HWA_STATUS _HwaCheckExclusiveResourcesOs(HWA_DEVICE* device, BOOLEAN* exclusive) {
    (void)device;
    (void)exclusive;
    return kNotSupportedInCurrentMode;
}

namespace {

u64 DeviceContext(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->OsDetails != NULL ? adapter->OsDetails->DeviceContext : 0;
}

} // namespace

u32 _HwaInitializeInterruptsOs(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaIoctlHookInterrupt(DeviceContext(adapter));
}

u32 _HwaUninitializeInterruptsOs(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaIoctlUnhookInterrupt(DeviceContext(adapter));
}

u8 _HwaHasInterruptOccurredOs(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaIoctlHasInterruptOccurred(DeviceContext(adapter));
}

void* _HwaAllocateDeviceDmaMemoryOs(HWA_ADAPTER_STRUCTURE* adapter, u32 size, u32 alignment,
                                    u64* physicalAddress) {
    (void)adapter;
    return HwaAllocateMemoryNonPaged(size, alignment, physicalAddress, __FILE__);
}

void _HwaFreeDeviceDmaMemoryOs(HWA_ADAPTER_STRUCTURE* adapter, void* virtualAddress) {
    (void)adapter;
    HwaFreeMemoryNonPaged(virtualAddress, __FILE__, __LINE__);
}
