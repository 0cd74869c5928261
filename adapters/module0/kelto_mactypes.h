// Library MAC types of the gigabit module and what each of them can do.
//
// The shared hardware code numbers the controllers with `vesk_mac_type`; the library keeps its own number
// for an adapter, the library MAC type (the member part of HWA_MAC_TYPE, for module 0 the whole value).
// Every decision of the module glue on the kind of controller reads the capability flags of that type's
// row in _HwaKeltoMacTypeTable instead of comparing type numbers. A new controller is a new enum value,
// one row per shared type that maps onto it, and the flags that describe it.
#pragma once
#include "hwamactypes.h" // HWA_KELTO_MAC_TYPE, the library MAC types of this module
#include "hwatypes.h"

// The update tool's board (shared type 26).
#define HWA_KELTO_MAC_TARGET HWA_KELTO_MAC_G123
// The g128 backplane device whose KX link may run at 2500 Mb/s.
#define HWA_KELTO_DEVICE_KX_2500 0x1F45u

// ---- capability flags ---------------------------------------------------------------------------------
// Platform-hub part (flash through the hub flash controller, PHY shared with the platform).
#define HWA_KELTO_CAP_HUB (1ull << 0)
// The g124 class and later.
#define HWA_KELTO_CAP_G124_CLASS (1ull << 1)
// The g126 class and later (SGMII/SFP link data, flash configuration register).
#define HWA_KELTO_CAP_G126_CLASS (1ull << 2)
// The g129 class (g129 to g131: flash id register, NVM programming modes).
#define HWA_KELTO_CAP_G129_CLASS (1ull << 3)
// May carry Ristan flash behind the EEPROM registers (g111 class).
#define HWA_KELTO_CAP_RISTAN (1ull << 4)
// Has an MSI-X table window.
#define HWA_KELTO_CAP_MSIX (1ull << 5)
// Registers reachable through the PCI-configuration window.
#define HWA_KELTO_CAP_CSR_CONFIG_WINDOW (1ull << 6)
// Advertises 2500 Mb/s full duplex on copper.
#define HWA_KELTO_CAP_COPPER_2500 (1ull << 7)
// The backplane device ids fix the link capability (1000/2500BASE-KX).
#define HWA_KELTO_CAP_BACKPLANE_KX (1ull << 8)
// The release shuts the SerDes link down.
#define HWA_KELTO_CAP_SERDES_SHUTDOWN (1ull << 9)
// The initialisation refuses a function in a low-power state.
#define HWA_KELTO_CAP_D3_CHECK (1ull << 10)
// The command-register update enables I/O space (when ports can be reached).
#define HWA_KELTO_CAP_IO_SPACE (1ull << 11)
// The oldest register layout: offsets translated, the PCI command word kept for the shared code.
#define HWA_KELTO_CAP_OLD_REGISTER_LAYOUT (1ull << 12)
// No registers between VESK_OLD_MAC_HOLE_FIRST and VESK_OLD_MAC_HOLE_LAST.
#define HWA_KELTO_CAP_REGISTER_HOLE (1ull << 13)
// The PHY mode of one PHY decides the media type.
#define HWA_KELTO_CAP_PHY_MODE_MEDIA (1ull << 14)
// The initialisation saves CTRL_EXT for the loopback restoration.
#define HWA_KELTO_CAP_SAVE_CTRL_EXT (1ull << 15)
// Sideband access to the management controller.
#define HWA_KELTO_CAP_SIDEBAND_ACCESS (1ull << 16)
// The shared code installs the g129 chip operations (others: g124, or g131).
#define HWA_KELTO_CAP_INSTALL_G129 (1ull << 17)
// The shared code installs the g131 chip operations.
#define HWA_KELTO_CAP_INSTALL_G131 (1ull << 18)
// The shared code is installed in full when registers go through a route.
#define HWA_KELTO_CAP_ROUTED_SHARED_CODE (1ull << 19)
// The PHY tells whether there are two queue pairs.
#define HWA_KELTO_CAP_QUEUES_BY_PHY (1ull << 20)
// Two transmit queues unless the device id has one.
#define HWA_KELTO_CAP_TWO_TX_QUEUES (1ull << 21)
// With TWO_TX_QUEUES: two receive queues as well.
#define HWA_KELTO_CAP_TWO_RX_QUEUES (1ull << 22)
// The EEPROM keeps a size word (no do-nothing size-word operations).
#define HWA_KELTO_CAP_EEPROM_SIZE_WORD (1ull << 23)
// The EEPROM-present operation reads the EEC present bit.
#define HWA_KELTO_CAP_EEPROM_PRESENCE (1ull << 24)
// Stored EEPROM settings need the EEC present bit.
#define HWA_KELTO_CAP_EEC_PRESENT_CHECK (1ull << 25)
// Stored EEPROM settings are taken without a checksum test.
#define HWA_KELTO_CAP_TRUST_EEPROM_SETTINGS (1ull << 26)
// The EEPROM type is written into the EEC address-width field.
#define HWA_KELTO_CAP_EEC_ADDR_SIZE (1ull << 27)
// The EEPROM search tries Microwire parts first.
#define HWA_KELTO_CAP_MICROWIRE_TRIALS (1ull << 28)
// A valid size word gives the EEPROM size.
#define HWA_KELTO_CAP_SIZE_WORD (1ull << 29)
// A valid size word with bit 4 set gives the EEPROM size.
#define HWA_KELTO_CAP_SIZE_WORD_FLAGGED (1ull << 30)
// An EEPROM read first clears a latched bit-bang error.
#define HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ (1ull << 31)
// An EEPROM write first clears a latched bit-bang error.
#define HWA_KELTO_CAP_BITBANG_CLEAR_ON_WRITE (1ull << 32)
// Hub part whose valid-checksum bit is in VESK_HUB_VALID_CSUM_WORD.
#define HWA_KELTO_CAP_HUB_CSUM_WORD3 (1ull << 33)
// The checksum update first fixes the flash opcodes the NVM keeps.
#define HWA_KELTO_CAP_G112_FLASH_OPCODES (1ull << 34)
// Hub flash controller in the register BAR, LAN region size from the strap.
#define HWA_KELTO_CAP_HUB_FLASH_IN_REGISTER_BAR (1ull << 35)
// Flash identified by the serial read-id commands.
#define HWA_KELTO_CAP_SERIAL_FLASH (1ull << 36)
// A failed serial identification is tried again as a parallel part.
#define HWA_KELTO_CAP_PARALLEL_FLASH_RETRY (1ull << 37)
// The flash is identified even without a flash address.
#define HWA_KELTO_CAP_FLASH_WITHOUT_ADDRESS (1ull << 38)
// The g126 flash: configuration at VESK_FLASH_CONFIG_G126, a first read after mapping.
#define HWA_KELTO_CAP_G126_FLASH (1ull << 39)
// Flash reached through the FLA_G129 lines and the FLSW registers, not a window.
#define HWA_KELTO_CAP_FLSW (1ull << 40)
// Flash window in memory BAR 1 (when BAR 2 is there).
#define HWA_KELTO_CAP_FLASH_ON_BAR1 (1ull << 41)
// Flash window in the register BAR at VESK_FLASH_WINDOW_OFFSET.
#define HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR (1ull << 42)
// Never has flash: the flash is not looked for.
#define HWA_KELTO_CAP_NO_FLASH (1ull << 43)
// No flash access operations.
#define HWA_KELTO_CAP_NO_FLASH_ACCESS (1ull << 44)
// No flash description operations.
#define HWA_KELTO_CAP_NO_FLASH_DESCRIPTION (1ull << 45)
// The NVM programming mode decides whether there is flash.
#define HWA_KELTO_CAP_FLASH_BY_PROGRAMMING_MODE (1ull << 46)
// Serial flash bit-banged on CTRL and CTRL_EXT pins.
#define HWA_KELTO_CAP_CTRL_PIN_FLASH (1ull << 47)
// The NVM flash size is in word 0x28.
#define HWA_KELTO_CAP_NVM_FLASH_SIZE_WORD_28 (1ull << 48)
// The NVM flash size is bits 10:8 of word 0x0F (else bits 10:9).
#define HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE (1ull << 49)

// One row per shared MAC type: the library type it maps to, the fixed number of transmit and receive
// queues (for the types whose count the flags do not decide) and the type's capabilities. Rows of one
// library type agree in everything but the shared type.
struct HWA_KELTO_MAC_TYPE_ROW {
    u32 LibraryType; // HWA_KELTO_MAC_TYPE
    u32 SharedType;  // vesk_mac_type
    u32 QueueCount;
    u64 Capabilities;
};

// Indexed by shared MAC type: row i has shared type i (the table self-check keeps it so).
extern const HWA_KELTO_MAC_TYPE_ROW _HwaKeltoMacTypeTable[];
extern const u32 _HwaKeltoMacTypeTableRows;

// The first row of a library type; NULL for a value that is not a library type.
const HWA_KELTO_MAC_TYPE_ROW* _HwaKeltoFindMacTypeRow(u32 libraryType);
// TRUE when the library type has any of the capability bits (FALSE for a value without a row).
BOOLEAN _HwaKeltoMacHas(u32 libraryType, u64 capabilities);
// The library MAC type of a shared MAC type (0 for one the library does not know).
u32 _HwaKeltoLibraryMacTypeFromShared(u32 sharedMacType);
BOOLEAN _HwaKeltoIsHubMacType(u32 macType);
