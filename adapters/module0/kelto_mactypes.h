// Library MAC types of the gigabit module and what each of them can do.
//
// The shared hardware code numbers the controllers with `vesk_mac_type`; the library keeps its own number
// for an adapter, the library MAC type (its HWA_MAC_TYPE). Every decision of the module glue and the
// family diagnostics on the kind of controller reads the capability flags or the columns of that type's
// row in _HwaKeltoMacTypeTable (_HwaKeltoMacHas, _HwaKeltoMacLayout) instead of comparing type numbers; a
// type number is compared (==, or a switch case) only where one chip is meant. The shared code
// keeps its own vesk_mac_type ordering inside its chip files. A new controller is a new enum value, one
// row per shared type that maps onto it, and the flags that describe it.
#pragma once
#include "hwamactypes.h" // HWA_KELTO_MAC_TYPE, the library MAC types of this module
#include "hwatypes.h"

// The update tool's board (shared type 26).
#define HWA_KELTO_MAC_TARGET HWA_KELTO_MAC_G123
// The g128 backplane device whose KX link may run at 2500 Mb/s.
#define HWA_KELTO_DEVICE_KX_2500 0x1F45u

// ---- capability flags ---------------------------------------------------------------------------------
// Each flag is a bit number in a row's capability set. The "class" flags follow the library numbering:
// HWA_KELTO_CAP_G109_CLASS is the g109 and every type numbered after it (hub parts, virtual functions
// and the g124 class included), which is how the generations build on each other. The other flags name
// one feature and the types that have it, whatever their numbers.
enum HWA_KELTO_CAPABILITY : u32 {
    // Platform-hub part (flash through the hub flash controller, PHY shared with the platform).
    HWA_KELTO_CAP_HUB,
    // The g124 class and later.
    HWA_KELTO_CAP_G124_CLASS,
    // The g126 class and later (SGMII/SFP link data, flash configuration register).
    HWA_KELTO_CAP_G126_CLASS,
    // The g129 class (g129 to g131: flash id register, NVM programming modes).
    HWA_KELTO_CAP_G129_CLASS,
    // May carry Ristan flash behind the EEPROM registers (g111 class).
    HWA_KELTO_CAP_RISTAN,
    // Has an MSI-X table window.
    HWA_KELTO_CAP_MSIX,
    // Registers reachable through the PCI-configuration window.
    HWA_KELTO_CAP_CSR_CONFIG_WINDOW,
    // Advertises 2500 Mb/s full duplex on copper.
    HWA_KELTO_CAP_COPPER_2500,
    // The backplane device ids fix the link capability (1000/2500BASE-KX).
    HWA_KELTO_CAP_BACKPLANE_KX,
    // The release shuts the SerDes link down.
    HWA_KELTO_CAP_SERDES_SHUTDOWN,
    // The initialisation refuses a function in a low-power state.
    HWA_KELTO_CAP_D3_CHECK,
    // The command-register update enables I/O space (when ports can be reached).
    HWA_KELTO_CAP_IO_SPACE,
    // The oldest register layout: offsets translated, the PCI command word kept for the shared code.
    HWA_KELTO_CAP_OLD_REGISTER_LAYOUT,
    // No registers between VESK_OLD_MAC_HOLE_FIRST and VESK_OLD_MAC_HOLE_LAST.
    HWA_KELTO_CAP_REGISTER_HOLE,
    // The PHY mode of one PHY decides the media type.
    HWA_KELTO_CAP_PHY_MODE_MEDIA,
    // The initialisation saves CTRL_EXT for the loopback restoration.
    HWA_KELTO_CAP_SAVE_CTRL_EXT,
    // Sideband access to the management controller.
    HWA_KELTO_CAP_SIDEBAND_ACCESS,
    // The shared code installs the g129 chip operations (others: g124, or g131).
    HWA_KELTO_CAP_INSTALL_G129,
    // The shared code installs the g131 chip operations.
    HWA_KELTO_CAP_INSTALL_G131,
    // The shared code is installed in full when registers go through a route.
    HWA_KELTO_CAP_ROUTED_SHARED_CODE,
    // The PHY tells whether there are two queue pairs.
    HWA_KELTO_CAP_QUEUES_BY_PHY,
    // Two transmit queues unless the device id has one.
    HWA_KELTO_CAP_TWO_TX_QUEUES,
    // With TWO_TX_QUEUES: two receive queues as well.
    HWA_KELTO_CAP_TWO_RX_QUEUES,
    // The EEPROM keeps a size word (no do-nothing size-word operations).
    HWA_KELTO_CAP_EEPROM_SIZE_WORD,
    // The EEPROM-present operation reads the EEC present bit.
    HWA_KELTO_CAP_EEPROM_PRESENCE,
    // Stored EEPROM settings need the EEC present bit.
    HWA_KELTO_CAP_EEC_PRESENT_CHECK,
    // Stored EEPROM settings are taken without a checksum test.
    HWA_KELTO_CAP_TRUST_EEPROM_SETTINGS,
    // The EEPROM type is written into the EEC address-width field.
    HWA_KELTO_CAP_EEC_ADDR_SIZE,
    // The EEPROM search tries Microwire parts first.
    HWA_KELTO_CAP_MICROWIRE_TRIALS,
    // A valid size word gives the EEPROM size.
    HWA_KELTO_CAP_SIZE_WORD,
    // A valid size word with bit 4 set gives the EEPROM size.
    HWA_KELTO_CAP_SIZE_WORD_FLAGGED,
    // An EEPROM read first clears a latched bit-bang error.
    HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ,
    // An EEPROM write first clears a latched bit-bang error.
    HWA_KELTO_CAP_BITBANG_CLEAR_ON_WRITE,
    // Hub part whose valid-checksum bit is in VESK_HUB_VALID_CSUM_WORD.
    HWA_KELTO_CAP_HUB_CSUM_WORD3,
    // The checksum update first fixes the flash opcodes the NVM keeps.
    HWA_KELTO_CAP_G112_FLASH_OPCODES,
    // Hub flash controller in the register BAR, LAN region size from the strap.
    HWA_KELTO_CAP_HUB_FLASH_IN_REGISTER_BAR,
    // Flash identified by the serial read-id commands.
    HWA_KELTO_CAP_SERIAL_FLASH,
    // A failed serial identification is tried again as a parallel part.
    HWA_KELTO_CAP_PARALLEL_FLASH_RETRY,
    // The flash is identified even without a flash address.
    HWA_KELTO_CAP_FLASH_WITHOUT_ADDRESS,
    // The g126 flash: configuration at VESK_FLASH_CONFIG_G126, a first read after mapping.
    HWA_KELTO_CAP_G126_FLASH,
    // Flash reached through the FLA_G129 lines and the FLSW registers, not a window.
    HWA_KELTO_CAP_FLSW,
    // Flash window in memory BAR 1 (when BAR 2 is there).
    HWA_KELTO_CAP_FLASH_ON_BAR1,
    // Flash window in the register BAR at VESK_FLASH_WINDOW_OFFSET.
    HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR,
    // Never has flash: the flash is not looked for.
    HWA_KELTO_CAP_NO_FLASH,
    // No flash access operations.
    HWA_KELTO_CAP_NO_FLASH_ACCESS,
    // No flash description operations.
    HWA_KELTO_CAP_NO_FLASH_DESCRIPTION,
    // The NVM programming mode decides whether there is flash.
    HWA_KELTO_CAP_FLASH_BY_PROGRAMMING_MODE,
    // Serial flash bit-banged on CTRL and CTRL_EXT pins.
    HWA_KELTO_CAP_CTRL_PIN_FLASH,
    // The NVM flash size is in word 0x28.
    HWA_KELTO_CAP_NVM_FLASH_SIZE_WORD_28,
    // The NVM flash size is bits 10:8 of word 0x0F (else bits 10:9).
    HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE,

    // -- generations: the named type and every type numbered after it --
    // The g102 on: alignment-error counter, inter-packet gap by media, the register-test pattern run.
    HWA_KELTO_CAP_G102_CLASS,
    // The g103 on: LED control register, PHY reads without the CTRL_EXT helper bits, PHY register test.
    HWA_KELTO_CAP_G103_CLASS,
    // The g104 on: management and collision statistics, external loopback and cable tests on copper.
    HWA_KELTO_CAP_G104_CLASS,
    // The g105 on: fibre PHY parameters at initialisation, PHY loopback off on every medium.
    HWA_KELTO_CAP_G105_CLASS,
    // The g107 on: gigabit loopback, the EEC present bit, the NVM version word.
    HWA_KELTO_CAP_G107_CLASS,
    // The g109 on: extended or advanced descriptors, offloads, MSI, queue registers.
    HWA_KELTO_CAP_G109_CLASS,
    // The g116 on: the short NVM version form, the jumbo bound of the maximum packet size.
    HWA_KELTO_CAP_G116_CLASS,
    // The g118 on: queue pools and their layout.
    HWA_KELTO_CAP_G118_CLASS,
    // The g125 on (its virtual function included): pools in the receive-address table, VMOLR, IP
    // security, the packet buffer by its own registers.
    HWA_KELTO_CAP_G125_CLASS,
    // The g127 on: firmware version, EEE, the stepped LED blink, NVM pointers for the alternative address.
    HWA_KELTO_CAP_G127_CLASS,
    // The g128 on: the m88 PHY's paged TDR registers, the m88 cable handler on every copper port.
    HWA_KELTO_CAP_G128_CLASS,

    // -- features of some types --
    // The Hubrix parts (g119 to g123): LEDs on the PHY (the blink maps the flash), MAC loopback in the
    // diagnostics, their own loopback frame format.
    HWA_KELTO_CAP_HUBRIX,
    // The first two Hubrix parts (g119, g120): no MSI test after the interrupt causes, register test by
    // CTRL only, the loopback tolerates descriptor write-back errors, a PHY fix-up after loopback.
    HWA_KELTO_CAP_EARLY_HUBRIX,
    // The hub jumbo-frame workaround (g120 to g123).
    HWA_KELTO_CAP_JUMBO_WORKAROUND,
    // K1 power state (the g120 on).
    HWA_KELTO_CAP_K1,
    // FIFO test mode (the g121 on).
    HWA_KELTO_CAP_FIFO_TEST_MODE,
    // One port: the port number is 0 (the Hubrix parts and the newest hub generation).
    HWA_KELTO_CAP_SINGLE_PORT,
    // The NVM set-up bit in CTRL_EXT is cleared after the NVM parameters (the g122 on).
    HWA_KELTO_CAP_CLEAR_NVM_SETUP,
    // Lanseal engine (the g118, and the g125 on).
    HWA_KELTO_CAP_LANSEAL,
    // The offload word reports Lanseal (g118, g119, g120, g125).
    HWA_KELTO_CAP_LANSEAL_OFFLOAD,
    // Lanseal status and set-up in the hub descriptors (g118 to g123).
    HWA_KELTO_CAP_LANSEAL_DESCRIPTORS,
    // IEEE 1588 time synchronisation (g112, g118, g125, and the g126 class).
    HWA_KELTO_CAP_TIMESYNC,
    // The g125's filters: EtherType queue filters (PTP frames among them), the wide receive-address
    // table, offload bit 27 (the g125 and the g126 class).
    HWA_KELTO_CAP_G125_FILTERS,
    // The offload word reports the five-tuple filters (g126, g127, g128).
    HWA_KELTO_CAP_TUPLE_FILTER_OFFLOAD,
    // MSI-X vector mask of five vectors (g112, and the g129 class).
    HWA_KELTO_CAP_MSIX_FIVE_VECTORS,
    // MSI-X vector mask of the g125 (g125 to g128).
    HWA_KELTO_CAP_MSIX_G125_VECTORS,
    // A virtual-function type.
    HWA_KELTO_CAP_VIRTUAL_FUNCTION,
    // The first g124-class physical functions (g124, g125): SGMII through CTRL_EXT bit 10 while no NVM
    // image is loaded, the Golva PHY loopback, no downshift at a link reset.
    HWA_KELTO_CAP_G124_FIRST_PARTS,
    // The g129 silicon (g129 and g130): PHY loopback of the Dravin/Pendry PHY, the revision-0 fix at reset
    // and fixed-size batches at PCI revision 0, no host-to-BMC statistics.
    HWA_KELTO_CAP_G129_SILICON,
    // The g111 and g112: NVM size word and EEPROM-size field layout, flash EEPROM test, transmit
    // resources counted by the head, their transmit tuning, the driver-loaded bit in the software semaphore.
    HWA_KELTO_CAP_G111_GENERATION,
    // Extended descriptors (the g109 up to the g124 class): RFCTL descriptor type, the extended checksum
    // context, the transmit tuning.
    HWA_KELTO_CAP_EXTENDED_DESCRIPTORS,
    // Extended context descriptors in the transmit ring (g111 up to the g124 class).
    HWA_KELTO_CAP_EXTENDED_CONTEXT,
    // Receive-side scaling (g118, and the g124 class).
    HWA_KELTO_CAP_RSS,
    // Firmware may block PHY resets (g112, and the g124 class).
    HWA_KELTO_CAP_PHY_RESET_BLOCK,
    // EEE settings operations (g127 on, not the g128).
    HWA_KELTO_CAP_EEE_SETTINGS,
    // Thermal sensor and overheating alarm (g127 to g128).
    HWA_KELTO_CAP_THERMAL_SENSOR,
    // SerDes control register put back when the loopback is taken off (g109, and the g124 class).
    HWA_KELTO_CAP_SERDES_CTRL,
    // The NVM's port-swap bit (g109, and the g124 class).
    HWA_KELTO_CAP_NVM_PORT_SWAP,
    // The transmit descriptor's status field is a nibble (g112, and the g118 on).
    HWA_KELTO_CAP_TX_NARROW_STATUS,
    // The oldest NVM signature word (g102 to g108).
    HWA_KELTO_CAP_OLD_NVM_SIGNATURE,
    // The m88 PHY whatever the PHY reports: its loopback script and cable handlers (g104, g105, g111).
    HWA_KELTO_CAP_M88_PHY,
    // The qep PHY's loopback script (g107, g108, g109).
    HWA_KELTO_CAP_QEP_PHY,
    // Transceiver loopback is PHY loopback (g103 to g105).
    HWA_KELTO_CAP_TCVR_LOOPBACK_IN_PHY,
    // No driver-loaded indication (g101 to g105).
    HWA_KELTO_CAP_NO_DRIVER_LOADED,
    // The driver-loaded bit in MNG_CTRL (g107, g108).
    HWA_KELTO_CAP_DRIVER_LOADED_IN_MNG,
    // Diagnostics: no MAC loopback test (g103 to g105).
    HWA_KELTO_CAP_NO_MAC_LOOPBACK_TEST,
    // Diagnostics: the MAC loopback test only on copper (g109, g124 to g126).
    HWA_KELTO_CAP_MAC_LOOPBACK_COPPER_ONLY,
    // Diagnostics: the queue-pool test (g118, g124 to g128).
    HWA_KELTO_CAP_VQPOOL_TEST,
    // Diagnostics: no FIFO test (g126, g127, g128).
    HWA_KELTO_CAP_NO_FIFO_TEST,
    // Diagnostics: shadow-RAM, DMA-coalescing and Qav tests (g129, g131).
    HWA_KELTO_CAP_G129_FEATURE_TESTS,
    // The default packet-buffer split also sets the hub's packet-buffer size register (g117, g118).
    HWA_KELTO_CAP_HUB_PACKET_BUFFER_SIZE,

    HWA_KELTO_CAP_COUNT
};

// A set of capabilities: bit n of word n / 64 is flag n.
#define HWA_KELTO_CAPABILITY_WORDS 2
struct HWA_KELTO_CAPABILITIES {
    u64 Word[HWA_KELTO_CAPABILITY_WORDS];
    bool operator==(const HWA_KELTO_CAPABILITIES&) const = default;
};
static_assert(HWA_KELTO_CAP_COUNT <= 64 * HWA_KELTO_CAPABILITY_WORDS, "room for every capability flag");

// ---- the columns of numbers -------------------------------------------------------------------------------
// What a type's NVM image and packet buffer look like where a flag cannot say it: a column of its row each.

// The manageability checksums a type's NVM image carries, by the layout of the type that brought it.
enum HWA_KELTO_MNG_LAYOUT : u8 {
    HWA_KELTO_MNG_NONE,
    HWA_KELTO_MNG_ASF,          // the ASF area's CRC (g104, g105)
    HWA_KELTO_MNG_ASF_AND_ASF2, // that and the ASF2 checksum (g107, g108)
    HWA_KELTO_MNG_G109,         // the module CRCs of the g109 layout
    HWA_KELTO_MNG_G111,
    HWA_KELTO_MNG_G114,
    HWA_KELTO_MNG_G124, // g124, g125 and its virtual function
    HWA_KELTO_MNG_G126,
    HWA_KELTO_MNG_FIRMWARE_POINTERS, // the modules the firmware pointers name (g127 on)
};

// Where a type keeps the alternative MAC address in its NVM.
enum HWA_KELTO_ALT_ADDRESS : u8 {
    HWA_KELTO_ALT_NONE,    // nowhere
    HWA_KELTO_ALT_FIXED,   // at the port's word
    HWA_KELTO_ALT_POINTER, // the port's word points at a block whose word 9 starts the address
};

struct HWA_KELTO_MAC_LAYOUT {
    u8 NvmSections = 4; // port sections of the NVM image (their first words: HWA_KELTO_PORT_SECTION_WORD)
    HWA_KELTO_MNG_LAYOUT MngChecksums = HWA_KELTO_MNG_NONE;
    u8 MngChecksumCount = 0; // what GetManageabilityChecksumCount answers
    HWA_KELTO_ALT_ADDRESS AlternateAddress = HWA_KELTO_ALT_NONE;
    u16 AlternateAddressWord[2] = {}; // per port (0, 1)
    u8 DefaultRxPacketBufferKb = 0;   // the default packet-buffer split's receive part; 0 none
};

// One row per shared MAC type: the library type it maps to, the fixed number of transmit and receive
// queues (for the types whose count the flags do not decide), the type's capabilities and its columns.
// Rows of one library type agree in everything but the shared type.
struct HWA_KELTO_MAC_TYPE_ROW {
    u32 LibraryType; // HWA_KELTO_MAC_TYPE
    u32 SharedType;  // vesk_mac_type
    u32 QueueCount;
    HWA_KELTO_CAPABILITIES Capabilities;
    HWA_KELTO_MAC_LAYOUT Layout;
};

// Indexed by shared MAC type: row i has shared type i (the table self-check keeps it so).
extern const HWA_KELTO_MAC_TYPE_ROW _HwaKeltoMacTypeTable[];
extern const u32 _HwaKeltoMacTypeTableRows;

// The first row of a library type; NULL for a value that is not a library type.
const HWA_KELTO_MAC_TYPE_ROW* _HwaKeltoFindMacTypeRow(u32 libraryType);
// TRUE when the library type has the capability. A number below HWA_KELTO_MAC_TYPE_LIMIT that is no
// library type has the generation flags of its place in the numbering and no other; a number from the
// limit up has none. The diagnostics pass HwaGetMacType's value: for module 0 the module number in its
// upper half is 0.
BOOLEAN _HwaKeltoMacHas(u32 libraryType, HWA_KELTO_CAPABILITY capability);
// The columns of a library type; those of a type without a row (the defaults) for any other number.
const HWA_KELTO_MAC_LAYOUT& _HwaKeltoMacLayout(u32 libraryType);
// The library MAC type of a shared MAC type (0 for one the library does not know).
u32 _HwaKeltoLibraryMacTypeFromShared(u32 sharedMacType);
// The platform-hub parts (g116 to g123; the newest hub generation is not one of them).
BOOLEAN _HwaKeltoIsHubMacType(u32 macType);
