// The 10-gigabit adapter module's entry: the library MAC types, opening and releasing a physical
// function, the register routes and the operation-table fill.
#include "tundro_i.h"

#include "tundro_bypass.h"
#include "tundro_control.h"
#include "tundro_eeprom.h"
#include "tundro_eeprom_detect.h"
#include "tundro_filters.h"
#include "tundro_secoffload.h"
#include "tundro_nvm_modules.h"
#include "tundro_eeprom_image.h"
#include "tundro_extphy.h"
#include "tundro_flash.h"
#include "tundro_flash_hostif.h"
#include "tundro_t104_flash.h"
#include "tundro_t105_flash.h"
#include "tundro_linkmode.h"
#include "tundro_link.h"
#include "tundro_loopback.h"
#include "tundro_nvm_addr.h"
#include "tundro_offload.h"
#include "tundro_phyops.h"
#include "tundro_rss.h"
#include "tundro_virt.h"
#include "tundro_stats.h"
#include "tundro_timesync.h"
#include "tundro_nvm_config.h"
#include "tundro_queues.h"
#include "tundro_resources.h"
#include "tundro_rev0.h"
#include "tundro_rx_filtering.h"
#include "tundro_rx.h"
#include "tundro_tx.h"

#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "extphy/aquantia_flash.h"
#include "extphy/birrel_phy.h"
#include "extphy/cortina_eeprom.h"
#include "device_priv_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_common.h"
#include "shared/tundro_mbx.h"
#include "shared/tundro_regs.h"
#include "winhwbus_i.h"
#include "winthread_i.h"

namespace {

bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

void PrintSplitAddress(u32 mask, const char* format, u64 address) {
    HwaMaskedDebugPrint(mask, format, static_cast<unsigned>(address >> 32),
                        static_cast<unsigned>(address & 0xFFFFFFFFu));
}

// The release steps, each taken only for what exists. Used by the release operation and by a failed
// initialisation, which the device layer gives back without calling the family again; a failed one
// never started the hardware, so it is not stopped.
void FreeAdapterResources(HWA_ADAPTER_STRUCTURE* adapter, bool stopHardware) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (stopHardware && iface != NULL && HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Stopping adapter\n");
        if (adapter->Functions.StopAdapter != NULL) {
            (void)adapter->Functions.StopAdapter(adapter);
        }
        HwaDelayMilliseconds(10);
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Resetting adapter\n");
        (void)HwaResetAdapter(adapter);
        tundro_write_reg(&iface->hw, TUNDRO_CTRL_EXT,
                         tundro_read_reg(&iface->hw, TUNDRO_CTRL_EXT) & ~TUNDRO_CTRL_EXT_DRV_LOAD);
    }

    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    if (iface != NULL) {
        if (adapter->Functions.FreeTransmitResources != NULL) {
            (void)adapter->Functions.FreeTransmitResources(adapter);
        }
        if (adapter->Functions.FreeReceiveResources != NULL) {
            (void)adapter->Functions.FreeReceiveResources(adapter);
        }
    }
    if (adapter->FiveTupleConfig.Table != NULL) {
        HwaFreeMemory(adapter->FiveTupleConfig.Table, __FILE__, __LINE__);
        adapter->FiveTupleConfig.Table = NULL;
    }
    if (adapter->StreamsortConfig.Table != NULL) {
        HwaFreeMemory(adapter->StreamsortConfig.Table, __FILE__, __LINE__);
        adapter->StreamsortConfig.Table = NULL;
    }
    if (iface != NULL) {
        if (iface->tx_queues != NULL) {
            HwaFreeMemory(iface->tx_queues, __FILE__, __LINE__);
            iface->tx_queues = NULL;
        }
        if (iface->rx_queues != NULL) {
            HwaFreeMemory(iface->rx_queues, __FILE__, __LINE__);
            iface->rx_queues = NULL;
        }
    }

    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping register set\n");
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              adapter->RegisterSpaceBytes);
        adapter->RegisterWindow = NULL;
    }
    if (adapter->MsixWindow != NULL) {
        (void)HwaUnmapAddress(adapter->MsixWindow, adapter->MsixWindowPhysical, HWA_TUNDRO_MSIX_WINDOW_BYTES);
        adapter->MsixWindow = NULL;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping flash BAR\n");
    _HwaUnmapFlashWindow(adapter);

    if (adapter->IpSecConfig.SaTable != NULL) {
        HwaFreeMemory(adapter->IpSecConfig.SaTable, __FILE__, __LINE__);
        adapter->IpSecConfig.SaTable = NULL;
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freed IpSec Sa Info structures.\n");
    }

    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing Adapter Interface\n");
    if (iface != NULL) {
        HwaFreeMemory(iface, __FILE__, __LINE__);
        adapter->FamilyRecord = NULL;
    }

    if (adapter->PciIoAddressRegister != 0) {
        HwaUninitializeSpinLock(&adapter->PciIoLock);
        adapter->PciIoAddressRegister = 0;
        adapter->PciIoDataRegister = 0;
        adapter->PciIoEnableBit = 0;
    }
}

// The register route when the memory window is missing or another route was asked for: the
// configuration window first, then the I/O ports. The flags that worked are stored in the adapter.
HWA_STATUS FallBackRegisterAccess(HWA_ADAPTER_STRUCTURE* adapter, u32* flags) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                        "Device could not get mapped memory address or access CSR via PCI I/O or "
                        "Port I/O was forced\n");
    u32 trial = (*flags & ~HWA_INIT_FLAG_ROUTE_IO_PORT) | HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW;
    _HwaTundroInitializeFunctionTable(adapter, trial);
    if (HwaCheckCsrAccessViaIo(adapter) == TRUE) {
        adapter->InitFlags = trial;
        *flags = trial;
        return HWA_SUCCESS;
    }

    trial = (*flags & ~HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW) | HWA_INIT_FLAG_ROUTE_IO_PORT;
    _HwaTundroInitializeFunctionTable(adapter, trial);
    if (HwaCanAccessIoPorts() && adapter->IoBase != 0 &&
        HwaEnableIoPortAccess(adapter->IoBase) == HWA_SUCCESS) {
        adapter->InitFlags = trial;
        *flags = trial;
        return HWA_SUCCESS;
    }
    return HWA_ADAPTER_INIT_FAILED;
}

// Whether a write of the complement of register 0x5010 sticks (t104 with flash access); the register
// keeps its value.
void TestRegister5010(HWA_TUNDRO_ADAPTER_INTERFACE* iface) {
    tundro_hw* hw = &iface->hw;
    const u32 first = tundro_read_reg(hw, TUNDRO_REG_5010);
    tundro_write_reg(hw, TUNDRO_REG_5010, ~first);
    if (tundro_read_reg(hw, TUNDRO_REG_5010) != first) {
        hw->mac.reg_5010_writable = true;
        tundro_write_reg(hw, TUNDRO_REG_5010, first);
    }
}

// Everything of the initialisation after the family record exists; a failure returns at once.
HWA_STATUS InitializeAdapterSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_ADAPTER_INTERFACE* iface,
                                  HWA_DEVICE* device, u32 flags) {
    if (!_HwaTundroSetMacType(adapter)) {
        return HWA_ADAPTER_INIT_FAILED;
    }
    const u32 mac = _HwaTundroGetLibraryMacType(adapter);
    // Every register route of the family reaches the same space, whose size the MAC type gives; the
    // shared accessors hold to it.
    adapter->RegisterSpaceBytes = _HwaTundroRegisterSpaceBytes(mac);
    adapter->DeviceAnswers = _HwaTundroDeviceAnswers;

    if (HasFlag(flags, HWA_INIT_FLAG_PCI_COMMAND)) {
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, TRUE);
    }

    _HwaTundroMapRegisters(adapter, device, &adapter->RegisterWindow, &adapter->RegisterWindowPhysical);
    PrintSplitAddress(HWA_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                      adapter->RegisterWindowPhysical);
    _HwaTundroMapMsixTable(adapter, device);
    (void)HwaGetIoBaseAddressFromDevice(adapter, device, &adapter->IoBase);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Hardware Port I/O address: 0x%04x\n",
                        static_cast<unsigned>(adapter->IoBase));

    const bool baseDriver =
        HasFlag(flags, HWA_INIT_FLAG_FORCE_BASE_DRIVER) ||
        (adapter->ExclusiveResources == 1 && HasFlag(flags, HWA_INIT_FLAG_BASE_DRIVER_EXCL));
    if ((adapter->RegisterWindow == NULL || (flags & HWA_INIT_FLAG_ROUTE_MASK) != 0) && !baseDriver) {
        const HWA_STATUS status = FallBackRegisterAccess(adapter, &flags);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }

    _HwaTundroInitializeFunctionTable(adapter, flags);
    std::memset(iface->statistics, 0, sizeof(iface->statistics));
    _HwaTundroInstallLoopbackOperations(&iface->path_ops);
    _HwaTundroInstallOffloadOperations(&iface->path_ops);
    _HwaTundroInstallRev0Operations(&iface->path_ops);

    // EEPROM and flash go together from the t104 on.
    if (_HwaTundroMacHas(mac, HWA_TUNDRO_CAP_T104_CLASS) &&
        (HasFlag(flags, HWA_INIT_FLAG_EEPROM) || HasFlag(flags, HWA_INIT_FLAG_FLASH))) {
        flags |= HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_FLASH;
        adapter->InitFlags = flags;
    }

    tundro_hw* hw = &iface->hw;
    _HwaTundroResetHardwareRecord(adapter, hw);
    hw->fc.disable_fc_autoneg = true;
    hw->phy.downgear = TUNDRO_DOWNGEAR_OFF;
    hw->force_full_reset = true;

    // The shared code's results are not looked at here: a part whose set-up failed shows it later
    // through its operations.
    (void)tundro_init_shared_code(hw);
    if (hw->phy.ops.init != NULL) {
        (void)hw->phy.ops.init(hw);
    }
    tundro_init_mbx_params_pf(hw);
    hw->eeprom.semaphore_delay = 0;
    hw->allow_unsupported_sfp = true;

    if (HasFlag(flags, HWA_INIT_FLAG_FLASH) && mac == HWA_TUNDRO_MAC_T104) {
        TestRegister5010(iface);
    }

    _HwaTundroInitializeLinkSettings(adapter, &adapter->LinkSettings);
    std::memset(&adapter->FlashInfo, 0, sizeof(adapter->FlashInfo));
    (void)_HwaTundroStoreFlashAddress(adapter, device);
    if (HasFlag(flags, HWA_INIT_FLAG_FLASH)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Mapping the flash\n");
        _HwaTundroPrepareFlashAccess(adapter);
        (void)_HwaTundroMapAndIdFlash(adapter);
    }

    iface->tx_queue_count = tundro_get_num_of_tx_queues(hw);
    iface->rx_queue_count = tundro_get_num_of_rx_queues(hw);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n",
                        static_cast<int>(iface->tx_queue_count), static_cast<int>(iface->rx_queue_count));
    // Queue arrays that cannot be allocated stay empty; the data path refuses to work without them.
    if (iface->tx_queue_count != 0) {
        const u32 bytes = iface->tx_queue_count * static_cast<u32>(sizeof(HWA_TUNDRO_TX_QUEUE));
        iface->tx_queues = static_cast<HWA_TUNDRO_TX_QUEUE*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
        if (iface->tx_queues != NULL) {
            std::memset(static_cast<void*>(iface->tx_queues), 0, bytes);
        }
    }
    if (iface->rx_queue_count != 0) {
        const u32 bytes = iface->rx_queue_count * static_cast<u32>(sizeof(HWA_TUNDRO_RX_QUEUE));
        iface->rx_queues = static_cast<HWA_TUNDRO_RX_QUEUE*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
        if (iface->rx_queues != NULL) {
            std::memset(static_cast<void*>(iface->rx_queues), 0, bytes);
        }
    }

    _HwaTundroInstallQueuePathOperations(iface);

    const bool t101 = mac == HWA_TUNDRO_MAC_T101;
    iface->tx_fifo_mode = 0;
    iface->rx_fifo_mode = 0;
    iface->tx_packet_buffer_size = t101 ? 0x50000u : 0x28000u;
    if (_HwaTundroMacHas(mac, HWA_TUNDRO_CAP_T104_CLASS)) {
        iface->rx_packet_buffer_size = 0x60000u;
    }
    if (t101) {
        iface->pb_second_region_size = iface->tx_queue_count * 1024u;
        iface->pb_first_region_size = iface->rx_queue_count * 1024u;
    } else {
        iface->pb_second_region_size = 0x14000u;
        iface->pb_first_region_size = 0x870u;
    }

    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    adapter->MaxPacketSize =
        contiguous < HWA_TUNDRO_MAX_PACKET_SIZE ? contiguous : HWA_TUNDRO_MAX_PACKET_SIZE;

    if (HasFlag(flags, HWA_INIT_FLAG_TXRX)) {
        tundro_write_reg(hw, TUNDRO_CTRL_EXT,
                         tundro_read_reg(hw, TUNDRO_CTRL_EXT) | TUNDRO_CTRL_EXT_DRV_LOAD);
        (void)tundro_set_phy_power(hw, true);
    }

    (void)_HwaTundroUpdateOffloadCapabilities(adapter);
    if (HasFlag(flags, HWA_INIT_FLAG_TXRX)) {
        (void)_HwaTundroSetDefaultOffloadConfiguration(adapter);
    }
    _HwaTundroSetBypassSdpPins(adapter);
    if (_HwaTundroMacHas(mac, HWA_TUNDRO_CAP_SIDEBAND)) {
        adapter->SidebandAccess = TRUE;
    }
    (void)tundro_get_bus_info(hw);
    return HWA_SUCCESS;
}

} // namespace

// ---- the adapter object and its type ---------------------------------------------------------------------

void _HwaTundroResetHardwareRecord(HWA_ADAPTER_STRUCTURE* adapter, tundro_hw* hw) {
    std::memset(static_cast<void*>(hw), 0, sizeof(*hw));
    hw->hw_addr = adapter->RegisterWindow;
    hw->back = adapter;
    hw->adapter_stopped = true;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;
}

HWA_TUNDRO_ADAPTER_INTERFACE* _HwaTundroGetInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL ? static_cast<HWA_TUNDRO_ADAPTER_INTERFACE*>(adapter->FamilyRecord) : NULL;
}

HWA_TUNDRO_ADAPTER_INTERFACE* _HwaTundroInterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaTundroGetInterface(_HwaAdapterOf(handle));
}

tundro_hw* _HwaTundroHwOf(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    return iface != NULL ? &iface->hw : NULL;
}

u32 _HwaTundroGetLibraryMacType(const HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL ? static_cast<u32>(adapter->MacType) : 0;
}

BOOLEAN _HwaTundroAdapterHas(const HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_CAPABILITY capability) {
    return _HwaTundroMacHas(_HwaTundroGetLibraryMacType(adapter), capability);
}

// ---- claiming devices
// --------------------------------------------------------------------------------------

u32 _HwaTundroGetMacTypeFromSharedCode(tundro_hw* hw) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroGetMacTypeFromSharedCode\n");
    hw->mac.type = tundro_mac_unknown;
    if (hw->vendor_id != TUNDRO_VENDOR_ID) {
        return 0;
    }
    (void)tundro_set_mac_type(hw);
    return _HwaTundroLibraryMacTypeFromShared(hw->mac.type);
}

namespace {

// The MAC type of a set of PCI ids, through a scratch record; 0 when the record cannot be allocated.
u32 MacTypeOfIds(u16 vendor, u16 device, u8 revision, u16 subsystemVendor, u16 subsystem) {
    auto* hw = static_cast<tundro_hw*>(HwaAllocateMemory(sizeof(tundro_hw), __FILE__, __LINE__));
    if (hw == NULL) {
        return 0;
    }
    std::memset(static_cast<void*>(hw), 0, sizeof(*hw));
    hw->device_id = device;
    hw->revision_id = revision;
    hw->vendor_id = vendor;
    hw->subsystem_device_id = subsystem;
    hw->subsystem_vendor_id = subsystemVendor;
    const u32 type = _HwaTundroGetMacTypeFromSharedCode(hw);
    HwaFreeMemory(hw, __FILE__, __LINE__);
    return type;
}

} // namespace

u32 _HwaTundroGetMacTypeFromPci(PCI_DEVICE* header) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroGetMacTypeFromPci\n");
    if (header == NULL) {
        return 0;
    }
    return MacTypeOfIds(header->VendorId, header->DeviceId, header->RevisionId, header->SubsystemVendorId,
                        header->SubsystemId);
}

BOOLEAN _HwaTundroIsDeviceSupported(PCI_DEVICE* header) {
    return _HwaTundroGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

BOOLEAN _HwaTundroSetMacType(HWA_ADAPTER_STRUCTURE* adapter) {
    auto* hw = static_cast<tundro_hw*>(HwaAllocateMemory(sizeof(tundro_hw), __FILE__, __LINE__));
    if (hw == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "tundro_hw mem allocation failed!");
        return FALSE;
    }
    std::memset(static_cast<void*>(hw), 0, sizeof(*hw));
    hw->device_id = adapter->DeviceId;
    hw->revision_id = adapter->RevisionId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    adapter->MacType = _HwaTundroGetMacTypeFromSharedCode(hw);
    HwaFreeMemory(hw, __FILE__, __LINE__);
    return adapter->MacType != 0 ? TRUE : FALSE;
}

BOOLEAN _HwaTundroIsVfDeviceId(u16 deviceId) {
    // Every virtual function of the family: the t106_a's second id included, which opens and is reset
    // like its twin.
    switch (deviceId) {
    case TUNDRO_DEV_ID_T102_VF_1:
    case TUNDRO_DEV_ID_T102_VF_2:
    case TUNDRO_DEV_ID_T104_VF_1:
    case TUNDRO_DEV_ID_T104_VF_2:
    case TUNDRO_DEV_ID_T105_VF_1:
    case TUNDRO_DEV_ID_T105_VF_2:
    case TUNDRO_DEV_ID_T106_X_VF_1:
    case TUNDRO_DEV_ID_T106_X_VF_2:
    case TUNDRO_DEV_ID_T106_A_VF_1:
    case TUNDRO_DEV_ID_T106_A_VF_2:
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- opening and releasing
// ---------------------------------------------------------------------------------

HWA_STATUS _HwaTundroInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    (void)location;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering _HwaTundroInitializeAdapter\n");
    if (device == NULL || handle == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 flags = initFlags;
    if (_HwaTundroIsVfDeviceId(device->DeviceId)) {
        flags &= 0xFFu;
    }
    if (HasFlag(flags, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW) && HasFlag(flags, HWA_INIT_FLAG_ROUTE_IO_PORT)) {
        return HWA_PARAMETER_INVALID;
    }

    auto* iface = static_cast<HWA_TUNDRO_ADAPTER_INTERFACE*>(
        HwaAllocateMemory(sizeof(HWA_TUNDRO_ADAPTER_INTERFACE), __FILE__, __LINE__));
    if (iface == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(static_cast<void*>(iface), 0, sizeof(*iface));
    adapter->FamilyRecord = iface;

    const HWA_STATUS status = InitializeAdapterSteps(adapter, iface, device, flags);
    if (status != HWA_SUCCESS) {
        // The device layer gives a failed adapter back without calling the family again: what was built
        // so far (record, mappings, spin lock) goes here.
        FreeAdapterResources(adapter, false);
    }
    return status;
}

HWA_STATUS _HwaTundroReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    FreeAdapterResources(adapter, true);
    return HWA_SUCCESS;
}

void _HwaTundroMapRegisters(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, void** window,
                            u64* physical) {
    const u32 length = adapter->RegisterSpaceBytes;
    *physical = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    if (*window != NULL || *physical == 0) {
        return;
    }
    // A window shorter than the register space would let offsets the route accepts run past it.
    if (HwaMmapWholeWindow(window, *physical, length) != HWA_SUCCESS) {
        *physical = 0;
    } else if (_HwaTundroTestRegisterAccess(adapter) != HWA_SUCCESS) {
        (void)HwaUnmapAddress(*window, *physical, length);
        *window = NULL;
        *physical = 0;
    }
}

void _HwaTundroMapMsixTable(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    u64 address = 0;
    if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_FLASH_BAR)) {
        address = HwaGetDeviceResourceAddress(device, 2, HWA_RESOURCE_MEMORY);
        if (address == 0) {
            address = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);
        }
    } else {
        address = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);
    }
    if (address == 0) {
        return;
    }
    u32 granted = HWA_TUNDRO_MSIX_WINDOW_BYTES;
    if (HwaMmapAddress(&adapter->MsixWindow, address, &granted) != HWA_SUCCESS ||
        adapter->MsixWindow == NULL) {
        adapter->MsixWindow = NULL;
        return;
    }
    if (granted < HWA_TUNDRO_MSIX_WINDOW_BYTES) {
        (void)HwaUnmapAddress(adapter->MsixWindow, address, granted);
        adapter->MsixWindow = NULL;
        return;
    }
    adapter->MsixWindowPhysical = address;
}

HWA_STATUS _HwaTundroStoreFlashAddress(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    HWA_STATUS status = HWA_FLASH_DOES_NOT_EXIST;
    u64 address = 0;
    u32 value = 0;
    if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T105_CLASS)) {
        if (HwaReadMacRegister32(adapter, TUNDRO_FLASH_PRESENCE_T105, &value) == HWA_SUCCESS &&
            (value & TUNDRO_FLASH_PRESENCE_T105_MASK) != 0 && adapter->RegisterWindowPhysical != 0) {
            address = adapter->RegisterWindowPhysical + TUNDRO_FLASH_WINDOW_OFFSET_T105;
        }
    } else if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_FLASH_BAR)) {
        address = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);
    } else if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_FLASH_AFTER_REGISTERS)) {
        if (HwaReadMacRegister32(adapter, TUNDRO_FLASH_PRESENCE_T102, &value) == HWA_SUCCESS &&
            (value & TUNDRO_FLASH_PRESENCE_T102_MASK) != 0 && adapter->RegisterWindowPhysical != 0) {
            address = adapter->RegisterWindowPhysical + TUNDRO_FLASH_WINDOW_OFFSET_T102;
        }
    }
    adapter->FlashInfo.WindowPhysicalAddress = address;
    PrintSplitAddress(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Flash Physical Address: %08X'%08X\n", address);
    if (address != 0) {
        status = HWA_SUCCESS;
    }
    return status;
}

void _HwaTundroInitializeLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    settings->Size = sizeof(HWA_LINK_SETTINGS) <= 36 ? sizeof(HWA_LINK_SETTINGS) : 36;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->LoopbackMode = 0;
    u32 speeds = 0;
    bool autoneg = false;
    if (iface != NULL) {
        (void)tundro_get_link_capabilities(&iface->hw, &speeds, &autoneg);
    }
    settings->AutoNegEnabled = autoneg ? 1 : 0;
    if (autoneg) {
        settings->AutoNegAdvertisedSpeedDuplex = speeds;
        settings->ForcedSpeedDuplex = 0xFFFF;
    } else {
        settings->ForcedSpeedDuplex = speeds;
        settings->AutoNegAdvertisedSpeedDuplex = 0xFFFF;
    }
}

// ---- register routes
// ---------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 method, u32 second) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (method == 1) {
        adapter->Functions.ReadMacRegister32 = _HwaReadMacRegister32PortIo;
        adapter->Functions.WriteMacRegister32 = _HwaWriteMacRegister32PortIo;
    } else {
        adapter->Functions.ReadMacRegister32 = _HwaReadMacRegister32Mapped;
        adapter->Functions.WriteMacRegister32 = _HwaWriteMacRegister32Mapped;
    }
    // The second method (the flash route) has no choice on this family.
    return second == 1 ? HWA_NOT_IMPLEMENTED : HWA_SUCCESS;
}

void* _HwaTundroGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    return adapter->RegisterWindow;
}

u64 _HwaTundroGetIoBaseAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? adapter->IoBase : 0;
}

u32 _HwaTundroGetMsixTableSize(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_TUNDRO_MSIX_WINDOW_BYTES;
}

HWA_STATUS _HwaTundroConfigureCsrAccessViaPciConfig(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T104_CLASS)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                        "Configure registers for Access to the CSR via PCI I/O Configuration Space\n");
    // A second configuration keeps the lock it already has.
    if (adapter->PciIoAddressRegister == 0) {
        HwaInitializeSpinLock(&adapter->PciIoLock);
    }
    adapter->PciIoAddressRegister = TUNDRO_PCI_CSR_WINDOW_ADDRESS_DWORD;
    adapter->PciIoDataRegister = TUNDRO_PCI_CSR_WINDOW_DATA_DWORD;
    adapter->PciIoEnableBit = TUNDRO_PCI_CSR_WINDOW_ENABLE;
    return HWA_SUCCESS;
}

namespace {

// One NVM word read through EERD on the current route: TRUE with the register's value when the write and
// the read went through, the done bit is set and the start bit clear.
bool ReadNvmWordForCheck(HWA_ADAPTER_HANDLE handle, u32 word, u32* value, const char* writeError,
                         const char* readError) {
    const u32 request = (word << TUNDRO_NVM_RW_ADDR_SHIFT) | TUNDRO_NVM_RW_START;
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Set #%08x in #%08x CSR reg\n", request, TUNDRO_EERD);
    HWA_STATUS status = HwaWriteMacRegister32(handle, TUNDRO_EERD, request);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, writeError, status);
        return false;
    }
    status = HwaReadMacRegister32(handle, TUNDRO_EERD, value);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "CSR via PCI I/O: PCIe Gen Config #%08X\n", *value);
    if (status != HWA_SUCCESS || (*value & TUNDRO_NVM_RW_DONE) == 0 || (*value & TUNDRO_NVM_RW_START) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, readError, status);
        return false;
    }
    return true;
}

} // namespace

BOOLEAN _HwaTundroCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                        "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
    if (_HwaTundroConfigureCsrAccessViaPciConfig(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Access to CSR vis I/O PCI is not supported for this device\n");
        return FALSE;
    }
    u32 value = 0;
    if (!ReadNvmWordForCheck(handle, TUNDRO_NVM_PCIE_GENERAL_PTR, &value,
                             "CSR via PCI I/O: PCIe Gen Config WR error #%08x\n",
                             "CSR via PCI I/O: PCIe Gen Config RD error #%08x\n")) {
        return FALSE;
    }
    const u32 pointer = value >> TUNDRO_NVM_RW_DATA_SHIFT;
    if (!ReadNvmWordForCheck(handle, (pointer + TUNDRO_NVM_PCIE_CONFIG_WORD_OFFSET) & 0x3FFFu, &value,
                             "CSR via PCI I/O: PCIe Config Word 2 WR error #%08x\n",
                             "CSR via PCI I/O: PCIe Config Word 2 RD error (#%08x)\n")) {
        return FALSE;
    }
    return TRUE;
}

HWA_STATUS _HwaTundroDeviceAnswers(HWA_ADAPTER_HANDLE handle) {
    return _HwaDeviceAnswersAt<TUNDRO_STATUS>(handle);
}

HWA_STATUS _HwaTundroTestRegisterAccess(HWA_ADAPTER_HANDLE handle) {
    u32 value = 0;
    const HWA_STATUS status = _HwaReadMacRegister32Mapped(handle, TUNDRO_STATUS, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (value == 0xFFFFFFFFu) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_INIT,
            "_HwaTundroTestRegisterAccess: Cannot access to registers - the read register value "
            "is 0x%X\n",
            value);
        return HWA_CANNOT_ACCESS_REGISTERS;
    }
    return HWA_SUCCESS;
}

// ---- small operations the fill installs
// ---------------------------------------------------------------------

HWA_STATUS _HwaTundroResetAdapterNoOp(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetPrivateValue(u32* value) {
    if (value != NULL) {
        *value = 0;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroHasOffloadCapabilityBit17(HWA_ADAPTER_HANDLE handle, u32* value) {
    (void)value;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL && (adapter->OffloadCapabilities & 0x20000u) != 0 ? TRUE : FALSE;
}

BOOLEAN _HwaTundroIsEepromPointerWord(HWA_ADAPTER_HANDLE handle, u32 wordOffset) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || _HwaTundroFindMacTypeRow(_HwaTundroGetLibraryMacType(adapter)) == NULL ||
        _HwaTundroGetLibraryMacType(adapter) == 0) {
        return FALSE;
    }
    return (wordOffset >= 3 && wordOffset <= 15) || wordOffset == 0x2B ? TRUE : FALSE;
}

// ---- the operation table ---------------------------------------------------------------------------------
//
// The fill is a list of the device layer's fill rows run top to bottom:
//
//     {.Applies = condition, .Store = partial record, .Note = message}
//
// A condition reads the capability flags of the library MAC type (Has<flag>, Is<one chip>), the register
// route of the run's flags or the adapter's ids; a record is an HWA_ADAPTER_FUNCTIONS that names only the
// slots it fills. A later row replaces what an earlier one stored in the same slots. Nothing is emptied:
// a run stores over what an earlier run stored, and a slot no run stores stays empty, which the device
// layer answers with "Not Implemented". The operations of the family's later groups join these rows as
// they are built.

namespace {

using Context = HWA_FILL_CONTEXT;
using Row = HWA_FILL_ROW;

// ---- conditions

template <HWA_TUNDRO_CAPABILITY Flag> BOOLEAN Has(const Context* context) {
    return _HwaTundroMacHas(context->Mac, Flag);
}
u32 Route(const Context* context) {
    return context->Flags & HWA_INIT_FLAG_ROUTE_MASK;
}
// The configuration window carries the registers from the t104 on; on the older chips the route
// installs nothing, so that the initialisation's fall-back goes on to the ports.
BOOLEAN ConfigWindowRoute(const Context* context) {
    return Route(context) == HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW && Has<HWA_TUNDRO_CAP_T104_CLASS>(context);
}
BOOLEAN PortRoute(const Context* context) {
    return Route(context) == HWA_INIT_FLAG_ROUTE_IO_PORT;
}
// The serial-flash lines serve the flash when the registers go through a route.
BOOLEAN SerialFlashOnRoute(const Context* context) {
    return Route(context) != 0 && Has<HWA_TUNDRO_CAP_SERIAL_FLASH_ON_ROUTE>(context);
}
// Flash and registers through the adapter's own network driver: forced, or allowed while the operating
// system holds the adapter's resources.
BOOLEAN BaseDriverRoute(const Context* context) {
    return (context->Flags & HWA_INIT_FLAG_FORCE_BASE_DRIVER) != 0 ||
           ((context->Flags & HWA_INIT_FLAG_BASE_DRIVER_EXCL) != 0 &&
            context->Adapter->ExclusiveResources == 1);
}
// A virtual function's device id opened through the physical function's entry.
BOOLEAN VirtualFunctionDevice(const Context* context) {
    return _HwaTundroIsVfDeviceId(context->Adapter->DeviceId);
}

BOOLEAN T101(const Context* context) {
    return context->Mac == HWA_TUNDRO_MAC_T101;
}

// The t101 at PCI revision 0.
BOOLEAN T101Rev0(const Context* context) {
    return T101(context) && context->Adapter->RevisionId == 0;
}

// A physical function: the NVM word access, the station address and the part number are its own.
BOOLEAN PhysicalFunction(const Context* context) {
    return !Has<HWA_TUNDRO_CAP_VIRTUAL_FUNCTION>(context) && !VirtualFunctionDevice(context);
}

// Boards with an external PHY of a kind, by their row.
template <HWA_TUNDRO_EXTERNAL_PHY... Kinds> BOOLEAN ExternalPhyIs(const Context* context) {
    const HWA_TUNDRO_EXTERNAL_PHY phy = _HwaTundroExternalPhyOf(context->Adapter->DeviceId);
    return ((phy == Kinds) || ...) ? TRUE : FALSE;
}
// Boards by device id.
template <u16... Ids> BOOLEAN DeviceIs(const Context* context) {
    return ((context->Adapter->DeviceId == Ids) || ...) ? TRUE : FALSE;
}
// The t102 alone.
BOOLEAN T102(const Context* context) {
    return Has<HWA_TUNDRO_CAP_T102_CLASS>(context) && !Has<HWA_TUNDRO_CAP_T104_CLASS>(context) &&
           !Has<HWA_TUNDRO_CAP_VIRTUAL_FUNCTION>(context);
}
// Function 0 of a bypass adapter, which talks to the bypass controller.
BOOLEAN BypassFunction0(const Context* context) {
    return DeviceIs<TUNDRO_DEV_ID_T102_18, TUNDRO_DEV_ID_T104_3>(context) &&
           HWA_LOCATION_FUNCTION(context->Adapter->Location.Location) == 0;
}
// The t104 alone.
BOOLEAN T104(const Context* context) {
    return Has<HWA_TUNDRO_CAP_T104_CLASS>(context) && !Has<HWA_TUNDRO_CAP_T105_CLASS>(context);
}

// ---- records

HWA_PARTIAL_TABLE_BEGIN

// Control of the adapter as a whole: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kControlOperations = {
    .StartAdapter = HwaTundroStartAdapter,
    .StopAdapter = _HwaTundroStopAdapter,
    .ResetAdapter = _HwaTundroResetAdapter,
    .ResetPhy = _HwaTundroResetPhy,
    .SetAdapterLed = _HwaTundroSetAdapterLed,
    .SetInterrupts = _HwaTundroSetInterrupts,
    .BlinkAdapterLeds = _HwaTundroBlinkAdapterLeds,
    .GetModuleNumber = _HwaTundroGetModuleNumber,
};

// Capabilities and the small answers: every function.
constexpr HWA_ADAPTER_FUNCTIONS kCapabilityOperations = {
    .UpdateMaxPacketSize = _HwaTundroUpdateMaxPacketSize,
    .UpdateOffloadCapabilities = _HwaTundroUpdateOffloadCapabilities,
    .GetMsixVectorMask = _HwaTundroGetMsixVectorMask,
    .GetReceiveAddressCount = _HwaTundroGetReceiveAddressCount,
    .SetTransmitOffloadContext = _HwaTundroSetTransmitOffloadContext,
};

// Statistics, packet FIFOs and internal buffers: physical functions from the t102 on ...
constexpr HWA_ADAPTER_FUNCTIONS kStatisticsOperations = {
    .GetAdapterStatistics = _HwaTundroGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaTundroClearAdapterStatistics,
    .GetFifoSize = _HwaTundroGetFifoSize,
    .ReadFifo32 = _HwaTundroReadFifo32,
    .WriteFifo32 = _HwaTundroWriteFifo32,
    .GetFifoBoundaries = _HwaTundroGetFifoBoundaries,
    .FamilyOperation3 = _HwaTundroGetChipIdentification,
    .SetDceArbiterMode = _HwaTundroSetDceArbiterMode,
    .GetPacketBufferSize = _HwaTundroGetPacketBufferSize,
    .GetPacketBufferPartition = _HwaTundroGetPacketBufferPartition,
    .ReadPacketBuffer32 = _HwaTundroReadPacketBuffer32,
};

// ... and the t101's own register layout.
constexpr HWA_ADAPTER_FUNCTIONS kStatisticsOperationsT101 = {
    .GetAdapterStatistics = _HwaTundroT101GetAdapterStatistics,
    .ReadFifo32 = _HwaTundroT101ReadFifo32,
    .WriteFifo32 = _HwaTundroT101WriteFifo32,
    .FamilyOperation3 = _HwaTundroT101GetChipIdentification,
    .SetDceArbiterMode = _HwaTundroT101SetDceArbiterMode,
    .ReadPacketBuffer32 = _HwaTundroT101ReadPacketBuffer32,
};

// NVM words, checksum, station address and part number: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kNvmOperations = {
    .ReadAdapterMacAddress = _HwaTundroReadAdapterMacAddress,
    .GetEepromSize = _HwaTundroGetEepromSize,
    .ReadEeprom16 = _HwaTundroReadEeprom16,
    .ReadEepromBuffer16 = _HwaTundroReadEepromBuffer16,
    .WriteEeprom16 = _HwaTundroWriteEeprom16,
    .WriteEepromBuffer16 = _HwaTundroWriteEepromBuffer16,
    .UpdateEepromChecksum = _HwaTundroUpdateEepromChecksum,
    .VerifyEepromChecksum = _HwaTundroVerifyEepromChecksum,
    .CalculateEepromChecksum = _HwaTundroCalculateEepromChecksum,
    .ReadPartNumber = _HwaTundroReadPartNumber,
    .ReadPartNumberString = _HwaTundroReadPartNumberString,
};

// EEPROM trial detection and the size word's calculation: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kEepromDetection = {
    .CalculateEepromSizeWord = _HwaTundroCalculateEepromSizeWord,
    .ManuallyDetectEeprom = _HwaTundroManuallyDetectEeprom,
};
// Updating and verifying the size word: the chips whose NVM keeps one (t101, t102).
constexpr HWA_ADAPTER_FUNCTIONS kEepromSizeWord = {
    .UpdateEepromSizeWord = _HwaTundroUpdateEepromSizeWord,
    .VerifyEepromSizeWord = _HwaTundroVerifyEepromSizeWord,
};

// The firmware module's sub-module checksums: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kManageabilityChecksums = {
    .UpdateManageabilityChecksums = _HwaTundroUpdateManageabilityChecksums,
    .GetManageabilityChecksumCount = _HwaTundroGetManageabilityChecksumCount,
};

// The NVM's addresses, port number, version text and ZIzare id: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kNvmIdentityOperations = {
    .ReadZIzareId = _HwaTundroReadZIzareId,
    .WriteZIzareId = _HwaTundroWriteZIzareId,
    .GetPortNumber = _HwaTundroGetPortNumber,
    .ReadMacAddressFromEeprom = _HwaTundroReadMacAddressFromEeprom,
    .WriteMacAddressToEeprom = _HwaTundroWriteMacAddressToEeprom,
    .ReadMacAddressByIndex = _HwaTundroReadMacAddressByIndex,
    .GetNvmVersionString = _HwaTundroGetNvmVersionString,
};

// Whole NVM images, written with the adapter's own words carried over: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kEepromImageOperations = {
    .WriteEepromImage = _HwaTundroWriteEepromImage,
    .WriteSharedEepromImage = _HwaTundroWriteSharedEepromImage,
    .WriteEepromImageToBuffer = _HwaTundroWriteEepromImageToBuffer,
};

// The image write that keeps the configuration blocks: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kKeepConfigOperation = {
    .WriteEepromImageKeepConfig = HwaTundroWriteEepromImageKeepConfig,
};

// PHY registers, the module bus, link-device registers and analog registers: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kPhyOperations = {
    .GetPhyAddress = _HwaTundroGetPhyAddress,
    .GetPhyId = _HwaTundroGetPhyId,
    .ReadPhyRegister16 = _HwaTundroReadPhyRegister16,
    .ReadPhyRegister16Ex = _HwaTundroReadPhyRegister16Ex,
    .WritePhyRegister16 = _HwaTundroWritePhyRegister16,
    .WritePhyRegister16Ex = _HwaTundroWritePhyRegister16Ex,
    .ReadI2CEeprom8 = _HwaTundroReadI2CEeprom8,
    .WriteI2CEeprom8 = _HwaTundroWriteI2CEeprom8,
    .ReadI2CByte = _HwaTundroReadI2CByte,
    .ReadI2CCombined = _HwaTundroReadI2CCombined,
    .WriteI2CByte = _HwaTundroWriteI2CByte,
    .WriteI2CCombined = _HwaTundroWriteI2CCombined,
    .ReadAnalogRegister8 = _HwaTundroReadAnalogRegister8,
    .WriteAnalogRegister8 = _HwaTundroWriteAnalogRegister8,
    .SetPhyAddress = _HwaTundroSetPhyAddress,
};

// Link reset, state and settings, pause time, media and module class: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kLinkOperations = {
    .ResetLink = HwaTundroResetLink,
    .GetLinkState = HwaTundroGetLinkState,
    .GetLinkSettings = _HwaTundroGetLinkSettings,
    .GetFlowControlPauseTime = _HwaTundroGetFlowControlPauseTime,
    .SetFlowControlPauseTime = _HwaTundroSetFlowControlPauseTime,
    .GetLinkCapabilities = _HwaTundroGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaTundroHasLinkStatusChanged,
    .GetMediaType = _HwaTundroGetMediaType,
    .GetPhysicalLayer = _HwaTundroGetPhysicalLayer,
    .GetSfpType = _HwaTundroGetSfpType,
};
// The line loopback of the first two generations.
constexpr HWA_ADAPTER_FUNCTIONS kLineLoopback = {
    .YonnSetLineLoopback = _HwaTundroYonnSetLineLoopback,
};

// Adapter control and register access: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = _HwaTundroInitializeAdapter,
    .ReleaseAdapter = _HwaTundroReleaseAdapter,
    .SetCsrAccessMethod = _HwaTundroSetCsrAccessMethod,
    .GetRegisterSetAddress = _HwaTundroGetRegisterSetAddress,
    .GetIoBaseAddress = _HwaTundroGetIoBaseAddress,
    .GetMsixTableSize = _HwaTundroGetMsixTableSize,
    .InitializeFunctionTable = _HwaTundroInitializeFunctionTable,
};
// The device layer's generic MSI-X, transmit-resource, verification and flash-image operations, and the
// family's two small tests: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kGenericOperations = {
    .ReadMsixTable32 = _HwaGenericReadMsixTable32,
    .WriteMsixTable32 = _HwaGenericWriteMsixTable32,
    .GetTransmitResourceCountOnQueue = _HwaGenericGetTransmitResourceCountOnQueue,
    .EraseFlashImage = _HwaSerialFlashEraseFlashImage,
    .EraseFlashRegion = _HwaGenericEraseFlashRegion,
    .WriteFlashImage = _HwaGenericWriteFlashImage,
    .WriteFlashImageEx = _HwaGenericWriteFlashImageEx,
    .WriteFlashRegion = _HwaGenericWriteFlashRegion,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .VerifyNvm = HwaGenericVerifyNvm,
    .VerifyNvmModule = _HwaGenericVerifyNvmModule,
    .WriteStatusRegister = _HwaSerialFlashWriteStatusRegister,
    .GetMsixInfo = _HwaGenericGetMsixInfo,
    .GetMsiInfo = _HwaGenericGetMsiInfo,
    .FamilyOperation5 = _HwaTundroHasOffloadCapabilityBit17,
    .FamilyOperation7 = _HwaTundroIsEepromPointerWord,
};
// Registers through the PCI configuration window.
constexpr HWA_ADAPTER_FUNCTIONS kConfigWindowRegisters = {
    .ReadMacRegister32 = _HwaReadMacRegister32ViaIo,
    .WriteMacRegister32 = _HwaWriteMacRegister32ViaIo,
    .CheckCsrAccessViaIo = _HwaTundroCheckCsrAccessViaIo,
};
// The flash window without the semaphore (t101, t102).
constexpr HWA_ADAPTER_FUNCTIONS kWindowFlash = {
    .ReadFlash32 = _HwaMemReadFlash32,
    .ReadFlash16 = _HwaMemReadFlash16,
    .ReadFlash8 = _HwaMemReadFlash8,
    .WriteFlash32 = _HwaMemWriteFlash32,
    .WriteFlash16 = _HwaMemWriteFlash16,
    .WriteFlash8 = _HwaMemWriteFlash8,
};
// The flash window under flash read ownership (t104 on).
constexpr HWA_ADAPTER_FUNCTIONS kWindowFlashWithSemaphore = {
    .ReadFlash32 = HwaMemReadFlash32WithSemaphore,
    .ReadFlash16 = HwaMemReadFlash16WithSemaphore,
    .ReadFlash8 = HwaMemReadFlash8WithSemaphore,
    .ReadFlashImage = HwaMemReadFlashImageWithSemaphore,
    .WriteFlash32 = HwaMemWriteFlash32WithSemaphore,
    .WriteFlash16 = HwaMemWriteFlash16WithSemaphore,
    .WriteFlash8 = HwaMemWriteFlash8WithSemaphore,
};
// The serial-flash lines.
constexpr HWA_ADAPTER_FUNCTIONS kSerialFlash = {
    .ReadFlash32 = _HwaSerialFlashRead32,
    .ReadFlash16 = _HwaSerialFlashRead16,
    .ReadFlash8 = _HwaSerialFlashRead8,
    .WriteFlash32 = _HwaSerialFlashWrite32,
    .WriteFlash16 = _HwaSerialFlashWrite16,
    .WriteFlash8 = _HwaSerialFlashWrite8,
};
// The fourth generation writes a shared image with the generic writer.
constexpr HWA_ADAPTER_FUNCTIONS kSharedImageT105 = {
    .WriteSharedFlashImageEx = _HwaGenericWriteFlashImageEx,
};
// The flash image is read under the semaphore from the t102 on.
constexpr HWA_ADAPTER_FUNCTIONS kFlashImageT102 = {
    .ReadFlashImage = HwaMemReadFlashImageWithSemaphore,
};
// Registers and flash through the adapter's own network driver.
constexpr HWA_ADAPTER_FUNCTIONS kBaseDriver = {
    .ReadMacRegister32 = _HwaBaseDriverReadMacRegister32,
    .WriteMacRegister32 = _HwaBaseDriverWriteMacRegister32,
    .ReadFlash32 = _HwaBaseDriverReadFlash32,
    .ReadFlash16 = _HwaBaseDriverReadFlash16,
    .ReadFlash8 = _HwaBaseDriverReadFlash8,
    .ReadFlashImage = _HwaTundroBaseDriverReadFlashImage,
    .WriteFlash32 = _HwaBaseDriverWriteFlash32,
    .WriteFlash16 = _HwaBaseDriverWriteFlash16,
    .WriteFlash8 = _HwaBaseDriverWriteFlash8,
    .VerifyFlash = _HwaVerifyFlashWithSemaphore,
};
// A virtual function's id opened as a physical function is never reset.
constexpr HWA_ADAPTER_FUNCTIONS kNoReset = {
    .ResetAdapter = _HwaTundroResetAdapterNoOp,
};

// PHY interface ownership and the external PHY's firmware version: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kPhyOwnership = {
    .GetExternalPhyFirmwareVersion = _HwaTundroGetExternalPhyFirmwareVersion,
    .AcquirePhyInterfaceOwnership = _HwaTundroAcquirePhyInterfaceOwnership,
    .ReleasePhyInterfaceOwnership = _HwaTundroReleasePhyInterfaceOwnership,
};
// The thermal sensors and the PHY-reset veto: the t102 on.
constexpr HWA_ADAPTER_FUNCTIONS kThermalAndVeto = {
    .IsPhyResetBlocked = _HwaTundroIsPhyResetBlocked,
    .ReadThermalData = _HwaTundroReadThermalData,
};
// The MAC's over-temperature report (t104, t105).
constexpr HWA_ADAPTER_FUNCTIONS kOverheating = {
    .CheckOverheating = _HwaTundroCheckOverheating,
};
// The firmware module's version text and the firmware's validity (t104) ...
constexpr HWA_ADAPTER_FUNCTIONS kFirmwareT104 = {
    .GetFirmwareVersion = _HwaTundroGetFirmwareVersion,
    .GetFirmwareStatus = _HwaTundroGetFirmwareStatus,
};
// ... and the validity from the t105 on.
constexpr HWA_ADAPTER_FUNCTIONS kFirmwareStatusT105 = {
    .GetFirmwareStatus = _HwaTundroGetFirmwareStatus,
};
// The external copper PHY with an SPI flash behind its NVR interface.
constexpr HWA_ADAPTER_FUNCTIONS kExternalPhyFlash = {
    .GetExternalPhyFirmwareVersion = _HwaAquantiaGetExternalPhyFirmwareVersion,
    .GetPhyFirmwareVersionEx = _HwaBirrelGetPhyFirmwareVersionEx,
    .GetPhyFirmwareVersionString = _HwaBirrelGetPhyFirmwareVersionString,
    .CheckOverheating = _HwaT106TCheckOverheating,
    .AcquirePhyFlashOwnership = _HwaAquantiaPreparePhyFlash,
    .ReleasePhyFlashOwnership = _HwaAquantiaReleasePhyFlash,
    .WritePhyFlash8 = _HwaAquantiaWritePhyFlash8,
    .WritePhyFlash16 = _HwaWritePhyFlash16,
    .WritePhyFlash32 = _HwaWritePhyFlash32,
    .WritePhyFlashImage = _HwaAquantiaWritePhyFlashImage,
    .ReadPhyFlash8 = _HwaAquantiaReadPhyFlash8,
    .ReadPhyFlash16 = _HwaReadPhyFlash16,
    .ReadPhyFlash32 = _HwaReadPhyFlash32,
    .ReadPhyFlashImage = _HwaTundroReadAquantiaPhyFlashImage,
    .ErasePhyFlash = _HwaAquantiaErasePhyFlash,
    .DetectPhyFlash = _HwaAquantiaDetectPhyFlash,
};
// An external PHY with an EEPROM behind its registers ...
constexpr HWA_ADAPTER_FUNCTIONS kExternalPhyEeprom = {
    .GetExternalPhyFirmwareVersion = _HwaCortinaGetPhyFirmwareVersion,
    .GetPhyFirmwareVersionEx = _HwaCortinaGetPhyFirmwareVersionEx,
    .GetPhyFirmwareVersionString = _HwaCortinaGetPhyFirmwareVersionString,
    .AcquirePhyFlashOwnership = _HwaTundroAcquirePhyFlashOwnership,
    .ReleasePhyFlashOwnership = _HwaTundroReleasePhyFlashOwnership,
    .WritePhyEeprom8 = _HwaCortinaWritePhyEeprom8,
    .WritePhyEepromImage = _HwaCortinaWritePhyEepromImage,
    .ReadPhyEeprom8 = _HwaCortinaReadPhyEeprom8,
    .ReadPhyEepromImage = _HwaCortinaReadPhyEepromImage,
    .ErasePhyEeprom = _HwaCortinaErasePhyEeprom,
};
// ... reached over I2C ...
constexpr HWA_ADAPTER_FUNCTIONS kExternalPhyEepromI2c = {
    .GetPhyAddress = _HwaCortinaGetPhyAddress,
    .ReadPhyRegister16 = _HwaCortinaReadPhyRegister16,
    .ReadPhyRegister16Ex = _HwaCortinaReadPhyRegister16Ex,
    .WritePhyRegister16 = _HwaCortinaWritePhyRegister16,
    .WritePhyRegister16Ex = _HwaCortinaWritePhyRegister16Ex,
    .DetectPhyEeprom = _HwaCortinaDetectI2CPhyEeprom,
};
// ... or over MDIO.
constexpr HWA_ADAPTER_FUNCTIONS kExternalPhyEepromMdio = {
    .ReadPhyRegister16 = _HwaCortinaReadMdioPhyRegister16,
    .WritePhyRegister16 = _HwaCortinaWriteMdioPhyRegister16,
    .DetectPhyEeprom = _HwaCortinaDetectMdioPhyEeprom,
};
// The side band to the on-chip fabric (t106_x, t106_a).
constexpr HWA_ADAPTER_FUNCTIONS kSideband = {
    .ReadSbOcfabRegister = _HwaTundroReadSbOcfabRegister,
    .WriteSbOcfabRegister = _HwaTundroWriteSbOcfabRegister,
};

// IEEE 1588 time stamps and the system time (the t102 on).
constexpr HWA_ADAPTER_FUNCTIONS kTimesync = {
    .CheckTimesyncTimestamps = _HwaTundroCheckTimesyncTimestamps,
    .GetTimesyncSystemTime = _HwaTundroGetTimesyncSystemTime,
    .GetTxTimestamp = _HwaTundroGetTxTimestamp,
    .GetRxTimestamp = _HwaTundroGetRxTimestamp,
    .ClearTxTimestamp = _HwaTundroClearTxTimestamp,
    .ClearRxTimestamp = _HwaTundroClearRxTimestamp,
    .GetRxTimestampSequenceId = _HwaTundroGetRxTimestampSequenceId,
    .AdjustTimesyncFrequency = _HwaTundroAdjustTimesyncFrequency,
    .AdjustTimesyncSystemTime = _HwaTundroAdjustTimesyncSystemTime,
};

// The flash window, identification and write-enable field: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kFlashOperations = {
    .GetFlashAddress = _HwaTundroGetFlashAddress,
    .GetFlashSize = _HwaTundroGetFlashSize,
    .GetFlashId = _HwaTundroGetFlashId,
    .GetFlashInfoStructure = _HwaTundroGetFlashInfoStructure,
    .FlashWriteEnable = _HwaTundroFlashWriteEnable,
    .FlashWriteDisable = _HwaTundroFlashWriteDisable,
    .GetEepromFlashSize = _HwaTundroGetEepromFlashSize,
};
// The external PHY's firmware reload (t104, t105).
constexpr HWA_ADAPTER_FUNCTIONS kPhyFirmwareReload = {
    .ReloadExternalPhyFirmware = _HwaTundroReloadExternalPhyFirmware,
};
// The t104's flash modules and combination image, its erase through the flash-access register and its
// verification start.
constexpr HWA_ADAPTER_FUNCTIONS kFlashT104 = {
    .IsFlashModuleSupported = _HwaT104IsFlashModuleSupported,
    .IsFlashModuleSigned = _HwaTundroIsFlashModuleSigned,
    .GetFlashModuleSize = _HwaT104GetFlashModuleSize,
    .GetFlashModuleSizeFromBuffer = _HwaT104GetFlashModuleSizeFromBuffer,
    .GetModuleFromComboImage = _HwaT104GetModuleFromComboImage,
    .GetFlashModulePointerOffset = _HwaT104GetFlashModulePointerOffset,
    .GetFlashModuleOffset = _HwaT104GetFlashModuleOffset,
    .ReadFlashModule = _HwaT104ReadFlashModule,
    .EraseFlashImage = _HwaTundroEraseFlashImage,
    .EraseFlashRegion = _HwaTundroEraseFlashRegion,
    .UpdateFlashModule = _HwaT104UpdateFlashModule,
    .WriteSharedFlashImageEx = _HwaT104WriteSharedFlashImageEx,
    .GetFlashVerifyStartOffset = _HwaTundroGetFlashVerifyStartOffset,
};
// Flash ownership: the SW/FW semaphore from the t104 on ...
constexpr HWA_ADAPTER_FUNCTIONS kFlashOwnership = {
    .AcquireFlashOwnership = _HwaTundroAcquireFlashOwnership,
    .ReleaseFlashOwnership = _HwaTundroReleaseFlashOwnership,
};
// ... nothing to take on the t102.
constexpr HWA_ADAPTER_FUNCTIONS kFlashOwnershipT102 = {
    .AcquireFlashOwnership = _HwaTundroT102AcquireFlashOwnership,
    .ReleaseFlashOwnership = _HwaTundroT102ReleaseFlashOwnership,
};
// Forcing flash access by registers and the supported link modes: every MAC type ...
constexpr HWA_ADAPTER_FUNCTIONS kRouteAndLinkModes = {
    .ForceAccessToFlashByRegisters = _HwaTundroForceAccessToFlashByRegisters,
    .GetSupportedLinkMode = _HwaTundroGetSupportedLinkMode,
};
// ... reading and setting them on the t101 and t102.
constexpr HWA_ADAPTER_FUNCTIONS kLinkModes = {
    .GetLinkMode = _HwaTundroGetLinkMode,
    .SetLinkMode = _HwaTundroSetLinkMode,
};
// Where the adapter's own network driver keeps the flash.
constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverFlashOffset = {
    .GetBaseDriverFlashOffset = _HwaTundroGetBaseDriverFlashOffset,
};
// The NVM programming mode, firmware version, recovery mode and the combination image's modules of the
// t105 on (an image in a buffer is taken apart without the flash).
constexpr HWA_ADAPTER_FUNCTIONS kFlashT105 = {
    .GetNvmProgrammingMode = _HwaTundroGetNvmProgrammingMode,
    .GetModuleFromComboImage = _HwaT105GetModuleFromComboImage,
    .GetFirmwareVersion = _HwaT105GetFirmwareVersion,
    .GetFirmwareRecoveryMode = _HwaTundroGetFirmwareRecoveryMode,
};
// The NVM configuration operations (t106_a).
constexpr HWA_ADAPTER_FUNCTIONS kNvmConfig = {
    .WriteNvmConfigEx = _HwaTundroWriteNvmConfigEx,
    .WriteNvmConfig = _HwaTundroWriteNvmConfig,
    .ReadNvmConfig = _HwaTundroReadNvmConfigNotImplemented,
};

// Receive hashing, station addresses and interrupt throttling: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kRssOperations = {
    .SetAdapterMacAddress = _HwaTundroSetAdapterMacAddress,
    .SetInterruptThrottling = _HwaTundroSetInterruptThrottling,
    .GetRssHwSpecs = _HwaTundroGetRssHwSpecs,
    .SetupRss = _HwaTundroConfigureRssHashing,
    .GetRssRedirectionTableEntry = _HwaTundroGetRssRedirectionTableEntry,
    .IsReceiveAddressSet = _HwaTundroIsReceiveAddressSet,
};
// Virtual functions, wake-up filters and the tag headers: the t102 on.
constexpr HWA_ADAPTER_FUNCTIONS kT102SmallOperations = {
    .EnableVirtualDevices = _HwaTundroEnableVirtualDevices,
    .GetVirtualDeviceLocations = _HwaTundroGetVirtualDeviceLocations,
    .SendMailboxMessage = _HwaTundroSendMailboxMessage,
    .ReceiveMailboxMessage = _HwaTundroReceiveMailboxMessage,
    .GetNumOfSupportedVfs = _HwaTundroGetNumOfSupportedVfs,
    .SetWakeUpFilters = _HwaTundroSetWakeUpFilters,
    .ClearWakeUpStatus = _HwaTundroClearWakeUpStatus,
    .GetWakeUpStatus = _HwaTundroGetWakeUpStatus,
    .GetCtsTagSettings = _HwaTundroGetVaxtTagSettings,
    .SetCtsTagMode = _HwaTundroSetVaxtTagMode,
    .SetCtsTagSettings = _HwaTundroSetVaxtTagSettings,
};
// The tunnel UDP port: the t105 on.
constexpr HWA_ADAPTER_FUNCTIONS kTunnelPort = {
    .ConfigureVxlanUdpPortHandle = _HwaTundroConfigureVxlanUdpPortHandle,
};

// The data path's queue records and their memory: every function.
constexpr HWA_ADAPTER_FUNCTIONS kResourceOperations = {
    .AllocateTransmitResources = _HwaTundroAllocateTransmitResources,
    .AllocateReceiveResources = _HwaTundroAllocateReceiveResources,
    .FreeTransmitResources = _HwaTundroFreeTransmitResources,
    .FreeReceiveResources = _HwaTundroFreeReceiveResources,
    .GetRxDescriptorType = _HwaTundroGetRxDescriptorType,
    .GetTxDescriptorType = _HwaTundroGetTxDescriptorType,
    .SetResourceCalculationMethod = _HwaTundroSetResourceCalculationMethod,
    .GetSupportedResourceCalculationMethods = _HwaTundroGetSupportedResourceCalculationMethods,
    .GetRxQueueResources = _HwaTundroGetRxQueueResources,
    .GetRxQueueResourcesOnQueue = _HwaTundroGetRxQueueResourcesOnQueue,
    .GetTxQueueResources = _HwaTundroGetTxQueueResources,
    .GetTxQueueResourcesOnQueue = _HwaTundroGetTxQueueResourcesOnQueue,
    .GetCurrentTxQueue = _HwaTundroGetCurrentTxQueue,
    .GetCurrentRxQueue = _HwaTundroGetCurrentRxQueue,
    .GetTransmitQueueCount = _HwaTundroGetTransmitQueueCount,
    .GetReceiveQueueCount = _HwaTundroGetReceiveQueueCount,
    .GetTransmitBufferSize = _HwaTundroGetTransmitBufferSize,
    .GetReceiveBufferSize = _HwaTundroGetReceiveBufferSize,
};
// The blast, per-queue receive resources, units, descriptor formats and queue choice: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kQueueOperations = {
    .AllocateTxBlastResources = _HwaTundroAllocateTxBlastResources,
    .FreeReceiveResourcesPerQueue = _HwaTundroFreeReceiveQueueResources,
    .AllocateReceiveResourcesPerQueue = _HwaTundroAllocateReceiveResourcesPerQueue,
    .DisableRxQueue = _HwaTundroDisableRxQueue,
    .SetTransmitUnit = _HwaTundroSetTransmitUnit,
    .SetReceiveUnit = _HwaTundroSetReceiveUnit,
    .SetRxDescriptorType = _HwaTundroSetRxDescriptorType,
    .SetTxDescriptorType = _HwaTundroSetTxDescriptorType,
    .SetCurrentTxQueue = _HwaTundroSetCurrentTxQueue,
    .SetCurrentRxQueue = _HwaTundroSetCurrentRxQueue,
    .PrepareTxQueueChange = _HwaTundroPrepareTxQueueChange,
    .IsQueueEnabled = _HwaTundroIsQueueEnabled,
};
// Packets on a queue, sent and received: every function.
constexpr HWA_ADAPTER_FUNCTIONS kPacketOperations = {
    .TransmitDataOnQueue = _HwaTundroTransmitDataOnQueue,
    .TransmitDataOnQueueAndConfirm = _HwaTundroTransmitDataOnQueueAndConfirm,
    .TransmitDataAndDescriptorOnQueueAndConfirm = _HwaTundroTransmitDataAndDescriptorOnQueueAndConfirm,
    .TransmitDescriptorOnQueue = _HwaTundroTransmitDescriptorOnQueue,
    .ReceiveDataOnQueue = _HwaTundroReceiveDataOnQueue,
    .ReceiveDataAndDescriptorOnQueue = _HwaTundroReceiveDataAndDescriptorOnQueue,
    .GetReceiveResourceCountOnQueue = _HwaTundroGetReceiveResourceCountOnQueue,
    .TransmitDataAndDescriptorOnQueue = _HwaTundroTransmitDataAndDescriptorOnQueue,
    .LoadPackets = _HwaTundroLoadPackets,
    .TransmitPackets = _HwaTundroTransmitPackets,
    .GetTransmitDescriptorCountOnQueue = _HwaTundroGetTransmitDescriptorCountOnQueue,
};
// The transmit blast and the packet counters: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kBlastAndCounters = {
    .UpdateTotalPacketCounts = _HwaTundroUpdateTotalPacketCounts,
    .GetHwStatFailures = _HwaTundroGetHwStatFailures,
    .LoadTxBlastPackets = _HwaTundroLoadTxBlastPackets,
    .TransmitTxBlast = _HwaTundroTransmitTxBlast,
};
// Receive filtering, VLAN filtering, the pool layout and pool steering: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kRxFilteringOperations = {
    .SetReceiveAddress = _HwaTundroSetReceiveAddress,
    .GetReceiveAddress = _HwaTundroGetReceiveAddress,
    .IsVlanFilterEnabled = _HwaTundroIsVlanFilterEnabled,
    .EnableVlanFiltering = _HwaTundroEnableVlanFiltering,
    .EnableRss = _HwaTundroEnableRss,
    .SetStoreBadPacket = _HwaTundroSetStoreBadPacket,
    .GetVqpoolQueueLayout = _HwaTundroGetVqpoolQueueLayout,
    .SetPromiscuousMode = _HwaTundroSetPromiscuousMode,
};
// The offload switch: physical functions.
constexpr HWA_ADAPTER_FUNCTIONS kOffloadOperations = {
    .SetOffloadMode = _HwaTundroSetOffloadMode,
};
// The t101 at revision 0 keeps its descriptors inverted in memory, and its statistics registers where the
// later chips have them.
constexpr HWA_ADAPTER_FUNCTIONS kRev0DataPath = {
    .TransmitDataOnQueueAndConfirm = _HwaTundroT101Rev0TransmitDataOnQueueAndConfirm,
    .ReceiveDataAndDescriptorOnQueue = _HwaTundroT101Rev0ReceiveDataAndDescriptorOnQueue,
    .GetReceiveResourceCountOnQueue = _HwaTundroT101Rev0GetReceiveResourceCountOnQueue,
    .TransmitDataAndDescriptorOnQueue = _HwaTundroT101Rev0TransmitDataAndDescriptorOnQueue,
    .GetAdapterStatistics = _HwaTundroGetAdapterStatistics,
    .LoadPackets = _HwaTundroT101Rev0LoadPackets,
    .TransmitPackets = _HwaTundroT101Rev0TransmitPackets,
    .EnableRss = _HwaTundroT101Rev0EnableRss,
    .GetTransmitDescriptorCountOnQueue = _HwaTundroT101Rev0TransmitDescriptorCountOnQueue,
};
// The t101's queue-change register.
constexpr HWA_ADAPTER_FUNCTIONS kQueueChangeT101 = {
    .PrepareTxQueueChange = _HwaTundroT101PrepareTxQueueChange,
};

// The bypass controller's settings and event log: function 0 of the bypass adapters.
constexpr HWA_ADAPTER_FUNCTIONS kBypassOperations = {
    .BypassOperation1 = _HwaTundroSetBypassEventAction,
    .BypassOperation2 = _HwaTundroSetBypassWatchdogTimeout,
    .BypassOperation3 = _HwaTundroSetBypassWatchdogEnable,
    .BypassOperation4 = _HwaTundroGetBypassEventAction,
    .BypassOperation5 = _HwaTundroGetBypassWatchdogStatus,
    .ClearBypassLog = _HwaTundroClearBypassLog,
};

// The receive filters' capacities and the EtherType queue filters: every MAC type ...
constexpr HWA_ADAPTER_FUNCTIONS kFilterOperations = {
    .GetMaxFilterCount = _HwaTundroGetMaxFilterCount,
    .SetEtherTypeQueueFilter = _HwaTundroSetEtherTypeQueueFilter,
};

// ... and the FCoE receive filters from the t102 on.
constexpr HWA_ADAPTER_FUNCTIONS kFcoeOperations = {
    .EnableRxFcoeFiltering = HwaTundroEnableRxFcoeFiltering,
    .SetFcoeLegacyMode = _HwaTundroSetFcoeLegacyMode,
};

// The security offloads' association counts: the t102 on.
constexpr HWA_ADAPTER_FUNCTIONS kIpSecCounts = {
    .GetIpSecSaCount = _HwaTundroGetIpSecSaCount,
    .GetIpSecUsedSaCount = _HwaTundroGetIpSecUsedSaCount,
};

// ---- the fill

constexpr Row kFill[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations},
    {.Applies = _HwaFillAlways, .Store = &_HwaMappedRegisterRoute},
    {.Applies = _HwaFillAlways, .Store = &kGenericOperations},
    {.Applies = _HwaFillAlways, .Store = &kPhyOperations},
    {.Applies = _HwaFillAlways, .Store = &kLinkOperations},
    {.Applies = Has<HWA_TUNDRO_CAP_LINK_MODES>, .Store = &kLineLoopback},
    {.Applies = PhysicalFunction, .Store = &kNvmOperations},
    {.Applies = PhysicalFunction, .Store = &kEepromDetection},
    {.Applies = Has<HWA_TUNDRO_CAP_EEPROM_SIZE_WORD>, .Store = &kEepromSizeWord},
    {.Applies = PhysicalFunction, .Store = &kManageabilityChecksums},
    {.Applies = PhysicalFunction, .Store = &kNvmIdentityOperations},
    {.Applies = PhysicalFunction, .Store = &kEepromImageOperations},
    {.Applies = _HwaFillAlways, .Store = &kKeepConfigOperation},
    {.Applies = _HwaFillAlways, .Store = &kCapabilityOperations},
    {.Applies = PhysicalFunction, .Store = &kControlOperations},
    {.Applies = PhysicalFunction, .Store = &kStatisticsOperations},
    {.Applies = T101, .Store = &kStatisticsOperationsT101},
    {.Applies = ConfigWindowRoute,
     .Store = &kConfigWindowRegisters,
     .Note = "Access to the CSR via PCI I/O Configuration Space - enabled\n"},
    {.Applies = PortRoute, .Store = &_HwaPortRegisterRoute},
    {.Applies = Has<HWA_TUNDRO_CAP_FLASH_WITHOUT_SEMAPHORE>, .Store = &kWindowFlash},
    {.Applies = Has<HWA_TUNDRO_CAP_T104_CLASS>, .Store = &kWindowFlashWithSemaphore},
    {.Applies = SerialFlashOnRoute, .Store = &kSerialFlash},
    {.Applies = Has<HWA_TUNDRO_CAP_T105_CLASS>, .Store = &kSharedImageT105},
    {.Applies = Has<HWA_TUNDRO_CAP_T102_CLASS>, .Store = &kFlashImageT102},
    {.Applies = BaseDriverRoute, .Store = &kBaseDriver},
    {.Applies = VirtualFunctionDevice, .Store = &kNoReset},
    // External PHYs, their ownership and the thermal state.
    {.Applies = _HwaFillAlways, .Store = &kPhyOwnership},
    {.Applies = Has<HWA_TUNDRO_CAP_T102_CLASS>, .Store = &kThermalAndVeto},
    {.Applies = Has<HWA_TUNDRO_CAP_OVERHEATING_CHECK>, .Store = &kOverheating},
    {.Applies = T104, .Store = &kFirmwareT104},
    {.Applies = Has<HWA_TUNDRO_CAP_T105_CLASS>, .Store = &kFirmwareStatusT105},
    {.Applies = DeviceIs<TUNDRO_DEV_ID_T106_A_12, TUNDRO_DEV_ID_T106_A_13>, .Store = &kOverheating},
    {.Applies = ExternalPhyIs<HWA_TUNDRO_EXTERNAL_PHY_FLASH>, .Store = &kExternalPhyFlash},
    {.Applies = ExternalPhyIs<HWA_TUNDRO_EXTERNAL_PHY_EEPROM_I2C, HWA_TUNDRO_EXTERNAL_PHY_EEPROM_MDIO>,
     .Store = &kExternalPhyEeprom},
    {.Applies = ExternalPhyIs<HWA_TUNDRO_EXTERNAL_PHY_EEPROM_I2C>, .Store = &kExternalPhyEepromI2c},
    {.Applies = ExternalPhyIs<HWA_TUNDRO_EXTERNAL_PHY_EEPROM_MDIO>, .Store = &kExternalPhyEepromMdio},
    {.Applies = Has<HWA_TUNDRO_CAP_SIDEBAND>, .Store = &kSideband},
    {.Applies = Has<HWA_TUNDRO_CAP_T102_CLASS>, .Store = &kTimesync},
    // The flash: window and identification, erase, ownership, programming mode.
    {.Applies = _HwaFillAlways, .Store = &kFlashOperations},
    {.Applies = Has<HWA_TUNDRO_CAP_OVERHEATING_CHECK>, .Store = &kPhyFirmwareReload},
    {.Applies = T104, .Store = &kFlashT104},
    {.Applies = Has<HWA_TUNDRO_CAP_T104_CLASS>, .Store = &kFlashOwnership},
    {.Applies = T102, .Store = &kFlashOwnershipT102},
    {.Applies = Has<HWA_TUNDRO_CAP_T105_CLASS>, .Store = &kFlashT105},
    {.Applies = _HwaFillAlways, .Store = &kRouteAndLinkModes},
    {.Applies = Has<HWA_TUNDRO_CAP_LINK_MODES>, .Store = &kLinkModes},
    {.Applies = BaseDriverRoute, .Store = &kBaseDriverFlashOffset},
    {.Applies = Has<HWA_TUNDRO_CAP_NVM_CONFIG>, .Store = &kNvmConfig},
    // Receive hashing, tag headers and the small operations.
    {.Applies = _HwaFillAlways, .Store = &kRssOperations},
    {.Applies = Has<HWA_TUNDRO_CAP_T102_CLASS>, .Store = &kT102SmallOperations},
    {.Applies = Has<HWA_TUNDRO_CAP_T105_CLASS>, .Store = &kTunnelPort},
    // The diagnostics' data path.
    {.Applies = _HwaFillAlways, .Store = &kResourceOperations},
    {.Applies = PhysicalFunction, .Store = &kQueueOperations},
    {.Applies = T101, .Store = &kQueueChangeT101},
    {.Applies = _HwaFillAlways, .Store = &kPacketOperations},
    {.Applies = PhysicalFunction, .Store = &kBlastAndCounters},
    {.Applies = PhysicalFunction, .Store = &kRxFilteringOperations},
    {.Applies = PhysicalFunction, .Store = &kOffloadOperations},
    {.Applies = T101Rev0, .Store = &kRev0DataPath},
    {.Applies = BypassFunction0, .Store = &kBypassOperations},
    {.Applies = _HwaFillAlways, .Store = &kFilterOperations},
    {.Applies = Has<HWA_TUNDRO_CAP_T102_CLASS>, .Store = &kFcoeOperations},
    {.Applies = Has<HWA_TUNDRO_CAP_T102_CLASS>, .Store = &kIpSecCounts},
};

HWA_PARTIAL_TABLE_END

} // namespace

void _HwaTundroApplyDataPathOperations(HWA_ADAPTER_FUNCTIONS* table) {
    _HwaApplyOperationRecord(table, &kResourceOperations);
    _HwaApplyOperationRecord(table, &kPacketOperations);
}

void _HwaTundroInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    const Context context = {adapter, _HwaTundroGetLibraryMacType(adapter), flags, 0};
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFill));
    if (const u32 kind = _HwaTundroExternalPhyNvmKind(adapter->DeviceId); kind != HWA_EXTERNAL_PHY_NVM_NONE) {
        adapter->ExternalPhyKind = kind;
    }
    if (adapter->PrivateFunctions != NULL) {
        adapter->PrivateFunctions->GetValue = _HwaTundroGetPrivateValue;
        // The family's own page writer for the external copper PHY's flash (under the PHY semaphore),
        // and the driver's own, which the device layer falls back to.
        if (adapter->ExternalPhyKind == HWA_EXTERNAL_PHY_NVM_FLASH) {
            adapter->PrivateFunctions->WriteAquantiaPhyFlashPage = _HwaTundroWriteAquantiaPhyFlashPage;
            adapter->PhyFlashPageWriter = _HwaAquantiaWritePhyFlashPage;
        }
        // The feature configuration kept across image writes (t106_a).
        if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_NVM_CONFIG)) {
            adapter->PrivateFunctions->PreserveFeatureConfiguration = _HwaTundroPreserveFeatureConfig;
        }
    }
}
