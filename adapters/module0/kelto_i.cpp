// The gigabit adapter module's entry: opening and releasing a physical function, the library MAC types,
// the four register access modes, the operation-table fill and the adapter's MAC address.
#include "kelto_i.h"

#include <cstring>

#include "device_adapter_i.h"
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
#include "shared/vesk_g124.h"
#include "shared/vesk_osdep.h"
#include "shared/vesk_phy.h"
#include "shared/vesk_phy_regs.h"
#include "shared/vesk_regs.h"
#include "winhwbus_i.h"
#include "winthread_i.h"

namespace {

constexpr u32 kMsixWindowBytes = 0x4000u;
constexpr u32 kMaxPacketSize = 0x4000u;

constexpr u16 kLibraryTestDeviceG109 = 0xF0F3;

bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

// The hub flash-controller window length that the release unmaps; other parts map the flash size.
u32 FlashWindowBytes(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaKeltoIsHubMacType(_HwaKeltoGetLibraryMacType(adapter)) ? HWA_KELTO_HUB_FLASH_WINDOW_BYTES
                                                                      : adapter->FlashInfo.FlashSize;
}

// The release steps, each taken only for what exists. Used by the release operation and by a failed
// initialisation, which the device layer gives back without calling the family again. `stopDevice`
// runs the stop, the resets and the driver-loaded clear: always on a release of an adapter opened for
// transmit and receive, but on a failed open only once the open has claimed the device (an open
// refused before that leaves the device, and the driver-loaded bit another driver holds, alone).
void FreeAdapterResources(HWA_ADAPTER_STRUCTURE* adapter, bool stopDevice) {
    if (adapter->MsixWindow != NULL) {
        (void)HwaUnmapAddress(adapter->MsixWindow, adapter->MsixWindowPhysical, kMsixWindowBytes);
        adapter->MsixWindow = NULL;
    }

    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface != NULL && stopDevice) {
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

// Everything of the initialisation after the handle check; a failure returns at once. `claimed` is set
// once the device carries this open's driver-loaded indication.
HWA_STATUS InitializeAdapterSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, u32 workingFlags,
                                  bool* claimed) {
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

    // Every register route of the family reaches the same space; the shared accessors hold to it.
    adapter->RegisterSpaceBytes = VESK_REGISTER_SPACE_BYTES;
    adapter->DeviceAnswers = _HwaKeltoDeviceAnswers;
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

    if (HasFlag(workingFlags, HWA_INIT_FLAG_TXRX)) {
        _HwaKeltoSetDriverLoaded(adapter, TRUE);
        *claimed = true;
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "TXRX init flag specified. Repartitioning FIFO\n");
        u32 depth = 0;
        (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_INIT, HWA_DEBUG_REGISTER_WRITE, &depth, TRUE);
        (void)_HwaKeltoSetPacketBufferAllocation(adapter, 0);
        (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_INIT, depth);
    }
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
    return adapter != NULL ? static_cast<u32>(adapter->MacType) : 0;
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
    PCI_DEVICE header = _HwaPciHeaderOf(adapter);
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

    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }

    bool claimed = false;
    const HWA_STATUS status = InitializeAdapterSteps(adapter, device, workingFlags, &claimed);
    if (status != HWA_SUCCESS) {
        // The device layer gives a failed adapter back without calling the family again: what was built
        // so far (record, mappings, queue arrays) is released here.
        FreeAdapterResources(adapter, claimed);
    }
    return status;
}

HWA_STATUS _HwaKeltoReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaKeltoReleaseAdapter: Begin ");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    FreeAdapterResources(adapter, HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX));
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
            // The test device's PHY has no semaphore: it is identified again without one.
            (void)vesk_get_phy_id(hw);
            if (hw->phy.id == VESK_M88_PHY_ID_0CD0) {
                hw->phy.ops.check_polarity = vesk_check_polarity_m88;
            }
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
            // Without this an adapter opened without transmit/receive use reads nothing from its PHY (no
            // ownership routine: every read returns at once), so a VF's parent reports no link. Only the
            // g124 class has the semaphore, the SGMII state and the PHY routines it installs; the other
            // parts keep the defaults.
            if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS) &&
                !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_VIRTUAL_FUNCTION)) {
                _HwaKeltoSetupG124PhyAccess(adapter);
            }
        }
    }

    // The hub parts share the PHY with the platform: ownership goes through the software flag.
    if (_HwaKeltoIsHubMacType(mac)) {
        hw->phy.ops.acquire = vesk_acquire_swflag_g116_kz;
        hw->phy.ops.release = vesk_release_swflag_g116_kz;
    }
}

void _HwaKeltoSetupG124PhyAccess(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return;
    }
    vesk_hw* hw = &iface->Hw;
    vesk_phy_ops& ops = hw->phy.ops;
    // The identifier is read while read_reg still holds the default: this road touches no PHY register.
    (void)vesk_get_phy_id(hw);
    ops.read_i2c_byte = vesk_read_i2c_byte_generic;
    ops.write_i2c_byte = vesk_write_i2c_byte_generic;
    ops.acquire = vesk_acquire_phy_g124;
    ops.sw_reset = vesk_phy_sw_reset_generic;
    ops.release = vesk_release_phy_g124;

    const bool sgmii = vesk_sgmii_active_g124(hw);
    u32 ctrlExt = vesk_read_reg(hw, VESK_CTRL_EXT);
    if (sgmii) {
        ops.hw_reset = vesk_phy_hw_reset_sgmii_g124;
        ctrlExt |= VESK_CTRL_EXT_I2C_ENABLE;
    } else {
        ops.hw_reset = vesk_phy_hw_reset_generic;
        ctrlExt &= ~VESK_CTRL_EXT_I2C_ENABLE;
    }
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrlExt);

    const u32 type = hw->mac.type;
    if (sgmii && !vesk_sgmii_uses_mdio_g124(hw)) {
        ops.read_reg = vesk_read_phy_reg_sgmii_g124;
        ops.write_reg = vesk_write_phy_reg_sgmii_g124;
    } else if (type >= vesk_g126 && type <= vesk_g128) {
        ops.read_reg = vesk_read_phy_reg_g126;
        ops.write_reg = vesk_write_phy_reg_g126;
    } else if (type == vesk_g129 || type == vesk_g130) {
        ops.read_reg = vesk_read_phy_reg_qwk;
        ops.write_reg = vesk_write_phy_reg_qwk;
    } else {
        ops.read_reg = vesk_read_phy_reg_qep;
        ops.write_reg = vesk_write_phy_reg_qep;
    }
    // The record starts zeroed and the identification that sets the address does not run on this road:
    // left at 0 these routines would ask an address where no PHY answers and take the all-ones of an
    // empty bus for the port's registers (a link that never goes down). The address is the one the
    // identification would take; an SGMII PHY behind I2C is only found by a scan and keeps it.
    u32 address = 0;
    if (vesk_phy_mdio_addr_g124(hw, &address)) {
        hw->phy.addr = address;
    }
}

HWA_STATUS _HwaKeltoMapRegisterSet(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, void** mapping,
                                   u64* address) {
    *address = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    if (*mapping != NULL || *address == 0) {
        return HWA_SUCCESS;
    }
    HWA_STATUS status = HwaMmapWholeWindow(mapping, *address, VESK_REGISTER_SPACE_BYTES);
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
    if (HwaMmapWholeWindow(&adapter->MsixWindow, address, kMsixWindowBytes) != HWA_SUCCESS) {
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

HWA_STATUS _HwaKeltoDeviceAnswers(HWA_ADAPTER_HANDLE handle) {
    return _HwaCheckRegisterAnswer(VESK_STATUS, _HwaReadMacReg(handle, VESK_STATUS), 32);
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

// The offset the memory route reaches on the older MACs: translated on the g101; the oldest MACs have a
// hole in their register space. The register space itself is the shared accessor's check.
HWA_STATUS OlderMacOffset(HWA_ADAPTER_HANDLE handle, const void* value, u32* offset) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_OLD_REGISTER_LAYOUT)) {
        *offset = _HwaKeltoTranslateRegisterForG101(adapter, *offset);
    }
    const bool inHole = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_REGISTER_HOLE) &&
                        *offset >= VESK_OLD_MAC_HOLE_FIRST && *offset <= VESK_OLD_MAC_HOLE_LAST;
    return inHole ? HWA_INVALID_MAC_REGISTER : HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaKeltoReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    const HWA_STATUS status = OlderMacOffset(handle, value, &offset);
    return status != HWA_SUCCESS ? status : _HwaReadMacRegister32Mapped(handle, offset, value);
}

HWA_STATUS _HwaKeltoWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    const HWA_STATUS status = OlderMacOffset(handle, &value, &offset);
    return status != HWA_SUCCESS ? status : _HwaWriteMacRegister32Mapped(handle, offset, value);
}

HWA_STATUS _HwaKeltoSetupCsrAccessViaIo(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_CSR_CONFIG_WINDOW)) {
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
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    return adapter->RegisterWindow;
}

u64 _HwaKeltoGetIoBaseAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? adapter->IoBase : 0;
}

u32 _HwaKeltoGetMsixTableSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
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
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaKeltoInitializeFunctionTable(handle, selector);
    // The refill starts from empty slots: the g129's and g131's flash-module operations, which the open
    // installed after its flash set-up, are put back so that changing the route does not lose them.
    if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_FLASH)) {
        _HwaG129SetFlashFunctions(handle);
        _HwaG131SetFlashFunctions(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoForceAccessToFlashByRegisters(HWA_ADAPTER_HANDLE handle, u32 selector) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaKeltoForceAccessToFlashByRegisters\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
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
//
// The fill is a list of the device layer's fill rows run top to bottom, group by group:
//
//     {.Applies = condition, .Clear = group of slots emptied, .Store = partial record, .Note = message}
//
// A condition reads the capability flags of the library MAC type (Has<flag>, Lacks<flag>, Is<one chip>) or
// the route and adapter state; a record is an HWA_ADAPTER_FUNCTIONS that names only the slots it fills. A
// later row replaces what an earlier one stored in the same slots, so a row that refines another follows
// it. A refill (SetCsrAccessMethod, the flash step, ForceAccessToFlashByRegisters) starts from empty slots
// but for those only some fills store: the configuration-window check and the OTP operations.

namespace {

using Context = HWA_FILL_CONTEXT;
using Row = HWA_FILL_ROW;

// ---- conditions
template <HWA_KELTO_CAPABILITY Flag> BOOLEAN Has(const Context* context) {
    return _HwaKeltoMacHas(context->Mac, Flag);
}
template <HWA_KELTO_CAPABILITY Flag> BOOLEAN Lacks(const Context* context) {
    return !_HwaKeltoMacHas(context->Mac, Flag);
}
template <HWA_KELTO_CAPABILITY Flag, HWA_KELTO_CAPABILITY Without> BOOLEAN HasButNot(const Context* context) {
    return _HwaKeltoMacHas(context->Mac, Flag) && !_HwaKeltoMacHas(context->Mac, Without);
}
// One chip.
template <HWA_KELTO_MAC_TYPE Mac> BOOLEAN Is(const Context* context) {
    return context->Mac == Mac;
}

// Registers through the PCI-configuration window, on the MAC types that have one; on the others the
// mapped path and the check stay as they were, so that the initialisation's fall-back goes on to ports.
BOOLEAN ConfigWindowRoute(const Context* context) {
    return _HwaFillConfigWindowRoute(context) && Has<HWA_KELTO_CAP_CSR_CONFIG_WINDOW>(context);
}
// Flash and registers through the base driver: forced, or when the operating system holds the adapter's
// resources exclusively and the caller allows it.
BOOLEAN BaseDriverRoute(const Context* context) {
    return (context->Flags & HWA_INIT_FLAG_FORCE_BASE_DRIVER) != 0 ||
           ((context->Flags & HWA_INIT_FLAG_BASE_DRIVER_EXCL) != 0 && context->Adapter != NULL &&
            context->Adapter->ExclusiveResources);
}
// Parts without flash: the g128 and the g130, and a g129 whose NVM programming mode says so (asking reads
// the hardware).
bool PartHasFlash(const Context* context) {
    return !Has<HWA_KELTO_CAP_NO_FLASH_ACCESS>(context) &&
           !(Has<HWA_KELTO_CAP_FLASH_BY_PROGRAMMING_MODE>(context) &&
             _HwaKeltoGetNvmProgrammingMode(context->Adapter) == HWA_KELTO_NVM_MODE_NO_FLASH);
}
// The g129 silicon without flash also loses its NVM version string; the other parts without flash keep it.
BOOLEAN G129SiliconWithoutFlash(const Context* context) {
    return Has<HWA_KELTO_CAP_G129_SILICON>(context) && !PartHasFlash(context);
}
BOOLEAN OtherPartWithoutFlash(const Context* context) {
    return Lacks<HWA_KELTO_CAP_G129_SILICON>(context) && !PartHasFlash(context);
}
BOOLEAN BaseDriverFlash(const Context* context) {
    return BaseDriverRoute(context) && PartHasFlash(context);
}
// The OTP operations need EEPROM access; a later fill without it keeps those an earlier one stored.
BOOLEAN OtpAccess(const Context* context) {
    return Has<HWA_KELTO_CAP_G129_CLASS>(context) && (context->Flags & HWA_INIT_FLAG_EEPROM) != 0;
}
BOOLEAN VirtualFunctionDevice(const Context* context) {
    return _HwaKeltoIsVirtualFunctionDeviceId(context->Adapter->DeviceId);
}

// How the flash is read and written, first match: a register route takes the serial-flash interface;
// selector bit 9, or the g103 in PCI-X mode, the module's own access through registers; a mapped flash
// window the window; the types before the g129 class the serial-flash interface; the rest nothing. The
// hub parts' flash-controller access and the base driver replace these further down.
enum class FlashAccess { SerialInterface, Registers, Window, None };
FlashAccess FlashAccessOf(const Context* context) {
    if (!_HwaFillMemoryRoute(context)) {
        return FlashAccess::SerialInterface;
    }
    if ((context->Flags & HWA_INIT_FLAG_FLASH_BY_REGISTERS) != 0 ||
        (Is<HWA_KELTO_MAC_G103>(context) && context->Adapter->PciXMode)) {
        return FlashAccess::Registers;
    }
    if (context->Adapter->FlashInfo.MappedWindow != NULL) {
        return FlashAccess::Window;
    }
    return Lacks<HWA_KELTO_CAP_G129_CLASS>(context) ? FlashAccess::SerialInterface : FlashAccess::None;
}
template <FlashAccess Access> BOOLEAN FlashThrough(const Context* context) {
    return FlashAccessOf(context) == Access;
}
// Without the kernel driver's mappings the flash goes through the serial-flash interface, or through the
// window when the base driver has a connection (types before the g129 class).
BOOLEAN Driverless(const Context* context) {
    return HwaIsDriverlessMode() && !HwaIsUserModeMapping() && Lacks<HWA_KELTO_CAP_G129_CLASS>(context);
}
BOOLEAN DriverlessWithoutConnection(const Context* context) {
    return Driverless(context) && context->Adapter->DriverlessConnection < 0;
}
BOOLEAN DriverlessWithConnection(const Context* context) {
    return Driverless(context) && context->Adapter->DriverlessConnection >= 0;
}

// How a whole flash image is erased, first match: the g124 class through FLA, the g111 as Ristan flash,
// the other serial-flash parts through the serial-flash interface, the rest as parallel flash.
enum class Erase { Fla, Ristan, SerialInterface, Parallel };
Erase EraseOf(const Context* context) {
    if (Has<HWA_KELTO_CAP_G124_CLASS>(context)) {
        return Erase::Fla;
    }
    if (Is<HWA_KELTO_MAC_G111>(context)) {
        return Erase::Ristan;
    }
    return Has<HWA_KELTO_CAP_SERIAL_FLASH>(context) ? Erase::SerialInterface : Erase::Parallel;
}
template <Erase Kind> BOOLEAN ErasedBy(const Context* context) {
    return EraseOf(context) == Kind;
}

// ---- records

HWA_PARTIAL_TABLE_BEGIN

// Adapter, registers, EEPROM basics and PHY access: every MAC type.
constexpr HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = _HwaKeltoInitializeAdapter,
    .ReleaseAdapter = _HwaKeltoReleaseAdapter,
    .StartAdapter = _HwaKeltoStartAdapter,
    .StopAdapter = _HwaKeltoStopAdapter,
    .ResetAdapter = _HwaKeltoResetAdapter,
    .ResetPhy = _HwaKeltoResetPhy,
    .SetCsrAccessMethod = _HwaKeltoSetCsrAccessMethod,
    .GetRegisterSetAddress = _HwaKeltoGetRegisterSetAddress,
    .GetIoBaseAddress = _HwaKeltoGetIoBaseAddress,
    .GetMsixTableSize = _HwaKeltoGetMsixTableSize,
    .GetPhyAddress = _HwaKeltoGetPhyAddress,
    .GetPhyId = _HwaKeltoGetPhyId,
    .ReadPhyRegister16 = _HwaKeltoReadPhyRegister16,
    .WritePhyRegister16 = _HwaKeltoWritePhyRegister16,
    .FilterPhyRegisterValue = _HwaKeltoFilterPhyRegisterValue,
    .ReadI2CEeprom8 = _HwaKeltoReadI2CEeprom8,
    .WriteI2CEeprom8 = _HwaKeltoWriteI2CEeprom8,
    .SetInterrupts = _HwaKeltoSetInterrupts,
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
    .SetPhyAddress = _HwaKeltoSetPhyAddress,
    .ForceAccessToFlashByRegisters = _HwaKeltoForceAccessToFlashByRegisters,
};
// Link, media and the identification LEDs: every MAC type; the stepped blink from the g127 on.
constexpr HWA_ADAPTER_FUNCTIONS kLinkOperations = {
    .SetAdapterLed = _HwaKeltoSetAdapterLed,
    .ResetLink = _HwaKeltoResetLink,
    .GetLinkState = _HwaKeltoGetLinkState,
    .GetLinkSettings = _HwaKeltoGetLinkSettings,
    .GetFlowControlPauseTime = _HwaKeltoGetFlowControlPauseTime,
    .SetFlowControlPauseTime = _HwaKeltoSetFlowControlPauseTime,
    .GetLinkCapabilities = _HwaKeltoGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaKeltoHasLinkStatusChanged,
    .GetMediaType = _HwaKeltoGetMediaType,
    .GetSfpType = _HwaKeltoGetSfpType,
    .BlinkAdapterLeds = _HwaKeltoBlinkAdapterLeds,
};
constexpr HWA_ADAPTER_FUNCTIONS kSteppedBlink = {.BlinkAdapterLedsEx = _HwaKeltoBlinkAdapterLedsEx};
// The memory route of the g101 and the g102: the g101's own register layout and their register hole.
constexpr HWA_ADAPTER_FUNCTIONS kOlderMacRegisters = {
    .ReadMacRegister32 = _HwaKeltoReadMacRegister32,
    .WriteMacRegister32 = _HwaKeltoWriteMacRegister32,
};

// Transmit and receive on the physical function, beyond the queue machinery it shares with its virtual
// functions (_HwaKeltoQueueOperations): units, filters and statistics.
constexpr HWA_ADAPTER_FUNCTIONS kTxRxOperations = {
    .FreeReceiveResourcesPerQueue = _HwaKeltoFreeReceiveResourcesPerQueue,
    .DisableRxQueue = _HwaKeltoDisableRxQueue,
    .SetTransmitUnit = _HwaKeltoSetTransmitUnit,
    .SetReceiveUnit = _HwaKeltoSetReceiveUnit,
    .TransmitDataAndDescriptorOnQueueAndConfirm = _HwaKeltoTransmitDataAndDescriptorOnQueueAndConfirm,
    .GetTransmitResourceCountOnQueue = _HwaGenericGetTransmitResourceCountOnQueue,
    .SetRxDescriptorType = _HwaKeltoSetRxDescriptorType,
    .SetTxDescriptorType = _HwaKeltoSetTxDescriptorType,
    .GetAdapterStatistics = _HwaKeltoGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaKeltoClearAdapterStatistics,
    .UpdateTotalPacketCounts = _HwaKeltoUpdateTotalPacketCounts,
    .GetHwStatFailures = _HwaKeltoGetHwStatFailures,
    .IsQueueEnabled = _HwaKeltoIsQueueEnabled,
    .SetReceiveAddress = _HwaKeltoSetReceiveAddress,
    .GetReceiveAddress = _HwaKeltoGetReceiveAddress,
    .UpdateMaxPacketSize = _HwaKeltoUpdateMaxPacketSize,
    .IsVlanFilterEnabled = _HwaKeltoIsVlanFilterEnabled,
    .EnableVlanFiltering = _HwaKeltoEnableVlanFiltering,
    .SetStoreBadPacket = _HwaKeltoSetStoreBadPacket,
    .SetPromiscuousMode = _HwaKeltoSetPromiscuousMode,
};
constexpr HWA_ADAPTER_FUNCTIONS kRss = {.EnableRss = _HwaKeltoEnableRss};
constexpr HWA_ADAPTER_FUNCTIONS kQueuePoolLayout = {.GetVqpoolQueueLayout = _HwaKeltoGetVqpoolQueueLayout};
constexpr HWA_ADAPTER_FUNCTIONS kDceArbiter = {.SetDceArbiterMode = _HwaKeltoSetDceArbiterMode};
constexpr HWA_ADAPTER_FUNCTIONS kFifo = {
    .GetFifoSize = _HwaKeltoGetFifoSize,
    .ReadFifo32 = _HwaKeltoReadFifo32,
    .WriteFifo32 = _HwaKeltoWriteFifo32,
    .GetFifoBoundaries = _HwaKeltoGetFifoBoundaries,
};
constexpr HWA_ADAPTER_FUNCTIONS kFifoG125 = {
    .GetFifoSize = _HwaKeltoGetFifoSizeG125,
    .ReadFifo32 = _HwaKeltoReadFifo32G125,
    .WriteFifo32 = _HwaKeltoWriteFifo32G125,
    .GetFifoBoundaries = _HwaKeltoGetFifoBoundariesG125,
};

// Packet buffer and the FIFO of the newer parts, FIFO test mode.
constexpr HWA_ADAPTER_FUNCTIONS kPacketBuffer = {
    .GetPacketBufferSize = _HwaKeltoGetPacketBufferSize,
    .GetPacketBufferPartition = _HwaKeltoGetPacketBufferPartition,
    .ReadPacketBuffer32 = _HwaKeltoReadPacketBuffer32,
};
constexpr HWA_ADAPTER_FUNCTIONS kFifoG126 = {
    .GetFifoSize = _HwaKeltoGetFifoSizeG126,
    .ReadFifo32 = _HwaKeltoReadFifo32G126,
    .WriteFifo32 = _HwaKeltoWriteFifo32G126,
    .ReadFifo32Ex = _HwaKeltoReadFifo32ExG126,
    .GetFifoBoundaries = _HwaKeltoGetFifoBoundariesG126,
};
constexpr HWA_ADAPTER_FUNCTIONS kFifoG129 = {
    .GetFifoSize = _HwaKeltoGetFifoSizeG129,
    .ReadFifo32 = _HwaKeltoReadFifo32G129,
    .WriteFifo32 = _HwaKeltoWriteFifo32G129,
    .ReadFifo32Ex = _HwaKeltoReadFifo32ExG129,
    .GetFifoBoundaries = _HwaKeltoGetFifoBoundariesG129,
};
constexpr HWA_ADAPTER_FUNCTIONS kFifoTestMode = {.SetFifoTestMode = _HwaKeltoSetFifoTestMode};

// Lanseal and IP-security set-up queries: every MAC type (the Lanseal query sits in the operation before
// GetIpSecSaCount).
constexpr HWA_ADAPTER_FUNCTIONS kSecurityQueries = {
    .FamilyOperation4 = _HwaKeltoIsLansealSupported,
    .GetIpSecSaCount = _HwaKeltoGetIpSecSaCount,
    .GetIpSecUsedSaCount = _HwaKeltoGetIpSecUsedSaCount,
};

// IEEE 1588 clock and time stamps; the g126 class counts the clock in 64 bits, the g129 class adjusts the
// time its own way and keeps no sequence id.
constexpr HWA_ADAPTER_FUNCTIONS kTimesync = {
    .CheckTimesyncTimestamps = _HwaKeltoCheckTimesyncTimestamps,
    .GetTimesyncSystemTime = _HwaKeltoGetTimesyncSystemTime,
    .GetTxTimestamp = _HwaKeltoGetTxTimestamp,
    .GetRxTimestamp = _HwaKeltoGetRxTimestamp,
    .ClearTxTimestamp = _HwaKeltoClearTxTimestamp,
    .ClearRxTimestamp = _HwaKeltoClearRxTimestamp,
    .AdjustTimesyncFrequency = _HwaKeltoAdjustTimesyncFrequency,
    .UpdateTimesyncTargetTime = _HwaKeltoUpdateTimesyncTargetTime,
    .SetTimesyncIncrement = _HwaKeltoSetTimesyncIncrement,
    .AdjustTimesyncSystemTime = _HwaKeltoAdjustTimesyncSystemTime,
};
constexpr HWA_ADAPTER_FUNCTIONS kTimesyncSequenceId = {.GetRxTimestampSequenceId =
                                                           _HwaKeltoGetRxTimestampSequenceId};
constexpr HWA_ADAPTER_FUNCTIONS kTimesync64 = {
    .AdjustTimesyncFrequency = _HwaKeltoAdjustTimesyncFrequency64,
    .SetTimesyncIncrement = _HwaKeltoSetTimesyncIncrement64,
};
constexpr HWA_ADAPTER_FUNCTIONS kTimesyncG129 = {.AdjustTimesyncSystemTime =
                                                     _HwaKeltoAdjustTimesyncSystemTime68};

// Capability words, the information register pair and the MSI-X table through the device layer's
// generic access: every MAC type; the MSI-X capability where there is one, MSI from the g109 on.
constexpr HWA_ADAPTER_FUNCTIONS kCapabilities = {
    .ReadMsixTable32 = _HwaGenericReadMsixTable32,
    .WriteMsixTable32 = _HwaGenericWriteMsixTable32,
    .FamilyOperation3 = _HwaKeltoReadInfoRegisters,
    .UpdateOffloadCapabilities = _HwaKeltoUpdateOffloadCapabilities,
    .GetMsixVectorMask = _HwaKeltoGetMsixVectorMask,
    .GetReceiveAddressCount = _HwaKeltoGetReceiveAddressCount,
};
constexpr HWA_ADAPTER_FUNCTIONS kMsixInfo = {.GetMsixInfo = _HwaGenericGetMsixInfo};
constexpr HWA_ADAPTER_FUNCTIONS kMsiInfo = {.GetMsiInfo = _HwaGenericGetMsiInfo};

// Receive steering, RSS, five-tuple filters and the offload context store.
constexpr HWA_ADAPTER_FUNCTIONS kSteering = {
    .SetEtherTypeQueueFilter = _HwaKeltoSetEtherTypeQueueFilter,
    .SetTransmitOffloadContext = _HwaKeltoSetTransmitOffloadContext,
    .SetAdapterMacAddress = _HwaKeltoSetAdapterMacAddress,
    .IsReceiveAddressSet = _HwaKeltoIsReceiveAddressSet,
};
constexpr HWA_ADAPTER_FUNCTIONS kFilterCount = {.GetMaxFilterCount = _HwaKeltoGetMaxFilterCount};
constexpr HWA_ADAPTER_FUNCTIONS kRssTable = {
    .GetRssHwSpecs = _HwaKeltoGetRssHwSpecs,
    .GetRssRedirectionTableEntry = _HwaKeltoGetRssRedirectionTableEntry,
};

// Paged PHY registers, the qzr PHY of the g128, line loopback.
constexpr HWA_ADAPTER_FUNCTIONS kPhyPages = {
    .ReadPhyRegister16Ex = _HwaKeltoReadPhyRegister16Ex,
    .WritePhyRegister16Ex = _HwaKeltoWritePhyRegister16Ex,
    .YonnSetLineLoopback = _HwaKeltoSetLineLoopback,
};
constexpr HWA_ADAPTER_FUNCTIONS kQzrPhy = {
    .ReadQzrRegister = _HwaKeltoReadQzrRegister,
    .WriteQzrRegister = _HwaKeltoWriteQzrRegister,
    .LoadQzrConfiguration = _HwaKeltoLoadQzrConfiguration,
    .SetQzrGbeMode = _HwaKeltoSetQzrGbeMode,
    .SetQzrGbeModeEx = _HwaKeltoSetQzrGbeModeEx,
};

// Link mode, part number and module number; the flash offset when the base driver serves the flash.
constexpr HWA_ADAPTER_FUNCTIONS kLinkMode = {
    .ReadPartNumberString = _HwaKeltoReadPartNumberString,
    .GetModuleNumber = _HwaKeltoGetModuleNumber,
    .GetLinkMode = _HwaKeltoGetLinkMode,
    .SetLinkMode = _HwaKeltoSetLinkMode,
    .GetSupportedLinkMode = _HwaKeltoGetSupportedLinkMode,
};
constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverFlashOffset = {
    .GetBaseDriverFlashOffset = _HwaKeltoGetBaseDriverFlashOffset,
};

// Wake-up, EEE, K1, the hub jumbo-frame workaround, thermal sensor, PHY-reset block and firmware.
constexpr HWA_ADAPTER_FUNCTIONS kWakeUp = {
    .SetWakeUpFilters = _HwaKeltoSetWakeUpFilters,
    .ClearWakeUpStatus = _HwaKeltoClearWakeUpStatus,
    .GetWakeUpStatus = _HwaKeltoGetWakeUpStatus,
};
constexpr HWA_ADAPTER_FUNCTIONS kJumboWorkaround = {.SetJumboFramesWorkaround =
                                                        _HwaKeltoSetJumboFramesWorkaround};
constexpr HWA_ADAPTER_FUNCTIONS kK1 = {.EnableK1 = _HwaKeltoEnableK1};
constexpr HWA_ADAPTER_FUNCTIONS kEee = {
    .EnableEee = _HwaKeltoEnableEee,
    .GetFirmwareVersion = _HwaKeltoGetFirmwareVersion,
};
constexpr HWA_ADAPTER_FUNCTIONS kEeeAdvertised = {.FamilyOperation8 = _HwaKeltoIsEeeAdvertised};
constexpr HWA_ADAPTER_FUNCTIONS kEeeSettings = {
    .SetEeeSetting = _HwaKeltoSetEeeSetting,
    .GetEeeSetting = _HwaKeltoGetEeeSetting,
    .SetDefaultEeeSettings = _HwaKeltoSetDefaultEeeSettings,
};
constexpr HWA_ADAPTER_FUNCTIONS kThermalSensor = {
    .CheckOverheating = _HwaKeltoCheckOverheating,
    .FamilyOperation9 = _HwaKeltoGetThermalSensorState,
    .ReadThermalData = _HwaG127ReadThermalData,
};
constexpr HWA_ADAPTER_FUNCTIONS kFirmware = {
    .LoadFirmware = _HwaKeltoLoadFirmware,
    .GetFirmwareVersion = _HwaKeltoGetFirmwareVersionG129,
    .GetFirmwareStatus = _HwaG129GetFirmwareStatus,
};
constexpr HWA_ADAPTER_FUNCTIONS kPhyResetBlock = {.IsPhyResetBlocked = _HwaKeltoIsPhyResetBlocked};

// The check that goes with the configuration-window route.
constexpr HWA_ADAPTER_FUNCTIONS kConfigWindowCheck = {.CheckCsrAccessViaIo = _HwaKeltoCheckCsrAccessViaIo};

// The EEPROM size word: the types that keep one (and only they can be erased word by word here) get the
// size-word routines; the others routines that do nothing, but the g124 class and later update it.
constexpr HWA_ADAPTER_FUNCTIONS kSizeWord = {
    .CalculateEepromSizeWord = _HwaKeltoCalculateEepromSizeWord,
    .UpdateEepromSizeWord = _HwaKeltoUpdateEepromSizeWord,
    .VerifyEepromSizeWord = _HwaKeltoVerifyEepromSizeWord,
    .EraseEeprom = _HwaKeltoEraseEeprom,
};
constexpr HWA_ADAPTER_FUNCTIONS kNoSizeWord = {
    .CalculateEepromSizeWord = _HwaKeltoCalculateEepromSizeWordNone,
    .UpdateEepromSizeWord = _HwaKeltoUpdateEepromSizeWordNone,
    .VerifyEepromSizeWord = _HwaKeltoVerifyEepromSizeWordNone,
};
constexpr HWA_ADAPTER_FUNCTIONS kSizeWordUpdate = {.UpdateEepromSizeWord = _HwaKeltoUpdateEepromSizeWord};

// Whole EEPROM images: the g126 class keeps the first section's address by not writing it.
constexpr HWA_ADAPTER_FUNCTIONS kImages = {
    .WriteEepromImage = _HwaKeltoWriteEepromImage,
    .WriteEepromImageKeepConfig = _HwaKeltoWriteEepromImageKeepConfig,
    .WriteEepromImageToBuffer = _HwaGenericWriteEepromImageToBuffer,
};
constexpr HWA_ADAPTER_FUNCTIONS kImagesG126 = {
    .WriteEepromImage = _HwaKeltoWriteEepromImageG126,
    .WriteEepromImageToBuffer = _HwaKeltoWriteEepromImageToBuffer,
};

// NVM identity words and manageability checksums.
constexpr HWA_ADAPTER_FUNCTIONS kNvmIdentity = {
    .UpdateManageabilityChecksums = _HwaKeltoUpdateManageabilityChecksums,
    .GetManageabilityChecksumCount = _HwaKeltoGetManageabilityChecksumKind,
    .GetPortNumber = _HwaKeltoGetPortNumber,
    .ReadMacAddressFromEeprom = _HwaKeltoReadMacAddressFromEeprom,
    .WriteMacAddressToEeprom = _HwaKeltoWriteMacAddressToEeprom,
    .GetNvmVersionString = _HwaKeltoGetNvmVersionString,
};
constexpr HWA_ADAPTER_FUNCTIONS kMacAddressG126 = {
    .ReadMacAddressFromEeprom = _HwaKeltoReadMacAddressFromEepromG126,
    .WriteMacAddressToEeprom = _HwaKeltoWriteMacAddressToEepromG126,
};
constexpr HWA_ADAPTER_FUNCTIONS kZIzareId = {
    .ReadZIzareId = _HwaKeltoReadZIzareId,
    .WriteZIzareId = _HwaKeltoWriteZIzareId,
};
constexpr HWA_ADAPTER_FUNCTIONS kOromVersion = {.GetOromVersionString = _HwaKeltoGetOromVersionString};

// Flash description; the programming mode and the combo image of the g129 class.
constexpr HWA_ADAPTER_FUNCTIONS kFlashDescription = {
    .GetFlashSize = _HwaKeltoGetFlashSize,
    .GetFlashId = _HwaKeltoGetFlashId,
    .GetFlashInfoStructure = _HwaKeltoGetFlashInfoStructure,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .GetEepromFlashSize = _HwaKeltoGetEepromFlashSize,
};
constexpr HWA_ADAPTER_FUNCTIONS kProgrammingMode = {
    .GetNvmProgrammingMode = _HwaKeltoGetNvmProgrammingMode,
    .GetModuleFromComboImage = _HwaG129GetModuleFromComboImage,
};
constexpr HWA_ADAPTER_FUNCTIONS kComboImageG131 = {.GetModuleFromComboImage =
                                                       _HwaG131GetModuleFromComboImage};

// Flash access.
constexpr HWA_ADAPTER_FUNCTIONS kSerialInterfaceFlash = {
    .ReadFlash32 = _HwaKeltoSerialFlashRead32,
    .ReadFlash16 = _HwaKeltoSerialFlashRead16,
    .ReadFlash8 = _HwaKeltoSerialFlashRead8,
    .WriteFlash32 = _HwaKeltoSerialFlashWrite32,
    .WriteFlash16 = _HwaKeltoSerialFlashWrite16,
    .WriteFlash8 = _HwaKeltoSerialFlashWrite8,
};
constexpr HWA_ADAPTER_FUNCTIONS kRegisterFlash = {
    .ReadFlash32 = _HwaKeltoIoReadFlash32,
    .ReadFlash16 = _HwaKeltoIoReadFlash16,
    .ReadFlash8 = _HwaKeltoIoReadFlash8,
    .WriteFlash32 = _HwaKeltoIoWriteFlash32,
    .WriteFlash16 = _HwaKeltoIoWriteFlash16,
    .WriteFlash8 = _HwaKeltoIoWriteFlash8,
};
constexpr HWA_ADAPTER_FUNCTIONS kWindowFlash = {
    .ReadFlash32 = _HwaMemReadFlash32,
    .ReadFlash16 = _HwaMemReadFlash16,
    .ReadFlash8 = _HwaMemReadFlash8,
    .WriteFlash32 = _HwaMemWriteFlash32,
    .WriteFlash16 = _HwaMemWriteFlash16,
    .WriteFlash8 = _HwaMemWriteFlash8,
};
constexpr HWA_ADAPTER_FUNCTIONS kFlaErase = {
    .EraseFlashImage = _HwaKeltoFlaEraseFlashImage,
    .EraseFlashRegion = _HwaGenericEraseFlashRegion,
};
constexpr HWA_ADAPTER_FUNCTIONS kRistanErase = {
    .EraseFlashImage = _HwaKeltoRistanEraseFlashImage,
    .EraseFlashRegion = _HwaGenericEraseFlashRegion,
};
constexpr HWA_ADAPTER_FUNCTIONS kSerialInterfaceErase = {
    .EraseFlashImage = _HwaSerialFlashEraseFlashImage,
    .EraseFlashRegion = _HwaGenericEraseFlashRegion,
};
constexpr HWA_ADAPTER_FUNCTIONS kParallelErase = {
    .EraseFlashImage = _HwaKeltoParallelFlashEraseImage,
    .EraseFlashRegion = _HwaEraseFlashRegionNotSupported,
};
constexpr HWA_ADAPTER_FUNCTIONS kSerialInterfaceWrites = {
    .WriteFlash32 = _HwaKeltoSerialFlashWrite32,
    .WriteFlash16 = _HwaKeltoSerialFlashWrite16,
    .WriteFlash8 = _HwaKeltoSerialFlashWrite8,
};
// Whole-image writes, the write-enable pair, the verify start and the status register: every type.
constexpr HWA_ADAPTER_FUNCTIONS kFlashImages = {
    .FlashWriteEnable = _HwaKeltoFlashWriteEnable,
    .FlashWriteDisable = _HwaKeltoFlashWriteDisable,
    .WriteFlashImage = _HwaGenericWriteFlashImage,
    .GetFlashVerifyStartOffset = _HwaKeltoGetFlashVerifyStartOffset,
    .WriteStatusRegister = _HwaSerialFlashWriteStatusRegister,
};
constexpr HWA_ADAPTER_FUNCTIONS kPreserveNvm = {
    .EraseFlashImage = _HwaKeltoEraseFlashImagePreserveNvm,
    .WriteFlashImage = _HwaKeltoWriteFlashImagePreserveNvm,
};
constexpr HWA_ADAPTER_FUNCTIONS kImageChecksum = {.UpdateImageChecksum = _HwaKeltoUpdateImageChecksum};
constexpr HWA_ADAPTER_FUNCTIONS kOtp = {
    .DetectOtp = _HwaG129InitializeOtp,
    .IsOtpAvailable = _HwaG129IsOtpAvailable,
    .GetOtpSize = _HwaGetOtpSize,
    .ReadOtp = _HwaReadOtp,
    .WriteOtp = _HwaWriteOtp,
    .ReadOtp32 = _HwaG129ReadOtp32,
    .WriteOtp32 = _HwaG129WriteOtp32,
    .GetOtpLockBit = _HwaG129GetOtpLockBit,
    .SetOtpLockBit = _HwaG129SetOtpLockBit,
    .GetOtpProtectionStatus = _HwaG129GetOtpProtectionStatus,
    .GetAvailableOtpSize = _HwaGetAvailableOtpSize,
};
// Parts without flash write an NVM image into the shadow RAM instead.
constexpr HWA_ADAPTER_FUNCTIONS kShadowRamFallback = {.WriteOtpFallback = _HwaG129WriteShadowRamImage};
constexpr HWA_ADAPTER_FUNCTIONS kHubFlash = {
    .ReadFlash32 = _HwaKeltoHubReadFlash32,
    .ReadFlash16 = _HwaKeltoHubReadFlash16,
    .ReadFlash8 = _HwaKeltoHubReadFlash8,
    .WriteFlash32 = _HwaKeltoHubWriteFlash32,
    .WriteFlash16 = _HwaKeltoHubWriteFlash16,
    .WriteFlash8 = _HwaKeltoHubWriteFlash8,
    .EraseFlashImage = _HwaKeltoHubEraseFlashImage,
    .EraseFlashRegion = _HwaKeltoHubEraseFlashRegion,
};
constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverFlash = {
    .ReadFlash32 = _HwaBaseDriverReadFlash32,
    .ReadFlash16 = _HwaBaseDriverReadFlash16,
    .ReadFlash8 = _HwaBaseDriverReadFlash8,
    .WriteFlash32 = _HwaBaseDriverWriteFlash32,
    .WriteFlash16 = _HwaBaseDriverWriteFlash16,
    .WriteFlash8 = _HwaBaseDriverWriteFlash8,
};
constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverRegisters = {
    .ReadMacRegister32 = _HwaBaseDriverReadMacRegister32,
    .WriteMacRegister32 = _HwaBaseDriverWriteMacRegister32,
    .ReadFlashImage = _HwaTundroBaseDriverReadFlashImage,
};

// Virtual functions on the g125's physical function, and the PF's end of the mailbox.
constexpr HWA_ADAPTER_FUNCTIONS kMailbox = {
    .SendMailboxMessage = _HwaKeltoSendMailboxMessage,
    .ReceiveMailboxMessage = _HwaKeltoReceiveMailboxMessage,
};
constexpr HWA_ADAPTER_FUNCTIONS kVirtualFunctions = {
    .FamilyOperation5 = _HwaKeltoGetEnabledVfCount,
    .EnableVirtualDevices = _HwaKeltoEnableVirtualDevices,
    .GetVirtualDeviceLocations = _HwaKeltoGetVirtualDeviceLocations,
    .GetNumOfSupportedVfs = _HwaKeltoGetNumOfSupportedVfs,
};
// A virtual function is reset through its physical function: its own reset does nothing.
constexpr HWA_ADAPTER_FUNCTIONS kNoReset = {.ResetAdapter = _HwaKeltoResetAdapterNoOp};

// ---- groups of slots

// What a refill keeps.
constexpr u16 kKeptByRefillSlots[] = {
    HWA_OPERATION_SLOT(CheckCsrAccessViaIo),
    HWA_OPERATION_SLOT(DetectOtp),
    HWA_OPERATION_SLOT(IsOtpAvailable),
    HWA_OPERATION_SLOT(GetOtpSize),
    HWA_OPERATION_SLOT(ReadOtp32),
    HWA_OPERATION_SLOT(WriteOtp32),
    HWA_OPERATION_SLOT(ReadOtp),
    HWA_OPERATION_SLOT(WriteOtp),
    HWA_OPERATION_SLOT(GetOtpLockBit),
    HWA_OPERATION_SLOT(SetOtpLockBit),
    HWA_OPERATION_SLOT(GetOtpProtectionStatus),
    HWA_OPERATION_SLOT(GetAvailableOtpSize),
};
constexpr HWA_OPERATION_GROUP kKeptByRefill = HWA_OPERATION_GROUP_OF(kKeptByRefillSlots);

// What a part without flash loses; the g129 silicon its NVM version string as well (the last slot).
constexpr u16 kNoFlashSlots[] = {
    HWA_OPERATION_SLOT(ReadFlash32),
    HWA_OPERATION_SLOT(ReadFlash16),
    HWA_OPERATION_SLOT(ReadFlash8),
    HWA_OPERATION_SLOT(WriteFlash32),
    HWA_OPERATION_SLOT(WriteFlash16),
    HWA_OPERATION_SLOT(WriteFlash8),
    HWA_OPERATION_SLOT(EraseFlashImage),
    HWA_OPERATION_SLOT(EraseFlashRegion),
    HWA_OPERATION_SLOT(WriteFlashImage),
    HWA_OPERATION_SLOT(WriteFlashRegion),
    HWA_OPERATION_SLOT(FlashWriteEnable),
    HWA_OPERATION_SLOT(FlashWriteDisable),
    HWA_OPERATION_SLOT(IsFlashModuleSupported),
    HWA_OPERATION_SLOT(IsFlashModuleSigned),
    HWA_OPERATION_SLOT(GetFlashModuleSize),
    HWA_OPERATION_SLOT(ReadFlashModule),
    HWA_OPERATION_SLOT(UpdateFlashModule),
    HWA_OPERATION_SLOT(WriteSharedFlashImageEx),
    HWA_OPERATION_SLOT(VerifyFlash),
    HWA_OPERATION_SLOT(GetNvmVersionString),
};
constexpr HWA_OPERATION_GROUP kNoFlash = {kNoFlashSlots, HWA_OPERATION_GROUP_OF(kNoFlashSlots).Count - 1};
constexpr HWA_OPERATION_GROUP kNoFlashNoVersion = HWA_OPERATION_GROUP_OF(kNoFlashSlots);

// ---- the fill

// Adapter, registers and PHY, link and LEDs.
constexpr Row kAccessRows[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations},
    {.Applies = _HwaFillAlways, .Store = &_HwaMappedRegisterRoute},
    {.Applies = Has<HWA_KELTO_CAP_REGISTER_HOLE>, .Store = &kOlderMacRegisters},
    {.Applies = _HwaFillAlways, .Store = &kLinkOperations},
    {.Applies = Has<HWA_KELTO_CAP_G127_CLASS>, .Store = &kSteppedBlink},
};

// Transmit and receive queues, units, filters, statistics and the FIFO of the older parts.
constexpr Row kTxRxRows[] = {
    {.Applies = _HwaFillAlways, .Store = &_HwaKeltoQueueOperations},
    {.Applies = _HwaFillAlways, .Store = &kTxRxOperations},
    {.Applies = Has<HWA_KELTO_CAP_RSS>, .Store = &kRss},
    {.Applies = Has<HWA_KELTO_CAP_G118_CLASS>, .Store = &kQueuePoolLayout},
    {.Applies = Is<HWA_KELTO_MAC_G125>, .Store = &kDceArbiter},
    {.Applies = Lacks<HWA_KELTO_CAP_G126_CLASS>, .Store = &kFifo},
    {.Applies = Is<HWA_KELTO_MAC_G125>, .Store = &kFifoG125},
};

// Packet buffer and FIFO of the newer parts, security queries, time sync, capabilities.
constexpr Row kFeatureRows[] = {
    {.Applies = Has<HWA_KELTO_CAP_G124_CLASS>, .Store = &kPacketBuffer},
    {.Applies = Has<HWA_KELTO_CAP_G126_CLASS>, .Store = &kFifoG126},
    {.Applies = Has<HWA_KELTO_CAP_G129_CLASS>, .Store = &kFifoG129},
    {.Applies = Has<HWA_KELTO_CAP_FIFO_TEST_MODE>, .Store = &kFifoTestMode},
    {.Applies = _HwaFillAlways, .Store = &kSecurityQueries},
    {.Applies = Has<HWA_KELTO_CAP_TIMESYNC>, .Store = &kTimesync},
    {.Applies = HasButNot<HWA_KELTO_CAP_TIMESYNC, HWA_KELTO_CAP_G129_CLASS>, .Store = &kTimesyncSequenceId},
    {.Applies = Has<HWA_KELTO_CAP_G126_CLASS>, .Store = &kTimesync64},
    {.Applies = Has<HWA_KELTO_CAP_G129_CLASS>, .Store = &kTimesyncG129},
    {.Applies = _HwaFillAlways, .Store = &kCapabilities},
    {.Applies = Has<HWA_KELTO_CAP_MSIX>, .Store = &kMsixInfo},
    {.Applies = Has<HWA_KELTO_CAP_G109_CLASS>, .Store = &kMsiInfo},
};

// Receive steering.
constexpr Row kSteeringRows[] = {
    {.Applies = _HwaFillAlways, .Store = &kSteering},
    {.Applies = Has<HWA_KELTO_CAP_G125_FILTERS>, .Store = &kFilterCount},
    {.Applies = Has<HWA_KELTO_CAP_G126_CLASS>, .Store = &kRssTable},
};

// PHY pages and loopback.
constexpr Row kPhyRows[] = {
    {.Applies = _HwaFillAlways, .Store = &kPhyPages},
    {.Applies = Is<HWA_KELTO_MAC_G128>, .Store = &kQzrPhy},
};

// Link mode and module housekeeping.
constexpr Row kLinkModeRows[] = {
    {.Applies = _HwaFillAlways, .Store = &kLinkMode},
    {.Applies = BaseDriverRoute, .Store = &kBaseDriverFlashOffset},
};

// Wake-up, power and firmware, then the register routes.
constexpr Row kPowerRows[] = {
    {.Applies = Has<HWA_KELTO_CAP_G126_CLASS>, .Store = &kWakeUp},
    {.Applies = Has<HWA_KELTO_CAP_JUMBO_WORKAROUND>, .Store = &kJumboWorkaround},
    {.Applies = Has<HWA_KELTO_CAP_K1>, .Store = &kK1},
    {.Applies = Has<HWA_KELTO_CAP_G127_CLASS>, .Store = &kEee},
    {.Applies = Is<HWA_KELTO_MAC_G128>, .Store = &kEeeAdvertised},
    {.Applies = Has<HWA_KELTO_CAP_EEE_SETTINGS>, .Store = &kEeeSettings},
    {.Applies = Has<HWA_KELTO_CAP_THERMAL_SENSOR>, .Store = &kThermalSensor},
    {.Applies = Has<HWA_KELTO_CAP_G129_CLASS>, .Store = &kFirmware},
    {.Applies = Has<HWA_KELTO_CAP_PHY_RESET_BLOCK>, .Store = &kPhyResetBlock},
    {.Applies = ConfigWindowRoute,
     .Store = &_HwaConfigWindowRegisterRoute,
     .Note = "Access to the CSR via PCI I/O Configuration Space - enabled\n"},
    {.Applies = ConfigWindowRoute, .Store = &kConfigWindowCheck},
    {.Applies = _HwaFillPortRoute, .Store = &_HwaPortRegisterRoute},
};

// EEPROM size word, images, NVM identity, flash description.
constexpr Row kNvmRows[] = {
    {.Applies = Has<HWA_KELTO_CAP_EEPROM_SIZE_WORD>, .Store = &kSizeWord},
    {.Applies = Lacks<HWA_KELTO_CAP_EEPROM_SIZE_WORD>, .Store = &kNoSizeWord},
    {.Applies = Has<HWA_KELTO_CAP_G124_CLASS>, .Store = &kSizeWordUpdate},
    {.Applies = _HwaFillAlways, .Store = &kImages},
    {.Applies = Has<HWA_KELTO_CAP_G126_CLASS>, .Store = &kImagesG126},
    {.Applies = _HwaFillAlways, .Store = &kNvmIdentity},
    {.Applies = Has<HWA_KELTO_CAP_G126_CLASS>, .Store = &kMacAddressG126},
    {.Applies = Has<HWA_KELTO_CAP_G124_CLASS>, .Store = &kZIzareId},
    {.Applies = Has<HWA_KELTO_CAP_G129_CLASS>, .Store = &kOromVersion},
    {.Applies = Lacks<HWA_KELTO_CAP_NO_FLASH_DESCRIPTION>, .Store = &kFlashDescription},
    {.Applies = Has<HWA_KELTO_CAP_G129_CLASS>, .Store = &kProgrammingMode},
    {.Applies = Is<HWA_KELTO_MAC_G131>, .Store = &kComboImageG131},
};

// Flash access, OTP, the parts without flash, the hub flash controller and the base driver, and last
// the mailbox and the virtual-function id's reset.
constexpr Row kFlashRows[] = {
    {.Applies = FlashThrough<FlashAccess::SerialInterface>, .Store = &kSerialInterfaceFlash},
    {.Applies = FlashThrough<FlashAccess::Registers>, .Store = &kRegisterFlash},
    {.Applies = FlashThrough<FlashAccess::Window>, .Store = &kWindowFlash},
    {.Applies = ErasedBy<Erase::Fla>, .Store = &kFlaErase},
    {.Applies = ErasedBy<Erase::Ristan>, .Store = &kRistanErase},
    {.Applies = ErasedBy<Erase::SerialInterface>, .Store = &kSerialInterfaceErase},
    {.Applies = ErasedBy<Erase::Parallel>, .Store = &kParallelErase},
    {.Applies = Is<HWA_KELTO_MAC_G114>, .Store = &kSerialInterfaceWrites},
    {.Applies = DriverlessWithoutConnection, .Store = &kSerialInterfaceFlash},
    {.Applies = DriverlessWithConnection, .Store = &kWindowFlash},
    {.Applies = _HwaFillAlways, .Store = &kFlashImages},
    {.Applies = Is<HWA_KELTO_MAC_G112>, .Store = &kPreserveNvm},
    {.Applies = Has<HWA_KELTO_CAP_G129_CLASS>, .Store = &kImageChecksum},
    {.Applies = OtpAccess, .Store = &kOtp},
    {.Applies = G129SiliconWithoutFlash, .Clear = &kNoFlashNoVersion, .Store = &kShadowRamFallback},
    {.Applies = OtherPartWithoutFlash, .Clear = &kNoFlash, .Store = &kShadowRamFallback},
    {.Applies = Has<HWA_KELTO_CAP_HUB>, .Store = &kHubFlash},
    {.Applies = BaseDriverFlash, .Store = &kBaseDriverFlash},
    {.Applies = BaseDriverRoute, .Store = &kBaseDriverRegisters},
    {.Applies = _HwaFillAlways, .Store = &kMailbox},
    {.Applies = Is<HWA_KELTO_MAC_G125>, .Store = &kVirtualFunctions},
    {.Applies = VirtualFunctionDevice, .Store = &kNoReset},
};

HWA_PARTIAL_TABLE_END

// The physical function's fill, in the order it runs.
constexpr HWA_FILL kFill[] = {
    HWA_FILL_OF(kAccessRows),   // adapter, registers and PHY, link and LEDs
    HWA_FILL_OF(kTxRxRows),     // queues, units, filters, statistics, the older FIFO
    HWA_FILL_OF(kFeatureRows),  // packet buffer and newer FIFO, security queries, time sync, capabilities
    HWA_FILL_OF(kSteeringRows), // receive steering
    HWA_FILL_OF(kPhyRows),      // PHY pages and loopback
    HWA_FILL_OF(kLinkModeRows), // link mode and module housekeeping
    HWA_FILL_OF(kPowerRows),    // wake-up, power and firmware, the register routes
    HWA_FILL_OF(kNvmRows),      // EEPROM size word, images, NVM identity, flash description
    HWA_FILL_OF(kFlashRows),    // flash access, OTP, parts without flash, hub and base driver, mailbox
};

} // namespace

HWA_PARTIAL_TABLE_BEGIN
// The queue machinery: rings, queues, transmission, transmit offloads and reception.
const HWA_ADAPTER_FUNCTIONS _HwaKeltoQueueOperations = {
    .AllocateTransmitResources = _HwaKeltoAllocateTxResources,
    .AllocateReceiveResources = _HwaKeltoAllocateRxResources,
    .FreeTransmitResources = _HwaKeltoFreeTxResources,
    .FreeReceiveResources = _HwaKeltoFreeRxResources,
    .TransmitDataOnQueue = _HwaKeltoTransmitDataOnQueue,
    .TransmitDataOnQueueAndConfirm = _HwaKeltoTransmitDataOnQueueAndConfirm,
    .TransmitDescriptorOnQueue = _HwaKeltoTransmitDescriptorOnQueue,
    .ReceiveDataOnQueue = _HwaKeltoReceiveDataOnQueue,
    .ReceiveDataAndDescriptorOnQueue = HwaKeltoReceiveDataAndDescriptor,
    .GetReceiveResourceCountOnQueue = _HwaKeltoGetReceiveResourceCountOnQueue,
    .TransmitDataAndDescriptorOnQueue = _HwaKeltoTransmitDataAndDescriptorOnQueue,
    .GetRxDescriptorType = _HwaKeltoGetRxDescriptorType,
    .GetTxDescriptorType = _HwaKeltoGetTxDescriptorType,
    .SetResourceCalculationMethod = _HwaKeltoSetResourceCalculationMethod,
    .GetSupportedResourceCalculationMethods = _HwaKeltoGetSupportedResourceCalculationMethods,
    .GetRxQueueResources = _HwaKeltoGetRxQueueResources,
    .GetRxQueueResourcesOnQueue = _HwaKeltoGetRxQueueResourcesOnQueue,
    .GetTxQueueResources = _HwaKeltoGetTxQueueResources,
    .GetTxQueueResourcesOnQueue = _HwaKeltoGetTxQueueResourcesOnQueue,
    .GetTransmitBufferAddress = _HwaKeltoGetTransmitBufferAddress,
    .GetReceiveBufferAddress = _HwaKeltoGetReceiveBufferAddress,
    .ReleaseReceiveBuffer = _HwaKeltoReleaseReceiveBuffer,
    .SetCurrentTxQueue = _HwaKeltoSetCurrentTxQueue,
    .SetCurrentRxQueue = _HwaKeltoSetCurrentRxQueue,
    .GetCurrentTxQueue = _HwaKeltoGetCurrentTxQueue,
    .GetCurrentRxQueue = _HwaKeltoGetCurrentRxQueue,
    .GetTransmitQueueCount = _HwaKeltoGetTransmitQueueCount,
    .GetReceiveQueueCount = _HwaKeltoGetReceiveQueueCount,
    .GetTransmitBufferSize = _HwaKeltoGetTransmitBufferSize,
    .GetReceiveBufferSize = _HwaKeltoGetReceiveBufferSize,
    .LoadPackets = _HwaKeltoLoadPackets,
    .TransmitPackets = _HwaKeltoTransmitPackets,
    .SetOffloadMode = _HwaKeltoSetOffloadMode,
    .GetTransmitDescriptorCountOnQueue = _HwaKeltoGetTransmitDescriptorCountOnQueue,
};
HWA_PARTIAL_TABLE_END

void _HwaKeltoInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 selector) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    const Context context = {adapter, _HwaKeltoGetLibraryMacType(adapter), selector, 0};
    _HwaClearOperationsExceptGroup(&adapter->Functions, &kKeptByRefill);
    for (const HWA_FILL& group : kFill) {
        _HwaApplyFill(&adapter->Functions, &context, group);
    }
    if (adapter->PrivateFunctions != NULL) {
        adapter->PrivateFunctions->GetValue = _HwaKeltoGetPrivateValue;
    }
}

// The groups the queue, steering and link-mode layers install on their own.
void _HwaKeltoInstallTxRxOperations(HWA_ADAPTER_FUNCTIONS* functions, u32 mac) {
    const Context context = {NULL, mac, 0, 0};
    _HwaApplyFill(functions, &context, HWA_FILL_OF(kTxRxRows));
}

void _HwaKeltoInstallSteeringOperations(HWA_ADAPTER_FUNCTIONS* functions, u32 mac) {
    const Context context = {NULL, mac, 0, 0};
    _HwaApplyFill(functions, &context, HWA_FILL_OF(kSteeringRows));
}

void _HwaKeltoInstallLinkModeOperations(HWA_ADAPTER_HANDLE handle, HWA_ADAPTER_FUNCTIONS* functions,
                                        u32 selector) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter == NULL || functions == NULL) {
        return;
    }
    const Context context = {adapter, _HwaKeltoGetLibraryMacType(adapter), selector, 0};
    _HwaApplyFill(functions, &context, HWA_FILL_OF(kLinkModeRows));
}

// ---- MAC address ------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || macAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A read that fails, or a device that no longer answers (its high word, whose reserved bits read 0,
    // reads all ones), gives no address: the caller's buffer and the record keep theirs.
    u32 low = 0;
    u32 high = 0;
    HWA_STATUS status = HwaReadMacRegister32(handle, VESK_RX_ADDR_LOW0, &low);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (low == 0) {
        status = HwaReadMacRegister32(handle, VESK_RX_ADDR_HIGH0, &high);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((high & 0xFFFFu) == 0) {
            // Nothing loaded yet: let the controller load its address from the NVM.
            _HwaKeltoReloadEeprom(adapter);
            status = HwaReadMacRegister32(handle, VESK_RX_ADDR_LOW0, &low);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
    }
    status = HwaReadMacRegister32(handle, VESK_RX_ADDR_HIGH0, &high);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaCheckRegisterAnswer(VESK_RX_ADDR_HIGH0, high, 32);
    if (status != HWA_SUCCESS) {
        return status;
    }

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
