// Module 8 glue: the device test, opening and releasing an adapter, register access, the AdminQ glue,
// the resets and the operation-table fill.
#include "lorvex_i.h"

#include <cstdint>
#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorcore/lor_glue.h"
#include "lorvex_mactypes.h"
#include "shared/lorvex_common.h"
#include "shared/lorvex_nvm.h"
#include "shared/lorvex_regs.h"
#include "winhwbus_i.h"

namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT;
constexpr HWA_DEBUG_MASK kAdminQMask = HWA_DEBUG_INIT | HWA_DEBUG_QUEUES;
// Any of the four access bits brings the AdminQ up and installs its operations.
constexpr u32 kFirmwareAccessFlags =
    HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_EXCLUSIVE;
// The AdminQ at open: entries of each ring and their buffer sizes; the library's receive buffer.
constexpr u16 kAdminQEntries = 32;
// One size serves the ring buffers and the temporary buffer of _HwaLorvexReceiveAdminQCmd, so an
// event that fits a ring buffer fits the temporary one too.
constexpr u16 kAdminQBufferBytes = 4096;
// Library reset types and the shared code's kinds they ask for.
struct ResetRow {
    u32 LibraryType;
    u32 SharedKind;
};
// Types outside 4 to 7 have no row, and _HwaLorvexResetAdapterEx answers them with
// HWA_NOT_IMPLEMENTED. The LibraryType values must stay distinct, because that search runs to the
// end and the last match would win.
constexpr ResetRow kResetTypes[] = {
    {4, LORVEX_RESET_EMP},
    {5, LORVEX_RESET_GLOBAL},
    {6, LORVEX_RESET_CORE},
    {7, LORVEX_RESET_PF},
};
// Picks the LORVEX_RESET_PF row for a reset requested without a type.
constexpr u32 kDefaultResetType = 7;

// True when at least one bit of `flag` is set in `flags`, not necessarily all of them; for
// kFirmwareAccessFlags one of its four bits is enough.
bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

// Clearing the pointer makes a second call do nothing, so the failed open and the release can both
// come through here whether or not the mapping was made.
void UnmapRegisters(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              LORVEX_REGISTER_SPACE_BYTES);
        adapter->RegisterWindow = NULL;
    }
}

// Frees the embedded lorvex_hw along with the record, so no pointer into Hw may be in use any
// more. FamilyRecord goes back to NULL, which later calls read as no opened family state.
void FreeInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->FamilyRecord != NULL) {
        HwaFreeMemory(adapter->FamilyRecord, __FILE__, __LINE__);
        adapter->FamilyRecord = NULL;
    }
}

// Steps 5 to 10 of the open, after the family record exists.
HWA_STATUS OpenSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, HWA_LORVEX_ADAPTER_INTERFACE* iface,
                     u32 flags) {
    HWA_ADAPTER_HANDLE handle = adapter;
    if (HasFlag(flags, HWA_INIT_FLAG_PCI_COMMAND)) {
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, FALSE);
    }
    // Besides refusing an unknown device, this stores MacType in the adapter, where the
    // function-table fill below reads it.
    if (_HwaLorvexGetMacTypeFromAdapter(adapter) == HWA_LORVEX_MAC_NONE) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Mac not supported\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    adapter->RegisterSpaceBytes = LORVEX_REGISTER_SPACE_BYTES;
    (void)_HwaLorvexGetMemoryAddress(handle, device, &adapter->RegisterWindow,
                                     &adapter->RegisterWindowPhysical);
    // The status of the mapping call is dropped, so the window pointer decides whether the mapping
    // worked.
    if (adapter->RegisterWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: No PCIe resources assigned\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    // Comes after the MAC type and the mapping, so the operations that become reachable here find
    // both. `flags` selects the tables; when a later step fails, _HwaLorvexInitializeAdapter
    // clears the table again.
    _HwaLorvexInitializeFunctionTable(handle, flags);
    // The PF-number register never reads all ones on a live device: the device layer and the diagnostics
    // ask it before they take all ones for data.
    adapter->DeviceAnswers = _HwaDeviceAnswersAt<LORVEX_PF_FUNC_RID>;

    lorvex_hw* hw = &iface->Hw;
    // The shared code is handed just `hw`, so the back pointer, the PCI ids and the ring sizes
    // must be in place before lorvex_init_hw. The NVM completion wait also takes the adapter from
    // `back`.
    hw->back = adapter;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;
    // _HwaLorvexResetAdapterEx reads this count back to rebuild the queue at the same size.
    hw->aq.num_rq_entries = kAdminQEntries;
    hw->aq.num_sq_entries = kAdminQEntries;
    hw->aq.rq_buf_size = kAdminQBufferBytes;
    hw->aq.sq_buf_size = kAdminQBufferBytes;
    iface->AdminQRunning = 0;

    // Any nonzero flags take the full start, even bits outside kFirmwareAccessFlags. Zero flags
    // leave the AdminQ down and fill in just the MAC type and the PF number.
    if (flags != 0) {
        if (lorvex_init_hw(hw) != LORVEX_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device not supported by SharedCode.\n");
            return HWA_ADAPTER_INIT_FAILED;
        }
        // Set before the NVM is read, because _HwaLorvexShutdownAdminQ does nothing while the flag
        // is 0 and the failure path below relies on it.
        iface->AdminQRunning = 1;
        // The NVM information; a blank NVM is a state the programming mode reports, not a failed open. A
        // read the firmware turned down is: the adapter would go on with a zero ZIzareId and versions.
        const lorvex_status nvm = lorvex_init_nvm(hw);
        if (nvm != LORVEX_SUCCESS && nvm != LORVEX_ERR_NVM_BLANK_MODE) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Failed to read the NVM information (HW status: %x)\n",
                                static_cast<u32>(nvm));
            (void)_HwaLorvexShutdownAdminQ(handle);
            return HWA_ADAPTER_INIT_FAILED;
        }
    } else {
        if (lorvex_set_mac_type(hw) != LORVEX_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Set MAC Type failed.\n");
            return HWA_ADAPTER_INIT_FAILED;
        }
        // lorvex_init_hw does not run on this path, so the PF number is read from its register
        // here; the mask isolates the field before the value is narrowed to eight bits.
        hw->pf_id = static_cast<u8>(lorvex_rd32(hw, LORVEX_PF_FUNC_RID) & LORVEX_PF_FUNC_RID_PF_NUM_MASK);
    }
    return HWA_SUCCESS;
}

} // namespace

// The record is gone after a failed open and after the release. The AdminQ and reset operations
// turn the NULL into HWA_ADAPTER_HANDLE_INVALID, while the release takes it as nothing left to do.
HWA_LORVEX_ADAPTER_INTERFACE* _HwaLorvexGetInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL ? static_cast<HWA_LORVEX_ADAPTER_INTERFACE*>(adapter->FamilyRecord) : NULL;
}

HWA_LORVEX_ADAPTER_INTERFACE* _HwaLorvexInterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaLorvexGetInterface(_HwaAdapterOf(handle));
}

// ---- device test ---------------------------------------------------------------------------------------

u32 _HwaLorvexGetMacTypeFromPci(PCI_DEVICE* header) {
    if (header == NULL) {
        return HWA_LORVEX_MAC_NONE;
    }
    // A scratch lorvex_hw, zeroed but for the PCI ids, is enough for the test, so a device can be
    // checked before an adapter or a register mapping exists.
    auto* hw = static_cast<lorvex_hw*>(HwaAllocateMemory(sizeof(lorvex_hw), __FILE__, __LINE__));
    if (hw == NULL) {
        return HWA_LORVEX_MAC_NONE;
    }
    std::memset(static_cast<void*>(hw), 0, sizeof(*hw));
    hw->vendor_id = header->VendorId;
    hw->device_id = header->DeviceId;
    hw->subsystem_vendor_id = header->SubsystemVendorId;
    hw->subsystem_device_id = header->SubsystemId;
    hw->revision_id = header->RevisionId;
    u32 type = HWA_LORVEX_MAC_NONE;
    // `type` keeps HWA_LORVEX_MAC_NONE when the shared code refuses the ids, and the scratch
    // structure is freed on both outcomes.
    if (lorvex_set_mac_type(hw) == LORVEX_SUCCESS) {
        type = _HwaLorvexLibraryMacTypeFromShared(hw->mac_type);
    }
    HwaFreeMemory(hw, __FILE__, __LINE__);
    return type;
}

// Also FALSE when `header` is NULL or the scratch allocation fails, since both come back as
// HWA_LORVEX_MAC_NONE.
BOOLEAN _HwaLorvexIsDeviceSupported(PCI_DEVICE* header) {
    return _HwaLorvexGetMacTypeFromPci(header) != HWA_LORVEX_MAC_NONE ? TRUE : FALSE;
}

// Rebuilds a PCI header from the adapter and runs the same test as the device check. The result is
// stored in MacType even when it is HWA_LORVEX_MAC_NONE; `adapter` must not be NULL.
u32 _HwaLorvexGetMacTypeFromAdapter(HWA_ADAPTER_STRUCTURE* adapter) {
    PCI_DEVICE header = _HwaPciHeaderOf(adapter);
    adapter->MacType = _HwaLorvexGetMacTypeFromPci(&header);
    return static_cast<u32>(adapter->MacType);
}

// ---- open and release ----------------------------------------------------------------------------------

HWA_STATUS _HwaLorvexInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s: PF%d\n", __func__,
                        HWA_LOCATION_FUNCTION(location.Location));
    if (HasFlag(initFlags, HWA_INIT_FLAG_ROUTE_MASK)) {
        // Registers are reached through the memory BAR only.
        HwaMaskedDebugPrint(kEntryMask, "Exiting %s with status 0x%08X\n", __func__, HWA_PARAMETER_INVALID);
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PLOVAR support defined!\n");
    HWA_STATUS status = HWA_SUCCESS;
    // `handle` is read, not filled in: the adapter structure must already exist, and this function
    // attaches the family record to it.
    HWA_ADAPTER_STRUCTURE* adapter = handle != NULL ? _HwaAdapterOf(*handle) : NULL;
    if (adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Invalid adapter handle\n");
        status = HWA_ADAPTER_HANDLE_INVALID;
    } else {
        auto* iface = static_cast<HWA_LORVEX_ADAPTER_INTERFACE*>(
            HwaAllocateMemory(sizeof(HWA_LORVEX_ADAPTER_INTERFACE), __FILE__, __LINE__));
        if (iface == NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to allocate adapter interface\n");
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            // Zeroing starts AdminQRunning at 0 and leaves no stray pointers in Hw for the shared
            // code to follow.
            std::memset(static_cast<void*>(iface), 0, sizeof(*iface));
            // Attached before OpenSteps runs, because functions it calls with the handle, such as
            // _HwaLorvexShutdownAdminQ, find the record through FamilyRecord.
            adapter->FamilyRecord = iface;
            status = OpenSteps(adapter, device, iface, initFlags);
            if (status != HWA_SUCCESS) {
                // The device layer gives a failed adapter back without calling the family again: the
                // mapping and the record go here, and the table keeps nothing that would reach them.
                UnmapRegisters(adapter);
                FreeInterface(adapter);
                _HwaClearAdapterFunctions(adapter);
            }
        }
    }
    HwaMaskedDebugPrint(kEntryMask, "Exiting %s with status 0x%08X\n", __func__, status);
    return status;
}

// Takes things down in the reverse order of the open: first the AdminQ, which works on Hw, then
// the register mapping, then the record that holds Hw. Without a record it succeeds at once, so a
// second release changes nothing.
HWA_STATUS _HwaLorvexReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexGetInterface(adapter);
    if (iface == NULL) {
        return HWA_SUCCESS;
    }
    if (iface->AdminQRunning) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Shutting down AQ\n");
        // Called directly: an open whose flags install no AdminQ operations may still have brought the
        // AdminQ up, and its rings must not outlive the adapter.
        (void)_HwaLorvexShutdownAdminQ(handle);
    }
    UnmapRegisters(adapter);
    FreeInterface(adapter);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvexStartAdapter(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_NOT_IMPLEMENTED;
}

// Has to report success: _HwaLorvexResetAdapterEx stops the adapter first and gives up on any
// other status.
HWA_STATUS _HwaLorvexStopAdapter(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvexGetMemoryAddress(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device, void** virtualAddress,
                                      u64* physicalAddress) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    (void)handle;
    // The fixed size is the one UnmapRegisters passes when it undoes the mapping, so the two have
    // to change together.
    return lor_get_memory_address(device, virtualAddress, physicalAddress, LORVEX_REGISTER_SPACE_BYTES);
}

void* _HwaLorvexGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    return lor_get_register_set_address(handle, physicalAddress);
}

u32 _HwaLorvexGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_LORVEX_MODULE;
}

// ---- registers -----------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvexReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    // The device layer's accessor refuses an access not wholly inside the 8-MB mapping, so a dword access
    // in the mapping's last three bytes never reaches past it.
    return _HwaReadMacRegister32Reported(handle, offset, value, __func__);
}

HWA_STATUS _HwaLorvexWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return _HwaWriteMacRegister32Mapped(handle, offset, value);
}

// ---- AdminQ glue ---------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvexInitializeAdminQ(HWA_ADAPTER_HANDLE handle, u32 entries) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Tested before anything is changed, so a second start leaves the running rings and their
    // entry counts alone.
    if (iface->AdminQRunning) {
        HwaMaskedDebugPrint(kAdminQMask, "ERROR: Failed to initialize AQ - AQ is already running\n");
        return HWA_ADMIN_QUEUE_ALREADY_INITIALIZED;
    }
    // Looks at the flags kept in the adapter, not at an argument: without one of the four access
    // bits the queue is not started on request.
    if (!HasFlag(adapter->InitFlags, kFirmwareAccessFlags)) {
        HwaMaskedDebugPrint(kAdminQMask,
                            "ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    // The send ring's length register holds ten bits of entries.
    if (entries == 0 || entries > LORVEX_ATQ_LEN_MASK) {
        // Ten bits hold at most 1023, so 1023 entries pass and 1024 are refused, as is an empty
        // ring. The receive ring gets the same count and with it the same limit.
        return HWA_PARAMETER_INVALID;
    }
    lorvex_hw* hw = &iface->Hw;
    // The limit above makes both casts lossless. The buffer sizes are not touched here and stay as
    // OpenSteps set them.
    hw->aq.num_rq_entries = static_cast<u16>(entries);
    hw->aq.num_sq_entries = static_cast<u16>(entries);
    const lorvex_status shared = lorvex_init_ctrlq(hw, LORVEX_CTL_Q_ADMIN);
    if (shared != LORVEX_SUCCESS) {
        // Writing zero also clears the enable bit in each length register, so
        // _HwaLorvexSendAdminQCmd finds the send queue disabled after a failed start.
        lorvex_wr32(hw, LORVEX_ATQLEN, 0);
        lorvex_wr32(hw, LORVEX_ARQLEN, 0);
        HwaMaskedDebugPrint(kAdminQMask, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                            static_cast<u32>(shared));
        // A firmware API version mismatch keeps its own status, so a caller can tell it from a
        // queue that failed to start for another reason.
        return shared == LORVEX_ERR_FW_API_VER ? HWA_ADMIN_QUEUE_API_VERSION_NOT_SUPPORTED
                                               : HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    HwaMaskedDebugPrint(kAdminQMask, "Admin Queue initialized successfully\n");
    // Set last, so a failed start leaves the flag at 0 and another attempt is not turned away as
    // already running.
    iface->AdminQRunning = 1;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvexShutdownAdminQ(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Stopping a queue that is not running counts as success, so the reset can call for it without
    // asking first. Clearing the flag is what lets _HwaLorvexInitializeAdminQ start the queue
    // again.
    if (iface->AdminQRunning) {
        lorvex_shutdown_ctrlq(&iface->Hw, LORVEX_CTL_Q_ADMIN);
        iface->AdminQRunning = 0;
    }
    return HWA_SUCCESS;
}

// Sends one command and translates the shared code's status into a library one. `noWait` is
// ignored, so both of its values give the same behaviour.
HWA_STATUS _HwaLorvexSendAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                   void* buffer, u16 bufferSize, BOOLEAN noWait) {
    (void)noWait;
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The size must match exactly, because the pointer is used as a whole lorvex_aq_desc further
    // down.
    if (descriptor == NULL || descriptorSize != sizeof(lorvex_aq_desc)) {
        return HWA_PARAMETER_INVALID;
    }
    lorvex_hw* hw = &iface->Hw;
    // The flag tells what this code has started, the enable bit what the hardware holds now. If
    // either is off, the command is refused before it is handed to the shared code.
    if (!iface->AdminQRunning || (lorvex_rd32(hw, LORVEX_ATQLEN) & LORVEX_CQ_LEN_ENABLE) == 0) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    auto* desc = static_cast<lorvex_aq_desc*>(descriptor);
    // The caller's own descriptor is passed on rather than a copy, and the AdminQ error case below
    // reads retval from it after the send.
    const lorvex_status shared = lorvex_ctl_q_send_cmd(hw, &hw->aq, desc, buffer, bufferSize, NULL);
    // A timeout and a command answered with an error keep separate statuses; the remaining
    // shared-code errors share one.
    switch (shared) {
    case LORVEX_SUCCESS:
        return HWA_SUCCESS;
    case LORVEX_ERR_AQ_TIMEOUT:
        HwaMaskedDebugPrint(kAdminQMask, "ERROR: Send Admin Queue timeout\n");
        return HWA_ADMIN_QUEUE_COMMAND_TIMEOUT;
    case LORVEX_ERR_AQ_ERROR:
        HwaMaskedDebugPrint(kAdminQMask, "ERROR: Admin Queue command failed (AQ retval: 0x%X)\n",
                            desc->retval);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    default:
        HwaMaskedDebugPrint(kAdminQMask, "ERROR: Send Admin Queue command failed (HW error 0x%X)\n",
                            static_cast<u32>(shared));
        return HWA_ADMIN_QUEUE_SEND_FAILED;
    }
}

HWA_STATUS _HwaLorvexReceiveAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                      void* buffer, u32 bufferSize, u16* pending) {
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (descriptor == NULL || descriptorSize != sizeof(lorvex_aq_desc)) {
        return HWA_PARAMETER_INVALID;
    }
    // From here on each outcome runs to the single exit at the bottom, which frees this buffer; an
    // early return added in between would leak it.
    auto* temporary = static_cast<u8*>(HwaAllocateMemory(kAdminQBufferBytes, __FILE__, __LINE__));
    if (temporary == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(temporary, 0, kAdminQBufferBytes);
    lorvex_rq_event event;
    // Zeroing the event, like the buffer before it, gives the copies below defined bytes even when
    // nothing was received.
    std::memset(&event, 0, sizeof(event));
    event.buf_len = kAdminQBufferBytes;
    event.msg_buf = temporary;
    u16 left = 0;
    const lorvex_status shared = lorvex_ctl_q_receive_event(&iface->Hw, &iface->Hw.aq, &event, &left);
    HWA_STATUS status = HWA_SUCCESS;
    // An empty ring gets a status of its own, so a polling caller can tell it from a failure.
    if (shared == LORVEX_ERR_AQ_NO_WORK) {
        status = HWA_NO_RECEIVE_PENDING;
    } else if (shared != LORVEX_SUCCESS) {
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // Copied back whatever the status is. The size test at the top makes sure the caller's memory
    // has room for the descriptor.
    std::memcpy(descriptor, &event.desc, sizeof(event.desc));
    if (buffer != NULL && bufferSize != 0) {
        // The smaller of the two sizes is copied: a 512-byte buffer gets the first 512 bytes, and
        // of an 8192-byte one just the first 4096 are written.
        std::memcpy(buffer, temporary, bufferSize < kAdminQBufferBytes ? bufferSize : kAdminQBufferBytes);
    }
    if (pending != NULL) {
        *pending = left;
    }
    HwaFreeMemory(temporary, __FILE__, __LINE__);
    return status;
}

// ---- resets --------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvexResetAdapterEx(HWA_ADAPTER_HANDLE handle, u32 resetType) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Stop and shutdown go through the device API and come first, so the AdminQ rings are down
    // before the hardware is reset. A failure of either ends the call without a reset.
    HWA_STATUS status = HwaStopAdapter(handle);
    if (status == HWA_SUCCESS) {
        status = HwaShutdownAdminQ(handle);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    const ResetRow* row = NULL;
    for (const ResetRow& r : kResetTypes) {
        if (r.LibraryType == resetType) {
            row = &r;
        }
    }
    if (row == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    const lorvex_status shared = lorvex_reset(&iface->Hw, row->SharedKind);
    if (shared != LORVEX_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "ERROR: Failed to reset adapter (HW status: %x)\n",
                            static_cast<u32>(shared));
        return HWA_ADAPTER_RESET_FAILED;
    }
    // The AdminQ is started afresh with the entry count kept in Hw, which is 32 unless
    // _HwaLorvexInitializeAdminQ was given another since the open.
    status = HwaInitializeAdminQ(handle, iface->Hw.aq.num_rq_entries);
    // With HWA_INIT_FLAG_TXRX and a running AdminQ the result is that of HwaStartAdapter;
    // otherwise it is the status of the AdminQ start.
    if (status == HWA_SUCCESS && HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        return HwaStartAdapter(handle);
    }
    return status;
}

HWA_STATUS _HwaLorvexResetAdapter(HWA_ADAPTER_HANDLE handle) {
    return _HwaLorvexResetAdapterEx(handle, kDefaultResetType);
}

// ---- the operation-table fill --------------------------------------------------------------------------

namespace {

BOOLEAN FirmwareAccess(const HWA_FILL_CONTEXT* c) {
    return HasFlag(c->Flags, kFirmwareAccessFlags) ? TRUE : FALSE;
}
// This flag is also part of kFirmwareAccessFlags, so an adapter that gets the shadow-RAM
// operations gets the AdminQ operations as well. The NVM completion wait listens on that queue.
BOOLEAN EepromAccess(const HWA_FILL_CONTEXT* c) {
    return HasFlag(c->Flags, HWA_INIT_FLAG_EEPROM) ? TRUE : FALSE;
}

HWA_PARTIAL_TABLE_BEGIN
constexpr HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = _HwaLorvexInitializeAdapter,
    .ReleaseAdapter = _HwaLorvexReleaseAdapter,
    .StartAdapter = _HwaLorvexStartAdapter,
    .StopAdapter = _HwaLorvexStopAdapter,
    .ResetAdapter = _HwaLorvexResetAdapter,
    .ResetAdapterEx = _HwaLorvexResetAdapterEx,
    .GetRegisterSetAddress = _HwaLorvexGetRegisterSetAddress,
    .ReadMacRegister32 = _HwaLorvexReadMacRegister32,
    .WriteMacRegister32 = _HwaLorvexWriteMacRegister32,
    .InitializeFunctionTable = _HwaLorvexInitializeFunctionTable,
    .GetModuleNumber = _HwaLorvexGetModuleNumber,
};

constexpr HWA_ADAPTER_FUNCTIONS kAdminQOperations = {
    .InitializeAdminQ = _HwaLorvexInitializeAdminQ,
    .ShutdownAdminQ = _HwaLorvexShutdownAdminQ,
    .SendAdminQCmd = _HwaLorvexSendAdminQCmd,
    .ReceiveAdminQCmd = _HwaLorvexReceiveAdminQCmd,
};

// No slot is named in two of the four tables. With HWA_INIT_FLAG_FLASH alone, the adapter, AdminQ
// and programming-mode rows apply and the shadow-RAM row does not; with zero flags just the two
// _HwaFillAlways rows are left.
constexpr HWA_FILL_ROW kFill[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations, .Note = "Lorvex: adapter operations\n"},
    {.Applies = FirmwareAccess, .Store = &kAdminQOperations, .Note = "Lorvex: AdminQ operations\n"},
    {.Applies = EepromAccess,
     .Store = &_HwaLorvexShadowRamOperations,
     .Note = "Lorvex: shadow-RAM operations\n"},
    {.Applies = _HwaFillAlways,
     .Store = &_HwaLorvexProgrammingModeOperations,
     .Note = "Lorvex: NVM programming mode\n"},
};
HWA_PARTIAL_TABLE_END

} // namespace

// Called during the open and also offered as an operation in the table it fills. A handle without
// an adapter is ignored silently, as there is no status to return.
void _HwaLorvexInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    // MacType comes from the adapter, so _HwaLorvexGetMacTypeFromAdapter must have run before. The
    // flags are the caller's argument, not the adapter's InitFlags.
    const HWA_FILL_CONTEXT context = {adapter, static_cast<u32>(adapter->MacType), initFlags, 0};
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFill));
}
