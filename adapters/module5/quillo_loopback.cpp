// Module 5 glue: the loopback mode (quillo_loopback.h).
//
// What this build can read and switch: the loopback the firmware reports, the copper and Birrel-B PHYs'
// external loopback, the Yonn PHY's PCS and PMA bits, the MAC loopback bits, and on firmware that runs it
// the MAC and external loopbacks by the firmware's loopback command, and the Yonn PHY's PMA and PCS
// loopbacks. The switch loopback, the MAC loopback by registers, the Birrel-A PHY sequences and the
// emulation platform's MAC loopback belong to groups not in this build: asking for one of them answers
// FALSE. The firmware version
// the decisions use is the running firmware's.
#include "quillo_loopback.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_link_cfg.h"
#include "quillo_yonn_ctl.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_regs.h"

namespace {

// The loopback modes of this family beyond the library's common ones.
constexpr u32 kLoopbackPcs = 7;

// Firmware later than 3.0 reports and switches the copper and Birrel-B PHYs' external loopback.
constexpr u32 kExternalLoopbackFirmware = 0x30001;

// The firmware's loopback command: MAC loopback, external loopback on and off.
constexpr u8 kFirmwareLoopbackNone = 0;
constexpr u8 kFirmwareLoopbackMac = 1;
constexpr u8 kFirmwareLoopbackExternalOn = 8;
constexpr u8 kFirmwareLoopbackExternalOff = 16;
// The MAC loopback's speed selector for the Yonn boards' PHY types below.
constexpr u8 kYonnMacLoopbackSpeed = 2;
constexpr u64 kYonnSpeedSelectorTypes = 1ull << 2 | 1ull << 3 | 1ull << 11 | 1ull << 12 | 1ull << 19 |
                                        1ull << 20 | 1ull << 21 | 1ull << 22 | 1ull << 23;

// The firmware's loopback value of the link status: first-generation firmware 6.0 and later, and the rest.
constexpr u8 kLinkLoopbackMac60 = 1;
constexpr u8 kLinkLoopbackPhy60A = 3;
constexpr u8 kLinkLoopbackPhy60B = 4;
constexpr u8 kLinkLoopbackPhy = 1;
constexpr u8 kLinkLoopbackExternal = 2;
constexpr u8 kLinkLoopbackMac = 4;

// The copper PHY's page register and the page and register holding its external-loopback bit.
constexpr u32 kCopperPageRegister = 22;
constexpr u16 kCopperLoopbackPage = 6;
constexpr u32 kCopperLoopbackRegister = 18;
constexpr u16 kCopperExternalLoopback = 0x8;
// The Birrel-B PHY's external loopback: MMD 1 register 0xE400 bit 15.
constexpr u32 kBirrelDevice = 1;
constexpr u32 kBirrelLoopbackRegister = 0xE400;
constexpr u16 kBirrelExternalLoopback = 0x8000;
// The Yonn PHY: PCS loopback MMD 3 register 0x2000 bit 14, PMA loopback MMD 1 register 0 bit 0.
constexpr u32 kYonnPcsDevice = 3;
constexpr u32 kYonnPcsControl = 0x2000;
constexpr u16 kYonnPcsLoopback = 0x4000;
constexpr u32 kYonnPmaDevice = 1;
constexpr u32 kYonnPmaControl = 0;
constexpr u16 kYonnPmaLoopback = 0x1;

u32 FirmwareVersion(const quillo_hw* hw) {
    return (u32)hw->aq.fw_maj_ver << 16 | hw->aq.fw_min_ver;
}

// Boards whose PHY's external loopback the firmware switches (from the version above on).
bool FirmwareExternalLoopback(u16 deviceId, const quillo_hw* hw) {
    return (deviceId == QUILLO_DEV_ID_COPPER_PHY || deviceId == QUILLO_DEV_ID_BIRREL_PHY_B) &&
           FirmwareVersion(hw) >= kExternalLoopbackFirmware;
}

// The first reading: the firmware's report, or the PHY's external-loopback bit. A failing PHY access is
// returned.
HWA_STATUS FirstReading(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter, const quillo_hw* hw,
                        u32* mode) {
    const u8 reported = hw->link_info.loopback;
    if (_HwaQuilloIsLinkFirmware60(handle)) {
        *mode = reported == kLinkLoopbackMac60                                       ? HWA_LOOPBACK_MAC
                : reported == kLinkLoopbackPhy60A || reported == kLinkLoopbackPhy60B ? HWA_LOOPBACK_PHY
                                                                                     : HWA_LOOPBACK_NONE;
        return HWA_SUCCESS;
    }
    if (adapter->DeviceId == QUILLO_DEV_ID_COPPER_PHY && FirmwareExternalLoopback(adapter->DeviceId, hw)) {
        u16 page = 0;
        u16 value = 0;
        HWA_STATUS status = HwaReadPhyRegister16(handle, kCopperPageRegister, &page);
        if (status == HWA_SUCCESS) {
            status = HwaWritePhyRegister16(handle, kCopperPageRegister, kCopperLoopbackPage);
        }
        if (status == HWA_SUCCESS) {
            status = HwaReadPhyRegister16(handle, kCopperLoopbackRegister, &value);
        }
        if (status == HWA_SUCCESS) {
            status = HwaWritePhyRegister16(handle, kCopperPageRegister, page);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
        *mode = (value & kCopperExternalLoopback) != 0 ? HWA_LOOPBACK_EXTERNAL : HWA_LOOPBACK_NONE;
        return HWA_SUCCESS;
    }
    if (adapter->DeviceId == QUILLO_DEV_ID_BIRREL_PHY_B && FirmwareExternalLoopback(adapter->DeviceId, hw)) {
        u16 value = 0;
        const HWA_STATUS status =
            HwaReadPhyRegister16Ex(handle, kBirrelDevice, kBirrelLoopbackRegister, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        *mode = (value & kBirrelExternalLoopback) != 0 ? HWA_LOOPBACK_EXTERNAL : HWA_LOOPBACK_NONE;
        return HWA_SUCCESS;
    }
    *mode = reported == kLinkLoopbackPhy        ? HWA_LOOPBACK_PHY
            : reported == kLinkLoopbackExternal ? HWA_LOOPBACK_EXTERNAL
            : reported == kLinkLoopbackMac      ? HWA_LOOPBACK_MAC
                                                : HWA_LOOPBACK_NONE;
    return HWA_SUCCESS;
}

// The Yonn PHY's own loopbacks: PCS, then PMA. A failing read is returned.
HWA_STATUS YonnReading(HWA_ADAPTER_HANDLE handle, u32* mode) {
    u16 value = 0;
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, kYonnPcsDevice, kYonnPcsControl, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((value & kYonnPcsLoopback) != 0) {
        *mode = kLoopbackPcs;
        return HWA_SUCCESS;
    }
    status = HwaReadPhyRegister16Ex(handle, kYonnPmaDevice, kYonnPmaControl, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((value & kYonnPmaLoopback) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "PMA loopback is set.\n");
        *mode = HWA_LOOPBACK_PHY;
    }
    return HWA_SUCCESS;
}

// The MAC loopback bit of the port's MAC (the 40-gigabit MAC's on 40-gigabit ports and the Yonn boards).
bool MacLoopbackOn(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    const u32 offset = _HwaQuilloPortRegisterOffset(handle);
    u32 value = 0;
    if ((iface != NULL && iface->LinkFlag == 1) || _HwaQuilloIsYonnBoard(adapter->DeviceId)) {
        (void)_HwaQuilloReadMacRegister32Aq(handle, QUILLO_PRTMAC_40G_CONTROL + offset, &value);
        return (value & QUILLO_MAC_40G_LOOPBACK) != 0;
    }
    (void)_HwaQuilloReadMacRegister32Aq(handle, QUILLO_PRTMAC_CONFIG + offset, &value);
    return (value & QUILLO_MAC_CONFIG_LOOPBACK) != 0;
}

BOOLEAN FirmwareLoopback(quillo_hw* hw, u8 mode, u8 speed, const char* succeeded, const char* failed) {
    if (quillo_aq_set_loopback_mode(hw, mode, 0, speed, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s", failed);
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s", succeeded);
    return TRUE;
}

BOOLEAN EnableMacLoopback(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter, quillo_hw* hw) {
    if (!_HwaQuilloIsLinkFirmware60(handle)) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_LINK,
            "AQ command for enabling MAC loopback is not implemented, reverting to old method \n");
        return FALSE;
    }
    u8 speed = 0;
    if (_HwaQuilloIsYonnBoard(adapter->DeviceId)) {
        quillo_link_status link;
        if (quillo_aq_get_link_info(hw, TRUE, &link, NULL) != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "AQ command before enabling MAC loopback failed. \n");
        } else if (link.phy_type < 64 && (kYonnSpeedSelectorTypes >> link.phy_type & 1) != 0) {
            speed = kYonnMacLoopbackSpeed;
        }
    }
    return FirmwareLoopback(hw, kFirmwareLoopbackMac, speed,
                            "AQ command for enabling MAC loopback succeeded. \n",
                            "AQ command for enabling MAC loopback failed. \n");
}

// Undoes the current mode; TRUE when the port has no loopback afterwards.
BOOLEAN UndoLoopback(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter, quillo_hw* hw,
                     u32 current) {
    if (current == HWA_LOOPBACK_MAC && _HwaQuilloIsLinkFirmware60(handle)) {
        return FirmwareLoopback(hw, kFirmwareLoopbackNone, 0,
                                "AQ command for disabling MAC loopback succeeded. \n",
                                "AQ command for disabling MAC loopback failed. \n");
    }
    if (current == HWA_LOOPBACK_PHY && _HwaQuilloIsYonnBoard(adapter->DeviceId)) {
        return _HwaQuilloYonnSetPmaLoopback(handle, FALSE);
    }
    if (current == kLoopbackPcs && _HwaQuilloIsYonnBoard(adapter->DeviceId)) {
        return _HwaQuilloYonnSetPcsLoopback(handle, FALSE);
    }
    if (current == HWA_LOOPBACK_EXTERNAL && FirmwareExternalLoopback(adapter->DeviceId, hw)) {
        return quillo_aq_set_loopback_mode(hw, kFirmwareLoopbackExternalOff, 0, 0, NULL) == QUILLO_STATUS_OK
                   ? TRUE
                   : FALSE;
    }
    return FALSE;
}

} // namespace

HWA_STATUS _HwaQuilloGetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloGetLoopbackMode");
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (adapter == NULL || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *mode = HWA_LOOPBACK_NONE;
    if (hw->emulation_platform) {
        u32 value = 0;
        (void)HwaReadMacRegister32(handle, QUILLO_PRTMAC_CONFIG, &value);
        if ((value & QUILLO_MAC_CONFIG_LOOPBACK) != 0) {
            *mode = HWA_LOOPBACK_MAC;
        }
        return HWA_SUCCESS;
    }
    const quillo_status_code refreshed = quillo_aq_get_link_info(hw, TRUE, NULL, NULL);
    if (refreshed != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: failed to get link info - HW status = %x\n",
                            (unsigned)refreshed);
    }
    HWA_STATUS status = FirstReading(handle, adapter, hw, mode);
    if (status != HWA_SUCCESS || *mode != HWA_LOOPBACK_NONE) {
        return status;
    }
    if (_HwaQuilloIsYonnBoard(adapter->DeviceId)) {
        status = YonnReading(handle, mode);
        if (status != HWA_SUCCESS || *mode != HWA_LOOPBACK_NONE) {
            return status;
        }
    }
    if (MacLoopbackOn(handle, adapter)) {
        *mode = HWA_LOOPBACK_MAC;
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaQuilloSetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_LINK, "Entering %s\n",
                        "_HwaQuilloSetLoopbackMode");
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (adapter == NULL || hw == NULL) {
        return FALSE;
    }
    u32 current = HWA_LOOPBACK_NONE;
    if (_HwaQuilloGetLoopbackMode(handle, &current) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to get Loopback mode\n");
        return FALSE;
    }
    if (mode == current) {
        return TRUE;
    }
    if (hw->emulation_platform) {
        return FALSE;
    }
    if (mode != HWA_LOOPBACK_NONE && current != HWA_LOOPBACK_NONE && !_HwaQuilloSetLoopbackMode(handle, 0)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to reset Loopback mode to LPBK_NONE\n");
        return FALSE;
    }
    switch (mode) {
    case HWA_LOOPBACK_NONE:
        return UndoLoopback(handle, adapter, hw, current);
    case HWA_LOOPBACK_MAC:
        return EnableMacLoopback(handle, adapter, hw);
    case HWA_LOOPBACK_PHY:
        return _HwaQuilloIsYonnBoard(adapter->DeviceId) ? _HwaQuilloYonnSetPmaLoopback(handle, TRUE) : FALSE;
    case kLoopbackPcs:
        return _HwaQuilloIsYonnBoard(adapter->DeviceId) ? _HwaQuilloYonnSetPcsLoopback(handle, TRUE) : FALSE;
    case HWA_LOOPBACK_EXTERNAL:
        if (FirmwareExternalLoopback(adapter->DeviceId, hw)) {
            return quillo_aq_set_loopback_mode(hw, kFirmwareLoopbackExternalOn, 0, 0, NULL) ==
                           QUILLO_STATUS_OK
                       ? TRUE
                       : FALSE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
