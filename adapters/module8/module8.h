// Family module 8: simulated 100-gigabit controller (Lorvex). The module's eleven entries turn the registry's
// records into what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE8_VALIDITY_SIGNATURE 0x4B4D3038u

BOOLEAN _HwaModule8IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule8IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule8InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule8GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule8GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule8IsPresent(void);
u32 _HwaModule8GetValiditySignature(void);
HWA_STATUS _HwaModule8Notify(void* context, u64 value);
HWA_STATUS _HwaModule8GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule8GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule8IsInSubset(HWA_DEVICE_LOCATION* location);

// The family's device id (vendor 0x6E2B): the simulated 100-gigabit controller; its branding rows name it.
#define HWA_LORVEX_DEV_ID_SIMULATED 0xD1F0u

// The module's branding table (module8_branding.cpp); its last row is the default.
#define HWA_MODULE8_BRANDING_ENTRIES 2u
extern const HWA_BRANDING_ENTRY _HwaModule8BrandingTable[HWA_MODULE8_BRANDING_ENTRIES];
