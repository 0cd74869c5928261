// The link modes of the first two generations and the re-routing of register and flash access.
#include "tundro_linkmode.h"

#include <cstring>

#include "device_api.h"
#include "device_api_testcfg.h"
#include "device_priv_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "shared/tundro_t102_link.h"
#include "tundro_flash.h"
#include "tundro_i.h"
#include "winhwbus_i.h"

namespace {

// The fields a link mode is read from.
constexpr u32 kModeFields = TUNDRO_AUTOC_LMS_MASK | TUNDRO_AUTOC_1G_PMA_PMD | TUNDRO_AUTOC_10G_PMA_PMD_MASK;
constexpr u32 kLmsAndKx = TUNDRO_AUTOC_LMS_MASK | TUNDRO_AUTOC_1G_PMA_PMD;
constexpr u32 kLmsAndParallel = TUNDRO_AUTOC_LMS_MASK | TUNDRO_AUTOC_10G_PMA_PMD_MASK;
constexpr u32 kKx = TUNDRO_AUTOC_1G_PMA_PMD;
constexpr u32 kKx4 = TUNDRO_AUTOC_10G_KX4;
constexpr u32 kSerial = TUNDRO_AUTOC2_10G_SERIAL_MASK;

const char* const kUnknownName = "Unknown";

// Which MAC types a row of the reading table is for.
enum class Scope : u8 { All, T101, Others };

// One link mode: its number and name; how it is read (the control registers masked and compared, for
// the MAC types of `scope`); and how it is written (A = A & ~clear | set, B likewise when `serial`).
struct LinkMode {
    u32 code;
    const char* name;
};

// A row matches when both registers, masked, equal its values. Rows that do not depend on the
// second register give maskB and valueB as 0, so that test becomes 0 == 0 and passes for whatever
// the register holds. A valueA bit outside maskA would make a row that can never match.
struct ReadRow {
    Scope scope;
    u32 maskA, valueA;
    u32 maskB, valueB;
    u32 code;
};

// The row is applied after _HwaTundroSetLinkMode has cleared the whole link-mode select field, so
// a row with clearA 0 still replaces the old select. clearA serves the KX and parallel bits, which
// otherwise keep their earlier setting: mode 13 only sets KX and leaves the parallel mode as
// found.
struct WriteRow {
    u32 code;
    u32 clearA, setA;
    bool serial; // the second control register's serial mode is part of the mode
    u32 setB;
};

// A code used in the tables below needs a row here, or it is registered under the name "Unknown".
// The texts reach the device layer exactly as written, spaces included.
constexpr LinkMode kModes[] = {
    {0, "Unknown"},
    {6, "XAUI 10gb No AN"},
    {7, "CX4 10gb No AN"},
    {8, "KX/KX4 1gb/10gb"},
    {9, "KX/KX4 1g/10g with Clause 37 1gb AN "},
    {10, "BX 1gb"},
    {11, "BX 1gb with Clause 37 AN"},
    {12, "KX4 10gb No AN"},
    {13, "KX 1gb"},
    {14, "SFI 1gb"},
    {15, "SFI 1gb with Clause 37 AN"},
    {16, "SFI 10gb Serial No Backplane AN"},
    {17, "KR 10gb Serial No Backplane AN"},
    {18, "XFI 10gb Serial No Backplane AN"},
    {19, "KR/KX4/KX 1gb/10gb No 1gb AN"},
    {20, "KR/KX4/KX with Clause 37 1gb AN"},
    {21, "KR/KX4/KX/SGMII 100mb/1gb/10gb"},
    {22, "SGMII KX 100mb/1gb"},
    {23, "SGMII SFI 100mb/1gb"},
    {24, "KX/BX 1gb"},
    {25, "KX/BX 1gb with Clause 37 AN"},
};

// Reading: the first matching row gives the mode.
constexpr ReadRow kReadRows[] = {
    // 10-gigabit without negotiation, by the parallel mode.
    {Scope::All, kLmsAndParallel, TUNDRO_AUTOC_LMS_10G_LINK_NO_AN | TUNDRO_AUTOC_10G_CX4, 0, 0, 7},
    {Scope::All, kLmsAndParallel, TUNDRO_AUTOC_LMS_10G_LINK_NO_AN | TUNDRO_AUTOC_10G_XAUI, 0, 0, 6},
    {Scope::All, kLmsAndParallel, TUNDRO_AUTOC_LMS_10G_LINK_NO_AN | kKx4, 0, 0, 12},
    // The t101.
    {Scope::T101, kLmsAndKx, TUNDRO_AUTOC_LMS_1G_AN, 0, 0, 11},
    {Scope::T101, kLmsAndKx, TUNDRO_AUTOC_LMS_1G_LINK_NO_AN, 0, 0, 10},
    {Scope::T101, kLmsAndKx, TUNDRO_AUTOC_LMS_1G_LINK_NO_AN | kKx, 0, 0, 13},
    {Scope::T101, kModeFields, TUNDRO_AUTOC_LMS_KX4_AN_1G_AN | kKx | kKx4, 0, 0, 9},
    {Scope::T101, kModeFields, TUNDRO_AUTOC_LMS_KX4_AN | kKx | kKx4, 0, 0, 8},
    // Every other MAC type.
    {Scope::Others, kLmsAndKx, TUNDRO_AUTOC_LMS_1G_AN | kKx, 0, 0, 25},
    {Scope::Others, kLmsAndKx, TUNDRO_AUTOC_LMS_1G_AN, 0, 0, 15},
    {Scope::Others, kLmsAndKx, TUNDRO_AUTOC_LMS_1G_LINK_NO_AN | kKx, 0, 0, 24},
    {Scope::Others, kLmsAndKx, TUNDRO_AUTOC_LMS_1G_LINK_NO_AN, 0, 0, 14},
    {Scope::Others, kLmsAndKx, TUNDRO_AUTOC_LMS_SGMII_1G_100M | kKx, 0, 0, 22},
    {Scope::Others, kLmsAndKx, TUNDRO_AUTOC_LMS_SGMII_1G_100M, 0, 0, 23},
    {Scope::Others, TUNDRO_AUTOC_LMS_MASK, TUNDRO_AUTOC_LMS_10G_SERIAL, kSerial, TUNDRO_AUTOC2_10G_SFI, 16},
    {Scope::Others, TUNDRO_AUTOC_LMS_MASK, TUNDRO_AUTOC_LMS_10G_SERIAL, kSerial, TUNDRO_AUTOC2_10G_XFI, 18},
    {Scope::Others, TUNDRO_AUTOC_LMS_MASK, TUNDRO_AUTOC_LMS_10G_SERIAL, kSerial, TUNDRO_AUTOC2_10G_KR, 17},
    {Scope::Others, kModeFields, TUNDRO_AUTOC_LMS_KX4_KX_KR | kKx | kKx4, kSerial, 0, 19},
    {Scope::Others, kModeFields, TUNDRO_AUTOC_LMS_KX4_KX_KR_1G_AN | kKx | kKx4, kSerial, 0, 20},
    {Scope::Others, kModeFields, TUNDRO_AUTOC_LMS_KX4_KX_KR_SGMII | kKx | kKx4, kSerial, 0, 21},
};

// Writing, in the order the modes are compared (and their names registered).
constexpr u32 kParallel10G = TUNDRO_AUTOC_LMS_10G_LINK_NO_AN | TUNDRO_AUTOC_10G_PMA_PMD_MASK;
constexpr u32 kKxKx4 = kKx | TUNDRO_AUTOC_10G_PMA_PMD_MASK;
// Some codes share their register values and differ only in name: 10 and 14, 11 and 15, 13 and 24.
// Which one is read back depends on the MAC type: the setting of 11 reads as 11 on the t101 and as
// 15 elsewhere.
constexpr WriteRow kWriteRows[] = {
    {6, kParallel10G, TUNDRO_AUTOC_LMS_10G_LINK_NO_AN, false, 0},
    {7, kParallel10G, TUNDRO_AUTOC_LMS_10G_LINK_NO_AN | TUNDRO_AUTOC_10G_CX4, false, 0},
    {12, kParallel10G, TUNDRO_AUTOC_LMS_10G_LINK_NO_AN | kKx4, false, 0},
    {8, TUNDRO_AUTOC_LMS_KX4_AN | kKxKx4, TUNDRO_AUTOC_LMS_KX4_AN | kKx | kKx4, false, 0},
    {9, TUNDRO_AUTOC_LMS_KX4_AN_1G_AN | kKxKx4, TUNDRO_AUTOC_LMS_KX4_AN_1G_AN | kKx | kKx4, false, 0},
    {13, 0, kKx, false, 0},
    {10, kKx, 0, false, 0},
    {11, kKx, TUNDRO_AUTOC_LMS_1G_AN, false, 0},
    {14, kKx, 0, false, 0},
    {15, kKx, TUNDRO_AUTOC_LMS_1G_AN, false, 0},
    {16, 0, TUNDRO_AUTOC_LMS_10G_SERIAL, true, TUNDRO_AUTOC2_10G_SFI},
    {17, 0, TUNDRO_AUTOC_LMS_10G_SERIAL, true, TUNDRO_AUTOC2_10G_KR},
    {18, 0, TUNDRO_AUTOC_LMS_10G_SERIAL, true, TUNDRO_AUTOC2_10G_XFI},
    {19, TUNDRO_AUTOC_LMS_KX4_KX_KR | kKxKx4, TUNDRO_AUTOC_LMS_KX4_KX_KR | kKx | kKx4, true, 0},
    {20, TUNDRO_AUTOC_LMS_KX4_KX_KR_1G_AN | kKxKx4, TUNDRO_AUTOC_LMS_KX4_KX_KR_1G_AN | kKx | kKx4, true, 0},
    {21, TUNDRO_AUTOC_LMS_KX4_KX_KR_SGMII | kKxKx4, TUNDRO_AUTOC_LMS_KX4_KX_KR_SGMII | kKx | kKx4, true, 0},
    {22, 0, TUNDRO_AUTOC_LMS_SGMII_1G_100M | kKx, false, 0},
    {23, TUNDRO_AUTOC_LMS_SGMII_1G_100M | kKx, TUNDRO_AUTOC_LMS_SGMII_1G_100M, false, 0},
    {24, 0, kKx, false, 0},
    {25, 0, TUNDRO_AUTOC_LMS_1G_AN | kKx, false, 0},
};

constexpr u32 kSupportedT101[] = {6, 7, 8, 9, 10, 11, 12, 13};
constexpr u32 kSupportedT102[] = {6, 7, 22, 23, 24, 25, 14, 15, 16, 17, 18, 19, 20, 21, 12};
// A mode added to the t102's list means raising the macro in the header with it, since callers
// size their arrays by it and receive the list in full.
static_assert(sizeof(kSupportedT102) / sizeof(kSupportedT102[0]) == HWA_TUNDRO_SUPPORTED_LINK_MODES_MAX,
              "the caller's array holds the t102's list");

bool Is(const HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_MAC_TYPE member) {
    return _HwaTundroGetLibraryMacType(adapter) == member;
}

const char* NameOf(u32 code) {
    for (const LinkMode& mode : kModes) {
        if (mode.code == code) {
            return mode.name;
        }
    }
    return kUnknownName;
}

u32 Register(u32 code) {
    return HwaRegisterLinkMode(code, NameOf(code));
}

} // namespace

// Works from the live registers, not from the settings that _HwaTundroSetLinkMode saves. "Unknown"
// is registered before the handle is looked at, so the invalid-handle return and the no-match
// return both carry a number with a name.
u32 _HwaTundroGetLinkMode(HWA_ADAPTER_HANDLE handle) {
    const u32 unknown = Register(HWA_TUNDRO_LINK_MODE_UNKNOWN);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return unknown;
    }
    const u32 a = _HwaReadMacReg(handle, TUNDRO_AUTOC);
    const u32 b = _HwaReadMacReg(handle, TUNDRO_AUTOC2);
    const Scope scope = Is(adapter, HWA_TUNDRO_MAC_T101) ? Scope::T101 : Scope::Others;
    for (const ReadRow& row : kReadRows) {
        // On a t102 whose first register selects 10G_SERIAL, three rows match in the first test
        // alike. The serial field of the second register then decides: SFI gives 16, XFI 18 and KR
        // 17.
        if ((row.scope == Scope::All || row.scope == scope) && (a & row.maskA) == row.valueA &&
            (b & row.maskB) == row.valueB) {
            return Register(row.code);
        }
    }
    return unknown;
}

// HWA_SUCCESS says that the values were worked out and the writes issued, not that the link came
// up in the new mode.
HWA_STATUS _HwaTundroSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    const bool t102 = Is(adapter, HWA_TUNDRO_MAC_T102);
    // A second change starts from what the first one set, not from what the link pipeline made of it.
    const bool saved = hw->mac.saved_link_settings_valid;
    u32 a = saved ? hw->mac.saved_autoneg_ctrl : _HwaReadMacReg(handle, TUNDRO_AUTOC);
    // The second word is saved below only for the t102, so for other MAC types the register itself
    // is read.
    u32 b = saved && t102 ? hw->mac.saved_autoneg_ctrl2 : _HwaReadMacReg(handle, TUNDRO_AUTOC2);
    // Rows that add no select bits, such as 13 and 24, rely on the field being 0 from here on.
    a &= ~TUNDRO_AUTOC_LMS_MASK;
    // The loop also registers names as it goes: a request for 12 registers 6, 7 and 12 and stops,
    // while a code outside the table registers the whole list and changes nothing but the select
    // field.
    for (const WriteRow& row : kWriteRows) {
        (void)Register(row.code);
        if (row.code != mode) {
            continue;
        }
        a = (a & ~row.clearA) | row.setA;
        // For 19, 20 and 21 setB is 0, so the serial field is emptied, which is what their reading
        // rows look for.
        if (row.serial) {
            b = (b & ~TUNDRO_AUTOC2_10G_SERIAL_MASK) | row.setB;
        }
        break;
    }
    // The second register must be in place before the first is written, because that write carries
    // the negotiation restart. On other MAC types b is worked out but not written.
    if (t102) {
        hw->mac.saved_autoneg_ctrl2 = b;
        (void)HwaWriteMacRegister32(handle, TUNDRO_AUTOC2, b);
    }
    // The restart bit is added only to the value written, not to the saved word. The loopback code
    // later takes the link-mode select from that word when it puts the link back.
    hw->mac.saved_autoneg_ctrl = a;
    (void)HwaWriteMacRegister32(handle, TUNDRO_AUTOC, a | TUNDRO_AUTOC_AN_RESTART);
    if (t102) {
        (void)tundro_reset_pipeline_t102(hw);
    }
    hw->mac.saved_link_settings_valid = true;
    return HWA_SUCCESS;
}

// The handle is checked before the two pointers, and neither output is written on those errors.
// `count` is output only: it is not read as the size of the array.
HWA_STATUS _HwaTundroGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (modes == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32* list = NULL;
    u32 length = 0;
    if (Is(adapter, HWA_TUNDRO_MAC_T101)) {
        list = kSupportedT101;
        length = sizeof(kSupportedT101) / sizeof(kSupportedT101[0]);
    } else if (Is(adapter, HWA_TUNDRO_MAC_T102)) {
        list = kSupportedT102;
        length = sizeof(kSupportedT102) / sizeof(kSupportedT102[0]);
    } else {
        *count = 0;
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    for (u32 i = 0; i < length; i++) {
        modes[i] = Register(list[i]);
    }
    *count = length;
    return HWA_SUCCESS;
}

// The flash mapping is dropped before registers and flash are mapped again, so a failure after the
// device lookup can leave the flash fields cleared. The operation table is refilled only when the
// whole chain succeeded.
HWA_STATUS _HwaTundroForceAccessToFlashByRegisters(HWA_ADAPTER_HANDLE handle, u32 flags) {
    constexpr HWA_DEBUG_MASK kEntryExit = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT;
    HwaMaskedDebugPrint(kEntryExit, "Entering _HwaTundroForceAccessToFlashByRegisters\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Returning early, parameter invalid\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE device;
    std::memset(static_cast<void*>(&device), 0, sizeof(device));
    HWA_DEVICE_LOCATION location = adapter->Location;
    HWA_STATUS status = HwaGetDeviceInformation(&location, &device);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "HwaGetDeviceInformation error\n");
        return status;
    }
    flags &= ~HWA_INIT_FLAG_ROUTE_MASK;

    // The unmap call needs the old address and size, so it must come before the fields are zeroed.
    // With no window mapped the fields are left alone.
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.MappedWindow != NULL) {
        (void)HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress, flash.FlashSize);
        // The place and size are found again below.
        flash.MappedWindow = NULL;
        flash.FlashSize = 0;
        flash.ChipSize = 0;
        flash.WindowPhysicalAddress = 0;
    }

    _HwaTundroMapRegisters(adapter, &device, &adapter->RegisterWindow, &adapter->RegisterWindowPhysical);
    status = _HwaTundroStoreFlashAddress(adapter, &device);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaTundroStoreFlashAddress failed 0x%X\n", status);
    } else {
        status = _HwaTundroMapAndIdFlash(adapter);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaTundroMapAndIdFlash\n");
        }
    }
    if (status == HWA_SUCCESS) {
        _HwaTundroInitializeFunctionTable(handle, flags);
        // Runs after the general fill, so that the entries it sets are not overwritten by it.
        if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T105_CLASS)) {
            _HwaTundroFillFlashFunctions(adapter);
        }
    }
    HwaMaskedDebugPrint(kEntryExit, "_HwaReInitializeAdapter returning %x\n", status);
    return status;
}

// The answer is a constant, 0x20000 or 128 KiB into the flash, and the handle plays no part in it.
HWA_STATUS _HwaTundroGetBaseDriverFlashOffset(HWA_ADAPTER_HANDLE handle, u32* offset) {
    (void)handle;
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *offset = HWA_TUNDRO_BASE_DRIVER_FLASH_OFFSET;
    return HWA_SUCCESS;
}
