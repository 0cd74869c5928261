// Family module 3: 10-gigabit controllers (Tundro). The module's eleven entries turn the registry's records
// into what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE3_VALIDITY_SIGNATURE 0x4B4D3033u

BOOLEAN _HwaModule3IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule3IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule3InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule3GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule3GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule3IsPresent(void);
u32 _HwaModule3GetValiditySignature(void);
HWA_STATUS _HwaModule3Notify(void* context, u64 value);
HWA_STATUS _HwaModule3GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule3GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule3IsInSubset(HWA_DEVICE_LOCATION* location);

// The module's branding table (module3_branding.cpp); its last row is the default.
#define HWA_MODULE3_BRANDING_ENTRIES 210u
extern const HWA_BRANDING_ENTRY _HwaModule3BrandingTable[HWA_MODULE3_BRANDING_ENTRIES];
