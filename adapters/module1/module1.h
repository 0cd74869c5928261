// Family module 1: 10/100 controllers (Mirdo). The module's eleven entries turn the registry's records into
// what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE1_VALIDITY_SIGNATURE 0x4B4D3031u

BOOLEAN _HwaModule1IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule1IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule1InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule1GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule1GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule1IsPresent(void);
u32 _HwaModule1GetValiditySignature(void);
HWA_STATUS _HwaModule1Notify(void* context, u64 value);
HWA_STATUS _HwaModule1GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule1GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule1IsInSubset(HWA_DEVICE_LOCATION* location);

// The module's branding table (module1_branding.cpp); its last row is the default.
#define HWA_MODULE1_BRANDING_ENTRIES 254u
extern const HWA_BRANDING_ENTRY _HwaModule1BrandingTable[HWA_MODULE1_BRANDING_ENTRIES];
