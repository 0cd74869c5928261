// The family-module registry and the common forms of the module entries.
#include "hwastatus.h"
#include "hwamodule.h"

#include <cstring>

#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwamodule_i.h"
#include "hwastrings.h"
#include "hwbus_i.h"
#include "winhwbus_i.h"

namespace {

// The order in which the subset question goes to the modules.
constexpr u32 kSubsetOrder[HWA_MODULE_COUNT] = {5, 3, 2, 1, 4, 0, 6, 7, 8, 9};

// The one bounds check for the registry: an index at or above HWA_MODULE_COUNT gives NULL, which
// the single-module functions turn into FALSE, 0 or HWA_WRONG_MODULE_FOR_DEVICE. Loops bounded by
// HWA_MODULE_COUNT use the result without testing it.
const HWA_MODULE_INTERFACE* Module(u32 index) {
    return index < HWA_MODULE_COUNT ? _HwaModuleTable[index] : NULL;
}

} // namespace

// Index i holds module i.
const HWA_MODULE_INTERFACE* _HwaModuleTable[HWA_MODULE_COUNT] = {
    &_HwaModule0Interface, &_HwaModule1Interface, &_HwaModule2Interface, &_HwaModule3Interface,
    &_HwaModule4Interface, &_HwaModule5Interface, &_HwaModule6Interface, &_HwaModule7Interface,
    &_HwaModule8Interface, &_HwaModule9Interface,
};

// Runs parallel to _HwaModuleTable: the position is the module number in both, so an entry moved
// or inserted in one table must move in the other too.
const HWA_MODULE_FAMILY* _HwaModuleFamilyTable[HWA_MODULE_COUNT] = {
    &_HwaModule0Family, &_HwaModule1Family, &_HwaModule2Family, &_HwaModule3Family, &_HwaModule4Family,
    &_HwaModule5Family, &_HwaModule6Family, &_HwaModule7Family, &_HwaModule8Family, &_HwaModule9Family,
};

// Integrity constants: module i must report entry i before it may initialise an adapter.
const u32 _HwaModuleValiditySignatures[HWA_MODULE_COUNT] = {
    0x4B4D3030u, 0x4B4D3031u, 0x4B4D3032u, 0x4B4D3033u, 0x4B4D3034u,
    0x4B4D3035u, 0x4B4D3036u, 0x4B4D3037u, 0x4B4D3038u, 0x4B4D3039u,
};

const HWA_MODULE_INTERFACE* _HwaGetModuleInterface(u32 index) {
    return Module(index);
}

// ---- registry operations ------------------------------------------------------------------------------

BOOLEAN _HwaIsDeviceSupportedByModule(HWA_DEVICE_LOCATION* location, u32 index) {
    const HWA_MODULE_INTERFACE* module = Module(index);
    return module != NULL ? module->IsDeviceSupported(location) : FALSE;
}

// Unlike the location form, which hands its pointer on to the module unchecked, a NULL id record
// is answered here and reaches no module.
BOOLEAN _HwaIsPciDeviceSupportedByModule(HWA_DEVICE_IDS* ids, u32 index) {
    if (ids == NULL) {
        return FALSE;
    }
    const HWA_MODULE_INTERFACE* module = Module(index);
    return module != NULL ? module->IsPciDeviceSupported(ids) : FALSE;
}

// Asks the modules in ascending order and stops at the first that accepts, so if modules 3 and 5
// both accepted a device, 3 would get it. *index is written only on TRUE; a caller that needs just
// the yes or no passes NULL.
BOOLEAN _HwaFindModuleForDevice(HWA_DEVICE_LOCATION* location, u32* index) {
    for (u32 i = 0; i < HWA_MODULE_COUNT; i++) {
        if (_HwaIsDeviceSupportedByModule(location, i)) {
            if (index != NULL) {
                *index = i;
            }
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN _HwaFindModuleForPciDevice(HWA_DEVICE_IDS* ids, u32* index) {
    for (u32 i = 0; i < HWA_MODULE_COUNT; i++) {
        if (_HwaIsPciDeviceSupportedByModule(ids, i)) {
            if (index != NULL) {
                *index = i;
            }
            return TRUE;
        }
    }
    return FALSE;
}

// The range check has to come first, because index then subscripts the signature table and the
// result of Module is dereferenced without a NULL test.
HWA_STATUS _HwaInitializeAdapterByModule(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                         HWA_ADAPTER_HANDLE* handle, u32 initFlags, u32 index) {
    if (index >= HWA_MODULE_COUNT) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    // Ties the interface to its slot: an interface reporting 0x4B4D3032 passes at index 2, but at
    // index 3, where 0x4B4D3033 is expected, it is refused before its InitializeAdapter runs.
    if (_HwaGetModuleValiditySignature(index) != _HwaModuleValiditySignatures[index]) {
        return HWA_NO_VALIDITY_SIGNATURE;
    }
    return Module(index)->InitializeAdapter(location, device, handle, initFlags);
}

HWA_STATUS _HwaGetModuleBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length, u32 index) {
    const HWA_MODULE_INTERFACE* module = Module(index);
    return module != NULL ? module->GetBrandingString(location, buffer, length) : HWA_WRONG_MODULE_FOR_DEVICE;
}

HWA_STATUS _HwaGetModuleBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length, u32 index) {
    const HWA_MODULE_INTERFACE* module = Module(index);
    return module != NULL ? module->GetBrandingStringByPciDevice(ids, buffer, length)
                          : HWA_WRONG_MODULE_FOR_DEVICE;
}

BOOLEAN _HwaIsModulePresent(u32 index) {
    const HWA_MODULE_INTERFACE* module = Module(index);
    return module != NULL ? module->IsPresent() : FALSE;
}

// The 0 for an index outside the registry equals none of the expected signatures, so it cannot
// pass a comparison with them.
u32 _HwaGetModuleValiditySignature(u32 index) {
    const HWA_MODULE_INTERFACE* module = Module(index);
    return module != NULL ? module->GetValiditySignature() : 0;
}

// The same module must both accept the device and report its expected signature. A module that
// accepts but reports another value does not end the search; a later one can still give TRUE.
BOOLEAN _HwaIsModuleValidForDevice(HWA_DEVICE_LOCATION* location) {
    for (u32 i = 0; i < HWA_MODULE_COUNT; i++) {
        if (_HwaIsDeviceSupportedByModule(location, i) &&
            _HwaGetModuleValiditySignature(i) == _HwaModuleValiditySignatures[i]) {
            return TRUE;
        }
    }
    return FALSE;
}

// Each module is notified in index order whatever the earlier ones returned. The individual
// results are dropped, so the caller gets HWA_SUCCESS in every case.
HWA_STATUS _HwaNotifyModules(void* context, u64 value) {
    for (u32 i = 0; i < HWA_MODULE_COUNT; i++) {
        (void)Module(i)->Notify(context, value);
    }
    return HWA_SUCCESS;
}

// Returns 0 alike for a NULL location, for a device no module accepts and for a failed query, so a
// caller cannot tell these apart.
u64 _HwaGetModuleDeviceQuery(HWA_DEVICE_LOCATION* location) {
    u32 index = 0;
    if (location == NULL || !_HwaFindModuleForDevice(location, &index)) {
        return 0;
    }
    u64 macType = 0;
    if (Module(index)->GetDeviceQuery(*location, &macType) != HWA_SUCCESS) {
        return 0;
    }
    return macType;
}

HWA_STATUS _HwaGetVirtualDeviceInformationByModule(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device) {
    u32 index = 0;
    // The NULL test must stay on the left: it keeps the search from running without a location,
    // and *location is copied by value further down.
    if (location == NULL || !_HwaFindModuleForDevice(location, &index)) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    return Module(index)->GetVirtualDeviceInformation(*location, device);
}

// The first module in kSubsetOrder that accepts the device decides alone: its IsInSubset answer is
// final, even when FALSE. With modules 3 and 5 both accepting, 5 answers here, while
// _HwaFindModuleForDevice would pick 3.
BOOLEAN _HwaIsDeviceInModuleSubset(HWA_DEVICE_LOCATION* location) {
    if (location == NULL) {
        return FALSE;
    }
    for (u32 i = 0; i < HWA_MODULE_COUNT; i++) {
        const HWA_MODULE_INTERFACE* module = Module(kSubsetOrder[i]);
        if (module->IsDeviceSupported(location)) {
            return module->IsInSubset(location);
        }
    }
    return FALSE;
}

BOOLEAN HwaIsDeviceSupported(HWA_DEVICE_LOCATION* location) {
    if (location == NULL) {
        return FALSE;
    }
    return _HwaFindModuleForDevice(location, NULL);
}

// ---- common forms of the module entries ---------------------------------------------------------------

BOOLEAN _HwaModuleIsDeviceSupported(HWA_DEVICE_LOCATION* location, const HWA_MODULE_FAMILY* family) {
    // The family test works on a PCI header image, so one is built here: from the device
    // information for an enumerated location, from configuration space otherwise. Both buffers are
    // released at the single exit, so an early return added in between would leak them.
    auto* device = static_cast<HWA_DEVICE*>(HwaAllocateMemory(sizeof(HWA_DEVICE), __FILE__, __LINE__));
    auto* header =
        static_cast<PCI_DEVICE*>(HwaAllocateMemory(HWA_PCI_CONFIG_SPACE_BYTES, __FILE__, __LINE__));
    BOOLEAN supported = FALSE;
    if (location != NULL && device != NULL && header != NULL) {
        std::memset(device, 0, sizeof(*device));
        std::memset(header, 0, HWA_PCI_CONFIG_SPACE_BYTES);
        // A failed read leaves zeros, which no family accepts.
        if (HwaIsEnumeratedLocation(location)) {
            // The query takes a non-const pointer; working on a copy keeps the caller's location
            // unchanged.
            HWA_DEVICE_LOCATION copy = *location;
            (void)HwaGetDeviceInformation(&copy, device);
            (void)HwaConvertHwaDeviceToPciDevice(device, header);
        } else {
            (void)HwaReadPciConfigSpace(location, reinterpret_cast<u32*>(header), HWA_PCI_HEADER_DWORDS);
        }
        // A family without a device test accepts nothing, and supported keeps its initial FALSE.
        if (family != NULL && family->IsDeviceSupported != NULL) {
            supported = family->IsDeviceSupported(header);
        }
    }
    HwaFreeMemory(header, __FILE__, __LINE__);
    HwaFreeMemory(device, __FILE__, __LINE__);
    return supported;
}

// Runs the family's device test without touching hardware, on a header made up from the ids alone.
BOOLEAN _HwaModuleIsPciDeviceSupported(HWA_DEVICE_IDS* ids, const HWA_MODULE_FAMILY* family) {
    if (ids == NULL) {
        return FALSE;
    }
    auto* header =
        static_cast<PCI_DEVICE*>(HwaAllocateMemory(HWA_PCI_CONFIG_SPACE_BYTES, __FILE__, __LINE__));
    if (header == NULL) {
        return FALSE;
    }
    // Only the five id fields are filled in afterwards. Whatever else a family test reads from
    // this header is zero, so a test used on this path must be able to decide by the ids.
    std::memset(header, 0, HWA_PCI_CONFIG_SPACE_BYTES);
    header->VendorId = ids->VendorId;
    header->DeviceId = ids->DeviceId;
    header->RevisionId = ids->RevisionId;
    header->SubsystemVendorId = ids->SubsystemVendorId;
    header->SubsystemId = ids->SubsystemId;
    BOOLEAN supported = FALSE;
    if (family != NULL && family->IsDeviceSupported != NULL) {
        supported = family->IsDeviceSupported(header);
    }
    HwaFreeMemory(header, __FILE__, __LINE__);
    return supported;
}

HWA_STATUS _HwaModuleInitializeAdapter(HWA_MODULE_DEVICE_TEST isDeviceSupported,
                                       const HWA_MODULE_FAMILY* family, HWA_DEVICE_LOCATION location,
                                       HWA_DEVICE* device, HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    // The module's own device test runs first, so the family's initialisation is never entered for
    // a device the module rejects. A missing family or entry gives the same status as a rejected
    // device.
    if (!isDeviceSupported(&location) || family == NULL || family->InitializeAdapter == NULL) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    return family->InitializeAdapter(location, device, handle, initFlags);
}

HWA_STATUS _HwaModuleInitializeAdapterWithVirtual(HWA_MODULE_DEVICE_TEST isDeviceSupported,
                                                  const HWA_MODULE_FAMILY* family,
                                                  HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                                  HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    if (!isDeviceSupported(&location) || family == NULL) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    // A family without an IsVirtualDevice test has all its devices treated as physical.
    const bool isVirtual = family->IsVirtualDevice != NULL && family->IsVirtualDevice(&location);
    auto initialize = isVirtual ? family->VirtInitializeAdapter : family->InitializeAdapter;
    // A virtual device whose family has no VirtInitializeAdapter is refused here; it does not fall
    // back to the physical initialisation.
    if (initialize == NULL) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    return initialize(location, device, handle, initFlags);
}

HWA_STATUS _HwaModuleGetBrandingString(HWA_MODULE_DEVICE_TEST isDeviceSupported,
                                       HWA_DEVICE_LOCATION* location, char* buffer, u32* length,
                                       const HWA_BRANDING_ENTRY* table, u32 rows) {
    if (!isDeviceSupported(location)) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    return _HwaGetBrandingStringFromTable(location, buffer, length, table, rows);
}

HWA_STATUS _HwaModuleGetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length,
                                                  const HWA_BRANDING_ENTRY* table, u32 rows) {
    u32 textLength = 0;
    const char* text = _HwaFindBrandingEntry(ids, &textLength, table, rows);
    // The buffer size is saved now because the copy receives length by pointer and may change it,
    // while the terminator below needs the original size.
    const u32 size = *length;
    const HWA_STATUS status = _HwaCopyBrandingString(text, textLength, buffer, length);
    // Forces a terminator into the last byte whatever the copy did: size 16 writes buffer[15].
    // Size 0 must be skipped, since size - 1 would wrap to 0xFFFFFFFF.
    if (size > 0) {
        buffer[size - 1] = '\0';
    }
    // Every failure of the copy is reported as HWA_NOT_ENOUGH_SPACE; its own status is not passed
    // on.
    return status == HWA_SUCCESS ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
}

HWA_STATUS _HwaModuleGetDeviceQuery(const HWA_MODULE_FAMILY* family, HWA_DEVICE_LOCATION location,
                                    u64* macType) {
    *macType = 0;
    auto* header =
        static_cast<PCI_DEVICE*>(HwaAllocateMemory(HWA_PCI_CONFIG_SPACE_BYTES, __FILE__, __LINE__));
    if (header == NULL) {
        return HWA_INVALID_PCI_SLOT;
    }
    std::memset(header, 0, HWA_PCI_CONFIG_SPACE_BYTES);
    const HWA_STATUS status =
        HwaReadPciConfigSpace(&location, reinterpret_cast<u32*>(header), HWA_PCI_HEADER_DWORDS);
    // A family without GetMacType leaves *macType at 0 while the status is still success, so
    // callers must treat 0 as no type even on HWA_SUCCESS.
    if (status == HWA_SUCCESS && family != NULL && family->GetMacType != NULL) {
        *macType = family->GetMacType(header);
    }
    HwaFreeMemory(header, __FILE__, __LINE__);
    return status;
}

// *deviceId is written only on TRUE. Neither pointer is tested, so both must be valid.
BOOLEAN _HwaModuleGetDeviceId(HWA_DEVICE_LOCATION* location, u16* deviceId) {
    HWA_DEVICE_LOCATION copy = *location;
    HWA_DEVICE device;
    std::memset(&device, 0, sizeof(device));
    if (HwaGetDeviceInformation(&copy, &device) != HWA_SUCCESS) {
        return FALSE;
    }
    *deviceId = device.DeviceId;
    return TRUE;
}
