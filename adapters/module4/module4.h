// Family module 4: 10-gigabit iWARP controller (Bexel). The module's eleven entries turn the registry's
// records into what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE4_VALIDITY_SIGNATURE 0x4B4D3034u

BOOLEAN _HwaModule4IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule4IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule4InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule4GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule4GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule4IsPresent(void);
u32 _HwaModule4GetValiditySignature(void);
HWA_STATUS _HwaModule4Notify(void* context, u64 value);
HWA_STATUS _HwaModule4GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule4GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule4IsInSubset(HWA_DEVICE_LOCATION* location);

// The module's branding table (module4_branding.cpp); its last row is the default.
#define HWA_MODULE4_BRANDING_ENTRIES 6u
extern const HWA_BRANDING_ENTRY _HwaModule4BrandingTable[HWA_MODULE4_BRANDING_ENTRIES];
