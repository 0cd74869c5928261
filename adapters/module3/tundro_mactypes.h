// Library MAC types of the 10-gigabit module and what each of them can do.
//
// The shared hardware code numbers the controllers with `tundro_mac_type` (one number per chip and one per
// chip's virtual function); the library keeps its own number for an adapter, its HWA_MAC_TYPE
// (hwamactypes.h), where every virtual function shares one type numbered above all physical ones.
// Every decision of the module glue on the kind of controller reads the capability flags of that type's
// row in _HwaTundroMacTypeTable (_HwaTundroMacHas) instead of comparing type numbers, and every decision
// on a board the column of its row in _HwaTundroBoardTable; a type number is compared (==, or a switch
// case) only where one chip is meant.
#pragma once
#include "hwamactypes.h" // HWA_TUNDRO_MAC_TYPE, the library MAC types of this module
#include "hwatypes.h"

// ---- capability flags ---------------------------------------------------------------------------------
// Each flag is a bit number in a row's capability set. The "class" flags follow the library numbering: a
// class is the named chip and every type numbered after it, the virtual functions included, which is
// how the generations build on each other. The other flags name one feature and the chips that have it.
enum HWA_TUNDRO_CAPABILITY : u32 {
    // -- generations: the named chip and every type numbered after it --
    // The t102 on: virtual functions, time sync and Vaxt tags, flash read under the semaphore.
    HWA_TUNDRO_CAP_T102_CLASS,
    // The t104 on: the configuration-window register route, flash ownership by semaphore, flash
    // accessors under the semaphore; EEPROM access implies flash access and back.
    HWA_TUNDRO_CAP_T104_CLASS,
    // The t105 on: the 256 KB register space, the flash presence register of the fourth generation,
    // firmware recovery mode and the firmware's flash programming.
    HWA_TUNDRO_CAP_T105_CLASS,

    // -- features of some chips --
    // The flash is a BAR of its own (memory BAR 1) and the MSI-X table is in BAR 2 (t101).
    HWA_TUNDRO_CAP_FLASH_BAR,
    // The flash presence register of the t102 and t104, with the flash behind the register window.
    HWA_TUNDRO_CAP_FLASH_AFTER_REGISTERS,
    // The NVM keeps a size word (t101, t102).
    HWA_TUNDRO_CAP_EEPROM_SIZE_WORD,
    // Line loopback and the link modes of the first two generations (t101, t102).
    HWA_TUNDRO_CAP_LINK_MODES,
    // The flash accessors without the semaphore (t101, t102).
    HWA_TUNDRO_CAP_FLASH_WITHOUT_SEMAPHORE,
    // Flash bit-banged through the serial-flash lines when the registers are reached by a route (t102,
    // t104).
    HWA_TUNDRO_CAP_SERIAL_FLASH_ON_ROUTE,
    // The t104's own flash modules and combination image.
    HWA_TUNDRO_CAP_T104_FLASH_MODULES,
    // The overheating check and the external PHY's firmware reload (t104, t105).
    HWA_TUNDRO_CAP_OVERHEATING_CHECK,
    // The side band to the on-chip fabric (t106_x, t106_a).
    HWA_TUNDRO_CAP_SIDEBAND,
    // The NVM feature configuration (t106_a).
    HWA_TUNDRO_CAP_NVM_CONFIG,
    // A virtual-function type.
    HWA_TUNDRO_CAP_VIRTUAL_FUNCTION,
    // The t106_x on (generation class): the diagnostics drop the IP-security tests from here.
    HWA_TUNDRO_CAP_T106_X_CLASS,
    // The t106_a on (generation class): the diagnostics drop the BCN transmit test from here.
    HWA_TUNDRO_CAP_T106_A_CLASS,

    HWA_TUNDRO_CAP_COUNT
};
static_assert(HWA_TUNDRO_CAP_COUNT <= 32, "the capability set is one word");

typedef u32 HWA_TUNDRO_CAPABILITIES;

// One library MAC type.
struct HWA_TUNDRO_MAC_TYPE_ROW {
    u32 LibraryType;                      // HWA_TUNDRO_MAC_TYPE
    const char* Name;                     // the chip, for messages and tests
    u32 RegisterSpaceBytes;               // the register window (BAR 0) the module maps
    HWA_TUNDRO_CAPABILITIES Capabilities; // bits 1 << HWA_TUNDRO_CAPABILITY
};

// Rows in the order of the library numbers, HWA_TUNDRO_MAC_NONE first.
extern const HWA_TUNDRO_MAC_TYPE_ROW _HwaTundroMacTypeTable[];
extern const u32 _HwaTundroMacTypeTableRows;

// The row of a library MAC type; NULL for a number that is no type of this module.
const HWA_TUNDRO_MAC_TYPE_ROW* _HwaTundroFindMacTypeRow(u32 libraryType);
// Whether the library MAC type has the capability (FALSE for a number that is no type).
BOOLEAN _HwaTundroMacHas(u32 libraryType, HWA_TUNDRO_CAPABILITY capability);
// The library MAC type of a shared `tundro_mac_type` (HWA_TUNDRO_MAC_NONE for 0 and unknown values).
u32 _HwaTundroLibraryMacTypeFromShared(u32 sharedType);
// The register window of a library MAC type (0x20000, or 0x40000 from the t105 on).
u32 _HwaTundroRegisterSpaceBytes(u32 libraryType);

// ---- boards with an external PHY --------------------------------------------------------------------------
// A few boards of the t106 chips carry a PHY outside the controller with an NVM of its own; the board's
// device id says which. The column of its row is the only place that says it: the fill installs the
// matching driver by it and the adapter keeps the kind of NVM (HwaGetExternalPhyKind).
enum HWA_TUNDRO_EXTERNAL_PHY : u8 {
    HWA_TUNDRO_EXTERNAL_PHY_NONE,
    HWA_TUNDRO_EXTERNAL_PHY_FLASH,       // a copper PHY with an SPI flash behind its NVR interface
    HWA_TUNDRO_EXTERNAL_PHY_EEPROM_I2C,  // a PHY with an EEPROM behind its registers, on the I2C bus
    HWA_TUNDRO_EXTERNAL_PHY_EEPROM_MDIO, // the same PHY on the MDIO bus
};

struct HWA_TUNDRO_BOARD_ROW {
    u16 DeviceId;
    HWA_TUNDRO_EXTERNAL_PHY ExternalPhy;
};

extern const HWA_TUNDRO_BOARD_ROW _HwaTundroBoardTable[];
extern const u32 _HwaTundroBoardTableRows;

// The external PHY of a board (HWA_TUNDRO_EXTERNAL_PHY_NONE for a device id without a row).
HWA_TUNDRO_EXTERNAL_PHY _HwaTundroExternalPhyOf(u16 deviceId);
// The kind of NVM behind it, as the adapter keeps it: HWA_EXTERNAL_PHY_NVM_NONE, _EEPROM or _FLASH.
u32 _HwaTundroExternalPhyNvmKind(u16 deviceId);
