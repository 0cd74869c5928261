// Family module 5: 40-gigabit controllers (Quillo).
#include "module5.h"

#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "quillo_i.h"

namespace {

// A run of three, two single ids and a run of five.
constexpr u16 kSubsetDeviceIds[] = {0xC944, 0xC945, 0xC946, 0xC949, 0xC94C,
                                    0xC950, 0xC951, 0xC952, 0xC953, 0xC954};

// Reads the family record from the shared table on each call instead of naming _HwaModule5Family,
// so the wrappers below work with whatever the table holds at this module's index.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_QUILLO_MODULE];
}

} // namespace

// The family's code this module calls: the device test, the open and the MAC type of a header image.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule5Family = {
    .IsDeviceSupported = _HwaQuilloIsDeviceSupported,
    .InitializeAdapter = _HwaQuilloInitializeAdapter,
    .GetMacType = _HwaQuilloGetMacTypeFromSharedCode,
};
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule5Interface = {
    .IsDeviceSupported = _HwaModule5IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule5IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule5InitializeAdapter,
    .GetBrandingString = _HwaModule5GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule5GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule5IsPresent,
    .GetValiditySignature = _HwaModule5GetValiditySignature,
    .Notify = _HwaModule5Notify,
    .GetVirtualDeviceInformation = _HwaModule5GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule5GetDeviceQuery,
    .IsInSubset = _HwaModule5IsInSubset,
};

// Also handed as a callback to the shared open and branding helpers below, so a change in which
// devices are accepted here reaches both of them.
BOOLEAN _HwaModule5IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule5IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

HWA_STATUS _HwaModule5InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    return _HwaModuleInitializeAdapter(_HwaModule5IsDeviceSupported, Family(), location, device, handle,
                                       initFlags);
}

// The table and its entry count are passed together and must agree. The last row is the default
// one, so new rows belong before it.
HWA_STATUS _HwaModule5GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaModuleGetBrandingString(_HwaModule5IsDeviceSupported, location, buffer, length,
                                       _HwaModule5BrandingTable, HWA_MODULE5_BRANDING_ENTRIES);
}

// Works from ids the caller already has, so unlike the form above it passes no device test and no
// location.
HWA_STATUS _HwaModule5GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule5BrandingTable,
                                                  HWA_MODULE5_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule5IsPresent(void) {
    return TRUE;
}

u32 _HwaModule5GetValiditySignature(void) {
    return HWA_MODULE5_VALIDITY_SIGNATURE;
}

// Every notification is accepted and dropped; the success tells the notifier that nothing went
// wrong, not that something was done.
HWA_STATUS _HwaModule5Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule5GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family has no virtual functions: nothing to describe, the record stays as it is.
    (void)location;
    (void)device;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule5GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    return _HwaModuleGetDeviceQuery(Family(), location, macType);
}

// Compares the device id alone. An id that cannot be read answers FALSE, the same as a device
// outside the list. For example 0xC945 matches the second entry, while 0xC947 falls between the
// run ending at 0xC946 and the single id 0xC949 and is refused.
BOOLEAN _HwaModule5IsInSubset(HWA_DEVICE_LOCATION* location) {
    u16 deviceId = 0;
    if (!_HwaModuleGetDeviceId(location, &deviceId)) {
        return FALSE;
    }
    for (u16 id : kSubsetDeviceIds) {
        if (deviceId == id) {
            return TRUE;
        }
    }
    return FALSE;
}
