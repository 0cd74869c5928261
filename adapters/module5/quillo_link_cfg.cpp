// Module 5 glue: link reset, link settings and link capabilities (quillo_link_cfg.h).
#include "quillo_link_cfg.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_tools_aq.h"
#include "quillo_link_mode.h"
#include "quillo_loopback.h"
#include "quillo_mactypes.h"
#include "shared/quillo_adminq.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_link.h"
#include "shared/quillo_regs.h"

namespace {

// Library speed bits and the firmware's link-speed bit of each. Capabilities report the first library bit
// of a row; a link reset takes either.
struct SpeedRow {
    u32 Library;
    u32 AlsoLibrary;
    u8 Firmware;
};
constexpr SpeedRow kSpeeds[] = {
    {HWA_LINK_100_FULL, HWA_LINK_100_HALF, QUILLO_LINK_SPEED_100MB},
    {HWA_LINK_1000_FULL, 0, QUILLO_LINK_SPEED_1GB},
    {HWA_LINK_10G_FULL, 0, QUILLO_LINK_SPEED_10GB},
    {HWA_LINK_20G_FULL, 0, QUILLO_LINK_SPEED_20GB},
    {HWA_LINK_40G_FULL, 0, QUILLO_LINK_SPEED_40GB},
    {HWA_LINK_2500_FULL, 0, QUILLO_LINK_SPEED_2_5GB},
    {HWA_LINK_5000_FULL, 0, QUILLO_LINK_SPEED_5GB},
    {HWA_LINK_25G_FULL, 0, QUILLO_LINK_SPEED_25GB},
};

// ResetLink's "the port's top speed": 40 Gb/s on a 40-gigabit port, else 25 Gb/s on the Yonn boards, else
// 10 Gb/s.
constexpr u32 kTopSpeed = 0x8000;

// What the emulation platform can run: 100 Mb/s and 1000 Mb/s full duplex.
constexpr u32 kEmulationCapabilities = HWA_LINK_100_FULL | HWA_LINK_1000_FULL;

// Flow-control modes of the link settings.
constexpr u32 kFlowControlNone = 0;
constexpr u32 kFlowControlRx = 1;
constexpr u32 kFlowControlTx = 2;
constexpr u32 kFlowControlFull = 3;

// GetLinkCapabilities: the settle time before asking, the asks and the waits between them.
constexpr u32 kCapabilitiesSettleMs = 10;
constexpr u32 kCapabilitiesTries = 5;
constexpr u32 kCapabilitiesFirstRetryMs = 100;

constexpr u32 kFirmware60Major = 6;

bool Has(u32 value, u32 bits) {
    return (value & bits) == bits;
}

bool DirectAttach(HWA_ADAPTER_HANDLE handle) {
    return HwaGetMediaType(handle) == HWA_MEDIA_DIRECT_ATTACH;
}

// A link-speed byte that names exactly one speed.
bool SingleSpeed(u8 speeds) {
    return speeds != 0 && (speeds & (speeds - 1)) == 0;
}

// Read-modify-write of a per-port flow-control register through the firmware; the results are not
// checked: a register the firmware refuses leaves the pause setting as it was.
void UpdatePortRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 clear, u32 set) {
    const u32 offset = reg + _HwaQuilloPortRegisterOffset(handle);
    u32 value = 0;
    (void)_HwaQuilloReadMacRegister32Aq(handle, offset, &value);
    (void)_HwaQuilloWriteMacRegister32Aq(handle, offset, (value & ~clear) | set);
}

// Programs the pause registers for a flow-control mode; the ability bits the configuration takes.
u8 ApplyFlowControl(HWA_ADAPTER_HANDLE handle, u32 mode) {
    u8 abilities = 0;
    if (mode == kFlowControlNone) {
        UpdatePortRegister(handle, QUILLO_PRTDCB_TX_PAUSE, QUILLO_TX_PAUSE_MASK, 0);
        const u32 offset = _HwaQuilloPortRegisterOffset(handle);
        (void)_HwaQuilloWriteMacRegister32Aq(handle, QUILLO_PRTDCB_RX_PAUSE + offset, 0);
        (void)_HwaQuilloWriteMacRegister32Aq(handle, QUILLO_PRTDCB_FC_REFRESH + offset, 0);
    }
    if (mode == kFlowControlTx || mode == kFlowControlFull) {
        UpdatePortRegister(handle, QUILLO_PRTDCB_TX_PAUSE, QUILLO_TX_PAUSE_MASK, QUILLO_TX_PAUSE_ON);
        abilities |= QUILLO_PHY_ABILITY_PAUSE_TX;
    }
    if (mode == kFlowControlRx || mode == kFlowControlFull) {
        UpdatePortRegister(handle, QUILLO_PRTDCB_RX_PAUSE, QUILLO_RX_PAUSE_OFF, QUILLO_RX_PAUSE_ON);
        abilities |= QUILLO_PHY_ABILITY_PAUSE_RX;
    }
    return abilities;
}

// The PHY's current capability record; asked again for the PHY's own view when the current one names no
// PHY type.
bool ReadCapabilitiesForReset(quillo_hw* hw, quillo_phy_capabilities* caps) {
    if (quillo_aq_get_phy_capabilities(hw, FALSE, FALSE, caps, NULL) != QUILLO_STATUS_OK) {
        return false;
    }
    if (caps->phy_type == 0 && caps->phy_type_ext == 0 &&
        quillo_aq_get_phy_capabilities(hw, FALSE, TRUE, caps, NULL) != QUILLO_STATUS_OK) {
        return false;
    }
    return true;
}

// Whether the PHY can negotiate. The configuration in effect is not enough: this reset clears its
// autonegotiation bit on the firmware that negotiates by itself, so a later reset asks the PHY's own view.
bool PhyNegotiates(quillo_hw* hw, const quillo_phy_capabilities& current) {
    if ((current.abilities & QUILLO_PHY_ABILITY_AN_ENABLED) != 0) {
        return true;
    }
    quillo_phy_capabilities own;
    return quillo_aq_get_phy_capabilities(hw, FALSE, TRUE, &own, NULL) == QUILLO_STATUS_OK &&
           (own.abilities & QUILLO_PHY_ABILITY_AN_ENABLED) != 0;
}

// Steps of the reset that build and send the configuration; the status reached.
HWA_STATUS ConfigureLink(HWA_ADAPTER_HANDLE handle, quillo_hw* hw, const HWA_LINK_SETTINGS* s) {
    if (s->LoopbackMode == HWA_LOOPBACK_NONE ||
        (s->LoopbackMode == HWA_LOOPBACK_MAC && _HwaQuilloIsLinkFirmware60(handle))) {
        if (!_HwaQuilloSetLoopbackMode(handle, s->LoopbackMode)) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to set Loopback mode = 0x%X\n",
                                s->LoopbackMode);
            return HWA_ADAPTER_RESET_FAILED;
        }
    }
    u32 capabilities = 0;
    HWA_STATUS status = HwaGetLinkCapabilities(handle, &capabilities);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to get link capabilities\n");
        return status;
    }
    quillo_phy_capabilities caps;
    if (!ReadCapabilitiesForReset(hw, &caps)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to get PHY capabilities\n");
        return HWA_ADAPTER_RESET_FAILED;
    }

    u8 abilities = caps.abilities;
    u32 speeds = 0;
    if ((u8)s->AutoNegEnabled == 1) {
        abilities |= QUILLO_PHY_ABILITY_AN_ENABLED | QUILLO_PHY_ABILITY_LINK_ENABLED;
        speeds = s->AutoNegAdvertisedSpeedDuplex;
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Autoneg link reset\n");
        if ((speeds & ~capabilities) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "AutoNeg an unsupported speed\n");
        }
    } else {
        abilities = (u8)((abilities & ~QUILLO_PHY_ABILITY_AN_ENABLED) | QUILLO_PHY_ABILITY_LINK_ENABLED);
        speeds = s->ForcedSpeedDuplex;
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forced link reset\n");
        if ((speeds & ~capabilities) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forcing an unsupported speed\n");
        }
    }
    abilities &= (u8)~QUILLO_PHY_ABILITY_PAUSE_MASK;
    abilities |= ApplyFlowControl(handle, s->AutoNegAdvertisedFlowControl);

    quillo_phy_config config;
    quillo_phy_config_from_capabilities(&caps, abilities, &config);
    config.fec_config = _HwaQuilloFecConfigByte(caps.fec_cfg, s->FecMode);
    config.link_speed = _HwaQuilloFirmwareLinkSpeeds(handle, speeds);
    if (_HwaQuilloIsLinkFirmware60(handle)) {
        // This firmware negotiates only what the PHY negotiates: a PHY without it takes one speed.
        if (!SingleSpeed(config.link_speed) && !PhyNegotiates(hw, caps)) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: \n");
            return HWA_ADAPTER_RESET_FAILED;
        }
        config.abilities &= (u8)~QUILLO_PHY_ABILITY_AN_ENABLED;
    }

    if (hw->dev_caps.flex10_enable == 1) {
        HwaMaskedDebugPrint(HWA_DEBUG_ALL, "Speed & duplex settings are not available in current mode\n");
        status = HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    } else {
        config.abilities |= QUILLO_PHY_ABILITY_ATOMIC_LINK;
        if (quillo_aq_set_phy_config(hw, &config, NULL) != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: AQ set link settings failed\n");
            return HWA_ADAPTER_RESET_FAILED;
        }
    }
    if (s->LoopbackMode != HWA_LOOPBACK_NONE && !_HwaQuilloSetLoopbackMode(handle, s->LoopbackMode)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Failed to set Loopback mode = 0x%X\n", s->LoopbackMode);
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return status;
}

// A partition's loopback: the switch loopback goes on when asked for, and off when the settings ask for none
// while it is on; every other mode would change the shared link and is left to the firmware.
HWA_STATUS PartitionSwitchLoopback(HWA_ADAPTER_HANDLE handle, u32 mode) {
    u32 current = HWA_LOOPBACK_NONE;
    if (mode == HWA_LOOPBACK_NONE && (_HwaQuilloGetLoopbackMode(handle, &current) != HWA_SUCCESS ||
                                      current != HWA_LOOPBACK_SWITCH)) {
        return HWA_SUCCESS;
    }
    if (mode != HWA_LOOPBACK_SWITCH && mode != HWA_LOOPBACK_NONE) {
        return HWA_SUCCESS;
    }
    if (!_HwaQuilloSetLoopbackMode(handle, mode)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Cannot set Loopback = 0x%X\n", mode);
        return HWA_ADAPTER_RESET_FAILED;
    }
    return HWA_SUCCESS;
}

} // namespace

quillo_hw* _HwaQuilloLinkHw(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    return iface != NULL ? &iface->head.hw : NULL;
}

BOOLEAN _HwaQuilloIsYonnBoard(u16 deviceId) {
    return deviceId == QUILLO_DEV_ID_YONN_PHY_A || deviceId == QUILLO_DEV_ID_YONN_PHY_B ? TRUE : FALSE;
}

u32 _HwaQuilloPortRegisterOffset(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL || HwaGetNvmProgrammingMode(handle) != 0 || iface->head.access.DebugFirmware == 1) {
        return 0;
    }
    return 4u * iface->head.hw.port;
}

BOOLEAN _HwaQuilloIsLinkFirmware60(HWA_ADAPTER_HANDLE handle) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    const quillo_hw* hw = _HwaQuilloLinkHw(handle);
    return adapter != NULL && hw != NULL &&
                   _HwaQuilloMacHas(adapter->MacType, HWA_QUILLO_CAP_FIRST_GENERATION_LINK) &&
                   hw->aq.fw_maj_ver >= kFirmware60Major
               ? TRUE
               : FALSE;
}

u8 _HwaQuilloFirmwareLinkSpeeds(HWA_ADAPTER_HANDLE handle, u32 speeds) {
    u8 firmware = 0;
    for (const SpeedRow& row : kSpeeds) {
        if ((speeds & (row.Library | row.AlsoLibrary)) == 0) {
            continue;
        }
        if (row.Firmware == QUILLO_LINK_SPEED_1GB && DirectAttach(handle)) {
            continue;
        }
        firmware |= row.Firmware;
    }
    if ((speeds & kTopSpeed) != 0) {
        const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
        const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
        if (iface != NULL && iface->LinkFlag == 1) {
            firmware |= QUILLO_LINK_SPEED_40GB;
        } else if (adapter != NULL && _HwaQuilloIsYonnBoard(adapter->DeviceId)) {
            firmware |= QUILLO_LINK_SPEED_25GB;
        } else {
            firmware |= QUILLO_LINK_SPEED_10GB;
        }
    }
    return firmware;
}

u8 _HwaQuilloFecConfigByte(u8 recordFec, u32 fecModes) {
    u8 fec = recordFec & (u8)~QUILLO_PHY_FEC_REQUESTS;
    if (Has(fecModes, HWA_QUILLO_FEC_AUTO) || Has(fecModes, HWA_QUILLO_FEC_KR | HWA_QUILLO_FEC_RS)) {
        fec |= QUILLO_PHY_FEC_REQUEST_AUTO;
    } else if (Has(fecModes, HWA_QUILLO_FEC_KR)) {
        fec |= QUILLO_PHY_FEC_REQUEST_KR;
    } else if (Has(fecModes, HWA_QUILLO_FEC_RS)) {
        fec |= QUILLO_PHY_FEC_REQUEST_RS;
    }
    return fec;
}

HWA_STATUS _HwaQuilloResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings,
                               HWA_LINK_STATE* state) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_LINK, "Entering %s\n", "_HwaQuilloResetLink");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (adapter == NULL || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The configuration is a sequence of firmware commands: the queue stays held between them (where it
    // cannot be held, each command takes it as before).
    const HwaQuilloToolsAqHold hold(handle);
    HWA_STATUS status = HWA_SUCCESS;
    HWA_LINK_SETTINGS* work = NULL;
    if (hw->dev_caps.npar_enable == 1) {
        // A partitioned port's link belongs to the firmware; the loopback through the switch is its own
        // VSI's, and the only loop a partition's frames can take.
        if (settings != NULL) {
            status = PartitionSwitchLoopback(handle, settings->LoopbackMode);
        }
    } else if ((work = static_cast<HWA_LINK_SETTINGS*>(
                    HwaAllocateMemory(sizeof(*work), __FILE__, __LINE__))) == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else if (_HwaQuilloMacHas(adapter->MacType, HWA_QUILLO_CAP_FIRST_GENERATION_LINK) &&
               hw->emulation_platform && hw->dev_caps.flex10_enable == 0 && settings != NULL) {
        // The emulation platform has no PHY to configure: only the loopback applies.
        if (!_HwaQuilloSetLoopbackMode(handle, settings->LoopbackMode)) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "ERROR: Cannot set Loopback = 0x%X\n",
                                settings->LoopbackMode);
            status = HWA_ADAPTER_RESET_FAILED;
        }
    } else {
        (void)_HwaQuilloHasLinkStatusChanged(handle);
        if (settings != NULL) {
            std::memcpy(&adapter->LinkSettings, settings, sizeof(adapter->LinkSettings));
            _HwaPrintLinkSettings(HWA_DEBUG_LINK, "HwaQuilloResetLink - New specified settings:\n", settings);
            std::memcpy(work, settings, sizeof(*work));
        } else {
            (void)HwaGetLinkSettings(handle, work);
        }
        status = ConfigureLink(handle, hw, work);
    }
    if (state != NULL) {
        (void)HwaGetLinkState(handle, state);
    }
    if (work != NULL) {
        HwaFreeMemory(work, __FILE__, __LINE__);
    }
    return status;
}

HWA_STATUS _HwaQuilloGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    return _HwaCopyAdapterLinkSettings(handle, settings);
}

BOOLEAN _HwaQuilloHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (hw == NULL || hw->emulation_platform) {
        return FALSE;
    }
    BOOLEAN changed = FALSE;
    const u32 takes = (u32)hw->aq.num_arq_entries + 1;
    for (u32 i = 0; i < takes; i++) {
        quillo_arq_event event;
        std::memset(&event, 0, sizeof(event));
        u16 pending = 0;
        if (quillo_clean_arq_element(hw, &event, &pending) != QUILLO_STATUS_OK) {
            break;
        }
        if (event.desc.opcode == QUILLO_AQC_GET_LINK_INFO) {
            changed = TRUE;
        }
        if (pending == 0) {
            break;
        }
    }
    return changed;
}

HWA_STATUS _HwaQuilloGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (capabilities == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (hw->emulation_platform) {
        *capabilities = kEmulationCapabilities;
        return HWA_SUCCESS;
    }
    HwaDelayMilliseconds(kCapabilitiesSettleMs);
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    quillo_phy_capabilities caps;
    quillo_status_code asked = quillo_aq_get_phy_capabilities(hw, FALSE, TRUE, &caps, NULL);
    // A PHY that cannot answer yet (code 5) is asked again, waiting twice as long each time.
    u32 waitMs = kCapabilitiesFirstRetryMs;
    for (u32 tries = 1; tries < kCapabilitiesTries && asked == QUILLO_STATUS_UNSUPPORTED_OPERATION &&
                        hw->aq.asq_last_status == QUILLO_AQ_RC_EIO;
         tries++) {
        HwaDelayMilliseconds(waitMs);
        waitMs *= 2;
        asked = quillo_aq_get_phy_capabilities(hw, FALSE, TRUE, &caps, NULL);
    }
    if (asked != QUILLO_STATUS_OK) {
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    } else {
        u32 set = 0;
        for (const SpeedRow& row : kSpeeds) {
            if ((caps.link_speed & row.Firmware) == 0) {
                continue;
            }
            if (row.Firmware == QUILLO_LINK_SPEED_1GB && DirectAttach(handle)) {
                continue;
            }
            if (row.Firmware == QUILLO_LINK_SPEED_10GB) {
                // The 25-gigabit cables report 10 Gb/s they cannot run.
                (void)quillo_update_link_info(hw);
                if (hw->link_info.phy_type == QUILLO_PHY_TYPE_25GBASE_AOC ||
                    hw->link_info.phy_type == QUILLO_PHY_TYPE_25GBASE_ACC) {
                    continue;
                }
            }
            set |= row.Library;
        }
        *capabilities = set;
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}
