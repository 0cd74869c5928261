// Family module 6: switch host interface (Zandor). The module's eleven entries turn the registry's records
// into what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE6_VALIDITY_SIGNATURE 0x4B4D3036u

BOOLEAN _HwaModule6IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule6IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule6InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule6GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule6GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule6IsPresent(void);
u32 _HwaModule6GetValiditySignature(void);
HWA_STATUS _HwaModule6Notify(void* context, u64 value);
HWA_STATUS _HwaModule6GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule6GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule6IsInSubset(HWA_DEVICE_LOCATION* location);

// The module's branding table (module6_branding.cpp); its last row is the default.
#define HWA_MODULE6_BRANDING_ENTRIES 8u
extern const HWA_BRANDING_ENTRY _HwaModule6BrandingTable[HWA_MODULE6_BRANDING_ENTRIES];
