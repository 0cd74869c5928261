// Module 5 glue: the loopback mode (quillo_loopback.h).
//
// The decisions use the loopback firmware version (the flash's firmware, or the running one on a flat NVM):
// from 6.0 the first generation's firmware reports and switches the MAC loopback; later than 3.0 the
// firmware switches the copper and Birrel-B PHYs' external loopback. The other loopbacks are switched by
// the mechanisms of quillo_loopback_mech.h and the Yonn PHY's own (quillo_yonn_ctl.h).
#include "quillo_loopback.h"

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_flash_layout.h"
#include "quillo_led.h"
#include "quillo_link_cfg.h"
#include "quillo_loopback_mech.h"
#include "quillo_mactypes.h"
#include "quillo_tools_aq.h"
#include "quillo_yonn_ctl.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_regs.h"

namespace {

// Firmware later than 3.0 reports and switches the copper and Birrel-B PHYs' external loopback; from 6.0 the
// first generation's firmware the MAC loopback.
constexpr u32 kExternalLoopbackFirmware = 0x30001;
constexpr u32 kMacLoopbackFirmware = 0x60000;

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
// The Yonn PHY: PCS loopback MMD 3 register 0x2000 bit 14, PMA loopback MMD 1 register 0 bit 0.
constexpr u32 kYonnPcsControl = 0x2000;
// The clause-45 PHYs of the Broadcom and Birrel-B boards: PCS loopback MMD 3 register 0 bit 14; bit 15 of
// the same register resets the PCS and is never written here.
constexpr u32 kClause45PcsControl = 0;
constexpr u16 kClause45PcsReset = 0x8000;

bool Clause45PcsBoard(u16 deviceId) {
    return deviceId == QUILLO_DEV_ID_BCM_PHY || deviceId == QUILLO_DEV_ID_BIRREL_PHY_B;
}

BOOLEAN SetClause45PcsLoopback(HWA_ADAPTER_HANDLE handle, bool on) {
    u16 value = 0;
    if (HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PCS_DEVICE, kClause45PcsControl, &value) != HWA_SUCCESS) {
        return FALSE;
    }
    value = (u16)(value & ~kClause45PcsReset);
    value = on ? (u16)(value | QUILLO_YONN_PCS_LOOPBACK_BIT) : (u16)(value & ~QUILLO_YONN_PCS_LOOPBACK_BIT);
    return HwaWritePhyRegister16Ex(handle, QUILLO_YONN_PCS_DEVICE, kClause45PcsControl, value) == HWA_SUCCESS ? TRUE
                                                                                                      : FALSE;
}

// The PCS loopback of the boards that have one, switched on or off.
BOOLEAN SetPcsLoopback(HWA_ADAPTER_HANDLE handle, u16 deviceId, bool on) {
    if (_HwaQuilloIsYonnBoard(deviceId)) {
        return _HwaQuilloYonnSetPcsLoopback(handle, on ? TRUE : FALSE);
    }
    return Clause45PcsBoard(deviceId) ? SetClause45PcsLoopback(handle, on) : FALSE;
}
constexpr u32 kYonnPmaControl = 0;

// Boards whose PHY's external loopback the firmware switches (from the version above on).
bool FirmwareExternalLoopback(u16 deviceId, u32 version) {
    return (deviceId == QUILLO_DEV_ID_COPPER_PHY || deviceId == QUILLO_DEV_ID_BIRREL_PHY_B) &&
           version >= kExternalLoopbackFirmware;
}

// The first generation's firmware switches the MAC loopback itself.
bool FirmwareMacLoopback(const HWA_ADAPTER_STRUCTURE* adapter, u32 version) {
    return _HwaQuilloMacHas(adapter->MacType, HWA_QUILLO_CAP_FIRST_GENERATION_LINK) &&
           version >= kMacLoopbackFirmware;
}

// The version the decisions use: the flash's firmware. An NVM without a readable firmware version (no EMP
// image) leaves the running firmware's, which is what runs the loopback commands.
HWA_STATUS LoopbackVersion(HWA_ADAPTER_HANDLE handle, u32* version) {
    if (_HwaQuilloGetLoopbackFirmwareVersion(handle, version) == HWA_SUCCESS) {
        return HWA_SUCCESS;
    }
    const quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    *version = (u32)hw->aq.fw_maj_ver << 16 | hw->aq.fw_min_ver;
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Can't read FW version from device. \n");
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Using the running firmware's version 0x%X.\n", *version);
    return HWA_SUCCESS;
}

// The first reading: the firmware's report, or the PHY's external-loopback bit. A failing PHY access is
// returned.
HWA_STATUS FirstReading(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter, const quillo_hw* hw,
                        u32 version, u32* mode) {
    const u8 reported = hw->link_info.loopback;
    if (FirmwareMacLoopback(adapter, version)) {
        *mode = reported == kLinkLoopbackMac60                                       ? HWA_LOOPBACK_MAC
                : reported == kLinkLoopbackPhy60A || reported == kLinkLoopbackPhy60B ? HWA_LOOPBACK_PHY
                                                                                     : HWA_LOOPBACK_NONE;
        return HWA_SUCCESS;
    }
    if (adapter->DeviceId == QUILLO_DEV_ID_COPPER_PHY &&
        FirmwareExternalLoopback(adapter->DeviceId, version)) {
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
    if (adapter->DeviceId == QUILLO_DEV_ID_BIRREL_PHY_B &&
        FirmwareExternalLoopback(adapter->DeviceId, version)) {
        u16 value = 0;
        const HWA_STATUS status =
            HwaReadPhyRegister16Ex(handle, QUILLO_BIRREL_EXT_LOOPBACK_DEVICE, QUILLO_BIRREL_EXT_LOOPBACK, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        *mode = (value & QUILLO_BIRREL_EXT_LOOPBACK_ENABLE) != 0 ? HWA_LOOPBACK_EXTERNAL : HWA_LOOPBACK_NONE;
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
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PCS_DEVICE, kYonnPcsControl, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((value & QUILLO_YONN_PCS_LOOPBACK_BIT) != 0) {
        *mode = HWA_LOOPBACK_PCS;
        return HWA_SUCCESS;
    }
    status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PMA_DEVICE, kYonnPmaControl, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((value & QUILLO_YONN_PMA_LOOPBACK_BIT) != 0) {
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

BOOLEAN Succeeded(quillo_status_code sc) {
    return sc == QUILLO_STATUS_OK ? TRUE : FALSE;
}

BOOLEAN EnableMacLoopback(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter, quillo_hw* hw) {
    u32 version = 0;
    if (LoopbackVersion(handle, &version) != HWA_SUCCESS) {
        return FALSE;
    }
    if (!FirmwareMacLoopback(adapter, version)) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_LINK,
            "AQ command for enabling MAC loopback is not implemented, reverting to old method \n");
        if (_HwaQuilloSetLoopbackOnSwitch(handle, HWA_LOOPBACK_MAC, TRUE) != HWA_SUCCESS) {
            return FALSE;
        }
        return _HwaQuilloSetLoopbackModeMac(handle, TRUE);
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

// Whether this port can be put into `mode` at all. A mode it cannot run is refused before the current
// loopback is taken down: a refused request leaves the port as it was.
bool CanSwitchTo(const HWA_ADAPTER_STRUCTURE* adapter, u32 version, u32 mode) {
    const u16 device = adapter->DeviceId;
    switch (mode) {
    case HWA_LOOPBACK_NONE:
    case HWA_LOOPBACK_MAC:
    case HWA_LOOPBACK_SWITCH:
        return true;
    case HWA_LOOPBACK_PHY:
        return _HwaQuilloIsYonnBoard(device) || device == QUILLO_DEV_ID_BIRREL_PHY_A;
    case HWA_LOOPBACK_EXTERNAL:
        return device == QUILLO_DEV_ID_BIRREL_PHY_A || FirmwareExternalLoopback(device, version);
    case HWA_LOOPBACK_PCS:
        return _HwaQuilloIsYonnBoard(device) || Clause45PcsBoard(device);
    default:
        return false;
    }
}

// Switches the requested mode on from none.
BOOLEAN EnableLoopback(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter, quillo_hw* hw,
                       u32 version, u32 mode) {
    const u16 device = adapter->DeviceId;
    switch (mode) {
    case HWA_LOOPBACK_MAC:
        return EnableMacLoopback(handle, adapter, hw);
    case HWA_LOOPBACK_PHY:
        if (_HwaQuilloIsYonnBoard(device)) {
            return _HwaQuilloYonnSetPmaLoopback(handle, TRUE);
        }
        if (device == QUILLO_DEV_ID_BIRREL_PHY_A) {
            if (_HwaQuilloEnablePhyLoopbackBrrl(handle)) {
                return TRUE;
            }
            // Leave no half-configured PHY behind.
            (void)_HwaQuilloDisablePhyLoopbackBrrl(handle);
        }
        return FALSE;
    case HWA_LOOPBACK_EXTERNAL:
        if (device == QUILLO_DEV_ID_BIRREL_PHY_A) {
            if (_HwaQuilloEnableExternalLoopbackBrrl(handle)) {
                return TRUE;
            }
            (void)_HwaQuilloDisableExternalLoopbackBrrl(handle);
            return FALSE;
        }
        if (FirmwareExternalLoopback(device, version)) {
            return Succeeded(quillo_aq_set_loopback_mode(hw, kFirmwareLoopbackExternalOn, 0, 0, NULL));
        }
        return FALSE;
    case HWA_LOOPBACK_SWITCH:
        if (_HwaQuilloSetLoopbackOnSwitch(handle, HWA_LOOPBACK_SWITCH, TRUE) != HWA_SUCCESS) {
            return FALSE;
        }
        _HwaQuilloInterfaceOf(handle)->SwitchLoopback = 1;
        return TRUE;
    case HWA_LOOPBACK_PCS:
        return SetPcsLoopback(handle, device, true);
    default:
        return FALSE;
    }
}

// Undoes the current mode; TRUE when the port has no loopback afterwards.
BOOLEAN UndoLoopback(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter, quillo_hw* hw,
                     u32 version, u32 current) {
    const u16 device = adapter->DeviceId;
    switch (current) {
    case HWA_LOOPBACK_MAC:
        if (FirmwareMacLoopback(adapter, version)) {
            return FirmwareLoopback(hw, kFirmwareLoopbackNone, 0,
                                    "AQ command for disabling MAC loopback succeeded. \n",
                                    "AQ command for disabling MAC loopback failed. \n");
        }
        if (_HwaQuilloSetLoopbackOnSwitch(handle, HWA_LOOPBACK_MAC, FALSE) != HWA_SUCCESS) {
            return FALSE;
        }
        return _HwaQuilloSetLoopbackModeMac(handle, FALSE);
    case HWA_LOOPBACK_PHY:
        if (_HwaQuilloIsYonnBoard(device)) {
            return _HwaQuilloYonnSetPmaLoopback(handle, FALSE);
        }
        return device == QUILLO_DEV_ID_BIRREL_PHY_A ? _HwaQuilloDisablePhyLoopbackBrrl(handle) : FALSE;
    case HWA_LOOPBACK_EXTERNAL:
        if (device == QUILLO_DEV_ID_BIRREL_PHY_A) {
            return _HwaQuilloDisableExternalLoopbackBrrl(handle);
        }
        if (FirmwareExternalLoopback(device, version)) {
            return Succeeded(quillo_aq_set_loopback_mode(hw, kFirmwareLoopbackExternalOff, 0, 0, NULL));
        }
        return FALSE;
    case HWA_LOOPBACK_SWITCH:
        if (_HwaQuilloSetLoopbackOnSwitch(handle, HWA_LOOPBACK_SWITCH, FALSE) != HWA_SUCCESS) {
            return FALSE;
        }
        _HwaQuilloInterfaceOf(handle)->SwitchLoopback = 0;
        return TRUE;
    case HWA_LOOPBACK_PCS:
        return SetPcsLoopback(handle, device, false);
    default:
        return FALSE;
    }
}

// The switch loopback while the library has it on and the main VSI still carries the VEB flag.
bool SwitchLoopbackOn(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    HWA_QUILLO_ACCESS_STATE& access = iface->head.access;
    quillo_vsi_context vsi = access.MainVsiContext;
    vsi.seid = (u16)access.MainVsiSeid;
    if (quillo_aq_get_vsi_params(&iface->head.hw, &vsi) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: failed to get VSI parameters\n");
        return false;
    }
    access.MainVsiContext = vsi;
    const u16 flags = (u16)(vsi.info[QUILLO_VSI_PROP_SWITCH_FLAGS_BYTE] |
                            vsi.info[QUILLO_VSI_PROP_SWITCH_FLAGS_BYTE + 1] << 8);
    return (flags & QUILLO_VSI_SWITCH_FLAG_VEB) != 0 && iface->SwitchLoopback == 1;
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
    const HwaQuilloToolsAqHold hold(handle);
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
    u32 version = 0;
    HWA_STATUS status = LoopbackVersion(handle, &version);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = FirstReading(handle, adapter, hw, version, mode);
    if (status != HWA_SUCCESS || *mode != HWA_LOOPBACK_NONE) {
        return status;
    }
    if (adapter->DeviceId == QUILLO_DEV_ID_BIRREL_PHY_A) {
        if (_HwaQuilloIsExternalLoopbackBrrlEnabled(handle)) {
            *mode = HWA_LOOPBACK_EXTERNAL;
            return HWA_SUCCESS;
        }
        if (_HwaQuilloIsPhyLoopbackBrrlEnabled(handle)) {
            *mode = HWA_LOOPBACK_PHY;
            return HWA_SUCCESS;
        }
    }
    if (_HwaQuilloIsYonnBoard(adapter->DeviceId)) {
        status = YonnReading(handle, mode);
        if (status != HWA_SUCCESS || *mode != HWA_LOOPBACK_NONE) {
            return status;
        }
    }
    if (Clause45PcsBoard(adapter->DeviceId)) {
        u16 value = 0;
        status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_PCS_DEVICE, kClause45PcsControl, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((value & QUILLO_YONN_PCS_LOOPBACK_BIT) != 0) {
            *mode = HWA_LOOPBACK_PCS;
            return HWA_SUCCESS;
        }
    }
    // A VSI context that cannot be read hides only the switch loopback: the MAC's bits still tell.
    if (SwitchLoopbackOn(handle)) {
        *mode = HWA_LOOPBACK_SWITCH;
    }
    // A MAC loopback bit overrides the switch loopback.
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
    if (hw->emulation_platform) {
        return _HwaQuilloSetFpgaMacLoopback(handle, mode);
    }
    const HwaQuilloToolsAqHold hold(handle);
    u32 version = 0;
    if (LoopbackVersion(handle, &version) != HWA_SUCCESS) {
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
    if (!CanSwitchTo(adapter, version, mode)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Loopback mode 0x%X is not supported on this device\n", mode);
        return FALSE;
    }
    if (mode != HWA_LOOPBACK_NONE && current != HWA_LOOPBACK_NONE &&
        !_HwaQuilloSetLoopbackMode(handle, HWA_LOOPBACK_NONE)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to reset Loopback mode to LPBK_NONE\n");
        return FALSE;
    }
    if (mode == HWA_LOOPBACK_NONE) {
        return UndoLoopback(handle, adapter, hw, version, current);
    }
    return EnableLoopback(handle, adapter, hw, version, mode);
}

HWA_STATUS _HwaQuilloSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    const u32 clearA = enable ? 0 : QUILLO_MAC_LINE_LOOPBACK_A_BIT;
    const u32 clearB = enable ? 0 : QUILLO_MAC_LINE_LOOPBACK_B_BIT;
    (void)_HwaModifyMacReg(handle, QUILLO_MAC_LINE_LOOPBACK_A, clearA,
                           enable ? QUILLO_MAC_LINE_LOOPBACK_A_BIT : 0);
    (void)_HwaModifyMacReg(handle, QUILLO_MAC_LINE_LOOPBACK_B, clearB,
                           enable ? QUILLO_MAC_LINE_LOOPBACK_B_BIT : 0);
    return HWA_SUCCESS;
}
