// The library MAC types of the 10-gigabit module: the row of each type and the lookups.
#include "tundro_mactypes.h"

#include <initializer_list>

#include "device_i.h"
#include "shared/tundro_type.h"

namespace {

// Folds flag numbers into one mask at compile time, so the table's sets are constants.
// HWA_TUNDRO_CAP_FLASH_BAR is flag number 3 and becomes 1u << 3 = 0x8; an empty list gives 0.
constexpr HWA_TUNDRO_CAPABILITIES Caps(std::initializer_list<HWA_TUNDRO_CAPABILITY> flags) {
    HWA_TUNDRO_CAPABILITIES set = 0;
    for (HWA_TUNDRO_CAPABILITY flag : flags) {
        // The enumerators are bit positions, not masks, so each must be shifted before it is
        // combined; the header's static_assert keeps the shift below 32.
        set |= 1u << flag;
    }
    return set;
}

constexpr u32 kRegisterSpace = 0x20000u;
constexpr u32 kRegisterSpaceT105 = 0x40000u;

// The generations.
constexpr HWA_TUNDRO_CAPABILITIES kFromT102 = Caps({HWA_TUNDRO_CAP_T102_CLASS});
// Each generation set is built on the one before it: kFromT102 is 0x1, kFromT104 0x3 and kFromT105
// 0x7. A class flag added to an early set therefore reaches every later type.
constexpr HWA_TUNDRO_CAPABILITIES kFromT104 = kFromT102 | Caps({HWA_TUNDRO_CAP_T104_CLASS});
constexpr HWA_TUNDRO_CAPABILITIES kFromT105 = kFromT104 | Caps({HWA_TUNDRO_CAP_T105_CLASS});

// The first two generations share the NVM size word, their link modes and the flash without semaphore.
constexpr HWA_TUNDRO_CAPABILITIES kFirstGenerations = Caps(
    {HWA_TUNDRO_CAP_EEPROM_SIZE_WORD, HWA_TUNDRO_CAP_LINK_MODES, HWA_TUNDRO_CAP_FLASH_WITHOUT_SEMAPHORE});

// No class flag goes in here, so every generation test answers FALSE for the t101.
constexpr HWA_TUNDRO_CAPABILITIES kCapsT101 = kFirstGenerations | Caps({HWA_TUNDRO_CAP_FLASH_BAR});
constexpr HWA_TUNDRO_CAPABILITIES kCapsT102 =
    kFromT102 | kFirstGenerations |
    Caps({HWA_TUNDRO_CAP_FLASH_AFTER_REGISTERS, HWA_TUNDRO_CAP_SERIAL_FLASH_ON_ROUTE});
// Features are listed again for each chip, since only class flags pass down the chain: the t104
// builds on kFromT104 and so does not take up kFirstGenerations.
constexpr HWA_TUNDRO_CAPABILITIES kCapsT104 =
    kFromT104 | Caps({HWA_TUNDRO_CAP_FLASH_AFTER_REGISTERS, HWA_TUNDRO_CAP_SERIAL_FLASH_ON_ROUTE,
                      HWA_TUNDRO_CAP_T104_FLASH_MODULES, HWA_TUNDRO_CAP_OVERHEATING_CHECK});
// The overheating flag joins this row's set and not kFromT105; placed there, it would spread to
// the t106 types and the virtual functions.
constexpr HWA_TUNDRO_CAPABILITIES kCapsT105 = kFromT105 | Caps({HWA_TUNDRO_CAP_OVERHEATING_CHECK});
constexpr HWA_TUNDRO_CAPABILITIES kFromT106X = kFromT105 | Caps({HWA_TUNDRO_CAP_T106_X_CLASS});
constexpr HWA_TUNDRO_CAPABILITIES kFromT106A = kFromT106X | Caps({HWA_TUNDRO_CAP_T106_A_CLASS});
// The side band stays out of kFromT106X for the same reason: kCapsVf is built from the class sets
// and must not pick it up.
constexpr HWA_TUNDRO_CAPABILITIES kCapsT106X = kFromT106X | Caps({HWA_TUNDRO_CAP_SIDEBAND});
constexpr HWA_TUNDRO_CAPABILITIES kCapsT106A =
    kFromT106A | Caps({HWA_TUNDRO_CAP_SIDEBAND, HWA_TUNDRO_CAP_NVM_CONFIG});
// The virtual functions' one number lies above every physical function's: every class takes them in.
constexpr HWA_TUNDRO_CAPABILITIES kCapsVf = kFromT106A | Caps({HWA_TUNDRO_CAP_VIRTUAL_FUNCTION});

} // namespace

const HWA_TUNDRO_MAC_TYPE_ROW _HwaTundroMacTypeTable[] = {
    {HWA_TUNDRO_MAC_NONE, "none", kRegisterSpace, 0},
    {HWA_TUNDRO_MAC_T101, "t101", kRegisterSpace, kCapsT101},
    {HWA_TUNDRO_MAC_T102, "t102", kRegisterSpace, kCapsT102},
    {HWA_TUNDRO_MAC_T104, "t104", kRegisterSpace, kCapsT104},
    {HWA_TUNDRO_MAC_T105, "t105", kRegisterSpaceT105, kCapsT105},
    {HWA_TUNDRO_MAC_T106_X, "t106_x", kRegisterSpaceT105, kCapsT106X},
    {HWA_TUNDRO_MAC_T106_A, "t106_a", kRegisterSpaceT105, kCapsT106A},
    {HWA_TUNDRO_MAC_VF, "virtual function", kRegisterSpaceT105, kCapsVf},
};
// The row count has to be computed here, where the array's bound is known; the header declares the
// array without one, so sizeof cannot be applied there.
const u32 _HwaTundroMacTypeTableRows = sizeof(_HwaTundroMacTypeTable) / sizeof(_HwaTundroMacTypeTable[0]);

// Searches by the stored number instead of indexing, so an out-of-range number ends in NULL and
// not in a read past the table. The row returned is static and is not to be freed.
const HWA_TUNDRO_MAC_TYPE_ROW* _HwaTundroFindMacTypeRow(u32 libraryType) {
    for (u32 i = 0; i < _HwaTundroMacTypeTableRows; i++) {
        if (_HwaTundroMacTypeTable[i].LibraryType == libraryType) {
            return &_HwaTundroMacTypeTable[i];
        }
    }
    return NULL;
}

BOOLEAN _HwaTundroMacHas(u32 libraryType, HWA_TUNDRO_CAPABILITY capability) {
    const HWA_TUNDRO_MAC_TYPE_ROW* row = _HwaTundroFindMacTypeRow(libraryType);
    // The NULL test must come first, as it guards the dereference. HWA_TUNDRO_MAC_NONE does have a
    // row, but its set is 0, so it also gives FALSE.
    return row != NULL && (row->Capabilities & (1u << capability)) != 0 ? TRUE : FALSE;
}

u32 _HwaTundroLibraryMacTypeFromShared(u32 sharedType) {
    switch (sharedType) {
    case tundro_mac_t101:
        return HWA_TUNDRO_MAC_T101;
    case tundro_mac_t102:
        return HWA_TUNDRO_MAC_T102;
    case tundro_mac_t104:
        return HWA_TUNDRO_MAC_T104;
    case tundro_mac_t105:
        return HWA_TUNDRO_MAC_T105;
    case tundro_mac_t106_x:
        return HWA_TUNDRO_MAC_T106_X;
    case tundro_mac_t106_a:
        return HWA_TUNDRO_MAC_T106_A;
    // Five shared numbers collapse into one, so the mapping cannot be reversed: a t102 virtual
    // function comes out with the t106_a class flag set as well.
    case tundro_mac_t102_vf:
    case tundro_mac_t104_vf:
    case tundro_mac_t105_vf:
    case tundro_mac_t106_x_vf:
    case tundro_mac_t106_a_vf:
        return HWA_TUNDRO_MAC_VF;
    default:
        return HWA_TUNDRO_MAC_NONE;
    }
}

u32 _HwaTundroRegisterSpaceBytes(u32 libraryType) {
    const HWA_TUNDRO_MAC_TYPE_ROW* row = _HwaTundroFindMacTypeRow(libraryType);
    // An unknown number gets the smaller window, 0x20000, the same as the HWA_TUNDRO_MAC_NONE row.
    return row != NULL ? row->RegisterSpaceBytes : kRegisterSpace;
}

const HWA_TUNDRO_BOARD_ROW _HwaTundroBoardTable[] = {
    {TUNDRO_DEV_ID_T106_X_4, HWA_TUNDRO_EXTERNAL_PHY_EEPROM_I2C},
    {TUNDRO_DEV_ID_T106_X_5, HWA_TUNDRO_EXTERNAL_PHY_FLASH},
    {TUNDRO_DEV_ID_T106_A_8, HWA_TUNDRO_EXTERNAL_PHY_FLASH},
    {TUNDRO_DEV_ID_T106_A_11, HWA_TUNDRO_EXTERNAL_PHY_EEPROM_MDIO},
};
const u32 _HwaTundroBoardTableRows = sizeof(_HwaTundroBoardTable) / sizeof(_HwaTundroBoardTable[0]);

HWA_TUNDRO_EXTERNAL_PHY _HwaTundroExternalPhyOf(u16 deviceId) {
    for (const HWA_TUNDRO_BOARD_ROW& row : _HwaTundroBoardTable) {
        if (row.DeviceId == deviceId) {
            return row.ExternalPhy;
        }
    }
    return HWA_TUNDRO_EXTERNAL_PHY_NONE;
}

// Reduces the board's PHY to its NVM kind. Both EEPROM variants give the same answer, so a caller
// that needs the bus, I2C or MDIO, must ask _HwaTundroExternalPhyOf.
u32 _HwaTundroExternalPhyNvmKind(u16 deviceId) {
    switch (_HwaTundroExternalPhyOf(deviceId)) {
    case HWA_TUNDRO_EXTERNAL_PHY_FLASH:
        return HWA_EXTERNAL_PHY_NVM_FLASH;
    case HWA_TUNDRO_EXTERNAL_PHY_EEPROM_I2C:
    case HWA_TUNDRO_EXTERNAL_PHY_EEPROM_MDIO:
        return HWA_EXTERNAL_PHY_NVM_EEPROM;
    case HWA_TUNDRO_EXTERNAL_PHY_NONE:
        break;
    }
    return HWA_EXTERNAL_PHY_NVM_NONE;
}
