// Family module 4: 10-gigabit iWARP controller (Bexel).
#include "module4.h"

#include "bexel_i.h"
#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"

namespace {

// Serves as the registry's adapter for one controller family. Each entry forwards to a shared
// module helper, passing whatever the helper needs of this family: its record, its branding table
// or its own support check. The record comes from the shared family table by index on every call,
// so these entries hold no state and depend on that slot being filled. Questions with one fixed
// answer for the family are answered here, without touching the device.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_BEXEL_MODULE];
}

} // namespace

// The family's code this module calls.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule4Family = {
    .IsDeviceSupported = _HwaBexelIsDeviceSupported,
    .InitializeAdapter = _HwaBexelInitializeAdapter,
    .GetMacType = _HwaBexelMacTypeOfHeader,
};
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule4Interface = {
    .IsDeviceSupported = _HwaModule4IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule4IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule4InitializeAdapter,
    .GetBrandingString = _HwaModule4GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule4GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule4IsPresent,
    .GetValiditySignature = _HwaModule4GetValiditySignature,
    .Notify = _HwaModule4Notify,
    .GetVirtualDeviceInformation = _HwaModule4GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule4GetDeviceQuery,
    .IsInSubset = _HwaModule4IsInSubset,
};

BOOLEAN _HwaModule4IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule4IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

HWA_STATUS _HwaModule4InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    // The support check goes along as a function pointer, so the helper tests with the same entry
    // the registry calls.
    return _HwaModuleInitializeAdapter(_HwaModule4IsDeviceSupported, Family(), location, device, handle,
                                       initFlags);
}

HWA_STATUS _HwaModule4GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaModuleGetBrandingString(_HwaModule4IsDeviceSupported, location, buffer, length,
                                       _HwaModule4BrandingTable, HWA_MODULE4_BRANDING_ENTRIES);
}

// Needs only ids, no location. Vendor 0x1678, device 0x0711 with subsystem 0x1678/0x0A01 finds the
// BX-12 row ahead of the general 0x0711 row.
HWA_STATUS _HwaModule4GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule4BrandingTable,
                                                  HWA_MODULE4_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule4IsPresent(void) {
    return TRUE;
}

// Must equal the value the registry expects; change both together.
u32 _HwaModule4GetValiditySignature(void) {
    return HWA_MODULE4_VALIDITY_SIGNATURE;
}

HWA_STATUS _HwaModule4Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    // Both arguments are ignored, so every notification succeeds without effect.
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule4GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family has no virtual functions: nothing to describe, the record stays as it is.
    (void)location;
    (void)device;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule4GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    // The family has one member; the device is not read.
    (void)location;
    *macType = HWA_BEXEL_MAC_BX;
    // The write above has no NULL check: the caller must pass a valid macType.
    return HWA_SUCCESS;
}

BOOLEAN _HwaModule4IsInSubset(HWA_DEVICE_LOCATION* location) {
    (void)location;
    // No location counts as a subset member, whatever the caller passes.
    return FALSE;
}
