// Family module 9: programmable adapter (Drisk).
#include "module9.h"

#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "drisk_i.h"

namespace {

// The family is looked up in the registry's table on each call, so the entries below use whatever
// that slot holds, not _HwaModule9Family by name.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_DRISK_MODULE];
}

} // namespace

// The family's code this module calls: the device test, the open and the MAC type of a header image.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule9Family = {
    .IsDeviceSupported = _HwaDriskIsDeviceSupported,
    .InitializeAdapter = _HwaDriskInitializeAdapter,
    .GetMacType = _HwaDriskGetMacTypeFromPci,
};
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule9Interface = {
    .IsDeviceSupported = _HwaModule9IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule9IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule9InitializeAdapter,
    .GetBrandingString = _HwaModule9GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule9GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule9IsPresent,
    .GetValiditySignature = _HwaModule9GetValiditySignature,
    .Notify = _HwaModule9Notify,
    .GetVirtualDeviceInformation = _HwaModule9GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule9GetDeviceQuery,
    .IsInSubset = _HwaModule9IsInSubset,
};

// The shared module code gets the family's record and through it reaches
// _HwaDriskIsDeviceSupported, which judges by PCI ids alone.
BOOLEAN _HwaModule9IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule9IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

// The module's own device test is handed over along with the family, whose open is
// _HwaDriskInitializeAdapter.
HWA_STATUS _HwaModule9InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    return _HwaModuleInitializeAdapter(_HwaModule9IsDeviceSupported, Family(), location, device, handle,
                                       initFlags);
}

// A board with subsystem ids 0x6E2B and 0x0001 matches the D-1 row first; another board with
// device 0xD200 falls to the general row below it.
HWA_STATUS _HwaModule9GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaModuleGetBrandingString(_HwaModule9IsDeviceSupported, location, buffer, length,
                                       _HwaModule9BrandingTable, HWA_MODULE9_BRANDING_ENTRIES);
}

// Works from ids the caller already has, so unlike the lookup by location it passes no device test
// along.
HWA_STATUS _HwaModule9GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule9BrandingTable,
                                                  HWA_MODULE9_BRANDING_ENTRIES);
}

// A constant answer about the module itself; it does not depend on a device being found.
BOOLEAN _HwaModule9IsPresent(void) {
    return TRUE;
}

// Must equal the value the registry expects, so the constant cannot be changed on this side alone.
u32 _HwaModule9GetValiditySignature(void) {
    return HWA_MODULE9_VALIDITY_SIGNATURE;
}

// Notifications are accepted and dropped, so context may be anything, NULL included.
HWA_STATUS _HwaModule9Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule9GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family has no virtual functions: nothing to describe, the record stays as it is.
    (void)location;
    (void)device;
    return HWA_SUCCESS;
}

// The MAC type comes through the family's GetMacType, which classifies a PCI header without
// opening the adapter.
HWA_STATUS _HwaModule9GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    return _HwaModuleGetDeviceQuery(Family(), location, macType);
}

// The answer is the same for every location, and the pointer is never read.
BOOLEAN _HwaModule9IsInSubset(HWA_DEVICE_LOCATION* location) {
    (void)location;
    return FALSE;
}
