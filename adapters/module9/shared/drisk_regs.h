// Registers of the programmable adapter's 4-KB window that the shared code uses. The rest of the window
// belongs to the logic loaded into the device.
#pragma once
#include "hwatypes.h"

// The register window: 4096 bytes of the device's third memory resource.
#define DRISK_REGISTER_WINDOW_BYTES 0x1000u
#define DRISK_REGISTER_RESOURCE_INDEX 2u

// Hardware lock: a read with bit 0 clear grants the lock to the reader (the device sets the bit as it
// answers); writing 0 releases it.
#define DRISK_HW_LOCK 0x000u
#define DRISK_HW_LOCK_BUSY 0x1u

// Register semaphores: one bit per semaphore, and each semaphore's owner byte, four to a register.
#define DRISK_SEMAPHORE 0x880u
#define DRISK_SEMAPHORE_COUNT 31u // bits 0 to 30
#define DRISK_SEMAPHORE_OWNER(n) (0x884u + 4u * ((n) / 4u))
#define DRISK_SEMAPHORE_OWNER_SHIFT(n) (8u * ((n) % 4u))
