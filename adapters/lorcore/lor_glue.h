// Library-glue steps both 100-gigabit families take alike at open: the memory BAR's addresses and the
// register window an adapter keeps.
#pragma once
#include "device_i.h"

// The memory BAR's physical address into `*physicalAddress`, and a mapping of all `registerBytes` of it
// into `*virtualAddress` when none is given; HWA_PARAMETER_INVALID when any pointer is missing. Registers
// lie up to the end of the space, so a shorter mapping is no mapping.
HWA_STATUS lor_get_memory_address(HWA_DEVICE* device, void** virtualAddress, u64* physicalAddress,
                                  u32 registerBytes);

// The adapter's mapped register window (NULL for a handle not in the table), and its physical address.
void* lor_get_register_set_address(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
