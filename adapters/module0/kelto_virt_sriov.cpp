// Virtual functions seen from the physical function: switching the g125's SR-IOV capability on and off,
// the locations and device records of its virtual functions, the supported and enabled VF counts and the
// PF's end of the mailbox.
//
// A VF location is not enumerated by the platform: it is the VF's routing id, made from the parent's packed
// location and the capability's First VF Offset and VF Stride, and carries the parent's packed location (so
// that the VF adapter can find and open its parent) and the VF's index. A VF's register window is carved out
// of the window of the PF's second base-address register, which the enabling moves into VF BAR0.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "devicegen_virt.h"
#include "hwadebug.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "pciexp_i.h"
#include "shared/vesk_api.h"
#include "shared/vesk_mbx.h"
#include "shared/vesk_regs.h"
#include "winhwbus_i.h"

namespace {

// SR-IOV capability dwords of the parent (extended configuration space, dword index).
constexpr u32 kSriovHeader = HWA_PCI_DWORD(VESK_PCI_SRIOV_CAPABILITY_G125);
constexpr u32 kSriovControl = kSriovHeader + 2;
constexpr u32 kSriovTotalVfs = kSriovHeader + 3;
constexpr u32 kSriovNumVfs = kSriovHeader + 4;
constexpr u32 kSriovOffsetStride = kSriovHeader + 5;
constexpr u32 kSriovPageSize = kSriovHeader + 8;
constexpr u32 kSriovVfBar0 = kSriovHeader + 9;
constexpr u32 kSriovVfBar3 = kSriovHeader + 12;
// The PF's second base-address register, whose window the VF windows are carved from.
constexpr u32 kPfSecondBar = HWA_PCI_DWORD(HWA_PCI_BASE_ADDRESS_0) + 1;

constexpr u32 kConfigSpaceBytes = 4096;
constexpr u32 kVfEnableSettleMs = 5;
constexpr u32 kReceiveAddressEntries = 16;
constexpr u32 kDerivedAddresses = 8;
constexpr u32 kPfReceivePolls = 1000;
constexpr u32 kPfReceivePollMs = 1;
constexpr u32 kFlashUnitBytes = 64u * 1024u;
constexpr u16 kVfDeviceId = 0x10CA;
constexpr u32 kVfResourceCount = 2;
constexpr u32 kVfMsixResource = 3; // the fourth entry, outside the counted ones
constexpr u8 kVfBaseClass = HWA_PCI_BASE_CLASS_NETWORK;

u32 Dword(const u32* space, u32 index) {
    return space != NULL ? space[index] : 0;
}

u32 ReadConfig(HWA_DEVICE_LOCATION* location, u32 dword) {
    u32 value = 0;
    (void)HwaReadPciExConfigDword(location, dword, &value);
    return value;
}

void WriteConfig(HWA_DEVICE_LOCATION* location, u32 dword, u32 value) {
    (void)HwaWritePciExConfigDword(location, dword, value);
}

// The pools, the sixteen receive addresses (eight derived addresses twice, each with its pool bit) and the
// VF switches of the PF's registers; done on every enabling.
void ProgramPfForVfs(HWA_ADAPTER_HANDLE handle) {
    u32 pools = 0;
    (void)HwaReadMacRegister32(handle, VESK_POOL_CTRL, &pools);
    (void)HwaWriteMacRegister32(handle, VESK_POOL_CTRL,
                                (pools & VESK_POOL_CTRL_VF_MASK) | VESK_POOL_CTRL_VF_ENABLE);
    u8 mac[6] = {};
    (void)HwaReadAdapterMacAddress(handle, mac);
    for (u32 entry = 0; entry < kReceiveAddressEntries; entry++) {
        u8 derived[6] = {};
        (void)HwaDeriveMacAddress(mac, entry % kDerivedAddresses, derived);
        (void)HwaSetReceiveAddress(handle, derived, entry);
        (void)_HwaModifyMacReg(handle, VESK_RX_ADDR_HIGH0 + 8 * entry, 0,
                               1u << (VESK_RAH_POOL_SHIFT + entry % kDerivedAddresses));
    }
    (void)_HwaModifyMacReg(handle, VESK_PCIE_CTRL, 0, VESK_PCIE_CTRL_VF_ENABLE);
    (void)_HwaModifyMacReg(handle, VESK_CTRL_EXT, 0, VESK_CTRL_EXT_VF_ENABLE);
}

} // namespace

// ---- shared helpers ---------------------------------------------------------------------------------------

// A VF index names a function only while the parent has VFs enabled and the index is below its NumVFs;
// any other index would place the VF's windows and pool registers on something else.
BOOLEAN _HwaKeltoVirtIsVfEnabled(HWA_DEVICE_LOCATION* parent, u32 index) {
    if (parent == NULL) {
        return FALSE;
    }
    const u32 control = ReadConfig(parent, kSriovControl);
    const u32 vfs = ReadConfig(parent, kSriovNumVfs) & HWA_SRIOV_NUM_VFS_MASK;
    return (control & HWA_SRIOV_CONTROL_VF_ENABLE) != 0 && index < vfs ? TRUE : FALSE;
}

u32 _HwaKeltoVirtGetVfIndex(const HWA_DEVICE_LOCATION* location) {
    return _HwaVirtIndexOf(location);
}

u32 _HwaKeltoVirtGetStride(u32 systemPageSize) {
    const u32 stride = systemPageSize << HWA_SRIOV_PAGE_SHIFT;
    return stride < VESK_VF_WINDOW_BYTES ? VESK_VF_WINDOW_BYTES : stride;
}

BOOLEAN _HwaKeltoGetVirtualLocationInfo(const HWA_DEVICE_LOCATION* location,
                                        HWA_VIRTUAL_LOCATION_INFO* info) {
    if (location == NULL || info == NULL) {
        return FALSE;
    }
    std::memcpy(info, location->DeviceInstanceId, sizeof(*info));
    return TRUE;
}

BOOLEAN _HwaKeltoIsVirtualizationCapable(HWA_DEVICE* device) {
    if (device == NULL) {
        return FALSE;
    }
    auto* hw = static_cast<vesk_hw*>(HwaAllocateMemory(sizeof(vesk_hw), __FILE__, __LINE__));
    if (hw == NULL) {
        return FALSE;
    }
    std::memset(static_cast<void*>(hw), 0, sizeof(*hw));
    hw->vendor_id = device->VendorId;
    hw->device_id = device->DeviceId;
    hw->subsystem_vendor_id = device->SubsystemVendorId;
    hw->subsystem_device_id = device->SubsystemId;
    hw->revision_id = device->RevisionId;
    (void)vesk_set_mac_type(hw);
    const BOOLEAN capable =
        _HwaKeltoMacHas(_HwaKeltoLibraryMacTypeFromShared(hw->mac.type), HWA_KELTO_CAP_G125_CLASS);
    HwaFreeMemory(hw, __FILE__, __LINE__);
    return capable;
}

// ---- enabling and disabling
// ---------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoEnableVirtualDevices(HWA_ADAPTER_HANDLE handle, u32 count, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_DEVICE_LOCATION* location = &adapter->Location;

    // One snapshot of the whole extended space: every old value below comes from it.
    auto* space = static_cast<u32*>(HwaAllocateMemory(kConfigSpaceBytes, __FILE__, __LINE__));
    if (space != NULL) {
        std::memset(space, 0, kConfigSpaceBytes);
        (void)HwaReadPciExConfigBuffer(location, 0, kConfigSpaceBytes, space);
    }
    const u32 header = Dword(space, kSriovHeader);
    HwaMaskedDebugPrint(HWA_DEBUG_PCI,
                        "_HwaKeltoEnableVirtualDevices: Extended PCIe IOV Capability ID: 0x%8.8x\n", header);
    if ((header & HWA_PCI_EXT_CAP_ID_MASK) != HWA_PCI_EXT_CAP_ID_SRIOV) {
        // Nothing was enabled or disabled: say so rather than report success.
        HwaFreeMemory(space, __FILE__, __LINE__);
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }

    const u32 control = Dword(space, kSriovControl);
    const u32 numVfs = Dword(space, kSriovNumVfs);
    const u32 vfBar0 = Dword(space, kSriovVfBar0);
    const bool wasEnabled = (control & HWA_SRIOV_CONTROL_VF_ENABLE) != 0;
    // More VFs than the capability offers (TotalVFs) or than NumVFs can hold would enable functions that do
    // not exist, or VF windows for a count the field cuts short: such a count changes nothing.
    const u32 total = Dword(space, kSriovTotalVfs) >> HWA_SRIOV_TOTAL_VFS_SHIFT;
    if (enable && (count > HWA_SRIOV_NUM_VFS_MASK || count > total)) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "_HwaKeltoEnableVirtualDevices: %u VFs requested, %u offered\n",
                            static_cast<unsigned>(count), static_cast<unsigned>(total));
        HwaFreeMemory(space, __FILE__, __LINE__);
        return HWA_PARAMETER_INVALID;
    }
    if (enable) {
        if (count != (numVfs & HWA_SRIOV_NUM_VFS_MASK)) {
            const u32 stride = _HwaKeltoVirtGetStride(Dword(space, kSriovPageSize));
            // While VFs are enabled the PF's second BAR reads 0: its window already sits in VF BAR0.
            const u32 windowBase = wasEnabled ? vfBar0 : Dword(space, kPfSecondBar);
            // NumVFs and the VF windows may change only while VF Enable is clear: enabled VFs go first.
            const u32 switchedOff = control & ~HWA_SRIOV_CONTROL_VF_ENABLE;
            if (wasEnabled) {
                WriteConfig(location, kSriovControl, switchedOff);
            }
            WriteConfig(location, kSriovVfBar0, windowBase);
            WriteConfig(location, kSriovVfBar3, count * stride + windowBase);
            WriteConfig(location, kPfSecondBar, 0);
            // The new count replaces the old one (an OR of both would enable VFs never asked for).
            WriteConfig(location, kSriovNumVfs,
                        (numVfs & ~HWA_SRIOV_NUM_VFS_MASK) | (count & HWA_SRIOV_NUM_VFS_MASK));
            WriteConfig(location, kSriovControl,
                        switchedOff | HWA_SRIOV_CONTROL_VF_MSE | HWA_SRIOV_CONTROL_ARI_HIERARCHY);
            HwaDelayMilliseconds(kVfEnableSettleMs);
            WriteConfig(location, kSriovControl,
                        switchedOff | HWA_SRIOV_CONTROL_VF_MSE | HWA_SRIOV_CONTROL_ARI_HIERARCHY |
                            HWA_SRIOV_CONTROL_VF_ENABLE);
        }
        ProgramPfForVfs(handle);
    } else {
        WriteConfig(location, kSriovControl, control & ~HWA_SRIOV_CONTROL_VF_ENABLE);
        WriteConfig(location, kSriovNumVfs, numVfs & ~HWA_SRIOV_NUM_VFS_MASK);
        // The PF's second BAR gets its window back only from an enabling that moved it away; a disable
        // without one must not overwrite the BAR with an empty VF BAR0.
        if (wasEnabled) {
            WriteConfig(location, kPfSecondBar, vfBar0);
        }
    }
    HwaFreeMemory(space, __FILE__, __LINE__);
    return HWA_SUCCESS;
}

// ---- locations, device records and counts ---------------------------------------------------------------

HWA_STATUS _HwaKeltoGetVirtualDeviceLocations(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_LOCATION* locations,
                                              u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 vfs = ReadConfig(&adapter->Location, kSriovNumVfs) & HWA_SRIOV_NUM_VFS_MASK;
    if (locations == NULL) {
        *count = vfs;
        return HWA_NOT_ENOUGH_SPACE;
    }
    // Only as many records as the caller's array holds (its count on the way in), and the count says how
    // many were filled: the number of enabled VFs is the device's to change, the array is the caller's.
    const u32 filled = *count < vfs ? *count : vfs;
    const u32 parent = adapter->Location.Location;
    for (u32 n = 0; n < filled; n++) {
        _HwaVirtMakeLocation(&locations[n], parent, ReadConfig(&adapter->Location, kSriovOffsetStride), n, 0);
    }
    *count = filled;
    return filled < vfs ? HWA_NOT_ENOUGH_SPACE : HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoVirtGetDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    if (device == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* parentDevice = static_cast<HWA_DEVICE*>(HwaAllocateMemory(sizeof(HWA_DEVICE), __FILE__, __LINE__));
    auto* header =
        static_cast<PCI_DEVICE*>(HwaAllocateMemory(HWA_PCI_CONFIG_SPACE_BYTES, __FILE__, __LINE__));
    auto* hw = static_cast<vesk_hw*>(HwaAllocateMemory(sizeof(vesk_hw), __FILE__, __LINE__));
    HWA_STATUS status = HWA_SUCCESS;
    HWA_VIRTUAL_LOCATION_INFO info;
    (void)_HwaKeltoGetVirtualLocationInfo(&location, &info);
    if (parentDevice == NULL || header == NULL || hw == NULL) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else if (info.IsVirtual == 0) {
        status = HWA_INVALID_PCI_SLOT;
    } else {
        std::memset(device, 0, sizeof(*device));
        std::memset(parentDevice, 0, sizeof(*parentDevice));
        std::memset(header, 0, HWA_PCI_CONFIG_SPACE_BYTES);
        std::memset(static_cast<void*>(hw), 0, sizeof(*hw));
        HWA_DEVICE_LOCATION parent;
        std::memset(&parent, 0, sizeof(parent));
        status = HwaGetDeviceLocationFromPciExpressSlot(info.ParentLocation, &parent);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "HwaGetDeviceLocationFromPciExpressSlot failed 0x%08x\n",
                                status);
        } else if ((status = HwaGetDeviceInformation(&parent, parentDevice)) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "HwaGetDeviceInformation for parent device failed 0x%08x\n",
                                status);
        } else {
            header->VendorId = parentDevice->VendorId;
            header->DeviceId = parentDevice->DeviceId;
            header->SubsystemVendorId = parentDevice->SubsystemVendorId;
            header->SubsystemId = parentDevice->SubsystemId;
            header->RevisionId = parentDevice->RevisionId;
            if (_HwaKeltoGetMacIdFromPci(header, hw) != HWA_KELTO_MAC_G125) {
                HwaMaskedDebugPrint(HWA_DEBUG_PCI,
                                    "Couldn't find a matching MAC type for the parent device: 0x%04x\n",
                                    static_cast<unsigned>(parentDevice->DeviceId));
                status = HWA_INVALID_PCI_SLOT;
            } else if (!_HwaKeltoVirtIsVfEnabled(&parent, _HwaKeltoVirtGetVfIndex(&location))) {
                HwaMaskedDebugPrint(HWA_DEBUG_PCI,
                                    "Virtual function %u is not enabled on the parent device\n",
                                    static_cast<unsigned>(_HwaKeltoVirtGetVfIndex(&location)));
                status = HWA_INVALID_PCI_SLOT;
            } else {
                const u32 index = _HwaKeltoVirtGetVfIndex(&location);
                const u32 stride = _HwaKeltoVirtGetStride(ReadConfig(&parent, kSriovPageSize));
                const u64 bar0 = ReadConfig(&parent, kSriovVfBar0) & ~static_cast<u32>(HWA_PCI_BAR_FLAGS_LOW);
                const u64 bar3 = ReadConfig(&parent, kSriovVfBar3) & ~static_cast<u32>(HWA_PCI_BAR_FLAGS_LOW);
                device->Signature = HWA_DEVICE_SIGNATURE;
                device->VendorId = parentDevice->VendorId;
                device->DeviceId = kVfDeviceId;
                device->SubsystemId = parentDevice->SubsystemId;
                device->SubsystemVendorId = parentDevice->SubsystemVendorId;
                device->RevisionId = parentDevice->RevisionId;
                device->ClassCode = kVfBaseClass;
                device->SubClass = parentDevice->SubClass;
                device->ResourceCount = kVfResourceCount;
                device->Resources[0].Type = HWA_RESOURCE_MEMORY;
                device->Resources[0].Address = bar0 + static_cast<u64>(index) * stride;
                device->Resources[kVfMsixResource].Type = HWA_RESOURCE_MEMORY;
                device->Resources[kVfMsixResource].Address = bar3 + 2ull * index * stride;
                device->Location = location;
                device->OsResourcesAllocated = 0;
            }
        }
    }
    if (parentDevice != NULL) {
        HwaFreeMemory(parentDevice, __FILE__, __LINE__);
    }
    if (header != NULL) {
        HwaFreeMemory(header, __FILE__, __LINE__);
    }
    if (hw != NULL) {
        HwaFreeMemory(hw, __FILE__, __LINE__);
    }
    return status;
}

u32 _HwaKeltoGetNumOfSupportedVfs(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || _HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G125) {
        return 0;
    }
    const u32 total = ReadConfig(&adapter->Location, kSriovTotalVfs) >> HWA_SRIOV_TOTAL_VFS_SHIFT;
    u32 units = _HwaKeltoGetEepromFlashSize(handle) / kFlashUnitBytes;
    if (units < 1) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                            " _HwaKeltoGetNumOfSupportedVfs: Flash did not have any memory for VFs.");
        units = 0;
    }
    return total < units ? total : units;
}

HWA_STATUS _HwaKeltoGetEnabledVfCount(HWA_ADAPTER_HANDLE handle, u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL || _HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G125) {
        return HWA_PARAMETER_INVALID;
    }
    return HwaReadPciExConfigDword(&adapter->Location, kSriovNumVfs, count);
}

// ---- the PF's end of the mailbox ------------------------------------------------------------------------

namespace {

// The PF's shared code drives a mailbox only once its PF mailbox is set up (the g125 class opened for
// transmit and receive); before that the generic slots would report a transfer that never happened.
bool PfMailboxSetUp(const vesk_hw& hw) {
    return hw.mbx.ops.read == vesk_read_mbx_pf && hw.mbx.ops.write == vesk_write_mbx_pf;
}

} // namespace

HWA_STATUS _HwaKeltoSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    auto* record = static_cast<HWA_MAILBOX_MESSAGE*>(message);
    if (iface == NULL || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!PfMailboxSetUp(iface->Hw)) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    return vesk_write_mbx(&iface->Hw, record->Words, record->Length, record->VfNumber) == VESK_OK
               ? HWA_SUCCESS
               : HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaKeltoReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    auto* record = static_cast<HWA_MAILBOX_MESSAGE*>(message);
    if (iface == NULL || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!PfMailboxSetUp(iface->Hw)) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    // The VF's message bit is taken (cleared) when it is seen, before the words are read: left set, the
    // next receive would hand out the same message again; cleared only after the read, it could swallow
    // the bit of the VF's next message, posted as soon as this one is acknowledged. A VF number with no
    // mailbox never shows a bit.
    for (u32 poll = 0; poll < kPfReceivePolls; poll++) {
        if (vesk_check_for_msg(&iface->Hw, record->VfNumber) == VESK_OK) {
            return vesk_read_mbx(&iface->Hw, record->Words, record->Length, record->VfNumber) == VESK_OK
                       ? HWA_SUCCESS
                       : HWA_TIMEOUT_ERROR;
        }
        HwaDelayMilliseconds(kPfReceivePollMs);
    }
    return HWA_TIMEOUT_ERROR;
}
