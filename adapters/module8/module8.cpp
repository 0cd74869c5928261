// Family module 8: simulated 100-gigabit controller (Lorvex).
#include "module8.h"

#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "lorvex_i.h"

namespace {

// Goes through the registry's table at each call instead of naming the record below, so the
// entries act on whatever record sits at index HWA_LORVEX_MODULE.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_LORVEX_MODULE];
}

} // namespace

// The family's code this module calls: the device test, the open and the MAC type of a header image.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule8Family = {
    .IsDeviceSupported = _HwaLorvexIsDeviceSupported,
    .InitializeAdapter = _HwaLorvexInitializeAdapter,
    .GetMacType = _HwaLorvexGetMacTypeFromPci,
};
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule8Interface = {
    .IsDeviceSupported = _HwaModule8IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule8IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule8InitializeAdapter,
    .GetBrandingString = _HwaModule8GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule8GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule8IsPresent,
    .GetValiditySignature = _HwaModule8GetValiditySignature,
    .Notify = _HwaModule8Notify,
    .GetVirtualDeviceInformation = _HwaModule8GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule8GetDeviceQuery,
    .IsInSubset = _HwaModule8IsInSubset,
};

BOOLEAN _HwaModule8IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule8IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

// The generic open gets both this module's own device test and the family record, whose
// InitializeAdapter is the family's open; location and initFlags are passed on unchanged.
HWA_STATUS _HwaModule8InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    return _HwaModuleInitializeAdapter(_HwaModule8IsDeviceSupported, Family(), location, device, handle,
                                       initFlags);
}

// The row count travels with the table because the lookup sees only a pointer; it must stay equal
// to the rows in module8_branding.cpp, where a static_assert checks it.
HWA_STATUS _HwaModule8GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaModuleGetBrandingString(_HwaModule8IsDeviceSupported, location, buffer, length,
                                       _HwaModule8BrandingTable, HWA_MODULE8_BRANDING_ENTRIES);
}

// No device test is passed here, so the ids alone choose the text: 0x6E2B/0xD1F0 meets the first
// row, and ids of another device fall to the "Unknown Device" row.
HWA_STATUS _HwaModule8GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule8BrandingTable,
                                                  HWA_MODULE8_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule8IsPresent(void) {
    return TRUE;
}

// The registry compares against its own copy of this value, so the two have to change together.
u32 _HwaModule8GetValiditySignature(void) {
    return HWA_MODULE8_VALIDITY_SIGNATURE;
}

// Notifications are accepted and dropped: success is returned whatever the context or value, and
// neither is looked at.
HWA_STATUS _HwaModule8Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule8GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family has no virtual functions: nothing to describe, the record stays as it is.
    (void)location;
    (void)device;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule8GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    return _HwaModuleGetDeviceQuery(Family(), location, macType);
}

// Answers FALSE for every location without reading it, so a null pointer gives the same answer.
BOOLEAN _HwaModule8IsInSubset(HWA_DEVICE_LOCATION* location) {
    (void)location;
    return FALSE;
}
