// The programmable adapter's shared hardware code.
#include "drisk_common.h"

#include "drisk_osdep.h"
#include "drisk_regs.h"
#include "module9/module9.h"

namespace {

// What every register of a window the device no longer decodes reads: no lock or semaphore is there.
constexpr u32 kWindowGone = 0xFFFFFFFFu;

// The owner-byte register of semaphore `bit` with that semaphore's byte replaced by `owner`.
void WriteOwnerByte(drisk_hw* hw, u32 bit, u8 owner) {
    const u32 reg = DRISK_SEMAPHORE_OWNER(bit);
    const u32 shift = DRISK_SEMAPHORE_OWNER_SHIFT(bit);
    u32 value = drisk_rd32(hw, reg);
    value = (value & ~(0xFFu << shift)) | (static_cast<u32>(owner) << shift);
    drisk_wr32(hw, reg, value);
}

// Each semaphore of `mask` that has an owner byte gets `owner`.
void WriteOwnerBytes(drisk_hw* hw, u32 mask, u8 owner) {
    for (u32 bit = 0; bit < DRISK_SEMAPHORE_COUNT; bit++) {
        if ((mask & (1u << bit)) != 0) {
            WriteOwnerByte(hw, bit, owner);
        }
    }
}

} // namespace

s32 drisk_set_mac_type(drisk_hw* hw) {
    if (hw->vendor_id != DRISK_VENDOR_ID) {
        return DRISK_ERR_DEVICE_NOT_SUPPORTED;
    }
    s32 status = DRISK_SUCCESS;
    if (hw->device_id == HWA_DRISK_DEV_ID_PROGRAMMABLE) {
        hw->mac_type = DRISK_MAC_PROGRAMMABLE;
    } else {
        hw->mac_type = DRISK_MAC_UNKNOWN;
        status = DRISK_ERR_DEVICE_NOT_SUPPORTED;
    }
    drisk_debug(hw, DRISK_DBG_INIT, "%s found mac_type: %d\n", "drisk_set_mac_type",
                static_cast<int>(hw->mac_type));
    return status;
}

s32 drisk_init_hw(drisk_hw* hw, u8 owner) {
    drisk_debug(hw, DRISK_DBG_INIT, "drisk_init_hw\n");
    hw->owner = owner;
    const s32 status = drisk_set_mac_type(hw);
    if (status != DRISK_SUCCESS) {
        return status;
    }
    if (hw->skip_reset != 0) {
        return DRISK_SUCCESS;
    }
    return drisk_reset(hw, DRISK_RESET_PF);
}

s32 drisk_reset_pf(drisk_hw* hw) {
    (void)hw;
    return DRISK_SUCCESS;
}

s32 drisk_reset(drisk_hw* hw, u32 kind) {
    const char* request = nullptr;
    switch (kind) {
    case DRISK_RESET_PF:
        return drisk_reset_pf(hw);
    case DRISK_RESET_CORE:
        request = "CoreR requested\n";
        break;
    case DRISK_RESET_GLOBAL:
        request = "GlobalR requested\n";
        break;
    case DRISK_RESET_EMP:
        request = "EMP Reset requested\n";
        break;
    default:
        drisk_debug(hw, DRISK_DBG_INIT, "Unknown RESET type requested\n");
        return DRISK_ERR_RESET_TYPE;
    }
    drisk_debug(hw, DRISK_DBG_INIT, "%s", request);
    // The request only looks at register 0, which triggers nothing. That register is the hardware lock,
    // though: a look that found it free has taken it, and it is handed straight back so that the
    // device's other agents are not locked out. A look that finds no device is no request made.
    const u32 lock = drisk_rd32(hw, DRISK_HW_LOCK);
    if (lock == kWindowGone) {
        return DRISK_ERR_NO_DEVICE;
    }
    if ((lock & DRISK_HW_LOCK_BUSY) == 0) {
        drisk_release_hw_lock(hw);
    }
    return DRISK_SUCCESS;
}

s32 drisk_acquire_hw_lock(drisk_hw* hw) {
    for (u32 attempt = 0; attempt < DRISK_HW_LOCK_TRIES; attempt++) {
        if (attempt != 0) {
            drisk_usec_delay(DRISK_HW_LOCK_POLL_US);
        }
        const u32 lock = drisk_rd32(hw, DRISK_HW_LOCK);
        if (lock == kWindowGone) {
            // Nobody holds a lock on a device that is gone: neither waiting nor forcing gets it.
            return DRISK_ERR_NO_DEVICE;
        }
        if ((lock & DRISK_HW_LOCK_BUSY) == 0) {
            return DRISK_SUCCESS;
        }
    }
    drisk_debug(hw, DRISK_DBG_LOCK, "Failed to acquire register semaphore\n");
    // The holder is taken to be gone: the lock is released by force and looked at once more.
    drisk_release_hw_lock(hw);
    drisk_usec_delay(DRISK_HW_LOCK_FORCE_WAIT_US);
    if ((drisk_rd32(hw, DRISK_HW_LOCK) & DRISK_HW_LOCK_BUSY) != 0) {
        return DRISK_ERR_HW_LOCK_STUCK;
    }
    return DRISK_SUCCESS;
}

void drisk_release_hw_lock(drisk_hw* hw) {
    drisk_wr32(hw, DRISK_HW_LOCK, 0);
}

s32 drisk_try_reg_semaphore(drisk_hw* hw, u32 mask) {
    const s32 lock = drisk_acquire_hw_lock(hw);
    if (lock != DRISK_SUCCESS) {
        return lock;
    }
    s32 status = DRISK_SUCCESS;
    const u32 held = drisk_rd32(hw, DRISK_SEMAPHORE);
    if (held == kWindowGone) {
        status = DRISK_ERR_NO_DEVICE;
    } else if ((held & mask) != 0) {
        status = DRISK_ERR_SEMAPHORE_TAKEN;
    } else {
        drisk_wr32(hw, DRISK_SEMAPHORE, held | mask);
        // The bits are ours only if the device set them: one it turned down went to another agent, and
        // any of ours that did land are given back so that a failed claim holds nothing.
        const u32 granted = drisk_rd32(hw, DRISK_SEMAPHORE);
        if (granted == kWindowGone) {
            status = DRISK_ERR_NO_DEVICE;
        } else if ((granted & mask) != mask) {
            if ((granted & mask) != 0) {
                drisk_wr32(hw, DRISK_SEMAPHORE, granted & ~mask);
            }
            status = DRISK_ERR_SEMAPHORE_TAKEN;
        } else {
            WriteOwnerBytes(hw, mask, hw->owner);
        }
    }
    drisk_release_hw_lock(hw);
    return status;
}

s32 drisk_acquire_reg_semaphore(drisk_hw* hw, u32 mask) {
    s32 status = DRISK_SUCCESS;
    for (u32 attempt = 0; attempt < DRISK_SEMAPHORE_TRIES; attempt++) {
        if (attempt != 0) {
            drisk_msec_delay(DRISK_SEMAPHORE_RETRY_MS);
        }
        status = drisk_try_reg_semaphore(hw, mask);
        if (status == DRISK_SUCCESS) {
            return DRISK_SUCCESS;
        }
        if (status == DRISK_ERR_NO_DEVICE) {
            break; // no later claim finds a device either
        }
    }
    drisk_debug(hw, DRISK_DBG_LOCK, "Failed to acquire register semaphore\n");
    return status;
}

s32 drisk_release_reg_semaphore(drisk_hw* hw, u32 mask) {
    const s32 lock = drisk_acquire_hw_lock(hw);
    if (lock != DRISK_SUCCESS) {
        return lock;
    }
    drisk_wr32(hw, DRISK_SEMAPHORE, drisk_rd32(hw, DRISK_SEMAPHORE) & ~mask);
    WriteOwnerBytes(hw, mask, 0);
    drisk_release_hw_lock(hw);
    return DRISK_SUCCESS;
}
