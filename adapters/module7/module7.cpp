// Family module 7: 100-gigabit controllers (Lorvo).
#include "module7.h"

#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "lorvo_i.h"

namespace {

// Reads the table slot on each call, so the entries below work with whatever record the table
// holds at that moment instead of naming _HwaModule7Family directly. HWA_LORVO_MODULE therefore
// has to stay the index of this family's slot.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_LORVO_MODULE];
}

} // namespace

// The family's code this module calls: the device test, the open and the MAC type of a header image.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule7Family = {
    .IsDeviceSupported = _HwaLorvoIsDeviceSupported,
    .InitializeAdapter = _HwaLorvoInitializeAdapter,
    .GetMacType = _HwaLorvoGetMacTypeFromPci,
};
// Only the three entries named above are filled. Members left out are null unless the struct gives
// them a default, so code that calls through this record must not count on any others.
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule7Interface = {
    .IsDeviceSupported = _HwaModule7IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule7IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule7InitializeAdapter,
    .GetBrandingString = _HwaModule7GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule7GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule7IsPresent,
    .GetValiditySignature = _HwaModule7GetValiditySignature,
    .Notify = _HwaModule7Notify,
    .GetVirtualDeviceInformation = _HwaModule7GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule7GetDeviceQuery,
    .IsInSubset = _HwaModule7IsInSubset,
};

BOOLEAN _HwaModule7IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

// Works from the ids alone, with no device location, so it can answer for a device described only
// by its PCI ids.
BOOLEAN _HwaModule7IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

HWA_STATUS _HwaModule7InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    // The module's own support test travels with the family record, which ties the open to the
    // same test the registry reaches through IsDeviceSupported.
    return _HwaModuleInitializeAdapter(_HwaModule7IsDeviceSupported, Family(), location, device, handle,
                                       initFlags);
}

HWA_STATUS _HwaModule7GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    // Table and row count go together because the helper gets a bare array. The support test is
    // passed here since the caller names a location, not ids.
    return _HwaModuleGetBrandingString(_HwaModule7IsDeviceSupported, location, buffer, length,
                                       _HwaModule7BrandingTable, HWA_MODULE7_BRANDING_ENTRIES);
}

HWA_STATUS _HwaModule7GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    // No support test is passed on this path: ids that match no specific row are left to the
    // table's last row, "Unknown Device".
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule7BrandingTable,
                                                  HWA_MODULE7_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule7IsPresent(void) {
    return TRUE;
}

u32 _HwaModule7GetValiditySignature(void) {
    return HWA_MODULE7_VALIDITY_SIGNATURE;
}

HWA_STATUS _HwaModule7Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    // Both arguments are ignored, so any notification succeeds and changes nothing, a null context
    // included.
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule7GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family has no virtual functions: nothing to describe, the record stays as it is.
    (void)location;
    (void)device;
    // Success here does not mean the record was filled in: a caller that reads it afterwards sees
    // its own earlier contents.
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule7GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    return _HwaModuleGetDeviceQuery(Family(), location, macType);
}

BOOLEAN _HwaModule7IsInSubset(HWA_DEVICE_LOCATION* location) {
    (void)location;
    // The location is never read, so the answer is the same for any device, and a null pointer
    // does no harm.
    return TRUE;
}
