// PCI device enumeration and device information of the Windows layer: record tests, device
// descriptions and the lookups between kinds of device reference.
#pragma once
#include "hwadevice.h"
#include "hwatypes.h"

// TRUE when the record is not NULL and its first u32 is the HWA_DEVICE signature.
BOOLEAN HwaIsHwaDevice(void* record);
// TRUE when the location is not NULL and carries the enumeration signature.
BOOLEAN HwaIsEnumeratedLocation(HWA_DEVICE_LOCATION* location);
// Describes the function at the location. 1 for a NULL record; a virtual location is described by
// its family module (kind 0 or 3; any other kind gives 1).
HWA_STATUS HwaGetDeviceInformation(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device);
// Fills the description from the function's configuration header (dwords 0..15).
HWA_STATUS _HwaFillDeviceStructureFromConfigSpace(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device);
// Address of the n-th (from 0) resource of a type (1 I/O, 2 memory) among the description's first
// ResourceCount entries; 0 when there is none or the record is NULL or lacks its signature.
u64 HwaGetDeviceResourceAddress(HWA_DEVICE* device, u32 index, u32 type);
// Builds a 256-byte configuration-header image from a description; 1 unless both pointers are set
// and the description carries its signature.
HWA_STATUS HwaConvertHwaDeviceToPciDevice(HWA_DEVICE* device, PCI_DEVICE* header);
// The first enumerated location whose description has the ids of the header image; 0xC86A4006 when
// none matches.
HWA_STATUS HwaFindDeviceLocationByPciDevice(PCI_DEVICE* device, HWA_DEVICE_LOCATION* location);
// The enumerated location with the same bus, device, function and segment; 0xC86A4006 when none.
HWA_STATUS HwaResolveDeviceLocation(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* resolved);
