// Family module 0: gigabit controllers (Kelto). The module's eleven entries turn the registry's records into
// what the family's own code expects and call into the family.
#pragma once
#include "hwamodule.h"
#include "hwastrings.h"

// The module's integrity constant (the registry holds the value it expects).
#define HWA_MODULE0_VALIDITY_SIGNATURE 0x4B4D3030u

BOOLEAN _HwaModule0IsDeviceSupported(HWA_DEVICE_LOCATION* location);
BOOLEAN _HwaModule0IsPciDeviceSupported(HWA_DEVICE_IDS* ids);
HWA_STATUS _HwaModule0InitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                        HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaModule0GetBrandingString(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
HWA_STATUS _HwaModule0GetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);
BOOLEAN _HwaModule0IsPresent(void);
u32 _HwaModule0GetValiditySignature(void);
HWA_STATUS _HwaModule0Notify(void* context, u64 value);
HWA_STATUS _HwaModule0GetVirtualDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
HWA_STATUS _HwaModule0GetDeviceQuery(HWA_DEVICE_LOCATION location, u64* macType);
BOOLEAN _HwaModule0IsInSubset(HWA_DEVICE_LOCATION* location);

// The module's branding table (module0_branding.cpp); its last row is the default.
#define HWA_MODULE0_BRANDING_ENTRIES 475u
extern const HWA_BRANDING_ENTRY _HwaModule0BrandingTable[HWA_MODULE0_BRANDING_ENTRIES];
