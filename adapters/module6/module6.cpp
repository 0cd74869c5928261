// Family module 6: switch host interface (Zandor).
#include "module6.h"

#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "zandor_i.h"

namespace {

// Looks the family up in the shared table at each call instead of naming the table defined below.
// The slot for HWA_ZANDOR_MODULE must therefore be filled before an entry that uses it is called.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_ZANDOR_MODULE];
}

} // namespace

// The family's code this module calls: PFs and VFs are both PCI functions of their own, opened by the
// same initialisation.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule6Family = {
    .IsDeviceSupported = _HwaZandorIsDeviceSupported,
    .InitializeAdapter = _HwaZandorInitializeAdapter,
    .GetMacType = _HwaZandorGetMacTypeFromPci,
};
// Members without an initialiser here are zero, so a caller may only rely on the three entries set
// above.
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule6Interface = {
    .IsDeviceSupported = _HwaModule6IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule6IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule6InitializeAdapter,
    .GetBrandingString = _HwaModule6GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule6GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule6IsPresent,
    .GetValiditySignature = _HwaModule6GetValiditySignature,
    .Notify = _HwaModule6Notify,
    .GetVirtualDeviceInformation = _HwaModule6GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule6GetDeviceQuery,
    .IsInSubset = _HwaModule6IsInSubset,
};

// Identifies the device by its location; the next function does the same from PCI ids already at
// hand.
BOOLEAN _HwaModule6IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule6IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

// The support check is passed along as a function, so the shared code can apply this module's own
// test to the location before it opens the adapter.
HWA_STATUS _HwaModule6InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    return _HwaModuleInitializeAdapter(_HwaModule6IsDeviceSupported, Family(), location, device, handle,
                                       initFlags);
}

// The entry count goes with the table because the callee sees only a pointer. It must match the
// real number of rows, as the default row is the last one.
HWA_STATUS _HwaModule6GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaModuleGetBrandingString(_HwaModule6IsDeviceSupported, location, buffer, length,
                                       _HwaModule6BrandingTable, HWA_MODULE6_BRANDING_ENTRIES);
}

// Takes no support check, unlike the lookup by location: the ids alone select the row.
HWA_STATUS _HwaModule6GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule6BrandingTable,
                                                  HWA_MODULE6_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule6IsPresent(void) {
    return TRUE;
}

u32 _HwaModule6GetValiditySignature(void) {
    return HWA_MODULE6_VALIDITY_SIGNATURE;
}

// Accepts every notification and does nothing with it, so success here does not mean that anything
// was changed.
HWA_STATUS _HwaModule6Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    return HWA_SUCCESS;
}

// Returns success with *device left untouched; a caller must not expect fields to be filled in.
HWA_STATUS _HwaModule6GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family's virtual functions are enumerated as PCI functions of their own: nothing to describe.
    (void)location;
    (void)device;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule6GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    return _HwaModuleGetDeviceQuery(Family(), location, macType);
}

// Answers FALSE for every location, without looking at the device.
BOOLEAN _HwaModule6IsInSubset(HWA_DEVICE_LOCATION* location) {
    (void)location;
    return FALSE;
}
