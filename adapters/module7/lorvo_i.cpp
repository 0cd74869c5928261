// Module 7 glue: the device test, opening and releasing an adapter, the adapter-level operations and the
// operation-table fill.
#include "lorvo_i.h"

#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "devicegen_i.h"
#include "hwbus_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorcore/lor_glue.h"
#include "lorvo_eeprom.h"
#include "lorvo_flash.h"
#include "lorvo_link.h"
#include "lorvo_mactypes.h"
#include "lorvo_pf_vsi.h"
#include "lorvo_pkg.h"
#include "lorvo_rings.h"
#include "lorvo_spi.h"
#include "lorvo_toolsq.h"
#include "lorvo_traffic.h"
#include "lorvo_update.h"
#include "shared/lorvo_bringup.h"
#include "shared/lorvo_flex_pipe.h"
#include "shared/lorvo_regs.h"
#include "shared/lorvo_sched.h"
#include "winhwbus_i.h"

namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT;
// Firmware access: any of the four access bits.
constexpr u32 kFirmwareAccessFlags =
    HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_EXCLUSIVE;
// Entries of each control-queue slot at open, and their buffer sizes.
constexpr u16 kControlQueueEntries = 32;
constexpr u16 kControlQueueBufferBytes = 4096;
// The link settings the release leaves: every speed the PHY has, full flow control, and the record's two
// further words.
constexpr u32 kReleaseFlowControl = 3;
constexpr u32 kReleaseLinkWord = 5;
constexpr u32 kReleaseFecMode = 1;

bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

// Tools-queue mode: EEPROM or flash access without exclusive use.
bool ToolsQueueMode(u32 flags) {
    return (HasFlag(flags, HWA_INIT_FLAG_EEPROM) || HasFlag(flags, HWA_INIT_FLAG_FLASH)) &&
           !HasFlag(flags, HWA_INIT_FLAG_EXCLUSIVE);
}

// The running flag of a glue queue: flag 0 for queues 1 and 3, flags 1 to 6 for queues 2, 4, 5, 6, 7, 8.
u32 RunningFlagOf(u32 glueQueue) {
    if (glueQueue == 1u || glueQueue == 3u) {
        return 0;
    }
    return glueQueue == 2u ? 1u : glueQueue - 2u;
}

u32 LocationDevice(u32 location) {
    return (location >> 8) & 0x1Fu;
}
u32 LocationFunction(u32 location) {
    return (location >> 13) & 0x7u;
}

const char* YesNo(u32 value) {
    return value != 0 ? "YES" : "NO";
}

void UnmapWindows(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Unmapping register set\n");
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              LORVO_REGISTER_SPACE_BYTES);
        adapter->RegisterWindow = NULL;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Unmapping flash BAR\n");
    _HwaUnmapFlashWindow(adapter);
}

// What the bring-up left in the shared structure: the port and switch records, the scheduler trees and
// aggregators, the control-queue rings and the VSI contexts.
// The rings go after the records, by kind, also in recovery mode where the shared shutdown keeps them and
// after a failed bring-up that never set the running flags.
void ReleaseBringUp(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface) {
    lorvo_hw* hw = &iface->Hw;
    // The transmit path first, while the firmware still answers: the completion queue, any rings left and
    // the queue tables; the PF VSI's record is the family's and leaves the shared code's table unfreed.
    if (iface->TxControl != NULL || iface->RxControl != NULL || iface->CompletionQueue.Initialized) {
        HwaLorvoToolsQueueClaim claim(handle);
        const HWA_STATUS cq = _HwaLorvoReleaseCompletionQueue(handle);
        if (cq != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Error during release of completion queue: %s\n",
                                HwaGetStatusText(cq));
        }
        _HwaLorvoDestroyQueueControls(handle);
    }
    _HwaLorvoForgetPfVsi(handle);
    lorvo_free_switch_record(hw);
    lorvo_sched_cleanup_all(hw);
    lorvo_sched_free_agg_list(hw);
    lorvo_free_port_records(hw);
    if (iface->ControlQRunning[RunningFlagOf(HWA_LORVO_GLUE_QUEUE_ADMIN)]) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Shutting down AQ\n");
        // Our rings are switched off in the registers before they go (the Tools-queue ring shutdown
        // leaves the registers as they are); then the AdminQ operation clears its flags.
        lorvo_shutdown_bringup_ctrlq(hw);
        (void)HwaShutdownAdminQ(handle);
    }
    lorvo_shutdown_bringup_ctrlq(hw);
    std::memset(iface->ControlQRunning, 0, sizeof(iface->ControlQRunning));
    // VSI contexts added while the adapter was open go with it.
    lorvo_clear_all_vsi_ctx(hw);
}

void FreeInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return;
    }
    // A package copy the shared code keeps goes with the adapter, whatever mode it opened in.
    lorvo_release_pkg_copy(&iface->Hw);
    HwaFreeMemory(iface, __FILE__, __LINE__);
    adapter->FamilyRecord = NULL;
}

// The shared code's view of the adapter: back pointer, ids, bus position, every debug print on, the
// control-queue sizes of all seven slots.
void FillSharedStructure(HWA_ADAPTER_STRUCTURE* adapter, HWA_LORVO_ADAPTER_INTERFACE* iface) {
    lorvo_hw* hw = &iface->Hw;
    hw->back = adapter;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;
    hw->bus_device = static_cast<u8>(LocationDevice(adapter->Location.Location));
    hw->bus_func = static_cast<u8>(LocationFunction(adapter->Location.Location));
    hw->debug_mask = ~0ull;
    for (lorvo_ctl_q_info& cq : hw->cq) {
        cq.num_rq_entries = kControlQueueEntries;
        cq.num_sq_entries = kControlQueueEntries;
        cq.rq_buf_size = kControlQueueBufferBytes;
        cq.sq_buf_size = kControlQueueBufferBytes;
    }
    hw->skip_reset = 0;
    std::memset(iface->ControlQRunning, 0, sizeof(iface->ControlQRunning));
    std::memset(&iface->CompletionQueue, 0, sizeof(iface->CompletionQueue));
    iface->FpgaPlatform = 0;
}

// Steps of the open after the family record exists; a failure leaves the caller to free what was taken.
HWA_STATUS OpenSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, HWA_LORVO_ADAPTER_INTERFACE* iface,
                     u32 argumentFlags) {
    HWA_ADAPTER_HANDLE handle = adapter;
    const u32 flags = adapter->InitFlags;
    if (HasFlag(argumentFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, FALSE);
    }
    if (!_HwaLorvoSetAdapterMacType(adapter)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Mac not supported\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    adapter->SidebandAccess =
        _HwaLorvoMacHas(static_cast<u32>(adapter->MacType), HWA_LORVO_CAP_SIDEBAND_ACCESS) ? TRUE : FALSE;

    adapter->RegisterSpaceBytes = LORVO_REGISTER_SPACE_BYTES;
    (void)_HwaLorvoGetMemoryAddress(handle, device, &adapter->RegisterWindow,
                                    &adapter->RegisterWindowPhysical);
    if (adapter->RegisterWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: No PCIe resources assigned\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    adapter->DeviceAnswers = _HwaLorvoDeviceAnswers;
    (void)_HwaLorvoReadDebugFlashInfo(handle);

    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                        static_cast<u32>(adapter->RegisterWindowPhysical >> 32),
                        static_cast<u32>(adapter->RegisterWindowPhysical));
    _HwaLorvoInitializeFunctionTable(handle, argumentFlags);

    lorvo_hw* hw = &iface->Hw;
    FillSharedStructure(adapter, iface);
    if (HasFlag(flags, HWA_INIT_FLAG_FAMILY_OPTION_20)) {
        hw->ignore_api_version = 1;
    }
    if (HasFlag(flags, HWA_INIT_FLAG_TXRX) && !iface->BlankFlash) {
        hw->full_init = 1;
    } else {
        hw->full_init = 0;
        hw->skip_reset = 1;
    }
    if (ToolsQueueMode(flags)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Switch to Tools AQ for EEPROM/NVM access\n");
        hw->tools_queue = 1;
        hw->skip_reset = 1;
        if (adapter->RevisionId != 0) {
            iface->CsrMode = 1;
        }
    }
    const BOOLEAN recovery = _HwaLorvoIsRecoveryMode(handle);
    if (recovery) {
        hw->recovery_mode = 1;
    }

    if (flags == 0 || iface->BlankFlash) {
        // The uninitialised open: the MAC type and the PF id, no firmware traffic.
        if (lorvo_set_mac_type(hw) != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Set MAC Type failed.\n");
            return HWA_ADAPTER_INIT_FAILED;
        }
        hw->pf_id = static_cast<u8>(lorvo_rd32(hw, LORVO_PF_FUNC_RID) & LORVO_PF_FUNC_RID_PF_NUM_MASK);
    } else {
        const lorvo_status shared = lorvo_init_hw(hw);
        if (shared != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "SharedStatus: %d\n", shared);
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, recovery ? "Device is in recovery mode.\n"
                                                         : "Device not supported by SharedCode.\n");
            return _HwaLorvoMapBringUpStatus(shared, recovery);
        }
        iface->FpgaPlatform = _HwaLorvoIsFpgaDevice(adapter->DeviceId) ? 1 : 0;
        // The AdminQ and the sideband queue count as running also on the CSR mailbox, where no ring was
        // started: the release and the firmware-status query go by these flags.
        iface->ControlQRunning[RunningFlagOf(HWA_LORVO_GLUE_QUEUE_ADMIN)] = 1;
        iface->ControlQRunning[RunningFlagOf(HWA_LORVO_GLUE_QUEUE_SIDEBAND)] = 1;
        iface->ControlQInitialized = 1;
        // The tools queue goes back to the hardware until the next operation claims it.
        (void)_HwaLorvoReleaseToolsAq(handle);
    }

    iface->DebugMode = (lorvo_rd32(hw, LORVO_FW_DEBUG) & LORVO_FW_DEBUG_ACTIVE) != 0 ? 1 : 0;
    if (HasFlag(flags, HWA_INIT_FLAG_FLASH)) {
        // The flash is found, measured and mapped; the open goes on without a window (protected flash),
        // the reads then going through the firmware or the SPI controller.
        (void)_HwaLorvoStoreFlashAddress(handle);
        (void)_HwaLorvoMapAndIdFlash(handle);
    }
    // Filled again: a mapped window takes the flash reads over.
    _HwaLorvoInitializeFunctionTable(handle, argumentFlags);
    if (hw->full_init) {
        const HWA_STATUS status = _HwaLorvoInitializeAdapterTxRx(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Failed to initialized Tx/Rx structures.\n");
            return status;
        }
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_LORVO_ADAPTER_INTERFACE* _HwaLorvoGetInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL ? static_cast<HWA_LORVO_ADAPTER_INTERFACE*>(adapter->FamilyRecord) : NULL;
}

HWA_LORVO_ADAPTER_INTERFACE* _HwaLorvoInterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaLorvoGetInterface(_HwaAdapterOf(handle));
}

// ---- device test -------------------------------------------------------------------------------------

u32 _HwaLorvoGetMacTypeFromPci(PCI_DEVICE* header) {
    if (header == NULL) {
        return HWA_LORVO_MAC_NONE;
    }
    auto* hw = static_cast<lorvo_hw*>(HwaAllocateMemory(sizeof(lorvo_hw), __FILE__, __LINE__));
    if (hw == NULL) {
        return HWA_LORVO_MAC_NONE;
    }
    hw->device_id = header->DeviceId;
    hw->vendor_id = header->VendorId;
    hw->subsystem_device_id = header->SubsystemId;
    hw->subsystem_vendor_id = header->SubsystemVendorId;
    hw->revision_id = header->RevisionId;
    u32 type = HWA_LORVO_MAC_NONE;
    if (lorvo_set_mac_type(hw) == LORVO_SUCCESS) {
        type = _HwaLorvoLibraryMacTypeFromShared(hw->mac_type);
    }
    HwaFreeMemory(hw, __FILE__, __LINE__);
    return type;
}

BOOLEAN _HwaLorvoIsDeviceSupported(PCI_DEVICE* header) {
    return _HwaLorvoGetMacTypeFromPci(header) != HWA_LORVO_MAC_NONE ? TRUE : FALSE;
}

BOOLEAN _HwaLorvoSetAdapterMacType(HWA_ADAPTER_STRUCTURE* adapter) {
    PCI_DEVICE header = _HwaPciHeaderOf(adapter);
    adapter->MacType = _HwaLorvoGetMacTypeFromPci(&header);
    return adapter->MacType != HWA_LORVO_MAC_NONE ? TRUE : FALSE;
}

// ---- open and release --------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s: PF%d\n", __func__, LocationFunction(location.Location));
    if (HasFlag(initFlags, HWA_INIT_FLAG_ROUTE_MASK)) {
        // Registers are reached through the memory BAR only.
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "FPGA support defined!\n");
    HWA_ADAPTER_STRUCTURE* adapter = handle != NULL ? _HwaAdapterOf(*handle) : NULL;
    if (adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Invalid adapter handle\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    auto* iface = static_cast<HWA_LORVO_ADAPTER_INTERFACE*>(
        HwaAllocateMemory(sizeof(HWA_LORVO_ADAPTER_INTERFACE), __FILE__, __LINE__));
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to allocate adapter interface\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(static_cast<void*>(iface), 0, sizeof(*iface));
    adapter->FamilyRecord = iface;
    const HWA_STATUS status = OpenSteps(adapter, device, iface, initFlags);
    if (status != HWA_SUCCESS) {
        // The device layer gives a failed adapter back without calling the family again: what the
        // bring-up built, the mapping and the record go here, and the table keeps nothing that would
        // reach them.
        ReleaseBringUp(*handle, iface);
        UnmapWindows(adapter);
        FreeInterface(adapter);
        _HwaClearAdapterFunctions(adapter);
    }
    return status;
}

HWA_STATUS _HwaLorvoReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_SUCCESS;
    }
    if (adapter->Functions.StopAdapter != NULL && HwaStopAdapter(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Stopping adapter failed\n");
    }
    if (!HwaIsDriverlessMode() && HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        // The link goes back to what the PHY offers, without loopback.
        HWA_LINK_SETTINGS settings{};
        settings.AutoNegEnabled = 1;
        settings.AutoNegAdvertisedSpeedDuplex = HWA_LORVO_LINK_EVERY_SPEED;
        settings.AutoNegAdvertisedFlowControl = kReleaseFlowControl;
        settings.ForcedSpeedDuplex = HWA_LORVO_LINK_EVERY_SPEED;
        settings.LoopbackMode = 0;
        settings.Flag = 1;
        settings.Word = kReleaseLinkWord;
        settings.FecMode = kReleaseFecMode;
        if (HwaResetLink(handle, &settings, NULL) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Link reset on release failed \n");
        }
    }
    // The port and switch records go in every mode: the tool opens each adapter twice, and a Tools-queue
    // open builds them as any other.
    ReleaseBringUp(handle, iface);
    UnmapWindows(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Freeing Adapter Interface\n");
    FreeInterface(adapter);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetMemoryAddress(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device, void** virtualAddress,
                                     u64* physicalAddress) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    (void)handle;
    return lor_get_memory_address(device, virtualAddress, physicalAddress, LORVO_REGISTER_SPACE_BYTES);
}

void* _HwaLorvoGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    return lor_get_register_set_address(handle, physicalAddress);
}

HWA_STATUS _HwaLorvoSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 command = 0;
    HWA_STATUS status = HwaReadPciConfig16(&adapter->Location, HWA_PCI_COMMAND, &command);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI | HWA_DEBUG_FUNCTION_ENTRY,
                            "ERROR: Couldn't read command register from pci config space \n");
        return status;
    }
    u32 control = 0;
    status = _HwaLorvoReadMacRegister32(handle, LORVO_PF_INT_CTL, &control);
    if (status != HWA_SUCCESS) {
        // Writing back a value that was never read would change bits nobody asked to change.
        return status;
    }
    if (enable) {
        command = static_cast<u16>(command & ~HWA_PCI_COMMAND_INTX_DISABLE);
        control |= LORVO_PF_INT_CTL_ENABLE;
    } else {
        command = static_cast<u16>(command | HWA_PCI_COMMAND_INTX_DISABLE);
        control &= ~LORVO_PF_INT_CTL_ENABLE;
    }
    status = HwaWritePciConfig16(&adapter->Location, HWA_PCI_COMMAND, command);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "ERROR: Failed to enable legacy interrupts in pci config space \n");
        return status;
    }
    status = HwaWriteMacRegister32(handle, LORVO_PF_INT_CTL, control);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Failed to enable MSI interrupts for PF %x\n",
                            iface->Hw.pf_id);
    }
    return status;
}

u32 _HwaLorvoGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_LORVO_MODULE;
}

HWA_STATUS _HwaLorvoGetFirmwareRecoveryMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    struct StateMode {
        u32 State;
        u32 Mode;
    };
    // Firmware states that mean recovery, and the mode each reports.
    static constexpr StateMode kRecoveryStates[] = {
        {0x0Bu, 1u}, {0x30u, 1u}, {0x0Cu, 2u}, {0x31u, 2u}, {0x33u, 4u},
    };
    constexpr u32 kPendingRecoveryMode = 5u;
    if (mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 value = 0;
    (void)_HwaLorvoReadMacRegister32(handle, LORVO_FW_STATE, &value);
    const u32 state = (value >> LORVO_FW_STATE_SHIFT) & LORVO_FW_STATE_MASK;
    *mode = HWA_LORVO_RECOVERY_NONE;
    for (const StateMode& row : kRecoveryStates) {
        if (row.State == state) {
            *mode = row.Mode;
        }
    }
    if (*mode == HWA_LORVO_RECOVERY_NONE) {
        value = 0;
        (void)_HwaLorvoReadMacRegister32(handle, LORVO_FW_RECOVERY_STATUS, &value);
        if ((value & LORVO_FW_RECOVERY_STATUS_MASK) == LORVO_FW_RECOVERY_STATUS_PENDING) {
            *mode = kPendingRecoveryMode;
        }
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaLorvoIsRecoveryMode(HWA_ADAPTER_HANDLE handle) {
    u32 mode = HWA_LORVO_RECOVERY_NONE;
    (void)_HwaLorvoGetFirmwareRecoveryMode(handle, &mode);
    return mode != HWA_LORVO_RECOVERY_NONE ? TRUE : FALSE;
}

HWA_STATUS _HwaLorvoDeviceAnswers(HWA_ADAPTER_HANDLE handle) {
    return _HwaDeviceAnswersAt<LORVO_PF_FUNC_RID>(handle);
}

HWA_STATUS _HwaLorvoReadDebugFlashInfo(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        HwaMaskedDebugPrintWithLocation(HWA_DEBUG_ERRORS, __FILE__, __LINE__,
                                        "Adapter handle is not valid!\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        HwaMaskedDebugPrintWithLocation(HWA_DEBUG_ERRORS, __FILE__, __LINE__, "LORVO INTERFACE is NULL!\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 value = 0;
    HWA_STATUS status = _HwaLorvoReadMacRegister32(handle, LORVO_FLASH_STATUS, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Cannot read flash status register: %s!\n",
                            HwaGetStatusText(status));
        return status;
    }
    iface->NvmPresent = (value & LORVO_FLASH_STATUS_NVM_PRESENT) != 0 ? 1 : 0;
    iface->ShadowRamSize =
        1024u << ((value >> LORVO_FLASH_STATUS_SR_SIZE_SHIFT) & LORVO_FLASH_STATUS_SR_SIZE_MASK);
    iface->Bank1Valid = (value & LORVO_FLASH_STATUS_BANK1_VALID) != 0 ? 1 : 0;
    iface->AltStructureEnabled = (value & LORVO_FLASH_STATUS_ALT_STRUCT) != 0 ? 1 : 0;
    iface->ShadowRamReady = (value & LORVO_FLASH_STATUS_SR_READY) != 0 ? 1 : 0;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "NVM Present           : %s\n", YesNo(iface->NvmPresent));
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Shadow RAM Size       : %d Bytes\n", iface->ShadowRamSize);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Bank 1 Valid          : %s\n", YesNo(iface->Bank1Valid));
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ALT Structure Enabled : %s\n", YesNo(iface->AltStructureEnabled));
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Shadow RAM Ready      : %s\n", YesNo(iface->ShadowRamReady));
    status = _HwaLorvoReadMacRegister32(handle, LORVO_FLASH_ACCESS, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Cannot read flash access register: %s!\n",
                            HwaGetStatusText(status));
        return status;
    }
    iface->BlankFlash = (value & LORVO_FLASH_ACCESS_VALID_IMAGE) == 0 ? 1 : 0;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Blank Flash Detected  : %s\n", YesNo(iface->BlankFlash));
    return HWA_SUCCESS;
}

u32 _HwaLorvoGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_LORVO_NVM_MODE_NORMAL;
    }
    if (iface->BlankFlash) {
        return HWA_LORVO_NVM_MODE_BLANK;
    }
    return iface->DebugMode ? HWA_LORVO_NVM_MODE_DEBUG : HWA_LORVO_NVM_MODE_NORMAL;
}

// ---- operation table ------------------------------------------------------------------------------------
//
// The fill runs its groups in order, each a list of {condition, slots emptied, partial record, note} rows;
// a later row overwrites what an earlier one stored. Conditions read the adapter's stored init flags, the
// fill's own flags (the base-driver route), the NVM programming mode asked through the table after the
// first group (the context's Family value) and the adapter's flash window. A row whose operations belong to
// a group not in this build yet stores nothing and says so in its note: its slots stay empty and the device
// layer answers "Not Implemented" for them.

namespace {

u32 StoredFlags(const HWA_FILL_CONTEXT* c) {
    return c->Adapter != NULL ? c->Adapter->InitFlags : 0;
}
u32 Mode(const HWA_FILL_CONTEXT* c) {
    return c->Family;
}

BOOLEAN FirmwareAccess(const HWA_FILL_CONTEXT* c) {
    return HasFlag(StoredFlags(c), kFirmwareAccessFlags) ? TRUE : FALSE;
}
BOOLEAN FirmwareAccessNotBlank(const HWA_FILL_CONTEXT* c) {
    return FirmwareAccess(c) && Mode(c) != HWA_LORVO_NVM_MODE_BLANK ? TRUE : FALSE;
}
BOOLEAN EepromAccess(const HWA_FILL_CONTEXT* c) {
    return HasFlag(StoredFlags(c), HWA_INIT_FLAG_EEPROM) ? TRUE : FALSE;
}
BOOLEAN EepromAccessBlank(const HWA_FILL_CONTEXT* c) {
    return EepromAccess(c) && Mode(c) == HWA_LORVO_NVM_MODE_BLANK ? TRUE : FALSE;
}
BOOLEAN EepromAccessNotBlank(const HWA_FILL_CONTEXT* c) {
    return EepromAccess(c) && Mode(c) != HWA_LORVO_NVM_MODE_BLANK ? TRUE : FALSE;
}
BOOLEAN FlashAccess(const HWA_FILL_CONTEXT* c) {
    return HasFlag(StoredFlags(c), HWA_INIT_FLAG_FLASH) ? TRUE : FALSE;
}
bool FlashWindow(const HWA_FILL_CONTEXT* c) {
    return c->Adapter != NULL && c->Adapter->FlashInfo.MappedWindow != NULL;
}
bool SpiMode(const HWA_FILL_CONTEXT* c) {
    return Mode(c) == HWA_LORVO_NVM_MODE_BLANK || Mode(c) == HWA_LORVO_NVM_MODE_DEBUG;
}
BOOLEAN FlashReadsMapped(const HWA_FILL_CONTEXT* c) {
    return FlashAccess(c) && FlashWindow(c) ? TRUE : FALSE;
}
BOOLEAN FlashReadsSpi(const HWA_FILL_CONTEXT* c) {
    return FlashAccess(c) && !FlashWindow(c) && SpiMode(c) ? TRUE : FALSE;
}
BOOLEAN FlashReadsCommands(const HWA_FILL_CONTEXT* c) {
    return FlashAccess(c) && !FlashWindow(c) && !SpiMode(c) ? TRUE : FALSE;
}
BOOLEAN FlashSpiWrites(const HWA_FILL_CONTEXT* c) {
    return FlashAccess(c) && SpiMode(c) ? TRUE : FALSE;
}
BOOLEAN FlashModules(const HWA_FILL_CONTEXT* c) {
    return FlashAccess(c) && (Mode(c) == HWA_LORVO_NVM_MODE_NORMAL || Mode(c) == HWA_LORVO_NVM_MODE_DEBUG)
               ? TRUE
               : FALSE;
}
BOOLEAN AltRam(const HWA_FILL_CONTEXT* c) {
    return StoredFlags(c) != 0 && !HwaIsDriverlessMode() ? TRUE : FALSE;
}
// The adapter object has no base-driver-present flag of its own: resources the operating system holds
// exclusively are what a present base driver shows.
BOOLEAN BaseDriverRegisters(const HWA_FILL_CONTEXT* c) {
    if (HasFlag(c->Flags, HWA_INIT_FLAG_FORCE_BASE_DRIVER)) {
        return TRUE;
    }
    return HasFlag(c->Flags, HWA_INIT_FLAG_BASE_DRIVER_EXCL) && c->Adapter != NULL &&
                   c->Adapter->ExclusiveResources && HwaIsDriverlessMode()
               ? TRUE
               : FALSE;
}
BOOLEAN TransmitReceive(const HWA_FILL_CONTEXT* c) {
    return HasFlag(StoredFlags(c), HWA_INIT_FLAG_TXRX) ? TRUE : FALSE;
}

HWA_PARTIAL_TABLE_BEGIN
constexpr HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = _HwaLorvoInitializeAdapter,
    .ReleaseAdapter = _HwaLorvoReleaseAdapter,
    .StartAdapter = _HwaLorvoStartAdapter,
    .StopAdapter = _HwaLorvoStopAdapter,
    .ResetAdapter = _HwaLorvoResetAdapter,
    .ResetAdapterEx = _HwaLorvoResetAdapterEx,
    .GetRegisterSetAddress = _HwaLorvoGetRegisterSetAddress,
    .ReadMacRegister32 = _HwaLorvoReadMacRegister32,
    .WriteMacRegister32 = _HwaLorvoWriteMacRegister32,
    .ReadMsixTable32 = _HwaGenericReadMsixTable32,
    .WriteMsixTable32 = _HwaGenericWriteMsixTable32,
    .SetInterrupts = _HwaLorvoSetInterrupts,
    .GetNvmProgrammingMode = _HwaLorvoGetNvmProgrammingMode,
    .InitializeFunctionTable = _HwaLorvoInitializeFunctionTable,
    .GetModuleNumber = _HwaLorvoGetModuleNumber,
    .GetFirmwareRecoveryMode = _HwaLorvoGetFirmwareRecoveryMode,
};

constexpr HWA_ADAPTER_FUNCTIONS kMappedFlashReads = {
    .ReadFlash32 = _HwaMemReadFlash32,
    .ReadFlash16 = _HwaMemReadFlash16,
    .ReadFlash8 = _HwaMemReadFlash8,
};

constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverRegisters = {
    .ReadMacRegister32 = _HwaBaseDriverReadMacRegister32,
    .WriteMacRegister32 = _HwaBaseDriverWriteMacRegister32,
};

constexpr HWA_ADAPTER_FUNCTIONS kTransmitReceiveOperations = {
    .GetTransmitResourceCountOnQueue = _HwaGenericGetTransmitResourceCountOnQueue,
};

constexpr HWA_FILL_ROW kAlwaysFirst[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations, .Note = "Lorvo: adapter operations\n"},
    {.Applies = _HwaFillAlways, .Store = &_HwaLorvoPfaOperations, .Note = "Lorvo: PFA records\n"},
    {.Applies = _HwaFillAlways,
     .Store = &_HwaLorvoActivateOperations,
     .Note = "Lorvo: write activate and firmware log\n"},
    {.Applies = _HwaFillAlways, .Store = &_HwaLorvoPackageOperations, .Note = "Lorvo: package operations\n"},
    {.Applies = _HwaFillAlways,
     .Store = &_HwaLorvoImageCheckOperations,
     .Note = "Lorvo: image type, image check and minimum security revision\n"},
    {.Applies = _HwaFillAlways,
     .Store = &_HwaLorvoFirmwareLedOperations,
     .Note = "Lorvo: firmware version and status, identification LED\n"},
};
constexpr HWA_FILL_ROW kFirmwareAccess[] = {
    {.Applies = FirmwareAccessNotBlank,
     .Store = &_HwaLorvoMacAddressAqOperations,
     .Note = "Lorvo: adapter MAC address through admin commands\n"},
    {.Applies = FirmwareAccess,
     .Store = &_HwaLorvoControlQueueOperations,
     .Note = "Lorvo: AdminQ and control-queue operations\n"},
    {.Applies = FirmwareAccess,
     .Store = &_HwaLorvoNvmConfigOperations,
     .Note = "Lorvo: NVM-configuration operations\n"},
    {.Applies = FirmwareAccess,
     .Store = &_HwaLorvoFactorySettingsOperations,
     .Note = "Lorvo: factory settings\n"},
};
constexpr HWA_FILL_ROW kEepromAccess[] = {
    {.Applies = EepromAccess,
     .Store = &_HwaLorvoShadowRamOperations,
     .Note = "Lorvo: shadow-RAM and MAC-address operations\n"},
    {.Applies = EepromAccessBlank,
     .Store = &_HwaLorvoSpiBlankEepromOperations,
     .Note = "Lorvo: checksum and MAC writes straight to the flash through the SPI controller\n"},
    {.Applies = EepromAccessNotBlank,
     .Store = &_HwaLorvoShadowRamNormalWrites,
     .Note = "Lorvo: checksum and MAC writes in the shadow RAM\n"},
    {.Applies = EepromAccess,
     .Store = &_HwaLorvoMacAddressOperations,
     .Note = "Lorvo: adapter MAC address through the PFA\n"},
};
constexpr HWA_FILL_ROW kFlashAccess[] = {
    {.Applies = FlashAccess,
     .Store = &_HwaLorvoFlashOperations,
     .Note = "Lorvo: flash ownership, image reads, module lookups in images and flash verify\n"},
    {.Applies = FlashReadsMapped,
     .Store = &kMappedFlashReads,
     .Note = "Lorvo: flash reads through the window\n"},
    {.Applies = FlashReadsSpi,
     .Store = &_HwaLorvoSpiFlashReadOperations,
     .Note = "Lorvo: flash reads through the SPI controller\n"},
    {.Applies = FlashReadsCommands,
     .Store = &_HwaLorvoFlashReadOperations,
     .Note = "Lorvo: flash reads through admin commands\n"},
    {.Applies = FlashSpiWrites,
     .Store = &_HwaLorvoSpiFlashOperations,
     .Note = "Lorvo: SPI flash size, erase and image writes\n"},
    {.Applies = FlashModules,
     .Store = &_HwaLorvoFlashModuleOperations,
     .Note = "Lorvo: module sizes, offsets, reads and verify\n"},
    {.Applies = FlashModules,
     .Store = &_HwaLorvoFlashUpdateOperations,
     .Note = "Lorvo: module and whole-image updates, NVM verify\n"},
};
constexpr HWA_FILL_ROW kAltRam[] = {
    {.Applies = AltRam, .Store = &_HwaLorvoAltRamOperations, .Note = "Lorvo: ALT RAM operations\n"},
};
constexpr HWA_FILL_ROW kBaseDriver[] = {
    {.Applies = BaseDriverRegisters,
     .Store = &kBaseDriverRegisters,
     .Note = "Lorvo: registers through the base driver\n"},
};
constexpr HWA_FILL_ROW kTransmitReceive[] = {
    {.Applies = TransmitReceive,
     .Store = &kTransmitReceiveOperations,
     .Note = "Lorvo: transmit resource count\n"},
    {.Applies = TransmitReceive,
     .Store = &_HwaLorvoLinkTxRxOperations,
     .Note = "Lorvo: link mode, media type, link capabilities and link events\n"},
    {.Applies = TransmitReceive,
     .Store = &_HwaLorvoRingOperations,
     .Note = "Lorvo: transmit and receive rings, queue selection and resource methods\n"},
    {.Applies = TransmitReceive,
     .Store = &_HwaLorvoTrafficOperations,
     .Note = "Lorvo: test traffic, transmit confirmation and the queue-enabled test\n"},
    {.Applies = TransmitReceive,
     .Store = &_HwaLorvoPfVsiOperations,
     .Note = "Lorvo: maximum packet size, statistics and promiscuous mode\n"},
};
constexpr HWA_FILL_ROW kAlwaysLast[] = {
    {.Applies = _HwaFillAlways, .Store = &_HwaLorvoSidebandOperations, .Note = "Lorvo: sideband registers\n"},
    {.Applies = _HwaFillAlways,
     .Store = &_HwaLorvoLinkOperations,
     .Note = "Lorvo: link reset, state and settings, PHY registers, FEC and I2C\n"},
};
HWA_PARTIAL_TABLE_END

} // namespace

// Group 1 runs before the NVM programming mode is asked; the others after it.
const HWA_FILL _HwaLorvoFillGroups[] = {
    HWA_FILL_OF(kAlwaysFirst),     HWA_FILL_OF(kFirmwareAccess), HWA_FILL_OF(kEepromAccess),
    HWA_FILL_OF(kFlashAccess),     HWA_FILL_OF(kAltRam),         HWA_FILL_OF(kBaseDriver),
    HWA_FILL_OF(kTransmitReceive), HWA_FILL_OF(kAlwaysLast),
};
const u32 _HwaLorvoFillGroupCount = sizeof(_HwaLorvoFillGroups) / sizeof(_HwaLorvoFillGroups[0]);

void _HwaLorvoInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    HWA_FILL_CONTEXT context = {adapter, static_cast<u32>(adapter->MacType), initFlags, 0};
    _HwaApplyFill(&adapter->Functions, &context, _HwaLorvoFillGroups[0]);
    context.Family = HwaGetNvmProgrammingMode(handle);
    for (u32 group = 1; group < _HwaLorvoFillGroupCount; group++) {
        _HwaApplyFill(&adapter->Functions, &context, _HwaLorvoFillGroups[group]);
    }
}
