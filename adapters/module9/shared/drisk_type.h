// The programmable adapter's shared code: its hardware structure, its status codes and its view of the
// device. The library reaches the adapter only through a 4-KB register window; this structure is also
// the family's whole adapter record (the glue keeps nothing beside it).
#pragma once
#include "hwatypes.h"

// The vendor of the family's devices.
#define DRISK_VENDOR_ID 0x6E2Bu

// Results of the shared code: 0 or one of these.
enum drisk_status : s32 {
    DRISK_SUCCESS = 0,
    DRISK_ERR_DEVICE_NOT_SUPPORTED = -8, // not the family's vendor or device
    DRISK_ERR_RESET_TYPE = -13,          // a reset kind the device does not know
    DRISK_ERR_SEMAPHORE_TAKEN = -14,     // a semaphore bit asked for is already held
    DRISK_ERR_HW_LOCK_STUCK = -15,       // the hardware lock stayed held, even after a forced release
    DRISK_ERR_NO_DEVICE = -16,           // the window reads all ones: the device no longer decodes it
};

// The shared code's classification of a device (drisk_set_mac_type).
enum drisk_mac_type : u32 {
    DRISK_MAC_UNKNOWN = 0,
    DRISK_MAC_PROGRAMMABLE = 1, // the programmable adapter
};

// Reset kinds of drisk_reset.
enum drisk_reset_kind : u32 {
    DRISK_RESET_PF = 0,
    DRISK_RESET_CORE = 1,
    DRISK_RESET_GLOBAL = 2,
    DRISK_RESET_EMP = 3,
};

// One per adapter, allocated zero-filled by the glue; fields in the order the family's record keeps them.
struct drisk_hw {
    void* hw_addr; // the register window's mapping
    void* back;    // the adapter object (its handle)
    u32 mac_type;  // drisk_mac_type
    u16 device_id;
    u16 vendor_id;
    u16 subsystem_device_id;
    u16 subsystem_vendor_id;
    u8 revision_id;
    u8 owner;      // the owner byte the semaphore operations write (drisk_init_hw sets it)
    u8 skip_reset; // drisk_init_hw leaves the device unreset when set
};
