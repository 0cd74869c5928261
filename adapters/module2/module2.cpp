// Family module 2: first 10-gigabit family (Sorva).
#include "module2.h"

#include "hwamodule_i.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "sorva_i.h"
#include "sorva_mactypes.h"

namespace {

// Forwards the calls made on this module to the shared _HwaModule helpers, handing each what is
// particular to the family: the record looked up in _HwaModuleFamilyTable, the module's own
// support check, or the branding table with its row count. Initialisation and branding by location
// both take _HwaModule2IsDeviceSupported as a function, so a change to that check reaches them
// too. The remaining entries answer with constants and read no device. No state is kept here;
// _HwaModule2Interface gathers the entries into one table.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_SORVA_MODULE];
}

} // namespace

// The family's code this module calls.
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule2Family = {
    .IsDeviceSupported = _HwaSorvaIsDeviceSupported,
    .InitializeAdapter = _HwaSorvaInitializeAdapter,
};
// Slots not named above are null, so code given this record may call only the two that are set.
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule2Interface = {
    .IsDeviceSupported = _HwaModule2IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule2IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule2InitializeAdapter,
    .GetBrandingString = _HwaModule2GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule2GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule2IsPresent,
    .GetValiditySignature = _HwaModule2GetValiditySignature,
    .Notify = _HwaModule2Notify,
    .GetVirtualDeviceInformation = _HwaModule2GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule2GetDeviceQuery,
    .IsInSubset = _HwaModule2IsInSubset,
};

BOOLEAN _HwaModule2IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule2IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

HWA_STATUS _HwaModule2InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    return _HwaModuleInitializeAdapter(_HwaModule2IsDeviceSupported, Family(), location, device, handle,
                                       initFlags);
}

HWA_STATUS _HwaModule2GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaModuleGetBrandingString(_HwaModule2IsDeviceSupported, location, buffer, length,
                                       _HwaModule2BrandingTable, HWA_MODULE2_BRANDING_ENTRIES);
}

// Starts from ids, so no support check goes in. Subsystem 0x6E2B/0xBF2C on device 0x7B11 meets its
// Retail row before the general 0x7B11 row.
HWA_STATUS _HwaModule2GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule2BrandingTable,
                                                  HWA_MODULE2_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule2IsPresent(void) {
    return TRUE;
}

u32 _HwaModule2GetValiditySignature(void) {
    return HWA_MODULE2_VALIDITY_SIGNATURE;
}

HWA_STATUS _HwaModule2Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule2GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family has no virtual functions: nothing to describe, the record stays as it is.
    (void)location;
    (void)device;
    return HWA_SUCCESS;
}

// macType is written without a check, so it must point to storage; the answer is the same for
// every location.
HWA_STATUS _HwaModule2GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    // The family has one member; the device is not read.
    (void)location;
    *macType = HWA_SORVA_MAC_SORVA;
    return HWA_SUCCESS;
}

BOOLEAN _HwaModule2IsInSubset(HWA_DEVICE_LOCATION* location) {
    (void)location;
    return FALSE;
}
