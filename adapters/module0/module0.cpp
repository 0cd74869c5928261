// Family module 0: gigabit controllers (Kelto).
#include "module0.h"

#include <cstring>

#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "kelto_i.h"
#include "winhwbus_i.h"

namespace {

// Looks the family up in the shared table on every call. Callers use the result without a NULL
// test, so the table needs an entry for HWA_KELTO_MODULE.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_KELTO_MODULE];
}

// The library MAC type the family gives a configuration-header image (the module's device query).
u32 KeltoMacTypeOfHeader(PCI_DEVICE* header) {
    // Fits the family's two-argument lookup to the one-argument GetMacType slot.
    return _HwaKeltoGetMacIdFromPci(header, NULL);
}

} // namespace

// The family's code this module calls; virtual functions are opened and described by the family's
// virtual-function glue.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule0Family = {
    .IsDeviceSupported = _HwaKeltoIsDeviceSupported,
    .IsVirtualDevice = _HwaKeltoIsVirtualDevice,
    .InitializeAdapter = _HwaKeltoInitializeAdapter,
    .VirtInitializeAdapter = _HwaKeltoVirtInitializeAdapter,
    .VirtGetDeviceInformation = _HwaKeltoVirtGetDeviceInformation,
    .GetMacType = KeltoMacTypeOfHeader,
};
// Slots not named above are zero, so code that uses an optional slot has to test it for NULL
// first.
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule0Interface = {
    .IsDeviceSupported = _HwaModule0IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule0IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule0InitializeAdapter,
    .GetBrandingString = _HwaModule0GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule0GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule0IsPresent,
    .GetValiditySignature = _HwaModule0GetValiditySignature,
    .Notify = _HwaModule0Notify,
    .GetVirtualDeviceInformation = _HwaModule0GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule0GetDeviceQuery,
    .IsInSubset = _HwaModule0IsInSubset,
};

BOOLEAN _HwaModule0IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    // An enumerated gigabit virtual function is recognised by its location alone: the device is not
    // read, and only virtual functions of this family (kind 0) are accepted.
    if (HwaIsEnumeratedLocation(location)) {
        HWA_VIRTUAL_LOCATION_INFO info;
        // Copied out instead of cast, so the read does not depend on how DeviceInstanceId is
        // aligned.
        std::memcpy(&info, location->DeviceInstanceId, sizeof(info));
        if (info.IsVirtual == 1) {
            // The family's function is only tested for presence here, not called. A virtual
            // function of another kind ends with FALSE and never reaches the general check below.
            return (Family()->IsDeviceSupported != NULL && info.VirtualKind == 0) ? TRUE : FALSE;
        }
    }
    // Reached by locations that are not enumerated and by enumerated ones not marked as virtual.
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule0IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

HWA_STATUS _HwaModule0InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    // Passes this module's own check, not the family's, so that virtual functions are accepted by
    // the same rule as in _HwaModule0IsDeviceSupported.
    return _HwaModuleInitializeAdapterWithVirtual(_HwaModule0IsDeviceSupported, Family(), location, device,
                                                  handle, initFlags);
}

HWA_STATUS _HwaModule0GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaModuleGetBrandingString(_HwaModule0IsDeviceSupported, location, buffer, length,
                                       _HwaModule0BrandingTable, HWA_MODULE0_BRANDING_ENTRIES);
}

HWA_STATUS _HwaModule0GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    // Works from the IDs alone, so unlike the lookup by location it passes no support check.
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule0BrandingTable,
                                                  HWA_MODULE0_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule0IsPresent(void) {
    return TRUE;
}

u32 _HwaModule0GetValiditySignature(void) {
    // A fixed value that depends on no device or adapter.
    return HWA_MODULE0_VALIDITY_SIGNATURE;
}

HWA_STATUS _HwaModule0Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    // Notifications are accepted and ignored, so callers see success for any context and value.
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule0GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family synthesises a virtual function's record from its parent.
    if (Family()->VirtGetDeviceInformation == NULL) {
        // An empty slot means the family cannot describe virtual functions; the test also prevents
        // a call through a NULL pointer.
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    return Family()->VirtGetDeviceInformation(location, device);
}

HWA_STATUS _HwaModule0GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    // Hands over the whole family record, whose GetMacType slot turns a configuration header into
    // a MAC type.
    return _HwaModuleGetDeviceQuery(Family(), location, macType);
}

BOOLEAN _HwaModule0IsInSubset(HWA_DEVICE_LOCATION* location) {
    (void)location;
    // The location is not looked at, so the answer is the same for every device, and a NULL
    // location does no harm.
    return FALSE;
}
