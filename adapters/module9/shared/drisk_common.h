// The programmable adapter's shared hardware code: device classification, bring-up, reset requests,
// the hardware lock and the register semaphores that serialise the library against the device's other
// agents (other functions, the device's own firmware).
#pragma once
#include "drisk_type.h"
#include "hwatypes.h"

// The hardware lock: busy reads before a forced release, the pause between them, and the wait after
// the forced release before the last look.
#define DRISK_HW_LOCK_TRIES 2000u
#define DRISK_HW_LOCK_POLL_US 5u
#define DRISK_HW_LOCK_FORCE_WAIT_US 50u
// Semaphore claims: tries and the pause between them.
#define DRISK_SEMAPHORE_TRIES 200u
#define DRISK_SEMAPHORE_RETRY_MS 5u

// Sets the MAC type from the ids: 0, or DRISK_ERR_DEVICE_NOT_SUPPORTED with the type left unknown.
s32 drisk_set_mac_type(drisk_hw* hw);
// Stores the owner byte, classifies the device and, unless skip_reset is set, requests a PF reset.
s32 drisk_init_hw(drisk_hw* hw, u8 owner);
// Reset requests: kind 0 the PF reset (drisk_reset_pf); kinds 1 to 3 are announced and read register 0
// once, triggering nothing; any other kind DRISK_ERR_RESET_TYPE.
s32 drisk_reset(drisk_hw* hw, u32 kind);
s32 drisk_reset_pf(drisk_hw* hw);

// The hardware lock at register 0: 0 when granted; after DRISK_HW_LOCK_TRIES busy reads a forced
// release and one more look, DRISK_ERR_HW_LOCK_STUCK when it still reads busy.
s32 drisk_acquire_hw_lock(drisk_hw* hw);
void drisk_release_hw_lock(drisk_hw* hw);
// One claim of the semaphores of `mask` (bits 0 to 30) under the hardware lock: 0 with the bits set and
// the owner byte written for each, DRISK_ERR_SEMAPHORE_TAKEN with nothing written when any bit is
// already held, or the hardware lock's failure.
s32 drisk_try_reg_semaphore(drisk_hw* hw, u32 mask);
// Claims tried DRISK_SEMAPHORE_TRIES times, DRISK_SEMAPHORE_RETRY_MS apart; the last failure.
s32 drisk_acquire_reg_semaphore(drisk_hw* hw, u32 mask);
// Clears the semaphores of `mask` and their owner bytes under the hardware lock.
s32 drisk_release_reg_semaphore(drisk_hw* hw, u32 mask);
