// Library MAC types of the 40-gigabit module and what each of them can do.
//
// The shared code numbers the controllers with `quillo_mac_type` (first- and second-generation PF and VF,
// and a device of the vendor its table does not list); a physical function's library member number is
// that number, both generations' virtual functions share one library type, and an unlisted device has
// none (the family does not drive it). Every decision of the module on the kind of controller reads the
// capability flags of the type's row (_HwaQuilloMacHas) instead of comparing type numbers.
#pragma once
#include "hwamactypes.h" // HWA_QUILLO_MAC_TYPE
#include "hwatypes.h"

enum HWA_QUILLO_CAPABILITY : u32 {
    // A physical function the shared code drives (its bring-up accepts it).
    HWA_QUILLO_CAP_PHYSICAL_FUNCTION,
    // A virtual function (its admin queue is the VF register set; the shared code refuses to bring it up).
    HWA_QUILLO_CAP_VIRTUAL_FUNCTION,
    // The second generation: RDMA, shadow-RAM reads by NVM read commands, NVM preservation on update.
    HWA_QUILLO_CAP_SECOND_GENERATION,
    // The sideband (OCFAB) registers are reachable.
    HWA_QUILLO_CAP_SIDEBAND_ACCESS,
    // The flash sits behind an SPI controller: its size is asked of the firmware at open, and blank or
    // debug-firmware flash is written through the SPI controller.
    HWA_QUILLO_CAP_SPI_FLASH,
    // An open for transmit/receive with the link-reset flag stops the firmware's LLDP agent.
    HWA_QUILLO_CAP_STOP_LLDP_AT_OPEN,
    // From firmware 6.0 the firmware reaches the external PHY's registers for the host even where its
    // admin queue cannot name the MDIO interface (the Aquantia-type and Birrel-A boards excepted).
    HWA_QUILLO_CAP_FIRMWARE_PHY_REGISTERS,
    // The RSS key and lookup table are given to the firmware instead of being written to the registers.
    HWA_QUILLO_CAP_RSS_THROUGH_FIRMWARE,
    // The first generation's link rules: from firmware 6.0 on the firmware switches the MAC loopback itself
    // and takes a link configuration only without the autonegotiation bit and with one speed when the PHY
    // does not negotiate; on its emulation platform a link reset only sets the loopback and the physical
    // layer is not known.
    HWA_QUILLO_CAP_FIRST_GENERATION_LINK,

    HWA_QUILLO_CAP_COUNT
};
static_assert(HWA_QUILLO_CAP_COUNT <= 32, "the capability set is one word");

typedef u32 HWA_QUILLO_CAPABILITIES;

struct HWA_QUILLO_MAC_TYPE_ROW {
    u32 LibraryType;                      // HWA_QUILLO_MAC_TYPE
    const char* Name;                     // for messages and tests
    u32 SharedTypes;                      // bits 1 << quillo_mac_type that the library type stands for
    HWA_QUILLO_CAPABILITIES Capabilities; // bits 1 << HWA_QUILLO_CAPABILITY
};

// Rows in the order of the library numbers, HWA_QUILLO_MAC_NONE first.
extern const HWA_QUILLO_MAC_TYPE_ROW _HwaQuilloMacTypeTable[];
extern const u32 _HwaQuilloMacTypeTableRows;

// The register window (BAR 0) the module maps: 4 MiB on every controller of the family.
#define HWA_QUILLO_REGISTER_SPACE_BYTES 0x400000u

// The row of a library MAC type; NULL for a number that is no type of this module.
const HWA_QUILLO_MAC_TYPE_ROW* _HwaQuilloFindMacTypeRow(u32 libraryType);
// Whether the library MAC type has the capability (FALSE for a number that is no type).
BOOLEAN _HwaQuilloMacHas(u32 libraryType, HWA_QUILLO_CAPABILITY capability);
// The library MAC type of a shared `quillo_mac_type` (HWA_QUILLO_MAC_NONE for 0, the unlisted device and
// unknown values).
u32 _HwaQuilloLibraryMacTypeFromShared(u32 sharedType);
