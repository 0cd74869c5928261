// Family module 3: 10-gigabit controllers (Tundro).
#include "module3.h"

#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "tundro_i.h"
#include "tundro_virt.h"

namespace {

// Reads the registry's slot on each call instead of naming _HwaModule3Family below, so the entries
// follow whatever record the table holds. The pointer is not tested here or by the callers in this
// file, so the slot must be filled before an entry that needs it runs.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_TUNDRO_MODULE];
}

} // namespace

// The family's code this module calls: the device test, the initialisation of a physical function and of
// a virtual function (a location the family made, which names its parent), a virtual function's device
// record and the MAC type of a header image.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule3Family = {
    .IsDeviceSupported = _HwaTundroIsDeviceSupported,
    .IsVirtualDevice = _HwaTundroIsVirtualDevice,
    .InitializeAdapter = _HwaTundroInitializeAdapter,
    .VirtInitializeAdapter = _HwaTundroVirtInitializeAdapter,
    .VirtGetDeviceInformation = _HwaTundroVirtGetDeviceInformation,
    .GetMacType = _HwaTundroGetMacTypeFromPci,
};
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule3Interface = {
    .IsDeviceSupported = _HwaModule3IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule3IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule3InitializeAdapter,
    .GetBrandingString = _HwaModule3GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule3GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule3IsPresent,
    .GetValiditySignature = _HwaModule3GetValiditySignature,
    .Notify = _HwaModule3Notify,
    .GetVirtualDeviceInformation = _HwaModule3GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule3GetDeviceQuery,
    .IsInSubset = _HwaModule3IsInSubset,
};

// The shared helper does the matching with this family's record; this same function is also handed
// to the helpers below as their device test.
BOOLEAN _HwaModule3IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule3IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

// Uses the helper variant that also covers virtual functions, since this family's record carries
// both a physical and a virtual initialiser.
HWA_STATUS _HwaModule3InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    return _HwaModuleInitializeAdapterWithVirtual(_HwaModule3IsDeviceSupported, Family(), location, device,
                                                  handle, initFlags);
}

// The row count travels with the table because the helper receives only a pointer; a row added to
// the table needs HWA_MODULE3_BRANDING_ENTRIES raised with it.
HWA_STATUS _HwaModule3GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaModuleGetBrandingString(_HwaModule3IsDeviceSupported, location, buffer, length,
                                       _HwaModule3BrandingTable, HWA_MODULE3_BRANDING_ENTRIES);
}

HWA_STATUS _HwaModule3GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule3BrandingTable,
                                                  HWA_MODULE3_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule3IsPresent(void) {
    return TRUE;
}

u32 _HwaModule3GetValiditySignature(void) {
    return HWA_MODULE3_VALIDITY_SIGNATURE;
}

// Both arguments are ignored, so a notification changes no state and the caller gets success for
// every value.
HWA_STATUS _HwaModule3Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule3GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family synthesises a virtual function's record from its parent.
    if (Family()->VirtGetDeviceInformation == NULL) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    return Family()->VirtGetDeviceInformation(location, device);
}

HWA_STATUS _HwaModule3GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    return _HwaModuleGetDeviceQuery(Family(), location, macType);
}

// Decides by device id alone. A failed id read also gives FALSE, so a caller cannot tell it from a
// device outside the subset.
BOOLEAN _HwaModule3IsInSubset(HWA_DEVICE_LOCATION* location) {
    u16 deviceId = 0;
    if (!_HwaModuleGetDeviceId(location, &deviceId)) {
        return FALSE;
    }
    // The subset is a pair of consecutive first-generation ids.
    return (deviceId == TUNDRO_DEV_ID_T101_6 || deviceId == TUNDRO_DEV_ID_T101_7) ? TRUE : FALSE;
}
