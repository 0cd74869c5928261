// The family-module registry: ties a PCI function to the one adapter family that drives it.
//
// The library carries ten family modules (module0 to module9), each offering the same eleven entries.
// The registry asks them in index order whether they support a device, forwards initialisation,
// branding and queries to the module that answers, and checks a per-module validity signature before
// a module may initialise an adapter. The list and the dispatch by index are compiled in.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"
#include "hwaupcalls.h" // HWA_MODULE_INTERFACE and the module-interface lookup

#define HWA_MODULE_COUNT 10u

// What a module takes from its family's own code. A module whose family is not part of the build
// leaves the device test empty and claims no device.
struct HWA_MODULE_FAMILY {
    // The family's device test on a configuration-header image.
    BOOLEAN (*IsDeviceSupported)(PCI_DEVICE* header);
    // Modules 0 and 3: whether an enumerated location names one of the family's virtual functions.
    BOOLEAN (*IsVirtualDevice)(HWA_DEVICE_LOCATION* location);
    HWA_MODULE_INITIALIZE_ADAPTER InitializeAdapter;
    // Modules 0 and 3: virtual-function initialisation and description.
    HWA_MODULE_INITIALIZE_ADAPTER VirtInitializeAdapter;
    HWA_STATUS (*VirtGetDeviceInformation)(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
    // The library MAC type the family gives a header image (0 when it does not know the device).
    u32 (*GetMacType)(PCI_DEVICE* header);
    // Module 1: the 10/100 id table lookup; copies the found row {vendor, device, variant, 0}.
    BOOLEAN (*LookupDeviceId)(u16 deviceId, u16* row);
};

// ---- registry operations --------------------------------------------------------------------------

BOOLEAN _HwaIsDeviceSupportedByModule(HWA_DEVICE_LOCATION* location, u32 index);
BOOLEAN _HwaIsPciDeviceSupportedByModule(HWA_DEVICE_IDS* ids, u32 index);
// TRUE and the index of the first module (in index order) that accepts the device; FALSE with the
// index untouched when none does. The index pointer may be NULL.
BOOLEAN _HwaFindModuleForDevice(HWA_DEVICE_LOCATION* location, u32* index);
BOOLEAN _HwaFindModuleForPciDevice(HWA_DEVICE_IDS* ids, u32* index);
// Signature check, then the module's InitializeAdapter: 0xC86A201E on a signature mismatch,
// 0xC86A201F for an index outside 0..9.
HWA_STATUS _HwaInitializeAdapterByModule(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                         HWA_ADAPTER_HANDLE* handle, u32 initFlags, u32 index);
HWA_STATUS _HwaGetModuleBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length, u32 index);
HWA_STATUS _HwaGetModuleBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length, u32 index);
BOOLEAN _HwaIsModulePresent(u32 index);
u32 _HwaGetModuleValiditySignature(u32 index);
BOOLEAN _HwaIsModuleValidForDevice(HWA_DEVICE_LOCATION* location);
HWA_STATUS _HwaNotifyModules(void* context, u64 value);
u64 _HwaGetModuleDeviceQuery(HWA_DEVICE_LOCATION* location);
HWA_STATUS _HwaGetVirtualDeviceInformationByModule(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device);
BOOLEAN _HwaIsDeviceInModuleSubset(HWA_DEVICE_LOCATION* location);

// TRUE when a family module claims the location; FALSE for a NULL location.
BOOLEAN HwaIsDeviceSupported(HWA_DEVICE_LOCATION* location);

// _HwaGetModuleInterface, the module interface at an index, is declared in hwaupcalls.h.

// ---- the common forms of the module entries (each module passes its own family and index) --------------

// Device test by location: reads the device (its description for an enumerated location, its first 16
// configuration dwords otherwise) and asks the family's device test.
BOOLEAN _HwaModuleIsDeviceSupported(HWA_DEVICE_LOCATION* location, const HWA_MODULE_FAMILY* family);
// Device test by ids, on a header image built from them.
BOOLEAN _HwaModuleIsPciDeviceSupported(HWA_DEVICE_IDS* ids, const HWA_MODULE_FAMILY* family);
// The support re-check (the module's own device test) and the family's initialisation.
typedef BOOLEAN (*HWA_MODULE_DEVICE_TEST)(HWA_DEVICE_LOCATION* location);
HWA_STATUS _HwaModuleInitializeAdapter(HWA_MODULE_DEVICE_TEST isDeviceSupported,
                                       const HWA_MODULE_FAMILY* family, HWA_DEVICE_LOCATION location,
                                       HWA_DEVICE* device, HWA_ADAPTER_HANDLE* handle, u32 initFlags);
// Modules 0 and 3: the virtual-function path when the family's virtual-device test says so.
HWA_STATUS _HwaModuleInitializeAdapterWithVirtual(HWA_MODULE_DEVICE_TEST isDeviceSupported,
                                                  const HWA_MODULE_FAMILY* family,
                                                  HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                                  HWA_ADAPTER_HANDLE* handle, u32 initFlags);
// The device's branding text from the module's own table when the module accepts the location.
struct HWA_BRANDING_ENTRY;
HWA_STATUS _HwaModuleGetBrandingString(HWA_MODULE_DEVICE_TEST isDeviceSupported,
                                       HWA_DEVICE_LOCATION* location, char* buffer, u32* length,
                                       const HWA_BRANDING_ENTRY* table, u32 rows);
// The branding text of bare ids from the module's table (no support test).
HWA_STATUS _HwaModuleGetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length,
                                                  const HWA_BRANDING_ENTRY* table, u32 rows);
// Reads the first 16 configuration dwords of the location and stores the family's MAC type.
HWA_STATUS _HwaModuleGetDeviceQuery(const HWA_MODULE_FAMILY* family, HWA_DEVICE_LOCATION location,
                                    u64* macType);
// The device id of the location from its description (FALSE when it cannot be had).
BOOLEAN _HwaModuleGetDeviceId(HWA_DEVICE_LOCATION* location, u16* deviceId);
