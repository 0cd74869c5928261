// PCI configuration access through configuration mechanism #1 (ports 0xCF8/0xCFC).
#pragma once
#include "hwadevice.h"
#include "hwatypes.h"
#include "winhwbus_i.h"

// Clears 'count' dwords of the buffer and reads configuration dwords 0..count-1 (count 1..64).
HWA_STATUS HwaReadPciConfigSpace(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count);
// One configuration dword (index below 64).
HWA_STATUS HwaReadPciConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value);
HWA_STATUS HwaWritePciConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value);
// The port route itself. Without a driver connection nothing can reach the ports: the read answers
// 0xFFFFFFFF and both report 0xC86A2015 ("Connection to driver failed").
HWA_STATUS _HwaReadPciConfigDwordIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value);
HWA_STATUS _HwaWritePciConfigDwordIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value);
// The reader behind HwaReadPciConfigSpace (no argument checks of its own).
HWA_STATUS _HwaReadPciConfigDwords(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count);
