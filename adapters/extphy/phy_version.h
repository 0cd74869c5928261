// The firmware version record of an external PHY (what GetPhyFirmwareVersionEx fills) and the text made
// of it (GetPhyFirmwareVersionString), shared by the external-PHY drivers.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// Up to five version fields; bit 31 of a field marks it valid.
struct HWA_PHY_FIRMWARE_VERSION {
    u32 Field[5];
};
#define HWA_PHY_FIRMWARE_VERSION_VALID 0x80000000u

// Stores `value` as field `index` and marks it valid.
void _HwaSetPhyFirmwareVersionField(HWA_PHY_FIRMWARE_VERSION* record, u32 index, u32 value);
// The version text of a driver's record (its GetPhyFirmwareVersionEx): the first `fields` fields as hex
// numbers joined by dots ("1.2.3"), cut to the buffer. 0 in every case; the buffer is not written when the
// record cannot be had or there is no room.
typedef HWA_STATUS (*HWA_PHY_FIRMWARE_VERSION_READER)(HWA_ADAPTER_HANDLE handle, u32 selector, void* record);
HWA_STATUS _HwaFormatPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u32 selector, char* buffer, u64 size,
                                        HWA_PHY_FIRMWARE_VERSION_READER reader, u32 fields);
