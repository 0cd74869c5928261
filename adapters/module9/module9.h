// Family module 9: programmable adapter (Drisk). The module's eleven entries turn the registry's records into
// what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE9_VALIDITY_SIGNATURE 0x4B4D3039u

BOOLEAN _HwaModule9IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule9IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule9InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule9GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule9GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule9IsPresent(void);
u32 _HwaModule9GetValiditySignature(void);
HWA_STATUS _HwaModule9Notify(void* context, u64 value);
HWA_STATUS _HwaModule9GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule9GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule9IsInSubset(HWA_DEVICE_LOCATION* location);

// The family's device id (vendor 0x6E2B): the programmable adapter; its branding rows name it.
#define HWA_DRISK_DEV_ID_PROGRAMMABLE 0xD200u

// The module's branding table (module9_branding.cpp); its last row is the default.
#define HWA_MODULE9_BRANDING_ENTRIES 3u
extern const HWA_BRANDING_ENTRY _HwaModule9BrandingTable[HWA_MODULE9_BRANDING_ENTRIES];
