// Family module 5: 40-gigabit controllers (Quillo). The module's eleven entries turn the registry's records
// into what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE5_VALIDITY_SIGNATURE 0x4B4D3035u

BOOLEAN _HwaModule5IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule5IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule5InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule5GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule5GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule5IsPresent(void);
u32 _HwaModule5GetValiditySignature(void);
HWA_STATUS _HwaModule5Notify(void* context, u64 value);
HWA_STATUS _HwaModule5GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule5GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule5IsInSubset(HWA_DEVICE_LOCATION* location);

// The module's branding table (module5_branding.cpp); its last row is the default.
#define HWA_MODULE5_BRANDING_ENTRIES 180u
extern const HWA_BRANDING_ENTRY _HwaModule5BrandingTable[HWA_MODULE5_BRANDING_ENTRIES];
