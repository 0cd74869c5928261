// PCI device enumeration and device information of the Windows layer: the operating system's list
// of PCI functions and their locations, device descriptions from the registry's copy of a device's
// resources (or from its configuration space), the device-id override table, and the lookups that
// turn one kind of device reference into another.
#pragma once
#include "hwadevice.h"
#include "hwatypes.h"

#define HWA_DEVICE_ID_OVERRIDE_ROWS 128u

#pragma pack(push, 1)
// One row of the process-wide device-id override table; a row with id 0 is free.
struct HWA_DEVICE_ID_OVERRIDE {
    u16 DeviceId;
    HWA_DEVICE_LOCATION Location;
};
#pragma pack(pop)

// ---- enumeration ----------------------------------------------------------------------------------
// Number of PCI functions that have a device instance id; 0 when the enumeration fails.
u32 HwaGetDeviceCount(void);
// Fills up to *count locations (in: capacity, out: entries written); with a NULL array only counts.
// 1 for a NULL count; 0 whenever entries came back, else the scan's status.
HWA_STATUS HwaGetDeviceLocationList(HWA_DEVICE_LOCATION* locations, u32* count);
// The enumeration behind both: 1 when the device list cannot be had, 0xC86A0002 when counting or
// when the array is full, 0 otherwise.
HWA_STATUS _HwaScanForDevices(HWA_DEVICE_LOCATION* locations, u32* count);
// Turns a location text ("PCI bus 3, device 0, function 0") into the packed location word.
void _HwaParseLocationInformation(const char* text, HWA_DEVICE_LOCATION* location);

// ---- device records ---------------------------------------------------------------------------------
// TRUE when the record is not NULL and its first u32 is the HWA_DEVICE signature.
BOOLEAN HwaIsHwaDevice(void* record);
// TRUE when the location is not NULL and carries the enumeration signature.
BOOLEAN HwaIsEnumeratedLocation(HWA_DEVICE_LOCATION* location);
// Describes the function at the location, then applies the device-id override. 1 for a NULL
// pointer; a virtual location is described by its family module (kind 0 or 3; any other kind gives 1).
HWA_STATUS HwaGetDeviceInformation(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device);
// The description from the registry (ids from the instance id, class from the compatible ids,
// resources from the allocated or boot configuration), falling back to configuration space.
// 0xC86A8002 when the device's key cannot be opened (the record then holds the ids only).
HWA_STATUS _HwaFillDeviceStructure(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device);
// Fills the description from the function's configuration header (dwords 0..15).
HWA_STATUS _HwaFillDeviceStructureFromConfigSpace(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device);
// Parses a resource list in the platform's binary layout (at most 'length' bytes) into the record's
// resources and interrupt block.
void _HwaParseResourceList(const u8* list, u32 length, HWA_DEVICE* device);
// Value of 'count' hexadecimal characters (any other character counts as the digit 0; the text ends
// at its terminator, after which every position counts 0).
u32 _HwaHexStringToValue(const char* text, u32 count);
// Address of the n-th (from 0) resource of a type (1 I/O, 2 memory) among the description's first
// ResourceCount entries; 0 when there is none or the record is NULL or lacks its signature.
u64 HwaGetDeviceResourceAddress(HWA_DEVICE* device, u32 index, u32 type);
// Builds a 256-byte configuration-header image from a description; 1 unless both pointers are set
// and the description carries its signature.
HWA_STATUS HwaConvertHwaDeviceToPciDevice(HWA_DEVICE* device, PCI_DEVICE* header);

// ---- lookups (each enumerates afresh) ---------------------------------------------------------------
// The first enumerated location whose description has the ids of the header image; 0xC86A4006 when
// none matches, 0xC86A0002 when the work array cannot be allocated.
HWA_STATUS HwaFindDeviceLocationByPciDevice(PCI_DEVICE* device, HWA_DEVICE_LOCATION* location);
// The enumerated location with the same bus, device, function and segment; 0xC86A4006 when none.
HWA_STATUS HwaResolveDeviceLocation(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* resolved);
// The enumerated location with the same bus, device and function (segment ignored); 0xC86A4006 when
// none.
HWA_STATUS HwaGetDeviceLocationFromPciExpressSlot(u32 packedLocation, HWA_DEVICE_LOCATION* location);
// Copies the description's location; 1 for NULL pointers, 0xC86A4006 without the signature.
HWA_STATUS HwaGetDeviceLocationFromHwaDevice(HWA_DEVICE* device, HWA_DEVICE_LOCATION* location);

// ---- device-id override table ------------------------------------------------------------------------
// Stores an override for the location and patches the optional HWA_DEVICE or PCI_DEVICE record. 1 for
// a NULL location or id 0; 0xC86A0002 when every row is taken by other locations.
HWA_STATUS HwaSetDeviceIdOverride(HWA_DEVICE_LOCATION* location, u16 deviceId, void* record);
// The override id of the first row whose location's first eight bytes equal the location's;
// 0xC86A4006 when none (1 for NULL pointers).
HWA_STATUS HwaGetDeviceIdOverride(HWA_DEVICE_LOCATION* location, u16* deviceId);
// Empties the table (library start).
void _HwaClearDeviceIdOverrides(void);

// ---- translated resources -----------------------------------------------------------------------------
// Whether the system reports translated resources that differ from the raw ones (asked once by
// library start).
BOOLEAN _HwaSystemUsesTranslatedResources(void);
// Different (TRUE) when the records' resources or interrupt vectors differ.
BOOLEAN _HwaCompareDeviceResources(HWA_DEVICE* reference, HWA_DEVICE* other);
// Replaces the description's resources by their translated form from the resource map;
// 0xC86A2014 when no matching translated list is found.
HWA_STATUS _HwaFillTranslatedResources(HWA_DEVICE* device);
