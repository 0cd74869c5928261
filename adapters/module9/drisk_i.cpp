// Module 9 glue: device test, opening and releasing the programmable adapter, its register window and
// the operation-table fill.
#include "drisk_i.h"

#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "drisk_mactypes.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorcore/lor_glue.h"
#include "shared/drisk_common.h"
#include "shared/drisk_regs.h"
#include "winhwbus_i.h"

namespace {

// True when flags and flag share at least one bit, so a flag made of several bits would not need
// all of them set.
bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

// The record starts as all zeros, so an id or pointer not yet filled in reads as 0 or NULL. The
// caller owns it and must check for NULL, which is passed on when the allocation fails.
drisk_hw* AllocateHw() {
    auto* hw = static_cast<drisk_hw*>(HwaAllocateMemory(sizeof(drisk_hw), __FILE__, __LINE__));
    if (hw != NULL) {
        std::memset(hw, 0, sizeof(*hw));
    }
    return hw;
}

// Clearing the pointer makes a second call do nothing and lets _HwaDriskGetMemoryAddress map
// again, since that skips an adapter whose window is set. The length must stay the one the mapping
// was made with.
void UnmapWindow(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              DRISK_REGISTER_WINDOW_BYTES);
        adapter->RegisterWindow = NULL;
    }
}

// The pointer is cleared with the free, so _HwaDriskGetHw answers NULL afterwards and a repeated
// release frees nothing twice.
void FreeHw(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->FamilyRecord != NULL) {
        HwaFreeMemory(adapter->FamilyRecord, __FILE__, __LINE__);
        adapter->FamilyRecord = NULL;
    }
}

} // namespace

drisk_hw* _HwaDriskGetHw(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL ? static_cast<drisk_hw*>(adapter->FamilyRecord) : NULL;
}

// ---- device test ---------------------------------------------------------------------------------------

u32 _HwaDriskGetMacTypeFromSharedCode(drisk_hw* hw) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    // The vendor is tested first, so for a foreign device the shared code is not called and
    // hw->mac_type keeps its value.
    if (hw->vendor_id != DRISK_VENDOR_ID || drisk_set_mac_type(hw) != DRISK_SUCCESS) {
        return HWA_DRISK_MAC_NONE;
    }
    return _HwaDriskLibraryMacTypeFromShared(hw->mac_type);
}

// A NULL header, a foreign vendor, an unknown device id and a failed allocation all give
// HWA_DRISK_MAC_NONE; the caller cannot tell them apart. Device 0xD200 of the family's vendor
// becomes DRISK_MAC_PROGRAMMABLE in the shared code and HWA_DRISK_MAC_PROGRAMMABLE here.
u32 _HwaDriskGetMacTypeFromPci(PCI_DEVICE* header) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    if (header == NULL) {
        return HWA_DRISK_MAC_NONE;
    }
    // The shared code classifies a drisk_hw, not a PCI header, so the ids go into a temporary
    // record. No register is read for this, so the test works before any window is mapped.
    drisk_hw* hw = AllocateHw();
    if (hw == NULL) {
        return HWA_DRISK_MAC_NONE;
    }
    hw->device_id = header->DeviceId;
    hw->revision_id = header->RevisionId;
    hw->vendor_id = header->VendorId;
    hw->subsystem_device_id = header->SubsystemId;
    hw->subsystem_vendor_id = header->SubsystemVendorId;
    const u32 type = _HwaDriskGetMacTypeFromSharedCode(hw);
    HwaFreeMemory(hw, __FILE__, __LINE__);
    return type;
}

BOOLEAN _HwaDriskIsDeviceSupported(PCI_DEVICE* header) {
    return _HwaDriskGetMacTypeFromPci(header) != HWA_DRISK_MAC_NONE ? TRUE : FALSE;
}

u32 _HwaDriskGetMacTypeFromAdapter(HWA_ADAPTER_STRUCTURE* adapter) {
    // Rebuilding a header from the adapter's ids sends the open through the same classification as
    // the device test, so both reach the same verdict for the same ids.
    PCI_DEVICE header;
    std::memset(&header, 0, sizeof(header));
    header.VendorId = adapter->VendorId;
    header.DeviceId = adapter->DeviceId;
    header.SubsystemVendorId = adapter->SubsystemVendorId;
    header.SubsystemId = adapter->SubsystemId;
    header.RevisionId = adapter->RevisionId;
    const u32 type = _HwaDriskGetMacTypeFromPci(&header);
    // Stored even when it is HWA_DRISK_MAC_NONE. The function-table fill and the flash capability
    // check read this field later, so this must run before them.
    adapter->MacType = type;
    return type;
}

// ---- open and release ----------------------------------------------------------------------------------

void _HwaDriskGetMemoryAddress(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    // The physical address is recorded even when it is 0 or the window is already mapped. Nothing
    // is returned, so the caller has to look at RegisterWindow to learn whether there is a
    // mapping.
    const u64 physical =
        HwaGetDeviceResourceAddress(device, DRISK_REGISTER_RESOURCE_INDEX, HWA_RESOURCE_MEMORY);
    adapter->RegisterWindowPhysical = physical;
    if (adapter->RegisterWindow != NULL || physical == 0) {
        return;
    }
    // Registers lie up to the window's last dword: a shorter mapping is no mapping.
    (void)HwaMmapWholeWindow(&adapter->RegisterWindow, physical, DRISK_REGISTER_WINDOW_BYTES);
}

void _HwaDriskInitializeFlashInfo(HWA_ADAPTER_STRUCTURE* adapter) {
    // All values are constants; the device is not asked. The part is 0x100000 bytes in sectors of
    // 0x10000, which makes 16 sectors, and it has no small sector size.
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    flash.FlashId = HWA_DRISK_FLASH_ID;
    flash.FlashSize = HWA_DRISK_FLASH_BYTES;
    flash.ChipSize = HWA_DRISK_FLASH_BYTES;
    HWA_PARTIAL_TABLE_BEGIN
    flash.BoundPart = HWA_FLASH_PART{
        .Id = HWA_DRISK_FLASH_ID,
        .Size = HWA_DRISK_FLASH_BYTES,
        .SmallSector = 0,
        .LargeSector = HWA_DRISK_FLASH_LARGE_SECTOR,
        .Name = "Protected Flash",
        .Strategy = HWA_DRISK_FLASH_STRATEGY_PROTECTED,
    };
    HWA_PARTIAL_TABLE_END
    flash.PartBound = 0;
}

// The handle must already lead to an adapter record with its PCI ids filled in. The order matters:
// classify, map the window, fill the shared record, fill the function table, then probe the
// device. Each failure after the record is allocated frees it again, so a failed open leaves
// FamilyRecord NULL.
HWA_STATUS _HwaDriskInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    (void)location;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering %s\n", __func__);
    if (handle == NULL || device == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // An adapter opened again gets a fresh record; the one it had goes first rather than being lost.
    FreeHw(adapter);
    drisk_hw* hw = AllocateHw();
    adapter->FamilyRecord = hw;
    if (hw == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The classification allocates its own temporary record, so running out of memory there also
    // ends as HWA_ADAPTER_INIT_FAILED, not as a resource error.
    if (_HwaDriskGetMacTypeFromAdapter(adapter) == HWA_DRISK_MAC_NONE) {
        FreeHw(adapter);
        return HWA_ADAPTER_INIT_FAILED;
    }
    // Done only on request and before the first register access; its result does not stop the
    // open.
    if (HasFlag(initFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, FALSE);
    }
    _HwaDriskGetMemoryAddress(adapter, device);
    // This one check covers both a device without the memory resource and a mapping that failed.
    if (adapter->RegisterWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Register set address is NULL. Cannot continue init\n");
        FreeHw(adapter);
        return HWA_ADAPTER_INIT_FAILED;
    }
    adapter->RegisterSpaceBytes = DRISK_REGISTER_WINDOW_BYTES;
    // The 64-bit address is printed as two 32-bit halves: 0x123456000 appears as
    // 0x00000001'23456000.
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                        static_cast<u32>(adapter->RegisterWindowPhysical >> 32),
                        static_cast<u32>(adapter->RegisterWindowPhysical));

    // The classification worked on a temporary record, so this one is still all zeros and needs
    // the ids copied in. Its mac_type is not set here; drisk_init_hw classifies the record itself.
    hw->back = adapter;
    hw->hw_addr = adapter->RegisterWindow;
    hw->device_id = adapter->DeviceId;
    hw->vendor_id = adapter->VendorId;
    hw->subsystem_device_id = adapter->SubsystemId;
    hw->subsystem_vendor_id = adapter->SubsystemVendorId;
    hw->revision_id = adapter->RevisionId;

    _HwaDriskInitializeFunctionTable(adapter, initFlags);
    // The window of a device whose BARs are gone reads all ones: an adapter opened on it would answer
    // every register with them.
    adapter->DeviceAnswers = _HwaDriskDeviceAnswers;
    // The probe needs the mapped window, so it comes after the mapping. This is the one failure
    // path that must undo the mapping as well as the record.
    const HWA_STATUS answer = _HwaDriskDeviceAnswers(adapter);
    if (answer != HWA_SUCCESS) {
        UnmapWindow(adapter);
        FreeHw(adapter);
        return answer;
    }
    // The flash description needs both the caller's flag and the capability of the MAC type stored
    // above; otherwise FlashInfo is left as it was.
    if (HasFlag(initFlags, HWA_INIT_FLAG_FLASH) &&
        _HwaDriskMacHas(static_cast<u32>(adapter->MacType), HWA_DRISK_CAP_PROTECTED_FLASH)) {
        _HwaDriskInitializeFlashInfo(adapter);
    }
    return HWA_SUCCESS;
}

// The record holds the window's address in hw_addr, so both go together. A second release of the
// same adapter finds both pointers NULL and still succeeds.
HWA_STATUS _HwaDriskReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    UnmapWindow(adapter);
    FreeHw(adapter);
    return HWA_SUCCESS;
}

// The handle is not looked at, so success here says nothing about whether the adapter is open or
// the device present.
HWA_STATUS _HwaDriskResetAdapter(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

void* _HwaDriskGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    return lor_get_register_set_address(handle, physicalAddress);
}

u32 _HwaDriskGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_DRISK_MODULE;
}

// The probe reads the semaphore register and not the hardware lock at register 0, because a read
// that finds that lock free takes it.
HWA_STATUS _HwaDriskDeviceAnswers(HWA_ADAPTER_HANDLE handle) {
    return _HwaDeviceAnswersAt<DRISK_SEMAPHORE>(handle);
}

// The size is cleared before the error is returned, so a caller that looks only at the size sees 0
// and not a stale value.
HWA_STATUS _HwaDriskGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    (void)handle;
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = 0;
    return HWA_FLASH_DOES_NOT_EXIST;
}

// The device layer's accessor refuses an access not wholly inside the 4-KB window, so a dword access at
// offsets 4093 to 4095 never reaches past it.
HWA_STATUS _HwaDriskReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return _HwaReadMacRegister32Mapped(handle, offset, value);
}

HWA_STATUS _HwaDriskWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return _HwaWriteMacRegister32Mapped(handle, offset, value);
}

// ---- operation table -----------------------------------------------------------------------------------
//
// Nine slots, all filled by one row; every other slot stays empty and the device layer answers "Not
// Implemented" for it. The protected flash is described but reached by no operation of the library: its
// size is no size to read by.

namespace {

HWA_PARTIAL_TABLE_BEGIN
constexpr HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = _HwaDriskInitializeAdapter,
    .ReleaseAdapter = _HwaDriskReleaseAdapter,
    .ResetAdapter = _HwaDriskResetAdapter,
    .GetRegisterSetAddress = _HwaDriskGetRegisterSetAddress,
    .ReadMacRegister32 = _HwaDriskReadMacRegister32,
    .WriteMacRegister32 = _HwaDriskWriteMacRegister32,
    .GetFlashSize = _HwaDriskGetFlashSize,
    .InitializeFunctionTable = _HwaDriskInitializeFunctionTable,
    .GetModuleNumber = _HwaDriskGetModuleNumber,
};

// The single row applies whatever the MAC type or flags. An operation meant for some types only
// would need a row with its own condition.
constexpr HWA_FILL_ROW kFillRows[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations},
};
HWA_PARTIAL_TABLE_END

} // namespace

// The context carries the stored MacType, so the adapter must be classified first. The function is
// itself one of the slots it fills, so a later caller can run the fill again through the table.
void _HwaDriskInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    const HWA_FILL_CONTEXT context = {adapter, static_cast<u32>(adapter->MacType), initFlags, 0};
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFillRows));
}
