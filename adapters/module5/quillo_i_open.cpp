// Module 5 glue: the functions of the later operation groups that the adapter open runs — the firmware's
// recovery mode, the MSI-X window, the MAC type from the stored ids, the maximum packet size, the offload
// and link defaults, the external-PHY information and the PHY address table.
#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_link_cfg.h"
#include "quillo_mactypes.h"
#include "quillo_tools_aq.h"
#include "quillo_txrx.h"
#include "shared/quillo_aq_cmd.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_phy.h"
#include "shared/quillo_regs.h"
#include "winhwbus_i.h"

namespace {

// The frame size register counts the CRC.
constexpr u32 kFrameCrcBytes = 4;

// The offload capability word of the family.
constexpr u32 kOffloadCapabilities =
    HWA_OFFLOAD_IPV4_CHECKSUM | HWA_OFFLOAD_TCP_CHECKSUM | HWA_OFFLOAD_UDP_CHECKSUM |
    HWA_OFFLOAD_RX_CHECKSUM_BIT8 | HWA_OFFLOAD_RX_CHECKSUM_BIT9 | HWA_OFFLOAD_RX_CHECKSUM_BIT9_B |
    HWA_OFFLOAD_TSO | HWA_OFFLOAD_TIMESYNC | HWA_OFFLOAD_L4_HEADER_CHECKSUM | HWA_OFFLOAD_RX_OFFLOAD_BIT11 |
    HWA_OFFLOAD_FCOE | HWA_OFFLOAD_RSS | HWA_OFFLOAD_BIT27;
static_assert(kOffloadCapabilities == 0x09E120DDu, "the family's offload capability word");

// The default time-sync clock period: 1600 in unit 1.
constexpr u64 kDefaultClockPeriod = 1600;
constexpr s32 kDefaultClockUnit = 1;

// Default link settings.
constexpr u32 kDefaultForcedSpeedDuplex = 0x80;
constexpr u32 kEmulationSpeedDuplex = 0x20;
constexpr u32 kDefaultFecMode = 1;
constexpr u32 kYonnFecMode = 10;

struct RecoveryState {
    u32 State;
    u32 Mode;
};
// Firmware states that mean recovery, and the mode each reports.
constexpr RecoveryState kRecoveryStates[] = {
    {0x0Bu, 1u}, {0x0Cu, 2u}, {0x30u, 1u}, {0x31u, 2u}, {0x32u, 3u}, {0x33u, 4u},
};
constexpr u32 kNotInRecovery = 0;

struct PhyTypeRow {
    u16 DeviceId;
    u32 Type;
};
// External PHY type codes by board.
constexpr PhyTypeRow kPhyTypes[] = {
    {QUILLO_DEV_ID_AQUANTIA_PHY, 0x13u}, {QUILLO_DEV_ID_BCM_PHY, 0x13u},
    {QUILLO_DEV_ID_BIRREL_PHY_A, 0x13u}, {QUILLO_DEV_ID_BIRREL_PHY_B, 0x13u},
    {QUILLO_DEV_ID_COPPER_PHY, 0x12u},   {QUILLO_DEV_ID_CORTINA_PHY, 3u},
    {QUILLO_DEV_ID_YONN_PHY_A, 0x1Fu},   {QUILLO_DEV_ID_YONN_PHY_B, 0x1Fu},
};

// The MDIO port mode in which the I2C parameter registers of all four ports get bits 7:5 at open.
constexpr u32 kI2cMdioPortMode = 2;

} // namespace

// ---- firmware recovery mode -------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloGetFirmwareRecoveryMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 value = 0;
    if (adapter->ExclusiveResources) {
        // The operating system holds the register BAR: the firmware reads the register for us, on the Tools
        // queue held for the command once the admin queue runs (before, the command cannot go out at all).
        auto read = [&](quillo_hw* hw) {
            u64 wide = 0;
            if (quillo_aq_debug_read_register(hw, QUILLO_FW_STATE, &wide, NULL) != QUILLO_STATUS_OK) {
                return HWA_ADMIN_QUEUE_COMMAND_FAILED;
            }
            value = static_cast<u32>(wide);
            return HWA_SUCCESS;
        };
        const HWA_STATUS status = iface->head.access.AdminQueueRunning ? _HwaQuilloWithToolsAq(handle, read)
                                                                       : read(&iface->head.hw);
        if (status != HWA_SUCCESS) {
            return status;
        }
    } else {
        (void)HwaReadMacRegister32(handle, QUILLO_FW_STATE, &value);
    }
    const u32 state = (value >> QUILLO_FW_STATE_SHIFT) & QUILLO_FW_STATE_MASK;
    *mode = kNotInRecovery;
    for (const RecoveryState& row : kRecoveryStates) {
        if (row.State == state) {
            *mode = row.Mode;
        }
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaQuilloIsInRecoveryMode(HWA_ADAPTER_HANDLE handle) {
    u32 mode = kNotInRecovery;
    if (_HwaQuilloGetFirmwareRecoveryMode(handle, &mode) != HWA_SUCCESS) {
        return FALSE;
    }
    return mode != kNotInRecovery ? TRUE : FALSE;
}

// ---- MSI-X window and MAC type
// ------------------------------------------------------------------------------

void _HwaQuilloMapMsixTable(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || device == NULL) {
        return;
    }
    adapter->MsixWindowPhysical = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);
    if (adapter->MsixWindowPhysical == 0 || adapter->MsixWindow != NULL) {
        return;
    }
    const u32 size = _HwaQuilloGetMsixTableSize(handle);
    u32 granted = size;
    if (HwaMmapAddress(&adapter->MsixWindow, adapter->MsixWindowPhysical, &granted) != HWA_SUCCESS) {
        adapter->MsixWindow = NULL;
    } else if (granted < size && adapter->MsixWindow != NULL) {
        // The table operations reach up to the table's size: a shorter window is no window.
        (void)HwaUnmapAddress(adapter->MsixWindow, adapter->MsixWindowPhysical, granted);
        adapter->MsixWindow = NULL;
    }
}

BOOLEAN _HwaQuilloRefreshMacType(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    PCI_DEVICE header = _HwaPciHeaderOf(adapter);
    adapter->MacType = _HwaQuilloGetMacTypeFromSharedCode(&header);
    return adapter->MacType != HWA_QUILLO_MAC_NONE ? TRUE : FALSE;
}

// ---- transmit/receive defaults
// ---------------------------------------------------------------------------------

u32 _HwaQuilloUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    // No frame is larger than the buffers that take it.
    const u32 limit = _HwaQuilloQueueBufferSize();
    // A frame size below the CRC wraps to a huge value and leaves the buffer limit in force.
    const u32 frame =
        (_HwaReadMacReg(handle, QUILLO_MAC_FRAME_SIZE) >> QUILLO_MAC_FRAME_SIZE_SHIFT) - kFrameCrcBytes;
    adapter->MaxPacketSize = frame < limit ? frame : limit;
    return adapter->MaxPacketSize;
}

HWA_STATUS _HwaQuilloUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    adapter->OffloadCapabilities = kOffloadCapabilities;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSetDefaultTimesyncConfiguration(HWA_ADAPTER_HANDLE handle) {
    HWA_TIMESYNC_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    config.Mode = 0;
    config.ClockPeriod.Value = kDefaultClockPeriod;
    config.ClockPeriod.Unit = kDefaultClockUnit;
    return HwaSetTimesyncConfiguration(handle, &config);
}

HWA_STATUS _HwaQuilloSetOffloadDefaults(HWA_ADAPTER_HANDLE handle) {
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_TSO)) {
        (void)_HwaSetDefaultTsoMss(handle);
    }
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_TIMESYNC)) {
        return _HwaQuilloSetDefaultTimesyncConfiguration(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSetDefaultLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->LoopbackMode = 0;
    settings->ForcedSpeedDuplex = kDefaultForcedSpeedDuplex;
    settings->AutoNegEnabled = 1;
    settings->Flag = 1;
    settings->FecMode = _HwaQuilloIsYonnBoard(adapter->DeviceId) ? kYonnFecMode : kDefaultFecMode;
    if (iface->head.hw.emulation_platform) {
        settings->AutoNegAdvertisedSpeedDuplex = kEmulationSpeedDuplex;
    } else {
        u32 capabilities = 0;
        (void)HwaGetLinkCapabilities(handle, &capabilities);
        settings->AutoNegAdvertisedSpeedDuplex = capabilities;
        settings->ForcedSpeedDuplex = capabilities;
        // A PHY that does not negotiate is given its speeds forced.
        quillo_phy_capabilities abilities;
        quillo_hw* hw = &iface->head.hw;
        if (quillo_aq_get_phy_capabilities(hw, FALSE, TRUE, &abilities, NULL) != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "ERROR: Cannot get PHY abilities - AQ cmd failed 0x%X\n",
                                hw->aq.asq_last_status);
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
        } else if ((abilities.abilities & QUILLO_PHY_ABILITY_AN_ENABLED) == 0) {
            settings->AutoNegEnabled = 0;
        }
    }
    _HwaPrintLinkSettings(HWA_DEBUG_MEDIA, "_HwaQuilloSetDefaultLinkSettings - link settings:\n", settings);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " FecMode                      = 0x%X\n", settings->FecMode);
    return status;
}

// ---- external PHY information and the PHY address table
// -----------------------------------------------------

HWA_STATUS _HwaQuilloGetExternalPhyType(HWA_ADAPTER_HANDLE handle, u32* type) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || type == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    for (const PhyTypeRow& row : kPhyTypes) {
        if (row.DeviceId == adapter->DeviceId) {
            *type = row.Type;
            return HWA_SUCCESS;
        }
    }
    return HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloGetExternalPhyAddress(HWA_ADAPTER_HANDLE handle, u8 mdioPort, u8 port, u32* address) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL || address == NULL || mdioPort >= HWA_QUILLO_PHY_PORTS ||
        port >= HWA_QUILLO_PHY_PORTS) {
        return HWA_PARAMETER_INVALID;
    }
    // The shared code reads the select register of the MDIO port it keeps; the argument is only bounded.
    *address = quillo_get_phy_address(&iface->head.hw, port);
    return HWA_SUCCESS;
}

u32 _HwaQuilloGetPhyAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return 0;
    }
    bool empty = true;
    for (u32 address : iface->PhyAddresses) {
        empty = empty && address == 0;
    }
    if (empty) {
        const u8 mdioPort = static_cast<u8>(iface->head.hw.func_caps.mdio_port_num);
        for (u32 i = 0; i < HWA_QUILLO_PHY_PORTS; i++) {
            (void)_HwaQuilloGetExternalPhyAddress(handle, mdioPort, static_cast<u8>(i),
                                                  &iface->PhyAddresses[i]);
        }
    }
    return iface->PhyAddresses[iface->CurrentPhyIndex % HWA_QUILLO_PHY_PORTS];
}

HWA_STATUS _HwaQuilloSetPhyAddress(HWA_ADAPTER_HANDLE handle, u32 address) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    for (u32 i = 0; i < HWA_QUILLO_PHY_PORTS; i++) {
        if (iface->PhyAddresses[i] == address) {
            iface->CurrentPhyIndex = static_cast<u8>(i);
            return HWA_SUCCESS;
        }
    }
    return HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloFillExternalPhyInfo(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    iface->ExternalPhyInfoValid = 0;
    if (iface->head.hw.func_caps.mdio_port_mode == kI2cMdioPortMode) {
        for (u32 port = 0; port < HWA_QUILLO_PHY_PORTS; port++) {
            (void)_HwaModifyMacReg(handle, QUILLO_I2C_PARAMS + 4 * port, 0, QUILLO_I2C_PARAMS_OPEN_BITS);
        }
    }
    const HWA_STATUS status = _HwaQuilloGetExternalPhyType(handle, &iface->ExternalPhyType);
    if (status != HWA_SUCCESS) {
        return status;
    }
    (void)HwaGetPhyAddress(handle);
    iface->CurrentPhyIndex = static_cast<u8>(HwaGetPortNumber(handle));
    iface->ExternalPhyId = HWA_QUILLO_PHY_ID_UNREAD;
    iface->ExternalPhyInfoValid = 1;
    return HWA_SUCCESS;
}
