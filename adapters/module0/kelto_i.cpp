// The gigabit adapter module's entry: opening and releasing a physical function, the library MAC types,
// the four register access modes, the operation-table fill and the adapter's MAC address.
#include "kelto_i.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "kelto_adapter.h"
#include "kelto_eeprom.h"
#include "kelto_flash.h"
#include "kelto_g129_flash.h"
#include "kelto_hubflash.h"
#include "kelto_otp.h"
#include "kelto_txrx.h"
#include "shared/vesk_api.h"
#include "shared/vesk_osdep.h"
#include "shared/vesk_phy_regs.h"
#include "shared/vesk_regs.h"
#include "winhwbus_i.h"
#include "winthread_i.h"

namespace {

constexpr u32 kMsixWindowBytes = 0x4000u;
constexpr u32 kMaxPacketSize = 0x4000u;

constexpr u16 kLibraryTestDeviceG109 = 0xF0F3;

HWA_ADAPTER_STRUCTURE* AdapterOf(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return NULL;
    }
    return _HwaHandleToAdapterStructure(handle);
}

bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

// The hub flash-controller window length that the release unmaps; other parts map the flash size.
u32 FlashWindowBytes(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaKeltoIsHubMacType(_HwaKeltoGetLibraryMacType(adapter)) ? HWA_KELTO_HUB_FLASH_WINDOW_BYTES
                                                                      : adapter->FlashInfo.FlashSize;
}

// The release steps, each taken only for what exists. Used by the release operation and by a failed
// initialisation, which the device layer gives back without calling the family again.
void FreeAdapterResources(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->MsixWindow != NULL) {
        (void)HwaUnmapAddress(adapter->MsixWindow, adapter->MsixWindowPhysical, kMsixWindowBytes);
        adapter->MsixWindow = NULL;
    }

    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface != NULL && HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Stopping the adapter\n");
        if (adapter->Functions.StopAdapter != NULL) {
            (void)adapter->Functions.StopAdapter(adapter);
        }
        HwaDelayMilliseconds(10);
        if (iface->Hw.phy.id != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Resetting the PHY\n");
            (void)vesk_phy_hw_reset(&iface->Hw);
        }
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Resetting the hardware\n");
        (void)_HwaKeltoPerformHardwareReset(adapter, TRUE);
        adapter->Started = FALSE;
        _HwaKeltoSetDriverLoaded(adapter, FALSE);
        if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_SERDES_SHUTDOWN)) {
            vesk_shutdown_serdes_link(&iface->Hw);
        }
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
    if (iface != NULL) {
        HwaFreeMemory(iface->TxQueues, __FILE__, __LINE__);
        iface->TxQueues = NULL;
        HwaFreeMemory(iface->RxQueues, __FILE__, __LINE__);
        iface->RxQueues = NULL;
    }

    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping registerset and flash\n");
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              VESK_REGISTER_SPACE_BYTES);
        adapter->RegisterWindow = NULL;
    }
    if (adapter->FlashInfo.MappedWindow != NULL) {
        (void)HwaUnmapAddress(adapter->FlashInfo.MappedWindow, adapter->FlashInfo.WindowPhysicalAddress,
                              FlashWindowBytes(adapter));
        adapter->FlashInfo.MappedWindow = NULL;
    }

    if (iface != NULL) {
        HwaFreeMemory(iface, "kelto_i", __LINE__);
        adapter->FamilyRecord = NULL;
    }

    if (adapter->IpSecConfig.SaTable != NULL) {
        HwaFreeMemory(adapter->IpSecConfig.SaTable, __FILE__, __LINE__);
        adapter->IpSecConfig.SaTable = NULL;
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freed up IpSec SA Info structures.\n");
    }
    // The holder of the extended control register saved for the loopback restoration.
    if (adapter->FamilyPointer != NULL) {
        HwaFreeMemory(adapter->FamilyPointer, __FILE__, __LINE__);
        adapter->FamilyPointer = NULL;
    }
    if (adapter->PciIoAddressRegister != 0) {
        HwaUninitializeSpinLock(&adapter->PciIoLock);
    }
}

void PrintSplitAddress(const char* format, u64 address) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, format, static_cast<unsigned>(address >> 32),
                        static_cast<unsigned>(address & 0xFFFFFFFFu));
}



// The register-access fall-back of the initialisation: the PCI-configuration window first, then the
// I/O-port window. The working flags that worked are stored in the adapter object.
HWA_STATUS FallBackRegisterAccess(HWA_ADAPTER_STRUCTURE* adapter, u32* workingFlags) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                        "Device could not get mapped memory address or access CSR via PCI I/O or "
                        "Port I/O was forced\n");
    u32 flags = (*workingFlags | HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW) & ~HWA_INIT_FLAG_ROUTE_IO_PORT;
    _HwaKeltoInitializeFunctionTable(adapter, flags);
    if (HwaCheckCsrAccessViaIo(adapter)) {
        adapter->InitFlags = flags;
        *workingFlags = flags;
        return HWA_SUCCESS;
    }

    flags = (*workingFlags | HWA_INIT_FLAG_ROUTE_IO_PORT) & ~HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW;
    _HwaKeltoInitializeFunctionTable(adapter, flags);
    if (!HwaCanAccessIoPorts() || adapter->IoBase == 0) {
        return HWA_ADAPTER_INIT_FAILED;
    }
    if (HwaEnableIoPortAccess(adapter->IoBase) != HWA_SUCCESS ||
        _HwaKeltoTestRegisterPortIoAccess(adapter) != HWA_SUCCESS) {
        return HWA_ADAPTER_INIT_FAILED;
    }
    adapter->InitFlags = flags;
    *workingFlags = flags;
    return HWA_SUCCESS;
}

// Flag 31, library MAC 67 with the PHY 0x01410C90: the PHY mode decides the media.
HWA_STATUS ApplyPhyMode(HWA_ADAPTER_STRUCTURE* adapter) {
    u16 value = 0;
    (void)HwaReadPhyRegister16Ex(adapter, VESK_M88_MODE_PAGE, VESK_M88_MODE_REG, &value);
    const u32 mode = (value >> VESK_M88_MODE_SHIFT) & VESK_M88_MODE_MASK;
    if (mode == VESK_M88_MODE_UNSUPPORTED) {
        return HWA_PHY_MODE_NOT_SUPPORTED;
    }
    if (mode == VESK_M88_MODE_FIBRE_AUTO || mode == VESK_M88_MODE_FIBRE_SGMII) {
        (void)_HwaKeltoDetectPhyMediaType(adapter, static_cast<u16>(mode));
    }
    return HWA_SUCCESS;
}

// Everything of the initialisation after the handle check; a failure returns at once.
HWA_STATUS InitializeAdapterSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, u32 workingFlags) {
    if (HasFlag(workingFlags, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW) &&
        HasFlag(workingFlags, HWA_INIT_FLAG_ROUTE_IO_PORT)) {
        return HWA_PARAMETER_INVALID;
    }

    auto* iface = static_cast<HWA_KELTO_ADAPTER_INTERFACE*>(
        HwaAllocateMemory(sizeof(HWA_KELTO_ADAPTER_INTERFACE), "kelto_i", __LINE__));
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to allocate memory for adapter interface\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(static_cast<void*>(iface), 0, sizeof(*iface));
    adapter->FamilyRecord = iface;
    vesk_hw* hw = &iface->Hw;

    if (!_HwaKeltoSetMacType(adapter)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device appears to not be a supported 1gb device\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const bool hub = _HwaKeltoIsHubMacType(mac) != FALSE;

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_D3_CHECK)) {
        u32 power = 0;
        (void)HwaReadPciConfig32(&adapter->Location,
                                 HWA_PCI_DWORD(VESK_PCI_PM_CAPABILITY_G121 + HWA_PCIPM_CONTROL_STATUS_OFFSET),
                                 &power);
        if ((power & HWA_PMCSR_POWER_STATE_MASK) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Resources not available - D3 state\n");
            return HWA_PCI_DEVICE_IN_D3;
        }
    }

    if (HasFlag(workingFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Setting up command register through PCI\n");
        (void)_HwaUpdatePciCommandRegister(
            &adapter->Location,
            HwaCanAccessIoPorts() && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_IO_SPACE) ? TRUE : FALSE);
    }

    (void)_HwaKeltoMapRegisterSet(adapter, device, &adapter->RegisterWindow,
                                  &adapter->RegisterWindowPhysical);
    (void)HwaGetIoBaseAddressFromDevice(adapter, device, &adapter->IoBase);
    _HwaKeltoMapMsixTable(adapter, device);

    const bool baseDriver =
        HasFlag(workingFlags, HWA_INIT_FLAG_FORCE_BASE_DRIVER) ||
        (HasFlag(workingFlags, HWA_INIT_FLAG_BASE_DRIVER_EXCL) && adapter->ExclusiveResources);
    if ((adapter->RegisterWindow == NULL || (workingFlags & HWA_INIT_FLAG_ROUTE_MASK) != 0) && !baseDriver) {
        const HWA_STATUS status = FallBackRegisterAccess(adapter, &workingFlags);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }

    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Setting up default function mappings ...\n");
    _HwaKeltoInitializeFunctionTable(adapter, workingFlags);

    (void)_HwaKeltoLocateFlash(adapter, device);
    // OTP detection; its result does not matter here, and parts without OTP leave the operation empty.
    if (adapter->Functions.DetectOtp != NULL) {
        (void)adapter->Functions.DetectOtp(adapter);
    }

    std::memset(iface->Statistics, 0, sizeof(iface->Statistics));
    hw->adapter_handle = adapter;
    hw->reg_window = adapter->RegisterWindow;
    hw->io_port_base = static_cast<u32>(adapter->IoBase);
    hw->mac.link_check_pending = false;
    std::memset(hw->mac.addr, 0, sizeof(hw->mac.addr));

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_OLD_REGISTER_LAYOUT) &&
        HasFlag(workingFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        u32 command = 0;
        (void)HwaReadPciConfig32(&adapter->Location, HWA_PCI_DWORD(HWA_PCI_COMMAND), &command);
        hw->bus.pci_command = static_cast<u16>(command);
    }

    adapter->Stopped = TRUE;

    if (HasFlag(workingFlags, HWA_INIT_FLAG_TXRX)) {
        workingFlags |= HWA_INIT_FLAG_FLASH;
        adapter->InitFlags = workingFlags;
    }

    if (hub && (HasFlag(workingFlags, HWA_INIT_FLAG_EEPROM) || HasFlag(workingFlags, HWA_INIT_FLAG_TXRX))) {
        const HWA_STATUS status = HwaKeltoMapAndIdFlash(adapter);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }

    _HwaKeltoInitializeSharedCode(adapter, workingFlags);

    (void)vesk_get_bus_info(hw);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        hw->bus.function = static_cast<u16>(HWA_LOCATION_FUNCTION(adapter->Location.Location));
    }

    if (HasFlag(workingFlags, HWA_INIT_FLAG_TXRX) && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_PHY_MODE_MEDIA) &&
        hw->phy.id == 0x01410C90u) {
        const HWA_STATUS status = ApplyPhyMode(adapter);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }

    _HwaKeltoGetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    _HwaKeltoApplyLinkSettings(&adapter->LinkSettings, hw);

    if (hub && HasFlag(workingFlags, HWA_INIT_FLAG_TXRX)) {
        u32 size = 0;
        (void)HwaGetEepromSize(adapter, &size);
    }

    if (HasFlag(workingFlags, HWA_INIT_FLAG_FLASH)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "FLASH init specified. Detecting FLASH registers\n");
        _HwaKeltoSetSerialFlashRegisters(adapter);
        _HwaKeltoSetFlswRegisters(adapter);
        u32 flashSize = 0;
        (void)_HwaKeltoGetFlashSize(adapter, &flashSize);
        _HwaKeltoInitializeFunctionTable(adapter, workingFlags);
        _HwaG129SetFlashFunctions(adapter);
        _HwaG131SetFlashFunctions(adapter);
    } else {
        PrintSplitAddress("Skipping flash identification. FLASH BAR = 0x%08X'%08X.\n",
                          adapter->FlashInfo.WindowPhysicalAddress);
        adapter->FlashInfo.FlashId = 0;
        adapter->FlashInfo.FlashSize = 0;
        adapter->FlashInfo.ChipSize = 0;
        adapter->FlashInfo.MappedWindow = NULL;
        adapter->FlashInfo.FamilyWord1 = 0;
    }

    _HwaKeltoSetQueueCounts(adapter, workingFlags);
    iface->TxQueues = static_cast<HWA_KELTO_TX_CONTROL*>(
        HwaAllocateMemory(iface->TxQueueCount * sizeof(HWA_KELTO_TX_CONTROL), __FILE__, __LINE__));
    iface->RxQueues = static_cast<HWA_KELTO_RX_CONTROL*>(
        HwaAllocateMemory(iface->RxQueueCount * sizeof(HWA_KELTO_RX_CONTROL), __FILE__, __LINE__));
    if (iface->TxQueues == NULL || iface->RxQueues == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(static_cast<void*>(iface->TxQueues), 0, iface->TxQueueCount * sizeof(HWA_KELTO_TX_CONTROL));
    std::memset(static_cast<void*>(iface->RxQueues), 0, iface->RxQueueCount * sizeof(HWA_KELTO_RX_CONTROL));

    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  PCI-X mode = %s\n", adapter->PciXMode ? "TRUE" : "FALSE");
    PrintSplitAddress("  Memory BAR = 0x%08X'%08X\n", adapter->RegisterWindowPhysical);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  IO BAR     = 0x%04X\n", static_cast<unsigned>(adapter->IoBase));
    PrintSplitAddress("  Flash BAR  = 0x%08X'%08X\n", adapter->FlashInfo.WindowPhysicalAddress);

    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    adapter->MaxPacketSize = contiguous < kMaxPacketSize ? contiguous : kMaxPacketSize;

    if (HasFlag(workingFlags, HWA_INIT_FLAG_TXRX) && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_SAVE_CTRL_EXT)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Storing EXT Status register for Duvlink loopback restoration\n");
        auto* holder = static_cast<u32*>(HwaAllocateMemory(sizeof(u32), __FILE__, __LINE__));
        if (holder == NULL) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        *holder = 0;
        adapter->FamilyPointer = holder;
        (void)HwaReadMacRegister32(adapter, VESK_CTRL_EXT, holder);
    }
    if (HasFlag(workingFlags, HWA_INIT_FLAG_TXRX)) {
        // Types older than the g109 have no offloads: their word stays empty.
        (void)_HwaKeltoUpdateOffloadCapabilities(adapter);
        _HwaKeltoSetDefaultOffloadConfigurations(adapter);
    }

    // The g128's qzr PHY takes its configuration from the NVM; the PHY then leaves power-down.
    if (HasFlag(workingFlags, HWA_INIT_FLAG_TXRX) && mac == HWA_KELTO_MAC_G128) {
        (void)_HwaKeltoLoadQzrConfiguration(adapter);
        u16 control = 0;
        (void)HwaReadPhyRegister16Ex(adapter, 0, VESK_PHY_CONTROL, &control);
        (void)HwaWritePhyRegister16Ex(adapter, 0, VESK_PHY_CONTROL,
                                      static_cast<u16>(control & ~VESK_PHY_CONTROL_POWER_DOWN));
    }

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_SIDEBAND_ACCESS)) {
        adapter->SidebandAccess = TRUE;
    }
    return HWA_SUCCESS;
}

} // namespace

// ---- small helpers ----------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoResetAdapterNoOp(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

HWA_KELTO_ADAPTER_INTERFACE* _HwaKeltoGetInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL ? static_cast<HWA_KELTO_ADAPTER_INTERFACE*>(adapter->FamilyRecord) : NULL;
}

u32 _HwaKeltoGetLibraryMacType(const HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL ? HWA_MAC_TYPE_MEMBER(static_cast<u32>(adapter->MacType)) : 0;
}

BOOLEAN _HwaKeltoAdapterHas(const HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_CAPABILITY capability) {
    return _HwaKeltoMacHas(_HwaKeltoGetLibraryMacType(adapter), capability);
}

// ---- library MAC types ------------------------------------------------------------------------------------

u32 _HwaKeltoGetMacIdFromPci(PCI_DEVICE* header, vesk_hw* hw) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaKeltoGetMacIdFromPci\n");
    if (header == NULL) {
        return 0;
    }
    vesk_hw* scratch = NULL;
    if (hw == NULL) {
        scratch = static_cast<vesk_hw*>(HwaAllocateMemory(sizeof(vesk_hw), __FILE__, __LINE__));
        if (scratch == NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Failed to allocate memory\n");
            return 0;
        }
        scratch->mac.type = vesk_mac_undefined;
        hw = scratch;
    }

    hw->device_id = header->DeviceId;
    hw->revision_id = header->RevisionId;
    hw->vendor_id = header->VendorId;
    hw->subsystem_device_id = header->SubsystemId;
    hw->subsystem_vendor_id = header->SubsystemVendorId;
    // Two ids the shared code knows by their twins.
    if (hw->device_id == 0x10BE) {
        hw->device_id = 0x10F5;
    } else if (hw->device_id == 0xFF20) {
        hw->device_id = 0xF0E0;
    }

    (void)vesk_set_mac_type(hw);
    const u32 libraryType = _HwaKeltoLibraryMacTypeFromShared(hw->mac.type);

    if (scratch != NULL) {
        HwaFreeMemory(scratch, __FILE__, __LINE__);
    }
    return libraryType;
}

BOOLEAN _HwaKeltoIsDeviceSupported(PCI_DEVICE* header) {
    if (header == NULL || header->VendorId != HWA_KELTO_VENDOR_ID) {
        return FALSE;
    }
    return _HwaKeltoGetMacIdFromPci(header, NULL) != HWA_KELTO_MAC_NONE ? TRUE : FALSE;
}

BOOLEAN _HwaKeltoIsVirtualFunctionDeviceId(u16 deviceId) {
    return deviceId == 0x10CA || deviceId == 0x152D || deviceId == 0x1520 || deviceId == 0x152F ? TRUE
                                                                                                : FALSE;
}

BOOLEAN _HwaKeltoIsVirtualDevice(HWA_DEVICE_LOCATION* location) {
    if (location == NULL || location->Signature != HWA_DEVICE_SIGNATURE) {
        return FALSE;
    }
    HWA_VIRTUAL_LOCATION_INFO info;
    std::memcpy(&info, location->DeviceInstanceId, sizeof(info));
    return info.IsVirtual == 1 ? TRUE : FALSE;
}

BOOLEAN _HwaKeltoSetMacType(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    PCI_DEVICE header;
    std::memset(&header, 0, sizeof(header));
    header.VendorId = adapter->VendorId;
    header.DeviceId = adapter->DeviceId;
    header.SubsystemVendorId = adapter->SubsystemVendorId;
    header.SubsystemId = adapter->SubsystemId;
    header.RevisionId = adapter->RevisionId;
    const u32 macType = _HwaKeltoGetMacIdFromPci(&header, iface != NULL ? &iface->Hw : NULL);
    adapter->MacType = macType;
    return macType != HWA_KELTO_MAC_NONE ? TRUE : FALSE;
}

// ---- module entry and release -----------------------------------------------------------------------------

HWA_STATUS _HwaKeltoInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    (void)location;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering _HwaKeltoInitializeAdapter\n");
    if (device == NULL || handle == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device));
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  Handle          = 0x%p\n", static_cast<void*>(handle));
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  InitFlags       = 0x%08X\n", initFlags);

    // A virtual function reaching this entry keeps only the low byte of the flags.
    u32 workingFlags = initFlags;
    if (_HwaKeltoIsVirtualFunctionDeviceId(device->DeviceId)) {
        workingFlags &= 0xFFu;
    }

    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }

    const HWA_STATUS status = InitializeAdapterSteps(adapter, device, workingFlags);
    if (status != HWA_SUCCESS) {
        // The device layer gives a failed adapter back without calling the family again: what was built
        // so far (record, mappings, queue arrays) is released here.
        FreeAdapterResources(adapter);
    }
    return status;
}

HWA_STATUS _HwaKeltoReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaKeltoReleaseAdapter: Begin ");
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    FreeAdapterResources(adapter);
    return HWA_SUCCESS;
}

void _HwaKeltoInitializeSharedCode(HWA_ADAPTER_STRUCTURE* adapter, u32 flags) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);

    // The shared code's results are not looked at here: a part whose set-up failed shows it later
    // through its operations.
    if (adapter->DeviceId == kLibraryTestDeviceG109) {
        (void)vesk_setup_init_funcs(hw, false);
        (void)vesk_init_mac_params(hw);
        if (HasFlag(flags, HWA_INIT_FLAG_EEPROM)) {
            _HwaKeltoInitNvm(adapter);
        }
        if (HasFlag(flags, HWA_INIT_FLAG_TXRX)) {
            (void)vesk_init_phy_params(hw);
            hw->phy.ops.acquire = NULL;
            hw->phy.ops.release = NULL;
        }
    } else {
        if (!HasFlag(flags, HWA_INIT_FLAG_EXCLUSIVE)) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Disabling phy reset due to no unload driver init flag\n");
            hw->phy.reset_blocked = true;
        }
        const bool registersThroughRoute =
            HasFlag(flags, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW) ||
            HasFlag(flags, HWA_INIT_FLAG_FORCE_BASE_DRIVER) ||
            (HasFlag(flags, HWA_INIT_FLAG_BASE_DRIVER_EXCL) && adapter->ExclusiveResources);
        const vesk_chip_install_routine install =
            _HwaKeltoMacHas(mac, HWA_KELTO_CAP_INSTALL_G129)   ? vesk_init_function_pointers_g129
            : _HwaKeltoMacHas(mac, HWA_KELTO_CAP_INSTALL_G131) ? vesk_init_function_pointers_g131
                                                               : vesk_init_function_pointers_g124;

        if (HasFlag(flags, HWA_INIT_FLAG_TXRX) && HasFlag(flags, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW) &&
            _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
            (void)vesk_setup_init_funcs(hw, true);
            vesk_init_mac_ops_generic(hw);
            vesk_init_phy_ops_generic(hw);
            vesk_init_nvm_ops_generic(hw);
            vesk_init_mbx_ops_generic(hw);
            install(hw);
            (void)vesk_init_mac_params(hw);
            (void)vesk_init_nvm_params(hw);
            (void)vesk_init_phy_params(hw);
            (void)vesk_init_mbx_params(hw);
        } else if (HasFlag(flags, HWA_INIT_FLAG_TXRX)) {
            (void)vesk_setup_init_funcs(hw, true);
        } else {
            (void)vesk_setup_init_funcs(hw, false);
            if (registersThroughRoute && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_ROUTED_SHARED_CODE)) {
                vesk_init_mac_ops_generic(hw);
                vesk_init_phy_ops_generic(hw);
                vesk_init_nvm_ops_generic(hw);
                install(hw);
            }
            (void)vesk_init_mac_params(hw);
            if (HasFlag(flags, HWA_INIT_FLAG_EEPROM)) {
                _HwaKeltoInitNvm(adapter);
            }
        }
    }

    // The hub parts share the PHY with the platform: ownership goes through the software flag.
    if (_HwaKeltoIsHubMacType(mac)) {
        hw->phy.ops.acquire = vesk_acquire_swflag_g116_kz;
        hw->phy.ops.release = vesk_release_swflag_g116_kz;
    }
}

HWA_STATUS _HwaKeltoMapWholeWindow(void** mapping, u64 physicalAddress, u32 length) {
    u32 granted = length;
    const HWA_STATUS status = HwaMmapAddress(mapping, physicalAddress, &granted);
    if (status != HWA_SUCCESS) {
        *mapping = NULL;
        return status;
    }
    if (granted < length) {
        // The family reaches registers up to the window's end: in a shorter window those accesses
        // would run past the mapping.
        if (*mapping != NULL) {
            (void)HwaUnmapAddress(*mapping, physicalAddress, granted);
        }
        *mapping = NULL;
        return HWA_ALLOCATED_LESS_THAN_REQUESTED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoMapRegisterSet(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, void** mapping,
                                   u64* address) {
    *address = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    if (*mapping != NULL || *address == 0) {
        return HWA_SUCCESS;
    }
    HWA_STATUS status = _HwaKeltoMapWholeWindow(mapping, *address, VESK_REGISTER_SPACE_BYTES);
    if (status == HWA_SUCCESS && *mapping == NULL) {
        status = HWA_IO_FAILURE;
    }
    if (status == HWA_SUCCESS) {
        status = _HwaKeltoTestRegisterAccess(adapter);
    }
    if (status != HWA_SUCCESS) {
        // A window that is short or does not answer is given back, so that the fall-back paths take over.
        if (*mapping != NULL) {
            (void)HwaUnmapAddress(*mapping, *address, VESK_REGISTER_SPACE_BYTES);
        }
        *mapping = NULL;
        *address = 0;
    }
    return status;
}

void _HwaKeltoMapMsixTable(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_MSIX)) {
        return;
    }
    u64 address = HwaGetDeviceResourceAddress(device, 2, HWA_RESOURCE_MEMORY);
    if (address == 0) {
        address = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);
    }
    adapter->MsixWindowPhysical = address;
    if (address == 0) {
        return;
    }
    if (_HwaKeltoMapWholeWindow(&adapter->MsixWindow, address, kMsixWindowBytes) != HWA_SUCCESS) {
        adapter->MsixWindow = NULL;
    }
}

void _HwaKeltoSetQueueCounts(HWA_ADAPTER_STRUCTURE* adapter, u32 flags) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const u16 device = adapter->DeviceId;
    const bool singleQueueDevice =
        device == 0x10DF || device == 0x10EB || device == 0x10EA || device == 0x1525;
    u32 tx = 1;
    u32 rx = 1;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_QUEUES_BY_PHY)) {
        if (HasFlag(flags, HWA_INIT_FLAG_TXRX) && iface->Hw.phy.type != vesk_phy_qef) {
            u16 value = 0;
            if (HwaReadPhyRegister16Ex(adapter, 776, 19, &value) == HWA_SUCCESS &&
                (value == 0x03C7 || value == 0x01FF)) {
                tx = 2;
                rx = 2;
            }
        }
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_TWO_TX_QUEUES)) {
        tx = singleQueueDevice ? 1 : 2;
        const bool twoReceive = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_TWO_RX_QUEUES) != FALSE;
        rx = twoReceive && !singleQueueDevice ? 2 : 1;
    } else if (const HWA_KELTO_MAC_TYPE_ROW* row = _HwaKeltoFindMacTypeRow(mac)) {
        tx = rx = row->QueueCount;
    }
    iface->TxQueueCount = tx;
    iface->RxQueueCount = rx;
}

HWA_STATUS _HwaKeltoTestRegisterAccess(HWA_ADAPTER_HANDLE handle) {
    u32 value = 0;
    const HWA_STATUS status = _HwaKeltoReadMacRegister32(handle, VESK_STATUS, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (value == 0xFFFFFFFFu) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "_HwaKeltoTestRegisterAccess: Cannot access to registers - the read register "
                            "value is 0x%X",
                            value);
        return HWA_CANNOT_ACCESS_REGISTERS;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoTestRegisterPortIoAccess(HWA_ADAPTER_HANDLE handle) {
    u32 value = 0;
    const HWA_STATUS status = _HwaKeltoReadMacRegister32PortIo(handle, VESK_STATUS, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (value == 0xFFFFFFFFu) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "%s: Cannot access to registers (Port I/O) - the read register value is 0x%X\n",
                            "_HwaKeltoTestRegisterPortIoAccess", value);
        return HWA_CANNOT_ACCESS_REGISTERS;
    }
    return HWA_SUCCESS;
}

// ---- register access modes --------------------------------------------------------------------------------

u32 _HwaKeltoTranslateRegisterForG101(HWA_ADAPTER_HANDLE handle, u32 offset) {
    (void)handle;
    return vesk_translate_register_g101(offset);
}

namespace {

// The offset the memory-mapped path uses, or false for an offset outside the register space.
bool MappedOffset(HWA_ADAPTER_STRUCTURE* adapter, u32* offset) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_OLD_REGISTER_LAYOUT)) {
        *offset = _HwaKeltoTranslateRegisterForG101(adapter, *offset);
    }
    if (*offset >= VESK_REGISTER_SPACE_BYTES) {
        return false;
    }
    // The oldest MACs have a hole in their register space.
    return !(_HwaKeltoMacHas(mac, HWA_KELTO_CAP_REGISTER_HOLE) && *offset >= VESK_OLD_MAC_HOLE_FIRST &&
             *offset <= VESK_OLD_MAC_HOLE_LAST);
}

} // namespace

HWA_STATUS _HwaKeltoReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!MappedOffset(adapter, &offset)) {
        return HWA_INVALID_MAC_REGISTER;
    }
    // Without a mapped window there is nothing to read through (the window was dropped at set-up).
    if (adapter->RegisterWindow == NULL) {
        return HWA_IO_FAILURE;
    }
    *value = HwaReadMemory32(static_cast<u8*>(adapter->RegisterWindow) + offset);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!MappedOffset(adapter, &offset)) {
        return HWA_INVALID_MAC_REGISTER;
    }
    if (adapter->RegisterWindow == NULL) {
        return HWA_IO_FAILURE;
    }
    (void)HwaWriteMemory32(static_cast<u8*>(adapter->RegisterWindow) + offset, value);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoReadMacRegister32PortIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (adapter->IoBase == 0) {
        return HWA_IO_FAILURE;
    }
    if (offset >= VESK_REGISTER_SPACE_BYTES) {
        return HWA_INVALID_MAC_REGISTER;
    }
    (void)HwaWritePort32(adapter->IoBase, offset);
    *value = HwaReadPort32(adapter->IoBase + 4);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoWriteMacRegister32PortIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (adapter->IoBase == 0) {
        return HWA_IO_FAILURE;
    }
    if (offset >= VESK_REGISTER_SPACE_BYTES) {
        return HWA_INVALID_MAC_REGISTER;
    }
    (void)HwaWritePort32(adapter->IoBase, offset);
    (void)HwaWritePort32(adapter->IoBase + 4, value);
    return HWA_SUCCESS;
}

namespace {

// The MAC types whose register space is reachable through the PCI-configuration window.
bool HasConfigWindow(u32 mac) {
    return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_CSR_CONFIG_WINDOW) != FALSE;
}

} // namespace

HWA_STATUS _HwaKeltoSetupCsrAccessViaIo(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!HasConfigWindow(_HwaKeltoGetLibraryMacType(adapter))) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                        "Registers for access to the CSR via PCI I/O Configuration Space - configured\n");
    adapter->PciIoAddressRegister = HWA_PCI_DWORD(VESK_PCI_CSR_WINDOW_ADDRESS);
    adapter->PciIoDataRegister = HWA_PCI_DWORD(VESK_PCI_CSR_WINDOW_DATA);
    adapter->PciIoEnableBit = VESK_PCI_CSR_WINDOW_ENABLE;
    HwaInitializeSpinLock(&adapter->PciIoLock);
    return HWA_SUCCESS;
}

BOOLEAN _HwaKeltoCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                        "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
    if (_HwaKeltoSetupCsrAccessViaIo(handle) == HWA_RESOURCE_UNAVAILABLE) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Access to CSR via I/O PCI is not supported for this device\n");
        return FALSE;
    }
    u32 value = 0;
    const HWA_STATUS status = HwaReadMacRegister32(handle, VESK_STATUS, &value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "CSR via PCI I/O: STATUS #%08X\n", value);
        if (value != 0 && value != 0xFFFFFFFFu) {
            return TRUE;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "CSR via PCI I/O: STATUS RD error (#%08x)\n", status);
    return FALSE;
}

void* _HwaKeltoGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    return adapter->RegisterWindow;
}

u64 _HwaKeltoGetIoBaseAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    return adapter != NULL ? adapter->IoBase : 0;
}

u32 _HwaKeltoGetMsixTableSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    return _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_MSIX) ? kMsixWindowBytes : 0;
}

HWA_STATUS _HwaKeltoSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 registerMethod, u32 flashMethod) {
    u32 selector = 0;
    if (registerMethod == 2) {
        selector |= 1u << 0;
    } else if (registerMethod == 1) {
        selector |= 1u << 2;
    }
    if (flashMethod == 2) {
        selector |= 1u << 8;
    } else if (flashMethod == 1) {
        selector |= 1u << 9;
    }
    if (AdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaKeltoInitializeFunctionTable(handle, selector);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoForceAccessToFlashByRegisters(HWA_ADAPTER_HANDLE handle, u32 selector) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaKeltoForceAccessToFlashByRegisters\n");
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Returning early, parameter invalid\n");
        return HWA_PARAMETER_INVALID;
    }
    selector &= ~HWA_INIT_FLAG_ROUTE_MASK;

    HWA_DEVICE device;
    std::memset(&device, 0, sizeof(device));
    HWA_DEVICE_LOCATION location = adapter->Location;
    HWA_STATUS status = HwaGetDeviceInformation(&location, &device);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "HwaGetDeviceInformation error\n");
        return status;
    }

    adapter->FlashInfo.FlashSize = 0;
    adapter->FlashInfo.ChipSize = 0;
    adapter->FlashInfo.FamilyWord1 = 0;
    (void)_HwaKeltoMapRegisterSet(adapter, &device, &adapter->RegisterWindow,
                                  &adapter->RegisterWindowPhysical);

    status = HwaKeltoMapAndIdFlash(adapter);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaKeltoMapAndIdFlash\n");
        return status;
    }
    _HwaKeltoInitializeFunctionTable(handle, selector);
    // The fill puts back the generic flash slots: the g129 and g131 parts take their own again.
    _HwaG129SetFlashFunctions(handle);
    _HwaG131SetFlashFunctions(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "_HwaReInitializeAdapter returning %x\n",
                        status);
    return status;
}

// ---- operation table --------------------------------------------------------------------------------------

namespace {

// The operations every adapter of the family gets. The slots not named here belong to operations this
// build does not carry yet (offloads, the device layer's generic and serial-flash routines and the
// other groups still to come): they stay empty, so that the public calls answer "Not Implemented". The
// fill adds what the route, the MAC type and the device ask for (transmit, receive, statistics and
// packet buffer through _HwaKeltoInstallTxRxOperations).
HWA_PARTIAL_TABLE_BEGIN
constexpr HWA_ADAPTER_FUNCTIONS kKeltoOperations = {
    .InitializeAdapter = _HwaKeltoInitializeAdapter,
    .ReleaseAdapter = _HwaKeltoReleaseAdapter,
    .SetCsrAccessMethod = _HwaKeltoSetCsrAccessMethod,
    .GetRegisterSetAddress = _HwaKeltoGetRegisterSetAddress,
    .ReadMacRegister32 = _HwaKeltoReadMacRegister32,
    .WriteMacRegister32 = _HwaKeltoWriteMacRegister32,
    .GetIoBaseAddress = _HwaKeltoGetIoBaseAddress,
    .GetMsixTableSize = _HwaKeltoGetMsixTableSize,
    .ReadAdapterMacAddress = _HwaKeltoReadAdapterMacAddress,
    .GetEepromSize = _HwaKeltoGetEepromSize,
    .IsEepromPresent = _HwaKeltoIsEepromPresent,
    .ReadEeprom16 = _HwaKeltoReadEeprom16,
    .ReadEepromBuffer16 = _HwaKeltoReadEepromBuffer16,
    .WriteEeprom16 = _HwaKeltoWriteEeprom16,
    .UpdateEepromChecksum = _HwaKeltoUpdateEepromChecksum,
    .VerifyEepromChecksum = _HwaKeltoVerifyEepromChecksum,
    .CalculateEepromChecksum = _HwaKeltoCalculateEepromChecksum,
    .ManuallyDetectEeprom = _HwaKeltoManuallyDetectEeprom,
    .GetFlashAddress = _HwaKeltoGetFlashAddress,
    .InitializeFunctionTable = _HwaKeltoInitializeFunctionTable,
    .ForceAccessToFlashByRegisters = _HwaKeltoForceAccessToFlashByRegisters,
};
HWA_PARTIAL_TABLE_END

// Parts without flash get no flash access operations: the g128 and the g130, and a g129 whose NVM
// programming mode says so (asking reads the hardware).
bool PartHasFlash(HWA_ADAPTER_HANDLE handle, u32 mac) {
    return !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_NO_FLASH_ACCESS) &&
           !(_HwaKeltoMacHas(mac, HWA_KELTO_CAP_FLASH_BY_PROGRAMMING_MODE) &&
             _HwaKeltoGetNvmProgrammingMode(handle) == 2);
}

// ---- flash access, OTP and the parts without flash -----------------------------------------------------

void SetFlashTrios(HWA_ADAPTER_FUNCTIONS& f, bool serial) {
    if (serial) {
        f.ReadFlash32 = _HwaSerialFlashRead32;
        f.ReadFlash16 = _HwaSerialFlashRead16;
        f.ReadFlash8 = _HwaSerialFlashRead8;
        f.WriteFlash32 = _HwaSerialFlashWrite32;
        f.WriteFlash16 = _HwaSerialFlashWrite16;
        f.WriteFlash8 = _HwaSerialFlashWrite8;
    } else {
        f.ReadFlash32 = _HwaMemReadFlash32;
        f.ReadFlash16 = _HwaMemReadFlash16;
        f.ReadFlash8 = _HwaMemReadFlash8;
        f.WriteFlash32 = _HwaMemWriteFlash32;
        f.WriteFlash16 = _HwaMemWriteFlash16;
        f.WriteFlash8 = _HwaMemWriteFlash8;
    }
}

// The flash slots by route and MAC type, the OTP operations of the g129 class (with EEPROM access), and
// what the parts without flash lose. The platform-hub parts (MAC 50 to 58) reach their flash through the
// hub flash controller, whose cycles the fill installs after this; their slots are left alone here.
void FillFlashOperations(HWA_ADAPTER_HANDLE handle, HWA_ADAPTER_FUNCTIONS& f, u32 mac, u32 selector) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    const bool hub = _HwaKeltoIsHubMacType(mac);
    if (!hub) {
        if ((selector & HWA_INIT_FLAG_ROUTE_MASK) != 0) {
            SetFlashTrios(f, true);
        } else if ((selector & HWA_INIT_FLAG_FLASH_BY_REGISTERS) != 0 ||
                   (mac == HWA_KELTO_MAC_G103 && adapter->PciXMode)) {
            f.ReadFlash32 = _HwaKeltoIoReadFlash32;
            f.ReadFlash16 = _HwaKeltoIoReadFlash16;
            f.ReadFlash8 = _HwaKeltoIoReadFlash8;
            f.WriteFlash32 = _HwaKeltoIoWriteFlash32;
            f.WriteFlash16 = _HwaKeltoIoWriteFlash16;
            f.WriteFlash8 = _HwaKeltoIoWriteFlash8;
        } else if (adapter->FlashInfo.MappedWindow != NULL) {
            SetFlashTrios(f, false);
        } else if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
            SetFlashTrios(f, true);
        }
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
            f.EraseFlashImage = _HwaKeltoFlaEraseFlashImage;
            f.EraseFlashRegion = _HwaGenericEraseFlashRegion;
        } else if (mac == HWA_KELTO_MAC_G111) {
            f.EraseFlashImage = _HwaKeltoRistanEraseFlashImage;
            f.EraseFlashRegion = _HwaGenericEraseFlashRegion;
        } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_SERIAL_FLASH)) {
            f.EraseFlashImage = _HwaSerialFlashEraseFlashImage;
            f.EraseFlashRegion = _HwaGenericEraseFlashRegion;
            if (mac == HWA_KELTO_MAC_G114) {
                f.WriteFlash32 = _HwaSerialFlashWrite32;
                f.WriteFlash16 = _HwaSerialFlashWrite16;
                f.WriteFlash8 = _HwaSerialFlashWrite8;
            }
        } else {
            f.EraseFlashImage = _HwaParallelFlashEraseImage;
            f.EraseFlashRegion = _HwaEraseFlashRegionNotSupported;
        }
        if (HwaIsDriverlessMode() && !HwaIsUserModeMapping() &&
            !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
            SetFlashTrios(f, adapter->DriverlessConnection < 0);
        }
    }
    // Whole-image writes, the write-enable pair, the verify start and the status register: every type (the
    // hub parts' own flash access replaces the pair where it sequences the flash itself).
    f.WriteFlashImage = _HwaGenericWriteFlashImage;
    f.FlashWriteEnable = _HwaKeltoFlashWriteEnable;
    f.FlashWriteDisable = _HwaKeltoFlashWriteDisable;
    f.GetFlashVerifyStartOffset = _HwaKeltoGetFlashVerifyStartOffset;
    f.WriteStatusRegister = _HwaSerialFlashWriteStatusRegister;
    if (mac == HWA_KELTO_MAC_G112) {
        f.EraseFlashImage = _HwaKeltoEraseFlashImagePreserveNvm;
        f.WriteFlashImage = _HwaKeltoWriteFlashImagePreserveNvm;
    }
    if (mac != HWA_KELTO_MAC_G130) {
        f.VerifyFlash = _HwaGenericVerifyFlash;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
        f.UpdateImageChecksum = _HwaKeltoUpdateImageChecksum;
        // A later fill without EEPROM access keeps the OTP operations an earlier one stored.
        if ((selector & HWA_INIT_FLAG_EEPROM) != 0) {
            f.DetectOtp = _HwaG129InitializeOtp;
            f.IsOtpAvailable = _HwaG129IsOtpAvailable;
            f.GetOtpSize = _HwaGetOtpSize;
            f.ReadOtp32 = _HwaG129ReadOtp32;
            f.WriteOtp32 = _HwaG129WriteOtp32;
            f.ReadOtp = _HwaReadOtp;
            f.WriteOtp = _HwaWriteOtp;
            f.GetOtpLockBit = _HwaG129GetOtpLockBit;
            f.SetOtpLockBit = _HwaG129SetOtpLockBit;
            f.GetOtpProtectionStatus = _HwaG129GetOtpProtectionStatus;
            f.GetAvailableOtpSize = _HwaGetAvailableOtpSize;
        }
    }
    // Parts without flash: no flash operations; an NVM image goes into the shadow RAM instead.
    if (!PartHasFlash(handle, mac)) {
        f.ReadFlash32 = NULL;
        f.ReadFlash16 = NULL;
        f.ReadFlash8 = NULL;
        f.WriteFlash32 = NULL;
        f.WriteFlash16 = NULL;
        f.WriteFlash8 = NULL;
        f.EraseFlashImage = NULL;
        f.EraseFlashRegion = NULL;
        f.WriteFlashImage = NULL;
        f.WriteFlashRegion = NULL;
        f.FlashWriteEnable = NULL;
        f.FlashWriteDisable = NULL;
        f.IsFlashModuleSupported = NULL;
        f.IsFlashModuleSigned = NULL;
        f.GetFlashModuleSize = NULL;
        f.ReadFlashModule = NULL;
        f.UpdateFlashModule = NULL;
        f.WriteSharedFlashImageEx = NULL;
        f.VerifyFlash = NULL;
        f.WriteOtpFallback = _HwaG129WriteShadowRamImage;
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_SILICON)) {
            f.GetNvmVersionString = NULL;
        }
    }
}

// The base-driver route: flash reads and writes, the flash image read and the register access go through
// the network driver. A part without flash keeps its flash slots empty.
void FillBaseDriverRoute(HWA_ADAPTER_HANDLE handle, HWA_ADAPTER_FUNCTIONS& f, u32 mac, u32 selector) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    const bool forced = (selector & HWA_INIT_FLAG_FORCE_BASE_DRIVER) != 0;
    const bool exclusive = (selector & HWA_INIT_FLAG_BASE_DRIVER_EXCL) != 0 && adapter->ExclusiveResources;
    if (!forced && !exclusive) {
        return;
    }
    if (PartHasFlash(handle, mac)) {
        f.ReadFlash32 = _HwaBaseDriverReadFlash32;
        f.ReadFlash16 = _HwaBaseDriverReadFlash16;
        f.ReadFlash8 = _HwaBaseDriverReadFlash8;
        f.WriteFlash32 = _HwaBaseDriverWriteFlash32;
        f.WriteFlash16 = _HwaBaseDriverWriteFlash16;
        f.WriteFlash8 = _HwaBaseDriverWriteFlash8;
    }
    f.ReadFlashImage = _HwaTundroBaseDriverReadFlashImage;
    f.ReadMacRegister32 = _HwaBaseDriverReadMacRegister32;
    f.WriteMacRegister32 = _HwaBaseDriverWriteMacRegister32;
}

} // namespace

void _HwaKeltoInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 selector) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const u32 route = selector & HWA_INIT_FLAG_ROUTE_MASK;

    // A refill starts from the family's operations; the register-window check, once a fill for the
    // configuration-window route has set it, stays for the later routes.
    const auto windowCheck = f.CheckCsrAccessViaIo;
    const HWA_ADAPTER_FUNCTIONS before = f;
    f = kKeltoOperations;
    f.CheckCsrAccessViaIo = windowCheck;
    // The OTP operations a fill with EEPROM access stored stay through later fills.
    f.DetectOtp = before.DetectOtp;
    f.IsOtpAvailable = before.IsOtpAvailable;
    f.GetOtpSize = before.GetOtpSize;
    f.ReadOtp32 = before.ReadOtp32;
    f.WriteOtp32 = before.WriteOtp32;
    f.ReadOtp = before.ReadOtp;
    f.WriteOtp = before.WriteOtp;
    f.GetOtpLockBit = before.GetOtpLockBit;
    f.SetOtpLockBit = before.SetOtpLockBit;
    f.GetOtpProtectionStatus = before.GetOtpProtectionStatus;
    f.GetAvailableOtpSize = before.GetAvailableOtpSize;

    // Start, stop and reset, and PHY and SFP access (kelto_adapter.cpp): every MAC type.
    f.StartAdapter = _HwaKeltoStartAdapter;
    f.StopAdapter = _HwaKeltoStopAdapter;
    f.ResetAdapter = _HwaKeltoResetAdapter;
    f.ResetPhy = _HwaKeltoResetPhy;
    f.SetInterrupts = _HwaKeltoSetInterrupts;
    f.GetPhyAddress = _HwaKeltoGetPhyAddress;
    f.SetPhyAddress = _HwaKeltoSetPhyAddress;
    f.GetPhyId = _HwaKeltoGetPhyId;
    f.ReadPhyRegister16 = _HwaKeltoReadPhyRegister16;
    f.WritePhyRegister16 = _HwaKeltoWritePhyRegister16;
    f.FilterPhyRegisterValue = _HwaKeltoFilterPhyRegisterValue;
    f.ReadI2CEeprom8 = _HwaKeltoReadI2CEeprom8;
    f.WriteI2CEeprom8 = _HwaKeltoWriteI2CEeprom8;

    // Link, media and the identification LEDs (kelto_link.cpp, kelto_led.cpp): every MAC type; the stepped
    // blink from the g127 on.
    f.ResetLink = _HwaKeltoResetLink;
    f.GetLinkState = _HwaKeltoGetLinkState;
    f.GetLinkSettings = _HwaKeltoGetLinkSettings;
    f.GetFlowControlPauseTime = _HwaKeltoGetFlowControlPauseTime;
    f.SetFlowControlPauseTime = _HwaKeltoSetFlowControlPauseTime;
    f.GetLinkCapabilities = _HwaKeltoGetLinkCapabilities;
    f.HasLinkStatusChanged = _HwaKeltoHasLinkStatusChanged;
    f.GetMediaType = _HwaKeltoGetMediaType;
    f.GetSfpType = _HwaKeltoGetSfpType;
    f.SetAdapterLed = _HwaKeltoSetAdapterLed;
    f.BlinkAdapterLeds = _HwaKeltoBlinkAdapterLeds;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G127_CLASS)) {
        f.BlinkAdapterLedsEx = _HwaKeltoBlinkAdapterLedsEx;
    }
    // Transmit and receive queues, units, statistics, packet buffer and FIFO (kelto_txrx_rings.cpp,
    // kelto_txrx_unit.cpp, kelto_stats.cpp).
    _HwaKeltoInstallTxRxOperations(&f, mac);
    // Packet buffer, the FIFO of the g126 and later, FIFO test mode (kelto_pbfifo.cpp).
    _HwaKeltoInstallPacketBufferOperations(&f, mac);
    // Lanseal and IP-security set-up queries (kelto_lanseal.cpp, kelto_ipsec.cpp): every MAC type; the
    // Lanseal query sits in the operation before GetIpSecSaCount.
    f.FamilyOperation4 = _HwaKeltoIsLansealSupported;
    f.GetIpSecSaCount = _HwaKeltoGetIpSecSaCount;
    f.GetIpSecUsedSaCount = _HwaKeltoGetIpSecUsedSaCount;
    // IEEE 1588 clock and time stamps (kelto_tsync.cpp).
    _HwaKeltoInstallTimesyncOperations(&f, mac);

    // Capability words and the information register pair (kelto_caps.cpp): every MAC type; the MSI-X
    // capability, which reports the vector mask, on the g112 and from the g124 on.
    f.UpdateOffloadCapabilities = _HwaKeltoUpdateOffloadCapabilities;
    f.GetMsixVectorMask = _HwaKeltoGetMsixVectorMask;
    f.GetReceiveAddressCount = _HwaKeltoGetReceiveAddressCount;
    f.FamilyOperation3 = _HwaKeltoReadInfoRegisters;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_MSIX)) {
        f.GetMsixInfo = _HwaGenericGetMsixInfo;
    }
    // The MSI-X table through the device layer's generic access (every type), MSI from the g109 on.
    f.ReadMsixTable32 = _HwaGenericReadMsixTable32;
    f.WriteMsixTable32 = _HwaGenericWriteMsixTable32;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS)) {
        f.GetMsiInfo = _HwaGenericGetMsiInfo;
    }
    // Receive steering, RSS, five-tuple filters and the offload context store (kelto_txrx_steer.cpp).
    _HwaKeltoInstallSteeringOperations(&f, mac);
    // Paged PHY registers and the qzr PHY (kelto_phypages.cpp).
    _HwaKeltoInstallPhyPageOperations(&f, mac);
    // Line loopback (kelto_phyloop.cpp).
    _HwaKeltoInstallPhyLoopbackOperations(&f, mac);
    // Link mode, part number, module number and the base-driver flash offset (kelto_linkmode.cpp).
    _HwaKeltoInstallLinkModeOperations(handle, &f, selector);
    // Wake-up, EEE, K1, the hub jumbo-frame workaround, thermal sensor, PHY-reset block and firmware
    // (kelto_wake.cpp).
    _HwaKeltoInstallWakeOperations(&f, mac);

    // Registers through the PCI-configuration window, only on the MAC types that have one; on the
    // others the mapped path and the check stay as they were, so that the initialisation's fall-back
    // goes on to the port window.
    if (route == HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW && HasConfigWindow(mac)) {
        f.ReadMacRegister32 = _HwaReadMacRegister32ViaIo;
        f.WriteMacRegister32 = _HwaWriteMacRegister32ViaIo;
        f.CheckCsrAccessViaIo = _HwaKeltoCheckCsrAccessViaIo;
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Access to the CSR via PCI I/O Configuration Space - enabled\n");
    }
    if (route == HWA_INIT_FLAG_ROUTE_IO_PORT) {
        f.ReadMacRegister32 = _HwaKeltoReadMacRegister32PortIo;
        f.WriteMacRegister32 = _HwaKeltoWriteMacRegister32PortIo;
    }

    // The size word: the types that keep one (and only they can be erased word by word here) get the
    // size-word routines; the others routines that do nothing, but the g124 class and later update it.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EEPROM_SIZE_WORD)) {
        f.CalculateEepromSizeWord = _HwaKeltoCalculateEepromSizeWord;
        f.UpdateEepromSizeWord = _HwaKeltoUpdateEepromSizeWord;
        f.VerifyEepromSizeWord = _HwaKeltoVerifyEepromSizeWord;
        f.EraseEeprom = _HwaKeltoEraseEeprom;
    } else {
        f.CalculateEepromSizeWord = _HwaKeltoCalculateEepromSizeWordNone;
        f.UpdateEepromSizeWord = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS) ? _HwaKeltoUpdateEepromSizeWord
                                                                                : _HwaKeltoUpdateEepromSizeWordNone;
        f.VerifyEepromSizeWord = _HwaKeltoVerifyEepromSizeWordNone;
    }

    // Whole images: the g126 generation on keeps the first section's address by not writing it.
    f.WriteEepromImageKeepConfig = _HwaKeltoWriteEepromImageKeepConfig;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        f.WriteEepromImage = _HwaKeltoWriteEepromImageG126;
        f.WriteEepromImageToBuffer = _HwaKeltoWriteEepromImageToBuffer;
    } else {
        f.WriteEepromImage = _HwaKeltoWriteEepromImage;
        f.WriteEepromImageToBuffer = _HwaGenericWriteEepromImageToBuffer;
    }

    // NVM identity words and manageability checksums.
    f.GetPortNumber = _HwaKeltoGetPortNumber;
    f.UpdateManageabilityChecksums = _HwaKeltoUpdateManageabilityChecksums;
    f.GetManageabilityChecksumCount = _HwaKeltoGetManageabilityChecksumKind;
    f.GetNvmVersionString = _HwaKeltoGetNvmVersionString;
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        f.ReadMacAddressFromEeprom = _HwaKeltoReadMacAddressFromEeprom;
        f.WriteMacAddressToEeprom = _HwaKeltoWriteMacAddressToEeprom;
    } else {
        f.ReadMacAddressFromEeprom = _HwaKeltoReadMacAddressFromEepromG126;
        f.WriteMacAddressToEeprom = _HwaKeltoWriteMacAddressToEepromG126;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        f.ReadZIzareId = _HwaKeltoReadZIzareId;
        f.WriteZIzareId = _HwaKeltoWriteZIzareId;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
        f.GetOromVersionString = _HwaKeltoGetOromVersionString;
    }

    // Flash description.
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_NO_FLASH_DESCRIPTION)) {
        f.GetFlashInfoStructure = _HwaKeltoGetFlashInfoStructure;
        f.GetFlashSize = _HwaKeltoGetFlashSize;
        f.GetFlashId = _HwaKeltoGetFlashId;
        f.GetEepromFlashSize = _HwaKeltoGetEepromFlashSize;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
        f.GetNvmProgrammingMode = _HwaKeltoGetNvmProgrammingMode;
        f.GetModuleFromComboImage =
            mac == HWA_KELTO_MAC_G131 ? _HwaG131GetModuleFromComboImage : _HwaG129GetModuleFromComboImage;
    }
    // Flash access, OTP and the shadow-RAM fallback write.
    FillFlashOperations(handle, f, mac, selector);
    // The platform-hub parts reach their flash through the hub flash controller's cycles.
    if (_HwaKeltoIsHubMacType(mac) && PartHasFlash(handle, mac)) {
        f.ReadFlash32 = _HwaKeltoHubReadFlash32;
        f.ReadFlash16 = _HwaKeltoHubReadFlash16;
        f.ReadFlash8 = _HwaKeltoHubReadFlash8;
        f.WriteFlash32 = _HwaKeltoHubWriteFlash32;
        f.WriteFlash16 = _HwaKeltoHubWriteFlash16;
        f.WriteFlash8 = _HwaKeltoHubWriteFlash8;
        f.EraseFlashImage = _HwaKeltoHubEraseFlashImage;
        f.EraseFlashRegion = _HwaKeltoHubEraseFlashRegion;
    }

    // Flash and registers through the base driver when forced, or when the operating system holds the
    // adapter's resources exclusively and the caller allows it.
    FillBaseDriverRoute(handle, f, mac, selector);

    // Virtual functions on the g125's physical function, and the PF's end of the mailbox.
    f.SendMailboxMessage = _HwaKeltoSendMailboxMessage;
    f.ReceiveMailboxMessage = _HwaKeltoReceiveMailboxMessage;
    if (mac == HWA_KELTO_MAC_G125) {
        f.FamilyOperation5 = _HwaKeltoGetEnabledVfCount;
        f.GetNumOfSupportedVfs = _HwaKeltoGetNumOfSupportedVfs;
        f.EnableVirtualDevices = _HwaKeltoEnableVirtualDevices;
        f.GetVirtualDeviceLocations = _HwaKeltoGetVirtualDeviceLocations;
    }

    // A virtual function is reset through its physical function: its own reset does nothing.
    if (_HwaKeltoIsVirtualFunctionDeviceId(adapter->DeviceId)) {
        f.ResetAdapter = _HwaKeltoResetAdapterNoOp;
    }

    if (adapter->PrivateFunctions != NULL) {
        adapter->PrivateFunctions->GetValue = _HwaKeltoGetPrivateValue;
    }
}

// ---- MAC address ------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || macAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 low = 0;
    u32 high = 0;
    (void)HwaReadMacRegister32(handle, VESK_RX_ADDR_LOW0, &low);
    if (low == 0) {
        (void)HwaReadMacRegister32(handle, VESK_RX_ADDR_HIGH0, &high);
        if ((high & 0xFFFFu) == 0) {
            // Nothing loaded yet: let the controller load its address from the NVM.
            _HwaKeltoReloadEeprom(adapter);
            (void)HwaReadMacRegister32(handle, VESK_RX_ADDR_LOW0, &low);
        }
    }
    (void)HwaReadMacRegister32(handle, VESK_RX_ADDR_HIGH0, &high);

    u8 address[6];
    address[0] = static_cast<u8>(low);
    address[1] = static_cast<u8>(low >> 8);
    address[2] = static_cast<u8>(low >> 16);
    address[3] = static_cast<u8>(low >> 24);
    address[4] = static_cast<u8>(high);
    address[5] = static_cast<u8>(high >> 8);
    std::memcpy(macAddress, address, sizeof(address));
    std::memcpy(iface->Hw.mac.addr, address, sizeof(address));
    std::memcpy(iface->Hw.mac.permanent_addr, address, sizeof(address));
    return HWA_SUCCESS;
}
