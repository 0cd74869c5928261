// The platform layer's only calls up into the adapter device layer.
//
// The platform layer sits under the device layer and otherwise never names its adapter objects,
// handle table or family-module registry. Two jobs of the platform layer need the layer above:
//   - library start (_HwaInitializeLibraryOs) empties the handle table, so that a new start begins
//     with no adapter taken for open;
//   - the bus layer (HwaGetDeviceInformation) describes an enumerated virtual function by asking the
//     family module that owns it, since only that family knows where its virtual functions' ids and
//     resources come from.
// Both names are declared here and defined by the device layer (device_i.cpp, hwamodule.cpp). A
// platform-layer file includes this header and no device-layer header, and a platform-layer object
// uses no other name of the device layer; the layering check in the tests (tests/layers) holds it to
// both.
//
// The platform library does not link the device library. Programs link the library's layers as one
// group (hwa_library, src/CMakeLists.txt), and that group resolves these two names.
#pragma once
#include "hwadevice.h"
#include "hwatypes.h"

// An adapter initialisation: the location, the device's description, the caller's handle variable
// (it already holds the new handle) and the init flags.
typedef HWA_STATUS (*HWA_MODULE_INITIALIZE_ADAPTER)(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                                    HWA_ADAPTER_HANDLE* handle, u32 initFlags);

// The eleven entries of a family module, in this order.
struct HWA_MODULE_INTERFACE {
    BOOLEAN (*IsDeviceSupported)(HWA_DEVICE_LOCATION* location);
    BOOLEAN (*IsPciDeviceSupported)(HWA_DEVICE_IDS* ids);
    HWA_MODULE_INITIALIZE_ADAPTER InitializeAdapter;
    HWA_STATUS (*GetBrandingString)(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
    HWA_STATUS (*GetBrandingStringByPciDevice)(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
    BOOLEAN (*IsPresent)(void);
    u32 (*GetValiditySignature)(void);
    HWA_STATUS (*Notify)(void* context, u64 value);
    HWA_STATUS (*GetVirtualDeviceInformation)(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
    HWA_STATUS (*GetDeviceQuery)(HWA_DEVICE_LOCATION location, u64* macType);
    BOOLEAN (*IsInSubset)(HWA_DEVICE_LOCATION* location);
};

// Library start: sets all 128 entries of the handle table to NULL (live objects are not freed).
void _HwaClearAdapterHandleTable(void);

// The module interface at an index (NULL outside 0..9).
const HWA_MODULE_INTERFACE* _HwaGetModuleInterface(u32 index);
