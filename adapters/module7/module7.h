// Family module 7: 100-gigabit controllers (Lorvo). The module's eleven entries turn the registry's records
// into what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE7_VALIDITY_SIGNATURE 0x4B4D3037u

BOOLEAN _HwaModule7IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule7IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule7InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule7GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule7GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule7IsPresent(void);
u32 _HwaModule7GetValiditySignature(void);
HWA_STATUS _HwaModule7Notify(void* context, u64 value);
HWA_STATUS _HwaModule7GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule7GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule7IsInSubset(HWA_DEVICE_LOCATION* location);

// The module's branding table (module7_branding.cpp); its last row is the default.
#define HWA_MODULE7_BRANDING_ENTRIES 41u
extern const HWA_BRANDING_ENTRY _HwaModule7BrandingTable[HWA_MODULE7_BRANDING_ENTRIES];
