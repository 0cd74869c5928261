// Library MAC types of the iWARP module and what each of them can do.
//
// The family has one member (HWA_BEXEL_MAC_BX, both device ids). Every decision of the glue on the kind of
// controller reads the capability flags of the type's row (_HwaBexelMacHas) instead of comparing type
// numbers, so that a later member is one new row with its own flags.
#pragma once
#include "hwamactypes.h" // HWA_BEXEL_MAC_TYPE, HWA_BEXEL_VENDOR_ID
#include "hwatypes.h"

// The family's two device ids (vendor HWA_BEXEL_VENDOR_ID); the model and the branding rows use the same.
#define HWA_BEXEL_DEVICE_SINGLE_PORT 0x0710u
#define HWA_BEXEL_DEVICE_DUAL_PORT 0x0711u

enum HWA_BEXEL_CAPABILITY : u32 {
    // The board carries the family's fixed SPI flash part behind the flash command register.
    HWA_BEXEL_CAP_FIXED_FLASH_PART,
    // Frames move through hardware queue pairs (control QP, completion and event queues).
    HWA_BEXEL_CAP_QUEUE_PAIRS,
    // The sectioned 1024-word EEPROM behind the EEPROM command register.
    HWA_BEXEL_CAP_SECTIONED_EEPROM,
    HWA_BEXEL_CAP_COUNT
};
static_assert(HWA_BEXEL_CAP_COUNT <= 32, "one word holds the capability set");

struct HWA_BEXEL_MAC_TYPE_ROW {
    u32 LibraryType;  // HWA_BEXEL_MAC_TYPE
    u32 Capabilities; // bit n: capability n
};

// One row per device id the family claims.
struct HWA_BEXEL_DEVICE_ROW {
    u16 DeviceId;
    u32 LibraryType;
};

extern const HWA_BEXEL_MAC_TYPE_ROW _HwaBexelMacTypeTable[];
extern const u32 _HwaBexelMacTypeTableRows;
extern const HWA_BEXEL_DEVICE_ROW _HwaBexelDeviceTable[];
extern const u32 _HwaBexelDeviceTableRows;

// The row of a library type; NULL for a value that is none of the family's.
const HWA_BEXEL_MAC_TYPE_ROW* _HwaBexelFindMacTypeRow(u32 libraryType);
// TRUE when the library type has the capability (FALSE for a type that is not the family's).
BOOLEAN _HwaBexelMacHas(u32 libraryType, HWA_BEXEL_CAPABILITY capability);
// The library type of a vendor and device id pair; 0 when the family does not claim it.
u32 _HwaBexelMacTypeOfIds(u16 vendorId, u16 deviceId);
