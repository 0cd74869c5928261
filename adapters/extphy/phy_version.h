// The firmware version record of an external PHY (what GetPhyFirmwareVersionEx fills) and the text made
// of it (GetPhyFirmwareVersionString), shared by the external-PHY drivers.
#pragma once
#include "hwatypes.h"

// Up to five version fields; bit 31 of a field marks it valid.
struct HWA_PHY_FIRMWARE_VERSION {
    u32 Field[5];
};
#define HWA_PHY_FIRMWARE_VERSION_VALID 0x80000000u

// Stores `value` as field `index` and marks it valid.
void _HwaSetPhyFirmwareVersionField(HWA_PHY_FIRMWARE_VERSION* record, u32 index, u32 value);
// The first `fields` fields as hex numbers joined by dots ("1.2.3"), cut to the buffer.
void _HwaFormatPhyFirmwareVersion(const HWA_PHY_FIRMWARE_VERSION* record, u32 fields, char* buffer, u64 size);
