// Family module 1: 10/100 controllers (Mirdo).
#include "module1.h"

#include <cstring>

#include "hwamodule_i.h"
#include "hwapcicfg.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "hwaprim.h"
#include "hwbus_i.h"
#include "mirdo_i.h"

namespace {

// Binds one controller family to the module interface that callers go through. Most entries that
// look at a device are thin: they hand the family's row, or this module's branding table, to
// shared helpers that do the work. The device query is the exception: it reads the PCI header
// itself and derives a type from the id-table row and the revision. The remaining entries give
// fixed answers without touching a device. No entry keeps state between calls.
const HWA_MODULE_FAMILY* Family() {
    return _HwaModuleFamilyTable[HWA_MIRDO_MODULE];
}

// The library MAC type the family gives a configuration-header image (the module's device query).
u32 MirdoMacTypeOfHeader(PCI_DEVICE* header) {
    // Only the device and revision ids take part, so the header must already have been read from
    // the device.
    return _HwaMirdoMacTypeOf(header->DeviceId, header->RevisionId);
}

// The id-table row as the registry record holds it: {vendor, device, variant, 0}.
BOOLEAN MirdoLookupRow(u16 deviceId, u16* row) {
    HWA_MIRDO_DEVICE_ID_ENTRY entry{};
    // A miss returns before the output is touched, so the caller's array keeps what it held.
    if (!_HwaMirdoLookupDeviceId(deviceId, &entry)) {
        return FALSE;
    }
    // NULL is accepted from a caller that only wants to know whether the id is listed. Otherwise
    // the array needs room for four values.
    if (row != NULL) {
        row[0] = entry.VendorId;
        row[1] = entry.DeviceId;
        row[2] = (u16)entry.Variant;
        row[3] = 0;
    }
    return TRUE;
}

} // namespace

// The family's code this module calls (device test, initialisation and the 10/100 id-table lookup).
HWA_PARTIAL_TABLE_BEGIN
const HWA_MODULE_FAMILY _HwaModule1Family = {
    .IsDeviceSupported = _HwaMirdoIsDeviceSupported,
    .InitializeAdapter = HwaMirdoInitializeAdapter,
    .GetMacType = MirdoMacTypeOfHeader,
    .LookupDeviceId = MirdoLookupRow,
};
HWA_PARTIAL_TABLE_END

const HWA_MODULE_INTERFACE _HwaModule1Interface = {
    .IsDeviceSupported = _HwaModule1IsDeviceSupported,
    .IsPciDeviceSupported = _HwaModule1IsPciDeviceSupported,
    .InitializeAdapter = _HwaModule1InitializeAdapter,
    .GetBrandingString = _HwaModule1GetBrandingString,
    .GetBrandingStringByPciDevice = _HwaModule1GetBrandingStringByPciDevice,
    .IsPresent = _HwaModule1IsPresent,
    .GetValiditySignature = _HwaModule1GetValiditySignature,
    .Notify = _HwaModule1Notify,
    .GetVirtualDeviceInformation = _HwaModule1GetVirtualDeviceInformation,
    .GetDeviceQuery = _HwaModule1GetDeviceQuery,
    .IsInSubset = _HwaModule1IsInSubset,
};

BOOLEAN _HwaModule1IsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    return _HwaModuleIsDeviceSupported(location, Family());
}

BOOLEAN _HwaModule1IsPciDeviceSupported(HWA_DEVICE_IDS* ids) {
    return _HwaModuleIsPciDeviceSupported(ids, Family());
}

HWA_STATUS _HwaModule1InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    // The module's own device test goes along as a callback, so the shared code applies the same
    // test that callers get from the interface.
    return _HwaModuleInitializeAdapter(_HwaModule1IsDeviceSupported, Family(), location, device, handle,
                                       initFlags);
}

HWA_STATUS _HwaModule1GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    // The entry count is the define that also sizes the table in the header, so a row added or
    // removed means changing that define too.
    return _HwaModuleGetBrandingString(_HwaModule1IsDeviceSupported, location, buffer, length,
                                       _HwaModule1BrandingTable, HWA_MODULE1_BRANDING_ENTRIES);
}

HWA_STATUS _HwaModule1GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    return _HwaModuleGetBrandingStringByPciDevice(ids, buffer, length, _HwaModule1BrandingTable,
                                                  HWA_MODULE1_BRANDING_ENTRIES);
}

BOOLEAN _HwaModule1IsPresent(void) {
    return TRUE;
}

u32 _HwaModule1GetValiditySignature(void) {
    return HWA_MODULE1_VALIDITY_SIGNATURE;
}

HWA_STATUS _HwaModule1Notify(void* context, u64 value) {
    (void)context;
    (void)value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule1GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    // The family has no virtual functions: nothing to describe, the record stays as it is.
    (void)location;
    (void)device;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaModule1GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType) {
    *macType = 0;
    auto* header = static_cast<PCI_DEVICE*>(HwaAllocateMemory(sizeof(PCI_DEVICE), __FILE__, __LINE__));
    if (header == NULL) {
        return HWA_INVALID_PCI_SLOT;
    }
    // Cleared first, so that a field the read does not fill is 0 and not leftover heap data.
    std::memset(header, 0, sizeof(PCI_DEVICE));
    const HWA_STATUS status =
        HwaReadPciConfigSpace(&location, reinterpret_cast<u32*>(header), HWA_PCI_HEADER_DWORDS);
    // After a failed read the type stays 0, and the read's own status is returned once the block
    // is freed.
    if (status == HWA_SUCCESS) {
        // A row of the 10/100 id table with a variant marks the family's second member; the others
        // are told apart by their revision.
        u16 row[4] = {0, 0, 0, 0};
        // The pointer is tested first because a family table may leave slots empty. A listed
        // device with a nonzero variant gives 0x10011; one with variant 0, or one not listed,
        // gives 0x10000 with the revision in the low bits, so revision 8 gives 0x10008.
        const bool found =
            Family()->LookupDeviceId != NULL && Family()->LookupDeviceId(header->DeviceId, row);
        *macType = (found && row[2] != 0) ? 0x10011u : (0x10000u | header->RevisionId);
    }
    HwaFreeMemory(header, __FILE__, __LINE__);
    return status;
}

BOOLEAN _HwaModule1IsInSubset(HWA_DEVICE_LOCATION* location) {
    (void)location;
    return FALSE;
}
