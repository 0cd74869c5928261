// Family module 2: first 10-gigabit family (Sorva). The module's eleven entries turn the registry's records
// into what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE2_VALIDITY_SIGNATURE 0x4B4D3032u

BOOLEAN _HwaModule2IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule2IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule2InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule2GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule2GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule2IsPresent(void);
u32 _HwaModule2GetValiditySignature(void);
HWA_STATUS _HwaModule2Notify(void* context, u64 value);
HWA_STATUS _HwaModule2GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule2GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule2IsInSubset(HWA_DEVICE_LOCATION* location);

// The module's branding table (module2_branding.cpp); its last row is the default.
#define HWA_MODULE2_BRANDING_ENTRIES 12u
extern const HWA_BRANDING_ENTRY _HwaModule2BrandingTable[HWA_MODULE2_BRANDING_ENTRIES];
