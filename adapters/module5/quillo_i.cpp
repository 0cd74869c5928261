// Module 5 glue: the device test, opening and releasing an adapter, and the operations the shared code
// calls back.
#include "quillo_i.h"

#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_alt_ram.h"
#include "quillo_access.h"
#include "quillo_fw.h"
#include "quillo_loopback.h"
#include "quillo_mactypes.h"
#include "quillo_osdep.h"
#include "quillo_tools_aq.h"
#include "shared/quillo_adminq.h"
#include "shared/quillo_aq_cmd.h"
#include "shared/quillo_aq_lldp.h"
#include "shared/quillo_common.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_regs.h"
#include "shared/quillo_rx_ctl.h"
#include "winhwbus_i.h"
#include "winthread_i.h"

namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT;
// Firmware access: any of the four access bits.
constexpr u32 kFirmwareAccessFlags =
    HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_EXCLUSIVE;
// EEPROM and flash access imply each other in this family.
constexpr u32 kNvmAccessFlags = HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;
// A zero-init device opens with the low init-flag bits only.
constexpr u32 kZeroInitFlagsMask = 0xFFu;
// The flag that lets the admin queue start with a firmware API major version above 1.
constexpr u32 kAcceptNewerApiFlag = HWA_INIT_FLAG_FAMILY_OPTION_20;
// Admin-queue sizes at open.
constexpr u16 kAdminQueueEntries = 32;
constexpr u16 kAdminQueueBufferBytes = 4096;
// The firmware API this library was written for, and the oldest minor it accepts without a notice.
constexpr u16 kSupportedApiMajor = 1;
// With major version 1, minors 4 to 9 pass without a notice, both ends included.
constexpr u16 kSupportedApiMinor = 9;
constexpr u16 kOldestQuietApiMinor = 4;
// Base-driver mode: fixed NVM settings, and where the firmware's NVM and port registers are read.
constexpr u32 kBaseDriverSrWords = 0x8000;
// The size in words is this base shifted left by the size field of the general NVM register: a
// field of 6 gives 512 << 6 = 32768 words, the same as kBaseDriverSrWords.
constexpr u32 kGeneralStatusSrSizeBase = 512;
constexpr u32 kPfNumberMask = 0xFu;
// The bit reports a valid image, so blank mode is its absence: bit set stores 0 in blank_nvm_mode,
// bit clear stores 1.
constexpr u32 kFlashStatusBlankBit = QUILLO_FLASH_ACCESS_VALID_IMAGE;
// The link speed bit of the default link settings that selects the second offload enable register.
constexpr u32 kLinkFlagSpeedBit = 0x200;
// Flex10 capability: mode 1 with status bit 0 means an alternate-RAM configuration is still open.
constexpr u32 kFlex10Mode = 1;
constexpr u32 kFlex10StatusOpen = 0x1;

// True when at least one bit of the mask is set, not when all of them are. The tests with
// kFirmwareAccessFlags and kNvmAccessFlags depend on this: flash access alone already counts as
// NVM access.
bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

// Forced base-driver mode, or base-driver mode on exclusive PCI resources.
bool BaseDriverRegisterRoute(const HWA_ADAPTER_STRUCTURE* adapter, u32 flags) {
    // On this route a missing register window is no reason to fall back to configuration space,
    // and the open replaces the NVM settings the shared code found with fixed ones.
    return HasFlag(flags, HWA_INIT_FLAG_FORCE_BASE_DRIVER) ||
           (HasFlag(flags, HWA_INIT_FLAG_BASE_DRIVER_EXCL) && adapter->ExclusiveResources);
}

void PrintApiNotice(const quillo_hw* hw) {
    const u16 major = hw->aq.api_maj_ver;
    const u16 minor = hw->aq.api_min_ver;
    const char* notice = NULL;
    if (major > kSupportedApiMajor) {
        notice =
            "The application for the device stopped because the NVM image is newer than the expected.\nYou "
            "must install the most recent version of the network software.\n";
    } else if (major < kSupportedApiMajor || minor < kOldestQuietApiMinor) {
        notice = "The application for the device detected an older version of the NVM image than expected.\n"
                 "Please update the NVM image.\n";
    } else if (minor > kSupportedApiMinor) {
        notice = "The application for the device detected a newer version of the NVM image than expected.\n"
                 "Please install the most recent version of the network software.\n";
    }
    // Leaving before the debug mask is pushed keeps the push and the pop below paired.
    if (notice == NULL) {
        return;
    }
    // The notice reaches the user whatever the debug mask says.
    (void)HwaPushDebugMask(HWA_DEBUG_TEST_DETAILS);
    (void)HwaDebugPrint("%s", notice);
    (void)HwaPopDebugMask();
}

// ---- the operations the shared code calls back ----

BOOLEAN HookAdminQueueRunning(void* adapter) {
    return _HwaQuilloAdminQueueRunning(adapter);
}

// Gives the Tools queue up and takes it again; the references the module's callers hold stay as they were.
u32 HookReacquireToolsAq(void* adapter, BOOLEAN setPfContext) {
    return _HwaQuilloReacquireToolsAq(adapter, setPfContext);
}

BOOLEAN HookThroughBaseDriver(void* adapter) {
    // Driverless mode counts as the base-driver route even when the adapter itself is not in
    // base-driver mode.
    return _HwaQuilloIsBaseDriverMode(adapter) || HwaIsDriverlessMode() ? TRUE : FALSE;
}

u32 HookBaseDriverExecuteAq(void* adapter, quillo_aq_desc* desc, void* buffer, u16* length,
                            BOOLEAN nvmUpdate) {
    return _HwaQuilloBaseDriverExecuteAqCommand(adapter, desc, buffer, length, nvmUpdate);
}

u32 HookWriteRegisterAq(void* adapter, u32 offset, u32 value) {
    return _HwaQuilloWriteMacRegister32Aq(adapter, offset, value);
}

u32 HookWaitForEmpResetDone(void* adapter) {
    return _HwaQuilloWaitForEmpResetDone(adapter);
}

// One constant table serves every adapter: FillSharedRecord stores its address in each shared
// record. The hooks therefore keep no state of their own and find the adapter through their first
// argument, which they pass on as the handle.
const quillo_module_hooks kModuleHooks = {
    .admin_queue_running = HookAdminQueueRunning,
    .reacquire_tools_aq = HookReacquireToolsAq,
    .wait_for_emp_reset_done = HookWaitForEmpResetDone,
    .through_base_driver = HookThroughBaseDriver,
    .base_driver_execute_aq = HookBaseDriverExecuteAq,
    .write_register_aq = HookWriteRegisterAq,
};

// ---- open ----

// The shared code's view of the adapter.
void FillSharedRecord(HWA_ADAPTER_STRUCTURE* adapter, HWA_QUILLO_ADAPTER_INTERFACE* iface) {
    // Runs after the open has settled the register route, because it copies the window pointer,
    // and before quillo_init_shared_code, which needs the device identity stored here. A window
    // mapped later would not reach hw_addr by itself.
    quillo_hw* hw = &iface->head.hw;
    // May be null: an open through configuration space or the base driver goes on without a mapped
    // window.
    hw->hw_addr = static_cast<u8*>(adapter->RegisterWindow);
    hw->back = adapter;
    // The adapter is open but not started, so it counts as stopped from the beginning.
    hw->adapter_stopped = 1;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;
    hw->bus.device = static_cast<u16>(HWA_LOCATION_DEVICE(adapter->Location.Location));
    // Base-driver mode on exclusive resources later derives the PF number, and from it the port
    // register, from this function number.
    hw->bus.func = static_cast<u16>(HWA_LOCATION_FUNCTION(adapter->Location.Location));
    hw->get_link_info = 1;
    hw->debug_mask = QUILLO_DEBUG_ALL;
    // The receive queue's length is also what _HwaQuilloInitializeAdminQAndCapabilities passes to
    // the admin queue's start, so the sizes must be in place before that step.
    hw->aq.num_arq_entries = kAdminQueueEntries;
    hw->aq.num_asq_entries = kAdminQueueEntries;
    hw->aq.arq_buf_size = kAdminQueueBufferBytes;
    hw->aq.asq_buf_size = kAdminQueueBufferBytes;
    hw->module = &kModuleHooks;
    iface->head.access.AdminQueueRunning = 0;
}

// The shadow-RAM settings of base-driver mode, where the NVM is never read at open.
void SetBaseDriverNvmDefaults(quillo_hw* hw) {
    // Called after quillo_init_shared_code so that these values replace whatever it left. In
    // driverless mode with exclusive resources, _HwaQuilloInitializeBaseDriverMode later
    // overwrites the size and the blank mode with what the device reports.
    hw->nvm.sr_size = kBaseDriverSrWords;
    hw->nvm.timeout = QUILLO_NVM_TIMEOUT_MS;
    hw->nvm.blank_nvm_mode = 0;
}

// Gives back the mappings the open made: registers, MSI-X table and flash window.
void UnmapWindows(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping register set\n");
    // The register and MSI-X pointers are cleared once their mappings are given back, so a
    // repeated call does not unmap them twice. Anything that still needs registers, the admin
    // queue's shutdown above all, has to come before this function.
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              HWA_QUILLO_REGISTER_SPACE_BYTES);
        adapter->RegisterWindow = NULL;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping Msi-x BAR\n");
    if (adapter->MsixWindow != NULL) {
        (void)HwaUnmapAddress(adapter->MsixWindow, adapter->MsixWindowPhysical,
                              _HwaQuilloGetMsixTableSize(adapter));
        adapter->MsixWindow = NULL;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping flash BAR\n");
    _HwaUnmapFlashWindow(adapter);
}

void FreeQueueControl(HWA_QUILLO_ADAPTER_INTERFACE* iface) {
    // Either array can be null here: an open may fail before or between the two allocations, and
    // the release frees both before FreeInterface comes here again. HwaFreeMemory therefore has to
    // accept null, and clearing the pointers prevents a double free.
    HwaFreeMemory(iface->TxQueues, __FILE__, __LINE__);
    iface->TxQueues = NULL;
    HwaFreeMemory(iface->RxQueues, __FILE__, __LINE__);
    iface->RxQueues = NULL;
}

// Frees the block and what it owns, and takes it from the adapter object.
void FreeInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    // Works on a partly built block too: the zeroed allocation leaves what was never reached null.
    // Owned memory goes before its owner, the RDMA hardware part before the RDMA block and that
    // before the interface, since each pointer is read from the structure freed after it.
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return;
    }
    FreeQueueControl(iface);
    HwaFreeMemory(iface->head.access.SwitchConfiguration, __FILE__, __LINE__);
    iface->head.access.SwitchConfiguration = NULL;
    if (iface->RdmaSc != NULL) {
        HwaFreeMemory(iface->RdmaSc->Hardware, __FILE__, __LINE__);
        HwaFreeMemory(iface->RdmaSc, __FILE__, __LINE__);
        iface->RdmaSc = NULL;
    }
    HwaFreeMemory(iface, __FILE__, __LINE__);
    // From here on _HwaQuilloGetInterface answers null, which the other functions take as an
    // adapter that is not open; a second release returns at once.
    adapter->FamilyRecord = NULL;
}

void* AllocateZeroed(u32 size) {
    void* block = HwaAllocateMemory(size, __FILE__, __LINE__);
    // Cleanup after a partial failure relies on the zeroing: a pointer not yet set reads as null
    // and a flag not yet set as off.
    if (block != NULL) {
        std::memset(block, 0, size);
    }
    return block;
}

HWA_STATUS AllocateInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    auto* iface =
        static_cast<HWA_QUILLO_ADAPTER_INTERFACE*>(AllocateZeroed(sizeof(HWA_QUILLO_ADAPTER_INTERFACE)));
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to allocate adapter interface\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The block is attached to the adapter before the remaining allocations. If one of those
    // fails, nothing is freed here; the caller reaches the partial block through FamilyRecord and
    // FreeInterface takes it apart.
    adapter->FamilyRecord = iface;
    iface->RdmaSc =
        static_cast<HWA_QUILLO_RDMA_SC_INTERFACE*>(AllocateZeroed(sizeof(HWA_QUILLO_RDMA_SC_INTERFACE)));
    if (iface->RdmaSc == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to allocate RDMA SC interface\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    iface->RdmaSc->Hardware =
        static_cast<HWA_QUILLO_RDMA_SC_HARDWARE*>(AllocateZeroed(sizeof(HWA_QUILLO_RDMA_SC_HARDWARE)));
    if (iface->RdmaSc->Hardware == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to allocate RDMA SC (HW part) interface\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    iface->RdmaSc->Hardware->Back = adapter;
    return HWA_SUCCESS;
}

// The flash's real size is what the firmware reaches: the second generation's part behind its SPI
// controller reports it to nobody else, and the first generation's FLASHID names a part whose size comes
// from the table of parts, which need not be the size of the part on the board. The window is mapped again
// for the size found.
void RemapFlashForDiscoveredSize(HWA_ADAPTER_STRUCTURE* adapter) {
    u32 size = 0;
    if (_HwaQuilloAqDiscoverFlashSize(adapter, &size) != HWA_SUCCESS || size == 0) {
        return;
    }
    // The search takes every refused read for the flash's end, a busy firmware's too: the size is taken
    // only when its last byte reads and the byte after it does not.
    u8 byte = 0;
    // For a size of 0x800000 the byte at 0x7FFFFF must read and the one at 0x800000 must fail with
    // exactly HWA_FLASH_READ_FAILED. Any other status at the second offset, such as a queue error,
    // proves nothing about the end, so the existing mapping stays.
    if (_HwaQuilloAqReadFlash8(adapter, size - 1, &byte) != HWA_SUCCESS ||
        _HwaQuilloAqReadFlash8(adapter, size, &byte) != HWA_FLASH_READ_FAILED) {
        return;
    }
    // Only parts without the SPI controller can skip the resize, since only their id led to a size
    // worth comparing. With the controller the window is mapped again even when the sizes agree.
    if (!_HwaQuilloMacHas(static_cast<u32>(adapter->MacType), HWA_QUILLO_CAP_SPI_FLASH) &&
        size == adapter->FlashInfo.ChipSize) {
        return; // the part is the size its id says
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Flash size updated to: 0x%X.\n", size);
    _HwaQuilloResizeFlash(adapter, size);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "%s: Flash was re-mapped.\n",
                        "_HwaQuilloInitializeAdapter");
}

// Steps of the open after the family block exists; a failure leaves the caller to give back what was taken.
HWA_STATUS OpenSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, HWA_QUILLO_ADAPTER_INTERFACE* iface,
                     u32 flags) {
    // The order matters: MAC type, register route, shared-code record, flash, then firmware and
    // queues, each step using what the earlier ones stored. Two copies of the flags are in use:
    // the local one steers this function, while adapter->InitFlags is read by the functions it
    // calls, so a change both must see is made in both.
    HWA_ADAPTER_HANDLE handle = adapter;
    quillo_hw* hw = &iface->head.hw;
    // Connection number 0 is valid; only a negative number means there is no connection.
    if (HwaIsDriverlessMode() && adapter->DriverlessConnection >= 0) {
        iface->head.access.BaseDriver = &_HwaQuilloPlatformBaseDriver;
    }
    if (HasFlag(flags, HWA_INIT_FLAG_PCI_COMMAND)) {
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, TRUE);
    }
    if (HasFlag(flags, kNvmAccessFlags)) {
        // An open with only the flash bit goes on with both the flash and the EEPROM bit. The
        // result is stored in the adapter as well, because later steps test InitFlags and not this
        // local copy.
        flags |= kNvmAccessFlags;
        adapter->InitFlags = flags;
    }
    if (!_HwaQuilloRefreshMacType(handle)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Mac not supported\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    // Read only after the refresh above has succeeded, because the capability tests below depend
    // on the refreshed type.
    const u32 mac = static_cast<u32>(adapter->MacType);
    if (_HwaQuilloMacHas(mac, HWA_QUILLO_CAP_SIDEBAND_ACCESS)) {
        adapter->SidebandAccess = TRUE;
    }

    // Register route.
    adapter->RegisterSpaceBytes = HWA_QUILLO_REGISTER_SPACE_BYTES;
    adapter->DeviceAnswers = _HwaQuilloDeviceAnswers;
    if (HasFlag(flags, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Access to the CSR via PCI Configuration Space I/O is forced\n");
    } else {
        (void)_HwaQuilloGetMemoryAddress(handle, device, &adapter->RegisterWindow,
                                         &adapter->RegisterWindowPhysical);
        // The mapping call's status is ignored and the pointer decides, because that call also
        // returns success when the mapping failed. Without a window, registers go through
        // configuration space unless the base driver carries them.
        if (adapter->RegisterWindow == NULL && !BaseDriverRegisterRoute(adapter, flags)) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                "Device could not get mapped memory address, we switch to PCI "
                                "Configuration Space I/O mode\n");
            // The function table is built from the local flags, while code outside this function
            // sees InitFlags, so the fallback is recorded in both.
            flags |= HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW;
            adapter->InitFlags |= HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW;
        }
    }
    // The route must be final before this call, as the flags carry it into the table. The table is
    // filled again after the shared code's initialization and once more after the flash step, so
    // that it is built on what those stages found.
    _HwaQuilloInitializeFunctionTable(handle, flags);
    if (!HasFlag(flags, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                            static_cast<u32>(adapter->RegisterWindowPhysical >> 32),
                            static_cast<u32>(adapter->RegisterWindowPhysical));
        _HwaQuilloMapMsixTable(handle, device);
    } else if (!HwaCheckCsrAccessViaIo(handle)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PCI CSR access not supported\n");
        if (!HwaIsDriverlessMode()) {
            return HWA_ADAPTER_INIT_FAILED;
        }
    }

    FillSharedRecord(adapter, iface);
    if (HasFlag(flags, kNvmAccessFlags) && !HasFlag(flags, HWA_INIT_FLAG_EXCLUSIVE)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Switch to Tools AQ for EEPROM/NVM access\n");
        // Has to be set before the admin queue is started. An open with transmit/receive and flash
        // access but without the exclusive flag uses the Tools queue too, and
        // _HwaQuilloInitializeAdminQAndCapabilities then skips the switch discovery.
        hw->aq.tools_mode = 1;
    }
    // Only an unsupported device ends the open here. Any other failure of the shared code passes,
    // and the later steps decide whether the adapter is usable.
    if (quillo_init_shared_code(hw) == QUILLO_STATUS_DEVICE_UNSUPPORTED) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device not supported by SharedCode.\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    iface->head.access.DebugFirmware =
        (_HwaReadMacReg(handle, QUILLO_GL_FW_DEBUG) & QUILLO_FW_DEBUG_BUILD) != 0 ? 1 : 0;
    // On the base-driver route the debug-firmware answer just read is dropped and set to 0, and
    // the fixed shadow-RAM settings replace the shared code's.
    if (BaseDriverRegisterRoute(adapter, flags)) {
        SetBaseDriverNvmDefaults(hw);
        iface->head.access.DebugFirmware = 0;
    }
    _HwaQuilloInitializeFunctionTable(handle, flags);

    if (HasFlag(flags, HWA_INIT_FLAG_FLASH)) {
        _HwaQuilloStoreFlashAddress(handle);
        _HwaQuilloSetupSerialFlashInterface(handle);
        const HWA_STATUS status = _HwaQuilloMapAndIdFlash(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Flash init/mapping failed.\n");
            return status;
        }
    }
    _HwaQuilloInitializeFunctionTable(handle, flags);

    // Recovery mode refuses only an open that asks for transmit/receive. An open for flash or
    // EEPROM alone goes on, so the NVM can still be reached while the firmware is in this state.
    if (HasFlag(flags, HWA_INIT_FLAG_TXRX) && _HwaQuilloIsInRecoveryMode(handle)) {
        return HWA_ADAPTER_IN_RECOVERY_MODE;
    }
    // Driverless opens end here: they start no admin queue, do not remap the flash and build no
    // transmit/receive structures.
    if (HwaIsDriverlessMode()) {
        return _HwaQuilloInitializeBaseDriverMode(handle);
    }
    // With none of the four access bits set, the admin queue is not started and the adapter opens
    // for plain register access.
    if (HasFlag(adapter->InitFlags, kFirmwareAccessFlags)) {
        const HWA_STATUS status = _HwaQuilloInitializeAdminQAndCapabilities(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Failed to initialized AQ or get capabilities.\n");
            return status;
        }
    }
    // Comes after the admin queue's start because the size is found by reading the flash through
    // the firmware. A blank NVM is left out, and so are parts without the SPI controller when a
    // base driver is in use.
    if (HasFlag(flags, HWA_INIT_FLAG_FLASH) && !hw->nvm.blank_nvm_mode &&
        (_HwaQuilloMacHas(mac, HWA_QUILLO_CAP_SPI_FLASH) ||
         (!_HwaQuilloIsBaseDriverMode(handle) && !_HwaQuilloIsForcedBaseDriver(handle)))) {
        RemapFlashForDiscoveredSize(adapter);
    }
    // Runs for every open that gets this far, not just for transmit/receive: the maximum packet
    // size is updated either way, and the function itself decides whether queues are set up.
    const HWA_STATUS status = _HwaQuilloInitializeTxRxStructures(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Failed to initialized Tx/Rx structures.\n");
    }
    return status;
}

// Auto-negotiation of everything the link can do, with its FEC mode, before a transmit/receive adapter
// goes.
void ResetLinkBeforeRelease(HWA_ADAPTER_HANDLE handle) {
    constexpr u32 kDefaultCapabilities = 0x8000;
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Resetting link before release\n");
    u32 capabilities = 0;
    (void)HwaGetLinkCapabilities(handle, &capabilities);
    // The call's status is not checked; a value still 0 stands for both a failure and an empty
    // answer, and the default takes its place.
    if (capabilities == 0) {
        capabilities = kDefaultCapabilities;
    }
    u32 fec = 0;
    (void)HwaGetFecMode(handle, &fec);
    HWA_LINK_SETTINGS settings;
    // Cleared as a whole so that the fields not set below go to the link reset as 0. Size has to
    // be written after the clearing.
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    settings.AutoNegEnabled = 1;
    settings.AutoNegAdvertisedSpeedDuplex = capabilities;
    settings.FecMode = fec;
    HWA_LINK_STATE state;
    std::memset(&state, 0, sizeof(state));
    (void)HwaResetLink(handle, &settings, &state);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Link reset done.\n");
}

} // namespace

HWA_QUILLO_ADAPTER_INTERFACE* _HwaQuilloGetInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    // Null both for a missing adapter and for one whose family block is not allocated or already
    // freed; callers need this single test.
    return adapter != NULL ? static_cast<HWA_QUILLO_ADAPTER_INTERFACE*>(adapter->FamilyRecord) : NULL;
}

HWA_QUILLO_ADAPTER_INTERFACE* _HwaQuilloInterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloGetInterface(_HwaAdapterOf(handle));
}

// ---- device test ------------------------------------------------------------------------------------------

u32 _HwaQuilloGetMacTypeFromSharedCode(PCI_DEVICE* header) {
    if (header == NULL) {
        return HWA_QUILLO_MAC_NONE;
    }
    // A temporary shared record holding nothing but the PCI identity. Its register address stays
    // null from the zeroing, so the type has to come from the ids alone. A failed allocation gives
    // the same answer as an unknown device, so _HwaQuilloIsDeviceSupported then reports FALSE.
    auto* hw = static_cast<quillo_hw*>(AllocateZeroed(sizeof(quillo_hw)));
    if (hw == NULL) {
        return HWA_QUILLO_MAC_NONE;
    }
    hw->vendor_id = header->VendorId;
    hw->device_id = header->DeviceId;
    hw->revision_id = header->RevisionId;
    hw->subsystem_vendor_id = header->SubsystemVendorId;
    hw->subsystem_device_id = header->SubsystemId;
    u32 type = HWA_QUILLO_MAC_NONE;
    if (quillo_set_mac_type(hw) == QUILLO_STATUS_OK) {
        type = _HwaQuilloLibraryMacTypeFromShared(hw->mac_type);
    }
    HwaFreeMemory(hw, __FILE__, __LINE__);
    return type;
}

BOOLEAN _HwaQuilloIsDeviceSupported(PCI_DEVICE* header) {
    return _HwaQuilloGetMacTypeFromSharedCode(header) != HWA_QUILLO_MAC_NONE ? TRUE : FALSE;
}

BOOLEAN _HwaQuilloIsZeroInitDevice(u16 deviceId) {
    return deviceId == QUILLO_DEV_ID_ZERO_INIT ? TRUE : FALSE;
}

// ---- open and release -----------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s: PF%d\n", __func__,
                        HWA_LOCATION_FUNCTION(location.Location));
    HWA_ADAPTER_STRUCTURE* adapter = handle != NULL ? _HwaAdapterOf(*handle) : NULL;
    if (adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Invalid adapter handle\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A null device counts as an ordinary one and keeps all its flags. For a zero-init device the
    // flags 0x1234 would become 0x34.
    const bool zeroInit = device != NULL && _HwaQuilloIsZeroInitDevice(device->DeviceId);
    u32 flags = zeroInit ? (initFlags & kZeroInitFlagsMask) : initFlags;
    // Refused before anything is allocated, so this return has nothing to give back.
    if (HasFlag(flags, HWA_INIT_FLAG_ROUTE_IO_PORT)) {
        // Registers are never reached through I/O ports on this family.
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = AllocateInterface(adapter);
    if (status == HWA_SUCCESS) {
        status = OpenSteps(adapter, device, _HwaQuilloGetInterface(adapter), flags);
    }
    if (status == HWA_SUCCESS) {
        // External PHY data is optional: when it cannot be read the open still succeeds.
        if (_HwaQuilloFillExternalPhyInfo(adapter) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Warning: Unable to retrieve external PHY information.\n");
        }
        return HWA_SUCCESS;
    }
    // The device layer gives a failed adapter back without calling the family again. A running admin
    // queue would go on receiving events into the block's rings, so it is shut down before the block
    // goes, and the mappings are given back with it.
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    // Needed because some failures come after the queue has started, such as a failed capability
    // discovery or queue allocation.
    if (iface != NULL && iface->head.access.AdminQueueRunning) {
        (void)HwaShutdownAdminQ(adapter);
        if (iface->head.access.AdminQueueRunning) {
            // The table may lack the operation (zero init flags): the shared code stops the rings itself.
            (void)quillo_shutdown_adminq(&iface->head.hw);
            iface->head.access.AdminQueueRunning = 0;
        }
    }
    // After the queue's shutdown, which still needs the registers, and before the block is freed.
    UnmapWindows(adapter);
    FreeInterface(adapter);
    // Clears the table so that no entry leads to family code that would expect the freed block.
    // The status of the step that failed is returned, not that of the cleanup.
    std::memset(&adapter->Functions, 0, sizeof(adapter->Functions));
    return status;
}

HWA_STATUS _HwaQuilloDeviceAnswers(HWA_ADAPTER_HANDLE handle) {
    return _HwaDeviceAnswersAt<QUILLO_GLGEN_RSTAT>(handle);
}

HWA_STATUS _HwaQuilloReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    // Without a family block there is nothing to release, so a repeated release succeeds.
    if (iface == NULL) {
        return HWA_SUCCESS;
    }
    // _HwaQuilloInitializeTxRxStructures removes this flag when the PF has no queues, and the
    // link, stop and queue steps are then skipped here as well.
    if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        if (!iface->head.hw.emulation_platform) {
            if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_RESET_LINK)) {
                ResetLinkBeforeRelease(handle);
            } else {
                (void)_HwaQuilloSetLoopbackMode(handle, HWA_LOOPBACK_NONE);
            }
        }
        // Stopping comes first so that the device no longer works on the rings when their memory
        // goes. The control arrays are freed after the calls that release the transmit and receive
        // resources.
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Stopping adapter\n");
        (void)HwaStopAdapter(handle);
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
        (void)HwaFreeTransmitResources(handle);
        HwaFreeMemory(iface->TxQueues, __FILE__, __LINE__);
        iface->TxQueues = NULL;
        (void)HwaFreeReceiveResources(handle);
        HwaFreeMemory(iface->RxQueues, __FILE__, __LINE__);
        iface->RxQueues = NULL;
    }
    HwaFreeMemory(iface->head.access.SwitchConfiguration, __FILE__, __LINE__);
    iface->head.access.SwitchConfiguration = NULL;
    // The queue stays up until the link work and the stop are done, since they may send firmware
    // commands, and goes down before the registers are unmapped.
    if (iface->head.access.AdminQueueRunning) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Shutting down AQ\n");
        (void)HwaShutdownAdminQ(handle);
    }
    UnmapWindows(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing PE SC structure\n");
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing Adapter Interface\n");
    FreeInterface(adapter);
    // The lock belongs to the adapter object and not to the freed block, so it can still be
    // reached here. A register value of 0 means there is no lock to take down.
    if (adapter->PciIoAddressRegister != 0) {
        HwaUninitializeSpinLock(&adapter->PciIoLock);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetMemoryAddress(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device, void** virtualAddress,
                                      u64* physicalAddress) {
    (void)handle;
    if (device == NULL || virtualAddress == NULL || physicalAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *physicalAddress = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    // A window that is already mapped is kept, and a device without a memory address at resource 0
    // is not mapped.
    if (*virtualAddress == NULL && *physicalAddress != 0) {
        // A window shorter than the register space would let offsets past its end through.
        (void)HwaMmapWholeWindow(virtualAddress, *physicalAddress, HWA_QUILLO_REGISTER_SPACE_BYTES);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s: PhysicalAddress=0x%p (0x%p), VirtualAddress=0x%p\n", __func__,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(*physicalAddress)),
                        reinterpret_cast<void*>(static_cast<uintptr_t>(*physicalAddress)), *virtualAddress);
    // Success means only that the arguments were usable. Whether a window exists shows in
    // *virtualAddress, which stays null when the mapping failed.
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloInitializeAdminQAndCapabilities(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    quillo_hw* hw = &iface->head.hw;
    if (HasFlag(adapter->InitFlags, kAcceptNewerApiFlag)) {
        // Set before the start, because that is when the firmware's API version is checked.
        hw->aq.api_check_override = 1;
    }
    const HWA_STATUS started = HwaInitializeAdminQ(handle, hw->aq.num_arq_entries);
    (void)HwaDebugPrint("Detected AQ API version: %d.%d, SW supported version: %d.%d.\n", hw->aq.api_maj_ver,
                        hw->aq.api_min_ver, kSupportedApiMajor, kSupportedApiMinor);
    // Printed before the start's result is examined, so a start that failed still gives the user
    // the version notice.
    PrintApiNotice(hw);
    if (started != HWA_SUCCESS) {
        // Another owner holding the Tools queue, a blank NVM or the tool's open of a debug firmware leave
        // the adapter usable without the firmware.
        if (started == HWA_TOOLS_ADMIN_QUEUE_INIT_FAILED || hw->nvm.blank_nvm_mode ||
            (adapter->InitFlags == HWA_INIT_FLAGS_UPDATE_TOOL && iface->head.access.DebugFirmware)) {
            // Capability discovery is skipped on this path. If an open for transmit/receive goes
            // on from here with a transmit queue count of 0, the queues are counted from the
            // allocation register instead.
            return HWA_SUCCESS;
        }
        return started;
    }
    // TRUE asks for the device's capabilities, which the Flex10 test below reads; FALSE asks for
    // the PF's own, which hold the queue counts for _HwaQuilloInitializeTxRxStructures. Both are
    // required.
    if (_HwaQuilloDiscoverCapabilities(handle, TRUE) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device Capability discovery failed\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    if (_HwaQuilloDiscoverCapabilities(handle, FALSE) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PF Capability discovery failed\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    // The switch is queried only through the adapter's own running queue, not through the Tools
    // queue and not in recovery mode.
    if (iface->head.access.AdminQueueRunning && !hw->aq.tools_mode && !_HwaQuilloIsInRecoveryMode(handle)) {
        const bool flex10 =
            adapter->DeviceId == QUILLO_DEV_ID_FLEX10_A || adapter->DeviceId == QUILLO_DEV_ID_FLEX10_B;
        if (flex10 && (hw->dev_caps.flex10_enable || hw->dev_caps.flex10_capable) &&
            hw->dev_caps.flex10_mode == kFlex10Mode &&
            HasFlag(hw->dev_caps.flex10_status, kFlex10StatusOpen)) {
            // An alternate-RAM configuration left open: closed, then the capabilities found again.
            const HWA_STATUS closed = _HwaQuilloCloseAltRamConfiguration(handle);
            if (closed != HWA_SUCCESS) {
                return closed;
            }
            // The status in dev_caps dates from before the close, so the device capabilities are
            // read again. A status bit still set afterwards means the close had no effect, and the
            // open fails.
            if (_HwaQuilloDiscoverCapabilities(handle, TRUE) != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                    "Device Capability discovery failed after closing Alt RAM config\n");
                return HWA_ADAPTER_INIT_FAILED;
            }
            if (HasFlag(hw->dev_caps.flex10_status, kFlex10StatusOpen)) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Closing AltRAM configuration failed.\n");
                return HWA_ADAPTER_INIT_FAILED;
            }
        }
        // On the Flex10 boards an alternate-RAM configuration left open may keep the switch from answering:
        // it is closed and the discovery tried once more.
        HWA_STATUS switchStatus = _HwaQuilloGetSwitchConfiguration(handle);
        // This close does not depend on the capability bits tested above, so it also covers a
        // board that did not report its configuration as open. There is one retry; a second
        // failure ends the open.
        if (switchStatus != HWA_SUCCESS && flex10) {
            const HWA_STATUS closed = _HwaQuilloCloseAltRamConfiguration(handle);
            if (closed != HWA_SUCCESS) {
                return closed;
            }
            switchStatus = _HwaQuilloGetSwitchConfiguration(handle);
        }
        if (switchStatus != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Switch configuration discovery failed\n");
            return HWA_ADAPTER_INIT_FAILED;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloInitializeTxRxStructures(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaQuilloUpdateMaxPacketSize(handle);
    const u32 allocation = _HwaReadMacReg(handle, QUILLO_PFLAN_QALLOC);
    if (!HasFlag(allocation, QUILLO_ALLOC_VALID)) {
        // A PF without queues still opens, for register, flash or firmware use. Removing the flag
        // from the adapter tells later code, the release included, that there is no
        // transmit/receive side.
        adapter->InitFlags &= ~HWA_INIT_FLAG_TXRX;
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "ERROR: Queues were not allocated for this PF, disable Tx/Rx init\n");
        return HWA_SUCCESS;
    }
    if (!HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        return HWA_SUCCESS;
    }
    quillo_hw* hw = &iface->head.hw;
    // The step's firmware commands (the PHY abilities of the link defaults, the LLDP agent's stop, receive
    // control) need the Tools queue programmed when the adapter works through it.
    const HwaQuilloToolsAqHold toolsQueue(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Read QUILLO_PFLAN_QALLOC 0x%x\n", allocation);
    // First and last are absolute queue numbers with both ends included: first 64 and last 127
    // give 127 - 64 + 1 = 64 queues.
    const u32 first = allocation & QUILLO_PFLAN_QALLOC_FIRST_MASK;
    const u32 last = (allocation >> QUILLO_PFLAN_QALLOC_LAST_SHIFT) & QUILLO_PFLAN_QALLOC_LAST_MASK;
    iface->FirstAbsoluteQueue = first;
    // The firmware's counts take precedence over the register's range, and the transmit count
    // alone decides which source is used for both.
    if (hw->func_caps.num_tx_qp != 0) {
        iface->TxQueueCount = hw->func_caps.num_tx_qp;
        iface->RxQueueCount = hw->func_caps.num_rx_qp;
    } else {
        // A range that ends before it starts has no queues (the firmware's word, not a count to trust).
        const u32 count = last >= first ? last - first + 1 : 0;
        iface->TxQueueCount = count;
        iface->RxQueueCount = count;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", iface->TxQueueCount,
                        iface->RxQueueCount);
    // The counts come from the firmware: they are bounded by the queue index field before they size an
    // allocation.
    const u32 limit = QUILLO_PFLAN_QALLOC_FIRST_MASK + 1;
    // Limits the products that size the two arrays below. A count of 0 is refused too, for either
    // direction, so after a successful pass both arrays have at least one entry.
    if (iface->TxQueueCount > limit || iface->RxQueueCount > limit || iface->TxQueueCount == 0 ||
        iface->RxQueueCount == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: allocating memory for Tx/Rx control structures\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    iface->TxQueues = static_cast<HWA_QUILLO_TX_CONTROL*>(
        AllocateZeroed(iface->TxQueueCount * static_cast<u32>(sizeof(HWA_QUILLO_TX_CONTROL))));
    iface->RxQueues = static_cast<HWA_QUILLO_RX_CONTROL*>(
        AllocateZeroed(iface->RxQueueCount * static_cast<u32>(sizeof(HWA_QUILLO_RX_CONTROL))));
    // One array may exist while the other does not. Nothing is freed here; the failed open gives
    // both back through FreeInterface.
    if (iface->TxQueues == NULL || iface->RxQueues == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: allocating memory for Tx/Rx control structures\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(&iface->FilterControl, 0, sizeof(iface->FilterControl));
    iface->FilterControl.switch_2 = 1;
    iface->FilterControl.switch_3 = 1;
    // A refusal is only logged, and the open goes on with the device's existing filter settings.
    if (quillo_set_filter_control(hw, &iface->FilterControl) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: setting up filter control\n");
    }
    (void)_HwaQuilloUpdateOffloadCapabilities(handle);
    (void)_HwaQuilloSetOffloadDefaults(handle);
    (void)_HwaQuilloSetDefaultLinkSettings(handle, &adapter->LinkSettings);
    // Tested after the defaults have been filled in. LinkFlag keeps the 0 of the zeroed block when
    // the speed is not advertised.
    if (HasFlag(adapter->LinkSettings.AutoNegAdvertisedSpeedDuplex, kLinkFlagSpeedBit)) {
        iface->LinkFlag = 1;
    }
    (void)_HwaModifyMacReg(handle, QUILLO_GLPCI_OPEN_CONTROL, QUILLO_GLPCI_OPEN_CONTROL_CLEARED, 0);
    const u32 vectors = (_HwaReadMacReg(handle, QUILLO_GLPCI_CNF2) >> QUILLO_GLPCI_CNF2_PF_VECTORS_SHIFT) &
                        QUILLO_GLPCI_CNF2_PF_VECTORS_MASK;
    // The register is outside input: a count below the port number would wrap the base around and send
    // the start's and the data path's per-vector writes to other registers.
    iface->InterruptVectorBase = vectors > hw->port ? vectors - hw->port : 0;
    // The command is the last operand, so it is sent only when the MAC type calls for it and the
    // open asked for link resets. Its failure is logged and does not fail the open.
    if (_HwaQuilloMacHas(static_cast<u32>(adapter->MacType), HWA_QUILLO_CAP_STOP_LLDP_AT_OPEN) &&
        HasFlag(adapter->InitFlags, HWA_INIT_FLAG_RESET_LINK) &&
        quillo_aq_stop_lldp(hw, FALSE, FALSE, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: disable LLDP agent failed\n");
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloInitializeBaseDriverMode(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    quillo_hw* hw = &iface->head.hw;
    // This mode starts no admin queue, so the version fields are filled by an explicit command. It
    // is also the first proof that commands reach the firmware, and its failure ends the open.
    if (quillo_aq_get_firmware_version(hw, &hw->aq.fw_maj_ver, &hw->aq.fw_min_ver, &hw->aq.fw_build,
                                       &hw->aq.api_maj_ver, &hw->aq.api_min_ver, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to fetch firmware version in base driver mode\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    if (_HwaQuilloDiscoverCapabilities(handle, TRUE) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device Capability discovery in base driver mode failed\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    if (_HwaQuilloDiscoverCapabilities(handle, FALSE) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PF Capability discovery in base driver mode failed\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    // Without exclusive resources the NVM size, blank mode and port stay as the earlier steps of
    // the open left them.
    if (!adapter->ExclusiveResources) {
        return HWA_SUCCESS;
    }
    u64 value = 0;
    // With exclusive resources the registers are read by firmware command instead of through a
    // mapping. The answer is 64 bits wide, and the low 32 carry the register's value.
    if (quillo_aq_debug_read_register(hw, QUILLO_FLASH_ACCESS, &value, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "Failed to read flash satus in base driver mode with secure boot\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    hw->nvm.blank_nvm_mode = HasFlag(static_cast<u32>(value), kFlashStatusBlankBit) ? 0 : 1;
    if (quillo_aq_debug_read_register(hw, QUILLO_GLNVM_GENERAL, &value, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "Failed to read shadow RAM size in base driver mode with secure boot\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    hw->nvm.sr_size = kGeneralStatusSrSizeBase << ((static_cast<u32>(value) >> QUILLO_GLNVM_SR_SIZE_SHIFT) &
                                                   QUILLO_GLNVM_SR_SIZE_MASK);
    hw->nvm.timeout = QUILLO_NVM_TIMEOUT_MS;
    iface->head.access.DebugFirmware = 0;
    // Must precede the port read, which uses pf_id as an index: the port registers are 4 bytes
    // apart, so PF 3 reads at QUILLO_PF_PORT_NUMBER + 12.
    hw->pf_id = static_cast<u8>(hw->bus.func & kPfNumberMask);
    if (quillo_aq_debug_read_register(hw, QUILLO_PF_PORT_NUMBER + 4u * hw->pf_id, &value, NULL) !=
        QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "Failed to read port number in base driver mode with secure boot\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    hw->port = static_cast<u8>(value & QUILLO_PF_PORT_MASK);
    return HWA_SUCCESS;
}
