// Module 6 glue: device test, opening and releasing an adapter, start, stop and reset, and the
// operation-table fill.
#include "zandor_i.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/zandor_api.h"
#include "shared/zandor_osdep.h"
#include "shared/zandor_regs.h"
#include "winhwbus_i.h"
#include "zandor_mactypes.h"
#include "zandor_nvm.h"
#include "zandor_queue.h"
#include "zandor_txrx.h"

namespace {

// True when the two values share at least one bit, so a mask of several bits counts as set as soon
// as one of them is. The open relies on this when it tests HWA_INIT_FLAG_ROUTE_MASK.
bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

// A location packs the bus in bits 0 to 7, the device in bits 8 to 12 and the function in bits 13
// to 15. For example 0x2A03 gives bus 3, device 10 (0x2A & 0x1F) and function 1, which the log
// prints as 3:10.1.
u32 LocationBus(u32 location) {
    return location & 0xFFu;
}
u32 LocationDevice(u32 location) {
    return (location >> 8) & 0x1Fu;
}
u32 LocationFunction(u32 location) {
    return (location >> 13) & 0x7u;
}

// Each array is tested on its own, because an open that ran out of memory can leave just one of
// them allocated. Clearing the pointers lets the release call this and then reach it again through
// FreeInterface without freeing twice.
void FreeQueues(HWA_ZANDOR_ADAPTER_INTERFACE* iface) {
    if (iface->TxQueues != NULL) {
        HwaFreeMemory(iface->TxQueues, __FILE__, __LINE__);
        iface->TxQueues = NULL;
    }
    if (iface->RxQueues != NULL) {
        HwaFreeMemory(iface->RxQueues, __FILE__, __LINE__);
        iface->RxQueues = NULL;
    }
}

// Every window this adapter has mapped, each with the length it was mapped with.
void UnmapWindows(HWA_ADAPTER_STRUCTURE* adapter) {
    // The virtual pointer is the mark of a mapped window. It is cleared after the unmap so that a
    // second pass skips it, and so that _HwaZandorMapBar, which maps only into a null pointer,
    // would map it afresh. The physical addresses are left as they were.
    if (adapter->RegisterWindow != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping register set\n");
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              ZANDOR_REGISTER_SET_BYTES);
        adapter->RegisterWindow = NULL;
    }
    if (adapter->MsixWindow != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping Msi-x BAR\n");
        (void)HwaUnmapAddress(adapter->MsixWindow, adapter->MsixWindowPhysical, ZANDOR_MSIX_TABLE_BYTES);
        adapter->MsixWindow = NULL;
    }
    if (adapter->SecondRegisterWindow != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping global register set (BAR4)\n");
        (void)HwaUnmapAddress(adapter->SecondRegisterWindow, adapter->SecondRegisterWindowPhysical,
                              ZANDOR_GLOBAL_WINDOW_BYTES);
        adapter->SecondRegisterWindow = NULL;
    }
}

// The queue arrays go first, since the only pointers to them used here live in the record.
// Clearing FamilyRecord makes _HwaZandorGetInterface return null from then on, which the other
// entry points take as an adapter that is not open.
void FreeInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    auto* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL) {
        return;
    }
    FreeQueues(iface);
    HwaFreeMemory(iface, __FILE__, __LINE__);
    adapter->FamilyRecord = NULL;
}

// Returns null when the allocation fails, and the caller has to check. The zero fill is relied on:
// a new adapter record must start with null queue pointers and Bar4Enabled at 0, because the
// clean-up and the later steps read them even when nothing has set them.
template <class T> T* AllocateZeroed(u32 count) {
    auto* block = static_cast<T*>(HwaAllocateMemory(static_cast<u32>(sizeof(T) * count), __FILE__, __LINE__));
    if (block != NULL) {
        std::memset(static_cast<void*>(block), 0, sizeof(T) * count);
    }
    return block;
}

// Steps 7 onwards of the open, after the record is allocated.
HWA_STATUS InitializeSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, u32 initFlags) {
    // Each failure returns at once and undoes nothing; _HwaZandorInitializeAdapter unmaps the
    // windows and frees the record for whatever status other than success comes back. The steps
    // build on one another: windows first, then the operation table, the shared code, and last the
    // queues.
    HWA_ADAPTER_HANDLE handle = adapter;
    auto* iface = _HwaZandorGetInterface(adapter);
    // Comes before the first register access, since a PCI function answers memory reads only while
    // memory decoding is on in its command register. The result is ignored and does not end the
    // open by itself.
    if (HasFlag(initFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Setting up command register through PCI\n");
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, TRUE);
    }

    adapter->RegisterSpaceBytes = ZANDOR_REGISTER_SET_BYTES;
    _HwaZandorMapBar(adapter, device, 0, ZANDOR_REGISTER_SET_BYTES, &adapter->RegisterWindow,
                     &adapter->RegisterWindowPhysical);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                        static_cast<u32>(adapter->RegisterWindowPhysical >> 32),
                        static_cast<u32>(adapter->RegisterWindowPhysical));
    _HwaZandorMapMsixBar(adapter, device);
    // Only the register window is required. A missing MSI-X window leaves its pointer null and the
    // open carries on. If the MSI-X window was mapped but this one was not, the caller's
    // UnmapWindows takes it down.
    if (adapter->RegisterWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device could not get mapped memory address\n");
        return HWA_ADAPTER_INIT_FAILED;
    }

    // Has to come before the device-layer calls further down, such as HwaGetPepNumber and
    // HwaSetTxMode, because the device layer reaches this family through the table filled here.
    // The MAC type is already known, as the caller determined it before these steps.
    _HwaZandorInitializeFunctionTable(handle, initFlags);
    // Queue 0's transmit settings never read all ones on a live PF or VF: the shared code takes all ones
    // there for a function that is gone, and so do the device layer and the diagnostics.
    adapter->DeviceAnswers = _HwaDeviceAnswersAt<ZANDOR_TXQ(0, ZANDOR_TXQCTL)>;

    // The window the log calls BAR4 is asked for as resource index 2, not 4.
    if (_HwaZandorIsBar4Enabled(handle)) {
        _HwaZandorMapBar(adapter, device, 2, ZANDOR_GLOBAL_WINDOW_BYTES, &adapter->SecondRegisterWindow,
                         &adapter->SecondRegisterWindowPhysical);
        // Follows the mapping and not just the device's answer: when BAR4 is reported as enabled
        // but cannot be mapped, the flag is 0, and both the flash step and the control register
        // step below are skipped.
        iface->Bar4Enabled = adapter->SecondRegisterWindow != NULL ? 1 : 0;
        HwaMaskedDebugPrint(
            HWA_DEBUG_REGISTER_READ, "BAR4: Physical = 0x%016llx, Virtual = 0x%016llx\n",
            static_cast<unsigned long long>(adapter->SecondRegisterWindowPhysical),
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(adapter->SecondRegisterWindow)));
    }

    // No EEPROM is probed for; the record is fixed to "none". The flash record is zeroed as well,
    // so an open without the flash flag or without BAR4 leaves no stale flash data behind.
    adapter->EepromInfo.Kind = HWA_EEPROM_KIND_NONE;
    adapter->EepromInfo.Present = 0;
    adapter->EepromInfo.Detected = 0;
    adapter->EepromInfo.TypeDetermined = 0;
    std::memset(&adapter->FlashInfo, 0, sizeof(adapter->FlashInfo));

    // Needs the flag and the mapped BAR4 window together. A failure to read the flash details is
    // ignored, so the adapter still opens.
    if (HasFlag(initFlags, HWA_INIT_FLAG_FLASH) && iface->Bar4Enabled) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Determining FLASH information\n");
        (void)_HwaZandorGetFlashInformation(handle);
    }

    // The shared code's own state, embedded in the adapter record. The register base and the PCI
    // ids have to be in place before zandor_init_shared_code, as the MAC type is derived from the
    // ids; the type found earlier was worked out in a scratch structure and is kept in the
    // adapter, not here.
    zandor_hw* hw = &iface->Hw;
    std::memset(hw, 0, sizeof(*hw));
    hw->hw_addr = adapter->RegisterWindow;
    // Gives code that holds only the zandor_hw a way back to the adapter it belongs to.
    hw->back = adapter;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;
    // The shared code has its own status values. They are logged as they come and turned into an
    // HWA_STATUS, so callers of the open never see a raw shared code number.
    const s32 shared = zandor_init_shared_code(hw);
    if (shared != ZANDOR_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to init Shared Code. Status: 0x%08x\n",
                            static_cast<u32>(shared));
        return HWA_ADAPTER_INIT_FAILED;
    }
    // Set after the shared code's initialisation so that this count stands over whatever that call
    // left in the field. It is the same count used for the queue arrays below.
    hw->mac.max_queues = HWA_ZANDOR_QUEUE_COUNT;
    if (zandor_get_bus_info(hw) != ZANDOR_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to get bus information\n");
        return HWA_ADAPTER_INIT_FAILED;
    }

    // Starts as the unknown value so that the record gets a defined number even when the read
    // fails. A failed read is only logged and the open continues.
    u8 pep = HWA_ZANDOR_PEP_UNKNOWN;
    if (HwaGetPepNumber(handle, &pep) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Unable to read PEP number\n");
    }
    iface->PepNumber = pep;

    // An open without the TXRX flag ends here with success: no link defaults, no queue arrays and
    // no packet size. Stop and start test the same flag in the adapter's InitFlags, so they leave
    // the queue hardware alone for such an adapter.
    if (!HasFlag(initFlags, HWA_INIT_FLAG_TXRX)) {
        return HWA_SUCCESS;
    }

    _HwaZandorGetDefaultLinkSettings(handle, &adapter->LinkSettings);
    iface->TxQueueCount = HWA_ZANDOR_QUEUE_COUNT;
    iface->RxQueueCount = HWA_ZANDOR_QUEUE_COUNT;
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", iface->TxQueueCount,
                        iface->RxQueueCount);
    // Both allocations are tried before either is checked. If just one succeeds, the error return
    // leaves it in the record, where the caller's FreeInterface finds and frees it.
    iface->TxQueues = AllocateZeroed<HWA_ZANDOR_TX_CONTROL>(iface->TxQueueCount);
    iface->RxQueues = AllocateZeroed<HWA_ZANDOR_RX_CONTROL>(iface->RxQueueCount);
    if (iface->TxQueues == NULL || iface->RxQueues == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Error: allocating memory for Tx/Rx control structures\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Takes the smaller of two limits: the largest contiguous block the system gives and the
    // family's own maximum. If the largest block is 4096 bytes and the family limit is higher,
    // 4096 is what stands.
    u32 maxPacket = HwaGetMaxContiguousMemorySize();
    adapter->MaxPacketSize = maxPacket > HWA_ZANDOR_MAX_PACKET_SIZE ? HWA_ZANDOR_MAX_PACKET_SIZE : maxPacket;
    (void)_HwaZandorUpdateOffloadCapabilities(handle);
    (void)_HwaZandorInitTsoMss(handle);
    (void)HwaSetTxMode(handle, 0);
    if (iface->Bar4Enabled) {
        u32 value = 0;
        // Acts only when the read succeeds and bit 3 is still clear. Bit 2 is cleared in one
        // write, and bit 3 is raised in a second, so the register holds the first state before the
        // second. A value of 0x5 is written as 0x1 and then as 0x9; a value of 0xD has bit 3 set
        // already and is not written at all.
        if (_HwaZandorReadMacRegister32(handle, ZANDOR_BAR4_CTRL, &value) == HWA_SUCCESS &&
            (value & 0x8u) == 0) {
            value &= ~0x4u;
            (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_BAR4_CTRL, value);
            (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_BAR4_CTRL, value | 0x8u);
        }
    }
    return HWA_SUCCESS;
}

} // namespace

// Gives null both for a null adapter and for one whose record is not allocated or already freed. A
// non-null result therefore proves the adapter is non-null too, which stop, start and reset use:
// they test only the record before they touch the adapter. The pointer is borrowed; FreeInterface
// ends its life.
HWA_ZANDOR_ADAPTER_INTERFACE* _HwaZandorGetInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL ? static_cast<HWA_ZANDOR_ADAPTER_INTERFACE*>(adapter->FamilyRecord) : NULL;
}

// Shortcut for code that holds only a handle. The same null rule applies, so a handle that yields
// no adapter gives a null record and not a crash.
HWA_ZANDOR_ADAPTER_INTERFACE* _HwaZandorInterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaZandorGetInterface(_HwaAdapterOf(handle));
}

// ---- device test
// -------------------------------------------------------------------------------------------

u32 _HwaZandorGetMacTypeFromPci(PCI_DEVICE* header) {
    // Works from the configuration-space ids alone. No adapter, no mapped window and no allocation
    // is involved, so a device can be judged before it is opened. A null header and an id set the
    // shared code rejects both come back as HWA_ZANDOR_MAC_NONE.
    if (header == NULL) {
        return HWA_ZANDOR_MAC_NONE;
    }
    // Zeroed on the stack, so the register base is null and only the five ids below carry
    // information.
    zandor_hw hw;
    std::memset(&hw, 0, sizeof(hw));
    hw.vendor_id = header->VendorId;
    hw.device_id = header->DeviceId;
    hw.revision_id = header->RevisionId;
    hw.subsystem_vendor_id = header->SubsystemVendorId;
    hw.subsystem_device_id = header->SubsystemId;
    if (zandor_set_mac_type(&hw) != ZANDOR_SUCCESS) {
        return HWA_ZANDOR_MAC_NONE;
    }
    return _HwaZandorLibraryMacTypeFromShared(hw.mac.type);
}

// A device counts as supported exactly when its ids map to a library MAC type; a null header is
// therefore unsupported.
BOOLEAN _HwaZandorIsDeviceSupported(PCI_DEVICE* header) {
    return _HwaZandorGetMacTypeFromPci(header) != HWA_ZANDOR_MAC_NONE ? TRUE : FALSE;
}

// Expects a non-null hw with the ids already filled in. Unlike the PCI variant it checks the
// vendor itself and ignores the status of zandor_set_mac_type; the answer is read from
// hw->mac.type instead. That is why the type is set to unknown first: a call that sets nothing
// must not leave an earlier type to be translated.
u32 _HwaZandorGetMacTypeFromSharedCode(zandor_hw* hw) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    hw->mac.type = zandor_mac_unknown;
    if (hw->vendor_id != ZANDOR_VENDOR_ID) {
        return HWA_ZANDOR_MAC_NONE;
    }
    (void)zandor_set_mac_type(hw);
    return _HwaZandorLibraryMacTypeFromShared(hw->mac.type);
}

// Determines the type in a scratch zandor_hw on the heap, which is freed before returning, and
// stores the result in the adapter. MacType is written on every path, so a failed allocation
// leaves HWA_ZANDOR_MAC_NONE and the open reports it in the same way as an unsupported device.
BOOLEAN _HwaZandorSetMacType(HWA_ADAPTER_STRUCTURE* adapter) {
    auto* hw = static_cast<zandor_hw*>(HwaAllocateMemory(sizeof(zandor_hw), __FILE__, __LINE__));
    u32 type = HWA_ZANDOR_MAC_NONE;
    if (hw == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "zandor_hw mem allocation failed!");
    } else {
        std::memset(hw, 0, sizeof(*hw));
        hw->device_id = adapter->DeviceId;
        hw->vendor_id = adapter->VendorId;
        hw->subsystem_device_id = adapter->SubsystemId;
        hw->subsystem_vendor_id = adapter->SubsystemVendorId;
        hw->revision_id = adapter->RevisionId;
        type = _HwaZandorGetMacTypeFromSharedCode(hw);
        HwaFreeMemory(hw, __FILE__, __LINE__);
    }
    adapter->MacType = type;
    return type != HWA_ZANDOR_MAC_NONE ? TRUE : FALSE;
}

// ---- open and release
// ----------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    // Opens a family record on an adapter the caller has already created: *handle is an input and
    // must lead to an existing adapter structure. On failure the windows and the record are given
    // back here, but the adapter structure itself stays with the caller.
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "_HwaZandorInitializeAdapter %d:%d.%d flags=0x%08x\n", LocationBus(location.Location),
                        LocationDevice(location.Location), LocationFunction(location.Location), initFlags);
    if (handle == NULL || device == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Error: Invalid parameters.\n");
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device));
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  Handle          = 0x%p\n", static_cast<void*>(handle));
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  InitFlags       = 0x%08X\n", initFlags);

    // The handle pointer can be followed only now, after the null test above.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Invalid adapter handle\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // One bit of the mask is enough to refuse the open. The test stands before the allocation, so
    // there is nothing to undo.
    if (HasFlag(initFlags, HWA_INIT_FLAG_ROUTE_MASK)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Invalid init options - ZANDOR does not support IO mode\n");
        return HWA_PARAMETER_INVALID;
    }
    auto* iface = AllocateZeroed<HWA_ZANDOR_ADAPTER_INTERFACE>(1);
    // Stored before the null check, so that after a failed allocation FamilyRecord is null and
    // does not keep an older value.
    adapter->FamilyRecord = iface;
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to allocate memory for AdapterInterface\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // Must come before InitializeSteps, because the operation-table fill called there passes
    // adapter->MacType on to the fill rows.
    if (!_HwaZandorSetMacType(adapter)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device appears to be a non-supported ZANDOR device\n");
        status = HWA_ADAPTER_INIT_FAILED;
    } else {
        status = InitializeSteps(adapter, device, initFlags);
    }
    if (status != HWA_SUCCESS) {
        // The device layer gives a failed adapter back without calling the family again: the windows
        // mapped so far go with the record.
        UnmapWindows(adapter);
        FreeInterface(adapter);
    }
    return status;
}

// Takes the adapter down in the reverse order of use: stop the hardware, free the ring resources,
// free the queue arrays, unmap the windows, free the record. Memory the device may still read or
// write by DMA must not be freed while its queues run, so the stop comes first.
HWA_STATUS _HwaZandorReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "_HwaZandorReleaseAdapter %d:%d.%d flags=0x%08x\n",
                        LocationBus(adapter->Location.Location), LocationDevice(adapter->Location.Location),
                        LocationFunction(adapter->Location.Location), adapter->InitFlags);
    auto* iface = _HwaZandorGetInterface(adapter);
    // The flags are the ones kept in the adapter at open. Without TXRX there were no queues to
    // stop or free. The result of the stop is ignored, so a device that fails to stop or has gone
    // away does not keep the release from finishing.
    if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX) && iface != NULL) {
        (void)_HwaZandorStopAdapter(handle);
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
        // The slots are tested because a table slot can be empty, and a null function pointer must
        // not be called.
        if (adapter->Functions.FreeTransmitResources != NULL) {
            (void)adapter->Functions.FreeTransmitResources(handle);
        }
        if (adapter->Functions.FreeReceiveResources != NULL) {
            (void)adapter->Functions.FreeReceiveResources(handle);
        }
        FreeQueues(iface);
    }
    // Only after the stop, since the shared code reaches the registers through hw_addr, which
    // points into the window unmapped here.
    UnmapWindows(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing Adapter Interface\n");
    FreeInterface(adapter);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorStopAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    auto* iface = _HwaZandorGetInterface(adapter);
    // An adapter without a record or without queues has nothing to stop. It reports success, and
    // Stopped keeps its value.
    if (iface == NULL || !HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        return HWA_SUCCESS;
    }
    const s32 err = zandor_stop_hw(&iface->Hw);
    if (err != ZANDOR_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s: ERROR: Failed to stop HW: %d\n", __func__, err);
        return HWA_ADAPTER_STOP_FAILED;
    }
    // The queues of a function that no longer answers read all ones, which the stop takes for stopped:
    // nothing was stopped.
    const HWA_STATUS answer = _HwaDeviceAnswers(handle);
    if (answer != HWA_SUCCESS) {
        return answer;
    }
    // Set only after the shared code reported success and the device still answered. The start
    // does its full queue set-up only when it finds this flag TRUE, so setting it too early would
    // claim a stop that never happened.
    adapter->Stopped = TRUE;
    return HWA_SUCCESS;
}

// Does the full bring-up only for an adapter marked as stopped; on a running one it merely brings
// the transmit mode up to date. An error return during the bring-up leaves Stopped TRUE, so that a
// later start goes through the whole sequence again.
HWA_STATUS _HwaZandorStartAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    auto* iface = _HwaZandorGetInterface(adapter);
    HWA_STATUS status = HWA_SUCCESS;
    if (iface != NULL && adapter->Stopped) {
        if (!HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "HwaZandorStartAdapter: Skipping TX/RX register setup.\n");
            // Without queues there is no hardware work to do, so only the state changes.
            adapter->Stopped = FALSE;
        } else {
            const s32 err = zandor_start_hw(&iface->Hw);
            if (err != ZANDOR_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "ERROR: Failed to start HW: %d\n", err);
                return HWA_ADAPTER_INIT_FAILED;
            }
            // Read, then written back with the start bit added, so that the other bits in the
            // register keep their values.
            zandor_write_reg(&iface->Hw, ZANDOR_DMA_CTRL,
                             zandor_read_reg(&iface->Hw, ZANDOR_DMA_CTRL) | ZANDOR_DMA_CTRL_START);
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setting VLAN_TABLE registers\n");
            // Fills the table from word 0 to ZANDOR_VLAN_TABLE_WORDS - 1 with all ones, so no bit
            // cleared earlier survives a start.
            for (u32 i = 0; i < ZANDOR_VLAN_TABLE_WORDS; i++) {
                zandor_write_reg(&iface->Hw, ZANDOR_VLAN_TABLE(i), 0xFFFFFFFFu);
            }
            // The queue set-up is reached through the operation table; an adapter whose table lacks it
            // reports that instead of starting without queues.
            if (adapter->Functions.AllocateTransmitResources == NULL ||
                adapter->Functions.AllocateReceiveResources == NULL) {
                return HWA_NOT_IMPLEMENTED;
            }
            // Transmit resources, then receive resources, then the set-up. The set-up programs the
            // descriptor ring locations into the hardware, so both sets of rings have to exist
            // before it runs.
            status = adapter->Functions.AllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                    "%s: ERROR: failed to allocate TX resources\n", __func__);
                return status;
            }
            status = adapter->Functions.AllocateReceiveResources(handle, 0xFFFFFFFFu, 0);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                    "%s: ERROR: failed to allocate RX resources\n", __func__);
                return status;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "Setting up tx/rx resources and programming HW descriptor ring locations\n");
            status = _HwaZandorSetupTxRxResources(handle);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                    "%s: ERROR: failed to setup TX and RX resources\n", __func__);
                return status;
            }
            // Queues set up on a function that no longer answers went nowhere.
            status = _HwaDeviceAnswers(handle);
            if (status != HWA_SUCCESS) {
                return status;
            }
            // The last step on purpose of order: the adapter counts as started only once the
            // queues are set up and the device has answered afterwards.
            adapter->Stopped = FALSE;
        }
    }
    // Queues set up earlier keep the mode they had: a changed default mode reaches them here.
    if (status == HWA_SUCCESS && iface != NULL && iface->TxQueues != NULL) {
        // Queue 0 stands for all queues in this comparison, because a change is written to every
        // queue at once. If the adapter's mode is 1 and queue 0 still has 0, all queues are set to
        // 1; if they agree, nothing is touched. An adapter without queue arrays skips this.
        const u32 mode = HwaGetTxMode(handle);
        if (mode != _HwaZandorGetTxModeOnQueue(handle, 0)) {
            status = _HwaZandorSetTxModeInAllQueues(handle, mode);
        }
    }
    return status;
}

// Runs a fixed sequence: stop, reset the transmit buffers, reset the link, reset the hardware,
// check that the device answers, start. The first step to fail returns its error at once, without
// trying to start the adapter again. A missing record is an error here, unlike in stop and start.
HWA_STATUS _HwaZandorResetAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    auto* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HwaStopAdapter(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s: ERROR: Failed to stop adapter: %d\n", __func__,
                            status);
        return status;
    }
    (void)_HwaResetTransmitBuffers(adapter);
    // The defaults are written over the adapter's current link settings before the link is reset,
    // so settings changed since the open do not outlive a reset.
    _HwaZandorGetDefaultLinkSettings(handle, &adapter->LinkSettings);
    status = HwaResetLink(handle, &adapter->LinkSettings, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s: ERROR: Failed to reset link: %d\n", __func__,
                            status);
        return status;
    }
    const s32 err = zandor_reset_hw(&iface->Hw);
    if (err != ZANDOR_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s: ERROR: Failed to reset HW: %d\n", __func__, err);
        return HWA_ADAPTER_RESET_FAILED;
    }
    // A function that left the bus during the reset reads its reset-done bit as set, as it reads all ones.
    status = _HwaDeviceAnswers(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The reset reports the result of this start. The queues are programmed again only because the
    // stop above left the adapter marked as stopped.
    return HwaStartAdapter(handle);
}

// A constant of the family; the handle is not looked at, so a null one gives the same answer.
u32 _HwaZandorGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_ZANDOR_MODULE;
}

// The size in bytes, not in vectors, and the same length with which the MSI-X window is mapped and
// unmapped.
u32 _HwaZandorGetMsixTableSize(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return ZANDOR_MSIX_TABLE_BYTES;
}

void* _HwaZandorGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    // The output is optional and is cleared before the handle is checked, so an invalid handle
    // yields both a null pointer and a physical address of 0.
    if (physicalAddress != NULL) {
        *physicalAddress = 0;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    // Null when the window is not mapped. The stored physical address survives an unmap, so
    // callers have to judge by this pointer and not by the physical address.
    return adapter->RegisterWindow;
}

// Looks up the memory resource for index 0, 1 or 2 and maps it; a higher index leaves both outputs
// as they were. A window already mapped is kept, though *phys is read again, and a resource
// address of 0 counts as absent. No status comes back: the callers see success only by *virt being
// non-null, so it has to hold null or a valid mapping on entry.
void _HwaZandorMapBar(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, u32 index, u32 length, void** virt,
                      u64* phys) {
    (void)adapter;
    if (index > 2) {
        return;
    }
    *phys = HwaGetDeviceResourceAddress(device, index, HWA_RESOURCE_MEMORY);
    if (*virt == NULL && *phys != 0) {
        (void)HwaMmapWholeWindow(virt, *phys, length);
    }
}

// Index 1 is the MSI-X window. The length here must stay the same as the one UnmapWindows passes,
// as the two calls share it only through the constant.
void _HwaZandorMapMsixBar(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    _HwaZandorMapBar(adapter, device, 1, ZANDOR_MSIX_TABLE_BYTES, &adapter->MsixWindow,
                     &adapter->MsixWindowPhysical);
}

// ---- operation table
// ----------------------------------------------------------------------------------------
//
// The fill is a list of the device layer's fill rows run top to bottom, {condition, partial record}: each
// record names only the slots it fills. Every slot no row fills stays empty, and the device layer answers
// "Not Implemented" for it (all EEPROM-size and EEPROM-word operations among them).

namespace {

// Slots that a record does not name are null by the rules of aggregate initialisation. Standard
// C++ also wants the named ones in the order in which HWA_ADAPTER_FUNCTIONS declares them, so a
// new entry has to go in at its declared place and not simply at the end.
HWA_PARTIAL_TABLE_BEGIN
// Open, release, start/stop/reset, registers, MSI-X, module number, the operation-table fill.
constexpr HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = _HwaZandorInitializeAdapter,
    .ReleaseAdapter = _HwaZandorReleaseAdapter,
    .StartAdapter = _HwaZandorStartAdapter,
    .StopAdapter = _HwaZandorStopAdapter,
    .ResetAdapter = _HwaZandorResetAdapter,
    .ResetPhy = _HwaZandorResetPhy,
    .GetRegisterSetAddress = _HwaZandorGetRegisterSetAddress,
    .ReadMacRegister32 = _HwaZandorReadMacRegister32,
    .WriteMacRegister32 = _HwaZandorWriteMacRegister32,
    .ReadMsixTable32 = _HwaGenericReadMsixTable32,
    .WriteMsixTable32 = _HwaGenericWriteMsixTable32,
    .GetMsixTableSize = _HwaZandorGetMsixTableSize,
    .GetPhyId = _HwaZandorGetPhyId,
    .SetInterrupts = _HwaZandorSetInterrupts,
    .InitializeFunctionTable = _HwaZandorInitializeFunctionTable,
    .GetMsixInfo = _HwaGenericGetMsixInfo,
    .GetMsixVectorMask = _HwaZandorGetMsixVectorMask,
    .GetModuleNumber = _HwaZandorGetModuleNumber,
};

// Link, loopback, statistics, offloads, RSS, VLAN filter, PEP number, link mode.
constexpr HWA_ADAPTER_FUNCTIONS kLinkOperations = {
    .ResetLink = _HwaZandorResetLink,
    .GetLinkState = _HwaZandorGetLinkState,
    .GetLinkSettings = _HwaZandorGetLinkSettings,
    .GetLinkCapabilities = _HwaZandorGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaZandorHasLinkStatusChanged,
    .GetAdapterStatistics = _HwaZandorGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaZandorClearAdapterStatistics,
    .GetMediaType = _HwaZandorGetMediaType,
    .FamilyOperation2 = _HwaZandorGetCachedPepNumber,
    .GetPepNumber = _HwaZandorGetPepNumber,
    .UpdateOffloadCapabilities = _HwaZandorUpdateOffloadCapabilities,
    .SetOffloadMode = _HwaZandorSetOffloadMode,
    .IsVlanFilterEnabled = _HwaZandorIsVlanFilterEnabled,
    .EnableVlanFiltering = _HwaZandorEnableVlanFiltering,
    .FamilyOperation5 = _HwaZandorIsRscOffloadCapable,
    .SetTransmitOffloadContext = _HwaZandorSetTransmitOffloadContext,
    .SetPromiscuousMode = _HwaZandorSetPromiscuousMode,
    .GetRssHwSpecs = _HwaZandorGetRssHwSpecs,
    .GetRssRedirectionTableEntry = _HwaZandorGetRssRedirectionTableEntry,
    .GetLinkMode = _HwaZandorGetLinkMode,
    .SetLinkMode = _HwaZandorSetLinkMode,
    .GetSupportedLinkMode = _HwaZandorGetSupportedLinkMode,
};

// The SPI flash behind the global register window.
constexpr HWA_ADAPTER_FUNCTIONS kFlashOperations = {
    .GetFlashSize = _HwaZandorGetFlashSize,
    .GetFlashId = _HwaZandorGetFlashId,
    .GetFlashInfoStructure = _HwaZandorGetFlashInfoStructure,
    .ReadFlash32 = _HwaZandorReadFlash32,
    .ReadFlash16 = _HwaZandorReadFlash16,
    .ReadFlash8 = _HwaZandorReadFlash8,
    .ReadFlashImage = _HwaZandorReadFlashImage,
    .FlashWriteEnable = _HwaZandorFlashWriteEnable,
    .FlashWriteDisable = _HwaZandorFlashWriteDisable,
    .WriteFlash32 = _HwaZandorWriteFlash32,
    .WriteFlash16 = _HwaZandorWriteFlash16,
    .WriteFlash8 = _HwaZandorWriteFlash8,
    .AcquireFlashOwnership = _HwaZandorAcquireFlashOwnership,
    .ReleaseFlashOwnership = _HwaZandorReleaseFlashOwnership,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .WriteStatusRegister = _HwaZandorWriteStatusRegister,
};

// Erasing and programming the SPI flash.
constexpr HWA_ADAPTER_FUNCTIONS kFlashProgramOperations = {
    .EraseFlashImage = _HwaZandorEraseFlashImage,
    .EraseFlashRegion = _HwaZandorEraseFlashRegion,
    .WriteFlashRegion = _HwaZandorWriteFlashRegion,
    .WriteFlashRegionEx = _HwaZandorWriteFlashRegionEx,
};

// The NVM image: modules, checksums, banks, image writes, validation and verification, the zIzare id.
constexpr HWA_ADAPTER_FUNCTIONS kNvmOperations = {
    .UpdateEepromChecksum = _HwaZandorUpdateEepromChecksum,
    .VerifyEepromChecksum = _HwaZandorVerifyEepromChecksum,
    .ReadZIzareId = _HwaZandorReadZIzareId,
    .WriteZIzareId = _HwaZandorWriteZIzareId,
    .IsFlashModuleSupported = _HwaZandorIsFlashModuleSupported,
    .GetFlashModuleSize = _HwaZandorGetFlashModuleSize,
    .GetFlashModuleSizeFromBuffer = _HwaZandorGetFlashModuleSizeFromBuffer,
    .GetModuleFromComboImage = _HwaZandorGetModuleFromComboImage,
    .GetFlashModulePointerOffset = _HwaZandorGetFlashModulePointerOffset,
    .GetFlashModuleOffset = _HwaZandorGetFlashModuleOffset,
    .ReadFlashModule = _HwaZandorReadFlashModule,
    .UpdateFlashModule = _HwaZandorUpdateFlashModule,
    .UpdateFlashModuleChecksum = _HwaZandorUpdateFlashModuleChecksum,
    .WriteFlashImage = _HwaZandorWriteFlashImage,
    .WriteFlashImageEx = _HwaZandorWriteFlashImageEx,
    .WriteSharedFlashImageEx = _HwaZandorWriteSharedFlashImageEx,
    .VerifyNvm = _HwaZandorVerifyNvm,
    .VerifyNvmModule = _HwaZandorVerifyNvmModule,
    .ValidateImageForUpdate = _HwaZandorValidateImageForUpdate,
    .GetNvmVersionString = _HwaZandorGetNvmVersionString,
};

// MAC address, queue records, rings, the per-queue set-up, the DMA units and the transmit mode.
constexpr HWA_ADAPTER_FUNCTIONS kQueueOperations = {
    .AllocateTransmitResources = _HwaZandorAllocateTransmitResources,
    .AllocateReceiveResources = _HwaZandorAllocateReceiveResources,
    .FreeTransmitResources = _HwaZandorFreeTransmitResources,
    .FreeReceiveResources = _HwaZandorFreeReceiveResources,
    .DisableRxQueue = _HwaZandorDisableRxQueue,
    .SetTransmitUnit = _HwaZandorSetTransmitUnit,
    .SetReceiveUnit = _HwaZandorSetReceiveUnit,
    .GetTxMode = _HwaZandorGetTxMode,
    .SetTxMode = _HwaZandorSetTxMode,
    .SetRxDescriptorType = _HwaZandorSetRxDescriptorType,
    .GetRxDescriptorType = _HwaZandorGetRxDescriptorType,
    .ReadAdapterMacAddress = _HwaZandorReadAdapterMacAddress,
    .GetRxQueueResources = _HwaZandorGetRxQueueResources,
    .GetRxQueueResourcesOnQueue = _HwaZandorGetRxQueueResourcesOnQueue,
    .GetTxQueueResources = _HwaZandorGetTxQueueResources,
    .GetTxQueueResourcesOnQueue = _HwaZandorGetTxQueueResourcesOnQueue,
    .SetCurrentTxQueue = _HwaZandorSetCurrentTxQueue,
    .SetCurrentRxQueue = _HwaZandorSetCurrentRxQueue,
    .GetCurrentTxQueue = _HwaZandorGetCurrentTxQueue,
    .GetCurrentRxQueue = _HwaZandorGetCurrentRxQueue,
    .GetTransmitQueueCount = _HwaZandorGetTransmitQueueCount,
    .GetReceiveQueueCount = _HwaZandorGetReceiveQueueCount,
    .IsQueueEnabled = _HwaZandorIsQueueEnabled,
    .GetTransmitBufferSize = _HwaZandorGetTransmitBufferSize,
    .GetReceiveBufferSize = _HwaZandorGetReceiveBufferSize,
    .SetAdapterMacAddress = _HwaZandorSetAdapterMacAddress,
    .ReadMacAddressFromEeprom = _HwaZandorReadMacAddressFromEeprom,
};

// The packet path: sends (pull and push), the completion wait, receives, resource counts, preloaded
// packets and the packet counters.
constexpr HWA_ADAPTER_FUNCTIONS kTxRxOperations = {
    .TransmitDataOnQueue = _HwaZandorTransmitDataOnQueue,
    .TransmitDataOnQueueAndConfirm = _HwaZandorTransmitDataOnQueueAndConfirm,
    .TransmitDataAndDescriptorOnQueueAndConfirm = _HwaZandorTransmitDataAndDescriptorOnQueueAndConfirm,
    .TransmitDescriptorOnQueue = _HwaZandorTransmitDescriptorOnQueue,
    .ReceiveDataOnQueue = _HwaZandorReceiveDataOnQueue,
    .ReceiveDataAndDescriptorOnQueue = _HwaZandorReceiveDataAndDescriptorOnQueue,
    .GetTransmitResourceCountOnQueue = _HwaZandorGetTransmitResourceCountOnQueue,
    .GetReceiveResourceCountOnQueue = _HwaZandorGetReceiveResourceCountOnQueue,
    .TransmitDataAndDescriptorOnQueue = _HwaZandorTransmitDataAndDescriptorOnQueue,
    .SetResourceCalculationMethod = _HwaZandorSetResourceCalculationMethod,
    .GetSupportedResourceCalculationMethods = _HwaZandorGetSupportedResourceCalculationMethods,
    .UpdateTotalPacketCounts = _HwaZandorUpdateTotalPacketCounts,
    .GetHwStatFailures = _HwaZandorGetHwStatFailures,
    .LoadPackets = _HwaZandorLoadPackets,
    .TransmitPackets = _HwaZandorTransmitPackets,
    .UpdateMaxPacketSize = _HwaZandorUpdateMaxPacketSize,
    .SetStoreBadPacket = _HwaZandorSetStoreBadPacket,
    .GetTransmitDescriptorCountOnQueue = _HwaZandorGetTransmitDescriptorCountOnQueue,
};

// A record takes effect only through its row here; one that is defined but not listed never
// reaches an adapter. All rows apply unconditionally, and no slot is named in two records, so the
// order of the rows does not change the resulting table.
constexpr HWA_FILL_ROW kFillRows[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations},
    {.Applies = _HwaFillAlways, .Store = &kLinkOperations},
    {.Applies = _HwaFillAlways, .Store = &kFlashOperations},
    {.Applies = _HwaFillAlways, .Store = &kQueueOperations},
    {.Applies = _HwaFillAlways, .Store = &kTxRxOperations},
    {.Applies = _HwaFillAlways, .Store = &kFlashProgramOperations},
    {.Applies = _HwaFillAlways, .Store = &kNvmOperations},
};
HWA_PARTIAL_TABLE_END

} // namespace

// Reached in two ways: directly from the open, and through the table's own InitializeFunctionTable
// slot once it is filled. A handle without an adapter changes nothing and reports nothing.
void _HwaZandorInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    // Carries what a row's condition could decide on. The MAC type must have been stored by
    // _HwaZandorSetMacType before this runs, though the rows listed above do not depend on it.
    const HWA_FILL_CONTEXT context = {adapter, static_cast<u32>(adapter->MacType), initFlags, 0};
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFillRows));
    // Where the zIzare id sits in the flash.
    if (adapter->PrivateFunctions != NULL) {
        // Set by hand because the rows fill only adapter->Functions. The private table is
        // optional, and an adapter without one simply goes without this entry.
        adapter->PrivateFunctions->GetValue = _HwaZandorGetZIzareIdOffset;
    }
}
